// The record file alone: OPEN, RECORDS, the durable changes, BUILD and the import.
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fixed.h"
#include "bench/gen.h"
#include "bench/suite.h"

#ifndef PROMAVEN_BINARY
#define PROMAVEN_BINARY "promaven"
#endif

namespace pm::bench {
namespace {

namespace fs = std::filesystem;
using data::Key;

constexpr const char* kIndexes[] = {
    "CREATE INDEX mok_by_product ON mok(k_product)", "CREATE INDEX mok_by_class ON mok(k_class)",
    "CREATE INDEX mok_by_line_key ON mok(k_line)", "CREATE INDEX mok_by_vendor ON mok(k_vendor)",
    "CREATE INDEX mok_by_zip ON mok(k_zip)"};

void check(sqlite3* db, int rc, int want) {
  if (rc != want) throw std::runtime_error(sqlite3_errmsg(db));
}

// Steps a statement to its end and resets it.
void run(sqlite3* db, sqlite3_stmt* s) {
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
  }
  sqlite3_reset(s);
  check(db, rc, SQLITE_DONE);
}

std::string key_column(const data::RECORD& r, Key k, std::uint32_t pos) {
  std::string c = data::key_value(r, k);
  for (int shift = 24; shift >= 0; shift -= 8) c.push_back(static_cast<char>(pos >> shift));
  return c;
}

std::string_view stored_memo(const data::Memo& m) {
  return rtrim(std::string_view(m.data(), m.size()));
}

// Binds a row as the file stores it: position, record, memo without trailing blanks, keys.
void bind_row(sqlite3_stmt* s, std::uint32_t pos, const data::RECORD& r, std::string_view memo) {
  sqlite3_bind_int64(s, 1, pos);
  sqlite3_bind_blob(s, 2, &r, sizeof r, SQLITE_TRANSIENT);
  sqlite3_bind_blob(s, 3, memo.data(), static_cast<int>(memo.size()), SQLITE_TRANSIENT);
  for (int k = 0; k < 5; ++k) {
    const std::string c = key_column(r, static_cast<Key>(k), pos);
    sqlite3_bind_blob(s, 4 + k, c.data(), static_cast<int>(c.size()), SQLITE_TRANSIENT);
  }
}

// ---- OPEN, RECORDS -----------------------------------------------------------------------

void open_ours(benchmark::State& st, std::size_t n) {
  Files::get().release();
  const std::string path = record_file(n);
  Samples s;
  for (auto _ : st) {
    data::Mok m(path);
    const auto t = Clock::now();
    m.OPEN();
    s.add(st, seconds_since(t));
    if (m.ERRORCODE() != 0) throw std::runtime_error("OPEN: " + std::string(m.ERROR()));
  }
  s.report(st);
}

// Open, lock, read the counter: what a program needs before its first screen.
void open_sqlite(benchmark::State& st, std::size_t n) {
  Files::get().release();
  const std::string path = record_file(n);
  Samples s;
  for (auto _ : st) {
    const auto t = Clock::now();
    sqlite3* db = nullptr;
    check(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    exec(db,
         "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL; BEGIN EXCLUSIVE;"
         "SELECT records FROM meta WHERE id = 1; COMMIT;");
    s.add(st, seconds_since(t));
    sqlite3_close(db);
  }
  s.report(st);
}

// Timed in batches: one call is far below the clock's resolution.
constexpr int kBatch = 1000;

void records_ours(benchmark::State& st, std::size_t n) {
  data::Mok& m = Files::get().ours(n);
  Samples s;
  for (auto _ : st) {
    const auto t = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(m.RECORDS());
    s.add(st, seconds_since(t), kBatch);
  }
  s.report(st);
}

void records_sqlite(benchmark::State& st, std::size_t n) {
  sqlite3* db = Files::get().raw(n);
  sqlite3_stmt* q = Files::get().stmt("SELECT records FROM meta WHERE id = 1");
  Samples s;
  for (auto _ : st) {
    const auto t = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      check(db, sqlite3_step(q), SQLITE_ROW);
      benchmark::DoNotOptimize(sqlite3_column_int64(q, 0));
      sqlite3_reset(q);
    }
    s.add(st, seconds_since(t), kBatch);
  }
  s.report(st);
}

// ---- ADD, PUT, DELETE ---------------------------------------------------------------------
// Each leaves the file as it found it (the record added is deleted again, off the clock).

// An ADD and the DELETE of the same record; `timed` says which of the two is on the clock.
enum class Half { kAdd, kDelete };

void add_delete_ours(benchmark::State& st, std::size_t n, Half timed) {
  data::Mok& m = Files::get().ours(n);
  Samples s;
  std::size_t i = n;
  for (auto _ : st) {
    make_record(i++, n, &m.rec, &m.COMMENTS);
    for (Half half : {Half::kAdd, Half::kDelete}) {
      const auto t = Clock::now();
      half == Half::kAdd ? m.ADD() : m.DELETE();
      if (half == timed) s.add(st, seconds_since(t));
      if (m.ERRORCODE() != 0)
        throw std::runtime_error((half == Half::kAdd ? "ADD: " : "DELETE: ") +
                                 std::string(m.ERROR()));
    }
  }
  s.report(st);
}

void put_ours(benchmark::State& st, std::size_t n) {
  data::Mok& m = Files::get().ours(n);
  m.SET(Key::BY_PRODUCT);
  m.SKIP(static_cast<int>(n / 2));
  m.NEXT();
  Samples s;
  for (auto _ : st) {
    m.rec.NOTE[64] = m.rec.NOTE[64] == 'x' ? ' ' : 'x';
    const auto t = Clock::now();
    m.PUT();
    s.add(st, seconds_since(t));
    if (m.ERRORCODE() != 0) throw std::runtime_error("PUT: " + std::string(m.ERROR()));
  }
  if (m.rec.NOTE[64] != ' ') {
    m.rec.NOTE[64] = ' ';
    m.PUT();
  }
  s.report(st);
}

// The same transactions by hand: the record, its five key columns, the counter.
struct RawWrites {
  sqlite3* db;
  sqlite3_stmt *begin, *commit, *insert, *erase, *update, *count, *last;
  explicit RawWrites(std::size_t n) : db(Files::get().raw(n)) {
    Files& f = Files::get();
    begin = f.stmt("BEGIN IMMEDIATE");
    commit = f.stmt("COMMIT");
    insert = f.stmt(
        "INSERT INTO mok(pos, rec, memo, k_product, k_class, k_line, k_vendor, k_zip) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    update = f.stmt(
        "UPDATE mok SET rec = ?2, memo = ?3, k_product = ?4, k_class = ?5, k_line = ?6, "
        "k_vendor = ?7, k_zip = ?8 WHERE pos = ?1");
    erase = f.stmt("DELETE FROM mok WHERE pos = ?1");
    count = f.stmt("UPDATE meta SET records = records + ?1, last_pos = max(last_pos, ?2)");
    last = f.stmt("SELECT last_pos FROM meta");
  }
  std::uint32_t next_pos() {
    check(db, sqlite3_step(last), SQLITE_ROW);
    const auto p = static_cast<std::uint32_t>(sqlite3_column_int64(last, 0)) + 1;
    sqlite3_reset(last);
    return p;
  }
  void add(std::uint32_t pos, const data::RECORD& r, const data::Memo& m) {
    run(db, begin);
    bind_row(insert, pos, r, stored_memo(m));
    run(db, insert);
    sqlite3_bind_int(count, 1, 1);
    sqlite3_bind_int64(count, 2, pos);
    run(db, count);
    run(db, commit);
  }
  void remove(std::uint32_t pos) {
    run(db, begin);
    sqlite3_bind_int64(erase, 1, pos);
    run(db, erase);
    sqlite3_bind_int(count, 1, -1);
    sqlite3_bind_int64(count, 2, 0);
    run(db, count);
    run(db, commit);
  }
};

void add_delete_sqlite(benchmark::State& st, std::size_t n, Half timed) {
  RawWrites w(n);
  data::RECORD r;
  data::Memo m;
  Samples s;
  std::size_t i = n;
  for (auto _ : st) {
    make_record(i++, n, &r, &m);
    auto t = Clock::now();
    const std::uint32_t pos = w.next_pos();
    w.add(pos, r, m);
    if (timed == Half::kAdd) s.add(st, seconds_since(t));
    t = Clock::now();
    w.remove(pos);
    if (timed == Half::kDelete) s.add(st, seconds_since(t));
  }
  s.report(st);
}

void put_sqlite(benchmark::State& st, std::size_t n) {
  RawWrites w(n);
  sqlite3_stmt* q = Files::get().stmt(
      "SELECT pos, rec, memo FROM mok WHERE k_product >= x'' ORDER BY k_product LIMIT 1 OFFSET ?1");
  sqlite3_bind_int64(q, 1, static_cast<sqlite3_int64>(n / 2));
  check(w.db, sqlite3_step(q), SQLITE_ROW);
  const auto pos = static_cast<std::uint32_t>(sqlite3_column_int64(q, 0));
  data::RECORD r;
  data::Memo m;
  m.fill(' ');
  std::memcpy(&r, sqlite3_column_blob(q, 1), sizeof r);
  std::memcpy(m.data(), sqlite3_column_blob(q, 2), static_cast<std::size_t>(sqlite3_column_bytes(q, 2)));
  sqlite3_reset(q);
  Samples s;
  auto put = [&] {
    run(w.db, w.begin);
    bind_row(w.update, pos, r, stored_memo(m));
    run(w.db, w.update);
    run(w.db, w.commit);
  };
  for (auto _ : st) {
    r.NOTE[64] = r.NOTE[64] == 'x' ? ' ' : 'x';
    const auto t = Clock::now();
    put();
    s.add(st, seconds_since(t));
  }
  if (r.NOTE[64] != ' ') {
    r.NOTE[64] = ' ';
    put();
  }
  s.report(st);
}

// ---- BUILD ------------------------------------------------------------------------------
// Both start from the file with indexes dropped, and leave them made again.

void drop_indexes(std::size_t n) {
  sqlite3* db = Files::get().raw(n);
  exec(db,
       "BEGIN; DROP INDEX mok_by_product; DROP INDEX mok_by_class; DROP INDEX mok_by_line_key;"
       "DROP INDEX mok_by_vendor; DROP INDEX mok_by_zip; COMMIT;");
  Files::get().release();
}

// BUILD after `damage` (the five indexes dropped, or one).
void build_ours(benchmark::State& st, std::size_t n, void (*damage)(std::size_t)) {
  Samples s;
  for (auto _ : st) {
    damage(n);
    data::Mok m(record_file(n));
    m.OPEN();
    if (m.ERRORCODE() != data::E_REBUILD)
      throw std::runtime_error("OPEN without keys: " + std::string(m.ERROR()));
    const auto t = Clock::now();
    m.BUILD();
    s.add(st, seconds_since(t));
  }
  s.report(st);
}

// The sqlite3 shell making `indexes` again after the same damage.
void build_sqlite(benchmark::State& st, std::size_t n, void (*damage)(std::size_t),
                  std::span<const char* const> indexes) {
  std::string script = "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL; BEGIN;";
  for (const char* sql : indexes) script += std::string(sql) + ";";
  script += "COMMIT;";
  const std::string path = record_file(n);
  const char* argv[] = {"sqlite3", path.c_str(), script.c_str(), nullptr};
  Samples s;
  for (auto _ : st) {
    damage(n);
    const auto t = Clock::now();
    const int status = run_program(argv);
    s.add(st, seconds_since(t));
    if (status != 0) throw std::runtime_error("sqlite3 exited with " + std::to_string(status));
  }
  s.report(st);
}

// One key index dropped: ours against that one CREATE INDEX.
void drop_one_index(std::size_t n) {
  exec(Files::get().raw(n), "DROP INDEX mok_by_class");
  Files::get().release();
}

// ---- find ------------------------------------------------------------------------------
// From records spread over the file, the next record in product order that mentions a text:
// a rare one (the federal ID of one vendor: its few products) and a common one ("days", in
// the production time or notes of a third of the records). The baseline is the plain
// scan: LIKE over the record and its memo, from the same entry on, round from the start.

enum class Often { kRare, kCommon };

// The text, and the record positions to start from.
std::string find_text_of(std::size_t n, Often often) {
  if (often == Often::kCommon) return "days";
  data::Mok& m = Files::get().ours(n);
  m.GET(static_cast<std::uint32_t>(n / 2));
  return std::string(rtrim(data::field_text(m.rec, data::Field::FEDID)));
}

std::uint32_t start_of(std::size_t i, std::size_t n) {
  return static_cast<std::uint32_t>((i * 7919 + 1) % n + 1);
}

void find_ours(benchmark::State& st, std::size_t n, Often often) {
  const std::string text = find_text_of(n, often);
  data::Mok& m = Files::get().ours(n);
  Samples s;
  std::size_t i = 0;
  for (auto _ : st) {
    m.GET(start_of(i++, n));
    const auto t = Clock::now();
    const std::uint32_t got = m.FIND(Key::BY_PRODUCT, m.POINTER(), text);
    s.add(st, seconds_since(t));
    if (got == 0) throw std::runtime_error("find: nothing mentions " + text);
  }
  s.report(st);
}

void find_sqlite(benchmark::State& st, std::size_t n, Often often) {
  const std::string text = find_text_of(n, often);
  sqlite3* db = Files::get().raw(n);
  const std::string like = "%" + text + "%";
  sqlite3_stmt* from = Files::get().stmt(
      "SELECT pos FROM mok WHERE k_product > ?1 AND "
      "(CAST(rec AS TEXT) LIKE ?2 OR CAST(memo AS TEXT) LIKE ?2) "
      "ORDER BY k_product LIMIT 1");
  sqlite3_stmt* key = Files::get().stmt("SELECT k_product FROM mok WHERE pos = ?1");
  Samples s;
  std::size_t i = 0;
  for (auto _ : st) {
    sqlite3_bind_int64(key, 1, start_of(i++, n));
    check(db, sqlite3_step(key), SQLITE_ROW);
    const std::string k(static_cast<const char*>(sqlite3_column_blob(key, 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(key, 0)));
    sqlite3_reset(key);
    const auto t = Clock::now();
    bool found = false;
    for (const std::string& after : {k, std::string()}) {
      sqlite3_bind_blob(from, 1, after.data(), static_cast<int>(after.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(from, 2, like.data(), static_cast<int>(like.size()), SQLITE_TRANSIENT);
      found = sqlite3_step(from) == SQLITE_ROW;
      sqlite3_reset(from);
      if (found) break;
    }
    s.add(st, seconds_since(t));
    if (!found) throw std::runtime_error("scan: nothing mentions " + text);
  }
  s.report(st);
}

// ---- import ------------------------------------------------------------------------------

void import_ours(benchmark::State& st, std::size_t n) {
  const std::string csv = csv_file(n);
  const fs::path dir = fs::path(data_dir()) / "import-work";
  Samples s;
  for (auto _ : st) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string message;
    if (!data::Mok::create((dir / "MOK.DAT").string(), &message))
      throw std::runtime_error(message);
    const char* argv[] = {PROMAVEN_BINARY, "import", csv.c_str(), nullptr};
    const auto t = Clock::now();
    const int status = run_program(argv, dir.string());
    s.add(st, seconds_since(t));
    if (status != 0) throw std::runtime_error("import exited with " + std::to_string(status));
  }
  fs::remove_all(dir);
  st.counters["m"] = static_cast<double>(n) / s.median();
  st.counters["s"] = s.median();
}

// The engine's own limit for the same import: the rows already made (no CSV), inserted in one
// transaction into the empty file with its indexes set aside, the indexes made again, commit.
void import_sqlite(benchmark::State& st, std::size_t n) {
  std::vector<data::RECORD> recs(n);
  std::vector<std::string> memos(n);
  data::Memo memo;
  for (std::size_t i = 0; i < n; ++i) {
    make_record(i, n, &recs[i], &memo);
    memos[i] = stored_memo(memo);
  }
  const fs::path dir = fs::path(data_dir()) / "import-work";
  const std::string path = (dir / "MOK.DAT").string();
  Samples s;
  for (auto _ : st) {
    Files::get().release();
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string message;
    if (!data::Mok::create(path, &message)) throw std::runtime_error(message);
    const auto t = Clock::now();
    sqlite3* db = nullptr;
    check(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    exec(db,
         "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL; PRAGMA secure_delete=FAST;"
         "PRAGMA cache_size=-65536; BEGIN IMMEDIATE; DROP INDEX mok_by_product;"
         "DROP INDEX mok_by_class; DROP INDEX mok_by_line_key; DROP INDEX mok_by_vendor;"
         "DROP INDEX mok_by_zip;");
    sqlite3_stmt* insert = nullptr;
    check(db,
          sqlite3_prepare_v2(db,
                             "INSERT INTO mok(pos, rec, memo, k_product, k_class, k_line, "
                             "k_vendor, k_zip) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                             -1, &insert, nullptr),
          SQLITE_OK);
    for (std::size_t i = 0; i < n; ++i) {
      bind_row(insert, static_cast<std::uint32_t>(i + 1), recs[i], memos[i]);
      run(db, insert);
    }
    sqlite3_finalize(insert);
    std::string script = "UPDATE meta SET records = " + std::to_string(n) +
                         ", last_pos = " + std::to_string(n) + ";";
    for (const char* sql : kIndexes) script += std::string(sql) + ";";
    exec(db, script + "COMMIT;");
    sqlite3_close(db);
    s.add(st, seconds_since(t));
  }
  fs::remove_all(dir);
  st.counters["m"] = static_cast<double>(n) / s.median();
  st.counters["s"] = s.median();
}

}  // namespace

void register_data() {
  for (std::size_t n : sizes()) {
    add("OPEN", "ours", n, open_ours);
    add("OPEN", "sqlite", n, open_sqlite);
    add("RECORDS", "ours", n, records_ours);
    add("RECORDS", "sqlite", n, records_sqlite);
  }
  for (std::size_t n : sizes()) {
    for (Half h : {Half::kAdd, Half::kDelete}) {
      const char* op = h == Half::kAdd ? "ADD" : "DELETE";
      add(op, "ours", n, [h](benchmark::State& st, std::size_t size) {
        add_delete_ours(st, size, h);
      })->MinTime(min_time(0.3));
      add(op, "sqlite", n, [h](benchmark::State& st, std::size_t size) {
        add_delete_sqlite(st, size, h);
      })->MinTime(min_time(0.3));
    }
    add("PUT", "ours", n, put_ours)->MinTime(min_time(0.3));
    add("PUT", "sqlite", n, put_sqlite)->MinTime(min_time(0.3));
  }
  for (std::size_t n : sizes()) {
    add("BUILD", "ours", n, [](benchmark::State& st, std::size_t size) {
      build_ours(st, size, drop_indexes);
    })->Iterations(3);
    add("BUILD", "sqlite", n, [](benchmark::State& st, std::size_t size) {
      build_sqlite(st, size, drop_indexes, kIndexes);
    })->Iterations(3);
  }
  for (std::size_t n : sizes()) {
    add("BUILD one key", "ours", n, [](benchmark::State& st, std::size_t size) {
      build_ours(st, size, drop_one_index);
    })->Iterations(3);
    add("BUILD one key", "sqlite", n, [](benchmark::State& st, std::size_t size) {
      build_sqlite(st, size, drop_one_index, std::span(kIndexes).subspan(1, 1));
    })->Iterations(3);
  }
  for (std::size_t n : sizes()) {
    for (Often often : {Often::kRare, Often::kCommon}) {
      const char* op = often == Often::kRare ? "find rare" : "find common";
      add(op, "ours", n, [often](benchmark::State& st, std::size_t size) {
        find_ours(st, size, often);
      })->MinTime(min_time(0.5));
      // The scan of a rare text reads most of the file each time.
      add(op, "sqlite", n, [often](benchmark::State& st, std::size_t size) {
        find_sqlite(st, size, often);
      })->Iterations(often == Often::kRare ? 5 : 200);
    }
  }
  const std::size_t rows = sizes().back() >= 100000 ? 100000 : sizes().back();
  add("import", "ours", rows, import_ours)->Iterations(5);
  add("import", "sqlite", rows, import_sqlite)->Iterations(5);
}

}  // namespace pm::bench
