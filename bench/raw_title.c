/* The raw program's first frame, the baseline of the start-up to the title: opens the record
 * file as the program does (the same pragmas, an exclusive transaction reading the counter),
 * takes the terminal with ncursesw and draws a 17 x 50 window with a double frame and the
 * title's lines in colour, then waits for a key.
 *   raw_title FILE */
#include <locale.h>
#include <ncurses.h>
#include <sqlite3.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  setlocale(LC_ALL, "");
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return 1;
  if (sqlite3_exec(db,
                   "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL; BEGIN EXCLUSIVE;"
                   "SELECT records FROM meta; COMMIT;",
                   NULL, NULL, NULL) != SQLITE_OK)
    return 1;
  initscr();
  raw();
  noecho();
  keypad(stdscr, TRUE);
  start_color();
  init_pair(1, COLOR_WHITE, COLOR_BLUE);
  init_pair(2, COLOR_WHITE, COLOR_RED);
  init_pair(3, COLOR_YELLOW, COLOR_BLUE);
  bkgd(COLOR_PAIR(1));
  erase();
  const int top = 4, left = 15;
  attron(COLOR_PAIR(2));
  for (int r = 0; r < 17; ++r) {
    const char* edge = r == 0 ? "\u2554" : r == 16 ? "\u255a" : "\u2551";
    const char* end = r == 0 ? "\u2557" : r == 16 ? "\u255d" : "\u2551";
    mvaddstr(top + r, left, edge);
    if (r == 0 || r == 16)
      for (int c = 1; c < 49; ++c) addstr("\u2550");
    mvaddstr(top + r, left + 49, end);
  }
  attron(COLOR_PAIR(1));
  mvaddstr(top + 2, left + 21, "PROMAVEN");
  mvaddstr(top + 4, left + 15, "Your FIRST source for");
  mvaddstr(top + 5, left + 10, "Advertising Specialty Products");
  mvaddstr(top + 8, left + 17, "Brought to you by");
  attron(COLOR_PAIR(3));
  mvaddstr(top + 14, left + 15, "or Press ESC to exit");
  refresh();
  getch();
  endwin();
  sqlite3_close(db);
  return 0;
}
