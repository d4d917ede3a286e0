#!/usr/bin/env bash
# Generates a demo data tree and starts Wanderkiste on it.
#
#   scripts/demo.sh [BUILD_DIR] [quelle|ziel]
#
# "quelle" (the default) starts the app on a store with a few dozen sessions in two accounts,
# transcripts, memory, file history and a Git project. "ziel" starts it on a second, smaller store
# of another user, to try the import: the package of the first store is written next to it
# (Claude-Sitzungen-Demo.zip) and can be opened on the import tab.
# The demo lives in $WANDERKISTE_DEMO_DIR (default: /tmp/wanderkiste-demo) and is rebuilt on each run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
which="${2:-quelle}"
demo="${WANDERKISTE_DEMO_DIR:-${TMPDIR:-/tmp}/wanderkiste-demo}"
app="$build/app/wanderkiste"
cli="$build/src/cli/wanderkiste-cli"

for tool in "$app" "$cli"; do
  if [ ! -x "$tool" ]; then
    echo "Nicht gebaut: $tool (erst 'make build')" >&2
    exit 1
  fi
done

# Only a folder this script made itself is ever removed.
if [ -e "$demo" ] && [ ! -e "$demo/.wanderkiste-demo" ]; then
  echo "$demo gibt es schon und stammt nicht von diesem Skript; bitte WANDERKISTE_DEMO_DIR setzen." >&2
  exit 1
fi
rm -rf "$demo"
mkdir -p "$demo"
touch "$demo/.wanderkiste-demo"

source_home="$(python3 "$root/scripts/gen_demo.py" "$demo/quelle" --user anna)"
target_home="$(python3 "$root/scripts/gen_demo.py" "$demo/ziel" --user max --seed 3 --sessions 4)"
package="$demo/Claude-Sitzungen-Demo.zip"

with_store() {
  local home="$1"
  shift
  env WANDERKISTE_HOME="$home" WANDERKISTE_APPDIR="$home/.config/Claude" \
    WANDERKISTE_CONFIGDIR="$home/.claude" "$@"
}

if ! log="$(with_store "$source_home" "$cli" export --output "$package" --all --folders 2>&1)"; then
  echo "$log" >&2
  exit 1
fi

echo "Demo-Daten:   $demo"
echo "Export-Datei: $package"
case "$which" in
  ziel) exec env WANDERKISTE_OPEN="$package" WANDERKISTE_TAB=import \
          WANDERKISTE_HOME="$target_home" WANDERKISTE_APPDIR="$target_home/.config/Claude" \
          WANDERKISTE_CONFIGDIR="$target_home/.claude" "$app" ;;
  *) with_store "$source_home" "$app" ;;
esac
