// ./run.sh as a new user runs it, in a copy of its folder with a stand-in
// cmake that "builds" by linking the tool already built: it names each step
// on standard error, prints the SDP alone on standard output, installs
// nothing that only the tests need, and shows why a step failed.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "ToolTestSupport.h"

namespace {

namespace fs = std::filesystem;

// A folder with run.sh, the sample and a cmake that fails when FAIL_STEP
// names its step ("configure" or "build").
std::string RunFolder(const std::string& strName)
{
    fs::path dir = TempPath(strName);
    fs::remove_all(dir);
    fs::create_directories(dir / "samples");
    fs::create_directories(dir / "bin");
    const fs::path source = fs::path(MP4KIT_TEST_DATA_DIR).parent_path().parent_path();
    fs::copy_file(source / "run.sh", dir / "run.sh");
    fs::copy_file(source / "samples" / "sample.mp4", dir / "samples" / "sample.mp4");
    const std::string strCmake =
        "#!/bin/sh\n"
        "case \" $* \" in\n"
        "  *\" --build \"*) step=build ;;\n"
        "  *) step=configure ;;\n"
        "esac\n"
        "echo \"cmake $step\"\n"
        "if [ \"${FAIL_STEP:-}\" = \"$step\" ]; then echo \"$step broke\"; exit 1; fi\n"
        "if [ $step = build ]; then mkdir -p build-run/tools && ln -sf " +
        Quoted(MP4KIT_TOOL_PATH) + " build-run/tools/mp4tool; fi\n";
    WriteFileBytes((dir / "bin" / "cmake").string(), Bytes(strCmake.begin(), strCmake.end()));
    fs::permissions(dir / "bin" / "cmake", fs::perms::owner_all);
    return dir.string();
}

int RunScript(const std::string& strDir, const std::string& strEnvironment, std::string* pstrOut,
              std::string* pstrErr)
{
    return RunCommand(strEnvironment + " PATH=" + Quoted(strDir + "/bin") + ":\"$PATH\" bash " +
                          Quoted(strDir + "/run.sh"),
                      pstrOut, pstrErr);
}

bool BuildNeedsArePresent()
{
    return RunCommand(
               "command -v g++ && test -f /usr/include/CLI/CLI.hpp && "
               "test -f /usr/include/nlohmann/json.hpp",
               nullptr, nullptr) == 0;
}

TEST(RunScript, NamesEachStepAndPrintsTheSdpAlone)
{
    if (!BuildNeedsArePresent()) {
        GTEST_SKIP() << "the build's packages are not installed";
    }
    const std::string strDir = RunFolder("run-script");
    std::string strOut, strErr;
    ASSERT_EQ(RunScript(strDir, "", &strOut, &strErr), 0) << strErr;
    EXPECT_EQ(strErr,
              "run.sh: cmake, g++, CLI11 and nlohmann-json are installed\n"
              "run.sh: configuring a Release build in build-run (without the tests)\n"
              "run.sh: building mp4tool\n"
              "run.sh: hinting samples/sample.mp4 into out/sample-hinted.mp4\n"
              "run.sh: the SDP of out/sample-hinted.mp4:\n");
    EXPECT_EQ(strOut.compare(0, 8, "# movie\n"), 0) << strOut;
    EXPECT_NE(strOut.find("m=video"), std::string::npos) << strOut;
    // The test framework is not the job's to install.
    Bytes script = ReadFileBytes(strDir + "/run.sh");
    EXPECT_EQ(std::string(script.begin(), script.end()).find("gtest"), std::string::npos);
}

TEST(RunScript, AFailedStepShowsItsOutput)
{
    if (!BuildNeedsArePresent()) {
        GTEST_SKIP() << "the build's packages are not installed";
    }
    const std::string strDir = RunFolder("run-script-fails");
    std::string strOut, strErr;
    EXPECT_EQ(RunScript(strDir, "FAIL_STEP=build", &strOut, &strErr), 1);
    EXPECT_NE(strErr.find("run.sh: building mp4tool\ncmake build\nbuild broke\n"
                          "run.sh: failed: cmake --build build-run"),
              std::string::npos)
        << strErr;
    EXPECT_EQ(strOut, "");
}

}  // namespace
