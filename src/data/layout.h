// The record file's layout as every store keeps it. Private to the data layer: the stores and
// their tests use it, nothing above the data layer sees it.
//
// Every store holds one row per record: its position, the 342 bytes of RECORD, the memo without
// its trailing blanks, and one column per key holding the entry's cursor (store.h: the key
// value, then the big-endian position), each column with its own index. What a check of a
// store finds is said here too, in one set of words for every store: a store's verify() fills
// Findings in its own passes and problems() says them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/record.h"

namespace pm::data {

// ---- names ----------------------------------------------------------------------------------

// The column holding a key's cursors, in key order.
inline constexpr const char* kKeyColumn[KEY_COUNT] = {"k_product", "k_class", "k_line", "k_vendor",
                                                      "k_zip"};
// The index over key k's column: "mok_by_product" ...
std::string index_name(std::size_t k);

// The server's find index is kept in pieces, one per class of positions (pos modulo
// kFindPieces), so that several sessions can build it at once.
inline constexpr std::size_t kFindPieces = 8;
std::string find_piece_name(std::size_t i);  // "mok_find_0" ...

// A CREATE TABLE or CREATE [UNIQUE] INDEX statement made to leave an object that is there.
std::string if_not_exists(std::string_view create);

// ---- encodings ------------------------------------------------------------------------------

void put_be32(char* p, std::uint32_t v);
std::uint32_t get_be32(const char* p);
// A position-order cursor as the number the position column compares with: "" below every
// position, max_cursor() (or anything not four bytes) above every one.
std::int64_t position_of(const std::string& c);
// The position a key order's cursor ends with; -1 when it is too short to hold one.
std::int64_t cursor_position(std::string_view c);
// The memo up to its last non-blank byte: what a store keeps of it.
std::size_t memo_length(const Memo& memo);

// ---- shapes ---------------------------------------------------------------------------------

inline bool record_shaped(std::string_view stored) {
  return stored.size() == sizeof(RECORD);
}
inline bool memo_shaped(std::string_view stored) {
  return stored.size() <= MEMO_SIZE;
}

// A stored value as a store reads it: nullopt when it is not bytes at all (a damaged file may
// hold other types).
using Stored = std::optional<std::string_view>;

// Which key columns of a row do not hold what its record gives: bit k for key k. A key column
// is right when it holds the record's key value and then the position, four bytes high first; a
// record not of its shape gives no key value, so no column of it is right. BUILD rewrites what
// this finds; a check reports it.
unsigned wrong_key_columns(Stored rec, std::int64_t pos, const Stored (&keys)[KEY_COUNT]);

// An order-free digest of a key's entries (key value, position): their count and the sum of a
// 64-bit hash of each. The key column and the key's index give the same digest when the index
// lists every record once under the value the record holds; an entry missing, added or changed
// changes it. Each side is one pass in whatever order it is read, so comparing them needs no
// sort and no look-up per record.
struct KeyDigest {
  std::int64_t count = 0;
  std::uint64_t sum = 0;

  // `type` tells values of different engine types apart (0 where there is only one).
  void add(int type, std::string_view value, std::int64_t pos);
  bool operator==(const KeyDigest&) const = default;
};

// Whether the index entry (a, pos_a) stands before (b, pos_b) in a key's order: the values as
// bytes, a shorter one first when it begins the other, then the position.
bool entry_before(std::string_view a, std::int64_t pos_a, std::string_view b, std::int64_t pos_b);

// ---- what a check finds ---------------------------------------------------------------------

struct Findings {
  // Set when a read failed on the way (the disk, not the data): the check is unfinished, and
  // this alone is said ("a read failed: ...").
  std::optional<std::string> unreadable;
  // What the engine's own checks said and statements of the check that failed, as they are.
  std::vector<std::string> engine;
  // A file shorter than its pages say (the engine reads what is missing as zeros, which its own
  // checks may not see): the bytes it holds and the bytes its pages take.
  struct Cut {
    std::int64_t held = 0, pages = 0;
  };
  std::optional<Cut> cut;

  std::int64_t rows = 0;     // records held
  std::int64_t max_pos = 0;  // the highest position held
  struct Counters {
    std::int64_t records = 0, last_pos = 0;
  };
  std::optional<Counters> counters;  // nullopt: missing
  std::int64_t below_one = 0;        // records at positions below 1
  std::int64_t bad_records = 0;      // records not of their shape
  std::int64_t bad_memos = 0;        // memos not of their shape

  struct KeyIndex {
    enum class State { SOUND, MISSING, DECLARED_DIFFERENTLY };
    std::int64_t wrong_values = 0;  // records whose key column is not what they give
    State state = State::SOUND;
    KeyDigest of_records;  // from the key column of every record
    KeyDigest of_index;    // from the index, walked in its order
    bool out_of_order = false;
  };
  KeyIndex keys[KEY_COUNT];

  struct Find {
    bool missing = false;       // the index is missing or of another layout or folding
    bool no_extension = false;  // the server lacks the extension the index needs
    std::vector<std::size_t> pieces_missing;  // pieces of the server's index missing or invalid
    std::optional<std::int64_t> entries;      // entries the index holds, where it counts them
    std::int64_t wrong_text = 0;              // records whose find text is not what they give
    std::string failed;                       // what the index's own check said
  };
  Find find;

  // The history of changes: missing in a file of an older layout (BUILD makes it), and its
  // indexes that are missing.
  bool history_missing = false;
  std::vector<std::string> history_indexes_missing;
  // The server's view of every field as text (mok_fields and its function mok_text): missing
  // or not of the record's fields (BUILD makes it again).
  bool fields_view_missing = false;
};

// The check's lines, one per problem; empty when the file is sound.
std::vector<std::string> problems(const Findings& f);

}  // namespace pm::data
