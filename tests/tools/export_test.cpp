// `promaven export` for spreadsheet programs and address books: the workbook read back by
// openpyxl, the vCards by vobject (Debian's python3 modules), the CSV with a byte-order mark.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools_fixture.h"

extern char** environ;

namespace pm::tools {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Runs `python3 script file` without a shell; its standard output, or nullopt when it failed.
std::optional<std::string> python(const std::string& script, const std::string& file,
                                  std::string* problem) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> words = {kPython, script, file};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *problem = script + " exited with " + std::to_string(status) + ":\n" + text;
    return std::nullopt;
  }
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class ExportTest : public ToolsTest {
 protected:
  void SetUp() override {
    const char* source = std::getenv("PROMAVEN_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "PROMAVEN_SOURCE_DIR not set";
    source_ = source;
    create();
    // Two vendors with two products each (the second without a contact), one record without
    // a vendor; leading zeros, a partial telephone number, notes of three lines, a byte that
    // is a glyph.
    write("in.csv",
          "PRODUCT,VENDOR,CONTACT,VOICE,EXTENSIO,FAX,TOLL,ADD_1,ADD_2,CITY,STATE,ZIP,FEDID,"
          "ESTABLIS,NOTE,COMMENTS\n"
          "Mug,Bolt; Sons,Mary Ann Ray,(617) 555-0123,42,(617) 555-0124,5550199,1 Harbor Way,"
          "Suite 5,Boston,MA,02134-1234,012345678,1987,Caf\xC3\xA9 \xE2\x99\xA5,"
          "\"first\nsecond, with comma\nthird\"\n"
          "Cap,\"Bolt; Sons\",,,,,,,,,,,,,,\n"
          "Pen,Acme,,(312) 555-,,,,,,,,60601,,,,\n"
          "Gel Pen,Acme,,,,,,,,,,,,,,\n"
          "Loose,,Nobody,,,,,,,,,,,,,\n");
    const Result r = run({"import", "in.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::vector<std::string> read_back(const char* script, const std::string& file) {
    if (::access(kPython, X_OK) != 0) {
      ADD_FAILURE() << kPython << " is missing (scripts/deps.sh installs it)";
      return {};
    }
    std::string problem;
    auto out = python(source_ + "/tests/tools/" + script, file, &problem);
    if (!out) {
      ADD_FAILURE() << problem;
      return {};
    }
    return lines_of(*out);
  }

  static void expect_lines(const std::vector<std::string>& got,
                           const std::vector<std::string>& wanted) {
    for (const std::string& w : wanted) {
      EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << "missing: " << w;
    }
  }

  std::string source_;
};

TEST_F(ExportTest, WorkbookHoldsTextCellsAFrozenHeaderAndWrappedNotes) {
  Result r = run({"export", "--xlsx", "out.xlsx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("exported 5 records to out.xlsx"), std::string::npos) << r.err;
  const std::vector<std::string> got = read_back("read_workbook.py", "out.xlsx");
  expect_lines(got, {
                        "sheet MOK",
                        "freeze A2",
                        "cell A1 s \"PRODUCT\"",
                        "cell V1 s \"COMMENTS\"",
                        // ZIP, telephone and federal ID as text, leading zeros kept.
                        "cell M2 s \"02134-1234\" text-format",
                        "cell R2 s \"012345678\" text-format",
                        "cell F2 s \"(617) 555-0123\" text-format",
                        "cell P2 s \"1987\" text-format",
                        "cell D2 s \"BOLT; SONS\"",
                        "cell U2 s \"Caf\\u00e9 \\u2665\"",
                        "cell V2 s \"first\\nsecond, with comma\\nthird\" wrap",
                        "cell F4 s \"(312) 555-\" text-format",
                        "cell M4 s \"60601\" text-format",
                        "cell E6 s \"NOBODY\"",
                    });
  // Columns as wide as their fields (a character more), the notes as wide as their lines.
  for (const data::FieldInfo& f : data::FIELDS) {
    const auto col = static_cast<char>('A' + (&f - data::FIELDS.data()));
    const std::size_t width = std::max<std::size_t>(f.width, f.name.size()) + 1;
    const std::string prefix = std::string("width ") + col + " " + std::to_string(width) + ".";
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const std::string& l) {
      return l.starts_with(prefix);
    })) << f.name;
  }
  // Every cell is a string: nothing was turned into a number.
  for (const std::string& line : got) {
    if (line.starts_with("cell ")) {
      EXPECT_NE(line.find(" s \""), std::string::npos) << line;
    }
  }
}

TEST_F(ExportTest, OneVcardPerVendor) {
  Result r = run({"export", "--vcard", "out.vcf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("exported 2 vendors to out.vcf"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 record without a VENDOR left out"), std::string::npos) << r.err;
  const std::vector<std::string> got = read_back("read_vcards.py", "out.vcf");
  const std::vector<std::string> wanted = {
      "card",
      "VERSION  \"4.0\"",
      "KIND  \"org\"",
      "FN  \"ACME\"",
      "ORG  \"ACME\"",
      "TEL TYPE=work,voice \"(312) 555-\"",
      "ADR TYPE=work \"||||60601\"",
      "NOTE  \"Products: GEL PEN, PEN\"",
      "card",
      "VERSION  \"4.0\"",
      "FN  \"MARY ANN RAY\"",
      "N  \"RAY|MARY ANN\"",
      "ORG  \"BOLT; SONS\"",
      "TEL TYPE=work,voice;VALUE=uri \"tel:+1-617-555-0123;ext=42\"",
      "TEL TYPE=work,fax;VALUE=uri \"tel:+1-617-555-0124\"",
      "TEL TYPE=work,voice,x-toll-free;VALUE=uri \"tel:+1-800-555-0199\"",
      "ADR TYPE=work \"1 HARBOR WAY|SUITE 5|BOSTON|MA|02134-1234\"",
      "NOTE  \"Products: CAP, MUG\"",
  };
  EXPECT_EQ(got, wanted);
  // Content lines end in CR LF and are folded before 76 octets.
  const std::string vcf = read("out.vcf");
  for (std::size_t start = 0, end; (end = vcf.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    EXPECT_LE(end - start, 75u) << vcf.substr(start, end - start);
  }
}

TEST_F(ExportTest, CsvWithAByteOrderMarkImportsAgain) {
  Result r = run({"export", "--bom", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = read("out.csv");
  EXPECT_EQ(csv.substr(0, 11), "\xEF\xBB\xBFPRODUCT,");
  r = run({"export", "--bom"});
  EXPECT_EQ(r.out, csv);
  const auto before = records();
  std::filesystem::remove("MOK.DAT");
  create();
  r = run({"import", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto after = records();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(std::memcmp(&after[i].first, &before[i].first, sizeof(data::RECORD)), 0) << i;
    EXPECT_EQ(after[i].second, before[i].second) << i;
  }
  // A vCard or workbook needs its file; one kind at a time.
  for (const auto& args : {std::vector<std::string>{"export", "--xlsx"},
                           std::vector<std::string>{"export", "--vcard", "a.vcf", "b.vcf"},
                           std::vector<std::string>{"export", "--xlsx", "a.xlsx", "--vcard", "b"},
                           std::vector<std::string>{"export", "--bom", "--xlsx", "a.xlsx"}}) {
    EXPECT_EQ(run(args).status, 2) << args.back();
  }
}

}  // namespace
}  // namespace pm::tools
