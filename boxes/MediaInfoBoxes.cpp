/*
 * Reads, writes, sizes and prints the boxes that describe a track's media: the media headers, two
 * plain containers, and the data reference list with its entries. A box with fields of its own
 * first lets CFullBox handle the common header, then handles those fields in file order. Read,
 * Write and CalculateSize therefore have to change together, or a box's stored size no longer fits
 * its bytes. Reading runs against m_ui64Remaining, the payload bytes still unread. Strings and
 * child lists live on the heap and are freed by the destructors, and a failing step ends the
 * method with its error code.
 */
#include "MediaInfoBoxes.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "MovieBoxes.h"

static const uint32_t kMinf = Mp4FourCC("minf");
static const uint32_t kDinf = Mp4FourCC("dinf");
static const uint32_t kVmhd = Mp4FourCC("vmhd");
static const uint32_t kSmhd = Mp4FourCC("smhd");
static const uint32_t kHmhd = Mp4FourCC("hmhd");
static const uint32_t kNmhd = Mp4FourCC("nmhd");
static const uint32_t kDref = Mp4FourCC("dref");
static const uint32_t kUrl = Mp4FourCC("url ");

// Flag bit 0 of a data entry: the media data is in this very file.
static const uint32_t kSelfContained = 1;

// A buffer for ui64Length bytes of text plus a terminating zero of our own,
// so that what the file stores (a missing zero, zeros inside) never matters.
// Null when there is no memory for it.
static char* AllocateText(uint64_t ui64Length)
{
    // Adding one to SIZE_MAX would wrap to an empty buffer. Where size_t has 32 bits, the test
    // also stops the cast below from cutting a long length: 0x100000005 would otherwise become 5.
    if (ui64Length >= SIZE_MAX) {
        return nullptr;
    }
    char* pszText = new (std::nothrow) char[size_t(ui64Length) + 1];
    if (pszText != nullptr) {
        pszText[ui64Length] = '\0';
    }
    return pszText;
}

// Null and the empty string count as the same thing here. The Write methods and TextSize share
// this test, so a text that is left out of the file is left out of the size too.
static bool HasText(const char* pszText)
{
    return pszText != nullptr && pszText[0] != '\0';
}

// Bytes a text takes in the file, with its terminating zero: "abc" gives 4, while null and "" give
// 0 rather than 1.
static uint64_t TextSize(const char* pszText)
{
    return HasText(pszText) ? strlen(pszText) + 1 : 0;
}

// ---------------------------------------------------------------------------
// "minf" and "dinf": containers that always search for the first child of a
// type and write only their header when empty.

static const CContainerBox::Behaviour kInformationBehaviour = {
    false, CContainerBox::EmptyIsNotAvailable, CContainerBox::EmptyIsHeaderOnly, true};

CMediaInformationBox::CMediaInformationBox() : CContainerBox(kMinf, kInformationBehaviour) {}
// The type comes from plainBox and is not compared with kMinf here, so the caller has to choose
// this class by type beforehand.
CMediaInformationBox::CMediaInformationBox(const CBox& plainBox)
    : CContainerBox(plainBox, kInformationBehaviour)
{
}
CDataInformationBox::CDataInformationBox() : CContainerBox(kDinf, kInformationBehaviour) {}
CDataInformationBox::CDataInformationBox(const CBox& plainBox)
    : CContainerBox(plainBox, kInformationBehaviour)
{
}

// ---------------------------------------------------------------------------
// "vmhd": graphics mode, then the three opcolor components (16 bits each).

CVideoMediaHeaderBox::CVideoMediaHeaderBox() : CFullBox(kVmhd, 0, 1)
{
    // 12 bytes of full box header plus 8 bytes of fields. CalculateSize arrives at the same sum.
    m_ui64Size = 20;
}

CVideoMediaHeaderBox::CVideoMediaHeaderBox(const CBox& plainBox) : CFullBox(plainBox)
{
    // Gives a box made from a plain header the same starting flags as one built new.
    // CFullBox::Read runs later and brings in the flags of the file.
    m_ui32Flags = 1;
}

MP4Err CVideoMediaHeaderBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadInt16(pStorage, &m_i16GraphicsMode));
    // The loop variable is a reference so that each value lands in m_i16OpColor; with a copy the
    // components would be read and lost.
    for (int16_t& i16Color : m_i16OpColor) {
        MP4_RETURN_IF_FAILED(ReadPayloadInt16(pStorage, &i16Color));
    }
    return MP4ErrNone;
}

MP4Err CVideoMediaHeaderBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt16(m_i16GraphicsMode));
    for (int16_t i16Color : m_i16OpColor) {
        MP4_RETURN_IF_FAILED(pStorage->WriteInt16(i16Color));
    }
    return MP4ErrNone;
}

MP4Err CVideoMediaHeaderBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // Four 16-bit values: the graphics mode and three colour components, 4 x 2 = 8.
    m_ui64Size += 8;
    return MP4ErrNone;
}

MP4Err CVideoMediaHeaderBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Graphics mode=%d, OP color=%d %d %d\n", int(m_i16GraphicsMode),
             int(m_i16OpColor[0]), int(m_i16OpColor[1]), int(m_i16OpColor[2]));
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "smhd": balance (8.8), reserved 16.

CSoundMediaHeaderBox::CSoundMediaHeaderBox() : CFullBox(kSmhd, 0, 0)
{
    // 12 bytes of full box header plus the two 16-bit fields.
    m_ui64Size = 16;
}

CSoundMediaHeaderBox::CSoundMediaHeaderBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CSoundMediaHeaderBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadInt16(pStorage, &m_i16Balance));
    // The reserved value is kept, not dropped, so that Write puts back what the file held.
    return ReadPayloadUInt16(pStorage, &m_ui16Reserved);
}

MP4Err CSoundMediaHeaderBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt16(m_i16Balance));
    return pStorage->WriteUInt16(m_ui16Reserved);
}

MP4Err CSoundMediaHeaderBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // Two 16-bit values, balance and reserved. Both are written whatever they hold, so the amount
    // is fixed.
    m_ui64Size += 4;
    return MP4ErrNone;
}

MP4Err CSoundMediaHeaderBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    // Prints the raw 8.8 number, so a balance of 1.0 shows as 256.
    DumpLine(i32Indent, "Balance=%d\n", int(m_i16Balance));
    return MP4ErrNone;
}

// Takes the 8.8 value as stored: 256 stands for 1.0 and -128 for -0.5. Nothing is scaled or
// clamped.
MP4Err CSoundMediaHeaderBox::SetBalance(int16_t i16Balance)
{
    m_i16Balance = i16Balance;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "hmhd": maximum and average PDU size (16 bits each), maximum and average
// bit rate, reserved (32 bits each).

CHintMediaHeaderBox::CHintMediaHeaderBox() : CFullBox(kHmhd, 0, 0)
{
    // 12 bytes of full box header plus 16 bytes of fields.
    m_ui64Size = 28;
}

CHintMediaHeaderBox::CHintMediaHeaderBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CHintMediaHeaderBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16MaxPduSize));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16AvgPduSize));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32MaxBitrate));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32AvgBitrate));
    // Kept as read so that Write can return it unchanged.
    return ReadPayloadUInt32(pStorage, &m_ui32Reserved);
}

MP4Err CHintMediaHeaderBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16MaxPduSize));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16AvgPduSize));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32MaxBitrate));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32AvgBitrate));
    return pStorage->WriteUInt32(m_ui32Reserved);
}

MP4Err CHintMediaHeaderBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // Two 16-bit PDU sizes and three 32-bit values: 2 x 2 + 3 x 4 = 16.
    m_ui64Size += 16;
    return MP4ErrNone;
}

MP4Err CHintMediaHeaderBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    // No line end: the next box's dump starts with one.
    DumpLine(i32Indent, "Max PDUs=%u, Avg. PDUs=%u, Max. Bitrate=%u, Avg. Bitrate=%u",
             unsigned(m_ui16MaxPduSize), unsigned(m_ui16AvgPduSize), m_ui32MaxBitrate,
             m_ui32AvgBitrate);
    return MP4ErrNone;
}

MP4Err CHintMediaHeaderBox::SetPduSizes(uint16_t ui16MaxPduSize, uint16_t ui16AvgPduSize)
{
    m_ui16MaxPduSize = ui16MaxPduSize;
    m_ui16AvgPduSize = ui16AvgPduSize;
    return MP4ErrNone;
}

MP4Err CHintMediaHeaderBox::GetPduSizes(uint16_t* pui16MaxPduSize, uint16_t* pui16AvgPduSize)
{
    // Both pointers are tested before either is written, so a refused call leaves the caller's
    // variables as they were.
    if (pui16MaxPduSize == nullptr || pui16AvgPduSize == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui16MaxPduSize = m_ui16MaxPduSize;
    *pui16AvgPduSize = m_ui16AvgPduSize;
    return MP4ErrNone;
}

MP4Err CHintMediaHeaderBox::SetBitrates(uint32_t ui32MaxBitrate, uint32_t ui32AvgBitrate)
{
    m_ui32MaxBitrate = ui32MaxBitrate;
    m_ui32AvgBitrate = ui32AvgBitrate;
    return MP4ErrNone;
}

MP4Err CHintMediaHeaderBox::GetBitrates(uint32_t* pui32MaxBitrate, uint32_t* pui32AvgBitrate)
{
    // As in GetPduSizes, a null for either pointer refuses the whole call and writes neither
    // value.
    if (pui32MaxBitrate == nullptr || pui32AvgBitrate == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui32MaxBitrate = m_ui32MaxBitrate;
    *pui32AvgBitrate = m_ui32AvgBitrate;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "nmhd": version and flags only; the CFullBox operations do all of it.

CMpeg4MediaHeaderBox::CMpeg4MediaHeaderBox() : CFullBox(kNmhd, 0, 0) {}

// ---------------------------------------------------------------------------
// "dref": entry count, then the data entry boxes. The children are read to
// the end of the payload whatever the count says; the count is written back
// as it stands.

CDataReferenceBox::CDataReferenceBox() : CFullBox(kDref, 0, 0)
{
    // 12 bytes of full box header plus the 32-bit entry count, with no children yet.
    m_ui64Size = 16;
}

CDataReferenceBox::CDataReferenceBox(const CBox& plainBox) : CFullBox(plainBox) {}

CDataReferenceBox::~CDataReferenceBox()
{
    // The list exists only after Read or AddUrlEntry. Deleting a null pointer does nothing, so an
    // unused box needs no test.
    delete m_pChildren;
}

MP4Err CDataReferenceBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32EntryCount));
    // A list is already there after an earlier Read or an AddUrlEntry. Replacing it would leak its
    // boxes, so a box can be filled from a file only once.
    if (m_pChildren != nullptr) {
        return MP4ErrInvalidState;
    }
    m_pChildren = new (std::nothrow) BoxList(this);
    if (m_pChildren == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // The list gets the address of the remaining byte count because that, and not
    // m_ui32EntryCount, tells where the children end.
    return m_pChildren->ReadAll(pStorage, &m_ui64Remaining);
}

MP4Err CDataReferenceBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32EntryCount));
    // A box without a list is valid and ends after its count.
    return m_pChildren != nullptr ? m_pChildren->WriteAll(pStorage) : MP4ErrNone;
}

MP4Err CDataReferenceBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // The entry count field. It is there even when no list exists, which is why it is added before
    // the null test.
    m_ui64Size += 4;
    if (m_pChildren == nullptr) {
        return MP4ErrNone;
    }
    uint64_t ui64Children = 0;
    MP4_RETURN_IF_FAILED(m_pChildren->CalculateAll(&ui64Children));
    m_ui64Size += ui64Children;
    return MP4ErrNone;
}

MP4Err CDataReferenceBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpIndent(i32Indent);
    printf("{");
    if (m_pChildren != nullptr) {
        MP4_RETURN_IF_FAILED(m_pChildren->DumpAll(i32Indent + 1));
    }
    DumpIndent(i32Indent);
    printf("}\n");
    return MP4ErrNone;
}

// Builds the list on first use, then prepares the entry completely before appending it. Works on a
// new box as well as on one that was read, where the count continues from the file's value.
MP4Err CDataReferenceBox::AddUrlEntry(const char* pszLocation)
{
    if (m_pChildren == nullptr) {
        m_pChildren = new (std::nothrow) BoxList(this);
        if (m_pChildren == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    CDataEntryUrlBox* pEntry = new (std::nothrow) CDataEntryUrlBox();
    if (pEntry == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pEntry->SetLocation(pszLocation);
    if (err == MP4ErrNone) {
        err = m_pChildren->Append(pEntry);
    }
    // Until Append succeeds the entry belongs to this method, so a failure in either step above
    // frees it here. After success the list owns it and it must not be deleted.
    if (err != MP4ErrNone) {
        delete pEntry;
        return err;
    }
    // Raised last, so a failed call leaves the count as it was. The count is a separate field that
    // Write stores as is: code that adds children directly to the list must raise it too.
    ++m_ui32EntryCount;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "url ": with flags 0 the location text fills the payload; with the
// self-contained flag there is nothing (anything there is skipped).

CDataEntryUrlBox::CDataEntryUrlBox() : CFullBox(kUrl, 0, kSelfContained) {}

CDataEntryUrlBox::CDataEntryUrlBox(const CBox& plainBox) : CFullBox(plainBox)
{
    // Same starting flags as a newly built entry; Read replaces them before it decides whether a
    // location follows.
    m_ui32Flags = kSelfContained;
}

CDataEntryUrlBox::~CDataEntryUrlBox()
{
    delete[] m_pszLocation;
}

MP4Err CDataEntryUrlBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    // Tests the whole flags value and not just bit 0, so flags of 2 also mean that the payload is
    // skipped.
    if (m_ui32Flags != 0) {
        return SkipPayload(pStorage, m_ui64Remaining);
    }
    // Reads into a local buffer first and swaps it in only after success, so an out-of-memory or
    // read error leaves the old location intact. An empty payload gives a one-byte buffer holding
    // "".
    char* pszLocation = AllocateText(m_ui64Remaining);
    if (pszLocation == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = ReadPayloadBytes(pStorage, pszLocation, m_ui64Remaining);
    if (err != MP4ErrNone) {
        delete[] pszLocation;
        return err;
    }
    delete[] m_pszLocation;
    m_pszLocation = pszLocation;
    return MP4ErrNone;
}

MP4Err CDataEntryUrlBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    // An empty location writes nothing, not even a lone zero, and CalculateSize counts it as 0
    // bytes.
    return HasText(m_pszLocation) ? pStorage->WriteString(m_pszLocation) : MP4ErrNone;
}

MP4Err CDataEntryUrlBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // Measured up to the first zero, so the size can shrink after a read: a 3-byte payload of "a",
    // zero, "b" counts as 2 bytes.
    m_ui64Size += TextSize(m_pszLocation);
    return MP4ErrNone;
}

MP4Err CDataEntryUrlBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    // Passing null for %s is undefined, hence the empty string in its place.
    DumpLine(i32Indent, "String Location=%s\n", m_pszLocation != nullptr ? m_pszLocation : "");
    return MP4ErrNone;
}

MP4Err CDataEntryUrlBox::SetLocation(const char* pszLocation)
{
    if (pszLocation == nullptr) {
        // A self-contained entry carries no location: drop any old one so
        // that the box never writes a text its flags say is absent.
        delete[] m_pszLocation;
        m_pszLocation = nullptr;
        m_ui32Flags |= kSelfContained;
        return MP4ErrNone;
    }
    // The copy is made before the old text is freed. An out-of-memory error then changes neither
    // text nor flags, and the caller may even pass this box's own m_pszLocation. An empty string
    // is not null: it clears the flag, yet the box has no text to write.
    char* pszCopy = DuplicateText(pszLocation);
    if (pszCopy == nullptr) {
        return MP4ErrOutOfMemory;
    }
    delete[] m_pszLocation;
    m_pszLocation = pszCopy;
    // Clears bit 0 and leaves the other flag bits alone: 1 becomes 0, 3 becomes 2.
    m_ui32Flags &= ~kSelfContained;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "urn ": name, then location, each zero-terminated, within the payload.
// Both are parsed so that the reader continues behind the entry; a text
// without its zero ends at the end of the payload, bytes behind the
// location's zero are dropped.

CDataEntryUrnBox::CDataEntryUrnBox(const CBox& plainBox) : CFullBox(plainBox) {}

CDataEntryUrnBox::~CDataEntryUrnBox()
{
    delete[] m_pszName;
    delete[] m_pszLocation;
}

MP4Err CDataEntryUrnBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    // No name and no location to parse; both members stay as they are.
    if (m_ui64Remaining == 0) {
        return MP4ErrNone;
    }
    // Saved in a local because m_ui64Remaining shrinks as the payload is read, and the length is
    // needed again below to find out whether the name had its zero.
    uint64_t ui64Length = m_ui64Remaining;
    char* pszPayload = AllocateText(ui64Length);
    if (pszPayload == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = ReadPayloadBytes(pStorage, pszPayload, ui64Length);
    if (err != MP4ErrNone) {
        delete[] pszPayload;
        return err;
    }
    // Payload "ab", zero, "cd" has length 5: the name length is 2 and the location starts at
    // offset 3. Payload "ab" alone gives 2, equal to the payload length, so there is no location.
    // Payload "ab" plus zero gives 2 of 3, and offset 3 is the buffer's own terminator, so the
    // location is "".
    size_t nNameLength = strlen(pszPayload);
    char* pszLocation = nullptr;
    if (nNameLength < ui64Length) {
        // The payload buffer's own terminator bounds the location.
        pszLocation = DuplicateText(pszPayload + nNameLength + 1);
        if (pszLocation == nullptr) {
            delete[] pszPayload;
            return MP4ErrOutOfMemory;
        }
    }
    // The old texts go only now, when both new ones exist, so that every error return above leaves
    // the box unchanged. The name takes over the whole payload buffer, so no second copy is
    // needed.
    delete[] m_pszName;
    delete[] m_pszLocation;
    m_pszName = pszPayload;  // the text ends at its first zero
    m_pszLocation = pszLocation;
    return MP4ErrNone;
}

MP4Err CDataEntryUrnBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    if (HasText(m_pszName)) {
        MP4_RETURN_IF_FAILED(pStorage->WriteString(m_pszName));
    }
    return HasText(m_pszLocation) ? pStorage->WriteString(m_pszLocation) : MP4ErrNone;
}

MP4Err CDataEntryUrnBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // Each text counts with its own zero: name "ab" and location "cd" add 3 + 3 = 6 bytes.
    m_ui64Size += TextSize(m_pszName) + TextSize(m_pszLocation);
    return MP4ErrNone;
}

MP4Err CDataEntryUrnBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "String name=%s String location=%s\n",
             m_pszName != nullptr ? m_pszName : "", m_pszLocation != nullptr ? m_pszLocation : "");
    return MP4ErrNone;
}
