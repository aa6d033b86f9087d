#!/usr/bin/env bash
# Makes the fixtures of real-world layouts: movie fragments as FFmpeg's mp4,
# dash, cmaf and ismv muxers and GStreamer's mp4mux and qtmux write them,
# QuickTime files (FFmpeg's mov, GStreamer's qtmux), FFmpeg's ipod and 3g2,
# GStreamer's 3gppmux, and copies as downloads leave them (cut at 70 %, four
# zero bytes after the last box). Then records what ffprobe sees of each
# (probe-fixtures.sh). Every file holds MPEG-4 visual and AAC made by FFmpeg
# from its synthetic sources; GStreamer's muxers take them from an FFmpeg
# file through qtdemux.
# Needs: ffmpeg (mpeg4 and aac encoders), gst-launch-1.0 with the isomp4,
# audioparsers and videoparsersbad plugins, ffprobe, python3.
. "$(dirname "${BASH_SOURCE[0]}")/fixture-common.sh"

# Two seconds, a sync sample every half second: four fragments.
sources=(-f lavfi -i "testsrc=size=176x144:rate=12:duration=2"
         -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=2")
codecs=(-c:v mpeg4 -q:v 8 -g 6 -pix_fmt yuv420p -c:a aac -b:a 24k -ac 1 -ar 16000)

ffmpeg_file() {
    local out=$1
    shift
    "${ff[@]}" "${sources[@]}" "${codecs[@]}" "$@" "${exact[@]}" "$out"
}

# Fragmented in five ways. An empty movie box, data offsets from each
# fragment's start:
ffmpeg_file frag-empty-moov.mp4 -bf 0 -movflags frag_keyframe+empty_moov+default_base_moof
# The first fragment's samples in the movie box, base data offsets:
ffmpeg_file frag-moov-samples.mp4 -bf 0 -movflags frag_keyframe
# DASH: a segment index before each fragment.
ffmpeg_file frag-dash.mp4 -bf 0 -movflags dash
# CMAF with B-frames: version 1 runs with negative composition offsets.
ffmpeg_file frag-cmaf.mp4 -bf 2 -movflags cmaf
# One fragment per track, no base offsets: each run's data follows the
# fragment's start.
ffmpeg_file frag-separate-moof.mp4 -bf 0 \
    -movflags frag_keyframe+separate_moof+omit_tfhd_offset+empty_moov
# Smooth Streaming.
ffmpeg_file smooth.ismv -bf 0 -f ismv

# QuickTime: sound description version 1 with "wave"; version 2 for a rate
# above 65535.
ffmpeg_file quicktime.mov -bf 0 -f mov
"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=96000:duration=1" \
    -c:a aac -b:a 64k -ac 2 "${exact[@]}" -f mov quicktime-96k.mov
# iPod audio and 3GPP2.
"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=2" \
    -c:a aac -b:a 24k -ac 1 "${exact[@]}" -f ipod ipod.m4a
ffmpeg_file 3gpp2.3g2 -bf 0 -f 3g2

# GStreamer's muxers on FFmpeg's streams.
ffmpeg_file "$tmp/source.mp4" -bf 0
gst_file() {
    local out=$1
    shift
    gst-launch-1.0 -q filesrc location="$tmp/source.mp4" ! qtdemux name=d \
        "$@" name=m ! filesink location="$out" \
        d.video_0 ! queue ! mpeg4videoparse ! m. d.audio_0 ! queue ! aacparse ! m.
}
gst_file gst-frag.mp4 mp4mux fragment-duration=500
gst_file gst-frag-quicktime.mov qtmux fragment-duration=500
gst_file gst-quicktime.mov qtmux
gst_file gst-3gpp.3gp 3gppmux

# Downloads: cut at 70 % (moov first, and fragmented), and padded.
cut_copy() {
    head -c "$(($(stat -c %s "$1") * 70 / 100))" "$1" > "$2"
}
cut_copy faststart.mp4 faststart-cut.mp4
cut_copy frag-empty-moov.mp4 frag-empty-moov-cut.mp4
{ cat quicktime.mov; printf '\0\0\0\0'; } > quicktime-padded.mov

fixtures=(frag-empty-moov.mp4 frag-moov-samples.mp4 frag-dash.mp4 frag-cmaf.mp4
          frag-separate-moof.mp4 smooth.ismv quicktime.mov quicktime-96k.mov ipod.m4a
          3gpp2.3g2 gst-frag.mp4 gst-frag-quicktime.mov gst-quicktime.mov gst-3gpp.3gp
          faststart-cut.mp4 frag-empty-moov-cut.mp4 quicktime-padded.mov)
./probe-fixtures.sh "${fixtures[@]}"
ls -l "${fixtures[@]}"
