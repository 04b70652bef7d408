// Key codes: one 16-bit code per key press, as every screen procedure compares them.
//
// Printable characters keep their code page 437 code (32..254). Special keys, their Shift and
// Ctrl variants, Ctrl+letter (512 + upper-case letter), Alt+letter/digit (1024 + character) and
// the function keys (F1..F12 = 2049..2060, with Shift/Ctrl/Alt adding 0x100/0x200/0x400) follow
// the table below. Code 0 means "no key".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/case.h"

namespace pm::keys {

using Code = std::uint16_t;

inline constexpr Code NONE = 0;

// Plain special keys.
inline constexpr Code ESC = 256;
inline constexpr Code ENTER = 257;
inline constexpr Code BACKSPACE = 258;
inline constexpr Code TAB = 259;
inline constexpr Code HOME = 261;
inline constexpr Code UP = 262;
inline constexpr Code PGUP = 263;
inline constexpr Code LEFT = 265;
inline constexpr Code RIGHT = 266;
inline constexpr Code END = 268;
inline constexpr Code DOWN = 269;
inline constexpr Code PGDN = 270;
inline constexpr Code INS = 271;
inline constexpr Code DEL = 272;

// Shift variants.
inline constexpr Code SHIFT_ESC = 273;
inline constexpr Code SHIFT_ENTER = 274;
inline constexpr Code SHIFT_BACKSPACE = 275;
inline constexpr Code SHIFT_TAB = 276;
inline constexpr Code SHIFT_KP_MINUS = 277;
inline constexpr Code SHIFT_KP_PLUS = 278;
inline constexpr Code SHIFT_SPACE = 289;

// Ctrl variants.
inline constexpr Code CTRL_ESC = 279;
inline constexpr Code CTRL_ENTER = 280;
inline constexpr Code CTRL_BACKSPACE = 281;
inline constexpr Code CTRL_TAB = 282;
inline constexpr Code CTRL_HOME = 283;
inline constexpr Code CTRL_PGUP = 284;
inline constexpr Code CTRL_LEFT = 285;
inline constexpr Code CTRL_RIGHT = 286;
inline constexpr Code CTRL_END = 287;
inline constexpr Code CTRL_PGDN = 288;
inline constexpr Code CTRL_SPACE = 290;

// Ctrl+letter: 512 + 'A'..'Z'.
constexpr Code ctrl(char letter) {
  return static_cast<Code>(512 + upper_ascii(letter));
}
inline constexpr Code CTRL_N = 590;  // ctrl('N')
static_assert(ctrl('N') == CTRL_N);

// Alt+letter or digit: 1024 + the character (letters upper-cased).
constexpr Code alt(char c) {
  return static_cast<Code>(1024 + upper_ascii(c));
}

// Function keys F1..F12 and their modified forms.
inline constexpr Code FKEY_BASE = 2048;
inline constexpr Code FKEY_SHIFT = 0x100;
inline constexpr Code FKEY_CTRL = 0x200;
inline constexpr Code FKEY_ALT = 0x400;
constexpr Code F(int n) {
  return static_cast<Code>(FKEY_BASE + n);
}
constexpr Code SHIFT_F(int n) {
  return static_cast<Code>(FKEY_BASE + FKEY_SHIFT + n);
}
constexpr Code CTRL_F(int n) {
  return static_cast<Code>(FKEY_BASE + FKEY_CTRL + n);
}
constexpr Code ALT_F(int n) {
  return static_cast<Code>(FKEY_BASE + FKEY_ALT + n);
}
inline constexpr Code F1 = 2049;
inline constexpr Code SHIFT_F1 = SHIFT_F(1);

// True for codes a field may take as a typed character (32..254).
constexpr bool is_char(Code c) {
  return c >= 32 && c <= 254;
}

// Key names, shared by test scripts and by anything that prints keys:
// "<esc>", "<ret>", "<c-ret>", "<c-esc>", "<bs>", "<tab>", "<s-tab>", "<up>", "<down>", "<left>",
// "<right>", "<home>", "<end>", "<pgup>", "<pgdn>", "<c-pgup>", "<c-pgdn>", "<ins>", "<del>",
// "<c-n>" (any Ctrl+letter), "<a-x>" (Alt), "<f1>".."<f12>", "<s-f1>", "<lt>" for '<', and
// "<xNN>" for any character byte in hex. Plain characters stand for themselves.
std::string name(Code code);
std::optional<Code> from_name(std::string_view name);  // name without or with the angle brackets

// Parses a key script: plain characters and <names> as above, plus "<pause>" (returned as
// PAUSE), which a scripted keyboard treats as "no key waiting here". Unknown names throw
// std::invalid_argument naming the offending text.
inline constexpr Code PAUSE = 0xFFFF;
// A paste (bracketed by the terminal): one code for the whole of it, its text given by
// Keyboard::pasted(). It is no key the screens act on: only the editors insert its text.
inline constexpr Code PASTE = 0xFFFE;
// Other programs changed the records a screen shows: the screen hands this code to its own wait
// for a key (Screen::hand_key) so that its procedure can show the change. Never typed, never in
// a script.
inline constexpr Code NEWS = 0xFFFD;
std::vector<Code> parse_script(std::string_view script);

}  // namespace pm::keys
