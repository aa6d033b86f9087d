// mp4tool on cut-off downloads: samples, extract, remux and hint keep every
// whole sample, leave out those past the end, say how many on standard
// error and succeed. What is whole is what ffprobe reads of the cut file at
// the size the uncut file has.
#include <gtest/gtest.h>

#include <sstream>

#include "ToolTestSupport.h"

namespace {

// Cuts fixture files short and checks that four mp4tool commands keep exactly the samples that
// survived. CutFixture writes the shortened file and counts, per track, the leading packets whose
// MD5 still matches the uncut file; MissingNote turns those counts into the expected text on
// standard error. The test then compares the output of samples, extract, remux and hint with the
// same counts. Vectors are indexed from 0, while track numbers given to the tool and to
// MissingNote start at 1.
struct CutFile {
    std::string strPath;
    // Per track: the uncut file's packets, and how many of them are whole in
    // the cut file.
    std::vector<std::vector<ProbePacket>> packets;
    std::vector<size_t> whole;
};

CutFile CutFixture(const std::string& strFixture, uint32_t ui32Tracks, int iPercent)
{
    CutFile cut;
    Bytes bytes = ReadFileBytes(FixturePath(strFixture));
    // Multiplying first keeps the precision: 1099 bytes at 70 percent give 769, while dividing
    // first would give 700.
    bytes.resize(bytes.size() * size_t(iPercent) / 100);
    cut.strPath = TempPath("cut-" + strFixture);
    WriteFileBytes(cut.strPath, bytes);
    std::vector<std::vector<ProbePacket>> probed = ProbeFilePackets(cut.strPath);
    for (uint32_t t = 0; t < ui32Tracks; ++t) {
        cut.packets.push_back(ReadProbePackets(strFixture, t));
        size_t whole = 0;
        // Counting stops at the first packet that differs, so the result is the length of an
        // unbroken run from the start. A packet cut in the middle has another MD5 and ends the
        // run, and a track that ffprobe does not list counts 0.
        while (t < probed.size() && whole < probed[t].size() &&
               probed[t][whole].strMd5 == cut.packets[t][whole].strMd5) {
            ++whole;
        }
        cut.whole.push_back(whole);
    }
    return cut;
}

// Gives an empty string when the track lost nothing, so notes can be joined and compared with an
// empty standard error. With 33 of 48 samples whole it reports 15 of 48 missing and the other 33
// kept.
std::string MissingNote(const CutFile& cut, uint32_t ui32Track)
{
    size_t total = cut.packets[ui32Track - 1].size();
    size_t whole = cut.whole[ui32Track - 1];
    if (whole == total) {
        return "";
    }
    return "mp4tool: " + cut.strPath + ": track " + std::to_string(ui32Track) + ": " +
           std::to_string(total - whole) + " of " + std::to_string(total) +
           " samples lie past the end of the file (cut off); the other " + std::to_string(whole) +
           " are kept\n";
}

TEST(Mp4ToolCutOff, EveryWholeSampleIsKeptAndTheMissingOnesAreCounted)
{
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    struct Case {
        const char* pszFixture;
        uint32_t ui32Tracks;
    };
    for (const Case& c : {Case{"faststart.mp4", 2}, Case{"fragmented.mp4", 2}}) {
        SCOPED_TRACE(c.pszFixture);
        CutFile cut = CutFixture(c.pszFixture, c.ui32Tracks, 70);
        std::string strAllNotes;
        for (uint32_t t = 1; t <= c.ui32Tracks; ++t) {
            // With no whole sample in a track, the loops below would have nothing to compare and
            // would pass without checking it.
            ASSERT_GT(cut.whole[t - 1], 0u);
            strAllNotes += MissingNote(cut, t);
        }
        ASSERT_NE(strAllNotes, "") << "the cut must lose samples";

        // samples: the whole ones, in order, with their sizes.
        std::string strOut, strErr;
        ASSERT_EQ(RunCommand(Tool("samples " + Quoted(cut.strPath)), &strOut, &strErr), 0);
        // The whole text is compared, so the notes must come in track order and any further
        // message fails the test.
        EXPECT_EQ(strErr, strAllNotes);
        std::istringstream lines(strOut);
        std::string strLine;
        std::vector<std::vector<uint32_t>> sizes(c.ui32Tracks);
        while (std::getline(lines, strLine)) {
            uint32_t ui32Track = 0, ui32Sample = 0, ui32Size = 0;
            // Lines starting with "#" are skipped. Of the others only the first three numbers are
            // read, as track, sample and size.
            if (strLine[0] != '#' &&
                sscanf(strLine.c_str(), "%u %u %u", &ui32Track, &ui32Sample, &ui32Size) == 3) {
                // Sample numbers start at 1 in each track and run without gaps, so the next one is
                // the count so far plus 1.
                EXPECT_EQ(ui32Sample, sizes[ui32Track - 1].size() + 1);
                sizes[ui32Track - 1].push_back(ui32Size);
            }
        }
        for (uint32_t t = 1; t <= c.ui32Tracks; ++t) {
            SCOPED_TRACE("track " + std::to_string(t));
            // Fatal, because the loop below uses the same index for both lists.
            ASSERT_EQ(sizes[t - 1].size(), cut.whole[t - 1]);
            for (size_t i = 0; i < sizes[t - 1].size(); ++i) {
                EXPECT_EQ(sizes[t - 1][i], cut.packets[t - 1][i].ui32Size);
            }

            // extract: their bytes back to back.
            std::string strData = TempPath("cut-extract.bin");
            ASSERT_EQ(RunCommand(Tool("extract --track " + std::to_string(t) + " -o " +
                                      Quoted(strData) + " " + Quoted(cut.strPath)),
                                 nullptr, &strErr),
                      0);
            // Only the extracted track is reported, unlike samples, remux and hint, which report
            // each track that lost samples.
            EXPECT_EQ(strErr, MissingNote(cut, t));
            Bytes data = ReadFileBytes(strData);
            size_t offset = 0;
            for (size_t i = 0; i < cut.whole[t - 1]; ++i) {
                const ProbePacket& packet = cut.packets[t - 1][i];
                // The offset advances by the sizes in the uncut file, so this has to stop the test
                // before the MD5 reads past the end of the data.
                ASSERT_LE(offset + packet.ui32Size, data.size());
                EXPECT_EQ(Md5Hex(data.data() + offset, packet.ui32Size), packet.strMd5) << i;
                offset += packet.ui32Size;
            }
            // Nothing may follow the last whole sample, such as the first part of the one that was
            // cut.
            EXPECT_EQ(offset, data.size());
        }

        // remux and hint: exactly the whole samples, for ffprobe too.
        for (const char* pszCommand : {"remux", "hint"}) {
            SCOPED_TRACE(pszCommand);
            std::string strOutFile = TempPath(std::string("cut-") + pszCommand + ".mp4");
            ASSERT_EQ(RunCommand(Tool(std::string(pszCommand) + " " + Quoted(cut.strPath) + " " +
                                      Quoted(strOutFile)),
                                 nullptr, &strErr),
                      0)
                << strErr;
            EXPECT_EQ(strErr, strAllNotes);
            std::vector<std::vector<ProbePacket>> out = ProbeFilePackets(strOutFile);
            // At least, not exactly: hint adds hint tracks behind the media tracks, and ffprobe
            // may list them as further streams.
            ASSERT_GE(out.size(), c.ui32Tracks);
            for (uint32_t t = 1; t <= c.ui32Tracks; ++t) {
                ASSERT_EQ(out[t - 1].size(), cut.whole[t - 1]);
                for (size_t i = 0; i < out[t - 1].size(); ++i) {
                    EXPECT_EQ(out[t - 1][i].strMd5, cut.packets[t - 1][i].strMd5);
                    // Equal bytes do not prove the key frame marks, which are stored apart from
                    // the samples and must be carried over as well.
                    EXPECT_EQ(out[t - 1][i].bKey, cut.packets[t - 1][i].bKey);
                }
            }
        }
    }
}

}  // namespace
