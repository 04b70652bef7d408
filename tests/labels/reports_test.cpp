// The label reports: the exact printer stream of each kind of run, the stop, the record
// buffer afterwards, and printers that fail.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/fixed.h"
#include "labels/labels.h"
#include "menu_standin.h"
#include "support/harness.h"

namespace pm::test {
namespace {

using data::RECORD;

// Six records; vendor data repeated in each product record, as the form stores it.
//   ZIP order:   3 ACME, 4 BOLT, 1 ACME, 2 ACME, 5 CRANE, 6 DUCK
//   class order: DRINK 3 ACME, 4 BOLT; WRITE 1 ACME, 2 ACME, 5 CRANE, 6 DUCK ("write")
std::vector<RECORD> six() {
  return {
      rec({"PRODUCT=PEN", "CLASS=WRITE", "VENDOR=ACME PROMOTIONS", "CONTACT=JO SMITH",
           "ADD_1=12 MAIN ST", "CITY=SPRINGFIELD", "STATE=IL", "ZIP=30000-0001"}),
      rec({"PRODUCT=PENCIL", "CLASS=WRITE", "VENDOR=ACME PROMOTIONS", "CONTACT=JO SMITH",
           "ADD_1=12 MAIN ST", "CITY=SPRINGFIELD", "STATE=IL", "ZIP=30000-0001"}),
      rec({"PRODUCT=MUG", "CLASS=DRINK", "VENDOR=ACME PROMOTIONS", "CONTACT=AL JONES",
           "ADD_1=9 DOCK RD", "ADD_2=UNIT 4", "CITY=BAYTOWN", "STATE=TX", "ZIP=10000-0002"}),
      rec({"PRODUCT=CUP", "CLASS=DRINK", "VENDOR=BOLT & CO", "CONTACT=MAY LEE", "ADD_1=PO BOX 7",
           "CITY=DOVER", "STATE=DE", "ZIP=20000-0003"}),
      rec({"PRODUCT=PEN", "CLASS=WRITE", "VENDOR=CRANE INC", "CONTACT=BO KIM", "ADD_1=1 HILL AVE",
           "CITY=ALBANY", "STATE=NY", "ZIP=40000-0004"}),
      rec({"PRODUCT=pen", "CLASS=write", "VENDOR=DUCK LTD", "CONTACT=ED DOE", "ADD_1=3 LAKE LN",
           "CITY=FARGO", "STATE=ND", "ZIP=50000-0005"}),
  };
}

std::string padded(std::string_view s, std::size_t n) {
  std::string out(s.substr(0, n));
  out.resize(n, ' ');
  return out;
}

// The 161 bytes of a label, from the table of its lines.
std::string label(const RECORD& r) {
  auto f = [&](data::Field x) { return std::string(data::field_text(r, x)); };
  using data::Field;
  return f(Field::VENDOR) + "\n\r" + "ATT. " + f(Field::CONTACT) + "\n\r" + f(Field::ADD_1) +
         "\n\r" + f(Field::ADD_2) + "\n\r" + f(Field::CITY) + ", " + f(Field::STATE) + "     " +
         f(Field::ZIP) + "\r\n\n\r";
}

const std::string kEmptyRun = "\r\r\r\r\n\n\n\n\n\n\r";

// The whole stream of a run printing these labels: CR, the page header, the labels separated
// by footer and header, the closing CR and the footer. `stopped`: Ctrl-Esc after the last one,
// so the closing CR is not sent.
std::string stream(const std::vector<std::string>& labels, bool stopped = false) {
  if (labels.empty()) return kEmptyRun;
  std::string out = "\r\r";
  for (std::size_t i = 0; i < labels.size(); ++i) out += (i ? "\r\r\r" : "") + labels[i];
  return out + (stopped ? "\r\r" : "\r\r\r");
}

std::string labels_of(const std::vector<RECORD>& recs, std::initializer_list<int> positions,
                      bool stopped = false) {
  std::vector<std::string> out;
  for (int p : positions) out.push_back(label(recs[static_cast<std::size_t>(p - 1)]));
  return stream(out, stopped);
}

std::string vendor(const std::vector<RECORD>& recs, int position) {
  return std::string(
      data::field_text(recs[static_cast<std::size_t>(position - 1)], data::Field::VENDOR));
}

std::string printed(const platform::CapturePrinter& p) {
  return p.text();
}

TEST(Labels, OneLabelIsTheseExactBytes) {
  Harness h({rec({"VENDOR=ACME PROMOTIONS", "CONTACT=JO SMITH", "ADD_1=12 MAIN ST", "ADD_2=SUITE 4",
                  "CITY=SPRINGFIELD", "STATE=IL", "ZIP=62701-1234"})});
  EXPECT_TRUE(h.run(label_menu, "F<ret><pause><esc>"));
  const std::string one =
      "ACME PROMOTIONS               \n\r"
      "ATT. JO SMITH       \n\r"
      "12 MAIN ST                    \n\r"
      "SUITE 4                       \n\r"
      "SPRINGFIELD         , IL     62701-1234\r\n\n\r";
  ASSERT_EQ(one.size(), 161u);
  EXPECT_EQ(printed(h.printer), "\r\r" + one + "\r\r\r");
  EXPECT_EQ(h.printer.jobs(), 1);
  EXPECT_FALSE(h.printer.is_open());
}

struct RunCase {
  const char* name;
  const char* keys;                   // on the stand-in menu, then Esc leaves it
  const char* last_vendor;            // LAST_VENDOR left by an earlier run
  std::initializer_list<int> labels;  // record positions, in the order printed
};

const RunCase kRuns[] = {
    {"all vendors in ZIP order: A, B, A again, one label for adjacent A",
     "F<ret>",
     "",
     {3, 4, 1, 5, 6}},
    {"class: one label for two products of one vendor", "G<ret>WRITE<ret>", "", {1, 5}},
    {"class: the same vendor again in another class", "G<ret>DRINK<ret>", "", {3, 4}},
    {"class typed in lower case matches only lower case", "G<ret>write<ret>", "", {6}},
    {"class in mixed case matches nothing", "G<ret>Write<ret>", "", {}},
    {"first label equal to the last vendor of an earlier run",
     "G<ret>WRITE<ret>",
     "ACME PROMOTIONS",
     {1, 5}},
    {"product: the whole text, not a prefix", "H<ret>PEN<ret>", "", {1, 5}},
    {"product typed with leading blanks", "H<ret>  CUP<ret>", "BOLT & CO", {4}},
    {"product nobody offers", "H<ret>PENS<ret>", "CRANE INC", {}},
};

TEST(Labels, StreamOfEachRun) {
  const auto recs = six();
  for (const RunCase& c : kRuns) {
    SCOPED_TRACE(c.name);
    Harness h(recs);
    h.shared.LAST_VENDOR = c.last_vendor;
    h.mok.GET(2);
    EXPECT_TRUE(h.run(label_menu, std::string(c.keys) + "<pause><esc>"));
    EXPECT_EQ(printed(h.printer), labels_of(recs, c.labels));
    EXPECT_EQ(h.printer.jobs(), 1);
    EXPECT_FALSE(h.printer.is_open());
    // The record current before the run is current again.
    EXPECT_EQ(h.mok.POINTER(), 2u);
    EXPECT_EQ(data::field_text(h.mok.rec, data::Field::PRODUCT), padded("PENCIL", 25));
    const int last = c.labels.size() ? *std::prev(c.labels.end()) : 0;
    EXPECT_EQ(h.shared.LAST_VENDOR.view(), last ? vendor(recs, last) : padded(c.last_vendor, 30));
  }
}

TEST(Labels, EmptyFilePrintsTheEmptyPage) {
  Harness h;
  EXPECT_TRUE(h.run(label_menu, "F<ret><pause><esc>"));
  EXPECT_EQ(printed(h.printer), "\r\r\r\r\n\n\n\n\n\n\r");
  EXPECT_EQ(h.printer.jobs(), 1);
  EXPECT_EQ(h.mok.POINTER(), 0u);
}

TEST(Labels, BlankFieldsPrintAsBlanksOnSixLines) {
  const std::vector<RECORD> recs = {rec({"VENDOR=ZED", "ZIP=99999-0000"}), rec({})};
  Harness h(recs);
  EXPECT_TRUE(h.run(label_menu, "F<ret><pause><esc>"));
  const std::string blank_label = std::string(30, ' ') + "\n\r" + "ATT. " + std::string(15, ' ') +
                                  "\n\r" + std::string(30, ' ') + "\n\r" + std::string(30, ' ') +
                                  "\n\r" + std::string(20, ' ') + ",   " + "     " +
                                  std::string(10, ' ') + "\r\n\n\r";
  ASSERT_EQ(blank_label.size(), 161u);
  EXPECT_EQ(printed(h.printer), stream({blank_label, label(recs[0])}));
}

// The memo in the buffer after a run belongs to the record there: the one current before, or,
// with none, the last one the run read.
TEST(Labels, NoRecordCurrentBeforeLeavesTheLastOneRead) {
  const auto recs = six();
  for (const std::uint32_t current : {0u, 2u}) {
    SCOPED_TRACE(current);
    Harness h(recs);
    auto notes_of = [&] {
      return "notes of " + std::string(rtrim(data::field_text(h.mok.rec, data::Field::PRODUCT)));
    };
    for (std::uint32_t pos = 1; pos <= recs.size(); ++pos) {
      h.mok.GET(pos);
      const std::string notes = notes_of();
      std::copy(notes.begin(), notes.end(), h.mok.COMMENTS.begin());
      h.mok.PUT();
    }
    h.mok.GET(current);  // 0: no current record
    h.mok.COMMENTS.fill('x');
    EXPECT_TRUE(h.run(label_menu, "F<ret><pause><esc>"));
    EXPECT_EQ(h.mok.POINTER(), current);
    if (current == 0) {
      EXPECT_EQ(data::field_text(h.mok.rec, data::Field::VENDOR), padded("DUCK LTD", 30));
    }
    EXPECT_EQ(rtrim({h.mok.COMMENTS.data(), h.mok.COMMENTS.size()}), notes_of());
  }
}

TEST(Labels, CtrlEscWaitingStopsAfterTheFirstLabel) {
  const auto recs = six();
  Harness h(recs);
  h.mok.GET(4);
  EXPECT_TRUE(h.run(label_menu, "F<ret><c-esc><esc>"));
  EXPECT_EQ(printed(h.printer), labels_of(recs, {3}, true));
  EXPECT_FALSE(h.printer.is_open());
  EXPECT_EQ(h.mok.POINTER(), 4u);
  EXPECT_EQ(data::field_text(h.mok.rec, data::Field::VENDOR), padded("BOLT & CO", 30));
}

// A keyboard on which keys are pressed while the labels print: each key becomes available
// once the printer has received a given number of labels.
class KeysWhilePrinting final : public platform::Keyboard {
 public:
  struct Press {
    std::size_t after_labels;
    keys::Code key;
  };
  KeysWhilePrinting(const platform::CapturePrinter& p, std::vector<Press> presses)
      : printer_(p), presses_(presses.begin(), presses.end()) {}

  keys::Code peek_key() override {
    if (presses_.empty() || labels() < presses_.front().after_labels) return keys::NONE;
    return presses_.front().key;
  }
  keys::Code read_key() override {
    const keys::Code k = peek_key();
    if (k == keys::NONE) throw platform::ScriptEnd();
    presses_.pop_front();
    return k;
  }
  std::size_t left() const { return presses_.size(); }

 private:
  std::size_t labels() const {
    std::size_t n = 0;
    for (std::uint8_t b : printer_.bytes()) n += b == '\n';
    return n / 6;
  }
  const platform::CapturePrinter& printer_;
  std::deque<Press> presses_;
};

struct PressCase {
  const char* name;
  std::vector<KeysWhilePrinting::Press> presses;
  std::initializer_list<int> labels;  // in ZIP order: 3, 4, 1, 5, 6
  bool stopped;
};

TEST(Labels, KeysPressedWhilePrinting) {
  const auto recs = six();
  const PressCase cases[] = {
      {"Ctrl-Esc during the second label", {{2, keys::CTRL_ESC}}, {3, 4}, true},
      {"Ctrl-Esc during the last label", {{5, keys::CTRL_ESC}}, {3, 4, 1, 5, 6}, true},
      {"other keys are swallowed",
       {{1, 'x'}, {1, keys::ENTER}, {3, keys::ESC}},
       {3, 4, 1, 5, 6},
       false},
      {"Ctrl-Esc behind another key", {{1, 'x'}, {1, keys::CTRL_ESC}}, {3}, true},
  };
  for (const PressCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(recs);
    h.mok.GET(5);
    KeysWhilePrinting kb(h.printer, c.presses);
    screen::Screen scr(kb, h.display, h.speaker);
    Context ctx{h.mok, h.shared, scr, h.printer};
    labels::RPT_ALL(ctx);
    EXPECT_EQ(printed(h.printer), labels_of(recs, c.labels, c.stopped));
    EXPECT_EQ(kb.left(), 0u);
    EXPECT_EQ(h.mok.POINTER(), 5u);
  }
}

TEST(Labels, PromptLeftWithoutCompletingPrintsNothing) {
  for (const char* keys : {"G<ret><esc>", "G<ret>WRITE<c-esc>", "H<ret>PEN<c-esc>"}) {
    SCOPED_TRACE(keys);
    Harness h(six());
    h.mok.GET(1);
    EXPECT_TRUE(h.run(label_menu, std::string(keys) + "<pause><esc>"));
    EXPECT_EQ(h.printer.jobs(), 0);
    EXPECT_TRUE(h.printer.bytes().empty());
    EXPECT_EQ(h.shared.ACTION, 0);
    EXPECT_EQ(h.mok.POINTER(), 1u);
  }
}

// A printer whose open, writes (from a given write on) or close fail with a message.
class BrokenPrinter final : public platform::Printer {
 public:
  bool open_ok = true, close_ok = true;
  int fail_from_write = 0;  // 1-based; 0: writes succeed
  std::string message;
  int writes = 0, opens = 0, closes = 0;

  bool open() override {
    ++opens;
    return open_ok;
  }
  bool write(std::span<const std::uint8_t>) override {
    ++writes;
    return fail_from_write == 0 || writes < fail_from_write;
  }
  bool close() override {
    ++closes;
    return close_ok;
  }
  std::string error() const override { return message; }
};

struct FailCase {
  const char* name;
  bool open_ok, close_ok;
  int fail_from_write;
  const char* message;
  int writes;  // -1: the whole run
};

TEST(Labels, PrinterFailuresAreShownInTheStop) {
  const auto recs = six();
  const int writes_of_a_run = 2 + 5 + 4 * 2 + 2;  // CR, header, labels, footers+headers, CR, footer
  const FailCase cases[] = {
      {"cannot open", false, true, 0, "cannot open /dev/lp0: Permission denied", 0},
      // The first failed write ends the run: nothing after it is tried.
      {"a write fails, the rest not tried", true, true, 4, "No space left on device", 4},
      {"the job refused as a whole", true, false, 0, "lp: no default destination", -1},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(recs);
    h.mok.GET(3);
    BrokenPrinter p;
    p.open_ok = c.open_ok, p.close_ok = c.close_ok, p.fail_from_write = c.fail_from_write;
    p.message = c.message;
    Context ctx{h.mok, h.shared, h.scr, p};
    // The script ends in the stop, which waits for the user.
    EXPECT_FALSE(h.run([&](Context&) { label_menu(ctx); }, "F<ret>"));
    EXPECT_NE(h.dump().find(std::string("Labels not printed: ") + c.message), std::string::npos)
        << h.dump();
    EXPECT_EQ(p.opens, 1);
    EXPECT_EQ(p.writes, c.writes < 0 ? writes_of_a_run : c.writes);
    EXPECT_EQ(p.closes, c.open_ok ? 1 : 0);
    EXPECT_EQ(h.mok.POINTER(), 3u);
  }
}

TEST(Labels, FailingCapturePrinterSendsNothingAndSaysSo) {
  Harness h(six());
  h.printer.set_failing(true);
  EXPECT_FALSE(h.run(label_menu, "F<ret>"));
  EXPECT_TRUE(h.printer.bytes().empty());
  EXPECT_NE(h.dump().find("Labels not printed: printer failure (test)"), std::string::npos)
      << h.dump();
  // Enter in the stop goes back to the menu.
  Harness g(six());
  g.printer.set_failing(true);
  EXPECT_TRUE(g.run(label_menu, "F<ret><ret><pause><esc>"));
}

// A ZIP stored without its last four digits prints without the hyphen the pattern gave it; the
// label keeps its 161 bytes and the record keeps its value.
TEST(Labels, ZipWithoutItsLastFourDigitsHasNoDanglingHyphen) {
  struct Case {
    const char* stored;
    const char* printed;
  };
  const Case cases[] = {
      {"02134-    ", "02134     "},
      {"02134-1234", "02134-1234"},
      {"02134-12  ", "02134-12  "},
      {"     -    ", "          "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    RECORD r = rec({"VENDOR=ACME", "CITY=BOSTON", "STATE=MA"});
    std::memcpy(r.ZIP, c.stored, 10);
    Harness h({r});
    EXPECT_TRUE(h.run(label_menu, "F<ret><pause><esc>"));
    const std::string out = printed(h.printer);
    ASSERT_EQ(out.size(), 2 + 161 + 3u);
    EXPECT_EQ(out.substr(2 + 161 - 4 - 10, 10), c.printed);
    h.mok.GET(1);
    EXPECT_EQ(data::field_text(h.mok.rec, data::Field::ZIP), c.stored);
  }
}

// Class and product runs read only the stretch of their key that can hold the value: these
// cases stand at the edges of that stretch.
TEST(Labels, GroupRunsFindExactlyTheirGroup) {
  const std::vector<RECORD> recs = {
      rec({"PRODUCT=PEN", "CLASS=B", "VENDOR=ACME", "ZIP=10000-0001"}),
      rec({"PRODUCT=PENCIL", "CLASS=B", "VENDOR=BOLT", "ZIP=10000-0002"}),
      rec({"PRODUCT=PEN", "CLASS=BB", "VENDOR=CRANE", "ZIP=10000-0003"}),
      rec({"PRODUCT=pen", "CLASS=b", "VENDOR=AARDVARK", "ZIP=10000-0004"}),  // first of B, folded
      rec({"PRODUCT=ZZZ", "CLASS=ZZZZZ", "VENDOR=EAGLE", "ZIP=10000-0005"}),
      rec({"PRODUCT=A", "CLASS=A", "VENDOR=FALCON", "ZIP=10000-0006"}),
  };
  struct Case {
    const char* keys;
    std::initializer_list<int> labels;
  };
  const Case cases[] = {
      {"G<ret>B<ret>", {1, 2}},  // not BB after it, not b folded in with it
      {"G<ret>b<ret>", {4}},      {"G<ret>ZZZZZ<ret>", {5}},  // the last group of the key
      {"G<ret>A<ret>", {6}},                                  // the first
      {"G<ret>ZZZZZZ<ret>", {}},   // longer than the field: no record can hold it
      {"H<ret>PEN<ret>", {1, 3}},  // not PENCIL
      {"H<ret>PENC<ret>", {}},    {"H<ret>pen<ret>", {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Harness h(recs);
    h.mok.GET(2);
    EXPECT_TRUE(h.run(label_menu, std::string(c.keys) + "<pause><esc>"));
    EXPECT_EQ(printed(h.printer), labels_of(recs, c.labels));
    EXPECT_EQ(h.mok.POINTER(), 2u);
  }
}

}  // namespace
}  // namespace pm::test

namespace pm::test {
namespace {

// A spooler queue as the reports see it: it names its job, and can stop the run as a slow
// printer does when Ctrl-Esc comes while it is waited for (after `stop_after` labels went
// out), then either take the rest or not.
class QueuePrinter final : public platform::Printer {
 public:
  int stop_after = -1;  // labels out when the stop comes; -1: never
  bool takes_rest = true;
  std::string title;
  std::size_t marks = 0;

  bool open() override { return true; }
  bool write(std::span<const std::uint8_t>) override { return true; }
  bool close() override { return !stopped() || takes_rest; }
  std::string error() const override { return "Q is not taking the labels"; }
  std::string destination() const override { return "Q"; }
  void set_title(const std::string& t) override { title = t; }
  std::string job() const override { return "Q-7"; }
  void mark() override { ++marks; }
  bool stop_requested() const override { return stopped(); }
  std::size_t marks_out() const override { return static_cast<std::size_t>(stop_after); }

 private:
  bool stopped() const { return stop_after >= 0 && marks > static_cast<std::size_t>(stop_after); }
};

TEST(Labels, QueueJobsAreTitledNamedAndStoppedAsThePrinterSays) {
  {
    Harness h(six());
    QueuePrinter p;
    Context ctx{h.mok, h.shared, h.scr, p};
    EXPECT_FALSE(h.run([&](Context&) { label_menu(ctx); }, "F<ret>"));
    EXPECT_NE(h.dump().find("5 labels to Q, job Q-7"), std::string::npos) << h.dump();
    EXPECT_EQ(p.title, "PROMAVEN labels: all vendors");
  }
  {
    // Stopped while the printer was waited for: two labels went out whole.
    Harness h(six());
    QueuePrinter p;
    p.stop_after = 2;
    Context ctx{h.mok, h.shared, h.scr, p};
    EXPECT_FALSE(h.run([&](Context&) { label_menu(ctx); }, "F<ret>"));
    EXPECT_NE(h.dump().find("Stopped by Ctrl-Esc: 2 labels to Q, job Q-7"), std::string::npos)
        << h.dump();
  }
  {
    // ... and then took nothing more: the stop says how many of how many.
    Harness h(six());
    h.mok.GET(3);
    QueuePrinter p;
    p.stop_after = 2, p.takes_rest = false;
    Context ctx{h.mok, h.shared, h.scr, p};
    EXPECT_FALSE(h.run([&](Context&) { label_menu(ctx); }, "F<ret>"));
    EXPECT_NE(h.dump().find("Labels stopped after 2 of 5: the printer did not take the rest"),
              std::string::npos)
        << h.dump();
    EXPECT_EQ(h.mok.POINTER(), 3u);
  }
}

}  // namespace
}  // namespace pm::test
