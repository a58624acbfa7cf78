#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The exporter's and the plugin's manual pages render with no warning, and
# their options are the same wherever they are listed: --help, the page's
# OPTIONS, and docs/monitoring.md's table.
#
#   monitoring_pages_test.sh MAN_DIR EXPORTER PLUGIN
set -euo pipefail
man=$1 exporter=$2 plugin=$3
reference=$(dirname "$man")/docs/monitoring.md
fail() { echo "FAIL: $*"; exit 1; }
if ! command -v mandoc >/dev/null; then
  [ "${CI:-}" = true ] && fail "mandoc is not installed (scripts/setup installs it)"
  echo "skipped: mandoc is not installed"; exit 77
fi
# An option's name: -H, --timeout, --web.listen-address.
names() { grep -oE -- '(^|[^A-Za-z0-9-])--?[A-Za-z0-9]([a-z0-9.-]*[a-z0-9])?' | grep -oE -- '--?[A-Za-z0-9]([a-z0-9.-]*[a-z0-9])?' | sort -u; }
unroff() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\c$//'; }
section() { awk -v want="$1" '/^\.SH/ { on = ($2 == want) } on'; }

check() { # program, its page, the heading of its table in the reference
  local program=$1 page=$2 heading=$3
  said=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc on $page: $said"
  [ -z "$said" ] || fail "mandoc on $page: $said"
  help=$("$program" --help)
  local in_help in_page in_docs
  in_help=$(printf '%s\n' "$help" | grep -E '^ +-' | cut -c1-30 | names)
  in_help=$(printf '%s\n%s\n' "$in_help" "$(printf '%s\n' "$help" | grep -E '^Usage|^usage|^ +\[|^ +pmaplookup|^ +check' | names)" | sort -u)
  in_page=$(unroff <"$page" | section OPTIONS | awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' | names)
  in_docs=$(awk -v want="$heading" '$0 == want { on = 1; next } /^#/ { on = 0 } on && /^\| `-/' "$reference" | cut -d'|' -f2 | names)
  echo "$(basename "$program"): --help: $(echo $in_help)"
  echo "$(basename "$program"): page: $(echo $in_page)"
  echo "$(basename "$program"): docs: $(echo $in_docs)"
  [ -n "$in_help" ] || fail "no option found in $program --help"
  [ "$in_page" = "$in_help" ] || fail "$page's OPTIONS and --help's options differ"
  [ "$in_docs" = "$in_help" ] || fail "$reference's table under '$heading' and --help's options differ"
}
check "$exporter" "$man/pmaplookup_exporter.1" "### The exporter's flags"
check "$plugin" "$man/check_pmaplookup.1" "### The plugin's options"

# The configuration and the alerts that docs/monitoring.md gives, as Prometheus reads them.
command -v promtool >/dev/null || fail "promtool is not installed (scripts/setup installs it)"
block() { awk -v want="$1" '$0 == want { on = 1; next } on && /^```yaml/ { code = 1; next } code && /^```/ { exit } code' "$reference"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
block "### Prometheus's configuration" >"$work/prometheus.yml"
block "### Alerts" >"$work/alerts.yml"
promtool check config --syntax-only "$work/prometheus.yml" >"$work/out" 2>&1 || { cat "$work/out"; fail "the configuration in $reference"; }
promtool check rules "$work/alerts.yml" >"$work/out" 2>&1 || { cat "$work/out"; fail "the alerts in $reference"; }
echo "promtool: the configuration and the alerts in $reference pass"
echo "monitoring pages test passed"
