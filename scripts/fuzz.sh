#!/usr/bin/env bash
# Builds the fuzz targets under fuzz/ with clang (build/fuzz) and runs every
# one side by side for SECONDS (default 60), each from its seeds in
# fuzz/seeds/<target>/ and the corpus it grew before.  Prints each target's
# executions and coverage; a crash, leak or time-out is kept in
# build/fuzz/findings/<target>/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
./scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DALARMMON_FUZZ=ON >/dev/null
cmake --build build/fuzz -j 8
work=build/fuzz/run
findings=build/fuzz/findings
rm -rf "$findings"  # findings of an earlier run are for that run's code
mkdir -p "$work" "$findings"
# A smaller quarantine than AddressSanitizer's default keeps a dozen
# targets side by side within a few gigabytes.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32}
pids=()
targets=()
for bin in build/fuzz/fuzz/*_fuzz; do
  t=$(basename "$bin")
  targets+=("$t")
  mkdir -p "build/fuzz/corpus/$t" "fuzz/seeds/$t" "$findings/$t"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$t/" "build/fuzz/corpus/$t" "fuzz/seeds/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
status=()
for i in "${!pids[@]}"; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  status+=("$rc")
done
printf '%-24s %12s %8s %8s  %s\n' target executions cov ft result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$work/$t.log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(echo "$last" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*' || true)
  ft=$(echo "$last" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*' || true)
  if ls "$findings/$t"/* >/dev/null 2>&1; then result="FINDING in $findings/$t (log $log)"; failed=1
  elif [ "${status[$i]}" != 0 ]; then result="ended with status ${status[$i]} (log $log)"; failed=1
  else result=ok; fi
  printf '%-24s %12s %8s %8s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit $failed
