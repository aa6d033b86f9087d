// Naming and grouping the renditions of an HLS and DASH package, and the
// languages they are labelled with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/Languages.h"
#include "package/Renditions.h"

namespace {

CRendition Video(uint32_t ui32Width, uint32_t ui32Height, const char* pszInput,
                 const char* pszCodecs = "avc1.64001F")
{
    CRendition r;
    r.iType = MP4TrackTypeVideo;
    r.ui32Width = ui32Width;
    r.ui32Height = ui32Height;
    r.strCodecs = pszCodecs;
    r.strCodecFamily = CodecFamily(r.strCodecs);
    r.source.strInput = pszInput;
    r.source.ui32TrackId = 1;
    return r;
}

CRendition Audio(const char* pszLanguage, const char* pszInput, uint32_t ui32TrackId,
                 bool bEnabled = true, const char* pszCodecs = "mp4a.40.2",
                 uint32_t ui32Channels = 2, const char* pszHandler = "SoundHandler")
{
    CRendition r;
    r.iType = MP4TrackTypeAudio;
    r.language = DescribeLanguage(pszLanguage);
    r.strCodecs = pszCodecs;
    r.strCodecFamily = CodecFamily(r.strCodecs);
    r.ui32Channels = ui32Channels;
    r.source.strInput = pszInput;
    r.source.ui32TrackId = ui32TrackId;
    r.source.bEnabled = bEnabled;
    r.source.strHandlerName = std::string(pszHandler) + std::string(1, '\0');
    return r;
}

std::vector<std::string> Names(std::vector<CRendition> renditions)
{
    NameRenditions(&renditions);
    std::vector<std::string> names;
    for (const CRendition& r : renditions) {
        names.push_back(r.strName);
    }
    return names;
}

}  // namespace

// Names come from the height or the language, and only where two would be
// the same from what tells them apart: codec, size or channels, the input
// file's name, the track ID; the same inputs always give the same names.
TEST(RenditionNames, SayWhatTellsTracksApart)
{
    struct Case {
        const char* pszName;
        std::vector<CRendition> renditions;
        std::vector<std::string> names;
    };
    const Case kCases[] = {
        {"ladder",
         {Video(640, 360, "in/show-360.mp4"), Video(960, 540, "show-540.mp4"),
          Video(1280, 720, "show-720.mp4"), Audio("eng", "show-360.mp4", 2),
          Audio("fre", "show-360.mp4", 3)},
         {"video-360p", "video-540p", "video-720p", "audio-eng", "audio-fra"}},
        {"two 720p by input",
         {Video(1280, 720, "Show 2 Mbps.mp4"), Video(1280, 720, "show_4mbps.mov")},
         {"video-720p-show-2-mbps", "video-720p-show-4mbps"}},
        {"codec",
         {Video(1280, 720, "a.mp4"), Video(1280, 720, "b.mp4", "hvc1.1.6.L93.B0")},
         {"video-720p-avc", "video-720p-hevc"}},
        {"width",
         {Video(1280, 720, "a.mp4"), Video(960, 720, "a.mp4")},
         {"video-720p-1280w", "video-720p-960w"}},
        {"stereo and 5.1",
         {Audio("eng", "a.mp4", 2, true, "mp4a.40.2", 2),
          Audio("eng", "a.mp4", 3, true, "mp4a.40.2", 6)},
         {"audio-eng-2ch", "audio-eng-6ch"}},
        {"AAC and E-AC-3",
         {Audio("eng", "a.mp4", 2), Audio("eng", "a.mp4", 3, true, "ec-3", 6),
          Audio("und", "a.mp4", 4)},
         {"audio-eng-aac", "audio-eng-ec3", "audio-und"}},
        {"same everything but the track",
         {Audio("eng", "a.mp4", 2), Audio("eng", "a.mp4", 5)},
         {"audio-eng-track2", "audio-eng-track5"}},
        {"nothing tells them apart",
         {Audio("eng", "a.mp4", 2), Audio("eng", "dir/a.mp4", 2)},
         {"audio-eng", "audio-eng-2"}},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(Names(c.renditions), c.names) << c.pszName;
        EXPECT_EQ(Names(c.renditions), Names(c.renditions)) << c.pszName;
    }
}

// The default audio rendition is the first enabled track; a player may
// pick by itself the default and the first of every other language; names
// come from a meaningful handler name, else the language.
TEST(RenditionGroups, DefaultAutoselectAndNames)
{
    std::vector<CRendition> renditions = {
        Video(1280, 720, "a.mp4"),
        Audio("fre", "a.mp4", 2, false),
        Audio("eng", "a.mp4", 3, true),
        Audio("eng", "a.mp4", 4, false, "mp4a.40.2", 6),
        Audio("eng", "a.mp4", 5, false, "mp4a.40.2", 2, "Director's commentary"),
        Audio("und", "a.mp4", 6, false),
        Audio("qaa", "a.mp4", 7, false),
    };
    GroupRenditions(&renditions);
    struct Expected {
        bool bDefault;
        bool bAutoselect;
        const char* pszName;
    };
    const Expected kExpected[] = {
        {false, true, "French"},         {true, true, "English (stereo)"},
        {false, false, "English (5.1)"}, {false, false, "Director's commentary"},
        {false, false, "Audio"},         {false, true, "qaa"},
    };
    for (size_t i = 0; i < 6; ++i) {
        const CRendition& r = renditions[i + 1];
        EXPECT_EQ(r.strGroup, "audio") << i;
        EXPECT_EQ(r.bDefault, kExpected[i].bDefault) << i;
        EXPECT_EQ(r.bAutoselect, kExpected[i].bAutoselect) << i;
        EXPECT_EQ(r.strDisplayName, kExpected[i].pszName) << i;
    }
    // DASH: video, then one set per language.
    std::vector<uint32_t> sets;
    for (const CRendition& r : renditions) {
        sets.push_back(r.ui32AdaptationSet);
    }
    EXPECT_EQ(sets, (std::vector<uint32_t>{1, 2, 3, 3, 3, 4, 5}));
    EXPECT_TRUE(renditions[0].bMainRole);
    EXPECT_FALSE(renditions[1].bMainRole);
    EXPECT_TRUE(renditions[2].bMainRole);

    // No track enabled: the first is the default.
    std::vector<CRendition> none = {Audio("fre", "a.mp4", 2, false),
                                    Audio("eng", "a.mp4", 3, false)};
    GroupRenditions(&none);
    EXPECT_TRUE(none[0].bDefault);
    EXPECT_FALSE(none[1].bDefault);
    EXPECT_TRUE(none[1].bAutoselect);
}

// Each codec family is a group of its own, with its own default, so that a
// variant's CODECS name only what its group needs.
TEST(RenditionGroups, OneGroupPerCodecFamily)
{
    std::vector<CRendition> renditions = {
        Video(1280, 720, "a.mp4"),
        Audio("eng", "a.mp4", 2, true),
        Audio("eng", "a.mp4", 3, false, "ec-3", 6),
        Audio("fre", "a.mp4", 4, false, "mp4a.40.5"),
    };
    GroupRenditions(&renditions);
    EXPECT_EQ(renditions[1].strGroup, "audio-aac");
    EXPECT_EQ(renditions[2].strGroup, "audio-ec3");
    EXPECT_EQ(renditions[3].strGroup, "audio-aac");
    EXPECT_TRUE(renditions[1].bDefault);
    EXPECT_TRUE(renditions[2].bDefault);
    EXPECT_FALSE(renditions[3].bDefault);
    EXPECT_NE(renditions[1].ui32AdaptationSet, renditions[2].ui32AdaptationSet);
}

TEST(RenditionGroups, HandlerNamesThatSayNothingAreNotShown)
{
    struct Case {
        std::string strStored;
        const char* pszShown;
    };
    const Case kCases[] = {
        {std::string("SoundHandler\0", 13), ""},
        {"Core Media Audio", ""},
        {"GPAC ISO Audio Handler", ""},
        {"  Commentary ", "Commentary"},
        {std::string("\x0b"
                     "Description"),
         "Description"},  // QuickTime, with its length
        {std::string("Bad\x01Name"), ""},
        {"", ""},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(MeaningfulHandlerName(c.strStored), c.pszShown) << c.strStored;
    }
}

TEST(Languages, TagsAndNamesFromTheStoredCodes)
{
    struct Case {
        uint16_t ui16Packed;
        const char* pszCode;
        const char* pszTag;
        const char* pszName;
    };
    const Case kCases[] = {
        {0x15C7, "eng", "en", "English"},
        {0x55C4, "und", "", ""},
        // "fre" (bibliographic) and "fra" (terminology) are one language.
        {uint16_t((6 << 10) | (18 << 5) | 5), "fra", "fr", "French"},
        {uint16_t((6 << 10) | (18 << 5) | 1), "fra", "fr", "French"},
        {uint16_t((7 << 10) | (19 << 5) | 23), "gsw", "gsw", ""},  // no two-letter code
        {0, "eng", "en", "English"},                               // QuickTime's language 0
        {2, "deu", "de", "German"},                                // QuickTime's language 2
        {0x7FFF, "und", "", ""},                                   // QuickTime's "unspecified"
        {0x0400, "und", "", ""},                                   // letters out of range
    };
    for (const Case& c : kCases) {
        CLanguage language = DescribeLanguage(UnpackLanguage(c.ui16Packed));
        EXPECT_EQ(language.strCode, c.pszCode) << c.ui16Packed;
        EXPECT_EQ(language.strTag, c.pszTag) << c.ui16Packed;
        EXPECT_EQ(language.strName, c.pszName) << c.ui16Packed;
    }
    EXPECT_EQ(DescribeLanguage("EN").strCode, "eng");
    EXPECT_EQ(DescribeLanguage("chi").strTag, "zh");
    EXPECT_EQ(DescribeLanguage("e1g").strCode, "und");
}
