#!/usr/bin/env bash
# The manual page reads cleanly with every formatter a distribution uses on it: mandoc's lint
# (warnings and errors), groff with every warning on (tables through tbl, as the page's first
# line asks), man-db as a package checker runs it and as a reader on an 80-column terminal
# sees it. Any message fails the test.
#   man_page.sh PAGE
set -euo pipefail
page=$(readlink -f "$1")
fail=0
check() {  # check NAME COMMAND...: the command's messages (stdout and stderr) must be empty
  local name=$1 out
  shift
  if ! out=$("$@" 2>&1) || [ -n "$out" ]; then
    echo "FAIL: $name" >&2
    printf '%s\n' "$out" >&2
    fail=1
  else
    echo "PASS: $name"
  fi
}
for tool in mandoc groff man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh)" >&2; exit 1; }
done
head -n 1 "$page" | grep -qx "'\\\\\" t" || { echo "FAIL: the first line does not ask for tbl" >&2; fail=1; }
check "mandoc -T lint" mandoc -T lint -W warning "$page"
check "groff -ww -z -t -man" groff -ww -z -t -man "$page"
man_out() {  # man-db as lintian runs it: a clean environment, 120 columns
  env -i PATH="$PATH" LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=120 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null
}
check "man --warnings" man_out
man_80() {  # as a reader on an 80-column terminal sees it (tbl keeps, page breaks and all)
  env -i PATH="$PATH" LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1 >/dev/null
}
check "man at 80 columns" man_80
exit $fail
