// The record file kept in a PostgreSQL database, for a directory that several programs use at
// once. Private to the data layer. The layout mirrors the SQLite file's (docs/record-file.md):
// one row per record with the five key columns (key value followed by the big-endian position,
// compared as bytes), a counter row kept in the same transaction as every change, and a version
// per record so that a change made from an old read is refused.
//
// Reads come a page at a time: a positioning (a GE or LE seek) asks the server for a window of
// entries around its value, records included, in one query, and the steps that follow are
// answered from it until they run past it. So a browse key press costs one round trip, and
// every positioning sees what other programs saved before it.
//
// With a second server to read from (a nearby standby of the first), reads go there unless they
// must see what the first holds now: after the program's own change (or one refused), after
// news of others' changes and from the open on, reads go to the first server until the second
// has replayed past the first's WAL position at that moment. Changes, the check, the history
// and batches stay on the first. A second server that is lost or fails a read leaves its reads
// to the first, and is tried again later (pg_reader.cpp).
//
// The store's parts: reads and changes in pg_store.cpp, batches in pg_batch.cpp, the layout's
// upkeep (OPEN's checks, BUILD, the check, CREATE) in pg_upkeep.cpp; the schema and what they
// share in pg_schema.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/pg.h"
#include "data/record.h"
#include "data/store.h"

namespace pm::data {

struct Findings;

class PgStore final : public Store {
 public:
  // `read_conninfo`, when not empty: the server reads are served from (see above).
  explicit PgStore(std::string conninfo, std::string read_conninfo = {});
  ~PgStore() override;
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  // 0, 46 or 67 open; 2 (no record file in the database), 5 (refused), 11, 15 (no server), 3
  // (no such database) or another code closed, with the server's message as detail.
  Status open() override;
  void close() override;
  bool is_open() const override { return open_; }
  Status create() override;
  std::uint32_t records() override { return records_; }

  Status seek(Order order, Dir d, const std::string& from, Entry out[2], int* n) override;
  Status load(std::uint32_t pos, RECORD* rec, Memo* memo, bool* found, Version* version) override;
  Status confirm_read_back() override;

  Status add(const RECORD& rec, const Memo& memo, std::uint32_t* pos, Version* version) override;
  Status put(std::uint32_t pos, Version* version, const RECORD& rec, const Memo& memo) override;
  Status erase(std::uint32_t pos, Version version) override;
  Status find(Order order, const std::string& after, std::string_view text, Entry* out,
              bool* found) override;
  Status begin_batch() override;
  Status end_batch(bool commit) override;

  Status rebuild() override;
  Status positions(std::vector<std::uint32_t>* out) override;
  std::vector<std::string> verify() override;
  void set_waiter(Waiter* w) override {
    conn_.set_waiter(w);
    if (reader_) reader_->set_waiter(w);
  }
  bool shared() const override { return true; }
  bool changed() override;
  int change_socket() const override { return open_ ? conn_.socket() : -1; }

  // The history (pg_history.cpp).
  Status history(const HistoryQuery& q, const std::function<bool(const Change&)>& each) override;
  Status change(std::int64_t id, Change* out, bool* found) override;
  void restoring(std::int64_t id) override { restoring_ = id; }
  Status prune(std::int64_t before, bool all, std::int64_t* dropped) override;
  // Reads everything in one REPEATABLE READ snapshot while other programs go on working, and
  // writes it as an SQLite record file.
  Status backup(const std::string& path) override;

 private:
  struct Row {
    std::uint32_t pos = 0;
    std::int64_t ver = 0;
    std::string cursor;
    std::string rec;   // 342 bytes, or empty when the stored record is malformed
    std::string memo;  // without trailing blanks
  };
  // Consecutive entries of one order, ascending, as one query returned them: every entry from
  // lo to hi (cursor values) is there. `first`/`last`: nothing comes before/after them in the
  // order (as of that query).
  struct Window {
    std::vector<Row> rows;
    std::string lo, hi;
    bool first = false, last = false;
    bool valid = false;
    std::size_t grow = 0;  // rows the next continuing query asks for
  };
  struct Failed {
    int code;
  };

  // The status of a code; a change whose connection was lost under way says its outcome is
  // unknown (once).
  Status status(int code) {
    if (code == 0) return Status();
    Status s(code, detail_);
    s.outcome_unknown = std::exchange(unknown_, false) && code == pg::E_UNKNOWN_OUTCOME;
    return s;
  }
  int fail(const pg::Result& r);
  int command(const std::string& sql);  // 0, or the code of its failure

  // OPEN's look at the database (pg_upkeep.cpp): 0 or the code OPEN gives; *rebuild when a
  // derived part must be made again.
  int inspect(bool* rebuild);
  int check_layout(bool* rebuild, bool* has_meta);
  int check_tables();
  int check_foreign();
  Status refused(std::uint32_t pos);
  int check_indexes(bool* rebuild);
  int check_counters(bool has_meta, bool* rebuild);
  int check_privileges(bool has_meta);
  int check_history(bool* rebuild);
  int table_columns(const char* table, std::vector<std::pair<std::string, std::string>>* out);
  int prepare_all();
  void prepare_reads(std::vector<pg::Connection::Prepared>* all) const;
  void prepare_changes(std::vector<pg::Connection::Prepared>* all) const;

  // Runs a read; a lost connection is made again once and the read repeated. Throws Failed.
  pg::Result read(const std::string& name, const pg::Params& p);
  pg::Result run_change(const std::string& name, const pg::Params& p);
  Status change_failed(const pg::Result& r, int code);
  void fetch(std::size_t order, Dir d, const std::string& from, Window* w);
  static Row row_of(const pg::Result& r, int i);
  static void bound(Dir d, const std::string& from, std::size_t n, std::size_t below,
                    std::size_t above, Window* w);
  const Row* scanned(std::uint32_t pos);
  void hand_out(const Row& r, RECORD* rec, Memo* memo, Version* version);
  void settle();
  int write_result(const pg::Result& r);
  int ready_to_change();
  static void record_params(pg::Params* p, const RECORD& rec, const Memo& memo);

  // Reading from a second server (pg_reader.cpp).
  int open_reader();
  pg::Result from_reader(const std::string& sql, const pg::Params& p);
  int check_reader();
  pg::Connection& reads();
  bool take_mark();
  bool caught_up();
  void reader_failed();
  std::string reader_detail(const std::string& message) const;

  // Batches (pg_batch.cpp).
  Status add_to_batch(const RECORD& rec, const Memo& memo, std::uint32_t* pos, Version* version);
  int send_copy();
  int flush_copy();
  void abandon_copy();
  int start_batch();
  int finish_batch(bool commit);
  void set_find_aside();
  int log_batch();

  // The history (pg_history.cpp).
  int each_change(const std::string& where, const std::vector<struct HistoryParam>& params,
                  const std::string& product, std::int64_t limit,
                  const std::function<bool(const Change&)>& each);

  // BUILD and the check (pg_upkeep.cpp).
  int remake();
  int remake_all();
  int remake_values();
  int remake_fields();
  int copy_values(const pg::Result& r);
  int remake_indexes();
  pg::Result checked(Findings& f, const std::string& sql);
  pg::Result checked(Findings& f, const std::string& sql, const pg::Params& p);
  void check_counts(Findings& f);
  void check_fields(Findings& f);
  void check_rows(Findings& f);
  void check_key(Findings& f, std::size_t k, const pg::Result& idx);

  pg::Connection conn_;
  std::unique_ptr<pg::Connection> reader_;  // the server reads come from, when there is one
  bool reader_up_ = false;                  // ... connected and its statements prepared
  bool reader_prepared_ = false;            // ... for this open
  bool need_mark_ = false;  // the first server may hold what the reader has not replayed yet
  std::string mark_;        // the first server's WAL position the reader must have replayed
  std::string identity_;    // the first server's cluster and database, which the reader's match
  std::chrono::steady_clock::time_point reader_retry_{}, last_check_{};
  std::chrono::seconds retry_gap_{kReaderRetry};
  static constexpr std::chrono::seconds kReaderRetry{30};
  bool open_ = false;
  bool read_only_ = false;
  bool meta_ok_ = false;
  bool unusable_ = false;       // a key index is missing: reads scan, changes wait for BUILD
  bool trgm_ = false;           // the database has pg_trgm: the find index is expected
  bool history_ok_ = false;     // the history table is there (else changes wait for BUILD)
  std::int64_t restoring_ = 0;  // the change the next add or put brings back
  std::uint32_t records_ = 0;
  std::string detail_;
  bool commit_lost_ = false;  // the batch's COMMIT lost the connection (end_batch)
  bool unknown_ = false;      // the last change lost its connection under way

  Window win_[Order::COUNT];
  Window scan_;               // position order, for reading many records one load at a time
  std::uint32_t handed_ = 0;  // the entry the last seek gave first: its record is in a window
  const Row* handed_row_ = nullptr;  // ... this row of it
  std::uint32_t last_load_ = 0;      // the position of the last load not answered from a seek

  bool batch_ = false;
  int batch_error_ = 0;
  std::uint32_t batch_records_ = 0, batch_last_ = 0, batch_base_ = 0;
  std::uint32_t batch_logged_ = 0;  // the adds of the batch up to here have their history rows
  bool find_tried_ = false;         // the batch has looked at setting the find index aside ...
  bool find_aside_ = false;         // ... and holds kFindLock: its pieces are made again at its end
  std::string copy_;                // rows of the running batch not yet sent
  std::size_t copy_rows_ = 0;       // rows added since the last COPY ended
  bool copy_open_ = false;          // a COPY is under way: rows are sent as they come ...
  std::unique_ptr<pg::CopySender> sender_;  // ... by this
};

}  // namespace pm::data
