# The Linux file half of the seam: names, search, sharing, locks, dates.
add_library(lanxfer_host_files STATIC
  platform/host/errors.cpp
  platform/host/names.cpp
  platform/host/resolve_name.cpp
  platform/host/drive_table.cpp
  platform/host/mounts.cpp
  platform/host/case_lookup.cpp
  platform/host/sharing.cpp
  platform/host/handles.cpp
  platform/host/between_calls.cpp
  platform/host/transfer.cpp
  platform/host/read_ahead.cpp
  platform/host/write_behind.cpp
  platform/host/kernel_copy.cpp
  platform/host/find.cpp
  platform/host/dates.cpp)
target_include_directories(lanxfer_host_files PUBLIC ${LANXFER_HEADERS})
