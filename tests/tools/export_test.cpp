// `promaven export` for spreadsheet programs and address books: the workbook read back by
// openpyxl, the vCards by vobject (Debian's python3 modules), the CSV with a byte-order mark.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "data/record.h"
#include "python.h"
#include "tools_fixture.h"

namespace pm::tools {
namespace {

using data::Field;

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
    auto out = python(source_ + "/tests/tools/" + script, {file}, &problem);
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

// The lines of a vCard reading without the UIDs, which are checked apart.
std::vector<std::string> without_uids(const std::vector<std::string>& lines,
                                      std::vector<std::string>* uids) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.starts_with("UID ")) {
      uids->push_back(l);
    } else {
      out.push_back(l);
    }
  }
  return out;
}

TEST_F(ExportTest, VcardsOnePerContactOfAVendor) {
  Result r = run({"export", "--vcard", "out.vcf"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("exported 2 cards to out.vcf"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 record without a VENDOR left out"), std::string::npos) << r.err;
  std::vector<std::string> uids;
  const std::vector<std::string> got = without_uids(read_back("read_vcards.py", "out.vcf"), &uids);
  const std::vector<std::string> wanted = {
      "card",
      "VERSION  \"4.0\"",
      "KIND  \"org\"",
      "FN  \"ACME\"",
      "ORG  \"ACME\"",
      "TEL TYPE=work,voice \"(312) 555-\"",
      "ADR TYPE=work \"|||||60601\"",
      "NOTE  \"Products: GEL PEN, PEN\"",
      "card",
      "VERSION  \"4.0\"",
      "FN  \"MARY ANN RAY\"",
      "N  \"RAY|MARY ANN\"",
      "ORG  \"BOLT; SONS\"",
      "TEL TYPE=work,voice;VALUE=uri \"tel:+1-617-555-0123;ext=42\"",
      "TEL TYPE=work,fax;VALUE=uri \"tel:+1-617-555-0124\"",
      "TEL TYPE=work,voice,x-toll-free;VALUE=uri \"tel:+1-800-555-0199\"",
      // The second address line joins the street; box and extended address stay empty.
      "ADR TYPE=work \"||1 HARBOR WAY\\nSUITE 5|BOSTON|MA|02134-1234\"",
      "NOTE  \"Products: CAP, MUG\"",
  };
  EXPECT_EQ(got, wanted);
  ASSERT_EQ(uids.size(), 2u);
  EXPECT_NE(uids[0], uids[1]);
  // Content lines end in CR LF and are folded before 76 octets.
  const std::string vcf = read("out.vcf");
  for (std::size_t start = 0, end; (end = vcf.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    EXPECT_LE(end - start, 75u) << vcf.substr(start, end - start);
  }
}

// A vendor whose records differ in contact, telephone and address, and numbers the form stored
// without a digit typed.
class ExportOfferingsTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    if (IsSkipped()) return;
    write("more.csv",
          "PRODUCT,VENDOR,CONTACT,VOICE,EXTENSIO,ADD_1,ADD_2,CITY,STATE,ZIP,NOTE\n"
          "Tote,Lake Co,Ann Lee,(312) 555-0001,,1 Main St,Floor 40,Chicago,IL,60601,"
          "\"=HYPERLINK(\"\"http://x\"\")\"\n"
          "Visor,Lake Co,,(312) 555-0009,,2 Lake St,,Chicago,IL,60602,@SUM(A1)\n"
          "Pen,Lake Co,Bob Jones,(312) 555-0002,,2 Lake St,,Chicago,IL,60602,+CMD\n");
    Result r = run({"import", "more.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // What the entry form stores for FAX, TOLL and ZIP when nothing is typed in them.
    data::Mok mok("MOK.DAT");
    mok.OPEN();
    mok.CLEAR();
    assign(data::field(mok.rec, Field::PRODUCT), "BLANKS");
    assign(data::field(mok.rec, Field::VENDOR), "LAKE CO");
    assign(data::field(mok.rec, Field::CONTACT), "BOB JONES");
    assign(data::field(mok.rec, Field::VOICE), "(312) 555-0002");
    assign(data::field(mok.rec, Field::FAX), "(   )    -    ");
    assign(data::field(mok.rec, Field::TOLL), "(800)    -    ");
    assign(data::field(mok.rec, Field::ZIP), "     -    ");
    mok.ADD();
    ASSERT_EQ(mok.ERRORCODE(), 0);
  }
};

TEST_F(ExportOfferingsTest, EveryContactNumberAndAddressIsKeptAndNothingMadeUp) {
  for (const char* option : {"--vcard", "--vcard3"}) {
    SCOPED_TRACE(option);
    Result r = run({"export", option, "out.vcf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string vcf = read("out.vcf");
    EXPECT_EQ(vcf.find("(   )"), std::string::npos);
    EXPECT_EQ(vcf.find("(800)"), std::string::npos);
    std::vector<std::string> uids;
    const std::vector<std::string> got =
        without_uids(read_back("read_vcards.py", "out.vcf"), &uids);
    const bool v3 = std::string(option) == "--vcard3";
    const std::string tel = v3 ? "TEL TYPE=work,voice \"+1-312-555-"
                               : "TEL TYPE=work,voice;VALUE=uri \"tel:+1-312-555-";
    expect_lines(got, {
                          v3 ? "VERSION  \"3.0\"" : "VERSION  \"4.0\"",
                          // Bob is Lake Co's first contact in vendor order: the Visor, which
                          // names none, joins his card. Two numbers, each labelled with its
                          // products; one address, which needs no label.
                          "FN  \"BOB JONES\"",
                          "item1." + tel + "0002\"",
                          "item1.X-ABLABEL  \"BLANKS, PEN\"",
                          "item2." + tel + "0009\"",
                          "item2.X-ABLABEL  \"VISOR\"",
                          "ADR TYPE=work \"||2 LAKE ST|CHICAGO|IL|60602\"",
                          "NOTE  \"Products: BLANKS, PEN, VISOR\"",
                          // Ann's card, with the second address line in the street.
                          "FN  \"ANN LEE\"",
                          tel + "0001\"",
                          "ADR TYPE=work \"||1 MAIN ST\\nFLOOR 40|CHICAGO|IL|60601\"",
                          "NOTE  \"Products: TOTE\"",
                      });
    // The same UIDs from one export to the next.
    ASSERT_EQ(run({"export", option, "again.vcf"}).status, 0);
    std::vector<std::string> again;
    without_uids(read_back("read_vcards.py", "again.vcf"), &again);
    EXPECT_EQ(again, uids);
    EXPECT_EQ(uids.size(), 4u);  // ACME, MARY ANN RAY, ANN LEE, BOB JONES
    // khard takes every card.
    const std::vector<std::string> khard = read_back("read_khard.py", "out.vcf");
    expect_lines(khard, {"cards 4", "phone +1-312-555-0001|ANN LEE|work, voice",
                         "phone +1-312-555-0009|BOB JONES|VISOR, work, voice",
                         "phone +1-312-555-0002|BOB JONES|BLANKS, PEN, work, voice"});
    EXPECT_EQ(std::count_if(khard.begin(), khard.end(),
                            [](const std::string& l) { return l.starts_with("list "); }),
              4);
  }
}

TEST_F(ExportOfferingsTest, CsvAndWorkbookWriteNoPictureLiteralsAndGuardFormulas) {
  Result r = run({"export", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = read_back("read_csv.py", "out.csv");
  // PRODUCT .. ZIP of the form's blank record: FAX, TOLL and ZIP empty.
  expect_lines(rows,
               {
                   "[\"BLANKS\", \"\", \"\", \"LAKE CO\", \"BOB JONES\", \"(312) 555-0002\", \"\", "
                   "\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", "
                   "\"\", \"\"]",
               });
  const std::string csv = read("out.csv");
  EXPECT_EQ(csv.find("(   )"), std::string::npos);
  EXPECT_EQ(csv.find("(800)    -"), std::string::npos);
  EXPECT_NE(csv.find(",60601,"), std::string::npos);  // no dangling hyphen
  EXPECT_EQ(csv.find("60601-,"), std::string::npos);
  // Values a spreadsheet would evaluate are written as text; --raw-values leaves them alone.
  EXPECT_NE(csv.find(",\"'=HYPERLINK(\"\"http://x\"\")\","), std::string::npos) << csv;
  EXPECT_NE(csv.find(",'@SUM(A1),"), std::string::npos);
  EXPECT_NE(csv.find(",'+CMD,"), std::string::npos);
  r = run({"export", "--raw-values", "raw.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read("raw.csv").find(",@SUM(A1),"), std::string::npos);
  // find --csv writes the same rows.
  r = run({"find", "BLANKS", "--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("(   )"), std::string::npos) << r.out;
  EXPECT_EQ(run({"find", "SUM", "--csv"}).out.find(",@SUM"), std::string::npos);
  // The workbook: the blank record's FAX, TOLL and ZIP cells are not written at all.
  r = run({"export", "--xlsx", "out.xlsx"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> cells = read_back("read_workbook.py", "out.xlsx");
  for (const std::string& l : cells) {
    EXPECT_EQ(l.find("(   )"), std::string::npos) << l;
    EXPECT_EQ(l.find("(800)    -"), std::string::npos) << l;
  }
}

TEST_F(ExportOfferingsTest, DashIsStandardOutput) {
  for (const auto& args :
       {std::vector<std::string>{"export", "-"}, std::vector<std::string>{"export", "--xlsx", "-"},
        std::vector<std::string>{"export", "--vcard", "-"},
        std::vector<std::string>{"export", "--vcard3=-"}}) {
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << args.back() << r.err;
    EXPECT_FALSE(std::filesystem::exists("-")) << args[1];
    EXPECT_FALSE(r.out.empty()) << args[1];
    if (args[1] == "--xlsx") {
      write("piped.xlsx", r.out);
      const auto cells = read_back("read_workbook.py", "piped.xlsx");
      expect_lines(cells, {"cell A1 s \"PRODUCT\""});
    }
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
