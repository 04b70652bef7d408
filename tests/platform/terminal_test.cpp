// The terminal on a pseudo-terminal: a child process runs a Terminal, the test reads what it
// sends and types at it.
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/cp437.h"

namespace pm::platform {
namespace {

// Written by the child between steps, so the test can cut the output into pieces.
void mark(const std::string& name) {
  const std::string m = "@@" + name + "@@";
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, m.data(), m.size());
}

class PtyChild {
 public:
  // Runs `body` in a child on a fresh 80x25 pseudo-terminal. `probe_answer` is what the
  // "terminal" answers to the keyboard protocol probe (empty: nothing); `escdelay`, when
  // given, is the child's ESCDELAY.
  PtyChild(std::function<void(Terminal&)> body, std::string probe_answer,
           const char* escdelay = nullptr)
      : probe_answer_(std::move(probe_answer)) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm-256color", 1);
      if (escdelay)
        ::setenv("ESCDELAY", escdelay, 1);
      else
        ::unsetenv("ESCDELAY");
      Terminal t;
      std::string error;
      if (!t.start(&error)) {
        mark("start failed: " + error);
        ::_exit(1);
      }
      mark("started");
      try {
        body(t);
      } catch (const std::exception& e) {
        mark(std::string("exception: ") + e.what());
        ::_exit(2);
      }
      t.restore();
      mark("restored");
      ::_exit(0);
    }
  }
  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }

  // The output up to the child's mark `name` (which is consumed); what was read so far when the
  // mark does not come within 5 seconds, with a test failure.
  std::string until(const std::string& name) { return until_text("@@" + name + "@@"); }

  // The same for any text the child sends.
  std::string until_text(const std::string& m) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      if (!answered_ && pending_.find("\x1b[?u\x1b[c") != std::string::npos) {
        answered_ = true;
        send(probe_answer_);
      }
      if (auto at = pending_.find(m); at != std::string::npos) {
        std::string before = pending_.substr(0, at);
        pending_.erase(0, at + m.size());
        return before;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            give_up - std::chrono::steady_clock::now())
                            .count();
      pollfd p{master_, POLLIN, 0};
      char buf[4096];
      ssize_t n = 0;
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 ||
          (n = ::read(master_, buf, sizeof buf)) <= 0) {
        ADD_FAILURE() << "no " << m << " from the child; output so far: " << pending_;
        return pending_;
      }
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  void resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  }

  void send(const std::string& bytes) {
    if (bytes.empty()) return;
    EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The child's wait status once it has ended (-1 after 5 seconds).
  int wait() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      char buf[4096];
      for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;)  // all the child sent
        pending_.append(buf, static_cast<std::size_t>(n));
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
      }
      ::usleep(10000);
    }
    return -1;
  }
  const std::string& rest() const { return pending_; }

 private:
  std::string probe_answer_;
  std::string pending_;
  bool answered_ = false;
  bool reaped_ = false;
  int master_ = -1;
  pid_t pid_ = -1;
};

// The text of terminal output with its escape sequences taken out.
std::string without_escapes(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 1 >= s.size()) break;
    const char kind = s[i + 1];
    if (kind == '[') {  // CSI: parameters and intermediates up to a final byte
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
    } else if (kind == ']') {  // OSC up to BEL or ST
      i += 2;
      while (i < s.size() && s[i] != '\a' &&
             !(s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\'))
        ++i;
      if (i < s.size() && s[i] == '\x1b') ++i;
    } else if (kind == '(' || kind == ')') {  // character set designation
      i += 2;
    } else {
      i += 1;
    }
  }
  return out;
}

void draw_all(Terminal& t, std::uint8_t (*ch)(int, int), std::uint8_t (*attr)(int, int)) {
  for (int r = 1; r <= ROWS; ++r)
    for (int c = 1; c <= COLS; ++c) t.put(r, c, ch(r, c), attr(r, c));
}

TEST(TerminalOnPty, SendsGlyphsNeverControlBytesAndOnlyWhatChanged) {
  PtyChild child(
      [](Terminal& t) {
        // Every byte value on screen, on blue.
        draw_all(
            t,
            [](int r, int c) {
              return static_cast<std::uint8_t>(r <= 8 ? ((r - 1) * 32 + (c - 1) % 32) : ' ');
            },
            [](int, int) { return std::uint8_t{0x1f}; });
        t.flush();
        mark("first");
        t.put(10, 40, 'X', 0x4e);
        t.flush();
        mark("one cell");
        draw_all(
            t, [](int r, int c) { return static_cast<std::uint8_t>('A' + (r + c) % 26); },
            [](int r, int c) {
              return static_cast<std::uint8_t>(((r + c) % 8) << 4 | (15 - (r + 2 * c) % 16));
            });
        t.flush();
        mark("full repaint");
        // Ten rows of distinct lines, then the same lines moved up by one, as a browse scrolls.
        auto line = [&t](int row, int n) {
          std::string text = "record " + std::to_string(1000 + n) + " of the table";
          text.resize(COLS, ' ');
          for (int c = 1; c <= COLS; ++c)
            t.put(row, c, static_cast<std::uint8_t>(text[c - 1]), 0x1f);
        };
        for (int r = 6; r <= 15; ++r) line(r, r);
        t.flush();
        mark("table");
        for (int r = 6; r <= 15; ++r) line(r, r + 1);
        t.flush();
        mark("scrolled");
        t.set_cursor(3, 7, true);
        t.flush();
        mark("cursor");
      },
      "\x1b[?62;22c");
  ASSERT_TRUE(child.started());
  child.until("started");

  const std::string first = child.until("first");
  const std::string text = without_escapes(first);
  std::string shown;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\b' && c != '\t') shown.push_back(c);
  std::size_t bad = 0;
  EXPECT_TRUE(cp437::from_utf8(shown, &bad).has_value())
      << "a byte that is no glyph at offset " << bad << " of the text sent";
  constexpr std::uint8_t kGlyphs[] = {0x01, 0x07, 0x1B, 0x7F, 0xB3, 0xC9, 0xDB};
  for (std::uint8_t b : kGlyphs) {
    std::string glyph;
    cp437::append_utf8(glyph, cp437::to_unicode(b));
    EXPECT_NE(text.find(glyph), std::string::npos) << "glyph of byte " << int(b) << " not sent";
  }

  const std::size_t one = child.until("one cell").size();
  const std::size_t full = child.until("full repaint").size();
  child.until("table");
  const std::size_t table_rows = 10 * COLS;  // at least a byte per cell when redrawn
  const std::size_t scrolled = child.until("scrolled").size();
  const std::string cursor = child.until("cursor");
  std::printf(
      "bytes sent: first screen %zu, one changed cell %zu, full repaint (every cell a new "
      "character "
      "and colour) %zu, scroll of rows 6-15 %zu\n",
      first.size(), one, full, scrolled);
  EXPECT_LE(one, 40u);  // cursor move, colours, the glyph, and curses going back to normal
  EXPECT_GE(full, static_cast<std::size_t>(ROWS * COLS));
  EXPECT_LT(scrolled, table_rows / 4);
  EXPECT_NE(cursor.find("\x1b[3;7H"), std::string::npos);
  EXPECT_NE(cursor.find("\x1b[?25h"), std::string::npos);

  const std::string end = child.until("restored");
  EXPECT_NE(end.find("\x1b[>4m"), std::string::npos) << "modifyOtherKeys not reset";
  EXPECT_NE(end.find("\x1b[?2004l"), std::string::npos) << "bracketed paste left on";
  EXPECT_NE(end.find("\x1b[?1049l"), std::string::npos) << "alternate screen not left";
  EXPECT_EQ(child.wait(), 0);
}

// A paste comes as one code with its text, whatever keys its bytes would otherwise be.
TEST(TerminalOnPty, BracketedPasteArrivesAsOnePaste) {
  PtyChild child(
      [](Terminal& t) {
        mark("keys");
        const keys::Code k = t.read_key();
        std::string text = t.pasted();
        for (char& c : text)
          if (c == '\r') c = '|';
        mark("got " + std::to_string(k) + " " + text);
        mark("next " + std::to_string(t.read_key()));
      },
      "\x1b[?62;22c");
  ASSERT_TRUE(child.started());
  child.until("keys");
  child.send("\x1b[200~one\rtwo\x1b[201~z");
  EXPECT_EQ(child.until("got 65534 one|two"), "");
  EXPECT_EQ(child.until("next 122"), "");
  EXPECT_EQ(child.wait(), 0);
}

// A character the code page lacks is typed as import writes it; one without any form beeps.
TEST(TerminalOnPty, CharactersWithoutACodePageFormAreTypedAsImportWritesThem) {
  PtyChild child(
      [](Terminal& t) {
        mark("keys");
        std::string got;
        for (int i = 0; i < 4; ++i) got += std::to_string(t.read_key()) + " ";
        mark("got " + got);
      },
      "\x1b[?62;22c");
  ASSERT_TRUE(child.started());
  child.until("keys");
  child.send("\xe4\xb8\xad");  // no form at all: a beep, no key
  EXPECT_EQ(child.until_text("\a").find("got"), std::string::npos);
  child.send("\xe2\x82\xac\xe2\x80\x9c");  // the euro sign, an opening curly quote
  EXPECT_EQ(child.until("got 69 85 82 34 "), "");
  EXPECT_EQ(child.wait(), 0);
}

TEST(TerminalOnPty, ProtocolKeysTypeAheadSuspendResizeAndSignalEnd) {
  PtyChild child(
      [](Terminal& t) {
        mark("keys");
        for (int i = 0; i < 4; ++i) mark("key " + std::to_string(t.read_key()));
        // Type-ahead: wait until the two keys are there, then look without taking.
        while (t.peek_key() == keys::NONE) ::usleep(1000);
        const keys::Code peeked = t.peek_key(), again = t.peek_key();
        mark("peek " + std::to_string(peeked) + " " + std::to_string(again));
        const keys::Code first = t.read_key(), second = t.read_key();
        mark("read " + std::to_string(first) + " " + std::to_string(second));
        mark("peek " + std::to_string(t.peek_key()));
        mark("waiting");
        mark("after resize " + std::to_string(t.read_key()));
        t.read_key();  // ended by SIGTERM
      },
      "\x1b[?0u\x1b[?62;22c");
  ASSERT_TRUE(child.started());
  const std::string start = child.until("started");
  EXPECT_NE(start.find("\x1b[>1u"), std::string::npos) << "kitty protocol not pushed";
  EXPECT_EQ(start.find("\x1b[>4;2m"), std::string::npos);
  EXPECT_NE(start.find("\x1b[?2004h"), std::string::npos) << "bracketed paste not on";

  child.until("keys");
  child.send("\x1b[13;5u");  // Ctrl-Enter, kitty protocol
  EXPECT_EQ(child.until("key 280"), "");
  child.send("\n");  // Ctrl-J
  EXPECT_EQ(child.until("key 280"), "");
  child.send("\xc3\xa9");  // e acute: code page 437 0x82
  EXPECT_EQ(child.until("key 130"), "");
  child.send("\x1b");  // a lone Esc, decided after the delay
  EXPECT_EQ(child.until("key 256"), "");

  child.send("ab");
  EXPECT_EQ(child.until("peek 97 97"), "");
  EXPECT_EQ(child.until("read 97 98"), "");
  EXPECT_EQ(child.until("peek 0"), "");
  child.until("waiting");

  // Suspend gives the terminal back, the protocol popped first; the resume takes it again and
  // draws afresh. (The child leads its own session, so the stop itself is refused.)
  ::kill(child.pid(), SIGTSTP);
  const std::string suspended = child.until_text("\x1b[?1049l");
  EXPECT_NE(suspended.find("\x1b[<u"), std::string::npos);
  EXPECT_NE(suspended.find("\x1b[?2004l"), std::string::npos) << "bracketed paste left on";
  const std::string resumed = child.until_text("\x1b[2J");
  EXPECT_NE(resumed.find("\x1b[?2004h"), std::string::npos) << "bracketed paste not back";
  const std::size_t alternate = resumed.find("\x1b[?1049h"), push = resumed.find("\x1b[>1u");
  EXPECT_NE(alternate, std::string::npos);
  EXPECT_NE(push, std::string::npos);
  EXPECT_LT(alternate, push);  // the protocol belongs to the alternate screen
  EXPECT_EQ(resumed.find("\x1b[>1u", push + 1), std::string::npos) << "pushed twice";

  // Too small: a message, and keys beep instead of acting on a screen that cannot be seen.
  child.resize(20, 60);
  child.until_text("needs 80\u00d724, has 60\u00d720");
  child.send("x");
  child.until_text("\a");
  child.resize(25, 80);
  child.send("q");
  EXPECT_EQ(without_escapes(child.until("after resize 113")).find('x'), std::string::npos);

  ::kill(child.pid(), SIGTERM);
  const int status = child.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_NE(child.rest().find("\x1b[<u"), std::string::npos) << "kitty protocol not popped";
  EXPECT_NE(child.rest().find("\x1b[?1049l"), std::string::npos) << "alternate screen not left";
  EXPECT_NE(child.rest().find("\x1b[?2004l"), std::string::npos) << "bracketed paste left on";
  termios modes{};
  ASSERT_EQ(::tcgetattr(child.master(), &modes), 0);
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
}

// Keys typed ahead, all read at once: peek and read take them in order, each peeked key the
// one read next; once they are used up, peek finds nothing, and then a key typed later, also
// one whose bytes come in two pieces (the Esc delay long enough never to cut it).
TEST(TerminalOnPty, HeldKeysComeInOrderAndAKeyTypedLaterIsSeen) {
  PtyChild child(
      [](Terminal& t) {
        mark("keys");
        while (t.peek_key() == keys::NONE) ::usleep(1000);
        std::string got;
        for (int i = 0; i < 4; ++i) {
          const keys::Code peeked = t.peek_key();
          got += std::to_string(peeked) + (t.read_key() == peeked ? " " : "! ");
        }
        mark("got " + got + "then " + std::to_string(t.peek_key()));
        while (t.peek_key() == keys::NONE) ::usleep(1000);
        const keys::Code later = t.peek_key();
        mark("later " + std::to_string(later) + " " + std::to_string(t.read_key()));
      },
      "\x1b[?62;22c", "10000");
  ASSERT_TRUE(child.started());
  child.until("keys");
  child.send("\x1b[B\x1b[Bq\x1b[6~");
  EXPECT_EQ(child.until("got " + std::to_string(keys::DOWN) + " " + std::to_string(keys::DOWN) +
                        " 113 " + std::to_string(keys::PGDN) + " then 0"),
            "");
  child.send("\x1b[");
  ::usleep(20000);  // most often read by the child before the rest comes
  child.send("A");
  EXPECT_EQ(child.until("later " + std::to_string(keys::UP) + " " + std::to_string(keys::UP)), "");
  EXPECT_EQ(child.wait(), 0);
}

// Ctrl-Z arrives as a byte (the terminal's signals are off) and suspends as SIGTSTP does: the
// terminal given back with the protocol and bracketed paste off, then taken again and drawn
// afresh. The key itself never reaches the program, also when it was only peeked at. (The child
// leads its own session, so the stop itself is refused and the resume follows at once.)
TEST(TerminalOnPty, CtrlZSuspendsAndIsNotAKey) {
  PtyChild child(
      [](Terminal& t) {
        mark("keys");
        mark("key " + std::to_string(t.read_key()));
        while (t.peek_key() == keys::NONE) ::usleep(1000);
        mark("peek " + std::to_string(t.peek_key()));
        mark("key " + std::to_string(t.read_key()));
      },
      "\x1b[?0u\x1b[?62;22c");
  ASSERT_TRUE(child.started());
  child.until("started");
  child.until("keys");
  // The byte, read; then the kitty protocol's form, peeked at first.
  for (const char* ctrl_z : {"\x1a", "\x1b[122;5u"}) {
    SCOPED_TRACE(ctrl_z[1] ? "kitty" : "byte");
    child.send(std::string(ctrl_z) + "q");
    const std::string suspended = child.until_text("\x1b[?1049l");
    EXPECT_NE(suspended.find("\x1b[<u"), std::string::npos) << "kitty protocol not popped";
    EXPECT_NE(suspended.find("\x1b[?2004l"), std::string::npos) << "bracketed paste left on";
    const std::string resumed = child.until_text("\x1b[2J");
    EXPECT_NE(resumed.find("\x1b[?1049h"), std::string::npos) << "alternate screen not back";
    EXPECT_NE(resumed.find("\x1b[?2004h"), std::string::npos) << "bracketed paste not back";
    EXPECT_NE(resumed.find("\x1b[>1u"), std::string::npos) << "kitty protocol not back";
    if (ctrl_z[1]) child.until("peek 113");
    child.until("key 113");
  }
  EXPECT_EQ(child.wait(), 0);
}

// NO_COLOR set: the monochrome look of a terminal without colours (reverse and bold only);
// set but empty, it does not count.
TEST(TerminalOnPty, NoColorGivesTheMonochromeLook) {
  for (const char* value : {"1", ""}) {
    ::setenv("NO_COLOR", value, 1);
    PtyChild child(
        [](Terminal& t) {
          t.put(1, 1, 'A', 0x1f);  // bright white on blue
          t.put(1, 2, 'B', 0x4e);  // yellow on red
          t.flush();
          mark("drawn");
        },
        "\x1b[?62;22c");
    ::unsetenv("NO_COLOR");
    ASSERT_TRUE(child.started());
    child.until("started");
    const std::string drawn = child.until("drawn");
    const bool coloured = drawn.find("\x1b[44m") != std::string::npos ||
                          drawn.find(";44m") != std::string::npos ||
                          drawn.find("48;5;") != std::string::npos;
    const bool reversed =
        drawn.find("\x1b[7m") != std::string::npos || drawn.find(";7m") != std::string::npos;
    if (*value) {
      EXPECT_FALSE(coloured) << "NO_COLOR=" << value;
      EXPECT_TRUE(reversed) << "NO_COLOR=" << value << ": red background not reversed";
    } else {
      EXPECT_TRUE(coloured) << "NO_COLOR empty: colours expected";
    }
    child.until("restored");
    EXPECT_EQ(child.wait(), 0);
  }
}

TEST(Terminal, TwentyFourRowsLeaveRow25OutAndTooSmallEndsWithCtrlC) {
  PtyChild child(
      [](Terminal& t) {
        for (int r = 1; r <= ROWS; ++r) t.put(r, 1, static_cast<std::uint8_t>('a' + r), 0x1F);
        t.flush();
        mark("rows " + std::to_string(t.rows()));
        mark("key " + std::to_string(t.read_key()));
        mark("rows " + std::to_string(t.rows()));
        try {
          t.read_key();
        } catch (const Interrupted&) {
          mark("interrupted");
        }
      },
      "\x1b[?62;22c");
  ASSERT_TRUE(child.started());
  child.until("started");
  child.until("rows 25");
  // One row short: rows 1-24 drawn afresh, row 25 left out, the keys as ever.
  child.resize(24, 80);
  child.send("k");
  const std::string drawn = without_escapes(child.until("key 107"));
  EXPECT_NE(drawn.find('x'), std::string::npos) << "row 23 drawn";  // 'a' + 23
  EXPECT_EQ(drawn.find('z'), std::string::npos) << "row 25 left out";
  child.until("rows 24");
  // Smaller: the size needed and the way out; Ctrl-C is that way out.
  child.resize(23, 80);
  const std::string told = child.until_text("Ctrl-C to end the program");
  EXPECT_NE(without_escapes(told).find("needs 80\u00d724, has 80\u00d723"), std::string::npos)
      << told;
  child.send("q\x03");
  child.until_text("\a");  // q beeps
  child.until("interrupted");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace pm::platform
