// The closing counts of ./test.sh: a skipped test is counted apart, not as
// passed.
#include "TestSupport.h"

namespace {

TEST(SuiteSummary, CountsSkippedTestsApartFromPassedOnes)
{
    if (RunCommand("true", nullptr, nullptr) != 0) {
        GTEST_SKIP() << "no shell to run the script in";
    }
    // What ctest prints for five tests: two passed, one skipped, two failed.
    const std::string strLog =
        "1/5 Test #1: A.One ....   Passed    0.01 sec\n"
        "2/5 Test #2: A.Two ....***Skipped   0.01 sec\n"
        "3/5 Test #3: A.Three ..***Failed    0.01 sec\n"
        "4/5 Test #4: A.Four ...   Passed    0.01 sec\n"
        "5/5 Test #5: A.Five ...***Failed    0.01 sec\n"
        "\n"
        "60% tests passed, 2 tests failed out of 5\n"
        "\n"
        "Total Test time (real) =   0.05 sec\n"
        "\n"
        "The following tests did not run:\n"
        "\t  2 - A.Two  # GetParam() = \"a.mp4\" (Skipped)\n"
        "\n"
        "The following tests FAILED:\n"
        "\t  3 - A.Three (Failed)\n"
        "\t  5 - A.Five (Failed)\n";
    std::string strPath = TempPath("ctest.log");
    WriteFileBytes(strPath, Bytes(strLog.begin(), strLog.end()));
    std::string strOut;
    ASSERT_EQ(RunCommand("'" + FixturePath("../ctest-counts.sh") + "' '" + strPath + "'", &strOut,
                         nullptr),
              0);
    EXPECT_EQ(strOut, "2 2 1\n");

    // A log without the summary line (ctest did not get that far).
    WriteFileBytes(strPath, Text("1/5 Test #1: A.One ....   Passed    0.01 sec\n"));
    EXPECT_EQ(RunCommand("'" + FixturePath("../ctest-counts.sh") + "' '" + strPath + "'", &strOut,
                         nullptr),
              1);
}

}  // namespace
