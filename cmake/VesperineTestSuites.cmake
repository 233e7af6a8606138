# Run by CTest before the tests (see vesperine_tests in Vesperine.cmake):
# lists the cases of a test executable and registers one CTest entry per
# GoogleTest suite, "<folder>.<Suite>", running the executable with
# --gtest_filter=<Suite>.*. Suites named in ISOLATED get one entry per case,
# "<folder>.<Suite>.<Case>", each in its own process.
#
# Set by the caller: EXE, FOLDER, WORKDIR, ISOLATED (a list), TESTS_FILE,
# CALLER (the including file). The list is made again whenever the
# executable, this script or the caller is newer than TESTS_FILE.

if(NOT EXISTS "${TESTS_FILE}" OR NOT "${TESTS_FILE}" IS_NEWER_THAN "${EXE}"
   OR NOT "${TESTS_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
   OR NOT "${TESTS_FILE}" IS_NEWER_THAN "${CALLER}")
  execute_process(
    COMMAND "${EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKDIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
  endif()

  set(script "")
  set(suite "")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Suites start in column 0 and end with "."; typed and parameterised
    # ones carry a "# TypeParam = ..." comment after it.
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(FIND ISOLATED "${suite}" isolated)
      if(suite MATCHES "^DISABLED_")
        set(suite "")
      elseif(isolated EQUAL -1)
        string(APPEND script
          "add_test([==[${FOLDER}.${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
          "set_tests_properties([==[${FOLDER}.${suite}]==] PROPERTIES"
          " WORKING_DIRECTORY [==[${WORKDIR}]==] ENVIRONMENT VESPERINE_TEST=1)\n")
      endif()
    elseif(suite AND NOT isolated EQUAL -1 AND line MATCHES "^  ([^ #]+)")
      set(case "${CMAKE_MATCH_1}")
      if(NOT case MATCHES "^DISABLED_")
        string(APPEND script
          "add_test([==[${FOLDER}.${suite}.${case}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.${case}]==])\n"
          "set_tests_properties([==[${FOLDER}.${suite}.${case}]==] PROPERTIES"
          " WORKING_DIRECTORY [==[${WORKDIR}]==] ENVIRONMENT VESPERINE_TEST=1)\n")
      endif()
    endif()
  endforeach()
  file(WRITE "${TESTS_FILE}" "${script}")
endif()
include("${TESTS_FILE}")
