#include "data/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "data/mok.h"

namespace pm::data {
namespace {

// "PMOK" in the database header, and the layout version.
constexpr int kApplicationId = 0x504D4F4B;
constexpr int kFormat = 1;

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

std::string index_name(std::size_t k) {
  std::string n(KEYS[k].name);
  for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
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

// mok_key(rec, k, pos): the key column a record gives, for rebuilding and checking the keys
// inside the database. NULL for a stored record that is not 342 bytes.
void mok_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int k = sqlite3_value_int(argv[1]);
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB ||
      sqlite3_value_bytes(argv[0]) != sizeof(RECORD) || k < 0 || k >= static_cast<int>(KEY_COUNT)) {
    sqlite3_result_null(ctx);
    return;
  }
  RECORD r;
  std::memcpy(&r, sqlite3_value_blob(argv[0]), sizeof r);
  const std::string c = Store::cursor(key_value(r, static_cast<Key>(k)),
                                      static_cast<std::uint32_t>(sqlite3_value_int64(argv[2])));
  sqlite3_result_blob(ctx, c.data(), static_cast<int>(c.size()), SQLITE_TRANSIENT);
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

}  // namespace

std::string Store::cursor(std::string_view key_value, std::uint32_t pos) {
  std::string c;
  c.reserve(key_value.size() + 4);
  c.append(key_value);
  c.resize(key_value.size() + 4);
  put_be32(c.data() + key_value.size(), pos);
  return c;
}

const std::string& Store::max_cursor() {
  static const std::string m(256, '\xFF');
  return m;
}

Store::Store(std::string path, std::string vfs) : path_(std::move(path)), vfs_(std::move(vfs)) {}

Store::~Store() {
  close();
}

void Store::settle() {
  for (auto& order : running_) {
    for (Running& r : order) {
      if (r.s) sqlite3_reset(r.s);
      r.s = nullptr;
      r.n = 0;
    }
  }
  kept_pos_ = 0;
}

void Store::close() {
  settle();
  for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
  stmts_.clear();
  std::memset(seek_, 0, sizeof seek_);
  load_ = insert_ = update_ = delete_ = meta_ = begin_ = commit_ = rollback_ = nullptr;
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
}

int Store::fail(int rc) {
  detail_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return sqlite_code(db_, rc);
}

int Store::exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

sqlite3_stmt* Store::prepare(const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) {
    const int code = fail(rc);
    throw FatalError("OPEN", code, detail_ + " in: " + sql);
  }
  stmts_.push_back(s);
  return s;
}

int Store::open() {
  close();
  detail_.clear();
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT) {
      struct stat dir;
      const std::string parent = parent_dir(path_);
      return ::stat(parent.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) ? 2 : 3;
    }
    return os_code(e);
  }
  if (!S_ISREG(st.st_mode)) return 5;
  if (::access(path_.c_str(), R_OK) != 0) return os_code(errno);
  // A directory we cannot write to is as read-only as the file itself: the journal that every
  // change needs cannot be made there. A file without any write permission bit counts as
  // read-only even for root, who passes every access() check: the user marked it so.
  bool ro = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::access(path_.c_str(), W_OK) != 0 ||
            ::access(parent_dir(path_).c_str(), W_OK | X_OK) != 0;

  const int flags = (ro ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, vfs_.empty() ? nullptr : vfs_.c_str());
  if (rc != SQLITE_OK) {
    const int code = fail(rc);
    close();
    return code;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (!ro && sqlite3_db_readonly(db_, "main") == 1) ro = true;
  read_only_ = ro;
  rc = exec(kConnectionPragmas);
  if (rc == SQLITE_OK) rc = exec(ro ? "BEGIN" : "BEGIN EXCLUSIVE");
  if (rc != SQLITE_OK) {
    const int code = fail(rc);
    close();
    return code;
  }
  bool rebuild = false;
  int code = inspect(&rebuild);
  if (code == 0) {
    rc = exec("COMMIT");
    if (rc != SQLITE_OK) code = fail(rc);
  }
  if (code != 0) {
    close();
    return code;
  }
  sqlite3_create_function(db_, "mok_key", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, mok_key,
                          nullptr, nullptr);
  if (!ro) {
    // Our files are made in DELETE mode; put back one that was switched to another mode.
    sqlite3_stmt* s = nullptr;
    std::string mode;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    if (mode != "delete") exec("PRAGMA journal_mode=DELETE");
  }
  try {
    prepare_all();
  } catch (...) {
    close();
    throw;
  }
  // Read-only comes first: a file that cannot be written cannot have its keys rebuilt either,
  // and reads stay right without them.
  if (ro) return E_READ_ONLY;
  return rebuild ? E_REBUILD : 0;
}

int Store::inspect(bool* rebuild) {
  sqlite3_stmt* s = nullptr;
  auto query = [&](const char* sql) {
    sqlite3_finalize(s);
    s = nullptr;
    return sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
  };
  struct Guard {
    sqlite3_stmt** s;
    ~Guard() { sqlite3_finalize(*s); }
  } guard{&s};
  auto int_of = [&](const char* sql, sqlite3_int64* out) {
    int rc = query(sql);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      *out = sqlite3_column_int64(s, 0);
      return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_NOTFOUND : rc;
  };
  auto columns = [&](const char* table, std::vector<Column>* out, int* rc) {
    out->clear();
    *rc = query((std::string("SELECT name, upper(type), \"notnull\", pk FROM pragma_table_info('") +
                 table + "')")
                    .c_str());
    while (*rc == SQLITE_OK || *rc == SQLITE_ROW) {
      if ((*rc = sqlite3_step(s)) != SQLITE_ROW) break;
      out->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                        sqlite3_column_int(s, 2), sqlite3_column_int(s, 3));
    }
    if (*rc == SQLITE_DONE) *rc = SQLITE_OK;
  };

  // A file that is not a database at all fails here, at the first read.
  sqlite3_int64 app = 0, version = 0;
  int rc = int_of("PRAGMA application_id", &app);
  if (rc == SQLITE_OK) rc = int_of("PRAGMA user_version", &version);
  if (rc != SQLITE_OK) return fail(rc);
  if (app != kApplicationId || version != kFormat) {
    detail_ = "not a record file of this program";
    return 11;
  }

  std::vector<Column> cols;
  columns("mok", &cols, &rc);
  if (rc != SQLITE_OK) return fail(rc);
  if (cols != kMokColumns) {
    // The memo alone out of shape is told apart; anything else contradicts the record.
    constexpr std::size_t kMemo = 2;
    bool only_memo = cols.size() == kMokColumns.size();
    for (std::size_t i = 0; only_memo && i < cols.size(); ++i) {
      only_memo = i == kMemo || cols[i] == kMokColumns[i];
    }
    detail_ = only_memo ? "the memo column does not match the memo"
                        : "the records table does not match the record layout";
    return only_memo ? E_INVALID_MEMO : E_INVALID_RECORD_DECL;
  }

  std::map<std::string, std::string> indexes;
  rc = query("SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'mok'");
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    if ((rc = sqlite3_step(s)) != SQLITE_ROW) break;
    const unsigned char* sql = sqlite3_column_text(s, 1);
    indexes[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
        sql ? reinterpret_cast<const char*>(sql) : "";
  }
  if (rc != SQLITE_DONE) return fail(rc);
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    auto it = indexes.find(index_name(k));
    if (it == indexes.end()) {
      *rebuild = true;
    } else if (it->second != index_sql(k)) {
      detail_ = "index " + it->first + " does not match key " + std::string(KEYS[k].name);
      return E_INVALID_KEY_DECL;
    }
  }

  // The counters are derived data like the keys: when they are missing or cannot be right,
  // BUILD makes them again; until then they are counted.
  sqlite3_int64 max_pos = 0, records = 0, last = 0;
  rc = int_of("SELECT coalesce(max(pos), 0) FROM mok", &max_pos);
  if (rc != SQLITE_OK) return fail(rc);
  columns("meta", &cols, &rc);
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
  if (max_pos > UINT32_MAX) {
    detail_ = "record position out of range";
    return E_INVALID_RECORD_DECL;
  }
  records_ = static_cast<std::uint32_t>(records);
  last_pos_ = static_cast<std::uint32_t>(last);
  return 0;
}

void Store::prepare_all() {
  static constexpr const char* kOp[4] = {">=", "<=", ">", "<"};
  static constexpr const char* kDir[4] = {"", " DESC", "", " DESC"};
  for (std::size_t o = 0; o <= KEY_COUNT; ++o) {
    for (int d = 0; d < 4; ++d) {
      const std::string col = o == KEY_COUNT ? "pos" : kKeyColumn[o];
      const std::string what = (o == KEY_COUNT ? "pos, NULL" : "pos, " + col) + ", rec, memo";
      // No LIMIT: the statement is left running for the reads that follow (see seek).
      seek_[o][d] = prepare("SELECT " + what + " FROM mok WHERE " + col + " " + kOp[d] +
                            " ?1 ORDER BY " + col + kDir[d]);
    }
  }
  load_ = prepare("SELECT rec, memo FROM mok WHERE pos = ?1");
  insert_ = prepare(
      "INSERT INTO mok(pos, rec, memo, k_product, k_class, k_line, k_vendor, k_zip) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  update_ = prepare(
      "UPDATE mok SET rec = ?2, memo = ?3, k_product = ?4, k_class = ?5, k_line = ?6, "
      "k_vendor = ?7, k_zip = ?8 WHERE pos = ?1");
  delete_ = prepare("DELETE FROM mok WHERE pos = ?1");
  // Without its counters the file takes no change until BUILD has made them again.
  meta_ = meta_ok_ ? prepare("UPDATE meta SET records = ?1, last_pos = ?2 WHERE id = 1") : nullptr;
  begin_ = prepare("BEGIN IMMEDIATE");
  commit_ = prepare("COMMIT");
  rollback_ = prepare("ROLLBACK");
}

// One more entry from a running seek, with its record: 1, or 0 at the end of the order.
int Store::step_into(sqlite3_stmt* s, int order, Read* r) {
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? 0 : -rc;
  Entry* e = &r->e;
  e->pos = static_cast<std::uint32_t>(sqlite3_column_int64(s, 0));
  if (order == kRecordOrder) {
    e->cursor.resize(4);
    put_be32(e->cursor.data(), e->pos);
  } else {
    const char* b = static_cast<const char*>(sqlite3_column_blob(s, 1));
    e->cursor.assign(b ? b : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
  }
  r->row.clear();
  const int memo_size = sqlite3_column_bytes(s, 3);
  if (sqlite3_column_type(s, 2) == SQLITE_BLOB && sqlite3_column_bytes(s, 2) == sizeof(RECORD) &&
      sqlite3_column_type(s, 3) == SQLITE_BLOB && memo_size <= static_cast<int>(MEMO_SIZE)) {
    r->row.assign(static_cast<const char*>(sqlite3_column_blob(s, 2)), sizeof(RECORD));
    if (memo_size > 0) {
      r->row.append(static_cast<const char*>(sqlite3_column_blob(s, 3)),
                    static_cast<std::size_t>(memo_size));
    }
  }
  return 1;
}

int Store::seek(const char* op, int order, Dir d, const std::string& from, Entry out[2]) {
  const bool up = d == GE || d == GT;
  Running& r = running_[order][up ? 1 : 0];
  auto fatal = [&](int rc) {
    const int code = fail(rc);
    sqlite3_reset(r.s);
    r.s = nullptr;
    r.n = 0;
    throw FatalError(op, code, detail_);
  };
  auto give = [&] {
    for (int i = 0; i < r.n; ++i) out[i] = r.got[i].e;
    return r.n;
  };
  if (r.s && r.n > 0 && from == r.got[0].e.cursor) {
    // Going on from where the last seek in this direction stood.
    if (d == GT || d == LT) {
      if (r.n == 2) {
        std::swap(r.got[0], r.got[1]);
        const int got = step_into(r.s, order, &r.got[1]);
        if (got < 0) fatal(-got);
        r.n = 1 + got;
      } else {
        r.n = 0;  // the first entry was the last one
      }
    }
    return give();
  }
  sqlite3_stmt* s = seek_[order][d];
  // Only one running seek per direction: a statement of the other comparison may hold it.
  if (r.s) sqlite3_reset(r.s);
  sqlite3_reset(s);
  if (order == kRecordOrder) {
    sqlite3_bind_int64(s, 1, position_of(from));
  } else {
    // Copied: the statement outlives the caller's value.
    sqlite3_bind_blob(s, 1, from.data(), static_cast<int>(from.size()), SQLITE_TRANSIENT);
  }
  r.s = s;
  r.n = 0;
  while (r.n < 2) {
    const int got = step_into(s, order, &r.got[r.n]);
    if (got < 0) fatal(-got);
    if (got == 0) break;
    ++r.n;
  }
  return give();
}

bool Store::load(const char* op, std::uint32_t pos, RECORD* rec, Memo* memo) {
  // A record a running seek has just read with its entry.
  for (const auto& order : running_) {
    for (const Running& r : order) {
      for (int i = 0; i < r.n; ++i) {
        const Read& got = r.got[i];
        if (got.e.pos != pos || got.row.empty()) continue;
        std::memcpy(rec, got.row.data(), sizeof(RECORD));
        const std::size_t memo_size = got.row.size() - sizeof(RECORD);
        std::memcpy(memo->data(), got.row.data() + sizeof(RECORD), memo_size);
        std::fill(memo->begin() + static_cast<std::ptrdiff_t>(memo_size), memo->end(), ' ');
        return true;
      }
    }
  }
  if (pos != 0 && pos == kept_pos_) {
    *rec = kept_rec_;
    std::copy(kept_memo_.begin(), kept_memo_.end(), memo->begin());
    std::fill(memo->begin() + static_cast<std::ptrdiff_t>(kept_memo_.size()), memo->end(), ' ');
    return true;
  }
  sqlite3_stmt* s = load_;
  sqlite3_bind_int64(s, 1, pos);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(s);
    return false;
  }
  if (rc != SQLITE_ROW) {
    const int code = fail(rc);
    sqlite3_reset(s);
    throw FatalError(op, code, detail_);
  }
  const int rec_size = sqlite3_column_bytes(s, 0);
  const int memo_size = sqlite3_column_bytes(s, 1);
  if (sqlite3_column_type(s, 0) != SQLITE_BLOB || rec_size != sizeof(RECORD)) {
    sqlite3_reset(s);
    throw FatalError(op, E_INVALID_RECORD_DECL, "record " + std::to_string(pos) + " is malformed");
  }
  if (sqlite3_column_type(s, 1) != SQLITE_BLOB && memo_size != 0) {
    sqlite3_reset(s);
    throw FatalError(op, E_INVALID_MEMO, "memo of record " + std::to_string(pos) + " is malformed");
  }
  if (memo_size > static_cast<int>(MEMO_SIZE)) {
    sqlite3_reset(s);
    throw FatalError(op, E_INVALID_MEMO, "memo of record " + std::to_string(pos) + " is too long");
  }
  std::memcpy(rec, sqlite3_column_blob(s, 0), sizeof(RECORD));
  const char* m = static_cast<const char*>(sqlite3_column_blob(s, 1));
  if (memo_size > 0) std::memcpy(memo->data(), m, static_cast<std::size_t>(memo_size));
  std::fill(memo->begin() + memo_size, memo->end(), ' ');
  kept_pos_ = pos;
  kept_rec_ = *rec;
  kept_memo_.assign(m ? m : "", static_cast<std::size_t>(memo_size));
  sqlite3_reset(s);
  return true;
}

int Store::bind_record(sqlite3_stmt* s, std::uint32_t pos, const RECORD& rec, const Memo& memo) {
  // The memo is kept without its trailing blanks: most records have a short one or none.
  const std::size_t memo_len = memo_length(memo);
  int rc = sqlite3_bind_int64(s, 1, pos);
  if (rc == SQLITE_OK) rc = sqlite3_bind_blob(s, 2, &rec, sizeof rec, SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) {
    rc = memo_len == 0
             ? sqlite3_bind_zeroblob(s, 3, 0)
             : sqlite3_bind_blob(s, 3, memo.data(), static_cast<int>(memo_len), SQLITE_TRANSIENT);
  }
  for (std::size_t k = 0; rc == SQLITE_OK && k < KEY_COUNT; ++k) {
    const std::string c = cursor(key_value(rec, static_cast<Key>(k)), pos);
    rc = sqlite3_bind_blob(s, static_cast<int>(4 + k), c.data(), static_cast<int>(c.size()),
                           SQLITE_TRANSIENT);
  }
  return rc;
}

int Store::save_meta() {
  sqlite3_bind_int64(meta_, 1, records_);
  sqlite3_bind_int64(meta_, 2, last_pos_);
  int rc = sqlite3_step(meta_);
  sqlite3_reset(meta_);
  if (rc == SQLITE_DONE && sqlite3_changes(db_) != 1) rc = SQLITE_CORRUPT;
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// One change in its own transaction, or as part of the running batch. `body` returns an SQLite
// result code; the counters it moves are put back when the change does not commit.
template <class Body>
int Store::write(Body body) {
  if (read_only_) return E_READ_ONLY;
  if (!meta_) return E_REBUILD;
  if (batch_error_ != 0) return batch_error_;
  settle();
  const std::uint32_t records = records_, last_pos = last_pos_;
  auto run = [this](sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  };
  int rc = batch_ ? SQLITE_OK : run(begin_);
  if (rc == SQLITE_OK && recount_) rc = reload_counters();
  if (rc == SQLITE_OK) rc = body();
  if (rc == SQLITE_OK && !batch_) rc = save_meta();
  if (rc == SQLITE_OK && !batch_) rc = run(commit_);
  if (rc == SQLITE_OK) return 0;
  const int code = fail(rc);
  if (!sqlite3_get_autocommit(db_)) run(rollback_);
  if (batch_) {
    // A failed statement may have undone the whole transaction: the batch is over.
    batch_error_ = code;
    indexes_dropped_ = false;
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
  return code;
}

int Store::reload_counters() {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT records, last_pos FROM meta WHERE id = 1", -1, &s,
                              nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    records_ = static_cast<std::uint32_t>(sqlite3_column_int64(s, 0));
    last_pos_ = static_cast<std::uint32_t>(sqlite3_column_int64(s, 1));
    rc = SQLITE_OK;
    recount_ = false;
  } else if (rc == SQLITE_DONE) {
    rc = SQLITE_CORRUPT;
  }
  sqlite3_finalize(s);
  return rc;
}

int Store::add(const RECORD& rec, const Memo& memo, std::uint32_t* pos) {
  return write([&] {
    if (last_pos_ == UINT32_MAX) return SQLITE_FULL;
    const std::uint32_t p = last_pos_ + 1;
    int rc = bind_record(insert_, p, rec, memo);
    if (rc == SQLITE_OK) rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (rc != SQLITE_DONE) return rc;
    ++records_;
    last_pos_ = p;
    *pos = p;
    return batch_ ? batch_added() : SQLITE_OK;
  });
}

int Store::put(std::uint32_t pos, const RECORD& rec, const Memo& memo) {
  int missing = 0;
  const int code = write([&] {
    int rc = bind_record(update_, pos, rec, memo);
    if (rc == SQLITE_OK) rc = sqlite3_step(update_);
    sqlite3_reset(update_);
    if (rc != SQLITE_DONE) return rc;
    if (sqlite3_changes(db_) == 0) missing = E_NOT_AVAILABLE;
    return SQLITE_OK;
  });
  return code != 0 ? code : missing;
}

int Store::erase(std::uint32_t pos) {
  int missing = 0;
  const int code = write([&] {
    sqlite3_bind_int64(delete_, 1, pos);
    const int rc = sqlite3_step(delete_);
    sqlite3_reset(delete_);
    if (rc != SQLITE_DONE) return rc;
    if (sqlite3_changes(db_) == 0) {
      missing = E_NOT_AVAILABLE;
    } else {
      --records_;
    }
    return SQLITE_OK;
  });
  return code != 0 ? code : missing;
}

// A batch that adds many records relative to what the file held adds them faster without the
// indexes: they are dropped inside the batch's transaction and made again, from sorted keys,
// before it commits. Until then reads in key order scan the table (slower, still right).
int Store::batch_added() {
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
  const int rc = exec(script.c_str());
  if (rc == SQLITE_OK) indexes_dropped_ = true;
  return rc;
}

int Store::begin_batch() {
  if (read_only_) return E_READ_ONLY;
  if (!meta_) return E_REBUILD;
  settle();
  const int rc = sqlite3_step(begin_);
  sqlite3_reset(begin_);
  if (rc != SQLITE_DONE) return fail(rc);
  // A batch may touch many pages: a bigger page cache keeps it from spilling to the journal
  // again and again.
  exec("PRAGMA cache_size=-65536");
  batch_ = true;
  batch_error_ = 0;
  batch_adds_ = 0;
  indexes_dropped_ = false;
  saved_records_ = records_;
  saved_last_pos_ = last_pos_;
  return 0;
}

int Store::end_batch(bool commit) {
  if (!batch_) return 0;
  settle();
  batch_ = false;
  // The batch's page cache stays until the end: making the indexes reads the whole table
  // again, and the pages the batch wrote are still in it.
  struct CacheBack {
    Store* s;
    ~CacheBack() { s->exec("PRAGMA cache_size=-2000"); }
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
    rc = exec(script.c_str());
  }
  indexes_dropped_ = false;
  if (commit && rc == SQLITE_OK) {
    rc = sqlite3_step(commit_);
    sqlite3_reset(commit_);
    if (rc == SQLITE_DONE) return 0;
  }
  const int code = commit ? fail(rc) : 0;
  if (!sqlite3_get_autocommit(db_)) {
    sqlite3_step(rollback_);
    sqlite3_reset(rollback_);
  }
  records_ = saved_records_;
  last_pos_ = saved_last_pos_;
  return code;
}

int Store::rebuild() {
  if (read_only_) {
    detail_ = "the file is read-only";
    return E_READ_ONLY;
  }
  std::string script = "BEGIN IMMEDIATE;";
  for (std::size_t k = 0; k < KEY_COUNT; ++k)
    script += "DROP INDEX IF EXISTS " + index_name(k) + ";";
  script += "UPDATE mok SET ";
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    script += std::string(k ? ", " : "") + kKeyColumn[k] + " = mok_key(rec, " + std::to_string(k) +
              ", pos)";
  }
  script += ";DROP TABLE IF EXISTS meta;";
  script += std::string(kCreateMeta) + ";";
  script +=
      "INSERT INTO meta VALUES(1, (SELECT count(*) FROM mok), "
      "(SELECT coalesce(max(pos), 0) FROM mok));";
  for (std::size_t k = 0; k < KEY_COUNT; ++k) script += index_sql(k) + ";";
  script += "COMMIT;";
  // The statements prepared at open refer to objects being dropped and made again.
  settle();
  for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
  stmts_.clear();
  int rc = exec(script.c_str());
  int code = 0;
  if (rc == SQLITE_OK) meta_ok_ = true;
  if (rc != SQLITE_OK) {
    code = fail(rc);
    // A record that is not 342 bytes yields no key value: the records contradict the layout.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) code = E_INVALID_RECORD_DECL;
    if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
  }
  prepare_all();
  if (code != 0) return code;
  sqlite3_stmt* s = prepare("SELECT records, last_pos FROM meta WHERE id = 1");
  if (sqlite3_step(s) == SQLITE_ROW) {
    records_ = static_cast<std::uint32_t>(sqlite3_column_int64(s, 0));
    last_pos_ = static_cast<std::uint32_t>(sqlite3_column_int64(s, 1));
  }
  sqlite3_reset(s);
  return 0;
}

std::vector<std::uint32_t> Store::positions() {
  std::vector<std::uint32_t> out;
  out.reserve(records_);
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT pos FROM mok ORDER BY pos", -1, &s, nullptr);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    if ((rc = sqlite3_step(s)) != SQLITE_ROW) break;
    out.push_back(static_cast<std::uint32_t>(sqlite3_column_int64(s, 0)));
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) {
    const int code = fail(rc);
    throw FatalError("EXPORT", code, detail_);
  }
  return out;
}

std::vector<std::string> Store::verify() {
  std::vector<std::string> problems;
  auto each_row = [&](const std::string& sql, auto on_row) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      if ((rc = sqlite3_step(s)) != SQLITE_ROW) break;
      on_row(s);
    }
    if (rc != SQLITE_DONE) problems.push_back(sql + ": " + sqlite3_errmsg(db_));
    sqlite3_finalize(s);
  };
  auto count = [&](const std::string& sql) {
    sqlite3_int64 n = -1;
    each_row(sql, [&](sqlite3_stmt* s) { n = sqlite3_column_int64(s, 0); });
    return n;
  };

  each_row("PRAGMA integrity_check", [&](sqlite3_stmt* s) {
    const std::string line = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    if (line != "ok") problems.push_back("integrity: " + line);
  });

  const sqlite3_int64 rows = count("SELECT count(*) FROM mok");
  if (rows != static_cast<sqlite3_int64>(records_)) {
    problems.push_back("record count is " + std::to_string(records_) + " but the file holds " +
                       std::to_string(rows) + " records");
  }
  const sqlite3_int64 max_pos = count("SELECT coalesce(max(pos), 0) FROM mok");
  if (max_pos > static_cast<sqlite3_int64>(last_pos_)) {
    problems.push_back("highest record position " + std::to_string(max_pos) +
                       " is above the last position given out (" + std::to_string(last_pos_) + ")");
  }
  const sqlite3_int64 bad_rec =
      count("SELECT count(*) FROM mok WHERE typeof(rec) <> 'blob' OR length(rec) <> 342");
  if (bad_rec > 0) problems.push_back(std::to_string(bad_rec) + " records are not 342 bytes");
  const sqlite3_int64 bad_memo =
      count("SELECT count(*) FROM mok WHERE typeof(memo) <> 'blob' OR length(memo) > 5092");
  if (bad_memo > 0) problems.push_back(std::to_string(bad_memo) + " memos are malformed");

  std::map<std::string, std::string> indexes;
  each_row("SELECT name, coalesce(sql, '') FROM sqlite_schema WHERE type = 'index'",
           [&](sqlite3_stmt* s) {
             indexes[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
                 reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
           });
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    const std::string key(KEYS[k].name);
    const std::string col = kKeyColumn[k];
    const sqlite3_int64 wrong = count("SELECT count(*) FROM mok WHERE " + col +
                                      " IS NOT mok_key(rec, " + std::to_string(k) + ", pos)");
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
    // Walk the key itself: it must list every record once.
    const sqlite3_int64 listed =
        count("SELECT count(*) FROM (SELECT pos FROM mok INDEXED BY " + index_name(k) + " WHERE " +
              col + " >= x'' ORDER BY " + col + ")");
    if (listed != rows) {
      problems.push_back("key " + key + " lists " + std::to_string(listed) + " of " +
                         std::to_string(rows) + " records");
    }
  }
  return problems;
}

bool Store::create(const std::string& path, std::string* message) {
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
                       kCreateMeta + ";INSERT INTO meta VALUES(1, 0, 0);";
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
