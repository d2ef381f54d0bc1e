# OpenGL 3.3 core loader, generated at build time from the specs bundled with glad.
set(GLAD_DIR ${CMAKE_BINARY_DIR}/glad)
add_custom_command(
  OUTPUT ${GLAD_DIR}/src/gl.c ${GLAD_DIR}/include/glad/gl.h
  COMMAND glad --reproducible --quiet --api gl:core=3.3 --out-path ${GLAD_DIR} c
  COMMENT "Generating the OpenGL loader")
add_library(glad STATIC ${GLAD_DIR}/src/gl.c)
target_include_directories(glad PUBLIC ${GLAD_DIR}/include)
set_target_properties(glad PROPERTIES POSITION_INDEPENDENT_CODE ON)
