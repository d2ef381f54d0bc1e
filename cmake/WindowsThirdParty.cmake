# The third-party libraries of the Windows cross-build, under the target names the Linux build
# links. Dear ImGui, GLFW, googletest, cpp-httplib (for the tests' servers), libpng and
# libjpeg-turbo are Debian's own source packages of the versions the Linux build uses, unpacked by
# scripts/build-windows.sh into VEXARO_WIN_DEPS; zlib is Debian's mingw-w64 build; nlohmann json
# and stb are header-only and come from the native packages.

set(VEXARO_WIN_DEPS ${CMAKE_BINARY_DIR}/_deps CACHE PATH
  "Folder holding the unpacked source packages imgui, glfw, googletest, httplib, libpng and libjpeg")
foreach(dep imgui glfw googletest httplib libpng libjpeg)
  if(NOT EXISTS ${VEXARO_WIN_DEPS}/${dep}/.version)
    message(FATAL_ERROR "${VEXARO_WIN_DEPS}/${dep} is missing: run scripts/build-windows.sh")
  endif()
endforeach()

find_package(Threads REQUIRED)
# Static, as everything else: the program needs no DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# Header-only libraries through a folder that holds them alone, so that no other native header can
# stand in for a Windows one.
set(VEXARO_NATIVE_HEADERS ${CMAKE_BINARY_DIR}/native-headers)
file(MAKE_DIRECTORY ${VEXARO_NATIVE_HEADERS})
foreach(dir nlohmann stb)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${VEXARO_NATIVE_HEADERS}/${dir} SYMBOLIC)
endforeach()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${VEXARO_NATIVE_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
add_library(stb_headers INTERFACE)
target_include_directories(stb_headers SYSTEM INTERFACE ${VEXARO_NATIVE_HEADERS})
# cpp-httplib for the tests' own servers, over Winsock: the source package's header, which holds the
# whole library (Debian's binary package splits it into a header and a Linux shared library).
add_library(httplib_headers INTERFACE)
target_include_directories(httplib_headers SYSTEM INTERFACE ${VEXARO_WIN_DEPS}/httplib)
target_compile_definitions(httplib_headers INTERFACE _WIN32_WINNT=0x0A00 CPPHTTPLIB_LISTEN_BACKLOG=128)
target_link_libraries(httplib_headers INTERFACE ws2_32)
add_library(PkgConfig::HTTPLIB ALIAS httplib_headers)

add_library(opengl_windows INTERFACE)
target_link_libraries(opengl_windows INTERFACE opengl32)
add_library(OpenGL::GL ALIAS opengl_windows)

# GLFW with its Win32 back end, configured by definitions in place of its generated header.
set(GLFW_SRC ${VEXARO_WIN_DEPS}/glfw/src)
add_library(glfw STATIC
  ${GLFW_SRC}/context.c ${GLFW_SRC}/init.c ${GLFW_SRC}/input.c ${GLFW_SRC}/monitor.c
  ${GLFW_SRC}/vulkan.c ${GLFW_SRC}/window.c ${GLFW_SRC}/win32_init.c ${GLFW_SRC}/win32_joystick.c
  ${GLFW_SRC}/win32_monitor.c ${GLFW_SRC}/win32_time.c ${GLFW_SRC}/win32_thread.c
  ${GLFW_SRC}/win32_window.c ${GLFW_SRC}/wgl_context.c ${GLFW_SRC}/egl_context.c
  ${GLFW_SRC}/osmesa_context.c)
set_target_properties(glfw PROPERTIES C_STANDARD 99)
target_compile_definitions(glfw PRIVATE _GLFW_WIN32 UNICODE _UNICODE)
target_include_directories(glfw SYSTEM PUBLIC ${VEXARO_WIN_DEPS}/glfw/include)
target_link_libraries(glfw PRIVATE gdi32)
add_library(PkgConfig::GLFW ALIAS glfw)

# Dear ImGui as Debian builds it: the core and the GLFW and OpenGL 3 back ends, with font
# rasterising and rectangle packing left to the program (imgui_stb).
set(IMGUI_SRC ${VEXARO_WIN_DEPS}/imgui)
add_library(imgui STATIC
  ${IMGUI_SRC}/imgui.cpp ${IMGUI_SRC}/imgui_demo.cpp ${IMGUI_SRC}/imgui_draw.cpp
  ${IMGUI_SRC}/imgui_tables.cpp ${IMGUI_SRC}/imgui_widgets.cpp ${IMGUI_SRC}/misc/cpp/imgui_stdlib.cpp
  ${IMGUI_SRC}/backends/imgui_impl_glfw.cpp ${IMGUI_SRC}/backends/imgui_impl_opengl3.cpp)
target_compile_definitions(imgui PRIVATE
  IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
  IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION "IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
# C++17 as Debian compiles it: its sources mix enumeration types, which C++20 deprecates.
set_target_properties(imgui PROPERTIES CXX_STANDARD 17)
target_include_directories(imgui SYSTEM PUBLIC ${IMGUI_SRC} ${IMGUI_SRC}/backends ${IMGUI_SRC}/misc/cpp)
target_link_libraries(imgui PRIVATE glfw stb_headers opengl_windows)
add_library(imgui_stb STATIC ${CMAKE_SOURCE_DIR}/src/FontRasterizer.cpp)
target_link_libraries(imgui_stb PRIVATE stb_headers)
target_link_libraries(imgui INTERFACE imgui_stb)

# googletest's own library files, without its CMake project (which also builds gmock).
set(GTEST_SRC ${VEXARO_WIN_DEPS}/googletest/googletest)
add_library(gtest STATIC ${GTEST_SRC}/src/gtest-all.cc)
target_include_directories(gtest PRIVATE ${GTEST_SRC})
target_include_directories(gtest SYSTEM PUBLIC ${GTEST_SRC}/include)
target_link_libraries(gtest PUBLIC Threads::Threads)
add_library(gtest_main STATIC ${GTEST_SRC}/src/gtest_main.cc)
target_link_libraries(gtest_main PUBLIC gtest)
add_library(GTest::gtest ALIAS gtest)
add_library(GTest::gtest_main ALIAS gtest_main)

# libpng's own library files with its prebuilt configuration (the full build's defaults), over
# mingw's zlib.
set(PNG_SRC ${VEXARO_WIN_DEPS}/libpng)
set(PNG_CONFIG_DIR ${CMAKE_BINARY_DIR}/libpng-config)
configure_file(${PNG_SRC}/scripts/pnglibconf.h.prebuilt ${PNG_CONFIG_DIR}/pnglibconf.h COPYONLY)
add_library(png STATIC
  ${PNG_SRC}/png.c ${PNG_SRC}/pngerror.c ${PNG_SRC}/pngget.c ${PNG_SRC}/pngmem.c ${PNG_SRC}/pngpread.c
  ${PNG_SRC}/pngread.c ${PNG_SRC}/pngrio.c ${PNG_SRC}/pngrtran.c ${PNG_SRC}/pngrutil.c ${PNG_SRC}/pngset.c
  ${PNG_SRC}/pngtrans.c ${PNG_SRC}/pngwio.c ${PNG_SRC}/pngwrite.c ${PNG_SRC}/pngwtran.c ${PNG_SRC}/pngwutil.c)
target_include_directories(png SYSTEM PUBLIC ${PNG_SRC} ${PNG_CONFIG_DIR})
target_link_libraries(png PUBLIC ZLIB::ZLIB)
add_library(PNG::PNG ALIAS png)

# libjpeg-turbo through its own CMake project, which generates its configuration headers; the
# portable C code only (its SIMD parts need nasm), and no TurboJPEG library or programs.
include(ExternalProject)
set(JPEG_PREFIX ${CMAKE_BINARY_DIR}/libjpeg)
ExternalProject_Add(libjpeg_build
  SOURCE_DIR ${VEXARO_WIN_DEPS}/libjpeg
  BINARY_DIR ${JPEG_PREFIX}/build
  INSTALL_DIR ${JPEG_PREFIX}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF
    -DWITH_TURBOJPEG=OFF -DWITH_CRT_DLL=OFF
  BUILD_BYPRODUCTS ${JPEG_PREFIX}/lib/libjpeg.a)
file(MAKE_DIRECTORY ${JPEG_PREFIX}/include)
add_library(jpeg STATIC IMPORTED GLOBAL)
set_target_properties(jpeg PROPERTIES IMPORTED_LOCATION ${JPEG_PREFIX}/lib/libjpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${JPEG_PREFIX}/include)
add_dependencies(jpeg libjpeg_build)
add_library(JPEG::JPEG ALIAS jpeg)
