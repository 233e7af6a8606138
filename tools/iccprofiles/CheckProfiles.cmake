# Runs iccprofiles into OUT and compares its output with the committed file
# below SOURCE.
set(generated graphics/colour/kvColorProfileData.inc)
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${GENERATOR} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "iccprofiles failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${generated} ${SOURCE}/${generated} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "${generated} differs from the generated ${OUT}/${generated}; run iccprofiles <repository>")
endif()
