#include "platform/terminal.h"

// Only the functions, none of curses' function-like macros (clear(), erase(), move() ...), which
// would rewrite unrelated names in this file.
#define NCURSES_NOMACROS
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/curses_library.h"
#include "platform/decoder.h"
#include "platform/recode.h"

namespace pm::platform {
namespace {

constexpr char kCan = 0x18;                     // cancels a control sequence cut short
constexpr const char* kKittyPush = "\x1b[>1u";  // keyboard protocol: flag 1 (disambiguate)
constexpr const char* kKittyPop = "\x1b[<u";
constexpr const char* kModifyOtherKeysOn = "\x1b[>4;2m";
// Bracketed paste: a paste arrives between CSI 200 ~ and CSI 201 ~, told apart from typing.
constexpr const char* kPasteOn = "\x1b[?2004h";
constexpr const char* kPasteOff = "\x1b[?2004l";
constexpr const char* kModifyOtherKeysReset = "\x1b[>4m";  // back to the terminal's own setting
constexpr const char* kProbe = "\x1b[?u\x1b[c";            // keyboard flags, then device attributes
constexpr int kProbeTimeoutMs = 750;
constexpr keys::Code kSuspendKey = keys::ctrl('Z');
// Under the size message of a terminal too small for the screen.
constexpr const char* kHowToLeave = "make the window larger, or press Ctrl-C to end the program";
// The Linux console's bell takes pitch and length: 150 Hz for 0.16 s, then its defaults again.
constexpr const char* kConsoleBeep = "\x1b[10;150]\x1b[11;160]\a\x1b[10]\x1b[11]";

// Everything the signal handlers touch. The escape strings are rebuilt only while the handled
// signals are blocked; the flags are sig_atomic_t.
struct SignalShared {
  volatile std::sig_atomic_t taken = 0;  // the terminal is in our modes right now
  volatile std::sig_atomic_t cursor_visible = 0;
  volatile std::sig_atomic_t repaint = 0;  // set on resume: the screen must be drawn afresh
  volatile std::sig_atomic_t resized = 0;
  int wake_fd = -1;  // write end of the self-pipe that wakes read_key
  termios found{};   // the modes as we found them
  termios ours{};
  struct Bytes {
    char data[256];
    std::size_t size = 0;
    void set(const std::string& s) {
      size = std::min(s.size(), sizeof data);
      std::memcpy(data, s.data(), size);
    }
  } release, take_hidden, take_visible;
};
SignalShared g_sig;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT,
                                 SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kJobSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
// The dispositions found before curses put its own handlers in: given back at the end, and what
// a fatal signal is passed on to.
std::array<struct sigaction, NSIG> g_previous{};

void write_all(int fd, const char* data, std::size_t size) {  // async-signal-safe
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return;  // the terminal is gone; nothing more to do
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}
void write_all(const SignalShared::Bytes& b) {
  write_all(STDOUT_FILENO, b.data, b.size);
}

void wake() {  // async-signal-safe
  if (g_sig.wake_fd >= 0) {
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(g_sig.wake_fd, "!", 1);
    errno = saved;
  }
}

// Gives the terminal back as found (async-signal-safe).
void release_now() {
  if (!g_sig.taken) return;
  write_all(g_sig.release);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_sig.found);
  g_sig.taken = 0;
}

// Takes the terminal again after a stop (async-signal-safe); the drawing follows in read_key or
// flush, outside the handler.
void take_now() {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_sig.ours);
  if (!g_sig.taken) {
    write_all(g_sig.cursor_visible ? g_sig.take_visible : g_sig.take_hidden);
    g_sig.taken = 1;
  }
  g_sig.repaint = 1;
  wake();
}

void on_fatal_signal(int sig) {
  release_now();
  // Hand the signal to whatever was there before (the default: end, or dump core), once this
  // handler returns or the faulting instruction runs again.
  ::sigaction(sig, &g_previous[static_cast<std::size_t>(sig)], nullptr);
  if (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL) ::raise(sig);
}

void on_stop_signal(int) {
  const int saved = errno;
  release_now();
  struct sigaction ours {
  }, dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &ours);
  ::raise(SIGTSTP);
  sigset_t tstp, old;
  ::sigemptyset(&tstp);
  ::sigaddset(&tstp, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, &old);  // stops here until SIGCONT
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(SIGTSTP, &ours, nullptr);
  // Also when the stop was refused (an orphaned process group); after a real stop the pending
  // SIGCONT handler then only repeats the modes.
  take_now();
  errno = saved;
}

void on_continue_signal(int) {
  const int saved = errno;
  take_now();
  errno = saved;
}

void on_resize_signal(int) {
  g_sig.resized = 1;
  wake();
}

sigset_t handled_signals() {
  sigset_t s;
  ::sigemptyset(&s);
  for (int sig : kFatalSignals) ::sigaddset(&s, sig);
  for (int sig : kJobSignals) ::sigaddset(&s, sig);
  return s;
}

// Blocks the handled signals for the lifetime of the object.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t s = handled_signals();
    ::sigprocmask(SIG_BLOCK, &s, &old_);
  }
  ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sa.sa_mask = handled_signals();  // no handler of ours interrupts another
  ::sigaction(sig, &sa, nullptr);
}

void remember_dispositions() {
  for (int sig : kFatalSignals)
    ::sigaction(sig, nullptr, &g_previous[static_cast<std::size_t>(sig)]);
  for (int sig : kJobSignals) ::sigaction(sig, nullptr, &g_previous[static_cast<std::size_t>(sig)]);
}

bool ignored_before(int sig) {
  return g_previous[static_cast<std::size_t>(sig)].sa_handler == SIG_IGN;
}

// A terminfo string capability without its padding ($<5>), empty when the terminal has none.
std::string capability(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = std::strchr(p, '>');
      if (close != nullptr) {
        p = close;
        continue;
      }
    }
    out.push_back(*p);
  }
  return out;
}

bool codeset_is_utf8() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// The user's locale when it is UTF-8, else C.UTF-8. Only the character type is taken over:
// numbers, dates and messages stay in the C locale, so the program's fixed formats never change.
bool use_utf8_locale() {
  if (std::setlocale(LC_ALL, "") == nullptr || !codeset_is_utf8()) {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr || !codeset_is_utf8()) return false;
  }
  const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_ALL, "C");
  std::setlocale(LC_CTYPE, ctype.c_str());
  return true;
}

// PC colour numbers (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey)
// in ANSI order.
constexpr short kAnsi[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                            COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

struct Terminal::Impl {
  enum class Colours { kSixteen, kEight, kNone };
  enum class Protocol { kNone, kKitty, kModifyOtherKeys };

  bool started = false;
  bool linux_console = false;
  bool too_small = false;
  int shown_rows = ROWS;  // ROWS - 1 on a terminal one row short (and while too small)
  SCREEN* screen = nullptr;
  Colours colours = Colours::kNone;
  Protocol protocol = Protocol::kNone;
  struct Style {
    attr_t attrs = A_NORMAL;
    short pair = 0;
  };
  std::array<Style, 256> styles{};  // per PC attribute
  CellGrid cells{};
  int cursor_row = 1, cursor_col = 1;
  bool cursor_visible = false;
  bool cursor_shown = false;  // what curses was last told
  KeyDecoder decoder{KeyDecoder::esc_delay_from(std::getenv("ESCDELAY"))};
  std::deque<keys::Code> ready;    // decoded, not yet taken
  std::deque<std::string> pastes;  // the texts of the keys::PASTE codes in `ready`
  std::string last_paste;          // of the last keys::PASTE taken
  int wake_read = -1;

  static Cell& at(CellGrid& c, int row, int col) { return c[cell_index(row, col)]; }

  // ---- start and end ----

  bool start(std::string* error) {
    auto fail = [&](std::string why) {
      if (error) *error = std::move(why);
      return false;
    };
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
      return fail("standard input and output must be a terminal");
    if (g_sig.wake_fd >= 0) return fail("the terminal is already in use");
    if (!use_utf8_locale()) return fail("a UTF-8 locale is needed and C.UTF-8 is not installed");
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') return fail("TERM is not set");
    linux_console = std::strncmp(term, "linux", 5) == 0;
    if (::tcgetattr(STDIN_FILENO, &g_sig.found) != 0)
      return fail(std::string("cannot read the terminal modes: ") + std::strerror(errno));

    std::fflush(stdout);
    remember_dispositions();
    screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) return fail(std::string("unknown terminal type \"") + term + "\"");
    if (capability("cup").empty()) {
      end_curses();
      return fail(std::string("terminal type \"") + term + "\" cannot place the cursor");
    }
    raw();
    noecho();
    nonl();
    intrflush(curses::screen(), FALSE);
    typeahead(-1);  // never cut an update short: flush() shows everything
    idlok(curses::screen(), TRUE);
    leaveok(curses::screen(), TRUE);
    curs_set(0);
    setup_colours();

    // Our own input modes: bytes as typed (CR stays CR, so LF is Ctrl-J), no signals from keys,
    // and reads that never wait (poll does the waiting).
    ::tcgetattr(STDIN_FILENO, &g_sig.ours);
    g_sig.ours.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF);
    g_sig.ours.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    g_sig.ours.c_cc[VMIN] = 0;
    g_sig.ours.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_sig.ours);
    def_prog_mode();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      end_curses();
      return fail(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    wake_read = fds[0];
    {
      SignalsBlocked blocked;
      g_sig.wake_fd = fds[1];
      g_sig.cursor_visible = 0;
      set_escape_strings();
      for (int sig : kFatalSignals) {
        // Keep what the parent asked to ignore (nohup, background jobs).
        const bool keyboard = sig == SIGINT || sig == SIGQUIT || sig == SIGHUP || sig == SIGTERM;
        if (keyboard && ignored_before(sig)) continue;
        install(sig, on_fatal_signal, 0);
      }
      if (!ignored_before(SIGTSTP)) install(SIGTSTP, on_stop_signal, SA_RESTART);
      install(SIGCONT, on_continue_signal, SA_RESTART);
      install(SIGWINCH, on_resize_signal, SA_RESTART);
      g_sig.taken = 1;
    }
    started = true;
    werase(curses::screen());
    wrefresh(curses::screen());  // enters the alternate screen

    try {
      probe_keyboard();
    } catch (const std::exception& e) {
      restore();
      return fail(e.what());
    }
    if (protocol != Protocol::kNone) {
      {
        SignalsBlocked blocked;
        set_escape_strings();  // a signal from here on undoes the protocol
      }
      const char* on = protocol == Protocol::kKitty ? kKittyPush : kModifyOtherKeysOn;
      write_all(STDOUT_FILENO, on, std::strlen(on));
    }
    write_all(STDOUT_FILENO, kPasteOn, std::strlen(kPasteOn));
    apply_size();
    return true;
  }

  void restore() {
    if (!started) return;
    SignalsBlocked blocked;
    if (g_sig.taken) {
      const std::string off = protocol_off();
      write_all(STDOUT_FILENO, off.data(), off.size());
      endwin();
    }
    delscreen(screen);
    screen = nullptr;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_sig.found);
    give_back_dispositions();
    ::close(wake_read);
    ::close(g_sig.wake_fd);
    wake_read = g_sig.wake_fd = -1;
    g_sig.taken = 0;
    g_sig.repaint = 0;
    g_sig.resized = 0;
    started = false;
    std::fflush(stdout);
  }

  // Undoes newterm when start() fails half-way.
  void end_curses() {
    endwin();
    delscreen(screen);
    screen = nullptr;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_sig.found);
    give_back_dispositions();
  }

  static void give_back_dispositions() {
    for (int sig : kFatalSignals)
      ::sigaction(sig, &g_previous[static_cast<std::size_t>(sig)], nullptr);
    for (int sig : kJobSignals)
      ::sigaction(sig, &g_previous[static_cast<std::size_t>(sig)], nullptr);
  }

  // The input modes undone: the keyboard protocol and bracketed paste.
  std::string protocol_off() const {
    switch (protocol) {
      case Protocol::kKitty:
        return std::string(kPasteOff) + kKittyPop;
      case Protocol::kModifyOtherKeys:
        return std::string(kPasteOff) + kModifyOtherKeysReset;
      case Protocol::kNone:
        break;
    }
    return kPasteOff;
  }

  // The strings the signal handlers send. REQUIRES: the handled signals are blocked.
  void set_escape_strings() {
    std::string release(1, kCan);
    release += protocol_off();
    if (!capability("csr").empty()) release += "\x1b[r";  // no scroll region left behind
    release += capability("sgr0") + capability("cnorm") + capability("rmcup");
    g_sig.release.set(release);
    std::string take = capability("smcup") + kPasteOn;
    if (protocol == Protocol::kKitty) take += kKittyPush;
    if (protocol == Protocol::kModifyOtherKeys) take += kModifyOtherKeysOn;
    g_sig.take_hidden.set(take + capability("civis"));
    g_sig.take_visible.set(take + capability("cnorm"));
  }

  // Asks for the keyboard protocol flags, then for the device attributes, which every terminal
  // answers: a flags answer that comes first means the kitty protocol is there. Keys typed
  // meanwhile are kept; the answers never reach the program.
  void probe_keyboard() {
    if (linux_console) return;
    write_all(STDOUT_FILENO, kProbe, std::strlen(kProbe));
    bool kitty = false, answered = false;
    const std::int64_t give_up = now_ms() + kProbeTimeoutMs;
    while (!answered) {
      const std::int64_t left = give_up - now_ms();
      if (left <= 0) break;
      if (!wait_for_input(static_cast<int>(left))) break;
      for (Input in = decoder.next(now_ms());
           in.kind != InputKind::kEmpty && in.kind != InputKind::kNeedMore;
           in = decoder.next(now_ms())) {
        if (in.kind == InputKind::kKeyboardFlags && !answered) kitty = true;
        if (in.kind == InputKind::kDeviceAttributes) answered = true;
        if (in.kind == InputKind::kKey) ready.push_back(in.code);
      }
    }
    protocol = kitty ? Protocol::kKitty : Protocol::kModifyOtherKeys;
  }

  // ---- colours ----

  void setup_colours() {
    colours = Colours::kNone;
    // NO_COLOR set and not empty: the look of a terminal without colours.
    const char* no_colour = std::getenv("NO_COLOR");
    const bool colour_wanted = no_colour == nullptr || *no_colour == '\0';
    if (colour_wanted && has_colors() && start_color() == OK) {
      if (curses::colours() >= 16 && curses::colour_pairs() > 128)
        colours = Colours::kSixteen;
      else if (curses::colours() >= 8 && curses::colour_pairs() >= 64)
        colours = Colours::kEight;
    }
    if (colours == Colours::kSixteen) {
      // Pair 0 stays the terminal's own colours: curses goes back to it after every update, and
      // that costs least when it is the terminal's default.
      use_default_colors();
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg) init_pair(pair_number(fg, bg), ansi(fg), kAnsi[bg]);
    } else if (colours == Colours::kEight) {
      // 64 combinations and 64 pairs, one of them pair 0, which cannot be defined: it is made
      // light grey on black (the PC's 0x07), and black on black takes that pair's number.
      assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          if (const short pair = pair_number(fg, bg); pair != 0)
            init_pair(pair, kAnsi[fg], kAnsi[bg]);
    }
    for (int a = 0; a < 256; ++a) {
      const int fg = a & 0x0F, bg = (a >> 4) & 0x07;
      Style& s = styles[static_cast<std::size_t>(a)];
      s.attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
      switch (colours) {
        case Colours::kSixteen:
          s.pair = pair_number(fg, bg);
          break;
        case Colours::kEight:  // bright foregrounds as bold, which these terminals show bright
          s.pair = pair_number(fg & 7, bg);
          if (fg & 8) s.attrs |= A_BOLD;
          break;
        case Colours::kNone:  // dark backgrounds (black, blue) as normal text, others reversed
          if (bg > 1) s.attrs |= A_REVERSE;
          if (fg & 8) s.attrs |= A_BOLD;
          break;
      }
    }
  }

  static short ansi(int pc) { return static_cast<short>(kAnsi[pc & 7] + ((pc & 8) ? 8 : 0)); }
  short pair_number(int fg, int bg) const {
    if (colours == Colours::kSixteen) return static_cast<short>(1 + bg * 16 + fg);
    const int grey_on_black = 7, n = bg * 8 + fg;
    return static_cast<short>(n == grey_on_black ? 0 : n == 0 ? grey_on_black : n);
  }

  // ---- output ----

  bool drawing(int row) const { return started && !too_small && row <= shown_rows; }

  void draw_cell(int row, int col) {
    const Cell& c = at(cells, row, col);
    const wchar_t text[2] = {static_cast<wchar_t>(cp437::to_unicode(c.ch)), L'\0'};
    const Style& s = styles[c.attr];
    cchar_t cc;
    setcchar(&cc, text, s.attrs, s.pair, nullptr);
    mvwadd_wchnstr(curses::screen(), row - 1, col - 1, &cc,
                   1);  // no wrapping, no control characters
  }

  void place_cursor() {
    if (cursor_visible) {
      leaveok(curses::screen(), FALSE);
      wmove(curses::screen(), std::min(cursor_row, shown_rows) - 1, cursor_col - 1);
    } else {
      leaveok(curses::screen(), TRUE);  // the cursor may stay wherever the last change left it
    }
    if (cursor_visible != cursor_shown) {
      curs_set(cursor_visible ? 1 : 0);
      cursor_shown = cursor_visible;
      g_sig.cursor_visible = cursor_visible ? 1 : 0;
    }
  }

  void flush() {
    if (!started) return;
    service();
    if (too_small) return;
    place_cursor();
    wrefresh(curses::screen());
  }

  // Reads the size and draws everything afresh: after a resize and after a resume.
  void apply_size() {
    winsize ws{};
    int rows = curses::lines(),
        cols = curses::columns();  // curses' idea of the size; COLS alone is ours (80)
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      rows = ws.ws_row, cols = ws.ws_col;
    if (rows != curses::lines() || cols != curses::columns()) resize_term(rows, cols);
    // Every full screen has only a frame line on its last row: one row short, it is left out.
    shown_rows = rows >= ROWS ? ROWS : ROWS - 1;
    too_small = rows < ROWS - 1 || cols < COLS;
    werase(curses::screen());
    if (too_small) {
      char text[64];
      std::snprintf(text, sizeof text, "needs %d\u00d7%d, has %d\u00d7%d", COLS, ROWS - 1, cols,
                    rows);
      mvwaddstr(curses::screen(), 0, 0, text);
      mvwaddstr(curses::screen(), rows > 1 ? 1 : 0, 0, kHowToLeave);
      leaveok(curses::screen(), TRUE);
      curs_set(0);
      cursor_shown = false;
      g_sig.cursor_visible = 0;
    } else {
      for (int r = 1; r <= shown_rows; ++r)
        for (int c = 1; c <= COLS; ++c) draw_cell(r, c);
      place_cursor();
    }
    clearok(curses::shown(), TRUE);
    wrefresh(curses::screen());
  }

  // Acts on what the signal handlers left: a resize, a resume.
  void service() {
    if (g_sig.resized || g_sig.repaint) {
      g_sig.resized = 0;
      g_sig.repaint = 0;
      apply_size();
    }
  }

  void beep() {
    if (!started) return;
    const char* bell = linux_console ? kConsoleBeep : "\a";
    write_all(STDOUT_FILENO, bell, std::strlen(bell));
  }

  // ---- input ----

  // Ctrl-Z: the terminal sends it as a byte (its signals are off), and it stops the program as
  // the terminal's own suspend key would. The stop handler gives the terminal back and takes
  // it again on resume; the screen is then drawn afresh. Where the stop was ignored when the
  // program started (no job control), the key only beeps.
  void suspend() {
    if (ignored_before(SIGTSTP)) {
      beep();
      return;
    }
    std::fflush(stdout);
    ::raise(SIGTSTP);
  }

  // Waits up to timeout_ms (-1: no limit) for input or a wake-up; feeds what arrived to the
  // decoder. False when the time ran out.
  bool wait_for_input(int timeout_ms) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_read, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) return true;
      throw std::runtime_error(std::string("cannot wait for the keyboard: ") +
                               std::strerror(errno));
    }
    if (n == 0) return false;
    if (fds[1].revents & POLLIN) {
      char buf[64];
      while (::read(wake_read, buf, sizeof buf) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      read_input();
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      throw std::runtime_error("the terminal has gone away");
    }
    return true;
  }

  void read_input() {
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), now_ms());
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      throw std::runtime_error("the terminal has gone away");
    }
  }

  // Everything already sent, without waiting.
  void read_available() {
    for (int i = 0; i < 16; ++i) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
      read_input();
    }
  }

  // Queues the keys of a typed character's code page 437 form; false when it has none.
  bool typed(char32_t ch) {
    if (ch == 0) return false;
    const std::string form = recode::typed_form(ch);
    if (form.empty()) return false;
    for (char b : form) ready.push_back(static_cast<keys::Code>(static_cast<unsigned char>(b)));
    return true;
  }

  keys::Code read_key() {
    if (!started) throw std::logic_error("Terminal::read_key before start()");
    for (;;) {
      service();
      if (!too_small && !ready.empty()) {
        const keys::Code c = ready.front();
        ready.pop_front();
        if (c == keys::PASTE) {
          last_paste = std::move(pastes.front());
          pastes.pop_front();
        }
        if (c == kSuspendKey) {
          suspend();
          continue;
        }
        return c;
      }
      const std::int64_t now = now_ms();
      Input in = decoder.next(now);
      switch (in.kind) {
        case InputKind::kKey:
          if (in.code == kSuspendKey) {
            suspend();
            break;
          }
          if (!too_small) return in.code;
          if (in.code == keys::ctrl('C')) throw Interrupted{};
          beep();  // the screen cannot be seen: a key now would act blind
          break;
        case InputKind::kPaste:
          if (!too_small) {
            last_paste = std::move(in.text);
            return keys::PASTE;
          }
          beep();
          break;
        case InputKind::kUnmappable:
          // A character the code page lacks goes in as import writes it, or beeps.
          if (!too_small && typed(in.ch)) {
            const keys::Code c = ready.front();
            ready.pop_front();
            return c;
          }
          beep();
          break;
        case InputKind::kNeedMore:
          wait_for_input(static_cast<int>(std::max<std::int64_t>(1, in.deadline_ms - now)));
          break;
        case InputKind::kEmpty:
          wait_for_input(-1);
          break;
        default:
          break;  // late answers to the start-up probe
      }
    }
  }

  bool wait_key(int fd, int timeout_ms) {
    if (!started || peek_key() != keys::NONE || !decoder.empty() || too_small) return true;
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {wake_read, POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = ::poll(fds, fd >= 0 ? 3 : 2, timeout_ms);
    if (n < 0) return errno != EINTR;
    // Input, a signal's wake-up and a terminal gone away are for read_key to handle.
    return n > 0 && (fds[0].revents != 0 || fds[1].revents != 0);
  }

  keys::Code peek_key() {
    if (!started) return keys::NONE;
    service();
    if (too_small) return keys::NONE;
    if (!ready.empty()) return ready.front();
    // Keys typed ahead arrive together: while the bytes already read begin with a whole key,
    // that key is the first one whatever comes after it, and the input is not asked again
    // (a held key costs no system call per key).
    bool asked = !decoder.decided();
    if (asked) read_available();
    for (;;) {
      Input in = decoder.next(now_ms());
      switch (in.kind) {
        case InputKind::kKey:
          if (in.code == kSuspendKey) {  // the stop comes before whatever follows it
            suspend();
            service();
            if (too_small) return keys::NONE;
            continue;
          }
          ready.push_back(in.code);
          return in.code;
        case InputKind::kPaste:
          ready.push_back(keys::PASTE);
          pastes.push_back(std::move(in.text));
          return keys::PASTE;
        case InputKind::kUnmappable:
          if (typed(in.ch)) return ready.front();
          beep();
          break;
        case InputKind::kKeyboardFlags:
        case InputKind::kDeviceAttributes:
          break;
        default:
          if (!asked) {  // the units held are used up: what else has arrived
            asked = true;
            read_available();
            continue;
          }
          return keys::NONE;  // nothing, or a sequence still arriving
      }
    }
  }
};

Terminal::Terminal() : impl_(std::make_unique<Impl>()) {}

Terminal::~Terminal() {
  impl_->restore();
}

bool Terminal::start(std::string* error) {
  return impl_->started || impl_->start(error);
}

void Terminal::restore() {
  impl_->restore();
}

keys::Code Terminal::read_key() {
  return impl_->read_key();
}

keys::Code Terminal::peek_key() {
  return impl_->peek_key();
}

bool Terminal::wait_key(int fd, int timeout_ms) {
  return impl_->wait_key(fd, timeout_ms);
}

std::string Terminal::pasted() const {
  return impl_->last_paste;
}

void Terminal::put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  if (row < 1 || row > ROWS || col < 1 || col > COLS) return;
  Cell& c = Impl::at(impl_->cells, row, col);
  c.ch = ch;
  c.attr = attr;
  if (impl_->drawing(row)) impl_->draw_cell(row, col);
}

void Terminal::set_cursor(int row, int col, bool visible) {
  impl_->cursor_row = std::clamp(row, 1, ROWS);
  impl_->cursor_col = std::clamp(col, 1, COLS);
  impl_->cursor_visible = visible;
}

void Terminal::flush() {
  impl_->flush();
}

int Terminal::rows() const {
  return impl_->shown_rows;
}

void Terminal::beep() {
  impl_->beep();
}

}  // namespace pm::platform
