# The whole copy with the real binary: in a terminal of its own (tmux), and
# beside other users that hold its files (flock, lockf, plain opens, a
# second run of the program).
add_library(lanxfer_end_to_end_support STATIC end_to_end/support.cpp)
target_link_libraries(lanxfer_end_to_end_support PUBLIC lanxfer_binary_runner)

# A helper that opens a file the instant it is cut, for the races.
add_executable(cut_watcher end_to_end/cut_watcher.cpp)

foreach(name holders terminal status names words races reads closes endings spinner_width job_control kernel_copy descriptors)
  add_executable(end_to_end_${name}_test end_to_end/${name}_test.cpp)
  target_link_libraries(end_to_end_${name}_test PRIVATE lanxfer_end_to_end_support GTest::gtest_main)
  gtest_discover_tests(end_to_end_${name}_test NO_PRETTY_VALUES PROPERTIES TIMEOUT 90 LABELS end_to_end)
endforeach()
target_compile_definitions(end_to_end_races_test PRIVATE CUT_WATCHER="$<TARGET_FILE:cut_watcher>")
add_dependencies(end_to_end_races_test cut_watcher)
target_compile_definitions(end_to_end_endings_test PRIVATE WITHOUT_THREADS="$<TARGET_FILE:without_threads>")
add_dependencies(end_to_end_endings_test without_threads)
# A FUSE disk served by the test itself, whose closes and reads fail.
target_link_libraries(end_to_end_closes_test PRIVATE lanxfer_fuse_server)
# Preloaded into the program: holds the return of a kernel copy's run, or
# signals the program right after a rename, so that a signal lands in that
# very moment; or keeps a file on a standard descriptor for a while.
add_library(preload_shim MODULE end_to_end/preload_shim.cpp)
foreach(name kernel_copy races descriptors)
  target_compile_definitions(end_to_end_${name}_test PRIVATE PRELOAD_SHIM="$<TARGET_FILE:preload_shim>")
  add_dependencies(end_to_end_${name}_test preload_shim)
endforeach()
