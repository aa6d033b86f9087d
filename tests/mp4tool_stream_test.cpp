// mp4tool stream end to end on the loopback: FFmpeg receives the RTP streams
// through the SDP the tool writes, and what it depacketizes must be the media
// bytes the hint tracks reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "TestSupport.h"

namespace {

std::string Tool(const std::string& strArguments)
{
    return std::string("'") + MP4KIT_TOOL_PATH + "' " + strArguments;
}

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

// A port pair base away from the usual services; two runs of the suite at
// once are unlikely to draw the same one.
uint16_t PickPort()
{
    std::random_device device;
    return uint16_t(30000 + (device() % 15000) * 2);
}

struct Received {
    Bytes video;
    Bytes audio;
    std::string strSummary;
};

// Writes the SDP (a first run, its packets going to no one), starts FFmpeg
// on it, then sends the presentation once more for FFmpeg to receive.
bool StreamAndReceive(const std::string& strFile, Received* pReceived)
{
    uint16_t ui16Port = PickPort();
    std::string strDest = "127.0.0.1:" + std::to_string(ui16Port);
    std::string strSdp = TempPath("recv.sdp");
    if (RunCommand(Tool("stream --speed 0 --dest " + strDest + " --sdp " + Quoted(strSdp) + " " +
                        Quoted(strFile)),
                   nullptr, nullptr) != 0) {
        return false;
    }
    std::string strVideo = TempPath("video.bin"), strAudio = TempPath("audio.bin");
    std::remove(strVideo.c_str());
    std::remove(strAudio.c_str());
    std::string strReceive =
        "timeout -s INT 5 ffmpeg -nostdin -v quiet -protocol_whitelist "
        "file,udp,rtp -i " +
        Quoted(strSdp) + " -map 0:0 -c copy -f data " + Quoted(strVideo) +
        " -map 0:1 -c copy -f data " + Quoted(strAudio);
    int iReceiveStatus = -1;
    std::thread receiver([&] { iReceiveStatus = RunCommand(strReceive, nullptr, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int iSendStatus = RunCommand(Tool("stream --speed 4 --dest " + strDest + " " + Quoted(strFile)),
                                 &pReceived->strSummary, nullptr);
    receiver.join();
    (void)iReceiveStatus;  // timeout's own status: FFmpeg never ends by itself
    pReceived->video = ReadFileBytes(strVideo);
    pReceived->audio = ReadFileBytes(strAudio);
    return iSendStatus == 0;
}

Bytes Extract(const std::string& strFile, uint32_t ui32Track)
{
    std::string strOut;
    EXPECT_EQ(RunCommand(
                  Tool("extract --track " + std::to_string(ui32Track) + " -o - " + Quoted(strFile)),
                  &strOut, nullptr),
              0);
    return Bytes(strOut.begin(), strOut.end());
}

bool HaveReceiver()
{
    return RunCommand("ffmpeg -version && timeout --version", nullptr, nullptr) == 0;
}

TEST(Mp4ToolStream, FfmpegReceivesTheMediaOfAnFfmpegHintedFile)
{
    if (!HaveReceiver()) {
        GTEST_SKIP() << "ffmpeg or timeout is not installed";
    }
    std::string strFile = FixturePath("hinted.mp4");
    Received received;
    ASSERT_TRUE(StreamAndReceive(strFile, &received));
    EXPECT_NE(received.strSummary.find("track 3: port"), std::string::npos) << received.strSummary;
    EXPECT_NE(received.strSummary.find("36 packets"), std::string::npos) << received.strSummary;
    EXPECT_EQ(received.video, Extract(strFile, 1));
    // FFmpeg's AAC hint samples stop short of the last access units: what
    // arrives is the audio track from its start.
    Bytes audio = Extract(strFile, 2);
    ASSERT_FALSE(received.audio.empty());
    ASSERT_LE(received.audio.size(), audio.size());
    EXPECT_TRUE(std::equal(received.audio.begin(), received.audio.end(), audio.begin()));
}

TEST(Mp4ToolStream, UsageAndFileErrors)
{
    struct Case {
        std::string strArguments;
        int iStatus;
    };
    std::string strHinted = Quoted(FixturePath("hinted.mp4"));
    const Case kCases[] = {
        {"stream --dest 127.0.0.1 " + strHinted, 2},
        {"stream --dest 127.0.0.1:0 " + strHinted, 2},
        {"stream --dest 127.0.0.1:70000 " + strHinted, 2},
        {"stream --dest 127.0.0.1:40000 --speed -1 " + strHinted, 2},
        {"stream " + strHinted, 2},
        // No hint track.
        {"stream --dest 127.0.0.1:40000 " + Quoted(FixturePath("amrwb.3gp")), 1},
        {"stream --dest no.such.host.invalid:40000 " + strHinted, 1},
        {"stream --dest 127.0.0.1:40000 --sdp /nonexistent-dir/x.sdp " + strHinted, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strArguments);
        EXPECT_EQ(RunCommand(Tool(c.strArguments), nullptr, nullptr), c.iStatus);
    }
}

TEST(Mp4ToolStream, LoopsContinueAndPacingFollowsTheClock)
{
    std::string strOut;
    auto start = std::chrono::steady_clock::now();
    // 1.92 s of presentation, twice, at eight times real time: about 0.48 s.
    ASSERT_EQ(RunCommand(Tool("stream --speed 8 --loop 2 --dest 127.0.0.1:" +
                              std::to_string(PickPort()) + " " + Quoted(FixturePath("hinted.mp4"))),
                         &strOut, nullptr),
              0);
    double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(dSeconds, 0.35);
    EXPECT_LT(dSeconds, 3.0);
    EXPECT_NE(strOut.find("track 3: port"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("72 packets"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("10 packets"), std::string::npos) << strOut;
}

}  // namespace
