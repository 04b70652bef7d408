// The history of the record file: every ADD, PUT and DELETE leaves one row, written in the
// same transaction as the change, holding when it was made, by whom, what, at which position,
// and the record with its memo as it was before (for an ADD: the record added). A change that
// fails or is refused leaves none. The history is how a deleted record comes back and a
// changed one goes back to what it was (Mok::restore).
#pragma once

#include <cstdint>
#include <string>

#include "data/record.h"

namespace pm::data {

enum class ChangeOp : std::uint8_t { ADD = 1, PUT = 2, ERASE = 3 };

// The word a listing shows for an operation: "add", "change", "delete".
const char* op_name(ChangeOp op);

struct Change {
  std::int64_t id = 0;  // the change's number: ascending, never given out twice
  std::int64_t at = 0;  // when: microseconds since 1970-01-01 UTC
  std::string who;      // the login name (on a server: its role)
  std::string app;      // on a server, the session's application_name; empty for the file
  ChangeOp op = ChangeOp::ADD;
  std::uint32_t pos = 0;
  std::uint64_t version = 0;  // the record's version before the change (a server's; 0 here)
  std::int64_t restores = 0;  // the change this one undid (restore); 0 for none
  RECORD rec{};               // as it was before the change; for an ADD, as added
  Memo memo{};
  // For a PUT: the record as the change left it (what the next change of it found, or the
  // record as it is now). False for the others, and for a PUT whose record is gone without a
  // row of its own (pruned).
  bool has_after = false;
  RECORD after{};
  Memo after_memo{};
};

// Which changes a listing asks for, newest first. Texts are code page 437 and match the start
// of the field, letters a-z as A-Z.
struct HistoryQuery {
  std::string vendor;          // VENDOR begins with it (served by an index)
  std::string product;         // PRODUCT begins with it
  std::int64_t since = 0;      // made at or after this (microseconds, UTC); 0: any time
  bool deleted = false;        // only deletes whose record has not been brought back
  std::uint32_t pos = 0;       // only changes of the record at this position; 0: any
  std::int64_t after_id = 0;   // only changes numbered above this
  std::int64_t undoing = 0;    // only the change that undid this one (its restore)
  std::int64_t before_id = 0;  // only changes numbered below this; 0: no bound
  std::int64_t limit = 0;      // at most this many; 0: all
};

// The VENDOR text the history is looked up by: folded like the key (a-z as A-Z), trailing
// blanks cut.
std::string history_vendor(const RECORD& rec);

// The login name this program's changes are recorded under.
std::string login_name();

}  // namespace pm::data
