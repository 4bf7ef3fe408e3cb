# Read by cpack as it builds each package. The archives and every file in
# them carry the time that SOURCE_DATE_EPOCH names, so that two builds of the
# same sources give the same bytes; when the environment leaves it unset, the
# time of the sources' last commit stands in. Outside a repository, without
# git or without either, the files carry the time they were staged.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_LANXFER_GIT)
  execute_process(COMMAND "${CPACK_LANXFER_GIT}" -C "${CPACK_LANXFER_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE lanxfer_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE lanxfer_status ERROR_QUIET)
  if(lanxfer_status EQUAL 0 AND lanxfer_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${lanxfer_epoch}")
  endif()
endif()
