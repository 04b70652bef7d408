#!/usr/bin/env bash
# Notes and help in a real terminal, on the demo data: help opened from two fields of the form
# (F1 shows the field's topic next to it, any key closes it and the form goes on); notes written
# on the notes page opened from the form, saved with Ctrl-Enter, read again from the browse with
# Ctrl-N, and found in the file afterwards.
#   notes.sh PROMAVEN
source "$(dirname "$0")/lib.sh"
e2e_init "$1"
e2e_demo >/dev/null
cp "$(dirname "$0")/../../data/MOK.HLP" "$E2E_DIR/"

e2e_start
e2e_menu
e2e_keys a Enter
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_wait_bar " APRONS "
vendor=$(e2e_row "$(e2e_bar)" 35 30 | sed 's/ *$//')
[ -n "$vendor" ] || e2e_fail "no vendor on the first row"
e2e_keys Enter
e2e_wait_row 3 "Record can be Changed" 31

# ---- help from the PRODUCT field, then from VENDOR ----
e2e_keys F1
e2e_wait "Help: PRODUCT"
e2e_wait "PRODUCT: the product, up to 25 characters. It must be filled in."
e2e_keys Up  # any key closes the window, and does nothing else
e2e_wait_gone "Help: PRODUCT"
e2e_wait_row 5 "PRODUCT  :APRONS " 3
e2e_fill "" "" ""  # PRODUCT, CLASS, PRODUCTION TIME: on to VENDOR
e2e_keys F1
e2e_wait "Help: VENDOR"
e2e_wait "Mailing labels print one label per vendor."
e2e_keys Up
e2e_wait_gone "Help: VENDOR"
e2e_wait_row 7 "VENDOR   :$vendor" 3
e2e_expect_row 3 31 "Record can be Changed"
e2e_pass "help from the fields of the form"

# ---- notes written from the form ----
e2e_keys C-n
e2e_wait "PROMAVEN DATABASE NOTES FOR VENDORS"
e2e_expect_row 4 33 "$vendor"
[ -z "$(e2e_row 5 3 76 | tr -d ' ')" ] || e2e_fail "the first record already has notes"
e2e_keys -l "Samples sent in May."
e2e_keys Enter
e2e_keys -l "Call back in June: ask for Dana."
e2e_keys C-j  # Ctrl-Enter saves the notes with the record
e2e_wait "PROMAVEN ENTRY and VIEW FORM"
e2e_keys 'C-]'  # Ctrl-Esc leaves the form: the record and its notes are already written
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_wait_bar " APRONS "

# ---- and read from the browse ----
e2e_keys C-n
e2e_wait "PROMAVEN DATABASE NOTES FOR VENDORS"
e2e_wait_row 5 "Samples sent in May. " 3
e2e_expect_row 6 3 "Call back in June: ask for Dana. "
e2e_expect_row 4 33 "$vendor"
e2e_esc
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_esc
e2e_quit
notes=$(e2e_export | tr -d '\r')
grep -qF "Samples sent in May." <<<"$notes" || e2e_fail "the notes were not stored"
grep -qF "Call back in June: ask for Dana." <<<"$notes" || e2e_fail "the second line was not stored"
e2e_pass "notes written from the form, read from the browse, stored"
