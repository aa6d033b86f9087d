// Whole files packaged for HLS and DASH as mp4tool package packages them
// (package/Packager, through the library's segment operations): whatever
// the library reads is packaged or refused, and of a package it makes every
// file is made, each rendition's init segment and media segments reading
// back as a fragmented file of the rendition's samples (so does one file
// per track).
#include "FuzzSupport.h"
#include "interface/mp4kit.h"
#include "package/Packager.h"

namespace {

// Every sample of the input goes through the segments: inputs that claim
// more than this are not packaged.
const uint64_t kMaxSamples = 8192;

std::string OutputPath()
{
    return ScratchPath("package") + ".out";
}

uint64_t SampleCount(CMp4File* pFile)
{
    uint32_t ui32Tracks = 0;
    uint64_t ui64Samples = 0;
    if (pFile->GetTrackCount(&ui32Tracks) != MP4ErrNone || ui32Tracks > 16) {
        return UINT64_MAX;
    }
    for (uint32_t i = 1; i <= ui32Tracks; ++i) {
        CMp4Track* pTrack = nullptr;
        uint32_t ui32Count = 0;
        if (pFile->GetTrack(i, &pTrack) != MP4ErrNone) {
            continue;
        }
        if (pTrack->GetSampleCount(&ui32Count) == MP4ErrNone) {
            ui64Samples += ui32Count;
        }
        (void)pFile->ReleaseTrack(pTrack);
    }
    return ui64Samples;
}

// The rendition's init segment and media segments, one after the other,
// open as a file of one track with the rendition's samples.
void CheckRendition(CPackager* pPackager, size_t index)
{
    const CRendition& r = pPackager->Presentation().renditions[index];
    std::vector<uint8_t> file, segment;
    // One file per track holds them already.
    if (pPackager->Presentation().bSingleFile) {
        if (pPackager->GetOutput(r.strName + "/" + kSingleFileName, &file) != MP4ErrNone) {
            Fail("a track's single file cannot be made");
        }
    } else if (pPackager->GetOutput(r.strName + "/" + kInitSegmentName, &file) != MP4ErrNone) {
        Fail("an init segment of a package cannot be made");
    }
    for (size_t k = 0; k < r.segments.size() && !pPackager->Presentation().bSingleFile; ++k) {
        if (pPackager->GetOutput(r.strName + "/" + MediaSegmentName(uint32_t(k + 1)), &segment) !=
                MP4ErrNone ||
            segment.size() != r.segments[k].ui64Size) {
            Fail("a media segment of a package cannot be made as measured");
        }
        file.insert(file.end(), segment.begin(), segment.end());
    }
    WriteScratchFile(OutputPath(), file.data(), file.size());
    CMp4File* pFile = nullptr;
    if (CMp4File::createInstance(&pFile) != MP4ErrNone) {
        return;
    }
    if (pFile->Open(OutputPath().c_str(), MP4FileModeRead, MP4FileTypeMp4) != MP4ErrNone) {
        Fail("a rendition's segments do not open");
    }
    CMp4Track* pTrack = nullptr;
    uint32_t ui32Count = 0;
    if (pFile->GetTrack(1, &pTrack) != MP4ErrNone ||
        pTrack->GetSampleCount(&ui32Count) != MP4ErrNone ||
        ui32Count != pPackager->Timeline(index).Count()) {
        Fail("a rendition's segments do not hold its samples");
    }
    (void)pFile->ReleaseTrack(pTrack);
    (void)pFile->Close();
    (void)CMp4File::destroyInstance(&pFile);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStdout();
    (void)ScratchPath("package");
    RemoveScratchFileAtExit();
    atexit([] { (void)remove(OutputPath().c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    const std::string& strIn = ScratchPath("package");
    WriteScratchFile(strIn, pData, size);
    CMp4File* pIn = nullptr;
    if (CMp4File::createInstance(&pIn) != MP4ErrNone) {
        return 0;
    }
    if (pIn->Open(strIn.c_str(), MP4FileModeRead, MP4FileTypeMp4) == MP4ErrNone &&
        SampleCount(pIn) <= kMaxSamples) {
        CPackager packager;
        CPackageOptions options;
        options.dSegmentDuration = 0.5;
        options.bSingleFile = size % 2 == 1;
        if (packager.Open({CPackageInput{"input.mp4", pIn}}, options) == MP4ErrNone) {
            for (const std::string& strPath : packager.OutputPaths()) {
                std::vector<uint8_t> bytes;
                if (packager.GetOutput(strPath, &bytes) != MP4ErrNone || bytes.empty()) {
                    Fail("a file of a package cannot be made");
                }
            }
            for (size_t i = 0; i < packager.Presentation().renditions.size(); ++i) {
                CheckRendition(&packager, i);
            }
        }
    }
    (void)pIn->Close();
    (void)CMp4File::destroyInstance(&pIn);
    return 0;
}
