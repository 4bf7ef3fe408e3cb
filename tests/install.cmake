# lanxfer as an installed tool: its manual page, an install tree under a
# prefix, and the Debian package. The scripts exit 77 when a tool they need is
# missing, which ctest reports as skipped.
set(LANXFER_INSTALL_TESTS ${CMAKE_CURRENT_LIST_DIR}/install)

add_test(NAME install.manual_formats_cleanly
  COMMAND sh ${LANXFER_INSTALL_TESTS}/manual_lint.sh ${PROJECT_SOURCE_DIR}/man/lanxfer.1)
add_test(NAME install.manual_has_every_message
  COMMAND sh ${LANXFER_INSTALL_TESTS}/manual_messages.sh ${PROJECT_SOURCE_DIR}/man/lanxfer.1
          ${PROJECT_SOURCE_DIR}/copy)
add_test(NAME install.prefix_tree
  COMMAND sh ${LANXFER_INSTALL_TESTS}/install_tree.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
add_test(NAME install.debian_package
  COMMAND sh ${LANXFER_INSTALL_TESTS}/debian_package.sh ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR})

set_tests_properties(install.manual_formats_cleanly install.manual_has_every_message
  install.prefix_tree install.debian_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS install)
# Both run the build tree's install rules, which write its install manifest.
set_tests_properties(install.prefix_tree install.debian_package
  PROPERTIES RESOURCE_LOCK lanxfer_install_rules)

# Every command of the manual's EXAMPLES, run as written in a mount namespace
# of its own (root only; skipped otherwise).
add_test(NAME install.manual_examples_run
  COMMAND sh ${LANXFER_INSTALL_TESTS}/manual_examples.sh ${PROJECT_SOURCE_DIR}/man/lanxfer.1 $<TARGET_FILE:lanxfer>)
set_tests_properties(install.manual_examples_run PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS install)
