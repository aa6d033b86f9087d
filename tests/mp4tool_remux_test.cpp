// mp4tool remux against FFmpeg: every output, read by ffprobe, must give the
// same samples as the input (count, size, bytes, sync flag, composition
// offset, decode-time step), and FFmpeg must decode it without a word.
#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

void ExpectSamePackets(const std::vector<ProbePacket>& in, const std::vector<ProbePacket>& out)
{
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i + 1));
        EXPECT_EQ(out[i].ui32Size, in[i].ui32Size);
        EXPECT_EQ(out[i].strMd5, in[i].strMd5);
        EXPECT_EQ(out[i].bKey, in[i].bKey);
        EXPECT_EQ(out[i].i64Pts - out[i].i64Dts, in[i].i64Pts - in[i].i64Dts);
        if (i > 0) {
            EXPECT_EQ(out[i].i64Dts - out[i - 1].i64Dts, in[i].i64Dts - in[i - 1].i64Dts);
        }
    }
}

struct RemuxCase {
    const char* pszFixture;
    std::vector<uint32_t> copiedStreams;  // input streams, in output order
    const char* pszBrand;                 // expected major brand of the output
};

TEST(Mp4ToolRemux, OutputsCarryTheSameSamplesForFfmpeg)
{
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const RemuxCase kCases[] = {
        {"mp4v-aac.mp4", {0, 1}, "mp42"},
        {"mp4v-bframes.mp4", {0, 1}, "mp42"},
        {"faststart.mp4", {0, 1}, "mp42"},
        {"hinted.mp4", {0, 1}, "mp42"},
        {"fragmented.mp4", {0, 1}, "mp42"},
        // Fragmented, QuickTime and 3GPP files from other muxers come out as
        // ordinary files (frag-cmaf.mp4's negative composition offsets wait
        // for the lossless copy).
        {"frag-empty-moov.mp4", {0, 1}, "mp42"},
        {"frag-moov-samples.mp4", {0, 1}, "mp42"},
        {"frag-dash.mp4", {0, 1}, "mp42"},
        {"frag-separate-moof.mp4", {0, 1}, "mp42"},
        {"smooth.ismv", {0, 1}, "mp42"},
        {"gst-frag.mp4", {0, 1}, "mp42"},
        {"gst-frag-quicktime.mov", {0, 1}, "mp42"},
        {"quicktime.mov", {0, 1}, "mp42"},
        {"gst-quicktime.mov", {0, 1}, "mp42"},
        {"quicktime-96k.mov", {0}, "mp42"},
        {"gst-3gpp.3gp", {0, 1}, "3gp"},
        {"quicktime-padded.mov", {0, 1}, "mp42"},
        {"aac-stereo-22050.m4a", {0}, "mp42"},
        {"aac-stereo-44100.m4a", {0}, "mp42"},
        {"aac-stereo-48000.m4a", {0}, "mp42"},
        {"h263-amrnb.3gp", {0, 1}, "3gp"},
        {"amrwb.3gp", {0}, "3gp"},
        {"aac-320k.m4a", {0}, "mp42"},
    };
    for (const RemuxCase& c : kCases) {
        SCOPED_TRACE(c.pszFixture);
        std::string strIn = FixturePath(c.pszFixture);
        std::string strOut = TempPath(std::string("remuxed-") + c.pszFixture);
        std::string strErr;
        ASSERT_EQ(RunCommand(Tool("remux '" + strIn + "' '" + strOut + "'"), nullptr, &strErr), 0)
            << strErr;
        std::vector<std::vector<ProbePacket>> out = ProbeFilePackets(strOut);
        ASSERT_EQ(out.size(), c.copiedStreams.size());
        for (size_t i = 0; i < c.copiedStreams.size(); ++i) {
            SCOPED_TRACE("output stream " + std::to_string(i));
            ExpectSamePackets(ReadProbePackets(c.pszFixture, c.copiedStreams[i]), out[i]);
        }
        std::string strDecodeErr;
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + strOut + "' -f null -", nullptr,
                             &strDecodeErr),
                  0);
        EXPECT_EQ(strDecodeErr, "");
        std::string strInfo;
        ASSERT_EQ(RunCommand(Tool("info --json '" + strOut + "'"), &strInfo, nullptr), 0);
        EXPECT_NE(strInfo.find(std::string("\"majorBrand\": \"") + c.pszBrand), std::string::npos)
            << strInfo;
    }
}

TEST(Mp4ToolRemux, LeavesOutTracksItCannotCopyAndNamesThem)
{
    std::string strOut = TempPath("remuxed-hints.mp4");
    std::string strErr;
    ASSERT_EQ(RunCommand(Tool("remux '" + FixturePath("hinted.mp4") + "' '" + strOut + "'"),
                         nullptr, &strErr),
              0);
    EXPECT_NE(strErr.find("track 3 (hint, unknown) left out\n"), std::string::npos) << strErr;
    EXPECT_NE(strErr.find("track 4 (hint, unknown) left out\n"), std::string::npos) << strErr;
}

TEST(Mp4ToolRemux, TypeFlagsChooseTheOutputBrand)
{
    std::string strOut = TempPath("forced.3gp");
    ASSERT_EQ(RunCommand(Tool("remux --3gp '" + FixturePath("mp4v-aac.mp4") + "' '" + strOut + "'"),
                         nullptr, nullptr),
              0);
    std::string strInfo;
    ASSERT_EQ(RunCommand(Tool("info '" + strOut + "'"), &strInfo, nullptr), 0);
    EXPECT_NE(strInfo.find("type: 3gp"), std::string::npos) << strInfo;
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
