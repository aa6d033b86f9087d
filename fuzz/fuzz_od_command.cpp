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

void Fail(const char* pszWhat)
{
    fprintf(stderr, "%s\n", pszWhat);
    abort();
}

// Sizes the command and writes it into buffers of exactly the size it claims
// for itself, by buffer and by storage (a longer write is a sanitizer report
// or a refused write). True, with the bytes, when both succeed; they must then
// agree.
bool WriteBack(CObjectDescriptorUpdate* pUpdate, std::vector<uint8_t>* pOut)
{
    uint32_t ui32Payload = 0;
    uint32_t ui32Header = 0;
    if (pUpdate->CalculateSize() != MP4ErrNone ||
        pUpdate->GetSize(&ui32Payload, &ui32Header) != MP4ErrNone) {
        return false;
    }
    uint64_t ui64Total = uint64_t(ui32Payload) + ui32Header;
    if (ui64Total == 0 || ui64Total > (1u << 24)) {
        return false;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(ui64Total));
    uint8_t* pCursor = buffer.data();
    uint32_t ui32Room = uint32_t(ui64Total);
    MP4Err errBuffer = pUpdate->WriteToBuffer(&pCursor, &ui32Room);
    std::vector<uint8_t> stored(static_cast<size_t>(ui64Total));
    CMemoryStorage storage;
    if (storage.Open(stored.data(), uint32_t(stored.size()), 1) != MP4ErrNone) {
        return false;
    }
    MP4Err errStorage = pUpdate->Write(&storage);
    uint64_t ui64Written = 0;
    (void)storage.Tell(&ui64Written);
    (void)storage.Close();
    if (errBuffer != MP4ErrNone || errStorage != MP4ErrNone) {
        return false;
    }
    if (ui32Room != 0 || ui64Written != ui64Total || stored != buffer) {
        Fail("the two writes of a command disagree, or with its size");
    }
    *pOut = buffer;
    return true;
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
