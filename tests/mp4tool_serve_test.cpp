// mp4tool serve end to end on the loopback, with FFmpeg and GStreamer as the
// players: files hinted by mp4tool hint (MPEG-4 visual + AAC in MP4, H.263 +
// AMR in 3GP) over TCP and UDP, every frame as the file has it; a seek; many
// players at once; requests that try to leave the folder or are garbage.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "RtspTestClient.h"
#include "ToolTestSupport.h"
#include "server/DigestAuth.h"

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

// A Python with GStreamer's bindings, or empty.
std::string PythonWithGstreamer()
{
    for (const char* pszPython : {"python3", "/usr/bin/python3"}) {
        if (RunCommand(std::string(pszPython) +
                           " -c 'import gi; gi.require_version(\"Gst\", \"1.0\"); "
                           "from gi.repository import Gst' 2>/dev/null",
                       nullptr, nullptr) == 0) {
            return pszPython;
        }
    }
    return std::string();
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
        Bytes audio;  // every sample shown (the edit list leaves out AAC's priming frame)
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
            bool bPrimed = std::string(fixture.first) == "mp4v-aac.mp4";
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
            if (bPrimed) {
                std::string strSamples;
                EXPECT_EQ(RunCommand(Tool("samples --track 2 " + Quoted(served.strPath)),
                                     &strSamples, nullptr),
                          0);
                // "2 1 SIZE ...": the first sample's size.
                std::istringstream rows(strSamples.substr(strSamples.find("\n2\t1\t") + 1));
                size_t nTrack = 0, nSample = 0, nSize = 0;
                rows >> nTrack >> nSample >> nSize;
                served.audio.erase(served.audio.begin(), served.audio.begin() + ptrdiff_t(nSize));
            }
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
            // GStreamer keeps to the range the server announces, which holds
            // every frame the edit list shows.
            EXPECT_EQ(ReadFileBytes(strAudio), served.audio);
        }
    }
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// FFmpeg seeks by PLAY, PAUSE and PLAY from the time asked: the video then
// starts at the sync sample at 1 s (frame 13; they come every half second)
// and goes on to the end. (FFmpeg counts the time from the first frame it
// was sent: the AAC priming frame is not sent, so that counts from 0.)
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
    EXPECT_NE(strLog.find("playing from 1, asked npt=1.000-"), std::string::npos) << strLog;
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
    std::string strPort = std::to_string(first.Port());
    struct Case {
        std::string strArguments;
        int iStatus;
        std::string strCause;  // the line after the error line, or the message alone
    };
    const Case kCases[] = {
        {"serve", 2, ""},
        {"serve " + Quoted(strFolder + "/missing"), 2, ""},
        {"serve " + Quoted(FixturePath("hinted.mp4")), 2, ""},
        {"serve --port 70000 " + Quoted(strFolder), 2, "mp4tool: --port must be from 0 to 65535"},
        {"serve --speed 0 " + Quoted(strFolder), 2, "mp4tool: --speed must be a number above 0"},
        {"serve --listen no.such.host.invalid " + Quoted(strFolder), 2,
         "mp4tool: serve: no.such.host.invalid is not an address to listen on"},
        {"serve --pace fast " + Quoted(strFolder), 2,
         "mp4tool: --pace must be spread, burst or a rate of at least 8000 bits/s (20M, 800k)"},
        {"serve --public-url http://example.com " + Quoted(strFolder), 2,
         "mp4tool: --public-url must start with rtsp://"},
        // An address of another machine is no port in use.
        {"serve --port 0 --listen 192.0.2.99 " + Quoted(strFolder), 1,
         "  192.0.2.99 is not an address of this machine (0.0.0.0 or :: listens on all of them)"},
        {"serve --port " + strPort + " " + Quoted(strFolder), 1,
         "  port " + strPort + " is in use (--port 0 takes any free one)"},
        {"serve --port 0 --auth " + Quoted(strFolder + "/no-users") + " " + Quoted(strFolder), 1,
         "  cannot be read (make it with mp4tool passwd)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strArguments);
        std::string strErr;
        EXPECT_EQ(RunCommand("timeout 20 " + Tool(c.strArguments), nullptr, &strErr), c.iStatus);
        if (!c.strCause.empty()) {
            size_t nFirst = strErr.find('\n');
            std::string strLine =
                c.strCause[0] == ' '
                    ? strErr.substr(nFirst + 1, strErr.find('\n', nFirst + 1) - nFirst - 1)
                    : strErr.substr(0, nFirst);
            EXPECT_EQ(strLine, c.strCause) << strErr;
        }
    }
    EXPECT_EQ(first.Stop(), 0);
}

// At its start the server says where to reach it (for the any-address the
// loopback first, then each address of the machine), which files it serves
// and which not and why, and that anyone who can reach it can watch when
// no --auth guards it; refused requests are told without -v.
TEST(Mp4ToolServeUsage, StartTellsWhatIsServedAndWhere)
{
    std::string strFolder = TempPath("serve-listing");
    fs::create_directories(fs::path(strFolder) / "sub");
    fs::copy_file(FixturePath("hinted.mp4"), fs::path(strFolder) / "sub" / "clip.mp4");
    fs::copy_file(FixturePath("mp4v-aac.mp4"), fs::path(strFolder) / "plain.mp4");
    WriteFileBytes((fs::path(strFolder) / "notes.txt").string(), Bytes(100, 'x'));
    CServeProcess server;
    ASSERT_TRUE(server.Start(strFolder, "--listen 0.0.0.0", false)) << server.Log();
    EXPECT_EQ(server.Base(), "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/");
    std::string strPrinted = server.Printed("not served: plain.mp4");
    EXPECT_NE(strPrinted.find("\n  sub/clip.mp4: 2 streams, 2 s\n"), std::string::npos)
        << strPrinted;
    EXPECT_NE(
        strPrinted.find("  not served: plain.mp4: no hint track to play (run mp4tool hint)\n"),
        std::string::npos)
        << strPrinted;
    EXPECT_NE(strPrinted.find("  not served: notes.txt: not a readable MP4 or 3GP file"),
              std::string::npos)
        << strPrinted;
    // Each other address of the machine, as a URL that works.
    std::istringstream lines(strPrinted);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        if (strLine.compare(0, 16, "  and at rtsp://") != 0) {
            continue;
        }
        std::string strHost = strLine.substr(16, strLine.rfind(':') - 16);
        PlatformAddress address;
        EXPECT_EQ(PlatformParseAddress(strHost.c_str(), &address), 0) << strLine;
        EXPECT_EQ(strLine.substr(strLine.rfind(':')), ":" + std::to_string(server.Port()) + "/");
    }
    ASSERT_EQ(PlatformNetworkStart(), 0);
    {
        rtsptest::CClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        rtsptest::Response response;
        ASSERT_TRUE(client.Request("OPTIONS", "*", {}, &response));
        ASSERT_TRUE(client.Request("DESCRIBE", server.Url("missing.mp4"), {}, &response));
        EXPECT_EQ(response.iStatus, 404);
    }
    PlatformNetworkStop();
    EXPECT_EQ(server.Stop(), 0);
    std::string strLog = server.Log();
    EXPECT_NE(strLog.find("warning: without --auth anyone who can reach 0.0.0.0 port " +
                          std::to_string(server.Port())),
              std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("DESCRIBE " + server.Url("missing.mp4") +
                          " -> 404, no such file in the folder"),
              std::string::npos)
        << strLog;
    EXPECT_EQ(strLog.find("OPTIONS"), std::string::npos) << strLog;

    // On the loopback no one else can reach it: no warning.
    CServeProcess local;
    ASSERT_TRUE(local.Start(strFolder, "", false)) << local.Log();
    EXPECT_EQ(local.Stop(), 0);
    EXPECT_EQ(local.Log().find("warning"), std::string::npos) << local.Log();
}

// mp4tool passwd writes htdigest's lines (and the SHA-256 ones) from a
// password read on standard input, replacing the user's old ones only.
TEST(Mp4ToolServeUsage, PasswdWritesTheAccessFile)
{
    std::string strUsers = TempPath("users");
    std::remove(strUsers.c_str());
    auto passwd = [&](const std::string& strArguments, const std::string& strPassword,
                      std::string* pstrErr) {
        return RunCommand("printf '" + strPassword + "' | " + Tool("passwd " + strArguments),
                          nullptr, pstrErr);
    };
    std::string strErr;
    ASSERT_EQ(passwd(Quoted(strUsers) + " ann", "secret\\n", &strErr), 0) << strErr;
    ASSERT_EQ(passwd("--realm studio " + Quoted(strUsers) + " bob", "hunter2\\r\\n", &strErr), 0)
        << strErr;
    ASSERT_EQ(passwd(Quoted(strUsers) + " ann", "better", &strErr), 0) << strErr;
    Bytes text = ReadFileBytes(strUsers);
    std::string strText(text.begin(), text.end());
    EXPECT_EQ(strText, DigestFileLines("bob", "studio", "hunter2") +
                           DigestFileLines("ann", "mp4kit", "better"));
    EXPECT_EQ(strText.find("secret"), std::string::npos);
    struct Case {
        std::string strArguments;
        std::string strInput;
    };
    const Case kRefused[] = {
        {Quoted(strUsers) + " ann", ""},
        {Quoted(strUsers) + " 'a:b'", "pw\\n"},
        {"--realm 'r\"' " + Quoted(strUsers) + " ann", "pw\\n"},
        {Quoted(strUsers), "pw\\n"},
    };
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.strArguments);
        EXPECT_EQ(passwd(c.strArguments, c.strInput, &strErr), 2) << strErr;
    }
    Bytes after = ReadFileBytes(strUsers);
    EXPECT_EQ(after, text);
}

// Digest with the clients' own support: FFmpeg with the credentials in the
// URL, GStreamer with rtspsrc's user-id and user-pw; wrong ones are refused.
TEST_F(Mp4ToolServe, DigestWithFfmpegAndGstreamer)
{
    std::string strUsers = TempPath("serve-users");
    std::string strErr;
    ASSERT_EQ(RunCommand("printf 'secret\\n' | " + Tool("passwd " + Quoted(strUsers) + " ann"),
                         nullptr, &strErr),
              0)
        << strErr;
    CServeProcess server;
    ASSERT_TRUE(server.Start(MediaFolder(), "--speed 4 --auth " + Quoted(strUsers)))
        << server.Log();
    const Served& served = s_served[0];
    std::string strUrl = server.Url(served.strName);
    std::string strWith = "rtsp://ann:secret@" + strUrl.substr(7);
    std::string strWrong = "rtsp://ann:guess@" + strUrl.substr(7);
    std::string strVideo = TempPath("digest-video.bin");
    Shell("timeout 60 ffmpeg -nostdin -v error -y -rtsp_transport tcp -i " + Quoted(strWith) +
          " -map 0:0 -c copy -f data " + Quoted(strVideo));
    EXPECT_EQ(ReadFileBytes(strVideo), served.video);
    for (const std::string& strUrlTried : {strUrl, strWrong}) {
        EXPECT_NE(RunCommand("timeout 60 ffmpeg -nostdin -v quiet -y -i " + Quoted(strUrlTried) +
                                 " -map 0:0 -c copy -f data -",
                             nullptr, nullptr),
                  0)
            << strUrlTried;
    }
    std::string strLog = server.Log();
    EXPECT_NE(strLog.find("-> 401, no credentials"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("-> 401, credentials refused"), std::string::npos) << strLog;
    if (HaveGstreamer({"rtspsrc", "rtpmp4vdepay", "rtpmp4gdepay", "avdec_mpeg4", "videoconvert"})) {
        std::string strDecoded = TempPath("digest-gst.yuv");
        (void)RunCommand(
            "timeout 60 gst-launch-1.0 -q rtspsrc location=" + strUrl +
                " user-id=ann user-pw=secret protocols=tcp name=src src. ! "
                "rtpmp4vdepay ! avdec_mpeg4 ! videoconvert ! video/x-raw,format=I420 ! "
                "filesink location=" +
                Quoted(strDecoded) + " src. ! rtpmp4gdepay ! fakesink",
            nullptr, nullptr);
        EXPECT_TRUE(ReadFileBytes(strDecoded) == ReadFileBytes(served.strRawVideo))
            << "decoded frames differ\n"
            << server.Log();
    }
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// The server on ::1, and FFmpeg and GStreamer as its clients over IPv6.
TEST_F(Mp4ToolServe, Ipv6WithFfmpegAndGstreamer)
{
    CServeProcess server;
    if (!server.Start(MediaFolder(), "--speed 4 --listen ::1")) {
        GTEST_SKIP() << "no IPv6 loopback here: " << server.Log();
    }
    EXPECT_EQ(server.Base(), "rtsp://[::1]:" + std::to_string(server.Port()) + "/");
    const Served& served = s_served[0];
    std::string strUrl = server.Base() + served.strName;
    for (const char* pszTransport : {"tcp", "udp"}) {
        SCOPED_TRACE(pszTransport);
        std::string strVideo = TempPath("ipv6-video.bin");
        Shell("timeout 60 ffmpeg -nostdin -v error -y -rtsp_transport " +
              std::string(pszTransport) + " -i " + Quoted(strUrl) + " -map 0:0 -c copy -f data " +
              Quoted(strVideo));
        EXPECT_EQ(ReadFileBytes(strVideo), served.video);
        if (HaveGstreamer(
                {"rtspsrc", "rtpmp4vdepay", "rtpmp4gdepay", "avdec_mpeg4", "videoconvert"})) {
            std::string strDecoded = TempPath("ipv6-gst.yuv");
            std::remove(strDecoded.c_str());
            (void)RunCommand("timeout 60 gst-launch-1.0 -q rtspsrc location=" + strUrl +
                                 " protocols=" + pszTransport +
                                 " name=src src. ! rtpmp4vdepay ! avdec_mpeg4 ! videoconvert ! "
                                 "video/x-raw,format=I420 ! filesink location=" +
                                 Quoted(strDecoded) + " src. ! rtpmp4gdepay ! fakesink",
                             nullptr, nullptr);
            EXPECT_TRUE(ReadFileBytes(strDecoded) == ReadFileBytes(served.strRawVideo))
                << "decoded frames differ";
        }
    }
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// mp4tool stream to an IPv6 destination ([::1]:PORT), FFmpeg receiving it
// through the SDP the tool writes.
TEST_F(Mp4ToolServe, StreamToAnIpv6Destination)
{
    const PlatformAddress loopback6 = PlatformLoopbackAddress(6);
    ASSERT_EQ(PlatformNetworkStart(), 0);
    // Two even-odd pairs free on ::1.
    uint16_t ui16Port = 0;
    for (int iTry = 0; iTry < 50 && ui16Port == 0; ++iTry) {
        rtsptest::CUdpPair first(loopback6);
        if (!first.Ok()) {
            break;
        }
        uint16_t ui16Candidate = first.Port();
        first.Close();
        rtsptest::CUdpPair probe(loopback6);
        PlatformSocket* apSockets[4] = {};
        bool bFree = true;
        for (uint16_t i = 0; i < 4 && bFree; ++i) {
            bFree = PlatformUdpBind(loopback6, uint16_t(ui16Candidate + i), &apSockets[i],
                                    nullptr) == 0;
        }
        for (PlatformSocket* pSocket : apSockets) {
            PlatformSocketClose(pSocket);
        }
        ui16Port = bFree ? ui16Candidate : 0;
    }
    if (ui16Port == 0) {
        PlatformNetworkStop();
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    const Served& served = s_served[0];
    std::string strDest = "[::1]:" + std::to_string(ui16Port);
    std::string strSdp = TempPath("ipv6.sdp");
    std::string strErr;
    ASSERT_EQ(RunCommand(Tool("stream --speed 0 --dest " + strDest + " --sdp " + Quoted(strSdp) +
                              " " + Quoted(served.strPath)),
                         nullptr, &strErr),
              0)
        << strErr;
    Bytes sdp = ReadFileBytes(strSdp);
    std::string strSdpText(sdp.begin(), sdp.end());
    EXPECT_NE(strSdpText.find("c=IN IP6 ::1\r\n"), std::string::npos) << strSdpText;
    std::string strVideo = TempPath("ipv6-stream.bin");
    std::thread receiver([&] {
        (void)RunCommand(
            "timeout -s INT 60 ffmpeg -nostdin -v quiet -listen_timeout 3 "
            "-protocol_whitelist file,udp,rtp -i " +
                Quoted(strSdp) + " -map 0:0 -c copy -f data " + Quoted(strVideo),
            nullptr, nullptr);
    });
    // Until FFmpeg has the port.
    for (int iTry = 0; iTry < 200; ++iTry) {
        PlatformSocket* pProbe = nullptr;
        if (PlatformUdpBind(loopback6, ui16Port, &pProbe, nullptr) != 0) {
            break;
        }
        PlatformSocketClose(pProbe);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(RunCommand(Tool("stream --speed 4 --dest " + strDest + " " + Quoted(served.strPath)),
                         nullptr, &strErr),
              0)
        << strErr;
    receiver.join();
    PlatformNetworkStop();
    EXPECT_EQ(ReadFileBytes(strVideo), served.video);
}

// Files made by FFmpeg for the checks of the issue, hinted by mp4tool, each
// made once per process as a test asks for it: two seconds of 1080p H.264
// with noise, whose key frames (one a second) are 1.4 MB and more, with
// B-frames and AAC; six seconds of 320x240 H.264 with two B-frames and sync
// samples at 0, 2 and 4 s, with AAC at 44.1 kHz. Both have edit lists (the
// B-frames' delay, the AAC priming frame).
class Mp4ToolServeMade : public ::testing::Test {
protected:
    struct Made {
        std::string strPath;
        std::vector<std::string> frames;  // framemd5 of the decoded video
        std::string strRawDigest;         // MD5 of the decoded video as I420
        uint32_t ui32FrameBytes = 0;      // of one decoded frame
        std::string strSamples;           // mp4tool samples --track 1
    };

    void SetUp() override
    {
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg or timeout is not installed";
        }
    }

    static std::string Folder() { return (fs::path(TempPath("serve-made")) / "media").string(); }

    static const Made& Get(const std::string& strName)
    {
        static std::map<std::string, Made> s_made;
        auto it = s_made.find(strName);
        if (it != s_made.end()) {
            return it->second;
        }
        fs::create_directories(Folder());
        bool bBig = strName == "big.mp4";
        std::string strSource = TempPath("source-" + strName);
        std::string strSize = bBig ? "1920x1080" : "320x240";
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + strSize +
              ":rate=25:duration=" + (bBig ? "2" : "6") +
              " -f lavfi -i sine=frequency=440:sample_rate=" + (bBig ? "48000" : "44100") +
              ":duration=" + (bBig ? "2" : "6") + (bBig ? " -vf noise=alls=14 -crf 14" : "") +
              " -c:v libx264 -preset veryfast -g " + (bBig ? "25" : "50") +
              " -bf 2 -pix_fmt yuv420p -c:a aac -shortest " + Quoted(strSource));
        Made made;
        made.strPath = (fs::path(Folder()) / strName).string();
        std::string strErr;
        EXPECT_EQ(RunCommand(Tool("hint " + Quoted(strSource) + " " + Quoted(made.strPath)),
                             nullptr, &strErr),
                  0)
            << strErr;
        made.frames = FrameDigests(Shell("ffmpeg -nostdin -v error -i " + Quoted(made.strPath) +
                                         " -map 0:0 -f framemd5 -"));
        made.strRawDigest = Shell("ffmpeg -nostdin -v error -i " + Quoted(made.strPath) +
                                  " -map 0:0 -f rawvideo -pix_fmt yuv420p - | md5sum");
        made.ui32FrameBytes = bBig ? 1920 * 1080 * 3 / 2 : 320 * 240 * 3 / 2;
        made.strSamples = Shell(Tool("samples --track 1 " + Quoted(made.strPath)));
        return s_made[strName] = made;
    }
};

// The 1080p file with its megabyte key frames: every frame reaches FFmpeg
// and GStreamer, over TCP (never dropped for a frame larger than a fixed
// queue) and over UDP (paced, so that their socket buffers take it).
struct BigFramesCase {
    const char* pszClient;
    const char* pszTransport;
};

class Mp4ToolServeBigFrames : public Mp4ToolServeMade,
                              public ::testing::WithParamInterface<BigFramesCase> {};

TEST_P(Mp4ToolServeBigFrames, EveryFrameArrives)
{
    const BigFramesCase& c = GetParam();
    bool bGstreamer = std::string(c.pszClient) == "gstreamer";
    if (bGstreamer && !HaveGstreamer({"rtspsrc", "rtph264depay", "rtpmp4gdepay", "avdec_h264",
                                      "videoconvert", "fdsink"})) {
        GTEST_SKIP() << "gst-launch-1.0 with rtspsrc and avdec_h264 is not installed";
    }
    const Made& made = Get("big.mp4");
    ASSERT_EQ(made.frames.size(), 50u);
    CServeProcess server;
    ASSERT_TRUE(server.Start(Folder())) << server.Log();
    std::string strUrl = server.Url("big.mp4");
    if (bGstreamer) {
        std::string strDigest = Shell("timeout 60 gst-launch-1.0 -q rtspsrc location=" + strUrl +
                                      " protocols=" + c.pszTransport +
                                      " name=src src. ! rtph264depay ! avdec_h264 ! videoconvert "
                                      "! video/x-raw,format=I420 ! fdsink fd=1 src. ! "
                                      "rtpmp4gdepay ! fakesink | md5sum");
        EXPECT_EQ(strDigest, made.strRawDigest) << server.Log();
    } else {
        // Received as it comes and decoded afterwards: FFmpeg decodes in
        // the thread that reads the sockets, and a machine busy with other
        // tests would make it miss what a player (decoding elsewhere) gets.
        std::string strReceived = TempPath("big-received.h264");
        Shell("timeout 60 ffmpeg -nostdin -v error -y -rtsp_transport " +
              std::string(c.pszTransport) + " -i " + Quoted(strUrl) +
              " -map 0:0 -c copy -bsf:v dump_extra -f h264 " + Quoted(strReceived));
        std::string strListing =
            Shell("ffmpeg -nostdin -v error -i " + Quoted(strReceived) + " -map 0:0 -f framemd5 -");
        EXPECT_EQ(FrameDigests(strListing), made.frames) << server.Log();
    }
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Clients, Mp4ToolServeBigFrames,
    ::testing::Values(BigFramesCase{"ffmpeg", "tcp"}, BigFramesCase{"ffmpeg", "udp"},
                      BigFramesCase{"gstreamer", "tcp"}, BigFramesCase{"gstreamer", "udp"}),
    [](const ::testing::TestParamInfo<BigFramesCase>& info) {
        return std::string(info.param.pszClient) + "_" + info.param.pszTransport;
    });

// The first time of each stream in a framecrc listing, in seconds.
std::map<int, double> FirstTimes(const std::string& strListing)
{
    std::map<int, double> bases, firsts;
    std::istringstream in(strListing);
    std::string strLine;
    while (std::getline(in, strLine)) {
        int iStream = 0, iNum = 0, iDen = 0;
        if (sscanf(strLine.c_str(), "#tb %d: %d/%d", &iStream, &iNum, &iDen) == 3) {
            bases[iStream] = double(iNum) / iDen;
            continue;
        }
        long long llDts = 0, llPts = 0;
        if (strLine.empty() || strLine[0] == '#' ||
            sscanf(strLine.c_str(), "%d, %lld, %lld", &iStream, &llDts, &llPts) != 3) {
            continue;
        }
        double dTime = double(llPts) * bases[iStream];
        // FFmpeg writes no time as the least 64-bit number.
        if (llPts < -(1LL << 40)) {
            continue;
        }
        if (firsts.count(iStream) == 0 || dTime < firsts[iStream]) {
            firsts[iStream] = dTime;
        }
    }
    return firsts;
}

// FFmpeg seeks to key frames and between them in a file with B-frames: the
// range starts at the sync sample shown at or before the time asked
// (compared in presentation time), the frames from there on are the
// file's, and the audio starts with them. (FFmpeg asks for the time less
// its own start, which it takes from the second video frame it reads:
// 0.131 s before -ss here, from gst-rtsp-server too; -noaccurate_seek keeps
// the frames from the sync sample on.)
TEST_F(Mp4ToolServeMade, FfmpegSeeksToKeyFramesAndBetween)
{
    const Made& made = Get("seek.mp4");
    ASSERT_EQ(made.frames.size(), 150u);
    CServeProcess server;
    ASSERT_TRUE(server.Start(Folder(), "--speed 4")) << server.Log();
    for (double dSeek : {2.131, 3.0, 4.2}) {
        SCOPED_TRACE(dSeek);
        std::string strVideo = TempPath("seek-video.txt");
        size_t nLogged = server.Log().size();
        std::string strAudio = Shell(
            "timeout 60 ffmpeg -nostdin -v error -y -rtsp_transport tcp -noaccurate_seek -ss " +
            std::to_string(dSeek) + " -i " + Quoted(server.Url("seek.mp4")) +
            " -map 0:0 -vsync passthrough -f framemd5 " + Quoted(strVideo) +
            " -map 0:1 -c copy -f framecrc -");
        // "playing from START, asked npt=TIME-" of this run's seek.
        std::string strLog = server.Log().substr(nLogged);
        size_t nAt = strLog.rfind("playing from ");
        ASSERT_NE(nAt, std::string::npos) << strLog;
        int iStart = -1;
        double dAsked = -1;
        ASSERT_EQ(sscanf(strLog.c_str() + nAt, "playing from %d, asked npt=%lf-", &iStart, &dAsked),
                  2)
            << strLog;
        // Sync samples every 2 s, 25 frames a second.
        EXPECT_EQ(iStart, int(dAsked / 2 + 1e-9) * 2) << strLog;
        Bytes listing = ReadFileBytes(strVideo);
        EXPECT_EQ(FrameDigests(std::string(listing.begin(), listing.end())),
                  std::vector<std::string>(made.frames.begin() + iStart * 25, made.frames.end()));
        // The output's times count from -ss.
        std::map<int, double> firsts = FirstTimes(strAudio);
        ASSERT_EQ(firsts.count(0), 1u) << strAudio;
        EXPECT_NEAR(dSeek + firsts[0], iStart, 0.03) << strAudio.substr(0, 2000);
    }
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// GStreamer seeks the same way (a flushing seek to the key frame, as a
// player does), over TCP and UDP: the video restarts at the sync sample,
// the audio with it, and the stream plays to its end.
class Mp4ToolServeGstreamerSeeks : public Mp4ToolServeMade,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(Mp4ToolServeGstreamerSeeks, ToKeyFramesAndBetween)
{
    std::string strPython = PythonWithGstreamer();
    if (strPython.empty() || !HaveGstreamer({"rtspsrc", "rtph264depay", "rtpmp4gdepay",
                                             "avdec_h264", "avdec_aac", "appsink"})) {
        GTEST_SKIP() << "python3 with GStreamer's bindings (python3-gi) is not installed";
    }
    Get("seek.mp4");
    CServeProcess server;
    ASSERT_TRUE(server.Start(Folder())) << server.Log();
    const char* pszTransport = GetParam();
    {
        for (double dAsked : {2.0, 3.0}) {
            SCOPED_TRACE(std::string(pszTransport) + " to " + std::to_string(dAsked));
            std::string strResult = Shell(
                "timeout 60 " + strPython + " " +
                Quoted(std::string(MP4KIT_TEST_SOURCE_DIR) + "/gst_rtsp_seek.py") + " " +
                Quoted(server.Url("seek.mp4")) + " " + pszTransport + " " + std::to_string(dAsked));
            nlohmann::json result = nlohmann::json::parse(strResult, nullptr, false);
            ASSERT_TRUE(result.is_object()) << strResult;
            EXPECT_TRUE(result["end"].get<bool>()) << strResult;
            EXPECT_EQ(result["video"].get<int>(), 100) << strResult;
            // (Over UDP the jitter buffer's times stray by a millisecond or
            // so from the RTP times.)
            EXPECT_NEAR(result["video_first"].get<double>(), 2.0, 0.01) << strResult;
            EXPECT_NEAR(result["audio_first"].get<double>(), result["video_first"].get<double>(),
                        0.03)
                << strResult;
        }
    }
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

INSTANTIATE_TEST_SUITE_P(Transports, Mp4ToolServeGstreamerSeeks, ::testing::Values("tcp", "udp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Every frame of the edit-listed file reaches GStreamer: the range holds
// the last frame too (shown until 6 s as the edit list has it).
TEST_F(Mp4ToolServeMade, GstreamerShowsEveryFrameOfAnEditListedFile)
{
    if (!HaveGstreamer(
            {"rtspsrc", "rtph264depay", "rtpmp4gdepay", "avdec_h264", "videoconvert", "fdsink"})) {
        GTEST_SKIP() << "gst-launch-1.0 with rtspsrc and avdec_h264 is not installed";
    }
    const Made& made = Get("seek.mp4");
    ASSERT_EQ(made.frames.size(), 150u);
    CServeProcess server;
    ASSERT_TRUE(server.Start(Folder(), "--speed 2")) << server.Log();
    for (const char* pszTransport : {"tcp", "udp"}) {
        SCOPED_TRACE(pszTransport);
        std::string strDigest = Shell(
            "timeout 60 gst-launch-1.0 -q rtspsrc location=" + server.Url("seek.mp4") +
            " protocols=" + pszTransport +
            " name=src src. ! rtph264depay ! avdec_h264 ! videoconvert ! video/x-raw,format=I420 "
            "! fdsink fd=1 src. ! rtpmp4gdepay ! fakesink | md5sum");
        EXPECT_EQ(strDigest, made.strRawDigest) << server.Log();
    }
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

}  // namespace
