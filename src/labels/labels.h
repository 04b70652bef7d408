// Mailing labels: the selection prompts and the three label reports.
//
// All five take no arguments and return nothing; they talk through the record buffer of MOK
// and the shared variables SELECTION, LAST_VENDOR and ACTION.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/context.h"
#include "labels/sheets.h"

namespace pm::labels {

// The prompts: a 12 x 50 brown window next to the menu item that was chosen, asking for the one
// class (product) to print labels for. The entry field edits SELECTION directly and shows its
// current value: SELECTION is never cleared, so each prompt opens with the last text typed into
// either of them.
// On completion (Enter, Down or Ctrl-Enter in the entry field): SELECTION holds the text
// left-justified, blank-padded, in the case typed; ACTION is 0.
// Left with Esc (a second Esc after a changed text was restored): SELECTION and ACTION are as
// they were. Left with Ctrl-Esc: SELECTION holds what was typed so far; ACTION is unchanged.
// REQUIRES: a screen is open (the window is placed next to its current field).
void WHICH_CLASS(Context& ctx);
void WHICH_PRODUC(Context& ctx);

// The reports: one label per vendor among consecutive records of a key order, sent to
// ctx.printer as each record is read; RPT_ALL in ZIP order, RPT_CLASS the records whose CLASS
// equals SELECTION (by class, vendor, product), RPT_PRODUCT the records whose PRODUCT equals
// SELECTION (by product, vendor, class). Texts compare as stored: trailing blanks do not count,
// letter case does.
// The stream: CR; a page header CR; each label as 161 bytes, consecutive labels separated by
// CR CR CR; after the last label CR, then the page footer CR CR (for a run without labels:
// CR, six LF, CR). The printer is opened once and closed once per run.
// Ctrl-Esc pressed while labels print stops after the label being printed (the page footer is
// still sent); other keys pressed meanwhile are swallowed. They open no screen of their own.
// Afterwards the record that was current before the run is current again (with none current
// before, the buffer keeps the last record read).
// RPT_CLASS and RPT_PRODUCT first ask with their prompt; a prompt left with Esc or Ctrl-Esc
// prints nothing and leaves the printer untouched.
// A printer that cannot be opened, written or closed is reported in the stop ("Labels not
// printed: " and the printer's error); when the open fails nothing further is sent and the
// record buffer is untouched.
//
// Beyond that: the stream is handed to the printer as it is made (a buffering printer in front
// gathers it); the keyboard is asked for a stop as often as it wants to be (every label for
// scripted keyboards, every 10 ms for a terminal). Class and product runs position on the
// selected group and stop after it. When ctx.sheet names a sheet the labels are a PDF of that
// sheet instead, and a run without labels sends nothing at all. After the run a notice
// over the menu's bottom help rows says what happened (see notice_of); while a run takes
// longer than half a second (by ctx.steady_ms) the same line shows its progress.
void RPT_ALL(Context& ctx);
void RPT_CLASS(Context& ctx);
void RPT_PRODUCT(Context& ctx);

// ---- label sheets and runs without screens ----

// A label sheet and the cell of its first sheet the first label goes to (1-based, across then
// down: a partly used sheet).
struct SheetChoice {
  Sheet sheet;
  int start_at = 1;
  bool for_queue = false;  // chosen because the queue prints pages, not the raw stream
};
enum class Pick : std::uint8_t { ALL, CLASS, PRODUCT };

struct RunResult {
  std::size_t labels = 0;              // labels sent
  bool stopped = false;                // by Ctrl-Esc
  bool sent = false;                   // a job went to the printer
  int cut_lines = 0;                   // sheet lines cut to fit even at the smallest type
  std::optional<std::string> failure;  // the printer's failure
  bool partial = false;         // the failure says how many labels went out (a stop the printer
                                // did not let finish): it is said as it is
  std::string job;              // the spooler's job id ("PDF-12"); empty for a file
  std::string sheet_for_queue;  // the sheet's name, when it was chosen for the queue
};

// A run of the reports' scan (CLASS and PRODUCT select shared.SELECTION) to `printer`, as the
// raw stream or, with `sheet`, as its PDF; nothing asks for a stop. The record buffer and
// LAST_VENDOR end as after the reports.
// `stop`, when given, is asked after every label: true ends the run there as Ctrl-Esc does
// (the page footer still sent, result.stopped set).
RunResult print_labels(data::Mok& mok, data::Shared& shared, Pick pick, platform::Printer& printer,
                       const std::optional<SheetChoice>& sheet,
                       const std::function<bool()>& stop = {});
// The first sheet of that run as a PNG picture (the cells outlined); nothing is printed.
// *drawn: the labels on it. The picture is written as a document job of
// platform::document_file_printer (a FIFO or device in place, with its timeout).
bool preview_labels(data::Mok& mok, data::Shared& shared, Pick pick, const SheetChoice& sheet,
                    const std::string& png_path, std::string* error, std::size_t* drawn = nullptr);
// What a preview says afterwards: "the first sheet of 5160, 21 labels, drawn to sheet.png".
std::string preview_notice(std::size_t drawn, const Sheet& sheet, const std::string& png_path);
// What a run says afterwards: "21 labels to LABELS.PRN", "21 labels to PDF, job PDF-12", "no
// record has CLASS "aa" (classes are stored in capitals)", ... `destination` names where the
// labels went.
std::string notice_of(const RunResult& result, Pick pick, std::string_view selection,
                      const std::string& destination);
// One sheet for calibration to `printer`: every cell outlined with a cross at its centre and
// the sheet's name and offset in it, so that it can be held against a blank sheet. The result
// counts the cells.
RunResult print_test_sheet(const Sheet& sheet, platform::Printer& printer);
// What it says afterwards: "the test sheet of 5160 (30 cells) to PDF, job PDF-4".
std::string test_sheet_notice(const RunResult& result, const Sheet& sheet,
                              const std::string& destination);

// The title of a run's spooler job: "PROMAVEN labels: all vendors", "... class A", "...
// product MUGS" (UTF-8).
std::string job_title(Pick pick, std::string_view selection);

}  // namespace pm::labels
