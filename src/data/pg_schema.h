// The server store's schema and what the parts of the server store share: the statements that
// make the tables, the find index's pieces, the text a find looks in, and the columns every
// read returns. Private to the data layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/layout.h"
#include "data/pg.h"
#include "data/store.h"

namespace pm::data {

inline constexpr const char* kApp = "PMOK";
// 3 added the history, 4 the comments and the view mok_fields. Layout 1 kept the find index as
// one index, mok_find; a file of layout 1 to 3 opens asking for BUILD, which makes what the
// current layout adds (the find index's pieces, the history, the view) and marks the file with
// it. A program of an older layout refuses a newer file (11), as this one refuses layout 5.
inline constexpr int kLayout = 4;
inline constexpr int kOldestLayout = 1;

// The history (data/history.h): one row per change, written by the statement that makes the
// change. Who and when are the server's: the role, the session's application_name, the
// transaction's time.
inline constexpr const char* kCreateHistory =
    "CREATE TABLE mok_history(\n"
    "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,\n"
    "  at timestamptz NOT NULL DEFAULT now(),\n"
    "  who text NOT NULL DEFAULT current_user,\n"
    "  app text NOT NULL DEFAULT current_setting('application_name'),\n"
    "  op smallint NOT NULL CHECK (op BETWEEN 1 AND 3),\n"
    "  pos bigint NOT NULL,\n"
    "  ver bigint NOT NULL,\n"
    "  restores bigint,\n"
    "  vendor bytea NOT NULL,\n"
    "  rec bytea NOT NULL CHECK (length(rec) = 342),\n"
    "  memo bytea NOT NULL CHECK (length(memo) <= 5092))";
inline constexpr const char* kHistoryIndexes[][2] = {
    {"mok_history_by_vendor", "CREATE INDEX mok_history_by_vendor ON mok_history (vendor)"},
    {"mok_history_by_pos", "CREATE INDEX mok_history_by_pos ON mok_history (pos)"},
    {"mok_history_restores",
     "CREATE UNIQUE INDEX mok_history_restores ON mok_history (restores) WHERE restores IS NOT "
     "NULL"},
};
// The history's vendor of a row of mok (as `t`): VENDOR, folded as its key column holds it,
// trailing blanks cut.
inline constexpr const char* kHistoryVendor =
    "rtrim(substring(t.k_vendor from 1 for 30), '\\x20'::bytea)";
// The channel every change is told on, in the change's own transaction; the payload is the
// record's position (empty for a batch). A listener takes any number of them as one piece of
// news: something changed.
inline constexpr const char* kChangedChannel = "mok_changed";
// The call that tells it, in a statement where `pos` is the position changed.
inline std::string notify(const std::string& pos) {
  return std::string("pg_notify('") + kChangedChannel + "', " + pos + "::text)";
}
// Taken by BUILD for its whole transaction: two programs never rebuild at once.
inline constexpr std::int64_t kBuildLock = 0x504D4F4B;
// Held (session level) by a program whose committed batch is still building the find index's
// pieces: a program opening meanwhile finds by reading the records rather than asking for BUILD.
inline constexpr std::int64_t kFindLock = 0x504D4F46;

// Rows the first query of a page asks for: a page and the look-ahead beyond it both ways.
inline constexpr std::size_t kPageRows = 24;
inline constexpr std::size_t kMaxRows = 4096;
inline constexpr std::size_t kScanRows = 1024;
inline constexpr std::size_t kCopyRows = 10000;
// Once a batch's COPY is under way its rows go to the server in pieces of about this size, so
// that the server stores them while the next ones are made.
inline constexpr std::size_t kCopySend = 256 * 1024;
// A batch into a file with fewer records than this sets the find index aside (set_find_aside).
inline constexpr std::uint32_t kBulkBase = 20000;
inline constexpr std::size_t kPosition = Order::position().index();
// The header of a binary COPY.
inline const std::string kCopyHeader("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);

// The expected columns of mok and mok_meta, as format_type reports them.
struct Column {
  const char* name;
  const char* type;
};
inline constexpr Column kMokColumns[] = {
    {"pos", "bigint"},      {"ver", "bigint"},    {"rec", "bytea"},    {"memo", "bytea"},
    {"k_product", "bytea"}, {"k_class", "bytea"}, {"k_line", "bytea"}, {"k_vendor", "bytea"},
    {"k_zip", "bytea"},     {"ft", "text"}};
inline constexpr Column kMetaColumns[] = {
    {"id", "integer"}, {"records", "bigint"}, {"last_pos", "bigint"}};
// mok_history's columns; all but `restores` are NOT NULL.
inline constexpr Column kHistoryColumns[] = {
    {"id", "bigint"},    {"at", "timestamp with time zone"},
    {"who", "text"},     {"app", "text"},
    {"op", "smallint"},  {"pos", "bigint"},
    {"ver", "bigint"},   {"restores", "bigint"},
    {"vendor", "bytea"}, {"rec", "bytea"},
    {"memo", "bytea"}};
inline constexpr const char* kCreateMeta =
    "CREATE TABLE mok_meta(id integer PRIMARY KEY CHECK (id = 1), records bigint NOT NULL, "
    "last_pos bigint NOT NULL)";
// The key indexes and the find index's pieces, with their definitions and validity.
inline constexpr const char* kIndexesSql =
    "SELECT c.relname::text, pg_get_indexdef(i.indexrelid), i.indisvalid FROM pg_index i "
    "JOIN pg_class c ON c.oid = i.indexrelid WHERE i.indrelid = 'mok'::regclass";

// The statement that makes key k's index; the end of its definition as the server gives it.
std::string pg_index_sql(std::size_t k);
std::string pg_index_def_end(std::size_t k);

// The find index is a trigram index over the find text, kept in pieces (layout.h): one partial
// index per class of positions. The server builds one index with one process, so after a large
// batch the pieces are built at once by as many sessions; a find reads them all (find_classes
// names every class, which lets the planner combine the pieces).
std::string find_piece_sql(std::size_t i);
std::string find_classes();
std::string find_index_sql();
// The pieces of the find index missing or invalid, from rows naming an index (column `name`)
// and whether it is valid (column `valid`).
std::vector<std::size_t> missing_find_pieces(const pg::Result& r, int name, int valid);

// What a person reading the database sees (pg_fields.cpp): the function mok_text, the view
// mok_fields with every field of the record as text, and a comment on every table and column.
// Made by CREATE and made again by every BUILD (CREATE OR REPLACE: grants on the view stay).
std::string fields_sql();
// The view's columns, in order.
std::vector<std::string> fields_columns();

// Every table of the record file, made in one script.
std::string schema_sql();

// Appends v as n big-endian bytes.
void put_be(std::string* out, std::uint64_t v, int n);

// The text a find looks in (data/find.h), as the server keeps it: each byte as its Latin-1
// character, so that every code page 437 byte is a character of a UTF-8 database and the
// trigram index sees it; a NUL (only a cleared buffer holds one) as U+0100.
std::string server_text(std::string_view bytes);
std::string find_column(const RECORD& rec, std::string_view memo);
// LIKE's own characters in a query stand for themselves.
std::string like_pattern(std::string_view query);

// The columns every read returns: side (0 below the seek value, 1 at or above it), pos, ver,
// cursor, rec, memo, and the record count as of the same snapshot.
std::string row_select(std::size_t order, bool counted);
// The cursor of an order as a column.
std::string cursor_column(std::size_t order);
std::string column_of(std::size_t order);
std::string param(std::size_t order, int n);
std::string statement(const char* kind, std::size_t order);

}  // namespace pm::data
