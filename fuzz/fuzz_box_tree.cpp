// One box tree over a memory storage, as the file object reads it: the factory
// through BoxList::ReadAll, then the dump, the sizes and a write of what was
// read into memory, which is read back and written again: the second write
// must give the bytes of the first.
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
    uint64_t ui64Position = 0;
    (void)storage.Tell(&ui64Position);
    (void)storage.Close();
    // A list read to its end has consumed exactly the sizes of its boxes: a
    // box that read past its own end (into the next one) shows here.
    if (err == MP4ErrNone && ui64Position != pBytes->size()) {
        fprintf(stderr, "the boxes read %llu bytes of %zu\n",
                static_cast<unsigned long long>(ui64Position), pBytes->size());
        abort();
    }
    return err;
}

// Sizes the list and writes it into memory; false when it cannot be written
// (or would take more than ui64Limit bytes).
bool WriteTree(BoxList* pList, uint64_t ui64Limit, std::vector<uint8_t>* pOut)
{
    uint64_t ui64Total = 0;
    if (pList->CalculateAll(&ui64Total) != MP4ErrNone || ui64Total == 0 || ui64Total > ui64Limit) {
        return false;
    }
    pOut->assign(static_cast<size_t>(ui64Total), 0);
    CMemoryStorage storage;
    if (storage.Open(pOut->data(), uint32_t(pOut->size()), 1) != MP4ErrNone) {
        return false;
    }
    MP4Err err = pList->WriteAll(&storage);
    uint64_t ui64Written = 0;
    (void)storage.Tell(&ui64Written);
    (void)storage.Close();
    if (err != MP4ErrNone || ui64Written == 0) {
        return false;
    }
    pOut->resize(size_t(ui64Written));
    return true;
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

    std::vector<uint8_t> written;
    if (!WriteTree(&list, 4 * uint64_t(size) + 4096, &written)) {
        return 0;
    }
    // What the library wrote it must read back, and write again byte for
    // byte: a field that a box reads differently from how it writes it shows
    // as a difference here.
    BoxList again;
    if (ReadTree(&written, &again) != MP4ErrNone) {
        return 0;
    }
    (void)again.DumpAll(0);
    std::vector<uint8_t> rewritten;
    if (!WriteTree(&again, 2 * uint64_t(written.size()) + 4096, &rewritten)) {
        return 0;
    }
    if (rewritten != written) {
        fprintf(stderr, "a tree read back from its own bytes writes other bytes (%zu, %zu)\n",
                written.size(), rewritten.size());
        abort();
    }
    return 0;
}
