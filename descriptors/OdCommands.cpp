// Object descriptor commands: the header coding of CObjectDescriptorCommand
// and the object descriptor update, whose payload is its descriptors.
#include "OdCommands.h"

#include <stdio.h>
#include <string.h>

#include <new>

// ---------------------------------------------------------------------------
// CObjectDescriptorCommand: tag (8 bits), size in 7-bit groups, most
// significant first, 0x80 on every byte but the last (1 to 4 bytes written,
// up to 5 accepted), then "size" payload bytes.

CObjectDescriptorCommand::CObjectDescriptorCommand(uint32_t ui32Tag) : m_ui32Tag(ui32Tag) {}

CObjectDescriptorCommand::~CObjectDescriptorCommand() = default;

// Decodes into locals and stores the fields only after the last size byte, so a failed read leaves
// the command's earlier values untouched. The tag read replaces the one given to the constructor.
MP4Err CObjectDescriptorCommand::Read(CStorage* pStorage)
{
    uint8_t ui8Tag = 0;
    MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&ui8Tag));
    uint32_t ui32HeaderSize = 1;
    uint32_t ui32Size = 0;
    uint8_t ui8Byte = 0;
    do {
        // The count includes the tag byte, so 6 here means that five size bytes have been read and
        // the fifth still had 0x80 set.
        if (ui32HeaderSize > 5) {
            return MP4ErrBadCommand;
        }
        MP4_RETURN_IF_FAILED(pStorage->ReadUInt8(&ui8Byte));
        ++ui32HeaderSize;
        // A fifth group can only add 4 bits to a 32-bit size.
        if (ui32Size > (UINT32_MAX >> 7)) {
            return MP4ErrBadCommand;
        }
        // Bytes 0x81 0x00 give 1 after the first pass, then (1 << 7) | 0 = 128; the header size is
        // then 3.
        ui32Size = (ui32Size << 7) | (ui8Byte & 0x7F);
    } while ((ui8Byte & 0x80) != 0);
    m_ui32Tag = ui8Tag;
    m_ui32Size = ui32Size;
    m_ui32HeaderSize = ui32HeaderSize;
    // Starts as the whole payload. CObjectDescriptorUpdate::Read passes this field by address to
    // the reading of its children, so it has to be set before they are read.
    m_ui32Remaining = ui32Size;
    return MP4ErrNone;
}

// Writes only the header, from the stored m_ui32Size. After a change to the payload, CalculateSize
// has to run first, or the header announces the old size.
MP4Err CObjectDescriptorCommand::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(uint8_t(m_ui32Tag)));
    uint32_t ui32Groups = CDescriptor::SizeGroupCount(m_ui32Size);
    // Four groups hold 28 bits, so the largest size that can be written is 268435455.
    if (ui32Groups > 4) {
        return MP4ErrCommandSize;
    }
    for (uint32_t i = ui32Groups; i > 0; --i) {
        // Takes the groups from the top down: for size 300 in two groups, 300 >> 7 = 2 is written
        // as 0x82, then 300 & 0x7F = 44 as 0x2C.
        uint8_t ui8Byte = uint8_t((m_ui32Size >> (7 * (i - 1))) & 0x7F);
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt8(i > 1 ? uint8_t(ui8Byte | 0x80) : ui8Byte));
    }
    return MP4ErrNone;
}

// Memory counterpart of Write. The caller's pointer and room move with each byte stored, so a
// derived command can append its payload through the same two variables. After an error they may
// already have moved past the tag.
MP4Err CObjectDescriptorCommand::WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    if (*pui32Room == 0) {
        return MP4ErrBufferTooSmall;
    }
    *(*ppBuffer)++ = uint8_t(m_ui32Tag);
    --*pui32Room;
    uint32_t ui32Groups = CDescriptor::SizeGroupCount(m_ui32Size);
    // Checks the room for all size bytes at once, which is why the loop below stores them without
    // further tests.
    if (*pui32Room < ui32Groups) {
        return MP4ErrBufferTooSmall;
    }
    if (ui32Groups > 4) {
        return MP4ErrCommandSize;
    }
    for (uint32_t i = ui32Groups; i > 0; --i) {
        uint8_t ui8Byte = uint8_t((m_ui32Size >> (7 * (i - 1))) & 0x7F);
        *(*ppBuffer)++ = i > 1 ? uint8_t(ui8Byte | 0x80) : ui8Byte;
        --*pui32Room;
    }
    return MP4ErrNone;
}

MP4Err CObjectDescriptorCommand::GetSize(uint32_t* pui32Size, uint32_t* pui32HeaderSize)
{
    // Recomputed rather than taken from m_ui32HeaderSize: a command read with size bytes 0x80 0x05
    // had a 3-byte header, but Write codes the size 5 in a single byte.
    uint32_t ui32Groups = CDescriptor::SizeGroupCount(m_ui32Size);
    *pui32Size = m_ui32Size;
    *pui32HeaderSize = 1 + (ui32Groups > 4 ? 4 : ui32Groups);
    return MP4ErrNone;
}

MP4Err CObjectDescriptorCommand::GetTag(uint32_t* pui32Tag)
{
    *pui32Tag = m_ui32Tag;
    return MP4ErrNone;
}

MP4Err CObjectDescriptorCommand::GetReadSize(uint32_t* pui32Size)
{
    *pui32Size = m_ui32Remaining;
    return MP4ErrNone;
}

const char* CObjectDescriptorCommand::TagName(uint32_t ui32Tag)
{
    switch (ui32Tag) {
        case kOdCommandTagObjectDescriptorUpdate:
            return "Object descriptor update";
        case kOdCommandTagObjectDescriptorRemove:
            return "Object descriptor remove";
        case kOdCommandTagEsDescriptorUpdate:
            return "ES descriptor update";
        case kOdCommandTagEsDescriptorRemove:
            return "ES descriptor remove";
        case kOdCommandTagIpmpDescriptorUpdate:
            return "IPMP descriptor update";
        case kOdCommandTagIpmpDescriptorRemove:
            return "IPMP descriptor remove";
        case kOdCommandTagEsDescriptorRemoveRef:
            return "ES descriptor remove reference";
        default:
            return "Unknown";
    }
}

MP4Err CObjectDescriptorCommand::Dump(int32_t i32Indent)
{
    printf("\n");
    DumpLine(i32Indent, "%s\n", TagName(m_ui32Tag));
    DumpLine(i32Indent, "Tag: 0x%02x  Size: %d\n", m_ui32Tag, int32_t(m_ui32Size));
    return MP4ErrNone;
}

// The base has no payload, so the size becomes 0; a derived command calls this first and then sets
// its own total. Clearing m_ui32HeaderSize does not affect Write or GetSize, which work out the
// group count themselves.
MP4Err CObjectDescriptorCommand::CalculateSize()
{
    m_ui32Size = 0;
    m_ui32HeaderSize = 0;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// CObjectDescriptorUpdate (0x01): the payload is a sequence of descriptors,
// normally object descriptors.

CObjectDescriptorUpdate::CObjectDescriptorUpdate()
    : CObjectDescriptorCommand(kOdCommandTagObjectDescriptorUpdate),
      m_pChildren(new (std::nothrow) BoxList())
{
}

CObjectDescriptorUpdate::~CObjectDescriptorUpdate()
{
    // The list is null if its allocation failed in the constructor; deleting null does nothing.
    delete m_pChildren;
}

// The base call comes first because it sets the payload limit for the children. Pointers obtained
// earlier from GetDescriptor must not be used after a successful read, since the list that owned
// them is replaced.
MP4Err CObjectDescriptorUpdate::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CObjectDescriptorCommand::Read(pStorage));
    // A command read twice holds what it read last.
    BoxList* pChildren = new (std::nothrow) BoxList();
    // The old list is still in place here, so running out of memory keeps the previous
    // descriptors, although the header fields already describe the new command.
    if (pChildren == nullptr) {
        return MP4ErrOutOfMemory;
    }
    delete m_pChildren;
    m_pChildren = pChildren;
    // Each descriptor is bounded by what the command has left.
    return m_pChildren->ReadChildren(pStorage, &m_ui32Remaining);
}

MP4Err CObjectDescriptorUpdate::Write(CStorage* pStorage)
{
    // Tested before the header goes out, so a missing list writes nothing.
    if (m_pChildren == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4_RETURN_IF_FAILED(CObjectDescriptorCommand::Write(pStorage));
    // Each child is written as a descriptor: the list has no owning
    // descriptor, and BoxList::WriteAll would take its items for boxes.
    for (uint32_t i = 1; i <= m_pChildren->Count(); ++i) {
        CDescriptor* pDescriptor = nullptr;
        MP4_RETURN_IF_FAILED(GetDescriptor(i, &pDescriptor));
        MP4_RETURN_IF_FAILED(pDescriptor->Write(pStorage));
    }
    return MP4ErrNone;
}

MP4Err CObjectDescriptorUpdate::WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room)
{
    if (m_pChildren == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4_RETURN_IF_FAILED(CObjectDescriptorCommand::WriteToBuffer(ppBuffer, pui32Room));
    return m_pChildren->WriteAllToBuffer(ppBuffer, pui32Room);
}

// Has to run after descriptors are added or changed and before writing, since both write methods
// take the payload size from m_ui32Size.
MP4Err CObjectDescriptorUpdate::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CObjectDescriptorCommand::CalculateSize());
    if (m_pChildren == nullptr) {
        return MP4ErrOutOfMemory;
    }
    return m_pChildren->TotalSize(&m_ui32Size);
}

MP4Err CObjectDescriptorUpdate::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CObjectDescriptorCommand::Dump(i32Indent));
    DumpLine(i32Indent, "{\n");
    // A missing list is dumped as empty braces, not reported as an error.
    if (m_pChildren != nullptr) {
        MP4_RETURN_IF_FAILED(m_pChildren->DumpDescriptors(i32Indent + 1));
    }
    DumpLine(i32Indent, "}\n");
    return MP4ErrNone;
}

// Leaves m_ui32Size as it was. When either check below refuses, the list has not been given the
// descriptor, so it still belongs to the caller.
MP4Err CObjectDescriptorUpdate::AddDescriptor(CDescriptor* pDescriptor)
{
    if (pDescriptor == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pChildren == nullptr) {
        return MP4ErrOutOfMemory;
    }
    return m_pChildren->Append(pDescriptor);
}

MP4Err CObjectDescriptorUpdate::GetDescriptor(uint32_t ui32Position, CDescriptor** ppDescriptor)
{
    if (m_pChildren == nullptr) {
        return MP4ErrNotAvailable;
    }
    // With three descriptors, positions 0 and 1 both give the first, 3 the last, and 4 is not
    // available.
    if (ui32Position == 0) {
        ui32Position = 1;
    }
    if (ui32Position > m_pChildren->Count()) {
        return MP4ErrNotAvailable;
    }
    CBoxListItem* pItem = nullptr;
    MP4_RETURN_IF_FAILED(m_pChildren->GetAt(ui32Position, &pItem));
    // The list stores CBoxListItem pointers, so the type is checked at run time. The caller's
    // pointer is set only once this succeeds.
    CDescriptor* pDescriptor = dynamic_cast<CDescriptor*>(pItem);
    if (pDescriptor == nullptr) {
        return MP4ErrInvalidState;
    }
    *ppDescriptor = pDescriptor;
    return MP4ErrNone;
}
