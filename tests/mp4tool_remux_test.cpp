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

#include "PeerCompare.h"

namespace {

using nlohmann::json;

const uint8_t kElst[4] = {'e', 'l', 's', 't'};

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
