// The record file kept in a PostgreSQL database, for a directory that several programs use at
// once. Private to the data layer; Mok is the API. The layout mirrors the SQLite file's (see
// docs/record-file.md): one row per record with the five key columns (key value followed by
// the big-endian position, compared as bytes), a counter row kept in the same transaction as
// every change, and a version per record so that a change made from an old read is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/pg.h"
#include "data/record.h"
#include "data/store.h"

namespace pm::data {

class PgStore {
 public:
  using Entry = Store::Entry;
  using Dir = Store::Dir;
  static constexpr int kRecordOrder = Store::kRecordOrder;

  explicit PgStore(std::string conninfo);
  ~PgStore();
  PgStore(const PgStore&) = delete;
  PgStore& operator=(const PgStore&) = delete;

  // Connects and checks the schema: 0, 46 or 67 open; 2 (no record file in the database), 5
  // (refused), 11 or another code closed. A server that cannot be reached or a database that
  // does not exist throw FatalError (15, 3) with the server's message.
  int open();
  void close();
  bool is_open() const { return open_; }
  std::uint32_t records();

  int seek(const char* op, int order, Dir d, const std::string& from, Entry out[2]);
  bool load(const char* op, std::uint32_t pos, RECORD* rec, Memo* memo);

  int add(const RECORD& rec, const Memo& memo, std::uint32_t* pos);
  int put(std::uint32_t pos, const RECORD& rec, const Memo& memo);
  int erase(std::uint32_t pos);
  int begin_batch();
  int end_batch(bool commit);

  int rebuild();
  std::vector<std::uint32_t> positions();
  std::vector<std::string> verify();

  const std::string& last_detail() const { return detail_; }

  // Makes the tables, the counter row and the indexes in the database; false (with a message)
  // when a record file is there already or the schema cannot be made.
  static bool create(const std::string& conninfo, std::string* message);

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

  int inspect(bool* rebuild);
  void prepare_all(const char* op);
  int fail(const pg::Result& r);
  // Runs a read; a lost connection is made again once and the read repeated. Throws
  // FatalError naming `op` when it still fails.
  pg::Result read(const char* op, const std::string& name, const pg::Params& p);
  int fetch(const char* op, int order, Dir d, const std::string& from, Window* w);
  void hand_out(const Row& r, RECORD* rec, Memo* memo);
  void settle();
  int flush_copy();
  int ready_to_change(std::uint32_t pos, std::int64_t* version);
  int write_result(const pg::Result& r);
  static void record_params(pg::Params* p, const RECORD& rec, const Memo& memo);

  std::string conninfo_;
  pg::Connection conn_;
  bool open_ = false;
  bool read_only_ = false;
  bool meta_ok_ = false;
  bool unusable_ = false;  // a key index is missing: reads scan, changes wait for BUILD
  std::uint32_t records_ = 0;
  std::string detail_;

  Window win_[KEY_COUNT + 1];
  Window scan_;               // position order, for reading many records one GET at a time
  std::uint32_t last_get_ = 0;
  std::unordered_map<std::uint32_t, std::int64_t> versions_;  // of the records handed out

  bool batch_ = false;
  int batch_error_ = 0;
  std::uint32_t batch_records_ = 0, batch_last_ = 0;
  std::string copy_;  // rows of the running batch not yet sent
  std::size_t copy_rows_ = 0;
};

}  // namespace pm::data
