# Draws the samples afresh and compares them with the committed ones.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${GENERATOR} ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "draw_samples failed")
endif()
foreach(name field.bmp field.rme field.png field.tsx field.tmx field-map.bmp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                  ${OUT}/${name} ${SAMPLES}/${name} RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "samples/${name} differs from what draw_samples draws; "
                        "run draw_samples samples to redraw it")
  endif()
endforeach()
