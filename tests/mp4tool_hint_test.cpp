// mp4tool hint end to end: files hinted by the library are read by ffprobe,
// carry the ISMA session lines, and once streamed from their hint tracks
// (packets built from the hint samples only) FFmpeg receives every byte of
// every media sample, the last one included. FFmpeg hands AMR on as the
// frames with their one-byte headers, rebuilt from the table of contents:
// exactly the samples of a 3GP file of one frame per sample.
#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "ToolTestSupport.h"
#include "interface/mp4kit.h"

namespace {

std::string HintFixture(const std::string& strFixture, const std::string& strOptions = "")
{
    std::string strOut = TempPath("hinted-" + strFixture);
    std::string strErr;
    EXPECT_EQ(RunCommand(Tool("hint " + strOptions + " " + Quoted(FixturePath(strFixture)) + " " +
                              Quoted(strOut)),
                         nullptr, &strErr),
              0)
        << strErr;
    return strOut;
}

// One file and option set per case, so that ctest runs them side by side;
// each ends when its stream has.
struct StreamedCase {
    const char* pszName;
    const char* pszFixture;
    const char* pszOptions;
    int iStreams;
};

void PrintTo(const StreamedCase& c, std::ostream* pOut)
{
    *pOut << c.pszFixture << (c.pszOptions[0] != '\0' ? " " : "") << c.pszOptions;
}

class Mp4ToolHintStreamed : public testing::TestWithParam<StreamedCase> {};

TEST_P(Mp4ToolHintStreamed, DeliversEveryMediaByte)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const StreamedCase& c = GetParam();
    std::string strHinted = HintFixture(c.pszFixture, c.pszOptions);
    Received received;
    ASSERT_TRUE(StreamAndReceive(strHinted, c.iStreams, &received)) << received.strSummary;
    EXPECT_EQ(received.video, Extract(strHinted, 1)) << "first stream";
    if (c.iStreams > 1) {
        EXPECT_EQ(received.audio, Extract(strHinted, 2)) << "second stream";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mp4ToolHintStreamed,
    testing::Values(StreamedCase{"mp4v_aac", "mp4v-aac.mp4", "", 2},
                    StreamedCase{"mp4v_aac_mtu500", "mp4v-aac.mp4", "--mtu 500", 2},
                    StreamedCase{"mp4v_bframes", "mp4v-bframes.mp4", "", 2},
                    // Access units of about 880 bytes: fragments at 500.
                    StreamedCase{"aac_320k_mtu500", "aac-320k.m4a", "--mtu 500", 1},
                    StreamedCase{"aac_320k", "aac-320k.m4a", "", 1},
                    // H.263 pictures of up to 4.6 KB: several packets each.
                    StreamedCase{"h263_amrnb", "h263-amrnb.3gp", "", 2},
                    StreamedCase{"h263_amrnb_mtu500", "h263-amrnb.3gp", "--mtu 500", 2},
                    StreamedCase{"h263_amrwb", "h263-amrwb.3gp", "", 2},
                    // Movie fragments in, an ordinary hinted file out.
                    StreamedCase{"gst_frag", "gst-frag.mp4", "", 2},
                    // A video configuration too long for the ISMA session
                    // description.
                    StreamedCase{"long_config", "long-config.mp4", "", 2},
                    // RFC 2250: MP3 frames of about 210 bytes, grouped, and
                    // at 200 bytes spread over packets; MPEG-2 pictures cut
                    // at their slices (several per packet, or split at 120
                    // bytes); MPEG-1 video.
                    StreamedCase{"mp3", "mp3.mp4", "", 1},
                    StreamedCase{"mp3_mtu200", "mp3.mp4", "--mtu 200", 1},
                    StreamedCase{"mpeg2_mp2", "mpeg2-mp2.mp4", "", 2},
                    StreamedCase{"mpeg2_mp2_mtu120", "mpeg2-mp2.mp4", "--mtu 120", 2},
                    StreamedCase{"mpeg1_mp3", "mpeg1-mp3.mp4", "", 2}),
    [](const testing::TestParamInfo<StreamedCase>& info) { return info.param.pszName; });

TEST(Mp4ToolHint, FfprobeReadsTheHintedFileAndTheSdpCarriesTheIsmaLines)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    std::string strHinted = HintFixture("mp4v-aac.mp4");
    std::string strErr;
    EXPECT_EQ(RunCommand("ffprobe -v error -show_streams " + Quoted(strHinted), nullptr, &strErr),
              0);
    EXPECT_EQ(strErr, "");

    std::string strSdp;
    ASSERT_EQ(RunCommand(Tool("sdp " + Quoted(strHinted)), &strSdp, nullptr), 0);
    for (const char* pszLine :
         {"# movie\n", "a=isma-compliance:", "a=mpeg4-iod:", "# track 3\n", "# track 4\n",
          "a=rtpmap:96 MP4V-ES/90000", "a=rtpmap:97 mpeg4-generic/16000"}) {
        EXPECT_NE(strSdp.find(pszLine), std::string::npos) << pszLine << "\n" << strSdp;
    }
    // The IOD in the session lines decodes back to the tracks' configurations.
    size_t at = strSdp.find("base64,");
    ASSERT_NE(at, std::string::npos) << strSdp;
    size_t end = strSdp.find('"', at);
    ASSERT_NE(end, std::string::npos);
    std::string strIod = strSdp.substr(at + 7, end - at - 7);
    std::string strDecoded;
    ASSERT_EQ(RunCommand(Tool("isma decode " + Quoted(strIod)), &strDecoded, &strErr), 0) << strErr;
    EXPECT_NE(strDecoded.find("video 000001b0"), std::string::npos) << strDecoded;
    EXPECT_NE(strDecoded.find("audio 140856e500"), std::string::npos) << strDecoded;

    std::string strDump;
    ASSERT_EQ(
        RunCommand(Tool("hintdump --track 3 --sample 1 " + Quoted(strHinted)), &strDump, &strErr),
        0)
        << strErr;
    EXPECT_FALSE(strDump.empty());
}

// Every video and audio track gets a hint track, video first; a 3GP file
// keeps its brands and gets no ISMA presentation (no systems tracks, no
// session lines), as it has no initial object descriptor.
TEST(Mp4ToolHint, EveryMediaTrackOfA3gpFileIsHintedWithoutIsma)
{
    std::string strOut = TempPath("hinted-3gp.3gp");
    std::string strErr;
    ASSERT_EQ(RunCommand(Tool("hint --3gp " + Quoted(FixturePath("h263-amrnb.3gp")) + " " +
                              Quoted(strOut)),
                         nullptr, &strErr),
              0)
        << strErr;
    EXPECT_EQ(strErr, "");
    std::string strInfo;
    ASSERT_EQ(RunCommand(Tool("info " + Quoted(strOut)), &strInfo, nullptr), 0);
    EXPECT_NE(strInfo.find("type: 3gp, major brand 3gp"), std::string::npos) << strInfo;
    EXPECT_NE(strInfo.find("tracks: 4\n"), std::string::npos) << strInfo;
    std::string strSdp;
    ASSERT_EQ(RunCommand(Tool("sdp " + Quoted(strOut)), &strSdp, nullptr), 0);
    EXPECT_EQ(strSdp.find("a=isma-compliance:"), std::string::npos) << strSdp;
    EXPECT_EQ(strSdp.find("a=mpeg4-iod:"), std::string::npos) << strSdp;
    for (const char* pszLine : {"# track 3\n", "a=rtpmap:96 H263-1998/90000", "# track 4\n",
                                "a=rtpmap:97 AMR/8000/1", "a=fmtp:97 octet-align=1"}) {
        EXPECT_NE(strSdp.find(pszLine), std::string::npos) << pszLine << "\n" << strSdp;
    }
}

// ISMA describes MPEG-4 streams whose configurations fit its session
// description. An MP4 output with others is hinted all the same and written
// without the systems layer (or with the streams that fit), with a note.
TEST(Mp4ToolHint, Mp4OutputThatIsmaCannotDescribeIsHintedWithANote)
{
    struct Case {
        const char* pszFixture;
        const char* pszNote;
        uint32_t ui32Tracks;  // media and hint tracks, systems tracks
        bool bIsmaLines;
    };
    const Case kCases[] = {
        {"h263-amrnb.3gp", "ISMA systems layer left out: no MPEG-4 visual or AAC track", 4, false},
        // The video's 175-byte configuration does not fit; the audio does.
        {"long-config.mp4",
         "ISMA systems layer without track 1 (mpeg4-visual): its decoder configuration is too "
         "long for the session description",
         6, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszFixture);
        std::string strOut = TempPath(std::string("hinted-as-mp4-") + c.pszFixture);
        std::string strErr;
        ASSERT_EQ(RunCommand(Tool("hint --mp4 " + Quoted(FixturePath(c.pszFixture)) + " " +
                                  Quoted(strOut)),
                             nullptr, &strErr),
                  0)
            << strErr;
        EXPECT_EQ(strErr, "mp4tool: " + strOut + ": " + c.pszNote + "\n");
        std::string strInfo, strSdp;
        ASSERT_EQ(RunCommand(Tool("info " + Quoted(strOut)), &strInfo, nullptr), 0);
        EXPECT_NE(strInfo.find("tracks: " + std::to_string(c.ui32Tracks) + "\n"), std::string::npos)
            << strInfo;
        ASSERT_EQ(RunCommand(Tool("sdp " + Quoted(strOut)), &strSdp, nullptr), 0);
        EXPECT_EQ(strSdp.find("a=mpeg4-iod:") != std::string::npos, c.bIsmaLines) << strSdp;
        EXPECT_EQ(strSdp.find("a=rtpmap:96 ") != std::string::npos, true) << strSdp;
        EXPECT_EQ(strSdp.find("a=rtpmap:97 ") != std::string::npos, true) << strSdp;
        if (HaveFfprobe()) {
            std::vector<std::vector<ProbePacket>> packets = ProbeFilePackets(strOut);
            ASSERT_GE(packets.size(), 2u);
            std::string strName = c.pszFixture;
            strName = strName.substr(0, strName.find('.'));
            for (uint32_t ui32Stream : {0u, 1u}) {
                std::vector<ProbePacket> expected = ReadProbePackets(strName, ui32Stream);
                ASSERT_EQ(packets[ui32Stream].size(), expected.size()) << ui32Stream;
                for (size_t i = 0; i < expected.size(); ++i) {
                    EXPECT_EQ(packets[ui32Stream][i].strMd5, expected[i].strMd5) << i;
                }
            }
        }
    }
}

// MPEG-1/2 audio and video are told from AAC and MPEG-4 visual by their
// object type and go out in the formats of RFC 2250 with their static
// payload types; the session claims no ISMA compliance for them.
TEST(Mp4ToolHint, MpegOneAndTwoMediaGetTheirOwnFormatsAndNoIsmaClaim)
{
    struct Case {
        const char* pszFixture;
        const char* pszNote;
        uint32_t ui32Tracks;
        std::vector<std::string> lines;
    };
    const Case kCases[] = {
        {"mpeg2-mp2.mp4",
         "ISMA systems layer left out: track 1 is MPEG-1/2 video",
         4,
         {"# track 3\nm=video 0 RTP/AVP 32\r\na=rtpmap:32 MPV/90000\r\na=control:trackID=3\r\n",
          "# track 4\nm=audio 0 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\na=control:trackID=4\r\n"}},
        {"mp3.mp4",
         "ISMA systems layer left out: track 1 is MPEG-1/2 audio",
         2,
         {"# track 2\nm=audio 0 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\na=control:trackID=2\r\n"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszFixture);
        std::string strOut = TempPath(std::string("hinted-") + c.pszFixture);
        std::string strErr;
        ASSERT_EQ(
            RunCommand(Tool("hint " + Quoted(FixturePath(c.pszFixture)) + " " + Quoted(strOut)),
                       nullptr, &strErr),
            0)
            << strErr;
        EXPECT_EQ(strErr, "mp4tool: " + strOut + ": " + c.pszNote + "\n");
        std::string strInfo, strSdp;
        ASSERT_EQ(RunCommand(Tool("info " + Quoted(strOut)), &strInfo, nullptr), 0);
        EXPECT_NE(strInfo.find("tracks: " + std::to_string(c.ui32Tracks) + "\n"), std::string::npos)
            << strInfo;
        ASSERT_EQ(RunCommand(Tool("sdp " + Quoted(strOut)), &strSdp, nullptr), 0);
        EXPECT_EQ(strSdp.find("# movie\n# track"), 0u) << "no session lines: " << strSdp;
        for (const std::string& strLine : c.lines) {
            EXPECT_NE(strSdp.find(strLine), std::string::npos) << strLine << "\n" << strSdp;
        }
        for (const char* pszWrong : {"isma", "mpeg4-generic", "MP4V-ES", "mpeg4-esid"}) {
            EXPECT_EQ(strSdp.find(pszWrong), std::string::npos) << pszWrong << "\n" << strSdp;
        }
    }
}

// A hint track presents what its media track presents: it gets the media
// track's edit list (media times in the RTP clock), so the hinted movie
// lasts as long as the input under ffprobe and MediaInfo, and GStreamer
// plays the samples the edits keep, no more.
TEST(Mp4ToolHint, HintedMovieLastsAsLongAsTheInput)
{
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const bool bMediaInfo = RunCommand("mediainfo --version", nullptr, nullptr) == 0;
    const bool bGstreamer = HaveGstreamer({"qtdemux", "decodebin", "audioconvert"});
    auto Probe = [](const std::string& strPath, const std::string& strEntries) {
        std::string strOut;
        EXPECT_EQ(RunCommand("ffprobe -v error -show_entries " + strEntries +
                                 " -of default=nw=1:nk=1 " + Quoted(strPath),
                             &strOut, nullptr),
                  0);
        return strOut;
    };
    // The sound GStreamer decodes from the first audio track.
    auto DecodedBytes = [](const std::string& strPath) {
        std::string strRaw = TempPath("decoded.raw");
        std::remove(strRaw.c_str());
        EXPECT_EQ(RunCommand("gst-launch-1.0 -q filesrc location=" + Quoted(strPath) +
                                 " ! qtdemux name=d d.audio_0 ! queue ! decodebin ! audioconvert "
                                 "! audio/x-raw,format=S16LE ! filesink location=" +
                                 Quoted(strRaw),
                             nullptr, nullptr),
                  0);
        return ReadFileBytes(strRaw).size();
    };
    for (const char* pszFixture : {"mp3-trimmed.mp4", "trimmed.mp4", "aac-320k.m4a",
                                   "avc-bframes.mp4", "gst-quicktime.mov"}) {
        SCOPED_TRACE(pszFixture);
        const std::string strIn = FixturePath(pszFixture);
        const std::string strOut = TempPath(std::string("edited-") + pszFixture);
        std::string strErr;
        ASSERT_EQ(
            RunCommand(Tool("hint " + Quoted(strIn) + " " + Quoted(strOut)), nullptr, &strErr), 0)
            << strErr;
        EXPECT_EQ(Probe(strOut, "format=duration"), Probe(strIn, "format=duration"));
        // The media streams come first in both.
        std::string strInStreams = Probe(strIn, "stream=duration");
        EXPECT_EQ(Probe(strOut, "stream=duration").substr(0, strInStreams.size()), strInStreams);
        if (bMediaInfo) {
            std::string strInInfo, strOutInfo;
            ASSERT_EQ(RunCommand("mediainfo '--Inform=General;%Duration%' " + Quoted(strIn),
                                 &strInInfo, nullptr),
                      0);
            ASSERT_EQ(RunCommand("mediainfo '--Inform=General;%Duration%' " + Quoted(strOut),
                                 &strOutInfo, nullptr),
                      0);
            EXPECT_EQ(strOutInfo, strInInfo);
        }
        if (bGstreamer && std::string(pszFixture) != "avc-bframes.mp4") {
            EXPECT_EQ(DecodedBytes(strOut), DecodedBytes(strIn));
        }
    }
}

// A file in which no track can be hinted is refused (status 1, nothing
// written), each track named by its sample entry's code with the reason;
// one with a hinted track notes the tracks left out.
TEST(Mp4ToolHint, TracksThatCannotBeHintedAreNamedAndNothingHintedFails)
{
    struct Case {
        const char* pszFixture;
        int iStatus;
        std::string strErr;  // after "mp4tool: IN: "
    };
    const Case kCases[] = {
        {"opus.mp4", 1,
         "track 1 (Opus) not hinted: no RTP payload format\n"
         "mp4tool: IN: MP4ErrNotAvailable (3)\n"
         "  no track could be hinted; nothing written\n"},
        {"av1.mp4", 1,
         "track 1 (av01) not hinted: no RTP payload format\n"
         "mp4tool: IN: MP4ErrNotAvailable (3)\n"
         "  no track could be hinted; nothing written\n"},
        {"text.mp4", 0, "track 2 (tx3g) not hinted: not audio or video\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszFixture);
        const std::string strIn = FixturePath(c.pszFixture);
        const std::string strOut = TempPath(std::string("nothing-") + c.pszFixture);
        std::string strErr;
        EXPECT_EQ(
            RunCommand(Tool("hint " + Quoted(strIn) + " " + Quoted(strOut)), nullptr, &strErr),
            c.iStatus);
        std::string strExpected = "mp4tool: " + strIn + ": " + c.strErr;
        for (size_t at = strExpected.find("IN:"); at != std::string::npos;
             at = strExpected.find("IN:")) {
            strExpected.replace(at, 2, strIn);
        }
        // The ISMA note of a hinted file follows.
        EXPECT_EQ(strErr.substr(0, strExpected.size()), strExpected);
        EXPECT_EQ(ReadFileBytes(strOut).empty(), c.iStatus != 0) << "output written";
    }
}

TEST(Mp4ToolHint, HintDumpAndSdpOfAnFfmpegHintedFile)
{
    std::string strFile = Quoted(FixturePath("hinted.mp4"));
    std::string strOut, strErr;
    ASSERT_EQ(RunCommand(Tool("sdp " + strFile), &strOut, &strErr), 0) << strErr;
    EXPECT_NE(strOut.find("a=rtpmap:96 MP4V-ES/90000"), std::string::npos) << strOut;
    ASSERT_EQ(RunCommand(Tool("hintdump --track 4 " + strFile), &strOut, &strErr), 0) << strErr;
    EXPECT_FALSE(strOut.empty());
    EXPECT_EQ(RunCommand(Tool("hintdump --track 1 " + strFile), nullptr, nullptr), 1);
}

TEST(Mp4ToolIsma, BuildersPrintBase64AndDecodeRoundTrips)
{
    std::string strOut, strErr;
    ASSERT_EQ(RunCommand(Tool("isma bifs --video 00 --audio 00"), &strOut, nullptr), 0);
    // C0 10 12 81 30 2A 05 72 61 04 88 50 45 05 3F 00
    EXPECT_EQ(strOut, "wBASgTAqBXJhBIhQRQU/AA==\n");
    ASSERT_EQ(RunCommand(Tool("isma iod --video 000001b001 --audio 1408"), &strOut, &strErr), 0)
        << strErr;
    std::string strIod = strOut.substr(0, strOut.size() - 1);
    ASSERT_EQ(RunCommand(Tool("isma decode " + Quoted(strIod)), &strOut, &strErr), 0) << strErr;
    EXPECT_NE(strOut.find("video 000001b001"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("audio 1408"), std::string::npos) << strOut;
    EXPECT_EQ(RunCommand(Tool("isma iod --video zz"), nullptr, nullptr), 2);
    EXPECT_EQ(RunCommand(Tool("isma decode"), nullptr, nullptr), 2);
    EXPECT_EQ(RunCommand(Tool("isma frobnicate"), nullptr, nullptr), 2);
    EXPECT_EQ(RunCommand(Tool("isma decode '!!!'"), nullptr, &strErr), 1);
    EXPECT_NE(strErr.find("MP4ErrInvalidValue (12)"), std::string::npos) << strErr;
}

// Hint tracks end with their media: every hint track lasts as long as the
// track it references (before, the last hint sample repeated the step
// before it, and an AAC hint sample of sixteen access units outlasted the
// audio by most of them).
// Where a track's media ends, in seconds: its media duration, not the track
// duration that an edit list may trim (AAC priming).
double MediaEnd(CMp4Track* pTrack)
{
    uint64_t ui64Duration = 0;
    uint32_t ui32TimeScale = 0;
    EXPECT_EQ(pTrack->GetMediaDuration(&ui64Duration), MP4ErrNone);
    EXPECT_EQ(pTrack->GetTimeScale(&ui32TimeScale), MP4ErrNone);
    return ui32TimeScale == 0 ? 0.0 : double(ui64Duration) / ui32TimeScale;
}

TEST(Mp4ToolHint, HintTracksEndWithTheirMedia)
{
    for (const char* pszFixture :
         {"mp4v-aac.mp4", "aac-320k.m4a", "h263-amrnb.3gp", "avc-bframes.mp4", "gst-hevc.mp4"}) {
        SCOPED_TRACE(pszFixture);
        std::string strOut = TempPath(std::string("end-") + pszFixture);
        std::string strErr;
        ASSERT_EQ(RunCommand(Tool("hint --mtu 500 " + Quoted(FixturePath(pszFixture)) + " " +
                                  Quoted(strOut)),
                             nullptr, &strErr),
                  0)
            << strErr;
        CMp4File* pFile = nullptr;
        ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
        ASSERT_EQ(pFile->Open(strOut.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
        uint32_t ui32Count = 0;
        ASSERT_EQ(pFile->GetTrackCount(&ui32Count), MP4ErrNone);
        // The media tracks come first, then one hint track each, video first.
        std::vector<double> media, hints;
        std::vector<uint32_t> hintTimeScales;
        for (uint32_t i = 1; i <= ui32Count; ++i) {
            CMp4Track* pTrack = nullptr;
            ASSERT_EQ(pFile->GetTrack(i, &pTrack), MP4ErrNone);
            MP4TrackType iType = MP4TrackTypeUnknown;
            ASSERT_EQ(pTrack->GetMediaType(&iType), MP4ErrNone);
            if (iType == MP4TrackTypeVideo) {
                media.insert(media.begin(), MediaEnd(pTrack));
            } else if (iType == MP4TrackTypeAudio) {
                media.push_back(MediaEnd(pTrack));
            } else if (iType == MP4TrackTypeHint) {
                hints.push_back(MediaEnd(pTrack));
                uint32_t ui32TimeScale = 0;
                ASSERT_EQ(pTrack->GetTimeScale(&ui32TimeScale), MP4ErrNone);
                hintTimeScales.push_back(ui32TimeScale);
            }
            ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
        }
        EXPECT_EQ(pFile->Close(), MP4ErrNone);
        EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
        ASSERT_EQ(hints.size(), media.size());
        for (size_t k = 0; k < hints.size(); ++k) {
            // The RTP clock rounds the end down to one of its ticks.
            EXPECT_NEAR(hints[k], media[k], 1.0 / hintTimeScales[k]) << "hint track " << k + 1;
        }
    }
}

}  // namespace
