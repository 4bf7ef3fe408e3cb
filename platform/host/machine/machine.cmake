# The Linux machine half of the seam: process, terminal, keys, screen, clock,
# drives. The decoders and the screen model are pure and tested on their own.
# A file belongs here when the state it owns is the machine's: the process
# and its signals, the terminal's modes, the screen and its cursor, the key
# source, standard output, the clock, the floppy drives' sectors. It
# includes its own folder, the seam (platform/dos_bios.h) and
# platform/host/shared/, never the file half; cmake/check_layers.cmake
# refuses anything else.
add_library(lanxfer_host_machine STATIC
  platform/host/machine/process.cpp
  platform/host/machine/terminal.cpp
  platform/host/machine/cursor_shape.cpp
  platform/host/machine/gathered_output.cpp
  platform/host/machine/screen_writes.cpp
  platform/host/machine/screen_choice.cpp
  platform/host/machine/key_modes.cpp
  platform/host/machine/keys.cpp
  platform/host/machine/key_decoder.cpp
  platform/host/machine/screen.cpp
  platform/host/machine/output.cpp
  platform/host/machine/screen_model.cpp
  platform/host/machine/clock.cpp
  platform/host/machine/drives.cpp)
target_include_directories(lanxfer_host_machine PUBLIC ${LANXFER_HEADERS})
# A signal that ends the program first writes out what the file half holds
# back for the copy: process.cpp calls it through platform/host/shared/ending.h,
# which the file half implements, so the link goes down to the file half.
target_link_libraries(lanxfer_host_machine PUBLIC lanxfer_host_files)
