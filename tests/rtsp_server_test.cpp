// The RTSP server in this process, against a client that checks what it
// says and sends: each method and its refusals, the session states, the
// interleaved framing, RTP numbering and RTCP, seeking, pausing, many
// clients, hostile input, timeouts and slow clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "RtspServerFixture.h"
#include "TestSupport.h"
#include "hint/RtpPacketAssembler.h"
#include "server/RtspServer.h"
#include "server/ServedFile.h"

namespace {

namespace fs = std::filesystem;
using namespace rtsptest;

// Adds nothing to its base and only gives these tests their suite name. GoogleTest builds a fresh
// object of it for each test, so members set up by the base are not shared from one test to the
// next.
class RtspServer : public CServedFolderTest {};

// Sends the whole table over one connection, so a refusal that closed the connection or left stray
// bytes behind would show in the row after it. None of the SETUP rows succeeds, so no session
// arises that could change the answer to a later row.
TEST_F(RtspServer, MethodsAndTheirRefusals)
{
    CServerThread server(Config());
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    std::string strBase = server.Url("");
    struct Case {
        const char* pszName;
        std::string strMethod;
        std::string strUrl;
        std::vector<std::string> headers;
        std::string strBody;
        int iStatus;
    };
    // A transport the server accepts, so that the SETUP rows using it are refused for their URL
    // and not for their transport.
    std::string strTcp = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1";
    // Rows list the headers sent besides CSeq, which Request adds itself unless its last argument
    // is true.
    const Case kCases[] = {
        {"options", "OPTIONS", "*", {}, "", 200},
        {"describe", "DESCRIBE", strBase + "clip.mp4", {"Accept: application/sdp"}, "", 200},
        {"describe, escaped space", "DESCRIBE", strBase + "sub/inner%20clip.mp4", {}, "", 200},
        {"describe 3gp", "DESCRIBE", strBase + "speech.3gp", {}, "", 200},
        {"no such file", "DESCRIBE", strBase + "missing.mp4", {}, "", 404},
        {"not hinted", "DESCRIBE", strBase + "plain.mp4", {}, "", 404},
        {"not an MP4 file", "DESCRIBE", strBase + "garbage.mp4", {}, "", 404},
        {"a folder", "DESCRIBE", strBase + "sub", {}, "", 404},
        {"a track", "DESCRIBE", strBase + "clip.mp4/trackID=3", {}, "", 404},
        {"parent", "DESCRIBE", strBase + "../outside.mp4", {}, "", 404},
        {"parent, escaped", "DESCRIBE", strBase + "%2e%2e/outside.mp4", {}, "", 404},
        {"slash, escaped", "DESCRIBE", strBase + "sub%2f..%2f..%2foutside.mp4", {}, "", 404},
        {"link out of the folder", "DESCRIBE", strBase + "link.mp4", {}, "", 404},
        {"other scheme", "DESCRIBE", "http://127.0.0.1/clip.mp4", {}, "", 400},
        {"required option", "DESCRIBE", strBase + "clip.mp4", {"Require: funky-feature"}, "", 551},
        {"record", "RECORD", strBase + "clip.mp4", {}, "", 405},
        {"announce", "ANNOUNCE", strBase + "clip.mp4", {}, "", 405},
        {"unknown method", "FROBNICATE", strBase + "clip.mp4", {}, "", 501},
        {"play without a session", "PLAY", strBase + "clip.mp4", {}, "", 454},
        {"pause without a session", "PAUSE", strBase + "clip.mp4", {}, "", 454},
        {"unknown session", "PLAY", strBase + "clip.mp4", {"Session: 0123456789ABCDEF"}, "", 454},
        {"setup of the presentation", "SETUP", strBase + "clip.mp4", {strTcp}, "", 459},
        {"setup of a missing track", "SETUP", strBase + "clip.mp4/trackID=9", {strTcp}, "", 404},
        {"setup without transport", "SETUP", strBase + "clip.mp4/trackID=3", {}, "", 461},
        {"multicast only",
         "SETUP",
         strBase + "clip.mp4/trackID=3",
         {"Transport: RTP/AVP;multicast;port=5000-5001"},
         "",
         461},
        {"udp without ports",
         "SETUP",
         strBase + "clip.mp4/trackID=3",
         {"Transport: RTP/AVP;unicast"},
         "",
         461},
        {"third-party destination",
         "SETUP",
         strBase + "clip.mp4/trackID=3",
         {"Transport: RTP/AVP;unicast;destination=192.0.2.9;client_port=5000-5001"},
         "",
         461},
        {"recording",
         "SETUP",
         strBase + "clip.mp4/trackID=3",
         {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=record"},
         "",
         461},
        {"other profile",
         "SETUP",
         strBase + "clip.mp4/trackID=3",
         {"Transport: RTP/SAVP;unicast;client_port=5000-5001"},
         "",
         461},
        {"keep-alive", "GET_PARAMETER", strBase + "clip.mp4", {}, "", 200},
        {"a parameter",
         "GET_PARAMETER",
         strBase + "clip.mp4",
         {"Content-Type: text/parameters"},
         "position\r\n",
         451},
        {"teardown of nothing", "TEARDOWN", strBase + "clip.mp4", {}, "", 200},
    };
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    // ASSERT guards the exchange itself, since the rows after it need the connection. EXPECT
    // judges the answer, so that one wrong status does not hide the rest of the table.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Response response;
        ASSERT_TRUE(client.Request(c.strMethod, c.strUrl, c.headers, &response, c.strBody));
        EXPECT_EQ(response.iStatus, c.iStatus) << response.strStatusLine;
        // Refusals need a Date as much as successes do.
        EXPECT_TRUE(response.Has("date"));
        // In this table 405 comes from RECORD and ANNOUNCE; their answers must tell the client
        // which methods it may use instead.
        if (c.iStatus == 405 || c.iStatus == 455) {
            EXPECT_NE(response.Header("allow").find("PLAY"), std::string::npos);
        }
        // The answer has to name the option that was not understood, exactly as the Require header
        // gave it.
        if (c.iStatus == 551) {
            EXPECT_EQ(response.Header("unsupported"), "funky-feature");
        }
    }

    // What OPTIONS and DESCRIBE say.
    Response response;
    ASSERT_TRUE(client.Request("OPTIONS", strBase + "clip.mp4", {}, &response));
    // The whole string is compared, so a method added to or taken from the server, or a change of
    // order, must be made here too.
    EXPECT_EQ(response.Header("public"),
              "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER");
    ASSERT_TRUE(client.Request("DESCRIBE", strBase + "clip.mp4", {}, &response));
    EXPECT_EQ(response.Header("content-type"), "application/sdp");
    // The closing slash matters: a client resolves the relative "trackID=3" of the SDP against
    // this base. With the slash it gets ".../clip.mp4/trackID=3", the URL that SETUP expects;
    // without it, "trackID=3" would replace "clip.mp4".
    EXPECT_EQ(response.Header("content-base"), strBase + "clip.mp4/");
    const std::string& strSdp = response.strBody;
    // Each line is searched with its line end, so that "a=range:npt=0-2" is not satisfied by a
    // longer end time, nor "trackID=3" by "trackID=30". The loop does not check the order of the
    // lines.
    for (const char* pszLine :
         {"v=0\r\n", "s=clip.mp4\r\n", "t=0 0\r\n", "a=control:*\r\n", "a=range:npt=0-2\r\n",
          "m=video 0 RTP/AVP 96\r\n", "a=control:trackID=3\r\n", "m=audio 0 RTP/AVP 97\r\n",
          "a=control:trackID=4\r\n", "a=rtpmap:96 MP4V-ES/90000\r\n"}) {
        EXPECT_NE(strSdp.find(pszLine), std::string::npos) << pszLine << "\n" << strSdp;
    }
    // FFmpeg's own control lines give way to ours.
    EXPECT_EQ(strSdp.find("streamid"), std::string::npos) << strSdp;
    // An SDP attribute belongs to the m= line before it, so the video's control line has to come
    // before the audio section opens.
    EXPECT_LT(strSdp.find("a=control:trackID=3"), strSdp.find("m=audio"));
    // The payload types start at 96 again here: they are numbered within a file, not across the
    // server.
    ASSERT_TRUE(client.Request("DESCRIBE", strBase + "speech.3gp", {}, &response));
    EXPECT_NE(response.strBody.find("a=rtpmap:96 H263-1998/90000"), std::string::npos);
    EXPECT_NE(response.strBody.find("a=rtpmap:97 AMR/8000/1"), std::string::npos);

    // A request without CSeq gets no CSeq back, and the connection goes on.
    ASSERT_TRUE(client.Request("OPTIONS", "*", {}, &response, "", true));
    EXPECT_EQ(response.iStatus, 400);
    EXPECT_FALSE(response.Has("cseq"));
    // Written by hand for the sake of the version in the request line. The refusal still carries
    // CSeq 90, so the headers must be read even when the version is not accepted; without the
    // number the client could not match the answer to its request.
    ASSERT_TRUE(client.SendRaw("OPTIONS * RTSP/1.1\r\nCSeq: 90\r\n\r\n"));
    ASSERT_TRUE(client.ReadResponse(&response));
    EXPECT_EQ(response.iStatus, 505);
    EXPECT_EQ(response.Header("cseq"), "90");
}

// One session is led through a chain of requests, and the order counts: each step relies on the
// streams and channels the step before left behind, and the refused ones must leave the session as
// it was.
TEST_F(RtspServer, SessionsAcrossPresentationsAndStreams)
{
    CServerThread server(Config());
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    // The helper sets up both streams of the clip; response is left with the answer to the second
    // SETUP, whose channels are checked below.
    std::string strSession = SetUpInterleaved(&client, server, &response);
    // The timeout is told to the client because it has to keep the session alive within it; 60 is
    // what the fixture's configuration gives.
    EXPECT_EQ(response.Header("session"), strSession + ";timeout=60");
    EXPECT_EQ(strSession.size(), 16u);
    // Channels taken by the first stream are not given twice.
    EXPECT_EQ(Parameter(response.Header("transport"), "interleaved"), "2-3");
    // A stream of another presentation cannot join the session.
    ASSERT_TRUE(client.Request("SETUP", server.Url("speech.3gp/trackID=3"),
                               {"Transport: RTP/AVP/TCP;unicast", "Session: " + strSession},
                               &response));
    // The file exists and the transport is fine; what stands in the way is that the session
    // already belongs to clip.mp4.
    EXPECT_EQ(response.iStatus, 459);
    // Setting a stream up again replaces its transport; asked for the other
    // stream's channels, it gets the first pair free, its own old one.
    ASSERT_TRUE(client.Request(
        "SETUP", server.Url("clip.mp4/trackID=4"),
        {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1", "Session: " + strSession}, &response));
    EXPECT_EQ(response.iStatus, 200);
    EXPECT_EQ(Parameter(response.Header("transport"), "interleaved"), "2-3");
    ASSERT_TRUE(client.Request(
        "SETUP", server.Url("clip.mp4/trackID=4"),
        {"Transport: RTP/AVP/TCP;unicast;interleaved=8-9", "Session: " + strSession}, &response));
    // Nobody holds 8-9, so the stream gets the pair it asked for and gives up 2-3.
    EXPECT_EQ(Parameter(response.Header("transport"), "interleaved"), "8-9");
    // One stream of two: only the presentation plays, but a stream can go.
    ASSERT_TRUE(client.Request("PLAY", server.Url("clip.mp4/trackID=3"), {"Session: " + strSession},
                               &response));
    // The session holds two streams at this point, so a URL naming one of them cannot start it
    // alone.
    EXPECT_EQ(response.iStatus, 460);
    ASSERT_TRUE(
        client.Request("PLAY", server.Url("speech.3gp"), {"Session: " + strSession}, &response));
    // The file can be served, but it is not what this session was set up for, hence 404 and not
    // 460.
    EXPECT_EQ(response.iStatus, 404);
    ASSERT_TRUE(client.Request("TEARDOWN", server.Url("clip.mp4/trackID=4"),
                               {"Session: " + strSession}, &response));
    EXPECT_EQ(response.iStatus, 200);
    // The Session header still comes back, because the session lives on with its other stream.
    // Compare the count of one that follows.
    EXPECT_EQ(response.Session(), strSession);
    EXPECT_EQ(server.Statistics().ui64Sessions, 1u);
    // With one stream left, its own URL serves for the whole.
    ASSERT_TRUE(client.Request("PLAY", server.Url("clip.mp4/trackID=3"), {"Session: " + strSession},
                               &response));
    EXPECT_EQ(response.iStatus, 200);
    // Entries in RTP-Info are separated by commas, so the absence of a comma means that just one
    // stream is listed.
    EXPECT_EQ(response.Header("rtp-info").find(','), std::string::npos);
    ASSERT_TRUE(
        client.Request("TEARDOWN", server.Url("clip.mp4"), {"Session: " + strSession}, &response));
    EXPECT_EQ(response.iStatus, 200);
    // Read straight after the answer with no waiting, so the session has to be gone from the count
    // by the time the client has the 200.
    EXPECT_EQ(server.Statistics().ui64Sessions, 0u);
    // Without a Session header this request gets 200, as the first test shows; it is the id of the
    // ended session that turns the answer into 454.
    ASSERT_TRUE(client.Request("GET_PARAMETER", server.Url("clip.mp4"), {"Session: " + strSession},
                               &response));
    EXPECT_EQ(response.iStatus, 454);
}

// RFC 2326 A.2 as this server has it: each state, each method, the status
// and the state after.
TEST_F(RtspServer, SessionStateTable)
{
    // At four times normal speed the 2 s clip lasts about half a second. That is the time in which
    // a row starting from Playing has to send its method and the PAUSE that checks it.
    CServerThread server(Config(4));
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    // The values index kNames below, so the two must keep the same order.
    enum State { Init, Ready, Playing };
    struct Case {
        State iFrom;
        const char* pszMethod;
        int iStatus;
        State iTo;
    };
    // Each of the eight methods appears once for each of the three states. A refused method must
    // leave the state alone, which is why the rows with 454, 455 and 405 have the same state on
    // both sides.
    const Case kCases[] = {
        {Init, "OPTIONS", 200, Init},
        {Init, "DESCRIBE", 200, Init},
        {Init, "SETUP", 200, Ready},
        {Init, "PLAY", 454, Init},
        {Init, "PAUSE", 454, Init},
        {Init, "TEARDOWN", 200, Init},
        {Init, "GET_PARAMETER", 200, Init},
        {Init, "RECORD", 405, Init},
        {Ready, "OPTIONS", 200, Ready},
        {Ready, "DESCRIBE", 200, Ready},
        {Ready, "SETUP", 200, Ready},
        {Ready, "PLAY", 200, Playing},
        {Ready, "PAUSE", 455, Ready},
        {Ready, "TEARDOWN", 200, Init},
        {Ready, "GET_PARAMETER", 200, Ready},
        {Ready, "RECORD", 405, Ready},
        {Playing, "OPTIONS", 200, Playing},
        {Playing, "DESCRIBE", 200, Playing},
        {Playing, "SETUP", 455, Playing},
        {Playing, "PLAY", 200, Playing},
        {Playing, "PAUSE", 200, Ready},
        {Playing, "TEARDOWN", 200, Init},
        {Playing, "GET_PARAMETER", 200, Playing},
        {Playing, "RECORD", 405, Playing},
    };
    const char* const kNames[] = {"Init", "Ready", "Playing"};
    // Each row opens its own connection, so it starts from Init without a session taken over from
    // the row before.
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(kNames[c.iFrom]) + " " + c.pszMethod);
        CClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        Response response;
        std::string strSession;
        std::vector<std::string> sessionHeader;
        // Ready and Playing both begin with track 3 set up on channels 0-1. Track 4 stays free for
        // the row that tries SETUP as its method.
        if (c.iFrom != Init) {
            ASSERT_TRUE(client.Request("SETUP", server.Url("clip.mp4/trackID=3"),
                                       {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"},
                                       &response));
            ASSERT_EQ(response.iStatus, 200);
            strSession = response.Session();
            sessionHeader = {"Session: " + strSession};
        }
        if (c.iFrom == Playing) {
            ASSERT_TRUE(client.Request("PLAY", server.Url("clip.mp4"), sessionHeader, &response));
            ASSERT_EQ(response.iStatus, 200);
        }
        std::string strMethod = c.pszMethod;
        // The session goes along with every method, even OPTIONS and DESCRIBE, which do not need
        // one. From Init there is none and the list is empty.
        std::vector<std::string> headers = sessionHeader;
        std::string strUrl = server.Url("clip.mp4");
        // SETUP has to name a track, since the presentation's URL would be refused with 459. Track
        // 4 on 2-3 does not collide with track 3 on 0-1, so from Ready the row adds a second
        // stream, and from Playing only the state can be the cause of the refusal.
        if (strMethod == "SETUP") {
            strUrl = server.Url("clip.mp4/trackID=4");
            headers.push_back("Transport: RTP/AVP/TCP;unicast;interleaved=2-3");
        }
        ASSERT_TRUE(client.Request(strMethod, strUrl, headers, &response));
        EXPECT_EQ(response.iStatus, c.iStatus) << response.strStatusLine;
        // Only this row creates its session with the method under test, so the id needed for the
        // check below has to be taken from its answer.
        if (strMethod == "SETUP" && c.iFrom == Init) {
            strSession = response.Session();
            sessionHeader = {"Session: " + strSession};
        }
        // Where the session stands now: PAUSE tells playing from ready, a
        // session that is gone is not found.
        if (c.iTo == Init) {
            if (!strSession.empty()) {
                ASSERT_TRUE(client.Request("GET_PARAMETER", server.Url("clip.mp4"), sessionHeader,
                                           &response));
                EXPECT_EQ(response.iStatus, 454);
            }
        } else {
            // The check itself changes the state: a PAUSE that succeeds turns Playing into Ready.
            // It therefore has to be the last request of the row.
            ASSERT_TRUE(client.Request("PAUSE", server.Url("clip.mp4"), sessionHeader, &response));
            EXPECT_EQ(response.iStatus, c.iTo == Playing ? 200 : 455);
        }
    }
}

// Compares what arrives on the connection with packets assembled here from the same file. Payloads
// must be equal byte for byte, while sequence numbers, times and SSRC are checked against what the
// SETUP and PLAY answers announced, as the server chooses them.
TEST_F(RtspServer, InterleavedFramesCarryEveryPacketAndTheReports)
{
    CServerThread server(Config());
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    std::vector<uint32_t> videoTimes;
    std::vector<Bytes> video = AssembledPackets(m_strClip, 3, &videoTimes);
    std::vector<Bytes> audio = AssembledPackets(m_strClip, 4);
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    ASSERT_TRUE(client.Request("SETUP", server.Url("clip.mp4/trackID=3"),
                               {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"}, &response));
    std::string strSession = response.Session();
    // The SSRC is written in hexadecimal in the Transport header, hence base 16.
    uint32_t ui32Ssrc =
        uint32_t(std::stoul(Parameter(response.Header("transport"), "ssrc"), nullptr, 16));
    EXPECT_EQ(Parameter(response.Header("transport"), "interleaved"), "0-1");
    // Channels 6-7 leave a gap after 0-1, which shows that the pair asked for is used and not
    // simply the next one free.
    ASSERT_TRUE(client.Request(
        "SETUP", server.Url("clip.mp4/trackID=4"),
        {"Transport: RTP/AVP/TCP;unicast;interleaved=6-7", "Session: " + strSession}, &response));
    EXPECT_EQ(Parameter(response.Header("transport"), "interleaved"), "6-7");
    ASSERT_TRUE(client.Request("PLAY", server.Url("clip.mp4/"),
                               {"Session: " + strSession, "Range: npt=0-"}, &response));
    ASSERT_EQ(response.iStatus, 200);
    // The request left the end open; the answer fills in the end of the clip, 2 s.
    EXPECT_EQ(response.Header("range"), "npt=0-2");
    // RTP-Info has an entry for each stream, and the stream's URL selects the right one. Its seq
    // and rtptime are the base from which the received packets are checked below.
    std::string strInfo = RtpInfoFor(response.Header("rtp-info"), server.Url("clip.mp4/trackID=3"));
    ASSERT_FALSE(strInfo.empty()) << response.Header("rtp-info");
    uint16_t ui16Seq = uint16_t(Number(Parameter(strInfo, "seq")));
    uint32_t ui32RtpTime = Number(Parameter(strInfo, "rtptime"));

    // RTCP goes on the odd channel of each pair, so the streams are complete once a BYE has come
    // on both 1 and 7.
    ASSERT_TRUE(client.ReadFramesUntil([&] { return client.ByeOn(1) && client.ByeOn(7); }));
    // Nothing but the four channels set up.
    for (const Frame& frame : client.Frames()) {
        EXPECT_TRUE(frame.ui8Channel == 0 || frame.ui8Channel == 1 || frame.ui8Channel == 6 ||
                    frame.ui8Channel == 7)
            << int(frame.ui8Channel);
    }
    std::vector<Bytes> receivedVideo = client.Channel(0);
    std::vector<Bytes> receivedAudio = client.Channel(6);
    // The counts have to match before the loops index both lists by the same i.
    ASSERT_EQ(receivedVideo.size(), video.size());
    ASSERT_EQ(receivedAudio.size(), audio.size());
    uint64_t ui64Octets = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& packet = receivedVideo[i];
        EXPECT_EQ(Payload(packet), Payload(video[i]));
        // The second byte holds the marker bit and the seven bits of payload type, so one
        // comparison covers both.
        EXPECT_EQ(packet[1], video[i][1]) << "marker and payload type as hinted";
        // The cast wraps the sum to 16 bits as the sequence number does: starting at 65530, packet
        // 10 must carry 4.
        EXPECT_EQ(Get16(&packet[2]), uint16_t(ui16Seq + i));
        // Both sides are unsigned 32-bit differences, so the check holds even if the RTP time
        // wraps past zero within the clip.
        EXPECT_EQ(Get32(&packet[4]) - ui32RtpTime, videoTimes[i] - videoTimes[0]);
        EXPECT_EQ(Get32(&packet[8]), ui32Ssrc);
        // Twelve bytes are the fixed RTP header. A sender report counts payload bytes only, and
        // this sum is compared with the last report below.
        ui64Octets += packet.size() - 12;
    }
    // The AAC priming frame is shown before the presentation starts (the
    // edit list leaves it out): the first packet comes without it, its
    // first unit at the start.
    EXPECT_EQ(Payload(receivedAudio[0]), PayloadWithoutUnits(audio[0], 1));
    std::string strAudioInfo =
        RtpInfoFor(response.Header("rtp-info"), server.Url("clip.mp4/trackID=4"));
    // With the priming unit left out, the first unit sent falls exactly on the start of the range,
    // so its time equals the announced one with no offset.
    EXPECT_EQ(Get32(&receivedAudio[0][4]), Number(Parameter(strAudioInfo, "rtptime")));
    // Only the packet at the start loses units; all later ones must arrive whole.
    for (size_t i = 1; i < audio.size(); ++i) {
        EXPECT_EQ(Payload(receivedAudio[i]), Payload(audio[i])) << i;
    }

    // A sender report follows the first packet; the last one, with the BYE,
    // counts every packet and payload byte.
    ASSERT_GE(client.Frames().size(), 2u);
    EXPECT_EQ(client.Frames()[0].ui8Channel, 0);
    EXPECT_EQ(client.Frames()[1].ui8Channel, 1);
    std::vector<Bytes> reports = client.Channel(1);
    // The first and the last report are judged separately below, so they must not be the same one.
    ASSERT_GE(reports.size(), 2u);
    // Every frame on channel 1 has to open with a sender report, so a BYE can only come behind one
    // in the same compound packet.
    for (const Bytes& report : reports) {
        // A sender report without report blocks is 28 bytes: 8 of header and SSRC, then 20 of NTP
        // time, RTP time and the two counts.
        ASSERT_GE(report.size(), 28u);
        // 0x80 is version 2, no padding and a report block count of zero; 200 is the packet type
        // of a sender report.
        EXPECT_EQ(report[0], 0x80);
        EXPECT_EQ(report[1], 200);
        EXPECT_EQ(Get32(&report[4]), ui32Ssrc);
        // NTP seconds of this century.
        EXPECT_GT(Get32(&report[8]), 3786825600u);
    }
    // Offset 20 is the packet count and 24 the count of payload bytes. The first report follows
    // the first packet, so it must count just that one.
    EXPECT_EQ(Get32(&reports.front()[20]), 1u);
    EXPECT_EQ(Get32(&reports.front()[24]), receivedVideo[0].size() - 12);
    EXPECT_EQ(Get32(&reports.back()[20]), video.size());
    EXPECT_EQ(Get32(&reports.back()[24]), ui64Octets);
    // The statistic counts RTP packets of both streams; the sender reports on channels 1 and 7 are
    // not part of it.
    EXPECT_EQ(server.Statistics().ui64RtpPackets, video.size() + audio.size());
}

// At real-time pacing the reports' RTP times advance with their NTP times,
// and stand where the packets sent before them do; a receiver report sent
// interleaved is read.
TEST_F(RtspServer, SenderReportsMapTheWallClockToRtpTime)
{
    CRtspServerConfig config = Config(1);
    // A short interval, so that a clip of 2 s yields enough periodic reports to compare with each
    // other.
    config.dSenderReportSeconds = 0.25;
    CServerThread server(config);
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    std::string strSession = SetUpInterleaved(&client, server, &response);
    ASSERT_TRUE(
        client.Request("PLAY", server.Url("clip.mp4"), {"Session: " + strSession}, &response));
    ASSERT_EQ(response.iStatus, 200);
    // Waits for some video first, because the SSRC to report on is read from the first packet
    // received.
    ASSERT_TRUE(client.ReadFramesUntil([&] { return client.Channel(0).size() >= 3; }));
    uint32_t ui32VideoSsrc = Get32(&client.Channel(0)[0][8]);
    // A receiver report with one block: 0x81 is version 2 with a count of one, 201 the packet
    // type. The length field gives the size in 32-bit words less one, so 7 stands for 8 words or
    // 32 bytes, which is what the parts add up to.
    Bytes report = Cat({{0x81, 201, 0x00, 0x07},
                        Be32(0xC0FFEE),
                        Be32(ui32VideoSsrc),
                        Be32(0),
                        Be32(5),
                        Be32(2),
                        Be32(0),
                        Be32(0)});
    // An interleaved frame is a dollar sign, the channel and a 16-bit length, high byte first. The
    // prefix is built with an explicit length of 3, because a zero byte ends a plain C string and
    // the high byte of the length would be lost. The low byte is 32.
    ASSERT_TRUE(client.SendRaw(std::string("$\x01\x00", 3) + char(report.size()) +
                               std::string(report.begin(), report.end())));
    ASSERT_TRUE(client.ReadFramesUntil([&] { return client.ByeOn(1) && client.ByeOn(3); }));
    EXPECT_EQ(server.Statistics().ui64ReceiverReports, 1u);

    // Each video report against the one before, and against the last
    // packet sent before it.
    uint32_t ui32LastPacketTime = 0;
    bool bHaveReport = false;
    uint64_t ui64LastNtp = 0;
    uint32_t ui32LastRtp = 0;
    size_t nReports = 0;
    // All channels share one TCP connection, so the list of frames is in the order of sending, and
    // the packet sent last before a report is the last one seen on channel 0.
    for (const Frame& frame : client.Frames()) {
        if (frame.ui8Channel == 0) {
            ui32LastPacketTime = Get32(&frame.data[4]);
            continue;
        }
        if (frame.ui8Channel != 1) {
            continue;
        }
        ++nReports;
        // The NTP time is 64 bits: whole seconds in the upper half, fractions of a second in the
        // lower. Dividing a difference by 2 to the 32nd gives seconds, so 0x40000000 is 0.25 s.
        uint64_t ui64Ntp = (uint64_t(Get32(&frame.data[8])) << 32) | Get32(&frame.data[12]);
        uint32_t ui32Rtp = Get32(&frame.data[16]);
        // Packets leave up to 5 ms early; the next video frame follows within
        // 84 ms (a loaded machine may send it later still).
        int32_t i32Ahead = int32_t(ui32Rtp - ui32LastPacketTime);
        // The bounds are in ticks of the 90 kHz video clock, from 900 behind to 45000 ahead.
        EXPECT_GT(i32Ahead, -0.01 * 90000) << nReports;
        EXPECT_LT(i32Ahead, 0.5 * 90000) << nReports;
        if (bHaveReport) {
            double dWall = double(ui64Ntp - ui64LastNtp) / 4294967296.0;
            // For reports 0.25 s apart the RTP time has to grow by about 22500 ticks. The two
            // spans may differ by 20 ms, which would be 1800 ticks.
            double dMedia = double(int32_t(ui32Rtp - ui32LastRtp)) / 90000;
            EXPECT_GT(dWall, 0.0) << nReports;
            EXPECT_NEAR(dMedia, dWall, 0.02) << nReports;
        }
        bHaveReport = true;
        ui64LastNtp = ui64Ntp;
        ui32LastRtp = ui32Rtp;
    }
    // Two seconds at a report every quarter: the first, the periodic ones,
    // the BYE's.
    EXPECT_GE(nReports, 6u);
}

TEST_F(RtspServer, PauseAndPlayAgainContinueNumbersAndTimes)
{
    // Real-time pace, so that the PAUSE can reach the server while most of the clip is still to be
    // sent.
    CServerThread server(Config(1));
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    std::vector<uint32_t> videoTimes;
    std::vector<Bytes> video = AssembledPackets(m_strClip, 3, &videoTimes);
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    std::string strSession = SetUpInterleaved(&client, server);
    ASSERT_TRUE(
        client.Request("PLAY", server.Url("clip.mp4"), {"Session: " + strSession}, &response));
    std::string strInfo = RtpInfoFor(response.Header("rtp-info"), server.Url("clip.mp4/trackID=3"));
    // The numbers of the first PLAY remain the reference for the whole test, including the packets
    // sent after the pause.
    uint16_t ui16Seq = uint16_t(Number(Parameter(strInfo, "seq")));
    uint32_t ui32RtpTime = Number(Parameter(strInfo, "rtptime"));
    // A quarter of the clip, then a pause.
    ASSERT_TRUE(client.ReadFramesUntil([&] { return client.Channel(0).size() >= 6; }));
    ASSERT_TRUE(
        client.Request("PAUSE", server.Url("clip.mp4"), {"Session: " + strSession}, &response));
    ASSERT_EQ(response.iStatus, 200);
    // Counted only after the answer to PAUSE, since packets may still arrive ahead of that answer
    // on the same connection.
    size_t nBefore = client.Channel(0).size();
    // Some packets must remain, or there would be nothing to resume and videoTimes[nBefore] below
    // would lie past the end.
    ASSERT_LT(nBefore, video.size());
    // Paused: nothing comes.
    client.ReadFramesUntil([] { return false; }, 400);
    EXPECT_EQ(client.Channel(0).size(), nBefore);

    ASSERT_TRUE(
        client.Request("PLAY", server.Url("clip.mp4"), {"Session: " + strSession}, &response));
    ASSERT_EQ(response.iStatus, 200);
    strInfo = RtpInfoFor(response.Header("rtp-info"), server.Url("clip.mp4/trackID=3"));
    // The numbering goes on without a gap: if the first PLAY announced 100 and 8 packets came, the
    // second must announce 108.
    EXPECT_EQ(Number(Parameter(strInfo, "seq")), uint16_t(ui16Seq + nBefore));
    // Play resumes where it stopped: the Range starts after the last packet
    // sent and before the next.
    // (Packets leave up to a millisecond early; a loaded machine may have
    // let the next one fall due before the pause was read.)
    double dResumed = std::stod(response.Header("range").substr(4));
    // The allowance of 100 ticks is a little over 1 ms.
    EXPECT_GE(dResumed * 90000 + 100, double(videoTimes[nBefore - 1] - videoTimes[0]));
    // The allowance is 0.2 s, or 18000 ticks, past the time of the next packet.
    EXPECT_LE(dResumed * 90000, double(videoTimes[nBefore] - videoTimes[0]) + 0.2 * 90000);
    // RTP time follows the position in the clip and not the wall clock, so the length of the pause
    // must not enter: resuming at 0.52 s gives 46800 ticks past the first PLAY's rtptime.
    EXPECT_EQ(Number(Parameter(strInfo, "rtptime")) - ui32RtpTime,
              uint32_t(llround(dResumed * 90000)));

    ASSERT_TRUE(client.ReadFramesUntil([&] { return client.ByeOn(1) && client.ByeOn(3); }));
    // Holds the packets from before and after the pause together, so the loop checks the whole
    // clip as if it had been played in one go.
    std::vector<Bytes> received = client.Channel(0);
    ASSERT_EQ(received.size(), video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Payload(received[i]), Payload(video[i]));
        EXPECT_EQ(Get16(&received[i][2]), uint16_t(ui16Seq + i));
        EXPECT_EQ(Get32(&received[i][4]) - ui32RtpTime, videoTimes[i] - videoTimes[0]);
    }
}

// Every PLAY here is refused, so the session stays ready and each range is judged from the same
// state.
TEST_F(RtspServer, RangesThatCannotBePlayedAreRefused)
{
    CServerThread server(Config());
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    std::string strSession = SetUpInterleaved(&client, server);
    struct Refusal {
        const char* pszRange;
        int iStatus;
    };
    // Three kinds of refusal: 457 for times that are readable but cannot be played (10 s is past
    // the clip's 2 s, or the end precedes the start), 400 for a value that cannot be parsed, and
    // 456 for the SMPTE and clock formats, which are valid RTSP but not served here.
    for (const Refusal& r :
         {Refusal{"npt=10-", 457}, Refusal{"npt=1.5-1", 457}, Refusal{"npt=abc-", 400},
          Refusal{"smpte=0:10:00-", 456}, Refusal{"clock=19961108T142300Z-", 456}}) {
        ASSERT_TRUE(client.Request("PLAY", server.Url("clip.mp4"),
                                   {"Session: " + strSession, std::string("Range: ") + r.pszRange},
                                   &response));
        EXPECT_EQ(response.iStatus, r.iStatus) << r.pszRange;
    }
}

// A seek lands on the video's sync sample shown at or before the time asked,
// compared in presentation time (the B-frames' composition offset, which
// the edit list takes back, does not count), and the audio starts there
// too, with the packet that holds that instant; RTP-Info maps the announced
// start onto every stream through its edit list.
TEST_F(RtspServer, PlayFromATimeStartsEveryStreamAtTheSyncSampleBefore)
{
    CServerThread server(Config());
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    // Both hinted by FFmpeg: MPEG-4 visual with sync samples every 0.5 s;
    // H.264 with two B-frames and sync samples at 0 and 1 s. Their AAC
    // packets hold six frames of 1024 samples at 16 kHz (64 ms each), shown
    // from 64 ms into the media (the encoder's priming frame is left out):
    // packets are shown from -0.064 s on, every 0.384 s. The audio starts
    // with the frame that holds the start, in the packet that holds it.
    struct Case {
        const char* pszFile;
        double dAsked;
        double dStart;  // the range announced
    };
    // Asked for 1.2 s, clip.mp4 goes back to its sync sample at 1.0, while 0.5 is hit exactly. In
    // bframes.mp4 0.99 falls just short of the sync sample at 1.0 and goes back to 0, and 1.0
    // itself must not: that would happen if the composition offset were counted.
    const Case kCases[] = {
        {"clip.mp4", 1.2, 1.0},     {"clip.mp4", 0.5, 0.5},   {"bframes.mp4", 1.0, 1.0},
        {"bframes.mp4", 1.07, 1.0}, {"bframes.mp4", 0.99, 0}, {"bframes.mp4", 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pszFile) + " from " + std::to_string(c.dAsked));
        // The path to the file on disk, from which the expected packets are assembled; the server
        // reaches the same file by its URL.
        std::string strPath = (s_root / "served" / c.pszFile).string();
        std::vector<uint32_t> videoTimes, audioTimes;
        std::vector<Bytes> video = AssembledPackets(strPath, 3, &videoTimes);
        std::vector<Bytes> audio = AssembledPackets(strPath, 4, &audioTimes);
        CClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        Response response;
        std::string strFile = c.pszFile;
        ASSERT_TRUE(client.Request("SETUP", server.Url(strFile + "/trackID=3"),
                                   {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"}, &response));
        std::string strSession = response.Session();
        ASSERT_TRUE(client.Request(
            "SETUP", server.Url(strFile + "/trackID=4"),
            {"Transport: RTP/AVP/TCP;unicast;interleaved=2-3", "Session: " + strSession},
            &response));
        ASSERT_TRUE(client.Request(
            "PLAY", server.Url(strFile),
            {"Session: " + strSession, "Range: npt=" + std::to_string(c.dAsked) + "-"}, &response));
        ASSERT_EQ(response.iStatus, 200);
        // Every frame sent lies within the range: the edit lists end both
        // tracks at 2 s, whatever the hint tracks' lengths say.
        EXPECT_EQ(response.Header("range"), "npt=" + NptText(c.dStart) + "-2");
        std::string strVideoInfo =
            RtpInfoFor(response.Header("rtp-info"), server.Url(strFile + "/trackID=3"));
        std::string strAudioInfo =
            RtpInfoFor(response.Header("rtp-info"), server.Url(strFile + "/trackID=4"));
        ASSERT_TRUE(client.ReadFramesUntil([&] { return client.ByeOn(1) && client.ByeOn(3); }));

        // FFmpeg stamps its video with the times it is shown at.
        std::vector<Bytes> receivedVideo = client.Channel(0);
        // Looks for the packet stamped with the start: for 1.0 s that is videoTimes[0] + 90000. A
        // frame split over several packets has the same time on each, and find returns the first.
        // If no packet has that time the index equals the size, which the ASSERT below catches.
        size_t nFirst = std::find(videoTimes.begin(), videoTimes.end(),
                                  videoTimes[0] + uint32_t(llround(c.dStart * 90000))) -
                        videoTimes.begin();
        ASSERT_LT(nFirst, video.size());
        // Everything from the sync sample to the end of the clip, and nothing from before it.
        ASSERT_EQ(receivedVideo.size(), video.size() - nFirst);
        for (size_t i = 0; i < receivedVideo.size(); ++i) {
            EXPECT_EQ(Payload(receivedVideo[i]), Payload(video[nFirst + i])) << i;
        }
        // RTP-Info must name the packet that really comes first after the seek.
        EXPECT_EQ(Number(Parameter(strVideoInfo, "seq")), Get16(&receivedVideo[0][2]));
        EXPECT_EQ(int32_t(Get32(&receivedVideo[0][4]) - Number(Parameter(strVideoInfo, "rtptime"))),
                  0);

        // Its audio with the media's times.
        std::vector<Bytes> receivedAudio = client.Channel(2);
        // Counts the audio units that end before the start. For 1.0 s it is 1.064 / 0.064 =
        // 16.625, so 16; for 0.5 s it is 8.8125, so 8; for 0 it is 1, the priming unit. The small
        // addend keeps a whole quotient from being cut to one less by rounding.
        uint32_t ui32Units = uint32_t((c.dStart + 0.064) / 0.064 + 1e-6);
        // Six units to a packet: 16 units fill packets 0 and 1 and reach into packet 2, which is
        // therefore the first to be sent.
        size_t nAudio = ui32Units / 6;
        ASSERT_LT(nAudio, audio.size());
        ASSERT_EQ(receivedAudio.size(), audio.size() - nAudio);
        // The first packet comes without the units that lie before the start: for 1.0 s, 16 % 6 =
        // 4 of its six are left out.
        EXPECT_EQ(Payload(receivedAudio[0]), PayloadWithoutUnits(audio[nAudio], ui32Units % 6));
        for (size_t i = 1; i < receivedAudio.size(); ++i) {
            EXPECT_EQ(Payload(receivedAudio[i]), Payload(audio[nAudio + i])) << i;
        }
        // The first unit may begin before the announced start, so the difference is signed. Unit
        // 16 is shown at 16 * 0.064 - 0.064 = 0.96 s, which is 0.04 s before 1.0, or -640 ticks at
        // 16 kHz.
        EXPECT_EQ(int32_t(Get32(&receivedAudio[0][4]) - Number(Parameter(strAudioInfo, "rtptime"))),
                  int32_t(llround((ui32Units * 0.064 - 0.064 - c.dStart) * 16000)));
    }
}

TEST_F(RtspServer, UdpStreamsReportsAndReceiverReports)
{
    CServerThread server(Config());
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    std::string strSpeech = (s_root / "served" / "speech.3gp").string();
    std::vector<Bytes> video = AssembledPackets(strSpeech, 3);
    std::vector<Bytes> audio = AssembledPackets(strSpeech, 4);
    CUdpPair videoPorts, audioPorts;
    ASSERT_TRUE(videoPorts.Ok() && audioPorts.Ok());
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    // Offers two transports in order of preference. The first asks for recording, which is
    // refused, so the server has to go on to the second instead of rejecting the request.
    ASSERT_TRUE(client.Request(
        "SETUP", server.Url("speech.3gp/trackID=3"),
        {"Transport: RTP/AVP/TCP;unicast;mode=record, RTP/AVP;unicast;client_port=" +
         std::to_string(videoPorts.Port()) + "-" + std::to_string(videoPorts.Port() + 1)},
        &response));
    ASSERT_EQ(response.iStatus, 200);
    std::string strTransport = response.Header("transport");
    // Sixteen is the length of the text compared, so only the start of the header has to match.
    EXPECT_EQ(strTransport.compare(0, 16, "RTP/AVP;unicast;"), 0) << strTransport;
    EXPECT_EQ(Parameter(strTransport, "client_port"),
              std::to_string(videoPorts.Port()) + "-" + std::to_string(videoPorts.Port() + 1));
    std::string strServerPorts = Parameter(strTransport, "server_port");
    uint16_t ui16ServerRtp = uint16_t(Number(strServerPorts.substr(0, strServerPorts.find('-'))));
    // RTP takes an even port and RTCP the odd one after it, as is the convention.
    EXPECT_EQ(ui16ServerRtp % 2, 0);
    EXPECT_EQ(strServerPorts,
              std::to_string(ui16ServerRtp) + "-" + std::to_string(ui16ServerRtp + 1));
    uint32_t ui32Ssrc = uint32_t(std::stoul(Parameter(strTransport, "ssrc"), nullptr, 16));
    std::string strSession = response.Session();
    // Spells out UDP, which means the same as plain RTP/AVP, and names a single port. The audio's
    // BYE is waited for below, so the server must work out the RTCP port itself as the one after.
    ASSERT_TRUE(client.Request(
        "SETUP", server.Url("speech.3gp/trackID=4"),
        {"Transport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(audioPorts.Port()),
         "Session: " + strSession},
        &response));
    ASSERT_EQ(response.iStatus, 200);
    ASSERT_TRUE(
        client.Request("PLAY", server.Url("speech.3gp"), {"Session: " + strSession}, &response));
    ASSERT_EQ(response.iStatus, 200);

    // A receiver report about the video stream, from where the stream goes.
    Bytes report = Cat({{0x81, 201, 0x00, 0x07},
                        Be32(0xC0FFEE),
                        Be32(ui32Ssrc),
                        Be32(0),
                        Be32(10),
                        Be32(3),
                        Be32(0),
                        Be32(0)});
    // Sent to the server's RTCP port, the odd one of the pair. It goes out right after PLAY, while
    // the test has yet to read any packet.
    ASSERT_EQ(PlatformUdpSendTo(videoPorts.Rtcp(), kLoopback, uint16_t(ui16ServerRtp + 1),
                                report.data(), uint32_t(report.size())),
              kPlatformSocketOk);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Both pairs are drained in turn, because datagrams that find a full socket buffer are lost.
    // The deadline keeps a lost BYE from hanging the test.
    while (!(videoPorts.GotBye() && audioPorts.GotBye()) &&
           std::chrono::steady_clock::now() < deadline) {
        videoPorts.Receive(50);
        audioPorts.Receive(50);
    }
    ASSERT_TRUE(videoPorts.GotBye() && audioPorts.GotBye());
    ASSERT_EQ(videoPorts.rtp.size(), video.size());
    ASSERT_EQ(audioPorts.rtp.size(), audio.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(Payload(videoPorts.rtp[i]), Payload(video[i])) << i;
        // Packets must come from the port announced as server_port, since a client may drop what
        // comes from elsewhere.
        EXPECT_EQ(videoPorts.rtpSourcePorts[i], ui16ServerRtp);
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(Payload(audioPorts.rtp[i]), Payload(audio[i])) << i;
    }
    for (uint16_t ui16Port : videoPorts.rtcpSourcePorts) {
        EXPECT_EQ(ui16Port, ui16ServerRtp + 1);
    }
    EXPECT_EQ(server.Statistics().ui64ReceiverReports, 1u);
    ASSERT_TRUE(client.Request("TEARDOWN", server.Url("speech.3gp"), {"Session: " + strSession},
                               &response));
    EXPECT_EQ(response.iStatus, 200);
}

// Clients at once, each with its own session, SSRCs and numbers, each
// getting every packet.
TEST_F(RtspServer, ManyClientsEachGetEveryPacket)
{
    // Eight times normal speed, so the 2 s clip takes about a quarter of a second for each client.
    CServerThread server(Config(8));
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    std::vector<Bytes> video = AssembledPackets(m_strClip, 3);
    std::vector<Bytes> audio = AssembledPackets(m_strClip, 4);
    constexpr size_t kClients = 24;
    std::vector<std::unique_ptr<CClient>> clients;
    std::set<std::string> sessionIds;
    std::set<uint32_t> ssrcs;
    // Each client starts playing before the next one connects, so the streams run at staggered
    // positions.
    for (size_t i = 0; i < kClients; ++i) {
        clients.emplace_back(new CClient());
        ASSERT_TRUE(clients.back()->Connect(server.Port()));
        Response response;
        std::string strSession = SetUpInterleaved(clients.back().get(), server);
        sessionIds.insert(strSession);
        ASSERT_TRUE(clients.back()->Request("PLAY", server.Url("clip.mp4"),
                                            {"Session: " + strSession}, &response));
        ASSERT_EQ(response.iStatus, 200);
    }
    EXPECT_EQ(sessionIds.size(), kClients);
    // The first clients may already have had their whole clip by now. Their sessions still count,
    // because the end of the stream does not end a session.
    EXPECT_EQ(server.Statistics().ui64Sessions, kClients);
    // One thread reads them all in turn, as the server writes them.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // bAll begins each round as true and is cleared by any client still without both BYEs, so the
    // loop ends after a round in which all were done.
    for (bool bAll = false; !bAll && std::chrono::steady_clock::now() < deadline;) {
        bAll = true;
        for (auto& client : clients) {
            // The short limit keeps one slow stream from holding up the reading of the others,
            // whose data would pile up meanwhile.
            client->ReadFramesUntil([&] { return client->ByeOn(1) && client->ByeOn(3); }, 10);
            bAll = bAll && client->ByeOn(1) && client->ByeOn(3);
        }
    }
    for (size_t i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        std::vector<Bytes> receivedVideo = clients[i]->Channel(0);
        std::vector<Bytes> receivedAudio = clients[i]->Channel(2);
        ASSERT_EQ(receivedVideo.size(), video.size());
        ASSERT_EQ(receivedAudio.size(), audio.size());
        for (size_t n = 0; n < video.size(); ++n) {
            EXPECT_EQ(Payload(receivedVideo[n]), Payload(video[n]));
            // Numbers are compared with the client's own first packet, as each client has its own
            // starting number.
            EXPECT_EQ(Get16(&receivedVideo[n][2]), uint16_t(Get16(&receivedVideo[0][2]) + n));
        }
        ssrcs.insert(Get32(&receivedVideo[0][8]));
        ssrcs.insert(Get32(&receivedAudio[0][8]));
    }
    // Two streams for each of 24 clients make 48 SSRCs, and the set would be smaller if any two
    // were alike.
    EXPECT_EQ(ssrcs.size(), 2 * kClients);
}

TEST_F(RtspServer, GarbageAndOverlongRequestsDoNotStopTheServer)
{
    CServerThread server(Config());
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    // A fixed seed: the standard defines what this generator yields, so the noise is the same on
    // every run.
    std::mt19937 random(17);
    // Bytes without a line end: no request can be read from them.
    std::string strNoise = "\x16\x03";
    while (strNoise.size() < 3000) {
        char c = char(random() % 256);
        if (c != '\r' && c != '\n') {
            strNoise += c;
        }
    }
    struct Case {
        const char* pszName;
        std::string strBytes;
        int iStatus;
        bool bClosed;
    };
    std::string strHeaders = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n";
    // Each filler line is only 212 bytes long, so it is the sum of the headers that passes the
    // limit and not a single line. The loop stops at 10205 bytes after 48 of them.
    while (strHeaders.size() < 10000) {
        strHeaders += "X-Filler: " + std::string(200, 'f') + "\r\n";
    }
    // A request that is merely unreadable is answered and the connection stays open, as its blank
    // line shows where the next one begins. One that exceeds a limit is answered and then cut off.
    // The last row only announces its body and sends none, so the refusal has to come from
    // Content-Length alone.
    const Case kCases[] = {
        {"lines of noise", "\x01\x02 hello\r\n\x7f\xff\r\n\r\n", 400, false},
        {"a request line alone", "GET / HTTP/1.0\r\n\r\n", 400, false},
        {"binary noise", strNoise, 414, true},
        {"headers past the limit", strHeaders + "\r\n", 400, true},
        {"endless request line", "DESCRIBE rtsp://x/" + std::string(20000, 'a'), 414, true},
        {"body past the limit",
         "SET_PARAMETER * RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 100000\r\n\r\n", 413, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        ASSERT_TRUE(client.SendRaw(c.strBytes));
        Response response;
        // The answer has to arrive even in the rows where the server closes the connection
        // afterwards.
        ASSERT_TRUE(client.ReadResponse(&response));
        EXPECT_EQ(response.iStatus, c.iStatus);
        if (c.bClosed) {
            EXPECT_TRUE(client.WaitClosed());
        } else {
            // A proper request must still be understood, which shows that the server did not lose
            // its place in the bytes after the bad one.
            ASSERT_TRUE(client.Request("OPTIONS", "*", {}, &response));
            EXPECT_EQ(response.iStatus, 200);
        }
    }
    // A client that goes away in the middle of a request changes nothing.
    {
        CClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        ASSERT_TRUE(client.SendRaw("DESCRIBE rtsp://127.0.0.1/clip.mp4 RTSP/1.0\r\nCSe"));
    }
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    ASSERT_TRUE(client.Request("DESCRIBE", server.Url("clip.mp4"), {}, &response));
    EXPECT_EQ(response.iStatus, 200);
    // One for each of the six rows at least; the request that was cut off may or may not be
    // counted.
    EXPECT_GE(server.Statistics().ui64BadRequests, 6u);
}

TEST_F(RtspServer, SessionsTimeOutAndClosedConnectionsEndTheirSessions)
{
    CRtspServerConfig config = Config();
    // The shortest whole number of seconds, to keep the wait below brief. It also appears in the
    // Session header of the answer.
    config.ui32SessionTimeoutSeconds = 1;
    CServerThread server(config);
    ASSERT_EQ(server.StartResult(), MP4ErrNone);
    CUdpPair ports;
    ASSERT_TRUE(ports.Ok());
    CClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Response response;
    ASSERT_TRUE(
        client.Request("SETUP", server.Url("clip.mp4/trackID=3"),
                       {"Transport: RTP/AVP;unicast;client_port=" + std::to_string(ports.Port()) +
                        "-" + std::to_string(ports.Port() + 1)},
                       &response));
    ASSERT_EQ(response.iStatus, 200);
    EXPECT_EQ(response.Header("session"), response.Session() + ";timeout=1");
    std::string strSession = response.Session();
    // A session over UDP outlives its connection, not its timeout.
    client.Close();
    // Has to be read soon after Close, before the one-second timeout can end the session.
    EXPECT_EQ(server.Statistics().ui64Sessions, 1u);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls instead of sleeping a fixed time: the session normally goes soon after its second is
    // up, and the 20 s only bound the wait on a loaded machine.
    while (server.Statistics().ui64Sessions > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(server.Statistics().ui64Sessions, 0u);
    // Counted apart from the sessions themselves, so that this test can tell a timeout from the
    // other ways a session ends.
    EXPECT_EQ(server.Statistics().ui64TimedOutSessions, 1u);
    CClient again;
    ASSERT_TRUE(again.Connect(server.Port()));
    ASSERT_TRUE(
        again.Request("PLAY", server.Url("clip.mp4"), {"Session: " + strSession}, &response));
    EXPECT_EQ(response.iStatus, 454);

    // A session interleaved on a connection ends with it.
    CClient interleaved;
    ASSERT_TRUE(interleaved.Connect(server.Port()));
    // The session id is not needed here, because only the count of sessions is looked at.
    SetUpInterleaved(&interleaved, server);
    EXPECT_EQ(server.Statistics().ui64Sessions, 1u);
    interleaved.Close();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.Statistics().ui64Sessions > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(server.Statistics().ui64Sessions, 0u);
    // Still one, from the UDP session above: this session ended because its connection closed, not
    // because its time ran out.
    EXPECT_EQ(server.Statistics().ui64TimedOutSessions, 1u);
}

// A client is let go only when it falls behind the stream, whatever the size
// of a frame: frames of 1.5 MB (more than any fixed bound on a queue would
// allow) reach a client that reads as fast as it can and one that reads at
// little more than the stream's rate; one that stops reading is dropped once
// it is a second of the stream behind, while the others play on.
TEST_F(RtspServer, OnlyAClientThatFallsBehindIsDropped)
{
    // Twenty frames of 1.5 MB at 5 frames a second.
    constexpr uint32_t kFrames = 20, kFrameBytes = 1500000, kRate = 5;
    constexpr double kSpeed = 2;
    std::string strBig = FramesFile("big.3gp", kFrames, kFrameBytes, kRate);
    // The expected number of packets, taken from the file, to tell a complete stream from one that
    // was cut.
    size_t nPackets = AssembledPackets(strBig, 2).size();
    CRtspServerConfig config = Config(kSpeed);
    // The lag allowed is a time and not an amount of data, which is what lets frames this large
    // through.
    config.dMaxLagSeconds = 1;
    CServerThread server(config);
    ASSERT_EQ(server.StartResult(), MP4ErrNone);

    // Returns nothing because GoogleTest's ASSERT macros can only be used in a void function; when
    // one fails it leaves just the lambda.
    auto play = [&](CClient* pClient) {
        Response response;
        ASSERT_TRUE(pClient->Connect(server.Port()));
        ASSERT_TRUE(pClient->Request("SETUP", server.Url("big.3gp/trackID=2"),
                                     {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"},
                                     &response));
        ASSERT_EQ(response.iStatus, 200);
        ASSERT_TRUE(pClient->Request("PLAY", server.Url("big.3gp"),
                                     {"Session: " + response.Session()}, &response));
        ASSERT_EQ(response.iStatus, 200);
    };
    CClient stalled, fast, paced;
    // Starts first and is not read from again until the loop is over, so its data backs up towards
    // the server.
    play(&stalled);
    play(&fast);
    play(&paced);
    // The paced reader takes a quarter more than the stream brings, at most.
    const double dBytesPerSecond = 1.25 * kFrameBytes * kRate * kSpeed;
    auto start = std::chrono::steady_clock::now();
    size_t nTaken = 0;
    auto deadline = start + std::chrono::seconds(60);
    while (!(fast.ByeOn(1) && paced.ByeOn(1)) && std::chrono::steady_clock::now() < deadline) {
        // No bound on the amount. The short time limit passes the turn to the paced reader, as one
        // thread serves both.
        fast.ReadSome(size_t(-1), 5);
        double dElapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // What the paced reader may have taken in all since the start: 1.875 MB after 0.1 s. The
        // part not used yet carries over, because nTaken grows only by the bytes that really came.
        size_t nAllowed = size_t(dElapsed * dBytesPerSecond);
        if (nAllowed > nTaken) {
            nTaken += paced.ReadSome(nAllowed - nTaken, 5);
        }
    }
    EXPECT_EQ(fast.Channel(0).size(), nPackets);
    EXPECT_EQ(paced.Channel(0).size(), nPackets);
    // Exactly one: the stalled client is dropped and neither of the two that keep reading is.
    EXPECT_EQ(server.Statistics().ui64DroppedClients, 1u);
    // The stalled one finds its connection closed once it reads.
    EXPECT_TRUE(stalled.WaitClosed());
    // What had been sent before the drop can still be read, but it must fall short of the whole
    // stream.
    EXPECT_LT(stalled.Channel(0).size(), nPackets);
    // A BYE would mean that the stream had come to its regular end and not that the client had
    // been cut off.
    EXPECT_FALSE(stalled.ByeOn(1));
}

}  // namespace
