// The runner of the whole-program cases in tests/cases/NAME/ (README.md there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/kobalt.h"
#include "base/utf8.h"
#include "screen/stop.h"
#include "support/harness.h"
#include "tools/tools.h"

namespace pm::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCases = PROMAVEN_CASES_DIR;

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kCases))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string without_trailing_blanks(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The key script without comment lines and line breaks.
std::string script_of(const std::string& text) {
  std::string keys;
  for (const std::string& line : lines_of(text))
    if (!line.starts_with('#')) keys += line;
  return keys;
}

// Code points of a UTF-8 row, so that the marks stand under the right cells.
std::u32string cells_of(std::string_view row) {
  std::u32string out;
  while (!row.empty()) {
    const utf8::Decoded d = utf8::decode(row);
    out.push_back(d.kind == utf8::Decoded::kChar ? d.cp : U'?');
    row.remove_prefix(std::max<std::size_t>(d.len, 1));
  }
  return out;
}

// Rows that differ, each as expected and shown, with ^ under the cells that differ.
std::string screen_diff(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  std::ostringstream out;
  for (std::size_t r = 0; r < std::max(want.size(), got.size()); ++r) {
    const std::string w = r < want.size() ? without_trailing_blanks(want[r]) : "";
    const std::string g = r < got.size() ? without_trailing_blanks(got[r]) : "";
    if (w == g) continue;
    const std::u32string wc = cells_of(w), gc = cells_of(g);
    std::string marks;
    for (std::size_t c = 0; c < std::max(wc.size(), gc.size()); ++c)
      marks += (c < wc.size() && c < gc.size() && wc[c] == gc[c]) ? ' ' : '^';
    out << "row " << (r < 9 ? " " : "") << r + 1 << " expected |" << w << "\n"
        << "       shown    |" << g << "\n"
        << "                |" << without_trailing_blanks(marks) << "\n";
  }
  return out.str();
}

class Case : public ::testing::TestWithParam<std::string> {};

TEST_P(Case, Runs) {
  const fs::path dir = kCases / GetParam();
  const bool rewrite = std::getenv("PROMAVEN_CASES_WRITE") != nullptr;
  Harness h({}, false);  // a scratch directory, the current one, with no MOK.DAT yet
  ASSERT_EQ(tools::run_tool({"create"}), 0);
  if (fs::exists(dir / "records.csv")) {
    ASSERT_EQ(tools::run_tool({"import", (dir / "records.csv").string()}), 0) << "records.csv";
  }

  h.keyboard.type(script_of(read(dir / "keys")));
  try {
    app::KOBALT(h.ctx);
  } catch (const platform::ScriptEnd&) {
  } catch (const screen::ProgramEnd&) {
  }

  const std::vector<std::string> shown = lines_of(h.dump());
  if (rewrite) {
    std::string text;
    for (const std::string& row : shown) text += without_trailing_blanks(row) + "\n";
    write(dir / "screen.txt", text);
  }
  const std::string diff = screen_diff(lines_of(read(dir / "screen.txt")), shown);
  EXPECT_TRUE(diff.empty()) << "the screen differs:\n" << diff << "shown:\n" << h.dump();

  if (fs::exists(dir / "attrs.txt")) {
    for (const std::string& line : lines_of(read(dir / "attrs.txt"))) {
      if (line.empty() || line.starts_with('#')) continue;
      std::istringstream in(line);
      int row = 0, col = 0, width = 0;
      unsigned want = 0;
      ASSERT_TRUE(in >> row >> col >> width >> std::hex >> want) << "attrs.txt: " << line;
      std::string expected, seen;
      for (int c = col; c < col + width; ++c) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", want & 0xFF);
        expected += hex;
        std::snprintf(hex, sizeof hex, "%02X ", h.attr(row, c));
        seen += hex;
      }
      EXPECT_EQ(seen, expected) << "attributes of row " << row << " from column " << col;
    }
  }
  if (fs::exists(dir / "beeps")) {
    EXPECT_EQ(h.beeps(), std::stoi(read(dir / "beeps"))) << "beeps";
  }

  if (fs::exists(dir / "after.csv")) {
    h.mok.close();
    ASSERT_EQ(tools::run_tool({"export", "after.csv"}), 0);
    const std::string after = read("after.csv");
    if (rewrite) write(dir / "after.csv", after);
    const std::vector<std::string> want = lines_of(read(dir / "after.csv")), got = lines_of(after);
    EXPECT_EQ(got, want) << "the record file afterwards (after.csv)";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Case, ::testing::ValuesIn(case_names()), [](const auto& p) {
  std::string n = p.param;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
}  // namespace pm::test
