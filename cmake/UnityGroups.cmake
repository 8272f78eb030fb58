# Unity builds of listed groups of sources (written by scripts/unity_groups.py):
# most of what a small source costs to compile is the headers it parses, and a
# group compiled as one unit parses them once. A source in no group (a new
# file, or one whose file-scope names meet another's) compiles alone.
option(ADMM_UNITY_GROUPS "Compile the listed groups of sources as one unit each" ON)

# admm_unity_groups(TARGET LIST_FILE BASE_DIR [FOLDER]): the groups in
# LIST_FILE (lines "folder: a.cpp b.cpp ...", paths relative to BASE_DIR; with
# FOLDER only that folder's) become unity units of TARGET, which must be
# defined in the calling directory.
function(admm_unity_groups target list base)
  if(NOT ADMM_UNITY_GROUPS OR NOT EXISTS "${list}")
    return()
  endif()
  set(folder "[A-Za-z0-9_]+")
  if(ARGC GREATER 3)
    set(folder "${ARGV3}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
  file(STRINGS "${list}" lines REGEX "^${folder}: ")
  set(n 0)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^(${folder}): .*" "\\1" group "${line}")
    string(REGEX REPLACE "^${folder}: " "" files "${line}")
    separate_arguments(files)
    set(paths)
    foreach(f IN LISTS files)
      if(EXISTS "${base}/${f}")
        list(APPEND paths "${base}/${f}")
      endif()
    endforeach()
    list(LENGTH paths count)
    if(count GREATER 1)
      math(EXPR n "${n} + 1")
      set_source_files_properties(${paths} PROPERTIES UNITY_GROUP "${group}_${n}")
    endif()
  endforeach()
  if(n GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
endfunction()
