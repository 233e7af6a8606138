# Removes what `cmake --install` put into its prefix, run from the build
# folder as `cmake --build <build> --target uninstall`: every file the
# install listed, the desktop's caches brought up to date, and the folders
# the install made that are empty then. It never removes a folder with
# anything in it, nor one the install found in place: what others put into
# the prefix (their entries, their caches' users, their folders) stays, and
# every folder the install made that is kept for it is named. The one file the
# player writes into the install itself, its log beside the program
# (-filelog), goes with the program. With no install to undo it says so in
# one line and succeeds.
#
# The install's record (install_record.txt, written by the install rules in
# startup/desktop) names its prefix, the folders it made ("folder <path>")
# and the cache files the desktop's tools wrote for it ("cache <path>").
# A cache that something else still uses (another package's type, another
# desktop entry anywhere below the entries' folder) is made anew without
# this program; one nothing uses goes, where the install wrote it.
#
#   cmake -DBUILD_DIR=<build> -P Uninstall.cmake
cmake_minimum_required(VERSION 3.25)
set(manifest "${BUILD_DIR}/install_manifest.txt")
set(record "${BUILD_DIR}/install_record.txt")
if(NOT EXISTS "${manifest}")
  message(STATUS "Nothing to uninstall: no install from ${BUILD_DIR} is recorded.")
  return()
endif()
file(STRINGS "${manifest}" files)
# The logs the installed programs wrote beside themselves (named after the
# program with the extension .log), removed with the programs.
set(logs "")
foreach(file IN LISTS files)
  get_filename_component(program "${file}" NAME_WLE)
  get_filename_component(folder "${file}" DIRECTORY)
  if(folder MATCHES "/lib/vesperine/bin$" AND NOT file MATCHES "\\.log$")
    list(APPEND logs "${folder}/${program}.log")
  endif()
endforeach()
set(made "")
set(caches "")
if(EXISTS "${record}")
  file(STRINGS "${record}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^folder (.+)$")
      list(APPEND made "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^cache (.+)$")
      list(APPEND caches "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

set(mime_folder "")
set(entry_folder "")
set(removed 0)
foreach(file IN LISTS files logs)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    if(NOT IS_DIRECTORY "${file}" OR IS_SYMLINK "${file}")
      message(STATUS "Removing: ${file}")
      file(REMOVE "${file}")
      math(EXPR removed "${removed} + 1")
    endif()
  endif()
  if(file MATCHES "^(.*/share/mime)/packages/[^/]+$")
    set(mime_folder "${CMAKE_MATCH_1}")
  elseif(file MATCHES "^(.*/share/applications)/[^/]+\\.desktop$")
    set(entry_folder "${CMAKE_MATCH_1}")
  endif()
endforeach()

# A cache folder of the desktop's: Users is what else in it the cache is
# made from. Nothing else: the cache files the tool wrote for this install
# go. Else the cache is made anew without this program.
function(update_cache tool folder users)
  if(NOT IS_DIRECTORY "${folder}")
    return()
  endif()
  set(written "")
  foreach(cache IN LISTS caches)
    string(FIND "${cache}" "${folder}/" at)
    if(at EQUAL 0)
      list(APPEND written "${cache}")
    endif()
  endforeach()
  if(users EQUAL 0 AND written)
    foreach(cache IN LISTS written)
      if(EXISTS "${cache}" AND NOT IS_DIRECTORY "${cache}")
        message(STATUS "Removing: ${cache}")
        file(REMOVE "${cache}")
      endif()
    endforeach()
    return()
  endif()
  find_program(tool_path ${tool})
  if(tool_path)
    message(STATUS "Updating: ${folder}")
    execute_process(COMMAND "${tool_path}" "${folder}" OUTPUT_QUIET ERROR_QUIET)
  endif()
  unset(tool_path CACHE)
endfunction()

if(mime_folder)
  file(GLOB other_packages "${mime_folder}/packages/*")
  list(LENGTH other_packages users)
  update_cache(update-mime-database "${mime_folder}" ${users})
endif()
if(entry_folder)
  file(GLOB_RECURSE other_entries "${entry_folder}/*.desktop")
  list(LENGTH other_entries users)
  update_cache(update-desktop-database "${entry_folder}" ${users})
endif()

# The folders the install made, deepest first, where they are empty now:
# rmdir removes none that is not. Every one that stays is named, with what
# keeps it: files the install did not put there, or only folders kept
# (named before it).
list(SORT made ORDER DESCENDING)
set(kept "")
foreach(folder IN LISTS made)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0)
      message(STATUS "Removed: ${folder}")
      math(EXPR removed "${removed} + 1")
    else()
      file(GLOB held LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
      set(others FALSE)
      foreach(entry IN LISTS held)
        get_filename_component(entry_name "${entry}" NAME)
        if(NOT entry_name STREQUAL "." AND NOT entry_name STREQUAL "..")
          list(FIND kept "${entry}" at)
          if(at EQUAL -1)
            set(others TRUE)
          endif()
        endif()
      endforeach()
      if(others)
        message(STATUS "Kept: ${folder}, which holds files the install did not put there")
      else()
        message(STATUS "Kept: ${folder}, which holds the folders kept above")
      endif()
      list(APPEND kept "${folder}")
    endif()
  endif()
endforeach()
if(removed EQUAL 0 AND NOT kept)
  message(STATUS "Nothing to uninstall: none of the files the last install listed is there.")
endif()

# The install is undone: its lists go, so that a second uninstall, or one
# after the user has made folders of the same names, touches nothing.
file(REMOVE "${manifest}" "${record}")
