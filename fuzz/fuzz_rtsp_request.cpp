// What an RTSP client sends, as the server reads it: the bytes go into the
// connection's input in pieces of a size the first byte chooses, and every
// request that comes out has its header values read as the server reads
// them (Transport, Range, Session, CSeq, the URL down to the file it names);
// every interleaved frame is read as RTCP. Beyond "no crash": the input
// always has room while nothing whole is in it, nothing it hands out passes
// its limits, and no URL that is accepted names a path that could leave the
// served folder.
#include <string.h>

#include <algorithm>

#include "FuzzSupport.h"
#include "server/DigestAuth.h"
#include "server/MediaPath.h"
#include "server/Rtcp.h"
#include "server/RtspMessage.h"

namespace {

void CheckRequest(const CRtspRequest& request)
{
    if (request.headers.size() > kRtspMaxHeaderCount ||
        request.strBody.size() > kRtspMaxBodyBytes) {
        Fail("a request passes its limits");
    }
    const std::string* pstrValue = request.Find("Transport");
    if (pstrValue != nullptr) {
        std::vector<CRtspTransport> transports;
        if (ParseRtspTransports(*pstrValue, &transports)) {
            for (const CRtspTransport& transport : transports) {
                if (transport.bHasClientPorts && transport.ui16ClientRtpPort == 0) {
                    Fail("a client port of 0 is accepted");
                }
            }
        }
    }
    pstrValue = request.Find("Range");
    if (pstrValue != nullptr) {
        CRtspRange range;
        // An end before the start parses (PLAY refuses it with 457).
        if (ParseRtspRange(*pstrValue, &range) == kRangeOk &&
            (!(range.dStart >= 0) || (range.bHasEnd && !(range.dEnd >= 0)))) {
            Fail("a range that is not a number is accepted");
        }
    }
    // Credentials as the access control reads them: any bytes are an
    // answer to check, never a crash, and none but the right one passes.
    pstrValue = request.Find("Authorization");
    if (pstrValue != nullptr) {
        static CDigestAuth* s_pAuth = [] {
            CDigestAuth* pAuth = new CDigestAuth();
            std::string strError;
            (void)pAuth->LoadText(DigestFileLines("ann", "mp4kit", "secret"), &strError);
            return pAuth;
        }();
        std::string strUser;
        if (s_pAuth->Check(request.strMethod, request.strUri, pstrValue, &strUser) ==
            DigestResult::Ok) {
            Fail("credentials for a nonce the server never made are accepted");
        }
    }
    pstrValue = request.Find("Session");
    if (pstrValue != nullptr) {
        (void)RtspSessionId(*pstrValue);
    }
    pstrValue = request.Find("CSeq");
    uint32_t ui32Cseq = 0;
    if (pstrValue != nullptr) {
        (void)ParseRtspCseq(*pstrValue, &ui32Cseq);
    }
    std::string strPath;
    CMediaTarget target;
    if (!RtspUrlPath(request.strUri, &strPath) || !ParseMediaTarget(strPath, &target)) {
        return;
    }
    if (target.segments.empty()) {
        Fail("a URL naming no file is accepted");
    }
    for (const std::string& strSegment : target.segments) {
        if (strSegment.empty() || strSegment == "." || strSegment == ".." ||
            strSegment.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) {
            Fail("a URL segment that can leave the folder is accepted");
        }
        for (char c : strSegment) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                Fail("a control character in a path is accepted");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size == 0) {
        return 0;
    }
    size_t nPiece = size_t(pData[0]) * 61 + 1;
    ++pData;
    --size;
    CRtspInput input;
    size_t nAt = 0;
    for (;;) {
        CRtspRequest request;
        CRtspFrame frame;
        int iStatus = 0;
        RtspInputKind iKind = input.Next(&request, &frame, &iStatus);
        if (iKind == RtspInputKind::Fatal) {
            if (iStatus != 400 && iStatus != 413 && iStatus != 414) {
                Fail("an unexpected status for unreadable input");
            }
            return 0;
        }
        if (iKind == RtspInputKind::Request) {
            CheckRequest(request);
            continue;
        }
        if (iKind == RtspInputKind::Frame) {
            if (frame.data.size() > kRtspMaxKeptFrameBytes) {
                Fail("a frame passes its limit");
            }
            std::vector<CRtcpReportBlock> blocks;
            std::vector<uint32_t> byes;
            (void)ParseRtcpCompound(frame.data.data(), frame.data.size(), &blocks, &byes);
            continue;
        }
        if (nAt == size) {
            return 0;
        }
        uint32_t ui32Room = 0;
        uint8_t* pSpace = input.Space(&ui32Room);
        if (pSpace == nullptr || ui32Room == 0) {
            Fail("no room for more input while nothing in it is whole");
        }
        size_t nCount = std::min<size_t>(std::min<size_t>(nPiece, ui32Room), size - nAt);
        memcpy(pSpace, pData + nAt, nCount);
        input.Commit(uint32_t(nCount));
        nAt += nCount;
    }
}
