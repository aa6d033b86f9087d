// The RFC 6381 codecs strings of sample descriptions (CMp4Track::GetCodecsString
// and what HLS and DASH take from an entry): against GStreamer's
// gst_codec_utils_caps_get_mime_codec for H.264, HEVC, VP9 and AAC, from
// files and from configurations made here; by each codec's own published
// codecs-string rules for AV1, AC-3, E-AC-3, Opus, FLAC, MP3 and MPEG-4
// visual.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "interface/mp4kit.h"
#include "track/CodecParameters.h"

namespace {

// The first (or only) sample description of every track of a file, as the
// track object reads it.
struct TrackCodec {
    MP4TrackType iType = MP4TrackTypeUnknown;
    std::string strCodecs;
    CCodecParameters parameters;
};

std::vector<TrackCodec> ReadTrackCodecs(const std::string& strPath)
{
    std::vector<TrackCodec> tracks;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone) << strPath;
    uint32_t ui32Count = 0;
    EXPECT_EQ(pFile->GetTrackCount(&ui32Count), MP4ErrNone);
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        CMp4Track* pTrack = nullptr;
        EXPECT_EQ(pFile->GetTrack(i, &pTrack), MP4ErrNone);
        TrackCodec track;
        EXPECT_EQ(pTrack->GetMediaType(&track.iType), MP4ErrNone);
        uint32_t ui32Size = 0;
        char acCodecs[kMaxCodecsLength];
        if (pTrack->GetCodecsString(1, sizeof(acCodecs), &ui32Size, acCodecs) == MP4ErrNone) {
            track.strCodecs = acCodecs;
            EXPECT_EQ(ui32Size, track.strCodecs.size() + 1);
        }
        // The entry's bytes, read the way the packaging reads them.
        uint32_t ui32EntrySize = 0;
        (void)pTrack->GetSampleDescription(1, 0, &ui32EntrySize, nullptr);
        Bytes entry(ui32EntrySize);
        if (pTrack->GetSampleDescription(1, ui32EntrySize, &ui32EntrySize, entry.data()) ==
            MP4ErrNone) {
            EXPECT_EQ(
                GetCodecParameters(entry.data(), ui32EntrySize, track.iType, &track.parameters),
                MP4ErrNone);
            EXPECT_EQ(track.strCodecs, track.parameters.acCodecs);
        }
        tracks.push_back(track);
        EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    }
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return tracks;
}

std::string Hex(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string strHex;
    for (uint8_t ui8Byte : bytes) {
        strHex += kDigits[ui8Byte >> 4];
        strHex += kDigits[ui8Byte & 15];
    }
    return strHex;
}

// A python3 that has GStreamer's introspection bindings (python3-gi), or
// an empty string. The first python3 on the PATH may be another than the
// system's, which has them.
std::string GstPython()
{
    static const std::string s_strPython = [] {
        for (const char* pszPython : {"python3", "/usr/bin/python3"}) {
            std::string strCommand = std::string(pszPython) +
                                     " -c 'import gi; gi.require_version(\"GstPbutils\", "
                                     "\"1.0\")' >/dev/null 2>&1";
            if (RunCommand(strCommand, nullptr, nullptr) == 0) {
                return std::string(pszPython);
            }
        }
        return std::string();
    }();
    return s_strPython;
}

std::string GstScript()
{
    return FixturePath("../gst_mime_codecs.py");
}

// GStreamer's strings for caps descriptions, one per line in order.
std::vector<std::string> GstCodecsOfCaps(const std::vector<std::string>& caps)
{
    std::string strInput = TempPath("gst-caps.txt");
    std::string strText;
    for (const std::string& strCaps : caps) {
        strText += strCaps + "\n";
    }
    WriteFileBytes(strInput, Bytes(strText.begin(), strText.end()));
    std::string strOut;
    EXPECT_EQ(RunCommand(GstPython() + " '" + GstScript() + "' caps <'" + strInput + "'", &strOut,
                         nullptr),
              0);
    std::remove(strInput.c_str());
    std::vector<std::string> lines;
    std::stringstream stream(strOut);
    std::string strLine;
    while (std::getline(stream, strLine)) {
        lines.push_back(strLine);
    }
    return lines;
}

// Sample entries made here: the fields before the boxes, then the boxes.
Bytes VisualEntry(const char* pszType, const Bytes& boxes)
{
    return MakeBox(pszType, Cat({Bytes(6, 0), Be16(1), Bytes(16, 0), Be16(320), Be16(240),
                                 Be32(0x480000), Be32(0x480000), Be32(0), Be16(1), Bytes(32, 0),
                                 Be16(24), Be16(0xFFFF), boxes}));
}

Bytes AudioEntry(const char* pszType, uint16_t ui16Channels, uint16_t ui16Rate, const Bytes& boxes)
{
    return MakeBox(pszType, Cat({Bytes(6, 0), Be16(1), Bytes(8, 0), Be16(ui16Channels), Be16(16),
                                 Be32(0), Be32(uint32_t(ui16Rate) << 16), boxes}));
}

// "esds" with an ES descriptor, its decoder configuration and the
// decoder specific info (every size fits one byte here).
Bytes Esds(uint8_t ui8ObjectType, uint8_t ui8StreamType, const Bytes& info)
{
    Bytes specific = Cat({Bytes{0x05, uint8_t(info.size())}, info});
    Bytes config = Cat(
        {Bytes{0x04, uint8_t(13 + specific.size()), ui8ObjectType, uint8_t(ui8StreamType << 2 | 1)},
         Be24(0), Be32(0), Be32(0), specific});
    Bytes es = Cat({Bytes{0x03, uint8_t(3 + config.size() + 3)}, Be16(1), Bytes{0}, config,
                    Bytes{0x06, 0x01, 0x02}});
    return MakeFullBox("esds", 0, 0, es);
}

Bytes Unhex(const std::string& strHex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2) {
        bytes.push_back(uint8_t(std::stoul(strHex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

CCodecParameters Parse(const Bytes& entry, MP4TrackType iType = MP4TrackTypeUnknown)
{
    CCodecParameters parameters;
    EXPECT_EQ(GetCodecParameters(entry.data(), uint32_t(entry.size()), iType, &parameters),
              MP4ErrNone);
    return parameters;
}

// A whole avcC / hvcC record around the fields that name the codec (one
// parameter set of each kind, which GStreamer wants to see).
Bytes AvcRecord(uint8_t ui8Profile, uint8_t ui8Constraints, uint8_t ui8Level)
{
    return Cat({Bytes{1, ui8Profile, ui8Constraints, ui8Level, 0xFF, 0xE1}, Be16(4),
                Bytes{0x67, ui8Profile, ui8Constraints, ui8Level}, Bytes{1}, Be16(4),
                Bytes{0x68, 0xCE, 0x3C, 0x80}});
}

Bytes HevcRecord(uint8_t ui8ProfileByte, uint32_t ui32Compatibility, const Bytes& constraints,
                 uint8_t ui8Level)
{
    return Cat({Bytes{1, ui8ProfileByte}, Be32(ui32Compatibility), constraints,
                Bytes{ui8Level, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 0x00}});
}

}  // namespace

// Every H.264, HEVC, VP9 and AAC track of the fixtures gets GStreamer's
// string, with the two differences GStreamer 1.22 has by its own design:
// it names every H.264 entry "avc1" (RFC 6381 takes the entry's code, so
// "avc3" entries are "avc3..."), and it knows neither a VP9 stream's level
// (it writes 10) nor its colour unless the caps carry them, so that only
// the first four fields of a VP9 string are compared.
TEST(CodecsString, MatchesGstreamerForTheFixtures)
{
    if (GstPython().empty()) {
        GTEST_SKIP() << "python3 with GStreamer's bindings (python3-gi) is not available";
    }
    std::vector<std::string> files = MediaFixtures();
    std::string strArguments;
    for (const std::string& strFile : files) {
        strArguments += " '" + FixturePath(strFile) + "'";
    }
    std::string strOut;
    ASSERT_EQ(
        RunCommand(GstPython() + " '" + GstScript() + "' files" + strArguments, &strOut, nullptr),
        0);
    // GStreamer's streams of each file, by media type, in track order.
    std::map<std::string, std::map<std::string, std::vector<std::string>>> gst;
    std::stringstream lines(strOut);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        std::stringstream fields(strLine);
        std::string strPath, strCaps, strCodecs;
        std::getline(fields, strPath, '\t');
        std::getline(fields, strCaps, '\t');
        std::getline(fields, strCodecs, '\t');
        gst[strPath][strCaps.substr(0, 5)].push_back(strCaps + " " + strCodecs);
    }
    int iCompared = 0;
    for (const std::string& strFile : files) {
        std::string strPath = FixturePath(strFile);
        std::map<std::string, size_t> next;
        for (const TrackCodec& track : ReadTrackCodecs(strPath)) {
            const char* pszKind = track.iType == MP4TrackTypeVideo   ? "video"
                                  : track.iType == MP4TrackTypeAudio ? "audio"
                                                                     : nullptr;
            if (pszKind == nullptr) {
                continue;
            }
            std::vector<std::string>& streams = gst[strPath][pszKind];
            size_t at = next[pszKind]++;
            if (at >= streams.size()) {
                continue;
            }
            std::string strCaps = streams[at].substr(0, streams[at].find(' '));
            std::string strTheirs = streams[at].substr(streams[at].find(' ') + 1);
            std::string strOurs = track.strCodecs;
            if (strCaps == "video/x-h264") {
                if (strOurs.compare(0, 4, "avc3") == 0) {
                    strOurs.replace(0, 4, "avc1");
                }
            } else if (strCaps == "video/x-vp9") {
                strOurs = strOurs.substr(0, strlen("vp09.PP.LL.DD"));
            } else if (strCaps != "video/x-h265" &&
                       !(strCaps == "audio/mpeg" && strOurs.compare(0, 7, "mp4a.40") == 0)) {
                continue;
            }
            EXPECT_EQ(strOurs, strTheirs) << strFile << " " << strCaps;
            ++iCompared;
        }
    }
    // Every fixture folder holds dozens of such tracks.
    EXPECT_GT(iCompared, 40);
}

// Configurations that no fixture has: profiles, tiers, compatibility and
// constraint flags of HEVC, and the ways an AAC configuration signals SBR
// and PS. GStreamer 1.22 drops HEVC's profile space and tier; the codecs
// strings of ISO/IEC 14496-15 have them. The last case is where GStreamer
// and players part: an
// AAC-LC configuration followed by the SBR extension (explicit, backward
// compatible signalling) is HE-AAC, which players expect as "mp4a.40.5";
// GStreamer reads only the first object type.
TEST(CodecsString, MatchesGstreamerForConfigurations)
{
    if (GstPython().empty()) {
        GTEST_SKIP() << "python3 with GStreamer's bindings (python3-gi) is not available";
    }
    struct Case {
        const char* pszName;
        Bytes entry;
        std::string strCaps;
        const char* pszOurs;  // null: GStreamer's
    };
    const Bytes kConstraints = {0x90, 0x00, 0x08, 0x00, 0x00, 0x00};
    Bytes baseline = AvcRecord(66, 0xC0, 30), high10 = AvcRecord(110, 0x00, 51);
    Bytes main = HevcRecord(0x01, 0x60000000, Bytes{0x90, 0, 0, 0, 0, 0}, 93);
    Bytes high = HevcRecord(0x22, 0x20000000, kConstraints, 153);
    Bytes bare = HevcRecord(0x01, 0x00000000, Bytes(6, 0), 60);
    Bytes spaced = HevcRecord(0x42, 0x70000000, kConstraints, 153);
    std::vector<Case> cases = {
        {"baseline", VisualEntry("avc1", MakeBox("avcC", baseline)),
         "video/x-h264,stream-format=avc,codec_data=(buffer)" + Hex(baseline), nullptr},
        {"high 10", VisualEntry("avc1", MakeBox("avcC", high10)),
         "video/x-h264,stream-format=avc,codec_data=(buffer)" + Hex(high10), nullptr},
        {"HEVC main", VisualEntry("hvc1", MakeBox("hvcC", main)),
         "video/x-h265,stream-format=hvc1,codec_data=(buffer)" + Hex(main), nullptr},
        // GStreamer writes L whatever the tier; the high tier is H.
        {"HEVC high tier", VisualEntry("hev1", MakeBox("hvcC", high)),
         "video/x-h265,stream-format=hev1,codec_data=(buffer)" + Hex(high),
         "hev1.2.4.H153.90.00.08"},
        {"HEVC without flags", VisualEntry("hvc1", MakeBox("hvcC", bare)),
         "video/x-h265,stream-format=hvc1,codec_data=(buffer)" + Hex(bare), nullptr},
        // GStreamer leaves the profile space out; ISO/IEC 14496-15 codes
        // space 1 as "A".
        {"HEVC profile space 1", VisualEntry("hvc1", MakeBox("hvcC", spaced)),
         "video/x-h265,stream-format=hvc1,codec_data=(buffer)" + Hex(spaced),
         "hvc1.A2.E.L153.90.00.08"},
        {"AAC-LC", AudioEntry("mp4a", 2, 44100, Esds(0x40, 5, Unhex("1210"))),
         "audio/mpeg,mpegversion=4,codec_data=(buffer)1210", nullptr},
        {"HE-AAC", AudioEntry("mp4a", 2, 44100, Esds(0x40, 5, Unhex("2b920800"))),
         "audio/mpeg,mpegversion=4,codec_data=(buffer)2b920800", nullptr},
        {"HE-AAC v2", AudioEntry("mp4a", 2, 44100, Esds(0x40, 5, Unhex("eb8a0800"))),
         "audio/mpeg,mpegversion=4,codec_data=(buffer)eb8a0800", nullptr},
        {"escaped object type", AudioEntry("mp4a", 2, 44100, Esds(0x40, 5, Unhex("f8ee"))),
         "audio/mpeg,mpegversion=4,codec_data=(buffer)f8ee", nullptr},
        {"SBR extension off", AudioEntry("mp4a", 2, 44100, Esds(0x40, 5, Unhex("121056e500"))),
         "audio/mpeg,mpegversion=4,codec_data=(buffer)121056e500", nullptr},
        {"SBR extension on", AudioEntry("mp4a", 2, 22050, Esds(0x40, 5, Unhex("139056e5a0"))),
         "audio/mpeg,mpegversion=4,codec_data=(buffer)139056e5a0", "mp4a.40.5"},
    };
    std::vector<std::string> caps;
    for (const Case& c : cases) {
        caps.push_back(c.strCaps);
    }
    std::vector<std::string> theirs = GstCodecsOfCaps(caps);
    ASSERT_EQ(theirs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        CCodecParameters parameters = Parse(cases[i].entry);
        EXPECT_EQ(std::string(parameters.acCodecs),
                  cases[i].pszOurs != nullptr ? cases[i].pszOurs : theirs[i])
            << cases[i].pszName << " (GStreamer: " << theirs[i] << ")";
        EXPECT_EQ(parameters.pszUnsupported, nullptr) << cases[i].pszName;
    }
}

// What each codec's own codecs-string rules give, with the channels and rates
// the manifests announce.
TEST(CodecsString, FollowsEachCodecsOwnRulesInTheFixtures)
{
    struct Case {
        const char* pszFile;
        uint32_t ui32Track;
        const char* pszCodecs;
        uint32_t ui32Channels;
        uint32_t ui32SampleRate;
    };
    const Case kCases[] = {
        // av1C 81 00 0C: profile 0, level 0, main tier, 8 bits, 4:2:0.
        {"av1.mp4", 1, "av01.0.00M.08", 0, 0},
        {"opus.mp4", 1, "Opus", 1, 48000},
        // dac3: 48 kHz, channel mode 1 (one centre channel), no LFE.
        {"ac3.mp4", 1, "ac-3", 1, 48000},
        // dec3: one independent substream, 3/2 with LFE.
        {"codecs-eac3.mp4", 1, "ec-3", 6, 48000},
        {"codecs-flac.mp4", 1, "fLaC", 2, 48000},
        // MPEG-1 audio (MP3) has object type 0x6B. Its channels are what
        // the entry says (FFmpeg writes 2 for this mono stream), not
        // checked here.
        {"codecs-mp3.mp4", 1, "mp4a.6B", 0, 0},
        // The visual object sequence header says profile and level 1
        // (simple profile, level 1); its AAC has the SBR extension off.
        {"mp4v-aac.mp4", 1, "mp4v.20.1", 0, 0},
        {"mp4v-aac.mp4", 2, "mp4a.40.2", 1, 16000},
        // The channel configuration 6 (5.1) of the AAC configuration.
        {"aac-51-96k.m4a", 1, "mp4a.40.2", 6, 96000},
        // FFmpeg's vpcC says the colour is unspecified (2), which only the
        // long form can say.
        {"codecs-vp9.mp4", 1, "vp09.00.10.08.01.02.02.02.00", 0, 0},
    };
    for (const Case& c : kCases) {
        std::vector<TrackCodec> tracks = ReadTrackCodecs(FixturePath(c.pszFile));
        ASSERT_GE(tracks.size(), c.ui32Track) << c.pszFile;
        const TrackCodec& track = tracks[c.ui32Track - 1];
        EXPECT_EQ(track.strCodecs, c.pszCodecs) << c.pszFile;
        EXPECT_EQ(track.parameters.pszUnsupported, nullptr) << c.pszFile;
        if (c.ui32Channels != 0) {
            EXPECT_EQ(track.parameters.ui32Channels, c.ui32Channels) << c.pszFile;
            EXPECT_EQ(track.parameters.ui32SampleRate, c.ui32SampleRate) << c.pszFile;
        }
    }
}

// AV1 and VP9 beyond the defaults: bit depth, chroma subsampling and colour
// make the long forms; the short forms stay where everything is default.
TEST(CodecsString, LongFormsOfAv1AndVp9CarryWhatDiffersFromTheDefaults)
{
    // nclx: BT.2020 primaries (9), PQ (16), BT.2020 matrix (9), full range.
    Bytes hdr = MakeBox("colr", Cat({Text("nclx"), Be16(9), Be16(16), Be16(9), Bytes{0x80}}));
    Bytes bt709 = MakeBox("colr", Cat({Text("nclx"), Be16(1), Be16(1), Be16(1), Bytes{0x00}}));
    struct Case {
        const char* pszName;
        Bytes entry;
        const char* pszCodecs;
    };
    const Case kCases[] = {
        // Profile 0, level 8 (4.0), high tier, 10 bits, 4:2:0.
        {"AV1 10-bit HDR",
         VisualEntry("av01", Cat({MakeBox("av1C", {0x81, 0x08, 0xCC, 0x00}), hdr})),
         "av01.0.08H.10.0.110.09.16.09.1"},
        {"AV1 BT.709", VisualEntry("av01", Cat({MakeBox("av1C", {0x81, 0x08, 0x0C, 0x00}), bt709})),
         "av01.0.08M.08"},
        // Profile 1 (4:4:4), 12 bits in profile 2.
        {"AV1 4:4:4", VisualEntry("av01", MakeBox("av1C", {0x81, 0x25, 0x00, 0x00})),
         "av01.1.05M.08.0.000.01.01.01.0"},
        {"AV1 12-bit", VisualEntry("av01", MakeBox("av1C", {0x81, 0x4D, 0x6C, 0x00})),
         "av01.2.13M.12"},
        // vpcC: profile 2, level 31, 10 bits, 4:2:0 collocated, HDR colour.
        {"VP9 HDR", VisualEntry("vp09", MakeFullBox("vpcC", 1, 0, {2, 31, 0xA2, 9, 16, 9, 0, 0})),
         "vp09.02.31.10.01.09.16.09.00"},
        {"VP9 defaults",
         VisualEntry("vp09", MakeFullBox("vpcC", 1, 0, {0, 40, 0x82, 1, 1, 1, 0, 0})),
         "vp09.00.40.08"},
        {"VP9 full range",
         VisualEntry("vp09", MakeFullBox("vpcC", 1, 0, {0, 40, 0x83, 1, 1, 1, 0, 0})),
         "vp09.00.40.08.01.01.01.01.01"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(std::string(Parse(c.entry).acCodecs), c.pszCodecs) << c.pszName;
    }
}

// What players cannot take is said, not guessed at, and an entry that does
// not hold together is an error rather than a read past its end.
TEST(CodecsString, NamesWhatPlayersCannotTakeAndRefusesBrokenEntries)
{
    struct Case {
        const char* pszFile;
        uint32_t ui32Track;
        const char* pszUnsupported;
    };
    const Case kCases[] = {
        {"h263-amrnb.3gp", 1, "HLS and DASH players do not play H.263 video"},
        {"h263-amrnb.3gp", 2, "HLS and DASH players do not play AMR speech"},
        {"amrwb.3gp", 1, "HLS and DASH players do not play AMR speech"},
        {"text.mp4", 2, "HLS and DASH take timed text as WebVTT or TTML, which is not made here"},
    };
    for (const Case& c : kCases) {
        std::vector<TrackCodec> tracks = ReadTrackCodecs(FixturePath(c.pszFile));
        ASSERT_GE(tracks.size(), c.ui32Track) << c.pszFile;
        ASSERT_NE(tracks[c.ui32Track - 1].parameters.pszUnsupported, nullptr) << c.pszFile;
        EXPECT_STREQ(tracks[c.ui32Track - 1].parameters.pszUnsupported, c.pszUnsupported)
            << c.pszFile;
    }

    // An encrypted entry names its original format and stays out.
    Bytes sinf = MakeBox("sinf", MakeBox("frma", Text("avc1")));
    CCodecParameters encrypted =
        Parse(VisualEntry("encv", Cat({MakeBox("avcC", AvcRecord(100, 0, 31)), sinf})));
    EXPECT_STREQ(encrypted.acCodecs, "avc1.64001F");
    EXPECT_TRUE(encrypted.bEncrypted);
    EXPECT_STREQ(encrypted.pszUnsupported, "it is encrypted");

    // An H.264 entry without its record has no string players could use.
    EXPECT_STREQ(Parse(VisualEntry("avc1", Bytes())).pszUnsupported,
                 "its H.264 sample description has no decoder configuration");
    // A codec not known here: its code alone, and media type from the track.
    CCodecParameters unknown = Parse(VisualEntry("dvh1", Bytes()), MP4TrackTypeVideo);
    EXPECT_STREQ(unknown.acCodecs, "dvh1");
    EXPECT_EQ(unknown.ui16Width, 320);
    EXPECT_NE(unknown.pszUnsupported, nullptr);

    // A record cut short inside the entry, an entry cut short, sizes that
    // lie: each read stays inside the bytes given.
    Bytes entry = VisualEntry("hvc1", MakeBox("hvcC", HevcRecord(1, 0x60000000, Bytes(6, 0), 93)));
    CCodecParameters parameters;
    for (uint32_t ui32Size = 0; ui32Size < entry.size(); ++ui32Size) {
        Bytes cut(entry.begin(), entry.begin() + ui32Size);
        MP4Err err = GetCodecParameters(cut.data(), ui32Size, MP4TrackTypeVideo, &parameters);
        EXPECT_NE(err, MP4ErrNone) << ui32Size;
    }
    Bytes lying = entry;
    lying[86 + 3] = 0xFF;  // the record box claims more than the entry holds
    EXPECT_EQ(
        GetCodecParameters(lying.data(), uint32_t(lying.size()), MP4TrackTypeVideo, &parameters),
        MP4ErrNone);
    EXPECT_NE(parameters.pszUnsupported, nullptr);
    EXPECT_EQ(GetCodecParameters(nullptr, 0, MP4TrackTypeVideo, &parameters),
              MP4ErrInvalidParameter);
}

// The interface operation: sizes as the other getters of the library give
// them.
TEST(CodecsString, GetterReportsTheSizeAndRefusesShortBuffers)
{
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(FixturePath("h264-aac.mp4").c_str(), MP4FileModeRead, MP4FileTypeMp4),
              MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(pFile->GetTrack(1, &pTrack), MP4ErrNone);
    uint32_t ui32Size = 0;
    char acCodecs[16] = {};
    EXPECT_EQ(pTrack->GetCodecsString(1, 0, &ui32Size, nullptr), MP4ErrBufferTooSmall);
    EXPECT_EQ(ui32Size, strlen("avc1.64000A") + 1);
    EXPECT_EQ(pTrack->GetCodecsString(1, ui32Size - 1, &ui32Size, acCodecs), MP4ErrBufferTooSmall);
    EXPECT_EQ(acCodecs[0], '\0');
    EXPECT_EQ(pTrack->GetCodecsString(1, ui32Size, &ui32Size, acCodecs), MP4ErrNone);
    EXPECT_STREQ(acCodecs, "avc1.64000A");
    EXPECT_EQ(pTrack->GetCodecsString(2, sizeof(acCodecs), &ui32Size, acCodecs),
              MP4ErrNotAvailable);
    EXPECT_EQ(pTrack->GetCodecsString(1, sizeof(acCodecs), nullptr, acCodecs),
              MP4ErrInvalidParameter);
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}
