// Object descriptor commands as an object descriptor stream's samples carry
// them: one command after another until the bytes run out. Updates are read
// whole (their descriptors included); other tags are read as a header and
// their payload skipped, as a reader that knows only updates does.
#include <vector>

#include "FuzzSupport.h"
#include "descriptors/Descriptor.h"
#include "descriptors/OdCommands.h"
#include "storage/Storage.h"

namespace {

void UseUpdate(CObjectDescriptorUpdate* pUpdate)
{
    (void)pUpdate->Dump(0);
    for (uint32_t ui32Position = 0; ui32Position <= 3; ++ui32Position) {
        CDescriptor* pDescriptor = nullptr;
        if (pUpdate->GetDescriptor(ui32Position, &pDescriptor) == MP4ErrNone) {
            uint32_t ui32Tag = 0;
            (void)pDescriptor->GetTag(&ui32Tag);
        }
    }
    uint32_t ui32Payload = 0;
    uint32_t ui32Header = 0;
    if (pUpdate->CalculateSize() != MP4ErrNone ||
        pUpdate->GetSize(&ui32Payload, &ui32Header) != MP4ErrNone) {
        return;
    }
    uint64_t ui64Total = uint64_t(ui32Payload) + ui32Header;
    if (ui64Total == 0 || ui64Total > (1u << 24)) {
        return;
    }
    // Exactly the size the command claims for itself: a longer write is a
    // sanitizer report (buffer) or a refused write (storage).
    std::vector<uint8_t> buffer(static_cast<size_t>(ui64Total));
    uint8_t* pCursor = buffer.data();
    uint32_t ui32Room = uint32_t(ui64Total);
    (void)pUpdate->WriteToBuffer(&pCursor, &ui32Room);
    CMemoryStorage storage;
    if (storage.Open(buffer.data(), uint32_t(buffer.size()), 1) == MP4ErrNone) {
        (void)pUpdate->Write(&storage);
        (void)storage.Close();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size == 0 || size > UINT32_MAX) {
        return 0;
    }
    std::vector<uint8_t> bytes(pData, pData + size);
    CMemoryStorage storage;
    if (storage.Open(bytes.data(), uint32_t(bytes.size()), 0) != MP4ErrNone) {
        return 0;
    }
    for (;;) {
        uint64_t ui64Position = 0;
        (void)storage.Tell(&ui64Position);
        if (ui64Position >= size) {
            break;
        }
        if (bytes[size_t(ui64Position)] == kOdCommandTagObjectDescriptorUpdate) {
            CObjectDescriptorUpdate update;
            MP4Err err = update.Read(&storage);
            UseUpdate(&update);
            if (err != MP4ErrNone) {
                break;
            }
        } else {
            CObjectDescriptorCommand command(0);
            if (command.Read(&storage) != MP4ErrNone) {
                break;
            }
            (void)command.Dump(0);
            if (storage.Skip(command.m_ui32Remaining) != MP4ErrNone) {
                break;
            }
        }
    }
    (void)storage.Close();
    return 0;
}
