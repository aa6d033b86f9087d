// The sockets of the platform layer: the UDP sender of mp4tool stream and the
// non-blocking TCP and UDP sockets of the RTSP server, over IPv4 and IPv6.
#include <string.h>

#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Platform.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
using PollDescriptor = WSAPOLLFD;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
static void CloseSocket(SocketHandle s)
{
    closesocket(s);
}
// The error belongs to the last Winsock call of this thread, so this must be asked before any
// other call that could replace it. The same holds for the two helpers below.
static bool LastCallWouldBlock()
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
static bool LastCallLostConnection()
{
    int iError = WSAGetLastError();
    return iError == WSAECONNRESET || iError == WSAECONNABORTED || iError == WSAESHUTDOWN;
}
// Turns the error of a failed bind() into the result that callers hand on. WSAEACCES is grouped
// with WSAEADDRINUSE because Windows answers so when another socket holds the port exclusively.
static int LastBindResult()
{
    int iError = WSAGetLastError();
    return iError == WSAEADDRNOTAVAIL                       ? kPlatformSocketAddressNotLocal
           : iError == WSAEADDRINUSE || iError == WSAEACCES ? kPlatformSocketAddressInUse
                                                            : -1;
}
static bool MakeNonBlocking(SocketHandle s)
{
    u_long ulOn = 1;
    return ioctlsocket(s, FIONBIO, &ulOn) == 0;
}
// Returns the number of descriptors with events, 0 when the time ran out, or a negative value on
// failure. A negative timeout waits without limit.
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
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/errqueue.h>
#include <sys/epoll.h>
#endif
using SocketHandle = int;
using PollDescriptor = pollfd;
constexpr SocketHandle kNoSocket = -1;
static void CloseSocket(SocketHandle s)
{
    close(s);
}
// EINTR counts as well: a call broken off by a signal moved no data, so the caller can simply try
// again later, just as when the socket was not ready. As errno is read here, no other system call
// may come between the failed call and this one.
static bool LastCallWouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
// EPIPE is what a send reports once the connection is closed for writing. It arrives as an error
// code and not as a signal because the sends on connections pass kSendFlags.
static bool LastCallLostConnection()
{
    return errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN;
}
// EACCES, which bind() gives for a port this process may not use, leads to the same result as a
// port that is taken. Anything not named here becomes -1.
static int LastBindResult()
{
    return errno == EADDRNOTAVAIL                   ? kPlatformSocketAddressNotLocal
           : errno == EADDRINUSE || errno == EACCES ? kPlatformSocketAddressInUse
                                                    : -1;
}
static bool MakeNonBlocking(SocketHandle s)
{
    // The present flags are read first and kept, as F_SETFL replaces the whole set. A failed read
    // gives -1, which must not be combined with O_NONBLOCK and written back.
    int iFlags = fcntl(s, F_GETFL, 0);
    return iFlags >= 0 && fcntl(s, F_SETFL, iFlags | O_NONBLOCK) == 0;
}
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

// The system's form of an address and port; its length.
socklen_t MakeSocketAddress(const PlatformAddress& address, uint16_t ui16Port,
                            sockaddr_storage* pStorage)
{
    // Clears the padding and the fields not set below, such as the IPv6 flow information, so that
    // the system sees no leftover stack bytes in them.
    memset(pStorage, 0, sizeof(*pStorage));
    if (address.ui8Family == 6) {
        sockaddr_in6* p6 = reinterpret_cast<sockaddr_in6*>(pStorage);
        p6->sin6_family = AF_INET6;
        // Ports travel with the high byte first: 5004 is 0x138C and is stored as the bytes 13 8C
        // on any machine.
        p6->sin6_port = htons(ui16Port);
        memcpy(&p6->sin6_addr, address.aui8Bytes, 16);
        // The scope names the interface of a link-local address. Without it the system could not
        // tell which link such an address is on.
        p6->sin6_scope_id = address.ui32Scope;
        return sizeof(sockaddr_in6);
    }
    // Every family other than 6 is written as IPv4, the same choice Family() makes, so a socket
    // and the addresses built for it agree.
    sockaddr_in* p4 = reinterpret_cast<sockaddr_in*>(pStorage);
    p4->sin_family = AF_INET;
    p4->sin_port = htons(ui16Port);
    memcpy(&p4->sin_addr, address.aui8Bytes, 4);
    return sizeof(sockaddr_in);
}

// The reverse of MakeSocketAddress. Either output may be null when the caller does not need it,
// and both stay untouched when the family is neither IPv4 nor IPv6. A mapped IPv4 address is kept
// as the IPv6 address it arrived as, not turned back.
bool TakeSocketAddress(const sockaddr* pAddress, PlatformAddress* pOut, uint16_t* pui16Port)
{
    PlatformAddress address;
    uint16_t ui16Port = 0;
    if (pAddress->sa_family == AF_INET6) {
        const sockaddr_in6* p6 = reinterpret_cast<const sockaddr_in6*>(pAddress);
        address.ui8Family = 6;
        memcpy(address.aui8Bytes, &p6->sin6_addr, 16);
        address.ui32Scope = p6->sin6_scope_id;
        ui16Port = ntohs(p6->sin6_port);
    } else if (pAddress->sa_family == AF_INET) {
        const sockaddr_in* p4 = reinterpret_cast<const sockaddr_in*>(pAddress);
        address.ui8Family = 4;
        memcpy(address.aui8Bytes, &p4->sin_addr, 4);
        ui16Port = ntohs(p4->sin_port);
    } else {
        return false;
    }
    if (pOut != nullptr) {
        *pOut = address;
    }
    if (pui16Port != nullptr) {
        *pui16Port = ui16Port;
    }
    return true;
}

int Family(const PlatformAddress& address)
{
    return address.ui8Family == 6 ? AF_INET6 : AF_INET;
}

// Tells whether an IPv6 address carries an IPv4 one: ten zero bytes, two of 0xFF, then the four
// IPv4 bytes from index 12 on, as in ::ffff:127.0.0.1.
bool IsMapped(const PlatformAddress& address)
{
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return address.ui8Family == 6 && memcmp(address.aui8Bytes, kPrefix, 12) == 0;
}

// What a socket of an IPv6 any-address sees of an IPv4 address.
PlatformAddress Mapped(const PlatformAddress& address)
{
    // An address that is not IPv4 passes through unchanged, so callers need not check first and
    // mapping twice does no harm.
    if (address.ui8Family != 4) {
        return address;
    }
    PlatformAddress mapped;
    mapped.ui8Family = 6;
    mapped.aui8Bytes[10] = mapped.aui8Bytes[11] = 0xFF;
    memcpy(mapped.aui8Bytes + 12, address.aui8Bytes, 4);
    return mapped;
}

// Shared by PlatformParseAddress and PlatformResolveAddress, which differ only in whether names
// are looked up. Returns 0 or -1, and writes *pAddress only on success.
int Resolve(const char* pszHost, bool bNumericOnly, PlatformAddress* pAddress)
{
    if (pszHost == nullptr || pAddress == nullptr) {
        return -1;
    }
    // "[::1]" as URLs and HOST:PORT write it.
    std::string strHost = pszHost;
    // The size test comes first because front() and back() need a text that is not empty. "[::1]"
    // has 5 characters, so substr(1, 3) leaves "::1".
    if (strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']') {
        strHost = strHost.substr(1, strHost.size() - 2);
    }
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // AI_NUMERICHOST makes getaddrinfo refuse anything but a written-out address, so no name
    // service is asked and the call does not wait for one.
    hints.ai_flags = bNumericOnly ? AI_NUMERICHOST : 0;
    addrinfo* pResult = nullptr;
    // The empty text is tested after the brackets are gone, so "[]" fails here too. An empty host
    // must not reach getaddrinfo, where it is not an ordinary name.
    if (strHost.empty() || getaddrinfo(strHost.c_str(), nullptr, &hints, &pResult) != 0 ||
        pResult == nullptr) {
        return -1;
    }
    bool bTaken = false;
    // Takes the first entry that is IPv4 or IPv6, in the order the system prefers, and passes over
    // others. The address is copied out, so the list can be freed whether or not one was found.
    for (addrinfo* p = pResult; p != nullptr && !bTaken; p = p->ai_next) {
        bTaken = TakeSocketAddress(p->ai_addr, pAddress, nullptr);
    }
    freeaddrinfo(pResult);
    return bTaken ? 0 : -1;
}

}  // namespace

bool PlatformAddressEqual(const PlatformAddress& a, const PlatformAddress& b)
{
    PlatformAddress ma = Mapped(a), mb = Mapped(b);
    return memcmp(ma.aui8Bytes, mb.aui8Bytes, 16) == 0 && ma.ui32Scope == mb.ui32Scope;
}

PlatformAddress PlatformLoopbackAddress(int iFamily)
{
    PlatformAddress address;
    if (iFamily == 6) {
        address.ui8Family = 6;
        address.aui8Bytes[15] = 1;
    } else {
        address.ui8Family = 4;
        address.aui8Bytes[0] = 127;
        address.aui8Bytes[3] = 1;
    }
    return address;
}

int PlatformParseAddress(const char* pszText, PlatformAddress* pAddress)
{
    return Resolve(pszText, true, pAddress);
}

// May wait on the system's name lookup, so it does not suit a loop that must keep serving its
// sockets. A written-out address is accepted too.
int PlatformResolveAddress(const char* pszHost, PlatformAddress* pAddress)
{
    return Resolve(pszHost, false, pAddress);
}

// The buffer must hold kPlatformAddressTextSize even when the text would be shorter; a smaller one
// is refused before anything is written. An address whose family is neither 4 nor 6 has no text
// and gives -1.
int PlatformAddressText(const PlatformAddress& address, char* pszText, uint32_t ui32TextSize)
{
    if (pszText == nullptr || ui32TextSize < kPlatformAddressTextSize ||
        (address.ui8Family != 4 && address.ui8Family != 6)) {
        return -1;
    }
    // A mapped address is written in plain dotted form, so an IPv4 client reads the same whether
    // it came in over an IPv4 or an IPv6 socket. Its four bytes start at index 12, those of a real
    // IPv4 address at 0.
    if (address.ui8Family == 4 || IsMapped(address)) {
        in_addr v4 = {};
        memcpy(&v4, address.aui8Bytes + (address.ui8Family == 4 ? 0 : 12), 4);
        return inet_ntop(AF_INET, &v4, pszText, ui32TextSize) != nullptr ? 0 : -1;
    }
    in6_addr v6 = {};
    memcpy(&v6, address.aui8Bytes, 16);
    if (inet_ntop(AF_INET6, &v6, pszText, ui32TextSize) == nullptr) {
        return -1;
    }
    // The scope is appended after the text inet_ntop wrote, as a number: fe80::1 with scope 3
    // becomes fe80::1%3. Scope 0 means none and adds nothing.
    if (address.ui32Scope != 0) {
        size_t nLength = strlen(pszText);
        snprintf(pszText + nLength, ui32TextSize - nLength, "%%%u", unsigned(address.ui32Scope));
    }
    return 0;
}

bool PlatformAddressIsLoopback(const PlatformAddress& address)
{
    if (address.ui8Family == 4 || IsMapped(address)) {
        return address.aui8Bytes[address.ui8Family == 4 ? 0 : 12] == 127;
    }
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address.ui8Family == 6 && memcmp(address.aui8Bytes, kLoopback6, 16) == 0;
}

bool PlatformAddressIsAny(const PlatformAddress& address)
{
    static const uint8_t kZero[16] = {};
    return (address.ui8Family == 4 && memcmp(address.aui8Bytes, kZero, 4) == 0) ||
           (address.ui8Family == 6 && memcmp(address.aui8Bytes, kZero, 16) == 0);
}

// Fills pAddresses with addresses by which other machines may reach this one and returns how many
// were written. Loopback and any-addresses are left out. Once ui32Max are stored the rest are
// dropped without notice, so a result equal to ui32Max may not be the full list.
uint32_t PlatformLocalAddresses(PlatformAddress* pAddresses, uint32_t ui32Max)
{
    uint32_t ui32Count = 0;
    // Decides for one system address whether it joins the list. A null pointer is allowed, as an
    // interface entry may have no address, and other families, such as link-layer ones, fail in
    // TakeSocketAddress. One already in the list, in either form, is not added again.
    auto add = [&](const sockaddr* pAddress) {
        PlatformAddress address;
        if (ui32Count < ui32Max && pAddress != nullptr &&
            TakeSocketAddress(pAddress, &address, nullptr) && !PlatformAddressIsLoopback(address) &&
            !PlatformAddressIsAny(address)) {
            for (uint32_t i = 0; i < ui32Count; ++i) {
                if (PlatformAddressEqual(pAddresses[i], address)) {
                    return;
                }
            }
            pAddresses[ui32Count++] = address;
        }
    };
#if defined(_WIN32)
    // The addresses the machine's own name resolves to: Winsock alone has
    // no list of interfaces.
    char acName[256] = {0};
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    addrinfo* pResult = nullptr;
    // One byte less than the array is offered, so the name ends in a zero byte even if it fills
    // the space. If either call fails there is no list to free and the count stays 0.
    if (gethostname(acName, sizeof(acName) - 1) == 0 &&
        getaddrinfo(acName, nullptr, &hints, &pResult) == 0) {
        for (addrinfo* p = pResult; p != nullptr; p = p->ai_next) {
            add(p->ai_addr);
        }
        freeaddrinfo(pResult);
    }
#else
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) == 0) {
        for (ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
            // Addresses of interfaces that are switched off are skipped, as nobody can reach them.
            if ((p->ifa_flags & IFF_UP) != 0) {
                add(p->ifa_addr);
            }
        }
        freeifaddrs(pList);
    }
#endif
    return ui32Count;
}

// A UDP sender bound to one destination host, resolved once when it is opened. The port is not
// kept here but given with each send, so one socket can serve several ports of that host.
struct PlatformUdpSocket {
    SocketHandle handle = kNoSocket;
    PlatformAddress address;
#if defined(_WIN32)
    // Tells PlatformUdpClose that a WSAStartup succeeded and has to be matched by one WSACleanup.
    bool bStarted = false;
#endif
};

// Opens the sender and writes the numeric form of the resolved host to pszAddress. Once the object
// is set up, every failure leaves through PlatformUdpClose, which copes with a half-built one.
// *ppSocket is set only on success.
int PlatformUdpOpen(const char* pszHost, PlatformUdpSocket** ppSocket, char* pszAddress,
                    uint32_t ui32AddressSize)
{
    if (pszHost == nullptr || ppSocket == nullptr || pszAddress == nullptr ||
        ui32AddressSize < kPlatformAddressTextSize) {
        return -1;
    }
    PlatformUdpSocket* pSocket = new (std::nothrow) PlatformUdpSocket();
    if (pSocket == nullptr) {
        return -1;
    }
#if defined(_WIN32)
    WSADATA data;
    // Winsock must be started before the name lookup and socket() below. When the start itself
    // fails there is nothing to undo, so the object is deleted directly and WSACleanup is not
    // called.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        delete pSocket;
        return -1;
    }
    pSocket->bStarted = true;
#endif
    if (PlatformResolveAddress(pszHost, &pSocket->address) != 0) {
        PlatformUdpClose(pSocket);
        return -1;
    }
    // This socket stays blocking, unlike those of NewSocket: a send may wait for room in the send
    // buffer instead of reporting that it would block.
    pSocket->handle = socket(Family(pSocket->address), SOCK_DGRAM, IPPROTO_UDP);
    if (pSocket->handle == kNoSocket ||
        PlatformAddressText(pSocket->address, pszAddress, ui32AddressSize) != 0) {
        PlatformUdpClose(pSocket);
        return -1;
    }
    *ppSocket = pSocket;
    return 0;
}

// Sends one datagram to the given port of the host and waits if it has to. Returns 0 or -1 and
// does not tell the reasons for a failure apart.
int PlatformUdpSend(PlatformUdpSocket* pSocket, uint16_t ui16Port, const uint8_t* pData,
                    uint32_t ui32Size)
{
    if (pSocket == nullptr || pSocket->handle == kNoSocket) {
        return -1;
    }
    sockaddr_storage target;
    socklen_t targetSize = MakeSocketAddress(pSocket->address, ui16Port, &target);
    auto sent = sendto(pSocket->handle, reinterpret_cast<const char*>(pData), int(ui32Size), 0,
                       reinterpret_cast<const sockaddr*>(&target), targetSize);
    // A datagram goes out whole or not at all, so any count other than the full size is a failure.
    // This also covers the -1 of sendto.
    return sent == int(ui32Size) ? 0 : -1;
}

// Accepts null and any state PlatformUdpOpen can leave behind: no handle yet, or a handle without
// the later steps. The pointer is invalid afterwards.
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

// A socket of the server, TCP or UDP. It owns its handle, and PlatformSocketClose gives back both.
// It does not start Winsock itself, so PlatformNetworkStart has to come first on Windows.
struct PlatformSocket {
    SocketHandle handle = kNoSocket;
    // The family of the socket itself: a socket of the IPv6 any-address
    // reaches IPv4 peers by their mapped form.
    uint8_t ui8Family = 4;
    // What a poller waits for on it (0: it is in none).
    uint16_t ui16Watched = 0;
};

namespace {

// A non-blocking socket of the family and type, or null.
PlatformSocket* NewSocket(const PlatformAddress& address, int iType, int iProtocol)
{
    PlatformSocket* pSocket = new (std::nothrow) PlatformSocket();
    if (pSocket == nullptr) {
        return nullptr;
    }
    // Stored as exactly 6 or 4, matching the socket made on the next line, because Destination
    // relies on it to decide whether an address must be mapped.
    pSocket->ui8Family = address.ui8Family == 6 ? 6 : 4;
    pSocket->handle = socket(Family(address), iType, iProtocol);
    // PlatformSocketClose skips a missing handle and closes a present one, so one path serves both
    // failures.
    if (pSocket->handle == kNoSocket || !MakeNonBlocking(pSocket->handle)) {
        PlatformSocketClose(pSocket);
        return nullptr;
    }
    if (address.ui8Family == 6) {
        // The IPv6 any-address serves IPv4 clients as well; a specific
        // address serves only itself either way.
        int iOnly = 0;
        (void)setsockopt(pSocket->handle, IPPROTO_IPV6, IPV6_V6ONLY,
                         reinterpret_cast<const char*>(&iOnly), sizeof(iOnly));
    }
    return pSocket;
}

// 0, or the binding result.
int BindSocket(PlatformSocket* pSocket, const PlatformAddress& address, uint16_t ui16Port,
               uint16_t* pui16BoundPort)
{
    sockaddr_storage storage;
    socklen_t size = MakeSocketAddress(address, ui16Port, &storage);
    // The reason must be read straight after bind() fails, before the caller closes the socket and
    // possibly changes the last error.
    if (bind(pSocket->handle, reinterpret_cast<const sockaddr*>(&storage), size) != 0) {
        return LastBindResult();
    }
    // With port 0 the system chooses a free port, and the real one can only be learned by asking
    // the socket afterwards. A caller that passes null for pui16BoundPort skips that step.
    PlatformAddress bound;
    return pui16BoundPort == nullptr ? 0
                                     : PlatformSocketLocalAddress(pSocket, &bound, pui16BoundPort);
}

// The destination as the socket must name it.
socklen_t Destination(const PlatformSocket* pSocket, const PlatformAddress& address,
                      uint16_t ui16Port, sockaddr_storage* pStorage)
{
    // An IPv6 socket takes IPv6 destinations only, so an IPv4 address is named in its mapped form.
    // On an IPv4 socket the address is used as it is.
    return MakeSocketAddress(pSocket->ui8Family == 6 ? Mapped(address) : address, ui16Port,
                             pStorage);
}

#if !defined(_WIN32)
// An error the system reports on a send or receive of a UDP socket for an
// earlier datagram that found no receiver: no failure of this call's own.
bool EarlierDatagramFailed()
{
    return errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH ||
           errno == EHOSTDOWN;
}
#endif

}  // namespace

// Winsock counts its starts, so each successful call needs one PlatformNetworkStop. On other
// systems there is nothing to prepare and this succeeds.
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

// Opens a non-blocking listener. Besides 0 and -1 the result can be kPlatformSocketAddressNotLocal
// or kPlatformSocketAddressInUse, so the caller can tell a wrong address from a taken port. Port 0
// picks a free one, reported through pui16BoundPort when that is given.
int PlatformTcpListen(const PlatformAddress& address, uint16_t ui16Port, PlatformSocket** ppSocket,
                      uint16_t* pui16BoundPort)
{
    if (ppSocket == nullptr) {
        return -1;
    }
    PlatformSocket* pSocket = NewSocket(address, SOCK_STREAM, IPPROTO_TCP);
    if (pSocket == nullptr) {
        return -1;
    }
    int iOn = 1;
#if defined(_WIN32)
    // Here SO_REUSEADDR would let another program take the port over.
    (void)setsockopt(pSocket->handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&iOn), sizeof(iOn));
#else
    // A restarted server gets its port back while old connections linger.
    (void)setsockopt(pSocket->handle, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
#endif
    // The address options have to be set before this, since bind() is where the system applies
    // them.
    int iBound = BindSocket(pSocket, address, ui16Port, pui16BoundPort);
    if (iBound == 0 && listen(pSocket->handle, SOMAXCONN) != 0) {
        iBound = -1;
    }
    // The result was saved in iBound before closing, so the clean-up cannot change what the caller
    // is told.
    if (iBound != 0) {
        PlatformSocketClose(pSocket);
        return iBound;
    }
    *ppSocket = pSocket;
    return 0;
}

// Takes one waiting connection. kPlatformSocketWouldBlock means that none is waiting at present,
// so a caller can accept in a loop until it appears. The peer outputs may be null.
int PlatformTcpAccept(PlatformSocket* pListener, PlatformSocket** ppConnection,
                      PlatformAddress* pPeerAddress, uint16_t* pui16PeerPort)
{
    if (pListener == nullptr || ppConnection == nullptr) {
        return -1;
    }
    sockaddr_storage peer = {};
    socklen_t peerSize = sizeof(peer);
    SocketHandle handle = accept(pListener->handle, reinterpret_cast<sockaddr*>(&peer), &peerSize);
    if (handle == kNoSocket) {
        return LastCallWouldBlock() ? kPlatformSocketWouldBlock : -1;
    }
    // The accepted handle has no owner until it is stored in the new object, so a failed
    // allocation has to close it by hand.
    PlatformSocket* pConnection = new (std::nothrow) PlatformSocket();
    if (pConnection == nullptr) {
        CloseSocket(handle);
        return -1;
    }
    pConnection->handle = handle;
    // An IPv4 client of an IPv6 listener gets a socket of family 6, and its peer address is
    // reported in the mapped form. PlatformAddressEqual and PlatformAddressText handle both forms.
    pConnection->ui8Family = pListener->ui8Family;
    int iOn = 1;
    // Responses and interleaved packets go out when they are ready; the
    // server gathers what it has into one write itself.
    if (!MakeNonBlocking(handle) ||
        setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&iOn),
                   sizeof(iOn)) != 0 ||
        !TakeSocketAddress(reinterpret_cast<const sockaddr*>(&peer), pPeerAddress, pui16PeerPort)) {
        PlatformSocketClose(pConnection);
        return -1;
    }
    *ppConnection = pConnection;
    return kPlatformSocketOk;
}

// Connects and waits for the outcome, because the socket becomes non-blocking only after connect()
// has returned. pFrom, when given, fixes the local address of the connection.
int PlatformTcpConnect(const PlatformAddress& address, uint16_t ui16Port, PlatformSocket** ppSocket,
                       const PlatformAddress* pFrom)
{
    if (ppSocket == nullptr) {
        return -1;
    }
    PlatformSocket* pSocket = new (std::nothrow) PlatformSocket();
    if (pSocket == nullptr) {
        return -1;
    }
    pSocket->ui8Family = address.ui8Family == 6 ? 6 : 4;
    pSocket->handle = socket(Family(address), SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage target;
    socklen_t targetSize = MakeSocketAddress(address, ui16Port, &target);
    int iOn = 1;
    // The order matters. The handle is checked before it is used, and binding to pFrom has to come
    // before connect(), which would otherwise choose the local address itself. Port 0 leaves the
    // local port to the system. pFrom must be of the same family as address, or the bind fails and
    // so does the whole call.
    if (pSocket->handle == kNoSocket ||
        (pFrom != nullptr && BindSocket(pSocket, *pFrom, 0, nullptr) != 0) ||
        connect(pSocket->handle, reinterpret_cast<const sockaddr*>(&target), targetSize) != 0 ||
        !MakeNonBlocking(pSocket->handle) ||
        setsockopt(pSocket->handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&iOn),
                   sizeof(iOn)) != 0) {
        PlatformSocketClose(pSocket);
        return -1;
    }
    *ppSocket = pSocket;
    return 0;
}

// A gather of one buffer, so the checks and results are those of PlatformSocketSendGather,
// including that fewer bytes may be taken than were offered.
int PlatformSocketSend(PlatformSocket* pSocket, const uint8_t* pData, uint32_t ui32Size,
                       uint32_t* pui32Sent)
{
    PlatformBuffer buffer;
    buffer.pData = pData;
    buffer.ui32Size = ui32Size;
    return PlatformSocketSendGather(pSocket, &buffer, 1, pui32Sent);
}

// Writes several buffers with one system call. Success does not mean that everything went:
// *pui32Sent tells how many bytes the system took, and the caller goes on from there. With buffers
// of 12 and 1400 bytes and 1000 sent, the first is done and the second continues at byte 988.
int PlatformSocketSendGather(PlatformSocket* pSocket, const PlatformBuffer* pBuffers,
                             uint32_t ui32Count, uint32_t* pui32Sent)
{
    if (pSocket == nullptr || pui32Sent == nullptr || (pBuffers == nullptr && ui32Count > 0)) {
        return -1;
    }
    *pui32Sent = 0;
    // Buffers past the limit are neither checked nor sent. As *pui32Sent counts bytes of the first
    // kPlatformMaxBuffers only, the caller offers the rest again as after any partial write.
    ui32Count = ui32Count > kPlatformMaxBuffers ? kPlatformMaxBuffers : ui32Count;
    // Summed in 64 bits, since two buffers of 32-bit sizes can already exceed 32 bits; a wrapped
    // sum would slip past the limit below.
    uint64_t ui64Total = 0;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        if (pBuffers[i].pData == nullptr && pBuffers[i].ui32Size > 0) {
            return -1;
        }
        ui64Total += pBuffers[i].ui32Size;
    }
    // Nothing to write is a success with 0 bytes sent, without a system call. The state of the
    // connection is therefore not tested by an empty send.
    if (ui64Total == 0) {
        return kPlatformSocketOk;
    }
    // One write never passes what a signed 32-bit count holds.
    if (ui64Total > 0x7FFFFFFFu) {
        return -1;
    }
#if defined(_WIN32)
    WSABUF aBuffers[kPlatformMaxBuffers];
    for (uint32_t i = 0; i < ui32Count; ++i) {
        // The cast is needed only because WSABUF has no const form; a send reads the bytes and
        // does not change them.
        aBuffers[i].buf = reinterpret_cast<char*>(const_cast<uint8_t*>(pBuffers[i].pData));
        aBuffers[i].len = ULONG(pBuffers[i].ui32Size);
    }
    DWORD dwSent = 0;
    // On failure *pui32Sent is still the 0 set above, so a caller that waits and tries again
    // offers the same bytes.
    if (WSASend(pSocket->handle, aBuffers, DWORD(ui32Count), &dwSent, 0, nullptr, nullptr) != 0) {
        if (LastCallWouldBlock()) {
            return kPlatformSocketWouldBlock;
        }
        return LastCallLostConnection() ? kPlatformSocketClosed : -1;
    }
    *pui32Sent = uint32_t(dwSent);
#else
    iovec aVectors[kPlatformMaxBuffers];
    for (uint32_t i = 0; i < ui32Count; ++i) {
        aVectors[i].iov_base = const_cast<uint8_t*>(pBuffers[i].pData);
        aVectors[i].iov_len = pBuffers[i].ui32Size;
    }
    msghdr message = {};
    message.msg_iov = aVectors;
    message.msg_iovlen = ui32Count;
    ssize_t sent = sendmsg(pSocket->handle, &message, kSendFlags);
    if (sent < 0) {
        if (LastCallWouldBlock()) {
            return kPlatformSocketWouldBlock;
        }
        return LastCallLostConnection() ? kPlatformSocketClosed : -1;
    }
    *pui32Sent = uint32_t(sent);
#endif
    return kPlatformSocketOk;
}

// Reads what has arrived, up to ui32Size bytes, which may be part of a message or several at once.
// A size of 0 is refused because recv() would then return 0, which reads here as the end of the
// connection.
int PlatformSocketReceive(PlatformSocket* pSocket, uint8_t* pBuffer, uint32_t ui32Size,
                          uint32_t* pui32Received)
{
    if (pSocket == nullptr || pBuffer == nullptr || pui32Received == nullptr || ui32Size == 0) {
        return -1;
    }
    *pui32Received = 0;
    auto received = recv(pSocket->handle, reinterpret_cast<char*>(pBuffer),
                         int(ui32Size > 0x7FFFFFFFu ? 0x7FFFFFFFu : ui32Size), 0);
    // On a TCP connection 0 bytes means that the peer has finished sending. It gives the same
    // result as a lost connection, so callers handle both in one place.
    if (received == 0) {
        return kPlatformSocketClosed;
    }
    if (received < 0) {
        if (LastCallWouldBlock()) {
            return kPlatformSocketWouldBlock;
        }
        return LastCallLostConnection() ? kPlatformSocketClosed : -1;
    }
    *pui32Received = uint32_t(received);
    return kPlatformSocketOk;
}

// Opens a non-blocking UDP socket for sending and receiving. The binding results are the same as
// for PlatformTcpListen. Options that cannot be set are ignored, as the socket works without them.
int PlatformUdpBind(const PlatformAddress& address, uint16_t ui16Port, PlatformSocket** ppSocket,
                    uint16_t* pui16BoundPort)
{
    if (ppSocket == nullptr) {
        return -1;
    }
    PlatformSocket* pSocket = NewSocket(address, SOCK_DGRAM, IPPROTO_UDP);
    if (pSocket == nullptr) {
        return -1;
    }
    // Room for the bursts of many streams sent from one socket.
    int iBuffer = 1 << 20;
    (void)setsockopt(pSocket->handle, SOL_SOCKET, SO_SNDBUF,
                     reinterpret_cast<const char*>(&iBuffer), sizeof(iBuffer));
#if defined(__linux__)
    // Datagrams that found no receiver are reported with their destination
    // (PlatformUdpTakeUnreachable), and IPv4 ones through a socket of both
    // families too.
    int iOn = 1;
    (void)setsockopt(pSocket->handle, IPPROTO_IP, IP_RECVERR, &iOn, sizeof(iOn));
    // The IPv6 option exists only on an IPv6 socket. That one gets both options, since its IPv4
    // traffic is reported at the IPv4 level.
    if (address.ui8Family == 6) {
        (void)setsockopt(pSocket->handle, IPPROTO_IPV6, IPV6_RECVERR, &iOn, sizeof(iOn));
    }
#endif
    int iBound = BindSocket(pSocket, address, ui16Port, pui16BoundPort);
    if (iBound != 0) {
        PlatformSocketClose(pSocket);
        return iBound;
    }
    *ppSocket = pSocket;
    return 0;
}

// A batch of one datagram without a head. The head fields are left as a new PlatformDatagram has
// them, so they must start as null and 0.
int PlatformUdpSendTo(PlatformSocket* pSocket, const PlatformAddress& address, uint16_t ui16Port,
                      const uint8_t* pData, uint32_t ui32Size)
{
    PlatformDatagram datagram;
    datagram.pAddress = &address;
    datagram.ui16Port = ui16Port;
    datagram.pBody = pData;
    datagram.ui32BodySize = ui32Size;
    uint32_t ui32Sent = 0;
    int iResult = PlatformUdpSendBatch(pSocket, &datagram, 1, &ui32Sent);
    // An error of the batch is handed on as it is. Success is reported only if the single datagram
    // was counted as done.
    return iResult != kPlatformSocketOk ? iResult : ui32Sent == 1 ? kPlatformSocketOk : -1;
}

// Sends datagrams in order, each to its own destination. *pui32Sent is how far the batch got, so
// the caller resumes at that index. Datagrams passed over because they cannot go are included: if
// the third of five fails for good, the others still go and the count is 5. If the last one fails
// after others, the count stops before it and the result is success; offering it again alone then
// gives -1.
int PlatformUdpSendBatch(PlatformSocket* pSocket, const PlatformDatagram* pDatagrams,
                         uint32_t ui32Count, uint32_t* pui32Sent)
{
    if (pSocket == nullptr || pui32Sent == nullptr || (pDatagrams == nullptr && ui32Count > 0)) {
        return -1;
    }
    *pui32Sent = 0;
    // The whole batch is checked before the first datagram leaves, so a bad entry gives -1 with
    // nothing sent. The sizes are added in 64 bits so that they cannot wrap, and 65535 is the most
    // a 16-bit UDP length can express.
    for (uint32_t i = 0; i < ui32Count; ++i) {
        const PlatformDatagram& d = pDatagrams[i];
        if (d.pAddress == nullptr || (d.pHead == nullptr && d.ui32HeadSize > 0) ||
            (d.pBody == nullptr && d.ui32BodySize > 0) ||
            uint64_t(d.ui32HeadSize) + d.ui32BodySize > 65535) {
            return -1;
        }
    }
#if defined(__linux__)
    // Up to this many datagrams per call.
    constexpr uint32_t kBatch = 64;
    // The messages point into the vectors and target addresses beside them, so all three arrays
    // have to stay in place until sendmmsg returns.
    mmsghdr aMessages[kBatch];
    iovec aVectors[kBatch][2];
    sockaddr_storage aTargets[kBatch];
    uint32_t ui32Done = 0;
    bool bRetried = false;
    while (ui32Done < ui32Count) {
        // 150 datagrams go in rounds of 64, 64 and 22, provided each call takes all it is offered.
        uint32_t ui32Now = ui32Count - ui32Done < kBatch ? ui32Count - ui32Done : kBatch;
        for (uint32_t i = 0; i < ui32Now; ++i) {
            const PlatformDatagram& d = pDatagrams[ui32Done + i];
            mmsghdr& m = aMessages[i];
            // The entries are used again in each round, and sendmmsg writes the sent length into
            // them, so every one starts from zero.
            memset(&m, 0, sizeof(m));
            // Head and body are separate pieces that the system joins into one datagram, so one
            // body can go to many receivers with different heads without being copied. A missing
            // head is simply a piece of length 0.
            aVectors[i][0].iov_base = const_cast<uint8_t*>(d.pHead);
            aVectors[i][0].iov_len = d.ui32HeadSize;
            aVectors[i][1].iov_base = const_cast<uint8_t*>(d.pBody);
            aVectors[i][1].iov_len = d.ui32BodySize;
            m.msg_hdr.msg_iov = aVectors[i];
            m.msg_hdr.msg_iovlen = 2;
            m.msg_hdr.msg_name = &aTargets[i];
            m.msg_hdr.msg_namelen = Destination(pSocket, *d.pAddress, d.ui16Port, &aTargets[i]);
        }
        // When a datagram fails after others have gone, the call returns the number that went, and
        // the error shows only on the next call. So a negative result concerns the datagram at
        // ui32Done, the first one offered.
        int iSent = sendmmsg(pSocket->handle, aMessages, ui32Now, kSendFlags);
        if (iSent < 0) {
            if (EarlierDatagramFailed() && !bRetried) {
                // The report of an earlier datagram is taken by this call
                // (and so cleared); this one goes out on the next.
                bRetried = true;
                // ui32Done has not moved, so the next round offers the same datagrams. bRetried
                // limits this to one repeat per position; a second such error is taken as the
                // datagram's own.
                continue;
            }
            // A full send buffer ends the batch. What went before still counts as success, and
            // only a batch with no progress reports kPlatformSocketWouldBlock, so the caller does
            // not lose the count.
            if (LastCallWouldBlock()) {
                *pui32Sent = ui32Done;
                return ui32Done > 0 ? kPlatformSocketOk : kPlatformSocketWouldBlock;
            }
            // This datagram cannot go; the others may.
            if (ui32Done + 1 == ui32Count) {
                *pui32Sent = ui32Done;
                return ui32Done > 0 ? kPlatformSocketOk : -1;
            }
            // Steps past the failed datagram and allows the next one its own repeat.
            ++ui32Done;
            bRetried = false;
            continue;
        }
        // May be fewer than offered; the loop then goes on from the first one left.
        ui32Done += uint32_t(iSent);
        bRetried = false;
    }
    *pui32Sent = ui32Done;
    return kPlatformSocketOk;
#else
    // Without sendmmsg there is one system call per datagram. The loop keeps the results and the
    // meaning of *pui32Sent the same as above.
    for (uint32_t i = 0; i < ui32Count; ++i) {
        const PlatformDatagram& d = pDatagrams[i];
        sockaddr_storage target;
        socklen_t targetSize = Destination(pSocket, *d.pAddress, d.ui16Port, &target);
#if defined(_WIN32)
        WSABUF aBuffers[2];
        aBuffers[0].buf = reinterpret_cast<char*>(const_cast<uint8_t*>(d.pHead));
        aBuffers[0].len = ULONG(d.ui32HeadSize);
        aBuffers[1].buf = reinterpret_cast<char*>(const_cast<uint8_t*>(d.pBody));
        aBuffers[1].len = ULONG(d.ui32BodySize);
        DWORD dwSent = 0;
        bool bFailed = WSASendTo(pSocket->handle, aBuffers, 2, &dwSent, 0,
                                 reinterpret_cast<const sockaddr*>(&target), int(targetSize),
                                 nullptr, nullptr) != 0;
#else
        iovec aVectors[2];
        aVectors[0].iov_base = const_cast<uint8_t*>(d.pHead);
        aVectors[0].iov_len = d.ui32HeadSize;
        aVectors[1].iov_base = const_cast<uint8_t*>(d.pBody);
        aVectors[1].iov_len = d.ui32BodySize;
        msghdr message = {};
        message.msg_iov = aVectors;
        message.msg_iovlen = 2;
        message.msg_name = &target;
        message.msg_namelen = targetSize;
        bool bFailed = sendmsg(pSocket->handle, &message, kSendFlags) < 0;
        // The first call took the report of an earlier datagram and so cleared it; the repeat
        // tells whether this one can go. It is done once only.
        if (bFailed && EarlierDatagramFailed()) {
            bFailed = sendmsg(pSocket->handle, &message, kSendFlags) < 0;
        }
#endif
        // The error asked about here is that of the latest send, as nothing in between makes
        // another call.
        if (bFailed && LastCallWouldBlock()) {
            *pui32Sent = i;
            return i > 0 ? kPlatformSocketOk : kPlatformSocketWouldBlock;
        }
        // Only a failure of the last datagram ends the loop here. An earlier one that failed is
        // passed over and stays in the count.
        if (bFailed && i + 1 == ui32Count) {
            *pui32Sent = i;
            return i > 0 ? kPlatformSocketOk : -1;
        }
    }
    *pui32Sent = ui32Count;
    return kPlatformSocketOk;
#endif
}

// Takes one datagram and its sender. Unlike with TCP, 0 received bytes is a valid empty datagram
// and not an end. One larger than the buffer is cut and its rest is lost, so the buffer should fit
// the largest one expected.
int PlatformUdpReceiveFrom(PlatformSocket* pSocket, uint8_t* pBuffer, uint32_t ui32Size,
                           uint32_t* pui32Received, PlatformAddress* pAddress, uint16_t* pui16Port)
{
    if (pSocket == nullptr || pBuffer == nullptr || pui32Received == nullptr || ui32Size == 0) {
        return -1;
    }
    // iTry lets the call be repeated once when the error belongs to an earlier send; a second
    // error of that kind is returned as -1 instead of looping on.
    for (int iTry = 0;; ++iTry) {
        sockaddr_storage peer = {};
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
            if (iError == WSAEMSGSIZE) {
                received = int(ui32Size);
            } else if (iError == WSAECONNRESET) {
                return kPlatformSocketWouldBlock;
            } else
#else
            if (EarlierDatagramFailed() && iTry == 0) {
                continue;
            }
#endif
            {
                // On Windows this block is the last branch of the chain above; on other systems it
                // stands alone and is reached whenever the receive was not repeated.
                return LastCallWouldBlock() ? kPlatformSocketWouldBlock : -1;
            }
        }
        *pui32Received = uint32_t(received);
        if (!TakeSocketAddress(reinterpret_cast<const sockaddr*>(&peer), pAddress, pui16Port)) {
            return -1;
        }
        return kPlatformSocketOk;
    }
}

// Hands out one report per call: a destination where an earlier datagram found no receiver. The
// caller repeats it until kPlatformSocketWouldBlock says that none is left. The address may be in
// the mapped form, so it should be compared with PlatformAddressEqual.
int PlatformUdpTakeUnreachable(PlatformSocket* pSocket, PlatformAddress* pAddress,
                               uint16_t* pui16Port)
{
    if (pSocket == nullptr) {
        return -1;
    }
#if defined(__linux__)
    for (;;) {
        sockaddr_storage target = {};
        // Receives the start of the returned datagram. Its content is not used; 64 bytes are
        // enough because a longer one is cut.
        uint8_t aui8Data[64];
        uint8_t aui8Control[512];
        iovec vector = {aui8Data, sizeof(aui8Data)};
        msghdr message = {};
        message.msg_name = &target;
        message.msg_namelen = sizeof(target);
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = aui8Control;
        message.msg_controllen = sizeof(aui8Control);
        // MSG_ERRQUEUE reads the queue of error reports in place of arrived datagrams, so no
        // incoming data is consumed. The name filled in is the destination of the failed datagram,
        // not the sender of the report.
        if (recvmsg(pSocket->handle, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            return LastCallWouldBlock() ? kPlatformSocketWouldBlock : -1;
        }
        // Only the ICMP reports that no one takes datagrams there count;
        // others (a datagram too large for a path) are passed over.
        bool bUnreachable = false;
        for (cmsghdr* p = CMSG_FIRSTHDR(&message); p != nullptr; p = CMSG_NXTHDR(&message, p)) {
            bool bError = (p->cmsg_level == IPPROTO_IP && p->cmsg_type == IP_RECVERR) ||
                          (p->cmsg_level == IPPROTO_IPV6 && p->cmsg_type == IPV6_RECVERR);
            if (bError) {
                sock_extended_err error;
                // Copied out rather than read in place, as the bytes of a control message need not
                // be aligned for the structure.
                memcpy(&error, CMSG_DATA(p), sizeof(error));
                bUnreachable = (error.ee_origin == SO_EE_ORIGIN_ICMP ||
                                error.ee_origin == SO_EE_ORIGIN_ICMP6) &&
                               (error.ee_errno == ECONNREFUSED || error.ee_errno == EHOSTUNREACH ||
                                error.ee_errno == ENETUNREACH);
            }
        }
        // A report that does not count is already off the queue, so the loop goes to the next one
        // and ends when the queue is empty or fails.
        if (bUnreachable &&
            TakeSocketAddress(reinterpret_cast<const sockaddr*>(&target), pAddress, pui16Port)) {
            return kPlatformSocketOk;
        }
    }
#else
    (void)pAddress;
    (void)pui16Port;
    // Here there is never a report, which looks to the caller like an empty queue.
    // PlatformUdpReportsUnreachable tells the two cases apart.
    return kPlatformSocketWouldBlock;
#endif
}

bool PlatformUdpReportsUnreachable()
{
#if defined(__linux__)
    return true;
#else
    return false;
#endif
}

// Tells the peer that no more data will come, once what is already queued has gone out. Receiving
// still works, and the socket must still be closed with PlatformSocketClose.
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

// Reads the address and port the system gave the socket, which is how BindSocket learns the port
// chosen for port 0. All three pointers are required.
int PlatformSocketLocalAddress(PlatformSocket* pSocket, PlatformAddress* pAddress,
                               uint16_t* pui16Port)
{
    if (pSocket == nullptr || pAddress == nullptr || pui16Port == nullptr) {
        return -1;
    }
    sockaddr_storage address = {};
    socklen_t addressSize = sizeof(address);
    if (getsockname(pSocket->handle, reinterpret_cast<sockaddr*>(&address), &addressSize) != 0) {
        return -1;
    }
    return TakeSocketAddress(reinterpret_cast<const sockaddr*>(&address), pAddress, pui16Port) ? 0
                                                                                               : -1;
}

// Accepts null and a socket without a handle, which lets failed openings use it. It takes the
// socket out of no poller: where the poller keeps a list of pointers, PlatformPollerWatch with 0
// has to come first, or the list would hold a dead one.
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

// Waits until one of the entries is ready and fills in ui16Ready for each. Returns the number of
// descriptors with events, 0 when the time ran out or a signal came, and a negative value on
// failure.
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
    // The array only grows. Entries left from a larger earlier wait may follow the current ones,
    // but only the first ui32Count are filled and passed on.
    if (s_descriptors.size() < ui32Count) {
        s_descriptors.resize(ui32Count);
    }
    for (uint32_t i = 0; i < ui32Count; ++i) {
        PollDescriptor& descriptor = s_descriptors[i];
        descriptor = PollDescriptor();
        // An entry without a socket keeps its place with an invalid handle. poll() skips negative
        // descriptors, so the indexes of both arrays still match.
        descriptor.fd = pEntries[i].pSocket != nullptr ? pEntries[i].pSocket->handle : kNoSocket;
        descriptor.events = short(((pEntries[i].ui16Wanted & kPlatformPollRead) ? POLLIN : 0) |
                                  ((pEntries[i].ui16Wanted & kPlatformPollWrite) ? POLLOUT : 0));
        // Cleared before waiting, so a timeout or failure leaves no readiness from the previous
        // round.
        pEntries[i].ui16Ready = 0;
    }
    int iReady = PollDescriptors(s_descriptors.data(), ui32Count, i32TimeoutMs);
    if (iReady <= 0) {
        return iReady;
    }
    for (uint32_t i = 0; i < ui32Count; ++i) {
        short iEvents = s_descriptors[i].revents;
        uint16_t ui16Ready = 0;
        // Errors and hang-ups count as readable, so the caller's next receive finds out what
        // happened.
        if (iEvents & (POLLIN | POLLERR | POLLHUP)) {
            ui16Ready |= kPlatformPollRead;
        }
        if (iEvents & POLLOUT) {
            ui16Ready |= kPlatformPollWrite;
        }
        // Readable is let through even when it was not asked for, since an error may arrive on a
        // socket watched only for writing. Wanted write with POLLERR and POLLOUT set gives both
        // flags; wanted read alone never gives write.
        pEntries[i].ui16Ready = ui16Ready & uint16_t(pEntries[i].ui16Wanted | kPlatformPollRead);
    }
    return iReady;
}

#if defined(__linux__)
// An epoll set in the kernel, with an array for the results that is kept between waits to save
// allocations.
struct PlatformPoller {
    int iEpoll = -1;
    std::vector<epoll_event> events;
};

int PlatformPollerOpen(PlatformPoller** ppPoller)
{
    if (ppPoller == nullptr) {
        return -1;
    }
    PlatformPoller* pPoller = new (std::nothrow) PlatformPoller();
    if (pPoller == nullptr) {
        return -1;
    }
    // EPOLL_CLOEXEC keeps the descriptor from passing to programs this process may start.
    pPoller->iEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (pPoller->iEpoll < 0) {
        delete pPoller;
        return -1;
    }
    *ppPoller = pPoller;
    return 0;
}

// Ends the set only. The watched sockets are not owned by it and stay open.
void PlatformPollerClose(PlatformPoller* pPoller)
{
    if (pPoller != nullptr) {
        close(pPoller->iEpoll);
        delete pPoller;
    }
}

// Adds, changes or, with 0 wanted, removes a socket. The tag comes back with its events and tells
// the caller whose they are. The socket's own ui16Watched records its membership but not in which
// set, so a socket belongs to one poller at a time. Readiness is reported again at each wait as
// long as it lasts.
int PlatformPollerWatch(PlatformPoller* pPoller, PlatformSocket* pSocket, uint16_t ui16Wanted,
                        uint64_t ui64Tag)
{
    if (pPoller == nullptr || pSocket == nullptr) {
        return -1;
    }
    epoll_event event = {};
    event.events = ((ui16Wanted & kPlatformPollRead) ? uint32_t(EPOLLIN) : 0u) |
                   ((ui16Wanted & kPlatformPollWrite) ? uint32_t(EPOLLOUT) : 0u);
    event.data.u64 = ui64Tag;
    // The kernel has separate operations and refuses the wrong one. Going from 0 to read is ADD,
    // from read to read and write is MOD, and back to 0 is DEL.
    int iOperation = ui16Wanted == 0             ? EPOLL_CTL_DEL
                     : pSocket->ui16Watched == 0 ? EPOLL_CTL_ADD
                                                 : EPOLL_CTL_MOD;
    // Removing a socket that is not watched is a success with nothing to do; a DEL for it would
    // fail.
    if (ui16Wanted == 0 && pSocket->ui16Watched == 0) {
        return 0;
    }
    if (epoll_ctl(pPoller->iEpoll, iOperation, pSocket->handle, &event) != 0) {
        return -1;
    }
    // Noted only after the kernel agreed, so that the next call picks the operation that fits the
    // real state.
    pSocket->ui16Watched = ui16Wanted;
    return 0;
}

// Writes one tag and its readiness per ready socket. Sockets that did not fit into ui32Max are
// still ready and come up at a later wait.
int PlatformPollerWait(PlatformPoller* pPoller, PlatformPollerEvent* pEvents, uint32_t ui32Max,
                       int32_t i32TimeoutMs)
{
    if (pPoller == nullptr || (pEvents == nullptr && ui32Max > 0)) {
        return -1;
    }
    // epoll_wait refuses room for 0 events, so one slot is kept even then; the copy loop below
    // still writes nothing past ui32Max.
    pPoller->events.resize(ui32Max == 0 ? 1 : ui32Max);
    int iReady = epoll_wait(pPoller->iEpoll, pPoller->events.data(), int(pPoller->events.size()),
                            i32TimeoutMs);
    if (iReady < 0) {
        // A signal ends the wait early; the caller waits again as it sees fit.
        return errno == EINTR ? 0 : -1;
    }
    for (int i = 0; i < iReady && uint32_t(i) < ui32Max; ++i) {
        uint32_t ui32Events = pPoller->events[size_t(i)].events;
        pEvents[i].ui64Tag = pPoller->events[size_t(i)].data.u64;
        // A failed or ended connection is ready for reading, so that the
        // receive reports it.
        pEvents[i].ui16Ready =
            uint16_t(((ui32Events & (EPOLLIN | EPOLLERR | EPOLLHUP)) ? kPlatformPollRead : 0) |
                     ((ui32Events & EPOLLOUT) ? kPlatformPollWrite : 0));
    }
    return iReady;
}
#else
// The set, polled as a whole at each wait.
struct PlatformPoller {
    // The two arrays run in parallel: tags[i] belongs to entries[i]. Each change has to be made to
    // both at the same index. The entries hold the socket pointers without owning them.
    std::vector<PlatformPollEntry> entries;
    std::vector<uint64_t> tags;
};

int PlatformPollerOpen(PlatformPoller** ppPoller)
{
    if (ppPoller == nullptr) {
        return -1;
    }
    *ppPoller = new (std::nothrow) PlatformPoller();
    return *ppPoller != nullptr ? 0 : -1;
}

// Deleting null is harmless, so no check is needed. The sockets stay open.
void PlatformPollerClose(PlatformPoller* pPoller)
{
    delete pPoller;
}

// The same contract as the epoll form, but the set is an ordinary list searched by pointer, so the
// cost of a change grows with the number of sockets.
int PlatformPollerWatch(PlatformPoller* pPoller, PlatformSocket* pSocket, uint16_t ui16Wanted,
                        uint64_t ui64Tag)
{
    if (pPoller == nullptr || pSocket == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < pPoller->entries.size(); ++i) {
        if (pPoller->entries[i].pSocket == pSocket) {
            if (ui16Wanted == 0) {
                // Both arrays lose the same index, which keeps the later tags with their sockets.
                pPoller->entries.erase(pPoller->entries.begin() + ptrdiff_t(i));
                pPoller->tags.erase(pPoller->tags.begin() + ptrdiff_t(i));
            } else {
                pPoller->entries[i].ui16Wanted = ui16Wanted;
                pPoller->tags[i] = ui64Tag;
            }
            pSocket->ui16Watched = ui16Wanted;
            return 0;
        }
    }
    // Reached only when the socket is not in the list. With 0 wanted there is then nothing to
    // remove, and the call succeeds.
    if (ui16Wanted != 0) {
        PlatformPollEntry entry;
        entry.pSocket = pSocket;
        entry.ui16Wanted = ui16Wanted;
        pPoller->entries.push_back(entry);
        pPoller->tags.push_back(ui64Tag);
    }
    pSocket->ui16Watched = ui16Wanted;
    return 0;
}

int PlatformPollerWait(PlatformPoller* pPoller, PlatformPollerEvent* pEvents, uint32_t ui32Max,
                       int32_t i32TimeoutMs)
{
    if (pPoller == nullptr || (pEvents == nullptr && ui32Max > 0)) {
        return -1;
    }
    // PlatformPoll sets ui16Ready in the stored entries themselves, where the loop below finds it.
    // An empty set just waits for the given time and returns 0.
    int iReady =
        PlatformPoll(pPoller->entries.data(), uint32_t(pPoller->entries.size()), i32TimeoutMs);
    if (iReady <= 0) {
        return iReady;
    }
    uint32_t ui32Count = 0;
    // Stops when pEvents is full. The rest is not lost, because the next wait polls the whole set
    // again, but the scan starts at the front each time, so sockets added early are served first.
    for (size_t i = 0; i < pPoller->entries.size() && ui32Count < ui32Max; ++i) {
        if (pPoller->entries[i].ui16Ready != 0) {
            pEvents[ui32Count].ui64Tag = pPoller->tags[i];
            pEvents[ui32Count].ui16Ready = pPoller->entries[i].ui16Ready;
            ++ui32Count;
        }
    }
    // The number of events written, which may be less than iReady when ui32Max is smaller.
    return int(ui32Count);
}
#endif
