#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The manual pages render with no warning, and pmaplookup(1) names the options
# that the command's --help names.
#
#   docs_test.sh MAN_DIR TOOL
set -euo pipefail
man=$1 tool=$2
fail() { echo "FAIL: $*"; exit 1; }
if ! command -v mandoc >/dev/null; then
  [ "${CI:-}" = true ] && fail "mandoc is not installed (scripts/setup installs it)"
  echo "skipped: mandoc is not installed"; exit 77
fi

for page in "$man/pmap_getport.3" "$man/pmaplookup.1"; do
  said=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc on $page: $said"
  [ -z "$said" ] || fail "mandoc on $page: $said"
  echo "clean: $page"
done

options() { grep -oE '(^|[][ ,|(])--?[a-z][-a-z]*' | grep -oE -- '--?[a-z][-a-z]*' | sort -u; }
in_help=$("$tool" --help | options)
in_page=$(sed 's/\\-/-/g' "$man/pmaplookup.1" | awk '/^\.SH/ { on = ($2 == "OPTIONS") } on' | options)
echo "--help: $(echo $in_help)"
echo "pmaplookup(1): $(echo $in_page)"
[ -n "$in_help" ] || fail "no option found in --help"
[ "$in_help" = "$in_page" ] || fail "--help and pmaplookup(1) name different options"
echo "docs test passed"
