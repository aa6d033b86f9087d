// The RTSP 1.0 server (RFC 2326) of mp4tool serve: plays the hint tracks of
// the MP4 and 3GP files under one folder to any number of clients, over UDP
// or interleaved on the RTSP connection, from one thread. Each session has
// its own sequence numbers, SSRCs and timeline; packets leave at their
// transmission times; RTCP sender reports and BYE go with them.
#ifndef MP4KIT_RTSPSERVER_H
#define MP4KIT_RTSPSERVER_H

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <memory>
#include <string>

#include "interface/mp4kit.h"

struct CRtspServerConfig {
    std::string strFolder;
    // Where to listen. Other hosts reach the server only when this says so.
    std::string strListenAddress = "127.0.0.1";
    uint16_t ui16Port = 8554;  // 0: any free port (see CRtspServer::Port)
    // Pacing: 1 plays in real time, 4 four times as fast.
    double dSpeed = 1.0;
    uint32_t ui32SessionTimeoutSeconds = 60;
    // Bytes waiting to go out on one connection beyond which its client is
    // too slow and is dropped, so that it holds up no one else.
    uint32_t ui32MaxQueuedBytes = 1u << 20;
    uint32_t ui32MaxConnections = 1000;
    uint32_t ui32MaxSessions = 1000;
    double dSenderReportSeconds = 4.0;
    // One line per request and per session event, when set.
    FILE* pLog = nullptr;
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
    uint64_t ui64DroppedClients = 0;   // connections closed for a full send queue
    uint64_t ui64TimedOutSessions = 0;
};

class CRtspServer {
public:
    CRtspServer();
    ~CRtspServer();
    CRtspServer(const CRtspServer&) = delete;
    CRtspServer& operator=(const CRtspServer&) = delete;

    // Checks the folder and binds the sockets. MP4ErrInvalidParameter for a
    // folder that is not one or an address that does not resolve,
    // MP4ErrFileIo when the port cannot be had.
    MP4Err Start(const CRtspServerConfig& config);
    // The port and address listened on, once started.
    uint16_t Port() const;
    std::string Address() const;

    // Serves until RequestStop; then closes every connection and session.
    MP4Err Run();
    // Safe from any thread and from a signal handler.
    void RequestStop();

    CRtspServerStatistics Statistics() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

#endif
