// A track's CMAF segments from the library (WriteInitSegment,
// WriteMediaSegment, WriteSegmentIndex): an init segment followed by the
// media segments is a fragmented file whose samples read back exactly as
// the track had them; the fragments are numbered and timed as asked; the
// index describes the segments as they are written; a size asked for
// alone is the size then written, and bad calls are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "boxes/FragmentBoxes.h"
#include "boxes/MovieBoxes.h"
#include "interface/mp4kit.h"

namespace {

struct FileCloser {
    void operator()(CMp4File* pFile) const
    {
        (void)pFile->Close();
        (void)CMp4File::destroyInstance(&pFile);
    }
};
using FilePtr = std::unique_ptr<CMp4File, FileCloser>;

FilePtr OpenRead(const std::string& strPath)
{
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone) << strPath;
    return FilePtr(pFile);
}

// A track, given back when the object goes.
class Track {
public:
    Track(CMp4File* pFile, uint32_t ui32Index) : m_pFile(pFile)
    {
        EXPECT_EQ(pFile->GetTrack(ui32Index, &m_pTrack), MP4ErrNone);
    }
    ~Track() { (void)m_pFile->ReleaseTrack(m_pTrack); }
    CMp4Track* operator->() { return m_pTrack; }
    CMp4Track* Get() { return m_pTrack; }

private:
    CMp4File* m_pFile;
    CMp4Track* m_pTrack = nullptr;
};

// Asks the size, then the bytes, of what the call makes.
template <class Make>
Bytes Made(const Make& make)
{
    uint32_t ui32Size = 0;
    EXPECT_EQ(make(0, &ui32Size, nullptr), MP4ErrBufferTooSmall);
    Bytes bytes(ui32Size);
    uint32_t ui32Written = 0;
    EXPECT_EQ(make(ui32Size, &ui32Written, bytes.data()), MP4ErrNone);
    EXPECT_EQ(ui32Written, ui32Size);
    return bytes;
}

Bytes InitSegment(CMp4Track* pTrack)
{
    return Made([&](uint32_t n, uint32_t* p, uint8_t* b) {
        return pTrack->WriteInitSegment(nullptr, n, p, b);
    });
}

Bytes MediaSegment(CMp4Track* pTrack, uint32_t ui32First, uint32_t ui32Last, uint32_t ui32Number,
                   uint32_t ui32FragmentDuration = 0)
{
    return Made([&](uint32_t n, uint32_t* p, uint8_t* b) {
        return pTrack->WriteMediaSegment(ui32First, ui32Last, ui32Number, ui32FragmentDuration,
                                         nullptr, n, p, b);
    });
}

// Segment starts at sync samples about every third of the track.
std::vector<uint32_t> Starts(CMp4Track* pTrack)
{
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    std::vector<uint32_t> starts = {1};
    for (uint32_t i = 2; i <= ui32Count; ++i) {
        uint32_t bSync = 0;
        EXPECT_EQ(pTrack->IsSyncSample(i, &bSync), MP4ErrNone);
        if (bSync && i - starts.back() >= ui32Count / 3) {
            starts.push_back(i);
        }
    }
    return starts;
}

// What a player needs of every sample, as the track reads it.
struct SampleFacts {
    uint32_t ui32Size;
    std::string strMd5;
    uint64_t ui64Decode;
    uint64_t ui64Composition;
    uint32_t bSync;
    bool operator==(const SampleFacts& o) const
    {
        return ui32Size == o.ui32Size && strMd5 == o.strMd5 && ui64Decode == o.ui64Decode &&
               ui64Composition == o.ui64Composition && bSync == o.bSync;
    }
};

std::vector<SampleFacts> Facts(CMp4Track* pTrack)
{
    std::vector<SampleFacts> facts;
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        SampleFacts f = {};
        EXPECT_EQ(pTrack->GetSampleSize(i, &f.ui32Size), MP4ErrNone);
        Bytes bytes(f.ui32Size);
        EXPECT_EQ(pTrack->ReadSample(i, f.ui32Size, &f.ui32Size, bytes.data()), MP4ErrNone);
        f.strMd5 = Md5Hex(bytes.data(), bytes.size());
        EXPECT_EQ(pTrack->GetSampleDecodeTime(i, &f.ui64Decode), MP4ErrNone);
        EXPECT_EQ(pTrack->GetSampleCompositionTime(i, &f.ui64Composition), MP4ErrNone);
        EXPECT_EQ(pTrack->IsSyncSample(i, &f.bSync), MP4ErrNone);
        facts.push_back(f);
    }
    return facts;
}

Bytes Description(CMp4Track* pTrack)
{
    return Made([&](uint32_t n, uint32_t* p, uint8_t* b) {
        return pTrack->GetSampleDescription(1, n, p, b);
    });
}

// The top-level boxes of a segment, through the factory.
std::vector<CBox*> TopBoxes(BoxList& list)
{
    std::vector<CBox*> boxes;
    for (uint32_t i = 1; i <= list.Count(); ++i) {
        CBox* pBox = nullptr;
        EXPECT_EQ(list.GetBoxAt(i, &pBox), MP4ErrNone);
        boxes.push_back(pBox);
    }
    return boxes;
}

template <class T>
T* Child(CBox* pParent, const char* pszType)
{
    CContainerBox* pContainer = dynamic_cast<CContainerBox*>(pParent);
    EXPECT_NE(pContainer, nullptr) << pszType;
    if (pContainer == nullptr) {
        return nullptr;
    }
    uint32_t ui32Type = (uint32_t(uint8_t(pszType[0])) << 24) |
                        (uint32_t(uint8_t(pszType[1])) << 16) |
                        (uint32_t(uint8_t(pszType[2])) << 8) | uint32_t(uint8_t(pszType[3]));
    CBox* pBox = nullptr;
    EXPECT_EQ(pContainer->FindChild(ui32Type, &pBox, 1), MP4ErrNone) << pszType;
    return dynamic_cast<T*>(pBox);
}

struct RoundTrip {
    const char* pszFixture;
    uint32_t ui32Track;
    uint32_t ui32FragmentDuration;
};

class SegmentRoundTrip : public testing::TestWithParam<RoundTrip> {};

}  // namespace

// The init segment and the media segments, one after the other, are a
// fragmented file of the track alone: the reader finds every sample with
// its bytes, times (edit list included) and sync flag, and the same sample
// description. With a fragment duration, segments hold several fragments.
TEST_P(SegmentRoundTrip, SegmentsReadBackAsTheTrack)
{
    const RoundTrip& c = GetParam();
    FilePtr in = OpenRead(FixturePath(c.pszFixture));
    Track track(in.get(), c.ui32Track);
    std::vector<uint32_t> starts = Starts(track.Get());
    uint32_t ui32Count = 0;
    ASSERT_EQ(track->GetSampleCount(&ui32Count), MP4ErrNone);
    Bytes file = InitSegment(track.Get());
    size_t moofs = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        uint32_t ui32Last = k + 1 < starts.size() ? starts[k + 1] - 1 : ui32Count;
        Bytes segment =
            MediaSegment(track.Get(), starts[k], ui32Last, uint32_t(k + 1), c.ui32FragmentDuration);
        BoxList boxes;
        ASSERT_EQ(ReadBoxes(segment, &boxes), MP4ErrNone);
        for (CBox* pBox : TopBoxes(boxes)) {
            moofs += dynamic_cast<CMovieFragmentBox*>(pBox) != nullptr ? 1 : 0;
        }
        file.insert(file.end(), segment.begin(), segment.end());
    }
    EXPECT_EQ(moofs > starts.size(), c.ui32FragmentDuration != 0) << moofs;
    std::string strPath = TempPath(FixtureTestName(c.pszFixture) + "-segments.mp4");
    WriteFileBytes(strPath, file);
    {
        FilePtr out = OpenRead(strPath);
        uint32_t ui32Tracks = 0;
        ASSERT_EQ(out->GetTrackCount(&ui32Tracks), MP4ErrNone);
        ASSERT_EQ(ui32Tracks, 1u);
        Track back(out.get(), 1);
        std::vector<SampleFacts> expected = Facts(track.Get()), actual = Facts(back.Get());
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(actual[i] == expected[i]) << "sample " << i + 1;
        }
        EXPECT_EQ(Description(back.Get()), Description(track.Get()));
        uint32_t ui32EditsIn = 0, ui32EditsOut = 0;
        EXPECT_EQ(track->GetEditCount(&ui32EditsIn), MP4ErrNone);
        EXPECT_EQ(back->GetEditCount(&ui32EditsOut), MP4ErrNone);
        EXPECT_EQ(ui32EditsOut, ui32EditsIn);
    }
    std::remove(strPath.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SegmentRoundTrip,
    testing::Values(RoundTrip{"h264-aac.mp4", 1, 0}, RoundTrip{"h264-aac.mp4", 2, 0},
                    RoundTrip{"avc-bframes.mp4", 1, 0}, RoundTrip{"negcts.mp4", 1, 0},
                    RoundTrip{"ladder-360.mp4", 2, 0}, RoundTrip{"hevc-hvc1.mp4", 1, 0},
                    RoundTrip{"opus.mp4", 1, 0}, RoundTrip{"frag-dash.mp4", 1, 0},
                    RoundTrip{"ladder-360.mp4", 1, 1000}, RoundTrip{"ladder-360.mp4", 3, 500}),
    [](const testing::TestParamInfo<RoundTrip>& info) {
        return FixtureTestName(info.param.pszFixture) + "_track" +
               std::to_string(info.param.ui32Track) + "_" +
               std::to_string(info.param.ui32FragmentDuration) + "ms";
    });

// A segment's boxes: "moof" numbered as asked, "tfdt" at its first sample's
// decode time, "mdat" of its samples' bytes; the init segment's "moov" has
// the track alone with "mvex". The index references each segment with its
// size and duration, starting with a SAP.
TEST(SegmentWriter, BoxesOfSegmentsAndTheirIndex)
{
    FilePtr in = OpenRead(FixturePath("ladder-360.mp4"));
    Track video(in.get(), 1);
    BoxList init;
    ASSERT_EQ(ReadBoxes(InitSegment(video.Get()), &init), MP4ErrNone);
    std::vector<CBox*> top = TopBoxes(init);
    ASSERT_EQ(top.size(), 2u);
    CFileTypeBox* pType = dynamic_cast<CFileTypeBox*>(top[0]);
    ASSERT_NE(pType, nullptr);
    EXPECT_EQ(pType->m_ui32MajorBrand, Mp4FourCC("cmfc"));
    CContainerBox* pMovie = dynamic_cast<CContainerBox*>(top[1]);
    ASSERT_NE(pMovie, nullptr);
    CBox* pBox = nullptr;
    EXPECT_EQ(pMovie->FindChild(Mp4FourCC("trak"), &pBox, 2), MP4ErrNotAvailable);
    CTrackExtendsBox* pDefaults = Child<CTrackExtendsBox>(Child<CBox>(pMovie, "mvex"), "trex");
    ASSERT_NE(pDefaults, nullptr);
    EXPECT_EQ(pDefaults->m_ui32TrackId, 1u);

    // Segments of 24 frames (one second), numbered 1 to 4.
    uint32_t aui32Starts[] = {1, 25, 49, 73};
    uint64_t ui64Decode = 0;
    std::vector<uint32_t> sizes;
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t ui32Last = k < 3 ? aui32Starts[k + 1] - 1 : 96;
        Bytes segment = MediaSegment(video.Get(), aui32Starts[k], ui32Last, k + 1);
        sizes.push_back(uint32_t(segment.size()));
        BoxList boxes;
        ASSERT_EQ(ReadBoxes(segment, &boxes), MP4ErrNone);
        std::vector<CBox*> parts = TopBoxes(boxes);
        ASSERT_EQ(parts.size(), 2u);
        CMovieFragmentHeaderBox* pHeader = Child<CMovieFragmentHeaderBox>(parts[0], "mfhd");
        ASSERT_NE(pHeader, nullptr);
        EXPECT_EQ(pHeader->m_ui32SequenceNumber, k + 1);
        CTrackFragmentDecodeTimeBox* pTime =
            Child<CTrackFragmentDecodeTimeBox>(Child<CBox>(parts[0], "traf"), "tfdt");
        ASSERT_NE(pTime, nullptr);
        // The edit list of the input starts at 0: stored and read times agree.
        ASSERT_EQ(video->GetSampleDecodeTime(aui32Starts[k], &ui64Decode), MP4ErrNone);
        EXPECT_EQ(pTime->m_ui64BaseMediaDecodeTime, ui64Decode);
    }
    Bytes index = Made([&](uint32_t n, uint32_t* p, uint8_t* b) {
        return video->WriteSegmentIndex(aui32Starts, 4, 0, nullptr, n, p, b);
    });
    BoxList indexBoxes;
    ASSERT_EQ(ReadBoxes(index, &indexBoxes), MP4ErrNone);
    CSegmentIndexBox* pIndex = dynamic_cast<CSegmentIndexBox*>(TopBoxes(indexBoxes)[0]);
    ASSERT_NE(pIndex, nullptr);
    EXPECT_EQ(pIndex->m_ui32TimeScale, 12288u);
    EXPECT_EQ(pIndex->m_ui64FirstOffset, 0u);
    uint32_t ui32Entries = 0;
    ASSERT_EQ(pIndex->m_entries.GetCount(&ui32Entries), MP4ErrNone);
    ASSERT_EQ(ui32Entries, 4u);
    for (uint32_t k = 0; k < 4; ++k) {
        CSegmentReferenceEntry* pEntry = nullptr;
        ASSERT_EQ(pIndex->m_entries.GetAs(k + 1, &pEntry), MP4ErrNone);
        EXPECT_EQ(pEntry->ReferenceType(), 0u);
        EXPECT_EQ(pEntry->ReferencedSize(), sizes[k]);
        EXPECT_EQ(pEntry->m_ui32SubsegmentDuration, 12288u);
        EXPECT_EQ(pEntry->StartsWithSap(), 1u);
    }
}

// The size alone reads no sample; a buffer one byte short is refused with
// the size; a file gets the bytes the buffer would; bad calls are refused.
TEST(SegmentWriter, SizesBuffersFilesAndRefusals)
{
    FilePtr in = OpenRead(FixturePath("h264-aac.mp4"));
    Track video(in.get(), 1);
    Bytes segment = MediaSegment(video.Get(), 1, 12, 7);
    uint32_t ui32Size = 0;
    Bytes shorter(segment.size() - 1);
    EXPECT_EQ(video->WriteMediaSegment(1, 12, 7, 0, nullptr, uint32_t(shorter.size()), &ui32Size,
                                       shorter.data()),
              MP4ErrBufferTooSmall);
    EXPECT_EQ(ui32Size, segment.size());
    std::string strPath = TempPath("segment.m4s");
    EXPECT_EQ(video->WriteMediaSegment(1, 12, 7, 0, strPath.c_str(), 0, &ui32Size, nullptr),
              MP4ErrNone);
    EXPECT_EQ(ReadFileBytes(strPath), segment);
    std::remove(strPath.c_str());
    EXPECT_EQ(video->WriteInitSegment(strPath.c_str(), 0, &ui32Size, nullptr), MP4ErrNone);
    EXPECT_EQ(ReadFileBytes(strPath), InitSegment(video.Get()));
    std::remove(strPath.c_str());

    uint32_t ui32Count = 0;
    ASSERT_EQ(video->GetSampleCount(&ui32Count), MP4ErrNone);
    struct Bad {
        uint32_t ui32First, ui32Last, ui32Number;
    };
    for (const Bad& bad : {Bad{0, 3, 1}, Bad{4, 3, 1}, Bad{1, ui32Count + 1, 1}, Bad{1, 3, 0}}) {
        EXPECT_EQ(video->WriteMediaSegment(bad.ui32First, bad.ui32Last, bad.ui32Number, 0, nullptr,
                                           0, &ui32Size, nullptr),
                  MP4ErrInvalidParameter)
            << bad.ui32First << "-" << bad.ui32Last;
    }
    EXPECT_EQ(video->WriteMediaSegment(1, 3, 1, 0, nullptr, 0, nullptr, nullptr),
              MP4ErrInvalidParameter);
    uint32_t aui32Unordered[] = {1, 5, 5};
    EXPECT_EQ(video->WriteSegmentIndex(aui32Unordered, 3, 0, nullptr, 0, &ui32Size, nullptr),
              MP4ErrInvalidParameter);
    EXPECT_EQ(video->WriteSegmentIndex(nullptr, 1, 0, nullptr, 0, &ui32Size, nullptr),
              MP4ErrInvalidParameter);

    // A track being written has no segments to give.
    CMp4File* pOut = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pOut), MP4ErrNone);
    FilePtr out(pOut);
    std::string strNew = TempPath("new.mp4");
    ASSERT_EQ(out->Open(strNew.c_str(), MP4FileModeWrite, MP4FileTypeMp4), MP4ErrNone);
    CMp4Track* pNew = nullptr;
    ASSERT_EQ(out->AddTrack(&pNew), MP4ErrNone);
    EXPECT_EQ(pNew->WriteInitSegment(nullptr, 0, &ui32Size, nullptr), MP4ErrNotAvailable);
    EXPECT_EQ(pNew->WriteMediaSegment(1, 1, 1, 0, nullptr, 0, &ui32Size, nullptr),
              MP4ErrNotAvailable);
    (void)out->ReleaseTrack(pNew);
    out.reset();
    std::remove(strNew.c_str());
}
