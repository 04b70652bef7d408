// Waiting on the server: every round trip asks the waiter and can be given up, a server that
// goes away is waited out, and the connection is made the program's way whatever the
// environment says. These tests stop, start and pause servers of their own.
#include "data/wait.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/fixed.h"
#include "data/mok.h"
#include "data/scratch.h"
#include "server.h"

namespace pm::data {
namespace {

using Clock = std::chrono::steady_clock;
using pm::testing::PrivateServer;
using pm::testing::query_value;
using std::chrono::milliseconds;

// Keeps waiting until `limit` (or for ever), then gives up and keeps giving up, as the
// program's waiter does until the user presses a key; what it was told is kept.
struct TestWaiter : Waiter {
  milliseconds limit = milliseconds::max();
  bool given_up = false;
  bool saw_lost = false, saw_slow = false;
  int ends = 0;
  std::string server;
  bool keep_waiting(const WaitInfo& w) override {
    (w.lost ? saw_lost : saw_slow) = true;
    server = w.server;
    if (w.waited >= limit) given_up = true;
    return !given_up;
  }
  void done() override { ++ends; }
};

struct Open {
  explicit Open(const std::string& conninfo) : at{{}, conninfo}, mok(at) {
    std::string msg;
    if (!Mok::create(at, &msg)) throw std::runtime_error(msg);
    mok.OPEN();
    if (mok.ERRORCODE() != 0) throw std::runtime_error(std::string(mok.ERROR()));
    mok.set_waiter(&waiter);
  }
  ~Open() { mok.set_waiter(nullptr); }
  Location at;
  TestWaiter waiter;
  Mok mok;
};

void add(Mok& m, const std::string& product) {
  m.CLEAR();
  assign(field(m.rec, Field::PRODUCT), product);
  m.ADD();
  ASSERT_EQ(m.ERRORCODE(), 0) << m.detail();
}

std::string first_product(Mok& m) {
  m.SET(Key::BY_PRODUCT);
  m.NEXT();
  return std::string(rtrim(field_text(m.rec, Field::PRODUCT)));
}

std::string server_dir(const testing::ScratchDir& d) {
  return (d.path() / "server").string();
}

// A backend that stops answering (SIGSTOP: not even a cancel reaches it): the read is given up
// within a second of the waiter saying so, the program gets ServerLost rather than an end, and
// once the user wants to go on the next read is made on a new connection. The program's
// connection is found by its application_name.
TEST(ServerWaits, AStoppedBackendIsGivenUpWithinASecond) {
  testing::ScratchDir dir;
  PrivateServer server(PROMAVEN_SOURCE, server_dir(dir));
  Open o(server.conninfo());
  add(o.mok, "LAMP");
  const std::string pid = query_value(
      server.conninfo(), "SELECT pid FROM pg_stat_activity WHERE application_name = 'promaven'");
  ASSERT_FALSE(pid.empty()) << "no session named promaven";
  ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
  struct Cont {
    int pid;
    ~Cont() { ::kill(pid, SIGCONT); }
  } cont{std::stoi(pid)};

  o.waiter.limit = milliseconds(300);
  const Clock::time_point t0 = Clock::now();
  EXPECT_THROW(first_product(o.mok), ServerLost);
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - t0);
  EXPECT_LT(took.count(), 300 + 1000) << "gave up after " << took.count() << " ms";
  EXPECT_TRUE(o.waiter.saw_slow);
  EXPECT_GE(o.waiter.ends, 1);

  o.waiter.given_up = false;
  o.waiter.limit = milliseconds::max();
  EXPECT_EQ(first_product(o.mok), "LAMP");
  EXPECT_EQ(o.mok.ERRORCODE(), 0);
}

// The server stopped under an open record file: a read and a change wait (the waiter told the
// connection is lost) and go on when it is back; given up meanwhile, the read is ServerLost
// and the change fails as not made, with nothing written.
TEST(ServerWaits, AServerDownAndUpAgainIsWaitedOut) {
  testing::ScratchDir dir;
  PrivateServer server(PROMAVEN_SOURCE, server_dir(dir));
  Open o(server.conninfo());
  add(o.mok, "LAMP");

  ASSERT_TRUE(server.control("down"));
  o.waiter.limit = milliseconds(500);
  EXPECT_THROW(first_product(o.mok), ServerLost);
  EXPECT_TRUE(o.waiter.saw_lost);
  EXPECT_NE(o.waiter.server.find("/tmp/"), std::string::npos) << o.waiter.server;
  o.mok.CLEAR();
  assign(field(o.mok.rec, Field::PRODUCT), "KEPT OUT");
  o.mok.ADD();
  EXPECT_NE(o.mok.ERRORCODE(), 0);
  EXPECT_TRUE(o.mok.server_lost());

  o.waiter.given_up = false;
  o.waiter.limit = milliseconds::max();
  std::thread up([&] {
    std::this_thread::sleep_for(milliseconds(1500));
    server.control("up");
  });
  up.join();
  // Given up, the change is kept by the caller and made when asked again.
  o.mok.ADD();
  EXPECT_EQ(o.mok.ERRORCODE(), 0) << o.mok.detail();
  EXPECT_EQ(first_product(o.mok), "KEPT OUT");

  // A change while it is down is made once it is back.
  ASSERT_TRUE(server.control("down"));
  std::thread up2([&] {
    std::this_thread::sleep_for(milliseconds(1500));
    server.control("up");
  });
  assign(field(o.mok.rec, Field::CITY), "CHICAGO");
  o.mok.PUT();
  up2.join();
  EXPECT_EQ(o.mok.ERRORCODE(), 0) << o.mok.detail();
  EXPECT_EQ(query_value(server.conninfo(), "SELECT count(*) FROM mok"), "2");
  EXPECT_EQ(o.mok.RECORDS(), 2u);
  o.mok.GET(o.mok.POINTER());
  EXPECT_EQ(rtrim(field_text(o.mok.rec, Field::CITY)), "CHICAGO");
}

// Another session holds our table locked (as a BUILD does): a read waits, the waiter told,
// and goes on when the lock goes; given up, it is ServerLost at once.
TEST(ServerWaits, AReadWaitingOnALockIsShownAndCanBeGivenUp) {
  testing::ScratchDir dir;
  PrivateServer server(PROMAVEN_SOURCE, server_dir(dir));
  Open o(server.conninfo());
  add(o.mok, "LAMP");
  PGconn* holder = PQconnectdb(server.conninfo().c_str());
  PQclear(PQexec(holder, "BEGIN; LOCK TABLE mok IN ACCESS EXCLUSIVE MODE"));
  o.waiter.limit = milliseconds(400);
  const Clock::time_point t0 = Clock::now();
  EXPECT_THROW(first_product(o.mok), ServerLost);
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count(), 1500);
  EXPECT_TRUE(o.waiter.saw_slow);

  o.waiter.given_up = false;
  o.waiter.limit = milliseconds::max();
  o.waiter.saw_slow = false;
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(1200));
    PQclear(PQexec(holder, "ROLLBACK"));
  });
  EXPECT_EQ(first_product(o.mok), "LAMP");
  release.join();
  PQfinish(holder);
  EXPECT_TRUE(o.waiter.saw_slow);
}

// An import of 30,000 records into a small file, held open before its commit: another
// program's reads and finds answer while the import's transaction is still open (a read that
// waited on it would wait until the import ends, which waits for the reads: the waiter's
// give-up only ends such a test instead of hanging it), and so do reads while the find index
// is made again after the commit. A change beside it waits, shown, and given up is not made
// and keeps its typing; one that outwaits the lock timeout is tried again and made once the
// import is done. Afterwards every piece of the find index is there and the check is clean.
TEST(ServerWaits, AnImportMakesNoReadWaitAndAChangeWaitsShown) {
  testing::ScratchDir dir;
  PrivateServer server(PROMAVEN_SOURCE, server_dir(dir));
  Open o(server.conninfo());
  add(o.mok, "LAMP");
  add(o.mok, "MUG");
  const milliseconds hang(5000);
  o.waiter.limit = hang;

  Mok importer(o.at);
  importer.OPEN();
  ASSERT_TRUE(importer.begin_batch());
  for (int i = 0; i < 30000; ++i) {
    importer.CLEAR();
    assign(field(importer.rec, Field::PRODUCT), "PEN " + std::to_string(i));
    importer.ADD();
    ASSERT_EQ(importer.ERRORCODE(), 0) << importer.detail();
  }
  // Rows are on the server, the transaction open.
  EXPECT_EQ(query_value(server.conninfo(),
                        "SELECT count(*) FROM pg_stat_activity WHERE backend_xid IS NOT NULL "
                        "AND application_name = 'promaven'"),
            "1");
  EXPECT_NO_THROW({
    EXPECT_EQ(first_product(o.mok), "LAMP");
    o.mok.CLEAR();
    EXPECT_EQ(o.mok.FIND(Key::BY_PRODUCT, 0, "MUG", false), 2u);
  });
  EXPECT_FALSE(o.waiter.given_up);
  EXPECT_EQ(query_value(server.conninfo(),
                        "SELECT count(*) FROM pg_locks WHERE relation = 'mok'::regclass AND mode "
                        "= 'AccessExclusiveLock'"),
            "0");

  // A change waits for the import's counter: shown, given up, not made, the typing kept.
  o.waiter.limit = milliseconds(1000);
  o.waiter.saw_slow = false;
  o.mok.CLEAR();
  assign(field(o.mok.rec, Field::PRODUCT), "KEPT");
  o.mok.ADD();
  EXPECT_NE(o.mok.ERRORCODE(), 0);
  EXPECT_TRUE(o.mok.server_lost());
  EXPECT_TRUE(o.waiter.saw_slow);
  EXPECT_EQ(rtrim(field_text(o.mok.rec, Field::PRODUCT)), "KEPT");

  // Waited for past the lock timeout (10 s), it is tried again and made after the import,
  // while another program reads on through the find index's making.
  o.waiter.given_up = false;
  o.waiter.limit = milliseconds::max();
  std::atomic<bool> ended{false};
  std::atomic<int> reads{0};
  std::thread commit([&] {
    std::this_thread::sleep_for(milliseconds(10500));
    importer.end_batch(true);
    ended = true;
  });
  std::thread reader([&] {
    Mok viewer(o.at);
    TestWaiter w;
    w.limit = hang;
    viewer.OPEN();
    EXPECT_EQ(viewer.ERRORCODE(), 0) << viewer.detail();
    viewer.set_waiter(&w);
    while (!ended && !w.given_up) {
      try {
        first_product(viewer);
        ++reads;
      } catch (const ServerLost&) {
      }
    }
    EXPECT_FALSE(w.given_up);
    viewer.set_waiter(nullptr);
  });
  o.mok.ADD();
  commit.join();
  reader.join();
  EXPECT_EQ(o.mok.ERRORCODE(), 0) << o.mok.detail();
  EXPECT_EQ(importer.ERRORCODE(), 0) << importer.detail();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(o.mok.RECORDS(), 30003u);
  EXPECT_EQ(query_value(server.conninfo(),
                        "SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = "
                        "i.indexrelid WHERE c.relname LIKE 'mok_find_%' AND i.indisvalid"),
            "8");
  EXPECT_EQ(o.mok.verify(), std::vector<std::string>{});
  o.mok.CLEAR();
  EXPECT_NE(o.mok.FIND(Key::BY_PRODUCT, 0, "PEN 29999", false), 0u);
}

// A change another program holds back (the counter row locked, as an import holds it) past the
// lock timeout, for longer than the program waits (PROMAVEN_SERVER_WAIT, here 1 s): shown,
// not made, and told in the words that keep the form; made once the lock is gone.
TEST(ServerWaits, AChangeHeldBackPastTheWaitIsNotMadeAndKept) {
  testing::ScratchDir dir;
  PrivateServer server(PROMAVEN_SOURCE, server_dir(dir));
  Open o(server.conninfo());
  add(o.mok, "LAMP");
  PGconn* holder = PQconnectdb(server.conninfo().c_str());
  PQclear(PQexec(holder, "BEGIN; SELECT * FROM mok_meta FOR UPDATE"));
  ::setenv("PROMAVEN_SERVER_WAIT", "1", 1);
  o.mok.CLEAR();
  assign(field(o.mok.rec, Field::PRODUCT), "HELD");
  o.mok.ADD();
  ::unsetenv("PROMAVEN_SERVER_WAIT");
  PQclear(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);
  EXPECT_EQ(o.mok.ERRORCODE(), E_ACCESS_DENIED);
  EXPECT_EQ(o.mok.detail(), kHeldByOther);
  EXPECT_TRUE(o.mok.server_lost());
  EXPECT_TRUE(o.waiter.saw_slow);
  EXPECT_EQ(query_value(server.conninfo(), "SELECT count(*) FROM mok"), "1");
  o.mok.ADD();
  EXPECT_EQ(o.mok.ERRORCODE(), 0) << o.mok.detail();
  EXPECT_EQ(query_value(server.conninfo(), "SELECT count(*) FROM mok"), "2");
}

// The first connection finds the server away, as a restart leaves it: OPEN waits (the waiter
// told it is lost) and opens once the server is back; given up, or past PROMAVEN_SERVER_WAIT,
// it fails with 15 and libpq's words, the "gave up" saying what the server said last.
TEST(ServerWaits, AFirstOpenWaitsOutAServerThatIsAway) {
  testing::ScratchDir dir;
  PrivateServer server(PROMAVEN_SOURCE, server_dir(dir));
  std::string msg;
  ASSERT_TRUE(Mok::create(Location{{}, server.conninfo()}, &msg)) << msg;
  ASSERT_TRUE(server.control("down"));

  TestWaiter back;
  Mok m(Location{{}, server.conninfo()});
  m.set_waiter(&back);
  std::thread up([&] {
    std::this_thread::sleep_for(milliseconds(1500));
    server.control("up");
  });
  const Clock::time_point t0 = Clock::now();
  m.OPEN();
  up.join();
  EXPECT_EQ(m.ERRORCODE(), 0) << m.detail();
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count(), 1000);
  EXPECT_TRUE(back.saw_lost);
  EXPECT_GE(back.ends, 1);
  m.set_waiter(nullptr);
  m.close();

  ASSERT_TRUE(server.control("down"));
  TestWaiter impatient;
  impatient.limit = milliseconds(600);
  Mok given_up(Location{{}, server.conninfo()});
  given_up.set_waiter(&impatient);
  given_up.OPEN();
  given_up.set_waiter(nullptr);
  EXPECT_EQ(given_up.ERRORCODE(), E_INVALID_DRIVE);
  EXPECT_EQ(std::string(given_up.detail()).rfind("gave up waiting for the server (last: ", 0), 0u)
      << given_up.detail();
  EXPECT_NE(std::string(given_up.detail()).find("No such file or directory"), std::string::npos)
      << given_up.detail();

  ::setenv("PROMAVEN_SERVER_WAIT", "1", 1);
  Mok bounded(Location{{}, server.conninfo()});
  const Clock::time_point t1 = Clock::now();
  bounded.OPEN();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - t1).count();
  ::unsetenv("PROMAVEN_SERVER_WAIT");
  EXPECT_EQ(bounded.ERRORCODE(), E_INVALID_DRIVE);
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 5000);
}

// The server restarted while OPEN looks at the file (its read of the layout held up by another
// session's lock meanwhile): the open connects again and opens.
TEST(ServerWaits, AServerLostWhileTheFileIsLookedAtIsWaitedOut) {
  testing::ScratchDir dir;
  PrivateServer server(PROMAVEN_SOURCE, server_dir(dir));
  std::string msg;
  ASSERT_TRUE(Mok::create(Location{{}, server.conninfo()}, &msg)) << msg;
  PGconn* holder = PQconnectdb(server.conninfo().c_str());
  PQclear(PQexec(holder, "BEGIN; LOCK TABLE mok_layout IN ACCESS EXCLUSIVE MODE"));
  std::thread restart([&] {
    for (int i = 0; i < 100; ++i) {
      if (query_value(server.conninfo(),
                      "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                      "'promaven' AND wait_event_type = 'Lock'") == "1")
        break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    server.control("restart");
  });
  Mok m(Location{{}, server.conninfo()});
  m.OPEN();
  restart.join();
  PQfinish(holder);
  EXPECT_EQ(m.ERRORCODE(), 0) << m.detail();
  m.rec = testing::rec({"PRODUCT=OPENED"});
  m.ADD();
  EXPECT_EQ(m.ERRORCODE(), 0) << m.detail();
}

// What waiting cannot mend fails the first open at once, with the codes it always had: the
// waiter is never told of a lost server.
TEST(ServerWaits, AFirstOpenThatWaitingCannotMendFailsAtOnce) {
  testing::ScratchDir dir;
  PrivateServer server(PROMAVEN_SOURCE, server_dir(dir));
  std::string msg;
  ASSERT_TRUE(Mok::create(Location{{}, server.conninfo()}, &msg)) << msg;
  const struct {
    std::string what, conninfo;
    int code;
  } cases[] = {
      {"a database that does not exist", server.conninfo() + " dbname=no_such_db", 3},
      {"a role that does not exist", server.conninfo() + " user=no_such_role", 5},
      {"a host name that does not resolve", "host=no-such-host.invalid dbname=x", 15},
      {"a port libpq cannot read", server.conninfo() + " port=54x", 15},
      {"a string libpq cannot read", "postgresql://u@[::1", 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestWaiter w;
    Mok m(Location{{}, c.conninfo});
    m.set_waiter(&w);
    const Clock::time_point t0 = Clock::now();
    m.OPEN();
    m.set_waiter(nullptr);
    EXPECT_EQ(m.ERRORCODE(), c.code) << m.detail();
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count(), 3000);
    EXPECT_FALSE(w.saw_lost);
  }
}

// A full server: the slots left are reserved for superusers, or there are none at all. Both
// are code 4, TOO MANY OPEN FILES, with the server's words.
TEST(ServerWaits, AFullServerIsCodeFour) {
  testing::ScratchDir dir;
  PrivateServer server(PROMAVEN_SOURCE, server_dir(dir),
                       "max_connections = 6\nsuperuser_reserved_connections = 3");
  pm::testing::run_sql(server.conninfo(), "CREATE ROLE clerk LOGIN");
  std::vector<PGconn*> held;
  struct Finish {
    std::vector<PGconn*>& held;
    ~Finish() {
      for (PGconn* c : held) PQfinish(c);
    }
  } finish{held};
  auto fill = [&](const std::string& info) {
    for (;;) {
      PGconn* c = PQconnectdb(info.c_str());
      if (PQstatus(c) != CONNECTION_OK) {
        PQfinish(c);
        return;
      }
      held.push_back(c);
    }
  };
  const std::string clerk = server.conninfo() + " user=clerk";
  std::string msg;
  ASSERT_TRUE(Mok::create(Location{{}, server.conninfo()}, &msg)) << msg;
  fill(clerk);
  Mok reserved(Location{{}, clerk});
  reserved.OPEN();
  EXPECT_EQ(reserved.ERRORCODE(), E_TOO_MANY_FILES) << reserved.detail();
  EXPECT_NE(std::string(reserved.detail()).find("reserved"), std::string::npos)
      << reserved.detail();
  fill(server.conninfo());
  Mok none(Location{{}, server.conninfo()});
  none.OPEN();
  EXPECT_EQ(none.ERRORCODE(), E_TOO_MANY_FILES) << none.detail();
  EXPECT_NE(std::string(none.detail()).find("too many clients"), std::string::npos)
      << none.detail();
}

}  // namespace
}  // namespace pm::data
