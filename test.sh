#!/usr/bin/env bash
# Builds mp4kit in Release and with AddressSanitizer + UndefinedBehaviorSanitizer,
# runs the whole test suite in both, and ends with one summary line.
# Installs what the build needs when it is missing (as root, through apt-get).
set -uo pipefail
cd "$(dirname "$0")"
here=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

windows=1
fuzz=1
for argument in "$@"; do
  case $argument in
    --no-windows) windows=0 ;;
    --no-fuzz) fuzz=0 ;;
    *) echo "usage: ./test.sh [--no-windows] [--no-fuzz]" >&2; exit 2 ;;
  esac
done

have_package() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

need_packages() {
  local missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  command -v g++ >/dev/null || missing+=(g++)
  command -v ffmpeg >/dev/null || missing+=(ffmpeg)
  command -v pkg-config >/dev/null || missing+=(pkg-config)
  # GStreamer receives the RTP streams of the H.264 and HEVC tests and plays
  # what mp4tool serve sends, as FFmpeg does.
  command -v gst-launch-1.0 >/dev/null || missing+=(gstreamer1.0-tools)
  gst-inspect-1.0 --exists videoconvert 2>/dev/null || missing+=(gstreamer1.0-plugins-base)
  { gst-inspect-1.0 --exists rtph265depay && gst-inspect-1.0 --exists rtspsrc; } 2>/dev/null ||
    missing+=(gstreamer1.0-plugins-good)
  { gst-inspect-1.0 --exists avdec_h265 && gst-inspect-1.0 --exists avdec_h263; } 2>/dev/null ||
    missing+=(gstreamer1.0-libav)
  if command -v dpkg-query >/dev/null; then
    have_package gstreamer1.0-plugins-bad || missing+=(gstreamer1.0-plugins-bad)
    have_package gstreamer1.0-plugins-ugly || missing+=(gstreamer1.0-plugins-ugly)
  fi
  # The RTSP seek test drives GStreamer from Python (tests/gst_rtsp_seek.py).
  { python3 -c 'import gi; gi.require_version("Gst", "1.0")' ||
    /usr/bin/python3 -c 'import gi; gi.require_version("Gst", "1.0")'; } 2>/dev/null ||
    missing+=(python3-gi gir1.2-gstreamer-1.0)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  [ -f /usr/include/CLI/CLI.hpp ] || missing+=(libcli11-dev)
  [ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
  # The remux tests compare with MediaInfo, and with GStreamer's qtdemux.
  command -v mediainfo >/dev/null || missing+=(mediainfo)
  # The codecs strings of the packaging are compared with GStreamer's
  # (python3 through its introspection bindings); its manifests are checked
  # against a schema with xmllint.
  if command -v dpkg-query >/dev/null; then
    have_package python3-gi || missing+=(python3-gi)
    have_package gir1.2-gst-plugins-base-1.0 || missing+=(gir1.2-gst-plugins-base-1.0)
  fi
  command -v xmllint >/dev/null || missing+=(libxml2-utils)
  # A real browser plays what the tools write (tests/browser, Release only).
  command -v chromium >/dev/null || missing+=(chromium)
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
  # A tool test counts the write calls of its output.
  command -v strace >/dev/null || missing+=(strace)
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
total_skipped=0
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
  (cd "$dir" && ctest --output-on-failure -j "$jobs" ${ctest_extra:-} 2>&1) | tee "$log"
  local counts passed failed skipped
  if ! counts=$(tests/ctest-counts.sh "$log"); then
    status=1; total_failed=$((total_failed + 1)); return
  fi
  read -r passed failed skipped <<<"$counts"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  [ "$failed" = 0 ] || status=1
}

# The browser harness's npm modules, as its lock file has them, in the
# Release build tree (where the browser tests look for them).
install_browser_modules() {
  local dir=$1/browser
  if [ -d "$dir/node_modules/puppeteer-core" ] &&
    cmp -s tests/browser/package-lock.json "$dir/package-lock.json"; then
    return
  fi
  mkdir -p "$dir" && cp tests/browser/package.json tests/browser/package-lock.json "$dir/" &&
    (cd "$dir" && npm ci --no-audit --no-fund) >"$dir.npm.log" 2>&1 ||
    echo "test.sh: npm ci failed (see $dir.npm.log): the browser tests skip" >&2
}

mkdir -p build-test
install_browser_modules build-test/release
run_suite "Release" build-test/release -DCMAKE_BUILD_TYPE=Release
run_suite "ASan+UBSan" build-test/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMP4KIT_SANITIZE=ON

# Each fuzz target for a bounded time (clang and libFuzzer; the script skips
# with a message where they are missing).
add_line_counts() {
  local line=$1 p f k
  p=$(echo "$line" | sed -nE 's/^([0-9]+) passed, ([0-9]+) failed(, ([0-9]+) skipped)?$/\1/p')
  f=$(echo "$line" | sed -nE 's/^([0-9]+) passed, ([0-9]+) failed(, ([0-9]+) skipped)?$/\2/p')
  k=$(echo "$line" | sed -nE 's/^([0-9]+) passed, ([0-9]+) failed(, ([0-9]+) skipped)?$/\4/p')
  total_passed=$((total_passed + ${p:-0}))
  total_failed=$((total_failed + ${f:-1}))
  total_skipped=$((total_skipped + ${k:-0}))
  [ "${f:-1}" = 0 ] || status=1
}
if [ "$fuzz" = 0 ]; then
  echo "== Fuzzing: skipped (--no-fuzz)"
elif [ -x fuzz/run-fuzzers.sh ]; then
  echo "== Fuzzing"
  fuzz_log=build-test/fuzz.log
  fuzz/run-fuzzers.sh build-test/fuzz 2>&1 | tee "$fuzz_log"
  fuzz_status=${PIPESTATUS[0]}
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$' "$fuzz_log" | tail -n 1)
  if [ -n "$line" ]; then
    add_line_counts "$line"
  elif [ "$fuzz_status" != 0 ]; then
    total_failed=$((total_failed + 1)); status=1
  fi
fi

# The 32-bit Windows DLL, its tests and mp4tool.exe, run under Wine.
have_windows_tools() {
  command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null &&
    [ -d /usr/src/googletest ]
}
if [ "$windows" = 1 ] && ! have_windows_tools && [ "$(id -u)" = 0 ]; then
  echo "test.sh: installing the MinGW-w64 cross compiler and Wine"
  dpkg --add-architecture i386 &&
    apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq g++-mingw-w64-i686 wine wine32:i386 \
      >/dev/null
fi
if [ "$windows" = 0 ]; then
  echo "== Windows: skipped (--no-windows)"
elif ! have_windows_tools; then
  echo "== Windows: skipped: i686-w64-mingw32-g++-posix and wine are missing and could not be installed"
else
  export WINEDEBUG=-all
  # Wine now and then loses a test process while many start at once on a
  # loaded machine; a failing test runs once more there, so only a fault
  # that shows twice fails the suite.
  ctest_extra="--repeat until-pass:2"
  run_suite "Windows 32-bit DLL under Wine" build-test/win32 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw32.cmake"
  echo "== Windows: mp4tool.exe against the Linux mp4tool"
  if [ -x build-test/release/tools/mp4tool ] && [ -f build-test/win32/tools/mp4tool.exe ]; then
    compare_log=build-test/win32-compare.log
    tests/windows/compare-tool.sh build-test/release/tools/mp4tool \
      build-test/win32/tools/mp4tool.exe tests/data >"$compare_log" 2>&1
    grep -v '^cmp: ' "$compare_log"
    add_line_counts "$(tail -n 1 "$compare_log")"
  else
    echo "test.sh: a build is missing, the tools cannot be compared" >&2
    total_failed=$((total_failed + 1)); status=1
  fi
fi

# The last line, which CI reads: a skipped test is not a passed one.
echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
exit $status
