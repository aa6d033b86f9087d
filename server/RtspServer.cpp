// The RTSP side of the server: requests read from each connection, checked
// (access, limits, session state) and answered; the sessions and their
// packets live in CRtspSessions, the connections in the event loop.
#include "RtspServer.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "DigestAuth.h"
#include "EventLoop.h"
#include "MediaPath.h"
#include "Rtcp.h"
#include "RtspMessage.h"
#include "RtspSession.h"
#include "RtspState.h"
#include "ServedFile.h"
#include "storage/Platform.h"

#ifndef MP4KIT_SERVER_VERSION
#define MP4KIT_SERVER_VERSION "0"
#endif

namespace {

// The two literals are joined by the compiler, so MP4KIT_SERVER_VERSION has to be defined as a
// quoted string.
const char kServerName[] = "mp4kit/" MP4KIT_SERVER_VERSION;

// Idle files stay open this long for the next client.
constexpr double kFileKeepSeconds = 30.0;

// The Date header (RFC 1123 form), without the locale's names.
std::string HttpDate()
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    // gmtime hands back storage that later calls may overwrite, so the fields are formatted
    // straight away. A null result, for a time it cannot convert, gives a fixed but well-formed
    // date instead of a missing header.
    struct tm* pTime = gmtime(&now);
    if (pTime == nullptr) {
        return "Thu, 01 Jan 1970 00:00:00 GMT";
    }
    char acText[64];
    // tm_year counts from 1900 and tm_mon from 0, so the year 2024 is stored as 124 and January as
    // 0. The remainders keep the table lookups within their 7 and 12 entries.
    snprintf(acText, sizeof(acText), "%s, %02d %s %04d %02d:%02d:%02d GMT",
             kDays[pTime->tm_wday % 7], pTime->tm_mday, kMonths[pTime->tm_mon % 12],
             pTime->tm_year + 1900, pTime->tm_hour, pTime->tm_min, pTime->tm_sec);
    return acText;
}

// A response with what every response of this server carries: the date and
// the server's name.
CRtspResponse ServerResponse(int iStatus, const uint32_t* pui32Cseq)
{
    CRtspResponse response(iStatus, pui32Cseq);
    response.Add("Date", HttpDate());
    response.Add("Server", kServerName);
    return response;
}

std::string Hex32(uint32_t ui32Value)
{
    // Eight digits with leading zeros, so 0x1F gives "0000001F". The fixed width makes a session
    // identifier built from two of these exactly 16 characters long.
    char acText[16];
    snprintf(acText, sizeof(acText), "%08X", ui32Value);
    return acText;
}

// A path of segments as a URL carries it: what is not plain is
// percent-encoded (the UTF-8 of a name byte by byte).
std::string EncodedPath(const std::vector<std::string>& segments)
{
    static const char kPlain[] = "-._~!$&'()*+,;=:@";
    std::string strPath;
    for (const std::string& strSegment : segments) {
        strPath += '/';
        for (char c : strSegment) {
            unsigned char u = static_cast<unsigned char>(c);
            if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                (u != 0 && strchr(kPlain, c) != nullptr)) {
                strPath += c;
            } else {
                char acEscape[4];
                snprintf(acEscape, sizeof(acEscape), "%%%02X", unsigned(u));
                strPath += acEscape;
            }
        }
    }
    return strPath;
}

// Whether an Accept header takes SDP: application/sdp, application/* or
// */*, with a quality above 0.
bool AcceptsSdp(const std::string& strAccept)
{
    size_t nAt = 0;
    while (nAt <= strAccept.size()) {
        size_t nEnd = strAccept.find(',', nAt);
        std::string strRange =
            strAccept.substr(nAt, nEnd == std::string::npos ? std::string::npos : nEnd - nAt);
        nAt = nEnd == std::string::npos ? strAccept.size() + 1 : nEnd + 1;
        std::string strType = strRange.substr(0, strRange.find(';'));
        strType.erase(0, strType.find_first_not_of(" \t"));
        strType.erase(strType.find_last_not_of(" \t") + 1);
        for (char& c : strType) {
            c = char(tolower(static_cast<unsigned char>(c)));
        }
        if (strType != "application/sdp" && strType != "application/*" && strType != "*/*") {
            continue;
        }
        size_t nQuality = strRange.find("q=");
        if (nQuality != std::string::npos && atof(strRange.c_str() + nQuality + 2) <= 0) {
            continue;
        }
        return true;
    }
    return false;
}

// What the server keeps of each connection: the bytes its client sent.
struct RtspConnection : CConnection::Context {
    CRtspInput input;
};

struct CachedFile {
    std::shared_ptr<CServedFile> file;
    ServerClock::time_point lastUsed;
};

}  // namespace

struct CRtspServer::Impl : CConnectionHandler {
    CRtspServerConfig config;
    std::filesystem::path folder;
    PlatformAddress address;
    std::string strAddress;
    uint16_t ui16Port = 0;
    bool bNetwork = false;
    std::atomic<bool> bStop{false};
    std::unique_ptr<CDigestAuth> auth;
    std::unique_ptr<CRtspSessions> sessions;
    std::unique_ptr<CEventLoop> loop;
    std::map<std::string, CachedFile> files;
    ServerClock::time_point lastFileCheck;
    uint64_t ui64SdpVersion = 0;
    std::atomic<uint64_t> aRequests{0}, aBadRequests{0}, aUnauthorized{0}, aAssembled{0};

    ~Impl() override;
    void Log(bool bRefusal, const std::string& strLine);
    void Logf(bool bRefusal, const char* pszFormat, ...);

    // The connection layer's questions.
    void OnOpen(CConnection* pConnection) override;
    uint8_t* InputSpace(CConnection* pConnection, uint32_t* pui32Room) override;
    void OnInput(CConnection* pConnection, uint32_t ui32Count) override;
    void OnClose(CConnection* pConnection) override;
    bool RequestPending(const CConnection* pConnection) const override;
    bool KeepsOpen(const CConnection* pConnection) const override;
    std::string TimeoutResponse(CConnection* pConnection) override;
    std::string BusyResponse() override;

    // Requests.
    void HandleRequest(CConnection* pConnection, const CRtspRequest& request, int iStatus);
    void Respond(CConnection* pConnection, const CRtspRequest& request, CRtspResponse* pResponse,
                 const std::string& strWhy = std::string());
    int Describe(CConnection* pConnection, const CRtspRequest& request, const CMediaTarget& target,
                 CRtspResponse* pResponse, std::string* pstrWhy);
    int Setup(CConnection* pConnection, const CRtspRequest& request, const CMediaTarget& target,
              CRtspSession* pSession, CRtspResponse* pResponse, std::string* pstrWhy);
    int Play(CRtspSession* pSession, const CRtspRequest& request, CRtspResponse* pResponse);
    int CheckSessionTarget(CRtspSession* pSession, const CMediaTarget& target,
                           uint64_t* pui64Stream);
    std::string SessionHeader(const CRtspSession* pSession) const;
    std::string BaseUrl(const CConnection* pConnection) const;

    int OpenFile(const CMediaTarget& target, std::shared_ptr<CServedFile>* pFile,
                 std::string* pstrWhy);
    void CloseIdleFiles(ServerClock::time_point now);
};

CRtspServer::Impl::~Impl()
{
    // Connections first: closing one ends its sessions' streams.
    loop.reset();
    sessions.reset();
    files.clear();
    if (bNetwork) {
        PlatformNetworkStop();
    }
}

void CRtspServer::Impl::Log(bool bRefusal, const std::string& strLine)
{
    FILE* pOut = config.pLog != nullptr ? config.pLog : bRefusal ? config.pNotices : nullptr;
    if (pOut == nullptr) {
        return;
    }
    fprintf(pOut, "%s\n", strLine.c_str());
    fflush(pOut);
}

void CRtspServer::Impl::Logf(bool bRefusal, const char* pszFormat, ...)
{
    if (config.pLog == nullptr && (!bRefusal || config.pNotices == nullptr)) {
        return;
    }
    char acLine[2048];
    va_list arguments;
    va_start(arguments, pszFormat);
    vsnprintf(acLine, sizeof(acLine), pszFormat, arguments);
    va_end(arguments);
    Log(bRefusal, acLine);
}

// --- Start ----------------------------------------------------------------------------

CRtspServer::CRtspServer() = default;
CRtspServer::~CRtspServer() = default;

MP4Err CRtspServer::Start(const CRtspServerConfig& config)
{
    if (m_pImpl != nullptr) {
        return MP4ErrAlreadyInitialized;
    }
    m_iStartError = RtspStartError::Other;
    m_strStartMessage.clear();
    if (!(config.dSpeed > 0) || config.ui32SessionTimeoutSeconds == 0 ||
        config.ui32MaxConnections == 0 || config.ui32MaxSessions == 0) {
        return MP4ErrInvalidParameter;
    }
    std::unique_ptr<Impl> impl(new (std::nothrow) Impl());
    if (impl == nullptr) {
        return MP4ErrOutOfMemory;
    }
    impl->config = config;
    if (!ResolveMediaFolder(config.strFolder, &impl->folder)) {
        m_iStartError = RtspStartError::Folder;
        return MP4ErrInvalidParameter;
    }
    if (!config.strAuthFile.empty()) {
        impl->auth.reset(new CDigestAuth());
        impl->auth->SetNonceLifetime(config.dNonceSeconds);
        if (!impl->auth->Load(config.strAuthFile, &m_strStartMessage)) {
            m_iStartError = RtspStartError::Auth;
            return MP4ErrInvalidParameter;
        }
    }
    if (PlatformNetworkStart() != 0) {
        return MP4ErrFileIo;
    }
    impl->bNetwork = true;
    if (PlatformResolveAddress(config.strListenAddress.c_str(), &impl->address) != 0) {
        m_iStartError = RtspStartError::Address;
        return MP4ErrInvalidParameter;
    }
    char acAddress[kPlatformAddressTextSize] = {0};
    (void)PlatformAddressText(impl->address, acAddress, sizeof(acAddress));
    impl->strAddress = acAddress;

    impl->loop.reset(new CEventLoop());
    impl->sessions.reset(new CRtspSessions(config, impl->loop.get()));
    Impl* pImpl = impl.get();
    impl->sessions->SetLog(
        [pImpl](bool bRefusal, const std::string& strLine) { pImpl->Log(bRefusal, strLine); });
    impl->loop->SetLog([pImpl](const std::string& strLine) { pImpl->Log(true, strLine); });
    CConnectionLimits limits;
    limits.ui32MaxConnections = config.ui32MaxConnections;
    limits.ui32MaxConnectionsPerAddress = config.ui32MaxConnectionsPerAddress != 0
                                              ? config.ui32MaxConnectionsPerAddress
                                              : std::max(1u, config.ui32MaxConnections / 4);
    limits.dRequestSeconds = config.dRequestSeconds;
    limits.dIdleSeconds = config.dIdleSeconds;
    // Seconds of the stream, in the wall clock's; never so short that a
    // moment's load on a busy machine drops a client that keeps up.
    limits.dMaxLagSeconds = std::max(config.dMaxLagSeconds / config.dSpeed, 0.5);
    impl->loop->SetLimits(limits);
    int iListen = impl->loop->Listen(impl->address, config.ui16Port, pImpl, &impl->ui16Port);
    if (iListen != 0) {
        m_iStartError = iListen == kPlatformSocketAddressNotLocal ? RtspStartError::NotLocal
                        : iListen == kPlatformSocketAddressInUse  ? RtspStartError::InUse
                                                                  : RtspStartError::Other;
        return MP4ErrFileIo;
    }
    if (impl->sessions->Bind(impl->address) != MP4ErrNone) {
        return MP4ErrFileIo;
    }
    impl->sessions->SetCname("mp4kit@" + impl->strAddress);
    impl->loop->SetTimer([pImpl](ServerClock::time_point now) {
        ServerClock::time_point next = pImpl->sessions->Tick(now);
        if (ServerSeconds(now - pImpl->lastFileCheck) >= 1.0) {
            pImpl->CloseIdleFiles(now);
            pImpl->lastFileCheck = now;
        }
        return next;
    });
    impl->ui64SdpVersion = NtpTimeNow() >> 32;
    impl->lastFileCheck = ServerClock::now();
    m_iStartError = RtspStartError::None;
    m_pImpl = std::move(impl);
    return MP4ErrNone;
}

uint16_t CRtspServer::Port() const
{
    // The port the listen call reported, which need not be the one in the configuration; 0 before
    // a successful Start.
    return m_pImpl == nullptr ? 0 : m_pImpl->ui16Port;
}

std::string CRtspServer::Address() const
{
    return m_pImpl == nullptr ? std::string() : m_pImpl->strAddress;
}

bool CRtspServer::ListensEverywhere() const
{
    return m_pImpl != nullptr && PlatformAddressIsAny(m_pImpl->address);
}

void CRtspServer::RequestStop()
{
    if (m_pImpl != nullptr) {
        m_pImpl->bStop.store(true);
    }
}

CRtspServerStatistics CRtspServer::Statistics() const
{
    CRtspServerStatistics statistics;
    if (m_pImpl == nullptr) {
        return statistics;
    }
    const Impl& i = *m_pImpl;
    CEventLoopStatistics& loop = i.loop->Statistics();
    CRtspSessions::Counters& sessions = i.sessions->Statistics();
    statistics.ui64Connections = loop.ui64Connections.load();
    statistics.ui64Sessions = sessions.ui64Sessions.load();
    statistics.ui64Requests = i.aRequests.load();
    statistics.ui64BadRequests = i.aBadRequests.load();
    statistics.ui64RtpPackets = sessions.ui64RtpPackets.load();
    statistics.ui64RtpBytes = sessions.ui64RtpBytes.load();
    statistics.ui64SenderReports = sessions.ui64SenderReports.load();
    statistics.ui64ReceiverReports = sessions.ui64ReceiverReports.load();
    statistics.ui64DroppedClients = loop.ui64Dropped.load();
    statistics.ui64TimedOutSessions = sessions.ui64TimedOutSessions.load();
    statistics.ui64RefusedConnections = loop.ui64Refused.load();
    statistics.ui64TimedOutConnections = loop.ui64TimedOut.load();
    statistics.ui64UnreachableSessions = sessions.ui64UnreachableSessions.load();
    statistics.ui64Unauthorized = i.aUnauthorized.load();
    statistics.ui64SamplesAssembled = i.aAssembled.load();
    return statistics;
}

MP4Err CRtspServer::Run()
{
    if (m_pImpl == nullptr) {
        return MP4ErrInvalidState;
    }
    int iResult = m_pImpl->loop->Run(m_pImpl->bStop);
    m_pImpl->sessions->DestroyAll("server stopping");
    return iResult == 0 ? MP4ErrNone : MP4ErrFileIo;
}

// --- Connections ----------------------------------------------------------------------

void CRtspServer::Impl::OnOpen(CConnection* pConnection)
{
    pConnection->pContext.reset(new (std::nothrow) RtspConnection());
    if (pConnection->pContext == nullptr) {
        pConnection->Abort();
    }
}

uint8_t* CRtspServer::Impl::InputSpace(CConnection* pConnection, uint32_t* pui32Room)
{
    *pui32Room = 0;
    RtspConnection* pState = static_cast<RtspConnection*>(pConnection->pContext.get());
    return pState == nullptr ? nullptr : pState->input.Space(pui32Room);
}

bool CRtspServer::Impl::RequestPending(const CConnection* pConnection) const
{
    const RtspConnection* pState = static_cast<const RtspConnection*>(pConnection->pContext.get());
    return pState != nullptr && pState->input.Buffered() > 0;
}

bool CRtspServer::Impl::KeepsOpen(const CConnection* pConnection) const
{
    return sessions->CarriesStreams(pConnection->Id());
}

std::string CRtspServer::Impl::TimeoutResponse(CConnection*)
{
    CRtspResponse response = ServerResponse(408, nullptr);
    response.Add("Connection", "close");
    return response.Text();
}

std::string CRtspServer::Impl::BusyResponse()
{
    CRtspResponse response = ServerResponse(503, nullptr);
    response.Add("Connection", "close");
    return response.Text();
}

void CRtspServer::Impl::OnClose(CConnection* pConnection)
{
    sessions->ConnectionClosing(pConnection->Id());
}

void CRtspServer::Impl::OnInput(CConnection* pConnection, uint32_t ui32Count)
{
    RtspConnection* pState = static_cast<RtspConnection*>(pConnection->pContext.get());
    pState->input.Commit(ui32Count);
    // Whatever is whole is handled before more is read.
    for (;;) {
        CRtspRequest request;
        CRtspFrame frame;
        int iStatus = 0;
        RtspInputKind iKind = pState->input.Next(&request, &frame, &iStatus);
        if (iKind == RtspInputKind::NeedMore) {
            return;
        }
        if (iKind == RtspInputKind::Frame) {
            sessions->TakeInterleaved(pConnection->Id(), pConnection->Peer(), frame.ui8Channel,
                                      frame.data.data(), frame.data.size());
            continue;
        }
        if (iKind == RtspInputKind::Fatal) {
            ++aRequests;
            ++aBadRequests;
            Logf(true, "%s: unreadable request, answered %d and closed",
                 pConnection->PeerText().c_str(), iStatus);
            CRtspResponse response = ServerResponse(iStatus, nullptr);
            response.Add("Connection", "close");
            std::string strText = response.Text();
            pConnection->Queue(strText.data(), strText.size());
            pConnection->CloseAfterOutput();
            pConnection->Flush();
            return;
        }
        HandleRequest(pConnection, request, iStatus);
        if (pConnection->Closing()) {
            return;
        }
    }
}

// --- Requests -----------------------------------------------------------------------

void CRtspServer::Impl::Respond(CConnection* pConnection, const CRtspRequest& request,
                                CRtspResponse* pResponse, const std::string& strWhy)
{
    bool bRefusal = pResponse->Status() >= 400;
    Logf(bRefusal, "%s: %s %s -> %d%s%s", pConnection->PeerText().c_str(),
         request.strMethod.c_str(), request.strUri.c_str(), pResponse->Status(),
         strWhy.empty() ? "" : ", ", strWhy.c_str());
    std::string strText = pResponse->Text();
    pConnection->Queue(strText.data(), strText.size());
}

std::string CRtspServer::Impl::SessionHeader(const CRtspSession* pSession) const
{
    return pSession->strId + ";timeout=" + std::to_string(config.ui32SessionTimeoutSeconds);
}

// The server as its clients name it: the --public-url, or the address and
// port the client reached (never what a client wrote into its request).
std::string CRtspServer::Impl::BaseUrl(const CConnection* pConnection) const
{
    if (!config.strPublicUrl.empty()) {
        std::string strBase = config.strPublicUrl;
        while (!strBase.empty() && strBase.back() == '/') {
            strBase.pop_back();
        }
        return strBase;
    }
    return "rtsp://" + UrlHostText(pConnection->Local()) + ":" +
           std::to_string(pConnection->LocalPort());
}

void CRtspServer::Impl::HandleRequest(CConnection* pConnection, const CRtspRequest& request,
                                      int iStatus)
{
    ++aRequests;
    uint32_t ui32Cseq = 0;
    const std::string* pstrCseq = request.Find("CSeq");
    bool bHaveCseq = pstrCseq != nullptr && ParseRtspCseq(*pstrCseq, &ui32Cseq);
    // Every request carries its sequence number (RFC 2326 12.17).
    if (iStatus == 0 && !bHaveCseq) {
        iStatus = 400;
    }
    auto answer = [&](int iCode, const std::string& strWhy = std::string()) {
        if (iCode == 400 || iCode == 413 || iCode == 414) {
            ++aBadRequests;
        }
        CRtspResponse response = ServerResponse(iCode, bHaveCseq ? &ui32Cseq : nullptr);
        if (iCode == 405 || iCode == 455) {
            response.Add("Allow", kRtspPublicMethods);
        }
        Respond(pConnection, request, &response, strWhy);
    };
    if (iStatus != 0) {
        answer(iStatus);
        return;
    }
    if (auth != nullptr) {
        std::string strUser;
        DigestResult iResult =
            auth->Check(request.strMethod, request.strUri, request.Find("Authorization"), &strUser);
        if (iResult != DigestResult::Ok) {
            ++aUnauthorized;
            CRtspResponse response = ServerResponse(401, &ui32Cseq);
            for (const std::string& strChallenge :
                 auth->Challenges(iResult == DigestResult::Stale)) {
                response.Add("WWW-Authenticate", strChallenge);
            }
            Respond(pConnection, request, &response,
                    iResult == DigestResult::Missing ? "no credentials"
                    : iResult == DigestResult::Stale ? "nonce expired"
                                                     : "credentials refused");
            return;
        }
    }
    const std::string* pstrRequire = request.Find("Require");
    if (pstrRequire != nullptr) {
        // No option tags are supported (RFC 2326 12.32).
        CRtspResponse response = ServerResponse(551, &ui32Cseq);
        response.Add("Unsupported", *pstrRequire);
        Respond(pConnection, request, &response);
        return;
    }

    // The session the request names, when it names one.
    CRtspSession* pSession = nullptr;
    const std::string* pstrSession = request.Find("Session");
    if (pstrSession != nullptr) {
        pSession = sessions->Find(RtspSessionId(*pstrSession));
        if (pSession == nullptr) {
            answer(454);
            return;
        }
        pSession->lastActivity = ServerClock::now();
    }
    RtspState iState = pSession == nullptr ? RtspState::Init : pSession->iState;
    int iAllowed = RtspMethodStatus(iState, request.strMethod);
    if (iAllowed != 0) {
        answer(iAllowed);
        return;
    }

    const std::string& strMethod = request.strMethod;
    CRtspResponse response = ServerResponse(200, &ui32Cseq);
    if (strMethod == "OPTIONS") {
        response.Add("Public", kRtspPublicMethods);
        if (pSession != nullptr) {
            response.Add("Session", SessionHeader(pSession));
        }
        Respond(pConnection, request, &response);
        return;
    }
    if (strMethod == "GET_PARAMETER") {
        // A keep-alive; parameters asked by name are none this server has.
        if (!request.strBody.empty() &&
            request.strBody.find_first_not_of("\r\n \t") != std::string::npos) {
            answer(451);
            return;
        }
        if (pSession != nullptr) {
            response.Add("Session", SessionHeader(pSession));
        }
        Respond(pConnection, request, &response);
        return;
    }

    std::string strPath;
    CMediaTarget target;
    if (!RtspUrlPath(request.strUri, &strPath)) {
        answer(400);
        return;
    }
    bool bTarget = ParseMediaTarget(strPath, &target);
    if (strMethod == "DESCRIBE" || strMethod == "SETUP") {
        if (!bTarget) {
            answer(404, "not a file's name");
            return;
        }
        std::string strWhy;
        int iCode = strMethod == "DESCRIBE"
                        ? Describe(pConnection, request, target, &response, &strWhy)
                        : Setup(pConnection, request, target, pSession, &response, &strWhy);
        if (iCode != 200) {
            answer(iCode, strWhy);
            return;
        }
        Respond(pConnection, request, &response);
        return;
    }

    // PLAY, PAUSE and TEARDOWN act on a session: on all of it (the
    // presentation's URL) or, where it has one stream, on that stream.
    if (pSession == nullptr) {
        // TEARDOWN of nothing leaves nothing (Init stays Init).
        Respond(pConnection, request, &response);
        return;
    }
    uint64_t ui64Stream = 0;
    int iTarget = bTarget ? CheckSessionTarget(pSession, target, &ui64Stream) : 404;
    if (strMethod == "TEARDOWN") {
        // A session keeps what it opened, whatever happened to the file on
        // disk since, and TEARDOWN always ends it (or, named by its URL, one
        // stream of several).
        if (iTarget == 460 && ui64Stream != 0) {
            sessions->RemoveStream(pSession, ui64Stream, true);
            response.Add("Session", SessionHeader(pSession));
        } else {
            sessions->Destroy(pSession, "torn down", true);
        }
        Respond(pConnection, request, &response);
        pConnection->Flush();
        return;
    }
    if (iTarget != 0) {
        answer(iTarget);
        return;
    }
    if (strMethod == "PLAY") {
        int iCode = Play(pSession, request, &response);
        if (iCode != 200) {
            answer(iCode);
            return;
        }
        Respond(pConnection, request, &response);
        // The response goes ahead of the first packets.
        pConnection->Flush();
        (void)sessions->Tick(ServerClock::now());
        return;
    }
    // PAUSE.
    sessions->Pause(pSession);
    response.Add("Session", SessionHeader(pSession));
    Respond(pConnection, request, &response);
}

int CRtspServer::Impl::OpenFile(const CMediaTarget& target, std::shared_ptr<CServedFile>* pFile,
                                std::string* pstrWhy)
{
    std::filesystem::path path;
    if (!ResolveMediaFile(folder, target.segments, &path)) {
        *pstrWhy = "no such file in the folder";
        return 404;
    }
    std::string strKey = path.u8string();
    auto it = files.find(strKey);
    if (it != files.end() && !it->second.file->ChangedOnDisk()) {
        it->second.lastUsed = ServerClock::now();
        *pFile = it->second.file;
        return 200;
    }
    std::shared_ptr<CServedFile> file(new (std::nothrow) CServedFile());
    if (file == nullptr) {
        return 500;
    }
    MP4Err err = file->Open(path, &aAssembled);
    if (err != MP4ErrNone) {
        // Not a hinted MP4 or 3GP file: nothing here to play.
        *pstrWhy = NotServedReason(err);
        return 404;
    }
    // Sessions still playing the old file keep it until they end.
    files[strKey] = CachedFile{file, ServerClock::now()};
    *pFile = file;
    return 200;
}

void CRtspServer::Impl::CloseIdleFiles(ServerClock::time_point now)
{
    // Files no session plays, unused for a while, are closed.
    for (auto it = files.begin(); it != files.end();) {
        if (it->second.file.use_count() == 1 &&
            ServerSeconds(now - it->second.lastUsed) > kFileKeepSeconds) {
            it = files.erase(it);
        } else {
            ++it;
        }
    }
}

int CRtspServer::Impl::Describe(CConnection* pConnection, const CRtspRequest& request,
                                const CMediaTarget& target, CRtspResponse* pResponse,
                                std::string* pstrWhy)
{
    if (target.bTrack) {
        *pstrWhy = "a stream's URL, not a presentation's";
        return 404;
    }
    const std::string* pstrAccept = request.Find("Accept");
    if (pstrAccept != nullptr && !AcceptsSdp(*pstrAccept)) {
        return 406;
    }
    std::shared_ptr<CServedFile> file;
    int iCode = OpenFile(target, &file, pstrWhy);
    if (iCode != 200) {
        return iCode;
    }
    // Relative control URLs resolve against the presentation's URL as a
    // folder (RFC 2326 C.1.1).
    pResponse->Add("Content-Base", BaseUrl(pConnection) + EncodedPath(target.segments) + "/");
    PlatformAddress local = PlatformAddressIsAny(address) ? pConnection->Local() : address;
    pResponse->SetBody("application/sdp", file->Describe(local, ui64SdpVersion));
    return 200;
}

int CRtspServer::Impl::Setup(CConnection* pConnection, const CRtspRequest& request,
                             const CMediaTarget& target, CRtspSession* pSession,
                             CRtspResponse* pResponse, std::string* pstrWhy)
{
    if (!target.bTrack) {
        // A stream is set up by its own URL, not the presentation's.
        return 459;
    }
    std::shared_ptr<CServedFile> file;
    if (pSession != nullptr) {
        // One session plays one presentation: the one it opened.
        if (target.segments != pSession->segments) {
            return 459;
        }
        file = pSession->file;
    } else {
        int iCode = OpenFile(target, &file, pstrWhy);
        if (iCode != 200) {
            return iCode;
        }
    }
    CServedTrack* pTrack = file->FindTrack(target.ui32TrackId);
    if (pTrack == nullptr) {
        return 404;
    }

    const std::string* pstrTransport = request.Find("Transport");
    std::vector<CRtspTransport> transports;
    if (pstrTransport == nullptr || !ParseRtspTransports(*pstrTransport, &transports)) {
        return 461;
    }
    const CRtspTransport* pChosen = nullptr;
    for (const CRtspTransport& transport : transports) {
        if (transport.bMulticast || transport.bRecord) {
            continue;
        }
        if (!transport.bTcp) {
            if (!transport.bHasClientPorts) {
                continue;
            }
            // Packets go to the client that asks for them, never to a third
            // address named in the request.
            PlatformAddress destination;
            if (!transport.strDestination.empty() &&
                (PlatformResolveAddress(transport.strDestination.c_str(), &destination) != 0 ||
                 !PlatformAddressEqual(destination, pConnection->Peer()))) {
                continue;
            }
        }
        pChosen = &transport;
        break;
    }
    if (pChosen == nullptr) {
        return 461;
    }

    if (pSession == nullptr) {
        // Room in the table is shared out: no connection and no address
        // takes more than its part.
        uint32_t ui32PerAddress = config.ui32MaxSessionsPerAddress != 0
                                      ? config.ui32MaxSessionsPerAddress
                                      : std::max(1u, config.ui32MaxSessions / 4);
        if (sessions->Count() >= config.ui32MaxSessions) {
            *pstrWhy = "no room for another session";
            return 453;
        }
        if (sessions->CountFrom(pConnection->Id()) >= config.ui32MaxSessionsPerConnection) {
            *pstrWhy = "the connection holds its share of the sessions";
            return 453;
        }
        if (sessions->CountFrom(pConnection->Peer()) >= ui32PerAddress) {
            *pstrWhy = "the client's address holds its share of the sessions";
            return 453;
        }
    }

    std::string strTransport;
    uint32_t ui32Rtp = 0, ui32Rtcp = 1;
    if (pChosen->bTcp) {
        // The channels asked for, unless another stream on this connection
        // has them: then the first free pair.
        std::vector<bool> used = sessions->ChannelsInUse(pConnection->Id(), pSession, pTrack);
        ui32Rtp = pChosen->bHasInterleaved ? pChosen->ui8RtpChannel : 0;
        ui32Rtcp = pChosen->bHasInterleaved ? pChosen->ui8RtcpChannel : 1;
        if (used[ui32Rtp] || used[ui32Rtcp] || ui32Rtp == ui32Rtcp) {
            ui32Rtp = 256;
            for (uint32_t c = 0; c + 1 < 256; c += 2) {
                if (!used[c] && !used[c + 1]) {
                    ui32Rtp = c;
                    break;
                }
            }
            if (ui32Rtp == 256) {
                return 461;
            }
            ui32Rtcp = ui32Rtp + 1;
        }
    }

    if (pSession == nullptr) {
        pSession = sessions->Create(file, target.segments, pConnection->Id(), pConnection->Peer());
        if (pSession == nullptr) {
            return 500;
        }
        Log(false, "session " + pSession->strId + ": " + file->Path().u8string() + " for " +
                       pConnection->PeerText());
    }
    CRtspStream* pStream = sessions->AddStream(pSession, pTrack, request.strUri);
    if (pStream == nullptr) {
        return 500;
    }
    if (pChosen->bTcp) {
        sessions->Interleave(pStream, pConnection->Id(), uint8_t(ui32Rtp), uint8_t(ui32Rtcp));
        strTransport = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(ui32Rtp) + "-" +
                       std::to_string(ui32Rtcp);
    } else {
        pStream->clientAddress = pConnection->Peer();
        pStream->ui16ClientRtpPort = pChosen->ui16ClientRtpPort;
        pStream->ui16ClientRtcpPort = pChosen->ui16ClientRtcpPort;
        char acClient[kPlatformAddressTextSize] = {0};
        char acServer[kPlatformAddressTextSize] = {0};
        (void)PlatformAddressText(pStream->clientAddress, acClient, sizeof(acClient));
        (void)PlatformAddressText(pConnection->Local(), acServer, sizeof(acServer));
        uint16_t ui16RtpPort = sessions->RtpPort();
        strTransport =
            "RTP/AVP;unicast;destination=" + std::string(acClient) + ";source=" + acServer +
            ";client_port=" + std::to_string(pChosen->ui16ClientRtpPort) + "-" +
            std::to_string(pChosen->ui16ClientRtcpPort) +
            ";server_port=" + std::to_string(ui16RtpPort) + "-" + std::to_string(ui16RtpPort + 1);
    }
    strTransport += ";ssrc=" + Hex32(pStream->ui32Ssrc);
    pResponse->Add("Transport", strTransport);
    pResponse->Add("Session", SessionHeader(pSession));
    return 200;
}

// The request URL names the session's presentation (0, ui64Stream 0) or
// one of its streams (0 with the stream when it is the only one, 460 with
// it when there are more), by the names the session was set up with: what
// is on disk now does not count.
int CRtspServer::Impl::CheckSessionTarget(CRtspSession* pSession, const CMediaTarget& target,
                                          uint64_t* pui64Stream)
{
    *pui64Stream = 0;
    if (target.segments != pSession->segments) {
        return 404;
    }
    if (!target.bTrack) {
        return 0;
    }
    for (const std::unique_ptr<CRtspStream>& stream : pSession->streams) {
        if (stream->pTrack->ui32TrackId == target.ui32TrackId) {
            *pui64Stream = stream->ui64Id;
            return pSession->streams.size() == 1 ? 0 : 460;
        }
    }
    return 404;
}

int CRtspServer::Impl::Play(CRtspSession* pSession, const CRtspRequest& request,
                            CRtspResponse* pResponse)
{
    const std::string* pstrRange = request.Find("Range");
    CRtspRange range;
    if (pstrRange != nullptr) {
        int iRange = ParseRtspRange(*pstrRange, &range);
        if (iRange == kRangeBadUnit) {
            return 456;
        }
        if (iRange != kRangeOk) {
            return 400;
        }
    }
    CRtspPlayReply reply;
    int iCode = sessions->Play(pSession, pstrRange != nullptr, range, &reply);
    if (iCode != 0) {
        return iCode;
    }
    pResponse->Add("Range", "npt=" + NptText(reply.dStart) + "-" + NptText(reply.dEnd));
    pResponse->Add("Session", SessionHeader(pSession));
    pResponse->Add("RTP-Info", reply.strRtpInfo);
    Log(false, "session " + pSession->strId + ": playing from " + NptText(reply.dStart) +
                   (pstrRange != nullptr ? ", asked " + *pstrRange : std::string()));
    return 200;
}
