// The platform layer: 64-bit positions on buffered streams, the file length and
// the printf conversion of unsigned 64-bit values. Nothing else in the library
// may test which platform it is built for.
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
// Puts standard output and standard error into binary mode, so that sample
// bytes and text come out unchanged (no CR added before LF).
int PlatformBinaryStandardStreams();
// Non-zero when the stream is a terminal (progress is shown only there).
int PlatformIsTerminal(FILE* pStream);

#endif
