#!/usr/bin/env bash
# Records what FFmpeg's demuxer sees in each fixture, as an independent
# reference the tests compare our parser against:
#   <name>.packets.csv  stream_index,pts,dts,duration,size,flags,md5  (file order)
#                       Times are in the track's media timescale, shifted by the
#                       edit list's media_time (so AAC priming shows as pts<0);
#                       md5 is the hex digest of the packet's bytes.
#   <name>.streams.txt  per-stream codec/timing data plus extradata hex dump
# Rerun after make-fixtures.sh whenever the fixtures change. Needs ffprobe and
# python3 (to flatten ffprobe's JSON, whose CSV form splits side data lines).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

# With arguments, only the fixtures named.
fixtures=(mp4v-aac.mp4 mp4v-bframes.mp4 faststart.mp4 fragmented.mp4 hinted.mp4
          aac-stereo-22050.m4a aac-stereo-44100.m4a aac-stereo-48000.m4a aac-320k.m4a
          h263-amrnb.3gp amrwb.3gp h263-amrwb.3gp)
if [ $# -gt 0 ]; then
    fixtures=("$@")
fi

for f in "${fixtures[@]}"; do
    name="${f%.*}"
    ffprobe -v error -show_data_hash md5 \
        -show_entries packet=stream_index,pts,dts,duration,size,flags,data_hash \
        -of json "$f" |
        python3 -c '
import json, sys
for p in json.load(sys.stdin)["packets"]:
    digest = p["data_hash"].split(":", 1)[1]
    print(",".join(str(p.get(k, "")) for k in ("stream_index", "pts", "dts", "duration",
                                       "size", "flags")) + "," + digest)
' > "$name.packets.csv"
    ffprobe -v error \
        -show_entries "stream=index,codec_name,codec_type,codec_tag_string,profile,time_base,start_pts,duration_ts,nb_frames,width,height,sample_rate,channels,extradata_size,extradata:format=nb_streams,format_name,duration,size" \
        -show_data -of default "$f" > "$name.streams.txt"
done
