// Whole files as the RTP server side reads them: every track is offered to
// the packet assembler, and every packet of a hint track is assembled (its
// header, and payload bytes gathered from hint, media and description data by
// the constructors), twice over with a restart in between, then from the
// sync starts of a few times through a second assembler sharing the tracks.
#include "FuzzSupport.h"
#include "hint/RtpPacketAssembler.h"
#include "interface/mp4kit.h"

namespace {

// Bounds one input's work: a claimed count is free to write.
constexpr uint32_t kMaxPacketsPerPass = 4096;

void AssembleTrack(CMp4File* pFile, uint32_t ui32TrackIndex)
{
    CRtpPacketAssembler assembler;
    if (assembler.Open(pFile, ui32TrackIndex, 0x12345678) != MP4ErrNone) {
        return;
    }
    uint32_t ui32Value = 0;
    uint64_t ui64Duration = 0;
    (void)assembler.GetTimeScale(&ui32Value);
    (void)assembler.GetMediaDuration(&ui64Duration);
    for (int iPass = 0; iPass < 2; ++iPass) {
        for (uint32_t ui32Packet = 0; ui32Packet < kMaxPacketsPerPass; ++ui32Packet) {
            CRtpAssembledPacket packet;
            if (assembler.NextPacket(&packet) != MP4ErrNone) {
                break;
            }
            // Every byte handed out is read: a packet that points past its
            // buffer is a sanitizer report here.
            volatile uint8_t ui8Sum = 0;
            for (uint32_t i = 0; i < packet.ui32Size; ++i) {
                ui8Sum = uint8_t(ui8Sum + packet.pData[i]);
            }
        }
        (void)assembler.GetPacketsPerPass(&ui32Value);
        if (assembler.Restart(1000, ui64Duration) != MP4ErrNone) {
            break;
        }
    }
    // As a server starts a session somewhere in the presentation: a second
    // assembler over the same track objects, at the sync starts of a few
    // times, the absurd ones included.
    CRtpPacketAssembler shared;
    if (shared.OpenShared(&assembler, 0x9ABCDEF0) == MP4ErrNone) {
        for (uint64_t ui64Time : {uint64_t(0), ui64Duration / 2, ui64Duration, UINT64_MAX}) {
            uint32_t ui32Sample = 0;
            uint64_t ui64SampleTime = 0;
            if (shared.FindSyncStart(ui64Time, &ui32Sample, &ui64SampleTime) != MP4ErrNone) {
                continue;
            }
            if (shared.StartAt(ui32Sample) != MP4ErrNone) {
                Fail("the start found for a time cannot be started at");
            }
            CRtpAssembledPacket packet;
            for (uint32_t ui32Packet = 0;
                 ui32Packet < 64 && shared.NextPacket(&packet) == MP4ErrNone; ++ui32Packet) {
            }
        }
        (void)shared.Close();
    }
    (void)assembler.Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStdout();
    (void)ScratchPath("rtp-stream");
    RemoveScratchFileAtExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    const std::string& strPath = ScratchPath("rtp-stream");
    WriteScratchFile(strPath, pData, size);
    CMp4File* pFile = nullptr;
    if (CMp4File::createInstance(&pFile) != MP4ErrNone) {
        return 0;
    }
    if (pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4) == MP4ErrNone) {
        uint32_t ui32Count = 0;
        if (pFile->GetTrackCount(&ui32Count) == MP4ErrNone) {
            for (uint32_t ui32Index = 0; ui32Index <= ui32Count + 1; ++ui32Index) {
                AssembleTrack(pFile, ui32Index);
            }
        }
        (void)pFile->Close();
    }
    (void)CMp4File::destroyInstance(&pFile);
    return 0;
}
