// The main menu's choices as one table, private to the menu and its tests: the screen's items,
// the menu's size and what each choice calls all come from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "browse/browse.h"
#include "context/context.h"
#include "labels/labels.h"
#include "screen/look.h"

namespace pm::menu {

inline constexpr std::uint8_t kBase = screen::colour(screen::pc::WHITE, screen::pc::BLUE);
inline constexpr std::uint8_t kLightRed = screen::colour(screen::pc::LIGHT_RED, screen::pc::BLUE);
inline constexpr std::uint8_t kCyan = screen::colour(screen::pc::LIGHT_CYAN, screen::pc::BLUE);

// A word of a choice's label in its colour.
struct Word {
  std::string_view text;
  std::uint8_t colour = 0;
};

// One choice: the letter of its menu item (" A " at column 19), the row it stands on, its
// label (words from column 27, one blank apart; unused words empty) and the procedure it
// calls, null for the choice that leaves the menu.
struct Choice {
  char letter;
  std::uint8_t row;
  std::array<Word, 3> label;
  void (*procedure)(Context&);
};

inline constexpr Choice kChoices[] = {
    {'A',
     9,
     {{{"Show", kLightRed}, {"Database By", kBase}, {"PRODUCT", kCyan}}},
     browse::SHO_PRODUCT},
    {'B', 10, {{{"Show", kLightRed}, {"Database By", kBase}, {"CLASS", kCyan}}}, browse::SHO_CLASS},
    {'C',
     11,
     {{{"Show", kLightRed}, {"Database By", kBase}, {"VENDOR", kCyan}}},
     browse::SHO_VENDOR},
    {'D', 12, {{{"Show", kLightRed}, {"Database By", kBase}, {"LINE", kCyan}}}, browse::SHO_LINE},
    {'F',
     14,
     {{{"Print", kLightRed}, {"VENDOR", kCyan}, {"Mailing Labels", kBase}}},
     labels::RPT_ALL},
    {'G',
     15,
     {{{"Print", kLightRed}, {"CLASS", kCyan}, {"Mailing Labels", kBase}}},
     labels::RPT_CLASS},
    {'H',
     16,
     {{{"Print", kLightRed}, {"PRODUCT", kCyan}, {"Mailing Labels", kBase}}},
     labels::RPT_PRODUCT},
    {'Q', 18, {{{"QUIT Program, Return To DOS", kLightRed}}}, nullptr},
};
inline constexpr std::size_t kChoiceCount = std::size(kChoices);

// MAINMENU with `call` run in place of a chosen procedure: tests watch the calls that way.
void run_mainmenu(Context& ctx, const std::function<void(Context&, const Choice&)>& call);

}  // namespace pm::menu
