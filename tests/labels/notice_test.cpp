// What a label run says over the menu afterwards, its progress line, and how often a run asks
// the keyboard for a stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/fixed.h"
#include "labels/labels.h"
#include "menu_standin.h"
#include "support/harness.h"

namespace pm::test {
namespace {

using data::Field;

constexpr int kRow = 23;  // between the menu's two bottom help rows

std::vector<data::RECORD> three() {
  return {
      rec({"PRODUCT=PEN", "CLASS=WRITE", "VENDOR=ACME", "ZIP=10000-0001"}),
      rec({"PRODUCT=MUG", "CLASS=DRINK", "VENDOR=BOLT", "ZIP=20000-0002"}),
      rec({"PRODUCT=PEN", "CLASS=WRITE", "VENDOR=CRANE", "ZIP=30000-0003"}),
  };
}

std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

TEST(LabelNotice, SaysWhatTheRunDid) {
  struct Case {
    const char* keys;
    const char* notice;
  };
  const Case cases[] = {
      {"F<ret>", "3 labels to the printer"},
      {"G<ret>DRINK<ret>", "1 label to the printer"},
      {"G<ret>write<ret>", "no record has CLASS \"write\" (classes are stored in capitals)"},
      {"G<ret>TOYS<ret>", "no record has CLASS \"TOYS\""},
      {"H<ret>mug<ret>", "no record has PRODUCT \"mug\" (products are stored in capitals)"},
      {"H<ret>PEN<ret>", "2 labels to the printer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Harness h(three());
    EXPECT_FALSE(h.run(label_menu, c.keys));  // the menu waits with the notice shown
    EXPECT_EQ(trimmed(h.text(kRow, 2, 78)), c.notice);
    EXPECT_EQ(h.attr(kRow, 40), 0x1E);
  }
  Harness empty;
  EXPECT_FALSE(empty.run(label_menu, "F<ret>"));
  EXPECT_EQ(trimmed(empty.text(kRow, 2, 78)), "no records to label");
}

// The next key takes the notice away and then acts as it always does: Down moves the highlight
// from F to G, and Enter on G opens its prompt over a menu without the notice.
TEST(LabelNotice, NextKeyRemovesItAndActs) {
  Harness h(three());
  EXPECT_FALSE(h.run(label_menu, "F<ret>"));
  const std::string before = h.text(kRow);
  ASSERT_NE(trimmed(before), "");
  Harness g(three());
  EXPECT_FALSE(g.run(label_menu, "F<ret><pause><down>"));
  EXPECT_EQ(trimmed(g.text(kRow, 2, 78)), "");
  EXPECT_EQ(g.attr(kItemRowG, kItemCol), 0x4E);  // the highlight moved to " G "
  EXPECT_EQ(g.attr(kItemRowF, kItemCol), 0x1E);
  EXPECT_EQ(g.printer.jobs(), 1);
  // Esc leaves the menu at once, as without a notice.
  Harness e(three());
  EXPECT_TRUE(e.run(label_menu, "F<ret><pause><esc>"));
}

// A clock for the run that moves on `step` milliseconds each time it is read.
std::function<std::int64_t()> step_clock(std::int64_t step) {
  return [now = std::int64_t{0}, step]() mutable { return now += step; };
}

std::vector<data::RECORD> vendors(int n) {
  std::vector<data::RECORD> out;
  for (int i = 0; i < n; ++i) {
    data::RECORD r = rec({"PRODUCT=PEN", "CLASS=A"});
    assign(data::field(r, Field::VENDOR), "VENDOR " + std::to_string(1000 + i));
    assign(data::field(r, Field::ZIP), std::to_string(10000 + i) + "-0000");
    out.push_back(r);
  }
  return out;
}

// A keyboard that notes what the notice line shows each time it is asked, and has a Ctrl-Esc
// ready from a given ask on; `interval` is what it tells the run.
class WatchedKeyboard final : public platform::Keyboard {
 public:
  WatchedKeyboard(const Harness& h, int interval, int ctrl_esc_from_ask)
      : h_(h), interval_(interval), from_(ctrl_esc_from_ask) {}
  keys::Code peek_key() override {
    ++asks;
    lines.push_back(h_.text(kRow, 2, 78));  // what the display was last sent
    return from_ > 0 && asks >= from_ && !taken_ ? keys::CTRL_ESC : keys::NONE;
  }
  keys::Code read_key() override {
    if (from_ > 0 && asks >= from_ && !taken_) {
      taken_ = true;
      return keys::CTRL_ESC;
    }
    throw platform::ScriptEnd();
  }
  int poll_interval_ms() const override { return interval_; }
  int asks = 0;
  std::vector<std::string> lines;

 private:
  const Harness& h_;
  int interval_, from_;
  bool taken_ = false;
};

TEST(LabelNotice, ProgressWhileALongRunPrints) {
  Harness h(vendors(12));
  WatchedKeyboard kb(h, 0, 0);
  screen::Screen scr(kb, h.display, h.speaker);
  Context ctx{h.mok, h.shared, scr, h.printer};
  ctx.steady_ms = step_clock(100);  // every label takes a tenth of a second
  labels::RPT_ALL(ctx);
  ASSERT_GE(kb.lines.size(), 12u);
  EXPECT_EQ(trimmed(kb.lines[0]), "") << "nothing before half a second";
  bool shown = false;
  for (const std::string& line : kb.lines) {
    if (trimmed(line).rfind("Printing labels to the printer: ", 0) == 0) {
      shown = true;
      EXPECT_NE(line.find("so far. Ctrl-Esc stops."), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(trimmed(scr.row_text(kRow, 2, 78)), "12 labels to the printer");
}

// A terminal is asked every 10 ms, not after every label; a Ctrl-Esc waiting is still seen
// well within 50 ms and the run stops there.
TEST(LabelNotice, TerminalIsAskedEveryTenMillisecondsAndCtrlEscStopsSoon) {
  Harness h(vendors(60));
  WatchedKeyboard kb(h, 10, 2);  // Ctrl-Esc from the second ask on
  screen::Screen scr(kb, h.display, h.speaker);
  Context ctx{h.mok, h.shared, scr, h.printer};
  ctx.steady_ms = step_clock(1);  // a label a millisecond
  labels::RPT_ALL(ctx);
  const std::string out = h.printer.text();
  std::size_t labels = 0;
  for (std::size_t at = out.find("VENDOR "); at != std::string::npos;
       at = out.find("VENDOR ", at + 1))
    ++labels;
  EXPECT_EQ(kb.asks, 2);
  EXPECT_GT(labels, 1u);
  EXPECT_LE(labels, 50u) << "a stop more than 50 ms after the key";
  EXPECT_EQ(trimmed(scr.row_text(kRow, 2, 78)),
            "Stopped by Ctrl-Esc: " + std::to_string(labels) + " labels to the printer");
}

// With a sheet in use the menu's runs make PDF documents: the notice counts the labels, a run
// without labels sends nothing, and a printer that fails is reported in the stop as always.
TEST(LabelNotice, RunsOnASheet) {
  std::string error;
  const labels::SheetChoice sheet{*labels::find_sheet("5160", &error), 1};
  Harness h(three());
  h.ctx.sheet = &sheet;
  EXPECT_FALSE(h.run(label_menu, "G<ret>WRITE<ret>"));
  EXPECT_EQ(trimmed(h.text(kRow, 2, 78)), "2 labels to the printer");
  EXPECT_EQ(h.printer.jobs(), 1);
  EXPECT_EQ(h.printer.text().rfind("%PDF-", 0), 0u);

  Harness none(three());
  none.ctx.sheet = &sheet;
  EXPECT_FALSE(none.run(label_menu, "G<ret>write<ret>"));
  EXPECT_EQ(none.printer.jobs(), 0);
  EXPECT_EQ(trimmed(none.text(kRow, 2, 78)),
            "no record has CLASS \"write\" (classes are stored in capitals)");

  Harness broken(three());
  broken.ctx.sheet = &sheet;
  broken.printer.set_failing(true);
  EXPECT_FALSE(broken.run(label_menu, "F<ret>"));
  EXPECT_NE(broken.dump().find("Labels not printed: printer failure (test)"), std::string::npos)
      << broken.dump();
}

}  // namespace
}  // namespace pm::test
