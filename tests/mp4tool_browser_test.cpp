// What mp4tool fragment writes plays in a real browser: headless Chromium,
// driven by tests/browser/play.js, plays the fragmented H.264 + AAC, AV1 and
// Opus files to the end, every video frame decoded, both as a file in a
// media element and fed to Media Source Extensions fragment by fragment.
// Release builds only (the configuration names the browser's modules);
// elsewhere, and without chromium or node, the tests are skipped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PeerCompare.h"
#include "interface/mp4kit.h"

namespace {

using nlohmann::json;

struct Playback {
    const char* pszFixture;
    // The MIME type a SourceBuffer is made with: codecs as the sample
    // descriptions say (avcC: profile 0x64, level 1.0; av1C: profile 0,
    // level 0; AAC LC).
    const char* pszType;
    bool bAudioOnly;
    const char* pszPage;
};

const Playback kPlaybacks[] = {
    {"h264-aac.mp4", "video/mp4; codecs=\"avc1.64000a, mp4a.40.2\"", false, "native"},
    {"h264-aac.mp4", "video/mp4; codecs=\"avc1.64000a, mp4a.40.2\"", false, "mse"},
    {"av1.mp4", "video/mp4; codecs=\"av01.0.00M.08\"", false, "native"},
    {"av1.mp4", "video/mp4; codecs=\"av01.0.00M.08\"", false, "mse"},
    {"opus.mp4", "audio/mp4; codecs=\"opus\"", true, "native"},
    {"opus.mp4", "audio/mp4; codecs=\"opus\"", true, "mse"},
};

// The samples of the file's video tracks, and how long it lasts (s).
[[maybe_unused]] void Measure(const std::string& strPath, uint32_t* pui32Frames, double* pdDuration)
{
    *pui32Frames = 0;
    *pdDuration = 0;
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    uint32_t ui32Tracks = 0;
    ASSERT_EQ(pFile->GetTrackCount(&ui32Tracks), MP4ErrNone);
    for (uint32_t t = 1; t <= ui32Tracks; ++t) {
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(pFile->GetTrack(t, &pTrack), MP4ErrNone);
        MP4TrackType iType = MP4TrackTypeUnknown;
        uint32_t ui32Count = 0, ui32TimeScale = 0, ui32Duration = 0;
        uint64_t ui64Last = 0;
        EXPECT_EQ(pTrack->GetMediaType(&iType), MP4ErrNone);
        EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
        EXPECT_EQ(pTrack->GetTimeScale(&ui32TimeScale), MP4ErrNone);
        EXPECT_EQ(pTrack->GetSampleDecodeTime(ui32Count, &ui64Last), MP4ErrNone);
        EXPECT_EQ(pTrack->GetSampleDuration(ui32Count, &ui32Duration), MP4ErrNone);
        if (iType == MP4TrackTypeVideo) {
            *pui32Frames += ui32Count;
        }
        *pdDuration = std::max(*pdDuration, double(ui64Last + ui32Duration) / ui32TimeScale);
        EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    }
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

class BrowserPlayback : public testing::TestWithParam<Playback> {};

TEST_P(BrowserPlayback, PlaysToTheEndWithEveryFrameDecoded)
{
    std::string strMissing = BrowserHarnessMissing();
    if (!strMissing.empty()) {
        GTEST_SKIP() << strMissing;
    }
#if defined(MP4KIT_BROWSER_DIR)
    const Playback& playback = GetParam();
    std::string strFolder = TempPath("browser");
    ASSERT_EQ(RunCommand("mkdir -p " + Quoted(strFolder), nullptr, nullptr), 0);
    std::string strErr;
    ASSERT_EQ(RunCommand(Tool("fragment " + Quoted(FixturePath(playback.pszFixture)) + " " +
                              Quoted(strFolder + "/clip.mp4")),
                         nullptr, &strErr),
              0)
        << strErr;
    uint32_t ui32Frames = 0;
    double dDuration = 0;
    Measure(strFolder + "/clip.mp4", &ui32Frames, &dDuration);

    std::string strOut;
    std::string strCommand = "MP4KIT_BROWSER_MODULES=" + Quoted(MP4KIT_BROWSER_MODULES) + " node " +
                             Quoted(MP4KIT_BROWSER_DIR "/play.js") + " --root " +
                             Quoted(strFolder) + " --page " + playback.pszPage +
                             " --media clip.mp4 --type " + Quoted(playback.pszType) +
                             (playback.bAudioOnly ? " --audio" : "") + " --timeout 60";
    ASSERT_EQ(RunCommand(strCommand, &strOut, &strErr), 0) << strErr;
    json result = json::parse(strOut, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << strOut;
    EXPECT_TRUE(result["errors"].empty()) << result.dump();
    EXPECT_TRUE(result.value("ended", false)) << result.dump();
    EXPECT_EQ(result.value("decodedVideoFrames", 0u), ui32Frames) << result.dump();
    EXPECT_EQ(result.value("droppedVideoFrames", 0u), 0u) << result.dump();
    // The end of playback is where the longest track ends (a media element
    // ends at the last video frame's end, MSE at the end of what is
    // buffered, within a frame of it).
    EXPECT_NEAR(result.value("currentTime", 0.0), dDuration, 0.2) << result.dump();
#endif
}

INSTANTIATE_TEST_SUITE_P(Fragmented, BrowserPlayback, testing::ValuesIn(kPlaybacks),
                         [](const testing::TestParamInfo<Playback>& info) {
                             return FixtureTestName(info.param.pszFixture) + "_" +
                                    info.param.pszPage;
                         });

}  // namespace
