// A package as HLS and DASH describe it: its renditions (one per track kept),
// each with its name, codec, picture or sound, language and role, and its
// segments. The packager builds it once from its inputs; the playlist and
// manifest writers only render it, so that the same presentation always
// gives the same text.
#ifndef MP4KIT_PACKAGE_PRESENTATION_H
#define MP4KIT_PACKAGE_PRESENTATION_H

#include <stdint.h>

#include <string>
#include <vector>

#include "interface/Mp4Types.h"
#include "package/Languages.h"
#include "package/SegmentPlan.h"

// Where a rendition comes from.
struct CRenditionSource {
    uint32_t ui32Input = 0;  // 0-based position among the inputs
    std::string strInput;    // as the user named it
    uint32_t ui32Track = 0;  // 1-based track index in the input
    uint32_t ui32TrackId = 0;
    std::string strHandlerName;
    bool bEnabled = true;
    int16_t i16AlternateGroup = 0;
};

struct CRendition {
    // Folder of its files and DASH Representation@id: "video-720p", "audio-eng".
    std::string strName;
    MP4TrackType iType = MP4TrackTypeUnknown;
    std::string strCodecs;
    // "avc", "hevc", "aac", "ac3", ...: renditions of one family can
    // replace each other in a player.
    std::string strCodecFamily;
    uint32_t ui32TimeScale = 0;
    uint64_t ui64Duration = 0;
    // Presentation time of the first segment (DASH SegmentTimeline @t),
    // in the time scale.
    uint64_t ui64StartTime = 0;
    std::vector<CSegment> segments;
    CBitrates bitrates;

    // Video.
    uint32_t ui32Width = 0;
    uint32_t ui32Height = 0;
    uint32_t ui32SarH = 1;
    uint32_t ui32SarV = 1;
    uint32_t ui32FrameRateNumerator = 0;  // 0: not known
    uint32_t ui32FrameRateDenominator = 1;

    // Audio.
    CLanguage language;
    std::string strDisplayName;  // HLS NAME
    uint32_t ui32Channels = 0;
    uint32_t ui32SampleRate = 0;
    bool bDefault = false;
    bool bAutoselect = false;
    std::string strGroup;  // HLS GROUP-ID

    // DASH: the AdaptationSet (1-based) and its Role.
    uint32_t ui32AdaptationSet = 0;
    bool bMainRole = false;

    // One file per track (--single-file): the init segment's size and
    // where the segment index lies.
    uint64_t ui64InitSize = 0;
    uint64_t ui64IndexOffset = 0;
    uint64_t ui64IndexSize = 0;

    CRenditionSource source;
};

struct CPresentation {
    // Video renditions first, then audio, each in the order of the inputs.
    std::vector<CRendition> renditions;
    bool bSingleFile = false;

    // The longest rendition, in seconds.
    double Duration() const;
};

// The files of a package, relative to its folder.
constexpr const char* kMasterPlaylistName = "master.m3u8";
constexpr const char* kManifestName = "manifest.mpd";
// Relative to the rendition's folder (as its playlist names them).
constexpr const char* kMediaPlaylistName = "playlist.m3u8";
constexpr const char* kInitSegmentName = "init.mp4";
constexpr const char* kSingleFileName = "media.mp4";
std::string MediaSegmentName(uint32_t ui32Number);  // "seg-<n>.m4s", n from 1

// printf into a string: the texts of a package and its messages.
std::string Printed(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

#endif
