// The file-level and movie-level boxes: layouts, defaults, dumps and the media
// data header around the sample bytes.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "boxes/MovieBoxes.h"

namespace {

// Checks single boxes by comparing exact bytes, fields and dump text. Reading tests build a box
// with MakeBox or MakeFullBox and parse it through ReadOne, which returns the first box of the
// list, or null when the read fails; writing tests fill a box object and compare the output of
// WriteBox. The media data tests instead write into a memory buffer, where BeginWrite must come
// before the data and EndWrite after it. The box from ReadOne is never freed by a test, and its
// list stays in scope while the pointer is used.
template <class T>
T* ReadOne(const Bytes& bytes, BoxList* pList, MP4Err* pErr = nullptr)
{
    MP4Err err = ReadBoxes(bytes, pList);
    if (pErr != nullptr) {
        *pErr = err;
    }
    CBox* pBox = nullptr;
    // Positions in the list start at 1. The box is asked for only after a clean read, and a
    // failure of GetBoxAt shows as null without reaching pErr.
    if (err != MP4ErrNone || pList->GetBoxAt(1, &pBox) != MP4ErrNone) {
        return nullptr;
    }
    // The cast is unchecked, so T must be the class that the reader creates for the box type in
    // the bytes.
    return static_cast<T*>(pBox);
}

TEST(FileTypeBox, ReadsBrandsAndRefusesAPartialBrand)
{
    BoxList list;
    CFileTypeBox* pBox = ReadOne<CFileTypeBox>(
        MakeBox("ftyp", Cat({Text("3gp5"), Be32(0x200), Text("3gp5"), Text("isom")})), &list);
    ASSERT_NE(pBox, nullptr);
    EXPECT_EQ(pBox->m_ui32MajorBrand, Mp4FourCC("3gp5"));
    // The box has 24 bytes: 8 of header, 8 for major brand and minor version, and the remaining 8
    // make two brands of 4.
    EXPECT_EQ(pBox->m_i32CompatibleBrandCount, 2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(pBox->Dump(0), MP4ErrNone);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nBox type = ftyp  Size = 24\n"
              "Major Brand=3gp5 Minor Version=512, #Compatible Brands=2:\n"
              "Compatible Brand 0: 3gp5\n"
              "Compatible Brand 1: isom\n");

    BoxList partial;
    MP4Err err = MP4ErrNone;
    // The two bytes of "mp" cannot fill a brand of four. Only the error matters here, so the
    // returned pointer is dropped.
    ReadOne<CFileTypeBox>(MakeBox("ftyp", Cat({Text("isom"), Be32(0), Text("mp")})), &partial,
                          &err);
    EXPECT_EQ(err, MP4ErrBadBoxSize);
}

TEST(FileTypeBox, BuiltBrandsWriteAsTheyWereAdded)
{
    CFileTypeBox box;
    ASSERT_EQ(box.SetMajorBrand(Mp4FourCC("mp42"), 1), MP4ErrNone);
    ASSERT_EQ(box.AddCompatibleBrand(Mp4FourCC("mp42")), MP4ErrNone);
    ASSERT_EQ(box.AddCompatibleBrand(Mp4FourCC("isom")), MP4ErrNone);
    Bytes out;
    ASSERT_EQ(WriteBox(&box, &out), MP4ErrNone);
    // The major brand appears among the compatible ones because it was added there explicitly; the
    // expected bytes hold just the two added brands, in order.
    EXPECT_EQ(out, MakeBox("ftyp", Cat({Text("mp42"), Be32(1), Text("mp42"), Text("isom")})));
}

TEST(MovieHeaderBox, NewBoxWritesTheDefaults)
{
    CMovieHeaderBox box;
    Bytes out;
    ASSERT_EQ(WriteBox(&box, &out), MP4ErrNone);
    // 12 bytes of full box header and 96 of payload, with 32-bit times and duration in version 0.
    ASSERT_EQ(out.size(), 108u);
    // Time scale 1000, rate 1.0 as 16.16, volume 1.0 as 8.8, then a 36-byte identity matrix whose
    // last entry is 1.0 as 2.30. The final 1 is the next track ID.
    Bytes expected = MakeFullBox(
        "mvhd", 0, 0,
        Cat({Be32(0), Be32(0), Be32(1000), Be32(0), Be32(0x00010000), Be16(0x0100), Be16(0),
             Bytes(8, 0), Be32(0x00010000), Bytes(12, 0), Be32(0x00010000), Bytes(12, 0),
             Be32(0x40000000), Bytes(24, 0), Be32(1)}));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(box.SetNextTrackId(0), MP4ErrInvalidParameter);
    EXPECT_EQ(box.SetNextTrackId(0xFFFFFFFFu), MP4ErrInvalidParameter);
}

TEST(MovieHeaderBox, Version1ReadsSixtyFourBitTimesAndVersion0KeepsLowBits)
{
    Bytes payload = Cat({Be64(0x1122334455ull), Be64(2), Be32(90000), Be64(0x100000005ull),
                         Be32(0x00010000), Be16(0x0100), Be16(0), Bytes(8, 0), Bytes(36, 0),
                         Bytes(24, 0), Be32(7)});
    BoxList list;
    CMovieHeaderBox* pBox = ReadOne<CMovieHeaderBox>(MakeFullBox("mvhd", 1, 0, payload), &list);
    ASSERT_NE(pBox, nullptr);
    // Both times and the duration grow from 4 to 8 bytes, so version 1 is 12 bytes longer than the
    // 108 of version 0.
    EXPECT_EQ(pBox->m_ui64Size, 120u);
    EXPECT_EQ(pBox->m_ui64CreationTime, 0x1122334455ull);
    EXPECT_EQ(pBox->m_ui32TimeScale, 90000u);
    EXPECT_EQ(pBox->m_ui64Duration, 0x100000005ull);
    EXPECT_EQ(pBox->m_ui32NextTrackId, 7u);
    Bytes out;
    ASSERT_EQ(WriteBox(pBox, &out), MP4ErrNone);
    EXPECT_EQ(out, MakeFullBox("mvhd", 1, 0, payload));

    CMovieHeaderBox fresh;
    fresh.m_ui64Duration = 0x100000005ull;
    ASSERT_EQ(WriteBox(&fresh, &out), MP4ErrNone);
    // Offset 24 is the version 0 duration: 12 bytes of header, two 4-byte times and the time scale
    // come before it. Of 0x100000005 only the low 32 bits, 5, are written, and the write still
    // succeeds.
    EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 28), Be32(5));
}

TEST(MovieHeaderBox, TruncatedPayloadIsABoxSizeError)
{
    BoxList list;
    MP4Err err = MP4ErrNone;
    // 40 bytes are well short of the 96 that a version 0 payload takes.
    ReadOne<CMovieHeaderBox>(MakeFullBox("mvhd", 0, 0, Bytes(40, 0)), &list, &err);
    EXPECT_EQ(err, MP4ErrBadBoxSize);
}

TEST(Mp4Time, CalendarConversionAndTheLimitOf2200)
{
    struct Case {
        uint64_t ui64Seconds;
        int32_t y, mo, d, h, mi, s;
    };
    // Seconds count from the start of 1904, a leap year: 366 days of 86400 seconds make 31622400,
    // the first second of 1905. Day 59, counted from 0, is 29 February, after 31 days of January
    // and 28 of February.
    const Case kCases[] = {
        {0, 1904, 1, 1, 0, 0, 0},
        {86399, 1904, 1, 1, 23, 59, 59},
        {31622400, 1905, 1, 1, 0, 0, 0},
        {31622400 - 86400, 1904, 12, 31, 0, 0, 0},
        {59 * 86400, 1904, 2, 29, 0, 0, 0},
        {3600000000ull, 2018, 1, 28, 16, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ui64Seconds);
        int32_t y, mo, d, h, mi, s;
        ASSERT_EQ(ConvertMp4Time(c.ui64Seconds, &y, &mo, &d, &h, &mi, &s), MP4ErrNone);
        EXPECT_EQ((std::vector<int32_t>{y, mo, d, h, mi, s}),
                  (std::vector<int32_t>{c.y, c.mo, c.d, c.h, c.mi, c.s}));
    }
    int32_t y, mo, d, h, mi, s;
    EXPECT_EQ(ConvertMp4Time(UINT64_MAX, &y, &mo, &d, &h, &mi, &s), MP4ErrInvalidValue);
    testing::internal::CaptureStdout();
    // A time that cannot be converted is still printed, as the raw number with a remark. Indent
    // level 1 gives the two leading spaces.
    DumpMp4Time(1, "Creation Time", 0xFFFFFFFFFFull);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  Creation Time = 1099511627775 (invalid data)\n");
}

TEST(MediaDataBox, HeaderFormFollowsTheFinalSize)
{
    struct Case {
        uint64_t ui64DataSize;
        Bytes header;
    };
    // The total is the data plus 16 bytes. 0xFFFFFFEF gives 0xFFFFFFFF, the largest size the
    // 32-bit field takes; one byte more gives 0x100000000 and needs the 64-bit form.
    const Case kCases[] = {
        {100, Cat({Be32(116), Text("mdat"), Be32(1), Be32(8)})},
        {0xFFFFFFEFull, Cat({Be32(0xFFFFFFFF), Text("mdat"), Be32(1), Be32(8)})},
        {0xFFFFFFF0ull, Cat({Be32(1), Text("mdat"), Be64(0x100000000ull)})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ui64DataSize);
        Bytes buffer(16, 0);
        CMemoryStorage storage;
        ASSERT_EQ(storage.Open(buffer.data(), 16, 1), MP4ErrNone);
        CMediaDataBox box;
        ASSERT_EQ(box.BeginWrite(&storage), MP4ErrNone);
        // The placeholder is in the 64-bit form. If the short form is chosen later, its last 8
        // bytes stay as they are and count as payload, which is why the short headers above end in
        // 1 and 8 and the data starts at 16 in both forms.
        EXPECT_EQ(buffer, Cat({Be32(1), Text("mdat"), Be64(0x100000008ull)}));
        // Setting the counter by hand stands for gigabytes of data without writing them, so a
        // 16-byte buffer is enough.
        box.m_ui64DataSize = c.ui64DataSize;
        ASSERT_EQ(box.EndWrite(), MP4ErrNone);
        EXPECT_EQ(buffer, c.header);
        uint64_t ui64Position = 0;
        EXPECT_EQ(storage.Tell(&ui64Position), MP4ErrNone);
        // EndWrite goes back to patch the header and must leave the position where BeginWrite had
        // put it, or a following write would land in the header.
        EXPECT_EQ(ui64Position, 16u);
    }
}

TEST(MediaDataBox, DataGoesBehindThePlaceholder)
{
    Bytes buffer(20, 0);
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(buffer.data(), 20, 1), MP4ErrNone);
    CMediaDataBox box;
    ASSERT_EQ(box.BeginWrite(&storage), MP4ErrNone);
    uint64_t ui64Offset = 0;
    const uint8_t acData[4] = {9, 8, 7, 6};
    ASSERT_EQ(box.WriteData(acData, 4, &ui64Offset), MP4ErrNone);
    // The reported offset counts from the start of the storage, not from the start of the data.
    EXPECT_EQ(ui64Offset, 16u);
    ASSERT_EQ(box.EndWrite(), MP4ErrNone);
    EXPECT_EQ(buffer, Cat({Be32(20), Text("mdat"), Be32(1), Be32(8), Bytes{9, 8, 7, 6}}));
}

TEST(CopyrightBox, LanguageCodesNoticeAndSizes)
{
    CCopyrightBox box;
    ASSERT_EQ(box.SetCopyright("eng", "abc"), MP4ErrNone);
    // Each letter is stored as its distance from the character before "a": e is 5, n is 14, g is
    // 7. Packed in 5 bits each, 5 * 1024 + 14 * 32 + 7 is 0x15C7, the value in the written box.
    EXPECT_EQ(box.m_ui8Language[0], 5);
    EXPECT_EQ(box.m_ui8Language[1], 14);
    EXPECT_EQ(box.m_ui8Language[2], 7);
    Bytes out;
    ASSERT_EQ(WriteBox(&box, &out), MP4ErrNone);
    EXPECT_EQ(out, MakeFullBox("cprt", 0, 0, Cat({Be16(0x15C7), Text("abc"), Bytes{0}})));
    // A null notice is written as an empty one: 12 bytes of header, 2 of language and the
    // terminator make 15. The length of 1 below therefore counts the terminator.
    ASSERT_EQ(box.SetCopyright("eng", nullptr), MP4ErrNone);
    ASSERT_EQ(WriteBox(&box, &out), MP4ErrNone);
    EXPECT_EQ(out.size(), 15u);
    uint32_t ui32Length = 0;
    EXPECT_EQ(box.GetNoticeLength(&ui32Length), MP4ErrNone);
    EXPECT_EQ(ui32Length, 1u);
    EXPECT_EQ(box.GetNoticeLength(nullptr), MP4ErrInvalidParameter);

    // An upper-case letter, and the two characters that border the range: "{" follows "z" and "`"
    // comes just before "a".
    const char* const kRefused[] = {"Eng", "en{", "e`g"};
    for (const char* pszLetters : kRefused) {
        SCOPED_TRACE(pszLetters);
        EXPECT_EQ(box.SetCopyright(pszLetters, "x"), MP4ErrInvalidParameter);
    }
}

TEST(CopyrightBox, UnterminatedNoticeIsTerminatedOnRead)
{
    BoxList list;
    CCopyrightBox* pBox =
        ReadOne<CCopyrightBox>(MakeFullBox("cprt", 0, 0, Cat({Be16(0x15C7), Text("hi!")})), &list);
    ASSERT_NE(pBox, nullptr);
    char acLetters[3];
    char acNotice[8];
    ASSERT_EQ(pBox->GetCopyright(acLetters, acNotice), MP4ErrNone);
    // The three letters come back without a terminator, so the string needs an explicit length.
    EXPECT_EQ(std::string(acLetters, 3), "eng");
    EXPECT_STREQ(acNotice, "hi!");
    testing::internal::CaptureStdout();
    ASSERT_EQ(pBox->Dump(0), MP4ErrNone);
    // The size shown is the 17 bytes that were read; the terminator added in memory does not
    // count.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nBox type = cprt  Size = 17\nVersion = 0, Flags = 0x000000\n"
              "Language Code: eng\nNotice: hi!\n");
}

}  // namespace
