# Installs the build into a fresh prefix and checks that the programs,
# their manual pages, the documents and the Tiled extension are where the
# README says.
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
  if(NOT EXISTS ${PREFIX}/share/man/man1/${program}.1.gz AND
     NOT EXISTS ${PREFIX}/share/man/man1/${program}.1)
    message(FATAL_ERROR "${program}'s manual page is not in share/man/man1/")
  endif()
endforeach()
foreach(document README.md copyright docs/field.d.png)
  if(NOT EXISTS ${PREFIX}/share/doc/chipcut-mapbake-mapview/${document})
    message(FATAL_ERROR "${document} is not in share/doc/chipcut-mapbake-mapview/")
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
