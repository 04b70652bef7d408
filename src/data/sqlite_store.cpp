#include "data/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "base/case.h"
#include "data/find.h"


namespace pm::data {
namespace {

// "PMOK" in the database header, and the layout version: 2 added the find index. A file of
// layout 1 opens with 46 and BUILD makes it a file of layout 2.
constexpr int kApplicationId = 0x504D4F4B;
constexpr int kFormat = 2;
constexpr int kOlderFormat = 1;

constexpr const char* kKeyColumn[KEY_COUNT] = {"k_product", "k_class", "k_line", "k_vendor",
                                               "k_zip"};

constexpr const char* kCreateTable =
    "CREATE TABLE mok(\n"
    "  pos INTEGER PRIMARY KEY,\n"
    "  rec BLOB NOT NULL CHECK(length(rec) = 342),\n"
    "  memo BLOB NOT NULL CHECK(length(memo) <= 5092),\n"
    "  k_product BLOB NOT NULL,\n"
    "  k_class BLOB NOT NULL,\n"
    "  k_line BLOB NOT NULL,\n"
    "  k_vendor BLOB NOT NULL,\n"
    "  k_zip BLOB NOT NULL\n"
    ") STRICT";
constexpr const char* kCreateMeta =
    "CREATE TABLE meta(id INTEGER PRIMARY KEY CHECK(id = 1), records INTEGER NOT NULL, "
    "last_pos INTEGER NOT NULL) STRICT";

// The find index: one row per record (rowid = pos), the record's find text (data/find.h) as
// UTF-8 with every byte that is no printable ASCII (the separator '\n' aside) moved to U+0100 +
// byte, so that each byte is one character. Trigrams of characters, compared as they are (the
// text is folded already). Contentless, so the text is not stored twice: an entry is taken out
// by giving the text it was made from, which is computed from the record as stored, in the same
// transaction as the change. detail=none keeps only which records hold a trigram, not where (a
// quarter of the size with positions): the index gives the records holding every trigram of the
// text, and each of those is then tested on its record. find_meta records the folding the index
// was made with; another folding makes the index wrong, and OPEN reports 46 until BUILD has
// made it again.
constexpr const char* kCreateFind =
    "CREATE VIRTUAL TABLE mok_find USING fts5(body, tokenize='trigram case_sensitive 1', "
    "content='', detail=none)";
constexpr const char* kCreateFindMeta =
    "CREATE TABLE find_meta(id INTEGER PRIMARY KEY CHECK(id = 1), fold BLOB NOT NULL) STRICT";

std::string to_index_text(std::string_view folded) {
  std::string out;
  out.reserve(folded.size() + folded.size() / 8);
  for (char ch : folded) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 0x20 && b < 0x7F) || b == '\n') {
      out.push_back(ch);
    } else {
      const unsigned cp = 0x100u + b;  // two bytes of UTF-8
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// What the index's entries were made with: the layout of the text (bump kTextLayout when
// find_text or to_index_text change) and the folding of every byte. An entry can only be taken
// out with the very text it was made from, so an index of another signature is made again.
constexpr char kTextLayout = '1';
std::string fold_signature() {
  std::string s = std::string("find text ") + kTextLayout + "\n";
  for (int b = 0; b < 256; ++b) s.push_back(find_fold(static_cast<char>(b)));
  return s;
}

// The index query for a text of three characters or more: every trigram of it (as FTS5
// strings, all of them required).
std::string trigrams(std::string_view query) {
  std::string q;
  for (std::size_t i = 0; i + 3 <= query.size(); ++i) {
    if (!q.empty()) q.push_back(' ');
    q.push_back('"');
    for (char c : to_index_text(query.substr(i, 3))) {
      q.push_back(c);
      if (c == '"') q.push_back('"');
    }
    q.push_back('"');
  }
  return q;
}

// The record and memo of a row as stored, or false for a malformed record.
bool stored_record(sqlite3_value* rec, sqlite3_value* memo, RECORD* r, std::string_view* m) {
  if (sqlite3_value_type(rec) != SQLITE_BLOB || sqlite3_value_bytes(rec) != sizeof(RECORD)) {
    return false;
  }
  std::memcpy(r, sqlite3_value_blob(rec), sizeof *r);
  const char* p = static_cast<const char*>(sqlite3_value_blob(memo));
  *m = std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(memo)));
  return true;
}

// mok_mentions(rec, memo, query): whether a stored record mentions a folded query.
void mok_mentions(sqlite3_context* ctx, int, sqlite3_value** argv) {
  RECORD r;
  std::string_view m;
  const char* q = static_cast<const char*>(sqlite3_value_blob(argv[2]));
  const std::string_view query(q ? q : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[2])));
  sqlite3_result_int(ctx, stored_record(argv[0], argv[1], &r, &m) && mentions(find_text(r, m), query));
}

// mok_text(rec, memo): the find index's text of a stored record; NULL for a malformed record.
void mok_text(sqlite3_context* ctx, int, sqlite3_value** argv) {
  RECORD r;
  std::string_view m;
  if (!stored_record(argv[0], argv[1], &r, &m)) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string text = to_index_text(find_text(r, m));
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string index_name(std::size_t k) {
  std::string n(KEYS[k].name);
  lower_ascii(n);
  return "mok_" + n;
}

std::string index_sql(std::size_t k) {
  return "CREATE INDEX " + index_name(k) + " ON mok(" + kKeyColumn[k] + ")";
}

// (name, declared type, not null, primary key) as table_info reports them.
using Column = std::tuple<std::string, std::string, int, int>;
const std::vector<Column> kMokColumns = {
    {"pos", "INTEGER", 0, 1},    {"rec", "BLOB", 1, 0},     {"memo", "BLOB", 1, 0},
    {"k_product", "BLOB", 1, 0}, {"k_class", "BLOB", 1, 0}, {"k_line", "BLOB", 1, 0},
    {"k_vendor", "BLOB", 1, 0},  {"k_zip", "BLOB", 1, 0},
};
const std::vector<Column> kMetaColumns = {
    {"id", "INTEGER", 0, 1}, {"records", "INTEGER", 1, 0}, {"last_pos", "INTEGER", 1, 0}};

// Operating-system failures onto the codes 1..18 of the error table.
int os_code(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
    case EBUSY:
    case EAGAIN:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case ENXIO:
    case ENODEV:
      return 15;
    case EXDEV:
      return 17;
    default:
      return 14;  // EIO, ENOSPC, EDQUOT, ...: no code of their own
  }
}

// SQLite result codes onto the error table. I/O failures carry the errno behind them.
int sqlite_code(sqlite3* db, int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
      return 0;
    case SQLITE_NOMEM:
      return 8;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY:
      return 5;
    case SQLITE_IOERR:
      if (rc == SQLITE_IOERR_NOMEM) return 8;
      [[fallthrough]];
    case SQLITE_CANTOPEN: {
      const int e = db ? sqlite3_system_errno(db) : 0;
      return e != 0 ? os_code(e) : 14;
    }
    case SQLITE_NOTADB:
      return 11;
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
    case SQLITE_CONSTRAINT:
      return 13;
    default:
      return 14;  // SQLITE_FULL, SQLITE_PROTOCOL, ...
  }
}

// SQLite's message for a failure, with what the system said where it tells more: a full disk
// is named as such, and an I/O error the kernel reported as a disk error.
std::string failure_detail(sqlite3* db, int rc) {
  const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int primary = rc & 0xff;
  const bool system =
      primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN;
  const int err = db && system ? sqlite3_system_errno(db) : 0;
  const std::string said = err != 0 ? std::string(": ") + std::strerror(err) : "";
  if (primary == SQLITE_FULL || err == ENOSPC || err == EDQUOT)
    return "disk full: " + message + said;
  if (primary == SQLITE_IOERR && rc != SQLITE_IOERR_NOMEM) return "disk error: " + message + said;
  return message + said;
}

void put_be32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

std::uint32_t get_be32(const char* p) {
  auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Position-order cursors are the 4-byte position; the sentinels stand below and above all.
sqlite3_int64 position_of(const std::string& c) {
  if (c.empty()) return 0;
  if (c.size() == 4) return get_be32(c.data());
  return INT64_MAX;
}

// mok_key(rec, k, pos): the key column a record gives, for rewriting a wrong one inside the
// database. NULL for a stored record that is not 342 bytes.
void mok_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int k = sqlite3_value_int(argv[1]);
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB ||
      sqlite3_value_bytes(argv[0]) != sizeof(RECORD) || k < 0 || k >= static_cast<int>(KEY_COUNT)) {
    sqlite3_result_null(ctx);
    return;
  }
  RECORD r;
  std::memcpy(&r, sqlite3_value_blob(argv[0]), sizeof r);
  const std::string c = cursor(key_value(r, static_cast<Key>(k)),
                                      static_cast<std::uint32_t>(sqlite3_value_int64(argv[2])));
  sqlite3_result_blob(ctx, c.data(), static_cast<int>(c.size()), SQLITE_TRANSIENT);
}

// Which key columns of a row do not hold what its record gives: bit k for key k. `s` stands on
// a row of a SELECT giving the record in column `rec_col` and the five key columns, in key
// order, from column `first_key`. A key column is right when it holds the record's key value
// and then the position, four bytes high first; a record that is not 342 bytes gives no key
// value, so no column of it is right. BUILD rewrites what this finds; check reports it.
unsigned wrong_key_columns(const Statement& s, std::int64_t pos, int rec_col, int first_key) {
  constexpr unsigned kAll = (1u << KEY_COUNT) - 1;
  if (!s.is_blob(rec_col)) return kAll;
  const std::string_view rec = s.blob(rec_col);
  if (rec.size() != sizeof(RECORD)) return kAll;
  RECORD r;
  std::memcpy(&r, rec.data(), sizeof r);
  char tail[4];
  put_be32(tail, static_cast<std::uint32_t>(pos));
  unsigned wrong = 0;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    const int col = first_key + static_cast<int>(k);
    bool right = s.is_blob(col);
    if (right) {
      const std::string_view stored = s.blob(col);
      const std::string value = key_value(r, static_cast<Key>(k));
      right = stored.size() == value.size() + 4 && stored.starts_with(value) &&
              std::memcmp(stored.data() + value.size(), tail, 4) == 0;
    }
    if (!right) wrong |= 1u << k;
  }
  return wrong;
}

std::string parent_dir(const std::string& path) {
  std::string p = std::filesystem::path(path).parent_path().string();
  return p.empty() ? "." : p;
}

// The memo up to its last non-blank byte; scanned a word at a time since it is mostly blank.
std::size_t memo_length(const Memo& memo) {
  static constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::size_t n = memo.size();
  while (n >= 8 && std::memcmp(memo.data() + n - 8, kBlanks, 8) == 0) n -= 8;
  while (n > 0 && memo[n - 1] == ' ') --n;
  return n;
}

// Makes a new directory entry durable.
void sync_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Connection settings that make the file ours alone and every commit durable. They touch
// nothing on disk.
//  - locking_mode=EXCLUSIVE: the lock taken at open is kept until close, so a second program
//    gets SQLITE_BUSY at once (reported as ACCESS DENIED) and never sees a half-written file.
//  - rollback journal (DELETE) with synchronous=FULL: the journal is synced before the file is
//    changed and the commit is synced before the call returns, so a change survives kill -9
//    and power loss; at rest there is one file. (In exclusive mode the journal is kept open
//    and committed by zeroing its synced header.)
//  - secure_delete=FAST: deleted content is overwritten where that costs no extra I/O.
constexpr const char* kConnectionPragmas =
    "PRAGMA locking_mode=EXCLUSIVE;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA secure_delete=FAST;"
    "PRAGMA trusted_schema=OFF;";
// The page cache: SQLite's 2 MB, and 8 MiB while a long read runs. A key order read from end
// to end (the labels of all vendors) reaches the rows in no order of their own, so nearly every
// row is a page read from the file; with room for the table's upper pages on the way to them
// (about 3 MB at a million records) those stay cached instead of being read again and again.
// Measured at a million records: 1.56 million page reads for that run with 2 MB, 1.04 million
// with 8 MiB, 0.99 million with 16 MiB. Not always: while the cache grows, every page read is
// a fresh allocation, which made a browse's PgDn at 1M 1.6x slower with 8 MiB.
constexpr const char* kReadCache = "PRAGMA cache_size=-2000";
constexpr const char* kLongReadCache = "PRAGMA cache_size=-8192";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cursors

std::string cursor(std::string_view key_value, std::uint32_t pos) {
  std::string c;
  c.reserve(key_value.size() + 4);
  c.append(key_value);
  c.resize(key_value.size() + 4);
  put_be32(c.data() + key_value.size(), pos);
  return c;
}

std::string position_cursor(std::uint32_t pos) {
  std::string c(4, '\0');
  put_be32(c.data(), pos);
  return c;
}

const std::string& max_cursor() {
  static const std::string m(256, '\xFF');
  return m;
}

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

void SqliteStore::settle() {
  for (auto& order : running_) {
    for (Running& r : order) {
      if (r.s) r.s->reset();
      r.s = nullptr;
      r.n = 0;
    }
  }
  handed_ = nullptr;
  kept_pos_ = 0;
}

void SqliteStore::finalize_all() {
  settle();
  for (auto& order : seek_) {
    for (Statement& s : order) s = Statement();
  }
  for (Statement* s : {&load_, &insert_, &update_, &delete_, &meta_, &begin_, &commit_, &rollback_,
                       &find_add_, &find_remove_})
    *s = Statement();
  for (std::size_t o = 0; o < Order::COUNT; ++o) {
    walk_[o] = Statement();
    matches_[o] = Statement();
  }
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
  read_only_ = false;
  meta_ok_ = false;
  find_ok_ = false;
  older_ = false;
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

Status SqliteStore::open() {
  close();
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT) {
      struct stat dir;
      const std::string parent = parent_dir(path_);
      return ::stat(parent.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) ? E_NOT_FOUND
                                                                       : E_PATH_NOT_FOUND;
    }
    return os_code(e);
  }
  if (!S_ISREG(st.st_mode)) return E_ACCESS_DENIED;
  if (::access(path_.c_str(), R_OK) != 0) return os_code(errno);
  // Through a link, the journal is made beside the real file: its directory is the one that
  // must be writable.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path_, ec);
  const std::string dir = ec ? parent_dir(path_) : parent_dir(real.string());
  // A directory we cannot write to is as read-only as the file itself: the journal that every
  // change needs cannot be made there. A file without any write permission bit counts as
  // read-only even for root, who passes every access() check: the user marked it so.
  bool ro = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::access(path_.c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK | X_OK) != 0;

  const int flags = (ro ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, vfs_.empty() ? nullptr : vfs_.c_str());
  if (rc != SQLITE_OK) {
    Status s = fail(rc);
    close();
    return s;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (!ro && sqlite3_db_readonly(db_, "main") == 1) ro = true;
  read_only_ = ro;
  rc = exec(kConnectionPragmas);
  if (rc == SQLITE_OK) rc = exec(ro ? "BEGIN" : "BEGIN EXCLUSIVE");
  if (rc != SQLITE_OK) {
    Status s = fail(rc);
    close();
    return s;
  }
  bool rebuild = false;
  Status s = inspect(&rebuild);
  if (s.ok()) {
    rc = exec("COMMIT");
    if (rc != SQLITE_OK) s = fail(rc);
  }
  if (!s.ok()) {
    close();
    return s;
  }
  sqlite3_create_function(db_, "mok_key", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, mok_key,
                          nullptr, nullptr);
  sqlite3_create_function(db_, "mok_text", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          mok_text, nullptr, nullptr);
  sqlite3_create_function(db_, "mok_mentions", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          mok_mentions, nullptr, nullptr);
  if (!ro) {
    // Our files are made in DELETE mode; put back one that was switched to another mode.
    int qrc = SQLITE_OK;
    Statement q(db_, "PRAGMA journal_mode", false, &qrc);
    std::string mode;
    if (q.ok() && q.step() == Statement::Step::ROW) mode = q.text(0);
    if (mode != "delete") exec("PRAGMA journal_mode=DELETE");
  }
  s = prepare_all();
  if (!s.ok()) {
    close();
    return s;
  }
  // Read-only comes first: a file that cannot be written cannot have its keys rebuilt either,
  // and reads stay right without them.
  if (ro) return E_READ_ONLY;
  return rebuild ? E_REBUILD : 0;
}

Status SqliteStore::inspect(bool* rebuild) {
  Statement s;
  auto query = [&](const std::string& sql) {
    int rc = SQLITE_OK;
    s = Statement(db_, sql, false, &rc);
    return rc;
  };
  auto int_of = [&](const char* sql, sqlite3_int64* out) {
    int rc = query(sql);
    if (rc != SQLITE_OK) return rc;
    switch (s.step()) {
      case Statement::Step::ROW:
        *out = s.int64(0);
        return SQLITE_OK;
      case Statement::Step::DONE:
        return SQLITE_NOTFOUND;
      default:
        return s.rc();
    }
  };
  // Every row of `sql` to `on_row`; the engine's result code.
  auto each = [&](const std::string& sql, auto on_row) {
    int rc = query(sql);
    if (rc != SQLITE_OK) return rc;
    for (;;) {
      switch (s.step()) {
        case Statement::Step::ROW:
          on_row();
          break;
        case Statement::Step::DONE:
          return SQLITE_OK;
        default:
          return s.rc();
      }
    }
  };
  auto columns = [&](const char* table, std::vector<Column>* out) {
    out->clear();
    return each(std::string("SELECT name, upper(type), \"notnull\", pk FROM pragma_table_info('") +
                    table + "')",
                [&] {
                  out->emplace_back(std::string(s.text(0)), std::string(s.text(1)),
                                    static_cast<int>(s.int64(2)), static_cast<int>(s.int64(3)));
                });
  };

  // A file that is not a database at all fails here, at the first read.
  sqlite3_int64 app = 0, version = 0;
  int rc = int_of("PRAGMA application_id", &app);
  if (rc == SQLITE_OK) rc = int_of("PRAGMA user_version", &version);
  if (rc != SQLITE_OK) return fail(rc);
  if (app != kApplicationId || (version != kFormat && version != kOlderFormat)) {
    return Status(E_INVALID_FORMAT, "not a record file of this program");
  }
  older_ = version == kOlderFormat;

  std::vector<Column> cols;
  rc = columns("mok", &cols);
  if (rc != SQLITE_OK) return fail(rc);
  if (cols != kMokColumns) {
    // The memo alone out of shape is told apart; anything else contradicts the record.
    constexpr std::size_t kMemo = 2;
    bool only_memo = cols.size() == kMokColumns.size();
    for (std::size_t i = 0; only_memo && i < cols.size(); ++i) {
      only_memo = i == kMemo || cols[i] == kMokColumns[i];
    }
    return only_memo ? Status(E_INVALID_MEMO, "the memo column does not match the memo")
                     : Status(E_INVALID_RECORD_DECL,
                              "the records table does not match the record layout");
  }

  std::map<std::string, std::string> indexes;
  rc = each("SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'mok'",
            [&] { indexes[std::string(s.text(0))] = std::string(s.text(1)); });
  if (rc != SQLITE_OK) return fail(rc);
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    auto it = indexes.find(index_name(k));
    if (it == indexes.end()) {
      *rebuild = true;
    } else if (it->second != index_sql(k)) {
      return Status(E_INVALID_KEY_DECL,
                    "index " + it->first + " does not match key " + std::string(KEYS[k].name));
    }
  }

  // The find index, derived too: missing, of another layout or made with another folding, it
  // is left alone until BUILD makes it again (finds scan the file until then).
  std::string find_sql;
  rc = each("SELECT sql FROM sqlite_schema WHERE name = 'mok_find'",
            [&] { find_sql = std::string(s.text(0)); });
  if (rc != SQLITE_OK) return fail(rc);
  std::string fold;
  if (!older_ && find_sql == kCreateFind) {
    rc = each("SELECT fold FROM find_meta WHERE id = 1", [&] { fold = std::string(s.blob(0)); });
    if (rc != SQLITE_OK) fold.clear();  // no find_meta: made again like the index
  }
  find_ok_ = !older_ && find_sql == kCreateFind && fold == fold_signature();
  if (!find_ok_) *rebuild = true;

  // Only the objects the program makes: a trigger, a view or another table or index would act
  // on every read or change unseen, so a file holding one is not ours.
  std::string foreign;
  std::string ours =
      "'mok', 'meta', 'find_meta', 'mok_find', 'mok_find_data', 'mok_find_idx', "
      "'mok_find_docsize', 'mok_find_config', 'mok_find_content'";
  for (std::size_t k = 0; k < KEY_COUNT; ++k) ours += ", '" + index_name(k) + "'";
  rc = each("SELECT type, name FROM sqlite_schema WHERE NOT (name IN (" + ours +
                ") AND ((type = 'table' AND name = tbl_name) OR (type = 'index' AND tbl_name = "
                "'mok')))",
            [&] {
              if (foreign.empty())
                foreign = std::string(s.text(0)) + " \"" + std::string(s.text(1)) + "\"";
            });
  if (rc != SQLITE_OK) return fail(rc);
  if (!foreign.empty()) {
    return Status(E_INVALID_FORMAT, "not a record file of this program: it holds the " + foreign);
  }

  // The counters are derived data like the keys: when they are missing or cannot be right,
  // BUILD makes them again; until then they are counted.
  sqlite3_int64 max_pos = 0, records = 0, last = 0;
  rc = int_of("SELECT coalesce(max(pos), 0) FROM mok", &max_pos);
  if (rc != SQLITE_OK) return fail(rc);
  rc = columns("meta", &cols);
  if (rc != SQLITE_OK) return fail(rc);
  bool counted = cols == kMetaColumns &&
                 int_of("SELECT records FROM meta WHERE id = 1", &records) == SQLITE_OK &&
                 int_of("SELECT last_pos FROM meta WHERE id = 1", &last) == SQLITE_OK &&
                 last >= max_pos && records >= 0 && records <= last && last <= UINT32_MAX;
  meta_ok_ = counted;
  if (!counted) {
    *rebuild = true;
    rc = int_of("SELECT count(*) FROM mok", &records);
    if (rc != SQLITE_OK) return fail(rc);
    last = max_pos;
  }
  if (max_pos > UINT32_MAX) return Status(E_INVALID_RECORD_DECL, "record position out of range");
  records_ = static_cast<std::uint32_t>(records);
  last_pos_ = static_cast<std::uint32_t>(last);
  return 0;
}

Status SqliteStore::prepare_all() {
  static constexpr const char* kOp[4] = {">=", "<=", ">", "<"};
  static constexpr const char* kDir[4] = {"", " DESC", "", " DESC"};
  int rc = SQLITE_OK;
  std::string failed;
  auto make = [&](Statement* out, const std::string& sql) {
    if (rc != SQLITE_OK) return;
    *out = prepare(sql, &rc);
    if (rc != SQLITE_OK) failed = sql;
  };
  for (std::size_t o = 0; o < Order::COUNT; ++o) {
    for (int d = 0; d < 4; ++d) {
      const bool by_pos = o == KEY_COUNT;
      const std::string col = by_pos ? "pos" : kKeyColumn[o];
      const std::string what = (by_pos ? "pos, NULL" : "pos, " + col) + ", rec, memo";
      // No LIMIT: the statement is left running for the reads that follow (see seek).
      make(&seek_[o][d], "SELECT " + what + " FROM mok WHERE " + col + " " + kOp[d] +
                             " ?1 ORDER BY " + col + kDir[d]);
    }
  }
  make(&load_, "SELECT rec, memo FROM mok WHERE pos = ?1");
  make(&insert_,
       "INSERT INTO mok(pos, rec, memo, k_product, k_class, k_line, k_vendor, k_zip) "
       "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  make(&update_,
       "UPDATE mok SET rec = ?2, memo = ?3, k_product = ?4, k_class = ?5, k_line = ?6, "
       "k_vendor = ?7, k_zip = ?8 WHERE pos = ?1");
  make(&delete_, "DELETE FROM mok WHERE pos = ?1");
  // Without its counters the file takes no change until BUILD has made them again.
  if (meta_ok_) make(&meta_, "UPDATE meta SET records = ?1, last_pos = ?2 WHERE id = 1");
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
  if (rc == SQLITE_OK) return 0;
  Status s = fail(rc);
  s.detail += " in: " + failed;
  finalize_all();
  return s;
}

// One more entry from a running seek, with its record: 1, 0 at the end of the order, or the
// engine's result code negated.
int SqliteStore::step_into(Statement& s, Order order, Read* r) {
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
  // Types first: reading a value as bytes may convert it.
  if (s.is_blob(2) && s.is_blob(3)) {
    const std::string_view rec = s.blob(2), memo = s.blob(3);
    if (rec.size() == sizeof(RECORD) && memo.size() <= MEMO_SIZE) {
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
    r.s->reset();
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
        const int got = step_into(*r.s, order, &r.at(1));
        if (got < 0) return fatal(-got);
        r.n = 1 + got;
      } else {
        r.n = 0;  // the first entry was the last one
      }
    }
    return give();
  }
  Statement& s = seek_[order.index()][static_cast<int>(d)];
  // Only one running seek per direction: a statement of the other comparison may hold it.
  if (r.s) r.s->reset();
  s.reset();
  if (order.is_position()) {
    s.bind(1, position_of(from));
  } else {
    s.bind_blob(1, from);
  }
  r.s = &s;
  r.first = 0;
  r.n = 0;
  while (r.n < 2) {
    const int got = step_into(s, order, &r.at(r.n));
    if (got < 0) return fatal(-got);
    if (got == 0) break;
    ++r.n;
  }
  return give();
}

// A record a running seek has just read with its entry, when it is well-formed.
const SqliteStore::Read* SqliteStore::running_read(std::uint32_t pos) const {
  auto usable = [pos](const Read& got) { return got.e.pos == pos && got.ok; };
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
  if (const Read* got = running_read(pos)) {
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
  if (db_ && !batch_) exec(on ? kLongReadCache : kReadCache);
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
  if (const Read* got = running_read(pos)) {
    give(std::string_view(reinterpret_cast<const char*>(&got->rec), sizeof(RECORD)), got->memo);
    return 0;
  }
  if (pos != 0 && pos == kept_pos_) {
    give(std::string_view(reinterpret_cast<const char*>(&kept_rec_), sizeof kept_rec_),
         kept_memo_);
    return 0;
  }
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
  if (!rec_blob || r.size() != sizeof(RECORD)) {
    return Status(E_INVALID_RECORD_DECL, "record " + std::to_string(pos) + " is malformed");
  }
  if (!memo_blob && !m.empty()) {
    return Status(E_INVALID_MEMO, "memo of record " + std::to_string(pos) + " is malformed");
  }
  if (m.size() > MEMO_SIZE) {
    return Status(E_INVALID_MEMO, "memo of record " + std::to_string(pos) + " is too long");
  }
  give(r, m);
  kept_pos_ = pos;
  kept_rec_ = *rec;
  kept_memo_.assign(m);
  return 0;
}

int SqliteStore::bind_record(Statement& s, std::uint32_t pos, const RECORD& rec,
                             const Memo& memo) {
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
  if (read_only_) return E_READ_ONLY;
  if (!meta_.ok()) return E_REBUILD;
  if (batch_error_ != 0) return batch_error_;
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
    indexes_dropped_ = false;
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

Status SqliteStore::add(const RECORD& rec, const Memo& memo, std::uint32_t* pos,
                        Version* version) {
  *version = 0;
  return write([&] {
    if (last_pos_ == UINT32_MAX) return SQLITE_FULL;
    const std::uint32_t p = last_pos_ + 1;
    int rc = bind_record(insert_, p, rec, memo);
    if (rc == SQLITE_OK) rc = insert_.run();
    if (rc == SQLITE_OK) rc = find_keep(p, true);
    if (rc != SQLITE_OK) return rc;
    ++records_;
    last_pos_ = p;
    *pos = p;
    return batch_ ? batch_added() : SQLITE_OK;
  });
}

Status SqliteStore::put(std::uint32_t pos, Version* version, const RECORD& rec,
                        const Memo& memo) {
  *version = 0;
  int missing = 0;
  Status s = write([&] {
    int rc = find_keep(pos, false);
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
    int rc = find_keep(pos, false);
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

// Puts the find index's entry of the record at `pos` in (after the record is written) or takes
// it out (before the record changes or goes). Nothing to do while there is no index.
int SqliteStore::find_keep(std::uint32_t pos, bool add) {
  if (!find_ok_) return SQLITE_OK;
  Statement& s = add ? find_add_ : find_remove_;
  s.bind(1, pos);
  return s.run();
}

Status SqliteStore::find(Order order, const std::string& after, std::string_view text,
                         Entry* out, bool* found) {
  *found = false;
  const std::string query = find_query(text);
  if (query.empty()) return 0;
  const std::size_t o = order.index();
  // Prepared on the first find in an order: most sessions never find, and OPEN stays short.
  const std::string col = order.is_position() ? "pos" : kKeyColumn[o];
  int prc = SQLITE_OK;
  if (!walk_[o].ok()) {
    walk_[o] = prepare("SELECT pos, " + col + ", rec, memo FROM mok WHERE " + col +
                           " > ?1 ORDER BY " + col + " LIMIT ?2",
                       &prc);
  }
  if (prc == SQLITE_OK && find_ok_ && !matches_[o].ok()) {
    matches_[o] = prepare("SELECT m.pos, m." + col +
                              " FROM mok_find f CROSS JOIN mok m ON m.pos = f.rowid WHERE "
                              "f.mok_find MATCH ?1 AND m." +
                              col + " > ?2 AND mok_mentions(m.rec, m.memo, ?3) ORDER BY m." +
                              col + " LIMIT 1",
                          &prc);
  }
  if (prc != SQLITE_OK) return fail(prc);
  auto bind_after = [&](Statement& s, int i) {
    if (order.is_position()) {
      s.bind(i, position_of(after));
    } else {
      s.bind_blob(i, after);
    }
  };
  auto take = [&](const Statement& s) {
    out->pos = static_cast<std::uint32_t>(s.int64(0));
    out->cursor = order.is_position() ? position_cursor(out->pos) : std::string(s.blob(1));
    *found = true;
  };
  // The entries that follow, each tested on its record, up to `limit` of them (-1: all): a
  // text that many records mention is found within a few. Returns the engine's result code;
  // *walked counts the entries read.
  auto walk = [&](std::int64_t limit, std::int64_t* walked) {
    Statement& s = walk_[o];
    s.reset();
    bind_after(s, 1);
    s.bind(2, limit);
    *walked = 0;
    Statement::Step st;
    while ((st = s.step()) == Statement::Step::ROW) {
      ++*walked;
      if (!s.is_blob(2) || !s.is_blob(3) || s.blob(2).size() != sizeof(RECORD)) continue;
      RECORD r;
      std::memcpy(&r, s.blob(2).data(), sizeof r);
      if (mentions(find_text(r, s.blob(3)), query)) {
        take(s);
        break;
      }
    }
    const int rc = st == Statement::Step::ERROR ? s.rc() : SQLITE_OK;
    s.reset();
    return rc;
  };
  constexpr std::int64_t kWalk = 32;
  std::int64_t walked = 0;
  int rc = walk(kWalk, &walked);
  if (rc != SQLITE_OK) return fail(rc);
  if (*found || walked < kWalk) return 0;  // found, or every entry after `after` was tested
  // The index needs a trigram: shorter texts are looked for entry by entry.
  if (!find_ok_ || query.size() < 3) {
    rc = walk(-1, &walked);
    return rc == SQLITE_OK ? Status() : fail(rc);
  }
  Statement& m = matches_[o];
  m.reset();
  m.bind_text(1, trigrams(query));
  bind_after(m, 2);
  m.bind_blob(3, query);
  switch (m.step()) {
    case Statement::Step::ROW:
      take(m);
      break;
    case Statement::Step::DONE:
      break;
    case Statement::Step::ERROR:
      rc = m.rc();
      m.reset();
      return fail(rc);
  }
  m.reset();
  return 0;
}

// A batch that adds many records relative to what the file held adds them faster without the
// indexes: they are dropped inside the batch's transaction and made again, from sorted keys,
// before it commits. Until then reads in key order scan the table (slower, still right). The
// find index goes the same way: made again in one statement it costs a fifth of an entry per
// added record (measured: 0.3 s against 1.5 s for 10,000 records); until then finds test every
// record.
int SqliteStore::batch_added() {
  constexpr std::uint32_t kBulk = 20000;
  ++batch_adds_;
  if (indexes_dropped_) return SQLITE_OK;
  // A file this small has its indexes made again in moments, however few records the batch
  // brings: they go at once. A larger file waits until the batch is large against it.
  const bool small_file = saved_records_ < kBulk;
  if (!small_file && (batch_adds_ % kBulk != 0 || batch_adds_ * 2 < saved_records_)) {
    return SQLITE_OK;
  }
  std::string script;
  for (std::size_t k = 0; k < KEY_COUNT; ++k)
    script += "DROP INDEX IF EXISTS " + index_name(k) + ";";
  if (find_ok_) script += "DROP TABLE mok_find;";
  const int rc = exec(script.c_str());
  if (rc == SQLITE_OK) {
    indexes_dropped_ = true;
    find_dropped_ = find_ok_;
    find_ok_ = false;
  }
  return rc;
}

Status SqliteStore::begin_batch() {
  if (read_only_) return E_READ_ONLY;
  if (!meta_.ok()) return E_REBUILD;
  settle();
  const int rc = begin_.run();
  if (rc != SQLITE_OK) return fail(rc);
  // A batch may touch many pages: a bigger page cache keeps it from spilling to the journal
  // again and again.
  exec("PRAGMA cache_size=-65536");
  batch_ = true;
  batch_error_ = 0;
  batch_adds_ = 0;
  indexes_dropped_ = false;
  find_dropped_ = false;
  saved_records_ = records_;
  saved_last_pos_ = last_pos_;
  return 0;
}

// The sorter's helper threads for making indexes (SQLite's own worker threads; measured in
// bench/README.md).
constexpr int kSorterThreads = 4;

Status SqliteStore::end_batch(bool commit) {
  if (!batch_) return 0;
  settle();
  batch_ = false;
  // The batch's page cache stays until the end: making the indexes reads the whole table
  // again, and the pages the batch wrote are still in it.
  struct CacheBack {
    SqliteStore* s;
    ~CacheBack() { s->exec(kReadCache); }
  } cache_back{this};
  if (batch_error_ != 0) {
    const int code = batch_error_;
    batch_error_ = 0;
    return commit ? code : 0;
  }
  int rc = commit ? save_meta() : SQLITE_OK;
  if (commit && rc == SQLITE_OK && indexes_dropped_) {
    std::string script;
    for (std::size_t k = 0; k < KEY_COUNT; ++k) script += index_sql(k) + ";";
    if (find_dropped_) {
      script += std::string(kCreateFind) +
                ";INSERT INTO mok_find(rowid, body) SELECT pos, mok_text(rec, memo) FROM mok;";
    }
    // The indexes are made by SQLite's sorter with its helper threads, as in a rebuild.
    exec(("PRAGMA threads=" + std::to_string(kSorterThreads)).c_str());
    rc = exec(script.c_str());
    exec("PRAGMA threads=0");
  }
  indexes_dropped_ = false;
  // Made again, or (on failure) back with the rollback.
  if (find_dropped_) find_ok_ = true;
  find_dropped_ = false;
  if (commit && rc == SQLITE_OK) {
    rc = commit_.run();
    if (rc == SQLITE_OK) return 0;
  }
  Status s = commit ? fail(rc) : Status();
  if (!sqlite3_get_autocommit(db_)) rollback_.run();
  records_ = saved_records_;
  last_pos_ = saved_last_pos_;
  return s;
}

Status SqliteStore::rebuild() {
  if (read_only_) return Status(E_READ_ONLY, "the file is read-only");
  // The statements prepared at open refer to objects being dropped and made again.
  finalize_all();
  int rc = SQLITE_OK;
  std::string failed;
  auto run = [&](const std::string& sql) {
    if (rc != SQLITE_OK) return;
    rc = exec(sql.c_str());
    if (rc != SQLITE_OK) failed = sql;
  };
  // Every row of a one-row query; false when it failed.
  auto row = [&](const std::string& sql, auto on_row) {
    if (rc != SQLITE_OK) return;
    Statement q(db_, sql, false, &rc);
    if (rc != SQLITE_OK) {
      failed = sql;
      return;
    }
    Statement::Step st;
    while ((st = q.step()) == Statement::Step::ROW) on_row(q);
    if (st == Statement::Step::ERROR) {
      rc = q.rc();
      failed = sql;
    }
  };
  exec(("PRAGMA threads=" + std::to_string(kSorterThreads)).c_str());
  run("BEGIN IMMEDIATE");

  // One pass over the records finds the rows with a wrong key column, and which columns.
  std::string pass = "SELECT pos, rec";
  for (const char* column : kKeyColumn) pass += std::string(", ") + column;
  sqlite3_int64 rows = 0;
  sqlite3_int64 wrong[KEY_COUNT] = {};
  std::vector<std::pair<std::int64_t, unsigned>> damaged;  // (position, wrong columns)
  row(pass + " FROM mok", [&](const Statement& q) {
    ++rows;
    const std::int64_t pos = q.int64(0);
    const unsigned bad = wrong_key_columns(q, pos, 1, 2);
    if (bad == 0) return;
    damaged.emplace_back(pos, bad);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) wrong[k] += bad >> k & 1;
  });
  std::map<std::string, std::string> indexes;
  row("SELECT name, coalesce(sql, '') FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'mok'",
      [&](const Statement& q) { indexes[std::string(q.text(0))] = std::string(q.text(1)); });

  for (std::size_t k = 0; k < KEY_COUNT && rc == SQLITE_OK; ++k) {
    const std::string name = index_name(k), col = kKeyColumn[k];
    auto it = indexes.find(name);
    bool good = wrong[k] == 0 && it != indexes.end() && it->second == index_sql(k);
    if (good) {
      // An index that is there must list every record (an index-only walk).
      sqlite3_int64 listed = -1;
      row("SELECT count(*) FROM mok INDEXED BY " + name + " WHERE " + col + " >= x''",
          [&](const Statement& q) { listed = q.int64(0); });
      good = listed == rows;
    }
    if (good) continue;
    run("DROP INDEX IF EXISTS " + name);
    // Only the rows whose value is wrong are written, one by one by position; when most are,
    // the whole column in one statement (cheaper than as many look-ups).
    const std::string set =
        "UPDATE mok SET " + col + " = mok_key(rec, " + std::to_string(k) + ", pos)";
    if (wrong[k] > rows / 2) {
      run(set);
    } else if (wrong[k] > 0 && rc == SQLITE_OK) {
      const std::string sql = set + " WHERE pos = ?1";
      Statement update(db_, sql, false, &rc);
      for (std::size_t i = 0; i < damaged.size() && rc == SQLITE_OK; ++i) {
        if ((damaged[i].second >> k & 1) == 0) continue;
        update.bind(1, damaged[i].first);
        rc = update.run();
      }
      if (rc != SQLITE_OK) failed = sql;
    }
    run(index_sql(k));
  }

  run("DROP TABLE IF EXISTS meta");
  run(kCreateMeta);
  run("INSERT INTO meta VALUES(1, (SELECT count(*) FROM mok), "
      "(SELECT coalesce(max(pos), 0) FROM mok))");

  // The find index: kept when it is of this layout and folding and holds one entry per record.
  bool find_good = find_ok_;
  if (find_good) {
    sqlite3_int64 entries = -1;
    row("SELECT count(*) FROM mok_find_docsize", [&](const Statement& q) { entries = q.int64(0); });
    find_good = entries == rows;
  }
  if (!find_good) {
    run("DROP TABLE IF EXISTS mok_find");
    run("DROP TABLE IF EXISTS find_meta");
    run(kCreateFind);
    run("INSERT INTO mok_find(rowid, body) SELECT pos, mok_text(rec, memo) FROM mok");
    run(kCreateFindMeta);
    if (rc == SQLITE_OK) {
      Statement ins(db_, "INSERT INTO find_meta VALUES(1, ?1)", false, &rc);
      if (rc == SQLITE_OK) {
        ins.bind_blob(1, fold_signature());
        rc = ins.run();
      }
      if (rc != SQLITE_OK) failed = "INSERT INTO find_meta";
    }
  }
  if (older_) run("PRAGMA user_version=" + std::to_string(kFormat));
  run("COMMIT");
  exec("PRAGMA threads=0");

  Status st;
  if (rc == SQLITE_OK) {
    meta_ok_ = find_ok_ = true;
    older_ = false;
  } else {
    st = fail(rc);
    st.detail += " in: " + failed;
    // A record that is not 342 bytes yields no key value: the records contradict the layout.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) st.code = E_INVALID_RECORD_DECL;
    if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
  }
  Status prepared = prepare_all();
  if (!st.ok()) return st;
  if (!prepared.ok()) return prepared;
  rc = reload_counters();
  return rc == SQLITE_OK ? Status() : fail(rc);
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

namespace {

// An order-free digest of a key's entries (key value, position): their count and the sum of a
// 64-bit hash of each. The table's key column and the key's index give the same digest when
// the index lists every record once under the value the record holds; an entry missing, added
// or changed changes it. Each side is one pass in whatever order it is read, so comparing them
// needs no sort and no look-up per record.
struct KeyDigest {
  std::int64_t count = 0;
  std::uint64_t sum = 0;

  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  // `type` is the engine's type of the value (a damaged file may hold other than blobs).
  void add(int type, std::string_view value, std::int64_t pos) {
    std::uint64_t h = mix(static_cast<std::uint64_t>(pos) ^
                          (static_cast<std::uint64_t>(value.size()) << 40) ^
                          (static_cast<std::uint64_t>(type) << 56));
    std::size_t i = 0;
    for (; i + 8 <= value.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, value.data() + i, 8);
      h = mix(h ^ w);
    }
    if (i < value.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, value.data() + i, value.size() - i);
      h = mix(h ^ w);
    }
    ++count;
    sum += h;
  }
  bool operator==(const KeyDigest&) const = default;
};

// Whether the index entry (a, pos_a) stands before (b, pos_b) in a key's order: the values as
// bytes, a shorter one first when it begins the other, then the position.
bool entry_before(std::string_view a, std::int64_t pos_a, std::string_view b, std::int64_t pos_b) {
  const int c = a.compare(b);
  return c < 0 || (c == 0 && pos_a < pos_b);
}

}  // namespace

// The whole file in a few passes, each linear in its size. The engine's quick check reads every
// page once (the structure of every table and index, the free pages, the constraints); what the
// full integrity check adds, each index entry looked up against its record, is done here with a
// digest: one pass over the records computes every key's digest from the key columns, and one
// ordered pass over each key's index computes it from the entries, checking their order on the
// way. These are all the indexes there are: OPEN refuses a file holding any other.
std::vector<std::string> SqliteStore::verify() {
  std::vector<std::string> problems;
  // A read the disk fails leaves the check unfinished: that is a disk error, not damage.
  bool disk_error = false;
  auto each_row = [&](const std::string& sql, auto on_row) {
    int rc = SQLITE_OK;
    Statement s(db_, sql, false, &rc);
    Statement::Step st = Statement::Step::ERROR;
    if (rc == SQLITE_OK) {
      while ((st = s.step()) == Statement::Step::ROW) on_row(s);
    }
    if (st != Statement::Step::DONE) {
      if ((sqlite3_extended_errcode(db_) & 0xff) == SQLITE_IOERR) disk_error = true;
      problems.push_back(sql + ": " + sqlite3_errmsg(db_));
    }
  };
  auto count = [&](const std::string& sql) {
    sqlite3_int64 n = -1;
    each_row(sql, [&](const Statement& s) { n = s.int64(0); });
    return n;
  };
  auto disk_error_report = [&]() {
    const int err = sqlite3_system_errno(db_);
    return std::vector<std::string>{std::string("disk error: a read failed") +
                                    (err != 0 ? ": " : "") + (err != 0 ? std::strerror(err) : "") +
                                    "; the file could not be read to the end"};
  };

  each_row("PRAGMA quick_check", [&](const Statement& s) {
    const std::string_view line = s.text(0);
    if (line.find("error code=" + std::to_string(SQLITE_IOERR_READ)) != std::string_view::npos ||
        line.find("error code=" + std::to_string(SQLITE_IOERR)) != std::string_view::npos) {
      disk_error = true;
    }
    if (line != "ok") problems.push_back("integrity: " + std::string(line));
  });
  if (disk_error || (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_IOERR)
    return disk_error_report();

  // One pass over the records for the count, the positions, the shape of every record and
  // memo, every key's values and every key's digest.
  std::string pass = "SELECT pos, rec, memo";
  for (const char* column : kKeyColumn) pass += std::string(", ") + column;
  sqlite3_int64 rows = 0, max_pos = 0, bad_rec = 0, bad_memo = 0, below = 0;
  sqlite3_int64 wrong_of[KEY_COUNT] = {};
  KeyDigest of_records[KEY_COUNT];
  each_row(pass + " FROM mok", [&](const Statement& s) {
    const sqlite3_int64 pos = s.int64(0);
    ++rows;
    max_pos = std::max(max_pos, pos);
    below += pos < 1;
    const bool rec_ok = s.is_blob(1) && s.blob(1).size() == sizeof(RECORD);
    bad_rec += !rec_ok;
    bad_memo += !s.is_blob(2) || s.blob(2).size() > MEMO_SIZE;
    const unsigned wrong = wrong_key_columns(s, pos, 1, 3);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
      const int col = static_cast<int>(k + 3);
      const int type = s.type(col);
      of_records[k].add(type, s.blob(col), pos);
      wrong_of[k] += wrong >> k & 1;
    }
  });
  if (disk_error) return disk_error_report();
  if (rows != static_cast<sqlite3_int64>(records_)) {
    problems.push_back("record count is " + std::to_string(records_) + " but the file holds " +
                       std::to_string(rows) + " records");
  }
  if (max_pos > static_cast<sqlite3_int64>(last_pos_)) {
    problems.push_back("highest record position " + std::to_string(max_pos) +
                       " is above the last position given out (" + std::to_string(last_pos_) + ")");
  }
  if (below > 0) {
    problems.push_back(std::to_string(below) +
                       " records stand at positions below 1, where no record can be read");
  }
  if (bad_rec > 0) problems.push_back(std::to_string(bad_rec) + " records are not 342 bytes");
  if (bad_memo > 0) problems.push_back(std::to_string(bad_memo) + " memos are malformed");

  std::map<std::string, std::string> indexes;
  each_row("SELECT name, coalesce(sql, '') FROM sqlite_schema WHERE type = 'index'",
           [&](const Statement& s) { indexes[std::string(s.text(0))] = std::string(s.text(1)); });
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    const std::string key(KEYS[k].name);
    const std::string col = kKeyColumn[k];
    const sqlite3_int64 wrong = wrong_of[k];
    if (wrong > 0) {
      problems.push_back("key " + key + ": " + std::to_string(wrong) +
                         " records are entered under a wrong key value");
    }
    auto it = indexes.find(index_name(k));
    if (it == indexes.end()) {
      problems.push_back("key " + key + " is missing");
      continue;
    }
    if (it->second != index_sql(k)) {
      problems.push_back("key " + key + " is declared differently");
      continue;
    }
    // Walk the key itself, in its order: it must list every record once, under the value the
    // record holds.
    KeyDigest of_key;
    bool in_order = true;
    std::string last;
    sqlite3_int64 last_pos = 0;
    each_row("SELECT " + col + ", pos FROM mok INDEXED BY " + index_name(k),
             [&](const Statement& s) {
               const std::string_view value = s.blob(0);
               const sqlite3_int64 pos = s.int64(1);
               of_key.add(s.type(0), value, pos);
               if (!s.is_blob(0) || (of_key.count > 1 && !entry_before(last, last_pos, value, pos)))
                 in_order = false;
               last.assign(value);
               last_pos = pos;
             });
    if (disk_error) return disk_error_report();
    if (of_key.count != rows) {
      problems.push_back("key " + key + " lists " + std::to_string(of_key.count) + " of " +
                         std::to_string(rows) + " records");
    } else if (!(of_key == of_records[k])) {
      problems.push_back("key " + key +
                         " lists records under values other than those they are entered under");
    }
    if (!in_order) problems.push_back("key " + key + " is out of order");
  }
  if (!find_ok_) {
    problems.push_back("the find index is missing or out of date");
  } else {
    const sqlite3_int64 entries = count("SELECT count(*) FROM mok_find_docsize");
    if (entries != rows) {
      problems.push_back("the find index holds " + std::to_string(entries) + " entries for " +
                         std::to_string(rows) + " records");
    }
    int rc = exec("INSERT INTO mok_find(mok_find) VALUES('integrity-check')");
    if ((rc & 0xff) == SQLITE_IOERR) return disk_error_report();
    if (rc != SQLITE_OK) problems.push_back("find index: " + std::string(sqlite3_errmsg(db_)));
  }
  if (disk_error) return disk_error_report();
  return problems;
}

Status SqliteStore::create() {
  std::string message;
  if (create(path_, &message)) return 0;
  return Status(E_ACCESS_DENIED, message);
}

bool SqliteStore::create(const std::string& path, std::string* message) {
  auto say = [&](const std::string& m) {
    if (message) *message = m;
    return false;
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    return say(path + (e == EEXIST ? ": already exists" : ": " + std::string(std::strerror(e))));
  }
  ::close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string script = std::string(kConnectionPragmas) +
                       "PRAGMA journal_mode=DELETE;"
                       "BEGIN IMMEDIATE;"
                       "PRAGMA application_id=" +
                       std::to_string(kApplicationId) + ";" +
                       "PRAGMA user_version=" + std::to_string(kFormat) + ";" + kCreateTable + ";" +
                       kCreateMeta + ";INSERT INTO meta VALUES(1, 0, 0);" + kCreateFind + ";" +
                       kCreateFindMeta + ";INSERT INTO find_meta VALUES(1, x'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : fold_signature()) {
    script.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    script.push_back(kHex[static_cast<unsigned char>(c) & 15]);
  }
  script += "');";
  for (std::size_t k = 0; k < KEY_COUNT; ++k) script += index_sql(k) + ";";
  script += "COMMIT;";
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
  std::string error = rc == SQLITE_OK ? "" : (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  if (sqlite3_close(db) != SQLITE_OK && error.empty()) error = "cannot close the new file";
  if (!error.empty()) {
    ::unlink(path.c_str());
    return say(path + ": " + error);
  }
  sync_dir(parent_dir(path));
  return true;
}

}  // namespace pm::data
