// MPEG-1/2 audio and video end to end (RFC 2250): FFmpeg's MP3, MP2 and
// MPEG-2 files are hinted by mp4tool hint and streamed by mp4tool stream to
// GStreamer (udpsrc, rtpmpvdepay / rtpmpadepay with the caps of the static
// payload types 32 and 14). What the depayloaders hand on must be the
// samples' bytes, and the pictures GStreamer's decoder makes of them the
// pictures FFmpeg decodes from the file. (FFmpeg as the receiver: the
// streamed cases of mp4tool_hint_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolTestSupport.h"

namespace {

// The MD5 of every picture FFmpeg decodes from the file's video, in order.
std::vector<std::string> DecodedPictures(const std::string& strPath)
{
    std::string strOut;
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + Quoted(strPath) +
                             " -map 0:v -fps_mode passthrough -f framemd5 -",
                         &strOut, nullptr),
              0);
    std::vector<std::string> hashes;
    size_t at = 0;
    while (at < strOut.size()) {
        size_t end = strOut.find('\n', at);
        std::string strLine = strOut.substr(at, end - at);
        at = end == std::string::npos ? strOut.size() : end + 1;
        if (!strLine.empty() && strLine[0] != '#') {
            hashes.push_back(strLine.substr(strLine.rfind(' ') + 1));
        }
    }
    return hashes;
}

struct Mpeg12Case {
    const char* pszName;
    const char* pszFixture;
    uint32_t ui32Mtu;
    bool bVideo;  // track 1 is MPEG video, track 2 MPEG audio; else track 1 is audio
};

void PrintTo(const Mpeg12Case& c, std::ostream* pOut)
{
    *pOut << c.pszFixture << " --mtu " << c.ui32Mtu;
}

class Mpeg12Streaming : public testing::TestWithParam<Mpeg12Case> {};

TEST_P(Mpeg12Streaming, GstreamerDepayloadsTheSamplesAndDecodesTheFilesPictures)
{
    const Mpeg12Case& c = GetParam();
    if (!HaveFfmpeg() || !HaveGstreamer({"udpsrc", "rtpjitterbuffer", "rtpmpvdepay", "rtpmpadepay",
                                         "mpegvideoparse", "avdec_mpeg2video"})) {
        GTEST_SKIP() << "ffmpeg or gst-launch-1.0 with the MPEG depayloaders is not installed";
    }
    const std::string strHinted = TempPath(std::string("hinted-") + c.pszName + ".mp4");
    std::string strErr;
    ASSERT_EQ(RunCommand(Tool("hint --mtu " + std::to_string(c.ui32Mtu) + " " +
                              Quoted(FixturePath(c.pszFixture)) + " " + Quoted(strHinted)),
                         nullptr, &strErr),
              0)
        << strErr;
    const uint16_t ui16Port = PickRtpPort();
    const std::string strVideo = TempPath(std::string(c.pszName) + ".m2v");
    const std::string strPictures = TempPath(std::string(c.pszName) + ".yuv");
    const std::string strAudio = TempPath(std::string(c.pszName) + ".mpa");
    const std::string strAudioCaps =
        "application/x-rtp,media=(string)audio,clock-rate=(int)90000,"
        "encoding-name=(string)MPA,payload=(int)14";
    const std::string strVideoCaps =
        "application/x-rtp,media=(string)video,clock-rate=(int)90000,"
        "encoding-name=(string)MPV,payload=(int)32";
    // Track k goes to PORT + 2k.
    const uint16_t ui16AudioPort = c.bVideo ? uint16_t(ui16Port + 2) : ui16Port;
    std::string strReceiver =
        "gst-launch-1.0 -q -e udpsrc port=" + std::to_string(ui16AudioPort) +
        " caps=" + Quoted(strAudioCaps) +
        " ! rtpjitterbuffer latency=200 ! rtpmpadepay ! filesink location=" + Quoted(strAudio);
    if (c.bVideo) {
        strReceiver += " udpsrc port=" + std::to_string(ui16Port) +
                       " caps=" + Quoted(strVideoCaps) +
                       " ! rtpjitterbuffer latency=200 ! rtpmpvdepay ! tee name=t ! queue ! "
                       "filesink location=" +
                       Quoted(strVideo) +
                       " t. ! queue ! mpegvideoparse ! avdec_mpeg2video ! "
                       "video/x-raw,format=I420 ! filesink location=" +
                       Quoted(strPictures);
    }
    std::string strSummary;
    ASSERT_TRUE(ReceiveWhileStreaming(
        strReceiver, ui16Port, c.bVideo ? 2 : 1,
        "--speed 2 --dest 127.0.0.1:" + std::to_string(ui16Port) + " " + Quoted(strHinted), true,
        &strSummary))
        << strSummary;
    EXPECT_EQ(ReadFileBytes(strAudio), Extract(strHinted, c.bVideo ? 2 : 1)) << "audio";
    if (!c.bVideo) {
        return;
    }
    EXPECT_EQ(ReadFileBytes(strVideo), Extract(strHinted, 1)) << "video";
    const std::vector<std::string> pictures = DecodedPictures(strHinted);
    ASSERT_FALSE(pictures.empty());
    Bytes raw = ReadFileBytes(strPictures);
    const size_t pictureSize = raw.size() / pictures.size();
    ASSERT_EQ(raw.size(), pictureSize * pictures.size()) << "whole pictures";
    std::vector<std::string> decoded;
    for (size_t at = 0; at < raw.size(); at += pictureSize) {
        decoded.push_back(Md5Hex(raw.data() + at, pictureSize));
    }
    EXPECT_EQ(decoded, pictures);
}

INSTANTIATE_TEST_SUITE_P(Files, Mpeg12Streaming,
                         testing::Values(Mpeg12Case{"mpeg2_mp2", "mpeg2-mp2.mp4", 1450, true},
                                         // Slices spread over packets.
                                         Mpeg12Case{"mpeg2_mp2_mtu120", "mpeg2-mp2.mp4", 120, true},
                                         Mpeg12Case{"mp3", "mp3.mp4", 1450, false},
                                         // MP3 frames spread over packets.
                                         Mpeg12Case{"mp3_mtu200", "mp3.mp4", 200, false}),
                         [](const testing::TestParamInfo<Mpeg12Case>& info) {
                             return info.param.pszName;
                         });

}  // namespace
