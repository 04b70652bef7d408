#include "screen/stop.h"

#include <algorithm>
#include <string>
#include <vector>

#include "screen/impl.h"

namespace pm::screen {

namespace {

constexpr std::string_view kPrompt = "Press ENTER to continue or ESC to end the program";
constexpr std::size_t kWidth = 72;     // longest message line
constexpr std::size_t kMaxLines = 19;  // what fits with the frame, a gap and the prompt

// The message in lines of at most kWidth, broken at blanks where it can be.
std::vector<std::string> wrap(std::string_view message) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos <= message.size() && lines.size() < kMaxLines) {
    std::size_t nl = message.find('\n', pos);
    std::string_view para =
        message.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    do {
      std::size_t cut = para.size();
      if (cut > kWidth) {
        cut = para.rfind(' ', kWidth);
        if (cut == std::string_view::npos || cut == 0) cut = kWidth;
      }
      lines.emplace_back(para.substr(0, cut));
      para.remove_prefix(cut);
      while (!para.empty() && para.front() == ' ') para.remove_prefix(1);
    } while (!para.empty() && lines.size() < kMaxLines);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

std::string centred(std::string_view s, std::size_t width) {
  const std::size_t lead = s.size() < width ? (width - s.size()) / 2 : 0;
  return std::string(lead, ' ') + std::string(s);
}

}  // namespace

void stop(Screen& scr, std::string_view message, std::uint8_t colour) {
  Screen::Impl& m = *scr.impl_;
  std::vector<std::string> lines = wrap(message);
  std::size_t inner = kPrompt.size();
  for (const std::string& l : lines) inner = std::max(inner, l.size());
  for (std::string& l : lines) l = centred(l, inner);
  lines.emplace_back();
  lines.emplace_back(kPrompt);
  const int w = static_cast<int>(inner) + 4;
  const int h = static_cast<int>(lines.size()) + 2;
  const Rect area{shown_top((ROWS - h) / 2 + 1, h, m.shown_rows()), (COLS - w) / 2 + 1, h, w};

  const std::vector<Cell> saved = m.save(area);
  const std::optional<CursorState> cursor_then = m.edit_cursor;
  m.edit_cursor = CursorState{area.row, area.col, false};
  m.draw_box(area, colour, "", "", lines);
  m.flush();  // a stop is always seen, even by keys typed ahead
  for (;;) {
    const keys::Code k = m.read_key(true);
    if (k == keys::ENTER) break;
    if (k == keys::ESC) throw ProgramEnd{0, {}};
    m.beep();
  }
  m.restore(area, saved);
  m.edit_cursor = cursor_then;
}

}  // namespace pm::screen
