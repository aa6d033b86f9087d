// Where a track's segments start and how long they last. A track is read
// once into a compact timeline (sizes, decode times, composition offsets,
// sync flags); video segments start at sync samples at least the target
// duration apart, the other renditions of a ladder at the same times, and
// audio at the sample nearest each video segment's start. Durations are
// the samples' own, in the track's time scale, so that they add up to the
// track's duration exactly.
#ifndef MP4KIT_PACKAGE_SEGMENTPLAN_H
#define MP4KIT_PACKAGE_SEGMENTPLAN_H

#include <stdint.h>

#include <vector>

struct CPlanSample {
    uint32_t ui32Size = 0;
    int32_t i32CompositionOffset = 0;
    bool bSync = false;
};

struct CTrackTimeline {
    uint32_t ui32TimeScale = 0;
    // Subtracted from a composition time to give the presentation time: the
    // media time of the edit list's first media edit, less the initial
    // empty edit, in the track's time scale.
    int64_t i64PresentationShift = 0;
    std::vector<CPlanSample> samples;
    // Each sample's decode time, and one more: when the last sample ends.
    std::vector<uint64_t> decodeTimes;

    uint32_t Count() const { return uint32_t(samples.size()); }
    uint64_t Duration() const { return decodeTimes.empty() ? 0 : decodeTimes.back(); }
    uint64_t SampleDuration(uint32_t i) const { return decodeTimes[i + 1] - decodeTimes[i]; }
    int64_t PresentationTime(uint32_t i) const
    {
        return int64_t(decodeTimes[i]) + samples[i].i32CompositionOffset - i64PresentationShift;
    }
    double Seconds(int64_t i64Time) const { return double(i64Time) / double(ui32TimeScale); }
};

// Appends one sample to a timeline being built.
void AppendPlanSample(CTrackTimeline* pTimeline, uint32_t ui32Size, uint32_t ui32Duration,
                      int32_t i32CompositionOffset, bool bSync);

struct CSegment {
    uint32_t ui32FirstSample = 0;  // 0-based
    uint32_t ui32SampleCount = 0;
    uint64_t ui64DecodeTime = 0;
    uint64_t ui64Duration = 0;  // the track's time scale
    uint64_t ui64Bytes = 0;     // of the samples
    // Where the segment lies in its track's file (one file per track);
    // ui64Size is the whole segment, its boxes included, once known.
    uint64_t ui64Offset = 0;
    uint64_t ui64Size = 0;
};

// The first sample of each segment: the first sample, then each sync
// sample (every sample with bSyncOnly false) whose presentation time is at
// least the target after that of the segment's first sample.
std::vector<uint32_t> PlanSegmentStarts(const CTrackTimeline& timeline, double dTargetSeconds,
                                        bool bSyncOnly);

// Presentation times (seconds) at which the segments starting at the
// samples given begin.
std::vector<double> SegmentStartTimes(const CTrackTimeline& timeline,
                                      const std::vector<uint32_t>& starts);

// The first sample of each segment when segments must start at the times
// given (the first time is the start of the track, whatever sample it has).
// With bSyncOnly a start is a sync sample within half its own duration of
// the time; false, with *pui32Missing the index of the time, when a time
// has none. Otherwise it is the sample whose start lies nearest the time;
// times past the track's end give no segment.
bool AlignSegmentStarts(const CTrackTimeline& timeline, const std::vector<double>& times,
                        bool bSyncOnly, std::vector<uint32_t>* pStarts, uint32_t* pui32Missing);

std::vector<CSegment> MakeSegments(const CTrackTimeline& timeline,
                                   const std::vector<uint32_t>& starts);

// Bits per second: the peak over segments and the average over the track,
// rounded up. A segment counts with its whole size where known, else with
// its samples' bytes.
struct CBitrates {
    uint64_t ui64Peak = 0;
    uint64_t ui64Average = 0;
};
CBitrates MeasureBitrates(const std::vector<CSegment>& segments, uint32_t ui32TimeScale);

#endif
