// The SDP media descriptions of hint tracks, line for line, for the FFmpeg
// fixtures and for synthetic tracks; the pieces they are made of (the
// configuration as hexadecimal text, the visual profile and level, the H.263
// level); and the movie-level SDP text of the file object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HintTestSupport.h"
#include "TestSupport.h"
#include "file/Mp4FileImpl.h"
#include "hint/Packetizer.h"
#include "hint/Sdp.h"
#include "interface/mp4kit.h"

using hinttest::CWrittenCopy;

namespace {

// Reopens the closed file at the path and returns the SDP text of one hint track as a string. The
// checks are EXPECT rather than ASSERT because a fatal assertion needs a function that returns
// void, so a failed step is reported and the function runs on to its return.
std::string TrackSdp(const std::string& strPath, uint32_t ui32HintTrack)
{
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    CMp4RtpHintTrack* pHint = nullptr;
    // The zero fill means that an unwritten buffer reads as an empty string, which is what the
    // caller gets when the hint track can't be fetched.
    std::vector<char> buffer(4096, 0);
    EXPECT_EQ(pFile->GetHintTrack(ui32HintTrack, &pHint), MP4ErrNone);
    // A failed EXPECT above does not stop the function, so the pointer has to be tested before it
    // is used.
    if (pHint != nullptr) {
        EXPECT_EQ(pHint->GetSdp(buffer.data(), uint32_t(buffer.size())), MP4ErrNone);
        EXPECT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrNone);
    }
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    // The return value is built from the characters up to the first zero, so it is a copy that
    // outlives the local buffer.
    return buffer.data();
}

// ---------------------------------------------------------------------------
// Media descriptions of hinted tracks

TEST(TrackSdp, FixtureTracksAnnounceTheirConfigurationExactly)
{
    std::string strPath;
    {
        // The copy object ends with this block, so its path is taken out first. The file is closed
        // before that, since TrackSdp opens it again by path.
        CWrittenCopy copy("mp4v-aac.mp4", "sdp-fixture.3gp", MP4FileType3gp);
        // The fixture's own tracks are 1 and 2, so the hint tracks become 3 and 4. Those numbers
        // return in the a=control lines, while a=mpeg4-esid carries the number of the media track.
        ASSERT_EQ(copy.Hint(1, 1500), 3u);
        ASSERT_EQ(copy.Hint(2, 1500), 4u);
        ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
        strPath = copy.Path();
    }
    // The configurations are the extradata that ffprobe lists for the
    // fixture; the size is the fixture's 176 × 144.
    EXPECT_EQ(TrackSdp(strPath, 3),
              "m=video 0 RTP/AVP 96\r\n"
              "b=AS:898\r\n"
              "a=rtpmap:96 MP4V-ES/90000\r\n"
              "a=control:trackID=3\r\n"
              "a=cliprect:0,0,144,176\r\n"
              "a=fmtp:96 profile-level-id=1; "
              "config=000001B001000001B58913000001000000012000C48D8800650584121443\r\n"
              "a=mpeg4-esid:1\r\n");
    // The second hint track gets payload type 97, one above the first. Unlike the video text, the
    // audio text puts its a=fmtp line last and ends the configuration with a semicolon.
    EXPECT_EQ(TrackSdp(strPath, 4),
              "m=audio 0 RTP/AVP 97\r\n"
              "a=rtpmap:97 mpeg4-generic/16000/1\r\n"
              "a=control:trackID=4\r\n"
              "a=mpeg4-esid:2\r\n"
              "a=fmtp:97 streamtype=5; profile-level-id=15; mode=AAC-hbr; sizelength=13; "
              "indexlength=3; indexdeltalength=3; config=140856E500;\r\n");
}

// The Advanced Simple Profile stream starts 000001B0 F1: level indication 241.
TEST(TrackSdp, VisualProfileLevelComesFromTheSequenceHeader)
{
    std::string strPath;
    {
        CWrittenCopy copy("mp4v-bframes.mp4", "sdp-bframes.3gp", MP4FileType3gp);
        ASSERT_EQ(copy.Hint(1, 1500), 3u);
        ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
        strPath = copy.Path();
    }
    // The searched text begins and ends with a line break, so it matches only a complete line:
    // nothing may follow the configuration. On failure the whole description is printed.
    std::string strSdp = TrackSdp(strPath, 3);
    EXPECT_NE(strSdp.find("\r\na=fmtp:96 profile-level-id=241; "
                          "config=000001B0F1000001B5A913000001000000012008D48D08006505841214103F"
                          "\r\n"),
              std::string::npos)
        << strSdp;
}

// One synthetic track in a new file, hinted with the given clock rate.
std::string HintSynthetic(const std::string& strName, MP4TrackType iType, uint32_t ui32TimeScale,
                          const Bytes& config, uint32_t ui32ClockRate)
{
    std::string strPath = TempPath(strName);
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
    EXPECT_EQ(pTrack->SetMediaType(iType), MP4ErrNone);
    EXPECT_EQ(pTrack->SetTimeScale(ui32TimeScale), MP4ErrNone);
    // An empty vector may return any pointer from data(), so the case without a configuration is
    // passed explicitly as null with size zero.
    const uint8_t* pConfig = config.empty() ? nullptr : config.data();
    if (iType == MP4TrackTypeVideo) {
        EXPECT_EQ(pTrack->SetVideoParameters(320, 240, pConfig, uint32_t(config.size()),
                                             MP4CodecMpeg4Visual),
                  MP4ErrNone);
    } else {
        EXPECT_EQ(pTrack->SetAudioParameters(0x100, 0, pConfig, uint32_t(config.size()),
                                             MP4CodecMpeg4Audio),
                  MP4ErrNone);
    }
    const uint8_t aui8Sample[40] = {};
    // Three equal samples of 40 zero bytes, at times 0, 1024 and 2048, are all the media the track
    // gets.
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pTrack->WriteSample(aui8Sample, sizeof(aui8Sample), i * 1024, i * 1024, 1),
                  MP4ErrNone);
    }
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    CMp4RtpHintTrack* pHint = nullptr;
    EXPECT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
    // The only media track has number 1, so the hint track becomes number 2, which is the one read
    // back at the end.
    EXPECT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
    // Zero is passed on like any other rate, so the audio test reaches the default through this
    // same call.
    EXPECT_EQ(pHint->SetRtpClockRate(ui32ClockRate), MP4ErrNone);
    EXPECT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrNone);
    // The file has to be closed before TrackSdp opens the same path with a second file object.
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return TrackSdp(strPath, 2);
}

// Both calls must give the same text: 44100 comes from the time scale when the rate is 0, and from
// the chosen rate when the time scale is 22050. The one-byte configuration ends before the channel
// field of an AudioSpecificConfig, which starts after nine bits, so the 2 after the clock rate
// can't have been read from it.
TEST(TrackSdp, AudioAnnouncesItsClockRateAndConfiguration)
{
    const std::string strExpected =
        "m=audio 0 RTP/AVP 96\r\n"
        "a=rtpmap:96 mpeg4-generic/44100/2\r\n"
        "a=control:trackID=2\r\n"
        "a=mpeg4-esid:1\r\n"
        "a=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; sizelength=13; "
        "indexlength=3; indexdeltalength=3; config=12;\r\n";
    // The media's own time scale when the client sets no rate ...
    EXPECT_EQ(HintSynthetic("sdp-audio.3gp", MP4TrackTypeAudio, 44100, {0x12}, 0), strExpected);
    // ... or the one the client chose.
    std::string strChosen =
        HintSynthetic("sdp-audio-rate.3gp", MP4TrackTypeAudio, 22050, {0x12}, 44100);
    // The time scale of 22050 must not show anywhere in the text once a rate has been chosen.
    EXPECT_EQ(strChosen, strExpected);
}

// With no configuration the config= key stays in the line with nothing after it, and the profile
// falls back to 1. The b=AS value is the same as for the fixture, although this track holds only
// 120 bytes of media, so it does not follow the bit rate.
TEST(TrackSdp, VideoWithoutConfigurationHasEmptyConfigAndProfileOne)
{
    // A client's clock rate does not move video off 90 kHz, and the text
    // never says "/0".
    EXPECT_EQ(HintSynthetic("sdp-video-empty.3gp", MP4TrackTypeVideo, 30000, {}, 8000),
              "m=video 0 RTP/AVP 96\r\n"
              "b=AS:898\r\n"
              "a=rtpmap:96 MP4V-ES/90000\r\n"
              "a=control:trackID=2\r\n"
              "a=cliprect:0,0,240,320\r\n"
              "a=fmtp:96 profile-level-id=1; config=\r\n"
              "a=mpeg4-esid:1\r\n");
}

// The 3GP streaming formats: H.263 with its picture size in both the
// clipping rectangle and the frame size (176 × 144 at 12 frames a second is
// level 10), AMR and AMR-WB in the octet-aligned mode, one channel.
TEST(TrackSdp, H263AndAmrTracksAnnounceTheir3gppPayloadFormats)
{
    std::string strPath;
    {
        CWrittenCopy copy("h263-amrnb.3gp", "sdp-h263-amrnb.3gp", MP4FileType3gp);
        ASSERT_EQ(copy.Hint(1, 1450), 3u);
        ASSERT_EQ(copy.Hint(2, 1450), 4u);
        ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
        strPath = copy.Path();
    }
    // The two size lines use opposite orders: the clipping rectangle ends with height then width,
    // 144,176, while the frame size is width then height, 176-144. This format has neither a b=AS
    // nor an a=mpeg4-esid line.
    EXPECT_EQ(TrackSdp(strPath, 3),
              "m=video 0 RTP/AVP 96\r\n"
              "a=rtpmap:96 H263-1998/90000\r\n"
              "a=control:trackID=3\r\n"
              "a=cliprect:0,0,144,176\r\n"
              "a=framesize:96 176-144\r\n"
              "a=fmtp:96 profile=0;level=10\r\n");
    EXPECT_EQ(TrackSdp(strPath, 4),
              "m=audio 0 RTP/AVP 97\r\n"
              "a=rtpmap:97 AMR/8000/1\r\n"
              "a=control:trackID=4\r\n"
              "a=fmtp:97 octet-align=1\r\n");
    {
        CWrittenCopy copy("amrwb.3gp", "sdp-amrwb.3gp", MP4FileType3gp);
        ASSERT_EQ(copy.Hint(1, 1450), 2u);
        ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
        strPath = copy.Path();
    }
    // Audio has payload type 96 here and 97 above: the number follows the order of the hint
    // tracks, not the kind of media. This file has a single media track, so its hint track is
    // number 2.
    EXPECT_EQ(TrackSdp(strPath, 2),
              "m=audio 0 RTP/AVP 96\r\n"
              "a=rtpmap:96 AMR-WB/16000/1\r\n"
              "a=control:trackID=2\r\n"
              "a=fmtp:96 octet-align=1\r\n");
}

// The level must satisfy size and rate together. At 176 × 144 it is 10 up to 15 frames a second,
// 20 at 25 or 30, and jumps to 50 at 50 frames; 352 × 288 already needs 20 at 15 frames. The
// largest picture, 1280 × 720, gets 70 like 720 × 576 instead of an error.
TEST(SdpPieces, H263LevelFollowsPictureSizeAndFrameRate)
{
    struct Case {
        uint32_t ui32Width, ui32Height;
        // Frames per thousand seconds, so that fractional rates stay whole numbers: 29970 is 29.97
        // frames a second.
        uint64_t ui64MilliFps;
        uint32_t ui32Level;
    };
    const Case kCases[] = {
        {128, 96, 15000, 10},
        {176, 144, 14985, 10},
        {176, 144, 15000, 10},
        {176, 144, 25000, 20},
        {176, 144, 30000, 20},
        {176, 144, 50000, 50},
        {352, 288, 15000, 20},
        {352, 288, 29970, 30},
        {352, 288, 50000, 50},
        {704, 288, 50000, 60},
        {720, 576, 25000, 70},
        {1280, 720, 25000, 70},
        // An unknown rate: the lowest level of the size.
        {176, 144, 0, 10},
        {352, 288, 0, 20},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(H263Level(c.ui32Width, c.ui32Height, c.ui64MilliFps), c.ui32Level)
            << c.ui32Width << "x" << c.ui32Height << " at " << c.ui64MilliFps;
    }
}

// ---------------------------------------------------------------------------
// The pieces

TEST(SdpPieces, ConfigurationIsUpperCaseHexWithoutSeparators)
{
    struct Case {
        Bytes config;
        const char* pszHex;
    };
    // Each byte gives exactly two digits, so 0x0A becomes 0A with its leading zero. The empty
    // configuration must succeed with an empty string, even though its data pointer may be null.
    const Case aCases[] = {
        {{}, ""},
        {{0x12}, "12"},
        {{0x00, 0x0A, 0xB0, 0xFF, 0x5C}, "000AB0FF5C"},
    };
    for (const Case& c : aCases) {
        char* pszHex = nullptr;
        ASSERT_EQ(FormatConfigHex(c.config.data(), uint32_t(c.config.size()), &pszHex), MP4ErrNone);
        EXPECT_STREQ(pszHex, c.pszHex);
        // The formatter hands over an array that the caller has to release with delete[].
        delete[] pszHex;
    }
    char* pszHex = nullptr;
    // Null is refused when the length says that there are bytes to read.
    EXPECT_EQ(FormatConfigHex(nullptr, 3, &pszHex), MP4ErrInvalidParameter);
}

// The level is the two hex digits right after the start code 000001B0, in either letter case:
// 000001B008 gives 8. Whenever the code or one of those two digits is missing, the result is 1 and
// not an error. In the last case the code is shifted by one digit and nothing follows it.
TEST(SdpPieces, VisualProfileLevelNeedsTheStartCodeAndItsByte)
{
    struct Case {
        const char* pszHex;
        uint32_t ui32Expected;
    };
    const Case aCases[] = {
        {"000001B008", 8}, {"000001b0f5000001B5", 0xF5},
        {"000001B501", 1},  // another start code
        {"000001B0", 1},    // the start code alone
        {"000001B00", 1},   // half a byte
        {"", 1},           {"3000001B0", 1},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(VisualProfileLevelId(c.pszHex), c.ui32Expected) << c.pszHex;
    }
}

TEST(SdpPieces, TemplatesPrintSizesAsSigned16BitValues)
{
    // The braces set every field to zero or null first, so the formatter sees no indeterminate
    // values. The numbers that follow all differ, so two fields swapped in the template would
    // change the text.
    SdpMediaFields fields = {};
    fields.ui32PayloadType = 99;
    fields.ui32ClockRate = 90000;
    fields.ui32HintTrackId = 7;
    // A track number above 255 must be printed in full.
    fields.ui32MediaTrackId = 300;
    fields.pszConfigHex = "000001B003";
    fields.i16Width = 352;
    fields.i16Height = 288;
    char* pszText = nullptr;
    ASSERT_EQ(FormatVideoMediaDescription(fields, &pszText), MP4ErrNone);
    EXPECT_STREQ(pszText,
                 "m=video 0 RTP/AVP 99\r\n"
                 "b=AS:898\r\n"
                 "a=rtpmap:99 MP4V-ES/90000\r\n"
                 "a=control:trackID=7\r\n"
                 "a=cliprect:0,0,288,352\r\n"
                 "a=fmtp:99 profile-level-id=3; config=000001B003\r\n"
                 "a=mpeg4-esid:300\r\n");
    delete[] pszText;
    // A null configuration is an error, unlike an empty one, which the video description prints as
    // config= with no digits. The earlier text is freed first because the pointer is used again
    // here.
    fields.pszConfigHex = nullptr;
    EXPECT_EQ(FormatAudioMediaDescription(fields, &pszText), MP4ErrInvalidParameter);
}

// ---------------------------------------------------------------------------
// The movie SDP

TEST(MovieSdp, TextIsAppendedKeptAndCopiedWithItsTerminator)
{
    std::string strPath = TempPath("sdp-movie.3gp");
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    char acBuffer[64];
    // Asking for the text is allowed before a file is open and gives the same answer as an open
    // file without text.
    EXPECT_EQ(pFile->GetMovieSdp(acBuffer, sizeof(acBuffer)), MP4ErrNotAvailable);
    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
    EXPECT_EQ(pFile->GetMovieSdp(acBuffer, sizeof(acBuffer)), MP4ErrNotAvailable);
    // The text is added through the implementation class, while it is read back through the
    // CMp4File pointer.
    CMp4FileImpl* pImpl = static_cast<CMp4FileImpl*>(pFile);
    EXPECT_EQ(pImpl->AddMovieSdp(nullptr), MP4ErrInvalidParameter);
    ASSERT_EQ(pImpl->AddMovieSdp("v=0\r\n"), MP4ErrNone);
    ASSERT_EQ(pImpl->AddMovieSdp("s=test\r\n"), MP4ErrNone);
    // The pieces are joined with nothing between them, so each one brings its own line break. The
    // refused null piece leaves no trace.
    const std::string strText = "v=0\r\ns=test\r\n";
    EXPECT_EQ(pFile->GetMovieSdp(nullptr, 100), MP4ErrInvalidParameter);
    // The text has 5 + 8 = 13 characters, so 14 bytes are just enough. The fill with x makes the
    // string comparison depend on the terminator having been written.
    std::vector<char> exact(strText.size() + 1, 'x');
    EXPECT_EQ(pFile->GetMovieSdp(exact.data(), uint32_t(exact.size())), MP4ErrNone);
    EXPECT_EQ(std::string(exact.data()), strText);
    // With 13 bytes only the terminator lacks room. The call must still fail and leave every byte
    // as it was, with no partial copy.
    std::vector<char> shorter(strText.size(), 'x');
    EXPECT_EQ(pFile->GetMovieSdp(shorter.data(), uint32_t(shorter.size())), MP4ErrBufferTooSmall);
    EXPECT_EQ(std::string(shorter.begin(), shorter.end()), std::string(strText.size(), 'x'));

    // The movie box, and the text with it, is written with the first track.
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
    ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeAudio), MP4ErrNone);
    ASSERT_EQ(pTrack->SetTimeScale(8000), MP4ErrNone);
    const uint8_t aui8Config[] = {0x15, 0x88};
    ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, aui8Config, 2, MP4CodecMpeg4Audio), MP4ErrNone);
    const uint8_t aui8Sample[10] = {};
    ASSERT_EQ(pTrack->WriteSample(aui8Sample, 10, 0, 0, 1), MP4ErrNone);
    ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    // Closing completes the file, and the same object is then opened again for reading.
    ASSERT_EQ(pFile->Close(), MP4ErrNone);

    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    // The buffer still holds the text from the first read, so it is overwritten to prove that the
    // second read comes from the file. The same 14 bytes suffice, so storing the text adds nothing
    // to it.
    std::fill(exact.begin(), exact.end(), 'x');
    EXPECT_EQ(pFile->GetMovieSdp(exact.data(), uint32_t(exact.size())), MP4ErrNone);
    EXPECT_EQ(std::string(exact.data()), strText);
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

// A hinted 3GP file has no initial object descriptor for ISMA lines to
// describe: it closes, and its movie carries no session text.
TEST(MovieSdp, Hinted3gpFileClosesWithoutSessionLines)
{
    std::string strPath;
    {
        CWrittenCopy copy("mp4v-aac.mp4", "sdp-hinted.3gp", MP4FileType3gp);
        ASSERT_EQ(copy.Hint(1, 1500), 3u);
        // This close is part of what is tested: it must succeed for a hinted file without session
        // text.
        ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
        strPath = copy.Path();
    }
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    char acBuffer[256];
    // The expected code tells missing text from a buffer that is too small, and an empty string
    // with success would fail as well.
    EXPECT_EQ(pFile->GetMovieSdp(acBuffer, sizeof(acBuffer)), MP4ErrNotAvailable);
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

}  // namespace
