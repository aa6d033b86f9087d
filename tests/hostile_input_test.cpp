// Damaged copies of every fixture, each opened and read completely through the
// public interface (open, dump, every track, every sample, every hint track):
// the answer may be any failure, never a crash, a sanitizer report or a hang.
// The damage follows the box tree of the fixture: files cut short, boxes cut
// short with their ancestors shrunk to match (so that each box's own read meets
// the short payload), sizes, types, versions and table counts overwritten, and
// single bytes flipped inside descriptors and hint samples.
#include <fcntl.h>
#include <stdio.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "fuzz/ReadEverything.h"
#include "hint/RtpPacketAssembler.h"

namespace {

// Sends stdout to the null device while it lives, so that the dumps of
// thousands of damaged files cost no more than their formatting.
class DiscardStdout {
public:
    DiscardStdout()
    {
        fflush(stdout);
#ifdef _WIN32
        m_iSaved = _dup(_fileno(stdout));
        int iNull = _open("NUL", _O_WRONLY);
        if (iNull >= 0) {
            _dup2(iNull, _fileno(stdout));
            _close(iNull);
        }
#else
        m_iSaved = dup(fileno(stdout));
        int iNull = open("/dev/null", O_WRONLY);
        if (iNull >= 0) {
            dup2(iNull, fileno(stdout));
            close(iNull);
        }
#endif
    }
    ~DiscardStdout()
    {
        fflush(stdout);
        if (m_iSaved >= 0) {
#ifdef _WIN32
            _dup2(m_iSaved, _fileno(stdout));
            _close(m_iSaved);
#else
            dup2(m_iSaved, fileno(stdout));
            close(m_iSaved);
#endif
        }
    }
    DiscardStdout(const DiscardStdout&) = delete;
    DiscardStdout& operator=(const DiscardStdout&) = delete;

private:
    int m_iSaved = -1;
};

uint32_t GetBe32(const Bytes& bytes, size_t nOffset)
{
    return (uint32_t(bytes[nOffset]) << 24) | (uint32_t(bytes[nOffset + 1]) << 16) |
           (uint32_t(bytes[nOffset + 2]) << 8) | uint32_t(bytes[nOffset + 3]);
}

void PutBe32(Bytes* pBytes, size_t nOffset, uint32_t ui32Value)
{
    for (int i = 0; i < 4; ++i) {
        (*pBytes)[nOffset + size_t(i)] = uint8_t(ui32Value >> (24 - 8 * i));
    }
}

uint32_t Code(const char* pszCode)
{
    return (uint32_t(uint8_t(pszCode[0])) << 24) | (uint32_t(uint8_t(pszCode[1])) << 16) |
           (uint32_t(uint8_t(pszCode[2])) << 8) | uint32_t(uint8_t(pszCode[3]));
}

// One box of a fixture, found by walking its bytes independently of the
// library (only what the damage needs: where headers, payloads and counts are).
struct BoxAt {
    size_t nOffset = 0;
    size_t nSize = 0;
    size_t nHeader = 8;  // 16 with a 64-bit size
    uint32_t ui32Type = 0;
    uint32_t ui32Parent = 0;
    std::vector<size_t> ancestors;  // indexes into the walk, outermost first
};

bool IsContainer(uint32_t ui32Type)
{
    static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl",
                                              "dinf", "udta", "edts", "tref", "hnti",
                                              "mvex", "moof", "traf"};
    for (const char* pszCode : kContainers) {
        if (Code(pszCode) == ui32Type) {
            return true;
        }
    }
    return false;
}

// Bytes between a sample entry's header and its first child box.
size_t EntryFieldBytes(uint32_t ui32Type)
{
    if (ui32Type == Code("mp4v") || ui32Type == Code("s263")) {
        return 78;
    }
    if (ui32Type == Code("mp4a") || ui32Type == Code("samr") || ui32Type == Code("sawb")) {
        return 28;
    }
    if (ui32Type == Code("mp4s")) {
        return 8;
    }
    if (ui32Type == Code("rtp ")) {
        return 16;
    }
    return 0;
}

void Walk(const Bytes& bytes, size_t nStart, size_t nEnd, uint32_t ui32Parent,
          std::vector<size_t> ancestors, std::vector<BoxAt>* pBoxes)
{
    size_t nOffset = nStart;
    while (nOffset + 8 <= nEnd) {
        BoxAt box;
        box.nOffset = nOffset;
        box.nSize = GetBe32(bytes, nOffset);
        box.ui32Type = GetBe32(bytes, nOffset + 4);
        box.ui32Parent = ui32Parent;
        box.ancestors = ancestors;
        if (box.nSize == 1 && nOffset + 16 <= nEnd) {
            box.nSize = size_t((uint64_t(GetBe32(bytes, nOffset + 8)) << 32) |
                               GetBe32(bytes, nOffset + 12));
            box.nHeader = 16;
        } else if (box.nSize == 0) {
            box.nSize = nEnd - nOffset;
        }
        if (box.nSize < box.nHeader || box.nSize > nEnd - nOffset) {
            return;
        }
        size_t nIndex = pBoxes->size();
        pBoxes->push_back(box);
        std::vector<size_t> inner = ancestors;
        inner.push_back(nIndex);
        size_t nPayload = nOffset + box.nHeader;
        size_t nBoxEnd = nOffset + box.nSize;
        if (IsContainer(box.ui32Type)) {
            Walk(bytes, nPayload, nBoxEnd, box.ui32Type, inner, pBoxes);
        } else if (box.ui32Type == Code("stsd") && nPayload + 8 <= nBoxEnd) {
            Walk(bytes, nPayload + 8, nBoxEnd, box.ui32Type, inner, pBoxes);
        } else if (ui32Parent == Code("stsd") && EntryFieldBytes(box.ui32Type) > 0 &&
                   nPayload + EntryFieldBytes(box.ui32Type) <= nBoxEnd) {
            Walk(bytes, nPayload + EntryFieldBytes(box.ui32Type), nBoxEnd, box.ui32Type, inner,
                 pBoxes);
        }
        nOffset = nBoxEnd;
    }
}

std::vector<BoxAt> WalkBoxes(const Bytes& bytes)
{
    std::vector<BoxAt> boxes;
    Walk(bytes, 0, bytes.size(), 0, {}, &boxes);
    return boxes;
}

// Tables whose 32-bit entry count follows version and flags, with the
// payload offset of the count.
bool CountOffset(uint32_t ui32Type, size_t* pnOffset)
{
    static const char* const kAfterFlags[] = {"stts", "ctts", "stsc", "stco", "co64",
                                              "stss", "elst", "stsd", "dref"};
    for (const char* pszCode : kAfterFlags) {
        if (Code(pszCode) == ui32Type) {
            *pnOffset = 4;
            return true;
        }
    }
    if (ui32Type == Code("stsz")) {
        *pnOffset = 8;  // after the sample size
        return true;
    }
    return false;
}

bool IsFullBox(uint32_t ui32Type)
{
    static const char* const kFullBoxes[] = {
        "mvhd", "tkhd", "mdhd", "hdlr", "elst", "stts", "ctts", "stsc", "stsz", "stco", "co64",
        "stss", "stsd", "dref", "url ", "urn ", "esds", "iods", "vmhd", "smhd", "hmhd", "cprt"};
    for (const char* pszCode : kFullBoxes) {
        if (Code(pszCode) == ui32Type) {
            return true;
        }
    }
    return false;
}

// The server side of the hint tracks: every track offered to the packet
// assembler, every packet of a hint track assembled and its bytes read.
void AssembleEveryHintTrack(const std::string& strPath)
{
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    uint32_t ui32Tracks = 0;
    if (pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4) == MP4ErrNone &&
        pFile->GetTrackCount(&ui32Tracks) == MP4ErrNone) {
        for (uint32_t ui32Track = 1; ui32Track <= ui32Tracks; ++ui32Track) {
            CRtpPacketAssembler assembler;
            if (assembler.Open(pFile, ui32Track, 1) != MP4ErrNone) {
                continue;
            }
            CRtpAssembledPacket packet;
            uint32_t ui32Sum = 0;
            for (uint32_t n = 0; n < 4096 && assembler.NextPacket(&packet) == MP4ErrNone; ++n) {
                for (uint32_t i = 0; i < packet.ui32Size; ++i) {
                    ui32Sum += packet.pData[i];
                }
            }
            EXPECT_EQ(assembler.Close(), MP4ErrNone) << ui32Sum;
        }
        EXPECT_EQ(pFile->Close(), MP4ErrNone);
    }
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

class HostileInput : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        m_original = ReadFileBytes(FixturePath(GetParam()));
        ASSERT_GT(m_original.size(), 64u);
        m_boxes = WalkBoxes(m_original);
        ASSERT_FALSE(m_boxes.empty());
        m_strPath = TempPath(std::string("hostile-") + GetParam());
    }

    // Reads the damaged bytes completely; the result only has to be an
    // answer of the interface.
    ReadSummary Read(const Bytes& bytes)
    {
        // Under Wine every file operation costs a trip to the server, so the
        // Windows run reads every fourth copy; the code under test is the
        // same, and the sanitizer build reads them all.
        if (kThinning > 1 && m_ui32Seen++ % kThinning != 0) {
            return ReadSummary();
        }
        WriteFileBytes(m_strPath, bytes);
        ReadLimits limits;
        limits.ui64MaxSampleBuffer = bytes.size() + 16;
        ReadSummary summary;
        {
            DiscardStdout discard;
            summary = ReadEverything(m_strPath.c_str(), limits);
        }
        EXPECT_LE(uint32_t(summary.openErr), uint32_t(MP4ErrNoSystemsTracks));
        EXPECT_LE(summary.ui64SamplesRead, summary.ui64SamplesClaimed);
        if (m_bAssemble) {
            AssembleEveryHintTrack(m_strPath);
        }
        ++m_ui32Variants;
        return summary;
    }

    // The walk index of the first top-level box of the type, SIZE_MAX
    // without one.
    size_t FindTopLevel(const char* pszType) const
    {
        for (size_t i = 0; i < m_boxes.size(); ++i) {
            if (m_boxes[i].ancestors.empty() && m_boxes[i].ui32Type == Code(pszType)) {
                return i;
            }
        }
        return SIZE_MAX;
    }

    // The file as it is, with every box containing nCut (and the file) ending
    // there: the innermost box meets its end in the middle of its payload.
    Bytes ShrinkAt(size_t nCut) const
    {
        Bytes bytes(m_original.begin(), m_original.begin() + ptrdiff_t(nCut));
        for (const BoxAt& box : m_boxes) {
            if (box.nOffset < nCut && nCut < box.nOffset + box.nSize && box.nHeader == 8 &&
                box.nOffset + 4 <= nCut) {
                PutBe32(&bytes, box.nOffset, uint32_t(nCut - box.nOffset));
            }
        }
        return bytes;
    }

    Bytes m_original;
    std::vector<BoxAt> m_boxes;
    std::string m_strPath;
    uint32_t m_ui32Variants = 0;
    uint32_t m_ui32Seen = 0;
    // Also send the copies through the RTP packet assembler.
    bool m_bAssemble = false;
#ifdef _WIN32
    static constexpr uint32_t kThinning = 4;
#else
    static constexpr uint32_t kThinning = 1;
#endif
};

TEST_P(HostileInput, IntactFixtureReadsEverySample)
{
    ReadSummary summary = Read(m_original);
    EXPECT_EQ(summary.openErr, MP4ErrNone);
    EXPECT_EQ(summary.ui32TracksOpened, summary.ui32Tracks);
    // A cut-off download ("-cut" fixtures) lacks the samples past its end,
    // and only those: each of them fails once, when it is read.
    if (GetParam().find("-cut.") != std::string::npos) {
        EXPECT_LT(summary.ui64SamplesRead, summary.ui64SamplesClaimed);
        EXPECT_EQ(summary.ui64SamplesRead + summary.ui64SampleFailures, summary.ui64SamplesClaimed);
    } else {
        EXPECT_EQ(summary.ui64SamplesRead, summary.ui64SamplesClaimed);
        EXPECT_EQ(summary.ui64SampleFailures, 0u);
    }
    EXPECT_EQ(summary.ui64Inconsistencies, 0u) << summary.strFirstInconsistency;
}

TEST_P(HostileInput, CutShortAnywhere)
{
    std::set<size_t> cuts;
    for (size_t i = 0; i <= 64; ++i) {
        cuts.insert(i);
    }
    // Around every top-level header, and a spread over the rest of the file.
    for (const BoxAt& box : m_boxes) {
        if (box.ancestors.empty()) {
            for (size_t i = 0; i <= 24 && box.nOffset + i <= m_original.size(); ++i) {
                cuts.insert(box.nOffset + i);
            }
            cuts.insert(box.nOffset + box.nSize - 1);
        }
    }
    for (size_t i = 1; i < 48; ++i) {
        cuts.insert(m_original.size() * i / 48);
    }
    for (size_t nCut : cuts) {
        if (nCut < m_original.size()) {
            Bytes bytes(m_original.begin(), m_original.begin() + ptrdiff_t(nCut));
            Read(bytes);
        }
    }
    EXPECT_GT(m_ui32Variants * kThinning, 64u);
}

// Cutting the file inside the movie box only ever meets the movie box's own
// header; shrinking the enclosing boxes with it lets every box inside meet a
// payload that ends early, at every byte of its fields and counts.
TEST_P(HostileInput, BoxesInsideTheMovieEndEarly)
{
    size_t nMovie = FindTopLevel("moov");
    ASSERT_NE(nMovie, SIZE_MAX);
    const BoxAt& movie = m_boxes[nMovie];
    size_t nMovieEnd = movie.nOffset + movie.nSize;
    std::set<size_t> cuts;
    for (const BoxAt& box : m_boxes) {
        if (box.nOffset < movie.nOffset || box.nOffset >= nMovieEnd) {
            continue;
        }
        // Headers, versions, counts and the first entries byte by byte; the
        // last bytes of each box; a stride through long payloads.
        for (size_t i = 0; i < 24 && i < box.nSize; ++i) {
            cuts.insert(box.nOffset + i);
        }
        for (size_t i = 1; i <= 4 && i < box.nSize; ++i) {
            cuts.insert(box.nOffset + box.nSize - i);
        }
        for (size_t i = 24; i < box.nSize; i += 41) {
            cuts.insert(box.nOffset + i);
        }
    }
    for (size_t nCut : cuts) {
        Read(ShrinkAt(nCut));
    }
    // The media data ending early, where it comes after the movie: samples
    // that pass the end of the file. (Chunk offsets past the end, for the
    // other layout, are among the overwritten fields.)
    size_t nData = FindTopLevel("mdat");
    if (nData != SIZE_MAX && m_boxes[nData].nOffset > movie.nOffset) {
        const BoxAt& data = m_boxes[nData];
        for (size_t i = 1; i < 12; ++i) {
            Read(ShrinkAt(data.nOffset + data.nHeader + (data.nSize - data.nHeader) * i / 12));
        }
    }
    EXPECT_GT(m_ui32Variants * kThinning, 100u);
}

TEST_P(HostileInput, HeaderFieldsOverwritten)
{
    for (const BoxAt& box : m_boxes) {
        size_t nSizeField = box.nOffset;
        uint32_t ui32Size = GetBe32(m_original, nSizeField);
        // To the end of the file, a 64-bit size, smaller than a header, one
        // byte short and over, and far past the parent.
        const uint32_t kSizes[] = {0, 1, 7, ui32Size - 1, ui32Size + 1, 0xFFFFFFFF};
        for (uint32_t ui32NewSize : kSizes) {
            Bytes bytes = m_original;
            PutBe32(&bytes, nSizeField, ui32NewSize);
            Read(bytes);
        }
        // A type byte changed: the box becomes one the factory does not
        // know, or another one it does.
        Bytes renamed = m_original;
        renamed[box.nOffset + 4] ^= 0x20;
        Read(renamed);
        size_t nPayload = box.nOffset + box.nHeader;
        if (IsFullBox(box.ui32Type) && box.nSize >= box.nHeader + 4) {
            for (uint8_t ui8Version : {uint8_t(1), uint8_t(0xFF)}) {
                Bytes bytes = m_original;
                bytes[nPayload] = ui8Version;
                Read(bytes);
            }
            Bytes flagged = m_original;
            flagged[nPayload + 3] ^= 0xFF;
            Read(flagged);
        }
        size_t nCount = 0;
        if (CountOffset(box.ui32Type, &nCount) && box.nSize >= box.nHeader + nCount + 4) {
            uint32_t ui32Count = GetBe32(m_original, nPayload + nCount);
            // Counts that overflow 32-bit products of the entry sizes (4, 8,
            // 12, 16 bytes) as well as plain off-by-one claims.
            const uint32_t kCounts[] = {0,          ui32Count - 1, ui32Count + 1,
                                        0x15555556, 0x40000000,    0xFFFFFFFF};
            for (uint32_t ui32NewCount : kCounts) {
                Bytes bytes = m_original;
                PutBe32(&bytes, nPayload + nCount, ui32NewCount);
                Read(bytes);
            }
        }
        if (box.ui32Type == Code("stsz") && box.nSize >= box.nHeader + 12) {
            // One size for every sample, with the table still present.
            for (uint32_t ui32Fixed : {1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
                Bytes bytes = m_original;
                PutBe32(&bytes, nPayload + 4, ui32Fixed);
                Read(bytes);
            }
        }
        if ((box.ui32Type == Code("stco") || box.ui32Type == Code("stsc") ||
             box.ui32Type == Code("stts") || box.ui32Type == Code("ctts")) &&
            box.nSize >= box.nHeader + 12) {
            // The first entry's first field: chunk offsets past the file,
            // chunk numbers and sample counts of 0 and of the largest value.
            for (uint32_t ui32Value : {0u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
                Bytes bytes = m_original;
                PutBe32(&bytes, nPayload + 8, ui32Value);
                Read(bytes);
            }
        }
    }
    EXPECT_GT(m_ui32Variants * kThinning, 100u);
}

// The bytes that the library parses below the box level: every byte of each
// "esds" and "iods" payload (and of the small "d263" and "damr" boxes), and of
// the first sample of each hint track, whose copies the packet assembler reads
// too.
TEST_P(HostileInput, DescriptorAndHintSampleBytesFlipped)
{
    std::vector<std::pair<size_t, size_t>> ranges;
    for (const BoxAt& box : m_boxes) {
        if (box.ui32Type == Code("esds") || box.ui32Type == Code("iods") ||
            box.ui32Type == Code("d263") || box.ui32Type == Code("damr")) {
            ranges.emplace_back(box.nOffset + box.nHeader, box.nOffset + box.nSize);
        }
    }
    // Hint samples: the first chunk offset and first sample size of each
    // track whose sample description holds an "rtp " entry.
    for (size_t i = 0; i < m_boxes.size(); ++i) {
        if (m_boxes[i].ui32Type != Code("rtp ") || m_boxes[i].ui32Parent != Code("stsd")) {
            continue;
        }
        size_t nTrack = m_boxes[i].ancestors.size() >= 5
                            ? m_boxes[i].ancestors[m_boxes[i].ancestors.size() - 5]
                            : SIZE_MAX;
        if (nTrack == SIZE_MAX || m_boxes[nTrack].ui32Type != Code("trak")) {
            continue;
        }
        size_t nFirstOffset = 0;
        size_t nFirstSize = 0;
        for (const BoxAt& box : m_boxes) {
            bool bInTrack = std::find(box.ancestors.begin(), box.ancestors.end(), nTrack) !=
                            box.ancestors.end();
            size_t nPayload = box.nOffset + box.nHeader;
            if (!bInTrack || box.nSize < box.nHeader + 12) {
                continue;
            }
            if (box.ui32Type == Code("stco")) {
                nFirstOffset = GetBe32(m_original, nPayload + 8);
            } else if (box.ui32Type == Code("stsz")) {
                nFirstSize = GetBe32(m_original, nPayload + 4);
                if (nFirstSize == 0 && box.nSize >= box.nHeader + 16) {
                    nFirstSize = GetBe32(m_original, nPayload + 12);
                }
            }
        }
        if (nFirstOffset > 0 && nFirstSize > 0 && nFirstOffset + nFirstSize <= m_original.size()) {
            ranges.emplace_back(nFirstOffset, nFirstOffset + nFirstSize);
            m_bAssemble = true;
        }
    }
    if (ranges.empty()) {
        GTEST_SKIP() << "no descriptors, codec boxes or hint samples in " << GetParam();
    }
    for (const auto& range : ranges) {
        for (size_t nByte = range.first; nByte < range.second; ++nByte) {
            for (uint8_t ui8Mask : {uint8_t(0xFF), uint8_t(0x80)}) {
                Bytes bytes = m_original;
                bytes[nByte] ^= ui8Mask;
                Read(bytes);
            }
        }
    }
}

// The whole files that once failed the fuzz target, read the same way. The
// fuzz run replays them under its memory limit, which is what catches an
// allocation sized by a claim; here they must at least read to an answer.
std::vector<std::string> RegressionFiles()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(FixturePath("../../fuzz/regressions/file"), error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class KnownHostileFile : public testing::TestWithParam<std::string> {};

TEST_P(KnownHostileFile, ReadsToAnAnswer)
{
    std::string strPath = FixturePath("../../fuzz/regressions/file/" + GetParam());
    ReadLimits limits;
    ReadSummary summary;
    {
        DiscardStdout discard;
        summary = ReadEverything(strPath.c_str(), limits);
    }
    EXPECT_LE(uint32_t(summary.openErr), uint32_t(MP4ErrNoSystemsTracks));
}

std::string ParamName(const testing::TestParamInfo<std::string>& info)
{
    return FixtureTestName(info.param);
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KnownHostileFile);
INSTANTIATE_TEST_SUITE_P(FuzzRegressions, KnownHostileFile, testing::ValuesIn(RegressionFiles()),
                         ParamName);

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileInput, testing::ValuesIn(MediaFixtures()), ParamName);

}  // namespace
