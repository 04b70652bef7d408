// The command-line tools, run in a scratch directory as `promaven <tool> ...` would run them.
#include "tools/tools.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fixed.h"
#include "data/mok.h"
#include "data/scratch.h"
#include "platform/cp437.h"
#include "support/held_file.h"
#include "tools/csv.h"
#include "tools/find.h"
#include "tools_fixture.h"

// Allocations of at least this many bytes fail (out_of_memory.cpp); SIZE_MAX: none.
extern std::size_t g_fail_from;

namespace pm::tools {
namespace {

namespace fs = std::filesystem;
using data::Field;

TEST_F(ToolsTest, CreateMakesAnEmptyFileAndNeverOverwrites) {
  Result r = run({"create"});
  EXPECT_EQ(r.status, 0) << r.err;
  data::Mok mok("MOK.DAT");
  mok.OPEN();
  EXPECT_EQ(mok.ERRORCODE(), 0);
  EXPECT_EQ(mok.RECORDS(), 0u);
  mok.close();
  const std::string before = read("MOK.DAT");
  r = run({"create"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  EXPECT_EQ(read("MOK.DAT"), before);
}

// Records as the form and import store them: every field but NOTE in upper case.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST_F(ToolsTest, ExportThenImportReproducesTheRecords) {
  create();
  // Partly filled and blank pictures, every code page byte that prints, a full notes page with
  // inner blank lines, and values needing quotes.
  std::string all_bytes;
  for (int b = 1; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  {
    data::Mok mok("MOK.DAT");
    mok.OPEN();
    mok.CLEAR();
    assign(data::field(mok.rec, Field::PRODUCT), "PEN, \"GEL\"");
    assign(data::field(mok.rec, Field::VOICE), "(312) 555-    ");
    assign(data::field(mok.rec, Field::TOLL), "(800)    -    ");
    assign(data::field(mok.rec, Field::NOTE), all_bytes.substr(0, 65));
    assign(data::field(mok.rec, Field::ADD_1), upper(all_bytes.substr(65, 30)));
    assign(data::field(mok.rec, Field::ADD_2), upper(all_bytes.substr(95, 30)));
    for (std::size_t i = 0; i < data::MEMO_SIZE; ++i) {
      mok.COMMENTS[i] = all_bytes[i % all_bytes.size()];
    }
    std::fill_n(mok.COMMENTS.begin() + 5 * 76, 76, ' ');  // a blank line inside
    mok.ADD();
    mok.CLEAR();
    assign(data::field(mok.rec, Field::PRODUCT), "P");
    assign(data::field(mok.rec, Field::VENDOR), "ONLY A VENDOR");
    std::copy_n("notes\n", 5, mok.COMMENTS.begin());
    mok.ADD();
    mok.CLEAR();
    assign(data::field(mok.rec, Field::PRODUCT), "X");
    mok.ADD();  // all blank but the product
    ASSERT_EQ(mok.ERRORCODE(), 0);
  }
  auto original = records();
  Result r = run({"export", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Result to_stdout = run({"export"});
  ASSERT_EQ(to_stdout.status, 0);
  EXPECT_EQ(to_stdout.out, read("out.csv"));
  EXPECT_EQ(read("out.csv").substr(0, 8), "PRODUCT,");

  fs::remove("MOK.DAT");
  create();
  r = run({"import", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto copy = records();
  // A picture of literals only is no number: it went out empty, and comes back blank.
  assign(data::field(original[0].first, Field::TOLL), "");
  ASSERT_EQ(copy.size(), original.size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    EXPECT_EQ(std::memcmp(&copy[i].first, &original[i].first, sizeof(data::RECORD)), 0) << i;
    EXPECT_EQ(copy[i].second, original[i].second) << i;
  }
}

// Records stored before upper-case fields gave every letter a capital (C\x93T\x90, with a small
// o circumflex) open and check as sound, and keep their place in key order; a value imported
// now is stored with the base letter's capital.
TEST_F(ToolsTest, OldSmallLettersInUpperCaseFieldsStaySound) {
  create();
  {
    data::Mok mok("MOK.DAT");
    mok.OPEN();
    mok.CLEAR();
    assign(data::field(mok.rec, Field::PRODUCT), "PEN");
    assign(data::field(mok.rec, Field::VENDOR), "C\x93T\x90");
    mok.ADD();
    ASSERT_EQ(mok.ERRORCODE(), 0);
  }
  write("in.csv", "PRODUCT,VENDOR\nMUG,C\xC3\xB4t\xC3\xA9\n");
  ASSERT_EQ(run({"import", "in.csv"}).status, 0);
  const Result r = run({"check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("no problems found"), std::string::npos) << r.err;
  const auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(text(recs[0].first, Field::VENDOR), "C\x93T\x90");  // as it was stored
  EXPECT_EQ(text(recs[1].first, Field::VENDOR), "COT\x90");
}

TEST_F(ToolsTest, CheckReportsDamage) {
  create();
  write("in.csv", "PRODUCT,CLASS\nA,X\nB,Y\n");
  ASSERT_EQ(run({"import", "in.csv"}).status, 0);
  Result r = run({"check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("2 records, no problems"), std::string::npos) << r.err;

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("MOK.DAT", &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "DROP INDEX mok_by_vendor; UPDATE mok SET k_class = x'00' WHERE pos = 1",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  r = run({"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("key BY_VENDOR is missing"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("key BY_CLASS: 1 record is entered under a wrong key value"),
            std::string::npos)
      << r.err;

  write("MOK.DAT", std::string(4096, 'x'));
  r = run({"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("INVALID FORMAT"), std::string::npos) << r.err;
}

// The names in the directory, so that a stray temporary or a file written elsewhere shows.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(ToolsTest, ExportNeverDestroys) {
  create();
  write("in.csv", "PRODUCT,VENDOR\nPEN,ACME\nMUG,BOLT\n");
  ASSERT_EQ(run({"import", "in.csv"}).status, 0);
  fs::remove("in.csv");
  const std::string record_file = read("MOK.DAT");
  const std::string csv = run({"export"}).out;
  ASSERT_EQ(csv.substr(0, 8), "PRODUCT,");
  fs::create_directory("sub");
  const std::string old_text = "the old file\n";

  enum Expect { kReplaced, kRefused };
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string target;
    Expect expect;
    std::string says;
    std::function<void()> after;  // what must hold afterwards, besides MOK.DAT being as it was
  } cases[] = {
      {"the record file", [] {}, "MOK.DAT", kRefused, "is the record file", [] {}},
      {"the record file by another path", [] {}, "sub/../MOK.DAT", kRefused, "record file", [] {}},
      {"a link to the record file", [] { fs::create_symlink("MOK.DAT", "link.csv"); }, "link.csv",
       kRefused, "record file", [] { EXPECT_TRUE(fs::is_symlink("link.csv")); }},
      {"a hard link to the record file", [] { fs::create_hard_link("MOK.DAT", "hard.csv"); },
       "hard.csv", kRefused, "record file", [] {}},
      {"the journal's name", [] {}, "MOK.DAT-journal", kRefused, "record file",
       [] { EXPECT_FALSE(fs::exists("MOK.DAT-journal")); }},
      {"a link planted at the old temporary name",
       [&] {
         write("victim", old_text);
         fs::permissions("victim", fs::perms(0600));
         fs::create_symlink("victim", "out.csv.tmp");
       },
       "out.csv", kReplaced, "exported 2 records",
       [&] {
         EXPECT_EQ(read("victim"), old_text);
         EXPECT_EQ(fs::status("victim").permissions(), fs::perms(0600));
         EXPECT_TRUE(fs::is_symlink("out.csv.tmp"));
       }},
      {"mode kept",
       [&] {
         write("out.csv", old_text);
         fs::permissions("out.csv", fs::perms(0640));
       },
       "out.csv", kReplaced, "exported",
       [] { EXPECT_EQ(fs::status("out.csv").permissions(), fs::perms(0640)); }},
      {"a link to a file: the file is replaced, the link stays",
       [&] {
         write("sub/real.csv", old_text);
         fs::create_symlink("sub/real.csv", "out.csv");
       },
       "out.csv", kReplaced, "exported",
       [&] {
         EXPECT_TRUE(fs::is_symlink("out.csv"));
         EXPECT_EQ(read("sub/real.csv"), csv);
       }},
      {"a link to nothing", [] { fs::create_symlink("sub/nothing.csv", "out.csv"); }, "out.csv",
       kRefused, "link to a missing file", [] { EXPECT_FALSE(fs::exists("sub/nothing.csv")); }},
      {"a directory", [] { fs::create_directory("out.csv"); }, "out.csv", kRefused,
       "Is a directory", [] { EXPECT_TRUE(fs::is_directory("out.csv")); }},
      {"a directory that may not be written",
       [&] {
         write("sub/out.csv", old_text);
         fs::permissions("sub", fs::perms(0500));
       },
       "sub/out.csv", kRefused, "Permission denied",
       [&] {
         fs::permissions("sub", fs::perms(0700));
         EXPECT_EQ(read("sub/out.csv"), old_text);
         EXPECT_EQ(names_in("sub"), std::set<std::string>{"out.csv"});
       }},
      {"a device", [] {}, "/dev/null", kReplaced, "exported",
       [] { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
  };
  for (const auto& c : cases) {
    if (geteuid() == 0 && std::string(c.name).find("may not") != std::string::npos) continue;
    const std::set<std::string> before = names_in(dir.path());
    c.setup();
    std::set<std::string> expected = names_in(dir.path());
    const Result r = run({"export", c.target});
    EXPECT_EQ(r.status, c.expect == kRefused ? 1 : 0) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_TRUE(terminal_safe(r.err)) << c.name;
    if (c.expect == kReplaced && c.target == "out.csv") {
      EXPECT_EQ(read("out.csv"), csv) << c.name;
      expected.insert("out.csv");
    }
    c.after();
    EXPECT_EQ(read("MOK.DAT"), record_file) << c.name;
    EXPECT_EQ(names_in(dir.path()), expected) << c.name << ": nothing else is written";
    // Back to the directory as it was for the next case.
    for (const std::string& n : names_in(dir.path()))
      if (!before.count(n)) fs::remove_all(n);
    if (fs::exists("sub/real.csv")) fs::remove("sub/real.csv");
    if (fs::exists("sub/out.csv")) fs::remove("sub/out.csv");
  }
}

TEST_F(ToolsTest, ExportWritesAFifoInPlace) {
  create();
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  std::string got;
  std::thread reader([&] { got = read("pipe"); });
  const Result r = run({"export", "pipe"});
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got.substr(0, 8), "PRODUCT,");
  EXPECT_TRUE(fs::is_fifo("pipe"));
}

TEST_F(ToolsTest, ExportFailsNamingARecordItCannotRead) {
  create();
  write("in.csv", "PRODUCT\nPEN\nMUG\n");
  ASSERT_EQ(run({"import", "in.csv"}).status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("MOK.DAT", &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db,
                   "PRAGMA ignore_check_constraints = ON; UPDATE mok SET rec = x'00' WHERE pos = 2",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  write("out.csv", "the old file\n");
  const Result r = run({"export", "out.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("export failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2"), std::string::npos) << r.err;
  EXPECT_EQ(read("out.csv"), "the old file\n");
}

TEST_F(ToolsTest, ToolsNeedAFileAndProperArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"export"}, 1, "FILE NOT FOUND"},
      {{"check"}, 1, "FILE NOT FOUND"},
      {{"import", "missing.csv"}, 1, "missing.csv"},
      {{"import"}, 2, "usage"},
      {{"create", "x"}, 2, "usage"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[0] << ": " << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_FALSE(fs::exists("MOK.DAT"));
}

// Every command that cannot open MOK.DAT says what to do, as the program does on its way
// out: make a missing file (and fill it), or end the process that holds it. find fails with 2,
// its 1 being "none found".
TEST_F(ToolsTest, CommandsThatCannotOpenTheFileSayWhatToDo) {
  write("in.csv", "PRODUCT\nPEN\n");
  const struct {
    std::vector<std::string> args;
    int status;
  } commands[] = {
      {{"import", "in.csv"}, 1},
      {{"export"}, 1},
      {{"export", "--xlsx", "out.xlsx"}, 1},
      {{"check"}, 1},
      {{"find", "pen"}, 2},
      {{"labels", "all", "-o", "out.prn"}, 1},
  };
  const std::string missing[] = {
      "cannot open MOK.DAT: FILE NOT FOUND",
      "there is no MOK.DAT in this directory",
      "\"promaven create\" makes an empty one, and \"promaven import FILE.csv\" fills it",
  };
  for (const auto& c : commands) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    for (const std::string& s : missing)
      EXPECT_NE(r.err.find("promaven: " + s), std::string::npos) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_FALSE(fs::exists("MOK.DAT")) << c.args[0] << ": nothing may be created";
  }

  // In use by another process.
  create();
  testing::HeldElsewhere holder("MOK.DAT");
  ASSERT_TRUE(holder.opened());
  const std::string held = "promaven: MOK.DAT is in use by another program: process " +
                           std::to_string(holder.pid()) + " (";
  for (const auto& c : commands) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.err.find("promaven: cannot open MOK.DAT: ACCESS DENIED"), std::string::npos)
        << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(held), std::string::npos) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("promaven: end that one, or work in it, and start again"),
              std::string::npos)
        << c.args[0];
  }
  holder.release();
  EXPECT_TRUE(records().empty()) << "nothing was imported meanwhile";
}

// A command that cannot go on (out of memory here) ends with its own failure status: find's is
// 2, since its 1 is "none found".
TEST_F(ToolsTest, ACommandThatCannotGoOnFailsWithItsStatus) {
  create();
  const std::string text(600000, 'x');
  for (const auto& [name, status] : {std::pair<std::string, int>{"find", 2}, {"import", 1}}) {
    Options o;
    o.args = {name, text};  // copied as the command reads it: more than may be had
    ::testing::internal::CaptureStderr();
    g_fail_from = 500000;
    const int got = run_command(o);
    g_fail_from = SIZE_MAX;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, status) << name;
    EXPECT_NE(err.find("INSUFFICIENT MEMORY"), std::string::npos) << name << ": " << err;
  }
}

// Every count a command says agrees with its number: "1 record", "2 records".
TEST_F(ToolsTest, CountsSayOneAndMany) {
  create();
  struct Run {
    std::vector<std::string> args;
    std::vector<std::string> says;
  };
  const struct {
    const char* csv;
    std::vector<Run> runs;
  } cases[] = {
      {"PRODUCT,VENDOR\nPEN,ACME\n",
       {{{"import", "in.csv"},
         {"imported 1 record from in.csv; MOK.DAT holds 1 record (0 before)"}},
        {{"check"}, {"MOK.DAT: 1 record, no problems found"}},
        {{"export", "out.csv"}, {"exported 1 record to out.csv"}},
        {{"export", "--vcard", "out.vcf"}, {"exported 1 card to out.vcf"}}}},
      {"PRODUCT,VENDOR\nMUG,BOLT\nCAP,\n",
       {{{"import", "in.csv"},
         {"imported 2 records from in.csv; MOK.DAT holds 3 records (1 before)"}},
        {{"check"}, {"MOK.DAT: 3 records, no problems found"}},
        {{"export", "out.csv"}, {"exported 3 records to out.csv"}},
        {{"export", "--vcard", "out.vcf"},
         {"exported 2 cards to out.vcf", "1 record without a VENDOR left out"}}}},
      {"PRODUCT,VENDOR\nHAT,\n",
       {{{"import", "in.csv"},
         {"imported 1 record from in.csv; MOK.DAT holds 4 records (3 before)"}},
        {{"export", "--vcard", "out.vcf"}, {"2 records without a VENDOR left out"}}}},
  };
  for (const auto& c : cases) {
    write("in.csv", c.csv);
    for (const Run& run_of : c.runs) {
      const Result r = run(run_of.args);
      EXPECT_EQ(r.status, 0) << run_of.args[0] << ": " << r.err;
      for (const std::string& said : run_of.says)
        EXPECT_NE(r.err.find("promaven: " + said + "\n"), std::string::npos)
            << run_of.args[0] << ": wanted \"" << said << "\" in\n"
            << r.err;
    }
  }
  // A damaged file with one problem, then with two.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("MOK.DAT", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP INDEX mok_by_vendor", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  Result r = run({"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("promaven: MOK.DAT is damaged: 1 problem found\n"), std::string::npos)
      << r.err;
  ASSERT_EQ(sqlite3_open("MOK.DAT", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP INDEX mok_by_class", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  r = run({"check"});
  EXPECT_NE(r.err.find("promaven: MOK.DAT is damaged: 2 problems found\n"), std::string::npos)
      << r.err;
}

// --help prints the usage kept in help.txt, byte for byte, and a usage error says what is wrong
// and then the same usage, or for find its own line, on stderr.
TEST_F(ToolsTest, HelpAndUsageErrorsSayTheUsage) {
  const char* source = std::getenv("PROMAVEN_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "PROMAVEN_SOURCE_DIR not set";
  const std::string help = read(std::string(source) + "/tests/tools/help.txt");
  ASSERT_FALSE(help.empty());
  std::vector<std::string> words = {"promaven", "--help"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  bool exit_now = false;
  ::testing::internal::CaptureStdout();
  const auto o = parse_options(static_cast<int>(argv.size()), argv.data(), &exit_now);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), help);
  EXPECT_TRUE(o && exit_now);

  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "promaven: no command given\n" + help},
      {{"create", "x"}, "promaven: create takes no arguments\n" + help},
      {{"check", "x"}, "promaven: check takes no arguments\n" + help},
      {{"frobnicate"}, "promaven: unknown command \"frobnicate\"\n" + help},
      {{"import"},
       "promaven: import takes one CSV file (- for standard input) or workbook\n" + help},
      {{"import", "--frob", "a.csv"}, "promaven: import: unknown option --frob\n" + help},
      {{"export", "a", "b"}, "promaven: export takes at most one file\n" + help},
      {{"export", "--xlsx"}, "promaven: --xlsx needs a file\n" + help},
      {{"export", "--vcard=a.vcf", "--xlsx=b.xlsx"},
       "promaven: export writes one kind of file at a time\n" + help},
      {{"export", "--bom", "--vcard", "a.vcf"},
       "promaven: --xlsx, --vcard and --vcard3 take their file and nothing else\n" + help},
      {{"export", "--frob"}, "promaven: export: unknown option --frob\n" + help},
      {{"find"},
       "promaven: find takes one text\n"
       "promaven: usage: promaven find TEXT [--view product|class|vendor|line] [--csv]\n"},
      {{"labels", "some"}, "promaven: labels takes all, class VALUE, product VALUE or test\n"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.err, c.err) << (c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(r.out, "");
  }
}

TEST(ParseOptions, OptionsAndWhatIsLeft) {
  auto parse = [](std::vector<std::string> words, bool* exit_now) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto o = parse_options(static_cast<int>(argv.size()), argv.data(), exit_now);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return o;
  };
  bool exit_now = true;
  auto o = parse(std::vector<std::string>{"promaven", "--printer", "/dev/lp0", "import", "a.csv"},
                 &exit_now);
  ASSERT_TRUE(o);
  EXPECT_FALSE(exit_now);
  EXPECT_EQ(o->printer, "/dev/lp0");
  EXPECT_EQ(o->args, (std::vector<std::string>{"import", "a.csv"}));

  o = parse({"promaven", "--printer=lpr"}, &exit_now);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->printer, "lpr");
  EXPECT_TRUE(o->args.empty());

  for (const char* flag : {"--help", "--version"}) {
    o = parse({"promaven", flag}, &exit_now);
    EXPECT_TRUE(o && exit_now) << flag;
  }
  o = parse({"promaven", "--read-database=host=b", "--database", "host=a", "find", "x"}, &exit_now);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->database, "host=a");
  EXPECT_EQ(o->read_database, "host=b");
  EXPECT_EQ(location(*o).read_database, "host=b");
  for (auto bad : {std::vector<std::string>{"promaven", "--printer"},
                   std::vector<std::string>{"promaven", "--printer="},
                   std::vector<std::string>{"promaven", "--colour"},
                   std::vector<std::string>{"promaven", "--read-database", "host=b", "export"},
                   std::vector<std::string>{"promaven", "--database=host=a", "--read-database"}}) {
    EXPECT_FALSE(parse(bad, &exit_now)) << bad.back();
  }
  o = parse({"promaven", "--", "--odd-name.csv"}, &exit_now);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->args, std::vector<std::string>{"--odd-name.csv"});
}

// find prints the records that mention a text, in the chosen view's order; the exit status
// tells whether there were any.
TEST_F(ToolsTest, FindPrintsTheRecordsThatMentionAText) {
  create();
  write("in.csv",
        "PRODUCT,VENDOR,CLASS,CITY,COMMENTS\n"
        "Ceramic Mugs,Zeta Co,B,Denver,\n"
        "Pens,Acme,A,Boston,\"great mugs too\"\n"
        "Travel Mug,Beta,C,Mugford,\n"
        "Caps,Acme,A,Boston,\n");
  ASSERT_EQ(run({"import", "in.csv"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> first_words;  // the first word of each line printed
  } cases[] = {
      {{"find", "mug"}, 0, {"CERAMIC", "PENS", "TRAVEL"}},
      {{"find", "MUG", "--view", "vendor"}, 0, {"ACME", "BETA", "ZETA"}},
      {{"find", "--view=class", "mug"}, 0, {"A", "B", "C"}},
      {{"find", "mugford"}, 0, {"TRAVEL"}},
      {{"find", "nothing like it"}, 1, {}},
      {{"find", "mug", "--csv"},
       0,
       {"PRODUCT,CLASS,LINE,VENDOR,CONTACT,VOICE,FAX,TOLL,ADD_1,ADD_2,CITY,STATE,ZIP,TIME_ZON,PROD_"
        "TIM,ESTABLIS,EXTENSIO,FEDID,CATALOG,SAMPLES,NOTE,COMMENTS",
        "CERAMIC", "PENS,A,,ACME,,,,,,,BOSTON,,,,,,,,,,,great", "TRAVEL"}},
      {{"find"}, 2, {}},
      {{"find", "a", "b"}, 2, {}},
      {{"find", "mug", "--view", "zip"}, 2, {}},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    std::vector<std::string> words;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      words.push_back(line.substr(0, line.find_first_of(" \r")));
    }
    EXPECT_EQ(words, c.first_words) << c.args.back();
  }
}

// The lines are the same bytes whether find holds them all in memory or sorts them in runs
// through a temporary file (a few runs, or many of the smallest), in the order FIND gives the
// records: keys shared by several records, accented letters, CSV rows. A temporary file that
// cannot be made is said, and only a find that needs one needs it.
TEST_F(ToolsTest, FindPrintsTheSameWhateverItHolds) {
  create();
  std::string csv = "PRODUCT,VENDOR,CLASS,CITY,VOICE,COMMENTS\n";
  std::size_t rows = 0;  // of the CSV find writes: a row with notes of two lines is two
  for (int i = 0; i < 9000; ++i) {
    if (i % 10 != 1) rows += i % 7 == 0 ? 2 : 1;
    csv += std::string(i % 10 == 0   ? "Caf\xc3\xa9 Mug "
                       : i % 10 == 1 ? "Pen "
                                     : "Mug ") +
           std::to_string(i % 500) + ",V" + std::to_string(i % 3) + ",A,Springfield,(312) 555-" +
           std::to_string(1000 + i) + "," + (i % 7 == 0 ? "\"two\nlines\"" : "") + "\n";
  }
  write("in.csv", csv);
  const Result imported = run({"import", "in.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  data::Mok mok("MOK.DAT");
  mok.OPEN();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  // The products in the order FIND gives them.
  std::vector<std::string> want;
  mok.CLEAR(-1);
  for (std::uint32_t p = mok.FIND(data::Key::BY_PRODUCT, 0, "mug", false); p != 0;
       p = mok.FIND(data::Key::BY_PRODUCT, p, "mug", false)) {
    mok.GET(p);
    want.push_back(cp437::to_utf8(rtrim(data::field_text(mok.rec, data::Field::PRODUCT))));
  }
  ASSERT_EQ(want.size(), 8100u);
  for (bool as_csv : {false, true}) {
    std::string all;
    for (std::size_t held : {kHeldLines, std::size_t{400000}, std::size_t{0}}) {
      std::string out;
      const std::size_t n = write_mentions(mok, data::Key::BY_PRODUCT, "MUG", as_csv, held,
                                           [&](std::string_view piece) {
                                             EXPECT_TRUE(piece.empty() || piece.back() == '\n');
                                             out += piece;
                                           });
      EXPECT_EQ(n, want.size()) << held;
      if (all.empty()) {
        all = out;
      } else {
        EXPECT_TRUE(out == all) << "held " << held << (as_csv ? ", CSV" : "");
      }
    }
    if (as_csv) {
      EXPECT_EQ(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')), rows);
      continue;
    }
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string was = tmpdir ? tmpdir : "";
    ::setenv("TMPDIR", "no-such-dir", 1);
    std::string none;
    try {
      write_mentions(mok, data::Key::BY_PRODUCT, "MUG", false, 0,
                     [&](std::string_view piece) { none += piece; });
      ADD_FAILURE() << "no temporary file, yet no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("cannot keep the lines found in no-such-dir: ", 0), 0u)
          << e.what();
    }
    EXPECT_EQ(none, "");
    std::string held;
    write_mentions(mok, data::Key::BY_PRODUCT, "MUG", false, kHeldLines,
                   [&](std::string_view piece) { held += piece; });
    tmpdir ? ::setenv("TMPDIR", was.c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_TRUE(held == all);
    std::vector<std::string> lines;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), want.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i].substr(0, want[i].size()), want[i]) << i;
      ASSERT_NE(lines[i].find("  V"), std::string::npos) << lines[i];
    }
  }
}

}  // namespace
}  // namespace pm::tools

namespace pm::tools {
namespace {

// `labels class|product VALUE` selects what the prompt selects for the same text: VALUE in
// code page 437 (UTF-8 on the command line), leading blanks gone, case kept.
TEST_F(ToolsTest, LabelsValueIsTakenAsThePromptTakesIt) {
  create();
  write("in.csv", "PRODUCT,VENDOR\nCAF\xc3\x89 MUGS,BEAN CO\nPENS,INK CO\n");
  ASSERT_EQ(run({"import", "in.csv"}).status, 0);
  const struct {
    std::string value;
    int status;
    std::string says;
  } cases[] = {
      {"CAF\xc3\x89 MUGS", 0, "1 label to out.prn"},
      {"   CAF\xc3\x89 MUGS", 0, "1 label to out.prn"},
      {"caf\xc3\xa9 mugs", 0, "no record has PRODUCT \"caf\xc3\xa9 mugs\""},
      {"CAF\xe2\x82\xac", 2, "product VALUE: has a character the records cannot hold"},
      {std::string(31, 'X'), 2, "product VALUE: at most 30 characters"},
  };
  for (const auto& c : cases) {
    const Result r = run({"labels", "product", c.value, "-o", "out.prn"});
    EXPECT_EQ(r.status, c.status) << c.value << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.value << ": " << r.err;
  }
  // The label carries the stored bytes: 0x90 for the capital E acute.
  EXPECT_NE(read("out.prn").find("BEAN CO"), std::string::npos);
  // "-" is standard output, for the raw stream and for a sheet's PDF alike.
  Result r = run({"labels", "all", "-o", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("BEAN CO"), std::string::npos) << r.out;
  r = run({"labels", "all", "--labels", "5160", "-o", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("%PDF-")) << r.out.substr(0, 20);
  EXPECT_FALSE(std::filesystem::exists("-"));
}

// Sheet files are read no further than a sheet file can be, and their text is never quoted;
// the preview says what it drew and refuses a destination beside it.
TEST_F(ToolsTest, LabelsSheetFilesAndPreviewOptions) {
  create();
  write("in.csv", "PRODUCT,VENDOR\nPENS,INK CO\n");
  ASSERT_EQ(run({"import", "in.csv"}).status, 0);
  write("secret", "root:$y$j9T$abcdefsecrethash:19000:0:99999:7:::\n");
  write("big.sheet", std::string(70 * 1024, '#'));
  ASSERT_EQ(::mkfifo("fifo.sheet", 0600), 0);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--labels", "secret"}, 2, "secret:1: not a setting"},
      {{"--labels", "/dev/zero"}, 2, "/dev/zero: not a sheet file"},
      {{"--labels", "fifo.sheet"}, 2, "fifo.sheet: not a sheet file"},
      {{"--labels", "big.sheet"}, 2, "big.sheet: too long for a sheet file"},
      {{"--labels", "5160", "--preview", "p.png", "-o", "x.pdf"},
       2,
       "--preview draws a picture and prints nothing"},
      {{"--labels", "5160", "--offset", "1,2,3"}, 2, "--offset takes X,Y in millimetres"},
      {{"--offset", "1,1", "-o", "x.prn"}, 2, "--offset needs a label sheet"},
      {{"--labels", "5160", "--raw"}, 2, "--raw and a label sheet"},
      {{"--labels", "5160", "--offset", "1.5,-0.5", "--preview", "p.png"},
       0,
       "the first sheet of 5160, 1 label, drawn to p.png"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"labels", "all"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.err.find("secrethash"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace pm::tools

namespace pm::tools {
namespace {

// `labels test`: one sheet of the sheet's cells, each with the sheet's name, its offset and a
// cross at its centre, all moved by the offset; read back with pdftotext -bbox.
TEST_F(ToolsTest, LabelsTestSheetShowsEveryCellMovedByTheOffset) {
  const Result r = run({"labels", "test", "--labels", "5160", "--offset", "2,-1", "-o", "t.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the test sheet of 5160 (30 cells) to t.pdf"), std::string::npos) << r.err;
  const std::string bbox = "t.bbox";
  ASSERT_EQ(std::system(("pdftotext -bbox t.pdf " + bbox).c_str()), 0);
  const std::string html = read(bbox);
  std::vector<std::pair<double, double>> at;
  for (std::size_t p = 0; (p = html.find(">5160</word>", p)) != std::string::npos; ++p) {
    const std::size_t w = html.rfind("<word", p);
    at.emplace_back(std::stod(html.substr(html.find("xMin=\"", w) + 6)),
                    std::stod(html.substr(html.find("yMin=\"", w) + 6)));
  }
  ASSERT_EQ(at.size(), 30u);
  constexpr double mm = 72 / 25.4;
  for (std::size_t i = 0; i < at.size(); ++i) {
    const double left = 13.5 + 2 * mm + static_cast<double>(i % 3) * 198;
    const double top = 36 - 1 * mm + static_cast<double>(i / 3) * 72;
    EXPECT_GT(at[i].first, left) << i;
    EXPECT_LT(at[i].first, left + 8) << i;
    EXPECT_GT(at[i].second, top) << i;
    EXPECT_LT(at[i].second, top + 24) << i;
  }
  EXPECT_NE(html.find(">2.0,-1.0</word>"), std::string::npos);
  EXPECT_EQ(run({"labels", "test", "-o", "t.prn"}).err,
            "promaven: labels test needs a label sheet (--labels SHEET)\n");
}

}  // namespace
}  // namespace pm::tools
