#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with; does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libimgui-dev libglfw3-dev python3-glad nlohmann-json3-dev libstb-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libpng-dev libjpeg-dev libsecret-1-dev
  libfontconfig-dev fonts-dejavu-core fonts-wqy-microhei
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth xdotool x11-utils imagemagick chromium ffmpeg yt-dlp
  gnome-keyring dbus dbus-x11 xdg-utils zenity
  clang clang-format libclang-rt-14-dev procps curl python3-gi
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
