// The record file kept on a PostgreSQL server: the same answers as the SQLite file for every
// operation, each OPEN outcome, several programs on one database, and a server connection that
// goes away.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/fixed.h"
#include "data/mok.h"
#include "data/scratch.h"
#include "server.h"

namespace pm::data {
namespace {

using pm::testing::TestDatabase;
using testing::rec;

Location on(const TestDatabase& db) {
  return Location{{}, db.conninfo()};
}

// A record file made and opened on a fresh database.
struct Served {
  Served() : mok(on(db)) {
    std::string msg;
    if (!Mok::create(on(db), &msg)) throw std::runtime_error(msg);
    mok.OPEN();
    if (mok.ERRORCODE() != 0) throw std::runtime_error(std::string(mok.ERROR()));
  }
  TestDatabase db;
  Mok mok;
};

std::uint32_t add(Mok& m, const RECORD& r, std::string_view memo = {}) {
  m.rec = r;
  m.COMMENTS.fill(' ');
  std::copy(memo.begin(), memo.end(), m.COMMENTS.begin());
  m.ADD();
  EXPECT_EQ(m.ERRORCODE(), 0) << m.ERROR() << " " << m.detail();
  return m.POINTER();
}

std::string product(const Mok& m) {
  return std::string(rtrim(field_text(m.rec, Field::PRODUCT)));
}

// Every field value is drawn from a few short texts so that keys repeat, with lower case and
// bytes above 0x7F among them.
RECORD random_record(std::mt19937& rng) {
  static const char* const kTexts[] = {"",     "a",    "A",  "ab", "AB", "b",
                                       "\x84", "\x9A", "zz", "_",  "[",  "m n"};
  auto pick = [&] { return kTexts[rng() % std::size(kTexts)]; };
  RECORD r;
  clear(r);
  for (Field f : {Field::PRODUCT, Field::CLASS, Field::LINE, Field::VENDOR, Field::ZIP, Field::CITY,
                  Field::NOTE}) {
    assign(field(r, f), pick());
  }
  return r;
}

// The same operations on the SQLite file and on the server, step by step: every outcome, the
// record read, the order flags and the count must agree. This covers the page windows the
// server store reads ahead with (continuations in both directions, turning round, reads after
// changes) against the file whose behaviour the other tests pin down.
TEST(ServerStore, AnswersLikeTheFileOperationForOperation) {
  testing::ScratchDir dir;
  const std::string path = dir.file("MOK.DAT");
  std::string msg;
  ASSERT_TRUE(Mok::create(path, &msg)) << msg;
  Mok file(path);
  file.OPEN();
  Served served;
  Mok& server = served.mok;
  ASSERT_EQ(file.ERRORCODE(), 0);

  std::mt19937 rng(20261223);
  auto both = [&](auto&& op) {
    op(file);
    op(server);
  };
  // Enough records that reads run past the first window of a page and its continuations.
  for (int i = 0; i < 90; ++i) {
    const RECORD r = random_record(rng);
    const std::string memo = i % 3 ? "" : "note " + std::to_string(i);
    both([&](Mok& m) { add(m, r, memo); });
  }
  for (int step = 0; step < 4000; ++step) {
    const auto what = static_cast<unsigned>(rng() % 100);
    const Key key = static_cast<Key>(rng() % KEY_COUNT);
    const RECORD probe = random_record(rng);
    const auto pos = static_cast<std::uint32_t>(rng() % 100);
    const int n = static_cast<int>(rng() % 7) - 3;
    std::string done;
    both([&](Mok& m) {
      if (what < 4) {
        m.SET(key);
        done = "SET";
      } else if (what < 8) {
        m.rec = probe;
        m.SET(key, key);
        done = "SET by value";
      } else if (what < 11) {
        m.rec = probe;
        m.SET(key, key, pos);
        done = "SET on entry";
      } else if (what < 50) {
        m.NEXT();
        done = "NEXT";
      } else if (what < 80) {
        m.PREVIOUS();
        done = "PREVIOUS";
      } else if (what < 84) {
        m.SKIP(n);
        done = "SKIP " + std::to_string(n);
      } else if (what < 88) {
        m.GET(pos);
        done = "GET";
      } else if (what < 92) {
        m.rec = probe;
        m.ADD();
        done = "ADD";
      } else if (what < 96) {
        m.rec = probe;
        m.PUT();
        done = "PUT";
      } else {
        m.DELETE();
        done = "DELETE";
      }
    });
    SCOPED_TRACE("step " + std::to_string(step) + ": " + done);
    ASSERT_EQ(file.ERRORCODE(), server.ERRORCODE()) << server.detail();
    ASSERT_EQ(file.POINTER(), server.POINTER());
    ASSERT_EQ(file.IS_EOF(), server.IS_EOF());
    ASSERT_EQ(file.IS_BOF(), server.IS_BOF());
    ASSERT_EQ(file.RECORDS(), server.RECORDS());
    ASSERT_EQ(std::memcmp(&file.rec, &server.rec, sizeof file.rec), 0);
    ASSERT_EQ(file.COMMENTS, server.COMMENTS);
  }
  EXPECT_TRUE(server.verify().empty());
}

TEST(ServerStore, OpenOutcomes) {
  struct Case {
    const char* name;
    const char* damage;  // SQL run on a fresh record file
    int code;
  } cases[] = {
      {"sound", "", 0},
      {"a key index missing", "DROP INDEX mok_by_vendor", E_REBUILD},
      {"a key index left invalid",
       "UPDATE pg_index SET indisvalid = false WHERE indexrelid = 'mok_by_class'::regclass",
       E_REBUILD},
      {"the counters missing", "DROP TABLE mok_meta", E_REBUILD},
      {"counters that cannot be right", "UPDATE mok_meta SET records = 5, last_pos = 1", E_REBUILD},
      {"only reading allowed",
       "CREATE ROLE READER LOGIN; GRANT SELECT ON mok, mok_meta, mok_layout TO READER",
       E_READ_ONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db;
    std::string msg;
    ASSERT_TRUE(Mok::create(on(db), &msg)) << msg;
    if (*c.damage) {
      std::string damage = c.damage;  // READER: the database's own reading role
      for (std::size_t at; (at = damage.find("READER")) != std::string::npos;)
        damage.replace(at, 6, db.reader());
      db.sql(damage);
    }
    Location at = on(db);
    if (c.code == E_READ_ONLY) at.database += " user=" + db.reader();
    Mok m(at);
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), c.code) << m.detail();
    EXPECT_TRUE(m.is_open());
    if (c.code == E_READ_ONLY) {
      m.rec = rec({"PRODUCT=PEN"});
      m.ADD();
      EXPECT_EQ(m.ERRORCODE(), E_READ_ONLY);
      db.sql("DROP OWNED BY " + db.reader() + "; DROP ROLE " + db.reader());
    }
    if (c.code == E_REBUILD) {
      m.rec = rec({"PRODUCT=X"});
      m.ADD();  // refused until BUILD
      EXPECT_EQ(m.ERRORCODE(), E_REBUILD);
      m.BUILD();
      EXPECT_TRUE(m.verify().empty());
      add(m, rec({"PRODUCT=PEN"}));
      Mok again(on(db));
      again.OPEN();
      EXPECT_EQ(again.ERRORCODE(), 0);
    }
  }

  // Closed outcomes: nothing of ours there, refused, a declaration that contradicts ours.
  struct Closed {
    const char* name;
    const char* setup;  // SQL on an empty database
    const char* user;
    int code;
  } closed[] = {
      {"no record file", "", "", E_NOT_FOUND},
      {"someone else's table mok", "CREATE TABLE mok(a int)", "", 11},
      {"a newer layout",
       "CREATE TABLE mok(a int); CREATE TABLE mok_layout(id int, app text, version int);"
       "INSERT INTO mok_layout VALUES (1, 'PMOK', 5)",
       "", 11},
      {"a role the server does not know", "", " user=nobody_here", E_ACCESS_DENIED},
      {"the memo of another type",
       "CREATE TABLE mok_layout(id int, app text, version int);"
       "INSERT INTO mok_layout VALUES (1, 'PMOK', 1);"
       "CREATE TABLE mok(pos bigint NOT NULL, ver bigint NOT NULL, rec bytea NOT NULL, memo text "
       "NOT NULL, k_product bytea NOT NULL, k_class bytea NOT NULL, k_line bytea NOT NULL, "
       "k_vendor bytea NOT NULL, k_zip bytea NOT NULL, ft text NOT NULL)",
       "", E_INVALID_MEMO},
  };
  for (const Closed& c : closed) {
    SCOPED_TRACE(c.name);
    TestDatabase db;
    if (*c.setup) db.sql(c.setup);
    Mok m(Location{{}, db.conninfo() + c.user});
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), c.code) << m.detail();
    EXPECT_FALSE(m.is_open());
    // Nothing was made.
    if (c.code == E_NOT_FOUND) {
      Mok again(on(db));
      again.OPEN();
      EXPECT_EQ(again.ERRORCODE(), E_NOT_FOUND);
    }
  }

  struct Fatal {
    const char* name;
    const char* damage;
    int code;
  } fatal[] = {
      {"a column of another type", "ALTER TABLE mok ALTER COLUMN k_zip TYPE text",
       E_INVALID_RECORD_DECL},
      {"a key on something else",
       "DROP INDEX mok_by_zip; CREATE INDEX mok_by_zip ON mok (k_vendor)", E_INVALID_KEY_DECL},
  };
  for (const Fatal& c : fatal) {
    SCOPED_TRACE(c.name);
    TestDatabase db;
    std::string msg;
    ASSERT_TRUE(Mok::create(on(db), &msg)) << msg;
    db.sql(c.damage);
    Mok m(on(db));
    try {
      m.OPEN();
      ADD_FAILURE() << "OPEN returned " << m.ERRORCODE();
    } catch (const FatalError& e) {
      EXPECT_EQ(e.code, c.code) << e.what();
    }
  }
}

// What others could hang on our tables to drop, change or hide rows is refused at OPEN, named
// (the faults seen: a trigger deleting every row imported, a policy hiding half of them from
// export).
TEST(ServerStore, TriggersRulesAndRowSecurityAreRefused) {
  struct Case {
    const char* sql;
    const char* named;
  } cases[] = {
      {"CREATE FUNCTION gone() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN DELETE FROM mok WHERE "
       "pos = NEW.pos; RETURN NULL; END'; CREATE TRIGGER eat AFTER INSERT ON mok FOR EACH ROW "
       "EXECUTE FUNCTION gone()",
       "trigger eat on mok"},
      {"CREATE RULE quiet AS ON UPDATE TO mok_meta DO INSTEAD NOTHING", "rule quiet on mok_meta"},
      {"ALTER TABLE mok ENABLE ROW LEVEL SECURITY; CREATE POLICY half ON mok USING (pos % 2 = 0)",
       "row-level security on mok"},
      {"ALTER TABLE mok FORCE ROW LEVEL SECURITY", "row-level security on mok"},
      {"CREATE POLICY idle ON mok_meta USING (true)", "policy idle on mok_meta"},
      {"CREATE RULE forget AS ON INSERT TO mok_history DO INSTEAD NOTHING",
       "rule forget on mok_history"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    TestDatabase db;
    std::string msg;
    ASSERT_TRUE(Mok::create(on(db), &msg)) << msg;
    db.sql(c.sql);
    Mok m(on(db));
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), E_INVALID_FORMAT);
    EXPECT_NE(std::string(m.detail()).find(c.named), std::string::npos) << m.detail();
    EXPECT_FALSE(m.is_open());
  }
}

// Export reads the positions and the counter at once: rows missing from what the server hands
// over fail the read.
TEST(ServerStore, PositionsAgreeWithTheCounter) {
  Served s;
  for (const char* p : {"A", "B", "C"}) add(s.mok, rec({std::string("PRODUCT=") + p}));
  EXPECT_EQ(s.mok.positions().size(), 3u);
  s.db.sql("UPDATE mok_meta SET records = 4");
  EXPECT_THROW(s.mok.positions(), FatalError);
}

TEST(ServerStore, NoServerAndNoDatabaseAreToldApartWithTheServersMessage) {
  testing::ScratchDir dir;
  TestDatabase db;
  struct Case {
    std::string conninfo;
    int code;
    const char* says;
  } cases[] = {
      {"host=" + dir.path().string() + " dbname=x", 15, "No such file"},
      {db.conninfo() + "_missing", 3, "does not exist"},
  };
  // No server is waited for here (ServerWaits has the wait): the open fails at once.
  ::setenv("PROMAVEN_SERVER_WAIT", "0", 1);
  for (const Case& c : cases) {
    Mok m(Location{{}, c.conninfo});
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), c.code);
    EXPECT_FALSE(m.is_open());
    EXPECT_NE(std::string(m.detail()).find(c.says), std::string::npos) << m.detail();
  }
  ::unsetenv("PROMAVEN_SERVER_WAIT");
}

TEST(ServerStore, CreateRefusesADatabaseThatHasOne) {
  TestDatabase db;
  std::string msg;
  ASSERT_TRUE(Mok::create(on(db), &msg)) << msg;
  EXPECT_FALSE(Mok::create(on(db), &msg));
  EXPECT_NE(msg.find("already"), std::string::npos) << msg;
}

// Two programs on one database: each change is refused when the other changed or deleted the
// record since it was read, and the reader then sees the other's version.
TEST(ServerStore, AChangeFromAnOldReadIsRefused) {
  Served s;
  const std::uint32_t pen = add(s.mok, rec({"PRODUCT=PEN", "VENDOR=ACME"}));
  add(s.mok, rec({"PRODUCT=CUP", "VENDOR=ACME"}));
  Mok other(on(s.db));
  other.OPEN();
  ASSERT_EQ(other.ERRORCODE(), 0);

  s.mok.GET(pen);
  other.GET(pen);
  assign(field(other.rec, Field::VENDOR), "OTHER");
  other.PUT();
  ASSERT_EQ(other.ERRORCODE(), 0);

  for (auto change : {&Mok::PUT, &Mok::DELETE}) {
    assign(field(s.mok.rec, Field::VENDOR), "MINE");
    (s.mok.*change)();
    EXPECT_EQ(s.mok.ERRORCODE(), E_NOT_AVAILABLE);
    EXPECT_EQ(s.mok.ERROR(), "RECORD NOT AVAILABLE");
    EXPECT_EQ(s.mok.detail(), kChangedByOther);
  }
  s.mok.GET(pen);
  EXPECT_EQ(rtrim(field_text(s.mok.rec, Field::VENDOR)), "OTHER");
  // Read again, the change goes through; now the other program's read is the old one.
  assign(field(s.mok.rec, Field::VENDOR), "MINE");
  s.mok.PUT();
  EXPECT_EQ(s.mok.ERRORCODE(), 0);
  other.DELETE();
  EXPECT_EQ(other.ERRORCODE(), E_NOT_AVAILABLE);
  s.mok.DELETE();
  EXPECT_EQ(s.mok.ERRORCODE(), 0);
  other.PUT();  // its read is older than the delete
  EXPECT_EQ(other.ERRORCODE(), E_NOT_AVAILABLE);
  EXPECT_EQ(other.detail(), kDeletedByOther);
  other.GET(pen);
  EXPECT_EQ(other.ERRORCODE(), E_RECORD_NOT_FOUND);

  // Adds never conflict, and each program's count follows the other's changes.
  add(s.mok, rec({"PRODUCT=HAT"}));
  add(other, rec({"PRODUCT=HAT"}));
  EXPECT_EQ(other.RECORDS(), 3u);
  s.mok.SET(Key::BY_PRODUCT);
  std::vector<std::string> seen;
  for (s.mok.NEXT(); s.mok.ERRORCODE() == 0; s.mok.NEXT()) seen.push_back(product(s.mok));
  EXPECT_EQ(seen, (std::vector<std::string>{"CUP", "HAT", "HAT"}));
  EXPECT_EQ(s.mok.RECORDS(), 3u);
}

// Each change another program makes is news to a program on the same database, the count read
// again with it; its own changes are not news, and a refused one tells nobody.
TEST(ServerStore, AChangeElsewhereIsNews) {
  Served s;
  Mok other(on(s.db));
  other.OPEN();
  ASSERT_EQ(other.ERRORCODE(), 0);
  EXPECT_GE(s.mok.change_socket(), 0);
  // Bounded: the news comes within a second on a quiet machine.
  auto news = [&] {
    for (int i = 0; i < 500; ++i) {
      if (s.mok.changed_elsewhere()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  const std::uint32_t pen = add(s.mok, rec({"PRODUCT=PEN"}));
  EXPECT_FALSE(s.mok.changed_elsewhere());
  std::uint32_t cup = 0;
  const struct {
    const char* what;
    std::function<void()> change;
    std::uint32_t records;
  } steps[] = {
      {"an add", [&] { cup = add(other, rec({"PRODUCT=CUP"})); }, 2},
      {"a change",
       [&] {
         other.GET(pen);
         assign(field(other.rec, Field::VENDOR), "OTHER");
         other.PUT();
       },
       2},
      {"a delete",
       [&] {
         other.GET(cup);
         other.DELETE();
       },
       1},
      {"a batch",
       [&] {
         other.begin_batch();
         add(other, rec({"PRODUCT=HAT"}));
         add(other, rec({"PRODUCT=CAP"}));
         other.end_batch(true);
       },
       3},
  };
  for (const auto& step : steps) {
    step.change();
    ASSERT_EQ(other.ERRORCODE(), 0) << step.what;
    EXPECT_TRUE(news()) << step.what;
    EXPECT_EQ(s.mok.RECORDS(), step.records) << step.what;  // without reading a record
    EXPECT_FALSE(s.mok.changed_elsewhere()) << step.what;   // many notices, one piece of news
  }
  // The other program's read of PEN is old now: its change is refused and tells nobody, while
  // a change made after it is still news.
  other.GET(pen);
  s.mok.GET(pen);
  assign(field(s.mok.rec, Field::VENDOR), "MINE");
  s.mok.PUT();
  ASSERT_EQ(s.mok.ERRORCODE(), 0);
  other.PUT();
  EXPECT_EQ(other.ERRORCODE(), E_NOT_AVAILABLE);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(s.mok.changed_elsewhere());
  other.GET(pen);
  other.DELETE();
  ASSERT_EQ(other.ERRORCODE(), 0);
  EXPECT_TRUE(news());
}

// A positioning sees every change saved before it, also in the middle of a page read ahead.
TEST(ServerStore, APositioningSeesWhatOthersSaved) {
  Served s;
  for (const char* p : {"B", "D", "F"}) add(s.mok, rec({std::string("PRODUCT=") + p}));
  Mok other(on(s.db));
  other.OPEN();
  s.mok.SET(Key::BY_PRODUCT);
  s.mok.NEXT();
  EXPECT_EQ(product(s.mok), "B");
  add(other, rec({"PRODUCT=C"}));
  other.GET(3);
  other.DELETE();
  ASSERT_EQ(other.ERRORCODE(), 0);
  s.mok.rec = rec({"PRODUCT=B"});
  s.mok.SET(Key::BY_PRODUCT, Key::BY_PRODUCT, s.mok.POINTER());
  std::vector<std::string> seen;
  for (s.mok.NEXT(); s.mok.ERRORCODE() == 0; s.mok.NEXT()) seen.push_back(product(s.mok));
  EXPECT_EQ(seen, (std::vector<std::string>{"B", "C", "D"}));
}

TEST(ServerStore, ABatchIsOneTransactionSentWithCopy) {
  Served s;
  add(s.mok, rec({"PRODUCT=FIRST"}));
  for (bool commit : {false, true}) {
    ASSERT_TRUE(s.mok.begin_batch());
    for (int i = 0; i < 25000; ++i) {
      add(s.mok, rec({"PRODUCT=P" + std::to_string(i % 977), "VENDOR=V" + std::to_string(i)}),
          i % 100 ? "" : "memo line");
    }
    // A change inside the batch sees the batch's own records.
    s.mok.GET(7);
    ASSERT_EQ(s.mok.ERRORCODE(), 0);
    s.mok.DELETE();
    ASSERT_EQ(s.mok.ERRORCODE(), 0);
    ASSERT_TRUE(s.mok.end_batch(commit));
    // The find index set aside is whole again, after the commit as after the rollback.
    Mok other(on(s.db));
    other.OPEN();
    EXPECT_EQ(other.ERRORCODE(), 0) << other.detail();
    EXPECT_EQ(other.RECORDS(), commit ? 25000u : 1u);
    EXPECT_EQ(s.mok.RECORDS(), other.RECORDS());
    EXPECT_EQ(other.verify(), std::vector<std::string>{});
  }
  // The lock that said the find index was being made is let go.
  EXPECT_TRUE(s.mok.verify().empty());
  EXPECT_EQ(
      pm::testing::query_value(s.db.conninfo(),
                               "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                               "database = (SELECT oid FROM pg_database WHERE datname = "
                               "current_database())"),
      "0");
  s.mok.GET(25001);
  EXPECT_EQ(s.mok.ERRORCODE(), 0);
  EXPECT_EQ(product(s.mok), "P" + std::to_string(24999 % 977));
}

// The batch's COPY is fed by a thread of its own while the records are made. Its session ended
// by the server in the middle: the batch fails as a whole and nothing of it is stored.
TEST(ServerStore, ABatchWhoseSessionEndsMidCopyStoresNothing) {
  Served s;
  add(s.mok, rec({"PRODUCT=FIRST"}));
  ASSERT_TRUE(s.mok.begin_batch());
  for (int i = 0; i < 15000; ++i) {
    s.mok.rec = rec({"PRODUCT=P" + std::to_string(i)});
    s.mok.COMMENTS.fill(' ');
    s.mok.ADD();
  }
  const std::string copying = "FROM pg_stat_activity WHERE datname = '" + s.db.name() +
                              "' AND query LIKE 'COPY mok%' AND pid <> pg_backend_pid()";
  ASSERT_EQ(pm::testing::query_value(s.db.conninfo(), "SELECT count(*) " + copying), "1");
  s.db.sql("SELECT pg_terminate_backend(pid) " + copying);
  for (int i = 0; i < 500; ++i) {
    if (pm::testing::query_value(s.db.conninfo(), "SELECT count(*) " + copying) == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < 15000 && s.mok.ERRORCODE() == 0; ++i) {
    s.mok.rec = rec({"PRODUCT=Q" + std::to_string(i)});
    s.mok.ADD();
  }
  EXPECT_FALSE(s.mok.end_batch(true));
  EXPECT_NE(s.mok.ERRORCODE(), 0);
  Mok other(on(s.db));
  other.OPEN();
  EXPECT_EQ(other.ERRORCODE(), 0);
  EXPECT_EQ(other.RECORDS(), 1u);
  EXPECT_TRUE(other.verify().empty());
  // The program goes on: its next read makes a new connection.
  s.mok.GET(1);
  EXPECT_EQ(s.mok.ERRORCODE(), 0);
  EXPECT_EQ(product(s.mok), "FIRST");
}

TEST(ServerStore, CheckFindsDamageAndBuildMendsIt) {
  Served s;
  for (int i = 0; i < 50; ++i) add(s.mok, rec({"PRODUCT=P" + std::to_string(i)}));
  s.db.sql(
      "UPDATE mok SET k_product = k_class WHERE pos = 7; DROP INDEX mok_by_zip;"
      "UPDATE mok_meta SET records = 49");
  const auto problems = s.mok.verify();
  auto has = [&](std::string_view text) {
    for (const std::string& p : problems) {
      if (p.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("key BY_PRODUCT: 1 record is entered under a wrong key value"));
  EXPECT_TRUE(has("key BY_ZIP is missing"));
  EXPECT_TRUE(has("record count is 49"));

  // Two programs rebuilding at once take turns.
  Mok a(on(s.db)), b(on(s.db));
  a.OPEN();
  b.OPEN();
  EXPECT_EQ(a.ERRORCODE(), E_REBUILD);
  std::string failed;
  std::thread other([&] {
    try {
      b.BUILD();
    } catch (const std::exception& e) {
      failed = e.what();
    }
  });
  try {
    a.BUILD();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  other.join();
  EXPECT_EQ(failed, "");
  EXPECT_TRUE(a.verify().empty());
  EXPECT_EQ(a.RECORDS(), 50u);
}

// The check walks each key's index itself (index-only, so the entries are the index's own):
// an index listing other values, one out of order and one missing an entry are each found, and
// only the damage done. The damage swaps the index's storage for that of an index built
// otherwise, behind the server's back.
TEST(ServerStore, CheckComparesEachKeyWithItsRecords) {
  auto swap_in = [](TestDatabase& db, const std::string& built) {
    db.sql("CREATE INDEX mok_other ON mok " + built +
           "; UPDATE pg_class a SET relfilenode = b.relfilenode FROM pg_class b WHERE "
           "(a.relname, b.relname) IN (('mok_by_class', 'mok_other'), ('mok_other', "
           "'mok_by_class')); DROP INDEX mok_other");
  };
  const struct {
    const char* name;
    const char* built;
    const char* reported;
  } cases[] = {
      {"entries of another key", "(k_line)",
       "key BY_CLASS lists records under values other than those they are entered under"},
      {"entries out of order", "(k_class DESC)", "key BY_CLASS is out of order"},
      {"an entry missing", "(k_class) WHERE pos <> 5", "key BY_CLASS lists 29 of 30 records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Served s;
    for (int i = 0; i < 30; ++i) {
      add(s.mok, rec({"PRODUCT=P" + std::to_string(i), "CLASS=" + std::string(1, "ABC"[i % 3]),
                      "LINE=L" + std::to_string(i % 7)}));
    }
    swap_in(s.db, c.built);
    Mok m(on(s.db));
    m.OPEN();
    ASSERT_EQ(m.ERRORCODE(), 0) << m.detail();
    EXPECT_EQ(m.verify(), std::vector<std::string>{c.reported});
  }
}

// Records out of their shape (the table's own checks dropped first), at a position no
// operation reads, or with a find text other than their own; no pg_trgm, or a piece of the find
// index missing, so that every find reads the records: each is found, in the words the SQLite
// file's check uses, and finds still find.
TEST(ServerStore, CheckFindsEachDamageOfTheRecords) {
  const struct {
    const char* damage;
    const char* reported;
  } cases[] = {
      {"UPDATE mok SET ft = 'x' WHERE pos = 3",
       "the find index: 1 record is entered under a wrong text"},
      {"ALTER TABLE mok DROP CONSTRAINT mok_memo_check; UPDATE mok SET memo = "
       "convert_to(repeat('x', 6000), 'UTF8') WHERE pos = 3",
       "1 memo is malformed"},
      {"ALTER TABLE mok DROP CONSTRAINT mok_rec_check; UPDATE mok SET rec = '\\x00' WHERE pos = 3",
       "1 record is not 342 bytes"},
      {"ALTER TABLE mok DROP CONSTRAINT mok_pos_check; UPDATE mok SET pos = 0 WHERE pos = 1",
       "1 record stands at a position below 1, where no record can be read"},
      {"DROP EXTENSION pg_trgm CASCADE",
       "the find index is missing: the database has no pg_trgm extension, so every find reads "
       "the records (CREATE EXTENSION pg_trgm, then BUILD)"},
      {"DROP INDEX mok_find_3", "the find index (mok_find_3) is missing"},
      {"DROP VIEW mok_fields", "the view mok_fields is missing or out of date"},
      {"DROP FUNCTION mok_text(bytea) CASCADE", "the view mok_fields is missing or out of date"},
      {"DROP VIEW mok_fields; CREATE VIEW mok_fields AS SELECT pos FROM mok",
       "the view mok_fields is missing or out of date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    Served s;
    for (int i = 0; i < 5; ++i) add(s.mok, rec({"PRODUCT=P" + std::to_string(i)}));
    s.db.sql(c.damage);
    Mok m(on(s.db));
    m.OPEN();
    const auto problems = m.verify();
    EXPECT_NE(std::find(problems.begin(), problems.end(), c.reported), problems.end())
        << ::testing::PrintToString(problems);
    m.CLEAR();
    EXPECT_EQ(m.FIND(Key::BY_PRODUCT, 0, "p4", false), 5u);
  }
}

// A connection the server ends: a read connects again and repeats; a change sent on a
// connection already ended goes through on a new one; a change under way when its connection
// goes is never reported as done: it is read back, and the next read shows what the server
// holds.
TEST(ServerStore, ALostConnection) {
  Served s;
  for (const char* p : {"A", "B", "C"}) add(s.mok, rec({std::string("PRODUCT=") + p}));
  const std::string others =
      "FROM pg_stat_activity WHERE datname = '" + s.db.name() + "' AND pid <> pg_backend_pid()";
  // Ends the other sessions and waits until they are gone (each end awaited by the server, and
  // then none left in the list).
  auto drop_connections = [&] {
    s.db.sql("SELECT pg_terminate_backend(pid, 30000) " + others);
    for (int i = 0; i < 500; ++i) {
      if (pm::testing::query_value(s.db.conninfo(), "SELECT count(*) " + others) == "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  drop_connections();
  s.mok.SET(Key::BY_PRODUCT);
  s.mok.NEXT();
  EXPECT_EQ(s.mok.ERRORCODE(), 0);
  EXPECT_EQ(product(s.mok), "A");

  drop_connections();
  add(s.mok, rec({"PRODUCT=D"}));
  EXPECT_EQ(s.mok.RECORDS(), 4u);

  // The add waits for a lock another session holds, and its connection is ended meanwhile.
  std::string lost;
  {
    PGconn* holder = PQconnectdb(s.db.conninfo().c_str());
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE mok_meta IN ACCESS EXCLUSIVE MODE"));
    // The add is ended while it waits, and only once it has ended is the lock let go: the
    // server's answer to the end comes when the session is gone, so the add can never take
    // the lock and go on. A slow machine only makes the wait for the add longer.
    bool waited = false;
    std::thread killer([&] {
      for (int i = 0; i < 6000 && !waited; ++i) {
        waited =
            pm::testing::query_value(s.db.conninfo(), "SELECT count(*) " + others +
                                                          " AND wait_event_type = 'Lock'") != "0";
        if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      s.db.sql("SELECT pg_terminate_backend(pid, 30000) " + others +
               " AND wait_event_type = 'Lock'");
      // The add's outcome is then settled by reading: the lock must go for that.
      PQclear(PQexec(holder, "ROLLBACK"));
    });
    s.mok.rec = rec({"PRODUCT=E"});
    s.mok.ADD();
    killer.join();
    PQfinish(holder);
    ASSERT_TRUE(waited) << "the add never waited for the lock";
  }
  // Read back, the add is found not made: the outcome is known, and the caller told that the
  // server went away under it.
  EXPECT_EQ(s.mok.ERRORCODE(), 14);
  EXPECT_TRUE(s.mok.server_lost());
  EXPECT_FALSE(s.mok.outcome_unknown());
  EXPECT_NE(std::string(s.mok.detail()).find("does not hold the change"), std::string::npos)
      << s.mok.detail();
  s.mok.SET(Key::BY_PRODUCT);
  s.mok.PREVIOUS();
  EXPECT_EQ(s.mok.ERRORCODE(), 0);
  EXPECT_EQ(product(s.mok), "D");
  EXPECT_EQ(s.mok.RECORDS(), 4u);
  EXPECT_TRUE(s.mok.verify().empty());
}

// A server of the test's own, to be stopped and restarted under a program (`settings`: lines
// added to its configuration), with a record file made on it.
struct OwnServer {
  explicit OwnServer(const std::string& settings = {}) {
    if (!settings.empty()) ::setenv("PROMAVEN_PG_SETTINGS", settings.c_str(), 1);
    const int started = run("start", " >/dev/null");
    ::unsetenv("PROMAVEN_PG_SETTINGS");
    if (started != 0) throw std::runtime_error("the test's server could not be started");
    std::ifstream info(server + "/conninfo");
    std::getline(info, conninfo);
    std::string msg;
    if (!Mok::create(at(), &msg)) {
      run("stop");
      throw std::runtime_error(msg);
    }
  }
  ~OwnServer() { run("stop"); }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;
  int run(const std::string& cmd, const char* tail = "") const {
    return std::system((script + " " + cmd + " " + server + tail).c_str());
  }
  Location at() const { return {{}, conninfo}; }

  testing::ScratchDir dir;
  std::string script = std::string(PROMAVEN_SOURCE) + "/scripts/pg-server.sh";
  std::string server = (dir.path() / "server").string();
  std::string conninfo;
};

// The server restarted while a program has the record file open: its next read and its next
// change simply go on.
TEST(ServerStore, AServerRestartedUnderAProgram) {
  OwnServer own;
  Mok m(own.at());
  m.OPEN();
  ASSERT_EQ(m.ERRORCODE(), 0);
  add(m, rec({"PRODUCT=BEFORE"}));
  ASSERT_EQ(own.run("restart"), 0);
  m.SET(Key::BY_PRODUCT);
  m.NEXT();
  EXPECT_EQ(m.ERRORCODE(), 0);
  EXPECT_EQ(product(m), "BEFORE");
  ASSERT_EQ(own.run("restart"), 0);
  add(m, rec({"PRODUCT=AFTER"}));
  EXPECT_EQ(m.RECORDS(), 2u);
}

// With a synchronous standby named, a change's commit waits for it after the change's rows were
// sent. A session ended in that wait confirms nothing, and neither does reading the change back
// on that server (it holds the commit alone): the server stopped while the program makes sure
// (a failover's demotion), the change is not reported saved and its outcome is unknown.
TEST(ServerStore, AChangeWhoseCommitWaitsForAStandbyIsNotDoneUntilConfirmed) {
  OwnServer own("synchronous_commit = on");
  const std::string& conninfo = own.conninfo;
  Mok m(own.at());
  m.OPEN();
  ASSERT_EQ(m.ERRORCODE(), 0);
  const std::uint32_t pos = add(m, rec({"PRODUCT=BEFORE"}));
  PGconn* admin = PQconnectdb(conninfo.c_str());
  PGresult* set = PQexec(admin, "ALTER SYSTEM SET synchronous_standby_names = 'never_connects'");
  ASSERT_EQ(PQresultStatus(set), PGRES_COMMAND_OK) << PQerrorMessage(admin);
  PQclear(set);
  PQclear(PQexec(admin, "SELECT pg_reload_conf()"));
  PQfinish(admin);
  // Sessions take the setting once the server has read it again: a new one shows when.
  for (int i = 0; i < 500 && pm::testing::query_value(conninfo, "SHOW synchronous_standby_names") !=
                                 "never_connects";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string waiting = "FROM pg_stat_activity WHERE wait_event = 'SyncRep'";
  auto wait_for_a_waiter = [&] {
    for (int i = 0; i < 6000; ++i) {
      if (pm::testing::query_value(conninfo, "SELECT count(*) " + waiting) != "0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  bool waited = false, confirmed = false;
  std::thread stopper([&] {
    waited = wait_for_a_waiter();
    if (waited)
      pm::testing::query_value(conninfo, "SELECT pg_terminate_backend(pid, 30000) " + waiting);
    confirmed = waited && wait_for_a_waiter();
    [[maybe_unused]] const int rc = own.run("down");
  });
  ::setenv("PROMAVEN_SERVER_WAIT", "0", 1);
  m.GET(pos);
  assign(field(m.rec, Field::PRODUCT), "AFTER");
  m.PUT();
  stopper.join();
  ::unsetenv("PROMAVEN_SERVER_WAIT");
  ASSERT_TRUE(waited) << "the change never waited for the standby";
  EXPECT_TRUE(confirmed) << "the change read back was not made sure of";
  EXPECT_NE(m.ERRORCODE(), 0);
  EXPECT_TRUE(m.server_lost());
  EXPECT_TRUE(m.outcome_unknown());
}

}  // namespace
}  // namespace pm::data

namespace pm::data {
namespace {

// The server's find goes through LIKE over a text column: the characters LIKE gives a meaning
// to, and bytes above 0x7F, stand for themselves; the index is derived data that OPEN misses,
// BUILD makes and check verifies.
TEST(ServerStore, FindTakesEveryCharacterLiterally) {
  Served s;
  const std::uint32_t pct = add(s.mok, rec({"PRODUCT=PEN", "NOTE=50% off"}));
  const std::uint32_t und = add(s.mok, rec({"PRODUCT=MUG", "NOTE=a_b"}));
  const std::uint32_t bsl = add(s.mok, rec({"PRODUCT=CAP", "NOTE=back\\slash"}));
  const std::uint32_t hi = add(s.mok, rec({"PRODUCT=HAT", "CITY=K\x84LN"}));
  add(s.mok, rec({"PRODUCT=BAG", "NOTE=plain"}));
  struct Case {
    const char* text;
    std::uint32_t want;
  } cases[] = {{"%", pct}, {"_", und}, {"\\", bsl}, {"\x84", hi}, {"k\x84ln", hi}, {"a%b", 0}};
  auto check = [&] {
    for (const Case& c : cases) {
      EXPECT_EQ(s.mok.FIND(Key::BY_PRODUCT, 0, c.text), c.want) << c.text;
    }
  };
  check();
  s.db.sql("DROP INDEX mok_find_3");
  Mok again(on(s.db));
  again.OPEN();
  EXPECT_EQ(again.ERRORCODE(), E_REBUILD);
  EXPECT_NE(again.verify(), std::vector<std::string>{});
  again.BUILD();
  EXPECT_EQ(again.verify(), std::vector<std::string>{});
  check();
}

// The find index is kept in pieces, one per class of positions. A file of the older layout (one
// find index) opens asking for BUILD, which makes the pieces; pieces missing while another
// program builds them (it holds the find lock) need no BUILD, and a find reads the records.
// A database of layout 2 (before the history) opens with 46 and takes no change until BUILD
// has made the history; its records stay as they were. The history records the role and the
// session's application_name; a role that may not write the history may only read.
TEST(ServerStore, TheLayoutBeforeTheHistoryIsUpgradedByBuild) {
  Served s;
  add(s.mok, rec({"PRODUCT=MUG", "VENDOR=ACME"}));
  s.mok.close();
  auto value = [&](const std::string& sql) {
    return pm::testing::query_value(s.db.conninfo(), sql);
  };
  s.db.sql("DROP TABLE mok_history; UPDATE mok_layout SET version = 2");
  Mok older(on(s.db));
  older.OPEN();
  EXPECT_EQ(older.ERRORCODE(), E_REBUILD);
  older.GET(1);
  ASSERT_EQ(older.ERRORCODE(), 0);
  older.PUT();
  EXPECT_EQ(older.ERRORCODE(), E_REBUILD);
  older.BUILD();
  EXPECT_EQ(older.ERRORCODE(), 0);
  EXPECT_EQ(older.verify(), std::vector<std::string>{});
  EXPECT_EQ(value("SELECT version FROM mok_layout"), "4");
  older.close();
  Location named = on(s.db);
  named.database += " application_name=office7";
  Mok again(named);
  again.OPEN();
  ASSERT_EQ(again.ERRORCODE(), 0) << again.detail();
  again.GET(1);
  again.PUT();
  ASSERT_EQ(again.ERRORCODE(), 0) << again.detail();
  EXPECT_EQ(value("SELECT who = current_user AND app = 'office7' AND op = 2 FROM mok_history"),
            "t");
  again.close();
  s.db.sql("REVOKE INSERT ON mok_history FROM PUBLIC; CREATE ROLE " + s.db.reader() +
           " LOGIN; GRANT SELECT, INSERT, UPDATE, DELETE ON mok, mok_meta TO " + s.db.reader() +
           "; GRANT SELECT ON mok_layout, mok_history TO " + s.db.reader());
  Location reader = on(s.db);
  reader.database += " user=" + s.db.reader();
  Mok limited(reader);
  limited.OPEN();
  EXPECT_EQ(limited.ERRORCODE(), E_READ_ONLY) << limited.detail();
  limited.close();
  // INSERT on the history is all a role needs besides the records (no right on its numbers).
  s.db.sql("GRANT INSERT ON mok_history TO " + s.db.reader());
  limited.OPEN();
  ASSERT_EQ(limited.ERRORCODE(), 0) << limited.detail();
  add(limited, rec({"PRODUCT=CAP"}));
  EXPECT_EQ(value("SELECT count(*) FROM mok_history WHERE who = '" + s.db.reader() + "'"), "1");
  limited.close();
  s.db.sql("DROP OWNED BY " + s.db.reader() + "; DROP ROLE " + s.db.reader());
}

// The view of the fields and the comments came with layout 4: a layout-3 file opens asking
// for BUILD, which makes them; a view dropped is made again the same way, one of another shape
// is replaced, and a grant on ours survives BUILD. A newer layout is refused.
TEST(ServerStore, TheFieldsViewIsMadeByBuild) {
  Served s;
  add(s.mok, rec({"PRODUCT=MUG", "CITY=CHICAGO"}));
  s.mok.close();
  auto value = [&](const std::string& sql) {
    return pm::testing::query_value(s.db.conninfo(), sql);
  };
  s.db.sql("CREATE ROLE " + s.db.reader() + " LOGIN");
  const struct {
    const char* change;
    int open;
  } cases[] = {
      {"DROP VIEW mok_fields; DROP FUNCTION mok_text(bytea); UPDATE mok_layout SET version = 3",
       E_REBUILD},
      {"DROP VIEW mok_fields", E_REBUILD},
      {"DROP VIEW mok_fields; CREATE VIEW mok_fields AS SELECT pos FROM mok", 0},
      {"GRANT SELECT ON mok_fields TO PROMAVEN_READER", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    std::string change = c.change;
    if (const auto at = change.find("PROMAVEN_READER"); at != std::string::npos)
      change.replace(at, std::strlen("PROMAVEN_READER"), s.db.reader());
    s.db.sql(change);
    Mok m(on(s.db));
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), c.open) << m.detail();
    m.BUILD();
    ASSERT_EQ(m.ERRORCODE(), 0) << m.detail();
    EXPECT_EQ(m.verify(), std::vector<std::string>{});
    m.close();
    EXPECT_EQ(value("SELECT version FROM mok_layout"), "4");
    EXPECT_EQ(value("SELECT pos || ' ' || product FROM mok_fields WHERE city = 'CHICAGO'"),
              "1 MUG");
    EXPECT_NE(value("SELECT obj_description('mok'::regclass, 'pg_class')"), "");
  }
  EXPECT_EQ(value("SELECT has_table_privilege('" + s.db.reader() + "', 'mok_fields', 'SELECT')"),
            "t");
  s.db.sql("UPDATE mok_layout SET version = 5");
  Mok newer(on(s.db));
  newer.OPEN();
  EXPECT_EQ(newer.ERRORCODE(), E_INVALID_FORMAT);
  EXPECT_NE(newer.detail().find("layout 5"), std::string::npos) << newer.detail();
  newer.close();
  s.db.sql("DROP OWNED BY " + s.db.reader() + "; DROP ROLE " + s.db.reader());
}

TEST(ServerStore, TheFindIndexPiecesAndTheOlderLayout) {
  Served s;
  std::vector<std::uint32_t> mugs;
  for (int i = 0; i < 40; ++i) {
    const std::uint32_t p =
        add(s.mok, rec({"PRODUCT=P" + std::to_string(i), i % 3 ? "CITY=X" : "CITY=MUGTOWN"}));
    if (i % 3 == 0) mugs.push_back(p);
  }
  // Every record a find visits, in position order.
  auto finds = [](Mok& m) {
    std::vector<std::uint32_t> got;
    m.CLEAR();
    for (std::uint32_t p = m.FIND(Key::BY_PRODUCT, 0, "mugt", false); p != 0;
         p = m.FIND(Key::BY_PRODUCT, p, "mugt", false)) {
      got.push_back(p);
      m.GET(p);
    }
    std::sort(got.begin(), got.end());
    return got;
  };
  EXPECT_EQ(finds(s.mok), mugs);
  auto value = [&](const std::string& sql) {
    return pm::testing::query_value(s.db.conninfo(), sql);
  };
  auto pieces = [&] {
    return value("SELECT count(*) FROM pg_indexes WHERE indexname LIKE 'mok\\_find\\_%'");
  };
  EXPECT_EQ(pieces(), "8");

  // Another program building the pieces: missing ones ask for nothing, finds stay exact.
  {
    PGconn* builder = PQconnectdb(s.db.conninfo().c_str());
    PQclear(PQexec(builder, "SELECT pg_advisory_lock(1347243846)"));
    s.db.sql("DROP INDEX mok_find_2; DROP INDEX mok_find_5");
    Mok during(on(s.db));
    during.OPEN();
    EXPECT_EQ(during.ERRORCODE(), 0) << during.detail();
    EXPECT_EQ(finds(during), mugs);
    PQfinish(builder);
    Mok after(on(s.db));
    after.OPEN();
    EXPECT_EQ(after.ERRORCODE(), E_REBUILD);
    after.BUILD();
    EXPECT_EQ(after.verify(), std::vector<std::string>{});
  }

  // The older layout: one index over the whole find text.
  s.db.sql(
      "DO $$ DECLARE i int; BEGIN FOR i IN 0..7 LOOP EXECUTE 'DROP INDEX mok_find_' || i; "
      "END LOOP; END $$; CREATE INDEX mok_find ON mok USING gin (ft gin_trgm_ops); "
      "UPDATE mok_layout SET version = 1");
  Mok older(on(s.db));
  older.OPEN();
  EXPECT_EQ(older.ERRORCODE(), E_REBUILD);
  older.BUILD();
  EXPECT_EQ(older.ERRORCODE(), 0);
  EXPECT_EQ(older.verify(), std::vector<std::string>{});
  EXPECT_EQ(value("SELECT version FROM mok_layout"), "4");
  EXPECT_EQ(value("SELECT count(*) FROM pg_indexes WHERE indexname = 'mok_find'"), "0");
  EXPECT_EQ(pieces(), "8");
  EXPECT_EQ(finds(older), mugs);
  Mok again(on(s.db));
  again.OPEN();
  EXPECT_EQ(again.ERRORCODE(), 0);
}

}  // namespace
}  // namespace pm::data

namespace pm::data {
namespace {

// Each browse key press is one round trip: the record-file calls the browse makes for a press
// (browse/engine.h) send exactly one statement to the server, counted by pg_stat_statements.
TEST(ServerStore, EveryBrowseKeyPressIsOneStatement) {
  Served s;
  s.db.sql("CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
  ASSERT_TRUE(s.mok.begin_batch());
  for (int i = 0; i < 300; ++i) {
    s.mok.rec = rec({"PRODUCT=P" + std::to_string(1000 + i * 7 % 300)});
    s.mok.COMMENTS.fill(' ');
    s.mok.ADD();
  }
  ASSERT_TRUE(s.mok.end_batch(true));
  Mok& m = s.mok;
  const Key key = Key::BY_PRODUCT;
  auto page_down = [&] {
    for (int i = 0; i < 10 && !m.IS_EOF(); ++i) m.NEXT();
  };
  auto page_up = [&] {
    for (int i = 0; i < 10 && !m.IS_BOF(); ++i) m.PREVIOUS();
  };
  auto on_current = [&] { m.SET(key, key, m.POINTER()); };
  struct Press {
    const char* name;
    std::function<void()> keys;
  } presses[] = {
      {"first page (Ctrl-PgUp)",
       [&] {
         m.SET(key);
         page_down();
       }},
      {"PgDn",
       [&] {
         on_current();
         m.NEXT();
         page_down();
       }},
      {"Down at the page edge",
       [&] {
         on_current();
         m.NEXT();
         m.NEXT();
       }},
      {"PgUp",
       [&] {
         on_current();
         m.PREVIOUS();
         page_up();
       }},
      {"last page (Ctrl-PgDn)",
       [&] {
         m.SET(key);
         page_up();
       }},
      {"locate",
       [&] {
         m.CLEAR();
         assign(field(m.rec, Field::PRODUCT), "P11");
         m.SET(key, key);
         m.NEXT();
         m.SKIP(-1);
         page_down();
       }},
  };
  // Only this database's counts: the same test runs through a pooler at the same time.
  const std::string reset =
      "SELECT pg_stat_statements_reset(0, (SELECT oid FROM pg_database WHERE datname = "
      "current_database()), 0)";
  const std::string count =
      "SELECT coalesce(sum(calls), 0) FROM pg_stat_statements s JOIN pg_database d ON d.oid = "
      "s.dbid WHERE d.datname = '" +
      s.db.name() +
      "' AND s.query NOT LIKE '%pg_stat_statements%' "
      "AND s.query <> 'DISCARD ALL'";  // a pooler's reset of a session given back
  // What was counted, with who ran it, for a count that is not the one expected.
  const std::string counted =
      "SELECT string_agg(s.calls || ' by ' || s.userid::regrole || ': ' || left(s.query, 100), "
      "' | ') FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = '" +
      s.db.name() + "' AND s.query NOT LIKE '%pg_stat_statements%'";
  auto listing = [&] { return pm::testing::query_value(s.db.conninfo(), counted); };
  for (const Press& p : presses) {
    // From the middle of the file, as a browse stands.
    m.CLEAR();
    assign(field(m.rec, Field::PRODUCT), "P1150");
    m.SET(key, key);
    page_down();
    pm::testing::query_value(s.db.conninfo(), reset);
    p.keys();
    EXPECT_EQ(m.ERRORCODE() == 0 || m.ERRORCODE() == E_NOT_AVAILABLE, true) << p.name;
    EXPECT_EQ(pm::testing::query_value(s.db.conninfo(), count), "1") << p.name << ": " << listing();
  }
  // The count sees every statement: a GET of one record and a positioning are two.
  pm::testing::query_value(s.db.conninfo(), reset);
  m.GET(5);
  m.SET(key);
  m.NEXT();
  EXPECT_EQ(pm::testing::query_value(s.db.conninfo(), count), "2") << listing();
}

}  // namespace
}  // namespace pm::data
