#!/usr/bin/env bash
# Builds the fuzz targets with clang (apart from the main build) and runs each
# from its seed corpus for a fixed time with a fixed seed. Any build failure,
# crash, sanitizer report, hang past the per-input time limit or allocation
# past the memory limits fails the script.
#   ADMM_FUZZ_BUILD_DIR  build directory (default build/fuzz)
#   ADMM_FUZZ_SECONDS    run time of each target (default 60)
#   ADMM_FUZZ_SEED       libFuzzer seed (default 1)
#   ADMM_FUZZ_TARGETS    which targets (default: model_reader call_sequence tensor matrix_builders)
#   ADMM_FUZZ_JOBS       build jobs (default: all cores)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ADMM_FUZZ_BUILD_DIR:-$here/build/fuzz}"
seconds="${ADMM_FUZZ_SECONDS:-60}"
seed="${ADMM_FUZZ_SEED:-1}"
jobs="${ADMM_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"
read -r -a targets <<<"${ADMM_FUZZ_TARGETS:-model_reader call_sequence tensor matrix_builders}"

command -v clang++ >/dev/null || { echo "fuzz: clang++ not found" >&2; exit 1; }
CXX=clang++ cmake -S "$here/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# Seed corpus of each target.
declare -A corpus=([model_reader]=corpus [call_sequence]=corpus_calls [tensor]=corpus_tensor [matrix_builders]=corpus_matrix)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/tmp"
  log="$work/$t/fuzz.log"
  status=0
  # Per input: 10 s, 2 GB resident and no single allocation above 1 GB (the
  # library refuses tensor work above its own, lower limit first). A fixed
  # seed keeps a CI run reproducible (a slower machine runs a prefix of the
  # same inputs).
  TMPDIR="$work/$t/tmp" UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz_$t" -seed="$seed" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -artifact_prefix="$work/$t/" "$work/$t/corpus" "$here/fuzz/${corpus[$t]}" >"$log" 2>&1 || status=$?
  tail -n 3 "$log"
  if [ "$status" -ne 0 ] ||
     grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|fuzz check failed|runtime error' "$log"; then
    echo "fuzz: $t failed (exit $status)" >&2
    grep -E -A40 'ERROR:|fuzz check failed|runtime error' "$log" | head -80 >&2 || true
    mkdir -p "$build/artifacts"
    for a in "$work/$t"/crash-* "$work/$t"/leak-* "$work/$t"/timeout-* "$work/$t"/oom-*; do
      [ -e "$a" ] || continue
      cp "$a" "$build/artifacts/$t-$(basename "$a")"
      echo "artifact: $build/artifacts/$t-$(basename "$a") (replay: $build/fuzz_$t <file>)" >&2
      od -A d -t x1 "$a" | head -20 >&2
    done
    failed=1
  else
    echo "fuzz: $t: no failure in ${seconds}s"
  fi
done
exit "$failed"
