// The ES descriptor and its sub-descriptors. Each class's Read
// (payload only, through the bounded reads of CDescriptor), Write,
// WriteToBuffer and CalculateSize sit together under the payload layout.
#include "EsDescriptor.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "../storage/Platform.h"

static const char* TrueFalse(uint32_t bFlag)
{
    return bFlag ? "TRUE" : "FALSE";
}

// Stores the lowest ui32Width bytes, highest first, and advances the pointer: 0x012345 with width
// 3 gives 01 23 45. There is no room parameter, so the caller tests the room beforehand and
// subtracts the width itself.
static void StoreBigEndian(uint8_t** ppBuffer, uint64_t ui64Value, uint32_t ui32Width)
{
    for (uint32_t i = ui32Width; i > 0; --i) {
        *(*ppBuffer)++ = uint8_t(ui64Value >> (8 * (i - 1)));
    }
}

// ---------------------------------------------------------------------------
// CDecoderSpecificInfo (0x05): the payload is the bytes themselves.

CDecoderSpecificInfo::CDecoderSpecificInfo() : CDescriptor(kDescriptorTagDecoderSpecificInfo) {}

CDecoderSpecificInfo::CDecoderSpecificInfo(const CDescriptor& generic) : CDescriptor(generic) {}

CDecoderSpecificInfo::~CDecoderSpecificInfo()
{
    delete[] m_pData;
}

// Takes the whole remaining payload as it is, so its length comes from the header alone.
// m_ui32DataSize stays 0 until the read has succeeded; after a failure the object reports no data.
// An empty payload leaves m_pData null.
MP4Err CDecoderSpecificInfo::Read(CStorage* pStorage)
{
    uint32_t ui32DataSize = m_ui32Remaining;
    delete[] m_pData;
    m_pData = nullptr;
    m_ui32DataSize = 0;
    if (ui32DataSize != 0) {
        m_pData = new (std::nothrow) uint8_t[ui32DataSize];
        if (m_pData == nullptr) {
            return MP4ErrOutOfMemory;
        }
        MP4_RETURN_IF_FAILED(ReadPayloadBytes(pStorage, m_pData, ui32DataSize));
    }
    m_ui32DataSize = ui32DataSize;
    m_ui32Remaining = 0;
    return MP4ErrNone;
}

// The header codes m_ui32Size, while the payload length is m_ui32DataSize. CalculateSize makes
// them equal and has to run between SetData and this call.
MP4Err CDecoderSpecificInfo::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Write(pStorage));
    if (m_ui32DataSize != 0 && m_pData != nullptr) {
        MP4_RETURN_IF_FAILED(pStorage->WriteBytes32(m_pData, m_ui32DataSize));
    }
    return MP4ErrNone;
}

MP4Err CDecoderSpecificInfo::WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    MP4_RETURN_IF_FAILED(CDescriptor::WriteToBuffer(ppBuffer, pui32Room));
    // The header has already been taken off the room: 5 data bytes need 7 bytes in total, two of
    // them for the header.
    if (*pui32Room < m_ui32DataSize) {
        return MP4ErrBufferTooSmall;
    }
    if (m_ui32DataSize != 0 && m_pData != nullptr) {
        memcpy(*ppBuffer, m_pData, m_ui32DataSize);
        *ppBuffer += m_ui32DataSize;
        *pui32Room -= m_ui32DataSize;
    }
    return MP4ErrNone;
}

MP4Err CDecoderSpecificInfo::CalculateSize()
{
    // The base call comes first because it resets the size to 0 and would wipe a value set before
    // it.
    MP4_RETURN_IF_FAILED(CDescriptor::CalculateSize());
    m_ui32Size = m_pData != nullptr ? m_ui32DataSize : 0;
    return MP4ErrNone;
}

MP4Err CDecoderSpecificInfo::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Dump(i32Indent));
    DumpIndent(i32Indent);
    printf("{");
    for (uint32_t i = 0; i < m_ui32DataSize && m_pData != nullptr; ++i) {
        // A new line starts before bytes 0, 16, 32 and so on, so 20 bytes print as lines of 16 and
        // 4.
        if (i % 16 == 0) {
            printf("\n");
            DumpIndent(i32Indent + 1);
        }
        printf("%02x ", m_pData[i]);
    }
    printf("\n");
    DumpLine(i32Indent, "}\n");
    return MP4ErrNone;
}

// Replaces the data with a private copy; null data or size 0 just clears it and succeeds. The old
// buffer is freed before the copy, so pData must not point into it. m_ui32Size becomes 0 here and
// is set again by CalculateSize.
MP4Err CDecoderSpecificInfo::SetData(const uint8_t* pData, uint32_t ui32Size)
{
    delete[] m_pData;
    m_pData = nullptr;
    m_ui32DataSize = 0;
    m_ui32Size = 0;
    if (pData == nullptr || ui32Size == 0) {
        return MP4ErrNone;
    }
    m_pData = new (std::nothrow) uint8_t[ui32Size];
    if (m_pData == nullptr) {
        return MP4ErrOutOfMemory;
    }
    memcpy(m_pData, pData, ui32Size);
    m_ui32DataSize = ui32Size;
    return MP4ErrNone;
}

// The needed size is reported before the room is tested, so a caller can pass a buffer size of 0,
// get MP4ErrBufferTooSmall and come back with *pui32Size bytes. Without data the call succeeds
// even with a null buffer.
MP4Err CDecoderSpecificInfo::GetData(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer)
{
    *pui32Size = m_ui32DataSize;
    if (m_ui32DataSize > ui32BufferSize) {
        return MP4ErrBufferTooSmall;
    }
    if (m_ui32DataSize != 0) {
        if (pBuffer == nullptr) {
            return MP4ErrInvalidParameter;
        }
        memcpy(pBuffer, m_pData, m_ui32DataSize);
    }
    return MP4ErrNone;
}

MP4Err CDecoderSpecificInfo::GetDataSize(uint32_t* pui32Size)
{
    *pui32Size = m_ui32DataSize;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// CDecoderConfigDescriptor (0x04): objectTypeIndication (8), streamType (6),
// upStream (1), reserved (1, written as 1), bufferSizeDB (24), maxBitrate
// (32), avgBitrate (32): 13 bytes; then the children.

static const uint32_t kDecoderConfigFixedSize = 13;

CDecoderConfigDescriptor::CDecoderConfigDescriptor() : CDescriptor(kDescriptorTagDecoderConfig) {}

CDecoderConfigDescriptor::CDecoderConfigDescriptor(const CDescriptor& generic)
    : CDescriptor(generic)
{
}

// The list destroys its children, so a CDecoderSpecificInfo held in it needs no delete of its own.
CDecoderConfigDescriptor::~CDecoderConfigDescriptor()
{
    delete m_pChildren;
}

MP4Err CDecoderConfigDescriptor::Read(CStorage* pStorage)
{
    // The fixed bytes (1 + 1 + 3 + 4 + 4) are required up front, so a payload that is too short
    // changes no field.
    MP4_RETURN_IF_FAILED(RequirePayload(kDecoderConfigFixedSize));
    uint8_t ui8Types = 0;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8ObjectTypeIndication));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Types));
    // Bits 7 to 2 hold the stream type, bit 1 the upstream flag, and the reserved bit 0 is
    // dropped. 0x15 gives stream type 5 and flag 0; 0x17 gives 5 and 1.
    m_bUpStream = (ui8Types >> 1) & 1;
    m_ui8StreamType = uint8_t(ui8Types >> 2);
    MP4_RETURN_IF_FAILED(ReadPayloadUInt24(pStorage, &m_ui32BufferSizeDb));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32MaxBitrate));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32AvgBitrate));
    return ReadChildDescriptors(pStorage, &m_pChildren);
}

// Reverses the split done in Read and is shared by both writers, so they code the same byte:
// stream type 5 without the flag gives (5 << 2) | 1 = 0x15. A stream type above 63 loses its high
// bits.
static uint8_t DecoderConfigTypesByte(uint8_t ui8StreamType, uint32_t bUpStream)
{
    return uint8_t(((ui8StreamType & 0x3F) << 2) | (bUpStream ? 2 : 0) | 1);
}

MP4Err CDecoderConfigDescriptor::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8ObjectTypeIndication));
    MP4_RETURN_IF_FAILED(
        pStorage->WriteUInt8(DecoderConfigTypesByte(m_ui8StreamType, m_bUpStream)));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt24(m_ui32BufferSizeDb & 0xFFFFFF));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32MaxBitrate));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32AvgBitrate));
    // No count or end mark surrounds the children; a reader finds their end from the payload size
    // in the header, so that size must be up to date.
    return m_pChildren != nullptr ? m_pChildren->WriteAll(pStorage) : MP4ErrNone;
}

MP4Err CDecoderConfigDescriptor::WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    MP4_RETURN_IF_FAILED(CDescriptor::WriteToBuffer(ppBuffer, pui32Room));
    // The five stores below add up to the 13 bytes tested here and subtracted after them. A new
    // fixed field has to change the constant as well, or the room no longer matches the pointer.
    if (*pui32Room < kDecoderConfigFixedSize) {
        return MP4ErrBufferTooSmall;
    }
    StoreBigEndian(ppBuffer, m_ui8ObjectTypeIndication, 1);
    StoreBigEndian(ppBuffer, DecoderConfigTypesByte(m_ui8StreamType, m_bUpStream), 1);
    StoreBigEndian(ppBuffer, m_ui32BufferSizeDb & 0xFFFFFF, 3);
    StoreBigEndian(ppBuffer, m_ui32MaxBitrate, 4);
    StoreBigEndian(ppBuffer, m_ui32AvgBitrate, 4);
    *pui32Room -= kDecoderConfigFixedSize;
    return m_pChildren != nullptr ? m_pChildren->WriteAllToBuffer(ppBuffer, pui32Room) : MP4ErrNone;
}

// TotalSize recalculates the children, so a call on a parent also updates what lies below it. One
// child of 2 header and 5 data bytes gives 13 + 7 = 20.
MP4Err CDecoderConfigDescriptor::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CDescriptor::CalculateSize());
    uint32_t ui32Children = 0;
    if (m_pChildren != nullptr) {
        MP4_RETURN_IF_FAILED(m_pChildren->TotalSize(&ui32Children));
    }
    // Tested by subtraction, because the sum itself could wrap in 32 bits.
    if (ui32Children > UINT32_MAX - kDecoderConfigFixedSize) {
        return MP4ErrDescriptorSize;
    }
    m_ui32Size = kDecoderConfigFixedSize + ui32Children;
    return MP4ErrNone;
}

MP4Err CDecoderConfigDescriptor::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Dump(i32Indent));
    DumpLine(i32Indent, "Object indication: 0x%02x  Stream type: 0x%02x\n",
             unsigned(m_ui8ObjectTypeIndication), unsigned(m_ui8StreamType));
    DumpLine(i32Indent, "UpStream flag: %s\n", TrueFalse(m_bUpStream));
    DumpLine(i32Indent, "Buffer size DB: %d\n", int32_t(m_ui32BufferSizeDb & 0xFFFFFF));
    DumpLine(i32Indent, "Max. bitrate: %d Avg. bitrate: %d\n", int32_t(m_ui32MaxBitrate),
             int32_t(m_ui32AvgBitrate));
    return m_pChildren != nullptr ? m_pChildren->DumpDescriptors(i32Indent + 1) : MP4ErrNone;
}

// Besides the two types, this sets the buffer size to a fixed value and so replaces one that was
// read.
MP4Err CDecoderConfigDescriptor::SetStreamTypes(uint8_t ui8ObjectTypeIndication,
                                                uint8_t ui8StreamType)
{
    m_ui8ObjectTypeIndication = ui8ObjectTypeIndication;
    m_ui8StreamType = ui8StreamType;
    m_ui32BufferSizeDb = 0x140000;
    return MP4ErrNone;
}

MP4Err CDecoderConfigDescriptor::GetStreamTypes(uint8_t* pui8ObjectTypeIndication,
                                                uint8_t* pui8StreamType)
{
    *pui8ObjectTypeIndication = m_ui8ObjectTypeIndication;
    *pui8StreamType = m_ui8StreamType;
    return MP4ErrNone;
}

MP4Err CDecoderConfigDescriptor::SetBitrates(uint32_t ui32MaxBitrate, uint32_t ui32AvgBitrate)
{
    m_ui32MaxBitrate = ui32MaxBitrate;
    m_ui32AvgBitrate = ui32AvgBitrate;
    return MP4ErrNone;
}

// The first child with tag 0x05, as a CDecoderSpecificInfo.
static MP4Err FindSpecificInfo(BoxList* pChildren, CDecoderSpecificInfo** ppInfo)
{
    *ppInfo = nullptr;
    if (pChildren == nullptr) {
        return MP4ErrNotAvailable;
    }
    CDescriptor* pDescriptor = nullptr;
    // MP4ErrNotAvailable is passed on when no child has the tag. The cast then checks the class: a
    // child with tag 0x05 that is no CDecoderSpecificInfo gives MP4ErrInvalidState.
    MP4_RETURN_IF_FAILED(pChildren->FindByTag(kDescriptorTagDecoderSpecificInfo, &pDescriptor, 1));
    *ppInfo = dynamic_cast<CDecoderSpecificInfo*>(pDescriptor);
    return *ppInfo != nullptr ? MP4ErrNone : MP4ErrInvalidState;
}

// Puts the data into the first specific-info child, or appends one when there is none. Size 0 is
// refused before anything changes, so this call cannot be used to clear the data.
MP4Err CDecoderConfigDescriptor::SetDecoderSpecificInfo(const uint8_t* pData, uint32_t ui32Size)
{
    if (ui32Size == 0) {
        return MP4ErrNotAvailable;
    }
    if (m_pChildren == nullptr) {
        m_pChildren = new (std::nothrow) BoxList(this);
        if (m_pChildren == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    CDecoderSpecificInfo* pInfo = nullptr;
    MP4Err err = FindSpecificInfo(m_pChildren, &pInfo);
    // This error is the normal answer for a config without specific info and leads to a new child;
    // other errors are passed on.
    if (err == MP4ErrNotAvailable) {
        pInfo = new (std::nothrow) CDecoderSpecificInfo();
        if (pInfo == nullptr) {
            return MP4ErrOutOfMemory;
        }
        err = m_pChildren->Append(pInfo);
        if (err != MP4ErrNone) {
            delete pInfo;
            return err;
        }
    } else if (err != MP4ErrNone) {
        return err;
    }
    // The list owns pInfo by now, so it must not be deleted if SetData fails; the child then stays
    // in the list without data.
    return pInfo->SetData(pData, ui32Size);
}

// Searches the child list on each call, so it finds a child that was read as well as one set in
// memory. When none is found, *pui32Size is left untouched.
MP4Err CDecoderConfigDescriptor::GetDecoderSpecificInfo(uint32_t ui32BufferSize,
                                                        uint32_t* pui32Size, uint8_t* pBuffer)
{
    CDecoderSpecificInfo* pInfo = nullptr;
    MP4_RETURN_IF_FAILED(FindSpecificInfo(m_pChildren, &pInfo));
    return pInfo->GetData(ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CDecoderConfigDescriptor::GetDecoderSpecificInfoSize(uint32_t* pui32Size)
{
    CDecoderSpecificInfo* pInfo = nullptr;
    MP4_RETURN_IF_FAILED(FindSpecificInfo(m_pChildren, &pInfo));
    return pInfo->GetDataSize(pui32Size);
}

// ---------------------------------------------------------------------------
// CSlConfigDescriptor (0x06): predefined (8); when 0: eight flags (8),
// timeStampResolution (32), OCRResolution (32), timeStampLength, OCRLength,
// AU_Length, instantBitrateLength (8 each), degradationPriorityLength (4),
// AU_seqNumLength (5), packetSeqNumLength (5), reserved (2); with durationFlag
// timeScale (32), accessUnitDuration (16), compositionUnitDuration (16); start
// time stamps (not supported). Written only as predefined 1 or 2.

static const uint32_t kSlConfigFullFixedSize = 15;
// Time scale and the two durations: 4 + 2 + 2 bytes.
static const uint32_t kSlConfigDurationSize = 8;

CSlConfigDescriptor::CSlConfigDescriptor() : CDescriptor(kDescriptorTagSlConfig) {}

CSlConfigDescriptor::CSlConfigDescriptor(const CDescriptor& generic) : CDescriptor(generic) {}

CSlConfigDescriptor::~CSlConfigDescriptor() = default;

// Bytes of the two start time stamps: 2 x timeStampLength bits, rounded up.
static uint32_t StartTimeStampBytes(uint8_t ui8TimeStampLength)
{
    // The two stamps are packed as one bit string and rounded once: length 33 gives (66 + 7) / 8 =
    // 9 bytes, not 2 x 5. Length 0 gives 0.
    return (2u * ui8TimeStampLength + 7) / 8;
}

MP4Err CSlConfigDescriptor::Read(CStorage* pStorage)
{
    uint8_t ui8Predefined = 0;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Predefined));
    // Comes first because the value decides the layout: 1 and 2 preset fields and skip the block
    // below, 0 leaves the fields to be read from the payload, and higher values end the read here.
    MP4_RETURN_IF_FAILED(SetPredefined(ui8Predefined));
    if (m_ui8Predefined == 0) {
        // One flag byte, two 4-byte resolutions, four length bytes and 2 packed bytes make 15.
        // They are required together, so a short payload fails before the flags change.
        MP4_RETURN_IF_FAILED(RequirePayload(kSlConfigFullFixedSize));
        uint8_t ui8Flags = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Flags));
        // The flags run from the highest bit down: 0x05 sets m_bUseTimeStampsFlag and
        // m_bDurationFlag and clears the other six.
        m_bUseAccessUnitStartFlag = (ui8Flags >> 7) & 1;
        m_bUseAccessUnitEndFlag = (ui8Flags >> 6) & 1;
        m_bUseRandomAccessPointFlag = (ui8Flags >> 5) & 1;
        m_bHasRandomAccessUnitsOnlyFlag = (ui8Flags >> 4) & 1;
        m_bUsePaddingFlag = (ui8Flags >> 3) & 1;
        m_bUseTimeStampsFlag = (ui8Flags >> 2) & 1;
        m_bUseIdleFlag = (ui8Flags >> 1) & 1;
        m_bDurationFlag = ui8Flags & 1;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32TimeStampResolution));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32OcrResolution));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8TimeStampLength));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8OcrLength));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8AuLength));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8InstantBitrateLength));
        uint16_t ui16Lengths = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &ui16Lengths));
        // The 16 bits split from the top into 4 + 5 + 5 + 2. 0x329B gives 3, 5 and 6, and its two
        // lowest bits are dropped.
        m_ui8DegradationPriorityLength = uint8_t((ui16Lengths >> 12) & 0x0F);
        m_ui8AuSeqNumLength = uint8_t((ui16Lengths >> 7) & 0x1F);
        m_ui8PacketSeqNumLength = uint8_t((ui16Lengths >> 2) & 0x1F);
        // The reserved bits are always kept as 3, whatever was read.
        m_ui8Reserved = 3;
    }
    // This test also runs for the predefined forms: SetPredefined has cleared the flag for 2,
    // while for 1 it keeps its earlier value.
    if (m_bDurationFlag) {
        MP4_RETURN_IF_FAILED(RequirePayload(kSlConfigDurationSize));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32TimeScale));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16AccessUnitDuration));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16CompositionUnitDuration));
    }
    // Start time stamps are recognised but not read. A length above 64 is invalid, a payload too
    // short for them gives the size error, and a complete one ends in MP4ErrInvalidState.
    if (!m_bUseTimeStampsFlag && m_ui8TimeStampLength > 0) {
        if (m_ui8TimeStampLength > 64) {
            return MP4ErrInvalidValue;
        }
        MP4_RETURN_IF_FAILED(RequirePayload(StartTimeStampBytes(m_ui8TimeStampLength)));
        return MP4ErrInvalidState;
    }
    // Bytes behind the known fields are accepted and dropped.
    return SkipRemainingPayload(pStorage);
}

// The full form, a duration part and start time stamps are refused. The refusals come after the
// header has gone to the storage, so the caller has to discard the output on an error.
MP4Err CSlConfigDescriptor::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Write(pStorage));
    if (m_ui8Predefined == 0) {
        return MP4ErrInvalidValue;
    }
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8Predefined));
    if (m_bDurationFlag || (!m_bUseTimeStampsFlag && m_ui8TimeStampLength > 0)) {
        return MP4ErrInvalidState;
    }
    return MP4ErrNone;
}

// Accepts the same contents as Write. Predefined 2 comes out as 06 01 02, three bytes of room in
// total, provided that CalculateSize has run.
MP4Err CSlConfigDescriptor::WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    MP4_RETURN_IF_FAILED(CDescriptor::WriteToBuffer(ppBuffer, pui32Room));
    if (m_ui8Predefined == 0) {
        return MP4ErrInvalidState;
    }
    if (*pui32Room == 0) {
        return MP4ErrBufferTooSmall;
    }
    *(*ppBuffer)++ = m_ui8Predefined;
    --*pui32Room;
    if (m_bDurationFlag) {
        return MP4ErrInvalidState;
    }
    if (!m_bUseTimeStampsFlag && m_ui8TimeStampLength > 0) {
        // Start time stamps fail either way; the room merely decides which error is returned.
        return *pui32Room < StartTimeStampBytes(m_ui8TimeStampLength) ? MP4ErrBufferTooSmall
                                                                      : MP4ErrInvalidState;
    }
    return MP4ErrNone;
}

MP4Err CSlConfigDescriptor::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CDescriptor::CalculateSize());
    m_ui32Size = m_bDurationFlag ? 1 + kSlConfigDurationSize : 1;
    // A stamp length of 0 adds nothing, so it needs no test. After SetPredefined(2) the size is 1;
    // with the duration flag and no stamp length it is 1 + 8 = 9.
    if (!m_bUseTimeStampsFlag) {
        m_ui32Size += StartTimeStampBytes(m_ui8TimeStampLength);
    }
    return MP4ErrNone;
}

MP4Err CSlConfigDescriptor::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Dump(i32Indent));
    DumpLine(i32Indent, "Predefined SL header: %d\n", int(m_ui8Predefined));
    if (m_bDurationFlag) {
        DumpLine(i32Indent, "Time Scale: %d\n", int32_t(m_ui32TimeScale));
        DumpLine(i32Indent, "Access unit duration: %d\n", int(m_ui16AccessUnitDuration));
        DumpLine(i32Indent, "Composition unit duration: %d\n", int(m_ui16CompositionUnitDuration));
    }
    if (!m_bUseTimeStampsFlag && m_ui8TimeStampLength != 0) {
        DumpLine(i32Indent, "Start decoding timec stamp: " MP4_FMT_U64 "\n",
                 m_ui64StartDecodingTimeStamp);
        DumpLine(i32Indent, "Start composition timec stamp: " MP4_FMT_U64 "\n",
                 m_ui64StartCompositionTimeStamp);
    }
    return MP4ErrNone;
}

MP4Err CSlConfigDescriptor::SetPredefined(uint8_t ui8Predefined)
{
    m_ui8Predefined = ui8Predefined;
    // The other fields keep their values here, because with 0 they are not implied by the
    // predefined value; Read fills them from the payload.
    if (ui8Predefined == 0) {
        return MP4ErrNone;
    }
    if (ui8Predefined > 2) {
        return MP4ErrInvalidState;
    }
    m_bUseAccessUnitStartFlag = 0;
    m_bUseAccessUnitEndFlag = 0;
    m_bUseRandomAccessPointFlag = 0;
    m_bHasRandomAccessUnitsOnlyFlag = 0;
    m_bUsePaddingFlag = 0;
    m_bUseTimeStampsFlag = 0;
    m_bUseIdleFlag = 0;
    m_ui8AuLength = 0;
    m_ui8DegradationPriorityLength = 0;
    m_ui8AuSeqNumLength = 0;
    m_ui8PacketSeqNumLength = 0;
    // With the duration flag and the stamp length cleared, Read needs nothing beyond the
    // predefined byte and both writers accept the object. Value 1 leaves these four fields as they
    // were.
    if (ui8Predefined == 2) {
        m_bDurationFlag = 0;
        m_ui8TimeStampLength = 0;
        m_ui8OcrLength = 0;
        m_ui8InstantBitrateLength = 0;
    }
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// CEsDescriptor (0x03): ES_ID (16), streamDependenceFlag (1), URL_Flag (1),
// OCRstreamFlag (1, read; written as 0), streamPriority (5); dependsOn_ES_ID
// (16) with the dependence flag; URLlength (8) and URLstring with the URL
// flag; OCR_ES_Id (16) when read with the OCR flag (never written); then
// the children: one decoder config (0x04) and one SL config (0x06) required.

static const uint32_t kEsFixedSize = 3;

CEsDescriptor::CEsDescriptor() : CDescriptor(kDescriptorTagEs) {}

CEsDescriptor::CEsDescriptor(const CDescriptor& generic) : CDescriptor(generic) {}

// m_pDecoderConfig and m_pSlConfig point at children inside the list, so deleting them here as
// well would free them twice.
CEsDescriptor::~CEsDescriptor()
{
    delete m_pChildren;
    delete[] m_pszUrl;
}

// The flags decide which optional parts follow and so where the children begin: with the
// dependence flag and a 4-character URL they start after 3 + 2 + 1 + 4 = 10 bytes. Changing the
// order of these reads would misplace what comes after.
MP4Err CEsDescriptor::Read(CStorage* pStorage)
{
    uint8_t ui8Flags = 0;
    MP4_RETURN_IF_FAILED(RequirePayload(kEsFixedSize));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16EsId));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Flags));
    // For example, 0xA3 gives dependence 1, URL 0, OCR 1 and priority 3.
    m_bStreamDependenceFlag = (ui8Flags >> 7) & 1;
    m_bUrlFlag = (ui8Flags >> 6) & 1;
    m_bOcrStreamFlag = (ui8Flags >> 5) & 1;
    m_ui8StreamPriority = ui8Flags & 0x1F;
    if (m_bStreamDependenceFlag) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16DependsOnEsId));
    }
    if (m_bUrlFlag) {
        uint8_t ui8Length = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Length));
        // Tested before the allocation, so a length that passes the payload fails with the
        // previous URL still in place.
        MP4_RETURN_IF_FAILED(RequirePayload(ui8Length));
        // The URL is kept with a terminating zero (length + 1 bytes).
        char* pszUrl = new (std::nothrow) char[uint32_t(ui8Length) + 1];
        if (pszUrl == nullptr) {
            return MP4ErrOutOfMemory;
        }
        delete[] m_pszUrl;
        m_pszUrl = pszUrl;
        m_ui8UrlLength = ui8Length;
        // Set before the bytes arrive, so the buffer ends in a zero whether or not the read below
        // succeeds.
        m_pszUrl[ui8Length] = '\0';
        MP4_RETURN_IF_FAILED(ReadPayloadBytes(pStorage, m_pszUrl, ui8Length));
    }
    if (m_bOcrStreamFlag) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16OcrEsId));
    }
    MP4_RETURN_IF_FAILED(ReadChildDescriptors(pStorage, &m_pChildren));
    CDescriptor* pDescriptor = nullptr;
    // The two members are plain pointers into the list, which stays the owner. The first child of
    // each tag is taken. A missing child gives MP4ErrNotAvailable, one of an unexpected class
    // MP4ErrBadDescriptor.
    MP4_RETURN_IF_FAILED(m_pChildren->FindByTag(kDescriptorTagDecoderConfig, &pDescriptor, 1));
    m_pDecoderConfig = dynamic_cast<CDecoderConfigDescriptor*>(pDescriptor);
    MP4_RETURN_IF_FAILED(m_pChildren->FindByTag(kDescriptorTagSlConfig, &pDescriptor, 1));
    m_pSlConfig = dynamic_cast<CSlConfigDescriptor*>(pDescriptor);
    return m_pDecoderConfig != nullptr && m_pSlConfig != nullptr ? MP4ErrNone : MP4ErrBadDescriptor;
}

// Bit 5, the OCR flag, stays 0 because the writers emit no OCR ES id: a byte read as 0xA3 goes out
// as 0x83.
static uint8_t EsFlagsByte(uint32_t bStreamDependence, uint32_t bUrl, uint8_t ui8StreamPriority)
{
    return uint8_t((bStreamDependence ? 0x80 : 0) | (bUrl ? 0x40 : 0) | (ui8StreamPriority & 0x1F));
}

// The optional parts follow the order used by Read. CalculateSize has to count the same parts, or
// the size coded in the header no longer matches the bytes behind it.
MP4Err CEsDescriptor::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16EsId));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(
        EsFlagsByte(m_bStreamDependenceFlag, m_bUrlFlag, m_ui8StreamPriority)));
    if (m_bStreamDependenceFlag) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16DependsOnEsId));
    }
    if (m_bUrlFlag) {
        if (m_pszUrl == nullptr) {
            return MP4ErrInvalidState;
        }
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8UrlLength));
        MP4_RETURN_IF_FAILED(pStorage->WriteBytes32(m_pszUrl, m_ui8UrlLength));
    }
    // The pointers show that both required children exist, while the writing itself goes through
    // the list. A config added by AppendChild alone leaves its pointer null and is refused here.
    if (m_pDecoderConfig == nullptr || m_pSlConfig == nullptr) {
        return MP4ErrBadDescriptor;
    }
    if (m_pChildren == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pChildren->WriteAll(pStorage);
}

// The room is tested part by part before each store, and it shrinks as the pointer advances. Parts
// already stored stay in the buffer when a later one does not fit.
MP4Err CEsDescriptor::WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    MP4_RETURN_IF_FAILED(CDescriptor::WriteToBuffer(ppBuffer, pui32Room));
    if (*pui32Room < kEsFixedSize) {
        return MP4ErrBufferTooSmall;
    }
    StoreBigEndian(ppBuffer, m_ui16EsId, 2);
    StoreBigEndian(ppBuffer, EsFlagsByte(m_bStreamDependenceFlag, m_bUrlFlag, m_ui8StreamPriority),
                   1);
    *pui32Room -= kEsFixedSize;
    if (m_bStreamDependenceFlag) {
        if (*pui32Room < 2) {
            return MP4ErrBufferTooSmall;
        }
        StoreBigEndian(ppBuffer, m_ui16DependsOnEsId, 2);
        *pui32Room -= 2;
    }
    if (m_bUrlFlag) {
        if (m_pszUrl == nullptr) {
            return MP4ErrInvalidState;
        }
        // The length byte counts too: a 4-character URL needs 5 bytes. The terminating zero is not
        // stored.
        if (*pui32Room < 1u + m_ui8UrlLength) {
            return MP4ErrBufferTooSmall;
        }
        StoreBigEndian(ppBuffer, m_ui8UrlLength, 1);
        memcpy(*ppBuffer, m_pszUrl, m_ui8UrlLength);
        *ppBuffer += m_ui8UrlLength;
        *pui32Room -= 1u + m_ui8UrlLength;
    }
    if (m_pDecoderConfig == nullptr || m_pSlConfig == nullptr) {
        return MP4ErrBadDescriptor;
    }
    if (m_pChildren == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pChildren->WriteAllToBuffer(ppBuffer, pui32Room);
}

// Counts what the writers emit, so the OCR ES id is left out. With the dependence flag, a
// 4-character URL and 30 bytes of children the size is 3 + 2 + 5 + 30 = 40.
MP4Err CEsDescriptor::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CDescriptor::CalculateSize());
    uint32_t ui32Size = kEsFixedSize;
    if (m_bStreamDependenceFlag) {
        ui32Size += 2;
    }
    if (m_bUrlFlag) {
        ui32Size += 1u + m_ui8UrlLength;
    }
    // Without a list the two required children cannot exist, so no size is given.
    if (m_pChildren == nullptr) {
        return MP4ErrBadDescriptor;
    }
    uint32_t ui32Children = 0;
    MP4_RETURN_IF_FAILED(m_pChildren->TotalSize(&ui32Children));
    if (ui32Children > UINT32_MAX - ui32Size) {
        return MP4ErrDescriptorSize;
    }
    m_ui32Size = ui32Size + ui32Children;
    return MP4ErrNone;
}

MP4Err CEsDescriptor::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Dump(i32Indent));
    DumpLine(i32Indent, "ES_ID: %d\n", int(m_ui16EsId));
    DumpLine(i32Indent, "Stream dependence flag: %d URL flag %d OCR stream flag %d\n",
             int32_t(m_bStreamDependenceFlag), int32_t(m_bUrlFlag), int32_t(m_bOcrStreamFlag));
    DumpLine(i32Indent, "Stream priority: %d\n", int(m_ui8StreamPriority));
    if (m_bStreamDependenceFlag) {
        DumpLine(i32Indent, "Depends on ES-Id: %d\n", int(m_ui16DependsOnEsId));
    }
    if (m_bUrlFlag) {
        DumpLine(i32Indent, "URL length %d URL string:", int(m_ui8UrlLength));
        // The loop runs by the stored length, so a zero byte inside the URL does not end the
        // output. A new line starts every 60 characters.
        for (uint32_t i = 0; i < m_ui8UrlLength && m_pszUrl != nullptr; ++i) {
            if (i % 60 == 0) {
                printf("\n");
                DumpIndent(i32Indent + 1);
            }
            printf("%c", m_pszUrl[i]);
        }
        printf("\n");
    }
    if (m_pChildren == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pChildren->DumpDescriptors(i32Indent + 1);
}

// On success the list owns pDescriptor; on failure the caller still does, which is why the setters
// below delete it then. The list is created at the first child, with this object as its owner.
MP4Err CEsDescriptor::AppendChild(CDescriptor* pDescriptor)
{
    if (m_pChildren == nullptr) {
        m_pChildren = new (std::nothrow) BoxList(this);
        if (m_pChildren == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    return m_pChildren->Append(pDescriptor);
}

MP4Err CEsDescriptor::SetEsId(uint16_t ui16EsId)
{
    m_ui16EsId = ui16EsId;
    return MP4ErrNone;
}

// Works once per object: a config that was read, set or created by SetBitrates makes it fail. When
// building a descriptor in memory, call this before SetBitrates.
MP4Err CEsDescriptor::SetDecoderConfig(uint8_t ui8ObjectTypeIndication, uint8_t ui8StreamType,
                                       const uint8_t* pDecoderSpecificInfo, uint32_t ui32Size)
{
    if (m_pDecoderConfig != nullptr) {
        return MP4ErrInvalidState;
    }
    CDecoderConfigDescriptor* pConfig = new (std::nothrow) CDecoderConfigDescriptor();
    if (pConfig == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pConfig->SetStreamTypes(ui8ObjectTypeIndication, ui8StreamType);
    // SetDecoderSpecificInfo refuses size 0, so the call is left out when there is no specific
    // info to store.
    if (err == MP4ErrNone && ui32Size != 0) {
        err = pConfig->SetDecoderSpecificInfo(pDecoderSpecificInfo, ui32Size);
    }
    // The config joins the list after it has been filled, and the member is set after that. A
    // failure in any step can therefore delete pConfig without leaving a pointer to it behind.
    if (err == MP4ErrNone) {
        err = AppendChild(pConfig);
    }
    if (err != MP4ErrNone) {
        delete pConfig;
        return err;
    }
    m_pDecoderConfig = pConfig;
    return MP4ErrNone;
}

// Creates a config when there is none, with the stream types at their initial values; an existing
// one just gets the new rates.
MP4Err CEsDescriptor::SetBitrates(uint32_t ui32MaxBitrate, uint32_t ui32AvgBitrate)
{
    if (m_pDecoderConfig == nullptr) {
        CDecoderConfigDescriptor* pConfig = new (std::nothrow) CDecoderConfigDescriptor();
        if (pConfig == nullptr) {
            return MP4ErrOutOfMemory;
        }
        MP4Err err = AppendChild(pConfig);
        if (err != MP4ErrNone) {
            delete pConfig;
            return err;
        }
        m_pDecoderConfig = pConfig;
    }
    return m_pDecoderConfig->SetBitrates(ui32MaxBitrate, ui32AvgBitrate);
}

// Reuses an SL config that was read or set before, so unlike SetDecoderConfig it can be called
// again to change the value. Value 0 is accepted here, but the writers refuse it later.
MP4Err CEsDescriptor::SetSlConfigPredefined(uint8_t ui8Predefined)
{
    if (m_pSlConfig == nullptr) {
        CSlConfigDescriptor* pSlConfig = new (std::nothrow) CSlConfigDescriptor();
        if (pSlConfig == nullptr) {
            return MP4ErrOutOfMemory;
        }
        MP4Err err = AppendChild(pSlConfig);
        if (err != MP4ErrNone) {
            delete pSlConfig;
            return err;
        }
        m_pSlConfig = pSlConfig;
    }
    return m_pSlConfig->SetPredefined(ui8Predefined);
}

// The new buffer is filled before the old one is freed, so pUrl may point into the current URL and
// a failed allocation leaves that URL intact. Length 0 sets the flag with an empty URL, coded as a
// length byte of 0.
MP4Err CEsDescriptor::SetUrl(const char* pUrl, uint32_t ui32Length)
{
    if (pUrl == nullptr) {
        return MP4ErrInvalidParameter;
    }
    // The length field has 8 bits: a longer URL cannot be coded and is refused
    // rather than cut to its low 8 bits, leaving the previous URL as it was.
    if (ui32Length > 0xFF) {
        return MP4ErrInvalidParameter;
    }
    char* pszUrl = new (std::nothrow) char[ui32Length + 1];
    if (pszUrl == nullptr) {
        return MP4ErrOutOfMemory;
    }
    memcpy(pszUrl, pUrl, ui32Length);
    pszUrl[ui32Length] = '\0';
    delete[] m_pszUrl;
    m_pszUrl = pszUrl;
    m_bUrlFlag = 1;
    m_ui8UrlLength = uint8_t(ui32Length);
    return MP4ErrNone;
}

// Hands out the internal buffer, not a copy: it stays valid until SetUrl or a Read with a URL
// replaces it, or the object is destroyed. *ppszUrl is left untouched on failure.
MP4Err CEsDescriptor::GetUrl(const char** ppszUrl)
{
    if (!m_bUrlFlag || m_pszUrl == nullptr) {
        return MP4ErrNotAvailable;
    }
    *ppszUrl = m_pszUrl;
    return MP4ErrNone;
}

MP4Err CEsDescriptor::GetStreamTypes(uint8_t* pui8ObjectTypeIndication, uint8_t* pui8StreamType)
{
    // The pointer is null until Read, SetDecoderConfig or SetBitrates has provided a config.
    if (m_pDecoderConfig == nullptr) {
        return MP4ErrNotAvailable;
    }
    return m_pDecoderConfig->GetStreamTypes(pui8ObjectTypeIndication, pui8StreamType);
}

// MP4ErrNotAvailable has two sources here: no decoder config, or a config without specific info.
// The size report and the buffer rules are those of CDecoderSpecificInfo::GetData.
MP4Err CEsDescriptor::GetDecoderSpecificInfo(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                             uint8_t* pBuffer)
{
    if (m_pDecoderConfig == nullptr) {
        return MP4ErrNotAvailable;
    }
    return m_pDecoderConfig->GetDecoderSpecificInfo(ui32BufferSize, pui32Size, pBuffer);
}

// Gives the size without needing a buffer, so a caller can allocate before GetDecoderSpecificInfo;
// it fails in the same two cases when there is nothing to return.
MP4Err CEsDescriptor::GetDecoderSpecificInfoSize(uint32_t* pui32Size)
{
    if (m_pDecoderConfig == nullptr) {
        return MP4ErrNotAvailable;
    }
    return m_pDecoderConfig->GetDecoderSpecificInfoSize(pui32Size);
}
