/*
 * Runs an RTSP server that streams the hinted tracks of media files as RTP, by UDP or interleaved
 * on the RTSP connection itself. One thread sits in Run: it sends the packets that are due, does
 * the housekeeping, polls the sockets and then reads requests, whose answers are queued on the
 * connection and flushed. SETUP builds a stream inside a session, PLAY fetches its first packet
 * and puts it on a time-ordered schedule, and sending a packet fetches and schedules the following
 * one. Connections, sessions and streams refer to one another by id, so an id left behind by
 * something that has ended just finds nothing. Start must succeed before Run, and other threads
 * are limited to the stop flag, the atomic counters and values fixed in Start.
 */
#include "RtspServer.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <queue>
#include <random>
#include <unordered_map>
#include <vector>

#include "MediaPath.h"
#include "Rtcp.h"
#include "RtspMessage.h"
#include "RtspState.h"
#include "ServedFile.h"
#include "storage/Platform.h"

#ifndef MP4KIT_SERVER_VERSION
#define MP4KIT_SERVER_VERSION "0"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The wall clock, in seconds since 1970.
double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The cast truncates to the clock's own tick, so the result can be a fraction of a tick short of
// dSeconds.
Clock::duration Duration(double dSeconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dSeconds));
}

// The two literals are joined by the compiler, so MP4KIT_SERVER_VERSION has to be defined as a
// quoted string.
const char kServerName[] = "mp4kit/" MP4KIT_SERVER_VERSION;

// Housekeeping (sender reports, BYE, timeouts) runs at least this often.
constexpr double kHousekeepingSeconds = 0.05;
// Packets due this close to now go out in the same round.
constexpr double kSendAheadSeconds = 0.005;
// The BYE follows a stream's last packet after this long, so that a client
// reading RTP and RTCP from two sockets has the packets first.
constexpr double kByeDelaySeconds = 0.25;
// How long a connection closed after an error still takes what its client
// sends.
constexpr double kLingerSeconds = 2.0;
// How long the listener rests after an accept that failed.
constexpr double kAcceptPauseSeconds = 0.1;
// Idle files stay open this long for the next client.
constexpr double kFileKeepSeconds = 30.0;
// Connections accepted and datagrams read per round, so that one source
// cannot hold the loop.
constexpr int kAcceptsPerRound = 64;
constexpr int kDatagramsPerRound = 256;
// Receive calls made for one connection in one round, by ReadConnection and DrainConnection alike.
// What is left over stays in the socket for a later round, so a client that sends without pause
// cannot keep the packets of others waiting.
constexpr uint32_t kReadsPerRound = 8;

// The numbers a session puts into each RTP header: sequence number,
// timestamp and SSRC, big-endian from byte 2 on.
void StampRtpHeader(uint8_t* pHeader, uint16_t ui16Sequence, uint32_t ui32Timestamp,
                    uint32_t ui32Ssrc)
{
    // Timestamp and SSRC are joined into one 64-bit value and written from the top byte down.
    // Timestamp 0x01020304 with SSRC 0xAABBCCDD fills bytes 4 to 11 with 01 02 03 04 AA BB CC DD.
    // The caller must have at least 12 bytes; SendPacket checks this before it gets here.
    const uint64_t ui64Fields = (uint64_t(ui32Timestamp) << 32) | ui32Ssrc;
    pHeader[2] = uint8_t(ui16Sequence >> 8);
    pHeader[3] = uint8_t(ui16Sequence);
    for (int i = 0; i < 8; ++i) {
        pHeader[4 + i] = uint8_t(ui64Fields >> (56 - 8 * i));
    }
}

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

}  // namespace

// --- State ---------------------------------------------------------------------

namespace {

// One track of a session on its way to a client.
struct Stream {
    // Taken from ui64NextId, which starts at 1. That leaves 0 free to mean "no stream" in
    // CheckSessionTarget and in TEARDOWN.
    uint64_t ui64Id = 0;
    // Not owned: it points into the file that the session holds, so it is valid for as long as
    // Session::file is.
    CServedTrack* pTrack = nullptr;
    std::string strUrl;  // as the client named it in SETUP, for RTP-Info
    // Opened on the track in SETUP, placed by StartAt when PLAY seeks, read one packet at a time
    // by Advance and closed in RemoveStream.
    CRtpPacketAssembler assembler;
    // Where packets go: interleaved on a connection, or by UDP.
    bool bTcp = false;
    // An id and not a pointer: the connection is looked up again for each packet or report, and a
    // lookup that fails means it has closed. It stays 0 for a UDP stream.
    uint64_t ui64Connection = 0;
    uint8_t ui8RtpChannel = 0;
    uint8_t ui8RtcpChannel = 0;
    uint32_t ui32ClientAddress = 0;
    uint16_t ui16ClientRtpPort = 0;
    uint16_t ui16ClientRtcpPort = 0;
    // The session's own numbering.
    uint32_t ui32Ssrc = 0;
    // The number the next packet sent will carry. It starts at a random value in SETUP, wraps from
    // 65535 to 0 and is not reset by a seek, so the client sees one unbroken run of numbers across
    // PLAY requests.
    uint16_t ui16NextSequence = 0;
    // Random offset added to the file's timestamps in SendPacket and to the times given in
    // RTP-Info and sender reports. The three have to use the same base, or the client would place
    // packets at the wrong time.
    uint32_t ui32TimestampBase = 0;
    // Packets and payload bytes sent since SETUP, as sender reports state them. They run on
    // through pauses and seeks.
    uint32_t ui32Packets = 0;
    uint32_t ui32Octets = 0;
    // The next packet, fetched ahead so that PLAY can tell its number.
    bool bHavePacket = false;
    // Meaningful only while bHavePacket is true. A pause leaves it in place, so that a later PLAY
    // without a seek sends this very packet first.
    CRtpAssembledPacket next;
    // No further packet will come, because the file or the range ended or a read failed.
    // Housekeeping then sends the BYE once byeDue has passed, and a PLAY that seeks clears both
    // this and bByeSent so that the stream can run again.
    bool bEnded = false;
    bool bByeSent = false;
    Clock::time_point byeDue;
    Clock::time_point nextReport;
    bool bReportAfterNext = false;  // a report follows the next packet
    uint64_t ui64Generation = 0;    // schedule entries of older generations are stale
    // What the client's last report said.
    uint64_t ui64Reports = 0;
    uint8_t ui8FractionLost = 0;
    int32_t i32CumulativeLost = 0;
    uint32_t ui32Jitter = 0;
};

// A client's hold on one file and the streams it has set up from it. ui64Handle is the key used
// inside the server and strId the text the client sends back. Handles come from a counter and are
// not handed out again, so a schedule entry for a session that has ended cannot hit a newer one.
struct Session {
    uint64_t ui64Handle = 0;
    std::string strId;
    // Keeps the file and its tracks alive even after the cache has replaced or dropped it. It is
    // declared before streams on purpose: members are destroyed in reverse order, so the streams
    // go while the tracks they point to still exist.
    std::shared_ptr<CServedFile> file;
    RtspState iState = RtspState::Ready;
    std::vector<std::unique_ptr<Stream>> streams;
    bool bStarted = false;        // played before: a PLAY without Range resumes
    double dPosition = 0;         // normal play time where it stands (paused) or started (playing)
    double dEnd = 0;              // where playing stops
    Clock::time_point wallStart;  // when playing started from dPosition
    // Moved forward by any request that names the session and by receiver reports that TakeReports
    // accepts. Traffic on a connection is not noted here; Housekeeping takes that into account
    // separately.
    Clock::time_point lastActivity;
};

// One client's TCP connection. An orderly close goes through the flags in order: bClosing while
// output remains, bLingering once it is out and sending has been shut down, then removal when the
// client closes or the linger time is over. bDead cuts this short and gives up whatever is still
// queued.
struct Connection {
    uint64_t ui64Id = 0;
    PlatformSocket* pSocket = nullptr;
    uint32_t ui32PeerAddress = 0;
    uint16_t ui16PeerPort = 0;
    std::string strPeer;
    CRtspInput input;
    // Bytes before nOutputStart have been sent already, those from there to the end are still
    // waiting. Moving the start forward spares shifting the buffer after each partial send; Queue
    // trims the sent part later.
    std::vector<uint8_t> output;
    size_t nOutputStart = 0;
    bool bClosing = false;  // close once the output is out
    bool bDead = false;     // close now
    // Closing after an error: the output is out and sending has ended;
    // what the client still sends is read and dropped for a while, so that
    // closing with it unread does not reset the connection and destroy the
    // response on its way.
    bool bLingering = false;
    Clock::time_point lingerEnd;
    bool bPeerClosed = false;  // the client sends nothing more
    Clock::time_point lastActivity;

    size_t Queued() const { return output.size() - nOutputStart; }
};

// An entry of the packet schedule: the stream whose next packet is due.
struct Due {
    // When the packet should leave, on the steady clock, so that setting the system's time does
    // not disturb playback.
    Clock::time_point when;
    uint64_t ui64Session = 0;
    uint64_t ui64Stream = 0;
    uint64_t ui64Generation = 0;
    // Together with std::greater this puts the earliest entry at the top of the queue;
    // priority_queue would give the latest one by default.
    bool operator>(const Due& other) const { return when > other.when; }
};

struct CachedFile {
    std::shared_ptr<CServedFile> file;
    // When OpenFile last handed the file out. It is not updated while a session plays, so a file
    // played for longer than kFileKeepSeconds can be dropped at the first check after its last
    // session ends.
    Clock::time_point lastUsed;
};

}  // namespace

// The whole state of a started server. Nothing here is locked: bStop and the counters are atomic
// because other threads use them, the address and port are written in Start and only read
// afterwards, and the rest belongs to the thread in Run.
struct CRtspServer::Impl {
    CRtspServerConfig config;
    std::filesystem::path folder;
    uint32_t ui32Address = 0;
    std::string strAddress;
    uint16_t ui16Port = 0;
    PlatformSocket* pListener = nullptr;
    PlatformSocket* pRtp = nullptr;
    PlatformSocket* pRtcp = nullptr;
    uint16_t ui16RtpPort = 0;
    bool bNetwork = false;
    // Set by RequestStop and read at the top of each round. Nothing wakes the poll, so a stop is
    // noticed when the current wait ends, which is at most 0.2 seconds with no sessions and 0.05
    // seconds otherwise.
    std::atomic<bool> bStop{false};

    std::map<uint64_t, std::unique_ptr<Connection>> connections;
    std::unordered_map<uint64_t, std::unique_ptr<Session>> sessions;
    // Leads from the identifier a client sends to the handle in sessions. Both maps are filled
    // together in Setup and emptied together in DestroySession; HandleRequest relies on each
    // identifier here having its session.
    std::unordered_map<std::string, uint64_t> sessionsById;
    // From SSRC to session handle and stream id, used to find the stream a receiver report speaks
    // of and to keep new SSRCs distinct.
    std::unordered_map<uint32_t, std::pair<uint64_t, uint64_t>> streamsBySsrc;
    std::map<std::string, CachedFile> files;
    // Entries cannot be taken out of the middle of this queue. A pause, a seek or the end of a
    // session therefore leaves its entries in place, and SendDuePackets discards them when they
    // reach the top.
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> schedule;
    // One counter serves connections, sessions and streams, so an id is not used twice in the life
    // of the server. The value 0 is left over for "none".
    uint64_t ui64NextId = 1;
    std::mt19937 random;
    // Kept from one packet (and one round) to the next: the UDP packet being
    // stamped, the connections that took interleaved packets.
    std::vector<uint8_t> scratch;
    // Ids of connections that got interleaved packets in the current SendDuePackets call, kept as
    // a member so that its memory is reused.
    std::vector<uint64_t> touched;
    Clock::time_point lastHousekeeping;
    Clock::time_point acceptAgain;  // the listener rests until then
    Clock::time_point lastTimeoutCheck;
    uint64_t ui64SdpVersion = 0;

    // Statistics, read from other threads.
    std::atomic<uint64_t> aConnections{0}, aSessions{0}, aRequests{0}, aBadRequests{0},
        aRtpPackets{0}, aRtpBytes{0}, aSenderReports{0}, aReceiverReports{0}, aDroppedClients{0},
        aTimedOutSessions{0};

    ~Impl();
    void Log(const char* pszFormat, ...);
    uint32_t RandomValue() { return uint32_t(random()); }

    // Loop pieces.
    void AcceptConnections();
    void ReadConnection(Connection* pConnection);
    void DrainConnection(Connection* pConnection);
    void FlushConnection(Connection* pConnection);
    void CloseConnection(uint64_t ui64Id);
    void ReadDatagrams(PlatformSocket* pSocket, bool bRtcp);
    void SendDuePackets(Clock::time_point now);
    void Housekeeping(Clock::time_point now);

    // Requests.
    void HandleRequest(Connection* pConnection, const CRtspRequest& request, int iStatus);
    void HandleFrame(Connection* pConnection, const CRtspFrame& frame);
    void Respond(Connection* pConnection, const CRtspRequest& request, CRtspResponse* pResponse);
    void Queue(Connection* pConnection, const uint8_t* pData, size_t nSize);
    int Describe(const CRtspRequest& request, const CMediaTarget& target, CRtspResponse* pResponse);
    int Setup(Connection* pConnection, const CRtspRequest& request, const CMediaTarget& target,
              Session* pSession, CRtspResponse* pResponse, Session** ppCreated);
    int Play(Session* pSession, const CRtspRequest& request, CRtspResponse* pResponse);
    void Pause(Session* pSession);
    int CheckSessionTarget(Session* pSession, const CMediaTarget& target, uint64_t* pui64Stream);

    // Files and sessions.
    int OpenFile(const CMediaTarget& target, std::shared_ptr<CServedFile>* pFile);
    void DestroySession(uint64_t ui64Handle, const char* pszWhy);
    void RemoveStream(Session* pSession, uint64_t ui64Stream);
    Stream* FindStream(Session* pSession, uint64_t ui64Stream);
    std::string SessionHeader(const Session* pSession) const;
    void Schedule(Session* pSession, Stream* pStream);
    double MediaNow(const Session* pSession, Clock::time_point now) const;
    uint32_t RtpTimeAt(const Stream* pStream, double dSeconds) const;
    void SendPacket(Session* pSession, Stream* pStream);
    void SendReport(Session* pSession, Stream* pStream, bool bBye, Clock::time_point now);
    void SendRtcp(Stream* pStream, const std::vector<uint8_t>& packet);
    void TakeReports(const std::vector<CRtcpReportBlock>& blocks, uint32_t ui32From,
                     bool bFromConnection, uint64_t ui64Connection);
    void Advance(Session* pSession, Stream* pStream);
};

CRtspServer::Impl::~Impl()
{
    // Sessions go first because their streams work on tracks owned by the files. Connection has no
    // destructor that closes its socket, so the sockets are closed by hand before the map is
    // cleared.
    sessions.clear();
    files.clear();
    for (auto& entry : connections) {
        PlatformSocketClose(entry.second->pSocket);
    }
    connections.clear();
    PlatformSocketClose(pListener);
    PlatformSocketClose(pRtp);
    PlatformSocketClose(pRtcp);
    // The network is stopped last, after the sockets, and just when Start got as far as starting
    // it.
    if (bNetwork) {
        PlatformNetworkStop();
    }
}

void CRtspServer::Impl::Log(const char* pszFormat, ...)
{
    // Without a log file the call does nothing. Text from clients, such as a request's URL, must
    // be passed as an argument and not as the format, since a percent sign in it would otherwise
    // be interpreted.
    if (config.pLog == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, pszFormat);
    vfprintf(config.pLog, pszFormat, arguments);
    va_end(arguments);
    fputc('\n', config.pLog);
    // Each line is flushed at once, so the log can be followed while the server runs and is
    // complete up to the last event if the process dies.
    fflush(config.pLog);
}

// --- Start and the loop ------------------------------------------------------------

CRtspServer::CRtspServer() = default;
CRtspServer::~CRtspServer() = default;

// Everything is built in a local Impl that becomes m_pImpl on the last step. A failure on the way
// returns early, the local object's destructor releases what was acquired so far, and the server
// still counts as not started, so Start may be called again.
MP4Err CRtspServer::Start(const CRtspServerConfig& config)
{
    if (m_pImpl != nullptr) {
        return MP4ErrAlreadyInitialized;
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative speeds;
    // Schedule divides by the speed. A timeout of 0 would make sessions expire at the next check.
    if (!(config.dSpeed > 0) || config.ui32SessionTimeoutSeconds == 0) {
        return MP4ErrInvalidParameter;
    }
    std::unique_ptr<Impl> impl(new (std::nothrow) Impl());
    if (impl == nullptr) {
        return MP4ErrOutOfMemory;
    }
    impl->config = config;
    std::random_device device;
    impl->random.seed(device());
    if (!ResolveMediaFolder(config.strFolder, &impl->folder)) {
        return MP4ErrInvalidParameter;
    }
    if (PlatformNetworkStart() != 0) {
        return MP4ErrFileIo;
    }
    // Set directly after the start succeeded, so that each early return below also stops the
    // network again.
    impl->bNetwork = true;
    char acAddress[64] = {0};
    if (PlatformResolveAddress(config.strListenAddress.c_str(), &impl->ui32Address) != 0 ||
        PlatformAddressText(impl->ui32Address, acAddress, sizeof(acAddress)) != 0) {
        return MP4ErrInvalidParameter;
    }
    impl->strAddress = acAddress;
    if (PlatformTcpListen(impl->ui32Address, config.ui16Port, &impl->pListener, &impl->ui16Port) !=
        0) {
        return MP4ErrFileIo;
    }
    // RTP and RTCP leave from one pair of ports (even, then odd) for every
    // session: what comes back is told apart by the SSRC it reports on.
    for (int iTry = 0; iTry < 64 && impl->pRtcp == nullptr; ++iTry) {
        PlatformSocket* pRtp = nullptr;
        uint16_t ui16RtpPort = 0;
        // Port 0 lets the system pick a free port, which may be odd or have a taken neighbour. If
        // this bind itself fails, further tries are pointless and the loop ends.
        if (PlatformUdpBind(impl->ui32Address, 0, &pRtp, &ui16RtpPort) != 0) {
            break;
        }
        PlatformSocket* pRtcp = nullptr;
        uint16_t ui16RtcpPort = 0;
        // If the system gives 50000, RTCP is bound to 50001 and the pair is complete. If it gives
        // 50001, or 50001 is in use, the first socket is closed and another port is tried, up to
        // 64 times.
        if (ui16RtpPort % 2 == 0 && ui16RtpPort < 65535 &&
            PlatformUdpBind(impl->ui32Address, uint16_t(ui16RtpPort + 1), &pRtcp, &ui16RtcpPort) ==
                0) {
            impl->pRtp = pRtp;
            impl->pRtcp = pRtcp;
            impl->ui16RtpPort = ui16RtpPort;
        } else {
            PlatformSocketClose(pRtp);
        }
    }
    if (impl->pRtcp == nullptr) {
        return MP4ErrFileIo;
    }
    // An NTP time has whole seconds in its upper 32 bits, so the shift leaves the second in which
    // the server started. The same number goes into each session description until the server is
    // started anew.
    impl->ui64SdpVersion = NtpTimeFromUnixSeconds(WallSeconds()) >> 32;
    impl->lastHousekeeping = impl->lastTimeoutCheck = Clock::now();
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

void CRtspServer::RequestStop()
{
    if (m_pImpl != nullptr) {
        m_pImpl->bStop.store(true);
    }
}

// Connections and sessions are the numbers open now, the other values are running totals. The
// counters are read one after another while the loop goes on, so they need not match one another
// to the last packet.
CRtspServerStatistics CRtspServer::Statistics() const
{
    CRtspServerStatistics statistics;
    if (m_pImpl == nullptr) {
        return statistics;
    }
    const Impl& i = *m_pImpl;
    statistics.ui64Connections = i.aConnections.load();
    statistics.ui64Sessions = i.aSessions.load();
    statistics.ui64Requests = i.aRequests.load();
    statistics.ui64BadRequests = i.aBadRequests.load();
    statistics.ui64RtpPackets = i.aRtpPackets.load();
    statistics.ui64RtpBytes = i.aRtpBytes.load();
    statistics.ui64SenderReports = i.aSenderReports.load();
    statistics.ui64ReceiverReports = i.aReceiverReports.load();
    statistics.ui64DroppedClients = i.aDroppedClients.load();
    statistics.ui64TimedOutSessions = i.aTimedOutSessions.load();
    return statistics;
}

// The calling thread stays here until RequestStop is called or the poll fails. Each round sends
// what is due before it waits, so that a busy socket cannot hold back the packets.
MP4Err CRtspServer::Run()
{
    if (m_pImpl == nullptr) {
        return MP4ErrInvalidState;
    }
    Impl& impl = *m_pImpl;
    std::vector<PlatformPollEntry> entries;
    std::vector<uint64_t> entryConnections;
    while (!impl.bStop.load()) {
        Clock::time_point now = Clock::now();
        impl.SendDuePackets(now);
        if (Seconds(now - impl.lastHousekeeping) >= kHousekeepingSeconds) {
            impl.Housekeeping(now);
            impl.lastHousekeeping = now;
        }

        // Wait for the sockets until the next packet or housekeeping is due.
        double dWait = impl.sessions.empty() ? 4 * kHousekeepingSeconds : kHousekeepingSeconds;
        if (!impl.schedule.empty()) {
            // The clock is read again because sending took time since the start of the round. The
            // top entry may be a stale one; that merely ends the wait early, and the next round
            // throws the entry away.
            dWait = std::min(dWait, Seconds(impl.schedule.top().when - Clock::now()));
        }
        // Rounded up, so 0.0123 seconds gives 13 ms. Rounding down would turn a wait of less than
        // a millisecond into 0 and make the loop spin until the packet is due.
        int32_t i32WaitMs = dWait <= 0 ? 0 : int32_t(ceil(dWait * 1000));
        entries.clear();
        entryConnections.clear();
        PlatformPollEntry entry;
        entry.ui16Wanted = kPlatformPollRead;
        // The order is fixed: listener, RTP, RTCP at positions 0 to 2, which the checks after the
        // poll rely on, and connections from 3 on. entryConnections runs parallel to entries, with
        // 0 for these three.
        for (PlatformSocket* pSocket : {impl.pListener, impl.pRtp, impl.pRtcp}) {
            entry.pSocket = pSocket;
            entries.push_back(entry);
            entryConnections.push_back(0);
        }
        // After a failed accept the pending connection would make the listener ready at once and
        // the loop would spin; asking for nothing on it until acceptAgain prevents that.
        if (now < impl.acceptAgain) {
            entries[0].ui16Wanted = 0;
        }
        for (auto& connectionEntry : impl.connections) {
            Connection* pConnection = connectionEntry.second.get();
            entry.pSocket = pConnection->pSocket;
            // A closing connection is not read until its output is out, then it is read again to
            // be drained. Writing is asked for only while something is queued, since an idle
            // socket can nearly always be written and the poll would return immediately.
            entry.ui16Wanted = uint16_t(
                (pConnection->bClosing && !pConnection->bLingering ? 0 : kPlatformPollRead) |
                (pConnection->Queued() > 0 ? kPlatformPollWrite : 0));
            entries.push_back(entry);
            entryConnections.push_back(pConnection->ui64Id);
        }
        int iReady = PlatformPoll(entries.data(), uint32_t(entries.size()), i32WaitMs);
        if (iReady < 0) {
            return MP4ErrFileIo;
        }
        if (iReady == 0) {
            continue;
        }
        if (entries[0].ui16Ready & kPlatformPollRead) {
            impl.AcceptConnections();
        }
        if (entries[1].ui16Ready & kPlatformPollRead) {
            impl.ReadDatagrams(impl.pRtp, false);
        }
        if (entries[2].ui16Ready & kPlatformPollRead) {
            impl.ReadDatagrams(impl.pRtcp, true);
        }
        for (size_t i = 3; i < entries.size(); ++i) {
            auto it = impl.connections.find(entryConnections[i]);
            if (it == impl.connections.end()) {
                continue;
            }
            Connection* pConnection = it->second.get();
            // Lingering is tested first because a lingering connection is also closing: its bytes
            // are dropped by DrainConnection, not parsed as requests.
            if ((entries[i].ui16Ready & kPlatformPollRead) && pConnection->bLingering) {
                impl.DrainConnection(pConnection);
            } else if ((entries[i].ui16Ready & kPlatformPollRead) && !pConnection->bClosing) {
                impl.ReadConnection(pConnection);
            }
            // The connection may have died while it was read just above; FlushConnection checks
            // bDead and then sends nothing.
            if (entries[i].ui16Ready & kPlatformPollWrite) {
                impl.FlushConnection(pConnection);
            }
        }
        // Connections that ended in this round.
        std::vector<uint64_t> ended;
        Clock::time_point end = Clock::now();
        for (auto& connectionEntry : impl.connections) {
            Connection* pConnection = connectionEntry.second.get();
            // The client has closed its side and has all its answers, so no unread data can arrive
            // any more and there is no need to linger.
            if (pConnection->bClosing && pConnection->bPeerClosed && pConnection->Queued() == 0) {
                pConnection->bDead = true;
            }
            // The last answer is out. Ending the sending side tells the client that nothing more
            // comes, while the receiving side stays open for DrainConnection until lingerEnd.
            if (pConnection->bClosing && !pConnection->bLingering && pConnection->Queued() == 0 &&
                !pConnection->bDead) {
                pConnection->bLingering = true;
                pConnection->lingerEnd = end + Duration(kLingerSeconds);
                if (PlatformSocketShutdownSend(pConnection->pSocket) != 0) {
                    pConnection->bDead = true;
                }
            }
            if (pConnection->bDead || (pConnection->bLingering && end >= pConnection->lingerEnd)) {
                ended.push_back(pConnection->ui64Id);
            }
        }
        // Ids were collected first because CloseConnection erases from the map that the loop above
        // walks through. The two shutdown loops below copy their keys for the same reason.
        for (uint64_t ui64Id : ended) {
            impl.CloseConnection(ui64Id);
        }
    }
    // Sessions are ended before the connections, so the log names the stop as the reason; the
    // other way round, interleaved sessions would be logged as having lost their connection.
    std::vector<uint64_t> handles;
    for (auto& sessionEntry : impl.sessions) {
        handles.push_back(sessionEntry.first);
    }
    for (uint64_t ui64Handle : handles) {
        impl.DestroySession(ui64Handle, "server stopping");
    }
    std::vector<uint64_t> ids;
    for (auto& connectionEntry : impl.connections) {
        ids.push_back(connectionEntry.first);
    }
    for (uint64_t ui64Id : ids) {
        impl.CloseConnection(ui64Id);
    }
    return MP4ErrNone;
}

void CRtspServer::Impl::AcceptConnections()
{
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        PlatformSocket* pSocket = nullptr;
        uint32_t ui32Peer = 0;
        uint16_t ui16PeerPort = 0;
        int iResult = PlatformTcpAccept(pListener, &pSocket, &ui32Peer, &ui16PeerPort);
        if (iResult != kPlatformSocketOk) {
            if (iResult != kPlatformSocketWouldBlock) {
                // No descriptor or memory for the connection: it stays
                // waiting, and the listener would be ready at once again.
                acceptAgain = Clock::now() + Duration(kAcceptPauseSeconds);
            }
            return;
        }
        // Over the limit the client gets a bare 503 and is closed. Its request has not been read,
        // so there is no CSeq to repeat. The size is reduced by one to leave out the string's
        // closing zero, and a failed send is ignored.
        if (connections.size() >= config.ui32MaxConnections) {
            static const char kBusy[] = "RTSP/1.0 503 Service Unavailable\r\n\r\n";
            uint32_t ui32Sent = 0;
            (void)PlatformSocketSend(pSocket, reinterpret_cast<const uint8_t*>(kBusy),
                                     uint32_t(sizeof(kBusy) - 1), &ui32Sent);
            PlatformSocketClose(pSocket);
            continue;
        }
        std::unique_ptr<Connection> connection(new (std::nothrow) Connection());
        if (connection == nullptr) {
            PlatformSocketClose(pSocket);
            return;
        }
        char acPeer[64] = {0};
        (void)PlatformAddressText(ui32Peer, acPeer, sizeof(acPeer));
        connection->ui64Id = ui64NextId++;
        connection->pSocket = pSocket;
        connection->ui32PeerAddress = ui32Peer;
        connection->ui16PeerPort = ui16PeerPort;
        connection->strPeer = std::string(acPeer) + ":" + std::to_string(ui16PeerPort);
        connection->lastActivity = Clock::now();
        // std::move is just a cast here. The pointer changes hands in the assignment itself, after
        // the id has been read through it for the key.
        connections[connection->ui64Id] = std::move(connection);
        aConnections.store(connections.size());
    }
}

// Receives into the parser's own buffer and handles what is complete after each receive. Answers
// pile up in the output and are flushed together at the end, so several requests sent in one go
// are answered in order and with few sends.
void CRtspServer::Impl::ReadConnection(Connection* pConnection)
{
    for (uint32_t ui32Read = 0; ui32Read < kReadsPerRound; ++ui32Read) {
        uint32_t ui32Room = 0;
        uint8_t* pSpace = pConnection->input.Space(&ui32Room);
        // Without room nothing can be received, and a receive of 0 bytes could not be told from
        // progress. The connection is given up.
        if (pSpace == nullptr || ui32Room == 0) {
            pConnection->bDead = true;
            return;
        }
        uint32_t ui32Received = 0;
        int iResult = PlatformSocketReceive(pConnection->pSocket, pSpace, ui32Room, &ui32Received);
        if (iResult == kPlatformSocketWouldBlock) {
            break;
        }
        if (iResult == kPlatformSocketClosed) {
            // The client has said all it will: what it sent still counts (a
            // TEARDOWN, say) and gets its answers, if it still takes them.
            pConnection->bClosing = true;
            // Leaving the loop and not returning matters here: the flush at the end still sends
            // the answers to requests handled in earlier passes, and Run then closes the
            // connection without a linger.
            pConnection->bPeerClosed = true;
            break;
        }
        if (iResult != kPlatformSocketOk) {
            pConnection->bDead = true;
            return;
        }
        pConnection->input.Commit(ui32Received);
        pConnection->lastActivity = Clock::now();
        // Whatever is whole is handled before more is read.
        for (;;) {
            // Fresh objects for each item, so headers or a body from the previous request cannot
            // show up in the next one.
            CRtspRequest request;
            CRtspFrame frame;
            int iStatus = 0;
            RtspInputKind iKind = pConnection->input.Next(&request, &frame, &iStatus);
            if (iKind == RtspInputKind::NeedMore) {
                break;
            }
            if (iKind == RtspInputKind::Frame) {
                HandleFrame(pConnection, frame);
                continue;
            }
            if (iKind == RtspInputKind::Fatal) {
                ++aRequests;
                ++aBadRequests;
                Log("%s: unreadable request, answered %d and closed", pConnection->strPeer.c_str(),
                    iStatus);
                // The response has no CSeq, as none could be read from such input. Nothing behind
                // this point in the stream can be understood, so the connection is set to close
                // once the answer is out.
                CRtspResponse response = ServerResponse(iStatus, nullptr);
                response.Add("Connection", "close");
                std::string strText = response.Text();
                Queue(pConnection, reinterpret_cast<const uint8_t*>(strText.data()),
                      strText.size());
                pConnection->bClosing = true;
                FlushConnection(pConnection);
                return;
            }
            HandleRequest(pConnection, request, iStatus);
            // Handling a request can kill the connection, for example when Queue passes its limit
            // or a send fails while PLAY sends its first packets. Requests still in the buffer are
            // then left unhandled.
            if (pConnection->bDead || pConnection->bClosing) {
                return;
            }
        }
    }
    FlushConnection(pConnection);
}

void CRtspServer::Impl::DrainConnection(Connection* pConnection)
{
    // Anything other than data or would-block, including the client closing, ends the linger.
    // lastActivity is left alone, so a client that keeps sending cannot stretch the time set in
    // lingerEnd.
    for (uint32_t ui32Read = 0; ui32Read < kReadsPerRound; ++ui32Read) {
        uint8_t aui8Dropped[4096];
        uint32_t ui32Received = 0;
        int iResult = PlatformSocketReceive(pConnection->pSocket, aui8Dropped, sizeof(aui8Dropped),
                                            &ui32Received);
        if (iResult == kPlatformSocketWouldBlock) {
            return;
        }
        if (iResult != kPlatformSocketOk) {
            pConnection->bDead = true;
            return;
        }
    }
}

// Appends to the connection's output without sending; callers flush afterwards. The buffer may be
// trimmed or moved here, so pointers into it from before the call are no longer valid. On a dead
// connection the bytes are dropped.
void CRtspServer::Impl::Queue(Connection* pConnection, const uint8_t* pData, size_t nSize)
{
    if (pConnection->bDead) {
        return;
    }
    // The sent part is cut off only when it makes up at least half of the buffer. With 1000 bytes
    // and 400 sent nothing moves; with 500 sent, the other 500 move to the front. Trimming on each
    // call would shift the same waiting bytes again and again.
    if (pConnection->nOutputStart > 0 &&
        pConnection->nOutputStart >= pConnection->output.size() / 2) {
        pConnection->output.erase(
            pConnection->output.begin(),
            pConnection->output.begin() + ptrdiff_t(pConnection->nOutputStart));
        pConnection->nOutputStart = 0;
    }
    pConnection->output.insert(pConnection->output.end(), pData, pData + nSize);
    // Checked after appending, so exactly ui32MaxQueuedBytes is still allowed and one byte more
    // drops the client. Callers must look at bDead after queuing if they go on using the output.
    if (pConnection->Queued() > config.ui32MaxQueuedBytes) {
        // A client that does not keep up is let go rather than allowed to
        // make the server hold everything for it.
        ++aDroppedClients;
        Log("%s: dropped, %zu bytes waiting", pConnection->strPeer.c_str(), pConnection->Queued());
        pConnection->bDead = true;
    }
}

void CRtspServer::Impl::FlushConnection(Connection* pConnection)
{
    while (!pConnection->bDead && pConnection->Queued() > 0) {
        uint32_t ui32Sent = 0;
        size_t nQueued = pConnection->Queued();
        // At most 1 MiB (1u << 20) per call, which also keeps the size within the 32 bits the
        // function takes. The loop carries on with the rest.
        int iResult = PlatformSocketSend(pConnection->pSocket,
                                         pConnection->output.data() + pConnection->nOutputStart,
                                         uint32_t(std::min<size_t>(nQueued, 1u << 20)), &ui32Sent);
        // The system's buffer is full or took nothing. The rest stays queued, and Run asks for the
        // socket to become writable and calls again.
        if (iResult == kPlatformSocketWouldBlock ||
            (iResult == kPlatformSocketOk && ui32Sent == 0)) {
            return;
        }
        if (iResult != kPlatformSocketOk) {
            pConnection->bDead = true;
            return;
        }
        pConnection->nOutputStart += ui32Sent;
        // A client that takes what is sent is still there, whether or not
        // it speaks: the sessions it plays over this connection live on.
        pConnection->lastActivity = Clock::now();
    }
    if (pConnection->Queued() == 0) {
        // clear keeps the memory, so the next packets can be queued without a new allocation.
        pConnection->output.clear();
        pConnection->nOutputStart = 0;
    }
}

// Takes out the interleaved streams of this connection before the connection itself. UDP streams
// are untouched: their session goes on without the connection and the client can name it from
// another one.
void CRtspServer::Impl::CloseConnection(uint64_t ui64Id)
{
    auto it = connections.find(ui64Id);
    if (it == connections.end()) {
        return;
    }
    // Sessions that play over this connection cannot go on without it.
    std::vector<uint64_t> orphans;
    for (auto& sessionEntry : sessions) {
        Session* pSession = sessionEntry.second.get();
        // Two steps, because RemoveStream erases from the vector being walked. Sessions left empty
        // are likewise noted first and destroyed after the loop over sessions.
        std::vector<uint64_t> lost;
        for (const std::unique_ptr<Stream>& stream : pSession->streams) {
            if (stream->bTcp && stream->ui64Connection == ui64Id) {
                lost.push_back(stream->ui64Id);
            }
        }
        for (uint64_t ui64Stream : lost) {
            RemoveStream(pSession, ui64Stream);
        }
        // A session with no streams that lost none here is not this connection's business and is
        // left alone. One that still has streams elsewhere stays as well.
        if (!lost.empty() && pSession->streams.empty()) {
            orphans.push_back(pSession->ui64Handle);
        }
    }
    for (uint64_t ui64Handle : orphans) {
        DestroySession(ui64Handle, "its connection closed");
    }
    PlatformSocketClose(it->second->pSocket);
    connections.erase(it);
    aConnections.store(connections.size());
}

void CRtspServer::Impl::ReadDatagrams(PlatformSocket* pSocket, bool bRtcp)
{
    uint8_t aui8Buffer[2048];
    for (int i = 0; i < kDatagramsPerRound; ++i) {
        uint32_t ui32Received = 0, ui32From = 0;
        uint16_t ui16FromPort = 0;
        // Would-block and errors both end the round for this socket. A report that is longer than
        // the buffer is of no concern to the other datagrams, which are received one by one.
        if (PlatformUdpReceiveFrom(pSocket, aui8Buffer, sizeof(aui8Buffer), &ui32Received,
                                   &ui32From, &ui16FromPort) != kPlatformSocketOk) {
            return;
        }
        // What arrives at the RTP port (clients open their way through
        // firewalls with it) is of no use.
        if (!bRtcp) {
            // The datagram still had to be read: left in the socket, it would keep the poll
            // returning at once.
            continue;
        }
        std::vector<CRtcpReportBlock> blocks;
        std::vector<uint32_t> byes;
        if (ParseRtcpCompound(aui8Buffer, ui32Received, &blocks, &byes)) {
            TakeReports(blocks, ui32From, false, 0);
        }
    }
}

void CRtspServer::Impl::HandleFrame(Connection* pConnection, const CRtspFrame& frame)
{
    std::vector<CRtcpReportBlock> blocks;
    std::vector<uint32_t> byes;
    // RTCP from the client on the odd channel of a stream; RTP from a
    // client is not asked for and is dropped.
    if (frame.ui8Channel % 2 == 1 &&
        ParseRtcpCompound(frame.data.data(), frame.data.size(), &blocks, &byes)) {
        TakeReports(blocks, pConnection->ui32PeerAddress, true, pConnection->ui64Id);
    }
}

// Receiver reports keep a session alive; only those from where the stream
// goes are believed.
void CRtspServer::Impl::TakeReports(const std::vector<CRtcpReportBlock>& blocks, uint32_t ui32From,
                                    bool bFromConnection, uint64_t ui64Connection)
{
    for (const CRtcpReportBlock& block : blocks) {
        // A report names the source it speaks of by SSRC. One that is not in the map belongs to a
        // stream that has ended or was not sent from here, and is skipped without affecting the
        // other blocks.
        auto it = streamsBySsrc.find(block.ui32SourceSsrc);
        if (it == streamsBySsrc.end()) {
            continue;
        }
        auto sessionIt = sessions.find(it->second.first);
        if (sessionIt == sessions.end()) {
            continue;
        }
        Session* pSession = sessionIt->second.get();
        Stream* pStream = FindStream(pSession, it->second.second);
        // An interleaved stream takes reports just from its own connection, a UDP stream just from
        // its client's address; the sending port is not compared. Without this, a report from
        // elsewhere could keep an abandoned session alive.
        if (pStream == nullptr || pStream->bTcp != bFromConnection ||
            (bFromConnection ? pStream->ui64Connection != ui64Connection
                             : pStream->ui32ClientAddress != ui32From)) {
            continue;
        }
        ++pStream->ui64Reports;
        pStream->ui8FractionLost = block.ui8FractionLost;
        pStream->i32CumulativeLost = block.i32CumulativeLost;
        pStream->ui32Jitter = block.ui32Jitter;
        pSession->lastActivity = Clock::now();
        ++aReceiverReports;
    }
}

// --- Requests -----------------------------------------------------------------------

void CRtspServer::Impl::Respond(Connection* pConnection, const CRtspRequest& request,
                                CRtspResponse* pResponse)
{
    // Logs and queues, but does not send. ReadConnection flushes after the requests at hand, so
    // responses keep the order of the requests.
    Log("%s: %s %s -> %d", pConnection->strPeer.c_str(), request.strMethod.c_str(),
        request.strUri.c_str(), pResponse->Status());
    std::string strText = pResponse->Text();
    Queue(pConnection, reinterpret_cast<const uint8_t*>(strText.data()), strText.size());
}

void CRtspServer::Impl::HandleRequest(Connection* pConnection, const CRtspRequest& request,
                                      int iStatus)
{
    // The checks run from general to specific: syntax, CSeq, Require, session, method allowed in
    // the state, URL, and then the method itself. The first that fails sets the status of the one
    // response the request gets.
    ++aRequests;
    uint32_t ui32Cseq = 0;
    const std::string* pstrCseq = request.Find("CSeq");
    bool bHaveCseq = pstrCseq != nullptr && ParseRtspCseq(*pstrCseq, &ui32Cseq);
    // Every request carries its sequence number (RFC 2326 12.17).
    if (iStatus == 0 && !bHaveCseq) {
        iStatus = 400;
    }
    // Builds a new response for an error, so headers already added to the 200 response below do
    // not leak into it. CSeq is repeated if it could be read, even when the request is bad in
    // another way.
    auto answer = [&](int iCode) {
        if (iCode == 400 || iCode == 413 || iCode == 414) {
            ++aBadRequests;
        }
        CRtspResponse response = ServerResponse(iCode, bHaveCseq ? &ui32Cseq : nullptr);
        if (iCode == 405 || iCode == 455) {
            response.Add("Allow", kRtspPublicMethods);
        }
        Respond(pConnection, request, &response);
    };
    if (iStatus != 0) {
        answer(iStatus);
        return;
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
    Session* pSession = nullptr;
    const std::string* pstrSession = request.Find("Session");
    if (pstrSession != nullptr) {
        // An identifier that is not known, perhaps because the session timed out, gets 454. This
        // is tested before the method is, so even OPTIONS with an old session is refused.
        auto it = sessionsById.find(RtspSessionId(*pstrSession));
        if (it == sessionsById.end()) {
            answer(454);
            return;
        }
        pSession = sessions[it->second].get();
        // Any request that names the session counts as a sign of life, also one that is refused
        // further down.
        pSession->lastActivity = Clock::now();
    }
    RtspState iState = pSession == nullptr ? RtspState::Init : pSession->iState;
    // Besides checking the state, this is what turns away methods the server does not know. The
    // code below depends on it: whatever is left at the end of the function is handled as PAUSE.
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
    if (!ParseMediaTarget(strPath, &target)) {
        answer(404);
        return;
    }

    if (strMethod == "DESCRIBE") {
        int iCode = Describe(request, target, &response);
        if (iCode != 200) {
            answer(iCode);
            return;
        }
        Respond(pConnection, request, &response);
        return;
    }
    if (strMethod == "SETUP") {
        Session* pCreated = nullptr;
        int iCode = Setup(pConnection, request, target, pSession, &response, &pCreated);
        if (iCode != 200) {
            answer(iCode);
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
    // The stream id stays 0 when the URL names the whole presentation, and TEARDOWN below tells
    // the two cases apart by it.
    uint64_t ui64Stream = 0;
    int iTarget = CheckSessionTarget(pSession, target, &ui64Stream);
    if (strMethod == "TEARDOWN") {
        // 460 means that the URL names one stream out of several. PLAY and PAUSE refuse that,
        // since streams run on one session clock, but a teardown can take such a stream out.
        if (iTarget != 0 && iTarget != 460) {
            answer(iTarget);
            return;
        }
        // With two streams, the first track's TEARDOWN removes that stream and keeps the session.
        // The second track's finds a single stream left and ends the session, as the
        // presentation's URL would at any time.
        if (ui64Stream != 0 && pSession->streams.size() > 1) {
            // One stream of several leaves the session.
            RemoveStream(pSession, ui64Stream);
            response.Add("Session", SessionHeader(pSession));
        } else {
            // pSession is gone after this call and must not be used, so this branch adds no
            // Session header.
            DestroySession(pSession->ui64Handle, "torn down");
        }
        Respond(pConnection, request, &response);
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
        // The response is queued before any packet. On an interleaved connection both share the
        // output, and the client has to see the answer with its RTP-Info ahead of the first frame.
        Respond(pConnection, request, &response);
        SendDuePackets(Clock::now());
        return;
    }
    // PAUSE.
    Pause(pSession);
    response.Add("Session", SessionHeader(pSession));
    Respond(pConnection, request, &response);
}

int CRtspServer::Impl::OpenFile(const CMediaTarget& target, std::shared_ptr<CServedFile>* pFile)
{
    std::filesystem::path path;
    if (!ResolveMediaFile(folder, target.segments, &path)) {
        return 404;
    }
    std::string strKey = path.u8string();
    auto it = files.find(strKey);
    // A cached file is reused if it has not changed on disk. Otherwise it is opened afresh and
    // replaces the entry, which costs new clients the parsing but gives them the current content.
    if (it != files.end() && !it->second.file->ChangedOnDisk()) {
        it->second.lastUsed = Clock::now();
        *pFile = it->second.file;
        return 200;
    }
    std::shared_ptr<CServedFile> file(new (std::nothrow) CServedFile());
    if (file == nullptr) {
        return 500;
    }
    MP4Err err = file->Open(path);
    if (err != MP4ErrNone) {
        // Not a hinted MP4 or 3GP file: nothing here to play.
        Log("%s: not served: %s (%d)", strKey.c_str(),
            err == MP4ErrNotAvailable ? "no hint track" : "unreadable", int(err));
        return 404;
    }
    // Sessions still playing the old file keep it until they end.
    files[strKey] = CachedFile{file, Clock::now()};
    *pFile = file;
    return 200;
}

int CRtspServer::Impl::Describe(const CRtspRequest& request, const CMediaTarget& target,
                                CRtspResponse* pResponse)
{
    // Descriptions exist for a whole presentation; the URL of a single track is answered with 404.
    if (target.bTrack) {
        return 404;
    }
    std::shared_ptr<CServedFile> file;
    int iCode = OpenFile(target, &file);
    if (iCode != 200) {
        return iCode;
    }
    // Relative control URLs resolve against the presentation's URL as a
    // folder (RFC 2326 C.1.1).
    std::string strBase = request.strUri.substr(0, request.strUri.find_first_of("?#"));
    if (strBase.back() != '/') {
        strBase += '/';
    }
    pResponse->Add("Content-Base", strBase);
    pResponse->SetBody("application/sdp", file->Describe(strAddress, ui64SdpVersion));
    return 200;
}

// Adds one stream to a session, or makes the session first when the request names none. The new
// stream is built and checked on the side, and the session is changed at the end, so a SETUP that
// is refused leaves an existing stream of the same track as it was.
int CRtspServer::Impl::Setup(Connection* pConnection, const CRtspRequest& request,
                             const CMediaTarget& target, Session* pSession,
                             CRtspResponse* pResponse, Session** ppCreated)
{
    if (!target.bTrack) {
        // A stream is set up by its own URL, not the presentation's.
        return 459;
    }
    std::shared_ptr<CServedFile> file;
    int iCode = OpenFile(target, &file);
    if (iCode != 200) {
        return iCode;
    }
    if (pSession != nullptr && pSession->file->Path() != file->Path()) {
        // One session plays one presentation.
        return 459;
    }
    // If the file changed on disk, OpenFile has just returned a newer one. The session's own file
    // is used instead, so that all its tracks come from the same content.
    if (pSession != nullptr) {
        file = pSession->file;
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
    // The first usable transport wins, in the client's order of preference. UDP needs client
    // ports, and a destination, if given, has to be the client's own address; an entry that fails
    // is skipped and the next one tried.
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
            uint32_t ui32Destination = 0;
            if (!transport.strDestination.empty() &&
                (PlatformResolveAddress(transport.strDestination.c_str(), &ui32Destination) != 0 ||
                 ui32Destination != pConnection->ui32PeerAddress)) {
                continue;
            }
        }
        pChosen = &transport;
        break;
    }
    if (pChosen == nullptr) {
        return 461;
    }

    // The limit applies to new sessions. Adding a stream to one that exists is still possible when
    // the server is full.
    if (pSession == nullptr && sessions.size() >= config.ui32MaxSessions) {
        return 453;
    }

    std::unique_ptr<Stream> stream(new (std::nothrow) Stream());
    if (stream == nullptr) {
        return 500;
    }
    stream->ui64Id = ui64NextId++;
    stream->pTrack = pTrack;
    stream->strUrl = request.strUri;
    do {
        // Drawn again until it is neither 0 nor in use, because reports are matched to streams by
        // this number alone.
        stream->ui32Ssrc = RandomValue();
    } while (stream->ui32Ssrc == 0 || streamsBySsrc.count(stream->ui32Ssrc) != 0);
    stream->ui16NextSequence = uint16_t(RandomValue());
    stream->ui32TimestampBase = RandomValue();
    if (stream->assembler.OpenShared(&pTrack->owner, stream->ui32Ssrc) != MP4ErrNone) {
        return 500;
    }
    stream->bTcp = pChosen->bTcp;
    std::string strTransport;
    if (pChosen->bTcp) {
        // The channels asked for, unless another stream on this connection
        // has them: then the first free pair.
        std::vector<bool> used(256, false);
        for (auto& sessionEntry : sessions) {
            for (const std::unique_ptr<Stream>& other : sessionEntry.second->streams) {
                // When a track is set up again, its old stream is about to be removed, so its
                // channels count as free and the client can ask for the same pair again.
                bool bReplaced = sessionEntry.second.get() == pSession && other->pTrack == pTrack;
                if (other->bTcp && other->ui64Connection == pConnection->ui64Id && !bReplaced) {
                    used[other->ui8RtpChannel] = used[other->ui8RtcpChannel] = true;
                }
            }
        }
        uint32_t ui32Rtp = pChosen->bHasInterleaved ? pChosen->ui8RtpChannel : 0;
        uint32_t ui32Rtcp = pChosen->bHasInterleaved ? pChosen->ui8RtcpChannel : 1;
        // If video has 0-1 and the client asks for 0-1 again for audio, the search below passes
        // over 0 and settles on 2-3. A request with the same channel for both RTP and RTCP is also
        // given a new pair.
        if (used[ui32Rtp] || used[ui32Rtcp] || ui32Rtp == ui32Rtcp) {
            ui32Rtp = 256;
            for (uint32_t c = 0; c + 1 < 256; c += 2) {
                if (!used[c] && !used[c + 1]) {
                    ui32Rtp = c;
                    break;
                }
            }
            // 256 lies outside the one-byte channel range and so marks that no even-odd pair was
            // free.
            if (ui32Rtp == 256) {
                return 461;
            }
            ui32Rtcp = ui32Rtp + 1;
        }
        stream->ui64Connection = pConnection->ui64Id;
        stream->ui8RtpChannel = uint8_t(ui32Rtp);
        stream->ui8RtcpChannel = uint8_t(ui32Rtcp);
        strTransport = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(ui32Rtp) + "-" +
                       std::to_string(ui32Rtcp);
    } else {
        // The address is taken from the connection and not from the request; the client chooses
        // just the ports.
        stream->ui32ClientAddress = pConnection->ui32PeerAddress;
        stream->ui16ClientRtpPort = pChosen->ui16ClientRtpPort;
        stream->ui16ClientRtcpPort = pChosen->ui16ClientRtcpPort;
        char acClient[64] = {0};
        (void)PlatformAddressText(stream->ui32ClientAddress, acClient, sizeof(acClient));
        strTransport =
            "RTP/AVP;unicast;destination=" + std::string(acClient) + ";source=" + strAddress +
            ";client_port=" + std::to_string(pChosen->ui16ClientRtpPort) + "-" +
            std::to_string(pChosen->ui16ClientRtcpPort) +
            ";server_port=" + std::to_string(ui16RtpPort) + "-" + std::to_string(ui16RtpPort + 1);
    }
    strTransport += ";ssrc=" + Hex32(stream->ui32Ssrc);

    if (pSession == nullptr) {
        std::unique_ptr<Session> session(new (std::nothrow) Session());
        if (session == nullptr) {
            return 500;
        }
        session->ui64Handle = ui64NextId++;
        // 64 bits from the system's source: not to be guessed by another
        // client.
        std::random_device device;
        do {
            // Two 32-bit values give 16 hexadecimal digits. They come from random_device and not
            // from the member generator, whose later output can be worked out from enough earlier
            // values, such as the SSRCs clients see.
            session->strId = Hex32(device()) + Hex32(device());
        } while (sessionsById.count(session->strId) != 0);
        session->file = file;
        session->dEnd = file->Duration();
        session->lastActivity = Clock::now();
        // The plain pointer stays valid after the move below, since the map takes over the object
        // without relocating it.
        pSession = session.get();
        sessionsById[session->strId] = session->ui64Handle;
        sessions[session->ui64Handle] = std::move(session);
        aSessions.store(sessions.size());
        *ppCreated = pSession;
        Log("session %s: %s", pSession->strId.c_str(), file->Path().u8string().c_str());
    }
    // Setting a stream up again replaces its transport.
    for (const std::unique_ptr<Stream>& other : pSession->streams) {
        // The loop has to end right after the removal, which erases from the vector it walks
        // through. One match is enough, because this very step keeps a track from having two
        // streams in a session.
        if (other->pTrack == pTrack) {
            RemoveStream(pSession, other->ui64Id);
            break;
        }
    }
    // From here on reports for the new SSRC find the stream. The id is read before push_back,
    // which leaves the local pointer empty.
    streamsBySsrc[stream->ui32Ssrc] = {pSession->ui64Handle, stream->ui64Id};
    pSession->streams.push_back(std::move(stream));
    pResponse->Add("Transport", strTransport);
    pResponse->Add("Session", SessionHeader(pSession));
    return 200;
}

// The request URL names the session's presentation (0, ui64Stream 0) or
// one of its streams (0 with the stream when it is the only one, 460 when
// there are more).
int CRtspServer::Impl::CheckSessionTarget(Session* pSession, const CMediaTarget& target,
                                          uint64_t* pui64Stream)
{
    *pui64Stream = 0;
    std::filesystem::path path;
    // The path is resolved the same way as in OpenFile, so different spellings of a URL that lead
    // to the same file are accepted. A session id used with another file's URL gets 404.
    if (!ResolveMediaFile(folder, target.segments, &path) || path != pSession->file->Path()) {
        return 404;
    }
    if (!target.bTrack) {
        return 0;
    }
    for (const std::unique_ptr<Stream>& stream : pSession->streams) {
        if (stream->pTrack->ui32TrackId == target.ui32TrackId) {
            *pui64Stream = stream->ui64Id;
            return pSession->streams.size() == 1 ? 0 : 460;
        }
    }
    return 404;
}

// Checks the range, halts what is playing, moves the streams if a seek is wanted, then starts the
// session clock and schedules the packet each stream holds. The response tells the position,
// sequence number and timestamp at which the client has to expect each stream.
int CRtspServer::Impl::Play(Session* pSession, const CRtspRequest& request,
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
        // A start exactly at the duration is still accepted; just a later one gets 457.
        if (!range.bNow && range.dStart > pSession->file->Duration()) {
            return 457;
        }
    }
    // The refusals above all came before any change, so a PLAY with a bad Range leaves a running
    // session playing.
    Clock::time_point now = Clock::now();
    // The first PLAY seeks even without a Range, or with "now", and then starts at 0. Later ones
    // seek only for a Range with a start time, and otherwise resume where Pause left off.
    bool bSeek = (pstrRange != nullptr && !range.bNow) || !pSession->bStarted;
    double dTarget = pstrRange != nullptr && !range.bNow ? range.dStart : 0;
    // A PLAY while playing takes effect at once (a seek, or a new end):
    // the stream goes on from where it stands.
    Pause(pSession);
    if (bSeek) {
        // Each stream starts at its own sync sample at or before the time;
        // the earliest of them is where the session's clock starts, so that
        // every stream's packets keep their places relative to the others.
        double dStart = dTarget;
        // Sample numbers in MP4 files start at 1, so 1 is the beginning of the track, and also the
        // fallback when no sync sample is found.
        std::vector<uint32_t> starts(pSession->streams.size(), 1);
        for (size_t i = 0; i < pSession->streams.size(); ++i) {
            Stream* pStream = pSession->streams[i].get();
            uint32_t ui32Scale = pStream->pTrack->ui32TimeScale;
            // Seconds to the track's own units: 10 seconds at a time scale of 90000 is 900000.
            uint64_t ui64Time = uint64_t(llround(dTarget * ui32Scale));
            uint64_t ui64SampleTime = 0;
            if (pStream->assembler.FindSyncStart(ui64Time, &starts[i], &ui64SampleTime) !=
                MP4ErrNone) {
                starts[i] = 1;
                ui64SampleTime = 0;
            }
            // For a request of 10 s with video syncing at 8 s and audio at 9.98 s, the session
            // clock starts at 8. Video goes out at once, and audio follows about 1.98 s later at
            // normal speed.
            dStart = std::min(dStart, double(ui64SampleTime) / ui32Scale);
        }
        for (size_t i = 0; i < pSession->streams.size(); ++i) {
            Stream* pStream = pSession->streams[i].get();
            pStream->bEnded = false;
            pStream->bByeSent = false;
            pStream->bHavePacket = false;
            if (pStream->assembler.StartAt(starts[i]) == MP4ErrNone) {
                // Pause has left the state at Ready, so Advance does not measure this packet
                // against dEnd, which still belongs to the previous PLAY. The loop further down
                // does that with the new end.
                Advance(pSession, pStream);
            } else {
                pStream->bEnded = true;
            }
        }
        pSession->dPosition = dStart;
    }
    double dDuration = pSession->file->Duration();
    // An end past the file's duration is cut to it; without an end, playing goes to the end of the
    // file.
    pSession->dEnd = range.bHasEnd ? std::min(range.dEnd, dDuration) : dDuration;
    // Packets past the end of the range stay where they are.
    for (const std::unique_ptr<Stream>& stream : pSession->streams) {
        // The end is applied only if it lies before the duration. When playing to the end of the
        // file, packets with a transmission time at or after the duration are still sent, so its
        // tail is not lost.
        if (stream->bHavePacket && stream->next.dTransmissionSeconds >= pSession->dEnd &&
            pSession->dEnd < dDuration) {
            stream->bHavePacket = false;
            stream->bEnded = true;
        }
    }
    // The position in whole milliseconds, as the Range header gives it, so
    // that RTP-Info's times map exactly that.
    pSession->dPosition = floor(pSession->dPosition * 1000 + 0.5) / 1000;
    // State and wallStart have to be set before the loop below, because Schedule does nothing
    // unless the session is playing and counts from wallStart.
    pSession->iState = RtspState::Playing;
    pSession->bStarted = true;
    pSession->wallStart = now;

    std::string strInfo;
    for (const std::unique_ptr<Stream>& stream : pSession->streams) {
        // Makes entries from an earlier PLAY stale before the new one is pushed. Otherwise a
        // stream could have two live entries and run through its packets too fast.
        ++stream->ui64Generation;
        if (!strInfo.empty()) {
            strInfo += ",";
        }
        // The sequence number is that of the packet already fetched, while the timestamp is that
        // of the session's position, which may lie before the packet. The client maps the start of
        // the Range to it.
        strInfo += "url=" + stream->strUrl + ";seq=" + std::to_string(stream->ui16NextSequence) +
                   ";rtptime=" + std::to_string(RtpTimeAt(stream.get(), pSession->dPosition));
        stream->nextReport = now + Duration(config.dSenderReportSeconds);
        stream->bReportAfterNext = true;
        // A stream with nothing to send in this range still owes its BYE. It is set here because
        // the range check above ended it without a due time.
        if (stream->bEnded && !stream->bByeSent) {
            stream->byeDue = now + Duration(kByeDelaySeconds);
        }
        Schedule(pSession, stream.get());
    }
    pResponse->Add("Range", "npt=" + NptText(pSession->dPosition) + "-" + NptText(pSession->dEnd));
    pResponse->Add("Session", SessionHeader(pSession));
    pResponse->Add("RTP-Info", strInfo);
    Log("session %s: playing from %s%s%s", pSession->strId.c_str(),
        NptText(pSession->dPosition).c_str(), pstrRange != nullptr ? ", asked " : "",
        pstrRange != nullptr ? pstrRange->c_str() : "");
    return 200;
}

void CRtspServer::Impl::Pause(Session* pSession)
{
    // Calling this on a session that is not playing changes nothing, so Play can call it without
    // looking at the state.
    if (pSession->iState != RtspState::Playing) {
        return;
    }
    // The position must be taken before the state changes: MediaNow follows the clock just while
    // the session is playing and otherwise returns the old position.
    pSession->dPosition = MediaNow(pSession, Clock::now());
    pSession->iState = RtspState::Ready;
    for (const std::unique_ptr<Stream>& stream : pSession->streams) {
        // The entry in the schedule cannot be removed, so it is made stale. The fetched packet is
        // kept for the next PLAY.
        ++stream->ui64Generation;
    }
}

// --- Sessions and packets -----------------------------------------------------------

std::string CRtspServer::Impl::SessionHeader(const Session* pSession) const
{
    return pSession->strId + ";timeout=" + std::to_string(config.ui32SessionTimeoutSeconds);
}

Stream* CRtspServer::Impl::FindStream(Session* pSession, uint64_t ui64Stream)
{
    for (const std::unique_ptr<Stream>& stream : pSession->streams) {
        if (stream->ui64Id == ui64Stream) {
            return stream.get();
        }
    }
    return nullptr;
}

void CRtspServer::Impl::RemoveStream(Session* pSession, uint64_t ui64Stream)
{
    for (auto it = pSession->streams.begin(); it != pSession->streams.end(); ++it) {
        if ((*it)->ui64Id == ui64Stream) {
            // The SSRC is released first, while the stream still exists to give it. Schedule
            // entries with this id stay behind and are discarded when due. A session left without
            // streams is not ended here; that is up to the caller.
            streamsBySsrc.erase((*it)->ui32Ssrc);
            (void)(*it)->assembler.Close();
            pSession->streams.erase(it);
            return;
        }
    }
}

void CRtspServer::Impl::DestroySession(uint64_t ui64Handle, const char* pszWhy)
{
    auto it = sessions.find(ui64Handle);
    if (it == sessions.end()) {
        return;
    }
    Session* pSession = it->second.get();
    Log("session %s: ended, %s", pSession->strId.c_str(), pszWhy);
    while (!pSession->streams.empty()) {
        // The id is passed by value, so it stays good while the stream it came from is erased.
        RemoveStream(pSession, pSession->streams.front()->ui64Id);
    }
    // This has to come before the next line, which destroys the session and the identifier with
    // it.
    sessionsById.erase(pSession->strId);
    sessions.erase(it);
    aSessions.store(sessions.size());
}

double CRtspServer::Impl::MediaNow(const Session* pSession, Clock::time_point now) const
{
    if (pSession->iState != RtspState::Playing) {
        return pSession->dPosition;
    }
    // Started at 5 with speed 2, the position is 9 after two seconds on the wall clock. With dEnd
    // at 8 the result is held at 8.
    double dNow = pSession->dPosition + Seconds(now - pSession->wallStart) * config.dSpeed;
    // The upper bound is at least dPosition, so the result does not fall behind the starting point
    // even if the range ends before it.
    return std::min(std::max(dNow, pSession->dPosition),
                    std::max(pSession->dEnd, pSession->dPosition));
}

uint32_t CRtspServer::Impl::RtpTimeAt(const Stream* pStream, double dSeconds) const
{
    int64_t i64Ticks = llround(dSeconds * pStream->pTrack->ui32TimeScale);
    // Unsigned arithmetic wraps as RTP timestamps do. At 90000 ticks, 1.5 s is 135000; with a base
    // of 4294900000 and no offset the result is 67704. A negative offset works too, since its
    // conversion to unsigned wraps the same way.
    return uint32_t(uint64_t(i64Ticks) + pStream->ui32TimestampBase +
                    uint32_t(pStream->pTrack->i32TimestampOffset));
}

void CRtspServer::Impl::Schedule(Session* pSession, Stream* pStream)
{
    if (!pStream->bHavePacket || pSession->iState != RtspState::Playing) {
        return;
    }
    Due due;
    // A packet for 12 s in a session started at 10 s with speed 2 is due one second after
    // wallStart. Each time is counted from wallStart and not from the previous packet, so small
    // delays do not add up.
    double dAhead = (pStream->next.dTransmissionSeconds - pSession->dPosition) / config.dSpeed;
    // Packets that lie before the session's position are due immediately, not in the past.
    due.when = pSession->wallStart + Duration(std::max(0.0, dAhead));
    due.ui64Session = pSession->ui64Handle;
    due.ui64Stream = pStream->ui64Id;
    due.ui64Generation = pStream->ui64Generation;
    schedule.push(due);
}

// Fetches the stream's next packet; at the end (or on a packet the file
// cannot give) the stream is over and its BYE follows.
void CRtspServer::Impl::Advance(Session* pSession, Stream* pStream)
{
    MP4Err err = pStream->assembler.NextPacket(&pStream->next);
    pStream->bHavePacket = err == MP4ErrNone;
    // The range end is tested just while playing, and not when it is the end of the file, for the
    // reasons given in Play.
    if (pStream->bHavePacket && pSession->iState == RtspState::Playing &&
        pStream->next.dTransmissionSeconds >= pSession->dEnd &&
        pSession->dEnd < pSession->file->Duration()) {
        pStream->bHavePacket = false;
    }
    if (!pStream->bHavePacket) {
        if (err != MP4ErrNone && err != MP4ErrEndOfFile) {
            Log("session %s: track %u stops: error %d", pSession->strId.c_str(),
                pStream->pTrack->ui32TrackId, int(err));
        }
        pStream->bEnded = true;
        // On an interleaved connection the BYE cannot overtake the packets, so it needs no delay
        // there.
        pStream->byeDue = Clock::now() + Duration(pStream->bTcp ? 0.0 : kByeDelaySeconds);
    }
}

void CRtspServer::Impl::SendPacket(Session* pSession, Stream* pStream)
{
    // A reference to the stream's own slot, which Advance overwrites. Everything that reads the
    // packet has to come before the call to Advance.
    const CRtpAssembledPacket& packet = pStream->next;
    // The fixed RTP header is 12 bytes; anything shorter has no room for the fields stamped below.
    // It is skipped without using up a sequence number, so the client does not take it for a loss.
    if (packet.ui32Size < 12) {
        Advance(pSession, pStream);
        return;
    }
    uint8_t* pBytes = nullptr;
    if (pStream->bTcp) {
        auto it = connections.find(pStream->ui64Connection);
        // With the connection gone the stream still moves on, so its packets do not stay due and
        // get retried without end.
        if (it == connections.end() || it->second->bDead) {
            Advance(pSession, pStream);
            return;
        }
        Connection* pConnection = it->second.get();
        // The interleaved header: a dollar sign, the channel and the length in big-endian order. A
        // packet of 1400 bytes, 0x0578, has the length bytes 05 and 78.
        uint8_t aui8Frame[4] = {'$', pStream->ui8RtpChannel, uint8_t(packet.ui32Size >> 8),
                                uint8_t(packet.ui32Size)};
        Queue(pConnection, aui8Frame, 4);
        Queue(pConnection, packet.pData, packet.ui32Size);
        if (pConnection->bDead) {
            return;
        }
        // Taken after both calls to Queue, which may move the buffer. The packet is the last thing
        // in it, so its start is found from the end and the header can be stamped in place without
        // another copy.
        pBytes = pConnection->output.data() + pConnection->output.size() - packet.ui32Size;
    } else {
        scratch.assign(packet.pData, packet.pData + packet.ui32Size);
        pBytes = scratch.data();
    }
    // The session's own numbers and times over the file's.
    StampRtpHeader(pBytes, pStream->ui16NextSequence,
                   packet.ui32Timestamp + pStream->ui32TimestampBase, pStream->ui32Ssrc);
    if (!pStream->bTcp) {
        // A full system buffer loses the datagram, as the network may.
        (void)PlatformUdpSendTo(pRtp, pStream->ui32ClientAddress, pStream->ui16ClientRtpPort,
                                pBytes, packet.ui32Size);
    }
    // Counted up also when the UDP send failed, so the client sees a gap in the numbers and knows
    // of the loss.
    ++pStream->ui16NextSequence;
    ++pStream->ui32Packets;
    pStream->ui32Octets += RtpPayloadSize(pBytes, packet.ui32Size);
    ++aRtpPackets;
    aRtpBytes += packet.ui32Size;
    if (pStream->bReportAfterNext) {
        // A sender report as soon as the stream has a sender, so that the
        // client can place the packets in time at once. (Before the first
        // packet there is no sender yet; GStreamer's rtspsrc then makes the
        // stream's pad ahead of its data and may not link it in time.)
        pStream->bReportAfterNext = false;
        // The counters were raised before this, so the report includes the packet just sent. On an
        // interleaved connection it is queued behind that packet. pBytes may be invalid
        // afterwards.
        SendReport(pSession, pStream, false, Clock::now());
    }
    Advance(pSession, pStream);
}

void CRtspServer::Impl::SendDuePackets(Clock::time_point now)
{
    // The limit is fixed once for the call. Packets rescheduled in the loop go out now if they
    // fall within it, and the loop ends when the earliest entry lies beyond it, however long the
    // sending takes.
    Clock::time_point limit = now + Duration(kSendAheadSeconds);
    touched.clear();
    while (!schedule.empty() && schedule.top().when <= limit) {
        Due due = schedule.top();
        schedule.pop();
        auto it = sessions.find(due.ui64Session);
        if (it == sessions.end()) {
            continue;
        }
        Session* pSession = it->second.get();
        Stream* pStream = FindStream(pSession, due.ui64Stream);
        // Drops entries left over from a removed stream, or from before a pause or a new PLAY.
        // Nothing is scheduled in their place: the stream has its own newer entry or none is
        // wanted.
        if (pStream == nullptr || pStream->ui64Generation != due.ui64Generation ||
            !pStream->bHavePacket) {
            continue;
        }
        SendPacket(pSession, pStream);
        if (pStream->bTcp) {
            touched.push_back(pStream->ui64Connection);
        }
        // Puts the packet that SendPacket fetched on the schedule. When the stream has ended,
        // Schedule finds no packet and adds nothing, which is how a stream leaves the schedule.
        Schedule(pSession, pStream);
    }
    // Sorted so that unique can drop repeated ids. Each connection is then flushed once for all
    // its packets of this round, with fewer and larger sends.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (uint64_t ui64Id : touched) {
        auto it = connections.find(ui64Id);
        if (it != connections.end()) {
            FlushConnection(it->second.get());
        }
    }
}

void CRtspServer::Impl::SendRtcp(Stream* pStream, const std::vector<uint8_t>& packet)
{
    // Framed as in SendPacket but on the RTCP channel, and flushed directly. That also sends
    // packets queued earlier on this connection, in their order. For a dead connection the report
    // is dropped.
    if (pStream->bTcp) {
        auto it = connections.find(pStream->ui64Connection);
        if (it == connections.end() || it->second->bDead) {
            return;
        }
        uint8_t aui8Frame[4] = {'$', pStream->ui8RtcpChannel, uint8_t(packet.size() >> 8),
                                uint8_t(packet.size())};
        Queue(it->second.get(), aui8Frame, 4);
        Queue(it->second.get(), packet.data(), packet.size());
        FlushConnection(it->second.get());
    } else {
        (void)PlatformUdpSendTo(pRtcp, pStream->ui32ClientAddress, pStream->ui16ClientRtcpPort,
                                packet.data(), uint32_t(packet.size()));
    }
}

void CRtspServer::Impl::SendReport(Session* pSession, Stream* pStream, bool bBye,
                                   Clock::time_point now)
{
    CRtcpSenderInfo info;
    info.ui32Ssrc = pStream->ui32Ssrc;
    // The NTP time and the RTP time below have to stand for the same instant, since the client
    // lines up the tracks by these pairs. This one is wall time, the other comes from the steady
    // clock through wallStart.
    info.ui64NtpTime = NtpTimeFromUnixSeconds(WallSeconds());
    // The media clock runs on with the wall clock while playing, past the
    // last packet too: a report maps the instant it is sent.
    double dMediaNow =
        pSession->iState == RtspState::Playing
            ? pSession->dPosition + Seconds(now - pSession->wallStart) * config.dSpeed
            : pSession->dPosition;
    info.ui32RtpTime = RtpTimeAt(pStream, dMediaNow);
    info.ui32PacketCount = pStream->ui32Packets;
    info.ui32OctetCount = pStream->ui32Octets;
    std::vector<uint8_t> packet;
    BuildRtcpSenderReport(info, "mp4kit@" + strAddress, bBye, &packet);
    SendRtcp(pStream, packet);
    // Counted from this report, so the extra one after the first packet also pushes the next
    // regular one back by a full interval.
    pStream->nextReport = now + Duration(config.dSenderReportSeconds);
    ++aSenderReports;
}

void CRtspServer::Impl::Housekeeping(Clock::time_point now)
{
    // Sending a report can mark a connection dead but removes no session or stream, so walking
    // both containers stays valid. Paused sessions get no reports and no BYE.
    for (auto& sessionEntry : sessions) {
        Session* pSession = sessionEntry.second.get();
        if (pSession->iState != RtspState::Playing) {
            continue;
        }
        for (const std::unique_ptr<Stream>& stream : pSession->streams) {
            if (stream->bEnded) {
                if (!stream->bByeSent && now >= stream->byeDue) {
                    SendReport(pSession, stream.get(), true, now);
                    stream->bByeSent = true;
                }
            } else if (now >= stream->nextReport) {
                SendReport(pSession, stream.get(), false, now);
            }
        }
    }
    // The reports above need the short interval; the checks below walk over everything and work in
    // seconds, so once a second is enough.
    if (Seconds(now - lastTimeoutCheck) < 1.0) {
        return;
    }
    lastTimeoutCheck = now;
    double dTimeout = double(config.ui32SessionTimeoutSeconds);
    std::vector<uint64_t> expired;
    for (auto& sessionEntry : sessions) {
        Session* pSession = sessionEntry.second.get();
        // A session that plays over a connection lives while that
        // connection takes what is sent.
        Clock::time_point last = pSession->lastActivity;
        for (const std::unique_ptr<Stream>& stream : pSession->streams) {
            // A UDP stream gets nothing from its connection's activity. It has to be kept alive by
            // requests or receiver reports.
            auto it = stream->bTcp ? connections.find(stream->ui64Connection) : connections.end();
            if (it != connections.end()) {
                last = std::max(last, it->second->lastActivity);
            }
        }
        if (Seconds(now - last) > dTimeout) {
            expired.push_back(sessionEntry.first);
        }
    }
    // Expired sessions were collected first, since DestroySession erases from the map. A session
    // idle for exactly the timeout is still kept.
    for (uint64_t ui64Handle : expired) {
        ++aTimedOutSessions;
        DestroySession(ui64Handle, "timed out");
    }
    // Connections that say nothing and carry no session go after the same
    // time.
    for (auto& connectionEntry : connections) {
        Connection* pConnection = connectionEntry.second.get();
        if (Seconds(now - pConnection->lastActivity) <= dTimeout) {
            continue;
        }
        // A paused interleaved session also counts as carried here, so its connection stays until
        // the session itself times out above.
        bool bCarries = false;
        for (auto& sessionEntry : sessions) {
            for (const std::unique_ptr<Stream>& stream : sessionEntry.second->streams) {
                bCarries =
                    bCarries || (stream->bTcp && stream->ui64Connection == pConnection->ui64Id);
            }
        }
        if (!bCarries) {
            pConnection->bDead = true;
        }
    }
    // Files no session plays, unused for a while, are closed.
    for (auto it = files.begin(); it != files.end();) {
        // A use count of 1 means that the cache alone holds the file. Sessions keep a reference of
        // their own, so a file being played is not closed however long ago it was opened.
        if (it->second.file.use_count() == 1 &&
            Seconds(now - it->second.lastUsed) > kFileKeepSeconds) {
            // erase returns the entry after the removed one, which is why the loop header does not
            // advance the iterator.
            it = files.erase(it);
        } else {
            ++it;
        }
    }
}
