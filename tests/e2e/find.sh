#!/usr/bin/env bash
# Find anywhere in a real terminal, on the demo records, in two views: Ctrl-F asks for a text
# and the bar goes to the next record that mentions it, F3 goes on, round from the last; the
# records and their order are those `promaven find` prints for the same view.
#   find.sh PROMAVEN
source "$(dirname "$0")/lib.sh"
e2e_init "$1"
count=$(e2e_demo)
[ -n "$count" ] && [ "$count" -gt 30 ] || e2e_fail "cannot make the demo file"

TEXT=555-0153  # one vendor's telephone number: four of its products
# The first column of each record `promaven find` prints for a view (25 or 30 characters).
firsts() {
  (cd "$E2E_DIR" && "$PROMAVEN" find "$TEXT" --view "$1") | cut -c "1-$2" | sed 's/ *$//'
}
mapfile -t by_product < <(firsts product 25)
mapfile -t by_vendor < <(firsts vendor 30)
[ "${#by_product[@]}" = 4 ] || e2e_fail "promaven find printed ${#by_product[@]} records, not 4"

e2e_start
e2e_menu
e2e_keys a Enter
e2e_wait "PROMAVEN DATABASE BY PRODUCT"
e2e_keys C-f
e2e_wait "FIND A TEXT IN ANY FIELD OR THE NOTES PAGE"
e2e_keys -l "$TEXT"
e2e_keys Enter
e2e_wait_gone "FIND A TEXT"
e2e_wait_bar "${by_product[0]}"
for i in 1 2 3 0; do
  e2e_keys F3
  e2e_wait_bar "${by_product[$i]}"
done
e2e_pass "product view: Ctrl-F, then F3 through the four and round"

# Nothing mentions it: the notice, and the bar stays.
row=$(e2e_bar)
e2e_keys C-f
e2e_wait "FIND A TEXT"
e2e_keys -l "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"
e2e_keys Enter
e2e_wait 'no record mentions "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"'
[ "$(e2e_bar)" = "$row" ] || e2e_fail "the bar moved after a find of nothing"
# The notice goes with the next key, which acts: Ctrl-F asks again at once.
e2e_keys C-f
e2e_wait_gone "no record mentions"
e2e_wait "TEXT = qqqq"
e2e_esc
e2e_wait_gone "FIND A TEXT"
[ "$(e2e_bar)" = "$row" ] || e2e_fail "the bar moved after the prompt was left"
e2e_pass "a text no record mentions"

# The vendor view, with the text offered again.
e2e_esc
e2e_wait "RECORDS :"
e2e_keys c Enter
e2e_wait "PROMAVEN DATABASE BY VENDOR"
e2e_keys C-f
e2e_wait "TEXT = qqqq"
e2e_keys -l "$TEXT"  # typed over the offered text, which goes at the first character
e2e_keys Enter
e2e_wait_gone "FIND A TEXT"
e2e_wait_bar "${by_vendor[0]}"
e2e_keys F3
e2e_wait_bar "${by_vendor[1]}"
e2e_pass "vendor view: the text offered again, Ctrl-F and F3"

e2e_esc
e2e_quit
e2e_pass "back to the menu and out"
