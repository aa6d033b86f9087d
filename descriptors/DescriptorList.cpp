// Descriptor children of a BoxList. Descriptors arrive with their own
// subsystem; until then a list holds boxes only.
#include "../boxes/Box.h"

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
