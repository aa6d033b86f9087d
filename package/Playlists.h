// The HLS playlists and the DASH manifest of a presentation, as text. They
// render the presentation and decide nothing of their own, so the same
// presentation gives the same bytes whether written to disk or served.
#ifndef MP4KIT_PACKAGE_PLAYLISTS_H
#define MP4KIT_PACKAGE_PLAYLISTS_H

#include <string>

#include "package/Presentation.h"

// master.m3u8: the audio renditions (EXT-X-MEDIA), then one variant per
// video rendition and audio group (EXT-X-STREAM-INF), by bandwidth; a
// package without video has a variant per audio rendition.
std::string MasterPlaylist(const CPresentation& presentation);

// A rendition's media playlist, naming its files relative to its folder.
std::string MediaPlaylist(const CPresentation& presentation, size_t index);

// The target duration of a media playlist: its longest EXTINF, rounded to
// the nearest second, as HLS requires (at least 1).
uint32_t TargetDuration(const CRendition& rendition);

// Each segment's EXTINF in milliseconds. Rounded where the segments end,
// so that they add up to the rendition's own duration in milliseconds
// while none is more than a millisecond off its samples' duration.
std::vector<uint64_t> SegmentMilliseconds(const CRendition& rendition);

// manifest.mpd: a static MPD, one Period, an AdaptationSet per media type,
// codec family and language, SegmentTemplate with an exact SegmentTimeline
// (or, for one file per track, SegmentBase with the index range).
std::string DashManifest(const CPresentation& presentation);

#endif
