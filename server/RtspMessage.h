// What an RTSP connection carries, in both directions: requests read from
// the bytes a client sends (with interleaved binary frames between them),
// the header values the server acts on, and the responses it writes. Pure
// text handling, no sockets: everything here takes bytes and gives values.
#ifndef MP4KIT_RTSPMESSAGE_H
#define MP4KIT_RTSPMESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// Limits on what a client may send. A request whose line and headers pass
// kRtspMaxHeaderBytes, or whose body passes kRtspMaxBodyBytes, cannot be
// answered in step with the ones after it: the connection is closed after
// the error response.
constexpr uint32_t kRtspMaxRequestLineBytes = 2048;
constexpr uint32_t kRtspMaxHeaderBytes = 8192;
constexpr uint32_t kRtspMaxHeaderCount = 64;
constexpr uint32_t kRtspMaxBodyBytes = 4096;
// Interleaved frames up to this size are handed over (RTCP from a client is
// far smaller); longer ones are passed over without being held.
constexpr uint32_t kRtspMaxKeptFrameBytes = 4096;

struct CRtspHeader {
    std::string strName;
    std::string strValue;
};

struct CRtspRequest {
    std::string strMethod;
    std::string strUri;
    std::string strVersion;
    std::vector<CRtspHeader> headers;
    std::string strBody;

    // The value of the first header of the name (names compare without
    // case), or null.
    const std::string* Find(const char* pszName) const;
};

// An interleaved binary frame ("$", channel, 16-bit length, data).
struct CRtspFrame {
    uint8_t ui8Channel = 0;
    std::vector<uint8_t> data;
};

enum class RtspInputKind {
    NeedMore,  // nothing whole yet
    Request,   // a request (possibly one that must be refused, see iStatus)
    Frame,     // an interleaved frame
    Fatal,     // the bytes cannot be read on: answer iStatus, then close
};

// The bytes a client has sent, read into requests and frames one by one.
class CRtspInput {
public:
    // Room for the next bytes received (null without memory); at least 1
    // byte while nothing is fatal, since whatever fills the buffer is either
    // whole or too long.
    uint8_t* Space(uint32_t* pui32Room);
    void Commit(uint32_t ui32Count);
    // Appends bytes (for tests and the fuzz target): as many as there is
    // room for; the number taken.
    uint32_t Append(const uint8_t* pData, uint32_t ui32Count);

    // The next request or frame. For a request, *piStatus is 0 when it can
    // be served, or the status of the error response it gets (400, 505, 413);
    // for Fatal the status to answer before closing.
    RtspInputKind Next(CRtspRequest* pRequest, CRtspFrame* pFrame, int* piStatus);

    size_t Buffered() const { return m_nEnd - m_nStart; }

private:
    void Consume(size_t nCount);

    std::unique_ptr<uint8_t[]> m_pBytes;  // allocated when the first bytes come
    size_t m_nStart = 0;
    size_t m_nEnd = 0;
    // Bytes of an overlong interleaved frame still to be passed over.
    uint32_t m_ui32Skip = 0;
    bool m_bFatal = false;
};

// Parses one request from its text (request line, headers, empty line; the
// body is not part of it). 0, or the status of the error response.
int ParseRtspRequestHead(const char* pText, size_t nSize, CRtspRequest* pRequest);

// --- Header values ------------------------------------------------------------

// One transport of a Transport header ("RTP/AVP;unicast;client_port=a-b").
struct CRtspTransport {
    bool bTcp = false;        // RTP/AVP/TCP: interleaved on the connection
    bool bMulticast = false;  // "multicast" given
    bool bHasClientPorts = false;
    uint16_t ui16ClientRtpPort = 0;
    uint16_t ui16ClientRtcpPort = 0;
    bool bHasInterleaved = false;
    uint8_t ui8RtpChannel = 0;
    uint8_t ui8RtcpChannel = 0;
    std::string strDestination;  // empty when not given
    bool bRecord = false;        // mode=record (or anything but play)
};

// Every transport of the header, in the client's order of preference; those
// that are not RTP/AVP (other profiles, lower transports) are left out.
// False when the header cannot be read at all.
bool ParseRtspTransports(const std::string& strValue, std::vector<CRtspTransport>* pTransports);

// A Range header in normal play time: "npt=START-" or "npt=START-END"
// (START "now" stands for the current position). kRangeBadUnit for other
// units (smpte, clock), kRangeMalformed for text that does not parse. An
// end before the start parses: it is a range that is not valid (457), not
// a malformed header.
struct CRtspRange {
    bool bNow = false;
    double dStart = 0;
    bool bHasEnd = false;
    double dEnd = 0;
};
constexpr int kRangeOk = 0;
constexpr int kRangeMalformed = 1;
constexpr int kRangeBadUnit = 2;
int ParseRtspRange(const std::string& strValue, CRtspRange* pRange);

// The session identifier of a Session header (what comes before ";").
std::string RtspSessionId(const std::string& strValue);

// CSeq: a decimal number; false otherwise.
bool ParseRtspCseq(const std::string& strValue, uint32_t* pui32Cseq);

// The path of an rtsp:// URL (what follows the authority, query left out),
// "*" for the URL "*". False for other schemes and malformed URLs.
bool RtspUrlPath(const std::string& strUri, std::string* pstrPath);

// --- Responses ------------------------------------------------------------------

// The reason phrase of a status code ("OK", "Session Not Found", ...).
const char* RtspReasonPhrase(int iStatus);

// A response being put together: status line, CSeq, then headers and an
// optional body with its Content-Length.
class CRtspResponse {
public:
    CRtspResponse(int iStatus, const uint32_t* pui32Cseq);
    void Add(const char* pszName, const std::string& strValue);
    void SetBody(const std::string& strContentType, const std::string& strBody);
    // The whole response as it goes on the wire.
    std::string Text() const;
    int Status() const { return m_iStatus; }

private:
    int m_iStatus;
    std::string m_strHeaders;
    std::string m_strBody;
};

#endif
