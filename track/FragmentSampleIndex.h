// The samples that movie fragments add to the tracks of a movie, indexed once
// while the file is opened: CMovieFragmentIndex reads each top-level "moof"
// as it comes, keeps none of its boxes, and appends every sample of a track
// fragment to the CFragmentSampleIndex of its track (where the sample lies,
// its size, whether it is a sync sample, its sample description) and to that
// track's time index, which holds the times of the movie box's samples first.
// The file object owns both; every track object of a track shares its index,
// so the track objects must be given back before the file closes.
#ifndef MP4KIT_FRAGMENTSAMPLEINDEX_H
#define MP4KIT_FRAGMENTSAMPLEINDEX_H

#include <stdint.h>

#include "../interface/Mp4Types.h"

class CBox;
class CContainerBox;
class CStorage;
class CTrackRunBox;
class CSampleTimeIndex;
class CTimeToSampleBox;
class CCompositionOffsetBox;

// What a track's samples start from, as the track object finds it in the
// movie box: the fragment samples follow the movie box's own.
struct CFragmentTrackStart {
    uint32_t ui32TrackId = 0;
    CTimeToSampleBox* pTimeToSample = nullptr;
    CCompositionOffsetBox* pCompositionOffsets = nullptr;
    // The samples "stsz" describes: the movie box's part has no more.
    uint32_t ui32MovieSamples = 0;
    // Added to every decode and composition time (the track's initial delay).
    uint64_t ui64TimeOffset = 0;
};

// What the runs of a track's fragments take when they do not say it: the
// track's "trex", then the track fragment's header.
struct CFragmentDefaults {
    uint32_t ui32DescriptionIndex = 1;
    uint32_t ui32Duration = 0;
    uint32_t ui32Size = 0;
    uint32_t ui32Flags = 0;
};

class CFragmentSampleIndex {
public:
    CFragmentSampleIndex() = default;
    ~CFragmentSampleIndex();
    CFragmentSampleIndex(const CFragmentSampleIndex&) = delete;
    CFragmentSampleIndex& operator=(const CFragmentSampleIndex&) = delete;

    // The samples of the fragments, 0-based; the caller keeps to Count().
    uint32_t Count() const { return m_ui32Count; }
    uint64_t Offset(uint32_t ui32Index) const
    {
        const Sample& sample = m_pSamples[ui32Index];
        return (uint64_t(sample.ui32OffsetHigh & ~kNonSyncBit) << 32) | sample.ui32OffsetLow;
    }
    uint32_t Size(uint32_t ui32Index) const { return m_pSamples[ui32Index].ui32Size; }
    bool IsSync(uint32_t ui32Index) const
    {
        return (m_pSamples[ui32Index].ui32OffsetHigh & kNonSyncBit) == 0;
    }
    uint32_t DescriptionIndex(uint32_t ui32Index) const;

    // Times of every sample of the track, the movie box's first.
    CSampleTimeIndex* TimeIndex() const { return m_pTimes; }
    uint32_t MovieSampleCount() const { return m_ui32MovieSamples; }
    // The decode time at which the last fragment sample ends, without the
    // time offset.
    uint64_t EndTime() const { return m_ui64Time; }
    // Why the fragments of the track cannot be read (MP4ErrNone when they
    // can): the track object fails to open with it.
    MP4Err Error() const { return m_iError; }

private:
    friend class CMovieFragmentIndex;

    // Offsets lie below 2^63, which leaves the top bit for the sync flag.
    static const uint32_t kNonSyncBit = 0x80000000u;
    struct Sample {
        uint32_t ui32OffsetLow;
        uint32_t ui32OffsetHigh;
        uint32_t ui32Size;
    };
    // From the sample ui32First on (0-based), the description ui32Index.
    struct DescriptionRun {
        uint32_t ui32First;
        uint32_t ui32Index;
    };

    MP4Err Start(const CFragmentTrackStart& start);
    MP4Err Append(uint64_t ui64Offset, uint32_t ui32Size, bool bSync, uint32_t ui32Description,
                  uint64_t ui64DecodeTime, int64_t i64CompositionOffset);
    MP4Err Compact();
    void Fail(MP4Err err)
    {
        if (m_iError == MP4ErrNone) {
            m_iError = err;
        }
    }

    uint32_t m_ui32TrackId = 0;
    CFragmentDefaults m_defaults;
    uint64_t m_ui64TimeOffset = 0;
    uint32_t m_ui32MovieSamples = 0;
    CSampleTimeIndex* m_pTimes = nullptr;
    Sample* m_pSamples = nullptr;
    uint32_t m_ui32Count = 0;
    uint32_t m_ui32Room = 0;
    DescriptionRun* m_pDescriptions = nullptr;
    uint32_t m_ui32DescriptionRuns = 0;
    uint32_t m_ui32DescriptionRoom = 0;
    // The decode time of the track's next sample, before the time offset.
    uint64_t m_ui64Time = 0;
    MP4Err m_iError = MP4ErrNone;
};

// Reads the movie fragments of one file into the indexes of its tracks.
class CMovieFragmentIndex {
public:
    // pMovie: the movie box, whose "mvex" holds the defaults of each track's
    // fragments. ui64FileLength bounds what the fragments may claim.
    CMovieFragmentIndex(CContainerBox* pMovie, uint64_t ui64FileLength);
    ~CMovieFragmentIndex();
    CMovieFragmentIndex(const CMovieFragmentIndex&) = delete;
    CMovieFragmentIndex& operator=(const CMovieFragmentIndex&) = delete;

    // One index per track of the movie box, in their order; a track whose
    // start cannot be found (it cannot be opened either) gets none.
    MP4Err AddTrack(const CFragmentTrackStart* pStart);
    // The 1-based track's index; null when it has none.
    CFragmentSampleIndex* Track(uint32_t ui32Track) const;

    // Indexes one whole movie fragment whose header pHeader has read from
    // the storage, which stands at its payload; ui64Start is where the box
    // begins. On return the storage stands behind the box. Malformed boxes
    // fail (the file cannot be opened); what only keeps a track from being
    // read is kept as that track's error.
    MP4Err IndexFragment(CStorage* pStorage, const CBox& header, uint64_t ui64Start);
    // After the last fragment: the checks that need all of them, and the
    // indexes shrunk to what they hold.
    MP4Err Finish();

    // Reads a whole random access index ("mfra") whose header pHeader has
    // read, as far as a check of its claims needs: the result is what the
    // box tree would fail with (MP4ErrNone when it would not). The entries
    // themselves are not read.
    static MP4Err CheckRandomAccessIndex(CStorage* pStorage, const CBox& header);

private:
    MP4Err IndexTrackFragment(CStorage* pStorage, const CBox& header, uint64_t ui64MoofStart,
                              bool bFirstInMoof, uint64_t* pui64DataEnd);
    MP4Err ReadRun(CStorage* pStorage, const CBox& header, uint32_t ui32Run);
    MP4Err PlaceRuns(uint32_t ui32Runs, uint32_t ui32TrackId, const CFragmentDefaults& defaults,
                     uint64_t ui64Base, const uint64_t* pui64DecodeTime, uint64_t* pui64DataEnd);
    void FindDefaults(uint32_t ui32TrackId, CFragmentDefaults* pDefaults) const;
    void NoteRange(uint64_t ui64Start, uint64_t ui64End, CFragmentSampleIndex* pTrack);
    MP4Err CheckOverlaps();
    void FailAll(MP4Err err);

    CContainerBox* m_pMovieExtends = nullptr;
    uint64_t m_ui64FileLength = 0;
    // Every fragment sample of the file counts as at least one of its bytes.
    uint64_t m_ui64SamplesLeft = 0;
    CFragmentSampleIndex** m_ppTracks = nullptr;
    uint32_t m_ui32Tracks = 0;
    uint32_t m_ui32TrackRoom = 0;
    // The runs of the track fragment being read, read before they are
    // placed (the fragment header may follow them); kept from one track
    // fragment to the next with their entry arrays.
    CTrackRunBox** m_ppRuns = nullptr;
    uint32_t m_ui32RunRoom = 0;
    // The byte ranges of the runs so far: while each run starts behind
    // those before it, the end of the last is all a check of overlaps
    // needs; any other order is checked once all are in.
    uint64_t m_ui64RangesEnd = 0;
    CFragmentSampleIndex* m_pRangesEndTrack = nullptr;
    bool m_bRangesOutOfOrder = false;
};

#endif
