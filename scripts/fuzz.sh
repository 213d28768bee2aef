#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang) and runs each one for a short time on a copy of its
# seed corpus in fuzz/corpus/, all targets at once. Fails when a target crashes or a sanitizer reports;
# the crashing input is left in the work folder that the failure message names.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
jobs=$(nproc)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

work=$(mktemp -d "${TMPDIR:-/tmp}/quenfold-fuzz-XXXXXX")
targets=()
for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done

# The targets that read files write each input to a scratch folder; in memory that costs no disk writes.
scratch=$work
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  (
    cd "$work/$t"
    TMPDIR="$scratch" "$OLDPWD/build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$work/$t/artifacts/" corpus >"$work/$t/log" 2>&1
  ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log" | grep -o '[0-9]*$') runs, no finding"
  else
    failed=1
    echo "fuzz_$t FAILED; log and crashing input in $work/$t" >&2
    tail -n 40 "$work/$t/log" >&2
  fi
done
if [ "$failed" -ne 0 ]; then exit 1; fi
rm -rf "$work"
