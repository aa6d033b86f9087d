// Base64 text as SDP data URLs carry it: decoded, and what decodes encoded
// again, which must give the text back up to its padding.
#include <string.h>

#include <vector>

#include "FuzzSupport.h"
#include "interface/Mp4File.h"
#include "isma/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size > UINT32_MAX) {
        return 0;
    }
    // Exactly the input, no terminating zero: the decoder is told the length
    // and must not look further.
    std::vector<char> text(pData, pData + size);
    uint8_t* pDecoded = nullptr;
    uint32_t ui32Count = 0;
    if (Base64Decode(text.data(), uint32_t(size), &pDecoded, &ui32Count) != MP4ErrNone) {
        return 0;
    }
    char* pszEncoded = nullptr;
    uint32_t ui32TextLength = 0;
    if (Base64Encode(pDecoded, ui32Count, &pszEncoded, &ui32TextLength) == MP4ErrNone) {
        uint8_t* pAgain = nullptr;
        uint32_t ui32AgainCount = 0;
        if (Base64Decode(pszEncoded, ui32TextLength, &pAgain, &ui32AgainCount) != MP4ErrNone ||
            ui32AgainCount != ui32Count ||
            (ui32Count > 0 && memcmp(pAgain, pDecoded, ui32Count) != 0)) {
            fprintf(stderr, "encoding the decoded bytes does not decode to them again\n");
            abort();
        }
        MP4FreeBuffer(pAgain);
        MP4FreeBuffer(pszEncoded);
    }
    MP4FreeBuffer(pDecoded);
    return 0;
}
