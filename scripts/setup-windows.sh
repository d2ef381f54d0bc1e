#!/usr/bin/env bash
# Installs what the Windows cross-build needs: the mingw-w64 toolchain (posix threads), its zlib,
# wine to run the tests and nsis for the installer, plus a source line so that the third-party
# libraries come from Debian's own source packages. Does nothing when all are present.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 nsis dpkg-dev)
src_list=/etc/apt/sources.list.d/vexaro-windows-src.sources

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 && -f $src_list ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing for the Windows build: ${missing[*]:-} ${src_list}; run this script as root." >&2
  exit 1
fi

# A file of its own, in the deb822 form Debian 12 uses, so the main list stays untouched.
if [[ ! -f $src_list ]]; then
  cat >"$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
[[ ${#missing[@]} -eq 0 ]] || apt-get install -y --no-install-recommends "${missing[@]}"
