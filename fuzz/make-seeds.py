#!/usr/bin/env python3
"""Regenerates the seed corpora under fuzz/corpus from the fixtures in
tests/data and a few hand-built byte strings. The whole-file target reads the
fixtures themselves; the other targets start from the parts of them that their
entry point sees: movie boxes, "esds" and "iods" payloads, hint samples.
The small files of corpus/file are made by FFmpeg (see the end of this file)
and are read here like the fixtures."""

import base64
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data")
CORPUS = os.path.join(HERE, "corpus")

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"dinf", b"udta", b"edts",
              b"tref", b"hnti", b"mvex", b"moof", b"traf"}
# Where the children of a sample entry start, counted from the payload.
ENTRY_CHILDREN = {b"mp4a": 28, b"samr": 28, b"sawb": 28, b"mp4v": 78, b"s263": 78,
                  b"avc1": 78, b"avc3": 78, b"hvc1": 78, b"hev1": 78, b"mp4s": 8, b"rtp ": 16}


def walk(data, start, end, out, path=()):
    position = start
    while position + 8 <= end:
        size, kind = struct.unpack(">I4s", data[position:position + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[position + 8:position + 16])[0]
            header = 16
        elif size == 0:
            size = end - position
        if size < header or position + size > end:
            return
        out.append((path + (kind,), position, size, header))
        payload = position + header
        if kind in CONTAINERS:
            walk(data, payload, position + size, out, path + (kind,))
        elif kind == b"stsd":
            walk(data, payload + 8, position + size, out, path + (kind,))
        elif kind in ENTRY_CHILDREN and path and path[-1] == b"stsd":
            walk(data, payload + ENTRY_CHILDREN[kind], position + size, out, path + (kind,))
        position += size


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as stream:
        stream.write(data)


def descriptor(tag, payload):
    size = len(payload)
    groups = [size & 0x7F]
    size >>= 7
    while size:
        groups.insert(0, 0x80 | (size & 0x7F))
        size >>= 7
    return bytes([tag] + groups) + payload


def es_descriptor(es_id, object_type, stream_type, info=b"", url=None, depends=None, ocr=None,
                  sl=b"\x02"):
    flags = (0x80 if depends is not None else 0) | (0x40 if url is not None else 0) | \
            (0x20 if ocr is not None else 0)
    body = struct.pack(">HB", es_id, flags)
    if depends is not None:
        body += struct.pack(">H", depends)
    if url is not None:
        body += bytes([len(url)]) + url
    if ocr is not None:
        body += struct.pack(">H", ocr)
    config = struct.pack(">BB", object_type, (stream_type << 2) | 1) + b"\x00\x14\x00" + \
        struct.pack(">II", 128000, 64000)
    if info:
        config += descriptor(0x05, info)
    return descriptor(0x03, body + descriptor(0x04, config) + descriptor(0x06, sl))


def object_descriptor(tag, od_id, children, url=None):
    if url is not None:
        return descriptor(tag, struct.pack(">H", (od_id << 6) | 0x20 | 0x1F) + bytes([len(url)]) +
                          url)
    return descriptor(tag, struct.pack(">H", (od_id << 6) | 0x1F) + children)


def initial_object_descriptor(tag, od_id, children, levels=b"\xff\xff\x0f\x03\xff"):
    return descriptor(tag, struct.pack(">H", (od_id << 6) | 0x0F) + levels + children)


def hint_samples(data, boxes, trak_offset, trak_size):
    """The samples of the hint track that starts at trak_offset (stsc with one
    entry, as FFmpeg writes it)."""
    def find(kind):
        for path, position, size, header in boxes:
            if path[-1] == kind and trak_offset <= position < trak_offset + trak_size:
                return data[position + header:position + size]
        return None
    stsz, stco, stsc = find(b"stsz"), find(b"stco"), find(b"stsc")
    fixed, count = struct.unpack(">II", stsz[4:12])
    sizes = [fixed] * count if fixed else list(struct.unpack(">%dI" % count, stsz[12:12 + 4 * count]))
    offsets = struct.unpack(">%dI" % struct.unpack(">I", stco[4:8])[0], stco[8:])
    per_chunk = struct.unpack(">I", stsc[12:16])[0]
    samples = []
    index = 0
    for offset in offsets:
        for _ in range(per_chunk):
            if index >= len(sizes):
                break
            samples.append(data[offset:offset + sizes[index]])
            offset += sizes[index]
            index += 1
    return samples


def main():
    fixtures = sorted(name for name in os.listdir(DATA)
                      if name.endswith((".mp4", ".3gp", ".m4a", ".mov", ".ismv", ".3g2")))
    fixtures += sorted(os.path.join("..", "..", "fuzz", "corpus", "file", name)
                       for name in os.listdir(os.path.join(CORPUS, "file")))
    seen = set()
    for name in fixtures:
        with open(os.path.join(DATA, name), "rb") as stream:
            data = stream.read()
        stem = os.path.splitext(os.path.basename(name))[0]
        boxes = []
        walk(data, 0, len(data), boxes)
        for path, position, size, header in boxes:
            kind = path[-1]
            body = data[position:position + size]
            if kind in (b"moov", b"moof", b"sidx", b"mfra", b"styp") and len(path) == 1:
                write("box_tree", "%s-%s" % (stem, kind.decode()), body)
            elif kind in (b"esds", b"iods"):
                payload = data[position + header + 4:position + size]
                if payload not in seen:
                    seen.add(payload)
                    write("descriptor", "%s-%s-%d" % (stem, kind.decode(), position), payload)
            elif kind in (b"avcC", b"hvcC"):
                # A record alone is what a track is given to build its entry.
                write("box_tree", "%s-%s" % (stem, kind.decode()), body)
            elif kind == b"trak" and stem in ("hinted", "small-avc-hinted", "small-hev1-hinted"):
                samples = hint_samples(data, boxes, position, size)
                if samples and any(b"rtp " in p[-1] for p, o, s, h in boxes
                                   if position <= o < position + size):
                    for number in (0, 1, len(samples) // 2, len(samples) - 1):
                        write("rtp_hint_sample", "%s-%d-%d" % (stem, position, number),
                              samples[number])

    video = es_descriptor(1, 0x20, 4, bytes.fromhex("000001b001000001b5090000010000000120"))
    audio = es_descriptor(2, 0x40, 5, bytes.fromhex("1408"))
    write("descriptor", "es-all-flags",
          es_descriptor(3, 0x40, 5, b"\x12\x10", url=b"http://a/b", depends=7, ocr=9,
                        sl=b"\x00\xfc\xff\x00\x00\x03\xe8\x00\x00\x03\xe8\x10\x10\x10\x08"
                           b"\x10\x10\x10\x10\x00\x00\x00\x00\x00\x00\x00"))
    write("descriptor", "iod-plain", initial_object_descriptor(0x02, 1, video + audio))
    write("descriptor", "iod-mp4",
          initial_object_descriptor(0x10, 1, descriptor(0x0E, struct.pack(">I", 1)) +
                                    descriptor(0x0E, struct.pack(">I", 2))))
    write("descriptor", "iod-url",
          descriptor(0x10, struct.pack(">H", (1 << 6) | 0x20 | 0x0F) + b"\x0artsp://a/b"))
    write("descriptor", "od-plain", object_descriptor(0x01, 20, video))
    write("descriptor", "od-mp4", object_descriptor(0x11, 20, descriptor(0x0F, b"\x00\x01")))
    write("descriptor", "od-url", object_descriptor(0x01, 3, b"", url=b"rtsp://host/od"))

    update = descriptor(0x01, object_descriptor(0x01, 20, video) + object_descriptor(0x01, 10, audio))
    write("od_command", "update-plain", update)
    write("od_command", "update-mp4",
          descriptor(0x01, object_descriptor(0x11, 20, descriptor(0x0F, b"\x00\x01"))))
    write("od_command", "remove-then-update",
          descriptor(0x02, struct.pack(">H", 20 << 6)) + update)

    for number, text in enumerate([b"AAECAw==", b"QUJD", b"QQ", b"QUI=", b"", b"////+++=",
                                   base64.b64encode(bytes(range(256)))]):
        write("base64", "text-%d" % number, text)

    od_url = b"data:application/mpeg4-od-au;base64," + base64.b64encode(update)
    bifs_url = b"data:application/mpeg4-bifs-au;base64," + base64.b64encode(b"\xc0\x10\x12\x81\x30\x2a\x05\x7c")
    systems = es_descriptor(201, 1, 1, url=od_url, sl=b"\x01") + \
        es_descriptor(101, 2, 3, b"\x00\x00\x40", url=bifs_url, sl=b"\x01")
    write("isma_iod", "iod-audio-video", initial_object_descriptor(0x02, 1, systems))
    write("isma_iod", "iod-mp4-form", initial_object_descriptor(0x10, 1, systems))

    # Flag byte, split byte, video configuration, audio configuration.
    video_config = bytes.fromhex("000001b001000001b5090000010000000120")
    audio_config = bytes.fromhex("1408")
    write("isma_roundtrip", "audio-video", bytes([3, 230]) + video_config + audio_config)
    write("isma_roundtrip", "video-only", bytes([1, 255]) + video_config)
    write("isma_roundtrip", "audio-only", bytes([2, 0]) + audio_config)

    # What players send an RTSP server (the first byte also sets the size of
    # the pieces the target feeds in), an interleaved receiver report, and
    # URLs that try to leave the folder.
    url = "rtsp://127.0.0.1:8554/media/clip.mp4"
    session = "Session: 0123456789ABCDEF"
    requests = {
        "options": "OPTIONS %s RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: player\r\n\r\n" % url,
        "describe": "DESCRIBE %s RTSP/1.0\r\nAccept: application/sdp\r\nCSeq: 2\r\n\r\n" % url,
        "setup-udp": "SETUP %s/trackID=3 RTSP/1.0\r\n"
                     "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\nCSeq: 3\r\n\r\n" % url,
        "setup-tcp": "SETUP %s/trackID=4 RTSP/1.0\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3, "
                     "RTP/AVP;unicast;client_port=6000-6001;mode=\"PLAY\"\r\n%s\r\nCSeq: 4\r\n\r\n"
                     % (url, session),
        "play": "PLAY %s/ RTSP/1.0\r\nRange: npt=1.500-2.000;time=19970123T143720Z\r\n"
                "%s;timeout=60\r\nCSeq: 5\r\n\r\n" % (url, session),
        "pause-play": "PAUSE %s/ RTSP/1.0\r\n%s\r\nCSeq: 6\r\n\r\n"
                      "PLAY %s/ RTSP/1.0\r\nRange: npt=0:00:01.25-\r\n%s\r\nCSeq: 7\r\n\r\n"
                      % (url, session, url, session),
        "teardown": "TEARDOWN %s/ RTSP/1.0\r\n%s\r\nCSeq: 8\r\n\r\n" % (url, session),
        "get-parameter": "GET_PARAMETER %s/ RTSP/1.0\r\n%s\r\nContent-Type: text/parameters\r\n"
                         "Content-Length: 10\r\nCSeq: 9\r\n\r\nposition\r\n" % (url, session),
        "escapes": "DESCRIBE rtsp://h/%2e%2e/..%2fsecret.mp4 RTSP/1.0\r\nCSeq: 10\r\n\r\n"
                   "DESCRIBE rtsp://h/a%5cb/C:/x.mp4/trackID=7 RTSP/1.0\r\nCSeq: 11\r\n\r\n",
        "folded": "SETUP rtsp://h/a.mp4/trackID=1 RTSP/1.0\nCSeq: 12\nTransport: RTP/AVP;\n"
                  " unicast;client_port=1\n\n",
    }
    for name, text in requests.items():
        write("rtsp_request", name, text.encode())
    report = bytes([0x81, 201, 0, 7]) + bytes.fromhex("deadbeefcafebabe") + bytes(20)
    write("rtsp_request", "interleaved-report",
          b"$\x01" + struct.pack(">H", len(report)) + report + requests["options"].encode() +
          b"$\x00\x00\x04abcd")


if __name__ == "__main__":
    sys.exit(main())

# corpus/file holds small files made by FFmpeg: a few frames at 32x32 and half
# a second of 8 kHz audio, so that the whole-file target runs many times a
# second. Common flags:
#   ff="ffmpeg -y -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1"
#   v="-f lavfi -i testsrc=size=32x32:rate=6:duration=0.5"
#   a="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5"
#   enc="-c:v mpeg4 -q:v 31 -g 3 -pix_fmt yuv420p -c:a aac -b:a 8k -ac 1"
#   small-mp4v-aac.mp4:   $ff $v $a $enc -bf 0
#   small-bframes.mp4:    $ff $v $a $enc -bf 2
#   small-hinted.mp4:     $ff $v $a $enc -bf 0 -movflags +rtphint
#   small-fragmented.mp4: $ff $v $a $enc -bf 0 -movflags frag_keyframe+empty_moov
#   small-cmaf.mp4:       $ff $v $a $enc -bf 2 -movflags cmaf
#   small-dash.mp4:       $ff $v $a $enc -bf 0 -movflags dash
#   small-separate-moof.mp4: $ff $v $a $enc -bf 0 \
#                           -movflags frag_keyframe+separate_moof+omit_tfhd_offset+empty_moov
#   small-smooth.ismv:    $ff $v $a $enc -bf 0 -f ismv
#   small-quicktime.mov:  $ff $v $a $enc -bf 0 -f mov
#   small-h263.3gp:       $ff -f lavfi -i testsrc=size=128x96:rate=6:duration=0.5 $a \
#                           -c:v h263 -q:v 31 -g 3 -pix_fmt yuv420p -c:a aac -b:a 8k -ac 1 -f 3gp
#   small-avc.mp4:        $ff $v $a -c:v libx264 -preset ultrafast -crf 40 -g 3 -bf 2 \
#                           -pix_fmt yuv420p -c:a aac -b:a 8k -ac 1
#   small-hev1.mp4:       $ff -f lavfi -i testsrc=size=64x64:rate=6:duration=0.5 -c:v libx265 \
#                           -preset ultrafast -crf 40 -g 3 -pix_fmt yuv420p \
#                           -x265-params repeat-headers=1:info=0
#   small-avc-hinted.3gp, small-hev1-hinted.3gp: mp4tool hint --3gp --mtu 200 of the two
#   iods-faststart.mp4:   $ff -f lavfi -i testsrc=size=64x48:rate=6:duration=0.5 \
#                           $a -c:v mpeg4 -q:v 20 -g 3 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 16k \
#                           -ac 1 -skip_iods 0 -movflags +faststart
