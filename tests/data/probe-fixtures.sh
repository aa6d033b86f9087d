#!/usr/bin/env bash
# Records what FFmpeg's demuxer sees in each fixture, as an independent
# reference the tests compare our parser against:
#   <name>.packets.csv  stream_index,pts,dts,duration,size,flags  (file order)
#                       Times are in the track's media timescale, shifted by the
#                       edit list's media_time (so AAC priming shows as pts<0).
#   <name>.streams.txt  per-stream codec/timing data plus extradata hex dump
# Rerun after make-fixtures.sh whenever the fixtures change.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

fixtures=(mp4v-aac.mp4 mp4v-bframes.mp4 faststart.mp4 fragmented.mp4
          h263-amrnb.3gp amrwb.3gp)

for f in "${fixtures[@]}"; do
    name="${f%.*}"
    ffprobe -v error \
        -show_entries packet=stream_index,pts,dts,duration,size,flags \
        -of csv=p=0 "$f" |
        # Packets carrying side data (e.g. AAC priming skip) come out with a
        # trailing comma and an empty line for the side-data section; drop both.
        sed -e 's/,$//' -e '/^$/d' > "$name.packets.csv"
    ffprobe -v error \
        -show_entries "stream=index,codec_name,codec_type,codec_tag_string,profile,time_base,start_pts,duration_ts,nb_frames,width,height,sample_rate,channels,extradata_size,extradata:format=nb_streams,format_name,duration,size" \
        -show_data -of default "$f" > "$name.streams.txt"
done
