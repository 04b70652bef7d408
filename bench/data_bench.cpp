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
#include "data/find.h"
#include "data/history.h"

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

// The find index's entry of a record as the file keeps it: the record's find text, which the
// index holds byte for byte when it is plain ASCII, as it is for every generated record.
std::string find_body(const data::RECORD& r, std::string_view memo) {
  std::string text = data::find_text(r, memo);
  for (char c : text)
    if ((c < 0x20 || c >= 0x7F) && c != '\n')
      throw std::runtime_error("a generated record outside plain ASCII");
  return text;
}

// Runs a find index statement for one record: ?1 its position, ?2 its entry.
void run_find(sqlite3* db, sqlite3_stmt* s, std::uint32_t pos, const data::RECORD& r,
              std::string_view memo) {
  const std::string body = find_body(r, memo);
  sqlite3_bind_int64(s, 1, pos);
  sqlite3_bind_text(s, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
  run(db, s);
}

constexpr const char* kFindAdd = "INSERT INTO mok_find(rowid, body) VALUES(?1, ?2)";
constexpr const char* kFindRemove =
    "INSERT INTO mok_find(mok_find, rowid, body) VALUES('delete', ?1, ?2)";

// ---- OPEN, RECORDS -----------------------------------------------------------------------
// Each turn below does `runs` of what it measures and returns their times; ours and the
// baseline alternate turn by turn (bench::alternate).

std::vector<double> open_ours(std::size_t n, std::size_t runs) {
  Files::get().release();
  const std::string path = record_file(n);
  std::vector<double> t;
  for (std::size_t i = 0; i < runs; ++i) {
    data::Mok m(path);
    const auto at = Clock::now();
    m.OPEN();
    t.push_back(seconds_since(at));
    if (m.ERRORCODE() != 0) throw std::runtime_error("OPEN: " + std::string(m.ERROR()));
  }
  return t;
}

// Open, lock, read the counter: what a program needs before its first screen.
std::vector<double> open_sqlite(std::size_t n, std::size_t runs) {
  Files::get().release();
  const std::string path = record_file(n);
  std::vector<double> t;
  for (std::size_t i = 0; i < runs; ++i) {
    const auto at = Clock::now();
    sqlite3* db = nullptr;
    check(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    exec(db,
         "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL; BEGIN EXCLUSIVE;"
         "SELECT records FROM meta WHERE id = 1; COMMIT;");
    t.push_back(seconds_since(at));
    sqlite3_close(db);
  }
  return t;
}

// Timed in batches: one call is far below the clock's resolution.
constexpr int kBatch = 1000;

std::vector<double> records_ours(std::size_t n, std::size_t runs) {
  data::Mok& m = Files::get().ours(n);
  std::vector<double> t;
  for (std::size_t r = 0; r < runs; ++r) {
    const auto at = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(m.RECORDS());
    t.push_back(seconds_since(at) / kBatch);
  }
  return t;
}

std::vector<double> records_sqlite(std::size_t n, std::size_t runs) {
  sqlite3* db = Files::get().raw(n);
  sqlite3_stmt* q = Files::get().stmt("SELECT records FROM meta WHERE id = 1");
  std::vector<double> t;
  for (std::size_t r = 0; r < runs; ++r) {
    const auto at = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      check(db, sqlite3_step(q), SQLITE_ROW);
      benchmark::DoNotOptimize(sqlite3_column_int64(q, 0));
      sqlite3_reset(q);
    }
    t.push_back(seconds_since(at) / kBatch);
  }
  return t;
}

// ---- ADD, PUT, DELETE ---------------------------------------------------------------------
// Each leaves the file as it found it (the record added is deleted again, off the clock).

// An ADD and the DELETE of the same record; `timed` says which of the two is on the clock.
// `next` numbers the records made, turn after turn.
enum class Half { kAdd, kDelete };

std::vector<double> add_delete_ours(std::size_t n, Half timed, std::size_t* next,
                                    std::size_t runs) {
  data::Mok& m = Files::get().ours(n);
  std::vector<double> t;
  for (std::size_t r = 0; r < runs; ++r) {
    make_record((*next)++, n, &m.rec, &m.COMMENTS);
    for (Half half : {Half::kAdd, Half::kDelete}) {
      const auto at = Clock::now();
      half == Half::kAdd ? m.ADD() : m.DELETE();
      if (half == timed) t.push_back(seconds_since(at));
      if (m.ERRORCODE() != 0)
        throw std::runtime_error((half == Half::kAdd ? "ADD: " : "DELETE: ") +
                                 std::string(m.ERROR()));
    }
  }
  return t;
}

// The same transactions by hand: the record, its five key columns, its find index entry, the
// counter.
struct RawWrites {
  sqlite3* db;
  sqlite3_stmt *begin, *commit, *insert, *erase, *update, *count, *last, *find_add, *find_remove;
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
    find_add = f.stmt(kFindAdd);
    find_remove = f.stmt(kFindRemove);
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
    run_find(db, find_add, pos, r, stored_memo(m));
    sqlite3_bind_int(count, 1, 1);
    sqlite3_bind_int64(count, 2, pos);
    run(db, count);
    run(db, commit);
  }
  // The record at `pos` is `r` and `m`.
  void remove(std::uint32_t pos, const data::RECORD& r, const data::Memo& m) {
    run(db, begin);
    run_find(db, find_remove, pos, r, stored_memo(m));
    sqlite3_bind_int64(erase, 1, pos);
    run(db, erase);
    sqlite3_bind_int(count, 1, -1);
    sqlite3_bind_int64(count, 2, 0);
    run(db, count);
    run(db, commit);
  }
  // The record at `pos`, `before` until now, becomes `r` (the memo unchanged).
  void put(std::uint32_t pos, const data::RECORD& before, const data::RECORD& r,
           const data::Memo& m) {
    run(db, begin);
    run_find(db, find_remove, pos, before, stored_memo(m));
    bind_row(update, pos, r, stored_memo(m));
    run(db, update);
    run_find(db, find_add, pos, r, stored_memo(m));
    run(db, commit);
  }
};

std::vector<double> add_delete_sqlite(std::size_t n, Half timed, std::size_t* next,
                                      std::size_t runs) {
  RawWrites w(n);
  data::RECORD r;
  data::Memo m;
  std::vector<double> t;
  for (std::size_t i = 0; i < runs; ++i) {
    make_record((*next)++, n, &r, &m);
    auto at = Clock::now();
    const std::uint32_t pos = w.next_pos();
    w.add(pos, r, m);
    if (timed == Half::kAdd) t.push_back(seconds_since(at));
    at = Clock::now();
    w.remove(pos, r, m);
    if (timed == Half::kDelete) t.push_back(seconds_since(at));
  }
  return t;
}

// The record PUT rewrites: the one in the middle of the product order.
std::uint32_t put_position(std::size_t n) {
  Files::get().raw(n);
  sqlite3_stmt* q = Files::get().stmt(
      "SELECT pos FROM mok WHERE k_product >= x'' ORDER BY k_product LIMIT 1 OFFSET ?1");
  sqlite3_bind_int64(q, 1, static_cast<sqlite3_int64>(n / 2));
  const int rc = sqlite3_step(q);
  const auto pos = rc == SQLITE_ROW ? static_cast<std::uint32_t>(sqlite3_column_int64(q, 0)) : 0;
  sqlite3_reset(q);
  if (pos == 0) throw std::runtime_error("PUT: no record in the middle");
  return pos;
}

// A note byte flipped and the record rewritten, `runs` times; the record is left as it was.
std::vector<double> put_ours(std::size_t n, std::uint32_t pos, std::size_t runs) {
  data::Mok& m = Files::get().ours(n);
  m.GET(pos);
  if (m.ERRORCODE() != 0) throw std::runtime_error("GET: " + std::string(m.ERROR()));
  std::vector<double> t;
  for (std::size_t i = 0; i < runs; ++i) {
    m.rec.NOTE[64] = m.rec.NOTE[64] == 'x' ? ' ' : 'x';
    const auto at = Clock::now();
    m.PUT();
    t.push_back(seconds_since(at));
    if (m.ERRORCODE() != 0) throw std::runtime_error("PUT: " + std::string(m.ERROR()));
  }
  if (m.rec.NOTE[64] != ' ') {
    m.rec.NOTE[64] = ' ';
    m.PUT();
  }
  return t;
}

std::vector<double> put_sqlite(std::size_t n, std::uint32_t pos, std::size_t runs) {
  RawWrites w(n);
  sqlite3_stmt* q = Files::get().stmt("SELECT rec, memo FROM mok WHERE pos = ?1");
  sqlite3_bind_int64(q, 1, pos);
  check(w.db, sqlite3_step(q), SQLITE_ROW);
  data::RECORD r;
  data::Memo m;
  m.fill(' ');
  std::memcpy(&r, sqlite3_column_blob(q, 0), sizeof r);
  std::memcpy(m.data(), sqlite3_column_blob(q, 1),
              static_cast<std::size_t>(sqlite3_column_bytes(q, 1)));
  sqlite3_reset(q);
  std::vector<double> t;
  for (std::size_t i = 0; i < runs; ++i) {
    const data::RECORD before = r;
    r.NOTE[64] = r.NOTE[64] == 'x' ? ' ' : 'x';
    const auto at = Clock::now();
    w.put(pos, before, r, m);
    t.push_back(seconds_since(at));
  }
  if (r.NOTE[64] != ' ') {
    const data::RECORD before = r;
    r.NOTE[64] = ' ';
    w.put(pos, before, r, m);
  }
  return t;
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

// One key index dropped: ours against that one CREATE INDEX.
void drop_one_index(std::size_t n) {
  exec(Files::get().raw(n), "DROP INDEX mok_by_class");
  Files::get().release();
}

// BUILD after `damage` (the five indexes dropped, or one).
std::vector<double> build_ours(std::size_t n, void (*damage)(std::size_t)) {
  damage(n);
  data::Mok m(record_file(n));
  m.OPEN();
  if (m.ERRORCODE() != data::E_REBUILD)
    throw std::runtime_error("OPEN without keys: " + std::string(m.ERROR()));
  const auto t = Clock::now();
  m.BUILD();
  return {seconds_since(t)};
}

// The sqlite3 shell making `indexes` again after the same damage.
std::vector<double> build_sqlite(std::size_t n, void (*damage)(std::size_t),
                                 std::span<const char* const> indexes, bool helpers = false) {
  std::string script = "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL; BEGIN;";
  if (helpers) script += "PRAGMA threads=4;";  // the sorter's helper threads, as BUILD's
  for (const char* sql : indexes) script += std::string(sql) + ";";
  script += "COMMIT;";
  const std::string path = record_file(n);
  const char* argv[] = {"sqlite3", path.c_str(), script.c_str(), nullptr};
  damage(n);
  const auto t = Clock::now();
  const int status = run_program(argv);
  const double seconds = seconds_since(t);
  if (status != 0) throw std::runtime_error("sqlite3 exited with " + std::to_string(status));
  return {seconds};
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

// `*next` numbers the starts, turn after turn.
std::vector<double> find_ours(std::size_t n, const std::string& text, std::size_t* next,
                              std::size_t runs) {
  data::Mok& m = Files::get().ours(n);
  std::vector<double> t;
  for (std::size_t r = 0; r < runs; ++r) {
    m.GET(start_of((*next)++, n));
    const auto at = Clock::now();
    const std::uint32_t got = m.FIND(Key::BY_PRODUCT, m.POINTER(), text);
    t.push_back(seconds_since(at));
    if (got == 0) throw std::runtime_error("find: nothing mentions " + text);
  }
  return t;
}

std::vector<double> find_sqlite(std::size_t n, const std::string& text, std::size_t* next,
                                std::size_t runs) {
  sqlite3* db = Files::get().raw(n);
  const std::string like = "%" + text + "%";
  sqlite3_stmt* from = Files::get().stmt(
      "SELECT pos FROM mok WHERE k_product > ?1 AND "
      "(CAST(rec AS TEXT) LIKE ?2 OR CAST(memo AS TEXT) LIKE ?2) "
      "ORDER BY k_product LIMIT 1");
  sqlite3_stmt* key = Files::get().stmt("SELECT k_product FROM mok WHERE pos = ?1");
  std::vector<double> t;
  for (std::size_t r = 0; r < runs; ++r) {
    sqlite3_bind_int64(key, 1, start_of((*next)++, n));
    check(db, sqlite3_step(key), SQLITE_ROW);
    const std::string k(static_cast<const char*>(sqlite3_column_blob(key, 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(key, 0)));
    sqlite3_reset(key);
    const auto at = Clock::now();
    bool found = false;
    for (const std::string& after : {k, std::string()}) {
      sqlite3_bind_blob(from, 1, after.data(), static_cast<int>(after.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(from, 2, like.data(), static_cast<int>(like.size()), SQLITE_TRANSIENT);
      found = sqlite3_step(from) == SQLITE_ROW;
      sqlite3_reset(from);
      if (found) break;
    }
    t.push_back(seconds_since(at));
    if (!found) throw std::runtime_error("scan: nothing mentions " + text);
  }
  return t;
}

// ---- import ------------------------------------------------------------------------------
// Both start from the same CSV file and an empty record file made off the clock.

std::string empty_import_file() {
  Files::get().release();
  const fs::path dir = fs::path(data_dir()) / "import-work";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "MOK.DAT").string();
  std::string message;
  if (!data::Mok::create(path, &message)) throw std::runtime_error(message);
  return path;
}

double import_ours(const std::string& csv) {
  const std::string file = empty_import_file();
  const char* argv[] = {PROMAVEN_BINARY, "import", csv.c_str(), nullptr};
  const auto t = Clock::now();
  const int status = run_program(argv, fs::path(file).parent_path().string());
  const double seconds = seconds_since(t);
  if (status != 0) throw std::runtime_error("import exited with " + std::to_string(status));
  return seconds;
}

// The rows of `csv` as a workbook, made by import and export --xlsx off the clock (kept beside
// the CSV file for the next run).
std::string workbook_of(const std::string& csv) {
  const std::string xlsx = csv + ".xlsx";
  if (fs::exists(xlsx)) return xlsx;
  import_ours(csv);
  const fs::path dir = fs::path(data_dir()) / "import-work";
  const char* argv[] = {PROMAVEN_BINARY, "export", "--xlsx", xlsx.c_str(), nullptr};
  if (run_program(argv, dir.string()) != 0) throw std::runtime_error("export --xlsx failed");
  return xlsx;
}

// A plain CSV reader over the whole file in memory (quotes doubled inside quoted fields,
// rows ending in CR LF or LF).
class CsvRows {
 public:
  explicit CsvRows(std::string text) : t_(std::move(text)) {}
  // The fields of the next row into `row` (its strings reused); their number, 0 at the end.
  std::size_t next(std::vector<std::string>& row) {
    if (at_ >= t_.size()) return 0;
    std::size_t count = 0;
    for (;;) {
      if (row.size() <= count) row.emplace_back();
      std::string& f = row[count++];
      f.clear();
      if (t_[at_] == '"') {
        for (++at_;;) {
          const std::size_t q = t_.find('"', at_);
          if (q == std::string::npos) throw std::runtime_error("CSV: a quote is not closed");
          f.append(t_, at_, q - at_);
          at_ = q + 1;
          if (at_ >= t_.size() || t_[at_] != '"') break;
          f.push_back('"');
          ++at_;
        }
      }
      const std::size_t stop = std::min(t_.find_first_of(",\r\n", at_), t_.size());
      f.append(t_, at_, stop - at_);
      at_ = stop;
      if (at_ < t_.size() && t_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < t_.size() && t_[at_] == '\r') ++at_;
      if (at_ < t_.size() && t_[at_] == '\n') ++at_;
      return count;
    }
  }

 private:
  std::string t_;
  std::size_t at_ = 0;
};

std::string read_all(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error(path + ": cannot read");
  std::string text;
  char buf[1 << 16];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, got);
  std::fclose(f);
  return text;
}

// The engine's own speed for the same import: the same CSV file read and parsed, its fields
// laid into records and notes as the file stores them, inserted in one transaction into the
// empty file with the key indexes set aside, the five indexes made (by the sorter with the
// helper threads ours uses), the find index filled in one pass over the records, the
// counters, one commit.
// find_body(rec, memo) in SQL.
void find_body_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  data::RECORD r;
  if (sqlite3_value_bytes(argv[0]) != static_cast<int>(sizeof r)) {
    sqlite3_result_error(ctx, "not a record", -1);
    return;
  }
  std::memcpy(&r, sqlite3_value_blob(argv[0]), sizeof r);
  const char* memo = static_cast<const char*>(sqlite3_value_blob(argv[1]));
  try {
    const std::string body = find_body(
        r,
        std::string_view(memo ? memo : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[1]))));
    sqlite3_result_text(ctx, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

double import_sqlite(const std::string& csv) {
  const std::string path = empty_import_file();
  const auto t = Clock::now();
  sqlite3* db = nullptr;
  check(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  struct Close {
    sqlite3* db;
    ~Close() { sqlite3_close(db); }
  } close{db};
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
  CsvRows rows(read_all(csv));
  std::vector<std::string> row;
  rows.next(row);  // the header
  data::RECORD r;
  std::string memo;
  std::uint32_t pos = 0;
  for (std::size_t fields; (fields = rows.next(row)) > data::FIELD_COUNT;) {
    char* bytes = reinterpret_cast<char*>(&r);
    for (std::size_t f = 0; f < data::FIELD_COUNT; ++f) {
      const data::FieldInfo& info = data::FIELDS[f];
      std::memset(bytes + info.offset, ' ', info.width);
      std::memcpy(bytes + info.offset, row[f].data(),
                  std::min<std::size_t>(row[f].size(), info.width));
    }
    // The notes, a line per memo line of its width; the memo stored without its trailing
    // blanks.
    memo.clear();
    const std::string& notes = row[data::FIELD_COUNT];
    for (std::size_t from = 0, line = 0; from < notes.size() && line < data::MEMO_LINES; ++line) {
      const std::size_t end = std::min(notes.find('\n', from), notes.size());
      memo.resize(line * data::MEMO_COLS, ' ');
      memo.append(notes, from, std::min(end - from, data::MEMO_COLS));
      from = end + 1;
    }
    bind_row(insert, ++pos, r, memo);
    run(db, insert);
  }
  sqlite3_finalize(insert);
  std::string script = "UPDATE meta SET records = " + std::to_string(pos) +
                       ", last_pos = " + std::to_string(pos) + "; PRAGMA threads=4;";
  for (const char* sql : kIndexes) script += std::string(sql) + ";";
  // The find index in one pass over the records, as a batch of ours fills it.
  check(db,
        sqlite3_create_function(db, "find_body", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                find_body_sql, nullptr, nullptr),
        SQLITE_OK);
  script += "INSERT INTO mok_find(rowid, body) SELECT pos, find_body(rec, memo) FROM mok;";
  exec(db, script + "COMMIT;");
  return seconds_since(t);
}

// ---- history --vendor ------------------------------------------------------------------------
// The changes of one vendor (about 25: its records' adds, the file being made by the batch path)
// among a history as long as the file; the baseline reads that vendor's records by their key.

std::string middle_vendor(std::size_t n) {
  const std::uint32_t pos = put_position(n);
  data::Mok& m = Files::get().ours(n);
  m.GET(pos);
  if (m.ERRORCODE() != 0) throw std::runtime_error("GET: " + std::string(m.ERROR()));
  return data::history_vendor(m.rec);
}

std::vector<double> history_ours(std::size_t n, const std::string& vendor, std::size_t runs) {
  data::Mok& m = Files::get().ours(n);
  data::HistoryQuery q;
  q.vendor = vendor;
  std::vector<double> t;
  for (std::size_t r = 0; r < runs; ++r) {
    std::size_t got = 0;
    const auto at = Clock::now();
    if (!m.history(q, [&](const data::Change&) { return ++got, true; }))
      throw std::runtime_error("history: " + std::string(m.detail()));
    t.push_back(seconds_since(at));
    if (got == 0) throw std::runtime_error("history: no change of " + vendor);
  }
  return t;
}

std::vector<double> history_sqlite(std::size_t n, const std::string& vendor, std::size_t runs) {
  sqlite3* db = Files::get().raw(n);
  sqlite3_stmt* q = Files::get().stmt(
      "SELECT pos, rec, memo FROM mok WHERE k_vendor >= ?1 AND k_vendor < ?2 ORDER BY k_vendor");
  std::string lo(vendor), hi(vendor);
  lo.resize(sizeof(data::RECORD::VENDOR), ' ');
  hi = lo + "\xFF";
  std::vector<double> t;
  for (std::size_t r = 0; r < runs; ++r) {
    const auto at = Clock::now();
    sqlite3_bind_blob(q, 1, lo.data(), static_cast<int>(lo.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(q, 2, hi.data(), static_cast<int>(hi.size()), SQLITE_TRANSIENT);
    int rc;
    std::size_t got = 0;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_blob(q, 1));
      ++got;
    }
    check(db, rc, SQLITE_DONE);
    sqlite3_reset(q);
    t.push_back(seconds_since(at));
    if (got == 0) throw std::runtime_error("history baseline: no record of " + vendor);
  }
  return t;
}

// A benchmark of `op` at n records whose turns are `ours` and `base` (each given the number
// of runs a turn does), reported in microseconds.
template <class Ours, class Base>
void add_pair(const std::string& op, std::size_t n, int rounds_of, std::size_t runs, Ours ours,
              Base base) {
  add(op, "paired", n, [=](benchmark::State& st, std::size_t size) {
    const std::size_t k = per_turn(runs);
    alternate(
        st, [&] { return ours(size, k); }, [&] { return base(size, k); })
        .report(st);
  })->Iterations(rounds(rounds_of));
}

}  // namespace

void register_data() {
  for (std::size_t n : sizes()) {
    add_pair("OPEN", n, 15, 20, open_ours, open_sqlite);
    add_pair("RECORDS", n, 15, 20, records_ours, records_sqlite);
  }
  for (std::size_t n : sizes()) {
    for (Half h : {Half::kAdd, Half::kDelete}) {
      // Each side numbers the records it makes on its own, so both make the same ones.
      add(h == Half::kAdd ? "ADD" : "DELETE", "paired", n,
          [h](benchmark::State& st, std::size_t size) {
            std::size_t ours_next = size, base_next = size;
            const std::size_t k = per_turn(20);
            alternate(
                st, [&] { return add_delete_ours(size, h, &ours_next, k); },
                [&] { return add_delete_sqlite(size, h, &base_next, k); })
                .report(st);
          })
          ->Iterations(rounds(9));
    }
    add("PUT", "paired", n, [](benchmark::State& st, std::size_t size) {
      const std::uint32_t pos = put_position(size);
      const std::size_t k = per_turn(20);
      alternate(
          st, [&] { return put_ours(size, pos, k); }, [&] { return put_sqlite(size, pos, k); })
          .report(st);
    })->Iterations(rounds(9));
  }
  for (std::size_t n : sizes()) {
    add("history --vendor", "paired", n, [](benchmark::State& st, std::size_t size) {
      const std::string vendor = middle_vendor(size);
      const std::size_t k = per_turn(20);
      alternate(
          st, [&] { return history_ours(size, vendor, k); },
          [&] { return history_sqlite(size, vendor, k); })
          .report(st);
    })->Iterations(rounds(9));
  }
  for (std::size_t n : sizes()) {
    add("BUILD", "paired", n, [](benchmark::State& st, std::size_t size) {
      alternate(
          st, [&] { return build_ours(size, drop_indexes); },
          [&] { return build_sqlite(size, drop_indexes, kIndexes); })
          .report(st);
    })->Iterations(rounds(3));
  }
  for (std::size_t n : sizes()) {
    add("BUILD one key", "paired", n, [](benchmark::State& st, std::size_t size) {
      alternate(
          st, [&] { return build_ours(size, drop_one_index); },
          [&] {
            return build_sqlite(size, drop_one_index, std::span(kIndexes).subspan(1, 1), true);
          })
          .report(st);
    })->Iterations(rounds(3));
  }
  for (std::size_t n : sizes()) {
    for (Often often : {Often::kRare, Often::kCommon}) {
      add(often == Often::kRare ? "find rare" : "find common", "paired", n,
          [often](benchmark::State& st, std::size_t size) {
            const std::string text = find_text_of(size, often);
            // The scan of a rare text reads most of the file each time.
            const std::size_t ours_runs = per_turn(often == Often::kRare ? 10 : 40);
            const std::size_t base_runs = often == Often::kRare ? 1 : ours_runs;
            std::size_t ours_next = 0, base_next = 0;
            alternate(
                st, [&] { return find_ours(size, text, &ours_next, ours_runs); },
                [&] { return find_sqlite(size, text, &base_next, base_runs); })
                .report(st);
          })
          ->Iterations(rounds(5));
    }
  }
  const std::size_t rows = sizes().back() >= 100000 ? 100000 : sizes().back();
  add("import", "paired", rows, [](benchmark::State& st, std::size_t size) {
    const std::string csv = csv_file(size);
    alternate(
        st, [&] { return std::vector<double>{import_ours(csv)}; },
        [&] { return std::vector<double>{import_sqlite(csv)}; })
        .report_rate(st, static_cast<double>(size));
    fs::remove_all(fs::path(data_dir()) / "import-work");
  })->Iterations(rounds(5));
  // The same rows from a workbook, against the CSV import: the sheet is unzipped and parsed.
  add("import .xlsx", "paired", rows, [](benchmark::State& st, std::size_t size) {
    const std::string csv = csv_file(size);
    const std::string xlsx = workbook_of(csv);
    alternate(
        st, [&] { return std::vector<double>{import_ours(xlsx)}; },
        [&] { return std::vector<double>{import_ours(csv)}; })
        .report(st);
    fs::remove_all(fs::path(data_dir()) / "import-work");
  })->Iterations(rounds(5));
}

}  // namespace pm::bench
