// mp4tool on fragmented files: the dump shows every fragment field by
// field, the track runs sample by sample; info counts the samples of the
// fragments and the time they last.
#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

TEST(Mp4ToolFragments, DumpShowsTheTrackRunsAndTheSegmentIndex)
{
    struct Case {
        const char* pszFixture;
        std::vector<const char*> lines;
    };
    const Case kCases[] = {
        {"frag-cmaf.mp4",
         {"\n  Box type = traf  Size = ", "\n    Box type = tfhd  Size = 32\n",
          "    Version = 0, Flags = 0x02003a\n    Track ID = 1\n    Sample Description Index = 1\n",
          "    Box type = trun  Size = 56\n    Version = 1, Flags = 0x000a05\n    Sample Count = "
          "4\n    Data Offset = 248\n    First Sample Flags = 0x02000000\n    Sample 1: Size = "
          "4645, Composition Offset = 0\n    Sample 2: Size = 555, Composition Offset = 2048\n   "
          " Sample 3: Size = 138, Composition Offset = -1024\n",
          "\nBox type = mfra  Size = ", "\n  Box type = tfra  Size = ", "\n  Box type = mfro  "}},
        {"frag-dash.mp4",
         {"\nBox type = sidx  Size = 52\nVersion = 1, Flags = 0x000000\nReference ID = 1, Time "
          "Scale = 12288\nEarliest Presentation Time = 0, First Offset = 52\nReference Count = "
          "1\nReference 1: Type = 0, Size = 8370, Subsegment Duration = 6931, Starts With SAP = "
          "1, SAP Type = 0, SAP Delta Time = 0\n",
          "\n  Box type = mvex  Size = ", "\n    Box type = trex  Size = 32\n"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszFixture);
        std::string strOut, strErr;
        ASSERT_EQ(RunCommand(Tool("dump " + Quoted(FixturePath(c.pszFixture))), &strOut, &strErr),
                  0)
            << strErr;
        for (const char* pszLine : c.lines) {
            EXPECT_NE(strOut.find(pszLine), std::string::npos) << pszLine;
        }
    }
}

// Reading keeps neither the fragments nor their media data as boxes; the dump
// reads them again and shows every top-level box of the file in its order.
TEST(Mp4ToolFragments, DumpShowsEveryTopLevelBoxInItsOrder)
{
    for (const char* pszFixture :
         {"fragmented.mp4", "frag-moov-samples.mp4", "frag-dash.mp4", "gst-frag.mp4"}) {
        SCOPED_TRACE(pszFixture);
        Bytes file = ReadFileBytes(FixturePath(pszFixture));
        std::string strExpected;
        for (size_t n = 0; n + 8 <= file.size();) {
            uint32_t ui32Size = uint32_t(file[n]) << 24 | uint32_t(file[n + 1]) << 16 |
                                uint32_t(file[n + 2]) << 8 | file[n + 3];
            ASSERT_GE(ui32Size, 8u);
            strExpected +=
                std::string(file.begin() + long(n) + 4, file.begin() + long(n) + 8) + " ";
            n += ui32Size;
        }
        std::string strOut, strErr;
        ASSERT_EQ(RunCommand(Tool("dump " + Quoted(FixturePath(pszFixture))), &strOut, &strErr), 0)
            << strErr;
        std::string strDumped;
        for (size_t n = strOut.find("\nBox type = "); n != std::string::npos;
             n = strOut.find("\nBox type = ", n + 1)) {
            strDumped += strOut.substr(n + 12, 4) + " ";
        }
        EXPECT_EQ(strDumped, strExpected);
    }
}

// A random access index that claims more entries than it holds is ignored
// with a note; every sample is still read from the fragments.
TEST(Mp4ToolFragments, ALyingRandomAccessIndexIsIgnoredWithANote)
{
    Bytes file = ReadFileBytes(FixturePath("frag-empty-moov.mp4"));
    Bytes tfra = MakeFullBox("tfra", 1, 0, Cat({Be32(1), Be32(0), Be32(0xFFFFFFFF)}));
    Bytes mfra =
        MakeBox("mfra", Cat({tfra, MakeFullBox("mfro", 0, 0, Be32(uint32_t(tfra.size() + 24)))}));
    std::string strPath = TempPath("lying-index.mp4");
    WriteFileBytes(strPath, Cat({file, mfra}));
    std::string strOut, strErr;
    ASSERT_EQ(RunCommand(Tool("info --json " + Quoted(strPath)), &strOut, &strErr), 0) << strErr;
    EXPECT_EQ(strErr, "mp4tool: " + strPath +
                          ": the random access index (mfra) cannot be read (MP4ErrBadBoxSize "
                          "(6)); it is ignored, the samples are read from the fragments\n");
    for (const char* pszExpected : {"\"sampleCount\": 24", "\"sampleCount\": 33"}) {
        EXPECT_NE(strOut.find(pszExpected), std::string::npos) << pszExpected << "\n" << strOut;
    }
    // The dump shows the index that lies by its header alone, after the
    // fixture's own one, whole.
    ASSERT_EQ(RunCommand(Tool("dump " + Quoted(strPath)), &strOut, &strErr), 0) << strErr;
    std::string strEnd = "}\n\nBox type = mfra  Size = " + std::to_string(mfra.size()) + "\n";
    ASSERT_GE(strOut.size(), strEnd.size());
    EXPECT_EQ(strOut.substr(strOut.size() - strEnd.size()), strEnd);
}

TEST(Mp4ToolFragments, InfoCountsTheSamplesOfEveryFragment)
{
    std::string strOut, strErr;
    ASSERT_EQ(RunCommand(Tool("info --json " + Quoted(FixturePath("frag-empty-moov.mp4"))), &strOut,
                         &strErr),
              0)
        << strErr;
    // The movie and track headers say 0: the samples tell two seconds and
    // the last frame's 64 ms.
    for (const char* pszExpected :
         {"\n  \"duration\": 2064,", "\"sampleCount\": 24", "\"sampleCount\": 33"}) {
        EXPECT_NE(strOut.find(pszExpected), std::string::npos) << pszExpected << "\n" << strOut;
    }
}

}  // namespace
