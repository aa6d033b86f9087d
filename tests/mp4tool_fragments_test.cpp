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
