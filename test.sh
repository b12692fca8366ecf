#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the Release
# build, then the same tests built with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"

scripts/setup.sh --sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
