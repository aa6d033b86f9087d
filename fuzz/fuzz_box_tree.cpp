// One box tree over a memory storage, as the file object reads it: the factory
// through BoxList::ReadAll, then the dump, the sizes and a write of what was
// read into memory, which is read back once more.
#include <vector>

#include "FuzzSupport.h"
#include "boxes/Box.h"
#include "storage/Storage.h"

namespace {

// Reads the bytes as a top-level list; whatever was read before a failure
// stays in the list, as it does in the file object.
MP4Err ReadTree(std::vector<uint8_t>* pBytes, BoxList* pList)
{
    CMemoryStorage storage;
    MP4_RETURN_IF_FAILED(storage.Open(pBytes->data(), uint32_t(pBytes->size()), 0));
    uint64_t ui64Count = pBytes->size();
    MP4Err err = pList->ReadAll(&storage, &ui64Count);
    (void)storage.Close();
    return err;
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
    BoxList list;
    (void)ReadTree(&bytes, &list);
    (void)list.DumpAll(0);

    uint64_t ui64Total = 0;
    if (list.CalculateAll(&ui64Total) != MP4ErrNone || ui64Total == 0 ||
        ui64Total > 4 * uint64_t(size) + 4096) {
        return 0;
    }
    std::vector<uint8_t> written(static_cast<size_t>(ui64Total));
    CMemoryStorage storage;
    if (storage.Open(written.data(), uint32_t(written.size()), 1) != MP4ErrNone) {
        return 0;
    }
    MP4Err err = list.WriteAll(&storage);
    uint64_t ui64Written = 0;
    (void)storage.Tell(&ui64Written);
    (void)storage.Close();
    if (err == MP4ErrNone && ui64Written > 0) {
        written.resize(size_t(ui64Written));
        BoxList again;
        (void)ReadTree(&written, &again);
        (void)again.DumpAll(0);
    }
    return 0;
}
