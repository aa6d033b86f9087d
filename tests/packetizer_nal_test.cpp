// The H.264 (RFC 6184, packetization mode 1) and HEVC (RFC 7798) payload
// formats byte for byte: hand-made access units are written into a new file,
// hinted, and the RTP packets that the hint samples describe are assembled
// and compared with payloads built here from the RFCs' layouts; then the SDP
// media descriptions line for line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HintTestSupport.h"
#include "TestSupport.h"
#include "interface/mp4kit.h"

using hinttest::Assemble;
using hinttest::HintSample;
using hinttest::HintTrack;
using hinttest::MediaSample;
using hinttest::Pattern;
using hinttest::Piece;
using hinttest::Slice;
using hinttest::WirePacket;

namespace {

// A NAL unit: its header byte(s), then pattern bytes up to the size.
Bytes Nal(const Bytes& header, size_t size, uint8_t ui8Seed)
{
    return Cat({header, Pattern(size - header.size(), ui8Seed)});
}

// An access unit as MP4 stores it: each NAL unit behind its length in
// ui32LengthSize bytes.
Bytes AccessUnit(const std::vector<Bytes>& units, uint32_t ui32LengthSize)
{
    Bytes sample;
    for (const Bytes& unit : units) {
        for (uint32_t i = ui32LengthSize; i-- > 0;) {
            sample.push_back(uint8_t(unit.size() >> (8 * i)));
        }
        sample.insert(sample.end(), unit.begin(), unit.end());
    }
    return sample;
}

const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47, 0xFE, 0xC8};
const Bytes kPps = {0x68, 0xCE, 0x38, 0x80};

// An "avcC" for the length size: Baseline, level 3.0, the SPS and PPS.
Bytes AvcRecord(uint32_t ui32LengthSize)
{
    return Cat({{0x01, 0x42, 0xC0, 0x1E, uint8_t(0xFC | (ui32LengthSize - 1)), 0xE1},
                Be16(uint16_t(kSps.size())),
                kSps,
                {0x01},
                Be16(uint16_t(kPps.size())),
                kPps});
}

const Bytes kVps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60};
const Bytes kHevcSps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03};
const Bytes kHevcPps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};

// An "hvcC": Main profile, main tier, level 3.1 (93), 4-byte lengths, and
// complete arrays of the VPS, SPS and PPS.
Bytes HevcRecord()
{
    Bytes record = {0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x5D, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 0x03};
    const uint8_t kTypes[] = {0xA0, 0xA1, 0xA2};
    const Bytes* kUnits[] = {&kVps, &kHevcSps, &kHevcPps};
    for (int i = 0; i < 3; ++i) {
        record = Cat({record, {kTypes[i]}, Be16(1), Be16(uint16_t(kUnits[i]->size())), *kUnits[i]});
    }
    return record;
}

struct Expected {
    bool bMarker;
    uint32_t ui32Timestamp;
    Bytes payload;
};

void ExpectPackets(const std::vector<WirePacket>& packets, const std::vector<Expected>& expected,
                   uint32_t ui32MaxPacketSize)
{
    ASSERT_EQ(packets.size(), expected.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i + 1));
        EXPECT_EQ(packets[i].bMarker, expected[i].bMarker);
        EXPECT_EQ(packets[i].ui32Timestamp, expected[i].ui32Timestamp);
        EXPECT_EQ(packets[i].payload, expected[i].payload);
        EXPECT_LE(packets[i].payload.size(), ui32MaxPacketSize);
    }
}

// Only the format's headers and sizes are Immediate data: every byte of the
// media goes by reference, in order.
void ExpectMediaByReference(const std::string& strPath, uint32_t ui32MediaBytes)
{
    uint32_t ui32Referenced = 0;
    for (const HintSample& sample : hinttest::ReadHintTrack(strPath, 2)) {
        for (const hinttest::Packet& packet : sample.packets) {
            for (const Piece& piece : packet.pieces) {
                if (piece.ui8Type == RtpConstructorImmediate) {
                    EXPECT_LE(piece.immediate.size(), 4u);
                } else {
                    ASSERT_EQ(piece.ui8Type, RtpConstructorSample);
                    ui32Referenced += piece.ui32Length;
                }
            }
        }
    }
    EXPECT_EQ(ui32Referenced, ui32MediaBytes);
}

// ---------------------------------------------------------------------------
// H.264

// Packet limit 100. Access unit 1: SPS, PPS and an SEI go into one STAP-A
// (1 + 12 + 6 + 22 = 41 bytes), the IDR slice of 60 no longer fits beside
// them and goes alone. Access unit 2: a slice of 250 bytes in FU-A
// fragments of 98, 98 and 53 bytes behind the FU indicator and header.
// Access unit 3: a slice of exactly 100 bytes alone, then two slices of 48
// that do not fit one STAP-A together (1 + 50 + 50) and go one by one.
// Access unit 4: two NRI-0 SEIs and a slice of NRI 2 aggregated: the
// STAP-A carries the highest NRI.
class H264Packets : public testing::TestWithParam<uint32_t> {};

TEST_P(H264Packets, UnitsAreSentAloneAggregatedOrFragmented)
{
    const uint32_t ui32LengthSize = GetParam();
    const Bytes sei = Nal({0x06}, 20, 1);
    const Bytes idr = Nal({0x65}, 60, 2);
    const Bytes large = Nal({0x41}, 250, 3);
    const Bytes whole = Nal({0x41}, 100, 4);
    const Bytes half1 = Nal({0x21}, 48, 5), half2 = Nal({0x21}, 48, 6);
    const Bytes sei1 = Nal({0x06}, 5, 7), sei2 = Nal({0x06}, 6, 8), slice = Nal({0x41}, 30, 9);
    std::string strPath = TempPath("pack-h264-" + std::to_string(ui32LengthSize) + ".3gp");
    // 90 kHz media; the B-frame order of the last two (decode 3000 and
    // 6000, composition 9000 and 6000) gives the RTP timestamps.
    ASSERT_EQ(HintTrack(strPath, MP4CodecH264, 90000,
                        {{AccessUnit({kSps, kPps, sei, idr}, ui32LengthSize), 0},
                         {AccessUnit({large}, ui32LengthSize), 3000, 9000},
                         {AccessUnit({whole, half1, half2}, ui32LengthSize), 6000},
                         {AccessUnit({sei1, sei2, slice}, ui32LengthSize), 9000, 12000}},
                        100, AvcRecord(ui32LengthSize)),
              MP4ErrNone);
    auto Sized = [](const Bytes& unit) { return Cat({Be16(uint16_t(unit.size())), unit}); };
    std::vector<Expected> expected = {
        {false, 0, Cat({{0x78}, Sized(kSps), Sized(kPps), Sized(sei)})},
        {true, 0, idr},
        // FU indicator: F 0, NRI 2, type 28; FU header S/E and type 1.
        {false, 9000, Cat({{0x5C, 0x81}, Slice(large, 1, 99)})},
        {false, 9000, Cat({{0x5C, 0x01}, Slice(large, 99, 197)})},
        {true, 9000, Cat({{0x5C, 0x41}, Slice(large, 197, 250)})},
        {false, 6000, whole},
        {false, 6000, half1},
        {true, 6000, half2},
        {true, 12000, Cat({{0x58}, Sized(sei1), Sized(sei2), Sized(slice)})},
    };
    ExpectPackets(Assemble(strPath), expected, 100);
    // The NAL unit header of a fragmented unit is not sent: its bits are in
    // the FU indicator and header.
    ExpectMediaByReference(
        strPath, uint32_t(kSps.size() + kPps.size() + sei.size() + idr.size() + large.size() - 1 +
                          whole.size() + half1.size() + half2.size() + sei1.size() + sei2.size() +
                          slice.size()));
}

INSTANTIATE_TEST_SUITE_P(NalLengthSizes, H264Packets, testing::Values(1u, 2u, 4u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Length" + std::to_string(info.param);
                         });

// A length field that leaves the sample, or a sample ending inside one, is
// refused before the first hint sample is written.
TEST(H264Packets, BrokenLengthFieldsAreRefusedUpFront)
{
    struct Case {
        const char* pszName;
        Bytes sample;
    };
    const Case kCases[] = {
        {"unit past the sample", Cat({Be32(40), Pattern(39, 1)})},
        {"length field cut", Cat({Be32(3), {0x41, 1, 2}, {0x00, 0x00}})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(HintTrack(TempPath("pack-h264-broken.3gp"), MP4CodecH264, 90000,
                            {{AccessUnit({Nal({0x65}, 30, 1)}, 4), 0}, {c.sample, 3000}}, 500,
                            AvcRecord(4)),
                  MP4ErrInvalidValue);
    }
    // Empty units have nothing to send; a sample of them none at all.
    std::string strPath = TempPath("pack-h264-empty.3gp");
    Bytes idr = Nal({0x65}, 30, 1);
    ASSERT_EQ(
        HintTrack(strPath, MP4CodecH264, 90000,
                  {{Cat({Be32(0), AccessUnit({idr}, 4)}), 0}, {Be32(0), 3000}}, 500, AvcRecord(4)),
        MP4ErrNone);
    ExpectPackets(Assemble(strPath), {{true, 0, idr}}, 500);
}

// ---------------------------------------------------------------------------
// HEVC

// Packet limit 100. Access unit 1 ("hev1"-style, parameter sets in band):
// VPS, SPS and PPS in one AP (2 + 10 + 10 + 9 = 31 bytes) with the prefix
// SEI (2 + 32: 63 bytes), then the IDR slice of 150 bytes in FUs of 97 and
// 51 bytes behind the payload header and FU header. Access unit 2: two
// slices of temporal ID 2 and 1 aggregated, the AP taking the lower.
TEST(HevcPackets, UnitsAreSentAloneAggregatedOrFragmented)
{
    const Bytes sei = Nal({0x4E, 0x01}, 30, 1);
    const Bytes idr = Nal({0x26, 0x01}, 150, 2);
    const Bytes tid2 = Nal({0x02, 0x03}, 20, 3), tid1 = Nal({0x02, 0x02}, 25, 4);
    const Bytes alone = Nal({0x02, 0x01}, 99, 5);
    std::string strPath = TempPath("pack-hevc.3gp");
    ASSERT_EQ(HintTrack(strPath, MP4CodecHevc, 90000,
                        {{AccessUnit({kVps, kHevcSps, kHevcPps, sei, idr}, 4), 0},
                         {AccessUnit({tid2, tid1, alone}, 4), 3000}},
                        100, HevcRecord()),
              MP4ErrNone);
    auto Sized = [](const Bytes& unit) { return Cat({Be16(uint16_t(unit.size())), unit}); };
    std::vector<Expected> expected = {
        // Type 48, layer 0, temporal ID + 1 of 1.
        {false, 0, Cat({{0x60, 0x01}, Sized(kVps), Sized(kHevcSps), Sized(kHevcPps), Sized(sei)})},
        // Type 49 and the IDR's layer and temporal ID; S/E and type 19.
        {false, 0, Cat({{0x62, 0x01, 0x93}, Slice(idr, 2, 99)})},
        {true, 0, Cat({{0x62, 0x01, 0x53}, Slice(idr, 99, 150)})},
        {false, 3000, Cat({{0x60, 0x02}, Sized(tid2), Sized(tid1)})},
        {true, 3000, alone},
    };
    ExpectPackets(Assemble(strPath), expected, 100);
    ExpectMediaByReference(strPath,
                           uint32_t(kVps.size() + kHevcSps.size() + kHevcPps.size() + sei.size() +
                                    idr.size() - 2 + tid2.size() + tid1.size() + alone.size()));
}

// ---------------------------------------------------------------------------
// SDP

std::string TrackSdp(const std::string& strPath)
{
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    CMp4RtpHintTrack* pHint = nullptr;
    EXPECT_EQ(pFile->GetHintTrack(2, &pHint), MP4ErrNone);
    char acText[2048] = {};
    EXPECT_EQ(pHint->GetSdp(acText, sizeof(acText)), MP4ErrNone);
    EXPECT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrNone);
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return acText;
}

TEST(NalSdp, MediaDescriptionsCarryTheProfileAndTheParameterSets)
{
    struct Case {
        const char* pszName;
        MP4CodecType iCodec;
        Bytes record;
        std::string strSdp;
    };
    const std::string kHead =
        "m=video 0 RTP/AVP 96\r\n"
        "a=rtpmap:96 %s/90000\r\n"
        "a=control:trackID=2\r\n"
        "a=cliprect:0,0,144,176\r\n"
        "a=framesize:96 176-144\r\n";
    auto Head = [&](const char* pszName) {
        std::string strHead = kHead;
        return strHead.replace(strHead.find("%s"), 2, pszName);
    };
    // profile-level-id from the SPS: profile 66, constraint flags C0, level 30.
    const Case kCases[] = {
        {"H.264", MP4CodecH264, AvcRecord(4),
         Head("H264") + "a=fmtp:96 packetization-mode=1;profile-level-id=42C01E;"
                        "sprop-parameter-sets=Z0LAHtkAoEf+yA==,aM44gA==\r\n"},
        // Parameter sets in the samples only: the record's three fields.
        {"H.264 without parameter sets",
         MP4CodecH264,
         {0x01, 0x64, 0x00, 0x28, 0xFF, 0xE0, 0x00},
         Head("H264") + "a=fmtp:96 packetization-mode=1;profile-level-id=640028\r\n"},
        {"HEVC", MP4CodecHevc, HevcRecord(),
         Head("H265") + "a=fmtp:96 profile-id=1;tier-flag=0;level-id=93;"
                        "sprop-vps=QAEMAf//AWA=;sprop-sps=QgEBAWAAAAM=;sprop-pps=RAHBcrRiQA==\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = TempPath("sdp-nal.3gp");
        ASSERT_EQ(HintTrack(strPath, c.iCodec, 90000,
                            {{AccessUnit({Nal({0x65, 0x01}, 30, 1)}, 4), 0}}, 1450, c.record),
                  MP4ErrNone);
        EXPECT_EQ(TrackSdp(strPath), c.strSdp);
    }
}

}  // namespace
