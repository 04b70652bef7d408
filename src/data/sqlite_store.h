// The record file as one SQLite database. Private to the data layer.
//
// Layout (data/layout.h): table mok holds one row per record (pos = record position = rowid,
// rec = the 342 bytes of RECORD, memo = COMMENTS without its trailing blanks) and one BLOB
// column per key holding the entry's cursor (key value, then big-endian position), each with
// its own index.
// Because the position ends the column, every entry is unique and equal key values follow in
// position order without a second sort column, and "the entry after this one" is a single
// range seek. Table meta keeps the record count and the highest position ever given out, so
// RECORDS needs no count and positions are never reused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pm::data {

// A prepared statement, finalized when it goes. Binds copy what they are given.
class Statement {
 public:
  enum class Step { ROW, DONE, ERROR };

  Statement() = default;
  // Prepares `sql` on `db`; *rc is the engine's result (check ok() too).
  Statement(sqlite3* db, std::string_view sql, bool persistent, int* rc);
  ~Statement();
  Statement(Statement&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return s_ != nullptr; }

  int bind(int i, std::int64_t v);
  int bind_null(int i);
  int bind_blob(int i, std::string_view bytes);  // an empty blob (not NULL) for no bytes
  int bind_text(int i, std::string_view text);   // REQUIRES: UTF-8
  // One step; rc() is the engine's result code after an ERROR.
  Step step();
  int rc() const { return rc_; }
  // Steps a statement that returns no rows and resets it: the engine's result code (0 when
  // it ran to the end).
  int run();
  void reset();

  std::int64_t int64(int col) const;
  int type(int col) const;  // the engine's column type
  bool is_blob(int col) const;
  std::string_view blob(int col) const;
  std::size_t bytes(int col) const;  // of a blob, without reading it out
  std::string_view text(int col) const;

 private:
  sqlite3_stmt* s_ = nullptr;
  int rc_ = 0;
};

class SqliteStore final : public Store {
 public:
  // `vfs` names a registered SQLite VFS (tests inject faults that way); empty for the default.
  explicit SqliteStore(std::string path, std::string vfs = {});
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  Status open() override;
  void close() override;
  bool is_open() const override { return db_ != nullptr; }
  Status create() override;
  // After a change whose outcome the file could not confirm, the count is read from the file
  // again (a single row) until that succeeds.
  std::uint32_t records() override;

  Status seek(Order order, Dir d, const std::string& from, Entry out[2], int* n) override;
  // The record read last is kept, so reading it again (as a browse does at the page edge)
  // costs a copy; so is every record a running seek has just stepped over.
  Status load(std::uint32_t pos, RECORD* rec, Memo* memo, bool* found, Version* version) override;
  // From a running seek, the record's bytes alone: its memo is neither copied nor blanked.
  Status load_record(std::uint32_t pos, RECORD* rec, bool* found, Version* version) override;
  // A bigger page cache while a long read runs (outside a batch, which has its own).
  void reading_many(bool on) override;

  Status add(const RECORD& rec, const Memo& memo, std::uint32_t* pos, Version* version) override;
  Status put(std::uint32_t pos, Version* version, const RECORD& rec, const Memo& memo) override;
  Status erase(std::uint32_t pos, Version version) override;
  Status begin_batch() override;
  Status end_batch(bool commit) override;

  Status find(Order order, const std::string& after, std::string_view text, Entry* out,
              bool* found) override;
  // The find index's candidates read in position order (every record when there is no index
  // or the text is shorter than three characters).
  Status mentioning(Order order, std::string_view text, const Mention& each) override;

  // Re-creates what is missing or wrong: key columns holding wrong values, key indexes that
  // are missing or do not list every record, the counters, the find index.
  Status rebuild() override;
  Status positions(std::vector<std::uint32_t>* out) override;
  std::vector<std::string> verify() override;

  // The history (sqlite_history.cpp).
  Status history(const HistoryQuery& q, const std::function<bool(const Change&)>& each) override;
  Status change(std::int64_t id, Change* out, bool* found) override;
  void restoring(std::int64_t id) override { restoring_ = id; }
  Status prune(std::int64_t before, bool all, std::int64_t* dropped) override;
  // VACUUM INTO: a compact copy, made inside a read transaction of this connection, which
  // holds the file alone anyway.
  Status backup(const std::string& path) override;

  // Makes an empty record file at `path`; false (with a message) when `path` exists or
  // cannot be made.
  static bool create(const std::string& path, std::string* message);

 private:
  // OPEN's look at the file (sqlite_upkeep.cpp): 0 or the code OPEN gives; *rebuild when a
  // derived part must be made again.
  Status inspect(bool* rebuild);
  bool as_made();
  Status check_header();
  Status check_tables();
  Status check_key_indexes(bool* rebuild);
  Status check_find_index(bool* rebuild);
  Status check_objects();
  Status check_history(bool* rebuild);
  Status check_counters(bool* rebuild);
  Status rebuilt(int rc, const std::string& failed);
  void keep_journal_mode();
  // The statements are prepared at their first use (a tool's run needs two or three of the
  // forty): a seek's and the load's by the read that needs them, the changes' together
  // before the first change begins its transaction.
  Statement* prepare_seek(Order order, Dir d, int* rc);
  Status prepare_changes();
  Statement prepare(const std::string& sql, int* rc);
  int exec(const char* sql);
  Status fail(int rc);  // maps rc to an error code and keeps the engine's message
  template <class Body>
  Status write(Body body);
  int bind_record(Statement& s, std::uint32_t pos, const RECORD& rec, const Memo& memo);
  int save_meta();
  int reload_counters();  // records_ and last_pos_ from the file
  int batch_added();
  void finalize_all();
  // Ends every running seek and forgets the record kept: called before anything changes the
  // file, so that no read ever answers from the state before the change.
  void settle();
  void settle_seeks();  // ends the running seeks
  bool memo_checked();

  std::string path_, vfs_;
  sqlite3* db_ = nullptr;
  bool read_only_ = false;
  bool meta_ok_ = false;
  bool find_ok_ = false;     // the find index is there, of this layout, and kept with every change
  int format_ = 0;           // the layout of the file as opened (user_version)
  bool history_ok_ = false;  // the history is there: changes may be made
  std::int64_t restoring_ = 0;  // the change the next add or put brings back
  std::string who_;             // the login name changes are recorded under
  std::uint32_t records_ = 0, last_pos_ = 0;
  bool recount_ = false;  // the counters may not match the file: read them before a change
  bool batch_ = false;
  int batch_error_ = 0;
  std::uint32_t batch_adds_ = 0;
  bool indexes_dropped_ = false;
  bool find_dropped_ = false;     // the find index set aside by a large batch (find_ok_ was true)
  bool history_dropped_ = false;  // the history's index by vendor set aside by a large batch
  std::uint32_t saved_records_ = 0, saved_last_pos_ = 0;
  std::int64_t saved_history_ = 0;  // at most the rows of the history when the batch began

  // The seeks per order and comparison: [0] read each entry's record and memo, [1] (while
  // reading_many) its record alone.
  Statement seek_[2][Order::COUNT][4];
  bool records_only_ = false;  // reading_many: seeks leave the memo unread
  // Whether the records table is as this program makes it, so that the engine itself keeps
  // every memo well-formed and a records-only seek need not look at it (-1: not asked yet).
  int memo_checked_ = -1;
  // The seek left running per order and direction (0 descending, 1 ascending), and the
  // entries it handed out last: at(0) the first, at(1) the one after it (a step makes the one
  // after it the first and reads the next into the other, so nothing is moved). The seek reads
  // each entry's record (and memo, unless `records_only_`) with it, so that reading the record
  // then costs a copy; `ok` is false when the stored record (or memo read) is malformed, and
  // load then reads it (and reports it) itself; `with_memo` is false when the memo was not read.
  struct Read {
    Entry e;
    bool ok = false;
    bool with_memo = false;
    RECORD rec{};
    std::string memo;
  };
  struct Running {
    Statement* s = nullptr;   // one of seek_
    bool with_memo = true;    // s reads the memo
    bool memo_shape = false;  // s, reading no memo, reads its type and length
    Read got[2];
    int first = 0;
    int n = 0;
    Read& at(int i) { return got[first ^ i]; }
    const Read& at(int i) const { return got[first ^ i]; }
  };
  Running running_[Order::COUNT][2];
  const Read* handed_ = nullptr;  // the first entry the last seek handed out
  int step_into(Running& run, Order order, Read* r);
  const Read* running_read(std::uint32_t pos, bool with_memo) const;
  std::uint32_t kept_pos_ = 0;  // 0: none kept
  RECORD kept_rec_{};
  std::string kept_memo_;
  Statement load_, insert_, update_, delete_, meta_, begin_, commit_, rollback_;
  bool changes_prepared_ = false;  // insert_ to rollback_, find_add_, find_remove_ and log_
  bool long_read_cache_ = false;   // reading_many set the long read's cache
  // The find index: the entry of one record added or taken out (from the record as stored).
  Statement find_add_, find_remove_;
  // Per order: the next entries with their records (a short walk), and the index's matches.
  Statement walk_[Order::COUNT], matches_[Order::COUNT];
  int find_keep(std::uint32_t pos, bool add);
  // The history's row of a change of the record at `pos` (from the record as stored).
  Statement log_;
  Statement after_next_, after_now_;  // the record as a PUT left it (prepared on first use)
  int log_change(ChangeOp op, std::uint32_t pos);
  int read_change(const Statement& s, Change* c);
  int after_of(Change* c);
  int prepare_find(Order order);
  int find_walk(Order order, const std::string& after, const std::string& query, std::int64_t limit,
                std::int64_t* walked, Entry* out, bool* found);
  int find_indexed(Order order, const std::string& after, const std::string& query, Entry* out,
                   bool* found);
  // A text looked for again (`find`, find-next) is looked for among the records the find index
  // gives for every trigram of it, one bit per position, read once: the next entry is then a
  // step through the key index alone, and only those records are read. Forgotten by settle().
  std::string last_query_;        // the text of the last find
  std::string candidates_query_;  // the text `candidates_` are of (empty: none)
  std::vector<std::uint64_t> candidates_;
  std::size_t candidate_count_ = 0;
  Statement candidates_of_, entries_[Order::COUNT], candidate_;
  // Few candidates: those that mention the text, read once per order and kept in its order.
  std::vector<Entry> few_;
  std::size_t few_order_ = Order::COUNT;  // the order few_ is in (COUNT: none)
  Statement few_of_[Order::COUNT];
  int load_candidates(const std::string& query);
  int find_few(Order order, const std::string& after, const std::string& query, Entry* out,
               bool* found);
  int find_among(Order order, const std::string& after, const std::string& query, Entry* out,
                 bool* found);
};

}  // namespace pm::data
