#!/usr/bin/env bash
# The main job on the bundled sample: builds mp4tool (Release) when needed,
# prepares samples/sample.mp4 for RTP streaming (one hint track per media
# track and the ISMA presentation) into out/sample-hinted.mp4 and prints the
# SDP of the result.
set -euo pipefail
cd "$(dirname "$0")"

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
[ -f /usr/include/CLI/CLI.hpp ] || missing+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "run.sh: missing packages: ${missing[*]} (run as root or install them)" >&2
    exit 1
  fi
fi

cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DMP4KIT_BUILD_TESTS=OFF >/dev/null
cmake --build build-run -j "$(nproc 2>/dev/null || echo 2)" --target mp4tool >/dev/null
mkdir -p out
./build-run/tools/mp4tool hint samples/sample.mp4 out/sample-hinted.mp4
exec ./build-run/tools/mp4tool sdp out/sample-hinted.mp4
