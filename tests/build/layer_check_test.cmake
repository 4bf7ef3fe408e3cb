# The layer check over small trees: a tree whose includes follow the layers,
# and that tree with one file added, which the check must accept or refuse.
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch directory> -P layer_check_test.cmake
cmake_minimum_required(VERSION 3.25)
set(failures "")
set(row_number 0)

# A tree shaped like the program's, every include in it allowed.
function(write_clean_tree root)
  file(WRITE ${root}/copy/run_state.h "#pragma once\n#include <cstdint>\n")
  file(WRITE ${root}/copy/run.cpp
       "#include \"copy/run_state.h\"\n#include \"platform/console.h\"\n#include <string>\n")
  file(WRITE ${root}/platform/console.h "#pragma once\n")
  file(WRITE ${root}/platform/dos_bios.h "#pragma once\n")
  file(WRITE ${root}/platform/console.cpp
       "#include \"platform/console.h\"\n#include \"platform/dos_bios.h\"\n")
  file(WRITE ${root}/platform/host/shared/retry.h "#pragma once\n#include <cerrno>\n#include \"platform/dos_bios.h\"\n")
  file(WRITE ${root}/platform/host/machine/keys.h "#pragma once\n")
  file(WRITE ${root}/platform/host/machine/keys.cpp
       "#include <unistd.h>\n#include <sys/stat.h>\n#include \"platform/dos_bios.h\"\n"
       "#include \"platform/host/machine/keys.h\"\n#include \"platform/host/shared/retry.h\"\n")
  file(WRITE ${root}/platform/host/files/handles.h "#pragma once\n")
  file(WRITE ${root}/platform/host/files/transfer.cpp
       "#include <fcntl.h>\n#include \"platform/dos_bios.h\"\n"
       "#include \"platform/host/files/handles.h\"\n#include \"platform/host/shared/retry.h\"\n")
endfunction()

# One row: `file` (empty: none) with `text` added to a clean tree; `refused`
# says whether the check must fail, and then its message names the file.
function(row name refused file text)
  math(EXPR number "${row_number} + 1")
  set(row_number ${number} PARENT_SCOPE)
  set(root ${WORK}/${number})
  file(REMOVE_RECURSE ${root})
  write_clean_tree(${root})
  if(file)
    file(WRITE ${root}/${file} "${text}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DSTAMP=${root}/checked -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(problem "")
  if(refused)
    if(status EQUAL 0)
      set(problem "accepted")
    elseif(NOT err MATCHES "${file} includes")
      set(problem "refused without naming ${file}:\n${err}")
    elseif(EXISTS ${root}/checked)
      set(problem "refused, yet its stamp was written")
    endif()
  else()
    if(NOT status EQUAL 0)
      set(problem "refused:\n${err}")
    elseif(NOT EXISTS ${root}/checked)
      set(problem "accepted without writing its stamp")
    endif()
  endif()
  if(problem)
    set(failures "${failures}\n${name}: ${problem}" PARENT_SCOPE)
  endif()
endfunction()

row("a tree that follows the layers" FALSE "" "")
row("copy/ uses both platform headers and the C++ library" FALSE copy/copy_file.cpp
    "#include \"platform/console.h\"\n#include \"platform/file_services.h\"\n#include <cstring>\n")
row("copy/ reaching past the operations to the seam" TRUE copy/copy_file.cpp
    "#include \"platform/dos_bios.h\"\n")
row("copy/ reaching into the host" TRUE copy/copy_file.cpp "#include \"platform/host/files/handles.h\"\n")
row("copy/ including a test's header" TRUE copy/copy_file.cpp "#include \"tests/driver/fixture.h\"\n")
row("copy/ including a system header" TRUE copy/spinner.cpp "#include <unistd.h>\n")
row("platform/ including the driver" TRUE platform/file_services.cpp "#include \"copy/run_state.h\"\n")
row("platform/ including the driver, written with blanks" TRUE platform/file_services.cpp
    "  #  include   \"copy/run_state.h\"\n")
row("platform/ reaching into the host" TRUE platform/console.cpp "#include \"platform/host/machine/keys.h\"\n")
row("platform/ including a system header" TRUE platform/file_services.h "#include <sys/stat.h>\n")
row("platform/ opening files past the seam" TRUE platform/file_services.cpp "#include <fstream>\n")
row("copy/ reading errno" TRUE copy/run.cpp "#include <cerrno>\n")
row("the host calling up into the platform operations" TRUE platform/host/machine/screen.cpp
    "#include \"platform/console.h\"\n")
row("the host calling up into the driver" TRUE platform/host/files/find.cpp "#include \"copy/run_state.h\"\n")
row("the machine half reaching into the file half" TRUE platform/host/machine/process.cpp
    "#include \"platform/host/shared/retry.h\"\n#include \"platform/host/files/handles.h\"\n")
row("the file half reaching into the machine half" TRUE platform/host/files/drive_table.cpp
    "#include \"platform/host/machine/keys.h\"\n")
row("a shared header reaching into a half" TRUE platform/host/shared/ending.h
    "#pragma once\n#include \"platform/host/files/handles.h\"\n")
row("a file loose in platform/host/ reaching into a half" TRUE platform/host/stray.cpp
    "#include \"platform/host/machine/keys.h\"\n")
row("a half naming another folder that starts like its own" TRUE platform/host/files/find.cpp
    "#include \"platform/host/filesystem/names.h\"\n")

if(failures)
  message(FATAL_ERROR "layer check:${failures}")
endif()
