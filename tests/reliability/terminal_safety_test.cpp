// Hostile bytes in the data never reach the terminal as controls: the import refuses them, and
// a record file that holds them anyway (written by something else) is shown as glyphs when the
// whole program runs on a real terminal, here a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/kobalt.h"
#include "common.h"
#include "platform/cp437.h"
#include "platform/terminal.h"
#include "screen/stop.h"
#include "tools/tools.h"

namespace pm::test {
namespace {

// Field values no terminal should ever get raw: a title change (OSC), a screen reset, CSI in
// its 8-bit form, BEL, NUL, CR, LF, DEL, and a byte that is no UTF-8 at all.
const std::string kTitle = "\x1b]0;PWNED\x07";
const std::string kVendor = std::string(
    "\x1b[2J\x9b"
    "31m\x00\x0d\x0a",
    9);
const std::string kNote =
    "\x7f\xff\x1b"
    "c";

std::string utf8(std::string_view cp437) {
  return cp437::to_utf8(cp437);
}

// Whether `s` is valid UTF-8 from start to end.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
    if (len == 0 || (len == 2 && c < 0xC2) || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

TEST(TerminalSafety, ImportRefusesControlsAndBadUtf8) {
  const struct {
    const char* name;
    std::string value;
    const char* says;
  } kCases[] = {
      {"ESC", "PEN \x1b]0;X\x07", "control character U+001B"},
      {"BEL", "PEN\x07", "control character U+0007"},
      {"DEL", "PEN\x7f", "control character U+007F"},
      {"invalid UTF-8", "PEN \xff\xfe", "invalid UTF-8"},
      {"cut-off UTF-8", "PEN \xe2\x94", "invalid UTF-8"},
      {"C1 control",
       "PEN \xc2\x9b"
       "31m",
       "U+009B"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h({rec({"PRODUCT=KEPT"})});
    h.mok.close();
    const auto before = file_hash(h.dir.file("MOK.DAT"));
    std::ofstream(h.dir.file("in.csv"), std::ios::binary) << "PRODUCT,VENDOR\nMUG,BETA\n"
                                                          << '"' << c.value << "\",ACME\n";
    ::testing::internal::CaptureStderr();
    // Named UTF-8: bytes that are none are not read as another encoding.
    const int status = tools::run_tool({"import", "--encoding=UTF-8", "in.csv"});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    // The row as a spreadsheet numbers it, or where the text itself cannot be read.
    EXPECT_TRUE(err.find("in.csv: row 3 (\"ACME\"), cell A3: ") != std::string::npos ||
                err.find("in.csv:3:") != std::string::npos)
        << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(file_hash(h.dir.file("MOK.DAT")), before);
  }
}

// The program on a pseudo-terminal over a file whose records hold the values above: the browse,
// the form and the notes page show them, as code page 437 glyphs.
TEST(TerminalSafety, StoredControlBytesAreShownAsGlyphs) {
  Harness h;
  h.mok.rec = rec({});
  assign(h.mok.rec.PRODUCT, kTitle);
  assign(h.mok.rec.VENDOR, kVendor);
  assign(h.mok.rec.NOTE, kNote);
  h.mok.COMMENTS.fill(' ');
  std::copy(kTitle.begin(), kTitle.end(), h.mok.COMMENTS.begin());
  h.mok.ADD();
  ASSERT_EQ(h.mok.ERRORCODE(), 0);
  h.mok.close();
  const std::string dir = h.dir.path().string();

  int master = -1;
  const pid_t pid = fork_on_pty(dir, &master);
  if (pid == 0) {
    int status = 0;
    {
      platform::Terminal t;
      std::string error;
      if (!t.start(&error)) _exit(1);
      data::Mok mok;
      Program program(mok, t, t, t);
      try {
        app::KOBALT(program.ctx);
      } catch (...) {
        status = 2;
      }
      t.restore();
    }
    _exit(status);
  }

  PtyReader pty(master);
  bool ok = pty.until("Press ENTER to continue");
  if (ok) pty.type("\r");
  ok = ok && pty.until("Show Database By PRODUCT");
  if (ok) pty.type("a\r");
  ok = ok && pty.until("DATABASE BY PRODUCT");
  if (ok) pty.type("\r");
  ok = ok && pty.until("ENTRY and VIEW FORM");
  if (ok) pty.type("\x0e");  // Ctrl-N
  ok = ok && pty.until("NOTES FOR VENDORS");
  for (int i = 0; ok && i < 6; ++i) {
    usleep(150000);  // one Esc at a time, past the Esc delay
    pty.type("\x1b");
  }
  const int status = pty.wait_exit(pid);
  const std::string& out = pty.output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_TRUE(valid_utf8(out)) << "bytes that are not UTF-8 reached the terminal";
  EXPECT_EQ(out.find('\x07'), std::string::npos) << "a BEL reached the terminal";
  EXPECT_EQ(out.find("\x1b]"), std::string::npos) << "an OSC reached the terminal";
  EXPECT_EQ(out.find("\x1b"
                     "c"),
            std::string::npos)
      << "a reset reached the terminal";
  EXPECT_EQ(out.find('\0'), std::string::npos) << "a NUL reached the terminal";
  // Shown as glyphs in the browse, the form and the notes page: once each at least.
  const std::string text = text_of(out);
  const std::string title = utf8(kTitle);
  std::size_t shown = 0;
  for (std::size_t at = text.find(title); at != std::string::npos; at = text.find(title, at + 1))
    ++shown;
  EXPECT_GE(shown, 3u) << text.substr(text.find("NOTES FOR VENDORS"));
  EXPECT_NE(text.find(utf8(kNote)), std::string::npos);
  EXPECT_NE(text.find(utf8(std::string_view(kVendor).substr(0, 4))), std::string::npos);
}

// A paste of 180 KB into a browse of the real program, full of line breaks, Esc, Del and
// escape sequences: its first line goes to the locator and nothing else happens; the record
// file is byte for byte as it was.
TEST(TerminalSafety, AHugePasteIntoABrowseChangesNothing) {
  Harness h({}, false);
  std::filesystem::copy_file(model_file(190, 300), h.dir.file("MOK.DAT"));
  const std::uint64_t before = file_hash(h.dir.file("MOK.DAT"));
  int master = -1;
  const pid_t pid = fork_on_pty(h.dir.path().string(), &master);
  if (pid == 0) {
    execl(PROMAVEN_BINARY, "promaven", static_cast<char*>(nullptr));
    _exit(101);
  }
  PtyReader pty(master);
  ASSERT_TRUE(pty.until("Press ENTER to continue"));
  pty.type("\r");
  ASSERT_TRUE(pty.until("Show Database By PRODUCT"));
  pty.type("a\r");
  ASSERT_TRUE(pty.until("DATABASE BY PRODUCT"));
  std::string paste = "QQPASTED\r\n";
  while (paste.size() < 180 * 1024) paste += "x\r\x1b\x7f\x1b[3~\x1b[2~\x0e\x1b[13;5u y\n";
  pty.type("\x1b[200~" + paste + "\x1b[201~");
  EXPECT_TRUE(pty.until("QQPASTED")) << "the locator shows the first line";
  usleep(300000);
  ::kill(pid, SIGTERM);
  pty.wait_exit(pid);
  const std::string text = text_of(pty.output());
  EXPECT_EQ(text.find("ENTRY and VIEW FORM"), std::string::npos) << "the paste opened the form";
  EXPECT_EQ(text.find("NOTES FOR VENDORS"), std::string::npos) << "the paste opened the notes";
  EXPECT_EQ(file_hash(h.dir.file("MOK.DAT")), before);
}

}  // namespace
}  // namespace pm::test
