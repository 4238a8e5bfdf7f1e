# Installs the build into a fresh prefix and checks that the programs and
# the Tiled extension are where the README says.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(program chipcut mapbake mapview mapcut)
  if(NOT EXISTS ${PREFIX}/bin/${program})
    message(FATAL_ERROR "${program} is not installed in bin/")
  endif()
endforeach()
set(extension share/chipcut-mapbake-mapview/tiled/consolemap/main.js)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                        ${PREFIX}/${extension} ${SOURCE}/tiled/consolemap/main.js
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${extension} is missing or not the extension's source")
endif()
file(REMOVE_RECURSE ${PREFIX})
