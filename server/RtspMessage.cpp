/*
 * Turns the bytes of an RTSP connection into requests and interleaved frames, reads the header
 * values a server acts on, and composes responses as text. Received bytes collect in one fixed
 * buffer; Next takes the message at its front, or says that more bytes are needed and leaves an
 * incomplete message where it is. A request's head is parsed separately into method, URI, version
 * and headers, and its body is cut off by Content-Length. The parsers of single header values keep
 * no state and report bad input through their return value.
 */
#include "RtspMessage.h"

#include <string.h>

#include <algorithm>
#include <new>

namespace {

// The buffer holds the longest head and body a request may have; frames
// that are kept are smaller.
constexpr size_t kInputCapacity = kRtspMaxHeaderBytes + kRtspMaxBodyBytes;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A token character (RFC 2326 15.1): visible ASCII except the separators.
bool IsTokenChar(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    // The range check comes first for a reason: strchr would find a NUL character at the end of
    // the separator string, and the cast keeps bytes above 127 from turning negative.
    return u > 0x20 && u < 0x7F && strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool IsToken(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// Strips blanks and tabs from both ends only; a string of nothing else becomes empty.
std::string Trimmed(const std::string& s)
{
    size_t nBegin = 0, nEnd = s.size();
    while (nBegin < nEnd && IsSpace(s[nBegin])) {
        ++nBegin;
    }
    while (nEnd > nBegin && IsSpace(s[nEnd - 1])) {
        --nEnd;
    }
    return s.substr(nBegin, nEnd - nBegin);
}

// Folds only the letters A to Z, so the result doesn't depend on the locale. The lengths are
// compared first, which also keeps the loop inside both strings.
bool EqualNoCase(const std::string& a, const char* b)
{
    size_t n = strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = char(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = char(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

bool StartsNoCase(const std::string& s, const char* pszPrefix)
{
    size_t n = strlen(pszPrefix);
    return s.size() >= n && EqualNoCase(s.substr(0, n), pszPrefix);
}

// Empty parts are kept: "a,,b" gives "a", "" and "b". Even an empty string gives one part, which
// is why callers may take element 0 without a check.
std::vector<std::string> Split(const std::string& s, char cSeparator)
{
    std::vector<std::string> parts;
    size_t nStart = 0;
    for (;;) {
        size_t nAt = s.find(cSeparator, nStart);
        parts.push_back(
            s.substr(nStart, nAt == std::string::npos ? std::string::npos : nAt - nStart));
        if (nAt == std::string::npos) {
            return parts;
        }
        nStart = nAt + 1;
    }
}

// A decimal number of at most nMaxDigits digits, nothing else.
bool ParseDecimal(const std::string& s, size_t nMaxDigits, uint64_t* pui64Value)
{
    // The limit on digits is what keeps the sum below from overflowing. Callers ask for at most 10
    // digits, far below what 64 bits hold. Signs, blanks and an empty string are refused.
    if (s.empty() || s.size() > nMaxDigits || !std::all_of(s.begin(), s.end(), IsDigit)) {
        return false;
    }
    uint64_t ui64Value = 0;
    for (char c : s) {
        ui64Value = ui64Value * 10 + uint64_t(c - '0');
    }
    *pui64Value = ui64Value;
    return true;
}

// "a" or "a-b", each within [ui32Min, ui32Max]; b defaults to a + 1.
bool ParsePair(const std::string& s, uint32_t ui32Min, uint32_t ui32Max, uint32_t* pui32First,
               uint32_t* pui32Second)
{
    // "5000" gives 5000 and 5001, and "5000-5007" gives both as written. "65535" alone fails
    // against a maximum of 65535, as its partner would be 65536. The outputs are written only on
    // success.
    size_t nDash = s.find('-');
    uint64_t ui64First = 0, ui64Second = 0;
    if (!ParseDecimal(s.substr(0, nDash), 5, &ui64First) || ui64First < ui32Min ||
        ui64First > ui32Max) {
        return false;
    }
    if (nDash == std::string::npos) {
        ui64Second = ui64First + 1;
        if (ui64Second > ui32Max) {
            return false;
        }
    } else if (!ParseDecimal(s.substr(nDash + 1), 5, &ui64Second) || ui64Second < ui32Min ||
               ui64Second > ui32Max) {
        return false;
    }
    *pui32First = uint32_t(ui64First);
    *pui32Second = uint32_t(ui64Second);
    return true;
}

// Seconds with an optional fraction, or h:mm:ss[.fraction] (RFC 2326 3.6),
// read without the locale's decimal point.
bool ParseNptTime(const std::string& s, double* pdSeconds)
{
    std::string strWhole = s, strFraction;
    size_t nDot = s.find('.');
    if (nDot != std::string::npos) {
        // A dot with nothing after it is accepted ("10." is 10), while ".5" fails below because
        // the whole part is empty.
        strWhole = s.substr(0, nDot);
        strFraction = s.substr(nDot + 1);
        if (!std::all_of(strFraction.begin(), strFraction.end(), IsDigit) ||
            strFraction.size() > 9) {
            return false;
        }
    }
    std::vector<std::string> parts = Split(strWhole, ':');
    double dSeconds = 0;
    if (parts.size() == 1) {
        uint64_t ui64Seconds = 0;
        if (!ParseDecimal(parts[0], 10, &ui64Seconds)) {
            return false;
        }
        dSeconds = double(ui64Seconds);
    } else if (parts.size() == 3) {
        uint64_t ui64Hours = 0, ui64Minutes = 0, ui64Seconds = 0;
        // Minutes and seconds must stay under 60, but hours may have up to 6 digits. "1:02:03.5"
        // gives 3600 + 120 + 3 = 3723 here, and the fraction below makes it 3723.5.
        if (!ParseDecimal(parts[0], 6, &ui64Hours) || !ParseDecimal(parts[1], 2, &ui64Minutes) ||
            !ParseDecimal(parts[2], 2, &ui64Seconds) || ui64Minutes > 59 || ui64Seconds > 59) {
            return false;
        }
        dSeconds = double(ui64Hours * 3600 + ui64Minutes * 60 + ui64Seconds);
    } else {
        return false;
    }
    // Each further digit weighs a tenth of the one before: "25" adds 0.2 and then 0.05.
    double dScale = 0.1;
    for (char c : strFraction) {
        dSeconds += double(c - '0') * dScale;
        dScale /= 10;
    }
    *pdSeconds = dSeconds;
    return true;
}

// One line of a head: the text before '\n', without its '\r'.
std::vector<std::string> HeadLines(const char* pText, size_t nSize)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    // The text need not end in a line end. If it does, no extra empty line follows from it:
    // "a\r\nb\r\n" gives just "a" and "b".
    while (nStart < nSize) {
        const char* pEnd = static_cast<const char*>(memchr(pText + nStart, '\n', nSize - nStart));
        size_t nEnd = pEnd == nullptr ? nSize : size_t(pEnd - pText);
        size_t nLineEnd = nEnd;
        if (nLineEnd > nStart && pText[nLineEnd - 1] == '\r') {
            --nLineEnd;
        }
        lines.emplace_back(pText + nStart, nLineEnd - nStart);
        nStart = nEnd + 1;
    }
    return lines;
}

// Text of a header value: no control characters but the tab.
bool IsValueText(const std::string& s)
{
    return std::none_of(s.begin(), s.end(), [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

}  // namespace

// Names compare without regard to case, and the first match is returned when a name occurs more
// than once. The pointer leads into the headers vector, so it lasts only while that vector is
// unchanged.
const std::string* CRtspRequest::Find(const char* pszName) const
{
    for (const CRtspHeader& header : headers) {
        if (EqualNoCase(header.strName, pszName)) {
            return &header.strValue;
        }
    }
    return nullptr;
}

// Gives the place where received bytes may be written and how many fit. The buffer is allocated on
// first use; when that fails, the result is null with a room of 0. A full buffer gives a room of 0
// too, but with a pointer. Bytes written here count only after Commit.
uint8_t* CRtspInput::Space(uint32_t* pui32Room)
{
    if (m_pBytes == nullptr) {
        m_pBytes.reset(new (std::nothrow) uint8_t[kInputCapacity]);
        if (m_pBytes == nullptr) {
            *pui32Room = 0;
            return nullptr;
        }
    }
    if (m_nStart > 0) {
        // Unread bytes move to the front so that all free room lies in one piece behind them. Old
        // and new place may overlap, hence memmove. Pointers into the buffer taken earlier no
        // longer fit after this.
        memmove(m_pBytes.get(), m_pBytes.get() + m_nStart, m_nEnd - m_nStart);
        m_nEnd -= m_nStart;
        m_nStart = 0;
    }
    *pui32Room = uint32_t(kInputCapacity - m_nEnd);
    return m_pBytes.get() + m_nEnd;
}

void CRtspInput::Commit(uint32_t ui32Count)
{
    // Held to the capacity, so the end mark never leaves the buffer even if a count is too large.
    m_nEnd = std::min(kInputCapacity, m_nEnd + ui32Count);
}

// Takes what fits and returns that number, which may be less than offered or 0. The caller has to
// draw messages with Next to make room and then offer the rest.
uint32_t CRtspInput::Append(const uint8_t* pData, uint32_t ui32Count)
{
    uint32_t ui32Room = 0;
    uint8_t* pSpace = Space(&ui32Room);
    uint32_t ui32Taken = std::min(ui32Room, ui32Count);
    if (ui32Taken > 0) {
        memcpy(pSpace, pData, ui32Taken);
        Commit(ui32Taken);
    }
    return ui32Taken;
}

void CRtspInput::Consume(size_t nCount)
{
    m_nStart += nCount;
    // An emptied buffer starts over at the front, which spares the next Space call its move.
    if (m_nStart >= m_nEnd) {
        m_nStart = 0;
        m_nEnd = 0;
    }
}

// Returns one message per call, so callers repeat it until it says NeedMore. Fatal is reported
// once, with the status to answer; later calls give NeedMore, since the start of the next message
// is no longer known. A returned request can also carry a nonzero status, when its head was read
// but is not acceptable.
RtspInputKind CRtspInput::Next(CRtspRequest* pRequest, CRtspFrame* pFrame, int* piStatus)
{
    *piStatus = 0;
    for (;;) {
        if (m_bFatal) {
            return RtspInputKind::NeedMore;
        }
        size_t nAvailable = Buffered();
        if (m_ui32Skip > 0) {
            // The rest of a frame too large to keep is dropped as it arrives. The count outlives
            // the call: with 5000 bytes to skip and 1400 at hand, 3600 remain for later calls.
            size_t nDrop = std::min<size_t>(m_ui32Skip, nAvailable);
            Consume(nDrop);
            m_ui32Skip -= uint32_t(nDrop);
            if (m_ui32Skip > 0) {
                return RtspInputKind::NeedMore;
            }
            continue;
        }
        if (nAvailable == 0) {
            return RtspInputKind::NeedMore;
        }
        const uint8_t* p = m_pBytes.get() + m_nStart;
        // Line ends between messages are passed over (RFC 2326 15.1 allows
        // a client to send them, and many do after a body).
        if (p[0] == '\r' || p[0] == '\n') {
            Consume(1);
            continue;
        }
        if (p[0] == '$') {
            if (nAvailable < 4) {
                return RtspInputKind::NeedMore;
            }
            // An interleaved frame has '$', a channel byte, a 16-bit length with the high byte
            // first, and then the data. The bytes '$' 00 00 1C announce 28 bytes of data, 32 in
            // all.
            uint32_t ui32Length = (uint32_t(p[2]) << 8) | p[3];
            if (ui32Length > kRtspMaxKeptFrameBytes) {
                // Only the 4 header bytes are taken here; the data goes through the skip at the
                // top of the loop, so it never has to fit the buffer as a whole.
                Consume(4);
                m_ui32Skip = ui32Length;
                continue;
            }
            if (nAvailable < 4 + size_t(ui32Length)) {
                return RtspInputKind::NeedMore;
            }
            pFrame->ui8Channel = p[1];
            // Copied out, because the bytes in the buffer are given up on the next line.
            pFrame->data.assign(p + 4, p + 4 + ui32Length);
            Consume(4 + size_t(ui32Length));
            return RtspInputKind::Frame;
        }

        // A request: its head ends with an empty line.
        size_t nHead = 0;
        size_t nLineStart = 0;
        size_t nLimit = std::min<size_t>(nAvailable, kRtspMaxHeaderBytes);
        // Looks for a line with nothing but its line end, which may be "\r\n" or a bare '\n'. In
        // "A\r\n\r\n" the first line has length 1, the second starts at 3 and is empty, so nHead
        // becomes 5. The scan stops at the limit for headers, so a head that ends beyond it counts
        // as not ended.
        for (size_t i = 0; i < nLimit; ++i) {
            if (p[i] != '\n') {
                continue;
            }
            size_t nLineLength = i - nLineStart;
            if (nLineLength > 0 && p[i - 1] == '\r') {
                --nLineLength;
            }
            if (nLineLength == 0) {
                nHead = i + 1;
                break;
            }
            nLineStart = i + 1;
        }
        // A first line past its limit, or headers past theirs, is no request
        // to be answered in turn, wherever it ends.
        const uint8_t* pLineEnd = static_cast<const uint8_t*>(
            memchr(p, '\n', std::min<size_t>(nAvailable, kRtspMaxRequestLineBytes + 2)));
        // Without a line end in reach, all that has arrived counts as the first line. An endless
        // line is therefore refused without waiting for its end.
        size_t nFirstLine = pLineEnd == nullptr ? nAvailable : size_t(pLineEnd - p);
        if (nFirstLine > 0 && p[nFirstLine - 1] == '\r' && pLineEnd != nullptr) {
            --nFirstLine;
        }
        if (nFirstLine > kRtspMaxRequestLineBytes) {
            m_bFatal = true;
            *piStatus = 414;
            return RtspInputKind::Fatal;
        }
        if (nHead == 0) {
            // The head may still be completed while fewer bytes than its limit are here; from
            // there on, waiting can't help.
            if (nAvailable >= kRtspMaxHeaderBytes) {
                m_bFatal = true;
                *piStatus = 400;
                return RtspInputKind::Fatal;
            }
            return RtspInputKind::NeedMore;
        }
        *pRequest = CRtspRequest();
        // The status is kept, not acted on yet: the request still needs its body taken, so that a
        // refused request leaves the buffer together with it.
        int iStatus = ParseRtspRequestHead(reinterpret_cast<const char*>(p), nHead, pRequest);
        uint64_t ui64BodyLength = 0;
        const std::string* pstrLength = pRequest->Find("Content-Length");
        if (pstrLength != nullptr && !ParseDecimal(Trimmed(*pstrLength), 10, &ui64BodyLength)) {
            // Where the body ends is unknown, and with it where the next
            // request starts.
            m_bFatal = true;
            *piStatus = 400;
            return RtspInputKind::Fatal;
        }
        if (ui64BodyLength > kRtspMaxBodyBytes) {
            m_bFatal = true;
            *piStatus = 413;
            return RtspInputKind::Fatal;
        }
        // Nothing has been consumed so far, so the next call finds the same head and parses it
        // again. Until Request is returned, the contents of *pRequest are provisional.
        if (nAvailable < nHead + size_t(ui64BodyLength)) {
            return RtspInputKind::NeedMore;
        }
        pRequest->strBody.assign(reinterpret_cast<const char*>(p) + nHead, size_t(ui64BodyLength));
        Consume(nHead + size_t(ui64BodyLength));
        *piStatus = iStatus;
        return RtspInputKind::Request;
    }
}

// Returns 0 for an acceptable head, 400 for a malformed one and 505 for a version other than 1.0.
// A bad request line doesn't end the work: the headers are still read, so that CSeq, for one, can
// be found for the answer. A bad header does end it, leaving the headers before it in place.
int ParseRtspRequestHead(const char* pText, size_t nSize, CRtspRequest* pRequest)
{
    std::vector<std::string> lines = HeadLines(pText, nSize);
    // The empty line that ends the head is not a header and would fail below for want of a colon.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    if (lines.empty()) {
        return 400;
    }
    const std::string& strLine = lines[0];
    // Method SP Request-URI SP RTSP-Version.
    std::vector<std::string> words;
    size_t i = 0;
    // Runs of blanks and tabs count as one separator, and blanks at either end are ignored.
    // Anything but exactly three words is malformed.
    while (i < strLine.size()) {
        while (i < strLine.size() && IsSpace(strLine[i])) {
            ++i;
        }
        size_t nStart = i;
        while (i < strLine.size() && !IsSpace(strLine[i])) {
            ++i;
        }
        if (i > nStart) {
            words.push_back(strLine.substr(nStart, i - nStart));
        }
    }
    int iStatus = 0;
    if (words.size() != 3 || !IsToken(words[0])) {
        iStatus = 400;
    } else {
        pRequest->strMethod = words[0];
        pRequest->strUri = words[1];
        pRequest->strVersion = words[2];
        // Bytes above ASCII are taken as the UTF-8 of a name, as if
        // percent-encoded; control characters are not.
        bool bUriText = std::all_of(words[1].begin(), words[1].end(), [](char c) {
            unsigned char u = static_cast<unsigned char>(c);
            return u > 0x20 && u != 0x7F;
        });
        const std::string& v = words[2];
        size_t nDot = v.find('.', 5);
        // The tests run from left to right, and the length and dot tests must come before the
        // iterators built from them. "RTSP/2.0" has the right form and ends as 505, whereas
        // "RTSP/1" has no dot and ends as 400.
        bool bVersionForm = v.size() > 7 && v.compare(0, 5, "RTSP/") == 0 &&
                            nDot != std::string::npos && nDot > 5 && nDot + 1 < v.size() &&
                            std::all_of(v.begin() + 5, v.begin() + ptrdiff_t(nDot), IsDigit) &&
                            std::all_of(v.begin() + ptrdiff_t(nDot) + 1, v.end(), IsDigit);
        if (!bUriText || !bVersionForm) {
            iStatus = 400;
        } else if (v != "RTSP/1.0") {
            iStatus = 505;
        }
    }

    for (size_t n = 1; n < lines.size(); ++n) {
        const std::string& strHeader = lines[n];
        if (IsSpace(strHeader[0])) {
            // A continuation of the header before (RFC 2326 4.2, LWS).
            if (pRequest->headers.empty() || !IsValueText(strHeader)) {
                return 400;
            }
            std::string& strValue = pRequest->headers.back().strValue;
            std::string strMore = Trimmed(strHeader);
            if (!strMore.empty()) {
                // The pieces are joined by a single blank, whatever stood at the line break; an
                // empty value takes the new text as it is.
                strValue += strValue.empty() ? strMore : " " + strMore;
            }
            continue;
        }
        size_t nColon = strHeader.find(':');
        // Blanks before the colon are not trimmed from the name, so "CSeq : 1" fails the token
        // test below.
        if (nColon == std::string::npos) {
            return 400;
        }
        CRtspHeader header;
        header.strName = strHeader.substr(0, nColon);
        header.strValue = Trimmed(strHeader.substr(nColon + 1));
        if (!IsToken(header.strName) || !IsValueText(header.strValue) ||
            pRequest->headers.size() >= kRtspMaxHeaderCount) {
            return 400;
        }
        pRequest->headers.push_back(std::move(header));
    }
    return iStatus;
}

// Reads the alternatives in the order given and keeps those this code understands. Unknown
// protocols and bad parameters drop only their own alternative, so the result can be true with an
// empty list; false means the header was blank.
// "RTP/AVP/TCP;interleaved=2-3,RTP/AVP;client_port=5000" gives two entries, the second with ports
// 5000 and 5001.
bool ParseRtspTransports(const std::string& strValue, std::vector<CRtspTransport>* pTransports)
{
    pTransports->clear();
    if (Trimmed(strValue).empty()) {
        return false;
    }
    for (const std::string& strAlternative : Split(strValue, ',')) {
        std::vector<std::string> params = Split(strAlternative, ';');
        std::string strProtocol = Trimmed(params[0]);
        CRtspTransport transport;
        if (EqualNoCase(strProtocol, "RTP/AVP") || EqualNoCase(strProtocol, "RTP/AVP/UDP")) {
            transport.bTcp = false;
        } else if (EqualNoCase(strProtocol, "RTP/AVP/TCP")) {
            transport.bTcp = true;
        } else {
            continue;
        }
        bool bUsable = true;
        for (size_t i = 1; i < params.size() && bUsable; ++i) {
            std::string strParam = Trimmed(params[i]);
            size_t nEquals = strParam.find('=');
            // A parameter without '=' is all name: substr with npos takes the whole string, and
            // the argument stays empty.
            std::string strName = Trimmed(strParam.substr(0, nEquals));
            std::string strArgument = nEquals == std::string::npos
                                          ? std::string()
                                          : Trimmed(strParam.substr(nEquals + 1));
            // Quotes are taken off as a pair, so that mode="PLAY" compares equal to play.
            if (strArgument.size() >= 2 && strArgument.front() == '"' &&
                strArgument.back() == '"') {
                strArgument = strArgument.substr(1, strArgument.size() - 2);
            }
            uint32_t ui32First = 0, ui32Second = 0;
            if (EqualNoCase(strName, "unicast")) {
                transport.bMulticast = false;
            } else if (EqualNoCase(strName, "multicast")) {
                transport.bMulticast = true;
            } else if (EqualNoCase(strName, "client_port")) {
                // Port 0 is refused by the lower bound, while channels below may start at 0. The
                // bounds also make the narrowing casts lossless; on failure both numbers are 0 and
                // the alternative is dropped.
                bUsable = ParsePair(strArgument, 1, 65535, &ui32First, &ui32Second);
                transport.bHasClientPorts = bUsable;
                transport.ui16ClientRtpPort = uint16_t(ui32First);
                transport.ui16ClientRtcpPort = uint16_t(ui32Second);
            } else if (EqualNoCase(strName, "interleaved")) {
                bUsable = ParsePair(strArgument, 0, 255, &ui32First, &ui32Second);
                transport.bHasInterleaved = bUsable;
                transport.ui8RtpChannel = uint8_t(ui32First);
                transport.ui8RtcpChannel = uint8_t(ui32Second);
            } else if (EqualNoCase(strName, "destination")) {
                transport.strDestination = strArgument;
            } else if (EqualNoCase(strName, "mode")) {
                // Any mode but play sets the flag, not just "record".
                transport.bRecord = !EqualNoCase(strArgument, "play");
            }
            // ttl, layers, port, ssrc, append, source: nothing to act on.
        }
        if (bUsable) {
            pTransports->push_back(transport);
        }
    }
    return true;
}

// Tells a unit that is known but not served (smpte, clock) from text that makes no sense, so that
// the caller can answer them differently. "npt=10-" gives a start of 10 and no end; "npt=-20"
// gives the current position as start and 20 as end. *pRange is written only on success.
int ParseRtspRange(const std::string& strValue, CRtspRange* pRange)
{
    // "npt=START-[END]", possibly followed by ";time=...".
    std::string strRange = Trimmed(Split(strValue, ';')[0]);
    size_t nEquals = strRange.find('=');
    if (nEquals == std::string::npos) {
        return kRangeMalformed;
    }
    std::string strUnit = Trimmed(strRange.substr(0, nEquals));
    if (!EqualNoCase(strUnit, "npt")) {
        return EqualNoCase(strUnit, "smpte") || StartsNoCase(strUnit, "smpte-") ||
                       EqualNoCase(strUnit, "clock")
                   ? kRangeBadUnit
                   : kRangeMalformed;
    }
    std::string strTimes = Trimmed(strRange.substr(nEquals + 1));
    size_t nDash = strTimes.find('-');
    if (nDash == std::string::npos) {
        return kRangeMalformed;
    }
    std::string strStart = Trimmed(strTimes.substr(0, nDash));
    std::string strEnd = Trimmed(strTimes.substr(nDash + 1));
    CRtspRange range;
    if (strStart.empty() || EqualNoCase(strStart, "now")) {
        // "-END" and "now-": from where the presentation stands.
        range.bNow = true;
        // A lone "-" names neither end and is refused, but "now-" is complete.
        if (strStart.empty() && strEnd.empty()) {
            return kRangeMalformed;
        }
    } else if (!ParseNptTime(strStart, &range.dStart)) {
        return kRangeMalformed;
    }
    if (!strEnd.empty()) {
        if (!ParseNptTime(strEnd, &range.dEnd)) {
            return kRangeMalformed;
        }
        range.bHasEnd = true;
    }
    *pRange = range;
    return kRangeOk;
}

std::string RtspSessionId(const std::string& strValue)
{
    // Parameters after the identifier are cut off: "1234;timeout=60" gives "1234". Without a
    // semicolon the whole value is used.
    return Trimmed(strValue.substr(0, strValue.find(';')));
}

bool ParseRtspCseq(const std::string& strValue, uint32_t* pui32Cseq)
{
    uint64_t ui64Value = 0;
    // Ten digits can reach 9999999999, beyond 32 bits, so the value is checked once more before it
    // is narrowed.
    if (!ParseDecimal(Trimmed(strValue), 10, &ui64Value) || ui64Value > 0xFFFFFFFFu) {
        return false;
    }
    *pui32Cseq = uint32_t(ui64Value);
    return true;
}

bool RtspUrlPath(const std::string& strUri, std::string* pstrPath)
{
    if (strUri == "*") {
        *pstrPath = "*";
        return true;
    }
    if (!StartsNoCase(strUri, "rtsp://")) {
        return false;
    }
    size_t nPath = strUri.find('/', 7);
    size_t nAuthorityEnd = std::min(nPath, strUri.find_first_of("?#", 7));
    if (nAuthorityEnd == 7) {
        return false;  // no host
    }
    if (nPath == std::string::npos || nPath > nAuthorityEnd) {
        *pstrPath = "/";
        return true;
    }
    *pstrPath = strUri.substr(nPath, strUri.find_first_of("?#", nPath) - nPath);
    return true;
}

const char* RtspReasonPhrase(int iStatus)
{
    switch (iStatus) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request-URI Too Large";
        case 415:
            return "Unsupported Media Type";
        case 451:
            return "Parameter Not Understood";
        case 453:
            return "Not Enough Bandwidth";
        case 454:
            return "Session Not Found";
        case 455:
            return "Method Not Valid in This State";
        case 456:
            return "Header Field Not Valid for Resource";
        case 457:
            return "Invalid Range";
        case 459:
            return "Aggregate Operation Not Allowed";
        case 460:
            return "Only Aggregate Operation Allowed";
        case 461:
            return "Unsupported Transport";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "RTSP Version Not Supported";
        case 551:
            return "Option not supported";
        // A status without an entry still gives a well-formed status line.
        default:
            return "Unknown";
    }
}

// A null pointer stands for a request whose sequence number could not be read; the response then
// has no CSeq header.
CRtspResponse::CRtspResponse(int iStatus, const uint32_t* pui32Cseq) : m_iStatus(iStatus)
{
    if (pui32Cseq != nullptr) {
        Add("CSeq", std::to_string(*pui32Cseq));
    }
}

void CRtspResponse::Add(const char* pszName, const std::string& strValue)
{
    m_strHeaders += pszName;
    m_strHeaders += ": ";
    m_strHeaders += strValue;
    m_strHeaders += "\r\n";
}

// Writes the two headers that describe the body, the length counted in bytes. Headers accumulate,
// so this is to be called at most once for a response.
void CRtspResponse::SetBody(const std::string& strContentType, const std::string& strBody)
{
    Add("Content-Type", strContentType);
    Add("Content-Length", std::to_string(strBody.size()));
    m_strBody = strBody;
}

std::string CRtspResponse::Text() const
{
    // The blank line is written even without headers or body, since it marks the end of the head.
    // Status 200 with CSeq 3 gives "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n".
    return "RTSP/1.0 " + std::to_string(m_iStatus) + " " + RtspReasonPhrase(m_iStatus) + "\r\n" +
           m_strHeaders + "\r\n" + m_strBody;
}
