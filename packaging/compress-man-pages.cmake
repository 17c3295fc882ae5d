# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on the staged files before it packs them: Debian keeps manual
# pages compressed with gzip -9n (no name or time stamp in the header, so the
# package is the same on every build). `cmake --install` leaves them plain.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${page} failed")
  endif()
endforeach()
