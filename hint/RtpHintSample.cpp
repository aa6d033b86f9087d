/*
 * Converts RTP hint samples between their stored bytes and a tree of objects: a sample holds
 * packets, and a packet holds constructors and optional extra information boxes. Reading passes
 * one count of remaining bytes down from the sample to its packets, and each part is checked
 * against that count before it is read and subtracted afterwards. To build a sample, add a packet,
 * set its header, then append its data, since setting the header resets the entry count.
 * CalculateSize refreshes the stored sizes and the extra information length that Write later
 * emits, so it belongs after the last change and before Write.
 */
#include "RtpHintSample.h"

#include <stdio.h>
#include <string.h>

#include <new>

namespace {

const uint32_t kRtpo = Mp4FourCC("rtpo");

// Fixed part of a packet: relative time (4), flag bytes (2), sequence seed
// (2), reserved and flag byte (2), entry count (2).
const uint32_t kPacketHeaderSize = 12;
// One type byte plus 15 bytes of content. CRtpPacket::Read takes this amount per entry from the
// remaining count and CalculateSize multiplies it by the entry count, so each subclass must read
// and write exactly 15 bytes of its own.
const uint32_t kConstructorSize = 16;
// Packet count (2) and reserved (2).
const uint32_t kSampleHeaderSize = 4;

// Only for Dump. The default branch matters because m_ui8Type is a public field and can hold any
// byte value.
const char* ConstructorName(uint8_t ui8Type)
{
    switch (ui8Type) {
        case RtpConstructorNoOp:
            return "NoOp";
        case RtpConstructorImmediate:
            return "Immediate";
        case RtpConstructorSample:
            return "Sample";
        case RtpConstructorSampleDescription:
            return "SampleDescription";
        default:
            return "Unknown";
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Constructors: type (8), then 15 bytes whose layout depends on the type.

MP4Err CRtpConstructor::Write(CStorage* pStorage)
{
    // Read has no counterpart to this line: ReadConstructor has already consumed the type byte in
    // order to choose the class.
    return pStorage->WriteUInt8(m_ui8Type);
}

MP4Err CRtpConstructor::Dump(int32_t i32Indent)
{
    DumpLine(i32Indent, "Constructor type = %s (%d)\n", ConstructorName(m_ui8Type), int(m_ui8Type));
    return MP4ErrNone;
}

MP4Err CRtpConstructor::GetType(uint8_t* pui8Type)
{
    *pui8Type = m_ui8Type;
    return MP4ErrNone;
}

// NoOp: 15 bytes without meaning.

MP4Err CRtpNoOpConstructor::Read(CStorage* pStorage)
{
    // The bytes are stored rather than skipped, because Write puts them back.
    return pStorage->ReadBytes32(m_aui8Reserved, sizeof(m_aui8Reserved));
}

MP4Err CRtpNoOpConstructor::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CRtpConstructor::Write(pStorage));
    return pStorage->WriteBytes(m_aui8Reserved, sizeof(m_aui8Reserved));
}

// Immediate: data count (8), data (14 bytes, all of them always written).

MP4Err CRtpImmediateConstructor::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&m_ui8DataCount));
    // The whole data area is read before the count is judged, so the constructor takes its full 16
    // bytes (type, count and 14 data bytes) even when the count is refused.
    MP4_RETURN_IF_FAILED(pStorage->ReadBytes32(m_aui8Data, kRtpImmediateDataSize));
    // More bytes than the constructor can carry: the packet is malformed.
    return m_ui8DataCount <= kRtpImmediateDataSize ? MP4ErrNone : MP4ErrInvalidValue;
}

MP4Err CRtpImmediateConstructor::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CRtpConstructor::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8DataCount));
    // The area is written in full whatever the count is. With 3 data bytes the other 11 still
    // follow, which keeps the next constructor at its 16-byte step.
    return pStorage->WriteBytes(m_aui8Data, kRtpImmediateDataSize);
}

MP4Err CRtpImmediateConstructor::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CRtpConstructor::Dump(i32Indent));
    // No line break here: the bytes are printed on the same line by the loop below, which ends
    // with the line break.
    DumpLine(i32Indent, "Data count = %d Data:", int(m_ui8DataCount));
    // Never past the data area, whatever the count says.
    uint32_t ui32Shown =
        m_ui8DataCount <= kRtpImmediateDataSize ? m_ui8DataCount : kRtpImmediateDataSize;
    for (uint32_t i = 0; i < ui32Shown; ++i) {
        printf(" %02x", unsigned(m_aui8Data[i]));
    }
    printf("\n");
    return MP4ErrNone;
}

// A refused call changes nothing, since the arguments are checked before the copy. An empty run is
// refused as well, so a successful call leaves a count from 1 to 14.
MP4Err CRtpImmediateConstructor::SetData(const uint8_t* pData, uint32_t ui32Length)
{
    if (pData == nullptr || ui32Length == 0 || ui32Length > kRtpImmediateDataSize) {
        return MP4ErrInvalidParameter;
    }
    // For 3 bytes this fills positions 0 to 2 and sets the count to 3; positions 3 to 13 keep
    // their earlier content and are still written out.
    memcpy(m_aui8Data, pData, ui32Length);
    m_ui8DataCount = uint8_t(ui32Length);
    return MP4ErrNone;
}

// Sample: track reference index (8), length (16), sample number (32), sample
// offset (32), bytes per block (16), samples per block (16).

MP4Err CRtpSampleConstructor::Read(CStorage* pStorage)
{
    // The fields add up to the 15 bytes of a constructor: 1 + 2 + 4 + 4 + 2 + 2. The order here
    // must match Write field by field.
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&m_ui8TrackRefIndex));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt16(&m_ui16Length));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt32(&m_ui32SampleNumber));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt32(&m_ui32SampleOffset));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt16(&m_ui16BytesPerBlock));
    return pStorage->ReadUInt16(&m_ui16SamplesPerBlock);
}

MP4Err CRtpSampleConstructor::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CRtpConstructor::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8TrackRefIndex));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16Length));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32SampleNumber));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32SampleOffset));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16BytesPerBlock));
    return pStorage->WriteUInt16(m_ui16SamplesPerBlock);
}

MP4Err CRtpSampleConstructor::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CRtpConstructor::Dump(i32Indent));
    DumpLine(i32Indent, "Track ref index = %d Length = %d Sample number %d\n",
             int(m_ui8TrackRefIndex), int(m_ui16Length), int32_t(m_ui32SampleNumber));
    DumpLine(i32Indent, "Sample offset = %d Bytes per block = %d Sample per block %d\n",
             int32_t(m_ui32SampleOffset), int(m_ui16BytesPerBlock), int(m_ui16SamplesPerBlock));
    return MP4ErrNone;
}

// Leaves the bytes per block and samples per block alone, so a new constructor keeps 1 for both.
// The values are stored unchecked; whether the range lies inside the sample is up to the caller.
MP4Err CRtpSampleConstructor::SetSampleReference(uint8_t ui8TrackRefIndex, uint16_t ui16Length,
                                                 uint32_t ui32SampleNumber,
                                                 uint32_t ui32SampleOffset)
{
    m_ui8TrackRefIndex = ui8TrackRefIndex;
    m_ui16Length = ui16Length;
    m_ui32SampleNumber = ui32SampleNumber;
    m_ui32SampleOffset = ui32SampleOffset;
    return MP4ErrNone;
}

// SampleDescription: track reference index (8), length (16), sample
// description index (32), offset (32), reserved (32, kept as read).

MP4Err CRtpSampleDescriptionConstructor::Read(CStorage* pStorage)
{
    // Again 15 bytes: 1 + 2 + 4 + 4 + 4. The last field carries no meaning here but has to be
    // consumed to reach the next constructor.
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&m_ui8TrackRefIndex));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt16(&m_ui16Length));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt32(&m_ui32SampleDescriptionIndex));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt32(&m_ui32SampleDescriptionOffset));
    return pStorage->ReadUInt32(&m_ui32Reserved);
}

MP4Err CRtpSampleDescriptionConstructor::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CRtpConstructor::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8TrackRefIndex));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16Length));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32SampleDescriptionIndex));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32SampleDescriptionOffset));
    return pStorage->WriteUInt32(m_ui32Reserved);
}

MP4Err CRtpSampleDescriptionConstructor::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CRtpConstructor::Dump(i32Indent));
    DumpLine(i32Indent, "Track ref index = %d Length = %d\n", int(m_ui8TrackRefIndex),
             int(m_ui16Length));
    DumpLine(i32Indent, "Sample description index %d Sample decription offset = %d\n",
             int32_t(m_ui32SampleDescriptionIndex), int32_t(m_ui32SampleDescriptionOffset));
    return MP4ErrNone;
}

// The type byte picks the class, and the object then reads its own 15 bytes through the virtual
// Read. The output pointer is set only on success, so after an error the caller has nothing to
// delete.
MP4Err ReadConstructor(CStorage* pStorage, CRtpConstructor** ppConstructor)
{
    uint8_t ui8Type = 0;
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&ui8Type));
    CRtpConstructor* pConstructor = nullptr;
    switch (ui8Type) {
        case RtpConstructorNoOp:
            pConstructor = new (std::nothrow) CRtpNoOpConstructor();
            break;
        case RtpConstructorImmediate:
            pConstructor = new (std::nothrow) CRtpImmediateConstructor();
            break;
        case RtpConstructorSample:
            pConstructor = new (std::nothrow) CRtpSampleConstructor();
            break;
        case RtpConstructorSampleDescription:
            pConstructor = new (std::nothrow) CRtpSampleDescriptionConstructor();
            break;
        default:
            // Moves the storage to the next constructor before the type is reported as invalid. If
            // the skip itself fails, its error is returned instead.
            MP4_RETURN_IF_FAILED(pStorage->Skip(15));
            return MP4ErrInvalidValue;
    }
    if (pConstructor == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // The object is still owned here. A failed read, such as an Immediate constructor with a count
    // of 15, deletes it and passes the error on.
    MP4Err err = pConstructor->Read(pStorage);
    if (err != MP4ErrNone) {
        delete pConstructor;
        return err;
    }
    *ppConstructor = pConstructor;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Extra information boxes: "rtpo" (size, type, signed 32-bit offset) and any
// other box, kept as its bytes.

CRtpOffsetBox::CRtpOffsetBox() : CBox(kRtpo)
{
    // The size of the complete box: 8 bytes of size and type, then the 4-byte offset.
    m_ui64Size = 12;
}
// Takes over the header that was already read into a plain box, so that Read only has the payload
// left to fetch.
CRtpOffsetBox::CRtpOffsetBox(const CBox& plainBox) : CBox(plainBox) {}

MP4Err CRtpOffsetBox::Read(CStorage* pStorage)
{
    // Expects a payload of exactly 4 bytes. ReadExtraInformation ensures this by choosing this
    // class only when 4 bytes remain after the header.
    return ReadPayloadInt32(pStorage, &m_i32Offset);
}

MP4Err CRtpOffsetBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    return pStorage->WriteInt32(m_i32Offset);
}

MP4Err CRtpOffsetBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    // The base class accounts for the header, so only the 4 bytes of the offset are added.
    m_ui64Size += 4;
    return MP4ErrNone;
}

MP4Err CRtpOffsetBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    DumpLine(i32Indent, "RTP time offset = %d\n", m_i32Offset);
    return MP4ErrNone;
}

CRtpExtraInformationBox::CRtpExtraInformationBox(const CBox& plainBox) : CBox(plainBox)
{
    // The upgrade leaves the user type behind; this box writes it back.
    if (plainBox.m_pUserType != nullptr) {
        // A copy of its own, because the plain box is a local of the read loop and is gone after
        // that pass. A constructor cannot return an error, so a failed allocation leaves the
        // pointer null for Read to detect.
        m_pUserType = new (std::nothrow) uint8_t[16];
        if (m_pUserType != nullptr) {
            memcpy(m_pUserType, plainBox.m_pUserType, 16);
        }
    }
}

CRtpExtraInformationBox::~CRtpExtraInformationBox()
{
    delete[] m_pPayload;
}

MP4Err CRtpExtraInformationBox::Read(CStorage* pStorage)
{
    // A "uuid" box is identified by its 16-byte user type. Without it the box could not be written
    // back as it was, so the missing copy is reported here, before any payload is read.
    if (m_ui32Type == Mp4FourCC("uuid") && m_pUserType == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // Within a hint sample, whose size is 32 bits.
    if (m_ui64Remaining > 0xFFFFFFFFu) {
        return MP4ErrBadBoxSize;
    }
    // A box with a header and nothing else is valid. The payload stays null with size 0, and Write
    // then emits the header alone.
    if (m_ui64Remaining == 0) {
        return MP4ErrNone;
    }
    uint32_t ui32Size = uint32_t(m_ui64Remaining);
    uint8_t* pPayload = new (std::nothrow) uint8_t[ui32Size];
    if (pPayload == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = ReadPayloadBytes(pStorage, pPayload, ui32Size);
    if (err != MP4ErrNone) {
        delete[] pPayload;
        return err;
    }
    // The old payload is replaced only once the new one has been read completely, so a failed read
    // leaves pointer and size matching each other.
    delete[] m_pPayload;
    m_pPayload = pPayload;
    m_ui32PayloadSize = ui32Size;
    return MP4ErrNone;
}

MP4Err CRtpExtraInformationBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    // The size decides, not the pointer, so a box without payload never passes a null pointer to
    // WriteBytes.
    return m_ui32PayloadSize > 0 ? pStorage->WriteBytes(m_pPayload, m_ui32PayloadSize) : MP4ErrNone;
}

MP4Err CRtpExtraInformationBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    // Has to match what Write emits after the header, because the packet adds these box sizes up
    // to get its extra information length.
    m_ui64Size += m_ui32PayloadSize;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Packet: relative time (signed 32); 2 reserved bits, P, X, 4 reserved bits;
// M, payload type (7); sequence seed (16); reserved (8); 5 reserved bits,
// extra flag, b-frame, repeat; entry count (16); with the extra flag the extra
// information length (32, counting itself) and its boxes; then the
// constructors, 16 bytes each.

CRtpPacket::CRtpPacket()
    : m_i32RelativeTime(0),
      m_bPadding(0),
      m_bExtension(0),
      m_bMarker(0),
      m_ui8PayloadType(0),
      m_ui16SequenceNumber(0),
      m_bExtraFlag(0),
      m_bBFrame(0),
      m_bRepeat(0),
      m_ui16EntryCount(0),
      m_ui32ExtraInformationLength(0),
      m_pExtraInformation(nullptr),
      m_constructors(100),
      m_ui32PacketSize(0),
      m_ui8ReservedHeaderBits(0),
      m_ui8Reserved(0),
      m_ui8ReservedFlagBits(0)
{
}

// The constructors are deleted here because their list items do not do it. The item list is a
// member and is destroyed after this body, so the items can still be reached; their pointers are
// cleared so that none is left dangling.
CRtpPacket::~CRtpPacket()
{
    for (uint32_t i = 1; i <= m_constructors.Count(); ++i) {
        CConstructorListItem* pItem = nullptr;
        if (m_constructors.GetAs(i, &pItem) == MP4ErrNone && pItem != nullptr) {
            delete pItem->m_pConstructor;
            pItem->m_pConstructor = nullptr;
        }
    }
    delete m_pExtraInformation;
}

// Reads the fixed header, then the extra information if its flag is set, then the constructors. A
// packet with two constructors and no extra information lowers the remaining count by 12 + 32 =
// 44. After an error the parts read so far stay in the packet and are freed with it.
MP4Err CRtpPacket::Read(CStorage* pStorage, uint32_t* pui32Remaining)
{
    if (*pui32Remaining < kPacketHeaderSize) {
        return MP4ErrBadBoxSize;
    }
    uint8_t ui8Byte = 0;
    MP4_RETURN_IF_FAILED(pStorage->ReadInt32(&m_i32RelativeTime));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&ui8Byte));
    m_bPadding = (ui8Byte >> 5) & 1;
    m_bExtension = (ui8Byte >> 4) & 1;
    // The mask 0xCF clears bits 5 and 4, which are held in their own fields. For the byte 0xA0, P
    // is 1, X is 0 and the kept bits are 0x80; Write combines them to 0xA0 again.
    m_ui8ReservedHeaderBits = ui8Byte & 0xCF;
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&ui8Byte));
    // The top bit is the marker and the lower seven are the payload type: 0xE0 gives marker 1 and
    // type 96.
    m_bMarker = ui8Byte >> 7;
    m_ui8PayloadType = ui8Byte & 0x7F;
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt16(&m_ui16SequenceNumber));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&m_ui8Reserved));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&ui8Byte));
    // Bits 7 to 3 are kept as they are and the lowest three become flags. The byte 0x06 means
    // extra flag 1, b-frame 1 and repeat 0.
    m_ui8ReservedFlagBits = ui8Byte & 0xF8;
    m_bExtraFlag = (ui8Byte >> 2) & 1;
    m_bBFrame = (ui8Byte >> 1) & 1;
    m_bRepeat = ui8Byte & 1;
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt16(&m_ui16EntryCount));
    *pui32Remaining -= kPacketHeaderSize;

    // The block lies between the header and the constructors, so it must be consumed first, or its
    // bytes would be taken for constructors.
    if (m_bExtraFlag) {
        MP4_RETURN_IF_FAILED(ReadExtraInformation(pStorage, pui32Remaining));
    }

    // Each constructor is checked against what the sample has left before it
    // is read, so a count that claims more fails instead of reading on.
    for (uint32_t i = 0; i < m_ui16EntryCount; ++i) {
        if (*pui32Remaining < kConstructorSize) {
            return MP4ErrBadBoxSize;
        }
        CRtpConstructor* pConstructor = nullptr;
        MP4_RETURN_IF_FAILED(ReadConstructor(pStorage, &pConstructor));
        *pui32Remaining -= kConstructorSize;
        // AppendConstructor owns the object from here on and deletes it if it fails, so nothing is
        // freed on this path. It does not touch the entry count, which already holds the value
        // read from the header.
        MP4_RETURN_IF_FAILED(AppendConstructor(pConstructor));
    }
    // After a full loop the two differ only if the list held constructors beforehand, so this
    // rejects reading into a packet that was already filled.
    return m_constructors.Count() == m_ui16EntryCount ? MP4ErrNone : MP4ErrInvalidValue;
}

MP4Err CRtpPacket::ReadExtraInformation(CStorage* pStorage, uint32_t* pui32Remaining)
{
    // A packet that already has a list was read or given an offset before. Reading again would mix
    // two sets of boxes, so it is refused.
    if (m_pExtraInformation != nullptr) {
        return MP4ErrInvalidState;
    }
    // Created before the length is looked at, so that a block without boxes also leaves a list
    // behind. Write insists on a list whenever the extra flag is set.
    MP4_RETURN_IF_FAILED(CreateExtraInformation());
    if (*pui32Remaining < 4) {
        return MP4ErrBadBoxSize;
    }
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt32(&m_ui32ExtraInformationLength));
    // The length counts its own 4 bytes, so 4 is the smallest value and means no boxes. For the
    // same reason it is compared with the remaining count before those 4 bytes are taken off.
    if (m_ui32ExtraInformationLength < 4 || m_ui32ExtraInformationLength > *pui32Remaining) {
        return MP4ErrBadBoxSize;
    }
    // The boxes are leaves of a known size: each header is checked against
    // what the block has left before its payload is touched.
    uint64_t ui64Left = m_ui32ExtraInformationLength - 4;
    while (ui64Left > 0) {
        // A box header needs at least 8 bytes, size and type. A shorter rest cannot be a box and
        // is treated as an error rather than ignored.
        if (ui64Left < 8) {
            return MP4ErrBadBoxSize;
        }
        CBox plain;
        MP4_RETURN_IF_FAILED(plain.ReadHeader(pStorage, ui64Left));
        CBox* pBox = nullptr;
        // An "rtpo" box of any other payload size goes to the generic class: its bytes are kept
        // and written back, but GetRtpTimeOffset does not see it.
        if (plain.Type() == kRtpo && plain.m_ui64Remaining == 4) {
            pBox = new (std::nothrow) CRtpOffsetBox(plain);
        } else {
            pBox = new (std::nothrow) CRtpExtraInformationBox(plain);
        }
        if (pBox == nullptr) {
            return MP4ErrOutOfMemory;
        }
        // Appended before its payload is read, so that the list already owns the box if Read
        // fails. Only a failed append leaves the box to be deleted here.
        MP4Err err = m_pExtraInformation->Append(pBox);
        if (err != MP4ErrNone) {
            delete pBox;
            return err;
        }
        MP4_RETURN_IF_FAILED(pBox->Read(pStorage));
        // Takes off the complete box with its header. A block of length 16 starts with 12 bytes
        // left, and one "rtpo" box of 12 bytes brings that to 0 and ends the loop.
        ui64Left -= plain.m_ui64Size;
    }
    *pui32Remaining -= m_ui32ExtraInformationLength;
    return MP4ErrNone;
}

MP4Err CRtpPacket::Write(CStorage* pStorage)
{
    // Refused before the first byte, so that no half packet is written.
    if (m_bExtraFlag && m_pExtraInformation == nullptr) {
        return MP4ErrInvalidState;
    }
    // The count is what a reader relies on to find the next packet. It can differ from the list
    // when SetHeader is called after data was added, because that sets it to 0.
    if (m_constructors.Count() != m_ui16EntryCount) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(pStorage->WriteInt32(m_i32RelativeTime));
    // Rebuilds the byte from the kept bits and the two flags. The mask keeps a stray value in the
    // reserved field from setting P or X.
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(uint8_t(
        (m_ui8ReservedHeaderBits & 0xCF) | (m_bPadding ? 0x20 : 0) | (m_bExtension ? 0x10 : 0))));
    MP4_RETURN_IF_FAILED(
        pStorage->WriteUInt8(uint8_t((m_bMarker ? 0x80 : 0) | (m_ui8PayloadType & 0x7F))));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16SequenceNumber));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8Reserved));
    MP4_RETURN_IF_FAILED(
        pStorage->WriteUInt8(uint8_t((m_ui8ReservedFlagBits & 0xF8) | (m_bExtraFlag ? 4 : 0) |
                                     (m_bBFrame ? 2 : 0) | (m_bRepeat ? 1 : 0))));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16EntryCount));
    if (m_bExtraFlag) {
        // Written as stored, not recomputed. After a change to the boxes, CalculateSize or
        // SetRtpTimeOffset must have updated it, or a reader would look for the constructors in
        // the wrong place.
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32ExtraInformationLength));
        MP4_RETURN_IF_FAILED(m_pExtraInformation->WriteAll(pStorage));
    }
    for (uint32_t i = 1; i <= m_constructors.Count(); ++i) {
        CRtpConstructor* pConstructor = nullptr;
        MP4_RETURN_IF_FAILED(GetConstructor(i, &pConstructor));
        MP4_RETURN_IF_FAILED(pConstructor->Write(pStorage));
    }
    return MP4ErrNone;
}

// Besides the packet size this renews the extra information length that Write uses. A packet with
// one "rtpo" box and two constructors comes to 12 + 16 + 32 = 60 bytes.
MP4Err CRtpPacket::CalculateSize()
{
    uint64_t ui64Size = kPacketHeaderSize;
    if (m_bExtraFlag) {
        if (m_pExtraInformation == nullptr) {
            return MP4ErrInvalidState;
        }
        uint64_t ui64Boxes = 0;
        MP4_RETURN_IF_FAILED(m_pExtraInformation->CalculateAll(&ui64Boxes));
        // Leaves room for the 4 bytes of the length field, so the sum below still fits in 32 bits
        // when it is narrowed.
        if (ui64Boxes > 0xFFFFFFFFu - 4) {
            return MP4ErrInvalidValue;
        }
        // The length follows the boxes, so that a packet whose boxes changed
        // still reads back as it was written.
        m_ui32ExtraInformationLength = uint32_t(4 + ui64Boxes);
        ui64Size += m_ui32ExtraInformationLength;
    }
    // Uses the entry count, not the list; Write refuses to run if they differ. The largest count,
    // 65535, gives 1048560 bytes, so only the extra information can push the total beyond 32 bits.
    ui64Size += uint64_t(kConstructorSize) * m_ui16EntryCount;
    if (ui64Size > 0xFFFFFFFFu) {
        return MP4ErrInvalidValue;
    }
    m_ui32PacketSize = uint32_t(ui64Size);
    return MP4ErrNone;
}

// Returns the result of the last CalculateSize. Read does not set it, so it is 0 for a packet that
// was only read.
MP4Err CRtpPacket::GetSize(uint32_t* pui32Size)
{
    *pui32Size = m_ui32PacketSize;
    return MP4ErrNone;
}

// Prints the constructors before the extra information, the reverse of their order in the stored
// packet.
MP4Err CRtpPacket::Dump(int32_t i32Indent)
{
    DumpLine(i32Indent, "Relative time: %d ", m_i32RelativeTime);
    printf("RTP header flags P:%d X:%d M:%d\n", int(m_bPadding), int(m_bExtension), int(m_bMarker));
    DumpLine(i32Indent, "Payload type: %d ", int(m_ui8PayloadType));
    printf("RTP sequence seed: %d ", int(m_ui16SequenceNumber));
    printf("Extra flag: %d b-frame: %d repeat: %d\n", int(m_bExtraFlag), int(m_bBFrame),
           int(m_bRepeat));
    DumpLine(i32Indent, "Entry count: %d \n", int(m_ui16EntryCount));
    if (m_constructors.Count() > 0) {
        DumpLine(i32Indent, "{\n");
        for (uint32_t i = 1; i <= m_constructors.Count(); ++i) {
            CRtpConstructor* pConstructor = nullptr;
            MP4_RETURN_IF_FAILED(GetConstructor(i, &pConstructor));
            MP4_RETURN_IF_FAILED(pConstructor->Dump(i32Indent + 1));
        }
        DumpLine(i32Indent, "}\n");
    }
    if (m_bExtraFlag) {
        DumpLine(i32Indent, "ExtraInformationLength %d", int32_t(m_ui32ExtraInformationLength));
        DumpLine(i32Indent, "{\n");
        // The flag is a public field and may be set without a list. Such a packet still prints,
        // with empty braces, although Write would refuse it.
        if (m_pExtraInformation != nullptr) {
            MP4_RETURN_IF_FAILED(m_pExtraInformation->DumpAll(i32Indent + 1));
        }
        DumpLine(i32Indent, "}\n");
    }
    return MP4ErrNone;
}

// Call this before adding data. It resets the entry count but not the constructor list, so on a
// filled packet the two no longer agree and Write returns MP4ErrInvalidState. Marker, padding,
// extension and repeat flags keep their values.
MP4Err CRtpPacket::SetHeader(uint8_t ui8PayloadType, uint16_t ui16SequenceNumber, uint32_t bBFrame,
                             int32_t i32RelativeTime)
{
    m_ui8PayloadType = ui8PayloadType;
    m_ui16SequenceNumber = ui16SequenceNumber;
    m_bBFrame = bBFrame;
    m_i32RelativeTime = i32RelativeTime;
    m_ui16EntryCount = 0;
    return MP4ErrNone;
}

// Independent of SetHeader, which leaves the marker alone, so the two can be called in either
// order. Write treats any nonzero value as set.
MP4Err CRtpPacket::SetMarker(uint32_t bMarker)
{
    m_bMarker = bMarker;
    return MP4ErrNone;
}

// Takes ownership of the constructor in every case: it ends up in the list or is deleted, so
// callers must not touch it after an error. The entry count is left to the caller, since Read has
// it from the header while the Add methods raise it themselves.
MP4Err CRtpPacket::AppendConstructor(CRtpConstructor* pConstructor)
{
    CConstructorListItem* pItem = new (std::nothrow) CConstructorListItem(pConstructor);
    if (pItem == nullptr) {
        delete pConstructor;
        return MP4ErrOutOfMemory;
    }
    MP4Err err = m_constructors.Append(pItem);
    if (err != MP4ErrNone) {
        // Deleting the item does not delete what it points to, so both have to be freed.
        delete pItem;
        delete pConstructor;
    }
    return err;
}

MP4Err CRtpPacket::AddSampleData(uint32_t, uint16_t ui16Length, uint32_t ui32SampleNumber,
                                 uint32_t ui32Offset)
{
    // The entry count is 16 bits wide.
    if (m_ui16EntryCount == 0xFFFF) {
        return MP4ErrInvalidValue;
    }
    CRtpSampleConstructor* pConstructor = new (std::nothrow) CRtpSampleConstructor();
    if (pConstructor == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4_RETURN_IF_FAILED(
        pConstructor->SetSampleReference(0, ui16Length, ui32SampleNumber, ui32Offset));
    MP4_RETURN_IF_FAILED(AppendConstructor(pConstructor));
    // Raised only after the append succeeded, so a failed call leaves count and list equal and the
    // packet can still be written.
    ++m_ui16EntryCount;
    return MP4ErrNone;
}

// One call makes one constructor, so longer data has to be split by the caller: 20 bytes need two
// calls, for example with 14 and 6 bytes, and use two entries.
MP4Err CRtpPacket::AddImmediateData(const uint8_t* pData, uint32_t ui32Length)
{
    if (pData == nullptr || ui32Length == 0 || ui32Length > kRtpImmediateDataSize) {
        return MP4ErrInvalidParameter;
    }
    if (m_ui16EntryCount == 0xFFFF) {
        return MP4ErrInvalidValue;
    }
    CRtpImmediateConstructor* pConstructor = new (std::nothrow) CRtpImmediateConstructor();
    if (pConstructor == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // Until AppendConstructor is called the object belongs to this method, which is why it is
    // deleted on this error but not on the next one.
    MP4Err err = pConstructor->SetData(pData, ui32Length);
    if (err != MP4ErrNone) {
        delete pConstructor;
        return err;
    }
    MP4_RETURN_IF_FAILED(AppendConstructor(pConstructor));
    ++m_ui16EntryCount;
    return MP4ErrNone;
}

// The pointer handed out stays owned by the packet. On an error the output is left unchanged.
MP4Err CRtpPacket::GetConstructor(uint32_t ui32Position, CRtpConstructor** ppConstructor)
{
    CConstructorListItem* pItem = nullptr;
    MP4_RETURN_IF_FAILED(m_constructors.GetAs(ui32Position, &pItem));
    if (pItem == nullptr || pItem->m_pConstructor == nullptr) {
        return MP4ErrInvalidState;
    }
    *ppConstructor = pItem->m_pConstructor;
    return MP4ErrNone;
}

// Does nothing if the list exists, so callers can use it without checking first. It does not set
// the extra flag; until that is set, Write and CalculateSize ignore the list.
MP4Err CRtpPacket::CreateExtraInformation()
{
    if (m_pExtraInformation == nullptr) {
        m_pExtraInformation = new (std::nothrow) BoxList();
        if (m_pExtraInformation == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    return MP4ErrNone;
}

MP4Err CRtpPacket::SetRtpTimeOffset(int32_t i32Offset)
{
    MP4_RETURN_IF_FAILED(CreateExtraInformation());
    CBox* pBox = nullptr;
    MP4Err err = m_pExtraInformation->FindBox(kRtpo, &pBox, 1);
    // The type alone does not prove the class, because an "rtpo" box of unusual size is held in
    // the generic class. The cast then gives null and a proper offset box is appended.
    CRtpOffsetBox* pOffset = err == MP4ErrNone ? dynamic_cast<CRtpOffsetBox*>(pBox) : nullptr;
    if (pOffset == nullptr) {
        pOffset = new (std::nothrow) CRtpOffsetBox();
        if (pOffset == nullptr) {
            return MP4ErrOutOfMemory;
        }
        err = m_pExtraInformation->Append(pOffset);
        if (err != MP4ErrNone) {
            delete pOffset;
            return err;
        }
    }
    pOffset->m_i32Offset = i32Offset;
    // Set only once the box is in the list, so an earlier failure does not leave a flag without
    // its box.
    m_bExtraFlag = 1;
    // Keeps the stored length right for a packet that is written without a
    // fresh CalculateSize.
    uint64_t ui64Boxes = 0;
    // With the new box as the only one the length becomes 4 + 12 = 16.
    MP4_RETURN_IF_FAILED(m_pExtraInformation->CalculateAll(&ui64Boxes));
    m_ui32ExtraInformationLength = uint32_t(4 + ui64Boxes);
    return MP4ErrNone;
}

// The error return tells a packet without an offset from one whose offset is 0; the output is not
// written in that case.
MP4Err CRtpPacket::GetRtpTimeOffset(int32_t* pi32Offset)
{
    if (!m_bExtraFlag || m_pExtraInformation == nullptr) {
        return MP4ErrNotAvailable;
    }
    for (uint32_t i = 1; i <= m_pExtraInformation->Count(); ++i) {
        CBox* pBox = nullptr;
        MP4_RETURN_IF_FAILED(m_pExtraInformation->GetBoxAt(i, &pBox));
        // Searches by class rather than by type, so that only boxes with a decoded offset count.
        // The first one found wins.
        CRtpOffsetBox* pOffset = dynamic_cast<CRtpOffsetBox*>(pBox);
        if (pOffset != nullptr) {
            *pi32Offset = pOffset->m_i32Offset;
            return MP4ErrNone;
        }
    }
    return MP4ErrNotAvailable;
}

// ---------------------------------------------------------------------------
// Hint sample: packet count (16), reserved (16), the packets, then the extra
// data up to the end of the sample.

CRtpHintSample::CRtpHintSample()
    : m_ui16PacketCount(0),
      m_packets(100),
      m_pExtraData(nullptr),
      m_ui32ExtraDataSize(0),
      m_ui32SampleSize(0),
      m_ui16Reserved(0)
{
}

// Only the extra data is freed by hand; the packets go with their list.
CRtpHintSample::~CRtpHintSample()
{
    delete[] m_pExtraData;
}

// Bytes left after the last packet become the extra data. A sample of 60 bytes with one packet of
// 44 bytes leaves 60 - 4 - 44 = 12 bytes of it.
MP4Err CRtpHintSample::Read(CStorage* pStorage, uint32_t ui32SampleSize)
{
    m_ui32SampleSize = ui32SampleSize;
    uint32_t ui32Remaining = ui32SampleSize;
    if (ui32Remaining < kSampleHeaderSize) {
        return MP4ErrBadBoxSize;
    }
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt16(&m_ui16PacketCount));
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt16(&m_ui16Reserved));
    ui32Remaining -= kSampleHeaderSize;

    // Every packet takes at least its fixed 12 bytes from the remaining count
    // before anything of it is read, so a count that claims more packets than
    // the sample holds ends the read.
    for (uint32_t i = 0; i < m_ui16PacketCount; ++i) {
        CRtpPacket* pPacket = new (std::nothrow) CRtpPacket();
        if (pPacket == nullptr) {
            return MP4ErrOutOfMemory;
        }
        // The packet joins the list before it is read, so a packet that fails halfway is already
        // owned and is freed with the sample.
        MP4Err err = m_packets.Append(pPacket);
        if (err != MP4ErrNone) {
            delete pPacket;
            return err;
        }
        MP4_RETURN_IF_FAILED(pPacket->Read(pStorage, &ui32Remaining));
    }

    // Pointer and size are cleared together before the new allocation, so neither an absent block
    // nor a failed allocation leaves a size without data.
    delete[] m_pExtraData;
    m_pExtraData = nullptr;
    m_ui32ExtraDataSize = 0;
    if (ui32Remaining > 0) {
        m_pExtraData = new (std::nothrow) uint8_t[ui32Remaining];
        if (m_pExtraData == nullptr) {
            return MP4ErrOutOfMemory;
        }
        m_ui32ExtraDataSize = ui32Remaining;
        MP4_RETURN_IF_FAILED(pStorage->ReadBytes32(m_pExtraData, ui32Remaining));
    }
    return MP4ErrNone;
}

MP4Err CRtpHintSample::Write(CStorage* pStorage)
{
    // Refused before the first byte: a count that is not the list's, or extra
    // data without its bytes, would write a sample that does not read back.
    if (m_packets.Count() != m_ui16PacketCount) {
        return MP4ErrInvalidState;
    }
    if (m_ui32ExtraDataSize > 0 && m_pExtraData == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16PacketCount));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16Reserved));
    // The packets follow each other without sizes or padding, so a reader finds each one only by
    // working through the one before it.
    for (uint32_t i = 1; i <= m_packets.Count(); ++i) {
        CRtpPacket* pPacket = nullptr;
        MP4_RETURN_IF_FAILED(GetPacket(i, &pPacket));
        MP4_RETURN_IF_FAILED(pPacket->Write(pStorage));
    }
    if (m_ui32ExtraDataSize > 0) {
        MP4_RETURN_IF_FAILED(pStorage->WriteBytes(m_pExtraData, m_ui32ExtraDataSize));
    }
    return MP4ErrNone;
}

// Calls CalculateSize on each packet, which also brings their extra information lengths up to
// date, so run it before Write after any change. The sum is kept in 64 bits so that it can be
// checked before it is narrowed.
MP4Err CRtpHintSample::CalculateSize()
{
    uint64_t ui64Size = kSampleHeaderSize;
    for (uint32_t i = 1; i <= m_packets.Count(); ++i) {
        CRtpPacket* pPacket = nullptr;
        uint32_t ui32PacketSize = 0;
        MP4_RETURN_IF_FAILED(GetPacket(i, &pPacket));
        MP4_RETURN_IF_FAILED(pPacket->CalculateSize());
        MP4_RETURN_IF_FAILED(pPacket->GetSize(&ui32PacketSize));
        ui64Size += ui32PacketSize;
    }
    ui64Size += m_ui32ExtraDataSize;
    // A sample's size is 32 bits wide in the sample size table.
    if (ui64Size > 0xFFFFFFFFu) {
        return MP4ErrInvalidValue;
    }
    m_ui32SampleSize = uint32_t(ui64Size);
    return MP4ErrNone;
}

// After Read this is the size the caller passed in, after CalculateSize the computed one. Adding
// packets or data does not change it.
MP4Err CRtpHintSample::GetSize(uint32_t* pui32Size)
{
    *pui32Size = m_ui32SampleSize;
    return MP4ErrNone;
}

MP4Err CRtpHintSample::Dump(int32_t i32Indent)
{
    DumpLine(i32Indent, "Packet Count %d\n", int(m_ui16PacketCount));
    DumpLine(i32Indent, "{\n");
    for (uint32_t i = 1; i <= m_packets.Count(); ++i) {
        CRtpPacket* pPacket = nullptr;
        MP4_RETURN_IF_FAILED(GetPacket(i, &pPacket));
        MP4_RETURN_IF_FAILED(pPacket->Dump(i32Indent + 1));
    }
    DumpLine(i32Indent, "}\n");
    // Only the size is printed, not the bytes themselves.
    if (m_ui32ExtraDataSize > 0) {
        DumpLine(i32Indent, "Extra data size %d\n", int32_t(m_ui32ExtraDataSize));
    }
    return MP4ErrNone;
}

// The caller gets the packet to fill in but must not delete it. The output is set only on success.
MP4Err CRtpHintSample::AddPacket(CRtpPacket** ppPacket)
{
    // The packet count is 16 bits wide.
    if (m_ui16PacketCount == 0xFFFF) {
        return MP4ErrInvalidValue;
    }
    CRtpPacket* pPacket = new (std::nothrow) CRtpPacket();
    if (pPacket == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = m_packets.Append(pPacket);
    if (err != MP4ErrNone) {
        delete pPacket;
        return err;
    }
    // Raised only after the append, which keeps count and list equal, as Write requires.
    ++m_ui16PacketCount;
    *ppPacket = pPacket;
    return MP4ErrNone;
}

// Used by Write, CalculateSize and Dump as well, so an empty list entry ends each of them with
// MP4ErrInvalidState instead of being followed.
MP4Err CRtpHintSample::GetPacket(uint32_t ui32Position, CRtpPacket** ppPacket)
{
    CRtpPacket* pPacket = nullptr;
    MP4_RETURN_IF_FAILED(m_packets.GetAs(ui32Position, &pPacket));
    if (pPacket == nullptr) {
        return MP4ErrInvalidState;
    }
    *ppPacket = pPacket;
    return MP4ErrNone;
}
