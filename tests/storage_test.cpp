// Byte order, widths and the end-of-data behaviour of both storages.
#include <gtest/gtest.h>

#include <cstdio>

#include <functional>

#include "TestSupport.h"
#include "storage/IndexedList.h"
#include "storage/Storage.h"

namespace {

// Every byte differs, so a swapped or skipped byte changes the value: the first three read
// 0x010203 in big-endian order and would read 0x030201 the other way round.
const Bytes kEight = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// Reads one value through either storage; the same table runs over both.
struct ReadCase {
    const char* pszName;
    // Width in bytes. It selects the read call and is also the position expected afterwards.
    uint32_t ui32Width;
    uint64_t ui64Expected;
};

// Reads into a variable of the exact width and then widens it to 64 bits, so one table can hold
// all the expected values. The output is assigned even when the read fails, which is why callers
// check the returned error as well. A width outside 1 to 4 takes the 64-bit read.
MP4Err ReadWidth(CStorage* pStorage, uint32_t ui32Width, uint64_t* pValue)
{
    switch (ui32Width) {
        case 1: {
            uint8_t v = 0;
            MP4Err err = pStorage->ReadUInt8(&v);
            *pValue = v;
            return err;
        }
        case 2: {
            uint16_t v = 0;
            MP4Err err = pStorage->ReadUInt16(&v);
            *pValue = v;
            return err;
        }
        case 3: {
            uint32_t v = 0;
            MP4Err err = pStorage->ReadUInt24(&v);
            *pValue = v;
            return err;
        }
        case 4: {
            uint32_t v = 0;
            MP4Err err = pStorage->ReadUInt32(&v);
            *pValue = v;
            return err;
        }
        default: {
            uint64_t v = 0;
            MP4Err err = pStorage->ReadUInt64(&v);
            *pValue = v;
            return err;
        }
    }
}

const ReadCase kReadCases[] = {
    {"u8", 1, 0x01},
    {"u16", 2, 0x0102},
    {"u24", 3, 0x010203},
    {"u32", 4, 0x01020304},
    {"u64", 8, 0x0102030405060708},
};

TEST(Storage, BigEndianReadsOfEveryWidthAgreeInBothStorages)
{
    std::string strPath = TempPath("eight.bin");
    WriteFileBytes(strPath, kEight);
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.pszName);
        // A new storage for each row makes every read start at offset 0, so the position after it
        // equals the width: 3 after the 24-bit read, not 4.
        CFileStorage file;
        ASSERT_EQ(file.Open(strPath.c_str(), 0), MP4ErrNone);
        uint64_t ui64File = 0;
        EXPECT_EQ(ReadWidth(&file, c.ui32Width, &ui64File), MP4ErrNone);
        uint64_t ui64Position = 0;
        EXPECT_EQ(file.Tell(&ui64Position), MP4ErrNone);
        EXPECT_EQ(ui64Position, c.ui32Width);
        EXPECT_EQ(file.Close(), MP4ErrNone);

        // The memory storage works directly on the buffer it is given and takes a mutable pointer,
        // so it gets a copy of the constant bytes.
        Bytes copy = kEight;
        CMemoryStorage memory;
        ASSERT_EQ(memory.Open(copy.data(), uint32_t(copy.size()), 0), MP4ErrNone);
        uint64_t ui64Memory = 0;
        EXPECT_EQ(ReadWidth(&memory, c.ui32Width, &ui64Memory), MP4ErrNone);
        EXPECT_EQ(ui64File, c.ui64Expected);
        EXPECT_EQ(ui64Memory, c.ui64Expected);
    }
}

TEST(Storage, SignedReadsKeepTheBitPatternAnd24BitsAreNotSignExtended)
{
    // The first three bytes feed the 24-bit read and the last two, 0xFFFE, the 16-bit read.
    Bytes bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    CMemoryStorage memory;
    ASSERT_EQ(memory.Open(bytes.data(), uint32_t(bytes.size()), 0), MP4ErrNone);
    int32_t i24 = 0;
    EXPECT_EQ(memory.ReadInt24(&i24), MP4ErrNone);
    // 0xFFFFFF stays 16777215; sign extension from bit 23 would have given -1.
    EXPECT_EQ(i24, 16777215);
    int16_t i16 = 0;
    EXPECT_EQ(memory.ReadInt16(&i16), MP4ErrNone);
    EXPECT_EQ(i16, -2);
}

TEST(Storage, WritesAreBigEndianAndStringsTerminated)
{
    // The 17 bytes are exactly what the writes below need: 3 for the 24-bit value, 3 for "ab" with
    // its zero, 1 for the empty string, 2 and 8. The 0xEE filler would expose a byte that was
    // never written.
    Bytes buffer(17, 0xEE);
    CMemoryStorage memory;
    ASSERT_EQ(memory.Open(buffer.data(), uint32_t(buffer.size()), 1), MP4ErrNone);
    // Only the low 24 bits go out, so the leading 0x12 is dropped and 34 56 78 remains.
    EXPECT_EQ(memory.WriteUInt24(0x12345678), MP4ErrNone);
    EXPECT_EQ(memory.WriteString("ab"), MP4ErrNone);
    EXPECT_EQ(memory.WriteString(""), MP4ErrNone);
    EXPECT_EQ(memory.WriteInt16(-2), MP4ErrNone);
    EXPECT_EQ(memory.WriteUInt64(0x0102030405060708ull), MP4ErrNone);
    Bytes expected = {0x34, 0x56, 0x78, 'a', 'b', 0, 0, 0xFF, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(buffer, expected);
}

TEST(FileStorage, EndOfFileFailsTheReadThenRefusesBlockReads)
{
    std::string strPath = TempPath("two.bin");
    WriteFileBytes(strPath, {0xAA, 0xBB});
    CFileStorage file;
    ASSERT_EQ(file.Open(strPath.c_str(), 0), MP4ErrNone);
    uint64_t ui64Size = 0;
    EXPECT_EQ(file.GetSize(&ui64Size), MP4ErrNone);
    EXPECT_EQ(ui64Size, 2u);
    uint8_t ui8 = 0;
    EXPECT_EQ(file.ReadUInt8(&ui8), MP4ErrNone);
    EXPECT_EQ(file.ReadUInt8(&ui8), MP4ErrNone);
    uint32_t bEof = 1;
    EXPECT_EQ(file.IsEof(&bEof), MP4ErrNone);
    // Both bytes are consumed here, yet the flag is still down: it rises when a read fails at the
    // end, not when the position reaches it.
    EXPECT_EQ(bEof, 0u);
    EXPECT_EQ(file.ReadUInt8(&ui8), MP4ErrFileIo);
    EXPECT_EQ(file.IsEof(&bEof), MP4ErrNone);
    EXPECT_NE(bEof, 0u);
    uint8_t acBuffer[4];
    // With the flag up, a block read reports end of file instead of the I/O error that the failing
    // single read gave. A request for zero bytes still succeeds.
    EXPECT_EQ(file.ReadBytes32(acBuffer, 1), MP4ErrEndOfFile);
    EXPECT_EQ(file.ReadBytes(acBuffer, 0), MP4ErrNone);
    EXPECT_EQ(file.Close(), MP4ErrNone);
}

TEST(FileStorage, OpenAndCloseRulesAndWriteOfNothingFails)
{
    std::string strPath = TempPath("write.bin");
    CFileStorage file;
    EXPECT_EQ(file.Close(), MP4ErrNotAvailable);
    // Mode 0 opens for reading and 1 for writing; other values such as 2 are refused before the
    // storage counts as open.
    EXPECT_EQ(file.Open(strPath.c_str(), 2), MP4ErrInvalidParameter);
    EXPECT_EQ(file.Open(TempPath("missing/none.bin").c_str(), 0), MP4ErrFileIo);
    uint8_t ui8 = 0;
    // The failed opens above must leave the storage closed, so a read finds nothing to work on.
    EXPECT_EQ(file.ReadUInt8(&ui8), MP4ErrNotAvailable);
    ASSERT_EQ(file.Open(strPath.c_str(), 1), MP4ErrNone);
    // A second open is refused without disturbing the first, as the write that follows still
    // reaches the file.
    EXPECT_EQ(file.Open(strPath.c_str(), 1), MP4ErrNotAvailable);
    // Writing zero bytes to a file is an error, whereas the memory storage accepts an empty write.
    EXPECT_EQ(file.WriteBytes("x", 0), MP4ErrFileIo);
    EXPECT_EQ(file.WriteUInt32(0xCAFEBABE), MP4ErrNone);
    EXPECT_EQ(file.Close(), MP4ErrNone);
    EXPECT_EQ(ReadFileBytes(strPath), (Bytes{0xCA, 0xFE, 0xBA, 0xBE}));
}

// A sparse file: the filesystem allocates only the bytes written, so the test
// costs a few kilobytes of disk whatever the positions.
TEST(FileStorage, PositionsPast4GiBWriteAndReadBack)
{
    // Equals 4295041861. A position cut to 32 bits would land at 0x12345, and the size check would
    // then fail.
    const uint64_t kFar = (uint64_t(1) << 32) + 0x12345;
    std::string strPath = TempPath("sparse.bin");
    {
        CFileStorage file;
        ASSERT_EQ(file.Open(strPath.c_str(), 1), MP4ErrNone);
        ASSERT_EQ(file.WriteUInt32(0x11223344), MP4ErrNone);
        // Seeking past the end while writing leaves a hole, so the file size becomes kFar + 4
        // although only eight bytes are written.
        ASSERT_EQ(file.Seek(kFar), MP4ErrNone);
        ASSERT_EQ(file.WriteUInt32(0xCAFEBABE), MP4ErrNone);
        uint64_t ui64Position = 0;
        EXPECT_EQ(file.Tell(&ui64Position), MP4ErrNone);
        EXPECT_EQ(ui64Position, kFar + 4);
        ASSERT_EQ(file.Close(), MP4ErrNone);
    }
    CFileStorage file;
    ASSERT_EQ(file.Open(strPath.c_str(), 0), MP4ErrNone);
    uint64_t ui64Size = 0;
    EXPECT_EQ(file.GetSize(&ui64Size), MP4ErrNone);
    EXPECT_EQ(ui64Size, kFar + 4);
    uint32_t ui32Value = 0;
    ASSERT_EQ(file.Seek(kFar), MP4ErrNone);
    EXPECT_EQ(file.ReadUInt32(&ui32Value), MP4ErrNone);
    EXPECT_EQ(ui32Value, 0xCAFEBABEu);
    ASSERT_EQ(file.Seek(0), MP4ErrNone);
    EXPECT_EQ(file.ReadUInt32(&ui32Value), MP4ErrNone);
    EXPECT_EQ(ui32Value, 0x11223344u);
    EXPECT_EQ(file.Close(), MP4ErrNone);
    // The apparent size exceeds 4 GiB, so the file is not left behind for tools that would copy it
    // in full.
    std::remove(strPath.c_str());
}

TEST(MemoryStorage, AccessesPastTheEndFailAndLeaveEverythingAsItWas)
{
    struct Case {
        const char* pszName;
        uint32_t ui32Start;
        std::function<MP4Err(CMemoryStorage&)> operation;
        MP4Err expected;
    };
    // Far smaller than the oversized counts requested below, so the storage has to refuse them
    // before copying a single byte.
    uint8_t acTarget[32];
    // Two rows aim at 32-bit arithmetic: position 1 plus 0xFFFFFFFF wraps to 0, and the count
    // 0x100000000 cut to 32 bits looks like an empty read. Position 4, the size itself, is a valid
    // place to seek to, but 5 is not.
    const Case kCases[] = {
        {"u32 fits exactly", 0,
         [](CMemoryStorage& m) {
             uint32_t v;
             return m.ReadUInt32(&v);
         },
         MP4ErrNone},
        {"u8 after the end", 4,
         [](CMemoryStorage& m) {
             uint8_t v;
             return m.ReadUInt8(&v);
         },
         MP4ErrOutOfBounds},
        {"u16 write across the end", 3, [](CMemoryStorage& m) { return m.WriteUInt16(0x1111); },
         MP4ErrOutOfBounds},
        {"block read of 0xFFFFFFFF", 1,
         [&](CMemoryStorage& m) { return m.ReadBytes32(acTarget, 0xFFFFFFFFu); },
         MP4ErrOutOfBounds},
        {"64-bit count", 0,
         [&](CMemoryStorage& m) { return m.ReadBytes(acTarget, 0x100000000ull); },
         MP4ErrOutOfBounds},
        {"skip past the end", 2, [](CMemoryStorage& m) { return m.Skip(3); }, MP4ErrOutOfBounds},
        {"seek to the size", 0, [](CMemoryStorage& m) { return m.Seek(4); }, MP4ErrNone},
        {"seek beyond the size", 0, [](CMemoryStorage& m) { return m.Seek(5); }, MP4ErrOutOfBounds},
        {"empty write", 4, [&](CMemoryStorage& m) { return m.WriteBytes(acTarget, 0); },
         MP4ErrNone},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Bytes buffer = {1, 2, 3, 4};
        CMemoryStorage memory;
        ASSERT_EQ(memory.Open(buffer.data(), 4, 0), MP4ErrNone);
        ASSERT_EQ(memory.Seek(c.ui32Start), MP4ErrNone);
        EXPECT_EQ(c.operation(memory), c.expected);
        // Only refused operations must leave the position and buffer alone; the start value 99
        // shows that Tell really answered.
        if (c.expected != MP4ErrNone) {
            uint64_t ui64Position = 99;
            EXPECT_EQ(memory.Tell(&ui64Position), MP4ErrNone);
            EXPECT_EQ(ui64Position, c.ui32Start);
            EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4}));
        }
    }
}

TEST(MemoryStorage, OpenRulesAndClosedStorageIsOutOfBounds)
{
    Bytes buffer(4, 0);
    CMemoryStorage memory;
    EXPECT_EQ(memory.Open(buffer.data(), 0, 0), MP4ErrInvalidParameter);
    EXPECT_EQ(memory.Open(nullptr, 4, 0), MP4ErrInvalidParameter);
    EXPECT_EQ(memory.Open(buffer.data(), 4, 2), MP4ErrInvalidParameter);
    EXPECT_EQ(memory.Close(), MP4ErrNotAvailable);
    uint8_t ui8 = 0;
    // A closed memory storage answers out of bounds, where a closed file storage answers not
    // available.
    EXPECT_EQ(memory.ReadUInt8(&ui8), MP4ErrOutOfBounds);
    ASSERT_EQ(memory.Open(buffer.data(), 4, 0), MP4ErrNone);
    EXPECT_EQ(memory.Open(buffer.data(), 4, 0), MP4ErrNotAvailable);
    // Opened for reading, it still takes writes.
    EXPECT_EQ(memory.WriteUInt8(7), MP4ErrNone);
    // The write shows up in the caller's buffer, so the storage holds no copy and the buffer must
    // outlive it.
    EXPECT_EQ(buffer[0], 7);
    uint32_t bEof = 0;
    ASSERT_EQ(memory.Seek(4), MP4ErrNone);
    EXPECT_EQ(memory.IsEof(&bEof), MP4ErrNone);
    // Here the end flag follows the position at once, without a failed read as in the file
    // storage.
    EXPECT_EQ(bEof, 1u);
}

// Counts its live instances through a shared counter, which lets a test see whether the list
// deletes the items it was given.
struct Counted : CListItem {
    explicit Counted(int* pLive, uint32_t ui32Value) : m_pLive(pLive), m_ui32Value(ui32Value)
    {
        ++*m_pLive;
    }
    ~Counted() override { --*m_pLive; }
    int* m_pLive;
    uint32_t m_ui32Value;
};

TEST(IndexedList, PositionsAcrossBlocksAndTheCursorAfterABackwardJump)
{
    // Declared before the list because items still in the list decrement it when the list is
    // destroyed at the end of the test.
    int iLive = 0;
    CIndexedList list(100);
    for (uint32_t i = 1; i <= 250; ++i) {
        ASSERT_EQ(list.Append(new Counted(&iLive, i)), MP4ErrNone);
    }
    // Sits on both sides of the multiples of 100 and jumps back and forth, so a cursor left by one
    // lookup must not spoil the next.
    const uint32_t kPositions[] = {100, 101, 250, 5, 201, 1, 200};
    for (uint32_t ui32Position : kPositions) {
        Counted* pItem = nullptr;
        ASSERT_EQ(list.GetAs(ui32Position, &pItem), MP4ErrNone);
        EXPECT_EQ(pItem->m_ui32Value, ui32Position);
    }
    CListItem* pItem = nullptr;
    // Position 0 is an invalid index since counting starts at 1, while a position past the last
    // item is merely not available.
    EXPECT_EQ(list.GetAt(0, &pItem), MP4ErrInvalidIndex);
    EXPECT_EQ(list.GetAt(251, &pItem), MP4ErrNotAvailable);
    EXPECT_EQ(list.Append(nullptr), MP4ErrInvalidParameter);
    EXPECT_EQ(list.Clear(), MP4ErrNone);
    // Clear deletes all 250 items, and the list can be filled again from position 1.
    EXPECT_EQ(iLive, 0);
    ASSERT_EQ(list.Append(new Counted(&iLive, 7)), MP4ErrNone);
    Counted* pFirst = nullptr;
    ASSERT_EQ(list.GetAs(1, &pFirst), MP4ErrNone);
    EXPECT_EQ(pFirst->m_ui32Value, 7u);
    EXPECT_EQ(CIndexedList().Clear(), MP4ErrNone);
}

}  // namespace
