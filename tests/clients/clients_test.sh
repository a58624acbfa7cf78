#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Debian's own rstat clients, rup and rsysinfo, unchanged, with pmaplookup
# preloaded: their RPC library finds rpc.rstatd's port through pmap_getport, and
# so through ours. No client runs before a program that makes no call has shown
# that the RPC library's reference to pmap_getport binds to ours.
#
#   clients_test.sh lookup LIB NOOP TOOL          inside netns-run --pid-namespace, with rpcbind
#   clients_test.sh no-portmapper LIB NOOP TOOL   inside netns-run --pid-namespace --no-rpcbind
#   clients_test.sh proof-refuses NOOP            the proof, with nothing preloaded, must refuse
#
# LIB is libpmaplookup.so.1, NOOP a program linked with the RPC library that
# calls nothing, TOOL the pmaplookup command. Exit 77: the clients are missing
# and CI is not set.
set -euo pipefail
mode=$1
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "$0")/../harness/binding.sh"

# The binding of the RPC library's own reference, as the dynamic linker makes it
# at start for NOOP with the environment given.
binding() { binding_at_start libtirpc.so "$@" "$noop"; } # ENV...

if [ "$mode" = proof-refuses ]; then
  noop=$2
  line=$(binding)
  echo "without preload: ${line:-no binding seen}"
  [[ "$line" == *" to "*libtirpc.so* ]] || fail "the proof cannot see the RPC library's own binding"
  [[ "$line" != *libpmaplookup* ]] || fail "bound to pmaplookup without a preload"
  echo "the proof refuses: the RPC library's reference binds to its own routine"
  exit 0
fi

lib=$2 noop=$3 tool=$4
for p in /usr/bin/rup /usr/bin/rsysinfo /usr/sbin/rpc.rstatd /usr/bin/tcpdump; do
  if [ ! -x "$p" ]; then
    [ "${CI:-}" = true ] && fail "$p is not installed (scripts/setup installs it)"
    echo "skipped: $p is not installed (scripts/setup installs it)"; exit 77
  fi
done
[ -n "${PMAPLOOKUP_PRIVATE_NETNS:-}" ] || fail "run me through netns-run, never in the machine's own network"
preload=(LD_PRELOAD="$lib" LD_BIND_NOW=1)

line=$(binding "${preload[@]}")
echo "proof: ${line:-no binding seen}"
[[ "$line" == *" to "*libpmaplookup.so* ]] || fail "the RPC library's pmap_getport is not ours; no client is run"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a client under capture: its output in $out, its status in $status, the
# GETPORT calls and answers seen on the wire in $wire, and where its own RPC
# library bound pmap_getport in $bound.
run_client() { # NAME ARG...
  local name=$1; shift
  tcpdump -i lo -n -U --immediate-mode -Z root -w "$work/$name.pcap" udp port 111 2>"$work/$name.tcpdump" &
  local dump=$!
  for _ in $(seq 100); do grep -q "listening on" "$work/$name.tcpdump" && break; sleep 0.05; done
  grep -q "listening on" "$work/$name.tcpdump" || fail "tcpdump did not start: $(cat "$work/$name.tcpdump")"
  status=0
  out=$(env "${preload[@]}" LD_DEBUG=bindings LD_DEBUG_OUTPUT="$work/$name.ld" "$name" "$@" 2>&1) || status=$?
  sleep 0.2
  kill -INT "$dump"; wait "$dump" || true
  bound=$(cat "$work/$name.ld".* | bound_from libtirpc.so)
  wire=$(decode "$work/$name.pcap")
  printf '$ %s %s\n%s\n(exit %d)\n' "$name" "$*" "$out" "$status"
  printf 'its RPC library: %s\non the wire:\n%s\n' "${bound:-no binding seen}" "${wire:-nothing}"
}

# Port mapper calls and replies in a capture, from the bytes themselves: after
# the IPv4 and UDP headers (28 bytes), an RPC call is xid, 0, 2, prog, vers,
# proc, two empty auth fields, and its arguments; a reply is xid, 1, 0, an
# empty verifier, 0 and its result.
decode() { # PCAP
  tcpdump -r "$1" -n -x 2>/dev/null | awk '
    function word(s,   v, i) {
      for (i = 1; i <= 8; i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v
    }
    function flush(   w, n, i) {
      if (hex == "") return
      n = int((length(hex) - 56) / 8)
      for (i = 0; i < n; i++) w[i] = word(substr(hex, 57 + 8 * i, 8))
      if (n >= 14 && w[1] == 0 && w[3] == 100000 && w[5] == 3)
        printf "GETPORT call: program %d version %d protocol %d\n", w[10], w[11], w[12]
      else if (n >= 7 && w[1] == 1 && w[2] == 0 && w[5] == 0)
        printf "reply: %d\n", w[6]
      hex = ""
    }
    /^[0-9]/ { flush(); next }
    { for (i = 2; i <= NF; i++) hex = hex $i }
    END { flush() }'
}

# The client's lookup went through our routine (its RPC library bound to ours)
# and reached the port mapper (the GETPORT call for rstatd, 100001, on the wire).
through_ours() { # NAME
  [[ "$bound" == *" to "*libpmaplookup.so* ]] || fail "$1's RPC library did not bind pmap_getport to ours"
  grep -q "^GETPORT call: program 100001 " <<<"$wire" || fail "no GETPORT call for program 100001 from $1"
}

case "$mode" in
lookup)
  # Our command waits for rpc.rstatd's registration; its own binding is proven first too.
  cmd=$(binding_at_start libtirpc.so "$tool" --version)
  [[ "$cmd" == *" to "*libpmaplookup.so* ]] || fail "the pmaplookup command's RPC library does not bind pmap_getport to ours: $cmd"
  /usr/sbin/rpc.rstatd # puts itself in the background; the PID namespace ends it
  for _ in $(seq 100); do "$tool" 127.0.0.1 100001 3 >/dev/null 2>&1 && break; sleep 0.05; done
  rstat_port=$("$tool" 127.0.0.1 100001 3) || fail "rpc.rstatd did not register"
  echo "rpc.rstatd registered on UDP port $rstat_port"

  answers() { # CLIENT PATTERN WHAT: it printed a line of PATTERN, found through ours
    run_client "$1" 127.0.0.1
    [ "$status" -eq 0 ] || fail "$1 exited $status"
    grep -qE "$2" <<<"$out" || fail "$1 printed no $3"
    through_ours "$1"
    grep -qx "reply: $rstat_port" <<<"$wire" || fail "the port mapper's answer to $1 is not $rstat_port"
  }
  load='load( average:)? +[0-9]+\.[0-9]+ +[0-9]+\.[0-9]+ +[0-9]+\.[0-9]+$'
  answers rup "^[^ ]+ +[0-9]+:[0-9]+ +up .*$load" "line with 'up' and its load averages"
  answers rsysinfo "^uptime: .*$load" "uptime line with its load averages"
  ;;
no-portmapper)
  # Both report the failure; rsysinfo exits non-zero, while rup reports each
  # host's failure and exits 0 whatever the hosts answered.
  for client in rsysinfo rup; do
    run_client "$client" 127.0.0.1
    grep -qx "$client: RPC: Port mapper failure - Unable to receive: errno 111 (Connection refused)" <<<"$out" ||
      fail "$client did not report the port mapper failure"
    through_ours "$client"
    [ "$client" = rup ] || [ "$status" -ne 0 ] || fail "$client exited 0 with no port mapper"
  done
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "clients test passed"
