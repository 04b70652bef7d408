#include "app/kobalt.h"

#include <string>
#include <string_view>

#include "base/fixed.h"
#include "data/mok.h"
#include "menu/mainmenu.h"
#include "screen/def.h"
#include "screen/look.h"
#include "screen/stop.h"
#include "tools/hints.h"

namespace pm::app {

namespace {

using namespace pm::screen;

constexpr std::uint8_t kBase = colour(pc::WHITE, pc::BLUE);
constexpr std::uint8_t kYellow = colour(pc::YELLOW, pc::BLUE);
constexpr std::uint8_t kFrame = colour(pc::WHITE, pc::RED);
constexpr std::uint8_t kGreen = colour(pc::LIGHT_GREEN, pc::BLUE);
constexpr std::uint8_t kCyan = colour(pc::LIGHT_CYAN, pc::BLUE);

// A 17 x 50 window; its frame has 48 line characters between the corners, and its side lines
// hold a run of 48 transparent NULs so the interior keeps the window's base colour.
constexpr FrameLine kTop = frame_top(DOUBLE, 50);
constexpr FrameLine kSide = frame_side(DOUBLE, 50);
constexpr FrameLine kBottom = frame_bottom(DOUBLE, 50);
constexpr Item kTitleItems[] = {
    text(1, 1, kTop.view(), kFrame),
    repeat({.rows = 15}),  // rows 2-16
    text(2, 1, kSide.view(), kFrame),
    text(17, 1, kBottom.view(), kFrame),

    text(3, 22, "P", kGreen),
    text(3, 23, "ROMAVEN", kBase),
    text(5, 16, "Your", kBase),
    text(5, 21, "FIRST", kYellow),
    text(5, 27, "source for", kBase),
    text(6, 11, "Advertising Specialty Products", kBase),
    text(9, 18, "Brought to you by", kBase),
    text(11, 22, "Veldcraft", kCyan),
    text(15, 16, "or Press ESC to exit", kYellow),

    // Field 1 lets Esc end the program, field 2 stands in front of the menu (field 3).
    control(15, 36),
    control(15, 36),
    screen::menu(15, 36, {.var = 0, .attr = MENU_WRAP | UNDER_REVERSED, .count = 1}),
    menu_item(14, 15, "Press ENTER to continue", {.colour = kYellow, .hl = kCyan}),
};

constexpr ScreenDef kTitle{17, 50, kBase, "MAIN", kTitleItems};

constexpr std::string_view kFileLabel = "MOK";
constexpr std::string_view kFileName = data::kRecordFile;

void show_centred(Screen& scr, int row, std::string_view text) {
  scr.show(row, 1, Screen::centre(text, 80));
}

}  // namespace

void KOBALT(Context& ctx) {
  Screen& scr = ctx.scr;
  scr.set_colour(pc::WHITE, pc::BLUE);
  scr.blank();
  scr.set_help_file("MOK.HLP");
  G_OPENFILES(ctx);
  scr.colour_off();
  TITLE(ctx);
}

void G_OPENFILES(Context& ctx) {
  Screen& scr = ctx.scr;
  data::Mok& mok = ctx.MOK;
  show_centred(scr, 15, std::string("OPENING FILE: ").append(kFileLabel));
  scr.flush();  // shown while the file opens
  mok.OPEN();
  // A database that may only be read (a standby, read-only transactions by default, a role
  // that may only read) is browsed like any other; each change then stops with the error. A
  // file of our own that may only be read still cannot be opened.
  const bool reading_only = mok.ERRORCODE() == data::E_READ_ONLY && mok.shared();
  if (!is_blank(mok.ERROR()) && !reading_only) {
    if (mok.ERRORCODE() != data::E_REBUILD) {
      scr.set_colour(pc::WHITE, pc::RED);
      const std::string message =
          std::string("Cannot Open ").append(kFileLabel).append(" - Error: ").append(mok.ERROR());
      // Enter cannot let the program go on without its file: the stop comes back until Esc.
      // Ending that way is a failure to the shell, not a normal end.
      try {
        for (;;) stop(scr, message, kFrame);
      } catch (const ProgramEnd&) {
        throw CannotOpen{
            {EXIT_CANNOT_OPEN, tools::open_hint(mok.ERRORCODE(), std::string(kFileName))},
            std::string(mok.detail())};
      }
    }
    scr.set_colour(pc::YELLOW, pc::BLUE);
    show_centred(scr, 15, std::string("REBUILDING KEY FILES FOR ").append(kFileLabel));
    show_centred(scr, 16, "PLEASE BE PATIENT WHILE INDEXES ARE REBUILT.");
    scr.flush();  // the rebuild may take a while: let the messages be seen meanwhile
    mok.BUILD();
    scr.set_colour(pc::WHITE, pc::BLUE);
    scr.blank(15, 1, 1, 80);
    scr.blank(16, 1, 1, 80);
  }
  // Also the last output before the title window, which is placed next to it.
  scr.blank();
}

void TITLE(Context& ctx) {
  Screen& scr = ctx.scr;
  // Receives the text of the chosen item; nothing else reads it.
  char choice[32];
  assign(choice, "");
  const Var vars[] = {var(choice)};
  auto opened = scr.open(kTitle, vars);
  scr.hide_cursor();

  for (;;) {
    const int n = menu::menu_pass(scr);
    if (n == menu::LEFT) return;
    if (n == 1) menu::MAINMENU(ctx);
  }
}

}  // namespace pm::app
