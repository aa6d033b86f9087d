/*
 * Reads, keeps, writes, measures and prints the H.264 and HEVC decoder configuration records of an
 * MP4 file, along with the video sample entries that carry them. A sample entry owns one
 * configuration box, which parses its record into fields and lists of NAL units and keeps whatever
 * is left over as trailing bytes. Reading uses up a shared count of remaining payload bytes, so
 * fields must be taken in record order and the trailing bytes last. Reserved bits are stored and
 * written back, so a record that is read and rewritten keeps them. The size methods mirror the
 * write methods, and a layout change has to be made in both.
 */
#include "AvcHevcEntries.h"

#include <stdio.h>
#include <string.h>

#include <new>

namespace {

// Besides naming the box, this value selects the record class: sample entries compare their
// configuration type with it and treat any other type as HEVC.
const uint32_t kAvcC = Mp4FourCC("avcC");
const uint32_t kHvcC = Mp4FourCC("hvcC");

// Bytes in rows of 16, one level deeper than the line that names them.
void DumpByteRows(int32_t i32Indent, const uint8_t* pBytes, uint32_t ui32Size)
{
    for (uint32_t i = 0; i < ui32Size; ++i) {
        if (i % 16 == 0) {
            // The line break comes before every row except the first, and the one after the loop
            // ends the last row. So 17 bytes give two rows, 16 bytes give one with no blank line
            // after it, and a size of 0 prints nothing and never touches pBytes.
            if (i > 0) {
                printf("\n");
            }
            DumpIndent(i32Indent);
        }
        printf("%02x ", unsigned(pBytes[i]));
    }
    if (ui32Size > 0) {
        printf("\n");
    }
}

// One stored unit, which owns its byte array and frees it on destruction. An empty unit has a null
// pointer and size 0. The size is 16 bits wide because that is the width of the length field
// written before each unit.
class CNalUnitItem : public CListItem {
public:
    ~CNalUnitItem() override { delete[] m_pBytes; }
    uint8_t* m_pBytes = nullptr;
    uint16_t m_ui16Size = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// NAL unit lists

MP4Err CNalUnitList::Append(const uint8_t* pBytes, uint32_t ui32Size)
{
    // The length must fit the 16-bit field in the record, so 65535 bytes are accepted and 65536
    // are refused. A null pointer is allowed only for an empty unit, which ReadNalUnits passes
    // when it meets a zero length.
    if (ui32Size > 0xFFFF || (pBytes == nullptr && ui32Size > 0)) {
        return MP4ErrInvalidParameter;
    }
    CNalUnitItem* pItem = new (std::nothrow) CNalUnitItem();
    if (pItem == nullptr) {
        return MP4ErrOutOfMemory;
    }
    if (ui32Size > 0) {
        pItem->m_pBytes = new (std::nothrow) uint8_t[ui32Size];
        if (pItem->m_pBytes == nullptr) {
            delete pItem;
            return MP4ErrOutOfMemory;
        }
        memcpy(pItem->m_pBytes, pBytes, ui32Size);
    }
    pItem->m_ui16Size = uint16_t(ui32Size);
    MP4Err err = m_units.Append(pItem);
    // The list takes over the item only when the append succeeds. On failure it is still owned
    // here, and deleting it also frees the copied bytes.
    if (err != MP4ErrNone) {
        delete pItem;
    }
    return err;
}

// Indexes start at 1, as in the loops over Count(). The caller receives a pointer to the stored
// bytes, not a copy, so it must not free it or use it after the unit is gone. For an empty unit
// the pointer is null.
MP4Err CNalUnitList::Get(uint32_t ui32Index, const uint8_t** ppBytes, uint16_t* pui16Size)
{
    CNalUnitItem* pItem = nullptr;
    MP4_RETURN_IF_FAILED(m_units.GetAs(ui32Index, &pItem));
    *ppBytes = pItem->m_pBytes;
    *pui16Size = pItem->m_ui16Size;
    return MP4ErrNone;
}

// Counts the 2-byte length field of each unit as well as its bytes, matching what WriteNalUnits
// puts out. Units of 25 and 4 bytes give 27 + 6 = 33. The count field ahead of the list is left to
// the caller.
uint64_t CNalUnitList::CodedSize()
{
    uint64_t ui64Size = 0;
    for (uint32_t i = 1; i <= Count(); ++i) {
        const uint8_t* pBytes = nullptr;
        uint16_t ui16Size = 0;
        if (Get(i, &pBytes, &ui16Size) == MP4ErrNone) {
            ui64Size += 2 + uint64_t(ui16Size);
        }
    }
    return ui64Size;
}

// ---------------------------------------------------------------------------
// The chroma fields

void CNalChromaFields::Parse(const uint8_t* pBytes)
{
    // The caller must supply three bytes. Each holds reserved bits above a small value: 0xFD
    // splits into reserved 0x3F and chroma format 1, and 0xF8 into reserved 0x1F and depth 0,
    // meaning 8 bits.
    m_ui8ReservedChromaBits = pBytes[0] >> 2;
    m_ui8ChromaFormat = pBytes[0] & 0x03;
    m_ui8ReservedLumaBits = pBytes[1] >> 3;
    m_ui8BitDepthLumaMinus8 = pBytes[1] & 0x07;
    m_ui8ReservedChromaDepthBits = pBytes[2] >> 3;
    m_ui8BitDepthChromaMinus8 = pBytes[2] & 0x07;
}

// Rebuilds the three bytes that Parse splits, for example 0x3F << 2 | 1 = 0xFD. The masks stop an
// oversized value from spilling into the reserved bits, and the cast drops reserved bits that are
// shifted past the byte.
MP4Err CNalChromaFields::Write(CStorage* pStorage) const
{
    MP4_RETURN_IF_FAILED(
        pStorage->WriteUInt8(uint8_t(m_ui8ReservedChromaBits << 2 | (m_ui8ChromaFormat & 3))));
    MP4_RETURN_IF_FAILED(
        pStorage->WriteUInt8(uint8_t(m_ui8ReservedLumaBits << 3 | (m_ui8BitDepthLumaMinus8 & 7))));
    return pStorage->WriteUInt8(
        uint8_t(m_ui8ReservedChromaDepthBits << 3 | (m_ui8BitDepthChromaMinus8 & 7)));
}

void CNalChromaFields::Dump(int32_t i32Indent) const
{
    DumpLine(i32Indent, "Chroma format = %u, Luma bit depth = %u, Chroma bit depth = %u\n",
             unsigned(m_ui8ChromaFormat), 8u + m_ui8BitDepthLumaMinus8,
             8u + m_ui8BitDepthChromaMinus8);
}

// ---------------------------------------------------------------------------
// What both records share

CNalConfigurationBox::CNalConfigurationBox(uint32_t ui32Type) : CBox(ui32Type) {}

CNalConfigurationBox::CNalConfigurationBox(const CBox& plainBox) : CBox(plainBox) {}

CNalConfigurationBox::~CNalConfigurationBox()
{
    ClearTrailing();
}

// Resets the pointer and the size together, so it can be called repeatedly: before each read of
// trailing bytes and again from the destructor.
void CNalConfigurationBox::ClearTrailing()
{
    delete[] m_pTrailing;
    m_pTrailing = nullptr;
    m_ui32TrailingSize = 0;
}

// Appends to whatever pList already holds, and units read before a failure stay in it. A caller
// that wants to carry on after an error must clear the list itself, as the avcC reader does for
// the SPS extensions.
MP4Err CNalConfigurationBox::ReadNalUnits(CStorage* pStorage, uint32_t ui32Count,
                                          CNalUnitList* pList)
{
    // Every unit takes at least its length field.
    MP4_RETURN_IF_FAILED(RequirePayload(2 * uint64_t(ui32Count)));
    for (uint32_t i = 0; i < ui32Count; ++i) {
        uint16_t ui16Size = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &ui16Size));
        // The length comes from the input, so it is checked against the remaining payload before
        // memory is allocated for it.
        MP4_RETURN_IF_FAILED(RequirePayload(ui16Size));
        uint8_t* pBytes = nullptr;
        // A zero length leaves pBytes null, which Append accepts for an empty unit and delete[]
        // ignores.
        if (ui16Size > 0) {
            pBytes = new (std::nothrow) uint8_t[ui16Size];
            if (pBytes == nullptr) {
                return MP4ErrOutOfMemory;
            }
        }
        // The error is held rather than returned at once, so that the temporary buffer is freed on
        // every path. Append has made its own copy by then.
        MP4Err err = ReadPayloadBytes(pStorage, pBytes, ui16Size);
        if (err == MP4ErrNone) {
            err = pList->Append(pBytes, ui16Size);
        }
        delete[] pBytes;
        MP4_RETURN_IF_FAILED(err);
    }
    return MP4ErrNone;
}

// Writes only lengths and bytes. The count in front belongs to the caller because its width
// differs: 5 bits for avcC sequence parameter sets, 8 bits for the other avcC lists and 16 bits
// for an hvcC array.
MP4Err CNalConfigurationBox::WriteNalUnits(CStorage* pStorage, CNalUnitList* pList)
{
    for (uint32_t i = 1; i <= pList->Count(); ++i) {
        const uint8_t* pBytes = nullptr;
        uint16_t ui16Size = 0;
        MP4_RETURN_IF_FAILED(pList->Get(i, &pBytes, &ui16Size));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(ui16Size));
        if (ui16Size > 0) {
            MP4_RETURN_IF_FAILED(pStorage->WriteBytes(pBytes, ui16Size));
        }
    }
    return MP4ErrNone;
}

MP4Err CNalConfigurationBox::DumpNalUnits(int32_t i32Indent, const char* pszName,
                                          CNalUnitList* pList)
{
    for (uint32_t i = 1; i <= pList->Count(); ++i) {
        const uint8_t* pBytes = nullptr;
        uint16_t ui16Size = 0;
        MP4_RETURN_IF_FAILED(pList->Get(i, &pBytes, &ui16Size));
        DumpLine(i32Indent, "%s %u: %u bytes\n", pszName, i, unsigned(ui16Size));
        DumpByteRows(i32Indent + 1, pBytes, ui16Size);
    }
    return MP4ErrNone;
}

// Must run after the record has been parsed, since it takes everything still left in the payload.
// The old buffer is released first because its pointer is about to be overwritten.
MP4Err CNalConfigurationBox::ReadTrailing(CStorage* pStorage)
{
    ClearTrailing();
    return ReadRestOfPayload(pStorage, &m_pTrailing, &m_ui32TrailingSize);
}

MP4Err CNalConfigurationBox::WriteTrailing(CStorage* pStorage)
{
    return m_ui32TrailingSize > 0 ? pStorage->WriteBytes(m_pTrailing, m_ui32TrailingSize)
                                  : MP4ErrNone;
}

MP4Err CNalConfigurationBox::DumpTrailing(int32_t i32Indent)
{
    if (m_ui32TrailingSize > 0) {
        DumpLine(i32Indent, "Trailing bytes: %u\n", m_ui32TrailingSize);
        DumpByteRows(i32Indent + 1, m_pTrailing, m_ui32TrailingSize);
    }
    return MP4ErrNone;
}

MP4Err CNalConfigurationBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(WriteRecord(pStorage));
    return WriteTrailing(pStorage);
}

// Adds the same parts that Write puts out after the box header: the record, then the trailing
// bytes. If the two disagree, the size stored for the box no longer matches its content.
MP4Err CNalConfigurationBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    uint64_t ui64Record = 0;
    MP4_RETURN_IF_FAILED(RecordSize(&ui64Record));
    m_ui64Size += ui64Record + m_ui32TrailingSize;
    return MP4ErrNone;
}

// Size of the record with its trailing bytes but without the box header. The sum is made in 64
// bits and checked before narrowing, so a total above 0xFFFFFFFF is an error rather than a wrapped
// value.
MP4Err CNalConfigurationBox::GetRecordSize(uint32_t* pui32Size)
{
    uint64_t ui64Record = 0;
    MP4_RETURN_IF_FAILED(RecordSize(&ui64Record));
    ui64Record += m_ui32TrailingSize;
    if (ui64Record > 0xFFFFFFFFu) {
        return MP4ErrInvalidState;
    }
    *pui32Size = uint32_t(ui64Record);
    return MP4ErrNone;
}

// Can be used in two steps. The needed size is stored before the buffer is examined, so a call
// with size 0 and a null buffer returns MP4ErrBufferTooSmall with *pui32Size filled in. That works
// for every record, since even an empty avcC record takes 7 bytes.
MP4Err CNalConfigurationBox::GetRecord(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                       uint8_t* pBuffer)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(GetRecordSize(&ui32Size));
    *pui32Size = ui32Size;
    if (ui32Size > ui32BufferSize) {
        return MP4ErrBufferTooSmall;
    }
    if (pBuffer == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CMemoryStorage storage;
    // The storage is opened over exactly the record size, not the whole buffer, so bytes beyond
    // the record are left alone.
    MP4_RETURN_IF_FAILED(storage.Open(pBuffer, ui32Size, 1));
    MP4Err err = WriteRecord(&storage);
    if (err == MP4ErrNone) {
        err = WriteTrailing(&storage);
    }
    // Close runs even when writing failed. The first error is the one reported, and a close error
    // shows only if the writing succeeded.
    MP4Err closeErr = storage.Close();
    return err != MP4ErrNone ? err : closeErr;
}

// A record read from bytes is bounded by them exactly as one read from a file
// is bounded by its box.
MP4Err CNalConfigurationBox::SetRecord(const uint8_t* pRecord, uint32_t ui32Size)
{
    if (pRecord == nullptr || ui32Size == 0) {
        return MP4ErrInvalidParameter;
    }
    CMemoryStorage storage;
    // Open takes a non-const pointer, hence the cast. Only reading is done through this storage.
    MP4_RETURN_IF_FAILED(storage.Open(const_cast<uint8_t*>(pRecord), ui32Size, 0));
    // The payload readers check this count, which has to be set by hand because no box header was
    // read. It goes back to 0 afterwards. Read refuses a box that already holds units, so a
    // further record needs a new box, which is how SetConfiguration uses this.
    m_ui64Remaining = ui32Size;
    MP4Err err = Read(&storage);
    MP4Err closeErr = storage.Close();
    m_ui64Remaining = 0;
    return err != MP4ErrNone ? err : closeErr;
}

// ---------------------------------------------------------------------------
// "avcC"

CAvcConfigurationBox::CAvcConfigurationBox() : CNalConfigurationBox(kAvcC) {}

CAvcConfigurationBox::CAvcConfigurationBox(const CBox& plainBox) : CNalConfigurationBox(plainBox) {}

MP4Err CAvcConfigurationBox::Read(CStorage* pStorage)
{
    // ReadRecord appends to the lists, so a second read would mix the units of two records. A box
    // that already holds parameter sets is refused instead.
    if (m_sequenceParameterSets.Count() > 0 || m_pictureParameterSets.Count() > 0) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(ReadRecord(pStorage));
    return ReadTrailing(pStorage);
}

namespace {

// Profiles whose record may continue with chroma fields and SPS extensions after the picture
// parameter sets. For any other value, such as 77, the bytes found there become trailing bytes.
bool HasHighProfileFields(uint8_t ui8Profile)
{
    return ui8Profile == 100 || ui8Profile == 110 || ui8Profile == 122 || ui8Profile == 144;
}

}  // namespace

MP4Err CAvcConfigurationBox::ReadRecord(CStorage* pStorage)
{
    uint8_t ui8Byte = 0;
    // The shortest record is 7 bytes: version, profile, compatibility, level, length size, SPS
    // count and PPS count. RecordSize starts from the same 7.
    MP4_RETURN_IF_FAILED(RequirePayload(7));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8ConfigurationVersion));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8ProfileIndication));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8ProfileCompatibility));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8LevelIndication));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Byte));
    // The low two bits hold the NAL length size less one. 0xFF gives reserved 0x3F and the value
    // 3, which means 4-byte lengths.
    m_ui8ReservedLengthBits = ui8Byte >> 2;
    m_ui8LengthSizeMinusOne = ui8Byte & 0x03;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Byte));
    // Only the low five bits count the sequence parameter sets: 0xE1 gives reserved 7 and one set.
    // The picture parameter set count further down uses its whole byte.
    m_ui8ReservedCountBits = ui8Byte >> 5;
    MP4_RETURN_IF_FAILED(ReadNalUnits(pStorage, ui8Byte & 0x1F, &m_sequenceParameterSets));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Byte));
    MP4_RETURN_IF_FAILED(ReadNalUnits(pStorage, ui8Byte, &m_pictureParameterSets));

    // Many writers leave the High profile fields out, and some put other
    // bytes there: what does not read as those fields is kept as trailing
    // bytes instead.
    m_bHasHighProfileFields = 0;
    // Four bytes are needed at the least: three for chroma and one for the number of SPS
    // extensions.
    if (!HasHighProfileFields(m_ui8ProfileIndication) || m_ui64Remaining < 4) {
        return MP4ErrNone;
    }
    // The position and the remaining count are saved as a pair, since both must be put back if
    // these bytes turn out to be something else.
    uint64_t ui64Position = 0;
    MP4_RETURN_IF_FAILED(pStorage->Tell(&ui64Position));
    const uint64_t ui64Remaining = m_ui64Remaining;
    // The chroma fields, then the number of SPS extensions.
    uint8_t aui8Fields[CNalChromaFields::kSize + 1] = {};
    MP4_RETURN_IF_FAILED(ReadPayloadBytes(pStorage, aui8Fields, sizeof(aui8Fields)));
    MP4Err err = ReadNalUnits(pStorage, aui8Fields[CNalChromaFields::kSize],
                              &m_sequenceParameterSetExtensions);
    // Undoes the attempt when the extension list does not fit the payload. If the last four bytes
    // are 00 00 00 05, five extensions would need at least 10 more bytes and none are left, so the
    // four bytes are handed to ReadTrailing. Other errors, such as running out of memory, are
    // returned as they are.
    if (err == MP4ErrBadBoxSize) {
        MP4_RETURN_IF_FAILED(m_sequenceParameterSetExtensions.Clear());
        m_ui64Remaining = ui64Remaining;
        return pStorage->Seek(ui64Position);
    }
    MP4_RETURN_IF_FAILED(err);
    // Set only once the whole group has been read, because WriteRecord, RecordSize and Dump all
    // rely on this flag. The chroma fields likewise stay unchanged when the attempt is undone.
    m_bHasHighProfileFields = 1;
    m_chroma.Parse(aui8Fields);
    return MP4ErrNone;
}

MP4Err CAvcConfigurationBox::WriteRecord(CStorage* pStorage)
{
    const uint32_t ui32Sps = m_sequenceParameterSets.Count();
    const uint32_t ui32Pps = m_pictureParameterSets.Count();
    const uint32_t ui32Ext = m_sequenceParameterSetExtensions.Count();
    // The counts must fit their fields, 5 bits for SPS and 8 bits for the others. Checking before
    // the first write means a refused record leaves nothing in the storage.
    if (ui32Sps > 0x1F || ui32Pps > 0xFF || ui32Ext > 0xFF) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8ConfigurationVersion));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8ProfileIndication));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8ProfileCompatibility));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8LevelIndication));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(
        uint8_t(m_ui8ReservedLengthBits << 2 | (m_ui8LengthSizeMinusOne & 3))));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(uint8_t(m_ui8ReservedCountBits << 5 | ui32Sps)));
    MP4_RETURN_IF_FAILED(WriteNalUnits(pStorage, &m_sequenceParameterSets));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(uint8_t(ui32Pps)));
    MP4_RETURN_IF_FAILED(WriteNalUnits(pStorage, &m_pictureParameterSets));
    // The flag alone decides whether this part is written. Extensions present in the list are left
    // out when it is clear, and RecordSize leaves them out too.
    if (!m_bHasHighProfileFields) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(m_chroma.Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(uint8_t(ui32Ext)));
    return WriteNalUnits(pStorage, &m_sequenceParameterSetExtensions);
}

bool CAvcConfigurationBox::HasAllParameterSets()
{
    return m_sequenceParameterSets.Count() > 0 && m_pictureParameterSets.Count() > 0;
}

// With one 25-byte SPS and one 4-byte PPS this gives 7 + 27 + 6 = 40. The High profile group adds
// 4 bytes plus its extensions, so 44 when there are none.
MP4Err CAvcConfigurationBox::RecordSize(uint64_t* pui64Size)
{
    *pui64Size = 7 + m_sequenceParameterSets.CodedSize() + m_pictureParameterSets.CodedSize();
    if (m_bHasHighProfileFields) {
        *pui64Size += 4 + m_sequenceParameterSetExtensions.CodedSize();
    }
    return MP4ErrNone;
}

MP4Err CAvcConfigurationBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    DumpLine(i32Indent, "Configuration version = %u\n", unsigned(m_ui8ConfigurationVersion));
    DumpLine(i32Indent, "Profile = %u, Compatibility = 0x%02x, Level = %u\n",
             unsigned(m_ui8ProfileIndication), unsigned(m_ui8ProfileCompatibility),
             unsigned(m_ui8LevelIndication));
    DumpLine(i32Indent, "NAL length size = %u\n", NalLengthSize());
    DumpLine(i32Indent, "Sequence parameter sets = %u\n", m_sequenceParameterSets.Count());
    MP4_RETURN_IF_FAILED(DumpNalUnits(i32Indent + 1, "SPS", &m_sequenceParameterSets));
    DumpLine(i32Indent, "Picture parameter sets = %u\n", m_pictureParameterSets.Count());
    MP4_RETURN_IF_FAILED(DumpNalUnits(i32Indent + 1, "PPS", &m_pictureParameterSets));
    if (m_bHasHighProfileFields) {
        m_chroma.Dump(i32Indent);
        DumpLine(i32Indent, "Sequence parameter set extensions = %u\n",
                 m_sequenceParameterSetExtensions.Count());
        MP4_RETURN_IF_FAILED(
            DumpNalUnits(i32Indent + 1, "SPS extension", &m_sequenceParameterSetExtensions));
    }
    return DumpTrailing(i32Indent);
}

// ---------------------------------------------------------------------------
// "hvcC"

CHevcConfigurationBox::CHevcConfigurationBox() : CNalConfigurationBox(kHvcC), m_arrays(8) {}

CHevcConfigurationBox::CHevcConfigurationBox(const CBox& plainBox)
    : CNalConfigurationBox(plainBox), m_arrays(8)
{
}

CHevcConfigurationBox::~CHevcConfigurationBox() = default;

MP4Err CHevcConfigurationBox::Read(CStorage* pStorage)
{
    // Arrays are appended while reading, so a box that already has some is refused rather than
    // merged with a second record.
    if (m_arrays.Count() > 0) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(ReadRecord(pStorage));
    return ReadTrailing(pStorage);
}

MP4Err CHevcConfigurationBox::GetArray(uint32_t ui32Index, CHevcNalArray** ppArray)
{
    return m_arrays.GetAs(ui32Index, ppArray);
}

// Returns the first array of the given type in record order. When there is none, *ppArray is left
// as it was and the result is MP4ErrNotAvailable.
MP4Err CHevcConfigurationBox::FindArray(uint8_t ui8NalUnitType, CHevcNalArray** ppArray)
{
    for (uint32_t i = 1; i <= m_arrays.Count(); ++i) {
        CHevcNalArray* pArray = nullptr;
        MP4_RETURN_IF_FAILED(m_arrays.GetAs(i, &pArray));
        if (pArray->m_ui8NalUnitType == ui8NalUnitType) {
            *ppArray = pArray;
            return MP4ErrNone;
        }
    }
    return MP4ErrNotAvailable;
}

// Stricter than the avcC check: the VPS, SPS and PPS arrays must each exist, hold at least one
// unit and be marked complete. Since FindArray stops at the first match, only the first array of
// each type is judged.
bool CHevcConfigurationBox::HasAllParameterSets()
{
    for (uint8_t ui8Type : {kHevcNalVps, kHevcNalSps, kHevcNalPps}) {
        CHevcNalArray* pArray = nullptr;
        if (FindArray(ui8Type, &pArray) != MP4ErrNone || pArray->m_units.Count() == 0 ||
            pArray->m_ui8Completeness == 0) {
            return false;
        }
    }
    return true;
}

// On success the array belongs to the list. On failure it still belongs to the caller, who has to
// delete it, as ReadRecord does after a failed append.
MP4Err CHevcConfigurationBox::AddArray(CHevcNalArray* pArray)
{
    if (pArray == nullptr) {
        return MP4ErrInvalidParameter;
    }
    return m_arrays.Append(pArray);
}

// The fixed part of the record, before the arrays.
static const uint64_t kHevcFixedSize = 23;

MP4Err CHevcConfigurationBox::ReadRecord(CStorage* pStorage)
{
    uint8_t ui8Byte = 0;
    uint16_t ui16Value = 0;
    uint32_t ui32High = 0;
    uint16_t ui16Low = 0;
    // The 23 bytes are version 1, profile 1, compatibility 4, constraints 6, level 1, segmentation
    // 2, parallelism 1, chroma 3, average frame rate 2, the layers and length size byte 1 and
    // array count 1.
    MP4_RETURN_IF_FAILED(RequirePayload(kHevcFixedSize));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8ConfigurationVersion));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Byte));
    // Two bits of profile space, one of tier and five of profile: 0x21 gives space 0, tier 1,
    // profile 1.
    m_ui8ProfileSpace = ui8Byte >> 6;
    m_ui8TierFlag = (ui8Byte >> 5) & 1;
    m_ui8ProfileIdc = ui8Byte & 0x1F;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32ProfileCompatibilityFlags));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32High));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &ui16Low));
    // The 48-bit field arrives as 32 high bits and 16 low bits. The high part is widened before
    // the shift, otherwise its top 16 bits would be lost. 0xB0000000 and 0x0000 combine to
    // 0xB00000000000.
    m_ui64ConstraintIndicatorFlags = uint64_t(ui32High) << 16 | ui16Low;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8LevelIdc));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &ui16Value));
    m_ui8ReservedSegmentationBits = uint8_t(ui16Value >> 12);
    m_ui16MinSpatialSegmentationIdc = ui16Value & 0x0FFF;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Byte));
    m_ui8ReservedParallelismBits = ui8Byte >> 2;
    m_ui8ParallelismType = ui8Byte & 0x03;
    uint8_t aui8Chroma[CNalChromaFields::kSize] = {};
    MP4_RETURN_IF_FAILED(ReadPayloadBytes(pStorage, aui8Chroma, sizeof(aui8Chroma)));
    m_chroma.Parse(aui8Chroma);
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16AvgFrameRate));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Byte));
    // Four values share this byte: 0x0F gives constant frame rate 0, one temporal layer, nested 1
    // and length size less one 3.
    m_ui8ConstantFrameRate = ui8Byte >> 6;
    m_ui8NumTemporalLayers = (ui8Byte >> 3) & 0x07;
    m_ui8TemporalIdNested = (ui8Byte >> 2) & 0x01;
    m_ui8LengthSizeMinusOne = ui8Byte & 0x03;
    uint8_t ui8Arrays = 0;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Arrays));
    // Every array takes at least its type and count.
    MP4_RETURN_IF_FAILED(RequirePayload(3 * uint64_t(ui8Arrays)));
    for (uint32_t i = 0; i < ui8Arrays; ++i) {
        CHevcNalArray* pArray = new (std::nothrow) CHevcNalArray();
        if (pArray == nullptr) {
            return MP4ErrOutOfMemory;
        }
        // The array joins the list before it is filled, so the early returns below do not leak it.
        // After such a failure the list keeps the partly read array.
        MP4Err err = m_arrays.Append(pArray);
        if (err != MP4ErrNone) {
            delete pArray;
            return err;
        }
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Byte));
        // 0xA0 gives completeness 1, reserved 0 and NAL unit type 32.
        pArray->m_ui8Completeness = ui8Byte >> 7;
        pArray->m_ui8Reserved = (ui8Byte >> 6) & 1;
        pArray->m_ui8NalUnitType = ui8Byte & 0x3F;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &ui16Value));
        MP4_RETURN_IF_FAILED(ReadNalUnits(pStorage, ui16Value, &pArray->m_units));
    }
    return MP4ErrNone;
}

MP4Err CHevcConfigurationBox::WriteRecord(CStorage* pStorage)
{
    const uint32_t ui32Arrays = m_arrays.Count();
    // The array count is stored in a single byte, so more than 255 arrays cannot be written.
    if (ui32Arrays > 0xFF) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8ConfigurationVersion));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(uint8_t(
        (m_ui8ProfileSpace & 3) << 6 | (m_ui8TierFlag & 1) << 5 | (m_ui8ProfileIdc & 0x1F))));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32ProfileCompatibilityFlags));
    // Splits the 48-bit value the way ReadRecord joined it: the upper 32 bits first, then the
    // lower 16. Anything above bit 47 is dropped by the casts.
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(uint32_t(m_ui64ConstraintIndicatorFlags >> 16)));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(uint16_t(m_ui64ConstraintIndicatorFlags)));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8LevelIdc));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(
        uint16_t(m_ui8ReservedSegmentationBits << 12 | (m_ui16MinSpatialSegmentationIdc & 0xFFF))));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(
        uint8_t(m_ui8ReservedParallelismBits << 2 | (m_ui8ParallelismType & 3))));
    MP4_RETURN_IF_FAILED(m_chroma.Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16AvgFrameRate));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(
        uint8_t((m_ui8ConstantFrameRate & 3) << 6 | (m_ui8NumTemporalLayers & 7) << 3 |
                (m_ui8TemporalIdNested & 1) << 2 | (m_ui8LengthSizeMinusOne & 3))));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(uint8_t(ui32Arrays)));
    for (uint32_t i = 1; i <= ui32Arrays; ++i) {
        CHevcNalArray* pArray = nullptr;
        MP4_RETURN_IF_FAILED(m_arrays.GetAs(i, &pArray));
        // The unit count has a 16-bit field. This limit is tested as each array is reached, so the
        // fixed part and earlier arrays are already in the storage when it fails.
        if (pArray->m_units.Count() > 0xFFFF) {
            return MP4ErrInvalidState;
        }
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(uint8_t((pArray->m_ui8Completeness & 1) << 7 |
                                                          (pArray->m_ui8Reserved & 1) << 6 |
                                                          (pArray->m_ui8NalUnitType & 0x3F))));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(uint16_t(pArray->m_units.Count())));
        MP4_RETURN_IF_FAILED(WriteNalUnits(pStorage, &pArray->m_units));
    }
    return MP4ErrNone;
}

// Each array adds 3 bytes, one for flags and type and two for the unit count, plus its coded
// units. One array holding a single 24-byte unit gives 23 + 3 + 26 = 52.
MP4Err CHevcConfigurationBox::RecordSize(uint64_t* pui64Size)
{
    uint64_t ui64Size = kHevcFixedSize;
    for (uint32_t i = 1; i <= m_arrays.Count(); ++i) {
        CHevcNalArray* pArray = nullptr;
        MP4_RETURN_IF_FAILED(m_arrays.GetAs(i, &pArray));
        ui64Size += 3 + pArray->m_units.CodedSize();
    }
    *pui64Size = ui64Size;
    return MP4ErrNone;
}

MP4Err CHevcConfigurationBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    DumpLine(i32Indent, "Configuration version = %u\n", unsigned(m_ui8ConfigurationVersion));
    DumpLine(i32Indent, "Profile space = %u, Tier = %u, Profile = %u\n",
             unsigned(m_ui8ProfileSpace), unsigned(m_ui8TierFlag), unsigned(m_ui8ProfileIdc));
    DumpLine(i32Indent, "Profile compatibility = 0x%08x\n", m_ui32ProfileCompatibilityFlags);
    // The 48-bit value is printed in two pieces that each fit an unsigned int: 4 hex digits for
    // the top 16 bits and 8 for the lower 32.
    DumpLine(i32Indent, "Constraint indicators = 0x%04x%08x\n",
             unsigned(m_ui64ConstraintIndicatorFlags >> 32),
             unsigned(m_ui64ConstraintIndicatorFlags & 0xFFFFFFFFu));
    DumpLine(i32Indent, "Level = %u\n", unsigned(m_ui8LevelIdc));
    DumpLine(i32Indent, "Min spatial segmentation = %u, Parallelism type = %u\n",
             unsigned(m_ui16MinSpatialSegmentationIdc), unsigned(m_ui8ParallelismType));
    m_chroma.Dump(i32Indent);
    DumpLine(i32Indent, "Average frame rate = %u, Constant frame rate = %u\n",
             unsigned(m_ui16AvgFrameRate), unsigned(m_ui8ConstantFrameRate));
    DumpLine(i32Indent, "Temporal layers = %u, Temporal ID nested = %u\n",
             unsigned(m_ui8NumTemporalLayers), unsigned(m_ui8TemporalIdNested));
    DumpLine(i32Indent, "NAL length size = %u\n", NalLengthSize());
    DumpLine(i32Indent, "Arrays = %u\n", m_arrays.Count());
    for (uint32_t i = 1; i <= m_arrays.Count(); ++i) {
        CHevcNalArray* pArray = nullptr;
        MP4_RETURN_IF_FAILED(m_arrays.GetAs(i, &pArray));
        DumpLine(i32Indent + 1, "Array %u: NAL unit type = %u, Complete = %u, Units = %u\n", i,
                 unsigned(pArray->m_ui8NalUnitType), unsigned(pArray->m_ui8Completeness),
                 pArray->m_units.Count());
        MP4_RETURN_IF_FAILED(DumpNalUnits(i32Indent + 2, "NAL unit", &pArray->m_units));
    }
    return DumpTrailing(i32Indent);
}

// ---------------------------------------------------------------------------
// "avc1", "avc3", "hvc1", "hev1": visual fields, the record box, the boxes
// kept behind it.

CNalSampleEntry::CNalSampleEntry(uint32_t ui32Type, uint32_t ui32ConfigurationType)
    : CVisualSampleEntry(ui32Type), m_ui32ConfigurationType(ui32ConfigurationType)
{
}

// The configuration type is passed separately from the entry's own type because several entry
// types share one record: avc1 and avc3 both use avcC, hvc1 and hev1 both use hvcC.
CNalSampleEntry::CNalSampleEntry(const CBox& plainBox, uint32_t ui32ConfigurationType)
    : CVisualSampleEntry(plainBox), m_ui32ConfigurationType(ui32ConfigurationType)
{
}

CNalSampleEntry::~CNalSampleEntry()
{
    delete m_pConfiguration;
}

namespace {

// This and the HEVC version below share one signature, so Read can hand either to ReadCodecBox as
// a function pointer. The result is null when memory runs out.
CBox* CreateAvcConfiguration(const CBox& plainBox)
{
    return new (std::nothrow) CAvcConfigurationBox(plainBox);
}

CBox* CreateHevcConfiguration(const CBox& plainBox)
{
    return new (std::nothrow) CHevcConfigurationBox(plainBox);
}

}  // namespace

MP4Err CNalSampleEntry::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::Read(pStorage));
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(ReadCodecBox(
        pStorage, m_ui32ConfigurationType,
        m_ui32ConfigurationType == kAvcC ? &CreateAvcConfiguration : &CreateHevcConfiguration,
        &pBox));
    // A successful read can still leave pBox null, and then any earlier configuration is kept. The
    // cast below holds because both factory functions create classes derived from
    // CNalConfigurationBox.
    if (pBox != nullptr) {
        delete m_pConfiguration;
        m_pConfiguration = static_cast<CNalConfigurationBox*>(pBox);
    }
    return MP4ErrNone;
}

MP4Err CNalSampleEntry::Write(CStorage* pStorage)
{
    // The configuration is checked before the visual fields are written, so a refusal here happens
    // before this entry has put out any bytes.
    MP4_RETURN_IF_FAILED(RequireCodecBox(m_pConfiguration));
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::Write(pStorage));
    return WriteCodecBox(pStorage, m_pConfiguration);
}

MP4Err CNalSampleEntry::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::CalculateSize());
    return AddCodecBoxSize(m_pConfiguration);
}

MP4Err CNalSampleEntry::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CVisualSampleEntry::Dump(i32Indent));
    return DumpCodecBox(i32Indent, m_pConfiguration);
}

// Parses into a new box and swaps it in only on success, so a bad record leaves the current
// configuration in place. After a success the old box is deleted, and pointers to it obtained
// earlier must no longer be used.
MP4Err CNalSampleEntry::SetConfiguration(const uint8_t* pRecord, uint32_t ui32Size)
{
    CNalConfigurationBox* pBox = nullptr;
    if (m_ui32ConfigurationType == kAvcC) {
        pBox = new (std::nothrow) CAvcConfigurationBox();
    } else {
        pBox = new (std::nothrow) CHevcConfigurationBox();
    }
    if (pBox == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pBox->SetRecord(pRecord, ui32Size);
    if (err != MP4ErrNone) {
        delete pBox;
        return err;
    }
    delete m_pConfiguration;
    m_pConfiguration = pBox;
    return MP4ErrNone;
}

CAvcSampleEntry::CAvcSampleEntry(uint32_t ui32Type) : CNalSampleEntry(ui32Type, kAvcC) {}

CAvcSampleEntry::CAvcSampleEntry(const CBox& plainBox) : CNalSampleEntry(plainBox, kAvcC) {}

// The cast is valid because the constructors fix the type to avcC, for which Read and
// SetConfiguration create only CAvcConfigurationBox objects. A null configuration stays null.
CAvcConfigurationBox* CAvcSampleEntry::AvcConfiguration() const
{
    return static_cast<CAvcConfigurationBox*>(Configuration());
}

CHevcSampleEntry::CHevcSampleEntry(uint32_t ui32Type) : CNalSampleEntry(ui32Type, kHvcC) {}

CHevcSampleEntry::CHevcSampleEntry(const CBox& plainBox) : CNalSampleEntry(plainBox, kHvcC) {}

// Relies on the same pairing for hvcC: the constructors pass that type, and Read and
// SetConfiguration then build CHevcConfigurationBox objects.
CHevcConfigurationBox* CHevcSampleEntry::HevcConfiguration() const
{
    return static_cast<CHevcConfigurationBox*>(Configuration());
}
