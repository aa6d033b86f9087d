// The sessions of the RTSP server and what they send: each stream's
// position in its track, its own numbering (sequence numbers, SSRC, RTP
// time base), the schedule of its packets and the RTCP that goes with
// them. Packets come from the track's packet cache and leave in batches:
// the UDP datagrams due in one round in as few system calls as the
// platform allows, and the interleaved frames of a connection in one write.
#ifndef MP4KIT_RTSPSESSION_H
#define MP4KIT_RTSPSESSION_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "EventLoop.h"
#include "Rtcp.h"
#include "RtspMessage.h"
#include "RtspServer.h"
#include "RtspState.h"
#include "ServedFile.h"

// One track of a session on its way to a client.
struct CRtspStream {
    uint64_t ui64Id = 0;
    CServedTrack* pTrack = nullptr;
    std::string strUrl;  // as the client named it in SETUP, for RTP-Info
    // Where packets go: interleaved on a connection, or by UDP.
    bool bTcp = false;
    uint64_t ui64Connection = 0;
    uint8_t ui8RtpChannel = 0;
    uint8_t ui8RtcpChannel = 0;
    PlatformAddress clientAddress;
    uint16_t ui16ClientRtpPort = 0;
    uint16_t ui16ClientRtcpPort = 0;
    // The session's own numbering.
    uint32_t ui32Ssrc = 0;
    uint16_t ui16NextSequence = 0;
    uint32_t ui32TimestampBase = 0;
    uint32_t ui32Packets = 0;
    uint32_t ui32Octets = 0;
    // Where it stands: the hint sample being sent and its next packet.
    // Not placed yet: set up after playing started; it is placed when the
    // session plays next.
    bool bPlaced = false;
    std::shared_ptr<const CCachedSample> sample;
    size_t nPacket = 0;
    double dSampleStart = 0;  // normal play time the sample's packets are due from
    double dStep = 0;         // and apart, when spread
    double dNextDue = 0;      // normal play time the next packet is due at
    double dPaced = 0;        // and where the stream's rate has got to
    bool bPacedDue = false;   // the pacing, not the packet, set that time
    bool bEnded = false;
    bool bByeSent = false;
    ServerClock::time_point byeDue;
    ServerClock::time_point nextReport;
    bool bReportAfterNext = false;  // a report follows the next packet
    uint64_t ui64Generation = 0;    // schedule entries of older generations are stale
    // What the client's last report said.
    uint64_t ui64Reports = 0;
    uint8_t ui8FractionLost = 0;
    int32_t i32CumulativeLost = 0;
    uint32_t ui32Jitter = 0;
};

struct CRtspSession {
    uint64_t ui64Handle = 0;
    std::string strId;
    std::shared_ptr<CServedFile> file;
    std::vector<std::string> segments;  // the presentation's path, as it was asked for
    RtspState iState = RtspState::Ready;
    std::vector<std::unique_ptr<CRtspStream>> streams;
    bool bStarted = false;  // played before: a PLAY without Range resumes
    double dPosition = 0;   // normal play time where it stands (paused) or started (playing)
    double dEnd = 0;        // where playing stops
    ServerClock::time_point wallStart;  // when playing started from dPosition
    ServerClock::time_point lastActivity;
    uint64_t ui64Connection = 0;  // the connection that set it up
    PlatformAddress client;       // and its client's address
};

// What PLAY answers.
struct CRtspPlayReply {
    double dStart = 0;
    double dEnd = 0;
    std::string strRtpInfo;
};

class CRtspSessions {
public:
    CRtspSessions(const CRtspServerConfig& config, CEventLoop* pLoop);
    ~CRtspSessions();

    // The UDP port pair every stream leaves from, bound on the address.
    MP4Err Bind(const PlatformAddress& address);
    uint16_t RtpPort() const { return m_ui16RtpPort; }
    void SetCname(const std::string& strCname) { m_strCname = strCname; }
    void SetLog(std::function<void(bool, const std::string&)> log) { m_log = std::move(log); }

    CRtspSession* Find(const std::string& strId);
    size_t Count() const { return m_sessions.size(); }
    // Sessions set up from a connection, and from an address.
    size_t CountFrom(uint64_t ui64Connection) const;
    size_t CountFrom(const PlatformAddress& address) const;
    bool CarriesStreams(uint64_t ui64Connection) const;

    CRtspSession* Create(const std::shared_ptr<CServedFile>& file,
                         const std::vector<std::string>& segments, uint64_t ui64Connection,
                         const PlatformAddress& client);
    // A new stream of the session (replacing one of the same track); the
    // caller fills in its transport.
    CRtspStream* AddStream(CRtspSession* pSession, CServedTrack* pTrack, const std::string& strUrl);
    // The stream goes interleaved on the connection, on these channels.
    void Interleave(CRtspStream* pStream, uint64_t ui64Connection, uint8_t ui8RtpChannel,
                    uint8_t ui8RtcpChannel);
    // The interleaved channels of other streams on the connection.
    std::vector<bool> ChannelsInUse(uint64_t ui64Connection, const CRtspSession* pSession,
                                    const CServedTrack* pReplaced) const;
    void Destroy(CRtspSession* pSession, const char* pszWhy, bool bBye);
    void DestroyAll(const char* pszWhy);
    void RemoveStream(CRtspSession* pSession, uint64_t ui64Stream, bool bBye);

    // Starts or moves playing: 0 and the reply, or the status of the
    // refusal.
    int Play(CRtspSession* pSession, bool bHasRange, const CRtspRange& range,
             CRtspPlayReply* pReply);
    void Pause(CRtspSession* pSession);

    // Does what is due: packets, reports, BYEs, timeouts; the time of the
    // next thing to do.
    ServerClock::time_point Tick(ServerClock::time_point now);
    // The connection is going: its streams go with it.
    void ConnectionClosing(uint64_t ui64Connection);
    // RTCP from a client, on a connection's odd channel.
    void TakeInterleaved(uint64_t ui64Connection, const PlatformAddress& peer, uint8_t ui8Channel,
                         const uint8_t* pData, size_t nSize);

    struct Counters {
        std::atomic<uint64_t> ui64Sessions{0};
        std::atomic<uint64_t> ui64RtpPackets{0};
        std::atomic<uint64_t> ui64RtpBytes{0};
        std::atomic<uint64_t> ui64SenderReports{0};
        std::atomic<uint64_t> ui64ReceiverReports{0};
        std::atomic<uint64_t> ui64TimedOutSessions{0};
        std::atomic<uint64_t> ui64UnreachableSessions{0};
    };
    Counters& Statistics() { return m_counters; }

private:
    struct Due {
        ServerClock::time_point when;
        uint64_t ui64Session = 0;
        uint64_t ui64Stream = 0;
        uint64_t ui64Generation = 0;
        bool operator>(const Due& other) const { return when > other.when; }
    };
    // A UDP datagram of this round: the session's header, the shared body.
    struct Outgoing {
        uint8_t aui8Header[12];
        PlatformAddress address;
        uint16_t ui16Port = 0;
        std::shared_ptr<const CCachedSample> hold;
        const uint8_t* pBody = nullptr;
        uint32_t ui32BodySize = 0;
    };

    void Log(bool bRefusal, const std::string& strLine)
    {
        if (m_log) {
            m_log(bRefusal, strLine);
        }
    }
    uint32_t RandomValue() { return uint32_t(m_random()); }
    CRtspStream* FindStream(CRtspSession* pSession, uint64_t ui64Stream);
    // Places the stream at the sample for its start; false at the end.
    MP4Err Place(CRtspSession* pSession, CRtspStream* pStream, uint32_t ui32Sample, double dStart);
    std::shared_ptr<const CCachedSample> WithoutUnitsBefore(
        const CServedTrack* pTrack, std::shared_ptr<const CCachedSample> sample, double dStart);
    void TakeSample(CRtspSession* pSession, CRtspStream* pStream,
                    std::shared_ptr<const CCachedSample> sample);
    void NextSample(CRtspSession* pSession, CRtspStream* pStream);
    void EndStream(CRtspStream* pStream);
    double PaceRate(const CRtspStream* pStream, double* pdTolerance) const;
    void PlanNext(CRtspStream* pStream);
    double DueOf(const CRtspStream* pStream, size_t nPacket) const;
    void Schedule(CRtspSession* pSession, CRtspStream* pStream);
    ServerClock::time_point WallOf(const CRtspSession* pSession, double dNpt) const;
    ServerClock::time_point SendableAt(const CRtspSession* pSession,
                                       const CRtspStream* pStream) const;
    double MediaNow(const CRtspSession* pSession, ServerClock::time_point now) const;
    uint32_t RtpTimeAt(const CRtspStream* pStream, double dNpt) const;
    void SendDue(ServerClock::time_point now);
    void SendPacket(CRtspSession* pSession, CRtspStream* pStream, ServerClock::time_point due);
    void FlushOutgoing();
    void SendReport(CRtspSession* pSession, CRtspStream* pStream, bool bBye,
                    ServerClock::time_point now);
    void SendRtcp(CRtspStream* pStream, const std::vector<uint8_t>& packet);
    void Housekeeping(ServerClock::time_point now);
    void ReadDatagrams(PlatformSocket* pSocket, bool bRtcp);
    void TakeReports(const std::vector<CRtcpReportBlock>& blocks, const PlatformAddress& from,
                     bool bFromConnection, uint64_t ui64Connection);

    CRtspServerConfig m_config;
    CEventLoop* m_pLoop;
    std::function<void(bool, const std::string&)> m_log;
    PlatformSocket* m_pRtp = nullptr;
    PlatformSocket* m_pRtcp = nullptr;
    uint16_t m_ui16RtpPort = 0;
    std::string m_strCname;
    std::unordered_map<uint64_t, std::unique_ptr<CRtspSession>> m_sessions;
    std::unordered_map<std::string, uint64_t> m_sessionsById;
    std::unordered_map<uint32_t, std::pair<uint64_t, uint64_t>> m_streamsBySsrc;
    // What each connection keeps open: sessions set up from it and streams
    // interleaved on it.
    std::unordered_map<uint64_t, uint32_t> m_holds;
    void Hold(uint64_t ui64Connection, int iChange);
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> m_schedule;
    uint64_t m_ui64NextId = 1;
    std::mt19937 m_random;
    std::vector<Outgoing> m_outgoing;
    std::vector<PlatformDatagram> m_datagrams;
    std::vector<uint64_t> m_touched;
    ServerClock::time_point m_lastHousekeeping;
    ServerClock::time_point m_lastTimeoutCheck;
    Counters m_counters;
};

#endif
