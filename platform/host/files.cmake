# The Linux file half of the seam: names, search, sharing, locks, dates.
add_library(lanxfer_host_files STATIC
  platform/host/errors.cpp
  platform/host/names.cpp
  platform/host/case_lookup.cpp
  platform/host/sharing.cpp
  platform/host/transfer.cpp
  platform/host/find.cpp
  platform/host/dates.cpp)
