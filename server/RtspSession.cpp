#include "RtspSession.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "AacUnits.h"

namespace {

// Housekeeping (sender reports, BYE, timeouts) runs at least this often.
constexpr double kHousekeepingSeconds = 0.1;
// Packets due this close to now go out in the same round.
// Packets due this close to now go out in the same round, and those whose
// time only their place in the file set (not the pacing of a frame spread
// out or of a stream held to its rate) this much earlier still: fewer
// rounds, each with more to send in one call.
constexpr double kSendAheadSeconds = 0.005;
constexpr double kUnpacedAheadSeconds = 0.005;
// The BYE follows a stream's last packet after this long, so that a client
// reading RTP and RTCP from two sockets has the packets first.
constexpr double kByeDelaySeconds = 0.25;
// A hint sample's packets are spread over the time until the next one's,
// but never over more than this: a frame must still arrive whole soon
// after its time, however long it is shown.
constexpr double kLongestSpreadSeconds = 0.25;
// The pacing of a UDP stream: half as much again as its average rate, never
// below this many bytes a second, with this many at once.
constexpr double kPaceRateFactor = 1.25;
constexpr double kPaceLeastRate = 64 * 1024;
constexpr double kPaceBurstBytes = 32 * 1024;

// The numbers a session puts into each RTP header: sequence number,
// timestamp and SSRC, big-endian from byte 2 on.
void StampRtpHeader(uint8_t* pHeader, uint16_t ui16Sequence, uint32_t ui32Timestamp,
                    uint32_t ui32Ssrc)
{
    const uint64_t ui64Fields = (uint64_t(ui32Timestamp) << 32) | ui32Ssrc;
    pHeader[2] = uint8_t(ui16Sequence >> 8);
    pHeader[3] = uint8_t(ui16Sequence);
    for (int i = 0; i < 8; ++i) {
        pHeader[4 + i] = uint8_t(ui64Fields >> (56 - 8 * i));
    }
}

uint32_t Get32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

CRtspSessions::CRtspSessions(const CRtspServerConfig& config, CEventLoop* pLoop)
    : m_config(config), m_pLoop(pLoop)
{
    std::random_device device;
    m_random.seed(device());
    m_lastHousekeeping = m_lastTimeoutCheck = ServerClock::now();
}

CRtspSessions::~CRtspSessions()
{
    m_sessions.clear();
    PlatformSocketClose(m_pRtp);
    PlatformSocketClose(m_pRtcp);
}

MP4Err CRtspSessions::Bind(const PlatformAddress& address)
{
    // RTP and RTCP leave from one pair of ports (even, then odd) for every
    // session: what comes back is told apart by the SSRC it reports on.
    for (int iTry = 0; iTry < 64 && m_pRtcp == nullptr; ++iTry) {
        PlatformSocket* pRtp = nullptr;
        uint16_t ui16RtpPort = 0;
        if (PlatformUdpBind(address, 0, &pRtp, &ui16RtpPort) != 0) {
            break;
        }
        PlatformSocket* pRtcp = nullptr;
        uint16_t ui16RtcpPort = 0;
        if (ui16RtpPort % 2 == 0 && ui16RtpPort < 65535 &&
            PlatformUdpBind(address, uint16_t(ui16RtpPort + 1), &pRtcp, &ui16RtcpPort) == 0) {
            m_pRtp = pRtp;
            m_pRtcp = pRtcp;
            m_ui16RtpPort = ui16RtpPort;
        } else {
            PlatformSocketClose(pRtp);
        }
    }
    if (m_pRtcp == nullptr) {
        return MP4ErrFileIo;
    }
    m_pLoop->AddDatagramSocket(m_pRtp, [this] { ReadDatagrams(m_pRtp, false); });
    m_pLoop->AddDatagramSocket(m_pRtcp, [this] { ReadDatagrams(m_pRtcp, true); });
    return MP4ErrNone;
}

// --- The table ------------------------------------------------------------------------

CRtspSession* CRtspSessions::Find(const std::string& strId)
{
    auto it = m_sessionsById.find(strId);
    return it == m_sessionsById.end() ? nullptr : m_sessions[it->second].get();
}

size_t CRtspSessions::CountFrom(uint64_t ui64Connection) const
{
    size_t nCount = 0;
    for (const auto& entry : m_sessions) {
        nCount += entry.second->ui64Connection == ui64Connection ? 1 : 0;
    }
    return nCount;
}

size_t CRtspSessions::CountFrom(const PlatformAddress& address) const
{
    size_t nCount = 0;
    for (const auto& entry : m_sessions) {
        nCount += PlatformAddressEqual(entry.second->client, address) ? 1 : 0;
    }
    return nCount;
}

bool CRtspSessions::CarriesStreams(uint64_t ui64Connection) const
{
    return m_holds.count(ui64Connection) != 0;
}

void CRtspSessions::Hold(uint64_t ui64Connection, int iChange)
{
    uint32_t& ui32Holds = m_holds[ui64Connection];
    ui32Holds = uint32_t(int(ui32Holds) + iChange);
    if (ui32Holds == 0) {
        m_holds.erase(ui64Connection);
    }
}

void CRtspSessions::Interleave(CRtspStream* pStream, uint64_t ui64Connection, uint8_t ui8RtpChannel,
                               uint8_t ui8RtcpChannel)
{
    pStream->bTcp = true;
    pStream->ui64Connection = ui64Connection;
    pStream->ui8RtpChannel = ui8RtpChannel;
    pStream->ui8RtcpChannel = ui8RtcpChannel;
    Hold(ui64Connection, +1);
}

CRtspSession* CRtspSessions::Create(const std::shared_ptr<CServedFile>& file,
                                    const std::vector<std::string>& segments,
                                    uint64_t ui64Connection, const PlatformAddress& client)
{
    std::unique_ptr<CRtspSession> session(new (std::nothrow) CRtspSession());
    if (session == nullptr) {
        return nullptr;
    }
    session->ui64Handle = m_ui64NextId++;
    // 64 bits from the system's source: not to be guessed by another
    // client.
    std::random_device device;
    do {
        char acId[24];
        snprintf(acId, sizeof(acId), "%08X%08X", unsigned(device()), unsigned(device()));
        session->strId = acId;
    } while (m_sessionsById.count(session->strId) != 0);
    session->file = file;
    session->segments = segments;
    session->dEnd = file->Duration();
    session->lastActivity = ServerClock::now();
    session->ui64Connection = ui64Connection;
    session->client = client;
    CRtspSession* pSession = session.get();
    Hold(ui64Connection, +1);
    m_sessionsById[session->strId] = session->ui64Handle;
    m_sessions[session->ui64Handle] = std::move(session);
    m_counters.ui64Sessions.store(m_sessions.size());
    return pSession;
}

CRtspStream* CRtspSessions::AddStream(CRtspSession* pSession, CServedTrack* pTrack,
                                      const std::string& strUrl)
{
    std::unique_ptr<CRtspStream> stream(new (std::nothrow) CRtspStream());
    if (stream == nullptr) {
        return nullptr;
    }
    stream->ui64Id = m_ui64NextId++;
    stream->pTrack = pTrack;
    stream->strUrl = strUrl;
    do {
        stream->ui32Ssrc = RandomValue();
    } while (stream->ui32Ssrc == 0 || m_streamsBySsrc.count(stream->ui32Ssrc) != 0);
    stream->ui16NextSequence = uint16_t(RandomValue());
    stream->ui32TimestampBase = RandomValue();
    // Setting a stream up again replaces its transport.
    for (const std::unique_ptr<CRtspStream>& other : pSession->streams) {
        if (other->pTrack == pTrack) {
            RemoveStream(pSession, other->ui64Id, false);
            break;
        }
    }
    CRtspStream* pStream = stream.get();
    m_streamsBySsrc[stream->ui32Ssrc] = {pSession->ui64Handle, stream->ui64Id};
    pSession->streams.push_back(std::move(stream));
    return pStream;
}

std::vector<bool> CRtspSessions::ChannelsInUse(uint64_t ui64Connection,
                                               const CRtspSession* pSession,
                                               const CServedTrack* pReplaced) const
{
    std::vector<bool> used(256, false);
    for (const auto& entry : m_sessions) {
        for (const std::unique_ptr<CRtspStream>& other : entry.second->streams) {
            bool bReplaced = entry.second.get() == pSession && other->pTrack == pReplaced;
            if (other->bTcp && other->ui64Connection == ui64Connection && !bReplaced) {
                used[other->ui8RtpChannel] = used[other->ui8RtcpChannel] = true;
            }
        }
    }
    return used;
}

CRtspStream* CRtspSessions::FindStream(CRtspSession* pSession, uint64_t ui64Stream)
{
    for (const std::unique_ptr<CRtspStream>& stream : pSession->streams) {
        if (stream->ui64Id == ui64Stream) {
            return stream.get();
        }
    }
    return nullptr;
}

void CRtspSessions::RemoveStream(CRtspSession* pSession, uint64_t ui64Stream, bool bBye)
{
    for (auto it = pSession->streams.begin(); it != pSession->streams.end(); ++it) {
        if ((*it)->ui64Id == ui64Stream) {
            // A stream that has sent says that it ends (RFC 3550 6.6).
            if (bBye && pSession->bStarted && !(*it)->bByeSent) {
                SendReport(pSession, it->get(), true, ServerClock::now());
            }
            m_streamsBySsrc.erase((*it)->ui32Ssrc);
            if ((*it)->bTcp) {
                Hold((*it)->ui64Connection, -1);
            }
            pSession->streams.erase(it);
            return;
        }
    }
}

void CRtspSessions::Destroy(CRtspSession* pSession, const char* pszWhy, bool bBye)
{
    uint64_t ui64Handle = pSession->ui64Handle;
    Log(false, "session " + pSession->strId + ": ended, " + pszWhy);
    while (!pSession->streams.empty()) {
        RemoveStream(pSession, pSession->streams.front()->ui64Id, bBye);
    }
    m_sessionsById.erase(pSession->strId);
    Hold(pSession->ui64Connection, -1);
    m_sessions.erase(ui64Handle);
    m_counters.ui64Sessions.store(m_sessions.size());
}

void CRtspSessions::DestroyAll(const char* pszWhy)
{
    while (!m_sessions.empty()) {
        Destroy(m_sessions.begin()->second.get(), pszWhy, false);
    }
}

void CRtspSessions::ConnectionClosing(uint64_t ui64Connection)
{
    // Sessions that play over this connection cannot go on without it.
    std::vector<CRtspSession*> orphans;
    for (auto& entry : m_sessions) {
        CRtspSession* pSession = entry.second.get();
        std::vector<uint64_t> lost;
        for (const std::unique_ptr<CRtspStream>& stream : pSession->streams) {
            if (stream->bTcp && stream->ui64Connection == ui64Connection) {
                lost.push_back(stream->ui64Id);
            }
        }
        for (uint64_t ui64Stream : lost) {
            RemoveStream(pSession, ui64Stream, false);
        }
        if (!lost.empty() && pSession->streams.empty()) {
            orphans.push_back(pSession);
        }
    }
    for (CRtspSession* pSession : orphans) {
        Destroy(pSession, "its connection closed", false);
    }
}

// --- Timelines ----------------------------------------------------------------------

ServerClock::time_point CRtspSessions::WallOf(const CRtspSession* pSession, double dNpt) const
{
    double dAhead = (dNpt - pSession->dPosition) / m_config.dSpeed;
    return pSession->wallStart + ServerDuration(std::max(0.0, dAhead));
}

double CRtspSessions::MediaNow(const CRtspSession* pSession, ServerClock::time_point now) const
{
    if (pSession->iState != RtspState::Playing) {
        return pSession->dPosition;
    }
    double dNow = pSession->dPosition + ServerSeconds(now - pSession->wallStart) * m_config.dSpeed;
    return std::min(std::max(dNow, pSession->dPosition),
                    std::max(pSession->dEnd, pSession->dPosition));
}

uint32_t CRtspSessions::RtpTimeAt(const CRtspStream* pStream, double dNpt) const
{
    return uint32_t(uint64_t(pStream->pTrack->MediaTime(dNpt)) + pStream->ui32TimestampBase +
                    uint32_t(pStream->pTrack->i32TimestampOffset));
}

// A sample of AAC units whose first packet starts with units shown
// wholly before the start (the priming frame the edit list leaves out, or
// what lies before a seek's start) without them; the same sample otherwise.
std::shared_ptr<const CCachedSample> CRtspSessions::WithoutUnitsBefore(
    const CServedTrack* pTrack, std::shared_ptr<const CCachedSample> sample, double dStart)
{
    if (!pTrack->bAacUnits || pTrack->ui32UnitTicks == 0 || sample->packets.empty()) {
        return sample;
    }
    const CCachedPacket& first = sample->packets.front();
    const uint8_t* pFirst = sample->bytes.data() + first.ui32Offset;
    uint32_t ui32Units = AacUnitCount(pFirst, first.ui32Size);
    uint32_t ui32Before = 0;
    while (ui32Before < ui32Units &&
           pTrack->Npt(sample->i64MediaTime + int64_t(ui32Before + 1) * pTrack->ui32UnitTicks) <=
               dStart + 1e-6) {
        ++ui32Before;
    }
    if (ui32Before == 0) {
        return sample;
    }
    std::shared_ptr<CCachedSample> trimmed(new (std::nothrow) CCachedSample(*sample));
    std::vector<uint8_t> packet;
    if (trimmed == nullptr ||
        (ui32Before < ui32Units && !DropLeadingAacUnits(pFirst, first.ui32Size, ui32Before,
                                                        pTrack->ui32UnitTicks, &packet))) {
        return sample;
    }
    if (ui32Before == ui32Units) {
        trimmed->packets.erase(trimmed->packets.begin());
    } else {
        trimmed->packets.front().ui32Offset = uint32_t(trimmed->bytes.size());
        trimmed->packets.front().ui32Size = uint32_t(packet.size());
        trimmed->bytes.insert(trimmed->bytes.end(), packet.begin(), packet.end());
    }
    trimmed->i64MediaTime += int64_t(ui32Before) * pTrack->ui32UnitTicks;
    return trimmed;
}

MP4Err CRtspSessions::Place(CRtspSession* pSession, CRtspStream* pStream, uint32_t ui32Sample,
                            double dStart)
{
    pStream->bPlaced = true;
    pStream->dPaced = -1e18;
    pStream->bEnded = false;
    pStream->bByeSent = false;
    pStream->sample.reset();
    std::shared_ptr<const CCachedSample> sample;
    MP4Err err = pStream->pTrack->cache.Get(ui32Sample, &sample);
    if (err != MP4ErrNone) {
        EndStream(pStream);
        return err;
    }
    sample = WithoutUnitsBefore(pStream->pTrack, std::move(sample), dStart);
    if (sample->packets.empty()) {
        // Nothing of it is shown from the start on: the next one begins.
        pStream->sample = std::move(sample);
        NextSample(pSession, pStream);
        return MP4ErrNone;
    }
    TakeSample(pSession, pStream, std::move(sample));
    return MP4ErrNone;
}

void CRtspSessions::TakeSample(CRtspSession* pSession, CRtspStream* pStream,
                               std::shared_ptr<const CCachedSample> sample)
{
    const CServedTrack* pTrack = pStream->pTrack;
    // Samples shown from the end of the range on are not sent.
    if (pSession->dEnd < pSession->file->Duration() &&
        pTrack->Npt(sample->i64MediaTime) >= pSession->dEnd) {
        EndStream(pStream);
        return;
    }
    pStream->sample = std::move(sample);
    pStream->nPacket = 0;
    const CCachedSample& s = *pStream->sample;
    pStream->dSampleStart = pTrack->Npt(int64_t(s.packets.front().ui64Transmission));
    pStream->dStep = 0;
    // Over TCP the connection paces what it sends; over UDP a large frame's
    // packets in one burst overflow a receiver's socket buffer. (A frame
    // within the burst a stream may send at once leaves at once.)
    if (!pStream->bTcp && m_config.iPacing == RtspPacing::Spread && s.packets.size() > 1 &&
        s.bytes.size() > kPaceBurstBytes) {
        double dSpan = std::min(pTrack->Npt(int64_t(s.ui64EndTime)) - pStream->dSampleStart,
                                kLongestSpreadSeconds);
        pStream->dStep = std::max(0.0, dSpan) / double(s.packets.size());
    }
    PlanNext(pStream);
}

// Over UDP a stream leaves no faster than a rate (bytes per second of the
// stream): by default half as much again as its media's average, with a
// burst of kPaceBurstBytes at once, so that a receiver's socket buffer of
// the usual size takes a key frame of megabytes; with --pace RATE exactly
// that rate (in the wall clock's seconds). 0: no bound.
double CRtspSessions::PaceRate(const CRtspStream* pStream, double* pdTolerance) const
{
    *pdTolerance = 0;
    if (pStream->bTcp || m_config.iPacing == RtspPacing::Burst) {
        return 0;
    }
    if (m_config.iPacing == RtspPacing::Rate) {
        return m_config.dPaceBitsPerSecond / 8 / m_config.dSpeed;
    }
    if (pStream->pTrack->dBytesPerSecond <= 0) {
        return 0;
    }
    double dRate = std::max(kPaceRateFactor * pStream->pTrack->dBytesPerSecond, kPaceLeastRate);
    *pdTolerance = kPaceBurstBytes / dRate;
    return dRate;
}

// When the next packet of the stream is due: at its transmission time, at
// its place in its sample's spread, and as its stream's rate allows (the
// rate kept as the time the bytes sent so far would have taken).
void CRtspSessions::PlanNext(CRtspStream* pStream)
{
    const CCachedSample& sample = *pStream->sample;
    double dDue =
        std::max(pStream->pTrack->Npt(int64_t(sample.packets[pStream->nPacket].ui64Transmission)),
                 pStream->dSampleStart + double(pStream->nPacket) * pStream->dStep);
    double dTolerance = 0;
    if (PaceRate(pStream, &dTolerance) > 0) {
        pStream->dPaced = std::max(pStream->dPaced, dDue);
        dDue = std::max(dDue, pStream->dPaced - dTolerance);
    }
    pStream->bPacedDue =
        dDue >
        pStream->pTrack->Npt(int64_t(sample.packets[pStream->nPacket].ui64Transmission)) + 1e-6;
    pStream->dNextDue = dDue;
}

ServerClock::time_point CRtspSessions::SendableAt(const CRtspSession* pSession,
                                                  const CRtspStream* pStream) const
{
    return WallOf(pSession, pStream->dNextDue) -
           ServerDuration(pStream->bPacedDue ? 0.0 : kUnpacedAheadSeconds);
}

void CRtspSessions::EndStream(CRtspStream* pStream)
{
    pStream->sample.reset();
    if (!pStream->bEnded) {
        pStream->bEnded = true;
        pStream->byeDue =
            ServerClock::now() + ServerDuration(pStream->bTcp ? 0.0 : kByeDelaySeconds);
    }
}

void CRtspSessions::NextSample(CRtspSession* pSession, CRtspStream* pStream)
{
    uint32_t ui32Next = pStream->sample->ui32Sample + 1;
    std::shared_ptr<const CCachedSample> sample;
    MP4Err err = pStream->pTrack->cache.Get(ui32Next, &sample);
    if (err != MP4ErrNone) {
        if (err != MP4ErrEndOfFile) {
            Log(false, "session " + pSession->strId + ": track " +
                           std::to_string(pStream->pTrack->ui32TrackId) + " stops: error " +
                           std::to_string(int(err)));
        }
        EndStream(pStream);
        return;
    }
    TakeSample(pSession, pStream, std::move(sample));
}

void CRtspSessions::Schedule(CRtspSession* pSession, CRtspStream* pStream)
{
    if (pStream->sample == nullptr || pSession->iState != RtspState::Playing) {
        return;
    }
    Due due;
    due.when = SendableAt(pSession, pStream);
    due.ui64Session = pSession->ui64Handle;
    due.ui64Stream = pStream->ui64Id;
    due.ui64Generation = pStream->ui64Generation;
    m_schedule.push(due);
}

int CRtspSessions::Play(CRtspSession* pSession, bool bHasRange, const CRtspRange& range,
                        CRtspPlayReply* pReply)
{
    double dDuration = pSession->file->Duration();
    if (bHasRange && !range.bNow && range.dStart > dDuration) {
        return 457;
    }
    ServerClock::time_point now = ServerClock::now();
    bool bSeek = (bHasRange && !range.bNow) || !pSession->bStarted;
    double dTarget = bHasRange && !range.bNow ? range.dStart : 0;
    // A PLAY while playing takes effect at once (a seek, or a new end):
    // the stream goes on from where it stands.
    Pause(pSession);
    if (bHasRange && range.bHasEnd && range.dEnd < (bSeek ? dTarget : pSession->dPosition)) {
        return 457;
    }
    pSession->dEnd = bHasRange && range.bHasEnd ? std::min(range.dEnd, dDuration) : dDuration;
    std::vector<uint32_t> starts(pSession->streams.size(), 0);
    // Whole milliseconds, as the Range header says it (never after the
    // first frame), so that RTP-Info maps exactly the time announced.
    auto announced = [](double dTime) { return floor(std::max(0.0, dTime) * 1000 + 1e-6) / 1000; };
    if (bSeek) {
        // Video restarts at its sync sample shown at or before the time;
        // the earliest of them is where the presentation starts, and the
        // other streams (audio) start there too, so that everything the
        // range announces is sent and nothing waits for the rest.
        double dStart = dTarget;
        bool bSyncStreams = false;
        for (size_t i = 0; i < pSession->streams.size(); ++i) {
            CServedTrack* pTrack = pSession->streams[i]->pTrack;
            double dAt = dTarget;
            if (!pTrack->bEverySampleSync &&
                pTrack->StartFor(dTarget, &starts[i], &dAt) == MP4ErrNone) {
                bSyncStreams = true;
                dStart = std::min(dStart, dAt);
            }
        }
        for (size_t i = 0; i < pSession->streams.size() && !bSyncStreams; ++i) {
            double dAt = dTarget;
            if (pSession->streams[i]->pTrack->StartFor(dTarget, &starts[i], &dAt) == MP4ErrNone) {
                dStart = std::min(dStart, dAt);
            }
        }
        pSession->dPosition = announced(dStart);
        for (size_t i = 0; i < pSession->streams.size(); ++i) {
            CRtspStream* pStream = pSession->streams[i].get();
            double dAt = 0;
            bool bSetsStart = !pStream->pTrack->bEverySampleSync && starts[i] != 0;
            if (!bSetsStart &&
                pStream->pTrack->StartFor(pSession->dPosition, &starts[i], &dAt) != MP4ErrNone) {
                starts[i] = 1;
            }
            (void)Place(pSession, pStream, starts[i], pSession->dPosition);
        }
    } else {
        pSession->dPosition = announced(pSession->dPosition);
        // Streams set up since the session last played start where it
        // stands.
        for (const std::unique_ptr<CRtspStream>& stream : pSession->streams) {
            uint32_t ui32Sample = 1;
            double dAt = 0;
            if (!stream->bPlaced) {
                if (stream->pTrack->StartFor(pSession->dPosition, &ui32Sample, &dAt) !=
                    MP4ErrNone) {
                    ui32Sample = 1;
                }
                (void)Place(pSession, stream.get(), ui32Sample, pSession->dPosition);
            }
        }
    }
    // A new end leaves out what is shown after it.
    for (const std::unique_ptr<CRtspStream>& stream : pSession->streams) {
        if (stream->sample != nullptr && stream->nPacket == 0) {
            std::shared_ptr<const CCachedSample> sample = stream->sample;
            TakeSample(pSession, stream.get(), sample);
        }
    }
    pSession->iState = RtspState::Playing;
    pSession->bStarted = true;
    pSession->wallStart = now;

    std::string strInfo;
    for (const std::unique_ptr<CRtspStream>& stream : pSession->streams) {
        ++stream->ui64Generation;
        if (!strInfo.empty()) {
            strInfo += ",";
        }
        strInfo += "url=" + stream->strUrl + ";seq=" + std::to_string(stream->ui16NextSequence) +
                   ";rtptime=" + std::to_string(RtpTimeAt(stream.get(), pSession->dPosition));
        stream->nextReport = now + ServerDuration(m_config.dSenderReportSeconds);
        stream->bReportAfterNext = true;
        if (stream->bEnded && !stream->bByeSent) {
            stream->byeDue = now + ServerDuration(kByeDelaySeconds);
        }
        Schedule(pSession, stream.get());
    }
    pReply->dStart = pSession->dPosition;
    pReply->dEnd = pSession->dEnd;
    pReply->strRtpInfo = strInfo;
    return 0;
}

void CRtspSessions::Pause(CRtspSession* pSession)
{
    if (pSession->iState != RtspState::Playing) {
        return;
    }
    pSession->dPosition = MediaNow(pSession, ServerClock::now());
    pSession->iState = RtspState::Ready;
    for (const std::unique_ptr<CRtspStream>& stream : pSession->streams) {
        ++stream->ui64Generation;
    }
}

// --- Sending ----------------------------------------------------------------------------

void CRtspSessions::SendPacket(CRtspSession* pSession, CRtspStream* pStream,
                               ServerClock::time_point due)
{
    const CCachedSample& sample = *pStream->sample;
    const CCachedPacket& packet = sample.packets[pStream->nPacket];
    const uint8_t* pPacket = sample.bytes.data() + packet.ui32Offset;
    if (packet.ui32Size < 12) {
        return;
    }
    uint8_t aui8Header[16];
    uint8_t* pHeader = aui8Header + 4;
    memcpy(pHeader, pPacket, 12);
    // The session's own numbers and times over the file's.
    StampRtpHeader(pHeader, pStream->ui16NextSequence,
                   Get32(pPacket + 4) + pStream->ui32TimestampBase, pStream->ui32Ssrc);
    if (pStream->bTcp) {
        CConnection* pConnection = m_pLoop->Find(pStream->ui64Connection);
        if (pConnection == nullptr || pConnection->Dead()) {
            return;
        }
        aui8Header[0] = '$';
        aui8Header[1] = pStream->ui8RtpChannel;
        aui8Header[2] = uint8_t(packet.ui32Size >> 8);
        aui8Header[3] = uint8_t(packet.ui32Size);
        pConnection->QueueFrame(aui8Header, 16, pStream->sample, pPacket + 12, packet.ui32Size - 12,
                                due);
        m_touched.push_back(pStream->ui64Connection);
    } else {
        Outgoing outgoing;
        memcpy(outgoing.aui8Header, pHeader, 12);
        outgoing.address = pStream->clientAddress;
        outgoing.ui16Port = pStream->ui16ClientRtpPort;
        outgoing.hold = pStream->sample;
        outgoing.pBody = pPacket + 12;
        outgoing.ui32BodySize = packet.ui32Size - 12;
        m_outgoing.push_back(std::move(outgoing));
    }
    ++pStream->ui16NextSequence;
    ++pStream->ui32Packets;
    pStream->ui32Octets += RtpPayloadSize(pPacket, packet.ui32Size);
    ++m_counters.ui64RtpPackets;
    m_counters.ui64RtpBytes += packet.ui32Size;
    if (pStream->bReportAfterNext) {
        // A sender report as soon as the stream has a sender, so that the
        // client can place the packets in time at once. (Before the first
        // packet there is no sender yet; GStreamer's rtspsrc then makes the
        // stream's pad ahead of its data and may not link it in time.)
        pStream->bReportAfterNext = false;
        FlushOutgoing();
        SendReport(pSession, pStream, false, ServerClock::now());
    }
}

void CRtspSessions::FlushOutgoing()
{
    if (m_outgoing.empty()) {
        return;
    }
    m_datagrams.resize(m_outgoing.size());
    for (size_t i = 0; i < m_outgoing.size(); ++i) {
        PlatformDatagram& datagram = m_datagrams[i];
        datagram.pAddress = &m_outgoing[i].address;
        datagram.ui16Port = m_outgoing[i].ui16Port;
        datagram.pHead = m_outgoing[i].aui8Header;
        datagram.ui32HeadSize = 12;
        datagram.pBody = m_outgoing[i].pBody;
        datagram.ui32BodySize = m_outgoing[i].ui32BodySize;
    }
    // A full system buffer loses the datagrams, as the network may.
    uint32_t ui32Sent = 0;
    (void)PlatformUdpSendBatch(m_pRtp, m_datagrams.data(), uint32_t(m_datagrams.size()), &ui32Sent);
    m_outgoing.clear();
}

void CRtspSessions::SendDue(ServerClock::time_point now)
{
    ServerClock::time_point limit = now + ServerDuration(kSendAheadSeconds);
    m_touched.clear();
    while (!m_schedule.empty() && m_schedule.top().when <= limit) {
        Due due = m_schedule.top();
        m_schedule.pop();
        auto it = m_sessions.find(due.ui64Session);
        if (it == m_sessions.end()) {
            continue;
        }
        CRtspSession* pSession = it->second.get();
        CRtspStream* pStream = FindStream(pSession, due.ui64Stream);
        if (pStream == nullptr || pStream->ui64Generation != due.ui64Generation ||
            pStream->sample == nullptr) {
            continue;
        }
        // Every packet of the stream that is due by now.
        while (pStream->sample != nullptr && SendableAt(pSession, pStream) <= limit) {
            SendPacket(pSession, pStream, WallOf(pSession, pStream->dNextDue));
            double dTolerance = 0;
            double dRate = PaceRate(pStream, &dTolerance);
            if (dRate > 0) {
                pStream->dPaced += pStream->sample->packets[pStream->nPacket].ui32Size / dRate;
            }
            if (++pStream->nPacket >= pStream->sample->packets.size()) {
                NextSample(pSession, pStream);
            } else {
                PlanNext(pStream);
            }
        }
        Schedule(pSession, pStream);
    }
    FlushOutgoing();
    std::sort(m_touched.begin(), m_touched.end());
    m_touched.erase(std::unique(m_touched.begin(), m_touched.end()), m_touched.end());
    for (uint64_t ui64Id : m_touched) {
        CConnection* pConnection = m_pLoop->Find(ui64Id);
        if (pConnection != nullptr) {
            pConnection->FlushSoon();
        }
    }
}

void CRtspSessions::SendRtcp(CRtspStream* pStream, const std::vector<uint8_t>& packet)
{
    if (pStream->bTcp) {
        CConnection* pConnection = m_pLoop->Find(pStream->ui64Connection);
        if (pConnection == nullptr || pConnection->Dead()) {
            return;
        }
        uint8_t aui8Frame[4] = {'$', pStream->ui8RtcpChannel, uint8_t(packet.size() >> 8),
                                uint8_t(packet.size())};
        pConnection->Queue(aui8Frame, 4);
        pConnection->Queue(packet.data(), packet.size());
        pConnection->Flush();
    } else {
        (void)PlatformUdpSendTo(m_pRtcp, pStream->clientAddress, pStream->ui16ClientRtcpPort,
                                packet.data(), uint32_t(packet.size()));
    }
}

void CRtspSessions::SendReport(CRtspSession* pSession, CRtspStream* pStream, bool bBye,
                               ServerClock::time_point now)
{
    CRtcpSenderInfo info;
    info.ui32Ssrc = pStream->ui32Ssrc;
    info.ui64NtpTime = NtpTimeNow();
    // The media clock runs on with the wall clock while playing, past the
    // last packet too: a report maps the instant it is sent.
    double dMediaNow =
        pSession->iState == RtspState::Playing
            ? pSession->dPosition + ServerSeconds(now - pSession->wallStart) * m_config.dSpeed
            : pSession->dPosition;
    info.ui32RtpTime = RtpTimeAt(pStream, dMediaNow);
    info.ui32PacketCount = pStream->ui32Packets;
    info.ui32OctetCount = pStream->ui32Octets;
    std::vector<uint8_t> packet;
    BuildRtcpSenderReport(info, m_strCname, bBye, &packet);
    SendRtcp(pStream, packet);
    pStream->nextReport = now + ServerDuration(m_config.dSenderReportSeconds);
    pStream->bByeSent = pStream->bByeSent || bBye;
    ++m_counters.ui64SenderReports;
}

ServerClock::time_point CRtspSessions::Tick(ServerClock::time_point now)
{
    SendDue(now);
    if (ServerSeconds(now - m_lastHousekeeping) >= kHousekeepingSeconds) {
        Housekeeping(now);
        m_lastHousekeeping = now;
    }
    ServerClock::time_point next =
        m_lastHousekeeping +
        ServerDuration(m_sessions.empty() ? 4 * kHousekeepingSeconds : kHousekeepingSeconds);
    if (!m_schedule.empty()) {
        next = std::min(next, m_schedule.top().when);
    }
    return next;
}

void CRtspSessions::Housekeeping(ServerClock::time_point now)
{
    for (auto& sessionEntry : m_sessions) {
        CRtspSession* pSession = sessionEntry.second.get();
        if (pSession->iState != RtspState::Playing) {
            continue;
        }
        for (const std::unique_ptr<CRtspStream>& stream : pSession->streams) {
            if (stream->bEnded) {
                if (!stream->bByeSent && now >= stream->byeDue) {
                    SendReport(pSession, stream.get(), true, now);
                }
            } else if (now >= stream->nextReport) {
                SendReport(pSession, stream.get(), false, now);
            }
        }
    }
    if (ServerSeconds(now - m_lastTimeoutCheck) < 1.0) {
        return;
    }
    m_lastTimeoutCheck = now;
    double dTimeout = double(m_config.ui32SessionTimeoutSeconds);
    std::vector<CRtspSession*> expired;
    for (auto& sessionEntry : m_sessions) {
        CRtspSession* pSession = sessionEntry.second.get();
        // A session that plays over a connection lives while that
        // connection takes what is sent.
        ServerClock::time_point last = pSession->lastActivity;
        for (const std::unique_ptr<CRtspStream>& stream : pSession->streams) {
            CConnection* pConnection =
                stream->bTcp ? m_pLoop->Find(stream->ui64Connection) : nullptr;
            if (pConnection != nullptr) {
                last = std::max(last, pConnection->LastActivity());
            }
        }
        if (ServerSeconds(now - last) > dTimeout) {
            expired.push_back(pSession);
        }
    }
    for (CRtspSession* pSession : expired) {
        ++m_counters.ui64TimedOutSessions;
        Destroy(pSession, "timed out", false);
    }
}

// --- What comes back ------------------------------------------------------------------

void CRtspSessions::ReadDatagrams(PlatformSocket* pSocket, bool bRtcp)
{
    // A client whose RTP port is closed is gone: its sessions stop rather
    // than stream to no one until they time out.
    PlatformAddress unreachable;
    uint16_t ui16Port = 0;
    for (int i = 0; i < 64 && PlatformUdpTakeUnreachable(pSocket, &unreachable, &ui16Port) ==
                                  kPlatformSocketOk;
         ++i) {
        if (bRtcp) {
            continue;
        }
        std::vector<CRtspSession*> gone;
        for (auto& entry : m_sessions) {
            for (const std::unique_ptr<CRtspStream>& stream : entry.second->streams) {
                if (!stream->bTcp && stream->ui16ClientRtpPort == ui16Port &&
                    PlatformAddressEqual(stream->clientAddress, unreachable)) {
                    gone.push_back(entry.second.get());
                    break;
                }
            }
        }
        for (CRtspSession* pSession : gone) {
            ++m_counters.ui64UnreachableSessions;
            Destroy(pSession,
                    ("its client takes no packets at " + AddressPortText(unreachable, ui16Port))
                        .c_str(),
                    false);
        }
    }
    uint8_t aui8Buffer[2048];
    for (int i = 0; i < 256; ++i) {
        uint32_t ui32Received = 0;
        PlatformAddress from;
        uint16_t ui16FromPort = 0;
        if (PlatformUdpReceiveFrom(pSocket, aui8Buffer, sizeof(aui8Buffer), &ui32Received, &from,
                                   &ui16FromPort) != kPlatformSocketOk) {
            return;
        }
        // What arrives at the RTP port (clients open their way through
        // firewalls with it) is of no use.
        if (!bRtcp) {
            continue;
        }
        std::vector<CRtcpReportBlock> blocks;
        std::vector<uint32_t> byes;
        if (ParseRtcpCompound(aui8Buffer, ui32Received, &blocks, &byes)) {
            TakeReports(blocks, from, false, 0);
        }
    }
}

void CRtspSessions::TakeInterleaved(uint64_t ui64Connection, const PlatformAddress& peer,
                                    uint8_t ui8Channel, const uint8_t* pData, size_t nSize)
{
    std::vector<CRtcpReportBlock> blocks;
    std::vector<uint32_t> byes;
    // RTCP from the client on the odd channel of a stream; RTP from a
    // client is not asked for and is dropped.
    if (ui8Channel % 2 == 1 && ParseRtcpCompound(pData, nSize, &blocks, &byes)) {
        TakeReports(blocks, peer, true, ui64Connection);
    }
}

// Receiver reports keep a session alive; only those from where the stream
// goes are believed.
void CRtspSessions::TakeReports(const std::vector<CRtcpReportBlock>& blocks,
                                const PlatformAddress& from, bool bFromConnection,
                                uint64_t ui64Connection)
{
    for (const CRtcpReportBlock& block : blocks) {
        auto it = m_streamsBySsrc.find(block.ui32SourceSsrc);
        if (it == m_streamsBySsrc.end()) {
            continue;
        }
        auto sessionIt = m_sessions.find(it->second.first);
        if (sessionIt == m_sessions.end()) {
            continue;
        }
        CRtspSession* pSession = sessionIt->second.get();
        CRtspStream* pStream = FindStream(pSession, it->second.second);
        if (pStream == nullptr || pStream->bTcp != bFromConnection ||
            (bFromConnection ? pStream->ui64Connection != ui64Connection
                             : !PlatformAddressEqual(pStream->clientAddress, from))) {
            continue;
        }
        ++pStream->ui64Reports;
        pStream->ui8FractionLost = block.ui8FractionLost;
        pStream->i32CumulativeLost = block.i32CumulativeLost;
        pStream->ui32Jitter = block.ui32Jitter;
        pSession->lastActivity = ServerClock::now();
        ++m_counters.ui64ReceiverReports;
    }
}
