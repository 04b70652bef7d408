// Workbooks read as spreadsheet programs write them: .xlsx by openpyxl (and as Excel shares its
// strings), .ods as LibreOffice lays out content.xml; damaged and hostile files refused.
#include "tools/sheet_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "data/scratch.h"
#include "python.h"

namespace pm::tools {
namespace {

class SheetReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* source = std::getenv("PROMAVEN_SOURCE_DIR");
    if (source == nullptr) return;
    dir_ = new data::testing::ScratchDir;
    std::string problem;
    if (!python(std::string(source) + "/tests/tools/make_sheets.py", {dir_->path().string()},
                &problem)) {
      problem_ = new std::string(problem);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete problem_;
    dir_ = nullptr;
    problem_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "PROMAVEN_SOURCE_DIR not set";
    ASSERT_EQ(problem_, nullptr) << *problem_;
  }

  static std::string file(const char* name) { return dir_->file(name); }
  static std::string head(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string s(64, '\0');
    in.read(s.data(), 64);
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
  }

  // Every row as "ROW: cell|cell|...", a number cell marked with '#'; the error last.
  static std::vector<std::string> rows(const char* name, const std::string& sheet = "",
                                       const SheetLimits& limits = {}) {
    const std::string path = file(name);
    std::string error;
    auto r = SheetReader::open(path, file_kind(path, head(path)), sheet, &error, limits);
    if (!r) return {"open: " + error};
    std::vector<std::string> out;
    SheetRow row;
    while (r->next(&row)) {
      std::string line = std::to_string(r->row()) + ":";
      for (const Cell& c : row) line += " " + std::string(c.number ? "#" : "") + c.text + "|";
      out.push_back(line);
    }
    if (r->error()) out.push_back("error: " + *r->error());
    return out;
  }

  static data::testing::ScratchDir* dir_;
  static std::string* problem_;
};
data::testing::ScratchDir* SheetReaderTest::dir_ = nullptr;
std::string* SheetReaderTest::problem_ = nullptr;

TEST_F(SheetReaderTest, CellsAsTheSheetHoldsThem) {
  const std::vector<std::string> wanted = {
      "1: Product| Vendor Name| Contact| Phone| Fax| Zip Code| Time Zone| Catalog| Samples| "
      "Established| Notes|",
      "2: Pens| Acme Pens| Ann Lee| (614) 555-0111 x204| | #2110| Eastern| TRUE| FALSE| 03/01/98| "
      "two\nlines|",
      "3: Mugs| Bay Mugs| Bob Jones| #6145550112| (614) 555-0113| 1234-5678| PT| Yes| #1| #1987|",
      "4: Caps| Cap Co| Cy Ames| 614-555-0114 ext. 12| | #501| Hawaii| No| #0|",
      // Row 5 is empty: the next row keeps its own number.
      "6: Shirts| Tee Town| Di Roe| +1 614 555 0115| | 43004| CST| N| Y| | Rush orders|",
  };
  // LibreOffice gives the date as it shows it; the rest is the same.
  EXPECT_EQ(rows("office.ods"), wanted);
  // A date cell in a format of its own is written the one way that reads the same everywhere.
  std::vector<std::string> xlsx = wanted;
  xlsx[1].replace(xlsx[1].find("03/01/98"), 8, "1998-03-01");
  EXPECT_EQ(rows("office.xlsx"), xlsx);
  EXPECT_EQ(rows("shared.xlsx"), xlsx);  // rich text runs joined, the phonetic guide left out
}

TEST_F(SheetReaderTest, SheetByNameAndWhatIsNoWorkbook) {
  EXPECT_EQ(rows("office.xlsx", "Other"),
            (std::vector<std::string>{"1: Product| Vendor|", "2: Bags| Bag Barn|"}));
  EXPECT_EQ(rows("office.ods", "Other"),
            (std::vector<std::string>{"1: Product| Vendor|", "2: Bags| Bag Barn|"}));
  EXPECT_EQ(rows("repeated.ods", "Other"),
            (std::vector<std::string>{"1: Product| Vendor|", "2: Bags| Bag Barn|",
                                      "3: Bags| Bag Barn|", "4: Hats| Hat Hut|"}));
  EXPECT_EQ(rows("office.xlsx", "Nope"),
            (std::vector<std::string>{"open: the workbook has no sheet \"Nope\" (its sheets: "
                                      "\"Suppliers\", \"Other\")"}));
  EXPECT_EQ(rows("office.ods", "Nope"),
            (std::vector<std::string>{"open: the spreadsheet has no sheet \"Nope\" (its sheets: "
                                      "\"Suppliers\", \"Other\")"}));
  EXPECT_EQ(file_kind(file("other.zip"), head(file("other.zip"))), FileKind::other_zip);
  EXPECT_EQ(file_kind(file("x.csv"), "PRODUCT,VENDOR\n"), FileKind::text);
}

TEST_F(SheetReaderTest, DamagedAndHostileFilesAreRefusedInBoundedMemory) {
  // Cut short: the ZIP's directory is gone.
  const auto cut = rows("cut.xlsx");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].rfind("open: ", 0), 0u) << cut[0];
  // Shared strings past what the tables may unpack to, and past what they may hold.
  EXPECT_EQ(rows("bomb.xlsx", "", {.sheet = 1 << 20, .table = 1 << 20}),
            (std::vector<std::string>{"open: xl/sharedStrings.xml unpacks to more than a "
                                      "workbook part may hold"}));
  EXPECT_EQ(rows("many.xlsx", "", {.sheet = 1 << 20, .table = 8 << 20}),
            (std::vector<std::string>{"open: xl/sharedStrings.xml holds more strings than a "
                                      "workbook may"}));
  EXPECT_EQ(rows("office.ods", "", {.sheet = 1000, .table = 1 << 20}).back(),
            "error: content.xml unpacks to more than a workbook part may hold");
  // A cell repeated two thousand million times.
  const auto wide = rows("wide.ods");
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(wide.back(), "error: row 1 of the sheet has more than 16384 columns");
  // An external entity is not fetched: the cell keeps only its own text.
  const auto entity = rows("entity.ods");
  ASSERT_GE(entity.size(), 2u);
  EXPECT_EQ(entity[1].substr(0, 9), "2: Pens| ") << entity[1];
}

TEST(SheetValues, NumbersAndDates) {
  const struct {
    const char* in;
    const char* out;
  } numbers[] = {{"2110", "2110"},
                 {"6145550111", "6145550111"},
                 {"1.5", "1.5"},
                 {"0.30000000000000004", "0.3"},
                 {"-0", "0"},
                 {"1E+3", "1000"},
                 {"12345678901234567890", "1.23456789012346e+19"},
                 {"x", "x"}};
  for (const auto& n : numbers) EXPECT_EQ(number_text(n.in), n.out) << n.in;
  EXPECT_EQ(serial_date(35855, true), "3/1/1998");
  EXPECT_EQ(serial_date(35855.75, false), "1998-03-01");
  EXPECT_EQ(serial_date(61, false), "1900-03-01");
  EXPECT_EQ(serial_date(59, false), "1900-02-28");
  EXPECT_EQ(serial_date(1, false), "1900-01-01");
}

}  // namespace
}  // namespace pm::tools
