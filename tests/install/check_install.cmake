# Installs the build tree into a scratch prefix, then builds and runs a small C
# program against the installed files: once with pkg-config alone, once as a
# CMake project using find_package(admm).
# Inputs: BUILD_DIR, WORK_DIR, SOURCE_DIR (this folder), C_COMPILER, GENERATOR,
# MAKE_PROGRAM, PKG_CONFIG, LIBDIR, INCLUDEDIR, VERSION, SANITIZE.
cmake_policy(SET CMP0007 NEW)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# What gets installed under lib/ and include/: the library with its SONAME
# links, the header and the two package descriptions; no static core, no tests.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}"
     "${prefix}/${LIBDIR}/*" "${prefix}/${INCLUDEDIR}/*")
list(SORT installed)
set(expected
  "${INCLUDEDIR}/admm.h"
  "${LIBDIR}/cmake/admm/admmConfig.cmake"
  "${LIBDIR}/cmake/admm/admmConfigVersion.cmake"
  "${LIBDIR}/cmake/admm/admmTargets.cmake"
  "${LIBDIR}/libadmm.so"
  "${LIBDIR}/libadmm.so.${VERSION}"
  "${LIBDIR}/pkgconfig/admm.pc")
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
list(APPEND expected "${LIBDIR}/libadmm.so.${major}")
list(SORT expected)
# One per-configuration targets file, named after the build type.
set(per_config ${installed})
list(FILTER per_config INCLUDE REGEX "/admmTargets-[a-z]+\\.cmake$")
list(LENGTH per_config n_per_config)
if(NOT n_per_config EQUAL 1)
  message(FATAL_ERROR "expected one per-configuration targets file, got: ${per_config}")
endif()
list(REMOVE_ITEM installed ${per_config})
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n  ${expected}")
endif()
file(GLOB archives "${prefix}/*.a" "${prefix}/*/*.a" "${prefix}/*/*/*.a")
if(archives)
  message(FATAL_ERROR "static archives installed: ${archives}")
endif()

# The exported target has the header directory as its whole interface: the
# dependencies are private to libadmm.so, so consumers need none of them.
file(GLOB target_files "${prefix}/${LIBDIR}/cmake/admm/admmTargets*.cmake")
foreach(f IN LISTS target_files)
  file(READ "${f}" text)
  foreach(word INTERFACE_LINK_LIBRARIES INTERFACE_COMPILE_DEFINITIONS
               INTERFACE_COMPILE_OPTIONS INTERFACE_LINK_OPTIONS
               Eigen openblas lapacke OpenMP admm_core admm_deps)
    string(FIND "${text}" "${word}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${f} mentions ${word}")
    endif()
  endforeach()
endforeach()

set(extra_flags "")
set(extra_link_flags "")
if(SANITIZE)
  set(extra_flags "-fsanitize=${SANITIZE}")
  # The library is C++ built with the sanitizer: clang links only the C part
  # of the UBSan runtime into a C program, so the C++ part (and the C++ library
  # it refers to) is asked for explicitly. gcc's runtime is one library.
  execute_process(COMMAND "${C_COMPILER}" --version OUTPUT_VARIABLE cc_version ERROR_QUIET)
  if(cc_version MATCHES "clang" AND SANITIZE MATCHES "undefined")
    set(extra_link_flags -fsanitize-link-c++-runtime -lstdc++)
  endif()
endif()

# 1. pkg-config alone.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found; install it (scripts/test.sh does)")
endif()
set(pc_env "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig")
run("pkg-config --modversion" ${pc_env} "${PKG_CONFIG}" --modversion admm)
string(STRIP "${run_out}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config reports version '${pc_version}', not ${VERSION}")
endif()
run("pkg-config --cflags --libs" ${pc_env} "${PKG_CONFIG}" --cflags --libs admm)
separate_arguments(pc_flags UNIX_COMMAND "${run_out}")
run("pkg-config --variable=libdir" ${pc_env} "${PKG_CONFIG}" --variable=libdir admm)
string(STRIP "${run_out}" pc_libdir)
file(REAL_PATH "${pc_libdir}" pc_libdir_real)
file(REAL_PATH "${prefix}/${LIBDIR}" libdir_real)
if(NOT pc_libdir_real STREQUAL libdir_real)
  message(FATAL_ERROR "pkg-config libdir ${pc_libdir} is not ${prefix}/${LIBDIR}")
endif()
set(prog "${WORK_DIR}/pkgconfig_consumer")
run("compiling with pkg-config flags" "${C_COMPILER}" -std=c99 -Wall -Wextra -Werror
    ${extra_flags} "${SOURCE_DIR}/consumer/main.c" ${pc_flags} ${extra_link_flags}
    "-Wl,-rpath,${pc_libdir_real}" -o "${prog}")
run("the pkg-config consumer" "${prog}")
message(STATUS "pkg-config consumer: ${run_out}")

# 2. find_package(admm) from a CMake project.
set(cfg_args -S "${SOURCE_DIR}/consumer" -B "${WORK_DIR}/cmake-consumer"
    -G "${GENERATOR}" "-DCMAKE_C_COMPILER=${C_COMPILER}" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DEXPECTED_PREFIX=${prefix}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(MAKE_PROGRAM)
  list(APPEND cfg_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(SANITIZE)
  string(JOIN " " link_flags ${extra_flags} ${extra_link_flags})
  list(APPEND cfg_args "-DCMAKE_C_FLAGS=${extra_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}")
endif()
run("configuring the CMake consumer" "${CMAKE_COMMAND}" ${cfg_args})
run("building the CMake consumer" "${CMAKE_COMMAND}" --build "${WORK_DIR}/cmake-consumer")
run("the CMake consumer" "${WORK_DIR}/cmake-consumer/consumer")
message(STATUS "CMake consumer: ${run_out}")
