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
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${desktop}" "${manifest}" "${uninstaller}")
list(REMOVE_DUPLICATES CMAKE_INSTALL_MANIFEST_FILES)

# Paths relative to the prefix; the folders deepest first, so that each is empty when its turn comes.
set(lines "")
foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(FIND "${path}" "${VEXARO_INSTALL_ROOT}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "Installed outside the prefix: ${path}")
  endif()
  string(LENGTH "${VEXARO_INSTALL_ROOT}/" skip)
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
# downloads belong to the user and stay.
prefix=${prefix}
manifest=\"$prefix/share/vexaro/install-manifest.txt\"
if ! list=$(cat -- \"$manifest\"); then
    echo \"vexaro-uninstall: cannot read $manifest\" >&2
    exit 1
fi
status=0
while IFS= read -r line; do
    case $line in
    'file '*) rm -f -- \"$prefix/\${line#file }\" || status=1 ;;
    esac
done <<EOF_MANIFEST
$list
EOF_MANIFEST
while IFS= read -r line; do
    case $line in
    'folder '*) rmdir -- \"$prefix/\${line#folder }\" 2>/dev/null ;;
    esac
done <<EOF_MANIFEST
$list
EOF_MANIFEST
exit $status
")
file(CHMOD "${uninstaller}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
message(STATUS "Installing: ${uninstaller}")
