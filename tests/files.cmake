# The file services: their rules against a recording seam, and the Linux
# file half on real files.
add_executable(file_rules_test
  files/file_rules_test.cpp
  files/file_words_test.cpp)
target_link_libraries(file_rules_test PRIVATE lanxfer_test_support lanxfer_platform lanxfer_recording_files GTest::gtest_main)
lanxfer_seam_halves(file_rules_test lanxfer_recording_files "")
gtest_discover_tests(file_rules_test NO_PRETTY_VALUES PROPERTIES LABELS files)

add_executable(host_files_test
  files/host_files_test.cpp
  files/host_buffers_test.cpp
  files/host_sharing_test.cpp
  files/host_names_test.cpp
  files/host_errors_test.cpp
  files/host_work_ahead_test.cpp
  files/host_lock_test_beside_test.cpp
  files/host_test_support.cpp)
target_link_libraries(host_files_test PRIVATE lanxfer_test_support lanxfer_fuse_server lanxfer_platform lanxfer_host_files GTest::gtest_main)
lanxfer_seam_halves(host_files_test lanxfer_host_files "")
gtest_discover_tests(host_files_test NO_PRETTY_VALUES PROPERTIES LABELS files)
