// `promaven export`: every record written as one kind of file, chosen from the exporter table
// (export.cpp). A new kind is one row there and its writer in its own file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/mok.h"
#include "platform/output_file.h"
#include "tools/command.h"

namespace pm::tools {

// A field's stored text as exported: UTF-8, trailing blanks cut. Nothing is made up: a picture
// field that holds only its picture's literals (a number nobody typed) is empty, and a ZIP code
// without its last four digits has no hyphen after it.
std::string exported_text(const data::RECORD& r, data::Field f);
// The notes page as exported: one line of text per line of the page, trailing blanks cut,
// empty lines at the end dropped.
std::string exported_memo(const data::Memo& memo);
// The header row of the CSV export: the field names, then COMMENTS.
std::vector<std::string> exported_header();
// The record in the buffer as a row under that header.
std::vector<std::string> exported_row(const data::Mok& mok);

// Why an export stopped (a write failed, a record could not be read).
struct ExportFailed {
  std::string why;
};

// Reads every record of the open file into the buffer, in position order, and calls `f` for
// each. A record the file lists but cannot read ends the export (ExportFailed): it is not left
// out without a word.
void each_record(data::Mok& mok, const std::function<void()>& f);

// What export was asked for.
struct ExportRequest {
  std::string file;         // empty (or "-"): standard output
  bool bom = false;         // --bom, for CSV: a UTF-8 byte-order mark first
  bool raw_values = false;  // --raw-values, for CSV: values a spreadsheet takes for formulas
                            // as they are, without the guard (csv_guarded)
};

// A CSV row as export writes it: a value beginning with =, + or @ (which spreadsheet programs
// evaluate as a formula) with a ' before it, which they show as text; import takes it off.
std::vector<std::string> csv_guarded(std::vector<std::string> values);

// What a writer wrote: how many of the exporter's noun, and lines to say after that count.
struct Written {
  std::size_t count = 0;
  std::vector<std::string> notes;
};

// Writes every record of the open file to `out`; throws ExportFailed.
using Writer = void (*)(data::Mok& mok, platform::OutputFile& out, const ExportRequest& request,
                        Written* written);

// One kind of file export writes.
struct Exporter {
  // The option that chooses it and names its file ("--xlsx FILE"); empty for the one chosen
  // without an option, which takes its file as an operand or writes to standard output.
  std::string_view option;
  Usage usage;
  // What its count counts, one and more: "exported 2 records".
  std::string_view noun, nouns;
  Writer write;
};

// CSV under exported_header(), one row per record.
void write_csv(data::Mok& mok, platform::OutputFile& out, const ExportRequest& request,
               Written* written);

// A workbook: a header row of the field names (frozen), one row per record, every value a
// text cell (so ZIP codes, telephone numbers and federal IDs keep their leading zeros),
// columns as wide as their fields, the notes wrapped.
void write_workbook(data::Mok& mok, platform::OutputFile& out, const ExportRequest& request,
                    Written* written);

// One vCard 4.0 per contact of each vendor (vcard.cpp tells how records become cards): the
// vendor as ORG, the contact as FN and N, a UID that stays the same from one export to the
// next, every distinct voice, fax and toll-free number as TEL and every distinct address as
// ADR (labelled with their products where a card has more than one), the products in NOTE.
// Records without a VENDOR are left out, and counted in a note.
void write_vcards(data::Mok& mok, platform::OutputFile& out, const ExportRequest& request,
                  Written* written);
// The same cards as vCard 3.0.
void write_vcards3(data::Mok& mok, platform::OutputFile& out, const ExportRequest& request,
                   Written* written);

}  // namespace pm::tools
