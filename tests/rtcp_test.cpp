// The RTCP packets of the server: sender reports, BYE and the receiver
// reports it reads.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "server/Rtcp.h"

namespace {

// Compares the whole compound with bytes laid out by hand, then adds a BYE and feeds the result to
// the parser.
TEST(Rtcp, SenderReportFieldsSourceDescriptionAndBye)
{
    CRtcpSenderInfo info;
    info.ui32Ssrc = 0x11223344;
    // All eight bytes differ, so swapped halves or a wrong byte order would show in the two words
    // expected below.
    info.ui64NtpTime = 0xE8F1A2B3C4D5E6F7ull;
    info.ui32RtpTime = 0x01020304;
    info.ui32PacketCount = 1000;
    info.ui32OctetCount = 123456;
    Bytes packet;
    BuildRtcpSenderReport(info, "mp4kit@10.0.0.1", false, &packet);
    Bytes expected = Cat({
        // SR: V=2, P=0, RC=0; PT 200; length 6 (28 bytes).
        {0x80, 200, 0x00, 0x06},
        Be32(0x11223344),
        Be32(0xE8F1A2B3),
        Be32(0xC4D5E6F7),
        Be32(0x01020304),
        Be32(1000),
        Be32(123456),
        // SDES: SC=1; PT 202; one chunk of SSRC, CNAME (15 bytes), end and
        // padding to 28 bytes: length 6.
        {0x81, 202, 0x00, 0x06},
        Be32(0x11223344),
        {1, 15},
        Text("mp4kit@10.0.0.1"),
        {0, 0, 0},
    });
    EXPECT_EQ(packet, expected);

    // The same vector is passed again without clearing it. The size check holds only if the
    // builder replaces the old contents rather than appending to them.
    BuildRtcpSenderReport(info, "mp4kit@10.0.0.1", true, &packet);
    ASSERT_EQ(packet.size(), expected.size() + 8);
    EXPECT_EQ(Bytes(packet.begin() + ptrdiff_t(expected.size()), packet.end()),
              Cat({{0x81, 203, 0x00, 0x01}, Be32(0x11223344)}));

    // What the server sends reads back as valid RTCP.
    std::vector<CRtcpReportBlock> blocks;
    std::vector<uint32_t> byes;
    // The sender report has a report count of 0, hence no blocks. The SSRC in byes comes from the
    // BYE alone.
    ASSERT_TRUE(ParseRtcpCompound(packet.data(), packet.size(), &blocks, &byes));
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(byes, std::vector<uint32_t>{0x11223344});
}

TEST(Rtcp, ReceiverReportBlocksAreRead)
{
    // The second word packs the fraction lost (0x40) and a signed 24-bit loss count: 0xFFFFFE is
    // 0xFFFFFE - 0x1000000 = -2. Without sign extension it would read as 16777214.
    Bytes block = Cat({Be32(0xCAFEBABE),
                       {0x40, 0xFF, 0xFF, 0xFE},
                       Be32(0x0001FFFF),
                       Be32(77),
                       Be32(0x12345678),
                       Be32(0x9ABC)});
    // RTCP lengths count 32-bit words less one: 4 of header, 4 of SSRC and 24 of block make 32
    // bytes, 8 words, length 7.
    Bytes report = Cat({{0x81, 201, 0x00, 0x07}, Be32(0xDEADBEEF), block});
    std::vector<CRtcpReportBlock> blocks;
    std::vector<uint32_t> byes;
    ASSERT_TRUE(ParseRtcpCompound(report.data(), report.size(), &blocks, &byes));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].ui32ReporterSsrc, 0xDEADBEEFu);
    EXPECT_EQ(blocks[0].ui32SourceSsrc, 0xCAFEBABEu);
    EXPECT_EQ(blocks[0].ui8FractionLost, 0x40);
    EXPECT_EQ(blocks[0].i32CumulativeLost, -2);
    EXPECT_EQ(blocks[0].ui32HighestSequence, 0x0001FFFFu);
    EXPECT_EQ(blocks[0].ui32Jitter, 77u);
    EXPECT_EQ(blocks[0].ui32LastSenderReport, 0x12345678u);
    EXPECT_EQ(blocks[0].ui32DelaySinceLastSenderReport, 0x9ABCu);

    // A sender report's blocks count too, after its sender information; an
    // empty receiver report (the packet clients open a firewall with) has
    // none.
    Bytes senderReport = Cat({{0x81, 200, 0x00, 12}, Be32(1), Bytes(20, 0), block});
    Bytes empty = {0x80, 201, 0x00, 0x01, 0, 0, 0, 9};
    Bytes compound = Cat({empty, senderReport});
    // Cleared so that the count below covers this compound alone.
    blocks.clear();
    ASSERT_TRUE(ParseRtcpCompound(compound.data(), compound.size(), &blocks, &byes));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].ui32ReporterSsrc, 1u);
}

// Most cases change one detail of a packet that would otherwise parse, so each rule is tried by
// itself.
TEST(Rtcp, MalformedCompoundsGiveNothing)
{
    Bytes good = {0x81, 201, 0x00, 0x07, 0, 0, 0, 1};
    // One block of zeros completes the 32 bytes that length 7 announces.
    good.resize(32, 0);
    struct Case {
        const char* pszName;
        Bytes packet;
    };
    Bytes wrongVersion = good;
    wrongVersion[0] = 0x41;
    Bytes tooLong = good;
    tooLong[3] = 0x08;
    Bytes tooManyBlocks = good;
    // Two blocks would need 8 + 48 = 56 bytes, but the length still covers 32.
    tooManyBlocks[0] = 0x82;
    Bytes paddedFirst = Cat({good, good});
    paddedFirst[0] |= 0x20;
    Bytes trailing = Cat({good, {0x80}});
    const Case kCases[] = {
        {"empty", {}},
        {"short", {0x80, 201}},
        {"version 1", wrongVersion},
        {"length past end", tooLong},
        {"blocks past length", tooManyBlocks},
        {"padding not last", paddedFirst},
        {"bytes after the last", trailing},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::vector<CRtcpReportBlock> blocks;
        std::vector<uint32_t> byes;
        EXPECT_FALSE(ParseRtcpCompound(c.packet.data(), c.packet.size(), &blocks, &byes));
        // Also holds where a good packet comes before the bad bytes, as in the trailing case:
        // blocks already read must not be handed out.
        EXPECT_TRUE(blocks.empty());
    }
}

TEST(Rtcp, NtpTimeAndPayloadSize)
{
    // 1970-01-01 is 2 208 988 800 s after 1900-01-01; half a second is 2^31.
    EXPECT_EQ(NtpTimeFromUnixSeconds(0.5), (uint64_t(2208988800u) << 32) | 0x80000000u);
    Bytes packet = Cat({{0x80, 96}, Be16(1), Be32(2), Be32(3), Bytes(100, 7)});
    EXPECT_EQ(RtpPayloadSize(packet.data(), uint32_t(packet.size())), 100u);
    // Two CSRCs, an extension of one word, three bytes of padding.
    Bytes full = Cat({{0xB2, 96},
                      Be16(1),
                      Be32(2),
                      Be32(3),
                      Be32(4),
                      Be32(5),
                      {0xBE, 0xDE, 0x00, 0x01},
                      Be32(6),
                      Bytes(10, 7),
                      {0, 0, 3}});
    // 0xB2 sets version 2, padding, extension and two CSRCs. Of the 41 bytes, 12 + 8 + 8 are
    // headers and 3 are padding, as the last byte says, which leaves 10.
    EXPECT_EQ(RtpPayloadSize(full.data(), uint32_t(full.size())), 10u);
    // 20 bytes end right after the CSRCs, before the extension the first byte promises, so no
    // payload is counted.
    EXPECT_EQ(RtpPayloadSize(full.data(), 20), 0u);
}

}  // namespace
