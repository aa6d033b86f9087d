// RTP hint samples: packets and their constructors in bytes, the limits of a
// sample that claims more than it holds, dumps, and the hint samples FFmpeg
// wrote into a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "boxes/SampleTableBoxes.h"
#include "hint/RtpHintSample.h"

namespace {

Bytes Byte(uint8_t ui8Value)
{
    return Bytes(1, ui8Value);
}

// Relative time, P/X byte, M/payload type byte, sequence seed, reserved,
// extra/b-frame/repeat byte, entry count.
Bytes PacketHeader(int32_t i32Time, uint8_t ui8PX, uint8_t ui8MPt, uint16_t ui16Seq,
                   uint8_t ui8Flags, uint16_t ui16Entries)
{
    // The header is always 12 bytes: 4 + 1 + 1 + 2 + 1 + 1 + 2. A negative time goes out in two's
    // complement, so -2 becomes 0xFFFFFFFE.
    return Cat({Be32(uint32_t(i32Time)), Byte(ui8PX), Byte(ui8MPt), Be16(ui16Seq), Byte(0),
                Byte(ui8Flags), Be16(ui16Entries)});
}

Bytes Immediate(const Bytes& data)
{
    // A constructor has a fixed size of 16 bytes: type, count and 14 bytes of data. Shorter data
    // is padded with zeros. The callers pass at most 14 bytes, since resize would cut off anything
    // longer without a word.
    Bytes out = Cat({Byte(1), Byte(uint8_t(data.size())), data});
    out.resize(16, 0);
    return out;
}

Bytes SampleRef(uint8_t ui8TrackRef, uint16_t ui16Length, uint32_t ui32Sample, uint32_t ui32Offset)
{
    // The fields add up to 1 + 1 + 2 + 4 + 4 + 2 + 2 = 16 bytes. The two ones at the end are bytes
    // per block and samples per block, the values AddSampleData is expected to write.
    return Cat({Byte(2), Byte(ui8TrackRef), Be16(ui16Length), Be32(ui32Sample), Be32(ui32Offset),
                Be16(1), Be16(1)});
}

Bytes SampleDescriptionRef(uint16_t ui16Length, uint32_t ui32Index, uint32_t ui32Offset)
{
    // This kind has no block fields. Four zero bytes bring it to the common 16.
    return Cat({Byte(3), Byte(0), Be16(ui16Length), Be32(ui32Index), Be32(ui32Offset), Be32(0)});
}

Bytes Slice(const Bytes& file, size_t start, size_t size)
{
    return Bytes(file.begin() + long(start), file.begin() + long(start + size));
}

Bytes SampleHeader(uint16_t ui16Packets)
{
    return Cat({Be16(ui16Packets), Be16(0)});
}

// Reads a sample of ui32Size bytes from the start of the bytes; reports where
// the storage stood afterwards.
MP4Err ReadSample(const Bytes& bytes, uint32_t ui32Size, CRtpHintSample* pSample,
                  uint64_t* pui64Position = nullptr)
{
    // The storage is opened on a writable pointer, while the input is const, so the read works on
    // a copy.
    Bytes copy = bytes;
    CMemoryStorage storage;
    MP4_RETURN_IF_FAILED(storage.Open(copy.data(), uint32_t(copy.size()), 0));
    // The size passed to Read may differ from what the storage holds. Tests use this in both
    // directions: readable bytes behind the sample, and a storage that ends too early.
    MP4Err err = pSample->Read(&storage, ui32Size);
    // The position is taken before closing and also after a failed read, because some tests check
    // how far a refused sample was consumed.
    if (pui64Position != nullptr) {
        (void)storage.Tell(pui64Position);
    }
    (void)storage.Close();
    return err;
}

MP4Err ReadSample(const Bytes& bytes, CRtpHintSample* pSample)
{
    return ReadSample(bytes, uint32_t(bytes.size()), pSample);
}

// Sizes the sample, writes it into a buffer of that size (or of ui32Room bytes)
// and hands back what was written.
MP4Err WriteSample(CRtpHintSample* pSample, Bytes* pOut, int64_t i64Room = -1)
{
    // The output is emptied first, so a sample that fails while it is being sized leaves no bytes
    // of an earlier call behind.
    pOut->clear();
    // The size has to be calculated before it is asked for, since GetSize only reports it. This
    // step can already refuse an inconsistent sample.
    MP4_RETURN_IF_FAILED(pSample->CalculateSize());
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(pSample->GetSize(&ui32Size));
    // Without an explicit room the buffer fits the calculated size exactly, so a sample that
    // writes more than it announced runs into the end of the storage.
    Bytes buffer(i64Room >= 0 ? size_t(i64Room) : ui32Size);
    CMemoryStorage storage;
    MP4_RETURN_IF_FAILED(storage.Open(buffer.data(), uint32_t(buffer.size()), 1));
    MP4Err err = pSample->Write(&storage);
    uint64_t ui64Written = 0;
    (void)storage.Tell(&ui64Written);
    (void)storage.Close();
    // The buffer is cut to the bytes that really went out, even if the write failed. That makes
    // too short a sample visible and shows at which point a refused write stopped.
    buffer.resize(size_t(ui64Written));
    *pOut = buffer;
    return err;
}

std::string Dumped(CRtpHintSample* pSample, int32_t i32Indent)
{
    testing::internal::CaptureStdout();
    MP4Err err = pSample->Dump(i32Indent);
    // The captured text is fetched before the check, because a failure message printed in between
    // would be taken for part of the dump.
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, MP4ErrNone);
    return strOut;
}

CRtpPacket* PacketAt(CRtpHintSample* pSample, uint32_t ui32Position)
{
    // A helper with a return value cannot use the ASSERT macros, which return void. It records the
    // failure and returns null, and the callers test for that before using the packet.
    CRtpPacket* pPacket = nullptr;
    EXPECT_EQ(pSample->GetPacket(ui32Position, &pPacket), MP4ErrNone);
    return pPacket;
}

TEST(RtpPacket, HeaderBitsSitWhereTheFormatPutsThem)
{
    // In byte 4 padding is 0x20 and extension 0x10. Byte 5 holds the marker as 0x80 above seven
    // bits of payload type, so marker 1 with type 96 gives 0x80 + 0x60 = 0xE0. In byte 9 the
    // b-frame flag is 2 and repeat is 1, so both together give 0x03.
    struct Case {
        uint32_t bP, bX, bM;
        uint8_t ui8PayloadType;
        uint32_t bExtra, bBFrame, bRepeat;
        uint8_t ui8Byte4, ui8Byte5, ui8Byte9;
    } kCases[] = {
        {1, 0, 1, 96, 0, 0, 0, 0x20, 0xE0, 0x00},
        {0, 1, 0, 127, 0, 1, 1, 0x10, 0x7F, 0x03},
        {1, 1, 1, 0, 0, 0, 1, 0x30, 0x80, 0x01},
        {0, 0, 0, 8, 0, 1, 0, 0x00, 0x08, 0x02},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.ui8PayloadType));
        CRtpHintSample sample;
        CRtpPacket* pPacket = nullptr;
        ASSERT_EQ(sample.AddPacket(&pPacket), MP4ErrNone);
        // The arguments are payload type, sequence number, b-frame flag and relative time. Marker,
        // padding, extension and repeat are not among them and are set separately below.
        ASSERT_EQ(pPacket->SetHeader(c.ui8PayloadType, 0xBEEF, c.bBFrame, -2), MP4ErrNone);
        ASSERT_EQ(pPacket->SetMarker(c.bM), MP4ErrNone);
        pPacket->m_bPadding = c.bP;
        pPacket->m_bExtension = c.bX;
        pPacket->m_bRepeat = c.bRepeat;
        Bytes written;
        ASSERT_EQ(WriteSample(&sample, &written), MP4ErrNone);
        EXPECT_EQ(written, Cat({SampleHeader(1),
                                PacketHeader(-2, c.ui8Byte4, c.ui8Byte5, 0xBEEF, c.ui8Byte9, 0)}));

        CRtpHintSample read;
        ASSERT_EQ(ReadSample(written, &read), MP4ErrNone);
        CRtpPacket* pRead = PacketAt(&read, 1);
        ASSERT_NE(pRead, nullptr);
        // The time has to come back signed, and the sequence number above 0x7FFF unsigned,
        // although both are plain bit patterns in the file.
        EXPECT_EQ(pRead->m_i32RelativeTime, -2);
        EXPECT_EQ(pRead->m_bPadding, c.bP);
        EXPECT_EQ(pRead->m_bExtension, c.bX);
        EXPECT_EQ(pRead->m_bMarker, c.bM);
        EXPECT_EQ(pRead->m_ui8PayloadType, c.ui8PayloadType);
        EXPECT_EQ(pRead->m_ui16SequenceNumber, 0xBEEF);
        EXPECT_EQ(pRead->m_bBFrame, c.bBFrame);
        EXPECT_EQ(pRead->m_bRepeat, c.bRepeat);
        EXPECT_EQ(pRead->m_bExtraFlag, 0u);
    }
}

TEST(RtpHintSample, BuiltSampleIsSixtyFourBytesAndReadsBack)
{
    CRtpHintSample sample;
    CRtpPacket* pPacket = nullptr;
    ASSERT_EQ(sample.AddPacket(&pPacket), MP4ErrNone);
    ASSERT_EQ(pPacket->SetHeader(96, 7, 0, 0), MP4ErrNone);
    // The first two bytes say that 16 bits of headers follow. In the header 0x0C80 the upper 13
    // bits are the size: 0x0C80 >> 3 = 400, which is the sum of the two pieces of 100 and 300
    // bytes added below.
    const uint8_t kAuHeaders[4] = {0x00, 0x10, 0x0C, 0x80};
    ASSERT_EQ(pPacket->AddImmediateData(kAuHeaders, 4), MP4ErrNone);
    // The track ID is not what the constructor records: index 0 is the track.
    ASSERT_EQ(pPacket->AddSampleData(5, 100, 3, 0), MP4ErrNone);
    // The second piece starts at offset 100, where the first one ended, so the two cover sample 3
    // from byte 0 to 399 without a gap.
    ASSERT_EQ(pPacket->AddSampleData(5, 300, 3, 100), MP4ErrNone);
    ASSERT_EQ(pPacket->SetMarker(1), MP4ErrNone);
    // The count is kept up to date by the Add calls. Writing depends on it matching the list of
    // constructors.
    EXPECT_EQ(pPacket->m_ui16EntryCount, 3);

    Bytes expected = Cat({SampleHeader(1), PacketHeader(0, 0, 0xE0, 7, 0, 3),
                          Immediate({0x00, 0x10, 0x0C, 0x80}), SampleRef(0, 100, 3, 0),
                          SampleRef(0, 300, 3, 100)});
    Bytes written;
    ASSERT_EQ(WriteSample(&sample, &written), MP4ErrNone);
    uint32_t ui32Size = 0;
    ASSERT_EQ(sample.GetSize(&ui32Size), MP4ErrNone);
    // The size is 4 for the sample header, 12 for the packet header and 3 * 16 for the
    // constructors.
    EXPECT_EQ(ui32Size, 64u);
    EXPECT_EQ(written, expected);

    CRtpHintSample read;
    uint64_t ui64Position = 0;
    ASSERT_EQ(ReadSample(expected, 64, &read, &ui64Position), MP4ErrNone);
    EXPECT_EQ(ui64Position, 64u);
    // The last constructor ends exactly at the sample's end, so nothing may be left over as extra
    // data.
    EXPECT_EQ(read.m_ui32ExtraDataSize, 0u);
    CRtpPacket* pRead = PacketAt(&read, 1);
    ASSERT_NE(pRead, nullptr);
    ASSERT_EQ(pRead->GetConstructorCount(), 3u);
    CRtpConstructor* pConstructor = nullptr;
    ASSERT_EQ(pRead->GetConstructor(3, &pConstructor), MP4ErrNone);
    // The kind of a constructor is recovered from its type byte, so the object read has to be of
    // the concrete class and not just the base.
    auto* pSampleRef = dynamic_cast<CRtpSampleConstructor*>(pConstructor);
    ASSERT_NE(pSampleRef, nullptr);
    EXPECT_EQ(pSampleRef->m_ui16Length, 300);
    EXPECT_EQ(pSampleRef->m_ui32SampleOffset, 100u);
    Bytes again;
    ASSERT_EQ(WriteSample(&read, &again), MP4ErrNone);
    EXPECT_EQ(again, expected);
}

TEST(RtpHintSample, BytesAfterTheLastPacketAreExtraData)
{
    // The packet ends at 4 + 12 + 16 = 32 of 35 bytes. The three left over belong to no packet and
    // have to be kept, or the sample could not be written back unchanged.
    Bytes bytes = Cat({SampleHeader(1), PacketHeader(0, 0, 0x60, 1, 0, 1),
                       SampleRef(0xFF, 3, 1, 28), Bytes{0xAA, 0xBB, 0xCC}});
    CRtpHintSample sample;
    ASSERT_EQ(ReadSample(bytes, &sample), MP4ErrNone);
    ASSERT_EQ(sample.m_ui32ExtraDataSize, 3u);
    EXPECT_EQ(Bytes(sample.m_pExtraData, sample.m_pExtraData + 3), (Bytes{0xAA, 0xBB, 0xCC}));
    std::string strDump = Dumped(&sample, 0);
    const std::string strEnd = "}\nExtra data size 3\n";
    // A dump shorter than the expected end would make the subtraction below wrap around, so the
    // test stops here in that case.
    ASSERT_GE(strDump.size(), strEnd.size());
    EXPECT_EQ(strDump.substr(strDump.size() - strEnd.size()), strEnd);
    Bytes written;
    ASSERT_EQ(WriteSample(&sample, &written), MP4ErrNone);
    EXPECT_EQ(written, bytes);
}

TEST(RtpHintSample, ReservedBitsWriteBackAsRead)
{
    // FFmpeg puts the RTP version into the two top bits of byte 4.
    Bytes bytes = Cat(
        {Be16(1), Be16(0x1234), PacketHeader(0, 0xA3, 0x60, 1, 0xF9, 1), Byte(0), Bytes(15, 0x5A)});
    // This is byte 8 of the packet header, behind the 4 bytes of the sample header, and it is
    // reserved. PacketHeader always puts zero there, so the test sets it afterwards.
    bytes[4 + 8] = 0x77;
    CRtpHintSample sample;
    ASSERT_EQ(ReadSample(bytes, &sample), MP4ErrNone);
    CRtpPacket* pPacket = PacketAt(&sample, 1);
    ASSERT_NE(pPacket, nullptr);
    // 0xA3 is 1010 0011 in binary: the two version bits, then padding set and extension clear,
    // then four reserved bits. Of 0xF9 only the repeat bit belongs to a known flag. The other set
    // bits must not leak into the flags, but must still be written back.
    EXPECT_EQ(pPacket->m_bPadding, 1u);
    EXPECT_EQ(pPacket->m_bExtension, 0u);
    EXPECT_EQ(pPacket->m_bRepeat, 1u);
    EXPECT_EQ(pPacket->m_bExtraFlag, 0u);
    Bytes written;
    ASSERT_EQ(WriteSample(&sample, &written), MP4ErrNone);
    EXPECT_EQ(written, bytes);
}

TEST(RtpHintSample, DumpShowsEveryConstructorKind)
{
    // The sample has one constructor of each of the four kinds, with values at the edge of their
    // types: time -1 prints as signed, sequence 0xFFFF as 65535 and track reference 0xFF as 255.
    Bytes bytes = Cat({SampleHeader(1), PacketHeader(-1, 0, 0xE0, 0xFFFF, 0x02, 4), Bytes(16, 0),
                       Immediate({0x0A, 0x0B, 0xFF}), SampleRef(0xFF, 1438, 3, 2876),
                       SampleDescriptionRef(20, 1, 8), Bytes{1, 2}});
    CRtpHintSample sample;
    ASSERT_EQ(ReadSample(bytes, &sample), MP4ErrNone);
    // The text is compared character for character. Of the immediate constructor just the three
    // counted bytes are printed, not the padding behind them, and each nested level is indented by
    // two more blanks.
    EXPECT_EQ(Dumped(&sample, 1),
              "  Packet Count 1\n"
              "  {\n"
              "    Relative time: -1 RTP header flags P:0 X:0 M:1\n"
              "    Payload type: 96 RTP sequence seed: 65535 Extra flag: 0 b-frame: 1 repeat: 0\n"
              "    Entry count: 4 \n"
              "    {\n"
              "      Constructor type = NoOp (0)\n"
              "      Constructor type = Immediate (1)\n"
              "      Data count = 3 Data: 0a 0b ff\n"
              "      Constructor type = Sample (2)\n"
              "      Track ref index = 255 Length = 1438 Sample number 3\n"
              "      Sample offset = 2876 Bytes per block = 1 Sample per block 1\n"
              "      Constructor type = SampleDescription (3)\n"
              "      Track ref index = 0 Length = 20\n"
              "      Sample description index 1 Sample decription offset = 8\n"
              "    }\n"
              "  }\n"
              "  Extra data size 2\n");
    Bytes written;
    ASSERT_EQ(WriteSample(&sample, &written), MP4ErrNone);
    EXPECT_EQ(written, bytes);
}

TEST(RtpHintSample, UnknownConstructorFailsAfterItsBytes)
{
    // Type 4 is one above the highest known type. A valid constructor follows it, so the error
    // cannot come from missing bytes.
    Bytes bytes = Cat({SampleHeader(1), PacketHeader(0, 0, 0x60, 1, 0, 2), Byte(4), Bytes(15, 0x44),
                       SampleRef(0, 1, 1, 0)});
    CRtpHintSample sample;
    uint64_t ui64Position = 0;
    EXPECT_EQ(ReadSample(bytes, uint32_t(bytes.size()), &sample, &ui64Position),
              MP4ErrInvalidValue);
    // The position 32 shows that the 16 bytes of the unknown constructor were consumed before it
    // was refused, and that the constructor after it was not touched.
    EXPECT_EQ(ui64Position, 4u + 12 + 16);
}

TEST(RtpHintSample, HostileCountsAndLengthsNeverReadPastTheSample)
{
    // Lengths that do not fit give MP4ErrBadBoxSize, an immediate count above 14 gives
    // MP4ErrInvalidValue. The length of the extra information includes its own four bytes, so 2 is
    // too small. With length 16 just 12 bytes are left for boxes: a box of 20 is refused there
    // even though the sample has enough bytes for it. With length 20 and a box of 12, four bytes
    // remain, too few for another header.
    struct Case {
        const char* pszName;
        Bytes sample;
        MP4Err expected;
    } kCases[] = {
        {"shorter than its header", Be16(1), MP4ErrBadBoxSize},
        {"packet header cut short", Cat({SampleHeader(1), Bytes(8, 0)}), MP4ErrBadBoxSize},
        {"more packets than it holds", Cat({SampleHeader(3), PacketHeader(0, 0, 96, 1, 0, 0)}),
         MP4ErrBadBoxSize},
        {"more constructors than it holds",
         Cat({SampleHeader(1), PacketHeader(0, 0, 96, 1, 0, 5), SampleRef(0, 1, 1, 0)}),
         MP4ErrBadBoxSize},
        {"constructor cut short",
         Cat({SampleHeader(1), PacketHeader(0, 0, 96, 1, 0, 1), Bytes(15, 0)}), MP4ErrBadBoxSize},
        {"immediate count above fourteen",
         Cat({SampleHeader(1), PacketHeader(0, 0, 96, 1, 0, 1), Byte(1), Byte(15), Bytes(14, 0)}),
         MP4ErrInvalidValue},
        {"immediate count of 255",
         Cat({SampleHeader(1), PacketHeader(0, 0, 96, 1, 0, 1), Byte(1), Byte(255), Bytes(14, 0)}),
         MP4ErrInvalidValue},
        {"extra information longer than the sample",
         Cat({SampleHeader(1), PacketHeader(0, 0, 96, 1, 4, 0), Be32(40),
              MakeBox("rtpo", Be32(1))}),
         MP4ErrBadBoxSize},
        {"extra information length without its own bytes",
         Cat({SampleHeader(1), PacketHeader(0, 0, 96, 1, 4, 0), Be32(2), Bytes(8, 0)}),
         MP4ErrBadBoxSize},
        {"extra information length cut short",
         Cat({SampleHeader(1), PacketHeader(0, 0, 96, 1, 4, 0), Be16(0)}), MP4ErrBadBoxSize},
        {"extra information box larger than the block",
         Cat({SampleHeader(1), PacketHeader(0, 0, 96, 1, 4, 0), Be32(16), Be32(20), Text("rtpo"),
              Be32(1), Bytes(8, 0)}),
         MP4ErrBadBoxSize},
        {"extra information box smaller than its header",
         Cat({SampleHeader(1), PacketHeader(0, 0, 96, 1, 4, 0), Be32(12), Be32(4), Text("rtpo")}),
         MP4ErrBadBoxSize},
        {"extra information ending in a stub of a header",
         Cat({SampleHeader(1), PacketHeader(0, 0, 96, 1, 4, 0), Be32(20), MakeBox("rtpo", Be32(1)),
              Be32(8)}),
         MP4ErrBadBoxSize},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Readable bytes behind the sample: a read that passed its end would
        // not fail on its own.
        Bytes storage = Cat({c.sample, Bytes(64, 0xEE)});
        CRtpHintSample sample;
        uint64_t ui64Position = 0;
        EXPECT_EQ(ReadSample(storage, uint32_t(c.sample.size()), &sample, &ui64Position),
                  c.expected);
        // The right error code alone would not prove the limit. The position must also stay within
        // the sample, since an overrun would land in the 64 extra bytes and still succeed.
        EXPECT_LE(ui64Position, c.sample.size());
    }

    // A storage that ends before the sample: the storage's own code.
    Bytes bytes = Cat({SampleHeader(1), PacketHeader(0, 0, 96, 1, 0, 1), SampleRef(0, 1, 1, 0)});
    // The sample is announced with its full 32 bytes, so the check against its own size passes and
    // the storage is the one to fail. Cuts at 1 and 3 fall into the sample header, 20 and 31 into
    // the constructor.
    for (size_t cut : {size_t(1), size_t(3), size_t(20), bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        CRtpHintSample sample;
        EXPECT_EQ(ReadSample(Bytes(bytes.begin(), bytes.begin() + long(cut)),
                             uint32_t(bytes.size()), &sample),
                  MP4ErrOutOfBounds);
    }
}

TEST(RtpPacket, ImmediateDataTakesOneToFourteenBytes)
{
    const uint8_t kData[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    CRtpPacket packet;
    EXPECT_EQ(packet.AddImmediateData(kData, 15), MP4ErrInvalidParameter);
    EXPECT_EQ(packet.AddImmediateData(kData, 0), MP4ErrInvalidParameter);
    EXPECT_EQ(packet.AddImmediateData(nullptr, 4), MP4ErrInvalidParameter);
    // Refused data must change neither the counter nor the list. If one moved without the other,
    // the packet could no longer be written.
    EXPECT_EQ(packet.m_ui16EntryCount, 0);
    EXPECT_EQ(packet.GetConstructorCount(), 0u);
    ASSERT_EQ(packet.AddImmediateData(kData, 14), MP4ErrNone);
    EXPECT_EQ(packet.m_ui16EntryCount, 1);

    // A shorter second SetData leaves the bytes behind the count as they were.
    CRtpImmediateConstructor immediate;
    EXPECT_EQ(immediate.SetData(kData, 15), MP4ErrInvalidParameter);
    // Five bytes first and two afterwards leave 3, 4, 5 in the buffer behind the new count.
    ASSERT_EQ(immediate.SetData(kData, 5), MP4ErrNone);
    const uint8_t kShort[2] = {0xA0, 0xA1};
    ASSERT_EQ(immediate.SetData(kShort, 2), MP4ErrNone);
    Bytes buffer(16);
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(buffer.data(), 16, 1), MP4ErrNone);
    // Writing always puts out the 14 data bytes, whatever the count says, to keep the fixed size
    // of 16. The old bytes therefore appear in the output: type 1, count 2, A0 A1, then 3 4 5 and
    // nine zeros.
    ASSERT_EQ(immediate.Write(&storage), MP4ErrNone);
    ASSERT_EQ(storage.Close(), MP4ErrNone);
    EXPECT_EQ(buffer, Cat({Byte(1), Byte(2), Bytes{0xA0, 0xA1, 3, 4, 5}, Bytes(9, 0)}));
}

TEST(RtpPacket, ExtraInformationBoxesWriteBackAsRead)
{
    CRtpHintSample built;
    CRtpPacket* pPacket = nullptr;
    ASSERT_EQ(built.AddPacket(&pPacket), MP4ErrNone);
    ASSERT_EQ(pPacket->SetHeader(96, 9, 1, 0), MP4ErrNone);
    int32_t i32Offset = 0;
    // The offset lives in an optional box, so before it is set the getter reports that it is
    // missing and does not answer 0.
    EXPECT_EQ(pPacket->GetRtpTimeOffset(&i32Offset), MP4ErrNotAvailable);
    ASSERT_EQ(pPacket->SetRtpTimeOffset(100), MP4ErrNone);
    // The second call replaces the first value. The expected bytes hold a single "rtpo" box, with
    // -3000.
    ASSERT_EQ(pPacket->SetRtpTimeOffset(-3000), MP4ErrNone);
    ASSERT_EQ(pPacket->AddSampleData(1, 10, 2, 0), MP4ErrNone);
    // The flag byte 0x06 is 4 for extra information plus 2 for the b-frame. The block length of 16
    // counts its own four bytes and the 12 of "rtpo", and the block stands between packet header
    // and constructors.
    Bytes expected = Cat({SampleHeader(1), PacketHeader(0, 0, 96, 9, 0x06, 1), Be32(16),
                          MakeBox("rtpo", Be32(uint32_t(-3000))), SampleRef(0, 10, 2, 0)});
    Bytes written;
    ASSERT_EQ(WriteSample(&built, &written), MP4ErrNone);
    EXPECT_EQ(written, expected);

    // An unknown box keeps its bytes beside the offset.
    Bytes bytes =
        Cat({SampleHeader(1), PacketHeader(0, 0, 96, 9, 0x04, 1), Be32(4 + 11 + 12),
             MakeBox("abcd", Bytes{1, 2, 3}), MakeBox("rtpo", Be32(7)), SampleRef(0, 10, 2, 0)});
    CRtpHintSample read;
    ASSERT_EQ(ReadSample(bytes, &read), MP4ErrNone);
    CRtpPacket* pRead = PacketAt(&read, 1);
    ASSERT_NE(pRead, nullptr);
    ASSERT_EQ(pRead->GetRtpTimeOffset(&i32Offset), MP4ErrNone);
    EXPECT_EQ(i32Offset, 7);
    // Unlike unknown children of an "rtp " sample entry, unknown boxes of a packet are preserved
    // together with their place before "rtpo". The length stays 4 + 11 + 12 = 27.
    ASSERT_EQ(WriteSample(&read, &written), MP4ErrNone);
    EXPECT_EQ(written, bytes);
    // The dump lists the constructors before the extra information, the reverse of their order in
    // the bytes.
    EXPECT_EQ(Dumped(&read, 0),
              "Packet Count 1\n{\n"
              "  Relative time: 0 RTP header flags P:0 X:0 M:0\n"
              "  Payload type: 96 RTP sequence seed: 9 Extra flag: 1 b-frame: 0 repeat: 0\n"
              "  Entry count: 1 \n"
              "  {\n"
              "    Constructor type = Sample (2)\n"
              "    Track ref index = 0 Length = 10 Sample number 2\n"
              "    Sample offset = 0 Bytes per block = 1 Sample per block 1\n"
              "  }\n"
              "  ExtraInformationLength 27  {\n"
              "\n    Box type = abcd  Size = 11\n"
              "\n    Box type = rtpo  Size = 12\n    RTP time offset = 7\n"
              "  }\n"
              "}\n");

    // A read packet does not take a second block of extra information.
    CMemoryStorage storage;
    // A packet reads from its own first byte, so the four bytes of the sample header are skipped
    // in the pointer and left out of the remaining count alike.
    uint32_t ui32Remaining = uint32_t(bytes.size() - 4);
    ASSERT_EQ(storage.Open(bytes.data() + 4, ui32Remaining, 0), MP4ErrNone);
    EXPECT_EQ(pRead->Read(&storage, &ui32Remaining), MP4ErrInvalidState);
    ASSERT_EQ(storage.Close(), MP4ErrNone);
}

TEST(RtpHintSample, InconsistentSamplesAreNotWritten)
{
    // Each case starts from a consistent sample of 32 bytes with one packet and one constructor,
    // then breaks a single thing. The packet returned still belongs to the sample, so changing it
    // changes what is written.
    auto withPacket = [](CRtpHintSample* pSample) {
        CRtpPacket* pPacket = nullptr;
        EXPECT_EQ(pSample->AddPacket(&pPacket), MP4ErrNone);
        EXPECT_EQ(pPacket->AddSampleData(1, 10, 1, 0), MP4ErrNone);
        return pPacket;
    };
    Bytes written;
    {
        SCOPED_TRACE("extra flag without boxes");
        CRtpHintSample sample;
        CRtpPacket* pPacket = withPacket(&sample);
        pPacket->m_bExtraFlag = 1;
        // The packet already fails when it is sized, so WriteSample never gets to open a storage.
        // The room of 64 bytes given here and below rules out lack of space as the cause.
        EXPECT_EQ(pPacket->CalculateSize(), MP4ErrInvalidState);
        EXPECT_EQ(WriteSample(&sample, &written, 64), MP4ErrInvalidState);
        EXPECT_TRUE(written.empty());
    }
    {
        SCOPED_TRACE("entry count not the constructors'");
        CRtpHintSample sample;
        withPacket(&sample)->m_ui16EntryCount = 2;
        EXPECT_EQ(WriteSample(&sample, &written, 64), MP4ErrInvalidState);
        // A wrong entry count is noticed only while writing, when the packet's turn comes. The
        // sample header of four bytes is out by then, but nothing of the packet.
        EXPECT_EQ(written.size(), 4u);
    }
    {
        SCOPED_TRACE("extra data without its bytes");
        CRtpHintSample sample;
        withPacket(&sample);
        // The size is set while no data was ever stored. It has to be refused before the sample
        // header, so the output stays empty.
        sample.m_ui32ExtraDataSize = 2;
        EXPECT_EQ(WriteSample(&sample, &written, 64), MP4ErrInvalidState);
        EXPECT_TRUE(written.empty());
    }
    {
        SCOPED_TRACE("packet count not the list's");
        CRtpHintSample sample;
        withPacket(&sample);
        // The sample's own count is compared with the list before the first byte is written, so
        // here nothing goes out either.
        sample.m_ui16PacketCount = 2;
        EXPECT_EQ(WriteSample(&sample, &written, 64), MP4ErrInvalidState);
        EXPECT_TRUE(written.empty());
    }
    {
        SCOPED_TRACE("storage too small");
        CRtpHintSample sample;
        withPacket(&sample);
        // The sample needs 4 + 12 + 16 = 32 bytes, more than the room of 20. It is consistent in
        // itself, so the code is that of the storage.
        EXPECT_EQ(WriteSample(&sample, &written, 20), MP4ErrOutOfBounds);
    }
}

// ---------------------------------------------------------------------------
// The hint samples of FFmpeg's file.

CBox* ChildOf(CBox* pParent, const char (&acType)[5])
{
    CBox* pBox = nullptr;
    // The cast of a null parent gives null again, so calls can be nested along a path and a
    // missing box anywhere on it yields null at the end. The array type of the parameter admits
    // only literals of four characters.
    auto* pContainer = dynamic_cast<CContainerBox*>(pParent);
    if (pContainer == nullptr || pContainer->FindChild(Mp4FourCC(acType), &pBox, 1) != MP4ErrNone) {
        return nullptr;
    }
    return pBox;
}

// A track's samples as the tables place them in the file.
struct TrackSamples {
    // Both vectors grow together, and index 0 holds sample 1.
    std::vector<size_t> offsets;
    std::vector<uint32_t> sizes;
};

void LocateSamples(CBox* pMoov, uint32_t ui32Trak, TrackSamples* pSamples)
{
    CBox* pTrak = nullptr;
    ASSERT_EQ(static_cast<CContainerBox*>(pMoov)->FindChild(Mp4FourCC("trak"), &pTrak, ui32Trak),
              MP4ErrNone);
    CBox* pStbl = ChildOf(ChildOf(ChildOf(pTrak, "mdia"), "minf"), "stbl");
    auto* pStsz = dynamic_cast<CSampleSizeBox*>(ChildOf(pStbl, "stsz"));
    auto* pStsc = dynamic_cast<CSampleToChunkBox*>(ChildOf(pStbl, "stsc"));
    auto* pStco = dynamic_cast<CChunkOffsetBox*>(ChildOf(pStbl, "stco"));
    // The casts also give null for a box of another class, so this one check covers missing and
    // unexpected tables before they are used.
    ASSERT_TRUE(pStsz && pStsc && pStco);
    for (uint32_t n = 1; n <= pStsz->m_ui32SampleCount; ++n) {
        uint32_t ui32Chunk = 0, ui32First = 0, ui32Offset = 0, ui32Size = 0;
        uint64_t ui64Before = 0;
        ASSERT_EQ(pStsc->GetChunkForSample(n, &ui32Chunk), MP4ErrNone);
        ASSERT_EQ(pStsc->GetFirstSampleOfChunk(ui32Chunk, &ui32First), MP4ErrNone);
        ASSERT_EQ(pStco->GetChunkOffset(ui32Chunk, &ui32Offset), MP4ErrNone);
        // A sample starts at its chunk's offset plus the sizes of the samples before it in the
        // same chunk. If a chunk at 1000 begins with sample 5, and samples 5 and 6 have 40 and 60
        // bytes, then sample 7 starts at 1100.
        ASSERT_EQ(pStsz->GetSizeSum(ui32First, n, &ui64Before), MP4ErrNone);
        ASSERT_EQ(pStsz->GetSampleSize(n, &ui32Size), MP4ErrNone);
        pSamples->offsets.push_back(ui32Offset + size_t(ui64Before));
        pSamples->sizes.push_back(ui32Size);
    }
}

TEST(HintSampleFixture, FfmpegHintSamplesParseAndWriteBackByteForByte)
{
    Bytes file = ReadFileBytes(FixturePath("hinted.mp4"));
    ASSERT_FALSE(file.empty());
    BoxList top;
    ASSERT_EQ(ReadBoxes(file, &top), MP4ErrNone);
    CBox* pMoov = nullptr;
    ASSERT_EQ(top.FindBox(Mp4FourCC("moov"), &pMoov, 1), MP4ErrNone);

    // Each row pairs a hint track with the media track its constructors refer to. The last field
    // tells whether packets begin with access unit headers, which is so for the audio track alone.
    struct HintTrack {
        uint32_t ui32Trak;
        uint32_t ui32MediaTrak;
        uint8_t ui8PayloadType;
        bool bAuHeaders;
    } kTracks[] = {{3, 1, 96, false}, {4, 2, 97, true}};
    for (const HintTrack& t : kTracks) {
        SCOPED_TRACE("track " + std::to_string(t.ui32Trak));
        TrackSamples hints, media;
        LocateSamples(pMoov, t.ui32Trak, &hints);
        LocateSamples(pMoov, t.ui32MediaTrak, &media);
        // Tracks count from 1 here but streams from 0 in the probe, hence the subtraction.
        std::vector<ProbePacket> probed = ReadProbePackets("hinted.mp4", t.ui32Trak - 1);
        ASSERT_FALSE(probed.empty());
        // ffprobe may leave out the last hint sample of a track.
        ASSERT_GE(hints.sizes.size(), probed.size());

        uint32_t ui32NextMediaSample = 1;
        // Sequence numbers run on across the hint samples of a track. Starting at -1 makes the
        // first packet's expected number 0, and the signed 32-bit type can hold that start value.
        int32_t i32LastSequence = -1;
        for (size_t i = 0; i < hints.sizes.size(); ++i) {
            SCOPED_TRACE("hint sample " + std::to_string(i + 1));
            Bytes bytes = Slice(file, hints.offsets[i], hints.sizes[i]);
            if (i < probed.size()) {
                EXPECT_EQ(bytes.size(), probed[i].ui32Size);
                // The checksum comes from outside the library, so it confirms that the tables led
                // to the right bytes before those bytes are used to judge the parser.
                EXPECT_EQ(Md5Hex(bytes.data(), bytes.size()), probed[i].strMd5);
            }
            CRtpHintSample sample;
            uint64_t ui64Position = 0;
            ASSERT_EQ(ReadSample(bytes, uint32_t(bytes.size()), &sample, &ui64Position),
                      MP4ErrNone);
            EXPECT_EQ(ui64Position, bytes.size());
            Bytes written;
            ASSERT_EQ(WriteSample(&sample, &written), MP4ErrNone);
            EXPECT_EQ(written, bytes);

            // What the constructors say agrees with the media track.
            ASSERT_EQ(sample.GetPacketListCount(), sample.m_ui16PacketCount);
            // The sum starts anew for each hint sample, whereas the counter for audio access units
            // runs on through the whole track.
            uint64_t ui64VideoPayload = 0;
            for (uint32_t p = 1; p <= sample.GetPacketListCount(); ++p) {
                CRtpPacket* pPacket = PacketAt(&sample, p);
                ASSERT_NE(pPacket, nullptr);
                EXPECT_EQ(pPacket->m_ui8PayloadType, t.ui8PayloadType);
                EXPECT_EQ(int32_t(pPacket->m_ui16SequenceNumber), i32LastSequence + 1);
                i32LastSequence = pPacket->m_ui16SequenceNumber;
                // The marker may be set on the last packet of a hint sample and on no other.
                EXPECT_EQ(pPacket->m_bMarker, p == sample.GetPacketListCount() ? 1u : 0u);
                std::vector<uint32_t> auSizes;
                for (uint32_t c = 1; c <= pPacket->GetConstructorCount(); ++c) {
                    CRtpConstructor* pConstructor = nullptr;
                    ASSERT_EQ(pPacket->GetConstructor(c, &pConstructor), MP4ErrNone);
                    if (auto* pImmediate = dynamic_cast<CRtpImmediateConstructor*>(pConstructor)) {
                        // AU-headers-length, then one 13+3-bit header per AU.
                        ASSERT_TRUE(t.bAuHeaders);
                        ASSERT_EQ(c, 1u);
                        const uint8_t* pData = pImmediate->m_aui8Data;
                        uint32_t ui32Bits = (uint32_t(pData[0]) << 8) | pData[1];
                        // The count covers the two length bytes and the headers they announce. Two
                        // access units give 32 bits, so 2 + 32 / 8 = 6 bytes.
                        ASSERT_EQ(pImmediate->m_ui8DataCount, 2 + ui32Bits / 8);
                        for (uint32_t k = 2; k + 1 < pImmediate->m_ui8DataCount; k += 2) {
                            // Shifting out the three low bits leaves the 13-bit size: 0x0A40 >> 3
                            // = 328. The sizes are kept for the sample constructors that follow in
                            // the same packet.
                            auSizes.push_back(((uint32_t(pData[k]) << 8) | pData[k + 1]) >> 3);
                        }
                        continue;
                    }
                    auto* pRef = dynamic_cast<CRtpSampleConstructor*>(pConstructor);
                    ASSERT_NE(pRef, nullptr);
                    ASSERT_EQ(pRef->m_ui8TrackRefIndex, 0);
                    // Sample numbers count from 1. Both limits have to hold before the number is
                    // used as an index below, so these checks end the test instead of just
                    // recording a failure.
                    ASSERT_GE(pRef->m_ui32SampleNumber, 1u);
                    ASSERT_LE(pRef->m_ui32SampleNumber, media.sizes.size());
                    uint32_t ui32MediaSize = media.sizes[pRef->m_ui32SampleNumber - 1];
                    // The sum is formed in 64 bits, since a large offset plus the length could
                    // wrap in 32 bits and then pass the check.
                    EXPECT_LE(uint64_t(pRef->m_ui32SampleOffset) + pRef->m_ui16Length,
                              ui32MediaSize);
                    if (t.bAuHeaders) {
                        // One whole access unit per constructor, in order.
                        EXPECT_EQ(pRef->m_ui32SampleNumber, ui32NextMediaSample);
                        EXPECT_EQ(pRef->m_ui32SampleOffset, 0u);
                        EXPECT_EQ(pRef->m_ui16Length, ui32MediaSize);
                        // Constructor 1 holds the headers, so constructor 2 belongs to the first
                        // size. Had a packet no headers, c - 2 would wrap to a huge value for c =
                        // 1, and the check would fail before the vector is accessed.
                        ASSERT_LT(c - 2, auSizes.size());
                        EXPECT_EQ(auSizes[c - 2], ui32MediaSize);
                        ++ui32NextMediaSample;
                    } else {
                        // One video frame per hint sample, cut into packets.
                        EXPECT_EQ(pRef->m_ui32SampleNumber, i + 1);
                        // The offset must equal the payload counted so far. This rules out gaps
                        // and overlaps between the packets of a frame.
                        EXPECT_EQ(pRef->m_ui32SampleOffset, ui64VideoPayload);
                        ui64VideoPayload += pRef->m_ui16Length;
                    }
                }
            }
            if (!t.bAuHeaders) {
                // With the pieces already known to be adjoining, a sum equal to the frame size
                // shows that the frame is covered to its last byte.
                EXPECT_EQ(ui64VideoPayload, media.sizes[i]);
            }
        }
        if (t.bAuHeaders) {
            // FFmpeg leaves the access units of its last, unfinished packet
            // out of the hint track.
            EXPECT_GT(ui32NextMediaSample, 1u);
            // The counter stands one past the last access unit that was seen, so one is subtracted
            // before comparing. A smaller number than the media track has is accepted here.
            EXPECT_LE(ui32NextMediaSample - 1, media.sizes.size());
        } else {
            EXPECT_EQ(hints.sizes.size(), media.sizes.size());
        }
    }
}

}  // namespace
