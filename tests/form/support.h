// Helpers shared by the form tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/fixed.h"
#include "data/record.h"
#include "support/harness.h"

namespace pm::test {

inline std::string_view text_of(const data::RECORD& r, data::Field f) {
  return data::field_text(r, f);
}

// The stored field, without its trailing blanks.
inline std::string stored(const data::RECORD& r, std::string_view name) {
  return std::string(rtrim(text_of(r, *data::field_by_name(name))));
}

// Prepares a request on the record at `position` as a browse does: the record read, ACTION set.
inline void request(Harness& h, std::int16_t action, std::uint32_t position = 1) {
  h.mok.GET(position);
  ASSERT_EQ(h.mok.ERRORCODE(), 0);
  h.shared.ACTION = action;
}

// The memo of the record at `position`, as stored.
inline std::string memo_at(Harness& h, std::uint32_t position) {
  h.mok.GET(position);
  EXPECT_EQ(h.mok.ERRORCODE(), 0) << "no record at " << position;
  return std::string(h.mok.COMMENTS.begin(), h.mok.COMMENTS.end());
}

// Whether any row of the display holds `needle`.
inline bool shows(const Harness& h, std::string_view needle) {
  for (int row = 1; row <= 25; ++row)
    if (h.text(row).find(needle) != std::string::npos) return true;
  return false;
}

// Checks every cell of `text` at (row, col) for its character and attribute.
inline void expect_cells(const Harness& h, int row, int col, std::string_view text,
                         std::uint8_t attr) {
  SCOPED_TRACE(testing::Message() << "row " << row << " col " << col << " \"" << text << '"');
  EXPECT_EQ(h.text(row, col, static_cast<int>(text.size())), text);
  for (std::size_t i = 0; i < text.size(); ++i)
    EXPECT_EQ(h.attr(row, col + static_cast<int>(i)), attr) << "at col " << col + i;
}

// A memo filled to the brim: 67 lines of 76 characters, every line different.
inline std::string full_memo() {
  std::string m;
  for (int line = 1; line <= 67; ++line) {
    std::string l = "LINE " + std::to_string(line) + " ";
    while (l.size() < 76) l += static_cast<char>('a' + (line + l.size()) % 26);
    m += l;
  }
  return m;
}

}  // namespace pm::test
