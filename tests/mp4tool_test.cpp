// mp4tool as a user runs it: exit statuses, the error line and the dump.
#include <gtest/gtest.h>

#include "ToolTestSupport.h"
#include "interface/mp4kit.h"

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
    Bytes truncated = ReadFileBytes(FixturePath("faststart.mp4"));
    truncated.resize(500);
    const Case kCases[] = {
        {"empty.mp4", {}, "MP4ErrNotAvailable (3)\n  not an MP4 or 3GP file (no movie box)"},
        {"nomoov.mp4", MakeBox("ftyp", Cat({Text("isom"), Be32(0)})),
         "MP4ErrNotAvailable (3)\n  not an MP4 or 3GP file (no movie box)"},
        {"truncated.mp4", truncated,
         "MP4ErrBadBoxSize (6)\n  box 'moov' at 28 claims 1976 bytes (2.0 kB), the file has 472 "
         "bytes from there, 500 bytes in all"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = TempPath(c.pszName);
        WriteFileBytes(strPath, c.bytes);
        std::string strErr;
        EXPECT_EQ(RunCommand(Tool("dump '" + strPath + "'"), nullptr, &strErr), 1);
        EXPECT_EQ(strErr, "mp4tool: " + strPath + ": " + c.pszError + "\n");
    }
}

// Tables show their entries (the first ten, all with --all), so that an
// edit list or a sample table can be read; no line names a member of a
// class.
TEST(Mp4ToolDump, TablesShowTheirEntriesAndNoInternalNames)
{
    const std::string strFile = Quoted(FixturePath("trimmed.mp4"));
    std::string strOut, strAll;
    ASSERT_EQ(RunCommand(Tool("dump " + strFile), &strOut, nullptr), 0);
    ASSERT_EQ(RunCommand(Tool("dump --all " + strFile), &strAll, nullptr), 0);
    EXPECT_NE(strOut.find("Entry 1: segment duration = 700, media time = 5734, media rate = 1\n"),
              std::string::npos)
        << strOut;
    EXPECT_NE(strOut.find("Entry 1: sample count = 12, sample delta = 1024\n"), std::string::npos)
        << strOut;
    EXPECT_NE(strOut.find("... and 2 more entries\n"), std::string::npos) << strOut;
    EXPECT_EQ(strAll.find("more entries"), std::string::npos) << strAll;
    EXPECT_NE(strAll.find("Entry 12: sample size = "), std::string::npos) << strAll;
    for (const std::string& strDump : {strOut, strAll}) {
        EXPECT_EQ(strDump.find("m_ui"), std::string::npos);
        EXPECT_NE(strDump.find("Data reference index = 1\n"), std::string::npos);
    }
}

TEST(Mp4ToolDump, DebugLevelShowsTheLogLines)
{
    std::string strOut;
    ASSERT_EQ(RunCommand(Tool("dump -d 1 '" + FixturePath("amrwb.3gp") + "'"), &strOut, nullptr),
              0);
    EXPECT_NE(strOut.find("Open >> All boxes read\n"), std::string::npos);
    // The lines speak of the file, not of the classes that read it.
    EXPECT_EQ(strOut.find("CMp4"), std::string::npos) << strOut;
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

// The help names the command as a user types it, not the path it was
// started by; the version names the tool's build and the library's.
TEST(Mp4ToolUsage, HelpAndVersionNameTheToolAndItsBuild)
{
    std::string strOut;
    ASSERT_EQ(RunCommand(Tool("--help"), &strOut, nullptr), 0);
    EXPECT_NE(strOut.find("Usage: mp4tool [OPTIONS] SUBCOMMAND"), std::string::npos) << strOut;
    EXPECT_EQ(strOut.find(MP4KIT_TOOL_PATH), std::string::npos) << strOut;
    for (const char* pszOption : {"-q,--quiet", "--progress"}) {
        EXPECT_NE(strOut.find(pszOption), std::string::npos) << pszOption << "\n" << strOut;
    }
    ASSERT_EQ(RunCommand(Tool("info --help"), &strOut, nullptr), 0);
    EXPECT_NE(strOut.find("Usage: mp4tool info"), std::string::npos) << strOut;
    ASSERT_EQ(RunCommand(Tool("--version"), &strOut, nullptr), 0);
    const std::string strVersion = MP4GetLibraryVersion();
    const std::string strBuild = MP4GetLibraryBuild();
    EXPECT_FALSE(strBuild.empty());
    EXPECT_EQ(strOut, "mp4tool " + strVersion + " (build " + strBuild + ")\nlibmp4kit " +
                          strVersion + " (build " + strBuild + ")\n");
    // A build from a git checkout is named by it.
    std::string strHead;
    if (RunCommand("git -C " + Quoted(MP4KIT_TEST_DATA_DIR) + " rev-parse --short=7 HEAD", &strHead,
                   nullptr) == 0 &&
        strHead.size() > 7) {
        EXPECT_NE(strBuild, "unknown");
    }
}

// -q leaves out the notes (what a command left out, samples a cut-off file
// lacks) but never an error or its cause; --progress shows the percentage
// of samples copied where standard error is no terminal.
TEST(Mp4ToolUsage, QuietAndProgressChooseWhatGoesToStandardError)
{
    const std::string strText = Quoted(FixturePath("text.mp4"));
    const std::string strCut = Quoted(FixturePath("faststart-cut.mp4"));
    const std::string strOut = TempPath("quiet.mp4");
    std::string strErr;
    ASSERT_EQ(RunCommand(Tool("hint " + strText + " " + Quoted(strOut)), nullptr, &strErr), 0);
    EXPECT_NE(strErr.find("not hinted"), std::string::npos) << strErr;
    for (const std::string& strCommand :
         {"-q hint " + strText + " " + Quoted(strOut), "hint -q " + strText + " " + Quoted(strOut),
          "--quiet remux " + strCut + " " + Quoted(strOut), "samples -q " + strCut}) {
        SCOPED_TRACE(strCommand);
        EXPECT_EQ(RunCommand(Tool(strCommand), nullptr, &strErr), 0);
        EXPECT_EQ(strErr, "");
    }
    // A failure still says why.
    EXPECT_EQ(RunCommand(Tool("-q hint " + Quoted(FixturePath("opus.mp4")) + " " + Quoted(strOut)),
                         nullptr, &strErr),
              1);
    EXPECT_NE(strErr.find("track 1 (Opus) not hinted: no RTP payload format\n"), std::string::npos)
        << strErr;
    EXPECT_NE(strErr.find("no track could be hinted"), std::string::npos) << strErr;
    // Standard error here is a file: no progress unless asked for.
    ASSERT_EQ(RunCommand(Tool("remux " + strCut + " " + Quoted(strOut)), nullptr, &strErr), 0);
    EXPECT_EQ(strErr.find('%'), std::string::npos) << strErr;
    ASSERT_EQ(
        RunCommand(Tool("remux --progress " + strCut + " " + Quoted(strOut)), nullptr, &strErr), 0);
    EXPECT_NE(strErr.find("100%"), std::string::npos) << strErr;
    ASSERT_EQ(
        RunCommand(Tool("-q --progress remux " + strCut + " " + Quoted(strOut)), nullptr, &strErr),
        0);
    EXPECT_EQ(strErr, "");
}

}  // namespace
