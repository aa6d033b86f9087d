// Whole files copied as mp4tool remux copies them (tools/MovieCopy, through
// the public interface): whatever the library reads it copies or refuses,
// and a copy it finishes reads again, every answer agreeing.
#include "FuzzSupport.h"
#include "ReadEverything.h"
#include "tools/MovieCopy.h"

namespace {

// The copy reads every sample: a claimed count costs nothing to write, so
// inputs that claim more than this are only read, not copied.
const uint64_t kMaxSamples = 8192;

std::string OutputPath()
{
    return ScratchPath("remux") + ".out";
}

// Copies IN into OUT; true when the copy was finished and closed.
bool Copy(CMp4File* pIn, const std::string& strOut)
{
    uint32_t ui32Tracks = 0;
    MP4FileType iType = MP4FileTypeMp4;
    if (pIn->GetTrackCount(&ui32Tracks) != MP4ErrNone || ui32Tracks == 0 || ui32Tracks > 16 ||
        pIn->GetFileType(&iType) != MP4ErrNone) {
        return false;
    }
    std::vector<CMp4Track*> ins;
    uint64_t ui64Samples = 0;
    bool bOk = true;
    for (uint32_t i = 1; i <= ui32Tracks && bOk; ++i) {
        CMp4Track* pTrack = nullptr;
        uint32_t ui32Count = 0;
        bOk = pIn->GetTrack(i, &pTrack) == MP4ErrNone;
        if (bOk) {
            ins.push_back(pTrack);
            bOk = pTrack->GetSampleCount(&ui32Count) == MP4ErrNone;
            ui64Samples += ui32Count;
        }
    }
    bOk = bOk && ui64Samples <= kMaxSamples;
    CMp4File* pOut = nullptr;
    bool bClosed = false;
    if (bOk && CMp4File::createInstance(&pOut) == MP4ErrNone &&
        pOut->Open(strOut.c_str(), MP4FileModeWrite, iType) == MP4ErrNone) {
        std::vector<CMp4Track*> outs;
        CopyOptions options;
        bOk = CopyTimeScale(pIn, ins, nullptr, &options) == MP4ErrNone;
        bOk = bOk && CopyMovieHeader(pIn, pOut, true, &options) == MP4ErrNone;
        for (size_t i = 0; i < ins.size() && bOk; ++i) {
            CMp4Track* pTrack = nullptr;
            bOk = pOut->AddTrack(&pTrack) == MP4ErrNone;
            if (bOk) {
                outs.push_back(pTrack);
            }
        }
        CopyOutcome outcome;
        bOk = bOk && CopyTracks(ins, outs, nullptr, &outcome, options) == MP4ErrNone;
        // A track that cannot be finished stays unreleased; destroying the
        // file frees it.
        for (CMp4Track* pTrack : outs) {
            bOk = pOut->ReleaseTrack(pTrack) == MP4ErrNone && bOk;
        }
        bool bReading = false;
        bOk = bOk && CopyMovieBoxes(pIn, pOut, true, &bReading) == MP4ErrNone;
        // A refused copy is destroyed unfinished; the file is of no interest.
        bClosed = bOk && pOut->Close() == MP4ErrNone;
    }
    (void)CMp4File::destroyInstance(&pOut);
    for (CMp4Track* pTrack : ins) {
        (void)pIn->ReleaseTrack(pTrack);
    }
    return bClosed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStdout();
    (void)ScratchPath("remux");
    RemoveScratchFileAtExit();
    atexit([] { (void)remove(OutputPath().c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    const std::string& strIn = ScratchPath("remux");
    WriteScratchFile(strIn, pData, size);
    CMp4File* pIn = nullptr;
    if (CMp4File::createInstance(&pIn) != MP4ErrNone) {
        return 0;
    }
    bool bCopied = false;
    if (pIn->Open(strIn.c_str(), MP4FileModeRead, MP4FileTypeMp4) == MP4ErrNone) {
        bCopied = Copy(pIn, OutputPath());
        (void)pIn->Close();
    }
    (void)CMp4File::destroyInstance(&pIn);
    if (!bCopied) {
        return 0;
    }
    ReadLimits limits;
    limits.ui64MaxSampleBuffer = size + 16;
    limits.bDump = false;
    ReadSummary summary = ReadEverything(OutputPath().c_str(), limits);
    if (summary.openErr != MP4ErrNone) {
        Fail("a finished copy does not open");
    }
    if (summary.ui64Inconsistencies > 0) {
        fprintf(stderr, "the copy's answers contradict each other: %s\n",
                summary.strFirstInconsistency.c_str());
        abort();
    }
    return 0;
}
