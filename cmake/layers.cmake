# The layers' include rules, checked on every build before any layer is
# compiled: cmake/check_layers.cmake says what each folder may include.
file(GLOB_RECURSE LANXFER_LAYER_FILES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/copy/*.cpp ${PROJECT_SOURCE_DIR}/copy/*.h
  ${PROJECT_SOURCE_DIR}/platform/*.cpp ${PROJECT_SOURCE_DIR}/platform/*.h)
set(LANXFER_LAYERS_CHECKED ${PROJECT_BINARY_DIR}/layers.checked)
add_custom_command(
  OUTPUT ${LANXFER_LAYERS_CHECKED}
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${LANXFER_LAYERS_CHECKED}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
  DEPENDS ${LANXFER_LAYER_FILES} ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
  COMMENT "Checking the includes of copy/ and platform/ against the layers"
  VERBATIM)
add_custom_target(lanxfer_layers DEPENDS ${LANXFER_LAYERS_CHECKED})
