#!/usr/bin/env bash
# Reports how far the program's own sources are from the Windows build: each source under src/
# compiled with mingw-w64 (with its first error when it fails), then every object that compiled
# linked with the Windows build's libraries, listing the functions nothing defines yet.
# Needs a configured and built build-win/ (BUILD_DIR to change it): see scripts/build-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-win}
deps=$(sed -n 's/^VEXARO_WIN_DEPS:PATH=//p' "$build/CMakeCache.txt")
out=$build/portability
rm -rf "$out"
mkdir -p "$out"

cxx=x86_64-w64-mingw32-g++-posix
flags=(-std=c++20 -Wall -Wextra -O1 -Isrc -isystem "$build/native-headers" -isystem "$deps/imgui"
  -isystem "$deps/imgui/backends" -isystem "$deps/imgui/misc/cpp" -isystem "$deps/glfw/include"
  -isystem "$build/glad/include")

# compile_one SOURCE: one line "ok SOURCE" or "fails SOURCE: first error".
compile_one() {
  local src=$1 obj
  obj=$out/$(echo "$src" | tr / _).obj
  if "$cxx" "${flags[@]}" -c "$src" -o "$obj" 2>"$obj.log"; then
    echo "ok $src"
  else
    echo "fails $src: $(grep -m1 'error' "$obj.log" | sed 's/^[^ ]* //')"
  fi
}
export -f compile_one
export cxx out
export flags_str="${flags[*]}"

echo "== Sources"
find src -name '*.cpp' | sort | xargs -P"${JOBS:-4}" -I{} bash -c \
  'flags=($flags_str); '"$(declare -f compile_one)"'; compile_one "$1"' _ {} | sort -k2 | tee "$out/sources.txt"
echo "$(grep -c '^ok' "$out/sources.txt") of $(wc -l <"$out/sources.txt") compile"

echo "== Undefined when linking what compiles"
"$cxx" -static -o "$out/vexaro.exe" "$out"/*.obj "$build/libimgui.a" "$build/libglfw.a" "$build/libglad.a" \
  -lz -lopengl32 -lgdi32 -lwinhttp -lshlwapi -lws2_32 2>"$out/link.log" || true
# Standard library names are written short, as in the headers.
grep -o "undefined reference to \`.*'" "$out/link.log" | sed "s/^undefined reference to \`//; s/'$//" |
  sed -e 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g' \
    -e 's/std::basic_string_view<char, std::char_traits<char> >/std::string_view/g' \
    -e 's/std::vector<std::string, std::allocator<std::string > >/std::vector<std::string>/g' \
    -e 's/\[abi:cxx11\]//g' -e 's/unsigned long long/size_t/g' |
  sort -u | tee "$out/undefined.txt"
echo "$(grep -c '^platform::' "$out/undefined.txt" || true) platform functions and $(grep -vc '^platform::' "$out/undefined.txt" || true) others undefined"
