# SPDX-License-Identifier: BSD-3-Clause
# Where the dynamic linker binds references to pmap_getport, from its own report
# (LD_DEBUG=bindings): what a script checks before it lets a program look up.
# Source it.

# bound_from FROM: of the report on standard input, the first binding of
# pmap_getport referenced from FROM: a file's whole path, or the start of its
# name (libtirpc.so).
bound_from() {
  awk -v from="$1" '!found && $2 == "binding" && index($0, "`pmap_getport'"'"'") {
    n = split($4, part, "/")
    if ($4 == from || index(part[n], from) == 1) { print; found = 1 } }'
}

# binding_at_start FROM [NAME=VALUE]... PROGRAM [ARG]...: the same, for PROGRAM
# started with every symbol bound at once; what PROGRAM prints is dropped.
binding_at_start() {
  local from=$1; shift
  { env LD_BIND_NOW=1 LD_DEBUG=bindings "$@" 2>&1 >/dev/null || true; } | bound_from "$from"
}
