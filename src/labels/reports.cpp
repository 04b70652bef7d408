// RPT_ALL, RPT_CLASS and RPT_PRODUCT: one-across mailing labels, one per vendor among
// consecutive records of a key order, sent to the printer as each record is read.
//
// The stream is fixed by the label stock: a page of six lines holds one label; a page opens
// with CR and closes with CR, a line feed for every unused line, and CR. Labels are 161 bytes
// of fields at their full stored width, so every label advances the paper exactly six lines.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fixed.h"
#include "labels/labels.h"
#include "screen/stop.h"

namespace pm::labels {

namespace {

using data::Field;
using data::Key;

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr int kPageLines = 6;
constexpr int kLabelLines = 6;
constexpr std::size_t kLabelBytes = 161;

// Builds the label of `r`: VENDOR / "ATT. " CONTACT / ADD_1 / ADD_2 /
// CITY ", " STATE five blanks ZIP, the lines joined by LF CR and ended by CR LF LF CR.
std::array<std::uint8_t, kLabelBytes> label_of(const data::RECORD& r) {
  std::array<std::uint8_t, kLabelBytes> out{};
  std::size_t n = 0;
  auto put = [&](std::string_view s) {
    for (char c : s) out[n++] = static_cast<std::uint8_t>(c);
  };
  auto put_field = [&](Field f) { put(data::field_text(r, f)); };
  const std::string_view next_line("\n\r", 2);
  put_field(Field::VENDOR);
  put(next_line);
  put("ATT. ");
  put_field(Field::CONTACT);
  put(next_line);
  put_field(Field::ADD_1);
  put(next_line);
  put_field(Field::ADD_2);
  put(next_line);
  put_field(Field::CITY);
  put(", ");
  put_field(Field::STATE);
  put("     ");
  put_field(Field::ZIP);
  put(std::string_view("\r\n\n\r", 4));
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

  void send(std::span<const std::uint8_t> bytes) {
    if (!printer_.write(bytes) && !failure_) failure_ = printer_.error();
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

void report_failure(Context& ctx, const std::string& why) {
  screen::stop(ctx.scr,
               "Labels not printed: " + (why.empty() ? std::string("printer error") : why));
}

struct Run {
  Key key;
  std::optional<Field> filter;  // records whose field equals SELECTION; all when empty
};

// Takes any waiting keys; true when one of them was Ctrl-Esc. Other keys are swallowed so
// that they do not reach the menu afterwards.
bool stop_requested(screen::Screen& scr) {
  while (scr.peek_key() != keys::NONE) {
    if (scr.read_key() == keys::CTRL_ESC) return true;
  }
  return false;
}

void print_labels(Context& ctx, const Run& run) {
  data::Mok& mok = ctx.MOK;
  data::Shared& shared = ctx.shared;
  // The prompt's window is closed: show the menu again while the labels print.
  ctx.scr.flush();

  LabelOutput out(ctx.printer);
  if (!out.open()) {
    report_failure(ctx, *out.failure());
    return;
  }

  const std::uint32_t saved = mok.POINTER();
  mok.CLEAR(-1);
  out.send(CR);  // print head to the start of the line
  mok.SET(run.key);

  bool first = true;
  // The next record that gets a label, left in the record buffer; false when the scan is done.
  auto next_label = [&]() {
    for (;;) {
      if (mok.IS_EOF()) return false;
      mok.NEXT();
      if (mok.ERRORCODE() != 0) return false;  // ran off the end: the buffer was not read
      if (run.filter &&
          !same_text(data::field_text(mok.rec, *run.filter), shared.SELECTION.view())) {
        continue;
      }
      const std::string_view vendor = data::field_text(mok.rec, Field::VENDOR);
      if (!first && same_text(vendor, shared.LAST_VENDOR.view())) continue;
      shared.LAST_VENDOR = vendor;
      first = false;
      return true;
    }
  };

  auto finish = [&]() {
    out.page_footer();
    const std::optional<std::string> failure = out.close();
    mok.GET(saved);  // with no record current at the start this fails quietly
    if (failure) report_failure(ctx, *failure);
  };

  bool more = next_label();
  out.page_header();
  while (more) {
    out.label(mok.rec);
    if (stop_requested(ctx.scr)) return finish();
    more = next_label();
  }
  out.send(CR);
  stop_requested(ctx.scr);  // a Ctrl-Esc here ends the run the same way
  finish();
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
  print_labels(ctx, {Key::BY_ZIP, std::nullopt});
}

void RPT_CLASS(Context& ctx) {
  if (prompt_completed(ctx, WHICH_CLASS)) print_labels(ctx, {Key::BY_CLASS, Field::CLASS});
}

void RPT_PRODUCT(Context& ctx) {
  if (prompt_completed(ctx, WHICH_PRODUC)) print_labels(ctx, {Key::BY_PRODUCT, Field::PRODUCT});
}

}  // namespace pm::labels
