// The packetizers against real media: the MPEG-4 video and AAC tracks of
// FFmpeg-made fixtures are copied into a new file, hinted at several maximum
// packet sizes, and every hint sample read back is checked against what
// ffprobe recorded of the media samples (sizes, key frames, time stamps).
// Synthetic tracks pin the grouping and fragmenting rules at their limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HintTestSupport.h"
#include "TestSupport.h"
#include "file/Mp4FileImpl.h"
#include "hint/RtpHintTrackImpl.h"
#include "interface/mp4kit.h"

using hinttest::CWrittenCopy;
using hinttest::HintSample;
using hinttest::Packet;
using hinttest::Piece;

namespace {

struct MediaTimes {
    std::vector<uint64_t> decode;
    std::vector<uint64_t> composition;
    uint32_t ui32TimeScale = 0;
};

// The times of a media track of a written file, as our reader gives them.
MediaTimes ReadTimes(const std::string& strPath, uint32_t ui32Index)
{
    MediaTimes times;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->GetTrack(ui32Index, &pTrack), MP4ErrNone);
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    EXPECT_EQ(pTrack->GetTimeScale(&times.ui32TimeScale), MP4ErrNone);
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        uint64_t ui64Decode = 0, ui64Composition = 0;
        EXPECT_EQ(pTrack->GetSampleDecodeTime(i, &ui64Decode), MP4ErrNone);
        EXPECT_EQ(pTrack->GetSampleCompositionTime(i, &ui64Composition), MP4ErrNone);
        times.decode.push_back(ui64Decode);
        times.composition.push_back(ui64Composition);
    }
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return times;
}

// Checks the pieces of one packet that carry media bytes: all from sample n,
// contiguous from *pui32Offset, through track reference 0.
void ExpectSampleRun(const Packet& packet, size_t first, uint32_t ui32Sample, uint32_t* pui32Offset)
{
    for (size_t i = first; i < packet.pieces.size(); ++i) {
        const Piece& piece = packet.pieces[i];
        ASSERT_EQ(piece.ui8Type, RtpConstructorSample);
        EXPECT_EQ(piece.ui8TrackRef, 0);
        EXPECT_EQ(piece.ui32Sample, ui32Sample);
        EXPECT_EQ(piece.ui32Offset, *pui32Offset);
        *pui32Offset += piece.ui32Length;
    }
}

Bytes AuHeader(uint32_t ui32Size)
{
    return {uint8_t(ui32Size >> 5), uint8_t((ui32Size << 3) & 0xFF)};
}

// ---------------------------------------------------------------------------
// MPEG-4 video: one frame per packet, large frames spread over packets

class VideoPacketizing : public testing::TestWithParam<uint16_t> {};

TEST_P(VideoPacketizing, EveryFrameBecomesOneHintSampleWithItsBytesInOrder)
{
    const uint16_t ui16Max = GetParam();
    std::vector<ProbePacket> probed = ReadProbePackets("mp4v-aac.mp4", 0);
    ASSERT_EQ(probed.size(), 24u);
    std::string strPath;
    uint32_t ui32HintId = 0;
    {
        CWrittenCopy copy("mp4v-aac.mp4", "pack-video-" + std::to_string(ui16Max) + ".3gp",
                          MP4FileType3gp);
        ui32HintId = copy.Hint(1, ui16Max);
        ASSERT_EQ(ui32HintId, 3u);
        ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
        strPath = copy.Path();
    }
    MediaTimes times = ReadTimes(strPath, 1);
    uint32_t ui32HintScale = 0;
    std::vector<HintSample> hints = hinttest::ReadHintTrack(strPath, ui32HintId, &ui32HintScale);
    EXPECT_EQ(ui32HintScale, 90000u);
    ASSERT_EQ(hints.size(), probed.size());

    uint16_t ui16Sequence = 0;
    for (size_t n = 0; n < hints.size(); ++n) {
        SCOPED_TRACE("frame " + std::to_string(n + 1));
        const HintSample& hint = hints[n];
        const uint32_t ui32Size = probed[n].ui32Size;
        EXPECT_EQ(hint.ui64Time, 90000 * times.decode[n] / times.ui32TimeScale);
        EXPECT_EQ(hint.bSync, probed[n].bKey);
        // A frame that fits with the 4-byte margin of the group estimate has
        // a packet of its own; others are cut at the maximum size.
        size_t expectedPackets = ui32Size + 4 <= ui16Max ? 1 : (ui32Size + ui16Max - 1) / ui16Max;
        ASSERT_EQ(hint.packets.size(), expectedPackets);
        uint32_t ui32Offset = 0;
        for (size_t p = 0; p < hint.packets.size(); ++p) {
            const Packet& packet = hint.packets[p];
            EXPECT_EQ(packet.ui8PayloadType, 96);
            EXPECT_EQ(packet.ui16Sequence, ui16Sequence++);
            EXPECT_EQ(packet.bMarker, p + 1 == hint.packets.size());
            EXPECT_FALSE(packet.bHasOffset);
            EXPECT_LE(packet.ui32Payload, ui16Max);
            ExpectSampleRun(packet, 0, uint32_t(n + 1), &ui32Offset);
        }
        EXPECT_EQ(ui32Offset, ui32Size);
    }
}

INSTANTIATE_TEST_SUITE_P(MaxPacketSizes, VideoPacketizing, testing::Values(1500, 1000, 500, 64));

// ---------------------------------------------------------------------------
// AAC: up to 16 access units per packet behind AU headers

struct ExpectedGroup {
    std::vector<uint32_t> samples;  // 0-based
    bool bFragmented = false;
};

// The grouping rule, written out independently: an access unit joins the
// packet while AU-headers-length, its AU header and its bytes still fit.
std::vector<ExpectedGroup> GroupAudio(const std::vector<ProbePacket>& probed, uint32_t ui32Max)
{
    std::vector<ExpectedGroup> groups;
    ExpectedGroup pending;
    uint32_t ui32Estimate = 2;
    for (uint32_t i = 0; i < probed.size(); ++i) {
        uint32_t ui32Size = probed[i].ui32Size;
        if (!pending.samples.empty() &&
            (ui32Size + ui32Estimate + 2 > ui32Max || pending.samples.size() == 16)) {
            groups.push_back(pending);
            pending = ExpectedGroup();
            ui32Estimate = 2;
        }
        if (ui32Size + ui32Estimate + 2 > ui32Max) {
            groups.push_back({{i}, true});
            continue;
        }
        pending.samples.push_back(i);
        ui32Estimate += ui32Size + 2;
    }
    if (!pending.samples.empty()) {
        groups.push_back(pending);
    }
    return groups;
}

class AudioPacketizing : public testing::TestWithParam<uint16_t> {};

TEST_P(AudioPacketizing, AccessUnitsAreGroupedOrFragmentedWithTheirAuHeaders)
{
    const uint16_t ui16Max = GetParam();
    std::vector<ProbePacket> probed = ReadProbePackets("mp4v-aac.mp4", 1);
    ASSERT_EQ(probed.size(), 33u);
    std::string strPath;
    uint32_t ui32HintId = 0;
    {
        CWrittenCopy copy("mp4v-aac.mp4", "pack-audio-" + std::to_string(ui16Max) + ".3gp",
                          MP4FileType3gp);
        ui32HintId = copy.Hint(2, ui16Max);
        ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
        strPath = copy.Path();
    }
    MediaTimes times = ReadTimes(strPath, 2);
    uint32_t ui32HintScale = 0;
    std::vector<HintSample> hints = hinttest::ReadHintTrack(strPath, ui32HintId, &ui32HintScale);
    // The RTP clock of AAC is its own sample rate unless the client chose one.
    EXPECT_EQ(ui32HintScale, 16000u);
    std::vector<ExpectedGroup> groups = GroupAudio(probed, ui16Max);
    ASSERT_EQ(hints.size(), groups.size());

    uint16_t ui16Sequence = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE("hint sample " + std::to_string(g + 1));
        const HintSample& hint = hints[g];
        const ExpectedGroup& group = groups[g];
        const uint32_t ui32First = group.samples[0];
        EXPECT_EQ(hint.ui64Time, times.decode[ui32First]);
        EXPECT_EQ(hint.bSync, probed[ui32First].bKey);
        if (!group.bFragmented) {
            ASSERT_EQ(hint.packets.size(), 1u);
            const Packet& packet = hint.packets[0];
            const size_t k = group.samples.size();
            EXPECT_EQ(packet.ui16Sequence, ui16Sequence++);
            EXPECT_TRUE(packet.bMarker);
            EXPECT_LE(packet.ui32Payload, ui16Max);
            ASSERT_EQ(packet.pieces.size(), 1 + 2 * k);
            EXPECT_EQ(packet.pieces[0].immediate, Be16(uint16_t(16 * k)));
            for (size_t i = 0; i < k; ++i) {
                uint32_t ui32Sample = group.samples[i];
                EXPECT_EQ(packet.pieces[1 + i].immediate, AuHeader(probed[ui32Sample].ui32Size));
                uint32_t ui32Offset = 0;
                const Piece& piece = packet.pieces[1 + k + i];
                EXPECT_EQ(piece.ui8Type, RtpConstructorSample);
                EXPECT_EQ(piece.ui32Sample, ui32Sample + 1);
                EXPECT_EQ(piece.ui32Offset, ui32Offset);
                EXPECT_EQ(piece.ui32Length, probed[ui32Sample].ui32Size);
            }
            continue;
        }
        // Every fragment repeats the AU header section with the whole size,
        // so a receiver can place each one.
        const uint32_t ui32Size = probed[ui32First].ui32Size;
        const uint32_t ui32Room = ui16Max - 4u;
        ASSERT_EQ(hint.packets.size(), (ui32Size + ui32Room - 1) / ui32Room);
        uint32_t ui32Offset = 0;
        for (size_t p = 0; p < hint.packets.size(); ++p) {
            const Packet& packet = hint.packets[p];
            EXPECT_EQ(packet.ui16Sequence, ui16Sequence++);
            EXPECT_EQ(packet.bMarker, p + 1 == hint.packets.size());
            EXPECT_LE(packet.ui32Payload, ui16Max);
            ASSERT_EQ(packet.pieces.size(), 2u);
            EXPECT_EQ(packet.pieces[0].immediate, Cat({Be16(16), AuHeader(ui32Size)}));
            ExpectSampleRun(packet, 1, ui32First + 1, &ui32Offset);
        }
        EXPECT_EQ(ui32Offset, ui32Size);
    }
    bool bAnyFragmented = false;
    for (const ExpectedGroup& group : groups) {
        bAnyFragmented = bAnyFragmented || group.bFragmented;
    }
    // The small sizes are there to make fragments.
    EXPECT_EQ(bAnyFragmented, ui16Max <= 250);
}

INSTANTIATE_TEST_SUITE_P(MaxPacketSizes, AudioPacketizing,
                         testing::Values(1500, 500, 250, 200, 64));

// ---------------------------------------------------------------------------
// Reordered frames: the RTP timestamp is the composition time

TEST(BFramePacketizing, PacketsOfReorderedFramesCarryTheirCompositionOffset)
{
    std::vector<ProbePacket> probed = ReadProbePackets("mp4v-bframes.mp4", 0);
    ASSERT_EQ(probed.size(), 24u);
    std::string strPath;
    uint32_t ui32HintId = 0;
    {
        CWrittenCopy copy("mp4v-bframes.mp4", "pack-bframes.3gp", MP4FileType3gp);
        ui32HintId = copy.Hint(1, 500);
        ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
        strPath = copy.Path();
    }
    MediaTimes times = ReadTimes(strPath, 1);
    std::vector<HintSample> hints = hinttest::ReadHintTrack(strPath, ui32HintId);
    ASSERT_EQ(hints.size(), probed.size());
    uint32_t ui32Reordered = 0;
    uint64_t ui64Previous = 0;
    for (size_t n = 0; n < hints.size(); ++n) {
        SCOPED_TRACE("frame " + std::to_string(n + 1));
        // ffprobe's view of the reordering agrees with what was copied.
        int64_t i64Shift = probed[n].i64Pts - probed[n].i64Dts;
        ASSERT_EQ(int64_t(times.composition[n] - times.decode[n]), i64Shift);
        const HintSample& hint = hints[n];
        // Hint samples stay in decode order ...
        EXPECT_EQ(hint.ui64Time, 90000 * times.decode[n] / 12288);
        EXPECT_TRUE(n == 0 || hint.ui64Time > ui64Previous);
        ui64Previous = hint.ui64Time;
        // ... and each packet's timestamp is moved to the composition time.
        uint64_t ui64Expected = 90000 * times.composition[n] / 12288;
        for (const Packet& packet : hint.packets) {
            EXPECT_EQ(packet.bHasOffset, i64Shift != 0);
            EXPECT_EQ(hint.ui64Time + int64_t(packet.i32Offset), ui64Expected);
        }
        ui32Reordered += i64Shift != 0 ? 1 : 0;
    }
    uint32_t ui32Shifted = 0;
    for (const ProbePacket& packet : probed) {
        ui32Shifted += packet.i64Pts != packet.i64Dts ? 1 : 0;
    }
    EXPECT_EQ(ui32Reordered, ui32Shifted);
    EXPECT_GT(ui32Reordered, 0u);
}

// ---------------------------------------------------------------------------
// Synthetic tracks at the limits of the rules

// A new 3GP file with one track of equal samples and a hint track for it.
struct SyntheticCase {
    const char* pszName;
    MP4TrackType iType;
    uint32_t ui32SampleCount;
    uint32_t ui32SampleSize;
    uint16_t ui16MaxPacketSize;
    // Per hint sample: the sample constructor lengths of each packet.
    std::vector<std::vector<std::vector<uint32_t>>> expected;
};

void WriteSyntheticTrack(CMp4File* pFile, MP4TrackType iType, uint32_t ui32Count, uint32_t ui32Size)
{
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
    ASSERT_EQ(pTrack->SetMediaType(iType), MP4ErrNone);
    ASSERT_EQ(pTrack->SetTimeScale(iType == MP4TrackTypeVideo ? 30000 : 8000), MP4ErrNone);
    const uint8_t aui8Config[] = {0x15, 0x88};
    if (iType == MP4TrackTypeVideo) {
        ASSERT_EQ(pTrack->SetVideoParameters(176, 144, aui8Config, 2, MP4CodecMpeg4Visual),
                  MP4ErrNone);
    } else {
        ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, aui8Config, 2, MP4CodecMpeg4Audio),
                  MP4ErrNone);
    }
    Bytes sample(ui32Size, 0xA5);
    for (uint32_t i = 0; i < ui32Count; ++i) {
        uint64_t ui64Time = uint64_t(i) * 1001;
        ASSERT_EQ(pTrack->WriteSample(sample.data(), ui32Size, ui64Time, ui64Time, 1), MP4ErrNone);
    }
    ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
}

// The same packets for each of count hint samples.
using PacketLengths = std::vector<std::vector<uint32_t>>;
std::vector<PacketLengths> Repeat(size_t count, const PacketLengths& packets)
{
    return std::vector<PacketLengths>(count, packets);
}

class SyntheticPacketizing : public testing::TestWithParam<SyntheticCase> {};

TEST_P(SyntheticPacketizing, SamplesAreCutAsTheRulesSay)
{
    const SyntheticCase& c = GetParam();
    std::string strPath = TempPath(std::string("pack-synthetic-") + c.pszName + ".3gp");
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
    WriteSyntheticTrack(pFile, c.iType, c.ui32SampleCount, c.ui32SampleSize);
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
    ASSERT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
    ASSERT_EQ(pHint->SetMaxPacketSize(c.ui16MaxPacketSize), MP4ErrNone);
    // Video runs on 90 kHz whatever the client asks for.
    ASSERT_EQ(pHint->SetRtpClockRate(c.iType == MP4TrackTypeVideo ? 44100 : 0), MP4ErrNone);
    ASSERT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrNone);
    ASSERT_EQ(pFile->Close(), MP4ErrNone);
    ASSERT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);

    uint32_t ui32Scale = 0;
    std::vector<HintSample> hints = hinttest::ReadHintTrack(strPath, 2, &ui32Scale);
    EXPECT_EQ(ui32Scale, c.iType == MP4TrackTypeVideo ? 90000u : 8000u);
    ASSERT_EQ(hints.size(), c.expected.size());
    uint16_t ui16Sequence = 0;
    uint32_t ui32NextSample = 1;
    for (size_t h = 0; h < hints.size(); ++h) {
        SCOPED_TRACE("hint sample " + std::to_string(h + 1));
        ASSERT_EQ(hints[h].packets.size(), c.expected[h].size());
        for (size_t p = 0; p < hints[h].packets.size(); ++p) {
            const Packet& packet = hints[h].packets[p];
            EXPECT_EQ(packet.ui16Sequence, ui16Sequence++);
            EXPECT_EQ(packet.bMarker, p + 1 == hints[h].packets.size());
            std::vector<uint32_t> lengths;
            for (const Piece& piece : packet.pieces) {
                if (piece.ui8Type == RtpConstructorSample) {
                    lengths.push_back(piece.ui32Length);
                }
            }
            EXPECT_EQ(lengths, c.expected[h][p]);
            EXPECT_LE(packet.ui32Payload, c.ui16MaxPacketSize);
        }
        // Groups hold consecutive samples, fragments one sample.
        const Piece* pFirst = nullptr;
        for (const Piece& piece : hints[h].packets[0].pieces) {
            if (piece.ui8Type == RtpConstructorSample && pFirst == nullptr) {
                pFirst = &piece;
            }
        }
        ASSERT_NE(pFirst, nullptr);
        EXPECT_EQ(pFirst->ui32Sample, ui32NextSample);
        ui32NextSample += c.expected[h].size() > 1 ? 1 : uint32_t(c.expected[h][0].size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SyntheticPacketizing,
    testing::Values(
        // 2 + 4 × 102 = 410; a fifth unit would make 512.
        SyntheticCase{"audio-4-per-packet", MP4TrackTypeAudio, 40, 100, 500,
                      Repeat(10, {{100, 100, 100, 100}})},
        // Sixteen units at most, the rest when the track runs out.
        SyntheticCase{"audio-16-per-packet",
                      MP4TrackTypeAudio,
                      40,
                      20,
                      500,
                      {{std::vector<uint32_t>(16, 20)},
                       {std::vector<uint32_t>(16, 20)},
                       {std::vector<uint32_t>(8, 20)}}},
        // Each fragment repeats the 4-byte AU header section: 496 per packet.
        SyntheticCase{"audio-fragments", MP4TrackTypeAudio, 2, 1200, 500,
                      Repeat(2, {{496}, {496}, {208}})},
        SyntheticCase{"video-whole", MP4TrackTypeVideo, 3, 400, 500, Repeat(3, {{400}})},
        SyntheticCase{"video-fragments", MP4TrackTypeVideo, 1, 1200, 500,
                      Repeat(1, {{500}, {500}, {200}})},
        // 497 + 4 > 500 takes the fragmenting path, which still fits it whole.
        SyntheticCase{"video-497", MP4TrackTypeVideo, 2, 497, 500, Repeat(2, {{497}})}),
    [](const testing::TestParamInfo<SyntheticCase>& info) {
        std::string strName = info.param.pszName;
        for (char& c : strName) {
            c = c == '-' ? '_' : c;
        }
        return strName;
    });

// A hint track ends with its media: its last hint sample lasts until the
// last media sample ends (that sample's own duration, 1000 ticks here, or
// else the step before it), not as long as the hint sample before it. AAC
// hint samples group access units, so the last one lasts as long as all of
// its units.
TEST(HintTrackEnd, LastHintSampleEndsWithTheLastMediaSample)
{
    struct Case {
        const char* pszName;
        MP4TrackType iType;
        uint32_t ui32LastDuration;  // 0: as the step before it
    };
    const Case kCases[] = {
        {"video, a short last frame", MP4TrackTypeVideo, 1000},
        {"video", MP4TrackTypeVideo, 0},
        {"AAC, a short last access unit", MP4TrackTypeAudio, 680},
        {"AAC", MP4TrackTypeAudio, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = TempPath("hint-end.3gp");
        const uint32_t ui32Scale = c.iType == MP4TrackTypeVideo ? 30000 : 16000;
        const uint32_t ui32Step = c.iType == MP4TrackTypeVideo ? 3000 : 1024;
        const uint32_t ui32Count = 40;
        {
            CMp4File* pFile = nullptr;
            ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
            ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
            CMp4Track* pTrack = nullptr;
            ASSERT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
            ASSERT_EQ(pTrack->SetMediaType(c.iType), MP4ErrNone);
            ASSERT_EQ(pTrack->SetTimeScale(ui32Scale), MP4ErrNone);
            const uint8_t aui8Config[] = {0x14, 0x08};
            if (c.iType == MP4TrackTypeVideo) {
                ASSERT_EQ(pTrack->SetVideoParameters(176, 144, aui8Config, 2, MP4CodecMpeg4Visual),
                          MP4ErrNone);
            } else {
                ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, aui8Config, 2, MP4CodecMpeg4Audio),
                          MP4ErrNone);
            }
            Bytes sample(100, 0x5A);
            for (uint32_t i = 0; i < ui32Count; ++i) {
                uint64_t ui64Time = uint64_t(i) * ui32Step;
                ASSERT_EQ(pTrack->WriteSample(sample.data(), 100, ui64Time, ui64Time, 1),
                          MP4ErrNone);
            }
            if (c.ui32LastDuration != 0) {
                ASSERT_EQ(
                    static_cast<CMp4TrackImpl*>(pTrack)->SetLastSampleDuration(c.ui32LastDuration),
                    MP4ErrNone);
            }
            ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
            CMp4RtpHintTrack* pHint = nullptr;
            ASSERT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
            ASSERT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
            ASSERT_EQ(pHint->SetMaxPacketSize(500), MP4ErrNone);
            ASSERT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrNone);
            ASSERT_EQ(pFile->Close(), MP4ErrNone);
            ASSERT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
        }
        const uint64_t ui64MediaEnd = uint64_t(ui32Count - 1) * ui32Step +
                                      (c.ui32LastDuration ? c.ui32LastDuration : ui32Step);
        CMp4File* pFile = nullptr;
        ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
        ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileType3gp), MP4ErrNone);
        uint64_t aui64End[2] = {};
        uint32_t aui32Scale[2] = {};
        uint64_t aui64Duration[2] = {};
        for (uint32_t t = 0; t < 2; ++t) {
            CMp4Track* pTrack = nullptr;
            ASSERT_EQ(pFile->GetTrack(t + 1, &pTrack), MP4ErrNone);
            EXPECT_EQ(static_cast<CMp4TrackImpl*>(pTrack)->GetEndTime(&aui64End[t]), MP4ErrNone);
            EXPECT_EQ(pTrack->GetTimeScale(&aui32Scale[t]), MP4ErrNone);
            EXPECT_EQ(pTrack->GetDuration(&aui64Duration[t]), MP4ErrNone);
            ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
        }
        EXPECT_EQ(aui64End[0], ui64MediaEnd);
        // The hint track runs on the RTP clock, which for AAC is its own.
        EXPECT_EQ(aui64End[1], ui64MediaEnd * aui32Scale[1] / ui32Scale);
        EXPECT_EQ(aui64Duration[1], aui64Duration[0]);
        ASSERT_EQ(pFile->Close(), MP4ErrNone);
        ASSERT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    }
}

// An AU header carries 13 bits of size: an access unit of 8192 bytes or more
// is refused before anything is written, never announced with a cut size.
TEST(AudioPacketizingLimits, AccessUnitOf8192BytesIsRefusedBeforeAnyHintSample)
{
    for (uint32_t ui32Size : {8191u, 8192u}) {
        SCOPED_TRACE(ui32Size);
        std::string strPath = TempPath("pack-au-" + std::to_string(ui32Size) + ".3gp");
        CMp4File* pFile = nullptr;
        ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
        ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
        WriteSyntheticTrack(pFile, MP4TrackTypeAudio, 3, ui32Size);
        auto* pHint = new CMp4RtpHintTrackImpl(static_cast<CMp4FileImpl*>(pFile), 0);
        ASSERT_EQ(pHint->Create(), MP4ErrNone);
        ASSERT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
        ASSERT_EQ(pHint->SetMaxPacketSize(1500), MP4ErrNone);
        CBox* pSizes = nullptr;
        ASSERT_EQ(pHint->Track()->SampleTableBox()->FindChild(Mp4FourCC("stsz"), &pSizes, 1),
                  MP4ErrNone);
        if (ui32Size < 8192) {
            EXPECT_EQ(pHint->FinishHintTrack(), MP4ErrNone);
            // A finished hint track is not packetized a second time.
            EXPECT_EQ(pHint->FinishHintTrack(), MP4ErrInvalidState);
        } else {
            EXPECT_EQ(pHint->FinishHintTrack(), MP4ErrInvalidParameter);
            EXPECT_EQ(static_cast<CSampleSizeBox*>(pSizes)->m_ui32SampleCount, 0u);
            // The refusal is repeatable: no half-finished state to trip on.
            EXPECT_EQ(pHint->FinishHintTrack(), MP4ErrInvalidParameter);
            EXPECT_EQ(static_cast<CSampleSizeBox*>(pSizes)->m_ui32SampleCount, 0u);
        }
        delete pHint;
        EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    }
}

}  // namespace

namespace {

// A size table that claims one sample more than it lists: the last size
// cannot be read. Hinting must report it, not end the track early.
TEST(PacketizingErrors, UnreadableSampleSizeIsAnError)
{
    std::string strPath = TempPath("pack-broken-size.3gp");
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
    WriteSyntheticTrack(pFile, MP4TrackTypeAudio, 5, 50);

    CBox* pBox = nullptr;
    CMp4FileImpl* pImpl = static_cast<CMp4FileImpl*>(pFile);
    ASSERT_EQ(pImpl->FindTrackBox(1, &pBox), MP4ErrNone);
    for (uint32_t ui32Type : {Mp4FourCC("mdia"), Mp4FourCC("minf"), Mp4FourCC("stbl")}) {
        ASSERT_EQ(static_cast<CContainerBox*>(pBox)->FindChild(ui32Type, &pBox, 1), MP4ErrNone);
    }
    auto* pTable = static_cast<CSampleTableBox*>(pBox);
    ASSERT_EQ(pTable->FindChild(Mp4FourCC("stsz"), &pBox, 1), MP4ErrNone);
    auto* pBroken = new CSampleSizeBox();
    for (uint32_t i = 1; i <= 4; ++i) {
        ASSERT_EQ(pBroken->AddSampleSize(i, 40 + i), MP4ErrNone);
    }
    pBroken->m_ui32SampleCount = 5;
    ASSERT_EQ(pTable->ReplaceChild(pBox, pBroken), MP4ErrNone);

    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
    ASSERT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
    EXPECT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrNotAvailable);
    // Refused before any hint sample was written.
    ASSERT_EQ(static_cast<CMp4RtpHintTrackImpl*>(pHint)->Track()->SampleTableBox()->FindChild(
                  Mp4FourCC("stsz"), &pBox, 1),
              MP4ErrNone);
    EXPECT_EQ(static_cast<CSampleSizeBox*>(pBox)->m_ui32SampleCount, 0u);
    delete static_cast<CMp4RtpHintTrackImpl*>(pHint);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

// A clock so slow that two packets fall on one tick fails in the middle of
// the run, with one hint sample written. Trying again must not packetize the
// track a second time behind it.
TEST(PacketizingErrors, RetryAfterAFailedRunIsRefused)
{
    std::string strPath = TempPath("pack-retry.3gp");
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
    WriteSyntheticTrack(pFile, MP4TrackTypeAudio, 4, 100);
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
    ASSERT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
    ASSERT_EQ(pHint->SetMaxPacketSize(150), MP4ErrNone);
    ASSERT_EQ(pHint->SetRtpClockRate(1), MP4ErrNone);
    EXPECT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrTimeOrder);
    CBox* pBox = nullptr;
    auto* pImpl = static_cast<CMp4RtpHintTrackImpl*>(pHint);
    ASSERT_EQ(pImpl->Track()->SampleTableBox()->FindChild(Mp4FourCC("stsz"), &pBox, 1), MP4ErrNone);
    EXPECT_EQ(static_cast<CSampleSizeBox*>(pBox)->m_ui32SampleCount, 1u);
    EXPECT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrInvalidState);
    EXPECT_EQ(static_cast<CSampleSizeBox*>(pBox)->m_ui32SampleCount, 1u);
    delete pImpl;
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

}  // namespace
