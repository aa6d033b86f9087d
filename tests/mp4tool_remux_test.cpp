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

json MediaInfo(const std::string& strFile)
{
    std::string strOut;
    EXPECT_EQ(RunCommand("mediainfo --Output=JSON -f " + Quoted(strFile), &strOut, nullptr), 0);
    json root = json::parse(strOut, nullptr, false);
    return root.is_discarded() ? json() : root["media"]["track"];
}

class RemuxFixture : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        m_strIn = FixturePath(GetParam());
        m_strOut = TempPath("remuxed-" + GetParam());
        std::string strErr;
        ASSERT_EQ(
            RunCommand(Tool("remux " + Quoted(m_strIn) + " " + Quoted(m_strOut)), nullptr, &strErr),
            0)
            << strErr;
        EXPECT_EQ(strErr, "");
    }
    std::string m_strIn;
    std::string m_strOut;
};

TEST_P(RemuxFixture, FfprobeSeesTheSamePresentation)
{
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    std::string strInWarnings, strOutWarnings;
    json in = Ffprobe(m_strIn, &strInWarnings);
    json out = Ffprobe(m_strOut, &strOutWarnings);
    std::vector<std::string> differences;
    Compare(
        in, out, "",
        [](const std::string& strPath) {
            static const std::set<std::string> kLayout = {".format.filename", ".format.size",
                                                          ".format.bit_rate", ".packets.#[#].pos"};
            return kLayout.count(Shape(strPath)) != 0;
        },
        &differences);
    EXPECT_TRUE(differences.empty()) << Joined(differences);
    // The same warnings, whatever the addresses of the objects that give them.
    EXPECT_EQ(WithoutAddresses(strOutWarnings), WithoutAddresses(strInWarnings));
}

TEST_P(RemuxFixture, QtdemuxSeesTheSamePresentation)
{
    if (!HaveCommand("gst-launch-1.0")) {
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    }
    std::map<std::string, std::vector<std::string>> in = Qtdemux(m_strIn);
    std::map<std::string, std::vector<std::string>> out = Qtdemux(m_strOut);
    ASSERT_FALSE(in.empty()) << "qtdemux exposed no pad";
    for (const auto& pad : in) {
        SCOPED_TRACE(pad.first);
        ASSERT_EQ(out.count(pad.first), 1u);
        EXPECT_FALSE(pad.second.empty());
        EXPECT_EQ(out[pad.first], pad.second);
    }
    EXPECT_EQ(out.size(), in.size());
}

TEST_P(RemuxFixture, MediaInfoSeesTheSamePresentation)
{
    if (!HaveCommand("mediainfo")) {
        GTEST_SKIP() << "mediainfo is not installed";
    }
    std::vector<std::string> differences;
    Compare(
        MediaInfo(m_strIn), MediaInfo(m_strOut), "",
        [](const std::string& strPath) {
            // The file's name, size and dates, the sizes of what precedes,
            // holds and follows the media data, the bit rate of the whole
            // file and each stream's share of it, and whether the movie box
            // comes first (the writer puts it last).
            static const std::set<std::string> kLayout = {
                "CompleteName", "FileName", "FileNameExtension", "FolderName",
                "HeaderSize",   "DataSize", "FooterSize",        "IsStreamable"};
            static const char* const kLayoutPrefixes[] = {
                "FileSize", "File_Modified", "OverallBitRate", "StreamSize", "Source_StreamSize"};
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
            return false;
        },
        &differences);
    EXPECT_TRUE(differences.empty()) << Joined(differences);
}

// Every fixture but the fragmented one, which has its own test below.
std::vector<std::string> RemuxedFixtures()
{
    std::vector<std::string> names;
    for (const std::string& strName : MediaFixtures()) {
        if (strName != "fragmented.mp4") {
            names.push_back(strName);
        }
    }
    return names;
}

std::string ParamName(const testing::TestParamInfo<std::string>& info)
{
    std::string strName = info.param;
    for (char& c : strName) {
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return strName;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RemuxFixture, testing::ValuesIn(RemuxedFixtures()), ParamName);

// A fragmented movie is copied into one without fragments: every packet has
// its times, bytes and flags, but a sample that a fragment's own start time
// follows lasts until that start (a table of durations has no gaps), and
// readers count the frames of the tables.
TEST(Mp4ToolRemux, AFragmentedMovieKeepsEveryPacketAtItsTimes)
{
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    std::string strIn = FixturePath("fragmented.mp4");
    std::string strOut = TempPath("remuxed-fragmented.mp4");
    ASSERT_EQ(RunCommand(Tool("remux " + Quoted(strIn) + " " + Quoted(strOut)), nullptr, nullptr),
              0);
    std::vector<std::string> differences;
    Compare(
        Ffprobe(strIn, nullptr), Ffprobe(strOut, nullptr), "",
        [](const std::string& strPath) {
            static const std::set<std::string> kLayout = {".format.filename",
                                                          ".format.size",
                                                          ".format.bit_rate",
                                                          ".format.duration",
                                                          ".packets.#[#].pos",
                                                          ".packets.#[#].duration",
                                                          ".packets.#[#].duration_time",
                                                          ".streams[#].nb_frames"};
            return kLayout.count(Shape(strPath)) != 0;
        },
        &differences);
    EXPECT_TRUE(differences.empty()) << Joined(differences);
}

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
