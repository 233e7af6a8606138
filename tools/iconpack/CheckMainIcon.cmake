# Runs make-main-icon into OUT and compares its output with the committed
# icon below SOURCE.
set(committed resources/GROUP_ICON/MAINICON.ico)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${GENERATOR} ${OUT}/MAINICON.ico RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make-main-icon failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/MAINICON.ico ${SOURCE}/${committed} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "${committed} differs from the generated ${OUT}/MAINICON.ico; run make-main-icon ${committed}")
endif()
