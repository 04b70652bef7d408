// The record file on a PostgreSQL server beside the same work done with raw libpq over the same
// connection kind, and beside the SQLite file, in one run:
//
//   promaven_pg_bench --database CONNINFO|@FILE [--records N] [--imports R] [--smoke]
//                     [--programs N,... [--seconds S] | --read-database CONNINFO] [--held]
//
// --held runs only the rows of the held key, whole process on a pseudo-terminal.
// --read-database runs only the key presses read from that standby of the server beside the
// same presses read from the server itself, in alternating rounds.
// --programs runs only the rows of many programs at once (bench/pg_programs.cpp), on the
// records of --records, each count for S seconds (10; 1 with --smoke).
// --smoke runs everything once at 10,000 records (the test suite does, on its own server).
// --imports R times the import R times, alternating with the raw libpq import of the same rows
// (default: once, and only when the records are not on the server yet). promaven_bench hands
// over to this program when given --database.
// The records are the suite's (bench/gen.h). On the server they live in a schema of their own
// per size (bench_N), made once through the import's batch path (COPY) and kept; the SQLite file
// is the suite's cached record file. Each key press runs the record-file calls the browse makes
// for it (bench/pg_bench.cpp: press()); the raw baseline runs the one keyset query that reads the
// same rows. Every figure is a median over many presses, or a rate over a whole pass.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fixed.h"
#include "bench/gen.h"
#include "bench/pg_programs.h"
#include "bench/pty.h"
#include "data/mok.h"
#include "data/shared.h"
#include "labels/labels.h"
#include "platform/print_buffer.h"
#include "platform/printer.h"

namespace pm::bench {
namespace {

using Clock = std::chrono::steady_clock;
using data::Key;
using data::Mok;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

struct Row {
  std::string what, impl;
  double value;
  const char* unit;
};
std::vector<Row> g_rows;

void report(const std::string& what, const std::string& impl, double value, const char* unit) {
  g_rows.push_back({what, impl, value, unit});
  std::fprintf(stderr, "  %-28s %-8s %12.3f %s\n", what.c_str(), impl.c_str(), value, unit);
}

PGconn* connect(const std::string& info) {
  PGconn* c = PQconnectdb(info.c_str());
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  return c;
}

void run(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType s = PQresultStatus(r);
  const std::string m = PQresultErrorMessage(r);
  PQclear(r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + m);
}

std::string value(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  std::string v =
      PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return v;
}

// The calls the browse makes for one key press (browse/engine.h), on a view by `key` showing
// `rows` records a page.
constexpr int kPage = 10;

void read_page_forward(Mok& m) {
  for (int i = 0; i < kPage && !m.IS_EOF(); ++i) m.NEXT();
}

// Positions exactly on the record just read, as the browse does on its last row.
void position_on_current(Mok& m, Key key) {
  m.SET(key, key, m.POINTER());
}

// A text one record in the middle of the file mentions: its vendor's name.
std::string rare_text(std::size_t n) {
  data::RECORD rec;
  data::Memo memo;
  make_record(n / 2, n, &rec, &memo);
  return std::string(rtrim(field_text(rec, data::Field::ADD_1)));
}

void measure_store(const std::string& impl, Mok& m, std::size_t n, bool smoke) {
  const Key key = Key::BY_PRODUCT;
  std::vector<double> t;
  // OPEN
  for (int i = 0; i < (smoke ? 3 : 30); ++i) {
    m.close();
    const auto s = Clock::now();
    m.OPEN();
    t.push_back(since(s));
    if (m.ERRORCODE() != 0) throw std::runtime_error(impl + " OPEN: " + std::string(m.ERROR()));
  }
  report("OPEN", impl, median(t) * 1e3, "ms");

  // first page: SET and a page of NEXT.
  t.clear();
  for (int i = 0; i < (smoke ? 5 : 200); ++i) {
    const auto s = Clock::now();
    m.SET(key);
    read_page_forward(m);
    t.push_back(since(s));
  }
  report("key: first page", impl, median(t) * 1e3, "ms");

  // PgDn through the file: on the bottom entry, read it again, then a page.
  t.clear();
  m.SET(key);
  read_page_forward(m);
  const int pages = static_cast<int>(std::min<std::size_t>(smoke ? 20 : 2000, n / kPage - 2));
  for (int i = 0; i < pages; ++i) {
    const auto s = Clock::now();
    position_on_current(m, key);
    m.NEXT();
    read_page_forward(m);
    t.push_back(since(s));
  }
  report("key: PgDn", impl, median(t) * 1e3, "ms");

  // Down at the page edge: on the bottom entry, read it again, one more.
  t.clear();
  m.SET(key);
  read_page_forward(m);
  for (int i = 0; i < (smoke ? 20 : 2000); ++i) {
    const auto s = Clock::now();
    position_on_current(m, key);
    m.NEXT();
    m.NEXT();
    t.push_back(since(s));
  }
  report("key: Down at page edge", impl, median(t) * 1e3, "ms");

  // locate: a typed letter, then the page from the record before it.
  t.clear();
  for (const char* c = "CIDEFLMJSBRTVGZ"; *c; ++c) {
    const auto s = Clock::now();
    m.CLEAR();
    assign(field(m.rec, data::Field::PRODUCT), std::string(1, *c));
    m.SET(key, key);
    m.NEXT();
    m.SKIP(-1);
    read_page_forward(m);
    t.push_back(since(s));
  }
  report("key: locate", impl, median(t) * 1e3, "ms");

  // The labels' pass: every record in ZIP order.
  {
    const auto s = Clock::now();
    std::size_t count = 0;
    m.SET(Key::BY_ZIP);
    for (m.NEXT(); m.ERRORCODE() == 0; m.NEXT()) ++count;
    report("ordered scan (labels)", impl, static_cast<double>(count) / since(s), "rec/s");
  }

  // The labels of every vendor, raw, to /dev/null: the program's own run.
  {
    data::Shared shared;
    auto printer = platform::buffered(platform::choose_printer(std::string("/dev/null")));
    const auto s = Clock::now();
    const labels::RunResult r = labels::print_labels(m, shared, labels::Pick::ALL, *printer, {});
    report("labels, all", impl, static_cast<double>(n) / since(s), "rec/s");
    if (r.failure) throw std::runtime_error("labels: " + *r.failure);
  }

  // find: a rare text (one vendor's street: its few products) and a common one (class "A",
  // held by a third of the records), from the first record of the product order.
  const std::pair<const char*, std::string> finds[] = {{"find (rare)", rare_text(n)},
                                                       {"find (common)", "A"}};
  for (const auto& [name, text] : finds) {
    t.clear();
    for (int i = 0; i < (smoke ? 3 : 15); ++i) {
      m.SET(key);
      m.NEXT();
      const std::uint32_t from = m.POINTER();
      const auto s = Clock::now();
      m.FIND(key, from, text);
      t.push_back(since(s));
    }
    report(name, impl, median(t) * 1e3, "ms");
  }

  // ADD with its commit, a PUT of it and its DELETE, each timed.
  t.clear();
  std::vector<double> puts, deletes;
  for (int i = 0; i < (smoke ? 5 : 300); ++i) {
    m.CLEAR();
    assign(field(m.rec, data::Field::PRODUCT), "BENCH ADD");
    auto s = Clock::now();
    m.ADD();
    t.push_back(since(s));
    assign(field(m.rec, data::Field::CITY), "BENCH PUT");
    s = Clock::now();
    m.PUT();
    puts.push_back(since(s));
    s = Clock::now();
    m.DELETE();
    deletes.push_back(since(s));
  }
  report("ADD", impl, median(t) * 1e3, "ms");
  report("PUT", impl, median(puts) * 1e3, "ms");
  report("DELETE", impl, median(deletes) * 1e3, "ms");
}

void measure_raw(PGconn* c, std::size_t n, bool smoke) {
  auto prepare = [&](const char* name, const char* sql) {
    PGresult* r = PQprepare(c, name, sql, 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) throw std::runtime_error(PQresultErrorMessage(r));
    PQclear(r);
  };
  prepare("page",
          "SELECT pos, k_product, rec, memo FROM mok WHERE k_product > $1::bytea "
          "ORDER BY k_product LIMIT $2::int8");
  std::vector<double> t;
  std::string from;
  auto page = [&](int rows) {
    const std::string limit = std::to_string(rows);
    const char* values[2] = {from.data(), limit.c_str()};
    const int lengths[2] = {static_cast<int>(from.size()), 0};
    const int formats[2] = {1, 0};
    PGresult* r = PQexecPrepared(c, "page", 2, values, lengths, formats, 1);
    const int got = PQntuples(r);
    if (got > 0)
      from.assign(PQgetvalue(r, got - 1, 1), static_cast<std::size_t>(PQgetlength(r, got - 1, 1)));
    PQclear(r);
    return got;
  };
  const int pages = static_cast<int>(std::min<std::size_t>(smoke ? 20 : 2000, n / kPage - 2));
  for (int i = 0; i < pages; ++i) {
    const auto s = Clock::now();
    page(kPage);
    t.push_back(since(s));
  }
  report("key: PgDn", "libpq", median(t) * 1e3, "ms");
  t.clear();
  from.clear();
  for (int i = 0; i < (smoke ? 20 : 2000); ++i) {
    const auto s = Clock::now();
    page(1);
    t.push_back(since(s));
  }
  report("key: Down at page edge", "libpq", median(t) * 1e3, "ms");
  {
    const auto s = Clock::now();
    run(c, "BEGIN");
    run(c,
        "DECLARE scan NO SCROLL CURSOR FOR SELECT pos, k_zip, rec, memo FROM mok ORDER BY k_zip");
    std::size_t count = 0;
    for (;;) {
      PGresult* r =
          PQexecParams(c, "FETCH 4096 FROM scan", 0, nullptr, nullptr, nullptr, nullptr, 1);
      const int got = PQntuples(r);
      PQclear(r);
      if (got <= 0) break;
      count += static_cast<std::size_t>(got);
    }
    run(c, "COMMIT");
    report("ordered scan (labels)", "libpq", static_cast<double>(count) / since(s), "rec/s");
  }
  t.clear();
  prepare("add",
          "INSERT INTO mok SELECT last_pos + 1000000000, 1, rec, memo, k_product, k_class, "
          "k_line, k_vendor, k_zip FROM mok, mok_meta WHERE pos = 1");
  for (int i = 0; i < (smoke ? 5 : 300); ++i) {
    const auto s = Clock::now();
    PGresult* r = PQexecPrepared(c, "add", 0, nullptr, nullptr, nullptr, 0);
    t.push_back(since(s));
    PQclear(r);
    run(c, "DELETE FROM mok WHERE pos >= 1000000000");
  }
  report("ADD (one INSERT)", "libpq", median(t) * 1e3, "ms");
}

// Key presses read from a standby (--read-database) beside the same presses read from the
// primary, in alternating rounds: PgDn through the file, and the page read again right after a
// change of one's own (a PUT of the record on top, as it was), where the standby must first be
// seen to hold the change.
void measure_standby(const std::string& info, const std::string& read_info, std::size_t n,
                     bool smoke) {
  const Key key = Key::BY_PRODUCT;
  Mok primary(data::Location{{}, info}), standby(data::Location{{}, info, read_info});
  struct Side {
    const char* impl;
    Mok* m;
    std::vector<double> pgdn, after_put;
  } sides[] = {{"primary", &primary, {}, {}}, {"standby", &standby, {}, {}}};
  for (Side& side : sides) {
    side.m->OPEN();
    if (side.m->ERRORCODE() != 0)
      throw std::runtime_error(std::string(side.impl) + " OPEN: " + std::string(side.m->detail()));
  }
  const int rounds = smoke ? 2 : 6;
  const int pages = static_cast<int>(std::min<std::size_t>(smoke ? 10 : 500, n / kPage - 2));
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      Side& side = sides[(round + k) % 2];
      Mok& m = *side.m;
      m.SET(key);
      read_page_forward(m);
      for (int i = 0; i < pages; ++i) {
        const auto s = Clock::now();
        position_on_current(m, key);
        m.NEXT();
        read_page_forward(m);
        side.pgdn.push_back(since(s));
      }
      for (int i = 0; i < (smoke ? 3 : 50); ++i) {
        m.SET(key);
        m.NEXT();
        m.PUT();
        if (m.ERRORCODE() != 0) throw std::runtime_error("PUT: " + std::string(m.detail()));
        const auto s = Clock::now();
        m.SET(key);
        read_page_forward(m);
        side.after_put.push_back(since(s));
      }
    }
  }
  for (Side& side : sides) {
    report("key: PgDn", side.impl, median(side.pgdn) * 1e3, "ms");
    report("key: first page after a PUT", side.impl, median(side.after_put) * 1e3, "ms");
  }
}

// What a browse pays for another program's change: `other` changes a record of the first page
// (off the clock) and the viewer's socket is waited on until the news is there (off the clock);
// then, timed, the viewer takes the news (the counter read again) and reads its page again from
// its first row, as the browse does. Beside it, the ask when nothing changed, made at every
// wake of a browse waiting for a key.
void measure_news(const std::string& info, bool smoke) {
  const Key key = Key::BY_PRODUCT;
  Mok viewer(data::Location{{}, info}), other(data::Location{{}, info});
  viewer.OPEN();
  other.OPEN();
  viewer.SET(key);
  viewer.NEXT();
  const std::uint32_t first = viewer.POINTER();
  const data::RECORD front = viewer.rec;
  std::vector<double> t, quiet;
  for (int i = 0; i < (smoke ? 5 : 300); ++i) {
    other.GET(first);
    assign(field(other.rec, data::Field::CITY), i % 2 ? "BENCH NEWS" : "BENCH NEWS 2");
    other.PUT();
    if (other.ERRORCODE() != 0) throw std::runtime_error("news PUT: " + std::string(other.ERROR()));
    pollfd p{viewer.change_socket(), POLLIN, 0};
    poll(&p, 1, 2000);
    const auto s = Clock::now();
    if (!viewer.changed_elsewhere()) throw std::runtime_error("no news of a change elsewhere");
    viewer.rec = front;
    viewer.SET(key, key, first);
    read_page_forward(viewer);
    t.push_back(since(s));
    const auto q = Clock::now();
    if (viewer.changed_elsewhere()) throw std::runtime_error("news of nothing");
    quiet.push_back(since(q));
  }
  report("news: page read again", "server", median(t) * 1e3, "ms");
  report("news: asked, nothing changed", "server", median(quiet) * 1e6, "us");
}

// The import through the store's batch (COPY), as `promaven import` makes it, into a fresh
// schema: seconds until end_batch returned (the find index made) and until another connection
// saw the records committed.
std::pair<double, double> import_ours(const std::string& info, const std::string& schema,
                                      std::size_t n) {
  std::string msg;
  const data::Location at{{}, info};
  if (!Mok::create(at, &msg)) throw std::runtime_error(msg);
  Mok m(at);
  m.OPEN();
  std::atomic<bool> done{false};
  std::atomic<double> committed{0};
  const auto s = Clock::now();
  std::thread watch([&] {
    PGconn* w = connect(info);
    while (!done && committed == 0) {
      if (value(w, "SELECT records FROM " + schema + ".mok_meta") == std::to_string(n))
        committed = since(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    PQfinish(w);
  });
  m.begin_batch();
  for (std::size_t i = 0; i < n; ++i) {
    make_record(i, n, &m.rec, &m.COMMENTS);
    m.ADD();
    if (m.ERRORCODE() != 0) throw std::runtime_error("ADD: " + std::string(m.detail()));
  }
  if (!m.end_batch(true)) throw std::runtime_error("import: " + std::string(m.detail()));
  const double whole = since(s);
  done = true;
  watch.join();
  return {whole, committed == 0 ? whole : committed.load()};
}

// The rows of the table mok in binary COPY form.
std::string copy_out(PGconn* c) {
  std::string data;
  PGresult* r = PQexec(c, "COPY mok TO STDOUT (FORMAT binary)");
  if (PQresultStatus(r) != PGRES_COPY_OUT) throw std::runtime_error(PQerrorMessage(c));
  PQclear(r);
  char* buf = nullptr;
  int got;
  while ((got = PQgetCopyData(c, &buf, 0)) > 0) {
    data.append(buf, static_cast<std::size_t>(got));
    PQfreemem(buf);
  }
  while (PGresult* rest = PQgetResult(c)) PQclear(rest);
  return data;
}

// The same rows with raw libpq over one connection: COPY FROM into a bare table and its five key
// indexes made, in one transaction, as the fastest raw import does; with `find` also the same
// find index (its eight pieces, one after the other). Seconds.
double import_raw(PGconn* c, const std::string& data, bool find) {
  run(c, "DROP TABLE IF EXISTS raw_copy; CREATE TABLE raw_copy (LIKE mok INCLUDING DEFAULTS)");
  const auto s = Clock::now();
  run(c, "BEGIN");
  PGresult* r = PQexec(c, "COPY raw_copy FROM STDIN (FORMAT binary)");
  PQclear(r);
  PQputCopyData(c, data.data(), static_cast<int>(data.size()));
  PQputCopyEnd(c, nullptr);
  while (PGresult* rest = PQgetResult(c)) PQclear(rest);
  run(c, "SET LOCAL maintenance_work_mem = '256MB'");
  for (const char* col : {"k_product", "k_class", "k_line", "k_vendor", "k_zip"})
    run(c, std::string("CREATE INDEX ON raw_copy (") + col + ")");
  for (int i = 0; find && i < 8; ++i)
    run(c, "CREATE INDEX ON raw_copy USING gin (ft gin_trgm_ops) WHERE pos % 8 = " +
               std::to_string(i));
  run(c, "COMMIT");
  const double t = since(s);
  run(c, "DROP TABLE raw_copy");
  return t;
}

// The same records into a new SQLite record file through its batch. Records a second.
double import_sqlite(std::size_t n) {
  const std::string path = data_dir() + "/pg-bench-import-" + std::to_string(n) + ".dat";
  std::filesystem::remove(path);
  std::string msg;
  if (!Mok::create(path, &msg)) throw std::runtime_error(msg);
  Mok m(path);
  m.OPEN();
  const auto s = Clock::now();
  m.begin_batch();
  for (std::size_t i = 0; i < n; ++i) {
    make_record(i, n, &m.rec, &m.COMMENTS);
    m.ADD();
  }
  if (!m.end_batch(true)) throw std::runtime_error("sqlite import: " + std::string(m.detail()));
  const double t = since(s);
  m.close();
  std::filesystem::remove(path);
  return static_cast<double>(n) / t;
}

// A held key, whole process: the program on a pseudo-terminal in the browse by product on the
// server, 200 Downs typed at once, until its last byte to the terminal; beside bench/raw_held.c
// with libpq (the same 200 reads of the next record, one prepared keyset query each, and one
// ncursesw frame). Alternating, a session each; the wall time and the processor time of the
// program (not the server's).
void measure_held_key(const std::string& info, bool smoke) {
  const std::string dir = data_dir() + "/pg-bench-held";
  std::filesystem::create_directories(dir);
  std::vector<double> wall[2], cpu[2], wall_ratio, cpu_ratio;
  const int rounds = smoke ? 1 : 9;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours = (turn == 0) == (round % 2 == 0);
      auto session = [&](bool time_cpu) {
        if (ours) {
          PtySession s(PROMAVEN_BINARY, {"--database", info}, dir);
          to_browse_by_product(s);
          return held_down_seconds(s, 200, time_cpu);
        }
        PtySession s(RAW_HELD_BINARY, {"-d", info}, dir);
        if (!s.until_text("DATABASE BY PRODUCT", 60000))
          throw std::runtime_error("raw_held drew nothing");
        s.until_quiet(200);
        return held_down_seconds(s, 200, time_cpu);
      };
      wall[ours ? 0 : 1].push_back(session(false));
      cpu[ours ? 0 : 1].push_back(session(true));
    }
    wall_ratio.push_back(wall[0].back() / wall[1].back());
    cpu_ratio.push_back(cpu[0].back() / cpu[1].back());
  }
  report("whole: held Down, 200 queued", "server", median(wall[0]) * 1e3, "ms");
  report("whole: held Down, 200 queued", "libpq", median(wall[1]) * 1e3, "ms");
  report("whole: held Down, ratio", "server", median(wall_ratio), "x");
  report("whole: held Down, CPU", "server", median(cpu[0]) * 1e3, "ms");
  report("whole: held Down, CPU", "libpq", median(cpu[1]) * 1e3, "ms");
  report("whole: held Down, CPU ratio", "server", median(cpu_ratio), "x");
  std::filesystem::remove_all(dir);
}

int main_(int argc, char** argv) {
  std::string database, read_database;
  std::size_t n = 1000000;
  bool smoke = false, held_only = false;
  int imports = 0;
  std::vector<int> programs;
  double seconds = 0;
  auto list = [](const std::string& text) {
    std::vector<int> v;
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t comma = text.find(',', at);
      if (comma == std::string::npos) comma = text.size();
      v.push_back(std::stoi(text.substr(at, comma - at)));
      at = comma + 1;
    }
    return v;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--database" && i + 1 < argc)
      database = argv[++i];
    else if (a.starts_with("--database="))
      database = a.substr(11);
    else if (a == "--read-database" && i + 1 < argc)
      read_database = argv[++i];
    else if (a == "--records" && i + 1 < argc)
      n = std::stoul(argv[++i]);
    else if (a == "--imports" && i + 1 < argc)
      imports = std::stoi(argv[++i]);
    else if (a == "--smoke")
      smoke = true;
    else if (a == "--held")
      held_only = true;
    else if (a == "--programs" && i + 1 < argc)
      programs = list(argv[++i]);
    else if (a.starts_with("--programs="))
      programs = list(a.substr(11));
    else if (a == "--seconds" && i + 1 < argc)
      seconds = std::stod(argv[++i]);
    else
      throw std::runtime_error(
          "usage: promaven_pg_bench --database CONNINFO [--records N] [--imports R] [--smoke] "
          "[--programs N,... [--seconds S] | --read-database CONNINFO] [--held]");
  }
  if (smoke) n = std::min<std::size_t>(n, 10000);
  // A connection string in a file (the tests' server writes one).
  auto from_file = [](std::string* info) {
    if (!info->starts_with("@")) return;
    std::FILE* f = std::fopen(info->c_str() + 1, "r");
    char line[4096] = "";
    if (!f || !std::fgets(line, sizeof line, f))
      throw std::runtime_error("cannot read " + info->substr(1));
    std::fclose(f);
    *info = line;
    while (!info->empty() && (info->back() == '\n' || info->back() == '\r')) info->pop_back();
  };
  from_file(&database);
  from_file(&read_database);
  if (database.empty()) throw std::runtime_error("--database CONNINFO is needed");
  // A schema per size, generator version and server layout (3: the find index in pieces).
  const std::string schema =
      "bench_" + std::to_string(n) + "_v" + std::to_string(kGeneratorVersion) + "_l3";
  // public after it: the server has one pg_trgm, made where the first size's records went.
  const std::string info = database + " options='-c search_path=" + schema + ",public'";
  PGconn* c = connect(info);
  std::fprintf(stderr, "%zu records\n", n);

  // The records on the server: made once per size and generator version, or again for each
  // timed import.
  const bool have = value(c, "SELECT records FROM " + schema + ".mok_meta") == std::to_string(n);
  if (!have && imports == 0) imports = 1;
  std::vector<double> ours, committed, raw_keys, raw_all;
  std::string rows;  // the rows as the raw import sends them (binary COPY), read once
  for (int round = 0; round < imports; ++round) {
    run(c, "DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema);
    const auto [whole, commit] = import_ours(info, schema, n);
    ours.push_back(whole);
    committed.push_back(commit);
    if (rows.empty()) rows = copy_out(c);
    raw_keys.push_back(import_raw(c, rows, false));
    raw_all.push_back(import_raw(c, rows, true));
  }
  if (imports > 0) {
    auto rate = [n](const std::vector<double>& t) { return static_cast<double>(n) / median(t); };
    report("import, records committed", "server", rate(committed), "rec/s");
    report("import, with find index", "server", rate(ours), "rec/s");
    report("import, records committed", "libpq", rate(raw_keys), "rec/s");
    report("import, with find index", "libpq", rate(raw_all), "rec/s");
    report("import, with find index", "sqlite", import_sqlite(n), "rec/s");
    run(c, "VACUUM ANALYZE mok");
  }

  if (!programs.empty()) {
    PQfinish(c);
    run_programs(info, database, n, programs, seconds > 0 ? seconds : smoke ? 1 : 10);
    return 0;
  }

  if (!read_database.empty()) {
    PQfinish(c);
    measure_standby(info, read_database + " options='-c search_path=" + schema + ",public'", n,
                    smoke);
    return 0;
  }

  if (held_only) {
    PQfinish(c);
    measure_held_key(info, smoke);
  } else {
    Mok server(data::Location{{}, info});
    server.OPEN();
    measure_store("server", server, n, smoke);
    server.close();
    measure_news(info, smoke);
    measure_raw(c, n, smoke);
    PQfinish(c);
    measure_held_key(info, smoke);

    Mok file(record_file(n));
    file.OPEN();
    measure_store("sqlite", file, n, smoke);
  }

  std::printf("| figure | server store | raw libpq | SQLite file |\n|---|---|---|---|\n");
  std::vector<std::string> whats;
  for (const Row& r : g_rows) {
    if (std::find(whats.begin(), whats.end(), r.what) == whats.end()) whats.push_back(r.what);
  }
  for (const std::string& w : whats) {
    std::string cells[3] = {"", "", ""};
    const char* unit = "";
    for (const Row& r : g_rows) {
      if (r.what != w) continue;
      const int col = r.impl == "server" ? 0 : r.impl == "libpq" ? 1 : 2;
      char buf[64];
      std::snprintf(buf, sizeof buf, r.value >= 1000 ? "%.0f" : "%.3f", r.value);
      cells[col] = buf;
      unit = r.unit;
    }
    std::printf("| %s (%s) | %s | %s | %s |\n", w.c_str(), unit, cells[0].c_str(), cells[1].c_str(),
                cells[2].c_str());
  }
  return 0;
}

}  // namespace
}  // namespace pm::bench

int main(int argc, char** argv) {
  try {
    return pm::bench::main_(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "promaven_pg_bench: %s\n", e.what());
    return 1;
  }
}
