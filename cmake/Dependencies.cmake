# Third-party libraries, gathered into one interface target admm::deps.
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
if(ADMM_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ADMM_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()

# OpenBLAS provides CBLAS; LAPACKE comes from its own package.
find_path(CBLAS_INCLUDE_DIR cblas.h PATH_SUFFIXES openblas x86_64-linux-gnu/openblas-pthread)
find_library(OPENBLAS_LIBRARY NAMES openblas REQUIRED)
find_path(LAPACKE_INCLUDE_DIR lapacke.h REQUIRED)
find_library(LAPACKE_LIBRARY NAMES lapacke REQUIRED)
find_path(AMD_INCLUDE_DIR amd.h PATH_SUFFIXES suitesparse REQUIRED)
find_library(AMD_LIBRARY NAMES amd REQUIRED)
find_path(SPECTRA_INCLUDE_DIR Spectra/SymEigsSolver.h REQUIRED)
# CHOLMOD (same SuiteSparse package) is the reference factorisation of the
# sparse benchmarks only; the library does not link it.
if(ADMM_BUILD_BENCH)
  find_library(CHOLMOD_LIBRARY NAMES cholmod)
endif()

add_library(admm_deps INTERFACE)
add_library(admm::deps ALIAS admm_deps)
target_include_directories(admm_deps SYSTEM INTERFACE
  ${CBLAS_INCLUDE_DIR} ${LAPACKE_INCLUDE_DIR} ${AMD_INCLUDE_DIR} ${SPECTRA_INCLUDE_DIR})
target_link_libraries(admm_deps INTERFACE
  Eigen3::Eigen ${LAPACKE_LIBRARY} ${OPENBLAS_LIBRARY} ${AMD_LIBRARY}
  ZLIB::ZLIB BZip2::BZip2 OpenMP::OpenMP_CXX Threads::Threads m)
# Eigen's own parallel products open OpenMP regions at the process thread count
# without a num_threads clause; keep them single-threaded so only our regions,
# which size their teams, use OpenMP.
target_compile_definitions(admm_deps INTERFACE EIGEN_DONT_PARALLELIZE)
