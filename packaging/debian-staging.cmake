# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on the staged files before it packs them, to give them the
# shape Debian wants: manual pages compressed with gzip -9n (no name or time
# stamp in the header, so the package is the same on every build), and the
# package's changelog in Debian's format as usr/share/doc/namekeep/changelog.gz,
# compressed the same way. `cmake --install` leaves the pages plain and
# installs no changelog: NEWS.md tells the same story for every install.
function(gzip_into source target)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${source} failed")
  endif()
endfunction()

file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  gzip_into("${page}" "${page}.gz")
  file(REMOVE "${page}")
endforeach()

file(GLOB doc_dirs LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/namekeep")
if(NOT doc_dirs)
  message(FATAL_ERROR "no share/doc/namekeep among the staged files")
endif()
foreach(doc_dir IN LISTS doc_dirs)
  gzip_into("${CPACK_NAMEKEEP_DEBIAN_CHANGELOG}" "${doc_dir}/changelog.gz")
endforeach()
