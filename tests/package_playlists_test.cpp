// The HLS playlists and the DASH manifest of a presentation: the exact text
// of a small ladder, the durations (to the millisecond, adding up), the
// target duration as HLS rounds it, byte ranges of one file per track, and
// the manifest against the DASH schema's structure (tests/data/dash-mpd.xsd,
// with xmllint).
#include <gtest/gtest.h>

#include <math.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "package/Playlists.h"
#include "package/Renditions.h"

namespace {

std::vector<CSegment> Segments(std::initializer_list<uint64_t> durations)
{
    std::vector<CSegment> segments;
    uint64_t ui64Time = 0;
    for (uint64_t ui64Duration : durations) {
        CSegment segment;
        segment.ui64DecodeTime = ui64Time;
        segment.ui64Duration = ui64Duration;
        ui64Time += ui64Duration;
        segments.push_back(segment);
    }
    return segments;
}

CRendition Video(const char* pszName, uint32_t ui32Width, uint32_t ui32Height, uint64_t ui64Peak,
                 uint64_t ui64Average)
{
    CRendition r;
    r.strName = pszName;
    r.iType = MP4TrackTypeVideo;
    r.strCodecs = "avc1.64001F";
    r.strCodecFamily = "avc";
    r.ui32TimeScale = 12288;
    r.segments = Segments({24576, 24576, 12288});  // 2 s, 2 s, 1 s
    r.ui64Duration = 61440;
    r.bitrates.ui64Peak = ui64Peak;
    r.bitrates.ui64Average = ui64Average;
    r.ui32Width = ui32Width;
    r.ui32Height = ui32Height;
    r.ui32FrameRateNumerator = 24;
    return r;
}

CRendition Audio(const char* pszName, const char* pszLanguage, bool bEnabled)
{
    CRendition r;
    r.strName = pszName;
    r.iType = MP4TrackTypeAudio;
    r.strCodecs = "mp4a.40.2";
    r.strCodecFamily = "aac";
    r.ui32TimeScale = 48000;
    // 94, 94 and 46 frames of 1024 samples.
    r.segments = Segments({96256, 96256, 47104});
    r.ui64Duration = 239616;
    r.bitrates.ui64Peak = 25000;
    r.bitrates.ui64Average = 24000;
    r.language = DescribeLanguage(pszLanguage);
    r.ui32Channels = 1;
    r.ui32SampleRate = 48000;
    r.source.bEnabled = bEnabled;
    return r;
}

CPresentation Ladder()
{
    CPresentation presentation;
    presentation.renditions = {Video("video-720p", 1280, 720, 900000, 600000),
                               Video("video-360p", 640, 360, 300000, 200000),
                               Audio("audio-eng", "eng", true), Audio("audio-fre", "fre", false)};
    GroupRenditions(&presentation.renditions);
    return presentation;
}

// What xmllint says of the manifest against the schema subset; empty when
// it is valid.
std::string SchemaErrors(const std::string& strManifest)
{
    std::string strPath = TempPath("manifest.mpd");
    WriteFileBytes(strPath, Bytes(strManifest.begin(), strManifest.end()));
    std::string strErrors;
    int iStatus = RunCommand(
        "xmllint --noout --schema '" + FixturePath("dash-mpd.xsd") + "' '" + strPath + "'", nullptr,
        &strErrors);
    std::remove(strPath.c_str());
    return iStatus == 0 ? std::string() : strErrors;
}

bool HaveXmllint()
{
    return RunCommand("xmllint --version", nullptr, nullptr) == 0;
}

}  // namespace

// Variants from the lowest bandwidth up, each with the highest audio
// rendition's bit rate added; audio renditions with their language, name,
// default and autoselect flags and channels.
TEST(HlsPlaylists, MasterPlaylistOfALadder)
{
    EXPECT_EQ(MasterPlaylist(Ladder()),
              "#EXTM3U\n"
              "#EXT-X-VERSION:7\n"
              "#EXT-X-INDEPENDENT-SEGMENTS\n"
              "\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"English\",LANGUAGE=\"en\","
              "DEFAULT=YES,AUTOSELECT=YES,CHANNELS=\"1\",URI=\"audio-eng/playlist.m3u8\"\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"French\",LANGUAGE=\"fr\","
              "DEFAULT=NO,AUTOSELECT=YES,CHANNELS=\"1\",URI=\"audio-fre/playlist.m3u8\"\n"
              "\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=325000,AVERAGE-BANDWIDTH=224000,"
              "CODECS=\"avc1.64001F,mp4a.40.2\",RESOLUTION=640x360,FRAME-RATE=24.000,"
              "AUDIO=\"audio\"\n"
              "video-360p/playlist.m3u8\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=925000,AVERAGE-BANDWIDTH=624000,"
              "CODECS=\"avc1.64001F,mp4a.40.2\",RESOLUTION=1280x720,FRAME-RATE=24.000,"
              "AUDIO=\"audio\"\n"
              "video-720p/playlist.m3u8\n");
}

// A package without video lists its audio renditions as the variants; an
// anamorphic picture shows at its display width.
TEST(HlsPlaylists, AudioOnlyAndAnamorphicVariants)
{
    CPresentation audio;
    audio.renditions = {Audio("audio-eng", "eng", true)};
    GroupRenditions(&audio.renditions);
    EXPECT_EQ(MasterPlaylist(audio),
              "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=25000,AVERAGE-BANDWIDTH=24000,CODECS=\"mp4a.40.2\"\n"
              "audio-eng/playlist.m3u8\n");

    CPresentation wide;
    wide.renditions = {Video("video-576p", 720, 576, 1000, 1000)};
    wide.renditions[0].ui32SarH = 16;
    wide.renditions[0].ui32SarV = 11;
    wide.renditions[0].ui32FrameRateNumerator = 30000;
    wide.renditions[0].ui32FrameRateDenominator = 1001;
    EXPECT_NE(MasterPlaylist(wide).find("RESOLUTION=1047x576,FRAME-RATE=29.970\n"),
              std::string::npos);
}

TEST(HlsPlaylists, MediaPlaylistOfSegmentsAndOfOneFile)
{
    CPresentation presentation = Ladder();
    EXPECT_EQ(MediaPlaylist(presentation, 2),
              "#EXTM3U\n"
              "#EXT-X-VERSION:7\n"
              "#EXT-X-TARGETDURATION:2\n"
              "#EXT-X-PLAYLIST-TYPE:VOD\n"
              "#EXT-X-INDEPENDENT-SEGMENTS\n"
              "#EXT-X-MAP:URI=\"init.mp4\"\n"
              "#EXTINF:2.005,\n"
              "seg-1.m4s\n"
              "#EXTINF:2.006,\n"
              "seg-2.m4s\n"
              "#EXTINF:0.981,\n"
              "seg-3.m4s\n"
              "#EXT-X-ENDLIST\n");

    presentation.bSingleFile = true;
    CRendition& video = presentation.renditions[0];
    video.ui64InitSize = 800;
    uint64_t ui64Offset = 800 + 68;  // behind the init segment and the index
    for (CSegment& segment : video.segments) {
        segment.ui64Offset = ui64Offset;
        segment.ui64Size = 5000;
        ui64Offset += segment.ui64Size;
    }
    EXPECT_EQ(MediaPlaylist(presentation, 0),
              "#EXTM3U\n"
              "#EXT-X-VERSION:7\n"
              "#EXT-X-TARGETDURATION:2\n"
              "#EXT-X-PLAYLIST-TYPE:VOD\n"
              "#EXT-X-INDEPENDENT-SEGMENTS\n"
              "#EXT-X-MAP:URI=\"media.mp4\",BYTERANGE=\"800@0\"\n"
              "#EXTINF:2.000,\n"
              "#EXT-X-BYTERANGE:5000@868\n"
              "media.mp4\n"
              "#EXTINF:2.000,\n"
              "#EXT-X-BYTERANGE:5000@5868\n"
              "media.mp4\n"
              "#EXTINF:1.000,\n"
              "#EXT-X-BYTERANGE:5000@10868\n"
              "media.mp4\n"
              "#EXT-X-ENDLIST\n");
}

// Every EXTINF is within a millisecond of its samples' duration and they
// add up to the rendition's duration in milliseconds, where rounding each
// alone would drift; the target duration is the longest rounded to the
// nearest second.
TEST(HlsPlaylists, DurationsAddUpAndTheTargetRoundsToNearest)
{
    struct Case {
        const char* pszName;
        uint32_t ui32TimeScale;
        std::vector<CSegment> segments;
        uint32_t ui32Target;
    };
    const Case kCases[] = {
        // 0.6673 s each (20 frames at 29.97): rounding each would give
        // 667 nine times, 6003 in all instead of 6006.
        {"NTSC", 30000, Segments({20020, 20020, 20020, 20020, 20020, 20020, 20020, 20020, 20020}),
         1},
        {"6.4 s", 1000, Segments({6400, 6000, 100}), 6},
        {"6.5 s", 1000, Segments({6000, 6500}), 7},
        {"short", 48000, Segments({1024}), 1},
        {"AAC", 44100, Segments({264192, 264192, 263168, 1024}), 6},
    };
    for (const Case& c : kCases) {
        CRendition r;
        r.ui32TimeScale = c.ui32TimeScale;
        r.segments = c.segments;
        std::vector<uint64_t> ms = SegmentMilliseconds(r);
        ASSERT_EQ(ms.size(), c.segments.size());
        uint64_t ui64Total = 0, ui64Sum = 0;
        for (size_t k = 0; k < ms.size(); ++k) {
            double dExact = 1000.0 * double(c.segments[k].ui64Duration) / c.ui32TimeScale;
            EXPECT_LT(fabs(double(ms[k]) - dExact), 1.0) << c.pszName << " " << k;
            ui64Total += c.segments[k].ui64Duration;
            ui64Sum += ms[k];
        }
        EXPECT_EQ(ui64Sum, (ui64Total * 1000 + c.ui32TimeScale / 2) / c.ui32TimeScale) << c.pszName;
        EXPECT_EQ(TargetDuration(r), c.ui32Target) << c.pszName;
    }
}

// The manifest of both forms passes the schema; the SegmentTimeline has each
// segment's duration in the time scale, runs of equal ones folded.
TEST(DashManifest, ValidAgainstTheSchemaWithAnExactTimeline)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint (libxml2-utils) is not available";
    }
    CPresentation presentation = Ladder();
    presentation.renditions[2].ui64StartTime = 1024;
    std::string strManifest = DashManifest(presentation);
    EXPECT_EQ(SchemaErrors(strManifest), "");
    for (const char* pszPart : {
             "profiles=\"urn:mpeg:dash:profile:isoff-live:2011,urn:mpeg:dash:profile:cmaf:2019\"",
             "type=\"static\" mediaPresentationDuration=\"PT5.000S\" minBufferTime=\"PT2.006S\"",
             "<AdaptationSet id=\"1\" contentType=\"video\" mimeType=\"video/mp4\" "
             "maxWidth=\"1280\" maxHeight=\"720\" segmentAlignment=\"true\" startWithSAP=\"1\">",
             "<Representation id=\"video-360p\" bandwidth=\"300000\" codecs=\"avc1.64001F\" "
             "width=\"640\" height=\"360\" frameRate=\"24\" sar=\"1:1\">",
             "<S t=\"0\" d=\"24576\" r=\"1\"/>\n            <S d=\"12288\"/>",
             "<AdaptationSet id=\"2\" contentType=\"audio\" mimeType=\"audio/mp4\" lang=\"en\"",
             "<Role schemeIdUri=\"urn:mpeg:dash:role:2011\" value=\"main\"/>",
             "<Representation id=\"audio-eng\" bandwidth=\"25000\" codecs=\"mp4a.40.2\" "
             "audioSamplingRate=\"48000\">",
             "<AudioChannelConfiguration "
             "schemeIdUri=\"urn:mpeg:dash:23003:3:audio_channel_configuration:2011\" value=\"1\"/>",
             "<S t=\"1024\" d=\"96256\" r=\"1\"/>\n            <S d=\"47104\"/>",
             "lang=\"fr\"",
             "value=\"alternate\"",
         }) {
        EXPECT_NE(strManifest.find(pszPart), std::string::npos) << pszPart;
    }

    presentation.bSingleFile = true;
    for (CRendition& r : presentation.renditions) {
        r.ui64InitSize = 700;
        r.ui64IndexOffset = 700;
        r.ui64IndexSize = 80;
    }
    strManifest = DashManifest(presentation);
    EXPECT_EQ(SchemaErrors(strManifest), "");
    EXPECT_NE(strManifest.find("urn:mpeg:dash:profile:isoff-on-demand:2011"), std::string::npos);
    EXPECT_NE(strManifest.find("<BaseURL>video-720p/media.mp4</BaseURL>\n"
                               "        <SegmentBase timescale=\"12288\" indexRange=\"700-779\" "
                               "indexRangeExact=\"true\">\n"
                               "          <Initialization range=\"0-699\"/>"),
              std::string::npos);

    // The check itself catches what the schema forbids.
    std::string strBroken = strManifest;
    strBroken.replace(strBroken.find("<Role"), 5, "<Rôle");
    EXPECT_NE(SchemaErrors(strBroken), "");
    strBroken = DashManifest(Ladder());
    strBroken.replace(strBroken.find(" d=\""), 4, " x=\"");
    EXPECT_NE(SchemaErrors(strBroken), "");
}
