# The file services: their rules against a recording seam, and the Linux
# file half on real files.
add_executable(file_rules_test
  file_rules_test.cpp
  file_words_test.cpp
  recording/recording_files.cpp
  ${CMAKE_SOURCE_DIR}/platform/file_services.cpp)
target_link_libraries(file_rules_test PRIVATE GTest::gtest_main)
gtest_discover_tests(file_rules_test)

add_executable(host_files_test
  host_files_test.cpp
  host_buffers_test.cpp
  host_sharing_test.cpp
  host_names_test.cpp
  host_test_support.cpp
  fuse/served_files.cpp
  ${CMAKE_SOURCE_DIR}/platform/file_services.cpp)
target_link_libraries(host_files_test PRIVATE lanxfer_host_files GTest::gtest_main)
gtest_discover_tests(host_files_test)
