/*
 * Runs a server's listeners, connections and datagram sockets from one polling loop. Each round of
 * Run does the timed work, waits for the poller, passes what is ready to Accept, Read, Drain or
 * Flush, and then settles the connections that were touched. Connections do not close themselves:
 * they set flags and put their id on the dirty list, and the end of the round starts lingering or
 * calls Close. Output waits in a queue of pieces that Flush sends, while the handler supplies the
 * input buffer and the meaning of the bytes. Lists and poller tags hold ids rather than pointers,
 * so an entry that outlives its connection is simply not found.
 */
#include "EventLoop.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>

namespace {

// How long the listener rests after an accept that failed.
constexpr double kAcceptPauseSeconds = 0.1;
// Connections accepted per round, and reads per connection, so that one
// source cannot hold the loop.
constexpr int kAcceptsPerRound = 64;
constexpr uint32_t kReadsPerRound = 8;
// The loop looks at its connections' deadlines at least this often, and
// waits no longer than this for anything.
constexpr double kCheckSeconds = 0.1;
constexpr double kLongestWaitSeconds = 0.2;

std::vector<uint8_t> AddressKey(const PlatformAddress& address)
{
    // IPv4 and its mapped form are the same client.
    PlatformAddress mapped = address;
    // An IPv4 address goes into bytes 12 to 15 behind two bytes of 0xFF, so that both forms share
    // one count in m_perAddress.
    if (address.ui8Family == 4) {
        mapped = PlatformAddress();
        mapped.ui8Family = 6;
        mapped.aui8Bytes[10] = mapped.aui8Bytes[11] = 0xFF;
        memcpy(mapped.aui8Bytes + 12, address.aui8Bytes, 4);
    }
    return std::vector<uint8_t>(mapped.aui8Bytes, mapped.aui8Bytes + 16);
}

}  // namespace

double ServerSeconds(ServerClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

ServerClock::duration ServerDuration(double dSeconds)
{
    // The cast cuts off what is smaller than one tick of the clock.
    return std::chrono::duration_cast<ServerClock::duration>(
        std::chrono::duration<double>(dSeconds));
}

std::string UrlHostText(const PlatformAddress& address)
{
    char acText[kPlatformAddressTextSize] = {0};
    if (PlatformAddressText(address, acText, sizeof(acText)) != 0) {
        return "?";
    }
    std::string strText = acText;
    // A colon in the text means IPv6; the brackets keep its colons apart from the one before a
    // port.
    return strText.find(':') != std::string::npos ? "[" + strText + "]" : strText;
}

std::string AddressPortText(const PlatformAddress& address, uint16_t ui16Port)
{
    return UrlHostText(address) + ":" + std::to_string(ui16Port);
}

// --- Connection --------------------------------------------------------------------

void CConnection::MarkDirty()
{
    // The flag keeps an id from being listed twice in a round. A change to a flag that Run acts on
    // needs this call, or the end of the round passes the connection by.
    if (!m_bDirty) {
        m_bDirty = true;
        m_pLoop->m_dirty.push_back(m_ui64Id);
    }
}

void CConnection::FlushSoon()
{
    MarkDirty();
    // The first frame sets the time of the flush and later ones do not move it, so a steady flow
    // of frames cannot put it off.
    if (!m_bFlushPending) {
        m_bFlushPending = true;
        m_flushAt = ServerClock::now() + ServerDuration(m_pLoop->m_limits.dCoalesceSeconds);
        m_pLoop->m_flushes.push_back(m_ui64Id);
    }
}

void CConnection::Queue(const void* pData, size_t nSize)
{
    MarkDirty();
    if (m_bDead || nSize == 0) {
        return;
    }
    // The piece points into this copy and holds it. The string is on the heap behind a shared
    // pointer, so its data stays in place when the piece moves into the queue.
    std::shared_ptr<std::string> text =
        std::make_shared<std::string>(static_cast<const char*>(pData), nSize);
    Piece piece;
    piece.pBody = reinterpret_cast<const uint8_t*>(text->data());
    piece.ui32BodySize = uint32_t(nSize);
    piece.hold = std::move(text);
    m_nQueued += nSize;
    m_pieces.push_back(std::move(piece));
    // Above half the limit the connection counts as full, and it stays so until Flush has brought
    // the queue below a quarter. The gap keeps OnWritable from being called at every small change.
    m_bFull = m_bFull || m_nQueued > m_pLoop->m_limits.nMaxQueuedBytes / 2;
}

void CConnection::QueueFrame(const uint8_t* pHead, uint32_t ui32HeadSize,
                             std::shared_ptr<const void> hold, const uint8_t* pBody,
                             uint32_t ui32BodySize, ServerClock::time_point due)
{
    MarkDirty();
    if (m_bDead) {
        return;
    }
    Piece piece;
    // The head is copied into the piece, cut to the room there; the body is not copied, so hold
    // must keep the memory at pBody alive until the piece has been sent.
    piece.ui32HeadSize = std::min<uint32_t>(ui32HeadSize, sizeof(piece.aui8Head));
    memcpy(piece.aui8Head, pHead, piece.ui32HeadSize);
    piece.hold = std::move(hold);
    piece.pBody = pBody;
    piece.ui32BodySize = ui32BodySize;
    piece.bMedia = true;
    piece.due = due;
    m_nQueued += piece.ui32HeadSize + ui32BodySize;
    m_pieces.push_back(std::move(piece));
    m_bFull = m_bFull || m_nQueued > m_pLoop->m_limits.nMaxQueuedBytes / 2;
    // Past the whole limit the client is given up. The flag only marks it; Run closes the
    // connection at the end of the round.
    if (m_nQueued > m_pLoop->m_limits.nMaxQueuedBytes) {
        ++m_pLoop->m_statistics.ui64Dropped;
        m_pLoop->Log(m_strPeer + ": dropped, " + std::to_string(m_nQueued) +
                     " bytes waiting to go out");
        m_bDead = true;
    }
}

void CConnection::Flush()
{
    MarkDirty();
    m_bFlushPending = false;
    while (!m_bDead && !m_pieces.empty()) {
        PlatformBuffer aBuffers[kPlatformMaxBuffers];
        uint32_t ui32Buffers = 0;
        // A piece can need two buffers, one for its head and one for its body, so the loop stops
        // when fewer than two are left.
        for (auto it = m_pieces.begin();
             it != m_pieces.end() && ui32Buffers + 2 <= kPlatformMaxBuffers; ++it) {
            uint32_t ui32Skip = it->ui32Sent;
            // ui32Sent counts through head and body together. With a head of 4, a body of 100 and
            // 50 bytes sent, the head is done and the body goes on at byte 46.
            if (ui32Skip < it->ui32HeadSize) {
                aBuffers[ui32Buffers].pData = it->aui8Head + ui32Skip;
                aBuffers[ui32Buffers].ui32Size = it->ui32HeadSize - ui32Skip;
                ++ui32Buffers;
                ui32Skip = 0;
            } else {
                ui32Skip -= it->ui32HeadSize;
            }
            if (it->ui32BodySize > ui32Skip) {
                aBuffers[ui32Buffers].pData = it->pBody + ui32Skip;
                aBuffers[ui32Buffers].ui32Size = it->ui32BodySize - ui32Skip;
                ++ui32Buffers;
            }
        }
        uint32_t ui32Sent = 0;
        int iResult = PlatformSocketSendGather(m_pSocket, aBuffers, ui32Buffers, &ui32Sent);
        // Sending nothing counts as a full socket too; without that test the loop could spin
        // without getting anywhere.
        if (iResult == kPlatformSocketWouldBlock ||
            (iResult == kPlatformSocketOk && ui32Sent == 0)) {
            break;
        }
        // The rest of the queue is left as it is, since a dead connection is closed at the end of
        // the round.
        if (iResult != kPlatformSocketOk) {
            m_bDead = true;
            return;
        }
        // A client that takes what is sent is still there, whether or not
        // it speaks.
        m_lastActivity = ServerClock::now();
        m_nQueued -= ui32Sent;
        // The bytes taken may cover several pieces and part of another. Whole ones leave the
        // queue, which lets go of their memory; the partial one remembers how far it got.
        while (ui32Sent > 0 && !m_pieces.empty()) {
            Piece& piece = m_pieces.front();
            uint32_t ui32Left = piece.ui32HeadSize + piece.ui32BodySize - piece.ui32Sent;
            if (ui32Sent < ui32Left) {
                piece.ui32Sent += ui32Sent;
                ui32Sent = 0;
            } else {
                ui32Sent -= ui32Left;
                m_pieces.pop_front();
            }
        }
    }
    // Only what the socket would not take waits for it to be writable;
    // frames queued since wait for their flush.
    m_bBlocked = !m_bDead && !m_pieces.empty();
    // This comes last because the handler may queue more from inside OnWritable, and by now the
    // queue and the flags are settled.
    if (m_bFull && m_nQueued < m_pLoop->m_limits.nMaxQueuedBytes / 4) {
        m_bFull = false;
        m_pHandler->OnWritable(this);
    }
}

void CConnection::Read()
{
    MarkDirty();
    // The flags are tested again before each read, as the handler can end the connection from
    // within OnInput.
    for (uint32_t ui32Read = 0; ui32Read < kReadsPerRound && !m_bClosing && !m_bDead; ++ui32Read) {
        uint32_t ui32Room = 0;
        uint8_t* pSpace = m_pHandler->InputSpace(this, &ui32Room);
        // A handler without room for more input ends the connection, and what is still queued is
        // not sent.
        if (pSpace == nullptr || ui32Room == 0) {
            m_bDead = true;
            return;
        }
        uint32_t ui32Received = 0;
        int iResult = PlatformSocketReceive(m_pSocket, pSpace, ui32Room, &ui32Received);
        if (iResult == kPlatformSocketWouldBlock) {
            break;
        }
        if (iResult == kPlatformSocketClosed) {
            // The client has said all it will: what it sent still counts (a
            // TEARDOWN, say) and gets its answers, if it still takes them.
            m_bClosing = true;
            m_bPeerClosed = true;
            break;
        }
        if (iResult != kPlatformSocketOk) {
            m_bDead = true;
            return;
        }
        ServerClock::time_point now = ServerClock::now();
        m_lastActivity = now;
        m_pHandler->OnInput(this, ui32Received);
        bool bPending = m_pHandler->RequestPending(this);
        // The start is kept while a request stays incomplete, so a client that sends a byte now
        // and then does not gain time by it.
        if (bPending && !m_bRequestStarted) {
            m_bRequestStarted = true;
            m_requestStart = now;
        } else if (!bPending) {
            m_bRequestStarted = false;
        }
    }
    // What the handler queued in answer goes out now, together with frames that were waiting for
    // their flush.
    Flush();
}

void CConnection::Drain()
{
    MarkDirty();
    // What comes in while lingering is read and thrown away: closing a socket with unread input
    // can make TCP reset the connection and lose the last answer on its way.
    for (uint32_t ui32Read = 0; ui32Read < kReadsPerRound; ++ui32Read) {
        uint8_t aui8Dropped[4096];
        uint32_t ui32Received = 0;
        int iResult =
            PlatformSocketReceive(m_pSocket, aui8Dropped, sizeof(aui8Dropped), &ui32Received);
        if (iResult == kPlatformSocketWouldBlock) {
            return;
        }
        // The end of the client's stream arrives here as well, and there is nothing left to wait
        // for.
        if (iResult != kPlatformSocketOk) {
            m_bDead = true;
            return;
        }
    }
}

void CConnection::CheckLimits(ServerClock::time_point now)
{
    if (m_bDead) {
        return;
    }
    if (m_bLingering) {
        // Its time may be up: the end of the round closes it then.
        MarkDirty();
        return;
    }
    const CConnectionLimits& limits = m_pLoop->m_limits;
    // The oldest media frame waiting: how far the client is behind.
    for (const Piece& piece : m_pieces) {
        if (!piece.bMedia) {
            continue;
        }
        // A frame that is not due yet gives a negative value and passes.
        double dLate = ServerSeconds(now - piece.due);
        if (dLate > limits.dMaxLagSeconds) {
            ++m_pLoop->m_statistics.ui64Dropped;
            char acLate[32];
            snprintf(acLate, sizeof(acLate), "%.1f", dLate);
            m_pLoop->Log(m_strPeer + ": dropped, " + acLate + " s behind with " +
                         std::to_string(m_nQueued) + " bytes waiting to go out");
            MarkDirty();
            m_bDead = true;
            return;
        }
        // Only the first media piece is looked at, as pieces wait in the order they were queued.
        break;
    }
    // The limits below are for connections still taking requests; one that is closing gets no
    // second timeout answer.
    if (m_bClosing) {
        return;
    }
    if (m_bRequestStarted && ServerSeconds(now - m_requestStart) > limits.dRequestSeconds) {
        ++m_pLoop->m_statistics.ui64TimedOut;
        m_pLoop->Log(m_strPeer + ": request not complete in time, closed");
        // The answer is queued before m_bClosing is set and flushed at once; the end of the round
        // starts lingering when the queue is empty.
        std::string strText = m_pHandler->TimeoutResponse(this);
        Queue(strText.data(), strText.size());
        m_bRequestStarted = false;
        m_bClosing = true;
        Flush();
        return;
    }
    // A connection with output waiting is not idle, however long ago the client last took or sent
    // something.
    if (!m_pHandler->KeepsOpen(this) && m_pieces.empty() &&
        ServerSeconds(now - m_lastActivity) > limits.dIdleSeconds) {
        ++m_pLoop->m_statistics.ui64TimedOut;
        m_pLoop->Log(m_strPeer + ": idle, closed");
        MarkDirty();
        m_bClosing = true;
    }
}

// --- Loop --------------------------------------------------------------------------

CEventLoop::CEventLoop() = default;

CEventLoop::~CEventLoop()
{
    // Close erases from the map, so the ids are collected first. It also calls the handlers, which
    // therefore have to outlive the loop.
    std::vector<uint64_t> ids;
    for (auto& entry : m_connections) {
        ids.push_back(entry.first);
    }
    for (uint64_t ui64Id : ids) {
        Close(ui64Id);
    }
    for (Listener& listener : m_listeners) {
        // There is no poller when Run was never called or could not open one.
        if (m_pPoller != nullptr) {
            (void)PlatformPollerWatch(m_pPoller, listener.pSocket, 0, 0);
        }
        PlatformSocketClose(listener.pSocket);
    }
    // The datagram sockets are their owners' to close: they leave the set
    // first.
    for (Datagrams& datagrams : m_datagrams) {
        if (m_pPoller != nullptr) {
            (void)PlatformPollerWatch(m_pPoller, datagrams.pSocket, 0, 0);
        }
    }
    PlatformPollerClose(m_pPoller);
}

int CEventLoop::Listen(const PlatformAddress& address, uint16_t ui16Port,
                       CConnectionHandler* pHandler, uint16_t* pui16BoundPort)
{
    Listener listener;
    listener.pHandler = pHandler;
    // The listener is only kept here; Run starts watching it.
    int iResult = PlatformTcpListen(address, ui16Port, &listener.pSocket, pui16BoundPort);
    if (iResult != 0) {
        return iResult;
    }
    m_listeners.push_back(listener);
    return 0;
}

void CEventLoop::AddDatagramSocket(PlatformSocket* pSocket, std::function<void()> onReadable)
{
    m_datagrams.push_back(Datagrams{pSocket, std::move(onReadable)});
}

CConnection* CEventLoop::Find(uint64_t ui64Id)
{
    auto it = m_connections.find(ui64Id);
    // Null means the connection is gone, which callers holding an old id have to expect.
    return it == m_connections.end() ? nullptr : it->second.get();
}

std::vector<CConnection*> CEventLoop::Connections()
{
    std::vector<CConnection*> connections;
    for (auto& entry : m_connections) {
        connections.push_back(entry.second.get());
    }
    return connections;
}

void CEventLoop::Accept(Listener* pListener)
{
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        PlatformSocket* pSocket = nullptr;
        PlatformAddress peer;
        uint16_t ui16PeerPort = 0;
        int iResult = PlatformTcpAccept(pListener->pSocket, &pSocket, &peer, &ui16PeerPort);
        if (iResult != kPlatformSocketOk) {
            if (iResult != kPlatformSocketWouldBlock) {
                // No descriptor or memory for the connection: it stays
                // waiting, and the listener would be ready at once again.
                m_acceptAgain = ServerClock::now() + ServerDuration(kAcceptPauseSeconds);
            }
            return;
        }
        std::vector<uint8_t> key = AddressKey(peer);
        // The lookup makes an entry of 0 for a new address. The paths that take no connection
        // erase it again, or the map would grow with each address turned away.
        uint32_t& ui32FromThere = m_perAddress[key];
        if (m_connections.size() >= m_limits.ui32MaxConnections ||
            ui32FromThere >= m_limits.ui32MaxConnectionsPerAddress) {
            // The reference is dead after the erase, so nothing below may use ui32FromThere.
            if (ui32FromThere == 0) {
                m_perAddress.erase(key);
            }
            ++m_statistics.ui64Refused;
            Log(AddressPortText(peer, ui16PeerPort) + ": refused, " +
                (m_connections.size() >= m_limits.ui32MaxConnections
                     ? "no room for another connection"
                     : "its address holds its share of the connections"));
            // The answer is sent once and its result ignored, so a refused client cannot hold up
            // the loop's bookkeeping.
            std::string strBusy = pListener->pHandler->BusyResponse();
            uint32_t ui32Sent = 0;
            (void)PlatformSocketSend(pSocket, reinterpret_cast<const uint8_t*>(strBusy.data()),
                                     uint32_t(strBusy.size()), &ui32Sent);
            PlatformSocketClose(pSocket);
            continue;
        }
        std::unique_ptr<CConnection> connection(new (std::nothrow) CConnection());
        if (connection == nullptr) {
            if (ui32FromThere == 0) {
                m_perAddress.erase(key);
            }
            PlatformSocketClose(pSocket);
            return;
        }
        ++ui32FromThere;
        connection->m_pLoop = this;
        connection->m_pHandler = pListener->pHandler;
        // Ids count up and are not used again, so an old id in a list cannot find a newer
        // connection.
        connection->m_ui64Id = m_ui64NextId++;
        connection->m_pSocket = pSocket;
        connection->m_peer = peer;
        connection->m_ui16PeerPort = ui16PeerPort;
        connection->m_strPeer = AddressPortText(peer, ui16PeerPort);
        (void)PlatformSocketLocalAddress(pSocket, &connection->m_local,
                                         &connection->m_ui16LocalPort);
        connection->m_lastActivity = ServerClock::now();
        CConnection* pConnection = connection.get();
        // The connection enters the map before OnOpen, so the handler can already find it by its
        // id.
        m_connections[connection->m_ui64Id] = std::move(connection);
        m_statistics.ui64Connections.store(m_connections.size());
        // The pointer is used once more after this call, so the connection must still be in the
        // map when the handler returns.
        pListener->pHandler->OnOpen(pConnection);
        // This puts the new connection on the list that the end of the round goes through, where
        // it is first watched.
        pConnection->MarkDirty();
    }
}

void CEventLoop::Close(uint64_t ui64Id)
{
    auto it = m_connections.find(ui64Id);
    if (it == m_connections.end()) {
        return;
    }
    CConnection* pConnection = it->second.get();
    // The handler is told first, while the socket and the connection still exist.
    pConnection->m_pHandler->OnClose(pConnection);
    // The socket leaves the poller before it is closed, while its handle is still valid.
    if (m_pPoller != nullptr) {
        (void)PlatformPollerWatch(m_pPoller, pConnection->m_pSocket, 0, 0);
    }
    PlatformSocketClose(pConnection->m_pSocket);
    auto address = m_perAddress.find(AddressKey(pConnection->m_peer));
    // The entry goes with the last connection from its address, so the map holds only addresses in
    // use.
    if (address != m_perAddress.end() && --address->second == 0) {
        m_perAddress.erase(address);
    }
    m_connections.erase(it);
    m_statistics.ui64Connections.store(m_connections.size());
}

void CEventLoop::CheckConnections(ServerClock::time_point now)
{
    // Nothing may leave the map during this walk; CheckLimits sets flags and leaves the closing to
    // the end of the round.
    for (auto& entry : m_connections) {
        entry.second->CheckLimits(now);
    }
}

// What the poller hands back: the kind of socket and its index or id.
constexpr uint64_t kTagListener = 1ull << 56;
constexpr uint64_t kTagDatagrams = 2ull << 56;
constexpr uint64_t kTagConnection = 3ull << 56;
// The top byte is the kind and the lower 56 bits are the index or id, so connection 5 has the tag
// kTagConnection | 5. Ids have to stay below 2^56.
constexpr uint64_t kTagKind = 0xFFull << 56;

void CEventLoop::Watch(PlatformSocket* pSocket, uint16_t ui16Wanted, uint16_t* pui16Watched,
                       uint64_t ui64Tag)
{
    // The poller is called only when the wish changes. The new value is noted only on success, so
    // a call that failed is tried again the next time.
    if (ui16Wanted != *pui16Watched &&
        PlatformPollerWatch(m_pPoller, pSocket, ui16Wanted, ui64Tag) == 0) {
        *pui16Watched = ui16Wanted;
    }
}

void CEventLoop::WatchConnection(CConnection* pConnection)
{
    // A dead connection waits for nothing. A closing one reads no more until it lingers, and
    // writing is watched only while the socket is blocked, because a socket with room would be
    // ready in each round.
    uint16_t ui16Wanted =
        pConnection->m_bDead
            ? 0
            : uint16_t(
                  (pConnection->m_bClosing && !pConnection->m_bLingering ? 0 : kPlatformPollRead) |
                  (pConnection->m_bBlocked ? kPlatformPollWrite : 0));
    Watch(pConnection->m_pSocket, ui16Wanted, &pConnection->m_ui16Watched,
          kTagConnection | pConnection->m_ui64Id);
}

int CEventLoop::Run(const std::atomic<bool>& bStop)
{
    if (m_pPoller == nullptr && PlatformPollerOpen(&m_pPoller) != 0) {
        return -1;
    }
    // Datagram sockets are registered once, before the loop, so they have to be added before Run.
    // Their tags are indexes, so their order must not change.
    for (size_t i = 0; i < m_datagrams.size(); ++i) {
        Watch(m_datagrams[i].pSocket, kPlatformPollRead, &m_datagrams[i].ui16Watched,
              kTagDatagrams | i);
    }
    std::vector<PlatformPollerEvent> events(256);
    while (!bStop.load()) {
        ServerClock::time_point now = ServerClock::now();
        // next is the earliest moment something must happen; each step below can only bring it
        // forward.
        ServerClock::time_point next = now + ServerDuration(kLongestWaitSeconds);
        if (m_timer) {
            // The timer does its work here and returns when it wants to be called again.
            next = std::min(next, m_timer(now));
        }
        if (ServerSeconds(now - m_lastCheck) >= kCheckSeconds) {
            CheckConnections(now);
            m_lastCheck = now;
        }
        next = std::min(next, m_lastCheck + ServerDuration(kCheckSeconds));

        // After a failed accept the listeners are not watched until the pause is over. Otherwise
        // the waiting connection would wake the loop again and again.
        bool bListen = now >= m_acceptAgain;
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            Watch(m_listeners[i].pSocket, bListen ? kPlatformPollRead : 0,
                  &m_listeners[i].ui16Watched, kTagListener | i);
        }
        // Frames that have waited long enough for the ones after them.
        for (size_t i = 0; i < m_flushes.size();) {
            CConnection* pConnection = Find(m_flushes[i]);
            // A flush that happened earlier for another reason leaves its entry behind, which is
            // dropped here.
            if (pConnection == nullptr || !pConnection->m_bFlushPending) {
                // The last entry fills the gap and i stays where it is, so that entry is looked at
                // next. The order of the list does not matter.
                m_flushes[i] = m_flushes.back();
                m_flushes.pop_back();
            } else if (now >= pConnection->m_flushAt) {
                // Flush can reach the handler, which may add to m_flushes. Indexes stay good
                // through that, where iterators might not.
                pConnection->Flush();
                m_flushes[i] = m_flushes.back();
                m_flushes.pop_back();
            } else {
                next = std::min(next, pConnection->m_flushAt);
                ++i;
            }
        }
        bool bAnyDead = false;
        // The timer, the checks and the flushes may have changed what connections wait for, so the
        // poller is told before the wait. The list is kept for the end of the round.
        for (uint64_t ui64Id : m_dirty) {
            CConnection* pConnection = Find(ui64Id);
            if (pConnection != nullptr) {
                WatchConnection(pConnection);
                bAnyDead = bAnyDead || pConnection->m_bDead;
            }
        }
        if (!bListen) {
            next = std::min(next, m_acceptAgain);
        }
        double dWait = ServerSeconds(next - ServerClock::now());
        // Rounding up keeps the loop from waking just too early and spinning: 12.3 ms becomes 13.
        // With a dead connection on the list there is no wait, so it is closed at once.
        int32_t i32WaitMs = dWait <= 0 || bAnyDead ? 0 : int32_t(ceil(dWait * 1000));
        int iReady =
            PlatformPollerWait(m_pPoller, events.data(), uint32_t(events.size()), i32WaitMs);
        if (iReady < 0) {
            return -1;
        }
        for (int i = 0; i < iReady; ++i) {
            uint64_t ui64Kind = events[size_t(i)].ui64Tag & kTagKind;
            uint64_t ui64Which = events[size_t(i)].ui64Tag & ~kTagKind;
            uint16_t ui16Ready = events[size_t(i)].ui16Ready;
            if (ui64Kind == kTagListener && ui64Which < m_listeners.size()) {
                Accept(&m_listeners[ui64Which]);
            } else if (ui64Kind == kTagDatagrams && ui64Which < m_datagrams.size()) {
                m_datagrams[ui64Which].onReadable();
            } else if (ui64Kind == kTagConnection) {
                CConnection* pConnection = Find(ui64Which);
                // An earlier event of this round may have ended the connection that this one is
                // for.
                if (pConnection == nullptr || pConnection->m_bDead) {
                    continue;
                }
                // Lingering comes first because m_bClosing is set then too; input is only drained
                // and no longer reaches the handler.
                if ((ui16Ready & kPlatformPollRead) && pConnection->m_bLingering) {
                    pConnection->Drain();
                } else if ((ui16Ready & kPlatformPollRead) && !pConnection->m_bClosing) {
                    pConnection->Read();
                }
                if (ui16Ready & kPlatformPollWrite) {
                    pConnection->Flush();
                }
            }
        }
        // Connections that ended in this round: only those something
        // happened to can have.
        std::vector<uint64_t> ended;
        ServerClock::time_point end = ServerClock::now();
        std::vector<uint64_t> dirty;
        // The list is swapped out before it is walked, so that marks made from here on go into a
        // fresh list for the next round.
        dirty.swap(m_dirty);
        for (uint64_t ui64Id : dirty) {
            CConnection* pConnection = Find(ui64Id);
            if (pConnection == nullptr) {
                continue;
            }
            pConnection->m_bDirty = false;
            // The client has closed its side and everything is sent, so there is no one to linger
            // for.
            if (pConnection->m_bClosing && pConnection->m_bPeerClosed &&
                pConnection->m_nQueued == 0) {
                pConnection->m_bDead = true;
            }
            if (pConnection->m_bClosing && !pConnection->m_bLingering &&
                pConnection->m_nQueued == 0 && !pConnection->m_bDead) {
                // The sending side is shut down once the queue is empty, and the connection stays
                // to drain input until the client closes too or the linger time is over.
                pConnection->m_bLingering = true;
                pConnection->m_lingerEnd = end + ServerDuration(m_limits.dLingerSeconds);
                if (PlatformSocketShutdownSend(pConnection->m_pSocket) != 0) {
                    pConnection->m_bDead = true;
                }
            }
            // CheckLimits marks lingering connections at each check, so their time is tested here
            // even when nothing arrives from them.
            if (pConnection->m_bDead ||
                (pConnection->m_bLingering && end >= pConnection->m_lingerEnd)) {
                ended.push_back(pConnection->m_ui64Id);
            } else {
                // What it waits for may have changed in this round.
                WatchConnection(pConnection);
            }
        }
        // Closing waits until the walk is over, because OnClose may touch other connections and
        // mark them.
        for (uint64_t ui64Id : ended) {
            Close(ui64Id);
        }
    }
    // On a stop the connections are closed but the listeners and the poller stay until the
    // destructor.
    std::vector<uint64_t> ids;
    for (auto& connectionEntry : m_connections) {
        ids.push_back(connectionEntry.first);
    }
    for (uint64_t ui64Id : ids) {
        Close(ui64Id);
    }
    return 0;
}
