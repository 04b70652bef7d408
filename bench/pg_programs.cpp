// Many programs at once on one database: each program a process of its own with its own
// connection, as an office runs them. The browses page through the records and time every key
// press (the record-file calls the browse makes for PgDn, and Ctrl-PgUp at the end); the tools
// run finds and ordered reads of a thousand records (a label run's pattern) meanwhile. Then
// the same number of programs add records as fast as they can, each add its own transaction,
// all of them queueing on the counter row.
#include "bench/pg_programs.h"

#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "base/fixed.h"
#include "bench/gen.h"
#include "data/mok.h"

namespace pm::bench {
namespace {

using Clock = std::chrono::steady_clock;
using data::Key;
using data::Mok;

constexpr int kPage = 10;

void run_sql(const std::string& info, const std::string& sql) {
  PGconn* c = PQconnectdb(info.c_str());
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  const std::string m = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error(sql + ": " + m);
}

// A child's end of the run: what it measured, as doubles, down its pipe.
void send(int fd, const std::vector<double>& v) {
  const char* p = reinterpret_cast<const char*>(v.data());
  std::size_t left = v.size() * sizeof(double);
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

std::vector<double> receive(int fd) {
  std::vector<double> v;
  double buf[512];
  std::size_t have = 0;  // bytes of buf filled
  for (;;) {
    const ssize_t r = ::read(fd, reinterpret_cast<char*>(buf) + have, sizeof buf - have);
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
    const std::size_t whole = have / sizeof(double);
    v.insert(v.end(), buf, buf + whole);
    const std::size_t rest = have - whole * sizeof(double);
    std::copy_n(reinterpret_cast<char*>(buf) + whole * sizeof(double), rest,
                reinterpret_cast<char*>(buf));
    have = rest;
  }
  return v;
}

void open_or_die(Mok& m) {
  m.OPEN();
  if (m.ERRORCODE() != 0) {
    std::fprintf(stderr, "program: OPEN: %s (%s)\n", std::string(m.ERROR()).c_str(),
                 std::string(m.detail()).c_str());
    ::_exit(1);
  }
}

// A browse by product paging down from a random letter: each PgDn timed, Ctrl-PgUp at the end.
std::vector<double> browse(Mok& m, unsigned seed, Clock::time_point until) {
  std::mt19937 rng(seed);
  const Key key = Key::BY_PRODUCT;
  auto page = [&] {
    for (int i = 0; i < kPage && !m.IS_EOF(); ++i) m.NEXT();
  };
  m.CLEAR();
  assign(field(m.rec, data::Field::PRODUCT), std::string(1, static_cast<char>('A' + rng() % 26)));
  m.SET(key, key);
  page();
  std::vector<double> t;
  while (Clock::now() < until) {
    const auto s = Clock::now();
    if (m.IS_EOF()) {
      m.SET(key);
      page();
    } else {
      m.SET(key, key, m.POINTER());
      m.NEXT();
      page();
    }
    t.push_back(std::chrono::duration<double>(Clock::now() - s).count());
  }
  return t;
}

// A tool: a find of one record's street, then a thousand records in ZIP order from a random
// ZIP; the count of operations done.
std::vector<double> tool(Mok& m, std::size_t n, unsigned seed, Clock::time_point until) {
  std::mt19937 rng(seed);
  double done = 0;
  data::RECORD rec;
  data::Memo memo;
  while (Clock::now() < until) {
    make_record(rng() % n, n, &rec, &memo);
    m.FIND(Key::BY_PRODUCT, 0, rtrim(field_text(rec, data::Field::ADD_1)));
    m.CLEAR();
    assign(field(m.rec, data::Field::ZIP), std::to_string(10000 + rng() % 90000));
    m.SET(Key::BY_ZIP, Key::BY_ZIP);
    for (int i = 0; i < 1000 && Clock::now() < until; ++i) {
      m.NEXT();
      if (m.ERRORCODE() != 0) break;
    }
    ++done;
  }
  return {done};
}

// Adds as fast as it can: one figure, the adds made.
std::vector<double> adder(Mok& m, int id, Clock::time_point until) {
  double made = 0;
  while (Clock::now() < until) {
    m.CLEAR();
    assign(field(m.rec, data::Field::PRODUCT),
           "ADD " + std::to_string(id) + " " + std::to_string(made));
    m.ADD();
    if (m.ERRORCODE() != 0) {
      std::fprintf(stderr, "program: ADD: %s (%s)\n", std::string(m.ERROR()).c_str(),
                   std::string(m.detail()).c_str());
      ::_exit(1);
    }
    ++made;
  }
  return {made};
}

// Runs `count` programs at once, each `work(index, mok, until)` on a record file at `info`
// opened before they all start together; returns what each sent.
template <class Work>
std::vector<std::vector<double>> at_once(int count, const std::string& info, double seconds,
                                         Work work) {
  std::fflush(nullptr);
  int go[2];
  if (::pipe(go) != 0) throw std::runtime_error("pipe");
  std::vector<int> results;
  std::vector<pid_t> kids;
  for (int i = 0; i < count; ++i) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      ::close(go[1]);
      ::close(out[0]);
      Mok m(data::Location{{}, info});
      open_or_die(m);
      char c;
      if (::read(go[0], &c, 1) < 0) ::_exit(1);  // every program open: go (the pipe's end)
      const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
      send(out[1], work(i, m, until));
      ::_exit(0);
    }
    ::close(out[1]);
    results.push_back(out[0]);
    kids.push_back(pid);
  }
  ::close(go[0]);
  // Give every program time to open, then start them all by closing the pipe they wait on.
  ::usleep(static_cast<useconds_t>(200000 + 20000 * count));
  ::close(go[1]);
  std::vector<std::vector<double>> got;
  for (int fd : results) {
    got.push_back(receive(fd));
    ::close(fd);
  }
  bool failed = false;
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  if (failed) throw std::runtime_error("a program failed");
  return got;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

}  // namespace

void run_programs(const std::string& info, const std::string& database, std::size_t n,
                  const std::vector<int>& counts, double seconds) {
  // The adds' own record file, a database made afresh for each count.
  const std::string adds_info = database + " dbname=bench_programs_adds";
  std::printf(
      "\n| programs | browses + tools | key presses | key p50 (ms) | key p99 (ms) | "
      "tool runs | adds/s, all adding |\n|---|---|---|---|---|---|---|\n");
  for (int count : counts) {
    const int tools = count / 4;
    const int browses = count - tools;
    const auto mixed = at_once(count, info, seconds, [&](int i, Mok& m, Clock::time_point until) {
      return i < browses ? browse(m, static_cast<unsigned>(i + 1), until)
                         : tool(m, n, static_cast<unsigned>(i + 1), until);
    });
    std::vector<double> keys;
    double tool_runs = 0;
    for (int i = 0; i < count; ++i) {
      const auto& v = mixed[static_cast<std::size_t>(i)];
      if (i < browses)
        keys.insert(keys.end(), v.begin(), v.end());
      else if (!v.empty())
        tool_runs += v[0];
    }

    std::string msg;
    run_sql(database, "DROP DATABASE IF EXISTS bench_programs_adds WITH (FORCE)");
    run_sql(database, "CREATE DATABASE bench_programs_adds");
    if (!Mok::create(data::Location{{}, adds_info}, &msg)) throw std::runtime_error(msg);
    const auto adds =
        at_once(count, adds_info, seconds,
                [&](int i, Mok& m, Clock::time_point until) { return adder(m, i, until); });
    double made = 0;
    for (const auto& v : adds) made += v.empty() ? 0 : v[0];
    run_sql(database, "DROP DATABASE bench_programs_adds WITH (FORCE)");

    std::printf("| %d | %d + %d | %zu | %.3f | %.3f | %.0f | %.0f |\n", count, browses, tools,
                keys.size(), quantile(keys, 0.5) * 1e3, quantile(keys, 0.99) * 1e3, tool_runs,
                made / seconds);
    std::fflush(stdout);
  }
}

}  // namespace pm::bench
