// Servers that may only be read: a hot standby of a primary of the test's own, a database
// whose transactions are read-only by default, a role that may only SELECT. Each opens with 67
// and is read like any other (orders, find, a record with its notes, the check); every change
// is refused with 67 and changes nothing; create says that the database may only be read.
#include <gtest/gtest.h>

#include <string>

#include "base/fixed.h"
#include "data/mok.h"
#include "data/scratch.h"
#include "server.h"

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
