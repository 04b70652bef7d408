// The words every screen definition is written in: the PC palette and the frame lines.
//
//   constexpr std::uint8_t kBase = colour(pc::WHITE, pc::BLUE);     // 0x1F
//   constexpr FrameLine kTop = frame_top(SINGLE, 80);                // run-length coded
//   text(1, 1, kTop.view(), kFrame)
//
// A frame line is a constant of its own (a namespace-scope constexpr), so that the items that
// show it can point at its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pm::screen {

// The sixteen colours of the PC text palette; backgrounds take the first eight.
namespace pc {
enum Colour : std::uint8_t {
  BLACK,
  BLUE,
  GREEN,
  CYAN,
  RED,
  MAGENTA,
  BROWN,
  LIGHT_GREY,
  DARK_GREY,
  LIGHT_BLUE,
  LIGHT_GREEN,
  LIGHT_CYAN,
  LIGHT_RED,
  LIGHT_MAGENTA,
  YELLOW,
  WHITE,
};
}  // namespace pc

// A colour byte: foreground in the low nibble, background in bits 4-6 (no blink).
constexpr std::uint8_t colour(pc::Colour fg, pc::Colour bg) {
  return static_cast<std::uint8_t>(((bg & 0x07) << 4) | (fg & 0x0F));
}

// The characters of a box in code page 437.
struct Box {
  char top_left, top_right, bottom_left, bottom_right;
  char horizontal, vertical;
  char tee_left, tee_right;  // the ends of a separator line
};
inline constexpr Box SINGLE{'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3', '\xC3', '\xB4'};
inline constexpr Box DOUBLE{'\xC9', '\xBB', '\xC8', '\xBC', '\xCD', '\xBA', '\xCC', '\xB9'};
inline constexpr char FULL_BLOCK = '\xDB';

// One line of a frame as a definition text: the ends and a run (0xFF, character, count) between
// them; a run of NULs is transparent, so a side line leaves the cells inside as they are.
struct FrameLine {
  std::array<char, 5> bytes{};
  std::uint8_t size = 0;
  constexpr std::string_view view() const { return {bytes.data(), size}; }
};

constexpr FrameLine run_line(char left, char fill, int width, char right) {
  return {{left, '\xFF', fill, static_cast<char>(width - 2), right}, 5};
}
constexpr FrameLine frame_top(const Box& b, int width) {
  return run_line(b.top_left, b.horizontal, width, b.top_right);
}
constexpr FrameLine frame_side(const Box& b, int width) {
  return run_line(b.vertical, '\0', width, b.vertical);
}
constexpr FrameLine frame_separator(const Box& b, int width) {
  return run_line(b.tee_left, b.horizontal, width, b.tee_right);
}
constexpr FrameLine frame_bottom(const Box& b, int width) {
  return run_line(b.bottom_left, b.horizontal, width, b.bottom_right);
}
// A frame of full blocks: a solid top or bottom line, and sides with a transparent inside.
constexpr FrameLine block_line(int width) {
  return {{'\xFF', FULL_BLOCK, static_cast<char>(width), '\0', '\0'}, 3};
}
constexpr FrameLine block_side(int width) {
  return run_line(FULL_BLOCK, '\0', width, FULL_BLOCK);
}

}  // namespace pm::screen
