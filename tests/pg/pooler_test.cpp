// The record file behind a connection pooler: PgBouncer of the test's own in front of the
// suite's server. In session mode an import into an empty database builds its find index with
// the sessions the pool has free and never waits for more; in transaction mode, where the
// program's prepared statements and settings would land in other clients' sessions, OPEN
// refuses and names session mode. (The contract suite and the tools run through a session
// pool as well: see CMakeLists.txt.)
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdint>
#include <string>

#include "base/fixed.h"
#include "data/mok.h"
#include "data/scratch.h"
#include "server.h"

namespace pm::data {
namespace {

using pm::testing::PrivatePooler;
using pm::testing::TestDatabase;

std::string pooler_dir(const testing::ScratchDir& d) {
  return (d.path() / "pooler").string();
}

// Read on the server itself: every piece of the find index there and valid; and the file
// opens sound, holding `records`.
void expect_every_piece(const TestDatabase& db, const Location& at, std::uint32_t records) {
  EXPECT_EQ(pm::testing::query_value(
                db.conninfo(),
                "SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                "WHERE c.relname LIKE 'mok_find_%' AND i.indisvalid"),
            "8");
  Mok m(at);
  m.OPEN();
  ASSERT_EQ(m.ERRORCODE(), 0) << m.detail();
  EXPECT_EQ(m.RECORDS(), records);
  EXPECT_TRUE(m.verify().empty());
}

// A pool of three server sessions where the import would use eight, the other two held by two
// more programs meanwhile: no extra session is to be had, the import's own session makes every
// piece, and the import ends at once. The pooler would keep a waiting session for ten minutes
// (past the test's time limit).
TEST(Pooler, AnImportThroughASmallPoolBuildsWithWhatItGets) {
  testing::ScratchDir dir;
  PrivatePooler pooler(PROMAVEN_SOURCE, pooler_dir(dir), "session", 3, "query_wait_timeout = 600");
  TestDatabase db;
  const Location at{{}, pooler.conninfo(db.name())};
  std::string msg;
  ASSERT_TRUE(Mok::create(at, &msg)) << msg;
  {
    Mok m(at), other(at), third(at);
    for (Mok* p : {&m, &other, &third}) {
      p->OPEN();
      ASSERT_EQ(p->ERRORCODE(), 0) << p->detail();
    }
    ASSERT_TRUE(m.begin_batch());
    for (int i = 0; i < 12000; ++i) {
      m.rec =
          testing::rec({"PRODUCT=MUG " + std::to_string(i), "VENDOR=V" + std::to_string(i % 97)});
      m.ADD();
      ASSERT_EQ(m.ERRORCODE(), 0) << m.detail();
    }
    ASSERT_TRUE(m.end_batch(true)) << m.detail();
    EXPECT_EQ(m.RECORDS(), 12000u);
  }
  expect_every_piece(db, at, 12000);
}

// An import's extra sessions lost while each makes its first piece of the find index (the
// server ends every session that makes one without holding the import's advisory lock, which
// only the import's own session holds): the import's own session makes what they took, so
// every piece is there and the check finds nothing wrong, on the server itself and through a
// session pool alike.
TEST(Pooler, AnImportWhoseExtraSessionsAreLostStillMakesEveryPiece) {
  testing::ScratchDir dir;
  PrivatePooler pooler(PROMAVEN_SOURCE, pooler_dir(dir), "session", 10);
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "through the pooler" : "on the server");
    TestDatabase db;
    const Location at{{}, pooled ? pooler.conninfo(db.name()) : db.conninfo()};
    std::string msg;
    ASSERT_TRUE(Mok::create(at, &msg)) << msg;
    db.sql(
        "CREATE SEQUENCE lost; "  // counts outside the transactions the ends roll back
        "CREATE FUNCTION lose_helper() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF current_query() LIKE '%mok_find_%' AND NOT EXISTS (SELECT 1 FROM pg_locks WHERE "
        "pid = pg_backend_pid() AND locktype = 'advisory' AND granted) THEN "
        "PERFORM nextval('lost'); PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
        "END $$; "
        "CREATE EVENT TRIGGER lose_helpers ON ddl_command_start WHEN TAG IN ('CREATE INDEX') "
        "EXECUTE FUNCTION lose_helper()");
    {
      Mok m(at);
      m.OPEN();
      ASSERT_EQ(m.ERRORCODE(), 0) << m.detail();
      ASSERT_TRUE(m.begin_batch());
      for (int i = 0; i < 12000; ++i) {
        m.rec = testing::rec({"PRODUCT=CAP " + std::to_string(i)});
        m.ADD();
        ASSERT_EQ(m.ERRORCODE(), 0) << m.detail();
      }
      ASSERT_TRUE(m.end_batch(true)) << m.detail();
    }
    db.sql("DROP EVENT TRIGGER lose_helpers");
    EXPECT_EQ(pm::testing::query_value(db.conninfo(), "SELECT is_called::text FROM lost"), "true")
        << "no extra session was lost";
    expect_every_piece(db, at, 12000);
  }
}

// Two programs on a session pool of two: the second's question whether sessions are shared
// finds no session free, which is no transaction pool; both open and work.
TEST(Pooler, AFullSessionPoolIsNoTransactionPool) {
  testing::ScratchDir dir;
  PrivatePooler pooler(PROMAVEN_SOURCE, pooler_dir(dir), "session", 2);
  TestDatabase db;
  const Location at{{}, pooler.conninfo(db.name())};
  std::string msg;
  ASSERT_TRUE(Mok::create(at, &msg)) << msg;
  Mok a(at), b(at);
  a.OPEN();
  ASSERT_EQ(a.ERRORCODE(), 0) << a.detail();
  b.OPEN();
  ASSERT_EQ(b.ERRORCODE(), 0) << b.detail();
  a.rec = testing::rec({"PRODUCT=PEN"});
  a.ADD();
  ASSERT_EQ(a.ERRORCODE(), 0) << a.detail();
  b.SET(Key::BY_PRODUCT);
  b.NEXT();
  ASSERT_EQ(b.ERRORCODE(), 0) << b.detail();
  EXPECT_EQ(rtrim(field_text(b.rec, Field::PRODUCT)), "PEN");
}

// A transaction pool is recognised at every open, whatever state its sessions are in (fresh,
// or holding what earlier clients prepared), and create is refused alike; nothing is changed.
TEST(Pooler, ATransactionPoolIsRecognisedAtOpen) {
  testing::ScratchDir dir;
  TestDatabase db;
  std::string msg;
  ASSERT_TRUE(Mok::create(Location{{}, db.conninfo()}, &msg)) << msg;
  for (int pool : {1, 3}) {
    SCOPED_TRACE("pool of " + std::to_string(pool));
    PrivatePooler pooler(PROMAVEN_SOURCE, pooler_dir(dir), "transaction", pool);
    const Location at{{}, pooler.conninfo(db.name())};
    for (int i = 0; i < 4; ++i) {
      Mok m(at);
      m.OPEN();
      EXPECT_EQ(m.ERRORCODE(), 12);
      EXPECT_FALSE(m.is_open());
      EXPECT_NE(std::string(m.detail()).find("session-mode pool"), std::string::npos) << m.detail();
    }
    EXPECT_FALSE(Mok::create(at, &msg));
    EXPECT_NE(msg.find("transaction mode"), std::string::npos) << msg;
  }
  EXPECT_EQ(pm::testing::query_value(db.conninfo(), "SELECT records FROM mok_meta"), "0");
}

}  // namespace
}  // namespace pm::data
