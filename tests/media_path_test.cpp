// Which file a request URL names under the served folder, and every way out
// of the folder refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "server/MediaPath.h"

namespace {

namespace fs = std::filesystem;

// Checks the two stages that turn a request URL into a file on disk. The first test gives
// ParseMediaTarget plain strings and compares the decoded segments and track number, with no file
// system involved. The fixture then builds a real folder tree for each test and hands segments
// straight to ResolveMediaFile, so the second stage has to refuse escapes by itself. The folder it
// searches is the path that ResolveMediaFolder stored during SetUp.
TEST(MediaPath, UrlPathsSplitIntoDecodedSegments)
{
    struct Case {
        const char* pszPath;
        bool bOk;
        std::vector<std::string> segments;
        bool bTrack;
        uint32_t ui32TrackId;
    };
    // A last segment of "trackID=3" is taken off the list and becomes track 3. With "trackID=0" it
    // stays an ordinary name, and "/trackID=4" fails because no segment would be left to name a
    // file.
    const Case kCases[] = {
        {"/clip.mp4", true, {"clip.mp4"}, false, 0},
        {"/clip.mp4/", true, {"clip.mp4"}, false, 0},
        {"/films/clip.mp4/trackID=3", true, {"films", "clip.mp4"}, true, 3},
        {"/films//clip.mp4", true, {"films", "clip.mp4"}, false, 0},
        {"/my%20clip.3gp", true, {"my clip.3gp"}, false, 0},
        {"/100%25.mp4", true, {"100%.mp4"}, false, 0},
        // A decoded "%" is not decoded again: "%252e" is the name "%2e".
        {"/%252e%252e/x.mp4", true, {"%2e%2e", "x.mp4"}, false, 0},
        {"/clip.mp4/trackID=0", true, {"clip.mp4", "trackID=0"}, false, 0},
        {"/trackID=4", false, {}, false, 0},
        {"/", false, {}, false, 0},
        {"", false, {}, false, 0},
        {"clip.mp4", false, {}, false, 0},
        {"/../secret.mp4", false, {}, false, 0},
        {"/films/../../secret.mp4", false, {}, false, 0},
        {"/./clip.mp4", false, {}, false, 0},
        {"/%2e%2e/secret.mp4", false, {}, false, 0},
        {"/%2E%2E/secret.mp4", false, {}, false, 0},
        {"/films%2f..%2f..%2fsecret.mp4", false, {}, false, 0},
        {"/films%5c..%5csecret.mp4", false, {}, false, 0},
        {"/..%5csecret.mp4", false, {}, false, 0},
        {"/C:%5cWindows%5cwin.ini", false, {}, false, 0},
        {"/clip.mp4%00.txt", false, {}, false, 0},
        {"/clip%0d%0aX: y", false, {}, false, 0},
        {"/clip%2", false, {}, false, 0},
        {"/clip%zz.mp4", false, {}, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszPath);
        CMediaTarget target;
        ASSERT_EQ(ParseMediaTarget(c.pszPath, &target), c.bOk);
        // A refused path is judged by the return value alone; what the target then holds is not
        // part of the contract checked here.
        if (!c.bOk) {
            continue;
        }
        EXPECT_EQ(target.segments, c.segments);
        EXPECT_EQ(target.bTrack, c.bTrack);
        EXPECT_EQ(target.ui32TrackId, c.ui32TrackId);
    }
}

// A folder with files, a subfolder, and links that stay inside or lead out.
class MediaFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::path(TempPath("media-path-test"));
        // There is no TearDown, so the tree of an earlier run may still be here, and creating a
        // link over an existing name would fail.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "served" / "films");
        fs::create_directories(m_root / "served-private");
        WriteFileBytes((m_root / "served" / "clip.mp4").string(), {1});
        WriteFileBytes((m_root / "served" / "films" / "deep.3gp").string(), {2});
        WriteFileBytes((m_root / "served-private" / "secret.mp4").string(), {3});
        WriteFileBytes((m_root / "outside.mp4").string(), {4});
        // The overloads taking an error code do not throw, so a system that forbids links can
        // still run the test that needs none.
        std::error_code error;
        fs::create_symlink(m_root / "outside.mp4", m_root / "served" / "escape.mp4", error);
        fs::create_directory_symlink(m_root / "served-private", m_root / "served" / "private",
                                     error);
        fs::create_symlink(m_root / "served" / "clip.mp4", m_root / "served" / "alias.mp4", error);
        m_bLinks = !error;
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty m_folder.
        ASSERT_TRUE(ResolveMediaFolder((m_root / "served").string(), &m_folder));
    }

    bool Resolves(std::vector<std::string> segments, fs::path* pFile = nullptr)
    {
        fs::path file;
        bool bOk = ResolveMediaFile(m_folder, segments, &file);
        if (pFile != nullptr) {
            *pFile = file;
        }
        return bOk;
    }

    fs::path m_root;
    fs::path m_folder;
    bool m_bLinks = false;
};

TEST_F(MediaFolder, OnlyRegularFilesInsideTheFolderResolve)
{
    fs::path file;
    ASSERT_TRUE(Resolves({"clip.mp4"}, &file));
    // Paths compare by their text, and the temporary folder may itself lie behind a link, so the
    // expected path has to be canonical too.
    EXPECT_EQ(file, fs::canonical(m_root / "served" / "clip.mp4"));
    EXPECT_TRUE(Resolves({"films", "deep.3gp"}));
    EXPECT_FALSE(Resolves({"films"})) << "a folder is no presentation";
    EXPECT_FALSE(Resolves({"missing.mp4"}));
    EXPECT_FALSE(Resolves({}));
    // Segments that did not come through ParseMediaTarget are checked too.
    EXPECT_FALSE(Resolves({"..", "outside.mp4"}));
    // From served/films the two ".." lead to m_root, where outside.mp4 does exist, so the refusal
    // cannot come from a missing file.
    EXPECT_FALSE(Resolves({"films", "..", "..", "outside.mp4"}));
    // Joining an absolute path with operator/ drops the left side, so a plain join would name the
    // outside file directly.
    EXPECT_FALSE(Resolves({(m_root / "outside.mp4").string()}));
    // A sibling whose name starts like the folder's is outside it.
    EXPECT_FALSE(Resolves({"..", "served-private", "secret.mp4"}));
    EXPECT_FALSE(ResolveMediaFolder((m_root / "served" / "clip.mp4").string(), &file));
    EXPECT_FALSE(ResolveMediaFolder((m_root / "nothing").string(), &file));
}

TEST_F(MediaFolder, SymbolicLinksCountWhereTheyLead)
{
    if (!m_bLinks) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    EXPECT_FALSE(Resolves({"escape.mp4"}));
    // Here the link is a folder in the middle of the path, while the last segment is an ordinary
    // file.
    EXPECT_FALSE(Resolves({"private", "secret.mp4"}));
    fs::path file;
    ASSERT_TRUE(Resolves({"alias.mp4"}, &file));
    EXPECT_EQ(file, fs::canonical(m_root / "served" / "clip.mp4"));
}

}  // namespace
