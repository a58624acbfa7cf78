#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# scripts/setup as a fresh machine meets it, in a throwaway Debian root laid by
# scripts/fresh-root (it installs and removes packages there):
#
#   scripts/fresh-root bookworm -- bash tests/setup/setup_test.sh
#
# It says a few lines, starts no service, and leaves the machine's policy-rc.d as
# it found it: absent stays absent, a file of the machine's own stays byte for
# byte the same, also when apt fails or the set-up is interrupted.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -f /src/pmaplookup/scripts/fresh-root ] && [ "$PWD" = /src/pmaplookup ] ||
  { echo "FAIL: run me through scripts/fresh-root: I install and remove packages"; exit 1; }
policy=/usr/sbin/policy-rc.d
mkdir -p build
fail() { echo "FAIL: $*"; exit 1; }

# The daemons that the packages bring, if any runs (this root has its own PID namespace).
daemons() {
  local d
  for d in /proc/[0-9]*; do
    case "$(cat "$d/comm" 2>/dev/null)" in rpcbind|inetd|rpc.rstatd|munged|slurmctld|slurmd|prometheus) cat "$d/comm" ;; esac
  done
}
state() { [ -e "$policy" ] || [ -L "$policy" ] && stat -c '%s %a %U %Y' "$policy" && sha256sum <"$policy" || echo absent; }
# Something for setup to install again.
give_setup_work() { if dpkg -s strace >/dev/null 2>&1; then apt-get purge -y -qq strace >/dev/null; fi; }

echo "== a fresh machine with no policy-rc.d"
[ "$(state)" = absent ] || fail "this fresh root has a policy-rc.d already"
scripts/setup >build/out 2>&1 || { cat build/out; fail "setup failed"; }
cat build/out
lines=$(wc -l <build/out)
[ "$lines" -le 4 ] || fail "setup printed $lines lines"
grep -q "^setup: installing .*rpcbind.* slurm-wlm munge" build/out || fail "setup did not say what it installs"
grep -q "^setup: apt's output goes to /src/pmaplookup/build/setup.log$" build/out || fail "no word of the log"
[ "$(state)" = absent ] || fail "setup left a policy-rc.d behind"
[ -z "$(daemons)" ] || fail "a service was started: $(daemons)"
scripts/setup >build/out 2>&1
[ ! -s build/out ] || fail "setup with nothing to do said: $(cat build/out)"

echo "== a machine with a policy-rc.d of its own"
printf '#!/bin/sh\n# the machine'"'"'s own policy\nexit 101\n' >"$policy"
chmod 750 "$policy"
touch -d '2020-01-02 03:04:05' "$policy"
before=$(state)
give_setup_work
scripts/setup >build/out 2>&1 || { cat build/out; fail "setup failed"; }
[ "$(state)" = "$before" ] || fail "the machine's policy-rc.d changed: $before -> $(state)"
echo "unchanged: $before"
rm "$policy"

echo "== apt fails"
give_setup_work
mkdir -p build/apt-aside
mv /etc/apt/sources.list /etc/apt/sources.list.d build/apt-aside/ 2>/dev/null || true
mkdir /etc/apt/sources.list.d
rc=0
scripts/setup >build/out 2>&1 || rc=$?
rm -rf /etc/apt/sources.list.d
mv build/apt-aside/* /etc/apt/
cat build/out
[ "$rc" -ne 0 ] || fail "setup exited 0 when apt failed"
grep -q "^setup: apt-get failed; the last lines of /src/pmaplookup/build/setup.log:" build/out || fail "no word of the failure"
grep -q "Unable to locate package strace" build/out || fail "the log's last lines were not shown"
[ "$(state)" = absent ] || fail "setup left a policy-rc.d behind after apt failed"

echo "== interrupted during apt, as by Ctrl-C"
give_setup_work
rm -f build/setup.log
set -m # a job of its own, which takes SIGINT as a terminal's Ctrl-C would send it
scripts/setup >build/out 2>&1 &
pid=$!
set +m
for _ in $(seq 600); do grep -q "^Get:\|^Hit:\|^Ign:" build/setup.log 2>/dev/null && break; sleep 0.05; done
[ -e "$policy" ] || fail "setup installs without a policy-rc.d of its own in place"
kill -INT -- "-$pid"
rc=0
wait "$pid" || rc=$?
[ "$rc" -ne 0 ] || fail "interrupted setup exited 0"
[ "$(state)" = absent ] || fail "setup left a policy-rc.d behind after an interrupt"
echo "exit $rc, policy-rc.d removed"
[ -z "$(daemons)" ] || fail "a service was started: $(daemons)"
echo "setup test passed"
