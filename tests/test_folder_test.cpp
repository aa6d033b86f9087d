// The temporary folder of a test process goes when the process does.
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "TestSupport.h"

namespace {

// Run in a process of its own by the test below.
TEST(TestFolder, HoldsTheFilesOfItsProcess)
{
    std::string strPath = TempPath("left-behind.bin");
    WriteFileBytes(strPath, Bytes{1, 2, 3});
    EXPECT_EQ(ReadFileBytes(strPath), (Bytes{1, 2, 3}));
}

TEST(TestFolder, IsRemovedWhenTheProcessEnds)
{
    if (RunCommand("true", nullptr, nullptr) != 0) {
        GTEST_SKIP() << "no shell to run a test process in";
    }
    // A temporary folder of its own for the child, inside ours.
    std::filesystem::path dir = TempPath("tmpdir-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir);
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error) << error.message();
    std::string strOut;
    ASSERT_EQ(RunCommand("TMPDIR='" + dir.string() + "' '" + self.string() +
                             "' --gtest_filter=TestFolder.HoldsTheFilesOfItsProcess",
                         &strOut, nullptr),
              0)
        << strOut;
    EXPECT_NE(strOut.find("[  PASSED  ] 1 test"), std::string::npos) << strOut;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
}

}  // namespace
