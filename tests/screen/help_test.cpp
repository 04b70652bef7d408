// Help: the file format, where the file is found, the help window, the shipped MOK.HLP.
#include "screen/help.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fixture.h"

namespace pm::screen::test {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "promaven-help-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string write(const std::string& name, std::string_view text) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::vector<std::string> lines_of(const std::map<std::string, HelpTopic>& t,
                                  const std::string& key) {
  const auto it = t.find(key);
  return it == t.end() ? std::vector<std::string>{"<missing>"} : it->second.lines;
}

TEST(HelpFormat, TopicsByKeyword) {
  const auto topics = parse_help(
      "text before any keyword\n"
      "# a comment\n"
      "[Main]\n"
      "first line\n"
      "\n"
      "# comments inside topics too\n"
      "  indented\r\n"
      "\n"
      "\n"
      "[ INPUT ]\n"
      "[x] is text, not a keyword\n"
      "[EMPTY]\n"
      "[MAIN]\n"
      "a second MAIN is ignored\n");
  EXPECT_EQ(topics.size(), 3u);
  EXPECT_EQ(lines_of(topics, "MAIN"), (std::vector<std::string>{"first line", "", "  indented"}));
  EXPECT_EQ(lines_of(topics, "INPUT"), (std::vector<std::string>{"[x] is text, not a keyword"}));
  EXPECT_EQ(lines_of(topics, "EMPTY"), std::vector<std::string>{});
}

TEST(HelpFormat, CutToWhatFitsTheScreen) {
  std::string text = "[T]\n" + std::string(100, 'w') + "\n\ttab\tstops\n";
  for (int i = 3; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  const auto lines = lines_of(parse_help(text), "T");
  ASSERT_EQ(lines.size(), HELP_MAX_LINES);
  EXPECT_EQ(lines[0], std::string(HELP_MAX_WIDTH, 'w'));
  EXPECT_EQ(lines[1], "        tab     stops");
  EXPECT_EQ(lines.back(), "line 21");
}

TEST(HelpFormat, CharactersBecomeCodePage437) {
  const auto lines =
      lines_of(parse_help("[T]\n\xE2\x95\x90 \xE2\x86\x91 caf\xC3\xA9\nbad \xFF\x01 byte\n"), "T");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\xCD \x18 caf\x82") << "box line, arrow, accented letter";
  EXPECT_EQ(lines[1], "bad ?  byte") << "not UTF-8: ASCII kept, the rest marked, controls blank";
}

TEST(HelpFormat, BinaryAndHugeFilesAreHarmless) {
  std::string junk;
  for (unsigned i = 0; i < 300000; ++i) junk.push_back(static_cast<char>(i * 7919u % 256u));
  EXPECT_NO_THROW(parse_help(junk));
  std::string huge = "[FIRST]\nok\n" + std::string(HELP_MAX_BYTES, 'x') + "\n[LATE]\nnever read\n";
  const auto topics = parse_help(huge);
  EXPECT_TRUE(topics.count("FIRST"));
  EXPECT_FALSE(topics.count("LATE")) << "only the first MiB is read";
  EXPECT_EQ(lines_of(topics, "FIRST").size(), 2u);
}

TEST(HelpFile, FoundInTheCurrentDirectoryOrTheInstallLocation) {
  TempDir dir;
  const std::string here = dir.write("MOK.HLP", "[A]\nx\n");
  EXPECT_EQ(locate_help_file(here), here);
  EXPECT_EQ(locate_help_file(dir.file("NONE.HLP")), std::nullopt);
  EXPECT_EQ(locate_help_file(""), std::nullopt);

  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const fs::path shared = exe.parent_path() / ".." / "share" / "promaven";
  const std::string name = "TEST-" + std::to_string(getpid()) + ".HLP";
  fs::create_directories(shared);
  std::ofstream(shared / name) << "[A]\nx\n";
  const auto found = locate_help_file(dir.file(name));
  std::error_code ec;
  fs::remove(shared / name, ec);
  fs::remove(shared, ec);  // only when the test made it
  ASSERT_TRUE(found.has_value());
  EXPECT_NE(found->find("share/promaven/" + name), std::string::npos) << *found;
}

// Run from a directory without the file, a program of the build tree finds the build's link to
// the source's help file; the places tried are the current directory, the installed data and
// the build tree, in that order.
TEST(HelpFile, FoundInTheBuildTreeFromAnyDirectory) {
  TempDir dir;
  const fs::path old = fs::current_path();
  fs::current_path(dir.file(""));
  const auto found = locate_help_file("MOK.HLP");
  const std::string name = "NONE-" + std::to_string(getpid()) + ".HLP";
  const auto places = help_file_places(name);
  fs::current_path(old);

  const fs::path build_copy = fs::path(PROMAVEN_BINARY_DIR) / "share" / "promaven";
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(fs::canonical(*found), fs::canonical(build_copy / "MOK.HLP"));
  std::ifstream a(*found), b(std::string(PROMAVEN_SOURCE_DIR) + "/data/MOK.HLP");
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  EXPECT_EQ(sa.str(), sb.str()) << "the build tree's help file is not the source's";

  const fs::path exe = fs::read_symlink("/proc/self/exe");
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[0], (fs::canonical(dir.file("")) / name).string());
  EXPECT_EQ(places[1], (exe.parent_path().parent_path() / "share" / "promaven" / name).string());
  EXPECT_EQ(fs::canonical(fs::path(places[2]).parent_path()), fs::canonical(build_copy));
  EXPECT_EQ(help_file_places("/abs/X.HLP").front(), "/abs/X.HLP");
  EXPECT_TRUE(help_file_places("").empty());
}

constexpr Item kItems[] = {
    control(1, 1),
    entry(15, 13,
          {.pic = pic_text(10),
           .var = 0,
           .attr = 0x40,
           .colour = 0x1F,
           .hl = 0x4E,
           .help = "PRODUCT"}),
    entry(16, 13, {.pic = pic_text(10), .var = 1, .attr = 0x40, .colour = 0x1F, .hl = 0x4E}),
};
constexpr ScreenDef kForm{25, 80, 0x1F, "UPDATE", kItems};

class HelpWindow : public ScreenTest {
 protected:
  TempDir dir;
  Buf<10> a, b;
  Var vars[2] = {a.var(), b.var()};
  std::string all() const {
    std::string s;
    for (int r = 1; r <= 25; ++r) s += dpy.row_text(r) + "\n";
    return s;
  }
};

TEST_F(HelpWindow, ShowsTheFieldsTopicNextToItUntilAKey) {
  scr.set_help_file(
      dir.write("MOK.HLP", "[PRODUCT]\nThe product name.\nSecond line.\n[UPDATE]\nThe form.\n"));
  auto opened = scr.open(kForm, vars);
  scr.flush();
  const std::string before = all();
  ASSERT_TRUE(cycle());
  EXPECT_FALSE(cycle("<f1>"));
  const std::string shown = all();
  EXPECT_NE(shown.find("The product name."), std::string::npos);
  EXPECT_NE(shown.find("Help: PRODUCT"), std::string::npos);
  const std::size_t at = shown.find("The product name.");
  const int row = static_cast<int>(at / 81) + 1, col = static_cast<int>(at % 81) + 1;
  EXPECT_EQ(row, 17) << "a 4-row window below the field on row 15";
  EXPECT_EQ(col, 25) << "right of the field's 10 columns from column 13";
  EXPECT_EQ(attr(row, col), 0x70);
  EXPECT_FALSE(dpy.cursor_visible());

  keyboard.type("<f1>x<ret>");
  scr.run_cycle();
  scr.flush();
  EXPECT_EQ(a.str(), "          ") << "the key that closed the window was not typed";
  keyboard.type("");
  EXPECT_EQ(all(), before);
}

TEST_F(HelpWindow, OnTwentyFourRowsAWindowDownToRow25StandsOneRowHigher) {
  // Eight lines and the frame: ten rows, just what fits below the field on row 15.
  scr.set_help_file(dir.write("MOK.HLP", "[PRODUCT]\n1\n2\n3\n4\n5\n6\n7\nlast line\n"));
  for (int rows : {25, 24}) {
    dpy.set_rows(rows);
    auto opened = scr.open(kForm, vars);
    ASSERT_TRUE(cycle());
    EXPECT_FALSE(cycle("<f1>"));
    const std::size_t at = all().find("last line");
    ASSERT_NE(at, std::string::npos) << all();
    EXPECT_EQ(static_cast<int>(at / 81) + 1, rows - 1) << "the bottom frame on the last row shown";
    EXPECT_NE(all().find("Help: PRODUCT"), std::string::npos);
  }
}

TEST_F(HelpWindow, FieldWithoutKeywordShowsTheScreensTopic) {
  scr.set_help_file(dir.write("MOK.HLP", "[update]\nThe form.\n"));
  auto opened = scr.open(kForm, vars);
  scr.select_field(3);
  EXPECT_FALSE(cycle("<s-f1>"));
  EXPECT_NE(all().find("The form."), std::string::npos);
}

// (A name the build tree has no copy of.)
TEST_F(HelpWindow, Messages) {
  auto opened = scr.open(kForm, vars);
  scr.set_help_file(dir.file("NONE.HLP"));
  scr.select_field(2);
  EXPECT_FALSE(cycle("<f1>"));
  EXPECT_NE(all().find("Help file cannot be found"), std::string::npos);
  // Every place tried is named, a long one by its end.
  EXPECT_NE(all().find("Looked for:"), std::string::npos) << all();
  for (const std::string& place : help_file_places(dir.file("NONE.HLP"))) {
    const std::string end = place.substr(place.size() > 60 ? place.size() - 60 : 0);
    EXPECT_NE(all().find(end), std::string::npos) << place << "\n" << all();
  }
  // Paths just over and far over what a line holds: cut at the front, the file name kept.
  const std::size_t dir_length = dir.file("").size();
  for (std::size_t length : {std::size_t{75}, std::size_t{140}}) {
    const std::string deep = dir.file(
        std::string(length - dir_length - std::string("/NONE.HLP").size(), 'd') + "/NONE.HLP");
    ASSERT_EQ(deep.size(), length);
    scr.set_help_file(deep);
    EXPECT_FALSE(cycle("<f1>"));
    EXPECT_NE(all().find("..." + deep.substr(deep.size() - 71) + " "), std::string::npos) << all();
  }

  scr.set_help_file(dir.file("NONE.HLP"));
  dir.write("NONE.HLP", "[OTHER]\nx\n");  // appears later: looked for again
  EXPECT_FALSE(cycle("<f1>"));
  EXPECT_NE(all().find("No help for this topic can be found"), std::string::npos);
  EXPECT_EQ(all().find("Help file cannot be found"), std::string::npos);
}

// The shipped help file: a topic for every keyword, each fitting the window uncut.
TEST(ShippedHelp, EveryKeywordHasATopic) {
  const std::string path = std::string(PROMAVEN_SOURCE_DIR) + "/data/MOK.HLP";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const auto topics = parse_help(text);

  // Raw sizes: nothing may be cut off when shown.
  std::string key;
  std::map<std::string, int> raw_lines;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind('#', 0) == 0) continue;
    EXPECT_LE(l.size(), HELP_MAX_WIDTH) << l;
    if (l.rfind('[', 0) == 0) {
      key = l.substr(1, l.find(']') - 1);
      continue;
    }
    if (!key.empty()) ++raw_lines[key];
  }
  for (const char* k :
       {"MAIN",     "MAINMENU", "SHO_PROD", "SHO_CLAS", "SHO_VEND", "BY_LINE",  "UPDATE",
        "NOTES",    "WHICH_CL", "WHICH_PR", "INPUT",    "NOTE",     "PRODUCT",  "CLASS",
        "LINE",     "VENDOR",   "CONTACT",  "VOICE",    "FAX",      "TOLL",     "ADD_1",
        "ADD_2",    "CITY",     "STATE",    "ZIP",      "TIME_ZON", "PROD_TIM", "ESTABLIS",
        "EXTENSIO", "FEDID",    "CATALOG",  "SAMPLES"}) {
    ASSERT_TRUE(topics.count(k)) << k;
    EXPECT_FALSE(topics.at(k).lines.empty()) << k;
    EXPECT_LE(topics.at(k).lines.size(), HELP_MAX_LINES) << k;
    EXPECT_LE(raw_lines[k], static_cast<int>(HELP_MAX_LINES) + 1)
        << k << ": one blank line may follow";
  }
  auto has = [&](const char* k, std::string_view what) {
    for (const std::string& l : topics.at(k).lines)
      if (l.find(what) != std::string::npos) return true;
    return false;
  };
  for (const char* k :
       {"MAIN", "MAINMENU", "SHO_PROD", "SHO_CLAS", "SHO_VEND", "BY_LINE", "UPDATE", "NOTES"}) {
    EXPECT_TRUE(has(k, "CTRL+J = CTRL+ENTER") || has(k, "CTRL+J        same as CTRL+ENTER")) << k;
    EXPECT_TRUE(has(k, "CTRL+] = CTRL+ESC") || has(k, "CTRL+]        same as CTRL+ESC")) << k;
  }
  for (const char* k : {"SHO_PROD", "SHO_CLAS", "SHO_VEND", "BY_LINE"}) {
    EXPECT_TRUE(has(k, "ALT+PGUP = CTRL+PGUP")) << k;
    EXPECT_TRUE(has(k, "ALT+PGDN = CTRL+PGDN")) << k;
    EXPECT_TRUE(has(k, "CTRL+F / F3        find a text")) << k;
  }
}

}  // namespace
}  // namespace pm::screen::test
