// Base64 coding with the RFC 4648 alphabet. The buffers handed out are
// released by the client with MP4FreeBuffer, which uses free(): that is why
// they come from malloc() and not from new.
#include "Base64.h"

#include <stdlib.h>

// Encoding turns every three bytes into four characters and decoding reverses it. Both functions
// build the whole result in a local buffer and assign the outputs last, so a failing call leaves
// them as they were. The encoder indexes this table, while the decoder computes the same positions
// in AlphabetValue from character ranges, so a change to one has to be matched in the other.
static const char kAlphabet[64] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
                                   'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z',
                                   'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                                   'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z',
                                   '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};

static const char kPad = '=';

// The position of a character in the alphabet, or -1 when it is not in it.
static int32_t AlphabetValue(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

MP4Err Base64Encode(const uint8_t* pData, uint32_t ui32Length, char** ppszText,
                    uint32_t* pui32TextLength)
{
    if (ppszText == nullptr || pui32TextLength == nullptr ||
        (pData == nullptr && ui32Length != 0)) {
        return MP4ErrInvalidParameter;
    }
    // The text length has to fit the 32-bit length output (and the
    // terminator the buffer).
    uint64_t ui64TextLength = (uint64_t(ui32Length) + 2) / 3 * 4;
    // Rounding up to whole groups gives 4 characters for 1 to 3 bytes and 8 for 4 bytes. The
    // 64-bit sum keeps the + 2 from wrapping for lengths near UINT32_MAX.
    if (ui64TextLength >= UINT32_MAX) {
        return MP4ErrInvalidParameter;
    }
    char* pszText = static_cast<char*>(malloc(size_t(ui64TextLength) + 1));
    if (pszText == nullptr) {
        return MP4ErrOutOfMemory;
    }
    char* pOut = pszText;
    uint32_t i = 0;
    // The bytes 77, 97, 110 ("Man") split into the six-bit values 19, 22, 5 and 46, which the
    // table turns into "TWFu".
    for (; ui32Length - i >= 3; i += 3) {
        uint8_t b0 = pData[i];
        uint8_t b1 = pData[i + 1];
        uint8_t b2 = pData[i + 2];
        *pOut++ = kAlphabet[b0 >> 2];
        *pOut++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *pOut++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *pOut++ = kAlphabet[b2 & 63];
    }
    // The missing low bits are taken as zero and the group is padded to four characters: "M"
    // becomes "TQ==" and "Ma" becomes "TWE=".
    if (ui32Length - i == 1) {
        uint8_t b0 = pData[i];
        *pOut++ = kAlphabet[b0 >> 2];
        *pOut++ = kAlphabet[(b0 & 3) << 4];
        *pOut++ = kPad;
        *pOut++ = kPad;
    } else if (ui32Length - i == 2) {
        uint8_t b0 = pData[i];
        uint8_t b1 = pData[i + 1];
        *pOut++ = kAlphabet[b0 >> 2];
        *pOut++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *pOut++ = kAlphabet[(b1 & 15) << 2];
        *pOut++ = kPad;
    }
    *pOut = '\0';
    *ppszText = pszText;
    *pui32TextLength = uint32_t(ui64TextLength);
    return MP4ErrNone;
}

MP4Err Base64Decode(const char* pszText, uint32_t ui32Length, uint8_t** ppData,
                    uint32_t* pui32Count)
{
    if (pszText == nullptr || ppData == nullptr || pui32Count == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Chars = ui32Length;
    while (ui32Chars > 0 && pszText[ui32Chars - 1] == kPad) {
        --ui32Chars;
    }
    // The extra byte keeps the request above zero, as malloc(0) may return null and would then
    // look like a lack of memory.
    uint8_t* pData = static_cast<uint8_t*>(malloc(size_t(uint64_t(ui32Chars) * 3 / 4) + 1));
    if (pData == nullptr) {
        return MP4ErrOutOfMemory;
    }
    uint8_t* pOut = pData;
    uint32_t i = 0;
    // The difference is compared because i + 4 could wrap for a length near UINT32_MAX; i never
    // exceeds ui32Chars.
    for (; ui32Chars - i >= 4; i += 4) {
        int32_t ai32Values[4];
        for (uint32_t k = 0; k < 4; ++k) {
            ai32Values[k] = AlphabetValue(pszText[i + k]);
            // An "=" inside a full group of four also ends here, since AlphabetValue does not know
            // the padding character.
            if (ai32Values[k] < 0) {
                free(pData);
                return MP4ErrInvalidValue;
            }
        }
        *pOut++ = uint8_t((ai32Values[0] << 2) | (ai32Values[1] >> 4));
        *pOut++ = uint8_t(((ai32Values[1] & 15) << 4) | (ai32Values[2] >> 2));
        *pOut++ = uint8_t(((ai32Values[2] & 3) << 6) | ai32Values[3]);
    }
    // The last one to three characters, up to an "=" if one comes first.
    int32_t ai32Rest[3] = {0, 0, 0};
    uint32_t ui32Rest = 0;
    for (; i < ui32Chars && pszText[i] != kPad; ++i) {
        ai32Rest[ui32Rest] = AlphabetValue(pszText[i]);
        if (ai32Rest[ui32Rest] < 0) {
            free(pData);
            return MP4ErrInvalidValue;
        }
        ++ui32Rest;
    }
    // Two characters give one byte and three give two: "TWE" has the values 19, 22 and 4, which
    // become 77 and 97. A lone character holds only six bits and adds no byte.
    if (ui32Rest >= 2) {
        *pOut++ = uint8_t((ai32Rest[0] << 2) | (ai32Rest[1] >> 4));
    }
    if (ui32Rest == 3) {
        *pOut++ = uint8_t(((ai32Rest[1] & 15) << 4) | (ai32Rest[2] >> 2));
    }
    *ppData = pData;
    *pui32Count = uint32_t(pOut - pData);
    return MP4ErrNone;
}
