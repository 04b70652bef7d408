#include "labels/sheets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "base/case.h"

namespace pm::labels {
namespace {

constexpr double kInch = 72.0;
constexpr double kMm = 72.0 / 25.4;
constexpr double kMaxOffset = 20 * kMm;  // a feed error, not a second layout

// One built-in sheet in its maker's units: inches for US Letter, millimetres for A4.
struct Facts {
  const char* name;
  const char* description;
  const char* page;  // "Letter" or "A4"
  int columns, rows;
  double label_w, label_h, top, left, pitch_x, pitch_y;
};

// Avery's published template dimensions (see the man page for the table).
constexpr std::array<Facts, 9> kFacts = {{
    {"5160", "Avery 5160 address labels, 30 per sheet", "Letter", 3, 10, 2.625, 1.0, 0.5, 0.1875,
     2.75, 1.0},
    {"5161", "Avery 5161 address labels, 20 per sheet", "Letter", 2, 10, 4.0, 1.0, 0.5, 0.15625,
     4.1875, 1.0},
    {"5162", "Avery 5162 address labels, 14 per sheet", "Letter", 2, 7, 4.0, 4.0 / 3, 5.0 / 6,
     0.15625, 4.1875, 4.0 / 3},
    {"5163", "Avery 5163 shipping labels, 10 per sheet", "Letter", 2, 5, 4.0, 2.0, 0.5, 0.15625,
     4.1875, 2.0},
    {"5164", "Avery 5164 shipping labels, 6 per sheet", "Letter", 2, 3, 4.0, 10.0 / 3, 0.5, 0.15625,
     4.1875, 10.0 / 3},
    {"L7160", "Avery L7160 address labels, 21 per sheet", "A4", 3, 7, 63.5, 38.1, 15.15, 7.25, 66.0,
     38.1},
    {"L7161", "Avery L7161 address labels, 18 per sheet", "A4", 3, 6, 63.5, 46.6, 8.7, 7.25, 66.0,
     46.6},
    {"L7163", "Avery L7163 address labels, 14 per sheet", "A4", 2, 7, 99.1, 38.1, 15.15, 4.65,
     101.6, 38.1},
    {"L7165", "Avery L7165 parcel labels, 8 per sheet", "A4", 2, 4, 99.1, 67.7, 13.1, 4.65, 101.6,
     67.7},
}};

Sheet from_facts(const Facts& f) {
  const bool letter = std::string_view(f.page) == "Letter";
  const double u = letter ? kInch : kMm;
  Sheet s;
  s.name = f.name;
  s.description = std::string(f.description) + (letter ? " (US Letter)" : " (A4)");
  s.page_width = letter ? 8.5 * kInch : 210 * kMm;
  s.page_height = letter ? 11 * kInch : 297 * kMm;
  s.columns = f.columns;
  s.rows = f.rows;
  s.label_width = f.label_w * u;
  s.label_height = f.label_h * u;
  s.top = f.top * u;
  s.left = f.left * u;
  s.pitch_x = f.pitch_x * u;
  s.pitch_y = f.pitch_y * u;
  s.media = f.page;
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  lower_ascii(out);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    s = trim(s);
    if (s.empty()) return out;
    std::size_t n = 0;
    while (n < s.size() && !std::isspace(static_cast<unsigned char>(s[n]))) ++n;
    out.push_back(s.substr(0, n));
    s.remove_prefix(n);
  }
}

// "2.625in", "63.5mm", "12pt": points; nullopt for anything else, a negative length (unless
// `negative` allows it), or 0 when `zero` does not allow it.
std::optional<double> length(std::string_view w, bool zero = false, bool negative = false) {
  double unit = 0;
  for (auto [suffix, value] : {std::pair{"in", kInch}, {"mm", kMm}, {"pt", 1.0}}) {
    const std::string_view sv(suffix);
    if (w.size() > sv.size() && lower(w.substr(w.size() - sv.size())) == sv) {
      unit = value;
      w.remove_suffix(sv.size());
      break;
    }
  }
  if (unit == 0) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || end != w.data() + w.size() || !std::isfinite(v) ||
      (v < 0 && !negative) || (v == 0 && !zero))
    return std::nullopt;
  return v * unit;
}

std::optional<int> count(std::string_view w) {
  int v = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || end != w.data() + w.size() || v < 1 || v > 100) return std::nullopt;
  return v;
}

std::string media_of(double w, double h) {
  auto near = [](double a, double b) { return std::fabs(a - b) < 0.5; };
  if (near(w, 8.5 * kInch) && near(h, 11 * kInch)) return "Letter";
  if (near(w, 210 * kMm) && near(h, 297 * kMm)) return "A4";
  std::ostringstream m;
  m.precision(4);
  m << "Custom." << w / kInch << "x" << h / kInch << "in";
  return m.str();
}

}  // namespace

std::span<const Sheet> builtin_sheets() {
  static const std::vector<Sheet> sheets = [] {
    std::vector<Sheet> out;
    for (const Facts& f : kFacts) out.push_back(from_facts(f));
    return out;
  }();
  return sheets;
}

std::optional<Sheet> parse_sheet(std::string_view text, const std::string& name,
                                 std::string* error) {
  Sheet s;
  s.name = name;
  bool page = false, grid = false, label = false, margins = false, pitch = false;
  int line_no = 0;
  auto fail = [&](const std::string& why) -> std::optional<Sheet> {
    *error = name + (line_no > 0 ? ":" + std::to_string(line_no) : std::string()) + ": " + why;
    return std::nullopt;
  };
  auto pair_of = [&](const std::vector<std::string_view>& w, double* a, double* b,
                     bool zero = false, bool negative = false) {
    if (w.size() != 3) return false;
    const auto x = length(w[1], zero, negative), y = length(w[2], zero, negative);
    if (!x || !y) return false;
    *a = *x, *b = *y;
    return true;
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    ++line_no;
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    const auto w = words(line);
    if (w.empty()) {
      if (end == text.size()) break;
      continue;
    }
    const std::string key = lower(w[0]);
    if (key == "description") {
      s.description = std::string(trim(trim(line).substr(w[0].size())));
    } else if (key == "page") {
      if (w.size() == 2 && lower(w[1]) == "letter") {
        s.page_width = 8.5 * kInch, s.page_height = 11 * kInch;
      } else if (w.size() == 2 && lower(w[1]) == "a4") {
        s.page_width = 210 * kMm, s.page_height = 297 * kMm;
      } else if (!pair_of(w, &s.page_width, &s.page_height)) {
        return fail("page takes WIDTH HEIGHT (with units: in, mm, pt), letter or a4");
      }
      page = true;
    } else if (key == "grid") {
      const auto c = w.size() == 3 ? count(w[1]) : std::nullopt;
      const auto r = w.size() == 3 ? count(w[2]) : std::nullopt;
      if (!c || !r) return fail("grid takes COLUMNS ROWS, each 1 to 100");
      s.columns = *c, s.rows = *r;
      grid = true;
    } else if (key == "label") {
      if (!pair_of(w, &s.label_width, &s.label_height))
        return fail("label takes WIDTH HEIGHT (with units: in, mm, pt)");
      label = true;
    } else if (key == "margins") {
      if (!pair_of(w, &s.top, &s.left, true)) return fail("margins takes TOP LEFT (with units)");
      margins = true;
    } else if (key == "pitch") {
      if (!pair_of(w, &s.pitch_x, &s.pitch_y)) return fail("pitch takes ACROSS DOWN (with units)");
      pitch = true;
    } else if (key == "offset") {
      if (!pair_of(w, &s.offset_x, &s.offset_y, true, true) || std::fabs(s.offset_x) > kMaxOffset ||
          std::fabs(s.offset_y) > kMaxOffset)
        return fail("offset takes RIGHT DOWN (with units), each within 20mm");
    } else {
      // Never the word itself: a file that is no sheet file may hold anything.
      return fail("not a setting (page, grid, label, margins, pitch, offset or description)");
    }
    if (end == text.size()) break;
  }
  line_no = 0;
  if (!page || !grid || !label || !margins)
    return fail("a sheet needs page, grid, label and margins");
  if (!pitch) s.pitch_x = s.label_width, s.pitch_y = s.label_height;
  if (s.pitch_x < s.label_width || s.pitch_y < s.label_height)
    return fail("labels overlap: the pitch is smaller than the label");
  constexpr double kSlack = 0.5;  // half a point of rounding in the figures
  if (s.left + (s.columns - 1) * s.pitch_x + s.label_width > s.page_width + kSlack ||
      s.top + (s.rows - 1) * s.pitch_y + s.label_height > s.page_height + kSlack)
    return fail("the labels do not fit on the page");
  if (s.description.empty()) s.description = "sheet " + name;
  s.media = media_of(s.page_width, s.page_height);
  return s;
}

std::optional<Sheet> find_sheet(std::string_view name, std::string* error) {
  std::string key = lower(trim(name));
  for (std::string_view prefix : {"avery-", "avery ", "avery"}) {
    if (key.rfind(prefix, 0) == 0) {
      key.erase(0, prefix.size());
      break;
    }
  }
  for (const Sheet& s : builtin_sheets()) {
    if (lower(s.name) == key) return s;
  }
  const std::string path(name);
  // Not blocking on a FIFO or a device, and never more than a sheet file can be.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    std::string names;
    for (const Sheet& s : builtin_sheets()) names += (names.empty() ? "" : ", ") + s.name;
    *error = "no sheet \"" + path + "\": neither a sheet file nor one of " + names;
    return std::nullopt;
  }
  if (fd < 0) {
    *error = path + ": cannot read the sheet file: " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = path + ": not a sheet file (a sheet file is a regular file)";
    return std::nullopt;
  }
  std::string text(kMaxSheetFile + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      *error = path + ": cannot read the sheet file: " + std::strerror(err);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > kMaxSheetFile) {
    *error = path + ": too long for a sheet file (at most " + std::to_string(kMaxSheetFile / 1024) +
             " KiB)";
    return std::nullopt;
  }
  text.resize(got);
  return parse_sheet(text, path, error);
}

std::optional<std::pair<double, double>> parse_offset(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto mm = [](std::string_view w) -> std::optional<double> {
    w = trim(w);
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (w.empty() || ec != std::errc() || end != w.data() + w.size() || !std::isfinite(v) ||
        std::fabs(v * kMm) > kMaxOffset)
      return std::nullopt;
    return v * kMm;
  };
  const auto x = mm(text.substr(0, comma)), y = mm(text.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

}  // namespace pm::labels
