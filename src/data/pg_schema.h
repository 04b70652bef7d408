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
inline constexpr int kLayout = 2;
// Layout 1 kept the find index as one index, mok_find; such a file opens asking for BUILD,
// which makes the pieces that replace it and marks the file with the current layout.
inline constexpr int kOlderLayout = 1;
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
// A batch into a file with fewer records than this sets the key indexes aside (flush_copy).
inline constexpr std::uint32_t kBulkBase = 20000;
inline constexpr std::size_t kPosition = Order::position().index();
// The header of a binary COPY.
inline const std::string kCopyHeader("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);

// The expected columns of mok and mok_meta, as format_type reports them.
struct Column {
  const char* name;
  const char* type;
};
inline constexpr Column kMokColumns[] = {{"pos", "bigint"},      {"ver", "bigint"},
                                         {"rec", "bytea"},       {"memo", "bytea"},
                                         {"k_product", "bytea"}, {"k_class", "bytea"},
                                         {"k_line", "bytea"},    {"k_vendor", "bytea"},
                                         {"k_zip", "bytea"},     {"ft", "text"}};
inline constexpr Column kMetaColumns[] = {
    {"id", "integer"}, {"records", "bigint"}, {"last_pos", "bigint"}};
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
