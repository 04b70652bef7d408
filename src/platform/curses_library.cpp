// ncursesw and the terminfo library under it, loaded at the first call (base/on_demand.h): only
// the program's own screens draw.
#include "platform/curses_library.h"

#include "base/on_demand.h"

namespace {
constinit pm::base::OnDemandLibrary libncursesw{"libncursesw.so.6"};

// The variable NAME of the library: curses changes it, so it is read at every use.
template <class T>
T& variable(const char* name) {
  return *static_cast<T*>(libncursesw.symbol(name));
}
}  // namespace

namespace pm::platform::curses {

WINDOW* screen() {
  static WINDOW** const v = &variable<WINDOW*>("stdscr");
  return *v;
}
WINDOW* shown() {
  static WINDOW** const v = &variable<WINDOW*>("curscr");
  return *v;
}
int lines() {
  static int* const v = &variable<int>("LINES");
  return *v;
}
int columns() {
  static int* const v = &variable<int>("COLS");
  return *v;
}
int colours() {
  static int* const v = &variable<int>("COLORS");
  return *v;
}
int colour_pairs() {
  static int* const v = &variable<int>("COLOR_PAIRS");
  return *v;
}

}  // namespace pm::platform::curses

// clang-format off
PM_ON_DEMAND(libncursesw, int, assume_default_colors, (int a, int b), (a, b))
PM_ON_DEMAND(libncursesw, int, clearok, (WINDOW * w, bool b), (w, b))
PM_ON_DEMAND(libncursesw, int, curs_set, (int a), (a))
PM_ON_DEMAND(libncursesw, int, def_prog_mode, (void), ())
PM_ON_DEMAND(libncursesw, void, delscreen, (SCREEN * s), (s))
PM_ON_DEMAND(libncursesw, int, endwin, (void), ())
PM_ON_DEMAND(libncursesw, bool, has_colors, (void), ())
PM_ON_DEMAND(libncursesw, int, idlok, (WINDOW * w, bool b), (w, b))
PM_ON_DEMAND(libncursesw, int, init_pair, (NCURSES_PAIRS_T pair, NCURSES_COLOR_T f, NCURSES_COLOR_T b), (pair, f, b))
PM_ON_DEMAND(libncursesw, int, intrflush, (WINDOW * w, bool b), (w, b))
PM_ON_DEMAND(libncursesw, int, leaveok, (WINDOW * w, bool b), (w, b))
PM_ON_DEMAND(libncursesw, int, mvwadd_wchnstr, (WINDOW * w, int y, int x, const cchar_t * s, int n), (w, y, x, s, n))
PM_ON_DEMAND(libncursesw, int, mvwaddstr, (WINDOW * w, int y, int x, const char * s), (w, y, x, s))
PM_ON_DEMAND(libncursesw, SCREEN *, newterm, (const char * type, FILE * out, FILE * in), (type, out, in))
PM_ON_DEMAND(libncursesw, int, noecho, (void), ())
PM_ON_DEMAND(libncursesw, int, nonl, (void), ())
PM_ON_DEMAND(libncursesw, int, raw, (void), ())
PM_ON_DEMAND(libncursesw, int, resize_term, (int lines, int columns), (lines, columns))
PM_ON_DEMAND(libncursesw, int, setcchar, (cchar_t * c, const wchar_t * s, const attr_t a, NCURSES_PAIRS_T pair, const void * opts), (c, s, a, pair, opts))
PM_ON_DEMAND(libncursesw, int, start_color, (void), ())
PM_ON_DEMAND(libncursesw, char *, tigetstr, (const char * name), (name))
PM_ON_DEMAND(libncursesw, int, typeahead, (int fd), (fd))
PM_ON_DEMAND(libncursesw, int, use_default_colors, (void), ())
PM_ON_DEMAND(libncursesw, int, werase, (WINDOW * w), (w))
PM_ON_DEMAND(libncursesw, int, wmove, (WINDOW * w, int y, int x), (w, y, x))
PM_ON_DEMAND(libncursesw, int, wrefresh, (WINDOW * w), (w))
// clang-format on
