# Installing lanxfer as a Linux tool: the program in bin/, its manual page in
# man1/, and a Debian package built by CPack from the same install rules.
include(GNUInstallDirs)

install(TARGETS lanxfer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page and the changelog go out compressed, as Debian's rules
# ask and as man and zless read them everywhere; the copyright file stays
# plain.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
find_program(LANXFER_GZIP gzip REQUIRED)
set(LANXFER_COMPRESSED "")
foreach(pair "${PROJECT_SOURCE_DIR}/man/lanxfer.1|lanxfer.1.gz" "${PROJECT_BINARY_DIR}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 plain)
  list(GET pair 1 compressed)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/${compressed}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${LANXFER_GZIP} -DIN=${plain} -DOUT=${PROJECT_BINARY_DIR}/${compressed}
            -P ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake
    DEPENDS ${plain} ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake
    VERBATIM)
  list(APPEND LANXFER_COMPRESSED ${PROJECT_BINARY_DIR}/${compressed})
endforeach()
add_custom_target(lanxfer_compressed_docs ALL DEPENDS ${LANXFER_COMPRESSED})
# `--target lanxfer` builds all that the install rules take.
add_dependencies(lanxfer lanxfer_compressed_docs)

install(FILES ${PROJECT_BINARY_DIR}/lanxfer.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
# The values reach cpack as they are written here: the description's
# C:\DATA is a backslash and a D, not an escape.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME lanxfer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The LANXFER developers")
set(CPACK_PACKAGE_CONTACT "LANXFER developers <lanxfer@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "copy files beside other users of a shared drive, with DOS-style names")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "lanxfer copies the files that match a name, a wildcard pattern, a directory\n"
    "or a drive to a directory, a drive or one file, one block at a time. It\n"
    "reads sources while others may go on using them, refuses to overwrite a\n"
    "destination that another program has open, holds each destination\n"
    "exclusively while it writes it, and waits with a prompt while a source is\n"
    "locked. Names may be written in DOS form (C:\\DATA\\*.TXT) or as Linux\n"
    "paths; the exit status tells whether every file was copied.")

# The package installs where the system's own tools live, whatever prefix a
# plain `cmake --install` would use.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those of the binary as built (libc6, libstdc++6 ...),
# so a sanitizer build or a newer compiler cannot ship a wrong Depends line.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
find_program(LANXFER_DPKG dpkg)
if(LANXFER_DPKG)
  execute_process(COMMAND ${LANXFER_DPKG} --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# Packages dated by the sources, not by the moment they were built.
find_program(LANXFER_GIT git)
set(CPACK_LANXFER_GIT "${LANXFER_GIT}")
set(CPACK_LANXFER_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_time.cmake")

# A source package must not carry the build trees or the repository.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
