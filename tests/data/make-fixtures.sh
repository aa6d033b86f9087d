#!/usr/bin/env bash
# Regenerates the encoder-made fixtures in this directory from FFmpeg's
# synthetic sources, so no third-party media needs to be shipped.
# Needs: ffmpeg (with the mpeg4, h263 and aac encoders), a C compiler,
# libopencore-amrnb and libvo-amrwbenc (FFmpeg builds usually lack AMR encoders).
. "$(dirname "${BASH_SOURCE[0]}")/fixture-common.sh"

video_src=(-f lavfi -i "testsrc=size=176x144:rate=12:duration=2")
audio_src=(-f lavfi -i "sine=frequency=440:sample_rate=16000:duration=2")

# MPEG-4 visual + AAC. GOP of 6 at 12 fps gives 4 sync samples in 2 s.
mp4v_aac=(-c:v mpeg4 -q:v 8 -g 6 -pix_fmt yuv420p
          -c:a aac -b:a 24k -ac 1 -ar 16000)

"${ff[@]}" "${video_src[@]}" "${audio_src[@]}" "${mp4v_aac[@]}" -bf 0 \
    "${exact[@]}" mp4v-aac.mp4

# B-frames reorder presentation against decode order, which forces a ctts box.
"${ff[@]}" "${video_src[@]}" "${audio_src[@]}" "${mp4v_aac[@]}" -bf 2 \
    "${exact[@]}" mp4v-bframes.mp4

# moov ahead of mdat, as produced for progressive download.
"${ff[@]}" "${video_src[@]}" "${audio_src[@]}" "${mp4v_aac[@]}" -bf 0 \
    -movflags +faststart "${exact[@]}" faststart.mp4

# Empty moov plus one moof/mdat pair per keyframe; kept short.
"${ff[@]}" -f lavfi -i "testsrc=size=176x144:rate=12:duration=1" \
    -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=1" \
    "${mp4v_aac[@]}" -bf 0 -movflags frag_keyframe+empty_moov \
    "${exact[@]}" fragmented.mp4

# AAC alone in stereo at the common rates, one second each.
for rate in 22050 44100 48000; do
    "${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=1" \
        -ac 2 -c:a aac -b:a 48k "${exact[@]}" "aac-stereo-$rate.m4a"
done

# High bit-rate AAC: most access units are larger than a small RTP packet.
"${ff[@]}" -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=1" \
    -f lavfi -i "anoisesrc=sample_rate=48000:duration=1:amplitude=0.3" \
    -filter_complex "[0:a][1:a]amerge=inputs=2" -ac 2 -c:a aac -b:a 320k \
    "${exact[@]}" aac-320k.m4a

# RTP hint tracks as FFmpeg's own muxer writes them, next to the media tracks.
"${ff[@]}" "${video_src[@]}" "${audio_src[@]}" "${mp4v_aac[@]}" -bf 0 \
    -movflags +rtphint "${exact[@]}" hinted.mp4

# AMR has to come from the small helper, then gets muxed without re-encoding.
cc -O2 -o "$tmp/amrenc" amrenc.c -lopencore-amrnb -lvo-amrwbenc

"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=2" \
    -f s16le -ac 1 -ar 8000 "$tmp/nb.pcm"
"$tmp/amrenc" < "$tmp/nb.pcm" > "$tmp/nb.amr"

"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=2" \
    -f s16le -ac 1 -ar 16000 "$tmp/wb.pcm"
"$tmp/amrenc" -wb < "$tmp/wb.pcm" > "$tmp/wb.amr"

"${ff[@]}" "${video_src[@]}" -f amr -i "$tmp/nb.amr" \
    -map 0:v -map 1:a -c:v h263 -q:v 10 -g 6 -bf 0 -pix_fmt yuv420p -c:a copy \
    -f 3gp "${exact[@]}" h263-amrnb.3gp

"${ff[@]}" -f amr -i "$tmp/wb.amr" -c:a copy -f 3gp "${exact[@]}" amrwb.3gp

# The wide-band counterpart of h263-amrnb.3gp, one second long.
"${ff[@]}" -f lavfi -i "testsrc=size=176x144:rate=12:duration=1" -f amr -i "$tmp/wb.amr" \
    -map 0:v -map 1:a -c:v h263 -q:v 10 -g 6 -bf 0 -pix_fmt yuv420p -c:a copy -shortest \
    -f 3gp "${exact[@]}" h263-amrwb.3gp

# The bundled sample is the plain interleaved MPEG-4 file.
mkdir -p ../../samples
cp mp4v-aac.mp4 ../../samples/sample.mp4

ls -l ./*.mp4 ./*.m4a ./*.3gp ../../samples/sample.mp4
