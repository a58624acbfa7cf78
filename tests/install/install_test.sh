#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the build into temporary prefixes and builds a user's program against
# each: the CMake package (shared and static), pkg-config, and pkg-config --static
# from a prefix that holds only the archive. Each program proves which
# pmap_getport it reached before it looks up, inside a private namespace.
#
#   install_test.sh BUILD_DIR TESTS_SOURCE_DIR NETNS_RUN EXPORTER_BUILT (1 or 0)
#
# LDFLAGS, if set, goes to every consumer's link (CMake takes it too).
set -euo pipefail
ldflags=${LDFLAGS:-}
build=$1 tests=$2 netns_run=$3 exporter_built=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/full" >/dev/null
cmake --install "$build" --prefix "$work/static-only" --component static >/dev/null
exporter_files=()
[ "$exporter_built" = 1 ] && exporter_files=(bin/pmaplookup_exporter lib/systemd/system/pmaplookup_exporter.service share/man/man1/pmaplookup_exporter.1)
for f in bin/pmaplookup "${exporter_files[@]}" lib/nagios/plugins/check_pmaplookup share/man/man1/check_pmaplookup.1 share/pmaplookup/special-purpose.conf include/pmaplookup.h lib/libpmaplookup.so.1 lib/libpmaplookup.so lib/libpmaplookup.a \
         lib/pkgconfig/pmaplookup.pc lib/cmake/pmaplookup/pmaplookupConfig.cmake; do
  [ -e "$work/full/$f" ] || fail "not installed: $f"
done
[ ! -e "$work/static-only/lib/libpmaplookup.so" ] || fail "the static component brought the shared library"

# Each consumer looks up a registered service in a private namespace.
lookup() { # name, program
  echo "== $1"
  local rc=0
  "$netns_run" --register 0x20000099:1:udp:4242 -- "$2" 0x20000099 1 17 4242 || rc=$?
  [ $rc -ne 77 ] || exit 77 # no namespace here (netns-run said why)
  [ $rc -eq 0 ] || fail "$1"
}

echo "== pkg-config"
libs=$(PKG_CONFIG_PATH="$work/full/lib/pkgconfig" pkg-config --cflags --libs pmaplookup)
echo "pkg-config --cflags --libs pmaplookup: $libs"
[[ "$libs" =~ -L$work/full/lib.*-lpmaplookup\ .*-ltirpc ]] || fail "pmaplookup must come before libtirpc"
static_libs=$(PKG_CONFIG_PATH="$work/static-only/lib/pkgconfig" pkg-config --cflags --static --libs pmaplookup)
echo "pkg-config --cflags --static --libs pmaplookup (archive only): $static_libs"

cmake -S "$tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/full" \
      -DPROBE_DIR="$tests" >/dev/null
cmake --build "$work/consumer" >/dev/null
lookup "CMake pmaplookup::pmaplookup" "$work/consumer/probe_shared"
lookup "CMake pmaplookup::pmaplookup_static" "$work/consumer/probe_static"

cc -o "$work/pc_shared" -I"$tests/harness" "$tests/link/probe.c" $libs $ldflags -Wl,-rpath,"$work/full/lib"
lookup "pkg-config, shared" "$work/pc_shared"

# A C program and the archive: nothing but what pkg-config says.
cc -o "$work/pc_static" -I"$tests/harness" "$tests/link/probe.c" $static_libs $ldflags
needed=$(readelf -d "$work/pc_static" | grep NEEDED || true)
echo "$needed"
[[ "$needed" != *libpmaplookup* ]] || fail "pc_static is linked to the shared library"
[[ "$needed" != *libstdc++* ]] || fail "pc_static needs the C++ runtime"
lookup "pkg-config --static, C, archive only" "$work/pc_static"

# The example probe includes <pmaplookup.h> alone: the header comes with each way.
example() { # name, program
  local out
  out=$("$netns_run" --register 0x20000099:1:udp:4242 -- "$2" 127.0.0.1 0x20000099 1) || fail "$1: $out"
  echo "$1: probe 127.0.0.1 0x20000099 1: $out"
  [ "$out" = 4242 ] || fail "$1 printed $out"
}
cc -Wall -Werror -o "$work/example_pc" "$tests/../examples/probe.c" $libs $ldflags -Wl,-rpath,"$work/full/lib"
example "pkg-config, <pmaplookup.h>" "$work/example_pc"
example "CMake, <pmaplookup.h>" "$work/consumer/example_probe"
[ -e "$work/static-only/include/pmaplookup.h" ] || fail "the static component has no header"

echo "== installed command"
. "$tests/harness/binding.sh"
# The command asks through pmap_getport_addr, which only ours has; the RPC
# library's own reference to pmap_getport in its process binds to ours.
bound=$(binding_at_start libtirpc.so "$work/full/bin/pmaplookup" --version)
[[ "$bound" == *" to $work/full/bin/../lib/libpmaplookup.so.1 "* ]] || fail "the installed command's RPC library binds pmap_getport elsewhere: $bound"
out=$("$netns_run" --register 0x20000099:1:udp:4242 -- "$work/full/bin/pmaplookup" 127.0.0.1 0x20000099 1)
echo "pmaplookup 127.0.0.1 0x20000099 1: $out"
[ "$out" = 4242 ] || fail "installed command"

echo "== installed plugin and exporter"
plugin=$work/full/lib/nagios/plugins/check_pmaplookup exporter=$work/full/bin/pmaplookup_exporter
[ "$exporter_built" = 1 ] || [ ! -e "$exporter" ] || fail "an exporter was installed, though not built"
programs=("$plugin")
[ "$exporter_built" != 1 ] || programs+=("$exporter")
for program in "${programs[@]}"; do
  bound=$(binding_at_start libtirpc.so "$program" --version)
  [[ "$bound" == *" to $(dirname "$program")/"*"/libpmaplookup.so.1 "* ]] || fail "$program: the RPC library binds pmap_getport elsewhere: $bound"
done
out=$("$netns_run" -- "$plugin" -H 127.0.0.1 -C portmapper -c 2)
echo "check_pmaplookup -H 127.0.0.1 -C portmapper -c 2: $out"
[[ "$out" == "OK: RPC program portmapper version 2 udp running | time="* ]] || fail "installed plugin"
if [ "$exporter_built" != 1 ]; then
  echo "install test passed (built without the exporter)"
  exit 0
fi
grep -qx "ExecStart=$work/full/bin/pmaplookup_exporter \$ARGS" "$work/full/lib/systemd/system/pmaplookup_exporter.service" ||
  fail "the unit does not start the installed exporter"
# The exporter in the namespace, asked through bash's own /dev/tcp.
cat >"$work/probe.sh" <<'PROBE'
"$1" --web.listen-address=127.0.0.1:9927 2>/dev/null & pid=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/9927) 2>/dev/null && break; sleep 0.05; done
exec 3<>/dev/tcp/127.0.0.1/9927
printf 'GET /probe?target=127.0.0.1&program=portmapper&version=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' >&3
grep -a '^pmaplookup_probe_port ' <&3
kill "$pid"; wait "$pid"
PROBE
out=$("$netns_run" -- bash "$work/probe.sh" "$exporter")
echo "the exporter's probe of portmapper 2: $out"
[ "$out" = "pmaplookup_probe_port 111" ] || fail "installed exporter"
echo "install test passed"
