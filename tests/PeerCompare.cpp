#include "PeerCompare.h"

#include <ctype.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

using nlohmann::json;

bool HaveCommand(const std::string& strCommand)
{
    return RunCommand("command -v " + strCommand + " >/dev/null", nullptr, nullptr) == 0;
}

std::string BrowserHarnessMissing()
{
#if !defined(MP4KIT_BROWSER_DIR)
    return "browser tests run in the Release configuration only";
#else
    if (!HaveCommand("node") || !HaveCommand("chromium")) {
        return "node or chromium is not installed";
    }
    if (RunCommand("test -d " + Quoted(MP4KIT_BROWSER_MODULES "/puppeteer-core"), nullptr,
                   nullptr) != 0) {
        return "the browser harness's modules are not installed (./test.sh runs npm ci "
               "into " MP4KIT_BROWSER_MODULES ")";
    }
    return std::string();
#endif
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
static const std::set<std::string> kFragmented = {
    "fragmented.mp4",          "frag-cmaf.mp4",
    "frag-dash.mp4",           "frag-empty-moov.mp4",
    "frag-empty-moov-cut.mp4", "frag-moov-samples.mp4",
    "frag-separate-moof.mp4",  "gst-frag.mp4",
    "gst-frag-quicktime.mov",  "smooth.ismv",           "frag-bframes.mp4"};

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

// Where an entry of qtdemux's buffers names the buffer's duration.
std::string WithoutDuration(const std::string& strEntry)
{
    size_t at = strEntry.find(", duration: ");
    size_t end = at == std::string::npos ? at : strEntry.find(", ", at + 2);
    return end == std::string::npos ? strEntry : strEntry.substr(0, at) + strEntry.substr(end);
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
