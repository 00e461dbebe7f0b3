#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing).
set -euo pipefail
# ncompress and openssl: the programs the benchmarks measure compression and
# AES-128 beside (gzip is in every installation); zlib, the CRC benchmark's
# speed reference; chromium, its WebDriver and the Python binding, the
# browser that the web pages' test drives.
pkgs=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
      libacl1-dev libssl-dev libxerces-c-dev locales-all libcrypt-dev
      libsqlite3-dev ncompress openssl zlib1g-dev
      chromium chromium-driver python3-selenium)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
