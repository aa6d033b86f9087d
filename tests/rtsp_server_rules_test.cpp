// What RTSP clients and RFC 2326 expect of the server beyond playing a
// file: streams set up while paused, sessions whose file went away, one
// client that tries to take every session or connection, clients that die,
// BYE at TEARDOWN, Accept and Content-Base, Digest access control, IPv6,
// the packets one assembly serves to many sessions, and how the packets of
// a frame are spread over UDP.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "RtspServerFixture.h"
#include "server/DigestAuth.h"
#include "server/ServedFile.h"

namespace {

using namespace rtsptest;
using Clock = std::chrono::steady_clock;

class RtspServerRules : public CServedFolderTest {};

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits (up to 10 s) until the condition holds.
bool WaitUntil(const std::function<bool()>& bDone)
{
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!bDone() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return bDone();
}

// Another address of this machine's loopback network, where the system
// has one (127.0.0.2 on Linux): a second client address for the tests.
bool SecondLoopback(PlatformAddress* pAddress)
{
    PlatformSocket* pProbe = nullptr;
    if (PlatformParseAddress("127.0.0.2", pAddress) != 0 ||
        PlatformUdpBind(*pAddress, 0, &pProbe, nullptr) != 0) {
        return false;
    }
    PlatformSocketClose(pProbe);
    return true;
}

std::string UdpTransport(const CUdpPair& ports)
{
    return "Transport: RTP/AVP;unicast;client_port=" + std::to_string(ports.Port()) + "-" +
           std::to_string(ports.Port() + 1);
}

// SETUP, then PLAY of the clip's video over TCP (channels 0-1).
std::string PlayVideo(CClient* pClient, const CServerThread& server, Response* pResponse)
{
    EXPECT_TRUE(pClient->Request("SETUP", server.Url("clip.mp4/trackID=3"),
                                 {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"}, pResponse));
    std::string strSession = pResponse->Session();
    EXPECT_TRUE(
        pClient->Request("PLAY", server.Url("clip.mp4"), {"Session: " + strSession}, pResponse));
    EXPECT_EQ(pResponse->iStatus, 200);
    return strSession;
}

// A stream set up after the session has played (a new one, or one set up
// again with other channels) starts where the session stands when it plays
// on: the video at the sync sample at or before that point, the audio at
// the packet that holds it.
TEST_F(RtspServerRules, AStreamSetUpWhilePausedPlaysFromThePausedPosition)
{
    CServerThread server(Config(1));
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    std::vector<uint32_t> audioTimes;
    std::vector<Bytes> audio = AssembledPackets(m_strClip, 4, &audioTimes);
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    std::string strSession = PlayVideo(&client, server, &response);
    ASSERT_TRUE(client.ReadFramesUntil([&] { return client.Channel(0).size() >= 8; }));
    ASSERT_TRUE(
        client.Request("PAUSE", server.Url("clip.mp4"), {"Session: " + strSession}, &response));
    ASSERT_TRUE(client.Request(
        "SETUP", server.Url("clip.mp4/trackID=4"),
        {"Transport: RTP/AVP/TCP;unicast;interleaved=2-3", "Session: " + strSession}, &response));
    ASSERT_EQ(response.iStatus, 200);
    ASSERT_TRUE(client.Request(
        "SETUP", server.Url("clip.mp4/trackID=3"),
        {"Transport: RTP/AVP/TCP;unicast;interleaved=4-5", "Session: " + strSession}, &response));
    ASSERT_EQ(response.iStatus, 200);
    size_t nBefore = client.Channel(0).size();
    ASSERT_TRUE(
        client.Request("PLAY", server.Url("clip.mp4"), {"Session: " + strSession}, &response));
    ASSERT_EQ(response.iStatus, 200);
    double dAt = std::stod(response.Header("range").substr(4));
    EXPECT_GT(dAt, 0.3);
    std::string strAudioInfo =
        RtpInfoFor(response.Header("rtp-info"), server.Url("clip.mp4/trackID=4"));
    std::string strVideoInfo =
        RtpInfoFor(response.Header("rtp-info"), server.Url("clip.mp4/trackID=3"));
    ASSERT_FALSE(strAudioInfo.empty());
    ASSERT_FALSE(strVideoInfo.empty());
    ASSERT_TRUE(client.ReadFramesUntil([&] { return client.ByeOn(3) && client.ByeOn(5); }));
    // The old video stream is gone; the new one and the audio play.
    EXPECT_EQ(client.Channel(0).size(), nBefore);
    std::vector<Bytes> video = client.Channel(4);
    std::vector<Bytes> received = client.Channel(2);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(received.empty());
    // Video: a sync sample (every half second) at or before the position.
    double dVideo =
        dAt + int32_t(Get32(&video[0][4]) - Number(Parameter(strVideoInfo, "rtptime"))) / 90000.0;
    EXPECT_LE(dVideo, dAt + 1e-3);
    EXPECT_GT(dVideo, dAt - 0.5);
    EXPECT_NEAR(dVideo * 2, std::round(dVideo * 2), 1e-3);
    // Audio: from the packet that holds the position (0.384 s of it), to
    // the end of the file.
    double dAudio =
        dAt +
        int32_t(Get32(&received[0][4]) - Number(Parameter(strAudioInfo, "rtptime"))) / 16000.0;
    EXPECT_LE(dAudio, dAt + 1e-3);
    EXPECT_GT(dAudio, dAt - 0.384);
    size_t nAudio = audio.size() - received.size();
    EXPECT_GT(nAudio, 0u);
    // The first without the units shown before the position.
    uint32_t ui32Dropped = (Get16(&audio[nAudio][12]) - Get16(&received[0][12])) / 16;
    EXPECT_EQ(Payload(received[0]), PayloadWithoutUnits(audio[nAudio], ui32Dropped));
    for (size_t i = 1; i < received.size(); ++i) {
        EXPECT_EQ(Payload(received[i]), Payload(audio[nAudio + i])) << i;
    }
}

// A session keeps the file it opened: when the file is deleted, PAUSE,
// PLAY and keep-alives go on, and TEARDOWN ends the session (even named
// by a URL that is not its own).
TEST_F(RtspServerRules, ASessionOutlivesItsFileOnDisk)
{
    fs::path gone = s_root / "served" / "gone.mp4";
    fs::copy_file(m_strClip, gone, fs::copy_options::overwrite_existing);
    CServerThread server(Config(1));
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    ASSERT_TRUE(client.Request("SETUP", server.Url("gone.mp4/trackID=3"),
                               {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"}, &response));
    std::string strSession = response.Session();
    std::vector<std::string> session = {"Session: " + strSession};
    ASSERT_TRUE(client.Request("PLAY", server.Url("gone.mp4"), session, &response));
    ASSERT_TRUE(client.ReadFramesUntil([&] { return client.Channel(0).size() >= 3; }));
    std::error_code error;
    if (!fs::remove(gone, error)) {
        GTEST_SKIP() << "this system does not delete a file that is open";
    }
    for (const char* pszMethod : {"PAUSE", "PLAY", "GET_PARAMETER", "PAUSE"}) {
        ASSERT_TRUE(client.Request(pszMethod, server.Url("gone.mp4"), session, &response));
        EXPECT_EQ(response.iStatus, 200) << pszMethod;
    }
    ASSERT_TRUE(client.Request("TEARDOWN", server.Url("clip.mp4"), session, &response));
    EXPECT_EQ(response.iStatus, 200);
    EXPECT_EQ(server.Statistics().ui64Sessions, 0u);
    ASSERT_TRUE(client.Request("GET_PARAMETER", server.Url("gone.mp4"), session, &response));
    EXPECT_EQ(response.iStatus, 454);
}

// One connection that asks for a thousand sessions gets its share, and the
// other clients theirs; one address gets no more than its share either.
// A client playing meanwhile gets every packet.
TEST_F(RtspServerRules, OneClientCannotTakeEverySession)
{
    CRtspServerConfig config = Config(8);
    config.ui32MaxSessionsPerAddress = 40;
    CServerThread server(config);
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    std::vector<Bytes> video = AssembledPackets(m_strClip, 3);
    CClient player;
    ASSERT_TRUE(player.Connect(server.Port()));
    Response response;
    PlayVideo(&player, server, &response);

    CUdpPair ports;
    ASSERT_TRUE(ports.Ok());
    auto flood = [&](CClient* pClient, int iRequests) {
        std::string strRequests;
        for (int i = 0; i < iRequests; ++i) {
            strRequests += "SETUP " + server.Url("clip.mp4/trackID=3") +
                           " RTSP/1.0\r\nCSeq: " + std::to_string(i + 1) + "\r\n" +
                           UdpTransport(ports) + "\r\n\r\n";
        }
        EXPECT_TRUE(pClient->SendRaw(strRequests));
        std::map<int, int> statuses;
        for (int i = 0; i < iRequests; ++i) {
            Response reply;
            if (!pClient->ReadResponse(&reply)) {
                break;
            }
            ++statuses[reply.iStatus];
        }
        return statuses;
    };
    CClient flooder;
    ASSERT_TRUE(flooder.Connect(server.Port()));
    std::map<int, int> statuses = flood(&flooder, 1000);
    EXPECT_EQ(statuses[200], 16);
    EXPECT_EQ(statuses[453], 1000 - 16);
    // More connections from the same address: their address's share, no
    // more (the player holds one session of it).
    CClient second, third;
    ASSERT_TRUE(second.Connect(server.Port()));
    ASSERT_TRUE(third.Connect(server.Port()));
    EXPECT_EQ(flood(&second, 16)[200], 16);
    EXPECT_EQ(flood(&third, 16)[200], 40 - 1 - 32);
    PlatformAddress other;
    if (SecondLoopback(&other)) {
        CClient elsewhere;
        ASSERT_TRUE(elsewhere.Connect(server.Port(), kLoopback, &other));
        EXPECT_EQ(flood(&elsewhere, 1)[200], 1);
    }
    ASSERT_TRUE(player.ReadFramesUntil([&] { return player.ByeOn(1); }));
    EXPECT_EQ(player.Channel(0).size(), video.size());
}

// Requests that never end are closed after their deadline (408), however
// slowly their bytes trickle in; connections that say nothing and hold no
// session are closed when idle; one address holds no more than its share of
// the connections, the others still get in; a client playing meanwhile gets
// every packet and is not closed for saying nothing.
TEST_F(RtspServerRules, HalfRequestsAndIdleConnectionsDoNotShutOthersOut)
{
    CRtspServerConfig config = Config(4);
    config.dRequestSeconds = 0.5;
    config.dIdleSeconds = 1;
    config.ui32MaxConnectionsPerAddress = 12;
    CServerThread server(config);
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    std::vector<Bytes> video = AssembledPackets(m_strClip, 3);
    CClient player;
    ASSERT_TRUE(player.Connect(server.Port()));
    Response response;
    PlayVideo(&player, server, &response);

    std::vector<std::unique_ptr<CClient>> half;
    for (int i = 0; i < 10; ++i) {
        half.emplace_back(new CClient());
        ASSERT_TRUE(half.back()->Connect(server.Port()));
        ASSERT_TRUE(
            half.back()->SendRaw("DESCRIBE " + server.Url("clip.mp4") + " RTSP/1.0\r\nCSe"));
    }
    CClient idle;
    ASSERT_TRUE(idle.Connect(server.Port()));
    // Twelve from this address now: the next is turned away.
    CClient refused;
    ASSERT_TRUE(refused.Connect(server.Port()));
    ASSERT_TRUE(refused.ReadResponse(&response));
    EXPECT_EQ(response.iStatus, 503);
    EXPECT_TRUE(refused.WaitClosed());
    PlatformAddress other;
    if (SecondLoopback(&other)) {
        CClient elsewhere;
        ASSERT_TRUE(elsewhere.Connect(server.Port(), kLoopback, &other));
        ASSERT_TRUE(elsewhere.Request("OPTIONS", "*", {}, &response));
        EXPECT_EQ(response.iStatus, 200);
    }
    // A byte every tenth of a second does not keep a request open.
    auto start = Clock::now();
    std::string strSlow = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n";
    bool bAnswered = false;
    for (size_t i = 0; i < strSlow.size() && !bAnswered; ++i) {
        if (!half[0]->SendRaw(strSlow.substr(i, 1))) {
            break;
        }
        bAnswered = half[0]->ReadResponse(&response, 100);
    }
    ASSERT_TRUE(bAnswered || half[0]->ReadResponse(&response, 2000));
    EXPECT_EQ(response.iStatus, 408);
    EXPECT_LT(SecondsSince(start), 1.5);
    for (auto& client : half) {
        EXPECT_TRUE(client->WaitClosed());
    }
    EXPECT_TRUE(idle.WaitClosed());
    EXPECT_GE(server.Statistics().ui64TimedOutConnections, 11u);
    EXPECT_GE(server.Statistics().ui64RefusedConnections, 1u);
    ASSERT_TRUE(player.ReadFramesUntil([&] { return player.ByeOn(1); }));
    EXPECT_EQ(player.Channel(0).size(), video.size());
    EXPECT_FALSE(player.Closed());
}

// A UDP client that is gone (its ports closed: the system answers with
// port unreachable) has its session stopped, long before the session's
// timeout.
TEST_F(RtspServerRules, UdpSessionsOfAGoneClientStop)
{
    if (!PlatformUdpReportsUnreachable()) {
        GTEST_SKIP() << "this platform does not report unreachable destinations";
    }
    CServerThread server(Config(0.5));
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    CUdpPair videoPorts, audioPorts;
    ASSERT_TRUE(videoPorts.Ok() && audioPorts.Ok());
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    ASSERT_TRUE(client.Request("SETUP", server.Url("clip.mp4/trackID=3"),
                               {UdpTransport(videoPorts)}, &response));
    std::string strSession = response.Session();
    ASSERT_TRUE(client.Request("SETUP", server.Url("clip.mp4/trackID=4"),
                               {UdpTransport(audioPorts), "Session: " + strSession}, &response));
    ASSERT_TRUE(
        client.Request("PLAY", server.Url("clip.mp4"), {"Session: " + strSession}, &response));
    auto start = Clock::now();
    while (videoPorts.rtp.size() < 3 && SecondsSince(start) < 10) {
        videoPorts.Receive(20);
    }
    ASSERT_GE(videoPorts.rtp.size(), 3u);
    client.Close();
    videoPorts.Close();
    audioPorts.Close();
    EXPECT_TRUE(WaitUntil([&] { return server.Statistics().ui64Sessions == 0; }));
    EXPECT_EQ(server.Statistics().ui64UnreachableSessions, 1u);
    EXPECT_EQ(server.Statistics().ui64TimedOutSessions, 0u);
    // Stopped, not played out: the clip lasts four seconds at this speed.
    EXPECT_LT(SecondsSince(start), 3.5);
}

// TEARDOWN says BYE for each stream that played (RFC 3550 6.6), before
// the response, over UDP and over TCP.
TEST_F(RtspServerRules, TeardownSaysBye)
{
    CServerThread server(Config(1));
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    CUdpPair ports;
    ASSERT_TRUE(ports.Ok());
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    ASSERT_TRUE(client.Request("SETUP", server.Url("clip.mp4/trackID=3"),
                               {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"}, &response));
    std::string strSession = response.Session();
    ASSERT_TRUE(client.Request("SETUP", server.Url("clip.mp4/trackID=4"),
                               {UdpTransport(ports), "Session: " + strSession}, &response));
    ASSERT_TRUE(
        client.Request("PLAY", server.Url("clip.mp4"), {"Session: " + strSession}, &response));
    ASSERT_TRUE(client.ReadFramesUntil([&] { return client.Channel(0).size() >= 2; }));
    EXPECT_FALSE(client.ByeOn(1));
    ASSERT_TRUE(
        client.Request("TEARDOWN", server.Url("clip.mp4"), {"Session: " + strSession}, &response));
    EXPECT_EQ(response.iStatus, 200);
    EXPECT_TRUE(client.ByeOn(1));
    auto start = Clock::now();
    while (!ports.GotBye() && SecondsSince(start) < 5) {
        ports.Receive(20);
    }
    EXPECT_TRUE(ports.GotBye());
}

// DESCRIBE answers only what the client accepts, and its Content-Base is
// built from the address the client reached (or --public-url), never from
// what the request says; a name in raw UTF-8 is served as its
// percent-encoded form is.
TEST_F(RtspServerRules, DescribeHonoursAcceptAndBuildsItsOwnBase)
{
    fs::path utf8 = s_root / "served" / "sub" / fs::u8path("caf\xC3\xA9.mp4");
    fs::copy_file(m_strClip, utf8, fs::copy_options::overwrite_existing);
    // The library opens files by their names in the system's narrow
    // encoding (on Windows its code page, which may not hold the name):
    // where it cannot, both forms of the name are not found alike.
    bool bOpens = false;
    {
        CMp4File* pFile = nullptr;
        ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
        bOpens = pFile->Open(utf8.string().c_str(), MP4FileModeRead, MP4FileTypeMp4) == MP4ErrNone;
        (void)pFile->Close();
        ASSERT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    }
    CServerThread server(Config());
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    std::string strBase = "rtsp://127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        std::string strUrl;
        std::vector<std::string> headers;
        int iStatus;
        std::string strContentBase;
    };
    const Case kCases[] = {
        {server.Url("clip.mp4"), {"Accept: application/sdp"}, 200, strBase + "/clip.mp4/"},
        {server.Url("clip.mp4"), {"Accept: text/html"}, 406, ""},
        {server.Url("clip.mp4"), {"Accept: application/sdp;q=0, text/html"}, 406, ""},
        {server.Url("clip.mp4"),
         {"Accept: text/html, application/*;q=0.5"},
         200,
         strBase + "/clip.mp4/"},
        {server.Url("clip.mp4"), {"Accept: */*"}, 200, strBase + "/clip.mp4/"},
        {"rtsp://user:secret@evil.example:99/clip.mp4",
         {"Host: evil.example"},
         200,
         strBase + "/clip.mp4/"},
        {server.Url("sub/caf\xC3\xA9.mp4"),
         {},
         bOpens ? 200 : 404,
         bOpens ? strBase + "/sub/caf%C3%A9.mp4/" : ""},
        {server.Url("sub/caf%c3%a9.mp4"),
         {},
         bOpens ? 200 : 404,
         bOpens ? strBase + "/sub/caf%C3%A9.mp4/" : ""},
        {server.Url("sub/inner%20clip.mp4"), {}, 200, strBase + "/sub/inner%20clip.mp4/"},
    };
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strUrl);
        Response response;
        ASSERT_TRUE(client.Request("DESCRIBE", c.strUrl, c.headers, &response));
        EXPECT_EQ(response.iStatus, c.iStatus);
        EXPECT_EQ(response.Header("content-base"), c.strContentBase);
        if (c.iStatus == 200) {
            EXPECT_EQ(response.Header("content-type"), "application/sdp");
        }
    }

    CRtspServerConfig config = Config();
    config.strPublicUrl = "rtsp://media.example.com:554/";
    CServerThread proxied(config);
    ASSERT_EQ(proxied.StartResult(), MP4ErrNone);
    CClient behind;
    ASSERT_TRUE(behind.Connect(proxied.Port()));
    Response response;
    ASSERT_TRUE(behind.Request("DESCRIBE", proxied.Url("clip.mp4"), {}, &response));
    EXPECT_EQ(response.Header("content-base"), "rtsp://media.example.com:554/clip.mp4/");
}

// Parameters of a WWW-Authenticate challenge.
std::map<std::string, std::string> Challenge(const std::string& strValue)
{
    std::map<std::string, std::string> params;
    for (const char* pszName : {"realm", "nonce", "algorithm", "stale", "qop"}) {
        size_t nAt = strValue.find(std::string(pszName) + "=");
        if (nAt == std::string::npos) {
            continue;
        }
        nAt += strlen(pszName) + 1;
        bool bQuoted = strValue[nAt] == '"';
        size_t nEnd = bQuoted ? strValue.find('"', nAt + 1) : strValue.find(',', nAt);
        params[pszName] = strValue.substr(
            nAt + (bQuoted ? 1 : 0),
            (nEnd == std::string::npos ? strValue.size() : nEnd) - nAt - (bQuoted ? 1 : 0));
    }
    return params;
}

// With an access file every request needs Digest credentials: 401 with
// the challenges (SHA-256 first, then MD5) without them or with wrong
// ones, the request itself with them; an expired nonce is stale.
TEST_F(RtspServerRules, DigestGuardsEveryRequest)
{
    std::string strUsers = TempPath("rtsp-users");
    std::string strLines = DigestFileLines("ann", "mp4kit", "secret");
    WriteFileBytes(strUsers, Bytes(strLines.begin(), strLines.end()));
    CRtspServerConfig config = Config(8);
    config.strAuthFile = strUsers;
    config.dNonceSeconds = 0.3;
    CServerThread server(config);
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    ASSERT_TRUE(client.Request("OPTIONS", server.Url("clip.mp4"), {}, &response));
    EXPECT_EQ(response.iStatus, 401);
    std::vector<std::string> challenges = response.Values("www-authenticate");
    ASSERT_EQ(challenges.size(), 2u);
    EXPECT_EQ(Challenge(challenges[0])["algorithm"], "SHA-256");
    EXPECT_EQ(Challenge(challenges[1])["algorithm"], "MD5");
    std::string strNonce = Challenge(challenges[1])["nonce"];
    EXPECT_EQ(Challenge(challenges[1])["realm"], "mp4kit");

    uint32_t ui32Count = 0;
    auto authorization = [&](const std::string& strMethod, const std::string& strUri,
                             const std::string& strPassword, DigestAlgorithm iAlgorithm) {
        char acCount[16];
        snprintf(acCount, sizeof(acCount), "%08x", unsigned(++ui32Count));
        std::string strHa1 = DigestHa1(iAlgorithm, "ann", "mp4kit", strPassword);
        return "Authorization: Digest username=\"ann\", realm=\"mp4kit\", nonce=\"" + strNonce +
               "\", uri=\"" + strUri +
               "\", algorithm=" + (iAlgorithm == DigestAlgorithm::Md5 ? "MD5" : "SHA-256") +
               ", qop=auth, nc=" + acCount + ", cnonce=\"c0ffee\", response=\"" +
               DigestResponse(iAlgorithm, strHa1, strNonce, acCount, "c0ffee", "auth", strMethod,
                              strUri) +
               "\"";
    };
    std::string strVideo = server.Url("clip.mp4/trackID=3");
    ASSERT_TRUE(client.Request("SETUP", strVideo,
                               {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1",
                                authorization("SETUP", strVideo, "guess", DigestAlgorithm::Md5)},
                               &response));
    EXPECT_EQ(response.iStatus, 401);
    EXPECT_EQ(Challenge(response.Values("www-authenticate").back()).count("stale"), 0u);
    ASSERT_TRUE(client.Request("SETUP", strVideo,
                               {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1",
                                authorization("SETUP", strVideo, "secret", DigestAlgorithm::Md5)},
                               &response));
    ASSERT_EQ(response.iStatus, 200);
    std::string strSession = response.Session();
    ASSERT_TRUE(client.Request(
        "PLAY", server.Url("clip.mp4"),
        {"Session: " + strSession,
         authorization("PLAY", server.Url("clip.mp4"), "secret", DigestAlgorithm::Sha256)},
        &response));
    ASSERT_EQ(response.iStatus, 200);
    ASSERT_TRUE(client.ReadFramesUntil([&] { return client.ByeOn(1); }));
    EXPECT_FALSE(client.Channel(0).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(client.Request(
        "TEARDOWN", server.Url("clip.mp4"),
        {"Session: " + strSession,
         authorization("TEARDOWN", server.Url("clip.mp4"), "secret", DigestAlgorithm::Md5)},
        &response));
    EXPECT_EQ(response.iStatus, 401);
    EXPECT_EQ(Challenge(response.Values("www-authenticate").back())["stale"], "true");
    EXPECT_EQ(server.Statistics().ui64Sessions, 1u);
    EXPECT_EQ(server.Statistics().ui64Unauthorized, 3u);
}

// Over IPv6 on ::1: the description names the address family, the
// Content-Base an IPv6 host, and streams reach the client over UDP and
// TCP. The IPv6 any-address serves IPv4 clients as well.
TEST_F(RtspServerRules, Ipv6ClientsOverTcpAndUdp)
{
    const PlatformAddress loopback6 = PlatformLoopbackAddress(6);
    CRtspServerConfig config = Config();
    config.strListenAddress = "::1";
    CServerThread server(config);
    if (server.StartResult() != MP4ErrNone) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    std::vector<Bytes> video = AssembledPackets(m_strClip, 3);
    std::vector<Bytes> audio = AssembledPackets(m_strClip, 4);
    std::string strBase = "rtsp://[::1]:" + std::to_string(server.Port()) + "/";
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port(), loopback6));
    Response response;
    ASSERT_TRUE(client.Request("DESCRIBE", strBase + "clip.mp4", {}, &response));
    ASSERT_EQ(response.iStatus, 200);
    EXPECT_EQ(response.Header("content-base"), strBase + "clip.mp4/");
    EXPECT_NE(response.strBody.find("o=- "), std::string::npos);
    EXPECT_NE(response.strBody.find(" IN IP6 ::1\r\n"), std::string::npos) << response.strBody;
    EXPECT_NE(response.strBody.find("c=IN IP6 ::\r\n"), std::string::npos) << response.strBody;
    CUdpPair ports(loopback6);
    ASSERT_TRUE(ports.Ok());
    ASSERT_TRUE(
        client.Request("SETUP", strBase + "clip.mp4/trackID=3", {UdpTransport(ports)}, &response));
    ASSERT_EQ(response.iStatus, 200);
    EXPECT_EQ(Parameter(response.Header("transport"), "destination"), "::1");
    std::string strSession = response.Session();
    ASSERT_TRUE(client.Request(
        "SETUP", strBase + "clip.mp4/trackID=4",
        {"Transport: RTP/AVP/TCP;unicast;interleaved=2-3", "Session: " + strSession}, &response));
    ASSERT_TRUE(
        client.Request("PLAY", strBase + "clip.mp4", {"Session: " + strSession}, &response));
    ASSERT_EQ(response.iStatus, 200);
    auto start = Clock::now();
    while (!(ports.GotBye() && client.ByeOn(3)) && SecondsSince(start) < 20) {
        ports.Receive(10);
        client.ReadFramesUntil([] { return false; }, 10);
    }
    ASSERT_EQ(ports.rtp.size(), video.size());
    ASSERT_EQ(client.Channel(2).size(), audio.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(Payload(ports.rtp[i]), Payload(video[i])) << i;
    }

    config.strListenAddress = "::";
    CServerThread both(config);
    ASSERT_EQ(both.StartResult(), MP4ErrNone);
    CClient ip4;
    ASSERT_TRUE(ip4.Connect(both.Port()));
    ASSERT_TRUE(ip4.Request("DESCRIBE", both.Url("clip.mp4"), {}, &response));
    EXPECT_EQ(response.Header("content-base"),
              "rtsp://127.0.0.1:" + std::to_string(both.Port()) + "/clip.mp4/");
    CUdpPair ports4;
    ASSERT_TRUE(
        ip4.Request("SETUP", both.Url("clip.mp4/trackID=3"), {UdpTransport(ports4)}, &response));
    ASSERT_EQ(response.iStatus, 200);
    EXPECT_EQ(Parameter(response.Header("transport"), "destination"), "127.0.0.1");
    ASSERT_TRUE(
        ip4.Request("PLAY", both.Url("clip.mp4"), {"Session: " + response.Session()}, &response));
    start = Clock::now();
    while (!ports4.GotBye() && SecondsSince(start) < 20) {
        ports4.Receive(10);
    }
    EXPECT_EQ(ports4.rtp.size(), video.size());
}

// Sessions at the same place of a file send the same packets: each hint
// sample is assembled once for all of them, and every client still gets
// every packet with its own numbers.
TEST_F(RtspServerRules, SessionsAtOnePlaceShareOneAssembly)
{
    CServerThread server(Config(8));
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    std::vector<Bytes> video = AssembledPackets(m_strClip, 3);
    std::vector<Bytes> audio = AssembledPackets(m_strClip, 4);
    constexpr size_t kClients = 20;
    std::vector<std::unique_ptr<CClient>> clients;
    for (size_t i = 0; i < kClients; ++i) {
        clients.emplace_back(new CClient());
        ASSERT_TRUE(clients.back()->Connect(server.Port()));
        Response response;
        std::string strSession = SetUpInterleaved(clients.back().get(), server);
        ASSERT_TRUE(clients.back()->Request("PLAY", server.Url("clip.mp4"),
                                            {"Session: " + strSession}, &response));
        ASSERT_EQ(response.iStatus, 200);
    }
    auto deadline = Clock::now() + std::chrono::seconds(30);
    for (bool bAll = false; !bAll && Clock::now() < deadline;) {
        bAll = true;
        for (auto& client : clients) {
            client->ReadFramesUntil([&] { return client->ByeOn(1) && client->ByeOn(3); }, 10);
            bAll = bAll && client->ByeOn(1) && client->ByeOn(3);
        }
    }
    std::set<uint32_t> ssrcs;
    for (auto& client : clients) {
        ASSERT_EQ(client->Channel(0).size(), video.size());
        ASSERT_EQ(client->Channel(2).size(), audio.size());
        for (size_t n = 0; n < video.size(); ++n) {
            EXPECT_EQ(Payload(client->Channel(0)[n]), Payload(video[n]));
        }
        ssrcs.insert(Get32(&client->Channel(0)[0][8]));
    }
    EXPECT_EQ(ssrcs.size(), kClients);
    // 24 video and 5 audio hint samples: each assembled once (a sample or
    // two again at most, for the edit list's look at the first one).
    EXPECT_LE(server.Statistics().ui64SamplesAssembled, 24u + 5 + 2);
}

// Over UDP the packets of a frame leave spread over the time until the
// next frame (by default), all at once (burst), or no faster than a rate.
TEST_F(RtspServerRules, PacketsOfAFrameAreSpreadOverUdp)
{
    // Frames of 300 000 bytes (207 packets) five times a second.
    std::string strFile = FramesFile("paced.3gp", 3, 300000, 5);
    struct Case {
        RtspPacing iPacing;
        double dRate;
        double dMinSpan;  // seconds from a frame's first packet to its last
        double dMaxSpan;
    };
    const Case kCases[] = {
        {RtspPacing::Spread, 0, 0.15, 0.21},
        {RtspPacing::Burst, 0, 0, 0.05},
        {RtspPacing::Rate, 16e6, 0.12, 0.18},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.iPacing));
        CRtspServerConfig config = Config(1);
        config.iPacing = c.iPacing;
        config.dPaceBitsPerSecond = c.dRate;
        CServerThread server(config);
        ASSERT_EQ(server.StartResult(), MP4ErrNone);
        CUdpPair ports;
        ASSERT_TRUE(ports.Ok());
        CClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        Response response;
        ASSERT_TRUE(client.Request("SETUP", server.Url("paced.3gp/trackID=2"),
                                   {UdpTransport(ports)}, &response));
        ASSERT_TRUE(client.Request("PLAY", server.Url("paced.3gp"),
                                   {"Session: " + response.Session()}, &response));
        // When the first and the last packet of each frame came, frames
        // told apart by their timestamps.
        struct Span {
            uint32_t ui32Time;
            double dFirst, dLast;
        };
        std::vector<Span> spans;
        auto start = Clock::now();
        size_t nSeen = 0;
        while (!ports.GotBye() && SecondsSince(start) < 10) {
            ports.Receive(2);
            double dNow = SecondsSince(start);
            for (; nSeen < ports.rtp.size(); ++nSeen) {
                uint32_t ui32Time = Get32(&ports.rtp[nSeen][4]);
                if (spans.empty() || spans.back().ui32Time != ui32Time) {
                    spans.push_back(Span{ui32Time, dNow, dNow});
                }
                spans.back().dLast = dNow;
            }
        }
        ASSERT_EQ(spans.size(), 3u);
        for (const Span& span : spans) {
            EXPECT_GE(span.dLast - span.dFirst, c.dMinSpan);
            EXPECT_LE(span.dLast - span.dFirst, c.dMaxSpan);
        }
    }
}

}  // namespace
