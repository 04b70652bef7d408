// What a browse opens and finds: Ctrl-Enter on the bar, a locate typed with accented letters,
// the notes page read from a browse, and the toll-free number typed into the form it opens.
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

TEST(FromBrowse, CtrlEnterOnTheBarOpensTheChangeFormLikeEnter) {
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

TEST(FromBrowse, LocateTakesAccentedLettersAsTheFieldStoresThem) {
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

TEST(FromBrowse, NotesOpenedFromABrowseAreForReading) {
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

TEST(FromBrowse, TollFreeNumberTakesItsAreaCodeInTheForm) {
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

}  // namespace
}  // namespace pm::test
