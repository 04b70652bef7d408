// A failover on a primary and a synchronous hot standby of the test's own, the programs given
// both (host=P,S target_session_attrs=read-write): the primary stops, the standby is promoted
// a moment later, and a browse's read, a form's save, an import and a program opening the file
// meanwhile go on on the new primary by themselves. Every change reported saved is there
// afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/fixed.h"
#include "data/mok.h"
#include "data/scratch.h"
#include "server.h"

namespace pm::data {
namespace {

using pm::testing::PrivateServer;
using pm::testing::PrivateStandby;

// The socket directory a test server's connection string names.
std::string host_of(const std::string& conninfo) {
  const std::size_t at = conninfo.find("host=") + 5;
  return conninfo.substr(at, conninfo.find(' ', at) - at);
}

std::string product(Mok& m) {
  return std::string(rtrim(field_text(m.rec, Field::PRODUCT)));
}

TEST(Failover, WhatWasReportedSavedIsOnTheNewPrimary) {
  testing::ScratchDir dir;
  PrivateServer primary(PROMAVEN_SOURCE, (dir.path() / "primary").string());
  std::string msg;
  ASSERT_TRUE(Mok::create(Location{{}, primary.conninfo()}, &msg)) << msg;
  PrivateStandby standby(PROMAVEN_SOURCE, (dir.path() / "standby").string(), primary, true);
  const Location both{{},
                      "host=" + host_of(primary.conninfo()) + "," + host_of(standby.conninfo()) +
                          " port=5432,5432 user=postgres dbname=postgres "
                          "target_session_attrs=read-write"};

  Mok form(both), browse(both), import(both);
  for (Mok* m : {&form, &browse, &import}) {
    m->OPEN();
    ASSERT_EQ(m->ERRORCODE(), 0) << m->detail();
  }
  for (int i = 0; i < 20; ++i) {
    form.rec = testing::rec({"PRODUCT=P" + std::to_string(100 + i), "VENDOR=ACME"});
    form.ADD();
    ASSERT_EQ(form.ERRORCODE(), 0) << form.detail();
  }
  browse.SET(Key::BY_PRODUCT);
  for (int i = 0; i < 10; ++i) browse.NEXT();
  ASSERT_EQ(product(browse), "P109");
  form.GET(5);
  ASSERT_EQ(form.ERRORCODE(), 0);
  ASSERT_TRUE(import.begin_batch());
  for (int i = 0; i < 300; ++i) {
    import.rec = testing::rec({"PRODUCT=FIRST " + std::to_string(i)});
    import.ADD();
  }

  // The primary goes; the standby is promoted a moment later.
  ASSERT_TRUE(primary.control("down"));
  std::thread promote([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(standby.promote());
  });

  // A program that starts meanwhile finds no server that takes changes (the primary gone,
  // the standby read-only): its open waits for the promotion.
  Mok late(both);
  const auto t0 = std::chrono::steady_clock::now();
  late.OPEN();
  EXPECT_EQ(late.ERRORCODE(), 0) << late.detail();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  late.rec = testing::rec({"PRODUCT=LATE"});
  late.ADD();
  EXPECT_EQ(late.ERRORCODE(), 0) << late.detail();

  // The browse's next page, read on the new primary.
  browse.SET(Key::BY_PRODUCT, Key::BY_PRODUCT, browse.POINTER());
  browse.NEXT();
  browse.NEXT();
  EXPECT_EQ(browse.ERRORCODE(), 0) << browse.detail();
  EXPECT_EQ(product(browse), "P110");
  promote.join();
  // The form's save, made there.
  assign(field(form.rec, Field::CITY), "CHICAGO");
  form.PUT();
  EXPECT_EQ(form.ERRORCODE(), 0) << form.detail();
  // The import under way lost its transaction with the primary: never reported a success
  // (its outcome unknown, as the connection went before its COMMIT's answer); done again, it
  // is made.
  EXPECT_FALSE(import.end_batch(true));
  EXPECT_EQ(import.ERRORCODE(), 14);
  ASSERT_TRUE(import.begin_batch()) << import.detail();
  for (int i = 0; i < 300; ++i) {
    import.rec = testing::rec({"PRODUCT=AGAIN " + std::to_string(i)});
    import.ADD();
  }
  ASSERT_TRUE(import.end_batch(true)) << import.detail();
  form.rec = testing::rec({"PRODUCT=AFTER"});
  form.ADD();
  EXPECT_EQ(form.ERRORCODE(), 0) << form.detail();

  // On the new primary, read with psql's library: everything reported saved.
  const std::string now = standby.conninfo();
  EXPECT_EQ(pm::testing::query_value(now, "SELECT pg_is_in_recovery()::text"), "false");
  EXPECT_EQ(pm::testing::query_value(now, "SELECT count(*) FROM mok"), "322");
  EXPECT_EQ(pm::testing::query_value(now, "SELECT records FROM mok_meta"), "322");
  EXPECT_EQ(
      pm::testing::query_value(now, "SELECT count(*) FROM mok WHERE position('FIRST' in ft) > 0"),
      "0");
  EXPECT_EQ(pm::testing::query_value(
                now, "SELECT count(*) FROM mok WHERE pos = 5 AND position('CHICAGO' in ft) > 0"),
            "1");
  Mok after(both);
  after.OPEN();
  ASSERT_EQ(after.ERRORCODE(), 0) << after.detail();
  EXPECT_TRUE(after.verify().empty());
}

}  // namespace
}  // namespace pm::data
