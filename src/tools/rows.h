// One CSV row into the record buffer: the header's columns, then each row's values stored as
// the entry form stores typed ones.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/record.h"
#include "platform/recode.h"
#include "tools/columns.h"
#include "tools/csv.h"
#include "tools/import.h"

namespace pm::tools {

// What one import met besides the records it stores.
struct Tally {
  std::size_t transliterated = 0;    // cells written with look-alike characters
  std::size_t replaced = 0;          // cells where '?' stands for characters without a form
  std::size_t cut = 0;               // values cut to their field's width
  std::size_t empty = 0;             // rows without any value, skipped
  std::size_t duplicates = 0;        // records equal to one already in the file
  std::size_t problems = 0;          // errors of the file or its header: nothing is imported
  std::size_t row_problems = 0;      // errors of rows, each refusing its row
  std::size_t repaired_rows = 0;     // rows with a value put back as it was before a
                                     // spreadsheet changed it
  std::size_t cut_rows = 0;          // rows with a value cut
  std::vector<std::string> ignored;  // column names
};

// One CSV row into the record buffer, as the form stores values. Every message names the row
// as a spreadsheet numbers it, the row's vendor (or product) and the cell; problems that leave
// the rest of the file readable are all reported.
class RowReader {
 public:
  RowReader(const ImportOptions& o, std::string file, Tally* tally)
      : options_(o), file_(std::move(file)), tally_(*tally) {}

  // False when the header cannot be used (the reasons said).
  bool header(const csv::Row& row);

  // False when the row is not stored: blank, or refused (refusal() says why). `number` is the
  // row's number in the sheet.
  bool record(const csv::Row& row, std::size_t number, data::RECORD* rec, data::Memo* memo,
              bool* fatal);
  // Why the last row was refused, one reason each; empty when it was not.
  const std::vector<std::string>& refusal() const { return refusal_; }

  // How much of the notes page the last record uses (the rest is blank).
  std::size_t memo_used() const { return memo_used_; }

  // A problem of the file, at a place in its text, or of the whole import.
  bool problem(csv::Position at, const std::string& message);
  bool problem(const std::string& message);

 private:
  struct Column {
    Target target;
    const csv::Field* header;  // valid during header() only
    bool unnamed = false;
  };

  // Converts `text`, the part of f.value from byte `offset` on, to code page 437. Characters
  // without any form are problems unless --replace is given; text that is not UTF-8 at all is
  // fatal (the file is in another encoding).
  bool decode(const csv::Field& f, std::string_view label, std::string_view text,
              std::size_t offset, std::string* out, bool* fatal);

  // A problem of the cell `f` (of the row being read, or of the header).
  bool problem(const csv::Field& f, const std::string& message);
  // "in.csv: row 7 ("ACME PENS"), cell F7".
  std::string place(const csv::Field& f) const;
  void warn(const csv::Field& f, const std::string& message);
  // A value a spreadsheet changed, put back: counted and named in a warning, or under
  // --strict refused. False when refused.
  bool repair(const csv::Field& f, std::string_view field, const std::string& what);

  // A value longer than its field: cut, with a warning, or with --strict a problem.
  void cut(const csv::Field& f, const data::FieldInfo& info, std::string* text);
  // The extensions taken from telephone numbers, into EXTENSIO once the row is read.
  void place_extensions(data::RECORD* rec);

  // Counts the cell just converted.
  void counted();

  // A field's value into the record, as the form stores it.
  void field(const csv::Field& f, data::Field which, data::RECORD* rec, bool* fatal);

  // The notes page: each line of the value is one line of the page; a line longer than the
  // page is wide goes on over the next lines.
  void comments(const csv::Field& f, data::Memo* memo, bool* fatal);

  const ImportOptions& options_;
  std::string file_;
  Tally& tally_;
  std::vector<Column> columns_;
  std::optional<std::size_t> product_;  // the PRODUCT column
  std::optional<std::size_t> vendor_;   // the VENDOR column
  // The row being read (or the header), its number and how messages name it.
  const csv::Row* row_ = nullptr;
  std::size_t number_ = 0;
  bool in_record_ = false;
  std::string label_;
  std::vector<std::string> refusal_;
  bool row_repaired_ = false;
  bool row_cut_ = false;
  struct Extension {
    const csv::Field* from;
    data::Field phone;
    std::string digits;
    std::string read_as;  // "\"(614) 555-0111 x204\" read as (614) 555-0111"
  };
  std::vector<Extension> extensions_;
  std::size_t memo_used_ = 0;
  bool cell_transliterated_ = false;
  bool cell_replaced_ = false;
  recode::ToCp437 to_cp437_;
  std::vector<recode::ToCp437::Missing> missing_;
};

}  // namespace pm::tools
