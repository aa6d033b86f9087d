// mp4tool stream end to end on the loopback: FFmpeg receives the RTP streams
// through the SDP the tool writes, and what it depacketizes must be the media
// bytes the hint tracks reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "ToolTestSupport.h"

namespace {

TEST(Mp4ToolStream, FfmpegReceivesTheMediaOfAnFfmpegHintedFile)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg or timeout is not installed";
    }
    std::string strFile = FixturePath("hinted.mp4");
    Received received;
    ASSERT_TRUE(StreamAndReceive(strFile, 2, &received));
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
    ASSERT_EQ(RunCommand(Tool("stream --speed 8 --loop 2 --dest 127.0.0.1:41200 " +
                              Quoted(FixturePath("hinted.mp4"))),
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
