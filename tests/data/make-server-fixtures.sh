#!/usr/bin/env bash
# Makes the hinted inputs of the RTSP server tests with FFmpeg's own hinter
# (-movflags rtphint), from fixtures already here: H.264 with two B-frames
# (sync samples at 0 and 1 s, each shown 83 ms after it is decoded, which
# the edit list takes back) and AAC whose edit list leaves out the encoder's
# priming frame. FFmpeg stamps the H.264 packets with their times after the
# edit and the AAC ones with the media's own.
. "$(dirname "${BASH_SOURCE[0]}")/fixture-common.sh"

"${ff[@]}" -i avc-bframes.mp4 -c copy -movflags +rtphint "${exact[@]}" hinted-bframes.mp4
