#!/usr/bin/env bash
# Benchmarks mp4kit against libavformat on generated inputs: builds Release in
# build-bench/, makes the inputs with FFmpeg once (kept in build-bench/inputs),
# runs every case for both and prints a table of times, ratios, peak memory and
# the page-cache floor; then open, read-all and extract again on a file of a
# million movie fragments (kept in build-bench/inputs-large). Then the serving
# benchmark: mp4tool serve and GStreamer's RTSP server (through python3-gi,
# shared and not) playing one hinted file of H.264 and AAC in real time to 1,
# 10, 50 and 100 clients at once over UDP and over TCP, and mp4tool serve
# playing ten minutes to 10 and 100 TCP clients for the memory a session
# costs. Then the packaging benchmark: mp4tool package against FFmpeg's HLS
# muxer on twenty minutes of 720p H.264 and AAC.
# Arguments go to the benchmark binary (for example --benchmark_filter=open or
# --min-time=0.2); --no-serve leaves the serving benchmark out, --serve-only
# runs only it, --no-large leaves out the million fragments, --no-package the
# packaging benchmark.
set -euo pipefail
cd "$(dirname "$0")"

serve=1
cases=1
large=1
package=1
arguments=()
for argument in "$@"; do
  case $argument in
    --no-serve) serve=0 ;;
    --serve-only) cases=0; package=0 ;;
    --no-large) large=0 ;;
    --no-package) package=0 ;;
    *) arguments+=("$argument") ;;
  esac
done

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v ffmpeg >/dev/null || missing+=(ffmpeg)
command -v pkg-config >/dev/null || missing+=(pkg-config)
[ -f /usr/include/CLI/CLI.hpp ] || missing+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
[ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
[ -x /usr/bin/time ] || missing+=(time)
command -v bc >/dev/null || missing+=(bc)
[ -f /usr/include/x86_64-linux-gnu/libavformat/avformat.h ] ||
  [ -f /usr/include/libavformat/avformat.h ] || missing+=(libavformat-dev libavcodec-dev libavutil-dev)
# GStreamer's RTSP server, for the serving comparison.
gst_python=""
find_gst_python() {
  for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c 'import gi; gi.require_version("GstRtspServer", "1.0")
from gi.repository import GstRtspServer' 2>/dev/null; then
      gst_python=$candidate
      return 0
    fi
  done
  return 1
}
if [ "$serve" = 1 ]; then
  find_gst_python || missing+=(python3-gi gir1.2-gst-rtsp-server-1.0)
  command -v gst-inspect-1.0 >/dev/null || missing+=(gstreamer1.0-tools)
  gst-inspect-1.0 --exists rtph264pay 2>/dev/null || missing+=(gstreamer1.0-plugins-good)
  gst-inspect-1.0 --exists h264parse 2>/dev/null || missing+=(gstreamer1.0-plugins-bad)
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "bench.sh: missing packages: ${missing[*]} (run as root or install them)" >&2
    exit 1
  fi
fi

build=build-bench
inputs=$build/inputs
mkdir -p "$inputs" "$build/out"

# Each input is made once; a partly written one (interrupted run) is made again.
make_input() {
  local name=$1
  shift
  if [ ! -s "$inputs/$name" ]; then
    echo "bench.sh: making $name" >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$inputs/$name.tmp.mp4"
    mv "$inputs/$name.tmp.mp4" "$inputs/$name"
  fi
}
# One hour of AAC at 44.1 kHz: 155 039 frames of 1024 samples.
make_input aac-1h.mp4 -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3600" \
  -ac 1 -c:a aac -b:a 32k &
pids=($!)
# Twenty minutes of MPEG-4 visual at 50 frames per second: 60 000 samples,
# small and at a low bit rate so that the file stays moderate; a sync sample
# every second.
make_input video-20m.mp4 -f lavfi -i "testsrc=size=176x144:rate=50:duration=1200" \
  -c:v mpeg4 -b:v 150k -g 50 &
pids+=($!)
# Ten minutes of video with B-frames (composition offsets) and stereo AAC,
# interleaved as FFmpeg writes them.
make_input clip-av.mp4 -f lavfi -i "testsrc=size=320x240:rate=25:duration=600" \
  -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=600" \
  -c:v mpeg4 -b:v 300k -g 25 -bf 2 -c:a aac -b:a 64k -ac 2 -shortest &
pids+=($!)
# Ten thousand movie fragments of one frame each, without the random access
# index at the end: libavformat then reads every fragment when it opens the
# file, as mp4kit does.
make_input fragments-10k.mp4 -f lavfi -i "testsrc=size=176x144:rate=25:duration=400" \
  -c:v mpeg4 -b:v 100k -g 25 -movflags frag_every_frame+empty_moov+default_base_moof+skip_trailer &
pids+=($!)
# Ten minutes of H.264 with B-frames and AAC, for hinting H.264 against
# FFmpeg's rtphint.
make_input h264-av.mp4 -f lavfi -i "testsrc2=size=640x360:rate=25:duration=600" \
  -f lavfi -i "sine=frequency=550:sample_rate=48000:duration=600" \
  -c:v libx264 -preset veryfast -crf 30 -g 50 -bf 2 -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 \
  -shortest &
pids+=($!)
# Twenty minutes of 720p H.264 (a key frame every 2 s) and stereo AAC, about
# 3.6 Mb/s: what a packager is given.
if [ "$package" = 1 ]; then
  make_input video-720p-20m.mp4 -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=1200" \
    -f lavfi -i "sine=frequency=550:sample_rate=48000:duration=1200" \
    -c:v libx264 -preset ultrafast -crf 32 -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 \
    -shortest &
  pids+=($!)
fi
# A million movie fragments of one small frame each (314 MB): a clip of a
# thousand frames copied a thousand times over, as fragments of one frame
# without the random access index. Its own folder, for the cases that matter
# at this size.
large_inputs=$build/inputs-large
mkdir -p "$large_inputs"
if [ "$large" = 1 ] && [ ! -s "$large_inputs/fragments-1m.mp4" ]; then
  echo "bench.sh: making fragments-1m.mp4" >&2
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "testsrc=size=64x48:rate=25:duration=40" -c:v mpeg4 -b:v 20k -g 25 "$build/clip-1000.mp4"
  ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 999 -i "$build/clip-1000.mp4" \
    -c copy -movflags frag_every_frame+empty_moov+default_base_moof+skip_trailer \
    "$large_inputs/fragments-1m.tmp.mp4"
  mv "$large_inputs/fragments-1m.tmp.mp4" "$large_inputs/fragments-1m.mp4"
fi
for pid in "${pids[@]}"; do wait "$pid"; done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMP4KIT_BUILD_TESTS=OFF \
  -DMP4KIT_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target mp4kit_bench mp4tool >/dev/null
status=0
if [ "$cases" = 1 ]; then
  "$build/bench/mp4kit_bench" --inputs "$inputs" --out "$build/out" --tool "$build/tools/mp4tool" \
    ${arguments[@]+"${arguments[@]}"} || status=$?
  if [ "$large" = 1 ]; then
    "$build/bench/mp4kit_bench" --inputs "$large_inputs" --out "$build/out" \
      --tool "$build/tools/mp4tool" --benchmark_filter='^(open|read-all|extract)/' \
      ${arguments[@]+"${arguments[@]}"} || status=$?
  fi
fi
if [ "$package" = 1 ]; then
  bench/package-bench.sh "$build/tools/mp4tool" "$inputs/video-720p-20m.mp4" "$build/package" ||
    status=$?
fi
if [ "$serve" = 1 ]; then
  [ -n "$gst_python" ] || find_gst_python || true
  # Twenty seconds of 640x360 H.264 with B-frames and stereo AAC, hinted by
  # mp4tool into a folder of its own; every server plays it in real time.
  mkdir -p "$build/serve/media"
  if [ ! -s "$build/serve/media/clip.mp4" ]; then
    echo "bench.sh: making the serving input" >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
      -i "testsrc2=size=640x360:rate=25:duration=20" \
      -f lavfi -i "sine=frequency=550:sample_rate=48000:duration=20" \
      -c:v libx264 -preset veryfast -crf 26 -g 50 -bf 2 -pix_fmt yuv420p -c:a aac -b:a 96k -ac 2 \
      -shortest "$build/serve/source.mp4"
    "$build/tools/mp4tool" hint "$build/serve/source.mp4" "$build/serve/media/clip.mp4"
  fi
  gst_arguments=()
  if [ -n "$gst_python" ]; then
    gst_arguments=(--gst bench/gst_rtsp_server.py --python "$gst_python")
  else
    echo "bench.sh: GStreamer's RTSP server is not there (python3-gi, gir1.2-gst-rtsp-server-1.0): mp4kit alone" >&2
  fi
  "$build/bench/mp4kit_bench" --serve "$build/serve/media/clip.mp4" --tool "$build/tools/mp4tool" \
    --clients 1,10,50,100 --speed 1 --transports udp,tcp ${gst_arguments[@]+"${gst_arguments[@]}"} || status=$?
  # Ten minutes of video with B-frames and audio: a session costs no more
  # memory for a file thirty times as long.
  if [ ! -s "$build/serve/media/long.mp4" ]; then
    "$build/tools/mp4tool" hint "$inputs/clip-av.mp4" "$build/serve/media/long.mp4"
  fi
  "$build/bench/mp4kit_bench" --serve "$build/serve/media/long.mp4" --tool "$build/tools/mp4tool" \
    --clients 10,100 --speed 20 || status=$?
fi
exit $status
