// A stand-in for the main menu's label items, so that the prompts open where they do in the
// program: " F ", " G ", " H " at column 19 of rows 14 to 16 on a blue screen.
#pragma once

#include <string_view>

#include "context/context.h"

namespace pm::test {

// Opens the stand-in and runs it like the main menu: Enter on F, G or H (e.g. "G<ret>") runs
// RPT_ALL, RPT_CLASS or RPT_PRODUCT, after which the menu waits again with the highlight where
// it was; Esc or Ctrl-Esc on the menu returns.
void label_menu(Context& ctx);

// The same with the items calling `f`, `g` and `h`.
using Proc = void (*)(Context&);
void label_menu_with(Context& ctx, Proc f, Proc g, Proc h);

// Where the items stand.
inline constexpr int kItemCol = 19;
inline constexpr int kItemRowF = 14;
inline constexpr int kItemRowG = 15;
inline constexpr int kItemRowH = 16;

}  // namespace pm::test
