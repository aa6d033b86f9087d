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

# A bitrate ladder of one programme: 360p, 540p and 720p H.264 with a key
# frame every second at the same times (no scene-cut key frames), each with
# the same two AAC tracks (English, enabled; French, not enabled), copied so
# that their bytes are identical; and a 540p whose key frames come every 1.5
# seconds, which cannot share segments with the others.
# The picture: colour bars with a small moving test pattern, so that every
# frame differs while the files stay small.
seconds=4
"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=24000:duration=$seconds" -c:a aac -b:a 16k \
    -ac 1 "${exact[@]}" "$tmp/eng.m4a"
"${ff[@]}" -f lavfi -i "sine=frequency=660:sample_rate=24000:duration=$seconds" -c:a aac -b:a 16k \
    -ac 1 "${exact[@]}" "$tmp/fre.m4a"
ladder() {  # height, key frame interval in frames, output
    local w=$(($1 * 16 / 9)) h=$1
    "${ff[@]}" -f lavfi -i "smptebars=s=${w}x$h:r=24:d=$seconds[a];testsrc=s=$((w / 8))x$((h / 8)):r=24:d=$seconds[b];[a][b]overlay=x=t*$((w / 5)):y=$((h * 2 / 5))[out0]" \
        -i "$tmp/eng.m4a" -i "$tmp/fre.m4a" -map 0:v -map 1:a -map 2:a \
        -c:v libx264 -preset veryfast -crf 44 -g "$2" -keyint_min "$2" -sc_threshold 0 -bf 2 \
        -pix_fmt yuv420p -c:a copy -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre \
        -disposition:a:0 default -disposition:a:1 0 "${exact[@]}" "$3"
}
ladder 360 24 ladder-360.mp4
ladder 540 24 ladder-540.mp4
ladder 720 24 ladder-720.mp4
ladder 540 36 ladder-540-misaligned.mp4
ls -l ladder-*.mp4
