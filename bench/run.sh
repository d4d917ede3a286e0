#!/usr/bin/env bash
# Runs every benchmark of a build folder (default: build), then repeats the rows that have a peer
# or a goal as one table, from this one run.
set -euo pipefail
build=${1:-build}
log=$(mktemp "${TMPDIR:-/tmp}/wk-bench-XXXXXX.log")
trap 'rm -f "$log"' EXIT
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")" | tee -a "$log"
  "$b" 2>&1 | tee -a "$log"
done
echo
echo "== Summary (each row beside its peer or goal)"
grep -E "^(export|zip -qr|export / zip|scan, then export|export masked|export encrypted|  of it:|open a package|unzip -l|open / unzip|openPackage \+ importSessions|unzip \+ sed|import / peer|importSessions over|long / short|peak memory)" "$log" || true
grep -E "^BM_(LoadSessions|LoadTerminalSessions|DuSb)" "$log" | awk '{printf "%-48s %s %s\n", $1, $2, $3}' || true
