#!/usr/bin/env bash
# Builds the model reader fuzz target with clang (apart from the main build)
# and runs it from the seed corpus. Any build failure, crash or sanitizer
# report fails the script.
#   ADMM_FUZZ_BUILD_DIR  build directory (default build/fuzz)
#   ADMM_FUZZ_SECONDS    run time (default 60)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ADMM_FUZZ_BUILD_DIR:-$here/build/fuzz}"
seconds="${ADMM_FUZZ_SECONDS:-60}"
jobs="${ADMM_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"

command -v clang++ >/dev/null || { echo "fuzz: clang++ not found" >&2; exit 1; }
CXX=clang++ cmake -S "$here/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
log="$work/fuzz.log"
status=0
# A fixed seed keeps a CI run reproducible (a slower machine runs a prefix of
# the same inputs); ADMM_FUZZ_SEED picks another sequence.
TMPDIR="$work" "$build/fuzz_model_reader" -seed="${ADMM_FUZZ_SEED:-1}" -max_total_time="$seconds" -rss_limit_mb=2048 \
  -timeout=20 -artifact_prefix="$work/" "$work/corpus" "$here/fuzz/corpus" >"$log" 2>&1 || status=$?
tail -n 5 "$log"
if [ "$status" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|fuzz check failed|runtime error' "$log"; then
  echo "fuzz: the model reader failed (exit $status)" >&2
  grep -E -A40 'ERROR:|fuzz check failed|runtime error' "$log" | head -80 >&2 || true
  for a in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$a" ] && { echo "artifact: $a" >&2; od -c "$a" | head -20 >&2; }
  done
  exit 1
fi
echo "fuzz: no failure in ${seconds}s"
