// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for the data URLs
// that carry MPEG-4 Systems data inside SDP text. Both functions hand out a
// buffer that the caller owns and releases with MP4FreeBuffer.
#ifndef MP4KIT_BASE64_H
#define MP4KIT_BASE64_H

#include <stdint.h>

#include "../interface/Mp4Types.h"

// Encodes ui32Length bytes; *ppszText gets the zero-terminated text and
// *pui32TextLength the number of characters before the zero. The outputs are
// left untouched on failure.
MP4Err Base64Encode(const uint8_t* pData, uint32_t ui32Length, char** ppszText,
                    uint32_t* pui32TextLength);

// Decodes ui32Length characters of text (trailing "=" dropped); *ppData gets
// the bytes and *pui32Count their number. A character outside the alphabet is
// MP4ErrInvalidValue. The outputs are left untouched on failure.
MP4Err Base64Decode(const char* pszText, uint32_t ui32Length, uint8_t** ppData,
                    uint32_t* pui32Count);

#endif
