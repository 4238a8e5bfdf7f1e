# The sources of a Debian source package for a library that a cross build
# compiles itself, as the native build links Debian's binary package:
#
#   debian_source(PACKAGE FILE VAR)
#
# sets the cache variable VAR to the directory of the package's sources
# (the one holding FILE), fetched once into the build directory with
# apt-get source PACKAGE (which needs deb-src in apt's sources), unless VAR
# names a directory already.
function(debian_source package file var)
  set(${var} "" CACHE PATH "${package}'s sources for a cross build")
  if(${var})
    return()
  endif()
  set(fetch_dir ${PROJECT_BINARY_DIR}/${package}-source)
  file(GLOB found LIST_DIRECTORIES true ${fetch_dir}/${package}-*/${file})
  if(NOT found)
    file(MAKE_DIRECTORY ${fetch_dir})
    message(STATUS "Fetching ${package}'s Debian source package into ${fetch_dir}")
    execute_process(COMMAND apt-get source ${package}
      WORKING_DIRECTORY ${fetch_dir} RESULT_VARIABLE failed OUTPUT_QUIET)
    file(GLOB found ${fetch_dir}/${package}-*/${file})
    if(failed OR NOT found)
      message(FATAL_ERROR "This build needs ${package}'s sources: run "
        "'apt-get source ${package}' (with deb-src in apt's sources) or give "
        "-D${var}=DIR")
    endif()
  endif()
  list(GET found 0 header)
  get_filename_component(dir ${header} DIRECTORY)
  set(${var} ${dir} CACHE PATH "${package}'s sources for a cross build" FORCE)
endfunction()
