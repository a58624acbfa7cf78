#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Every link between the project's Markdown files resolves: the file exists and
# its anchor names a heading there (as GitHub makes anchors of headings). The
# README links every page of docs/ and each of their sections, so that a reader
# finds each part within one click of the front page.
#
#   links_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# The anchors of a file's headings, one a line, outside code fences.
anchors() {
  awk '/^```/ { fence = !fence; next }
       !fence && /^#+ / {
         h = tolower($0); sub(/^#+ +/, "", h)
         gsub(/[^a-z0-9 _-]/, "", h); gsub(/ /, "-", h)
         n = seen[h]++; print (n ? h "-" n : h)
       }' "$1"
}
# The targets of a file's links, one a line, outside code fences and code spans.
links() {
  awk '/^```/ { fence = !fence; next }
       !fence {
         line = $0; gsub(/`[^`]*`/, "", line)
         while (match(line, /\]\([^)]*\)/)) {
           print substr(line, RSTART + 2, RLENGTH - 3)
           line = substr(line, RSTART + RLENGTH)
         }
       }' "$1"
}

pages=(README.md CONTRIBUTING.md NEWS.md docs/*.md)
checked=0
for page in "${pages[@]}"; do
  [ -f "$page" ] || { bad "$page is missing"; continue; }
  while IFS= read -r target; do
    case $target in http://* | https://* | mailto:*) continue ;; esac
    file=${target%%#*} anchor=
    [ "$file" = "$target" ] || anchor=${target#*#}
    if [ -z "$file" ]; then
      file=$page
    else
      file=$(dirname "$page")/$file
    fi
    checked=$((checked + 1))
    if [ ! -e "$file" ]; then
      bad "$page links to $target: no such file"
    elif [ -n "$anchor" ] && ! anchors "$file" | grep -qxF -- "$anchor"; then
      bad "$page links to $target: no such heading in $file"
    fi
  done < <(links "$page")
done
echo "links checked: $checked"
[ "$checked" -gt 0 ] || bad "no link found"

# One click from the front page: each page of docs/, and each of its sections.
front=$(links README.md)
for page in docs/*.md; do
  grep -qxF -- "$page" <<<"$front" || bad "README.md does not link $page"
  while IFS= read -r section; do
    grep -qxF -- "$page#$section" <<<"$front" || bad "README.md does not link $page#$section"
  done < <(awk '/^```/ { fence = !fence; next } !fence && /^## / { print }' "$page" | anchors /dev/stdin)
done

[ "$fail" -eq 0 ] || exit 1
echo "links test passed"
