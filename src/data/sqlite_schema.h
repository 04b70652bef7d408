// The SQLite file's schema and what the parts of the SQLite store share: the statements that
// make the file, the connection settings, the SQL functions the store adds to its connection,
// and the engine's result codes onto the error table. Private to the data layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/layout.h"

struct sqlite3;

namespace pm::data {

class Statement;

// "PMOK" in the database header, and the layout version: 2 added the find index, 3 the
// history. A file of layout 1 or 2 opens with 46 and BUILD makes it a file of layout 3; a
// program of an older layout refuses a newer file (11), as this one refuses layout 4.
inline constexpr int kApplicationId = 0x504D4F4B;
inline constexpr int kFormat = 3;
inline constexpr int kOldestFormat = 1;
inline constexpr int kFindFormat = 2;  // the first with the find index

inline constexpr const char* kCreateTable =
    "CREATE TABLE mok(\n"
    "  pos INTEGER PRIMARY KEY,\n"
    "  rec BLOB NOT NULL CHECK(length(rec) = 342),\n"
    "  memo BLOB NOT NULL CHECK(length(memo) <= 5092),\n"
    "  k_product BLOB NOT NULL,\n"
    "  k_class BLOB NOT NULL,\n"
    "  k_line BLOB NOT NULL,\n"
    "  k_vendor BLOB NOT NULL,\n"
    "  k_zip BLOB NOT NULL\n"
    ") STRICT";
inline constexpr const char* kCreateMeta =
    "CREATE TABLE meta(id INTEGER PRIMARY KEY CHECK(id = 1), records INTEGER NOT NULL, "
    "last_pos INTEGER NOT NULL) STRICT";

// The find index: one row per record (rowid = pos), the record's find text (data/find.h) as
// UTF-8 with every byte that is no printable ASCII (the separator '\n' aside) moved to U+0100 +
// byte, so that each byte is one character. Trigrams of characters, compared as they are (the
// text is folded already). Contentless, so the text is not stored twice: an entry is taken out
// by giving the text it was made from, which is computed from the record as stored, in the same
// transaction as the change. detail=none keeps only which records hold a trigram, not where (a
// quarter of the size with positions): the index gives the records holding every trigram of the
// text, and each of those is then tested on its record. find_meta records the folding the index
// was made with; another folding makes the index wrong, and OPEN reports 46 until BUILD has
// made it again.
inline constexpr const char* kCreateFind =
    "CREATE VIRTUAL TABLE mok_find USING fts5(body, tokenize='trigram case_sensitive 1', "
    "content='', detail=none)";
inline constexpr const char* kCreateFindMeta =
    "CREATE TABLE find_meta(id INTEGER PRIMARY KEY CHECK(id = 1), fold BLOB NOT NULL) STRICT";
// The tables the find index keeps its entries in.
inline constexpr const char* kFindShadows[] = {"mok_find_data", "mok_find_idx", "mok_find_docsize",
                                               "mok_find_config"};
// The history: one row per change (data/history.h), the record as it was before it. The id is
// the rowid, one above the highest: a number is never given out twice because pruning never
// drops the newest row (a restore names a change by its number). AUTOINCREMENT would do the
// same by writing sqlite_sequence on every change, one page more in every commit. `vendor` is
// VENDOR folded and cut, for the index `history --vendor` reads; `ver` is the server's version
// of the record (0 in the file).
inline constexpr const char* kCreateHistory =
    "CREATE TABLE mok_history(\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  at INTEGER NOT NULL,\n"
    "  who TEXT NOT NULL,\n"
    "  app TEXT NOT NULL,\n"
    "  op INTEGER NOT NULL CHECK(op BETWEEN 1 AND 3),\n"
    "  pos INTEGER NOT NULL,\n"
    "  ver INTEGER NOT NULL,\n"
    "  restores INTEGER,\n"
    "  vendor BLOB NOT NULL,\n"
    "  rec BLOB NOT NULL CHECK(length(rec) = 342),\n"
    "  memo BLOB NOT NULL CHECK(length(memo) <= 5092)\n"
    ") STRICT";
// Its indexes: by vendor (the listing), by position (a record's changes: restore, the PUT's
// version after) and the few changes that restored another (restored deletes).
inline constexpr const char* kHistoryIndexes[][2] = {
    {"mok_history_by_vendor", "CREATE INDEX mok_history_by_vendor ON mok_history(vendor)"},
    {"mok_history_by_pos", "CREATE INDEX mok_history_by_pos ON mok_history(pos)"},
    {"mok_history_restores",
     "CREATE UNIQUE INDEX mok_history_restores ON mok_history(restores) WHERE restores IS NOT "
     "NULL"},
};
// The index that changes enter in no order of their own (by vendor).
inline constexpr const auto& kHistoryByVendor = kHistoryIndexes[0];
// The history's row of a change, from the record at ?5 as stored (before a put or an erase,
// after an add).
inline constexpr const char* kLogChange =
    "INSERT INTO mok_history(at, who, app, op, pos, ver, restores, vendor, rec, memo) "
    "SELECT ?1, ?2, '', ?3, pos, 0, ?4, mok_vendor(rec), rec, memo FROM mok WHERE pos = ?5";

// Every record's entry, made in one pass. The index writes its entries in runs as its memory
// fills and by itself merges every four runs of a size into one of the next size: each entry is
// written once more per size, and the more records, the more sizes (the fill alone measured 18
// µs a record at 100,000 records, 24 µs at 1,000,000). Here the runs are merged once, all
// together, at the end (16 µs a record at either size), and the index's own merging (4 and 16)
// is put back for the changes that follow. Runs that pile up to 1,000 are merged at once all
// the same (a million records make about 330; the index holds at most 2,000).
inline constexpr const char* kFillFind =
    "INSERT INTO mok_find(mok_find, rank) VALUES('automerge', 0);"
    "INSERT INTO mok_find(mok_find, rank) VALUES('crisismerge', 1000);"
    "INSERT INTO mok_find(rowid, body) SELECT pos, mok_text(rec, memo) FROM mok;"
    "INSERT INTO mok_find(mok_find) VALUES('optimize');"
    "INSERT INTO mok_find(mok_find, rank) VALUES('automerge', 4);"
    "INSERT INTO mok_find(mok_find, rank) VALUES('crisismerge', 16)";

// Connection settings that make the file ours alone and every commit durable. They touch
// nothing on disk.
//  - locking_mode=EXCLUSIVE: the lock taken at open is kept until close, so a second program
//    gets SQLITE_BUSY at once (reported as ACCESS DENIED) and never sees a half-written file.
//  - rollback journal (DELETE) with synchronous=FULL: the journal is synced before the file is
//    changed and the commit is synced before the call returns, so a change survives kill -9
//    and power loss; at rest there is one file. (In exclusive mode the journal is kept open
//    and committed by zeroing its synced header.)
//  - secure_delete=FAST: deleted content is overwritten where that costs no extra I/O.
inline constexpr const char* kConnectionPragmas =
    "PRAGMA locking_mode=EXCLUSIVE;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA secure_delete=FAST;"
    "PRAGMA trusted_schema=OFF;";
// The page cache: SQLite's 2 MB, and 8 MiB while a long read runs. A key order read from end
// to end (the labels of all vendors) reaches the rows in no order of their own, so nearly every
// row is a page read from the file; with room for the table's upper pages on the way to them
// (about 3 MB at a million records) those stay cached instead of being read again and again.
// Measured at a million records: 1.56 million page reads for that run with 2 MB, 1.04 million
// with 8 MiB, 0.99 million with 16 MiB. Not always: while the cache grows, every page read is
// a fresh allocation, which made a browse's PgDn at 1M 1.6x slower with 8 MiB.
// So the long read's cache is for big files only: below kLongReadFile the table's upper pages
// fit in the 2 MB, and the bigger cache only cost its fresh memory (a label run of class "A" at
// 10,000 records: 2,052 page faults against the raw program's 626, 9.3 ms against 5.3 ms; the
// raw program with the 8 MiB cache: 1,944 and 7.5 ms).
inline constexpr const char* kReadCache = "PRAGMA cache_size=-2000";
inline constexpr const char* kLongReadCache = "PRAGMA cache_size=-8192";
inline constexpr long long kLongReadFile = 512LL << 20;
// The sorter's helper threads for making indexes (SQLite's own worker threads; measured in
// bench/README.md).
inline constexpr int kSorterThreads = 4;

// The statement that makes key k's index, as the file's schema holds it.
std::string index_sql(std::size_t k);
// What the find index's entries were made with (find_meta.fold).
std::string fold_signature();
// The find index's text of a folded text.
std::string to_index_text(std::string_view folded);
// The index query for a text of three characters or more: every trigram of it.
std::string trigrams(std::string_view query);

// mok_key(rec, k, pos), mok_text(rec, memo), mok_mentions(rec, memo, query) and
// mok_vendor(rec) on `db`.
void add_functions(sqlite3* db);

// Operating-system failures onto the codes 1..18 of the error table.
int os_code(int err);
// SQLite result codes onto the error table. I/O failures carry the errno behind them.
int sqlite_code(sqlite3* db, int rc);
// SQLite's message for a failure, with what the system said where it tells more.
std::string failure_detail(sqlite3* db, int rc);

std::string parent_dir(const std::string& path);

// The statements that make an empty record file of this layout (one transaction: BEGIN ..
// COMMIT), on a connection whose pragmas are set.
std::string create_script();
// Microseconds since 1970 UTC, now.
std::int64_t now_micros();

// Column `col` of the row `s` stands on, when it is bytes.
Stored stored(const Statement& s, int col);

}  // namespace pm::data
