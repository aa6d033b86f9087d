#!/usr/bin/env bash
# Makes the fixtures of the HLS and DASH packaging tests with FFmpeg:
#   codecs-*.mp4       one short track each of the codecs that only the
#                      packaging reads the configuration of (VP9, E-AC-3,
#                      FLAC, MP3), for the RFC 6381 codecs strings
# Needs ffmpeg with libvpx-vp9, libmp3lame, eac3 and flac.
. "$(dirname "${BASH_SOURCE[0]}")/fixture-common.sh"

picture=(-f lavfi -i "testsrc2=size=160x96:rate=12:duration=1")
tone=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1")

"${ff[@]}" "${picture[@]}" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 40k -g 12 \
    -pix_fmt yuv420p "${exact[@]}" codecs-vp9.mp4
"${ff[@]}" "${tone[@]}" -c:a eac3 -b:a 96k -ac 6 "${exact[@]}" codecs-eac3.mp4
"${ff[@]}" "${tone[@]}" -c:a flac -ac 2 -strict -2 "${exact[@]}" codecs-flac.mp4
"${ff[@]}" "${tone[@]}" -c:a libmp3lame -b:a 32k -ac 1 "${exact[@]}" codecs-mp3.mp4

ls -l codecs-vp9.mp4 codecs-eac3.mp4 codecs-flac.mp4 codecs-mp3.mp4
