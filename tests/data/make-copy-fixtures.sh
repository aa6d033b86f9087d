#!/usr/bin/env bash
# Makes the fixtures of what a copy must keep: a fragmented track whose
# reordered frames are shown after the last one decoded; PCM in QuickTime
# movies, whose chunks hold a thousand samples and more; boxes at the top
# level beside the movie (XMP in a "uuid", a file-level "meta"); a classic
# QuickTime movie without a file type box. Then records what ffprobe sees of
# each (probe-fixtures.sh).
# Needs: ffmpeg (libx264, mpeg4, aac), ffprobe, python3, and quicktime.mov
# of make-fragmented-fixtures.sh.
. "$(dirname "${BASH_SOURCE[0]}")/fixture-common.sh"

# One second of H.264 with two B-frames between references, in fragments of
# one GOP: the last frame decoded is shown two frames before the track ends.
"${ff[@]}" -f lavfi -i "testsrc=size=128x96:rate=25:duration=1" \
    -c:v libx264 -preset veryfast -x264-params bframes=2:b-adapt=0:keyint=12 -pix_fmt yuv420p \
    -movflags frag_keyframe+empty_moov "${exact[@]}" frag-bframes.mp4

# PCM as FFmpeg's QuickTime muxer writes it: little-endian 16 bits ("sowt")
# beside MPEG-4 visual, and 24 bits big-endian ("in24") alone.
"${ff[@]}" -f lavfi -i "testsrc=size=64x48:rate=12:duration=2" \
    -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=2" \
    -c:v mpeg4 -q:v 10 -g 12 -c:a pcm_s16le -ac 1 -f mov "${exact[@]}" pcm-sowt.mov
"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=1" \
    -c:a pcm_s24be -ac 1 -f mov "${exact[@]}" pcm-in24.mov

# Boxes at the top level that describe the file: an XMP packet in a "uuid"
# between the media data and the movie box, and a file-level "meta" behind
# it. Neither moves the media data.
"${ff[@]}" -f lavfi -i "testsrc=size=64x48:rate=12:duration=1" \
    -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=1" \
    -c:v mpeg4 -q:v 10 -g 6 -c:a aac -b:a 24k -ac 1 "${exact[@]}" "$tmp/plain.mp4"
python3 - "$tmp/plain.mp4" top-level-boxes.mp4 <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()

def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload

def full_box(kind, payload):
    return box(kind, b"\0\0\0\0" + payload)

xmp = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
       b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"/></x:xmpmeta>'
       b'<?xpacket end="w"?>')
uuid = box(b"uuid", bytes.fromhex("be7acfcb97a942e89c71999491e3afac") + xmp)
meta = full_box(b"meta", full_box(b"hdlr", b"\0" * 4 + b"xml " + b"\0" * 12 + b"\0") +
                full_box(b"xml ", b"<file>top-level metadata</file>"))
moov = data.find(b"moov") - 4
open(sys.argv[2], "wb").write(data[:moov] + uuid + data[moov:] + meta)
PY

# A QuickTime movie as the classic writers made it, without a file type box
# (its place held by a "free" box, so that nothing moves).
python3 - quicktime.mov quicktime-noftyp.mov <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
assert data[4:8] == b"ftyp"
data[4:8] = b"free"
open(sys.argv[2], "wb").write(data)
PY

fixtures=(frag-bframes.mp4 pcm-sowt.mov pcm-in24.mov top-level-boxes.mp4 quicktime-noftyp.mov)
./probe-fixtures.sh "${fixtures[@]}"
ls -l "${fixtures[@]}"
