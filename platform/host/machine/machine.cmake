# The Linux machine half of the seam: process, terminal, keys, screen, clock,
# drives. The decoders and the screen model are pure and tested on their own.
# A file belongs here when the state it owns is the machine's: the process
# and its signals, the terminal's modes, the screen and its cursor, the key
# source, standard output, the clock, the floppy drives' sectors. It
# includes its own folder, the seam (platform/dos_bios.h) and
# platform/host/shared/, never the file half; cmake/check_layers.cmake
# refuses anything else.
#
# Each piece of state is owned by one file and changed only through that
# file's header. Calls go one way, down this list, never back up, and a
# file's includes name the headers of the files it calls:
#   process.cpp, output.cpp
#     -> screen.cpp (the cursor model; screen_model.cpp its pure rules)
#       -> keys.cpp (the key source, a report among the keys)
#         -> terminal.cpp (set-up, the ways out, where answers arrive)
#           -> cursor_shape.cpp
#             -> gathered_output.cpp (standard output gathered, the held frame)
#               -> screen_writes.cpp (writes, auto-wrap)
#                 -> screen_choice.cpp, key_modes.cpp
# A file may skip levels (output.cpp writes through screen_writes.cpp).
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
