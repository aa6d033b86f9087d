// Track structure boxes: "trak", "tkhd", "tref" and its reference type boxes,
// "edts", "elst", "mdia", "mdhd", "hdlr"; read through the factory, written
// back, hostile payloads, dumps, the accessors the track objects rely on, and
// the "trak" subtrees of the real fixtures.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "boxes/MediaInfoBoxes.h"
#include "boxes/TrackBoxes.h"
#include "file/Mp4FileImpl.h"

namespace {

// Most tests here build a box as bytes with the Be, Cat and MakeBox helpers, parse it with
// ReadBoxes into a BoxList, look at the typed box and compare what WriteBox gives with bytes built
// the same way. Others start from a box object made on the stack, drive its setters and check the
// bytes that come out. The last test opens real files instead and takes its expected values from a
// text file next to each fixture. The tests share constants and builder functions but no changing
// state, so they can run in any order.
const uint32_t kUnity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

Bytes UnityMatrix()
{
    Bytes out;
    for (uint32_t v : kUnity) {
        out = Cat({out, Be32(v)});
    }
    return out;
}

// tkhd payload after version and flags, 32-bit variant.
Bytes TkhdPayloadV0(uint32_t ui32Creation, uint32_t ui32Modification, uint32_t ui32TrackId,
                    uint32_t ui32Duration, uint16_t ui16Volume, uint32_t ui32Width,
                    uint32_t ui32Height)
{
    // The payload adds up to 80 bytes: 28 up to the second reserved pair, 8 for the four 16-bit
    // fields, 36 of matrix and 8 for the dimensions. With the 12-byte full box header that is the
    // size of 92 the dump test expects. Width and height go in as given, so callers shift them to
    // 16.16 themselves.
    return Cat({Be32(ui32Creation), Be32(ui32Modification), Be32(ui32TrackId),
                Be32(0xA1A2A3A4),                                        // reserved, kept as read
                Be32(ui32Duration), Be32(0x11111111), Be32(0x22222222),  // reserved
                Be16(0xFFFF),                                            // layer -1
                Be16(2),                                                 // alternate group
                Be16(ui16Volume), Be16(0x3333),                          // reserved
                UnityMatrix(), Be32(ui32Width), Be32(ui32Height)});
}

// ---------------------------------------------------------------------------
// Read through the factory, check the fields, write back byte for byte.

struct RoundTripCase {
    const char* pszName;
    // Both the input and the expected output, so a case may only hold bytes that the writer
    // reproduces exactly.
    Bytes bytes;
    // Runs on the parsed box before it is written, so a check that changed the box would spoil the
    // byte comparison. An ASSERT inside it leaves only the lambda; the loop still goes on to the
    // write.
    std::function<void(CBox*)> check;
};

TEST(TrackBoxes, ReadFieldsAndWriteBackUnchanged)
{
    // Reserved and predefined fields get odd non-zero values in several cases. A reader that
    // dropped them, or a writer that put zeros there, would pass the field checks but fail the
    // comparison of bytes.
    const RoundTripCase kCases[] = {
        {"tkhd version 0 keeps reserved words, layer and alternate group",
         MakeFullBox("tkhd", 0, 3,
                     TkhdPayloadV0(100, 200, 7, 5000, 0x0100, 176u << 16, 144u << 16)),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CTrackHeaderBox*>(pBox);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->m_ui32Flags, 3u);
             EXPECT_EQ(p->m_ui64CreationTime, 100u);
             EXPECT_EQ(p->m_ui64ModificationTime, 200u);
             uint32_t ui32Id = 0;
             EXPECT_EQ(p->GetTrackId(&ui32Id), MP4ErrNone);
             EXPECT_EQ(ui32Id, 7u);
             uint64_t ui64Duration = 0;
             EXPECT_EQ(p->GetDuration(&ui64Duration), MP4ErrNone);
             EXPECT_EQ(ui64Duration, 5000u);
             // The stored 0xFFFF has to come back through a signed 16-bit field; read as unsigned
             // it would be 65535.
             EXPECT_EQ(p->m_i16Layer, -1);
             EXPECT_EQ(p->m_i16AlternateGroup, 2);
             EXPECT_EQ(p->m_i16Volume, 0x0100);
             EXPECT_EQ(p->m_i32Width, 176 << 16);
             EXPECT_EQ(p->m_i32Height, 144 << 16);
             // The last matrix word differs from the other eight, and the width follows it
             // directly. A matrix read one word too far along would show 0x00B00000 here.
             EXPECT_EQ(p->m_i32Matrix[8], 0x40000000);
         }},
        {"tkhd version 1 keeps 64-bit times and duration",
         MakeFullBox("tkhd", 1, 1,
                     Cat({Be64(0x100000001ull), Be64(0x200000002ull), Be32(2), Be32(0),
                          Be64(0x300000003ull), Be32(0), Be32(0), Be16(0), Be16(0), Be16(0),
                          Be16(0), UnityMatrix(), Be32(0), Be32(0)})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CTrackHeaderBox*>(pBox);
             ASSERT_NE(p, nullptr);
             // The 64-bit values have bits set in both halves, so a reader that took 32 bits would
             // give 1 or a shifted field and not 0x100000001.
             EXPECT_EQ(p->m_ui64CreationTime, 0x100000001ull);
             EXPECT_EQ(p->m_ui64ModificationTime, 0x200000002ull);
             EXPECT_EQ(p->m_ui32TrackId, 2u);
             EXPECT_EQ(p->m_ui64Duration, 0x300000003ull);
         }},
        {"mdhd version 0 keeps the packed language word",
         MakeFullBox("mdhd", 0, 0,
                     Cat({Be32(1), Be32(2), Be32(12288), Be32(24576), Be16(0x55C4), Be16(7)})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CMediaHeaderBox*>(pBox);
             ASSERT_NE(p, nullptr);
             uint32_t ui32Scale = 0;
             uint64_t ui64Duration = 0;
             EXPECT_EQ(p->GetTimeScale(&ui32Scale), MP4ErrNone);
             EXPECT_EQ(p->GetDuration(&ui64Duration), MP4ErrNone);
             EXPECT_EQ(ui32Scale, 12288u);
             EXPECT_EQ(ui64Duration, 24576u);
             EXPECT_EQ(p->m_ui16Language, 0x55C4);
             EXPECT_EQ(p->m_ui16PreDefined, 7);
         }},
        {"mdhd version 1 keeps 64-bit times and duration",
         MakeFullBox("mdhd", 1, 0,
                     Cat({Be64(0x1122334455ull), Be64(0x66778899AAull), Be32(90000),
                          Be64(0xFFFFFFFF01ull), Be16(0x15C7), Be16(0)})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CMediaHeaderBox*>(pBox);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->m_ui64CreationTime, 0x1122334455ull);
             EXPECT_EQ(p->m_ui32TimeScale, 90000u);
             // This duration needs 40 bits, so it also shows that version 1 does not go through a
             // 32-bit variable on the way.
             EXPECT_EQ(p->m_ui64Duration, 0xFFFFFFFF01ull);
         }},
        {"hdlr with a zero-terminated name",
         MakeFullBox("hdlr", 0, 0,
                     Cat({Be32(0), Text("vide"), Be32(0), Be32(0), Be32(0), Text("VideoHandler"),
                          Bytes{0}})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CHandlerBox*>(pBox);
             ASSERT_NE(p, nullptr);
             uint32_t ui32Type = 0;
             EXPECT_EQ(p->GetHandlerType(&ui32Type), MP4ErrNone);
             EXPECT_EQ(ui32Type, Mp4FourCC("vide"));
             EXPECT_STREQ(p->m_pszName, "VideoHandler");
         }},
        {"elst version 0 with an empty edit and a signed media time",
         MakeFullBox("elst", 0, 0,
                     Cat({Be32(2), Be32(1000), Be32(0xFFFFFFFF), Be16(1), Be16(0), Be32(5000),
                          Be32(1024), Be16(1), Be16(0x8000)})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CEditListBox*>(pBox);
             ASSERT_NE(p, nullptr);
             ASSERT_EQ(p->m_ui32EntryCount, 2u);
             CEditListEntry* pEntry = nullptr;
             ASSERT_EQ(p->m_entries.GetAs(1, &pEntry), MP4ErrNone);
             EXPECT_EQ(pEntry->m_ui64SegmentDuration, 1000u);
             // The file holds 32 bits of ones and the field has 64. Without the sign the value
             // would be 4294967295, and the entry would no longer count as an empty edit, which is
             // marked by -1.
             EXPECT_EQ(pEntry->m_i64MediaTime, -1);  // sign-extended
             ASSERT_EQ(p->m_entries.GetAs(2, &pEntry), MP4ErrNone);
             EXPECT_EQ(pEntry->m_i64MediaTime, 1024);
             // The cast is needed on the expected side: the plain literal 0x8000 is the int 32768,
             // while the 16-bit signed field holds -32768.
             EXPECT_EQ(pEntry->m_i16MediaRateFraction, int16_t(0x8000));
         }},
        {"elst version 1 with 64-bit durations",
         MakeFullBox("elst", 1, 0,
                     Cat({Be32(1), Be64(0x123456789ull), Be64(0xFFFFFFFFFFFFFFFFull), Be16(1),
                          Be16(0)})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CEditListBox*>(pBox);
             ASSERT_NE(p, nullptr);
             CEditListEntry* pEntry = nullptr;
             ASSERT_EQ(p->m_entries.GetAs(1, &pEntry), MP4ErrNone);
             EXPECT_EQ(pEntry->m_ui64SegmentDuration, 0x123456789ull);
             EXPECT_EQ(pEntry->m_i64MediaTime, -1);
         }},
        {"tref with a hint and an mpod reference",
         MakeBox("tref", Cat({MakeBox("hint", Cat({Be32(1), Be32(3)})), MakeBox("mpod", Be32(2))})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CTrackReferenceBox*>(pBox);
             ASSERT_NE(p, nullptr);
             uint32_t ui32Count = 0, ui32Id = 0;
             EXPECT_EQ(p->GetReferenceCount(ReferenceKindHint, &ui32Count), MP4ErrNone);
             // Eight payload bytes at four per track ID make two references. Their indexes start
             // at 1, so index 2 below is the second ID, 3.
             EXPECT_EQ(ui32Count, 2u);
             EXPECT_EQ(p->GetReferencedTrackId(ReferenceKindHint, 2, &ui32Id), MP4ErrNone);
             EXPECT_EQ(ui32Id, 3u);
             EXPECT_EQ(p->GetReferenceCount(ReferenceKindMpod, &ui32Count), MP4ErrNone);
             EXPECT_EQ(ui32Count, 1u);
             EXPECT_EQ(p->GetReferencedTrackId(ReferenceKindMpod, 1, &ui32Id), MP4ErrNone);
             EXPECT_EQ(ui32Id, 2u);
         }},
        {"trak with tkhd, edts and mdia nests through the factory",
         MakeBox("trak",
                 Cat({MakeFullBox("tkhd", 0, 1, TkhdPayloadV0(0, 0, 1, 2000, 0, 0, 0)),
                      MakeBox("edts",
                              MakeFullBox("elst", 0, 0,
                                          Cat({Be32(1), Be32(2000), Be32(0), Be16(1), Be16(0)}))),
                      MakeBox("mdia", Cat({MakeFullBox("mdhd", 0, 0,
                                                       Cat({Be32(0), Be32(0), Be32(16000),
                                                            Be32(32000), Be16(0x55C4), Be16(0)})),
                                           MakeFullBox("hdlr", 0, 0,
                                                       Cat({Be32(0), Text("soun"), Bytes(12, 0),
                                                            Text("SoundHandler"), Bytes{0}}))}))})),
         [](CBox* pBox) {
             auto* pTrak = dynamic_cast<CTrackBox*>(pBox);
             ASSERT_NE(pTrak, nullptr);
             CBox* pChild = nullptr;
             ASSERT_EQ(pTrak->FindChild(Mp4FourCC("edts"), &pChild, 1), MP4ErrNone);
             // Starts at a value that is not a valid answer, so the 0 below must have been written
             // by the call. The edit list has a single edit with media time 0, hence no delay.
             uint64_t ui64Delay = 99;
             EXPECT_EQ(static_cast<CEditBox*>(pChild)->GetInitialDelay(&ui64Delay), MP4ErrNone);
             EXPECT_EQ(ui64Delay, 0u);
             ASSERT_EQ(pTrak->FindChild(Mp4FourCC("mdia"), &pChild, 1), MP4ErrNone);
             auto* pMdia = dynamic_cast<CMediaBox*>(pChild);
             ASSERT_NE(pMdia, nullptr);
             ASSERT_EQ(pMdia->FindChild(Mp4FourCC("mdhd"), &pChild, 1), MP4ErrNone);
             EXPECT_EQ(static_cast<CMediaHeaderBox*>(pChild)->m_ui32TimeScale, 16000u);
         }},
    };
    for (const RoundTripCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        // An ASSERT that fails in this loop ends the whole test, so the cases after it are not
        // run; the trace names the case that stopped it.
        ASSERT_EQ(ReadBoxes(c.bytes, &list), MP4ErrNone);
        ASSERT_EQ(list.Count(), 1u);
        CBox* pBox = nullptr;
        ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
        // Nothing of the payload may be left over. A field the reader skipped at the end would
        // show here even if the checks of the case do not look at it.
        EXPECT_EQ(pBox->m_ui64Remaining, 0u);
        c.check(pBox);
        Bytes written;
        ASSERT_EQ(WriteBox(pBox, &written), MP4ErrNone);
        EXPECT_EQ(written, c.bytes);
    }
}

TEST(TrackBoxes, VersionZeroWriteKeepsOnlyLowHalvesOfWideFields)
{
    // Reads a version 1 box, turns it into version 0 and writes it. The payload shrinks from 32 to
    // 20 bytes, and the creation time 0x100000005 comes out as 5, the duration 0x200000007 as 7.
    BoxList list;
    ASSERT_EQ(ReadBoxes(MakeFullBox("mdhd", 1, 0,
                                    Cat({Be64(0x100000005ull), Be64(6), Be32(1000),
                                         Be64(0x200000007ull), Be16(0), Be16(0)})),
                        &list),
              MP4ErrNone);
    CMediaHeaderBox* pMdhd = FirstAs<CMediaHeaderBox>(list);
    ASSERT_NE(pMdhd, nullptr);
    // The version field alone picks the layout at the write; the wide values stay in the object as
    // they were read.
    pMdhd->m_ui8Version = 0;
    Bytes written;
    ASSERT_EQ(WriteBox(pMdhd, &written), MP4ErrNone);
    EXPECT_EQ(written, MakeFullBox("mdhd", 0, 0,
                                   Cat({Be32(5), Be32(6), Be32(1000), Be32(7), Be16(0), Be16(0)})));
}

// ---------------------------------------------------------------------------
// Names and hostile payloads.

// The name is a string to the library whatever the file stores, and is
// written back byte for byte (ffprobe shows it as the handler_name tag).
TEST(TrackBoxes, HandlerNameIsTerminatedAndWrittenBackAsStored)
{
    // The stored name and the written name are separate here, unlike in the round trip cases,
    // because one case is not written as it was read: an absent name gains a zero byte.
    struct Case {
        const char* pszName;
        Bytes name;  // stored bytes after the reserved words
        const char* pszExpected;
        Bytes written;  // name bytes written back
    };
    // In the counted name the literal is split after the escape on purpose. Written in one piece,
    // the C of "Core" would be taken as a further hex digit and the string would begin with the
    // single character 0x4C.
    const Case kCases[] = {
        {"no name at all keeps the empty name and writes one zero", {}, "", Bytes{0}},
        {"name with its zero", Cat({Text("SoundHandler"), Bytes{0}}), "SoundHandler",
         Cat({Text("SoundHandler"), Bytes{0}})},
        {"name without its zero", Text("abc"), "abc", Text("abc")},
        {"zero inside the name ends it", Cat({Text("ab"), Bytes{0}, Text("cd")}), "ab",
         Cat({Text("ab"), Bytes{0}, Text("cd")})},
        {"counted name of a QuickTime writer", Cat({Bytes{4}, Text("Core")}),
         "\x04"
         "Core",
         Cat({Bytes{4}, Text("Core")})},
    };
    // The 20 bytes between version and flags and the name. The name has no length of its own in
    // the file, so it takes whatever the box has left after these.
    const Bytes kFixed = Cat({Be32(0), Text("soun"), Be32(0), Be32(0), Be32(0)});
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        // A sibling behind the box shows the name read stopped at the box end.
        ASSERT_EQ(
            ReadBoxes(Cat({MakeFullBox("hdlr", 0, 0, Cat({kFixed, c.name})), MakeBox("free", {})}),
                      &list),
            MP4ErrNone);
        ASSERT_EQ(list.Count(), 2u);
        CHandlerBox* pHdlr = FirstAs<CHandlerBox>(list);
        ASSERT_NE(pHdlr, nullptr);
        // The comparison reads up to a zero byte, so it relies on the library having added one in
        // memory where the file has none, as with "abc". For "ab", zero, "cd" it sees only the
        // first part.
        EXPECT_STREQ(pHdlr->m_pszName, c.pszExpected);
        Bytes written;
        ASSERT_EQ(WriteBox(pHdlr, &written), MP4ErrNone);
        // The whole stored name has to come back, including the bytes behind an inner zero that
        // the string comparison above cannot see.
        EXPECT_EQ(written, MakeFullBox("hdlr", 0, 0, Cat({kFixed, c.written})));
    }
}

// Each payload here is too short for what its version, count or child size promises. The read has
// to give the size error instead of reading on or allocating by the claimed count.
TEST(TrackBoxes, HostilePayloadsFailWithBadBoxSize)
{
    struct Case {
        const char* pszName;
        Bytes bytes;
    };
    // In the wrapping case the count is 214748365, and 20 times that is 4294967300, or 4 in 32
    // bits: just the four bytes that follow the count. A check done in 32 bits would accept it. In
    // the last case the child claims 20 bytes but its parent has 8; the sibling behind supplies
    // enough bytes in the file, so only the bound of the parent can catch it.
    const Case kCases[] = {
        {"elst claiming 2^32-1 entries in an empty payload",
         MakeFullBox("elst", 0, 0, Be32(0xFFFFFFFF))},
        {"elst count times 20 wraps to 4 in 32 bits",
         MakeFullBox("elst", 1, 0, Cat({Be32(0x0CCCCCCD), Bytes(4, 0)}))},
        {"elst one entry short", MakeFullBox("elst", 0, 0, Cat({Be32(2), Bytes(12, 0)}))},
        {"elst without its count", MakeFullBox("elst", 0, 0, {})},
        {"tkhd cut inside the matrix", MakeFullBox("tkhd", 0, 0, Bytes(50, 0))},
        {"tkhd version 1 holding only the version 0 payload",
         MakeFullBox("tkhd", 1, 0, Bytes(80, 0))},
        {"mdhd version 1 holding only the version 0 payload",
         MakeFullBox("mdhd", 1, 0, Bytes(20, 0))},
        {"hdlr cut inside the reserved words", MakeFullBox("hdlr", 0, 0, Bytes(10, 0))},
        {"trak child larger than the trak",
         MakeBox("trak", Cat({Be32(100), Text("tkhd"), Bytes(4, 0)}))},
        {"tref child larger than the tref",
         MakeBox("tref", Cat({Be32(40), Text("hint"), Be32(1)}))},
        {"mdia child reaching into the next sibling",
         Cat({MakeBox("mdia", Cat({Be32(20), Text("free")})), MakeBox("free", Bytes(8, 0))})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        // An EXPECT, so one payload with another result does not hide the outcome of those after
        // it.
        EXPECT_EQ(ReadBoxes(c.bytes, &list), MP4ErrBadBoxSize);
    }
}

TEST(TrackBoxes, ReferenceTypePayloadNotMultipleOfFourResynchronises)
{
    // 6 payload bytes: one ID, then 2 stray bytes; the "mpod" behind must be
    // read from its own header.
    BoxList list;
    // The "hint" box is 14 bytes long, and the next header starts at that offset. A reader going
    // on after the last whole ID would take 0xABCD as the start of the "mpod" size.
    ASSERT_EQ(ReadBoxes(MakeBox("tref", Cat({MakeBox("hint", Cat({Be32(9), Be16(0xABCD)})),
                                             MakeBox("mpod", Be32(4))})),
                        &list),
              MP4ErrNone);
    CTrackReferenceBox* pTref = FirstAs<CTrackReferenceBox>(list);
    ASSERT_NE(pTref, nullptr);
    uint32_t ui32Count = 0, ui32Id = 0;
    EXPECT_EQ(pTref->GetReferenceCount(ReferenceKindHint, &ui32Count), MP4ErrNone);
    // The count is the payload divided by four and rounded down: 6 bytes give 1, and the stray
    // pair is not offered as an ID.
    EXPECT_EQ(ui32Count, 1u);
    EXPECT_EQ(pTref->GetReferencedTrackId(ReferenceKindHint, 1, &ui32Id), MP4ErrNone);
    EXPECT_EQ(ui32Id, 9u);
    EXPECT_EQ(pTref->GetReferencedTrackId(ReferenceKindMpod, 1, &ui32Id), MP4ErrNone);
    EXPECT_EQ(ui32Id, 4u);
}

TEST(TrackBoxes, UnknownReferenceTypeStaysPlainAndInvisibleToKinds)
{
    // A reference type the library has no kind for must still survive as a child, but not be
    // mistaken for one of the known kinds.
    BoxList list;
    ASSERT_EQ(ReadBoxes(MakeBox("tref", MakeBox("sync", Cat({Be32(1), Be32(2)}))), &list),
              MP4ErrNone);
    CTrackReferenceBox* pTref = FirstAs<CTrackReferenceBox>(list);
    ASSERT_NE(pTref, nullptr);
    ASSERT_NE(pTref->m_pChildren, nullptr);
    ASSERT_EQ(pTref->m_pChildren->Count(), 1u);
    CBox* pChild = nullptr;
    ASSERT_EQ(pTref->m_pChildren->GetBoxAt(1, &pChild), MP4ErrNone);
    EXPECT_EQ(dynamic_cast<CTrackReferenceTypeBox*>(pChild), nullptr);
    // The 7 shows that the count is set to 0 by the call. Asking for the number of a kind that is
    // absent succeeds with 0, while asking for one of its IDs gives MP4ErrNotAvailable.
    uint32_t ui32Count = 7, ui32Id = 0;
    EXPECT_EQ(pTref->GetReferenceCount(ReferenceKindHint, &ui32Count), MP4ErrNone);
    EXPECT_EQ(ui32Count, 0u);
    EXPECT_EQ(pTref->GetReferencedTrackId(ReferenceKindMpod, 1, &ui32Id), MP4ErrNotAvailable);
}

TEST(TrackBoxes, ContainerReadTwiceIsRefused)
{
    // Even an empty container counts as read once ReadBoxes has been through it. A second Read on
    // the same object must be refused although the storage holds a good box, since it would mix
    // the children of two sources.
    for (const char* pszType : {"trak", "mdia", "edts"}) {
        SCOPED_TRACE(pszType);
        BoxList list;
        ASSERT_EQ(ReadBoxes(MakeBox(pszType, {}), &list), MP4ErrNone);
        CBox* pBox = nullptr;
        ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
        Bytes more = MakeBox("free", {});
        CMemoryStorage storage;
        ASSERT_EQ(storage.Open(more.data(), uint32_t(more.size()), 0), MP4ErrNone);
        EXPECT_EQ(pBox->Read(&storage), MP4ErrInvalidState);
        (void)storage.Close();
    }
}

// ---------------------------------------------------------------------------
// New boxes and the accessors of the track objects.

TEST(TrackBoxes, NewTrackHeaderAndItsSetters)
{
    // The 36 zero bytes expected below are all that lies before the matrix: times, ID, reserved
    // words, duration, layer, alternate group and volume. The matrix is the one field a new header
    // fills in.
    CTrackHeaderBox tkhd;
    Bytes written;
    ASSERT_EQ(WriteBox(&tkhd, &written), MP4ErrNone);
    EXPECT_EQ(written,
              MakeFullBox("tkhd", 0, 0, Cat({Bytes(36, 0), UnityMatrix(), Be32(0), Be32(0)})));
    uint32_t ui32Id = 0;
    // A header without an ID can be written, as above, but its ID cannot be asked for: 0 is not a
    // valid track ID, so both the getter and the setter refuse it, with different errors.
    EXPECT_EQ(tkhd.GetTrackId(&ui32Id), MP4ErrInvalidValue);
    EXPECT_EQ(tkhd.SetTrackId(0), MP4ErrInvalidParameter);
    EXPECT_EQ(tkhd.m_ui32Flags, 0u);
    EXPECT_EQ(tkhd.SetTrackId(1), MP4ErrNone);
    // Setting a valid ID also turns on flag bit 0, which marks the track as enabled. The refused
    // call before it left the flags at 0.
    EXPECT_EQ(tkhd.m_ui32Flags, 1u);
    EXPECT_EQ(tkhd.GetTrackId(&ui32Id), MP4ErrNone);
    EXPECT_EQ(ui32Id, 1u);

    EXPECT_EQ(tkhd.SetDimensions(176, 144), MP4ErrNone);
    // The setter takes whole pixels and stores 16.16: 176 is 0xB0, which becomes 0x00B00000.
    EXPECT_EQ(uint32_t(tkhd.m_i32Width), 0x00B00000u);
    EXPECT_EQ(uint32_t(tkhd.m_i32Height), 0x00900000u);
    EXPECT_EQ(tkhd.SetDimensions(-1, 144), MP4ErrInvalidParameter);
    EXPECT_EQ(tkhd.SetDimensions(176, -1), MP4ErrInvalidParameter);
    // A refused pair must not be stored in part: the call with -1 for the width leaves the earlier
    // value in place.
    EXPECT_EQ(uint32_t(tkhd.m_i32Width), 0x00B00000u);
    EXPECT_EQ(tkhd.SetVolume(-1), MP4ErrInvalidParameter);
    EXPECT_EQ(tkhd.SetVolume(0x0100), MP4ErrNone);
    EXPECT_EQ(tkhd.m_i16Volume, 0x0100);
}

TEST(TrackBoxes, NewMediaHeaderAndHandlerSizes)
{
    CMediaHeaderBox mdhd;
    EXPECT_EQ(mdhd.SetTimeScale(90000), MP4ErrNone);
    EXPECT_EQ(mdhd.SetDuration(180000), MP4ErrNone);
    Bytes written;
    ASSERT_EQ(WriteBox(&mdhd, &written), MP4ErrNone);
    EXPECT_EQ(written,
              MakeFullBox("mdhd", 0, 0,
                          Cat({Be32(0), Be32(0), Be32(90000), Be32(180000), Be16(0), Be16(0)})));

    CHandlerBox hdlr;
    uint32_t ui32Type = 0;
    // A handler type of 0 means that none was set, and is reported as not available, not handed
    // out as a value.
    EXPECT_EQ(hdlr.GetHandlerType(&ui32Type), MP4ErrNotAvailable);
    EXPECT_EQ(hdlr.SetHandlerType(Mp4FourCC("hint")), MP4ErrNone);
    EXPECT_EQ(hdlr.GetHandlerType(&ui32Type), MP4ErrNone);
    EXPECT_EQ(ui32Type, Mp4FourCC("hint"));
    ASSERT_EQ(WriteBox(&hdlr, &written), MP4ErrNone);
    // 8 bytes of box header, 4 of version and flags, 4 predefined, 4 of type, 12 reserved and 1
    // for the zero that ends the empty name.
    EXPECT_EQ(written.size(), 33u);
    EXPECT_EQ(written,
              MakeFullBox("hdlr", 0, 0, Cat({Be32(0), Text("hint"), Bytes(12, 0), Bytes{0}})));
}

TEST(TrackBoxes, InitialDelayRoundTripsThroughNewEditList)
{
    CEditBox edts;
    // An empty "edts" cannot be written: it would be meaningless.
    Bytes written;
    EXPECT_EQ(WriteBox(&edts, &written), MP4ErrInvalidState);

    // One call makes two edits: an empty one of 1000 with media time -1, then one of 5000 that
    // starts at media time 0. The first holds the presentation back, the second plays the media.
    ASSERT_EQ(edts.AddInitialDelay(1000, 5000), MP4ErrNone);
    uint64_t ui64Delay = 0;
    EXPECT_EQ(edts.GetInitialDelay(&ui64Delay), MP4ErrNone);
    EXPECT_EQ(ui64Delay, 1000u);
    ASSERT_EQ(WriteBox(&edts, &written), MP4ErrNone);
    const Bytes kExpected =
        MakeBox("edts", MakeFullBox("elst", 0, 0,
                                    Cat({Be32(2), Be32(1000), Be32(0xFFFFFFFF), Be16(1), Be16(0),
                                         Be32(5000), Be32(0), Be16(1), Be16(0)})));
    EXPECT_EQ(written, kExpected);

    // Read back through the factory, the delay is the same.
    BoxList list;
    ASSERT_EQ(ReadBoxes(written, &list), MP4ErrNone);
    CEditBox* pRead = FirstAs<CEditBox>(list);
    ASSERT_NE(pRead, nullptr);
    ui64Delay = 0;
    EXPECT_EQ(pRead->GetInitialDelay(&ui64Delay), MP4ErrNone);
    EXPECT_EQ(ui64Delay, 1000u);
}

TEST(TrackBoxes, InitialDelayAndTimeOffsetCases)
{
    // The delay is in units of the movie time scale and the offset in units of the media time
    // scale. A delay of 600 at 600 per second is one second, so at a media scale of 90000 the
    // offset is 90000.
    struct Case {
        const char* pszName;
        Bytes edts;
        MP4Err expected;
        uint64_t ui64Delay;
        uint32_t ui32MediaScale;
        uint32_t ui32MovieScale;
        uint64_t ui64Offset;
    };
    // Takes the entry count from the list itself, so a case cannot disagree with its own count. An
    // empty list gives a valid "elst" with count 0.
    auto elst = [](std::initializer_list<Bytes> entries) {
        Bytes body = Be32(uint32_t(entries.size()));
        for (const Bytes& e : entries) {
            body = Cat({body, e});
        }
        return MakeFullBox("elst", 0, 0, body);
    };
    // A version 0 entry of 12 bytes at normal rate. The cast turns -1 into 0xFFFFFFFF, the stored
    // form of an empty edit.
    auto entry = [](uint32_t ui32Duration, int32_t i32MediaTime) {
        return Cat({Be32(ui32Duration), Be32(uint32_t(i32MediaTime)), Be16(1), Be16(0)});
    };
    // The cases separate an edit list that has no delay, which succeeds with 0, from an "edts" in
    // which no edit list is found, which is an error. Only an empty edit of some length in first
    // place makes a delay.
    const Case kCases[] = {
        {"empty edit then normal edit", MakeBox("edts", elst({entry(600, -1), entry(1200, 0)})),
         MP4ErrNone, 600, 90000, 600, 90000},
        {"movie time scale 0 gives no offset instead of dividing by zero",
         MakeBox("edts", elst({entry(600, -1), entry(1200, 0)})), MP4ErrNone, 600, 90000, 0, 0},
        {"only entry is an empty edit: it covers time 0", MakeBox("edts", elst({entry(600, -1)})),
         MP4ErrNone, 600, 1000, 600, 1000},
        {"normal edit first: no delay", MakeBox("edts", elst({entry(2000, 1024)})), MP4ErrNone, 0,
         16000, 1000, 0},
        {"zero-length empty edit covers nothing", MakeBox("edts", elst({entry(0, -1)})), MP4ErrNone,
         0, 16000, 1000, 0},
        {"empty edit list", MakeBox("edts", elst({})), MP4ErrNone, 0, 16000, 1000, 0},
        {"edts without elst", MakeBox("edts", MakeBox("free", {})), MP4ErrNotAvailable, 0, 16000,
         1000, 0},
        {"edts with no children at all", MakeBox("edts", {}), MP4ErrNotAvailable, 0, 16000, 1000,
         0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        ASSERT_EQ(ReadBoxes(c.edts, &list), MP4ErrNone);
        CEditBox* pEdts = FirstAs<CEditBox>(list);
        ASSERT_NE(pEdts, nullptr);
        // The 77 is replaced in the failing cases too: GetInitialDelay has to set 0 before it
        // reports that there is no edit list.
        uint64_t ui64Delay = 77;
        EXPECT_EQ(pEdts->GetInitialDelay(&ui64Delay), c.expected);
        EXPECT_EQ(ui64Delay, c.ui64Delay);
        uint64_t ui64Offset = 77;
        EXPECT_EQ(pEdts->GetTimeOffset(c.ui32MediaScale, c.ui32MovieScale, &ui64Offset),
                  c.expected);
        // On an error the offset is left open, so the 0 in the table for those cases is just a
        // filler.
        if (c.expected == MP4ErrNone) {
            EXPECT_EQ(ui64Offset, c.ui64Offset);
        }
    }
    // A new "edts" that never had a child list reports no delay.
    CEditBox fresh;
    // Differs from the "edts" read from a file without children: that one gives
    // MP4ErrNotAvailable, while this one, never read, gives success with no delay.
    uint64_t ui64Delay = 5;
    EXPECT_EQ(fresh.GetInitialDelay(&ui64Delay), MP4ErrNone);
    EXPECT_EQ(ui64Delay, 0u);
}

TEST(TrackBoxes, FindEditAnswersForEveryCoveredTimeIncludingTheLastEntry)
{
    // With no entries the search fails, and the outputs, set to 1 beforehand, must still be
    // cleared so that a caller does not go on with old values.
    CEditListBox elst;
    uint64_t ui64Start = 1, ui64Duration = 1;
    int64_t i64MediaTime = 1;
    int32_t i32Rate = 1;
    EXPECT_EQ(elst.FindEdit(0, &ui64Start, &ui64Duration, &i64MediaTime, &i32Rate),
              MP4ErrNotAvailable);
    EXPECT_EQ(ui64Start, 0u);
    EXPECT_EQ(ui64Duration, 0u);

    ASSERT_EQ(elst.AddEntry(100, -1, 1), MP4ErrNone);
    ASSERT_EQ(elst.AddEntry(300, 0, 2), MP4ErrNone);
    struct Case {
        uint64_t ui64Time;
        MP4Err expected;
        uint64_t ui64Start, ui64Duration;
        int64_t i64MediaTime;
        int32_t i32Rate;
    };
    // Each edit starts where the one before it ends and covers its start but not its end: the
    // first has 0 to 99, the second 100 to 399. The times on both sides of each border are tried,
    // and 400 lies behind the last edit, so it finds nothing and clears the outputs.
    const Case kCases[] = {
        {0, MP4ErrNone, 0, 100, -1, 1},        {99, MP4ErrNone, 0, 100, -1, 1},
        {100, MP4ErrNone, 100, 300, 0, 2},     {399, MP4ErrNone, 100, 300, 0, 2},
        {400, MP4ErrNotAvailable, 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ui64Time);
        EXPECT_EQ(elst.FindEdit(c.ui64Time, &ui64Start, &ui64Duration, &i64MediaTime, &i32Rate),
                  c.expected);
        EXPECT_EQ(ui64Start, c.ui64Start);
        EXPECT_EQ(ui64Duration, c.ui64Duration);
        EXPECT_EQ(i64MediaTime, c.i64MediaTime);
        EXPECT_EQ(i32Rate, c.i32Rate);
    }
    CEditListEntry* pEntry = nullptr;
    ASSERT_EQ(elst.m_entries.GetAs(1, &pEntry), MP4ErrNone);
    EXPECT_EQ(pEntry->m_i16MediaRateFraction, 0);
}

TEST(TrackBoxes, FindEditSurvivesDurationsAddingPast64Bits)
{
    CEditListBox elst;
    // This edit alone reaches almost to the end of the 64-bit range, so time 50 lies within it,
    // and the next edit can only add up past the range.
    ASSERT_EQ(elst.AddEntry(UINT64_MAX - 10, 0, 1), MP4ErrNone);
    ASSERT_EQ(elst.AddEntry(100, 5, 1), MP4ErrNone);
    uint64_t ui64Start = 0, ui64Duration = 0;
    int64_t i64MediaTime = 0;
    int32_t i32Rate = 0;
    // Without saturation the second end would wrap to 89 and claim time 50.
    EXPECT_EQ(elst.FindEdit(50, &ui64Start, &ui64Duration, &i64MediaTime, &i32Rate), MP4ErrNone);
    EXPECT_EQ(ui64Start, 0u);
    // The media time tells the two edits apart: 0 belongs to the first, 5 would mean that the
    // second was picked.
    EXPECT_EQ(i64MediaTime, 0);
}

TEST(TrackBoxes, TrackReferenceKindsAndIndexes)
{
    CTrackReferenceBox tref;
    uint32_t ui32Count = 9, ui32Index = 0, ui32Id = 0;
    EXPECT_EQ(tref.GetReferenceCount(ReferenceKindHint, &ui32Count), MP4ErrNone);
    EXPECT_EQ(ui32Count, 0u);
    EXPECT_EQ(tref.GetReferencedTrackId(ReferenceKindHint, 1, &ui32Id), MP4ErrNotAvailable);
    // An empty tref writes its header only.
    Bytes written;
    ASSERT_EQ(WriteBox(&tref, &written), MP4ErrNone);
    // Eight bytes and no error, where an "edts" without children is refused on writing.
    EXPECT_EQ(written, MakeBox("tref", {}));

    // Makes a "hint" box with no IDs yet. The later AddTrackReference for the same kind has to
    // fill this one, not add another, which the child count of 2 below confirms.
    ASSERT_EQ(tref.AddReferenceTypeBox(ReferenceKindHint), MP4ErrNone);
    // A second kind goes into a new type box of its own.
    ASSERT_EQ(tref.AddTrackReference(ReferenceKindMpod, 5, &ui32Index), MP4ErrNone);
    // The index given back is the position within the kind, counted from 1, so the first "hint"
    // reference is 1 again although two "mpod" ones came before it.
    EXPECT_EQ(ui32Index, 1u);
    ASSERT_EQ(tref.AddTrackReference(ReferenceKindMpod, 6, &ui32Index), MP4ErrNone);
    EXPECT_EQ(ui32Index, 2u);
    ASSERT_EQ(tref.AddTrackReference(ReferenceKindHint, 1, &ui32Index), MP4ErrNone);
    EXPECT_EQ(ui32Index, 1u);
    ASSERT_NE(tref.m_pChildren, nullptr);
    EXPECT_EQ(tref.m_pChildren->Count(), 2u);

    EXPECT_EQ(tref.GetReferenceCount(ReferenceKindMpod, &ui32Count), MP4ErrNone);
    EXPECT_EQ(ui32Count, 2u);
    EXPECT_EQ(tref.GetReferencedTrackId(ReferenceKindMpod, 2, &ui32Id), MP4ErrNone);
    EXPECT_EQ(ui32Id, 6u);
    // An index of 0 is a wrong call, since counting starts at 1; an index past the last reference
    // is a valid question with no answer. The two get different errors.
    EXPECT_EQ(tref.GetReferencedTrackId(ReferenceKindMpod, 0, &ui32Id), MP4ErrInvalidParameter);
    EXPECT_EQ(tref.GetReferencedTrackId(ReferenceKindMpod, 3, &ui32Id), MP4ErrNotAvailable);

    const ReferenceKind kBadKind = static_cast<ReferenceKind>(1);
    EXPECT_EQ(tref.AddReferenceTypeBox(kBadKind), MP4ErrInvalidParameter);
    EXPECT_EQ(tref.AddTrackReference(kBadKind, 1, &ui32Index), MP4ErrInvalidParameter);
    EXPECT_EQ(tref.GetReferenceCount(kBadKind, &ui32Count), MP4ErrInvalidParameter);
    EXPECT_EQ(tref.GetReferencedTrackId(kBadKind, 1, &ui32Id), MP4ErrInvalidParameter);
    EXPECT_EQ(tref.AddTrackReference(ReferenceKindHint, 1, nullptr), MP4ErrInvalidParameter);
    // The refused calls must not leave an empty type box behind. The comparison of bytes below
    // also shows that the call without an index pointer added no second ID to "hint".
    EXPECT_EQ(tref.m_pChildren->Count(), 2u);

    ASSERT_EQ(WriteBox(&tref, &written), MP4ErrNone);
    // Type boxes are written in the order they were made, not the order in which they got IDs, so
    // "hint" comes first.
    EXPECT_EQ(
        written,
        MakeBox("tref", Cat({MakeBox("hint", Be32(1)), MakeBox("mpod", Cat({Be32(5), Be32(6)}))})));
}

// ---------------------------------------------------------------------------
// Dumps, byte for byte.

TEST(TrackBoxes, DumpsPrintTheQuotedLines)
{
    struct Case {
        const char* pszName;
        Bytes bytes;
        // The nesting level, not a number of spaces: level 1 puts two spaces before each line.
        int32_t i32Indent;
        std::string strExpected;
    };
    // Times count seconds from the start of 1904. 86399 is the last second of the first day, and
    // 31622400 is 366 days of 86400 seconds, since 1904 is a leap year, so it falls on the first
    // of January 1905. The volume 0xFF00 is negative in 16 bits, and widening it to 32 for the
    // print gives 0xffffff00.
    const Case kCases[] = {
        {"tkhd at indent 1 with sign-extended layer and volume",
         MakeFullBox("tkhd", 0, 1,
                     TkhdPayloadV0(0, 86399, 1, 2000, 0xFF00, 176u << 16, 144u << 16)),
         1,
         "\n  Box type = tkhd  Size = 92\n"
         "  Version = 0, Flags = 0x000001\n"
         "  Creation Time = 1904/01/01 00:00:00 (0)\n"
         "  Modification Time = 1904/01/01 23:59:59 (86399)\n"
         "  Track ID = 1, Duration = 2000\n"
         "  Layer = -1, Volume = 0xffffff00, Width = 0x00b00000, Height = 0x00900000\n"},
        {"mdhd with a time past 2199",
         MakeFullBox("mdhd", 1, 0,
                     Cat({Be64(31622400), Be64(0xFFFFFFFFFFull), Be32(16000), Be64(32000), Be16(0),
                          Be16(0)})),
         0,
         "\nBox type = mdhd  Size = 44\n"
         "Version = 1, Flags = 0x000000\n"
         "Creation Time = 1905/01/01 00:00:00 (31622400)\n"
         "Modification Time = 1099511627775 (invalid data)\n"
         "Time Scale = 16000, Duration = 32000\n"},
        {"hdlr",
         MakeFullBox("hdlr", 0, 0,
                     Cat({Be32(0), Text("soun"), Bytes(12, 0), Text("SoundHandler"), Bytes{0}})),
         0,
         "\nBox type = hdlr  Size = 45\n"
         "Version = 0, Flags = 0x000000\n"
         "Handler type=soun Name=SoundHandler\n"},
        {"edts with elst: braces, the entries",
         MakeBox("edts",
                 MakeFullBox("elst", 0, 0, Cat({Be32(1), Be32(2000), Be32(0), Be16(1), Be16(0)}))),
         0,
         "\nBox type = edts  Size = 36\n"
         "{\n"
         "  Box type = elst  Size = 28\n"
         "  Version = 0, Flags = 0x000000\n"
         "  Entry count = 1\n"
         "  Entry 1: segment duration = 2000, media time = 0, media rate = 1\n"
         "}\n"},
        {"tref: children one level deeper, no braces",
         MakeBox("tref", MakeBox("hint", Cat({Be32(1), Be32(12)}))), 0,
         "\nBox type = tref  Size = 24\n"
         "\n  Box type = hint  Size = 16\n"
         "  Number of referenced tracks=2\n"
         "  Index:  1 Track Id: 1\n"
         "  Index:  2 Track Id: 12\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        ASSERT_EQ(ReadBoxes(c.bytes, &list), MP4ErrNone);
        CBox* pBox = nullptr;
        ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
        MP4Err err = MP4ErrNone;
        EXPECT_EQ(CaptureDump(pBox, c.i32Indent, &err), c.strExpected);
        EXPECT_EQ(err, MP4ErrNone);
    }
}

TEST(TrackBoxes, DumpOfContainerWithoutChildListFailsAfterOpeningBrace)
{
    // A container made in code and never given children has no child list, which a dump treats as
    // an error while a write does not. The text expected stops right at the brace, without a line
    // end, because the failure comes after the header lines are out.
    CTrackBox trak;
    MP4Err err = MP4ErrNone;
    EXPECT_EQ(CaptureDump(&trak, 0, &err), "\nBox type = trak  Size = 8\n{");
    EXPECT_EQ(err, MP4ErrInvalidState);
    // Writing it gives the header alone.
    Bytes written;
    ASSERT_EQ(WriteBox(&trak, &written), MP4ErrNone);
    EXPECT_EQ(written, MakeBox("trak", {}));
}

// ---------------------------------------------------------------------------
// Real files: every "trak" subtree parses, and the boxes of this family come
// out of a write exactly as the file holds them.

struct StreamInfo {
    std::string strType;  // codec_type
    // Stays 0 when the section has no usable time base line; the comparison with the "mdhd" then
    // fails unless the file has 0 as well.
    uint32_t ui32TimeScale = 0;
};

// Reads the sections between [STREAM] and [/STREAM], one result for each in file order, and
// ignores lines outside them. A file that cannot be opened gives an empty list and no error, so
// the caller has to check for that.
std::vector<StreamInfo> ReadStreams(const std::string& strPath)
{
    std::vector<StreamInfo> streams;
    std::ifstream in(strPath);
    std::string strLine;
    bool bInStream = false;
    while (std::getline(in, strLine)) {
        if (strLine == "[STREAM]") {
            // The entry is added at the opening line, so the key lines that follow have a last
            // element to fill in.
            streams.emplace_back();
            bInStream = true;
        } else if (strLine == "[/STREAM]") {
            bInStream = false;
        } else if (bInStream && strLine.rfind("codec_type=", 0) == 0) {
            // 11 is the length of "codec_type=", and 12 below that of "time_base=1/". From
            // "time_base=1/90000" the number 90000 is left; a time base with another numerator
            // does not match and is skipped.
            streams.back().strType = strLine.substr(11);
        } else if (bInStream && strLine.rfind("time_base=1/", 0) == 0) {
            streams.back().ui32TimeScale = uint32_t(std::stoul(strLine.substr(12)));
        }
    }
    return streams;
}

// Taking the type as an array of five characters lets only a four-letter literal with its zero
// compile. A missing child is recorded as a failure but does not stop the test, so callers check
// the pointer before they use it.
CBox* Child(CContainerBox* pParent, const char (&acType)[5])
{
    CBox* pBox = nullptr;
    EXPECT_EQ(pParent->FindChild(Mp4FourCC(acType), &pBox, 1), MP4ErrNone) << acType;
    return pBox;
}

// Looks for the written bytes anywhere in the file, so it shows that the box is unchanged but not
// where it lies. An ASSERT that fails here returns to the caller, which carries on with the next
// box.
void ExpectWrittenAsInFile(CBox* pBox, const Bytes& file)
{
    ASSERT_NE(pBox, nullptr);
    Bytes written;
    ASSERT_EQ(WriteBox(pBox, &written), MP4ErrNone);
    // An empty sequence is found at the start of any file, so without this line a write that gave
    // nothing would pass.
    ASSERT_FALSE(written.empty());
    EXPECT_NE(std::search(file.begin(), file.end(), written.begin(), written.end()), file.end())
        << "box " << std::string(reinterpret_cast<const char*>(written.data()) + 4, 4)
        << " not found in the file as written";
}

TEST(TrackBoxes, EveryFixtureTrackParses)
{
    const char* kFixtures[] = {"mp4v-aac.mp4",   "mp4v-bframes.mp4", "faststart.mp4",
                               "fragmented.mp4", "h263-amrnb.3gp",   "amrwb.3gp"};
    for (const char* pszFixture : kFixtures) {
        SCOPED_TRACE(pszFixture);
        std::string strPath = FixturePath(pszFixture);
        std::string strStreams = strPath.substr(0, strPath.rfind('.')) + ".streams.txt";
        std::vector<StreamInfo> streams = ReadStreams(strStreams);
        // With no streams the loop over the tracks would not run at all and the fixture would pass
        // with hardly anything checked.
        ASSERT_FALSE(streams.empty());
        Bytes file = ReadFileBytes(strPath);

        CMp4File* pFile = nullptr;
        ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
        ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
        // The public interface does not give out boxes here, so the test goes to the
        // implementation class behind it. The cast is unchecked and relies on createInstance
        // making a CMp4FileImpl.
        BoxList* pTop = static_cast<CMp4FileImpl*>(pFile)->GetBoxList();
        CBox* pMoov = nullptr;
        ASSERT_EQ(pTop->FindBox(Mp4FourCC("moov"), &pMoov, 1), MP4ErrNone);
        auto* pMovie = static_cast<CContainerBox*>(pMoov);

        // Ties the n-th section of the text file to the n-th "trak". The track IDs are expected to
        // follow the same count, so a new fixture must number its tracks 1, 2, 3 in file order.
        for (size_t i = 0; i < streams.size(); ++i) {
            SCOPED_TRACE("track " + std::to_string(i + 1));
            CBox* pBox = nullptr;
            ASSERT_EQ(pMovie->FindChild(Mp4FourCC("trak"), &pBox, uint32_t(i + 1)), MP4ErrNone);
            auto* pTrak = dynamic_cast<CTrackBox*>(pBox);
            ASSERT_NE(pTrak, nullptr);

            auto* pTkhd = dynamic_cast<CTrackHeaderBox*>(Child(pTrak, "tkhd"));
            ASSERT_NE(pTkhd, nullptr);
            uint32_t ui32Id = 0;
            EXPECT_EQ(pTkhd->GetTrackId(&ui32Id), MP4ErrNone);
            EXPECT_EQ(ui32Id, i + 1);
            ExpectWrittenAsInFile(pTkhd, file);

            // An edit list is optional, so a track without "edts" is no failure; one that is there
            // must parse and come out unchanged.
            if (pTrak->FindChild(Mp4FourCC("edts"), &pBox, 1) == MP4ErrNone) {
                auto* pEdts = dynamic_cast<CEditBox*>(pBox);
                ASSERT_NE(pEdts, nullptr);
                uint64_t ui64Delay = 1;
                EXPECT_EQ(pEdts->GetInitialDelay(&ui64Delay), MP4ErrNone);
                EXPECT_EQ(ui64Delay, 0u);  // FFmpeg starts these tracks at 0
                ExpectWrittenAsInFile(pEdts, file);
            }

            auto* pMdia = dynamic_cast<CMediaBox*>(Child(pTrak, "mdia"));
            ASSERT_NE(pMdia, nullptr);
            auto* pMdhd = dynamic_cast<CMediaHeaderBox*>(Child(pMdia, "mdhd"));
            ASSERT_NE(pMdhd, nullptr);
            uint32_t ui32Scale = 0;
            EXPECT_EQ(pMdhd->GetTimeScale(&ui32Scale), MP4ErrNone);
            EXPECT_EQ(ui32Scale, streams[i].ui32TimeScale);
            ExpectWrittenAsInFile(pMdhd, file);

            auto* pHdlr = dynamic_cast<CHandlerBox*>(Child(pMdia, "hdlr"));
            ASSERT_NE(pHdlr, nullptr);
            uint32_t ui32Handler = 0;
            EXPECT_EQ(pHdlr->GetHandlerType(&ui32Handler), MP4ErrNone);
            // Whatever is not video is taken as sound, for the handler type and for the "smhd"
            // looked up below. A fixture with a track of another sort would need a further case.
            bool bVideo = streams[i].strType == "video";
            EXPECT_EQ(ui32Handler, Mp4FourCC(bVideo ? "vide" : "soun"));
            ExpectWrittenAsInFile(pHdlr, file);

            auto* pMinf = dynamic_cast<CMediaInformationBox*>(Child(pMdia, "minf"));
            ASSERT_NE(pMinf, nullptr);
            CBox* pHeader = Child(pMinf, bVideo ? "vmhd" : "smhd");
            if (bVideo) {
                EXPECT_NE(dynamic_cast<CVideoMediaHeaderBox*>(pHeader), nullptr);
            } else {
                EXPECT_NE(dynamic_cast<CSoundMediaHeaderBox*>(pHeader), nullptr);
            }
            ExpectWrittenAsInFile(pHeader, file);
            auto* pDinf = dynamic_cast<CDataInformationBox*>(Child(pMinf, "dinf"));
            ASSERT_NE(pDinf, nullptr);
            ExpectWrittenAsInFile(pDinf, file);
            auto* pDref = dynamic_cast<CDataReferenceBox*>(Child(pDinf, "dref"));
            ASSERT_NE(pDref, nullptr);
            EXPECT_EQ(pDref->m_ui32EntryCount, 1u);
            ASSERT_NE(pDref->m_pChildren, nullptr);
            CBox* pEntry = nullptr;
            ASSERT_EQ(pDref->m_pChildren->GetBoxAt(1, &pEntry), MP4ErrNone);
            auto* pUrl = dynamic_cast<CDataEntryUrlBox*>(pEntry);
            ASSERT_NE(pUrl, nullptr);
            // Flag 1 on a "url " entry says that the media data is in the same file, so no
            // location is stored and the pointer stays null.
            EXPECT_EQ(pUrl->m_ui32Flags, 1u);
            EXPECT_EQ(pUrl->m_pszLocation, nullptr);
        }
        CBox* pExtra = nullptr;
        // One "trak" more than the text file lists must not be there; otherwise an extra track in
        // the fixture would go unnoticed.
        EXPECT_EQ(pMovie->FindChild(Mp4FourCC("trak"), &pExtra, uint32_t(streams.size() + 1)),
                  MP4ErrNotAvailable);
        // Comes last because the boxes checked above were reached through the list of this file
        // object.
        EXPECT_EQ(pFile->Close(), MP4ErrNone);
        EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    }
}

}  // namespace
