#!/usr/bin/env bash
# Records in a real terminal, on the demo data: a new vendor entered with two products through
# the multiple-products procedure (the first product by Ins, then Enter, Esc, Ins on it) and
# found by locating it in each of the four views; one PRODUCT changed, the record moving to its
# new place; the other record deleted. The file is checked with `promaven export` after each run.
#   records.sh PROMAVEN
source "$(dirname "$0")/lib.sh"
e2e_init "$1"

count=$(e2e_demo)
[ -n "$count" ] && [ "$count" -gt 30 ] || e2e_fail "no demo records"
VENDOR="ZEPHYR NOVELTIES"

# records_of VENDOR: the exported rows of that vendor, in the order of the export.
records_of() { e2e_export | tr -d "\r" | grep -F ",$1," || true; }
# The number of records the browse header shows.
expect_records() { e2e_wait_row 3 "$(printf '│ RECORDS:%7d' "$1")"; }

# locate VIEW_LETTER TITLE TEXT: the view from the main menu, TEXT typed into its locator.
locate() {
  e2e_keys "$1" Enter
  e2e_wait "PROMAVEN DATABASE BY $2"
  e2e_keys -l "$3"
  e2e_wait "LOCATE : $3"
}
# back to the menu from a browse
leave() {
  e2e_esc
  e2e_wait "RECORDS :"
}

# ---- the first product, entered by Ins in the product view ----
e2e_start
e2e_menu
e2e_keys a Enter
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
expect_records "$count"
e2e_keys IC
e2e_wait_row 3 "Record will be Added" 31
# PRODUCT, CLASS, PRODUCTION TIME, VENDOR, LINE, CONTACT, EXTENSION
e2e_fill "quill pens" q "2 weeks" "zephyr novelties" quills "sam reyes" 12
e2e_keys p Enter  # TIME ZONE
# VOICE, FAX, TOLL; ADDRESS 1, ADDRESS 2, CITY, STATE, ZIPCODE
e2e_fill 5035550199 "" 5550199 "9 pine st" "" portland or 972011234
e2e_keys C-j  # Ctrl-Enter saves; the empty choices take their first item
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
expect_records $((count + 1))
e2e_wait_bar "QUILL PENS"
e2e_expect_row "$(e2e_bar)" 2 " QUILL PENS                Q     ZEPHYR NOVELTIES               (800) 555-0199"

# ---- the second: Enter on it, Esc, Ins: every field but PRODUCT is filled in ----
e2e_keys Enter
e2e_wait_row 3 "Record can be Changed" 31
e2e_esc
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_keys IC
e2e_wait_row 3 "Record will be Added" 31
e2e_expect_row 5 13 25 "$(printf '%25s' '')"
e2e_expect_row 7 13 "$VENDOR"
e2e_expect_row 7 54 "QUILLS"
e2e_expect_row 10 10 "(503) 555-0199"
e2e_expect_row 14 61 "97201-1234"
e2e_keys -l "quill mugs"
e2e_keys C-j
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
expect_records $((count + 2))
e2e_wait_bar "QUILL MUGS"
leave
e2e_wait_row 4 "RECORDS :$(printf '%8d' $((count + 2)))" 33

# ---- both found in all four views, by locating them ----
# check_pair VIEW ONE TWO: the bar is on the located row ONE, and TWO follows it (a record near
# the end of the order is shown on the last full page, not at the top).
check_pair() {
  local name=$1 one=$2 two=$3 r
  e2e_wait_bar "${one:0:20}"
  r=$(e2e_bar)
  e2e_expect_row "$r" 2 "$one"
  [ "$r" -lt 15 ] || e2e_fail "$name: nothing below the located row"
  e2e_expect_row $((r + 1)) 2 "$two"
  e2e_pass "both products in the $name view"
}
locate a PRODUCT quill
check_pair product " QUILL MUGS                Q     ZEPHYR NOVELTIES" \
  " QUILL PENS                Q     ZEPHYR NOVELTIES"
leave
locate b CLASS q
check_pair class "Q     QUILL MUGS                ZEPHYR NOVELTIES" \
  "Q     QUILL PENS                ZEPHYR NOVELTIES"
leave
locate c VENDOR zeph
check_pair vendor "ZEPHYR NOVELTIES               QUILL MUGS                Q     (800) 555-0199" \
  "ZEPHYR NOVELTIES               QUILL PENS                Q     (800) 555-0199"
leave
# The line view has no product column: the vendor's two rows, in record order.
locate d LINE quills
check_pair line "QUILLS                    ZEPHYR NOVELTIES               (800) 555-0199 Q" \
  "QUILLS                    ZEPHYR NOVELTIES               (800) 555-0199 Q"
leave
e2e_quit

rows=$(records_of "$VENDOR")
[ "$(wc -l <<<"$rows")" = 2 ] || e2e_fail "expected two records of $VENDOR, got: $rows"
for p in "QUILL PENS" "QUILL MUGS"; do
  grep -qxF "$p,Q,QUILLS,$VENDOR,SAM REYES,(503) 555-0199,,(800) 555-0199,9 PINE ST,,PORTLAND,OR,97201-1234,P,2 WEEKS,,12,,Y,Y,," <<<"$rows" ||
    e2e_fail "$p is not stored with the vendor's fields: $rows"
done
e2e_pass "two products of one vendor stored"

# ---- PRODUCT changed: the record moves from the Q's to the top of the product order ----
e2e_start
e2e_menu
locate a PRODUCT "quill p"
e2e_wait_bar "QUILL PENS"
e2e_keys Enter
e2e_wait_row 3 "Record can be Changed" 31
e2e_keys Home
e2e_keys -l "acorn"  # over "quill": ACORN PENS
e2e_keys C-j
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_wait_bar "ACORN PENS"
e2e_expect_row "$(e2e_bar)" 2 " ACORN PENS                Q     ZEPHYR NOVELTIES"
e2e_keys C-PageUp  # it is the first record now
e2e_wait_row 6 " ACORN PENS " 2
e2e_wait_bar "ACORN PENS"
e2e_keys -l "quill"
e2e_wait "LOCATE : quill"
e2e_wait_row 6 " QUILL MUGS " 2
e2e_row 7 | grep -q "QUILL PENS" && e2e_fail "QUILL PENS is still in its old place"
e2e_pass "changed PRODUCT moves the record"

# ---- the other record deleted ----
e2e_wait_bar "QUILL MUGS"
e2e_keys DC
e2e_wait_row 3 "Press Enter to Delete" 31
e2e_expect_row 5 13 "QUILL MUGS"
e2e_keys Enter
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
expect_records $((count + 1))
e2e_wait_gone "QUILL MUGS"
leave
e2e_quit
rows=$(records_of "$VENDOR")
[ "$(wc -l <<<"$rows")" = 1 ] && grep -q "^ACORN PENS,Q,QUILLS,$VENDOR," <<<"$rows" ||
  e2e_fail "expected only ACORN PENS of $VENDOR, got: $rows"
checked=$(cd "$E2E_DIR" && "$PROMAVEN" check 2>&1) || e2e_fail "check: $checked"
grep -qF "MOK.DAT: $((count + 1)) records, no problems found" <<<"$checked" || e2e_fail "check: $checked"
e2e_pass "delete stored"
