#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the app need.
# Idempotent: only missing packages are installed; nothing happens when all are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang-format clang-tidy
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev nlohmann-json3-dev libarchive-dev libdeflate-dev zlib1g-dev libssl-dev
  qt6-base-dev qt6-svg-dev qt6-translations-l10n qt6-l10n-tools qt6-qpa-plugins
  libgl-dev fonts-dejavu-core
  zip unzip python3 p7zip-full age
  librsvg2-bin groff-base desktop-file-utils appstream dpkg-dev file lintian devscripts
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run this script as root (or install them with apt-get)." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
