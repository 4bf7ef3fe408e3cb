# Compresses one file as Debian wants its manual pages and changelogs: the
# best compression, and no name or time stored, so that two builds of the
# same sources give the same bytes.
#   cmake -DGZIP=<gzip> -DIN=<file> -DOUT=<file.gz> -P gzip.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GZIP} -9 -n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip of ${IN} failed: ${status}")
endif()
