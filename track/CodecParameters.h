// What adaptive streaming says about a sample description: the RFC 6381
// codecs string ("avc1.64001F", "mp4a.40.2", ...), the picture size and
// pixel aspect ratio, the channel count and sample rate as the decoder will
// give them, and whether HLS and DASH players take the codec at all. Read
// from the entry's bytes as a file has them (header included), so that it
// works for every codec, also those the library keeps as plain boxes.
#ifndef MP4KIT_CODECPARAMETERS_H
#define MP4KIT_CODECPARAMETERS_H

#include <stdint.h>

#include "../interface/Mp4Types.h"

// The longest codecs string of any entry ("hvc1.A31.FFFFFFFF.H255" and six
// constraint bytes is 40 characters), with room to spare.
constexpr uint32_t kMaxCodecsLength = 64;

struct CCodecParameters {
    // The entry's four-character code; for an encrypted entry ("encv",
    // "enca") the original format it names.
    uint32_t ui32Format = 0;
    bool bEncrypted = false;
    MP4TrackType iMediaType = MP4TrackTypeUnknown;
    char acCodecs[kMaxCodecsLength] = {};
    // Visual entries: the coded size and the pixel aspect ratio ("pasp",
    // 1:1 without one).
    uint16_t ui16Width = 0;
    uint16_t ui16Height = 0;
    uint32_t ui32PixelAspectH = 1;
    uint32_t ui32PixelAspectV = 1;
    // Audio entries: what the decoder puts out (an AAC configuration's
    // channel layout, the SBR rate of HE-AAC, 48000 for Opus), else the
    // entry's own fields; 0 when nothing says.
    uint32_t ui32Channels = 0;
    uint32_t ui32SampleRate = 0;
    // Why HLS and DASH players cannot take the track, as a clause ("HLS and
    // DASH players do not play H.263 video"); null when they can.
    const char* pszUnsupported = nullptr;
};

// Reads a sample description given whole (its box header included) of a
// track of the media type given (which decides how an entry of a codec
// not known here is laid out). MP4ErrInvalidStructure or MP4ErrBadBoxSize
// for an entry that does not hold together; an entry of a codec this code
// does not know is no failure: its codecs string is its four-character code
// alone.
MP4Err GetCodecParameters(const uint8_t* pEntry, uint32_t ui32Size, MP4TrackType iTrackType,
                          CCodecParameters* pParameters);

#endif
