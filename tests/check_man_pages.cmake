# Formats every manual page with groff's manual macros and every warning
# turned on (groff -man -ww -z) and fails on any word groff says.
# Without groff it says so, which the test takes as skipped.
find_program(GROFF groff)
if(NOT GROFF)
  message("Skipped: groff is not installed (Debian groff-base; .ci/install installs it)")
  return()
endif()
file(GLOB pages ${PAGES_DIR}/*.1)
if(NOT pages)
  message(FATAL_ERROR "no manual pages in ${PAGES_DIR}")
endif()
foreach(page ${pages})
  execute_process(COMMAND ${GROFF} -man -ww -z ${page}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "groff on ${page} (status ${status}):\n${out}")
  endif()
endforeach()
