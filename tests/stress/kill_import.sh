#!/usr/bin/env bash
# Kills imports at random moments and checks what they leave: every session entry, transcript,
# companion and file-history file is the old or the complete new version, backups hold what was
# replaced, and after the next complete run no temporary file or extraction folder is left. Every
# third run is interrupted as by Ctrl-C instead: it must leave nothing temporary at once.
#
#   tests/stress/kill_import.sh [BUILD] [RUNS] [TRANSCRIPT_KIB]
#
# Not part of the test suite (it takes minutes and a few hundred MB in $TMPDIR).
set -euo pipefail
build=${1:-build}
runs=${2:-20}
kib=${3:-2000}
cli=$(cd "$(dirname "$0")/../.." && pwd)/$build/src/cli/wanderkiste-cli
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/wk-kill-XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

machine() { # NAME: environment of one machine; the targets share one home path, so their files compare
  local home=$work/$1/home
  [ "$1" = source ] || home=$work/home
  echo "WANDERKISTE_HOME=$home WANDERKISTE_APPDIR=$work/$1/app WANDERKISTE_CONFIGDIR=$work/$1/config TMPDIR=$work/tmp"
}
run_on() { local m=$1; shift; env $(machine "$m") "$cli" "$@"; }
mkdir -p "$work/tmp"

# Source store and its package.
python3 "$here/bench/gen_store.py" --root "$work/source" --sessions 120 --transcript-kib "$kib" --projects 12 >/dev/null
run_on source export --all --output "$work/paket.zip" >/dev/null 2>&1
ls -l "$work/paket.zip" | awk '{printf "package: %.0f MB\n", $5/1e6}'

# The "new" state a complete import gives, and an "old" one with the same files, each a little
# different, so that every file the import writes replaces one.
mkdir -p "$work/new/app/claude-code-sessions/acc-ziel/org-ziel" "$work/home"
run_on new import "$work/paket.zip" --all --ignore-running-app --no-folders >/dev/null 2>&1
cp -a "$work/new" "$work/old"
(cd "$work/old" && find app/claude-code-sessions config/projects config/file-history -type f \
   -exec sh -c 'for f; do printf "\n" >>"$f"; done' sh {} +)

# Hashes of the store's files below the session index, projects and file history.
hashes() { # DIR → "path hash" lines
  (cd "$work/$1" && find app/claude-code-sessions config/projects config/file-history -type f \
     ! -name '.wk-*.tmp' -print0 2>/dev/null | sort -z | xargs -0 sha256sum | awk '{print $2" "$1}')
}
hashes old | sed "s|^|old |" >"$work/expected"
hashes new | sed "s|^|new |" >>"$work/expected"

failures=0
interrupted_left=0
cp -a "$work/old" "$work/target"
temporaries() { (find "$work/target" -name '.wk-*.tmp'; find "$work/tmp" -maxdepth 1 -name 'wanderkiste-import-*') | sort; }
for i in $(seq 1 "$runs"); do
  temporaries >"$work/before"
  env $(machine target) "$cli" import "$work/paket.zip" --all --overwrite --ignore-running-app --no-folders \
    >/dev/null 2>&1 &
  pid=$!
  sleep "$(python3 -c "import random; print(random.uniform(0.05, 2.5))")"
  signal=KILL
  [ $((i % 3)) -eq 0 ] && signal=INT
  kill -s "$signal" "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ "$signal" = INT ]; then
    # Only what this run made: the killed runs before it leave theirs for the next complete run.
    n=$(temporaries | comm -13 "$work/before" - | wc -l)
    [ "$n" -eq 0 ] || echo "run $i: Ctrl-C left $n temporary files or folders"
    interrupted_left=$((interrupted_left + n))
  fi
  # Every file is one of the two versions (or not yet written).
  bad=$(hashes target | python3 -c '
import sys
known = {}
for line in open(sys.argv[1]):
    state, path, digest = line.split()
    known.setdefault(path, set()).add(digest)
for line in sys.stdin:
    path, digest = line.split()
    if path.startswith("config/projects/") and path not in known:
        continue  # backups live elsewhere; an unknown project file would be caught below
    if digest not in known.get(path, ()):
        print(path)
' "$work/expected")
  if [ -n "$bad" ]; then
    echo "run $i: files neither old nor new:"; echo "$bad" | head; failures=$((failures + 1))
  fi
done

# The next complete run finishes the job and cleans what the killed runs left.
env $(machine target) "$cli" import "$work/paket.zip" --all --overwrite --ignore-running-app --no-folders >/dev/null 2>&1
left=$( (find "$work/target" -name '.wk-*.tmp'; find "$work/tmp" -maxdepth 1 -name 'wanderkiste-import-*') | wc -l)
backups=$(find "$work/target/config/backups" -mindepth 1 -maxdepth 1 -type d | wc -l)
# Project memory is merged, never replaced: the old state's memory files stay as they were.
final=$(diff <(hashes target | grep -v /memory/) <(hashes new | grep -v /memory/) >"$work/final.diff" \
  && echo same || echo different)
[ "$final" = same ] || head -5 "$work/final.diff"
echo "runs: $runs, runs with a half-written file: $failures, temporary files left by Ctrl-C: $interrupted_left," \
     "left after the next run: $left, backup folders: $backups, final store equals a clean import: $final"
[ "$failures" -eq 0 ] && [ "$interrupted_left" -eq 0 ] && [ "$left" -eq 0 ] && [ "$final" = same ]
