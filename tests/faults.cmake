# The fault sweep (tests/faults/sweep, run by .ci/run) fails each system
# call of a real run in turn through strace; a close it fails through this
# preloaded library, which releases the descriptor as Linux does. Built
# without the sanitizers, which would have to come first in the program.
add_library(lanxfer_close_shim MODULE faults/close_shim.cpp)
set_property(TARGET lanxfer_close_shim PROPERTY COMPILE_OPTIONS "")
set_property(TARGET lanxfer_close_shim PROPERTY LINK_OPTIONS "")

# The faults the sweep found, each a row that fails its kind of call in
# turn: a few seconds, so a test of the suite, where the whole sweep is not.
add_test(NAME faults.rows
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/faults/sweep $<TARGET_FILE:lanxfer> --rows
          --close-shim $<TARGET_FILE:lanxfer_close_shim> --jobs 2)
set_tests_properties(faults.rows PROPERTIES TIMEOUT 120)
