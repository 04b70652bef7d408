#!/usr/bin/env bash
# The Debian package as a distribution would take it: built with cpack from the build tree,
# checked by lintian (no error, no warning; hardening tags, which lintian only counts as
# information, fail too), and read back with dpkg-deb: the maintainer named in CMake, the
# copyright file and the compressed changelog and manual page, and a program linked with
# every symbol bound at start-up.
#   deb.sh BUILD_DIR MAINTAINER
set -euo pipefail
BUILD=$(readlink -f "$1")
MAINTAINER=$2
OUT=$(mktemp -d "${TMPDIR:-/tmp}/promaven-deb-XXXXXX")
trap 'rm -rf "$OUT"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack lintian dpkg-deb readelf; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh)"
done

(cd "$BUILD" && cpack -G DEB -B "$OUT" >"$OUT/cpack.log" 2>&1) ||
  { cat "$OUT/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$OUT"/*.deb)

status=0
lintian -I --tag-display-limit 0 --fail-on error,warning "$deb" >"$OUT/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$OUT/lintian.txt" || true
[ "$status" = 0 ] || fail "lintian reports errors or warnings"
! grep -q 'hardening-' "$OUT/lintian.txt" || fail "lintian finds the program not hardened"
echo "PASS: lintian"

[ "$(dpkg-deb -f "$deb" Maintainer)" = "$MAINTAINER" ] || fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
mkdir "$OUT/root"
dpkg-deb -x "$deb" "$OUT/root"
doc="$OUT/root/usr/share/doc/promaven"
head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -q '^License: Expat' "$doc/copyright" || fail "no licence in the copyright file"
head -n 1 <<<"$(zcat "$doc/changelog.Debian.gz")" | grep -qF "promaven ($(dpkg-deb -f "$deb" Version))" ||
  fail "the changelog's first entry is not this version"
grep -qF -- " -- $MAINTAINER  " <<<"$(zcat "$doc/changelog.Debian.gz")" || fail "the changelog is not signed by the maintainer"
for gz in "$doc/changelog.Debian.gz" "$OUT/root/usr/share/man/man1/promaven.1.gz"; do
  # gzip -n: no file name and no time stamp in the header (bytes 4-7 zero, flag byte 0).
  [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' \n')" = "0000000000" ] || fail "$gz carries a name or time"
done
dynamic=$(readelf -d "$OUT/root/usr/bin/promaven")
grep -q 'BIND_NOW\|FLAGS_1.*NOW' <<<"$dynamic" || fail "not linked with -z now"
grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "not a position-independent executable"
grep -q GNU_RELRO <<<"$(readelf -lW "$OUT/root/usr/bin/promaven")" || fail "no RELRO segment"
# The libraries the program loads at their first use are no NEEDED entries for dpkg-shlibdeps
# to find: the package names them itself.
depends=$(dpkg-deb -f "$deb" Depends)
for pkg in libpq5 libpangocairo-1.0-0 libxlsxwriter4 libzip4 libxml2 libuchardet0 libsqlite3-0 \
  libncursesw6 libtinfo6; do
  grep -qE "(^|, )$pkg( |,|$)" <<<"$depends" || fail "Depends lacks $pkg: $depends"
done
echo "PASS: the package's fields and files"
