// Hinting reads each media sample once: a payload format that looks into
// the samples' bytes (NAL units, slices, frame headers) takes a digest of
// each at its first look and uses it at the second; given the digests that
// a copy of the track made as the bytes went by, it reads none at all. The
// hint samples are the same bytes either way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HintTestSupport.h"
#include "TestSupport.h"
#include "file/Mp4FileImpl.h"
#include "hint/PayloadFormat.h"
#include "hint/RtpHintTrackImpl.h"
#include "interface/mp4kit.h"
#include "track/Mp4TrackImpl.h"

namespace {

using hinttest::CWrittenCopy;

// The digests of a track of the fixture, made from its samples as a copy
// would see them.
std::unique_ptr<CSampleDigests> DigestsOf(const std::string& strFixture, uint32_t ui32Track)
{
    // The fixture is opened here through a file object of its own, so the samples read for
    // digesting never count towards the ReadBackBytes of the copy under test.
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(FixturePath(strFixture).c_str(), MP4FileModeRead, MP4FileTypeMp4),
              MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->GetTrack(ui32Track, &pTrack), MP4ErrNone);
    MP4CodecType iCodec = MP4CodecUnknown;
    EXPECT_EQ(pTrack->GetCodecType(&iCodec), MP4ErrNone);
    CRtpPayloadFormat* pFormat = nullptr;
    EXPECT_EQ(CreatePayloadFormat(iCodec, &pFormat), MP4ErrNone);
    // Ownership of the raw pointer passes to the unique_ptr, which frees the format on return.
    std::unique_ptr<CRtpPayloadFormat> format(pFormat);
    std::unique_ptr<CSampleDigests> digests(new CSampleDigests(iCodec));
    EXPECT_TRUE(format->DigestsSamples());
    // Prepare gets the track before the first DigestSample call. The downcast holds only while
    // GetTrack hands out CMp4TrackImpl objects.
    EXPECT_EQ(format->Prepare(static_cast<CMp4TrackImpl*>(pTrack)), MP4ErrNone);
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    std::vector<uint8_t> digest;
    // Sample numbers start at 1 and the digests carry no number when appended, so the loop must
    // run in track order without gaps: the third Append belongs to sample 3.
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        uint32_t ui32Size = 0;
        EXPECT_EQ(pTrack->GetSampleSize(n, &ui32Size), MP4ErrNone);
        Bytes sample(ui32Size);
        EXPECT_EQ(pTrack->ReadSample(n, ui32Size, &ui32Size, sample.data()), MP4ErrNone);
        EXPECT_EQ(format->DigestSample(sample.data(), ui32Size, &digest), MP4ErrNone);
        EXPECT_EQ(digests->Append(digest.data(), uint32_t(digest.size())), MP4ErrNone);
    }
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return digests;
}

// Adds up the sizes the track reports without calling ReadSample. The tests take their
// ReadBackBytes baseline before calling this, and the case with given digests expects a growth of
// 0, so it must not read media itself.
uint64_t TrackBytes(CMp4File* pFile, uint32_t ui32Track)
{
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->GetTrack(ui32Track, &pTrack), MP4ErrNone);
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    uint64_t ui64Bytes = 0;
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        uint32_t ui32Size = 0;
        EXPECT_EQ(pTrack->GetSampleSize(n, &ui32Size), MP4ErrNone);
        ui64Bytes += ui32Size;
    }
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    return ui64Bytes;
}

// Every hint sample of every hint track, back to back.
Bytes HintSamples(const std::string& strPath)
{
    Bytes all;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    uint32_t ui32Tracks = 0;
    EXPECT_EQ(pFile->GetTrackCount(&ui32Tracks), MP4ErrNone);
    for (uint32_t t = 1; t <= ui32Tracks; ++t) {
        CMp4Track* pTrack = nullptr;
        EXPECT_EQ(pFile->GetTrack(t, &pTrack), MP4ErrNone);
        MP4TrackType iType = MP4TrackTypeUnknown;
        uint32_t ui32Count = 0;
        EXPECT_EQ(pTrack->GetMediaType(&iType), MP4ErrNone);
        EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
        // The type test sits in the loop condition, so a track that is not a hint track adds
        // nothing yet still reaches the ReleaseTrack below.
        for (uint32_t n = 1; iType == MP4TrackTypeHint && n <= ui32Count; ++n) {
            uint32_t ui32Size = 0;
            EXPECT_EQ(pTrack->GetSampleSize(n, &ui32Size), MP4ErrNone);
            Bytes sample(ui32Size);
            EXPECT_EQ(pTrack->ReadSample(n, ui32Size, &ui32Size, sample.data()), MP4ErrNone);
            all.insert(all.end(), sample.begin(), sample.end());
        }
        EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    }
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return all;
}

// One fixture and the tracks hinted in it, in this order and within the same copy: {1, 2} leaves a
// file with two hint tracks.
struct DigestCase {
    const char* pszFixture;
    std::vector<uint32_t> tracks;  // the media tracks to hint
};

class HintDigests : public testing::TestWithParam<DigestCase> {};

TEST_P(HintDigests, EachSampleIsReadOnceOrNotAtAllAndThePacketsAreTheSame)
{
    const DigestCase& c = GetParam();
    const std::string strName = FixtureTestName(c.pszFixture);
    Bytes read, given;
    // Each pass writes a fresh copy under its own name, first with the digests made while hinting,
    // then with them given, so the two results can be compared afterwards.
    for (bool bGiven : {false, true}) {
        SCOPED_TRACE(bGiven ? "digests given" : "digests made");
        CWrittenCopy copy(c.pszFixture,
                          "digests-" + strName + (bGiven ? "-given" : "-made") + ".3gp",
                          MP4FileType3gp);
        // UseSampleDigests receives a bare pointer, so this vector keeps the digests alive until
        // after Close. When it grows, only the unique_ptrs move and the addresses already handed
        // out stay valid.
        std::vector<std::unique_ptr<CSampleDigests>> digests;
        for (uint32_t ui32Track : c.tracks) {
            // The baseline is taken anew for each track, so the reads of an earlier track do not
            // count against a later one.
            const uint64_t ui64Before = copy.Impl()->ReadBackBytes();
            const uint64_t ui64Samples = TrackBytes(copy.File(), ui32Track);
            CMp4RtpHintTrack* pHint = nullptr;
            ASSERT_EQ(copy.File()->AddHintTrack(&pHint), MP4ErrNone);
            if (bGiven) {
                digests.push_back(DigestsOf(c.pszFixture, ui32Track));
                // The digests are handed over before AddReferencedTrack names the track they
                // describe.
                static_cast<CMp4RtpHintTrackImpl*>(pHint)->UseSampleDigests(digests.back().get());
            }
            ASSERT_EQ(pHint->AddReferencedTrack(ui32Track), MP4ErrNone);
            // Both passes need the same limit, since the packet size shapes the hint samples that
            // are compared at the end.
            ASSERT_EQ(pHint->SetMaxPacketSize(400), MP4ErrNone);
            ASSERT_EQ(copy.File()->ReleaseHintTrack(pHint), MP4ErrNone);
            // The check is exact: for a track of 5000 sample bytes the growth must be 5000 when
            // digests are made, where a second reading would give 10000, and 0 when they are
            // given.
            EXPECT_EQ(copy.Impl()->ReadBackBytes() - ui64Before, bGiven ? 0 : ui64Samples)
                << "track " << ui32Track;
        }
        // The copy is closed first because HintSamples opens the finished file again by its path.
        ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
        (bGiven ? given : read) = HintSamples(copy.Path());
    }
    // Two empty results would compare equal, so this makes sure that there were hint samples to
    // compare.
    EXPECT_FALSE(read.empty());
    // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both byte
    // vectors, as EXPECT_EQ would.
    EXPECT_TRUE(read == given) << "the hint samples differ";
}

INSTANTIATE_TEST_SUITE_P(Formats, HintDigests,
                         testing::Values(DigestCase{"avc-bframes.mp4", {1}},
                                         DigestCase{"hevc-hev1.mp4", {1}},
                                         DigestCase{"h263-amrnb.3gp", {1, 2}},
                                         DigestCase{"h263-amrwb.3gp", {2}},
                                         DigestCase{"mpeg2-mp2.mp4", {1}}),
                         [](const testing::TestParamInfo<DigestCase>& info) {
                             // GoogleTest requires unique parameter names, and this one comes from
                             // the fixture alone, so further tracks of a fixture belong in its
                             // existing case.
                             return FixtureTestName(info.param.pszFixture);
                         });

// Digests that do not fit the track (another codec, another number of
// samples) are not used: the samples are read.
TEST(HintDigestsMisfit, DigestsOfAnotherTrackAreLeftAside)
{
    CWrittenCopy copy("h263-amrnb.3gp", "digests-misfit.3gp", MP4FileType3gp);
    // The AMR track's digests offered for the H.263 track.
    std::unique_ptr<CSampleDigests> digests = DigestsOf("h263-amrnb.3gp", 2);
    const uint64_t ui64Before = copy.Impl()->ReadBackBytes();
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(copy.File()->AddHintTrack(&pHint), MP4ErrNone);
    static_cast<CMp4RtpHintTrackImpl*>(pHint)->UseSampleDigests(digests.get());
    ASSERT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
    ASSERT_EQ(copy.File()->ReleaseHintTrack(pHint), MP4ErrNone);
    // Growth by the full size of track 1 shows that its samples were all read, once, despite the
    // digests on offer; had those been used, the growth would fall short.
    EXPECT_EQ(copy.Impl()->ReadBackBytes() - ui64Before, TrackBytes(copy.File(), 1));
    ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
}

}  // namespace
