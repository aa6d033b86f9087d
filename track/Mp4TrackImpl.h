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

    virtual ~CMp4TrackImpl();

    // Binds the object to the 1-based ui32Index-th track of the file.
    MP4Err OpenTrack(uint32_t ui32Index);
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

    // The ES descriptor of an MPEG-4 sample entry; it stays the entry's.
    MP4Err GetEsDescriptor(uint32_t ui32SampleDescriptionIndex, CEsDescriptor** ppEsDescriptor);
    MP4Err GetUserData(CUserDataBox** ppUserData);
    MP4Err AddUserData(CUserDataBox* pUserData);

    // Writing helpers of the systems tracks and the hint track.
    MP4Err SetSystemsConfig(const uint8_t* pConfig, uint32_t ui32Size);
    MP4Err SetSystemsEntry();
    MP4Err SetDuration(uint64_t ui64Duration);
    MP4Err CreateSampleEntry(const uint8_t* pConfig, uint32_t ui32Size, uint32_t ui32Code);

    // The boxes of the track, for the objects built on it (hint tracks).
    CTrackBox* TrackBox() const { return m_pTrackBox; }
    CMediaBox* MediaBox() const { return m_pMediaBox; }
    CMediaInformationBox* MediaInformationBox() const { return m_pMediaInformationBox; }
    CSampleTableBox* SampleTableBox() const { return m_pSampleTableBox; }
    CSampleDescriptionBox* SampleDescriptionBox() const { return m_pSampleDescriptionBox; }

    // The file's record of this object (file/TrackObjectLink.h).
    CTrackObjectLink m_link;

private:
    MP4Err CheckSampleFits(uint32_t ui32Size);
    MP4Err SampleSize(uint32_t ui32SampleNumber, uint32_t* pui32Size);
    MP4Err SampleOffset(uint32_t ui32SampleNumber, uint64_t* pui64Offset);
    MP4Err IndexFragments(uint64_t ui64TimeOffset);
    MP4Err GetEntry(uint32_t ui32Index, CSampleEntry** ppEntry, uint32_t* pui32Type);
    MP4Err BuildSampleEntry(const uint8_t* pConfig, uint32_t ui32Size, uint32_t ui32Code,
                            CSampleEntry** ppEntry);
    MP4Err FlushChunk(uint32_t ui32Chunk, uint32_t ui32Count);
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
    // Read mode: the samples of movie fragments, numbered on from the
    // m_ui32MovieSampleCount samples of the movie box; null without any.
    CFragmentSampleIndex* m_pFragmentIndex = nullptr;
    uint32_t m_ui32MovieSampleCount = 0;
    // How long the track lasts with its fragments, in the movie time scale.
    uint64_t m_ui64FragmentedDuration = 0;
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
};

#endif
