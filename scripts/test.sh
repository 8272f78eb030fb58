#!/usr/bin/env bash
# Install what is missing, configure a Release build with tests (benchmarks
# left out), build with all cores and run the test suite and the fuzz targets.
# Safe to run repeatedly.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ADMM_BUILD_DIR:-$here/build}"

packages=(cmake g++ make pkg-config libeigen3-dev libspectra-dev libsuitesparse-dev
          libopenblas-dev liblapacke-dev zlib1g-dev libbz2-dev libgtest-dev
          libgmock-dev libbenchmark-dev ccache clang)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The fuzz targets (and scripts/sanitize.sh) need the sanitizer and libFuzzer
# runtime and the OpenMP library of the installed clang.
clang_major="$(clang++ --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)"
if [ -z "$clang_major" ]; then
  echo "cannot tell the clang version" >&2
  exit 1
fi
clang_missing=()
for p in "libclang-rt-${clang_major}-dev" "libomp-${clang_major}-dev"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || clang_missing+=("$p")
done
if [ ${#clang_missing[@]} -gt 0 ]; then
  echo "Installing: ${clang_missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${clang_missing[@]}"
fi

jobs="$(nproc 2>/dev/null || echo 2)"
# The tests do not run the benchmarks, so they are left out here unless
# ADMM_BUILD_BENCH=ON is set (a by-hand configure builds them, see README).
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DADMM_BUILD_TESTS=ON \
  -DADMM_BUILD_BENCH="${ADMM_BUILD_BENCH:-OFF}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# Each fuzz target for a minute with a fixed seed.
ADMM_FUZZ_BUILD_DIR="$build/fuzz" ADMM_FUZZ_JOBS="$jobs" "$here/fuzz/run.sh"
