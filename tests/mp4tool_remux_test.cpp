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

#include "MovieBuilder.h"
#include "PeerCompare.h"
#include "ToolTestSupport.h"
#include "boxes/MovieBoxes.h"
#include "file/Mp4FileImpl.h"
#include "track/Mp4TrackImpl.h"

namespace {

using nlohmann::json;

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
    // A fragmented track lasts as long as its runs add up to; the copy lasts
    // until its last frame is shown, which a reordered frame may be later.
    if (m_bFragmented) {
        layout.insert({".format.duration", ".streams[#].nb_frames", ".streams[#].bit_rate",
                       ".streams[#].avg_frame_rate", ".packets.#[#].duration",
                       ".packets.#[#].duration_time", ".streams[#].duration",
                       ".streams[#].duration_ts"});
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

// A box of a file as bytes: its type, and where its payload lies.
struct BoxBytes {
    std::string strType;
    Bytes bytes;
    size_t payload = 8;
};

// The boxes one after another in bytes [at, end) of a file (a box that
// claims more than is left ends the list).
std::vector<BoxBytes> BoxesIn(const Bytes& file, size_t at, size_t end)
{
    std::vector<BoxBytes> boxes;
    while (at + 8 <= end) {
        uint64_t ui64Size = (uint64_t(file[at]) << 24) | (uint64_t(file[at + 1]) << 16) |
                            (uint64_t(file[at + 2]) << 8) | file[at + 3];
        size_t header = 8;
        if (ui64Size == 1 && at + 16 <= end) {
            ui64Size = 0;
            for (int i = 0; i < 8; ++i) {
                ui64Size = (ui64Size << 8) | file[at + 8 + size_t(i)];
            }
            header = 16;
        } else if (ui64Size == 0) {
            ui64Size = end - at;
        }
        if (ui64Size < header || ui64Size > end - at) {
            break;
        }
        BoxBytes box;
        box.strType.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        box.bytes.assign(file.begin() + std::ptrdiff_t(at),
                         file.begin() + std::ptrdiff_t(at + ui64Size));
        box.payload = header;
        boxes.push_back(box);
        at += size_t(ui64Size);
    }
    return boxes;
}

std::vector<BoxBytes> Children(const BoxBytes& box)
{
    return BoxesIn(box.bytes, box.payload, box.bytes.size());
}

const BoxBytes* Child(const std::vector<BoxBytes>& boxes, const std::string& strType)
{
    for (const BoxBytes& box : boxes) {
        if (box.strType == strType) {
            return &box;
        }
    }
    return nullptr;
}

// What a copy must keep of a file as it is: the boxes of the top level that
// describe the file (and whether the movie box comes before the media), the
// children of the movie box beside its tracks, and per track its handlers,
// the children of its media information and the boxes of its sample table
// that the copy does not write from the samples; a type, or a type and its
// bytes, per line.
std::vector<std::string> KeptBoxes(const std::string& strFile, bool bBytes)
{
    auto line = [bBytes](const std::string& strWhere, const BoxBytes& box) {
        return strWhere + box.strType +
               (bBytes ? " " + Md5Hex(box.bytes.data(), box.bytes.size()) : "");
    };
    Bytes file = ReadFileBytes(strFile);
    std::vector<std::string> lines;
    bool bMedia = false;
    for (const BoxBytes& box : BoxesIn(file, 0, file.size())) {
        if (box.strType == "mdat" || box.strType == "moof") {
            if (!bMedia && !lines.empty() && lines.back() == "wide") {
                lines.back() = "wide in front of the media";
            }
            bMedia = true;
        } else if (box.strType == "moov") {
            lines.push_back(bMedia ? "movie after the media" : "movie before the media");
        } else if (box.strType == "meta" || box.strType == "uuid" || box.strType == "ftyp") {
            lines.push_back(line("", box));
        } else if (box.strType == "wide" && !bMedia) {
            lines.push_back("wide");
        }
        if (box.strType != "moov") {
            continue;
        }
        std::vector<std::string> movie;
        for (const BoxBytes& child : Children(box)) {
            if (child.strType != "trak" && child.strType != "mvex" && child.strType != "mvhd") {
                movie.push_back("moov/" + child.strType);
            }
            if (child.strType != "trak") {
                continue;
            }
            std::vector<BoxBytes> track = Children(child);
            const BoxBytes* pMedia = Child(track, "mdia");
            if (pMedia == nullptr) {
                continue;
            }
            std::vector<BoxBytes> media = Children(*pMedia);
            if (const BoxBytes* pHandler = Child(media, "hdlr")) {
                lines.push_back(line("trak/mdia/", *pHandler));
            }
            const BoxBytes* pInformation = Child(media, "minf");
            if (pInformation == nullptr) {
                continue;
            }
            for (const BoxBytes& information : Children(*pInformation)) {
                lines.push_back(information.strType == "hdlr" ? line("trak/minf/", information)
                                                              : "trak/minf/" + information.strType);
                if (information.strType != "stbl") {
                    continue;
                }
                static const std::set<std::string> kWritten = {
                    "stsd", "stts", "ctts", "stsc", "stsz", "stz2", "stco", "co64", "stss"};
                for (const BoxBytes& table : Children(information)) {
                    if (kWritten.count(table.strType) == 0) {
                        lines.push_back(line("trak/minf/stbl/", table));
                    }
                }
            }
        }
        // The order of the movie's own children is the writer's.
        std::sort(movie.begin(), movie.end());
        lines.insert(lines.end(), movie.begin(), movie.end());
    }
    return lines;
}

// Whatever the input holds that the copy does not write from the samples
// comes out as it was (of a cut-off file, fitted to the samples kept): sample
// groups, dependency flags ("sdtp" of HEVC), QuickTime's handlers and its
// "wide", the file's own "meta" and "uuid" boxes; no initial object
// descriptor where the input had none; the movie box where the input had it.
TEST_P(RemuxFixture, TheCopyKeepsTheBoxesItDoesNotRewrite)
{
    EXPECT_EQ(FirstDifference(KeptBoxes(m_strIn, !m_bCut), KeptBoxes(m_strOut, !m_bCut)), "");
}

// The chunks of every track, as the input's: the interleaving of the tracks
// and the chunks of PCM (a thousand samples and more each) included.
TEST_P(RemuxFixture, TheChunksAreThoseOfTheInput)
{
    if (m_bCut) {
        GTEST_SKIP() << "the copy of a cut-off file has only the samples kept";
    }
    auto chunks = [](const std::string& strFile) {
        std::vector<std::vector<uint32_t>> tracks;
        MP4Err err = MP4ErrNone;
        FilePtr file = OpenMovie(strFile, &err);
        uint32_t ui32Tracks = 0;
        EXPECT_EQ(err, MP4ErrNone);
        EXPECT_EQ(file->GetTrackCount(&ui32Tracks), MP4ErrNone);
        for (uint32_t t = 1; t <= ui32Tracks; ++t) {
            CMp4Track* pTrack = nullptr;
            EXPECT_EQ(file->GetTrack(t, &pTrack), MP4ErrNone);
            uint32_t ui32Count = 0;
            EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
            tracks.emplace_back();
            for (uint32_t n = 1; n <= ui32Count;) {
                uint32_t ui32Chunk = 0, ui32Following = 0;
                EXPECT_EQ(pTrack->GetSampleChunk(n, &ui32Chunk, nullptr, &ui32Following),
                          MP4ErrNone);
                tracks.back().push_back(ui32Following);
                n += ui32Following > 0 ? ui32Following : 1;
            }
            EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
        }
        return tracks;
    };
    EXPECT_EQ(chunks(m_strOut), chunks(m_strIn));
}

std::string ParamName(const testing::TestParamInfo<std::string>& info)
{
    return FixtureTestName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RemuxFixture, testing::ValuesIn(RemuxedFixtures()), ParamName);

// Runs mp4tool COMMAND IN OUT: its exit status, and what it said on
// standard error.
int CopyWith(const std::string& strCommand, const std::string& strIn, const std::string& strOut,
             std::string* pstrErr)
{
    return RunCommand(Tool(strCommand + " " + Quoted(strIn) + " " + Quoted(strOut)), nullptr,
                      pstrErr);
}

// Every sample as the library reads it, and whether its bytes are in the
// file; per track.
struct SampleRow {
    uint32_t ui32Size = 0;
    uint64_t ui64Decode = 0, ui64Composition = 0;
    bool bSync = false;
    bool bInFile = true;
    bool operator==(const SampleRow& other) const
    {
        return ui32Size == other.ui32Size && ui64Decode == other.ui64Decode &&
               ui64Composition == other.ui64Composition && bSync == other.bSync;
    }
};

std::vector<std::vector<SampleRow>> LibrarySamples(const std::string& strFile)
{
    std::vector<std::vector<SampleRow>> tracks;
    MP4Err err = MP4ErrNone;
    FilePtr file = OpenMovie(strFile, &err);
    EXPECT_EQ(err, MP4ErrNone) << strFile;
    uint32_t ui32Tracks = 0;
    if (err != MP4ErrNone || file->GetTrackCount(&ui32Tracks) != MP4ErrNone) {
        return tracks;
    }
    for (uint32_t t = 1; t <= ui32Tracks; ++t) {
        CMp4Track* pTrack = nullptr;
        EXPECT_EQ(file->GetTrack(t, &pTrack), MP4ErrNone);
        uint32_t ui32Count = 0;
        EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
        tracks.emplace_back();
        for (uint32_t n = 1; n <= ui32Count; ++n) {
            SampleRow row;
            uint32_t bSync = 0;
            EXPECT_EQ(pTrack->GetSampleSize(n, &row.ui32Size), MP4ErrNone);
            EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &row.ui64Decode), MP4ErrNone);
            EXPECT_EQ(pTrack->GetSampleCompositionTime(n, &row.ui64Composition), MP4ErrNone);
            EXPECT_EQ(pTrack->IsSyncSample(n, &bSync), MP4ErrNone);
            EXPECT_EQ(static_cast<CMp4TrackImpl*>(pTrack)->IsSampleInFile(n, &row.bInFile),
                      MP4ErrNone);
            row.bSync = bSync != 0;
            tracks.back().push_back(row);
        }
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    }
    return tracks;
}

// The edits of a track: (segment duration, media time) pairs.
std::vector<std::pair<uint64_t, int64_t>> Edits(const std::string& strFile, uint32_t ui32Track,
                                                uint32_t* pui32MovieScale = nullptr)
{
    std::vector<std::pair<uint64_t, int64_t>> edits;
    MP4Err err = MP4ErrNone;
    FilePtr file = OpenMovie(strFile, &err);
    CMp4Track* pTrack = nullptr;
    if (err != MP4ErrNone || file->GetTrack(ui32Track, &pTrack) != MP4ErrNone) {
        ADD_FAILURE() << strFile;
        return edits;
    }
    if (pui32MovieScale != nullptr) {
        EXPECT_EQ(file->GetTimeScale(pui32MovieScale), MP4ErrNone);
    }
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetEditCount(&ui32Count), MP4ErrNone);
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        uint64_t ui64Duration = 0;
        int64_t i64MediaTime = 0;
        int16_t i16Integer = 0, i16Fraction = 0;
        EXPECT_EQ(pTrack->GetEdit(i, &ui64Duration, &i64MediaTime, &i16Integer, &i16Fraction),
                  MP4ErrNone);
        edits.push_back({ui64Duration, i64MediaTime});
    }
    EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    return edits;
}

// Where the ui32Occurrence-th box of a type starts in a file's bytes, found
// by its type.
size_t FindBox(const Bytes& file, const char* pszType, int iOccurrence)
{
    size_t at = 0;
    for (int i = 0; i < iOccurrence; ++i) {
        at = size_t(std::search(file.begin() + std::ptrdiff_t(i == 0 ? 0 : at + 1), file.end(),
                                pszType, pszType + 4) -
                    file.begin());
        if (at >= file.size()) {
            ADD_FAILURE() << "no " << pszType;
            return 0;
        }
    }
    return at - 4;
}

void SetBe32(Bytes* pFile, size_t at, uint32_t ui32Value)
{
    Bytes value = Be32(ui32Value);
    std::copy(value.begin(), value.end(), pFile->begin() + std::ptrdiff_t(at));
}

// A copy of the fixture (named NAME in the test's folder) in which the 32-bit
// word ui32At bytes into the iOccurrence-th box of a type is ui32Value.
std::string Patched(const std::string& strFixture, const char* pszType, int iOccurrence, size_t at,
                    uint32_t ui32Value, const std::string& strName)
{
    Bytes file = ReadFileBytes(FixturePath(strFixture));
    SetBe32(&file, FindBox(file, pszType, iOccurrence) + at, ui32Value);
    std::string strPath = TempPath(strName);
    WriteFileBytes(strPath, file);
    return strPath;
}

// A copy of the fixture in which chunk ui32Chunk of the first track lies past
// the end of the file, as in a damaged download.
std::string WithChunkPastTheEnd(const std::string& strFixture, uint32_t ui32Chunk)
{
    // Size, type, version and flags, entry count: the offsets.
    return Patched(strFixture, "stco", 1, 16 + 4 * (ui32Chunk - 1), 0x7FFFFF00,
                   "chunk-past-the-end-" + strFixture);
}

// Packets as ffprobe gives them, per stream: times, size, flags and hash,
// without what the layout or a neighbour's loss decides (position,
// duration).
std::vector<std::vector<std::string>> ProbedPackets(const std::string& strFile)
{
    std::string strWarnings;
    json probe = Ffprobe(strFile, &strWarnings);
    std::vector<std::vector<std::string>> streams;
    for (size_t i = 0; probe["packets"].contains(std::to_string(i)); ++i) {
        streams.emplace_back();
        for (const json& packet : probe["packets"][std::to_string(i)]) {
            streams.back().push_back(packet.value("pts_time", "") + " " +
                                     packet.value("dts_time", "") + " " + packet.value("size", "") +
                                     " " + packet.value("flags", "") + " " +
                                     packet.value("data_hash", ""));
        }
    }
    return streams;
}

// A GStreamer clock time ("0:00:00.083333333") in nanoseconds.
int64_t ClockTime(const std::string& strText)
{
    unsigned uHours = 0, uMinutes = 0, uSeconds = 0, uNanoseconds = 0;
    if (sscanf(strText.c_str(), "%u:%u:%u.%u", &uHours, &uMinutes, &uSeconds, &uNanoseconds) != 4) {
        return -1;
    }
    return ((int64_t(uHours) * 60 + uMinutes) * 60 + uSeconds) * 1000000000 + uNanoseconds;
}

// The number behind NAME=(guint64) in a segment's description.
int64_t SegmentField(const std::string& strEvent, const std::string& strName)
{
    size_t at = strEvent.find(" " + strName + "=(guint64)");
    return at == std::string::npos
               ? 0
               : int64_t(strtoull(strEvent.c_str() + at + strName.size() + 11, nullptr, 10));
}

// The buffers qtdemux gives per pad: size, flags and the running times of
// their presentation and decoding (the segment's base plus the time into
// it, so that an empty edit shows as the segment it makes).
std::map<std::string, std::vector<std::string>> QtdemuxBuffers(const std::string& strFile)
{
    std::map<std::string, std::vector<std::string>> pads = Qtdemux(strFile);
    for (auto& pad : pads) {
        std::vector<std::string> buffers;
        int64_t i64Base = 0, i64Start = 0;
        for (const std::string& strEntry : pad.second) {
            if (StartsWith(strEntry, "event segment ")) {
                i64Base = SegmentField(strEntry, "base");
                i64Start = SegmentField(strEntry, "start");
                continue;
            }
            if (!StartsWith(strEntry, "buffer ")) {
                continue;
            }
            size_t dts = strEntry.find("dts: "), pts = strEntry.find("pts: ");
            size_t flags = strEntry.find("flags: ");
            if (dts == std::string::npos || pts == std::string::npos ||
                flags == std::string::npos) {
                continue;
            }
            std::string strBuffer = strEntry.substr(7, strEntry.find(',') - 7);
            // In microseconds: the base and the time into the segment are
            // each rounded to nanoseconds.
            for (size_t at : {pts, dts}) {
                int64_t i64Time = i64Base + ClockTime(WordAt(strEntry, at + 5)) - i64Start;
                strBuffer += " " + std::to_string((i64Time + 500) / 1000) + " us";
            }
            // The first buffer of a segment is marked as a discontinuity
            // (GST_BUFFER_FLAG_DISCONT).
            unsigned long ulFlags = strtoul(strEntry.substr(flags + 7, 8).c_str(), nullptr, 16);
            strBuffer += " flags " + std::to_string(ulFlags & ~0x40ul);
            buffers.push_back(strBuffer);
        }
        pad.second = buffers;
    }
    return pads;
}

template <typename T>
std::vector<T> Kept(const std::vector<T>& all, const std::vector<SampleRow>& rows)
{
    std::vector<T> kept;
    for (size_t i = 0; i < all.size() && i < rows.size(); ++i) {
        if (rows[i].bInFile) {
            kept.push_back(all[i]);
        }
    }
    return kept;
}

// The copy of a damaged file has every sample whose bytes are there, each
// at the times the input gives it (to the library, to ffprobe and to
// qtdemux, whose packets are those of the whole file less the lost ones): a
// chunk lost in the middle lends its duration to the sample before it, one
// lost at the start becomes an empty edit.
TEST(Mp4ToolRemux, SamplesLostInTheMiddleOrAtTheStartLeaveTheOthersInTime)
{
    struct Case {
        const char* pszFixture;
        uint32_t ui32Chunk;
    };
    // B-frames behind an edit; a first chunk that is a sync sample.
    for (const Case& c : {Case{"h264-aac.mp4", 3}, Case{"mp4v-aac.mp4", 1}}) {
        SCOPED_TRACE(c.pszFixture);
        std::string strIn = WithChunkPastTheEnd(c.pszFixture, c.ui32Chunk);
        std::string strOut = TempPath("remuxed-lost-" + std::string(c.pszFixture));
        std::string strErr;
        ASSERT_EQ(CopyWith("remux", strIn, strOut, &strErr), 0) << strErr;
        EXPECT_NE(strErr.find(": track 1: 1 of "), std::string::npos) << strErr;
        std::vector<std::vector<SampleRow>> in = LibrarySamples(strIn);
        std::vector<std::vector<SampleRow>> out = LibrarySamples(strOut);
        ASSERT_EQ(in.size(), 2u);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], Kept(in[0], in[0]));
        EXPECT_EQ(out[1], in[1]);
        if (c.ui32Chunk == 1) {
            std::vector<std::pair<uint64_t, int64_t>> edits = Edits(strOut, 1);
            ASSERT_FALSE(edits.empty());
            EXPECT_EQ(edits[0].second, -1);
        }
        if (HaveFfprobe()) {
            std::vector<std::vector<std::string>> whole = ProbedPackets(FixturePath(c.pszFixture));
            std::vector<std::vector<std::string>> copied = ProbedPackets(strOut);
            ASSERT_EQ(copied.size(), 2u);
            EXPECT_EQ(FirstDifference(Kept(whole[0], in[0]), copied[0]), "");
            EXPECT_EQ(FirstDifference(whole[1], copied[1]), "");
        }
        if (HaveCommand("gst-launch-1.0")) {
            std::map<std::string, std::vector<std::string>> whole =
                QtdemuxBuffers(FixturePath(c.pszFixture));
            std::map<std::string, std::vector<std::string>> copied = QtdemuxBuffers(strOut);
            EXPECT_EQ(FirstDifference(Kept(whole["video_0"], in[0]), copied["video_0"]), "");
            EXPECT_EQ(FirstDifference(whole["audio_0"], copied["audio_0"]), "");
        }
    }
}

// A DASH or CMAF segment cut from the middle of a stream: its fragments'
// decode times start later than 0, each track at its own, and the copy
// starts each track there (an empty edit), in the same times for the
// library and for ffprobe.
TEST(Mp4ToolRemux, FragmentsThatStartLateKeepTheirStart)
{
    Bytes whole = ReadFileBytes(FixturePath("frag-empty-moov.mp4"));
    // Fragments address their data from their own start: the first can go.
    size_t first = FindBox(whole, "moof", 1), second = FindBox(whole, "moof", 2);
    Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(first));
    cut.insert(cut.end(), whole.begin() + std::ptrdiff_t(second), whole.end());
    std::string strIn = TempPath("late-fragments.mp4");
    WriteFileBytes(strIn, cut);
    std::string strOut = TempPath("late-fragments-remuxed.mp4");
    std::string strErr;
    ASSERT_EQ(CopyWith("remux", strIn, strOut, &strErr), 0) << strErr;
    std::vector<std::vector<SampleRow>> in = LibrarySamples(strIn);
    ASSERT_EQ(in.size(), 2u);
    ASSERT_FALSE(in[0].empty());
    EXPECT_GT(in[0][0].ui64Decode, 0u);
    EXPECT_EQ(LibrarySamples(strOut), in);
    for (uint32_t ui32Track : {1u, 2u}) {
        std::vector<std::pair<uint64_t, int64_t>> edits = Edits(strOut, ui32Track);
        ASSERT_EQ(edits.size(), 2u);
        EXPECT_EQ(edits[0].second, -1);
        EXPECT_EQ(edits[1].second, 0);
    }
    if (HaveFfprobe()) {
        std::string strWarnings;
        json probeIn = Ffprobe(strIn, &strWarnings), probeOut = Ffprobe(strOut, &strWarnings);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(probeOut["streams"][i]["start_time"], probeIn["streams"][i]["start_time"]);
        }
        EXPECT_EQ(FirstDifference(ProbedPackets(strIn)[0], ProbedPackets(strOut)[0]), "");
        EXPECT_EQ(FirstDifference(ProbedPackets(strIn)[1], ProbedPackets(strOut)[1]), "");
    }
    // (qtdemux starts a fragmented movie at its first fragment, so it has
    // no start of its own to compare with.)
}

// A step of 2^32 ticks or more (a decode time that jumps by 2^33) fits no
// sample table, and moving part of it to a neighbour would move that
// neighbour: the copy fails, naming the track and the sample, for remux and
// hint alike, and leaves no output.
TEST(Mp4ToolRemux, AStepTheTablesCannotHoldFailsNamingTheSample)
{
    FragmentedFile movie;
    TrackLayout track;
    track.trex = Trex(1, 1000, 0, kSync);
    movie.tracks = {track};
    auto fragment = [](uint32_t ui32Sequence, uint64_t ui64Decode) {
        return [ui32Sequence, ui64Decode](uint64_t ui64MoofStart, uint64_t ui64DataStart) {
            std::vector<RunSample> samples(2);
            for (RunSample& sample : samples) {
                sample.ui32Duration = 1000;
                sample.ui32Size = 10;
            }
            return MakeBox(
                "moof",
                Cat({MakeFullBox("mfhd", 0, 0, Be32(ui32Sequence)),
                     MakeBox("traf", Cat({MakeFullBox("tfhd", 0, 0x020000, Be32(1)),
                                          MakeFullBox("tfdt", 1, 0, Be64(ui64Decode)),
                                          Trun(0, 0x301, int32_t(ui64DataStart - ui64MoofStart), 0,
                                               samples)}))}));
        };
    };
    movie.fragments = {{fragment(1, 0), SampleBytes({10, 10}, 1)},
                       {fragment(2, uint64_t(1) << 33), SampleBytes({10, 10}, 3)}};
    // A codec the library keeps as bytes (the hand-made "mp4v" lacks its
    // "esds").
    Bytes bytes = movie.FileBytes();
    size_t entry = FindBox(bytes, "mp4v", 1);
    std::copy_n("vp08", 4, bytes.begin() + std::ptrdiff_t(entry + 4));
    std::string strIn = TempPath("jump-of-2-33.mp4");
    WriteFileBytes(strIn, bytes);
    std::vector<std::vector<SampleRow>> in = LibrarySamples(strIn);
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(in[0].size(), 4u);
    ASSERT_EQ(in[0][2].ui64Decode, uint64_t(1) << 33);
    for (const char* pszCommand : {"remux", "hint"}) {
        SCOPED_TRACE(pszCommand);
        std::string strOut = TempPath("jump-of-2-33-copied.mp4");
        std::string strErr;
        EXPECT_EQ(CopyWith(pszCommand, strIn, strOut, &strErr), 1);
        EXPECT_EQ(strErr, "mp4tool: " + strIn + ": track 1 (video, vp08) cannot be copied\n" +
                              "mp4tool: " + strIn + ": MP4ErrTimeOrder (13)\n" +
                              "  sample 2 lasts " + std::to_string((uint64_t(1) << 33) - 1000) +
                              " ticks; a sample table holds at most 4294967295\n");
        EXPECT_FALSE(std::filesystem::exists(strOut));
    }
}

// An empty sample (which ffprobe reads and FFmpeg copies) is copied as it
// is; its hint sample would send nothing, so there is none.
TEST(Mp4ToolRemux, AnEmptySampleIsCopiedAsItIs)
{
    // The last sample of a chunk (one per chunk in this track: sample 2):
    // emptying it moves no other sample.
    std::string strIn = Patched("mp4v-aac.mp4", "stsz", 1, 20 + 4, 0, "empty-sample.mp4");
    std::vector<std::vector<SampleRow>> in = LibrarySamples(strIn);
    ASSERT_EQ(in.size(), 2u);
    ASSERT_EQ(in[0][1].ui32Size, 0u);
    std::string strOut = TempPath("empty-sample-remuxed.mp4");
    std::string strErr;
    ASSERT_EQ(CopyWith("remux", strIn, strOut, &strErr), 0) << strErr;
    EXPECT_EQ(strErr, "");
    EXPECT_EQ(LibrarySamples(strOut), in);
    if (HaveFfprobe()) {
        EXPECT_EQ(ProbedPackets(strOut), ProbedPackets(strIn));
    }
    std::string strHinted = TempPath("empty-sample-hinted.mp4");
    ASSERT_EQ(CopyWith("hint", strIn, strHinted, &strErr), 0) << strErr;
    std::vector<std::vector<SampleRow>> hinted = LibrarySamples(strHinted);
    ASSERT_GE(hinted.size(), 3u);
    EXPECT_EQ(hinted[0], in[0]);
    EXPECT_EQ(hinted[2].size(), in[0].size() - 1);
}

// An edit whose media time is -2 or below means nothing; players show
// nothing for it, as for an empty edit, and so does the copy, with a note.
TEST(Mp4ToolRemux, AnEditBelowMinusOneIsCopiedAsAnEmptyEdit)
{
    // Size, type, version and flags, entry count, segment duration: the
    // media time.
    std::string strIn = Patched("mp4v-aac.mp4", "elst", 2, 20, 0xFFFFFFFE, "bad-edit.mp4");
    std::string strOut = TempPath("bad-edit-remuxed.mp4");
    std::string strErr;
    ASSERT_EQ(CopyWith("remux", strIn, strOut, &strErr), 0) << strErr;
    EXPECT_EQ(strErr, "mp4tool: " + strIn +
                          ": track 2: edit 1 starts at media time -2, which means nothing: copied "
                          "as an empty edit\n");
    std::vector<std::pair<uint64_t, int64_t>> in = Edits(strIn, 2), out = Edits(strOut, 2);
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(in[0].second, -2);
    EXPECT_EQ(out[0], std::make_pair(in[0].first, int64_t(-1)));
}

// A cut-off file: the movie header, each track header and each track's
// edit last as long as the samples kept, so that the streams and the movie
// agree (to ffprobe, the format as long as its longest stream).
TEST(Mp4ToolRemux, ACutOffCopyLastsAsLongAsTheSamplesItKeeps)
{
    std::string strOut = TempPath("cut-durations.mp4");
    std::string strIn = FixturePath("faststart-cut.mp4");
    std::string strErr;
    ASSERT_EQ(CopyWith("remux", strIn, strOut, &strErr), 0) << strErr;
    std::vector<std::vector<SampleRow>> kept = LibrarySamples(strOut);
    ASSERT_EQ(kept.size(), 2u);
    MP4Err err = MP4ErrNone;
    FilePtr file = OpenMovie(strOut, &err);
    ASSERT_EQ(err, MP4ErrNone);
    uint32_t ui32MovieScale = 0;
    ASSERT_EQ(file->GetTimeScale(&ui32MovieScale), MP4ErrNone);
    uint64_t ui64Longest = 0;
    for (uint32_t t = 1; t <= 2; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->GetTrack(t, &pTrack), MP4ErrNone);
        uint32_t ui32MediaScale = 0, ui32Last = 0;
        uint64_t ui64Duration = 0, ui64Media = 0;
        ASSERT_EQ(pTrack->GetTimeScale(&ui32MediaScale), MP4ErrNone);
        ASSERT_EQ(pTrack->GetDuration(&ui64Duration), MP4ErrNone);
        ASSERT_EQ(pTrack->GetMediaDuration(&ui64Media), MP4ErrNone);
        ASSERT_EQ(pTrack->GetSampleDuration(uint32_t(kept[t - 1].size()), &ui32Last), MP4ErrNone);
        EXPECT_EQ(ui64Media, kept[t - 1].back().ui64Decode + ui32Last);
        // One edit (the priming or the B-frame delay skipped), ending with the
        // samples.
        std::vector<std::pair<uint64_t, int64_t>> edits = Edits(strOut, t);
        ASSERT_EQ(edits.size(), 1u);
        uint64_t ui64Shown = (ui64Media - uint64_t(edits[0].second)) * ui32MovieScale;
        EXPECT_EQ(edits[0].first, (ui64Shown + ui32MediaScale - 1) / ui32MediaScale);
        EXPECT_EQ(ui64Duration, edits[0].first);
        ui64Longest = std::max(ui64Longest, ui64Duration);
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    }
    CBox* pMovie = nullptr;
    CBox* pHeader = nullptr;
    ASSERT_EQ(static_cast<CMp4FileImpl*>(file.get())
                  ->GetBoxList()
                  ->FindBox(Mp4FourCC("moov"), &pMovie, 1),
              MP4ErrNone);
    ASSERT_EQ(static_cast<CContainerBox*>(pMovie)->FindChild(Mp4FourCC("mvhd"), &pHeader, 1),
              MP4ErrNone);
    EXPECT_EQ(static_cast<CMovieHeaderBox*>(pHeader)->m_ui64Duration, ui64Longest);
    if (HaveFfprobe()) {
        std::string strWarnings;
        json probe = Ffprobe(strOut, &strWarnings);
        double dLongest = 0;
        for (const json& stream : probe["streams"]) {
            dLongest = std::max(dLongest, std::stod(stream.value("duration", "0")));
        }
        EXPECT_NEAR(std::stod(probe["format"].value("duration", "0")), dLongest, 0.001);
        EXPECT_LT(dLongest, 1.5);
    }
}

// The reordered frames of a fragmented track are shown after the last one
// decoded: the copy lasts until the last is shown, so that players play
// every frame (GStreamer ends the presentation with the track).
TEST(Mp4ToolRemux, ADefragmentedTrackLastsUntilItsLastFrameIsShown)
{
    std::string strIn = FixturePath("frag-bframes.mp4");
    std::string strOut = TempPath("frag-bframes-remuxed.mp4");
    std::string strErr;
    ASSERT_EQ(CopyWith("remux", strIn, strOut, &strErr), 0) << strErr;
    // When the last frame is shown: the input's frames last until the next
    // is decoded, the last as long as the one before.
    std::vector<std::vector<SampleRow>> in = LibrarySamples(strIn);
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(in[0].size(), 25u);
    uint64_t ui64Step = in[0][24].ui64Decode - in[0][23].ui64Decode, ui64Shown = 0;
    for (size_t i = 0; i < 25; ++i) {
        uint64_t ui64Next = i + 1 < 25 ? in[0][i + 1].ui64Decode : in[0][i].ui64Decode + ui64Step;
        ui64Shown = std::max(ui64Shown, in[0][i].ui64Composition + ui64Next - in[0][i].ui64Decode);
    }
    EXPECT_GT(ui64Shown, in[0][24].ui64Decode + ui64Step);
    EXPECT_EQ(LibrarySamples(strOut), in);
    MP4Err err = MP4ErrNone;
    FilePtr file = OpenMovie(strOut, &err);
    ASSERT_EQ(err, MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(file->GetTrack(1, &pTrack), MP4ErrNone);
    uint32_t ui32MovieScale = 0, ui32MediaScale = 0;
    uint64_t ui64Duration = 0, ui64Media = 0;
    ASSERT_EQ(file->GetTimeScale(&ui32MovieScale), MP4ErrNone);
    ASSERT_EQ(pTrack->GetTimeScale(&ui32MediaScale), MP4ErrNone);
    ASSERT_EQ(pTrack->GetDuration(&ui64Duration), MP4ErrNone);
    ASSERT_EQ(pTrack->GetMediaDuration(&ui64Media), MP4ErrNone);
    EXPECT_EQ(ui64Media, ui64Shown);
    EXPECT_GE(ui64Duration * ui32MediaScale, ui64Shown * ui32MovieScale);
    EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    if (HaveGstreamer({"qtdemux", "avdec_h264"})) {
        for (const std::string& strFile : {strIn, strOut}) {
            std::string strLog;
            RunCommand(
                "GST_DEBUG=identity:7 GST_DEBUG_NO_COLOR=1 timeout 30 gst-launch-1.0 -q "
                "filesrc location=" +
                    Quoted(strFile) + " ! qtdemux ! avdec_h264 ! identity silent=false ! fakesink",
                nullptr, &strLog);
            size_t nFrames = 0;
            for (size_t at = strLog.find(" chain "); at != std::string::npos;
                 at = strLog.find(" chain ", at + 1)) {
                ++nFrames;
            }
            EXPECT_EQ(nFrames, 25u) << strFile;
        }
    }
}

// The movie box stands where the input had it, or where --faststart and
// --no-faststart put it; the media data moves behind it with its chunk
// offsets, so that the samples are the same to the library and to ffprobe,
// and MediaInfo finds the file streamable or not.
TEST(Mp4ToolRemux, TheMovieBoxGoesWhereTheInputHadItOrWhereAsked)
{
    struct Case {
        const char* pszCommand;
        const char* pszFixture;
        bool bFirst;
    };
    const Case kCases[] = {
        {"remux", "faststart.mp4", true},
        {"remux --no-faststart", "faststart.mp4", false},
        {"remux", "h264-aac.mp4", false},
        {"remux --faststart", "h264-aac.mp4", true},
        {"hint --faststart", "h264-aac.mp4", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pszCommand) + " " + c.pszFixture);
        std::string strIn = FixturePath(c.pszFixture);
        std::string strOut = TempPath("layout.mp4");
        std::string strErr;
        ASSERT_EQ(CopyWith(c.pszCommand, strIn, strOut, &strErr), 0) << strErr;
        std::vector<std::string> kept = KeptBoxes(strOut, false);
        EXPECT_NE(std::find(kept.begin(), kept.end(),
                            c.bFirst ? "movie before the media" : "movie after the media"),
                  kept.end());
        std::vector<std::vector<SampleRow>> in = LibrarySamples(strIn);
        std::vector<std::vector<SampleRow>> out = LibrarySamples(strOut);
        ASSERT_GE(out.size(), in.size());
        out.resize(in.size());
        EXPECT_EQ(out, in);
        if (HaveFfprobe()) {
            std::vector<std::vector<std::string>> packets = ProbedPackets(strOut);
            packets.resize(2);
            EXPECT_EQ(packets, ProbedPackets(strIn));
        }
        if (HaveCommand("mediainfo")) {
            json general = MediaInfo(strOut)[0];
            EXPECT_EQ(general.value("IsStreamable", ""), c.bFirst ? "Yes" : "No");
        }
    }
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
