/* The raw program's held key, the baseline of the held Down: opens the records as the program
 * does, takes the terminal with ncursesw and draws the first ten records of the product order on
 * rows 6-15, then waits for keys. Every Down typed reads the next record of that order (one
 * statement over the same index, prepared once, bound to the last key read); when no key waits,
 * the last ten records read are drawn on the same rows, one frame. Other keys are ignored; q ends
 * it.
 *   raw_held FILE                the SQLite record file (the same pragmas, an exclusive lock)
 *   raw_held -d CONNINFO         the records on a PostgreSQL server, through libpq */
#include <libpq-fe.h>
#include <locale.h>
#include <ncurses.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { ROWS = 10, TOP = 6, WIDTH = 78, KEY_BYTES = 256 };

static sqlite3* db;
static sqlite3_stmt* next_stmt;
static PGconn* pg;
static unsigned char last_key[KEY_BYTES];
static int last_len;
static char shown[ROWS][WIDTH + 1];
static int newest; /* the row of `shown` read last */

/* The record after the last one read into the next row of `shown`; 0 at the end. */
static int read_next(void) {
  const unsigned char* key = NULL;
  const unsigned char* rec = NULL;
  int key_len = 0, rec_len = 0, got = 0;
  PGresult* r = NULL;
  if (pg) {
    const char* values[1] = {(const char*)last_key};
    const int lengths[1] = {last_len}, formats[1] = {1};
    r = PQexecPrepared(pg, "next", 1, values, lengths, formats, 1);
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
      key = (const unsigned char*)PQgetvalue(r, 0, 0);
      key_len = PQgetlength(r, 0, 0);
      rec = (const unsigned char*)PQgetvalue(r, 0, 1);
      rec_len = PQgetlength(r, 0, 1);
      got = 1;
    }
  } else {
    sqlite3_bind_blob(next_stmt, 1, last_key, last_len, SQLITE_STATIC);
    if (sqlite3_step(next_stmt) == SQLITE_ROW) {
      key = sqlite3_column_blob(next_stmt, 0);
      key_len = sqlite3_column_bytes(next_stmt, 0);
      rec = sqlite3_column_blob(next_stmt, 1);
      rec_len = sqlite3_column_bytes(next_stmt, 1);
      got = 1;
    }
  }
  if (got && key_len <= KEY_BYTES) {
    memcpy(last_key, key, (size_t)key_len);
    last_len = key_len;
    newest = (newest + 1) % ROWS;
    char* row = shown[newest];
    for (int i = 0; i < WIDTH; ++i) {
      const unsigned char c = i < rec_len ? rec[i] : ' ';
      row[i] = c >= 0x20 && c < 0x7f ? (char)c : '?';
    }
    row[WIDTH] = '\0';
  } else {
    got = 0;
  }
  if (pg)
    PQclear(r);
  else
    sqlite3_reset(next_stmt);
  return got;
}

static void draw(void) {
  for (int i = 0; i < ROWS; ++i) mvaddstr(TOP + i, 1, shown[(newest + 1 + i) % ROWS]);
  refresh();
}

static int open_records(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "-d") == 0) {
    pg = PQconnectdb(argv[2]);
    if (PQstatus(pg) != CONNECTION_OK) return 0;
    PGresult* r = PQprepare(pg, "next",
                            "SELECT k_product, rec FROM mok WHERE k_product > $1::bytea "
                            "ORDER BY k_product LIMIT 1",
                            0, NULL);
    const int ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
  }
  if (argc != 2) return 0;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return 0;
  if (sqlite3_exec(db,
                   "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL; BEGIN EXCLUSIVE;"
                   "SELECT records FROM meta; COMMIT;",
                   NULL, NULL, NULL) != SQLITE_OK)
    return 0;
  return sqlite3_prepare_v3(db,
                            "SELECT k_product, rec FROM mok WHERE k_product > ?1 "
                            "ORDER BY k_product LIMIT 1",
                            -1, SQLITE_PREPARE_PERSISTENT, &next_stmt, NULL) == SQLITE_OK;
}

int main(int argc, char** argv) {
  setlocale(LC_ALL, "");
  if (!open_records(argc, argv)) {
    fprintf(stderr, "raw_held: cannot open the records\n");
    return 1;
  }
  for (int i = 0; i < ROWS; ++i) memset(shown[i], ' ', WIDTH);
  newest = ROWS - 1;
  for (int i = 0; i < ROWS; ++i) read_next();
  initscr();
  raw();
  noecho();
  erase();
  mvaddstr(1, 20, "PROMAVEN DATABASE BY PRODUCT");
  draw();
  char input[8192];
  size_t have = 0;
  for (int done = 0; !done;) {
    const ssize_t got = read(STDIN_FILENO, input + have, sizeof input - have);
    if (got <= 0) break;
    have += (size_t)got;
    size_t at = 0;
    while (at < have) {
      if (have - at >= 3 && memcmp(input + at, "\x1b[B", 3) == 0) {
        read_next();
        at += 3;
      } else if (have - at < 3 && memcmp(input + at, "\x1b[B", have - at) == 0) {
        break; /* the rest of the key is on its way */
      } else {
        done = input[at] == 'q';
        ++at;
        if (done) break;
      }
    }
    memmove(input, input + at, have - at);
    have -= at;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (have == 0 && poll(&p, 1, 0) == 0) draw();
  }
  endwin();
  if (pg)
    PQfinish(pg);
  else {
    sqlite3_finalize(next_stmt);
    sqlite3_close(db);
  }
  return 0;
}
