// Label sheets: the PDF of a known selection read back with pdftotext -bbox (every label's
// lines inside its own cell, in order, the page count, --start-at), the sheet files, the
// preview picture, and the run without labels.
#include "labels/sheets.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/fixed.h"
#include "labels/labels.h"
#include "labels/sheet_render.h"
#include "platform/printer.h"
#include "support/harness.h"

extern char** environ;

namespace pm::test {
namespace {

using data::Field;
using labels::Sheet;

// "007" for 7.
std::string id_of(int i) {
  std::string s = std::to_string(i);
  return std::string(s.size() < 3 ? 3 - s.size() : 0, '0') + s;
}

// Vendor i: every line holds a word of its own ("V007", "C007", "A007", "B007", "T007,").
std::vector<data::RECORD> numbered(int count) {
  std::vector<data::RECORD> out;
  for (int i = 1; i <= count; ++i) {
    const std::string id = id_of(i);
    data::RECORD r{};
    data::clear(r);
    auto set = [&](Field f, const std::string& v) { assign(data::field(r, f), v); };
    set(Field::PRODUCT, "PEN");
    set(Field::CLASS, "A");
    set(Field::VENDOR, std::string("V") + id + " SUPPLY");
    set(Field::CONTACT, std::string("C") + id);
    set(Field::ADD_1, std::string("A") + id + " ROAD");
    set(Field::ADD_2, std::string("B") + id);
    set(Field::CITY, std::string("T") + id);
    set(Field::STATE, "NY");
    set(Field::ZIP,
        std::string("1") + id + "0-" + (i % 2 ? std::string("    ") : "0" + std::string(id)));
    out.push_back(r);
  }
  return out;
}

struct Word {
  int page;
  double x0, y0, x1, y1;
  std::string text;
};

// Runs a program without a shell; true when it exited with status 0.
bool run_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The words of a PDF with their boxes (points, from the page's top left), page by page.
std::vector<Word> words_of(const TempDir& dir, const std::vector<std::uint8_t>& pdf, int* pages) {
  const std::string in = dir.file("labels.pdf"), out = dir.file("labels.html");
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
  EXPECT_TRUE(run_program({"pdftotext", "-bbox", in, out}));
  std::ifstream f(out);
  std::string line;
  std::vector<Word> words;
  *pages = 0;
  const std::regex word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  while (std::getline(f, line)) {
    if (line.find("<page ") != std::string::npos) ++*pages;
    std::smatch m;
    if (std::regex_search(line, m, word))
      words.push_back(
          {*pages - 1, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
  }
  return words;
}

bool have_pdftotext() {
  static const bool found = run_program({"sh", "-c", "command -v pdftotext >/dev/null"});
  return found;
}

struct Printed {
  std::vector<std::uint8_t> pdf;
  labels::RunResult result;
  int jobs;
};

Printed print(Harness& h, const Sheet& sheet, int start_at, labels::Pick pick = labels::Pick::ALL,
              std::string_view selection = "") {
  h.shared.SELECTION = selection;
  const auto result =
      labels::print_labels(h.mok, h.shared, pick, h.printer, labels::SheetChoice{sheet, start_at});
  return {h.printer.bytes(), result, h.printer.jobs()};
}

// Checks that label i (0-based, vendor i + 1) of the run lies in slot start_at - 1 + i, its five
// lines top to bottom, and that the run has the pages it needs.
void expect_laid_out(const Sheet& s, const std::vector<Word>& words, int pages, int count,
                     int start_at) {
  const int slots = start_at - 1 + count;
  EXPECT_EQ(pages, (slots + s.per_page() - 1) / s.per_page());
  std::map<std::string, Word> by_text;
  for (const Word& w : words) by_text.emplace(w.text, w);
  constexpr double kSlack = 0.5;
  for (int i = 0; i < count; ++i) {
    const std::string id = id_of(i + 1);
    SCOPED_TRACE(std::string("label ") + id);
    const int slot = start_at - 1 + i;
    const int page = slot / s.per_page(), cell = slot % s.per_page();
    const double x = s.left + (cell % s.columns) * s.pitch_x;
    const double y = s.top + (cell / s.columns) * s.pitch_y;
    double last_top = -1;
    for (const char* prefix : {"V", "C", "A", "B", "T"}) {
      const std::string key = std::string(prefix) + id + (std::string(prefix) == "T" ? "," : "");
      auto it = by_text.find(key);
      ASSERT_NE(it, by_text.end()) << key;
      const Word& w = it->second;
      EXPECT_EQ(w.page, page) << key;
      EXPECT_GE(w.x0, x - kSlack) << key;
      EXPECT_LE(w.x1, x + s.label_width + kSlack) << key;
      EXPECT_GE(w.y0, y - kSlack) << key;
      EXPECT_LE(w.y1, y + s.label_height + kSlack) << key;
      EXPECT_GT(w.y0, last_top) << key << " is not below the line before it";
      last_top = w.y0;
    }
  }
}

TEST(Sheets, EveryTemplateHasOneLabelPerCellInOrder) {
  if (!have_pdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  for (const Sheet& s : labels::builtin_sheets()) {
    // A sheet and a bit, so every run turns a page; started on the first and on the last cell.
    const int count = s.per_page() + 2;
    for (int start_at : {1, s.per_page()}) {
      SCOPED_TRACE(s.name + " from cell " + std::to_string(start_at));
      Harness h(numbered(count));
      const Printed p = print(h, s, start_at);
      EXPECT_EQ(p.jobs, 1);
      EXPECT_EQ(p.result.labels, static_cast<std::size_t>(count));
      EXPECT_EQ(p.result.cut_lines, 0);
      ASSERT_FALSE(p.result.failure) << *p.result.failure;
      int pages = 0;
      const auto words = words_of(TempDir(), p.pdf, &pages);
      expect_laid_out(s, words, pages, count, start_at);
    }
  }
}

// Three thousand labels of words seen once each ("VAAB", "CAAB", ..., and the ZIP): more than
// the renderer keeps shaped at once, so it forgets them on the way while the words of every
// label come back; every word still lands whole in its label's cell.
TEST(Sheets, LongRunOfWordsSeenOnce) {
  if (!have_pdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  constexpr int kCount = 3000;
  auto code = [](int i) {
    return std::string{static_cast<char>('A' + i / 676), static_cast<char>('A' + i / 26 % 26),
                       static_cast<char>('A' + i % 26)};
  };
  Harness h;
  ASSERT_TRUE(h.mok.begin_batch());
  int i = 0;
  for (data::RECORD r : numbered(kCount)) {
    const std::string c = code(i++);
    for (const auto& [f, v] : {std::pair{Field::VENDOR, "V" + c + " SUPPLY"},
                               {Field::CONTACT, "C" + c},
                               {Field::ADD_1, "A" + c + " ROAD"},
                               {Field::ADD_2, "B" + c},
                               {Field::CITY, "T" + c}})
      assign(data::field(r, f), v);
    h.mok.rec = r;
    h.mok.ADD();
  }
  ASSERT_TRUE(h.mok.end_batch(true)) << h.mok.ERROR();
  const Sheet& s = labels::builtin_sheets()[0];
  const Printed p = print(h, s, 1);
  ASSERT_EQ(p.result.labels, static_cast<std::size_t>(kCount));
  int pages = 0;
  const auto words = words_of(TempDir(), p.pdf, &pages);
  EXPECT_EQ(pages, (kCount + s.per_page() - 1) / s.per_page());
  std::map<std::string, Word> by_text;
  std::map<std::string, int> seen;
  for (const Word& w : words) {
    by_text.emplace(w.text, w);
    ++seen[w.text];
  }
  // The words of every label, kept and forgotten and come back all the while.
  for (const char* again : {"SUPPLY", "ROAD", "NY"}) EXPECT_EQ(seen[again], kCount) << again;
  auto cell_of = [&](const Word& w) {
    const int col = static_cast<int>((w.x0 - s.left) / s.pitch_x);
    const int row = static_cast<int>((w.y0 - s.top) / s.pitch_y);
    return (w.page * s.rows + row) * s.columns + col;
  };
  std::set<int> cells;
  for (int n = 0; n < kCount; ++n) {
    const std::string c = code(n), id = id_of(n + 1);
    // The ZIP too, while the numbering fits the field.
    const std::string zip =
        n + 1 < 1000 ? "1" + id + "0" + ((n + 1) % 2 ? "" : "-0" + id) : "V" + c;
    const auto v = by_text.find("V" + c);
    ASSERT_NE(v, by_text.end()) << c;
    cells.insert(cell_of(v->second));
    for (const std::string& key : {"C" + c, "A" + c, "B" + c, "T" + c + ",", zip}) {
      const auto w = by_text.find(key);
      ASSERT_NE(w, by_text.end()) << key;
      EXPECT_EQ(cell_of(w->second), cell_of(v->second)) << key;
    }
  }
  EXPECT_EQ(cells.size(), static_cast<std::size_t>(kCount));
}

TEST(Sheets, SelectedRunsAndTheZipWithoutItsLastFour) {
  if (!have_pdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  auto recs = numbered(3);
  assign(data::field(recs[1], Field::CLASS), "B");
  Harness h(recs);
  const Sheet& s = labels::builtin_sheets()[0];
  const Printed p = print(h, s, 1, labels::Pick::CLASS, "A");
  EXPECT_EQ(p.result.labels, 2u);
  int pages = 0;
  const TempDir dir;
  const auto words = words_of(dir, p.pdf, &pages);
  std::string all;
  for (const Word& w : words) all += w.text + " ";
  EXPECT_NE(all.find("V001 "), std::string::npos);
  EXPECT_EQ(all.find("V002 "), std::string::npos);
  EXPECT_NE(all.find("V003 "), std::string::npos);
  // Odd vendors have a five-digit ZIP: no hyphen after it.
  EXPECT_NE(all.find(" 10010 "), std::string::npos) << all;
  EXPECT_EQ(all.find("10010-"), std::string::npos) << all;
}

TEST(Sheets, RunWithoutLabelsMakesNoJob) {
  Harness h(numbered(3));
  const Printed p = print(h, labels::builtin_sheets()[0], 1, labels::Pick::CLASS, "a");
  EXPECT_EQ(p.jobs, 0);
  EXPECT_TRUE(p.pdf.empty());
  EXPECT_FALSE(p.result.sent);
  EXPECT_EQ(labels::notice_of(p.result, labels::Pick::CLASS, "a", "LABELS.PDF"),
            "no record has CLASS \"a\" (classes are stored in capitals)");
}

// A sheet of narrow labels: the 30-character vendor shrinks to fit; on labels too narrow for
// the smallest type the line is cut with an ellipsis, and the run says how many were.
TEST(Sheets, LongLinesShrinkToFitAndCutsAreCounted) {
  if (!have_pdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  struct Case {
    const char* label_width;
    bool cut;
  };
  for (const Case c : {Case{"1.9in", false}, Case{"0.7in", true}}) {
    SCOPED_TRACE(c.label_width);
    std::string error;
    const auto s = labels::parse_sheet(std::string("page letter\ngrid 2 5\nlabel ") +
                                           c.label_width + " 2in\nmargins 0.5in 0.5in\n",
                                       "narrow", &error);
    ASSERT_TRUE(s) << error;
    auto recs = numbered(1);
    assign(data::field(recs[0], Field::VENDOR), "V001 MARKETING GOODS AND SUPPLY");
    Harness h(recs);
    const Printed p = print(h, *s, 1);
    int pages = 0;
    const auto words = words_of(TempDir(), p.pdf, &pages);
    for (const Word& w : words) {
      EXPECT_LE(w.x1, s->left + s->label_width + 0.5) << w.text;
    }
    EXPECT_EQ(p.result.cut_lines > 0, c.cut);
    if (!c.cut) expect_laid_out(*s, words, pages, 1, 1);
    const std::string notice = labels::notice_of(p.result, labels::Pick::ALL, "", "x.pdf");
    EXPECT_EQ(notice.find("cut to fit") != std::string::npos, c.cut) << notice;
  }
}

// Letters stand at the font's own advances with its kerning, whichever way a line is drawn: a
// line of plain ASCII and the same words in a line that also holds a code page 437 letter
// (the layout's way) put every word at the same place.
TEST(Sheets, LettersStandAtTheFontsOwnAdvancesOnEveryLine) {
  if (!have_pdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  auto recs = numbered(2);
  assign(data::field(recs[0], Field::VENDOR), "EEEEEEEEEE AVATAR TO");
  assign(data::field(recs[1], Field::VENDOR), "EEEEEEEEEE AVATAR CAF\x90");
  Harness h(recs);
  const Sheet& s = labels::builtin_sheets()[0];
  const Printed p = print(h, s, 1);
  int pages = 0;
  const auto words = words_of(TempDir(), p.pdf, &pages);
  std::vector<std::vector<Word>> lines(2);
  for (const Word& w : words)
    if (w.y1 < s.top + s.label_height / 3) lines[w.x0 < s.left + s.pitch_x ? 0 : 1].push_back(w);
  ASSERT_EQ(lines[0].size(), 3u);
  ASSERT_EQ(lines[1].size(), 3u);
  EXPECT_EQ(lines[1][2].text, "CAF\xc3\x89");

  // The label's type: its inner height over five lines at 1.2.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, fo);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, (s.label_height - 2 * 0.06 * 72) / 6);
  cairo_text_extents_t e;
  cairo_text_extents(cr, "E", &e);
  cairo_font_options_destroy(fo);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // Ten letters are ten advances (a glyph on every whole point would make them 70).
  EXPECT_NEAR(lines[0][0].x1 - lines[0][0].x0, 10 * e.x_advance, 0.2);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(lines[0][i].text);
    EXPECT_EQ(lines[1][i].text, lines[0][i].text);
    EXPECT_NEAR(lines[1][i].x0 - lines[1][0].x0, lines[0][i].x0 - lines[0][0].x0, 0.001);
    EXPECT_NEAR(lines[1][i].x1 - lines[1][0].x0, lines[0][i].x1 - lines[0][0].x0, 0.001);
  }
}

// One label whose lines go every way: plain, through the layout for a code page 437 letter,
// too wide (shrunk), plain again. Each line keeps its words, in order, in its own slot.
TEST(Sheets, LabelMixingPlainLaidOutAndShrunkLines) {
  if (!have_pdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  auto recs = numbered(1);
  assign(data::field(recs[0], Field::CONTACT), "CAF\x90 C001");
  assign(data::field(recs[0], Field::ADD_1), "WWWWWWWWWWWWWWWWWWWWWWWWW W");
  Harness h(recs);
  const Sheet& s = labels::builtin_sheets()[0];
  const Printed p = print(h, s, 1);
  ASSERT_FALSE(p.result.failure) << *p.result.failure;
  EXPECT_EQ(p.result.cut_lines, 0);
  int pages = 0;
  const auto words = words_of(TempDir(), p.pdf, &pages);
  std::string text;
  double last_top = -1;
  for (const Word& w : words) {
    text += w.text + " ";
    EXPECT_LE(w.x1, s.left + s.label_width) << w.text;
    EXPECT_GE(w.y0, last_top - 0.01) << w.text;
    last_top = w.y0;
  }
  EXPECT_EQ(text,
            "V001 SUPPLY ATT. CAF\xc3\x89 C001 WWWWWWWWWWWWWWWWWWWWWWWWW W B001 T001, NY 10010 ");
}

TEST(Sheets, PreviewIsThePictureOfTheFirstSheet) {
  for (const char* name : {"5160", "L7163"}) {
    SCOPED_TRACE(name);
    std::string error;
    const auto s = labels::find_sheet(name, &error);
    ASSERT_TRUE(s) << error;
    Harness h(numbered(40));
    const TempDir dir;
    const std::string png = dir.file("first.png");
    ASSERT_TRUE(labels::preview_labels(h.mok, h.shared, labels::Pick::ALL, {*s, 1}, png, &error))
        << error;
    EXPECT_EQ(h.printer.jobs(), 0);
    std::ifstream f(png, std::ios::binary);
    std::string head(24, '\0');
    f.read(head.data(), 24);
    ASSERT_EQ(head.substr(1, 3), "PNG");
    auto be32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(head[at + i]);
      return static_cast<double>(v);
    };
    const double w = be32(16), h_px = be32(20);
    EXPECT_NEAR(w / h_px, s->page_width / s->page_height, 1.0 / h_px + 1e-3);
    EXPECT_NEAR(w, s->page_width / 72 * 100, 1);
  }
}

TEST(Sheets, FindsBuiltInSheetsByName) {
  std::string error;
  for (const char* name : {"5160", "Avery 5160", "avery-5160", "AVERY5160"}) {
    const auto s = labels::find_sheet(name, &error);
    ASSERT_TRUE(s) << name << ": " << error;
    EXPECT_EQ(s->name, "5160");
    EXPECT_EQ(s->per_page(), 30);
    EXPECT_EQ(s->media, "Letter");
  }
  const auto a4 = labels::find_sheet("l7165", &error);
  ASSERT_TRUE(a4);
  EXPECT_EQ(a4->media, "A4");
  EXPECT_NEAR(a4->page_height, 297 / 25.4 * 72, 1e-6);
  EXPECT_FALSE(labels::find_sheet("5999", &error));
  EXPECT_NE(error.find("5160, 5161"), std::string::npos) << error;
  // Every built-in sheet lies on its page.
  for (const Sheet& s : labels::builtin_sheets()) {
    EXPECT_LE(s.left + (s.columns - 1) * s.pitch_x + s.label_width, s.page_width + 0.5) << s.name;
    EXPECT_LE(s.top + (s.rows - 1) * s.pitch_y + s.label_height, s.page_height + 0.5) << s.name;
  }
}

// The nine sheets as their makers publish them, in the makers' units: inches for US Letter,
// millimetres for A4. Label size, the margins from the page's top and left edge to the first
// label, the pitch corner to corner, and the labels on a sheet. Avery gives 5162's label as
// 1 1/3 in and 5164's as 3 1/3 in, the margins as 0.5 in; 5162's top margin is the rest of the
// page, (11 - 7 * 4/3) / 2 = 5/6 in. Every one of these sheets has its bottom and right margins
// the same as its top and left ones, which the table is checked for too.
struct Published {
  const char* name;
  const char* page;
  int columns, rows, per_sheet;
  double label_w, label_h, top, left, across, down;
};
constexpr Published kPublished[] = {
    {"5160", "Letter", 3, 10, 30, 2.625, 1.0, 0.5, 0.1875, 2.75, 1.0},
    {"5161", "Letter", 2, 10, 20, 4.0, 1.0, 0.5, 0.15625, 4.1875, 1.0},
    {"5162", "Letter", 2, 7, 14, 4.0, 4.0 / 3, 5.0 / 6, 0.15625, 4.1875, 4.0 / 3},
    {"5163", "Letter", 2, 5, 10, 4.0, 2.0, 0.5, 0.15625, 4.1875, 2.0},
    {"5164", "Letter", 2, 3, 6, 4.0, 10.0 / 3, 0.5, 0.15625, 4.1875, 10.0 / 3},
    {"L7160", "A4", 3, 7, 21, 63.5, 38.1, 15.15, 7.25, 66.0, 38.1},
    {"L7161", "A4", 3, 6, 18, 63.5, 46.6, 8.7, 7.25, 66.0, 46.6},
    {"L7163", "A4", 2, 7, 14, 99.1, 38.1, 15.15, 4.65, 101.6, 38.1},
    {"L7165", "A4", 2, 4, 8, 99.1, 67.7, 13.1, 4.65, 101.6, 67.7},
};

// The edges of the outlines along one line across the picture: where the pixels that are not
// white lie, each run of them taken at its darkness-weighted middle, in points.
std::vector<double> edges_along(cairo_surface_t* png, bool across, double at, double scale) {
  const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
  const int stride = cairo_image_surface_get_stride(png);
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int fixed = static_cast<int>(at * scale), n = across ? w : h;
  std::vector<double> edges;
  double weight = 0, sum = 0;
  for (int i = 0; i <= n; ++i) {
    double dark = 0;
    if (i < n) {
      const int x = across ? i : fixed, y = across ? fixed : i;
      std::uint32_t px = 0;
      std::memcpy(&px, data + y * stride + x * 4, 4);
      dark = 255 - static_cast<double>(px & 0xFF);
    }
    if (dark > 0) {
      weight += dark;
      sum += dark * (i + 0.5);
    } else if (weight > 0) {
      edges.push_back(sum / weight / scale);
      weight = sum = 0;
    }
  }
  return edges;
}

// Where outlines must be along one direction: each label's two edges, one where two meet.
std::vector<double> expected_edges(double first, double size, double pitch, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    for (double e : {first + i * pitch, first + i * pitch + size})
      if (out.empty() || e - out.back() > 1.0) out.push_back(e);
  }
  return out;
}

TEST(Sheets, BuiltInSheetsAreThePublishedOnesAndSoAreTheirOutlines) {
  ASSERT_EQ(labels::builtin_sheets().size(), std::size(kPublished));
  constexpr double kMm = 72.0 / 25.4;
  for (std::size_t i = 0; i < std::size(kPublished); ++i) {
    const Published& p = kPublished[i];
    const Sheet& s = labels::builtin_sheets()[i];
    SCOPED_TRACE(p.name);
    const bool letter = std::string_view(p.page) == "Letter";
    const double u = letter ? 72.0 : kMm;  // points per unit of the published figures
    const double page_w = letter ? 8.5 : 210, page_h = letter ? 11 : 297;
    EXPECT_NEAR(2 * p.left + (p.columns - 1) * p.across + p.label_w, page_w, 1e-9);
    EXPECT_NEAR(2 * p.top + (p.rows - 1) * p.down + p.label_h, page_h, 1e-9);

    EXPECT_EQ(s.name, p.name);
    EXPECT_EQ(s.media, p.page);
    EXPECT_EQ(s.columns, p.columns);
    EXPECT_EQ(s.rows, p.rows);
    EXPECT_EQ(s.per_page(), p.per_sheet);
    EXPECT_NE(s.description.find(std::to_string(p.per_sheet) + " per sheet"), std::string::npos)
        << s.description;
    constexpr double kClose = 0.01 * kMm;
    EXPECT_NEAR(s.page_width, page_w * u, kClose);
    EXPECT_NEAR(s.page_height, page_h * u, kClose);
    EXPECT_NEAR(s.label_width, p.label_w * u, kClose);
    EXPECT_NEAR(s.label_height, p.label_h * u, kClose);
    EXPECT_NEAR(s.top, p.top * u, kClose);
    EXPECT_NEAR(s.left, p.left * u, kClose);
    EXPECT_NEAR(s.pitch_x, p.across * u, kClose);
    EXPECT_NEAR(s.pitch_y, p.down * u, kClose);

    // The preview's outlines of a full sheet of empty labels, at 200 pixels an inch: the edges
    // along a line through the first row of labels and one through the first column.
    constexpr double kPixelsPerInch = 200, kScale = kPixelsPerInch / 72;
    auto render = labels::SheetRender::picture(s, 1, kPixelsPerInch);
    for (int cell = 0; cell < s.per_page(); ++cell) render->add({});
    std::string error;
    const TempDir dir;
    auto out = platform::document_file_printer(dir.file("outlines.png"), {});
    ASSERT_TRUE(render->finish(&error) && render->write_png(*out, &error)) << error;
    cairo_surface_t* png = cairo_image_surface_create_from_png(dir.file("outlines.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    const auto across = edges_along(png, true, (p.top + p.label_h / 2) * u, kScale);
    const auto down = edges_along(png, false, (p.left + p.label_w / 2) * u, kScale);
    cairo_surface_destroy(png);
    const auto want_across = expected_edges(p.left * u, p.label_w * u, p.across * u, p.columns);
    const auto want_down = expected_edges(p.top * u, p.label_h * u, p.down * u, p.rows);
    ASSERT_EQ(across.size(), want_across.size());
    ASSERT_EQ(down.size(), want_down.size());
    constexpr double kDrawn = 0.1 * kMm;  // a fraction of a pixel
    for (std::size_t e = 0; e < across.size(); ++e)
      EXPECT_NEAR(across[e], want_across[e], kDrawn) << "vertical edge " << e;
    for (std::size_t e = 0; e < down.size(); ++e)
      EXPECT_NEAR(down[e], want_down[e], kDrawn) << "horizontal edge " << e;
  }
}

TEST(Sheets, SheetFiles) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"# my labels\npage 8.5in 11in\ngrid 2 4\nlabel 100mm 60mm  # wide\nmargins 20mm 5mm\n"
       "pitch 105mm 62mm\ndescription Our own\n",
       nullptr},
      {"page a4\ngrid 1 1\nlabel 200mm 280mm\nmargins 5mm 5mm", nullptr},
      {"page letter\ngrid 2 4\nlabel 4in 2in\n", "needs page, grid, label and margins"},
      {"page letter\ngrid 0 4\nlabel 4in 2in\nmargins 1in 0in\n", ":2: grid takes"},
      {"page letter\ngrid 2 4\nlabel 4 2in\nmargins 1in 0.1in\n", ":3: label takes"},
      {"page letter\ncolour red\n", ":2: not a setting"},
      {"page letter\ngrid 3 4\nlabel 4in 2in\nmargins 0.5in 0.1in\n", "do not fit"},
      // Two 4in labels fit across 8.5in, but a left margin of 0.6in pushes the second off the
      // page; as does a top margin below the last row.
      {"page letter\ngrid 2 1\nlabel 4in 1in\nmargins 0.5in 0.6in\n", "do not fit"},
      {"page letter\ngrid 1 10\nlabel 4in 1in\nmargins 1.1in 0.1in\n", "do not fit"},
      {"page letter\ngrid 2 10\nlabel 4in 1in\nmargins 0.5in 0.25in\n", nullptr},
      {"page letter\ngrid 2 10\nlabel 4in 1in\nmargins 0.5in 0.25in\noffset -1.5mm 0.5mm\n",
       nullptr},
      {"page letter\ngrid 2 10\nlabel 4in 1in\nmargins 0.5in 0.25in\noffset 21mm 0mm\n",
       ":5: offset takes"},
      {"page letter\ngrid 2 2\nlabel 4in 2in\nmargins 0.5in 0.1in\npitch 3in 2in\n", "overlap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto s = labels::parse_sheet(c.text, "my.sheet", &error);
    if (!c.error) {
      ASSERT_TRUE(s) << error;
      continue;
    }
    EXPECT_FALSE(s);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.rfind("my.sheet", 0), 0u) << error;
  }
  std::string error;
  const auto s = labels::parse_sheet(cases[0].text, "my.sheet", &error);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->columns, 2);
  EXPECT_EQ(s->rows, 4);
  EXPECT_NEAR(s->label_width, 100 / 25.4 * 72, 1e-9);
  EXPECT_NEAR(s->pitch_y, 62 / 25.4 * 72, 1e-9);
  EXPECT_EQ(s->media, "Letter");
  EXPECT_EQ(s->description, "Our own");
  EXPECT_EQ(s->offset_x, 0);
  const auto moved = labels::parse_sheet(cases[10].text, "my.sheet", &error);
  ASSERT_TRUE(moved) << error;
  EXPECT_NEAR(moved->offset_x, -1.5 / 25.4 * 72, 1e-9);
  EXPECT_NEAR(moved->offset_y, 0.5 / 25.4 * 72, 1e-9);
  // A label as large as its page, margins 0: a page size the spooler knows by its measures.
  const auto own =
      labels::parse_sheet("page 4in 6in\ngrid 1 1\nlabel 4in 6in\nmargins 0in 0in", "x", &error);
  ASSERT_TRUE(own) << error;
  EXPECT_EQ(own->media, "Custom.4x6in");
}

}  // namespace
}  // namespace pm::test
