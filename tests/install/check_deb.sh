#!/usr/bin/env bash
# Checks the Debian package `make deb` wrote, as a user would get it: unpacked into a fresh root
# with `dpkg -x`, it holds every installed file, its dependencies come from the binaries, and
# its two programs run from there (the app offscreen, taking a snapshot) without the build tree.
#
# Usage: tests/install/check_deb.sh BUILD_DIR
set -euo pipefail

build=$(realpath "${1:?usage: check_deb.sh BUILD_DIR}")
source_dir=$(realpath "$(dirname "$0")/../..")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
app_id=$(sed -n 's/^set(WK_APP_ID \(.*\))$/\1/p' "$source_dir/CMakeLists.txt")
deb="$build/wanderkiste_${version}_$(dpkg --print-architecture).deb"

failures=0
fail() {
    echo "check_deb: $*" >&2
    failures=$((failures + 1))
}

[ -f "$deb" ] || { echo "check_deb: $deb is missing; run 'make deb' first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
dpkg -x "$deb" "$root"

expected=(
    usr/bin/wanderkiste
    usr/bin/wanderkiste-cli
    "usr/share/applications/$app_id.desktop"
    "usr/share/metainfo/$app_id.metainfo.xml"
    "usr/share/mime/packages/$app_id.xml"
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    "usr/share/icons/hicolor/48x48/apps/$app_id.png"
    "usr/share/icons/hicolor/128x128/apps/$app_id.png"
    "usr/share/icons/hicolor/256x256/apps/$app_id.png"
    usr/share/man/man1/wanderkiste.1.gz
    usr/share/man/man1/wanderkiste-cli.1.gz
    usr/share/bash-completion/completions/wanderkiste-cli
    usr/share/doc/wanderkiste/copyright
    usr/share/doc/wanderkiste/changelog.gz
)
for file in "${expected[@]}"; do
    [ -f "$root/$file" ] || fail "the package lacks /$file"
done

for size in 48 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    [ -f "$png" ] && ! file "$png" | grep -q "PNG image data, $size x $size," &&
        fail "/${png#"$root"/} is not a ${size}×${size} PNG"
done

desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate failed"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
    fail "appstreamcli validate failed"
grep -qx "Icon=$app_id" "$root/usr/share/applications/$app_id.desktop" || fail "the desktop entry names another icon"
grep -qx "Exec=wanderkiste %f" "$root/usr/share/applications/$app_id.desktop" ||
    fail "the desktop entry does not pass the opened file"

# The changelog's newest entry is this version.
changelog_version=$(zcat "$root/usr/share/doc/wanderkiste/changelog.gz" | sed -n '1s/^wanderkiste (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] || fail "the changelog's newest entry is '$changelog_version', not $version"

# Debian's own checks: no error or warning may remain. Suppressed on purpose:
#   initial-upload-closes-no-bugs: the changelog closes no Debian bug; the package is not in Debian.
lintian_out=$(lintian --allow-root --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb" 2>&1) ||
    fail "lintian: $lintian_out"
# Control flow integrity is left out: Debian 12's start files carry no CET marks, so no binary
# linked there has them (hardening-check says "no" for /usr/bin/ls too); the code is compiled with
# -fcf-protection all the same, and forcing the mark at link time would claim what the start files lack.
for program in wanderkiste wanderkiste-cli; do
    hardening-check --quiet --nocfprotection "$root/usr/bin/$program" >"$work/hardening.txt" 2>&1 ||
        fail "hardening-check /usr/bin/$program: $(cat "$work/hardening.txt")"
done

# Dependencies: found by dpkg-shlibdeps from the binaries, plus Qt's German catalogue.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libarchive13 qt6-translations-l10n; do
    [[ ",$depends," =~ [,\ ]$package[\ ,\(] ]] || fail "Depends lacks $package: $depends"
done

# Nothing in the installed programs may point back into the build or source tree.
for program in wanderkiste wanderkiste-cli; do
    if grep -qaF -e "$build" -e "$source_dir/src" "$root/usr/bin/$program"; then
        fail "/usr/bin/$program names a path of the build tree"
    fi
done

out=$("$root/usr/bin/wanderkiste-cli" --version) || fail "wanderkiste-cli --version failed"
[ "$out" = "wanderkiste-cli $version" ] || fail "wanderkiste-cli --version printed '$out'"

# The app on an empty home folder, offscreen: it starts, draws its window and writes the picture.
mkdir -p "$work/home"
shot="$work/snapshot.png"
if ! env -u WANDERKISTE_APPDIR -u WANDERKISTE_CONFIGDIR -u CLAUDE_CONFIG_DIR \
    QT_QPA_PLATFORM=offscreen WANDERKISTE_HOME="$work/home" WANDERKISTE_SNAPSHOT="$shot" \
    timeout 60 "$root/usr/bin/wanderkiste" >"$work/app.log" 2>&1; then
    fail "the packaged wanderkiste did not end well: $(cat "$work/app.log")"
fi
file "$shot" 2>/dev/null | grep -q "PNG image data" || fail "the packaged wanderkiste wrote no snapshot"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "check_deb: $(basename "$deb") is complete and runs from an unpacked root"
