/* The raw program of a label run, the baseline of `promaven labels all`, `labels class VALUE`
 * and `labels product VALUE`: opens the record file as the program does (the same pragmas, an
 * exclusive transaction), takes the records of the key range that can hold the value in key
 * order with one statement (all vendors: ZIP order), and writes the same raw label stream onto
 * the end of OUT through stdio: CR CR, one label per vendor among consecutive records of the
 * value, separated by CR CR CR, then CR CR CR.
 *   raw_labels FILE.DAT all OUT
 *   raw_labels FILE.DAT class|product VALUE OUT */
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

/* The fields of the 342-byte record a label shows: offset and width. */
enum { PRODUCT = 0, CLASS = 25, VENDOR = 55, CONTACT = 85, ADD_1 = 142, ADD_2 = 172, CITY = 202 };
enum { STATE = 222, ZIP = 224, RECORD = 342 };

/* A label: each field at its width, then what follows it. */
static const struct {
  int at, width;
  const char* then;
} kLabel[] = {{VENDOR, 30, "\n\rATT. "}, {CONTACT, 15, "\n\r"}, {ADD_1, 30, "\n\r"},
              {ADD_2, 30, "\n\r"},       {CITY, 20, ", "},      {STATE, 2, "     "},
              {ZIP, 10, "\r\n\n\r"}};

/* What a run reads: the key column and the field it starts with (none for all vendors). */
static const struct {
  const char* name;
  const char* sql;
  int offset, width;
} kRuns[] = {
    {"all", "SELECT rec FROM mok WHERE k_zip >= ?1 AND k_zip < ?2 ORDER BY k_zip", 0, 0},
    {"class", "SELECT rec FROM mok WHERE k_class >= ?1 AND k_class < ?2 ORDER BY k_class", CLASS,
     5},
    {"product", "SELECT rec FROM mok WHERE k_product >= ?1 AND k_product < ?2 ORDER BY k_product",
     PRODUCT, 25},
};

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int run = -1;
  for (int i = 0; i < 3; ++i)
    if (strcmp(argv[2], kRuns[i].name) == 0) run = i;
  if (run < 0 || argc != (run == 0 ? 4 : 5)) return 2;
  const int offset = kRuns[run].offset, width = kRuns[run].width;
  const char* value = run == 0 ? "" : argv[3];
  const char* path = argv[argc - 1];
  /* The key column starts with the field, blank-padded and with a..z in capitals. */
  char low[25], wanted[25], high[25 + 400];
  const size_t n = strlen(value);
  if (n > (size_t)width) return 2;
  memset(wanted, ' ', sizeof wanted);
  memcpy(wanted, value, n);
  for (int i = 0; i < width; ++i)
    low[i] = wanted[i] >= 'a' && wanted[i] <= 'z' ? (char)(wanted[i] - 'a' + 'A') : wanted[i];
  memcpy(high, low, (size_t)width);
  memset(high + width, 0xFF, 400);

  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return 1;
  if (sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL; BEGIN EXCLUSIVE",
                   NULL, NULL, NULL) != SQLITE_OK)
    return 1;
  sqlite3_stmt* q = NULL;
  if (sqlite3_prepare_v2(db, kRuns[run].sql, -1, &q, NULL) != SQLITE_OK) return 1;
  sqlite3_bind_blob(q, 1, low, width, SQLITE_STATIC);
  sqlite3_bind_blob(q, 2, high, width + 400, SQLITE_STATIC);
  FILE* out = fopen(path, "ab");
  if (!out) return 1;
  fputs("\r\r", out);
  char last_vendor[30];
  int first = 1, rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    const char* r = sqlite3_column_blob(q, 0);
    if (sqlite3_column_bytes(q, 0) != RECORD || memcmp(r + offset, wanted, (size_t)width) != 0)
      continue;
    if (!first && memcmp(last_vendor, r + VENDOR, sizeof last_vendor) == 0) continue;
    if (!first) fputs("\r\r\r", out);
    first = 0;
    memcpy(last_vendor, r + VENDOR, sizeof last_vendor);
    char label[161], *p = label;
    for (size_t i = 0; i < sizeof kLabel / sizeof kLabel[0]; ++i) {
      memcpy(p, r + kLabel[i].at, (size_t)kLabel[i].width);
      p += kLabel[i].width;
      const size_t then = strlen(kLabel[i].then);
      memcpy(p, kLabel[i].then, then);
      p += then;
    }
    fwrite(label, 1, (size_t)(p - label), out);
  }
  if (rc != SQLITE_DONE) return 1;
  fputs("\r\r\r", out);
  if (fclose(out) != 0) return 1;
  sqlite3_finalize(q);
  sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
  sqlite3_close(db);
  return 0;
}
