// A track of an open file. The file object hands track objects out and takes
// them back (CMp4File::GetTrack/AddTrack/ReleaseTrack); clients never delete them.
// Slot order is the binary interface: append nothing in the middle.
#ifndef MP4KIT_MP4TRACK_H
#define MP4KIT_MP4TRACK_H

#include "Mp4Export.h"
#include "Mp4Types.h"

class MP4KIT_API CMp4Track {
public:
    // Defined in the library, so that the DLL exports them with the table of
    // operations, as the binary interface has it.
    CMp4Track();
    CMp4Track(const CMp4Track&);
    CMp4Track& operator=(const CMp4Track&);

    virtual MP4Err GetSampleCount(uint32_t* pui32Count) = 0;
    virtual MP4Err GetMediaType(MP4TrackType* piType) = 0;
    virtual MP4Err GetCodecType(MP4CodecType* piCodec) = 0;
    virtual MP4Err GetTrackId(uint32_t* pui32TrackId) = 0;
    virtual MP4Err GetTimeScale(uint32_t* pui32TimeScale) = 0;
    virtual MP4Err GetDuration(uint64_t* pui64Duration) = 0;
    virtual MP4Err GetVideoSize(uint16_t* pui16Width, uint16_t* pui16Height) = 0;
    virtual MP4Err GetChannelCount(uint16_t* pui16Channels) = 0;
    virtual MP4Err GetSampleRate(uint32_t* pui32SampleRate) = 0;
    virtual MP4Err GetCopyright(char* pLanguage, char* pszNotice, uint32_t* pui32NoticeLength,
                                uint32_t ui32Index) = 0;
    virtual MP4Err SetCopyright(const char* pLanguage, const char* pszNotice,
                                uint32_t ui32Index) = 0;
    virtual MP4Err GetDecoderConfig(uint32_t ui32SampleDescriptionIndex, uint32_t ui32BufferSize,
                                    uint32_t* pui32Size, uint8_t* pBuffer) = 0;
    virtual MP4Err GetDecoderConfigSize(uint32_t ui32SampleDescriptionIndex,
                                        uint32_t* pui32Size) = 0;
    virtual MP4Err ReadSample(uint32_t ui32SampleNumber, uint32_t ui32BufferSize,
                              uint32_t* pui32Size, uint8_t* pBuffer) = 0;
    virtual MP4Err GetSampleSize(uint32_t ui32SampleNumber, uint32_t* pui32Size) = 0;
    virtual MP4Err GetSampleDecodeTime(uint32_t ui32SampleNumber, uint64_t* pui64Time) = 0;
    virtual MP4Err GetSampleCompositionTime(uint32_t ui32SampleNumber, uint64_t* pui64Time) = 0;
    virtual MP4Err FindSampleByCompositionTime(uint64_t ui64Time, uint32_t* pui32SampleNumber) = 0;
    virtual MP4Err FindSyncSample(uint64_t ui64Time, uint32_t* pui32SampleNumber) = 0;
    virtual MP4Err FindSampleByDecodeTime(uint64_t ui64Time, uint32_t* pui32SampleNumber) = 0;
    virtual MP4Err SetMediaType(MP4TrackType iType) = 0;
    virtual MP4Err SetTimeScale(uint32_t ui32TimeScale) = 0;
    virtual MP4Err SetVideoParameters(int32_t i32Width, int32_t i32Height, const uint8_t* pConfig,
                                      uint32_t ui32ConfigSize, MP4CodecType iCodec) = 0;
    virtual MP4Err SetAudioParameters(int16_t i16Volume, int16_t i16Balance, const uint8_t* pConfig,
                                      uint32_t ui32ConfigSize, MP4CodecType iCodec) = 0;
    virtual MP4Err WriteSample(const uint8_t* pSample, uint32_t ui32Size, uint64_t ui64DecodeTime,
                               uint64_t ui64CompositionTime, uint32_t bSync) = 0;

    // Copying a track as it is (appended to the slots above; their order is
    // the binary interface). Getters work on a track of a file open in either
    // mode; setters on a track being written, where they replace what the
    // track would otherwise get, so writing a track from scratch stays as it
    // was. Boxes and sample descriptions go in and out whole, header
    // included, as bytes: the caller's buffer receives *pui32Size bytes
    // (written first), MP4ErrBufferTooSmall when it holds fewer;
    // MP4ErrNotAvailable when the track has no such box.

    // Sample descriptions (the entries of "stsd", 1-based), of any codec:
    // GetSampleDescriptionType names the codec by its four-character code
    // ("avc1", "Opus", "tx3g", ...), whether the library models it or not.
    virtual MP4Err GetSampleDescriptionCount(uint32_t* pui32Count) = 0;
    virtual MP4Err GetSampleDescriptionType(uint32_t ui32Index, uint32_t* pui32Type) = 0;
    virtual MP4Err GetSampleDescription(uint32_t ui32Index, uint32_t ui32BufferSize,
                                        uint32_t* pui32Size, uint8_t* pBuffer) = 0;
    // An entry given whole is written exactly as given (its bit rates are
    // not recomputed); ui32Index is an existing entry, which it replaces, or
    // the count + 1, which appends it.
    virtual MP4Err SetSampleDescription(uint32_t ui32Index, const uint8_t* pEntry,
                                        uint32_t ui32Size) = 0;
    // The description a sample refers to, and, when writing, the one the
    // samples written next refer to (1 until set).
    virtual MP4Err GetSampleDescriptionIndex(uint32_t ui32SampleNumber, uint32_t* pui32Index) = 0;
    virtual MP4Err SetSampleDescriptionIndex(uint32_t ui32Index) = 0;

    // Samples as the tables store them: the decode time step to the next
    // sample (for the last one, its own duration), the composition offset
    // with its sign, the sync flag.
    virtual MP4Err GetSampleDuration(uint32_t ui32SampleNumber, uint32_t* pui32Duration) = 0;
    virtual MP4Err GetSampleCompositionOffset(uint32_t ui32SampleNumber, int64_t* pi64Offset) = 0;
    virtual MP4Err IsSyncSample(uint32_t ui32SampleNumber, uint32_t* pbSync) = 0;
    // Appends a sample by its duration and composition offset, so that every
    // step, the last sample's duration and negative offsets come out as
    // given (decode times start at 0). A sample may be empty (size 0, as
    // some inputs have them); a track is written either with AppendSample
    // or with WriteSample, not both (MP4ErrInvalidState).
    virtual MP4Err AppendSample(const uint8_t* pSample, uint32_t ui32Size, uint32_t ui32Duration,
                                int64_t i64CompositionOffset, uint32_t bSync) = 0;
    // The 1-based chunk a sample lies in (the samples of a movie fragment
    // that lie back to back count as one), the sample's offset in the file,
    // and how many samples of the chunk, this one included, follow from it
    // on (pui64Offset and pui32Following may be null).
    virtual MP4Err GetSampleChunk(uint32_t ui32SampleNumber, uint32_t* pui32Chunk,
                                  uint64_t* pui64Offset, uint32_t* pui32Following) = 0;
    // Ends the chunk being collected with the samples written so far, so
    // that chunks, and the interleaving of tracks, can follow an input's.
    virtual MP4Err CloseChunk() = 0;
    // Whether the track has a sync sample table; a track without one has
    // only sync samples. Written without (bWrite 0), a track whose samples
    // are all sync samples is finished without the table, as one read
    // without it; new tracks have it.
    virtual MP4Err HasSyncSampleTable(uint32_t* pbPresent) = 0;
    virtual MP4Err SetSyncSampleTable(uint32_t bWrite) = 0;

    // The media duration ("mdhd", media time scale) and the track duration
    // ("tkhd", movie time scale); set, they replace what finishing the track
    // computes. Read from a fragmented movie, both last until the last
    // fragment sample ends.
    virtual MP4Err GetMediaDuration(uint64_t* pui64Duration) = 0;
    virtual MP4Err SetMediaDuration(uint64_t ui64Duration) = 0;
    virtual MP4Err SetDuration(uint64_t ui64Duration) = 0;

    // The edit list, 1-based: segment duration (movie time scale), media time
    // (-1 for an empty edit), media rate as 16.16 (integer, fraction).
    virtual MP4Err GetEditCount(uint32_t* pui32Count) = 0;
    virtual MP4Err GetEdit(uint32_t ui32Index, uint64_t* pui64SegmentDuration,
                           int64_t* pi64MediaTime, int16_t* pi16RateInteger,
                           int16_t* pi16RateFraction) = 0;
    virtual MP4Err AddEdit(uint64_t ui64SegmentDuration, int64_t i64MediaTime,
                           int16_t i16RateInteger, int16_t i16RateFraction) = 0;

    // The track header: flags (1 enabled, 2 in movie, 4 in preview), times
    // (seconds since 1904), layer, alternate group, volume (8.8), matrix
    // (nine values, may be null) and width and height in 16.16.
    virtual MP4Err GetTrackHeader(uint32_t* pui32Flags, uint64_t* pui64CreationTime,
                                  uint64_t* pui64ModificationTime, int16_t* pi16Layer,
                                  int16_t* pi16AlternateGroup, int16_t* pi16Volume,
                                  int32_t* pi32Matrix, int32_t* pi32Width, int32_t* pi32Height) = 0;
    virtual MP4Err SetTrackHeader(uint32_t ui32Flags, uint64_t ui64CreationTime,
                                  uint64_t ui64ModificationTime, int16_t i16Layer,
                                  int16_t i16AlternateGroup, int16_t i16Volume,
                                  const int32_t* pi32Matrix, int32_t i32Width,
                                  int32_t i32Height) = 0;
    // The media header's times and language, packed as stored (three 5-bit
    // letters, 'a' = 1: "und" is 0x55C4, "eng" 0x15C7).
    virtual MP4Err GetMediaHeader(uint64_t* pui64CreationTime, uint64_t* pui64ModificationTime,
                                  uint16_t* pui16Language) = 0;
    virtual MP4Err SetMediaHeader(uint64_t ui64CreationTime, uint64_t ui64ModificationTime,
                                  uint16_t ui16Language) = 0;
    // The handler: its type ("vide", "soun", "text", "meta", ...) and its
    // name as stored (usually with its terminating zero).
    virtual MP4Err GetHandler(uint32_t* pui32Type, uint32_t ui32BufferSize, uint32_t* pui32Size,
                              uint8_t* pName) = 0;
    virtual MP4Err SetHandler(uint32_t ui32Type, const uint8_t* pName, uint32_t ui32Size) = 0;
    // The ES descriptor of an MPEG-4 entry as read: object type, stream type,
    // decoding buffer size, maximum and average bit rate.
    virtual MP4Err GetEsConfig(uint32_t ui32SampleDescriptionIndex, uint8_t* pui8ObjectType,
                               uint8_t* pui8StreamType, uint32_t* pui32BufferSize,
                               uint32_t* pui32MaxBitrate, uint32_t* pui32AverageBitrate) = 0;

    // Boxes copied whole. The media information header ("vmhd", "smhd",
    // "hmhd", "nmhd", "sthd" or "gmhd"; MP4ErrNotAvailable for a track that
    // has none of them) sets the track's media type as one read from a file
    // would have it; the track's "udta", "meta" and "tref" replace the
    // track's box of that type, a size of 0 removes it.
    virtual MP4Err GetMediaInformationHeaderBox(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                                uint8_t* pBuffer) = 0;
    virtual MP4Err SetMediaInformationHeaderBox(const uint8_t* pBox, uint32_t ui32Size) = 0;
    virtual MP4Err GetUserDataBox(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                  uint8_t* pBuffer) = 0;
    virtual MP4Err SetUserDataBox(const uint8_t* pBox, uint32_t ui32Size) = 0;
    virtual MP4Err GetMetaBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer) = 0;
    virtual MP4Err SetMetaBox(const uint8_t* pBox, uint32_t ui32Size) = 0;
    virtual MP4Err GetTrackReferenceBox(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                        uint8_t* pBuffer) = 0;
    virtual MP4Err SetTrackReferenceBox(const uint8_t* pBox, uint32_t ui32Size) = 0;

    // Writing movie fragments (appended to the slots above). Before the
    // first sample: the decode time at which the samples appended with
    // AppendSample start (0 until set), as a track cut from the middle of a
    // stream has it. A fragmented file carries it as the decode time of the
    // track's first fragment; an ordinary one as an initial empty edit, as
    // for a first WriteSample time above 0.
    virtual MP4Err SetStartDecodeTime(uint64_t ui64DecodeTime) = 0;

    // Keeping the rest of a copied track (appended to the slots above; the
    // lossless copy). The boxes of the sample table beside those the track
    // writes itself (its sample descriptions, times, composition offsets,
    // sizes, chunks and sync samples): sample groups ("sgpd", "sbgp"),
    // "sdtp", "subs", "stps", "padb", "cslg", "saiz"/"saio" and any other,
    // 1-based in the order of the table (MP4ErrNotAvailable past the last),
    // whole, as bytes. Added to a track being written, they go behind its
    // own tables, written as given; the track's own types are refused
    // (MP4ErrInvalidParameter).
    virtual MP4Err GetSampleTableBox(uint32_t ui32Index, uint32_t ui32BufferSize,
                                     uint32_t* pui32Size, uint8_t* pBuffer) = 0;
    virtual MP4Err AddSampleTableBox(const uint8_t* pBox, uint32_t ui32Size) = 0;
    // The media's handler box whole (QuickTime's names its component type,
    // "mhlr", where others have 0); setting it sets the handler as
    // SetHandler does, and that field too.
    virtual MP4Err GetHandlerBox(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                 uint8_t* pBuffer) = 0;
    virtual MP4Err SetHandlerBox(const uint8_t* pBox, uint32_t ui32Size) = 0;
    // The boxes of the media information beside its media header, data
    // information and sample table (QuickTime's data handler, an "hdlr" of
    // component type "dhlr"), as GetSampleTableBox has them; added, they go
    // right behind the media header.
    virtual MP4Err GetMediaInformationBox(uint32_t ui32Index, uint32_t ui32BufferSize,
                                          uint32_t* pui32Size, uint8_t* pBuffer) = 0;
    virtual MP4Err AddMediaInformationBox(const uint8_t* pBox, uint32_t ui32Size) = 0;

    // Adaptive streaming, HLS and DASH (appended to the slots above).
    // The RFC 6381 codecs string of a sample description, as HLS CODECS and
    // DASH @codecs carry it: "avc1.64001F", "hvc1.1.6.L93.B0",
    // "av01.0.04M.08", "vp09.00.10.08", "mp4v.20.9", "mp4a.40.2" ("mp4a.40.5"
    // and "mp4a.40.29" for HE-AAC), "mp4a.6B", "ac-3", "ec-3", "Opus",
    // "fLaC"; a codec without parameters of its own gives its
    // four-character code. *pui32Size is the length with the terminating
    // zero, written first; MP4ErrBufferTooSmall when the buffer is shorter.
    virtual MP4Err GetCodecsString(uint32_t ui32SampleDescriptionIndex, uint32_t ui32BufferSize,
                                   uint32_t* pui32Size, char* pszCodecs) = 0;
    // The CMAF segments of the track, for HLS and DASH: a track of a file
    // open for reading (MP4ErrNotAvailable for one being written). Each is
    // written to the file named (created or replaced) or, with pszPath
    // null, into the buffer: *pui32Size is its size, written first, and
    // MP4ErrBufferTooSmall says the buffer holds fewer bytes (a null buffer
    // asks the size alone, for which a media segment reads no sample).
    // The init segment: "ftyp" (brand "cmfc") and a "moov" with this track
    // alone (its headers, edit list and sample descriptions, no samples)
    // and "mvex".
    virtual MP4Err WriteInitSegment(const char* pszPath, uint32_t ui32BufferSize,
                                    uint32_t* pui32Size, uint8_t* pBuffer) = 0;
    // A media segment: samples ui32FirstSample to ui32LastSample (a video
    // segment starts at a sync sample) as movie fragments numbered from
    // ui32SequenceNumber, the first one's "tfdt" the first sample's decode
    // time: one fragment, or with ui32FragmentDuration (milliseconds) a new
    // one at each sync sample at least that long after a fragment's start.
    virtual MP4Err WriteMediaSegment(uint32_t ui32FirstSample, uint32_t ui32LastSample,
                                     uint32_t ui32SequenceNumber, uint32_t ui32FragmentDuration,
                                     const char* pszPath, uint32_t ui32BufferSize,
                                     uint32_t* pui32Size, uint8_t* pBuffer) = 0;
    // The "sidx" of one file holding the track's init segment, then this
    // index, then all its segments: they start at the ui32SegmentCount
    // sample numbers given, each ends where the next starts (the last with
    // the track), and they are as WriteMediaSegment writes them numbered 1,
    // 2, ... with the same fragment duration.
    virtual MP4Err WriteSegmentIndex(const uint32_t* pui32FirstSamples, uint32_t ui32SegmentCount,
                                     uint32_t ui32FragmentDuration, const char* pszPath,
                                     uint32_t ui32BufferSize, uint32_t* pui32Size,
                                     uint8_t* pBuffer) = 0;

protected:
    // The deleting destructor lives in the implementation, behind these slots;
    // a protected destructor keeps clients from deleting through the interface.
    ~CMp4Track() = default;
};

#endif
