# The console operations over the scripted machine, and the pure parts of the
# Linux machine half.
add_executable(console_test machine/console_test.cpp)
target_link_libraries(console_test PRIVATE lanxfer_platform lanxfer_scripted_machine GTest::gtest_main)
lanxfer_seam_halves(console_test "" lanxfer_scripted_machine)
gtest_discover_tests(console_test NO_PRETTY_VALUES PROPERTIES LABELS machine)

add_executable(host_machine_test
  machine/key_decoder_test.cpp
  machine/clock_test.cpp
  machine/screen_model_test.cpp
  machine/drives_test.cpp
  machine/screen_writes_test.cpp)
target_link_libraries(host_machine_test PRIVATE lanxfer_host_machine GTest::gtest_main)
gtest_discover_tests(host_machine_test NO_PRETTY_VALUES PROPERTIES LABELS machine)
