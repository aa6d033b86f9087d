// The file object's life cycle: argument checks in their order, the state
// table, the brand rule and files without the boxes reading needs.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "file/Mp4FileImpl.h"

namespace {

// Each test gets its own closed object. googletest runs TearDown even after SetUp has failed, and
// the null start value keeps that harmless, because destroyInstance accepts a pointer to null. A
// test may also end with the file open, since destroying the object releases it.
class FileObject : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CMp4File::createInstance(&m_pFile), MP4ErrNone); }
    void TearDown() override { EXPECT_EQ(CMp4File::destroyInstance(&m_pFile), MP4ErrNone); }

    // Puts the bytes on disk and returns the path, because Open takes a file name, not a buffer.
    // Loops reuse one name for all their cases, so a case must be finished with the file before
    // the next one writes it.
    std::string Write(const char* pszName, const Bytes& bytes)
    {
        std::string strPath = TempPath(pszName);
        WriteFileBytes(strPath, bytes);
        return strPath;
    }

    CMp4File* m_pFile = nullptr;
};

const Bytes kMinimalMvhd =
    MakeFullBox("mvhd", 0, 0,
                Cat({Be32(0), Be32(0), Be32(600), Be32(0), Be32(0x00010000), Be16(0x0100), Be16(0),
                     Bytes(8, 0), Bytes(36, 0), Bytes(24, 0), Be32(1)}));

// The brand goes in twice, as major brand and as the single compatible brand, with minor version 0
// between them. Three 4-byte fields and the 8-byte box header make 20 bytes, the file size the log
// test expects.
Bytes Ftyp(const char* pszBrand)
{
    return MakeBox("ftyp", Cat({Text(pszBrand), Be32(0), Text(pszBrand)}));
}

// Cuts bytes off the end and leaves the box size fields alone, so the last box claims more than
// the file holds. nDropped must not exceed the size, or the unsigned subtraction wraps.
Bytes Truncated(Bytes bytes, size_t nDropped)
{
    bytes.resize(bytes.size() - nDropped);
    return bytes;
}

TEST_F(FileObject, ArgumentChecksComeInTheirOrder)
{
    EXPECT_EQ(m_pFile->Open(nullptr, MP4FileModeRead, MP4FileTypeMp4), MP4ErrInvalidParameter);
    std::string strPath = FixturePath("mp4v-aac.mp4");
    EXPECT_EQ(m_pFile->Open(strPath.c_str(), MP4FileMode(2), MP4FileType(2)),
              MP4ErrInvalidParameter);
    EXPECT_EQ(m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileType(2)),
              MP4ErrInvalidParameter);
    // Mode and type are valid here, so the call gets as far as opening the storage and the error
    // changes from a parameter error to a file error.
    EXPECT_EQ(m_pFile->Open(TempPath("no/such/file.mp4").c_str(), MP4FileModeRead, MP4FileTypeMp4),
              MP4ErrFileIo);
    // Starts at 1, so the 0 below proves that IsOpen wrote the answer and that no failed Open left
    // the object open.
    uint32_t bOpen = 1;
    EXPECT_EQ(m_pFile->IsOpen(&bOpen), MP4ErrNone);
    EXPECT_EQ(bOpen, 0u);
}

TEST_F(FileObject, SecondOpenIsRefusedAndTheFirstStaysOpen)
{
    std::string strPath = FixturePath("mp4v-aac.mp4");
    ASSERT_EQ(m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    EXPECT_EQ(m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNotAvailable);
    // Reading the track count after the refusal shows that the boxes loaded by the first Open are
    // still in place.
    uint32_t ui32Tracks = 0;
    EXPECT_EQ(m_pFile->GetTrackCount(&ui32Tracks), MP4ErrNone);
    EXPECT_EQ(ui32Tracks, 2u);
    EXPECT_EQ(m_pFile->Close(), MP4ErrNone);
    EXPECT_EQ(m_pFile->Close(), MP4ErrNotAvailable);
    // Closed, it opens again.
    EXPECT_EQ(m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    EXPECT_EQ(m_pFile->Close(), MP4ErrNone);
}

TEST_F(FileObject, BrandDecidesTheFileTypeOnlyFor3gp)
{
    struct Case {
        const char* pszBrand;
        MP4FileType iGiven;
        MP4FileType iExpected;
    };
    const Case kCases[] = {
        {"3gp5", MP4FileTypeMp4, MP4FileType3gp},
        {"3gp4", MP4FileTypeMp4, MP4FileType3gp},
        {"isom", MP4FileType3gp, MP4FileType3gp},
        {"isom", MP4FileTypeMp4, MP4FileTypeMp4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszBrand);
        std::string strPath =
            Write("brand.mp4", Cat({Ftyp(c.pszBrand), MakeBox("moov", kMinimalMvhd)}));
        ASSERT_EQ(m_pFile->Open(strPath.c_str(), MP4FileModeRead, c.iGiven), MP4ErrNone);
        MP4FileType iType = MP4FileType(9);
        EXPECT_EQ(m_pFile->GetFileType(&iType), MP4ErrNone);
        EXPECT_EQ(iType, c.iExpected);
        uint32_t ui32TimeScale = 0;
        EXPECT_EQ(m_pFile->GetTimeScale(&ui32TimeScale), MP4ErrNone);
        EXPECT_EQ(ui32TimeScale, 600u);
        ASSERT_EQ(m_pFile->Close(), MP4ErrNone);
        // Closed, the stored type is still written but the answer is "not open".
        EXPECT_EQ(m_pFile->GetFileType(&iType), MP4ErrNotAvailable);
        EXPECT_EQ(iType, c.iExpected);
    }
}

TEST_F(FileObject, FilesWithoutWhatReadingNeeds)
{
    struct Case {
        const char* pszName;
        Bytes bytes;
        MP4Err expected;
        uint32_t ui32Tracks;
    };
    // A movie box is required but its content is not: an empty one opens with zero tracks. In the
    // truncated case 20 + 116 bytes lose 9, so the movie box still claims 116 bytes with 107 left,
    // which is a size error rather than a missing box.
    const Case kCases[] = {
        {"empty file", {}, MP4ErrNotAvailable, 0},
        {"no movie box", Cat({Ftyp("isom"), MakeBox("mdat", Bytes(10, 1))}), MP4ErrNotAvailable, 0},
        {"movie box without tracks", Cat({Ftyp("isom"), MakeBox("moov", kMinimalMvhd)}), MP4ErrNone,
         0},
        {"empty movie box", MakeBox("moov", {}), MP4ErrNone, 0},
        {"truncated movie box", Truncated(Cat({Ftyp("isom"), MakeBox("moov", kMinimalMvhd)}), 9),
         MP4ErrBadBoxSize, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = Write("case.mp4", c.bytes);
        EXPECT_EQ(m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), c.expected);
        // 99 is no expected count, so a count of 0 must have come from the call.
        uint32_t ui32Tracks = 99;
        if (c.expected == MP4ErrNone) {
            EXPECT_EQ(m_pFile->GetTrackCount(&ui32Tracks), MP4ErrNone);
            EXPECT_EQ(ui32Tracks, c.ui32Tracks);
            EXPECT_EQ(m_pFile->Close(), MP4ErrNone);
        } else {
            // A failed Open leaves the object closed and usable.
            EXPECT_EQ(m_pFile->GetTrackCount(&ui32Tracks), MP4ErrNotAvailable);
            EXPECT_EQ(m_pFile->Dump(), MP4ErrNotAvailable);
        }
    }
}

TEST_F(FileObject, LogLinesOnlyWithADebugLevel)
{
    std::string strPath = Write("nomoov.mp4", Ftyp("isom"));
    EXPECT_EQ(m_pFile->SetDebugLevel(3), MP4ErrInvalidParameter);
    EXPECT_EQ(m_pFile->SetDebugLevel(-1), MP4ErrInvalidParameter);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNotAvailable);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ASSERT_EQ(m_pFile->SetDebugLevel(1), MP4ErrNone);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNotAvailable);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Open >> File is not yet opened\n"
              "Open >> Filename " +
                  strPath +
                  " is OK\n"
                  "Open >> Filemode READ is OK\n"
                  "Open >> Filetype MP4 is OK\n"
                  "Open >> File opened successfully\n"
                  "Open >> Box tree started\n"
                  "Open >> Filesize is 20 Bytes\n"
                  "Open >> All boxes read\n"
                  "No movie box found in file\n");
}

// Covers an object that was never opened; the state after a failed Open is checked with the
// incomplete files above.
TEST_F(FileObject, OperationsOfAClosedObjectAnswerNotAvailable)
{
    uint32_t ui32Value = 0;
    EXPECT_EQ(m_pFile->GetTrackCount(&ui32Value), MP4ErrNotAvailable);
    EXPECT_EQ(m_pFile->GetTimeScale(&ui32Value), MP4ErrNotAvailable);
    EXPECT_EQ(m_pFile->Dump(), MP4ErrNotAvailable);
}

TEST(FileInstance, CreateAndDestroyArguments)
{
    EXPECT_EQ(CMp4File::createInstance(nullptr), MP4ErrInvalidParameter);
    EXPECT_EQ(CMp4File::destroyInstance(nullptr), MP4ErrInvalidParameter);
    // A null address is an error, but the address of a null pointer is not: there is nothing to
    // destroy.
    CMp4File* pNone = nullptr;
    EXPECT_EQ(CMp4File::destroyInstance(&pNone), MP4ErrNone);
    // Destroying an object that is still open releases it without a leak.
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(FixturePath("faststart.mp4").c_str(), MP4FileModeRead, MP4FileTypeMp4),
              MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    // The caller's pointer is cleared, so destroying through it again would be the accepted null
    // case.
    EXPECT_EQ(pFile, nullptr);
}

// Every fixture made by FFmpeg opens with the track count and time scale that
// ffprobe reports, and dumps without a failure.
TEST(RealFiles, EveryFixtureOpensAndDumps)
{
    struct Case {
        const char* pszName;
        uint32_t ui32Tracks;
        MP4FileType iType;
    };
    // The files are all opened as MP4, so the 3GP answers for the two .3gp fixtures can come only
    // from their brand.
    const Case kCases[] = {
        {"mp4v-aac.mp4", 2, MP4FileTypeMp4},   {"mp4v-bframes.mp4", 2, MP4FileTypeMp4},
        {"faststart.mp4", 2, MP4FileTypeMp4},  {"fragmented.mp4", 2, MP4FileTypeMp4},
        {"h263-amrnb.3gp", 2, MP4FileType3gp}, {"amrwb.3gp", 1, MP4FileType3gp},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CMp4File* pFile = nullptr;
        ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
        ASSERT_EQ(pFile->Open(FixturePath(c.pszName).c_str(), MP4FileModeRead, MP4FileTypeMp4),
                  MP4ErrNone);
        uint32_t ui32Tracks = 0, ui32TimeScale = 0;
        MP4FileType iType = MP4FileTypeMp4;
        EXPECT_EQ(pFile->GetTrackCount(&ui32Tracks), MP4ErrNone);
        EXPECT_EQ(ui32Tracks, c.ui32Tracks);
        EXPECT_EQ(pFile->GetTimeScale(&ui32TimeScale), MP4ErrNone);
        EXPECT_EQ(ui32TimeScale, 1000u);
        EXPECT_EQ(pFile->GetFileType(&iType), MP4ErrNone);
        EXPECT_EQ(iType, c.iType);
        // Dump prints to standard output; capturing it keeps the test log short and lets the box
        // listing be searched.
        testing::internal::CaptureStdout();
        EXPECT_EQ(pFile->Dump(), MP4ErrNone);
        std::string strDump = testing::internal::GetCapturedStdout();
        EXPECT_NE(strDump.find("Box type = moov"), std::string::npos);
        EXPECT_EQ(pFile->Close(), MP4ErrNone);
        EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    }
}

}  // namespace
