# The real binary, over pipes and in a terminal of its own (tmux on a
# private socket). The runner is shared by every end-to-end test.
add_library(lanxfer_binary_runner STATIC binary/runner.cpp)
target_compile_definitions(lanxfer_binary_runner PUBLIC LANXFER_BINARY="$<TARGET_FILE:lanxfer>")
add_dependencies(lanxfer_binary_runner lanxfer)

add_executable(startup_test binary/startup_test.cpp)
target_link_libraries(startup_test PRIVATE lanxfer_binary_runner GTest::gtest_main)
gtest_discover_tests(startup_test)
