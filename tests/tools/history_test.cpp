// promaven history, restore and backup, as run from the command line.
#include "tools/history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/mok.h"
#include "tools_fixture.h"

namespace pm::tools {
namespace {

namespace fs = std::filesystem;

// Changes MOK.DAT through the record file, as the form would: record `pos` gets `city` and
// notes starting with `notes`.
void change(std::uint32_t pos, const std::string& city, const std::string& notes) {
  // The file is opened afresh and let go on return, so a command run next sees the finished
  // change. A failed ASSERT leaves this helper only; the calling test goes on.
  data::Mok mok("MOK.DAT");
  mok.OPEN();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  mok.GET(pos);
  ASSERT_EQ(mok.ERRORCODE(), 0);
  // Fields are padded with blanks and have no terminator, so the old city is blanked first;
  // otherwise OLDTOWN would leave its tail behind a shorter name.
  std::memset(mok.rec.CITY, ' ', sizeof mok.rec.CITY);
  std::memcpy(mok.rec.CITY, city.data(), std::min(city.size(), sizeof mok.rec.CITY));
  mok.COMMENTS.fill(' ');
  // The notes start at the first byte of the first line and must not be longer than COMMENTS.
  std::copy(notes.begin(), notes.end(), mok.COMMENTS.begin());
  mok.PUT();
  ASSERT_EQ(mok.ERRORCODE(), 0);
}

void erase(std::uint32_t pos) {
  data::Mok mok("MOK.DAT");
  mok.OPEN();
  // GET picks the record that DELETE then removes.
  mok.GET(pos);
  mok.DELETE();
  ASSERT_EQ(mok.ERRORCODE(), 0);
}

// Runs statements directly on the SQLite file, past the record layer, so that a test can put it in
// a state the record layer would not write.
void sql(const std::string& file, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Gives each test a history of two changes: #1 adds record 1 (ACME PROMO, with two lines of notes)
// and #2 adds record 2 (BETA). The first change a test makes is therefore #3, and the numbers
// expected below rest on that.
class HistoryToolTest : public ToolsTest {
 protected:
  void SetUp() override {
    create();
    write("in.csv",
          "VENDOR,PRODUCT,CITY,COMMENTS\n"
          "Acme Promo,Mugs,Oldtown,\"line one\nline two\"\n"
          "Beta,Pens,Elsewhere,\n");
    ASSERT_EQ(run({"import", "in.csv"}).status, 0);
  }
};

}  // namespace

TEST(HistoryText, DatesAndNotes) {
  // Times are microseconds since 1970 in UTC; 1798848000 is the second at which 2027-01-02 begins.
  // A time of 05:30 adds 5 * 3600 + 1800 seconds.
  EXPECT_EQ(parse_utc("2027-01-02"), 1798848000LL * 1000000);
  EXPECT_EQ(parse_utc("2027-01-02T05:30"), (1798848000LL + 5 * 3600 + 1800) * 1000000);
  EXPECT_EQ(parse_utc("2027-01-02T05:30:09Z"), (1798848000LL + 5 * 3600 + 1809) * 1000000);
  for (const char* bad : {"", "2027-1-2x", "2027-02-30", "2027-13-01", "tomorrow",
                          "2027-01-02T25:00", "2027-01-02junk"}) {
    EXPECT_FALSE(parse_utc(bad)) << bad;
  }
  // The fraction is cut off, not rounded: 999999 microseconds still show as second 00.
  EXPECT_EQ(utc_text(1798848000LL * 1000000 + 999999), "2027-01-02 00:00:00");

  data::Memo a, b;
  a.fill(' ');
  b.fill(' ');
  EXPECT_EQ(notes_summary(a, b), "");
  std::memcpy(b.data(), "x", 1);
  EXPECT_EQ(notes_summary(a, b), "notes written (1 lines)");
  EXPECT_EQ(notes_summary(b, a), "notes cleared (were 1 lines)");
  a = b;
  // The y lands at the start of the third line. Lines are counted up to the last one with text, so
  // the blank second line counts too: 1 -> 3 lines, of which one differs.
  std::memcpy(b.data() + data::MEMO_COLS * 2, "y", 1);
  EXPECT_EQ(notes_summary(a, b), "notes: 1 of 3 lines changed (1 -> 3 lines)");
}

// Newest first: when, who, what, and for a change the fields that differ, old -> new, the notes
// summarised; the filters; CSV with the record as it was.
TEST_F(HistoryToolTest, ListsChangesNewestFirst) {
  // Becomes #3, and the delete after it #4. The first line of the notes stays the same and the
  // second goes, hence "1 of 2 lines changed (2 -> 1 lines)".
  change(1, "NEWTOWN", "line one");
  erase(2);
  Result r = run({"history"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = {"#4",
                                         "delete of record 2: BETA / PENS",
                                         "#3",
                                         "change of record 1: ACME PROMO / MUGS",
                                         "      CITY: OLDTOWN -> NEWTOWN",
                                         "      notes: 1 of 2 lines changed (2 -> 1 lines)",
                                         "#2",
                                         "add of record 2",
                                         "#1",
                                         "add of record 1"};
  // Each search starts where the last match ended, so the texts must appear in this order, not
  // merely be present.
  std::size_t at = 0;
  for (const std::string& w : want) {
    const std::size_t found = r.out.find(w, at);
    ASSERT_NE(found, std::string::npos) << w << " after " << at << " in\n" << r.out;
    at = found + w.size();
  }
  EXPECT_NE(r.out.find(" UTC  "), std::string::npos);

  // A vendor is found by the beginning of its name, whatever the case and with leading blanks
  // ignored.
  for (const char* typed : {"acme", "  Acme Pro"}) {
    r = run({"history", "--vendor", typed});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("BETA"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("#3"), std::string::npos) << typed << "\n" << r.out;
  }
  // A letter of the code page is upper-cased as the form stores it: é finds É.
  write("cafe.csv", "VENDOR,PRODUCT\nCAF\xC3\x89 ONE,CUPS\n");
  ASSERT_EQ(run({"import", "cafe.csv"}).status, 0);
  r = run({"history", "--vendor", "caf\xC3\xA9"});
  EXPECT_NE(r.out.find("CUPS"), std::string::npos) << r.out;
  r = run({"history", "--deleted", "--csv"});
  ASSERT_EQ(r.status, 0);
  // rfind with position 0 tests for a prefix: the header has to open the output.
  EXPECT_EQ(r.out.rfind("ID,WHEN,WHO,APP,OPERATION,POSITION,RESTORES,CHANGES,PRODUCT,", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("\r\n4,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(",delete,2,,,PENS,"), std::string::npos) << r.out;
  // Finding nothing is not a failure: the status is 0, standard output stays empty for a program
  // reading it, and the message goes to standard error.
  r = run({"history", "--since", "2999-01-01"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no changes found"), std::string::npos);

  // Wrong usage ends with status 2, while a well-formed request that is refused ends with 1, as
  // the restore and backup tests show.
  struct Usage {
    std::vector<std::string> args;
    const char* said;
  } usages[] = {
      {{"history", "--vendor", "A", "--deleted"}, "one at a time"},
      {{"history", "--since", "yesterday"}, "--since takes a date"},
      {{"history", "--prune", "-3"}, "--prune takes a number of days"},
      {{"history", "--prune", "x"}, "--prune takes a number of days"},
      {{"history", "--all"}, "--all goes with --prune"},
      {{"history", "--vendor", "\xE2\x82\xAC"}, "code page 437 cannot show"},
      {{"restore"}, "restore takes the number of one change"},
      {{"restore", "0"}, "restore takes the number of one change"},
      {{"backup"}, "backup takes the file to write"},
  };
  for (const Usage& u : usages) {
    r = run(u.args);
    EXPECT_EQ(r.status, 2) << u.said;
    EXPECT_NE(r.err.find(u.said), std::string::npos) << r.err;
  }
}

// Restore by the number history shows: a delete comes back, a change goes back, a change made
// again since is refused with a message and nothing is written.
TEST_F(HistoryToolTest, RestoreByNumber) {
  // The changes are #3 (OLDTOWN -> NEWTOWN), #4 (NEWTOWN -> THIRDTOWN) and #5 (the delete).
  // Undoing #3 would lose what #4 wrote, so it is refused; undoing #4, the latest for record 1, is
  // allowed.
  change(1, "NEWTOWN", "");
  change(1, "THIRDTOWN", "");
  erase(2);
  Result r = run({"restore", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("restore refused: record 1 was changed again since change 3"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(text(records()[0].first, data::Field::CITY), "THIRDTOWN");
  r = run({"restore", "#4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(text(records()[0].first, data::Field::CITY), "NEWTOWN");
  // The deleted record comes back at a new position, 3, not at its old one, 2.
  r = run({"restore", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("record 3"), std::string::npos) << r.err;
  const auto now = records();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(text(now[1].first, data::Field::VENDOR), "BETA");
  // The same delete cannot be restored twice, which would leave two copies of the record.
  EXPECT_EQ(run({"restore", "5"}).status, 1);
  r = run({"restore", "99"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("there is no change 99"), std::string::npos) << r.err;
  r = run({"history"});
  EXPECT_NE(r.out.find("(restores #5)"), std::string::npos) << r.out;
}

// The copy opens as MOK.DAT, passes check, exports the same and keeps the history; it is
// never written over the record file, through a link or not, and a damaged file is not
// copied.
TEST_F(HistoryToolTest, BackupIsARecordFileOfItsOwn) {
  change(1, "NEWTOWN", "changed notes");
  const std::string exported = run({"export"}).out;
  const std::string history = run({"history"}).out;
  Result r = run({"backup", "copy.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The tools work on MOK.DAT in the current directory, so the copy gets that name in a directory
  // of its own and the original stays out of reach.
  fs::create_directory("restored");
  fs::copy_file("copy.dat", "restored/MOK.DAT");
  fs::current_path("restored");
  EXPECT_EQ(run({"check"}).status, 0);
  EXPECT_EQ(run({"export"}).out, exported);
  EXPECT_EQ(run({"history"}).out, history);
  // #3 is the city change made above. Restoring it in the copy adds #4 there, which shows that the
  // copied history can be used and continued.
  ASSERT_EQ(run({"restore", "3"}).status, 0);
  EXPECT_NE(run({"history"}).out.find("#4"), std::string::npos);
  fs::current_path("..");

  const std::string before = read("MOK.DAT");
  fs::create_symlink("MOK.DAT", "link.dat");
  // The record file under its name, another spelling and a link, then the name SQLite gives its
  // rollback journal, where a foreign file could be taken for part of the database.
  for (const char* target : {"MOK.DAT", "./MOK.DAT", "link.dat", "MOK.DAT-journal"}) {
    r = run({"backup", target});
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_NE(r.err.find("no backup made"), std::string::npos) << r.err;
  }
  EXPECT_EQ(read("MOK.DAT"), before);
  // The link must still be a link: replacing it with a regular file would leave MOK.DAT unchanged
  // and pass the comparison above.
  EXPECT_TRUE(fs::is_symlink("link.dat"));
  r = run({"backup", "/dev/null"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a device or pipe"), std::string::npos) << r.err;

  // Written again over an older copy, atomically.
  write("old.dat", "an older copy");
  ASSERT_EQ(run({"backup", "old.dat"}).status, 0);
  EXPECT_EQ(read("old.dat").rfind("SQLite format 3", 0), 0u);

  // Drops one index and gives record 1 a wrong stored key. Backup has to report the key in the
  // same words as check, whose output is taken first.
  sql("MOK.DAT", "DROP INDEX mok_by_zip; UPDATE mok SET k_class = x'00' WHERE pos = 1");
  const std::string check = run({"check"}).err;
  r = run({"backup", "damaged.dat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("key BY_CLASS: 1 record is entered under a wrong key value"),
            std::string::npos)
      << r.err;
  EXPECT_NE(check.find("key BY_CLASS: 1 record is entered under a wrong key value"),
            std::string::npos);
  EXPECT_FALSE(fs::exists("damaged.dat"));
}

// Record text and names reach the terminal without a control byte.
TEST_F(HistoryToolTest, ListingHoldsNoControlBytes) {
  data::Mok mok("MOK.DAT");
  mok.OPEN();
  mok.GET(1);
  // Seven bytes: an escape sequence of five, a bell and the literal's terminating zero, so three
  // of them are control bytes.
  std::memcpy(mok.rec.CITY, "\x1B[31m\x07", 7);
  mok.PUT();
  ASSERT_EQ(mok.ERRORCODE(), 0);
  // Closed here because mok would otherwise hold the file open while the command runs.
  mok.close();
  const Result r = run({"history"});
  for (const char c : r.out) {
    // Where char is signed, bytes of 0x80 and up are negative and would fail the comparison, so
    // they are made unsigned first.
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 0x20 || c == '\n') << int(b);
  }
}

// Pruning keeps what can still be brought back.
TEST_F(HistoryToolTest, PruneKeepsDeletedRecords) {
  // The history is now #1 and #2, the adds, and #3, the delete. With 0 days, age protects nothing:
  // the adds are dropped, but #3 stays because the deleted record can still be restored from it.
  erase(2);
  Result r = run({"history", "--prune", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("dropped 2 changes"), std::string::npos) << r.err;
  EXPECT_NE(run({"history"}).out.find("delete of record 2"), std::string::npos);
  EXPECT_EQ(run({"restore", "3"}).status, 0);
  // The restore was recorded as #4. This time #3 is dropped, and #4 is the one entry left.
  r = run({"history", "--prune", "0", "--all"});
  EXPECT_NE(r.err.find("dropped 1 changes"), std::string::npos) << r.err;
  const std::string left = run({"history"}).out;
  EXPECT_EQ(left.rfind("#4  ", 0), 0u) << left;
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 1) << left;  // one change
}

}  // namespace pm::tools
