// What the fuzz targets share: stdout silenced once (the dumps print there and
// would drown libFuzzer's own report on stderr), a scratch file for the
// entry points that only open paths, and a writable copy of the input for the
// memory storage, which takes a non-const buffer.
#ifndef MP4KIT_FUZZSUPPORT_H
#define MP4KIT_FUZZSUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "storage/Storage.h"

inline void SilenceStdout()
{
    if (getenv("MP4KIT_FUZZ_VERBOSE") == nullptr && freopen("/dev/null", "w", stdout) == nullptr) {
        fprintf(stderr, "cannot send stdout to /dev/null\n");
        abort();
    }
}

// One file per process, in memory where the system has /dev/shm (else in
// TMPDIR or the system's temporary folder), so that parallel jobs and fork
// mode do not meet.
inline const std::string& ScratchPath(const char* pszName)
{
    static std::string strPath;
    if (strPath.empty()) {
        const char* pszDirectory = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
        strPath = std::string(pszDirectory != nullptr ? pszDirectory : P_tmpdir) + "/mp4kit-fuzz-" +
                  pszName + "-" + std::to_string(getpid());
    }
    return strPath;
}

inline void WriteScratchFile(const std::string& strPath, const uint8_t* pData, size_t size)
{
    FILE* pStream = fopen(strPath.c_str(), "wb");
    if (pStream == nullptr || (size > 0 && fwrite(pData, 1, size, pStream) != size) ||
        fclose(pStream) != 0) {
        fprintf(stderr, "cannot write %s\n", strPath.c_str());
        abort();
    }
}

// Called once the path exists (ScratchPath has been asked): removes the file
// when the process ends.
inline void RemoveScratchFileAtExit()
{
    atexit([] { (void)remove(ScratchPath("").c_str()); });
}

// A finding the sanitizers cannot see: reported, and the run stopped.
inline void Fail(const char* pszWhat)
{
    fprintf(stderr, "%s\n", pszWhat);
    abort();
}

// Sizes a descriptor or command and writes it into buffers of exactly the
// size it claims for itself, by buffer and by storage (a longer write is a
// sanitizer report or a refused write). True, with the bytes, when both
// succeed; they must then agree, or pszWhat is reported.
template <typename Coded>
bool WriteBackBothWays(Coded* pCoded, std::vector<uint8_t>* pOut, const char* pszWhat)
{
    uint32_t ui32Payload = 0;
    uint32_t ui32Header = 0;
    if (pCoded->CalculateSize() != MP4ErrNone ||
        pCoded->GetSize(&ui32Payload, &ui32Header) != MP4ErrNone) {
        return false;
    }
    uint64_t ui64Total = uint64_t(ui32Payload) + ui32Header;
    if (ui64Total == 0 || ui64Total > (1u << 24)) {
        return false;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(ui64Total));
    uint8_t* pCursor = buffer.data();
    uint32_t ui32Room = uint32_t(ui64Total);
    MP4Err errBuffer = pCoded->WriteToBuffer(&pCursor, &ui32Room);
    std::vector<uint8_t> stored(static_cast<size_t>(ui64Total));
    CMemoryStorage storage;
    if (storage.Open(stored.data(), uint32_t(stored.size()), 1) != MP4ErrNone) {
        return false;
    }
    MP4Err errStorage = pCoded->Write(&storage);
    uint64_t ui64Written = 0;
    (void)storage.Tell(&ui64Written);
    (void)storage.Close();
    if (errBuffer != MP4ErrNone || errStorage != MP4ErrNone) {
        return false;
    }
    if (ui32Room != 0 || ui64Written != ui64Total || stored != buffer) {
        Fail(pszWhat);
    }
    *pOut = buffer;
    return true;
}

#endif
