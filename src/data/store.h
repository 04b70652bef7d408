// The record file's storage: one SQLite database. Private to the data layer; Mok is the API.
//
// Layout: table mok holds one row per record (pos = record position = rowid, rec = the 342
// bytes of RECORD, memo = COMMENTS without its trailing blanks) and one BLOB column per key
// holding the key value followed by the big-endian record position, each with its own index.
// Because the position ends the column, every entry is unique and equal key values follow in
// position order without a second sort column, and "the entry after this one" is a single
// range seek. Table meta keeps the record count and the highest position ever given out, so
// RECORDS needs no count and positions are never reused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pm::data {

class Store {
 public:
  static constexpr int kRecordOrder = static_cast<int>(KEY_COUNT);  // position order
  enum Dir { GE, LE, GT, LT };
  struct Entry {
    std::uint32_t pos = 0;
    std::string cursor;
  };

  Store(std::string path, std::string vfs);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens the file and checks that it is ours. Returns 0, 46 (open, a key must be rebuilt) or
  // 67 (open, read-only) with the file open; any other code with the file closed (47 and 42
  // among them: the caller makes those fatal).
  int open();
  void close();
  bool is_open() const { return db_ != nullptr; }
  // After a change whose outcome the file could not confirm, the count is read from the file
  // again (a single row) until that succeeds.
  std::uint32_t records() {
    if (recount_ && db_) reload_counters();
    return records_;
  }

  // Cursor values: an entry of a key order is its key value and big-endian position; "" is
  // below every entry and max_cursor() above every one, in every order.
  static std::string cursor(std::string_view key_value, std::uint32_t pos);
  static const std::string& max_cursor();

  // Up to two entries of `order` from `from` in the direction of `d` (GE/GT ascending, LE/LT
  // descending). Throws FatalError naming `op` when the file cannot be read.
  // A seek that goes on from the first entry of the previous seek in the same order and
  // direction (GT/LT from it, or GE/LE to get it again) only steps the index on: reading a key
  // order one entry after the other costs one step per entry, not one search.
  int seek(const char* op, int order, Dir d, const std::string& from, Entry out[2]);
  // Reads one record; false when there is no record at `pos`. Throws FatalError when the
  // stored record does not fit the declaration (47, 60) or cannot be read. The record read
  // last is kept, so reading it again (as a browse does at the page edge) costs a copy.
  bool load(const char* op, std::uint32_t pos, RECORD* rec, Memo* memo);

  // Writes return 0 or the error code; nothing is changed on failure.
  int add(const RECORD& rec, const Memo& memo, std::uint32_t* pos);
  int put(std::uint32_t pos, const RECORD& rec, const Memo& memo);
  int erase(std::uint32_t pos);
  int begin_batch();
  int end_batch(bool commit);

  // Regenerates every key column, the indexes and the counters. Returns 0 or the error code.
  int rebuild();
  std::vector<std::uint32_t> positions();
  std::vector<std::string> verify();

  const std::string& last_detail() const { return detail_; }

  static bool create(const std::string& path, std::string* message);

 private:
  int inspect(bool* rebuild);
  void prepare_all();
  sqlite3_stmt* prepare(const std::string& sql);
  int exec(const char* sql);
  int fail(int rc);  // maps rc to an error code and keeps the engine's message
  template <class Body>
  int write(Body body);
  int bind_record(sqlite3_stmt* s, std::uint32_t pos, const RECORD& rec, const Memo& memo);
  int save_meta();
  int reload_counters();  // records_ and last_pos_ from the file
  int batch_added();
  // Ends every running seek and forgets the record kept: called before anything changes the
  // file, so that no read ever answers from the state before the change.
  void settle();

  std::string path_, vfs_;
  sqlite3* db_ = nullptr;
  bool read_only_ = false;
  bool meta_ok_ = false;
  std::uint32_t records_ = 0, last_pos_ = 0;
  bool recount_ = false;  // the counters may not match the file: read them before a change
  bool batch_ = false;
  int batch_error_ = 0;
  std::uint32_t batch_adds_ = 0;
  bool indexes_dropped_ = false;
  std::uint32_t saved_records_ = 0, saved_last_pos_ = 0;
  std::string detail_;

  std::vector<sqlite3_stmt*> stmts_;  // every prepared statement, finalized at close
  sqlite3_stmt* seek_[KEY_COUNT + 1][4] = {};
  // The seek left running per order and direction (0 descending, 1 ascending), and the
  // entries it handed out last: got[0] the first, got[1] the one after it. The seek reads each
  // entry's record with it (`row`: the record's bytes, then the memo's), so that reading the
  // record then costs a copy; `row` is empty when the stored record is malformed, and load
  // then reads it (and reports it) itself.
  struct Read {
    Entry e;
    std::string row;
  };
  struct Running {
    sqlite3_stmt* s = nullptr;
    Read got[2];
    int n = 0;
  };
  Running running_[KEY_COUNT + 1][2];
  int step_into(sqlite3_stmt* s, int order, Read* r);
  std::uint32_t kept_pos_ = 0;  // 0: none kept
  RECORD kept_rec_{};
  std::string kept_memo_;
  sqlite3_stmt* load_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* meta_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
};

}  // namespace pm::data
