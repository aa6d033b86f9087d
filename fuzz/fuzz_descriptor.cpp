// Descriptor bytes as the "esds" and "iods" boxes carry them after their
// version and flags: descriptors through the factory one after another until
// the bytes run out, each dumped, sized, written both ways (which must agree)
// and asked what its class answers (ES descriptors, initial and plain object
// descriptors); what it writes must read back and write again unchanged.
#include <vector>

#include "FuzzSupport.h"
#include "descriptors/Descriptor.h"
#include "descriptors/EsDescriptor.h"
#include "descriptors/ObjectDescriptor.h"
#include "storage/Storage.h"

namespace {

void AskEsDescriptor(CEsDescriptor* pEs)
{
    uint8_t ui8ObjectType = 0;
    uint8_t ui8StreamType = 0;
    const char* pszUrl = nullptr;
    uint32_t ui32Size = 0;
    (void)pEs->GetStreamTypes(&ui8ObjectType, &ui8StreamType);
    (void)pEs->GetUrl(&pszUrl);
    if (pEs->GetDecoderSpecificInfoSize(&ui32Size) == MP4ErrNone && ui32Size <= (1u << 24)) {
        // Exactly the size, so that a longer copy is a sanitizer report.
        std::vector<uint8_t> info(ui32Size == 0 ? 1 : ui32Size);
        uint32_t ui32Got = 0;
        (void)pEs->GetDecoderSpecificInfo(ui32Size, &ui32Got, info.data());
        if (ui32Size > 0) {
            (void)pEs->GetDecoderSpecificInfo(ui32Size - 1, &ui32Got, info.data());
        }
    }
}

void AskObjectDescriptor(CDescriptor* pDescriptor)
{
    CObjectDescriptorBase* pBase = dynamic_cast<CObjectDescriptorBase*>(pDescriptor);
    if (pBase == nullptr) {
        return;
    }
    uint16_t ui16Id = 0;
    (void)pBase->GetObjectDescriptorId(&ui16Id);
    CInitialObjectDescriptor* pIod = dynamic_cast<CInitialObjectDescriptor*>(pDescriptor);
    CObjectDescriptor* pOd = dynamic_cast<CObjectDescriptor*>(pDescriptor);
    if (pIod != nullptr) {
        uint8_t ui8Level = 0;
        (void)pIod->GetOdProfileLevel(&ui8Level);
        (void)pIod->GetSceneProfileLevel(&ui8Level);
        (void)pIod->GetAudioProfileLevel(&ui8Level);
        (void)pIod->GetVisualProfileLevel(&ui8Level);
        (void)pIod->GetGraphicsProfileLevel(&ui8Level);
    }
    for (uint32_t ui32Occurrence = 0; ui32Occurrence <= 4; ++ui32Occurrence) {
        CEsDescriptor* pEs = nullptr;
        MP4Err err = pIod != nullptr  ? pIod->GetEsDescriptor(ui32Occurrence, &pEs)
                     : pOd != nullptr ? pOd->GetEsDescriptor(ui32Occurrence, &pEs)
                                      : MP4ErrNotAvailable;
        if (err == MP4ErrNone && pEs != nullptr) {
            AskEsDescriptor(pEs);
        }
    }
}

bool WriteBack(CDescriptor* pDescriptor, std::vector<uint8_t>* pOut)
{
    return WriteBackBothWays(pDescriptor, pOut,
                             "the two writes of a descriptor disagree, or with its size");
}

// What the library wrote it must read back, and write again byte for byte.
void CheckRoundTrip(std::vector<uint8_t>* pWritten)
{
    CMemoryStorage storage;
    if (storage.Open(pWritten->data(), uint32_t(pWritten->size()), 0) != MP4ErrNone) {
        return;
    }
    CDescriptor* pAgain = nullptr;
    uint32_t ui32Tag = 0;
    MP4Err err =
        CDescriptorFactory::CreateDescriptor(&storage, &pAgain, &ui32Tag, pWritten->size());
    (void)storage.Close();
    if (err != MP4ErrNone || pAgain == nullptr) {
        return;
    }
    std::vector<uint8_t> rewritten;
    if (WriteBack(pAgain, &rewritten) && rewritten != *pWritten) {
        Fail("a descriptor read back from its own bytes writes other bytes");
    }
    delete pAgain;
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
    uint64_t ui64Left = size;
    while (ui64Left > 0) {
        uint64_t ui64Before = 0;
        uint64_t ui64After = 0;
        CDescriptor* pDescriptor = nullptr;
        uint32_t ui32Tag = 0;
        (void)storage.Tell(&ui64Before);
        if (CDescriptorFactory::CreateDescriptor(&storage, &pDescriptor, &ui32Tag, ui64Left) !=
                MP4ErrNone ||
            pDescriptor == nullptr) {
            break;
        }
        (void)storage.Tell(&ui64After);
        // The factory stands exactly at the descriptor's end, which its
        // header gave, and never passes what the bytes had left.
        uint64_t ui64Coded = uint64_t(pDescriptor->m_ui32HeaderSize) + pDescriptor->m_ui32Size;
        if (ui64After - ui64Before != ui64Coded || ui64Coded > ui64Left) {
            Fail("a descriptor read other bytes than its header says");
        }
        uint32_t ui32Value = 0;
        (void)pDescriptor->GetTag(&ui32Value);
        (void)pDescriptor->GetReadSize(&ui32Value);
        (void)pDescriptor->Dump(0);
        CEsDescriptor* pEs = dynamic_cast<CEsDescriptor*>(pDescriptor);
        if (pEs != nullptr) {
            AskEsDescriptor(pEs);
        }
        AskObjectDescriptor(pDescriptor);
        std::vector<uint8_t> written;
        if (WriteBack(pDescriptor, &written)) {
            CheckRoundTrip(&written);
        }
        (void)pDescriptor->Dump(1);
        delete pDescriptor;
        if (ui64After <= ui64Before) {
            break;
        }
        ui64Left -= ui64After - ui64Before;
    }
    (void)storage.Close();
    return 0;
}
