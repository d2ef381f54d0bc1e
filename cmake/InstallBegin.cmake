# Runs first in `cmake --install`: notes which of the install's folders this install makes (or an
# earlier install into the same prefix made), so that the uninstaller removes only those.
set(VEXARO_INSTALL_FOLDERS
  bin share share/applications share/icons share/icons/hicolor share/icons/hicolor/32x32
  share/icons/hicolor/32x32/apps share/vexaro)
set(VEXARO_INSTALL_ROOT "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(CMAKE_INSTALL_PREFIX MATCHES "[\r\n]" OR NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  message(FATAL_ERROR "The install prefix must be an absolute path without line breaks.")
endif()
foreach(input IN LISTS VEXARO_INSTALL_INPUTS)
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "Nothing was installed: ${input} is missing. Build the project first "
      "(cmake --build BUILD).")
  endif()
endforeach()
set(earlier "")
set(earlierManifest "${VEXARO_INSTALL_ROOT}/share/vexaro/install-manifest.txt")
if(EXISTS "${earlierManifest}")
  file(STRINGS "${earlierManifest}" earlier REGEX "^folder ")
endif()
set(VEXARO_FOLDERS_MADE "")
foreach(folder IN LISTS VEXARO_INSTALL_FOLDERS)
  list(FIND earlier "folder ${folder}" madeBefore)
  if(NOT IS_DIRECTORY "${VEXARO_INSTALL_ROOT}/${folder}" OR madeBefore GREATER -1)
    list(APPEND VEXARO_FOLDERS_MADE "${folder}")
  endif()
endforeach()
