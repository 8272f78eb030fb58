# Build settings that keep the test programs cheap to compile as they grow:
#  - test sources at a low optimisation level (the library they link keeps its
#    own); a folder whose tests need speed goes into ADMM_FAST_TEST_DIRS;
#  - optionally (ADMM_TEST_PCH, off: a folder's tests compile as one unit,
#    which parses each header once anyway), one precompiled header (GoogleTest and the standard headers most
#    tests use) built once and reused by every test program (a folder listed in
#    ADMM_FAST_TEST_DIRS keeps the build type's flags and parses its headers).
set(ADMM_TEST_OPT_FLAGS "-Og" CACHE STRING "Optimisation flags of the test sources")
set(ADMM_FAST_TEST_DIRS "" CACHE STRING "Test folders compiled with the build type's optimisation")
option(ADMM_TEST_PCH "Precompile the GoogleTest header for the test programs" OFF)

# ccache caches translation units that use a precompiled header only with
# these sloppiness settings.
if(ADMM_TEST_PCH AND CCACHE_PROGRAM)
  set(ADMM_TEST_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
endif()

# The shared header is built in a target of its own, since GCC refuses a
# precompiled header when a macro given on the command line (the per-folder
# ADMM_TEST_DATA_DIR) differs from the one it was built with.
function(admm_test_pch_host)
  if(TARGET admm_test_pch_host)
    return()
  endif()
  set(src "${CMAKE_CURRENT_BINARY_DIR}/admm_test_pch_host.cpp")
  if(NOT EXISTS "${src}")
    file(WRITE "${src}" "// Builds the precompiled header the test programs share.\n")
  endif()
  add_executable(admm_test_pch_host "${src}")
  target_compile_options(admm_test_pch_host PRIVATE
    -Wall -Wextra -Wno-unused-parameter ${ADMM_TEST_OPT_FLAGS} -Winvalid-pch)
  target_link_libraries(admm_test_pch_host PRIVATE admm_core GTest::gtest_main GTest::gmock)
  target_precompile_headers(admm_test_pch_host PRIVATE "${PROJECT_SOURCE_DIR}/cmake/TestPch.h")
  if(ADMM_TEST_LAUNCHER)
    set_target_properties(admm_test_pch_host PROPERTIES CXX_COMPILER_LAUNCHER "${ADMM_TEST_LAUNCHER}")
  endif()
endfunction()

# Call after the target's own compile options and links are set.
function(admm_configure_test_program target dir)
  if(dir IN_LIST ADMM_FAST_TEST_DIRS)
    return()
  endif()
  target_compile_options(${target} PRIVATE ${ADMM_TEST_OPT_FLAGS})
  if(NOT ADMM_TEST_PCH)
    return()
  endif()
  admm_test_pch_host()
  # -Winvalid-pch: a header that cannot be used is reported, not silently parsed again.
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  target_precompile_headers(${target} REUSE_FROM admm_test_pch_host)
  if(ADMM_TEST_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${ADMM_TEST_LAUNCHER}")
  endif()
endfunction()
