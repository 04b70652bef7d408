// The field-entry cycle: start field, going forward and back, back-out targets, alert keys,
// the complete-all pass, field references, storing and showing fields.
#include "fixture.h"

namespace pm::screen::test {
namespace {

// Scripted keys run through the field-entry cycle, and the tests compare the completed field, the
// last key, the variables and the cells on the display. Most tests share one five-field form that
// the fixture opens beforehand. Each cycle() call feeds its keys and reports whether a field
// completed; false goes with a field still waiting for input. Calls within a test build on each
// other: the first passes control field 1, and later ones start where the previous one led, unless
// select_field() names another field.
static constexpr Item kFormItems[] = {
    control(3, 56),  // 1
    entry(5, 13,
          {.pic = pic_text(10),
           .var = 0,
           .attr = 0x0F41,
           .colour = 0x1F,
           .hl = 0,
           .help = "PRODUCT"}),  // 2: required, upper, left
    entry(6, 13, {.pic = pic_text(5), .var = 1, .attr = 0x0E41, .colour = 0x1F, .hl = 0}),  // 3
    entry(7, 13,
          {.pic = pic_text(5),
           .var = 2,
           .attr = 0x0441,
           .colour = 0x1F,
           .hl = 0}),  // 4: left-justify only
    control(8, 78),    // 5
};
// The form fills all 25 by 80 cells, so the item positions are also the display positions that
// seen() and attr() take.
constexpr ScreenDef kForm{25, 80, 0x1F, "UPDATE", kFormItems};

// Member order matters here: the Var array is built from the buffers and opened from the array, so
// the buffers come first. Destruction runs the other way, which ends the open screen while its
// variables still exist.
class CycleTest : public ScreenTest {
 protected:
  Buf<10> product;
  Buf<5> cls, note;
  // The .var numbers in the form index this array: field 2 is product, field 3 is cls and field 4
  // is note.
  Var vars[3] = {product.var(), cls.var(), note.var()};
  Opened opened = scr.open(kForm, vars);

  // A failure is reported at the lines of this helper, so a call that needs its own reason in the
  // output sits under a SCOPED_TRACE.
  void expect_end(int field, keys::Code key) {
    EXPECT_EQ(scr.completed_field(), field);
    EXPECT_EQ(scr.last_key(), key) << keys::name(scr.last_key());
  }
};

TEST_F(CycleTest, FieldsCompleteInTurnAndTheLastOneRepeats) {
  ASSERT_TRUE(cycle());
  expect_end(1, keys::NONE);
  EXPECT_EQ(keyboard.keys_read(), 0u) << "a control field reads no key";
  ASSERT_TRUE(cycle("abc<ret>"));
  expect_end(2, keys::ENTER);
  EXPECT_EQ(product.str(), "ABC       ");
  EXPECT_EQ(scr.next_field(), 3);
  ASSERT_TRUE(cycle("<down>"));
  expect_end(3, keys::DOWN);
  ASSERT_TRUE(cycle("<ret>"));
  // The Enter above completed field 4; this call has no keys because control field 5 needs none.
  // There is no field 6, so next_field() stays at 5 and another cycle completes it again.
  ASSERT_TRUE(cycle());
  {
    SCOPED_TRACE("the key that brought the cursor there stays");
    expect_end(5, keys::ENTER);
  }
  EXPECT_EQ(scr.next_field(), 5);
  ASSERT_TRUE(cycle());
  expect_end(5, keys::ENTER);
}

TEST_F(CycleTest, RequiredFieldKeepsTheCursorUntilFilled) {
  ASSERT_TRUE(cycle());
  EXPECT_FALSE(cycle("<ret>"));
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(dpy.cursor_row(), 5);
  EXPECT_EQ(dpy.cursor_col(), 13);
  EXPECT_TRUE(dpy.cursor_visible());
  // 0x71 is the field's 0x1F with foreground 7 and background 1 exchanged and the intensity bit
  // dropped.
  EXPECT_EQ(attr(5, 13), 0x71) << "still highlighted: still being edited";
}

TEST_F(CycleTest, RequiredFieldAcceptsAValue) {
  ASSERT_TRUE(cycle());
  // The first Enter is refused with a beep and leaves the edit open, so "pen" goes into the same
  // field. The stored value is upper-cased and starts in the first column.
  ASSERT_TRUE(cycle("   <ret>pen<ret>"));
  EXPECT_EQ(beeps(), 1) << "blanks alone are blank";
  expect_end(2, keys::ENTER);
  EXPECT_EQ(product.str(), "PEN       ");
  EXPECT_EQ(attr(5, 13), 0x1F) << "back to the normal colour";
}

TEST_F(CycleTest, EscRestoresThenGoesBackToTheControlField) {
  // Field 2 is required, so it gets a value here to let a bare Enter pass. show_fields() is needed
  // because the form was opened while the variable was still blank.
  product.set("ABC");
  scr.show_fields();
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle("<ret>"));
  EXPECT_FALSE(cycle("x<esc>"));
  EXPECT_EQ(seen(6, 13, 5), "     ") << "the typed x is gone";
  EXPECT_EQ(dpy.cursor_row(), 6) << "and the cursor stayed in the field";
  EXPECT_EQ(beeps(), 0);
}

TEST_F(CycleTest, EscTwiceWalksBackOverVisitedFields) {
  product.set("ABC");
  scr.show_fields();
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle("<ret>"));
  // The first Esc undoes the x in field 3, the second goes back to field 2, and the third leaves
  // that unchanged field for field 1. A control field completes by itself, so the cycle ends there
  // with Esc as the last key.
  ASSERT_TRUE(cycle("x<esc><esc><esc>"));
  expect_end(1, keys::ESC);
  EXPECT_EQ(cls.str(), "     ");
  EXPECT_EQ(product.str(), "ABC       ");
}

TEST_F(CycleTest, GoingBackPassesOverFieldsNeverEntered) {
  ASSERT_TRUE(cycle());
  // Jumping from field 1 to field 4 leaves 2 and 3 unentered, so Up lands on field 1. Once field 3
  // has been completed, the same key from field 4 stops at 3.
  scr.select_field(4);
  ASSERT_TRUE(cycle("<up>"));
  expect_end(1, keys::UP);
  scr.select_field(3);
  ASSERT_TRUE(cycle("<ret>"));
  ASSERT_TRUE(cycle("<up><ret>"));
  {
    SCOPED_TRACE("field 3 has been entered: going back stops there");
    expect_end(3, keys::ENTER);
  }
}

TEST_F(CycleTest, UpPutsTheStartingValueBack) {
  cls.set("ab");
  scr.show_fields();
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle("<ret>x<ret>"));  // field 2 is required: the first Enter beeps
  scr.select_field(3);
  // Up drops the typed zz and moves to field 2, whose X lets Enter complete it. Leaving backwards
  // skips the upper-casing that Enter would have applied to "ab".
  ASSERT_TRUE(cycle("zz<up><ret>"));
  expect_end(2, keys::ENTER);
  EXPECT_EQ(cls.str(), "ab   ") << "left untouched, not even upper-cased";
  scr.flush();
  EXPECT_EQ(seen(6, 13, 5), "ab   ");
}

TEST_F(CycleTest, AlertKeyEndsTheFieldAsEnterWould) {
  scr.clear_alerts();
  scr.alert(keys::CTRL_ESC);
  scr.alert(keys::CTRL_ENTER);
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle("  ab<c-ret>"));
  expect_end(2, keys::CTRL_ENTER);
  EXPECT_EQ(product.str(), "AB        ") << "value kept, attributes applied";
  ASSERT_TRUE(cycle("   <c-esc>"));
  expect_end(3, keys::CTRL_ESC);
  scr.select_field(2);
  product.set("");
  scr.show_fields();
  ASSERT_TRUE(cycle("<c-esc>"));
  {
    SCOPED_TRACE("a blank required field does not hold an alert key");
    expect_end(2, keys::CTRL_ESC);
  }
}

TEST_F(CycleTest, AlertTableHoldsSixteenEntries) {
  scr.clear_alerts();
  // F2 to F12 take 11 entries, the Alt-A to Alt-Z range takes one, and the four Alt digits bring
  // the total to 16. Alt-Q works below because it lies inside the range.
  for (int n = 2; n <= 12; ++n) scr.alert(keys::F(n));
  scr.alert(keys::alt('A'), keys::alt('Z'));
  for (char c : {'1', '2', '3', '4'}) scr.alert(keys::alt(c));
  scr.alert(keys::CTRL_N);  // the seventeenth: ignored
  ASSERT_TRUE(cycle());
  EXPECT_FALSE(cycle("<c-n>"));
  EXPECT_EQ(beeps(), 1);
  ASSERT_TRUE(cycle("<a-q>"));
  expect_end(2, keys::alt('Q'));
  scr.clear_alerts();
  EXPECT_FALSE(cycle("<a-q>")) << "cleared";
}

TEST_F(CycleTest, CompleteAllPassesEveryFieldWithoutKeys) {
  product.set("pen");
  scr.show_fields();
  scr.alert(keys::CTRL_ENTER);
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle("<c-ret>"));
  scr.store_fields();
  // After Ctrl-Enter the next field would be 3. Selecting the current field first makes the pass
  // start at 2, which is why the loop counts from 2 to 5.
  scr.select_field(CURRENT);
  scr.complete_all();
  EXPECT_EQ(scr.last_key(), keys::NONE);
  const std::size_t read = keyboard.keys_read();
  for (int field = 2; field <= 5; ++field) {
    ASSERT_TRUE(cycle());
    expect_end(field, keys::NONE);
  }
  EXPECT_EQ(keyboard.keys_read(), read);
  EXPECT_EQ(product.str(), "PEN       ") << "completed as with Enter";
}

TEST_F(CycleTest, CompleteAllStopsAtABlankRequiredField) {
  ASSERT_TRUE(cycle());
  scr.complete_all();
  // The beep comes from the pass itself, which finds field 2 blank before a key is read. The field
  // then takes keys as usual.
  ASSERT_TRUE(cycle("pen<ret>"));
  EXPECT_EQ(beeps(), 1);
  expect_end(2, keys::ENTER);
  EXPECT_FALSE(cycle()) << "the pass is over: field 3 waits for keys";
}

TEST_F(CycleTest, FieldReferences) {
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle("a<ret>"));
  ASSERT_TRUE(cycle("<ret>"));
  // Fields 1 to 3 are complete, so CURRENT stands for 3, and results are held within 1 to 5: 3 - 7
  // gives 1 and 99 gives 5. Selecting a field does not move CURRENT: after CURRENT - 1 has chosen
  // 2, CURRENT + 1 still gives 4.
  struct Case {
    int ref, next;
  } cases[] = {{CURRENT, 3}, {CURRENT - 1, 2}, {CURRENT + 1, 4}, {CURRENT - 7, 1}, {4, 4}, {99, 5}};
  for (const Case& c : cases) {
    scr.select_field(c.ref);
    EXPECT_EQ(scr.next_field(), c.next) << c.ref;
  }
}

TEST_F(CycleTest, StoreAndShowFields) {
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle("pen<ret>"));
  product.set("OTHER");
  // Storing copies from the screen to the variable, so OTHER, which was not shown, is overwritten.
  // show_fields() copies the other way.
  scr.store_fields(CURRENT, CURRENT);
  EXPECT_EQ(product.str(), "PEN       ") << "the screen value goes back";
  cls.set("XY");
  note.set("NOTE");
  scr.show_fields(3, 3);
  scr.flush();
  EXPECT_EQ(seen(6, 13, 5), "XY   ");
  EXPECT_EQ(seen(7, 13, 5), "     ") << "only the fields named";
  scr.show_fields();
  scr.flush();
  EXPECT_EQ(seen(7, 13, 5), "NOTE ");
}

TEST_F(CycleTest, CursorIsTheProceduresBetweenEdits) {
  // The cursor is shown while a field is edited, then returns to the hidden state set here.
  // place_cursor() makes it visible again outside an edit.
  scr.hide_cursor();
  ASSERT_TRUE(cycle());
  EXPECT_FALSE(dpy.cursor_visible());
  ASSERT_TRUE(cycle("a<ret>"));
  EXPECT_FALSE(dpy.cursor_visible());
  scr.place_cursor(3, 33);
  scr.flush();
  EXPECT_TRUE(dpy.cursor_visible());
  EXPECT_EQ(dpy.cursor_col(), 33);
}

// This uses the plain fixture because CycleTest opens its form before the test body runs.
TEST_F(ScreenTest, NoOpenScreen) {
  EXPECT_THROW(scr.run_cycle(), NoOpenScreen);
  EXPECT_EQ(scr.completed_field(), 0);
  try {
    scr.run_cycle();
  } catch (const NoOpenScreen& e) {
    EXPECT_STREQ(e.what(), "NO OPEN SCREEN");
  }
}

TEST_F(ScreenTest, ExplicitBackOutTarget) {
  static constexpr Item items[] = {
      control(1, 1),
      entry(2, 1, {.pic = pic_text(3), .var = -1, .attr = 0x40, .colour = 0x1F, .hl = 0}),
      entry(3, 1, {.pic = pic_text(3), .var = -1, .attr = 0x40, .colour = 0x1F, .hl = 0}),
      entry(4, 1,
            {.pic = pic_text(3),
             .var = -1,
             .attr = 0x40,
             .colour = 0x1F,
             .hl = 0,
             .help = {},
             .backout = 2}),
  };
  static constexpr ScreenDef def{25, 80, 0x1F, {}, items};
  auto opened = scr.open(def);
  scr.select_field(4);
  // Fields 1 to 3 have not been entered, so the usual way back would pass over 2. The explicit
  // target sends Esc there, and z with Enter completes it.
  ASSERT_TRUE(cycle("<esc>z<ret>"));
  EXPECT_EQ(scr.completed_field(), 2) << "straight to field 2, never entered";
}

TEST_F(ScreenTest, PauseFields) {
  static constexpr Item items[] = {control(1, 1), pause(2, 1), pause(2, 1, ">")};
  static constexpr ScreenDef def{25, 80, 0x1F, {}, items};
  auto opened = scr.open(def);
  ASSERT_TRUE(cycle());
  ASSERT_TRUE(cycle("x"));
  EXPECT_EQ(scr.completed_field(), 2);
  EXPECT_EQ(scr.last_key(), 'x');
  // Field 3 is the one waiting here; Up leads back to field 2, which takes the y.
  ASSERT_TRUE(cycle("<up>y"));
  EXPECT_EQ(scr.completed_field(), 2) << "back to field 2, entered before";
  EXPECT_EQ(scr.last_key(), 'y');
  scr.select_field(3);
  ASSERT_TRUE(cycle("<ret>"));
  EXPECT_EQ(seen(2, 1, 1), ">");
  scr.select_field(3);
  scr.complete_all();
  const std::size_t read = keyboard.keys_read();
  ASSERT_TRUE(cycle());
  EXPECT_EQ(keyboard.keys_read(), read) << "a pass does not wait";
  EXPECT_FALSE(cycle()) << "the pass ended at the last field: it waits again";
}

// A keyboard that notes the Num Lock state at each key read.
class LockWatchingKeyboard final : public platform::Keyboard {
 public:
  explicit LockWatchingKeyboard(std::string_view script) : keys_(script) {}
  keys::Code read_key() override {
    // The state is noted before the key is handed on, so seen has one element per key read; peeks
    // add none.
    seen.push_back(lock_);
    return keys_.read_key();
  }
  keys::Code peek_key() override { return keys_.peek_key(); }
  bool num_lock() const override { return lock_; }
  void set_num_lock(bool on) override { lock_ = on; }
  std::vector<bool> seen;

 private:
  platform::ScriptedKeyboard keys_;
  bool lock_ = false;
};

TEST(NumLock, OnWhileAFieldWithTheAttributeIsEdited) {
  LockWatchingKeyboard kb("a<ret>b<ret><ret>");
  platform::HeadlessDisplay dpy;
  platform::CountingSpeaker speaker;
  Screen scr(kb, dpy, speaker);
  // The two fields differ in bit 0x0800 alone. Each reads two keys, which gives true, true for the
  // first and false, false for the second.
  static constexpr Item items[] = {
      entry(2, 1, {.pic = pic_text(3), .var = -1, .attr = 0x0840, .colour = 0x1F, .hl = 0}),
      entry(3, 1, {.pic = pic_text(3), .var = -1, .attr = 0x0040, .colour = 0x1F, .hl = 0}),
  };
  static constexpr ScreenDef def{25, 80, 0x1F, {}, items};
  auto opened = scr.open(def);
  scr.run_cycle();
  EXPECT_FALSE(kb.num_lock()) << "restored";
  scr.run_cycle();
  EXPECT_EQ(kb.seen, (std::vector<bool>{true, true, false, false}));
  // With handling off, field 1 still has the attribute but the lock stays as it was. The last
  // Enter of the script gives the single false.
  scr.set_num_lock_handling(false);
  kb.seen.clear();
  scr.select_field(1);
  scr.run_cycle();
  EXPECT_EQ(kb.seen, (std::vector<bool>{false}));
}

}  // namespace
}  // namespace pm::screen::test
