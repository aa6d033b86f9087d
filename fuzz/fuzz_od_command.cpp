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

bool WriteBack(CObjectDescriptorUpdate* pUpdate, std::vector<uint8_t>* pOut)
{
    return WriteBackBothWays(pUpdate, pOut,
                             "the two writes of a command disagree, or with its size");
}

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
    std::vector<uint8_t> written;
    if (!WriteBack(pUpdate, &written)) {
        return;
    }
    // What the library wrote it must read back, and write again unchanged.
    CMemoryStorage storage;
    if (storage.Open(written.data(), uint32_t(written.size()), 0) != MP4ErrNone) {
        return;
    }
    CObjectDescriptorUpdate again;
    MP4Err err = again.Read(&storage);
    (void)storage.Close();
    std::vector<uint8_t> rewritten;
    if (err == MP4ErrNone && WriteBack(&again, &rewritten) && rewritten != written) {
        Fail("a command read back from its own bytes writes other bytes");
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
