# Installs libadmm.so, its header, a pkg-config file and a CMake package
# (find_package(admm) giving admm::admm). The static core, the tests and the
# benchmarks stay in the build tree.
include(CMakePackageConfigHelpers)

set(ADMM_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/admm")
set(ADMM_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(TARGETS admm EXPORT admmTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS admm_solve RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/admm.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(EXPORT admmTargets NAMESPACE admm::
  DESTINATION "${ADMM_CMAKE_DIR}" FILE admmTargets.cmake)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/admmConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/admmConfig.cmake" INSTALL_DESTINATION "${ADMM_CMAKE_DIR}")
# The SONAME carries the major version, so only the same major version is compatible.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/admmConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/admmConfig.cmake"
              "${PROJECT_BINARY_DIR}/admmConfigVersion.cmake"
  DESTINATION "${ADMM_CMAKE_DIR}")

# The pkg-config file finds the prefix from its own location when the library
# and include directories lie under it, so the installed tree can be moved (and
# `cmake --install --prefix` works); absolute directories are kept as given.
function(admm_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${ADMM_PKGCONFIG_DIR}")
  set(ADMM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up "/root/${ADMM_PKGCONFIG_DIR}" "/root")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(ADMM_PC_PREFIX "\${pcfiledir}/${up}")
endif()
admm_pc_dir(ADMM_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
admm_pc_dir(ADMM_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/admm.pc.in" "${PROJECT_BINARY_DIR}/admm.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/admm.pc" DESTINATION "${ADMM_PKGCONFIG_DIR}")
