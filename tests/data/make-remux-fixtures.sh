#!/usr/bin/env bash
# Regenerates the fixtures of the lossless remux: codecs the library does not
# model (H.264, HEVC, AV1, Opus, AC-3, 3GPP timed text), edit lists of every
# kind, metadata with cover art, negative composition offsets, and files of
# GStreamer's muxer (creation times, track flags, several sample descriptions
# in one track). Each file is a second or less, a few KB to tens of KB.
# Needs: ffmpeg (libx264, libx265, libaom, libopus, ac3, mov_text, png) and
# gst-launch-1.0 (x264enc, voaacenc, mp4mux, concat).
. "$(dirname "${BASH_SOURCE[0]}")/fixture-common.sh"

video=(-f lavfi -i "testsrc=size=128x96:rate=12:duration=1")
# b-adapt=0 keeps the B-frames the encoder would otherwise drop on a still
# test picture, so composition order really differs from decode order.
x264=(-c:v libx264 -preset veryfast -x264-params bframes=2:b-adapt=0:keyint=6 -pix_fmt yuv420p)

# H.264 with B-frames and AAC: both tracks get an edit list (the B-frame
# delay and the AAC priming), the AAC track a shorter last sample.
"${ff[@]}" "${video[@]}" -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=1" \
    "${x264[@]}" -c:a aac -b:a 24k -ac 1 "${exact[@]}" h264-aac.mp4

# A trimmed copy: edit lists whose media times start inside the media.
"${ff[@]}" -ss 0.3 -t 0.5 -i h264-aac.mp4 -c copy "${exact[@]}" trimmed.mp4

# Negative composition offsets ("ctts" version 1) instead of an edit list.
"${ff[@]}" "${video[@]}" "${x264[@]}" -movflags +negative_cts_offsets "${exact[@]}" negcts.mp4

"${ff[@]}" "${video[@]}" -c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=6 \
    -tag:v hvc1 -pix_fmt yuv420p "${exact[@]}" hevc.mp4

"${ff[@]}" "${video[@]}" -c:v libaom-av1 -cpu-used 8 -g 6 -pix_fmt yuv420p "${exact[@]}" av1.mp4

"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
    -c:a libopus -b:a 24k "${exact[@]}" opus.mp4

"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
    -c:a ac3 -b:a 96k "${exact[@]}" ac3.mp4

# MPEG-4 visual with a 3GPP timed text track ("tx3g") in English.
printf '1\n00:00:00,000 --> 00:00:00,500\nHello\n\n2\n00:00:00,600 --> 00:00:01,000\nWorld\n' \
    > "$tmp/subs.srt"
"${ff[@]}" "${video[@]}" -i "$tmp/subs.srt" -map 0:v -map 1:s -c:v mpeg4 -q:v 10 -g 6 -bf 0 \
    -c:s mov_text -metadata:s:s:0 language=eng "${exact[@]}" text.mp4

# iTunes-style tags and cover art (an attached picture, "covr" in "ilst").
"${ff[@]}" -f lavfi -i "testsrc=size=32x32:rate=1:duration=1" -frames:v 1 "$tmp/cover.png"
"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1" -i "$tmp/cover.png" \
    -map 0:a -map 1:v -c:a aac -b:a 32k -c:v png -disposition:v attached_pic \
    -metadata title="Remux title" -metadata artist="Remux artist" -metadata album="Remux album" \
    -fflags +bitexact -flags:a +bitexact meta-cover.m4a

# GStreamer's muxer: creation times, track flags 7, a movie time scale that is
# not FFmpeg's, "udta"/"meta" per track, a "free" box at the top.
gst-launch-1.0 -q \
    videotestsrc num-buffers=12 ! video/x-raw,width=128,height=96,framerate=12/1 \
    ! x264enc bframes=2 key-int-max=6 ! h264parse ! queue ! mp4mux name=m \
    ! filesink location=gst-h264-aac.mp4 \
    audiotestsrc num-buffers=16 samplesperbuffer=1024 ! audio/x-raw,rate=16000,channels=1 \
    ! voaacenc bitrate=24000 ! aacparse ! queue ! m.

# Two sample descriptions in one track: the resolution changes half-way.
gst-launch-1.0 -q concat name=c ! queue ! h264parse ! mp4mux \
    ! filesink location=gst-multi-stsd.mp4 \
    videotestsrc num-buffers=6 ! video/x-raw,width=128,height=96,framerate=12/1 \
    ! x264enc key-int-max=6 ! h264parse ! c. \
    videotestsrc num-buffers=6 pattern=ball ! video/x-raw,width=96,height=64,framerate=12/1 \
    ! x264enc key-int-max=6 ! h264parse ! c.

ls -l h264-aac.mp4 trimmed.mp4 negcts.mp4 hevc.mp4 av1.mp4 opus.mp4 ac3.mp4 text.mp4 \
    meta-cover.m4a gst-h264-aac.mp4 gst-multi-stsd.mp4
