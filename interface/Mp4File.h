// The file object: one per MP4 or 3GP file. createInstance makes one,
// destroyInstance destroys it; it owns its storage and box tree and hands out
// track objects that the client gives back before Close. Buffers that the
// static functions hand out belong to the caller, who frees them with
// MP4FreeBuffer.
#ifndef MP4KIT_MP4FILE_H
#define MP4KIT_MP4FILE_H

#include "Mp4Export.h"
#include "Mp4HintTrack.h"
#include "Mp4Track.h"
#include "Mp4Types.h"

class MP4KIT_API CMp4File {
public:
    // Defined in the library, so that the DLL exports them with the table of
    // operations, as the binary interface has it.
    CMp4File();
    CMp4File(const CMp4File&);
    CMp4File& operator=(const CMp4File&);

    virtual MP4Err Open(const char* pszFileName, MP4FileMode iMode, MP4FileType iType) = 0;
    virtual MP4Err Close() = 0;
    virtual MP4Err IsOpen(uint32_t* pbOpen) = 0;
    virtual MP4Err GetTrackCount(uint32_t* pui32Count) = 0;
    virtual MP4Err GetTimeScale(uint32_t* pui32TimeScale) = 0;
    virtual MP4Err GetFileType(MP4FileType* piType) = 0;
    virtual MP4Err GetCopyright(char* pLanguage, char* pszNotice, uint32_t* pui32NoticeLength,
                                uint32_t ui32Index) = 0;
    virtual MP4Err SetCopyright(const char* pLanguage, const char* pszNotice,
                                uint32_t ui32Index) = 0;
    virtual MP4Err GetTrack(uint32_t ui32Index, CMp4Track** ppTrack) = 0;
    virtual MP4Err AddTrack(CMp4Track** ppTrack) = 0;
    virtual MP4Err ReleaseTrack(CMp4Track* pTrack) = 0;
    virtual MP4Err GetHintTrack(uint32_t ui32Index, CMp4RtpHintTrack** ppHintTrack) = 0;
    virtual MP4Err AddHintTrack(CMp4RtpHintTrack** ppHintTrack) = 0;
    virtual MP4Err ReleaseHintTrack(CMp4RtpHintTrack* pHintTrack) = 0;
    virtual MP4Err Dump() = 0;
    virtual MP4Err SetDebugLevel(int32_t i32Level) = 0;
    virtual MP4Err CreateIsmaPresentation(uint32_t ui32VideoTrack, uint32_t ui32AudioTrack) = 0;
    virtual MP4Err GetMovieSdp(char* pszBuffer, uint32_t ui32BufferSize) = 0;

    // Copying a movie as it is (appended to the slots above; their order is
    // the binary interface). Getters work on a file open in either mode;
    // setters on a file being written, where they replace what the file
    // would otherwise get. Boxes go in and out whole, header included, as
    // bytes: the caller's buffer receives *pui32Size bytes (written first),
    // MP4ErrBufferTooSmall when it holds fewer; MP4ErrNotAvailable when the
    // file has no such box.

    // The file type box: major brand, minor version and up to ui32Capacity
    // compatible brands (*pui32Count is the number the file has).
    virtual MP4Err GetBrands(uint32_t* pui32MajorBrand, uint32_t* pui32MinorVersion,
                             uint32_t* pui32CompatibleBrands, uint32_t ui32Capacity,
                             uint32_t* pui32Count) = 0;
    // Only before the first sample is written: the file type box stands in
    // front of the media data.
    virtual MP4Err SetBrands(uint32_t ui32MajorBrand, uint32_t ui32MinorVersion,
                             const uint32_t* pui32CompatibleBrands, uint32_t ui32Count) = 0;
    // The movie header's times (seconds since 1904), rate (16.16), volume
    // (8.8) and matrix (nine values, may be null).
    virtual MP4Err GetMovieHeader(uint64_t* pui64CreationTime, uint64_t* pui64ModificationTime,
                                  int32_t* pi32Rate, int16_t* pi16Volume, int32_t* pi32Matrix) = 0;
    virtual MP4Err SetMovieHeader(uint64_t ui64CreationTime, uint64_t ui64ModificationTime,
                                  int32_t i32Rate, int16_t i16Volume,
                                  const int32_t* pi32Matrix) = 0;
    // The movie time scale of a new file, before its first track is added.
    virtual MP4Err SetTimeScale(uint32_t ui32TimeScale) = 0;
    // The movie's "udta" (copyright notices, tags, the movie SDP) and "meta"
    // (iTunes-style "ilst" tags, cover art). Setting one replaces the
    // movie's box of that type; a size of 0 removes it.
    virtual MP4Err GetUserDataBox(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                  uint8_t* pBuffer) = 0;
    virtual MP4Err SetUserDataBox(const uint8_t* pBox, uint32_t ui32Size) = 0;
    virtual MP4Err GetMetaBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer) = 0;
    virtual MP4Err SetMetaBox(const uint8_t* pBox, uint32_t ui32Size) = 0;

    // Writing movie fragments (appended to the slots above; their order is
    // the binary interface). A file being written, before its first sample,
    // becomes a fragmented one: the movie box goes first, without samples,
    // and the samples follow in "moof" + "mdat" pairs. Tracks are all added
    // and described before the first sample of any track (AddTrack refuses
    // with MP4ErrInvalidState afterwards); their samples are written
    // interleaved in decode time order, as a player wants them. Nothing is
    // ever sought back, so such a file can go to a pipe or standard output.

    // ui32FragmentDuration, in milliseconds (1 to 2^32 - 1): a fragment ends
    // at the first sync sample of the first video track at or after it
    // (without video, of the first track), or at FlushFragment. ui32Flags:
    // MP4FragmentFlags.
    virtual MP4Err SetFragmentation(uint32_t ui32FragmentDuration, uint32_t ui32Flags) = 0;
    // The duration of the whole movie, in the movie time scale, when it is
    // known before the first sample (a copy): the movie box's "mehd".
    virtual MP4Err SetFragmentedDuration(uint64_t ui64Duration) = 0;
    // Ends the current fragment with the samples written so far (a caller
    // that chooses its own boundaries: a live source, a segmenter). Nothing
    // to do without samples. Close writes the last fragment and the index.
    virtual MP4Err FlushFragment() = 0;
    // Opens the process's standard output for writing, as Open does a file.
    // Nothing can be sought back there: only a fragmented file can be
    // written to it (a sample of an ordinary one is refused with
    // MP4ErrInvalidState).
    virtual MP4Err OpenStandardOutput(MP4FileType iType) = 0;

    // Keeping the rest of a copied file (appended to the slots above; the
    // lossless copy).
    // The boxes of the file's top level that describe it beside its movie
    // (its own "meta", "uuid" extensions such as XMP), 1-based in file order
    // (MP4ErrNotAvailable past the last), whole, and whether each stands in
    // front of the movie box. Added to a file being written, one before the
    // movie goes behind the file type box (before the first sample is
    // written), one after it right behind the movie box.
    virtual MP4Err GetFileBox(uint32_t ui32Index, uint32_t ui32BufferSize, uint32_t* pui32Size,
                              uint8_t* pBuffer, uint32_t* pbBeforeMovie) = 0;
    virtual MP4Err AddFileBox(const uint8_t* pBox, uint32_t ui32Size, uint32_t bBeforeMovie) = 0;
    // The layout, as MP4FileLayout flags. A file being written gets its
    // movie box first at Close (the media data moves behind it, through a
    // fixed amount of memory), and the "wide" box or no file type box before
    // the first sample is written; new files have a file type box, no
    // "wide", the movie box last.
    virtual MP4Err GetFileLayout(uint32_t* pui32Layout) = 0;
    virtual MP4Err SetFileLayout(uint32_t ui32Layout) = 0;
    // A child of the movie box other than its header, tracks and fragment
    // defaults ("iods", "udta", "meta", "pssh", ...), whole; setting one
    // replaces the movie's box of that type, a size of 0 removes it
    // (MP4ErrInvalidParameter for "mvhd", "trak" and "mvex").
    virtual MP4Err GetMovieChildBox(uint32_t ui32Type, uint32_t ui32BufferSize, uint32_t* pui32Size,
                                    uint8_t* pBuffer) = 0;
    virtual MP4Err SetMovieChildBox(uint32_t ui32Type, const uint8_t* pBox, uint32_t ui32Size) = 0;

    static MP4Err createInstance(CMp4File** ppFile);
    static MP4Err destroyInstance(CMp4File** ppFile);

    static MP4Err createIsmaBifsCommand(uint32_t bHasVideo, uint32_t bHasAudio, char** ppBuffer,
                                        uint32_t* pui32Length);
    static MP4Err createIsmaODUpdateCommand(int bHasVideo, int bHasAudio, int iUnused,
                                            char* pVideoConfig, uint32_t ui32VideoConfigLength,
                                            char* pAudioConfig, uint32_t ui32AudioConfigLength,
                                            uint32_t* pui32VideoOdId, uint32_t* pui32AudioOdId,
                                            char** ppBuffer, uint32_t* pui32Length);
    static MP4Err createIsmaIod(int bHasVideo, int bHasAudio, char* pVideoConfig,
                                uint32_t ui32VideoConfigLength, char* pAudioConfig,
                                uint32_t ui32AudioConfigLength, char** ppBuffer,
                                uint32_t* pui32Length);
    static MP4Err decodeIsmaIod(const char* pszBase64, uint32_t ui32Length, uint32_t* pui32Count,
                                MP4TrackType** ppTypes, uint32_t** ppConfigSizes,
                                char*** pppConfigs);

protected:
    ~CMp4File() = default;
};

// Releases a buffer (or array) that the library handed out: the static ISMA
// functions, Base64Encode/Base64Decode and the arrays of decodeIsmaIod. It uses
// the library's own allocator, which may differ from the client's.
extern "C" MP4KIT_API void MP4FreeBuffer(void* pBuffer);

// The library's version ("0.1.0") and the build it comes from (git describe
// of its sources, "unknown" when they were not a git checkout): what the
// loaded library is, whatever the client was compiled against. Static texts.
extern "C" MP4KIT_API const char* MP4GetLibraryVersion(void);
extern "C" MP4KIT_API const char* MP4GetLibraryBuild(void);

#endif
