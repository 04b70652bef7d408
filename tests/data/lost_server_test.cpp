// A change whose store lost its server: made once more when it certainly was not made, read
// back when its outcome is unknown, and reported with server_lost() when nothing settles it
// (as is one another program held back for too long).
// A store that forwards to the SQLite file plays the server and fails as told.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/fixed.h"
#include "contract.h"
#include "data/mok.h"
#include "data/sqlite_store.h"
#include "data/store.h"
#include "scratch.h"

namespace pm::data::testing {
namespace {

// What the next change does before (or instead of) being made.
enum class Fault {
  None,
  Unsent,      // 15 and not made, once
  LostAfter,   // made, then 14 with the outcome unknown
  LostBefore,  // not made, 14 with the outcome unknown
  LostUnread,  // not made, 14 unknown, and reads fail with 15 afterwards
  Held,        // not made: another program held what it needed for too long
};

class FlakyStore final : public Store {
 public:
  explicit FlakyStore(std::string path) : inner_(std::move(path)) {}
  Fault fault = Fault::None;
  int writes = 0;  // changes that reached the inner store

  Status open() override { return inner_.open(); }
  void close() override { inner_.close(); }
  bool is_open() const override { return inner_.is_open(); }
  Status create() override { return inner_.create(); }
  std::uint32_t records() override { return inner_.records(); }
  Status seek(Order o, Dir d, const std::string& from, Entry out[2], int* n) override {
    if (unreadable_) return {E_INVALID_DRIVE, "gone"};
    return inner_.seek(o, d, from, out, n);
  }
  Status load(std::uint32_t pos, RECORD* rec, Memo* memo, bool* found, Version* v) override {
    if (unreadable_) return {E_INVALID_DRIVE, "gone"};
    return inner_.load(pos, rec, memo, found, v);
  }
  Status add(const RECORD& r, const Memo& m, std::uint32_t* pos, Version* v) override {
    return write([&] { return inner_.add(r, m, pos, v); });
  }
  Status put(std::uint32_t pos, Version* v, const RECORD& r, const Memo& m) override {
    return write([&] { return inner_.put(pos, v, r, m); });
  }
  Status erase(std::uint32_t pos, Version v) override {
    return write([&] { return inner_.erase(pos, v); });
  }
  Status begin_batch() override { return inner_.begin_batch(); }
  Status end_batch(bool c) override { return inner_.end_batch(c); }
  Status find(Order o, const std::string& a, std::string_view t, Entry* e, bool* f) override {
    return inner_.find(o, a, t, e, f);
  }
  Status rebuild() override { return inner_.rebuild(); }
  Status positions(std::vector<std::uint32_t>* out) override { return inner_.positions(out); }
  std::vector<std::string> verify() override { return inner_.verify(); }

 private:
  template <class F>
  Status write(F made) {
    const Fault f = std::exchange(fault, Fault::None);
    Status unknown(E_UNKNOWN_OS, "lost under way");
    unknown.outcome_unknown = true;
    switch (f) {
      case Fault::None:
        ++writes;
        return made();
      case Fault::Unsent:
        return {E_INVALID_DRIVE, "not sent"};
      case Fault::LostAfter:
        ++writes;
        made();
        return unknown;
      case Fault::LostBefore:
        return unknown;
      case Fault::LostUnread:
        unreadable_ = true;
        return unknown;
      case Fault::Held:
        return {E_ACCESS_DENIED, std::string(kHeldByOther)};
    }
    return {};
  }
  SqliteStore inner_;
  bool unreadable_ = false;
};

struct Flaky {
  Flaky() {
    auto s = std::make_unique<FlakyStore>(dir.file("MOK.DAT"));
    store = s.get();
    std::string msg;
    if (!Mok::create(dir.file("MOK.DAT"), &msg)) throw std::runtime_error(msg);
    mok = std::make_unique<Mok>(std::move(s));
    mok->OPEN();
  }
  void put_product(const char* p) {
    mok->CLEAR();
    assign(field(mok->rec, Field::PRODUCT), p);
  }
  ScratchDir dir;
  FlakyStore* store;
  std::unique_ptr<Mok> mok;
};

TEST(LostServer, AChangeIsSettledByWhatTheFileHolds) {
  struct Case {
    Fault fault;
    int code;      // ERRORCODE after the change
    bool lost;     // server_lost()
    bool unknown;  // outcome_unknown()
    int writes;    // changes made
  };
  const Case cases[] = {
      {Fault::Unsent, 0, false, false, 1},      // made on the second try
      {Fault::LostAfter, 0, false, false, 1},   // read back: it is there
      {Fault::LostBefore, 14, true, false, 0},  // read back: it is not
      {Fault::LostUnread, 14, true, true, 0},   // cannot be read back
      {Fault::Held, 5, true, false, 0},         // kept like a change that never got through
  };
  for (const char* op : {"ADD", "PUT", "DELETE"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op) + " fault " + std::to_string(static_cast<int>(c.fault)));
      Flaky f;
      f.put_product("OTHER");
      f.mok->ADD();
      f.put_product("MUG");
      f.mok->ADD();
      ASSERT_EQ(f.mok->ERRORCODE(), 0);
      const std::uint32_t mug = f.mok->POINTER();
      f.store->writes = 0;
      f.store->fault = c.fault;
      const std::string op_name = op;
      if (op_name == "ADD") {
        f.put_product("CAP");
        f.mok->ADD();
      } else if (op_name == "PUT") {
        assign(field(f.mok->rec, Field::CITY), "CHICAGO");
        f.mok->PUT();
      } else {
        f.mok->DELETE();
      }
      EXPECT_EQ(f.mok->ERRORCODE(), c.code) << f.mok->detail();
      EXPECT_EQ(f.mok->server_lost(), c.lost);
      EXPECT_EQ(f.mok->outcome_unknown(), c.unknown);
      EXPECT_EQ(f.store->writes, c.writes);
      if (c.fault == Fault::LostUnread) continue;
      // What the file holds agrees with what was reported.
      const std::uint32_t made = c.code == 0 ? 1u : 0u;
      const std::uint32_t expect = op_name == "ADD"      ? 2u + made
                                   : op_name == "DELETE" ? 2u - made
                                                         : 2u;
      EXPECT_EQ(f.mok->RECORDS(), expect);
      if (op_name == "ADD" && c.code == 0) {
        EXPECT_EQ(f.mok->POINTER(), 3u);
      }
      if (op_name == "PUT") {
        f.mok->GET(mug);
        EXPECT_EQ(rtrim(field_text(f.mok->rec, Field::CITY)), c.code == 0 ? "CHICAGO" : "");
        // A change that succeeded leaves the file's version current: a second one goes through.
        if (c.code == 0) {
          assign(field(f.mok->rec, Field::CITY), "BOSTON");
          f.mok->PUT();
          EXPECT_EQ(f.mok->ERRORCODE(), 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace pm::data::testing
