#!/usr/bin/env bash
# Class labels on a sheet, from a real terminal: the demo records, --labels 5160 and a PDF file
# given with --printer, menu item G and class A; the notice over the menu says how many labels
# went where, the next key takes it away and acts, and the PDF holds the 21 vendors of class A
# on one Letter page. Then `promaven labels` from the command line: the same PDF, the raw
# stream as the menu prints it, a preview picture, and its usage errors.
#   label_sheets.sh PROMAVEN
source "$(dirname "$0")/lib.sh"
e2e_init "$1"
command -v pdftotext >/dev/null || { echo "SKIP: pdftotext (poppler-utils) is not installed"; exit 0; }
e2e_demo >/dev/null
OUT="$E2E_DIR/class-a.pdf"

e2e_start
e2e_menu "--labels 5160 --printer class-a.pdf"
e2e_keys g Enter
e2e_wait "FOR WHICH CLASS DO I PRINT MAILING LABELS"
e2e_keys -l "A"
e2e_keys Enter
e2e_wait_gone "FOR WHICH CLASS"
e2e_wait "21 labels to class-a.pdf"
e2e_expect_row 23 29 "21 labels to class-a.pdf"
e2e_expect_row 22 6 "Enter one of the above"
e2e_expect_row 24 5 "New Products can be entered"
e2e_pass "the notice over the menu says where the labels went"

[ "$(head -c 5 "$OUT")" = "%PDF-" ] || e2e_fail "class-a.pdf is not a PDF"
pdfinfo "$OUT" | grep -q '^Pages: *1$' || e2e_fail "class-a.pdf has not one page"
pdfinfo "$OUT" | grep -q 'Page size: *612 x 792 pts' || e2e_fail "class-a.pdf is not US Letter"
pdftotext -layout "$OUT" "$E2E_DIR/class-a.txt"
for vendor in "BRAMBLECOTE KEEPSAKES" "FOXHOLLOW PREMIUMS" "WRENFIELD IMPRINT CO." "SUITE 380"; do
  grep -qF "$vendor" "$E2E_DIR/class-a.txt" || e2e_fail "class-a.pdf lacks $vendor"
done
[ "$(grep -c 'ATT\. ' "$E2E_DIR/class-a.txt")" -ge 7 ] || e2e_fail "class-a.pdf lacks its labels"
e2e_pass "the PDF holds the class labels"

# Down: the notice goes and the highlight moves from G to H, as without a notice.
e2e_keys Down
e2e_wait_gone "21 labels to"
e2e_expect_row 24 5 "New Products can be entered"
e2e_keys Enter
e2e_wait "FOR WHICH PRODUCT DO I PRINT MAILING LABELS"
e2e_keys Escape
e2e_wait_gone "FOR WHICH PRODUCT"
e2e_pass "the next key removes the notice and acts"
e2e_quit

# The command line: the same document, and the raw stream the menu prints.
cd "$E2E_DIR"
"$PROMAVEN" labels class A --labels 5160 -o cli.pdf 2>cli.log || e2e_fail "labels class A failed: $(cat cli.log)"
grep -qF "21 labels to cli.pdf" cli.log || e2e_fail "the command said: $(cat cli.log)"
pdftotext -layout cli.pdf cli.txt
cmp -s cli.txt class-a.txt || e2e_fail "the command's PDF differs from the menu's"
"$PROMAVEN" labels class A -o cli.prn 2>/dev/null || e2e_fail "raw class labels failed"
[ "$(stat -c %s cli.prn)" -eq $((2 + 21 * 161 + 20 * 3 + 3)) ] || e2e_fail "cli.prn has $(stat -c %s cli.prn) bytes"
"$PROMAVEN" labels all --labels L7160 --start-at 4 --preview sheet.png 2>/dev/null || e2e_fail "preview failed"
[ "$(head -c 8 sheet.png | od -An -c | tr -d ' ')" = '211PNG\r\n032\n' ] || e2e_fail "sheet.png is not a PNG"
"$PROMAVEN" labels class aa --labels 5160 -o none.pdf 2>none.log || e2e_fail "an empty run failed"
grep -qF 'no record has CLASS "aa" (classes are stored in capitals)' none.log || e2e_fail "empty run: $(cat none.log)"
[ ! -e none.pdf ] || e2e_fail "an empty run made a file"
e2e_pass "promaven labels: PDF, raw stream, preview, empty run"

status_of() { set +e; "$@" >/dev/null 2>&1; echo $?; set -e; }
for bad in "labels" "labels class" "labels some" "labels all --labels 9999" \
  "labels all --labels 5160 --start-at 31" "labels all --start-at 2" "labels all --preview x.png"; do
  # shellcheck disable=SC2086
  [ "$(status_of "$PROMAVEN" $bad)" = 2 ] || e2e_fail "promaven $bad did not end with status 2"
done
e2e_pass "usage errors end with status 2"
