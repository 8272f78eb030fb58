# ctest entries of a GoogleTest program: one per test suite, its cases run in
# one process. A process per case spent more on start-up (the shared libraries
# and their thread pools, about 60 ms of CPU) than most cases take to run;
# -DADMM_CTEST_PER_CASE=ON registers every case on its own instead.
option(ADMM_CTEST_PER_CASE "One ctest entry per GoogleTest case instead of one per suite" OFF)
set(ADMM_LIST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ListTestSuites.cmake")

# admm_add_test_suites(TARGET PREFIX [ENVIRONMENT var=value ...]): the entries
# are named PREFIX:Suite (two programs may hold suites of one name), listed
# from the program after each build of it.
function(admm_add_test_suites target prefix)
  cmake_parse_arguments(arg "" "" "ENVIRONMENT" ${ARGN})
  if(ADMM_CTEST_PER_CASE)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    return()
  endif()
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${target}>" "-DPREFIX=${prefix}"
            "-DENVIRONMENT=${arg_ENVIRONMENT}" "-DOUT=${list_file}" -P "${ADMM_LIST_SUITES_SCRIPT}"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  file(WRITE "${include_file}"
       "if(EXISTS \"${list_file}\")\n  include(\"${list_file}\")\nelse()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
