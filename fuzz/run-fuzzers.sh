#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer), replays the saved regression inputs, then runs
# each target for a bounded time. A crash, a sanitizer report, a timeout or
# running out of memory, in a regression input or while fuzzing, fails the
# target. Ends with "N passed, N failed", one
# count per target. Without clang and libFuzzer (and no way to install them)
# it says so and exits 0.
#
#   fuzz/run-fuzzers.sh [BUILD_DIR] [--seconds N] [--jobs N] [--only NAME]
#
# BUILD_DIR defaults to build-test/fuzz; the corpora grow there between runs.
# MP4KIT_FUZZ_SECONDS sets the time per target as --seconds does (default 30).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

build_dir=""
seconds=${MP4KIT_FUZZ_SECONDS:-30}
jobs=$(nproc 2>/dev/null || echo 2)
only=""
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=${2:?}; shift 2 ;;
    --jobs) jobs=${2:?}; shift 2 ;;
    --only) only=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run-fuzzers.sh: unknown option $1" >&2; exit 2 ;;
    *) build_dir=$1; shift ;;
  esac
done
case $seconds in ''|*[!0-9]*) echo "run-fuzzers.sh: --seconds takes a whole number" >&2; exit 2 ;; esac
[ -n "$build_dir" ] || build_dir="$root/build-test/fuzz"
mkdir -p "$build_dir" || exit 1
build_dir=$(cd "$build_dir" && pwd)

# Per input: at most this long and this much memory. The sanitizers slow
# reading down a few times over; a well-formed file of the fixtures' size
# reads in milliseconds.
timeout_seconds=10
rss_limit_mb=2048

# --- clang and libFuzzer -------------------------------------------------------

can_fuzz() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe="$build_dir/probe"
  mkdir -p "$probe"
  printf '#include <stddef.h>\n#include <stdint.h>\n%s\n' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
    >"$probe/probe.log" 2>&1 && "$probe/probe" -runs=1 >>"$probe/probe.log" 2>&1
}

if ! can_fuzz && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "fuzz: installing clang and libFuzzer"
  apt-get update -qq >/dev/null 2>&1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev >/dev/null 2>&1
  can_fuzz || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libfuzzer-14-dev \
    >/dev/null 2>&1
fi
if ! can_fuzz; then
  echo "fuzz: skipped: clang++ with libFuzzer (-fsanitize=fuzzer) is not available and could not be installed"
  exit 0
fi
if ! command -v cmake >/dev/null 2>&1; then
  echo "fuzz: skipped: cmake is missing"
  exit 0
fi

# --- build -----------------------------------------------------------------------

echo "fuzz: building the targets in $build_dir"
if ! cmake -S "$here" -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ \
     >"$build_dir/configure.log" 2>&1 ||
   ! cmake --build "$build_dir" -j "$jobs" >"$build_dir/build.log" 2>&1; then
  tail -n 40 "$build_dir/configure.log" "$build_dir/build.log" 2>/dev/null
  echo "fuzz: the targets do not build"
  echo "0 passed, 1 failed"
  exit 1
fi

targets=()
while read -r target; do
  [ -n "$target" ] || continue
  if [ -z "$only" ] || [ "$only" = "$target" ] || [ "fuzz_$only" = "$target" ]; then
    targets+=("$target")
  fi
done <"$build_dir/targets.txt"
if [ ${#targets[@]} = 0 ]; then
  echo "fuzz: no target${only:+ named $only}"
  echo "0 passed, 1 failed"
  exit 1
fi

# --- run -------------------------------------------------------------------------

# An allocation that the allocator refuses is a fault too: bytes from a file
# must be checked before they size an allocation.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Seeds: fuzz/corpus/NAME; the targets that take whole files start from the
# small files of fuzz/corpus/file and the media fixtures.
seed_dirs() {
  local name=$1 kind=$1
  [ "$name" = rtp_stream ] && kind=file
  [ "$name" = remux ] && kind=file
  [ "$name" = package ] && kind=file
  [ -d "$here/corpus/$kind" ] && echo "$here/corpus/$kind"
  if [ "$kind" = file ]; then
    local fixtures="$build_dir/seeds/$name"
    mkdir -p "$fixtures"
    cp "$root"/tests/data/*.mp4 "$root"/tests/data/*.3gp "$root"/tests/data/*.m4a \
      "$root"/tests/data/*.mov "$root"/tests/data/*.ismv "$root"/tests/data/*.3g2 "$fixtures"/ \
      2>/dev/null
    echo "$fixtures"
  fi
}

# Runs one target; its log and a one-line result land in the work directory.
run_target() {
  local target=$1 name=${1#fuzz_}
  local work="$build_dir/runs/$name"
  rm -rf "$work/artifacts" "$work/result" "$work/regressions"
  mkdir -p "$work/artifacts" "$work/regressions" "$build_dir/corpus/$name"
  local binary="$build_dir/$target"
  local options=(-timeout="$timeout_seconds" -rss_limit_mb="$rss_limit_mb"
                 -malloc_limit_mb="$rss_limit_mb" -artifact_prefix="$work/artifacts/")

  # The inputs that once failed, each once and on its own (a run stops at
  # the first input that fails). The fuzzing below runs either way.
  local regressions_failed=0
  if [ -d "$here/regressions/$name" ]; then
    local input
    while IFS= read -r -d '' input; do
      local log="$work/regressions/$(basename "$input").log"
      if ! "$binary" "${options[@]}" "$input" >"$log" 2>&1; then
        regressions_failed=$((regressions_failed + 1))
        echo "${input#"$root"/}" >>"$work/regressions/failed"
      fi
    done < <(find "$here/regressions/$name" -type f -print0 | sort -z)
  fi

  local seeds
  mapfile -t seeds < <(seed_dirs "$name")
  local dict=()
  if [ -f "$here/$name.dict" ]; then
    dict=(-dict="$here/$name.dict")
  elif [ -f "$here/mp4.dict" ]; then
    dict=(-dict="$here/mp4.dict")
  fi
  "$binary" "${options[@]}" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    "$build_dir/corpus/$name" "${seeds[@]}" >"$work/fuzz.log" 2>&1
  local status=$?
  local executions
  executions=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$work/fuzz.log" |
    tail -n 1)
  local reported=0
  grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|==[0-9]+==ERROR' \
    "$work/fuzz.log" && reported=1
  local artifacts
  artifacts=$(find "$work/artifacts" -type f \( -name 'crash-*' -o -name 'timeout-*' -o \
    -name 'oom-*' -o -name 'leak-*' \) | head -n 1)
  local fuzzing=passed
  if [ "$status" != 0 ] || [ "$reported" != 0 ] || [ -n "$artifacts" ]; then
    fuzzing=failed
  fi
  echo "$fuzzing ${executions:-0} $regressions_failed ${artifacts:-}" >"$work/result"
}

echo "fuzz: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time"
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n 2>/dev/null || wait
    running=$((running - 1))
  fi
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  work="$build_dir/runs/$name"
  verdict=failed executions=0 regressions_failed=0 artifact=""
  read -r verdict executions regressions_failed artifact <"$work/result" 2>/dev/null
  if [ "$verdict" = passed ] && [ "$regressions_failed" = 0 ]; then
    echo "fuzz: $target: passed, $executions executions"
    passed=$((passed + 1))
    continue
  fi
  failed=$((failed + 1))
  if [ "$regressions_failed" != 0 ]; then
    echo "fuzz: $target: FAILED on $regressions_failed saved regression input(s):"
    while read -r input; do
      echo "fuzz:   $input:"
      grep -E -m 1 '==[0-9]+==ERROR|runtime error:|ERROR: libFuzzer' \
        "$work/regressions/$(basename "$input").log" | sed 's/^/fuzz:     /'
    done <"$work/regressions/failed"
  fi
  if [ "$verdict" = passed ]; then
    echo "fuzz: $target: fuzzing passed, $executions executions"
  else
    echo "fuzz: $target: fuzzing FAILED after ${executions:-0} executions${artifact:+, input saved as $artifact}"
    grep -E -A 30 '==[0-9]+==ERROR|runtime error:|ERROR: libFuzzer|ALARM|out-of-memory' \
      "$work/fuzz.log" | head -n 40
    echo "fuzz: full log: $work/fuzz.log"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
