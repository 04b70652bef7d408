// What the browse tests share: record sets, reading the table off the display, and a record
// file wrapper that counts the operations each key press costs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/fixed.h"
#include "browse/views.h"
#include "data/mok.h"
#include "platform/headless.h"
#include "support/harness.h"

namespace pm::browse::test {

using pm::test::Harness;
using pm::test::rec;

// Records PRODUCT "ITEM 01".."ITEM nn" (each with its own VENDOR, CLASS and TOLL), added in
// reverse order so that key order and record position differ.
inline std::vector<data::RECORD> numbered(int n) {
  std::vector<data::RECORD> out;
  for (int i = n; i >= 1; --i) {
    const std::string s = (i < 10 ? "0" : "") + std::to_string(i);
    out.push_back(rec({"PRODUCT=ITEM " + s, "VENDOR=VENDOR " + s, "CLASS=C" + s, "LINE=LINE " + s,
                       "TOLL=(800) 555-00" + s}));
  }
  return out;
}

inline std::string item(int i) {
  return (i < 10 ? "ITEM 0" : "ITEM ") + std::to_string(i);
}

// "ITEM a".."ITEM b", then blanks up to ten rows.
inline std::vector<std::string> items(int a, int b) {
  std::vector<std::string> out;
  for (int i = a; i <= b; ++i) out.push_back(item(i));
  out.resize(PAGE_ROWS);
  return out;
}

inline int column_of(const View& v, data::Field f) {
  for (const Column& c : v.columns)
    if (c.field == f) return c.col;
  return 0;
}
inline int width_of(const View& v, data::Field f) {
  for (const Column& c : v.columns)
    if (c.field == f) return c.width;
  return 0;
}

// What the table shows in one column, rows 1..10, blanks trimmed.
inline std::vector<std::string> shown(const Harness& h, const View& v,
                                      data::Field f = data::Field::PRODUCT) {
  std::vector<std::string> out;
  for (int r = 0; r < PAGE_ROWS; ++r)
    out.emplace_back(rtrim(h.text(TABLE_TOP + r, column_of(v, f), width_of(v, f))));
  return out;
}

inline int bar_col(const View& v) {
  return v.screen.items[ITEM_BAR].col;
}

// The table row (1..10) shown in the bar colour, 0 when none. The bar covers 77 columns in
// blue on light grey.
inline int bar_row(const Harness& h, const View& v) {
  int found = 0;
  for (int r = 1; r <= PAGE_ROWS; ++r) {
    if (h.attr(TABLE_TOP + r - 1, bar_col(v)) != 0x71) continue;
    for (int c = bar_col(v); c < bar_col(v) + TABLE_WIDTH; ++c)
      if (h.attr(TABLE_TOP + r - 1, c) != 0x71) return -1;  // a partial bar
    if (found) return -2;                                   // two bars
    found = r;
  }
  return found;
}

inline std::string repeat(std::string_view keys, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += keys;
  return s;
}

// Record-file operations, by kind.
struct Ops {
  int set = 0;        // SET key: before the first entry
  int set_key = 0;    // SET key, key: the first entry not below the buffer's key value
  int set_exact = 0;  // SET key, key, position
  int next = 0, previous = 0, skip = 0, get = 0;
  int reads() const { return next + previous + get; }
  int positionings() const { return set + set_key + set_exact; }
};

// The record file as the browse engine uses it, forwarding to the harness's Mok and counting
// every operation under the number of keys read since the last reset(): ops[k] is what the
// k-th key press cost (ops[0]: opening the browse).
class CountingFile {
 public:
  CountingFile(data::Mok& mok, const platform::ScriptedKeyboard& keyboard)
      : rec(mok.rec), mok_(mok), keyboard_(keyboard), base_(keyboard.keys_read()) {}

  // Forgets the counts; key presses count from the next one.
  void reset() {
    ops.clear();
    caches = flushes = 0;
    base_ = keyboard_.keys_read();
  }

  data::RECORD& rec;
  std::map<std::size_t, Ops> ops;
  Ops total() const {
    Ops t;
    for (const auto& [k, o] : ops) {
      t.set += o.set, t.set_key += o.set_key, t.set_exact += o.set_exact;
      t.next += o.next, t.previous += o.previous, t.skip += o.skip, t.get += o.get;
    }
    return t;
  }

  std::uint32_t RECORDS() { return mok_.RECORDS(); }
  void CLEAR(int n = 0) { mok_.CLEAR(n); }
  void SET(data::Key k) { ++now().set, mok_.SET(k); }
  void SET(data::Key k, data::Key by) { ++now().set_key, mok_.SET(k, by); }
  void SET(data::Key k, data::Key by, std::uint32_t p) { ++now().set_exact, mok_.SET(k, by, p); }
  void NEXT() { ++now().next, mok_.NEXT(); }
  void PREVIOUS() { ++now().previous, mok_.PREVIOUS(); }
  void SKIP(int n) { ++now().skip, mok_.SKIP(n); }
  bool IS_EOF() const { return mok_.IS_EOF(); }
  bool IS_BOF() const { return mok_.IS_BOF(); }
  void GET(std::uint32_t p) { ++now().get, mok_.GET(p); }
  std::uint32_t POINTER() const { return mok_.POINTER(); }
  std::string_view ERROR() const { return mok_.ERROR(); }
  void CACHE(data::Key k, double f) { ++caches, mok_.CACHE(k, f); }
  void FLUSH(data::Key k) { ++flushes, mok_.FLUSH(k); }
  std::uint32_t FIND(data::Key k, std::uint32_t p, std::string_view text) {
    return mok_.FIND(k, p, text);
  }
  int caches = 0, flushes = 0;

 private:
  Ops& now() { return ops[keyboard_.keys_read() - base_]; }
  data::Mok& mok_;
  const platform::ScriptedKeyboard& keyboard_;
  std::size_t base_;
};

}  // namespace pm::browse::test
