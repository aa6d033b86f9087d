// One RTP hint sample, as a hint track's sample bytes hold it: read over a
// memory storage that spans exactly the sample, dumped, walked packet by
// packet and constructor by constructor, then sized and written back into a
// buffer of the size it claims, read back, and written again unchanged.
#include <vector>

#include "FuzzSupport.h"
#include "hint/RtpHintSample.h"
#include "storage/Storage.h"

namespace {

// Sizes the sample and writes it into a buffer of exactly the size it claims
// (writing more is a refused write); true, with the bytes, on success.
bool WriteBack(CRtpHintSample* pSample, uint64_t ui64Limit, std::vector<uint8_t>* pOut)
{
    uint32_t ui32Size = 0;
    if (pSample->CalculateSize() != MP4ErrNone || pSample->GetSize(&ui32Size) != MP4ErrNone ||
        ui32Size == 0 || ui32Size > ui64Limit) {
        return false;
    }
    pOut->assign(ui32Size, 0);
    CMemoryStorage out;
    if (out.Open(pOut->data(), ui32Size, 1) != MP4ErrNone) {
        return false;
    }
    MP4Err err = pSample->Write(&out);
    uint64_t ui64Written = 0;
    (void)out.Tell(&ui64Written);
    (void)out.Close();
    if (err != MP4ErrNone) {
        return false;
    }
    if (ui64Written != ui32Size) {
        fprintf(stderr, "a hint sample writes %llu bytes where its size says %u\n",
                static_cast<unsigned long long>(ui64Written), ui32Size);
        abort();
    }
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
    std::vector<uint8_t> written;
    if (!WriteBack(&sample, 4 * uint64_t(size) + 4096, &written)) {
        return 0;
    }
    // What the library wrote it must read back, and write again unchanged.
    CMemoryStorage in;
    if (in.Open(written.data(), uint32_t(written.size()), 0) != MP4ErrNone) {
        return 0;
    }
    CRtpHintSample again;
    err = again.Read(&in, uint32_t(written.size()));
    (void)in.Close();
    std::vector<uint8_t> rewritten;
    if (err == MP4ErrNone && WriteBack(&again, 2 * uint64_t(written.size()) + 4096, &rewritten) &&
        rewritten != written) {
        fprintf(stderr, "a hint sample read back from its own bytes writes other bytes\n");
        abort();
    }
    return 0;
}
