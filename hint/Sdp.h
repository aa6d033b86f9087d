// The SDP media descriptions of hint tracks: what every payload format's text
// is made of. Each format writes its own text (its file holds the template);
// the hint track builds the description of its referenced track with
// BuildSdpMediaDescription once the payload type and the clock rate are
// final. Texts are new buffers that the caller releases with delete[].
#ifndef MP4KIT_SDP_H
#define MP4KIT_SDP_H

#include "../interface/Mp4Types.h"

// The decoder configuration as hexadecimal text, two upper-case digits per
// byte and nothing between them; an empty text for no bytes.
MP4Err FormatConfigHex(const uint8_t* pConfig, uint32_t ui32Size, char** ppszHex);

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
    // AAC only: the channels of the rtpmap line.
    uint32_t ui32Channels;
};

// A format's template printed into a new text of its length. No text for
// fields without a configuration text.
MP4Err PrintSdpText(const SdpMediaFields& fields, char** ppszText, const char* pszTemplate, ...)
    __attribute__((format(printf, 3, 4)));

#endif
