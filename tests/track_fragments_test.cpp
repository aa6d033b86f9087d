// The track object on fragmented movies: hand-made files that place the data
// of their runs in every way the fragment headers allow (base offsets, the
// fragment's start, runs and track fragments that follow each other), take
// sizes, durations and flags from the run, the fragment header or "trex",
// mix samples of the movie box with samples of fragments, and claim more
// than they hold. Every sample's bytes, times and sync flag are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "TestSupport.h"
#include "file/Mp4FileImpl.h"
#include "interface/mp4kit.h"
#include "track/Mp4TrackImpl.h"

namespace {

// ---------------------------------------------------------------------------
// Reading them back

FilePtr Open(const std::string& strPath)
{
    MP4Err err = MP4ErrNone;
    FilePtr file = OpenMovie(strPath, &err);
    EXPECT_EQ(err, MP4ErrNone);
    return file;
}

struct ExpectedSample {
    uint32_t ui32Size;
    uint8_t ui8Byte;
    uint64_t ui64Decode, ui64Composition;
    bool bSync;
};

void ExpectTrack(CMp4File* pFile, uint32_t ui32Index, const std::vector<ExpectedSample>& expected)
{
    SCOPED_TRACE("track " + std::to_string(ui32Index));
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(pFile->GetTrack(ui32Index, &pTrack), MP4ErrNone);
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    EXPECT_EQ(ui32Count, expected.size());
    auto* pImpl = dynamic_cast<CMp4TrackImpl*>(pTrack);
    ASSERT_NE(pImpl, nullptr);
    for (uint32_t n = 1; n <= expected.size() && n <= ui32Count; ++n) {
        SCOPED_TRACE("sample " + std::to_string(n));
        const ExpectedSample& e = expected[n - 1];
        Bytes buffer(64);
        uint32_t ui32Size = 0;
        ASSERT_EQ(pTrack->ReadSample(n, uint32_t(buffer.size()), &ui32Size, buffer.data()),
                  MP4ErrNone);
        EXPECT_EQ(ui32Size, e.ui32Size);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + ui32Size), Bytes(e.ui32Size, e.ui8Byte));
        uint64_t ui64Decode = 0, ui64Composition = 0;
        EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Decode), MP4ErrNone);
        EXPECT_EQ(pTrack->GetSampleCompositionTime(n, &ui64Composition), MP4ErrNone);
        EXPECT_EQ(ui64Decode, e.ui64Decode);
        EXPECT_EQ(ui64Composition, e.ui64Composition);
        bool bSync = false;
        EXPECT_EQ(pImpl->IsSyncSample(n, &bSync), MP4ErrNone);
        EXPECT_EQ(bSync, e.bSync);
        uint32_t ui32Found = 0;
        EXPECT_EQ(pTrack->FindSampleByDecodeTime(e.ui64Decode, &ui32Found), MP4ErrNone);
        EXPECT_EQ(ui32Found, n);
    }
    uint32_t ui32Size = 0;
    EXPECT_EQ(pTrack->GetSampleSize(uint32_t(expected.size()) + 1, &ui32Size), MP4ErrNotAvailable);
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
}

// A fragment of track 1 with one run of the samples, its data right behind
// the "moof" (default-base-is-moof and a data offset).
FragmentMaker OneRun(const std::vector<RunSample>& samples, uint32_t ui32RunFlags = 0x001)
{
    return [samples, ui32RunFlags](uint64_t ui64Moof, uint64_t ui64Data) {
        return MakeBox(
            "moof",
            MakeBox("traf",
                    Cat({MakeFullBox("tfhd", 0, 0x020000, Be32(1)),
                         Trun(0, ui32RunFlags, int32_t(ui64Data - ui64Moof), 0, samples)})));
    };
}

// ---------------------------------------------------------------------------

TEST(TrackFragments, RunDataIsPlacedAsTheFragmentHeadersSay)
{
    FragmentedFile f;
    f.tracks.resize(2);
    f.tracks[0].ui32Id = 1;
    f.tracks[0].trex = Trex(1, 100, 0, kNonSync);
    f.tracks[1].ui32Id = 2;
    f.tracks[1].ui32TimeScale = 8000;
    f.tracks[1].trex = Trex(2, 160, 5, kSync);

    // Fragment 1: the first track fragment takes the moof's start as its base
    // and has two runs, the second following the first; the second track
    // fragment (no base of its own) follows the first one's data.
    Bytes data1 = Cat({SampleBytes({3, 4}, 10), SampleBytes({6}, 12), SampleBytes({5, 5}, 50)});
    f.fragments.push_back(
        {[](uint64_t ui64Moof, uint64_t ui64Data) {
             int32_t i32Offset = int32_t(ui64Data - ui64Moof);
             Bytes traf1 = MakeBox(
                 "traf", Cat({MakeFullBox("tfhd", 0, 0x10, Cat({Be32(1), Be32(6)})),
                              Trun(0, 0x205, i32Offset, kSync, {{0, 3, 0, 0}, {0, 4, 0, 0}}),
                              Trun(0, 0x000, 0, 0, {{}})}));
             Bytes traf2 = MakeBox(
                 "traf", Cat({MakeFullBox("tfhd", 0, 0, Be32(2)), Trun(0, 0x000, 0, 0, {{}, {}})}));
             return MakeBox("moof", Cat({MakeFullBox("mfhd", 0, 0, Be32(1)), traf1, traf2}));
         },
         data1});

    // Fragment 2: the video's data counts from the moof (default-base-is-
    // moof) and its decode time jumps ahead; the audio names an absolute base
    // and comes first in the data.
    Bytes data2 = Cat({SampleBytes({7}, 52), SampleBytes({2, 8}, 13)});
    f.fragments.push_back(
        {[](uint64_t ui64Moof, uint64_t ui64Data) {
             int32_t i32Offset = int32_t(ui64Data - ui64Moof) + 7;
             Bytes traf1 = MakeBox(
                 "traf",
                 Cat({MakeFullBox("tfhd", 0, 0x020008, Cat({Be32(1), Be32(40)})),
                      MakeFullBox("tfdt", 1, 0, Be64(1000)),
                      Trun(0, 0x601, i32Offset, 0, {{0, 2, kSync, 0}, {0, 8, kNonSync, 0}})}));
             Bytes traf2 = MakeBox(
                 "traf", Cat({MakeFullBox("tfhd", 0, 0x000001, Cat({Be32(2), Be64(ui64Data)})),
                              MakeFullBox("tfdt", 0, 0, Be32(320)),
                              Trun(0, 0x300, 0, 0, {{80, 7, 0, 0}})}));
             return MakeBox("moof", Cat({MakeFullBox("mfhd", 0, 0, Be32(2)), traf1, traf2}));
         },
         data2});

    FilePtr file = Open(f.Write("placed.mp4"));
    ExpectTrack(file.get(), 1,
                {{3, 10, 0, 0, true},
                 {4, 11, 100, 100, false},
                 {6, 12, 200, 200, false},
                 {2, 13, 1000, 1000, true},
                 {8, 14, 1040, 1040, false}});
    ExpectTrack(file.get(), 2,
                {{5, 50, 0, 0, true}, {5, 51, 160, 160, true}, {7, 52, 320, 320, true}});
}

TEST(TrackFragments, FragmentsFollowTheSamplesOfTheMovieBox)
{
    // Two samples in the movie box, then fragments without decode times of
    // their own: they start where the movie box's samples end. An empty edit
    // of 50 ms delays every sample by 500 ticks of the media's 10 kHz.
    FragmentedFile f;
    f.tracks.resize(1);
    f.tracks[0].ui32TimeScale = 10000;
    f.tracks[0].movieSizes = {4, 4};
    f.tracks[0].ui32MovieDelta = 400;
    f.tracks[0].edts =
        MakeBox("edts", MakeFullBox("elst", 0, 0,
                                    Cat({Be32(2), Be32(50), Be32(0xFFFFFFFF), Be16(1), Be16(0),
                                         Be32(1000), Be32(0), Be16(1), Be16(0)})));
    f.tracks[0].trex = Trex(1, 400, 3, kSync);
    f.movieData = SampleBytes({4, 4}, 1);
    for (uint8_t ui8Fragment = 0; ui8Fragment < 2; ++ui8Fragment) {
        f.fragments.push_back(
            {[](uint64_t ui64Moof, uint64_t ui64Data) {
                 Bytes traf = MakeBox(
                     "traf", Cat({MakeFullBox("tfhd", 0, 0x020000, Be32(1)),
                                  Trun(0, 0x001, int32_t(ui64Data - ui64Moof), 0, {{}, {}})}));
                 return MakeBox("moof", traf);
             },
             SampleBytes({3, 3}, uint8_t(3 + 2 * ui8Fragment))});
    }
    FilePtr file = Open(f.Write("mixed.mp4"));
    ExpectTrack(file.get(), 1,
                {{4, 1, 500, 500, true},
                 {4, 2, 900, 900, true},
                 {3, 3, 1300, 1300, true},
                 {3, 4, 1700, 1700, true},
                 {3, 5, 2100, 2100, true},
                 {3, 6, 2500, 2500, true}});
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(file->GetTrack(1, &pTrack), MP4ErrNone);
    // The track lasts until its last sample ends: 2900 ticks, 290 ms.
    uint64_t ui64Duration = 0;
    EXPECT_EQ(pTrack->GetDuration(&ui64Duration), MP4ErrNone);
    EXPECT_EQ(ui64Duration, 290u);
    EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
}

TEST(TrackFragments, CompositionOffsetsAndSyncSearchesSpanTheFragments)
{
    // Reordered frames: a version 1 run with a negative offset (composed
    // before its decode time, clamped at 0), then a version 0 run.
    FragmentedFile f;
    f.tracks.resize(1);
    f.tracks[0].trex = Trex(1, 10, 1, kNonSync);
    f.fragments.push_back(
        {[](uint64_t ui64Moof, uint64_t ui64Data) {
             return MakeBox("moof",
                            MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0x020000, Be32(1)),
                                                 Trun(1, 0x805, int32_t(ui64Data - ui64Moof), kSync,
                                                      {{0, 0, 0, uint32_t(-10)},
                                                       {0, 0, 0, 20},
                                                       {0, 0, 0, uint32_t(-10)}})})));
         },
         SampleBytes({1, 1, 1}, 1)});
    f.fragments.push_back(
        {[](uint64_t ui64Moof, uint64_t ui64Data) {
             return MakeBox(
                 "moof",
                 MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0x020000, Be32(1)),
                                      Trun(0, 0x805, int32_t(ui64Data - ui64Moof), kSync,
                                           {{0, 0, 0, 10}, {0, 0, 0, 30}, {0, 0, 0, 0}})})));
         },
         SampleBytes({1, 1, 1}, 4)});
    FilePtr file = Open(f.Write("reordered.mp4"));
    ExpectTrack(file.get(), 1,
                {{1, 1, 0, 0, true},
                 {1, 2, 10, 30, false},
                 {1, 3, 20, 10, false},
                 {1, 4, 30, 40, true},
                 {1, 5, 40, 70, false},
                 {1, 6, 50, 50, false}});
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(file->GetTrack(1, &pTrack), MP4ErrNone);
    struct Search {
        uint64_t ui64Time;
        uint32_t ui32Composed, ui32Sync;
    };
    for (const Search& s : {Search{25, 3, 1}, Search{45, 4, 4}, Search{75, 5, 4}}) {
        SCOPED_TRACE(s.ui64Time);
        uint32_t ui32Sample = 0;
        EXPECT_EQ(pTrack->FindSampleByCompositionTime(s.ui64Time, &ui32Sample), MP4ErrNone);
        EXPECT_EQ(ui32Sample, s.ui32Composed);
        EXPECT_EQ(pTrack->FindSyncSample(s.ui64Time, &ui32Sample), MP4ErrNone);
        EXPECT_EQ(ui32Sample, s.ui32Sync);
    }
    EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
}

// A run says how long each sample lasts: the last one ends by its own
// duration, not by the step before it, and so where the media does.
TEST(TrackFragments, TheLastFragmentSampleEndsByItsOwnDuration)
{
    FragmentedFile f;
    f.tracks.resize(1);
    f.tracks[0].trex = Trex(1, 0, 1, kSync);
    f.fragments.push_back({[](uint64_t ui64Moof, uint64_t ui64Data) {
                               return MakeBox(
                                   "moof",
                                   MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0x020000, Be32(1)),
                                                        Trun(0, 0x101, int32_t(ui64Data - ui64Moof),
                                                             0, {{400}, {400}, {100}})})));
                           },
                           SampleBytes({1, 1, 1}, 1)});
    FilePtr file = Open(f.Write("short-last.mp4"));
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(file->GetTrack(1, &pTrack), MP4ErrNone);
    uint64_t ui64End = 0, ui64MediaDuration = 0;
    EXPECT_EQ(static_cast<CMp4TrackImpl*>(pTrack)->GetEndTime(&ui64End), MP4ErrNone);
    EXPECT_EQ(ui64End, 900u);
    EXPECT_EQ(pTrack->GetMediaDuration(&ui64MediaDuration), MP4ErrNone);
    EXPECT_EQ(ui64MediaDuration, ui64End);
    EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
}

TEST(TrackFragments, FragmentsThatCannotBeIndexedFailOrArePassedOver)
{
    // One fragment per track fragment given.
    auto fragmented = [](const std::vector<Bytes>& trafs) {
        FragmentedFile f;
        f.tracks.resize(1);
        f.tracks[0].trex = Trex(1, 10, 1, kSync);
        for (const Bytes& traf : trafs) {
            f.fragments.push_back({[traf](uint64_t, uint64_t) { return MakeBox("moof", traf); },
                                   SampleBytes({1}, 1)});
        }
        return f;
    };
    Bytes plain =
        MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0, Be32(1)), Trun(0, 0, 0, 0, {{}})}));
    struct Case {
        const char* pszName;
        std::vector<Bytes> trafs;
        MP4Err iOpen;
        uint32_t ui32Samples;
        uint64_t ui64LastDecode;
    };
    const Case kCases[] = {
        // A run without per-sample fields claims more samples than the file
        // has bytes: no index is built for them.
        {"claims four billion samples",
         {MakeBox("traf",
                  Cat({MakeFullBox("tfhd", 0, 0, Be32(1)), Trun(0, 0, 0, 0, {}, 0xFFFFFFF0)}))},
         MP4ErrBadBoxSize,
         0,
         0},
        {"data before the start of the file",
         {MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0x020000, Be32(1)),
                               Trun(0, 0x001, -100000, 0, {{}})}))},
         MP4ErrInvalidValue,
         0,
         0},
        // Nothing says whose samples these are.
        {"no fragment header", {plain, MakeBox("traf", Trun(0, 0, 0, 0, {{}}))}, MP4ErrNone, 1, 0},
        {"another track's fragment",
         {MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0, Be32(7)), Trun(0, 0, 0, 0, {{}})}))},
         MP4ErrNone,
         0,
         0},
        // A decode time before the end of what came first cannot send the
        // track back in time; a later one is kept.
        {"decode time backwards",
         {plain, plain,
          MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0, Be32(1)),
                               MakeFullBox("tfdt", 0, 0, Be32(5)), Trun(0, 0, 0, 0, {{}})}))},
         MP4ErrNone,
         3,
         20},
        {"decode time ahead",
         {plain,
          MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0, Be32(1)),
                               MakeFullBox("tfdt", 0, 0, Be32(500)), Trun(0, 0, 0, 0, {{}})}))},
         MP4ErrNone,
         2,
         500},
        // Times that pass 2^64 would run backwards: the track cannot be
        // read, the file still opens.
        {"decode times past 2^64",
         {MakeBox("traf",
                  Cat({MakeFullBox("tfhd", 0, 0, Be32(1)),
                       MakeFullBox("tfdt", 1, 0, Be64(UINT64_MAX - 5)), Trun(0, 0, 0, 0, {}, 2)}))},
         MP4ErrTimeOrder,
         0,
         0},
        // Samples of no bytes that the run does not list one by one are
        // backed by nothing but the run box: at most one per byte of it.
        {"zero-size samples the run box cannot hold",
         {MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0x10, Cat({Be32(1), Be32(0)})),
                               Trun(0, 0, 0, 0, {}, 100)}))},
         MP4ErrBadBoxSize,
         0,
         0},
        {"zero-size samples the run box holds",
         {MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0x10, Cat({Be32(1), Be32(0)})),
                               Trun(0, 0, 0, 0, {}, 16)}))},
         MP4ErrNone,
         16,
         150},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        FilePtr file = Open(fragmented(c.trafs).Write("hostile.mp4"));
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->GetTrack(1, &pTrack), c.iOpen);
        if (pTrack == nullptr) {
            continue;
        }
        uint32_t ui32Count = 0;
        EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
        EXPECT_EQ(ui32Count, c.ui32Samples);
        uint64_t ui64Decode = 0;
        if (ui32Count > 0) {
            EXPECT_EQ(pTrack->GetSampleDecodeTime(ui32Count, &ui64Decode), MP4ErrNone);
            EXPECT_EQ(ui64Decode, c.ui64LastDecode);
        }
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    }
}

}  // namespace

// Every fragment sample counts as at least a byte of the file, whatever
// track it belongs to: the tracks together may claim no more samples than
// the file has bytes.
TEST(TrackFragments, TheTracksTogetherClaimNoMoreSamplesThanTheFileHasBytes)
{
    auto file = [](uint32_t ui32Count) {
        FragmentedFile f;
        f.tracks.resize(2);
        for (uint32_t t = 0; t < 2; ++t) {
            f.tracks[t].ui32Id = t + 1;
            f.tracks[t].trex = Trex(t + 1, 10, 1, kSync);
        }
        f.fragments.push_back(
            {[ui32Count](uint64_t, uint64_t) {
                 Bytes trafs;
                 for (uint32_t t = 1; t <= 2; ++t) {
                     trafs = Cat({trafs, MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0, Be32(t)),
                                                              Trun(0, 0, 0, 0, {}, ui32Count)}))});
                 }
                 return MakeBox("moof", trafs);
             },
             SampleBytes({1}, 1)});
        return f;
    };
    // Each track claims three fifths of the bytes: the first one gets them.
    uint32_t ui32Count = uint32_t(file(0).FileBytes().size() * 3 / 5);
    FilePtr opened = Open(file(ui32Count).Write("two-claims.mp4"));
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(opened->GetTrack(1, &pTrack), MP4ErrNone);
    uint32_t ui32Samples = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Samples), MP4ErrNone);
    EXPECT_EQ(ui32Samples, ui32Count);
    EXPECT_EQ(opened->ReleaseTrack(pTrack), MP4ErrNone);
    EXPECT_EQ(opened->GetTrack(2, &pTrack), MP4ErrBadBoxSize);
}

// Runs that claim the same bytes would have them copied again and again; runs
// that lie apart may still come in any order.
TEST(TrackFragments, SampleRangesThatOverlapAreRefused)
{
    struct Case {
        const char* pszName;
        bool bOverlap;
    };
    for (const Case& c : {Case{"three fragments over the same bytes", true},
                          Case{"tracks whose data come in the other order", false}}) {
        SCOPED_TRACE(c.pszName);
        FragmentedFile f;
        f.tracks.resize(2);
        for (uint32_t t = 0; t < 2; ++t) {
            f.tracks[t].ui32Id = t + 1;
            f.tracks[t].trex = Trex(t + 1, 10, 2, kSync);
        }
        auto firstData = std::make_shared<uint64_t>(0);
        if (c.bOverlap) {
            for (int i = 0; i < 3; ++i) {
                f.fragments.push_back(
                    {[firstData](uint64_t, uint64_t ui64Data) {
                         if (*firstData == 0) {
                             *firstData = ui64Data;
                         }
                         // The first fragment's data, named by its place in the
                         // file: the first call only measures.
                         Bytes tfhd = MakeFullBox("tfhd", 0, 1, Cat({Be32(1), Be64(*firstData)}));
                         return MakeBox("moof",
                                        MakeBox("traf", Cat({tfhd, Trun(0, 0, 0, 0, {}, 2)})));
                     },
                     SampleBytes({2, 2}, 1)});
            }
        } else {
            // Track 2's sample lies first in the data, track 1's behind it.
            f.fragments.push_back(
                {[](uint64_t, uint64_t ui64Data) {
                     Bytes traf1 = MakeBox(
                         "traf", Cat({MakeFullBox("tfhd", 0, 1, Cat({Be32(1), Be64(ui64Data + 2)})),
                                      Trun(0, 0, 0, 0, {}, 1)}));
                     Bytes traf2 = MakeBox(
                         "traf", Cat({MakeFullBox("tfhd", 0, 1, Cat({Be32(2), Be64(ui64Data)})),
                                      Trun(0, 0, 0, 0, {}, 1)}));
                     return MakeBox("moof", Cat({traf1, traf2}));
                 },
                 Cat({SampleBytes({2}, 7), SampleBytes({2}, 5)})});
        }
        FilePtr file = Open(f.Write("overlap.mp4"));
        CMp4Track* pTrack = nullptr;
        if (c.bOverlap) {
            EXPECT_EQ(file->GetTrack(1, &pTrack), MP4ErrInvalidValue);
            continue;
        }
        ExpectTrack(file.get(), 1, {{2, 5, 0, 0, true}});
        ExpectTrack(file.get(), 2, {{2, 7, 0, 0, true}});
    }
}

// A fragment whose data lies past the end of the file (a damaged one) keeps
// its samples and their times; they are not in the file, and none is read
// from elsewhere: not even from the start of the file when its place lies
// past what 64 bits hold.
TEST(TrackFragments, AFragmentWhoseDataLiesPastTheEndKeepsItsTimes)
{
    struct Case {
        const char* pszName;
        uint64_t ui64Base;
        int32_t i32Offset;
    };
    const Case kCases[] = {
        {"a gigabyte on", 1ull << 30, 0},
        {"past 2^64", 0xFFFFFFFFFFFFFF00ull, 0x200},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        FragmentedFile f;
        f.tracks.resize(1);
        f.tracks[0].trex = Trex(1, 1024, 1, kSync);
        for (uint32_t i = 0; i < 3; ++i) {
            f.fragments.push_back(
                {[i, c](uint64_t ui64Moof, uint64_t ui64Data) {
                     bool bDamaged = i == 1;
                     Bytes tfhd = bDamaged
                                      ? MakeFullBox("tfhd", 0, 1, Cat({Be32(1), Be64(c.ui64Base)}))
                                      : MakeFullBox("tfhd", 0, 0x020000, Be32(1));
                     int32_t i32Offset = bDamaged ? c.i32Offset : int32_t(ui64Data - ui64Moof);
                     return MakeBox(
                         "moof",
                         MakeBox("traf", Cat({tfhd, MakeFullBox("tfdt", 0, 0, Be32(2048 * i)),
                                              Trun(0, 0x001, i32Offset, 0, {{}})})));
                 },
                 SampleBytes({1}, uint8_t(i + 1))});
        }
        FilePtr file = Open(f.Write("past-the-end.mp4"));
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->GetTrack(1, &pTrack), MP4ErrNone);
        auto* pImpl = static_cast<CMp4TrackImpl*>(pTrack);
        uint32_t ui32Count = 0;
        EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
        EXPECT_EQ(ui32Count, 3u);
        for (uint32_t n = 1; n <= 3 && n <= ui32Count; ++n) {
            SCOPED_TRACE(n);
            uint64_t ui64Decode = 0, ui64Composition = 0;
            EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Decode), MP4ErrNone);
            EXPECT_EQ(pTrack->GetSampleCompositionTime(n, &ui64Composition), MP4ErrNone);
            EXPECT_EQ(ui64Decode, 2048u * (n - 1));
            EXPECT_EQ(ui64Composition, ui64Decode);
            bool bInFile = false;
            EXPECT_EQ(pImpl->IsSampleInFile(n, &bInFile), MP4ErrNone);
            EXPECT_EQ(bInFile, n != 2);
            uint8_t ui8Byte = 0;
            uint32_t ui32Size = 0;
            EXPECT_EQ(pTrack->ReadSample(n, 1, &ui32Size, &ui8Byte),
                      n == 2 ? MP4ErrFileIo : MP4ErrNone);
            if (n != 2) {
                EXPECT_EQ(ui8Byte, n);
            }
        }
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    }
}

// The random access index at the end of a fragmented file is of no use to a
// reader that reads every fragment: one that claims more than it holds is
// ignored (the file says why), one that holds what it claims is passed over.
TEST(TrackFragments, ARandomAccessIndexThatLiesIsIgnored)
{
    FragmentedFile f;
    f.tracks.resize(1);
    f.tracks[0].trex = Trex(1, 10, 1, kSync);
    for (uint8_t i = 0; i < 2; ++i) {
        f.fragments.push_back({OneRun({{}}), SampleBytes({1}, uint8_t(i + 1))});
    }
    auto index = [](uint32_t ui32Claimed, const Bytes& entries) {
        Bytes tfra = MakeFullBox("tfra", 1, 0, Cat({Be32(1), Be32(0), Be32(ui32Claimed), entries}));
        return MakeBox("mfra",
                       Cat({tfra, MakeFullBox("mfro", 0, 0, Be32(uint32_t(tfra.size() + 24)))}));
    };
    struct Case {
        const char* pszName;
        Bytes mfra;
        MP4Err iIgnored;
    };
    const Case kCases[] = {
        {"2^32-1 entries claimed", index(0xFFFFFFFF, {}), MP4ErrBadBoxSize},
        {"the entries it claims", index(1, Cat({Be64(0), Be64(100), Bytes{1, 1, 1}})), MP4ErrNone},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = TempPath("index.mp4");
        WriteFileBytes(strPath, Cat({f.FileBytes(), c.mfra}));
        FilePtr file = Open(strPath);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(static_cast<CMp4FileImpl*>(file.get())->GetIgnoredIndexError(), c.iIgnored);
        ExpectTrack(file.get(), 1, {{1, 1, 0, 0, true}, {1, 2, 10, 10, true}});
    }
}

// The layout of a fragmented file is told by its boxes as they lie, though
// the fragments are not kept as boxes: a "wide" box with a fragment behind
// it does not stand right in front of the media data.
TEST(TrackFragments, TheLayoutIsAsTheBoxesLieWithTheFragmentsLeftOut)
{
    FragmentedFile f;
    f.tracks.resize(1);
    f.tracks[0].trex = Trex(1, 10, 1, kSync);
    f.fragments.push_back({OneRun({{}}), SampleBytes({1}, 1)});
    Bytes file = f.FileBytes();
    // The movie box's empty media data becomes a "wide" box of the same size,
    // so the fragment behind it keeps its place.
    const Bytes kEmpty = Cat({Be32(8), Text("mdat")});
    auto at = std::search(file.begin(), file.end(), kEmpty.begin(), kEmpty.end());
    ASSERT_NE(at, file.end());
    std::copy(kEmpty.begin(), kEmpty.begin() + 4, at);
    const Bytes kWide = Text("wide");
    std::copy(kWide.begin(), kWide.end(), at + 4);
    std::string strPath = TempPath("wide-fragment.mp4");
    WriteFileBytes(strPath, file);
    FilePtr opened = Open(strPath);
    uint32_t ui32Layout = 0;
    ASSERT_EQ(opened->GetFileLayout(&ui32Layout), MP4ErrNone);
    EXPECT_EQ(ui32Layout, uint32_t(MP4FileLayoutMovieFirst));
    ExpectTrack(opened.get(), 1, {{1, 1, 0, 0, true}});
}
