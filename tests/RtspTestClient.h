// A small RTSP client for the server tests: it speaks to the server over the
// platform layer's sockets (so it runs under Wine too), reads responses and
// interleaved frames with its own parser, and receives RTP and RTCP over
// UDP. It checks what the server sends; it is no player.
#ifndef MP4KIT_RTSPTESTCLIENT_H
#define MP4KIT_RTSPTESTCLIENT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "server/RtspServer.h"
#include "storage/Platform.h"

namespace rtsptest {

// Runs an RTSP server on a background thread and lets a test talk to it from its own. Bytes from
// the TCP connection gather in one pending buffer; whole interleaved frames move from its front
// into a list, and what is left there is parsed as a response. Each read is bounded by a deadline,
// so a silent server makes a test fail instead of hang. A UDP port pair collects RTP and RTCP
// datagrams for transports that do not use the connection. The client has no locks, so one thread
// should use it at a time.
const PlatformAddress kLoopback = PlatformLoopbackAddress(4);

// The server of a test, running in a thread of its own.
class CServerThread {
public:
    explicit CServerThread(const CRtspServerConfig& config)
    {
        // Start runs on the caller's thread, so StartResult() and Port() can be read as soon as
        // the constructor returns. The thread exists only if Start succeeded; a test of a failing
        // configuration checks StartResult().
        m_err = m_server.Start(config);
        if (m_err == MP4ErrNone) {
            m_thread = std::thread([this] { m_runErr = m_server.Run(); });
        }
    }
    ~CServerThread()
    {
        // The stop request must come before the join, which otherwise would wait for a Run() that
        // nobody has told to end.
        m_server.RequestStop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        // Read only after the join, as the server's thread writes m_runErr. If Start failed, Run
        // never ran and the initial MP4ErrNone passes here.
        EXPECT_EQ(m_runErr, MP4ErrNone);
    }
    MP4Err StartResult() const { return m_err; }
    uint16_t Port() const { return m_server.Port(); }
    CRtspServerStatistics Statistics() const { return m_server.Statistics(); }
    std::string Url(const std::string& strPath) const
    {
        // Takes the port the server reports, not the configured one: a configuration may ask for
        // port 0, as the served folder's does.
        return "rtsp://127.0.0.1:" + std::to_string(Port()) + "/" + strPath;
    }

private:
    CRtspServer m_server;
    MP4Err m_err = MP4ErrNone;
    MP4Err m_runErr = MP4ErrNone;
    std::thread m_thread;
};

// One parsed response. Header names are stored in lower case and compared exactly, so look them up
// as "session" or "cseq", not as the server wrote them.
struct Response {
    int iStatus = 0;
    std::string strStatusLine;
    std::map<std::string, std::string> headers;            // names in lower case, the last of each
    std::vector<std::pair<std::string, std::string>> all;  // every header, in order
    std::string strBody;

    // Every value of a header, in order.
    std::vector<std::string> Values(const std::string& strName) const
    {
        std::vector<std::string> values;
        for (const auto& header : all) {
            if (header.first == strName) {
                values.push_back(header.second);
            }
        }
        return values;
    }

    std::string Header(const std::string& strName) const
    {
        // A header that is absent and one with an empty value both give an empty text; Has() tells
        // them apart.
        auto it = headers.find(strName);
        return it == headers.end() ? std::string() : it->second;
    }
    bool Has(const std::string& strName) const { return headers.count(strName) != 0; }
    // The session identifier of the Session header.
    std::string Session() const
    {
        std::string strValue = Header("session");
        // Cuts off parameters: "1234;timeout=60" gives "1234". Without a ';' find returns npos and
        // the whole value is kept.
        return strValue.substr(0, strValue.find(';'));
    }
};

struct Frame {
    uint8_t ui8Channel = 0;
    Bytes data;
};

// Reads in network byte order, whatever the host's: the bytes 0x01 0x2C give 300.
inline uint16_t Get16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

inline uint32_t Get32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Whether a packet is RTCP with a BYE in it.
inline bool HasBye(const Bytes& packet)
{
    // Walks the packets of a compound RTCP datagram. The second byte of each is its type, 203 for
    // BYE, and the next two give its length in 32-bit words less one: a length of 6 puts the next
    // packet (6 + 1) * 4 = 28 bytes on. Each step is at least 4 bytes, so the loop ends even on
    // odd input.
    size_t nAt = 0;
    while (nAt + 4 <= packet.size()) {
        if (packet[nAt + 1] == 203) {
            return true;
        }
        nAt += (size_t(Get16(&packet[nAt + 2])) + 1) * 4;
    }
    return false;
}

// One TCP connection to the server, closed with the object. It cannot be copied, as two copies
// would close the same socket.
class CClient {
public:
    CClient() = default;
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;
    ~CClient() { Close(); }

    // To the server's port on the address (the IPv4 loopback by default),
    // from the local address pFrom when given.
    bool Connect(uint16_t ui16Port, const PlatformAddress& address = kLoopback,
                 const PlatformAddress* pFrom = nullptr)
    {
        return PlatformTcpConnect(address, ui16Port, &m_pSocket, pFrom) == 0;
    }
    void Close()
    {
        PlatformSocketClose(m_pSocket);
        m_pSocket = nullptr;
    }
    bool SendRaw(const std::string& strBytes)
    {
        // A send may take only part of the bytes, so nAt counts what has gone and the loop offers
        // the rest. The result is true only if everything went within ten seconds; on false, the
        // server may have received part of it.
        size_t nAt = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (nAt < strBytes.size() && std::chrono::steady_clock::now() < deadline) {
            uint32_t ui32Sent = 0;
            int iResult = PlatformSocketSend(
                m_pSocket, reinterpret_cast<const uint8_t*>(strBytes.data()) + nAt,
                uint32_t(strBytes.size() - nAt), &ui32Sent);
            // A full send buffer is no failure: wait until the socket can be written, at most 100
            // ms, then look at the deadline again.
            if (iResult == kPlatformSocketWouldBlock || (iResult == 0 && ui32Sent == 0)) {
                Wait(kPlatformPollWrite, 100);
                continue;
            }
            if (iResult != kPlatformSocketOk) {
                return false;
            }
            nAt += ui32Sent;
        }
        return nAt == strBytes.size();
    }

    // Sends a request (CSeq added unless bNoCseq) and reads its response;
    // interleaved frames that come before it are kept in Frames().
    bool Request(const std::string& strMethod, const std::string& strUrl,
                 const std::vector<std::string>& headers, Response* pResponse,
                 const std::string& strBody = std::string(), bool bNoCseq = false)
    {
        std::string strText = strMethod + " " + strUrl + " RTSP/1.0\r\n";
        if (!bNoCseq) {
            // Counts up before use, so the first request carries 1. With bNoCseq the counter
            // stands still and the response's number is not checked.
            strText += "CSeq: " + std::to_string(++m_ui32Cseq) + "\r\n";
        }
        for (const std::string& strHeader : headers) {
            strText += strHeader + "\r\n";
        }
        if (!strBody.empty()) {
            strText += "Content-Length: " + std::to_string(strBody.size()) + "\r\n";
        }
        strText += "\r\n" + strBody;
        if (!SendRaw(strText)) {
            return false;
        }
        if (!ReadResponse(pResponse)) {
            return false;
        }
        // True means that the response answers this request, not that it succeeded: callers check
        // iStatus themselves.
        return bNoCseq || pResponse->Header("cseq") == std::to_string(m_ui32Cseq);
    }

    // Reads until a whole response is there (at most iTimeoutMs).
    bool ReadResponse(Response* pResponse, int iTimeoutMs = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        for (;;) {
            // Looks at the pending bytes before waiting, since an earlier read may already have
            // brought the response.
            if (TakeResponse(pResponse)) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline || !Receive(100)) {
                // A quiet 100 ms does not end the wait; only a closed connection or the deadline
                // does.
                if (m_bClosed || std::chrono::steady_clock::now() >= deadline) {
                    return TakeResponse(pResponse);
                }
            }
        }
    }

    // Reads frames until bDone says so (at most iTimeoutMs); false on timeout.
    bool ReadFramesUntil(const std::function<bool()>& bDone, int iTimeoutMs = 20000)
    {
        // The frames gather over the client's whole life, so bDone may already hold because of
        // frames from earlier calls; then nothing is read.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        while (!bDone()) {
            if (std::chrono::steady_clock::now() >= deadline || m_bClosed) {
                return bDone();
            }
            Receive(50);
            Response ignored;
            // A response here would be out of turn.
            EXPECT_FALSE(TakeResponse(&ignored)) << ignored.strStatusLine;
        }
        return true;
    }

    // Until the server closes the connection (at most iTimeoutMs).
    bool WaitClosed(int iTimeoutMs = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        while (!m_bClosed && std::chrono::steady_clock::now() < deadline) {
            Receive(50);
        }
        return m_bClosed;
    }

    // The list can be changed through this reference: a test that wants only later frames clears
    // it, as the client itself never does.
    std::vector<Frame>& Frames() { return m_frames; }
    // The frames of a channel, in order.
    std::vector<Bytes> Channel(uint8_t ui8Channel) const
    {
        std::vector<Bytes> packets;
        for (const Frame& frame : m_frames) {
            if (frame.ui8Channel == ui8Channel) {
                packets.push_back(frame.data);
            }
        }
        return packets;
    }
    bool ByeOn(uint8_t ui8Channel) const
    {
        for (const Frame& frame : m_frames) {
            if (frame.ui8Channel == ui8Channel && HasBye(frame.data)) {
                return true;
            }
        }
        return false;
    }
    bool Closed() const { return m_bClosed; }
    // Reads at most nMax bytes of what has come (waiting up to iTimeoutMs
    // for the first); how many it read.
    size_t ReadSome(size_t nMax, int iTimeoutMs)
    {
        size_t nRead = 0;
        Receive(iTimeoutMs, nMax, &nRead);
        return nRead;
    }
    // Bytes received but not yet taken as a frame or response, such as the start of an incomplete
    // one.
    std::string& Pending() { return m_strPending; }

private:
    bool Wait(uint16_t ui16Wanted, int iTimeoutMs)
    {
        PlatformPollEntry entry;
        entry.pSocket = m_pSocket;
        entry.ui16Wanted = ui16Wanted;
        return PlatformPoll(&entry, 1, iTimeoutMs) > 0;
    }

    // Takes what has arrived; false when nothing came within the time.
    bool Receive(int iTimeoutMs, size_t nMax = size_t(-1), size_t* pnRead = nullptr)
    {
        // The wait applies only to the first bytes; after that the loop reads on without waiting.
        if (m_pSocket == nullptr || m_bClosed || !Wait(kPlatformPollRead, iTimeoutMs)) {
            return false;
        }
        bool bAny = false;
        size_t nRead = 0;
        while (nRead < nMax) {
            uint8_t aui8Buffer[65536];
            uint32_t ui32Count = 0;
            int iResult = PlatformSocketReceive(
                m_pSocket, aui8Buffer, uint32_t(std::min<size_t>(sizeof(aui8Buffer), nMax - nRead)),
                &ui32Count);
            if (iResult == kPlatformSocketOk) {
                m_strPending.append(reinterpret_cast<char*>(aui8Buffer), ui32Count);
                bAny = true;
                nRead += ui32Count;
                if (pnRead != nullptr) {
                    *pnRead = nRead;
                }
                continue;
            }
            // An orderly end and an error both count as closed. Bytes read earlier in the same
            // call are kept, and the call still returns true for them.
            if (iResult != kPlatformSocketWouldBlock) {
                m_bClosed = true;
            }
            break;
        }
        TakeFrames();
        return bAny;
    }

    // Interleaved frames at the front of what is pending.
    void TakeFrames()
    {
        size_t nAt = 0;
        // A frame is '$', a channel byte, a two-byte length and the data: 0x24 0x01 0x00 0x1C is
        // followed by 28 bytes for channel 1, 32 in all. An incomplete frame stays pending until
        // more bytes arrive.
        while (m_strPending.size() - nAt >= 4 && m_strPending[nAt] == '$') {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(m_strPending.data()) + nAt;
            size_t nLength = Get16(p + 2);
            if (m_strPending.size() - nAt < 4 + nLength) {
                break;
            }
            Frame frame;
            frame.ui8Channel = p[1];
            frame.data.assign(p + 4, p + 4 + nLength);
            m_frames.push_back(frame);
            nAt += 4 + nLength;
        }
        m_strPending.erase(0, nAt);
    }

    // A whole response at the front of what is pending.
    bool TakeResponse(Response* pResponse)
    {
        // Frames may stand before the response and must go first. A '$' still in front afterwards
        // is a frame that has not fully arrived, and no response can be read past it.
        TakeFrames();
        if (m_strPending.empty() || m_strPending[0] == '$') {
            return false;
        }
        size_t nHead = m_strPending.find("\r\n\r\n");
        if (nHead == std::string::npos) {
            return false;
        }
        Response response;
        std::string strHead = m_strPending.substr(0, nHead);
        size_t nLineEnd = strHead.find("\r\n");
        response.strStatusLine = strHead.substr(0, nLineEnd);
        if (response.strStatusLine.compare(0, 9, "RTSP/1.0 ") != 0) {
            ADD_FAILURE() << "not a response: " << response.strStatusLine;
            // Dropped so that the same bytes do not fail the test again at each later call.
            m_strPending.clear();
            return false;
        }
        // The code follows the nine characters of "RTSP/1.0 ": "RTSP/1.0 200 OK" gives 200.
        response.iStatus = std::stoi(response.strStatusLine.substr(9, 3));
        size_t nAt = nLineEnd == std::string::npos ? strHead.size() : nLineEnd + 2;
        while (nAt < strHead.size()) {
            size_t nEnd = strHead.find("\r\n", nAt);
            if (nEnd == std::string::npos) {
                nEnd = strHead.size();
            }
            std::string strLine = strHead.substr(nAt, nEnd - nAt);
            size_t nColon = strLine.find(':');
            std::string strName = strLine.substr(0, nColon);
            for (char& c : strName) {
                c = char(tolower(static_cast<unsigned char>(c)));
            }
            std::string strValue = nColon == std::string::npos ? "" : strLine.substr(nColon + 1);
            strValue.erase(0, strValue.find_first_not_of(' '));
            response.headers[strName] = strValue;
            response.all.emplace_back(strName, strValue);
            nAt = nEnd + 2;
        }
        size_t nBody =
            response.Has("content-length") ? std::stoul(response.Header("content-length")) : 0;
        // The body has not all arrived. Nothing has been removed and *pResponse is untouched, so
        // the next call parses the head anew. With a head of 40 bytes and a body of 10, 40 + 4 +
        // 10 = 54 bytes are needed.
        if (m_strPending.size() < nHead + 4 + nBody) {
            return false;
        }
        response.strBody = m_strPending.substr(nHead + 4, nBody);
        // Frames right behind the response stay pending until the next read or parse moves them to
        // the list.
        m_strPending.erase(0, nHead + 4 + nBody);
        *pResponse = response;
        return true;
    }

    PlatformSocket* m_pSocket = nullptr;
    uint32_t m_ui32Cseq = 0;
    std::string m_strPending;
    std::vector<Frame> m_frames;
    // Set by Receive when it finds the connection ended, so the server's close goes unnoticed
    // until something reads.
    bool m_bClosed = false;
};

// A UDP port pair of a client, even port first.
class CUdpPair {
public:
    explicit CUdpPair(const PlatformAddress& address = kLoopback)
    {
        // Port 0 lets the system choose. An even port is kept if the one above it can be bound
        // too, say 50000 with 50001; otherwise it is released and another is tried, up to 64
        // times.
        for (int iTry = 0; iTry < 64 && m_pRtcp == nullptr; ++iTry) {
            PlatformSocket* pRtp = nullptr;
            if (PlatformUdpBind(address, 0, &pRtp, &m_ui16Port) != 0) {
                return;
            }
            if (m_ui16Port % 2 == 0 &&
                PlatformUdpBind(address, uint16_t(m_ui16Port + 1), &m_pRtcp, nullptr) == 0) {
                m_pRtp = pRtp;
            } else {
                PlatformSocketClose(pRtp);
            }
        }
    }
    ~CUdpPair() { Close(); }
    // As a client that was killed: nothing listens on the ports any more.
    void Close()
    {
        PlatformSocketClose(m_pRtp);
        PlatformSocketClose(m_pRtcp);
        m_pRtp = m_pRtcp = nullptr;
    }
    CUdpPair(const CUdpPair&) = delete;
    CUdpPair& operator=(const CUdpPair&) = delete;

    // Both sockets are set in the same round, so testing one is enough. Port() means something
    // only when this is true, as it may hold the last port tried.
    bool Ok() const { return m_pRtcp != nullptr; }
    uint16_t Port() const { return m_ui16Port; }
    PlatformSocket* Rtcp() { return m_pRtcp; }

    // Takes every datagram that has arrived, waiting up to iTimeoutMs for
    // the first.
    void Receive(int iTimeoutMs)
    {
        if (m_pRtp == nullptr) {
            return;
        }
        PlatformPollEntry entries[2];
        entries[0].pSocket = m_pRtp;
        entries[1].pSocket = m_pRtcp;
        entries[0].ui16Wanted = entries[1].ui16Wanted = kPlatformPollRead;
        if (PlatformPoll(entries, 2, iTimeoutMs) <= 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            for (;;) {
                // Larger than any UDP payload over IPv4, so no datagram is cut short.
                uint8_t aui8Buffer[65536];
                uint32_t ui32Count = 0;
                PlatformAddress from;
                uint16_t ui16FromPort = 0;
                if (PlatformUdpReceiveFrom(i == 0 ? m_pRtp : m_pRtcp, aui8Buffer,
                                           sizeof(aui8Buffer), &ui32Count, &from,
                                           &ui16FromPort) != kPlatformSocketOk) {
                    // Anything but success, including an empty queue, ends this socket's turn.
                    // Each datagram adds one entry to the packets and one to the source ports, so
                    // equal indices belong together.
                    break;
                }
                (i == 0 ? rtp : rtcp).emplace_back(aui8Buffer, aui8Buffer + ui32Count);
                (i == 0 ? rtpSourcePorts : rtcpSourcePorts).push_back(ui16FromPort);
            }
        }
    }
    bool GotBye() const
    {
        // Looks only at what Receive has already collected; it does not read from the socket.
        for (const Bytes& packet : rtcp) {
            if (HasBye(packet)) {
                return true;
            }
        }
        return false;
    }

    std::vector<Bytes> rtp;
    std::vector<Bytes> rtcp;
    std::vector<uint16_t> rtpSourcePorts;
    std::vector<uint16_t> rtcpSourcePorts;

private:
    PlatformSocket* m_pRtp = nullptr;
    PlatformSocket* m_pRtcp = nullptr;
    uint16_t m_ui16Port = 0;
};

// "name=value" of a header with ';'-separated parameters ("ssrc", "seq").
inline std::string Parameter(const std::string& strValue, const std::string& strName)
{
    size_t nAt = 0;
    while (nAt <= strValue.size()) {
        // A comma ends a part as well, so in a header that lists several streams the first match
        // wins, which is the first stream's if it has the parameter.
        size_t nEnd = strValue.find_first_of(";,", nAt);
        std::string strPart = strValue.substr(nAt, nEnd == std::string::npos ? nEnd : nEnd - nAt);
        strPart.erase(0, strPart.find_first_not_of(' '));
        // Compares from the start of the part and with the "=", so a longer name does not match:
        // in "url=a;seq=5;rtptime=9", "seq" gives "5". Case matters.
        if (strPart.compare(0, strName.size() + 1, strName + "=") == 0) {
            return strPart.substr(strName.size() + 1);
        }
        if (nEnd == std::string::npos) {
            break;
        }
        nAt = nEnd + 1;
    }
    return std::string();
}

}  // namespace rtsptest

#endif
