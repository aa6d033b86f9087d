// mp4tool package against the players people use: FFmpeg reads the master
// playlist and the manifest of a three-rendition ladder with two audio
// languages and decodes the frames of its inputs; GStreamer's hlsdemux and
// dashdemux (and their successors) play both to the end; each segment
// starts at a key frame and lasts as its samples do; one file per track is
// addressed by its byte ranges. Then what the command refuses, what it
// leaves out, and that its folder appears whole or not at all.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "PeerCompare.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const char* const kLadder[] = {"ladder-360.mp4", "ladder-540.mp4", "ladder-720.mp4"};

std::string LadderArguments()
{
    std::string strArguments;
    for (const char* pszInput : kLadder) {
        strArguments += " " + Quoted(FixturePath(pszInput));
    }
    return strArguments;
}

// A fresh folder name of this test (absent), and the package written there.
std::string Package(const std::string& strName, const std::string& strArguments,
                    std::string* pstrErr = nullptr)
{
    std::string strOut = TempPath(strName);
    std::error_code error;
    fs::remove_all(strOut, error);
    std::string strErr;
    int iStatus =
        RunCommand(Tool("package" + strArguments + " -o " + Quoted(strOut)), nullptr, &strErr);
    EXPECT_EQ(iStatus, 0) << strErr;
    if (pstrErr != nullptr) {
        *pstrErr = strErr;
    }
    return strOut;
}

// The decoded frames FFmpeg gives of one stream: "size, md5" each, and the
// timestamps when bTimes.
std::vector<std::string> Frames(const std::string& strInput, const std::string& strMap, bool bTimes,
                                const std::string& strOptions = "")
{
    std::string strOut;
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error " + strOptions + " -i " + Quoted(strInput) +
                             " -map " + strMap + " -f framemd5 -",
                         &strOut, nullptr),
              0)
        << strInput << " " << strMap;
    std::vector<std::string> frames;
    std::stringstream lines(strOut);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        if (strLine.empty() || strLine[0] == '#') {
            continue;
        }
        // stream, dts, pts, duration, size, hash
        std::vector<std::string> fields;
        std::stringstream line(strLine);
        std::string strField;
        while (std::getline(line, strField, ',')) {
            fields.push_back(strField.substr(strField.find_first_not_of(' ')));
        }
        if (fields.size() == 6) {
            frames.push_back((bTimes ? fields[1] + " " + fields[2] + " " : std::string()) +
                             fields[4] + " " + fields[5]);
        }
    }
    return frames;
}

// The streams FFmpeg finds behind a master playlist or manifest: index
// -> "video 720" or "audio fr".
std::map<int, std::string> Streams(const std::string& strInput)
{
    std::string strOut;
    EXPECT_EQ(
        RunCommand("ffprobe -v error -show_entries stream=index,codec_type,height:stream_tags="
                   "language -of json " +
                       Quoted(strInput),
                   &strOut, nullptr),
        0);
    std::map<int, std::string> streams;
    json root = json::parse(strOut, nullptr, false);
    for (const json& stream : root["streams"]) {
        std::string strType = stream.value("codec_type", "");
        streams[stream.value("index", -1)] =
            strType == "video" ? "video " + std::to_string(stream.value("height", 0))
                               : "audio " + stream["tags"].value("language", "");
    }
    return streams;
}

// The input each stream of the ladder package comes from, and its stream
// there; audio is read without the edit list, as FFmpeg's HLS and DASH
// demuxers read fragments (its own HLS output reads back the same way).
struct Origin {
    std::string strInput;
    std::string strMap;
    std::string strOptions;
};

Origin OriginOf(const std::string& strStream)
{
    if (strStream == "audio en" || strStream == "audio fr") {
        return {FixturePath(kLadder[0]), strStream == "audio en" ? "0:a:0" : "0:a:1",
                "-ignore_editlist 1"};
    }
    return {FixturePath("ladder-" + strStream.substr(6) + ".mp4"), "0:v:0", ""};
}

// Every stream of the package decodes to the frames of its input. (Through
// a master playlist FFmpeg starts every stream at the earliest one, the
// audio's priming frame, so times are compared where one stream plays
// alone.)
void ExpectInputFrames(const std::string& strManifest, bool bTimes)
{
    std::map<int, std::string> streams = Streams(strManifest);
    std::map<std::string, int> seen;
    for (const auto& stream : streams) {
        ++seen[stream.second];
        Origin origin = OriginOf(stream.second);
        std::vector<std::string> expected =
            Frames(origin.strInput, origin.strMap, bTimes, origin.strOptions);
        std::vector<std::string> actual =
            Frames(strManifest, "0:" + std::to_string(stream.first), bTimes);
        EXPECT_FALSE(expected.empty()) << stream.second;
        EXPECT_EQ(actual, expected) << strManifest << ": " << stream.second;
    }
    EXPECT_EQ(seen.size(), 5u) << strManifest;
    for (const char* pszStream : {"video 360", "video 540", "video 720", "audio en", "audio fr"}) {
        EXPECT_GE(seen[pszStream], 1) << pszStream;
    }
}

std::string ReadText(const std::string& strPath)
{
    Bytes bytes = ReadFileBytes(strPath);
    return std::string(bytes.begin(), bytes.end());
}

// GStreamer plays the package to the end (gst-launch ends with 0 on EOS)
// through the demuxer named: hlsdemux and dashdemux under playbin, from
// the files, and their successors (hlsdemux2, dashdemux2, which fetch only
// over HTTP) under playbin3, from a Python HTTP server on 127.0.0.1 at a
// free port. playbin is given a connection speed: hlsdemux of GStreamer
// 1.22 stops without EOS when it switches variants as the last segment
// ends, which a measured speed of the loopback makes it do.
void ExpectGstreamerPlays(const std::string& strFolder, const std::string& strFile, bool bSuccessor,
                          const std::string& strDemuxer)
{
    const std::string strSinks =
        " video-sink='fakesink sync=false' audio-sink='fakesink sync=false' 2>&1";
    std::string strCommand;
    if (!bSuccessor) {
        strCommand =
            "GST_PLUGIN_FEATURE_RANK=hlsdemux2:NONE,dashdemux2:NONE timeout 120 "
            "gst-launch-1.0 -v playbin connection-speed=100000 uri=" +
            Quoted("file://" + fs::absolute(strFolder + "/" + strFile).string()) + strSinks;
    } else {
        std::string strLog = TempPath("http-" + strFile + ".log");
        strCommand = "python3 -u -m http.server 0 --bind 127.0.0.1 --directory " +
                     Quoted(strFolder) + " >" + Quoted(strLog) +
                     " 2>&1 & server=$!; port=; for i in $(seq 100); do port=$(sed -n "
                     "'s/.* port \\([0-9]*\\) .*/\\1/p' " +
                     Quoted(strLog) +
                     "); [ -n \"$port\" ] && break; sleep 0.05; done; "
                     "timeout 120 gst-launch-1.0 -v playbin3 uri=http://127.0.0.1:$port/" +
                     strFile + strSinks + "; status=$?; kill $server; rm -f " + Quoted(strLog) +
                     "; exit $status";
    }
    std::string strOut;
    int iStatus = RunCommand(strCommand, &strOut, nullptr);
    EXPECT_EQ(iStatus, 0) << strFile << "\n" << strOut.substr(0, 3000);
    EXPECT_NE(strOut.find("Got EOS"), std::string::npos) << strFile;
    EXPECT_NE(strOut.find(strDemuxer), std::string::npos)
        << strFile << " played without " << strDemuxer;
}

// The EXTINF durations (ms) and segment URIs of a media playlist, with
// the byte ranges where it has them.
struct Entry {
    uint64_t ui64Ms = 0;
    std::string strUri;
    uint64_t ui64Length = 0;
    uint64_t ui64Offset = 0;
};

bool StartsWith(const std::string& strText, const char* pszPrefix, std::string* pstrRest)
{
    size_t length = strlen(pszPrefix);
    if (strText.compare(0, length, pszPrefix) != 0) {
        return false;
    }
    *pstrRest = strText.substr(length);
    return true;
}

std::vector<Entry> PlaylistEntries(const std::string& strText, uint32_t* pui32Target)
{
    std::vector<Entry> entries;
    std::stringstream lines(strText);
    std::string strLine, strRest;
    Entry entry;
    while (std::getline(lines, strLine)) {
        if (StartsWith(strLine, "#EXTINF:", &strRest)) {
            // Seconds to the millisecond: "6.006,".
            entry = Entry();
            size_t dot = strRest.find('.');
            EXPECT_EQ(strRest.size(), dot + 5) << strLine;
            EXPECT_EQ(strRest.back(), ',') << strLine;
            entry.ui64Ms = std::stoull(strRest.substr(0, dot)) * 1000 +
                           std::stoull(strRest.substr(dot + 1, 3));
        } else if (StartsWith(strLine, "#EXT-X-BYTERANGE:", &strRest)) {
            entry.ui64Length = std::stoull(strRest);
            entry.ui64Offset = std::stoull(strRest.substr(strRest.find('@') + 1));
        } else if (StartsWith(strLine, "#EXT-X-TARGETDURATION:", &strRest)) {
            *pui32Target = uint32_t(std::stoul(strRest));
        } else if (!strLine.empty() && strLine[0] != '#') {
            entry.strUri = strLine;
            entries.push_back(entry);
        }
    }
    return entries;
}

// The value of an attribute in an XML element's text ("" when absent).
std::string Attribute(const std::string& strElement, const std::string& strName)
{
    size_t at = strElement.find(" " + strName + "=\"");
    if (at == std::string::npos) {
        return std::string();
    }
    at += strName.size() + 3;
    return strElement.substr(at, strElement.find('"', at) - at);
}

// ffprobe's packets of a piece of a package: its init segment with one
// media segment behind it.
std::vector<json> SegmentPackets(const std::string& strInit, const Bytes& segment)
{
    Bytes file = ReadFileBytes(strInit);
    file.insert(file.end(), segment.begin(), segment.end());
    std::string strPath = TempPath("segment-probe.mp4");
    WriteFileBytes(strPath, file);
    std::string strOut;
    // The samples' own durations: the edit list of the init segment (which
    // trims the audio's priming frame) stays out of it.
    EXPECT_EQ(RunCommand("ffprobe -v error -ignore_editlist 1 -show_entries "
                         "packet=pts,dts,duration,flags -of json " +
                             Quoted(strPath),
                         &strOut, nullptr),
              0);
    std::remove(strPath.c_str());
    json root = json::parse(strOut, nullptr, false);
    std::vector<json> packets;
    for (const json& packet : root["packets"]) {
        packets.push_back(packet);
    }
    return packets;
}

bool HavePeers()
{
    return HaveFfmpeg() && HaveGstreamer({"hlsdemux", "dashdemux", "avdec_h264"});
}

}  // namespace

TEST(Mp4ToolPackage, FfmpegDecodesTheLaddersFramesThroughHlsAndDash)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    std::string strOut = Package("ladder-ffmpeg", LadderArguments() + " --segment-duration 1");
    ExpectInputFrames(strOut + "/master.m3u8", false);
    ExpectInputFrames(strOut + "/manifest.mpd", false);
    // A media playlist alone: the frames at their times.
    EXPECT_EQ(Frames(strOut + "/video-720p/playlist.m3u8", "0:v:0", true),
              Frames(FixturePath("ladder-720.mp4"), "0:v:0", true));
    EXPECT_EQ(Frames(strOut + "/audio-fra/playlist.m3u8", "0:a:0", true),
              Frames(FixturePath("ladder-540.mp4"), "0:a:1", true, "-ignore_editlist 1"));
}

TEST(Mp4ToolPackage, GstreamerPlaysHlsAndDashToTheEnd)
{
    if (!HavePeers()) {
        GTEST_SKIP() << "GStreamer's adaptive demuxers are not installed";
    }
    std::string strOut = Package("ladder-gst", LadderArguments() + " --segment-duration 1.5");
    ExpectGstreamerPlays(strOut, "master.m3u8", false, "GstHLSDemux:");
    ExpectGstreamerPlays(strOut, "manifest.mpd", false, "GstDashDemux:");
    ExpectGstreamerPlays(strOut, "master.m3u8", true, "GstHLSDemux2:");
    ExpectGstreamerPlays(strOut, "manifest.mpd", true, "GstDashDemux2:");
}

// The master playlist lists three variants and two audio renditions; every
// segment starts at a key frame and lasts, to the millisecond, as its
// samples do; the durations add up to the track's, and the DASH timeline
// says the same in time-scale units; the manifest passes the schema.
TEST(Mp4ToolPackage, SegmentsStartAtKeyFramesAndLastAsTheirSamples)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    std::string strOut = Package("ladder-segments", LadderArguments() + " --segment-duration 2");
    std::string strMaster = ReadText(strOut + "/master.m3u8");
    auto Count = [&](const std::string& strNeedle) {
        size_t n = 0;
        for (size_t at = strMaster.find(strNeedle); at != std::string::npos;
             at = strMaster.find(strNeedle, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(Count("#EXT-X-STREAM-INF:"), 3u) << strMaster;
    EXPECT_EQ(Count("#EXT-X-MEDIA:TYPE=AUDIO"), 2u) << strMaster;
    EXPECT_NE(strMaster.find("RESOLUTION=1280x720,FRAME-RATE=24.000,AUDIO=\"audio\""),
              std::string::npos);
    EXPECT_NE(strMaster.find("LANGUAGE=\"fr\",DEFAULT=NO,AUTOSELECT=YES,CHANNELS=\"1\""),
              std::string::npos);
    std::string strManifest = ReadText(strOut + "/manifest.mpd");
    std::string strErrors;
    if (RunCommand("xmllint --version", nullptr, nullptr) == 0) {
        EXPECT_EQ(RunCommand("xmllint --noout --schema " + Quoted(FixturePath("dash-mpd.xsd")) +
                                 " " + Quoted(strOut + "/manifest.mpd"),
                             nullptr, &strErrors),
                  0)
            << strErrors;
    }
    struct Rendition {
        const char* pszName;
        const char* pszInput;
        const char* pszStream;
        uint32_t ui32TimeScale;
    };
    const Rendition kRenditions[] = {{"video-360p", "ladder-360.mp4", "v:0", 12288},
                                     {"video-540p", "ladder-540.mp4", "v:0", 12288},
                                     {"video-720p", "ladder-720.mp4", "v:0", 12288},
                                     {"audio-eng", "ladder-360.mp4", "a:0", 24000},
                                     {"audio-fra", "ladder-360.mp4", "a:1", 24000}};
    for (const Rendition& rendition : kRenditions) {
        const char* pszRendition = rendition.pszName;
        std::string strFolder = strOut + "/" + pszRendition;
        uint32_t ui32Target = 0;
        std::vector<Entry> entries =
            PlaylistEntries(ReadText(strFolder + "/playlist.m3u8"), &ui32Target);
        ASSERT_EQ(entries.size(), 2u) << pszRendition;
        // Where each segment starts in decode time as ffprobe reads it, and
        // where the input's stream ends: the segments' durations by the peer.
        std::vector<int64_t> starts;
        for (const Entry& entry : entries) {
            std::vector<json> packets = SegmentPackets(
                strFolder + "/init.mp4", ReadFileBytes(strFolder + "/" + entry.strUri));
            ASSERT_FALSE(packets.empty()) << entry.strUri;
            EXPECT_EQ(packets[0].value("flags", "")[0], 'K') << pszRendition << " " << entry.strUri;
            starts.push_back(packets[0].value("dts", int64_t(0)));
        }
        std::string strProbe;
        ASSERT_EQ(RunCommand("ffprobe -v error -ignore_editlist 1 -select_streams " +
                                 std::string(rendition.pszStream) +
                                 " -show_entries packet=dts,duration -of csv=p=0 " +
                                 Quoted(FixturePath(rendition.pszInput)) + " | tail -n 1",
                             &strProbe, nullptr),
                  0);
        int64_t i64End = std::stoll(strProbe) + std::stoll(strProbe.substr(strProbe.find(',') + 1));
        starts.push_back(i64End);
        double dTotal = 0, dLongest = 0;
        uint64_t ui64SumMs = 0;
        std::vector<uint64_t> ticks;
        for (size_t k = 0; k < entries.size(); ++k) {
            uint64_t ui64Ticks = uint64_t(starts[k + 1] - starts[k]);
            ticks.push_back(ui64Ticks);
            double dSeconds = double(ui64Ticks) / rendition.ui32TimeScale;
            EXPECT_LT(fabs(double(entries[k].ui64Ms) - dSeconds * 1000), 1.0)
                << pszRendition << " " << entries[k].strUri;
            dTotal += dSeconds;
            dLongest = std::max(dLongest, dSeconds);
            ui64SumMs += entries[k].ui64Ms;
        }
        EXPECT_EQ(ui64SumMs, uint64_t(dTotal * 1000 + 0.5)) << pszRendition;
        EXPECT_EQ(ui32Target, uint32_t(dLongest + 0.5)) << pszRendition;
        // The same durations in the DASH timeline of the representation.
        size_t at = strManifest.find("<Representation id=\"" + std::string(pszRendition) + "\"");
        ASSERT_NE(at, std::string::npos) << pszRendition;
        std::string strTimeline =
            strManifest.substr(at, strManifest.find("</Representation>", at) - at);
        std::vector<uint64_t> durations;
        for (size_t s = strTimeline.find("<S "); s != std::string::npos;
             s = strTimeline.find("<S ", s + 1)) {
            std::string strElement = strTimeline.substr(s, strTimeline.find("/>", s) - s);
            std::string strRepeat = Attribute(strElement, "r");
            for (int r = 0; r <= (strRepeat.empty() ? 0 : std::stoi(strRepeat)); ++r) {
                durations.push_back(std::stoull(Attribute(strElement, "d")));
            }
        }
        EXPECT_EQ(durations, ticks) << pszRendition;
    }
}

// One file per track: the byte ranges of the playlists point at the
// fragments, one after another behind the init segment and its index, and
// FFmpeg decodes the same frames through HLS and DASH.
TEST(Mp4ToolPackage, OneFilePerTrackIsAddressedByByteRanges)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    std::string strOut =
        Package("ladder-single", LadderArguments() + " --segment-duration 1 --single-file");
    for (const char* pszRendition :
         {"video-360p", "video-540p", "video-720p", "audio-eng", "audio-fra"}) {
        std::string strFolder = strOut + "/" + pszRendition;
        EXPECT_FALSE(fs::exists(strFolder + "/init.mp4"));
        Bytes file = ReadFileBytes(strFolder + "/media.mp4");
        std::string strPlaylist = ReadText(strFolder + "/playlist.m3u8");
        const std::string strMap = "#EXT-X-MAP:URI=\"media.mp4\",BYTERANGE=\"";
        size_t at = strPlaylist.find(strMap);
        ASSERT_NE(at, std::string::npos) << strPlaylist;
        std::string strRange = strPlaylist.substr(at + strMap.size());
        ASSERT_EQ(strRange.substr(strRange.find('@'), 4), "@0\"\n");
        uint64_t ui64Init = std::stoull(strRange);
        ASSERT_LT(ui64Init + 8, file.size());
        EXPECT_EQ(std::string(file.begin() + long(ui64Init) + 4, file.begin() + long(ui64Init) + 8),
                  "sidx");
        uint32_t ui32Target = 0;
        std::vector<Entry> entries = PlaylistEntries(strPlaylist, &ui32Target);
        ASSERT_EQ(entries.size(), 4u);
        uint64_t ui64Next = entries[0].ui64Offset;
        for (const Entry& entry : entries) {
            EXPECT_EQ(entry.strUri, "media.mp4");
            EXPECT_EQ(entry.ui64Offset, ui64Next) << pszRendition;
            ASSERT_LE(entry.ui64Offset + entry.ui64Length, file.size());
            EXPECT_EQ(std::string(file.begin() + long(entry.ui64Offset) + 4,
                                  file.begin() + long(entry.ui64Offset) + 8),
                      "moof")
                << pszRendition;
            ui64Next = entry.ui64Offset + entry.ui64Length;
        }
        EXPECT_EQ(ui64Next, file.size()) << pszRendition;
        // DASH names the same ranges.
        std::string strManifest = ReadText(strOut + "/manifest.mpd");
        EXPECT_NE(strManifest.find("<BaseURL>" + std::string(pszRendition) +
                                   "/media.mp4</BaseURL>\n"
                                   "        <SegmentBase timescale=\"" +
                                   std::string(pszRendition[0] == 'v' ? "12288" : "24000") +
                                   "\" indexRange=\"" + std::to_string(ui64Init) + "-" +
                                   std::to_string(entries[0].ui64Offset - 1) + "\""),
                  std::string::npos)
            << pszRendition;
    }
    ExpectInputFrames(strOut + "/master.m3u8", false);
    ExpectInputFrames(strOut + "/manifest.mpd", false);
}

TEST(Mp4ToolPackage, RefusesKeyFramesThatDoNotLineUpAndWritesNothing)
{
    std::string strOut = TempPath("misaligned");
    std::string strErr;
    EXPECT_EQ(RunCommand(Tool("package " + Quoted(FixturePath("ladder-360.mp4")) + " " +
                              Quoted(FixturePath("ladder-540-misaligned.mp4")) +
                              " --segment-duration 1 -o " + Quoted(strOut)),
                         nullptr, &strErr),
              1);
    EXPECT_NE(strErr.find("ladder-540-misaligned.mp4: MP4ErrInvalidValue (12)\n  track 1 has no "
                          "key frame at 1.000 s, where the segments of track 1 of "),
              std::string::npos)
        << strErr;
    EXPECT_FALSE(fs::exists(strOut));
    // Nor anything beside it.
    for (const auto& entry : fs::directory_iterator(fs::path(strOut).parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find(".misaligned.mp4tool-"), std::string::npos);
    }
}

// An existing folder is replaced whole, and only with --force; a file, or a
// folder holding an input, never; options out of range are refused.
TEST(Mp4ToolPackage, ReplacesAFolderWholeAndOnlyWhenTold)
{
    std::string strIn = FixturePath("ladder-360.mp4");
    std::string strOut = TempPath("replaced");
    std::error_code error;
    for (const char* pszName : {"replaced", "a-file", "holder"}) {
        fs::remove_all(TempPath(pszName), error);
    }
    fs::create_directories(strOut + "/old");
    WriteFileBytes(strOut + "/old/stray.txt", Bytes{'x'});
    std::string strErr;
    EXPECT_EQ(
        RunCommand(Tool("package " + Quoted(strIn) + " -o " + Quoted(strOut)), nullptr, &strErr),
        2);
    EXPECT_NE(strErr.find("exists; --force replaces it"), std::string::npos) << strErr;
    EXPECT_TRUE(fs::exists(strOut + "/old/stray.txt"));
    EXPECT_EQ(RunCommand(Tool("package " + Quoted(strIn) + " -o " + Quoted(strOut) + " --force"),
                         nullptr, &strErr),
              0)
        << strErr;
    EXPECT_FALSE(fs::exists(strOut + "/old"));
    EXPECT_TRUE(fs::exists(strOut + "/master.m3u8"));
    EXPECT_TRUE(fs::exists(strOut + "/video-360p/seg-1.m4s"));

    std::string strFile = TempPath("a-file");
    WriteFileBytes(strFile, Bytes{'x'});
    EXPECT_EQ(RunCommand(Tool("package " + Quoted(strIn) + " -o " + Quoted(strFile) + " --force"),
                         nullptr, &strErr),
              2);
    EXPECT_NE(strErr.find("exists and is not a folder"), std::string::npos) << strErr;
    EXPECT_EQ(ReadFileBytes(strFile), Bytes{'x'});

    std::string strHolder = TempPath("holder");
    fs::create_directories(strHolder);
    fs::copy_file(strIn, strHolder + "/in.mp4");
    EXPECT_EQ(RunCommand(Tool("package " + Quoted(strHolder + "/in.mp4") + " -o " +
                              Quoted(strHolder) + " --force"),
                         nullptr, &strErr),
              2);
    EXPECT_NE(strErr.find("holds the input file"), std::string::npos) << strErr;
    EXPECT_TRUE(fs::exists(strHolder + "/in.mp4"));

    for (const char* pszBad : {"0", "-1", "x", "100000"}) {
        EXPECT_EQ(RunCommand(Tool("package " + Quoted(strIn) + " -o " + Quoted(strOut + "-bad") +
                                  " --segment-duration " + pszBad),
                             nullptr, &strErr),
                  2)
            << pszBad;
        EXPECT_FALSE(fs::exists(strOut + "-bad"));
    }
}

// What players cannot take is left out with a note naming it; nothing left
// to package fails with status 1 and writes nothing. --hls or --dash alone
// writes that one's texts.
TEST(Mp4ToolPackage, LeavesOutWhatPlayersCannotTakeAndWritesTheTextsAsked)
{
    std::string strErr;
    std::string strOut =
        Package("hinted", " " + Quoted(FixturePath("hinted.mp4")) + " --dash", &strErr);
    EXPECT_NE(strErr.find("hinted.mp4: track 3 (hint) left out: HLS and DASH carry no RTP hint "
                          "tracks\n"),
              std::string::npos)
        << strErr;
    EXPECT_TRUE(fs::exists(strOut + "/manifest.mpd"));
    EXPECT_FALSE(fs::exists(strOut + "/master.m3u8"));
    EXPECT_FALSE(fs::exists(strOut + "/video-144p/playlist.m3u8"));
    EXPECT_TRUE(fs::exists(strOut + "/video-144p/init.mp4"));

    strOut = Package("hls-only", " " + Quoted(FixturePath("h264-aac.mp4")) + " --hls");
    EXPECT_TRUE(fs::exists(strOut + "/master.m3u8"));
    EXPECT_FALSE(fs::exists(strOut + "/manifest.mpd"));

    std::string strNothing = TempPath("nothing");
    std::error_code error;
    fs::remove_all(strNothing, error);
    EXPECT_EQ(RunCommand(Tool("package " + Quoted(FixturePath("h263-amrnb.3gp")) + " -o " +
                              Quoted(strNothing)),
                         nullptr, &strErr),
              1);
    EXPECT_NE(strErr.find("h263-amrnb.3gp: track 1 (video, s263) left out: HLS and DASH players "
                          "do not play H.263 video\n"),
              std::string::npos)
        << strErr;
    EXPECT_NE(strErr.find("h263-amrnb.3gp: MP4ErrNotAvailable (3)\n  no track that HLS and DASH "
                          "players can play\n"),
              std::string::npos)
        << strErr;
    EXPECT_FALSE(fs::exists(strNothing));
}
