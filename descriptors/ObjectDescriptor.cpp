// Object descriptors, ES_ID_Inc, ES_ID_Ref and the "iods" box. Each class's
// Read (payload only, through the bounded reads of CDescriptor), Write,
// WriteToBuffer and CalculateSize sit together under the payload layout.
#include "ObjectDescriptor.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "EsDescriptor.h"

// Converts object descriptors between their coded bytes and members, and keeps one of them in the
// "iods" box. Reading takes the ID and flags first, then the URL or the profile levels, and last
// sorts the children by tag into an ES, an OCI and an extension list; writing puts the parts back
// in that order. The URL flag steers each step: while it is set, the ES and OCI lists are not
// filled, sized, written or dumped. CalculateSize, Write and WriteToBuffer each build the same
// layout on their own, so a layout change has to be made in all three and in Read.
static const uint32_t kIods = Mp4FourCC("iods");

// Both ends of these ranges belong to them, as ExtractByTagRange is also called with the same tag
// twice to pick a single tag. A child tagged 0x5F goes to the OCI list, one tagged 0x80 to the
// extension list, and 0xFF falls in neither range.
static const int32_t kOciTagLowest = 0x40;
static const int32_t kOciTagHighest = 0x5F;
static const int32_t kExtensionTagLowest = 0x80;
static const int32_t kExtensionTagHighest = 0xFE;

static const char* TrueFalse(uint32_t bFlag)
{
    return bFlag ? "TRUE" : "FALSE";
}

// Stores the low ui32Width bytes of the value, highest first, and moves *ppBuffer past them. With
// value 0x0102 and width 2 the shifts are 8 and 0, giving 01 02. It neither checks nor reduces the
// remaining room: each caller tests the room before the call and subtracts the bytes itself.
static void StoreBigEndian(uint8_t** ppBuffer, uint32_t ui32Value, uint32_t ui32Width)
{
    for (uint32_t i = ui32Width; i > 0; --i) {
        *(*ppBuffer)++ = uint8_t(ui32Value >> (8 * (i - 1)));
    }
}

// Adds the coded size of a list to a running total. An absent list adds nothing and counts as
// success, so callers can pass their list pointers untested.
static MP4Err AddListSize(BoxList* pList, uint32_t* pui32Size)
{
    if (pList == nullptr) {
        return MP4ErrNone;
    }
    uint32_t ui32ListSize = 0;
    MP4_RETURN_IF_FAILED(pList->TotalSize(&ui32ListSize));
    // Tested by subtraction because the sum itself could wrap. With a total of 0xFFFFFFF0 there is
    // room for 15 more bytes, so a list of 16 is refused and the total stays as it was.
    if (ui32ListSize > UINT32_MAX - *pui32Size) {
        return MP4ErrDescriptorSize;
    }
    *pui32Size += ui32ListSize;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// CEsIdIncDescriptor (0x0E): track ID (32 bits).

CEsIdIncDescriptor::CEsIdIncDescriptor() : CDescriptor(kDescriptorTagEsIdInc) {}

// Takes over the state of a descriptor known so far just by its generic part; the track ID follows
// when Read runs.
CEsIdIncDescriptor::CEsIdIncDescriptor(const CDescriptor& generic) : CDescriptor(generic) {}

MP4Err CEsIdIncDescriptor::Read(CStorage* pStorage)
{
    return ReadPayloadUInt32(pStorage, &m_ui32TrackId);
}

MP4Err CEsIdIncDescriptor::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Write(pStorage));
    return pStorage->WriteUInt32(m_ui32TrackId);
}

// The base call goes first because its bytes precede the payload and it uses up part of the same
// room. When the four payload bytes no longer fit, whatever the base call stored stays in the
// buffer and *ppBuffer is not moved back.
MP4Err CEsIdIncDescriptor::WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    MP4_RETURN_IF_FAILED(CDescriptor::WriteToBuffer(ppBuffer, pui32Room));
    if (*pui32Room < 4) {
        return MP4ErrBufferTooSmall;
    }
    StoreBigEndian(ppBuffer, m_ui32TrackId, 4);
    *pui32Room -= 4;
    return MP4ErrNone;
}

MP4Err CEsIdIncDescriptor::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CDescriptor::CalculateSize());
    // Payload size alone; GetSize reports the header separately. It is set after the base call so
    // that this value is the one that stands.
    m_ui32Size = 4;
    return MP4ErrNone;
}

MP4Err CEsIdIncDescriptor::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Dump(i32Indent));
    DumpLine(i32Indent, "TrackID: %d\n", int32_t(m_ui32TrackId));
    return MP4ErrNone;
}

MP4Err CEsIdIncDescriptor::SetTrackId(uint32_t ui32TrackId)
{
    m_ui32TrackId = ui32TrackId;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// CEsIdRefDescriptor (0x0F): ref_index (16 bits).

CEsIdRefDescriptor::CEsIdRefDescriptor() : CDescriptor(kDescriptorTagEsIdRef) {}

CEsIdRefDescriptor::CEsIdRefDescriptor(const CDescriptor& generic) : CDescriptor(generic) {}

MP4Err CEsIdRefDescriptor::Read(CStorage* pStorage)
{
    // Read through a 16-bit local because the member is 32 bits wide. A failed read therefore
    // leaves the old index in place.
    uint16_t ui16RefIndex = 0;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &ui16RefIndex));
    m_ui32RefIndex = ui16RefIndex;
    return MP4ErrNone;
}

MP4Err CEsIdRefDescriptor::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Write(pStorage));
    return pStorage->WriteUInt16(uint16_t(m_ui32RefIndex));
}

MP4Err CEsIdRefDescriptor::WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    MP4_RETURN_IF_FAILED(CDescriptor::WriteToBuffer(ppBuffer, pui32Room));
    if (*pui32Room < 2) {
        return MP4ErrBufferTooSmall;
    }
    // The mask gives the same low 16 bits as the cast in Write, so both outputs agree whatever the
    // wider member holds.
    StoreBigEndian(ppBuffer, m_ui32RefIndex & 0xFFFF, 2);
    *pui32Room -= 2;
    return MP4ErrNone;
}

MP4Err CEsIdRefDescriptor::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CDescriptor::CalculateSize());
    m_ui32Size = 2;
    return MP4ErrNone;
}

MP4Err CEsIdRefDescriptor::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Dump(i32Indent));
    DumpLine(i32Indent, "Track ref: %d\n", int32_t(m_ui32RefIndex));
    return MP4ErrNone;
}

MP4Err CEsIdRefDescriptor::SetRefIndex(uint16_t ui16RefIndex)
{
    m_ui32RefIndex = ui16RefIndex;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// CObjectDescriptorBase: ObjectDescriptorID (10 bits), URL_Flag (1 bit), six
// class-specific bits; with the URL flag URLlength (8 bits) and URLstring;
// (the initial object descriptor's profile levels come here); without it the
// ES list, then the OCI list; always the extension list last.

CObjectDescriptorBase::CObjectDescriptorBase(uint32_t ui32Tag) : CDescriptor(ui32Tag) {}

CObjectDescriptorBase::CObjectDescriptorBase(const CDescriptor& generic) : CDescriptor(generic) {}

// The three lists and the URL belong to this object. Any of them may still be null here, which
// delete accepts.
CObjectDescriptorBase::~CObjectDescriptorBase()
{
    delete m_esDescriptors;
    delete m_ociDescriptors;
    delete m_extensionDescriptors;
    delete[] m_pszUrl;
}

MP4Err CObjectDescriptorBase::SetObjectDescriptorId(uint16_t ui16Id)
{
    // The ID has 10 bits in the coded form. A larger value would lose its top bits when split over
    // the two bytes, so it is refused and the old ID is kept.
    if (ui16Id > kMaxObjectDescriptorId) {
        return MP4ErrInvalidParameter;
    }
    m_ui16ObjectDescriptorId = ui16Id;
    return MP4ErrNone;
}

MP4Err CObjectDescriptorBase::GetObjectDescriptorId(uint16_t* pui16Id)
{
    *pui16Id = m_ui16ObjectDescriptorId;
    return MP4ErrNone;
}

// Splits the two leading bytes shared by both descriptor kinds and hands the six low bits to the
// caller, since their meaning depends on the class. Bytes 00 4F give ID (0 << 2) | 1 = 1, URL flag
// 0 and low bits 0x0F; bytes 12 A0 give ID 72 | 2 = 74, URL flag 1 and low bits 0x20.
MP4Err CObjectDescriptorBase::ReadIdAndFlags(CStorage* pStorage, uint8_t* pui8Low6)
{
    uint8_t ui8High = 0;
    uint8_t ui8Low = 0;
    // Asks for both bytes at once, so a payload of one byte fails before any member changes.
    MP4_RETURN_IF_FAILED(RequirePayload(2));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8High));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Low));
    m_ui16ObjectDescriptorId = uint16_t((uint32_t(ui8High) << 2) | (ui8Low >> 6));
    m_bUrlFlag = (ui8Low >> 5) & 1;
    *pui8Low6 = ui8Low & 0x3F;
    return MP4ErrNone;
}

// Reads the length byte and then that many characters. Expects the stream to stand right behind
// the flags, so it must run after ReadIdAndFlags and before the children are read.
MP4Err CObjectDescriptorBase::ReadUrl(CStorage* pStorage)
{
    uint8_t ui8Length = 0;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Length));
    // The URL must lie inside the payload before anything is allocated.
    MP4_RETURN_IF_FAILED(RequirePayload(ui8Length));
    // One byte more than the length, for the terminator that DumpUrlAndLists relies on when it
    // prints with %s. A length of 255 allocates 256 bytes; a length of 0 gives an empty string
    // rather than a null pointer.
    char* pszUrl = new (std::nothrow) char[uint32_t(ui8Length) + 1];
    if (pszUrl == nullptr) {
        return MP4ErrOutOfMemory;
    }
    pszUrl[ui8Length] = '\0';
    // The old URL is released once the new buffer exists, so running out of memory leaves the
    // previous URL and its length untouched.
    delete[] m_pszUrl;
    m_pszUrl = pszUrl;
    m_ui8UrlLength = ui8Length;
    return ReadPayloadBytes(pStorage, m_pszUrl, ui8Length);
}

// Reads the rest of the payload as child descriptors and distributes them by tag. ui32EsTag names
// the one tag accepted for the ES list; the caller derives it from the form of the descriptor.
// This must be the last reading step, because the children follow all fixed fields and the URL.
MP4Err CObjectDescriptorBase::ReadAndSortChildren(CStorage* pStorage, uint32_t ui32EsTag)
{
    // Reading into an object that already has lists replaces them. The pointers are cleared at
    // once so that an error further down cannot leave them pointing at freed lists.
    delete m_esDescriptors;
    delete m_ociDescriptors;
    delete m_extensionDescriptors;
    m_esDescriptors = nullptr;
    m_ociDescriptors = nullptr;
    m_extensionDescriptors = nullptr;

    BoxList* pChildren = nullptr;
    MP4Err err = ReadChildDescriptors(pStorage, &pChildren);
    // With the URL flag set, ES and OCI children are left in pChildren and vanish with it. This
    // matches the size and write methods, which skip those two lists in that case.
    if (err == MP4ErrNone && !m_bUrlFlag) {
        err =
            pChildren->ExtractByTagRange(&m_esDescriptors, int32_t(ui32EsTag), int32_t(ui32EsTag));
        if (err == MP4ErrNone) {
            err = pChildren->ExtractByTagRange(&m_ociDescriptors, kOciTagLowest, kOciTagHighest);
        }
    }
    // Runs with or without the URL flag, as extensions are allowed in both layouts. An error from
    // an earlier step skips it, but pChildren is still released below.
    if (err == MP4ErrNone) {
        err = pChildren->ExtractByTagRange(&m_extensionDescriptors, kExtensionTagLowest,
                                           kExtensionTagHighest);
    }
    // Children of no list (IPMP descriptor pointers and the like) are not kept.
    delete pChildren;
    return err;
}

// Computes the size of everything that WriteUrlAndLists emits, leaving the fixed bytes to the
// caller. A URL of 10 characters counts 1 + 10 = 11 bytes, to which just the extension list is
// added. *pui32Size is set on success alone.
MP4Err CObjectDescriptorBase::ListsSize(bool bRequireEsList, uint32_t* pui32Size)
{
    uint32_t ui32Size = 0;
    if (m_bUrlFlag) {
        ui32Size += 1u + UrlLength();
    } else {
        // Lets CalculateSize refuse a missing ES list under the same condition as Write. The
        // initial object descriptor passes false in MP4 form, where the list may be absent.
        if (bRequireEsList && m_esDescriptors == nullptr) {
            return MP4ErrBadDescriptor;
        }
        MP4_RETURN_IF_FAILED(AddListSize(m_esDescriptors, &ui32Size));
        MP4_RETURN_IF_FAILED(AddListSize(m_ociDescriptors, &ui32Size));
    }
    MP4_RETURN_IF_FAILED(AddListSize(m_extensionDescriptors, &ui32Size));
    *pui32Size = ui32Size;
    return MP4ErrNone;
}

// Emits the variable tail in the order ES, OCI, extension, with the URL taking the place of the
// first two when its flag is set. Absent lists are skipped; whether the ES list may be absent is
// for the calling Write to decide beforehand.
MP4Err CObjectDescriptorBase::WriteUrlAndLists(CStorage* pStorage)
{
    if (m_bUrlFlag) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(UrlLength()));
        // A zero length is written as a length byte with nothing behind it, and the URL pointer is
        // not used.
        if (UrlLength() > 0) {
            MP4_RETURN_IF_FAILED(pStorage->WriteBytes32(m_pszUrl, UrlLength()));
        }
    } else {
        if (m_esDescriptors != nullptr) {
            MP4_RETURN_IF_FAILED(m_esDescriptors->WriteAll(pStorage));
        }
        if (m_ociDescriptors != nullptr) {
            MP4_RETURN_IF_FAILED(m_ociDescriptors->WriteAll(pStorage));
        }
    }
    return m_extensionDescriptors != nullptr ? m_extensionDescriptors->WriteAll(pStorage)
                                             : MP4ErrNone;
}

// Memory counterpart of WriteUrlAndLists; it has to emit the same bytes in the same order.
// *ppBuffer and *pui32Room move together as parts are stored, and an error in a later list does
// not undo the earlier parts.
MP4Err CObjectDescriptorBase::WriteUrlAndListsToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    if (m_bUrlFlag) {
        // Covers the length byte and the characters in one test, so the copy below needs no
        // further check. A URL of 10 characters needs 11 bytes of room; with 10 left, nothing of
        // it is stored.
        if (*pui32Room < 1u + UrlLength()) {
            return MP4ErrBufferTooSmall;
        }
        StoreBigEndian(ppBuffer, UrlLength(), 1);
        if (UrlLength() > 0) {
            memcpy(*ppBuffer, m_pszUrl, UrlLength());
            *ppBuffer += UrlLength();
        }
        *pui32Room -= 1u + UrlLength();
    } else {
        if (m_esDescriptors != nullptr) {
            MP4_RETURN_IF_FAILED(m_esDescriptors->WriteAllToBuffer(ppBuffer, pui32Room));
        }
        if (m_ociDescriptors != nullptr) {
            MP4_RETURN_IF_FAILED(m_ociDescriptors->WriteAllToBuffer(ppBuffer, pui32Room));
        }
    }
    return m_extensionDescriptors != nullptr
               ? m_extensionDescriptors->WriteAllToBuffer(ppBuffer, pui32Room)
               : MP4ErrNone;
}

MP4Err CObjectDescriptorBase::DumpUrlAndLists(int32_t i32Indent)
{
    if (m_bUrlFlag) {
        // The URL itself: no number describes it.
        DumpLine(i32Indent, "URLString: %s\n", m_pszUrl != nullptr ? m_pszUrl : "");
    } else {
        if (m_esDescriptors != nullptr) {
            // Children are printed one level deeper than the fields of their parent. The first
            // list that fails ends the dump.
            MP4_RETURN_IF_FAILED(m_esDescriptors->DumpDescriptors(i32Indent + 1));
        }
        if (m_ociDescriptors != nullptr) {
            MP4_RETURN_IF_FAILED(m_ociDescriptors->DumpDescriptors(i32Indent + 1));
        }
    }
    return m_extensionDescriptors != nullptr
               ? m_extensionDescriptors->DumpDescriptors(i32Indent + 1)
               : MP4ErrNone;
}

// Creates the list on first use, so a null m_esDescriptors means that no entry was added or read,
// which the Write methods test for. On success the list takes over the descriptor; on an error it
// stays with the caller, which is why the AddEsId methods delete theirs.
MP4Err CObjectDescriptorBase::AppendToEsList(CDescriptor* pDescriptor)
{
    if (m_esDescriptors == nullptr) {
        m_esDescriptors = new (std::nothrow) BoxList(static_cast<CDescriptor*>(this));
        if (m_esDescriptors == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    return m_esDescriptors->Append(pDescriptor);
}

// Looks among the children tagged as ES descriptors, so a list of ES_ID_Inc or ES_ID_Ref entries
// ends in an error. The result still belongs to the list and must not be deleted by the caller.
// *ppEsDescriptor is left alone on failure.
MP4Err CObjectDescriptorBase::FindEsDescriptor(uint32_t ui32Occurrence,
                                               CEsDescriptor** ppEsDescriptor)
{
    if (m_esDescriptors == nullptr) {
        return MP4ErrNotAvailable;
    }
    CDescriptor* pDescriptor = nullptr;
    MP4_RETURN_IF_FAILED(
        m_esDescriptors->FindByTag(kDescriptorTagEs, &pDescriptor, ui32Occurrence));
    // The tag alone does not prove the C++ type. The checked cast turns a null pointer or an
    // object of another class into MP4ErrNotAvailable instead of handing out a wrong pointer.
    CEsDescriptor* pEsDescriptor = dynamic_cast<CEsDescriptor*>(pDescriptor);
    if (pEsDescriptor == nullptr) {
        return MP4ErrNotAvailable;
    }
    *ppEsDescriptor = pEsDescriptor;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// CInitialObjectDescriptor: ObjectDescriptorID (10), URL_Flag (1),
// includeInlineProfileLevelFlag (1), reserved (4, written as ones); with the
// URL flag URLlength and URLstring; without it the five profile and level
// indications (OD, scene, audio, visual, graphics), the ES list (ES_ID_Inc in
// MP4 form, ES descriptors in plain form) and the OCI list; then the
// extension list.

static const uint32_t kProfileLevelCount = 5;

CInitialObjectDescriptor::CInitialObjectDescriptor() : CObjectDescriptorBase(kDescriptorTagMp4Iod)
{
}

// The form follows the tag that was read, so that a plain-form descriptor
// (0x02) read from bytes keeps its ES descriptors.
CInitialObjectDescriptor::CInitialObjectDescriptor(const CDescriptor& generic)
    : CObjectDescriptorBase(generic), m_bMp4Form(generic.m_ui32Tag != kDescriptorTagInitialObject)
{
}

// m_bMp4Form must be settled before this runs, because it decides which child tag goes into the ES
// list; the constructor from a generic descriptor sets it from the tag.
MP4Err CInitialObjectDescriptor::Read(CStorage* pStorage)
{
    uint8_t ui8Low6 = 0;
    MP4_RETURN_IF_FAILED(ReadIdAndFlags(pStorage, &ui8Low6));
    // Bit 4 of the six low bits, directly below the URL flag. Low bits 0x1F give 1 and 0x0F give
    // 0; the four reserved bits are not checked.
    m_bIncludeInlineProfileLevelFlag = (ui8Low6 >> 4) & 1;
    if (m_bUrlFlag) {
        MP4_RETURN_IF_FAILED(ReadUrl(pStorage));
    } else {
        // Requires all five level bytes up front, so a short payload does not leave some levels
        // new and others old.
        MP4_RETURN_IF_FAILED(RequirePayload(kProfileLevelCount));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8OdProfileLevel));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8SceneProfileLevel));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8AudioProfileLevel));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8VisualProfileLevel));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &m_ui8GraphicsProfileLevel));
    }
    return ReadAndSortChildren(pStorage, m_bMp4Form ? kDescriptorTagEsIdInc : kDescriptorTagEs);
}

// Second byte of the descriptor: two ID bits, the URL flag, the inline flag and four ones. ID bits
// 0x40 with both flags clear give 0x4F, with both set 0x7F. The ID bits must already be shifted to
// the top.
static uint8_t IodFlagsByte(uint8_t ui8IdLowBits, uint32_t bUrl, uint32_t bIncludeInline)
{
    return uint8_t(ui8IdLowBits | (bUrl ? 0x20 : 0) | (bIncludeInline ? 0x10 : 0) | 0x0F);
}

MP4Err CInitialObjectDescriptor::Write(CStorage* pStorage)
{
    // In MP4 form the ES_ID_Inc list may be absent: a file without a systems
    // presentation carries an initial object descriptor with no stream at all.
    // The check comes first so that a refused descriptor writes nothing.
    if (!m_bUrlFlag && !m_bMp4Form && m_esDescriptors == nullptr) {
        return MP4ErrBadDescriptor;
    }
    MP4_RETURN_IF_FAILED(CDescriptor::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(IdHighByte()));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(
        IodFlagsByte(IdLowBits(), m_bUrlFlag, m_bIncludeInlineProfileLevelFlag)));
    if (!m_bUrlFlag) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8OdProfileLevel));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8SceneProfileLevel));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8AudioProfileLevel));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8VisualProfileLevel));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8GraphicsProfileLevel));
    }
    return WriteUrlAndLists(pStorage);
}

// The same bytes as Write, so that an initial object descriptor can also be
// coded into memory like every other descriptor.
MP4Err CInitialObjectDescriptor::WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    // Same condition as in Write, tested before the base call so that a refusal leaves the buffer
    // position and the room unchanged.
    if (!m_bUrlFlag && !m_bMp4Form && m_esDescriptors == nullptr) {
        return MP4ErrBadDescriptor;
    }
    MP4_RETURN_IF_FAILED(CDescriptor::WriteToBuffer(ppBuffer, pui32Room));
    // Two bytes for ID and flags plus five levels, so 7 without a URL and 2 with one. The single
    // room test covers all single-byte stores below, and the room is reduced once after them.
    uint32_t ui32Fixed = 2 + (m_bUrlFlag ? 0 : kProfileLevelCount);
    if (*pui32Room < ui32Fixed) {
        return MP4ErrBufferTooSmall;
    }
    StoreBigEndian(ppBuffer, IdHighByte(), 1);
    StoreBigEndian(ppBuffer,
                   IodFlagsByte(IdLowBits(), m_bUrlFlag, m_bIncludeInlineProfileLevelFlag), 1);
    if (!m_bUrlFlag) {
        StoreBigEndian(ppBuffer, m_ui8OdProfileLevel, 1);
        StoreBigEndian(ppBuffer, m_ui8SceneProfileLevel, 1);
        StoreBigEndian(ppBuffer, m_ui8AudioProfileLevel, 1);
        StoreBigEndian(ppBuffer, m_ui8VisualProfileLevel, 1);
        StoreBigEndian(ppBuffer, m_ui8GraphicsProfileLevel, 1);
    }
    *pui32Room -= ui32Fixed;
    return WriteUrlAndListsToBuffer(ppBuffer, pui32Room);
}

// Adds the fixed bytes to the tail measured by ListsSize. Without a URL, lists of 12 bytes give 7
// + 12 = 19; with a URL of 10 characters and no extensions the result is 2 + 11 = 13.
MP4Err CInitialObjectDescriptor::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CDescriptor::CalculateSize());
    uint32_t ui32Lists = 0;
    MP4_RETURN_IF_FAILED(ListsSize(!m_bMp4Form, &ui32Lists));
    uint32_t ui32Fixed = 2 + (m_bUrlFlag ? 0 : kProfileLevelCount);
    if (ui32Lists > UINT32_MAX - ui32Fixed) {
        return MP4ErrDescriptorSize;
    }
    m_ui32Size = ui32Fixed + ui32Lists;
    return MP4ErrNone;
}

MP4Err CInitialObjectDescriptor::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Dump(i32Indent));
    DumpLine(i32Indent, "OD_ID: %d\n", int(m_ui16ObjectDescriptorId));
    DumpLine(i32Indent, "URLFlag: %s\n", TrueFalse(m_bUrlFlag));
    DumpLine(i32Indent, "IncludeInlineProfileLevelFlag: %s\n",
             TrueFalse(m_bIncludeInlineProfileLevelFlag));
    if (!m_bUrlFlag) {
        DumpLine(i32Indent, "ODProfileLevelIndication: 0x%02x\n", m_ui8OdProfileLevel);
        DumpLine(i32Indent, "SceneProfileLevelIndication: 0x%02x\n", m_ui8SceneProfileLevel);
        DumpLine(i32Indent, "AudioProfileLevelIndication: 0x%02x\n", m_ui8AudioProfileLevel);
        DumpLine(i32Indent, "VisualProfileLevelIndication: 0x%02x\n", m_ui8VisualProfileLevel);
        DumpLine(i32Indent, "GraphicsProfileLevelIndication: 0x%02x\n", m_ui8GraphicsProfileLevel);
    }
    return DumpUrlAndLists(i32Indent);
}

// Reduces any nonzero value to 1. Switching the flag keeps the URL, the levels and the lists in
// memory; it just selects which of them count for size, output and dump.
MP4Err CInitialObjectDescriptor::SetUrlFlag(uint32_t bUrlFlag)
{
    m_bUrlFlag = bUrlFlag ? 1 : 0;
    return MP4ErrNone;
}

// Generates one setter and getter pair per level. Name is pasted into the method names and Member
// is the field used, so an argument pair naming different levels would compile and silently swap
// them. Any 8-bit value is accepted.
#define MP4_PROFILE_LEVEL_ACCESSORS(Name, Member)                                \
    MP4Err CInitialObjectDescriptor::Set##Name##ProfileLevel(uint8_t ui8Level)   \
    {                                                                            \
        Member = ui8Level;                                                       \
        return MP4ErrNone;                                                       \
    }                                                                            \
    MP4Err CInitialObjectDescriptor::Get##Name##ProfileLevel(uint8_t* pui8Level) \
    {                                                                            \
        *pui8Level = Member;                                                     \
        return MP4ErrNone;                                                       \
    }

MP4_PROFILE_LEVEL_ACCESSORS(Od, m_ui8OdProfileLevel)
MP4_PROFILE_LEVEL_ACCESSORS(Scene, m_ui8SceneProfileLevel)
MP4_PROFILE_LEVEL_ACCESSORS(Audio, m_ui8AudioProfileLevel)
MP4_PROFILE_LEVEL_ACCESSORS(Visual, m_ui8VisualProfileLevel)
MP4_PROFILE_LEVEL_ACCESSORS(Graphics, m_ui8GraphicsProfileLevel)

#undef MP4_PROFILE_LEVEL_ACCESSORS

MP4Err CInitialObjectDescriptor::SetMp4Form(uint32_t bMp4Form)
{
    // Flag and tag have to change together: the flag selects the kind of ES entry, while the tag
    // tells a later reader which kind to expect. Entries already in the list are not converted, so
    // the form should be chosen before any are added.
    m_bMp4Form = bMp4Form ? 1 : 0;
    m_ui32Tag = m_bMp4Form ? kDescriptorTagMp4Iod : kDescriptorTagInitialObject;
    return MP4ErrNone;
}

// Adds a reference to a track by its ID. The plain form holds full ES descriptors instead, so it
// answers MP4ErrInvalidState. The same track ID may be added twice, as no duplicate check is made
// here.
MP4Err CInitialObjectDescriptor::AddEsIdInc(uint32_t ui32TrackId)
{
    if (!m_bMp4Form) {
        return MP4ErrInvalidState;
    }
    CEsIdIncDescriptor* pEsIdInc = new (std::nothrow) CEsIdIncDescriptor();
    if (pEsIdInc == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pEsIdInc->SetTrackId(ui32TrackId);
    if (err == MP4ErrNone) {
        err = AppendToEsList(pEsIdInc);
    }
    // The list did not take the new entry, so it is still owned here and would leak without this
    // delete.
    if (err != MP4ErrNone) {
        delete pEsIdInc;
    }
    return err;
}

// Counterpart of AddEsIdInc for the plain form. The list owns the descriptor after success; after
// any error, including the wrong form, the caller still does.
MP4Err CInitialObjectDescriptor::AddEsDescriptor(CEsDescriptor* pEsDescriptor)
{
    if (m_bMp4Form) {
        return MP4ErrInvalidState;
    }
    if (pEsDescriptor == nullptr) {
        return MP4ErrInvalidParameter;
    }
    return AppendToEsList(pEsDescriptor);
}

MP4Err CInitialObjectDescriptor::GetEsDescriptor(uint32_t ui32Occurrence,
                                                 CEsDescriptor** ppEsDescriptor)
{
    if (m_bMp4Form) {
        return MP4ErrInvalidState;
    }
    return FindEsDescriptor(ui32Occurrence, ppEsDescriptor);
}

// ---------------------------------------------------------------------------
// CObjectDescriptor: ObjectDescriptorID (10), URL_Flag (1), reserved (5,
// written as ones); with the URL flag URLlength and URLstring; without it the
// ES list (ES_ID_Ref for tag 0x11, ES descriptors for tag 0x01) and the OCI
// list; then the extension list.

CObjectDescriptor::CObjectDescriptor() : CObjectDescriptorBase(kDescriptorTagMp4Od) {}

// The tag is carried over from the generic descriptor, and Read depends on it to tell the two
// forms apart.
CObjectDescriptor::CObjectDescriptor(const CDescriptor& generic) : CObjectDescriptorBase(generic) {}

MP4Err CObjectDescriptor::Read(CStorage* pStorage)
{
    uint8_t ui8Low6 = 0;
    MP4_RETURN_IF_FAILED(ReadIdAndFlags(pStorage, &ui8Low6));
    if (m_bUrlFlag) {
        MP4_RETURN_IF_FAILED(ReadUrl(pStorage));
    }
    // This class has no form flag; the tag itself decides. Tag 0x11 collects ES_ID_Ref children,
    // any other tag collects ES descriptors, and children of the kind not asked for are dropped.
    return ReadAndSortChildren(
        pStorage, m_ui32Tag == kDescriptorTagMp4Od ? kDescriptorTagEsIdRef : kDescriptorTagEs);
}

// Like IodFlagsByte but with five reserved ones, as this class has no inline flag. ID bits 0x40
// give 0x5F without a URL and 0x7F with one.
static uint8_t OdFlagsByte(uint8_t ui8IdLowBits, uint32_t bUrl)
{
    return uint8_t(ui8IdLowBits | (bUrl ? 0x20 : 0) | 0x1F);
}

MP4Err CObjectDescriptor::Write(CStorage* pStorage)
{
    // Checked first, so that a refused descriptor writes nothing.
    if (!m_bUrlFlag && m_esDescriptors == nullptr) {
        return MP4ErrBadDescriptor;
    }
    MP4_RETURN_IF_FAILED(CDescriptor::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(IdHighByte()));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(OdFlagsByte(IdLowBits(), m_bUrlFlag)));
    return WriteUrlAndLists(pStorage);
}

MP4Err CObjectDescriptor::WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    // Repeats the test of Write, before the base call stores anything. Unlike the initial object
    // descriptor, this class needs an ES list in both forms.
    if (!m_bUrlFlag && m_esDescriptors == nullptr) {
        return MP4ErrBadDescriptor;
    }
    MP4_RETURN_IF_FAILED(CDescriptor::WriteToBuffer(ppBuffer, pui32Room));
    if (*pui32Room < 2) {
        return MP4ErrBufferTooSmall;
    }
    StoreBigEndian(ppBuffer, IdHighByte(), 1);
    StoreBigEndian(ppBuffer, OdFlagsByte(IdLowBits(), m_bUrlFlag), 1);
    *pui32Room -= 2;
    return WriteUrlAndListsToBuffer(ppBuffer, pui32Room);
}

MP4Err CObjectDescriptor::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CDescriptor::CalculateSize());
    uint32_t ui32Lists = 0;
    // Passing true makes a descriptor without URL and ES list fail here as well, so the problem
    // shows up while sizes are calculated and not first when writing.
    MP4_RETURN_IF_FAILED(ListsSize(true, &ui32Lists));
    if (ui32Lists > UINT32_MAX - 2) {
        return MP4ErrDescriptorSize;
    }
    m_ui32Size = 2 + ui32Lists;
    return MP4ErrNone;
}

MP4Err CObjectDescriptor::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CDescriptor::Dump(i32Indent));
    DumpLine(i32Indent, "OD_ID: %d\n", int(m_ui16ObjectDescriptorId));
    DumpLine(i32Indent, "URLFlag: %s\n", TrueFalse(m_bUrlFlag));
    return DumpUrlAndLists(i32Indent);
}

// The tag is the whole record of the form, so changing it is enough. ES entries added earlier stay
// as they are.
MP4Err CObjectDescriptor::SetMp4Form(uint32_t bMp4Form)
{
    m_ui32Tag = bMp4Form ? kDescriptorTagMp4Od : kDescriptorTagObject;
    return MP4ErrNone;
}

// Stores a 16-bit reference index, not a track ID as AddEsIdInc does. An entry that could not be
// appended is deleted here.
MP4Err CObjectDescriptor::AddEsIdRef(uint16_t ui16RefIndex)
{
    CEsIdRefDescriptor* pEsIdRef = new (std::nothrow) CEsIdRefDescriptor();
    if (pEsIdRef == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pEsIdRef->SetRefIndex(ui16RefIndex);
    if (err == MP4ErrNone) {
        err = AppendToEsList(pEsIdRef);
    }
    if (err != MP4ErrNone) {
        delete pEsIdRef;
    }
    return err;
}

MP4Err CObjectDescriptor::AddEsDescriptor(CEsDescriptor* pEsDescriptor)
{
    if (pEsDescriptor == nullptr) {
        return MP4ErrInvalidParameter;
    }
    return AppendToEsList(pEsDescriptor);
}

MP4Err CObjectDescriptor::GetEsDescriptor(uint32_t ui32Occurrence, CEsDescriptor** ppEsDescriptor)
{
    return FindEsDescriptor(ui32Occurrence, ppEsDescriptor);
}

// ---------------------------------------------------------------------------
// "iods": version and flags, then one descriptor: an MP4 initial object
// descriptor (0x10) or an MP4 object descriptor (0x11).

static const uint8_t kNoProfileLevel = 0xFE;

CObjectDescriptorBox::CObjectDescriptorBox() : CFullBox(kIods, 0, 0) {}

CObjectDescriptorBox::CObjectDescriptorBox(const CBox& plainBox) : CFullBox(plainBox) {}

CObjectDescriptorBox::~CObjectDescriptorBox()
{
    delete m_pInitialObjectDescriptor;
    delete m_pObjectDescriptor;
}

// Reads the one descriptor the box holds. The new object is stored after all checks have passed,
// so up to that point a failure leaves the descriptors held before in place.
MP4Err CObjectDescriptorBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    CDescriptor* pDescriptor = nullptr;
    uint32_t ui32Tag = 0;
    // Bounded by the box: a descriptor claiming more than "iods" has left
    // fails before its payload is read.
    MP4_RETURN_IF_FAILED(
        CDescriptorFactory::CreateDescriptor(pStorage, &pDescriptor, &ui32Tag, m_ui64Remaining));
    CInitialObjectDescriptor* pInitial = nullptr;
    CObjectDescriptor* pObject = nullptr;
    // Tag and class are both tested because each class also serves a plain form: an initial object
    // descriptor tagged 0x02 has the right type but does not belong in this box. At most one of
    // the two pointers becomes non-null, and both refer to the same object as pDescriptor.
    if (pDescriptor->Tag() == kDescriptorTagMp4Iod) {
        pInitial = dynamic_cast<CInitialObjectDescriptor*>(pDescriptor);
    } else if (pDescriptor->Tag() == kDescriptorTagMp4Od) {
        pObject = dynamic_cast<CObjectDescriptor*>(pDescriptor);
    }
    if (pInitial == nullptr && pObject == nullptr) {
        delete pDescriptor;
        return MP4ErrBadDescriptor;
    }
    uint32_t ui32Payload = 0;
    uint32_t ui32Header = 0;
    MP4Err err = pDescriptor->GetSize(&ui32Payload, &ui32Header);
    // Header and payload are added in 64 bits, since two 32-bit sizes could wrap. The sum must fit
    // into what the box has left, otherwise the subtraction below would wrap to a huge remainder.
    uint64_t ui64Coded = uint64_t(ui32Payload) + ui32Header;
    if (err == MP4ErrNone && ui64Coded > m_ui64Remaining) {
        err = MP4ErrDescriptorSize;
    }
    if (err != MP4ErrNone) {
        delete pDescriptor;
        return err;
    }
    m_ui64Remaining -= ui64Coded;
    // Both old descriptors go, even though one new one arrives, so a box read again cannot keep an
    // initial object descriptor next to an object descriptor.
    delete m_pInitialObjectDescriptor;
    delete m_pObjectDescriptor;
    m_pInitialObjectDescriptor = pInitial;
    m_pObjectDescriptor = pObject;
    return MP4ErrNone;
}

// Single place that decides which descriptor stands for the box. The initial one wins if both are
// set, and null comes back when neither is, which Write, CalculateSize and Dump each turn into an
// error.
static CDescriptor* BoxDescriptor(CInitialObjectDescriptor* pInitial, CObjectDescriptor* pObject)
{
    if (pInitial != nullptr) {
        return pInitial;
    }
    return pObject;
}

MP4Err CObjectDescriptorBox::Write(CStorage* pStorage)
{
    CDescriptor* pDescriptor = BoxDescriptor(m_pInitialObjectDescriptor, m_pObjectDescriptor);
    // Tested before the box header is written, so a box without a descriptor puts nothing into the
    // storage.
    if (pDescriptor == nullptr) {
        return MP4ErrBadDescriptor;
    }
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    return pDescriptor->Write(pStorage);
}

MP4Err CObjectDescriptorBox::CalculateSize()
{
    CDescriptor* pDescriptor = BoxDescriptor(m_pInitialObjectDescriptor, m_pObjectDescriptor);
    if (pDescriptor == nullptr) {
        return MP4ErrInvalidStructure;
    }
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // The descriptor must calculate its own size before GetSize is asked, or the box would add a
    // stale value. The base call above has to come first too, because the descriptor is added on
    // top of the size it sets.
    MP4_RETURN_IF_FAILED(pDescriptor->CalculateSize());
    uint32_t ui32Payload = 0;
    uint32_t ui32Header = 0;
    MP4_RETURN_IF_FAILED(pDescriptor->GetSize(&ui32Payload, &ui32Header));
    m_ui64Size += uint64_t(ui32Payload) + ui32Header;
    return MP4ErrNone;
}

MP4Err CObjectDescriptorBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "{\n");
    CDescriptor* pDescriptor = BoxDescriptor(m_pInitialObjectDescriptor, m_pObjectDescriptor);
    if (pDescriptor == nullptr) {
        return MP4ErrBadDescriptor;
    }
    MP4_RETURN_IF_FAILED(pDescriptor->Dump(i32Indent + 1));
    DumpLine(i32Indent, "}\n");
    return MP4ErrNone;
}

// Fills in the initial object descriptor, creating it if needed. Calling it again resets ID, URL
// flag and levels but keeps ES entries already added. Note the parameter order: the visual level
// comes before the audio level, and swapped arguments would compile.
MP4Err CObjectDescriptorBox::SetupInitialObjectDescriptor(uint8_t ui8VisualLevel,
                                                          uint8_t ui8AudioLevel)
{
    if (m_pInitialObjectDescriptor == nullptr) {
        m_pInitialObjectDescriptor = new (std::nothrow) CInitialObjectDescriptor();
        if (m_pInitialObjectDescriptor == nullptr) {
            return MP4ErrInvalidStructure;
        }
    }
    CInitialObjectDescriptor* pIod = m_pInitialObjectDescriptor;
    MP4_RETURN_IF_FAILED(pIod->SetObjectDescriptorId(1));
    // Without the URL flag the five level bytes are part of the output; with it set, the levels
    // given here would not be written.
    MP4_RETURN_IF_FAILED(pIod->SetUrlFlag(0));
    MP4_RETURN_IF_FAILED(pIod->SetOdProfileLevel(kNoProfileLevel));
    MP4_RETURN_IF_FAILED(pIod->SetSceneProfileLevel(kNoProfileLevel));
    MP4_RETURN_IF_FAILED(pIod->SetAudioProfileLevel(ui8AudioLevel));
    MP4_RETURN_IF_FAILED(pIod->SetVisualProfileLevel(ui8VisualLevel));
    return pIod->SetGraphicsProfileLevel(kNoProfileLevel);
}

MP4Err CObjectDescriptorBox::AddEsIdInc(uint32_t ui32TrackId)
{
    // The descriptor is not created on demand: SetupInitialObjectDescriptor or Read must have
    // supplied one. A box holding just an object descriptor ends here as well.
    if (m_pInitialObjectDescriptor == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pInitialObjectDescriptor->AddEsIdInc(ui32TrackId);
}

// Succeeds even when there is none, so callers must test the returned pointer for null. The box
// keeps ownership.
MP4Err CObjectDescriptorBox::GetInitialObjectDescriptor(CInitialObjectDescriptor** ppDescriptor)
{
    *ppDescriptor = m_pInitialObjectDescriptor;
    return MP4ErrNone;
}

// Builds a box whose initial object descriptor has the default levels and no ES entries yet;
// AddEsIdInc adds them per track. The caller owns the result, and *ppBox is null after any
// failure.
MP4Err CObjectDescriptorBox::CreateForNewFile(CObjectDescriptorBox** ppBox)
{
    *ppBox = nullptr;
    CObjectDescriptorBox* pBox = new (std::nothrow) CObjectDescriptorBox();
    if (pBox == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err =
        pBox->SetupInitialObjectDescriptor(kNewFileVisualProfileLevel, kNewFileAudioProfileLevel);
    if (err != MP4ErrNone) {
        delete pBox;
        return err;
    }
    *ppBox = pBox;
    return MP4ErrNone;
}
