// The boxes of RTP hinting: the "rtp " sample entry with "tims", "tsro" and
// "snro", the "hnti" box and its SDP text boxes, and the hint boxes of a file
// that FFmpeg hinted.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "boxes/SampleTableBoxes.h"
#include "hint/HintBoxes.h"

namespace {

// The fixed part of an "rtp " entry: reserved, data reference index, versions
// and maximum packet size.
Bytes RtpEntryFields(uint16_t ui16DataReference, uint32_t ui32MaxPacketSize)
{
    // The fields take 6 + 2 + 2 + 2 + 4 = 16 bytes, so an entry's children begin 24 bytes after
    // its start once the box header is counted. Both versions are fixed at 1.
    return Cat({Bytes(6, 0), Be16(ui16DataReference), Be16(1), Be16(1), Be32(ui32MaxPacketSize)});
}

// An "stsd" with one entry, so that the factory reads "rtp " as a sample entry.
Bytes InStsd(const Bytes& entry)
{
    // Version and flags are 0 and the entry count is 1, which puts the entry 16 bytes into the
    // box.
    return MakeFullBox("stsd", 0, 0, Cat({Be32(1), entry}));
}

// Reads one entry inside an "stsd" and returns the error of that read. *ppEntry points to the
// entry within the boxes of pList, so callers keep the list in scope for as long as they use the
// entry. It is null when no entry was found.
MP4Err ReadEntry(const Bytes& entry, BoxList* pList, CRtpHintSampleEntry** ppEntry)
{
    *ppEntry = nullptr;
    MP4Err err = ReadBoxes(InStsd(entry), pList);
    CBox* pStsd = nullptr;
    // Without a box in the list there is nothing to look into. The read's own error goes back,
    // which is what the tests of malformed entries compare.
    if (pList->GetBoxAt(1, &pStsd) != MP4ErrNone) {
        return err;
    }
    CSampleEntry* pEntry = nullptr;
    // The cast relies on InStsd, which makes "stsd" the outermost box. Entries are counted from 1,
    // as boxes in a list are.
    if (static_cast<CSampleDescriptionBox*>(pStsd)->GetSampleEntry(1, &pEntry) == MP4ErrNone) {
        *ppEntry = AsRtpHintSampleEntry(pEntry);
    }
    // A failed lookup does not change the result, so a caller that needs the entry checks the
    // pointer as well as the error.
    return err;
}

// Returns what Dump prints to standard output. The box prints the size it holds, so one built in
// memory needs CalculateSize first.
std::string Dumped(CBox* pBox, int32_t i32Indent = 0)
{
    testing::internal::CaptureStdout();
    MP4Err err = pBox->Dump(i32Indent);
    std::string strOut = testing::internal::GetCapturedStdout();
    // Checked only after the capture has ended, so that a failure message reaches the real output
    // instead of the captured text.
    EXPECT_EQ(err, MP4ErrNone);
    return strOut;
}

// Each of the three types goes through the same round: read, compare, dump, write back. A payload
// of any length other than four is then refused.
TEST(HintEntryValueBoxes, HoldOneValueInExactlyFourBytes)
{
    struct Case {
        const char* pszType;
        // The 32 bits as they stand in the file. An offset is printed as a signed number:
        // 0xFFFFFF9C is 2^32 - 100 and shows as -100.
        uint32_t ui32Value;
        const char* pszDump;
    } kCases[] = {
        {"tims", 90000, "\nBox type = tims  Size = 12\nTime scale = 90000\n"},
        {"tsro", 0xFFFFFF9Cu, "\nBox type = tsro  Size = 12\nTime offset = -100\n"},
        // The sequence offset prints with the time offset's label.
        {"snro", 7, "\nBox type = snro  Size = 12\nTime offset = 7\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszType);
        Bytes bytes = MakeBox(c.pszType, Be32(c.ui32Value));
        BoxList list;
        ASSERT_EQ(ReadBoxes(bytes, &list), MP4ErrNone);
        CBox* pBox = nullptr;
        ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
        // One class serves as the base of all three, so the raw value can be checked without
        // knowing which box the factory made.
        auto* pValueBox = dynamic_cast<CHintEntryValueBox*>(pBox);
        ASSERT_NE(pValueBox, nullptr);
        EXPECT_EQ(pValueBox->m_ui32Value, c.ui32Value);
        EXPECT_EQ(Dumped(pBox), c.pszDump);
        Bytes written;
        ASSERT_EQ(WriteBox(pBox, &written), MP4ErrNone);
        EXPECT_EQ(written, bytes);

        // Nothing at all, one byte short, one byte over, and room for two values: a longer payload
        // is refused too, not cut to its first four bytes.
        for (size_t payload : {size_t(0), size_t(3), size_t(5), size_t(8)}) {
            SCOPED_TRACE(payload);
            BoxList bad;
            EXPECT_EQ(ReadBoxes(MakeBox(c.pszType, Bytes(payload, 1)), &bad), MP4ErrBadBoxSize);
        }
    }
    // The signed accessors must agree with the unsigned storage: -5 goes out as 2^32 - 5, which is
    // 0xFFFFFFFB.
    CTimeOffsetBox offset;
    int32_t i32Value = 0;
    ASSERT_EQ(offset.SetValue(-5), MP4ErrNone);
    ASSERT_EQ(offset.GetValue(&i32Value), MP4ErrNone);
    EXPECT_EQ(i32Value, -5);
    Bytes written;
    ASSERT_EQ(WriteBox(&offset, &written), MP4ErrNone);
    EXPECT_EQ(written, MakeBox("tsro", Be32(0xFFFFFFFBu)));
}

TEST(RtpHintSampleEntry, ReadsItsFieldsAndKeepsOnlyItsOwnChildren)
{
    // The sizes add up to 8 + 16 + 12 + 13 + 12 = 61 bytes, where the 13 are those of the unknown
    // "zzzz" child.
    Bytes entry =
        MakeBox("rtp ", Cat({RtpEntryFields(1, 1450), MakeBox("tims", Be32(90000)),
                             MakeBox("zzzz", Bytes(5, 9)), MakeBox("snro", Be32(0xFFFFFFFEu))}));
    BoxList list;
    CRtpHintSampleEntry* pEntry = nullptr;
    ASSERT_EQ(ReadEntry(entry, &list, &pEntry), MP4ErrNone);
    ASSERT_NE(pEntry, nullptr);
    EXPECT_EQ(pEntry->m_ui16DataReferenceIndex, 1);
    EXPECT_EQ(pEntry->m_ui16HintTrackVersion, 1);
    EXPECT_EQ(pEntry->m_ui16HighestCompatibleVersion, 1);
    uint32_t ui32Value = 0;
    int32_t i32Value = 0;
    ASSERT_EQ(pEntry->GetMaxPacketSize(&ui32Value), MP4ErrNone);
    EXPECT_EQ(ui32Value, 1450u);
    ASSERT_EQ(pEntry->GetTimeScale(&ui32Value), MP4ErrNone);
    EXPECT_EQ(ui32Value, 90000u);
    // A missing "tsro" is reported as such and is not turned into an offset of 0.
    EXPECT_EQ(pEntry->GetTimeStampOffset(&i32Value), MP4ErrNotAvailable);
    ASSERT_EQ(pEntry->GetSequenceNumberOffset(&i32Value), MP4ErrNone);
    EXPECT_EQ(i32Value, -2);

    // The size printed is still the 61 bytes read, although the dropped child no longer appears
    // among those listed.
    EXPECT_EQ(Dumped(pEntry),
              "\nBox type = rtp   Size = " + std::to_string(entry.size()) +
                  "\nData reference index = 1\n"
                  "Hint track version = 1, Highest compatible version = 1 Max packet size = 1450\n"
                  "\n  Box type = tims  Size = 12\n  Time scale = 90000\n"
                  "\n  Box type = snro  Size = 12\n  Time offset = -2\n");

    // The unknown child is not written back.
    Bytes written;
    // Without the unknown child's 13 bytes the entry is 48 bytes long, so its size has to be
    // worked out anew for writing.
    ASSERT_EQ(WriteBox(pEntry, &written), MP4ErrNone);
    EXPECT_EQ(written, MakeBox("rtp ", Cat({RtpEntryFields(1, 1450), MakeBox("tims", Be32(90000)),
                                            MakeBox("snro", Be32(0xFFFFFFFEu))})));
}

// Two errors are kept apart: MP4ErrBadBoxSize where lengths do not fit, and MP4ErrInvalidStructure
// where the boxes are well formed but "tims" is missing or a child comes twice.
TEST(RtpHintSampleEntry, RefusesMalformedEntries)
{
    struct Case {
        const char* pszName;
        // What follows the entry's header. The payload cut short has 10 of the 16 fixed bytes, and
        // the oversized child claims 16 bytes where 12 are left.
        Bytes payload;
        MP4Err expected;
    } kCases[] = {
        {"ends after the maximum packet size", RtpEntryFields(1, 500), MP4ErrInvalidStructure},
        {"no tims among its children", Cat({RtpEntryFields(1, 500), MakeBox("tsro", Be32(0))}),
         MP4ErrInvalidStructure},
        {"two tims",
         Cat({RtpEntryFields(1, 500), MakeBox("tims", Be32(1)), MakeBox("tims", Be32(2))}),
         MP4ErrInvalidStructure},
        {"two snro",
         Cat({RtpEntryFields(1, 500), MakeBox("snro", Be32(1)), MakeBox("tims", Be32(1)),
              MakeBox("snro", Be32(2))}),
         MP4ErrInvalidStructure},
        {"fields cut short", Cat({Bytes(6, 0), Be16(1), Be16(1)}), MP4ErrBadBoxSize},
        // The child's header claims more than the entry holds.
        {"child larger than the entry",
         Cat({RtpEntryFields(1, 500), Be32(16), Text("tims"), Be32(90000)}), MP4ErrBadBoxSize},
        {"tims of three bytes", Cat({RtpEntryFields(1, 500), MakeBox("tims", Bytes(3, 0))}),
         MP4ErrBadBoxSize},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        CRtpHintSampleEntry* pEntry = nullptr;
        // The error has to come through the enclosing "stsd" unchanged, since ReadEntry reads the
        // entry as part of that box.
        EXPECT_EQ(ReadEntry(MakeBox("rtp ", c.payload), &list, &pEntry), c.expected);
    }
}

TEST(RtpHintSampleEntry, NewEntryWritesThirtySixBytesWithItsTimeScale)
{
    CRtpHintSampleEntry entry;
    Bytes written;
    // Without "tims" nothing is written.
    EXPECT_EQ(WriteBox(&entry, &written), MP4ErrInvalidStructure);
    // The refusal comes before any byte is put out, so no half-written entry is left behind.
    EXPECT_TRUE(written.empty());
    uint32_t ui32Value = 0;
    EXPECT_EQ(entry.GetTimeScale(&ui32Value), MP4ErrNotAvailable);

    ASSERT_EQ(entry.SetTimeScale(90000), MP4ErrNone);
    ASSERT_EQ(WriteBox(&entry, &written), MP4ErrNone);
    EXPECT_EQ(written, MakeBox("rtp ", Cat({RtpEntryFields(1, 0), MakeBox("tims", Be32(90000))})));
    // The header's 8 bytes, the 16 of the fixed fields and the 12 of "tims".
    EXPECT_EQ(written.size(), 36u);

    // The children go out in their fixed order, whatever order they were set in.
    ASSERT_EQ(entry.SetSequenceNumberOffset(3), MP4ErrNone);
    ASSERT_EQ(entry.SetTimeStampOffset(-1), MP4ErrNone);
    ASSERT_EQ(entry.SetMaxPacketSize(1400), MP4ErrNone);
    // A second call replaces the value of the "tims" already there. Adding another box would give
    // an entry that the reader refuses.
    ASSERT_EQ(entry.SetTimeScale(16000), MP4ErrNone);
    Bytes expected =
        MakeBox("rtp ", Cat({RtpEntryFields(1, 1400), MakeBox("tims", Be32(16000)),
                             MakeBox("tsro", Be32(0xFFFFFFFFu)), MakeBox("snro", Be32(3))}));
    ASSERT_EQ(WriteBox(&entry, &written), MP4ErrNone);
    EXPECT_EQ(written, expected);

    // What the writer puts out must be acceptable to the reader and come out the same once more,
    // now from an entry that was read and not built.
    BoxList list;
    CRtpHintSampleEntry* pRead = nullptr;
    ASSERT_EQ(ReadEntry(expected, &list, &pRead), MP4ErrNone);
    ASSERT_NE(pRead, nullptr);
    Bytes again;
    ASSERT_EQ(WriteBox(pRead, &again), MP4ErrNone);
    EXPECT_EQ(again, expected);
}

// The same bytes are read under three parents. Only inside "hnti" do they become the movie's SDP
// text box; inside "stsd", as in the tests above, the type means a sample entry.
TEST(HintBoxFactory, RtpDependsOnItsParent)
{
    Bytes movieText = MakeBox("rtp ", Cat({Text("sdp "), Text("v=0\r\n")}));
    BoxList hnti;
    ASSERT_EQ(ReadBoxes(MakeBox("hnti", movieText), &hnti), MP4ErrNone);
    CBox* pBox = nullptr;
    ASSERT_EQ(hnti.GetBoxAt(1, &pBox), MP4ErrNone);
    auto* pInfo = dynamic_cast<CHintTrackInfoBox*>(pBox);
    ASSERT_NE(pInfo, nullptr);
    ASSERT_NE(pInfo->m_pChildren, nullptr);
    ASSERT_EQ(pInfo->m_pChildren->GetBoxAt(1, &pBox), MP4ErrNone);
    EXPECT_NE(dynamic_cast<CRtpMovieHintInfoBox*>(pBox), nullptr);

    BoxList udta;
    // The 9 bytes of payload would also be too few for a sample entry, but the error expected is
    // the one for structure, not the one for size.
    EXPECT_EQ(ReadBoxes(MakeBox("udta", movieText), &udta), MP4ErrInvalidStructure);
    BoxList top;
    EXPECT_EQ(ReadBoxes(movieText, &top), MP4ErrInvalidStructure);
}

TEST(HintTrackInfoBox, TrackTextsAppendIntoOneSdpBox)
{
    CHintTrackInfoBox box;
    char* pszText = nullptr;
    // With no children yet both getters report that there is no text. The list of children is null
    // at this point, so they have to cope with that.
    EXPECT_EQ(box.GetTrackSdp(&pszText), MP4ErrNotAvailable);
    EXPECT_EQ(box.GetMovieSdp(&pszText), MP4ErrNotAvailable);
    // A refused text creates nothing.
    EXPECT_EQ(box.AddTrackSdp(nullptr), MP4ErrInvalidParameter);
    // The text is checked before the list of children is made; otherwise a failed call would leave
    // an empty list behind.
    EXPECT_EQ(box.m_pChildren, nullptr);

    ASSERT_EQ(box.AddTrackSdp("a"), MP4ErrNone);
    ASSERT_EQ(box.AddTrackSdp("b"), MP4ErrNone);
    ASSERT_NE(box.m_pChildren, nullptr);
    ASSERT_EQ(box.m_pChildren->Count(), 1u);
    CBox* pSdp = nullptr;
    ASSERT_EQ(box.m_pChildren->GetBoxAt(1, &pSdp), MP4ErrNone);
    // The size is brought up to date before it is looked at: 8 bytes of header and the 2 of "ab",
    // with no terminating zero.
    ASSERT_EQ(pSdp->CalculateSize(), MP4ErrNone);
    EXPECT_EQ(pSdp->m_ui64Size, 10u);
    // The two kinds of text are kept apart: a track text does not answer for the movie's.
    EXPECT_EQ(box.GetMovieSdp(&pszText), MP4ErrNotAvailable);

    // The track text is handed out as a copy the caller owns.
    ASSERT_EQ(box.GetTrackSdp(&pszText), MP4ErrNone);
    EXPECT_STREQ(pszText, "ab");
    // A different pointer with equal text shows the copy, which is why delete[] below leaves the
    // box's own text intact for the write that follows.
    EXPECT_NE(pszText, static_cast<CRtpTrackSdpHintInfoBox*>(pSdp)->m_pszSdpText);
    delete[] pszText;

    Bytes written;
    ASSERT_EQ(WriteBox(&box, &written), MP4ErrNone);
    EXPECT_EQ(written, MakeBox("hnti", MakeBox("sdp ", Text("ab"))));
}

TEST(HintTrackInfoBox, MovieTextKeepsItsFormatAndIsHandedOutInPlace)
{
    // A description format other than "sdp " is carried as read.
    Bytes bytes = MakeBox("hnti", MakeBox("rtp ", Cat({Text("xsdp"), Text("v=0\r\n")})));
    BoxList list;
    ASSERT_EQ(ReadBoxes(bytes, &list), MP4ErrNone);
    CBox* pBox = nullptr;
    ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
    auto* pInfo = static_cast<CHintTrackInfoBox*>(pBox);
    // Adding to a box that was read appends to its text and leaves the format "xsdp" alone.
    ASSERT_EQ(pInfo->AddMovieSdp("s=x\r\n"), MP4ErrNone);
    char* pszText = nullptr;
    ASSERT_EQ(pInfo->GetMovieSdp(&pszText), MP4ErrNone);
    EXPECT_STREQ(pszText, "v=0\r\ns=x\r\n");
    CBox* pRtp = nullptr;
    ASSERT_EQ(pInfo->m_pChildren->GetBoxAt(1, &pRtp), MP4ErrNone);
    // The pointer is the box's own text, unlike that of GetTrackSdp, so the caller must not free
    // it.
    EXPECT_EQ(pszText, static_cast<CRtpMovieHintInfoBox*>(pRtp)->m_pszSdpText);

    Bytes written;
    ASSERT_EQ(WriteBox(pInfo, &written), MP4ErrNone);
    EXPECT_EQ(written,
              MakeBox("hnti", MakeBox("rtp ", Cat({Text("xsdp"), Text("v=0\r\ns=x\r\n")}))));

    // Read twice: the box already has its children.
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(written.data(), uint32_t(written.size()), 0), MP4ErrNone);
    // A second read is refused outright, so the children already there are neither doubled nor
    // replaced.
    EXPECT_EQ(pInfo->Read(&storage), MP4ErrInvalidState);
    ASSERT_EQ(storage.Close(), MP4ErrNone);

    // A new movie text box says "sdp ".
    CHintTrackInfoBox fresh;
    ASSERT_EQ(fresh.AddMovieSdp("v=0\r\n"), MP4ErrNone);
    ASSERT_EQ(WriteBox(&fresh, &written), MP4ErrNone);
    EXPECT_EQ(written, MakeBox("hnti", MakeBox("rtp ", Cat({Text("sdp "), Text("v=0\r\n")}))));
}

TEST(SdpTextBoxes, EmptyOrCutShortPayloads)
{
    BoxList empty;
    ASSERT_EQ(ReadBoxes(MakeBox("hnti", MakeBox("sdp ", {})), &empty), MP4ErrNone);
    CBox* pBox = nullptr;
    ASSERT_EQ(empty.GetBoxAt(1, &pBox), MP4ErrNone);
    char* pszText = nullptr;
    // The "sdp " box exists but holds no characters, and that counts as having no text.
    EXPECT_EQ(static_cast<CHintTrackInfoBox*>(pBox)->GetTrackSdp(&pszText), MP4ErrNotAvailable);
    EXPECT_EQ(Dumped(pBox),
              "\nBox type = hnti  Size = 16\n{\n  Box type = sdp   Size = 8\n"
              "  SDP text:\n  {  }\n}\n");

    // A movie text box without room for its description format.
    BoxList cut;
    // Two bytes are there where the description format alone needs four.
    EXPECT_EQ(ReadBoxes(MakeBox("hnti", MakeBox("rtp ", Text("sd"))), &cut), MP4ErrBadBoxSize);
}

TEST(SdpTextBoxes, DumpIndentsEachLineAndWrapsAtSixtyCharacters)
{
    CRtpTrackSdpHintInfoBox lines;
    ASSERT_EQ(lines.AppendText("v=0\r\ns=x\r\n"), MP4ErrNone);
    // Dump prints the stored size, here 8 + 10 = 18, and this box was never read from a file that
    // would have set it.
    ASSERT_EQ(lines.CalculateSize(), MP4ErrNone);
    EXPECT_EQ(Dumped(&lines, 1),
              "\n  Box type = sdp   Size = 18\n  SDP text:\n  {\n    v=0\r\n    s=x\r\n  }\n");

    // 130 characters make lines of 60, 60 and 10. As the text does not end in a line feed, the
    // closing brace follows the last character directly.
    std::string strLong(130, 'a');
    CRtpTrackSdpHintInfoBox wrapped;
    ASSERT_EQ(wrapped.AppendText(strLong.c_str()), MP4ErrNone);
    ASSERT_EQ(wrapped.CalculateSize(), MP4ErrNone);
    EXPECT_EQ(Dumped(&wrapped), "\nBox type = sdp   Size = 138\nSDP text:\n{\n  " +
                                    std::string(60, 'a') + "\n  " + std::string(60, 'a') + "\n  " +
                                    std::string(10, 'a') + "}\n");

    // After a line feed of the text, a line holds 59 characters.
    std::string strText = "x\n" + std::string(70, 'b');
    CRtpMovieHintInfoBox movie;
    ASSERT_EQ(movie.AppendText(strText.c_str()), MP4ErrNone);
    ASSERT_EQ(movie.CalculateSize(), MP4ErrNone);
    // The size counts the four bytes of the description format, 8 + 4 + 72 = 84, but the dump does
    // not show them. The 70 letters split into 59 and 11.
    EXPECT_EQ(Dumped(&movie), "\nBox type = rtp   Size = 84\nSDP text:\n{\n  x\n  " +
                                  std::string(59, 'b') + "\n  " + std::string(11, 'b') + "}\n");
}

// Where a box of the path starts in the file and how long it is; the n-th
// "trak" of "moov" is taken.
bool FindRawBox(const Bytes& file, const std::vector<std::string>& path, uint32_t ui32Trak,
                size_t* pStart, size_t* pSize)
{
    // The range searched. It begins as the whole file and shrinks to the contents of each box
    // found, so that the next name is looked for only among that box's children.
    size_t start = 0, end = file.size();
    for (const std::string& strWanted : path) {
        bool bFound = false;
        // Counted afresh at each level of the path, from 1.
        uint32_t ui32Seen = 0;
        for (size_t pos = start; pos + 8 <= end;) {
            size_t size = (size_t(file[pos]) << 24) | (size_t(file[pos + 1]) << 16) |
                          (size_t(file[pos + 2]) << 8) | file[pos + 3];
            std::string strType(reinterpret_cast<const char*>(&file[pos + 4]), 4);
            // A size below 8 would stall the walk or step into the header, and one past the end
            // would leave the parent. The special sizes 0 (to the end of the file) and 1 (64-bit
            // size) also end the search here.
            if (size < 8 || pos + size > end) {
                return false;
            }
            // The counter moves only when a "trak" is both wanted and met. With ui32Trak 3, two
            // are passed over and the third is taken; for other types the first match is taken.
            if (strType == strWanted && (strType != "trak" || ++ui32Seen == ui32Trak)) {
                *pStart = pos;
                *pSize = size;
                // "stsd" has its version, flags and entry count before the entries.
                start = pos + (strType == "stsd" ? 16 : 8);
                end = pos + size;
                bFound = true;
                break;
            }
            pos += size;
        }
        if (!bFound) {
            // The outputs may by now describe an enclosing box found earlier, so they mean
            // something only when the result is true.
            return false;
        }
    }
    return true;
}

// The range has to lie within the file. FindRawBox ensures that for the start and size it reports.
Bytes Slice(const Bytes& file, size_t start, size_t size)
{
    return Bytes(file.begin() + long(start), file.begin() + long(start + size));
}

// Compares the library with the output of another writer: the boxes are cut from the file by
// FindRawBox, which does not use the library's parser, then read and written back.
TEST(HintBoxFixture, FfmpegHintTracksReadAndWriteBackByteForByte)
{
    Bytes file = ReadFileBytes(FixturePath("hinted.mp4"));
    ASSERT_FALSE(file.empty());
    // The whole file reads with the hint boxes in it.
    BoxList top;
    ASSERT_EQ(ReadBoxes(file, &top), MP4ErrNone);

    struct Track {
        // The position among the "trak" boxes of "moov", counted from 1. The tracks looked at are
        // the third and the fourth.
        uint32_t ui32Trak;
        uint32_t ui32MaxPacketSize;
        uint32_t ui32TimeScale;
        const char* pszSdpStart;
    } kTracks[] = {{3, 1450, 90000, "m=video 0 RTP/AVP 96\r\n"},
                   {4, 1347, 16000, "m=audio 0 RTP/AVP 97\r\n"}};
    for (const Track& t : kTracks) {
        SCOPED_TRACE("track " + std::to_string(t.ui32Trak));
        size_t start = 0, size = 0;
        ASSERT_TRUE(FindRawBox(file, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "rtp "},
                               t.ui32Trak, &start, &size));
        Bytes entryBytes = Slice(file, start, size);
        BoxList entryList;
        CRtpHintSampleEntry* pEntry = nullptr;
        // The bytes cut out start at "rtp " itself, so ReadEntry has to put an "stsd" around them
        // again for the type to be read as a sample entry.
        ASSERT_EQ(ReadEntry(entryBytes, &entryList, &pEntry), MP4ErrNone);
        ASSERT_NE(pEntry, nullptr);
        uint32_t ui32Value = 0;
        int32_t i32Value = 0;
        ASSERT_EQ(pEntry->GetMaxPacketSize(&ui32Value), MP4ErrNone);
        EXPECT_EQ(ui32Value, t.ui32MaxPacketSize);
        ASSERT_EQ(pEntry->GetTimeScale(&ui32Value), MP4ErrNone);
        EXPECT_EQ(ui32Value, t.ui32TimeScale);
        EXPECT_EQ(pEntry->GetTimeStampOffset(&i32Value), MP4ErrNotAvailable);
        Bytes written;
        ASSERT_EQ(WriteBox(pEntry, &written), MP4ErrNone);
        // Equality also shows that the entry has no child the reader would drop and that its
        // children already stand in the order the library writes.
        EXPECT_EQ(written, entryBytes);

        ASSERT_TRUE(FindRawBox(file, {"moov", "trak", "udta", "hnti"}, t.ui32Trak, &start, &size));
        Bytes hntiBytes = Slice(file, start, size);
        BoxList hntiList;
        ASSERT_EQ(ReadBoxes(hntiBytes, &hntiList), MP4ErrNone);
        CBox* pBox = nullptr;
        ASSERT_EQ(hntiList.GetBoxAt(1, &pBox), MP4ErrNone);
        auto* pInfo = dynamic_cast<CHintTrackInfoBox*>(pBox);
        ASSERT_NE(pInfo, nullptr);
        char* pszText = nullptr;
        ASSERT_EQ(pInfo->GetTrackSdp(&pszText), MP4ErrNone);
        std::string strSdp = pszText;
        delete[] pszText;
        // The 16 bytes are the headers of "hnti" and of the "sdp " box in it, so the text fills
        // everything else and there is no second child.
        EXPECT_EQ(strSdp.size(), hntiBytes.size() - 16);
        EXPECT_EQ(strSdp.compare(0, strlen(t.pszSdpStart), t.pszSdpStart), 0) << strSdp;
        // The stream number in the control line is the same as the track's position, 3 or 4.
        EXPECT_NE(strSdp.find("a=control:streamid=" + std::to_string(t.ui32Trak)),
                  std::string::npos)
            << strSdp;
        ASSERT_EQ(WriteBox(pInfo, &written), MP4ErrNone);
        EXPECT_EQ(written, hntiBytes);
    }
}

}  // namespace
