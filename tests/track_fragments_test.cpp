// The track object on fragmented movies: hand-made files that place the data
// of their runs in every way the fragment headers allow (base offsets, the
// fragment's start, runs and track fragments that follow each other), take
// sizes, durations and flags from the run, the fragment header or "trex",
// mix samples of the movie box with samples of fragments, and claim more
// than they hold. Every sample's bytes, times and sync flag are checked.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "interface/mp4kit.h"
#include "track/Mp4TrackImpl.h"

namespace {

// ---------------------------------------------------------------------------
// Building fragmented files

Bytes Zeros(size_t n)
{
    return Bytes(n, 0);
}

const Bytes kMatrix = Cat({Be32(0x00010000), Be32(0), Be32(0), Be32(0), Be32(0x00010000), Be32(0),
                           Be32(0), Be32(0), Be32(0x40000000)});

Bytes Table(const char* pszType, const std::vector<uint32_t>& words, uint32_t ui32Count)
{
    Bytes payload = Be32(ui32Count);
    for (uint32_t w : words) {
        payload = Cat({payload, Be32(w)});
    }
    return MakeFullBox(pszType, 0, 0, payload);
}

// What the movie box holds of a track: its ID, media time scale, the
// samples of its own table (sizes and one common step) and its edit.
struct TrackSpec {
    uint32_t ui32Id = 1;
    uint32_t ui32TimeScale = 1000;
    std::vector<uint32_t> movieSizes;
    uint32_t ui32MovieDelta = 0;
    Bytes edts;
    Bytes trex;  // empty: the track has none
};

Bytes Trak(const TrackSpec& spec, uint32_t ui32MovieDataOffset)
{
    Bytes tkhd = MakeFullBox("tkhd", 0, 1,
                             Cat({Be32(0), Be32(0), Be32(spec.ui32Id), Be32(0), Be32(0), Zeros(8),
                                  Zeros(8), kMatrix, Be32(0), Be32(0)}));
    Bytes mdhd = MakeFullBox(
        "mdhd", 0, 0,
        Cat({Be32(0), Be32(0), Be32(spec.ui32TimeScale), Be32(0), Be16(0x55C4), Be16(0)}));
    Bytes hdlr =
        MakeFullBox("hdlr", 0, 0, Cat({Be32(0), Text("vide"), Zeros(12), Text("v"), Zeros(1)}));
    Bytes entry = MakeBox(
        "mp4v", Cat({Zeros(6), Be16(1), Zeros(16), Be16(176), Be16(144), Be32(0x00480000),
                     Be32(0x00480000), Be32(0), Be16(1), Zeros(32), Be16(0x18), Be16(0xFFFF)}));
    uint32_t ui32Count = uint32_t(spec.movieSizes.size());
    Bytes stts =
        ui32Count == 0 ? Table("stts", {}, 0) : Table("stts", {ui32Count, spec.ui32MovieDelta}, 1);
    Bytes stsc = ui32Count == 0 ? Table("stsc", {}, 0) : Table("stsc", {1, ui32Count, 1}, 1);
    Bytes sizes = Cat({Be32(0), Be32(ui32Count)});
    for (uint32_t s : spec.movieSizes) {
        sizes = Cat({sizes, Be32(s)});
    }
    Bytes stsz = MakeFullBox("stsz", 0, 0, sizes);
    Bytes stco = ui32Count == 0 ? Table("stco", {}, 0) : Table("stco", {ui32MovieDataOffset}, 1);
    Bytes stbl = MakeBox(
        "stbl", Cat({MakeFullBox("stsd", 0, 0, Cat({Be32(1), entry})), stts, stsc, stsz, stco}));
    Bytes minf = MakeBox("minf", Cat({MakeFullBox("vmhd", 0, 1, Zeros(8)), stbl}));
    return MakeBox("trak", Cat({tkhd, spec.edts, MakeBox("mdia", Cat({mdhd, hdlr, minf}))}));
}

Bytes Trex(uint32_t ui32Track, uint32_t ui32Duration, uint32_t ui32Size, uint32_t ui32Flags)
{
    return MakeFullBox(
        "trex", 0, 0,
        Cat({Be32(ui32Track), Be32(1), Be32(ui32Duration), Be32(ui32Size), Be32(ui32Flags)}));
}

// Sample flags: a sync sample (depends on no other) and one that is not.
constexpr uint32_t kSync = 0x02000000;
constexpr uint32_t kNonSync = 0x01010000;

struct RunSample {
    uint32_t ui32Duration = 0, ui32Size = 0, ui32Flags = 0, ui32Offset = 0;
};

Bytes Trun(uint8_t ui8Version, uint32_t ui32Flags, int32_t i32DataOffset, uint32_t ui32FirstFlags,
           const std::vector<RunSample>& samples, uint32_t ui32Count = UINT32_MAX)
{
    Bytes payload = Be32(ui32Count == UINT32_MAX ? uint32_t(samples.size()) : ui32Count);
    if (ui32Flags & 0x001) {
        payload = Cat({payload, Be32(uint32_t(i32DataOffset))});
    }
    if (ui32Flags & 0x004) {
        payload = Cat({payload, Be32(ui32FirstFlags)});
    }
    for (const RunSample& s : samples) {
        const uint32_t aui32Fields[] = {s.ui32Duration, s.ui32Size, s.ui32Flags, s.ui32Offset};
        for (int f = 0; f < 4; ++f) {
            if (ui32Flags & (0x100u << f)) {
                payload = Cat({payload, Be32(aui32Fields[f])});
            }
        }
    }
    return MakeFullBox("trun", ui8Version, ui32Flags, payload);
}

// A fragmented file: "ftyp", "moov" with the tracks (their own samples in an
// "mdat" behind it) and "mvex", then one "moof" + "mdat" pair per fragment.
// A fragment is made from where it starts and where its data starts, since
// its offsets depend on both; sample bytes are filled in by the test.
using FragmentMaker = std::function<Bytes(uint64_t ui64MoofStart, uint64_t ui64DataStart)>;

struct FragmentedFile {
    std::vector<TrackSpec> tracks;
    Bytes movieData;
    std::vector<std::pair<FragmentMaker, Bytes>> fragments;  // moof, then its mdat payload

    Bytes FileBytes() const
    {
        Bytes ftyp = MakeBox("ftyp", Cat({Text("iso6"), Be32(0), Text("iso6")}));
        auto movie = [&](uint32_t ui32DataOffset) {
            Bytes trex, traks;
            for (const TrackSpec& t : tracks) {
                traks = Cat({traks, Trak(t, ui32DataOffset)});
                trex = Cat({trex, t.trex});
            }
            Bytes mvhd = MakeFullBox("mvhd", 0, 0,
                                     Cat({Be32(0), Be32(0), Be32(1000), Be32(0), Be32(0x00010000),
                                          Be16(0x0100), Zeros(10), kMatrix, Zeros(24), Be32(9)}));
            return MakeBox("moov", Cat({mvhd, traks, MakeBox("mvex", trex)}));
        };
        uint32_t ui32MovieSize = uint32_t(movie(0).size());
        Bytes file = Cat(
            {ftyp, movie(uint32_t(ftyp.size()) + ui32MovieSize + 8), MakeBox("mdat", movieData)});
        for (const auto& fragment : fragments) {
            uint64_t ui64Start = file.size();
            uint64_t ui64MoofSize = fragment.first(ui64Start, 0).size();
            file = Cat({file, fragment.first(ui64Start, ui64Start + ui64MoofSize + 8),
                        MakeBox("mdat", fragment.second)});
        }
        return file;
    }

    std::string Write(const std::string& strName) const
    {
        std::string strPath = TempPath(strName);
        WriteFileBytes(strPath, FileBytes());
        return strPath;
    }
};

// Samples of these sizes, sample i made of the byte ui8First + i.
Bytes SampleBytes(const std::vector<uint32_t>& sizes, uint8_t ui8First)
{
    Bytes out;
    for (size_t i = 0; i < sizes.size(); ++i) {
        out.insert(out.end(), sizes[i], uint8_t(ui8First + i));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Reading them back

struct FileCloser {
    void operator()(CMp4File* pFile) const
    {
        (void)pFile->Close();
        CMp4File* pCopy = pFile;
        (void)CMp4File::destroyInstance(&pCopy);
    }
};
using FilePtr = std::unique_ptr<CMp4File, FileCloser>;

FilePtr Open(const std::string& strPath)
{
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    return FilePtr(pFile);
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
