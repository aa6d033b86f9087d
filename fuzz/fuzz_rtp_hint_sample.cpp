// One RTP hint sample, as a hint track's sample bytes hold it: read over a
// memory storage that spans exactly the sample, dumped, walked packet by
// packet and constructor by constructor, then sized and written back into a
// buffer of the size it claims.
#include <vector>

#include "FuzzSupport.h"
#include "hint/RtpHintSample.h"
#include "storage/Storage.h"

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
    CRtpHintSample sample;
    MP4Err err = sample.Read(&storage, uint32_t(size));
    (void)storage.Close();
    (void)sample.Dump(0);
    if (err != MP4ErrNone) {
        return 0;
    }
    for (uint32_t ui32Packet = 0; ui32Packet <= sample.GetPacketListCount() + 1; ++ui32Packet) {
        CRtpPacket* pPacket = nullptr;
        if (sample.GetPacket(ui32Packet, &pPacket) != MP4ErrNone || pPacket == nullptr) {
            continue;
        }
        uint32_t ui32Count = pPacket->GetConstructorCount();
        for (uint32_t ui32Constructor = 0; ui32Constructor <= ui32Count + 1; ++ui32Constructor) {
            CRtpConstructor* pConstructor = nullptr;
            if (pPacket->GetConstructor(ui32Constructor, &pConstructor) == MP4ErrNone &&
                pConstructor != nullptr) {
                uint8_t ui8Type = 0;
                (void)pConstructor->GetType(&ui8Type);
                (void)pConstructor->Dump(1);
            }
        }
        uint32_t ui32Size = 0;
        (void)pPacket->CalculateSize();
        (void)pPacket->GetSize(&ui32Size);
    }
    uint32_t ui32Size = 0;
    if (sample.CalculateSize() != MP4ErrNone || sample.GetSize(&ui32Size) != MP4ErrNone ||
        ui32Size == 0 || ui32Size > 4 * size + 4096) {
        return 0;
    }
    // Exactly what the sample claims: writing more is a refused write.
    std::vector<uint8_t> written(ui32Size);
    CMemoryStorage out;
    if (out.Open(written.data(), ui32Size, 1) == MP4ErrNone) {
        (void)sample.Write(&out);
        (void)out.Close();
    }
    return 0;
}
