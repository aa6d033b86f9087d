// CFragmentWriter: the movie fragments of a file being written as a
// fragmented one. The file object owns it once SetFragmentation is called;
// the track objects hand it their samples. It holds the samples of the
// current fragment only (their bytes and their table), writes each fragment
// ("sidx", "moof", "mdat") as one piece when it ends, and keeps one random
// access entry per fragment and track for the "mfra" at the end. It never
// seeks: everything goes out in file order.
#ifndef MP4KIT_FRAGMENTWRITER_H
#define MP4KIT_FRAGMENTWRITER_H

#include <stdint.h>
#include <string.h>

#include <new>

#include "../interface/Mp4Types.h"
#include "../storage/Storage.h"

class CStorage;
class CBox;
class CTrackRunBox;

// One sample as a track gives it: by its decode and composition times
// (WriteSample) or by its duration and signed composition offset
// (AppendSample).
struct CFragmentSampleIn {
    const uint8_t* pBytes = nullptr;
    uint32_t ui32Size = 0;
    bool bByDuration = false;
    uint64_t ui64DecodeTime = 0;
    uint64_t ui64CompositionTime = 0;
    uint32_t ui32Duration = 0;
    int64_t i64CompositionOffset = 0;
    bool bSync = false;
    uint32_t ui32DescriptionIndex = 1;
};

// A growing array of plain values that reports a failed allocation instead
// of throwing; it keeps its room when cleared, so a fragment's table and
// bytes reuse what the largest fragment before it needed.
template <class T>
class CGrowableArray {
public:
    CGrowableArray() = default;
    ~CGrowableArray() { delete[] m_pItems; }
    CGrowableArray(const CGrowableArray&) = delete;
    CGrowableArray& operator=(const CGrowableArray&) = delete;

    MP4Err Append(const T* pItems, uint32_t ui32Count)
    {
        if (ui32Count > UINT32_MAX - m_ui32Count) {
            return MP4ErrOutOfMemory;
        }
        MP4_RETURN_IF_FAILED(Grow(m_ui32Count + ui32Count));
        if (ui32Count > 0) {
            memcpy(m_pItems + m_ui32Count, pItems, sizeof(T) * ui32Count);
        }
        m_ui32Count += ui32Count;
        return MP4ErrNone;
    }
    // As many items as that, those beyond the old count unset.
    MP4Err SetCount(uint32_t ui32Count)
    {
        MP4_RETURN_IF_FAILED(Grow(ui32Count));
        m_ui32Count = ui32Count;
        return MP4ErrNone;
    }
    void Clear() { m_ui32Count = 0; }
    void Truncate(uint32_t ui32Count)
    {
        m_ui32Count = ui32Count < m_ui32Count ? ui32Count : m_ui32Count;
    }
    uint32_t Count() const { return m_ui32Count; }
    T* Items() { return m_pItems; }
    const T* Items() const { return m_pItems; }
    T& operator[](uint32_t i) { return m_pItems[i]; }
    const T& operator[](uint32_t i) const { return m_pItems[i]; }

private:
    MP4Err Grow(uint32_t ui32Needed)
    {
        if (ui32Needed <= m_ui32Room) {
            return MP4ErrNone;
        }
        uint64_t ui64Room = m_ui32Room < 16 ? 16 : uint64_t(m_ui32Room) * 2;
        while (ui64Room < ui32Needed) {
            ui64Room *= 2;
        }
        uint32_t ui32Room = ui64Room > UINT32_MAX ? UINT32_MAX : uint32_t(ui64Room);
        T* pGrown = new (std::nothrow) T[ui32Room];
        if (pGrown == nullptr) {
            return MP4ErrOutOfMemory;
        }
        if (m_ui32Count > 0) {
            memcpy(pGrown, m_pItems, sizeof(T) * m_ui32Count);
        }
        delete[] m_pItems;
        m_pItems = pGrown;
        m_ui32Room = ui32Room;
        return MP4ErrNone;
    }

    T* m_pItems = nullptr;
    uint32_t m_ui32Count = 0;
    uint32_t m_ui32Room = 0;
};

class CFragmentWriter {
public:
    // ui32FragmentDuration in milliseconds; ui32Flags: MP4FragmentFlags.
    CFragmentWriter(CStorage* pStorage, uint32_t ui32FragmentDuration, uint32_t ui32Flags);
    ~CFragmentWriter();
    CFragmentWriter(const CFragmentWriter&) = delete;
    CFragmentWriter& operator=(const CFragmentWriter&) = delete;

    // The tracks, in the order of the movie box, before the first sample.
    MP4Err AddTrack(uint32_t ui32TrackId, uint32_t ui32TimeScale, bool bVideo,
                    uint64_t ui64StartTime);
    uint32_t TrackCount() const { return m_tracks.Count(); }
    // The sample flags a track's fragments take when they do not say them
    // (its "trex").
    uint32_t DefaultFlags(uint32_t ui32TrackId) const;

    MP4Err AddSample(uint32_t ui32TrackId, const CFragmentSampleIn& sample);
    // How long the track's last sample lasts (instead of the step before it).
    MP4Err SetLastSampleDuration(uint32_t ui32TrackId, uint32_t ui32Duration);
    // The track has no more samples: its last one joins the fragment.
    MP4Err EndTrack(uint32_t ui32TrackId);
    // Ends the current fragment with every sample given so far.
    MP4Err Flush();
    // The last fragment, then the random access index when asked for.
    MP4Err Finish();
    // The track whose first fragment had no sync sample, when a fragment was
    // refused for that (MP4ErrInvalidValue); 0 otherwise.
    uint32_t RefusedTrackId() const { return m_ui32RefusedTrackId; }
    // The sequence number of the next fragment (1 until set): a segmenter
    // that writes segments one at a time numbers them itself.
    void SetNextSequenceNumber(uint32_t ui32Number) { m_ui32SequenceNumber = ui32Number - 1; }
    // The samples' bytes are neither needed nor kept (AddSample takes a null
    // pointer): a fragment goes out as its boxes, and where its media data
    // lies the storage is told to skip that many bytes, for the caller to
    // fill in (a segmenter that reads samples straight into place) or only
    // to count (a size asked for).
    void SetSamplesLeftOut() { m_bSamplesLeftOut = true; }

private:
    struct Sample {
        uint32_t ui32Duration;
        uint32_t ui32Size;
        uint32_t ui32Flags;
        int32_t i32CompositionOffset;
        uint64_t ui64DecodeTime;
    };
    struct RandomAccess {
        uint64_t ui64Time;
        uint64_t ui64MoofOffset;
        uint32_t ui32Traf;
        uint32_t ui32Trun;
        uint32_t ui32Sample;
    };
    struct Track {
        uint32_t ui32TrackId = 0;
        uint32_t ui32TimeScale = 0;
        bool bVideo = false;
        // The samples of the current fragment and their bytes, back to back.
        CGrowableArray<Sample> samples;
        CGrowableArray<uint8_t> bytes;
        // Their number, when they are left out.
        uint32_t ui32LeftOutBytes = 0;
        uint32_t ui32DescriptionIndex = 1;
        // The decode time of the next sample.
        uint64_t ui64NextDecodeTime = 0;
        bool bStarted = false;
        bool bEnded = false;
        bool bByDuration = false;
        // A sample given by its times waits for the next one, which says
        // how long it lasts.
        bool bHeld = false;
        CGrowableArray<uint8_t> held;
        Sample heldSample = {};
        uint32_t ui32HeldDescription = 1;
        uint32_t ui32LastDelta = 0;
        uint32_t ui32LastDuration = 0;
        // Whether a fragment of the track was written already, and whether
        // the current fragment holds one of its sync samples.
        bool bHadFragment = false;
        bool bSyncInFragment = false;
        // When the track's last sample so far starts, in microseconds.
        uint64_t ui64LastSeen = 0;
        CGrowableArray<RandomAccess> randomAccess;
    };

    Track* FindTrack(uint32_t ui32TrackId) const;
    uint64_t Microseconds(const Track& track, uint64_t ui64Time) const;
    MP4Err CommitHeld(Track* pTrack, uint32_t ui32Duration);
    MP4Err Commit(Track* pTrack, const uint8_t* pBytes, const Sample& sample,
                  uint32_t ui32Description);
    // Ends the fragment before a sample of the track at the time (in its
    // time scale) when the fragment is long enough.
    MP4Err CutBefore(Track* pTrack, uint64_t ui64Time, bool bSync);
    bool HasSamples() const;
    MP4Err WriteFragment();
    MP4Err BuildFragment(uint64_t ui64MoofOffset, CBox** ppFragment, uint64_t* pui64MdatSize);
    MP4Err BuildTrackFragment(Track* pTrack, uint32_t ui32Traf, uint64_t ui64MoofOffset,
                              CBox* pFragment, CGrowableArray<CTrackRunBox*>* pRuns,
                              CGrowableArray<uint64_t>* pRunStarts, uint64_t ui64DataBefore);
    MP4Err WriteSegmentIndex(uint64_t ui64ReferencedSize);
    MP4Err WriteIndex();

    CStorage* m_pStorage;
    uint64_t m_ui64TargetMicroseconds;
    uint32_t m_ui32Flags;
    CGrowableArray<Track*> m_tracks;
    // The track whose sync samples end fragments.
    uint32_t m_ui32Leading = 0;
    uint32_t m_ui32SequenceNumber = 0;
    // When the current fragment started, and whether it did.
    bool m_bFragmentStarted = false;
    uint64_t m_ui64FragmentStart = 0;
    uint32_t m_ui32RefusedTrackId = 0;
    // The boxes in front of a fragment's media data, serialized.
    CGrowableArray<uint8_t> m_head;
    bool m_bSamplesLeftOut = false;

    uint32_t DataBytes(const Track& track) const
    {
        return m_bSamplesLeftOut ? track.ui32LeftOutBytes : track.bytes.Count();
    }
};

#endif
