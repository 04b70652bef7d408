// The record-file contract suite: every operation, every OPEN outcome, the key order rules and
// durability, run against the Store interface through the record file (Mok). Each store
// implementation runs the same tests unchanged: it provides a Backend (a place for one record
// file and the few ways a test damages it) and instantiates the suites once:
//
//   INSTANTIATE_TEST_SUITE_P(Name, MokTest, ::testing::Values(maker));
//   INSTANTIATE_TEST_SUITE_P(Name, OpenTest, ::testing::Values(maker));
//   INSTANTIATE_TEST_SUITE_P(Name, StoreTest, ::testing::Values(maker));
//
// (tests/data/sqlite_backend.cpp does it for the SQLite file.)
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fixed.h"
#include "data/layout.h"
#include "data/mok.h"
#include "data/record.h"
#include "data/store.h"
#include "scratch.h"

namespace pm::data::testing {

// The ways a test damages a record file behind the program's back.
enum class Damage {
  KEY_MISSING,          // the key's index is gone (OPEN: 46)
  COUNTERS_MISSING,     // the record count and last position are gone (OPEN: 46)
  LAST_POS_BELOW,       // the last position given out is one less, below the highest one held
                        // when that record is there (OPEN: 46)
  KEY_VALUES_WRONG,     // every record is entered under a wrong value of the key (verify)
  EXTRA_COLUMN,         // the records carry a column the layout lacks (OPEN: fatal 47)
  NO_RECORDS_TABLE,     // the records are kept in some other shape (OPEN: fatal 47)
  KEY_ON_OTHER_COLUMN,  // the key's index orders by another key's values (OPEN: fatal 42)
  MEMO_TOO_LONG,        // record 2's memo is 6,000 bytes, the table's check dropped (reads: 60)
  RECORD_TOO_SHORT,     // record 2 is one byte, the table's check dropped (reads: 47)
};

// The SQL names both stores give a key, for the damage a test does: its index ("mok_by_class"),
// its column ("k_class") and the column of another key (to build an index on the wrong one).
struct KeyNames {
  std::string index;
  std::string column;
  std::string other;
};
inline KeyNames key_names(Key key) {
  const auto k = static_cast<std::size_t>(key);
  return {index_name(k), kKeyColumn[k], kKeyColumn[(k + 2) % KEY_COUNT]};
}

// One place a store keeps one record file in. Made fresh for each test, with no record file;
// everything it made is gone when it goes.
class Backend {
 public:
  virtual ~Backend() = default;
  // A new store on the record file, not open. Every call is a separate handle, as a second
  // program would have; a child process may call it after fork.
  virtual std::unique_ptr<Store> store() = 0;
  // Whether there is any record file (or anything else) at the place.
  virtual bool exists() = 0;
  // Everything stored, as bytes, to tell whether an operation changed anything.
  virtual std::string snapshot() = 0;
  // Removes the record file.
  virtual void remove() = 0;
  virtual void damage(Damage d, Key key) = 0;
  // From now on a new store may only read the record file (OPEN: 67); false puts it back.
  virtual void set_read_only(bool read_only) = 0;
};

struct BackendMaker {
  std::string name;
  std::function<std::unique_ptr<Backend>()> make;
};

inline std::ostream& operator<<(std::ostream& os, const BackendMaker& m) {
  return os << m.name;
}

// Names the instantiated tests after the backend.
struct BackendName {
  std::string operator()(const ::testing::TestParamInfo<BackendMaker>& info) const {
    return info.param.name;
  }
};

// Makes a record file with `n` records, PRODUCT "P<i>" and CLASS cycling through three codes.
inline void fill(Backend& backend, int n) {
  {
    const Status c = backend.store()->create();
    ASSERT_TRUE(c.ok()) << c.detail;
  }
  Mok m(backend.store());
  m.OPEN();
  ASSERT_EQ(m.ERRORCODE(), 0);
  ASSERT_TRUE(m.begin_batch());
  for (int i = 0; i < n; ++i) {
    m.rec = rec({"PRODUCT=P" + std::to_string(i), "CLASS=" + std::string(1, "ABC"[i % 3])});
    m.COMMENTS.fill(' ');
    m.ADD();
    ASSERT_EQ(m.ERRORCODE(), 0);
  }
  ASSERT_TRUE(m.end_batch(true));
}

// A fresh backend per test.
class ContractTest : public ::testing::TestWithParam<BackendMaker> {
 protected:
  ContractTest() : backend(GetParam().make()) {}
  std::unique_ptr<Backend> backend;
};

// The operations on an empty record file, open.
class MokTest : public ContractTest {
 protected:
  MokTest() : mok(made()) {
    mok.OPEN();
    if (mok.ERRORCODE() != 0) throw std::runtime_error(std::string(mok.ERROR()));
  }

  std::uint32_t add(const RECORD& r, std::string memo = {}) {
    mok.rec = r;
    mok.COMMENTS.fill(' ');
    std::copy_n(memo.begin(), std::min(memo.size(), MEMO_SIZE), mok.COMMENTS.begin());
    mok.ADD();
    EXPECT_EQ(mok.ERRORCODE(), 0) << mok.ERROR();
    return mok.POINTER();
  }

  // Reads forward (or backward) to the end from the current order position, returning the
  // trimmed `f` of each record read.
  std::vector<std::string> read_all(bool forward = true, Field f = Field::PRODUCT) {
    std::vector<std::string> out;
    for (int guard = 0; guard < 1000; ++guard) {
      forward ? mok.NEXT() : mok.PREVIOUS();
      if (mok.ERRORCODE() != 0) break;
      out.emplace_back(rtrim(field_text(mok.rec, f)));
    }
    return out;
  }

  std::string product() const { return std::string(rtrim(field_text(mok.rec, Field::PRODUCT))); }

  Mok mok;

 private:
  std::unique_ptr<Store> made() {
    auto s = backend->store();
    const Status c = s->create();
    if (!c.ok()) throw std::runtime_error("create: " + c.detail);
    return s;
  }
};

// The history, on an empty record file, open.
class HistoryTest : public MokTest {
 protected:
  // Makes the record at `pos` current, with its version.
  void get(std::uint32_t pos) {
    mok.GET(pos);
    ASSERT_EQ(mok.ERRORCODE(), 0);
  }
  void put(std::uint32_t pos, std::initializer_list<std::string_view> values, std::string memo) {
    get(pos);
    for (std::string_view v : values) {
      const RECORD r = rec({v});
      const std::size_t eq = v.find('=');
      for (const FieldInfo& f : FIELDS) {
        if (f.name == v.substr(0, eq))
          std::memcpy(reinterpret_cast<char*>(&mok.rec) + f.offset,
                      reinterpret_cast<const char*>(&r) + f.offset, f.width);
      }
    }
    mok.COMMENTS.fill(' ');
    std::copy(memo.begin(), memo.end(), mok.COMMENTS.begin());
    mok.PUT();
    ASSERT_EQ(mok.ERRORCODE(), 0) << mok.detail();
  }
};

// The Store interface itself, on a place without a record file.
class StoreTest : public ContractTest {};

// OPEN and BUILD on record files in every state.
class OpenTest : public ContractTest {
 protected:
  void make(int n) { fill(*backend, n); }

  // Every key lists every record exactly once.
  static void expect_every_key_complete(Mok& m) {
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
      std::set<std::uint32_t> seen;
      m.SET(static_cast<Key>(k));
      while (!m.IS_EOF()) {
        m.NEXT();
        if (m.ERRORCODE() != 0) break;
        seen.insert(m.POINTER());
      }
      EXPECT_EQ(seen.size(), m.RECORDS()) << KEYS[k].name;
    }
    EXPECT_EQ(m.verify(), std::vector<std::string>{});
  }
};

}  // namespace pm::data::testing
