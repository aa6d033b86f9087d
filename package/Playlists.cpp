/*
 * Renders a filled-in presentation as HLS and DASH text by string concatenation, reading the
 * renditions and changing nothing in them. The master playlist pairs video renditions with audio
 * groups, sorts the pairs by bandwidth and then prints them. The media playlist and the manifest
 * walk the same segment lists, the first in rounded milliseconds and the second in exact ticks.
 * Groups, AdaptationSet numbers, names, bitrates and segment data must therefore be set before
 * these writers run. Both formats derive file locations from the rendition's name and shared file
 * name constants, so a change to the folder layout affects both.
 */
#include "Playlists.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

namespace {

// Splits into whole seconds and a zero-padded remainder without floating point, so 6006 gives
// "6.006" and 40 gives "0.040".
std::string Milliseconds(uint64_t ui64Ms)
{
    return Printed("%" PRIu64 ".%03u", ui64Ms / 1000, unsigned(ui64Ms % 1000));
}

// An HLS quoted string may hold neither a double quote nor a line break.
std::string Quoted(const std::string& strText)
{
    std::string strQuoted = "\"";
    for (char c : strText) {
        // Each offending character is replaced by one other, not escaped, because the HLS quoted
        // string has no escape syntax.
        strQuoted += c == '"' ? '\'' : c == '\r' || c == '\n' ? ' ' : c;
    }
    return strQuoted + "\"";
}

// Covers text and double-quoted attribute values; an apostrophe passes through, since the manifest
// puts its attributes in double quotes. Working character by character means that the ampersands
// it writes are not escaped again.
std::string XmlEscaped(const std::string& strText)
{
    std::string strEscaped;
    for (char c : strText) {
        switch (c) {
            case '&':
                strEscaped += "&amp;";
                break;
            case '<':
                strEscaped += "&lt;";
                break;
            case '>':
                strEscaped += "&gt;";
                break;
            case '"':
                strEscaped += "&quot;";
                break;
            default:
                strEscaped += c;
        }
    }
    return strEscaped;
}

uint64_t RoundedMilliseconds(uint64_t ui64Ticks, uint32_t ui32TimeScale)
{
    // Adding half the time scale before dividing rounds to the nearest millisecond: 2 ticks at a
    // scale of 3 give (2000 + 1) / 3 = 667. The scale must not be zero.
    return (ui64Ticks * 1000 + ui32TimeScale / 2) / ui32TimeScale;
}

// The picture as it is shown: the width stretched by the pixel aspect ratio.
uint32_t DisplayWidth(const CRendition& r)
{
    // Multiplies in 64 bits and adds half the divisor to round: 720 wide at 16:15 gives (11520 +
    // 7) / 15 = 768. The vertical ratio must not be zero.
    return uint32_t((uint64_t(r.ui32Width) * r.ui32SarH + r.ui32SarV / 2) / r.ui32SarV);
}

// Joins the codecs of a variant, the video's first and then each distinct audio codec in order of
// appearance. For an audio-only variant the first argument is the audio rendition itself and the
// list is empty, so the result is that rendition's codec alone.
std::string Codecs(const CRendition& video, const std::vector<const CRendition*>& audio)
{
    std::vector<std::string> codecs;
    if (!video.strCodecs.empty()) {
        codecs.push_back(video.strCodecs);
    }
    for (const CRendition* p : audio) {
        if (std::find(codecs.begin(), codecs.end(), p->strCodecs) == codecs.end()) {
            codecs.push_back(p->strCodecs);
        }
    }
    std::string strList;
    for (const std::string& strCodecs : codecs) {
        strList += (strList.empty() ? "" : ",") + strCodecs;
    }
    return strList;
}

// One stream entry of the master playlist, gathered first so that the entries can be sorted before
// printing. The pointers refer to elements of the presentation's rendition vector, which must stay
// in place while variants are in use. The group stays empty when there is no audio to refer to.
struct CVariant {
    const CRendition* pVideo = nullptr;  // or the audio rendition of an audio-only package
    std::vector<const CRendition*> audio;
    std::string strGroup;
    uint64_t ui64Bandwidth = 0;
    uint64_t ui64Average = 0;
};

std::string DashDuration(double dSeconds)
{
    // An ISO 8601 duration in seconds alone, not split into hours and minutes: 3661.5 gives
    // "PT3661.500S".
    return Printed("PT%.3fS", dSeconds);
}

std::string FrameRate(const CRendition& r)
{
    // DASH takes a whole number or a fraction, so 25/1 becomes "25" and 30000/1001 stays exact
    // instead of being rounded to 29.970.
    return r.ui32FrameRateDenominator == 1
               ? Printed("%u", r.ui32FrameRateNumerator)
               : Printed("%u/%u", r.ui32FrameRateNumerator, r.ui32FrameRateDenominator);
}

}  // namespace

double CPresentation::Duration() const
{
    double dDuration = 0;
    for (const CRendition& r : renditions) {
        // A rendition without a time scale is passed over to avoid dividing by zero; if none has
        // one, the result is 0.
        if (r.ui32TimeScale != 0) {
            dDuration = std::max(dDuration, double(r.ui64Duration) / r.ui32TimeScale);
        }
    }
    return dDuration;
}

// Formats into a stack buffer first and allocates a second, exact buffer only when the text does
// not fit. A formatting error gives an empty string.
std::string Printed(const char* pszFormat, ...)
{
    va_list arguments;
    va_start(arguments, pszFormat);
    char acText[256];
    int iLength = vsnprintf(acText, sizeof(acText), pszFormat, arguments);
    va_end(arguments);
    if (iLength < 0) {
        return std::string();
    }
    // The returned length leaves out the terminating zero, so 255 characters still fit the
    // 256-byte buffer, while 256 need the second pass.
    if (size_t(iLength) < sizeof(acText)) {
        return std::string(acText, size_t(iLength));
    }
    std::string strText(size_t(iLength) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again before the arguments
    // can be read a second time.
    va_start(arguments, pszFormat);
    vsnprintf(&strText[0], strText.size(), pszFormat, arguments);
    va_end(arguments);
    // Drops the extra byte that was there for vsnprintf's terminating zero, which would otherwise
    // count as part of the string.
    strText.resize(size_t(iLength));
    return strText;
}

std::string MediaSegmentName(uint32_t ui32Number)
{
    return "seg-" + std::to_string(ui32Number) + ".m4s";
}

std::vector<uint64_t> SegmentMilliseconds(const CRendition& rendition)
{
    std::vector<uint64_t> durations;
    uint64_t ui64End = 0, ui64PreviousMs = 0;
    for (const CSegment& segment : rendition.segments) {
        // The running end is kept in ticks and each end is rounded on its own, so rounding errors
        // do not pile up. Three segments of 1 tick at a scale of 3 end at 333, 667 and 1000 ms,
        // giving 333, 334 and 333, which add up to 1000.
        ui64End += segment.ui64Duration;
        uint64_t ui64EndMs = RoundedMilliseconds(ui64End, rendition.ui32TimeScale);
        durations.push_back(ui64EndMs - ui64PreviousMs);
        ui64PreviousMs = ui64EndMs;
    }
    return durations;
}

uint32_t TargetDuration(const CRendition& rendition)
{
    uint64_t ui64Longest = 0;
    for (uint64_t ui64Ms : SegmentMilliseconds(rendition)) {
        ui64Longest = std::max(ui64Longest, ui64Ms);
    }
    // Works from the same rounded values that the EXTINF lines print, so the two agree: 6006 ms
    // gives 6, 6500 ms gives 7. A longest segment under 500 ms, or no segments at all, would give
    // 0 and is raised to 1.
    return std::max<uint32_t>(1, uint32_t((ui64Longest + 500) / 1000));
}

std::string MasterPlaylist(const CPresentation& presentation)
{
    std::string strText = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    // Distinct audio groups in order of first appearance; below, each video rendition is paired
    // with each of them.
    std::vector<std::string> groups;
    bool bVideo = false;
    for (const CRendition& r : presentation.renditions) {
        bVideo = bVideo || r.iType == MP4TrackTypeVideo;
        if (r.iType == MP4TrackTypeAudio &&
            std::find(groups.begin(), groups.end(), r.strGroup) == groups.end()) {
            groups.push_back(r.strGroup);
        }
    }
    std::vector<CVariant> variants;
    // Audio is listed as EXT-X-MEDIA only when there is video to refer to its groups. Without
    // video each rendition becomes a variant of its own, and a media entry would have nothing
    // pointing at it.
    if (bVideo) {
        strText += "\n";
        for (const CRendition& r : presentation.renditions) {
            if (r.iType != MP4TrackTypeAudio) {
                continue;
            }
            strText += "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=" + Quoted(r.strGroup) +
                       ",NAME=" + Quoted(r.strDisplayName);
            if (!r.language.strTag.empty()) {
                strText += ",LANGUAGE=" + Quoted(r.language.strTag);
            }
            strText += std::string(",DEFAULT=") + (r.bDefault ? "YES" : "NO") +
                       ",AUTOSELECT=" + (r.bAutoselect ? "YES" : "NO");
            if (r.ui32Channels != 0) {
                strText += ",CHANNELS=" + Quoted(std::to_string(r.ui32Channels));
            }
            strText += ",URI=" + Quoted(r.strName + "/" + kMediaPlaylistName) + "\n";
        }
        for (const CRendition& r : presentation.renditions) {
            if (r.iType != MP4TrackTypeVideo) {
                continue;
            }
            // A variant carries its video and one rendition of its audio
            // group: its peak is the video's with the group's highest.
            for (size_t g = 0; g < std::max<size_t>(groups.size(), 1); ++g) {
                // The loop runs at least once, so a video without any audio group still gets a
                // variant. Two video renditions and two groups give four variants.
                CVariant variant;
                variant.pVideo = &r;
                variant.ui64Bandwidth = r.bitrates.ui64Peak;
                variant.ui64Average = r.bitrates.ui64Average;
                if (!groups.empty()) {
                    variant.strGroup = groups[g];
                    uint64_t ui64Peak = 0, ui64Average = 0;
                    for (const CRendition& a : presentation.renditions) {
                        if (a.iType == MP4TrackTypeAudio && a.strGroup == groups[g]) {
                            variant.audio.push_back(&a);
                            ui64Peak = std::max(ui64Peak, a.bitrates.ui64Peak);
                            ui64Average = std::max(ui64Average, a.bitrates.ui64Average);
                        }
                    }
                    // A player fetches one audio rendition at a time, so the group adds its
                    // maximum and not its sum: video at 3000000 with audio at 128000 and 192000
                    // gives 3192000. Peak and average maxima are taken separately and may come
                    // from different renditions.
                    variant.ui64Bandwidth += ui64Peak;
                    variant.ui64Average += ui64Average;
                }
                variants.push_back(variant);
            }
        }
    } else {
        for (const CRendition& r : presentation.renditions) {
            CVariant variant;
            variant.pVideo = &r;
            variant.ui64Bandwidth = r.bitrates.ui64Peak;
            variant.ui64Average = r.bitrates.ui64Average;
            variants.push_back(variant);
        }
    }
    // The stable sort keeps variants of equal bandwidth in rendition order, so the same
    // presentation gives the same text.
    std::stable_sort(variants.begin(), variants.end(), [](const CVariant& a, const CVariant& b) {
        return a.ui64Bandwidth < b.ui64Bandwidth;
    });
    strText += "\n";
    for (const CVariant& variant : variants) {
        const CRendition& r = *variant.pVideo;
        strText += Printed("#EXT-X-STREAM-INF:BANDWIDTH=%" PRIu64 ",AVERAGE-BANDWIDTH=%" PRIu64,
                           variant.ui64Bandwidth, variant.ui64Average);
        strText += ",CODECS=" + Quoted(Codecs(r, variant.audio));
        if (r.iType == MP4TrackTypeVideo) {
            if (r.ui32Width != 0 && r.ui32Height != 0) {
                // HLS has no field for the pixel aspect ratio here, so the width is the displayed
                // one, unlike in the DASH manifest, which gives the stored width and the ratio.
                strText += Printed(",RESOLUTION=%ux%u", DisplayWidth(r), r.ui32Height);
            }
            if (r.ui32FrameRateNumerator != 0) {
                strText += Printed(",FRAME-RATE=%.3f",
                                   double(r.ui32FrameRateNumerator) / r.ui32FrameRateDenominator);
            }
            if (!variant.strGroup.empty()) {
                strText += ",AUDIO=" + Quoted(variant.strGroup);
            }
        }
        // The URI has to be the line right after its EXT-X-STREAM-INF tag, so no text may be put
        // between the two.
        strText += "\n" + r.strName + "/" + kMediaPlaylistName + "\n";
    }
    return strText;
}

std::string MediaPlaylist(const CPresentation& presentation, size_t index)
{
    // The index is not checked and must be below the number of renditions.
    const CRendition& r = presentation.renditions[index];
    std::string strText = Printed(
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:%u\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        "#EXT-X-INDEPENDENT-SEGMENTS\n",
        TargetDuration(r));
    if (presentation.bSingleFile) {
        // HLS writes a byte range as length@offset. The init segment starts the file, so its
        // offset is 0 and its size is the length.
        strText += Printed("#EXT-X-MAP:URI=\"%s\",BYTERANGE=\"%" PRIu64 "@0\"\n", kSingleFileName,
                           r.ui64InitSize);
    } else {
        strText += Printed("#EXT-X-MAP:URI=\"%s\"\n", kInitSegmentName);
    }
    // Holds one entry per segment in the same order, which lets the loop use one index for both
    // lists.
    std::vector<uint64_t> durations = SegmentMilliseconds(r);
    for (size_t k = 0; k < r.segments.size(); ++k) {
        strText += "#EXTINF:" + Milliseconds(durations[k]) + ",\n";
        if (presentation.bSingleFile) {
            strText += Printed("#EXT-X-BYTERANGE:%" PRIu64 "@%" PRIu64 "\n%s\n",
                               r.segments[k].ui64Size, r.segments[k].ui64Offset, kSingleFileName);
        } else {
            // Numbers start at 1, matching startNumber in the DASH template, so both formats name
            // the same files.
            strText += MediaSegmentName(uint32_t(k + 1)) + "\n";
        }
    }
    return strText + "#EXT-X-ENDLIST\n";
}

std::string DashManifest(const CPresentation& presentation)
{
    // The longest segment of any rendition becomes minBufferTime further down.
    uint64_t ui64LongestMs = 0;
    for (const CRendition& r : presentation.renditions) {
        for (uint64_t ui64Ms : SegmentMilliseconds(r)) {
            ui64LongestMs = std::max(ui64LongestMs, ui64Ms);
        }
    }
    std::string strText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    strText += "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" profiles=\"";
    strText += presentation.bSingleFile ? "urn:mpeg:dash:profile:isoff-on-demand:2011"
                                        : "urn:mpeg:dash:profile:isoff-live:2011";
    strText += ",urn:mpeg:dash:profile:cmaf:2019\" type=\"static\" mediaPresentationDuration=\"" +
               DashDuration(presentation.Duration()) + "\" minBufferTime=\"" +
               DashDuration(double(ui64LongestMs) / 1000) + "\">\n";
    strText += "  <Period id=\"1\" start=\"PT0S\">\n";
    uint32_t ui32Sets = 0;
    for (const CRendition& r : presentation.renditions) {
        ui32Sets = std::max(ui32Sets, r.ui32AdaptationSet);
    }
    // Walks the set numbers from 1 to the highest in use, so sets come out in numeric order. A
    // rendition still at 0 belongs to no set and is not written.
    for (uint32_t ui32Set = 1; ui32Set <= ui32Sets; ++ui32Set) {
        std::vector<const CRendition*> members;
        for (const CRendition& r : presentation.renditions) {
            if (r.ui32AdaptationSet == ui32Set) {
                members.push_back(&r);
            }
        }
        if (members.empty()) {
            continue;
        }
        // The first member speaks for the whole set in type, language and role. That holds because
        // GroupRenditions puts renditions in one set only when type, codec family and, for audio,
        // language agree, and gives them the same role.
        const CRendition& first = *members.front();
        bool bVideo = first.iType == MP4TrackTypeVideo;
        strText += Printed("    <AdaptationSet id=\"%u\" contentType=\"%s\" mimeType=\"%s\"",
                           ui32Set, bVideo ? "video" : "audio", bVideo ? "video/mp4" : "audio/mp4");
        if (!bVideo && !first.language.strTag.empty()) {
            strText += " lang=\"" + XmlEscaped(first.language.strTag) + "\"";
        }
        if (bVideo) {
            uint32_t ui32MaxWidth = 0, ui32MaxHeight = 0;
            for (const CRendition* p : members) {
                ui32MaxWidth = std::max(ui32MaxWidth, p->ui32Width);
                ui32MaxHeight = std::max(ui32MaxHeight, p->ui32Height);
            }
            strText += Printed(" maxWidth=\"%u\" maxHeight=\"%u\"", ui32MaxWidth, ui32MaxHeight);
        }
        strText += " segmentAlignment=\"true\" startWithSAP=\"1\">\n";
        strText += std::string("      <Role schemeIdUri=\"urn:mpeg:dash:role:2011\" value=\"") +
                   (first.bMainRole ? "main" : "alternate") + "\"/>\n";
        for (const CRendition* p : members) {
            const CRendition& r = *p;
            // The id is also the folder name, since the template's $RepresentationID$ expands to
            // it. The bandwidth is this rendition's own peak, without the audio share that HLS
            // variants add.
            strText += "      <Representation id=\"" + XmlEscaped(r.strName) + "\"" +
                       Printed(" bandwidth=\"%" PRIu64 "\"", r.bitrates.ui64Peak) + " codecs=\"" +
                       XmlEscaped(r.strCodecs) + "\"";
            if (bVideo) {
                strText += Printed(" width=\"%u\" height=\"%u\"", r.ui32Width, r.ui32Height);
                if (r.ui32FrameRateNumerator != 0) {
                    strText += " frameRate=\"" + FrameRate(r) + "\"";
                }
                strText += Printed(" sar=\"%u:%u\"", r.ui32SarH, r.ui32SarV);
            } else if (r.ui32SampleRate != 0) {
                strText += Printed(" audioSamplingRate=\"%u\"", r.ui32SampleRate);
            }
            strText += ">\n";
            if (!bVideo && r.ui32Channels != 0) {
                strText += Printed(
                    "        <AudioChannelConfiguration "
                    "schemeIdUri=\"urn:mpeg:dash:23003:3:audio_channel_configuration:2011\" "
                    "value=\"%u\"/>\n",
                    r.ui32Channels);
            }
            if (presentation.bSingleFile) {
                strText += "        <BaseURL>" + XmlEscaped(r.strName) + "/" + kSingleFileName +
                           "</BaseURL>\n";
                // DASH ranges include their last byte, hence the minus 1: an index at offset 800
                // with size 120 is "800-919", and an init segment of 800 bytes is "0-799". Both
                // sizes must be at least 1, or the unsigned subtraction wraps.
                strText += Printed("        <SegmentBase timescale=\"%u\" indexRange=\"%" PRIu64
                                   "-%" PRIu64
                                   "\" indexRangeExact=\"true\">\n"
                                   "          <Initialization range=\"0-%" PRIu64
                                   "\"/>\n"
                                   "        </SegmentBase>\n",
                                   r.ui32TimeScale, r.ui64IndexOffset,
                                   r.ui64IndexOffset + r.ui64IndexSize - 1, r.ui64InitSize - 1);
            } else {
                // The media pattern spells out the form that MediaSegmentName produces, so the two
                // must be changed together.
                strText += Printed(
                    "        <SegmentTemplate timescale=\"%u\" "
                    "initialization=\"$RepresentationID$/%s\" "
                    "media=\"$RepresentationID$/seg-$Number$.m4s\" startNumber=\"1\">\n"
                    "          <SegmentTimeline>\n",
                    r.ui32TimeScale, kInitSegmentName);
                // Runs of equal durations as one S with a repeat count; the
                // first carries the start time, the rest follow on.
                for (size_t k = 0; k < r.segments.size();) {
                    // Durations are compared in ticks, not rounded milliseconds, so the timeline
                    // stays exact. The loop header has no increment; the run length moves k on at
                    // the end.
                    size_t run = 1;
                    while (k + run < r.segments.size() &&
                           r.segments[k + run].ui64Duration == r.segments[k].ui64Duration) {
                        ++run;
                    }
                    strText += "            <S";
                    if (k == 0) {
                        strText += Printed(" t=\"%" PRIu64 "\"", r.ui64StartTime);
                    }
                    strText += Printed(" d=\"%" PRIu64 "\"", r.segments[k].ui64Duration);
                    if (run > 1) {
                        // The attribute counts repeats after the first segment: durations 6, 6, 6,
                        // 4 give one S with d=6 and r=2, then one with d=4 and no r.
                        strText += Printed(" r=\"%u\"", unsigned(run - 1));
                    }
                    strText += "/>\n";
                    k += run;
                }
                strText += "          </SegmentTimeline>\n        </SegmentTemplate>\n";
            }
            strText += "      </Representation>\n";
        }
        strText += "    </AdaptationSet>\n";
    }
    return strText + "  </Period>\n</MPD>\n";
}
