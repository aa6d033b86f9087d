// The payload formats of 3GP streaming, byte for byte: hand-made H.263
// pictures and AMR frame sequences are written into a new file, hinted, and
// the RTP packets that the hint samples describe are assembled and compared
// with payloads built here from the RFCs' layouts (RFC 4629 for H.263, the
// octet-aligned mode of RFC 4867 for AMR).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "HintTestSupport.h"
#include "TestSupport.h"
#include "file/Mp4FileImpl.h"
#include "hint/Packetizer.h"
#include "hint/RtpHintTrackImpl.h"
#include "hint/RtpPacketAssembler.h"
#include "interface/mp4kit.h"
#include "track/Mp4TrackImpl.h"

namespace {

using hinttest::Assemble;
using hinttest::HintTrack;
using hinttest::MediaSample;
using hinttest::Pattern;
using hinttest::Slice;
using hinttest::WirePacket;

// ---------------------------------------------------------------------------
// H.263

TEST(H263Packets, PicturesAreSplitBehindThePayloadHeaderWithThePBitOnTheFirst)
{
    // A picture larger than three packets, one that fits, and one that does
    // not begin with a start code (sent whole, without the P bit).
    Bytes large = Cat({{0x00, 0x00, 0x80, 0x02}, Pattern(1196, 1)});
    Bytes small = Cat({{0x00, 0x00, 0x82, 0x06}, Pattern(296, 2)});
    Bytes odd = Cat({{0x00, 0x01}, Pattern(98, 3)});
    std::string strPath = TempPath("pack-h263.3gp");
    ASSERT_EQ(HintTrack(strPath, MP4CodecH263, 12288,
                        {{large, 0}, {small, 1024}, {odd, 2048}, {Pattern(500, 4), 3072}}, 500),
              MP4ErrNone);
    uint32_t ui32Scale = 0;
    std::vector<WirePacket> packets = Assemble(strPath, &ui32Scale);
    EXPECT_EQ(ui32Scale, 90000u);

    const Bytes kStart = {0x04, 0x00}, kRest = {0x00, 0x00};
    struct Expected {
        bool bMarker;
        uint32_t ui32Timestamp;
        Bytes payload;
    };
    const Expected kExpected[] = {
        // 2 + 498 bytes each: the two zero bytes are the P bit's.
        {false, 0, Cat({kStart, Slice(large, 2, 500)})},
        {false, 0, Cat({kRest, Slice(large, 500, 998)})},
        {true, 0, Cat({kRest, Slice(large, 998, 1200)})},
        {true, 7500, Cat({kStart, Slice(small, 2, 300)})},
        {true, 15000, Cat({kRest, odd})},
        // 500 bytes without a start code take 502 with the header.
        {false, 22500, Cat({kRest, Slice(Pattern(500, 4), 0, 498)})},
        {true, 22500, Cat({kRest, Slice(Pattern(500, 4), 498, 500)})},
    };
    ASSERT_EQ(packets.size(), std::size(kExpected));
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i + 1));
        EXPECT_EQ(packets[i].bMarker, kExpected[i].bMarker);
        EXPECT_EQ(packets[i].ui32Timestamp, kExpected[i].ui32Timestamp);
        EXPECT_EQ(packets[i].payload, kExpected[i].payload);
        EXPECT_LE(packets[i].payload.size(), 500u);
    }
}

// ---------------------------------------------------------------------------
// AMR

struct Frame {
    uint8_t ui8Type;
    bool bQuality;
};

// A frame as 3GP stores it: its header (frame type, Q bit), then the speech
// bytes of its type.
Bytes StoredFrame(const Frame& frame, bool bWideband, uint8_t ui8Seed)
{
    uint32_t ui32Speech = 0;
    EXPECT_TRUE(AmrSpeechSize(bWideband, frame.ui8Type, &ui32Speech));
    return Cat({{uint8_t(frame.ui8Type << 3 | (frame.bQuality ? 0x04 : 0))},
                Pattern(ui32Speech, ui8Seed)});
}

// The octet-aligned payload of the frames: the mode request 15, one table of
// contents entry per frame (F on all but the last), the speech bytes.
Bytes OctetAlignedPayload(const std::vector<Bytes>& stored)
{
    Bytes payload = {0xF0};
    for (size_t i = 0; i < stored.size(); ++i) {
        payload.push_back(uint8_t((stored[i][0] & 0x7C) | (i + 1 < stored.size() ? 0x80 : 0)));
    }
    for (const Bytes& frame : stored) {
        payload.insert(payload.end(), frame.begin() + 1, frame.end());
    }
    return payload;
}

struct AmrCase {
    const char* pszName;
    MP4CodecType iCodec;
    std::vector<Frame> frames;
};

class AmrPackets : public testing::TestWithParam<AmrCase> {};

// Every frame type, no data and lost speech included, one frame per sample
// at 20 ms: ten frames per packet. A sample of three frames follows, then
// a frame after a gap of 20 ms, which starts a packet of its own.
TEST_P(AmrPackets, FramesOfEveryTypeGoTenToAPacketWithTheirTableOfContents)
{
    const AmrCase& c = GetParam();
    const bool bWideband = c.iCodec == MP4CodecAmrWideband;
    const uint32_t ui32Rate = bWideband ? 16000 : 8000;
    const uint32_t ui32Tick = ui32Rate / 50;
    std::vector<Bytes> stored;
    std::vector<MediaSample> samples;
    uint64_t ui64Time = 0;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        stored.push_back(StoredFrame(c.frames[i], bWideband, uint8_t(i)));
        samples.push_back({stored.back(), ui64Time});
        ui64Time += ui32Tick;
    }
    const size_t single = stored.size();
    Bytes triple;
    for (uint8_t i = 0; i < 3; ++i) {
        stored.push_back(StoredFrame({7, true}, bWideband, uint8_t(0x40 + i)));
        triple = Cat({triple, stored.back()});
    }
    samples.push_back({triple, ui64Time});
    ui64Time += 4 * ui32Tick;
    stored.push_back(StoredFrame({7, true}, bWideband, 0x80));
    samples.push_back({stored.back(), ui64Time});

    std::string strPath = TempPath(std::string("pack-") + c.pszName + ".3gp");
    ASSERT_EQ(HintTrack(strPath, c.iCodec, ui32Rate, samples, 1450), MP4ErrNone);
    uint32_t ui32Scale = 0;
    std::vector<WirePacket> packets = Assemble(strPath, &ui32Scale);
    EXPECT_EQ(ui32Scale, ui32Rate);

    // Packets of ten frames while the frames run on without a gap.
    std::vector<std::pair<size_t, size_t>> groups;
    for (size_t first = 0; first < single + 3; first += 10) {
        groups.push_back({first, std::min(first + 10, single + 3)});
    }
    groups.push_back({single + 3, single + 4});
    ASSERT_EQ(packets.size(), groups.size());
    for (size_t p = 0; p < packets.size(); ++p) {
        SCOPED_TRACE("packet " + std::to_string(p + 1));
        std::vector<Bytes> frames(stored.begin() + groups[p].first,
                                  stored.begin() + groups[p].second);
        EXPECT_EQ(packets[p].payload, OctetAlignedPayload(frames));
        uint32_t ui32Expected =
            p + 1 < packets.size() ? uint32_t(groups[p].first * ui32Tick) : uint32_t(ui64Time);
        EXPECT_EQ(packets[p].ui32Timestamp, ui32Expected);
        // The marker starts a talkspurt: speech after no speech or a gap.
        uint8_t ui8Type = (frames[0][0] >> 3) & 0x0F;
        bool bSpeech = ui8Type < (bWideband ? 9 : 8);
        bool bAfterSpeech = groups[p].first > 0 && p + 1 < packets.size() &&
                            ((stored[groups[p].first - 1][0] >> 3) & 0x0F) < (bWideband ? 9 : 8);
        EXPECT_EQ(packets[p].bMarker, bSpeech && !bAfterSpeech);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AmrPackets,
                         testing::Values(AmrCase{"amr-nb",
                                                 MP4CodecAmrNarrowband,
                                                 {{15, true},
                                                  {0, true},
                                                  {1, false},
                                                  {2, true},
                                                  {3, true},
                                                  {4, true},
                                                  {5, true},
                                                  {6, true},
                                                  {7, true},
                                                  {8, true},
                                                  {15, false},
                                                  {7, true}}},
                                         AmrCase{"amr-wb",
                                                 MP4CodecAmrWideband,
                                                 {{14, true},
                                                  {0, true},
                                                  {1, false},
                                                  {2, true},
                                                  {3, true},
                                                  {4, true},
                                                  {5, true},
                                                  {6, true},
                                                  {7, true},
                                                  {8, true},
                                                  {9, true},
                                                  {15, true},
                                                  {0, true}}}),
                         [](const testing::TestParamInfo<AmrCase>& info) {
                             std::string strName = info.param.pszName;
                             for (char& c : strName) {
                                 c = c == '-' ? '_' : c;
                             }
                             return strName;
                         });

// Fewer frames to a packet when the packet size says so: 1 + 2 × (1 + 60)
// bytes of AMR-WB at its highest mode do not fit 100. The three frames of one
// sample then go into three packets, 20 ms apart.
TEST(AmrPacketLimits, PacketSizeBoundsTheFramesOfAPacket)
{
    std::vector<Bytes> stored;
    Bytes sample;
    for (uint32_t i = 0; i < 3; ++i) {
        stored.push_back(StoredFrame({8, true}, true, uint8_t(i)));
        sample = Cat({sample, stored.back()});
    }
    std::string strPath = TempPath("pack-amr-wb-100.3gp");
    ASSERT_EQ(HintTrack(strPath, MP4CodecAmrWideband, 16000, {{sample, 0}}, 100), MP4ErrNone);
    std::vector<WirePacket> packets = Assemble(strPath);
    ASSERT_EQ(packets.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(packets[i].payload, OctetAlignedPayload({stored[i]}));
        EXPECT_EQ(packets[i].ui32Timestamp, i * 320);
        // Speech after speech starts no talkspurt.
        EXPECT_EQ(packets[i].bMarker, i == 0);
    }
}

// Frames that receivers would discard or that cannot be cut out of their
// sample are refused before any hint sample is written, and so is a frame
// that no packet of the size can carry.
TEST(AmrPacketLimits, UnusableFramesAreRefusedBeforeAnyHintSample)
{
    struct Case {
        const char* pszName;
        MP4CodecType iCodec;
        Bytes sample;
        uint16_t ui16MaxPacketSize;
        MP4Err err;
    };
    const Case kCases[] = {
        // AMR frame types 9 to 14 are reserved ...
        {"nb-type-9", MP4CodecAmrNarrowband, {9 << 3}, 500, MP4ErrInvalidValue},
        {"nb-type-14", MP4CodecAmrNarrowband, {14 << 3}, 500, MP4ErrInvalidValue},
        // ... AMR-WB 10 to 13.
        {"wb-type-12", MP4CodecAmrWideband, {12 << 3}, 500, MP4ErrInvalidValue},
        // A 12.2 kbit/s frame needs 31 speech bytes.
        {"nb-cut-short", MP4CodecAmrNarrowband, Cat({{7 << 3}, Pattern(30, 0)}), 500,
         MP4ErrInvalidValue},
        // Mode request, entry and 31 bytes: 33.
        {"nb-too-large", MP4CodecAmrNarrowband, Cat({{7 << 3}, Pattern(31, 0)}), 32,
         MP4ErrInvalidParameter},
        {"nb-fits", MP4CodecAmrNarrowband, Cat({{7 << 3}, Pattern(31, 0)}), 33, MP4ErrNone},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = TempPath(std::string("pack-refused-") + c.pszName + ".3gp");
        Bytes good = StoredFrame({0, true}, c.iCodec == MP4CodecAmrWideband, 1);
        uint32_t ui32Tick = c.iCodec == MP4CodecAmrWideband ? 320 : 160;
        EXPECT_EQ(HintTrack(strPath, c.iCodec, ui32Tick * 50, {{good, 0}, {c.sample, ui32Tick}},
                            c.ui16MaxPacketSize),
                  c.err);
        if (c.err == MP4ErrNone) {
            // 1 + 2 + 12 + 31 bytes make two packets of 33 at most.
            EXPECT_EQ(Assemble(strPath).size(), 2u);
        }
    }
}

}  // namespace

namespace {

// A codec without an RTP payload format here (an MPEG-4 systems entry on a
// video track) is refused before any hint sample is written.
TEST(PayloadFormats, CodecWithoutAFormatIsRefused)
{
    std::string strPath = TempPath("pack-no-format.3gp");
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
    ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeVideo), MP4ErrNone);
    ASSERT_EQ(pTrack->SetTimeScale(1000), MP4ErrNone);
    ASSERT_EQ(static_cast<CMp4TrackImpl*>(pTrack)->SetSystemsEntry(), MP4ErrNone);
    const uint8_t aui8Sample[8] = {};
    ASSERT_EQ(pTrack->WriteSample(aui8Sample, 8, 0, 0, 1), MP4ErrNone);
    ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
    ASSERT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
    EXPECT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrInvalidState);
    auto* pImpl = static_cast<CMp4RtpHintTrackImpl*>(pHint);
    uint32_t ui32Count = 1;
    EXPECT_EQ(pImpl->Track()->GetSampleCount(&ui32Count), MP4ErrNone);
    EXPECT_EQ(ui32Count, 0u);
    delete pImpl;
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

// AMR and H.263 are packetized from the bytes of the written samples: a file
// being written reads them back, those of a track written after an earlier
// read included.
TEST(WrittenSamples, ReadBackWhileTheFileIsBeingWritten)
{
    std::string strPath = TempPath("read-back.3gp");
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
    std::vector<Bytes> written[2];
    for (uint32_t t = 0; t < 2; ++t) {
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
        ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeAudio), MP4ErrNone);
        ASSERT_EQ(pTrack->SetTimeScale(8000), MP4ErrNone);
        ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, nullptr, 0, MP4CodecAmrNarrowband),
                  MP4ErrNone);
        // More than the writing stream holds back, for the second track.
        for (uint32_t i = 0; i < (t == 0 ? 3u : 40u); ++i) {
            written[t].push_back(Pattern(t == 0 ? 32 : 10000, uint8_t(t * 100 + i)));
            ASSERT_EQ(pTrack->WriteSample(written[t].back().data(),
                                          uint32_t(written[t].back().size()), i * 160, i * 160, 1),
                      MP4ErrNone);
        }
        ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
        for (uint32_t u = 0; u <= t; ++u) {
            CMp4Track* pRead = nullptr;
            ASSERT_EQ(pFile->GetTrack(u + 1, &pRead), MP4ErrNone);
            for (uint32_t i : {0u, uint32_t(written[u].size() - 1)}) {
                Bytes bytes(written[u][i].size());
                uint32_t ui32Size = 0;
                EXPECT_EQ(pRead->ReadSample(i + 1, uint32_t(bytes.size()), &ui32Size, bytes.data()),
                          MP4ErrNone);
                EXPECT_EQ(bytes, written[u][i]) << "track " << u + 1 << " sample " << i + 1;
            }
            ASSERT_EQ(pFile->ReleaseTrack(pRead), MP4ErrNone);
        }
    }
    ASSERT_EQ(pFile->Close(), MP4ErrNone);
    ASSERT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

}  // namespace
