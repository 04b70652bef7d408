#!/usr/bin/env bash
# The product view in a real terminal, on the demo records: the screen as laid out, the bar
# moving and the table scrolling at the page edge, PgDn and PgUp, the last and first page, the
# locator (one burst of typing, and a text above every product), Up on the first record, and
# Esc back to the menu and out.
#   browse.sh PROMAVEN
source "$(dirname "$0")/lib.sh"
e2e_init "$1"
HERE=$(cd "$(dirname "$0")" && pwd)
DEMO="$HERE/../../demo/demo.csv"

# Table rows 1..10 (screen rows 6..15), columns 2..79.
table() {
  local r
  for r in $(seq 6 15); do e2e_row "$r" 2 78; echo; done
}
# Screen row of table row $1.
trow() { echo $(($1 + 5)); }
# The table row under the bar (blue on light grey), 0 when none.
bar() {
  local r
  for r in $(seq 6 15); do
    if e2e_tmux capture-pane -p -e -N -t e2e | sed -n "${r}p" | grep -q $'\e\\[47m'; then
      echo $((r - 5))
      return
    fi
  done
  echo 0
}
wait_bar() {
  local deadline=$((SECONDS + E2E_TIMEOUT))
  while [ "$(bar)" != "$1" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "the bar never reached row $1 (it is on $(bar))"
    sleep 0.05
  done
}
# expect_table NAME ARRAY...: the table shows these ten rows.
expect_table() {
  local name=$1 i
  shift
  local got
  mapfile -t got < <(table)
  for i in $(seq 0 9); do
    [ "${got[$i]}" = "$1" ] || e2e_fail "$name: table row $((i + 1)) is '${got[$i]}', expected '$1'"
    shift
  done
}
# Nothing changes for a moment.
settle() { sleep 0.4; }

count=$(cd "$E2E_DIR" && "$PROMAVEN" create >/dev/null 2>&1 && "$PROMAVEN" import "$DEMO" 2>&1 |
  sed -n 's/.*holds \([0-9]*\) records.*/\1/p')
[ -n "$count" ] && [ "$count" -gt 30 ] || e2e_fail "cannot make the record file from $DEMO"

e2e_start
e2e_run "$PROMAVEN"
e2e_wait "Press ENTER to continue"
e2e_keys Enter
e2e_wait "RECORDS :"
e2e_keys a Enter
e2e_wait "PROMAVEN DATABASE BY PRODUCT"

# ---- the screen ----
e2e_wait_row 3 "$(printf '│ RECORDS:%7d      LOCATE : ' "$count")"
e2e_expect_row 1 1 "┌$(printf '─%.0s' $(seq 78))┐"
e2e_expect_row 2 1 "│                         PROMAVEN DATABASE BY PRODUCT                         │"
e2e_expect_row 4 1 "│         PRODUCT           CLASS            VENDOR               TOLL FREE #  │"
e2e_expect_row 5 1 "├$(printf '─%.0s' $(seq 78))┤"
e2e_expect_row 16 1 "├$(printf '─%.0s' $(seq 78))┤"
e2e_expect_row 17 1 "│   INS to ADD record        ↓ for NEXT record          ENTER to EDIT record   │"
e2e_expect_row 18 1 "│   DEL to DELETE record     ↑ for PREVIOUS record      ESC to EXIT to MENU    │"
e2e_expect_row 19 1 "│         CTRL + N to look at the NOTES PAGE of the highlighted record         │"
e2e_expect_row 20 1 "│                        CLASS is a user defined rating                        │"
e2e_expect_row 22 1 "│    To enter MULTIPLE PRODUCTS for a vendor, highlight the vendor and then    │"
e2e_expect_row 23 1 "│      press the ENTER key, then the ESCAPE key, and then the INSERT key.      │"
e2e_expect_row 24 1 "│      This will fill in all fields but the PRODUCT field from this view.      │"
e2e_expect_row 25 1 "└$(printf '─%.0s' $(seq 78))┘"
wait_bar 1
mapfile -t first < <(table)
for i in $(seq 0 9); do
  [ -n "${first[$i]// /}" ] || e2e_fail "table row $((i + 1)) of the first page is blank"
done
e2e_pass "the product view as laid out, $count records"

# ---- the bar, then the table scrolling by one ----
for i in $(seq 9); do e2e_keys Down; done
wait_bar 10
expect_table "bar moved" "${first[@]}"
e2e_keys Down
e2e_wait_row 6 "${first[1]}" 2
wait_bar 10
mapfile -t second < <(table)
expect_table "scrolled" "${first[@]:1:9}" "${second[9]}"
[ "${second[9]}" != "${first[9]}" ] || e2e_fail "the new bottom row repeats the old one"
e2e_pass "Down at the bottom row scrolls one record"

# ---- a page down and back ----
e2e_keys PageDown
e2e_wait_gone "${second[0]}"
mapfile -t third < <(table)
wait_bar 10
e2e_keys PageUp
e2e_wait_row 6 "${second[0]}" 2
expect_table "page up" "${second[@]}"
wait_bar 10
e2e_pass "PgDn and PgUp"

# ---- the last page; a text above every product shows it too ----
e2e_keys C-PageDown
e2e_wait_gone "${second[0]}"
settle
mapfile -t last < <(table)
wait_bar 10
e2e_keys C-PageUp
e2e_wait_row 6 "${first[0]}" 2
wait_bar 1
e2e_keys -l "zzz"
e2e_wait_row 3 "zzz " 33
e2e_wait_row 6 "${last[0]}" 2
expect_table "above every product" "${last[@]}"
wait_bar 10
e2e_pass "last page, and a locate above every product"

# ---- the first page; Up on its first record changes nothing ----
e2e_keys C-PageUp
e2e_wait_row 6 "${first[0]}" 2
e2e_wait_row 3 "$(printf '%25s' '')" 33  # a key that is no character empties the locator
wait_bar 1
e2e_keys Up
settle
expect_table "up on the first record" "${first[@]}"
wait_bar 1
e2e_pass "first page"

# ---- a burst of typing: the product of row 10, in lower case ----
product=$(echo "${first[9]:1:25}" | sed 's/ *$//')
typed=$(echo "$product" | tr 'A-Z' 'a-z')
top=9
while [ $top -gt 0 ] && [ "$(echo "${first[$((top - 1))]:1:25}" | sed 's/ *$//')" = "$product" ]; do
  top=$((top - 1))
done
e2e_keys -l "$typed"
e2e_wait_row 3 "$typed" 33
e2e_wait_row 6 "${first[$top]}" 2
wait_bar 1
mapfile -t located < <(table)
for i in $(seq 0 $((9 - top))); do
  [ "${located[$i]}" = "${first[$((top + i))]}" ] || e2e_fail "located page row $((i + 1)): '${located[$i]}'"
done
cursor=$(e2e_tmux display-message -p -t e2e '#{cursor_y},#{cursor_x},#{cursor_flag}')
[ "$cursor" = "2,$((32 + ${#typed})),1" ] || e2e_fail "cursor at $cursor, not after the typed text"
e2e_pass "locate '$typed'"

# ---- Esc back to the menu, and out ----
e2e_keys Escape
e2e_wait "RECORDS :"
e2e_wait_gone "PROMAVEN DATABASE BY PRODUCT"
sleep 0.3
e2e_keys Escape
e2e_wait "Press ENTER to continue"
sleep 0.3
e2e_keys Escape
e2e_wait_exit 0
e2e_pass "back to the menu and out"
