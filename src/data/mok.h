// The record file MOK: one keyed file of RECORDs, each with its memo, in five key orders.
//
// Every procedure works on the one record buffer held here (rec, COMMENTS), on the file's
// current record and on its order position. Each operation that opens, positions, reads or
// changes the file first sets ERRORCODE() to 0 and leaves its own outcome there; ERROR() is the
// upper-case text of that code, blank for 0. An outcome an operation does not list is fatal: the
// operation throws FatalError, naming itself and the error text, and the program ends (main
// catches it, closes the file and restores the terminal).
//
// Not thread-safe; one Mok per open file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/history.h"
#include "data/record.h"
#include "data/status.h"
#include "data/wait.h"

namespace pm::data {

class Store;

// The record file's name; the program and its tools work on the one in the current directory.
inline constexpr char kRecordFile[] = "MOK.DAT";

// Where the records are: the SQLite file at `path`, or, when `database` is set (a libpq
// connection URI or keyword string), that PostgreSQL database, shared with other programs.
struct Location {
  Location() = default;
  Location(std::string p, std::string db, std::string read_db = {})
      : path(std::move(p)), database(std::move(db)), read_database(std::move(read_db)) {}

  std::string path = kRecordFile;
  std::string database;
  // With `database`: another server to read from (a nearby standby of it); changes, and the
  // reads that must see them, still go to `database`.
  std::string read_database;
  // For messages: the path, or the connection string with any password blanked.
  std::string name() const;
};

// The store for a location.
std::unique_ptr<Store> make_store(const Location& at);

// Blanks the password in a connection string in place (same length: for argv).
void hide_password(char* conninfo);

// Whether opening the database fails only because the server asks for a password none of
// libpq's sources has; the program then asks the user and hands it over with
// use_typed_password, for every connection after.
bool needs_password(const Location& at);
void use_typed_password(std::string password);

class Mok {
 public:
  // REQUIRES: nothing; the file is not touched until OPEN or BUILD. `path` defaults to MOK.DAT
  // in the current directory. `vfs` names a registered SQLite VFS (tests inject faults that
  // way); empty for the default.
  explicit Mok(std::string path = kRecordFile, std::string vfs = {});
  // The record file kept by another store (see data/store.h). REQUIRES: `store` not null.
  explicit Mok(std::unique_ptr<Store> store);
  explicit Mok(const Location& at);
  ~Mok();  // closes the file
  Mok(const Mok&) = delete;
  Mok& operator=(const Mok&) = delete;

  // The record buffer, shared by every procedure.
  RECORD rec{};
  Memo COMMENTS{};

  // OPEN: 0 open; 46 records intact but key data missing (BUILD then makes it usable); 67 open
  // read-only; 2 no such file (nothing is created); 5 used by another program; other codes:
  // cannot be used. 47/42 (data contradicting the declaration) are fatal.
  void OPEN();
  // Regenerates all five keys, opening the file first when it is not open. Returns only on
  // success.
  void BUILD();
  bool is_open() const;
  void close();

  // Number of records; O(1).
  std::uint32_t RECORDS();

  // Sets every field of the buffer (and blanks the memo for n == 0): see data::clear.
  void CLEAR(int n = 0);

  // Before the key's first entry.
  void SET(Key key);
  // At the first entry whose key value >= the key value built from the buffer.
  void SET(Key key, Key by);
  // Exactly on the entry with the buffer's key value and record position `position`: the next
  // NEXT or PREVIOUS returns that entry itself; when no such entry exists, the position is
  // where it would stand (a NEXT returns the entry after it).
  void SET(Key key, Key by, std::uint32_t position);

  // Read the next/previous record in the order of the last SET into the buffer; it becomes the
  // current record. Past either end: nothing is read, code 33, EOF/BOF true.
  void NEXT();
  void PREVIOUS();
  // Moves the order position n entries without reading.
  void SKIP(int n);
  // Look-ahead flags (EOF is a C macro, hence the names).
  bool IS_EOF() const { return eof_; }
  bool IS_BOF() const { return bof_; }

  // Reads the record at a position; 35 when there is none (buffer unchanged, no current record).
  void GET(std::uint32_t position);
  // Position of the current record; 0 when none.
  std::uint32_t POINTER() const { return current_; }

  // Appends the buffer as a new record (durable when the call returns); it becomes current.
  void ADD();
  // Rewrites the current record from the buffer; 33 when there is no current record.
  void PUT();
  // Deletes the current record and its memo; 33 when there is no current record.
  void DELETE();

  // A failed read throws FatalError; when the cause is a server that went away and did not
  // come back, or a wait the user gave up, that is a ServerLost. A change in that case is
  // repeated once when it certainly was not made; one whose outcome is left unknown (the
  // connection lost under way) is settled by reading the record back: found as written, it
  // succeeded. What is left failed with server_lost() true: nothing of it is in the file, or
  // (outcome_unknown() still true) the server could not be asked. A change another program
  // held back for longer than the store waits (detail kHeldByOther) is not in the file either,
  // and server_lost() is true for it too: what was typed is kept the same way.
  bool server_lost() const { return server_lost_; }
  // Whether the file is a database shared with other programs (on a server).
  bool shared() const;
  // Who is told while the record file waits for its server. REQUIRES: `w` outlives the file
  // or is replaced first.
  void set_waiter(Waiter* w);
  // Whether another program changed the records since the last ask (Store::changed); what to
  // wait on for that news beside the keyboard, -1 for nothing. False and -1 when not open.
  bool changed_elsewhere();
  int change_socket() const;

  int ERRORCODE() const { return errorcode_; }
  std::string_view ERROR() const { return error_text(errorcode_); }

  // Find anywhere (data/find.h says when a record mentions a text): the position of the first
  // record after the entry of `key` with the buffer's key value and record position `position`
  // whose fields or notes mention `text`; with `wrap`, going on from the first entry after the
  // last (so the entry itself comes last). 0 when there is none. Reads nothing into the buffer,
  // leaves the order position and ERRORCODE as they were; a read that fails is fatal.
  std::uint32_t FIND(Key key, std::uint32_t position, std::string_view text, bool wrap = true);
  // Every record that mentions `text`, for a caller that wants them all: each is read into the
  // buffer in turn, becomes the current record and is handed to `each` with its position and
  // its place in the order of `key`: bytes that, compared as bytes, put the records in that
  // order, no two alike. They come in the order the file reads fastest, not in the key's;
  // `each` returning false stops. Within a RecordsOnly scope COMMENTS is left alone (the memo
  // read later, as after NEXT). Leaves the order position alone; a read that fails is fatal.
  void each_mention(Key key, std::string_view text,
                    const std::function<bool(std::uint32_t pos, std::string_view order)>& each);

  // Record-only reads. While one lives, NEXT and PREVIOUS read the record into the buffer and
  // leave COMMENTS alone: for a caller that reads many records and none of their memos (a label
  // run). COMMENTS still gets what those reads would have put there, only later: before ADD,
  // PUT, DELETE or OPEN, and at finish(), the memo of the record last read that way is read
  // when no later read or CLEAR has set COMMENTS since (a read that then fails is fatal, named
  // after the NEXT or PREVIOUS that read the record). With a store shared with other programs
  // that is the memo as it stands then. Left without finish() (an exception), or after close,
  // COMMENTS keeps what it holds. Nested ones are one.
  class RecordsOnly {
   public:
    explicit RecordsOnly(Mok& mok);
    ~RecordsOnly();
    RecordsOnly(const RecordsOnly&) = delete;
    RecordsOnly& operator=(const RecordsOnly&) = delete;
    void finish();

   private:
    Mok& mok_;
    bool finished_ = false;
  };

  // Read cache for one key; changes no result.
  void CACHE(Key key, double fraction);
  void FLUSH(Key key);

  // Tools around the file (not used by the procedures).
  // Makes an empty record file; false (with a message) when `path` exists or cannot be made.
  static bool create(const std::string& path, std::string* message);
  // On a server, `waiter` is told while the server is waited for (see set_waiter).
  static bool create(const Location& at, std::string* message, Waiter* waiter = nullptr);
  // A batch: every ADD/PUT/DELETE until end_batch is one transaction, durable and visible as a
  // whole at end_batch(true), undone entirely by end_batch(false). Both set ERRORCODE.
  // REQUIRES: the file is open and no batch is running.
  bool begin_batch();
  bool end_batch(bool commit);
  // Every record position in ascending order. REQUIRES: open.
  std::vector<std::uint32_t> positions();
  // A full consistency check (reads everything, once): the storage engine's own check of its
  // pages, the counters, and every key listing every record, in order, with the key value its
  // record gives. Returns one line per problem; empty when the file is sound. REQUIRES: open (OPEN
  // may have reported 46 or 67).
  std::vector<std::string> verify();
  // The history (data/history.h). Each sets ERRORCODE and detail() and returns whether it
  // succeeded. REQUIRES: open.
  //
  // The changes `q` asks for, newest first, to `each` until it returns false.
  bool history(const HistoryQuery& q, const std::function<bool(const Change&)>& each);
  // Brings back what change `id` took away: a deleted record as a new record (its position in
  // *pos), or a changed record as it was before the change. Refused (33, the reason in
  // detail()) when the record was changed again since, the delete was undone already, or the
  // change was an add; 35 when there is no change `id`. The buffer and the current record are
  // left alone.
  bool restore(std::int64_t id, std::uint32_t* pos);
  // Drops the changes older than `before` (microseconds, UTC) but the newest; unless `all`,
  // the delete of a record not brought back stays. *dropped counts them.
  bool prune(std::int64_t before, bool all, std::int64_t* dropped);
  // A consistent copy of the records and their history into `path` (an empty file that
  // exists), an SQLite record file.
  bool backup(const std::string& path);

  // The storage engine's message for the last failure, when there was one.
  std::string_view detail() const { return detail_; }
  // Whether the last change was refused because another program had changed or deleted the
  // record since it was read (detail() says which).
  bool refused_by_other() const {
    return errorcode_ == E_NOT_AVAILABLE &&
           (detail_ == kChangedByOther || detail_ == kDeletedByOther);
  }
  // Whether the last failure left its change's outcome unknown (a batch whose commit lost the
  // connection to the server): it may have been made all the same.
  bool outcome_unknown() const { return outcome_unknown_; }

 private:
  void reset_position();
  void require_open(const char* op) const;
  void read_step(bool forward);
  // COMMENTS made what the record-only reads since it was last set would have left there.
  void settle_memo();
  // The code of a status the operation reports, its detail kept.
  int report(Status s);
  // A change through `write` (repeated once when it certainly was not made), its unknown
  // outcome settled by `made` (true when the file shows it made; may read).
  template <class Write, class Made>
  int change(Write write, Made made);
  int holds_buffer(std::uint32_t pos, std::uint64_t* version);
  std::uint32_t find_added();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint32_t current_ = 0;
  std::uint64_t version_ = 0;  // of the current record, as the store gave it
  int errorcode_ = 0;
  std::string detail_;
  bool outcome_unknown_ = false;
  bool server_lost_ = false;
  bool eof_ = true;
  bool bof_ = true;
  int records_only_ = 0;         // RecordsOnly scopes alive
  std::uint32_t memo_owed_ = 0;  // the record whose memo COMMENTS lacks; 0: none
  const char* memo_op_ = "";     // the read that left it out
};

}  // namespace pm::data
