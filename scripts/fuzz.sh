#!/usr/bin/env bash
# Runs the fuzz targets (tests/fuzz/*_fuzz.cpp) as libFuzzer binaries under AddressSanitizer and
# UBSan with leak detection, and the JavaScript JSON conversion's fuzzer against a sanitized addon.
# Not part of CI (CI runs the same targets briefly through the replay runner, fuzz_replay).
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [target...]     targets: lines framing streams
#                                                               replies catalog js (default: all)
#   SECONDS per target (default 600), PARALLEL targets at once (default 4).
#
# Needs clang 19 (the code is C++23 with libstdc++'s std::expected, which older clang cannot
# compile); installs Debian's clang-19 and libclang-rt-19-dev when missing and run as root.
# Corpora and crashes go to build/fuzz-work/<target>/ (a crash is crash-*, a leak leak-*, a hang
# timeout-*); seeds come from ../shared/real-traffic when present, else from built-in bodies.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=600
parallel=4
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(ls tests/fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/_fuzz\.cpp$//') js)
fi

if ! command -v clang++-19 >/dev/null || [ ! -d /usr/lib/llvm-19/lib/clang/19/lib ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-19 libclang-rt-19-dev
  else
    echo "needs: apt-get install clang-19 libclang-rt-19-dev" >&2
    exit 1
  fi
fi
bash scripts/deps.sh

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
build=build/fuzz
work=build/fuzz-work
mkdir -p "$work"

need_native=0
for t in "${targets[@]}"; do [ "$t" != js ] && need_native=1; done
if [ $need_native = 1 ]; then
  # ASan + UBSan everywhere, libFuzzer's coverage on every object; each target links libFuzzer.
  san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # Boost 1.74 looks for clang's coroutines in <experimental/coroutine> only; libstdc++ has <coroutine>.
  san="$san -DBOOST_ASIO_HAS_CO_AWAIT=1"
  cmake -S . -B $build -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DOMBRIX_FUZZ=ON -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_ADDON=OFF >/dev/null
  native=()
  for t in "${targets[@]}"; do [ "$t" != js ] && native+=("${t}_fuzz"); done
  cmake --build $build --target "${native[@]}"
fi
need_js=0
for t in "${targets[@]}"; do [ "$t" = js ] && need_js=1; done
if [ $need_js = 1 ]; then
  # The addon with g++'s ASan and UBSan; node loads libasan first through LD_PRELOAD.
  cmake -S . -B build/fuzz-addon -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_SANITIZE=ON \
    -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_ADDON=ON >/dev/null
  cmake --build build/fuzz-addon --target ombrix_node
fi

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {
  local t=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  if [ "$t" = js ]; then
    # Node itself keeps allocations alive until exit: leaks are left to the addon leak check.
    ASAN_OPTIONS=detect_leaks=0:handle_abort=1 LD_PRELOAD=$(g++ -print-file-name=libasan.so) OMBRIX_TEST_HOOKS=1 \
      OMBRIX_ADDON=$root/build/fuzz-addon/addon/ombrix.node node tests/fuzz/json_convert_fuzz.js "$seconds" \
      >"$dir/log" 2>&1
    return
  fi
  local bin=$build/${t}_fuzz
  OMBRIX_FUZZ_WRITE_SEEDS=$dir/seeds $bin >/dev/null 2>&1
  # -timeout: an input that takes 10 s is a hang; -rss_limit_mb: memory past 2 GB is a fault.
  $bin -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=32768 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$dir/seeds" >"$dir/log" 2>&1
}

status=0
pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  echo "fuzz: $t for ${seconds}s (log: $work/$t/log)"
  run_target "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log" | grep -o '[0-9]*$' || true)
    [ "$t" = js ] && runs=$(grep -o 'executions: [0-9]*' "$work/$t/log" | grep -o '[0-9]*$' || true)
    echo "fuzz: $t clean, ${runs:-?} executions"
  else
    echo "fuzz: $t FAILED, see $work/$t/log and $work/$t/artifacts/"
    status=1
  fi
done
exit $status
