// What mp4tool package writes plays in a real browser: headless Chromium
// (tests/browser/play.js, serving the package on 127.0.0.1) plays the
// ladder's HLS package through hls.js and its DASH package through Shaka
// Player to the end, every video frame decoded and audio decoded: each
// variant with each audio language on its own, as the player chooses,
// from a seek into the middle, and as one file per track. Release builds
// only; elsewhere, and without chromium or node, the tests are skipped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "PeerCompare.h"

namespace {

using nlohmann::json;

struct Playback {
    const char* pszName;
    const char* pszPage;    // hls or shaka
    const char* pszHeight;  // null: the player chooses
    const char* pszLanguage;
    double dSeek;
    bool bSingleFile;
};

const Playback kPlaybacks[] = {
    {"hls_360_en", "hls", "360", "en", 0, false},
    {"hls_540_fr", "hls", "540", "fr", 0, false},
    {"hls_720_en", "hls", "720", "en", 0, false},
    {"hls_chosen_seek", "hls", nullptr, nullptr, 2.5, false},
    {"hls_single_file", "hls", "720", "fr", 0, true},
    {"shaka_360_fr", "shaka", "360", "fr", 0, false},
    {"shaka_540_en", "shaka", "540", "en", 0, false},
    {"shaka_720_fr", "shaka", "720", "fr", 0, false},
    {"shaka_chosen_seek", "shaka", nullptr, nullptr, 2.5, false},
    {"shaka_single_file", "shaka", "360", "en", 0, true},
};

// The ladder: 4 s at 24 frames per second, a key frame every second.
constexpr uint32_t kFrames = 96;
constexpr uint32_t kFramesPerSecond = 24;
constexpr double kDuration = 4.0;

void PrintTo(const Playback& playback, std::ostream* pStream)
{
    *pStream << playback.pszName;
}

class PackagePlayback : public testing::TestWithParam<Playback> {};

TEST_P(PackagePlayback, PlaysToTheEndWithEveryFrameDecoded)
{
    std::string strMissing = BrowserHarnessMissing();
    if (!strMissing.empty()) {
        GTEST_SKIP() << strMissing;
    }
#if defined(MP4KIT_BROWSER_DIR)
    const Playback& playback = GetParam();
    std::string strFolder = TempPath(std::string("package-") + playback.pszName);
    std::error_code error;
    std::filesystem::remove_all(strFolder, error);
    std::string strErr;
    std::string strInputs;
    for (const char* pszInput : {"ladder-360.mp4", "ladder-540.mp4", "ladder-720.mp4"}) {
        strInputs += " " + Quoted(FixturePath(pszInput));
    }
    ASSERT_EQ(RunCommand(Tool("package" + strInputs + " --segment-duration 1 -o " +
                              Quoted(strFolder) + (playback.bSingleFile ? " --single-file" : "")),
                         nullptr, &strErr),
              0)
        << strErr;

    bool bHls = std::string(playback.pszPage) == "hls";
    std::string strCommand = "MP4KIT_BROWSER_MODULES=" + Quoted(MP4KIT_BROWSER_MODULES) + " node " +
                             Quoted(MP4KIT_BROWSER_DIR "/play.js") + " --root " +
                             Quoted(strFolder) + " --page " + playback.pszPage + " --media " +
                             (bHls ? "master.m3u8" : "manifest.mpd") + " --timeout 60";
    if (playback.pszHeight != nullptr) {
        strCommand +=
            std::string(" --height ") + playback.pszHeight + " --language " + playback.pszLanguage;
    }
    if (playback.dSeek > 0) {
        strCommand += " --seek " + std::to_string(playback.dSeek);
    }
    std::string strOut;
    ASSERT_EQ(RunCommand(strCommand, &strOut, &strErr), 0) << strErr;
    json result = json::parse(strOut, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << strOut;
    EXPECT_TRUE(result["errors"].empty()) << result.dump();
    EXPECT_TRUE(result.value("ended", false)) << result.dump();
    EXPECT_NEAR(result.value("currentTime", 0.0), kDuration, 0.1) << result.dump();
    // From a seek the decoder starts at the key frame before it (and a
    // player may have shown the first frame before it seeked).
    uint32_t ui32From = uint32_t(playback.dSeek) * kFramesPerSecond;
    uint32_t ui32Decoded = result.value("decodedVideoFrames", 0u);
    if (playback.dSeek > 0) {
        EXPECT_GE(ui32Decoded, kFrames - ui32From) << result.dump();
        EXPECT_LE(ui32Decoded, kFrames) << result.dump();
    } else {
        EXPECT_EQ(ui32Decoded, kFrames) << result.dump();
    }
    EXPECT_EQ(result.value("droppedVideoFrames", 0u), 0u) << result.dump();
    EXPECT_GT(result.value("audioDecodedBytes", 0u), 0u) << result.dump();
    EXPECT_DOUBLE_EQ(result.value("seekedTo", 0.0), playback.dSeek) << result.dump();
    if (playback.pszHeight != nullptr) {
        EXPECT_EQ(result["details"].value("height", 0), std::stoi(playback.pszHeight))
            << result.dump();
        EXPECT_EQ(result["details"].value("language", ""), playback.pszLanguage) << result.dump();
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Ladder, PackagePlayback, testing::ValuesIn(kPlaybacks),
                         [](const testing::TestParamInfo<Playback>& info) {
                             return std::string(info.param.pszName);
                         });

}  // namespace
