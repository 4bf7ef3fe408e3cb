# The real binary, over pipes and in a terminal of its own (tmux on a
# private socket). The runner is shared by every end-to-end test.
add_library(lanxfer_binary_runner STATIC binary/runner.cpp)
target_include_directories(lanxfer_binary_runner PUBLIC ${LANXFER_HEADERS})
target_compile_definitions(lanxfer_binary_runner PUBLIC LANXFER_BINARY="$<TARGET_FILE:lanxfer>")
add_dependencies(lanxfer_binary_runner lanxfer)
target_link_libraries(lanxfer_binary_runner PUBLIC lanxfer_test_support)

# Starts a program where no thread can be made (ulimit -u reached).
add_executable(without_threads binary/without_threads.cpp)

add_executable(startup_test binary/startup_test.cpp)
target_link_libraries(startup_test PRIVATE lanxfer_binary_runner GTest::gtest_main)
gtest_discover_tests(startup_test NO_PRETTY_VALUES PROPERTIES TIMEOUT 60 LABELS binary)

# Probes over the console operations on a pseudo-terminal that the test plays.
add_library(lanxfer_probe_terminal STATIC binary/probe_terminal.cpp)
target_include_directories(lanxfer_probe_terminal PUBLIC ${LANXFER_HEADERS})
target_link_libraries(lanxfer_probe_terminal PUBLIC util)

# The cursor row on a pseudo-terminal, through a small probe program over
# the console operations and the real machine half.
add_executable(screen_probe binary/screen_probe.cpp)
target_link_libraries(screen_probe PRIVATE lanxfer_platform)
lanxfer_seam_halves(screen_probe "" lanxfer_host_machine)
add_executable(screen_test binary/screen_test.cpp)
target_compile_definitions(screen_test PRIVATE SCREEN_PROBE="$<TARGET_FILE:screen_probe>")
add_dependencies(screen_test screen_probe)
target_link_libraries(screen_test PRIVATE lanxfer_test_support lanxfer_probe_terminal GTest::gtest_main)
gtest_discover_tests(screen_test NO_PRETTY_VALUES PROPERTIES TIMEOUT 60 LABELS binary)

# Spinner frames on a pseudo-terminal, through a probe that draws them over
# the console operations and the real machine half.
add_executable(frames_probe binary/frames_probe.cpp)
target_link_libraries(frames_probe PRIVATE lanxfer_platform lanxfer_host_machine)
add_executable(frames_test binary/frames_test.cpp)
target_compile_definitions(frames_test PRIVATE FRAMES_PROBE="$<TARGET_FILE:frames_probe>")
add_dependencies(frames_test frames_probe)
target_link_libraries(frames_test PRIVATE lanxfer_probe_terminal GTest::gtest_main)
gtest_discover_tests(frames_test NO_PRETTY_VALUES PROPERTIES TIMEOUT 60 LABELS binary)
