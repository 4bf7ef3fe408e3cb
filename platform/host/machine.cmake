# The Linux machine half of the seam: process, terminal, keys, screen, clock,
# drives. The decoders and the screen model are pure and tested on their own.
add_library(lanxfer_host_machine STATIC
  platform/host/process.cpp
  platform/host/terminal.cpp
  platform/host/cursor_shape.cpp
  platform/host/gathered_output.cpp
  platform/host/screen_writes.cpp
  platform/host/screen_choice.cpp
  platform/host/key_modes.cpp
  platform/host/keys.cpp
  platform/host/key_decoder.cpp
  platform/host/screen.cpp
  platform/host/output.cpp
  platform/host/screen_model.cpp
  platform/host/clock.cpp
  platform/host/drives.cpp)
target_include_directories(lanxfer_host_machine PUBLIC ${LANXFER_HEADERS})
# A signal that ends the program first writes out what the file half holds
# back for the copy.
target_link_libraries(lanxfer_host_machine PUBLIC lanxfer_host_files)
