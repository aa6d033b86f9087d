// The RTSP 1.0 server (RFC 2326) of mp4tool serve: plays the hint tracks of
// the MP4 and 3GP files under one folder to any number of clients, over UDP
// or interleaved on the RTSP connection, from one thread. Each session has
// its own sequence numbers, SSRCs and timeline; packets leave at their
// transmission times, mapped through each track's edit list onto the
// presentation's clock; RTCP sender reports and BYE go with them.
#ifndef MP4KIT_RTSPSERVER_H
#define MP4KIT_RTSPSERVER_H

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <memory>
#include <string>

#include "interface/mp4kit.h"

// How the packets of one hint sample leave over UDP.
enum class RtspPacing {
    // Across the time until the next sample's (at most a quarter second),
    // and no faster than half as much again as the stream's average rate
    // beyond a burst of 32 KiB: a key frame of megabytes then fits the
    // socket buffers receivers have.
    Spread,
    Burst,  // all at the sample's transmission time
    Rate,   // no faster than dPaceBitsPerSecond
};

struct CRtspServerConfig {
    std::string strFolder;
    // Where to listen (an IPv4 or IPv6 address or a host name). Other hosts
    // reach the server only when this says so.
    std::string strListenAddress = "127.0.0.1";
    uint16_t ui16Port = 8554;  // 0: any free port (see CRtspServer::Port)
    // Pacing: 1 plays in real time, 4 four times as fast.
    double dSpeed = 1.0;
    RtspPacing iPacing = RtspPacing::Spread;
    double dPaceBitsPerSecond = 0;
    uint32_t ui32SessionTimeoutSeconds = 60;
    // How far (seconds of the stream) media queued for a connection may
    // fall behind before its client is dropped as too slow.
    double dMaxLagSeconds = 4.0;
    uint32_t ui32MaxConnections = 1000;
    uint32_t ui32MaxSessions = 1000;
    // What one client may hold: 0 takes a quarter of the maximum, so that
    // one address cannot shut the others out.
    uint32_t ui32MaxConnectionsPerAddress = 0;
    uint32_t ui32MaxSessionsPerAddress = 0;
    uint32_t ui32MaxSessionsPerConnection = 16;
    // A request must be whole this long after its first byte; a connection
    // without a session that says nothing for dIdleSeconds is closed.
    double dRequestSeconds = 10;
    double dIdleSeconds = 30;
    double dSenderReportSeconds = 4.0;
    // Digest access control from a file of user:realm:HA1 lines (empty:
    // none); nonces expire after dNonceSeconds.
    std::string strAuthFile;
    double dNonceSeconds = 300;
    // The address clients use (rtsp://host:port), for Content-Base; empty:
    // the address each client reached.
    std::string strPublicUrl;
    // One line per request and per session event, when set; refusals (of
    // requests and connections) go to pNotices as well.
    FILE* pLog = nullptr;
    FILE* pNotices = nullptr;
};

// Counts since Start; safe to read from any thread while the server runs.
struct CRtspServerStatistics {
    uint64_t ui64Connections = 0;  // open now
    uint64_t ui64Sessions = 0;     // open now
    uint64_t ui64Requests = 0;
    uint64_t ui64BadRequests = 0;  // answered 400, 413 or 414
    uint64_t ui64RtpPackets = 0;
    uint64_t ui64RtpBytes = 0;
    uint64_t ui64SenderReports = 0;
    uint64_t ui64ReceiverReports = 0;  // report blocks about one of our streams
    uint64_t ui64DroppedClients = 0;   // connections closed for falling behind
    uint64_t ui64TimedOutSessions = 0;
    uint64_t ui64RefusedConnections = 0;
    uint64_t ui64TimedOutConnections = 0;  // requests not whole in time, idle connections
    uint64_t ui64UnreachableSessions = 0;  // ended because their client's port was closed
    uint64_t ui64Unauthorized = 0;         // answered 401
    uint64_t ui64SamplesAssembled = 0;     // hint samples turned into packets
};

// Why Start failed, where it failed on the address.
enum class RtspStartError { None, Folder, Address, NotLocal, InUse, Auth, Other };

class CRtspServer {
public:
    CRtspServer();
    ~CRtspServer();
    CRtspServer(const CRtspServer&) = delete;
    CRtspServer& operator=(const CRtspServer&) = delete;

    // Checks the folder, reads the access file and binds the sockets.
    // MP4ErrInvalidParameter for a folder that is not one, an address that
    // does not resolve or an access file that cannot be read,
    // MP4ErrFileIo when the address or port cannot be had. StartError and
    // StartMessage say which.
    MP4Err Start(const CRtspServerConfig& config);
    RtspStartError StartError() const { return m_iStartError; }
    const std::string& StartMessage() const { return m_strStartMessage; }
    // The port and address listened on, once started.
    uint16_t Port() const;
    std::string Address() const;
    // Whether the address listened on takes every address of the machine.
    bool ListensEverywhere() const;

    // Serves until RequestStop; then closes every connection and session.
    MP4Err Run();
    // Safe from any thread and from a signal handler.
    void RequestStop();

    CRtspServerStatistics Statistics() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
    RtspStartError m_iStartError = RtspStartError::None;
    std::string m_strStartMessage;
};

#endif
