// The record file's storage, as the record file (Mok) sees it: an interface with one
// implementation per engine. The SQLite file (data/sqlite_store.h) is the first.
//
// Entries: every record stands once in each of the five key orders and in record-position
// order. An entry is named by its cursor: in a key order the key value followed by the
// big-endian record position, in position order the big-endian position alone. Cursors compare
// as bytes (no collation), so equal key values follow in position order and every entry is
// unique; "" stands below every entry and max_cursor() above every one, in every order.
//
// Every call reports a Status: 0 or an error code of the table in data/status.h, with the
// engine's own message as detail. A store never throws for a failure of its engine and never
// names the operation (the record file does); it throws only for a programming error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/history.h"
#include "data/record.h"
#include "data/status.h"
#include "data/wait.h"

namespace pm::data {

// One order of the entries: a key, or record-position order.
class Order {
 public:
  static constexpr std::size_t COUNT = KEY_COUNT + 1;

  constexpr Order(Key k) : v_(static_cast<std::uint8_t>(k)) {}  // NOLINT: every key is an order
  static constexpr Order position() { return Order(Tag{}); }

  constexpr bool is_position() const { return v_ == KEY_COUNT; }
  // REQUIRES: !is_position().
  constexpr Key key() const { return static_cast<Key>(v_); }
  // 0 .. COUNT-1: the keys in their order, then position order.
  constexpr std::size_t index() const { return v_; }

  friend constexpr bool operator==(Order, Order) = default;

 private:
  struct Tag {};
  explicit constexpr Order(Tag) : v_(static_cast<std::uint8_t>(KEY_COUNT)) {}
  std::uint8_t v_;
};

// Seek directions: GE/GT ascending, LE/LT descending.
enum class Dir : std::uint8_t { GE, LE, GT, LT };
constexpr bool ascending(Dir d) {
  return d == Dir::GE || d == Dir::GT;
}

// The cursor of a key order's entry.
std::string cursor(std::string_view key_value, std::uint32_t pos);
// The cursor of a record-position order's entry.
std::string position_cursor(std::uint32_t pos);
// Above every entry of every order.
const std::string& max_cursor();

struct Entry {
  std::uint32_t pos = 0;
  std::string cursor;
};

// A record's version as a store hands it out with the record: a change or delete names the
// version it was read at, and a store shared with other programs refuses it (33) when the
// record has changed since. A store used by one program alone may always give 0.
using Version = std::uint64_t;

class Store {
 public:
  static constexpr int kNoHistory = 1;  // "INVALID FUNCTION NUMBER"

  virtual ~Store() = default;

  // Opens the record file and checks that it is ours: 0, 46 (open; a key, the counters or
  // another derived part must be rebuilt before any change) or 67 (open, read-only) with the
  // file open; any other code with the file closed and nothing created or changed (2: no
  // record file there; 47 and 42: the data contradicts the declaration, which the caller
  // makes fatal).
  virtual Status open() = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Makes an empty record file where this store points, closed; refuses (with the reason as
  // detail) when there is one already.
  virtual Status create() = 0;

  // The number of records, O(1). REQUIRES: open.
  virtual std::uint32_t records() = 0;

  // Up to two entries of `order` from `from` in the direction of `d`; *n is how many (0: none
  // that way; 1: the first is the last). A seek that goes on from the first entry of the
  // previous seek in the same order and direction (GT/LT from it, or GE/LE to get it again) is
  // how the record file reads an order one entry after another: a store should make that a
  // step, not a search, and may read ahead (records included) as far as it likes, as long as
  // a change made through this store is seen by every seek after it. REQUIRES: `from` is not
  // one of out's cursors.
  virtual Status seek(Order order, Dir d, const std::string& from, Entry out[2], int* n) = 0;
  // Reads one record: *found false when there is none at `pos` (the rest unchanged). A stored
  // record that does not fit the declaration is 47 (60 for its memo).
  virtual Status load(std::uint32_t pos, RECORD* rec, Memo* memo, bool* found,
                      Version* version) = 0;
  // As load, for a caller that reads many records and none of their memos: the record only,
  // with the same outcomes (a malformed memo is still 60). A store that cannot leave the memo
  // out reads it and throws it away.
  virtual Status load_record(std::uint32_t pos, RECORD* rec, bool* found, Version* version) {
    Memo unused;
    return load(pos, rec, &unused, found, version);
  }
  // Said before (true) and after (false) a long read of many records in one order, such as a
  // label run: the store may keep a bigger cache meanwhile. Changes no result.
  virtual void reading_many(bool) {}
  // After a change whose outcome was unknown was read back as made: whether the store now
  // holds it as durably as a change it answers (a server with synchronous standbys named holds
  // a commit of its own alone until they have it). Not ok: still unknown.
  virtual Status confirm_read_back() { return {}; }

  // Changes, each durable when it returns (or part of the running batch); nothing is changed
  // on failure. add gives the new record's position, one above every position ever given out.
  // put and erase name the version read; 33 when there is no record at `pos` (or, for a
  // shared store, it changed since); put gives the new version.
  virtual Status add(const RECORD& rec, const Memo& memo, std::uint32_t* pos, Version* version) = 0;
  virtual Status put(std::uint32_t pos, Version* version, const RECORD& rec, const Memo& memo) = 0;
  virtual Status erase(std::uint32_t pos, Version version) = 0;
  // Every change until end_batch is one transaction: committed as a whole by end_batch(true),
  // undone by end_batch(false). A failed change ends the batch (end_batch(true) reports it).
  virtual Status begin_batch() = 0;
  virtual Status end_batch(bool commit) = 0;

  // The first entry of `order` after `after` (as seek GT would go) whose record mentions
  // `text` (data/find.h: trailing blanks dropped, letters folded like the upper-case fields, one
  // field or notes line at a time); *found false when no entry after it does. Never wraps, reads
  // nothing into any buffer and leaves running seeks alone. Every change made before it counts.
  // The SQLite store answers from an FTS5 trigram index kept in the same transaction as every
  // change (a scan when the index is missing or the text is shorter than three characters);
  // a server store may use its own (pg_trgm).
  virtual Status find(Order order, const std::string& after, std::string_view text, Entry* out,
                      bool* found) = 0;
  // Every record that mentions `text` (as find), each handed to `each` with its entry of
  // `order`, the record, its memo (as stored: any length up to MEMO_SIZE, blanks after it) and
  // its version, until `each` returns false. They come in the order the store reads fastest
  // (the SQLite store: position order), not in `order`'s: a caller that wants them all in the
  // order sorts the cursors. Records find would pass over are passed over; a memo too long is
  // 60, as for load. Every change made before it counts. The store's own default finds and
  // loads them one after another, in `order`.
  using Mention = std::function<bool(const Entry&, const RECORD&, std::string_view memo, Version)>;
  virtual Status mentioning(Order order, std::string_view text, const Mention& each);

  // Makes every derived part (keys, counters, the find index) right again from the records,
  // re-creating only what is missing or wrong.
  virtual Status rebuild() = 0;

  // Every record position, ascending.
  virtual Status positions(std::vector<std::uint32_t>* out) = 0;
  // A full consistency check: one line per problem; empty when the file is sound.
  virtual std::vector<std::string> verify() = 0;

  // ---- the history (data/history.h) ----
  // Every add, put and erase writes its row of the history in its own transaction; a store
  // that has no history yet (a file of an older layout) refuses changes with 46 until BUILD
  // has made it.
  //
  // A store without a history (one a test makes) answers 1 to each of these.
  //
  // The changes `q` asks for, newest first, each handed to `each` until it returns false.
  virtual Status history(const HistoryQuery&, const std::function<bool(const Change&)>&) {
    return kNoHistory;
  }
  // Change `id`, with the record as that change left it for a PUT; *found false when there is
  // none.
  virtual Status change(std::int64_t, Change*, bool* found) {
    *found = false;
    return kNoHistory;
  }
  // The next add or put through this store brings back what change `id` took away: its row of
  // the history says so. Forgotten after that change, made or refused.
  virtual void restoring(std::int64_t) {}
  // Drops the changes made before `before` (microseconds, UTC) but the newest (so that no
  // number is given out twice). Unless `all`, the delete of a record that has not been brought
  // back stays: it holds the record's last version. *dropped counts what went.
  virtual Status prune(std::int64_t /*before*/, bool /*all*/, std::int64_t* dropped) {
    *dropped = 0;
    return kNoHistory;
  }
  // Writes a consistent copy of the records and their history into `path`, an empty file,
  // as an SQLite record file: a file that opens as MOK.DAT.
  virtual Status backup(const std::string& /*path*/) { return kNoHistory; }

  // Who is told while the store waits for its engine (a server store: a statement, a server
  // that went away); a store that never waits ignores it.
  virtual void set_waiter(Waiter*) {}
  // Whether other programs use the records at the same time (a database on a server).
  virtual bool shared() const { return false; }
  // Whether another program changed the records since the last ask (a shared store is told by
  // its server; the count is then read again and read-ahead dropped). Never waits for a
  // change. A store no one else uses answers false.
  virtual bool changed() { return false; }
  // What to wait on for such news beside the keyboard (readable when some may have come);
  // -1: nothing.
  virtual int change_socket() const { return -1; }
};

}  // namespace pm::data
