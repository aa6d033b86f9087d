// Reading RTSP requests and interleaved frames from a connection's bytes,
// the header values the server acts on, and the responses it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/RtspMessage.h"

namespace {

// One result of CRtspInput::Next. Which fields mean something depends on iKind: request for a
// Request, frame for a Frame, and iStatus for a Request or a Fatal, where 0 marks a request that
// was read without fault.
struct Item {
    RtspInputKind iKind = RtspInputKind::NeedMore;
    int iStatus = 0;
    CRtspRequest request;
    CRtspFrame frame;
};

// Everything the input yields from the bytes, fed in pieces of nPiece bytes.
std::vector<Item> ReadAll(const std::string& strBytes, size_t nPiece)
{
    CRtspInput input;
    std::vector<Item> items;
    size_t nAt = 0;
    for (;;) {
        Item item;
        // Next is called until it needs more before any bytes are added. One piece can hold
        // several messages, and emptying the input first makes room for the following piece.
        item.iKind = input.Next(&item.request, &item.frame, &item.iStatus);
        if (item.iKind != RtspInputKind::NeedMore) {
            // Nothing is read after a Fatal, so when there is one it is the last item of the list.
            bool bFatal = item.iKind == RtspInputKind::Fatal;
            items.push_back(item);
            if (bFatal) {
                return items;
            }
            continue;
        }
        // The input has been drained and there are no bytes left to feed. A message still
        // incomplete at this point leaves no item behind.
        if (nAt == strBytes.size()) {
            return items;
        }
        // The last piece may be shorter: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1.
        size_t nCount = std::min(nPiece, strBytes.size() - nAt);
        uint32_t ui32Taken =
            input.Append(reinterpret_cast<const uint8_t*>(strBytes.data()) + nAt, uint32_t(nCount));
        EXPECT_GT(ui32Taken, 0u) << "no room while nothing is whole";
        // Append may take less than it is offered, so nAt moves on by what was taken. If nothing
        // was taken, the loop would offer the same bytes forever, so it gives up here after the
        // failure is recorded.
        if (ui32Taken == 0) {
            return items;
        }
        nAt += ui32Taken;
    }
}

const char kDescribe[] =
    "DESCRIBE rtsp://media.example.com/films/clip.mp4 RTSP/1.0\r\n"
    "CSeq: 312\r\n"
    "Accept: application/sdp\r\n"
    "\r\n";

// The Content-Length of 20 is the 18 characters of the body line plus its CR LF, so the body ends
// exactly where the string does.
const char kSetParameter[] =
    "SET_PARAMETER rtsp://media.example.com/films/clip.mp4 RTSP/1.0\r\n"
    "CSeq: 421\r\n"
    "Content-Length: 20\r\n"
    "Content-Type: text/parameters\r\n"
    "\r\n"
    "barparam: barstuff\r\n";

TEST(RtspInput, RequestsAndFramesComeOutWholeHoweverTheBytesArrive)
{
    // An interleaved RTCP frame between two requests, the second with a
    // body, and line ends between messages, as clients send them.
    std::string strFrame = std::string("$\x01\x00\x08", 4) + std::string("\x81\xc9\x00\x01wxyz", 8);
    // The frame is '$', channel 1, a 16-bit length of 8 and then 8 bytes of data. It holds zero
    // bytes, which is why its strings are built with explicit lengths.
    std::string strBytes = std::string(kDescribe) + strFrame + "\r\n" + kSetParameter;
    // Pieces of one byte cut the input at every possible place, while the full size brings all
    // three messages at once. The sizes between cut at shifting places inside lines, the frame
    // header and the body.
    for (size_t nPiece : {size_t(1), size_t(3), size_t(7), size_t(64), strBytes.size()}) {
        SCOPED_TRACE(nPiece);
        std::vector<Item> items = ReadAll(strBytes, nPiece);
        ASSERT_EQ(items.size(), 3u);
        ASSERT_EQ(items[0].iKind, RtspInputKind::Request);
        EXPECT_EQ(items[0].iStatus, 0);
        EXPECT_EQ(items[0].request.strMethod, "DESCRIBE");
        EXPECT_EQ(items[0].request.strUri, "rtsp://media.example.com/films/clip.mp4");
        EXPECT_EQ(items[0].request.strVersion, "RTSP/1.0");
        // Find gives null for a missing header, so this has to hold before the result is
        // dereferenced. The odd spellings show that case does not matter in header names.
        ASSERT_NE(items[0].request.Find("cseq"), nullptr);
        EXPECT_EQ(*items[0].request.Find("CSEQ"), "312");
        EXPECT_EQ(*items[0].request.Find("Accept"), "application/sdp");
        EXPECT_EQ(items[0].request.Find("Session"), nullptr);

        ASSERT_EQ(items[1].iKind, RtspInputKind::Frame);
        EXPECT_EQ(items[1].frame.ui8Channel, 1);
        // The 4 bytes of frame header are not part of the data handed out.
        EXPECT_EQ(std::string(items[1].frame.data.begin(), items[1].frame.data.end()),
                  strFrame.substr(4));

        ASSERT_EQ(items[2].iKind, RtspInputKind::Request);
        EXPECT_EQ(items[2].request.strMethod, "SET_PARAMETER");
        // The line end belongs to the body as it lies within the Content-Length, unlike the loose
        // line end before this request, which is skipped.
        EXPECT_EQ(items[2].request.strBody, "barparam: barstuff\r\n");
    }
}

TEST(RtspInput, HeadersFoldLinesEndInLfAloneAndValuesAreTrimmed)
{
    std::vector<Item> items = ReadAll(
        "PLAY rtsp://h/a.mp4 RTSP/1.0\nCSeq:   5  \nTransport: RTP/AVP;unicast;\n"
        "\tclient_port=4588-4589\nSession: 12345678;timeout=60\n\n",
        5);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].iStatus, 0);
    EXPECT_EQ(*items[0].request.Find("CSeq"), "5");
    // The line break and the tab that starts the continuation line become a single space in the
    // value.
    EXPECT_EQ(*items[0].request.Find("Transport"), "RTP/AVP;unicast; client_port=4588-4589");
    // The session id ends at the semicolon, so the timeout parameter is not part of it.
    EXPECT_EQ(RtspSessionId(*items[0].request.Find("Session")), "12345678");
}

// Each request is answered with the status given, and the next one is read
// as usual.
TEST(RtspInput, MalformedRequestsAreRefusedOneByOne)
{
    struct Case {
        const char* pszName;
        std::string strRequest;
        int iStatus;
    };
    // A protocol other than RTSP makes the request line malformed and gives 400; a proper RTSP
    // line with a version other than 1.0 gives 505. The binary line holds a zero byte and so needs
    // its length of 10 spelled out.
    const Case kCases[] = {
        {"two words", "DESCRIBE rtsp://h/a.mp4\r\nCSeq: 1\r\n\r\n", 400},
        {"four words", "DESCRIBE rtsp://h/a.mp4 RTSP/1.0 x\r\nCSeq: 1\r\n\r\n", 400},
        {"method not a token", "DE(SCRIBE rtsp://h/a.mp4 RTSP/1.0\r\nCSeq: 1\r\n\r\n", 400},
        {"no version", "DESCRIBE rtsp://h/a.mp4 HTTP/1.1\r\nCSeq: 1\r\n\r\n", 400},
        {"other version", "DESCRIBE rtsp://h/a.mp4 RTSP/2.0\r\nCSeq: 1\r\n\r\n", 505},
        {"header without colon", "OPTIONS * RTSP/1.0\r\nCSeq 1\r\n\r\n", 400},
        {"header name with space", "OPTIONS * RTSP/1.0\r\nC Seq: 1\r\n\r\n", 400},
        {"control character", "OPTIONS * RTSP/1.0\r\nCSeq: 1\x01\r\n\r\n", 400},
        {"continuation first", "OPTIONS * RTSP/1.0\r\n CSeq: 1\r\n\r\n", 400},
        {"binary request line", std::string("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10), 400},
    };
    std::string strNext = "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // A good request follows each bad one. It comes out intact just when the bad one was
        // consumed exactly to its empty line: taking less would leave remains to be read as
        // another request, and taking more would damage this one.
        std::vector<Item> items = ReadAll(c.strRequest + strNext, 13);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].iKind, RtspInputKind::Request);
        EXPECT_EQ(items[0].iStatus, c.iStatus);
        EXPECT_EQ(items[1].iKind, RtspInputKind::Request);
        EXPECT_EQ(items[1].iStatus, 0);
        EXPECT_EQ(items[1].request.strMethod, "OPTIONS");
    }
}

// Where the request ends cannot be known, or it is too large to hold: the
// input says so once and yields nothing more.
TEST(RtspInput, UnboundedOrUnframedInputIsFatal)
{
    struct Case {
        const char* pszName;
        std::string strBytes;
        int iStatus;
    };
    std::string strManyHeaders = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n";
    // Each padding line is 11 + 100 + 2 = 113 bytes, so the text ends up over the limit by no more
    // than one line. The limit comes from the header, so the case follows if it changes.
    while (strManyHeaders.size() <= kRtspMaxHeaderBytes) {
        strManyHeaders += "X-Padding: " + std::string(100, 'p') + "\r\n";
    }
    // The status tells which part was at fault: 414 for the request line, 413 for the body and 400
    // for the headers or a length that cannot be read. The oversized body is refused on its
    // announced length, as no body of that size is ever sent.
    const Case kCases[] = {
        {"headers past the limit", strManyHeaders + "\r\n", 400},
        {"no line end at all", std::string(kRtspMaxHeaderBytes + 10, 'G'), 414},
        {"request line without end", "DESCRIBE rtsp://h/" + std::string(4000, 'a'), 414},
        {"long request line",
         "DESCRIBE rtsp://h/" + std::string(kRtspMaxRequestLineBytes, 'a') +
             " RTSP/1.0\r\nCSeq: 1\r\n\r\n",
         414},
        {"body past the limit",
         "SET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: " +
             std::to_string(kRtspMaxBodyBytes + 1) + "\r\n\r\n",
         413},
        {"length not a number", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: -5\r\n\r\n", 400},
        {"length overflowing",
         "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 99999999999999\r\n\r\n", 400},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::vector<Item> items =
            ReadAll(c.strBytes + "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n", 512);
        // Must stop the case when the list is empty, because back() has no element to return then.
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.back().iKind, RtspInputKind::Fatal);
        EXPECT_EQ(items.back().iStatus, c.iStatus);
        // ReadAll ends at the first Fatal, so a single item means that no request or frame was
        // handed out before it.
        EXPECT_EQ(items.size(), 1u);
    }
}

TEST(RtspInput, LongInterleavedFramesArePassedOverWithoutBeingHeld)
{
    // A 60 000-byte frame (RTP a client should not send) between requests.
    std::string strFrame = std::string("$\x00\xea\x60", 4) + std::string(60000, 'x');
    // The length bytes 0xEA 0x60 are 60000, the number of data bytes that follow. The second
    // request is found again just when exactly that many are passed over.
    std::string strBytes = std::string(kDescribe) + strFrame + kDescribe;
    // The frame arrives over some sixty pieces. ReadAll also expects Append to take bytes each
    // time, so the test would fail if the frame filled up the input.
    std::vector<Item> items = ReadAll(strBytes, 1000);
    // The frame itself gives no item, in contrast to the short one in the first test.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].iKind, RtspInputKind::Request);
    EXPECT_EQ(items[1].iKind, RtspInputKind::Request);
    EXPECT_EQ(items[1].request.strMethod, "DESCRIBE");
}

TEST(RtspTransport, TheClientsTransportsInOrder)
{
    std::vector<CRtspTransport> transports;
    ASSERT_TRUE(ParseRtspTransports(
        "RTP/AVP/TCP;unicast;interleaved=4-5;mode=\"PLAY\", RTP/AVP;unicast;client_port=3456-3457,"
        "RTP/AVP/UDP;unicast;client_port=7000,RTP/AVP;multicast;ttl=16,"
        "RTP/AVP;unicast;destination=192.0.2.7;client_port=5000-5001;mode=record,"
        "RAW/RAW/UDP;unicast;client_port=1-2",
        &transports));
    // Six transports are offered and five returned: RAW/RAW/UDP is left out without making the
    // whole header fail.
    ASSERT_EQ(transports.size(), 5u);
    EXPECT_TRUE(transports[0].bTcp);
    EXPECT_TRUE(transports[0].bHasInterleaved);
    EXPECT_EQ(transports[0].ui8RtpChannel, 4);
    EXPECT_EQ(transports[0].ui8RtcpChannel, 5);
    // A quoted mode of PLAY is not a request to record, while the unquoted lower-case record of
    // the last transport is.
    EXPECT_FALSE(transports[0].bRecord);
    EXPECT_FALSE(transports[1].bTcp);
    EXPECT_TRUE(transports[1].bHasClientPorts);
    EXPECT_EQ(transports[1].ui16ClientRtpPort, 3456);
    EXPECT_EQ(transports[1].ui16ClientRtcpPort, 3457);
    // One port: RTCP on the next.
    EXPECT_EQ(transports[2].ui16ClientRtpPort, 7000);
    EXPECT_EQ(transports[2].ui16ClientRtcpPort, 7001);
    EXPECT_TRUE(transports[3].bMulticast);
    EXPECT_FALSE(transports[3].bHasClientPorts);
    EXPECT_EQ(transports[4].strDestination, "192.0.2.7");
    EXPECT_TRUE(transports[4].bRecord);

    // Transports whose numbers cannot be used are left out.
    for (const char* pszValue :
         {"RTP/AVP;unicast;client_port=0-1", "RTP/AVP;client_port=65535",
          "RTP/AVP;client_port=70000-70001", "RTP/AVP;client_port=a-b",
          "RTP/AVP/TCP;interleaved=255", "RTP/AVP/TCP;interleaved=300-301"}) {
        SCOPED_TRACE(pszValue);
        // An entry with unusable numbers still parses, but leaves the list empty. Port 65535 and
        // channel 255 are refused when given alone because RTCP would need the next number, 65536
        // or 256. The list held five transports before, so this also shows that old content is
        // cleared.
        ASSERT_TRUE(ParseRtspTransports(pszValue, &transports));
        EXPECT_TRUE(transports.empty());
    }
    // A blank value is a failure to parse, which callers can tell from a header whose transports
    // are merely unusable.
    EXPECT_FALSE(ParseRtspTransports("  ", &transports));
}

TEST(RtspRange, NormalPlayTimeInItsForms)
{
    struct Case {
        const char* pszValue;
        int iResult;
        bool bNow;
        double dStart;
        bool bHasEnd;
        double dEnd;
    };
    const Case kCases[] = {
        {"npt=0-", kRangeOk, false, 0, false, 0},
        {"npt=5-", kRangeOk, false, 5, false, 0},
        {"npt=1.250-2.5", kRangeOk, false, 1.25, true, 2.5},
        {"npt=0:01:05.5-", kRangeOk, false, 65.5, false, 0},
        {"npt = 12 - 20 ", kRangeOk, false, 12, true, 20},
        {"npt=now-", kRangeOk, true, 0, false, 0},
        {"npt=-7", kRangeOk, true, 0, true, 7},
        {"npt=3-;time=19970123T143720Z", kRangeOk, false, 3, false, 0},
        {"smpte=10:07:00-10:07:33:05.01", kRangeBadUnit, false, 0, false, 0},
        {"clock=19961108T142300Z-", kRangeBadUnit, false, 0, false, 0},
        {"npt=5", kRangeMalformed, false, 0, false, 0},
        {"npt=-", kRangeMalformed, false, 0, false, 0},
        {"npt=abc-", kRangeMalformed, false, 0, false, 0},
        {"npt=1e3-", kRangeMalformed, false, 0, false, 0},
        // An end before the start parses: PLAY refuses the range (457).
        {"npt=4-2", kRangeOk, false, 4, true, 2},
        {"npt=0:61:00-", kRangeMalformed, false, 0, false, 0},
        {"bytes=0-", kRangeMalformed, false, 0, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszValue);
        CRtspRange range;
        ASSERT_EQ(ParseRtspRange(c.pszValue, &range), c.iResult);
        if (c.iResult != kRangeOk) {
            continue;
        }
        EXPECT_EQ(range.bNow, c.bNow);
        EXPECT_DOUBLE_EQ(range.dStart, c.dStart);
        EXPECT_EQ(range.bHasEnd, c.bHasEnd);
        EXPECT_DOUBLE_EQ(range.dEnd, c.dEnd);
    }
}

TEST(RtspUrl, PathsOfRequestUrls)
{
    struct Case {
        const char* pszUri;
        bool bOk;
        const char* pszPath;
    };
    // The path loses the port and the query, and a URL without a path gets "/". The scheme is
    // matched without regard to case. A lone "*" passes through unchanged, but an empty host or a
    // bare path is refused.
    const Case kCases[] = {
        {"rtsp://media.example.com:554/twister/audiotrack", true, "/twister/audiotrack"},
        {"RTSP://host/a.mp4?start=1", true, "/a.mp4"},
        {"rtsp://host", true, "/"},
        {"rtsp://host:8554/", true, "/"},
        {"*", true, "*"},
        {"http://host/a.mp4", false, ""},
        {"rtsp:///a.mp4", false, ""},
        {"/a.mp4", false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszUri);
        std::string strPath;
        ASSERT_EQ(RtspUrlPath(c.pszUri, &strPath), c.bOk);
        if (c.bOk) {
            EXPECT_EQ(strPath, c.pszPath);
        }
    }
    uint32_t ui32Cseq = 0;
    // 4294967295 is the largest 32-bit value and must be read in full, leading space included; one
    // more is refused rather than wrapped to 0.
    EXPECT_TRUE(ParseRtspCseq(" 4294967295", &ui32Cseq));
    EXPECT_EQ(ui32Cseq, 4294967295u);
    EXPECT_FALSE(ParseRtspCseq("4294967296", &ui32Cseq));
    EXPECT_FALSE(ParseRtspCseq("12a", &ui32Cseq));
    EXPECT_FALSE(ParseRtspCseq("", &ui32Cseq));
}

TEST(RtspResponse, StatusLineCseqHeadersAndBody)
{
    // The number is passed by pointer so that null can stand for a request whose CSeq could not be
    // read.
    uint32_t ui32Cseq = 312;
    CRtspResponse response(454, &ui32Cseq);
    response.Add("Session", "ABC;timeout=60");
    EXPECT_EQ(response.Text(),
              "RTSP/1.0 454 Session Not Found\r\nCSeq: 312\r\nSession: ABC;timeout=60\r\n\r\n");
    CRtspResponse described(200, &ui32Cseq);
    // SetBody supplies both content headers itself. The length is 5 because the CR LF after "v=0"
    // counts as part of the body.
    described.SetBody("application/sdp", "v=0\r\n");
    EXPECT_EQ(described.Text(),
              "RTSP/1.0 200 OK\r\nCSeq: 312\r\nContent-Type: application/sdp\r\n"
              "Content-Length: 5\r\n\r\nv=0\r\n");
    // A request without a readable CSeq gets none back.
    EXPECT_EQ(CRtspResponse(400, nullptr).Text(), "RTSP/1.0 400 Bad Request\r\n\r\n");
    // Unknown is the text expected for a status without a phrase of its own, so none of these may
    // give it. The status is printed on failure since the loop does not otherwise show which one
    // it was.
    for (int iStatus : {455, 459, 461, 457, 505, 551}) {
        EXPECT_STRNE(RtspReasonPhrase(iStatus), "Unknown") << iStatus;
    }
}

}  // namespace
