// RPT_ALL, RPT_CLASS and RPT_PRODUCT: one-across mailing labels, one per vendor among
// consecutive records of a key order, sent to the printer as each record is read.
//
// The stream is fixed by the label stock: a page of six lines holds one label; a page opens
// with CR and closes with CR, a line feed for every unused line, and CR. Labels are 161 bytes
// of fields at their full stored width, so every label advances the paper exactly six lines.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/case.h"
#include "base/fixed.h"
#include "data/mok.h"
#include "labels/labels.h"
#include "labels/sheet_render.h"
#include "platform/cp437.h"
#include "platform/printer.h"
#include "screen/look.h"
#include "screen/stop.h"

namespace pm::labels {

namespace {

using data::Field;
using data::Key;

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr int kPageLines = 6;
constexpr int kLabelLines = 6;
// The lines of a label and what joins them; the fields at full width.
constexpr std::string_view kNextLine("\n\r", 2);
constexpr std::string_view kAttention = "ATT. ";
constexpr std::string_view kCityState = ", ";
constexpr std::string_view kStateZip = "     ";
constexpr std::string_view kLabelEnd("\r\n\n\r", 4);
constexpr std::size_t width(Field f) {
  return data::info(f).width;
}
constexpr std::size_t kLabelBytes = width(Field::VENDOR) + kNextLine.size() + kAttention.size() +
                                    width(Field::CONTACT) + kNextLine.size() + width(Field::ADD_1) +
                                    kNextLine.size() + width(Field::ADD_2) + kNextLine.size() +
                                    width(Field::CITY) + kCityState.size() + width(Field::STATE) +
                                    kStateZip.size() + width(Field::ZIP) + kLabelEnd.size();
static_assert(kLabelBytes == 161, "the label stock takes labels of 161 bytes");

// The ZIP as a label shows it: a ZIP without its last four digits loses the hyphen the
// pattern put there ("02134-    " prints as "02134     "); the width stays ten.
std::string zip_of(const data::RECORD& r) {
  std::string zip(data::field_text(r, Field::ZIP));
  if (zip.size() == 10 && zip[5] == '-' && zip.find_first_not_of(' ', 6) == std::string::npos)
    zip[5] = ' ';
  return zip;
}

// Builds the label of `r`: VENDOR / "ATT. " CONTACT / ADD_1 / ADD_2 /
// CITY ", " STATE five blanks ZIP, the lines joined by LF CR and ended by CR LF LF CR.
std::array<std::uint8_t, kLabelBytes> label_of(const data::RECORD& r) {
  std::array<std::uint8_t, kLabelBytes> out{};
  std::size_t n = 0;
  auto put = [&](std::string_view s) {
    for (char c : s) out[n++] = static_cast<std::uint8_t>(c);
  };
  auto put_field = [&](Field f) { put(data::field_text(r, f)); };
  put_field(Field::VENDOR);
  put(kNextLine);
  put(kAttention);
  put_field(Field::CONTACT);
  put(kNextLine);
  put_field(Field::ADD_1);
  put(kNextLine);
  put_field(Field::ADD_2);
  put(kNextLine);
  put_field(Field::CITY);
  put(kCityState);
  put_field(Field::STATE);
  put(kStateZip);
  put(zip_of(r));
  put(kLabelEnd);
  return out;
}

// The printer side of one run: opened once, written piece by piece, closed once (also when the
// run is left by an exception). Write failures are remembered, not acted on, so the run goes
// on and the user is told at the end.
class LabelOutput {
 public:
  explicit LabelOutput(platform::Printer& printer) : printer_(printer) {}
  LabelOutput(const LabelOutput&) = delete;
  LabelOutput& operator=(const LabelOutput&) = delete;
  ~LabelOutput() {
    if (open_) printer_.close();
  }

  bool open() {
    open_ = printer_.open();
    if (!open_) failure_ = printer_.error();
    return open_;
  }

  // After the first failed write nothing more is tried: the run ends.
  void send(std::span<const std::uint8_t> bytes) {
    if (failure_) return;
    if (!printer_.write(bytes)) failure_ = printer_.error();
  }
  void send(std::uint8_t byte) { send(std::span<const std::uint8_t>(&byte, 1)); }

  void page_header() { send(CR); }

  void page_footer() {
    std::array<std::uint8_t, kPageLines + 2> footer{};
    std::size_t n = 0;
    footer[n++] = CR;
    for (int i = lines_used_; i < kPageLines; ++i) footer[n++] = LF;
    footer[n++] = CR;
    send(std::span(footer.data(), n));
    lines_used_ = 0;
  }

  void label(const data::RECORD& r) {
    if (lines_used_ + kLabelLines > kPageLines) {
      page_footer();
      page_header();
    }
    send(label_of(r));
    printer_.mark();  // a stop while the printer is waited for may cut the stream here
    lines_used_ += kLabelLines;
  }

  // Ends the job; the failure to report, if any. The spooler's verdict on the whole job
  // explains more than a broken pipe along the way, so a failed close takes precedence.
  std::optional<std::string> close() {
    open_ = false;
    if (!printer_.close()) return printer_.error();
    return failure_;
  }

  std::optional<std::string> failure() const { return failure_; }

 private:
  platform::Printer& printer_;
  bool open_ = false;
  int lines_used_ = 0;
  std::optional<std::string> failure_;
};

void report_failure(Context& ctx, const RunResult& result) {
  const std::string& why = *result.failure;
  ctx.scr.clear_notice();
  screen::stop(ctx.scr, result.partial ? why
                                       : "Labels not printed: " +
                                             (why.empty() ? std::string("printer error") : why));
}

// 1500 as "1,500".
std::string with_commas(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// ---- the run's watch on the keyboard ---------------------------------------------------------

// The notice line: row 23 of the main menu, between its two bottom help rows, inside the frame.
constexpr int kNoticeRow = 23, kNoticeCol = 2, kNoticeWidth = 78;
// Yellow on blue, as the menu's own highlights.
constexpr std::uint8_t kNoticeColour = screen::colour(screen::pc::YELLOW, screen::pc::BLUE);
constexpr std::int64_t kProgressAfterMs = 500, kProgressEveryMs = 200;

// What a run in the program does between labels: looks for Ctrl-Esc as often as the keyboard
// wants to be asked (taking and dropping any other key), and shows the progress once the run
// has taken half a second.
class Watch {
 public:
  Watch(screen::Screen& scr, std::string destination, const std::function<std::int64_t()>& clock)
      : scr_(scr),
        destination_(std::move(destination)),
        clock_(clock),
        interval_(scr.keyboard().poll_interval_ms()),
        start_(clock_()) {}

  // After each label; true when the user asked to stop.
  bool stop_requested(std::size_t labels) {
    const std::int64_t now = clock_();
    if (now - start_ >= kProgressAfterMs && now >= next_progress_) {
      next_progress_ = now + kProgressEveryMs;
      scr_.notice(kNoticeRow, kNoticeCol, kNoticeWidth,
                  screen::Screen::centre("Printing labels to " + destination_ + ": " +
                                             std::to_string(labels) + " so far. Ctrl-Esc stops.",
                                         kNoticeWidth),
                  kNoticeColour);
      scr_.flush();
    }
    if (interval_ > 0) {
      if (now < next_poll_) return false;
      next_poll_ = now + interval_;
    }
    return keys_say_stop();
  }

  // Takes any waiting keys; true when one of them was Ctrl-Esc. Other keys are swallowed so
  // that they do not reach the menu afterwards.
  bool keys_say_stop() {
    while (scr_.peek_key() != keys::NONE) {
      if (scr_.read_key() == keys::CTRL_ESC) return true;
    }
    return false;
  }

 private:
  screen::Screen& scr_;
  std::string destination_;
  const std::function<std::int64_t()>& clock_;
  int interval_;
  std::int64_t start_;
  std::int64_t next_poll_ = 0, next_progress_ = 0;
};

// ---- the scan: one label record after another ------------------------------------------------

// The key order and filter of a run. A filtered run starts at the first key entry of the
// selected value and ends at the first entry past it: the key orders by that field first (a..z
// folded), so every record that can match stands in that one stretch. A label needs no memo,
// so the records are read without theirs.
class Scan {
 public:
  Scan(data::Mok& mok, data::Shared& shared, Pick pick)
      : mok_(mok), shared_(shared), records_only_(mok) {
    switch (pick) {
      case Pick::ALL:
        key_ = Key::BY_ZIP;
        break;
      case Pick::CLASS:
        key_ = Key::BY_CLASS, filter_ = Field::CLASS;
        break;
      case Pick::PRODUCT:
        key_ = Key::BY_PRODUCT, filter_ = Field::PRODUCT;
        break;
    }
  }

  // Notes the current record, then positions before the first record of the run, the buffer
  // cleared to its lowest values.
  void start() {
    saved_ = mok_.POINTER();
    mok_.CLEAR(-1);
    if (!filter_) {
      mok_.SET(key_);
      return;
    }
    const std::string_view selection = shared_.SELECTION.view();
    const std::size_t width = data::info(*filter_).width;
    if (!is_blank(selection.substr(std::min(width, selection.size())))) {
      ended_ = true;  // longer than the field: no record can hold it
      return;
    }
    auto field = data::field(mok_.rec, *filter_);
    for (std::size_t i = 0; i < width; ++i) field[i] = i < selection.size() ? selection[i] : ' ';
    group_ = data::key_value(mok_.rec, key_).substr(0, width);
    mok_.SET(key_, key_);
    mok_.CLEAR(-1);
  }

  // Reads the record noted by start() back into the buffer. With no record current then this
  // fails quietly, and the buffer keeps the last record the scan read, with its memo.
  void end() {
    mok_.GET(saved_);
    records_only_.finish();
  }

  // The next record that gets a label, left in the record buffer; false when the scan is done.
  bool next() {
    while (!ended_) {
      if (mok_.IS_EOF()) break;
      mok_.NEXT();
      if (mok_.ERRORCODE() != 0) break;  // ran off the end: the buffer was not read
      if (filter_) {
        const std::string_view value = data::field_text(mok_.rec, *filter_);
        if (!in_group(value)) break;
        if (!same_text(value, shared_.SELECTION.view())) continue;
      }
      const std::string_view vendor = data::field_text(mok_.rec, Field::VENDOR);
      if (!first_ && same_text(vendor, shared_.LAST_VENDOR.view())) continue;
      shared_.LAST_VENDOR = vendor;
      first_ = false;
      return true;
    }
    ended_ = true;
    return false;
  }

 private:
  bool in_group(std::string_view value) const {
    for (std::size_t i = 0; i < group_.size(); ++i) {
      if (upper_ascii(value[i]) != group_[i]) return false;
    }
    return true;
  }

  data::Mok& mok_;
  data::Shared& shared_;
  data::Mok::RecordsOnly records_only_;
  std::uint32_t saved_ = 0;
  Key key_ = Key::BY_ZIP;
  std::optional<Field> filter_;
  std::string group_;
  bool first_ = true, ended_ = false;
};

// ---- label sheets ----------------------------------------------------------------------------

std::string utf8(std::string_view cp437) {
  return cp437::to_utf8(rtrim(cp437));
}

LabelLines lines_of(const data::RECORD& r) {
  auto f = [&](Field x) { return utf8(data::field_text(r, x)); };
  std::string last = f(Field::CITY) + ", " + f(Field::STATE);
  const std::string zip = utf8(zip_of(r));
  if (!zip.empty()) last += "  " + zip;
  return {f(Field::VENDOR), utf8("ATT. " + std::string(data::field_text(r, Field::CONTACT))),
          f(Field::ADD_1), f(Field::ADD_2), last};
}

// The PDF side of one run: the job starts with the first label (a run without labels sends
// nothing), the document streams to the printer as cairo makes it and ends with the run.
class SheetOutput {
 public:
  SheetOutput(platform::Printer& printer, const SheetChoice& choice)
      : printer_(printer), choice_(choice) {}
  SheetOutput(const SheetOutput&) = delete;
  SheetOutput& operator=(const SheetOutput&) = delete;
  ~SheetOutput() {
    if (open_) printer_.close();
  }

  // False when the printer cannot be opened (failure() says why); nothing more is sent then.
  bool label(const data::RECORD& r) {
    if (!render_) {
      if (!printer_.open()) {
        failure_ = printer_.error();
        return false;
      }
      open_ = true;
      render_ = SheetRender::pdf(choice_.sheet, choice_.start_at,
                                 [this](std::span<const std::uint8_t> bytes) {
                                   if (!failure_ && !printer_.write(bytes))
                                     failure_ = printer_.error();
                                 });
    }
    render_->add(lines_of(r));
    return true;
  }

  std::optional<std::string> close() {
    if (!open_) return failure_;
    std::string error;
    if (!render_->finish(&error) && !failure_) failure_ = "cannot make the PDF: " + error;
    open_ = false;
    if (!printer_.close()) return printer_.error();
    return failure_;
  }

  bool sent() const { return render_ != nullptr; }
  int cut_lines() const { return render_ ? render_->cut_lines() : 0; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  platform::Printer& printer_;
  const SheetChoice& choice_;
  bool open_ = false;
  std::unique_ptr<SheetRender> render_;
  std::optional<std::string> failure_;
};

// ---- one run ---------------------------------------------------------------------------------

// The whole run, in either form. `watch` (the program's screen) may stop it after any label.
RunResult run(data::Mok& mok, data::Shared& shared, Pick pick, platform::Printer& printer,
              const SheetChoice* sheet, Watch* watch, const std::function<bool()>& stop = {}) {
  RunResult result;
  Scan scan(mok, shared, pick);
  auto stop_after = [&]() {
    return (watch && watch->stop_requested(result.labels)) || (stop && stop());
  };
  printer.set_title(job_title(pick, shared.SELECTION.view()));

  if (sheet) {
    if (sheet->for_queue) result.sheet_for_queue = sheet->sheet.name;
    SheetOutput out(printer, *sheet);
    scan.start();
    while (scan.next()) {
      if (!out.label(mok.rec)) break;
      ++result.labels;
      if (out.failure()) break;  // the first failed write ends the run
      if (printer.stop_requested() || stop_after()) {
        result.stopped = true;
        break;
      }
    }
    if (!result.stopped && watch) watch->keys_say_stop();  // keys typed meanwhile are dropped
    result.sent = out.sent();
    result.cut_lines = out.cut_lines();
    result.failure = out.close();
    // A stop while the printer was waited for: the document was finished all the same.
    if (printer.stop_requested()) result.stopped = true;
    if (result.failure && !result.sent) result.labels = 0;
    if (!result.failure) result.job = printer.job();
    scan.end();
    return result;
  }

  LabelOutput out(printer);
  if (!out.open()) {
    result.failure = out.failure();
    return result;
  }
  result.sent = true;
  scan.start();
  out.send(CR);  // print head to the start of the line
  bool more = scan.next();
  out.page_header();
  while (more) {
    out.label(mok.rec);
    ++result.labels;
    if (out.failure()) break;  // the first failed write ends the run
    if (printer.stop_requested() || stop_after()) {
      result.stopped = true;
      break;
    }
    more = scan.next();
  }
  if (!result.stopped) {
    out.send(CR);
    if (watch) watch->keys_say_stop();  // a Ctrl-Esc here ends the run the same way
  }
  out.page_footer();
  result.failure = out.close();
  if (printer.stop_requested()) {
    // Stopped while the printer was waited for: the labels that went out whole count, the
    // ones gathered after the label being printed were dropped.
    const std::size_t made = result.labels;
    result.stopped = true;
    result.labels = printer.marks_out();
    if (result.failure) {
      std::size_t total = made;
      const auto last_vendor = shared.LAST_VENDOR;
      while (scan.next()) ++total;
      shared.LAST_VENDOR = last_vendor;
      result.failure = "Labels stopped after " + with_commas(result.labels) + " of " +
                       with_commas(total) + ": the printer did not take the rest";
      result.partial = true;
    }
  }
  if (!result.failure) result.job = printer.job();
  scan.end();
  return result;
}

void print_and_tell(Context& ctx, Pick pick) {
  // The prompt's window is closed: show the menu again while the labels print.
  ctx.scr.flush();
  if (ctx.before_labels) ctx.before_labels();
  const std::string destination = ctx.printer.destination();
  Watch watch(ctx.scr, destination, ctx.steady_ms);
  const RunResult result = run(ctx.MOK, ctx.shared, pick, ctx.printer, ctx.sheet, &watch);
  if (result.failure) {
    report_failure(ctx, result);
    return;
  }
  ctx.scr.notice(
      kNoticeRow, kNoticeCol, kNoticeWidth,
      screen::Screen::centre(notice_of(result, pick, ctx.shared.SELECTION.view(), destination),
                             kNoticeWidth),
      kNoticeColour);
}

// Runs the prompt and tells whether the user completed it. The prompt sets ACTION to 0 only on
// completion, so a value it cannot produce is put there first; left with Esc or Ctrl-Esc, the
// caller's value comes back and nothing is printed.
bool prompt_completed(Context& ctx, void (*prompt)(Context&)) {
  constexpr std::int16_t kPending = -1;
  const std::int16_t before = ctx.shared.ACTION;
  ctx.shared.ACTION = kPending;
  try {
    prompt(ctx);
  } catch (...) {
    ctx.shared.ACTION = before;
    throw;
  }
  if (ctx.shared.ACTION == data::ACTION_DONE) return true;
  ctx.shared.ACTION = before;
  return false;
}

}  // namespace

void RPT_ALL(Context& ctx) {
  print_and_tell(ctx, Pick::ALL);
}

void RPT_CLASS(Context& ctx) {
  if (prompt_completed(ctx, WHICH_CLASS)) print_and_tell(ctx, Pick::CLASS);
}

void RPT_PRODUCT(Context& ctx) {
  if (prompt_completed(ctx, WHICH_PRODUC)) print_and_tell(ctx, Pick::PRODUCT);
}

RunResult print_labels(data::Mok& mok, data::Shared& shared, Pick pick, platform::Printer& printer,
                       const std::optional<SheetChoice>& sheet, const std::function<bool()>& stop) {
  return run(mok, shared, pick, printer, sheet ? &*sheet : nullptr, nullptr, stop);
}

bool preview_labels(data::Mok& mok, data::Shared& shared, Pick pick, const SheetChoice& sheet,
                    const std::string& png_path, std::string* error, std::size_t* drawn) {
  constexpr double kPixelsPerInch = 100;
  auto render = SheetRender::picture(sheet.sheet, sheet.start_at, kPixelsPerInch);
  Scan scan(mok, shared, pick);
  scan.start();
  std::size_t n = 0;
  while (!render->first_sheet_full() && scan.next()) {
    render->add(lines_of(mok.rec));
    ++n;
  }
  scan.end();
  if (drawn) *drawn = n;
  if (!render->finish(error)) return false;
  auto file = platform::document_file_printer(png_path, {data::kRecordFile});
  return render->write_png(*file, error);
}

std::string preview_notice(std::size_t drawn, const Sheet& sheet, const std::string& png_path) {
  return "the first sheet of " + sheet.name + ", " + std::to_string(drawn) +
         (drawn == 1 ? " label" : " labels") + ", drawn to " + png_path;
}

RunResult print_test_sheet(const Sheet& sheet, platform::Printer& printer) {
  RunResult result;
  printer.set_title("PROMAVEN labels: test sheet " + sheet.name);
  if (!printer.open()) {
    result.failure = printer.error();
    return result;
  }
  result.sent = true;
  auto render = SheetRender::test_sheet(sheet, [&](std::span<const std::uint8_t> bytes) {
    if (!result.failure && !printer.write(bytes)) result.failure = printer.error();
  });
  char offset[64];
  std::snprintf(offset, sizeof offset, "offset %.1f,%.1f mm", sheet.offset_x * 25.4 / 72,
                sheet.offset_y * 25.4 / 72);
  for (int cell = 0; cell < sheet.per_page(); ++cell) render->add({sheet.name, offset, "", "", ""});
  result.labels = static_cast<std::size_t>(sheet.per_page());
  std::string error;
  if (!render->finish(&error) && !result.failure) result.failure = "cannot make the PDF: " + error;
  const bool closed = printer.close();
  if (!result.failure && !closed) result.failure = printer.error();
  if (!result.failure) result.job = printer.job();
  return result;
}

std::string test_sheet_notice(const RunResult& result, const Sheet& sheet,
                              const std::string& destination) {
  std::string out = "the test sheet of " + sheet.name + " (" + std::to_string(result.labels) +
                    " cells) to " + destination;
  if (!result.job.empty()) out += ", job " + result.job;
  return out;
}

std::string job_title(Pick pick, std::string_view selection) {
  switch (pick) {
    case Pick::ALL:
      return "PROMAVEN labels: all vendors";
    case Pick::CLASS:
      return "PROMAVEN labels: class " + utf8(selection);
    case Pick::PRODUCT:
      return "PROMAVEN labels: product " + utf8(selection);
  }
  return "PROMAVEN labels";
}

std::string notice_of(const RunResult& result, Pick pick, std::string_view selection,
                      const std::string& destination) {
  const auto n = result.labels;
  if (n == 0 && !result.stopped) {
    if (pick == Pick::ALL) return "no records to label";
    const bool is_class = pick == Pick::CLASS;
    const std::string_view value = rtrim(selection);
    std::string out = std::string("no record has ") + (is_class ? "CLASS" : "PRODUCT") + " \"" +
                      std::string(value) + "\"";
    bool small = false;
    for (char c : value) small = small || (c >= 'a' && c <= 'z');
    if (small)
      out += is_class ? " (classes are stored in capitals)" : " (products are stored in capitals)";
    return out;
  }
  std::string out = std::to_string(n) + (n == 1 ? " label to " : " labels to ") + destination;
  if (!result.job.empty()) out += ", job " + result.job;
  if (!result.sheet_for_queue.empty()) out += ", on " + result.sheet_for_queue + " sheets";
  if (result.cut_lines > 0)
    out += " (" + std::to_string(result.cut_lines) + (result.cut_lines == 1 ? " line" : " lines") +
           " cut to fit)";
  if (result.stopped) out = "Stopped by Ctrl-Esc: " + out;
  return out;
}

}  // namespace pm::labels
