// What the peers (ffprobe, GStreamer's qtdemux, MediaInfo) and the library
// say of a file, in forms that two files can be compared by: the tests of
// the commands that copy a movie (remux, fragment) share them.
#ifndef MP4KIT_PEERCOMPARE_H
#define MP4KIT_PEERCOMPARE_H

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ToolTestSupport.h"

bool HaveCommand(const std::string& strCommand);

// Why the browser tests (tests/browser) cannot run here, or an empty text
// when they can: they need the Release configuration, node, chromium and
// the harness's modules, which ./test.sh installs.
std::string BrowserHarnessMissing();

// The differences between two JSON documents, as "path: a != b" lines;
// paths that fExcluded names are passed over.
template <typename Excluded>
void Compare(const nlohmann::json& a, const nlohmann::json& b, const std::string& strPath,
             Excluded fExcluded, std::vector<std::string>* pDifferences)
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
            Compare(a.value(strKey, nlohmann::json()), b.value(strKey, nlohmann::json()),
                    strPath + "." + strKey, fExcluded, pDifferences);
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

// The first lines of a list of differences, one a line.
std::string Joined(const std::vector<std::string>& lines);
// PATH with every run of digits made "#": the shape that exclusions name,
// whatever the stream, packet or track.
std::string Shape(const std::string& strPath);
bool StartsWith(const std::string& strText, const std::string& strPrefix);
// TEXT with the hexadecimal digits after every "0x" left out.
std::string WithoutAddresses(const std::string& strText);
// The word of LINE that starts at AT, up to the next white space.
std::string WordAt(const std::string& strLine, size_t at);
// What ffprobe says of a file, its packets grouped by stream.
nlohmann::json Ffprobe(const std::string& strFile, std::string* pstrWarnings);
// What qtdemux gives each of its pads: events (caps, segments, tags) and
// buffers (size, times, flags).
std::map<std::string, std::vector<std::string>> Qtdemux(const std::string& strFile);
// Where two lists part: the first entry that differs, or the one only one of
// them has; empty when they are the same.
std::string FirstDifference(const std::vector<std::string>& in,
                            const std::vector<std::string>& out);
nlohmann::json MediaInfo(const std::string& strFile);
// The fixtures that are fragmented movies, and those cut off inside their
// media data.
bool IsFragmented(const std::string& strName);
bool IsCut(const std::string& strName);
// The lines of "mp4tool samples" grouped by track: what the library reads.
std::map<std::string, std::vector<std::string>> Samples(const std::string& strFile);
// The same entries, or for a cut-off input the same up to the cut.
void ExpectSameEntries(const std::vector<std::string>& in, const std::vector<std::string>& out,
                       bool bCut);
// A qtdemux buffer entry without its duration.
std::string WithoutDuration(const std::string& strEntry);
// Every file of the fixtures that the library reads as a movie.
std::vector<std::string> RemuxedFixtures();

#endif
