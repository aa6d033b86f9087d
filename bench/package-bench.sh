#!/usr/bin/env bash
# The packaging benchmark: mp4tool package IN -o DIR --hls against
# ffmpeg -i IN -c copy -f hls -hls_segment_type fmp4 (6 s segments both) on
# the same input, each run several times as a process of its own. Prints the
# median wall time and the peak resident set (GNU time's %M) of each, and
# their ratios. Usage: bench/package-bench.sh MP4TOOL INPUT OUTDIR [RUNS]
set -euo pipefail
tool=$1
input=$2
out=$3
runs=${4:-5}
mkdir -p "$out"

# One run: "seconds kib" of the command.
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$out/time.txt" "$@" >/dev/null 2>"$out/stderr.txt" || {
    cat "$out/stderr.txt" >&2
    return 1
  }
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $(tail -n 1 "$out/time.txt")"
}

# The median time and the highest peak of the runs.
summary() {
  sort -n | awk '{ t[NR] = $1; if ($2 > m) m = $2 } END { printf "%.3f %d\n", t[int((NR + 1) / 2)], m }'
}

ours=$(for i in $(seq "$runs"); do
  rm -rf "$out/ours"
  measure "$tool" package "$input" -o "$out/ours" --hls
done | summary)
peer=$(for i in $(seq "$runs"); do
  rm -rf "$out/ffmpeg" && mkdir -p "$out/ffmpeg"
  measure ffmpeg -nostdin -v error -y -i "$input" -c copy -f hls -hls_segment_type fmp4 \
    -hls_time 6 -hls_playlist_type vod "$out/ffmpeg/out.m3u8"
done | summary)
rm -rf "$out/ours" "$out/ffmpeg" "$out/time.txt" "$out/stderr.txt"

read -r ours_s ours_kib <<<"$ours"
read -r peer_s peer_kib <<<"$peer"
echo
echo "| case | $(basename "$input") |"
echo "| --- | --- |"
awk -v os="$ours_s" -v ps="$peer_s" -v ok="$ours_kib" -v pk="$peer_kib" 'BEGIN {
  printf "| package (HLS) | %.0f / %.0f ms (%.2f), %.1f / %.1f MiB (%.2f) |\n",
         os * 1000, ps * 1000, os / ps, ok / 1024, pk / 1024, ok / pk }'
