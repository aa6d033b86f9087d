// The file storage reads through a block buffer of its own and counts the
// position of its writes. Whatever the order of seeks, skips, reads and
// writes, every result, value, position, end-of-file indicator and byte
// written must be what the buffered stream alone gives: each random sequence
// here runs against both and compares them after every step.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <random>

#include "TestSupport.h"
#include "storage/Platform.h"
#include "storage/Storage.h"

namespace {

// The reading rules of the file storage, done on a plain buffered stream.
class CStreamReference {
public:
    explicit CStreamReference(const std::string& strPath) : m_pStream(fopen(strPath.c_str(), "rb"))
    {
    }
    ~CStreamReference()
    {
        if (m_pStream != nullptr) {
            fclose(m_pStream);
        }
    }
    bool IsOpen() const { return m_pStream != nullptr; }

    MP4Err Seek(uint64_t ui64Position)
    {
        return PlatformSeek64(m_pStream, ui64Position) == 0 ? MP4ErrNone : MP4ErrFileIo;
    }
    MP4Err Tell(uint64_t* pui64Position)
    {
        return PlatformTell64(m_pStream, pui64Position) == 0 ? MP4ErrNone : MP4ErrFileIo;
    }
    uint32_t IsEof() { return feof(m_pStream) ? 1 : 0; }
    MP4Err ReadBigEndian(uint32_t ui32Width, uint64_t* pui64Value)
    {
        *pui64Value = 0;
        for (uint32_t i = 0; i < ui32Width; ++i) {
            int iByte = getc(m_pStream);
            if (iByte == EOF) {
                return MP4ErrFileIo;
            }
            *pui64Value = (*pui64Value << 8) | uint64_t(iByte);
        }
        return MP4ErrNone;
    }
    MP4Err ReadBytes(uint8_t* pOut, uint64_t ui64Count)
    {
        if (ui64Count == 0) {
            return MP4ErrNone;
        }
        return fread(pOut, 1, size_t(ui64Count), m_pStream) == ui64Count ? MP4ErrNone
                                                                         : MP4ErrFileIo;
    }
    MP4Err ReadBytes32(uint8_t* pOut, uint32_t ui32Count)
    {
        if (feof(m_pStream)) {
            return MP4ErrEndOfFile;
        }
        return fread(pOut, 1, ui32Count, m_pStream) == ui32Count ? MP4ErrNone : MP4ErrFileIo;
    }
    MP4Err Skip(uint64_t ui64Count)
    {
        uint64_t ui64Position = 0;
        MP4_RETURN_IF_FAILED(Tell(&ui64Position));
        return Seek(ui64Position + ui64Count);
    }

private:
    FILE* m_pStream;
};

MP4Err ReadWidth(CFileStorage* pStorage, uint32_t ui32Width, uint64_t* pui64Value)
{
    MP4Err err = MP4ErrNone;
    switch (ui32Width) {
        case 1: {
            uint8_t v = 0;
            err = pStorage->ReadUInt8(&v);
            *pui64Value = v;
            break;
        }
        case 2: {
            uint16_t v = 0;
            err = pStorage->ReadUInt16(&v);
            *pui64Value = v;
            break;
        }
        case 3: {
            uint32_t v = 0;
            err = pStorage->ReadUInt24(&v);
            *pui64Value = v;
            break;
        }
        case 4: {
            uint32_t v = 0;
            err = pStorage->ReadUInt32(&v);
            *pui64Value = v;
            break;
        }
        default: {
            uint64_t v = 0;
            err = pStorage->ReadUInt64(&v);
            *pui64Value = v;
            break;
        }
    }
    return err;
}

// Positions worth landing on: the ends of the file and of the storage's
// blocks, and anywhere.
uint64_t PickPosition(std::mt19937* pRandom, uint64_t ui64Size)
{
    const uint64_t kBlock = 64 * 1024;
    switch ((*pRandom)() % 4) {
        case 0:
            return ui64Size - std::min<uint64_t>(ui64Size, (*pRandom)() % 12) + (*pRandom)() % 3;
        case 1: {
            uint64_t ui64Edge = kBlock * ((*pRandom)() % (ui64Size / kBlock + 2));
            return ui64Edge - std::min<uint64_t>(ui64Edge, (*pRandom)() % 9) + (*pRandom)() % 5;
        }
        default:
            return (*pRandom)() % (ui64Size + 16);
    }
}

// A count of bytes: mostly small (fields, samples), now and then more than a
// block.
uint64_t PickCount(std::mt19937* pRandom)
{
    switch ((*pRandom)() % 8) {
        case 0:
            return 0;
        case 1:
            return 64 * 1024 + (*pRandom)() % 70000;
        case 2:
            return 20000 + (*pRandom)() % 40000;
        default:
            return 1 + (*pRandom)() % 3000;
    }
}

struct FileCase {
    const char* pszName;
    uint64_t ui64Size;
};

class FileStorageReads : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileStorageReads, EverySequenceOfOperationsMatchesThePlainStream)
{
    const FileCase& fileCase = GetParam();
    Bytes content(fileCase.ui64Size);
    std::mt19937 random(uint32_t(fileCase.ui64Size) + 17);
    for (uint8_t& ui8Byte : content) {
        ui8Byte = uint8_t(random());
    }
    std::string strPath = TempPath(std::string("reads-") + fileCase.pszName + ".bin");
    WriteFileBytes(strPath, content);

    CFileStorage storage;
    ASSERT_EQ(storage.Open(strPath.c_str(), 0), MP4ErrNone);
    CStreamReference reference(strPath);
    ASSERT_TRUE(reference.IsOpen());
    Bytes ours(200000), theirs(200000);
    for (int iStep = 0; iStep < 6000; ++iStep) {
        SCOPED_TRACE(iStep);
        uint32_t ui32Kind = random() % 10;
        MP4Err errOurs = MP4ErrNone, errTheirs = MP4ErrNone;
        if (ui32Kind == 0) {
            uint64_t ui64Position = PickPosition(&random, fileCase.ui64Size);
            errOurs = storage.Seek(ui64Position);
            errTheirs = reference.Seek(ui64Position);
        } else if (ui32Kind == 1) {
            uint64_t ui64Count = random() % 70000;
            errOurs = storage.Skip(ui64Count);
            errTheirs = reference.Skip(ui64Count);
        } else if (ui32Kind <= 5) {
            uint32_t ui32Width = 1 + random() % 8;
            ui32Width = ui32Width > 4 && ui32Width < 8 ? 4 : ui32Width;
            uint64_t ui64Ours = 0, ui64Theirs = 0;
            errOurs = ReadWidth(&storage, ui32Width, &ui64Ours);
            errTheirs = reference.ReadBigEndian(ui32Width, &ui64Theirs);
            EXPECT_EQ(ui64Ours, ui64Theirs) << "width " << ui32Width;
        } else {
            uint64_t ui64Count = PickCount(&random);
            // Only the bytes a read may touch, and a few behind them.
            size_t nTouched = size_t(std::min<uint64_t>(ui64Count + 16, ours.size()));
            std::fill(ours.begin(), ours.begin() + nTouched, 0x5A);
            std::fill(theirs.begin(), theirs.begin() + nTouched, 0x5A);
            if (ui32Kind <= 7) {
                errOurs = storage.ReadBytes(ours.data(), ui64Count);
                errTheirs = reference.ReadBytes(theirs.data(), ui64Count);
            } else {
                errOurs = storage.ReadBytes32(ours.data(), uint32_t(ui64Count));
                errTheirs = reference.ReadBytes32(theirs.data(), uint32_t(ui64Count));
            }
            // A short read delivers the bytes there were in both.
            EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + nTouched, theirs.begin()))
                << "count " << ui64Count;
        }
        ASSERT_EQ(errOurs, errTheirs) << "operation " << ui32Kind;
        uint64_t ui64Ours = 0, ui64Theirs = 0;
        ASSERT_EQ(storage.Tell(&ui64Ours), reference.Tell(&ui64Theirs));
        ASSERT_EQ(ui64Ours, ui64Theirs);
        uint32_t bEof = 0;
        ASSERT_EQ(storage.IsEof(&bEof), MP4ErrNone);
        ASSERT_EQ(bEof, reference.IsEof());
    }
    uint64_t ui64Size = 0;
    EXPECT_EQ(storage.GetSize(&ui64Size), MP4ErrNone);
    EXPECT_EQ(ui64Size, fileCase.ui64Size);
    EXPECT_EQ(storage.Close(), MP4ErrNone);
    std::remove(strPath.c_str());
}

// Sizes below, at and around the storage's block of 64 KiB, and a file of
// several blocks.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FileStorageReads,
    ::testing::Values(FileCase{"one", 1}, FileCase{"small", 1000}, FileCase{"block", 65536},
                      FileCase{"block_and_one", 65537}, FileCase{"many_blocks", 300001}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.pszName); });

// A file that grows while it is read (the file object reads back a file it
// is writing): bytes appended after a block met the end are read as the
// plain stream reads them.
TEST(FileStorageReads, BytesAppendedAfterTheEndWasMetAreRead)
{
    std::string strPath = TempPath("growing.bin");
    WriteFileBytes(strPath, {1, 2, 3});
    CFileStorage storage;
    ASSERT_EQ(storage.Open(strPath.c_str(), 0), MP4ErrNone);
    uint8_t aBytes[3] = {};
    ASSERT_EQ(storage.ReadBytes(aBytes, 2), MP4ErrNone);
    FILE* pAppend = fopen(strPath.c_str(), "ab");
    ASSERT_NE(pAppend, nullptr);
    const uint8_t aMore[] = {4, 5, 6};
    ASSERT_EQ(fwrite(aMore, 1, sizeof(aMore), pAppend), sizeof(aMore));
    ASSERT_EQ(fclose(pAppend), 0);
    // On from where reading stopped, and after a seek to the old end.
    ASSERT_EQ(storage.ReadBytes(aBytes, 3), MP4ErrNone);
    EXPECT_EQ(aBytes[0], 3);
    EXPECT_EQ(aBytes[2], 5);
    ASSERT_EQ(storage.Seek(3), MP4ErrNone);
    uint32_t ui32Value = 0;
    ASSERT_EQ(storage.ReadUInt24(&ui32Value), MP4ErrNone);
    EXPECT_EQ(ui32Value, 0x040506u);
    EXPECT_EQ(storage.Close(), MP4ErrNone);
    std::remove(strPath.c_str());
}

// Writing keeps its own count of the position: after any mix of integer
// and block writes, seeks and skips, Tell and the bytes of the file are the
// stream's.
TEST(FileStorageWrites, PositionsAndBytesMatchThePlainStream)
{
    std::string strOurs = TempPath("writes-ours.bin");
    std::string strTheirs = TempPath("writes-theirs.bin");
    CFileStorage storage;
    ASSERT_EQ(storage.Open(strOurs.c_str(), 1), MP4ErrNone);
    FILE* pStream = fopen(strTheirs.c_str(), "wb");
    ASSERT_NE(pStream, nullptr);
    std::mt19937 random(7);
    Bytes block(5000);
    for (int iStep = 0; iStep < 3000; ++iStep) {
        SCOPED_TRACE(iStep);
        uint32_t ui32Kind = random() % 8;
        if (ui32Kind == 0) {
            uint64_t ui64Position = random() % 40000;
            ASSERT_EQ(storage.Seek(ui64Position), MP4ErrNone);
            ASSERT_EQ(PlatformSeek64(pStream, ui64Position), 0);
        } else if (ui32Kind == 1) {
            uint64_t ui64Count = random() % 300;
            ASSERT_EQ(storage.Skip(ui64Count), MP4ErrNone);
            uint64_t ui64Position = 0;
            ASSERT_EQ(PlatformTell64(pStream, &ui64Position), 0);
            ASSERT_EQ(PlatformSeek64(pStream, ui64Position + ui64Count), 0);
        } else if (ui32Kind <= 5) {
            uint32_t ui32Value = uint32_t(random());
            ASSERT_EQ(storage.WriteUInt32(ui32Value), MP4ErrNone);
            const uint8_t aBytes[4] = {uint8_t(ui32Value >> 24), uint8_t(ui32Value >> 16),
                                       uint8_t(ui32Value >> 8), uint8_t(ui32Value)};
            ASSERT_EQ(fwrite(aBytes, 1, 4, pStream), 4u);
        } else {
            uint32_t ui32Length = uint32_t(random() % block.size());
            for (uint32_t i = 0; i < ui32Length; ++i) {
                block[i] = uint8_t(random());
            }
            // A length of 0 fails in both, and nothing moves.
            MP4Err err = storage.WriteBytes(block.data(), ui32Length);
            bool bWritten = fwrite(block.data(), ui32Length, 1, pStream) == 1;
            ASSERT_EQ(err, bWritten ? MP4ErrNone : MP4ErrFileIo);
        }
        uint64_t ui64Ours = 0, ui64Theirs = 0;
        ASSERT_EQ(storage.Tell(&ui64Ours), MP4ErrNone);
        ASSERT_EQ(PlatformTell64(pStream, &ui64Theirs), 0);
        ASSERT_EQ(ui64Ours, ui64Theirs);
    }
    ASSERT_EQ(storage.Close(), MP4ErrNone);
    ASSERT_EQ(fclose(pStream), 0);
    EXPECT_TRUE(ReadFileBytes(strOurs) == ReadFileBytes(strTheirs));
    std::remove(strOurs.c_str());
    std::remove(strTheirs.c_str());
}

}  // namespace
