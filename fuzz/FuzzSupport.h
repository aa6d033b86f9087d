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

#endif
