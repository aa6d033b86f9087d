// CFragmentSampleIndex: the samples that movie fragments add to one track,
// in the order of the fragments in the file: where each lies, its size, its
// sample flags and sample description, and its decode and composition times.
// The track object builds it when it opens a track of a fragmented movie; it
// points at no box once built and owns its arrays.
#ifndef MP4KIT_FRAGMENTSAMPLEINDEX_H
#define MP4KIT_FRAGMENTSAMPLEINDEX_H

#include <stdint.h>

#include "../interface/Mp4Types.h"
#include "SampleTimeIndex.h"

class BoxList;
class CContainerBox;

struct CFragmentSample {
    uint64_t m_ui64Offset;
    uint32_t m_ui32Size;
    uint32_t m_ui32Flags;
    uint32_t m_ui32DescriptionIndex;
};

// What the track knows when its fragments are indexed.
struct CFragmentIndexContext {
    uint32_t ui32TrackId = 0;
    // The decode time at which the movie box's samples end: a fragment that
    // gives no decode time of its own starts there.
    uint64_t ui64StartTime = 0;
    // Added to every decode and composition time (the track's initial delay).
    uint64_t ui64TimeOffset = 0;
    // No more samples than this are indexed (what the file can hold).
    uint64_t ui64MaxSamples = UINT32_MAX;
};

class CFragmentSampleIndex {
public:
    CFragmentSampleIndex() = default;
    ~CFragmentSampleIndex();
    CFragmentSampleIndex(const CFragmentSampleIndex&) = delete;
    CFragmentSampleIndex& operator=(const CFragmentSampleIndex&) = delete;

    // Walks every top-level "moof" of the list and, in each, every "traf" of
    // the track, with the defaults of the track's "trex" in pMovie (when it
    // has one). A track without fragments gets an empty index.
    MP4Err Build(BoxList* pTopLevel, CContainerBox* pMovie, const CFragmentIndexContext& context);

    uint32_t Count() const { return m_ui32Count; }
    // 0-based; the caller keeps to Count().
    const CFragmentSample& Sample(uint32_t ui32Index) const { return m_pSamples[ui32Index]; }
    // The times of every sample, for the track's time index; released once
    // it has taken them.
    const CSampleTimeEntry* Times() const { return m_pTimes; }
    // The decode time at which the last sample ends, without the offset.
    uint64_t EndTime() const { return m_ui64EndTime; }
    void ReleaseTimes();

private:
    struct Defaults;
    struct Walk;
    MP4Err WalkFragments(BoxList* pTopLevel, Walk* pWalk);
    MP4Err WalkTrackFragment(CContainerBox* pFragment, uint64_t ui64MoofOffset, bool bFirstInMoof,
                             uint64_t* pui64DataEnd, Walk* pWalk);
    void Release();

    CFragmentSample* m_pSamples = nullptr;
    CSampleTimeEntry* m_pTimes = nullptr;
    uint32_t m_ui32Count = 0;
    uint64_t m_ui64EndTime = 0;
};

#endif
