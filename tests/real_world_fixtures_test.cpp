// The fixtures of real-world layouts (tests/data/make-fragmented-fixtures.sh):
// movie fragments from FFmpeg's mp4, dash, cmaf and ismv muxers and from
// GStreamer's mp4mux and qtmux, QuickTime files, iPod and 3GPP2 files, and
// cut-off and padded copies, read through the track object and compared
// with what ffprobe read of them, sample by sample: size, bytes, sync flag,
// decode time and composition offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "interface/mp4kit.h"
#include "track/Mp4TrackImpl.h"

namespace {

struct RealWorldFixture {
    const char* pszFile;
    uint32_t ui32Tracks;
    bool bCut;  // ffprobe also hands out the part of the sample cut through
};

const RealWorldFixture kFixtures[] = {
    {"frag-empty-moov.mp4", 2, false},
    {"frag-moov-samples.mp4", 2, false},
    {"frag-dash.mp4", 2, false},
    {"frag-cmaf.mp4", 2, false},
    {"frag-separate-moof.mp4", 2, false},
    {"smooth.ismv", 2, false},
    {"gst-frag.mp4", 2, false},
    {"gst-frag-quicktime.mov", 2, false},
    {"quicktime.mov", 2, false},
    {"quicktime-96k.mov", 1, false},
    {"gst-quicktime.mov", 2, false},
    {"ipod.m4a", 1, false},
    {"3gpp2.3g2", 2, false},
    {"gst-3gpp.3gp", 2, false},
    {"quicktime-padded.mov", 2, false},
    {"faststart-cut.mp4", 2, true},
    {"frag-empty-moov-cut.mp4", 2, true},
};

class RealWorldFixtures : public testing::TestWithParam<RealWorldFixture> {};

// ffprobe shifts the times of a track (by its edit's media time, and moves
// presentation times up by the largest negative composition offset), so
// each difference from ffprobe's must be the same for every sample.
TEST_P(RealWorldFixtures, EverySampleAsFfprobeReadIt)
{
    const RealWorldFixture& fixture = GetParam();
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(FixturePath(fixture.pszFile).c_str(), MP4FileModeRead, MP4FileTypeMp4),
              MP4ErrNone);
    uint32_t ui32Tracks = 0;
    EXPECT_EQ(pFile->GetTrackCount(&ui32Tracks), MP4ErrNone);
    EXPECT_EQ(ui32Tracks, fixture.ui32Tracks);
    Bytes buffer(1 << 16);
    for (uint32_t t = 1; t <= ui32Tracks; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        std::vector<ProbePacket> packets = ReadProbePackets(fixture.pszFile, t - 1);
        ASSERT_FALSE(packets.empty());
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(pFile->GetTrack(t, &pTrack), MP4ErrNone);
        auto* pImpl = dynamic_cast<CMp4TrackImpl*>(pTrack);
        ASSERT_NE(pImpl, nullptr);
        uint32_t ui32Count = 0;
        EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
        uint32_t ui32Whole = 0;
        bool bInFile = true;
        while (ui32Whole < ui32Count && bInFile) {
            ASSERT_EQ(pImpl->IsSampleInFile(ui32Whole + 1, &bInFile), MP4ErrNone);
            ui32Whole += bInFile ? 1 : 0;
        }
        if (fixture.bCut) {
            // The samples past the end are all there is to lose, and ffprobe
            // gives at most the start of the first of them.
            EXPECT_LT(ui32Whole, ui32Count);
            ASSERT_GE(packets.size(), ui32Whole);
            ASSERT_LE(packets.size(), ui32Whole + 1u);
            if (packets.size() > ui32Whole) {
                uint32_t ui32Size = 0;
                EXPECT_EQ(pTrack->GetSampleSize(ui32Whole + 1, &ui32Size), MP4ErrNone);
                EXPECT_LT(packets.back().ui32Size, ui32Size);
            }
        } else {
            EXPECT_EQ(ui32Whole, ui32Count);
            ASSERT_EQ(ui32Count, packets.size());
        }
        int64_t i64DecodeShift = 0, i64OffsetShift = 0;
        for (uint32_t n = 1; n <= ui32Whole; ++n) {
            SCOPED_TRACE("sample " + std::to_string(n));
            const ProbePacket& packet = packets[n - 1];
            uint32_t ui32Size = 0;
            ASSERT_EQ(pTrack->ReadSample(n, uint32_t(buffer.size()), &ui32Size, buffer.data()),
                      MP4ErrNone);
            EXPECT_EQ(ui32Size, packet.ui32Size);
            EXPECT_EQ(Md5Hex(buffer.data(), ui32Size), packet.strMd5);
            bool bSync = false;
            EXPECT_EQ(pImpl->IsSyncSample(n, &bSync), MP4ErrNone);
            EXPECT_EQ(bSync, packet.bKey);
            uint64_t ui64Decode = 0, ui64Composition = 0;
            ASSERT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Decode), MP4ErrNone);
            ASSERT_EQ(pTrack->GetSampleCompositionTime(n, &ui64Composition), MP4ErrNone);
            int64_t i64Decode = int64_t(ui64Decode) - packet.i64Dts;
            int64_t i64Offset =
                (packet.i64Pts - packet.i64Dts) - (int64_t(ui64Composition) - int64_t(ui64Decode));
            if (n == 1) {
                i64DecodeShift = i64Decode;
                i64OffsetShift = i64Offset;
            }
            EXPECT_EQ(i64Decode, i64DecodeShift);
            EXPECT_EQ(i64Offset, i64OffsetShift);
            uint32_t ui32Found = 0;
            EXPECT_EQ(pTrack->FindSampleByDecodeTime(ui64Decode, &ui32Found), MP4ErrNone);
            EXPECT_EQ(ui32Found, n);
        }
        EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    }
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealWorldFixtures, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<RealWorldFixture>& info) {
                             return FixtureTestName(info.param.pszFile);
                         });

}  // namespace
