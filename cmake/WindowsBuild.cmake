# What the Windows cross-build makes while the program's Windows platform layer does not exist:
# the third-party libraries, the page parser's tests and a window smoke test, all run under wine.
include(${CMAKE_SOURCE_DIR}/cmake/WindowsThirdParty.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/Glad.cmake)

set(VEXARO_WARNINGS -Wall -Wextra)

# The operating system's side on Windows: the same headers as on Linux, Windows sources.
add_library(vexaro_platform STATIC
  ${CMAKE_SOURCE_DIR}/src/platform/Errors.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Crypto.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Paths.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Process.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/Protect.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win/WinText.cpp)
target_include_directories(vexaro_platform PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vexaro_platform PRIVATE ${VEXARO_WARNINGS})
target_compile_definitions(vexaro_platform PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(vexaro_platform PUBLIC shell32 bcrypt crypt32)

# The prefix is booted once at build time, without a display, and its wineserver waited for: one
# still up from a boot without a display makes the next window start under wine fail.
set(VEXARO_WINE_ENV WINEPREFIX=${VEXARO_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
add_custom_command(
  OUTPUT ${VEXARO_WINEPREFIX}/system.reg
  COMMAND env -u DISPLAY ${VEXARO_WINE_ENV} wineboot --init
  COMMAND env ${VEXARO_WINE_ENV} wineserver --wait
  COMMENT "Booting the wine prefix")
add_custom_target(wine_prefix ALL DEPENDS ${VEXARO_WINEPREFIX}/system.reg)

enable_testing()
include(GoogleTest)

# Test executables run under wine; their tests are listed when CTest runs, since listing them at
# build time would start wine during the build.
function(vexaro_windows_test name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${VEXARO_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE VEXARO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  add_dependencies(${name} wine_prefix)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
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

# The process runner with its stand-in program, a Windows executable built beside the test.
add_executable(runner_stand_in ${CMAKE_SOURCE_DIR}/tests/support/RunnerStandIn.cpp)
target_compile_options(runner_stand_in PRIVATE ${VEXARO_WARNINGS})
target_link_libraries(runner_stand_in PRIVATE shell32)
vexaro_windows_test(test_process_runner ${CMAKE_SOURCE_DIR}/tests/test_process_runner.cpp
  ${CMAKE_SOURCE_DIR}/src/Runner.cpp)
target_link_libraries(test_process_runner PRIVATE vexaro_test_files)
add_dependencies(test_process_runner runner_stand_in)
