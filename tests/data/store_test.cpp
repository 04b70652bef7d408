// The Store interface called directly, on every store: seeks in every direction from inside,
// below and above what a store may hold of an order (the server store keeps a window of it),
// and after changes made through the store.
#include "data/store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "contract.h"

namespace pm::data::testing {
namespace {

std::string product_of(int i) {
  char p[8];
  std::snprintf(p, sizeof p, "P%03d", i);
  return p;
}

}  // namespace

// Records P000..P099 at positions 1..100; every seek names its entries by product. A seek goes
// on from an entry handed out before it only in `step` (GT/LT from it); the others jump. The
// window the server store reads around a positioning at P050 holds P048..P073 (GE) or
// P027..P052 (LE): a step from outside it must not be answered from it.
TEST_P(StoreTest, SeeksInsideBelowAndAboveWhatIsHeld) {
  enum class Change { NONE, ADD_AFTER_50, ERASE_51 };
  const struct {
    const char* name;
    Dir first;      // a positioning at P050 first
    Change change;  // then this change
    Dir d;          // then this seek
    int from;       // from the entry of this product (-1: "", 100: max_cursor())
    std::vector<std::string> want;
  } cases[] = {
      {"step inside", Dir::GE, Change::NONE, Dir::GT, 50, {"P051", "P052"}},
      {"step back inside", Dir::LE, Change::NONE, Dir::LT, 50, {"P049", "P048"}},
      {"below, ascending", Dir::GE, Change::NONE, Dir::GT, 10, {"P011", "P012"}},
      {"above, descending", Dir::LE, Change::NONE, Dir::LT, 90, {"P089", "P088"}},
      {"below, descending", Dir::GE, Change::NONE, Dir::LT, 10, {"P009", "P008"}},
      {"above, ascending", Dir::LE, Change::NONE, Dir::GT, 90, {"P091", "P092"}},
      {"past the window's end", Dir::GE, Change::NONE, Dir::GT, 73, {"P074", "P075"}},
      {"before the window's start", Dir::LE, Change::NONE, Dir::LT, 27, {"P026", "P025"}},
      {"after an add", Dir::GE, Change::ADD_AFTER_50, Dir::GT, 50, {"P050A", "P051"}},
      {"after an erase", Dir::GE, Change::ERASE_51, Dir::GT, 50, {"P052", "P053"}},
      {"after an erase, descending", Dir::LE, Change::ERASE_51, Dir::LT, 53, {"P052", "P050"}},
      {"the last", Dir::GE, Change::NONE, Dir::GT, 98, {"P099"}},
      {"the first", Dir::LE, Change::NONE, Dir::LT, 1, {"P000"}},
      {"none after the last", Dir::GE, Change::NONE, Dir::GT, 99, {}},
      {"from below every entry", Dir::GE, Change::NONE, Dir::GE, -1, {"P000", "P001"}},
      {"from above every entry", Dir::GE, Change::NONE, Dir::LE, 100, {"P099", "P098"}},
  };
  {
    auto s = backend->store();
    ASSERT_TRUE(s->create().ok());
    ASSERT_TRUE(s->open().ok());
    Memo blank;
    blank.fill(' ');
    for (int i = 0; i < 100; ++i) {
      std::uint32_t pos = 0;
      Version v = 0;
      ASSERT_TRUE(s->add(rec({"PRODUCT=" + product_of(i)}), blank, &pos, &v).ok());
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = backend->store();
    ASSERT_TRUE(s->open().ok());
    // Every entry's cursor, read in one pass from the start, and its product.
    std::vector<std::string> cursors;
    std::vector<std::uint32_t> positions;
    Entry e[2];
    int n = 0;
    ASSERT_TRUE(s->seek(Key::BY_PRODUCT, Dir::GE, "", e, &n).ok());
    while (n > 0) {
      cursors.push_back(e[0].cursor);
      positions.push_back(e[0].pos);
      ASSERT_TRUE(s->seek(Key::BY_PRODUCT, Dir::GT, cursors.back(), e, &n).ok());
    }
    ASSERT_EQ(cursors.size(), 100u);

    ASSERT_TRUE(s->seek(Key::BY_PRODUCT, c.first, cursors[50], e, &n).ok());
    ASSERT_EQ(e[0].pos, positions[50]);
    Memo blank;
    blank.fill(' ');
    Version v = 0, added_version = 0;
    std::uint32_t added = 0;
    if (c.change == Change::ADD_AFTER_50) {
      ASSERT_TRUE(s->add(rec({"PRODUCT=P050A"}), blank, &added, &added_version).ok());
    } else if (c.change == Change::ERASE_51) {
      RECORD r;
      Memo m;
      bool found = false;
      ASSERT_TRUE(s->load(positions[51], &r, &m, &found, &v).ok());
      ASSERT_TRUE(s->erase(positions[51], v).ok());
    }
    const std::string from = c.from < 0 ? "" : c.from >= 100 ? max_cursor() : cursors[c.from];
    ASSERT_TRUE(s->seek(Key::BY_PRODUCT, c.d, from, e, &n).ok());
    std::vector<std::string> got;
    for (int i = 0; i < n; ++i) {
      RECORD r;
      Memo m;
      bool found = false;
      ASSERT_TRUE(s->load(e[i].pos, &r, &m, &found, &v).ok());
      ASSERT_TRUE(found);
      got.emplace_back(rtrim(field_text(r, Field::PRODUCT)));
    }
    EXPECT_EQ(got, c.want);
    if (c.change != Change::NONE) {
      // The change is undone for the next case.
      if (added != 0) {
        ASSERT_TRUE(s->erase(added, added_version).ok());
      } else {
        ASSERT_TRUE(s->add(rec({"PRODUCT=P051"}), blank, &added, &v).ok());
      }
    }
  }
}

}  // namespace pm::data::testing
