// Movie fragments: "mvex" with "mehd" and "trex" inside the movie box; the
// top-level "moof" with "mfhd" and its "traf" boxes ("tfhd", "tfdt", "trun");
// the segment boxes "styp" and "sidx"; and the random access index "mfra"
// with "tfra" and "mfro". Each table box owns its entries; the containers own
// their children. The track reader walks these boxes to index the samples
// that fragments add to a track.
#ifndef MP4KIT_FRAGMENTBOXES_H
#define MP4KIT_FRAGMENTBOXES_H

#include "../storage/IndexedList.h"
#include "Box.h"
#include "MovieBoxes.h"

// Bit of the 32-bit sample flags that marks a sample other samples depend on
// being decoded first (a sample that is not a sync sample).
constexpr uint32_t kSampleIsNonSync = 0x00010000;

// "mvex": its children say that the movie continues in fragments.
class CMovieExtendsBox : public CContainerBox {
public:
    CMovieExtendsBox();
    explicit CMovieExtendsBox(const CBox& plainBox);
};

// "mehd": the duration of the whole fragmented movie, in the movie time scale.
class CMovieExtendsHeaderBox : public CFullBox {
public:
    CMovieExtendsHeaderBox();
    explicit CMovieExtendsHeaderBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    uint64_t m_ui64FragmentDuration = 0;
};

// "trex": the defaults of a track's fragments.
class CTrackExtendsBox : public CFullBox {
public:
    CTrackExtendsBox();
    explicit CTrackExtendsBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    uint32_t m_ui32TrackId = 0;
    uint32_t m_ui32DefaultSampleDescriptionIndex = 1;
    uint32_t m_ui32DefaultSampleDuration = 0;
    uint32_t m_ui32DefaultSampleSize = 0;
    uint32_t m_ui32DefaultSampleFlags = 0;
};

// "moof": one movie fragment. A fragment read from a file knows where it
// starts, because data offsets of its runs count from there.
class CMovieFragmentBox : public CContainerBox {
public:
    CMovieFragmentBox();
    explicit CMovieFragmentBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;

    // File position of the box header (read boxes only).
    uint64_t m_ui64FileOffset = 0;
};

// "mfhd": the fragment's sequence number.
class CMovieFragmentHeaderBox : public CFullBox {
public:
    CMovieFragmentHeaderBox();
    explicit CMovieFragmentHeaderBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    uint32_t m_ui32SequenceNumber = 0;
};

// "traf": one track's part of a fragment.
class CTrackFragmentBox : public CContainerBox {
public:
    CTrackFragmentBox();
    explicit CTrackFragmentBox(const CBox& plainBox);
};

// "tfhd": the track, and what its runs take when they do not say it
// themselves. The flags say which of the optional fields are present.
class CTrackFragmentHeaderBox : public CFullBox {
public:
    static const uint32_t kBaseDataOffsetPresent = 0x000001;
    static const uint32_t kSampleDescriptionIndexPresent = 0x000002;
    static const uint32_t kDefaultSampleDurationPresent = 0x000008;
    static const uint32_t kDefaultSampleSizePresent = 0x000010;
    static const uint32_t kDefaultSampleFlagsPresent = 0x000020;
    static const uint32_t kDurationIsEmpty = 0x010000;
    static const uint32_t kDefaultBaseIsMoof = 0x020000;

    CTrackFragmentHeaderBox();
    explicit CTrackFragmentHeaderBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    bool Has(uint32_t ui32Flag) const { return (m_ui32Flags & ui32Flag) != 0; }

    uint32_t m_ui32TrackId = 0;
    uint64_t m_ui64BaseDataOffset = 0;
    uint32_t m_ui32SampleDescriptionIndex = 0;
    uint32_t m_ui32DefaultSampleDuration = 0;
    uint32_t m_ui32DefaultSampleSize = 0;
    uint32_t m_ui32DefaultSampleFlags = 0;
};

// "tfdt": the decode time of the fragment's first sample of the track.
class CTrackFragmentDecodeTimeBox : public CFullBox {
public:
    CTrackFragmentDecodeTimeBox();
    explicit CTrackFragmentDecodeTimeBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    uint64_t m_ui64BaseMediaDecodeTime = 0;
};

// The fields of one sample of a run; only those the run's flags name are
// stored in the file.
struct CTrackRunEntry {
    uint32_t m_ui32Duration;
    uint32_t m_ui32Size;
    uint32_t m_ui32Flags;
    // As stored: version 1 runs hold signed offsets.
    uint32_t m_ui32CompositionOffset;
};

// "trun": a run of contiguous samples. Without any per-sample field the run
// holds no entries, only its count; every sample then takes the defaults.
class CTrackRunBox : public CFullBox {
public:
    static const uint32_t kDataOffsetPresent = 0x000001;
    static const uint32_t kFirstSampleFlagsPresent = 0x000004;
    static const uint32_t kSampleDurationPresent = 0x000100;
    static const uint32_t kSampleSizePresent = 0x000200;
    static const uint32_t kSampleFlagsPresent = 0x000400;
    static const uint32_t kSampleCompositionOffsetPresent = 0x000800;

    CTrackRunBox();
    explicit CTrackRunBox(const CBox& plainBox);
    ~CTrackRunBox() override;
    CTrackRunBox(const CTrackRunBox&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    bool Has(uint32_t ui32Flag) const { return (m_ui32Flags & ui32Flag) != 0; }
    // Bytes each sample takes in the payload under the current flags.
    uint32_t EntrySize() const;
    // Appends a sample (the fields the flags do not name are not written);
    // the count follows.
    MP4Err AddSample(uint32_t ui32Duration, uint32_t ui32Size, uint32_t ui32Flags,
                     uint32_t ui32CompositionOffset);
    // The 0-based ui32Index-th entry; MP4ErrNotAvailable for a run without
    // per-sample fields or past its end.
    MP4Err GetSample(uint32_t ui32Index, CTrackRunEntry** ppEntry);
    // A composition offset with its sign: version 1 offsets are signed.
    int64_t SignedOffset(uint32_t ui32Stored) const
    {
        return m_ui8Version == 1 ? int64_t(int32_t(ui32Stored)) : int64_t(ui32Stored);
    }

    uint32_t m_ui32SampleCount = 0;
    int32_t m_i32DataOffset = 0;
    uint32_t m_ui32FirstSampleFlags = 0;

private:
    // One entry per sample, in an array of exactly the size read: a file of
    // ten thousand fragments has as many runs, most of a sample or two.
    CTrackRunEntry* m_pEntries = nullptr;
    uint32_t m_ui32EntryCount = 0;
    uint32_t m_ui32EntryRoom = 0;
};

// "styp": a segment's brands, laid out as "ftyp".
class CSegmentTypeBox : public CFileTypeBox {
public:
    CSegmentTypeBox();
    explicit CSegmentTypeBox(const CBox& plainBox);
};

// One reference of "sidx": a subsegment or another index.
class CSegmentReferenceEntry : public CListItem {
public:
    CSegmentReferenceEntry(uint32_t ui32TypeAndSize, uint32_t ui32SubsegmentDuration,
                           uint32_t ui32SapWord)
        : m_ui32TypeAndSize(ui32TypeAndSize),
          m_ui32SubsegmentDuration(ui32SubsegmentDuration),
          m_ui32SapWord(ui32SapWord)
    {
    }
    uint32_t ReferenceType() const { return m_ui32TypeAndSize >> 31; }
    uint32_t ReferencedSize() const { return m_ui32TypeAndSize & 0x7FFFFFFF; }
    uint32_t StartsWithSap() const { return m_ui32SapWord >> 31; }
    uint32_t SapType() const { return (m_ui32SapWord >> 28) & 7; }
    uint32_t SapDeltaTime() const { return m_ui32SapWord & 0x0FFFFFFF; }

    // reference type (1 bit) and referenced size (31 bits)
    uint32_t m_ui32TypeAndSize;
    uint32_t m_ui32SubsegmentDuration;
    // starts with SAP (1 bit), SAP type (3 bits), SAP delta time (28 bits)
    uint32_t m_ui32SapWord;
};

// "sidx": the subsegments of a segment, with their sizes and durations.
class CSegmentIndexBox : public CFullBox {
public:
    CSegmentIndexBox();
    explicit CSegmentIndexBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err AddReference(uint32_t ui32TypeAndSize, uint32_t ui32SubsegmentDuration,
                        uint32_t ui32SapWord);

    uint32_t m_ui32ReferenceId = 0;
    uint32_t m_ui32TimeScale = 0;
    uint64_t m_ui64EarliestPresentationTime = 0;
    uint64_t m_ui64FirstOffset = 0;
    uint16_t m_ui16Reserved = 0;
    uint16_t m_ui16ReferenceCount = 0;
    CIndexedList m_entries{100};
};

// "mfra": the random access index at the end of a fragmented file.
class CMovieFragmentRandomAccessBox : public CContainerBox {
public:
    CMovieFragmentRandomAccessBox();
    explicit CMovieFragmentRandomAccessBox(const CBox& plainBox);
};

// One random access point of "tfra".
class CTrackFragmentRandomAccessEntry : public CListItem {
public:
    CTrackFragmentRandomAccessEntry(uint64_t ui64Time, uint64_t ui64MoofOffset,
                                    uint32_t ui32TrafNumber, uint32_t ui32TrunNumber,
                                    uint32_t ui32SampleNumber)
        : m_ui64Time(ui64Time),
          m_ui64MoofOffset(ui64MoofOffset),
          m_ui32TrafNumber(ui32TrafNumber),
          m_ui32TrunNumber(ui32TrunNumber),
          m_ui32SampleNumber(ui32SampleNumber)
    {
    }
    uint64_t m_ui64Time;
    uint64_t m_ui64MoofOffset;
    uint32_t m_ui32TrafNumber;
    uint32_t m_ui32TrunNumber;
    uint32_t m_ui32SampleNumber;
};

// "tfra": the sync samples of one track, by time and fragment. The three
// numbers of an entry are 1 to 4 bytes wide, as the length word says.
class CTrackFragmentRandomAccessBox : public CFullBox {
public:
    CTrackFragmentRandomAccessBox();
    explicit CTrackFragmentRandomAccessBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // Widths in bytes of the traf, trun and sample numbers.
    uint32_t TrafNumberSize() const { return ((m_ui32LengthSizes >> 4) & 3) + 1; }
    uint32_t TrunNumberSize() const { return ((m_ui32LengthSizes >> 2) & 3) + 1; }
    uint32_t SampleNumberSize() const { return (m_ui32LengthSizes & 3) + 1; }
    MP4Err AddEntry(uint64_t ui64Time, uint64_t ui64MoofOffset, uint32_t ui32TrafNumber,
                    uint32_t ui32TrunNumber, uint32_t ui32SampleNumber);
    // The fields before the entries, and whether the payload holds the
    // entries they claim (MP4ErrBadBoxSize when it does not); the entries
    // themselves are left unread. Read starts with it.
    MP4Err ReadCounts(CStorage* pStorage);

    uint32_t m_ui32TrackId = 0;
    // 26 reserved bits, then the three 2-bit sizes minus one.
    uint32_t m_ui32LengthSizes = 0;
    uint32_t m_ui32EntryCount = 0;
    CIndexedList m_entries{100};

private:
    uint64_t EntrySize() const;
    MP4Err ReadNumber(CStorage* pStorage, uint32_t ui32Bytes, uint32_t* pui32Value);
};

// "mfro": the size of the enclosing "mfra", so a reader can find it from the
// end of the file.
class CMovieFragmentRandomAccessOffsetBox : public CFullBox {
public:
    CMovieFragmentRandomAccessOffsetBox();
    explicit CMovieFragmentRandomAccessOffsetBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    uint32_t m_ui32MfraSize = 0;
};

#endif
