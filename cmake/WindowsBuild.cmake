# The Windows cross-build: the third-party libraries, the Windows platform layer, the engines and
# the window's side from the shared sources, the program with its resources and its installer, and
# the tests that run under wine.
include(${CMAKE_SOURCE_DIR}/cmake/WindowsThirdParty.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/Glad.cmake)

set(VEXARO_WARNINGS -Wall -Wextra)

# The operating system's side on Windows: the same headers as on Linux, Windows sources.
add_library(vexaro_platform STATIC
  ${CMAKE_SOURCE_DIR}/src/platform/Image.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/Thumbnail.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/ThumbnailDecode.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Crypto.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Errors.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Fonts.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Net.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Paths.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Pickers.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Process.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Protect.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Shell.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/ShellThumbnail.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Web.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/WinText.cpp)
target_include_directories(vexaro_platform PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vexaro_platform PRIVATE ZLIB::ZLIB winhttp shlwapi ws2_32)
target_compile_options(vexaro_platform PRIVATE ${VEXARO_WARNINGS})
target_compile_definitions(vexaro_platform PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(vexaro_platform PRIVATE stb_headers PNG::PNG JPEG::JPEG)
target_link_libraries(vexaro_platform PUBLIC shell32 ole32 uuid gdi32 comdlg32 bcrypt crypt32)

# The engines and the window's side, from the same sources as on Linux.
include(${CMAKE_SOURCE_DIR}/cmake/Libraries.cmake)

# The prefix is booted once at build time, without a display, and its wineserver waited for: one
# still up from a boot without a display makes the next window start under wine fail.
set(VEXARO_WINE_ENV WINEPREFIX=${VEXARO_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
set(VEXARO_WINE_ENV_COMMAND env ${VEXARO_WINE_ENV} wine)
add_custom_command(
  OUTPUT ${VEXARO_WINEPREFIX}/system.reg
  COMMAND env -u DISPLAY ${VEXARO_WINE_ENV} wineboot --init
  COMMAND env ${VEXARO_WINE_ENV} wineserver --wait
  COMMENT "Booting the wine prefix")
add_custom_target(wine_prefix ALL DEPENDS ${VEXARO_WINEPREFIX}/system.reg)

enable_testing()
include(GoogleTest)

# The prefix's server and system programs are kept up for the whole run, started apart from every
# test: wine starts them with the first program of an idle prefix, they inherit that program's
# output, and CTest would wait for them to close it long after its test has ended.
add_test(NAME WinePrefix.Up COMMAND sh -c "wineserver --persistent >/dev/null 2>&1 && wine cmd /c exit >/dev/null 2>&1")
add_test(NAME WinePrefix.Down COMMAND wineserver --kill)
set_tests_properties(WinePrefix.Up WinePrefix.Down PROPERTIES ENVIRONMENT "${VEXARO_WINE_ENV}")
set_tests_properties(WinePrefix.Up PROPERTIES FIXTURES_SETUP wine_prefix)
set_tests_properties(WinePrefix.Down PROPERTIES FIXTURES_CLEANUP wine_prefix)
set(VEXARO_WINE_WINDOW_TESTS test_windows_shell test_windows_window)

# Test executables run under wine; their tests are listed when CTest runs, since listing them at
# build time would start wine during the build.
function(vexaro_windows_test name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${VEXARO_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE VEXARO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  add_dependencies(${name} wine_prefix)
  set(props TIMEOUT 300 FIXTURES_REQUIRED wine_prefix)
  # Tests that show windows on the shared display keep out of the program's window tests' way.
  if(name IN_LIST VEXARO_WINE_WINDOW_TESTS)
    list(APPEND props RESOURCE_LOCK wine_window)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

vexaro_windows_test(test_fb_parser
  ${CMAKE_SOURCE_DIR}/tests/test_fb_parser.cpp
  ${CMAKE_SOURCE_DIR}/src/FacebookParser.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestFiles.cpp)
target_link_libraries(test_fb_parser PRIVATE nlohmann_json::nlohmann_json)

vexaro_windows_test(test_windows_window ${CMAKE_SOURCE_DIR}/tests/windows/test_windows_window.cpp)
target_link_libraries(test_windows_window PRIVATE imgui glad PkgConfig::GLFW OpenGL::GL)

# The platform layer's files, folders, digests and protected data, with the test helpers that need
# the system in their Windows form.
add_library(vexaro_test_files STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/TestFiles.cpp
  ${CMAKE_SOURCE_DIR}/tests/windows/TestUtilWin.cpp)
target_include_directories(vexaro_test_files PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_options(vexaro_test_files PRIVATE ${VEXARO_WARNINGS})
target_link_libraries(vexaro_test_files PUBLIC vexaro_platform)
foreach(name test_platform test_protect)
  vexaro_windows_test(${name} ${CMAKE_SOURCE_DIR}/tests/${name}.cpp)
  target_link_libraries(${name} PRIVATE vexaro_test_files)
endforeach()

# The web client and the WebSocket over WinHTTP and Winsock, against the tests' own servers on
# loopback.
vexaro_windows_test(test_http
  ${CMAKE_SOURCE_DIR}/tests/test_http.cpp
  ${CMAKE_SOURCE_DIR}/src/Http.cpp
  ${CMAKE_SOURCE_DIR}/src/HttpCookies.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestServer.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestSockets.cpp)
target_link_libraries(test_http PRIVATE vexaro_test_files PkgConfig::HTTPLIB ZLIB::ZLIB ws2_32)
vexaro_windows_test(test_websocket
  ${CMAKE_SOURCE_DIR}/tests/test_websocket.cpp
  ${CMAKE_SOURCE_DIR}/src/HttpWebSocket.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/WsTestPeer.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestSockets.cpp)
target_link_libraries(test_websocket PRIVATE vexaro_test_files ws2_32)

# The shell side: the apartment, the shell's "open", Explorer's selection, the dialogs, the shell
# bitmap's pixels and the fonts; a stand-in program records what the shell started it with.
add_executable(record_args ${CMAKE_SOURCE_DIR}/tests/windows/record_args.cpp)
target_compile_options(record_args PRIVATE ${VEXARO_WARNINGS})
vexaro_windows_test(test_windows_shell ${CMAKE_SOURCE_DIR}/tests/windows/test_windows_shell.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestImages.cpp)
target_link_libraries(test_windows_shell PRIVATE vexaro_test_files ZLIB::ZLIB)
add_dependencies(test_windows_shell record_args)

# The outside programs where Windows keeps them, with a stand-in yt-dlp.exe built from the tests.
# It fetches what a post's address leads to from the tests' own site with the program's web client.
add_executable(ytdlp_stand_in ${CMAKE_SOURCE_DIR}/tests/windows/ytdlp_stand_in.cpp)
target_compile_options(ytdlp_stand_in PRIVATE ${VEXARO_WARNINGS})
target_link_libraries(ytdlp_stand_in PRIVATE vexaro_engine)
vexaro_windows_test(test_windows_programs ${CMAKE_SOURCE_DIR}/tests/windows/test_windows_programs.cpp)
target_link_libraries(test_windows_programs PRIVATE vexaro_engine vexaro_test_files)
add_dependencies(test_windows_programs ytdlp_stand_in record_args)

# A stand-in ffmpeg.exe for the program's merge, placed beside vexaro.exe by the window tests.
add_executable(ffmpeg_stand_in ${CMAKE_SOURCE_DIR}/tests/windows/ffmpeg_stand_in.cpp)
target_compile_options(ffmpeg_stand_in PRIVATE ${VEXARO_WARNINGS})
target_link_libraries(ffmpeg_stand_in PRIVATE shell32)

# The program's icon as an .ico holding the PNG the program draws, written by the icon tool under wine.
add_executable(vexaro_icon_tool ${CMAKE_SOURCE_DIR}/tools/window_icon_png.cpp ${CMAKE_SOURCE_DIR}/src/WindowIcon.cpp)
target_include_directories(vexaro_icon_tool PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vexaro_icon_tool PRIVATE ${VEXARO_WARNINGS})
target_link_libraries(vexaro_icon_tool PRIVATE stb_headers)
set(VEXARO_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${VEXARO_RESOURCE_DIR})
add_custom_command(
  OUTPUT ${VEXARO_RESOURCE_DIR}/vexaro.ico
  COMMAND ${VEXARO_WINE_ENV_COMMAND} $<TARGET_FILE:vexaro_icon_tool> vexaro.ico
  COMMAND env ${VEXARO_WINE_ENV} wineserver --wait
  WORKING_DIRECTORY ${VEXARO_RESOURCE_DIR}
  DEPENDS vexaro_icon_tool wine_prefix
  COMMENT "Writing the icon resource")

# Links the icon and the manifest (resources/) into `target`, compiled with windres.
function(vexaro_windows_resources target)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff
      -I ${VEXARO_RESOURCE_DIR} -I ${CMAKE_SOURCE_DIR}/resources
      -i ${CMAKE_SOURCE_DIR}/resources/vexaro.rc -o ${object}
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/vexaro.rc ${CMAKE_SOURCE_DIR}/resources/vexaro.manifest
      ${VEXARO_RESOURCE_DIR}/vexaro.ico
    COMMENT "Compiling the resources of ${target}")
  target_sources(${target} PRIVATE ${object})
endfunction()

vexaro_windows_test(test_windows_resources ${CMAKE_SOURCE_DIR}/tests/windows/test_windows_resources.cpp)
vexaro_windows_resources(test_windows_resources)
target_sources(test_windows_resources PRIVATE ${CMAKE_SOURCE_DIR}/src/WindowIcon.cpp)
target_link_libraries(test_windows_resources PRIVATE gdi32)

# Builds `output` (a path), the installer of `program` (an executable target) with Debian's nsis.
function(vexaro_windows_installer output program)
  add_custom_command(
    OUTPUT ${output}
    COMMAND makensis -V2 -DPROGRAM=$<TARGET_FILE:${program}> -DOUTFILE=${output}
      ${CMAKE_SOURCE_DIR}/installer/vexaro.nsi
    DEPENDS ${program} ${CMAKE_SOURCE_DIR}/installer/vexaro.nsi
    COMMENT "Building the installer ${output}")
endfunction()

# The installer itself, over the stand-in program in vexaro.exe's place, installed and uninstalled
# in a wine prefix of its own.
set(VEXARO_TEST_SETUP ${CMAKE_BINARY_DIR}/Vexaro-Setup-test.exe)
vexaro_windows_installer(${VEXARO_TEST_SETUP} record_args)
add_custom_target(test_installer_setup ALL DEPENDS ${VEXARO_TEST_SETUP})
add_test(NAME WindowsInstaller.InstallsAndUninstallsExactlyItsFiles
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/test_installer.sh ${VEXARO_TEST_SETUP}
    $<TARGET_FILE:record_args> ${VEXARO_WINEPREFIX})
set_tests_properties(WindowsInstaller.InstallsAndUninstallsExactlyItsFiles PROPERTIES TIMEOUT 300)

# The picture decoders of the media library's thumbnails.
vexaro_windows_test(test_windows_thumbnail ${CMAKE_SOURCE_DIR}/tests/windows/test_windows_thumbnail.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestImages.cpp)
target_link_libraries(test_windows_thumbnail PRIVATE vexaro_platform stb_headers ZLIB::ZLIB)

# The process runner with its stand-in program, a Windows executable built beside the test.
add_executable(runner_stand_in ${CMAKE_SOURCE_DIR}/tests/support/RunnerStandIn.cpp)
target_compile_options(runner_stand_in PRIVATE ${VEXARO_WARNINGS})
target_link_libraries(runner_stand_in PRIVATE shell32)
vexaro_windows_test(test_process_runner ${CMAKE_SOURCE_DIR}/tests/test_process_runner.cpp
  ${CMAKE_SOURCE_DIR}/src/Runner.cpp)
target_link_libraries(test_process_runner PRIVATE vexaro_test_files)
add_dependencies(test_process_runner runner_stand_in)

# The Windows program: a GUI-subsystem executable with its icon and manifest.
add_executable(vexaro WIN32 ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_compile_options(vexaro PRIVATE ${VEXARO_WARNINGS})
target_link_libraries(vexaro PRIVATE vexaro_ui)
vexaro_windows_resources(vexaro)

# The program's installer, build-win/Vexaro-Setup.exe.
vexaro_windows_installer(${CMAKE_BINARY_DIR}/Vexaro-Setup.exe vexaro)
add_custom_target(vexaro_setup ALL DEPENDS ${CMAKE_BINARY_DIR}/Vexaro-Setup.exe)

# The media library's folder scan over the Windows folder walk.
vexaro_windows_test(test_library ${CMAKE_SOURCE_DIR}/tests/test_library.cpp)
target_link_libraries(test_library PRIVATE vexaro_engine vexaro_test_files)

# The configuration file, read and written by the window's side.
vexaro_windows_test(test_config ${CMAKE_SOURCE_DIR}/tests/test_config.cpp)
target_link_libraries(test_config PRIVATE vexaro_ui vexaro_test_files)

# The program's window under wine, driven from this system by the Linux build's tests in
# VEXARO_HOST_BUILD (scripts/test.sh gives it), over the programs built here.
set(VEXARO_HOST_BUILD "" CACHE PATH "A Linux build whose tests drive this build's program under wine")
if(VEXARO_HOST_BUILD)
  include(${CMAKE_SOURCE_DIR}/cmake/WineTests.cmake)
  foreach(name ${VEXARO_WINE_TESTS})
    # Run as they are: wine would start a program of this system too, but always answer 0.
    add_executable(${name} IMPORTED)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${VEXARO_HOST_BUILD}/tests/${name}
      CROSSCOMPILING_EMULATOR "")
    gtest_add_tests(TARGET ${name} SOURCES ${CMAKE_SOURCE_DIR}/tests/${name}.cpp TEST_LIST wine_tests)
    set_tests_properties(${wine_tests} PROPERTIES ENVIRONMENT VEXARO_WIN_BUILD=${CMAKE_BINARY_DIR} TIMEOUT 300
      RESOURCE_LOCK wine_window)
  endforeach()
endif()
