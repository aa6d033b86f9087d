// How the tool names a track's codec and what it says of it: the name that
// ffprobe users know ("aac", "mp3", "mpeg2video"; a codec the library does
// not model by its sample entry's code, "Opus", "vp09"), the profile and
// level where the configuration says them, and for MPEG audio the channels
// and rate of the stream itself (its "mp4a" entry holds template values).
#ifndef MP4TOOL_CODECDESCRIPTION_H
#define MP4TOOL_CODECDESCRIPTION_H

#include <stdint.h>

#include <string>
#include <vector>

#include "interface/mp4kit.h"

struct CodecDescription {
    MP4CodecType iCodec = MP4CodecUnknown;
    // The first sample description's code; 0 for a track without one.
    uint32_t ui32Entry = 0;
    std::string strName;
    // Empty when the configuration does not say.
    std::string strProfile;
    std::string strLevel;
    // The decoder configuration (bConfig when the track has one).
    bool bConfig = false;
    std::vector<uint8_t> config;
    // Channels and sampling rate from the first MPEG audio frame; 0 when
    // the track is not MPEG audio or its first frame cannot be read.
    uint16_t ui16StreamChannels = 0;
    uint32_t ui32StreamSampleRate = 0;
};

// Fills the description of a track (its first sample description; MPEG
// audio also reads the first sample). Failures are the track's.
MP4Err DescribeCodec(CMp4Track* pTrack, CodecDescription* pDescription);

#endif
