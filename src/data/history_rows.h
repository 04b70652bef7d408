// What both stores share of the history beyond its layout: the query of a listing, and the
// writer of an SQLite record file from rows read elsewhere (a server's backup). Private to the
// data layer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/history.h"
#include "data/record.h"
#include "data/sqlite_store.h"
#include "data/status.h"

struct sqlite3;

namespace pm::data {

// A text of a listing's query as the history compares it: trailing blanks cut, a-z as A-Z.
std::string history_upper(std::string_view text);
// Above every vendor that begins with `prefix`.
std::string history_above(const std::string& prefix);
// Whether a record's PRODUCT begins with `prefix` (as history_upper gives it).
bool product_matches(const RECORD& rec, const std::string& prefix);

// One parameter of a listing's query: a number or bytes.
struct HistoryParam {
  std::int64_t number = 0;
  std::string bytes;
  bool is_bytes = false;
};
// How an engine names parameter n (counted from 1) and the time of a change in microseconds.
struct HistoryDialect {
  std::function<std::string(std::size_t n, bool bytes)> placeholder;
  const char* at;
};
// " WHERE ..." for the query over mok_history (as h), all but the product, whose field the
// caller tests (no index serves it); the parameters it names are added to *params.
std::string history_where(const HistoryQuery& q, const HistoryDialect& dialect,
                          std::vector<HistoryParam>* params);

// A row of the history as stored.
struct StoredChange {
  std::int64_t id = 0, at = 0;
  std::string who, app;
  std::int64_t op = 0, pos = 0, ver = 0, restores = 0;
  std::string_view rec, memo;
};

// Writes an SQLite record file of this layout into an empty file: begin, the records and the
// changes in any order, then finish (the keys, the find index and the counters, one commit).
// Abandoned (destroyed before finish) it leaves the file unfinished: the caller removes it.
class RecordFileWriter {
 public:
  RecordFileWriter() = default;
  ~RecordFileWriter();
  RecordFileWriter(const RecordFileWriter&) = delete;
  RecordFileWriter& operator=(const RecordFileWriter&) = delete;

  Status begin(const std::string& path);
  Status record(std::int64_t pos, std::string_view rec, std::string_view memo);
  Status change(const StoredChange& c);
  Status finish(std::int64_t records, std::int64_t last_pos);

 private:
  Status failed(int rc);
  sqlite3* db_ = nullptr;
  Statement ins_rec_, ins_change_;
};

}  // namespace pm::data
