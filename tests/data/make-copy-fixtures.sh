#!/usr/bin/env bash
# Makes the fixtures of what a copy must keep: a fragmented track whose
# reordered frames are shown after the last one decoded. Then records what
# ffprobe sees of each (probe-fixtures.sh).
# Needs: ffmpeg (libx264), ffprobe, python3.
. "$(dirname "${BASH_SOURCE[0]}")/fixture-common.sh"

# One second of H.264 with two B-frames between references, in fragments of
# one GOP: the last frame decoded is shown two frames before the track ends.
"${ff[@]}" -f lavfi -i "testsrc=size=128x96:rate=25:duration=1" \
    -c:v libx264 -preset veryfast -x264-params bframes=2:b-adapt=0:keyint=12 -pix_fmt yuv420p \
    -movflags frag_keyframe+empty_moov "${exact[@]}" frag-bframes.mp4

fixtures=(frag-bframes.mp4)
./probe-fixtures.sh "${fixtures[@]}"
ls -l "${fixtures[@]}"
