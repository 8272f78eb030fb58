#!/usr/bin/env bash
# Builds the library and its tests with clang under the sanitizers, each in a
# folder of its own, and runs them:
#   1. AddressSanitizer (with stack-use-after-return detection and
#      LeakSanitizer) and UndefinedBehaviorSanitizer over the whole suite;
#   2. ThreadSanitizer over the thread-pool, pipeline and solver tests.
# Any sanitizer report fails the run. Not part of scripts/test.sh (it takes a
# while); run it after changes to memory handling or threads.
#   ADMM_SANITIZE_DIR  parent of the two build folders (default build-sanitize)
#   ADMM_SANITIZE_JOBS build and test jobs (default: all cores)
#   ADMM_SANITIZE_STEPS which steps (default: "address thread")
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="${ADMM_SANITIZE_DIR:-$here/build-sanitize}"
jobs="${ADMM_SANITIZE_JOBS:-$(nproc 2>/dev/null || echo 2)}"
read -r -a steps <<<"${ADMM_SANITIZE_STEPS:-address thread}"

command -v clang++ >/dev/null || { echo "sanitize: clang++ not found" >&2; exit 1; }
# The sanitizer runtimes and clang's OpenMP come in packages of their own.
clang_major="$(clang++ --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)"
for p in "libclang-rt-${clang_major}-dev" "libomp-${clang_major}-dev"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "sanitize: $p is missing (scripts/test.sh installs it)" >&2
    exit 1
  fi
done

configure() {  # folder, sanitizers
  CC=clang CXX=clang++ cmake -S "$here" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DADMM_SANITIZE="$2" -DADMM_BUILD_TESTS=ON -DADMM_BUILD_BENCH=OFF -DADMM_TEST_PCH=ON >/dev/null
}

for step in "${steps[@]}"; do
  case "$step" in
    address)
      dir="$root/address"
      configure "$dir" address,undefined
      cmake --build "$dir" -j "$jobs"
      # Every report ends the test that made it; leaks are reported at exit.
      ASAN_OPTIONS=detect_stack_use_after_return=1:detect_leaks=1:strict_string_checks=1:abort_on_error=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs"
      echo "sanitize: address and undefined: clean"
      ;;
    thread)
      dir="$root/thread"
      configure "$dir" thread
      cmake --build "$dir" -j "$jobs" --target test_util test_pipeline test_admm
      for t in test_util test_pipeline test_admm; do
        echo "sanitize: thread: $t"
        # OpenBLAS is not instrumented: its worker threads hand work over in
        # ways ThreadSanitizer cannot see, so BLAS runs on the calling thread.
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 OMP_NUM_THREADS=2 OPENBLAS_NUM_THREADS=1 \
          "$dir/tests/$t" --gtest_brief=1
      done
      echo "sanitize: thread: clean"
      ;;
    *)
      echo "sanitize: unknown step $step" >&2
      exit 2
      ;;
  esac
done
