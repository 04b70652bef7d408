// What the browse tests share: record sets, reading the table off the display, and a store
// under the record file that counts what each key press costs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/fixed.h"
#include "browse/views.h"
#include "data/mok.h"
#include "data/store.h"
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

// What the record file asks of its store, by kind. The record file positions with a seek from
// a range (GE or LE) and reads on from the entry last found with GT or LT.
struct Ops {
  int key_searches = 0;  // seeks from a key value: a locate, or exactly on a row's entry
  int end_searches = 0;  // seeks from either end of the order
  int steps = 0;         // seeks on from the entry last found (a read on, SKIP)
  int loads = 0;         // records read
  int positionings() const { return key_searches + end_searches; }
};

// The counts of a CountingStore: ops[k] is what the k-th key press cost (ops[0]: what came
// before the first, opening the browse).
struct Counts {
  explicit Counts(const platform::ScriptedKeyboard& keyboard)
      : keyboard_(keyboard), base_(keyboard.keys_read()) {}
  // Forgets the counts; key presses count from the next one.
  void reset() {
    ops.clear();
    base_ = keyboard_.keys_read();
  }
  Ops& now() { return ops[keyboard_.keys_read() - base_]; }
  Ops total() const {
    Ops t;
    for (const auto& [k, o] : ops) {
      t.key_searches += o.key_searches, t.end_searches += o.end_searches;
      t.steps += o.steps, t.loads += o.loads;
    }
    return t;
  }
  std::map<std::size_t, Ops> ops;

 private:
  const platform::ScriptedKeyboard& keyboard_;
  std::size_t base_;
};

// A store that forwards everything to another; the stores below change what they need.
class ForwardingStore : public data::Store {
 public:
  explicit ForwardingStore(std::unique_ptr<data::Store> inner) : inner_(std::move(inner)) {}

  data::Status open() override { return inner_->open(); }
  void close() override { inner_->close(); }
  bool is_open() const override { return inner_->is_open(); }
  data::Status create() override { return inner_->create(); }
  std::uint32_t records() override { return inner_->records(); }
  data::Status seek(data::Order order, data::Dir d, const std::string& from, data::Entry out[2],
                    int* n) override {
    return inner_->seek(order, d, from, out, n);
  }
  data::Status load(std::uint32_t pos, data::RECORD* rec, data::Memo* memo, bool* found,
                    data::Version* version) override {
    return inner_->load(pos, rec, memo, found, version);
  }
  data::Status load_record(std::uint32_t pos, data::RECORD* rec, bool* found,
                           data::Version* version) override {
    return inner_->load_record(pos, rec, found, version);
  }
  void reading_many(bool on) override { inner_->reading_many(on); }
  data::Status add(const data::RECORD& rec, const data::Memo& memo, std::uint32_t* pos,
                   data::Version* version) override {
    return inner_->add(rec, memo, pos, version);
  }
  data::Status put(std::uint32_t pos, data::Version* version, const data::RECORD& rec,
                   const data::Memo& memo) override {
    return inner_->put(pos, version, rec, memo);
  }
  data::Status erase(std::uint32_t pos, data::Version version) override {
    return inner_->erase(pos, version);
  }
  data::Status begin_batch() override { return inner_->begin_batch(); }
  data::Status end_batch(bool commit) override { return inner_->end_batch(commit); }
  data::Status find(data::Order order, const std::string& after, std::string_view text,
                    data::Entry* out, bool* found) override {
    return inner_->find(order, after, text, out, found);
  }
  data::Status rebuild() override { return inner_->rebuild(); }
  data::Status positions(std::vector<std::uint32_t>* out) override {
    return inner_->positions(out);
  }
  std::vector<std::string> verify() override { return inner_->verify(); }

 protected:
  std::unique_ptr<data::Store> inner_;
};

// A store that forwards to another and counts its seeks and loads.
class CountingStore final : public ForwardingStore {
 public:
  CountingStore(std::unique_ptr<data::Store> inner, Counts& counts)
      : ForwardingStore(std::move(inner)), counts_(counts) {}

  data::Status seek(data::Order order, data::Dir d, const std::string& from, data::Entry out[2],
                    int* n) override {
    Ops& o = counts_.now();
    if (d == data::Dir::GT || d == data::Dir::LT)
      ++o.steps;
    else if (from.empty() || from == data::max_cursor())
      ++o.end_searches;
    else
      ++o.key_searches;
    return inner_->seek(order, d, from, out, n);
  }
  data::Status load(std::uint32_t pos, data::RECORD* rec, data::Memo* memo, bool* found,
                    data::Version* version) override {
    ++counts_.now().loads;
    return inner_->load(pos, rec, memo, found, version);
  }
  data::Status load_record(std::uint32_t pos, data::RECORD* rec, bool* found,
                           data::Version* version) override {
    ++counts_.now().loads;
    return inner_->load_record(pos, rec, found, version);
  }

 private:
  Counts& counts_;
};

// The harness's record file, closed there and opened again through a CountingStore, with a
// Context of the harness's devices on it. Procedures run on `ctx`; h.mok is not used meanwhile.
struct CountedFile {
  explicit CountedFile(Harness& harness)
      : h(harness),
        counts(h.keyboard),
        mok(std::make_unique<CountingStore>(
            data::make_store(data::Location(h.dir.file("MOK.DAT"), {})), counts)),
        ctx{mok, h.shared, h.scr, h.printer} {
    h.mok.close();
    mok.OPEN();
    if (mok.ERRORCODE() != 0) throw std::runtime_error("open: " + std::string(mok.ERROR()));
    mok.CLEAR();
    mok.GET(0);  // no current record, buffer blank, as at start-up
    counts.reset();
  }
  // Runs `proc` on ctx with the keys, as Harness::run.
  bool run(const std::function<void(Context&)>& proc, std::string_view keys) {
    return h.run([&](Context&) { proc(ctx); }, keys);
  }

  Harness& h;
  Counts counts;
  data::Mok mok;
  Context ctx;
};

}  // namespace pm::browse::test
