// mp4tool serve end to end on the loopback, with FFmpeg and GStreamer as the
// players: files hinted by mp4tool hint (MPEG-4 visual + AAC in MP4, H.263 +
// AMR in 3GP) over TCP and UDP, every frame as the file has it; a seek; many
// players at once; requests that try to leave the folder or are garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "RtspTestClient.h"
#include "ToolTestSupport.h"
#include "interface/mp4kit.h"

namespace {

namespace fs = std::filesystem;

// The decoded frames' sizes and digests in a framemd5 listing, in order.
std::vector<std::string> FrameDigests(const std::string& strListing)
{
    std::vector<std::string> digests;
    std::istringstream in(strListing);
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.empty() || strLine[0] == '#') {
            continue;
        }
        // stream, dts, pts, duration, size, hash
        size_t nSize = 0;
        for (int i = 0; i < 4 && nSize != std::string::npos; ++i) {
            nSize = strLine.find(',', nSize + (i > 0 ? 1 : 0));
        }
        if (nSize != std::string::npos) {
            digests.push_back(strLine.substr(nSize + 1));
        }
    }
    return digests;
}

// The samples of a track that start before the track's duration (its
// edits) ends, back to back.
Bytes SamplesBefore(const std::string& strPath, uint32_t ui32Track)
{
    Bytes bytes;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->GetTrack(ui32Track, &pTrack), MP4ErrNone);
    uint32_t ui32MovieScale = 0, ui32Scale = 0, ui32Count = 0;
    uint64_t ui64Duration = 0;
    EXPECT_EQ(pFile->GetTimeScale(&ui32MovieScale), MP4ErrNone);
    EXPECT_EQ(pTrack->GetTimeScale(&ui32Scale), MP4ErrNone);
    EXPECT_EQ(pTrack->GetDuration(&ui64Duration), MP4ErrNone);
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    const uint64_t ui64End = ui32MovieScale == 0 ? 0 : ui64Duration * ui32Scale / ui32MovieScale;
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        uint64_t ui64Time = 0;
        uint32_t ui32Size = 0;
        EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Time), MP4ErrNone);
        if (ui64Time >= ui64End) {
            break;
        }
        EXPECT_EQ(pTrack->GetSampleSize(n, &ui32Size), MP4ErrNone);
        Bytes sample(ui32Size);
        EXPECT_EQ(pTrack->ReadSample(n, ui32Size, &ui32Size, sample.data()), MP4ErrNone);
        bytes.insert(bytes.end(), sample.begin(), sample.end());
    }
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return bytes;
}

std::string Shell(const std::string& strCommand)
{
    std::string strOut, strErr;
    int iStatus = RunCommand(strCommand, &strOut, &strErr);
    EXPECT_EQ(iStatus, 0) << strCommand << "\n" << strErr;
    return strOut;
}

// The served folder: the fixtures hinted by the tool, made once.
class Mp4ToolServe : public ::testing::Test {
protected:
    struct Served {
        std::string strName;
        std::string strPath;
        Bytes video;  // every sample, back to back
        Bytes audio;
        // The audio samples that start before the movie ends: a player that
        // keeps to the announced range plays no more (the AAC track's edit
        // list ends the presentation before its last frame).
        Bytes audioInRange;
        std::vector<std::string> frames;  // framemd5 of the decoded video
        std::string strRawVideo;          // the decoded video as I420
    };

    static void SetUpTestSuite()
    {
        s_folder = TempPath("serve-test");
        fs::remove_all(s_folder);
        fs::create_directories(fs::path(s_folder) / "media");
        fs::copy_file(FixturePath("hinted.mp4"), fs::path(s_folder) / "outside.mp4");
        std::error_code error;
        fs::create_symlink(fs::path(s_folder) / "outside.mp4",
                           fs::path(s_folder) / "media" / "link.mp4", error);
        for (const auto& fixture :
             {std::make_pair("mp4v-aac.mp4", ""), std::make_pair("h263-amrnb.3gp", "--3gp")}) {
            Served served;
            served.strName = fixture.first;
            served.strPath = (fs::path(s_folder) / "media" / fixture.first).string();
            std::string strErr;
            EXPECT_EQ(
                RunCommand(Tool(std::string("hint ") + fixture.second + " " +
                                Quoted(FixturePath(fixture.first)) + " " + Quoted(served.strPath)),
                           nullptr, &strErr),
                0)
                << strErr;
            served.video = Extract(served.strPath, 1);
            served.audio = Extract(served.strPath, 2);
            served.audioInRange = SamplesBefore(served.strPath, 2);
            if (HaveFfmpeg()) {
                served.frames =
                    FrameDigests(Shell("ffmpeg -nostdin -v error -i " + Quoted(served.strPath) +
                                       " -map 0:0 -f framemd5 -"));
                served.strRawVideo = TempPath(std::string("decoded-") + fixture.first + ".yuv");
                Shell("ffmpeg -nostdin -v error -y -i " + Quoted(served.strPath) +
                      " -map 0:0 -f rawvideo -pix_fmt yuv420p " + Quoted(served.strRawVideo));
            }
            s_served.push_back(served);
        }
    }

    void SetUp() override
    {
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg or timeout is not installed";
        }
    }

    static std::string MediaFolder() { return (fs::path(s_folder) / "media").string(); }

    static std::string s_folder;
    static std::vector<Served> s_served;
};

std::string Mp4ToolServe::s_folder;
std::vector<Mp4ToolServe::Served> Mp4ToolServe::s_served;

// One FFmpeg run per case: both streams copied as they arrive, and the
// video decoded.
TEST_F(Mp4ToolServe, FfmpegGetsEveryFrameOverTcpAndUdp)
{
    CServeProcess server;
    ASSERT_TRUE(server.Start(MediaFolder(), "--speed 4")) << server.Log();
    for (const Served& served : s_served) {
        for (const char* pszTransport : {"tcp", "udp"}) {
            SCOPED_TRACE(served.strName + " over " + pszTransport);
            std::string strVideo = TempPath("ffmpeg-video.bin");
            std::string strAudio = TempPath("ffmpeg-audio.bin");
            std::string strFrames = TempPath("ffmpeg-frames.txt");
            Shell("timeout 60 ffmpeg -nostdin -v error -y -rtsp_transport " +
                  std::string(pszTransport) + " -i " + Quoted(server.Url(served.strName)) +
                  " -map 0:0 -c copy -f data " + Quoted(strVideo) + " -map 0:1 -c copy -f data " +
                  Quoted(strAudio) + " -map 0:0 -f framemd5 " + Quoted(strFrames));
            EXPECT_EQ(ReadFileBytes(strVideo), served.video);
            EXPECT_EQ(ReadFileBytes(strAudio), served.audio);
            Bytes frames = ReadFileBytes(strFrames);
            EXPECT_EQ(FrameDigests(std::string(frames.begin(), frames.end())), served.frames);
            EXPECT_EQ(served.frames.size(), 24u);
        }
    }
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

TEST_F(Mp4ToolServe, GstreamerGetsEveryFrameOverTcpAndUdp)
{
    if (!HaveGstreamer({"rtspsrc", "rtpmp4vdepay", "rtpmp4gdepay", "rtph263pdepay", "rtpamrdepay",
                        "avdec_mpeg4", "avdec_h263", "videoconvert"})) {
        GTEST_SKIP() << "gst-launch-1.0 with rtspsrc and the libav decoders is not installed";
    }
    CServeProcess server;
    ASSERT_TRUE(server.Start(MediaFolder())) << server.Log();
    for (const Served& served : s_served) {
        bool bMp4 = served.strName.find(".mp4") != std::string::npos;
        std::string strVideoChain =
            bMp4 ? "rtpmp4vdepay ! avdec_mpeg4" : "rtph263pdepay ! avdec_h263";
        std::string strAudioChain = bMp4 ? "rtpmp4gdepay" : "rtpamrdepay";
        for (const char* pszProtocol : {"tcp", "udp"}) {
            SCOPED_TRACE(served.strName + " over " + pszProtocol);
            std::string strVideo = TempPath("gst-video.yuv");
            std::string strAudio = TempPath("gst-audio.bin");
            std::remove(strVideo.c_str());
            std::remove(strAudio.c_str());
            // The player ends with the server's BYE. Its exit status does
            // not count: rtspsrc may report a PAUSE it interrupted itself
            // while the pipeline shuts down, after every frame is written.
            // Each stream's pad finds its branch by the depayloader's caps: a
            // caps filter in gst-launch's delayed link is linked in two steps
            // and may miss the first buffer, which stalls the pipeline.
            std::string strErr;
            int iStatus = RunCommand(
                "timeout 60 gst-launch-1.0 -q rtspsrc location=" + server.Url(served.strName) +
                    " protocols=" + pszProtocol + " name=src src. ! " + strVideoChain +
                    " ! videoconvert ! video/x-raw,format=I420 ! filesink location=" +
                    Quoted(strVideo) + " src. ! " + strAudioChain +
                    " ! filesink location=" + Quoted(strAudio),
                nullptr, &strErr);
            EXPECT_NE(iStatus, 124) << "no end within 60 s: " << strErr << "\n" << server.Log();
            Bytes decoded = ReadFileBytes(strVideo);
            EXPECT_EQ(decoded.size(), 24u * 176 * 144 * 3 / 2);
            EXPECT_TRUE(decoded == ReadFileBytes(served.strRawVideo)) << "decoded frames differ";
            // GStreamer keeps to the range the server announces.
            EXPECT_EQ(ReadFileBytes(strAudio), served.audioInRange);
        }
    }
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// FFmpeg seeks by PLAY, PAUSE and PLAY from the time asked: the video then
// starts at the sync sample at 1 s (frame 13) and goes on to the end.
TEST_F(Mp4ToolServe, FfmpegSeeksThroughPauseAndPlay)
{
    CServeProcess server;
    ASSERT_TRUE(server.Start(MediaFolder(), "--speed 2")) << server.Log();
    const Served& served = s_served[0];
    Bytes fromSync;
    for (uint32_t ui32Sample = 13; ui32Sample <= 24; ++ui32Sample) {
        std::string strOut;
        ASSERT_EQ(RunCommand(Tool("extract --track 1 --sample " + std::to_string(ui32Sample) +
                                  " -o - " + Quoted(served.strPath)),
                             &strOut, nullptr),
                  0);
        fromSync.insert(fromSync.end(), strOut.begin(), strOut.end());
    }
    for (const char* pszTransport : {"tcp", "udp"}) {
        SCOPED_TRACE(pszTransport);
        std::string strVideo = TempPath("ffmpeg-seek.bin");
        Shell("timeout 60 ffmpeg -nostdin -v error -y -rtsp_transport " +
              std::string(pszTransport) + " -ss 1 -i " + Quoted(server.Url(served.strName)) +
              " -map 0:0 -c copy -f data " + Quoted(strVideo));
        Bytes received = ReadFileBytes(strVideo);
        if (std::string(pszTransport) == "tcp") {
            EXPECT_EQ(received, fromSync);
            continue;
        }
        // Over UDP, datagrams sent before the PAUSE may still wait in
        // FFmpeg's socket when it plays again, and it keeps them (it does not
        // hold them against RTP-Info's sequence number): what follows them is
        // the video from the sync sample on.
        ASSERT_GE(received.size(), fromSync.size());
        EXPECT_TRUE(std::equal(fromSync.begin(), fromSync.end(),
                               received.end() - ptrdiff_t(fromSync.size())));
    }
    std::string strLog = server.Log();
    EXPECT_NE(strLog.find("PAUSE"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("asked npt=1.000-"), std::string::npos) << strLog;
    EXPECT_EQ(server.Stop(), 0) << strLog;
}

// Forty players at once, half over TCP and half over UDP, each getting
// every byte of its file.
TEST_F(Mp4ToolServe, FortyPlayersAtOnce)
{
    CServeProcess server;
    ASSERT_TRUE(server.Start(MediaFolder())) << server.Log();
    constexpr int kPlayers = 40;
    std::string strScript;
    for (int i = 0; i < kPlayers; ++i) {
        const Served& served = s_served[i % 2];
        strScript += "timeout 90 ffmpeg -nostdin -v error -y -rtsp_transport " +
                     std::string(i % 4 < 2 ? "tcp" : "udp") + " -i " +
                     Quoted(server.Url(served.strName)) + " -map 0:0 -c copy -f data " +
                     Quoted(TempPath("player-" + std::to_string(i) + "-video.bin")) +
                     " -map 0:1 -c copy -f data " +
                     Quoted(TempPath("player-" + std::to_string(i) + "-audio.bin")) + " & ";
    }
    strScript += "wait";
    Shell(strScript);
    for (int i = 0; i < kPlayers; ++i) {
        SCOPED_TRACE("player " + std::to_string(i));
        const Served& served = s_served[i % 2];
        EXPECT_EQ(ReadFileBytes(TempPath("player-" + std::to_string(i) + "-video.bin")),
                  served.video);
        EXPECT_EQ(ReadFileBytes(TempPath("player-" + std::to_string(i) + "-audio.bin")),
                  served.audio);
    }
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

TEST_F(Mp4ToolServe, EscapesAndGarbageAreRefusedAndServingGoesOn)
{
    CServeProcess server;
    ASSERT_TRUE(server.Start(MediaFolder(), "--speed 4")) << server.Log();
    ASSERT_EQ(PlatformNetworkStart(), 0);
    {
        rtsptest::CClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        for (const char* pszPath : {"../outside.mp4", "%2e%2e/outside.mp4", "%2E%2e%2Foutside.mp4",
                                    "media/../../outside.mp4", "link.mp4", "..%5coutside.mp4"}) {
            SCOPED_TRACE(pszPath);
            rtsptest::Response response;
            ASSERT_TRUE(client.Request("DESCRIBE", server.Url(pszPath), {}, &response));
            EXPECT_EQ(response.iStatus, 404);
            EXPECT_TRUE(response.strBody.empty());
        }
        rtsptest::CClient garbage;
        ASSERT_TRUE(garbage.Connect(server.Port()));
        ASSERT_TRUE(garbage.SendRaw(std::string("\x80\x00\x01\x02 junk\r\n\r\n", 13) +
                                    std::string(9000, 'z')));
        rtsptest::Response response;
        ASSERT_TRUE(garbage.ReadResponse(&response));
        EXPECT_EQ(response.iStatus, 400);
        ASSERT_TRUE(garbage.ReadResponse(&response));
        EXPECT_EQ(response.iStatus, 414);
        EXPECT_TRUE(garbage.WaitClosed());
    }
    PlatformNetworkStop();
    std::string strVideo = TempPath("after-garbage.bin");
    Shell("timeout 60 ffmpeg -nostdin -v error -y -rtsp_transport tcp -i " +
          Quoted(server.Url(s_served[1].strName)) + " -map 0:0 -c copy -f data " +
          Quoted(strVideo));
    EXPECT_EQ(ReadFileBytes(strVideo), s_served[1].video);
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

TEST(Mp4ToolServeUsage, UsageAndStartErrors)
{
    std::string strFolder = TempPath("serve-usage");
    fs::create_directories(strFolder);
    CServeProcess first;
    ASSERT_TRUE(first.Start(strFolder)) << first.Log();
    struct Case {
        std::string strArguments;
        int iStatus;
    };
    const Case kCases[] = {
        {"serve", 2},
        {"serve " + Quoted(strFolder + "/missing"), 2},
        {"serve " + Quoted(FixturePath("hinted.mp4")), 2},
        {"serve --port 70000 " + Quoted(strFolder), 2},
        {"serve --speed 0 " + Quoted(strFolder), 2},
        {"serve --listen no.such.host.invalid " + Quoted(strFolder), 2},
        // The port is taken.
        {"serve --port " + std::to_string(first.Port()) + " " + Quoted(strFolder), 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strArguments);
        EXPECT_EQ(RunCommand("timeout 20 " + Tool(c.strArguments), nullptr, nullptr), c.iStatus);
    }
    std::string strErr;
    EXPECT_EQ(RunCommand(Tool("serve --speed 0 " + Quoted(strFolder)), nullptr, &strErr), 2);
    EXPECT_EQ(strErr.substr(0, strErr.find('\n')), "mp4tool: --speed must be a number above 0");
    EXPECT_EQ(RunCommand(Tool("serve --port 70000 " + Quoted(strFolder)), nullptr, &strErr), 2);
    EXPECT_EQ(strErr.substr(0, strErr.find('\n')), "mp4tool: --port must be from 0 to 65535");
    EXPECT_EQ(first.Stop(), 0);
}

}  // namespace
