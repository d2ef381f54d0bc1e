#!/usr/bin/env bash
# The installer under wine, in a prefix of its own: a silent install puts the program, its
# uninstaller, the Start-menu shortcut and the entry among the installed programs in place; the
# silent uninstall removes exactly those and keeps the data folder, the downloads and anything else
# the user put in the program's folder.
# test_installer.sh SETUP_EXE STAND_IN_EXE BOOTED_PREFIX (the setup installs the stand-in as vexaro.exe)
set -euo pipefail
setup=$(realpath "$1") standin=$(realpath "$2") booted=$(realpath "$3")

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The booted prefix linked, not copied: the registry files, which wine rewrites, are copies.
cp -al "$booted" "$WINEPREFIX"
for reg in "$WINEPREFIX"/*.reg; do
  rm "$reg"
  cp "$booted/$(basename "$reg")" "$reg"
done

# The user's folders as wine names them.
unix_of() { winepath -u "$(wine cmd /c echo "$1" | tr -d '\r')" | tr -d '\r'; }
local_app_data=$(unix_of '%LOCALAPPDATA%')
app_data=$(unix_of '%APPDATA%')
[[ -d $local_app_data && -d $app_data ]] || fail "no user folders in the prefix"
install_dir=$local_app_data/Programs/Vexaro
shortcut=$app_data/Microsoft/Windows/Start\ Menu/Programs/Vexaro.lnk
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexaro'

# The program's own data and a download, as a run of the program leaves them.
mkdir -p "$local_app_data/Vexaro" "$work/downloads"
echo "setupDone=1" >"$local_app_data/Vexaro/config.txt"
echo "video" >"$work/downloads/clip.mp4"

installed_files() {
  [[ -f $install_dir/vexaro.exe && -f $install_dir/unins000.exe ]] || fail "program or uninstaller missing"
  cmp -s "$standin" "$install_dir/vexaro.exe" || fail "vexaro.exe is not the program given"
  [[ -f $shortcut ]] || fail "no Start-menu shortcut"
  wine reg query "$key" /v UninstallString | tr -d '\r' | grep -qF 'unins000.exe"' ||
    fail "no uninstall entry naming unins000.exe"
}

# The uninstaller copies itself away and returns at once; the copy does the work.
uninstall_and_wait() {
  wine "$install_dir/unins000.exe" /S
  for _ in $(seq 1 300); do
    [[ ! -e $install_dir/unins000.exe && ! -e $shortcut ]] && break
    sleep 0.1
  done
  wineserver -w
}

user_data_kept() {
  [[ $(<"$local_app_data/Vexaro/config.txt") == "setupDone=1" ]] || fail "the data folder was touched"
  [[ -f $work/downloads/clip.mp4 ]] || fail "a download was removed"
}

# A first round with a file of the user's in the program's folder: only that file stays.
wine "$setup" /S
wineserver -w
installed_files
echo "mine" >"$install_dir/notes.txt"
uninstall_and_wait
[[ $(ls -A "$install_dir") == "notes.txt" ]] || fail "the program's folder holds: $(ls -A "$install_dir")"
[[ ! -e $shortcut ]] || fail "the shortcut stayed"
if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry stayed"; fi
user_data_kept

# A second round: the emptied program folder goes too.
rm "$install_dir/notes.txt"
wine "$setup" /S
wineserver -w
installed_files
uninstall_and_wait
[[ ! -e $install_dir ]] || fail "the program's folder stayed: $(ls -A "$install_dir")"
user_data_kept
echo "installer: install and uninstall as expected"
