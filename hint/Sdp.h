// The SDP media descriptions of hint tracks: the texts that a streaming server
// announces for an MPEG-4 video track ("MP4V-ES"), an AAC track
// ("mpeg4-generic" in its high bit-rate mode), an H.263 track ("H263-1998")
// and an AMR or AMR-WB track (octet-aligned). Each function hands out a new
// text that the caller releases with delete[].
#ifndef MP4KIT_SDP_H
#define MP4KIT_SDP_H

#include "../interface/Mp4Types.h"

// The decoder configuration as hexadecimal text, two upper-case digits per
// byte and nothing between them; an empty text for no bytes.
MP4Err FormatConfigHex(const uint8_t* pConfig, uint32_t ui32Size, char** ppszHex);

// The profile and level indication of an MPEG-4 visual configuration given as
// hexadecimal text: the byte behind a leading visual object sequence start
// code (000001B0), or 1 when the text does not start with one.
uint32_t VisualProfileLevelId(const char* pszHex);

// The fields that fill the media description templates.
struct SdpMediaFields {
    uint32_t ui32PayloadType;
    uint32_t ui32ClockRate;
    uint32_t ui32HintTrackId;
    uint32_t ui32MediaTrackId;
    const char* pszConfigHex;
    // Video only.
    int16_t i16Width;
    int16_t i16Height;
    // H.263 only.
    uint32_t ui32Level;
    // AMR only: 1 for AMR-WB.
    uint32_t bWideband;
};

MP4Err FormatAudioMediaDescription(const SdpMediaFields& fields, char** ppszText);
MP4Err FormatVideoMediaDescription(const SdpMediaFields& fields, char** ppszText);
MP4Err FormatH263MediaDescription(const SdpMediaFields& fields, char** ppszText);
MP4Err FormatAmrMediaDescription(const SdpMediaFields& fields, char** ppszText);

#endif
