// Start-up: opening the record file, rebuilding its keys, the stop, and the title screen.
#include "menu/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/kobalt.h"
#include "context/waiter.h"
#include "data/holder.h"
#include "platform/cp437.h"
#include "support/harness.h"
#include "support/held_file.h"
#include "tools/hints.h"

namespace pm::test {
namespace {

using End = StartUp::End;

const std::vector<data::RECORD> kThree = {
    rec({"PRODUCT=PEN", "VENDOR=ACME", "CLASS=A", "LINE=WRITING", "ZIP=10001-0000"}),
    rec({"PRODUCT=MUG", "VENDOR=BETA", "CLASS=B", "LINE=KITCHEN", "ZIP=20002-0000"}),
    rec({"PRODUCT=CAP", "VENDOR=GAMMA", "CLASS=C", "LINE=WEAR", "ZIP=30003-0000"}),
};

// The title window as the user sees it, UTF-8.
const char* const kTitleWindow[17] = {
    "╔════════════════════════════════════════════════╗",
    "║                                                ║",
    "║                    PROMAVEN                    ║",
    "║                                                ║",
    "║              Your FIRST source for             ║",
    "║         Advertising Specialty Products         ║",
    "║                                                ║",
    "║                                                ║",
    "║                Brought to you by               ║",
    "║                                                ║",
    "║                    Veldcraft                   ║",
    "║                                                ║",
    "║                                                ║",
    "║             Press ENTER to continue            ║",
    "║              or Press ESC to exit              ║",
    "║                                                ║",
    "╚════════════════════════════════════════════════╝",
};

bool title_shown(const StartUp& s) {
  return cp437::to_utf8(s.text(2, 16, 50)) == kTitleWindow[0] &&
         cp437::to_utf8(s.text(15, 16, 50)) == kTitleWindow[13];
}

bool menu_shown(const StartUp& s) {
  return s.text(4, 33, 9) == "RECORDS :";
}

// The first frame whose row shows `text` at `col`, or -1.
int frame_with(const FramesDisplay& d, int row, int col, std::string_view text) {
  for (std::size_t i = 0; i < d.frames.size(); ++i) {
    if (FramesDisplay::text(d.frames[i], row, col, static_cast<int>(text.size())) == text) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TEST(StartUp, IntactFileShowsOpeningMessageThenTitleWindow) {
  StartUp s(kThree);
  ASSERT_EQ(s.run("").end, End::Waiting);

  // Opening message: centred on row 15, the rest of the row blank, all bright white on blue.
  const int f = frame_with(s.display, 15, 33, "OPENING FILE: MOK");
  ASSERT_GE(f, 0) << "the opening message was never shown";
  const auto& frame = s.display.frames[f];
  EXPECT_EQ(FramesDisplay::text(frame, 15, 1, 80),
            std::string(32, ' ') + "OPENING FILE: MOK" + std::string(31, ' '));
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(FramesDisplay::attr(frame, 15, c), 0x1F) << c;
  for (int r : {1, 14, 16, 25})
    EXPECT_EQ(FramesDisplay::text(frame, r, 1, 80), std::string(80, ' '));
  // No rebuild message on an intact file.
  EXPECT_EQ(frame_with(s.display, 15, 27, "REBUILDING"), -1);

  // Title window: rows 2-18, columns 16-65, on a blank blue screen.
  for (int r = 0; r < 17; ++r) {
    EXPECT_EQ(cp437::to_utf8(s.text(r + 2, 16, 50)), kTitleWindow[r]) << "window row " << r + 1;
  }
  for (int r = 1; r <= 25; ++r) {
    const bool in_rows = r >= 2 && r <= 18;
    for (int c = 1; c <= 80; ++c) {
      if (in_rows && c >= 16 && c <= 65) continue;
      ASSERT_EQ(s.text(r, c, 1), " ") << r << "," << c;
      ASSERT_EQ(s.attr(r, c), 0x1F) << r << "," << c;
    }
  }
}

TEST(StartUp, TitleWindowColours) {
  StartUp s(kThree);
  ASSERT_EQ(s.run("").end, End::Waiting);
  // Window-relative (row, col) -> screen (row + 1, col + 15).
  auto at = [&](int r, int c) { return s.attr(r + 1, c + 15); };
  for (int c = 1; c <= 50; ++c) {
    EXPECT_EQ(at(1, c), 0x4F) << c;
    EXPECT_EQ(at(17, c), 0x4F) << c;
  }
  for (int r = 2; r <= 16; ++r) {
    EXPECT_EQ(at(r, 1), 0x4F) << r;
    EXPECT_EQ(at(r, 50), 0x4F) << r;
    EXPECT_EQ(at(r, 2), 0x1F) << r << ": the side lines must not paint the interior";
    EXPECT_EQ(at(r, 49), 0x1F) << r;
  }
  struct Span {
    int row, col, len;
    std::uint8_t attr;
  };
  const Span spans[] = {
      {3, 22, 1, 0x1A},                                          // "P": the initial of the name
      {3, 23, 7, 0x1F},                                          // "ROMAVEN"
      {5, 16, 4, 0x1F},                                          // "Your"
      {5, 21, 5, 0x1E},                                          // "FIRST"
      {5, 27, 10, 0x1F},                                         // "source for"
      {6, 11, 30, 0x1F},  {9, 18, 17, 0x1F}, {11, 22, 9, 0x1B},  // the maker's name
      {14, 15, 23, 0x1B},  // the menu item, highlighted while the menu waits
      {15, 16, 20, 0x1E},
  };
  for (const Span& sp : spans) {
    for (int c = sp.col; c < sp.col + sp.len; ++c) {
      EXPECT_EQ(at(sp.row, c), sp.attr) << "window " << sp.row << "," << c;
    }
  }
}

TEST(StartUp, MissingFileStopsUntilEsc) {
  const std::string message = "Cannot Open MOK - Error: FILE NOT FOUND";
  {
    // Enter lets the procedure go on: it shows the same stop again, every time.
    StartUp s(std::nullopt);
    ASSERT_EQ(s.run("<ret><ret>").end, End::Waiting);
    EXPECT_EQ(s.keyboard.keys_read(), 2u);
    auto where = find_text(s.display.now, message);
    ASSERT_TRUE(where) << s.display.now.dump();
    EXPECT_EQ(s.attr(where->first, where->second), 0x4F);
    EXPECT_FALSE(title_shown(s));
  }
  StartUp s(std::nullopt);
  const auto end = s.run("<ret><esc>");
  EXPECT_EQ(end.end, End::Ended);
  EXPECT_EQ(end.status, app::EXIT_CANNOT_OPEN);
  EXPECT_FALSE(std::filesystem::exists(s.path("MOK.DAT"))) << "nothing may be created";
  // On the way out: how to make the file, and how to fill it.
  EXPECT_NE(end.message.find("no MOK.DAT"), std::string::npos) << end.message;
  EXPECT_NE(end.message.find("\"promaven create\" makes an empty one"), std::string::npos);
  EXPECT_NE(end.message.find("\"promaven import FILE.csv\" fills it"), std::string::npos);
}

TEST(StartUp, FileInUseNamesTheProcessThatHoldsIt) {
  StartUp s(kThree);
  // Another program on the file.
  testing::HeldElsewhere holder(s.path("MOK.DAT"));
  ASSERT_TRUE(holder.opened());
  const auto end = s.run("<esc>");
  EXPECT_TRUE(find_text(s.display.now, "Cannot Open MOK - Error: ACCESS DENIED"));
  EXPECT_EQ(end.status, app::EXIT_CANNOT_OPEN);
  EXPECT_NE(end.message.find("MOK.DAT is in use by another program: process " +
                             std::to_string(holder.pid())),
            std::string::npos)
      << end.message;
  EXPECT_EQ(data::lock_holder(s.path("MOK.DAT")), holder.pid());
  holder.release();
  EXPECT_EQ(data::lock_holder(s.path("MOK.DAT")), 0) << "the holder has ended";
  EXPECT_EQ(tools::open_hint(data::E_ACCESS_DENIED, s.path("MOK.DAT")),
            "cannot open " + s.path("MOK.DAT") + ": ACCESS DENIED\n");
}

TEST(StartUp, ReadOnlyFileStops) {
  StartUp s(kThree, read_only_vfs());
  ASSERT_EQ(s.run("").end, End::Waiting);
  EXPECT_TRUE(find_text(s.display.now, "Cannot Open MOK - Error: FILE OPENED READ-ONLY"))
      << s.display.now.dump();
  EXPECT_EQ(s.run("<esc>").end, End::Ended);
}

// A file this program may only read stops as any file it cannot open; after the stop the
// program says who owns the file and how to get one to change: for the user's own file, how to
// make it writable again; for another's, a copy of one's own or access from its owner. The
// other's file is tried as an ordinary user, since root may write anything.
TEST(StartUp, ReadOnlyFileEndsWithAHint) {
  {
    StartUp s(kThree);
    ASSERT_EQ(::chmod(s.path("MOK.DAT").c_str(), 0444), 0);
    ASSERT_EQ(s.run("").end, End::Waiting);
    EXPECT_TRUE(find_text(s.display.now, "Cannot Open MOK - Error: FILE OPENED READ-ONLY"));
    const auto end = s.run("<esc>");
    EXPECT_EQ(end.status, app::EXIT_CANNOT_OPEN);
    EXPECT_EQ(end.message,
              "MOK.DAT may only be read: it, or the directory it is in, may not be written\n"
              "\"chmod u+w MOK.DAT\" (and the same for its directory) lets it change again\n");
  }
  if (::geteuid() != 0) return;  // the other's file needs a second user
  StartUp s(kThree);
  ASSERT_EQ(::chmod(s.dir.path().c_str(), 0755), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    const auto end = s.run("<esc>");
    const std::string said = std::to_string(end.status) + " " + end.message;
    ::_exit(::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, std::to_string(app::EXIT_CANNOT_OPEN) +
                      " MOK.DAT may only be read: it belongs to root, and you may not write it "
                      "or the directory it is in\n"
                      "copy it to work on a file of your own (\"cp MOK.DAT ~/\", then start "
                      "promaven there), or ask root for write access\n");
}

TEST(StartUp, DroppedKeyIsRebuiltBeforeTheTitle) {
  StartUp s(kThree);
  drop_one_index(s.path("MOK.DAT"));
  ASSERT_EQ(s.run("<ret>").end, End::Waiting);

  const int f = frame_with(s.display, 15, 27, "REBUILDING KEY FILES FOR MOK");
  ASSERT_GE(f, 0) << "the rebuild messages were never shown";
  const auto& frame = s.display.frames[f];
  EXPECT_EQ(FramesDisplay::text(frame, 16, 19, 44), "PLEASE BE PATIENT WHILE INDEXES ARE REBUILT.");
  for (int c = 1; c <= 80; ++c) {
    ASSERT_EQ(FramesDisplay::attr(frame, 15, c), 0x1E) << c;
    ASSERT_EQ(FramesDisplay::attr(frame, 16, c), 0x1E) << c;
  }
  EXPECT_EQ(FramesDisplay::text(frame, 15, 1, 26), std::string(26, ' '));
  EXPECT_EQ(FramesDisplay::text(frame, 15, 55, 26), std::string(26, ' '));

  // Then the title, and the menu counts every record; every key lists every record.
  EXPECT_GT(frame_with(s.display, 2, 16, "\xC9\xCD\xCD"), f);
  ASSERT_TRUE(menu_shown(s)) << s.display.now.dump();
  EXPECT_EQ(s.text(4, 43, 7), "      3");
  EXPECT_EQ(count_by_key(s.mok), std::vector<std::size_t>(5, 3));
}

// The notice of a wait for the server is one row, whatever the host's length: the host is
// cut ("..."), never how to give up.
TEST(StartUp, TheServerNoticeAlwaysSaysHowToGiveUp) {
  const struct {
    std::string host;
    bool lost;
    const char* ends;
  } cases[] = {
      {"/tmp/pm-pg.x:5432", true, "The server at /tmp/pm-pg.x:5432 is not answering"},
      {"db1.office.example.com,db2.office.example.com", true, "The server at db1.office.exa..."},
      {"db1.office.example.com,db2.office.example.com", false,
       "Waiting for the server at db1.office.example.com,db2.off...;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Harness h;
    ScreenWaiter w(h.scr);
    data::WaitInfo info;
    info.server = c.host;
    info.lost = c.lost;
    info.waited = std::chrono::seconds(1);
    EXPECT_TRUE(w.keep_waiting(info));
    std::string all;
    for (int r = 1; r <= 25; ++r) all += h.text(r) + "\n";
    EXPECT_NE(all.find("Ctrl-Esc to give up"), std::string::npos) << all;
    EXPECT_NE(all.find(c.ends), std::string::npos) << all;
    w.done();
  }
}

TEST(Title, KeysOnTheTitleScreen) {
  struct Case {
    const char* keys;
    End end;
    bool menu;  // the main menu is what the user sees at the end
  };
  const Case cases[] = {
      {"<esc>", End::Returned, false},
      {"<c-esc>", End::Returned, false},
      {"<ret>", End::Waiting, true},
      {"<c-ret>", End::Waiting, true},
      {"P", End::Waiting, false},            // a letter only moves the highlight
      {"<down><tab>", End::Waiting, false},  // one item: moving wraps onto itself
      {"<ret><esc>", End::Waiting, false},   // the menu left: back on the title
      {"<ret><c-esc>", End::Waiting, false},
      {"<ret>q<ret>", End::Waiting, false},
      {"<ret><esc><esc>", End::Returned, false},
      {"<ret><c-esc><ret><esc><c-esc>", End::Returned, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    StartUp s(kThree);
    const auto out = s.run(c.keys);
    EXPECT_EQ(out.end, c.end);
    if (out.end == End::Waiting) {
      EXPECT_EQ(menu_shown(s), c.menu) << s.display.now.dump();
      EXPECT_EQ(title_shown(s), !c.menu) << s.display.now.dump();
    }
  }
}

}  // namespace
}  // namespace pm::test
