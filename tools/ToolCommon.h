// Shared pieces of the mp4tool commands.
#ifndef MP4TOOL_TOOLCOMMON_H
#define MP4TOOL_TOOLCOMMON_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "interface/mp4kit.h"
#include "storage/Storage.h"

class CMp4FileImpl;

// "MP4ErrNotAvailable" for 3, "MP4Err<number>" for a value outside the table.
const char* Mp4ErrName(MP4Err err);

// Prints "mp4tool: FILE: <name> (<number>)" on standard error.
void ReportError(const std::string& strFile, MP4Err err);

// Reports the failure against FILE (after what standard output holds) and
// gives the exit status 1.
int Fail(const std::string& strFile, MP4Err err);

// Reports a failure against FILE and leaves the command with status 1.
#define MP4_RETURN_IF_FAILED_WITH(expr, strFile) \
    do {                                         \
        MP4Err errTool = (expr);                 \
        if (errTool != MP4ErrNone) {             \
            fflush(stdout);                      \
            ReportError((strFile), errTool);     \
            return kExitFailure;                 \
        }                                        \
    } while (0)

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A file opened for reading for the length of one command; Close and
// destroyInstance run when it goes out of scope, so every early return of a
// command still releases the file.
class ReadFile {
public:
    ReadFile() = default;
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    ~ReadFile();

    MP4Err Open(const std::string& strFile, int32_t i32DebugLevel = 0);
    CMp4File* File() { return m_pFile; }
    // The object behind the interface, for what the interface does not offer
    // (the major brand, the movie duration, the sync flag of one sample).
    CMp4FileImpl* Impl();

private:
    CMp4File* m_pFile = nullptr;
};

// A track of a ReadFile, released when it goes out of scope.
class ReadTrack {
public:
    explicit ReadTrack(ReadFile* pFile) : m_pFile(pFile) {}
    ReadTrack(const ReadTrack&) = delete;
    ReadTrack& operator=(const ReadTrack&) = delete;
    ~ReadTrack();

    MP4Err Open(uint32_t ui32Index);
    CMp4Track* operator->() { return m_pTrack; }
    CMp4Track* Get() { return m_pTrack; }

private:
    ReadFile* m_pFile;
    CMp4Track* m_pTrack = nullptr;
};

// Whether a sample is a sync sample, as the track object says (the sync
// sample table, or the sample flags of movie fragments).
class SyncFlags {
public:
    MP4Err Open(CMp4Track* pTrack);
    MP4Err IsSync(uint32_t ui32Sample, bool* pbSync);

private:
    class CMp4TrackImpl* m_pTrack = nullptr;
};

// The codec of a track; a sample entry of a type the library does not know
// (an RTP hint entry, say) is MP4CodecUnknown, not a failure.
MP4Err GetCodecOrUnknown(CMp4Track* pTrack, MP4CodecType* piCodec);

// The movie header's duration, in the movie time scale; for a fragmented
// movie ("mvex"), at least the duration its "mehd" gives.
MP4Err GetMovieDuration(CMp4FileImpl* pFile, uint64_t* pui64Duration, bool* pbFragmented = nullptr);

// "video", "audio", ... and "mpeg4-visual", "aac", ... as the tool prints them.
const char* MediaTypeName(MP4TrackType iType);
const char* CodecName(MP4CodecType iCodec);
std::string FourCCText(uint32_t ui32Code);
std::string HexText(const uint8_t* pBytes, uint32_t ui32Size);

#endif
