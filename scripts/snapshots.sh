#!/usr/bin/env bash
# Writes offscreen pictures of the app on demo data into docs/:
#   export-light.png, export-dark.png  the export tab with three sessions chosen
#   import-light.png                   the import tab with the demo package opened
#
#   scripts/snapshots.sh [BUILD_DIR]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
app="$build/app/wanderkiste"
cli="$build/src/cli/wanderkiste-cli"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The sessions name tidy home folders (/home/anna, /home/max) instead of the temporary ones; the
# import picture runs in demo mode, which checks folders against the home text only.
source_home="$(python3 "$root/scripts/gen_demo.py" "$work/quelle" --user anna --home-text /home/anna)"
target_home="$(python3 "$root/scripts/gen_demo.py" "$work/ziel" --user max --seed 3 --sessions 4 --home-text /home/max)"
mkdir -p "$root/docs"

# German dates and numbers in the pictures, whatever the machine's locale.
export QT_QPA_PLATFORM=offscreen LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8

with_store() {
  local home="$1"
  shift
  env WANDERKISTE_HOME="/home/$(basename "$home")" WANDERKISTE_APPDIR="$home/.config/Claude" \
    WANDERKISTE_CONFIGDIR="$home/.claude" "$@"
}

with_store "$source_home" WANDERKISTE_SELECT=3 WANDERKISTE_SNAPSHOT="$root/docs/export-light.png" "$app"
with_store "$source_home" WANDERKISTE_SELECT=3 WANDERKISTE_DARK=1 \
  WANDERKISTE_SNAPSHOT="$root/docs/export-dark.png" "$app"

package="$work/Claude-Sitzungen-Demo.zip"
if ! log="$(with_store "$source_home" "$cli" export --output "$package" --all --folders 2>&1)"; then
  echo "$log" >&2
  exit 1
fi
with_store "$target_home" WANDERKISTE_TAB=import WANDERKISTE_OPEN="$package" WANDERKISTE_DEMO=1 \
  WANDERKISTE_SNAPSHOT="$root/docs/import-light.png" "$app"

ls -l "$root"/docs/*.png
