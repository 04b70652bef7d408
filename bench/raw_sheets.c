/* The label sheets' baseline: a minimal cairo program drawing the labels of a raw label stream
 * onto 5160 sheets (3 across, 10 down on US Letter) as one PDF: the five lines of each label
 * at the labels' type size in DejaVu Sans through cairo's own text calls, one font and one
 * page surface for the whole run.
 *
 *   raw_sheets LABELS.prn OUT.pdf
 *
 * LABELS.prn is what `promaven labels ... --raw` writes: six lines a label (five and a blank
 * one), carriage returns before them. The last line's city, state and ZIP are set as on a
 * sheet: "CITY, ST  ZIP". */
#include <cairo-pdf.h>
#include <cairo.h>
#include <stdio.h>
#include <string.h>

/* `s` without carriage returns and trailing blanks; the fifth line as a sheet sets it. */
static void tidy(char* s, int fifth) {
  char* out = s;
  for (char* in = s; *in; ++in)
    if (*in != '\r' && *in != '\n') *out++ = *in;
  *out = 0;
  while (out > s && out[-1] == ' ') *--out = 0;
  if (!fifth) return;
  char* comma = strchr(s, ',');
  if (!comma) return;
  char city[256], state[64] = "", zip[64] = "";
  size_t n = (size_t)(comma - s);
  if (n >= sizeof city) n = sizeof city - 1;
  memcpy(city, s, n);
  while (n > 0 && city[n - 1] == ' ') --n;
  city[n] = 0;
  sscanf(comma + 1, "%63s %63s", state, zip);
  snprintf(s, 256, zip[0] ? "%s, %s  %s" : "%s, %s", city, state, zip);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: raw_sheets LABELS.prn OUT.pdf\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "r");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  const double inch = 72, inset = 0.06 * 72, label_h = 1.0 * inch;
  const double size = (label_h - 2 * inset) / (5 * 1.2), pitch = size * 1.2;
  cairo_surface_t* surface = cairo_pdf_surface_create(argv[2], 8.5 * inch, 11 * inch);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  char line[512];
  int slot = 0, n = 0;
  double x = 0, top = 0;
  while (fgets(line, 256, in)) {
    const int row = n % 6;
    ++n;
    if (row == 5) continue;
    if (row == 0) {
      if (slot == 30) {
        cairo_show_page(cr);
        slot = 0;
      }
      x = 0.1875 * inch + (slot % 3) * 2.75 * inch + inset;
      top = 0.5 * inch + (slot / 3) * 1.0 * inch + (label_h - 5 * pitch) / 2;
      ++slot;
    }
    tidy(line, row == 4);
    if (line[0]) {
      cairo_move_to(cr, x, top + row * pitch + 0.8 * pitch);
      cairo_show_text(cr, line);
    }
  }
  fclose(in);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const int bad = cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return bad;
}
