#include "screen/help.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/case.h"
#include "platform/cp437.h"
#include "screen/impl.h"

namespace pm::screen {

namespace {

std::string upper_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  upper_ascii(out);
  return out;
}

// One line of the file as code page 437 text of at most HELP_MAX_WIDTH characters.
std::string help_line(std::string_view utf8) {
  std::string text;
  if (auto converted = cp437::from_utf8(utf8, nullptr, true)) {
    text = std::move(*converted);
  } else {
    // Not UTF-8 with code page 437 forms throughout: keep ASCII, mark the rest.
    for (char c : utf8) {
      const auto b = static_cast<unsigned char>(c);
      text.push_back(b >= 0x80 ? '?' : (b < 0x20 && c != '\t') ? ' ' : c);
    }
  }
  std::string out;
  for (char c : text) {
    if (out.size() >= HELP_MAX_WIDTH) break;
    if (c == '\t') {
      out.resize(std::min(HELP_MAX_WIDTH, (out.size() / 8 + 1) * 8), ' ');
    } else if (c == '\r' || c == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A path as the help window shows it: code page 437, its end kept when it is too long.
std::string shown_path(std::string_view path) {
  constexpr std::size_t kRoom = HELP_MAX_WIDTH - 2;
  if (path.size() <= kRoom) return help_line(path);
  return "..." + help_line(path.substr(path.size() - (kRoom - 3)));
}

}  // namespace

std::map<std::string, HelpTopic> parse_help(std::string_view text) {
  std::map<std::string, HelpTopic> topics;
  text = text.substr(0, std::min(text.size(), HELP_MAX_BYTES));
  HelpTopic* current = nullptr;
  bool skipping = false;  // a keyword met twice: the first topic counts
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '#') continue;
    const std::size_t close = line.find(']');
    if (!line.empty() && line.front() == '[' && close != std::string_view::npos &&
        line.find_first_not_of(" \t", close + 1) == std::string_view::npos) {
      std::string key = upper_trimmed(line.substr(1, close - 1));
      if (key.empty()) continue;
      auto [where, fresh] =
          topics.try_emplace(key, HelpTopic{std::string(line.substr(1, close - 1)), {}});
      current = &where->second;
      skipping = !fresh;
      continue;
    }
    if (!current || skipping || current->lines.size() >= HELP_MAX_LINES) continue;
    current->lines.push_back(help_line(line));
  }
  for (auto& [key, topic] : topics)
    while (!topic.lines.empty() && topic.lines.back().find_first_not_of(' ') == std::string::npos)
      topic.lines.pop_back();
  return topics;
}

std::vector<std::string> help_file_places(const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<std::string> places;
  if (name.empty()) return places;
  std::error_code ec;
  const fs::path given(name);
  const fs::path here = given.is_absolute() ? given : fs::current_path(ec) / given;
  places.push_back(ec ? name : here.lexically_normal().string());
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return places;
  const fs::path file = given.filename();
  // The installed copy: <datadir>/promaven, found from <bindir> where the program runs.
  places.push_back((exe.parent_path() / PROMAVEN_DATA_FROM_BIN / file).lexically_normal().string());
  // A program run from its build tree: the copy the build put there.
  for (fs::path dir = exe.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    if (fs::is_regular_file(dir / "CMakeCache.txt", ec)) {
      places.push_back((dir / "share" / "promaven" / file).string());
      break;
    }
  }
  return places;
}

std::optional<std::string> locate_help_file(const std::string& name) {
  std::error_code ec;
  for (const std::string& place : help_file_places(name))
    if (std::filesystem::is_regular_file(place, ec)) return place;
  return std::nullopt;
}

void Help::set_file(std::string name) {
  name_ = std::move(name);
  loaded_ = false;
  topics_.clear();
}

Help::Status Help::find(std::string_view keyword, HelpTopic* topic) {
  if (!loaded_) {
    const auto path = locate_help_file(name_);
    if (!path) return Status::NoFile;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return Status::NoFile;
    std::string text(HELP_MAX_BYTES, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(to_size(in.gcount()));
    topics_ = parse_help(text);
    loaded_ = true;
  }
  const auto it = topics_.find(upper_trimmed(keyword));
  if (it == topics_.end()) return Status::NoTopic;
  if (topic) *topic = it->second;
  return Status::Found;
}

// ---- the help window -----------------------------------------------------------------------

void Screen::Impl::show_help(Frame& f, int field) {
  std::string_view keyword = f.field_item(field).help;
  if (keyword.empty()) keyword = f.def->help;
  HelpTopic topic;
  std::vector<std::string> lines;
  std::string title = "Help";
  switch (help.find(keyword, &topic)) {
    case Help::Status::Found:
      lines = topic.lines;
      title = "Help: " + upper_trimmed(topic.title);
      break;
    case Help::Status::NoFile:
      lines = {"Help file cannot be found", "", "Looked for:"};
      for (const std::string& place : help.places()) lines.push_back("  " + shown_path(place));
      break;
    case Help::Status::NoTopic:
      lines = {"No help for this topic can be found"};
      break;
  }
  if (lines.empty()) lines.emplace_back();
  const std::string footer = " Press any key ";
  std::size_t inner = std::max(title.size() + 2, footer.size());
  for (const std::string& l : lines) inner = std::max(inner, l.size() + 2);
  const int w = static_cast<int>(std::min<std::size_t>(inner + 2, COLS));
  const int h = std::min(static_cast<int>(lines.size()) + 2, ROWS);
  const auto [placed, left] = place(h, w, anchor.row, anchor.col, anchor.width);
  const int top = shown_top(placed, h, shown_rows());
  const Rect area{top, left, h, w};

  // Put back what the window covers however the wait for the key ends.
  struct Covered {
    Impl& m;
    Rect area;
    std::vector<Cell> cells;
    std::optional<CursorState> cursor;
    ~Covered() {
      m.restore(area, cells);
      m.edit_cursor = cursor;
    }
  } covered{*this, area, save(area), edit_cursor};
  edit_cursor = CursorState{top, left, false};
  draw_box(area, kHelpColour, title, footer, lines);
  read_key(true);
}

}  // namespace pm::screen
