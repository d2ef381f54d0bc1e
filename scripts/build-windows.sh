#!/usr/bin/env bash
# Sets up, fetches and cross-builds the Windows build into build-win/ (BUILD_DIR to change it).
# Dear ImGui, GLFW, googletest, cpp-httplib, libpng and libjpeg-turbo are unpacked from Debian's
# source packages of the versions the Linux build uses into VEXARO_WIN_DEPS (default
# BUILD_DIR/_deps), fetched again only when a
# version changes. VEXARO_HOST_BUILD (a built Linux build's folder) adds the tests that drive the
# program's window under wine. Run its tests with: source scripts/xvfb.sh; start_xvfb; ctest --test-dir build-win
set -euo pipefail
cd "$(dirname "$0")/.."

# The Windows packages first: installing them upgrades some Mesa packages the Linux ones use.
bash scripts/setup-windows.sh
bash scripts/setup.sh

build=${BUILD_DIR:-build-win}
deps=${VEXARO_WIN_DEPS:-$PWD/$build/_deps}
mkdir -p "$deps/downloads"

# fetch_source NAME SOURCE_PACKAGE BINARY_PACKAGE: the source package of the installed binary's
# version; when the index no longer holds that one (an update replaced it), the newest of the same
# upstream version. Fetched again only when the installed version changes.
fetch_source() {
  local name=$1 src=$2 bin=$3 installed version
  installed=$(dpkg-query -W -f='${source:Version}' "$bin")
  [[ -f $deps/$name/.version && $(<"$deps/$name/.version") == "$installed" ]] && return 0
  version=$installed
  if ! apt-cache showsrc "$src" | grep -qxF "Version: $version"; then
    version=$(apt-cache showsrc "$src" | sed -n "s/^Version: //p" | grep -F "${installed%-*}-" | sort -V | tail -n 1)
    [[ -n $version ]] || { echo "no source package $src of version ${installed%-*}" >&2; return 1; }
  fi
  (cd "$deps/downloads" && apt-get source --download-only "$src=$version")
  rm -rf "$deps/$name"
  # apt has checked the files against the signed index; dpkg-source may still warn that it cannot
  # check the .dsc's own signature without Debian's keyring.
  dpkg-source -x "$deps/downloads/${src}_${version#*:}.dsc" "$deps/$name"
  echo "$installed" >"$deps/$name/.version"
}
fetch_source imgui imgui libimgui-dev
fetch_source glfw glfw3 libglfw3-dev
fetch_source googletest googletest googletest
fetch_source httplib cpp-httplib libcpp-httplib-dev
fetch_source libpng libpng1.6 libpng-dev
fetch_source libjpeg libjpeg-turbo libjpeg62-turbo-dev

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXARO_WIN_DEPS="$deps" -DVEXARO_HOST_BUILD="${VEXARO_HOST_BUILD:-}"
cmake --build "$build" -j"${JOBS:-4}"
