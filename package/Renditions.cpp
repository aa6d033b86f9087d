/*
 * Turns the facts known about each track into names, HLS groups and DASH sets, written back into
 * the renditions. Naming starts from a short base name and adds qualifiers in passes, each
 * touching only names that still collide. Grouping first handles audio by codec family, choosing
 * the default, the autoselect flags and display names, then numbers the AdaptationSets and derives
 * roles from the defaults. Neither of the two steps reads what the other writes, but the codec
 * family and language must be filled in before both. Results depend on the order of the
 * renditions, so that order must be stable.
 */
#include "Renditions.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace {

bool StartsWith(const std::string& strText, const char* pszPrefix)
{
    // The comparison is case-sensitive, and a text shorter than the prefix does not match.
    return strText.compare(0, std::string(pszPrefix).size(), pszPrefix) == 0;
}

std::string Lower(const std::string& strText)
{
    std::string strLower;
    for (char c : strText) {
        // Changes ASCII letters alone, whatever the locale; the bytes of multi-byte UTF-8
        // characters pass through as they are.
        strLower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return strLower;
}

// Letters and digits of a file name's stem, lower case, runs of anything
// else as one "-": names go into paths and URLs unquoted.
std::string NamePart(const std::string& strText)
{
    std::string strPart;
    for (char c : Lower(strText)) {
        bool bPlain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (bPlain) {
            // Separators are added only after a kept character, so none can lead, and the loop
            // below removes a trailing one: "My Film (2)" gives "my-film-2". A name with no ASCII
            // letter or digit ends up as "input".
            strPart += c;
        } else if (!strPart.empty() && strPart.back() != '-') {
            strPart += '-';
        }
    }
    while (!strPart.empty() && strPart.back() == '-') {
        strPart.pop_back();
    }
    return strPart.empty() ? "input" : strPart;
}

std::string InputStem(const std::string& strPath)
{
    size_t slash = strPath.find_last_of("/\\");
    std::string strName = slash == std::string::npos ? strPath : strPath.substr(slash + 1);
    size_t dot = strName.rfind('.');
    // Cuts at the last dot, so "Film.Part1.mp4" gives "film-part1". A dot in first place is not
    // taken as the start of an extension, which keeps ".mp4" from becoming an empty stem.
    if (dot != std::string::npos && dot > 0) {
        strName.erase(dot);
    }
    return NamePart(strName);
}

std::string ChannelsText(uint32_t ui32Channels)
{
    switch (ui32Channels) {
        case 1:
            return "mono";
        case 2:
            return "stereo";
        case 6:
            return "5.1";
        case 8:
            return "7.1";
        default:
            return std::to_string(ui32Channels) + " channels";
    }
}

// Names equal among several renditions, as lists of their positions.
std::vector<std::vector<size_t>> Collisions(const std::vector<std::string>& names)
{
    // The ordered map makes the result independent of hashing, and positions within a list ascend
    // because they are added in order. Number relies on that to leave the first rendition's name
    // alone.
    std::map<std::string, std::vector<size_t>> byName;
    for (size_t i = 0; i < names.size(); ++i) {
        byName[names[i]].push_back(i);
    }
    std::vector<std::vector<size_t>> collisions;
    for (auto& entry : byName) {
        if (entry.second.size() > 1) {
            collisions.push_back(entry.second);
        }
    }
    return collisions;
}

// Appends to every name of a collision the part that tells its members
// apart, where that part does.
void Distinguish(std::vector<std::string>* pNames,
                 const std::function<std::string(size_t)>& qualifier)
{
    // The collisions are worked out in full before any name changes, and no position is in two
    // lists, so editing names inside the loop is sound.
    for (const std::vector<size_t>& collision : Collisions(*pNames)) {
        std::set<std::string> values;
        for (size_t i : collision) {
            values.insert(qualifier(i));
        }
        // A part shared by all members would lengthen the names without separating them. With avc,
        // avc and hevc every member gets its suffix, and the two avc names still collide and are
        // left to the next pass.
        if (values.size() < 2) {
            continue;
        }
        for (size_t i : collision) {
            (*pNames)[i] += "-" + qualifier(i);
        }
    }
}

// Numbers the second and later of equal names, which nothing else tells
// apart.
void Number(std::vector<std::string>* pNames, const std::string& strSeparator)
{
    for (const std::vector<size_t>& collision : Collisions(*pNames)) {
        // Starts at the second member and counts from 2, so three equal names become "x", "x-2"
        // and "x-3" with "-" as the separator.
        for (size_t k = 1; k < collision.size(); ++k) {
            (*pNames)[collision[k]] += strSeparator + std::to_string(k + 1);
        }
    }
}

}  // namespace

std::string CodecFamily(const std::string& strCodecs)
{
    static const struct {
        const char* pszPrefix;
        const char* pszFamily;
    } kFamilies[] = {
        {"avc", "avc"},     {"hvc1", "hevc"},   {"hev1", "hevc"},   {"av01", "av1"},
        {"vp09", "vp9"},    {"mp4v", "mp4v"},   {"mp4a.40", "aac"}, {"mp4a.66", "aac"},
        {"mp4a.67", "aac"}, {"mp4a.68", "aac"}, {"mp4a.69", "mp3"}, {"mp4a.6B", "mp3"},
        {"ac-3", "ac3"},    {"ec-3", "ec3"},    {"Opus", "opus"},   {"fLaC", "flac"},
    };
    for (const auto& family : kFamilies) {
        if (StartsWith(strCodecs, family.pszPrefix)) {
            return family.pszFamily;
        }
    }
    // An unlisted codec is known by the part before its first dot, reduced to plain characters
    // because the family goes into names and group identifiers. Without a dot the whole string is
    // used.
    return NamePart(strCodecs.substr(0, strCodecs.find('.')));
}

std::string MeaningfulHandlerName(const std::string& strStored)
{
    std::string strName = strStored;
    // QuickTime stores the name with a length byte in front.
    if (!strName.empty() && uint8_t(strName[0]) == strName.size() - 1) {
        // The byte counts as a length only if it equals the number of bytes after it: 5 in front
        // of "Audio" makes six bytes, and 6 - 1 = 5. This has to come before trimming, which would
        // change the size.
        strName.erase(0, 1);
    }
    while (!strName.empty() && (strName.back() == '\0' || strName.back() == ' ')) {
        strName.pop_back();
    }
    size_t first = strName.find_first_not_of(' ');
    strName = first == std::string::npos ? std::string() : strName.substr(first);
    for (char c : strName) {
        // A control character left after trimming means the text is not fit to show. The cast
        // keeps UTF-8 bytes above 0x7F from comparing as negative where char is signed.
        if (uint8_t(c) < 0x20) {
            return std::string();
        }
    }
    std::string strLower = Lower(strName);
    if (strLower.find("handler") != std::string::npos || StartsWith(strLower, "core media")) {
        return std::string();
    }
    return strName;
}

void NameRenditions(std::vector<CRendition>* pRenditions)
{
    std::vector<CRendition>& renditions = *pRenditions;
    std::vector<std::string> names;
    for (const CRendition& r : renditions) {
        if (r.iType == MP4TrackTypeVideo) {
            names.push_back(r.ui32Height != 0 ? "video-" + std::to_string(r.ui32Height) + "p"
                                              : "video");
        } else {
            names.push_back("audio-" + r.language.strCode);
        }
    }
    // The order of the passes decides which detail shows up in a name, and so in folders and URLs.
    // Two English AAC tracks with 2 and 6 channels do not differ by codec, so they become
    // "audio-eng-2ch" and "audio-eng-6ch", and later passes leave them alone.
    Distinguish(&names, [&](size_t i) { return renditions[i].strCodecFamily; });
    Distinguish(&names, [&](size_t i) {
        const CRendition& r = renditions[i];
        return r.iType == MP4TrackTypeVideo ? std::to_string(r.ui32Width) + "w"
                                            : std::to_string(r.ui32Channels) + "ch";
    });
    Distinguish(&names, [&](size_t i) { return InputStem(renditions[i].source.strInput); });
    Distinguish(&names, [&](size_t i) {
        return "track" + std::to_string(renditions[i].source.ui32TrackId);
    });
    // Catches names that are still equal after all the qualifiers, such as when input stem and
    // track ID are the same too.
    Number(&names, "-");
    for (size_t i = 0; i < renditions.size(); ++i) {
        renditions[i].strName = names[i];
    }
}

void GroupRenditions(std::vector<CRendition>* pRenditions)
{
    std::vector<CRendition>& renditions = *pRenditions;
    // HLS: one audio group per codec family, since a variant's CODECS must
    // name every codec its group may need.
    std::vector<std::string> families;
    for (const CRendition& r : renditions) {
        if (r.iType == MP4TrackTypeAudio &&
            std::find(families.begin(), families.end(), r.strCodecFamily) == families.end()) {
            families.push_back(r.strCodecFamily);
        }
    }
    for (const std::string& strFamily : families) {
        // Holds pointers into the rendition vector, which must not grow or shrink while they are
        // in use. The group is never empty, since each family was taken from an audio rendition.
        std::vector<CRendition*> group;
        for (CRendition& r : renditions) {
            if (r.iType == MP4TrackTypeAudio && r.strCodecFamily == strFamily) {
                // The family is added to the group name only when there are several, so a package
                // with AAC alone has "audio", and one with AAC and AC-3 has "audio-aac" and
                // "audio-ac3".
                r.strGroup = families.size() == 1 ? "audio" : "audio-" + strFamily;
                group.push_back(&r);
            }
        }
        // Every rendition of an HLS audio group is an alternative to the
        // others, so of the track header only the enabled flag counts: the
        // first enabled track is the default (an alternate group has one).
        CRendition* pDefault = group.front();
        for (CRendition* p : group) {
            if (p->source.bEnabled) {
                pDefault = p;
                break;
            }
        }
        std::set<std::string> languages;
        pDefault->bDefault = true;
        pDefault->bAutoselect = true;
        languages.insert(pDefault->language.strCode);
        for (CRendition* p : group) {
            // The insertion succeeds only for a language not yet seen, and the default's is
            // already in the set. With an English default, a second English track and a French
            // one, only the default and the French track are autoselected. Tracks of undetermined
            // language are left out, unless one is the default.
            if (p != pDefault && p->language.strCode != "und" &&
                languages.insert(p->language.strCode).second) {
                p->bAutoselect = true;
            }
        }
        std::vector<std::string> names;
        for (CRendition* p : group) {
            std::string strName = MeaningfulHandlerName(p->source.strHandlerName);
            if (strName.empty()) {
                strName = !p->language.strName.empty()   ? p->language.strName
                          : p->language.strCode != "und" ? p->language.strCode
                                                         : "Audio";
            }
            names.push_back(strName);
        }
        // HLS wants each NAME to be unique within its group. Every member of a collision gets its
        // channel layout, even if that is the same for all, and numbering then separates the rest:
        // "English (stereo)" and "English (stereo) 2".
        for (const std::vector<size_t>& collision : Collisions(names)) {
            for (size_t k : collision) {
                names[k] += " (" + ChannelsText(group[k]->ui32Channels) + ")";
            }
        }
        Number(&names, " ");
        for (size_t k = 0; k < group.size(); ++k) {
            group[k]->strDisplayName = names[k];
        }
    }
    // DASH: one AdaptationSet per media type, codec family and (for audio)
    // language; those holding a default rendition, and video, are "main".
    std::vector<std::string> sets;
    for (CRendition& r : renditions) {
        // The language is left blank for video, so all video renditions of one codec family share
        // a set, whatever their language.
        std::string strKey = std::to_string(int(r.iType)) + "/" + r.strCodecFamily + "/" +
                             (r.iType == MP4TrackTypeAudio ? r.language.strCode : "");
        auto found = std::find(sets.begin(), sets.end(), strKey);
        if (found == sets.end()) {
            sets.push_back(strKey);
            // Adding to the vector may move its storage and invalidate the iterator, so it is
            // taken again before the position is computed.
            found = sets.end() - 1;
        }
        r.ui32AdaptationSet = uint32_t(found - sets.begin()) + 1;
    }
    // Needs a pass of its own, after all set numbers and defaults are known, because a default
    // later in the list also makes earlier members of its set "main".
    for (CRendition& r : renditions) {
        r.bMainRole = r.iType == MP4TrackTypeVideo;
        for (const CRendition& other : renditions) {
            if (other.ui32AdaptationSet == r.ui32AdaptationSet && other.bDefault) {
                r.bMainRole = true;
            }
        }
    }
}
