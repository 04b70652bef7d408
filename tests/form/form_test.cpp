// The entry and view form on its own: its screen, the three modes and the write step.
#include "form/form.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/shared.h"
#include "form/screens.h"
#include "screen/stop.h"
#include "support.h"

namespace pm::test {
namespace {

using data::ACTION_ADD;
using data::ACTION_CHANGE;
using data::ACTION_DELETE;
using form::UPDATEKOBALT;

const data::RECORD kPen =
    rec({"PRODUCT=PEN", "CLASS=A1", "VENDOR=ACME PROMO", "TIME_ZON=M", "CATALOG=N", "SAMPLES=Y",
         "NOTE=Mixed note", "VOICE=(555) 123-4567", "CITY=SPRINGFIELD"});

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(FormScreen, LayoutMatchesTheFormWithEmptyFields) {
  // Underscores mark entry fields, blank here; the status line (dots) is checked on its own.
  const char* kPicture =
      R"(┌──────────────────────────────────────────────────────────────────────────────┐
│                         PROMAVEN ENTRY and VIEW FORM                         │
│                        ..............................                        │
│                                                                              │
│ PRODUCT  :_________________________  CLASS :_____  PRODUCTION TIME:__________│
│                                                                              │
│ VENDOR   :______________________________    LINE  :_________________________ │
│                                                                              │
│ CONTACT  :_______________  EXTENSION:_____       TIME ZONE :_ST E C M P      │
│ VOICE :(___) ___-____      FAX   :(___) ___-____     TOLL  :(800) ___-____   │
│                                                                              │
│ ADDRESS 1:______________________________                                     │
│ ADDRESS 2:______________________________                                     │
│ CITY     :____________________     STATE :__     ZIPCODE :_____-____         │
│ ESTABLISHED :__________                FEDERAL ID NUMBER :_______________    │
│ CATALOG AVAILABLE :_  Y or N           SAMPLES AVAILABLE :_  Y or N          │
│ COMMENT  :_________________________________________________________________  │
├──────────────────────────────────────────────────────────────────────────────┤
│            ↓ for NEXT field           CTRL + ESC to ABORT changes            │
│            ↑ for PREVIOUS field       CTRL + ENTER to SAVE changes           │
│           CTRL + N to VIEW or EDIT the NOTES PAGE for this record.           │
│                                                                              │
│    To enter MULTIPLE PRODUCTS, enter the first record, then CTRL + ENTER,    │
│       then the ENTER key, then the ESCAPE key, and then the INSERT key.      │
└──────────────────────────────────────────────────────────────────────────────┘
)";
  Harness h;
  h.shared.ACTION = ACTION_ADD;
  EXPECT_FALSE(h.run(UPDATEKOBALT, ""));  // waits in PRODUCT
  const auto want = lines(kPicture);
  const auto got = lines(h.dump());
  ASSERT_EQ(got.size(), 25u);
  for (int row = 1; row <= 25; ++row) {
    if (row == 3) continue;  // the status line, below
    std::string w = want[row - 1];
    for (char& c : w)
      if (c == '_') c = ' ';
    EXPECT_EQ(got[row - 1], w) << "row " << row;
  }
  expect_cells(h, 3, 26, "     Record will be Added     ", 0x1F);
}

TEST(FormScreen, ColoursOfTextsFramesAndFields) {
  Harness h({kPen});
  request(h, ACTION_CHANGE);
  EXPECT_FALSE(h.run(UPDATEKOBALT, ""));
  struct Cells {
    int row, col;
    std::string_view text;
    std::uint8_t attr;
  };
  const Cells kCells[] = {
      {1, 1, "\xDA\xC4", 0x4F},
      {1, 79, "\xC4\xBF", 0x4F},
      {2, 1, "\xB3", 0x4F},
      {2, 2, " ", 0x1F},  // the frame's sides leave the inside in the screen colour
      {2, 79, " ", 0x1F},
      {17, 80, "\xB3", 0x4F},
      {18, 1, "\xC3\xC4", 0x4F},
      {18, 80, "\xB4", 0x4F},
      {19, 1, "\xB3", 0x4F},
      {24, 80, "\xB3", 0x4F},
      {25, 1, "\xC0", 0x4F},
      {25, 80, "\xD9", 0x4F},
      {2, 27, "PROMAVEN ENTRY and VIEW FORM", 0x1A},
      {3, 26, "     Record can be Changed    ", 0x1F},
      {5, 3, "PRODUCT  :", 0x1E},
      {5, 13, "PEN                      ", 0x71},  // the cursor is in PRODUCT
      {5, 40, "CLASS :", 0x1E},
      {5, 47, "A1   ", 0x1F},
      {5, 54, "PRODUCTION TIME:", 0x1E},
      {7, 3, "VENDOR   :", 0x1E},
      {7, 13, "ACME PROMO                    ", 0x1F},
      {7, 47, "LINE  :", 0x1E},
      {9, 52, "TIME ZONE :", 0x1E},
      {9, 63, "M", 0x1F},
      {9, 64, "ST", 0x1F},
      {9, 67, "E", 0x1C},
      {9, 69, "C", 0x1C},
      {9, 71, "M", 0x1C},
      {9, 73, "P", 0x1C},
      {10, 3, "VOICE :", 0x1E},
      {10, 10, "(555) 123-4567", 0x1F},
      {14, 13, "SPRINGFIELD         ", 0x1F},
      {16, 3, "CATALOG AVAILABLE :", 0x1E},
      {16, 22, "N", 0x1F},
      {16, 25, "Y", 0x1C},
      {16, 27, "or", 0x1F},
      {16, 30, "N", 0x1C},
      {16, 42, "SAMPLES AVAILABLE :", 0x1E},
      {16, 61, "Y", 0x1F},
      {16, 66, "or", 0x1F},
      {17, 3, "COMMENT  :", 0x1E},
      {17, 13, "Mixed note", 0x1F},
      {19, 14, "\x19", 0x1B},
      {19, 16, "for", 0x1F},
      {19, 20, "NEXT", 0x1C},
      {19, 25, "field", 0x1F},
      {19, 41, "CTRL + ESC", 0x1B},
      {19, 52, "to", 0x1F},
      {19, 55, "ABORT", 0x1C},
      {19, 61, "changes", 0x1F},
      {20, 14, "\x18", 0x1B},
      {20, 20, "PREVIOUS", 0x1C},
      {20, 41, "CTRL + ENTER", 0x1B},
      {20, 57, "SAVE", 0x1C},
      {20, 62, "changes", 0x1F},
      {21, 13, "CTRL + N", 0x1B},
      {21, 22, "to", 0x1F},
      {21, 25, "VIEW", 0x1C},
      {21, 33, "EDIT", 0x1C},
      {21, 42, "NOTES PAGE", 0x1E},
      {21, 53, "for this record.", 0x1F},
      {23, 6, "To enter", 0x1D},
      {23, 15, "MULTIPLE PRODUCTS", 0x1E},
      {23, 32, ",", 0x1D},
      {23, 34, "enter the first record", 0x1F},
      {23, 56, ", then", 0x1D},
      {23, 63, "CTRL + ENTER", 0x1B},
      {23, 75, ",", 0x1D},
      {24, 9, "then the", 0x1D},
      {24, 18, "ENTER", 0x1B},
      {24, 24, "key, then the", 0x1D},
      {24, 38, "ESCAPE", 0x1B},
      {24, 45, "key, and then the", 0x1D},
      {24, 63, "INSERT", 0x1B},
      {24, 70, "key.", 0x1D},
  };
  for (const auto& c : kCells) expect_cells(h, c.row, c.col, c.text, c.attr);
}

// A help file whose every topic names its own keyword.
void write_help(const Harness& h, std::initializer_list<const char*> keywords) {
  std::ofstream out(h.dir.file("MOK.HLP"));
  for (const char* k : keywords) out << '[' << k << "]\nHelp topic " << k << "\n";
}

// Every field of the form is built from the record layout and its storage rule: the width or
// picture, the help topic, upper case and left-justify, the choice letters.
TEST(FormScreen, FieldsFollowTheRecordLayoutAndItsStorageRule) {
  using screen::Kind;
  const auto& items = form::kFormItems;
  int bound = 0;
  for (std::size_t i = 0; i < std::size(items); ++i) {
    const screen::Item& it = items[i];
    if ((it.kind != Kind::Entry && it.kind != Kind::Menu) || it.var < 0) continue;
    const data::FieldInfo& f = data::info(static_cast<data::Field>(it.var));
    ++bound;
    EXPECT_EQ(it.help, f.name);
    if (it.kind == Kind::Menu) {
      ASSERT_EQ(it.count, f.choices.size()) << f.name;
      for (std::size_t k = 0; k < f.choices.size(); ++k)
        EXPECT_EQ(items[i + 1 + k].text, f.choices.substr(k, 1)) << f.name;
      continue;
    }
    if (f.picture.empty()) {
      EXPECT_EQ(it.pic.width, f.width) << f.name;
      EXPECT_EQ((it.attr & screen::UPPER) != 0, f.upper) << f.name;
      EXPECT_EQ((it.attr & screen::LEFT_JUSTIFY) != 0, f.left_justify) << f.name;
    } else {
      std::string pattern;
      for (const screen::PicToken& t : it.pic.tokens) pattern += t.ch;
      EXPECT_EQ(pattern, f.picture);
    }
  }
  EXPECT_EQ(bound, static_cast<int>(data::FIELD_COUNT));
  // The attribute words the form has always had.
  const std::pair<data::Field, std::uint16_t> words[] = {{data::Field::PRODUCT, 0x0F41},
                                                         {data::Field::CLASS, 0x0E41},
                                                         {data::Field::VOICE, 0x0E41},
                                                         {data::Field::NOTE, 0x0440}};
  for (const auto& [field, word] : words)
    EXPECT_EQ(form::entry_attr(field, field == data::Field::PRODUCT), word);
}

TEST(FormScreen, F1ShowsTheTopicOfEachField) {
  // In the order the cursor takes the fields.
  const char* kKeywords[] = {"PRODUCT",  "CLASS",    "PROD_TIM", "VENDOR", "LINE",     "CONTACT",
                             "EXTENSIO", "TIME_ZON", "VOICE",    "FAX",    "TOLL",     "ADD_1",
                             "ADD_2",    "CITY",     "STATE",    "ZIP",    "ESTABLIS", "FEDID",
                             "CATALOG",  "SAMPLES",  "NOTE"};
  for (std::size_t i = 0; i < std::size(kKeywords); ++i) {
    SCOPED_TRACE(kKeywords[i]);
    Harness h({kPen});
    write_help(
        h, {"UPDATE",   "NOTES",    "PRODUCT",  "CLASS", "PROD_TIM", "VENDOR",  "LINE",  "CONTACT",
            "EXTENSIO", "TIME_ZON", "VOICE",    "FAX",   "TOLL",     "ADD_1",   "ADD_2", "CITY",
            "STATE",    "ZIP",      "ESTABLIS", "FEDID", "CATALOG",  "SAMPLES", "NOTE"});
    h.scr.set_help_file(h.dir.file("MOK.HLP"));
    request(h, ACTION_CHANGE);
    std::string keys;
    for (std::size_t k = 0; k < i; ++k) keys += "<ret>";
    EXPECT_FALSE(h.run(UPDATEKOBALT, keys + "<f1>"));
    EXPECT_TRUE(shows(h, std::string("Help topic ") + kKeywords[i] + " ")) << h.dump();
  }
}

TEST(FormAdd, CtrlEnterStoresTheRecordWithTheFirstChoices) {
  Harness h;
  h.shared.ACTION = ACTION_ADD;
  h.mok.CLEAR();
  EXPECT_TRUE(h.run(UPDATEKOBALT, "pen<c-ret>"));
  EXPECT_EQ(h.shared.ACTION, 0);
  const auto all = h.all_records();
  ASSERT_EQ(all.size(), 1u);
  const auto& r = all[0].second;
  EXPECT_EQ(stored(r, "PRODUCT"), "PEN");
  EXPECT_EQ(stored(r, "TIME_ZON"), "E");
  EXPECT_EQ(stored(r, "CATALOG"), "Y");
  EXPECT_EQ(stored(r, "SAMPLES"), "Y");
  EXPECT_EQ(stored(r, "VENDOR"), "");
  EXPECT_EQ(h.mok.POINTER(), all[0].first);  // the record written is current
  EXPECT_EQ(h.shared.MESSAGE.trimmed(), "Record will be Added");
}

TEST(FormAdd, EnterThroughEveryFieldSavesAtNote) {
  Harness h;
  h.shared.ACTION = ACTION_ADD;
  h.mok.CLEAR();
  // Fields in the order the cursor takes them; choices are picked by letter, then Enter.
  const std::string keys =
      "mug<ret>b2<ret>4 weeks<ret>acme promo<ret>drinkware<ret>jo smith<ret>x12<ret>"
      "p<ret>5551234567<ret>5559876543<ret>5550001<ret>1 main st<ret>suite 5<ret>"
      "springfield<ret>il<ret>627011234<ret>1999<ret>12-3456789<ret>n<ret>n<ret>"
      "Call Jo after 3pm, Mixed Case kept<ret>";
  EXPECT_TRUE(h.run(UPDATEKOBALT, keys));
  EXPECT_EQ(h.shared.ACTION, 0);
  const auto all = h.all_records();
  ASSERT_EQ(all.size(), 1u);
  const auto& r = all[0].second;
  const std::pair<const char*, const char*> kWant[] = {
      {"PRODUCT", "MUG"},
      {"CLASS", "B2"},
      {"PROD_TIM", "4 WEEKS"},
      {"VENDOR", "ACME PROMO"},
      {"LINE", "DRINKWARE"},
      {"CONTACT", "JO SMITH"},
      {"EXTENSIO", "X12"},
      {"TIME_ZON", "P"},
      {"VOICE", "(555) 123-4567"},
      {"FAX", "(555) 987-6543"},
      {"TOLL", "(800) 555-0001"},
      {"ADD_1", "1 MAIN ST"},
      {"ADD_2", "SUITE 5"},
      {"CITY", "SPRINGFIELD"},
      {"STATE", "IL"},
      {"ZIP", "62701-1234"},
      {"ESTABLIS", "1999"},
      {"FEDID", "12-3456789"},
      {"CATALOG", "N"},
      {"SAMPLES", "N"},
      {"NOTE", "Call Jo after 3pm, Mixed Case kept"},
  };
  for (const auto& [name, value] : kWant) EXPECT_EQ(stored(r, name), value) << name;
}

TEST(FormAdd, FullWidthMixedCaseNoteIsKept) {
  Harness h;
  h.shared.ACTION = ACTION_ADD;
  h.mok.CLEAR();
  const std::string note = "Ab" + std::string(61, 'x') + "Yz";  // 65 characters
  std::string keys = "pen";
  for (int i = 0; i < 20; ++i) keys += "<ret>";
  EXPECT_TRUE(h.run(UPDATEKOBALT, keys + note + "<ret>"));
  const auto all = h.all_records();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(text_of(all[0].second, data::Field::NOTE), note);
}

TEST(FormAdd, BlankProductIsRefused) {
  for (const char* keys : {"<ret>", "<c-ret>", "<ret><c-ret><ret>", "   <ret>"}) {
    SCOPED_TRACE(keys);
    Harness h;
    h.shared.ACTION = ACTION_ADD;
    h.mok.CLEAR();
    EXPECT_FALSE(h.run(UPDATEKOBALT, keys));  // still waiting
    EXPECT_EQ(h.mok.RECORDS(), 0u);
    EXPECT_EQ(h.attr(5, 13), 0x71) << "the cursor left PRODUCT";
    EXPECT_EQ(h.shared.ACTION, ACTION_ADD);
  }
}

TEST(FormAdd, BlankProductThenTypedOneIsSaved) {
  Harness h;
  h.shared.ACTION = ACTION_ADD;
  h.mok.CLEAR();
  EXPECT_TRUE(h.run(UPDATEKOBALT, "<c-ret>cap<c-ret>"));
  ASSERT_EQ(h.mok.RECORDS(), 1u);
  EXPECT_EQ(stored(h.all_records()[0].second, "PRODUCT"), "CAP");
}

TEST(FormChange, LeavingWithoutSavingKeepsTheFile) {
  struct Case {
    const char* name;
    const char* keys;
    const char* product_in_buffer;  // what the browse finds in the buffer afterwards
  };
  const Case kCases[] = {
      {"Ctrl-Esc after editing several fields", "pencil<ret>zz<ret><ret>acme 2<c-esc>", "PENCIL"},
      {"Esc in PRODUCT at once", "<esc>", "PEN"},
      {"Esc undoes the edit, then leaves", "pencil<esc><esc>", "PEN"},
      {"Ctrl-Esc on a choice field", "<ret><ret><ret><ret><ret><ret><ret>p<c-esc>", "PEN"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h({kPen});
    request(h, ACTION_CHANGE);
    EXPECT_TRUE(h.run(UPDATEKOBALT, c.keys));
    EXPECT_EQ(h.shared.ACTION, ACTION_CHANGE);
    EXPECT_EQ(stored(h.mok.rec, "PRODUCT"), c.product_in_buffer);
    const auto all = h.all_records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(text_of(all[0].second, data::Field::PRODUCT), text_of(kPen, data::Field::PRODUCT));
    EXPECT_EQ(text_of(all[0].second, data::Field::CLASS), text_of(kPen, data::Field::CLASS));
    EXPECT_EQ(text_of(all[0].second, data::Field::VENDOR), text_of(kPen, data::Field::VENDOR));
    EXPECT_EQ(text_of(all[0].second, data::Field::TIME_ZON), "M");
  }
}

TEST(FormChange, CtrlEnterRewritesTheRecordKeepingUntouchedFields) {
  Harness h({kPen, rec({"PRODUCT=CAP"})});
  request(h, ACTION_CHANGE);
  EXPECT_TRUE(h.run(UPDATEKOBALT, "<home><del><del><del>pencil<ret><c-ret>"));
  EXPECT_EQ(h.shared.ACTION, 0);
  const auto all = h.all_records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(stored(all[0].second, "PRODUCT"), "PENCIL");
  EXPECT_EQ(stored(all[0].second, "TIME_ZON"), "M");  // the highlight started on the value
  EXPECT_EQ(stored(all[0].second, "CATALOG"), "N");
  EXPECT_EQ(stored(all[0].second, "NOTE"), "Mixed note");
  EXPECT_EQ(stored(all[1].second, "PRODUCT"), "CAP");
  EXPECT_EQ(h.mok.POINTER(), 1u);
}

TEST(FormChoice, HighlightStartsOnTheValueAndALetterOnlyMovesIt) {
  Harness h({kPen});
  request(h, ACTION_CHANGE);
  // PRODUCT, CLASS, PROD_TIM, VENDOR, LINE, CONTACT, EXTENSIO: seven fields to the zone.
  EXPECT_FALSE(h.run(UPDATEKOBALT, "<ret><ret><ret><ret><ret><ret><ret>"));
  EXPECT_EQ(h.attr(9, 71), 0x41);  // "M", the value
  EXPECT_EQ(h.attr(9, 67), 0x1C);
  Harness h2({kPen});
  request(h2, ACTION_CHANGE);
  EXPECT_FALSE(h2.run(UPDATEKOBALT, "<ret><ret><ret><ret><ret><ret><ret>c"));
  EXPECT_EQ(h2.attr(9, 69), 0x41);  // "C" highlighted ...
  EXPECT_EQ(h2.attr(9, 71), 0x1C);
  EXPECT_EQ(h2.text(9, 63, 1), "M");  // ... but not chosen
}

TEST(FormChoice, NoWrapRoundAndNoValueStartsOnTheFirstItem) {
  Harness h({rec({"PRODUCT=PEN", "TIME_ZON=X"})});
  request(h, ACTION_CHANGE);
  EXPECT_FALSE(h.run(UPDATEKOBALT, "<ret><ret><ret><ret><ret><ret><ret>"));
  EXPECT_EQ(h.attr(9, 67), 0x41);  // "E": the value matches no item
  // Shift-Tab on the first item leaves the choice backwards instead of wrapping to "P".
  Harness h2({rec({"PRODUCT=PEN", "TIME_ZON=E"})});
  request(h2, ACTION_CHANGE);
  EXPECT_FALSE(h2.run(UPDATEKOBALT, "<ret><ret><ret><ret><ret><ret><ret><s-tab>"));
  EXPECT_EQ(h2.attr(9, 73), 0x1C);
  EXPECT_EQ(h2.attr(9, 40), 0x71);  // back in EXTENSIO
}

TEST(FormDelete, ConfirmRefuseAndBeep) {
  struct Case {
    const char* name;
    const char* keys;
    bool returns;
    std::int16_t action;
    std::uint32_t records;
    int beeps;
  };
  const Case kCases[] = {
      {"Enter deletes", "<ret>", true, 0, 1, 0},
      {"Esc keeps the record", "<esc>", true, ACTION_DELETE, 2, 0},
      {"Ctrl-Enter and letters beep", "<c-ret>xy", false, ACTION_DELETE, 2, 3},
      {"a beep, then Enter deletes", "q<ret>", true, 0, 1, 1},
      {"Up comes back to the confirmation", "<up><ret>", true, 0, 1, 0},
      {"Ctrl-Esc keeps the record", "<c-esc>", true, ACTION_DELETE, 2, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h({kPen, rec({"PRODUCT=CAP"})});
    request(h, ACTION_DELETE);
    EXPECT_EQ(h.run(UPDATEKOBALT, c.keys), c.returns);
    EXPECT_EQ(h.shared.ACTION, c.action);
    EXPECT_EQ(h.mok.RECORDS(), c.records);
    EXPECT_EQ(h.beeps(), c.beeps);
    if (c.records == 1) {
      EXPECT_EQ(stored(h.all_records()[0].second, "PRODUCT"), "CAP");
    }
  }
}

TEST(FormDelete, ShowsTheRecordAndWaitsWithoutEnteringAField) {
  Harness h({kPen});
  request(h, ACTION_DELETE);
  EXPECT_FALSE(h.run(UPDATEKOBALT, ""));
  expect_cells(h, 3, 26, "     Press Enter to Delete    ", 0x1F);
  expect_cells(h, 5, 13, "PEN                      ", 0x1F);  // not highlighted
  expect_cells(h, 7, 13, "ACME PROMO                    ", 0x1F);
}

TEST(FormWrite, FailedWriteStopsThenReturnsDone) {
  struct Case {
    std::int16_t action;
    const char* keys;
    const char* stop;
  };
  const Case kCases[] = {
      {ACTION_CHANGE, "<c-ret>", "Error: RECORD NOT AVAILABLE Changing MOK"},
      {ACTION_DELETE, "<ret>", "Error: RECORD NOT AVAILABLE Deleting from MOK"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stop);
    {
      Harness h({kPen});
      request(h, c.action);
      h.mok.GET(0);  // no current record; the buffer keeps the record
      EXPECT_FALSE(h.run(UPDATEKOBALT, c.keys));
      EXPECT_TRUE(shows(h, c.stop)) << h.dump();
    }
    {
      Harness h({kPen});
      request(h, c.action);
      h.mok.GET(0);
      EXPECT_TRUE(h.run(UPDATEKOBALT, std::string(c.keys) + "<ret>"));
      EXPECT_EQ(h.shared.ACTION, 0);
      ASSERT_EQ(h.mok.RECORDS(), 1u);
      EXPECT_EQ(stored(h.all_records()[0].second, "CITY"), "SPRINGFIELD");
    }
    {
      Harness h({kPen});
      request(h, c.action);
      h.mok.GET(0);
      EXPECT_THROW(h.run(UPDATEKOBALT, std::string(c.keys) + "<esc>"), screen::ProgramEnd);
    }
  }
}

// While it lives, no file of this process may grow: a write to the record file fails the way a
// full disk makes it fail.
class NoRoomToWrite {
 public:
  NoRoomToWrite() {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit none = old_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoRoomToWrite() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  NoRoomToWrite(const NoRoomToWrite&) = delete;
  NoRoomToWrite& operator=(const NoRoomToWrite&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

TEST(FormWrite, FailedAddStopsAndNothingIsStored) {
  Harness h({kPen});
  h.mok.CLEAR();
  h.shared.ACTION = ACTION_ADD;
  bool returned = false;
  std::string error;
  {
    NoRoomToWrite full;
    returned = h.run(UPDATEKOBALT, "cap<c-ret>");
    error = h.mok.ERROR();
  }
  EXPECT_FALSE(returned);  // the stop waits
  ASSERT_FALSE(is_blank(error));
  EXPECT_TRUE(shows(h, "Error: " + error + " Adding to MOK")) << h.dump();
  EXPECT_EQ(h.mok.RECORDS(), 1u);

  Harness h2({kPen});
  h2.mok.CLEAR();
  h2.shared.ACTION = ACTION_ADD;
  {
    NoRoomToWrite full;
    returned = h2.run(UPDATEKOBALT, "cap<c-ret><ret>");
  }
  EXPECT_TRUE(returned);
  EXPECT_EQ(h2.shared.ACTION, 0);
  ASSERT_EQ(h2.mok.RECORDS(), 1u);
  EXPECT_EQ(stored(h2.all_records()[0].second, "PRODUCT"), "PEN");
}

}  // namespace
}  // namespace pm::test
