// Segment planning of the HLS and DASH packaging: where segments start,
// how long they are, how the renditions of a ladder and the audio line up
// with the video, and the bit rates the playlists announce.
#include <gtest/gtest.h>

#include <math.h>

#include <numeric>
#include <vector>

#include "package/SegmentPlan.h"

namespace {

// Video at a frame rate with a sync sample every iGop frames; the sample
// sizes 1000 bytes for sync samples, 100 otherwise. With B-frames the
// composition offsets of a typical two-B-frame pattern (I P B B ...).
CTrackTimeline Video(uint32_t ui32TimeScale, uint32_t ui32FrameDuration, uint32_t ui32Frames,
                     uint32_t ui32Gop, bool bBFrames = false, uint32_t ui32KeyOffset = 0)
{
    CTrackTimeline timeline;
    timeline.ui32TimeScale = ui32TimeScale;
    for (uint32_t i = 0; i < ui32Frames; ++i) {
        bool bSync = i >= ui32KeyOffset && (i - ui32KeyOffset) % ui32Gop == 0;
        bSync = bSync || i == 0;
        int32_t i32Offset = 0;
        if (bBFrames) {
            // Decode order I B B P B B ...: each reference shown three
            // frames late, the B-frames as decoded.
            i32Offset = i % 3 == 0 ? int32_t(ui32FrameDuration) * 3 : 0;
        }
        AppendPlanSample(&timeline, bSync ? 1000 : 100, ui32FrameDuration, i32Offset, bSync);
    }
    return timeline;
}

CTrackTimeline Audio(uint32_t ui32Rate, uint32_t ui32FrameLength, uint32_t ui32Frames)
{
    CTrackTimeline timeline;
    timeline.ui32TimeScale = ui32Rate;
    for (uint32_t i = 0; i < ui32Frames; ++i) {
        AppendPlanSample(&timeline, 200, ui32FrameLength, 0, true);
    }
    return timeline;
}

uint64_t SumDurations(const std::vector<CSegment>& segments)
{
    uint64_t ui64Sum = 0;
    for (const CSegment& segment : segments) {
        ui64Sum += segment.ui64Duration;
    }
    return ui64Sum;
}

}  // namespace

// Segments start at the first sync sample at least the target after the
// segment's start, fractions of seconds included; their durations are the
// samples' own and add up to the track.
TEST(SegmentPlan, StartsAtSyncSamplesOnceTheTargetHasPassed)
{
    struct Case {
        const char* pszName;
        CTrackTimeline timeline;
        double dTarget;
        std::vector<uint32_t> starts;
    };
    const Case kCases[] = {
        // 25 fps, a key frame every 2 s, 21 s: 6 s segments and a 3 s tail.
        {"2 s GOP, 6 s target", Video(12800, 512, 525, 50), 6.0, {0, 150, 300, 450}},
        // The target is met exactly by a key frame: it ends the segment.
        {"exact", Video(12800, 512, 300, 25), 2.0, {0, 50, 100, 150, 200, 250}},
        // 2.5 s with a key frame every second: each segment takes three.
        {"fraction", Video(90000, 3600, 250, 25), 2.5, {0, 75, 150, 225}},
        // 29.97 fps in a 30000 time scale, key frames every 1.001 s.
        {"NTSC", Video(30000, 1001, 180, 30), 2.0, {0, 60, 120}},
        // Key frames further apart than the target: each segment is a GOP.
        {"long GOP", Video(12800, 512, 300, 125), 2.0, {0, 125, 250}},
        // Only the first sample is a sync sample: one segment.
        {"one key frame", Video(12800, 512, 100, 1000), 2.0, {0}},
    };
    for (const Case& c : kCases) {
        std::vector<uint32_t> starts = PlanSegmentStarts(c.timeline, c.dTarget, true);
        EXPECT_EQ(starts, c.starts) << c.pszName;
        std::vector<CSegment> segments = MakeSegments(c.timeline, starts);
        ASSERT_EQ(segments.size(), starts.size()) << c.pszName;
        EXPECT_EQ(SumDurations(segments), c.timeline.Duration()) << c.pszName;
        uint32_t ui32Samples = 0;
        for (const CSegment& segment : segments) {
            EXPECT_TRUE(c.timeline.samples[segment.ui32FirstSample].bSync) << c.pszName;
            EXPECT_EQ(segment.ui64DecodeTime, c.timeline.decodeTimes[segment.ui32FirstSample]);
            ui32Samples += segment.ui32SampleCount;
        }
        EXPECT_EQ(ui32Samples, c.timeline.Count()) << c.pszName;
    }
}

// With B-frames the times that count are presentation times: an edit list
// that moves the first frame to 0 moves every start with it, and the
// segment durations stay the samples' own.
TEST(SegmentPlan, TimesSegmentsByPresentationWithCompositionOffsetsAndEdits)
{
    // 25 fps, a key frame every 24 frames (0.96 s), references shown three
    // frames after their decode time.
    CTrackTimeline timeline = Video(12800, 512, 150, 24, true);
    timeline.i64PresentationShift = 1536;  // the edit list's media time
    std::vector<uint32_t> starts = PlanSegmentStarts(timeline, 2.0, true);
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, 72, 144}));
    std::vector<double> times = SegmentStartTimes(timeline, starts);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_DOUBLE_EQ(times[0], 0.0);
    EXPECT_DOUBLE_EQ(times[1], 72 * 512 / 12800.0);
    std::vector<CSegment> segments = MakeSegments(timeline, starts);
    EXPECT_EQ(segments[0].ui64Duration, 72u * 512);
    EXPECT_EQ(SumDurations(segments), timeline.Duration());
    // Without the edit the first frame is shown three frames late, and
    // every start with it.
    timeline.i64PresentationShift = 0;
    EXPECT_DOUBLE_EQ(SegmentStartTimes(timeline, starts)[1], (72 * 512 + 1536) / 12800.0);
}

// The renditions of a ladder must have key frames where the first one's
// segments start: at other time scales and frame rates too, within half a
// frame; one whose key frames lie elsewhere is refused at the first time
// it misses.
TEST(SegmentPlan, LadderRenditionsAlignOrSayWhereTheyDoNot)
{
    CTrackTimeline reference = Video(12800, 512, 250, 25);  // 25 fps, 1 s GOP
    std::vector<double> times =
        SegmentStartTimes(reference, PlanSegmentStarts(reference, 2.0, true));
    ASSERT_EQ(times.size(), 5u);

    std::vector<uint32_t> starts;
    uint32_t ui32Missing = 0;
    // 50 fps in a 90 kHz time scale, a key frame every second.
    EXPECT_TRUE(
        AlignSegmentStarts(Video(90000, 1800, 500, 50), times, true, &starts, &ui32Missing));
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, 100, 200, 300, 400}));
    // Key frames every 1.5 s: none at 2 s.
    EXPECT_FALSE(
        AlignSegmentStarts(Video(12800, 512, 250, 37), times, true, &starts, &ui32Missing));
    EXPECT_EQ(ui32Missing, 1u);
    // Key frames one frame late after the first: the first time that has
    // no key frame within half a frame is 2 s.
    EXPECT_FALSE(AlignSegmentStarts(Video(12800, 512, 250, 25, false, 1), times, true, &starts,
                                    &ui32Missing));
    EXPECT_EQ(ui32Missing, 1u);
    // A rendition that ends before the last start.
    EXPECT_FALSE(
        AlignSegmentStarts(Video(12800, 512, 150, 25), times, true, &starts, &ui32Missing));
    EXPECT_EQ(ui32Missing, 3u);
}

// Audio starts its segments at the frame whose start lies nearest each
// video segment's start, so that the segments of both cover the same
// stretch to within half an audio frame; audio that ends earlier has fewer
// segments, audio that lasts longer a longer last one.
TEST(SegmentPlan, AudioFollowsTheVideoToTheNearestFrame)
{
    CTrackTimeline video = Video(12800, 512, 250, 25);  // 10 s
    std::vector<double> times = SegmentStartTimes(video, PlanSegmentStarts(video, 2.0, true));
    struct Case {
        const char* pszName;
        CTrackTimeline audio;
        size_t segments;
    };
    const Case kCases[] = {
        {"AAC 48 kHz", Audio(48000, 1024, 470), 5},  // 10.03 s
        {"AAC 44.1 kHz", Audio(44100, 1024, 431), 5},
        {"shorter", Audio(48000, 1024, 200), 3},  // 4.27 s
        {"longer", Audio(48000, 1024, 700), 5},
    };
    for (const Case& c : kCases) {
        std::vector<uint32_t> starts;
        uint32_t ui32Missing = 0;
        ASSERT_TRUE(AlignSegmentStarts(c.audio, times, false, &starts, &ui32Missing));
        ASSERT_EQ(starts.size(), c.segments) << c.pszName;
        for (size_t k = 1; k < starts.size(); ++k) {
            double dStart = c.audio.Seconds(c.audio.PresentationTime(starts[k]));
            double dFrame = 1024.0 / c.audio.ui32TimeScale;
            EXPECT_LE(fabs(dStart - times[k]), dFrame / 2 + 1e-9) << c.pszName << " " << k;
        }
        std::vector<CSegment> segments = MakeSegments(c.audio, starts);
        EXPECT_EQ(SumDurations(segments), c.audio.Duration()) << c.pszName;
    }
}

// The peak is the highest segment bit rate, the average the whole track's;
// a segment's whole size counts once known.
TEST(SegmentPlan, BitratesArePeakSegmentAndAverage)
{
    CTrackTimeline video = Video(1000, 40, 100, 25);  // 4 s, 1 s segments
    std::vector<CSegment> segments = MakeSegments(video, PlanSegmentStarts(video, 1.0, true));
    ASSERT_EQ(segments.size(), 4u);
    // Each second: one 1000-byte key frame and 24 frames of 100 bytes.
    CBitrates bitrates = MeasureBitrates(segments, 1000);
    EXPECT_EQ(bitrates.ui64Peak, 3400u * 8);
    EXPECT_EQ(bitrates.ui64Average, 3400u * 8);
    segments[2].ui64Size = 6800;  // with its boxes
    bitrates = MeasureBitrates(segments, 1000);
    EXPECT_EQ(bitrates.ui64Peak, 6800u * 8);
    EXPECT_EQ(bitrates.ui64Average, (3400u * 3 + 6800) * 8 / 4);
    // A short last segment has the highest rate: the peak says so.
    CTrackTimeline tail = Video(1000, 40, 105, 25);
    segments = MakeSegments(tail, PlanSegmentStarts(tail, 1.0, true));
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(MeasureBitrates(segments, 1000).ui64Peak, (1000u + 400) * 8 * 1000 / 200);
}
