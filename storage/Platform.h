// The platform layer: 64-bit positions on buffered streams, the file length,
// the printf conversion of unsigned 64-bit values, the standard streams, the
// UDP sockets of mp4tool stream and the non-blocking sockets of the RTSP
// server. Nothing else in the project may test which platform it is built for.
#ifndef MP4KIT_PLATFORM_H
#define MP4KIT_PLATFORM_H

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

// Conversion for an unsigned 64-bit value in printf formats; gives the same
// digits on every platform.
#define MP4_FMT_U64 "%" PRIu64

// Each returns 0 on success, non-zero on failure.
int PlatformSeek64(FILE* pStream, uint64_t ui64Position);
int PlatformTell64(FILE* pStream, uint64_t* pui64Position);
int PlatformFileLength64(FILE* pStream, uint64_t* pui64Length);
// Non-zero when the end-of-file indicator of the runtime's streams is the
// standard one: set only by a read that meets the end, cleared by every
// successful seek and by nothing else. (The Windows build's runtime, as Wine
// runs it, keeps it across seeks and clears it on later reads.)
int PlatformStreamEofIsStandard();
// Puts standard output and standard error into binary mode, so that sample
// bytes and text come out unchanged (no CR added before LF).
int PlatformBinaryStandardStreams();
// Non-zero when the stream is a terminal (progress is shown only there).
int PlatformIsTerminal(FILE* pStream);
// Turns the echo of what is typed at the terminal off or on again (a
// password being read); non-zero when the stream is no terminal.
int PlatformSetTerminalEcho(FILE* pStream, int bOn);

// Output files of the tool. Each returns 0 or the system's error number
// (an errno value).
// Creates the file, which must not exist yet (nor a symbolic link in its
// place), readable and writable as the process's file mode mask allows, and
// opens it for reading and writing. The stream is the only way the file is
// reached from then on: nothing opens it again by name.
int PlatformCreateFile(const char* pszPath, FILE** ppStream);
// Puts a file made by PlatformCreateFile in place of pszTo (in the same
// folder) for good: flushes the stream, gives the file the permissions
// iMode (POSIX mode bits; -1 keeps them), waits until the system has its
// bytes on disk, renames it over pszTo in one step (the target keeps its
// old content until it has the new one) and makes the rename itself
// durable. The stream is closed whatever the result.
int PlatformCommitFile(FILE* pStream, int iMode, const char* pszFrom, const char* pszTo);
// The file is removed when an interrupt or termination signal ends the
// process (null: no file). The path is copied; it must fit 4095 bytes.
void PlatformRemoveOnSignal(const char* pszPath);
// This process's ID, and whether a process of that ID runs (a temporary
// file of a process that is gone may be removed).
uint64_t PlatformProcessId();
int PlatformProcessRunning(uint64_t ui64Id);

// Addresses of the sockets below: IPv4 or IPv6. An IPv4 client of a socket
// bound to the IPv6 any-address (which takes both) has the IPv4-mapped form
// (::ffff:a.b.c.d); it is written out as the IPv4 address it is.
struct PlatformAddress {
    uint8_t ui8Family = 0;       // 4 or 6; 0 for none
    uint8_t aui8Bytes[16] = {};  // network order; IPv4 in the first four
    uint32_t ui32Scope = 0;      // the zone of a link-local IPv6 address
};
constexpr uint32_t kPlatformAddressTextSize = 64;
bool PlatformAddressEqual(const PlatformAddress& a, const PlatformAddress& b);
// 127.0.0.1, or ::1 for iFamily 6.
PlatformAddress PlatformLoopbackAddress(int iFamily);
// A numeric address ("192.0.2.1", "::1", "[::1]"); non-zero for anything else.
int PlatformParseAddress(const char* pszText, PlatformAddress* pAddress);
// A numeric address or a host name, resolved to its first address.
int PlatformResolveAddress(const char* pszHost, PlatformAddress* pAddress);
// The numeric form ("192.0.2.1", "::1"), in at least kPlatformAddressTextSize
// bytes.
int PlatformAddressText(const PlatformAddress& address, char* pszText, uint32_t ui32TextSize);
// The loopback network (127/8, ::1, and their mapped forms) or the
// any-address (0.0.0.0, ::).
bool PlatformAddressIsLoopback(const PlatformAddress& address);
bool PlatformAddressIsAny(const PlatformAddress& address);
// The addresses of this machine's interfaces that are up, loopback left
// out: at most ui32Max of them written, the number written returned.
uint32_t PlatformLocalAddresses(PlatformAddress* pAddresses, uint32_t ui32Max);

// A UDP socket that sends to one address. Open resolves the host (a numeric
// address or a name) to its first address and writes that address as text
// (at least kPlatformAddressTextSize bytes) into pszAddress.
struct PlatformUdpSocket;
int PlatformUdpOpen(const char* pszHost, PlatformUdpSocket** ppSocket, char* pszAddress,
                    uint32_t ui32AddressSize);
int PlatformUdpSend(PlatformUdpSocket* pSocket, uint16_t ui16Port, const uint8_t* pData,
                    uint32_t ui32Size);
void PlatformUdpClose(PlatformUdpSocket* pSocket);

// Non-blocking sockets (TCP listening and connections, UDP) and one wait
// over many of them. PlatformNetworkStart must succeed before the first
// socket is made, and each successful call is matched by one
// PlatformNetworkStop after the last socket is closed.
int PlatformNetworkStart();
void PlatformNetworkStop();

struct PlatformSocket;

// What the operations return besides failure (-1).
constexpr int kPlatformSocketOk = 0;
constexpr int kPlatformSocketWouldBlock = 1;
// The peer closed the connection (a receive) or reset it (a send).
constexpr int kPlatformSocketClosed = 2;
// Binding: the address is none of this machine's, or the port is taken.
constexpr int kPlatformSocketAddressNotLocal = 3;
constexpr int kPlatformSocketAddressInUse = 4;

// A TCP socket listening on the address and port (0: any free port, the one
// bound written to pui16BoundPort). The IPv6 any-address takes IPv4
// connections too. 0, or one of the binding results above, or -1.
int PlatformTcpListen(const PlatformAddress& address, uint16_t ui16Port, PlatformSocket** ppSocket,
                      uint16_t* pui16BoundPort);
// The next waiting connection (ok), none waiting (would block) or failure.
int PlatformTcpAccept(PlatformSocket* pListener, PlatformSocket** ppConnection,
                      PlatformAddress* pPeerAddress, uint16_t* pui16PeerPort);
// A connection to the address and port, made before it returns, from the
// local address pFrom when given; the socket is non-blocking like every other.
int PlatformTcpConnect(const PlatformAddress& address, uint16_t ui16Port, PlatformSocket** ppSocket,
                       const PlatformAddress* pFrom = nullptr);
// Sends what the system takes now: ok with *pui32Sent bytes (possibly fewer
// than asked, possibly 0 with would block), closed or failure.
int PlatformSocketSend(PlatformSocket* pSocket, const uint8_t* pData, uint32_t ui32Size,
                       uint32_t* pui32Sent);
// The same for several pieces at once, in order, as one write.
struct PlatformBuffer {
    const uint8_t* pData = nullptr;
    uint32_t ui32Size = 0;
};
constexpr uint32_t kPlatformMaxBuffers = 64;
int PlatformSocketSendGather(PlatformSocket* pSocket, const PlatformBuffer* pBuffers,
                             uint32_t ui32Count, uint32_t* pui32Sent);
// Receives what is there: ok with *pui32Received > 0, would block, closed
// (the peer ended the connection) or failure.
int PlatformSocketReceive(PlatformSocket* pSocket, uint8_t* pBuffer, uint32_t ui32Size,
                          uint32_t* pui32Received);

// A UDP socket bound to the address and port (0: any free port). Bound to
// the IPv6 any-address it sends to and receives from IPv4 peers as well.
int PlatformUdpBind(const PlatformAddress& address, uint16_t ui16Port, PlatformSocket** ppSocket,
                    uint16_t* pui16BoundPort);
// One datagram: ok, would block (the system's buffer is full) or failure.
int PlatformUdpSendTo(PlatformSocket* pSocket, const PlatformAddress& address, uint16_t ui16Port,
                      const uint8_t* pData, uint32_t ui32Size);
// Several datagrams in as few calls as the system allows, each its head
// and then its body: the number sent, in order, in *pui32Sent (all but one
// that failed are sent; one that would block ends the call).
struct PlatformDatagram {
    const PlatformAddress* pAddress = nullptr;
    uint16_t ui16Port = 0;
    const uint8_t* pHead = nullptr;
    uint32_t ui32HeadSize = 0;
    const uint8_t* pBody = nullptr;
    uint32_t ui32BodySize = 0;
};
int PlatformUdpSendBatch(PlatformSocket* pSocket, const PlatformDatagram* pDatagrams,
                         uint32_t ui32Count, uint32_t* pui32Sent);
// One datagram (cut to the buffer's size when larger): ok, would block or
// failure.
int PlatformUdpReceiveFrom(PlatformSocket* pSocket, uint8_t* pBuffer, uint32_t ui32Size,
                           uint32_t* pui32Received, PlatformAddress* pAddress, uint16_t* pui16Port);
// Where the system reports that datagrams of this socket found no receiver
// (ICMP port or host unreachable), the next such destination: ok with it,
// or would block when there is none (always, where the system does not tell).
int PlatformUdpTakeUnreachable(PlatformSocket* pSocket, PlatformAddress* pAddress,
                               uint16_t* pui16Port);
// Whether PlatformUdpTakeUnreachable can report anything on this platform.
bool PlatformUdpReportsUnreachable();

// Ends the sending side of a connection: the peer reads what was sent, then
// the end, while this side can still receive (and so does not reset the
// connection on bytes it has not read).
int PlatformSocketShutdownSend(PlatformSocket* pSocket);

// The address and port the socket is bound to (for an accepted connection,
// the address the client reached).
int PlatformSocketLocalAddress(PlatformSocket* pSocket, PlatformAddress* pAddress,
                               uint16_t* pui16Port);
void PlatformSocketClose(PlatformSocket* pSocket);

// Waits until one of the sockets is ready as asked or the time (milliseconds,
// -1 without end) has passed; returns the number of sockets ready (0 when
// the time passed) or -1. A socket whose connection failed or ended, or
// that has an error to report, is ready for reading, so that the receive
// reports it.
constexpr uint16_t kPlatformPollRead = 1;
constexpr uint16_t kPlatformPollWrite = 2;
struct PlatformPollEntry {
    PlatformSocket* pSocket = nullptr;
    uint16_t ui16Wanted = 0;
    uint16_t ui16Ready = 0;
};
int PlatformPoll(PlatformPollEntry* pEntries, uint32_t ui32Count, int32_t i32TimeoutMs);

// A set of sockets waited on together, kept from one wait to the next, so
// that a wait costs what is ready rather than what is watched where the
// system allows it (epoll on Linux; elsewhere the set is polled as
// PlatformPoll does). A socket is left out of every set before it closes.
struct PlatformPoller;
int PlatformPollerOpen(PlatformPoller** ppPoller);
void PlatformPollerClose(PlatformPoller* pPoller);
// What the socket is waited for (kPlatformPollRead, kPlatformPollWrite; 0
// leaves it out), and the caller's tag handed back when it is ready.
int PlatformPollerWatch(PlatformPoller* pPoller, PlatformSocket* pSocket, uint16_t ui16Wanted,
                        uint64_t ui64Tag);
struct PlatformPollerEvent {
    uint64_t ui64Tag = 0;
    uint16_t ui16Ready = 0;
};
// Waits as PlatformPoll does and writes up to ui32Max ready sockets: their
// number, 0 when the time passed, -1 on failure.
int PlatformPollerWait(PlatformPoller* pPoller, PlatformPollerEvent* pEvents, uint32_t ui32Max,
                       int32_t i32TimeoutMs);

#endif
