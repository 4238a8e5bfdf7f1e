# Makes the Debian package of the build (as its package target does, into
# a scratch directory), lists it with dpkg-deb -c, checks that it holds
# what the README says, and has lintian check it: any error or warning
# fails. Without lintian or dpkg-deb it says so, which the test takes as
# skipped.
cmake_policy(VERSION 3.16)
find_program(LINTIAN lintian)
find_program(DPKG_DEB dpkg-deb)
if(NOT LINTIAN OR NOT DPKG_DEB)
  message("Skipped: lintian and dpkg-deb are needed (.ci/install installs them)")
  return()
endif()

file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD}/CPackConfig.cmake -B ${OUT}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB packages ${OUT}/*.deb)
list(LENGTH packages count)
if(NOT status EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages (status ${status}):\n${out}")
endif()

execute_process(COMMAND ${DPKG_DEB} -c ${packages} RESULT_VARIABLE status
                OUTPUT_VARIABLE listing)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -c failed: ${status}")
endif()
set(paths)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line ${lines})
  if(line MATCHES " \\./(.*)$")
    list(APPEND paths ${CMAKE_MATCH_1})
  endif()
endforeach()

set(doc usr/share/doc/chipcut-mapbake-mapview)
set(expected usr/share/chipcut-mapbake-mapview/tiled/consolemap/main.js
             ${doc}/README.md ${doc}/copyright ${doc}/changelog.gz)
foreach(program ${PROGRAMS})
  list(APPEND expected usr/bin/${program} usr/share/man/man1/${program}.1.gz)
endforeach()
file(GLOB_RECURSE docs RELATIVE ${SOURCE}/docs ${SOURCE}/docs/*)
foreach(file ${docs})
  list(APPEND expected ${doc}/docs/${file})
endforeach()
foreach(path ${expected})
  if(NOT path IN_LIST paths)
    message(FATAL_ERROR "The package lacks /${path}:\n${listing}")
  endif()
endforeach()

# lintian says that it should not run as root, and then does.
execute_process(COMMAND ${LINTIAN} --fail-on error,warning ${packages}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR out MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian (status ${status}):\n${out}${err}")
endif()
file(REMOVE_RECURSE ${OUT})
