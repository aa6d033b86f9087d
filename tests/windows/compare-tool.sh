#!/usr/bin/env bash
# Runs the Linux mp4tool and the Windows mp4tool.exe (under Wine) on every
# fixture and fails when any command prints different bytes or exits
# differently.
#   compare-tool.sh LINUX_MP4TOOL WINDOWS_MP4TOOL_EXE FIXTURE_DIR
# Prints "N passed, N failed" for the comparisons.
set -uo pipefail
linux_tool=$1
windows_tool=$2
data=$3
export WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0

# Wine now and then fails to start a process on a loaded machine ("wine
# client error: recvmsg: Connection reset by peer"); a comparison that
# differs runs the Windows side once more, as the Wine test suite does, so
# only a difference that shows twice fails.
same_output() {
  [ "$linux_status" = "$windows_status" ] && cmp -s "$work/linux.out" "$work/windows.out" &&
    cmp -s "$work/linux.err" "$work/windows.err"
}
compare() {
  local label=$1
  shift
  "$linux_tool" "$@" >"$work/linux.out" 2>"$work/linux.err"
  linux_status=$?
  wine "$windows_tool" "$@" >"$work/windows.out" 2>"$work/windows.err"
  windows_status=$?
  if ! same_output; then
    wine "$windows_tool" "$@" >"$work/windows.out" 2>"$work/windows.err"
    windows_status=$?
  fi
  if same_output; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "DIFFERS: $label (exit $linux_status on Linux, $windows_status on Windows)"
    diff "$work/linux.out" "$work/windows.out" | head -n 5
    diff "$work/linux.err" "$work/windows.err" | head -n 5
  fi
}

# Both tools write a file from the same input; the two files must be the same
# bytes, and so must what the tools print.
same_written() {
  [ "$linux_status" = "$windows_status" ] && cmp -s "$work/linux.out" "$work/windows.out" &&
    { [ ! -e "$work/linux.written" ] && [ ! -e "$work/windows.written" ] ||
      cmp -s "$work/linux.written" "$work/windows.written"; }
}
run_windows_written() {
  rm -f "$work/windows.written"
  wine "$windows_tool" "$command" "$@" "$file" "$work/windows.written" >"$work/windows.out" 2>&1
  windows_status=$?
  # The output names differ; the messages may name them.
  sed -i "s|$work/windows.written|OUT|g" "$work/windows.out"
}
compare_written() {
  local label=$1 command=$2 file=$3
  shift 3
  rm -f "$work/linux.written"
  "$linux_tool" "$command" "$@" "$file" "$work/linux.written" >"$work/linux.out" 2>&1
  linux_status=$?
  sed -i "s|$work/linux.written|OUT|g" "$work/linux.out"
  run_windows_written "$@"
  same_written || run_windows_written "$@"
  if same_written; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "DIFFERS: $label (exit $linux_status on Linux, $windows_status on Windows)"
    cmp "$work/linux.written" "$work/windows.written" | head -n 2
  fi
}

for file in "$data"/*.mp4 "$data"/*.m4a "$data"/*.3gp "$data"/*.mov "$data"/*.ismv "$data"/*.3g2; do
  name=$(basename "$file")
  compare "dump $name" dump "$file"
  compare "dump -d 2 $name" dump -d 2 "$file"
  compare "info $name" info "$file"
  compare "info --json $name" info --json "$file"
  compare "samples $name" samples "$file"
  compare "extract $name" extract --track 1 -o - "$file"
  compare_written "remux $name" remux "$file"
  compare_written "hint $name" hint "$file"
  compare_written "hint --mtu 500 $name" hint "$file" --mtu 500
done
# mp4tool.exe serve under Wine, played by the Linux FFmpeg over TCP: every
# byte of both tracks of the FFmpeg-hinted fixture arrives, as from the
# Linux tool.
compare "serve without a folder" serve "$work/no-such-folder"
serve_over_rtsp() {
  local tool=$1 out=$2
  shift 2
  local folder="$work/served"
  mkdir -p "$folder"
  cp "$data/hinted.mp4" "$folder/clip.mp4"
  "$@" "$tool" serve --port 0 "$folder" >"$work/serve.out" 2>/dev/null &
  local server=$!
  local port="" try
  for try in $(seq 1 300); do
    port=$(sed -nE 's|.*rtsp://127\.0\.0\.1:([0-9]+)/.*|\1|p' "$work/serve.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  rm -f "$out.video" "$out.audio"
  [ -n "$port" ] && timeout 60 ffmpeg -nostdin -v error -rtsp_transport tcp \
    -i "rtsp://127.0.0.1:$port/clip.mp4" -map 0:0 -c copy -f data "$out.video" \
    -map 0:1 -c copy -f data "$out.audio"
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
}
if command -v ffmpeg >/dev/null && command -v timeout >/dev/null; then
  serve_over_rtsp "$linux_tool" "$work/linux-rtsp"
  serve_over_rtsp "$windows_tool" "$work/windows-rtsp" wine
  if [ -s "$work/linux-rtsp.video" ] && cmp -s "$work/linux-rtsp.video" "$work/windows-rtsp.video" &&
     cmp -s "$work/linux-rtsp.audio" "$work/windows-rtsp.audio"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "DIFFERS: serve played over RTSP by FFmpeg"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
