#!/usr/bin/env bash
# Makes the fixtures of the writer and tool tests with FFmpeg, then records
# their probes (probe-fixtures.sh):
#   long-config.mp4  1 s of MPEG-4 visual whose encoder configuration carries
#                    custom quantiser matrices (175 bytes, too long for an
#                    ISMA session description) and mono AAC at 16 kHz (FFmpeg
#                    writes 2 channels in the entry, 1 in the configuration)
#   aac-51-96k.m4a   0.3 s of 5.1 AAC at 96 kHz (a rate beyond the entry's
#                    16-bit field, 6 channels only in the configuration)
# Needs: ffmpeg with the mpeg4 and aac encoders, ffprobe, python3.
. "$(dirname "${BASH_SOURCE[0]}")/fixture-common.sh"

# 64 entries rising from 8 to 23: any matrix other than the default makes the
# encoder send it in the configuration.
matrix=$(python3 -c 'print(",".join(str(8 + i // 4) for i in range(64)))')
"${ff[@]}" -f lavfi -i "testsrc=size=176x144:rate=12:duration=1" \
    -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=1" \
    -c:v mpeg4 -mpeg_quant 1 -intra_matrix "$matrix" -inter_matrix "$matrix" -g 6 -bf 0 \
    -b:v 100k -pix_fmt yuv420p -c:a aac -b:a 24k -ac 1 -ar 16000 "${exact[@]}" long-config.mp4

"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=96000:duration=0.3" \
    -f lavfi -i "sine=frequency=660:sample_rate=96000:duration=0.3" \
    -filter_complex "[0][1][0][1][0][1]amerge=inputs=6[a]" -map "[a]" \
    -c:a aac -b:a 192k "${exact[@]}" aac-51-96k.m4a

./probe-fixtures.sh long-config.mp4 aac-51-96k.m4a
ls -l long-config.mp4 aac-51-96k.m4a
