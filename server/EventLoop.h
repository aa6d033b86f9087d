// The protocol-neutral half of the server: one thread's event loop over
// listening sockets, client connections and datagram sockets, with timers.
// A connection reads into its protocol's buffer (which sets the limits),
// queues what goes out (bytes, or media frames that share their bodies) and
// sends it as the socket takes it. Two bounds keep one client from costing
// everyone: a request must arrive whole within its deadline, and media
// queued for a connection may fall behind its due time only so far. A share
// of the connections is kept for addresses that hold few.
#ifndef MP4KIT_EVENTLOOP_H
#define MP4KIT_EVENTLOOP_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/Platform.h"

using ServerClock = std::chrono::steady_clock;

double ServerSeconds(ServerClock::duration d);
ServerClock::duration ServerDuration(double dSeconds);

class CConnection;

// What a protocol does with the connections of its listener.
class CConnectionHandler {
public:
    virtual ~CConnectionHandler() = default;
    // A new connection, before anything is read.
    virtual void OnOpen(CConnection* pConnection) = 0;
    // Room for the next bytes received (null or 0 when the protocol takes
    // nothing more: the connection is closed), then how many came.
    virtual uint8_t* InputSpace(CConnection* pConnection, uint32_t* pui32Room) = 0;
    virtual void OnInput(CConnection* pConnection, uint32_t ui32Count) = 0;
    // The connection is about to be closed and freed.
    virtual void OnClose(CConnection* pConnection) = 0;
    // Whether part of a request has come and waits for the rest.
    virtual bool RequestPending(const CConnection* pConnection) const = 0;
    // Whether the connection stays open while its client says nothing
    // (it carries a session, say).
    virtual bool KeepsOpen(const CConnection* pConnection) const = 0;
    // What to answer before closing a connection whose request did not
    // arrive whole in time, and one that is refused for lack of room.
    virtual std::string TimeoutResponse(CConnection* pConnection) = 0;
    virtual std::string BusyResponse() = 0;
    // The queue has drained below half its bound after it was full.
    virtual void OnWritable(CConnection*) {}
};

struct CConnectionLimits {
    uint32_t ui32MaxConnections = 1000;
    // Connections one address may hold; the rest stay for the others.
    uint32_t ui32MaxConnectionsPerAddress = 250;
    // A request must be whole this long after its first byte.
    double dRequestSeconds = 10;
    // A connection that says nothing and keeps nothing open goes after this.
    double dIdleSeconds = 30;
    // Media queued longer than this after it was due: the client is too
    // slow and is dropped.
    double dMaxLagSeconds = 4;
    // And in any case once this much waits to go out.
    size_t nMaxQueuedBytes = size_t(64) << 20;
    // Media frames of a connection wait this long for the ones after them,
    // so that one write carries them all.
    double dCoalesceSeconds = 0.05;
    // How long a connection closed after an error still takes what its
    // client sends.
    double dLingerSeconds = 2;
};

// One client connection. Owned by the loop; valid until its handler's
// OnClose returns.
class CConnection {
public:
    uint64_t Id() const { return m_ui64Id; }
    const PlatformAddress& Peer() const { return m_peer; }
    uint16_t PeerPort() const { return m_ui16PeerPort; }
    // "192.0.2.1:5000", "[::1]:5000".
    const std::string& PeerText() const { return m_strPeer; }
    // The address and port the client reached.
    const PlatformAddress& Local() const { return m_local; }
    uint16_t LocalPort() const { return m_ui16LocalPort; }

    // Bytes to send, copied.
    void Queue(const void* pData, size_t nSize);
    // A media frame: a head of at most 16 bytes (copied) and a body that
    // stays where it is while hold is kept, due at the time given: how late
    // the oldest frame waiting is bounds the queue.
    void QueueFrame(const uint8_t* pHead, uint32_t ui32HeadSize, std::shared_ptr<const void> hold,
                    const uint8_t* pBody, uint32_t ui32BodySize, ServerClock::time_point due);
    size_t Queued() const { return m_nQueued; }
    // Sends what the socket takes now.
    void Flush();
    // Sends media frames together: once the first of them has waited the
    // loop's coalescing time (or anything else is sent); one write then
    // carries a connection's frames of several rounds.
    void FlushSoon();
    // Closes once what is queued has gone (and the client's last bytes
    // have been read for a while, so that its socket is not reset).
    void CloseAfterOutput()
    {
        MarkDirty();
        m_bClosing = true;
    }
    // Closes at the end of this round, dropping what is queued.
    void Abort()
    {
        MarkDirty();
        m_bDead = true;
    }
    bool Closing() const { return m_bClosing || m_bDead; }
    bool Dead() const { return m_bDead; }
    bool PeerClosed() const { return m_bPeerClosed; }
    // When the client last sent something or took what was sent.
    ServerClock::time_point LastActivity() const { return m_lastActivity; }

    // The protocol's state of this connection.
    struct Context {
        virtual ~Context() = default;
    };
    std::unique_ptr<Context> pContext;

private:
    friend class CEventLoop;
    struct Piece {
        uint8_t aui8Head[16];
        uint32_t ui32HeadSize = 0;
        uint32_t ui32Sent = 0;  // of head and body together
        std::shared_ptr<const void> hold;
        const uint8_t* pBody = nullptr;
        uint32_t ui32BodySize = 0;
        bool bMedia = false;
        ServerClock::time_point due;
    };

    void Read();
    void Drain();
    void CheckLimits(ServerClock::time_point now);
    // The loop looks at this connection at the end of the round.
    void MarkDirty();

    class CEventLoop* m_pLoop = nullptr;
    CConnectionHandler* m_pHandler = nullptr;
    uint64_t m_ui64Id = 0;
    PlatformSocket* m_pSocket = nullptr;
    PlatformAddress m_peer;
    uint16_t m_ui16PeerPort = 0;
    PlatformAddress m_local;
    uint16_t m_ui16LocalPort = 0;
    std::string m_strPeer;
    std::deque<Piece> m_pieces;
    size_t m_nQueued = 0;
    bool m_bFull = false;  // passed half its bound; OnWritable when it drains
    bool m_bClosing = false;
    bool m_bDead = false;
    bool m_bLingering = false;
    bool m_bPeerClosed = false;
    ServerClock::time_point m_lingerEnd;
    ServerClock::time_point m_lastActivity;
    uint16_t m_ui16Watched = 0;
    bool m_bDirty = false;
    bool m_bBlocked = false;  // the socket took less than there was
    bool m_bFlushPending = false;
    ServerClock::time_point m_flushAt;
    bool m_bRequestStarted = false;
    ServerClock::time_point m_requestStart;
};

struct CEventLoopStatistics {
    std::atomic<uint64_t> ui64Connections{0};  // open now
    std::atomic<uint64_t> ui64Refused{0};      // turned away for lack of room
    std::atomic<uint64_t> ui64Dropped{0};      // closed for falling behind
    std::atomic<uint64_t> ui64TimedOut{0};     // requests not whole in time, idle connections
};

class CEventLoop {
public:
    CEventLoop();
    ~CEventLoop();
    CEventLoop(const CEventLoop&) = delete;
    CEventLoop& operator=(const CEventLoop&) = delete;

    void SetLimits(const CConnectionLimits& limits) { m_limits = limits; }
    const CConnectionLimits& Limits() const { return m_limits; }
    void SetLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }

    // Listens on the address and port for the handler's protocol: 0 or the
    // platform's binding result (kPlatformSocketAddressNotLocal, ...).
    int Listen(const PlatformAddress& address, uint16_t ui16Port, CConnectionHandler* pHandler,
               uint16_t* pui16BoundPort);
    // A datagram socket of the caller's, read by it when ready.
    void AddDatagramSocket(PlatformSocket* pSocket, std::function<void()> onReadable);
    // Called every round; it does what is due and says when it next has
    // something to do.
    void SetTimer(std::function<ServerClock::time_point(ServerClock::time_point)> timer)
    {
        m_timer = std::move(timer);
    }

    // Runs until bStop is set, then closes every connection.
    int Run(const std::atomic<bool>& bStop);
    CConnection* Find(uint64_t ui64Id);
    // Every open connection, in order of their ids.
    std::vector<CConnection*> Connections();

    CEventLoopStatistics& Statistics() { return m_statistics; }
    void Log(const std::string& strLine)
    {
        if (m_log) {
            m_log(strLine);
        }
    }

private:
    friend class CConnection;
    struct Listener {
        PlatformSocket* pSocket = nullptr;
        CConnectionHandler* pHandler = nullptr;
        uint16_t ui16Watched = 0;
    };
    struct Datagrams {
        PlatformSocket* pSocket = nullptr;
        std::function<void()> onReadable;
        uint16_t ui16Watched = 0;
    };

    void Accept(Listener* pListener);
    void Close(uint64_t ui64Id);
    void CheckConnections(ServerClock::time_point now);
    // Tells the poller what a socket waits for now, when that changed.
    void Watch(PlatformSocket* pSocket, uint16_t ui16Wanted, uint16_t* pui16Watched,
               uint64_t ui64Tag);
    void WatchConnection(CConnection* pConnection);

    CConnectionLimits m_limits;
    std::function<void(const std::string&)> m_log;
    std::vector<Listener> m_listeners;
    std::vector<Datagrams> m_datagrams;
    std::function<ServerClock::time_point(ServerClock::time_point)> m_timer;
    std::map<uint64_t, std::unique_ptr<CConnection>> m_connections;
    // Connections to look at at the end of the round, and those whose
    // frames wait to go out together.
    std::vector<uint64_t> m_dirty;
    std::vector<uint64_t> m_flushes;
    PlatformPoller* m_pPoller = nullptr;
    std::map<std::vector<uint8_t>, uint32_t> m_perAddress;
    uint64_t m_ui64NextId = 1;
    ServerClock::time_point m_acceptAgain;
    ServerClock::time_point m_lastCheck;
    CEventLoopStatistics m_statistics;
};

// "192.0.2.1:5000", "[::1]:5000".
std::string AddressPortText(const PlatformAddress& address, uint16_t ui16Port);
// "192.0.2.1", "[::1]": as a URL's host.
std::string UrlHostText(const PlatformAddress& address);

#endif
