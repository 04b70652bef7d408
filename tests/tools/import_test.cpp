// `promaven import`, as one table of files it takes and the records they give, and one of
// files it refuses and what it says: spreadsheet exports (the corpus under tests/tools/corpus),
// encodings, columns by other names, values stored as the form stores them, broken and hostile
// input. A refused file imports nothing, and what it says is safe for a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/scratch.h"
#include "python.h"
#include "tools/csv.h"
#include "tools_fixture.h"

// Allocations of at least this many bytes fail (out_of_memory.cpp); SIZE_MAX: none.
extern std::size_t g_fail_from;

namespace pm::tools {
namespace {

namespace fs = std::filesystem;
using data::Field;
using namespace std::string_literals;

// A record as expected: the fields named, every other field blank; the notes page by lines.
struct Expected {
  std::map<Field, std::string> fields;
  std::vector<std::string> memo = {};
};

std::string corpus(const std::string& name) {
  const char* source = std::getenv("PROMAVEN_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/tools/corpus/" + name;
}

// Text as UTF-16 big-endian with its byte-order mark; `text` is Latin-1.
std::string utf16be(const std::string& text) {
  std::string out = "\xFE\xFF";
  for (char c : text) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// What an import is given: a file (from the corpus, or a path such as /dev/zero), or bytes
// written to `file` first; "-" reads the bytes from standard input.
struct Input {
  std::string file;
  std::string bytes = {};
};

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

  // `promaven import OPTIONS... FILE`.
  static Result import(const std::vector<std::string>& options, const Input& in) {
    if (!in.bytes.empty() && in.file != "-") write(in.file, in.bytes);
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in.file);
    if (in.file != "-") return run(args);
    write("stdin.bytes", in.bytes);
    const int saved = ::dup(STDIN_FILENO);
    const int fd = ::open("stdin.bytes", O_RDONLY);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
    std::clearerr(stdin);
    const Result r = run(args);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    std::clearerr(stdin);
    return r;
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

  void reset() {
    fs::remove("MOK.DAT");
    create();
  }
};

TEST_F(ImportTest, FilesItTakesAndTheRecordsTheyGive) {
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
  const std::vector<Expected> semicolon = {{{{Field::PRODUCT, "KUGELSCHREIBER"},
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
                                              "ft"}}}};
  auto toll = [](const char* stored) {
    return Expected{{{Field::PRODUCT, "P"}, {Field::TOLL, stored}}};
  };
  const struct {
    const char* name;
    Input in;
    std::vector<std::string> options;
    std::vector<std::string> says;
    std::vector<Expected> records;
  } cases[] = {
      // Spreadsheet programs' own files.
      {"Excel, with a byte-order mark and CR LF",
       {corpus("excel-bom-crlf.csv")},
       {"--skip-unknown"},
       {"imported 2 records", "1 empty row skipped", "columns ignored: \"Email\", \"Website\""},
       {{acme}, {bolt}}},
      {"semicolons, as European spreadsheets write them",
       {corpus("semicolon-europe.csv")},
       {},
       {"imported 2 records", "2 cells written with the nearest code page 437 characters"},
       semicolon},
      {"the same from standard input",
       {"-", read(corpus("semicolon-europe.csv"))},
       {},
       {"imported 2 records from stdin"},
       semicolon},
      {"UTF-16 little-endian with tabs",
       {corpus("utf16-tabs.txt")},
       {},
       {"imported 2 records"},
       {canvas("TOTE BAG", "Y"), canvas("CAP", "N")}},
      {"UTF-16 big-endian with its byte-order mark",
       {"in.csv", utf16be("PRODUCT,VENDOR\r\nPen,Caf\xE9 Co\r\nMug,\r\n")},
       {},
       {"imported 2 records"},
       {{{{Field::PRODUCT, "PEN"}, {Field::VENDOR, "CAF\x90 CO"}}}, {{{Field::PRODUCT, "MUG"}}}}},
      {"UTF-16 without its mark, named",
       {"bare.csv", "P\0R\0O\0D\0U\0C\0T\0\n\0P\0e\0n\0\n\0"s},
       {"--encoding", "UTF-16LE"},
       {"imported 1 record"},
       {{{{Field::PRODUCT, "PEN"}}}}},
      {"windows-1252, named",
       {corpus("windows-1252.csv")},
       {"--encoding", "windows-1252"},
       {"imported 1 record from", "holds 1 record (0 before)", "1 cell written with the nearest"},
       {{{{Field::PRODUCT, "PEN"},
          {Field::VENDOR, "CAF\x90 PRESS"},
          {Field::NOTE, "\"Best\" pens - caf\x82 quality"}}}}},
      {"windows-1252 without a word: told by its bytes, and said",
       {corpus("windows-1252.csv")},
       {},
       {"windows-1252.csv is not UTF-8: read as WINDOWS-1252, as its bytes tell; if that is "
        "wrong, name its encoding, for example --encoding ISO-8859-15",
        "imported 1 record from"},
       {{{{Field::PRODUCT, "PEN"},
          {Field::VENDOR, "CAF\x90 PRESS"},
          {Field::NOTE, "\"Best\" pens - caf\x82 quality"}}}}},
      {"windows-1252 on standard input, CR alone ending its lines",
       {"-", "PRODUCT,VENDOR,COMMENTS\rPen,Caf\xE9 Co,\"one\rtwo\"\rMug,Caf\xE9 Co,\r"},
       {},
       {"stdin is not UTF-8: read as WINDOWS-1252", "imported 2 records from stdin"},
       {{{{Field::PRODUCT, "PEN"}, {Field::VENDOR, "CAF\x90 CO"}}, {"one", "two"}},
        {{{Field::PRODUCT, "MUG"}, {Field::VENDOR, "CAF\x90 CO"}}}}},
      {"curly quotes and a value cut",
       {corpus("curly-quotes.csv")},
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

      // Columns in any order and case, quoted values, notes over lines, the form's storing.
      {"columns in any order and case",
       {"in.csv",
        "\xEF\xBB\xBFvendor,Product,comments,VOICE,TOLL,ZIP,time_zon,CATALOG,STATE\r\n"
        "\"Acme, Inc.\",\"Pen \"\"Deluxe\"\"\",\"first line\r\nsecond, with comma\","
        "312-555-0100,800-555-0199,60601,e,Yes,ILLINOIS\r\n"
        "Caf\xC3\xA9 \xE2\x95\x90 Co,Mug,,3125550100,5550123,60601-1234,Pacific,n,CA\n"},
       {},
       {"imported 2 records"},
       {{{{Field::VENDOR, "ACME, INC."},
          {Field::PRODUCT, "PEN \"DELUXE\""},
          {Field::VOICE, "(312) 555-0100"},
          {Field::TOLL, "(800) 555-0199"},
          {Field::ZIP, "60601-"},
          {Field::TIME_ZON, "E"},
          {Field::CATALOG, "Y"},
          {Field::STATE, "IL"}},
         {"first line", "second, with comma"}},
        {{{Field::VENDOR, "CAF\x90 \xCD CO"},  // code page 437 bytes, upper-cased
          {Field::PRODUCT, "MUG"},
          {Field::VOICE, "(312) 555-0100"},
          {Field::TOLL, "(800) 555-0123"},
          {Field::ZIP, "60601-1234"},
          {Field::TIME_ZON, "P"},
          {Field::CATALOG, "N"},
          {Field::STATE, "CA"}}}}},
      {"states by name, numbers with a country code, empty rows",
       {"in.csv",
        "PRODUCT,STATE,VOICE,TOLL,VENDOR\n"
        "A,new york,+1 (312) 555-0100,+1 800 555 0199,\n"
        ",,,,\n"
        "B,\"Washington, D.C.\",1-312-555-0101,1-800-555-0198,\n"
        " , , , , \n"
        "C,U.S. Virgin Islands,,,\n"
        "D,N.Y.,,," +
            std::string(31, 'v') +
            "\n"
            "E,Guam,,,\n"},
       {},
       {"imported 5 records", "2 empty rows skipped",
        "in.csv: row 7 (\"" + std::string(31, 'v') +
            "\"), cell E7: VENDOR: longer than its 30 "
            "characters; \"V\" cut off"},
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
        {{{Field::PRODUCT, "E"}, {Field::STATE, "GU"}}}}},
      {"every toll-free code, and a number as export writes it",
       {"in.csv",
        "PRODUCT,TOLL\nP,888-555-0123\nP,(833) 555-0101\nP,8445550102\nP,555-0123\n"
        "P,800 555 0104\nP,(877) 555-\n"},
       {},
       {"imported 6 records"},
       {toll("(888) 555-0123"), toll("(833) 555-0101"), toll("(844) 555-0102"),
        toll("(800) 555-0123"), toll("(800) 555-0104"), toll("(877) 555-")}},
      {"characters without a code page 437 form, replaced",
       {"in.csv",
        "PRODUCT,VENDOR,NOTE\n"
        "Pen \xE4\xB8\xAD,Acme,ok \xE2\x98\x95\n"
        "Mug,Bolt \xF0\x9F\x98\x80,\n"},
       {"--replace"},
       {"3 cells with characters code page 437 cannot show"},
       {{{{Field::PRODUCT, "PEN ?"}, {Field::VENDOR, "ACME"}, {Field::NOTE, "ok ?"}}},
        {{{Field::PRODUCT, "MUG"}, {Field::VENDOR, "BOLT ?"}}}}},
      {"equal records within one file, left out",
       {"in.csv", "PRODUCT,COMMENTS\nPen,a\nPen,a\nPen,b\nPen,\n"},
       {"--skip-duplicates"},
       {"imported 3 records", "1 record equal to one already"},
       // A record that differs only in its notes is no duplicate.
       {{{{Field::PRODUCT, "PEN"}}, {"a"}},
        {{{Field::PRODUCT, "PEN"}}, {"b"}},
        {{{Field::PRODUCT, "PEN"}}}}},

      // Columns by other names, and by --map.
      {"other names",
       {"in.csv",
        "Item Name,supplier,TELEPHONE,Street Address,suite,Post-code,Lead Time,EIN,notes,"
        "Time_Zone,e-x-t\n"
        "Pen,Acme,312 555 0100,1 Main St,Ste 2,60601,2 weeks,012345678,first line,Central,12\n"},
       {},
       {"imported 1 record"},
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
       {"in.csv", "Art.-Nr.,Lieferant,Website\nPen,Acme,acme.test\n"},
       {"--map", "Art.-Nr.=PRODUCT,Lieferant=vendor", "--map=Website=-"},
       {},
       {{{{Field::PRODUCT, "PEN"}, {Field::VENDOR, "ACME"}}}}},
      {"map over an other name",
       {"in.csv", "Phone,Fax\n3125550100,Pen\n"},
       {"--map", "Fax=PRODUCT"},
       {},
       {{{{Field::PRODUCT, "PEN"}, {Field::VOICE, "(312) 555-0100"}}}}},
      {"separator given",
       {"in.csv", "PRODUCT|VENDOR\nPen|Acme, Inc.\n"},
       {"--delimiter", "|"},
       {},
       {{{{Field::PRODUCT, "PEN"}, {Field::VENDOR, "ACME, INC."}}}}},
      {"tab given",
       {"in.csv", "PRODUCT\tVENDOR\nPen\tAcme\n"},
       {"--delimiter=tab"},
       {},
       {{{{Field::PRODUCT, "PEN"}, {Field::VENDOR, "ACME"}}}}},
  };
  for (const auto& c : cases) {
    reset();
    const Result r = import(c.options, c.in);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    expect_says(r, c.says, c.name);
    expect_records(c.records, c.name);
  }
}

TEST_F(ImportTest, FilesItRefusesAndWhatItSays) {
  write("good.csv", "PRODUCT\nKEEP\n");
  ASSERT_EQ(run({"import", "good.csv"}).status, 0);
  fs::create_directory("folder");
  std::string fields;  // twenty fields under the field cap, over the line cap together
  for (int i = 0; i < 20; ++i) fields += std::string(60000, 'x') + ",";
  const struct {
    const char* name;
    Input in;
    std::vector<std::string> options;
    std::vector<std::string> says;  // besides "nothing imported"
  } cases[] = {
      // Columns.
      {"unknown columns, with the names import knows",
       {corpus("excel-bom-crlf.csv")},
       {},
       {"excel-bom-crlf.csv: row 1, cell N1: unknown column \"Email\"",
        "excel-bom-crlf.csv: row 1, cell O1: unknown column \"Website\"",
        "ZIP      Zip Code, Zipcode, Postal Code, Postcode", "VOICE    Voice Phone, Phone",
        "--skip-unknown"}},
      {"unknown column",
       {"bad.csv", "PRODUCT,COLOUR\nA,red\n"},
       {},
       {"bad.csv: row 1, cell B1: unknown column"}},
      {"column twice",
       {"bad.csv", "PRODUCT,product\nA,B\n"},
       {},
       {"bad.csv: row 1, cell B1: ", "twice"}},
      {"two names for one field",
       {"in.csv", "Phone,Telephone\n1,2\n"},
       {},
       {"in.csv: row 1, cell B1: column \"Telephone\" gives VOICE like column \"Phone\" (given "
        "twice)"}},
      {"map to no field",
       {"in.csv", "A\nx\n"},
       {"--map", "A=NOPE"},
       {"--map: \"NOPE\" is not a field"}},
      {"value under a nameless column",
       {"in.csv", "PRODUCT,\nPen,x\n"},
       {},
       {"in.csv: row 2 (\"Pen\"), cell B2: a value in a column",
        "0 rows are good and 1 refused: --rejects FILE imports the good ones"}},
      {"no product column",
       {"bad.csv", "VENDOR\nACME\n"},
       {},
       {"bad.csv: row 2 (\"ACME\"), cell A2: ", "PRODUCT is blank"}},

      // The CSV itself.
      {"field count",
       {"bad.csv", "PRODUCT,VENDOR\nA,B\nC\n"},
       {},
       {"bad.csv: row 3 (\"C\"), cell A3: ", "1 field where the header has 2",
        "1 row is good and 1 refused"}},
      {"open quote",
       {"bad.csv", "PRODUCT\nA\n\"never closed\n"},
       {},
       {"bad.csv:3:1: ", "not closed"}},
      {"quote inside",
       {"bad.csv", "PRODUCT,VENDOR\nA,B\"C\n"},
       {},
       {"bad.csv:2:4: ", "quote inside"}},
      {"after quote",
       {"bad.csv", "PRODUCT\n\"A\"B\n"},
       {},
       {"bad.csv:2:4: ", "after the closing quote"}},
      {"a field past the cap",
       {"wide.csv", "PRODUCT,NOTE\nA,\"" + std::string(csv::kMaxField + 1, 'x') + "\"\n"},
       {},
       {"wide.csv:2:" + std::to_string(csv::kMaxField + 4) + ": field longer than"}},
      {"a line past the cap",
       {"long.csv", "PRODUCT\n" + fields + "\n"},
       {},
       {"long.csv:2:" + std::to_string(csv::kMaxLine + 1) + ": line longer than 1048576 bytes"}},

      // Encodings and characters.
      // Named UTF-8, bytes that are none are not read as another encoding.
      {"windows-1252 read as UTF-8",
       {corpus("windows-1252.csv")},
       {"--encoding", "UTF-8"},
       {"windows-1252.csv:2:8: invalid UTF-8"}},
      {"unknown encoding",
       {corpus("windows-1252.csv")},
       {"--encoding", "no-such-code"},
       {"unknown encoding \"no-such-code\""}},
      {"not in the encoding named",
       {corpus("windows-1252.csv")},
       {"--encoding", "ASCII"},
       {"windows-1252.csv: not ASCII text at byte 29 (line 2)"}},
      {"UTF-16 without its mark: told apart by its NUL bytes",
       {"bare.csv", "P\0R\0O\0D\0U\0C\0T\0\n\0P\0e\0n\0\n\0"s},
       {},
       {"bare.csv:1: the first line holds NUL bytes", "--encoding UTF-16LE"}},
      {"UTF-16 big-endian cut in a character",
       {"odd.csv", utf16be("PRODUCT\nPen\n") + "\0"s},
       {},
       {"odd.csv: not UTF-16 text at byte 27 (line 3)"}},
      {"invalid UTF-8",
       {"bad.csv", "PRODUCT\nA\xFF\n"},
       {"--encoding=UTF-8"},
       {"bad.csv:2:2: ", "invalid UTF-8"}},
      {"tab in a value",
       {"bad.csv", "PRODUCT\nA\tB\n"},
       {},
       {"bad.csv: row 2 (\"A\\tB\"), cell A2: ", "control character U+0009"}},
      {"characters without any form, all listed",
       {"in.csv",
        "PRODUCT,VENDOR,NOTE\n"
        "Pen \xE4\xB8\xAD,Acme,ok \xE2\x98\x95\n"
        "Mug,Bolt \xF0\x9F\x98\x80,\n"},
       {},
       {"in.csv: row 2 (\"Acme\"), cell A2: PRODUCT: U+4E2D \"\xE4\xB8\xAD\" has no code page 437 "
        "form",
        "in.csv: row 2 (\"Acme\"), cell C2: NOTE: U+2615",
        "in.csv: row 3 (\"Bolt \xF0\x9F\x98\x80\"), cell B3: VENDOR: U+1F600",
        "--replace puts \"?\" there", "3 problems found"}},
      {"no code page form",
       {"bad.csv", "PRODUCT,VENDOR\nA,\xC3\xA9\xE4\xB8\xAD\n"},
       {},
       {"bad.csv: row 2 (\"\xC3\xA9\xE4\xB8\xAD\"), cell B2: ",
        "VENDOR: U+4E2D \"\xE4\xB8\xAD\" has no code page 437 form"}},
      {"no form in a notes line",
       {"bad.csv", "PRODUCT,COMMENTS\nA,\"line one\nab\xE4\xB8\xAD\"\nB,x\n"},
       {},
       // A quoted line break starts no row: the notes' second line is still row 2.
       {"bad.csv: row 2 (\"A\"), cell B2: ", "COMMENTS: U+4E2D"}},

      // Values.
      {"value too long, --strict",
       {corpus("curly-quotes.csv")},
       {"--strict"},
       {"curly-quotes.csv: row 2 (\"Ace \u2013 Writing Supplies\"), cell C2: CONTACT: longer "
        "than its 15 characters; \"OMERY\" does not fit",
        "2 rows are good and 1 refused"}},
      {"blank product",
       {"bad.csv", "VENDOR,PRODUCT\nACME, \n"},
       {},
       {"bad.csv: row 2 (\"ACME\"), cell B2: ", "PRODUCT is blank"}},
      {"short phone",
       {"bad.csv", "PRODUCT,VOICE\nP,555-0100\n"},
       {},
       {"bad.csv: row 2 (\"P\"), cell B2: ", "10 digits"}},
      {"letters in phone",
       {"bad.csv", "FAX\nCALL ME\n"},
       {},
       {"bad.csv: row 2, cell A2: ", "not a number"}},
      {"toll area code",
       {"bad.csv", "TOLL\n212-555-0100\n"},
       {},
       {"bad.csv: row 2, cell A2: ", "no toll-free area code"}},
      {"toll digits",
       {"bad.csv", "TOLL\n555-010\n"},
       {},
       {"bad.csv: row 2, cell A2: ", "7 digits, or 10 starting with 800, 833"}},
      {"zip", {"bad.csv", "ZIP\n123456\n"}, {}, {"bad.csv: row 2, cell A2: ", "5 or 9 digits"}},
      {"time zone",
       {"bad.csv", "TIME_ZON\nX\n"},
       {},
       {"bad.csv: row 2, cell A2: ", "E, C, M or P"}},
      {"a zone the field cannot hold",
       {"bad.csv", "PRODUCT,TIME_ZON\nP,Hawaii\n"},
       {},
       {"bad.csv: row 2 (\"P\"), cell B2: TIME_ZON: \"Hawaii\" is Hawaii time, which the field "
        "cannot hold: it takes E, C, M or P"}},
      {"notes too long",
       {"bad.csv",
        "COMMENTS\n\"" + std::string(68, 'x') + "\n" + std::string(67 * 76, 'y') + "\"\n"},
       {},
       {"bad.csv: row 2, cell A2: ", "more than 67 lines"}},

      // Outside text in the messages, shown safely.
      {"clipboard write in a header",
       {"in.csv", "PRODUCT,\x1b]52;c;cm0gLXJm\x07\nA,B\n"},
       {},
       {"unknown column \"\\x1B]52;c;cm0gLXJm\\x07\""}},
      // Named UTF-8, so that the bytes are not read as another encoding.
      {"8-bit CSI and bad UTF-8 in a header",
       {"in.csv", "PRODUCT\x1b[2J\xc2\x9b\xff\nA\n"},
       {"--encoding=UTF-8"},
       {"\"PRODUCT\\x1B[2J\\u009B\xef\xbf\xbd\""}},
      {"long name cut",
       {"in.csv", "PRODUCT," + std::string(5000, 'Z') + "\n"},
       {},
       {"\"" + std::string(57, 'Z') + "...\""}},
      {"file name", {"no\x1b]0;owned\x07.csv"}, {}, {"no\\x1B]0;owned\\x07.csv: "}},

      // What is no CSV file at all.
      {"a missing file", {"missing.csv"}, {}, {"missing.csv: No such file or directory"}},
      {"a directory", {"folder"}, {}, {"folder: Is a directory"}},
      {"endless NUL bytes", {"/dev/zero"}, {}, {"/dev/zero:1: the first line holds NUL bytes"}},
      // Reading there fails with EIO: a disk that fails under the import.
      {"a read error", {"/proc/self/mem"}, {}, {"/proc/self/mem: cannot read: Input/output error"}},
  };
  for (const auto& c : cases) {
    const Result r = import(c.options, c.in);
    EXPECT_EQ(r.status, 1) << c.name;
    expect_says(r, c.says, c.name);
    EXPECT_NE(r.err.find("promaven: nothing imported\n"), std::string::npos)
        << c.name << ": " << r.err;
    EXPECT_TRUE(terminal_safe(r.err)) << c.name << ": " << r.err;
  }
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(text(recs[0].first, Field::PRODUCT), "KEEP");

  const Result bad = run({"import", "--map", "PRODUCT", "in.csv"});
  EXPECT_EQ(bad.status, 2);
  expect_says(bad, {"--map takes 'Header=FIELD,...'"}, "--map without =");
}

TEST_F(ImportTest, DuplicatesOfRecordsInTheFileAreCountedAndCanBeLeftOut) {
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
}

// Enough records for the table of seen records to grow, within the file and from the file.
TEST_F(ImportTest, DuplicatesAreFoundPastTheFirstThousand) {
  std::string rows;
  for (int i = 0; i < 1500; ++i) rows += "P" + std::to_string(i) + "\n";
  write("in.csv", "PRODUCT\n" + rows + rows);
  Result r = run({"import", "--skip-duplicates", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_says(r, {"imported 1500 records", "1500 records equal to one already"}, "within");
  r = run({"import", "--skip-duplicates", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_says(r, {"imported 0 records", "3000 records equal to one already"}, "from the file");
  EXPECT_EQ(records().size(), 1500u);
}

TEST_F(ImportTest, OutOfMemoryImportsNothing) {
  write("good.csv", "PRODUCT\nKEEP\n");
  ASSERT_EQ(run({"import", "good.csv"}).status, 0);
  // Out of memory while a value grows: the import ends with code 8's text and is undone.
  write("big.csv", "PRODUCT,NOTE\nA,\"" + std::string(50000, 'x') + "\"\n");
  ::testing::internal::CaptureStderr();
  g_fail_from = 40000;
  const int status = run_tool({"import", "big.csv"});
  g_fail_from = SIZE_MAX;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("INSUFFICIENT MEMORY"), std::string::npos) << err;
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(text(recs[0].first, Field::PRODUCT), "KEEP");
}

TEST_F(ImportTest, DemoFileImportsCleanly) {
  const Result r = run({"import", std::getenv("PROMAVEN_SOURCE_DIR") + "/demo/demo.csv"s});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto recs = records();
  EXPECT_GE(recs.size(), 150u);
  std::set<std::string> vendors, zones;
  std::size_t notes_pages = 0;
  for (const auto& [rec, memo] : recs) {
    vendors.insert(text(rec, Field::VENDOR));
    zones.insert(text(rec, Field::TIME_ZON));
    notes_pages += !is_blank(std::string_view(memo.data(), memo.size()));
  }
  EXPECT_GE(vendors.size(), 50u);
  EXPECT_EQ(zones, (std::set<std::string>{"C", "E", "M", "P"}));
  EXPECT_GE(notes_pages, 3u);
  EXPECT_EQ(run({"check"}).status, 0);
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
    Result r = import({}, {path});
    EXPECT_EQ(r.status, 1);
    expect_says(r,
                {path + ": row 4 (\"Cap Co\"), cell G4: TIME_ZON: \"Hawaii\" is Hawaii time, which "
                        "the field cannot hold: it takes E, C, M or P",
                 "3 rows are good and 1 refused: --rejects FILE", "nothing imported"},
                book);
    EXPECT_TRUE(records().empty());
    // With it, the good rows, every repair named.
    r = import({"--rejects", "rejects.csv"}, {path});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_says(
        r,
        {"warning: " + path +
             ": row 2 (\"Acme Pens\"), cell F2: ZIP: 2110 read as 02110, "
             "the leading zeros a number loses put back",
         "warning: " + path +
             ": row 2 (\"Acme Pens\"), cell D2: VOICE: \"(614) 555-0111 "
             "x204\" read as (614) 555-0111 with 204 in EXTENSIO",
         "warning: " + path +
             ": row 2 (\"Acme Pens\"), cell G2: TIME_ZON: \"Eastern\" "
             "read as E",
         "warning: " + path + ": row 2 (\"Acme Pens\"), cell H2: CATALOG: TRUE read as Y",
         "warning: " + path +
             ": row 3 (\"Bay Mugs\"), cell F3: ZIP: 1234-5678 read as "
             "01234-5678",
         "warning: " + path + ": row 3 (\"Bay Mugs\"), cell I3: SAMPLES: 1 read as Y",
         "warning: " + path + ": row 6 (\"Tee Town\"), cell G6: TIME_ZON: \"CST\" read as C",
         "imported 3 records from " + path +
             " (3 repaired, 1 row refused, written to rejects.csv); MOK.DAT holds 3 "
             "records (0 before)"},
        book);
    expect_records(office_rows(ods ? "03/01/98" : "1998-03-01"), book);
    // The rejects: the row as the sheet had it, and why, read by Python's csv module.
    const auto rejected =
        lines_of(python(corpus("../read_csv.py"), {"rejects.csv"}, &r.err).value_or(""));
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
    r = import({}, {"fixed.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Expected> all = office_rows(ods ? "03/01/98" : "1998-03-01");
    all.push_back(kCaps);
    expect_records(all, book);
  }
}

TEST_F(ImportTest, WorkbookSheetsAndStrictRepairs) {
  Result r = import({"--sheet", "Other"}, {workbook("office.xlsx")});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_records({{{{Field::PRODUCT, "BAGS"}, {Field::VENDOR, "BAG BARN"}}}}, "--sheet");
  reset();
  r = import({"--sheet", "Nope"}, {workbook("office.ods")});
  EXPECT_EQ(r.status, 1);
  expect_says(r, {"has no sheet \"Nope\" (its sheets: \"Suppliers\", \"Other\")"}, "no sheet");
  // From standard input, by way of a temporary file that does not stay.
  reset();
  const std::string here = fs::current_path().string();
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string saved_tmpdir = tmpdir ? tmpdir : "";
  ::setenv("TMPDIR", here.c_str(), 1);
  r = import({"--sheet", "Other"}, {"-", read(workbook("office.ods"))});
  if (saved_tmpdir.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  }
  ASSERT_EQ(r.status, 0) << r.err;
  expect_records({{{{Field::PRODUCT, "BAGS"}, {Field::VENDOR, "BAG BARN"}}}}, "stdin");
  for (const auto& e : fs::directory_iterator(here))
    EXPECT_EQ(e.path().filename().string().find("promaven-stdin-"), std::string::npos);
  reset();
  // --strict refuses what it would repair, and says which rows are good.
  r = import({"--strict"}, {workbook("office.xlsx")});
  EXPECT_EQ(r.status, 1);
  expect_says(r,
              {"row 2 (\"Acme Pens\"), cell F2: ZIP: 2110 read as 02110, the leading zeros a "
               "number loses put back, a repair --strict refuses",
               "0 rows are good and 4 refused", "nothing imported"},
              "--strict");
  // Options for CSV files only.
  r = import({"--delimiter", ";"}, {workbook("office.ods")});
  EXPECT_EQ(r.status, 1);
  expect_says(r, {"--encoding and --delimiter are for CSV files"}, "--delimiter");
  write("in.csv", "PRODUCT\nPen\n");
  r = import({"--sheet", "Other"}, {"in.csv"});
  EXPECT_EQ(r.status, 1);
  expect_says(r, {"--sheet names a sheet of a workbook; in.csv is not one"}, "--sheet on CSV");
  // Damaged and hostile workbooks are refused, never read in part.
  for (const char* bad : {"cut.xlsx", "wide.ods"}) {
    r = import({}, {workbook(bad)});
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
  Result r = import({}, {"cr.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_says(
      r,
      {"warning: cr.csv: row 2 (\"Pen\"), cell B2: VOICE: \"(614) 555-0111 ext. 9\" read as "
       "(614) 555-0111; its extension 9 is not kept: EXTENSIO holds 12",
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
  r = import({"--raw-values"}, {"cr.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(text(records()[0].first, Field::NOTE), "'=1+2");
  // A round trip through export and import is exact, guard and all.
  r = run({"export", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read("out.csv").find(",''=1+2,"), std::string::npos) << read("out.csv");
  const auto before = records();
  reset();
  r = import({}, {"out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(text(records()[0].first, Field::NOTE), "'=1+2");
  EXPECT_EQ(records().size(), before.size());
}

}  // namespace
}  // namespace pm::tools
