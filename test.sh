#!/usr/bin/env bash
# Builds mp4kit in Release and with AddressSanitizer + UndefinedBehaviorSanitizer,
# runs the whole test suite in both, and ends with one summary line.
# Installs what the build needs when it is missing (as root, through apt-get).
set -uo pipefail
cd "$(dirname "$0")"
here=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

need_packages() {
  local missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  command -v g++ >/dev/null || missing+=(g++)
  command -v ffmpeg >/dev/null || missing+=(ffmpeg)
  command -v pkg-config >/dev/null || missing+=(pkg-config)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  [ -f /usr/include/CLI/CLI.hpp ] || missing+=(libcli11-dev)
  [ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
  echo "${missing[@]:-}"
}

missing=$(need_packages)
if [ -n "$missing" ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "test.sh: installing $missing"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
  else
    echo "test.sh: missing packages: $missing (run as root or install them)" >&2
    exit 1
  fi
fi

total_passed=0
total_failed=0
status=0

run_suite() {
  local name=$1 dir=$2
  shift 2
  echo "== $name: configure and build"
  if ! cmake -S "$here" -B "$dir" "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; status=1; total_failed=$((total_failed + 1)); return
  fi
  if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -n 60 "$dir.build.log"; status=1; total_failed=$((total_failed + 1)); return
  fi
  echo "== $name: tests"
  local log="$dir.ctest.log"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" 2>&1) | tee "$log"
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    status=1; total_failed=$((total_failed + 1)); return
  fi
  local failed all
  failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  all=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
  total_passed=$((total_passed + all - failed))
  total_failed=$((total_failed + failed))
  [ "$failed" = 0 ] || status=1
}

mkdir -p build-test
run_suite "Release" build-test/release -DCMAKE_BUILD_TYPE=Release
run_suite "ASan+UBSan" build-test/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMP4KIT_SANITIZE=ON

echo "$total_passed passed, $total_failed failed"
exit $status
