# Removes what `cmake --install` put into its prefix, run from the build
# folder as `cmake --build <build> --target uninstall`: every file the
# install listed, the folders it made that are empty then, and the
# desktop's caches brought up to date (or, where the install made their
# folder and nothing else is left there, removed with it).
#
#   cmake -DBUILD_DIR=<build> -P Uninstall.cmake
set(manifest "${BUILD_DIR}/install_manifest.txt")
set(made_list "${BUILD_DIR}/install_made_folders.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: ${manifest} does not exist (run the install first).")
endif()
file(STRINGS "${manifest}" files)
set(made "")
if(EXISTS "${made_list}")
  file(STRINGS "${made_list}" made)
endif()

set(mime_folder "")
set(entry_folder "")
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
  if(file MATCHES "^(.*/share/mime)/packages/[^/]+$")
    set(mime_folder "${CMAKE_MATCH_1}")
  elseif(file MATCHES "^(.*/share/applications)/[^/]+\\.desktop$")
    set(entry_folder "${CMAKE_MATCH_1}")
  endif()
endforeach()

# The caches: a folder the install made holding nothing but what the cache
# tool wrote goes whole; any other is made anew without this program.
file(GLOB mime_packages "${mime_folder}/packages/*")
file(GLOB other_entries "${entry_folder}/*.desktop")
foreach(step "update-mime-database;${mime_folder};${mime_packages}"
             "update-desktop-database;${entry_folder};${other_entries}")
  list(POP_FRONT step tool folder)
  if(folder STREQUAL "" OR NOT IS_DIRECTORY "${folder}")
    continue()
  endif()
  list(FIND made "${folder}" made_here)
  if(NOT made_here EQUAL -1 AND step STREQUAL "")
    message(STATUS "Removing: ${folder}")
    file(REMOVE_RECURSE "${folder}")
    continue()
  endif()
  find_program(tool_path ${tool})
  if(tool_path)
    message(STATUS "Updating: ${folder}")
    execute_process(COMMAND "${tool_path}" "${folder}" OUTPUT_QUIET ERROR_QUIET)
  endif()
  unset(tool_path CACHE)
endforeach()

# The folders the install made, deepest first, where they are empty now.
list(SORT made ORDER DESCENDING)
foreach(folder IN LISTS made)
  if(IS_DIRECTORY "${folder}")
    execute_process(COMMAND rmdir "${folder}" RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0)
      message(STATUS "Removed: ${folder}")
    endif()
  endif()
endforeach()
