# Helpers shared by every folder's CMakeLists.

# Standard and GoogleTest headers compiled once per target into a
# precompiled header (cmake/pch/), unless VESPERINE_PCH is off. Only
# standard and GoogleTest headers go there: the project's own change too often.
option(VESPERINE_PCH "Precompile the common standard and GoogleTest headers" ON)

# vesperine_precompile(<target> <header below cmake/pch>)
function(vesperine_precompile target header)
  if(VESPERINE_PCH)
    target_precompile_headers(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch/${header}>")
  endif()
endfunction()

# vesperine_library(<name> [DEPS <targets>...] [EXCLUDE <paths>...])
# One static library from every .cpp below the calling folder, leaving out
# the EXCLUDE sub-folders or files (relative to the folder): libraries of
# their own, or small targets living in their subsystem's folder.
function(vesperine_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    set(ex ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    foreach(src ${srcs})
      string(FIND "${src}/" "${ex}/" at)
      if(at EQUAL 0)
        list(REMOVE_ITEM srcs ${src})
      endif()
    endforeach()
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  vesperine_precompile(${name} Std.h)
endfunction()

# vesperine_embed_resources(<target> <folder>...)
# Compiles the files below the folders into <target> as the program's
# resource table. The first folder level is the resource type, the file name
# without its last extension the resource name. Every executable that links
# the platform layer calls this once (with no folder for an empty table).
function(vesperine_embed_resources target)
  set(files "")
  set(roots "")
  foreach(dir ${ARGN})
    get_filename_component(abs ${dir} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${abs}/*)
    list(APPEND files ${found})
    list(APPEND roots ${abs})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  string(REPLACE ";" "|" roots_arg "${roots}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DROOTS=${roots_arg}"
            -P ${PROJECT_SOURCE_DIR}/platform/resources/EmbedResources.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/platform/resources/EmbedResources.cmake
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  # Its own translation unit: the platform header it includes must not meet
  # the TRUE and FALSE macros of the C libraries' headers a batch may hold.
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# vesperine_executable(<name> SOURCES <files>... [LIBS <targets>...] [RESOURCES <folders>...])
function(vesperine_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;RESOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  vesperine_embed_resources(${name} ${ARG_RESOURCES})
endfunction()

# vesperine_tests(<folder> LIBS <targets>... [ISOLATED <suites>...] [EXCLUDE <paths>...])
# One test executable per source folder from tests/<folder>/*.cpp, sharing the
# test main, leaving out the EXCLUDE sub-folders (relative to tests/<folder>:
# targets of their own). Each GoogleTest suite is one CTest entry, "<folder>.<Suite>",
# whose cases share one process (see VesperineTestSuites.cmake); the suites
# named in ISOLATED run each case in a process of its own.
function(vesperine_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS;ISOLATED;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${ex}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  set(name test_${folder})
  vesperine_executable(${name}
    SOURCES ${srcs}
    LIBS test_main ${ARG_LIBS} GTest::gmock GTest::gtest
    RESOURCES resources tests/resources)
  target_compile_definitions(${name} PRIVATE
    VESPERINE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}/tests")
  vesperine_precompile(${name} Tests.h)
  # Every suite starts the executable anew; a position-dependent one skips
  # the loader's million relocations of the sanitised code at each start.
  target_link_options(${name} PRIVATE -no-pie)
  # CTest lists the cases when the executable is newer than its last list.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(EXE [==[$<TARGET_FILE:${name}>]==])
set(FOLDER [==[${folder}]==])
set(WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(ISOLATED \"${ARG_ISOLATED}\")
set(TESTS_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
set(CALLER [==[${include_file}]==])
if(EXISTS \"\${EXE}\")
  include([==[${PROJECT_SOURCE_DIR}/cmake/VesperineTestSuites.cmake]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# vesperine_unity_skip()
# Keeps the sources listed in cmake/UnitySkip.cmake out of the unity batches
# of every target that compiles them. Called once, after every folder.
function(vesperine_unity_skip)
  include(${PROJECT_SOURCE_DIR}/cmake/UnitySkip.cmake)
  set(files "")
  foreach(src ${VESPERINE_UNITY_SKIP})
    list(APPEND files ${PROJECT_SOURCE_DIR}/${src})
  endforeach()
  set(dirs ${PROJECT_SOURCE_DIR})
  set(i 0)
  list(LENGTH dirs n)
  while(i LESS n)
    list(GET dirs ${i} dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    list(LENGTH dirs n)
    math(EXPR i "${i} + 1")
  endwhile()
  set_source_files_properties(${files} DIRECTORY ${dirs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
