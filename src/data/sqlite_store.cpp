// The SQLite store's reads and changes: OPEN, seeks, loads, add/put/erase and find. Batches are
// in sqlite_batch.cpp, the layout's upkeep (what OPEN checks, BUILD, the check, CREATE) in
// sqlite_upkeep.cpp.
#include "data/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "data/find.h"
#include "data/layout.h"
#include "data/sqlite_schema.h"

namespace pm::data {

namespace {

// Binds a cursor of `order` as its column compares.
void bind_cursor(Statement& s, int i, Order order, const std::string& c) {
  if (order.is_position()) {
    s.bind(i, position_of(c));
  } else {
    s.bind_blob(i, c);
  }
}

// The entry of the row `s` stands on: its position, then its key column (unused in position
// order).
Entry entry_of(const Statement& s, Order order) {
  const auto pos = static_cast<std::uint32_t>(s.int64(0));
  return {pos, order.is_position() ? position_cursor(pos) : std::string(s.blob(1))};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(sqlite3* db, std::string_view sql, bool persistent, int* rc) {
  *rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                           persistent ? SQLITE_PREPARE_PERSISTENT : 0, &s_, nullptr);
  if (*rc != SQLITE_OK) {
    sqlite3_finalize(s_);
    s_ = nullptr;
  } else if (!s_) {
    *rc = SQLITE_MISUSE;  // no statement in the text
  }
}

Statement::~Statement() {
  sqlite3_finalize(s_);
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(s_);
    s_ = o.s_;
    rc_ = o.rc_;
    o.s_ = nullptr;
  }
  return *this;
}

int Statement::bind(int i, std::int64_t v) {
  return sqlite3_bind_int64(s_, i, v);
}

int Statement::bind_null(int i) {
  return sqlite3_bind_null(s_, i);
}

int Statement::bind_text(int i, std::string_view text) {
  return sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

int Statement::bind_blob(int i, std::string_view bytes) {
  if (bytes.empty()) return sqlite3_bind_zeroblob(s_, i, 0);
  return sqlite3_bind_blob(s_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

Statement::Step Statement::step() {
  rc_ = sqlite3_step(s_);
  if (rc_ == SQLITE_ROW) return Step::ROW;
  if (rc_ == SQLITE_DONE) return Step::DONE;
  return Step::ERROR;
}

int Statement::run() {
  const Step st = step();
  sqlite3_reset(s_);
  if (st == Step::ERROR) return rc_;
  return st == Step::DONE ? SQLITE_OK : SQLITE_MISUSE;
}

void Statement::reset() {
  if (s_) sqlite3_reset(s_);
}

std::int64_t Statement::int64(int col) const {
  return sqlite3_column_int64(s_, col);
}

int Statement::type(int col) const {
  return sqlite3_column_type(s_, col);
}

bool Statement::is_blob(int col) const {
  return sqlite3_column_type(s_, col) == SQLITE_BLOB;
}

std::size_t Statement::bytes(int col) const {
  return static_cast<std::size_t>(sqlite3_column_bytes(s_, col));
}

std::string_view Statement::blob(int col) const {
  const void* p = sqlite3_column_blob(s_, col);
  const int n = sqlite3_column_bytes(s_, col);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string_view();
}

std::string_view Statement::text(int col) const {
  const unsigned char* p = sqlite3_column_text(s_, col);
  const int n = sqlite3_column_bytes(s_, col);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string_view();
}

// ---------------------------------------------------------------------------------------------
// SqliteStore

SqliteStore::SqliteStore(std::string path, std::string vfs)
    : path_(std::move(path)), vfs_(std::move(vfs)) {}

SqliteStore::~SqliteStore() {
  close();
}

void SqliteStore::settle_seeks() {
  for (auto& order : running_) {
    for (Running& r : order) {
      if (r.s) r.s->reset();
      r.s = nullptr;
      r.n = 0;
    }
  }
  handed_ = nullptr;
}

void SqliteStore::settle() {
  settle_seeks();
  kept_pos_ = 0;
  last_query_.clear();
  candidates_query_.clear();
  candidates_.clear();
  candidate_count_ = 0;
  few_.clear();
  few_order_ = Order::COUNT;
}

bool SqliteStore::memo_checked() {
  if (memo_checked_ < 0) {
    int rc = SQLITE_OK;
    Statement s =
        prepare("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'mok'", &rc);
    memo_checked_ =
        rc == SQLITE_OK && s.step() == Statement::Step::ROW && s.text(0) == kCreateTable;
  }
  return memo_checked_ == 1;
}

void SqliteStore::finalize_all() {
  memo_checked_ = -1;
  settle();
  for (auto& kind : seek_) {
    for (auto& order : kind) {
      for (Statement& s : order) s = Statement();
    }
  }
  for (Statement* s : {&load_, &insert_, &update_, &delete_, &meta_, &begin_, &commit_, &rollback_,
                       &find_add_, &find_remove_, &log_, &after_next_, &after_now_})
    *s = Statement();
  for (std::size_t o = 0; o < Order::COUNT; ++o) {
    walk_[o] = Statement();
    matches_[o] = Statement();
    entries_[o] = Statement();
    few_of_[o] = Statement();
  }
  candidates_of_ = Statement();
  candidate_ = Statement();
  changes_prepared_ = false;
}

void SqliteStore::close() {
  finalize_all();
  if (db_) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  records_ = last_pos_ = 0;
  batch_ = false;
  batch_error_ = 0;
  recount_ = false;
  indexes_dropped_ = false;
  long_read_cache_ = false;
  history_dropped_ = false;
  read_only_ = false;
  meta_ok_ = false;
  find_ok_ = false;
  format_ = 0;
  history_ok_ = false;
  restoring_ = 0;
}

Status SqliteStore::fail(int rc) {
  return Status(sqlite_code(db_, rc), failure_detail(db_, rc));
}

int SqliteStore::exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

Statement SqliteStore::prepare(const std::string& sql, int* rc) {
  return Statement(db_, sql, true, rc);
}

std::uint32_t SqliteStore::records() {
  if (recount_ && db_) reload_counters();
  return records_;
}

namespace {

// Whether the record file at `path` is there to be opened, and whether this program may only
// read it: 0, or the code OPEN gives.
int file_access(const std::string& path, bool* ro) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT) {
      struct stat dir;
      const std::string parent = parent_dir(path);
      return ::stat(parent.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) ? E_NOT_FOUND
                                                                       : E_PATH_NOT_FOUND;
    }
    return os_code(e);
  }
  if (!S_ISREG(st.st_mode)) return E_ACCESS_DENIED;
  if (::access(path.c_str(), R_OK) != 0) return os_code(errno);
  // Through a link, the journal is made beside the real file: its directory is the one that
  // must be writable.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  const std::string dir = ec ? parent_dir(path) : parent_dir(real.string());
  // A directory we cannot write to is as read-only as the file itself: the journal that every
  // change needs cannot be made there. A file without any write permission bit counts as
  // read-only even for root, who passes every access() check: the user marked it so.
  *ro = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0 ||
        ::access(dir.c_str(), W_OK | X_OK) != 0;
  return 0;
}

}  // namespace

Status SqliteStore::open() {
  close();
  bool ro = false;
  if (const int code = file_access(path_, &ro)) return code;
  const int flags = (ro ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, vfs_.empty() ? nullptr : vfs_.c_str());
  bool rebuild = false;
  Status s;
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (!ro && sqlite3_db_readonly(db_, "main") == 1) ro = true;
    read_only_ = ro;
    rc = exec(kConnectionPragmas);
    if (rc == SQLITE_OK) rc = exec(ro ? "BEGIN" : "BEGIN EXCLUSIVE");
  }
  if (rc == SQLITE_OK) s = inspect(&rebuild);
  if (rc == SQLITE_OK && s.ok()) rc = exec("COMMIT");
  if (rc != SQLITE_OK) s = fail(rc);
  if (s.ok()) {
    add_functions(db_);
    if (!ro) keep_journal_mode();
  }
  if (!s.ok()) {
    close();
    return s;
  }
  // Read-only comes first: a file that cannot be written cannot have its keys rebuilt either,
  // and reads stay right without them.
  if (ro) return E_READ_ONLY;
  return rebuild ? E_REBUILD : 0;
}

// Our files are made in DELETE mode; puts back one that was switched to another mode.
void SqliteStore::keep_journal_mode() {
  int rc = SQLITE_OK;
  Statement q(db_, "PRAGMA journal_mode", false, &rc);
  std::string mode;
  if (q.ok() && q.step() == Statement::Step::ROW) mode = q.text(0);
  if (mode != "delete") exec("PRAGMA journal_mode=DELETE");
}

Statement* SqliteStore::prepare_seek(Order order, Dir d, int* rc) {
  static constexpr const char* kOp[4] = {">=", "<=", ">", "<"};
  static constexpr const char* kDir[4] = {"", " DESC", "", " DESC"};
  const int i = static_cast<int>(d);
  Statement& s = seek_[records_only_ ? 1 : 0][order.index()][i];
  *rc = SQLITE_OK;
  if (s.ok()) return &s;
  const std::string col = order.is_position() ? "pos" : kKeyColumn[order.index()];
  // Records only: the memo column is still read where the engine does not keep it well-formed,
  // for load to report a malformed one.
  const std::string what = (order.is_position() ? "pos, NULL" : "pos, " + col) +
                           (records_only_ && memo_checked() ? ", rec" : ", rec, memo");
  // No LIMIT: the statement is left running for the reads that follow (see seek).
  s = prepare(
      "SELECT " + what + " FROM mok WHERE " + col + " " + kOp[i] + " ?1 ORDER BY " + col + kDir[i],
      rc);
  return &s;
}

// Outside any transaction: a statement of the find index reads the index's own settings as it
// is prepared, and a failure there ends nothing half-way.
Status SqliteStore::prepare_changes() {
  if (changes_prepared_) return 0;
  // Asked here and not at OPEN: the user database may be a file to read, or a server.
  who_ = login_name();
  int rc = SQLITE_OK;
  std::string failed;
  auto make = [&](Statement* out, const std::string& sql) {
    if (rc != SQLITE_OK) return;
    *out = prepare(sql, &rc);
    if (rc != SQLITE_OK) failed = sql;
  };
  // The key columns are bound from ?4 on, in key order (bind_record).
  std::string keys, values, sets;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    const std::string n = "?" + std::to_string(4 + k);
    keys += std::string(", ") + kKeyColumn[k];
    values += ", " + n;
    sets += std::string(", ") + kKeyColumn[k] + " = " + n;
  }
  make(&insert_, "INSERT INTO mok(pos, rec, memo" + keys + ") VALUES(?1, ?2, ?3" + values + ")");
  make(&update_, "UPDATE mok SET rec = ?2, memo = ?3" + sets + " WHERE pos = ?1");
  make(&delete_, "DELETE FROM mok WHERE pos = ?1");
  // Without its counters the file takes no change until BUILD has made them again.
  if (meta_ok_) make(&meta_, "UPDATE meta SET records = ?1, last_pos = ?2 WHERE id = 1");
  if (history_ok_) make(&log_, kLogChange);
  if (find_ok_) {
    make(&find_add_,
         "INSERT INTO mok_find(rowid, body) SELECT pos, mok_text(rec, memo) FROM mok "
         "WHERE pos = ?1");
    make(&find_remove_,
         "INSERT INTO mok_find(mok_find, rowid, body) SELECT 'delete', pos, mok_text(rec, memo) "
         "FROM mok WHERE pos = ?1");
  }
  make(&begin_, "BEGIN IMMEDIATE");
  make(&commit_, "COMMIT");
  make(&rollback_, "ROLLBACK");
  if (rc == SQLITE_OK) {
    changes_prepared_ = true;
    return 0;
  }
  Status s = fail(rc);
  s.detail += " in: " + failed;
  return s;
}

// One more entry from a running seek, with its record: 1, 0 at the end of the order, or the
// engine's result code negated.
int SqliteStore::step_into(Running& run, Order order, Read* r) {
  Statement& s = *run.s;
  const Statement::Step st = s.step();
  if (st != Statement::Step::ROW) return st == Statement::Step::DONE ? 0 : -s.rc();
  Entry* e = &r->e;
  e->pos = static_cast<std::uint32_t>(s.int64(0));
  if (order.is_position()) {
    e->cursor.resize(4);
    put_be32(e->cursor.data(), e->pos);
  } else {
    e->cursor.assign(s.blob(1));
  }
  r->ok = false;
  r->with_memo = run.with_memo;
  // Types first: reading a value as bytes may convert it.
  if (!run.with_memo) {
    // At most the memo's type and length: a malformed one is read and reported by load.
    if (s.is_blob(2) && (!run.memo_shape || (s.is_blob(3) && s.bytes(3) <= MEMO_SIZE))) {
      const std::string_view rec = s.blob(2);
      if (record_shaped(rec)) {
        std::memcpy(&r->rec, rec.data(), sizeof(RECORD));
        r->ok = true;
      }
    }
  } else if (s.is_blob(2) && s.is_blob(3)) {
    const std::string_view rec = s.blob(2), memo = s.blob(3);
    if (record_shaped(rec) && memo_shaped(memo)) {
      std::memcpy(&r->rec, rec.data(), sizeof(RECORD));
      r->memo.assign(memo);
      r->ok = true;
    }
  }
  return 1;
}

Status SqliteStore::seek(Order order, Dir d, const std::string& from, Entry out[2], int* n) {
  const bool up = ascending(d);
  Running& r = running_[order.index()][up ? 1 : 0];
  *n = 0;
  auto fatal = [&](int rc) {
    Status s = fail(rc);
    if (r.s) r.s->reset();
    r.s = nullptr;
    r.n = 0;
    handed_ = nullptr;
    return s;
  };
  auto give = [&] {
    for (int i = 0; i < r.n; ++i) out[i] = r.at(i).e;
    *n = r.n;
    handed_ = r.n > 0 ? &r.at(0) : nullptr;
    return Status();
  };
  if (r.s && r.n > 0 && from == r.at(0).e.cursor) {
    // Going on from where the last seek in this direction stood.
    if (d == Dir::GT || d == Dir::LT) {
      if (r.n == 2) {
        r.first ^= 1;
        const int got = step_into(r, order, &r.at(1));
        if (got < 0) return fatal(-got);
        r.n = 1 + got;
      } else {
        r.n = 0;  // the first entry was the last one
      }
    }
    return give();
  }
  // Only one running seek per direction: a statement of the other comparison may hold it.
  if (r.s) r.s->reset();
  r.s = nullptr;
  int rc = SQLITE_OK;
  Statement* s = prepare_seek(order, d, &rc);
  if (rc != SQLITE_OK) return fatal(rc);
  s->reset();
  bind_cursor(*s, 1, order, from);
  r.s = s;
  r.with_memo = !records_only_;
  r.memo_shape = records_only_ && !memo_checked();
  r.first = 0;
  r.n = 0;
  while (r.n < 2) {
    const int got = step_into(r, order, &r.at(r.n));
    if (got < 0) return fatal(-got);
    if (got == 0) break;
    ++r.n;
  }
  return give();
}

// A record a running seek has just read with its entry, when it is well-formed.
const SqliteStore::Read* SqliteStore::running_read(std::uint32_t pos, bool with_memo) const {
  auto usable = [pos, with_memo](const Read& got) {
    return got.e.pos == pos && got.ok && (got.with_memo || !with_memo);
  };
  if (handed_ && usable(*handed_)) return handed_;  // the usual case: the entry just handed out
  for (const auto& order : running_) {
    for (const Running& r : order) {
      for (int i = 0; i < r.n; ++i) {
        if (usable(r.at(i))) return &r.at(i);
      }
    }
  }
  return nullptr;
}

Status SqliteStore::load_record(std::uint32_t pos, RECORD* rec, bool* found, Version* version) {
  if (const Read* got = running_read(pos, false)) {
    *rec = got->rec;
    *found = true;
    *version = 0;
    return 0;
  }
  // Anything else is read whole, so that a malformed memo is reported as it always is.
  Memo unused;
  return load(pos, rec, &unused, found, version);
}

void SqliteStore::reading_many(bool on) {
  if (on != records_only_) {
    // The seeks running read the other way: the next ones start again, reading this way.
    settle_seeks();
    records_only_ = on;
  }
  if (!db_ || batch_) return;
  if (on) {
    struct stat st;
    long_read_cache_ = ::stat(path_.c_str(), &st) == 0 && st.st_size > kLongReadFile;
    if (long_read_cache_) exec(kLongReadCache);
  } else if (long_read_cache_) {
    long_read_cache_ = false;
    exec(kReadCache);
  }
}

Status SqliteStore::load(std::uint32_t pos, RECORD* rec, Memo* memo, bool* found,
                         Version* version) {
  *found = false;
  *version = 0;
  auto give = [&](std::string_view r, std::string_view m) {
    std::memcpy(rec, r.data(), sizeof(RECORD));
    std::copy(m.begin(), m.end(), memo->begin());  // m may be empty, with no data at all
    std::fill(memo->begin() + static_cast<std::ptrdiff_t>(m.size()), memo->end(), ' ');
    *found = true;
  };
  if (const Read* got = running_read(pos, true)) {
    give(std::string_view(reinterpret_cast<const char*>(&got->rec), sizeof(RECORD)), got->memo);
    return 0;
  }
  if (pos != 0 && pos == kept_pos_) {
    give(std::string_view(reinterpret_cast<const char*>(&kept_rec_), sizeof kept_rec_), kept_memo_);
    return 0;
  }
  int rc = SQLITE_OK;
  if (!load_.ok()) load_ = prepare("SELECT rec, memo FROM mok WHERE pos = ?1", &rc);
  if (rc != SQLITE_OK) return fail(rc);
  Statement& s = load_;
  s.bind(1, pos);
  struct Reset {
    Statement& s;
    ~Reset() { s.reset(); }
  } reset{s};
  switch (s.step()) {
    case Statement::Step::DONE:
      return 0;
    case Statement::Step::ERROR:
      return fail(s.rc());
    case Statement::Step::ROW:
      break;
  }
  // Types first: reading a value as bytes may convert it.
  const bool rec_blob = s.is_blob(0), memo_blob = s.is_blob(1);
  const std::string_view r = s.blob(0), m = s.blob(1);
  if (!rec_blob || !record_shaped(r)) {
    return Status(E_INVALID_RECORD_DECL, "record " + std::to_string(pos) + " is malformed");
  }
  if (!memo_blob && !m.empty()) {
    return Status(E_INVALID_MEMO, "memo of record " + std::to_string(pos) + " is malformed");
  }
  if (!memo_shaped(m)) {
    return Status(E_INVALID_MEMO, "memo of record " + std::to_string(pos) + " is too long");
  }
  give(r, m);
  kept_pos_ = pos;
  kept_rec_ = *rec;
  kept_memo_.assign(m);
  return 0;
}

int SqliteStore::bind_record(Statement& s, std::uint32_t pos, const RECORD& rec, const Memo& memo) {
  // The memo is kept without its trailing blanks: most records have a short one or none.
  int rc = s.bind(1, pos);
  if (rc == SQLITE_OK) {
    rc = s.bind_blob(2, std::string_view(reinterpret_cast<const char*>(&rec), sizeof rec));
  }
  if (rc == SQLITE_OK) rc = s.bind_blob(3, std::string_view(memo.data(), memo_length(memo)));
  for (std::size_t k = 0; rc == SQLITE_OK && k < KEY_COUNT; ++k) {
    rc = s.bind_blob(static_cast<int>(4 + k), cursor(key_value(rec, static_cast<Key>(k)), pos));
  }
  return rc;
}

int SqliteStore::save_meta() {
  meta_.bind(1, records_);
  meta_.bind(2, last_pos_);
  int rc = meta_.run();
  if (rc == SQLITE_OK && sqlite3_changes(db_) != 1) rc = SQLITE_CORRUPT;
  return rc;
}

// One change in its own transaction, or as part of the running batch. `body` returns an SQLite
// result code; the counters it moves are put back when the change does not commit.
template <class Body>
Status SqliteStore::write(Body body) {
  // A restore names the change it undoes for this change alone, made or not.
  struct Forget {
    std::int64_t& id;
    ~Forget() { id = 0; }
  } forget{restoring_};
  if (read_only_) return E_READ_ONLY;
  if (!meta_ok_ || !history_ok_) return E_REBUILD;
  if (batch_error_ != 0) return batch_error_;
  if (Status s = prepare_changes(); !s.ok()) return s;
  settle();
  const std::uint32_t records = records_, last_pos = last_pos_;
  int rc = batch_ ? SQLITE_OK : begin_.run();
  if (rc == SQLITE_OK && recount_) rc = reload_counters();
  if (rc == SQLITE_OK) rc = body();
  if (rc == SQLITE_OK && !batch_) rc = save_meta();
  if (rc == SQLITE_OK && !batch_) rc = commit_.run();
  if (rc == SQLITE_OK) return 0;
  Status failed = fail(rc);
  if (!sqlite3_get_autocommit(db_)) rollback_.run();
  if (batch_) {
    // A failed statement may have undone the whole transaction: the batch is over.
    batch_error_ = failed.code;
    indexes_dropped_ = history_dropped_ = false;
    if (find_dropped_) find_ok_ = true;  // undone with the transaction
    find_dropped_ = false;
    records_ = saved_records_;
    last_pos_ = saved_last_pos_;
  } else {
    records_ = records;
    last_pos_ = last_pos;
    // A commit can fail at its very end, when the change is already in the file and only the
    // sync of the finished journal failed: the file, read again, then holds the change. The
    // counters follow the file, so that RECORDS stays right and no position is given out
    // twice; when it cannot be read now, the next change reads them first.
    recount_ = reload_counters() != SQLITE_OK;
  }
  return failed;
}

int SqliteStore::reload_counters() {
  int rc = SQLITE_OK;
  Statement s(db_, "SELECT records, last_pos FROM meta WHERE id = 1", false, &rc);
  if (rc != SQLITE_OK) return rc;
  switch (s.step()) {
    case Statement::Step::ROW:
      records_ = static_cast<std::uint32_t>(s.int64(0));
      last_pos_ = static_cast<std::uint32_t>(s.int64(1));
      recount_ = false;
      return SQLITE_OK;
    case Statement::Step::DONE:
      return SQLITE_CORRUPT;
    default:
      return s.rc();
  }
}

Status SqliteStore::add(const RECORD& rec, const Memo& memo, std::uint32_t* pos, Version* version) {
  *version = 0;
  return write([&] {
    if (last_pos_ == UINT32_MAX) return SQLITE_FULL;
    const std::uint32_t p = last_pos_ + 1;
    int rc = bind_record(insert_, p, rec, memo);
    if (rc == SQLITE_OK) rc = insert_.run();
    if (rc == SQLITE_OK) rc = find_keep(p, true);
    if (rc == SQLITE_OK) rc = log_change(ChangeOp::ADD, p);
    if (rc != SQLITE_OK) return rc;
    ++records_;
    last_pos_ = p;
    *pos = p;
    return batch_ ? batch_added() : SQLITE_OK;
  });
}

Status SqliteStore::put(std::uint32_t pos, Version* version, const RECORD& rec, const Memo& memo) {
  *version = 0;
  int missing = 0;
  Status s = write([&] {
    // The row of the history holds the record as it was: written first, from the record as
    // stored (nothing when there is none, and then nothing is changed either).
    int rc = log_change(ChangeOp::PUT, pos);
    if (rc == SQLITE_OK) rc = find_keep(pos, false);
    if (rc == SQLITE_OK) rc = bind_record(update_, pos, rec, memo);
    if (rc == SQLITE_OK) rc = update_.run();
    if (rc != SQLITE_OK) return rc;
    if (sqlite3_changes(db_) == 0) {
      missing = E_NOT_AVAILABLE;
      return SQLITE_OK;
    }
    return find_keep(pos, true);
  });
  return s.ok() ? Status(missing) : s;
}

Status SqliteStore::erase(std::uint32_t pos, Version) {
  int missing = 0;
  Status s = write([&] {
    int rc = log_change(ChangeOp::ERASE, pos);
    if (rc == SQLITE_OK) rc = find_keep(pos, false);
    if (rc != SQLITE_OK) return rc;
    delete_.bind(1, pos);
    rc = delete_.run();
    if (rc != SQLITE_OK) return rc;
    if (sqlite3_changes(db_) == 0) {
      missing = E_NOT_AVAILABLE;
    } else {
      --records_;
    }
    return SQLITE_OK;
  });
  return s.ok() ? Status(missing) : s;
}

int SqliteStore::log_change(ChangeOp op, std::uint32_t pos) {
  log_.bind(1, now_micros());
  log_.bind_text(2, who_);
  log_.bind(3, static_cast<std::int64_t>(op));
  if (restoring_ != 0 && op != ChangeOp::ERASE) {
    log_.bind(4, restoring_);
  } else {
    log_.bind_null(4);
  }
  log_.bind(5, pos);
  return log_.run();
}

// Puts the find index's entry of the record at `pos` in (after the record is written) or takes
// it out (before the record changes or goes). Nothing to do while there is no index.
int SqliteStore::find_keep(std::uint32_t pos, bool add) {
  if (!find_ok_) return SQLITE_OK;
  Statement& s = add ? find_add_ : find_remove_;
  s.bind(1, pos);
  return s.run();
}

// Prepared on the first find in an order: most sessions never find, and OPEN stays short.
int SqliteStore::prepare_find(Order order) {
  const std::size_t o = order.index();
  const std::string col = order.is_position() ? "pos" : kKeyColumn[o];
  int rc = SQLITE_OK;
  if (!walk_[o].ok()) {
    walk_[o] = prepare("SELECT pos, " + col + ", rec, memo FROM mok WHERE " + col +
                           " > ?1 ORDER BY " + col + " LIMIT ?2",
                       &rc);
  }
  if (rc == SQLITE_OK && find_ok_ && !matches_[o].ok()) {
    matches_[o] = prepare("SELECT m.pos, m." + col +
                              " FROM mok_find f CROSS JOIN mok m ON m.pos = f.rowid WHERE "
                              "f.mok_find MATCH ?1 AND m." +
                              col + " > ?2 AND mok_mentions(m.rec, m.memo, ?3) ORDER BY m." + col +
                              " LIMIT 1",
                          &rc);
  }
  return rc;
}

// The entries that follow `after`, each tested on its record, up to `limit` of them (-1: all):
// a text that many records mention is found within a few. Returns the engine's result code;
// *walked counts the entries read.
int SqliteStore::find_walk(Order order, const std::string& after, const std::string& query,
                           std::int64_t limit, std::int64_t* walked, Entry* out, bool* found) {
  Statement& s = walk_[order.index()];
  s.reset();
  bind_cursor(s, 1, order, after);
  s.bind(2, limit);
  *walked = 0;
  Statement::Step st;
  while ((st = s.step()) == Statement::Step::ROW) {
    ++*walked;
    if (!s.is_blob(2) || !s.is_blob(3) || !record_shaped(s.blob(2))) continue;
    RECORD r;
    std::memcpy(&r, s.blob(2).data(), sizeof r);
    if (mentions(r, s.blob(3), query)) {
      *out = entry_of(s, order);
      *found = true;
      break;
    }
  }
  const int rc = st == Statement::Step::ERROR ? s.rc() : SQLITE_OK;
  s.reset();
  return rc;
}

// The first entry after `after` among the records the find index gives for every trigram of
// the query, each tested on its record.
int SqliteStore::find_indexed(Order order, const std::string& after, const std::string& query,
                              Entry* out, bool* found) {
  Statement& m = matches_[order.index()];
  m.reset();
  m.bind_text(1, trigrams(query));
  bind_cursor(m, 2, order, after);
  m.bind_blob(3, query);
  int rc = SQLITE_OK;
  switch (m.step()) {
    case Statement::Step::ROW:
      *out = entry_of(m, order);
      *found = true;
      break;
    case Statement::Step::DONE:
      break;
    case Statement::Step::ERROR:
      rc = m.rc();
      break;
  }
  m.reset();
  return rc;
}

// The records the find index holds for every trigram of `query`, as bits by position.
int SqliteStore::load_candidates(const std::string& query) {
  candidates_query_.clear();
  candidates_.assign(last_pos_ / 64 + 1, 0);
  candidate_count_ = 0;
  int rc = SQLITE_OK;
  if (!candidates_of_.ok())
    candidates_of_ = prepare("SELECT rowid FROM mok_find WHERE mok_find MATCH ?1", &rc);
  if (rc != SQLITE_OK) return rc;
  Statement& s = candidates_of_;
  s.reset();
  s.bind_text(1, trigrams(query));
  Statement::Step st;
  while ((st = s.step()) == Statement::Step::ROW) {
    const std::int64_t pos = s.int64(0);
    if (pos <= 0) continue;
    const auto at = static_cast<std::uint64_t>(pos);
    if (at / 64 >= candidates_.size()) candidates_.resize(at / 64 + 1, 0);
    candidates_[at / 64] |= std::uint64_t{1} << (at % 64);
    ++candidate_count_;
  }
  rc = st == Statement::Step::ERROR ? s.rc() : SQLITE_OK;
  s.reset();
  if (rc == SQLITE_OK) candidates_query_ = query;
  few_.clear();
  few_order_ = Order::COUNT;
  return rc;
}

// The first of the few candidates after `after` in `order`: those that mention `query` are
// read once per order, each by its position, and kept in the order's sequence.
int SqliteStore::find_few(Order order, const std::string& after, const std::string& query,
                          Entry* out, bool* found) {
  const std::size_t o = order.index();
  const bool by_pos = order.is_position();
  if (few_order_ != o) {
    few_.clear();
    const std::string col = by_pos ? "pos" : kKeyColumn[o];
    int rc = SQLITE_OK;
    if (!few_of_[o].ok())
      few_of_[o] = prepare("SELECT pos, " + col + ", rec, memo FROM mok WHERE pos = ?1", &rc);
    if (rc != SQLITE_OK) return rc;
    Statement& s = few_of_[o];
    for (std::size_t w = 0; w < candidates_.size(); ++w) {
      for (std::uint64_t bits = candidates_[w]; bits != 0; bits &= bits - 1) {
        const auto pos =
            static_cast<std::int64_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        s.reset();
        s.bind(1, pos);
        const Statement::Step got = s.step();
        if (got == Statement::Step::ERROR) {
          rc = s.rc();
          s.reset();
          return rc;
        }
        if (got == Statement::Step::ROW && s.is_blob(2) && s.is_blob(3) &&
            record_shaped(s.blob(2))) {
          RECORD rec;
          std::memcpy(&rec, s.blob(2).data(), sizeof rec);
          if (mentions(rec, s.blob(3), query)) few_.push_back(entry_of(s, order));
        }
        s.reset();
      }
    }
    std::sort(few_.begin(), few_.end(), [by_pos](const Entry& a, const Entry& b) {
      return by_pos ? a.pos < b.pos : a.cursor < b.cursor;
    });
    few_order_ = o;
  }
  const std::uint32_t after_pos = by_pos ? static_cast<std::uint32_t>(position_of(after)) : 0;
  for (const Entry& e : few_) {
    if (by_pos ? e.pos > after_pos : e.cursor > after) {
      *out = e;
      *found = true;
      break;
    }
  }
  return SQLITE_OK;
}

// The first entry after `after` whose position is among the candidates and whose record
// mentions `query`: the key index stepped alone, the candidates' records read.
int SqliteStore::find_among(Order order, const std::string& after, const std::string& query,
                            Entry* out, bool* found) {
  const std::size_t o = order.index();
  const std::string col = order.is_position() ? "pos" : kKeyColumn[o];
  int rc = SQLITE_OK;
  if (!entries_[o].ok())
    entries_[o] =
        prepare("SELECT pos, " + col + " FROM mok WHERE " + col + " > ?1 ORDER BY " + col, &rc);
  if (rc == SQLITE_OK && !candidate_.ok())
    candidate_ = prepare("SELECT rec, memo FROM mok WHERE pos = ?1", &rc);
  if (rc != SQLITE_OK) return rc;
  Statement& s = entries_[o];
  s.reset();
  bind_cursor(s, 1, order, after);
  Statement::Step st;
  while ((st = s.step()) == Statement::Step::ROW) {
    const std::int64_t pos = s.int64(0);
    const auto at = static_cast<std::uint64_t>(pos);
    if (pos <= 0 || at / 64 >= candidates_.size() || !(candidates_[at / 64] >> (at % 64) & 1))
      continue;
    Statement& r = candidate_;
    r.reset();
    r.bind(1, pos);
    const Statement::Step got = r.step();
    if (got == Statement::Step::ERROR) {
      rc = r.rc();
      break;
    }
    bool mentioned = false;
    if (got == Statement::Step::ROW && r.is_blob(0) && r.is_blob(1) && record_shaped(r.blob(0))) {
      RECORD rec;
      std::memcpy(&rec, r.blob(0).data(), sizeof rec);
      const std::string_view memo = r.blob(1);
      mentioned = mentions(rec, memo, query);
      // The record found is read next, as a read of the file's own would keep it.
      if (mentioned && memo_shaped(memo)) {
        kept_pos_ = static_cast<std::uint32_t>(pos);
        kept_rec_ = rec;
        kept_memo_.assign(memo);
      }
    }
    r.reset();
    if (mentioned) {
      *out = entry_of(s, order);
      *found = true;
      break;
    }
  }
  if (rc == SQLITE_OK && st == Statement::Step::ERROR) rc = s.rc();
  s.reset();
  return rc;
}

Status SqliteStore::find(Order order, const std::string& after, std::string_view text, Entry* out,
                         bool* found) {
  *found = false;
  const std::string query = find_query(text);
  if (query.empty()) return 0;
  int rc = prepare_find(order);
  if (rc != SQLITE_OK) return fail(rc);
  // Fewer candidates than this: the index's matches are sorted for each find instead.
  constexpr std::size_t kFewCandidates = 256;
  const bool again = query == last_query_;
  last_query_ = query;
  if (again && find_ok_ && query.size() >= 3) {
    if (candidates_query_ != query) rc = load_candidates(query);
    if (rc == SQLITE_OK) {
      rc = candidate_count_ <= kFewCandidates ? find_few(order, after, query, out, found)
                                              : find_among(order, after, query, out, found);
    }
    return rc == SQLITE_OK ? Status() : fail(rc);
  }
  constexpr std::int64_t kWalk = 32;
  std::int64_t walked = 0;
  rc = find_walk(order, after, query, kWalk, &walked, out, found);
  if (rc != SQLITE_OK) return fail(rc);
  if (*found || walked < kWalk) return 0;  // found, or every entry after `after` was tested
  // The index needs a trigram: shorter texts are looked for entry by entry.
  if (!find_ok_ || query.size() < 3) {
    rc = find_walk(order, after, query, -1, &walked, out, found);
  } else {
    rc = find_indexed(order, after, query, out, found);
  }
  return rc == SQLITE_OK ? Status() : fail(rc);
}

Status SqliteStore::mentioning(Order order, std::string_view text, const Mention& each) {
  const std::string query = find_query(text);
  if (query.empty()) return 0;
  const std::size_t o = order.index();
  const std::string col = order.is_position() ? "pos" : kKeyColumn[o];
  const bool indexed = find_ok_ && query.size() >= 3;
  int rc = SQLITE_OK;
  if (indexed && candidates_query_ != query) rc = load_candidates(query);
  if (rc == SQLITE_OK && !few_of_[o].ok())
    few_of_[o] = prepare("SELECT pos, " + col + ", rec, memo FROM mok WHERE pos = ?1", &rc);
  if (rc != SQLITE_OK) return fail(rc);
  // The row `s` stands on: false when `each` stops or the row is refused (*refused).
  Status refused;
  auto offer = [&](const Statement& s) {
    if (!s.is_blob(2) || !s.is_blob(3) || !record_shaped(s.blob(2))) return true;
    RECORD rec;
    std::memcpy(&rec, s.blob(2).data(), sizeof rec);
    const std::string_view memo = s.blob(3);
    if (!mentions(rec, memo, query)) return true;
    if (!memo_shaped(memo)) {
      refused =
          Status(E_INVALID_MEMO, "memo of record " + std::to_string(s.int64(0)) + " is too long");
      return false;
    }
    return each(entry_of(s, order), rec, memo, 0);
  };
  Statement::Step st = Statement::Step::DONE;
  if (indexed) {
    Statement& s = few_of_[o];
    bool going = true;
    for (std::size_t w = 0; going && w < candidates_.size(); ++w) {
      for (std::uint64_t bits = candidates_[w]; going && bits != 0; bits &= bits - 1) {
        s.reset();
        s.bind(1, static_cast<std::int64_t>(w * 64 +
                                            static_cast<std::size_t>(std::countr_zero(bits))));
        st = s.step();
        if (st == Statement::Step::ERROR) rc = s.rc();
        going = st != Statement::Step::ERROR && (st != Statement::Step::ROW || offer(s));
      }
    }
    s.reset();
  } else {
    Statement s = prepare("SELECT pos, " + col + ", rec, memo FROM mok ORDER BY pos", &rc);
    if (rc != SQLITE_OK) return fail(rc);
    while ((st = s.step()) == Statement::Step::ROW && offer(s)) {
    }
    if (st == Statement::Step::ERROR) rc = s.rc();
  }
  if (rc != SQLITE_OK) return fail(rc);
  return refused;
}

Status SqliteStore::positions(std::vector<std::uint32_t>* out) {
  out->clear();
  out->reserve(records_);
  int rc = SQLITE_OK;
  Statement s(db_, "SELECT pos FROM mok ORDER BY pos", false, &rc);
  if (rc != SQLITE_OK) return fail(rc);
  for (;;) {
    switch (s.step()) {
      case Statement::Step::ROW:
        out->push_back(static_cast<std::uint32_t>(s.int64(0)));
        break;
      case Statement::Step::DONE:
        return 0;
      default:
        return fail(s.rc());
    }
  }
}

}  // namespace pm::data
