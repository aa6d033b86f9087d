// The packager over real files: which tracks it keeps and what it says of
// the others, a ladder of three renditions with two audio languages shared
// by all of them, the refusal of key frames that do not line up, and
// segments that start at key frames and add up, compared with what ffprobe
// reads of the same files.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "package/Packager.h"

namespace {

// The inputs, open for as long as the object lives.
class Inputs {
public:
    explicit Inputs(const std::vector<std::string>& names)
    {
        for (const std::string& strName : names) {
            CPackageInput input;
            input.strName = strName;
            EXPECT_EQ(CMp4File::createInstance(&input.pFile), MP4ErrNone);
            EXPECT_EQ(
                input.pFile->Open(FixturePath(strName).c_str(), MP4FileModeRead, MP4FileTypeMp4),
                MP4ErrNone)
                << strName;
            m_inputs.push_back(input);
        }
    }
    ~Inputs()
    {
        m_packager.reset();
        for (CPackageInput& input : m_inputs) {
            (void)input.pFile->Close();
            (void)CMp4File::destroyInstance(&input.pFile);
        }
    }
    MP4Err Open(double dSegmentDuration = 6.0)
    {
        CPackageOptions options;
        options.dSegmentDuration = dSegmentDuration;
        m_packager.reset(new CPackager());
        return m_packager->Open(m_inputs, options);
    }
    CPackager& Packager() { return *m_packager; }

private:
    std::vector<CPackageInput> m_inputs;
    std::unique_ptr<CPackager> m_packager;
};

std::vector<std::string> NotesOf(const CPackager& packager)
{
    std::vector<std::string> notes;
    for (const CPackageMessage& note : packager.Notes()) {
        notes.push_back(note.strFile + ": " + note.strText);
    }
    return notes;
}

// Every segment of every rendition starts at a sync sample (video) and the
// segments hold every sample once; their durations add up to the track's.
void ExpectWholeSegments(const CPackager& packager, const std::string& strWhat)
{
    const CPresentation& presentation = packager.Presentation();
    for (size_t i = 0; i < presentation.renditions.size(); ++i) {
        const CRendition& r = presentation.renditions[i];
        const CTrackTimeline& timeline = packager.Timeline(i);
        uint32_t ui32Next = 0;
        uint64_t ui64Duration = 0;
        for (const CSegment& segment : r.segments) {
            EXPECT_EQ(segment.ui32FirstSample, ui32Next) << strWhat << " " << r.strName;
            if (r.iType == MP4TrackTypeVideo && ui32Next != 0) {
                EXPECT_TRUE(timeline.samples[segment.ui32FirstSample].bSync)
                    << strWhat << " " << r.strName;
            }
            ui32Next += segment.ui32SampleCount;
            ui64Duration += segment.ui64Duration;
        }
        EXPECT_EQ(ui32Next, timeline.Count()) << strWhat << " " << r.strName;
        EXPECT_EQ(ui64Duration, r.ui64Duration) << strWhat << " " << r.strName;
        EXPECT_EQ(ui64Duration, timeline.Duration()) << strWhat << " " << r.strName;
    }
}

}  // namespace

// Three renditions whose key frames line up, each carrying the same two
// audio tracks: three video renditions and two audio ones, the English
// (enabled) one the default, segments at the same times in every video
// rendition and audio segments within half a frame of them.
TEST(Packager, LadderWithTwoAudioLanguages)
{
    Inputs inputs({"ladder-360.mp4", "ladder-540.mp4", "ladder-720.mp4"});
    ASSERT_EQ(inputs.Open(1.0), MP4ErrNone) << inputs.Packager().Failure().strText;
    const CPresentation& presentation = inputs.Packager().Presentation();
    std::vector<std::string> names;
    for (const CRendition& r : presentation.renditions) {
        names.push_back(r.strName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"video-360p", "video-540p", "video-720p",
                                               "audio-eng", "audio-fra"}));
    EXPECT_TRUE(inputs.Packager().Notes().empty()) << NotesOf(inputs.Packager())[0];
    ASSERT_EQ(presentation.renditions.size(), 5u);
    const CRendition& eng = presentation.renditions[3];
    const CRendition& fra = presentation.renditions[4];
    EXPECT_TRUE(eng.bDefault);
    EXPECT_FALSE(fra.bDefault);
    EXPECT_TRUE(fra.bAutoselect);
    EXPECT_EQ(eng.language.strTag, "en");
    EXPECT_EQ(fra.language.strTag, "fr");
    EXPECT_EQ(eng.source.strInput, "ladder-360.mp4");

    for (size_t i = 0; i < 3; ++i) {
        const CRendition& r = presentation.renditions[i];
        EXPECT_EQ(r.ui32Height, std::vector<uint32_t>({360, 540, 720})[i]);
        EXPECT_EQ(r.ui32FrameRateNumerator, 24u);
        EXPECT_EQ(r.ui32FrameRateDenominator, 1u);
        ASSERT_EQ(r.segments.size(), 4u) << r.strName;
    }
    for (size_t k = 0; k < 4; ++k) {
        for (size_t i = 0; i < 5; ++i) {
            const CRendition& r = presentation.renditions[i];
            const CTrackTimeline& timeline = inputs.Packager().Timeline(i);
            double dStart =
                timeline.Seconds(timeline.PresentationTime(r.segments[k].ui32FirstSample));
            // The first audio frame primes the decoder and is shown before
            // 0 (the edit list trims it): segment 1 starts with the track.
            if (i >= 3 && k == 0) {
                EXPECT_LT(dStart, 0.0);
                continue;
            }
            double dSlack = i < 3 ? 1e-9 : 0.5 * 1024 / 24000 + 1e-9;
            EXPECT_NEAR(dStart, double(k), dSlack) << r.strName << " segment " << k + 1;
        }
    }
    ExpectWholeSegments(inputs.Packager(), "ladder");
    // The peak segment rate is at least the average; the renditions grow.
    for (const CRendition& r : presentation.renditions) {
        EXPECT_GE(r.bitrates.ui64Peak, r.bitrates.ui64Average) << r.strName;
        EXPECT_GT(r.bitrates.ui64Average, 0u) << r.strName;
    }
    EXPECT_LT(presentation.renditions[0].bitrates.ui64Average,
              presentation.renditions[2].bitrates.ui64Average);
}

TEST(Packager, RefusesKeyFramesThatDoNotLineUp)
{
    Inputs inputs({"ladder-360.mp4", "ladder-540-misaligned.mp4"});
    EXPECT_EQ(inputs.Open(1.0), MP4ErrInvalidValue);
    EXPECT_EQ(inputs.Packager().Failure().strFile, "ladder-540-misaligned.mp4");
    EXPECT_EQ(inputs.Packager().Failure().strText,
              "track 1 has no key frame at 1.000 s, where the segments of track 1 of "
              "ladder-360.mp4 start; the key frames of a ladder's renditions must line up");
    // With segments of 3 s the key frames at 0 and 3 s are shared.
    EXPECT_EQ(inputs.Open(3.0), MP4ErrNone) << inputs.Packager().Failure().strText;
}

// Tracks players cannot take are left out with a note naming them; a file
// with nothing else fails.
TEST(Packager, LeavesOutWhatPlayersCannotTakeWithANote)
{
    {
        Inputs inputs({"h263-amrnb.3gp"});
        EXPECT_EQ(inputs.Open(), MP4ErrNotAvailable);
        EXPECT_EQ(NotesOf(inputs.Packager()),
                  (std::vector<std::string>{
                      "h263-amrnb.3gp: track 1 (video, s263) left out: HLS and DASH players do not "
                      "play H.263 video",
                      "h263-amrnb.3gp: track 2 (audio, samr) left out: HLS and DASH players do not "
                      "play AMR speech"}));
        EXPECT_EQ(inputs.Packager().Failure().strText,
                  "no track that HLS and DASH players can play");
    }
    {
        Inputs inputs({"text.mp4"});
        ASSERT_EQ(inputs.Open(), MP4ErrNone);
        ASSERT_EQ(inputs.Packager().Notes().size(), 1u);
        EXPECT_EQ(inputs.Packager().Notes()[0].strText,
                  "track 2 (sbtl, tx3g) left out: HLS and DASH take timed text as WebVTT or TTML, "
                  "which is not made here");
        EXPECT_EQ(inputs.Packager().Presentation().renditions.size(), 1u);
    }
    {
        Inputs inputs({"hinted.mp4"});
        ASSERT_EQ(inputs.Open(), MP4ErrNone);
        std::vector<std::string> notes = NotesOf(inputs.Packager());
        ASSERT_FALSE(notes.empty());
        for (const std::string& strNote : notes) {
            EXPECT_NE(strNote.find("left out: HLS and DASH carry no RTP hint tracks"),
                      std::string::npos)
                << strNote;
        }
        EXPECT_EQ(inputs.Packager().Presentation().renditions.size(), 2u);
    }
}

// Every fixture is packaged (or refused for having nothing to package)
// with whole segments; the samples' presentation times are those ffprobe
// reads (its pts is the composition time less the edit list's media time)
// and segments start at the packets it flags as key frames. Two files are
// timed otherwise by FFmpeg, by a constant, so there only the differences
// are compared: it times the negative composition offsets of fragment runs
// (frag-cmaf.mp4) a frame later than they read, and it moves an edit that
// starts inside a frame (trimmed.mp4) to that frame's start.
TEST(Packager, EveryFixtureAgreesWithFfprobe)
{
    bool bProbe = HaveFfprobe();
    for (const std::string& strFile : MediaFixtures()) {
        Inputs inputs({strFile});
        MP4Err err = inputs.Open(1.0);
        if (err == MP4ErrNotAvailable) {
            continue;
        }
        ASSERT_EQ(err, MP4ErrNone) << strFile << ": " << inputs.Packager().Failure().strText;
        ExpectWholeSegments(inputs.Packager(), strFile);
        if (!bProbe) {
            continue;
        }
        std::vector<std::vector<ProbePacket>> streams = ProbeFilePackets(FixturePath(strFile));
        const CPresentation& presentation = inputs.Packager().Presentation();
        for (size_t i = 0; i < presentation.renditions.size(); ++i) {
            const CRendition& r = presentation.renditions[i];
            const CTrackTimeline& timeline = inputs.Packager().Timeline(i);
            uint32_t ui32Stream = r.source.ui32Track - 1;
            ASSERT_LT(ui32Stream, streams.size()) << strFile;
            const std::vector<ProbePacket>& packets = streams[ui32Stream];
            ASSERT_GE(packets.size(), timeline.Count()) << strFile << " " << r.strName;
            bool bShifted = strFile == "frag-cmaf.mp4" || strFile == "trimmed.mp4";
            int64_t i64Shift = bShifted ? packets[0].i64Pts - timeline.PresentationTime(0) : 0;
            for (uint32_t k = 0; k < timeline.Count(); ++k) {
                EXPECT_EQ(timeline.samples[k].ui32Size, packets[k].ui32Size) << strFile;
                EXPECT_EQ(timeline.PresentationTime(k) + i64Shift, packets[k].i64Pts)
                    << strFile << " " << r.strName << " sample " << k + 1;
            }
            for (const CSegment& segment : r.segments) {
                if (r.iType == MP4TrackTypeVideo && segment.ui32FirstSample != 0) {
                    EXPECT_TRUE(packets[segment.ui32FirstSample].bKey)
                        << strFile << " " << r.strName;
                }
            }
        }
    }
}

// The files of a package, and each path's meaning: what the tool writes is
// exactly what a server answers, and nothing else is.
TEST(Packager, PathsOfThePackageAndWhatTheyName)
{
    Inputs inputs({"ladder-360.mp4"});
    ASSERT_EQ(inputs.Open(2.0), MP4ErrNone);
    std::vector<std::string> paths = inputs.Packager().OutputPaths();
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "video-360p/init.mp4", "video-360p/seg-1.m4s", "video-360p/seg-2.m4s",
                         "video-360p/playlist.m3u8", "audio-eng/init.mp4", "audio-eng/seg-1.m4s",
                         "audio-eng/seg-2.m4s", "audio-eng/playlist.m3u8", "audio-fra/init.mp4",
                         "audio-fra/seg-1.m4s", "audio-fra/seg-2.m4s", "audio-fra/playlist.m3u8",
                         "master.m3u8", "manifest.mpd"}));
    for (const std::string& strPath : paths) {
        CPackageItem item;
        EXPECT_TRUE(inputs.Packager().FindOutput(strPath, &item)) << strPath;
    }
    CPackageItem item;
    ASSERT_TRUE(inputs.Packager().FindOutput("audio-fra/seg-2.m4s", &item));
    EXPECT_EQ(item.iKind, CPackageItemKind::MediaSegment);
    EXPECT_EQ(item.rendition, 2u);
    EXPECT_EQ(item.ui32Segment, 2u);
    for (const char* pszPath :
         {"video-360p/seg-0.m4s", "video-360p/seg-01.m4s", "video-360p/seg-3.m4s",
          "video-360p/seg-1.m4s.m4s", "video-360p/seg-.m4s", "video-360p/seg-+1.m4s",
          "video-360p/media.mp4", "video-360p/", "video-360p", "../master.m3u8",
          "video-720p/init.mp4", "/master.m3u8", "video-360p/init.mp4/x", ""}) {
        EXPECT_FALSE(inputs.Packager().FindOutput(pszPath, &item)) << pszPath;
    }
}

// Every file of every fixture's package is made: each rendition's init
// segment followed by its media segments reads back as a fragmented file
// with the rendition's samples, their sizes and times.
TEST(Packager, EveryFixturesPackageReadsBack)
{
    size_t renditions = 0;
    for (const std::string& strFile : MediaFixtures()) {
        Inputs inputs({strFile});
        MP4Err err = inputs.Open(0.5);
        if (err == MP4ErrNotAvailable) {
            continue;
        }
        ASSERT_EQ(err, MP4ErrNone) << strFile;
        CPackager& packager = inputs.Packager();
        std::map<std::string, Bytes> files;
        for (const std::string& strPath : packager.OutputPaths()) {
            std::vector<uint8_t> bytes;
            ASSERT_EQ(packager.GetOutput(strPath, &bytes), MP4ErrNone) << strFile << " " << strPath;
            EXPECT_FALSE(bytes.empty()) << strFile << " " << strPath;
            files[strPath] = bytes;
        }
        const CPresentation& presentation = packager.Presentation();
        for (size_t i = 0; i < presentation.renditions.size(); ++i, ++renditions) {
            const CRendition& r = presentation.renditions[i];
            Bytes track = files[r.strName + "/init.mp4"];
            for (size_t k = 0; k < r.segments.size(); ++k) {
                const Bytes& segment = files[r.strName + "/" + MediaSegmentName(uint32_t(k + 1))];
                EXPECT_EQ(segment.size(), r.segments[k].ui64Size) << strFile << " " << r.strName;
                track.insert(track.end(), segment.begin(), segment.end());
            }
            std::string strPath = TempPath("readback-" + FixtureTestName(strFile) + ".mp4");
            WriteFileBytes(strPath, track);
            CMp4File* pFile = nullptr;
            ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
            ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone)
                << strFile << " " << r.strName;
            CMp4Track* pTrack = nullptr;
            ASSERT_EQ(pFile->GetTrack(1, &pTrack), MP4ErrNone);
            const CTrackTimeline& timeline = packager.Timeline(i);
            uint32_t ui32Count = 0;
            EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
            EXPECT_EQ(ui32Count, timeline.Count()) << strFile << " " << r.strName;
            for (uint32_t k = 1; k <= ui32Count && k <= timeline.Count(); ++k) {
                uint32_t ui32Size = 0, ui32Duration = 0;
                int64_t i64Offset = 0;
                EXPECT_EQ(pTrack->GetSampleSize(k, &ui32Size), MP4ErrNone);
                EXPECT_EQ(pTrack->GetSampleDuration(k, &ui32Duration), MP4ErrNone);
                EXPECT_EQ(pTrack->GetSampleCompositionOffset(k, &i64Offset), MP4ErrNone);
                EXPECT_EQ(ui32Size, timeline.samples[k - 1].ui32Size) << strFile << " " << k;
                EXPECT_EQ(ui32Duration, timeline.SampleDuration(k - 1)) << strFile << " " << k;
                EXPECT_EQ(i64Offset, timeline.samples[k - 1].i32CompositionOffset)
                    << strFile << " " << k;
            }
            EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
            EXPECT_EQ(pFile->Close(), MP4ErrNone);
            EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
            std::remove(strPath.c_str());
        }
    }
    // The fixtures hold some eighty tracks that players take.
    EXPECT_GT(renditions, 60u);
}
