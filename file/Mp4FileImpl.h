// CMp4FileImpl: the file object behind CMp4File. It owns the file storage, the
// copy of the file name and the top-level box list; track objects point into
// that tree and must be released before Close.
#ifndef MP4KIT_MP4FILEIMPL_H
#define MP4KIT_MP4FILEIMPL_H

#include "../boxes/Box.h"
#include "../interface/Mp4File.h"
#include "../storage/Storage.h"
#include "TrackObjectLink.h"

class CEsDescriptor;
class CFragmentSampleIndex;
class CMovieFragmentIndex;
class CTrackBox;
class CUserDataBox;
class CMovieHeaderBox;

class CMp4FileImpl : public CMp4File {
public:
    // The brand of a file without a file type box (a classic QuickTime
    // movie), as GetBrands and GetMajorBrand read it: "qt  ", no compatible
    // brands.
    static constexpr uint32_t kQuickTimeBrand = 0x71742020;

    CMp4FileImpl();

    MP4Err Open(const char* pszFileName, MP4FileMode iMode, MP4FileType iType) override;
    MP4Err Close() override;
    MP4Err IsOpen(uint32_t* pbOpen) override;
    MP4Err GetTrackCount(uint32_t* pui32Count) override;
    MP4Err GetTimeScale(uint32_t* pui32TimeScale) override;
    MP4Err GetFileType(MP4FileType* piType) override;
    MP4Err GetCopyright(char* pLanguage, char* pszNotice, uint32_t* pui32NoticeLength,
                        uint32_t ui32Index) override;
    MP4Err SetCopyright(const char* pLanguage, const char* pszNotice, uint32_t ui32Index) override;
    MP4Err GetTrack(uint32_t ui32Index, CMp4Track** ppTrack) override;
    MP4Err AddTrack(CMp4Track** ppTrack) override;
    MP4Err ReleaseTrack(CMp4Track* pTrack) override;
    MP4Err GetHintTrack(uint32_t ui32Index, CMp4RtpHintTrack** ppHintTrack) override;
    MP4Err AddHintTrack(CMp4RtpHintTrack** ppHintTrack) override;
    MP4Err ReleaseHintTrack(CMp4RtpHintTrack* pHintTrack) override;
    MP4Err Dump() override;
    MP4Err SetDebugLevel(int32_t i32Level) override;
    MP4Err CreateIsmaPresentation(uint32_t ui32VideoTrack, uint32_t ui32AudioTrack) override;
    MP4Err GetMovieSdp(char* pszBuffer, uint32_t ui32BufferSize) override;

    // Copying a movie as it is (file/Mp4FileCopy.cpp).
    MP4Err GetBrands(uint32_t* pui32MajorBrand, uint32_t* pui32MinorVersion,
                     uint32_t* pui32CompatibleBrands, uint32_t ui32Capacity,
                     uint32_t* pui32Count) override;
    MP4Err SetBrands(uint32_t ui32MajorBrand, uint32_t ui32MinorVersion,
                     const uint32_t* pui32CompatibleBrands, uint32_t ui32Count) override;
    MP4Err GetMovieHeader(uint64_t* pui64CreationTime, uint64_t* pui64ModificationTime,
                          int32_t* pi32Rate, int16_t* pi16Volume, int32_t* pi32Matrix) override;
    MP4Err SetMovieHeader(uint64_t ui64CreationTime, uint64_t ui64ModificationTime, int32_t i32Rate,
                          int16_t i16Volume, const int32_t* pi32Matrix) override;
    MP4Err SetTimeScale(uint32_t ui32TimeScale) override;
    MP4Err GetUserDataBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer) override;
    MP4Err SetUserDataBox(const uint8_t* pBox, uint32_t ui32Size) override;
    MP4Err GetMetaBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer) override;
    MP4Err SetMetaBox(const uint8_t* pBox, uint32_t ui32Size) override;

    // Writing movie fragments (file/Mp4FileFragments.cpp).
    MP4Err SetFragmentation(uint32_t ui32FragmentDuration, uint32_t ui32Flags) override;
    MP4Err SetFragmentedDuration(uint64_t ui64Duration) override;
    MP4Err FlushFragment() override;
    MP4Err OpenStandardOutput(MP4FileType iType) override;

    // Keeping the rest of a copied file (file/Mp4FileCopy.cpp).
    MP4Err GetFileBox(uint32_t ui32Index, uint32_t ui32BufferSize, uint32_t* pui32Size,
                      uint8_t* pBuffer, uint32_t* pbBeforeMovie) override;
    MP4Err AddFileBox(const uint8_t* pBox, uint32_t ui32Size, uint32_t bBeforeMovie) override;
    MP4Err GetFileLayout(uint32_t* pui32Layout) override;
    MP4Err SetFileLayout(uint32_t ui32Layout) override;
    MP4Err GetMovieChildBox(uint32_t ui32Type, uint32_t ui32BufferSize, uint32_t* pui32Size,
                            uint8_t* pBuffer) override;
    MP4Err SetMovieChildBox(uint32_t ui32Type, const uint8_t* pBox, uint32_t ui32Size) override;

    virtual ~CMp4FileImpl();

    // Write mode over a stream the caller made for reading and writing
    // (PlatformCreateFile); pszFileName names it in the log lines. The
    // stream stays the caller's: Close flushes it, the caller closes it.
    MP4Err OpenStream(FILE* pStream, const char* pszFileName, MP4FileType iType);

    // Services of the track objects.
    MP4Err FindTrackBox(uint32_t ui32Index, CBox** ppTrackBox);
    MP4Err AddTrackBox(CBox** ppTrackBox);
    MP4Err ReadData(uint8_t* pBuffer, uint64_t ui64Offset, uint32_t ui32Count);
    // The length of a file opened for reading, 0 for a file being written.
    // No sample can be larger: sizes that claim more are refused before
    // anyone allocates them.
    uint64_t GetReadLength() const { return m_iFileMode == MP4FileModeRead ? m_ui64ReadLength : 0; }
    // How long the file would be if its last box were whole: the length of a
    // cut-off download before it was cut, as far as its last box tells.
    uint64_t GetClaimedLength() const
    {
        return m_iFileMode == MP4FileModeRead ? m_ui64ClaimedLength : 0;
    }
    // The movie header's time scale; also while the file is being opened.
    MP4Err GetMovieTimeScale(uint32_t* pui32TimeScale);
    // Read mode: the samples and times that movie fragments give the
    // 1-based track (the movie box's samples first); null when the movie has
    // no fragments. It stays the file's and is shared by the track objects.
    CFragmentSampleIndex* GetFragmentIndex(uint32_t ui32Track) const;
    // Read mode: why the file's random access index ("mfra") was ignored,
    // MP4ErrNone when it was not (the samples never depend on it).
    MP4Err GetIgnoredIndexError() const { return m_iIgnoredIndexError; }
    MP4Err AddMovieSdp(const char* pszText);
    // The ISMA presentation (isma/IsmaPresentation.h): the session IOD that
    // Close puts into the movie SDP, the object descriptor update of the
    // file's streams, and a deep copy of an ES descriptor. Buffers and copies
    // handed out are the caller's.
    MP4Err BuildIsmaIod(uint8_t** ppBuffer, uint32_t* pui32Length);
    MP4Err BuildOdUpdateCommand(uint32_t ui32OdTrack, uint32_t ui32Video, uint32_t ui32Audio,
                                uint32_t bReferenceMode, uint32_t* pui32VideoOdId,
                                uint32_t* pui32AudioOdId, uint8_t** ppBuffer,
                                uint32_t* pui32Length);
    MP4Err CloneEsDescriptor(CEsDescriptor* pSource, CEsDescriptor** ppCopy);
    // Every track object and hint track object links itself in for its
    // life, so Close can refuse while one the client still holds points into
    // the tree, and give up those whose release was refused.
    void LinkObject(CTrackObjectLink* pLink);
    void UnlinkObject(CTrackObjectLink* pLink);
    // Whether a track object that has not finished its track is bound to
    // the track box (a track that cannot be part of anything yet).
    bool IsTrackBeingWritten(const CBox* pTrackBox) const;

    // The file's head is written when the first bytes behind it are (a
    // sample's, the movie box's at Close), so that brands and the fragmented
    // form can be chosen until then without seeking back: the file type box
    // and the media data's placeholder, or, for a fragmented file, the file
    // type box and the movie box.
    MP4Err WriteHead();
    // Whether the file is written as movie fragments, and their writer once
    // the head is written (null before).
    bool IsFragmented() const { return m_bFragmented != 0; }
    class CFragmentWriter* Fragments() { return m_pFragments; }
    // The track whose first fragment lacked a sync sample, when that refused
    // a fragment; 0 otherwise.
    uint32_t GetFragmentRefusedTrackId() const;

    // Read-only views for tools and tests.
    BoxList* GetBoxList() { return m_pBoxList; }
    // The file type box's; a classic QuickTime movie without one reads as
    // kQuickTimeBrand, minor version 0.
    MP4Err GetMajorBrand(uint32_t* pui32Brand, uint32_t* pui32MinorVersion);
    // The system's error number (errno) of the last failed call on the file
    // since Open, kept after the file is closed; 0 when there was none.
    int GetSystemError() const;
    // The bytes read back from the file while it is being written (samples
    // that a hint track's payload format looks into, say).
    uint64_t ReadBackBytes() const { return m_ui64ReadBackBytes; }
    // How many entries of each table Dump prints (kDumpedEntries unless set;
    // 0 for all of them).
    void SetDumpEntryLimit(uint32_t ui32Limit);

private:
    MP4Err FindMovieBox(CContainerBox** ppMovie);
    MP4Err FindMovieHeader(CMovieHeaderBox** ppHeader);
    MP4Err FindMovieHeaderInTree(CMovieHeaderBox** ppHeader);
    MP4Err GetMovieChild(uint32_t ui32Type, uint32_t ui32BufferSize, uint32_t* pui32Size,
                         uint8_t* pBuffer);
    MP4Err SetMovieChild(uint32_t ui32Type, const uint8_t* pBox, uint32_t ui32Size);
    MP4Err FindOrAddMovieUserData(CUserDataBox** ppUserData);
    MP4Err ReadPath();
    // The top-level boxes that reading leaves out of the tree (handled by
    // ReadLeftOut) and Dump reads again from the file.
    struct LeftOut {
        bool bMovieRead = false;
        bool bFragmentsIndexed = false;
        bool bMediaDataKept = false;
        bool bLastLeftOut = false;
        bool Leaves(const CBox& header) const;
        // After each top-level box, left out or kept.
        void Took(uint32_t ui32Type, bool bLeftOut);
    };
    MP4Err ReadLeftOut(const CBox& header, uint64_t ui64Start);
    MP4Err StartFragmentIndex();
    MP4Err DumpFromFile();
    MP4Err CreateInitialBoxes(BoxList* pList);
    MP4Err WritePath();
    MP4Err FinishFile();
    MP4Err AppendIsmaSdp();
    bool HasObjectsOut() const;
    MP4Err CollectGivenUpTracks(CBox** ppTracks, uint32_t ui32Room, uint32_t* pui32Count);
    MP4Err DropTracks(CBox* const* ppTracks, uint32_t ui32Count);
    MP4Err WantsIsmaLines(CBox* const* ppDropped, uint32_t ui32Dropped, bool* pbLines);
    MP4Err WriteMovieBox(CContainerBox* pMovie);
    // What stands in front of the media data (the file type box, the boxes
    // before the movie, the media data's header): written with the first
    // bytes behind it, written again when it changes before the first sample.
    MP4Err WriteStart();
    MP4Err RewriteStart();
    MP4Err CheckStartUnwritten();
    // The boxes of the top level between the movie box and the media data
    // (faststart) or behind the movie box, serialized behind it.
    MP4Err SerializeAfterMovie(CContainerBox* pMovie, uint8_t** ppBytes, uint64_t* pui64Size);
    MP4Err MoveMediaData(uint64_t ui64From, uint64_t ui64Distance);
    MP4Err ShiftChunkOffsets(CContainerBox* pMovie, int64_t i64Distance);
    void DestroyObjects();
    void Log(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    void ReleaseResources();
    void CloseReadBack();
    void NoteSystemError(const CFileStorage* pStorage);
    // Standard output, a stream the caller gave (OpenStream) or the file of
    // the name.
    MP4Err OpenAny(const char* pszFileName, MP4FileMode iMode, MP4FileType iType,
                   bool bStandardOutput, FILE* pStream);
    MP4Err WriteFragmentedHead();
    MP4Err CloseFragmented();

    CFileStorage* m_pStorage = nullptr;
    char* m_pszFileName = nullptr;
    uint32_t m_bOpened = 0;
    MP4FileMode m_iFileMode = MP4FileModeRead;
    MP4FileType m_iFileType = MP4FileTypeMp4;
    BoxList* m_pBoxList = nullptr;
    uint32_t m_ui32TrackCount = 0;
    int32_t m_iDebugLevel = 0;
    uint32_t m_bIsmaSdpPending = 0;
    uint8_t m_ui8NextPayloadType = 96;
    CTrackObjectLink* m_pObjects = nullptr;
    // Set once Close has given tracks up: the track numbers have gaps then.
    uint32_t m_bTracksGivenUp = 0;
    // Where the movie box of a file being written starts (behind the data).
    uint64_t m_ui64MovieBoxPosition = 0;
    uint64_t m_ui64ReadLength = 0;
    uint64_t m_ui64ClaimedLength = 0;
    // Read mode: the index of the movie fragments, built as they are read
    // (null for a movie without any); whether boxes were left out of the
    // tree; why the random access index was ignored.
    CMovieFragmentIndex* m_pFragmentIndex = nullptr;
    uint32_t m_bBoxesLeftOut = 0;
    // Set when a box left out of the tree lies right before the first media
    // data (the tree's neighbour of it is not the file's).
    uint32_t m_bLeftOutBeforeMediaData = 0;
    MP4Err m_iIgnoredIndexError = MP4ErrNone;
    // A file being written is read back (the media of the tracks a hint
    // track packetizes) through a second, read-only storage; it sees the
    // bytes written up to m_ui64ReadBackEnd when it was opened.
    CFileStorage* m_pReadBack = nullptr;
    uint64_t m_ui64ReadBackEnd = 0;
    int m_iSystemError = 0;
    uint32_t m_ui32DumpEntryLimit = kDumpedEntries;
    uint64_t m_ui64ReadBackBytes = 0;
    // Writing: whether the head is written, whether the file goes to
    // standard output, and the fragmented form as SetFragmentation asked.
    uint32_t m_bHeadWritten = 0;
    uint32_t m_bStandardOutput = 0;
    uint32_t m_bFragmented = 0;
    uint32_t m_ui32FragmentDuration = 0;
    uint32_t m_ui32FragmentFlags = 0;
    uint32_t m_bFragmentedDurationKnown = 0;
    uint64_t m_ui64FragmentedDuration = 0;
    class CFragmentWriter* m_pFragments = nullptr;
    // Write mode: the movie box goes in front of the media data at Close; the
    // file has no file type box (a copy of a classic QuickTime movie).
    uint32_t m_bMovieFirst = 0;
    uint32_t m_bNoFileType = 0;
};

#endif
