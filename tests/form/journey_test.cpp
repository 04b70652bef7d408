// The form and the notes page as the user reaches them: from a browse.
#include <gtest/gtest.h>

#include <string>

#include "browse/browse.h"
#include "data/shared.h"
#include "form/form.h"
#include "support.h"

namespace pm::test {
namespace {

using browse::SHO_PRODUCT;
using browse::SHO_VENDOR;

const data::RECORD kAcme =
    rec({"PRODUCT=PEN", "CLASS=A1", "VENDOR=ACME PROMO", "CONTACT=JO SMITH", "VOICE=(555) 123-4567",
         "FAX=(555) 123-0000", "TOLL=(800) 555-0101", "ZIP=62701-1234", "CITY=SPRINGFIELD",
         "TIME_ZON=C", "CATALOG=N", "SAMPLES=N", "NOTE=Ask for Jo"});

// Every field of `a` and `b` equal except `except`.
void expect_same_but(const data::RECORD& a, const data::RECORD& b, data::Field except) {
  for (std::size_t i = 0; i < data::FIELD_COUNT; ++i) {
    const auto f = static_cast<data::Field>(i);
    if (f == except) continue;
    EXPECT_EQ(text_of(a, f), text_of(b, f)) << data::FIELDS[i].name;
  }
}

TEST(Journey, AddOnAnEmptyFileWithCtrlEnterShowsTheNewRecord) {
  Harness h;
  // An empty file opens the form in add mode at once.
  EXPECT_FALSE(h.run(SHO_PRODUCT, "pen<c-ret>"));
  const auto all = h.all_records();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(stored(all[0].second, "TIME_ZON"), "E");
  EXPECT_EQ(stored(all[0].second, "CATALOG"), "Y");
  EXPECT_EQ(stored(all[0].second, "SAMPLES"), "Y");
  EXPECT_EQ(h.text(6, 3, 25), "PEN                      ");
  EXPECT_EQ(h.attr(6, 3), 0x71) << "the bar is not on the new record";
}

TEST(Journey, MultipleProductsInTwoViews) {
  struct Case {
    const char* view;
    void (*proc)(Context&);
    const char* keys;  // from the bar on the record: Enter, Esc, Ins, then the new value
    data::Field blank;
  };
  const Case kCases[] = {
      {"product", SHO_PRODUCT, "<ret><esc><ins>mug<c-ret>", data::Field::PRODUCT},
      {"vendor", SHO_VENDOR, "<ret><esc><ins><ret><ret><ret>zeta gifts<c-ret>",
       data::Field::VENDOR},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.view);
    Harness h({kAcme});
    EXPECT_FALSE(h.run(c.proc, c.keys));
    const auto all = h.all_records();
    ASSERT_EQ(all.size(), 2u);
    expect_same_but(all[1].second, kAcme, c.blank);
    EXPECT_EQ(text_of(all[0].second, c.blank), text_of(kAcme, c.blank));  // first unchanged
  }
  Harness h({kAcme});
  EXPECT_FALSE(h.run(SHO_PRODUCT, "<ret><esc><ins>"));
  EXPECT_EQ(h.text(5, 13, 25), std::string(25, ' '));  // PRODUCT left blank ...
  EXPECT_EQ(h.text(7, 13, 10), "ACME PROMO");          // ... the rest filled in
}

TEST(Journey, ChangeAbandonedWithCtrlEscLeavesTheFileAndThePage) {
  Harness h({kAcme, rec({"PRODUCT=CAP", "VENDOR=BETA"})});
  EXPECT_FALSE(h.run(SHO_PRODUCT, "<down><ret><home>zzz<ret>omega<c-esc>"));
  const auto all = h.all_records();
  EXPECT_EQ(stored(all[0].second, "PRODUCT"), "PEN");
  EXPECT_EQ(stored(all[0].second, "VENDOR"), "ACME PROMO");
  EXPECT_EQ(h.text(7, 3, 3), "PEN");
  EXPECT_EQ(h.attr(7, 3), 0x71);
}

TEST(Journey, DeleteConfirmedRefusedAndBeeping) {
  {
    Harness h({kAcme, rec({"PRODUCT=CAP"})});
    EXPECT_FALSE(h.run(SHO_PRODUCT, "<del>x<c-ret><ret>"));
    EXPECT_EQ(h.beeps(), 2);
    ASSERT_EQ(h.mok.RECORDS(), 1u);
    EXPECT_EQ(h.text(6, 3, 3), "PEN");  // CAP, on row 1, is gone
  }
  {
    Harness h({kAcme, rec({"PRODUCT=CAP"})});
    EXPECT_FALSE(h.run(SHO_PRODUCT, "<del><esc>"));
    EXPECT_EQ(h.mok.RECORDS(), 2u);
    EXPECT_EQ(h.text(6, 3, 3), "CAP");
  }
}

TEST(Journey, NotesEditedFromABrowseAreNotStored) {
  Harness h(std::vector<Seed>{{kAcme, "Old notes"}});
  EXPECT_FALSE(h.run(SHO_PRODUCT, "<c-n>Changed <c-ret><c-n>"));
  EXPECT_EQ(h.text(5, 3, 9), "Old notes");
  EXPECT_EQ(memo_at(h, 1).substr(0, 12), "Old notes   ");
}

TEST(Journey, NotesSavedFromTheFormThenTheFormLeft) {
  // Ins, a product, Ctrl-N, notes, Ctrl-Enter on the notes page, then Ctrl-Esc on the form:
  // one record, and the browse shows it.
  Harness h({kAcme});
  EXPECT_FALSE(h.run(SHO_PRODUCT, "<ins>mug<c-n>Some notes<c-ret><c-esc>"));
  ASSERT_EQ(h.mok.RECORDS(), 2u);
  EXPECT_EQ(h.text(6, 3, 3), "MUG");
  EXPECT_EQ(h.attr(6, 3), 0x71);
  EXPECT_EQ(h.text(7, 3, 3), "PEN");
}

TEST(Journey, DeleteCarriedOutOnTheNotesPageRedrawsTheBrowse) {
  Harness h({kAcme, rec({"PRODUCT=CAP"})});
  EXPECT_FALSE(h.run(SHO_PRODUCT, "<del><c-n><ret>"));
  ASSERT_EQ(h.mok.RECORDS(), 1u);
  EXPECT_EQ(h.beeps(), 0);
  EXPECT_EQ(h.text(6, 3, 3), "PEN");
  EXPECT_EQ(h.text(7, 3, 3), "   ");
}

TEST(Journey, CtrlEnterOnTheBarOpensTheChangeFormLikeEnter) {
  // Typed in the form and stored by the second Ctrl-Enter: the first one only opened the form.
  for (auto* proc : {&SHO_PRODUCT, &SHO_VENDOR, &browse::SHO_CLASS, &browse::SHO_LINE}) {
    Harness h({kAcme});
    EXPECT_FALSE(h.run(*proc, "<c-ret>"));
    EXPECT_TRUE(shows(h, "Record can be Changed")) << h.dump();
    EXPECT_FALSE(h.run(*proc, "<c-ret>X<c-ret>"));
    EXPECT_EQ(stored(h.all_records()[0].second, "PRODUCT"), "XEN") << h.dump();
    EXPECT_EQ(h.beeps(), 0);
  }
}

TEST(Journey, LocateTakesAccentedLettersAsTheFieldStoresThem) {
  // CAFÉ MÜLLER in code page 437, and CAFà (no capital in the code page) sorting before it and
  // after the small é: a locate value left in small letters would land there.
  const std::vector<data::RECORD> recs = {rec({"PRODUCT=CUP", "VENDOR=CAF\x90 M\x9ALLER"}),
                                          rec({"PRODUCT=CAP", "VENDOR=CAF\x85 BAR"}),
                                          rec({"PRODUCT=ZIP", "VENDOR=CAFE"})};
  for (const char* typed : {"caf\x82", "CAF\x90", "caf\x82 m\x81"}) {
    SCOPED_TRACE(typed);
    Harness h(recs);
    EXPECT_FALSE(h.run(SHO_VENDOR, typed));
    int bar = 0;
    for (int r = 6; r <= 15; ++r)
      if (h.attr(r, 2) == 0x71) bar = r;
    ASSERT_NE(bar, 0) << h.dump();
    EXPECT_EQ(h.text(bar, 2, 11), "CAF\x90 M\x9ALLER") << h.dump();
  }
}

TEST(Journey, NotesOpenedFromABrowseAreForReading) {
  // Every key that would change the text beeps and changes nothing; moving, paging and
  // leaving work as ever: Esc leaves at once, as nothing was changed.
  Harness h(std::vector<Seed>{{kAcme, "Old notes"}});
  EXPECT_FALSE(h.run(SHO_PRODUCT, "<c-n>x<bs><del><ins><right><down><pgdn><c-pgup>"));
  EXPECT_EQ(h.beeps(), 4);
  EXPECT_EQ(h.text(5, 3, 9), "Old notes");
  Harness left(std::vector<Seed>{{kAcme, "Old notes"}});
  EXPECT_FALSE(left.run(SHO_PRODUCT, "<c-n>x<down><esc>"));
  EXPECT_TRUE(shows(left, "PROMAVEN DATABASE BY PRODUCT")) << left.dump();
  EXPECT_EQ(memo_at(left, 1).substr(0, 12), "Old notes   ");
  // From the form the same page takes typing.
  Harness f(std::vector<Seed>{{kAcme, "Old notes"}});
  EXPECT_FALSE(f.run(SHO_PRODUCT, "<ret><c-n>New<c-ret>"));
  EXPECT_EQ(f.beeps(), 0);
  EXPECT_EQ(memo_at(f, 1).substr(0, 12), "NewOld notes");
}

TEST(Journey, TollFreeNumberTakesItsAreaCodeInTheForm) {
  // From the bar: Enter, ten fields forward to TOLL, the number, Ctrl-Enter.
  std::string to_toll = "<ret>";
  for (int i = 0; i < 10; ++i) to_toll += "<ret>";
  struct Case {
    const char* typed;
    const char* stored;
    int beeps;
  } cases[] = {
      {"8885550123", "(888) 555-0123", 0},
      {"8335550199", "(833) 555-0199", 0},
      // Not a toll-free code: a beep, the form stays open, the record as it was.
      {"5550123", "(800) 555-0101", 1},
  };
  for (const Case& c : cases) {
    Harness h({kAcme});
    const bool left = h.run(SHO_PRODUCT, to_toll + c.typed + "<c-ret>");
    EXPECT_FALSE(left);
    EXPECT_EQ(stored(h.all_records()[0].second, "TOLL"), c.stored) << c.typed;
    EXPECT_EQ(h.beeps(), c.beeps) << c.typed;
    EXPECT_EQ(shows(h, "Record can be Changed"), c.beeps > 0) << h.dump();
  }
}

TEST(Journey, ChangeWithCtrlEnterRedrawsThePage) {
  Harness h({kAcme});
  EXPECT_FALSE(h.run(SHO_PRODUCT, "<ret><home><del><del><del>ink<c-ret>"));
  EXPECT_EQ(stored(h.all_records()[0].second, "PRODUCT"), "INK");
  EXPECT_EQ(h.text(6, 3, 3), "INK");
}

}  // namespace
}  // namespace pm::test
