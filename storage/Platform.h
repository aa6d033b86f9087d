// The platform layer: 64-bit positions on buffered streams, the file length,
// the printf conversion of unsigned 64-bit values, the standard streams and
// the UDP sockets of mp4tool stream. Nothing else in the project may test
// which platform it is built for.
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
// Creates the file, which must not exist yet, empty and closed, readable and
// writable as the process's file mode mask allows.
int PlatformCreateNewFile(const char* pszPath);
// Renames a file over another in the same folder in one step: the target
// keeps its old content until it has the new one.
int PlatformReplaceFile(const char* pszFrom, const char* pszTo);
// The file is removed when an interrupt or termination signal ends the
// process (null: no file). The path is copied; it must fit 4095 bytes.
void PlatformRemoveOnSignal(const char* pszPath);

// A UDP socket that sends to one IPv4 address. Open resolves the host (a
// dotted address or a name) to its first IPv4 address and writes that
// address as text (at least 16 bytes) into pszAddress.
struct PlatformUdpSocket;
int PlatformUdpOpen(const char* pszHost, PlatformUdpSocket** ppSocket, char* pszAddress,
                    uint32_t ui32AddressSize);
int PlatformUdpSend(PlatformUdpSocket* pSocket, uint16_t ui16Port, const uint8_t* pData,
                    uint32_t ui32Size);
void PlatformUdpClose(PlatformUdpSocket* pSocket);

#endif
