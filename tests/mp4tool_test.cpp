// mp4tool as a user runs it: exit statuses, the error line and the dump.
#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

// The dump names a box in a line holding "Box type = " and its type, so the test looks for that
// text for five types and leaves the rest of the output open. Standard error must stay empty on
// success.
TEST(Mp4ToolDump, PrintsEveryTopLevelBoxOfARealFile)
{
    std::string strOut, strErr;
    ASSERT_EQ(RunCommand(Tool("dump '" + FixturePath("fragmented.mp4") + "'"), &strOut, &strErr),
              0);
    for (const char* pszType : {"ftyp", "moov", "moof", "mdat", "mfra"}) {
        EXPECT_NE(strOut.find(std::string("Box type = ") + pszType), std::string::npos) << pszType;
    }
    EXPECT_EQ(strErr, "");
}

TEST(Mp4ToolDump, FailuresPrintTheEnumeratorAndExitWithOne)
{
    struct Case {
        const char* pszName;
        Bytes bytes;
        const char* pszError;
    };
    // The first 500 bytes keep the start of a real file but leave a box whose declared size runs
    // past the end, which gives the size error instead of the missing movie box.
    Bytes truncated = ReadFileBytes(FixturePath("faststart.mp4"));
    truncated.resize(500);
    // The number in parentheses is the enumerator's value. An empty file and one holding nothing
    // but "ftyp" end in the same error with its second line of explanation.
    const Case kCases[] = {
        {"empty.mp4", {}, "MP4ErrNotAvailable (3)\n  not an MP4 or 3GP file (no movie box)"},
        {"nomoov.mp4", MakeBox("ftyp", Cat({Text("isom"), Be32(0)})),
         "MP4ErrNotAvailable (3)\n  not an MP4 or 3GP file (no movie box)"},
        {"truncated.mp4", truncated, "MP4ErrBadBoxSize (6)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = TempPath(c.pszName);
        WriteFileBytes(strPath, c.bytes);
        std::string strErr;
        EXPECT_EQ(RunCommand(Tool("dump '" + strPath + "'"), nullptr, &strErr), 1);
        // The whole of standard error is compared, so an extra log line would fail the test too.
        EXPECT_EQ(strErr, "mp4tool: " + strPath + ": " + c.pszError + "\n");
    }
}

TEST(Mp4ToolDump, DebugLevelShowsTheLogLines)
{
    std::string strOut;
    ASSERT_EQ(RunCommand(Tool("dump -d 1 '" + FixturePath("amrwb.3gp") + "'"), &strOut, nullptr),
              0);
    EXPECT_NE(strOut.find("CMp4FileImpl::Open >> All boxes de-serialized\n"), std::string::npos);
}

TEST(Mp4ToolUsage, BadUsageExitsWithTwoAndHelpWithZero)
{
    EXPECT_EQ(RunCommand(Tool(""), nullptr, nullptr), 2);
    EXPECT_EQ(RunCommand(Tool("dump"), nullptr, nullptr), 2);
    EXPECT_EQ(RunCommand(Tool("frobnicate x"), nullptr, nullptr), 2);
    // No x.mp4 is needed: the level is refused as bad usage, status 2, where a file failure would
    // give 1.
    EXPECT_EQ(RunCommand(Tool("dump -d 7 x.mp4"), nullptr, nullptr), 2);
    std::string strOut;
    EXPECT_EQ(RunCommand(Tool("--help"), &strOut, nullptr), 0);
    EXPECT_NE(strOut.find("dump"), std::string::npos);
    EXPECT_EQ(RunCommand(Tool("--version"), &strOut, nullptr), 0);
    EXPECT_NE(strOut.find("mp4tool "), std::string::npos);
}

}  // namespace
