// Whole files through the public interface: open, dump, then every track,
// every sample and every getter (ReadEverything). The file object opens only
// paths, so each input goes through a scratch file.
#include "FuzzSupport.h"
#include "ReadEverything.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStdout();
    (void)ScratchPath("file");
    RemoveScratchFileAtExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    const std::string& strPath = ScratchPath("file");
    WriteScratchFile(strPath, pData, size);
    ReadLimits limits;
    limits.ui64MaxSampleBuffer = size + 16;
    ReadSummary summary = ReadEverything(strPath.c_str(), limits);
    if (summary.ui64Inconsistencies > 0) {
        fprintf(stderr, "the track's answers contradict each other: %s\n",
                summary.strFirstInconsistency.c_str());
        abort();
    }
    return 0;
}
