// A track whose first sample is decoded after time 0: the sample tables count
// time from the first sample, so the start is written as an initial empty
// edit and every time reads back as it was written, by our reader and by
// ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "boxes/TrackBoxes.h"
#include "file/Mp4FileImpl.h"
#include "interface/mp4kit.h"
#include "track/Mp4TrackImpl.h"

namespace {

struct Timing {
    uint64_t ui64Decode;
    uint64_t ui64Composition;
};

struct StartCase {
    const char* pszName;
    MP4TrackType iType;
    uint32_t ui32TimeScale;
    std::vector<Timing> samples;
    // What reads back where the start is no whole millisecond (the movie
    // time scale): the decode time of the first sample.
    uint64_t ui64FirstReadBack;
};

TEST(TrackStart, ALaterStartIsAnInitialEmptyEdit)
{
    const StartCase kCases[] = {
        {"video from 500", MP4TrackTypeVideo, 1000, {{500, 500}, {1500, 1500}, {2500, 2500}}, 500},
        {"audio from 0", MP4TrackTypeAudio, 44100, {{0, 0}, {1024, 1024}, {2048, 2048}}, 0},
        {"audio from one second",
         MP4TrackTypeAudio,
         44100,
         {{44100, 44100}, {45124, 45124}, {46148, 46148}},
         44100},
        // Reordered frames: composition offsets on top of the start.
        {"B-frames from 3600",
         MP4TrackTypeVideo,
         90000,
         {{3600, 10800}, {7200, 18000}, {10800, 14400}, {14400, 25200}},
         3600},
        // 1024 / 44100 s is 23.2 ms: the edit holds 23 ms, 1014 ticks.
        {"audio from 1024", MP4TrackTypeAudio, 44100, {{1024, 1024}, {2048, 2048}}, 1014},
    };
    for (const StartCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = TempPath("start.mp4");
        uint64_t ui64Start = c.samples.front().ui64Decode;
        const uint64_t ui64Step = c.samples[1].ui64Decode - c.samples[0].ui64Decode;
        CMp4File* pFile = nullptr;
        ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
        ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileTypeMp4), MP4ErrNone);
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
        ASSERT_EQ(pTrack->SetMediaType(c.iType), MP4ErrNone);
        ASSERT_EQ(pTrack->SetTimeScale(c.ui32TimeScale), MP4ErrNone);
        if (c.iType == MP4TrackTypeVideo) {
            static const uint8_t kVisual[] = {0x00, 0x00, 0x01, 0xB0, 0x01};
            ASSERT_EQ(
                pTrack->SetVideoParameters(176, 144, kVisual, sizeof(kVisual), MP4CodecMpeg4Visual),
                MP4ErrNone);
        } else {
            static const uint8_t kAac[] = {0x12, 0x10};
            ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, kAac, sizeof(kAac), MP4CodecMpeg4Audio),
                      MP4ErrNone);
        }
        for (size_t i = 0; i < c.samples.size(); ++i) {
            Bytes sample(100 + i, uint8_t(i));
            ASSERT_EQ(
                pTrack->WriteSample(sample.data(), uint32_t(sample.size()), c.samples[i].ui64Decode,
                                    c.samples[i].ui64Composition, i == 0 ? 1 : 0),
                MP4ErrNone);
        }
        ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
        ASSERT_EQ(pFile->Close(), MP4ErrNone);

        ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
        ASSERT_EQ(pFile->GetTrack(1, &pTrack), MP4ErrNone);
        // Read back as written, shifted alike where the start is rounded.
        const uint64_t ui64Shift = ui64Start - c.ui64FirstReadBack;
        for (uint32_t n = 1; n <= c.samples.size(); ++n) {
            uint64_t ui64Decode = 0, ui64Composition = 0;
            EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Decode), MP4ErrNone);
            EXPECT_EQ(pTrack->GetSampleCompositionTime(n, &ui64Composition), MP4ErrNone);
            EXPECT_EQ(ui64Decode, c.samples[n - 1].ui64Decode - ui64Shift) << n;
            EXPECT_EQ(ui64Composition, c.samples[n - 1].ui64Composition - ui64Shift) << n;
        }
        // The media lasts from the first sample to the end of the last; the
        // track, in the movie time scale, from 0 on.
        const uint64_t ui64Media = c.samples.back().ui64Decode + ui64Step - ui64Start;
        CMediaHeaderBox* pMediaHeader = nullptr;
        CBox* pBox = nullptr;
        ASSERT_EQ(
            static_cast<CMp4TrackImpl*>(pTrack)->MediaBox()->FindChild(Mp4FourCC("mdhd"), &pBox, 1),
            MP4ErrNone);
        pMediaHeader = static_cast<CMediaHeaderBox*>(pBox);
        EXPECT_EQ(pMediaHeader->m_ui64Duration, ui64Media);
        uint64_t ui64TrackDuration = 0;
        EXPECT_EQ(pTrack->GetDuration(&ui64TrackDuration), MP4ErrNone);
        EXPECT_EQ(ui64TrackDuration,
                  ui64Start * 1000 / c.ui32TimeScale + ui64Media * 1000 / c.ui32TimeScale);
        CBox* pEdits = nullptr;
        EXPECT_EQ(static_cast<CMp4TrackImpl*>(pTrack)->TrackBox()->FindChild(
                      Mp4FourCC("edts"), &pEdits, 1) == MP4ErrNone,
                  ui64Start > 0);
        EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
        EXPECT_EQ(pFile->Close(), MP4ErrNone);
        EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);

        // FFmpeg starts the track at the edit too. It moves a first frame
        // shown after its decode time (B-frames) to the start of the
        // presentation, so the presentation times are compared from there.
        if (HaveFfprobe()) {
            std::vector<std::vector<ProbePacket>> packets = ProbeFilePackets(strPath);
            ASSERT_EQ(packets.size(), 1u);
            ASSERT_EQ(packets[0].size(), c.samples.size());
            int64_t i64First = packets[0][0].i64Pts;
            for (const ProbePacket& packet : packets[0]) {
                i64First = std::min(i64First, packet.i64Pts);
            }
            EXPECT_EQ(uint64_t(i64First), c.ui64FirstReadBack);
            for (size_t i = 0; i < c.samples.size(); ++i) {
                EXPECT_EQ(packets[0][i].i64Pts - packets[0][0].i64Pts,
                          int64_t(c.samples[i].ui64Composition - c.samples[0].ui64Composition))
                    << i;
            }
        }
    }
}

}  // namespace
