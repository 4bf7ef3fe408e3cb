# The copy driver end to end against the scripted machine and real files.
add_executable(driver_test
  driver/fixture.cpp
  driver/resolve_test.cpp
  driver/copy_test.cpp
  driver/prompts_test.cpp)
target_link_libraries(driver_test PRIVATE lanxfer_copy lanxfer_platform lanxfer_host_files
  lanxfer_scripted_machine GTest::gtest_main)
gtest_discover_tests(driver_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)
