"""Prints the codecs strings GStreamer derives (gst_codec_utils_caps_get_mime_codec).

  gst_mime_codecs.py files FILE...  one line per audio and video stream that
                                    qtdemux finds: FILE, TAB, caps name, TAB,
                                    the string (or "-")
  gst_mime_codecs.py caps           one caps description per line on standard
                                    input, the string (or "-") per line out
"""
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstPbutils", "1.0")
from gi.repository import Gst, GstPbutils  # noqa: E402


def mime_codec(caps):
    text = GstPbutils.codec_utils_caps_get_mime_codec(caps)
    return text if text else "-"


def main():
    Gst.init(None)
    if sys.argv[1:2] == ["caps"]:
        for line in sys.stdin:
            line = line.strip()
            if line:
                print(mime_codec(Gst.Caps.from_string(line)))
        return
    discoverer = GstPbutils.Discoverer.new(20 * Gst.SECOND)
    for path in sys.argv[2:]:
        info = discoverer.discover_uri(Gst.filename_to_uri(os.path.abspath(path)))
        streams = info.get_video_streams() + info.get_audio_streams()
        streams.sort(key=lambda stream: stream.get_stream_number())
        for stream in streams:
            caps = stream.get_caps()
            if caps is not None:
                name = caps.get_structure(0).get_name()
                print("%s\t%s\t%s" % (path, name, mime_codec(caps)))


main()
