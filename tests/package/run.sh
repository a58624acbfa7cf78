#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the packages on this release and tests them in a fresh root of the
# same release (package_test.sh). Needs root; exit 77 where it cannot run and
# CI is not set.
#
#   run.sh SOURCE_DIR DIST_DIR
set -euo pipefail
src=$1 dist=$2
skip() {
  [ "${CI:-}" = true ] && { echo "FAIL: $*"; exit 1; }
  echo "skipped: $*"; exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot, apt)"
command -v debootstrap >/dev/null && command -v dpkg-buildpackage >/dev/null ||
  skip "debootstrap or dpkg-buildpackage is missing (scripts/setup installs them)"
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
case "$suite" in bookworm|trixie) ;; *) skip "not Debian 12 or 13: '$suite'" ;; esac
tmp_before=$(ls -A /tmp | sort)
"$src/scripts/package" "$dist"
"$src/scripts/fresh-root" "$suite" --dist "$dist" -- bash tests/package/package_test.sh
# Nothing new stays in the machine's /tmp. Other programs' files come and go
# there (a compiler's, while it runs), so a new one counts only when it has
# not changed for 30 s and no process holds it open.
new_in_tmp() {
  comm -13 <(echo "$tmp_before") <(ls -A /tmp | sort) | while read -r f; do
    [ -e "/tmp/$f" ] && [ -z "$(find "/tmp/$f" -maxdepth 0 -newermt '-30 seconds')" ] || continue
    ls -l /proc/[0-9]*/fd 2>/dev/null | grep -qF -- "/tmp/$f" || echo "$f"
  done
}
for _ in $(seq 30); do
  [ -z "$(new_in_tmp)" ] && break
  sleep 1
done
left=$(new_in_tmp)
[ -z "$left" ] || { echo "FAIL: left in /tmp: $left"; exit 1; }
echo "nothing new left in /tmp"
