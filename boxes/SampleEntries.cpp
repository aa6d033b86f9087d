/*
 * Reads, writes, measures and prints the sample entries that describe a track's coding: a common
 * part, the visual or audio fields, one codec box, and any further boxes kept as raw bytes. Each
 * class handles its own fields and calls its base class first; the shared helpers in CSampleEntry
 * then find the codec box, keep m_ui64Remaining in step and hold what follows it. An entry read
 * from a file is meant to be written back as it was, so unknown boxes, QuickTime sound fields and
 * unchanged "esds" payloads survive. Sizes must be calculated again after a change and before
 * writing.
 */
#include "SampleEntries.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "../descriptors/EsDescriptor.h"
#include "../storage/Platform.h"
#include "../storage/Storage.h"

static const uint32_t kEsds = Mp4FourCC("esds");
static const uint32_t kD263 = Mp4FourCC("d263");
static const uint32_t kDamr = Mp4FourCC("damr");

bool IsSampleEntryType(uint32_t ui32Type)
{
    // Codes are compared exactly, so case matters. A type absent from this table counts as no
    // sample entry.
    static const uint32_t kEntryTypes[] = {Mp4FourCC("mp4v"), Mp4FourCC("mp4a"), Mp4FourCC("mp4s"),
                                           Mp4FourCC("s263"), Mp4FourCC("samr"), Mp4FourCC("sawb"),
                                           Mp4FourCC("avc1"), Mp4FourCC("avc3"), Mp4FourCC("hvc1"),
                                           Mp4FourCC("hev1")};
    for (uint32_t ui32EntryType : kEntryTypes) {
        if (ui32EntryType == ui32Type) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Every entry: 6 reserved bytes (zero), data reference index (16), then the
// fields of the entry's kind and one child box.

CSampleEntry::CSampleEntry(uint32_t ui32Type, const uint8_t* pUserType) : CBox(ui32Type, pUserType)
{
}

CSampleEntry::CSampleEntry(const CBox& plainBox) : CBox(plainBox) {}

CSampleEntry::~CSampleEntry()
{
    delete[] m_pExtraBoxes;
}

MP4Err CSampleEntry::Read(CStorage* pStorage)
{
    // 6 reserved bytes and the 2-byte index are required together, so a shorter entry fails before
    // any of them is consumed.
    MP4_RETURN_IF_FAILED(RequirePayload(8));
    MP4_RETURN_IF_FAILED(SkipPayload(pStorage, 6));
    return ReadPayloadUInt16(pStorage, &m_ui16DataReferenceIndex);
}

MP4Err CSampleEntry::Write(CStorage* pStorage)
{
    static const uint8_t kReserved[6] = {0, 0, 0, 0, 0, 0};
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteBytes(kReserved, sizeof(kReserved)));
    return pStorage->WriteUInt16(m_ui16DataReferenceIndex);
}

MP4Err CSampleEntry::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    // The 6 reserved bytes and the 2-byte data reference index.
    m_ui64Size += 8;
    return MP4ErrNone;
}

MP4Err CSampleEntry::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    DumpLine(i32Indent, "Data reference index = %d\n", int(m_ui16DataReferenceIndex));
    return MP4ErrNone;
}

MP4Err CSampleEntry::ReadChildHeader(CStorage* pStorage, uint32_t ui32ExpectedType, CBox* pPlain,
                                     bool* pbPresent)
{
    *pbPresent = false;
    // Each round reads one child header. On success the storage stands at the payload of the
    // expected child, whose bytes are not yet taken from m_ui64Remaining; FinishChild does that
    // after the child has been read. An unexpected type ends the entry with an error.
    for (;;) {
        // FFmpeg writes "sawb" without its "damr": an entry may end here.
        m_bReadWithoutChild = m_ui64Remaining == 0 ? 1 : 0;
        // No error, but pbPresent stays false. The flag just set lets RequireCodecBox accept the
        // same entry when it is written again without a codec box.
        if (m_ui64Remaining == 0) {
            return MP4ErrNone;
        }
        // Limits nesting, so that a file with boxes inside boxes cannot drive the reading
        // arbitrarily deep.
        if (m_ui32Depth >= kMaxBoxDepth) {
            return MP4ErrInvalidStructure;
        }
        // Checked before the header is read, so that a stub of a header
        // never takes bytes of the next box.
        MP4_RETURN_IF_FAILED(RequirePayload(8));
        // The remaining length is passed as the limit for the child.
        MP4_RETURN_IF_FAILED(pPlain->ReadHeader(pStorage, m_ui64Remaining));
        pPlain->m_ui32Depth = m_ui32Depth + 1;
        if (pPlain->Type() == ui32ExpectedType) {
            *pbPresent = true;
            return MP4ErrNone;
        }
        // Free space may stand anywhere, before the codec box too; it holds
        // nothing, so it is passed over and not written back.
        if (pPlain->Type() != Mp4FourCC("free") && pPlain->Type() != Mp4FourCC("skip")) {
            return MP4ErrInvalidStructure;
        }
        MP4_RETURN_IF_FAILED(SkipPayload(pStorage, pPlain->m_ui64Remaining));
        // SkipPayload accounts for the payload only; total less payload is the header, taken off
        // here. A "free" box of 20 bytes costs the entry 12 and then 8.
        m_ui64Remaining -= pPlain->m_ui64Size - pPlain->m_ui64Remaining;
        // Leaves no unread payload in the plain box, which the next round uses again for another
        // header.
        pPlain->m_ui64Remaining = 0;
    }
}

// Looks at the type of the next box and returns to where it was, so m_ui64Remaining is left alone
// and the child can still be read in full.
MP4Err CSampleEntry::PeekChildType(CStorage* pStorage, uint32_t* pui32Type)
{
    *pui32Type = 0;
    // Too short for a box header. The type stays 0, which matches no real box, and this is not an
    // error.
    if (m_ui64Remaining < 8) {
        return MP4ErrNone;
    }
    uint64_t ui64Position = 0;
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(pStorage->Tell(&ui64Position));
    // Read only to get past it to the type.
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt32(&ui32Size));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt32(pui32Type));
    return pStorage->Seek(ui64Position);
}

// Closes the reading of a child: skips what its Read left over, charges its full size to the
// entry, and keeps the rest of the entry as extra boxes. Must be called once the child's Read has
// succeeded.
MP4Err CSampleEntry::FinishChild(CStorage* pStorage, CBox* pChild)
{
    if (pChild->m_ui64Remaining > 0) {
        MP4_RETURN_IF_FAILED(pStorage->Skip(pChild->m_ui64Remaining));
        pChild->m_ui64Remaining = 0;
    }
    uint64_t ui64Size = 0;
    MP4_RETURN_IF_FAILED(pChild->GetSize(&ui64Size));
    // A child reaching beyond its entry is an error; without this test the unsigned subtraction
    // below would wrap around to a huge remainder.
    if (ui64Size > m_ui64Remaining) {
        return MP4ErrBadBoxSize;
    }
    m_ui64Remaining -= ui64Size;
    return ReadExtraBoxes(pStorage);
}

MP4Err CSampleEntry::ReadExtraBoxes(CStorage* pStorage)
{
    // Held as bytes, not parsed: whatever other writers put there comes back
    // as it was, and nothing in it can make the entry fail.
    uint8_t* pBytes = nullptr;
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(ReadRestOfPayload(pStorage, &pBytes, &ui32Size));
    // The old bytes go only after the new ones have been read, so a failed read leaves the former
    // set in place.
    delete[] m_pExtraBoxes;
    m_pExtraBoxes = pBytes;
    m_ui32ExtraBoxesSize = ui32Size;
    return MP4ErrNone;
}

// Finds the child, lets pfnCreate build the right class from its header, and reads it. A null box
// together with MP4ErrNone means the entry ended without one, so callers must test the pointer as
// well. On success the caller owns the box.
MP4Err CSampleEntry::ReadCodecBox(CStorage* pStorage, uint32_t ui32ExpectedType,
                                  CreateCodecBox pfnCreate, CBox** ppBox)
{
    *ppBox = nullptr;
    CBox plain;
    bool bPresent = false;
    MP4_RETURN_IF_FAILED(ReadChildHeader(pStorage, ui32ExpectedType, &plain, &bPresent));
    if (!bPresent) {
        return MP4ErrNone;
    }
    CBox* pBox = pfnCreate(plain);
    if (pBox == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pBox->Read(pStorage);
    if (err == MP4ErrNone) {
        err = FinishChild(pStorage, pBox);
    }
    // The new box still belongs to this method here, whether its own Read or FinishChild failed.
    if (err != MP4ErrNone) {
        delete pBox;
        return err;
    }
    *ppBox = pBox;
    return MP4ErrNone;
}

MP4Err CSampleEntry::ReadEsdChild(CStorage* pStorage, CEsdBox* pEsdBox)
{
    CBox plain;
    bool bPresent = false;
    MP4_RETURN_IF_FAILED(ReadChildHeader(pStorage, kEsds, &plain, &bPresent));
    if (!bPresent) {
        return MP4ErrNone;
    }
    // The "esds" box is a member of the entry, not a new object, so it takes over the header that
    // was read instead of being constructed from it.
    pEsdBox->TakeHeader(plain);
    MP4_RETURN_IF_FAILED(pEsdBox->Read(pStorage));
    return FinishChild(pStorage, pEsdBox);
}

namespace {

// Gives the constructors of different box classes one common function type, so that ReadCodecBox
// can be told which class to create. Null on lack of memory.
template <class T>
CBox* CreateFromPlain(const CBox& plainBox)
{
    return new (std::nothrow) T(plainBox);
}

// One box header at the start of bytes: its total size and header length.
// False when the bytes do not hold a whole box.
bool BoxAt(const uint8_t* pBytes, uint32_t ui32Left, uint32_t* pui32Type, uint64_t* pui64Size,
           uint32_t* pui32Header)
{
    if (ui32Left < 8) {
        return false;
    }
    // Box numbers are big-endian and are put together byte by byte, which works on any host and at
    // any alignment. 00 00 00 10 gives 16.
    uint64_t ui64Size = (uint64_t(pBytes[0]) << 24) | (uint64_t(pBytes[1]) << 16) |
                        (uint64_t(pBytes[2]) << 8) | uint64_t(pBytes[3]);
    *pui32Type = (uint32_t(pBytes[4]) << 24) | (uint32_t(pBytes[5]) << 16) |
                 (uint32_t(pBytes[6]) << 8) | uint32_t(pBytes[7]);
    uint32_t ui32Header = 8;
    // A size of 1 means that bytes 8 to 15 hold the real 64-bit size, which makes the header 16
    // bytes long.
    if (ui64Size == 1) {
        if (ui32Left < 16) {
            return false;
        }
        ui64Size = 0;
        for (int i = 8; i < 16; ++i) {
            ui64Size = (ui64Size << 8) | pBytes[i];
        }
        ui32Header = 16;
    } else if (ui64Size == 0) {
        // Size 0 stands for a box that runs to the end, here to the end of the bytes given.
        ui64Size = ui32Left;
    }
    // A "uuid" box carries its 16-byte extended type in the header, before the payload.
    if (*pui32Type == Mp4FourCC("uuid")) {
        ui32Header += 16;
    }
    // Gives the loops in this file two things: a box is at least 8 bytes, so they move forward,
    // and it ends within the bytes, so its size fits 32 bits.
    if (ui64Size < ui32Header || ui64Size > ui32Left) {
        return false;
    }
    *pui64Size = ui64Size;
    *pui32Header = ui32Header;
    return true;
}

// As a plain box dumps: the header line of each box in the bytes. Bytes
// that hold no whole box end the list.
void DumpBoxHeaders(const uint8_t* pBytes, uint32_t ui32Size, int32_t i32Indent)
{
    uint32_t ui32Offset = 0;
    uint32_t ui32Type = 0;
    uint64_t ui64Size = 0;
    uint32_t ui32Header = 0;
    // The first test keeps the null pointer of an empty list away from the address arithmetic.
    while (ui32Size > 0 &&
           BoxAt(pBytes + ui32Offset, ui32Size - ui32Offset, &ui32Type, &ui64Size, &ui32Header)) {
        printf("\n");
        DumpIndent(i32Indent);
        printf("Box type = ");
        DumpFourCC(ui32Type);
        printf("  Size = %u\n", uint32_t(ui64Size));
        ui32Offset += uint32_t(ui64Size);
    }
}

// A copy of the bytes in a new buffer (null for none); false when it cannot
// be allocated.
bool CopyBytes(const uint8_t* pBytes, uint32_t ui32Size, uint8_t** ppCopy)
{
    *ppCopy = nullptr;
    // No bytes is a success with a null copy, so callers tell a lack of memory by the result and
    // not by the pointer.
    if (ui32Size == 0) {
        return true;
    }
    *ppCopy = new (std::nothrow) uint8_t[ui32Size];
    if (*ppCopy == nullptr) {
        return false;
    }
    memcpy(*ppCopy, pBytes, ui32Size);
    return true;
}

}  // namespace

MP4Err CSampleEntry::ReadSpecificChild(CStorage* pStorage, uint32_t ui32ExpectedType,
                                       CCodecSpecificBox** ppBox)
{
    *ppBox = nullptr;
    CBox* pBox = nullptr;
    // One of two classes is created, "d263" or otherwise the AMR one. Both derive from
    // CCodecSpecificBox, which is what makes the static_cast below valid. A missing child leaves
    // the result null.
    MP4_RETURN_IF_FAILED(ReadCodecBox(pStorage, ui32ExpectedType,
                                      ui32ExpectedType == kD263 ? &CreateFromPlain<CH263SpecificBox>
                                                                : &CreateFromPlain<CAmrSpecificBox>,
                                      &pBox));
    *ppBox = static_cast<CCodecSpecificBox*>(pBox);
    return MP4ErrNone;
}

// Replaces all extra boxes with a copy of the given bytes; null removes them. The bytes are stored
// unchecked, so they should be whole boxes for FindExtraBox to walk over them.
MP4Err CSampleEntry::SetExtraBoxes(const uint8_t* pBytes, uint32_t ui32Size)
{
    uint8_t* pCopy = nullptr;
    // Copied before the old bytes are freed, so lack of memory changes nothing.
    if (pBytes != nullptr && !CopyBytes(pBytes, ui32Size, &pCopy)) {
        return MP4ErrOutOfMemory;
    }
    delete[] m_pExtraBoxes;
    m_pExtraBoxes = pCopy;
    // An empty copy is null as well, and the size follows the pointer so that the two agree.
    m_ui32ExtraBoxesSize = pCopy != nullptr ? ui32Size : 0;
    return MP4ErrNone;
}

// Walks the kept bytes box by box. The payload found points into this entry's own buffer: it is
// not to be freed, and it is good only until the extra boxes are replaced or the entry is
// destroyed.
MP4Err CSampleEntry::FindExtraBox(uint32_t ui32Type, uint32_t ui32Index, const uint8_t** ppPayload,
                                  uint32_t* pui32Size) const
{
    if (m_ui32ExtraBoxesSize == 0) {
        return MP4ErrNotAvailable;
    }
    uint32_t ui32Offset = 0;
    uint32_t ui32Matches = 0;
    uint32_t ui32BoxType = 0;
    uint64_t ui64Size = 0;
    uint32_t ui32Header = 0;
    while (BoxAt(m_pExtraBoxes + ui32Offset, m_ui32ExtraBoxesSize - ui32Offset, &ui32BoxType,
                 &ui64Size, &ui32Header)) {
        // The index counts from 1, and 0 acts like 1. With index 2, the first box of the type
        // raises the count to 1 and is passed over, and the second is returned. Boxes of other
        // types are not counted.
        if (ui32BoxType == ui32Type && ++ui32Matches >= ui32Index) {
            *ppPayload = m_pExtraBoxes + ui32Offset + ui32Header;
            *pui32Size = uint32_t(ui64Size - ui32Header);
            return MP4ErrNone;
        }
        ui32Offset += uint32_t(ui64Size);
    }
    return MP4ErrNotAvailable;
}

MP4Err CSampleEntry::WriteExtraBoxes(CStorage* pStorage)
{
    return m_ui32ExtraBoxesSize > 0 ? pStorage->WriteBytes(m_pExtraBoxes, m_ui32ExtraBoxesSize)
                                    : MP4ErrNone;
}

// An entry without its codec box may be written only if it was read that way. One built in memory
// must have been given its box first.
MP4Err CSampleEntry::RequireCodecBox(const CBox* pCodecBox) const
{
    return pCodecBox == nullptr && !m_bReadWithoutChild ? MP4ErrInvalidStructure : MP4ErrNone;
}

MP4Err CSampleEntry::WriteCodecBox(CStorage* pStorage, CBox* pCodecBox)
{
    if (pCodecBox != nullptr) {
        MP4_RETURN_IF_FAILED(pCodecBox->Write(pStorage));
    }
    // Extra boxes stand behind the codec box, where ReadExtraBoxes found them.
    return WriteExtraBoxes(pStorage);
}

// The child is measured before its size is asked for, since GetSize would otherwise give the value
// from before a change. Extra bytes count as they are.
MP4Err CSampleEntry::AddCodecBoxSize(CBox* pCodecBox)
{
    if (pCodecBox != nullptr) {
        uint64_t ui64Child = 0;
        MP4_RETURN_IF_FAILED(pCodecBox->CalculateSize());
        MP4_RETURN_IF_FAILED(pCodecBox->GetSize(&ui64Child));
        m_ui64Size += ui64Child;
    }
    m_ui64Size += ExtraBoxesSize();
    return MP4ErrNone;
}

MP4Err CSampleEntry::DumpCodecBox(int32_t i32Indent, CBox* pCodecBox)
{
    if (pCodecBox != nullptr) {
        MP4_RETURN_IF_FAILED(pCodecBox->Dump(i32Indent + 1));
    }
    // Children are shown one level deeper than their entry; extra boxes appear as header lines
    // only.
    DumpExtraBoxes(i32Indent + 1);
    return MP4ErrNone;
}

void CSampleEntry::DumpExtraBoxes(int32_t i32Indent) const
{
    DumpBoxHeaders(m_pExtraBoxes, m_ui32ExtraBoxesSize, i32Indent);
}

// ---------------------------------------------------------------------------
// Visual entries, after the common part (70 bytes): pre-defined (16),
// reserved (16), pre-defined (3 x 32), width (16), height (16), horizontal and
// vertical resolution (32 each, 16.16), reserved (32), frame count (16),
// compressor name (32 bytes: length byte, characters, zero padding), depth
// (16), pre-defined (16, -1).

static const uint64_t kVisualFieldsSize = 70;

CVisualSampleEntry::CVisualSampleEntry(uint32_t ui32Type) : CSampleEntry(ui32Type)
{
    // A default for entries built in memory.
    SetDefaultCompressorName();
}

CVisualSampleEntry::CVisualSampleEntry(const CBox& plainBox) : CSampleEntry(plainBox)
{
    // Read replaces this name with the one in the file.
    SetDefaultCompressorName();
}

void CVisualSampleEntry::SetDefaultCompressorName()
{
    // Clears all 32 bytes, since the padding behind the name is written to the file too.
    memset(m_aui8CompressorName, 0, sizeof(m_aui8CompressorName));
    // "%c" puts the length byte 8 in front of the eight characters. The text and its terminator
    // use 10 of the 32 bytes.
    snprintf(reinterpret_cast<char*>(m_aui8CompressorName), sizeof(m_aui8CompressorName),
             "%czentrova", 8);
}

MP4Err CVisualSampleEntry::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CSampleEntry::Read(pStorage));
    // All 70 bytes are required at once, so a cut-off entry fails before its fields are partly
    // filled.
    MP4_RETURN_IF_FAILED(RequirePayload(kVisualFieldsSize));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16PreDefined1));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16Reserved1));
    for (uint32_t& ui32Value : m_ui32PreDefined2) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Value));
    }
    MP4_RETURN_IF_FAILED(ReadPayloadInt16(pStorage, &m_i16Width));
    MP4_RETURN_IF_FAILED(ReadPayloadInt16(pStorage, &m_i16Height));
    MP4_RETURN_IF_FAILED(ReadPayloadInt32(pStorage, &m_i32HorizontalResolution));
    MP4_RETURN_IF_FAILED(ReadPayloadInt32(pStorage, &m_i32VerticalResolution));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32Reserved2));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16FrameCount));
    MP4_RETURN_IF_FAILED(
        ReadPayloadBytes(pStorage, m_aui8CompressorName, sizeof(m_aui8CompressorName)));
    MP4_RETURN_IF_FAILED(ReadPayloadInt16(pStorage, &m_i16Depth));
    return ReadPayloadInt16(pStorage, &m_i16PreDefined3);
}

// Reserved and pre-defined fields go out as they were read, not as fixed values, so an entry
// copied from a file does not change.
MP4Err CVisualSampleEntry::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CSampleEntry::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16PreDefined1));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16Reserved1));
    for (uint32_t ui32Value : m_ui32PreDefined2) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(ui32Value));
    }
    MP4_RETURN_IF_FAILED(pStorage->WriteInt16(m_i16Width));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt16(m_i16Height));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt32(m_i32HorizontalResolution));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt32(m_i32VerticalResolution));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32Reserved2));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16FrameCount));
    MP4_RETURN_IF_FAILED(pStorage->WriteBytes(m_aui8CompressorName, sizeof(m_aui8CompressorName)));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt16(m_i16Depth));
    return pStorage->WriteInt16(m_i16PreDefined3);
}

MP4Err CVisualSampleEntry::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CSampleEntry::CalculateSize());
    m_ui64Size += kVisualFieldsSize;
    return MP4ErrNone;
}

MP4Err CVisualSampleEntry::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CSampleEntry::Dump(i32Indent));
    // The name is as long as its first byte says, and 31 characters at most
    // fit behind it; it need not be terminated.
    int iLength = m_aui8CompressorName[0] < 31 ? int(m_aui8CompressorName[0]) : 31;
    DumpLine(i32Indent, "Width=%d Height=%d,  Compressor Name=%.*s\n", int(m_i16Width),
             int(m_i16Height), iLength, reinterpret_cast<const char*>(m_aui8CompressorName + 1));
    return MP4ErrNone;
}

// The fields are signed 16-bit numbers, so sides of 0 to 32767 can be set; on an error both old
// values stay.
MP4Err CVisualSampleEntry::SetDimensions(int16_t i16Width, int16_t i16Height)
{
    if (i16Width < 0 || i16Height < 0) {
        return MP4ErrInvalidParameter;
    }
    m_i16Width = i16Width;
    m_i16Height = i16Height;
    return MP4ErrNone;
}

// A file may hold a side above 32767, which the signed field shows as negative. The cast restores
// it: 40000 is stored as -25536 and comes back as 40000.
MP4Err CVisualSampleEntry::GetDimensions(uint16_t* pui16Width, uint16_t* pui16Height)
{
    *pui16Width = uint16_t(m_i16Width);
    *pui16Height = uint16_t(m_i16Height);
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Audio entries, after the common part (20 bytes): reserved (2 x 32), channel
// count (16), sample size (16), pre-defined (16), reserved (16), sample rate
// (32, 16.16). QuickTime's sound descriptions name the first reserved word's
// top half their version and carry more fields after these: version 1 four
// 32-bit words (samples per packet, bytes per packet, bytes per frame, bytes
// per sample), version 2 thirty-six bytes (structure size (32), sample rate
// (64-bit float), channels (32), 0x7F000000, bits per channel (32), format
// flags (32), bytes per packet (32), frames per packet (32)).

static const uint64_t kAudioFieldsSize = 20;
// The four 32-bit words of version 1.
static const uint64_t kSoundV1Size = 16;
static const uint64_t kSoundV2Size = 36;

CAudioSampleEntry::CAudioSampleEntry(uint32_t ui32Type) : CSampleEntry(ui32Type) {}

CAudioSampleEntry::CAudioSampleEntry(const CBox& plainBox) : CSampleEntry(plainBox) {}

MP4Err CAudioSampleEntry::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CSampleEntry::Read(pStorage));
    MP4_RETURN_IF_FAILED(RequirePayload(kAudioFieldsSize));
    // The first of these words also carries the QuickTime version, so they are kept rather than
    // skipped.
    for (uint32_t& ui32Value : m_ui32Reserved) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Value));
    }
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16ChannelCount));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16SampleSize));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16PreDefined));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16Reserved));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32SampleRate));
    return ReadQuickTimeFields(pStorage);
}

// Decides which sound layout follows the 20 common bytes and reads its fields.
// m_ui32QuickTimeVersion records the fields really found, which can differ from the version word;
// writing, sizing and dumping go by it.
MP4Err CAudioSampleEntry::ReadQuickTimeFields(CStorage* pStorage)
{
    m_ui32QuickTimeVersion = 0;
    // The upper 16 bits of the word: 0x00010000 is version 1.
    uint32_t ui32Version = m_ui32Reserved[0] >> 16;
    if (ui32Version == 2) {
        // Version 2 must have all its 36 bytes, or the entry fails. Version 1 is handled more
        // softly below.
        MP4_RETURN_IF_FAILED(RequirePayload(kSoundV2Size));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32V2StructSize));
        // The float is kept as its 64 raw bits, so that it is written back without rounding;
        // SoundV2Rate converts it when needed.
        MP4_RETURN_IF_FAILED(ReadPayloadUInt64(pStorage, &m_ui64V2SampleRate));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32V2Channels));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32V2Always7F000000));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32V2BitsPerChannel));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32V2FormatFlags));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32V2BytesPerPacket));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32V2FramesPerPacket));
        m_ui32QuickTimeVersion = 2;
        return MP4ErrNone;
    }
    // Other versions, and a version 1 entry with fewer than 16 bytes left, have no extra fields;
    // what remains is treated as the child box.
    if (ui32Version != 1 || m_ui64Remaining < kSoundV1Size) {
        return MP4ErrNone;
    }
    // An ISO audio entry of version 1 (in an "stsd" of version 1) has the
    // same version word and no more fields: its child box follows at once.
    // Left to us, as nothing else in the entry tells the two apart: a
    // QuickTime version 1 field never reads as a box header, whose second
    // word (here: bytes per packet) is four printable characters.
    uint32_t ui32Type = 0;
    MP4_RETURN_IF_FAILED(PeekChildType(pStorage, &ui32Type));
    bool bPrintable = true;
    // Tests the four bytes from the lowest up. "esds" passes on all four, so a child box follows
    // here; a bytes-per-packet value of 2 is 00 00 00 02 and fails, so the sound fields follow.
    for (int i = 0; i < 4; ++i) {
        uint32_t ui32Char = (ui32Type >> (8 * i)) & 0xFF;
        bPrintable = bPrintable && ui32Char >= 0x20 && ui32Char < 0x7F;
    }
    if (bPrintable) {
        return MP4ErrNone;
    }
    for (uint32_t& ui32Value : m_aui32SoundV1) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Value));
    }
    m_ui32QuickTimeVersion = 1;
    return MP4ErrNone;
}

MP4Err CAudioSampleEntry::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CSampleEntry::Write(pStorage));
    for (uint32_t ui32Value : m_ui32Reserved) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(ui32Value));
    }
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16ChannelCount));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16SampleSize));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16PreDefined));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16Reserved));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32SampleRate));
    // Goes by the fields that were read and not by the version word: an ISO entry of version 1 has
    // the word but no such fields, and adding them would displace its child box.
    if (m_ui32QuickTimeVersion == 1) {
        for (uint32_t ui32Value : m_aui32SoundV1) {
            MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(ui32Value));
        }
    } else if (m_ui32QuickTimeVersion == 2) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32V2StructSize));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt64(m_ui64V2SampleRate));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32V2Channels));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32V2Always7F000000));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32V2BitsPerChannel));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32V2FormatFlags));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32V2BytesPerPacket));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32V2FramesPerPacket));
    }
    return MP4ErrNone;
}

MP4Err CAudioSampleEntry::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CSampleEntry::CalculateSize());
    m_ui64Size += kAudioFieldsSize;
    // Must match what Write puts out for the same version: 16 bytes, 36 bytes or none.
    m_ui64Size += m_ui32QuickTimeVersion == 1   ? kSoundV1Size
                  : m_ui32QuickTimeVersion == 2 ? kSoundV2Size
                                                : 0;
    return MP4ErrNone;
}

namespace {

double SoundV2Rate(uint64_t ui64Bits)
{
    double dRate = 0;
    // Copies the bits instead of casting the pointer, which the language's aliasing rules do not
    // allow. 0x40E5888000000000 becomes 44100.0.
    memcpy(&dRate, &ui64Bits, sizeof(dRate));
    return dRate;
}

}  // namespace

MP4Err CAudioSampleEntry::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CSampleEntry::Dump(i32Indent));
    // The rate is 16.16 fixed point, and only its whole part is shown: 0xAC440000 prints as 44100.
    DumpLine(i32Indent, "Channel Count=%d, Sample Size=%d, Sample Rate=%d\n",
             int(m_ui16ChannelCount), int(m_ui16SampleSize), int(m_ui32SampleRate >> 16));
    if (m_ui32QuickTimeVersion == 1) {
        DumpLine(i32Indent,
                 "QuickTime Sound Version 1: Samples Per Packet=%u, Bytes Per Packet=%u, Bytes "
                 "Per Frame=%u, Bytes Per Sample=%u\n",
                 m_aui32SoundV1[0], m_aui32SoundV1[1], m_aui32SoundV1[2], m_aui32SoundV1[3]);
    } else if (m_ui32QuickTimeVersion == 2) {
        DumpLine(i32Indent,
                 "QuickTime Sound Version 2: Sample Rate=%.3f, Channels=%u, Bits Per Channel=%u, "
                 "Format Flags=0x%08x, Bytes Per Packet=%u, Frames Per Packet=%u\n",
                 SoundV2Rate(m_ui64V2SampleRate), m_ui32V2Channels, m_ui32V2BitsPerChannel,
                 m_ui32V2FormatFlags, m_ui32V2BytesPerPacket, m_ui32V2FramesPerPacket);
    }
    return MP4ErrNone;
}

MP4Err CAudioSampleEntry::SetSampleRate(uint16_t ui16Rate)
{
    // Sets the whole part and keeps the 16 fraction bits. The parameter's type limits the rate to
    // 65535.
    m_ui32SampleRate = (uint32_t(ui16Rate) << 16) | (m_ui32SampleRate & 0xFFFF);
    return MP4ErrNone;
}

// A version 2 sound description keeps fixed values in the common fields;
// its own fields hold the rate and the channels.
MP4Err CAudioSampleEntry::GetSampleRate(uint32_t* pui32Rate)
{
    if (m_ui32QuickTimeVersion == 2) {
        // Rounded to the nearest whole number: 44099.6 gives 44100. Zero, negative and too large
        // values, and NaN, which fails both comparisons, come out as 0 instead of an undefined
        // conversion.
        double dRate = SoundV2Rate(m_ui64V2SampleRate);
        *pui32Rate = dRate > 0 && dRate < 4294967295.0 ? uint32_t(dRate + 0.5) : 0;
        return MP4ErrNone;
    }
    *pui32Rate = m_ui32SampleRate >> 16;
    return MP4ErrNone;
}

MP4Err CAudioSampleEntry::GetChannelCount(uint16_t* pui16Count)
{
    // Version 2 counts channels in 32 bits; more than 65535 are reported as 65535 rather than cut
    // to their low half.
    if (m_ui32QuickTimeVersion == 2) {
        *pui16Count = m_ui32V2Channels > 0xFFFF ? 0xFFFF : uint16_t(m_ui32V2Channels);
        return MP4ErrNone;
    }
    *pui16Count = m_ui16ChannelCount;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "esds": version and flags, then one ES descriptor (tag, size field, body),
// and whatever other writers leave behind it, which only the bytes as read
// carry.

CEsdBox::CEsdBox() : CFullBox(kEsds, 0, 0) {}

CEsdBox::CEsdBox(const CBox& plainBox) : CFullBox(plainBox)
{
    // Version and flags start at zero here; they belong to the payload and are taken from it by
    // Read.
    m_ui8Version = 0;
    m_ui32Flags = 0;
}

CEsdBox::~CEsdBox()
{
    delete m_pEsDescriptor;
    ForgetPayloadAsRead();
}

// The payload and its comparison coding are only of use together, so both are dropped. With null
// pointers, KeepsPayloadAsRead answers no and the descriptor itself is written.
void CEsdBox::ForgetPayloadAsRead()
{
    delete[] m_pPayloadAsRead;
    delete[] m_pCodingAsRead;
    m_pPayloadAsRead = nullptr;
    m_pCodingAsRead = nullptr;
    m_ui32PayloadAsReadSize = 0;
    m_ui32CodingAsReadSize = 0;
}

namespace {

// One ES descriptor from the start of the bytes, bounded by them.
MP4Err ParseEsDescriptor(uint8_t* pBytes, uint32_t ui32Size, CEsDescriptor** ppEsDescriptor)
{
    *ppEsDescriptor = nullptr;
    // Reads from the caller's bytes in place. The descriptor returned belongs to the caller.
    CMemoryStorage memory;
    MP4_RETURN_IF_FAILED(memory.Open(pBytes, ui32Size, MP4FileModeRead));
    CDescriptor* pDescriptor = nullptr;
    uint32_t ui32Tag = 0;
    // A descriptor claiming more than "esds" has left fails before its body
    // is read.
    MP4_RETURN_IF_FAILED(
        CDescriptorFactory::CreateDescriptor(&memory, &pDescriptor, &ui32Tag, ui32Size));
    CEsDescriptor* pEsDescriptor = nullptr;
    // Both the tag and the actual class must fit. Another kind of descriptor is well formed but
    // has no place here, so it is deleted and reported as wrong structure.
    if (pDescriptor->Tag() == kDescriptorTagEs) {
        pEsDescriptor = dynamic_cast<CEsDescriptor*>(pDescriptor);
    }
    if (pEsDescriptor == nullptr) {
        delete pDescriptor;
        return MP4ErrInvalidStructure;
    }
    *ppEsDescriptor = pEsDescriptor;
    return MP4ErrNone;
}

}  // namespace

// Keeps three things: the parsed descriptor, the payload bytes as they stood, and what this code
// makes of the descriptor before anyone has changed it. Write later compares against the last to
// decide whether the old bytes still hold.
MP4Err CEsdBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    ForgetPayloadAsRead();
    // The payload is taken whole and the descriptor parsed from it, so that
    // the bytes as read can be written back.
    if (m_ui64Remaining == 0) {
        // An "esds" needs a descriptor, so an empty payload is an error.
        return MP4ErrDescriptorSize;
    }
    uint8_t* pPayload = nullptr;
    uint32_t ui32PayloadSize = 0;
    MP4_RETURN_IF_FAILED(ReadRestOfPayload(pStorage, &pPayload, &ui32PayloadSize));
    CEsDescriptor* pEsDescriptor = nullptr;
    MP4Err err = ParseEsDescriptor(pPayload, ui32PayloadSize, &pEsDescriptor);
    // The box does not own the payload yet, so it is freed here; a descriptor from before stays in
    // place.
    if (err != MP4ErrNone) {
        delete[] pPayload;
        return err;
    }
    delete m_pEsDescriptor;
    m_pPayloadAsRead = pPayload;
    m_ui32PayloadAsReadSize = ui32PayloadSize;
    // Coding recomputes a descriptor's sizes, so a second reading of the same
    // bytes is coded and the one kept still shows the sizes as read. A
    // descriptor that cannot be coded again is written (and fails) as a
    // changed one would.
    CEsDescriptor* pTwin = nullptr;
    err = ParseEsDescriptor(pPayload, ui32PayloadSize, &pTwin);
    if (err == MP4ErrNone) {
        // CodeDescriptor works on the member, so the twin takes its place for one call. The
        // descriptor the box is to keep is put in afterwards, whatever the outcome.
        m_pEsDescriptor = pTwin;
        err = CodeDescriptor(&m_pCodingAsRead, &m_ui32CodingAsReadSize);
        delete pTwin;
    }
    m_pEsDescriptor = pEsDescriptor;
    // A failed comparison coding is not a failed read. The box only loses the ability to write the
    // old bytes back.
    if (err != MP4ErrNone) {
        ForgetPayloadAsRead();
    }
    return MP4ErrNone;
}

MP4Err CEsdBox::CodeDescriptor(uint8_t** ppBytes, uint32_t* pui32Size)
{
    *ppBytes = nullptr;
    *pui32Size = 0;
    // Sizes have to be brought up to date before GetSize reports them and before the descriptor is
    // written with them.
    MP4_RETURN_IF_FAILED(m_pEsDescriptor->CalculateSize());
    uint32_t ui32Payload = 0;
    uint32_t ui32Header = 0;
    MP4_RETURN_IF_FAILED(m_pEsDescriptor->GetSize(&ui32Payload, &ui32Header));
    // Added in 64 bits, so that the sum cannot wrap before it is tested against the 32-bit limit.
    uint64_t ui64Coded = uint64_t(ui32Payload) + ui32Header;
    if (ui64Coded > UINT32_MAX) {
        return MP4ErrDescriptorSize;
    }
    uint8_t* pBytes = new (std::nothrow) uint8_t[ui64Coded];
    if (pBytes == nullptr) {
        return MP4ErrOutOfMemory;
    }
    CMemoryStorage memory;
    MP4Err err = memory.Open(pBytes, uint32_t(ui64Coded), MP4FileModeWrite);
    if (err == MP4ErrNone) {
        err = m_pEsDescriptor->Write(&memory);
    }
    // The buffer passes to the caller only on success; both results are still null and 0 here.
    if (err != MP4ErrNone) {
        delete[] pBytes;
        return err;
    }
    *ppBytes = pBytes;
    *pui32Size = uint32_t(ui64Coded);
    return MP4ErrNone;
}

// Tells whether the descriptor is unchanged since it was read, by coding it again and comparing
// with the coding made then. The file's own bytes are no fit for this test: another writer may
// have coded the same content differently, and there may be more bytes behind it.
MP4Err CEsdBox::KeepsPayloadAsRead(bool* pbKeeps)
{
    *pbKeeps = false;
    if (m_pPayloadAsRead == nullptr || m_pEsDescriptor == nullptr) {
        return MP4ErrNone;
    }
    uint8_t* pNow = nullptr;
    uint32_t ui32Now = 0;
    MP4_RETURN_IF_FAILED(CodeDescriptor(&pNow, &ui32Now));
    *pbKeeps = ui32Now == m_ui32CodingAsReadSize && memcmp(pNow, m_pCodingAsRead, ui32Now) == 0;
    delete[] pNow;
    return MP4ErrNone;
}

MP4Err CEsdBox::Write(CStorage* pStorage)
{
    if (m_pEsDescriptor == nullptr) {
        return MP4ErrInvalidStructure;
    }
    bool bAsRead = false;
    // Asked before the header goes out, so that a descriptor which cannot be coded fails with
    // nothing written.
    MP4_RETURN_IF_FAILED(KeepsPayloadAsRead(&bAsRead));
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    return bAsRead ? pStorage->WriteBytes(m_pPayloadAsRead, m_ui32PayloadAsReadSize)
                   : m_pEsDescriptor->Write(pStorage);
}

MP4Err CEsdBox::CalculateSize()
{
    if (m_pEsDescriptor == nullptr) {
        return MP4ErrInvalidStructure;
    }
    // The same question as in Write, so the size fits the bytes that will follow. A descriptor
    // changed between the two calls would break this, so the size has to be calculated again after
    // a change.
    bool bAsRead = false;
    MP4_RETURN_IF_FAILED(KeepsPayloadAsRead(&bAsRead));
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    if (bAsRead) {
        // Includes the bytes behind the descriptor, which are part of the kept payload.
        m_ui64Size += m_ui32PayloadAsReadSize;
        return MP4ErrNone;
    }
    // For a changed or newly built descriptor, the fresh coding counts and nothing follows it.
    MP4_RETURN_IF_FAILED(m_pEsDescriptor->CalculateSize());
    uint32_t ui32Payload = 0;
    uint32_t ui32Header = 0;
    MP4_RETURN_IF_FAILED(m_pEsDescriptor->GetSize(&ui32Payload, &ui32Header));
    m_ui64Size += uint64_t(ui32Payload) + ui32Header;
    return MP4ErrNone;
}

MP4Err CEsdBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    // Without a descriptor, the header lines alone are a complete dump.
    return m_pEsDescriptor != nullptr ? m_pEsDescriptor->Dump(i32Indent + 1) : MP4ErrNone;
}

// ---------------------------------------------------------------------------
// CEsdHolder: everything goes to the ES descriptor of the embedded "esds".

MP4Err CEsdHolder::CreateEsDescriptor()
{
    // Made when a setter first needs it; an existing descriptor is kept with its settings. The
    // "esds" box owns and deletes it.
    if (m_esdBox.m_pEsDescriptor == nullptr) {
        m_esdBox.m_pEsDescriptor = new (std::nothrow) CEsDescriptor();
        if (m_esdBox.m_pEsDescriptor == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    return MP4ErrNone;
}

MP4Err CEsdHolder::GetDecoderSpecificInfo(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                          uint8_t* pBuffer)
{
    // Getters do not create a descriptor: asking before one was set or read is an error.
    if (m_esdBox.m_pEsDescriptor == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_esdBox.m_pEsDescriptor->GetDecoderSpecificInfo(ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CEsdHolder::GetDecoderSpecificInfoSize(uint32_t* pui32Size)
{
    if (m_esdBox.m_pEsDescriptor == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_esdBox.m_pEsDescriptor->GetDecoderSpecificInfoSize(pui32Size);
}

// The descriptor stays the property of the "esds" box. It may be changed through this pointer,
// since KeepsPayloadAsRead notices a changed coding at the next sizing or writing.
MP4Err CEsdHolder::GetEsDescriptor(CEsDescriptor** ppEsDescriptor)
{
    if (m_esdBox.m_pEsDescriptor == nullptr) {
        return MP4ErrInvalidState;
    }
    *ppEsDescriptor = m_esdBox.m_pEsDescriptor;
    return MP4ErrNone;
}

MP4Err CEsdHolder::SetEsConfig(uint16_t ui16EsId, uint8_t ui8ObjectTypeIndication,
                               uint8_t ui8StreamType, const uint8_t* pDecoderSpecificInfo,
                               uint32_t ui32Size)
{
    MP4_RETURN_IF_FAILED(CreateEsDescriptor());
    CEsDescriptor* pEsDescriptor = m_esdBox.m_pEsDescriptor;
    // The steps are applied one by one to the live descriptor, and the first that fails ends the
    // call.
    MP4_RETURN_IF_FAILED(pEsDescriptor->SetDecoderConfig(ui8ObjectTypeIndication, ui8StreamType,
                                                         pDecoderSpecificInfo, ui32Size));
    MP4_RETURN_IF_FAILED(pEsDescriptor->SetSlConfigPredefined(2));
    return pEsDescriptor->SetEsId(ui16EsId);
}

MP4Err CEsdHolder::SetBitrates(uint32_t ui32MaxBitrate, uint32_t ui32AverageBitrate)
{
    // Creates the descriptor as SetEsConfig does, so whichever setter runs first makes it.
    MP4_RETURN_IF_FAILED(CreateEsDescriptor());
    return m_esdBox.m_pEsDescriptor->SetBitrates(ui32MaxBitrate, ui32AverageBitrate);
}

// ---------------------------------------------------------------------------
// "mp4v": visual fields, then "esds".

CMp4VisualSampleEntry::CMp4VisualSampleEntry() : CVisualSampleEntry(Mp4FourCC("mp4v")) {}

CMp4VisualSampleEntry::CMp4VisualSampleEntry(const CBox& plainBox) : CVisualSampleEntry(plainBox) {}

MP4Err CMp4VisualSampleEntry::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::Read(pStorage));
    // Fills the member box. An entry that ends here is read without error and has no ES
    // descriptor.
    return ReadEsdChild(pStorage, &m_esdBox);
}

MP4Err CMp4VisualSampleEntry::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::Write(pStorage));
    return WriteCodecBox(pStorage, &m_esdBox);
}

MP4Err CMp4VisualSampleEntry::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::CalculateSize());
    // Fails with MP4ErrInvalidStructure when there is no ES descriptor, since the member box is
    // passed in either way.
    return AddCodecBoxSize(&m_esdBox);
}

MP4Err CMp4VisualSampleEntry::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::Dump(i32Indent));
    return DumpCodecBox(i32Indent, &m_esdBox);
}

// ---------------------------------------------------------------------------
// "mp4a": audio fields, then "esds", or, in QuickTime files, "wave" with the
// "esds" among its children.

static const uint32_t kWave = Mp4FourCC("wave");

CMp4AudioSampleEntry::CMp4AudioSampleEntry() : CAudioSampleEntry(Mp4FourCC("mp4a")) {}

CMp4AudioSampleEntry::CMp4AudioSampleEntry(const CBox& plainBox) : CAudioSampleEntry(plainBox) {}

CMp4AudioSampleEntry::~CMp4AudioSampleEntry()
{
    delete[] m_pWaveBefore;
    delete[] m_pWaveAfter;
}

MP4Err CMp4AudioSampleEntry::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CAudioSampleEntry::Read(pStorage));
    uint32_t ui32Next = 0;
    // Peeking does not move the position, so whichever reader is chosen starts at the child's
    // header.
    MP4_RETURN_IF_FAILED(PeekChildType(pStorage, &ui32Next));
    if (ui32Next != kWave) {
        return ReadEsdChild(pStorage, &m_esdBox);
    }
    return ReadWave(pStorage);
}

// The children of "wave" before its first "esds" and after it are kept as
// bytes. The payload is taken whole (it lies within the entry) and the
// "esds" read from it, within its own bytes.
MP4Err CMp4AudioSampleEntry::ReadWave(CStorage* pStorage)
{
    // Splits the payload of "wave" into the bytes before "esds", the "esds" itself and the bytes
    // after. With 12 bytes of other boxes, a 40-byte "esds" and 8 more bytes, ui32Offset ends at
    // 12 and ui32After is 52, so 12 and 8 bytes are kept raw.
    CBox wave;
    bool bPresent = false;
    MP4_RETURN_IF_FAILED(ReadChildHeader(pStorage, kWave, &wave, &bPresent));
    // The kept parts have 32-bit sizes, and nothing has been allocated at this point.
    if (wave.m_ui64Remaining >= UINT32_MAX) {
        return MP4ErrBadBoxSize;
    }
    uint32_t ui32Size = uint32_t(wave.m_ui64Remaining);
    uint8_t* pPayload = new (std::nothrow) uint8_t[ui32Size == 0 ? 1 : ui32Size];
    if (pPayload == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = ui32Size > 0 ? pStorage->ReadBytes(pPayload, ui32Size) : MP4ErrNone;
    // The whole payload has been requested from the storage, so FinishChild must not skip it
    // again.
    wave.m_ui64Remaining = 0;
    // Where the first "esds" lies among the children, each within "wave";
    // fewer bytes than a header at the end are padding.
    uint32_t ui32Offset = 0, ui32Type = 0, ui32Header = 0;
    uint64_t ui64Child = 0;
    bool bEsds = false;
    // ui32Offset does not pass ui32Size, because BoxAt accepts only boxes that fit, so the
    // unsigned difference cannot wrap.
    while (err == MP4ErrNone && !bEsds && ui32Size - ui32Offset >= 8) {
        if (!BoxAt(pPayload + ui32Offset, ui32Size - ui32Offset, &ui32Type, &ui64Child,
                   &ui32Header)) {
            err = MP4ErrBadBoxSize;
        } else if (ui32Type == kEsds) {
            bEsds = true;
        } else {
            ui32Offset += uint32_t(ui64Child);
        }
    }
    // Without an "esds" there is nothing behind it: all bytes count as the part before.
    uint32_t ui32After = bEsds ? ui32Offset + uint32_t(ui64Child) : ui32Size;
    if (bEsds) {
        CMemoryStorage memory;
        // The "esds" gets a storage of its own bytes only, so reading it cannot run into the next
        // child.
        err = memory.Open(pPayload + ui32Offset, uint32_t(ui64Child), MP4FileModeRead);
        CBox plain;
        if (err == MP4ErrNone) {
            err = plain.ReadHeader(&memory, ui64Child);
        }
        if (err == MP4ErrNone) {
            // Two levels below the entry, as "wave" lies in between.
            plain.m_ui32Depth = m_ui32Depth + 2;
            m_esdBox.TakeHeader(plain);
            err = m_esdBox.Read(&memory);
            // FinishChild runs for "wave" but not for this box, so its leftover count is cleared
            // here.
            m_esdBox.m_ui64Remaining = 0;
        }
        (void)memory.Close();
    }
    // The kept parts are copies, because the payload buffer is freed just below on success and
    // failure alike.
    if (err == MP4ErrNone &&
        (!CopyBytes(pPayload, bEsds ? ui32Offset : ui32Size, &m_pWaveBefore) ||
         !CopyBytes(pPayload + ui32After, ui32Size - ui32After, &m_pWaveAfter))) {
        err = MP4ErrOutOfMemory;
    }
    delete[] pPayload;
    MP4_RETURN_IF_FAILED(err);
    m_ui32WaveBeforeSize = m_pWaveBefore != nullptr ? (bEsds ? ui32Offset : ui32Size) : 0;
    m_ui32WaveAfterSize = m_pWaveAfter != nullptr ? ui32Size - ui32After : 0;
    m_bWaveHasEsds = bEsds ? 1 : 0;
    // Set only after all parts are in place; from here on Write, CalculateSize and Dump use the
    // "wave" layout.
    m_bWave = 1;
    // Charges the full size of "wave" to the entry and keeps whatever follows it.
    return FinishChild(pStorage, &wave);
}

// Header, bytes before, "esds" and bytes after: 8 + 12 + 40 + 8 gives 68. The "esds" part is the
// size last calculated or read, so after a change m_esdBox.CalculateSize has to run first.
uint64_t CMp4AudioSampleEntry::WaveSize() const
{
    uint64_t ui64Esds = 0;
    if (m_bWaveHasEsds) {
        (void)const_cast<CEsdBox&>(m_esdBox).GetSize(&ui64Esds);
    }
    return 8 + uint64_t(m_ui32WaveBeforeSize) + ui64Esds + m_ui32WaveAfterSize;
}

MP4Err CMp4AudioSampleEntry::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CAudioSampleEntry::Write(pStorage));
    if (!m_bWave) {
        return WriteCodecBox(pStorage, &m_esdBox);
    }
    // The "wave" header is made anew, since a changed "esds" changes its size. The cast loses
    // nothing once CalculateSize has passed, as it refuses more than 32 bits.
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(uint32_t(WaveSize())));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(kWave));
    if (m_ui32WaveBeforeSize > 0) {
        MP4_RETURN_IF_FAILED(pStorage->WriteBytes(m_pWaveBefore, m_ui32WaveBeforeSize));
    }
    if (m_bWaveHasEsds) {
        MP4_RETURN_IF_FAILED(m_esdBox.Write(pStorage));
    }
    if (m_ui32WaveAfterSize > 0) {
        MP4_RETURN_IF_FAILED(pStorage->WriteBytes(m_pWaveAfter, m_ui32WaveAfterSize));
    }
    return WriteExtraBoxes(pStorage);
}

MP4Err CMp4AudioSampleEntry::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CAudioSampleEntry::CalculateSize());
    uint64_t ui64Child = 0;
    // The "esds" is measured if it stands alone or lies inside "wave". A "wave" read without one
    // must not fail for lacking a descriptor.
    if (!m_bWave || m_bWaveHasEsds) {
        MP4_RETURN_IF_FAILED(m_esdBox.CalculateSize());
        MP4_RETURN_IF_FAILED(m_esdBox.GetSize(&ui64Child));
    }
    if (m_bWave) {
        // Replaces the "esds" size rather than adding to it, because WaveSize already contains it.
        ui64Child = WaveSize();
        if (ui64Child > UINT32_MAX) {
            return MP4ErrBadBoxSize;
        }
    }
    m_ui64Size += ui64Child + ExtraBoxesSize();
    return MP4ErrNone;
}

MP4Err CMp4AudioSampleEntry::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CAudioSampleEntry::Dump(i32Indent));
    if (!m_bWave) {
        return DumpCodecBox(i32Indent, &m_esdBox);
    }
    printf("\n");
    DumpIndent(i32Indent + 1);
    printf("Box type = wave  Size = " MP4_FMT_U64 "\n", WaveSize());
    DumpIndent(i32Indent + 1);
    printf("{");
    // The parts are listed in file order, two levels down, because "wave" itself takes the level
    // in between.
    DumpBoxHeaders(m_pWaveBefore, m_ui32WaveBeforeSize, i32Indent + 2);
    if (m_bWaveHasEsds) {
        MP4_RETURN_IF_FAILED(m_esdBox.Dump(i32Indent + 2));
    }
    DumpBoxHeaders(m_pWaveAfter, m_ui32WaveAfterSize, i32Indent + 2);
    DumpIndent(i32Indent + 1);
    printf("}\n");
    DumpExtraBoxes(i32Indent + 1);
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "mp4s": the common part, then "esds".

CMpegSampleEntry::CMpegSampleEntry() : CSampleEntry(Mp4FourCC("mp4s")) {}

CMpegSampleEntry::CMpegSampleEntry(const CBox& plainBox) : CSampleEntry(plainBox) {}

MP4Err CMpegSampleEntry::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CSampleEntry::Read(pStorage));
    // There are no media fields in this kind of entry, so the child follows the 8 common bytes
    // directly.
    return ReadEsdChild(pStorage, &m_esdBox);
}

MP4Err CMpegSampleEntry::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CSampleEntry::Write(pStorage));
    return WriteCodecBox(pStorage, &m_esdBox);
}

MP4Err CMpegSampleEntry::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CSampleEntry::CalculateSize());
    // Here too a missing ES descriptor is reported while sizing, before anything is written.
    return AddCodecBoxSize(&m_esdBox);
}

MP4Err CMpegSampleEntry::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CSampleEntry::Dump(i32Indent));
    return DumpCodecBox(i32Indent, &m_esdBox);
}

// ---------------------------------------------------------------------------
// "d263" and "damr": the codec configuration bytes to the end of the box, as
// stored (H.263 vendor, version, level, profile; AMR vendor, version, mode
// set, mode change period, frames per sample), never interpreted.

CCodecSpecificBox::CCodecSpecificBox(uint32_t ui32Type) : CBox(ui32Type) {}

CCodecSpecificBox::CCodecSpecificBox(const CBox& plainBox) : CBox(plainBox) {}

CCodecSpecificBox::~CCodecSpecificBox()
{
    delete[] m_pData;
}

MP4Err CCodecSpecificBox::Read(CStorage* pStorage)
{
    delete[] m_pData;
    // Takes whatever length the box has, so configurations longer or shorter than usual are kept
    // whole.
    return ReadRestOfPayload(pStorage, &m_pData, &m_ui32DataSize);
}

MP4Err CCodecSpecificBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    // An empty box is written as its header alone.
    if (m_pData == nullptr || m_ui32DataSize == 0) {
        return MP4ErrNone;
    }
    return pStorage->WriteBytes(m_pData, m_ui32DataSize);
}

MP4Err CCodecSpecificBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    m_ui64Size += m_ui32DataSize;
    return MP4ErrNone;
}

MP4Err CCodecSpecificBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    DumpIndent(i32Indent);
    printf("{");
    for (uint32_t i = 0; i < m_ui32DataSize && m_pData != nullptr; ++i) {
        // Starts a new row at bytes 0, 16, 32 and so on: 20 bytes print as a row of 16 and a row
        // of 4.
        if (i % 16 == 0) {
            printf("\n");
            DumpIndent(i32Indent + 1);
        }
        printf("%02x ", unsigned(m_pData[i]));
    }
    printf("\n");
    DumpIndent(i32Indent);
    printf("}\n");
    return MP4ErrNone;
}

// The old data is dropped first, so lack of memory leaves the box empty rather than unchanged, and
// pData must not point into the box's own data. Null simply empties it.
MP4Err CCodecSpecificBox::SetData(const uint8_t* pData, uint32_t ui32Size)
{
    delete[] m_pData;
    m_pData = nullptr;
    m_ui32DataSize = 0;
    if (pData == nullptr) {
        return MP4ErrNone;
    }
    if (!CopyBytes(pData, ui32Size, &m_pData)) {
        return MP4ErrOutOfMemory;
    }
    m_ui32DataSize = ui32Size;
    return MP4ErrNone;
}

MP4Err CCodecSpecificBox::GetData(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer)
{
    *pui32Size = m_ui32DataSize;
    // With 7 bytes stored and a buffer size of 0, the caller gets MP4ErrBufferTooSmall and the
    // size 7, and can call again with enough room.
    if (m_ui32DataSize > ui32BufferSize) {
        return MP4ErrBufferTooSmall;
    }
    // Nothing to copy, so even a null buffer is fine here.
    if (m_pData == nullptr || m_ui32DataSize == 0) {
        return MP4ErrNone;
    }
    if (pBuffer == nullptr) {
        return MP4ErrInvalidParameter;
    }
    memcpy(pBuffer, m_pData, m_ui32DataSize);
    return MP4ErrNone;
}

CH263SpecificBox::CH263SpecificBox() : CCodecSpecificBox(kD263) {}
CH263SpecificBox::CH263SpecificBox(const CBox& plainBox) : CCodecSpecificBox(plainBox) {}
CAmrSpecificBox::CAmrSpecificBox() : CCodecSpecificBox(kDamr) {}
CAmrSpecificBox::CAmrSpecificBox(const CBox& plainBox) : CCodecSpecificBox(plainBox) {}

// ---------------------------------------------------------------------------
// "s263": visual fields (the width and height too, which 3GPP readers take
// from here), then "d263".

CH263SampleEntry::CH263SampleEntry() : CVisualSampleEntry(Mp4FourCC("s263")) {}

CH263SampleEntry::CH263SampleEntry(const CBox& plainBox) : CVisualSampleEntry(plainBox) {}

CH263SampleEntry::~CH263SampleEntry()
{
    delete m_pH263SpecificBox;
}

MP4Err CH263SampleEntry::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::Read(pStorage));
    CCodecSpecificBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(ReadSpecificChild(pStorage, kD263, &pBox));
    // Null means that the entry ended without a "d263"; a box already held is then kept. Otherwise
    // this entry becomes the owner. The cast fits because ReadSpecificChild creates this class for
    // kD263.
    if (pBox != nullptr) {
        delete m_pH263SpecificBox;
        m_pH263SpecificBox = static_cast<CH263SpecificBox*>(pBox);
    }
    return MP4ErrNone;
}

MP4Err CH263SampleEntry::Write(CStorage* pStorage)
{
    // Tested before the first byte goes out, so a refused entry leaves nothing half written.
    MP4_RETURN_IF_FAILED(RequireCodecBox(m_pH263SpecificBox));
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::Write(pStorage));
    return WriteCodecBox(pStorage, m_pH263SpecificBox);
}

MP4Err CH263SampleEntry::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::CalculateSize());
    // A missing box adds nothing here; it is Write that refuses it.
    return AddCodecBoxSize(m_pH263SpecificBox);
}

MP4Err CH263SampleEntry::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::Dump(i32Indent));
    return DumpCodecBox(i32Indent, m_pH263SpecificBox);
}

MP4Err CH263SampleEntry::SetDecoderSpecificInfo(const uint8_t* pData, uint32_t ui32Size)
{
    // The box is created on first use and filled again on later calls, so repeated calls replace
    // the data.
    if (m_pH263SpecificBox == nullptr) {
        m_pH263SpecificBox = new (std::nothrow) CH263SpecificBox();
        if (m_pH263SpecificBox == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    return m_pH263SpecificBox->SetData(pData, ui32Size);
}

// Before a box has been set or read this is an error, not an empty result; the size and buffer
// rules are those of GetData.
MP4Err CH263SampleEntry::GetDecoderSpecificInfo(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                                uint8_t* pBuffer)
{
    if (m_pH263SpecificBox == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pH263SpecificBox->GetData(ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CH263SampleEntry::GetDecoderSpecificInfoSize(uint32_t* pui32Size)
{
    if (m_pH263SpecificBox == nullptr) {
        return MP4ErrInvalidState;
    }
    *pui32Size = m_pH263SpecificBox->m_ui32DataSize;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "samr" and "sawb": audio fields, then "damr".

CAmrSampleEntry::CAmrSampleEntry(uint32_t ui32Type) : CAudioSampleEntry(ui32Type) {}

CAmrSampleEntry::CAmrSampleEntry(const CBox& plainBox) : CAudioSampleEntry(plainBox) {}

CAmrSampleEntry::~CAmrSampleEntry()
{
    delete m_pAmrSpecificBox;
}

MP4Err CAmrSampleEntry::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CAudioSampleEntry::Read(pStorage));
    CCodecSpecificBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(ReadSpecificChild(pStorage, kDamr, &pBox));
    // As with "d263", a missing "damr" is accepted on reading, and the entry is then allowed to be
    // written without it.
    if (pBox != nullptr) {
        delete m_pAmrSpecificBox;
        m_pAmrSpecificBox = static_cast<CAmrSpecificBox*>(pBox);
    }
    return MP4ErrNone;
}

MP4Err CAmrSampleEntry::Write(CStorage* pStorage)
{
    // Comes first, so that an entry lacking its "damr" fails before any output, unless it was read
    // without one.
    MP4_RETURN_IF_FAILED(RequireCodecBox(m_pAmrSpecificBox));
    MP4_RETURN_IF_FAILED(CAudioSampleEntry::Write(pStorage));
    return WriteCodecBox(pStorage, m_pAmrSpecificBox);
}

MP4Err CAmrSampleEntry::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CAudioSampleEntry::CalculateSize());
    // Run after the audio fields have been counted, since it adds to the size they left in
    // m_ui64Size.
    return AddCodecBoxSize(m_pAmrSpecificBox);
}

MP4Err CAmrSampleEntry::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CAudioSampleEntry::Dump(i32Indent));
    return DumpCodecBox(i32Indent, m_pAmrSpecificBox);
}

MP4Err CAmrSampleEntry::SetDecoderSpecificInfo(const uint8_t* pData, uint32_t ui32Size)
{
    // Works for a new entry and for one read without its "damr", which gains the box here.
    if (m_pAmrSpecificBox == nullptr) {
        m_pAmrSpecificBox = new (std::nothrow) CAmrSpecificBox();
        if (m_pAmrSpecificBox == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    return m_pAmrSpecificBox->SetData(pData, ui32Size);
}

MP4Err CAmrSampleEntry::GetDecoderSpecificInfo(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                               uint8_t* pBuffer)
{
    // The entry holds no configuration until it has been read or set; the caller's size is not
    // touched in this case.
    if (m_pAmrSpecificBox == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pAmrSpecificBox->GetData(ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CAmrSampleEntry::GetDecoderSpecificInfoSize(uint32_t* pui32Size)
{
    if (m_pAmrSpecificBox == nullptr) {
        return MP4ErrInvalidState;
    }
    *pui32Size = m_pAmrSpecificBox->m_ui32DataSize;
    return MP4ErrNone;
}

// AMR speech is mono, so the answer does not depend on the channel count stored in the audio
// fields, which may say something else.
MP4Err CAmrSampleEntry::GetChannelCount(uint16_t* pui16Count)
{
    *pui16Count = 1;
    return MP4ErrNone;
}

// The narrow-band and wide-band entries differ only in their type code; reading, writing and the
// "damr" box are shared through the base class.
CAmrNarrowBandSampleEntry::CAmrNarrowBandSampleEntry() : CAmrSampleEntry(Mp4FourCC("samr")) {}
CAmrNarrowBandSampleEntry::CAmrNarrowBandSampleEntry(const CBox& plainBox)
    : CAmrSampleEntry(plainBox)
{
}
CAmrWideBandSampleEntry::CAmrWideBandSampleEntry() : CAmrSampleEntry(Mp4FourCC("sawb")) {}
CAmrWideBandSampleEntry::CAmrWideBandSampleEntry(const CBox& plainBox) : CAmrSampleEntry(plainBox)
{
}
