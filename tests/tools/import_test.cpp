// `promaven import` on files as spreadsheet programs save them: the corpus under
// tests/tools/corpus, and the rules for columns, characters and values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "data/scratch.h"
#include "python.h"
#include "tools_fixture.h"

namespace pm::tools {
namespace {

using data::Field;

// A record as expected: the fields named, every other field blank; the notes page by lines.
struct Expected {
  std::map<Field, std::string> fields;
  std::vector<std::string> memo = {};
};

std::string corpus(const std::string& name) {
  const char* source = std::getenv("PROMAVEN_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/tools/corpus/" + name;
}

// The workbooks make_sheets.py writes (openpyxl, and LibreOffice's layout), made once.
std::string workbook(const std::string& name) {
  static const auto* made = [] {
    auto* dir = new data::testing::ScratchDir;  // kept for the whole run
    std::string problem;
    const auto out = python(corpus("../make_sheets.py"), {dir->path().string()}, &problem);
    EXPECT_TRUE(out) << problem;
    return dir;
  }();
  return made->file(name);
}

class ImportTest : public ToolsTest {
 protected:
  void SetUp() override {
    if (!std::getenv("PROMAVEN_SOURCE_DIR")) GTEST_SKIP() << "PROMAVEN_SOURCE_DIR not set";
    create();
  }

  // Compares every record of MOK.DAT, field by field, with `expected`.
  static void expect_records(const std::vector<Expected>& expected, const std::string& label) {
    const auto recs = records();
    ASSERT_EQ(recs.size(), expected.size()) << label;
    for (std::size_t i = 0; i < recs.size(); ++i) {
      for (std::size_t f = 0; f < data::FIELD_COUNT; ++f) {
        const Field field = static_cast<Field>(f);
        auto it = expected[i].fields.find(field);
        EXPECT_EQ(text(recs[i].first, field), it == expected[i].fields.end() ? "" : it->second)
            << label << ": record " << i + 1 << " " << data::FIELDS[f].name;
      }
      const std::string memo(recs[i].second.data(), data::MEMO_SIZE);
      for (std::size_t line = 0; line < data::MEMO_LINES; ++line) {
        const std::string want = line < expected[i].memo.size() ? expected[i].memo[line] : "";
        EXPECT_EQ(rtrim(memo.substr(line * data::MEMO_COLS, data::MEMO_COLS)), want)
            << label << ": record " << i + 1 << " notes line " << line + 1;
      }
    }
  }

  static void expect_says(const Result& r, const std::vector<std::string>& says,
                          const std::string& label) {
    for (const std::string& s : says) {
      EXPECT_NE(r.err.find(s), std::string::npos) << label << ": wanted \"" << s << "\" in\n"
                                                  << r.err;
    }
  }

  // `promaven import OPTIONS... FILE`.
  static Result import(const std::vector<std::string>& options, const std::string& file) {
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    return run(args);
  }

  void reset() {
    std::filesystem::remove("MOK.DAT");
    create();
  }
};

TEST_F(ImportTest, CorpusFilesImportFieldByField) {
  const std::map<Field, std::string> acme = {{Field::VENDOR, "ACME PENS, INC."},
                                             {Field::CONTACT, "JANE DOE"},
                                             {Field::VOICE, "(312) 555-0100"},
                                             {Field::FAX, "(312) 555-0101"},
                                             {Field::TOLL, "(800) 555-0199"},
                                             {Field::ADD_1, "100 MAIN ST"},
                                             {Field::ADD_2, "SUITE 200"},
                                             {Field::CITY, "CHICAGO"},
                                             {Field::STATE, "IL"},
                                             {Field::ZIP, "60601-"},
                                             {Field::PRODUCT, "GEL PEN"},
                                             {Field::CLASS, "A"},
                                             {Field::LINE, "WRITING"}};
  const std::map<Field, std::string> bolt = {
      {Field::VENDOR, "BOLT MUGS"},   {Field::CONTACT, "BOB RAY"}, {Field::VOICE, "(617) 555-0123"},
      {Field::ADD_1, "1 HARBOR WAY"}, {Field::CITY, "BOSTON"},     {Field::STATE, "MA"},
      {Field::ZIP, "02134-1234"},     {Field::PRODUCT, "MUG"},     {Field::CLASS, "B"},
      {Field::LINE, "DRINKWARE"}};
  auto canvas = [](const char* product, const char* catalog) {
    return Expected{{{Field::PRODUCT, product},
                     {Field::VENDOR, "CAF\x90 CANVAS CO"},
                     {Field::CONTACT, "ANN LEE"},
                     {Field::VOICE, "(503) 555-0142"},
                     {Field::STATE, "OR"},
                     {Field::ZIP, "97201-"},
                     {Field::TIME_ZON, "P"},
                     {Field::CATALOG, catalog}}};
  };
  const struct {
    const char* file;
    std::vector<std::string> options;
    std::vector<std::string> says;
    std::vector<Expected> records;
  } cases[] = {
      {"excel-bom-crlf.csv",
       {"--skip-unknown"},
       {"imported 2 records", "1 empty row skipped", "columns ignored: \"Email\", \"Website\""},
       {{acme}, {bolt}}},
      {"semicolon-europe.csv",
       {},
       {"imported 2 records", "2 cells written with the nearest code page 437 characters"},
       {{{{Field::PRODUCT, "KUGELSCHREIBER"},
          {Field::VENDOR, "M\x9ALLER & S\x99HNE GMBH"},
          {Field::CITY, "K\x99LN"},
          {Field::NOTE,
           "Preis 1,50 EUR - netto, ab L\xA2"
           "dz"}},
         {"Zeile eins; mit Semikolon", "Zeile zwei"}},
        {{{Field::PRODUCT, "TASSE"},
          {Field::VENDOR, "DUPONT SA"},
          {Field::CITY, "PARIS"},
          {Field::NOTE,
           ",,Qualit\x84t\" gepr\x81"
           "ft"}}}}},
      {"utf16-tabs.txt", {}, {"imported 2 records"}, {canvas("TOTE BAG", "Y"), canvas("CAP", "N")}},
      {"windows-1252.csv",
       {"--encoding", "windows-1252"},
       {"imported 1 record from", "holds 1 record (0 before)", "1 cell written with the nearest"},
       {{{{Field::PRODUCT, "PEN"},
          {Field::VENDOR, "CAF\x90 PRESS"},
          {Field::NOTE, "\"Best\" pens - caf\x82 quality"}}}}},
      // Without a word: its bytes tell the encoding, and the message says which was used.
      {"windows-1252.csv",
       {},
       {"windows-1252.csv is not UTF-8: read as WINDOWS-1252, as its bytes tell; if that is "
        "wrong, name its encoding, for example --encoding ISO-8859-15",
        "imported 1 record"},
       {{{{Field::PRODUCT, "PEN"},
          {Field::VENDOR, "CAF\x90 PRESS"},
          {Field::NOTE, "\"Best\" pens - caf\x82 quality"}}}}},
      {"curly-quotes.csv",
       {},
       {"warning: " + corpus("curly-quotes.csv") +
            ": row 2 (\"Ace \u2013 Writing Supplies\"), cell C2: CONTACT: longer than its 15 "
            "characters; \"OMERY\" cut off",
        "imported 3 records from " + corpus("curly-quotes.csv") + " (1 cut); ", "1 value cut",
        "4 cells written with the nearest"},
       {{{{Field::PRODUCT, "\"DELUXE\" PEN"},
          {Field::VENDOR, "ACE - WRITING SUPPLIES"},
          {Field::CONTACT, "ALEXANDRA MONTG"},
          {Field::STATE, "TX"},
          {Field::VOICE, "(214) 555-0100"},
          {Field::TOLL, "(800) 555-0111"},
          {Field::NOTE, "Ships in 3-5 days..."}}},
        {{{Field::PRODUCT, "NOTEBOOK"},
          {Field::VENDOR, "ACE - WRITING SUPPLIES"},
          {Field::CONTACT, "AL SMITH"},
          {Field::STATE, "DC"},
          {Field::VOICE, "(214) 555-0100"}}},
        {{{Field::PRODUCT, "LANYARD"},
          {Field::VENDOR, "ISLA PROMO"},
          {Field::CONTACT, "ROSA DIAZ"},
          {Field::STATE, "PR"},
          {Field::VOICE, "(787) 555-0199"},
          {Field::NOTE, "Caf\x82 samples"}}}}},
  };
  for (const auto& c : cases) {
    reset();
    const Result r = import(c.options, corpus(c.file));
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    expect_says(r, c.says, c.file);
    expect_records(c.records, c.file);
  }
}

TEST_F(ImportTest, CorpusFilesRefusedWithAdvice) {
  const struct {
    const char* file;
    std::vector<std::string> options;
    std::vector<std::string> says;
  } cases[] = {
      {"excel-bom-crlf.csv",
       {},
       {"excel-bom-crlf.csv: row 1, cell N1: unknown column \"Email\"",
        "excel-bom-crlf.csv: row 1, cell O1: unknown column \"Website\"",
        "ZIP      Zip Code, Zipcode, Postal Code, Postcode", "VOICE    Voice Phone, Phone",
        "--skip-unknown"}},
      // Named UTF-8, it is not read as anything else.
      {"windows-1252.csv",
       {"--encoding", "UTF-8"},
       {"windows-1252.csv:2:8: invalid UTF-8"}},
      {"curly-quotes.csv",
       {"--strict"},
       {"row 2 (\"Ace \u2013 Writing Supplies\"), cell C2: CONTACT: longer than its 15 "
        "characters; \"OMERY\" does not fit",
        "nothing imported: 2 rows are good and 1 refused; --rejects FILE imports the good ones "
        "and writes the refused ones to FILE"}},
      {"windows-1252.csv", {"--encoding", "no-such-code"}, {"unknown encoding \"no-such-code\""}},
      {"windows-1252.csv",
       {"--encoding", "ASCII"},
       {"windows-1252.csv: not ASCII text at byte 29 (row 2)"}},
  };
  for (const auto& c : cases) {
    const Result r = import(c.options, corpus(c.file));
    EXPECT_EQ(r.status, 1) << c.file;
    expect_says(r, c.says, c.file);
    EXPECT_NE(r.err.find("nothing imported"), std::string::npos) << c.file << ": " << r.err;
  }
  // UTF-16 without its byte-order mark: told apart by its NUL bytes, then read when named.
  write("bare.csv", std::string("P\0R\0O\0D\0U\0C\0T\0\n\0P\0e\0n\0\n\0", 24));
  Result r = run({"import", "bare.csv"});
  EXPECT_EQ(r.status, 1);
  expect_says(r, {"bare.csv:1: the first line holds NUL bytes", "--encoding UTF-16LE"}, "bare");
  EXPECT_TRUE(records().empty());
  r = run({"import", "--encoding", "UTF-16LE", "bare.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_records({{{{Field::PRODUCT, "PEN"}}}}, "bare UTF-16LE");
}

TEST_F(ImportTest, CharactersWithoutAnyFormAreAllListedOrReplaced) {
  write("in.csv",
        "PRODUCT,VENDOR,NOTE\n"
        "Pen \xE4\xB8\xAD,Acme,ok \xE2\x98\x95\n"
        "Mug,Bolt \xF0\x9F\x98\x80,\n");
  Result r = run({"import", "in.csv"});
  EXPECT_EQ(r.status, 1);
  expect_says(r,
              {"in.csv: row 2 (\"Acme\"), cell A2: PRODUCT: U+4E2D \"\xE4\xB8\xAD\" has no code "
               "page 437 form",
               "in.csv: row 2 (\"Acme\"), cell C2: NOTE: U+2615",
               "in.csv: row 3 (\"Bolt \xF0\x9F\x98\x80\"), cell B3: VENDOR: U+1F600",
               "--replace puts \"?\" there", "3 problems found", "nothing imported"},
              "without --replace");
  EXPECT_TRUE(records().empty());

  r = run({"import", "--replace", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_says(r, {"3 cells with characters code page 437 cannot show"}, "--replace");
  expect_records({{{{Field::PRODUCT, "PEN ?"}, {Field::VENDOR, "ACME"}, {Field::NOTE, "ok ?"}}},
                  {{{Field::PRODUCT, "MUG"}, {Field::VENDOR, "BOLT ?"}}}},
                 "--replace");
}

TEST_F(ImportTest, ValuesAreStoredAsTheFormStoresThem) {
  write("in.csv",
        "PRODUCT,STATE,VOICE,TOLL,VENDOR\n"
        "A,new york,+1 (312) 555-0100,+1 800 555 0199,\n"
        ",,,,\n"
        "B,\"Washington, D.C.\",1-312-555-0101,1-800-555-0198,\n"
        " , , , , \n"
        "C,U.S. Virgin Islands,,,\n"
        "D,N.Y.,,," +
            std::string(31, 'v') +
            "\n"
            "E,Guam,,,\n");
  const Result r = run({"import", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_says(r,
              {"imported 5 records", "2 empty rows skipped",
               "in.csv: row 7 (\"" + std::string(31, 'v') + "\"), cell E7: VENDOR: longer than its "
               "30 characters; \"V\" cut off"},
              "values");
  expect_records(
      {{{{Field::PRODUCT, "A"},
         {Field::STATE, "NY"},
         {Field::VOICE, "(312) 555-0100"},
         {Field::TOLL, "(800) 555-0199"}}},
       {{{Field::PRODUCT, "B"},
         {Field::STATE, "DC"},
         {Field::VOICE, "(312) 555-0101"},
         {Field::TOLL, "(800) 555-0198"}}},
       {{{Field::PRODUCT, "C"}, {Field::STATE, "VI"}}},
       {{{Field::PRODUCT, "D"}, {Field::STATE, "NY"}, {Field::VENDOR, std::string(30, 'V')}}},
       {{{Field::PRODUCT, "E"}, {Field::STATE, "GU"}}}},
      "values");
}

TEST_F(ImportTest, ColumnsByOtherNamesAndByMap) {
  const struct {
    const char* name;
    std::string csv;
    std::vector<std::string> options;
    std::vector<Expected> records;
  } cases[] = {
      {"aliases",
       "Item Name,supplier,TELEPHONE,Street Address,suite,Post-code,Lead Time,EIN,notes,"
       "Time_Zone,e-x-t\n"
       "Pen,Acme,312 555 0100,1 Main St,Ste 2,60601,2 weeks,012345678,first line,Central,12\n",
       {},
       {{{{Field::PRODUCT, "PEN"},
          {Field::VENDOR, "ACME"},
          {Field::VOICE, "(312) 555-0100"},
          {Field::ADD_1, "1 MAIN ST"},
          {Field::ADD_2, "STE 2"},
          {Field::ZIP, "60601-"},
          {Field::PROD_TIM, "2 WEEKS"},
          {Field::FEDID, "012345678"},
          {Field::TIME_ZON, "C"},
          {Field::EXTENSIO, "12"}},
         {"first line"}}}},
      {"map, and - to ignore a column",
       "Art.-Nr.,Lieferant,Website\nPen,Acme,acme.test\n",
       {"--map", "Art.-Nr.=PRODUCT,Lieferant=vendor", "--map=Website=-"},
       {{{{Field::PRODUCT, "PEN"}, {Field::VENDOR, "ACME"}}}}},
      {"map over an alias",
       "Phone,Fax\n3125550100,Pen\n",
       {"--map", "Fax=PRODUCT"},
       {{{{Field::PRODUCT, "PEN"}, {Field::VOICE, "(312) 555-0100"}}}}},
      {"separator given",
       "PRODUCT|VENDOR\nPen|Acme, Inc.\n",
       {"--delimiter", "|"},
       {{{{Field::PRODUCT, "PEN"}, {Field::VENDOR, "ACME, INC."}}}}},
      {"tab given",
       "PRODUCT\tVENDOR\nPen\tAcme\n",
       {"--delimiter=tab"},
       {{{{Field::PRODUCT, "PEN"}, {Field::VENDOR, "ACME"}}}}},
  };
  for (const auto& c : cases) {
    reset();
    write("in.csv", c.csv);
    const Result r = import(c.options, "in.csv");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    expect_records(c.records, c.name);
  }

  const struct {
    const char* name;
    std::string csv;
    std::vector<std::string> options;
    std::string says;
  } refused[] = {
      {"two names for one field",
       "Phone,Telephone\n1,2\n",
       {},
       "in.csv: row 1, cell B1: column \"Telephone\" gives VOICE like column \"Phone\" (given "
       "twice)"},
      {"map to no field", "A\nx\n", {"--map", "A=NOPE"}, "--map: \"NOPE\" is not a field"},
      {"value under a nameless column", "PRODUCT,\nPen,x\n", {},
       "in.csv: row 2 (\"Pen\"), cell B2: a value in a column"},
  };
  for (const auto& c : refused) {
    reset();
    write("in.csv", c.csv);
    const Result r = import(c.options, "in.csv");
    EXPECT_EQ(r.status, 1) << c.name;
    expect_says(r, {c.says, "nothing imported"}, c.name);
  }
  const Result bad = run({"import", "--map", "PRODUCT", "in.csv"});
  EXPECT_EQ(bad.status, 2);
  expect_says(bad, {"--map takes 'Header=FIELD,...'"}, "--map without =");
}

TEST_F(ImportTest, DuplicatesAreCountedAndCanBeLeftOut) {
  const std::string file = corpus("excel-bom-crlf.csv");
  ASSERT_EQ(run({"import", "--skip-unknown", file}).status, 0);
  Result r = run({"import", "--skip-unknown", file});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_says(r, {"2 records equal to one already in MOK.DAT, imported again"}, "twice");
  EXPECT_EQ(records().size(), 4u);
  r = run({"import", "--skip-unknown", "--skip-duplicates", file});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_says(r, {"imported 0 records", "2 records equal to one already in MOK.DAT, left out"},
              "skipped");
  EXPECT_EQ(records().size(), 4u);

  // Within one file, and a record that differs only in its notes is no duplicate.
  reset();
  write("in.csv", "PRODUCT,COMMENTS\nPen,a\nPen,a\nPen,b\nPen,\n");
  r = run({"import", "--skip-duplicates", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_says(r, {"imported 3 records", "1 record equal to one already"}, "one file");
  expect_records({{{{Field::PRODUCT, "PEN"}}, {"a"}},
                  {{{Field::PRODUCT, "PEN"}}, {"b"}},
                  {{{Field::PRODUCT, "PEN"}}}},
                 "one file");
}

TEST_F(ImportTest, StandardInput) {
  const int saved = ::dup(STDIN_FILENO);
  const int fd = ::open(corpus("semicolon-europe.csv").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
  std::clearerr(stdin);
  const Result r = run({"import", "-"});
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  std::clearerr(stdin);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_says(r, {"imported 2 records from stdin"}, "stdin");
  const auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(text(recs[0].first, Field::PRODUCT), "KUGELSCHREIBER");
  EXPECT_EQ(text(recs[1].first, Field::CITY), "PARIS");
}

// The office's sheet: ZIP codes typed as numbers, extensions after the numbers, TRUE/FALSE
// and 1/0, zone names, an empty row, and a zone the field cannot hold. Row by row as the sheet
// numbers them, field by field.
std::vector<Expected> office_rows(const std::string& established) {
  return {
      {{{Field::PRODUCT, "PENS"},
        {Field::VENDOR, "ACME PENS"},
        {Field::CONTACT, "ANN LEE"},
        {Field::VOICE, "(614) 555-0111"},
        {Field::EXTENSIO, "204"},
        {Field::ZIP, "02110-"},
        {Field::TIME_ZON, "E"},
        {Field::CATALOG, "Y"},
        {Field::SAMPLES, "N"},
        {Field::ESTABLIS, established}},
       {"two", "lines"}},
      {{{Field::PRODUCT, "MUGS"},
        {Field::VENDOR, "BAY MUGS"},
        {Field::CONTACT, "BOB JONES"},
        {Field::VOICE, "(614) 555-0112"},
        {Field::FAX, "(614) 555-0113"},
        {Field::ZIP, "01234-5678"},
        {Field::TIME_ZON, "P"},
        {Field::CATALOG, "Y"},
        {Field::SAMPLES, "Y"},
        {Field::ESTABLIS, "1987"}}},
      {{{Field::PRODUCT, "SHIRTS"},
        {Field::VENDOR, "TEE TOWN"},
        {Field::CONTACT, "DI ROE"},
        {Field::VOICE, "(614) 555-0115"},
        {Field::ZIP, "43004-"},
        {Field::TIME_ZON, "C"},
        {Field::CATALOG, "N"},
        {Field::SAMPLES, "Y"}},
       {"Rush orders"}},
  };
}

const Expected kCaps = {{{Field::PRODUCT, "CAPS"},
                         {Field::VENDOR, "CAP CO"},
                         {Field::CONTACT, "CY AMES"},
                         {Field::VOICE, "(614) 555-0114"},
                         {Field::EXTENSIO, "12"},
                         {Field::ZIP, "00501-"},
                         {Field::TIME_ZON, "P"},
                         {Field::CATALOG, "N"},
                         {Field::SAMPLES, "N"}}};

TEST_F(ImportTest, WorkbooksWithABadRowAndItsRejectsFixed) {
  for (const char* book : {"office.xlsx", "shared.xlsx", "office.ods"}) {
    SCOPED_TRACE(book);
    reset();
    const std::string path = workbook(book);
    const bool ods = std::string(book).ends_with(".ods");
    // All or nothing without --rejects: the refusal counts the good rows.
    Result r = import({}, path);
    EXPECT_EQ(r.status, 1);
    expect_says(r,
                {path + ": row 4 (\"Cap Co\"), cell G4: TIME_ZON: \"Hawaii\" is Hawaii time, which "
                        "the field cannot hold: it takes E, C, M or P",
                 "nothing imported: 3 rows are good and 1 refused; --rejects FILE"},
                book);
    EXPECT_TRUE(records().empty());
    // With it, the good rows, every repair named.
    r = import({"--rejects", "rejects.csv"}, path);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_says(r,
                {"warning: " + path + ": row 2 (\"Acme Pens\"), cell F2: ZIP: 2110 read as 02110, "
                                      "the leading zeros a number loses put back",
                 "warning: " + path + ": row 2 (\"Acme Pens\"), cell D2: VOICE: \"(614) 555-0111 "
                                      "x204\" read as (614) 555-0111 with 204 in EXTENSIO",
                 "warning: " + path + ": row 2 (\"Acme Pens\"), cell G2: TIME_ZON: \"Eastern\" "
                                      "read as E",
                 "warning: " + path + ": row 2 (\"Acme Pens\"), cell H2: CATALOG: TRUE read as Y",
                 "warning: " + path + ": row 3 (\"Bay Mugs\"), cell F3: ZIP: 1234-5678 read as "
                                      "01234-5678",
                 "warning: " + path + ": row 3 (\"Bay Mugs\"), cell I3: SAMPLES: 1 read as Y",
                 "warning: " + path + ": row 6 (\"Tee Town\"), cell G6: TIME_ZON: \"CST\" read as C",
                 "imported 3 records from " + path +
                     " (3 repaired, 1 row refused, written to rejects.csv); MOK.DAT holds 3 "
                     "records (0 before)"},
                book);
    expect_records(office_rows(ods ? "03/01/98" : "1998-03-01"), book);
    // The rejects: the row as the sheet had it, and why, read by Python's csv module.
    const auto rejected = lines_of(python(corpus("../read_csv.py"), {"rejects.csv"}, &r.err).value_or(""));
    ASSERT_EQ(rejected.size(), 2u) << r.err;
    EXPECT_EQ(rejected[0],
              "[\"Product\", \"Vendor Name\", \"Contact\", \"Phone\", \"Fax\", \"Zip Code\", "
              "\"Time Zone\", \"Catalog\", \"Samples\", \"Established\", \"Notes\", "
              "\"Why refused\"]");
    EXPECT_EQ(rejected[1],
              "[\"Caps\", \"Cap Co\", \"Cy Ames\", \"614-555-0114 ext. 12\", \"\", \"501\", "
              "\"Hawaii\", \"No\", \"0\", \"\", \"\", \"TIME_ZON: \\\"Hawaii\\\" is Hawaii time, "
              "which the field cannot hold: it takes E, C, M or P\"]");
    // Fixed, it imports as it is: the whole set.
    std::string fixed = read("rejects.csv");
    fixed.replace(fixed.find(",Hawaii,"), 8, ",Pacific,");
    write("fixed.csv", fixed);
    r = import({}, "fixed.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Expected> all = office_rows(ods ? "03/01/98" : "1998-03-01");
    all.push_back(kCaps);
    expect_records(all, book);
  }
}

TEST_F(ImportTest, WorkbookSheetsAndStrictRepairs) {
  Result r = import({"--sheet", "Other"}, workbook("office.xlsx"));
  ASSERT_EQ(r.status, 0) << r.err;
  expect_records({{{{Field::PRODUCT, "BAGS"}, {Field::VENDOR, "BAG BARN"}}}}, "--sheet");
  reset();
  r = import({"--sheet", "Nope"}, workbook("office.ods"));
  EXPECT_EQ(r.status, 1);
  expect_says(r, {"has no sheet \"Nope\" (its sheets: \"Suppliers\", \"Other\")"}, "no sheet");
  // --strict refuses what it would repair, and says which rows are good.
  r = import({"--strict"}, workbook("office.xlsx"));
  EXPECT_EQ(r.status, 1);
  expect_says(r,
              {"row 2 (\"Acme Pens\"), cell F2: ZIP: 2110 read as 02110, the leading zeros a "
               "number loses put back, a repair --strict refuses",
               "nothing imported: 0 rows are good and 4 refused"},
              "--strict");
  // Options for CSV files only.
  r = import({"--delimiter", ";"}, workbook("office.ods"));
  EXPECT_EQ(r.status, 1);
  expect_says(r, {"--encoding and --delimiter are for CSV files"}, "--delimiter");
  write("in.csv", "PRODUCT\nPen\n");
  r = import({"--sheet", "Other"}, "in.csv");
  EXPECT_EQ(r.status, 1);
  expect_says(r, {"--sheet names a sheet of a workbook; in.csv is not one"}, "--sheet on CSV");
  // Damaged and hostile workbooks are refused, never read in part.
  for (const char* bad : {"cut.xlsx", "wide.ods"}) {
    r = import({}, workbook(bad));
    EXPECT_EQ(r.status, 1) << bad;
    expect_says(r, {"nothing imported"}, bad);
  }
  EXPECT_TRUE(records().empty());
}

TEST_F(ImportTest, CsvRepairsConflictsCrLinesAndFormulaGuards) {
  // Old spreadsheet programs end lines with CR alone; a quoted CR is a line of the notes.
  write("cr.csv",
        "PRODUCT,VOICE,EXTENSIO,CATALOG,TIME_ZON,NOTE,COMMENTS\r"
        "Pen,(614) 555-0111 ext. 9,12,false,Mountain Standard Time,'=1+2,\"one\rtwo\"\r"
        "Cap,614.555.0112 #7,,0,America/Chicago,'tis,\r");
  Result r = import({}, "cr.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_says(r,
              {"warning: cr.csv: row 2 (\"Pen\"), cell B2: VOICE: the extension 9 after the "
               "number is not kept: EXTENSIO holds 12",
               "imported 2 records from cr.csv (2 repaired)"},
              "cr");
  expect_records({{{{Field::PRODUCT, "PEN"},
                    {Field::VOICE, "(614) 555-0111"},
                    {Field::EXTENSIO, "12"},
                    {Field::CATALOG, "N"},
                    {Field::TIME_ZON, "M"},
                    {Field::NOTE, "=1+2"}},
                   {"one", "two"}},
                  {{{Field::PRODUCT, "CAP"},
                    {Field::VOICE, "(614) 555-0112"},
                    {Field::EXTENSIO, "7"},
                    {Field::CATALOG, "N"},
                    {Field::TIME_ZON, "C"},
                    {Field::NOTE, "'tis"}}}},
                 "cr");
  // --raw-values keeps the ' that guards a formula.
  reset();
  r = import({"--raw-values"}, "cr.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(text(records()[0].first, Field::NOTE), "'=1+2");
  // A round trip through export and import is exact, guard and all.
  r = run({"export", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read("out.csv").find(",''=1+2,"), std::string::npos) << read("out.csv");
  const auto before = records();
  reset();
  r = import({}, "out.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(text(records()[0].first, Field::NOTE), "'=1+2");
  EXPECT_EQ(records().size(), before.size());
}

}  // namespace
}  // namespace pm::tools
