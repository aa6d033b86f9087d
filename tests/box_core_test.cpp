// Box headers, the factory, container lists, sizing and the dump layout.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "boxes/MovieBoxes.h"

namespace {

// Positions in a BoxList count from 1. The pointer is borrowed from the list, so it must not be
// deleted or used after the list is gone.
CBox* FirstBox(BoxList& list)
{
    CBox* pBox = nullptr;
    EXPECT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
    return pBox;
}

// The version 0 payload behind the version and flags: 20 bytes up to the rate, 12 with volume and
// reserved fields, a 36-byte matrix, 24 zero bytes and the next track id. That makes 96 bytes, or
// 108 with the 12-byte full box header.
const Bytes kMvhdPayload = Cat({Be32(0), Be32(0), Be32(1000), Be32(0), Be32(0x00010000),
                                Be16(0x0100), Be16(0), Be32(0), Be32(0), Be32(0x00010000),
                                Be32(0), Be32(0), Be32(0), Be32(0x00010000), Be32(0), Be32(0),
                                Be32(0), Be32(0x40000000), Bytes(24, 0), Be32(1)});

TEST(BoxHeader, SizeRulesOfTheHeader)
{
    struct Case {
        const char* pszName;
        Bytes bytes;
        MP4Err expected;
        // Compared only for cases that are expected to succeed; the refused ones carry 0 as a
        // filler.
        uint64_t ui64Size;
    };
    // The size counts the header as well. That is 8 bytes, 16 with a largesize, and 16 more for
    // the user type of a "uuid" box, so 24 is the smallest valid "uuid". The first case gives 4 +
    // 4 + 5 = 13 bytes, since size 0 takes all that is there.
    const Case kCases[] = {
        {"size 0 runs to the end of the data", Cat({Be32(0), Text("free"), Bytes(5, 0)}),
         MP4ErrNone, 13},
        {"largesize 16 has an empty payload", Cat({Be32(1), Text("free"), Be64(16)}), MP4ErrNone,
         16},
        {"largesize 8 is smaller than its header", Cat({Be32(1), Text("free"), Be64(8)}),
         MP4ErrBadBoxSize, 0},
        {"size 7 is smaller than a header", Cat({Be32(7), Text("free"), Bytes(4, 0)}),
         MP4ErrBadBoxSize, 0},
        {"uuid of 24 bytes", Cat({Be32(24), Text("uuid"), Bytes(16, 0xAB)}), MP4ErrNone, 24},
        {"uuid too small for its user type", Cat({Be32(20), Text("uuid"), Bytes(16, 0xAB)}),
         MP4ErrBadBoxSize, 0},
        {"last box reaching past the end", Cat({Be32(100), Text("abcd"), Bytes(10, 0)}),
         MP4ErrBadBoxSize, 0},
        {"rtp  at the top level", MakeBox("rtp ", Bytes(4, 0)), MP4ErrInvalidStructure, 0},
        {"truncated header", Bytes{0, 0, 0}, MP4ErrOutOfBounds, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        EXPECT_EQ(ReadBoxes(c.bytes, &list), c.expected);
        if (c.expected == MP4ErrNone) {
            ASSERT_EQ(list.Count(), 1u);
            uint64_t ui64Size = 0;
            EXPECT_EQ(FirstBox(list)->GetSize(&ui64Size), MP4ErrNone);
            EXPECT_EQ(ui64Size, c.ui64Size);
            // Nothing may be left unread in the box, otherwise a following box would be looked for
            // at the wrong place.
            EXPECT_EQ(FirstBox(list)->m_ui64Remaining, 0u);
        }
    }
}

TEST(BoxHeader, UnknownBoxesAreKeptAsPlainBoxesAndSkipped)
{
    BoxList list;
    // The second box is only found if exactly the 12 payload bytes of the unknown one are skipped.
    Bytes bytes = Cat({MakeBox("abcd", Bytes(12, 0x55)), MakeBox("free", {})});
    ASSERT_EQ(ReadBoxes(bytes, &list), MP4ErrNone);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(FirstBox(list)->Type(), Mp4FourCC("abcd"));
    CBox* pSecond = nullptr;
    ASSERT_EQ(list.GetBoxAt(2, &pSecond), MP4ErrNone);
    EXPECT_EQ(pSecond->Type(), Mp4FourCC("free"));
}

TEST(BoxHeader, LargesizeAbove4GiBIsReportedSoTheNextBoxIsFound)
{
    // Only the header: the factory checks the size against what the data holds.
    Bytes bytes = Cat({Be32(1), Text("abcd"), Be64(0x100000010ull)});
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(bytes.data(), uint32_t(bytes.size()), 0), MP4ErrNone);
    CBox plain;
    // UINT64_MAX lifts the limit on the available bytes, so a size far beyond the 16 bytes of
    // storage gets through. The remaining count is the size less the 16-byte header: 0x100000010 -
    // 0x10 = 0x100000000.
    ASSERT_EQ(plain.ReadHeader(&storage, UINT64_MAX), MP4ErrNone);
    uint64_t ui64Size = 0;
    EXPECT_EQ(plain.GetSize(&ui64Size), MP4ErrNone);
    EXPECT_EQ(ui64Size, 0x100000010ull);
    EXPECT_EQ(plain.m_ui64Remaining, 0x100000000ull);
}

TEST(BoxContainer, ChildLargerThanParentIsRefusedBeforeItIsRead)
{
    // "moov" of 24 bytes whose child claims 20 of its 16 payload bytes.
    Bytes bytes = Cat({Be32(24), Text("moov"), Be32(20), Text("free"), Bytes(8, 0)});
    BoxList list;
    EXPECT_EQ(ReadBoxes(bytes, &list), MP4ErrBadBoxSize);
}

TEST(BoxContainer, FewerThanEightTrailingBytesArePadding)
{
    // The four zero bytes after the child are too few for an 8-byte box header, so the container
    // must stop there without an error and without adding a child. 0x15C7 is "eng" packed into
    // three 5-bit letters: 5, 14, 7.
    Bytes bytes = MakeBox("udta", Cat({MakeFullBox("cprt", 0, 0, Cat({Be16(0x15C7), Text("x"),
                                                                      Bytes{0}})),
                                       Be32(0)}));
    BoxList list;
    ASSERT_EQ(ReadBoxes(bytes, &list), MP4ErrNone);
    CContainerBox* pUdta = static_cast<CContainerBox*>(FirstBox(list));
    ASSERT_NE(pUdta->m_pChildren, nullptr);
    EXPECT_EQ(pUdta->m_pChildren->Count(), 1u);
}

TEST(BoxContainer, NestingDeeperThan32LevelsIsInvalidStructure)
{
    // The first pass wraps an empty payload and so makes the innermost box; each further pass puts
    // one "udta" around the result. 32 levels are the last accepted depth and 33 the first
    // refused.
    auto nest = [](int iLevels) {
        Bytes inner;
        for (int i = 0; i < iLevels; ++i) {
            inner = MakeBox("udta", inner);
        }
        return inner;
    };
    BoxList ok;
    EXPECT_EQ(ReadBoxes(nest(32), &ok), MP4ErrNone);
    BoxList deep;
    EXPECT_EQ(ReadBoxes(nest(33), &deep), MP4ErrInvalidStructure);
}

TEST(BoxList, FindBoxByIndexAndPositions)
{
    BoxList list;
    ASSERT_EQ(ReadBoxes(Cat({MakeBox("free", {1}), MakeBox("skip", {}), MakeBox("free", {2, 3})}),
                        &list),
              MP4ErrNone);
    CBox* pBox = nullptr;
    // Index 0 and index 1 both mean the first match, and 2 means the second.
    ASSERT_EQ(list.FindBox(Mp4FourCC("free"), &pBox, 0), MP4ErrNone);
    CBox* pFirst = pBox;
    ASSERT_EQ(list.FindBox(Mp4FourCC("free"), &pBox, 1), MP4ErrNone);
    EXPECT_EQ(pBox, pFirst);
    ASSERT_EQ(list.FindBox(Mp4FourCC("free"), &pBox, 2), MP4ErrNone);
    // The payload lengths tell the two "free" boxes apart: 8 + 2 = 10 bytes here, against 9 for
    // the first.
    EXPECT_EQ(pBox->m_ui64Size, 10u);
    EXPECT_EQ(list.FindBox(Mp4FourCC("free"), &pBox, 3), MP4ErrNotAvailable);
    EXPECT_EQ(pBox, nullptr);
    // Position 0 is invalid as such, while a position past the end is merely not available.
    EXPECT_EQ(list.GetBoxAt(0, &pBox), MP4ErrInvalidIndex);
    EXPECT_EQ(list.GetBoxAt(4, &pBox), MP4ErrNotAvailable);
    // Backwards after forwards goes through the head again.
    ASSERT_EQ(list.GetBoxAt(3, &pBox), MP4ErrNone);
    ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
    EXPECT_EQ(pBox, pFirst);
}

TEST(BoxSizing, TreeBuiltInMemoryWritesAndReadsBack)
{
    CMovieBox movie;
    // Children are made with new and handed to the parent by AddChild; the test does not delete
    // them afterwards.
    CMovieHeaderBox* pHeader = new CMovieHeaderBox();
    pHeader->m_ui32TimeScale = 600;
    pHeader->m_ui64Duration = 1234;
    ASSERT_EQ(movie.AddChild(pHeader), MP4ErrNone);
    CUserDataBox* pUserData = new CUserDataBox();
    ASSERT_EQ(movie.AddChild(pUserData), MP4ErrNone);
    CCopyrightBox* pCopyright = new CCopyrightBox();
    ASSERT_EQ(pCopyright->SetCopyright("eng", "abc"), MP4ErrNone);
    ASSERT_EQ(pUserData->AddChild(pCopyright), MP4ErrNone);

    Bytes written;
    ASSERT_EQ(WriteBox(&movie, &written), MP4ErrNone);
    // The sum is moov header, mvhd, udta header and cprt. The last is 12 bytes of full box header,
    // 2 of language and 4 for "abc" with its terminator, so 18. It is checked after WriteBox, when
    // the sizes are set.
    EXPECT_EQ(movie.m_ui64Size, 8u + 108u + 8u + 18u);
    ASSERT_EQ(written.size(), movie.m_ui64Size);

    BoxList list;
    ASSERT_EQ(ReadBoxes(written, &list), MP4ErrNone);
    CContainerBox* pRead = static_cast<CContainerBox*>(FirstBox(list));
    CBox* pBox = nullptr;
    ASSERT_EQ(pRead->FindChild(Mp4FourCC("mvhd"), &pBox, 1), MP4ErrNone);
    EXPECT_EQ(static_cast<CMovieHeaderBox*>(pBox)->m_ui32TimeScale, 600u);
    EXPECT_EQ(static_cast<CMovieHeaderBox*>(pBox)->m_ui64Duration, 1234u);
    Bytes rewritten;
    ASSERT_EQ(WriteBox(pRead, &rewritten), MP4ErrNone);
    // Writing the tree that was read must give the same bytes, which also covers fields the test
    // does not look at one by one.
    EXPECT_EQ(rewritten, written);
}

TEST(BoxSizing, ComputedSizeAbove4GiBTakesTheLargesizeForm)
{
    CBox box(Mp4FourCC("free"));
    // This size does not fit the 32-bit field, so GetSize adds the 8 bytes of the largesize field:
    // 0x100000000 becomes 0x100000008.
    box.m_ui64Size = 0x100000000ull;
    uint64_t ui64Size = 0;
    EXPECT_EQ(box.GetSize(&ui64Size), MP4ErrNone);
    EXPECT_EQ(ui64Size, 0x100000008ull);
    // Room for the header alone is enough, because a plain box writes no payload. The 32-bit size
    // field then holds 1 and the real size follows the type.
    Bytes header(16, 0);
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(header.data(), 16, 1), MP4ErrNone);
    ASSERT_EQ(box.Write(&storage), MP4ErrNone);
    EXPECT_EQ(header, Cat({Be32(1), Text("free"), Be64(0x100000008ull)}));
}

TEST(BoxSizing, UuidWithoutUserTypeCannotBeWritten)
{
    CBox box(Mp4FourCC("uuid"));
    Bytes out;
    EXPECT_EQ(WriteBox(&box, &out), MP4ErrInvalidState);
}

TEST(BoxDump, MovieBoxWithItsHeaderPrintsTheNestedLayout)
{
    BoxList list;
    Bytes bytes = MakeBox("moov", MakeFullBox("mvhd", 0, 0, kMvhdPayload));
    ASSERT_EQ(bytes.size(), 116u);
    ASSERT_EQ(ReadBoxes(bytes, &list), MP4ErrNone);
    testing::internal::CaptureStdout();
    ASSERT_EQ(list.DumpAll(0), MP4ErrNone);
    std::string strOut = testing::internal::GetCapturedStdout();
    // Times count seconds from the start of 1904, so 0 prints as that date. Rate and volume appear
    // as the raw fixed-point numbers: 65536 stands for 1.0 and 256 for 1.0.
    EXPECT_EQ(strOut,
              "\nBox type = moov  Size = 116\n"
              "{\n"
              "  Box type = mvhd  Size = 108\n"
              "  Version = 0, Flags = 0x000000\n"
              "  Creation Time = 1904/01/01 00:00:00 (0)\n"
              "  Modification Time = 1904/01/01 00:00:00 (0)\n"
              "  TimeScale = 1000 Duration = 0\n"
              "  Rate = 65536, Volume = 256, NextTrackId = 1\n"
              "}\n");
}

TEST(BoxDump, UuidBoxPrintsItsUserType)
{
    BoxList list;
    // The dump shows the user type as four 32-bit groups in hex without leading zeros: 01020304
    // prints as 1020304 and 0000000F as a single f. Changing this to padded output breaks the
    // expected text.
    Bytes userType = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0,
                      0x00, 0x00, 0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(ReadBoxes(Cat({Be32(24), Text("uuid"), userType}), &list), MP4ErrNone);
    testing::internal::CaptureStdout();
    ASSERT_EQ(list.DumpAll(1), MP4ErrNone);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n  Box type = uuid  Size = 24\n  User type = 1020304a0b0c0d0fffffffff\n");
}

TEST(BoxDump, EmptyMovieBoxFailsAfterItsBrace)
{
    CMovieBox movie;
    testing::internal::CaptureStdout();
    EXPECT_EQ(movie.Dump(0), MP4ErrInvalidState);
    // The text ends right after the brace, since the error stops the dump there. An empty "udta"
    // is allowed and closes its brace on the same line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nBox type = moov  Size = 8\n{");
    CUserDataBox userData;
    testing::internal::CaptureStdout();
    EXPECT_EQ(userData.Dump(0), MP4ErrNone);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nBox type = udta  Size = 8\n{}\n");
    CBox* pBox = nullptr;
    // The two containers report a missing child differently: a "moov" without children is in an
    // invalid state, a "udta" just has nothing to offer. Writing follows the same split.
    EXPECT_EQ(movie.FindChild(Mp4FourCC("mvhd"), &pBox, 1), MP4ErrInvalidState);
    EXPECT_EQ(userData.FindChild(Mp4FourCC("cprt"), &pBox, 1), MP4ErrNotAvailable);
    Bytes out;
    EXPECT_EQ(WriteBox(&movie, &out), MP4ErrInvalidState);
    EXPECT_EQ(WriteBox(&userData, &out), MP4ErrNone);
    EXPECT_EQ(out, MakeBox("udta", {}));
}

}  // namespace
