// Naming and grouping the renditions of a package: stable names from the
// media type, picture height or language (then codec, channels, input file
// name and track ID where two would meet), HLS audio groups and DASH
// AdaptationSets by codec family and language, and which audio rendition
// is the default, which a player may pick by itself, and what it is called.
#ifndef MP4KIT_PACKAGE_RENDITIONS_H
#define MP4KIT_PACKAGE_RENDITIONS_H

#include <string>
#include <vector>

#include "package/Presentation.h"

// "avc", "hevc", "av1", "vp9", "mp4v", "aac", "mp3", "ac3", "ec3", "opus",
// "flac" from a codecs string; its first element otherwise.
std::string CodecFamily(const std::string& strCodecs);

// The handler name as players may show it: without a QuickTime length byte,
// terminating zeros and surrounding spaces; empty when it is a writer's
// generic name ("SoundHandler", "Core Media Audio", "GPAC ISO Audio
// Handler", ...), which says nothing about the track.
std::string MeaningfulHandlerName(const std::string& strStored);

// Gives every rendition its name (strName), unique and the same for the
// same inputs in the same order. Needs the type, height, language, codec
// family, channels and source of each.
void NameRenditions(std::vector<CRendition>* pRenditions);

// Sets the audio renditions' group, display name, default and autoselect
// flags, and every rendition's AdaptationSet and role. In each group the
// default is the first enabled track (the first at all when none is); a
// player may pick by itself the default and the first rendition of each
// other language.
void GroupRenditions(std::vector<CRendition>* pRenditions);

#endif
