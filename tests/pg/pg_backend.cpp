// The contract suite on the server store: a fresh database on the tests' server per test.
#include <memory>
#include <string>

#include "contract.h"
#include "data/mok.h"
#include "server.h"

namespace pm::data::testing {
namespace {

class PgBackend : public Backend {
 public:
  std::unique_ptr<Store> store() override {
    return make_store(Location{{}, db.conninfo() + (read_only_ ? " user=" + db.reader() : "")});
  }
  bool exists() override {
    return pm::testing::query_value(
               db.conninfo(), "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'") != "0";
  }
  std::string snapshot() override {
    // Every row and every index, in a fixed order.
    std::string all;
    for (const char* q : {
             "SELECT string_agg(t::text, ',' ORDER BY t::text) FROM mok t",
             "SELECT string_agg(t::text, ',') FROM mok_meta t",
             "SELECT string_agg(t::text, ',') FROM mok_layout t",
             "SELECT string_agg(indexdef, ';' ORDER BY indexname) FROM pg_indexes WHERE "
             "schemaname = 'public'",
         }) {
      try {
        all += pm::testing::query_value(db.conninfo(), q) + "|";
      } catch (const std::exception&) {
        all += "-|";
      }
    }
    return all;
  }
  void remove() override {
    db.sql("DROP TABLE IF EXISTS mok, mok_meta, mok_layout, mok_history CASCADE");
  }
  void damage(Damage d, Key key) override {
    const auto [index, column, other] = key_names(key);
    switch (d) {
      case Damage::KEY_MISSING:
        return db.sql("DROP INDEX " + index);
      case Damage::COUNTERS_MISSING:
        return db.sql("DROP TABLE mok_meta");
      case Damage::LAST_POS_BELOW:
        return db.sql("UPDATE mok_meta SET last_pos = last_pos - 1");
      case Damage::KEY_VALUES_WRONG:
        return db.sql("UPDATE mok SET " + column + " = '\\x00'::bytea");
      case Damage::EXTRA_COLUMN:
        return db.sql("ALTER TABLE mok ADD COLUMN extra bytea");
      case Damage::NO_RECORDS_TABLE:
        return db.sql(
            "DROP TABLE mok CASCADE; CREATE TABLE mok(pos bigint PRIMARY KEY, data bytea)");
      case Damage::MEMO_TOO_LONG:
        return db.sql(
            "ALTER TABLE mok DROP CONSTRAINT mok_memo_check; UPDATE mok SET memo = "
            "convert_to(repeat('x', 6000), 'UTF8') WHERE pos = 2");
      case Damage::RECORD_TOO_SHORT:
        return db.sql(
            "ALTER TABLE mok DROP CONSTRAINT mok_rec_check; UPDATE mok SET rec = "
            "'\\x00' WHERE pos = 2");
      case Damage::KEY_ON_OTHER_COLUMN:
        return db.sql("DROP INDEX " + index + "; CREATE INDEX " + index + " ON mok (" + other +
                      ")");
    }
  }
  void set_read_only(bool read_only) override {
    if (read_only && !reader_) {
      db.sql("CREATE ROLE " + db.reader() + " LOGIN");
      reader_ = true;
    }
    if (read_only) db.sql("GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + db.reader());
    read_only_ = read_only;
  }
  ~PgBackend() override {
    if (reader_) {
      try {
        db.sql("DROP OWNED BY " + db.reader() + "; DROP ROLE " + db.reader());
      } catch (...) {
      }
    }
  }

  pm::testing::TestDatabase db;

 private:
  bool read_only_ = false, reader_ = false;
};

const BackendMaker kPostgres{"Postgres", [] { return std::make_unique<PgBackend>(); }};

INSTANTIATE_TEST_SUITE_P(Postgres, MokTest, ::testing::Values(kPostgres), BackendName());
INSTANTIATE_TEST_SUITE_P(Postgres, OpenTest, ::testing::Values(kPostgres), BackendName());
INSTANTIATE_TEST_SUITE_P(Postgres, StoreTest, ::testing::Values(kPostgres), BackendName());
INSTANTIATE_TEST_SUITE_P(Postgres, HistoryTest, ::testing::Values(kPostgres), BackendName());

}  // namespace
}  // namespace pm::data::testing
