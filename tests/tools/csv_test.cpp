/*
 * Checks the CSV reader and writer on text held in memory. A reader is built over a string stream
 * and asked for rows until it returns false; its error is then looked at, since the end of input
 * and a fault both stop it that way. Tables of cases fix what is accepted and where a fault is
 * placed, with lines and columns counted from 1. Two random tests with fixed seeds add a
 * write-and-read round trip and a run over arbitrary bytes.
 */
#include "tools/csv.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace pm::tools::csv {
namespace {

using Values = std::vector<std::vector<std::string>>;

// Reads everything; stops at the first error, which is returned through `error`.
Values read_all(const std::string& text, std::optional<Error>* error = nullptr) {
  std::istringstream in(text);
  Reader reader(in);
  Values out;
  Row row;
  // One Row is refilled for each call, so the values are copied out before the next one.
  while (reader.next(&row)) {
    out.emplace_back();
    for (const Field& f : row) out.back().push_back(f.value);
  }
  if (error) *error = reader.error();
  return out;
}

TEST(Csv, ReadsRfc4180) {
  struct Case {
    const char* name;
    std::string text;
    Values rows;
  } cases[] = {
      {"plain", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"LF and no final break", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"quoted", "\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}},
      {"quoted line breaks", "\"one\r\ntwo\nthree\",x\n", {{"one\r\ntwo\nthree", "x"}}},
      {"empty quoted", "\"\",a\n", {{"", "a"}}},
      {"blanks kept", " a , b \n", {{" a ", " b "}}},
      {"empty lines skipped", "\n\r\na\n\n\nb\n\n", {{"a"}, {"b"}}},
      {"byte order mark", "\xEF\xBB\xBFname\n", {{"name"}}},
      {"UTF-8 passes", "caf\xC3\xA9\n", {{"caf\xC3\xA9"}}},
  };
  for (const Case& c : cases) {
    std::optional<Error> error;
    EXPECT_EQ(read_all(c.text, &error), c.rows) << c.name;
    // The message is evaluated only when the expectation fails, so an empty optional is not
    // dereferenced here.
    EXPECT_FALSE(error) << c.name << ": " << error->message;
  }
}

TEST(Csv, ErrorsNameLineAndColumn) {
  // An unclosed quote is reported where it opened, {2, 1}, not where the input ran out. Columns
  // count characters: two é take four bytes, yet the quote after them is at column 3.
  struct Case {
    const char* name;
    std::string text;
    Position at;
  } cases[] = {
      {"unclosed", "a\n\"b,\nc\n", {2, 1}},
      {"quote in field", "a\nb\"c\n", {2, 2}},
      {"text after quote", "\"x\"y\n", {1, 4}},
      {"bare CR", "a\rb\n", {1, 2}},
      {"columns count characters", "\xC3\xA9\xC3\xA9\"\n", {1, 3}},
      {"after a quoted line break", "\"a\nb\"c\n", {2, 3}},
  };
  for (const Case& c : cases) {
    std::optional<Error> error;
    read_all(c.text, &error);
    // ASSERT rather than EXPECT, because the next line dereferences the error.
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->at, c.at) << c.name << ": " << error->at.line << ":" << error->at.column;
  }
}

TEST(Csv, RowsAreNumberedAsASpreadsheetShowsThem) {
  // Header row 1; an empty line is a row; a quoted line break starts none.
  std::istringstream in("NAME,NOTE\r\nA,\"two\r\nlines\"\r\n\r\nB,x\nC,\"a\nb\nc\"\nD,y\n");
  Reader reader(in);
  Row row;
  // A's field spans two lines but is row 2; the empty line takes 3 without being returned, so B is
  // 4. C covers three lines as row 5, and D is 6.
  std::vector<std::pair<std::string, std::size_t>> seen;
  while (reader.next(&row)) seen.emplace_back(row[0].value, reader.row());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{
                      {"NAME", 1}, {"A", 2}, {"B", 4}, {"C", 5}, {"D", 6}}));
}

TEST(Csv, CarriageReturnsAloneEndLinesWhenAsked) {
  std::istringstream in("a,\"one\rtwo\"\r\rb,c\r");
  Reader reader(in);
  // Set before the first row is read; by default a bare CR is an error, as in the table above.
  reader.set_cr_lines();
  Row row;
  ASSERT_TRUE(reader.next(&row));
  EXPECT_EQ(row[1].value, "one\ntwo");
  ASSERT_TRUE(reader.next(&row));
  EXPECT_EQ(row[0].value, "b");
  // The empty line between the two CRs counts as row 2, though next() passes over it.
  EXPECT_EQ(reader.row(), 3u);
  EXPECT_EQ(row[0].start, (Position{4, 1}));  // the quoted break is a line
  EXPECT_FALSE(reader.next(&row));
  EXPECT_FALSE(reader.error());
}

TEST(Csv, LocateMapsValueBytesToTheInput) {
  std::istringstream in(
      "x,\"a\"\"b\nc\xC3\xA9"
      "d\"\n");
  Reader reader(in);
  Row row;
  ASSERT_TRUE(reader.next(&row));
  const Field& f = row[1];
  // The literal is split before d because a hex escape would otherwise take the d as another
  // digit.
  ASSERT_EQ(f.value,
            "a\"b\nc\xC3\xA9"
            "d");
  EXPECT_EQ(locate(f, 0), (Position{1, 4}));
  EXPECT_EQ(locate(f, 2), (Position{1, 7}));  // after the doubled quote
  EXPECT_EQ(locate(f, 4), (Position{2, 1}));
  EXPECT_EQ(locate(f, 7), (Position{2, 3}));  // after a two-byte character
}

TEST(Csv, WrittenRowsReadBackUnchanged) {
  std::mt19937 rng(7);
  // The two bytes of é are drawn singly, so values can hold broken UTF-8 and must still come back
  // byte for byte.
  const std::string alphabet = "ab ,\"\r\n\xC3\xA9x";
  for (int trial = 0; trial < 300; ++trial) {
    Values rows(1 + rng() % 3);
    const std::size_t width = 1 + rng() % 4;
    std::ostringstream out;
    for (auto& row : rows) {
      for (std::size_t i = 0; i < width; ++i) {
        std::string v;
        for (std::size_t n = rng() % 6; n > 0; --n) v.push_back(alphabet[rng() % alphabet.size()]);
        row.push_back(v);
      }
      // A row of one empty field would be an empty line, which holds no row.
      if (width == 1 && row[0].empty()) row[0] = "z";
      write_row(out, row);
    }
    std::optional<Error> error;
    ASSERT_EQ(read_all(out.str(), &error), rows) << out.str();
    ASSERT_FALSE(error);
  }
}

TEST(Csv, ArbitraryBytesNeverBreakTheReader) {
  std::mt19937 rng(11);
  // The bytes of the byte order mark are drawn singly, so partial and misplaced marks turn up too.
  const std::string alphabet = "a,\"\r\n\xEF\xBB\xBF";
  for (int trial = 0; trial < 2000; ++trial) {
    std::string text;
    for (std::size_t n = rng() % 40; n > 0; --n) text.push_back(alphabet[rng() % alphabet.size()]);
    std::optional<Error> error;
    read_all(text, &error);
    if (error) {
      EXPECT_GE(error->at.line, 1u);
      EXPECT_GE(error->at.column, 1u);
    }
  }
}

TEST(Csv, QuoteOnlyWhenNeeded) {
  EXPECT_EQ(quote("plain text"), "plain text");
  // An empty value gets no quotes, which is why the round trip above avoids rows of one empty
  // field.
  EXPECT_EQ(quote(""), "");
  EXPECT_EQ(quote("a,b"), "\"a,b\"");
  EXPECT_EQ(quote("say \"x\""), "\"say \"\"x\"\"\"");
  EXPECT_EQ(quote("two\nlines"), "\"two\nlines\"");
}

}  // namespace
}  // namespace pm::tools::csv
