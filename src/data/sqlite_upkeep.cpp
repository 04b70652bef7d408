// The SQLite file's layout kept up: what OPEN checks, BUILD, the check and CREATE.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "data/layout.h"
#include "data/sqlite_schema.h"
#include "data/sqlite_store.h"

namespace pm::data {
namespace {

// (name, declared type, not null, primary key) as table_info reports them.
using Column = std::tuple<std::string, std::string, int, int>;
const std::vector<Column> kMokColumns = {
    {"pos", "INTEGER", 0, 1},    {"rec", "BLOB", 1, 0},     {"memo", "BLOB", 1, 0},
    {"k_product", "BLOB", 1, 0}, {"k_class", "BLOB", 1, 0}, {"k_line", "BLOB", 1, 0},
    {"k_vendor", "BLOB", 1, 0},  {"k_zip", "BLOB", 1, 0},
};
const std::vector<Column> kMetaColumns = {
    {"id", "INTEGER", 0, 1}, {"records", "INTEGER", 1, 0}, {"last_pos", "INTEGER", 1, 0}};

// The key index names and the statements that made them.
using Indexes = std::map<std::string, std::string>;
constexpr const char* kIndexesSql =
    "SELECT name, coalesce(sql, '') FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'mok'";

// Every row of `sql` to `on_row`; the engine's result code.
template <class OnRow>
int each(sqlite3* db, const std::string& sql, OnRow on_row) {
  int rc = SQLITE_OK;
  Statement s(db, sql, false, &rc);
  if (rc != SQLITE_OK) return rc;
  for (;;) {
    switch (s.step()) {
      case Statement::Step::ROW:
        on_row(s);
        break;
      case Statement::Step::DONE:
        return SQLITE_OK;
      default:
        return s.rc();
    }
  }
}

// The number in the first row of `sql`; SQLITE_NOTFOUND when there is no row.
int int_of(sqlite3* db, const std::string& sql, sqlite3_int64* out) {
  bool got = false;
  const int rc = each(db, sql, [&](const Statement& s) {
    if (!got) *out = s.int64(0);
    got = true;
  });
  return rc != SQLITE_OK ? rc : got ? SQLITE_OK : SQLITE_NOTFOUND;
}

int columns(sqlite3* db, const char* table, std::vector<Column>* out) {
  out->clear();
  return each(db,
              std::string("SELECT name, upper(type), \"notnull\", pk FROM pragma_table_info('") +
                  table + "')",
              [&](const Statement& s) {
                out->emplace_back(std::string(s.text(0)), std::string(s.text(1)),
                                  static_cast<int>(s.int64(2)), static_cast<int>(s.int64(3)));
              });
}

int indexes_of(sqlite3* db, Indexes* out) {
  return each(db, kIndexesSql,
              [&](const Statement& s) { (*out)[std::string(s.text(0))] = std::string(s.text(1)); });
}

// The row's key columns, from column `first`, in key order.
void key_columns(const Statement& s, int first, Stored (&keys)[KEY_COUNT]) {
  for (std::size_t k = 0; k < KEY_COUNT; ++k) keys[k] = stored(s, first + static_cast<int>(k));
}

// A text as an SQL string literal.
std::string quoted(const std::string& text) {
  std::string q = "'";
  for (const char c : text) {
    q.push_back(c);
    if (c == '\'') q.push_back('\'');
  }
  return q + "'";
}

// `path` as an SQLite URI naming the file, opened read-only.
std::string read_only_uri(const std::string& path) {
  std::string uri = "file:";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::strchr("/-._~", ch)) {
      uri.push_back(ch);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return uri + "?mode=ro";
}

// Makes a new directory entry durable.
void sync_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// ---- what OPEN checks -------------------------------------------------------------------------

Status SqliteStore::inspect(bool* rebuild) {
  Status s = check_header();
  if (s.ok() && as_made()) return s;
  if (s.ok()) s = check_tables();
  if (s.ok()) s = check_key_indexes(rebuild);
  if (s.ok()) s = check_find_index(rebuild);
  if (s.ok()) s = check_history(rebuild);
  if (s.ok()) s = check_objects();
  if (s.ok()) s = check_counters(rebuild);
  return s;
}

// The quick look at a file as this program makes it: the whole schema in one read, then the
// counters and the find index's folding in another. It passes only a file of this layout whose
// every object is declared as this program declares it, with nothing besides, whose counters
// can be right and whose find index was made with this folding; it then knows all that the
// checks below would find. Anything else (an older layout, a derived part missing or made
// otherwise, a foreign object, damage) goes through those checks, which say what is wrong.
bool SqliteStore::as_made() {
  if (format_ != kFormat) return false;
  struct Object {
    const char* type;
    std::string table, sql;  // an empty sql: any (the find index's own tables)
    bool seen = false;
  };
  std::map<std::string, Object> expected = {
      {"mok", {"table", "mok", kCreateTable}},
      {"meta", {"table", "meta", kCreateMeta}},
      {"find_meta", {"table", "find_meta", kCreateFindMeta}},
      {"mok_find", {"table", "mok_find", kCreateFind}},
      {"mok_history", {"table", "mok_history", kCreateHistory}},
  };
  for (const char* shadow : kFindShadows) expected[shadow] = {"table", shadow, ""};
  for (std::size_t k = 0; k < KEY_COUNT; ++k)
    expected[index_name(k)] = {"index", "mok", index_sql(k)};
  for (const auto& index : kHistoryIndexes) expected[index[0]] = {"index", "mok_history", index[1]};
  bool same = true;
  int rc =
      each(db_, "SELECT type, name, tbl_name, sql FROM sqlite_schema", [&](const Statement& q) {
        auto it = expected.find(std::string(q.text(1)));
        if (it == expected.end() || it->second.seen || q.text(0) != it->second.type ||
            q.text(2) != it->second.table || q.type(3) != SQLITE_TEXT ||
            (!it->second.sql.empty() && q.text(3) != it->second.sql)) {
          same = false;
        } else {
          it->second.seen = true;
        }
      });
  if (rc != SQLITE_OK || !same) return false;
  for (const auto& [name, object] : expected) {
    if (!object.seen) return false;
  }
  bool counted = false;
  rc = each(db_,
            "SELECT (SELECT coalesce(max(pos), 0) FROM mok), (SELECT records FROM meta WHERE id = "
            "1), (SELECT last_pos FROM meta WHERE id = 1), (SELECT fold FROM find_meta WHERE id = "
            "1)",
            [&](const Statement& q) {
              if (q.type(1) != SQLITE_INTEGER || q.type(2) != SQLITE_INTEGER || !q.is_blob(3) ||
                  q.blob(3) != fold_signature())
                return;
              const sqlite3_int64 max_pos = q.int64(0), records = q.int64(1), last = q.int64(2);
              if (last < max_pos || records < 0 || records > last || last > UINT32_MAX) return;
              records_ = static_cast<std::uint32_t>(records);
              last_pos_ = static_cast<std::uint32_t>(last);
              counted = true;
            });
  if (rc != SQLITE_OK || !counted) return false;
  meta_ok_ = find_ok_ = history_ok_ = true;
  return true;
}

Status SqliteStore::check_header() {
  // A file that is not a database at all fails here, at the first read.
  sqlite3_int64 app = 0, version = 0;
  int rc = int_of(db_, "PRAGMA application_id", &app);
  if (rc == SQLITE_OK) rc = int_of(db_, "PRAGMA user_version", &version);
  if (rc != SQLITE_OK) return fail(rc);
  if (app != kApplicationId) return Status(E_INVALID_FORMAT, "not a record file of this program");
  if (version < kOldestFormat || version > kFormat) {
    return Status(E_INVALID_FORMAT, "a record file of layout " + std::to_string(version) +
                                        ", which this program does not read (it reads layouts " +
                                        std::to_string(kOldestFormat) + " to " +
                                        std::to_string(kFormat) + ")");
  }
  format_ = static_cast<int>(version);
  return 0;
}

Status SqliteStore::check_tables() {
  std::vector<Column> cols;
  const int rc = columns(db_, "mok", &cols);
  if (rc != SQLITE_OK) return fail(rc);
  if (cols == kMokColumns) return 0;
  // The memo alone out of shape is told apart; anything else contradicts the record.
  constexpr std::size_t kMemo = 2;
  bool only_memo = cols.size() == kMokColumns.size();
  for (std::size_t i = 0; only_memo && i < cols.size(); ++i) {
    only_memo = i == kMemo || cols[i] == kMokColumns[i];
  }
  return only_memo
             ? Status(E_INVALID_MEMO, "the memo column does not match the memo")
             : Status(E_INVALID_RECORD_DECL, "the records table does not match the record layout");
}

Status SqliteStore::check_key_indexes(bool* rebuild) {
  Indexes indexes;
  const int rc = indexes_of(db_, &indexes);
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
  return 0;
}

// The find index, derived too: missing, of another layout or made with another folding, it is
// left alone until BUILD makes it again (finds scan the file until then).
Status SqliteStore::check_find_index(bool* rebuild) {
  std::string find_sql;
  int rc = each(db_, "SELECT sql FROM sqlite_schema WHERE name = 'mok_find'",
                [&](const Statement& s) { find_sql = std::string(s.text(0)); });
  if (rc != SQLITE_OK) return fail(rc);
  std::string fold;
  const bool indexed = format_ >= kFindFormat && find_sql == kCreateFind;
  if (indexed) {
    rc = each(db_, "SELECT fold FROM find_meta WHERE id = 1",
              [&](const Statement& s) { fold = std::string(s.blob(0)); });
    if (rc != SQLITE_OK) fold.clear();  // no find_meta: made again like the index
  }
  find_ok_ = indexed && fold == fold_signature();
  if (!find_ok_) *rebuild = true;
  return 0;
}

// The history is part of the layout: a file of an older layout has none, and takes no change
// until BUILD has made it (every change is recorded); one declared otherwise is not ours. Its
// indexes are derived: a missing one is made again by BUILD.
Status SqliteStore::check_history(bool* rebuild) {
  std::string sql;
  Indexes indexes;
  int rc = each(db_, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'mok_history'",
                [&](const Statement& s) { sql = std::string(s.text(0)); });
  if (rc == SQLITE_OK) {
    rc =
        each(db_,
             "SELECT name, coalesce(sql, '') FROM sqlite_schema WHERE type = 'index' AND "
             "tbl_name = 'mok_history'",
             [&](const Statement& s) { indexes[std::string(s.text(0))] = std::string(s.text(1)); });
  }
  if (rc != SQLITE_OK) return fail(rc);
  history_ok_ = sql == kCreateHistory;
  if (!sql.empty() && !history_ok_) {
    return Status(E_INVALID_FORMAT,
                  "not a record file of this program: its history table is "
                  "declared differently");
  }
  for (const auto& index : kHistoryIndexes) {
    auto it = indexes.find(index[0]);
    if (it == indexes.end()) {
      *rebuild = true;
    } else if (it->second != index[1]) {
      return Status(E_INVALID_FORMAT, "not a record file of this program: index " + it->first +
                                          " of the history is declared differently");
    }
  }
  if (!history_ok_) *rebuild = true;
  return 0;
}

// Only the objects the program makes: a trigger, a view or another table or index would act on
// every read or change unseen, so a file holding one is not ours.
Status SqliteStore::check_objects() {
  std::string ours = "'mok', 'meta', 'find_meta', 'mok_find', 'mok_history'";
  for (const char* shadow : kFindShadows) ours += std::string(", '") + shadow + "'";
  ours += ", 'mok_find_content'";
  for (std::size_t k = 0; k < KEY_COUNT; ++k) ours += ", '" + index_name(k) + "'";
  for (const auto& index : kHistoryIndexes) ours += std::string(", '") + index[0] + "'";
  std::string foreign;
  const int rc =
      each(db_,
           "SELECT type, name FROM sqlite_schema WHERE NOT (name IN (" + ours +
               ") AND ((type = 'table' AND name = tbl_name) OR (type = 'index' AND tbl_name IN "
               "('mok', 'mok_history'))))",
           [&](const Statement& s) {
             if (foreign.empty())
               foreign = std::string(s.text(0)) + " \"" + std::string(s.text(1)) + "\"";
           });
  if (rc != SQLITE_OK) return fail(rc);
  if (!foreign.empty()) {
    return Status(E_INVALID_FORMAT, "not a record file of this program: it holds the " + foreign);
  }
  return 0;
}

// The counters are derived data like the keys: when they are missing or cannot be right (a
// last position below a position held would give that position out again), BUILD makes them
// again; until then they are counted and the file takes no change.
Status SqliteStore::check_counters(bool* rebuild) {
  sqlite3_int64 max_pos = 0, records = 0, last = 0;
  int rc = int_of(db_, "SELECT coalesce(max(pos), 0) FROM mok", &max_pos);
  if (rc != SQLITE_OK) return fail(rc);
  std::vector<Column> cols;
  rc = columns(db_, "meta", &cols);
  if (rc != SQLITE_OK) return fail(rc);
  const bool counted =
      cols == kMetaColumns &&
      int_of(db_, "SELECT records FROM meta WHERE id = 1", &records) == SQLITE_OK &&
      int_of(db_, "SELECT last_pos FROM meta WHERE id = 1", &last) == SQLITE_OK &&
      last >= max_pos && records >= 0 && records <= last && last <= UINT32_MAX;
  meta_ok_ = counted;
  if (!counted) {
    *rebuild = true;
    rc = int_of(db_, "SELECT count(*) FROM mok", &records);
    if (rc != SQLITE_OK) return fail(rc);
    last = max_pos;
  }
  if (max_pos > UINT32_MAX) return Status(E_INVALID_RECORD_DECL, "record position out of range");
  records_ = static_cast<std::uint32_t>(records);
  last_pos_ = static_cast<std::uint32_t>(last);
  return 0;
}

// ---- BUILD ----------------------------------------------------------------------------------

namespace {

// BUILD's statements in one transaction: each runs only while every one before it succeeded,
// and the first that failed is named.
struct Steps {
  sqlite3* db;
  int rc = SQLITE_OK;
  std::string failed;

  void run(const std::string& sql) {
    if (rc != SQLITE_OK) return;
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) failed = sql;
  }
  template <class OnRow>
  void rows(const std::string& sql, OnRow on_row) {
    if (rc != SQLITE_OK) return;
    rc = each(db, sql, on_row);
    if (rc != SQLITE_OK) failed = sql;
  }
};

// The rows whose key columns do not hold what their records give.
struct KeyDamage {
  sqlite3_int64 rows = 0;
  sqlite3_int64 wrong[KEY_COUNT] = {};
  std::vector<std::pair<std::int64_t, unsigned>> damaged;  // (position, wrong columns)
};

// One pass over the records finds the rows with a wrong key column, and which columns.
void find_key_damage(Steps& st, KeyDamage* d) {
  std::string pass = "SELECT pos, rec";
  for (const char* column : kKeyColumn) pass += std::string(", ") + column;
  st.rows(pass + " FROM mok", [&](const Statement& q) {
    ++d->rows;
    const std::int64_t pos = q.int64(0);
    Stored keys[KEY_COUNT];
    key_columns(q, 2, keys);
    const unsigned bad = wrong_key_columns(stored(q, 1), pos, keys);
    if (bad == 0) return;
    d->damaged.emplace_back(pos, bad);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) d->wrong[k] += bad >> k & 1;
  });
}

// The entries each key index there is lists (an index-only walk); -1 for one not there.
using Listed = std::array<sqlite3_int64, KEY_COUNT>;

void count_listed(Steps& st, const Indexes& indexes, Listed* listed) {
  listed->fill(-1);
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    const std::string name = index_name(k);
    auto it = indexes.find(name);
    if (it == indexes.end() || it->second != index_sql(k)) continue;
    st.rows("SELECT count(*) FROM mok INDEXED BY " + name + " WHERE " + kKeyColumn[k] + " >= x''",
            [&](const Statement& q) { (*listed)[k] = q.int64(0); });
  }
}

// Key k's column written again where it is wrong: only those rows, one by one by position;
// when most are, the whole column in one statement (cheaper than as many look-ups).
void rewrite_column(Steps& st, std::size_t k, const KeyDamage& d) {
  const std::string set = "UPDATE mok SET " + std::string(kKeyColumn[k]) + " = mok_key(rec, " +
                          std::to_string(k) + ", pos)";
  if (d.wrong[k] > d.rows / 2) {
    st.run(set);
  } else if (d.wrong[k] > 0 && st.rc == SQLITE_OK) {
    const std::string sql = set + " WHERE pos = ?1";
    Statement update(st.db, sql, false, &st.rc);
    for (std::size_t i = 0; i < d.damaged.size() && st.rc == SQLITE_OK; ++i) {
      if ((d.damaged[i].second >> k & 1) == 0) continue;
      update.bind(1, d.damaged[i].first);
      st.rc = update.run();
    }
    if (st.rc != SQLITE_OK) st.failed = sql;
  }
}

// Key k's column and index made right, when either is not. `made`: its index was made in this
// BUILD from the columns as they were; it follows every row written since.
void remake_key(Steps& st, std::size_t k, const KeyDamage& d, const Listed& listed, bool made) {
  if (made && d.wrong[k] <= d.rows / 2) {
    rewrite_column(st, k, d);
    return;
  }
  if (!made && d.wrong[k] == 0 && listed[k] == d.rows) return;
  st.run("DROP INDEX IF EXISTS " + index_name(k));
  rewrite_column(st, k, d);
  st.run(index_sql(k));
}

// The first bytes of the file (its header: change counter, size, schema cookie, free pages)
// as the connection's own file handle reads them.
bool file_header(sqlite3* db, std::array<char, 100>* out) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
      !f->pMethods)
    return false;
  return f->pMethods->xRead(f, out->data(), static_cast<int>(out->size()), 0) == SQLITE_OK;
}

// A connection that reads the file as BUILD's transaction found it, beside the one that writes.
// BUILD holds the file exclusively, so this one takes no lock ("immutable"): what it reads must
// not change while it reads, which holds because beside it BUILD only makes new indexes. Without
// auto-vacuum, making a b-tree writes nothing but its own pages (new ones, or free ones), the
// schema and the header, and those this connection has read before (its read transaction begins
// here). Its file is the one BUILD holds: the headers are compared. Null when it cannot be had.
sqlite3* open_beside(sqlite3* db, const std::string& path) {
  sqlite3* r = nullptr;
  const std::string uri = read_only_uri(path) + "&immutable=1";
  std::array<char, 100> ours{}, its{};
  const bool same =
      sqlite3_open_v2(uri.c_str(), &r, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                      nullptr) == SQLITE_OK &&
      sqlite3_exec(r, "PRAGMA trusted_schema=OFF; BEGIN; SELECT 1 FROM sqlite_schema LIMIT 1",
                   nullptr, nullptr, nullptr) == SQLITE_OK &&
      file_header(db, &ours) && file_header(r, &its) && ours == its;
  if (same) return r;
  sqlite3_close(r);
  return nullptr;
}

// The find index: kept when it is of this layout and folding and holds one entry per record.
void remake_find_index(Steps& st, bool find_ok, sqlite3_int64 rows) {
  if (find_ok) {
    sqlite3_int64 entries = -1;
    st.rows("SELECT count(*) FROM mok_find_docsize",
            [&](const Statement& q) { entries = q.int64(0); });
    if (entries == rows) return;
  }
  st.run("DROP TABLE IF EXISTS mok_find");
  st.run("DROP TABLE IF EXISTS find_meta");
  st.run(kCreateFind);
  st.run(kFillFind);
  st.run(kCreateFindMeta);
  if (st.rc != SQLITE_OK) return;
  Statement ins(st.db, "INSERT INTO find_meta VALUES(1, ?1)", false, &st.rc);
  if (st.rc == SQLITE_OK) {
    ins.bind_blob(1, fold_signature());
    st.rc = ins.run();
  }
  if (st.rc != SQLITE_OK) st.failed = "INSERT INTO find_meta";
}

// The history: made when the file has none (an older layout), its indexes when missing. The
// rows themselves are never touched.
void remake_history(Steps& st, bool there) {
  if (!there) st.run(kCreateHistory);
  for (const auto& index : kHistoryIndexes) {
    st.run(if_not_exists(index[1]));
  }
}

// The pass over the records and the walks of the indexes there are, each on a connection of its
// own and a thread of its own, while BUILD's connection makes the missing indexes: every CREATE
// INDEX reads the whole table, and so does the pass, so they read it side by side. Each missing
// index is made from the key columns as they are; one the pass finds wrong is written again
// afterwards, and the index follows. False when there is nothing to make beside the reads, the
// file has auto-vacuum (making a b-tree there moves pages of others), or a connection beside
// cannot be had or fails: the reads are then made on BUILD's own connection, which reports what
// fails as it always has.
bool survey_beside(Steps& st, const std::string& path, const Indexes& indexes, KeyDamage* d,
                   Listed* listed, bool (&made)[KEY_COUNT]) {
  std::vector<std::size_t> missing;
  for (std::size_t k = 0; k < KEY_COUNT; ++k) {
    if (indexes.count(index_name(k)) == 0) missing.push_back(k);
  }
  sqlite3_int64 vacuum = -1;
  if (st.rc != SQLITE_OK || missing.empty() ||
      int_of(st.db, "PRAGMA auto_vacuum", &vacuum) != SQLITE_OK || vacuum != 0)
    return false;
  struct Beside {
    Steps st;
    ~Beside() { sqlite3_close(st.db); }
  } pass{{open_beside(st.db, path), SQLITE_OK, {}}},
      walks{{open_beside(st.db, path), SQLITE_OK, {}}};
  if (!pass.st.db || !walks.st.db) return false;
  auto guarded = [](Steps& on, auto body) {
    try {
      body();
    } catch (const std::bad_alloc&) {
      on.rc = SQLITE_NOMEM;
    }
  };
  {
    std::jthread a([&] { guarded(pass.st, [&] { find_key_damage(pass.st, d); }); });
    std::jthread b([&] { guarded(walks.st, [&] { count_listed(walks.st, indexes, listed); }); });
    for (const std::size_t k : missing) {
      st.run(index_sql(k));
      made[k] = true;
    }
  }
  return pass.st.rc == SQLITE_OK && walks.st.rc == SQLITE_OK;
}

}  // namespace

Status SqliteStore::rebuild() {
  if (read_only_) return Status(E_READ_ONLY, "the file is read-only");
  // The statements prepared at open refer to objects being dropped and made again.
  finalize_all();
  Steps st{db_, SQLITE_OK, {}};
  exec(("PRAGMA threads=" + std::to_string(kSorterThreads)).c_str());
  st.run("BEGIN IMMEDIATE");
  Indexes indexes;
  st.rows(kIndexesSql,
          [&](const Statement& q) { indexes[std::string(q.text(0))] = std::string(q.text(1)); });
  KeyDamage damage;
  Listed listed;
  bool made[KEY_COUNT] = {};
  // A test's VFS is driven from one thread: there the reads stay on this connection.
  if (!vfs_.empty() || !survey_beside(st, path_, indexes, &damage, &listed, made)) {
    damage = KeyDamage{};
    find_key_damage(st, &damage);
    count_listed(st, indexes, &listed);
  }
  for (std::size_t k = 0; k < KEY_COUNT; ++k) remake_key(st, k, damage, listed, made[k]);
  st.run("DROP TABLE IF EXISTS meta");
  st.run(kCreateMeta);
  // The pass counted the records of this transaction, which adds or takes none.
  st.run("INSERT INTO meta VALUES(1, " + std::to_string(damage.rows) +
         ", (SELECT coalesce(max(pos), 0) FROM mok))");
  remake_find_index(st, find_ok_, damage.rows);
  remake_history(st, history_ok_);
  if (format_ < kFormat) st.run("PRAGMA user_version=" + std::to_string(kFormat));
  st.run("COMMIT");
  exec("PRAGMA threads=0");
  return rebuilt(st.rc, st.failed);
}

// After BUILD's transaction: the store as BUILD left the file.
Status SqliteStore::rebuilt(int rc, const std::string& failed) {
  Status st;
  if (rc == SQLITE_OK) {
    meta_ok_ = find_ok_ = history_ok_ = true;
    format_ = kFormat;
  } else {
    st = fail(rc);
    st.detail += " in: " + failed;
    // A record that is not 342 bytes yields no key value: the records contradict the layout.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) st.code = E_INVALID_RECORD_DECL;
    if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
  }
  if (!st.ok()) return st;
  rc = reload_counters();
  return rc == SQLITE_OK ? Status() : fail(rc);
}

// ---- the check ------------------------------------------------------------------------------

namespace {

// The check's reads: each statement's rows to its reader, a failed statement noted as the
// engine said it, and a read the disk failed remembered, which leaves the check unfinished.
struct Check {
  sqlite3* db;
  Findings f;
  bool disk_error = false;

  template <class OnRow>
  void rows(const std::string& sql, OnRow on_row) {
    const int rc = each(db, sql, on_row);
    if (rc == SQLITE_OK) return;
    if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_IOERR) disk_error = true;
    f.engine.push_back(sql + ": " + sqlite3_errmsg(db));
  }
  // Whether the check must end here; the findings then say why.
  bool unfinished() {
    if (!disk_error) return false;
    const int err = sqlite3_system_errno(db);
    f.unreadable = err != 0 ? std::strerror(err) : "";
    return true;
  }
};

// The engine's quick check reads every page once: the structure of every table and index, the
// free pages, the constraints.
void check_pages(Check& c) {
  c.rows("PRAGMA quick_check", [&](const Statement& s) {
    const std::string_view line = s.text(0);
    if (line.find("error code=" + std::to_string(SQLITE_IOERR_READ)) != std::string_view::npos ||
        line.find("error code=" + std::to_string(SQLITE_IOERR)) != std::string_view::npos) {
      c.disk_error = true;
    }
    if (line != "ok") c.f.engine.push_back("integrity: " + std::string(line));
  });
  if ((sqlite3_extended_errcode(c.db) & 0xff) == SQLITE_IOERR) c.disk_error = true;
}

// The file's length against the pages its header counts.
void check_length(Check& c, const std::string& path) {
  sqlite3_int64 pages = 0, page_size = 0;
  struct stat st;
  if (int_of(c.db, "PRAGMA page_count", &pages) != SQLITE_OK ||
      int_of(c.db, "PRAGMA page_size", &page_size) != SQLITE_OK || ::stat(path.c_str(), &st) != 0)
    return;
  if (st.st_size < pages * page_size) c.f.cut = Findings::Cut{st.st_size, pages * page_size};
}

// One pass over the records for the count, the positions, the shape of every record and memo,
// every key's values and every key's digest.
void check_records(Check& c) {
  std::string pass = "SELECT pos, rec, memo";
  for (const char* column : kKeyColumn) pass += std::string(", ") + column;
  Findings& f = c.f;
  c.rows(pass + " FROM mok", [&](const Statement& s) {
    const sqlite3_int64 pos = s.int64(0);
    ++f.rows;
    f.max_pos = std::max<std::int64_t>(f.max_pos, pos);
    f.below_one += pos < 1;
    f.bad_records += !s.is_blob(1) || !record_shaped(s.blob(1));
    f.bad_memos += !s.is_blob(2) || !memo_shaped(s.blob(2));
    Stored keys[KEY_COUNT];
    key_columns(s, 3, keys);
    const unsigned wrong = wrong_key_columns(stored(s, 1), pos, keys);
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
      const int col = static_cast<int>(k + 3);
      f.keys[k].of_records.add(s.type(col), s.blob(col), pos);
      f.keys[k].wrong_values += wrong >> k & 1;
    }
  });
}

// The counter row as the file holds it; missing when the table is not of its shape.
void check_counter_row(Check& c) {
  std::vector<Column> cols;
  if (columns(c.db, "meta", &cols) != SQLITE_OK || cols != kMetaColumns) return;
  c.rows("SELECT records, last_pos FROM meta WHERE id = 1", [&](const Statement& s) {
    c.f.counters = Findings::Counters{s.int64(0), s.int64(1)};
  });
}

// Walks the key itself, in its order: it must list every record once, under the value the
// record holds. These are all the indexes there are: OPEN refuses a file holding any other.
void check_key(Check& c, std::size_t k, const Indexes& indexes) {
  Findings::KeyIndex& x = c.f.keys[k];
  auto it = indexes.find(index_name(k));
  if (it == indexes.end()) {
    x.state = Findings::KeyIndex::State::MISSING;
    return;
  }
  if (it->second != index_sql(k)) {
    x.state = Findings::KeyIndex::State::DECLARED_DIFFERENTLY;
    return;
  }
  std::string last;
  sqlite3_int64 last_pos = 0;
  c.rows(std::string("SELECT ") + kKeyColumn[k] + ", pos FROM mok INDEXED BY " + index_name(k),
         [&](const Statement& s) {
           const std::string_view value = s.blob(0);
           const sqlite3_int64 pos = s.int64(1);
           x.of_index.add(s.type(0), value, pos);
           if (!s.is_blob(0) || (x.of_index.count > 1 && !entry_before(last, last_pos, value, pos)))
             x.out_of_order = true;
           last.assign(value);
           last_pos = pos;
         });
}

constexpr const char* kFindCheck = "INSERT INTO mok_find(mok_find) VALUES('integrity-check')";

// The find index's own check is written as a change, which a file this program may only read
// refuses. Its tables are copied into a private file of the program's own (in the temporary
// directory, removed afterwards) and the check runs there: "" when it finds nothing, else what
// it said.
std::string check_find_copy(const std::string& path) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  std::string copy = dir + "/promaven-check-XXXXXX";
  const int fd = ::mkstemp(copy.data());
  if (fd < 0)
    return "cannot be checked: no copy can be made in " + dir + ": " + std::strerror(errno);
  ::close(fd);
  auto in_copy = [&](const std::string& script) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
    std::string said = rc == SQLITE_OK ? "" : db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return said;
  };
  // The index reads its tables when it is first used on a connection: they are filled on one
  // and the check runs on the next.
  std::string script = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; ATTACH " +
                       quoted(read_only_uri(path)) + " AS src; BEGIN; " + kCreateFind + ";";
  for (const char* t : kFindShadows) {
    script += std::string("DELETE FROM main.") + t + "; INSERT INTO main." + t +
              " SELECT * FROM src." + t + ";";
  }
  script += "COMMIT; DETACH src;";
  std::string said = in_copy(script);
  if (said.empty()) {
    said = in_copy(kFindCheck);
  } else {
    said = "cannot be checked: no copy can be made: " + said;
  }
  ::unlink(copy.c_str());
  return said;
}

// The find index: there and of this layout, one entry per record, and sound by its own check
// (on a copy, for a file this program may only read).
void check_find(Check& c, bool find_ok, const std::string* read_only_path) {
  if (!find_ok) {
    c.f.find.missing = true;
    return;
  }
  sqlite3_int64 entries = -1;
  c.rows("SELECT count(*) FROM mok_find_docsize",
         [&](const Statement& s) { entries = s.int64(0); });
  c.f.find.entries = entries;
  if (read_only_path) {
    c.f.find.failed = check_find_copy(*read_only_path);
    return;
  }
  const int rc = sqlite3_exec(c.db, kFindCheck, nullptr, nullptr, nullptr);
  if ((rc & 0xff) == SQLITE_IOERR) {
    c.disk_error = true;
  } else if (rc != SQLITE_OK) {
    c.f.find.failed = sqlite3_errmsg(c.db);
  }
}

}  // namespace

// The whole file in a few passes, each linear in its size. What the engine's full integrity
// check adds to its quick check, each index entry looked up against its record, is done here
// with a digest: one pass over the records computes every key's digest from the key columns,
// and one ordered pass over each key's index computes it from the entries, checking their order
// on the way.
std::vector<std::string> SqliteStore::verify() {
  Check c{db_, {}, false};
  check_pages(c);
  check_length(c, path_);
  if (!c.unfinished()) check_records(c);
  if (!c.unfinished()) check_counter_row(c);
  Indexes indexes;
  if (!c.unfinished())
    c.rows(kIndexesSql,
           [&](const Statement& s) { indexes[std::string(s.text(0))] = std::string(s.text(1)); });
  for (std::size_t k = 0; k < KEY_COUNT && !c.unfinished(); ++k) check_key(c, k, indexes);
  if (!c.unfinished()) check_find(c, find_ok_, read_only_ ? &path_ : nullptr);
  c.f.history_missing = !history_ok_;
  for (const auto& index : kHistoryIndexes) {
    bool there = false;
    if (!c.unfinished()) {
      c.rows(std::string("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = '") +
                 index[0] + "'",
             [&](const Statement&) { there = true; });
    }
    if (!there && history_ok_) c.f.history_indexes_missing.push_back(index[0]);
  }
  c.unfinished();
  return problems(c.f);
}

// ---- CREATE ---------------------------------------------------------------------------------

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
  const std::string script =
      std::string(kConnectionPragmas) + "PRAGMA journal_mode=DELETE;" + create_script();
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
