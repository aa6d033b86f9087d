"""GStreamer's RTSP server (gst-rtsp-server) on one MP4 file of H.264 or
MPEG-4 visual video and AAC audio, for comparing with mp4tool serve: the
same file at rtsp://127.0.0.1:PORT/FILE, shared by every client (one
pipeline) or not (one pipeline each). Prints "serving at rtsp://...:PORT/"
once it listens, and runs until it is interrupted or terminated.

usage: gst_rtsp_server.py FILE shared|unshared [PORT]
"""
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

Gst.init(None)
path, mode = sys.argv[1], sys.argv[2]
port = sys.argv[3] if len(sys.argv) > 3 else "0"
# The video's payloader follows its codec, as ffprobe would name it.
video = "rtph264pay" if os.environ.get("GST_BENCH_VIDEO", "h264") == "h264" else "rtpmp4vpay"
parser = "h264parse ! " if video == "rtph264pay" else "mpeg4videoparse ! "
launch = ("( filesrc location=%s ! qtdemux name=demux "
          "demux.video_0 ! queue ! %s%s name=pay0 pt=96 "
          "demux.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )"
          % (path, parser, video))
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(port)
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch(launch)
factory.set_shared(mode == "shared")
server.get_mount_points().add_factory("/" + os.path.basename(path), factory)
if server.attach(None) == 0:
    sys.exit("cannot listen")
print("serving at rtsp://127.0.0.1:%d/" % server.get_bound_port(), flush=True)
loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
loop.run()
