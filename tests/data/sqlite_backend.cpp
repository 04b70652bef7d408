// The contract suite on the SQLite file: a scratch directory holding MOK.DAT.
#include "sqlite_backend.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "data/sqlite_store.h"

namespace pm::data::testing {

namespace fs = std::filesystem;

void run_sql(const std::string& path, const std::string& statements) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path.c_str(), &db);
  char* err = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &err);
  const std::string message = err ? err : (db ? sqlite3_errmsg(db) : "cannot open");
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(statements + ": " + message);
}

std::string run_sql_value(const std::string& path, const std::string& query) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, query.c_str(),
        [](void* o, int, char** values, char**) {
          *static_cast<std::string*>(o) = values[0] ? values[0] : "NULL";
          return 0;
        },
        &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::unique_ptr<Store> SqliteBackend::store() {
  return std::make_unique<SqliteStore>(path());
}

bool SqliteBackend::exists() {
  return fs::exists(path());
}

std::string SqliteBackend::snapshot() {
  return slurp(path());
}

void SqliteBackend::remove() {
  fs::remove(path());
}

void SqliteBackend::damage(Damage d, Key key) {
  const auto [index, column, other] = key_names(key);
  switch (d) {
    case Damage::KEY_MISSING:
      return run_sql(path(), "DROP INDEX " + index);
    case Damage::COUNTERS_MISSING:
      return run_sql(path(), "DROP TABLE meta");
    case Damage::LAST_POS_BELOW:
      return run_sql(path(), "UPDATE meta SET last_pos = last_pos - 1");
    case Damage::KEY_VALUES_WRONG:
      return run_sql(path(), "UPDATE mok SET " + column + " = x'00'");
    case Damage::EXTRA_COLUMN:
      return run_sql(path(), "ALTER TABLE mok ADD COLUMN extra BLOB");
    case Damage::NO_RECORDS_TABLE:
      return run_sql(path(),
                     "DROP TABLE mok; CREATE TABLE mok(pos INTEGER PRIMARY KEY, data BLOB)");
    case Damage::MEMO_TOO_LONG:
    case Damage::RECORD_TOO_SHORT: {
      const bool memo = d == Damage::MEMO_TOO_LONG;
      run_sql(path(), std::string("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = "
                                  "replace(sql, '") +
                          (memo ? "CHECK(length(memo) <= 5092)" : "CHECK(length(rec) = 342)") +
                          "', '') WHERE name = 'mok'; PRAGMA writable_schema=OFF;");
      return run_sql(path(), memo ? "UPDATE mok SET memo = zeroblob(6000) WHERE pos = 2"
                                  : "UPDATE mok SET rec = x'00' WHERE pos = 2");
    }
    case Damage::KEY_ON_OTHER_COLUMN:
      return run_sql(path(),
                     "DROP INDEX " + index + "; CREATE INDEX " + index + " ON mok(" + other + ")");
  }
}

void SqliteBackend::set_read_only(bool read_only) {
  // No write permission at all: read-only even for root.
  fs::permissions(path(), read_only ? fs::perms(0444) : fs::perms(0644));
}

namespace {

const BackendMaker kSqlite{"Sqlite", [] { return std::make_unique<SqliteBackend>(); }};

INSTANTIATE_TEST_SUITE_P(Sqlite, MokTest, ::testing::Values(kSqlite), BackendName());
INSTANTIATE_TEST_SUITE_P(Sqlite, OpenTest, ::testing::Values(kSqlite), BackendName());
INSTANTIATE_TEST_SUITE_P(Sqlite, StoreTest, ::testing::Values(kSqlite), BackendName());
INSTANTIATE_TEST_SUITE_P(Sqlite, HistoryTest, ::testing::Values(kSqlite), BackendName());

}  // namespace
}  // namespace pm::data::testing
