#!/usr/bin/env bash
# Class and product labels in a real terminal: the demo records, menu item G, class A typed into
# the prompt next to it, the labels printed to a file given with --printer; then menu item H and
# product YO-YOS, with one vendor holding that product twice. The file must hold exactly the
# bytes of the label stock; a prompt left with Esc adds nothing to it.
#   labels.sh PROMAVEN
source "$(dirname "$0")/lib.sh"
e2e_init "$1"
HERE=$(cd "$(dirname "$0")" && pwd)
DEMO="$HERE/../../demo/demo.csv"
OUT="$E2E_DIR/labels.prn"

# The vendors of class A, one label each in vendor order (the first of their records in class,
# vendor, product order): VENDOR|CONTACT|ADD_1|ADD_2|CITY|STATE|ZIP, as in the demo file; the
# import stores them in upper case, as the form does.
CLASS_A='Bramblecote Keepsakes|Parker Castella|2140 Orchard Blvd||Madison|WI|53792-7980
Brisco Imprint Co.|Riley Delacroix|4462 Meridian Ct||San Jose|CA|95159-0439
Crestow Imprint Co.|Casey Marchetti|436 Canal St||Portland|OR|97271-1039
Driftmoor Ad Specialties|Avery Lindqvist|3721 Meridian Ct||Tampa|FL|33609-3409
Emberlin Novelty Supply|Parker Branniga|8142 Canal St||Pittsburgh|PA|15230-8264
Emberlin Promotions|Blair Whitlow|4576 Old Mill Ln||Columbus|OH|43285-5320
Fennick Printwear|Parker Castella|7868 Larkspur Ave||Chicago|IL|60614-4323
Foxhollow Premiums|Morgan Delacroi|2416 Orchard Blvd|Suite 380|Albany|NY|12240-6010
Greywick Novelty Supply|Sidney Marchett|9130 Industrial Pkwy||Tampa|FL|33620-0240
Hazelrigg Marketing Goods|Jordan Branniga|7485 Quarry Rd|Suite 110|Fresno|CA|93723-2956
Larkmoor Premiums|Sawyer Okafor|7713 Larkspur Ave|Suite 60|Boise|ID|83796-5855
Lomax Imprint Co.|Rowan Graydon|789 Meridian Ct|Suite 130|Albany|NY|12233-1635
Mirefield Premiums|Reese Fairweath|3668 Industrial Pkwy||Fresno|CA|93762-4582
Nettlecombe Novelty Supply|Emery Brannigan|2964 Foundry Way||Wichita|KS|67277-8852
Orrin Premiums|Riley Fairweath|3128 Canal St||Wichita|KS|67204-5090
Ossley Marketing Goods|Jordan Okafor|9607 Quarry Rd|Suite 50|Tacoma|WA|98435-0707
Plumtree Premiums|Blair Nakamura|5103 Larkspur Ave||Provo|UT|84681-9524
Quarrow Logo Works|Morgan Pennick|4083 Old Mill Ln|Suite 250|Albuquerque|NM|87135-1447
Thistlewood Imprint Co.|Sidney Whitlow|7396 Quarry Rd||San Jose|CA|95193-4143
Thistlewood Keepsakes|Blair Pennick|9508 Meridian Ct||Boise|ID|83719-6297
Wrenfield Imprint Co.|Parker Graydon|8205 Foundry Way|Suite 190|Raleigh|NC|27622-8262'

# The vendors of product YO-YOS, in vendor order; Larkmoor Premiums also has the record added
# below (class B, so after its class A record in product, vendor, class order): one label, from
# the first of the two.
YOYOS='Driftmoor Incentives|Morgan Tolliver|4808 Larkspur Ave||Tampa|FL|33618-7707
Gildermoor Ad Specialties|Sidney Fairweat|8942 Meridian Ct||Albany|NY|12268-7809
Ivenhall Imprint Co.|Avery Tolliver|8763 Quarry Rd||Hartford|CT|06182-7162
Larkmoor Premiums|Sawyer Okafor|7713 Larkspur Ave|Suite 60|Boise|ID|83796-5855
Rookhaven Premiums|Parker Nakamura|1613 Old Mill Ln||Albany|NY|12211-1749
Rookhaven Promotions|Morgan Okafor|8658 Meridian Ct|Suite 20|Fresno|CA|93785-0987
Umberly Promotions|Sidney Marchett|6852 Harbor St||San Jose|CA|95148-8686
Wrenfield Imprint Co.|Parker Graydon|8205 Foundry Way|Suite 190|Raleigh|NC|27622-8262'

# The stream of a run: CR, page header CR, the 161-byte labels separated by CR CR CR (page
# footer without line feeds and the next header), then CR and the last footer CR CR.
expected_stream() {
  local list=$1
  printf '\r\r'
  local sep=""
  while IFS='|' read -r vendor contact add1 add2 city state zip; do
    printf '%s' "$sep"
    sep=$'\r\r\r'
    printf '%-30.30s\n\rATT. %-15.15s\n\r%-30.30s\n\r%-30.30s\n\r%-20.20s, %-2.2s     %-10.10s\r\n\n\r' \
      "$vendor" "$contact" "$add1" "$add2" "$city" "$state" "$zip"
  done <<<"${list^^}"
  printf '\r\r\r'
}
expected_stream "$CLASS_A" >"$E2E_DIR/expected.prn"
want=$(stat -c %s "$E2E_DIR/expected.prn")
[ "$want" -eq $((2 + 21 * 161 + 20 * 3 + 3)) ] || e2e_fail "expected stream has $want bytes"

# e2e_wait_size FILE BYTES: until FILE holds BYTES bytes.
e2e_wait_size() {
  local deadline=$((SECONDS + E2E_TIMEOUT))
  while [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ne "$2" ]; do
    [ $SECONDS -lt $deadline ] || e2e_fail "$1 never reached $2 bytes"
    sleep 0.05
  done
}

printf '%s\n' "PRODUCT,CLASS,VENDOR,CONTACT,ADD_1,ADD_2,CITY,STATE,ZIP" \
  "Yo-Yos,B,Larkmoor Premiums,Someone Else,7713 Larkspur Ave,Suite 60,Boise,ID,83796-5855" \
  >"$E2E_DIR/more.csv"
(cd "$E2E_DIR" && "$PROMAVEN" create >/dev/null && "$PROMAVEN" import "$DEMO" >/dev/null &&
  "$PROMAVEN" import more.csv >/dev/null) 2>/dev/null || e2e_fail "cannot make the record file"

e2e_start
e2e_run "$PROMAVEN --printer labels.prn"
e2e_wait "Press ENTER to continue"
e2e_keys Enter
e2e_wait "RECORDS :"

# G on row 15: the 12-row window does not fit below, so it opens above, right of " G ".
e2e_keys g Enter
e2e_wait "FOR WHICH CLASS DO I PRINT MAILING LABELS"
e2e_expect_row 3 22 50 "┌$(printf '─%.0s' $(seq 48))┐"
e2e_expect_row 4 27 41 "FOR WHICH CLASS DO I PRINT MAILING LABELS"
e2e_expect_row 9 28 7 "CLASS ="
e2e_expect_row 14 22 50 "└$(printf '─%.0s' $(seq 48))┘"
e2e_keys -l "A"
e2e_keys Enter
e2e_wait_gone "FOR WHICH CLASS"
e2e_wait_size "$OUT" "$want"
e2e_expect_row 15 19 34 " G      Print CLASS Mailing Labels"
cmp "$E2E_DIR/expected.prn" "$OUT" || e2e_fail "class labels differ from the expected bytes"
e2e_pass "class labels printed to a file"

# The prompt again, pre-filled with A; Esc leaves it and nothing is printed.
e2e_keys Enter
e2e_wait "FOR WHICH CLASS DO I PRINT MAILING LABELS"
e2e_expect_row 9 36 2 "A "
e2e_keys Escape
e2e_wait_gone "FOR WHICH CLASS"
sleep 0.3
cmp "$E2E_DIR/expected.prn" "$OUT" || e2e_fail "the abandoned prompt printed something"
e2e_pass "abandoned prompt prints nothing"

# Product labels, appended to the same file.
expected_stream "$YOYOS" >>"$E2E_DIR/expected.prn"
want=$(stat -c %s "$E2E_DIR/expected.prn")
e2e_keys h Enter
e2e_wait "FOR WHICH PRODUCT DO I PRINT MAILING LABELS"
e2e_keys -l "YO-YOS"
e2e_keys Enter
e2e_wait_gone "FOR WHICH PRODUCT"
e2e_wait_size "$OUT" "$want"
cmp "$E2E_DIR/expected.prn" "$OUT" || e2e_fail "product labels differ from the expected bytes"
e2e_expect_row 16 19 " H      Print PRODUCT Mailing Labels"
e2e_pass "product labels printed to a file, one label per vendor"

e2e_keys q Enter
e2e_wait "Press ENTER to continue"
e2e_keys Escape
e2e_wait_exit 0
cmp "$E2E_DIR/expected.prn" "$OUT" || e2e_fail "labels printed after the last run"
