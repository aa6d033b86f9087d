#!/usr/bin/env bash
# The main job on the bundled sample: builds mp4tool (Release) when needed,
# prepares samples/sample.mp4 for RTP streaming (one hint track per media
# track and the ISMA presentation) into out/sample-hinted.mp4 and prints the
# SDP of the result. Each step is named on standard error; standard output
# is the SDP alone.
set -euo pipefail
cd "$(dirname "$0")"

step() { echo "run.sh: $*" >&2; }

# What the library and the tool need to build; the tests are not built here.
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
[ -f /usr/include/CLI/CLI.hpp ] || missing+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    step "installing ${missing[*]} (apt-get)"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "run.sh: missing packages: ${missing[*]} (run as root or install them)" >&2
    exit 1
  fi
else
  step "cmake, g++, CLI11 and nlohmann-json are installed"
fi

# A failing step shows the end of what it printed.
run_quietly() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "run.sh: failed: $* (the whole output is in $log)" >&2
    exit 1
  fi
}
mkdir -p out
step "configuring a Release build in build-run (without the tests)"
run_quietly out/configure.log cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DMP4KIT_BUILD_TESTS=OFF
step "building mp4tool"
run_quietly out/build.log cmake --build build-run -j "$(nproc 2>/dev/null || echo 2)" --target mp4tool
step "hinting samples/sample.mp4 into out/sample-hinted.mp4"
./build-run/tools/mp4tool hint samples/sample.mp4 out/sample-hinted.mp4
step "the SDP of out/sample-hinted.mp4:"
exec ./build-run/tools/mp4tool sdp out/sample-hinted.mp4
