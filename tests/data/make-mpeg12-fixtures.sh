#!/usr/bin/env bash
# Regenerates the fixtures of MPEG-1/2 audio and video in MP4 (object types
# 0x6B MPEG-1 audio, 0x69 MPEG-2 audio, 0x61 MPEG-2 main profile video, 0x6A
# MPEG-1 video), each a second or less and tens of KB:
#   mp3.mp4          MP3 (libmp3lame), its encoder delay cut by the edit list
#   mp3-trimmed.mp4  a trimmed copy: the edit starts inside the media
#   mpeg2-mp2.mp4    MPEG-2 video with B-frames and slices of a few hundred
#                    bytes, and MP2 at 24 kHz (the MPEG-2 sampling rates)
#   mpeg1-mp3.mp4    MPEG-1 video and MP3
# Needs: ffmpeg (libmp3lame, mp2, mpeg1video, mpeg2video).
. "$(dirname "${BASH_SOURCE[0]}")/fixture-common.sh"

tone=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1")

"${ff[@]}" "${tone[@]}" -c:a libmp3lame -b:a 64k -ac 1 "${exact[@]}" mp3.mp4

"${ff[@]}" -ss 0.3 -t 0.5 -i mp3.mp4 -c copy "${exact[@]}" mp3-trimmed.mp4

"${ff[@]}" -f lavfi -i "testsrc=size=320x240:rate=25:duration=1" \
    -f lavfi -i "sine=frequency=330:sample_rate=24000:duration=1" \
    -c:v mpeg2video -q:v 8 -g 12 -bf 2 -pix_fmt yuv420p -c:a mp2 -b:a 32k -ac 1 \
    "${exact[@]}" mpeg2-mp2.mp4

"${ff[@]}" -f lavfi -i "testsrc=size=160x120:rate=25:duration=1" "${tone[@]}" \
    -c:v mpeg1video -q:v 8 -g 12 -bf 0 -pix_fmt yuv420p -c:a libmp3lame -b:a 48k -ac 1 \
    "${exact[@]}" mpeg1-mp3.mp4

probe_fixtures mp3.mp4 mp3-trimmed.mp4 mpeg2-mp2.mp4 mpeg1-mp3.mp4
ls -l mp3.mp4 mp3-trimmed.mp4 mpeg2-mp2.mp4 mpeg1-mp3.mp4
