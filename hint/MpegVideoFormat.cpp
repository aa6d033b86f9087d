#include "MpegVideoFormat.h"

#include "../storage/Storage.h"
#include "../track/Mp4TrackImpl.h"
#include "RtpHintSample.h"
#include "Sdp.h"

namespace {

const char kMpegVideoTemplate[] =
    "m=video 0 RTP/AVP %u\r\n"
    "a=rtpmap:%u MPV/%u\r\n"
    "a=control:trackID=%u\r\n";

// Start code values.
const uint8_t kPictureStart = 0x00;
const uint8_t kLastSliceStart = 0xAF;
const uint8_t kSequenceHeader = 0xB3;
const uint8_t kGroupStart = 0xB8;

// The bits of the video-specific header.
const uint32_t kSequenceHeaderBit = 1u << 13;
const uint32_t kBeginSliceBit = 1u << 12;
const uint32_t kEndSliceBit = 1u << 11;

// The fields of a picture header (ISO/IEC 11172-2, 13818-2) that the
// video-specific header repeats: temporal reference (10 bits), picture
// coding type (3), then after the 16-bit VBV delay, for P and B pictures the
// forward full-pel flag and f code, for B pictures the backward ones.
// pHeader points behind the start code; bits past the sample read as 0.
uint32_t PictureBits(const uint8_t* pHeader, uint32_t ui32Available)
{
    auto Bits = [&](uint32_t ui32First, uint32_t ui32Count) {
        uint32_t ui32Value = 0;
        for (uint32_t i = ui32First; i < ui32First + ui32Count; ++i) {
            uint32_t ui32Bit = 0;
            if (i / 8 < ui32Available) {
                ui32Bit = (pHeader[i / 8] >> (7 - i % 8)) & 1;
            }
            ui32Value = (ui32Value << 1) | ui32Bit;
        }
        return ui32Value;
    };
    const uint32_t ui32Reference = Bits(0, 10);
    const uint32_t ui32Type = Bits(10, 3);
    uint32_t ui32Bits = (ui32Reference << 16) | (ui32Type << 8);
    if (ui32Type == 2 || ui32Type == 3) {
        ui32Bits |= (Bits(29, 1) << 3) | Bits(30, 3);
    }
    if (ui32Type == 3) {
        ui32Bits |= (Bits(33, 1) << 7) | (Bits(34, 3) << 4);
    }
    return ui32Bits;
}

}  // namespace

void FindMpegVideoUnits(const uint8_t* pBytes, uint32_t ui32Size,
                        std::vector<MpegVideoUnit>* pUnits)
{
    pUnits->clear();
    if (ui32Size == 0) {
        return;
    }
    uint32_t ui32Picture = 0;
    MpegVideoUnit unit;
    bool bOpen = false;
    for (uint32_t i = 0; i + 3 < ui32Size; ++i) {
        if (pBytes[i] != 0 || pBytes[i + 1] != 0 || pBytes[i + 2] != 1) {
            continue;
        }
        const uint8_t ui8Code = pBytes[i + 3];
        const bool bSlice = ui8Code >= 0x01 && ui8Code <= kLastSliceStart;
        // What opens a picture: its sequence, GOP or picture header.
        const bool bOpensPicture =
            ui8Code == kSequenceHeader || ui8Code == kGroupStart || ui8Code == kPictureStart;
        // A slice ends at the next slice or at the headers of the next
        // picture; a header run goes on through the headers that follow it,
        // and whatever else follows a slice (user data, a sequence end code)
        // stays with it.
        if (bSlice || (bOpen && unit.bSlice && bOpensPicture) || !bOpen) {
            if (bOpen && i > unit.ui32Offset) {
                unit.ui32Size = i - unit.ui32Offset;
                pUnits->push_back(unit);
            }
            // Bytes before the first start code stay in the first unit.
            const uint32_t ui32Start = bOpen ? i : 0;
            unit = MpegVideoUnit();
            unit.ui32Offset = ui32Start;
            unit.bSlice = bSlice;
            bOpen = true;
        }
        if (ui8Code == kSequenceHeader) {
            unit.bSequenceHeader = true;
        }
        if (ui8Code == kPictureStart) {
            ui32Picture = PictureBits(pBytes + i + 4, ui32Size - (i + 4));
        }
        unit.ui32PictureBits = ui32Picture;
        i += 3;
    }
    if (!bOpen) {
        unit.ui32Offset = 0;
    }
    unit.ui32Size = ui32Size - unit.ui32Offset;
    if (unit.ui32Size > 0) {
        pUnits->push_back(unit);
    }
    // Slices before the next picture header belong to the picture before it:
    // a unit found before the first picture header takes the first picture's
    // fields.
    for (MpegVideoUnit& u : *pUnits) {
        if (u.ui32PictureBits != 0) {
            break;
        }
        u.ui32PictureBits = ui32Picture;
    }
}

namespace {

// A unit in a digest: offset, size, flags (1 slice, 2 sequence header),
// picture bits.
const uint32_t kDigestUnitSize = 13;

void PutBe32(uint32_t ui32Value, std::vector<uint8_t>* pOut)
{
    for (int iShift = 24; iShift >= 0; iShift -= 8) {
        pOut->push_back(uint8_t(ui32Value >> iShift));
    }
}

uint32_t GetBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A digest describes units that cover the sample, in order.
MP4Err UnitsOfDigest(const uint8_t* pDigest, uint32_t ui32DigestSize, uint32_t ui32SampleSize,
                     std::vector<MpegVideoUnit>* pUnits)
{
    pUnits->clear();
    if (ui32DigestSize % kDigestUnitSize != 0) {
        return MP4ErrInvalidValue;
    }
    uint32_t ui32Next = 0;
    for (uint32_t at = 0; at < ui32DigestSize; at += kDigestUnitSize) {
        MpegVideoUnit unit;
        unit.ui32Offset = GetBe32(pDigest + at);
        unit.ui32Size = GetBe32(pDigest + at + 4);
        unit.bSlice = (pDigest[at + 8] & 1) != 0;
        unit.bSequenceHeader = (pDigest[at + 8] & 2) != 0;
        unit.ui32PictureBits = GetBe32(pDigest + at + 9);
        if (unit.ui32Offset != ui32Next || unit.ui32Size > ui32SampleSize - unit.ui32Offset) {
            return MP4ErrInvalidValue;
        }
        ui32Next = unit.ui32Offset + unit.ui32Size;
        pUnits->push_back(unit);
    }
    return ui32Next == ui32SampleSize ? MP4ErrNone : MP4ErrInvalidValue;
}

}  // namespace

MP4Err CMpegVideoFormat::DigestSample(const uint8_t* pBytes, uint32_t ui32Size,
                                      std::vector<uint8_t>* pDigest) const
{
    pDigest->clear();
    std::vector<MpegVideoUnit> units;
    FindMpegVideoUnits(pBytes, ui32Size, &units);
    for (const MpegVideoUnit& unit : units) {
        PutBe32(unit.ui32Offset, pDigest);
        PutBe32(unit.ui32Size, pDigest);
        pDigest->push_back(uint8_t((unit.bSlice ? 1 : 0) | (unit.bSequenceHeader ? 2 : 0)));
        PutBe32(unit.ui32PictureBits, pDigest);
    }
    return MP4ErrNone;
}

// The room a packet leaves behind the header must hold a byte.
MP4Err CMpegVideoFormat::CheckSample(CMp4TrackImpl* /*pTrack*/, uint32_t /*ui32Sample*/,
                                     uint32_t /*ui32Size*/, uint32_t ui32MaxPacketSize)
{
    return ui32MaxPacketSize <= kMpegVideoHeaderSize ? MP4ErrInvalidParameter : MP4ErrNone;
}

// Headers begin a packet; whole units follow while they fit. A unit larger
// than a packet goes alone, in fragments.
MP4Err CMpegVideoFormat::AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample,
                                   uint32_t ui32Size, uint64_t ui64RtpTime)
{
    if (ui32Size == 0) {
        return MP4ErrNone;
    }
    if (pWriter->MaxPacketSize() <= kMpegVideoHeaderSize) {
        return MP4ErrInvalidParameter;
    }
    const uint64_t ui64Room = pWriter->MaxPacketSize() - kMpegVideoHeaderSize;
    const uint8_t* pDigest = nullptr;
    uint32_t ui32DigestSize = 0;
    MP4_RETURN_IF_FAILED(
        SampleDigest(pWriter->MediaTrack(), ui32Sample, ui32Size, &pDigest, &ui32DigestSize));
    MP4_RETURN_IF_FAILED(UnitsOfDigest(pDigest, ui32DigestSize, ui32Size, &m_units));
    MP4_RETURN_IF_FAILED(pWriter->BeginSample(ui32Sample, ui64RtpTime));
    size_t first = 0, count = 0;
    uint64_t ui64Run = 0;
    for (size_t i = 0; i < m_units.size(); ++i) {
        const MpegVideoUnit& unit = m_units[i];
        if (count > 0 && unit.bSlice && ui64Run + unit.ui32Size <= ui64Room) {
            ++count;
            ui64Run += unit.ui32Size;
            continue;
        }
        MP4_RETURN_IF_FAILED(WriteUnits(pWriter, ui32Sample, first, count));
        first = i;
        count = 1;
        ui64Run = unit.ui32Size;
    }
    MP4_RETURN_IF_FAILED(WriteUnits(pWriter, ui32Sample, first, count));
    return pWriter->EndSample(1);
}

// Units [first, first + count) are contiguous bytes of the sample: one
// packet when they fit, else (a single unit) fragments.
MP4Err CMpegVideoFormat::WriteUnits(CHintSampleWriter* pWriter, uint32_t ui32Sample, size_t first,
                                    size_t count)
{
    if (count == 0) {
        return MP4ErrNone;
    }
    const MpegVideoUnit& head = m_units[first];
    const MpegVideoUnit& tail = m_units[first + count - 1];
    const uint32_t ui32Room = pWriter->MaxPacketSize() - kMpegVideoHeaderSize;
    const uint32_t ui32End = tail.ui32Offset + tail.ui32Size;
    bool bSequence = false;
    bool bSlices = false;
    for (size_t i = first; i < first + count; ++i) {
        bSequence = bSequence || m_units[i].bSequenceHeader;
        bSlices = bSlices || m_units[i].bSlice;
    }
    if (ui32End - head.ui32Offset <= ui32Room) {
        uint32_t ui32Header = tail.ui32PictureBits;
        ui32Header |= bSequence ? kSequenceHeaderBit : 0;
        // A packet begins a slice when it starts with one or with the
        // headers in front of one.
        ui32Header |= bSlices ? kBeginSliceBit : 0;
        ui32Header |= tail.bSlice ? kEndSliceBit : 0;
        return WritePacket(pWriter, ui32Sample, head.ui32Offset, ui32End - head.ui32Offset,
                           ui32Header);
    }
    for (uint32_t ui32Offset = head.ui32Offset; ui32Offset < ui32End;) {
        const uint32_t ui32Length =
            ui32End - ui32Offset < ui32Room ? ui32End - ui32Offset : ui32Room;
        const bool bFirst = ui32Offset == head.ui32Offset;
        const bool bLast = ui32Offset + ui32Length == ui32End;
        uint32_t ui32Header = head.ui32PictureBits;
        ui32Header |= bFirst && head.bSequenceHeader ? kSequenceHeaderBit : 0;
        ui32Header |= bFirst && head.bSlice ? kBeginSliceBit : 0;
        ui32Header |= bLast && head.bSlice ? kEndSliceBit : 0;
        MP4_RETURN_IF_FAILED(WritePacket(pWriter, ui32Sample, ui32Offset, ui32Length, ui32Header));
        ui32Offset += ui32Length;
    }
    return MP4ErrNone;
}

MP4Err CMpegVideoFormat::WritePacket(CHintSampleWriter* pWriter, uint32_t ui32Sample,
                                     uint32_t ui32Offset, uint32_t ui32Size, uint32_t ui32Header)
{
    CRtpPacket* pPacket = nullptr;
    MP4_RETURN_IF_FAILED(pWriter->AddPacket(&pPacket));
    const uint8_t aui8Header[kMpegVideoHeaderSize] = {
        uint8_t(ui32Header >> 24), uint8_t(ui32Header >> 16), uint8_t(ui32Header >> 8),
        uint8_t(ui32Header)};
    MP4_RETURN_IF_FAILED(pPacket->AddImmediateData(aui8Header, kMpegVideoHeaderSize));
    return pWriter->AddMediaBytes(pPacket, ui32Sample, ui32Offset, ui32Size);
}

MP4Err CMpegVideoFormat::MediaDescription(CMp4TrackImpl* /*pTrack*/, const SdpMediaFields& fields,
                                          char** ppszText)
{
    return PrintSdpText(fields, ppszText, kMpegVideoTemplate, fields.ui32PayloadType,
                        fields.ui32PayloadType, fields.ui32ClockRate, fields.ui32HintTrackId);
}
