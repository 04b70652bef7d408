// Servers that may only be read: a hot standby of a primary of the test's own, a database
// whose transactions are read-only by default, a role that may only SELECT. Each opens with 67
// and is read like any other (orders, find, a record with its notes, the check); every change
// is refused with 67 and changes nothing; create says that the database may only be read.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/fixed.h"
#include "data/mok.h"
#include "data/scratch.h"
#include "server.h"
#include "tools/tools.h"

namespace pm::data {
namespace {

using pm::testing::PrivateServer;
using pm::testing::PrivateStandby;

TEST(ReadOnlyServers, OpenForReadingAndRefuseEveryChange) {
  testing::ScratchDir dir;
  PrivateServer primary(PROMAVEN_SOURCE, (dir.path() / "primary").string());
  const std::string& server = primary.conninfo();
  for (const char* sql :
       {"CREATE DATABASE dir", "CREATE DATABASE ro_default", "CREATE ROLE reader LOGIN"})
    pm::testing::run_sql(server, sql);
  std::string msg;
  for (const char* db : {"dir", "ro_default"}) {
    const Location at{{}, server + " dbname=" + db};
    ASSERT_TRUE(Mok::create(at, &msg)) << msg;
    Mok m(at);
    m.OPEN();
    ASSERT_EQ(m.ERRORCODE(), 0) << m.detail();
    for (const char* p : {"PENS", "MUGS", "CAPS"}) {
      m.rec = testing::rec({std::string("PRODUCT=") + p, "VENDOR=ACME"});
      assign(m.COMMENTS, std::string("NOTES ON ") + p);
      m.ADD();
      ASSERT_EQ(m.ERRORCODE(), 0) << m.detail();
    }
  }
  pm::testing::run_sql(server + " dbname=dir",
                       "GRANT SELECT ON mok, mok_meta, mok_layout TO reader");
  pm::testing::run_sql(server, "ALTER DATABASE ro_default SET default_transaction_read_only = on");
  PrivateStandby standby(PROMAVEN_SOURCE, (dir.path() / "standby").string(), primary);

  const struct Case {
    const char* name;
    std::string conninfo;
    bool create_refused_as_read_only;  // rather than as a database that holds a file
  } cases[] = {
      {"a hot standby", standby.conninfo() + " dbname=dir", true},
      {"read-only transactions by default", server + " dbname=ro_default", true},
      {"a role that may only read", server + " dbname=dir user=reader", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Location at{{}, c.conninfo};
    Mok m(at);
    m.OPEN();
    ASSERT_EQ(m.ERRORCODE(), E_READ_ONLY) << m.detail();
    ASSERT_TRUE(m.is_open());
    EXPECT_EQ(m.RECORDS(), 3u);
    m.SET(Key::BY_PRODUCT);
    std::string order;
    for (m.NEXT(); m.ERRORCODE() == 0; m.NEXT())
      order += std::string(rtrim(field_text(m.rec, Field::PRODUCT))) + " ";
    EXPECT_EQ(order, "CAPS MUGS PENS ");
    const std::uint32_t mugs = m.FIND(Key::BY_PRODUCT, 0, "mugs");
    ASSERT_NE(mugs, 0u);
    m.GET(mugs);
    ASSERT_EQ(m.ERRORCODE(), 0);
    EXPECT_EQ(rtrim(std::string_view(m.COMMENTS.data(), 13)), "NOTES ON MUGS");
    EXPECT_TRUE(m.verify().empty());

    assign(field(m.rec, Field::CITY), "CHICAGO");
    m.PUT();
    EXPECT_EQ(m.ERRORCODE(), E_READ_ONLY);
    m.GET(mugs);
    m.DELETE();
    EXPECT_EQ(m.ERRORCODE(), E_READ_ONLY);
    m.ADD();
    EXPECT_EQ(m.ERRORCODE(), E_READ_ONLY);
    EXPECT_FALSE(m.begin_batch());
    EXPECT_EQ(m.ERRORCODE(), E_READ_ONLY);

    EXPECT_FALSE(Mok::create(at, &msg));
    EXPECT_NE(msg.find(c.create_refused_as_read_only ? "may only be read" : "already holds"),
              std::string::npos)
        << msg;
  }
  // Nothing reached the primary.
  EXPECT_EQ(
      pm::testing::query_value(server + " dbname=dir",
                               "SELECT count(*) || ' ' || max(ver) || ' ' || "
                               "count(*) FILTER (WHERE position('CHICAGO' in ft) > 0) FROM mok"),
      "3 1 0");
}

}  // namespace
}  // namespace pm::data

namespace pm::data {
namespace {

// The city of the record at `pos` as `m` reads it now.
std::string city_at(Mok& m, std::uint32_t pos) {
  m.GET(pos);
  EXPECT_EQ(m.ERRORCODE(), 0) << m.detail();
  return std::string(rtrim(field_text(m.rec, Field::CITY)));
}

// Until the standby has replayed everything the primary holds: up to its insert position, or
// the start of the page that position has just begun.
void until_replayed(const std::string& primary, const std::string& standby) {
  const std::string lsn = pm::testing::query_value(
      primary,
      "SELECT CASE WHEN o = 40 THEN l - 40 WHEN o % 8192 = 24 AND o > 8192 THEN l - 24 ELSE l END "
      "FROM pg_current_wal_insert_lsn() l, LATERAL (SELECT file_offset o FROM "
      "pg_walfile_name_offset(l)) f");
  for (int i = 0; i < 500; ++i) {
    if (pm::testing::query_value(standby,
                                 "SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'::pg_lsn") == "t")
      return;
    ::usleep(10000);
  }
  FAIL() << "the standby did not replay " << lsn;
}

// Reads come from the standby while it holds what the program must see; a record changed on
// the primary meanwhile is refused there, showing the primary's version; the program's own
// change and others' news are read from the primary until the standby has replayed them. The
// standby's replay is paused to make it lag: what it serves is then visibly old.
TEST(ReadDatabase, ReadsFromTheStandbyChangesOnThePrimary) {
  testing::ScratchDir dir;
  PrivateServer primary(PROMAVEN_SOURCE, (dir.path() / "primary").string());
  pm::testing::run_sql(primary.conninfo(), "CREATE DATABASE dir");
  const std::string db = primary.conninfo() + " dbname=dir";
  std::string msg;
  ASSERT_TRUE(Mok::create({{}, db}, &msg)) << msg;
  std::uint32_t pens = 0;
  {
    Mok w(Location{{}, db});
    w.OPEN();
    for (const char* p : {"PENS", "MUGS"}) {
      w.rec = testing::rec({std::string("PRODUCT=") + p, "VENDOR=ACME", "CITY=OLDTOWN"});
      w.ADD();
      ASSERT_EQ(w.ERRORCODE(), 0) << w.detail();
      if (pens == 0) pens = w.POINTER();
    }
  }
  PrivateStandby standby(PROMAVEN_SOURCE, (dir.path() / "standby").string(), primary);
  const std::string replica = standby.conninfo() + " dbname=dir";
  until_replayed(db, replica);
  // A change on the primary that nobody is told of, which the paused standby does not show.
  auto behind_back = [&](const char* city) {
    pm::testing::run_sql(replica, "SELECT pg_wal_replay_pause()");
    Mok other(Location{{}, db});
    other.OPEN();
    other.GET(pens);
    assign(field(other.rec, Field::CITY), city);
    other.PUT();
    ASSERT_EQ(other.ERRORCODE(), 0) << other.detail();
  };

  Mok m(Location{{}, db, replica});
  m.OPEN();
  ASSERT_EQ(m.ERRORCODE(), 0) << m.detail();
  ASSERT_EQ(city_at(m, pens), "OLDTOWN");
  behind_back("NEWTOWN");
  {
    SCOPED_TRACE("served by the standby");
    EXPECT_EQ(city_at(m, pens), "OLDTOWN");
    EXPECT_EQ(m.FIND(Key::BY_PRODUCT, 0, "newtown"), 0u);
    EXPECT_NE(pm::testing::query_value(replica,
                                       "SELECT count(*) FROM pg_stat_activity WHERE "
                                       "application_name = 'promaven'"),
              "0");
  }
  {
    SCOPED_TRACE("a stale read refused on the primary");
    assign(field(m.rec, Field::CITY), "MINE");
    m.PUT();
    EXPECT_EQ(m.ERRORCODE(), E_NOT_AVAILABLE);
    EXPECT_NE(m.detail().find(kChangedByOther), std::string::npos) << m.detail();
    EXPECT_EQ(city_at(m, pens), "NEWTOWN");  // the primary's version, the standby still paused
  }
  {
    SCOPED_TRACE("the change reaches the primary and is read back there");
    assign(field(m.rec, Field::CITY), "MINE");
    m.PUT();
    EXPECT_EQ(m.ERRORCODE(), 0) << m.detail();
    EXPECT_EQ(city_at(m, pens), "MINE");
    EXPECT_EQ(m.FIND(Key::BY_PRODUCT, 0, "mine"), pens);
    EXPECT_NE(pm::testing::query_value(db,
                                       "SELECT count(*) FROM mok WHERE position('MINE' in ft) "
                                       "> 0"),
              "0");
  }
  {
    SCOPED_TRACE("back to the standby once it has replayed");
    pm::testing::run_sql(replica, "SELECT pg_wal_replay_resume()");
    until_replayed(db, replica);
    ::usleep(60000);
    EXPECT_EQ(city_at(m, pens), "MINE");
    // A command reads there too (its rows counted by the standby's statistics).
    const char* kRead = "SELECT seq_tup_read FROM pg_stat_user_tables WHERE relname = 'mok'";
    const std::string before = pm::testing::query_value(replica, kRead);
    const std::string csv = dir.file("out.csv");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tools::run_tool({"export", csv}, Location{{}, db, replica}), 0);
    ::testing::internal::GetCapturedStderr();
    std::ifstream in(csv);
    const std::string exported((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(exported.find("PENS,,,ACME,,,,,,,MINE"), std::string::npos) << exported;
    EXPECT_GT(std::stoll(pm::testing::query_value(replica, kRead)), std::stoll(before));
    behind_back("ELSEWHERE");
    EXPECT_EQ(city_at(m, pens), "MINE");
  }
  {
    SCOPED_TRACE("news of another program's change is read from the primary");
    Mok other(Location{{}, db});
    other.OPEN();
    other.GET(pens);
    assign(field(other.rec, Field::CITY), "TOLD");
    other.PUT();
    ASSERT_EQ(other.ERRORCODE(), 0) << other.detail();
    bool told = false;
    for (int i = 0; i < 200 && !told; ++i, ::usleep(10000)) told = m.changed_elsewhere();
    ASSERT_TRUE(told);
    EXPECT_EQ(city_at(m, pens), "TOLD");
  }
  {
    SCOPED_TRACE("the standby lost: the primary serves the reads");
    pm::testing::run_sql(replica, "SELECT pg_wal_replay_resume()");
    until_replayed(db, replica);
    ::usleep(60000);
    EXPECT_EQ(city_at(m, pens), "TOLD");  // read there again, with nothing left to wait for
    ASSERT_TRUE(standby.control("down"));
    m.SET(Key::BY_PRODUCT);
    std::string order;
    for (m.NEXT(); m.ERRORCODE() == 0; m.NEXT())
      order += std::string(rtrim(field_text(m.rec, Field::CITY))) + " ";
    EXPECT_EQ(order, "OLDTOWN TOLD ");
    EXPECT_EQ(m.FIND(Key::BY_PRODUCT, 0, "told"), pens);
  }
}

// A second server that is no copy of the database is refused at the open, its password never
// shown; one that does not answer leaves the reads to the primary.
TEST(ReadDatabase, WhatTheOpenMakesOfTheReadDatabase) {
  testing::ScratchDir dir;
  PrivateServer primary(PROMAVEN_SOURCE, (dir.path() / "primary").string());
  const std::string& server = primary.conninfo();
  std::string msg;
  for (const char* name : {"dir", "other"}) {
    pm::testing::run_sql(server, std::string("CREATE DATABASE ") + name);
    ASSERT_TRUE(Mok::create({{}, server + " dbname=" + name}, &msg)) << msg;
  }
  const struct Case {
    std::string read, detail;
    int code;
  } cases[] = {
      {server + " dbname=other", "not a standby of the database the changes go to", E_INVALID_DATA},
      {"postgresql://u:s3cr3t@[::1", "the read database postgresql://u:", E_INVALID_DRIVE},
      {server + " dbname=nosuch password=s3cr3t", "the read database ", 3},
      {"host=" + (dir.path() / "nobody").string() + " dbname=dir", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    Mok m(Location{{}, server + " dbname=dir", c.read});
    m.OPEN();
    EXPECT_EQ(m.ERRORCODE(), c.code) << m.detail();
    EXPECT_NE(m.detail().find(c.detail), std::string::npos) << m.detail();
    EXPECT_EQ(m.detail().find("s3cr3t"), std::string::npos) << m.detail();
    if (c.code == 0) {
      EXPECT_EQ(m.RECORDS(), 0u);
    }
  }
}

}  // namespace
}  // namespace pm::data
