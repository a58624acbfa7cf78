#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The manual pages render with no warning, and every list of the command's
# options names the same ones as the parser's own table, which --help prints:
# the usage lines, pmaplookup(1)'s SYNOPSIS and OPTIONS, and docs/command.md's
# synopsis and options.
#
#   docs_test.sh MAN_DIR TOOL      (MAN_DIR/../docs/command.md is the reference)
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

# An option's name, wherever it stands: -t, --timeout, -4.
names() { grep -oE -- '(^|[^A-Za-z0-9-])--?[A-Za-z0-9][-a-z0-9]*' | grep -oE -- '--?[A-Za-z0-9][-a-z0-9]*' | sort -u; }
unroff() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g'; }
section() { awk -v want="$1" '/^\.SH/ { on = ($2 == want) } on'; }
help=$("$tool" --help)
# The parser's own table, as --help prints its rows: every name of each option,
# and the one a usage line gives it (its letter, or its long name alone).
rows=$(printf '%s\n' "$help" | grep -E '^  --?[A-Za-z0-9]')
in_table=$(printf '%s\n' "$rows" | grep -oE -- '^  (-[A-Za-z0-9], )?--[a-z0-9-]+' | names)
in_table_usage=$(printf '%s\n' "$rows" | sed -E 's/^  (-[A-Za-z0-9]),.*/\1/; s/^  (--[a-z0-9-]+).*/\1/' | sort -u)
in_usage=$(printf '%s\n' "$help" | sed '/^  HOST/,$d' | names)
in_synopsis=$(unroff < "$man/pmaplookup.1" | section SYNOPSIS | names)
in_page=$(unroff < "$man/pmaplookup.1" | section OPTIONS | awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' | names)
reference=$(dirname "$man")/docs/command.md
in_docs_synopsis=$(awk '/^## Synopsis/ { on = 1; next } /^## / { on = 0 } on' "$reference" | names)
in_docs_options=$(awk '/^## Options/ { on = 1; next } /^## / { on = 0 } on && /^\| `-/' "$reference" | cut -d'|' -f2 | names)
for source in in_table in_table_usage in_usage in_synopsis in_page in_docs_synopsis in_docs_options; do
  echo "$source: $(echo ${!source})"
done
[ -n "$in_table" ] || fail "no option found in --help"
[ "$in_usage" = "$in_table_usage" ] || fail "the usage lines and --help's options differ"
[ "$in_synopsis" = "$in_table_usage" ] || fail "pmaplookup(1)'s SYNOPSIS and --help's options differ"
[ "$in_page" = "$in_table" ] || fail "pmaplookup(1)'s OPTIONS and --help's options differ"
[ "$in_docs_synopsis" = "$in_table_usage" ] || fail "docs/command.md's synopsis and --help's options differ"
[ "$in_docs_options" = "$in_table" ] || fail "docs/command.md's options and --help's options differ"
echo "docs test passed"
