// Descriptor framework: the header coding of CDescriptor, the
// bounded payload reads, the factory by tag and the descriptor operations of
// BoxList.
#include "Descriptor.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "EsDescriptor.h"
#include "ObjectDescriptor.h"

// ---------------------------------------------------------------------------
// CDescriptor: tag (8 bits), size in 7-bit groups, most significant first,
// 0x80 on every byte but the last (1 to 4 bytes written, up to 5 accepted),
// then "size" payload bytes laid out by the class.

CDescriptor::CDescriptor() = default;

// Only the tag is set. The header size stays 0, which makes GetSize derive it from the payload
// size.
CDescriptor::CDescriptor(uint32_t ui32Tag) : m_ui32Tag(ui32Tag) {}

// Takes over the state left by ReadHeader, so a class's Read starts at the first payload byte with
// m_ui32Remaining already set. A member added to CDescriptor has to be copied here too, or the
// factory's typed object loses it.
CDescriptor::CDescriptor(const CDescriptor& generic)
    : CBoxListItem(),
      m_ui32Tag(generic.m_ui32Tag),
      m_ui32Size(generic.m_ui32Size),
      m_ui32HeaderSize(generic.m_ui32HeaderSize),
      m_ui32Remaining(generic.m_ui32Remaining),
      m_ui32Depth(generic.m_ui32Depth)
{
}

CDescriptor::~CDescriptor() = default;

// Shifts out 7 bits per round until nothing is left: 127 gives 1, 128 and 300 give 2, 2^28 gives
// 5. Size 0 still takes one group, hence the start at 1.
uint32_t CDescriptor::SizeGroupCount(uint32_t ui32Size)
{
    uint32_t ui32Groups = 1;
    while ((ui32Size >>= 7) != 0) {
        ++ui32Groups;
    }
    return ui32Groups;
}

// The classes in EsDescriptor.cpp override this to read their payload alone, after the factory has
// read the header. On a plain CDescriptor it reads just the header.
MP4Err CDescriptor::Read(CStorage* pStorage)
{
    return ReadHeader(pStorage, UINT64_MAX);
}

// The members are assigned after the size loop, so an error inside it leaves them unchanged. Bytes
// 03 81 2C give tag 3, size (1 << 7) | 0x2C = 172 and header size 3.
MP4Err CDescriptor::ReadHeader(CStorage* pStorage, uint64_t ui64Available)
{
    if (ui64Available < 1) {
        return MP4ErrDescriptorSize;
    }
    uint8_t ui8Tag = 0;
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&ui8Tag));
    uint32_t ui32HeaderSize = 1;
    uint32_t ui32Size = 0;
    uint8_t ui8Byte = 0;
    do {
        // The count includes the tag, so 6 means that five size bytes were read and the fifth
        // still had its continuation bit set.
        if (ui32HeaderSize > 5) {
            return MP4ErrBadDescriptor;
        }
        // Tested for each byte, because the header's length is unknown until its last byte; a byte
        // that belongs to the container's neighbour is never consumed.
        if (ui32HeaderSize + 1 > ui64Available) {
            return MP4ErrDescriptorSize;
        }
        MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&ui8Byte));
        ++ui32HeaderSize;
        // A fifth group can only add 4 bits to a 32-bit size.
        if (ui32Size > (UINT32_MAX >> 7)) {
            return MP4ErrBadDescriptor;
        }
        ui32Size = (ui32Size << 7) | (ui8Byte & 0x7F);
    } while ((ui8Byte & 0x80) != 0);
    m_ui32Tag = ui8Tag;
    m_ui32Size = ui32Size;
    m_ui32HeaderSize = ui32HeaderSize;
    m_ui32Remaining = ui32Size;
    // Summed in 64 bits: a size near UINT32_MAX plus the header would wrap in 32 bits and pass the
    // bound.
    if (uint64_t(ui32HeaderSize) + ui32Size > ui64Available) {
        return MP4ErrDescriptorSize;
    }
    return MP4ErrNone;
}

// Codes m_ui32Size as it stands, so CalculateSize has to run first after a change. The shortest
// form is written: a header read as 05 80 80 80 05 goes out as 05 05.
MP4Err CDescriptor::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(uint8_t(m_ui32Tag)));
    uint32_t ui32Groups = SizeGroupCount(m_ui32Size);
    if (ui32Groups > 4) {
        return MP4ErrDescriptorSize;
    }
    // For size 300 and two groups, i = 2 gives 2 | 0x80 = 0x82 and i = 1 gives 0x2C.
    for (uint32_t i = ui32Groups; i > 0; --i) {
        uint8_t ui8Byte = uint8_t((m_ui32Size >> (7 * (i - 1))) & 0x7F);
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(i > 1 ? uint8_t(ui8Byte | 0x80) : ui8Byte));
    }
    return MP4ErrNone;
}

// The pointer and the room move in step, so a derived class continues right behind the header with
// both values up to date.
MP4Err CDescriptor::WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    if (*pui32Room == 0) {
        return MP4ErrBufferTooSmall;
    }
    *(*ppBuffer)++ = uint8_t(m_ui32Tag);
    --*pui32Room;
    uint32_t ui32Groups = SizeGroupCount(m_ui32Size);
    if (ui32Groups > 4) {
        return MP4ErrDescriptorSize;
    }
    // The room for the whole size field is tested at once, so the loop needs no test of its own.
    if (*pui32Room < ui32Groups) {
        return MP4ErrBufferTooSmall;
    }
    for (uint32_t i = ui32Groups; i > 0; --i) {
        uint8_t ui8Byte = uint8_t((m_ui32Size >> (7 * (i - 1))) & 0x7F);
        *(*ppBuffer)++ = i > 1 ? uint8_t(ui8Byte | 0x80) : ui8Byte;
        --*pui32Room;
    }
    return MP4ErrNone;
}

// A header that was read reports the length it really had, which can exceed the shortest form;
// ReadChildren relies on this to count consumed bytes. With header size 0 the length is derived:
// size 300 gives 1 + 2 = 3.
MP4Err CDescriptor::GetSize(uint32_t* pui32Size, uint32_t* pui32HeaderSize)
{
    *pui32Size = m_ui32Size;
    if (m_ui32HeaderSize != 0) {
        *pui32HeaderSize = m_ui32HeaderSize;
    } else {
        // Capped at four groups, the most that Write and WriteToBuffer accept.
        uint32_t ui32Groups = SizeGroupCount(m_ui32Size);
        *pui32HeaderSize = 1 + (ui32Groups > 4 ? 4 : ui32Groups);
    }
    return MP4ErrNone;
}

MP4Err CDescriptor::GetTag(uint32_t* pui32Tag)
{
    *pui32Tag = m_ui32Tag;
    return MP4ErrNone;
}

MP4Err CDescriptor::GetReadSize(uint32_t* pui32Size)
{
    *pui32Size = m_ui32Remaining;
    return MP4ErrNone;
}

const char* CDescriptor::TagName(uint32_t ui32Tag)
{
    switch (ui32Tag) {
        case kDescriptorTagObject:
            return "Object descriptor";
        case kDescriptorTagInitialObject:
            return "Initial object descriptor";
        case kDescriptorTagEs:
            return "ES descriptor";
        case kDescriptorTagDecoderConfig:
            return "Decoder config descriptor";
        case kDescriptorTagDecoderSpecificInfo:
            return "Decoder specific info";
        case kDescriptorTagSlConfig:
            return "SL config descriptor";
        case kDescriptorTagEsIdInc:
            return "ES ID inc";
        case kDescriptorTagEsIdRef:
            return "ES ID ref";
        case kDescriptorTagMp4Iod:
            return "MP4 IOD";
        case kDescriptorTagMp4Od:
            return "MP4 OD";
        case kDescriptorTagIplPointerRef:
            return "IPL descriptor pointer ref";
        default:
            return "Unknown";
    }
}

MP4Err CDescriptor::Dump(int32_t i32Indent)
{
    printf("\n");
    DumpLine(i32Indent, "%s\n", TagName(m_ui32Tag));
    DumpLine(i32Indent, "Tag: 0x%02x  Size: %d\n", m_ui32Tag, int32_t(m_ui32Size));
    return MP4ErrNone;
}

// Clearing the header size makes GetSize derive the shortest header instead of reporting the one
// read. A plain CDescriptor keeps no payload bytes, so 0 is its final size; overrides call this
// first and then set their own.
MP4Err CDescriptor::CalculateSize()
{
    m_ui32Size = 0;
    m_ui32HeaderSize = 0;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// The bounded payload reads: the one place that checks a field against
// what the descriptor has left and subtracts it.

MP4Err CDescriptor::RequirePayload(uint64_t ui64Bytes) const
{
    return ui64Bytes <= m_ui32Remaining ? MP4ErrNone : MP4ErrDescriptorSize;
}

// The width is subtracted after the storage read succeeds, so a failed read leaves m_ui32Remaining
// unchanged. With 3 bytes left, a 4-byte read fails before touching the storage.
#define MP4_READ_DESCRIPTOR_PAYLOAD(Name, StorageRead, Type, Width) \
    MP4Err CDescriptor::Name(CStorage* pStorage, Type* pValue)      \
    {                                                               \
        MP4_RETURN_IF_FAILED(RequirePayload(Width));                \
        MP4_RETURN_IF_FAILED(pStorage->StorageRead(pValue));        \
        m_ui32Remaining -= Width;                                   \
        return MP4ErrNone;                                          \
    }

MP4_READ_DESCRIPTOR_PAYLOAD(ReadPayloadUInt8, ReadUInt8, uint8_t, 1)
MP4_READ_DESCRIPTOR_PAYLOAD(ReadPayloadUInt16, ReadUInt16, uint16_t, 2)
MP4_READ_DESCRIPTOR_PAYLOAD(ReadPayloadUInt24, ReadUInt24, uint32_t, 3)
MP4_READ_DESCRIPTOR_PAYLOAD(ReadPayloadUInt32, ReadUInt32, uint32_t, 4)
MP4_READ_DESCRIPTOR_PAYLOAD(ReadPayloadUInt64, ReadUInt64, uint64_t, 8)

#undef MP4_READ_DESCRIPTOR_PAYLOAD

MP4Err CDescriptor::ReadPayloadBytes(CStorage* pStorage, void* pBuffer, uint32_t ui32Count)
{
    // A count of 0 succeeds without a storage call. Otherwise pBuffer must hold ui32Count bytes,
    // which cannot be tested here.
    MP4_RETURN_IF_FAILED(RequirePayload(ui32Count));
    if (ui32Count > 0) {
        MP4_RETURN_IF_FAILED(pStorage->ReadBytes32(pBuffer, ui32Count));
    }
    m_ui32Remaining -= ui32Count;
    return MP4ErrNone;
}

// Skipping counts as consumption, so m_ui32Remaining keeps matching the storage position.
MP4Err CDescriptor::SkipPayload(CStorage* pStorage, uint32_t ui32Count)
{
    MP4_RETURN_IF_FAILED(RequirePayload(ui32Count));
    if (ui32Count > 0) {
        MP4_RETURN_IF_FAILED(pStorage->Skip(ui32Count));
    }
    m_ui32Remaining -= ui32Count;
    return MP4ErrNone;
}

MP4Err CDescriptor::SkipRemainingPayload(CStorage* pStorage)
{
    return SkipPayload(pStorage, m_ui32Remaining);
}

MP4Err CDescriptor::ReadChildDescriptors(CStorage* pStorage, BoxList** ppChildren)
{
    // The list is created even when no payload is left, so *ppChildren is not null after a
    // success; CEsDescriptor::Read uses it without a test.
    if (*ppChildren == nullptr) {
        *ppChildren = new (std::nothrow) BoxList(this);
        if (*ppChildren == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    // The list counts down this descriptor's own m_ui32Remaining, which is 0 once the children are
    // read.
    return (*ppChildren)->ReadChildren(pStorage, &m_ui32Remaining);
}

// ---------------------------------------------------------------------------
// CDescriptorFactory: one table from tag to the from-generic constructor.

namespace {

// Gives the constructors of different classes one function signature, as the table needs. The
// result is null when memory runs out.
template <class T>
CDescriptor* CreateFromGeneric(const CDescriptor& generic)
{
    return new (std::nothrow) T(generic);
}

struct DescriptorClass {
    uint32_t ui32Tag;
    CDescriptor* (*pfnCreate)(const CDescriptor& generic);
};

// Tags 0x01 and 0x11 share a class, as do 0x02 and 0x10; the tag taken over from the generic
// object tells them apart.
const DescriptorClass kDescriptorClasses[] = {
    {kDescriptorTagEs, CreateFromGeneric<CEsDescriptor>},
    {kDescriptorTagDecoderConfig, CreateFromGeneric<CDecoderConfigDescriptor>},
    {kDescriptorTagDecoderSpecificInfo, CreateFromGeneric<CDecoderSpecificInfo>},
    {kDescriptorTagSlConfig, CreateFromGeneric<CSlConfigDescriptor>},
    {kDescriptorTagObject, CreateFromGeneric<CObjectDescriptor>},
    {kDescriptorTagMp4Od, CreateFromGeneric<CObjectDescriptor>},
    {kDescriptorTagInitialObject, CreateFromGeneric<CInitialObjectDescriptor>},
    {kDescriptorTagMp4Iod, CreateFromGeneric<CInitialObjectDescriptor>},
    {kDescriptorTagEsIdInc, CreateFromGeneric<CEsIdIncDescriptor>},
    {kDescriptorTagEsIdRef, CreateFromGeneric<CEsIdRefDescriptor>},
};

}  // namespace

// A generic object reads the header, its tag picks the class, and the class object takes over the
// header state and reads the payload. Children come back here through ReadChildDescriptors and
// BoxList::ReadChildren, one level deeper.
MP4Err CDescriptorFactory::CreateDescriptor(CStorage* pStorage, CDescriptor** ppDescriptor,
                                            uint32_t* pui32Tag, uint64_t ui64Available,
                                            uint32_t ui32Depth)
{
    *ppDescriptor = nullptr;
    // Refused before a byte is read: depth 32 passes, 33 does not.
    if (ui32Depth > kMaxDescriptorDepth) {
        return MP4ErrInvalidStructure;
    }
    CDescriptor* pGeneric = new (std::nothrow) CDescriptor();
    if (pGeneric == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pGeneric->ReadHeader(pStorage, ui64Available);
    if (err != MP4ErrNone) {
        delete pGeneric;
        return err;
    }
    // Must be set before pfnCreate copies the generic object, because ReadChildren derives the
    // children's depth from their owner.
    pGeneric->m_ui32Depth = ui32Depth;
    *pui32Tag = pGeneric->m_ui32Tag;

    for (const DescriptorClass& descriptorClass : kDescriptorClasses) {
        if (descriptorClass.ui32Tag != pGeneric->m_ui32Tag) {
            continue;
        }
        CDescriptor* pDescriptor = descriptorClass.pfnCreate(*pGeneric);
        // The new object has its own copy of the header state, so the generic one is freed whether
        // or not the creation worked.
        delete pGeneric;
        if (pDescriptor == nullptr) {
            return MP4ErrOutOfMemory;
        }
        err = pDescriptor->Read(pStorage);
        // Whatever the class left of its payload is skipped, so the storage
        // stands at the descriptor's end.
        if (err == MP4ErrNone) {
            err = pDescriptor->SkipRemainingPayload(pStorage);
        }
        if (err != MP4ErrNone) {
            delete pDescriptor;
            return err;
        }
        *ppDescriptor = pDescriptor;
        return MP4ErrNone;
    }

    // No class: the payload is skipped and the generic descriptor stays.
    *pui32Tag = 0;
    // The object keeps the tag and size that were read, although *pui32Tag reports 0.
    err = pGeneric->SkipRemainingPayload(pStorage);
    if (err != MP4ErrNone) {
        delete pGeneric;
        return err;
    }
    *ppDescriptor = pGeneric;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Descriptor operations of BoxList. A list whose owner is a descriptor holds
// descriptors only; an item that is not one is refused with
// MP4ErrInvalidState instead of being misread.

static MP4Err AsDescriptor(CBoxListItem* pItem, CDescriptor** ppDescriptor)
{
    *ppDescriptor = dynamic_cast<CDescriptor*>(pItem);
    return *ppDescriptor != nullptr ? MP4ErrNone : MP4ErrInvalidState;
}

MP4Err BoxList::WriteDescriptor(CBoxListItem* pItem, CStorage* pStorage)
{
    CDescriptor* pDescriptor = nullptr;
    MP4_RETURN_IF_FAILED(AsDescriptor(pItem, &pDescriptor));
    return pDescriptor->Write(pStorage);
}

// Occurrences count from 1, and 0 is taken as 1. An item that is no descriptor ends the search
// with an error if it comes before the match.
MP4Err BoxList::FindByTag(uint32_t ui32Tag, CDescriptor** ppDescriptor, uint32_t ui32Occurrence)
{
    *ppDescriptor = nullptr;
    if (ui32Occurrence == 0) {
        ui32Occurrence = 1;
    }
    uint32_t ui32Matches = 0;
    for (BoxListNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        CDescriptor* pDescriptor = nullptr;
        MP4_RETURN_IF_FAILED(AsDescriptor(pNode->pItem, &pDescriptor));
        if (pDescriptor->Tag() == ui32Tag && ++ui32Matches == ui32Occurrence) {
            *ppDescriptor = pDescriptor;
            return MP4ErrNone;
        }
    }
    return MP4ErrNotAvailable;
}

// A child takes at least 2 bytes (tag and one size byte), so each round makes progress. On failure
// the children appended so far stay in the list.
MP4Err BoxList::ReadChildren(CStorage* pStorage, uint32_t* pui32Remaining)
{
    // A list without an owner descriptor, or with one built in memory (depth 0), gives its
    // children depth 1.
    uint32_t ui32Depth = (m_pOwnerDescriptor != nullptr ? m_pOwnerDescriptor->m_ui32Depth : 0) + 1;
    while (*pui32Remaining > 0) {
        CDescriptor* pChild = nullptr;
        uint32_t ui32Tag = 0;
        // Bounded by what the parent has left: a child claiming more fails
        // with MP4ErrDescriptorSize before its payload is read.
        MP4_RETURN_IF_FAILED(CDescriptorFactory::CreateDescriptor(pStorage, &pChild, &ui32Tag,
                                                                  *pui32Remaining, ui32Depth));
        // After a successful Append the list owns the child, so the later error returns must not
        // delete it.
        MP4Err err = Append(pChild);
        if (err != MP4ErrNone) {
            delete pChild;
            return err;
        }
        uint32_t ui32Size = 0;
        uint32_t ui32HeaderSize = 0;
        MP4_RETURN_IF_FAILED(pChild->GetSize(&ui32Size, &ui32HeaderSize));
        // With 20 bytes left, a child of 2 header and 13 payload bytes takes 15 and leaves 5 for
        // the next one.
        uint64_t ui64Whole = uint64_t(ui32HeaderSize) + ui32Size;
        if (ui64Whole > *pui32Remaining) {
            return MP4ErrDescriptorSize;
        }
        *pui32Remaining -= uint32_t(ui64Whole);
    }
    return MP4ErrNone;
}

// CalculateSize runs before GetSize so that changes in memory count; a descriptor with children
// comes back here for its own list. *pui32Total is set on success only.
MP4Err BoxList::TotalSize(uint32_t* pui32Total)
{
    uint64_t ui64Total = 0;
    for (BoxListNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        CDescriptor* pDescriptor = nullptr;
        MP4_RETURN_IF_FAILED(AsDescriptor(pNode->pItem, &pDescriptor));
        MP4_RETURN_IF_FAILED(pDescriptor->CalculateSize());
        uint32_t ui32Size = 0;
        uint32_t ui32HeaderSize = 0;
        MP4_RETURN_IF_FAILED(pDescriptor->GetSize(&ui32Size, &ui32HeaderSize));
        ui64Total += uint64_t(ui32HeaderSize) + ui32Size;
        if (ui64Total > UINT32_MAX) {
            return MP4ErrDescriptorSize;
        }
    }
    *pui32Total = uint32_t(ui64Total);
    return MP4ErrNone;
}

// Recalculates each child's size, then tests the room for the whole child before its first byte is
// written. Children already written stay in the buffer if a later one fails.
MP4Err BoxList::WriteAllToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    for (BoxListNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        CDescriptor* pDescriptor = nullptr;
        MP4_RETURN_IF_FAILED(AsDescriptor(pNode->pItem, &pDescriptor));
        MP4_RETURN_IF_FAILED(pDescriptor->CalculateSize());
        uint32_t ui32Size = 0;
        uint32_t ui32HeaderSize = 0;
        MP4_RETURN_IF_FAILED(pDescriptor->GetSize(&ui32Size, &ui32HeaderSize));
        if (*pui32Room < uint64_t(ui32HeaderSize) + ui32Size) {
            return MP4ErrBufferTooSmall;
        }
        MP4_RETURN_IF_FAILED(pDescriptor->WriteToBuffer(ppBuffer, pui32Room));
    }
    return MP4ErrNone;
}

MP4Err BoxList::DumpDescriptors(int32_t i32Indent)
{
    for (BoxListNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        CDescriptor* pDescriptor = nullptr;
        MP4_RETURN_IF_FAILED(AsDescriptor(pNode->pItem, &pDescriptor));
        MP4_RETURN_IF_FAILED(pDescriptor->Dump(i32Indent));
    }
    return MP4ErrNone;
}

// Moves the descriptors whose tag lies in the inclusive range into a new list, which is handed to
// the caller. No match gives an empty list, not an error.
MP4Err BoxList::ExtractByTagRange(BoxList** ppList, int32_t i32LowestTag, int32_t i32HighestTag)
{
    *ppList = nullptr;
    BoxList* pList = new (std::nothrow) BoxList(m_pOwnerDescriptor);
    if (pList == nullptr) {
        return MP4ErrOutOfMemory;
    }
    pList->m_pOwnerBox = m_pOwnerBox;
    uint32_t ui32Position = 1;
    while (ui32Position <= m_ui32Count) {
        CBoxListItem* pItem = nullptr;
        CDescriptor* pDescriptor = nullptr;
        MP4Err err = GetAt(ui32Position, &pItem);
        if (err == MP4ErrNone) {
            err = AsDescriptor(pItem, &pDescriptor);
        }
        if (err != MP4ErrNone) {
            delete pList;
            return err;
        }
        // Widened to a signed 64-bit value, because comparing a uint32_t tag with a negative
        // int32_t bound would turn the bound into a large unsigned number.
        int64_t i64Tag = pDescriptor->Tag();
        if (i64Tag < i32LowestTag || i64Tag > i32HighestTag) {
            ++ui32Position;
            continue;
        }
        // The position is not raised after a removal, since the next item moves up into it: with
        // tags 3, 4, 5 and the range 3 to 4, position 1 is removed twice.
        BoxListNode* pNode = nullptr;
        err = RemoveAt(ui32Position, &pNode);
        if (err == MP4ErrNone) {
            err = pList->AppendNode(pNode);
        }
        if (err != MP4ErrNone) {
            delete pList;
            return err;
        }
    }
    *ppList = pList;
    return MP4ErrNone;
}
