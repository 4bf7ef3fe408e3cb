# Fails when a file of copy/ or platform/ includes against the direction of
# the layers:
#   copy/            copy/, the platform operations' headers and the seam's
#                    words (platform/*.h other than the seam's calls,
#                    platform/dos_bios.h)
#   platform/        platform/, never platform/host/
#   platform/host/files/     its own folder, platform/host/shared/ and the
#                            seam, platform/dos_bios.h
#   platform/host/machine/   the same, with machine/ for files/: neither
#                            half of the host includes the other
#   platform/host/shared/    (and any other file of platform/host/) itself
#                            and the seam
# and when a file above platform/host/ includes a C or system header
# (<unistd.h>, <sys/stat.h> ...) or a part of the C++ library that reaches
# the system past the seam (files, streams, errno, signals, clocks,
# threads): only the Linux side may see Linux.
#
#   cmake -DROOT=<source tree> [-DSTAMP=<file touched when all is well>] -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "check_layers: ROOT is not set")
endif()

file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/copy/*.cpp ${ROOT}/copy/*.h ${ROOT}/platform/*.cpp ${ROOT}/platform/*.h)
list(SORT files)

set(system_parts cerrno csignal ctime chrono thread filesystem fstream iostream cstdio)
set(refused "")
foreach(file IN LISTS files)
  if(file MATCHES "^platform/host/(files|machine)/")
    set(layer host)
    set(half ${CMAKE_MATCH_1})
  elseif(file MATCHES "^platform/host/")
    set(layer host)
    set(half shared)
  elseif(file MATCHES "^platform/")
    set(layer platform)
  else()
    set(layer copy)
  endif()
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "include[ \t]*\"([^\"]*)\"")
      set(header ${CMAKE_MATCH_1})
      set(allowed FALSE)
      if(layer STREQUAL "copy")
        if(header MATCHES "^copy/" OR
           (header MATCHES "^platform/[^/]+\\.h$" AND NOT header STREQUAL "platform/dos_bios.h"))
          set(allowed TRUE)
        endif()
      elseif(layer STREQUAL "platform")
        if(header MATCHES "^platform/" AND NOT header MATCHES "^platform/host/")
          set(allowed TRUE)
        endif()
      else()
        if(header MATCHES "^platform/host/(${half}|shared)/" OR header STREQUAL "platform/dos_bios.h")
          set(allowed TRUE)
        endif()
      endif()
      if(NOT allowed)
        list(APPEND refused "${file} includes \"${header}\", against the layers")
      endif()
    elseif(line MATCHES "include[ \t]*<([^>]*)>" AND NOT layer STREQUAL "host")
      set(header ${CMAKE_MATCH_1})
      if(header MATCHES "\\.h$" OR header IN_LIST system_parts)
        list(APPEND refused "${file} includes <${header}>: the system belongs under platform/host/")
      endif()
    endif()
  endforeach()
endforeach()

if(refused)
  list(JOIN refused "\n  " text)
  message(FATAL_ERROR "The layers are copy/ -> platform/ -> platform/dos_bios.h -> platform/host/, "
                      "whose files/ and machine/ share only platform/host/shared/:\n  ${text}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
