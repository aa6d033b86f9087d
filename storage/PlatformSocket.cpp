// The sockets of the platform layer: the UDP sender of mp4tool stream and the
// non-blocking TCP and UDP sockets of the RTSP server.
#include <string.h>

#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "Platform.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
using PollDescriptor = WSAPOLLFD;
// Marks a handle that was never opened. The close functions test for it, so a half-built socket
// object can go through the same cleanup as a complete one.
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
static void CloseSocket(SocketHandle s)
{
    closesocket(s);
}
// Winsock keeps its error apart from errno, so this asks WSAGetLastError. Call it directly after
// the failed socket call, before another call can replace the error.
static bool LastCallWouldBlock()
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
// Separates a connection that is gone from other failures, so that the send and receive functions
// can answer closed instead of -1.
static bool LastCallLostConnection()
{
    int iError = WSAGetLastError();
    return iError == WSAECONNRESET || iError == WSAECONNABORTED || iError == WSAESHUTDOWN;
}
static bool MakeNonBlocking(SocketHandle s)
{
    u_long ulOn = 1;
    return ioctlsocket(s, FIONBIO, &ulOn) == 0;
}
static int PollDescriptors(PollDescriptor* pDescriptors, uint32_t ui32Count, int32_t i32TimeoutMs)
{
    return WSAPoll(pDescriptors, ULONG(ui32Count), i32TimeoutMs);
}
// Nothing here raises a signal on a lost connection.
constexpr int kSendFlags = 0;
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketHandle = int;
using PollDescriptor = pollfd;
// POSIX descriptors are never negative, so -1 cannot collide with a real one; descriptor 0 is
// valid and must not be taken for "none".
constexpr SocketHandle kNoSocket = -1;
static void CloseSocket(SocketHandle s)
{
    close(s);
}
// EINTR counts as would block: a signal interrupted the call before anything was transferred, and
// the caller's usual answer, trying again later, fits that case too. Relies on errno, so nothing
// may run between the failed call and this one.
static bool LastCallWouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
// EPIPE is what a send reports once the connection can no longer be written to. It arrives here as
// an error because kSendFlags suppresses the signal that would otherwise come with it.
static bool LastCallLostConnection()
{
    return errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN;
}
// Reads the current flags first and adds O_NONBLOCK to them, because F_SETFL replaces the whole
// set and would drop flags that were already on.
static bool MakeNonBlocking(SocketHandle s)
{
    int iFlags = fcntl(s, F_GETFL, 0);
    return iFlags >= 0 && fcntl(s, F_SETFL, iFlags | O_NONBLOCK) == 0;
}
// An interrupted wait returns 0, the same answer as a timeout, so a caller cannot conclude from 0
// that the full time has passed.
static int PollDescriptors(PollDescriptor* pDescriptors, uint32_t ui32Count, int32_t i32TimeoutMs)
{
    int iReady = poll(pDescriptors, nfds_t(ui32Count), i32TimeoutMs);
    // A signal ends the wait early; the caller waits again as it sees fit.
    return iReady < 0 && errno == EINTR ? 0 : iReady;
}
// A peer that went away must not end the process with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

namespace {

sockaddr_in MakeAddress(uint32_t ui32Address, uint16_t ui16Port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(ui16Port);
    address.sin_addr.s_addr = htonl(ui32Address);
    return address;
}

}  // namespace

// Pairs one UDP socket with the fixed address it sends to. The port inside the address stays 0,
// since each send supplies its own.
struct PlatformUdpSocket {
    SocketHandle handle = kNoSocket;
    sockaddr_in address = {};
#if defined(_WIN32)
    // Set once WSAStartup has succeeded for this object, so that closing balances it with exactly
    // one WSACleanup. This sender therefore does not depend on PlatformNetworkStart.
    bool bStarted = false;
#endif
};

// Builds the object step by step and hands every later failure to PlatformUdpClose, which undoes
// just the steps that were reached. *ppSocket is written only on success, so the caller has
// nothing to close after a failure. The socket stays in blocking mode, unlike those made by
// NewSocket.
int PlatformUdpOpen(const char* pszHost, PlatformUdpSocket** ppSocket, char* pszAddress,
                    uint32_t ui32AddressSize)
{
    if (pszHost == nullptr || ppSocket == nullptr || pszAddress == nullptr ||
        ui32AddressSize < 16) {
        return -1;
    }
    PlatformUdpSocket* pSocket = new (std::nothrow) PlatformUdpSocket();
    if (pSocket == nullptr) {
        return -1;
    }
#if defined(_WIN32)
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        // Plain delete is enough here: no socket exists yet, and a failed WSAStartup must not be
        // matched by a WSACleanup.
        delete pSocket;
        return -1;
    }
    pSocket->bStarted = true;
#endif
    // Name lookup needs Winsock running, so it comes after the startup above.
    uint32_t ui32Address = 0;
    if (PlatformResolveAddress(pszHost, &ui32Address) != 0) {
        PlatformUdpClose(pSocket);
        return -1;
    }
    pSocket->address = MakeAddress(ui32Address, 0);
    pSocket->handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (pSocket->handle == kNoSocket ||
        PlatformAddressText(ui32Address, pszAddress, ui32AddressSize) != 0) {
        PlatformUdpClose(pSocket);
        return -1;
    }
    *ppSocket = pSocket;
    return 0;
}

int PlatformUdpSend(PlatformUdpSocket* pSocket, uint16_t ui16Port, const uint8_t* pData,
                    uint32_t ui32Size)
{
    if (pSocket == nullptr || pSocket->handle == kNoSocket) {
        return -1;
    }
    // Works on a copy, so the stored address keeps port 0 and one socket can serve several ports
    // of the same host in turn.
    sockaddr_in target = pSocket->address;
    target.sin_port = htons(ui16Port);
    auto sent = sendto(pSocket->handle, reinterpret_cast<const char*>(pData), int(ui32Size), 0,
                       reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    // A datagram goes out whole or not at all, so any count other than the requested size is
    // reported as failure.
    return sent == int(ui32Size) ? 0 : -1;
}

// Accepts null and partly opened objects. The handle is closed before WSACleanup, because the
// cleanup may end the library's use in this process. The pointer is invalid afterwards.
void PlatformUdpClose(PlatformUdpSocket* pSocket)
{
    if (pSocket == nullptr) {
        return;
    }
    if (pSocket->handle != kNoSocket) {
        CloseSocket(pSocket->handle);
    }
#if defined(_WIN32)
    if (pSocket->bStarted) {
        WSACleanup();
    }
#endif
    delete pSocket;
}

// Owns one system handle and hides its platform-specific type from users of the header. Listeners,
// connections and bound UDP sockets all share it; PlatformSocketClose releases both the handle and
// the object.
struct PlatformSocket {
    SocketHandle handle = kNoSocket;
};

namespace {

// A non-blocking socket of the type, or null.
PlatformSocket* NewSocket(int iType, int iProtocol)
{
    PlatformSocket* pSocket = new (std::nothrow) PlatformSocket();
    if (pSocket == nullptr) {
        return nullptr;
    }
    pSocket->handle = socket(AF_INET, iType, iProtocol);
    // If the mode cannot be set, the socket is given up, since a blocking one would stall a caller
    // that expects the would-block answer.
    if (pSocket->handle == kNoSocket || !MakeNonBlocking(pSocket->handle)) {
        PlatformSocketClose(pSocket);
        return nullptr;
    }
    return pSocket;
}

// Binds, then asks the system which port it got. With port 0 requested and, say, 50000 assigned,
// only that query can tell the caller 50000. On failure the socket stays open and the caller
// closes it.
int BindSocket(PlatformSocket* pSocket, uint32_t ui32Address, uint16_t ui16Port,
               uint16_t* pui16BoundPort)
{
    sockaddr_in address = MakeAddress(ui32Address, ui16Port);
    if (bind(pSocket->handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return -1;
    }
    // Required by the address query but not passed on; callers of this function want just the
    // port.
    uint32_t ui32Bound = 0;
    return pui16BoundPort == nullptr
               ? 0
               : PlatformSocketLocalAddress(pSocket, &ui32Bound, pui16BoundPort);
}

}  // namespace

// Winsock counts its startups, so nested use is fine as long as each success gets its own stop.
// Other platforms need no preparation and succeed at once.
int PlatformNetworkStart()
{
#if defined(_WIN32)
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 0 : -1;
#else
    return 0;
#endif
}

void PlatformNetworkStop()
{
#if defined(_WIN32)
    WSACleanup();
#endif
}

// Blocks while the system looks up a name, so a slow name server holds up the calling thread. The
// output is written only on success.
int PlatformResolveAddress(const char* pszHost, uint32_t* pui32Address)
{
    if (pszHost == nullptr || pui32Address == nullptr) {
        return -1;
    }
    addrinfo hints = {};
    // Restricting the lookup to IPv4 is what makes the copy into a sockaddr_in below valid: every
    // result then has that layout.
    hints.ai_family = AF_INET;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(pszHost, nullptr, &hints, &pResult) != 0 || pResult == nullptr) {
        return -1;
    }
    sockaddr_in address = {};
    // Copied out before freeaddrinfo, which releases the memory that ai_addr points into.
    memcpy(&address, pResult->ai_addr, sizeof(address));
    freeaddrinfo(pResult);
    *pui32Address = ntohl(address.sin_addr.s_addr);
    return 0;
}

int PlatformAddressText(uint32_t ui32Address, char* pszText, uint32_t ui32TextSize)
{
    if (pszText == nullptr || ui32TextSize < 16) {
        return -1;
    }
    in_addr address = {};
    address.s_addr = htonl(ui32Address);
    return inet_ntop(AF_INET, &address, pszText, ui32TextSize) != nullptr ? 0 : -1;
}

int PlatformTcpListen(uint32_t ui32Address, uint16_t ui16Port, PlatformSocket** ppSocket,
                      uint16_t* pui16BoundPort)
{
    if (ppSocket == nullptr) {
        return -1;
    }
    PlatformSocket* pSocket = NewSocket(SOCK_STREAM, IPPROTO_TCP);
    if (pSocket == nullptr) {
        return -1;
    }
    // The option has to be set before the bind, which is when the system checks whether the port
    // may be used. Its result is ignored, since the bind itself reports a port that cannot be had.
    int iOn = 1;
#if defined(_WIN32)
    // Here SO_REUSEADDR would let another program take the port over.
    (void)setsockopt(pSocket->handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&iOn), sizeof(iOn));
#else
    // A restarted server gets its port back while old connections linger.
    (void)setsockopt(pSocket->handle, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
#endif
    // The order is fixed: the bound port is read back after the bind, and listening starts last.
    // *pui16BoundPort may already be written when listen fails, so it counts only when 0 is
    // returned.
    if (BindSocket(pSocket, ui32Address, ui16Port, pui16BoundPort) != 0 ||
        listen(pSocket->handle, SOMAXCONN) != 0) {
        PlatformSocketClose(pSocket);
        return -1;
    }
    *ppSocket = pSocket;
    return 0;
}

// Takes at most one connection per call. To empty the queue, call until it answers would block.
// The new connection belongs to the caller, and both peer outputs may be null.
int PlatformTcpAccept(PlatformSocket* pListener, PlatformSocket** ppConnection,
                      uint32_t* pui32PeerAddress, uint16_t* pui16PeerPort)
{
    if (pListener == nullptr || ppConnection == nullptr) {
        return -1;
    }
    sockaddr_in peer = {};
    // Carries the size of the address buffer in and the length written out, so it must be set
    // before every call.
    socklen_t peerSize = sizeof(peer);
    SocketHandle handle = accept(pListener->handle, reinterpret_cast<sockaddr*>(&peer), &peerSize);
    if (handle == kNoSocket) {
        return LastCallWouldBlock() ? kPlatformSocketWouldBlock : -1;
    }
    PlatformSocket* pConnection = new (std::nothrow) PlatformSocket();
    if (pConnection == nullptr) {
        // No object owns the raw handle yet, so it is closed directly. From the assignment below
        // onward, PlatformSocketClose does it.
        CloseSocket(handle);
        return -1;
    }
    pConnection->handle = handle;
    int iOn = 1;
    // Responses and interleaved packets go out when they are ready; the
    // server gathers what it has into one write itself.
    if (!MakeNonBlocking(handle) ||
        setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&iOn),
                   sizeof(iOn)) != 0) {
        PlatformSocketClose(pConnection);
        return -1;
    }
    if (pui32PeerAddress != nullptr) {
        *pui32PeerAddress = ntohl(peer.sin_addr.s_addr);
    }
    if (pui16PeerPort != nullptr) {
        *pui16PeerPort = ntohs(peer.sin_port);
    }
    *ppConnection = pConnection;
    return kPlatformSocketOk;
}

// Connects while the socket is still blocking and only then switches it over. In the other order,
// connect would return at once with the attempt still in progress, and that would count as failure
// here. The calling thread can therefore wait as long as the system's connect timeout.
int PlatformTcpConnect(uint32_t ui32Address, uint16_t ui16Port, PlatformSocket** ppSocket)
{
    if (ppSocket == nullptr) {
        return -1;
    }
    PlatformSocket* pSocket = new (std::nothrow) PlatformSocket();
    if (pSocket == nullptr) {
        return -1;
    }
    pSocket->handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = MakeAddress(ui32Address, ui16Port);
    int iOn = 1;
    if (pSocket->handle == kNoSocket ||
        connect(pSocket->handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0 ||
        !MakeNonBlocking(pSocket->handle) ||
        setsockopt(pSocket->handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&iOn),
                   sizeof(iOn)) != 0) {
        PlatformSocketClose(pSocket);
        return -1;
    }
    *ppSocket = pSocket;
    return 0;
}

// May take only part of the data, so the caller must advance by *pui32Sent and offer the rest
// later. With 5000 bytes offered and room for 3000, the answer is ok with 3000, and the next call
// starts at byte 3000.
int PlatformSocketSend(PlatformSocket* pSocket, const uint8_t* pData, uint32_t ui32Size,
                       uint32_t* pui32Sent)
{
    if (pSocket == nullptr || pui32Sent == nullptr || (pData == nullptr && ui32Size > 0)) {
        return -1;
    }
    *pui32Sent = 0;
    // An empty send is answered without asking the system, so ok with 0 bytes sent can come from
    // here and says nothing about the connection's state.
    if (ui32Size == 0) {
        return kPlatformSocketOk;
    }
    // The length goes to the system as an int, so it is capped at the largest positive one. Of
    // 3000000000 bytes at most 2147483647 are offered, and the count returned tells the caller
    // what remains.
    auto sent = send(pSocket->handle, reinterpret_cast<const char*>(pData),
                     int(ui32Size > 0x7FFFFFFFu ? 0x7FFFFFFFu : ui32Size), kSendFlags);
    if (sent < 0) {
        if (LastCallWouldBlock()) {
            return kPlatformSocketWouldBlock;
        }
        return LastCallLostConnection() ? kPlatformSocketClosed : -1;
    }
    *pui32Sent = uint32_t(sent);
    return kPlatformSocketOk;
}

int PlatformSocketReceive(PlatformSocket* pSocket, uint8_t* pBuffer, uint32_t ui32Size,
                          uint32_t* pui32Received)
{
    // A size of 0 is refused because recv could then return 0, which would be mistaken for the end
    // of the connection below.
    if (pSocket == nullptr || pBuffer == nullptr || pui32Received == nullptr || ui32Size == 0) {
        return -1;
    }
    *pui32Received = 0;
    auto received = recv(pSocket->handle, reinterpret_cast<char*>(pBuffer),
                         int(ui32Size > 0x7FFFFFFFu ? 0x7FFFFFFFu : ui32Size), 0);
    // On a stream socket, 0 means the peer has finished sending and everything it sent has been
    // read. It is not an error, so no error code is consulted.
    if (received == 0) {
        return kPlatformSocketClosed;
    }
    if (received < 0) {
        if (LastCallWouldBlock()) {
            return kPlatformSocketWouldBlock;
        }
        // A reset is folded into the same answer as an orderly end; the caller cannot tell the two
        // apart.
        return LastCallLostConnection() ? kPlatformSocketClosed : -1;
    }
    *pui32Received = uint32_t(received);
    return kPlatformSocketOk;
}

// A socket made here can both send to and receive from any peer, with the address given or
// returned per datagram.
int PlatformUdpBind(uint32_t ui32Address, uint16_t ui16Port, PlatformSocket** ppSocket,
                    uint16_t* pui16BoundPort)
{
    if (ppSocket == nullptr) {
        return -1;
    }
    PlatformSocket* pSocket = NewSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (pSocket == nullptr) {
        return -1;
    }
    // Room for the bursts of many streams sent from one socket.
    int iBuffer = 1 << 20;
    (void)setsockopt(pSocket->handle, SOL_SOCKET, SO_SNDBUF,
                     reinterpret_cast<const char*>(&iBuffer), sizeof(iBuffer));
    // The larger send buffer requested above is only a wish: its result is ignored, and the socket
    // works with whatever size the system grants.
    if (BindSocket(pSocket, ui32Address, ui16Port, pui16BoundPort) != 0) {
        PlatformSocketClose(pSocket);
        return -1;
    }
    *ppSocket = pSocket;
    return 0;
}

int PlatformUdpSendTo(PlatformSocket* pSocket, uint32_t ui32Address, uint16_t ui16Port,
                      const uint8_t* pData, uint32_t ui32Size)
{
    // An IPv4 packet cannot exceed 65535 bytes, headers included, so a larger size is refused
    // early. Sizes just below it may still be turned down by the system and then come back as -1.
    if (pSocket == nullptr || (pData == nullptr && ui32Size > 0) || ui32Size > 65535) {
        return -1;
    }
    sockaddr_in target = MakeAddress(ui32Address, ui16Port);
    auto sent = sendto(pSocket->handle, reinterpret_cast<const char*>(pData), int(ui32Size),
                       kSendFlags, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    if (sent < 0) {
        return LastCallWouldBlock() ? kPlatformSocketWouldBlock : -1;
    }
    return sent == int(ui32Size) ? kPlatformSocketOk : -1;
}

// Unlike on a TCP connection, a result of 0 bytes is a valid empty datagram and returns ok. The
// sender's address and port are optional outputs.
int PlatformUdpReceiveFrom(PlatformSocket* pSocket, uint8_t* pBuffer, uint32_t ui32Size,
                           uint32_t* pui32Received, uint32_t* pui32Address, uint16_t* pui16Port)
{
    if (pSocket == nullptr || pBuffer == nullptr || pui32Received == nullptr || ui32Size == 0) {
        return -1;
    }
    sockaddr_in peer = {};
    socklen_t peerSize = sizeof(peer);
    auto received = recvfrom(pSocket->handle, reinterpret_cast<char*>(pBuffer),
                             int(ui32Size > 0x7FFFFFFFu ? 0x7FFFFFFFu : ui32Size), 0,
                             reinterpret_cast<sockaddr*>(&peer), &peerSize);
    if (received < 0) {
#if defined(_WIN32)
        // A datagram larger than the buffer arrives cut, as elsewhere; an
        // earlier datagram that found no receiver is reported on the next
        // receive, which is no failure of this socket.
        int iError = WSAGetLastError();
        // The buffer has been filled and the remainder of the datagram dropped, so the count is
        // the buffer size. With a 1500-byte buffer and a 2000-byte datagram, 1500 is reported.
        if (iError == WSAEMSGSIZE) {
            received = int(ui32Size);
        } else if (iError == WSAECONNRESET) {
            return kPlatformSocketWouldBlock;
        } else
#endif
        {
            return LastCallWouldBlock() ? kPlatformSocketWouldBlock : -1;
        }
    }
    *pui32Received = uint32_t(received);
    if (pui32Address != nullptr) {
        *pui32Address = ntohl(peer.sin_addr.s_addr);
    }
    if (pui16Port != nullptr) {
        *pui16Port = ntohs(peer.sin_port);
    }
    return kPlatformSocketOk;
}

// Leaves the handle open: PlatformSocketClose is still needed afterwards. The two branches differ
// only in the name of the constant for the sending side.
int PlatformSocketShutdownSend(PlatformSocket* pSocket)
{
    if (pSocket == nullptr) {
        return -1;
    }
#if defined(_WIN32)
    return shutdown(pSocket->handle, SD_SEND) == 0 ? 0 : -1;
#else
    return shutdown(pSocket->handle, SHUT_WR) == 0 ? 0 : -1;
#endif
}

int PlatformSocketLocalAddress(PlatformSocket* pSocket, uint32_t* pui32Address, uint16_t* pui16Port)
{
    if (pSocket == nullptr || pui32Address == nullptr || pui16Port == nullptr) {
        return -1;
    }
    sockaddr_in address = {};
    socklen_t addressSize = sizeof(address);
    if (getsockname(pSocket->handle, reinterpret_cast<sockaddr*>(&address), &addressSize) != 0) {
        return -1;
    }
    *pui32Address = ntohl(address.sin_addr.s_addr);
    *pui16Port = ntohs(address.sin_port);
    return 0;
}

// Accepts null and objects whose handle was never opened, so error paths can call it at any stage.
// Take the socket out of any poll entries first, since PlatformPoll reads the handle through the
// pointer.
void PlatformSocketClose(PlatformSocket* pSocket)
{
    if (pSocket == nullptr) {
        return;
    }
    if (pSocket->handle != kNoSocket) {
        CloseSocket(pSocket->handle);
    }
    delete pSocket;
}

// Translates the entries into the system's descriptors, waits once, and translates the answers
// back by index. Entry i always corresponds to descriptor i, so the caller finds its results in
// place.
int PlatformPoll(PlatformPollEntry* pEntries, uint32_t ui32Count, int32_t i32TimeoutMs)
{
    if (pEntries == nullptr && ui32Count > 0) {
        return -1;
    }
    if (ui32Count == 0) {
        // Nothing to wait for but the time.
        if (i32TimeoutMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(i32TimeoutMs));
        }
        return 0;
    }
    // One array per thread, kept for the next wait: the server waits once
    // per round of its loop.
    static thread_local std::vector<PollDescriptor> s_descriptors;
    // The array only grows, so the count passed to the wait must be ui32Count and not its size:
    // after a round with 100 sockets, a round with 10 leaves 90 old descriptors behind the ones in
    // use.
    if (s_descriptors.size() < ui32Count) {
        s_descriptors.resize(ui32Count);
    }
    for (uint32_t i = 0; i < ui32Count; ++i) {
        PollDescriptor& descriptor = s_descriptors[i];
        descriptor = PollDescriptor();
        // An entry without a socket gets the invalid handle, which the wait skips. A caller can
        // thus leave gaps in its list without shifting the other entries.
        descriptor.fd = pEntries[i].pSocket != nullptr ? pEntries[i].pSocket->handle : kNoSocket;
        descriptor.events = short(((pEntries[i].ui16Wanted & kPlatformPollRead) ? POLLIN : 0) |
                                  ((pEntries[i].ui16Wanted & kPlatformPollWrite) ? POLLOUT : 0));
        // Cleared before the wait, so after a timeout or a failure no entry still shows readiness
        // from an earlier round.
        pEntries[i].ui16Ready = 0;
    }
    int iReady = PollDescriptors(s_descriptors.data(), ui32Count, i32TimeoutMs);
    if (iReady <= 0) {
        return iReady;
    }
    for (uint32_t i = 0; i < ui32Count; ++i) {
        short iEvents = s_descriptors[i].revents;
        uint16_t ui16Ready = 0;
        // Errors and hang-ups are reported by the system even when not asked for. Turning them
        // into readable leads the caller to a receive, which finds out what happened.
        if (iEvents & (POLLIN | POLLERR | POLLHUP)) {
            ui16Ready |= kPlatformPollRead;
        }
        if (iEvents & POLLOUT) {
            ui16Ready |= kPlatformPollWrite;
        }
        // Read is let through even when not wanted. For an entry wanting only write (2), the mask
        // is 2 | 1 = 3, so a hang-up still shows as 1; without that it would be masked away and
        // the caller could wait repeatedly without learning of it.
        pEntries[i].ui16Ready = ui16Ready & uint16_t(pEntries[i].ui16Wanted | kPlatformPollRead);
    }
    return iReady;
}
