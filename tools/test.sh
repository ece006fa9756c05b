#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the normal build,
# the I/O tests of a build without the optional codecs, two small programs
# built against the installed libraries (static, then shared; the one on
# I/O and processing alone links no widget library),
# each fuzz target on its kept regression inputs and seed corpus, then for
# a fixed number of inputs from a fixed seed (then again at the default
# memory budget), the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the thread
# tests (names containing "Thread") under ThreadSanitizer, three times
# shuffled beside a CPU-bound load. The format
# and layer checks come first, and every build treats a warning as an
# error, so a slip fails in the first minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

export QT_QPA_PLATFORM=offscreen
# Checkouts in other folders share cache entries.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
JOBS=$(nproc)
# The fuzz stage runs a fixed number of inputs per target with a fixed
# seed (FUZZ_SEED), the same on every machine. The counts were set on an
# 8-core machine running eight other builds (load about 40), where the
# whole stage, then one target at a time, took about five minutes; with
# the targets side by side it takes about two on an idle one.
# FUZZ_RUNS_SCALE (percent) scales every count.
FUZZ_SEED=${FUZZ_SEED:-1}
FUZZ_RUNS_SCALE=${FUZZ_RUNS_SCALE:-100}
# fuzz_runs <target> <round>: inputs of the target's fixed run in round 1
# (64 MB budget) or 2 (default budget). Targets that decode or write much
# per input (about 1,000 runs a second or fewer there) get a quarter.
fuzz_runs() {
  local r1=30000 r2=7500
  case ${1%_fuzz} in
    gif | jp2 | jpeg | tga | tiffw | io | mio) r1=8000 r2=2000 ;;
  esac
  if [ "$2" = 1 ]; then echo $((r1 * FUZZ_RUNS_SCALE / 100)); else echo $((r2 * FUZZ_RUNS_SCALE / 100)); fi
}
# The fuzz processes keep codec buffers within a 64 MB budget
# (fuzz/fuzz_support.h); one allocation past it and a margin fails the run,
# as does a process past 1 GB.
FUZZ_LIMITS="-malloc_limit_mb=${FUZZ_MALLOC_MB:-96} -rss_limit_mb=1024"
# The second round runs every target again at the library's default
# memory budget (half the available memory), as a user's program has it:
# one allocation may reach that budget, but a process past 1 GB fails, so a
# claim bounded only by the budget shows up.
default_malloc_mb=$(awk '/^MemAvailable:/ { print int($2 / 2048); exit }' /proc/meminfo 2>/dev/null || true)
[ "${default_malloc_mb:-0}" -ge 1024 ] || default_malloc_mb=1024
FUZZ_DEFAULT_LIMITS="-malloc_limit_mb=$default_malloc_mb -rss_limit_mb=1024"
# Qt's and fontconfig's process-lifetime caches are not leaks, for the fuzz
# targets (text in metafiles and memos loads fonts) as for the suite.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}

# Each stage says when it began and how long the run has taken so far.
stage() { echo "== $* ($(date +%T), ${SECONDS} s in)"; }

stage "format check"
bash tools/check_format.sh

stage "layer check"
bash tools/check_layers.sh

stage "normal build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXORAN_WERROR=ON >/dev/null
cmake --build build/release -j"$JOBS"
ctest --test-dir build/release --output-on-failure -j"$JOBS"

stage "build without the optional codecs (OpenJPEG, libcurl)"
# Only the I/O library and its tests: the layers below are built the same
# way as above and come from the compiler cache.
cmake -S . -B build/nocodec -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXORAN_WERROR=ON \
  -DPIXORAN_WITH_OPENJPEG=OFF -DPIXORAN_WITH_CURL=OFF >/dev/null
cmake --build build/nocodec -j"$JOBS" --target test_io
build/nocodec/tests/test_io --gtest_brief=1

stage "installed package"
rm -rf build/install build/consumer
cmake --install build/release --prefix build/install >/dev/null
bash tests/consumer/check_headers.sh build/install
cmake -S tests/consumer -B build/consumer -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install" >/dev/null
cmake --build build/consumer
build/consumer/consumer build/consumer/consumer.png
# A JPEG loaded, resampled and saved as PNG by a program on pixoran_io and
# pixoran_proc alone, which links and loads no widget library.
sample=build/release/frames/sample.jpg
build/consumer/consumer_resample "$sample" build/consumer/resample.png
bash tests/consumer/check_no_widgets.sh build/consumer/consumer_resample \
  "$(ninja -C build/consumer -t commands consumer_resample | tail -n 1)"
# The same program built with pkg-config alone; a static library hands on
# its codecs only with --static.
pcdir=$(dirname "$(find build/install -name pixoran-io.pc | head -n 1)")
# shellcheck disable=SC2046
c++ -std=c++20 tests/consumer/main.cpp -o build/consumer/consumer_pc \
  $(PKG_CONFIG_PATH="$pcdir" pkg-config --static --cflags --libs pixoran-io)
build/consumer/consumer_pc build/consumer/consumer_pc.png
pc_libs=$(PKG_CONFIG_PATH="$pcdir" pkg-config --static --libs pixoran-io pixoran-proc)
# shellcheck disable=SC2046,SC2086
c++ -std=c++20 tests/consumer/resample.cpp -o build/consumer/resample_pc \
  $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags pixoran-io pixoran-proc) $pc_libs
build/consumer/resample_pc "$sample" build/consumer/resample_pc.png
bash tests/consumer/check_no_widgets.sh build/consumer/resample_pc "$pc_libs"

stage "shared libraries (the libraries and the consumer)"
rm -rf build/install-shared build/consumer-shared
cmake -S . -B build/shared -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXORAN_WERROR=ON -DBUILD_SHARED_LIBS=ON \
  -DPIXORAN_TESTS=OFF >/dev/null
cmake --build build/shared -j"$JOBS" --target pixoran_dialogs
cmake --install build/shared --prefix build/install-shared >/dev/null
cmake -S tests/consumer -B build/consumer-shared -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install-shared" >/dev/null
cmake --build build/consumer-shared
build/consumer-shared/consumer build/consumer-shared/consumer.png
build/consumer-shared/consumer_resample "$sample" build/consumer-shared/resample.png
bash tests/consumer/check_no_widgets.sh build/consumer-shared/consumer_resample \
  "$(ninja -C build/consumer-shared -t commands consumer_resample | tail -n 1)"
pcdir=$(realpath "$(dirname "$(find build/install-shared -name pixoran-io.pc | head -n 1)")")
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir pixoran-io)
# shellcheck disable=SC2046
c++ -std=c++20 tests/consumer/main.cpp -o build/consumer-shared/consumer_pc -Wl,-rpath,"$libdir" \
  $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs pixoran-io)
build/consumer-shared/consumer_pc build/consumer-shared/consumer_pc.png
bash tests/consumer/check_shared.sh "$libdir" build/consumer-shared/consumer build/consumer-shared/consumer_pc

if command -v clang++ >/dev/null 2>&1 && [ -d fuzz ] && ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  stage "fuzz targets (kept inputs, seed corpus, then a fixed run with a fixed seed; again at the default budget)"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPIXORAN_FUZZ=ON -DPIXORAN_WERROR=ON >/dev/null
  cmake --build build/fuzz -j"$JOBS"
  rm -rf build/fuzz/corpus build/fuzz/artifacts
  build/release/tests/fuzz_seeds build/fuzz/corpus
  # fuzz_run <name> <runs> <limits> <artifact dir>: the regression inputs
  # kept from earlier crashes and the seed corpus, each once; then <runs>
  # inputs made from the corpus with a fixed seed. The run is fixed in
  # inputs, not in time, so one tree gives one result on every machine
  # (the fuzz targets use one thread, see fuzz/fuzz_support.h). Its log is
  # <artifact dir>.log and its exit status <artifact dir>.status.
  fuzz_run() {
    local name=$1 runs=$2 limits=$3 artifacts=$4
    local seeds="build/fuzz/corpus/${name%_fuzz}" regress="fuzz/regressions/${name%_fuzz}"
    # A run adds what it finds to its corpus: each run works on its own
    # copy of the seeds, so no run reads what another is writing.
    local corpus="$artifacts.corpus"
    rm -rf "$corpus"
    mkdir -p "$seeds" "$artifacts"
    cp -r "$seeds" "$corpus"
    local rc=0
    {
      # shellcheck disable=SC2086
      if [ -d "$regress" ]; then "build/fuzz/fuzz/$name" $limits -runs=0 "$regress"; fi &&
        "build/fuzz/fuzz/$name" $limits -runs=0 -timeout=10 -artifact_prefix="$artifacts/" "$corpus" &&
        $FUZZ_NOASLR "build/fuzz/fuzz/$name" $limits -seed="$FUZZ_SEED" -runs="$runs" -reload=0 -timeout=10 \
          -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus"
    } >"$artifacts.log" 2>&1 || rc=$?
    echo "$rc" >"$artifacts.status"
  }
  # Every target in both rounds, as many at once as there are cores: each
  # run is one process of one thread with its own corpus and artifacts, so
  # running them side by side changes no result.
  # Address layout randomisation off, and no reloading of the corpus on a
  # timer: with either, two runs of one tree reach different coverage.
  FUZZ_NOASLR=""
  if setarch "$(uname -m)" -R true 2>/dev/null; then FUZZ_NOASLR="setarch $(uname -m) -R"; fi
  export FUZZ_NOASLR FUZZ_SEED
  export -f fuzz_run
  jobs_list=()
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    jobs_list+=("$name" "$(fuzz_runs "$name" 1)" "$FUZZ_LIMITS" "build/fuzz/artifacts/$name" "")
    jobs_list+=("$name" "$(fuzz_runs "$name" 2)" "$FUZZ_DEFAULT_LIMITS" "build/fuzz/artifacts/default-budget/$name" 1)
  done
  # shellcheck disable=SC2016
  printf '%s\0' "${jobs_list[@]}" |
    xargs -0 -n 5 -P "$JOBS" bash -c 'PIXORAN_FUZZ_DEFAULT_BUDGET=$5 fuzz_run "$1" "$2" "$3" "$4"' _
  fuzz_failed=0
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    for artifacts in "build/fuzz/artifacts/$name" "build/fuzz/artifacts/default-budget/$name"; do
      case $artifacts in
        */default-budget/*) echo "-- $name at the default memory budget" ;;
        *) echo "-- $name" ;;
      esac
      grep -E '^(stat::number_of_executed_units|stat::slowest_unit_time_sec|stat::peak_rss_mb|#[0-9]+ +DONE|==[0-9]+==ERROR|SUMMARY)' \
        "$artifacts.log" || true
      if [ "$(cat "$artifacts.status" 2>/dev/null || echo 1)" -ne 0 ]; then
        tail -n 40 "$artifacts.log" >&2
        echo "fuzz target $name failed; inputs in $artifacts" >&2
        fuzz_failed=1
      fi
    done
  done
  [ "$fuzz_failed" -eq 0 ] || exit 1
fi

stage "sanitizer build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DPIXORAN_SANITIZE=ON \
  -DPIXORAN_WERROR=ON >/dev/null
cmake --build build/asan -j"$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build/asan --output-on-failure -j"$JOBS"

stage "thread sanitizer build (thread tests only)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXORAN_TSAN=ON -DPIXORAN_WERROR=ON >/dev/null
cmake --build build/tsan -j"$JOBS" --target test_platform test_core test_io test_proc test_view test_app
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp}
# Three times in a shuffled order, with a CPU-bound load of twice the
# cores beside them (tools/under_load.sh starts it and stops it however the
# tests end): a test that leans on how its threads are scheduled fails here.
tsan_thread_tests() {
  local t
  for t in test_platform test_core test_io test_proc test_view test_app; do
    "build/tsan/tests/$t" --gtest_filter='*Thread*' --gtest_repeat=3 --gtest_shuffle --gtest_brief=1 || return 1
  done
}
export -f tsan_thread_tests
bash tools/under_load.sh bash -c tsan_thread_tests
stage "all passed"
