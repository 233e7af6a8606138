# Runs unicodegen into OUT and compares every table with the committed one
# below SOURCE.
set(tables
  foundation/strings/kvCaseFoldData.inc
  platform/kernel/text/osCaseUpperData.inc
  platform/kernel/text/osCaseLowerData.inc
  graphics/text/kvUnicodeMarksData.inc
  foundation/system/winNamedCharsData.inc)
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${GENERATOR} ${UCD} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "unicodegen failed (${rc})")
endif()
foreach(t ${tables})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${t} ${SOURCE}/${t} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${t} differs from the generated ${OUT}/${t}; run unicodegen ${UCD} <repository>")
  endif()
endforeach()
