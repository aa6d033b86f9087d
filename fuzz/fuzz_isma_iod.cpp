// The IOD decoder of the ISMA helpers. Its input is Base64 text; the fuzzer
// works on the IOD bytes, which are encoded first, so that its mutations hit
// the descriptors rather than the alphabet (the Base64 target has the text).
#include <vector>

#include "FuzzSupport.h"
#include "interface/Mp4File.h"
#include "isma/Base64.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size > (1u << 20)) {
        return 0;
    }
    char* pszText = nullptr;
    uint32_t ui32TextLength = 0;
    if (Base64Encode(pData, uint32_t(size), &pszText, &ui32TextLength) != MP4ErrNone) {
        return 0;
    }
    // Exactly the text, without its terminator: the decoder has the length.
    std::vector<char> text(pszText, pszText + ui32TextLength);
    MP4FreeBuffer(pszText);
    uint32_t ui32Count = 0;
    MP4TrackType* pTypes = nullptr;
    uint32_t* pSizes = nullptr;
    char** ppConfigs = nullptr;
    MP4Err err = CMp4File::decodeIsmaIod(text.empty() ? "" : text.data(), ui32TextLength,
                                         &ui32Count, &pTypes, &pSizes, &ppConfigs);
    if (err == MP4ErrNone) {
        for (uint32_t i = 0; i < ui32Count; ++i) {
            // Every entry is read: a size that does not match its buffer is a
            // sanitizer report here.
            volatile char cSum = 0;
            for (uint32_t k = 0; k < pSizes[i]; ++k) {
                cSum = char(cSum + ppConfigs[i][k]);
            }
            (void)pTypes[i];
            MP4FreeBuffer(ppConfigs[i]);
        }
        MP4FreeBuffer(pTypes);
        MP4FreeBuffer(pSizes);
        MP4FreeBuffer(ppConfigs);
    }
    return 0;
}
