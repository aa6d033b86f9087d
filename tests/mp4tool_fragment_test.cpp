// mp4tool fragment against the library and the peers: every fixture, made
// into movie fragments, must give back every sample (the library), every
// packet (ffprobe), every buffer (qtdemux) and every stream property
// (MediaInfo) of its input. What fragments time otherwise than tables
// (durations of runs, edit lists applied to fragments) is left to the
// peer that reads both alike, as the remux tests do for fragmented inputs.
// Then the structure: fragment boundaries, the segment and random access
// indexes, pipes, CMAF track files and the refusals.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "PeerCompare.h"
#include "boxes/FragmentBoxes.h"
#include "interface/mp4kit.h"

namespace {

using nlohmann::json;

uint32_t ReadBe32(const Bytes& bytes, size_t at)
{
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) |
           (uint32_t(bytes[at + 2]) << 8) | uint32_t(bytes[at + 3]);
}

// One top-level box of a file: where it starts, its size and type.
struct TopBox {
    uint64_t ui64Offset = 0;
    uint64_t ui64Size = 0;
    std::string strType;
};

std::vector<TopBox> TopLevelBoxes(const Bytes& file)
{
    std::vector<TopBox> boxes;
    uint64_t at = 0;
    while (at + 8 <= file.size()) {
        TopBox box;
        box.ui64Offset = at;
        box.ui64Size = ReadBe32(file, size_t(at));
        box.strType.assign(file.begin() + std::ptrdiff_t(at + 4),
                           file.begin() + std::ptrdiff_t(at + 8));
        if (box.ui64Size == 1 && at + 16 <= file.size()) {
            box.ui64Size =
                (uint64_t(ReadBe32(file, size_t(at + 8))) << 32) | ReadBe32(file, size_t(at + 12));
        }
        if (box.ui64Size < 8 || box.ui64Size > file.size() - at) {
            ADD_FAILURE() << "box at " << at << " does not fit the file";
            break;
        }
        boxes.push_back(box);
        at += box.ui64Size;
    }
    return boxes;
}

// A top-level box read through the factory.
template <class T>
std::unique_ptr<T> ParseTopBox(const Bytes& file, const TopBox& box)
{
    CBox* pBox = nullptr;
    EXPECT_EQ(ParseBox(file.data() + box.ui64Offset, uint32_t(box.ui64Size), 0, 0, 1, &pBox),
              MP4ErrNone);
    T* pTyped = dynamic_cast<T*>(pBox);
    if (pTyped == nullptr) {
        delete pBox;
    }
    return std::unique_ptr<T>(pTyped);
}

// A file read through the library, closed and destroyed when it goes.
class OpenedFile {
public:
    explicit OpenedFile(const std::string& strPath)
    {
        EXPECT_EQ(CMp4File::createInstance(&m_pFile), MP4ErrNone);
        EXPECT_EQ(m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    }
    ~OpenedFile()
    {
        for (CMp4Track* pTrack : m_tracks) {
            (void)m_pFile->ReleaseTrack(pTrack);
        }
        (void)m_pFile->Close();
        (void)CMp4File::destroyInstance(&m_pFile);
    }
    CMp4File* File() { return m_pFile; }
    CMp4Track* Track(uint32_t ui32Index)
    {
        CMp4Track* pTrack = nullptr;
        EXPECT_EQ(m_pFile->GetTrack(ui32Index, &pTrack), MP4ErrNone);
        if (pTrack != nullptr) {
            m_tracks.push_back(pTrack);
        }
        return pTrack;
    }
    // The track with the ID; null when there is none.
    CMp4Track* TrackById(uint32_t ui32Id)
    {
        uint32_t ui32Count = 0;
        EXPECT_EQ(m_pFile->GetTrackCount(&ui32Count), MP4ErrNone);
        for (uint32_t i = 1; i <= ui32Count; ++i) {
            CMp4Track* pTrack = Track(i);
            uint32_t ui32TrackId = 0;
            if (pTrack != nullptr && pTrack->GetTrackId(&ui32TrackId) == MP4ErrNone &&
                ui32TrackId == ui32Id) {
                return pTrack;
            }
        }
        return nullptr;
    }

private:
    CMp4File* m_pFile = nullptr;
    std::vector<CMp4Track*> m_tracks;
};

bool HasNegativeOffsets(CMp4Track* pTrack)
{
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        int64_t i64Offset = 0;
        if (pTrack->GetSampleCompositionOffset(n, &i64Offset) == MP4ErrNone && i64Offset < 0) {
            return true;
        }
    }
    return false;
}

// A qtdemux buffer entry without the discontinuity flag, which marks the
// first buffer of a pad: the first of the input's may be a later one of the
// output's (see ExpectSameOrWithinEdits).
std::string WithoutDiscontinuity(const std::string& strEntry)
{
    size_t at = strEntry.find(", flags: ");
    if (at == std::string::npos || at + 17 > strEntry.size()) {
        return strEntry;
    }
    uint32_t ui32Flags = uint32_t(std::stoul(strEntry.substr(at + 9, 8), nullptr, 16)) & ~0x40u;
    char acFlags[16];
    snprintf(acFlags, sizeof(acFlags), "%08x", ui32Flags);
    std::string strOut = strEntry.substr(0, at + 9) + acFlags + strEntry.substr(at + 17);
    size_t name = strOut.find("discont ");
    return name == std::string::npos ? strOut : strOut.erase(name, 8);
}

bool HasEdits(CMp4Track* pTrack)
{
    uint32_t ui32Edits = 0;
    return pTrack != nullptr && pTrack->GetEditCount(&ui32Edits) == MP4ErrNone && ui32Edits > 0;
}

// Whether an edit starts inside a sample: readers that trim tables there
// time fragments from the sample's start.
bool TrimsASample(CMp4Track* pTrack)
{
    uint32_t ui32Edits = 0, ui32Count = 0;
    EXPECT_EQ(pTrack->GetEditCount(&ui32Edits), MP4ErrNone);
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    for (uint32_t e = 1; e <= ui32Edits; ++e) {
        uint64_t ui64Duration = 0;
        int64_t i64MediaTime = 0;
        int16_t i16Integer = 0, i16Fraction = 0;
        EXPECT_EQ(pTrack->GetEdit(e, &ui64Duration, &i64MediaTime, &i16Integer, &i16Fraction),
                  MP4ErrNone);
        bool bAtSample = i64MediaTime <= 0;
        for (uint32_t n = 1; n <= ui32Count && !bAtSample; ++n) {
            uint64_t ui64Time = 0;
            EXPECT_EQ(pTrack->GetSampleCompositionTime(n, &ui64Time), MP4ErrNone);
            bAtSample = ui64Time == uint64_t(i64MediaTime);
        }
        if (!bAtSample) {
            return true;
        }
    }
    return false;
}

// The same entries; where the input has an edit list, which readers apply
// to tables in full but to fragments only in part, the output may also
// show the samples the edits leave out, around the input's.
void ExpectSameOrWithinEdits(const std::vector<std::string>& in,
                             const std::vector<std::string>& out, bool bCut, bool bEdits)
{
    if (!bEdits || bCut || out.size() <= in.size() || in.empty()) {
        ExpectSameEntries(in, out, bCut);
        return;
    }
    auto at = std::find(out.begin(), out.end(), in[0]);
    ASSERT_NE(at, out.end()) << in[0];
    size_t first = size_t(at - out.begin());
    ASSERT_LE(first + in.size(), out.size());
    EXPECT_EQ(FirstDifference(in, std::vector<std::string>(at, at + std::ptrdiff_t(in.size()))),
              "");
}

std::string Fragment(const std::string& strIn, const std::string& strOut,
                     const std::string& strOptions = "", int iExpected = 0)
{
    std::string strErr;
    EXPECT_EQ(
        RunCommand(Tool("fragment " + strOptions + " " + Quoted(strIn) + " " + Quoted(strOut)),
                   nullptr, &strErr),
        iExpected)
        << strErr;
    return strErr;
}

class FragmentFixture : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        m_strIn = FixturePath(GetParam());
        m_strOut = TempPath("fragmented-" + GetParam());
        m_bCut = IsCut(GetParam());
        std::string strErr = Fragment(m_strIn, m_strOut);
        // Notes only: samples past the end of a cut-off input, a video track
        // that does not start with a sync sample.
        std::string strLeft = strErr;
        for (const char* pszNote :
             {"past the end of the file (cut off)", "does not start with a sync sample"}) {
            size_t at = 0;
            while ((at = strLeft.find(pszNote)) != std::string::npos) {
                size_t start = strLeft.rfind('\n', at);
                size_t end = strLeft.find('\n', at);
                strLeft.erase(start == std::string::npos ? 0 : start + 1,
                              end == std::string::npos
                                  ? std::string::npos
                                  : end - (start == std::string::npos ? 0 : start + 1) + 1);
            }
        }
        EXPECT_EQ(strLeft, "") << strErr;
    }
    std::string m_strIn;
    std::string m_strOut;
    bool m_bCut = false;
};

// Every sample as the library reads it: size, decode and composition time
// (negative offsets and a first decode time other than 0 included), sync.
TEST_P(FragmentFixture, TheLibraryReadsTheSameSamples)
{
    std::map<std::string, std::vector<std::string>> in = Samples(m_strIn);
    std::map<std::string, std::vector<std::string>> out = Samples(m_strOut);
    ASSERT_EQ(out.size(), in.size());
    for (const auto& track : in) {
        SCOPED_TRACE("track " + track.first);
        ExpectSameEntries(track.second, out[track.first], m_bCut);
    }
    // And the bytes of every sample.
    OpenedFile input(m_strIn), output(m_strOut);
    uint32_t ui32Tracks = 0;
    ASSERT_EQ(output.File()->GetTrackCount(&ui32Tracks), MP4ErrNone);
    for (uint32_t t = 1; t <= ui32Tracks; ++t) {
        CMp4Track* pIn = input.Track(t);
        CMp4Track* pOut = output.Track(t);
        ASSERT_TRUE(pIn != nullptr && pOut != nullptr);
        uint32_t ui32Count = 0;
        ASSERT_EQ(pOut->GetSampleCount(&ui32Count), MP4ErrNone);
        std::vector<uint8_t> a(1 << 20), b(1 << 20);
        for (uint32_t n = 1; n <= ui32Count; ++n) {
            uint32_t ui32A = 0, ui32B = 0, ui32DescriptionA = 0, ui32DescriptionB = 0;
            ASSERT_EQ(pIn->ReadSample(n, uint32_t(a.size()), &ui32A, a.data()), MP4ErrNone);
            ASSERT_EQ(pOut->ReadSample(n, uint32_t(b.size()), &ui32B, b.data()), MP4ErrNone);
            ASSERT_EQ(ui32A, ui32B);
            ASSERT_EQ(memcmp(a.data(), b.data(), ui32A), 0) << "track " << t << " sample " << n;
            ASSERT_EQ(pIn->GetSampleDescriptionIndex(n, &ui32DescriptionA), MP4ErrNone);
            ASSERT_EQ(pOut->GetSampleDescriptionIndex(n, &ui32DescriptionB), MP4ErrNone);
            ASSERT_EQ(ui32DescriptionA, ui32DescriptionB);
        }
    }
}

TEST_P(FragmentFixture, FfprobeSeesTheSamePackets)
{
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    std::string strInWarnings, strOutWarnings;
    json in = Ffprobe(m_strIn, &strInWarnings);
    json out = Ffprobe(m_strOut, &strOutWarnings);
    // The streams as ffprobe describes them, but for what it computes from
    // fragment runs (durations, counts, rates) and the file's brands.
    std::set<std::string> layout = {".format.filename",
                                    ".format.size",
                                    ".format.bit_rate",
                                    ".format.duration",
                                    ".format.tags.major_brand",
                                    ".format.tags.minor_version",
                                    ".format.tags.compatible_brands",
                                    ".streams[#].nb_frames",
                                    ".streams[#].bit_rate",
                                    ".streams[#].avg_frame_rate",
                                    ".streams[#].duration",
                                    ".streams[#].duration_ts",
                                    ".streams[#].start_pts",
                                    ".streams[#].start_time",
                                    ".streams[#].r_frame_rate",
                                    ".streams[#].nb_read_packets",
                                    ".format.start_time",
                                    ".packets"};
    std::vector<std::string> differences;
    Compare(
        in, out, "", [&](const std::string& strPath) { return layout.count(Shape(strPath)) != 0; },
        &differences);
    EXPECT_TRUE(differences.empty()) << Joined(differences);

    // Packet by packet: the same bytes and sync flags; the same times where
    // FFmpeg times fragment runs as it times tables (not with negative
    // composition offsets: qtdemux decides there). FFmpeg trims by the edit
    // list in tables only: a fragmented copy may show the samples an edit
    // list leaves out at the end, and no discard flag.
    OpenedFile input(m_strIn);
    for (const json& stream : in["streams"]) {
        std::string strIndex = std::to_string(stream.value("index", 0));
        SCOPED_TRACE("stream " + strIndex);
        uint32_t ui32Id = uint32_t(std::stoul(stream.value("id", "0x0"), nullptr, 16));
        CMp4Track* pTrack = input.TrackById(ui32Id);
        bool bEdits = pTrack != nullptr && HasEdits(pTrack);
        bool bTimes = pTrack == nullptr || (!HasNegativeOffsets(pTrack) && !TrimsASample(pTrack));
        std::vector<std::string> packets[2];
        const json* lists[2] = {&in["packets"][strIndex], &out["packets"][strIndex]};
        for (int i = 0; i < 2; ++i) {
            for (const json& packet : *lists[i]) {
                std::string strEntry = packet.value("data_hash", "") + " " +
                                       packet.value("size", "") + " " +
                                       packet.value("flags", "_").substr(0, 1);
                if (bTimes) {
                    strEntry += " " + std::to_string(packet.value("pts", int64_t(0))) + " " +
                                std::to_string(packet.value("dts", int64_t(0)));
                }
                packets[i].push_back(strEntry);
            }
        }
        ExpectSameOrWithinEdits(packets[0], packets[1], m_bCut, bEdits);
    }
}

TEST_P(FragmentFixture, QtdemuxSeesTheSameBuffers)
{
    if (!HaveCommand("gst-launch-1.0")) {
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    }
    std::map<std::string, std::vector<std::string>> in = Qtdemux(m_strIn);
    std::map<std::string, std::vector<std::string>> out = Qtdemux(m_strOut);
    ASSERT_FALSE(in.empty()) << "qtdemux exposed no pad";
    // Fragments have segments and tags of their own ("ISO fMP4", no known
    // duration) and time their runs by the next fragment's start: the
    // buffers are compared, without their durations.
    for (auto* pPads : {&in, &out}) {
        for (auto& pad : *pPads) {
            std::vector<std::string> kept;
            for (const std::string& strEntry : pad.second) {
                if (strEntry.compare(0, 7, "buffer ") == 0) {
                    kept.push_back(WithoutDiscontinuity(WithoutDuration(strEntry)));
                }
            }
            pad.second = kept;
        }
    }
    OpenedFile input(m_strIn);
    uint32_t ui32Tracks = 0;
    ASSERT_EQ(input.File()->GetTrackCount(&ui32Tracks), MP4ErrNone);
    bool bEdits = false;
    for (uint32_t t = 1; t <= ui32Tracks; ++t) {
        bEdits = bEdits || HasEdits(input.Track(t));
    }
    for (const auto& pad : in) {
        SCOPED_TRACE(pad.first);
        ASSERT_EQ(out.count(pad.first), 1u);
        EXPECT_FALSE(pad.second.empty());
        ExpectSameOrWithinEdits(pad.second, out[pad.first], m_bCut, bEdits);
    }
    EXPECT_EQ(out.size(), in.size());
}

TEST_P(FragmentFixture, MediaInfoSeesTheSameStreams)
{
    if (!HaveCommand("mediainfo")) {
        GTEST_SKIP() << "mediainfo is not installed";
    }
    std::vector<std::string> differences;
    Compare(
        MediaInfo(m_strIn), MediaInfo(m_strOut), "",
        [](const std::string& strPath) {
            // The file's name, size, dates and layout (what precedes, holds
            // and follows the media), its brands, and what is timed from
            // fragment runs: durations, frame counts and rates, bit rates,
            // and so the count of fields.
            static const std::set<std::string> kLayout = {
                "CompleteName",   "FileName",        "FileNameExtension",  "FolderName",
                "HeaderSize",     "DataSize",        "FooterSize",         "IsStreamable",
                "CodecID",        "Format_Profile",  "CodecID_Compatible", "CodecID_Version",
                "CodecID_String", "Format_Settings", "Format_Settings_GOP"};
            static const char* const kPrefixes[] = {
                "FileSize",          "File_Modified", "OverallBitRate",  "StreamSize",
                "Source_StreamSize", "Duration",      "FrameCount",      "FrameRate",
                "BitRate",           "SamplingCount", "Source_Duration", "Source_FrameCount",
                "BitsPixel_Frame",   "extra",         "Count",           "Delay",
                "Interleave"};
            std::string strShape = Shape(strPath);
            if (!StartsWith(strShape, "[#].")) {
                return false;
            }
            std::string strKey = strPath.substr(strPath.find("].") + 2);
            if (kLayout.count(strKey) != 0) {
                return true;
            }
            for (const char* pszPrefix : kPrefixes) {
                if (StartsWith(strKey, pszPrefix)) {
                    return true;
                }
            }
            return false;
        },
        &differences);
    EXPECT_TRUE(differences.empty()) << Joined(differences);
}

// A clip of several groups of pictures for the structure tests: 10 s of
// H.264 at 25 frames per second with a sync sample every 30 frames (1.2 s)
// and B-frames, and AAC; made once per test process.
const std::string& LongerClip()
{
    static std::string strPath;
    if (strPath.empty()) {
        std::string strMade = TempPath("gops.mp4");
        std::string strErr;
        int iExit = RunCommand(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=10 -f lavfi "
            "-i sine=frequency=440:duration=10 -c:v libx264 -preset ultrafast -bf 2 "
            "-x264-params keyint=30:min-keyint=30:scenecut=0 -c:a aac -b:a 64k " +
                Quoted(strMade),
            nullptr, &strErr);
        EXPECT_EQ(iExit, 0) << strErr;
        strPath = strMade;
    }
    return strPath;
}

// The decode time at which each chunk of the track starts (the samples of
// a fragment are one chunk), in seconds, with the sync flag of its first
// sample, and where the track ends.
struct Chunks {
    std::vector<double> starts;
    std::vector<bool> sync;
    double dEnd = 0;
};

Chunks ChunksOf(CMp4Track* pTrack)
{
    Chunks chunks;
    uint32_t ui32Count = 0, ui32TimeScale = 0, ui32Last = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    EXPECT_EQ(pTrack->GetTimeScale(&ui32TimeScale), MP4ErrNone);
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        uint32_t ui32Chunk = 0;
        EXPECT_EQ(pTrack->GetSampleChunk(n, &ui32Chunk, nullptr, nullptr), MP4ErrNone);
        uint64_t ui64Time = 0;
        EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Time), MP4ErrNone);
        if (ui32Chunk != ui32Last) {
            uint32_t bSync = 0;
            EXPECT_EQ(pTrack->IsSyncSample(n, &bSync), MP4ErrNone);
            chunks.starts.push_back(double(ui64Time) / ui32TimeScale);
            chunks.sync.push_back(bSync != 0);
            ui32Last = ui32Chunk;
        }
        if (n == ui32Count) {
            uint32_t ui32Duration = 0;
            EXPECT_EQ(pTrack->GetSampleDuration(n, &ui32Duration), MP4ErrNone);
            chunks.dEnd = double(ui64Time + ui32Duration) / ui32TimeScale;
        }
    }
    return chunks;
}

TEST(Mp4ToolFragment, FragmentsStartAtSyncSamplesAndLastTheTargetPlusAGroupOfPictures)
{
    for (uint32_t ui32Target : {2000u, 500u}) {
        SCOPED_TRACE(ui32Target);
        std::string strOut = TempPath("gops-fragmented.mp4");
        Fragment(LongerClip(), strOut, "--fragment-duration " + std::to_string(ui32Target));
        OpenedFile output(strOut);
        Chunks video = ChunksOf(output.Track(1));
        ASSERT_GT(video.starts.size(), 2u);
        double dTarget = ui32Target / 1000.0, dGroup = 30 / 25.0;
        for (size_t i = 0; i < video.starts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(video.sync[i]);
            double dNext = i + 1 < video.starts.size() ? video.starts[i + 1] : video.dEnd;
            // The last one ends with the track.
            if (i + 1 < video.starts.size()) {
                EXPECT_GE(dNext - video.starts[i], dTarget - 1e-9);
            }
            EXPECT_LT(dNext - video.starts[i], dTarget + dGroup);
        }
        // The audio goes into the same fragments: one run of it in each.
        Chunks audio = ChunksOf(output.Track(2));
        EXPECT_EQ(audio.starts.size(), video.starts.size());
    }
}

// The segment index in front of each fragment references exactly the
// fragment (moof and mdat) up to the next index or the random access
// index, starts with a sync sample, and its durations add up to the
// track's; each random access entry points at a fragment whose named
// sample is a sync sample at the time the entry gives.
TEST(Mp4ToolFragment, SegmentAndRandomAccessIndexesPointAtTheFragments)
{
    std::string strOut = TempPath("gops-indexed.mp4");
    Fragment(LongerClip(), strOut);
    Bytes file = ReadFileBytes(strOut);
    std::vector<TopBox> boxes = TopLevelBoxes(file);
    ASSERT_GE(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].strType, "ftyp");
    EXPECT_EQ(boxes[1].strType, "moov");
    EXPECT_EQ(boxes.back().strType, "mfra");

    OpenedFile output(strOut);
    CMp4Track* pVideo = output.Track(1);
    uint32_t ui32TimeScale = 0;
    ASSERT_EQ(pVideo->GetTimeScale(&ui32TimeScale), MP4ErrNone);
    uint64_t ui64Durations = 0;
    size_t fragments = 0;
    for (size_t i = 2; i < boxes.size(); ++i) {
        if (boxes[i].strType != "sidx") {
            continue;
        }
        ++fragments;
        std::unique_ptr<CSegmentIndexBox> pIndex = ParseTopBox<CSegmentIndexBox>(file, boxes[i]);
        ASSERT_NE(pIndex, nullptr);
        EXPECT_EQ(pIndex->m_ui32ReferenceId, 1u);
        EXPECT_EQ(pIndex->m_ui32TimeScale, ui32TimeScale);
        EXPECT_EQ(pIndex->m_ui64FirstOffset, 0u);
        ASSERT_EQ(pIndex->m_ui16ReferenceCount, 1);
        CSegmentReferenceEntry* pReference = nullptr;
        ASSERT_EQ(pIndex->m_entries.GetAs(1, &pReference), MP4ErrNone);
        EXPECT_EQ(pReference->ReferenceType(), 0u);
        EXPECT_EQ(pReference->StartsWithSap(), 1u);
        uint64_t ui64Referenced = 0;
        size_t next = i + 1;
        for (;
             next < boxes.size() && boxes[next].strType != "sidx" && boxes[next].strType != "mfra";
             ++next) {
            ui64Referenced += boxes[next].ui64Size;
        }
        EXPECT_EQ(pReference->ReferencedSize(), ui64Referenced);
        EXPECT_EQ(boxes[i + 1].strType, "moof");
        ui64Durations += pReference->m_ui32SubsegmentDuration;
    }
    Chunks video = ChunksOf(pVideo);
    EXPECT_EQ(fragments, video.starts.size());
    EXPECT_EQ(double(ui64Durations) / ui32TimeScale, video.dEnd - video.starts[0]);

    std::unique_ptr<CMovieFragmentRandomAccessBox> pRandomAccess =
        ParseTopBox<CMovieFragmentRandomAccessBox>(file, boxes.back());
    ASSERT_NE(pRandomAccess, nullptr);
    CBox* pBox = nullptr;
    ASSERT_EQ(pRandomAccess->FindChild(Mp4FourCC("mfro"), &pBox, 1), MP4ErrNone);
    EXPECT_EQ(static_cast<CMovieFragmentRandomAccessOffsetBox*>(pBox)->m_ui32MfraSize,
              boxes.back().ui64Size);
    for (uint32_t t = 1; t <= 2; ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(pRandomAccess->FindChild(Mp4FourCC("tfra"), &pBox, t), MP4ErrNone);
        CTrackFragmentRandomAccessBox* pTable = static_cast<CTrackFragmentRandomAccessBox*>(pBox);
        EXPECT_EQ(pTable->m_ui32TrackId, t);
        EXPECT_EQ(pTable->m_ui32EntryCount, video.starts.size());
        CMp4Track* pTrack = output.Track(t);
        uint32_t ui32Count = 0;
        ASSERT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
        for (uint32_t e = 1; e <= pTable->m_ui32EntryCount; ++e) {
            CTrackFragmentRandomAccessEntry* pEntry = nullptr;
            ASSERT_EQ(pTable->m_entries.GetAs(e, &pEntry), MP4ErrNone);
            auto at = std::find_if(boxes.begin(), boxes.end(), [&](const TopBox& box) {
                return box.ui64Offset == pEntry->m_ui64MoofOffset;
            });
            ASSERT_NE(at, boxes.end());
            EXPECT_EQ(at->strType, "moof");
            // The moof's track fragment names the track; the sample it
            // points at is the sample of that fragment's chunk found by the
            // entry's time, a sync sample.
            std::unique_ptr<CMovieFragmentBox> pFragment =
                ParseTopBox<CMovieFragmentBox>(file, *at);
            ASSERT_NE(pFragment, nullptr);
            ASSERT_EQ(pFragment->FindChild(Mp4FourCC("traf"), &pBox, pEntry->m_ui32TrafNumber),
                      MP4ErrNone);
            CContainerBox* pTraf = static_cast<CContainerBox*>(pBox);
            ASSERT_EQ(pTraf->FindChild(Mp4FourCC("tfhd"), &pBox, 1), MP4ErrNone);
            EXPECT_EQ(static_cast<CTrackFragmentHeaderBox*>(pBox)->m_ui32TrackId, t);
            uint32_t ui32Sample = 0;
            ASSERT_EQ(pTrack->FindSampleByCompositionTime(pEntry->m_ui64Time, &ui32Sample),
                      MP4ErrNone);
            uint64_t ui64Composition = 0;
            uint32_t bSync = 0;
            ASSERT_EQ(pTrack->GetSampleCompositionTime(ui32Sample, &ui64Composition), MP4ErrNone);
            ASSERT_EQ(pTrack->IsSyncSample(ui32Sample, &bSync), MP4ErrNone);
            EXPECT_EQ(ui64Composition, pEntry->m_ui64Time);
            EXPECT_EQ(bSync, 1u);
            uint64_t ui64Offset = 0;
            uint32_t ui32Chunk = 0;
            ASSERT_EQ(pTrack->GetSampleChunk(ui32Sample, &ui32Chunk, &ui64Offset, nullptr),
                      MP4ErrNone);
            EXPECT_GT(ui64Offset, at->ui64Offset + at->ui64Size);
            EXPECT_EQ(ui32Chunk, e);
        }
    }
}

TEST(Mp4ToolFragment, WritingToAPipeGivesTheBytesOfTheFile)
{
    std::string strFile = TempPath("to-file.mp4");
    std::string strPiped = TempPath("through-pipe.mp4");
    Fragment(LongerClip(), strFile);
    std::string strErr;
    ASSERT_EQ(
        RunCommand(Tool("fragment " + Quoted(LongerClip()) + " - | cat > " + Quoted(strPiped)),
                   nullptr, &strErr),
        0)
        << strErr;
    EXPECT_EQ(strErr, "");
    Bytes file = ReadFileBytes(strFile);
    EXPECT_FALSE(file.empty());
    EXPECT_TRUE(file == ReadFileBytes(strPiped));
    // A named pipe as the output is written as it comes, too.
    std::string strFifo = TempPath("fifo.mp4");
    ASSERT_EQ(RunCommand("mkfifo " + Quoted(strFifo), nullptr, nullptr), 0);
    ASSERT_EQ(RunCommand("cat " + Quoted(strFifo) + " > " + Quoted(strPiped) + " & " +
                             Tool("fragment " + Quoted(LongerClip()) + " " + Quoted(strFifo)) +
                             " && wait",
                         nullptr, &strErr),
              0)
        << strErr;
    EXPECT_TRUE(file == ReadFileBytes(strPiped));
}

// With --cmaf, one track per file: several tracks make a folder of CMAF
// track files, each with brand "cmfc" and its track alone.
TEST(Mp4ToolFragment, CmafWritesATrackFilePerTrack)
{
    std::string strFolder = TempPath("cmaf");
    Fragment(LongerClip(), strFolder, "--cmaf");
    for (uint32_t t = 1; t <= 2; ++t) {
        std::string strTrack = strFolder + "/track-" + std::to_string(t) + ".mp4";
        Bytes file = ReadFileBytes(strTrack);
        ASSERT_GT(file.size(), 16u);
        EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "cmfc");
        std::string strInfo;
        ASSERT_EQ(RunCommand(Tool("info " + Quoted(strTrack)), &strInfo, nullptr), 0);
        EXPECT_NE(strInfo.find(t == 1 ? "video" : "audio"), std::string::npos) << strInfo;
        EXPECT_EQ(strInfo.find(t == 1 ? "audio" : "video"), std::string::npos) << strInfo;
        std::map<std::string, std::vector<std::string>> in = Samples(LongerClip());
        std::map<std::string, std::vector<std::string>> out = Samples(strTrack);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out["1"].size(), in[std::to_string(t)].size());
        for (size_t i = 0; i < out["1"].size(); ++i) {
            // The same sample but for the track number.
            EXPECT_EQ(out["1"][i].substr(1), in[std::to_string(t)][i].substr(1));
        }
    }
    // One track: one file; standard output cannot be a folder.
    std::string strOne = TempPath("cmaf-audio.mp4");
    Fragment(LongerClip(), strOne, "--cmaf --track 2");
    EXPECT_EQ(Samples(strOne).size(), 1u);
    std::string strErr;
    EXPECT_EQ(RunCommand(Tool("fragment --cmaf " + Quoted(LongerClip()) + " -"), nullptr, &strErr),
              2);
    EXPECT_NE(strErr.find("folder"), std::string::npos) << strErr;
}

TEST(Mp4ToolFragment, OptionsChooseTracksAndIndexes)
{
    std::string strOut = TempPath("no-indexes.mp4");
    Fragment(LongerClip(), strOut, "--no-sidx --no-mfra --track 2");
    std::vector<TopBox> boxes = TopLevelBoxes(ReadFileBytes(strOut));
    for (const TopBox& box : boxes) {
        EXPECT_NE(box.strType, "sidx");
        EXPECT_NE(box.strType, "mfra");
    }
    std::map<std::string, std::vector<std::string>> out = Samples(strOut);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out["1"].size(), Samples(LongerClip())["2"].size());
    // Audio alone is cut at the target.
    OpenedFile output(strOut);
    Chunks audio = ChunksOf(output.Track(1));
    ASSERT_GE(audio.starts.size(), 4u);
    for (size_t i = 0; i + 1 < audio.starts.size(); ++i) {
        EXPECT_NEAR(audio.starts[i + 1] - audio.starts[i], 2.0, 0.03);
    }
}

TEST(Mp4ToolFragment, RefusalsNameWhatIsWrong)
{
    std::string strOut = TempPath("refused.mp4");
    std::string strErr;
    for (const char* pszValue : {"0", "4294967296", "2s"}) {
        EXPECT_EQ(RunCommand(Tool(std::string("fragment --fragment-duration ") + pszValue + " " +
                                  Quoted(LongerClip()) + " " + Quoted(strOut)),
                             nullptr, &strErr),
                  2);
        EXPECT_NE(strErr.find(std::string("--fragment-duration must be from 1 to 4294967295 "
                                          "(milliseconds), not ") +
                              pszValue),
                  std::string::npos)
            << strErr;
    }
    EXPECT_EQ(RunCommand(Tool("fragment " + Quoted(LongerClip()) + " " + Quoted(LongerClip())),
                         nullptr, &strErr),
              2);
    EXPECT_NE(strErr.find("is the input file"), std::string::npos) << strErr;
    EXPECT_EQ(RunCommand(Tool("fragment --track 3 " + Quoted(LongerClip()) + " " + Quoted(strOut)),
                         nullptr, &strErr),
              1);
    EXPECT_NE(strErr.find("no track 3"), std::string::npos) << strErr;
    EXPECT_EQ(RunCommand("test -e " + Quoted(strOut), nullptr, nullptr), 1) << "no output left";
}

// The fixtures a fragmented copy presents as its input: not PCM (FFmpeg and
// qtdemux deliver it a chunk at a time, and runs chunk it otherwise), nor a
// classic QuickTime movie without a file type box (fragments need one, which
// makes the peers read the movie as MPEG-4: its Pascal handler names, its
// format).
std::vector<std::string> FragmentedFixtures()
{
    static const std::set<std::string> kOthers = {"pcm-in24.mov", "pcm-sowt.mov",
                                                  "quicktime-noftyp.mov"};
    std::vector<std::string> names;
    for (const std::string& strName : RemuxedFixtures()) {
        if (kOthers.count(strName) == 0) {
            names.push_back(strName);
        }
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FragmentFixture, testing::ValuesIn(FragmentedFixtures()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return FixtureTestName(info.param);
                         });

}  // namespace
