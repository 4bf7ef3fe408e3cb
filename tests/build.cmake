# The build's own rules: the layer check refuses an include against the
# direction of the layers, and an include from one half of the host into the
# other.
add_test(NAME build.layer_check_refuses_upward_includes
  COMMAND ${CMAKE_COMMAND} -DCHECK=${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layer_check -P ${CMAKE_CURRENT_LIST_DIR}/build/layer_check_test.cmake)
set_tests_properties(build.layer_check_refuses_upward_includes PROPERTIES TIMEOUT 60 LABELS build)
