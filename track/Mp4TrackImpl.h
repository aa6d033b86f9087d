// CMp4TrackImpl: the track object behind CMp4Track. The file object makes it
// (GetTrack binds it to an existing track, AddTrack to a new one) and destroys
// it in ReleaseTrack. It owns no boxes: it keeps pointers into its "trak"
// subtree, which the file's box tree owns. It owns its sample time index and,
// while writing, the samples of the chunk being collected.
#ifndef MP4KIT_MP4TRACKIMPL_H
#define MP4KIT_MP4TRACKIMPL_H

#include "../file/TrackObjectLink.h"
#include "../interface/Mp4Track.h"
#include "../storage/IndexedList.h"

class CMp4FileImpl;
class CSampleTimeIndex;
class CFragmentSampleIndex;
struct CFragmentTrackStart;
class CSampleEntry;
class CEsDescriptor;
class CTrackBox;
class CTrackHeaderBox;
class CMediaBox;
class CMediaInformationBox;
class CMediaHeaderBox;
class CSampleTableBox;
class CTimeToSampleBox;
class CCompositionOffsetBox;
class CSampleSizeBox;
class CSampleToChunkBox;
class CChunkOffsetBox;
class CChunkLargeOffsetBox;
class CSyncSampleBox;
class CSampleDescriptionBox;
class CUserDataBox;
class CContainerBox;
class CEditListBox;
struct CCodecParameters;

// A sample inside the one-second window of the peak bit rate.
struct CBitrateWindowEntry {
    uint64_t m_ui64DecodeTime = 0;
    uint32_t m_ui32Size = 0;
    CBitrateWindowEntry* m_pNext = nullptr;
};

class CMp4TrackImpl : public CMp4Track {
public:
    CMp4TrackImpl(CMp4FileImpl* pFile, int32_t i32DebugLevel);
    CMp4TrackImpl(const CMp4TrackImpl&) = delete;
    CMp4TrackImpl& operator=(const CMp4TrackImpl&) = delete;

    MP4Err GetSampleCount(uint32_t* pui32Count) override;
    MP4Err GetMediaType(MP4TrackType* piType) override;
    MP4Err GetCodecType(MP4CodecType* piCodec) override;
    MP4Err GetTrackId(uint32_t* pui32TrackId) override;
    MP4Err GetTimeScale(uint32_t* pui32TimeScale) override;
    MP4Err GetDuration(uint64_t* pui64Duration) override;
    MP4Err GetVideoSize(uint16_t* pui16Width, uint16_t* pui16Height) override;
    MP4Err GetChannelCount(uint16_t* pui16Channels) override;
    MP4Err GetSampleRate(uint32_t* pui32SampleRate) override;
    MP4Err GetCopyright(char* pLanguage, char* pszNotice, uint32_t* pui32NoticeLength,
                        uint32_t ui32Index) override;
    MP4Err SetCopyright(const char* pLanguage, const char* pszNotice, uint32_t ui32Index) override;
    MP4Err GetDecoderConfig(uint32_t ui32SampleDescriptionIndex, uint32_t ui32BufferSize,
                            uint32_t* pui32Size, uint8_t* pBuffer) override;
    MP4Err GetDecoderConfigSize(uint32_t ui32SampleDescriptionIndex, uint32_t* pui32Size) override;
    MP4Err ReadSample(uint32_t ui32SampleNumber, uint32_t ui32BufferSize, uint32_t* pui32Size,
                      uint8_t* pBuffer) override;
    MP4Err GetSampleSize(uint32_t ui32SampleNumber, uint32_t* pui32Size) override;
    MP4Err GetSampleDecodeTime(uint32_t ui32SampleNumber, uint64_t* pui64Time) override;
    MP4Err GetSampleCompositionTime(uint32_t ui32SampleNumber, uint64_t* pui64Time) override;
    MP4Err FindSampleByCompositionTime(uint64_t ui64Time, uint32_t* pui32SampleNumber) override;
    MP4Err FindSyncSample(uint64_t ui64Time, uint32_t* pui32SampleNumber) override;
    MP4Err FindSampleByDecodeTime(uint64_t ui64Time, uint32_t* pui32SampleNumber) override;
    MP4Err SetMediaType(MP4TrackType iType) override;
    MP4Err SetTimeScale(uint32_t ui32TimeScale) override;
    MP4Err SetVideoParameters(int32_t i32Width, int32_t i32Height, const uint8_t* pConfig,
                              uint32_t ui32ConfigSize, MP4CodecType iCodec) override;
    MP4Err SetAudioParameters(int16_t i16Volume, int16_t i16Balance, const uint8_t* pConfig,
                              uint32_t ui32ConfigSize, MP4CodecType iCodec) override;
    MP4Err WriteSample(const uint8_t* pSample, uint32_t ui32Size, uint64_t ui64DecodeTime,
                       uint64_t ui64CompositionTime, uint32_t bSync) override;

    // Copying a track as it is (track/Mp4TrackCopy.cpp).
    MP4Err GetSampleDescriptionCount(uint32_t* pui32Count) override;
    MP4Err GetSampleDescriptionType(uint32_t ui32Index, uint32_t* pui32Type) override;
    MP4Err GetSampleDescription(uint32_t ui32Index, uint32_t ui32BufferSize, uint32_t* pui32Size,
                                uint8_t* pBuffer) override;
    MP4Err SetSampleDescription(uint32_t ui32Index, const uint8_t* pEntry,
                                uint32_t ui32Size) override;
    MP4Err GetSampleDescriptionIndex(uint32_t ui32SampleNumber, uint32_t* pui32Index) override;
    MP4Err SetSampleDescriptionIndex(uint32_t ui32Index) override;
    MP4Err GetSampleDuration(uint32_t ui32SampleNumber, uint32_t* pui32Duration) override;
    MP4Err GetSampleCompositionOffset(uint32_t ui32SampleNumber, int64_t* pi64Offset) override;
    MP4Err IsSyncSample(uint32_t ui32SampleNumber, uint32_t* pbSync) override;
    MP4Err AppendSample(const uint8_t* pSample, uint32_t ui32Size, uint32_t ui32Duration,
                        int64_t i64CompositionOffset, uint32_t bSync) override;
    MP4Err GetSampleChunk(uint32_t ui32SampleNumber, uint32_t* pui32Chunk, uint64_t* pui64Offset,
                          uint32_t* pui32Following) override;
    MP4Err CloseChunk() override;
    MP4Err HasSyncSampleTable(uint32_t* pbPresent) override;
    MP4Err SetSyncSampleTable(uint32_t bWrite) override;
    MP4Err GetMediaDuration(uint64_t* pui64Duration) override;
    MP4Err SetMediaDuration(uint64_t ui64Duration) override;
    MP4Err SetDuration(uint64_t ui64Duration) override;
    MP4Err GetEditCount(uint32_t* pui32Count) override;
    MP4Err GetEdit(uint32_t ui32Index, uint64_t* pui64SegmentDuration, int64_t* pi64MediaTime,
                   int16_t* pi16RateInteger, int16_t* pi16RateFraction) override;
    MP4Err AddEdit(uint64_t ui64SegmentDuration, int64_t i64MediaTime, int16_t i16RateInteger,
                   int16_t i16RateFraction) override;
    MP4Err GetTrackHeader(uint32_t* pui32Flags, uint64_t* pui64CreationTime,
                          uint64_t* pui64ModificationTime, int16_t* pi16Layer,
                          int16_t* pi16AlternateGroup, int16_t* pi16Volume, int32_t* pi32Matrix,
                          int32_t* pi32Width, int32_t* pi32Height) override;
    MP4Err SetTrackHeader(uint32_t ui32Flags, uint64_t ui64CreationTime,
                          uint64_t ui64ModificationTime, int16_t i16Layer,
                          int16_t i16AlternateGroup, int16_t i16Volume, const int32_t* pi32Matrix,
                          int32_t i32Width, int32_t i32Height) override;
    MP4Err GetMediaHeader(uint64_t* pui64CreationTime, uint64_t* pui64ModificationTime,
                          uint16_t* pui16Language) override;
    MP4Err SetMediaHeader(uint64_t ui64CreationTime, uint64_t ui64ModificationTime,
                          uint16_t ui16Language) override;
    MP4Err GetHandler(uint32_t* pui32Type, uint32_t ui32BufferSize, uint32_t* pui32Size,
                      uint8_t* pName) override;
    MP4Err SetHandler(uint32_t ui32Type, const uint8_t* pName, uint32_t ui32Size) override;
    MP4Err GetEsConfig(uint32_t ui32SampleDescriptionIndex, uint8_t* pui8ObjectType,
                       uint8_t* pui8StreamType, uint32_t* pui32BufferSize,
                       uint32_t* pui32MaxBitrate, uint32_t* pui32AverageBitrate) override;
    MP4Err GetMediaInformationHeaderBox(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                        uint8_t* pBuffer) override;
    MP4Err SetMediaInformationHeaderBox(const uint8_t* pBox, uint32_t ui32Size) override;
    MP4Err GetUserDataBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer) override;
    MP4Err SetUserDataBox(const uint8_t* pBox, uint32_t ui32Size) override;
    MP4Err GetMetaBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer) override;
    MP4Err SetMetaBox(const uint8_t* pBox, uint32_t ui32Size) override;
    MP4Err GetTrackReferenceBox(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                uint8_t* pBuffer) override;
    MP4Err SetTrackReferenceBox(const uint8_t* pBox, uint32_t ui32Size) override;
    // Keeping the rest of a copied track (track/Mp4TrackCopy.cpp).
    MP4Err GetSampleTableBox(uint32_t ui32Index, uint32_t ui32BufferSize, uint32_t* pui32Size,
                             uint8_t* pBuffer) override;
    MP4Err AddSampleTableBox(const uint8_t* pBox, uint32_t ui32Size) override;
    MP4Err GetHandlerBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer) override;
    MP4Err SetHandlerBox(const uint8_t* pBox, uint32_t ui32Size) override;
    MP4Err GetMediaInformationBox(uint32_t ui32Index, uint32_t ui32BufferSize, uint32_t* pui32Size,
                                  uint8_t* pBuffer) override;
    MP4Err AddMediaInformationBox(const uint8_t* pBox, uint32_t ui32Size) override;

    // Writing movie fragments (track/Mp4TrackFragments.cpp).
    MP4Err SetStartDecodeTime(uint64_t ui64DecodeTime) override;

    // Adaptive streaming (track/Mp4TrackStreaming.cpp).
    MP4Err GetCodecsString(uint32_t ui32SampleDescriptionIndex, uint32_t ui32BufferSize,
                           uint32_t* pui32Size, char* pszCodecs) override;
    MP4Err WriteInitSegment(const char* pszPath, uint32_t ui32BufferSize, uint32_t* pui32Size,
                            uint8_t* pBuffer) override;
    MP4Err WriteMediaSegment(uint32_t ui32FirstSample, uint32_t ui32LastSample,
                             uint32_t ui32SequenceNumber, uint32_t ui32FragmentDuration,
                             const char* pszPath, uint32_t ui32BufferSize, uint32_t* pui32Size,
                             uint8_t* pBuffer) override;
    MP4Err WriteSegmentIndex(const uint32_t* pui32FirstSamples, uint32_t ui32SegmentCount,
                             uint32_t ui32FragmentDuration, const char* pszPath,
                             uint32_t ui32BufferSize, uint32_t* pui32Size,
                             uint8_t* pBuffer) override;

    virtual ~CMp4TrackImpl();

    // Binds the object to the 1-based ui32Index-th track of the file.
    MP4Err OpenTrack(uint32_t ui32Index);
    // Where the fragment samples of the 1-based track of a fragmented movie
    // start: its ID and the movie box's samples and times, as OpenTrack
    // finds them. The file's fragment index starts each track with it.
    static MP4Err FindFragmentStart(CMp4FileImpl* pFile, uint32_t ui32Index,
                                    CFragmentTrackStart* pStart);
    // Appends a new track with the given ID to the file being written.
    MP4Err CreateTrack(uint32_t ui32TrackId);
    // Completes a written track (durations, bit rates, last chunk); nothing
    // to do for a track that is not being written.
    MP4Err FinishTrack();
    bool IsWriting() const { return m_bWriting != 0; }
    // The file's debug level when the track was made; the track itself
    // prints nothing, the objects built on it may.
    int32_t DebugLevel() const { return m_iDebugLevel; }

    // Whether a sample is a sync sample: as "stss" says for the samples of
    // the movie box (all of them without the table), as their sample flags
    // say for the samples of movie fragments.
    MP4Err IsSyncSample(uint32_t ui32SampleNumber, bool* pbSync);
    // Where a sample's bytes lie in the file, and how many there are; they
    // need not all be in the file (a cut-off download).
    MP4Err GetSampleLocation(uint32_t ui32SampleNumber, uint64_t* pui64Offset, uint32_t* pui32Size);
    // Whether all of a sample's bytes are in the file being read; the end of
    // a cut-off download is not.
    MP4Err IsSampleInFile(uint32_t ui32SampleNumber, bool* pbInFile);
    // How many of the track's samples are not all in the file.
    MP4Err CountSamplesNotInFile(uint32_t* pui32Count);

    // What HLS and DASH say about a sample description (track/CodecParameters.h).
    MP4Err GetCodecParameters(uint32_t ui32SampleDescriptionIndex, CCodecParameters* pParameters);
    // The checks of the segment operations; the movie time scale.
    MP4Err BeginSegment(const uint32_t* pui32Size, uint32_t* pui32MovieTimeScale);

    // The ES descriptor of an MPEG-4 sample entry; it stays the entry's.
    MP4Err GetEsDescriptor(uint32_t ui32SampleDescriptionIndex, CEsDescriptor** ppEsDescriptor);
    MP4Err GetUserData(CUserDataBox** ppUserData);
    MP4Err AddUserData(CUserDataBox* pUserData);

    // Writing helpers of the systems tracks and the hint track.
    MP4Err SetSystemsConfig(const uint8_t* pConfig, uint32_t ui32Size);
    MP4Err SetSystemsEntry();
    // How long the last sample written lasts, instead of the step before
    // it: a hint track ends with its media.
    MP4Err SetLastSampleDuration(uint32_t ui32Duration);
    // When the track's last sample ends (its decode time and its duration as
    // the track stores it); MP4ErrNotAvailable for a track without samples.
    MP4Err GetEndTime(uint64_t* pui64End);
    MP4Err CreateSampleEntry(const uint8_t* pConfig, uint32_t ui32Size, uint32_t ui32Code);

    // The file's fragmented head is being written: the track lets go of its
    // sync sample table (fragments carry the sync flags) and tells the
    // decode time at which its samples start.
    uint64_t BeginFragments();

    // The boxes of the track, for the objects built on it (hint tracks).
    CTrackBox* TrackBox() const { return m_pTrackBox; }
    CMediaBox* MediaBox() const { return m_pMediaBox; }
    CMediaInformationBox* MediaInformationBox() const { return m_pMediaInformationBox; }
    CSampleTableBox* SampleTableBox() const { return m_pSampleTableBox; }
    CSampleDescriptionBox* SampleDescriptionBox() const { return m_pSampleDescriptionBox; }

    // The file's record of this object (file/TrackObjectLink.h).
    CTrackObjectLink m_link;

private:
    // Where a sample's decode time comes from: the caller's times
    // (WriteSample) or its duration and offset (AppendSample).
    struct SampleTiming {
        bool bByDuration;
        uint64_t ui64DecodeTime;
        uint64_t ui64CompositionTime;
        uint32_t ui32Duration;
        int64_t i64CompositionOffset;
    };
    MP4Err AddSample(const uint8_t* pSample, uint32_t ui32Size, const SampleTiming& timing,
                     uint32_t bSync);
    // A sample of a fragmented file, which goes to the file's fragments
    // instead of the track's tables.
    MP4Err AddFragmentSample(const uint8_t* pSample, uint32_t ui32Size, const SampleTiming& timing,
                             uint32_t bSync);
    MP4Err FinishFragmentedTrack();
    // The media type as a file has it: by the media information header,
    // then by the handler.
    MP4Err FindMediaType(MP4TrackType* piType);
    // A box child of the track (or of its media information box) as bytes,
    // and one put in place of the child of its type.
    MP4Err GetChildBox(CContainerBox* pParent, uint32_t ui32Type, uint32_t ui32BufferSize,
                       uint32_t* pui32Size, uint8_t* pBuffer);
    MP4Err SetChildBox(uint32_t ui32Type, const uint8_t* pBox, uint32_t ui32Size);
    MP4Err FindEditList(CEditListBox** ppEditList);
    // The track duration from the edit list: its segments' sum, or 0.
    MP4Err SumEdits(uint64_t* pui64Duration);
    MP4Err CheckSampleFits(uint32_t ui32Size);
    MP4Err SampleSize(uint32_t ui32SampleNumber, uint32_t* pui32Size);
    MP4Err SampleOffset(uint32_t ui32SampleNumber, uint64_t* pui64Offset);
    MP4Err BindTimeTables(uint32_t ui32Index, uint64_t* pui64TimeOffset);
    MP4Err UseFragments(CFragmentSampleIndex* pIndex, uint64_t ui64TimeOffset);
    // Destroys the time index unless it is the file's.
    void DropTimeIndex();
    // A header duration of all ones (Smooth Streaming writes them): the
    // header does not know.
    static bool IsUnknownDuration(uint64_t ui64Duration, uint8_t ui8Version)
    {
        return ui64Duration == UINT64_MAX || (ui8Version != 1 && ui64Duration == UINT32_MAX);
    }
    MP4Err FragmentChunks();
    // The checks of the getters of one sample of a track being read; the
    // index of a fragment sample when it is one (UINT32_MAX otherwise).
    MP4Err CheckReadSample(uint32_t ui32SampleNumber, uint32_t* pui32Fragment);
    MP4Err GetEntry(uint32_t ui32Index, CSampleEntry** ppEntry, uint32_t* pui32Type);
    MP4Err BuildSampleEntry(const uint8_t* pConfig, uint32_t ui32Size, uint32_t ui32Code,
                            CSampleEntry** ppEntry);
    MP4Err FlushChunk();
    MP4Err ReserveChunkBytes(uint64_t ui64Needed);
    MP4Err UpdateBitrate(CBitrateWindowEntry* pEntry);
    MP4Err CopySyncSamples();
    void ReleaseWindow();

    CMp4FileImpl* m_pFile;
    uint32_t m_ui32TrackNumber = 0;
    uint32_t m_ui32TrackId = 0;
    uint32_t m_bOpened = 0;
    int32_t m_iDebugLevel;
    uint32_t m_bWriting = 0;
    MP4TrackType m_iMediaType = MP4TrackTypeUnknown;
    CTrackBox* m_pTrackBox = nullptr;
    CTrackHeaderBox* m_pTrackHeaderBox = nullptr;
    CMediaBox* m_pMediaBox = nullptr;
    CMediaInformationBox* m_pMediaInformationBox = nullptr;
    CMediaHeaderBox* m_pMediaHeaderBox = nullptr;
    CSampleTableBox* m_pSampleTableBox = nullptr;
    CTimeToSampleBox* m_pTimeToSampleBox = nullptr;
    CCompositionOffsetBox* m_pCompositionOffsetBox = nullptr;
    CSampleSizeBox* m_pSampleSizeBox = nullptr;
    CSampleToChunkBox* m_pSampleToChunkBox = nullptr;
    CChunkOffsetBox* m_pChunkOffsetBox = nullptr;
    CChunkLargeOffsetBox* m_pChunkLargeOffsetBox = nullptr;
    CSyncSampleBox* m_pSyncSampleBox = nullptr;
    CSampleDescriptionBox* m_pSampleDescriptionBox = nullptr;
    CSampleTimeIndex* m_pTimeIndex = nullptr;
    // Set when m_pTimeIndex is the file's (a track of a fragmented movie).
    uint32_t m_bTimeIndexShared = 0;
    // Read mode: the samples of movie fragments, numbered on from the
    // m_ui32MovieSampleCount samples of the movie box; null without any.
    // The file's.
    CFragmentSampleIndex* m_pFragmentIndex = nullptr;
    uint32_t m_ui32MovieSampleCount = 0;
    // How long the track lasts with its fragments, in the movie time scale.
    uint64_t m_ui64FragmentedDuration = 0;
    // The decode time at which the last fragment sample ends (time offset
    // included), and the chunk of each fragment sample, made when first
    // asked for.
    uint64_t m_ui64FragmentEndTime = 0;
    uint32_t* m_pui32FragmentChunks = nullptr;
    uint32_t m_ui32NextSampleNumber = 0;
    // The decode time of the first sample written: the track's start.
    uint64_t m_ui64FirstDecodeTime = 0;
    // The samples of the chunk being collected, back to back: one copy per
    // sample and one write per chunk.
    uint8_t* m_pChunkBytes = nullptr;
    uint32_t m_ui32ChunkCapacity = 0;
    uint32_t m_ui32ChunkNumber = 0;
    uint32_t m_ui32PendingBytes = 0;
    uint32_t m_ui32MaxChunkBytes = 1000000;
    uint32_t m_ui32PendingSampleCount = 0;
    uint32_t m_ui32MaxChunkSamples = 100;
    // The most a chunk of a copy (AppendSample) holds before it is closed.
    static const uint32_t kMaxCopiedChunkBytes = 16 * 1024 * 1024;
    uint64_t m_ui64TotalBytes = 0;
    uint32_t m_ui32MaxBitrate = 0;
    // 64 bits: a second of large samples can carry more than 2^32 bits.
    uint64_t m_ui64WindowBits = 0;
    // Read mode: the sync sample numbers of "stss", for the sync search.
    uint32_t* m_pui32SyncSamples = nullptr;
    uint32_t m_ui32SyncCount = 0;
    uint32_t m_bSyncSorted = 1;
    // Read mode: no sample of the track is marked as other than a sync sample.
    uint32_t m_bEverySampleSync = 1;
    CBitrateWindowEntry* m_pWindowHead = nullptr;
    CBitrateWindowEntry* m_pWindowTail = nullptr;
    // Copying: the description the samples written next refer to, whether
    // the first entry was given whole (its bit rates stay as given), and a
    // media duration given to replace the computed one.
    uint32_t m_ui32DescriptionIndex = 1;
    uint32_t m_bFirstEntryGiven = 0;
    uint32_t m_bMediaDurationGiven = 0;
    uint64_t m_ui64MediaDurationGiven = 0;
    uint32_t m_bSyncTableWanted = 1;
    // Writing: the decode time SetStartDecodeTime gave.
    uint64_t m_ui64StartDecodeTime = 0;
};

#endif
