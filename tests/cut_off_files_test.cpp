// Files as downloads leave them: cut off in the middle of their media data
// (or of a fragment), or with a few bytes of padding after the last box. The
// part that is there is read; the samples that were lost give errors of
// their own; the movie box stays strictly bounded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "TestSupport.h"
#include "file/Mp4FileImpl.h"
#include "interface/mp4kit.h"
#include "track/Mp4TrackImpl.h"

namespace {

Bytes Cut(const Bytes& bytes, size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + long(size));
}

// The movie box first, then the media data: what a progressive download has
// once it has started.
Bytes MovieFirst(const std::vector<uint32_t>& sizes)
{
    FragmentedFile f;
    f.tracks.resize(1);
    f.tracks[0].movieSizes = sizes;
    f.tracks[0].ui32MovieDelta = 100;
    f.bMovieExtends = false;
    f.movieData = SampleBytes(sizes, 1);
    return f.FileBytes();
}

TEST(CutOffFiles, TheLastTopLevelBoxIsTakenUpToTheEndOfTheFile)
{
    Bytes whole = MovieFirst({10, 10, 10, 10});
    Bytes fragment = MakeBox("moof", MakeBox("traf", MakeFullBox("tfhd", 0, 0, Be32(1))));
    struct Case {
        const char* pszName;
        Bytes bytes;
        MP4Err iOpen;
        uint32_t ui32LastType;  // of the last top-level box
        uint64_t ui64LastSize;
    };
    const Case kCases[] = {
        {"media data cut", Cut(whole, whole.size() - 15), MP4ErrNone, Mp4FourCC("mdat"), 33},
        {"media data cut after its header", Cut(whole, whole.size() - 40), MP4ErrNone,
         Mp4FourCC("mdat"), 8},
        // A cut fragment has lost what it describes: kept as a plain box.
        {"fragment cut", Cat({whole, Cut(fragment, fragment.size() - 3)}), MP4ErrNone,
         Mp4FourCC("moof"), fragment.size() - 3},
        {"movie box cut", Cut(whole, 300), MP4ErrBadBoxSize, 0, 0},
        {"4 zero bytes of padding", Cat({whole, Zeros(4)}), MP4ErrNone, Mp4FourCC("mdat"), 48},
        {"7 bytes of padding", Cat({whole, Bytes(7, 0xAB)}), MP4ErrNone, Mp4FourCC("mdat"), 48},
        // Eight zero bytes are a header of a box that runs to the end.
        {"8 zero bytes", Cat({whole, Zeros(8)}), MP4ErrNone, 0, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        WriteFileBytes(TempPath("cut.mp4"), c.bytes);
        MP4Err err = MP4ErrNone;
        FilePtr file = OpenMovie(TempPath("cut.mp4"), &err);
        ASSERT_EQ(err, c.iOpen);
        if (err != MP4ErrNone) {
            continue;
        }
        BoxList* pList = static_cast<CMp4FileImpl*>(file.get())->GetBoxList();
        CBox* pLast = nullptr;
        ASSERT_EQ(pList->GetBoxAt(pList->Count(), &pLast), MP4ErrNone);
        EXPECT_EQ(pLast->Type(), c.ui32LastType);
        uint64_t ui64Size = 0;
        ASSERT_EQ(pLast->GetSize(&ui64Size), MP4ErrNone);
        EXPECT_EQ(ui64Size, c.ui64LastSize);
        uint32_t ui32Tracks = 0;
        EXPECT_EQ(file->GetTrackCount(&ui32Tracks), MP4ErrNone);
        EXPECT_EQ(ui32Tracks, 1u);
    }
}

TEST(CutOffFiles, SamplesPastTheEndFailAloneAndTheOthersRead)
{
    struct Case {
        const char* pszName;
        TrackLayout layout;
        size_t cutBytes;     // taken off the end of the file
        uint32_t ui32Whole;  // samples that are still all there
    };
    TrackLayout table;
    table.movieSizes = {10, 11, 12, 13, 14};
    table.ui32MovieDelta = 100;
    // One size for all: nothing but the file's own claim bounds the count.
    TrackLayout constant;
    constant.ui32ConstantSize = 12;
    constant.ui32ConstantCount = 5;
    constant.ui32MovieDelta = 100;
    const Case kCases[] = {
        {"size table, cut in the fourth sample", table, 20, 3},
        {"size table, cut after the first sample", table, 50, 1},
        {"one size for all, cut in the fourth sample", constant, 20, 3},
        {"one size for all, nothing but the header left", constant, 60, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        FragmentedFile f;
        f.tracks = {c.layout};
        f.bMovieExtends = false;
        std::vector<uint32_t> sizes = c.layout.movieSizes;
        if (sizes.empty()) {
            sizes.assign(c.layout.ui32ConstantCount, c.layout.ui32ConstantSize);
        }
        f.movieData = SampleBytes(sizes, 1);
        Bytes whole = f.FileBytes();
        WriteFileBytes(TempPath("cut-samples.mp4"), Cut(whole, whole.size() - c.cutBytes));
        MP4Err err = MP4ErrNone;
        FilePtr file = OpenMovie(TempPath("cut-samples.mp4"), &err);
        ASSERT_EQ(err, MP4ErrNone);
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->GetTrack(1, &pTrack), MP4ErrNone);
        uint32_t ui32Count = 0;
        EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
        EXPECT_EQ(ui32Count, 5u);
        for (uint32_t n = 1; n <= 5; ++n) {
            SCOPED_TRACE(n);
            bool bInFile = false;
            EXPECT_EQ(static_cast<CMp4TrackImpl*>(pTrack)->IsSampleInFile(n, &bInFile), MP4ErrNone);
            EXPECT_EQ(bInFile, n <= c.ui32Whole);
            Bytes buffer(16);
            uint32_t ui32Size = 0;
            MP4Err errRead = pTrack->ReadSample(n, 16, &ui32Size, buffer.data());
            if (n <= c.ui32Whole) {
                ASSERT_EQ(errRead, MP4ErrNone);
                EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + ui32Size),
                          Bytes(sizes[n - 1], uint8_t(n)));
            } else {
                EXPECT_EQ(errRead, MP4ErrFileIo);
            }
            // Sizes and times are in the movie box, whole.
            EXPECT_EQ(pTrack->GetSampleSize(n, &ui32Size), MP4ErrNone);
            EXPECT_EQ(ui32Size, sizes[n - 1]);
            uint64_t ui64Decode = 0;
            EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Decode), MP4ErrNone);
            EXPECT_EQ(ui64Decode, 100u * (n - 1));
        }
        uint32_t ui32Missing = 0;
        EXPECT_EQ(static_cast<CMp4TrackImpl*>(pTrack)->CountSamplesNotInFile(&ui32Missing),
                  MP4ErrNone);
        EXPECT_EQ(ui32Missing, 5 - c.ui32Whole);
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    }
}

TEST(CutOffFiles, OneSizeForAllStillCannotClaimMoreThanTheFileCouldHold)
{
    struct Case {
        const char* pszName;
        uint32_t ui32Size, ui32Count;
    };
    // The file is some 600 bytes long, and about 20 bytes longer uncut.
    const Case kCases[] = {
        {"more samples than the file has bytes", 1, 100000},
        {"more bytes than the whole file would have", 1000, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        FragmentedFile f;
        f.tracks.resize(1);
        f.tracks[0].ui32ConstantSize = c.ui32Size;
        f.tracks[0].ui32ConstantCount = c.ui32Count;
        f.tracks[0].ui32MovieDelta = 100;
        f.bMovieExtends = false;
        f.movieData = Zeros(60);
        Bytes whole = f.FileBytes();
        WriteFileBytes(TempPath("claims.mp4"), Cut(whole, whole.size() - 20));
        MP4Err err = MP4ErrNone;
        FilePtr file = OpenMovie(TempPath("claims.mp4"), &err);
        ASSERT_EQ(err, MP4ErrNone);
        CMp4Track* pTrack = nullptr;
        EXPECT_EQ(file->GetTrack(1, &pTrack), MP4ErrBadBoxSize);
    }
}

TEST(CutOffFiles, ACutFragmentedFileKeepsTheWholeFragmentsSamples)
{
    Bytes whole = ReadFileBytes(FixturePath("fragmented.mp4"));
    std::vector<ProbePacket> video = ReadProbePackets("fragmented.mp4", 0);
    ASSERT_EQ(video.size(), 12u);
    // The second fragment (at 9656, 284 bytes) is followed by its media
    // data: six video samples, then the audio. Cut after the third video
    // sample.
    size_t cut = 9656 + 284 + 8 + 4652 + 247 + 301 + 10;
    WriteFileBytes(TempPath("cut-fragmented.mp4"), Cut(whole, cut));
    MP4Err err = MP4ErrNone;
    FilePtr file = OpenMovie(TempPath("cut-fragmented.mp4"), &err);
    ASSERT_EQ(err, MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(file->GetTrack(1, &pTrack), MP4ErrNone);
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    EXPECT_EQ(ui32Count, 12u);
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        SCOPED_TRACE(n);
        Bytes buffer(8192);
        uint32_t ui32Size = 0;
        MP4Err errRead = pTrack->ReadSample(n, uint32_t(buffer.size()), &ui32Size, buffer.data());
        if (n <= 9) {
            ASSERT_EQ(errRead, MP4ErrNone);
            EXPECT_EQ(Md5Hex(buffer.data(), ui32Size), video[n - 1].strMd5);
        } else {
            EXPECT_EQ(errRead, MP4ErrFileIo);
        }
    }
    EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
}

}  // namespace
