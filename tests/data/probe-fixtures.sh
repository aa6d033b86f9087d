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
. "$(dirname "${BASH_SOURCE[0]}")/fixture-common.sh"

# With arguments, only the fixtures named.
fixtures=(mp4v-aac.mp4 mp4v-bframes.mp4 faststart.mp4 fragmented.mp4 hinted.mp4
          aac-stereo-22050.m4a aac-stereo-44100.m4a aac-stereo-48000.m4a aac-320k.m4a
          h263-amrnb.3gp amrwb.3gp h263-amrwb.3gp)
if [ $# -gt 0 ]; then
    fixtures=("$@")
fi

probe_fixtures "${fixtures[@]}"
