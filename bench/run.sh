#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the benchmark with the pmaplookup command, its exporter and `rpcinfo -p`
# started as whole processes, all with LIB preloaded, so that whatever inside the RPC
# library may ask the port mapper reaches ours. Nothing starts before the
# dynamic linker has shown that the RPC library's reference to pmap_getport
# binds to LIB in a program that calls nothing, in the command and in the exporter.
#
#   bench/run.sh BENCH NOOP LIB COMMAND EXPORTER [BENCH-ARG]...
set -euo pipefail
bench=$1 noop=$2 lib=$3 command=$4 exporter=$5
shift 5
. "$(dirname "$0")/../tests/harness/binding.sh"
refuse() { echo "refusing to run: $*" >&2; exit 1; }
line=$(binding_at_start libtirpc.so LD_PRELOAD="$lib" "$noop")
[[ "$line" == *" to "*libpmaplookup.so* ]] || refuse "the RPC library's pmap_getport is not ours: ${line:-no binding seen}"
# The command asks through pmap_getport_addr, which only ours has.
line=$(binding_at_start libtirpc.so LD_PRELOAD="$lib" "$command" --version)
[[ "$line" == *" to "*libpmaplookup.so* ]] || refuse "in the command, the RPC library's pmap_getport is not ours: ${line:-no binding seen}"
line=$(binding_at_start libtirpc.so LD_PRELOAD="$lib" "$exporter" --version)
[[ "$line" == *" to "*libpmaplookup.so* ]] || refuse "in the exporter, the RPC library's pmap_getport is not ours: ${line:-no binding seen}"
LD_PRELOAD=$lib exec "$bench" --command "$command" --exporter "$exporter" "$@"
