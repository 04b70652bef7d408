// Several real programs on one database at once, for a bounded time: no change lost, none
// made twice, the count equal to the rows, every change that returned there once; and a
// program killed in the middle of its writes leaves the record file sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fixed.h"
#include "data/mok.h"
#include "server.h"

namespace pm::data {
namespace {

using pm::testing::TestDatabase;

struct Worker {
  pid_t pid = 0;
  std::FILE* out = nullptr;
  std::string log;
};

Worker start(const std::string& conninfo, int id, int ms) {
  int fd[2];
  if (::pipe(fd) != 0) throw std::runtime_error("pipe");
  Worker w;
  w.pid = ::fork();
  if (w.pid == 0) {
    ::dup2(fd[1], 1);
    ::close(fd[0]);
    ::close(fd[1]);
    const std::string sid = std::to_string(id), sms = std::to_string(ms),
                      seed = std::to_string(1000 + id);
    ::execl(PG_WORKER, PG_WORKER, conninfo.c_str(), sid.c_str(), sms.c_str(), seed.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fd[1]);
  w.out = ::fdopen(fd[0], "r");
  return w;
}

// Reads a worker's log to its end and reaps it; its exit status.
int finish(Worker& w) {
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, w.out)) > 0) w.log.append(buf, n);
  std::fclose(w.out);
  int status = 0;
  ::waitpid(w.pid, &status, 0);
  return status;
}

struct Tally {
  int writes = 0, conflicts = 0;
};

// Checks the logs against the database. `in_flight`: marks a killed program may or may not
// have saved; `maybe_gone`: a record its delete under way may or may not have removed.
Tally check_against(const TestDatabase& db, const std::vector<Worker>& workers,
                    const std::set<std::string>& in_flight,
                    const std::set<std::uint32_t>& maybe_gone = {}) {
  Tally t;
  std::map<std::uint32_t, std::string> added;   // pos -> mark
  std::map<std::string, std::string> consumed;  // old mark -> the change made from it
  std::set<std::uint32_t> deleted;
  std::set<std::string> marks;
  for (const Worker& w : workers) {
    std::istringstream in(w.log);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string op, old, mark;
      std::uint32_t pos = 0;
      f >> op;
      if (op == "?") continue;
      if (op == "C") {
        ++t.conflicts;
        continue;
      }
      EXPECT_NE(op, "E") << line;
      ++t.writes;
      if (op == "A") {
        f >> pos >> mark;
        EXPECT_TRUE(added.emplace(pos, mark).second) << "position given twice: " << line;
        marks.insert(mark);
      } else if (op == "P" || op == "D") {
        f >> pos >> old;
        if (op == "P") f >> mark;
        // Two changes that returned from the same read would be a lost update.
        EXPECT_TRUE(consumed.emplace(old, op == "P" ? mark : "deleted").second)
            << "two changes from one read: " << line;
        if (op == "P") marks.insert(mark);
        if (op == "D") deleted.insert(pos);
      }
    }
  }
  Mok m(Location{{}, db.conninfo()});
  m.OPEN();
  EXPECT_EQ(m.ERRORCODE(), 0);
  EXPECT_EQ(m.verify(), std::vector<std::string>{});
  std::set<std::uint32_t> present;
  for (std::uint32_t pos : m.positions()) {
    m.GET(pos);
    present.insert(pos);
    std::string note(rtrim(field_text(m.rec, Field::NOTE)));
    if (in_flight.count(note)) continue;
    EXPECT_TRUE(marks.count(note)) << "record " << pos << " holds a change nobody made: " << note;
    // The record holds the last change of its chain: nobody changed it from this one.
    EXPECT_FALSE(consumed.count(note)) << "record " << pos << " lost the change made from " << note;
    EXPECT_FALSE(deleted.count(pos)) << "record " << pos << " was deleted";
  }
  EXPECT_EQ(present.size(), m.RECORDS());
  // Every change that was saved has its row of the history and no other has one: the adds
  // less the deletes are the records held, and the changes are those returned (and perhaps the
  // one a killed program had under way).
  std::int64_t adds = 0, puts = 0, erases = 0;
  EXPECT_TRUE(m.history({}, [&](const Change& c) {
    (c.op == ChangeOp::ADD ? adds : c.op == ChangeOp::PUT ? puts : erases) += 1;
    return true;
  })) << m.detail();
  EXPECT_EQ(adds - erases, static_cast<std::int64_t>(m.RECORDS()));
  std::int64_t put_lines = 0, add_lines = 0;
  for (const auto& [old, made] : consumed) put_lines += made != "deleted";
  add_lines = static_cast<std::int64_t>(added.size());
  const std::int64_t slack = in_flight.empty() ? 0 : 1;
  EXPECT_GE(puts, put_lines);
  EXPECT_LE(puts, put_lines + slack);
  EXPECT_GE(adds, add_lines);
  EXPECT_LE(adds, add_lines + slack);
  for (const auto& [pos, mark] : added) {
    if (!deleted.count(pos) && !maybe_gone.count(pos)) {
      EXPECT_TRUE(present.count(pos)) << "added record " << pos << " is gone";
    }
  }
  return t;
}

class Shared : public ::testing::TestWithParam<int> {};

TEST_P(Shared, ProgramsAtOnceLoseNothing) {
  TestDatabase db;
  std::string msg;
  ASSERT_TRUE(Mok::create(Location{{}, db.conninfo()}, &msg)) << msg;
  std::vector<Worker> workers;
  for (int i = 0; i < GetParam(); ++i) workers.push_back(start(db.conninfo(), i, 2500));
  for (Worker& w : workers)
    EXPECT_EQ(finish(w), 0) << w.log.substr(w.log.size() > 400 ? w.log.size() - 400 : 0);
  const Tally t = check_against(db, workers, {});
  EXPECT_GT(t.writes, 100 * GetParam());
  std::printf("%d programs: %d changes returned, %d refused as conflicts\n", GetParam(), t.writes,
              t.conflicts);
}

INSTANTIATE_TEST_SUITE_P(Programs, Shared, ::testing::Values(2, 8));

TEST(SharedKill, AProgramKilledMidWriteLeavesTheFileSound) {
  TestDatabase db;
  std::string msg;
  ASSERT_TRUE(Mok::create(Location{{}, db.conninfo()}, &msg)) << msg;
  std::vector<Worker> workers;
  for (int i = 0; i < 3; ++i) workers.push_back(start(db.conninfo(), i, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ::kill(workers[0].pid, SIGKILL);
  for (Worker& w : workers) finish(w);
  // The killed program's last change may or may not have been saved.
  std::set<std::string> in_flight;
  const std::string& log = workers[0].log;
  const std::size_t q = log.rfind("? ");
  ASSERT_NE(q, std::string::npos);
  std::istringstream last(log.substr(q));
  std::string mark, op, pos;
  last >> op >> op >> pos >> mark;
  in_flight.insert(mark);
  // A delete under way may have removed the record it names.
  std::set<std::uint32_t> maybe_gone;
  if (op == "D") maybe_gone.insert(static_cast<std::uint32_t>(std::stoul(pos)));
  // A change cut off mid-line is not in the log: drop a last partial line.
  for (Worker* w : {&workers[0]}) {
    if (!w->log.empty() && w->log.back() != '\n') w->log.erase(w->log.rfind('\n') + 1);
  }
  check_against(db, workers, in_flight, maybe_gone);
}

}  // namespace
}  // namespace pm::data
