#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The Debian packages as a user meets them, in a throwaway root laid by
# scripts/fresh-root with the packages in dist/:
#
#   scripts/fresh-root bookworm --dist dist -- bash tests/package/package_test.sh
#
# apt installs them with every dependency from the archive; a C program built
# with pkg-config and a CMake program built with find_package each prove that
# pmap_getport resolves to the installed libpmaplookup.so.1 before calling it,
# then look up against rpcbind in a network namespace of their own, and so do the command
# and the example probe built against <pmaplookup.h> alone; the manual
# pages and the header are there; and purging leaves none of their files.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$PWD" = /src/pmaplookup ] || { echo "FAIL: run me through scripts/fresh-root: I install packages"; exit 1; }
fail() { echo "FAIL: $*"; exit 1; }
export DEBIAN_FRONTEND=noninteractive
shopt -s nullglob
debs=(dist/*.deb)
mkdir -p build
[ ${#debs[@]} -eq 4 ] || fail "dist/ holds ${#debs[@]} packages, not 4 (scripts/package makes them)"
# This root is the machine here: nothing that apt installs may start.
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d
trap 'rm -f /usr/sbin/policy-rc.d' EXIT
apt-get update -qq >/dev/null

echo "== apt-get install ./dist/*.deb"
apt-get install -y -q "${debs[@]/#/./}" >build/apt.log 2>&1 || { tail -n 20 build/apt.log; fail "apt-get install"; }
echo "set up: $(grep -E '^Setting up ' build/apt.log | sed 's/^Setting up //; s/ (.*//' | sort -u | tr '\n' ' ')"

packages=(libpmaplookup1 libpmaplookup-dev pmaplookup prometheus-pmaplookup-exporter)
files=$(dpkg -L "${packages[@]}" | while read -r f; do [ -d "$f" ] || echo "$f"; done)
for f in /usr/share/man/man3/pmap_getport.3.gz /usr/share/man/man3/pmap_getport_timed.3.gz \
         /usr/share/man/man3/pmap_getport_tcp.3.gz /usr/share/man/man3/pmap_getport_addr.3.gz /usr/share/man/man1/pmaplookup.1.gz /usr/bin/pmaplookup /usr/include/pmaplookup.h \
         /usr/share/pmaplookup/special-purpose.conf /usr/lib/nagios/plugins/check_pmaplookup /usr/bin/pmaplookup_exporter \
         /usr/share/man/man1/check_pmaplookup.1.gz /usr/share/man/man1/pmaplookup_exporter.1.gz; do
  [ -e "$f" ] || fail "not installed: $f"
done
unit=$(grep '/systemd/system/pmaplookup_exporter.service$' <<<"$files") || fail "the exporter's unit is not installed"
grep -qx 'ExecStart=/usr/bin/pmaplookup_exporter $ARGS' "$unit" || fail "$unit does not start /usr/bin/pmaplookup_exporter"
echo "the exporter's unit: $unit"
echo "manual pages: /usr/share/man/man3/pmap_getport.3.gz /usr/share/man/man3/pmap_getport_timed.3.gz /usr/share/man/man3/pmap_getport_tcp.3.gz /usr/share/man/man3/pmap_getport_addr.3.gz /usr/share/man/man1/pmaplookup.1.gz"
for page in pmap_getport_timed pmap_getport_tcp pmap_getport_addr; do
  zcat "/usr/share/man/man3/$page.3.gz" | grep -q "$page" || fail "$page(3) leads nowhere"
done

echo "== what a user's build needs, and rpcbind to ask"
apt-get install -y -q --no-install-recommends build-essential cmake pkgconf rpcbind iproute2 >>build/apt.log 2>&1 ||
  { tail -n 20 build/apt.log; fail "apt-get install of the build tools"; }
libdir=/usr/lib/$(gcc -print-multiarch)
work=$(mktemp -d)
echo "pkg-config --cflags --libs pmaplookup: $(pkg-config --cflags --libs pmaplookup)"
cc -o "$work/probe_pc" -Itests/harness tests/link/probe.c $(pkg-config --cflags --libs pmaplookup)
cc -Wall -Werror -o "$work/example_probe" examples/probe.c $(pkg-config --cflags --libs pmaplookup)
cc -Wall -Werror -o "$work/tcp_lookup" tests/package/tcp_lookup.c $(pkg-config --cflags --libs pmaplookup)
cc -o "$work/register" tests/harness/register.c $(pkg-config --cflags --libs libtirpc)
cmake -S tests/install/consumer -B "$work/cmake" -DPROBE_DIR="$PWD/tests" >/dev/null
cmake --build "$work/cmake" --target probe_shared >/dev/null

# A network namespace of its own, with rpcbind and one program registered:
# nothing here reaches the machine's own port 111.
echo "== lookups against rpcbind in a private network namespace"
unshare --net --mount -- bash -c '
  set -euo pipefail
  fail() { echo "FAIL: $*"; exit 1; }
  work=$1 libdir=$2
  mount --make-rprivate /
  mount -t tmpfs tmpfs /run
  ip link set lo up
  export PMAPLOOKUP_PRIVATE_NETNS=$(stat -L -c %d:%i /proc/self/ns/net)
  rpcbind -f & trap "kill $! 2>/dev/null" EXIT
  for _ in $(seq 100); do pmaplookup 127.0.0.1 portmapper 2 >/dev/null 2>&1 && break; sleep 0.05; done
  "$work/register" 0x20000099 1 17 4242 || fail "registering a program"
  "$work/register" 0x20000099 1 6 4243 || fail "registering a program over TCP"
  for probe in "$work/probe_pc" "$work/cmake/probe_shared"; do
    for lookup in "100000 2 17 111" "0x20000099 1 17 4242"; do
      out=$("$probe" $lookup) || fail "$probe $lookup: $out"
      # The loader may name it by /lib, which is /usr/lib on a merged /usr.
      reached=$(sed -n "s/^pmap_getport and pmap_getport_timed resolve to //p" <<<"$out")
      [ -n "$reached" ] && [ "$(readlink -f "$reached")" = "$(readlink -f "$libdir/libpmaplookup.so.1")" ] ||
        fail "$probe: pmap_getport is not the installed one: $out"
      [ "$reached" = "$libdir/libpmaplookup.so.1" ] || out="$out (that is $libdir/libpmaplookup.so.1)"
      echo "$(basename "$probe") $lookup: $(echo $out)"
    done
  done
  out=$("$work/example_probe" 127.0.0.1 0x20000099 1) || fail "the example probe: $out"
  echo "examples/probe.c (pmap_getport_timed, 2 s) 127.0.0.1 0x20000099 1: $out"
  [ "$out" = 4242 ] || fail "the example probe printed $out"
  out=$("$work/tcp_lookup" 0x20000099 1 6) || fail "pmap_getport_tcp: $out"
  echo "tests/package/tcp_lookup.c (pmap_getport_tcp, 2 s) 0x20000099 1 6: $(echo $out)"
  reached=$(sed -n "s/^pmap_getport_tcp resolves to //p" <<<"$out")
  [ -n "$reached" ] && [ "$(readlink -f "$reached")" = "$(readlink -f "$libdir/libpmaplookup.so.1")" ] ||
    fail "pmap_getport_tcp is not the installed one: $out"
  [ "$(tail -n 1 <<<"$out")" = 4243 ] || fail "pmap_getport_tcp printed $out"
  echo "\$ pmaplookup -T tcp 127.0.0.1 0x20000099 1 tcp"
  out=$(pmaplookup -T tcp 127.0.0.1 0x20000099 1 tcp)
  echo "$out"
  [ "$out" = 4243 ] || fail "pmaplookup -T tcp printed $out"
  . tests/harness/binding.sh
  # The command asks through pmap_getport_addr, which only ours has; in its
  # process the reference to pmap_getport that the RPC library makes binds to ours.
  bound=$(binding_at_start libtirpc.so /usr/bin/pmaplookup --version)
  [[ "$bound" == *" to "*/libpmaplookup.so.1" "* ]] || fail "in the installed command, the RPC library binds pmap_getport elsewhere: $bound"
  echo "the command: ${bound#*binding file }"
  echo "\$ pmaplookup 127.0.0.1 portmapper 2"
  out=$(pmaplookup 127.0.0.1 portmapper 2)
  echo "$out"
  [ "$out" = 111 ] || fail "pmaplookup printed $out"
  # The registry file that the package installs, as a census passes it; a
  # dry run sends nothing.
  echo "\$ pmaplookup --dry-run --exclude /usr/share/pmaplookup/special-purpose.conf 192.0.0.0/24 nfs 3"
  out=$(pmaplookup --dry-run --exclude /usr/share/pmaplookup/special-purpose.conf 192.0.0.0/24 nfs 3)
  echo "$out"
  [ "$(echo $out)" = "192.0.0.9 192.0.0.10" ] || fail "the installed special-purpose.conf left in: $out"
  # The plugin and the exporter, their references to pmap_getport bound to ours first.
  for program in /usr/lib/nagios/plugins/check_pmaplookup /usr/bin/pmaplookup_exporter; do
    bound=$(binding_at_start libtirpc.so "$program" --version)
    [[ "$bound" == *" to "*/libpmaplookup.so.1" "* ]] || fail "$program: the RPC library binds pmap_getport elsewhere: $bound"
  done
  echo "\$ /usr/lib/nagios/plugins/check_pmaplookup -H 127.0.0.1 -C 0x20000099 -c 1"
  rc=0; out=$(/usr/lib/nagios/plugins/check_pmaplookup -H 127.0.0.1 -C 0x20000099 -c 1) || rc=$?
  echo "$out (exit $rc)"
  [ "$rc" = 2 ] && [[ "$out" == "CRITICAL: RPC program 0x20000099 version 1 udp is not running ("*"a stale registration) | time="* ]] ||
    fail "the plugin did not find the registration stale"
  pmaplookup_exporter 2>/dev/null & exporter=$!
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/9927) 2>/dev/null && break; sleep 0.05; done
  exec 3<>/dev/tcp/127.0.0.1/9927
  printf "GET /probe?target=127.0.0.1&program=0x20000099&version=1&ping=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" >&3
  out=$(grep -a "^pmaplookup_probe_outcome" <&3)
  kill "$exporter"; wait "$exporter" || fail "the exporter did not end well on SIGTERM"
  echo "pmaplookup_exporter, /probe of 0x20000099 1 with ping: $out"
  [ "$out" = "pmaplookup_probe_outcome{outcome=\"stale\"} 1" ] || fail "the exporter said $out"
' lookups "$work" "$libdir"
rm -rf "$work"

echo "== apt-get purge"
apt-get purge -y -q "${packages[@]}" >>build/apt.log 2>&1 || fail "apt-get purge"
left=$(for f in $files; do if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi; done)
[ -z "$left" ] || fail "left behind after purge: $left"
echo "purged: none of their $(wc -w <<<"$files") files is left"
echo "package test passed"
