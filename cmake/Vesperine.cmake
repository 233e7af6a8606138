# Helpers shared by every folder's CMakeLists.

# vesperine_library(<name> [DEPS <targets>...] [EXCLUDE <paths>...])
# One static library from every .cpp below the calling folder. EXCLUDE names
# sub-folders or files (relative to the folder) left out of the library, so
# that a small target can live in its subsystem's folder.
function(vesperine_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    set(ex ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    list(FILTER srcs EXCLUDE REGEX "^${ex}(/|$)")
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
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
endfunction()

# vesperine_executable(<name> SOURCES <files>... [LIBS <targets>...] [RESOURCES <folders>...])
function(vesperine_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;RESOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  vesperine_embed_resources(${name} ${ARG_RESOURCES})
endfunction()

# vesperine_tests(<folder> LIBS <targets>...)
# One test executable per source folder from tests/<folder>/*.cpp, sharing the
# test main; every test is registered with CTest.
function(vesperine_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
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
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "VESPERINE_TEST=1")
endfunction()
