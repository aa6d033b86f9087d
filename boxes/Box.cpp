/*
 * Implements the shared machinery of the box tree: reading and writing headers, bounded payload
 * reads, containers that own their children, and conversion between a box and a byte buffer.
 * Reading runs top down: ReadHeader sets the remaining count, the payload helpers draw it down,
 * and a container passes it to BoxList::ReadAll, which gets its children from
 * CBoxFactory::CreateBox. Writing takes two passes: CalculateSize adds up sizes from the children
 * to the parent, then Write emits the header and the content in list order, so CalculateSize has
 * to come first. Dumps go to stdout and share a per-thread entry limit.
 */
#include "Box.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "../storage/Platform.h"

// A zero or negative indent prints nothing.
void DumpIndent(int32_t i32Indent)
{
    for (int32_t i = 0; i < i32Indent; ++i) {
        fputs("  ", stdout);
    }
}

void DumpLine(int32_t i32Indent, const char* pszFormat, ...)
{
    DumpIndent(i32Indent);
    va_list args;
    va_start(args, pszFormat);
    vprintf(pszFormat, args);
    va_end(args);
}

namespace {

// Each thread starts with kDumpedEntries and changes only its own copy, so a CDumpEntryLimit on
// one thread has no effect on dumps running on another.
thread_local uint32_t t_ui32DumpEntryLimit = kDumpedEntries;

}  // namespace

uint32_t DumpEntryLimit()
{
    return t_ui32DumpEntryLimit;
}

// Saves the old limit in the initialiser list, before the body overwrites it. Scopes can nest:
// with 10 in force, an inner scope of 0 prints every entry and its end brings back 10. That holds
// only if the objects die in reverse order of creation and on the thread that made them.
CDumpEntryLimit::CDumpEntryLimit(uint32_t ui32Limit) : m_ui32Saved(t_ui32DumpEntryLimit)
{
    t_ui32DumpEntryLimit = ui32Limit;
}

CDumpEntryLimit::~CDumpEntryLimit()
{
    t_ui32DumpEntryLimit = m_ui32Saved;
}

// Shifts out the highest byte first, so 0x6D6F6F76 prints as "moov". Bytes go out as they are,
// printable or not.
void DumpFourCC(uint32_t ui32Code)
{
    printf("%c%c%c%c", int((ui32Code >> 24) & 0xFF), int((ui32Code >> 16) & 0xFF),
           int((ui32Code >> 8) & 0xFF), int(ui32Code & 0xFF));
}

static const uint32_t kUuid = Mp4FourCC("uuid");

// ---------------------------------------------------------------------------
// CBox: size (32 bits; 1 = largesize follows, 0 = to the end of the file),
// type, [largesize 64 bits], ["uuid": 16-byte user type], payload.

CBox::CBox() = default;

// The size starts at the 8 header bytes and grows to 24 only once the user type is really held. A
// constructor cannot return an error, so a failed allocation leaves m_pUserType null; for a "uuid"
// box Write then reports MP4ErrInvalidState.
CBox::CBox(uint32_t ui32Type, const uint8_t* pUserType) : m_ui64Size(8), m_ui32Type(ui32Type)
{
    if (pUserType != nullptr) {
        m_pUserType = new (std::nothrow) uint8_t[16];
        if (m_pUserType != nullptr) {
            memcpy(m_pUserType, pUserType, 16);
            m_ui64Size += 16;
        }
    }
}

// The user type is left out on purpose of ownership: each box deletes its own array, so copying
// the pointer would free it twice. A class that needs the 16 bytes has to copy them itself, as
// CRawBox does.
CBox::CBox(const CBox& plainBox) : CBoxListItem()
{
    TakeHeader(plainBox);
}

// Leaves m_pUserType as it was. The remaining count is taken over too, so the storage must still
// stand where the plain box's header ended when the payload reads begin.
void CBox::TakeHeader(const CBox& plainBox)
{
    m_ui64Size = plainBox.m_ui64Size;
    m_ui32Type = plainBox.m_ui32Type;
    m_ui64Remaining = plainBox.m_ui64Remaining;
    m_bSizeFromHeader = plainBox.m_bSizeFromHeader;
    m_ui32Depth = plainBox.m_ui32Depth;
}

CBox::~CBox()
{
    delete[] m_pUserType;
}

// Passes the largest possible value as the available count, so the size is not held against any
// enclosing box here.
MP4Err CBox::Read(CStorage* pStorage)
{
    return ReadHeader(pStorage, UINT64_MAX);
}

// Turns the three size forms into one whole-box size, then checks it against the header length and
// the available bytes before anything relies on it. On success the storage stands at the first
// payload byte and m_ui64Remaining holds the payload length.
MP4Err CBox::ReadHeader(CStorage* pStorage, uint64_t ui64Available)
{
    // Size and type in one read: a file of fragments has millions of boxes.
    uint64_t ui64SizeAndType = 0;
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt64(&ui64SizeAndType));
    // The first four bytes of the big-endian word are the size, the last four the type:
    // 0x000000186D6F6F76 gives size 24 and type "moov".
    uint32_t ui32Size = uint32_t(ui64SizeAndType >> 32);
    m_ui32Type = uint32_t(ui64SizeAndType);
    uint64_t ui64HeaderLength = 8;
    if (ui32Size == 1) {
        // The 8 bytes of largesize must also belong to the enclosing box, so this is checked
        // before they are read.
        if (ui64Available < 16) {
            return MP4ErrBadBoxSize;
        }
        MP4_RETURN_IF_FAILED(pStorage->ReadUInt64(&m_ui64Size));
        ui64HeaderLength = 16;
    } else if (ui32Size == 0) {
        uint64_t ui64Position = 0;
        uint64_t ui64Total = 0;
        MP4_RETURN_IF_FAILED(pStorage->Tell(&ui64Position));
        MP4_RETURN_IF_FAILED(pStorage->GetSize(&ui64Total));
        // Tell is already past the 8 header bytes, hence the + 8. In a file of 1000 bytes with the
        // box at 900, the position is 908 and the size 1000 - 908 + 8 = 100. A position beyond the
        // end gives 0, which the length check below refuses.
        m_ui64Size = ui64Total >= ui64Position ? ui64Total - ui64Position + 8 : 0;
    } else {
        m_ui64Size = ui32Size;
    }
    if (m_ui32Type == kUuid) {
        // The user type has to fit both the enclosing box and this box's own size: at least 24
        // bytes with a 32-bit size, 32 with a largesize.
        if (ui64Available < ui64HeaderLength + 16 || m_ui64Size < ui64HeaderLength + 16) {
            return MP4ErrBadBoxSize;
        }
        // A box object may read a second header, so an earlier user type is freed first.
        delete[] m_pUserType;
        m_pUserType = new (std::nothrow) uint8_t[16];
        if (m_pUserType == nullptr) {
            return MP4ErrOutOfMemory;
        }
        MP4_RETURN_IF_FAILED(pStorage->ReadBytes32(m_pUserType, 16));
        ui64HeaderLength += 16;
    }
    // The lower bound also keeps the subtraction below from wrapping: a stored size of 5 is less
    // than the 8 bytes already read.
    if (m_ui64Size < ui64HeaderLength || m_ui64Size > ui64Available) {
        return MP4ErrBadBoxSize;
    }
    m_ui64Remaining = m_ui64Size - ui64HeaderLength;
    // The stored size now includes any largesize field, which tells GetSize not to add 8 for it
    // again.
    m_bSizeFromHeader = 1;
    return MP4ErrNone;
}

// Emits only the header; derived classes call it first and add their content. CalculateSize has to
// run before each Write, because it leaves the largesize field out of m_ui64Size and this method
// adds those 8 bytes to the member itself.
MP4Err CBox::Write(CStorage* pStorage)
{
    // The largest size that fits the 32-bit field is 0xFFFFFFFF. One byte more, 0x100000000, is
    // written as the marker 1, the type, and then a 64-bit size of 0x100000008.
    if (m_ui64Size > 0xFFFFFFFFu) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(1));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32Type));
        m_ui64Size += 8;
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt64(m_ui64Size));
    } else {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(uint32_t(m_ui64Size)));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32Type));
    }
    if (m_ui32Type == kUuid) {
        if (m_pUserType == nullptr) {
            return MP4ErrInvalidState;
        }
        MP4_RETURN_IF_FAILED(pStorage->WriteBytes(m_pUserType, 16));
    }
    return MP4ErrNone;
}

MP4Err CBox::Dump(int32_t i32Indent)
{
    printf("\n");
    DumpIndent(i32Indent);
    printf("Box type = ");
    DumpFourCC(m_ui32Type);
    printf("  Size = " MP4_FMT_U64 "\n", m_ui64Size);
    if (m_ui32Type == kUuid && m_pUserType != nullptr) {
        // The 16 bytes as four big-endian 32-bit words, in file order.
        uint32_t aui32Words[4];
        for (int i = 0; i < 4; ++i) {
            const uint8_t* p = m_pUserType + 4 * i;
            aui32Words[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                            (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        }
        DumpLine(i32Indent, "User type = %x%x%x%x\n", aui32Words[0], aui32Words[1], aui32Words[2],
                 aui32Words[3]);
    }
    return MP4ErrNone;
}

// Starts again from the bare header, so derived classes call it first and add their own bytes, and
// repeated calls do not pile up. 24 is the 8-byte header plus the 16-byte user type.
MP4Err CBox::CalculateSize()
{
    m_ui64Size = m_ui32Type == kUuid ? 24 : 8;
    m_bSizeFromHeader = 0;
    return MP4ErrNone;
}

// Gives the size the box takes up in the file. A computed size above 32 bits lacks the largesize
// field, so 0x100000000 is reported as 0x100000008; a size read from a header is already complete.
MP4Err CBox::GetSize(uint64_t* pui64Size)
{
    *pui64Size = m_ui64Size;
    if (!m_bSizeFromHeader && m_ui64Size > 0xFFFFFFFFu) {
        *pui64Size += 8;
    }
    return MP4ErrNone;
}

MP4Err CBox::GetType(uint32_t* pui32Type) const
{
    *pui32Type = m_ui32Type;
    return MP4ErrNone;
}

MP4Err CBox::GetRemainingSize(uint64_t* pui64Remaining) const
{
    *pui64Remaining = m_ui64Remaining;
    return MP4ErrNone;
}

// Compares without adding or subtracting, so no count can wrap. A request for 0 bytes passes even
// when the payload is used up.
MP4Err CBox::RequirePayload(uint64_t ui64Bytes) const
{
    return ui64Bytes <= m_ui64Remaining ? MP4ErrNone : MP4ErrBadBoxSize;
}

// Defines one bounded read for each field width. The count goes down only after the storage read
// has succeeded, and a field that does not fit is refused before the storage is touched. Width has
// to match the number of bytes StorageRead consumes, or m_ui64Remaining drifts away from the
// storage position.
#define MP4_READ_PAYLOAD(Name, StorageRead, Type, Width)     \
    MP4Err CBox::Name(CStorage* pStorage, Type* pValue)      \
    {                                                        \
        MP4_RETURN_IF_FAILED(RequirePayload(Width));         \
        MP4_RETURN_IF_FAILED(pStorage->StorageRead(pValue)); \
        m_ui64Remaining -= Width;                            \
        return MP4ErrNone;                                   \
    }

MP4_READ_PAYLOAD(ReadPayloadUInt8, ReadUInt8, uint8_t, 1)
MP4_READ_PAYLOAD(ReadPayloadUInt16, ReadUInt16, uint16_t, 2)
MP4_READ_PAYLOAD(ReadPayloadUInt24, ReadUInt24, uint32_t, 3)
MP4_READ_PAYLOAD(ReadPayloadUInt32, ReadUInt32, uint32_t, 4)
MP4_READ_PAYLOAD(ReadPayloadUInt64, ReadUInt64, uint64_t, 8)
MP4_READ_PAYLOAD(ReadPayloadInt16, ReadInt16, int16_t, 2)
MP4_READ_PAYLOAD(ReadPayloadInt32, ReadInt32, int32_t, 4)

MP4Err CBox::ReadPayloadBytes(CStorage* pStorage, void* pBuffer, uint64_t ui64Count)
{
    MP4_RETURN_IF_FAILED(RequirePayload(ui64Count));
    // A count of 0 succeeds without a storage call, so pBuffer may be null in that case.
    if (ui64Count > 0) {
        MP4_RETURN_IF_FAILED(pStorage->ReadBytes(pBuffer, ui64Count));
    }
    m_ui64Remaining -= ui64Count;
    return MP4ErrNone;
}

MP4Err CBox::SkipPayload(CStorage* pStorage, uint64_t ui64Count)
{
    MP4_RETURN_IF_FAILED(RequirePayload(ui64Count));
    if (ui64Count > 0) {
        MP4_RETURN_IF_FAILED(pStorage->Skip(ui64Count));
    }
    m_ui64Remaining -= ui64Count;
    return MP4ErrNone;
}

MP4Err CBox::ReadRestOfPayload(CStorage* pStorage, uint8_t** ppBytes, uint32_t* pui32Size)
{
    *ppBytes = nullptr;
    *pui32Size = 0;
    // The size is handed back in 32 bits, so a longer rest is refused rather than cut. The outputs
    // were cleared above and are set only on success, which leaves a caller nothing to free after
    // an error.
    if (m_ui64Remaining > UINT32_MAX) {
        return MP4ErrBadBoxSize;
    }
    const uint32_t ui32Size = uint32_t(m_ui64Remaining);
    if (ui32Size == 0) {
        return MP4ErrNone;
    }
    uint8_t* pBytes = new (std::nothrow) uint8_t[ui32Size];
    if (pBytes == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = ReadPayloadBytes(pStorage, pBytes, ui32Size);
    if (err != MP4ErrNone) {
        delete[] pBytes;
        return err;
    }
    *ppBytes = pBytes;
    *pui32Size = ui32Size;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// CRawBox: the header, then the payload bytes as read.

CRawBox::CRawBox(const CBox& plainBox) : CBox(plainBox)
{
    // The base copy leaves the user type out, so it is duplicated here. If that allocation fails
    // the pointer stays null, and Read turns it into an error.
    if (plainBox.m_pUserType != nullptr) {
        m_pUserType = new (std::nothrow) uint8_t[16];
        if (m_pUserType != nullptr) {
            memcpy(m_pUserType, plainBox.m_pUserType, 16);
        }
    }
}

CRawBox::~CRawBox()
{
    delete[] m_pPayload;
}

MP4Err CRawBox::Read(CStorage* pStorage)
{
    // Reports the allocation failure that the constructor could not return. Going on would lose
    // the 16 bytes of the user type, which Write needs.
    if (m_ui32Type == kUuid && m_pUserType == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // The box already fits what its parent (and so the file) has left: the
    // bytes held are never more than the file has.
    delete[] m_pPayload;
    // The call sets m_pPayload to null before anything can fail, so the pointer freed just above
    // does not survive an error for the destructor to free again.
    return ReadRestOfPayload(pStorage, &m_pPayload, &m_ui32PayloadSize);
}

MP4Err CRawBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    return m_ui32PayloadSize > 0 ? pStorage->WriteBytes(m_pPayload, m_ui32PayloadSize) : MP4ErrNone;
}

// The base gives 8, or 24 for "uuid", so a "uuid" box holding 20 payload bytes comes to 44.
MP4Err CRawBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    m_ui64Size += m_ui32PayloadSize;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// CFullBox: version (8 bits), flags (24 bits) after the header.

CFullBox::CFullBox(uint32_t ui32Type, uint8_t ui8Version, uint32_t ui32Flags)
    : CBox(ui32Type), m_ui8Version(ui8Version), m_ui32Flags(ui32Flags & 0xFFFFFF)
{
    // The 8-byte header plus the 4 bytes of version and flags.
    m_ui64Size = 12;
}

CFullBox::CFullBox(const CBox& plainBox) : CBox(plainBox) {}

// Expects the header to have been read already and takes the first 4 payload bytes: 0x01000007
// gives version 1 and flags 7. Derived classes find their own fields right after them.
MP4Err CFullBox::Read(CStorage* pStorage)
{
    // Version and flags make one word: one read (a file of fragments holds
    // millions of full boxes).
    uint32_t ui32Word = 0;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Word));
    m_ui8Version = uint8_t(ui32Word >> 24);
    m_ui32Flags = ui32Word & 0xFFFFFF;
    return MP4ErrNone;
}

MP4Err CFullBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(m_ui8Version));
    return pStorage->WriteUInt24(m_ui32Flags);
}

MP4Err CFullBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    DumpLine(i32Indent, "Version = %d, Flags = 0x%06x\n", int(m_ui8Version), m_ui32Flags);
    return MP4ErrNone;
}

MP4Err CFullBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    m_ui64Size += 4;
    return MP4ErrNone;
}

// The version must be known by now, so Read has to come first. Every version other than 1 takes 4
// bytes, widened with zeros.
MP4Err CFullBox::ReadPayloadVersioned(CStorage* pStorage, uint64_t* pui64Value)
{
    if (m_ui8Version == 1) {
        return ReadPayloadUInt64(pStorage, pui64Value);
    }
    uint32_t ui32Value = 0;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Value));
    *pui64Value = ui32Value;
    return MP4ErrNone;
}

// Tests the version exactly as ReadPayloadVersioned does, so both agree on the field width; a
// derived CalculateSize has to count 8 or 4 bytes by the same test. Outside version 1 the upper
// half is dropped: 0x100000005 is written as 5.
MP4Err CFullBox::WriteVersioned(CStorage* pStorage, uint64_t ui64Value)
{
    return m_ui8Version == 1 ? pStorage->WriteUInt64(ui64Value)
                             : pStorage->WriteUInt32(uint32_t(ui64Value));
}

// ---------------------------------------------------------------------------
// CContainerBox: the payload is a sequence of boxes.

CContainerBox::CContainerBox(uint32_t ui32Type, const Behaviour& behaviour)
    : CBox(ui32Type), m_behaviour(behaviour)
{
}

CContainerBox::CContainerBox(const CBox& plainBox, const Behaviour& behaviour)
    : CBox(plainBox), m_behaviour(behaviour)
{
}

// Deleting the list destroys its boxes as well, and through them the whole subtree.
CContainerBox::~CContainerBox()
{
    delete m_pChildren;
}

// EmptyIsHeaderOnly has no error code of its own and ends up as MP4ErrInvalidState here, so Write
// tests for that rule before calling.
static MP4Err EmptyResult(CContainerBox::EmptyRule iRule)
{
    return iRule == CContainerBox::EmptyIsNotAvailable ? MP4ErrNotAvailable : MP4ErrInvalidState;
}

// Works once per object: an existing list, whether read or built by AddChild, is refused rather
// than mixed with new children. After a failed read the children read so far stay in the list and
// are freed with the container.
MP4Err CContainerBox::Read(CStorage* pStorage)
{
    if (m_pChildren != nullptr) {
        return MP4ErrInvalidState;
    }
    m_pChildren = new (std::nothrow) BoxList(this);
    if (m_pChildren == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // Passing the address lets the list draw this box's own remaining count down to 0.
    return m_pChildren->ReadAll(pStorage, &m_ui64Remaining);
}

MP4Err CContainerBox::Write(CStorage* pStorage)
{
    // Checked before the header goes out, so a refused container writes nothing. The rule is about
    // a missing list; a list that exists but holds no items writes just the header.
    if (m_pChildren == nullptr && m_behaviour.iWriteEmpty != EmptyIsHeaderOnly) {
        return EmptyResult(m_behaviour.iWriteEmpty);
    }
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    return m_pChildren == nullptr ? MP4ErrNone : m_pChildren->WriteAll(pStorage);
}

MP4Err CContainerBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    return DumpChildren(i32Indent);
}

MP4Err CContainerBox::DumpChildren(int32_t i32Indent)
{
    DumpIndent(i32Indent);
    printf("{");
    if (m_pChildren == nullptr) {
        if (m_behaviour.bDumpEmptyFails) {
            return MP4ErrInvalidState;
        }
    } else {
        MP4_RETURN_IF_FAILED(m_pChildren->DumpAll(i32Indent + 1));
    }
    DumpIndent(i32Indent);
    printf("}\n");
    return MP4ErrNone;
}

// Children are sized before they are added, so their totals are fresh: two children of 20 and 12
// bytes give 8 + 32 = 40. Without a list the bare header size stands, whichever empty rule is set.
MP4Err CContainerBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    if (m_pChildren == nullptr) {
        return MP4ErrNone;
    }
    uint64_t ui64Children = 0;
    MP4_RETURN_IF_FAILED(m_pChildren->CalculateAll(&ui64Children));
    m_ui64Size += ui64Children;
    return MP4ErrNone;
}

MP4Err CContainerBox::FindChild(uint32_t ui32Type, CBox** ppBox, uint32_t ui32Index)
{
    *ppBox = nullptr;
    if (m_pChildren == nullptr) {
        return EmptyResult(m_behaviour.iFindEmpty);
    }
    // A container that does not honour the index always asks for the first match.
    return m_pChildren->FindBox(ui32Type, ppBox, m_behaviour.bHonourIndex ? ui32Index : 1);
}

// The list is created with the first child. The container owns the box only on success; after an
// error it is still the caller's to delete, as AddNewChild does.
MP4Err CContainerBox::AddChild(CBox* pBox)
{
    if (pBox == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pChildren == nullptr) {
        m_pChildren = new (std::nothrow) BoxList(this);
        if (m_pChildren == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    return m_pChildren->Append(pBox);
}

// ---------------------------------------------------------------------------
// BoxList

BoxList::BoxList(CBox* pOwner) : m_pOwnerBox(pOwner) {}

// The owner decides how the items are treated: with a descriptor owner WriteAll goes through
// WriteDescriptor, otherwise it casts the items to CBox.
BoxList::BoxList(CDescriptor* pOwner) : m_pOwnerDescriptor(pOwner) {}

// Reads the link before deleting the node that holds it. The items go too, through their virtual
// destructor, so an item must not be in two lists.
BoxList::~BoxList()
{
    BoxListNode* pNode = m_pHead;
    while (pNode != nullptr) {
        BoxListNode* pNext = pNode->pNext;
        delete pNode->pItem;
        delete pNode;
        pNode = pNext;
    }
}

// Takes ownership only on success; after an error the item is still the caller's.
MP4Err BoxList::Append(CBoxListItem* pItem)
{
    if (pItem == nullptr) {
        return MP4ErrInvalidParameter;
    }
    BoxListNode* pNode = new (std::nothrow) BoxListNode();
    if (pNode == nullptr) {
        return MP4ErrOutOfMemory;
    }
    pNode->pItem = pItem;
    return AppendNode(pNode);
}

MP4Err BoxList::InsertAt(uint32_t ui32Position, CBoxListItem* pItem)
{
    if (pItem == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (ui32Position == 0) {
        return MP4ErrInvalidIndex;
    }
    if (ui32Position > m_ui32Count + 1) {
        return MP4ErrInvalidParameter;
    }
    // The end position goes to Append, which also moves the tail. From here on a node with the
    // wanted position exists, so the walk below cannot run off the list and the tail stays as it
    // is.
    if (ui32Position == m_ui32Count + 1) {
        return Append(pItem);
    }
    BoxListNode* pNode = new (std::nothrow) BoxListNode();
    if (pNode == nullptr) {
        return MP4ErrOutOfMemory;
    }
    pNode->pItem = pItem;
    BoxListNode* pPrevious = nullptr;
    BoxListNode* pAt = m_pHead;
    while (pAt->ui32Position != ui32Position) {
        pPrevious = pAt;
        pAt = pAt->pNext;
    }
    // Inserting X at 2 into A, B, C stops with pPrevious at A and pAt at B, which gives A, X, B,
    // C. The new node has position 0 until Renumber counts the list through again.
    pNode->pNext = pAt;
    if (pPrevious == nullptr) {
        m_pHead = pNode;
    } else {
        pPrevious->pNext = pNode;
    }
    ++m_ui32Count;
    m_pCursor = nullptr;
    Renumber();
    return MP4ErrNone;
}

// Takes an existing node, such as one detached by RemoveAt, and resets its link and position.
// Earlier positions do not change, so the cursor remains valid.
MP4Err BoxList::AppendNode(BoxListNode* pNode)
{
    if (pNode == nullptr) {
        return MP4ErrInvalidParameter;
    }
    pNode->pNext = nullptr;
    pNode->ui32Position = m_ui32Count + 1;
    if (m_pTail == nullptr) {
        m_pHead = pNode;
    } else {
        m_pTail->pNext = pNode;
    }
    m_pTail = pNode;
    ++m_ui32Count;
    return MP4ErrNone;
}

// Unlinks the node without deleting it: the caller then owns both the node and its item, and can
// pass the node to AppendNode of another list.
MP4Err BoxList::RemoveAt(uint32_t ui32Position, BoxListNode** ppNode)
{
    *ppNode = nullptr;
    if (m_ui32Count == 0) {
        return MP4ErrInvalidState;
    }
    if (ui32Position == 0) {
        return MP4ErrInvalidIndex;
    }
    if (ui32Position > m_ui32Count) {
        return MP4ErrInvalidParameter;
    }
    BoxListNode* pPrevious = nullptr;
    BoxListNode* pNode = m_pHead;
    while (pNode->ui32Position != ui32Position) {
        pPrevious = pNode;
        pNode = pNode->pNext;
    }
    if (pPrevious == nullptr) {
        m_pHead = pNode->pNext;
    } else {
        pPrevious->pNext = pNode->pNext;
    }
    // When the only node goes, pPrevious is null, so head and tail both end up null.
    if (m_pTail == pNode) {
        m_pTail = pPrevious;
    }
    pNode->pNext = nullptr;
    --m_ui32Count;
    // The cursor may stand on the detached node, and a later GetAt would start from it, outside
    // the list.
    m_pCursor = nullptr;
    Renumber();
    *ppNode = pNode;
    return MP4ErrNone;
}

// The node stays and only its item changes, so positions and cursor keep their meaning. On an
// error pItem remains the caller's. It has to be a different object from the one in place, which
// is deleted.
MP4Err BoxList::ReplaceAt(uint32_t ui32Position, CBoxListItem* pItem)
{
    if (pItem == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CBoxListItem* pOld = nullptr;
    MP4_RETURN_IF_FAILED(GetAt(ui32Position, &pOld));
    // GetAt leaves the cursor on the node of the position.
    m_pCursor->pItem = pItem;
    delete pOld;
    return MP4ErrNone;
}

// Acts on the first box of the type and returns at once, so later boxes of the same type are kept.
// Removing a type that is not there succeeds.
MP4Err BoxList::SetBox(uint32_t ui32Type, CBox* pBox)
{
    for (uint32_t i = 1; i <= m_ui32Count; ++i) {
        CBox* pExisting = nullptr;
        MP4_RETURN_IF_FAILED(GetBoxAt(i, &pExisting));
        if (pExisting->Type() != ui32Type) {
            continue;
        }
        if (pBox != nullptr) {
            return ReplaceAt(i, pBox);
        }
        BoxListNode* pNode = nullptr;
        MP4_RETURN_IF_FAILED(RemoveAt(i, &pNode));
        delete pNode->pItem;
        delete pNode;
        return MP4ErrNone;
    }
    return pBox != nullptr ? Append(pBox) : MP4ErrNone;
}

// Restores the rule GetAt relies on: positions run 1, 2, 3 and so on from the head without gaps.
void BoxList::Renumber()
{
    uint32_t ui32Position = 0;
    for (BoxListNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        pNode->ui32Position = ++ui32Position;
    }
}

// Starts from the node found last when that is not past the target, so a loop over 1..Count()
// takes one step per call instead of walking from the head each time. Going back, say from 5 to 3,
// restarts at the head. Since a lookup moves m_pCursor, threads that share a list need a lock even
// for reading.
MP4Err BoxList::GetAt(uint32_t ui32Position, CBoxListItem** ppItem)
{
    *ppItem = nullptr;
    if (ui32Position == 0) {
        return MP4ErrInvalidIndex;
    }
    if (ui32Position > m_ui32Count) {
        return MP4ErrNotAvailable;
    }
    BoxListNode* pNode = m_pCursor;
    if (pNode == nullptr || pNode->ui32Position > ui32Position) {
        pNode = m_pHead;
    }
    while (pNode != nullptr && pNode->ui32Position < ui32Position) {
        pNode = pNode->pNext;
    }
    if (pNode == nullptr) {
        return MP4ErrInvalidState;
    }
    m_pCursor = pNode;
    *ppItem = pNode->pItem;
    return MP4ErrNone;
}

// The cast is unchecked, so this is for lists of boxes only. On an error the item is null and so
// is *ppBox.
MP4Err BoxList::GetBoxAt(uint32_t ui32Position, CBox** ppBox)
{
    CBoxListItem* pItem = nullptr;
    MP4Err err = GetAt(ui32Position, &pItem);
    *ppBox = static_cast<CBox*>(pItem);
    return err;
}

// Index 0 and 1 both mean the first match; index 3 skips two boxes of the type and takes the
// third. The list keeps ownership of the box found.
MP4Err BoxList::FindBox(uint32_t ui32Type, CBox** ppBox, uint32_t ui32Index)
{
    *ppBox = nullptr;
    uint32_t ui32Matches = 0;
    for (uint32_t i = 1; i <= m_ui32Count; ++i) {
        CBox* pBox = nullptr;
        MP4_RETURN_IF_FAILED(GetBoxAt(i, &pBox));
        if (pBox->Type() != ui32Type) {
            continue;
        }
        ++ui32Matches;
        if (ui32Index <= 1 || ui32Matches == ui32Index) {
            *ppBox = pBox;
            return MP4ErrNone;
        }
    }
    return MP4ErrNotAvailable;
}

// Reads children until *pui64Count is used up; the count goes down by the full size each box
// reports.
MP4Err BoxList::ReadAll(CStorage* pStorage, uint64_t* pui64Count)
{
    uint32_t ui32ContextType = m_pOwnerBox != nullptr ? m_pOwnerBox->Type() : 0;
    // Children of a top-level box (depth 1) get depth 2. The limit is tested inside the loop, so
    // an empty container at depth 32 passes, while one with bytes left would need depth 33 and is
    // refused.
    uint32_t ui32Depth = (m_pOwnerBox != nullptr ? m_pOwnerBox->m_ui32Depth : 0) + 1;
    while (*pui64Count > 0) {
        if (ui32Depth > kMaxBoxDepth) {
            return MP4ErrInvalidStructure;
        }
        // Fewer than 8 bytes cannot hold a header: inside a container they are
        // padding (the 32-bit zero that ends some "udta" boxes).
        if (m_pOwnerBox != nullptr && *pui64Count < 8) {
            MP4_RETURN_IF_FAILED(pStorage->Skip(*pui64Count));
            *pui64Count = 0;
            break;
        }
        CBox* pBox = nullptr;
        uint32_t ui32Type = 0;
        MP4_RETURN_IF_FAILED(CBoxFactory::CreateBox(pStorage, ui32ContextType, &pBox, &ui32Type,
                                                    *pui64Count, ui32Depth));
        // Appended before the size check, so that on a later error the list already owns the box
        // and frees it.
        MP4Err err = Append(pBox);
        if (err != MP4ErrNone) {
            delete pBox;
            return err;
        }
        uint64_t ui64Size = 0;
        MP4_RETURN_IF_FAILED(pBox->GetSize(&ui64Size));
        if (*pui64Count < ui64Size) {
            return MP4ErrBadBoxSize;
        }
        *pui64Count -= ui64Size;
    }
    return MP4ErrNone;
}

MP4Err BoxList::WriteAll(CStorage* pStorage)
{
    for (BoxListNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        // Children of a descriptor are not CBox objects, so the cast in the other branch must not
        // be used on them.
        if (m_pOwnerDescriptor != nullptr) {
            MP4_RETURN_IF_FAILED(WriteDescriptor(pNode->pItem, pStorage));
        } else {
            MP4_RETURN_IF_FAILED(static_cast<CBox*>(pNode->pItem)->Write(pStorage));
        }
    }
    return MP4ErrNone;
}

MP4Err BoxList::DumpAll(int32_t i32Indent)
{
    for (BoxListNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        MP4_RETURN_IF_FAILED(static_cast<CBox*>(pNode->pItem)->Dump(i32Indent));
    }
    return MP4ErrNone;
}

// CalculateSize comes first because GetSize only reports the stored value. GetSize also adds the
// largesize field of a very large child, so the parent's total includes it.
MP4Err BoxList::CalculateAll(uint64_t* pui64Total)
{
    *pui64Total = 0;
    for (BoxListNode* pNode = m_pHead; pNode != nullptr; pNode = pNode->pNext) {
        CBox* pBox = static_cast<CBox*>(pNode->pItem);
        uint64_t ui64Size = 0;
        MP4_RETURN_IF_FAILED(pBox->CalculateSize());
        MP4_RETURN_IF_FAILED(pBox->GetSize(&ui64Size));
        *pui64Total += ui64Size;
    }
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Boxes as bytes

MP4Err SerializeBox(CBox* pBox, uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer)
{
    if (pBox == nullptr || pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    MP4_RETURN_IF_FAILED(pBox->CalculateSize());
    uint64_t ui64Size = 0;
    MP4_RETURN_IF_FAILED(pBox->GetSize(&ui64Size));
    // Too large for the 32-bit result, so *pui32Size is left unset here, unlike in the next check,
    // where the caller learns the size needed.
    if (ui64Size > UINT32_MAX) {
        return MP4ErrBufferTooSmall;
    }
    *pui32Size = uint32_t(ui64Size);
    if (pBuffer == nullptr || ui64Size > ui32BufferSize) {
        return MP4ErrBufferTooSmall;
    }
    CMemoryStorage storage;
    // Opened with the computed size instead of the buffer's, so the storage covers just the bytes
    // the box is expected to fill.
    MP4_RETURN_IF_FAILED(storage.Open(pBuffer, uint32_t(ui64Size), MP4FileModeWrite));
    MP4_RETURN_IF_FAILED(pBox->Write(&storage));
    uint64_t ui64Written = 0;
    MP4_RETURN_IF_FAILED(storage.Tell(&ui64Written));
    // A box whose Write disagrees with its CalculateSize would corrupt
    // everything after it.
    return ui64Written == ui64Size ? MP4ErrNone : MP4ErrInvalidState;
}

MP4Err ParseBox(const uint8_t* pBytes, uint32_t ui32Size, uint32_t ui32ParentType,
                uint32_t ui32ExpectedType, uint32_t ui32Depth, CBox** ppBox)
{
    if (ppBox == nullptr || (pBytes == nullptr && ui32Size > 0)) {
        return MP4ErrInvalidParameter;
    }
    *ppBox = nullptr;
    // Also catches a null pBytes with size 0, so the copy below always has a source.
    if (ui32Size < 8) {
        return MP4ErrBadBoxSize;
    }
    // The storage reads from a buffer of its own: the caller's stays const.
    uint8_t* pCopy = new (std::nothrow) uint8_t[ui32Size];
    if (pCopy == nullptr) {
        return MP4ErrOutOfMemory;
    }
    memcpy(pCopy, pBytes, ui32Size);
    CBox* pBox = nullptr;
    MP4Err err = MP4ErrNone;
    {
        // The inner block ends the storage's life before the buffer it reads from is deleted.
        CMemoryStorage storage;
        err = storage.Open(pCopy, ui32Size, MP4FileModeRead);
        uint32_t ui32Type = 0;
        if (err == MP4ErrNone) {
            err = CBoxFactory::CreateBox(&storage, ui32ParentType, &pBox, &ui32Type, ui32Size,
                                         ui32Depth);
        }
        uint64_t ui64Read = 0;
        if (err == MP4ErrNone) {
            err = pBox->GetSize(&ui64Read);
        }
        // The box has to fill the bytes exactly: a 32-byte box in a 40-byte buffer is refused
        // because of the 8 bytes left over.
        if (err == MP4ErrNone && ui64Read != ui32Size) {
            err = MP4ErrBadBoxSize;
        }
        if (err == MP4ErrNone && ui32ExpectedType != 0 && pBox->Type() != ui32ExpectedType) {
            err = MP4ErrInvalidStructure;
        }
    }
    delete[] pCopy;
    if (err != MP4ErrNone) {
        // Covers a box that was read but failed a later check; when none was made the pointer is
        // null and delete does nothing.
        delete pBox;
        return err;
    }
    *ppBox = pBox;
    return MP4ErrNone;
}
