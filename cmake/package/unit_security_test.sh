#!/usr/bin/env bash
# The camera service's user unit is at least as well sandboxed as the
# documentation says: systemd-analyze's exposure score for it, as a user unit,
# is no higher than the figure the page gives ("systemd-analyze security
# --user` rates it N", on one line).
# Usage: unit_security_test.sh UNIT_TEMPLATE PAGE (docs/linux-service.md)
set -euo pipefail
template=$1 page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "unit_security_test: $*" >&2; exit 1; }

stated=$(sed -n 's/.*systemd-analyze security --user` rates it \([0-9]\.[0-9]\).*/\1/p' "$page" | head -1)
[ -n "$stated" ] || fail "$page gives no score (\"systemd-analyze security --user\` rates it N\")"
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing"

unit=$work/zarn-camera-service.service
sed 's|@ZARN_BINDIR@|/usr/bin|' "$template" >"$unit"
# A user manager's view needs a runtime folder, not a running manager.
mkdir -m 700 "$work/run"
status=0
XDG_RUNTIME_DIR=$work/run systemd-analyze security --user --offline=true \
  --threshold="${stated/./}" "$unit" >"$work/analysis.txt" 2>&1 || status=$?
score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/analysis.txt")
[ -n "$score" ] || { cat "$work/analysis.txt" >&2; fail "systemd-analyze gave no score"; }
[ "$status" -eq 0 ] || { cat "$work/analysis.txt" >&2; fail "the unit scores $score, worse than the $stated in $page"; }
echo "unit_security_test: the unit scores $score ($page: $stated)"
