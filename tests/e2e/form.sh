#!/usr/bin/env bash
# The entry and view form in a real terminal. On an empty file the browse opens the form in
# add mode; a record is added by Enter through every field, then changed with its notes written
# from the notes page; a second is added with Ctrl-Enter; both are deleted. Each step is
# checked on the screen, and the file after each run of the program.
#   form.sh PROMAVEN
source "$(dirname "$0")/lib.sh"
e2e_init "$1"

exported() { (cd "$E2E_DIR" && "$PROMAVEN" export); }

# From the shell prompt to the product browse.
open_browse() {
  e2e_menu
  e2e_keys a Enter
}

(cd "$E2E_DIR" && "$PROMAVEN" create >/dev/null) || e2e_fail "cannot make the record file"

# ---- add: Enter through every field, Enter in COMMENT saves ----
e2e_start
open_browse
e2e_wait "PROMAVEN ENTRY and VIEW FORM"
e2e_wait_row 3 "Record will be Added" 31
e2e_wait_row 5 "PRODUCT  :" 3
# PRODUCT, CLASS, PRODUCTION TIME, VENDOR, LINE, CONTACT, EXTENSION
e2e_fill pen a1 "" "acme promo" "" "" ""
e2e_keys p Enter  # TIME ZONE: the letter moves the highlight, Enter chooses
# VOICE, FAX, TOLL, ADDRESS 1, ADDRESS 2, CITY, STATE, ZIPCODE, ESTABLISHED, FEDERAL ID
e2e_fill 5551234567 "" "" "1 main st" "" springfield il 627011234 "" ""
e2e_keys n Enter Enter  # CATALOG N, SAMPLES the first item
e2e_wait_row 16 "N" 22
e2e_fill "Call Jo"
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_wait_row 6 "PEN " 3
e2e_expect_row 6 35 10 "ACME PROMO"
e2e_expect_row 3 3 15 "RECORDS:      1"

# ---- change, with the notes page saving the record ----
e2e_keys Enter
e2e_wait_row 3 "Record can be Changed" 31
e2e_expect_row 9 63 1 "P"
e2e_expect_row 10 10 14 "(555) 123-4567"
e2e_expect_row 14 61 10 "62701-1234"
e2e_expect_row 17 13 7 "Call Jo"
e2e_keys Home
e2e_keys -l "blue pen"  # typed over the old name
e2e_keys C-n
e2e_wait "PROMAVEN DATABASE NOTES FOR VENDORS"
e2e_expect_row 4 33 10 "ACME PROMO"
e2e_keys -l "Ask for the catalog"
e2e_keys C-PageDown Home Enter  # leaving the memo forwards from its last line saves
e2e_wait "PROMAVEN ENTRY and VIEW FORM"
e2e_expect_row 5 13 8 "BLUE PEN"
e2e_esc  # the notes page has saved: leaving the form is no loss, and the browse redraws
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_wait_row 6 "BLUE PEN " 3
e2e_keys C-n
e2e_wait_row 5 "Ask for the catalog" 3
e2e_esc
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
# A second record with Ctrl-Enter (Ctrl-J in a terminal): the empty choices take their first item.
e2e_keys IC
e2e_wait_row 3 "Record will be Added" 31
e2e_keys -l mug
e2e_keys C-j
e2e_wait_row 7 "MUG " 3
e2e_expect_row 6 3 9 "BLUE PEN "
e2e_expect_row 3 3 15 "RECORDS:      2"
e2e_esc
e2e_quit
out=$(exported)
grep -q "MUG" <<<"$out" || e2e_fail "the second record was not stored: $out"
grep -q "BLUE PEN" <<<"$out" || e2e_fail "the change was not stored: $out"
grep -q "ACME PROMO" <<<"$out" || e2e_fail "the vendor was lost: $out"
[ "$(grep -c "BLUE PEN" <<<"$out")" = 1 ] || e2e_fail "the record was stored twice: $out"
e2e_pass "add and change"

# ---- delete both, confirmed with Enter; the file is empty again ----
e2e_start
open_browse
e2e_wait_row 6 "BLUE PEN " 3
e2e_keys DC
e2e_wait_row 3 "Press Enter to Delete" 31
e2e_expect_row 5 13 8 "BLUE PEN"
e2e_keys x  # any other key only beeps
sleep 0.3
e2e_expect_row 3 31 21 "Press Enter to Delete"
e2e_keys Enter
e2e_wait_row 6 "MUG " 3
e2e_expect_row 3 3 15 "RECORDS:      1"
e2e_keys DC
e2e_wait_row 3 "Press Enter to Delete" 31
e2e_keys Enter
e2e_wait_row 3 "Record will be Added" 31  # the last record is gone: the form offers an add
e2e_esc
e2e_wait_row 4 "RECORDS :       0" 33
e2e_quit
out=$(exported)
grep -q "BLUE PEN\|MUG" <<<"$out" && e2e_fail "a record was not deleted: $out"
e2e_pass "delete"
