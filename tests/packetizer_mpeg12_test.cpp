// MPEG-1/2 audio and video over RTP (RFC 2250) packet by packet: FFmpeg's
// MP3 and MPEG-2 files are copied into a new file and hinted through the
// library, and the packets their hint samples describe are checked against
// the RFC's rules, with the headers read here from the packets and the
// picture headers from the samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HintTestSupport.h"
#include "TestSupport.h"
#include "hint/MpegVideoFormat.h"
#include "interface/mp4kit.h"

namespace {

using hinttest::Assemble;
using hinttest::CWrittenCopy;
using hinttest::Pattern;
using hinttest::ReadHintTrack;
using hinttest::WirePacket;

struct MediaTrack {
    std::vector<Bytes> samples;
    std::vector<uint64_t> compositionTimes;
    uint32_t ui32TimeScale = 0;
};

MediaTrack ReadMedia(const std::string& strPath, uint32_t ui32Track)
{
    MediaTrack media;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->GetTrack(ui32Track, &pTrack), MP4ErrNone);
    EXPECT_EQ(pTrack->GetTimeScale(&media.ui32TimeScale), MP4ErrNone);
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        uint32_t ui32Size = 0;
        uint64_t ui64Time = 0;
        EXPECT_EQ(pTrack->GetSampleSize(n, &ui32Size), MP4ErrNone);
        Bytes sample(ui32Size);
        EXPECT_EQ(pTrack->ReadSample(n, ui32Size, &ui32Size, sample.data()), MP4ErrNone);
        EXPECT_EQ(pTrack->GetSampleCompositionTime(n, &ui64Time), MP4ErrNone);
        media.samples.push_back(sample);
        media.compositionTimes.push_back(ui64Time);
    }
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return media;
}

uint32_t Be32At(const Bytes& bytes, size_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
           uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Hints track ui32Media of a copy of the fixture; the hint track's number.
uint32_t HintCopy(const std::string& strFixture, const std::string& strOut, uint32_t ui32Media,
                  uint16_t ui16MaxPacketSize, std::string* pstrPath)
{
    CWrittenCopy copy(strFixture, strOut, MP4FileTypeMp4);
    uint32_t ui32Hint = copy.Hint(ui32Media, ui16MaxPacketSize);
    EXPECT_EQ(copy.File()->Close(), MP4ErrNone);
    *pstrPath = copy.Path();
    return ui32Hint;
}

class MpegAudioPackets : public testing::TestWithParam<uint16_t> {};

// Frames of about 210 bytes: grouped whole behind a zero header, or (in
// packets of 188 bytes) spread over packets whose header gives the offset.
TEST_P(MpegAudioPackets, WholeFramesOrFragmentsBehindTheFourByteHeader)
{
    const uint16_t ui16Max = GetParam();
    std::string strPath;
    const uint32_t ui32Hint =
        HintCopy("mp3.mp4", "mpa-" + std::to_string(ui16Max) + ".mp4", 1, ui16Max, &strPath);
    ASSERT_EQ(ui32Hint, 2u);
    const MediaTrack media = ReadMedia(strPath, 1);
    ASSERT_EQ(media.samples.size(), 40u);
    uint32_t ui32Scale = 0;
    const std::vector<WirePacket> packets = Assemble(strPath, &ui32Scale, ui32Hint);
    EXPECT_EQ(ui32Scale, 90000u);
    for (const hinttest::HintSample& sample : ReadHintTrack(strPath, ui32Hint)) {
        for (const hinttest::Packet& packet : sample.packets) {
            EXPECT_EQ(packet.ui8PayloadType, 14);
        }
    }
    // Walk the frames as the packets give them.
    size_t frame = 0, offset = 0;
    bool bFragmented = false;
    for (const WirePacket& packet : packets) {
        ASSERT_GE(packet.payload.size(), 5u);
        EXPECT_LE(packet.payload.size(), ui16Max);
        EXPECT_FALSE(packet.bMarker);
        const uint32_t ui32Header = Be32At(packet.payload, 0);
        EXPECT_EQ(ui32Header >> 16, 0u) << "MBZ";
        ASSERT_LT(frame, media.samples.size());
        EXPECT_EQ(ui32Header & 0xFFFF, offset) << "frame " << frame;
        EXPECT_EQ(packet.ui32Timestamp, media.compositionTimes[frame] * 90000 / 44100);
        size_t at = 4;
        const bool bPartOfFrame =
            offset > 0 || packet.payload.size() - 4 < media.samples[frame].size();
        bFragmented = bFragmented || bPartOfFrame;
        while (at < packet.payload.size()) {
            ASSERT_LT(frame, media.samples.size());
            const Bytes& bytes = media.samples[frame];
            size_t length = std::min(bytes.size() - offset, packet.payload.size() - at);
            EXPECT_TRUE(std::equal(bytes.begin() + long(offset),
                                   bytes.begin() + long(offset + length),
                                   packet.payload.begin() + long(at)));
            at += length;
            offset += length;
            if (offset == bytes.size()) {
                ++frame;
                offset = 0;
            } else {
                EXPECT_EQ(at, packet.payload.size()) << "a fragment ends its packet";
            }
            if (bPartOfFrame) {
                EXPECT_EQ(at, packet.payload.size()) << "a fragment's packet holds no other frame";
            }
        }
    }
    EXPECT_EQ(frame, media.samples.size());
    EXPECT_EQ(bFragmented, ui16Max < 210);
    if (ui16Max >= 1000) {
        EXPECT_LT(packets.size(), media.samples.size()) << "frames share packets";
    }
}

INSTANTIATE_TEST_SUITE_P(PacketSizes, MpegAudioPackets, testing::Values(1438, 188));

// The picture header's temporal reference and coding type, and the motion
// vector codes, as the video-specific header carries them (bits 0-9, 10-12,
// and after the 16-bit VBV delay the full-pel flags and f codes).
struct PictureFields {
    uint32_t ui32Reference = 0;
    uint32_t ui32Type = 0;
    uint32_t ui32Vectors = 0;  // FBV, BFC, FFV, FFC as the low 8 bits
};

PictureFields ReadPicture(const Bytes& sample)
{
    PictureFields fields;
    for (size_t i = 0; i + 8 < sample.size(); ++i) {
        if (sample[i] == 0 && sample[i + 1] == 0 && sample[i + 2] == 1 && sample[i + 3] == 0) {
            uint64_t ui64Bits = 0;
            for (size_t b = 0; b < 5; ++b) {
                ui64Bits = ui64Bits << 8 | sample[i + 4 + b];
            }
            // 40 bits: TR 10, type 3, VBV 16, FPFV 1, FFC 3, FPBV 1, BFC 3, 3 more.
            fields.ui32Reference = uint32_t(ui64Bits >> 30) & 0x3FF;
            fields.ui32Type = uint32_t(ui64Bits >> 27) & 7;
            const uint32_t ui32Forward = uint32_t(ui64Bits >> 7) & 0xF;
            const uint32_t ui32Backward = uint32_t(ui64Bits >> 3) & 0xF;
            if (fields.ui32Type == 2 || fields.ui32Type == 3) {
                fields.ui32Vectors |= ui32Forward;
            }
            if (fields.ui32Type == 3) {
                fields.ui32Vectors |= ui32Backward << 4;
            }
            return fields;
        }
    }
    ADD_FAILURE() << "a sample without a picture header";
    return fields;
}

bool IsStartCodeAt(const Bytes& bytes, size_t at)
{
    return at + 3 < bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1;
}

bool IsSliceAt(const Bytes& bytes, size_t at)
{
    return IsStartCodeAt(bytes, at) && bytes[at + 3] >= 0x01 && bytes[at + 3] <= 0xAF;
}

class MpegVideoPackets : public testing::TestWithParam<uint16_t> {};

// Pictures of several KB in packets of 488 or 1438 bytes: each packet has
// the picture's fields; headers and slice starts begin packets; B, E and S
// say what the payload holds; the marker closes the picture; the timestamp
// is the picture's presentation time.
TEST_P(MpegVideoPackets, PicturesAreCutAtSlicesBehindTheVideoHeader)
{
    const uint16_t ui16Max = GetParam();
    std::string strPath;
    const uint32_t ui32Hint =
        HintCopy("mpeg2-mp2.mp4", "mpv-" + std::to_string(ui16Max) + ".mp4", 1, ui16Max, &strPath);
    ASSERT_EQ(ui32Hint, 3u);
    const MediaTrack media = ReadMedia(strPath, 1);
    ASSERT_EQ(media.samples.size(), 25u);
    for (const hinttest::HintSample& sample : ReadHintTrack(strPath, ui32Hint)) {
        for (const hinttest::Packet& packet : sample.packets) {
            EXPECT_EQ(packet.ui8PayloadType, 32);
        }
    }
    const std::vector<WirePacket> packets = Assemble(strPath, nullptr, ui32Hint);
    size_t picture = 0, offset = 0;
    uint32_t ui32Fragments = 0, ui32Types = 0;
    for (const WirePacket& packet : packets) {
        ASSERT_LT(picture, media.samples.size());
        const Bytes& bytes = media.samples[picture];
        ASSERT_GT(packet.payload.size(), 4u);
        EXPECT_LE(packet.payload.size(), ui16Max);
        const uint32_t ui32Header = Be32At(packet.payload, 0);
        const Bytes payload(packet.payload.begin() + 4, packet.payload.end());
        const size_t end = offset + payload.size();
        ASSERT_LE(end, bytes.size());
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), bytes.begin() + long(offset)));
        const PictureFields fields = ReadPicture(bytes);
        ui32Types |= 1u << fields.ui32Type;
        SCOPED_TRACE("picture " + std::to_string(picture) + " bytes " + std::to_string(offset));
        EXPECT_EQ(ui32Header >> 26, 0u) << "MBZ and T";
        EXPECT_EQ((ui32Header >> 16) & 0x3FF, fields.ui32Reference);
        EXPECT_EQ((ui32Header >> 14) & 3, 0u) << "AN and N";
        EXPECT_EQ((ui32Header >> 8) & 7, fields.ui32Type);
        EXPECT_EQ(ui32Header & 0xFF, fields.ui32Vectors);
        // A packet starts at a start code, or continues a slice.
        const bool bAtStartCode = IsStartCodeAt(bytes, offset);
        const bool bBegin = (ui32Header >> 12) & 1;
        const bool bEnd = (ui32Header >> 11) & 1;
        const bool bSequence = (ui32Header >> 13) & 1;
        bool bSliceInside = false, bSequenceInside = false;
        for (size_t i = offset; i + 3 < end; ++i) {
            bSliceInside = bSliceInside || IsSliceAt(bytes, i);
            bSequenceInside = bSequenceInside || (IsStartCodeAt(bytes, i) && bytes[i + 3] == 0xB3);
        }
        EXPECT_EQ(bBegin, bAtStartCode && bSliceInside);
        EXPECT_EQ(bSequence, bSequenceInside);
        // It ends a slice when its last byte is a slice's last: the picture
        // or the next start code follows, and the start code before is a
        // slice's (a sequence end code is the picture's last word, not a
        // unit of its own).
        size_t last = end >= 4 ? end - 4 : 0;
        while (last > 0 && !(IsStartCodeAt(bytes, last) && bytes[last + 3] != 0xB7)) {
            --last;
        }
        EXPECT_EQ(bEnd,
                  (end == bytes.size() || IsStartCodeAt(bytes, end)) && IsSliceAt(bytes, last));
        if (!bAtStartCode) {
            ++ui32Fragments;
            EXPECT_FALSE(bBegin);
        }
        EXPECT_EQ(packet.bMarker, end == bytes.size());
        EXPECT_EQ(packet.ui32Timestamp,
                  media.compositionTimes[picture] * 90000 / media.ui32TimeScale)
            << "presentation time";
        offset = end;
        if (offset == bytes.size()) {
            ++picture;
            offset = 0;
        }
    }
    EXPECT_EQ(picture, media.samples.size());
    EXPECT_EQ(ui32Types, (1u << 1) | (1u << 2) | (1u << 3)) << "I, P and B pictures";
    EXPECT_EQ(ui32Fragments > 0, ui16Max < 500) << "slices spread over packets";
}

INSTANTIATE_TEST_SUITE_P(PacketSizes, MpegVideoPackets, testing::Values(1438, 108));

// Samples that are not whole pictures: the units cover every byte once and
// no read passes the sample (the sanitizer build would say).
TEST(MpegVideoUnits, OddSamplesAreCoveredWithoutReadingPastThem)
{
    struct Case {
        const char* pszName;
        Bytes bytes;
        size_t units;
    };
    const Case kCases[] = {
        {"no start code", Pattern(50, 3), 1},
        {"picture header cut after one byte", {0, 0, 1, 0, 0x12}, 1},
        {"start code prefix at the very end", Cat({Pattern(9, 5), {0, 0, 1}}), 1},
        {"bytes before the headers, two slices",
         Cat({{7, 7},
              {0, 0, 1, 0xB3},
              Pattern(8, 5),
              {0, 0, 1, 0},
              {0x01, 0x48, 0, 0},
              {0, 0, 1, 0x01},
              Pattern(6, 5),
              {0, 0, 1, 0x02},
              Pattern(6, 5),
              {0, 0, 1, 0xB7}}),
         3},
        {"two pictures in one sample",
         Cat({{0, 0, 1, 0},
              {0x00, 0x48},
              {0, 0, 1, 1},
              Pattern(4, 5),
              {0, 0, 1, 0},
              {0x00, 0x90},
              {0, 0, 1, 1},
              Pattern(4, 5)}),
         4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // A copy of exactly the sample's size, so that the sanitizer sees an
        // overread.
        std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
        std::vector<MpegVideoUnit> units;
        FindMpegVideoUnits(exact.data(), uint32_t(exact.size()), &units);
        ASSERT_EQ(units.size(), c.units);
        uint32_t ui32Next = 0;
        for (const MpegVideoUnit& unit : units) {
            EXPECT_EQ(unit.ui32Offset, ui32Next);
            ui32Next = unit.ui32Offset + unit.ui32Size;
        }
        EXPECT_EQ(ui32Next, exact.size());
    }
}

}  // namespace
