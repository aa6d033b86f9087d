// mp4tool remux against the peers: every fixture, copied, must be the same
// presentation to ffprobe (every stream field, tag and disposition, every
// packet's times, size, hash and flags), to GStreamer's qtdemux (caps,
// segments, tags and every buffer) and to MediaInfo. Only what the file
// layout decides may differ: file offsets, the file's size and what is
// computed from it, and whether the movie box comes first.
#include <gtest/gtest.h>

#include <ctype.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "ToolTestSupport.h"

namespace {

using nlohmann::json;

const uint8_t kElst[4] = {'e', 'l', 's', 't'};

bool HaveCommand(const std::string& strCommand)
{
    return RunCommand("command -v " + strCommand + " >/dev/null", nullptr, nullptr) == 0;
}

// The differences between two JSON documents, as "path: a != b" lines;
// paths that fExcluded names are passed over.
template <typename Excluded>
void Compare(const json& a, const json& b, const std::string& strPath, Excluded fExcluded,
             std::vector<std::string>* pDifferences)
{
    if (fExcluded(strPath)) {
        return;
    }
    if (a.is_object() && b.is_object()) {
        std::set<std::string> keys;
        for (auto it = a.begin(); it != a.end(); ++it) {
            keys.insert(it.key());
        }
        for (auto it = b.begin(); it != b.end(); ++it) {
            keys.insert(it.key());
        }
        for (const std::string& strKey : keys) {
            Compare(a.value(strKey, json()), b.value(strKey, json()), strPath + "." + strKey,
                    fExcluded, pDifferences);
        }
    } else if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) {
            pDifferences->push_back(strPath + ": " + std::to_string(a.size()) +
                                    " entries != " + std::to_string(b.size()));
        }
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            Compare(a[i], b[i], strPath + "[" + std::to_string(i) + "]", fExcluded, pDifferences);
        }
    } else if (a != b) {
        pDifferences->push_back(strPath + ": " + a.dump() + " != " + b.dump());
    }
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string strText;
    for (size_t i = 0; i < lines.size() && i < 20; ++i) {
        strText += lines[i] + "\n";
    }
    return strText;
}

// PATH with every run of digits made "#": the shape that exclusions name,
// whatever the stream, packet or track.
std::string Shape(const std::string& strPath)
{
    std::string strShape;
    for (size_t i = 0; i < strPath.size(); ++i) {
        if (isdigit(static_cast<unsigned char>(strPath[i]))) {
            if (i == 0 || !isdigit(static_cast<unsigned char>(strPath[i - 1]))) {
                strShape += '#';
            }
        } else {
            strShape += strPath[i];
        }
    }
    return strShape;
}

bool StartsWith(const std::string& strText, const std::string& strPrefix)
{
    return strText.compare(0, strPrefix.size(), strPrefix) == 0;
}

// TEXT with the hexadecimal digits after every "0x" left out.
std::string WithoutAddresses(const std::string& strText)
{
    std::string strOut;
    for (size_t i = 0; i < strText.size();) {
        if (strText.compare(i, 2, "0x") == 0) {
            strOut += "0x";
            for (i += 2; i < strText.size() && isxdigit(static_cast<unsigned char>(strText[i]));) {
                ++i;
            }
        } else {
            strOut += strText[i++];
        }
    }
    return strOut;
}

// The word of LINE that starts at AT, up to the next white space.
std::string WordAt(const std::string& strLine, size_t at)
{
    size_t end = at;
    while (end < strLine.size() && !isspace(static_cast<unsigned char>(strLine[end]))) {
        ++end;
    }
    return strLine.substr(at, end - at);
}

// The element that a GStreamer log line names as "<NAME>" right before
// MARKER; empty when the line has no such marker.
std::string ElementBefore(const std::string& strLine, const std::string& strMarker, size_t* pAfter)
{
    size_t at = strLine.find(strMarker);
    if (at == std::string::npos) {
        return "";
    }
    size_t open = strLine.rfind('<', at);
    if (open == std::string::npos) {
        return "";
    }
    *pAfter = at + strMarker.size();
    return strLine.substr(open + 1, at - open - 1);
}

// What ffprobe says of a file, its packets grouped by stream: the order of
// the packets in the file (how the chunks of the tracks interleave) is the
// layout, not the presentation.
json Ffprobe(const std::string& strFile, std::string* pstrWarnings)
{
    std::string strOut;
    EXPECT_EQ(RunCommand("ffprobe -v warning -show_streams -show_format -show_packets "
                         "-show_data_hash md5 -of json " +
                             Quoted(strFile),
                         &strOut, pstrWarnings),
              0);
    json root = json::parse(strOut, nullptr, false);
    json streams = json::object();
    for (const json& packet : root["packets"]) {
        streams[std::to_string(packet["stream_index"].get<int>())].push_back(packet);
    }
    root["packets"] = streams;
    return root;
}

// What qtdemux gives each of its pads: the events (caps, segments, tags)
// and the buffers (size, times, flags), as GStreamer's debug log reports
// them in the streaming threads.
std::map<std::string, std::vector<std::string>> Qtdemux(const std::string& strFile)
{
    std::map<std::string, std::vector<std::string>> pads;
    std::string strLog;
    RunCommand(
        "GST_DEBUG=qtdemux:5 GST_DEBUG_NO_COLOR=1 timeout 30 gst-launch-1.0 -q filesrc "
        "location=" +
            Quoted(strFile) + " ! qtdemux name=d ! fakesink",
        nullptr, &strLog);
    std::string strPipeline;
    for (size_t at = strLog.find("adding pad "); at != std::string::npos;
         at = strLog.find("adding pad ", at + 1)) {
        std::string strPad = WordAt(strLog, at + 11);
        pads[strPad];
        strPipeline += " d." + strPad + " ! queue ! identity name=" + strPad +
                       " silent=false ! fakesink sync=false";
    }
    if (pads.empty()) {
        return pads;
    }
    RunCommand(
        "GST_DEBUG=GST_EVENT:7,identity:7 GST_DEBUG_NO_COLOR=1 timeout 30 gst-launch-1.0 "
        "-q filesrc location=" +
            Quoted(strFile) + " ! qtdemux name=d" + strPipeline,
        nullptr, &strLog);
    // The stream-start event is left out: its stream ID is made from the
    // file's location.
    // Events: "<PAD:sink> have event type TYPE event: ..., time ..., seq-num N,
    // DETAILS"; buffers: "<PAD> chain ***** (...) (DETAILS) 0x...".
    std::istringstream lines(strLog);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        size_t after = 0;
        std::string strSink = ElementBefore(strLine, "> have event type ", &after);
        if (strSink.size() > 5 && strSink.compare(strSink.size() - 5, 5, ":sink") == 0) {
            std::string strPad = strSink.substr(0, strSink.size() - 5);
            std::string strType = WordAt(strLine, after);
            size_t seq = strLine.find(", seq-num ", after);
            size_t details = seq == std::string::npos ? seq : strLine.find(", ", seq + 10);
            if (pads.count(strPad) != 0 && strType != "stream-start" &&
                details != std::string::npos) {
                pads[strPad].push_back("event " + strType + " " + strLine.substr(details + 2));
            }
            continue;
        }
        std::string strPad = ElementBefore(strLine, "> chain ", &after);
        size_t open = strLine.find(") (", after);
        size_t close = strLine.rfind(") 0x");
        if (pads.count(strPad) != 0 && open != std::string::npos && close != std::string::npos &&
            close > open) {
            pads[strPad].push_back("buffer " + strLine.substr(open + 3, close - open - 3));
        }
    }
    return pads;
}

// Where two lists of events and buffers part: the first entry that differs,
// or the one that only one of them has; empty when they are the same.
std::string FirstDifference(const std::vector<std::string>& in, const std::vector<std::string>& out)
{
    for (size_t i = 0; i < in.size() || i < out.size(); ++i) {
        const std::string strIn = i < in.size() ? in[i] : "(none)";
        const std::string strOut = i < out.size() ? out[i] : "(none)";
        if (strIn != strOut) {
            return "entry " + std::to_string(i) + " of " + std::to_string(in.size()) + ":\n  " +
                   strIn + "\n  " + strOut;
        }
    }
    return "";
}

json MediaInfo(const std::string& strFile)
{
    std::string strOut;
    EXPECT_EQ(RunCommand("mediainfo --Output=JSON -f " + Quoted(strFile), &strOut, nullptr), 0);
    json root = json::parse(strOut, nullptr, false);
    return root.is_discarded() ? json() : root["media"]["track"];
}

// The inputs whose copy is a movie without fragments. Readers time the
// samples of fragment runs otherwise than those of tables: a run's own
// durations against the next fragment's start time (a table has no gaps),
// frame counts and rates only from tables, and (FFmpeg) the decode times of
// fragments with negative composition offsets shifted otherwise.
const std::set<std::string> kFragmented = {"fragmented.mp4",          "frag-cmaf.mp4",
                                           "frag-dash.mp4",           "frag-empty-moov.mp4",
                                           "frag-empty-moov-cut.mp4", "frag-moov-samples.mp4",
                                           "frag-separate-moof.mp4",  "gst-frag.mp4",
                                           "gst-frag-quicktime.mov",  "smooth.ismv"};

bool IsFragmented(const std::string& strName)
{
    return kFragmented.count(strName) != 0;
}

// A cut-off file ends inside its media data: the copy keeps the samples
// that are whole, the first ones of each track.
bool IsCut(const std::string& strName)
{
    return strName.find("-cut.") != std::string::npos;
}

// The lines of "mp4tool samples" (track, sample, size, decode and
// composition time, sync) grouped by track: what the library reads.
std::map<std::string, std::vector<std::string>> Samples(const std::string& strFile)
{
    std::string strOut;
    EXPECT_EQ(RunCommand(Tool("samples " + Quoted(strFile)), &strOut, nullptr), 0);
    std::map<std::string, std::vector<std::string>> tracks;
    std::istringstream lines(strOut);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        if (!strLine.empty() && strLine[0] != '#') {
            std::string strTrack = strLine.substr(0, strLine.find('\t'));
            tracks[strTrack].push_back(strLine);
        }
    }
    return tracks;
}

// For a cut-off input, the entries up to the cut are the same: the output
// has every whole sample, which a reader of the input may give one more of
// (the one the end of the file cuts through, handed on short) or fewer (a
// fragment that the cut goes through is left out whole). Otherwise all of
// them are the same.
void ExpectSameEntries(const std::vector<std::string>& in, const std::vector<std::string>& out,
                       bool bCut)
{
    if (!bCut) {
        EXPECT_EQ(FirstDifference(in, out), "");
        return;
    }
    EXPECT_LE(in.size(), out.size() + 1);
    size_t common = std::min(in.size(), out.size());
    EXPECT_EQ(FirstDifference(std::vector<std::string>(in.begin(), in.begin() + common),
                              std::vector<std::string>(out.begin(), out.begin() + common)),
              "");
}

class RemuxFixture : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        m_strIn = FixturePath(GetParam());
        m_strOut = TempPath("remuxed-" + GetParam());
        m_bFragmented = IsFragmented(GetParam());
        m_bCut = IsCut(GetParam());
        std::string strErr;
        ASSERT_EQ(
            RunCommand(Tool("remux " + Quoted(m_strIn) + " " + Quoted(m_strOut)), nullptr, &strErr),
            0)
            << strErr;
        if (m_bCut) {
            EXPECT_NE(strErr.find("past the end of the file (cut off)"), std::string::npos)
                << strErr;
        } else {
            EXPECT_EQ(strErr, "");
        }
    }
    std::string m_strIn;
    std::string m_strOut;
    bool m_bFragmented = false;
    bool m_bCut = false;
};

// Every sample as the library reads it: size, decode and composition time
// (negative offsets and a first decode time other than 0 included), sync.
TEST_P(RemuxFixture, TheLibraryReadsTheSameSamples)
{
    std::map<std::string, std::vector<std::string>> in = Samples(m_strIn);
    std::map<std::string, std::vector<std::string>> out = Samples(m_strOut);
    ASSERT_EQ(out.size(), in.size());
    for (const auto& track : in) {
        SCOPED_TRACE("track " + track.first);
        // The input's tables also list the samples past the end of the file.
        const std::vector<std::string>& copied = out[track.first];
        ASSERT_LE(copied.size(), track.second.size());
        EXPECT_EQ(FirstDifference(std::vector<std::string>(track.second.begin(),
                                                           track.second.begin() + copied.size()),
                                  copied),
                  "");
        if (!m_bCut) {
            EXPECT_EQ(copied.size(), track.second.size());
        }
    }
}

TEST_P(RemuxFixture, FfprobeSeesTheSamePresentation)
{
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    std::string strInWarnings, strOutWarnings;
    json in = Ffprobe(m_strIn, &strInWarnings);
    json out = Ffprobe(m_strOut, &strOutWarnings);
    // What the file layout decides; what fragment runs are timed by; what
    // the samples past a cut make (the packets are compared below).
    std::set<std::string> layout = {".format.filename", ".format.size", ".format.bit_rate",
                                    ".packets.#[#].pos"};
    if (m_bFragmented) {
        layout.insert({".format.duration", ".streams[#].nb_frames", ".streams[#].bit_rate",
                       ".streams[#].avg_frame_rate", ".packets.#[#].duration",
                       ".packets.#[#].duration_time"});
    }
    if (GetParam() == "frag-cmaf.mp4") {
        layout.insert({".streams[#].start_pts", ".streams[#].start_time", ".packets.#[#].pts",
                       ".packets.#[#].pts_time", ".packets.#[#].dts", ".packets.#[#].dts_time"});
    }
    if (m_bCut) {
        layout.insert({".format.duration", ".streams[#].nb_frames", ".streams[#].bit_rate",
                       ".streams[#].duration", ".streams[#].duration_ts",
                       ".streams[#].nb_read_packets", ".packets"});
    }
    std::vector<std::string> differences;
    Compare(
        in, out, "", [&](const std::string& strPath) { return layout.count(Shape(strPath)) != 0; },
        &differences);
    EXPECT_TRUE(differences.empty()) << Joined(differences);
    // Packet by packet, where the comparison above leaves them out: the same
    // bytes, flags, composition offsets and decode time steps.
    for (auto it = in["packets"].begin(); it != in["packets"].end(); ++it) {
        SCOPED_TRACE("stream " + it.key());
        std::vector<std::string> inPackets, outPackets;
        for (const json* pList : {&it.value(), &out["packets"][it.key()]}) {
            std::vector<std::string>& packets = pList == &it.value() ? inPackets : outPackets;
            int64_t i64LastDts = pList->empty() ? 0 : (*pList)[0].value("dts", int64_t(0));
            for (const json& packet : *pList) {
                int64_t i64Dts = packet.value("dts", int64_t(0));
                packets.push_back(packet.value("data_hash", "") + " " + packet.value("size", "") +
                                  " " + packet.value("flags", "") + " " +
                                  std::to_string(packet.value("pts", int64_t(0)) - i64Dts) + " " +
                                  std::to_string(i64Dts - i64LastDts));
                i64LastDts = i64Dts;
            }
        }
        ExpectSameEntries(inPackets, outPackets, m_bCut);
    }
    // The same warnings, whatever the addresses of the objects that give
    // them; a cut-off input has its own.
    if (!m_bCut) {
        EXPECT_EQ(WithoutAddresses(strOutWarnings), WithoutAddresses(strInWarnings));
    }
}

// Where an entry of qtdemux's buffers names the buffer's duration.
std::string WithoutDuration(const std::string& strEntry)
{
    size_t at = strEntry.find(", duration: ");
    size_t end = at == std::string::npos ? at : strEntry.find(", ", at + 2);
    return end == std::string::npos ? strEntry : strEntry.substr(0, at) + strEntry.substr(end);
}

TEST_P(RemuxFixture, QtdemuxSeesTheSamePresentation)
{
    if (!HaveCommand("gst-launch-1.0")) {
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    }
    std::map<std::string, std::vector<std::string>> in = Qtdemux(m_strIn);
    std::map<std::string, std::vector<std::string>> out = Qtdemux(m_strOut);
    ASSERT_FALSE(in.empty()) << "qtdemux exposed no pad";
    // A fragmented or cut-off input has segments and tags of its own (no
    // known duration, "ISO fMP4"): its buffers are compared, fragment runs
    // without their durations.
    bool bBuffersOnly = m_bFragmented || m_bCut;
    for (auto* pPads : {&in, &out}) {
        for (auto& pad : *pPads) {
            std::vector<std::string> kept;
            for (const std::string& strEntry : pad.second) {
                if (!bBuffersOnly || strEntry.compare(0, 7, "buffer ") == 0) {
                    kept.push_back(m_bFragmented ? WithoutDuration(strEntry) : strEntry);
                }
            }
            pad.second = kept;
        }
    }
    for (const auto& pad : in) {
        SCOPED_TRACE(pad.first);
        ASSERT_EQ(out.count(pad.first), 1u);
        EXPECT_FALSE(pad.second.empty());
        ExpectSameEntries(pad.second, out[pad.first], m_bCut);
    }
    EXPECT_EQ(out.size(), in.size());
}

TEST_P(RemuxFixture, MediaInfoSeesTheSamePresentation)
{
    if (!HaveCommand("mediainfo")) {
        GTEST_SKIP() << "mediainfo is not installed";
    }
    bool bTimedOtherwise = m_bFragmented || m_bCut;
    std::vector<std::string> differences;
    Compare(
        MediaInfo(m_strIn), MediaInfo(m_strOut), "",
        [bTimedOtherwise](const std::string& strPath) {
            // The file's name, size and dates, the sizes of what precedes,
            // holds and follows the media data, the bit rate of the whole
            // file and each stream's share of it, and whether the movie box
            // comes first (the writer puts it last). For fragmented and
            // cut-off inputs, also what is timed from fragment runs or from
            // the samples present (durations, frame counts and rates, bit
            // rates and bits per pixel), what MediaInfo notes of the input
            // alone (truncation, errors of the frames it parses there) and
            // so the count of fields.
            static const std::set<std::string> kLayout = {
                "CompleteName", "FileName", "FileNameExtension", "FolderName",
                "HeaderSize",   "DataSize", "FooterSize",        "IsStreamable"};
            static const char* const kLayoutPrefixes[] = {
                "FileSize", "File_Modified", "OverallBitRate", "StreamSize", "Source_StreamSize"};
            static const char* const kTimingPrefixes[] = {"Duration",
                                                          "FrameCount",
                                                          "FrameRate",
                                                          "BitRate",
                                                          "SamplingCount",
                                                          "Source_Duration",
                                                          "Source_FrameCount",
                                                          "BitsPixel_Frame",
                                                          "extra",
                                                          "Count"};
            std::string strShape = Shape(strPath);
            if (!StartsWith(strShape, "[#].")) {
                return false;
            }
            std::string strKey = strPath.substr(strPath.find("].") + 2);
            if (kLayout.count(strKey) != 0) {
                return true;
            }
            for (const char* pszPrefix : kLayoutPrefixes) {
                if (StartsWith(strKey, pszPrefix)) {
                    return true;
                }
            }
            for (const char* pszPrefix : kTimingPrefixes) {
                if (bTimedOtherwise && StartsWith(strKey, pszPrefix)) {
                    return true;
                }
            }
            return false;
        },
        &differences);
    EXPECT_TRUE(differences.empty()) << Joined(differences);
}

// Every file of the fixtures that the library reads as a movie.
std::vector<std::string> RemuxedFixtures()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(FixturePath(""), error)) {
        static const std::set<std::string> kExtensions = {".mp4", ".m4a", ".3gp",
                                                          ".3g2", ".mov", ".ismv"};
        if (kExtensions.count(entry.path().extension().string()) != 0) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ParamName(const testing::TestParamInfo<std::string>& info)
{
    return FixtureTestName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RemuxFixture, testing::ValuesIn(RemuxedFixtures()), ParamName);

TEST(Mp4ToolRemux, ATrackThatCannotBeCopiedFailsTheRemuxAndIsNamed)
{
    // The second track's edit starts at media time -2, which no edit list
    // can hold (-1 is an empty edit): the track cannot be written again.
    Bytes file = ReadFileBytes(FixturePath("mp4v-aac.mp4"));
    size_t at = 0;
    for (int i = 0; i < 2; ++i) {
        at = std::search(file.begin() + std::ptrdiff_t(at + 1), file.end(), kElst, kElst + 4) -
             file.begin();
        ASSERT_LT(at, file.size());
    }
    // Type, version and flags, entry count, segment duration: the media time.
    const Bytes kMinusTwo = {0xFF, 0xFF, 0xFF, 0xFE};
    std::copy(kMinusTwo.begin(), kMinusTwo.end(), file.begin() + std::ptrdiff_t(at + 16));
    std::string strIn = TempPath("bad-edit.mp4");
    WriteFileBytes(strIn, file);
    std::string strOut = TempPath("bad-edit-remuxed.mp4");
    std::string strErr;
    EXPECT_EQ(RunCommand(Tool("remux " + Quoted(strIn) + " " + Quoted(strOut)), nullptr, &strErr),
              1);
    // The track, then the output that could not be written.
    EXPECT_EQ(strErr, "mp4tool: " + strIn + ": track 2 (audio, mp4a) cannot be copied\nmp4tool: " +
                          strOut + ": MP4ErrInvalidParameter (2)\n");
    EXPECT_EQ(RunCommand("test -e " + Quoted(strOut), nullptr, nullptr), 1) << "no output left";
}

// The inputs that once failed the remux fuzz target: each is copied or
// refused with exit 1, and a copy that is written reads again.
TEST(Mp4ToolRemux, KnownHostileInputsAreCopiedOrRefused)
{
    std::error_code error;
    std::vector<std::string> paths;
    for (const auto& entry :
         std::filesystem::directory_iterator(FixturePath("../../fuzz/regressions/remux"), error)) {
        paths.push_back(entry.path().string());
    }
    ASSERT_FALSE(paths.empty());
    for (const std::string& strIn : paths) {
        SCOPED_TRACE(strIn);
        std::string strOut = TempPath("remuxed-hostile.mp4");
        int iExit =
            RunCommand(Tool("remux " + Quoted(strIn) + " " + Quoted(strOut)), nullptr, nullptr);
        EXPECT_TRUE(iExit == 0 || iExit == 1) << iExit;
        if (iExit == 0) {
            EXPECT_EQ(RunCommand(Tool("info " + Quoted(strOut)), nullptr, nullptr), 0);
        }
    }
    // A box of no known type where the media information header belongs
    // leaves the copied track without one, as the input is.
    std::string strOut = TempPath("remuxed-hostile.mp4");
    ASSERT_EQ(
        RunCommand(Tool("remux " +
                        Quoted(FixturePath(
                            "../../fuzz/regressions/remux/unknown-box-for-media-header.mp4")) +
                        " " + Quoted(strOut)),
                   nullptr, nullptr),
        0);
    std::string strInfo;
    ASSERT_EQ(RunCommand(Tool("info " + Quoted(strOut)), &strInfo, nullptr), 0);
    EXPECT_NE(strInfo.find("4     4     unknown rtp"), std::string::npos) << strInfo;
}

TEST(Mp4ToolRemux, TypeFlagsChooseTheOutputBrand)
{
    std::string strOut = TempPath("forced.3gp");
    ASSERT_EQ(RunCommand(Tool("remux --3gp '" + FixturePath("mp4v-aac.mp4") + "' '" + strOut + "'"),
                         nullptr, nullptr),
              0);
    std::string strInfo;
    ASSERT_EQ(RunCommand(Tool("info '" + strOut + "'"), &strInfo, nullptr), 0);
    // A new file type gets the brands of its type, not the input's.
    EXPECT_NE(strInfo.find("type: 3gp, major brand 3gp4"), std::string::npos) << strInfo;
    EXPECT_EQ(RunCommand(Tool("remux --3gp --mp4 a b"), nullptr, nullptr), 2);
}

TEST(Mp4ToolRemux, AFailedWriteReportsTheOutputAndLeavesNoFile)
{
    std::string strErr;
    EXPECT_EQ(RunCommand(Tool("remux '" + FixturePath("amrwb.3gp") + "' /nonexistent-dir/out.3gp"),
                         nullptr, &strErr),
              1);
    EXPECT_EQ(strErr,
              "mp4tool: /nonexistent-dir/out.3gp: MP4ErrFileIo (4)\n"
              "  No such file or directory\n");
    if (RunCommand("test -w /dev/full", nullptr, nullptr) == 0) {
        EXPECT_EQ(RunCommand(Tool("remux '" + FixturePath("mp4v-aac.mp4") + "' /dev/full"), nullptr,
                             &strErr),
                  1);
        EXPECT_NE(strErr.find("MP4ErrFileIo (4)\n  No space left on device\n"), std::string::npos)
            << strErr;
    }
}

}  // namespace
