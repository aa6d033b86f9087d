/*
 * Cuts a track into segments by choosing sample indexes, and measures the result. Samples are
 * appended to a timeline one by one; start indexes are then either planned from a target length or
 * aligned to given times, and MakeSegments turns them into segments from which the bit rates are
 * taken. Starts are picked by presentation time, but durations are differences of decode times, so
 * neighbouring segments leave no gap between them.
 */
#include "SegmentPlan.h"

#include <math.h>

void AppendPlanSample(CTrackTimeline* pTimeline, uint32_t ui32Size, uint32_t ui32Duration,
                      int32_t i32CompositionOffset, bool bSync)
{
    // The leading 0 keeps decodeTimes one entry longer than samples, which SampleDuration and
    // MakeSegments rely on. Durations of 10 and 20 give 0, 10, 30.
    if (pTimeline->decodeTimes.empty()) {
        pTimeline->decodeTimes.push_back(0);
    }
    CPlanSample sample;
    sample.ui32Size = ui32Size;
    sample.i32CompositionOffset = i32CompositionOffset;
    sample.bSync = bSync;
    pTimeline->samples.push_back(sample);
    pTimeline->decodeTimes.push_back(pTimeline->decodeTimes.back() + ui32Duration);
}

std::vector<uint32_t> PlanSegmentStarts(const CTrackTimeline& timeline, double dTargetSeconds,
                                        bool bSyncOnly)
{
    std::vector<uint32_t> starts;
    if (timeline.Count() == 0) {
        return starts;
    }
    starts.push_back(0);
    // Half a tick of slack, so that a sync sample exactly one target after
    // the start ends the segment even where the target is not a whole
    // number of ticks.
    const double dTarget = dTargetSeconds * timeline.ui32TimeScale - 0.5;
    int64_t i64Start = timeline.PresentationTime(0);
    // The distance counts from the segment's actual start, not from a fixed grid. At 1000 ticks a
    // second, with a 4 s target and sync samples every 3000 ticks, 3000 is short of 3999.5, so
    // segments start at 0, 6000 and 12000.
    for (uint32_t i = 1; i < timeline.Count(); ++i) {
        if ((timeline.samples[i].bSync || !bSyncOnly) &&
            double(timeline.PresentationTime(i) - i64Start) >= dTarget) {
            starts.push_back(i);
            i64Start = timeline.PresentationTime(i);
        }
    }
    return starts;
}

std::vector<double> SegmentStartTimes(const CTrackTimeline& timeline,
                                      const std::vector<uint32_t>& starts)
{
    std::vector<double> times;
    for (uint32_t ui32Start : starts) {
        times.push_back(timeline.Seconds(timeline.PresentationTime(ui32Start)));
    }
    return times;
}

bool AlignSegmentStarts(const CTrackTimeline& timeline, const std::vector<double>& times,
                        bool bSyncOnly, std::vector<uint32_t>* pStarts, uint32_t* pui32Missing)
{
    pStarts->clear();
    if (timeline.Count() == 0 || times.empty()) {
        return true;
    }
    pStarts->push_back(0);
    auto HalfDuration = [&](uint32_t i) {
        return 0.5 * timeline.Seconds(int64_t(timeline.SampleDuration(i)));
    };
    if (bSyncOnly) {
        std::vector<uint32_t> syncs;
        for (uint32_t i = 1; i < timeline.Count(); ++i) {
            if (timeline.samples[i].bSync) {
                syncs.push_back(i);
            }
        }
        size_t next = 0;
        for (size_t k = 1; k < times.size(); ++k) {
            // Given rising times, a sync sample too early for this one is too early for the later
            // ones as well, so next never goes back.
            while (next < syncs.size() && timeline.Seconds(timeline.PresentationTime(syncs[next])) <
                                              times[k] - HalfDuration(syncs[next])) {
                ++next;
            }
            if (next == syncs.size() ||
                fabs(timeline.Seconds(timeline.PresentationTime(syncs[next])) - times[k]) >
                    HalfDuration(syncs[next])) {
                *pui32Missing = uint32_t(k);
                return false;
            }
            pStarts->push_back(syncs[next++]);
        }
        return true;
    }
    uint32_t j = 1;
    for (size_t k = 1; k < times.size(); ++k) {
        // A sample is passed over while its midpoint is not after the time. With 1024-tick samples
        // at 48000 and a time of 2 s (tick 96000), sample 93 has its midpoint at 95744 and is
        // skipped; sample 94 starts at 96256 and is taken.
        while (j < timeline.Count() &&
               timeline.Seconds(timeline.PresentationTime(j)) + HalfDuration(j) <= times[k]) {
            ++j;
        }
        if (j >= timeline.Count()) {
            break;
        }
        // Stepping past the chosen sample keeps one sample from starting two segments.
        pStarts->push_back(j++);
    }
    return true;
}

std::vector<CSegment> MakeSegments(const CTrackTimeline& timeline,
                                   const std::vector<uint32_t>& starts)
{
    std::vector<CSegment> segments;
    for (size_t k = 0; k < starts.size(); ++k) {
        // The last segment runs to Count(), whose entry in decodeTimes is the track's end. The
        // starts must rise, or the unsigned count would wrap.
        uint32_t ui32End = k + 1 < starts.size() ? starts[k + 1] : timeline.Count();
        CSegment segment;
        segment.ui32FirstSample = starts[k];
        segment.ui32SampleCount = ui32End - starts[k];
        segment.ui64DecodeTime = timeline.decodeTimes[starts[k]];
        segment.ui64Duration = timeline.decodeTimes[ui32End] - segment.ui64DecodeTime;
        for (uint32_t i = starts[k]; i < ui32End; ++i) {
            segment.ui64Bytes += timeline.samples[i].ui32Size;
        }
        segments.push_back(segment);
    }
    return segments;
}

CBitrates MeasureBitrates(const std::vector<CSegment>& segments, uint32_t ui32TimeScale)
{
    CBitrates bitrates;
    uint64_t ui64Bytes = 0, ui64Duration = 0;
    for (const CSegment& segment : segments) {
        uint64_t ui64Size = segment.ui64Size != 0 ? segment.ui64Size : segment.ui64Bytes;
        ui64Bytes += ui64Size;
        ui64Duration += segment.ui64Duration;
        // A segment without duration has no rate of its own, but its bytes still count in the
        // average.
        if (segment.ui64Duration != 0) {
            // 1000 bytes over 3003 ticks at 1000 ticks a second come to 2664.003 bits per second,
            // kept as 2665.
            double dRate =
                ceil(double(ui64Size) * 8.0 * ui32TimeScale / double(segment.ui64Duration));
            if (uint64_t(dRate) > bitrates.ui64Peak) {
                bitrates.ui64Peak = uint64_t(dRate);
            }
        }
    }
    if (ui64Duration != 0) {
        bitrates.ui64Average =
            uint64_t(ceil(double(ui64Bytes) * 8.0 * ui32TimeScale / double(ui64Duration)));
    }
    return bitrates;
}
