# Runs last in `cmake --install`: writes the desktop entry, the list of what this install wrote
# (share/vexaro/install-manifest.txt) and bin/vexaro-uninstall, which removes exactly that.

# One word of the desktop entry's Exec line: quoted, with its reserved characters escaped.
function(vexaro_desktop_exec_word text out)
  string(REPLACE "\\" "\\\\\\\\" text "${text}")
  foreach(c "\"" "`" "$")
    string(REPLACE "${c}" "\\\\${c}" text "${text}")
  endforeach()
  string(REPLACE "%" "%%" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The text as one single-quoted word of the shell.
function(vexaro_shell_word text out)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

set(desktop "${VEXARO_INSTALL_ROOT}/share/applications/vexaro.desktop")
vexaro_desktop_exec_word("${CMAKE_INSTALL_PREFIX}/bin/vexaro" exec)
file(WRITE "${desktop}" "[Desktop Entry]
Type=Application
Name=Vexaro
Comment=Save TikTok and Facebook videos and photos, and browse what was saved
Exec=${exec}
Icon=vexaro
Terminal=false
Categories=AudioVideo;Network;
")
message(STATUS "Installing: ${desktop}")

set(manifest "${VEXARO_INSTALL_ROOT}/share/vexaro/install-manifest.txt")
set(uninstaller "${VEXARO_INSTALL_ROOT}/bin/vexaro-uninstall")
# CMake lists what it installed by the final paths, without DESTDIR: so are these three.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/share/applications/vexaro.desktop"
  "${CMAKE_INSTALL_PREFIX}/share/vexaro/install-manifest.txt" "${CMAKE_INSTALL_PREFIX}/bin/vexaro-uninstall")
list(REMOVE_DUPLICATES CMAKE_INSTALL_MANIFEST_FILES)

# Paths relative to the prefix; the folders deepest first, so that each is empty when its turn comes.
set(lines "")
foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(FIND "${path}" "${CMAKE_INSTALL_PREFIX}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "Installed outside the prefix: ${path}")
  endif()
  string(LENGTH "${CMAKE_INSTALL_PREFIX}/" skip)
  string(SUBSTRING "${path}" ${skip} -1 relative)
  string(APPEND lines "file ${relative}\n")
endforeach()
list(REVERSE VEXARO_FOLDERS_MADE)
foreach(folder IN LISTS VEXARO_FOLDERS_MADE)
  string(APPEND lines "folder ${folder}\n")
endforeach()
file(WRITE "${manifest}" "${lines}")
message(STATUS "Installing: ${manifest}")

vexaro_shell_word("${CMAKE_INSTALL_PREFIX}" prefix)
file(WRITE "${uninstaller}" "#!/bin/sh
# Removes what the install of Vexaro into this prefix wrote, as listed in its manifest: the files,
# then the folders that the install made and that hold nothing else now. The settings and the
# downloads belong to the user and stay. A line that names anything but a file or link inside the
# prefix (or, for a folder, an empty folder there) is refused and reported.
prefix=${prefix}
manifest=\"$prefix/share/vexaro/install-manifest.txt\"
if ! list=$(cat -- \"$manifest\") || ! real=$(cd -P -- \"$prefix\" && pwd -P); then
    echo \"vexaro-uninstall: cannot read $manifest\" >&2
    exit 1
fi
status=0
refuse() {
    echo \"vexaro-uninstall: refused the manifest line: $1\" >&2
    status=1
}
# True when the relative path has no empty, . or .. part, and its folder is inside the prefix
# once links are followed.
inside() {
    case /$1/ in
    *//* | */./* | */../*) return 1 ;;
    esac
    folder=$(cd -P -- \"$(dirname -- \"$prefix/$1\")\" 2>/dev/null && pwd -P) || return 1
    case $folder/ in
    \"$real\"/*) return 0 ;;
    esac
    return 1
}
while IFS= read -r line; do
    case $line in
    'file '*)
        path=\"$prefix/\${line#file }\"
        if ! inside \"\${line#file }\"; then
            refuse \"$line\"
        elif [ -L \"$path\" ] || [ -f \"$path\" ]; then
            rm -f -- \"$path\" || status=1
        elif [ -e \"$path\" ]; then
            refuse \"$line\"
        fi ;;
    'folder '*) inside \"\${line#folder }\" || refuse \"$line\" ;;
    '') ;;
    *) refuse \"$line\" ;;
    esac
done <<EOF_MANIFEST
$list
EOF_MANIFEST
while IFS= read -r line; do
    case $line in
    'folder '*)
        path=\"$prefix/\${line#folder }\"
        if inside \"\${line#folder }\" && [ -d \"$path\" ] && [ ! -L \"$path\" ]; then
            rmdir -- \"$path\" 2>/dev/null
        fi ;;
    esac
done <<EOF_MANIFEST
$list
EOF_MANIFEST
exit $status
")
file(CHMOD "${uninstaller}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
message(STATUS "Installing: ${uninstaller}")
