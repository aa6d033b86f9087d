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

// A UDP socket that sends to one IPv4 address. Open resolves the host (a
// dotted address or a name) to its first IPv4 address and writes that
// address as text (at least 16 bytes) into pszAddress.
struct PlatformUdpSocket;
int PlatformUdpOpen(const char* pszHost, PlatformUdpSocket** ppSocket, char* pszAddress,
                    uint32_t ui32AddressSize);
int PlatformUdpSend(PlatformUdpSocket* pSocket, uint16_t ui16Port, const uint8_t* pData,
                    uint32_t ui32Size);
void PlatformUdpClose(PlatformUdpSocket* pSocket);

// Non-blocking IPv4 sockets (TCP listening and connections, UDP) and one wait
// over many of them. Addresses are IPv4 addresses in host byte order.
// PlatformNetworkStart must succeed before the first socket is made, and each
// successful call is matched by one PlatformNetworkStop after the last socket
// is closed.
int PlatformNetworkStart();
void PlatformNetworkStop();

struct PlatformSocket;

// What the send and receive operations return besides failure (-1).
constexpr int kPlatformSocketOk = 0;
constexpr int kPlatformSocketWouldBlock = 1;
// The peer closed the connection (a receive) or reset it (a send).
constexpr int kPlatformSocketClosed = 2;

// A dotted address or a host name, resolved to its first IPv4 address.
int PlatformResolveAddress(const char* pszHost, uint32_t* pui32Address);
// The dotted form, in at least 16 bytes.
int PlatformAddressText(uint32_t ui32Address, char* pszText, uint32_t ui32TextSize);

// A TCP socket listening on the address and port (0: any free port, the one
// bound written to pui16BoundPort).
int PlatformTcpListen(uint32_t ui32Address, uint16_t ui16Port, PlatformSocket** ppSocket,
                      uint16_t* pui16BoundPort);
// The next waiting connection (ok), none waiting (would block) or failure.
int PlatformTcpAccept(PlatformSocket* pListener, PlatformSocket** ppConnection,
                      uint32_t* pui32PeerAddress, uint16_t* pui16PeerPort);
// A connection to the address and port, made before it returns; the socket is
// non-blocking like every other.
int PlatformTcpConnect(uint32_t ui32Address, uint16_t ui16Port, PlatformSocket** ppSocket);
// Sends what the system takes now: ok with *pui32Sent bytes (possibly fewer
// than asked, possibly 0 with would block), closed or failure.
int PlatformSocketSend(PlatformSocket* pSocket, const uint8_t* pData, uint32_t ui32Size,
                       uint32_t* pui32Sent);
// Receives what is there: ok with *pui32Received > 0, would block, closed
// (the peer ended the connection) or failure.
int PlatformSocketReceive(PlatformSocket* pSocket, uint8_t* pBuffer, uint32_t ui32Size,
                          uint32_t* pui32Received);

// A UDP socket bound to the address and port (0: any free port).
int PlatformUdpBind(uint32_t ui32Address, uint16_t ui16Port, PlatformSocket** ppSocket,
                    uint16_t* pui16BoundPort);
// One datagram: ok, would block (the system's buffer is full) or failure.
int PlatformUdpSendTo(PlatformSocket* pSocket, uint32_t ui32Address, uint16_t ui16Port,
                      const uint8_t* pData, uint32_t ui32Size);
// One datagram (cut to the buffer's size when larger): ok, would block or
// failure.
int PlatformUdpReceiveFrom(PlatformSocket* pSocket, uint8_t* pBuffer, uint32_t ui32Size,
                           uint32_t* pui32Received, uint32_t* pui32Address, uint16_t* pui16Port);

// Ends the sending side of a connection: the peer reads what was sent, then
// the end, while this side can still receive (and so does not reset the
// connection on bytes it has not read).
int PlatformSocketShutdownSend(PlatformSocket* pSocket);

// The address and port the socket is bound to.
int PlatformSocketLocalAddress(PlatformSocket* pSocket, uint32_t* pui32Address,
                               uint16_t* pui16Port);
void PlatformSocketClose(PlatformSocket* pSocket);

// Waits until one of the sockets is ready as asked or the time (milliseconds,
// -1 without end) has passed; returns the number of sockets ready (0 when
// the time passed) or -1. A socket whose connection failed or ended is
// ready for reading, so that the receive reports it.
constexpr uint16_t kPlatformPollRead = 1;
constexpr uint16_t kPlatformPollWrite = 2;
struct PlatformPollEntry {
    PlatformSocket* pSocket = nullptr;
    uint16_t ui16Wanted = 0;
    uint16_t ui16Ready = 0;
};
int PlatformPoll(PlatformPollEntry* pEntries, uint32_t ui32Count, int32_t i32TimeoutMs);

#endif
