#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Every ELF file that the build makes, and every one that `cmake --install`
# lays, searches for libraries only where its own search path says: no empty
# element (the current directory) and no relative one unless it starts at
# $ORIGIN.
#
#   runpath_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check_tree() { # folder, what it is
  local n=0 f path element
  while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    n=$((n + 1))
    path=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
    [ -n "$path" ] || continue
    # An empty element shows as a leading, trailing or doubled colon.
    if [[ "$path" == :* || "$path" == *: || "$path" == *::* ]]; then
      echo "FAIL: $f: search path '$path' has an empty element (the current directory)"
      fail=1
    fi
    IFS=: read -ra parts <<<"$path"
    for element in "${parts[@]}"; do
      case "$element" in ''|/*|'$ORIGIN'|'$ORIGIN/'*|'${ORIGIN}'|'${ORIGIN}/'*) ;;
        *) echo "FAIL: $f: search path '$path' has the relative element '$element'"; fail=1 ;;
      esac
    done
  done < <(find "$1" -path "$1/Testing" -prune -o -path "*/CMakeFiles" -prune -o -type f -print0)
  echo "$2: $n ELF files read"
}
check_tree "$build" "the build tree"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix" "installed"
[ "$fail" -eq 0 ] || exit 1
echo "runpath test passed"
