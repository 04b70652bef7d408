#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(build-essential cmake pkg-config clang-format libsqlite3-dev libncurses-dev libgtest-dev
          libgmock-dev libbenchmark-dev tmux sqlite3 locales
          postgresql postgresql-contrib libpq-dev pgbouncer postgresql-15-auto-failover
          libcairo2-dev libpango1.0-dev fonts-dejavu-core poppler-utils
          libxlsxwriter-dev libzip-dev libxml2-dev libuchardet-dev
          python3 python3-openpyxl python3-vobject khard
          mandoc groff-base man-db lintian fakeroot dpkg-dev
          cups cups-client cups-filters printer-driver-cups-pdf ghostscript)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
