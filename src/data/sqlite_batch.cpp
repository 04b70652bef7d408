// Batches on the SQLite store: one transaction for many changes, with the indexes set aside
// while a large one adds.
#include <sqlite3.h>

#include <string>

#include "data/layout.h"
#include "data/sqlite_schema.h"
#include "data/sqlite_store.h"

namespace pm::data {

// A batch that adds many records relative to what the file held adds them faster without the
// indexes: they are dropped inside the batch's transaction and made again, from sorted keys,
// before it commits. Until then reads in key order scan the table (slower, still right). The
// find index goes the same way: made again in one statement it costs a fifth of an entry per
// added record (measured: 0.3 s against 1.5 s for 10,000 records); until then finds test every
// record. So does the history's index by vendor, against the history's size: every add enters
// it at a place of its own, and once the index outgrows the page cache nearly each one is a read
// of the file (a million records' import spent 4.7 s on its history rows, 1.6 times as much a
// row as a hundred thousand's).
int SqliteStore::batch_added() {
  constexpr std::uint32_t kBulk = 20000;
  ++batch_adds_;
  // A part this small is made again in moments, however few records the batch brings: it goes
  // at once. A larger one waits until the batch is large against it.
  auto large_against = [&](std::int64_t held) {
    return held < kBulk || (batch_adds_ % kBulk == 0 && batch_adds_ * std::int64_t{2} >= held);
  };
  const bool keys = !indexes_dropped_ && large_against(saved_records_);
  const bool history = history_ok_ && !history_dropped_ && large_against(saved_history_);
  if (!keys && !history) return SQLITE_OK;
  std::string script;
  if (keys) {
    for (std::size_t k = 0; k < KEY_COUNT; ++k)
      script += "DROP INDEX IF EXISTS " + index_name(k) + ";";
    if (find_ok_) script += "DROP TABLE mok_find;";
  }
  if (history) script += std::string("DROP INDEX IF EXISTS ") + kHistoryByVendor[0] + ";";
  const int rc = exec(script.c_str());
  if (rc != SQLITE_OK) return rc;
  if (keys) {
    indexes_dropped_ = true;
    find_dropped_ = find_ok_;
    find_ok_ = false;
  }
  history_dropped_ = history_dropped_ || history;
  return SQLITE_OK;
}

Status SqliteStore::begin_batch() {
  if (read_only_) return E_READ_ONLY;
  if (!meta_ok_) return E_REBUILD;
  if (Status s = prepare_changes(); !s.ok()) return s;
  settle();
  const int rc = begin_.run();
  if (rc != SQLITE_OK) return fail(rc);
  // A batch may touch many pages: a bigger page cache keeps it from spilling to the journal
  // again and again. 16 MiB: a batch of a million records, its indexes set aside, appends to
  // the table; 64 MiB made its import no faster.
  exec("PRAGMA cache_size=-16384");
  batch_ = true;
  batch_error_ = 0;
  batch_adds_ = 0;
  indexes_dropped_ = history_dropped_ = false;
  find_dropped_ = false;
  saved_records_ = records_;
  saved_last_pos_ = last_pos_;
  // The history's ids only grow: their span bounds its rows, at the cost of two look-ups.
  saved_history_ = 0;
  if (history_ok_) {
    int span_rc = SQLITE_OK;
    Statement span(db_, "SELECT coalesce(max(id) - min(id) + 1, 0) FROM mok_history", false,
                   &span_rc);
    if (span.ok() && span.step() == Statement::Step::ROW) saved_history_ = span.int64(0);
  }
  return 0;
}

// The sorter's helper threads for making indexes (SQLite's own worker threads; measured in
Status SqliteStore::end_batch(bool commit) {
  if (!batch_) return 0;
  settle();
  batch_ = false;
  // The batch's page cache stays until the end, smaller while the indexes are made: the
  // sorter keeps up to a cache's worth of keys in memory for each of its threads. With the
  // 64 MiB of before a million records' import peaked at 238 MB; with 4 MiB at 50 MB, in the
  // same time.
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
  if (commit && rc == SQLITE_OK && (indexes_dropped_ || history_dropped_)) {
    std::string script;
    if (indexes_dropped_) {
      for (std::size_t k = 0; k < KEY_COUNT; ++k) script += index_sql(k) + ";";
    }
    if (find_dropped_) {
      script += std::string(kCreateFind) + ";" + kFillFind + ";";
    }
    if (history_dropped_) script += std::string(kHistoryByVendor[1]) + ";";
    // The indexes are made by SQLite's sorter with its helper threads, as in a rebuild.
    exec(("PRAGMA threads=" + std::to_string(kSorterThreads)).c_str());
    exec("PRAGMA cache_size=-4096");
    rc = exec(script.c_str());
    exec("PRAGMA threads=0");
  }
  indexes_dropped_ = history_dropped_ = false;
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

}  // namespace pm::data
