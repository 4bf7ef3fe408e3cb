# The Linux file half of the seam: names, search, sharing, locks, dates.
# A file belongs here when the state it owns is about files: the drive
# table, the open handles, what is read ahead and written behind, what is
# remembered between calls. It includes its own folder, the seam
# (platform/dos_bios.h) and platform/host/shared/, never the machine half;
# cmake/check_layers.cmake refuses anything else.
add_library(lanxfer_host_files STATIC
  platform/host/files/errors.cpp
  platform/host/files/names.cpp
  platform/host/files/removal.cpp
  platform/host/files/resolve_name.cpp
  platform/host/files/drive_table.cpp
  platform/host/files/mounts.cpp
  platform/host/files/case_lookup.cpp
  platform/host/files/device_kind.cpp
  platform/host/files/kept_descriptor.cpp
  platform/host/files/sharing_locks.cpp
  platform/host/files/sharing.cpp
  platform/host/files/handles.cpp
  platform/host/files/between_calls.cpp
  platform/host/files/transfer.cpp
  platform/host/files/read_ahead.cpp
  platform/host/files/lock_test_beside.cpp
  platform/host/files/write_behind.cpp
  platform/host/files/kernel_copy.cpp
  platform/host/files/find.cpp
  platform/host/files/work_ahead.cpp
  platform/host/files/dates.cpp)
target_include_directories(lanxfer_host_files PUBLIC ${LANXFER_HEADERS})
