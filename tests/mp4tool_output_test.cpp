// mp4tool's outputs as a user meets them: an output never destroys an input,
// a file appears whole or not at all (an old one stays as it was), output
// that cannot be written is a failure, and every failure says why.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "MovieBuilder.h"
#include "ToolTestSupport.h"
#include "hint/RtpPacketAssembler.h"
#include "interface/mp4kit.h"

namespace {

namespace fs = std::filesystem;

// A folder of the test's own with a copy of the fixture as v.mp4.
std::string FolderWithInput(const std::string& strName, const std::string& strFixture)
{
    fs::path dir = TempPath(strName);
    // Leftovers of an earlier run would show up in FolderNames and fail the tests that compare the
    // whole folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The commands work on a copy, so one that did overwrite its input would not spoil the fixture
    // for other tests.
    fs::copy_file(FixturePath(strFixture), dir / "v.mp4");
    return dir.string();
}

// The names in the folder, sorted: what a command left there.
std::vector<std::string> FolderNames(const std::string& strDir)
{
    std::vector<std::string> names;
    // The iterator gives hidden files too, so an unfinished output with a leading dot is seen. It
    // does not go into subfolders, and its order is unspecified, hence the sort.
    for (const fs::directory_entry& entry : fs::directory_iterator(strDir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the tool from inside the folder, so that the tests can use short relative names and expect
// them back unchanged in the messages. The status is the tool's own as long as the cd succeeds.
int RunIn(const std::string& strDir, const std::string& strArguments, std::string* pstrErr)
{
    return RunCommand("cd " + Quoted(strDir) + " && " + Tool(strArguments), nullptr, pstrErr);
}

TEST(Mp4ToolOutput, AnOutputThatIsAnInputIsRefusedAndTheInputStays)
{
    std::string strDir = FolderWithInput("same-file", "mp4v-aac.mp4");
    // A hard link shares the file but not the path, and a symbolic link has a path that leads to
    // another. Comparing names alone would miss both.
    fs::create_hard_link(fs::path(strDir) / "v.mp4", fs::path(strDir) / "hard.mp4");
    fs::create_symlink("v.mp4", fs::path(strDir) / "sym.mp4");
    Bytes original = ReadFileBytes(strDir + "/v.mp4");
    std::string strAbsolute = strDir + "/v.mp4";
    // IN and OUT name one file in every way a user may write it.
    const std::pair<std::string, std::string> kNames[] = {
        {"v.mp4", "v.mp4"},
        {"v.mp4", "./v.mp4"},
        {"v.mp4", "hard.mp4"},
        {"v.mp4", "sym.mp4"},
        {"v.mp4", strAbsolute},
        {"sym.mp4", "v.mp4"},
        {"hard.mp4", "v.mp4"},
        {"./v.mp4", "../" + fs::path(strDir).filename().string() + "/v.mp4"},
    };
    // Templates in which IN and OUT are replaced below. For stream the output at risk is the SDP
    // file.
    const char* const kCommands[] = {
        "remux IN OUT",
        "hint IN OUT",
        "extract IN --track 1 -o OUT",
        "stream IN --dest 127.0.0.1:9 --speed 0 --sdp OUT",
    };
    for (const char* pszCommand : kCommands) {
        for (const auto& names : kNames) {
            std::string strArguments = pszCommand;
            // IN is replaced first. The input names hold no "OUT", so the second search finds the
            // template's own word, and whatever the absolute path contains is inserted last.
            strArguments.replace(strArguments.find("IN"), 2, Quoted(names.first));
            strArguments.replace(strArguments.find("OUT"), 3, Quoted(names.second));
            SCOPED_TRACE(strArguments);
            std::string strErr;
            // Status 2 is what the usage errors below give as well; commands that fail while
            // running give 1.
            EXPECT_EQ(RunIn(strDir, strArguments, &strErr), 2);
            // Both names appear as they were typed, not resolved: for v.mp4 and hard.mp4 the
            // message is "mp4tool: hard.mp4: is the input file v.mp4; choose another output".
            EXPECT_EQ(strErr, "mp4tool: " + names.second + ": is the input file " + names.first +
                                  "; choose another output\n");
            // Checked after each of the 32 runs (4 commands with 8 pairs of names), since they
            // share one folder and a damaged input would mislead the runs after it.
            EXPECT_EQ(ReadFileBytes(strDir + "/v.mp4"), original);
            EXPECT_EQ(FolderNames(strDir),
                      (std::vector<std::string>{"hard.mp4", "sym.mp4", "v.mp4"}));
        }
    }
}

TEST(Mp4ToolOutput, AFailedCommandLeavesTheOutputAsItWas)
{
    std::string strDir = FolderWithInput("failures", "mp4v-aac.mp4");
    fs::copy_file(FixturePath("h263-amrnb.3gp"), fs::path(strDir) / "amr.3gp");
    struct Case {
        const char* pszArguments;
        const char* pszCause;
    };
    const Case kCases[] = {
        {"extract v.mp4 --track 9 -o OUT", "no track 9 (the file has 2)"},
        // AMR frames larger than what a packet carries: the hint track is
        // refused once the media is written.
        {"hint --mtu 17 amr.3gp OUT", nullptr},
        // A disk that fills up (a file size limit, its signal ignored).
        {"remux v.mp4 OUT", "File too large"},
        {"hint v.mp4 OUT", "File too large"},
        {"extract v.mp4 --track 1 -o OUT", "File too large"},
    };
    for (bool bOldOutput : {true, false}) {
        for (const Case& c : kCases) {
            std::string strArguments = c.pszArguments;
            strArguments.replace(strArguments.find("OUT"), 3, "out.mp4");
            SCOPED_TRACE(strArguments + (bOldOutput ? " over an old file" : " into a new file"));
            fs::remove(strDir + "/out.mp4");
            if (bOldOutput) {
                WriteFileBytes(strDir + "/out.mp4", Text("old content"));
            }
            bool bLimit = std::string(c.pszCause != nullptr ? c.pszCause : "") == "File too large";
            std::string strErr;
            int iStatus = RunCommand("cd " + Quoted(strDir) + " && " +
                                         (bLimit ? "trap '' XFSZ && ulimit -f 16 && " : "") +
                                         Tool(strArguments),
                                     nullptr, &strErr);
            EXPECT_EQ(iStatus, 1) << strErr;
            if (bLimit) {
                // A write that fails is the output's alone.
                EXPECT_EQ(strErr, "mp4tool: out.mp4: MP4ErrFileIo (4)\n  File too large\n");
            } else if (c.pszCause != nullptr) {
                EXPECT_NE(strErr.find(std::string("\n  ") + c.pszCause + "\n"), std::string::npos)
                    << strErr;
            }
            if (bOldOutput) {
                EXPECT_EQ(ReadFileBytes(strDir + "/out.mp4"), Text("old content"));
            }
            std::vector<std::string> expected = {"amr.3gp", "v.mp4"};
            if (bOldOutput) {
                expected.insert(expected.begin() + 1, "out.mp4");
            }
            EXPECT_EQ(FolderNames(strDir), expected);
        }
    }
}

// Here the signal is not ignored, so the process ends at once and can't clean up after itself. The
// old output can only survive if the new content was being written to another file.
TEST(Mp4ToolOutput, AKilledWriterLeavesTheOldOutputWhole)
{
    std::string strDir = FolderWithInput("killed", "mp4v-aac.mp4");
    for (const char* pszCommand : {"remux", "hint"}) {
        SCOPED_TRACE(pszCommand);
        WriteFileBytes(strDir + "/out.mp4", Text("old content"));
        // The file size limit's signal ends the writer in the middle of the
        // file, as a kill would.
        std::string strErr;
        // Any status but 0 will do, since how a death by signal is reported depends on the shell.
        EXPECT_NE(RunCommand("cd " + Quoted(strDir) + " && ulimit -f 16 && " +
                                 Tool(std::string(pszCommand) + " v.mp4 out.mp4"),
                             nullptr, &strErr),
                  0);
        EXPECT_EQ(ReadFileBytes(strDir + "/out.mp4"), Text("old content"));
        // The unfinished file lies under a name of its own, next to it.
        for (const std::string& strName : FolderNames(strDir)) {
            // rfind with position 0 tests for a prefix. Such a file is allowed after a kill and is
            // deleted so that the next command starts without it; other unexpected names fail. The
            // loop runs over a list made beforehand, so deleting doesn't disturb it.
            if (strName.rfind(".out.mp4.mp4tool-", 0) == 0) {
                fs::remove(fs::path(strDir) / strName);
            } else {
                EXPECT_TRUE(strName == "out.mp4" || strName == "v.mp4") << strName;
            }
        }
    }
}

TEST(Mp4ToolOutput, ANewOutputReplacesTheOldThroughItsLinkWithItsPermissions)
{
    std::string strDir = FolderWithInput("replace", "mp4v-aac.mp4");
    fs::create_directories(strDir + "/elsewhere");
    WriteFileBytes(strDir + "/elsewhere/target.mp4", Text("old content"));
    // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so
    // permissions that were not carried over would show.
    fs::permissions(strDir + "/elsewhere/target.mp4",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("elsewhere/target.mp4", fs::path(strDir) / "link.mp4");
    std::string strErr;
    ASSERT_EQ(RunIn(strDir, "remux v.mp4 link.mp4", &strErr), 0) << strErr;
    // Renaming a finished file onto the link's own name would replace the link and leave the
    // target old. The output has to go to the file the link leads to.
    EXPECT_TRUE(fs::is_symlink(strDir + "/link.mp4"));
    EXPECT_EQ(fs::status(strDir + "/elsewhere/target.mp4").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A second remux of the same input to a fresh name gives the expected bytes. This relies on
    // remux writing the same content each time, whatever the output is called.
    ASSERT_EQ(RunIn(strDir, "remux v.mp4 fresh.mp4", &strErr), 0) << strErr;
    EXPECT_EQ(ReadFileBytes(strDir + "/elsewhere/target.mp4"),
              ReadFileBytes(strDir + "/fresh.mp4"));
    // The target's folder holds nothing else, so no temporary file was left beside it either.
    EXPECT_EQ(FolderNames(strDir + "/elsewhere"), std::vector<std::string>{"target.mp4"});
    if (HaveFfprobe()) {
        std::vector<std::vector<ProbePacket>> packets =
            ProbeFilePackets(strDir + "/elsewhere/target.mp4");
        // Guards the two index accesses below: one packet list for each of the fixture's two
        // tracks.
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(packets[0].size(), ReadProbePackets("mp4v-aac", 0).size());
        EXPECT_EQ(packets[1].size(), ReadProbePackets("mp4v-aac", 1).size());
    }
}

// The temporary file's life under strace (LeakSanitizer cannot run traced):
// made once (exclusively, not
// through a link), never opened again by its name, given the old file's
// permissions through its descriptor, on disk before the rename, and the
// rename on disk after it.
TEST(Mp4ToolOutput, TheTemporaryFileIsMadeOnceAndSyncedAroundItsRename)
{
    if (RunCommand("strace -o /dev/null true", nullptr, nullptr) != 0) {
        GTEST_SKIP() << "strace cannot run here";
    }
    std::string strDir = FolderWithInput("strace", "mp4v-aac.mp4");
    for (const char* pszCommand : {"remux", "hint"}) {
        SCOPED_TRACE(pszCommand);
        WriteFileBytes(strDir + "/out.mp4", Text("old content"));
        fs::permissions(strDir + "/out.mp4",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        std::string strLog = strDir + "/strace.log";
        ASSERT_EQ(
            RunCommand(
                "cd " + Quoted(strDir) +
                    " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq "
                    "-e trace=%file,%desc -o strace.log " +
                    Tool(std::string(pszCommand) + " v.mp4 out.mp4"),
                nullptr, nullptr),
            0);
        Bytes log = ReadFileBytes(strLog);
        fs::remove(strLog);
        std::istringstream lines(std::string(log.begin(), log.end()));
        std::string strLine, strName, strFd;
        std::vector<std::string> events;
        while (std::getline(lines, strLine)) {
            size_t at = strLine.find(".out.mp4.mp4tool-");
            if (at != std::string::npos && strName.empty()) {
                strName = strLine.substr(at, strLine.find('"', at) - at);
                strFd = strLine.substr(strLine.rfind("= ") + 2);
                EXPECT_NE(strLine.find("O_EXCL"), std::string::npos) << strLine;
                EXPECT_NE(strLine.find("O_NOFOLLOW"), std::string::npos) << strLine;
                events.push_back("create");
                continue;
            }
            if (strName.empty()) {
                continue;
            }
            // Anything else that names the temporary file opens or changes
            // it by its name: only the rename may.
            if (strLine.find(strName) != std::string::npos) {
                EXPECT_NE(strLine.find("rename"), std::string::npos) << strLine;
                events.push_back("rename");
            } else if (strLine.find("fchmod(" + strFd + ",") != std::string::npos) {
                EXPECT_NE(strLine.find("0640"), std::string::npos) << strLine;
                events.push_back("fchmod");
            } else if (strLine.find("fsync(" + strFd + ")") != std::string::npos) {
                events.push_back("fsync file");
            } else if (strLine.find("fsync(") != std::string::npos && !events.empty() &&
                       events.back() == "rename") {
                events.push_back("fsync folder");
            }
        }
        EXPECT_EQ(events, (std::vector<std::string>{"create", "fchmod", "fsync file", "rename",
                                                    "fsync folder"}));
        EXPECT_EQ(fs::status(strDir + "/out.mp4").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(FolderNames(strDir), (std::vector<std::string>{"out.mp4", "v.mp4"}));
    }
}

// A link to a file that is not there yet is written through, as one to a
// file that is: the link stays and the file it names is made. A circle of
// links is refused.
TEST(Mp4ToolOutput, ADanglingLinkIsWrittenThroughToItsTarget)
{
    std::string strDir = FolderWithInput("dangling", "mp4v-aac.mp4");
    fs::create_directories(strDir + "/elsewhere");
    fs::create_symlink("elsewhere/made.mp4", fs::path(strDir) / "link.mp4");
    fs::create_symlink("link.mp4", fs::path(strDir) / "link-to-link.mp4");
    fs::create_symlink("loop-b.mp4", fs::path(strDir) / "loop-a.mp4");
    fs::create_symlink("loop-a.mp4", fs::path(strDir) / "loop-b.mp4");
    std::string strErr;
    ASSERT_EQ(RunIn(strDir, "remux v.mp4 link-to-link.mp4", &strErr), 0) << strErr;
    EXPECT_TRUE(fs::is_symlink(strDir + "/link.mp4"));
    EXPECT_TRUE(fs::is_symlink(strDir + "/link-to-link.mp4"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(strDir + "/elsewhere/made.mp4")));
    EXPECT_EQ(FolderNames(strDir + "/elsewhere"), std::vector<std::string>{"made.mp4"});
    EXPECT_EQ(RunIn(strDir, "info link.mp4", &strErr), 0) << strErr;
    EXPECT_EQ(RunIn(strDir, "remux v.mp4 loop-a.mp4", &strErr), 1);
    EXPECT_EQ(strErr,
              "mp4tool: loop-a.mp4: MP4ErrFileIo (4)\n  too many levels of symbolic links\n");
    EXPECT_EQ(FolderNames(strDir),
              (std::vector<std::string>{"elsewhere", "link-to-link.mp4", "link.mp4", "loop-a.mp4",
                                        "loop-b.mp4", "v.mp4"}));
}

// A pipe cannot take what is written with its movie box last: refused before
// anything opens it (which would wait for a reader), while a command that
// only streams out writes to it.
TEST(Mp4ToolOutput, APipeIsRefusedWhereTheOutputSeeksBack)
{
    std::string strDir = FolderWithInput("fifo", "mp4v-aac.mp4");
    ASSERT_EQ(RunCommand("mkfifo " + Quoted(strDir + "/out.pipe"), nullptr, nullptr), 0);
    for (const char* pszCommand : {"remux", "hint"}) {
        std::string strErr;
        EXPECT_EQ(RunCommand("cd " + Quoted(strDir) + " && timeout 20 " +
                                 Tool(std::string(pszCommand) + " v.mp4 out.pipe"),
                             nullptr, &strErr),
                  1);
        EXPECT_EQ(strErr,
                  "mp4tool: out.pipe: MP4ErrFileIo (4)\n  is a pipe, and this output is written "
                  "with its movie box last: the command seeks back in what it writes\n");
    }
    std::string strOut, strErr;
    ASSERT_EQ(RunCommand("cd " + Quoted(strDir) + " && { cat out.pipe | wc -c & } && timeout 20 " +
                             Tool("extract --track 1 -o out.pipe v.mp4") + " && wait",
                         &strOut, &strErr),
              0)
        << strErr;
    EXPECT_EQ(std::stoul(strOut), Extract(FixturePath("mp4v-aac.mp4"), 1).size());
}

// A killed run (SIGKILL, a power cut) leaves its temporary file: the next run
// into the same output removes it once its process is gone, and leaves those
// of running processes and of other outputs.
TEST(Mp4ToolOutput, TheNextRunRemovesWhatAKilledOneLeft)
{
    std::string strDir = FolderWithInput("stale", "mp4v-aac.mp4");
    std::string strGone;
    ASSERT_EQ(RunCommand("sh -c 'echo $$'", &strGone, nullptr), 0);
    strGone = strGone.substr(0, strGone.find('\n'));
    std::string strLive = std::to_string(getpid());
    const std::string kGone = ".out.mp4.mp4tool-" + strGone + "-0badf00d";
    const std::string kLive = ".out.mp4.mp4tool-" + strLive + "-0badf00d";
    const std::string kOther = ".other.mp4.mp4tool-" + strGone + "-0badf00d";
    const std::string kOlder = ".out.mp4.mp4tool-0badf00d";
    // One that a kill in the middle of writing really left.
    std::string strErr;
    EXPECT_NE(
        RunCommand("cd " + Quoted(strDir) + " && ulimit -f 16 && " + Tool("remux v.mp4 out.mp4"),
                   nullptr, &strErr),
        0);
    EXPECT_EQ(FolderNames(strDir).size(), 2u);
    for (const std::string& strName : {kGone, kLive, kOther, kOlder}) {
        WriteFileBytes(strDir + "/" + strName, Text("unfinished"));
    }
    ASSERT_EQ(RunIn(strDir, "remux v.mp4 out.mp4", &strErr), 0) << strErr;
    std::vector<std::string> expected = {kOther, kLive, kOlder, "out.mp4", "v.mp4"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(strDir), expected);
}

TEST(Mp4ToolOutput, TheHelpSaysThatAnOldOutputIsReplaced)
{
    for (const char* pszCommand : {"remux", "hint", "fragment"}) {
        std::string strOut;
        ASSERT_EQ(RunCommand(Tool(std::string(pszCommand) + " --help"), &strOut, nullptr), 0);
        EXPECT_NE(strOut.find("an existing file is replaced"), std::string::npos) << strOut;
    }
}

TEST(Mp4ToolOutput, OutputIntoAFullDeviceFailsWithTheCause)
{
    if (RunCommand("test -w /dev/full", nullptr, nullptr) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    std::string strHinted = Quoted(FixturePath("hinted.mp4"));
    std::string strVideo = Quoted(FixturePath("mp4v-aac.mp4"));
    const std::string kCommands[] = {
        "dump " + strVideo,          "info " + strVideo,
        "info --json " + strVideo,   "samples " + strVideo,
        "sdp " + strHinted,          "hintdump --track 3 " + strHinted,
        "isma iod --video 000001b0", "extract --track 1 -o - " + strVideo,
    };
    for (const std::string& strCommand : kCommands) {
        SCOPED_TRACE(strCommand);
        std::string strErr;
        EXPECT_EQ(RunCommand(Tool(strCommand) + " >/dev/full", nullptr, &strErr), 1);
        EXPECT_EQ(strErr,
                  "mp4tool: standard output: MP4ErrFileIo (4)\n  No space left on device\n");
    }
    std::string strErr;
    EXPECT_EQ(RunCommand(Tool("extract --track 1 -o /dev/full " + strVideo), nullptr, &strErr), 1);
    EXPECT_EQ(strErr, "mp4tool: /dev/full: MP4ErrFileIo (4)\n  No space left on device\n");
    // Media data that fails to go out while the tracks are copied (more than
    // the writer holds back) is the output's failure alone, not the track's.
    FragmentedFile movie;
    movie.bMovieExtends = false;
    TrackLayout track;
    track.movieSizes = {400000, 400000};
    track.ui32MovieDelta = 1000;
    movie.tracks = {track};
    movie.movieData = SampleBytes(track.movieSizes, 1);
    // A codec the library keeps as bytes (the hand-made "mp4v" lacks its
    // "esds").
    Bytes large = movie.FileBytes();
    size_t entry =
        size_t(std::search(large.begin(), large.end(), "mp4v", "mp4v" + 4) - large.begin());
    ASSERT_LT(entry, large.size());
    std::copy_n("vp08", 4, large.begin() + std::ptrdiff_t(entry));
    std::string strLarge = TempPath("large-for-full.mp4");
    WriteFileBytes(strLarge, large);
    for (const char* pszCommand : {"remux ", "hint "}) {
        EXPECT_EQ(RunCommand(Tool(pszCommand + Quoted(strLarge) + " /dev/full"), nullptr, &strErr),
                  1);
        EXPECT_EQ(strErr, "mp4tool: /dev/full: MP4ErrFileIo (4)\n  No space left on device\n");
    }
}

TEST(Mp4ToolErrors, TheCauseFollowsTheErrorLine)
{
    std::string strDir = FolderWithInput("causes", "mp4v-aac.mp4");
    WriteFileBytes(strDir + "/empty.mp4", {});
    // A movie box without a track: nothing a copy could give a movie box.
    WriteFileBytes(
        strDir + "/no-tracks.mp4",
        Cat({MakeBox("ftyp", Cat({Text("isom"), Be32(0)})),
             MakeBox("moov", MakeFullBox("mvhd", 0, 0,
                                         Cat({Be32(0), Be32(0), Be32(1000), Be32(0), Be32(0x10000),
                                              Be16(0x100), Bytes(74)})))}));
    fs::create_directories(strDir + "/folder");
    std::string strHinted = Quoted(FixturePath("hinted.mp4"));
    struct Case {
        std::string strArguments;
        std::string strErr;
    };
    const Case kCases[] = {
        {"info missing.mp4",
         "mp4tool: missing.mp4: MP4ErrFileIo (4)\n  No such file or directory\n"},
        {"dump folder", "mp4tool: folder: MP4ErrFileIo (4)\n  Is a directory\n"},
        {"samples empty.mp4",
         "mp4tool: empty.mp4: MP4ErrNotAvailable (3)\n  not an MP4 or 3GP file (no movie box)\n"},
        {"remux missing.mp4 out.mp4",
         "mp4tool: missing.mp4: MP4ErrFileIo (4)\n  No such file or directory\n"},
        {"remux v.mp4 no-dir/out.mp4",
         "mp4tool: no-dir/out.mp4: MP4ErrFileIo (4)\n  No such file or directory\n"},
        {"remux v.mp4 folder", "mp4tool: folder: MP4ErrFileIo (4)\n  Is a directory\n"},
        {"extract v.mp4 --track 1 -o folder",
         "mp4tool: folder: MP4ErrFileIo (4)\n  Is a directory\n"},
        {"remux no-tracks.mp4 out.mp4",
         "mp4tool: no-tracks.mp4: MP4ErrNotAvailable (3)\n  no track that mp4tool can copy\n"},
        {"hint no-tracks.mp4 out.mp4",
         "mp4tool: no-tracks.mp4: MP4ErrNotAvailable (3)\n  no track that mp4tool can copy\n"},
        {"hintdump --track 9 v.mp4",
         "mp4tool: v.mp4: MP4ErrNotAvailable (3)\n  no track 9 (the file has 2)\n"},
        {"hintdump --track 1 v.mp4",
         "mp4tool: v.mp4: MP4ErrInvalidParameter (2)\n  track 1 is not a hint track\n"},
        {"hintdump --track 3 --sample 999 " + strHinted,
         "mp4tool: " + FixturePath("hinted.mp4") +
             ": MP4ErrNotAvailable (3)\n  no sample 999 (track 3 has 24)\n"},
        {"stream --dest 127.0.0.1:9 v.mp4",
         "mp4tool: v.mp4: MP4ErrNotAvailable (3)\n  no hint tracks: run mp4tool hint first\n"},
        {"sdp v.mp4",
         "mp4tool: v.mp4: MP4ErrNotAvailable (3)\n  no hint tracks: run mp4tool hint first\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strArguments);
        std::string strErr;
        EXPECT_EQ(RunIn(strDir, c.strArguments, &strErr), 1);
        EXPECT_EQ(strErr, c.strErr);
    }
    // Nothing was written for the failures.
    EXPECT_EQ(FolderNames(strDir),
              (std::vector<std::string>{"empty.mp4", "folder", "no-tracks.mp4", "v.mp4"}));
}

// The movie box is written behind the media: remux and hint cannot write to
// standard output, and say so instead of making a file named "-".
TEST(Mp4ToolUsage, RemuxAndHintRefuseStandardOutput)
{
    std::string strDir = FolderWithInput("dash", "mp4v-aac.mp4");
    for (const char* pszCommand : {"remux", "hint"}) {
        SCOPED_TRACE(pszCommand);
        std::string strErr;
        EXPECT_EQ(RunIn(strDir, std::string(pszCommand) + " v.mp4 -", &strErr), 2);
        EXPECT_EQ(strErr, std::string("mp4tool: ") + pszCommand +
                              ": OUT cannot be standard output (-): the movie box is written "
                              "after the media; name a file\n");
    }
    EXPECT_EQ(FolderNames(strDir), (std::vector<std::string>{"v.mp4"}));
}

// The cause line says what the file or the text lacks: the sample past
// the end of a cut-off file, text that is not Base64 or not an IOD, the box
// whose size does not fit, where it stands and how much room it had.
TEST(Mp4ToolErrors, CausesNameWhatIsWrongWithTheInput)
{
    std::string strDir = FolderWithInput("input-causes", "mp3.mp4");
    fs::copy_file(FixturePath("faststart-cut.mp4"), fs::path(strDir) / "cut.mp4");
    const Bytes original = ReadFileBytes(strDir + "/v.mp4");
    auto Patched = [&](const char* pszName, const char* pszType, size_t offset, uint32_t ui32Value,
                       size_t* pAt) {
        Bytes bytes = original;
        const std::string strType(pszType);
        auto at = std::search(bytes.begin(), bytes.end(), strType.begin(), strType.end());
        EXPECT_NE(at, bytes.end());
        *pAt = size_t(at - bytes.begin()) - 4;
        const Bytes value = Be32(ui32Value);
        std::copy(value.begin(), value.end(), bytes.begin() + long(*pAt + offset));
        WriteFileBytes(strDir + "/" + pszName, bytes);
    };
    size_t sizeAt = 0, countAt = 0, movieAt = 0;
    // "stsz" claims 2 GB; "stco" a million entries; the movie box three
    // times the file.
    Patched("size.mp4", "stsz", 0, 0x7FFFFFF0, &sizeAt);
    Patched("count.mp4", "stco", 12, 1000000, &countAt);
    Patched("movie.mp4", "moov", 0, uint32_t(original.size() * 3), &movieAt);
    struct Case {
        std::string strArguments;
        int iStatus;
        std::string strErr;
    };
    const Case kCases[] = {
        {"extract --track 1 --sample 20 -o out.bin cut.mp4", 1,
         "mp4tool: cut.mp4: MP4ErrFileIo (4)\n  sample 20 lies past the end of the file (cut "
         "off)\n"},
        {"isma decode zzz", 1,
         "mp4tool: isma decode: MP4ErrDescriptorSize (10)\n"
         "  not an IOD: its 2 bytes are no ISMA initial object descriptor\n"},
        {"isma decode '!!!'", 1,
         "mp4tool: isma decode: MP4ErrInvalidValue (12)\n"
         "  not Base64 (A-Z, a-z, 0-9, + and / only)\n"},
        {"info size.mp4", 1,
         "mp4tool: size.mp4: MP4ErrBadBoxSize (6)\n  box 'stsz' at " + std::to_string(sizeAt) +
             " claims 2147483632 bytes (2.1 GB), its parent 'stbl' has 200 bytes left\n"},
        {"dump count.mp4", 1,
         "mp4tool: count.mp4: MP4ErrBadBoxSize (6)\n  box 'stco' at " + std::to_string(countAt) +
             " claims 1000000 entries, 4000000 bytes (4.0 MB); it holds 4 bytes\n"},
        {"samples movie.mp4", 1,
         "mp4tool: movie.mp4: MP4ErrBadBoxSize (6)\n  box 'moov' at " + std::to_string(movieAt) +
             " claims " + std::to_string(original.size() * 3) + " bytes (28 kB), the file has " +
             std::to_string(original.size() - movieAt) + " bytes from there, " +
             std::to_string(original.size()) + " bytes (9.2 kB) in all\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strArguments);
        std::string strErr;
        EXPECT_EQ(RunIn(strDir, c.strArguments, &strErr), c.iStatus);
        // The IOD decoder prints what it read before it gave up.
        EXPECT_EQ(strErr, c.strErr);
    }
    EXPECT_FALSE(fs::exists(strDir + "/out.bin"));
}

// A mistyped command or option is named with the one that was meant.
TEST(Mp4ToolUsage, MistypedCommandsAndOptionsGetASuggestion)
{
    std::string strVideo = Quoted(FixturePath("mp4v-aac.mp4"));
    struct Case {
        std::string strArguments;
        std::string strErr;
    };
    const Case kCases[] = {
        {"dmp " + strVideo,
         "mp4tool: unknown command 'dmp' (did you mean 'dump'?); the commands are: dump, info, "
         "samples, extract, remux, hint, fragment, package, sdp, hintdump, isma, stream, serve, "
         "passwd\n"},
        {"info --jsn " + strVideo,
         "mp4tool: info: unknown option --jsn (did you mean --json?)\n"
         "Run with --help for more information.\n"},
        {"hint --mut 500 " + strVideo + " out.mp4",
         "mp4tool: hint: unknown option --mut (did you mean --mtu?)\n"
         "mp4tool: hint: unexpected argument 'out.mp4'\n"
         "Run with --help for more information.\n"},
        {"remux --frobnicate " + strVideo + " out.mp4",
         "mp4tool: remux: unknown option --frobnicate\nRun with --help for more information.\n"},
        {"info " + strVideo + " extra.mp4",
         "mp4tool: info: unexpected argument 'extra.mp4'\nRun with --help for more information.\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strArguments);
        std::string strErr;
        EXPECT_EQ(RunCommand(Tool(c.strArguments), nullptr, &strErr), 2);
        EXPECT_EQ(strErr, c.strErr);
    }
}

TEST(Mp4ToolUsage, UsageErrorsSayWhatIsWrong)
{
    std::string strVideo = Quoted(FixturePath("mp4v-aac.mp4"));
    struct Case {
        std::string strArguments;
        std::string strMessage;  // the first line of standard error
    };
    const Case kCases[] = {
        {"samples --track 0 " + strVideo, "mp4tool: --track must be 1 or more"},
        {"extract --track 1 --sample 0 -o - " + strVideo, "mp4tool: --sample must be 1 or more"},
        {"extract --track x -o - " + strVideo, "mp4tool: --track must be 1 or more"},
        {"hintdump --track -1 " + strVideo, "mp4tool: --track must be 1 or more"},
        {"stream --loop 0 --dest 127.0.0.1:9 " + strVideo, "mp4tool: --loop must be 1 or more"},
        {"hint --mtu 16 " + strVideo + " out.mp4", "mp4tool: --mtu must be from 17 to 65507"},
        {"hint --mtu 65508 " + strVideo + " out.mp4", "mp4tool: --mtu must be from 17 to 65507"},
        {"infi " + strVideo,
         "mp4tool: unknown command 'infi' (did you mean 'info'?); the commands are: dump, info, "
         "samples, extract, remux, hint, fragment, package, sdp, hintdump, isma, stream, serve, "
         "passwd"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strArguments);
        std::string strErr;
        EXPECT_EQ(RunCommand(Tool(c.strArguments), nullptr, &strErr), 2);
        EXPECT_EQ(strErr.substr(0, strErr.find('\n')), c.strMessage);
    }
}

// The largest packet of each hint track of a file, RTP header included.
std::vector<uint32_t> LargestPackets(const std::string& strFile)
{
    std::vector<uint32_t> largest;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strFile.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    uint32_t ui32Tracks = 0;
    EXPECT_EQ(pFile->GetTrackCount(&ui32Tracks), MP4ErrNone);
    // Track indexes start at 1. The result has one entry for each hint track, in the order of the
    // file, so its positions are not track numbers.
    for (uint32_t ui32Index = 1; ui32Index <= ui32Tracks; ++ui32Index) {
        CRtpPacketAssembler assembler;
        // A track that the assembler can't open, such as a media track, is passed over. The caller
        // checks that at least one was left.
        if (assembler.Open(pFile, ui32Index, 1) != MP4ErrNone) {
            continue;
        }
        uint32_t ui32Largest = 0;
        CRtpAssembledPacket packet;
        MP4Err err = MP4ErrNone;
        while ((err = assembler.NextPacket(&packet)) == MP4ErrNone) {
            ui32Largest = std::max(ui32Largest, packet.ui32Size);
        }
        // The loop stops at the first result that isn't a packet. Only the end of the track is a
        // good reason; another error would mean that the maximum covers just part of it.
        EXPECT_EQ(err, MP4ErrEndOfFile);
        largest.push_back(ui32Largest);
        // The assembler reads from the file, so it is closed before the file is, once for each
        // track opened.
        EXPECT_EQ(assembler.Close(), MP4ErrNone);
    }
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return largest;
}

TEST(Mp4ToolHint, MtuIsTheWholeRtpPacket)
{
    // Video frames and AAC access units larger than the packets: the split
    // packets are as large as --mtu allows, and no larger.
    struct Case {
        const char* pszFixture;
        uint32_t ui32Mtu;
    };
    for (const Case& c : {Case{"mp4v-aac.mp4", 500}, Case{"aac-320k.m4a", 500},
                          Case{"h263-amrnb.3gp", 300}, Case{"mp4v-aac.mp4", 17}}) {
        SCOPED_TRACE(std::string(c.pszFixture) + " --mtu " + std::to_string(c.ui32Mtu));
        // Every round writes to the same path, so from the second on the tool replaces the output
        // of the round before.
        std::string strOut = TempPath("mtu.mp4");
        std::string strErr;
        ASSERT_EQ(RunCommand(Tool("hint --mtu " + std::to_string(c.ui32Mtu) + " " +
                                  Quoted(FixturePath(c.pszFixture)) + " " + Quoted(strOut)),
                             nullptr, &strErr),
                  0)
            << strErr;
        std::vector<uint32_t> largest = LargestPackets(strOut);
        ASSERT_FALSE(largest.empty());
        // The first hint track is the video's (or the only audio's), with
        // samples that need more than one packet.
        EXPECT_EQ(largest[0], c.ui32Mtu);
        // The other hint tracks may have samples that fit into one packet, so for them the size is
        // only an upper bound.
        for (uint32_t ui32Size : largest) {
            EXPECT_LE(ui32Size, c.ui32Mtu);
        }
    }
}

}  // namespace
