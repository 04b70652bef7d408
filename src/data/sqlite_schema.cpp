#include "data/sqlite_schema.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "data/find.h"
#include "data/history.h"
#include "data/sqlite_store.h"

namespace pm::data {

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

std::string index_sql(std::size_t k) {
  return "CREATE INDEX " + index_name(k) + " ON mok(" + kKeyColumn[k] + ")";
}

Stored stored(const Statement& s, int col) {
  if (!s.is_blob(col)) return std::nullopt;
  return s.blob(col);
}

namespace {

// The engine's count of the memory it holds is kept under a lock taken at every allocation;
// nothing here reads it. Set before the engine's first use, at the program's start.
const bool g_memory_uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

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
  sqlite3_result_int(ctx, stored_record(argv[0], argv[1], &r, &m) && mentions(r, m, query));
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

// mok_vendor(rec): the history's vendor of a stored record; NULL for a malformed one.
void mok_vendor(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB ||
      sqlite3_value_bytes(argv[0]) != sizeof(RECORD)) {
    sqlite3_result_null(ctx);
    return;
  }
  RECORD r;
  std::memcpy(&r, sqlite3_value_blob(argv[0]), sizeof r);
  const std::string v = history_vendor(r);
  if (v.empty()) {
    sqlite3_result_zeroblob(ctx, 0);
  } else {
    sqlite3_result_blob(ctx, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
}

}  // namespace

std::string create_script() {
  std::string script = "BEGIN IMMEDIATE;PRAGMA application_id=" + std::to_string(kApplicationId) +
                       ";PRAGMA user_version=" + std::to_string(kFormat) + ";" + kCreateTable +
                       ";" + kCreateMeta + ";INSERT INTO meta VALUES(1, 0, 0);" + kCreateFind +
                       ";" + kCreateFindMeta + ";INSERT INTO find_meta VALUES(1, x'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : fold_signature()) {
    script.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    script.push_back(kHex[static_cast<unsigned char>(c) & 15]);
  }
  script += "');";
  for (std::size_t k = 0; k < KEY_COUNT; ++k) script += index_sql(k) + ";";
  script += std::string(kCreateHistory) + ";";
  for (const auto& index : kHistoryIndexes) script += std::string(index[1]) + ";";
  return script + "COMMIT;";
}

std::int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void add_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function(db, "mok_key", 3, kFlags, nullptr, mok_key, nullptr, nullptr);
  sqlite3_create_function(db, "mok_text", 2, kFlags, nullptr, mok_text, nullptr, nullptr);
  sqlite3_create_function(db, "mok_mentions", 3, kFlags, nullptr, mok_mentions, nullptr, nullptr);
  sqlite3_create_function(db, "mok_vendor", 1, kFlags, nullptr, mok_vendor, nullptr, nullptr);
}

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

std::string parent_dir(const std::string& path) {
  std::string p = std::filesystem::path(path).parent_path().string();
  return p.empty() ? "." : p;
}

}  // namespace pm::data
