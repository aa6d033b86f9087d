#!/usr/bin/env bash
# Makes the H.264 and HEVC fixtures of the hinting and streaming tests with
# FFmpeg (libx264, libx265) and GStreamer (x264enc, x265enc, mp4mux), then
# records what ffprobe sees of them:
#   <name>.packets.csv  stream_index,pts,dts,duration,size,flags,md5 (file order)
#   <name>.streams.txt  per-stream codec data with the configuration record
# Needs ffmpeg with libx264 and libx265, gst-launch-1.0 with the x264, x265,
# libav (avenc_aac) and isomp4 plugins, ffprobe and python3. The encoders put
# their version into the streams, so a rerun may change bytes, not layouts.
. "$(dirname "${BASH_SOURCE[0]}")/fixture-common.sh"

small=(-f lavfi -i "testsrc2=size=240x160:rate=24:duration=2")
tone=(-f lavfi -i "sine=frequency=440:sample_rate=16000:duration=2")

# H.264 High profile with two B-frames between references (composition times
# differ from decode times) and AAC; x264's version SEI rides in the first
# access unit.
"${ff[@]}" "${small[@]}" "${tone[@]}" -c:v libx264 -preset veryfast -crf 32 -g 24 -bf 2 \
    -pix_fmt yuv420p -c:a aac -b:a 24k -ac 1 "${exact[@]}" avc-bframes.mp4

# 1080p key frames only, each far larger than a packet.
"${ff[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=24:duration=0.125" -c:v libx264 \
    -preset veryfast -crf 38 -g 1 -pix_fmt yuv420p "${exact[@]}" avc-1080p-intra.mp4

# HEVC as "hvc1" (parameter sets in the configuration only) with B-frames,
# and as "hev1" with the parameter sets repeated in every key frame.
"${ff[@]}" "${small[@]}" -c:v libx265 -preset veryfast -crf 34 -g 24 -bf 2 -pix_fmt yuv420p \
    -tag:v hvc1 -x265-params log-level=error "${exact[@]}" hevc-hvc1.mp4
"${ff[@]}" -f lavfi -i "testsrc2=size=240x160:rate=24:duration=1" -c:v libx265 -preset veryfast \
    -crf 34 -g 12 -pix_fmt yuv420p -x265-params log-level=error:repeat-headers=1:info=0 \
    "${exact[@]}" hevc-hev1.mp4

# GStreamer's mp4mux: H.264 with AAC; HEVC; and "avc3", whose configuration
# holds no parameter sets (h264parse puts them before every key frame).
gst=(gst-launch-1.0 -q)
raw="video/x-raw,format=I420,width=240,height=160,framerate=24/1"
"${gst[@]}" videotestsrc num-buffers=48 pattern=ball ! "$raw" \
    ! x264enc bitrate=150 key-int-max=24 bframes=2 ! h264parse ! mp4mux name=mux \
    ! filesink location=gst-avc-aac.mp4 \
    audiotestsrc num-buffers=32 samplesperbuffer=1024 ! audio/x-raw,rate=16000,channels=1 \
    ! avenc_aac ! aacparse ! mux.
"${gst[@]}" videotestsrc num-buffers=48 pattern=ball ! "$raw" ! x265enc bitrate=100 key-int-max=24 \
    ! h265parse ! mp4mux ! filesink location=gst-hevc.mp4
"${gst[@]}" videotestsrc num-buffers=24 pattern=ball ! "$raw" ! x264enc bitrate=150 key-int-max=12 \
    ! h264parse config-interval=-1 ! video/x-h264,stream-format=avc3 ! mp4mux \
    ! filesink location=gst-avc3.mp4

fixtures=(avc-bframes.mp4 avc-1080p-intra.mp4 hevc-hvc1.mp4 hevc-hev1.mp4 gst-avc-aac.mp4
          gst-hevc.mp4 gst-avc3.mp4)
# The level too: the H.264 and HEVC tests compare it.
probe_stream_fields=${probe_stream_fields/profile,/profile,level,}
probe_fixtures "${fixtures[@]}"
ls -l "${fixtures[@]}"
