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
# The build and the test run with a /tmp of their own, a fresh tmpfs in a
# private mount namespace, which must be empty at the end: whatever else runs
# on the machine meanwhile cannot trip the check, and nothing of theirs reaches
# the machine's /tmp.
unshare --mount --propagation private bash -c '
  set -euo pipefail
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  "$1/scripts/package" "$2"
  "$1/scripts/fresh-root" "$3" --dist "$2" -- bash tests/package/package_test.sh
  left=$(ls -A /tmp)
  [ -z "$left" ] || { echo "FAIL: left in /tmp: $left"; exit 1; }
  echo "nothing left in the build'"'"'s own /tmp"
' run.sh "$src" "$dist" "$suite"
