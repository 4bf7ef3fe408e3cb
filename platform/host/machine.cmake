# The Linux machine half of the seam: process, terminal, keys, clock, drives.
add_library(lanxfer_host_machine STATIC
  platform/host/process.cpp
  platform/host/terminal.cpp
  platform/host/keys.cpp
  platform/host/clock.cpp
  platform/host/drives.cpp)
