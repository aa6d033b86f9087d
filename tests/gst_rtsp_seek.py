"""Plays an RTSP URL of H.264 and AAC with GStreamer's rtspsrc, seeks to a
time once the first video frame is decoded (a flushing seek to the key
frame, as players seek), and prints what came after the seek: the number of
video frames and audio buffers decoded and the stream time of the first of
each, and whether the stream reached its end.

usage: gst_rtsp_seek.py URL tcp|udp SECONDS
"""
import json
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

Gst.init(None)
url, protocol, target = sys.argv[1], sys.argv[2], float(sys.argv[3])
pipeline = Gst.parse_launch(
    "rtspsrc location=%s protocols=%s name=src "
    "src. ! rtph264depay ! avdec_h264 ! appsink name=video emit-signals=true sync=false "
    "src. ! rtpmp4gdepay ! avdec_aac ! appsink name=audio emit-signals=true sync=false"
    % (url, protocol))
state = {"asked": False, "video": [], "audio": [], "end": False, "error": ""}
loop = GLib.MainLoop()


def seek():
    pipeline.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.KEY_UNIT,
                         int(target * Gst.SECOND))
    return False


def take(sink, name):
    sample = sink.emit("pull-sample")
    buffer, segment = sample.get_buffer(), sample.get_segment()
    # What the seek brought starts a segment at the time it went to.
    if state["asked"] and segment.time > 0:
        time = segment.to_stream_time(Gst.Format.TIME, buffer.pts)
        state[name].append(time / Gst.SECOND)
    if name == "video" and not state["asked"]:
        state["asked"] = True
        GLib.idle_add(seek)
    return Gst.FlowReturn.OK


def on_message(bus, message):
    if message.type == Gst.MessageType.EOS:
        state["end"] = True
        loop.quit()
    elif message.type == Gst.MessageType.ERROR:
        state["error"] = str(message.parse_error()[0])
        loop.quit()


pipeline.get_by_name("video").connect("new-sample", lambda sink: take(sink, "video"))
pipeline.get_by_name("audio").connect("new-sample", lambda sink: take(sink, "audio"))
bus = pipeline.get_bus()
bus.add_signal_watch()
bus.connect("message", on_message)
pipeline.set_state(Gst.State.PLAYING)
GLib.timeout_add_seconds(40, loop.quit)
loop.run()
pipeline.set_state(Gst.State.NULL)
video, audio = state["video"], state["audio"]
print(json.dumps({
    "video": len(video), "video_first": min(video) if video else -1,
    "audio": len(audio), "audio_first": min(audio) if audio else -1,
    "end": state["end"], "error": state["error"]}))
