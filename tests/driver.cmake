# The copy driver end to end against the scripted machine and real files.
add_executable(driver_test
  driver/fixture.cpp
  driver/resolve_test.cpp
  driver/copy_test.cpp
  driver/prompts_test.cpp
  driver/words_test.cpp
  driver/shown_name_test.cpp
  driver/reads_test.cpp
  driver/listing_test.cpp)
target_link_libraries(driver_test PRIVATE lanxfer_test_support lanxfer_fuse_server lanxfer_copy lanxfer_scripted_machine GTest::gtest_main)
lanxfer_seam_halves(driver_test lanxfer_host_files lanxfer_scripted_machine)
gtest_discover_tests(driver_test DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES PROPERTIES TIMEOUT 60 LABELS driver)

# The copy driver over a file half that answers what the test sets: codes a
# real disk gives only by chance, and the exact opens a copy asks for.
add_executable(driver_seam_test driver/seam_test.cpp driver/fixture.cpp)
target_link_libraries(driver_seam_test PRIVATE lanxfer_test_support lanxfer_copy lanxfer_recording_files lanxfer_scripted_machine
  GTest::gtest_main)
lanxfer_seam_halves(driver_seam_test lanxfer_recording_files lanxfer_scripted_machine)
gtest_discover_tests(driver_seam_test NO_PRETTY_VALUES PROPERTIES TIMEOUT 60 LABELS driver)
