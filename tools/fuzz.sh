#!/usr/bin/env bash
# fuzz.sh TARGET... [MINUTES]: fuzzes each target (pnm, pnm_fuzz, or "all")
# for MINUTES (10 by default) with AddressSanitizer and
# UndefinedBehaviorSanitizer: three quarters of the time within the fuzz
# processes' 64 MB budget, a quarter at the library's default budget (half
# the available memory, as a user's program has it), with the memory limits
# the gate uses. The corpus stays outside the tree, in
# $PIXORAN_FUZZ_CORPUS/<target> (~/.cache/pixoran-fuzz by default), and
# grows from run to run; it starts from the gate's seed corpus and the kept
# regression inputs. Each crash, leak, time-out or out-of-memory found is
# minimised and copied to fuzz/regressions/<target>/ (FUZZ_KEEP names
# another folder), where the gate runs it from then on; fuzzing then goes
# on for the rest of the time.
#
# FUZZ_JOBS runs that many targets at once (1 by default); the fuzzers run
# under nice. At the end every target's executions and coverage are listed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

minutes=10
args=("$@")
if [ ${#args[@]} -gt 0 ] && [[ ${args[-1]} =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  minutes=${args[-1]}
  unset 'args[-1]'
fi
if [ ${#args[@]} -eq 0 ]; then
  echo "usage: tools/fuzz.sh TARGET... [MINUTES]   (targets: all, or from fuzz/*_fuzz.cpp)" >&2
  exit 2
fi
targets=()
for a in "${args[@]}"; do
  if [ "$a" = all ]; then
    for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
    continue
  fi
  name=${a%_fuzz}_fuzz
  if [ ! -f "fuzz/$name.cpp" ]; then
    echo "fuzz.sh: no target $a (fuzz/$name.cpp)" >&2
    exit 2
  fi
  targets+=("$name")
done

export QT_QPA_PLATFORM=offscreen
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tools/lsan.supp}
JOBS=${FUZZ_JOBS:-1}
CORPUS_ROOT=${PIXORAN_FUZZ_CORPUS:-$HOME/.cache/pixoran-fuzz}
OUT=build/fuzz/hunt

# The same limits as the gate (tools/test.sh).
LIMITS="-malloc_limit_mb=${FUZZ_MALLOC_MB:-96} -rss_limit_mb=1024"
default_malloc_mb=$(awk '/^MemAvailable:/ { print int($2 / 2048); exit }' /proc/meminfo 2>/dev/null || true)
[ "${default_malloc_mb:-0}" -ge 1024 ] || default_malloc_mb=1024
DEFAULT_LIMITS="-malloc_limit_mb=$default_malloc_mb -rss_limit_mb=1024"

if [ -z "${FUZZ_NO_BUILD:-}" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXORAN_WERROR=ON >/dev/null
  cmake --build build/release -j"$(nproc)" --target fuzz_seeds >/dev/null
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPIXORAN_FUZZ=ON -DPIXORAN_WERROR=ON >/dev/null
  cmake --build build/fuzz -j"$(nproc)" --target "${targets[@]}" >/dev/null
fi
rm -rf "$OUT/seeds"
mkdir -p "$OUT"
build/release/tests/fuzz_seeds "$OUT/seeds" >/dev/null

# hunt <target> <seconds> <limits> <mode>: fuzzes until the time is spent,
# keeping every finding; prints the executions and coverage at the end.
hunt() {
  local name=$1 seconds=$2 limits=$3 mode=$4
  local short=${name%_fuzz}
  local corpus="$CORPUS_ROOT/$short" work="$OUT/$short/$mode" keep="${FUZZ_KEEP:-$root/fuzz/regressions}/$short"
  rm -rf "$work"
  # A target may have no seeds of its own (the detector takes any bytes):
  # an empty folder, so the fuzzer starts from the kept corpus alone.
  mkdir -p "$corpus" "$work/artifacts" "$OUT/seeds/$short"
  # The kept inputs first, each once: one that fails today is reported and
  # not fuzzed from (it would stop every round at its start).
  if [ -d "$root/fuzz/regressions/$short" ]; then
    # shellcheck disable=SC2086
    "build/fuzz/fuzz/$name" $limits -runs=0 "$root/fuzz/regressions/$short" >"$work/regressions.log" 2>&1 ||
      echo "$name ($mode): a kept regression input fails today, see $work/regressions.log" >&2
  fi
  local end=$(( $(date +%s) + seconds )) execs=0 cov=0 found=0 round=0
  while [ "$found" -lt 5 ]; do  # more findings need mending before more hunting
    local left=$(( end - $(date +%s) ))
    [ "$left" -ge 5 ] || break
    round=$((round + 1))
    local log="$work/run$round.log" rc=0
    # shellcheck disable=SC2086
    nice -n 10 "build/fuzz/fuzz/$name" $limits -max_total_time="$left" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$corpus" "$OUT/seeds/$short" >"$log" 2>&1 || rc=$?
    local n c
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    execs=$(( execs + ${n:-0} ))
    c=$(grep -oE ' cov: [0-9]+' "$log" | tail -n 1 | tr -dc 0-9)
    if [ -n "$c" ] && [ "$c" -gt "$cov" ]; then cov=$c; fi
    [ "$rc" -eq 0 ] && break
    # A finding: minimise it (a crash or time-out; a leak or an
    # out-of-memory is kept as found) and keep it.
    local art this=0
    for art in "$work"/artifacts/*; do
      [ -f "$art" ] || continue
      local base kind small
      base=$(basename "$art")
      kind=${base%%-*}
      small="$work/min-$base"
      if [ "$kind" = crash ] || [ "$kind" = timeout ]; then
        # shellcheck disable=SC2086
        nice -n 10 "build/fuzz/fuzz/$name" $limits -timeout=10 -minimize_crash=1 -runs=20000 -max_total_time=120 \
          -exact_artifact_path="$small" "$art" >"$work/min-$base.log" 2>&1 || true
      fi
      [ -s "$small" ] || cp "$art" "$small"
      mkdir -p "$keep"
      cp "$small" "$keep/$mode-$base"
      echo "$name ($mode): kept a $kind input as $keep/$mode-$base (log $log)"
      mv "$art" "$work/found-$base"
      this=$((this + 1))
    done
    found=$((found + this))
    if [ "$this" -eq 0 ]; then
      echo "$name ($mode): the fuzzer failed without an input, see $log" >&2
      break
    fi
  done
  echo "$name $mode: executions $execs, cov $cov, findings $found" | tee "$work/summary"
}

run_target() {
  local name=$1
  local total
  total=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
  local low=$(( total * 3 / 4 ))
  hunt "$name" "$low" "$LIMITS" budget64
  PIXORAN_FUZZ_DEFAULT_BUDGET=1 hunt "$name" $(( total - low )) "$DEFAULT_LIMITS" default-budget
}

running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
echo "== summary ($minutes min per target)"
for name in "${targets[@]}"; do cat "$OUT/${name%_fuzz}"/*/summary 2>/dev/null || true; done
