// Descriptor framework (Part 5.1). Provisional bodies: filled in next.
#include "Descriptor.h"

CDescriptor::CDescriptor() = default;
CDescriptor::CDescriptor(uint32_t ui32Tag) : m_ui32Tag(ui32Tag) {}
CDescriptor::CDescriptor(const CDescriptor& generic)
    : CBoxListItem(),
      m_ui32Tag(generic.m_ui32Tag),
      m_ui32Size(generic.m_ui32Size),
      m_ui32HeaderSize(generic.m_ui32HeaderSize),
      m_ui32Remaining(generic.m_ui32Remaining)
{
}
CDescriptor::~CDescriptor() = default;

MP4Err CDescriptor::Read(CStorage*) { return MP4ErrInvalidState; }
MP4Err CDescriptor::ReadHeader(CStorage*, uint64_t) { return MP4ErrInvalidState; }
MP4Err CDescriptor::Write(CStorage*) { return MP4ErrInvalidState; }
MP4Err CDescriptor::WriteToBuffer(uint8_t**, uint32_t*) { return MP4ErrInvalidState; }
MP4Err CDescriptor::GetSize(uint32_t*, uint32_t*) { return MP4ErrInvalidState; }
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
MP4Err CDescriptor::Dump(int32_t) { return MP4ErrInvalidState; }
MP4Err CDescriptor::CalculateSize() { return MP4ErrInvalidState; }
const char* CDescriptor::TagName(uint32_t) { return "Unknown"; }
uint32_t CDescriptor::SizeGroupCount(uint32_t) { return 1; }
MP4Err CDescriptor::RequirePayload(uint64_t) const { return MP4ErrInvalidState; }
MP4Err CDescriptor::ReadPayloadUInt8(CStorage*, uint8_t*) { return MP4ErrInvalidState; }
MP4Err CDescriptor::ReadPayloadUInt16(CStorage*, uint16_t*) { return MP4ErrInvalidState; }
MP4Err CDescriptor::ReadPayloadUInt24(CStorage*, uint32_t*) { return MP4ErrInvalidState; }
MP4Err CDescriptor::ReadPayloadUInt32(CStorage*, uint32_t*) { return MP4ErrInvalidState; }
MP4Err CDescriptor::ReadPayloadUInt64(CStorage*, uint64_t*) { return MP4ErrInvalidState; }
MP4Err CDescriptor::ReadPayloadBytes(CStorage*, void*, uint32_t) { return MP4ErrInvalidState; }
MP4Err CDescriptor::SkipPayload(CStorage*, uint32_t) { return MP4ErrInvalidState; }
MP4Err CDescriptor::SkipRemainingPayload(CStorage*) { return MP4ErrInvalidState; }
MP4Err CDescriptor::ReadChildDescriptors(CStorage*, BoxList**) { return MP4ErrInvalidState; }

MP4Err CDescriptorFactory::CreateDescriptor(CStorage*, CDescriptor** ppDescriptor, uint32_t*,
                                            uint64_t)
{
    *ppDescriptor = nullptr;
    return MP4ErrInvalidState;
}

MP4Err BoxList::WriteDescriptor(CBoxListItem*, CStorage*) { return MP4ErrInvalidState; }
MP4Err BoxList::FindByTag(uint32_t, CDescriptor** ppDescriptor, uint32_t)
{
    *ppDescriptor = nullptr;
    return MP4ErrInvalidState;
}
MP4Err BoxList::ReadChildren(CStorage*, uint32_t*) { return MP4ErrInvalidState; }
MP4Err BoxList::TotalSize(uint32_t*) { return MP4ErrInvalidState; }
MP4Err BoxList::WriteAllToBuffer(uint8_t**, uint32_t*) { return MP4ErrInvalidState; }
MP4Err BoxList::DumpDescriptors(int32_t) { return MP4ErrInvalidState; }
MP4Err BoxList::ExtractByTagRange(BoxList**, int32_t, int32_t) { return MP4ErrInvalidState; }
