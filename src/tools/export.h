// Export for spreadsheet programs and address books: a workbook (.xlsx) with the columns of the
// CSV export, and one vCard 4.0 per vendor.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "data/mok.h"
#include "platform/output_file.h"

namespace pm::tools {

// A field's stored text as exported: UTF-8, trailing blanks cut.
std::string exported_text(const data::RECORD& r, data::Field f);
// The notes page as exported: one line of text per line of the page, trailing blanks cut,
// empty lines at the end dropped.
std::string exported_memo(const data::Memo& memo);

// Why an export stopped (a write failed, a record could not be read).
struct ExportFailed {
  std::string why;
};

// Reads every record of the open file into the buffer, in position order, and calls `f` for
// each. A record the file lists but cannot read ends the export (ExportFailed): it is not left
// out without a word.
void each_record(data::Mok& mok, const std::function<void()>& f);

// Writes every record of the open file as a workbook at `path`: a header row of the field
// names (frozen), one row per record, every value a text cell (so ZIP codes, telephone numbers
// and federal IDs keep their leading zeros), columns as wide as their fields, the notes
// wrapped. Sets *count; throws ExportFailed.
void write_workbook(data::Mok& mok, const std::string& path, std::size_t* count);

// Writes one vCard per vendor of the open file: the vendor as ORG, the contact as FN and N,
// the voice, fax and toll-free numbers as TEL, the address as ADR and the vendor's products
// in NOTE. Records without a VENDOR are left out (*left_out). Sets *cards; throws
// ExportFailed.
void write_vcards(data::Mok& mok, platform::OutputFile& out, std::size_t* cards,
                  std::size_t* left_out);

}  // namespace pm::tools
