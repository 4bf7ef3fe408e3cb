# Installing lanxfer as a Linux tool: the program in bin/, its manual page in
# man1/, and a Debian package built by CPack from the same install rules.
include(GNUInstallDirs)

install(TARGETS lanxfer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../man/lanxfer.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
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

# A source package must not carry the build trees or the repository.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
