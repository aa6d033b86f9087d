// Sample table boxes: "stbl", "stsd", "stts", "ctts", "stsc", "stsz", "stco",
// "co64" and "stss". Reading and writing back, counts that claim more than the
// payload holds, the lookups at the edges of each table and after backward
// jumps, the appends of the track writer, the dumps, and the tables of the
// real fixtures walked sample by sample against ffprobe's packets.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "boxes/SampleEntries.h"
#include "boxes/SampleTableBoxes.h"
#include "boxes/TrackBoxes.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers

// Reads one box without the factory, so that the object survives a failed
// read and shows what it had built by then.
template <class T>
MP4Err ReadDirect(const Bytes& bytes, std::unique_ptr<T>* pBox)
{
    // The copy gives Open a writable buffer while the caller's bytes stay const. It is declared
    // before the storage, so it is still alive when the storage is destroyed.
    Bytes copy = bytes;
    CMemoryStorage storage;
    MP4_RETURN_IF_FAILED(storage.Open(copy.data(), uint32_t(copy.size()), 0));
    CBox plain;
    MP4Err err = plain.ReadHeader(&storage, copy.size());
    if (err == MP4ErrNone) {
        // T is built from a plain box that has already read the header, and then reads its own
        // payload. If the header fails, pBox stays empty, so callers must test it for null before
        // they look at the entries.
        pBox->reset(new T(plain));
        err = (*pBox)->Read(&storage);
    }
    (void)storage.Close();
    // The result of Read is returned rather than that of Close, so a test sees the error that
    // stopped the parsing.
    return err;
}

// Grows the buffer in place. Loops that build tables of 100000 runs depend on this, since joining
// whole buffers again for each word would copy everything written so far.
void AppendWord(Bytes* pOut, uint32_t v)
{
    Bytes word = Be32(v);
    pOut->insert(pOut->end(), word.begin(), word.end());
}

// Lays the values out as consecutive 32-bit words. It serves payloads that do not begin with an
// entry count, such as "stsz", where the common sample size comes first and the count second.
Bytes Words(std::initializer_list<uint32_t> values)
{
    Bytes out;
    for (uint32_t v : values) {
        AppendWord(&out, v);
    }
    return out;
}

// A table box: entry count, then the entries' 32-bit words.
Bytes Table(const char* pszType, uint32_t ui32Count, std::initializer_list<uint32_t> words,
            uint8_t ui8Version = 0)
{
    // The count is written as given and is not checked against the words, which lets tests claim
    // more than they supply: Table("stts", 3, {1, 1, 1, 1}) announces three entries and holds two.
    // The flags are fixed at zero.
    return MakeFullBox(pszType, ui8Version, 0, Cat({Be32(ui32Count), Words(words)}));
}

// ---------------------------------------------------------------------------
// Reading and writing back

struct RoundTripCase {
    const char* pszName;
    Bytes bytes;
    // Runs on the parsed box before it is written back. A failed ASSERT inside it leaves just this
    // function, so the comparison of the written bytes still takes place for that case.
    std::function<void(CBox*)> check;
};

// Each case is read through ReadBoxes, inspected, written again and compared byte for byte with
// its input. The checks therefore need to cover only a few fields, because a lost or changed field
// elsewhere shows up in the written bytes.
TEST(SampleTables, ReadFieldsAndWriteBackUnchanged)
{
    const RoundTripCase kCases[] = {
        {"stts with two runs", Table("stts", 2, {3, 1000, 1, 500}),
         [](CBox* pBox) {
             // The cast also shows that reading by type produced the right class. A plain box
             // would write back the same bytes and pass the final comparison, but it fails here.
             auto* p = dynamic_cast<CTimeToSampleBox*>(pBox);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->m_ui32EntryCount, 2u);
             CTimeToSampleEntry* pEntry = nullptr;
             // Entries are counted from 1, so index 2 is the second run of the payload {3, 1000,
             // 1, 500}: one sample lasting 500.
             ASSERT_EQ(p->m_entries.GetAs(2, &pEntry), MP4ErrNone);
             EXPECT_EQ(pEntry->m_ui32SampleCount, 1u);
             EXPECT_EQ(pEntry->m_ui32SampleDelta, 500u);
         }},
        {"stts empty", Table("stts", 0, {}),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CTimeToSampleBox*>(pBox);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->m_entries.Count(), 0u);
         }},
        {"ctts version 0", Table("ctts", 2, {1, 1024, 2, 0}),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CCompositionOffsetBox*>(pBox);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->m_ui8Version, 0);
             EXPECT_EQ(p->m_ui32EntryCount, 2u);
         }},
        {"ctts version 1 keeps the negative offset bits", Table("ctts", 1, {4, 0xFFFFFC00}, 1),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CCompositionOffsetBox*>(pBox);
             ASSERT_NE(p, nullptr);
             // 0xFFFFFC00 is -1024 when taken as a signed 32-bit value. The version has to survive
             // together with the raw bits, since the version decides how those bits are read.
             EXPECT_EQ(p->m_ui8Version, 1);
         }},
        {"stsc with two runs", Table("stsc", 2, {1, 10, 1, 5, 3, 2}),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CSampleToChunkBox*>(pBox);
             ASSERT_NE(p, nullptr);
             CSampleToChunkEntry* pEntry = nullptr;
             ASSERT_EQ(p->m_entries.GetAs(2, &pEntry), MP4ErrNone);
             EXPECT_EQ(pEntry->m_ui32FirstChunk, 5u);
             EXPECT_EQ(pEntry->m_ui32SamplesPerChunk, 3u);
             EXPECT_EQ(pEntry->m_ui32SampleDescriptionIndex, 2u);
         }},
        {"stsz with one common size has no table",
         MakeFullBox("stsz", 0, 0, Words({100, 0xFFFFFFFF})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CSampleSizeBox*>(pBox);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->m_ui32SampleSize, 100u);
             // With a nonzero common size no table follows, so even the largest count is valid in
             // a payload of two words. Comparing this count with the bytes left would wrongly
             // refuse the box.
             EXPECT_EQ(p->m_ui32SampleCount, 0xFFFFFFFFu);
             EXPECT_EQ(p->m_entries.Count(), 0u);
         }},
        {"stsz with a size per sample", MakeFullBox("stsz", 0, 0, Words({0, 3, 7, 8, 9})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CSampleSizeBox*>(pBox);
             ASSERT_NE(p, nullptr);
             // A sample size of 0 announces one size per sample: the words 0, 3 are the common
             // size and the count, and 7, 8, 9 are the three entries.
             EXPECT_EQ(p->m_ui32SampleSize, 0u);
             EXPECT_EQ(p->m_entries.Count(), 3u);
         }},
        {"stco", Table("stco", 3, {48, 1000, 0xFFFFFFFF}),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CChunkOffsetBox*>(pBox);
             ASSERT_NE(p, nullptr);
             uint32_t ui32Offset = 0;
             EXPECT_EQ(p->GetChunkOffset(3, &ui32Offset), MP4ErrNone);
             EXPECT_EQ(ui32Offset, 0xFFFFFFFFu);
         }},
        {"co64 keeps offsets above 4 GiB",
         MakeFullBox("co64", 0, 0, Cat({Be32(2), Be64(48), Be64(0x123456789Aull)})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CChunkLargeOffsetBox*>(pBox);
             ASSERT_NE(p, nullptr);
             uint64_t ui64Offset = 0;
             EXPECT_EQ(p->GetChunkOffset(2, &ui64Offset), MP4ErrNone);
             // The value needs 37 bits. Cut to 32 bits it would come back as 0x3456789A, so this
             // catches a narrowing anywhere between the payload and the getter.
             EXPECT_EQ(ui64Offset, 0x123456789Aull);
         }},
        {"stss", Table("stss", 3, {1, 31, 61}),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CSyncSampleBox*>(pBox);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->m_ui32EntryCount, 3u);
         }},
        {"stsd with a codec the factory does not know",
         MakeFullBox("stsd", 0, 0, Cat({Be32(1), MakeBox("av01", {})})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CSampleDescriptionBox*>(pBox);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->m_ui32EntryCount, 1u);
             ASSERT_NE(p->m_pChildren, nullptr);
             // The unknown entry stays in the child list instead of being dropped. Without it the
             // box could not be written back with the same size and count.
             EXPECT_EQ(p->m_pChildren->Count(), 1u);
         }},
        {"stbl holding tables and a box it does not know",
         MakeBox("stbl", Cat({Table("stts", 1, {2, 10}), MakeBox("sgpd", {}),
                              MakeFullBox("stsz", 0, 0, Words({5, 2}))})),
         [](CBox* pBox) {
             auto* p = dynamic_cast<CSampleTableBox*>(pBox);
             ASSERT_NE(p, nullptr);
             CBox* pChild = nullptr;
             ASSERT_EQ(p->FindChild(Mp4FourCC("stsz"), &pChild, 2), MP4ErrNone);
             EXPECT_NE(dynamic_cast<CSampleSizeBox*>(pChild), nullptr);
         }},
    };
    for (const RoundTripCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        ASSERT_EQ(ReadBoxes(c.bytes, &list), MP4ErrNone);
        ASSERT_EQ(list.Count(), 1u);
        CBox* pBox = nullptr;
        ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
        // Nothing of the payload may be left unread. Leftover bytes would mean that the box
        // stopped before its end.
        EXPECT_EQ(pBox->m_ui64Remaining, 0u);
        c.check(pBox);
        Bytes written;
        ASSERT_EQ(WriteBox(pBox, &written), MP4ErrNone);
        EXPECT_EQ(written, c.bytes);
    }
}

TEST(SampleTables, BytesAfterTheEntriesAreSkippedSoTheNextBoxStillReads)
{
    // A writer that appends to a table: the sibling after it must be found
    // where the table ends, not inside its tail.
    Bytes stbl = MakeBox("stbl", Cat({MakeFullBox("stts", 0, 0, Words({1, 4, 10, 0xDEADBEEF})),
                                      MakeFullBox("stsz", 0, 0, Words({0, 2, 7, 9}))}));
    BoxList list;
    ASSERT_EQ(ReadBoxes(stbl, &list), MP4ErrNone);
    auto* pStbl = FirstAs<CSampleTableBox>(list);
    ASSERT_NE(pStbl, nullptr);
    CBox* pBox = nullptr;
    // The "stts" announces one entry, (4, 10), and carries one more word. If that word were left
    // unread, 0xDEADBEEF would be taken as the size of the next box and "stsz" would not be found.
    ASSERT_EQ(pStbl->FindChild(Mp4FourCC("stsz"), &pBox, 1), MP4ErrNone);
    auto* pStsz = dynamic_cast<CSampleSizeBox*>(pBox);
    ASSERT_NE(pStsz, nullptr);
    uint32_t ui32Size = 0;
    EXPECT_EQ(pStsz->GetSampleSize(2, &ui32Size), MP4ErrNone);
    EXPECT_EQ(ui32Size, 9u);
}

// ---------------------------------------------------------------------------
// Hostile counts

struct HostileCase {
    const char* pszName;
    Bytes bytes;
};

// The read fails, and the table had built no entry by then.
template <class T>
void ExpectRefusedWithoutEntries(const Bytes& bytes)
{
    // ReadDirect is used here because a failed ReadBoxes leaves no box in its list to look at. The
    // null check below also separates a refused table from a header that could not be read at all.
    std::unique_ptr<T> pBox;
    EXPECT_EQ(ReadDirect<T>(bytes, &pBox), MP4ErrBadBoxSize);
    ASSERT_NE(pBox, nullptr);
    EXPECT_EQ(pBox->m_entries.Count(), 0u);
}

TEST(SampleTables, CountsBeyondThePayloadFailBeforeAnyEntryIsBuilt)
{
    // Three counts are picked so that count times entry size wraps to 0 in 32 bits: 0x20000000 * 8
    // for "ctts" and 0x40000000 * 4 for "stsz" and "stco". A check done in 32 bits would let them
    // through. Others are just short: three "stts" entries need 24 bytes and 16 are there, two
    // "stsc" entries need 24 and find 20, two "co64" entries need 16 and find 12.
    const HostileCase kCases[] = {
        {"stts", Table("stts", 0xFFFFFFFF, {1, 1})},
        {"stts one entry short", Table("stts", 3, {1, 1, 1, 1})},
        {"ctts", Table("ctts", 0x20000000, {1, 0})},
        {"stsc", Table("stsc", 2, {1, 1, 1, 2, 2})},
        {"stsz", MakeFullBox("stsz", 0, 0, Words({0, 0x40000000, 7}))},
        {"stco", Table("stco", 0x40000000, {48})},
        {"co64", Table("co64", 2, {0, 48, 0})},
        {"stss", Table("stss", 0xFFFFFFFF, {1, 2, 3})},
    };
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        EXPECT_EQ(ReadBoxes(c.bytes, &list), MP4ErrBadBoxSize);
        // A refused box must not stay behind in the list, where a caller could take it for a
        // usable one.
        EXPECT_EQ(list.Count(), 0u);
    }
    // And nothing was allocated on the way to the failure.
    ExpectRefusedWithoutEntries<CTimeToSampleBox>(kCases[1].bytes);
    // The indices refer to positions in kCases, and the type in angle brackets must match the
    // table at that position. Inserting a case above means renumbering these calls. Index 0 is not
    // used, as index 1 already covers "stts".
    ExpectRefusedWithoutEntries<CCompositionOffsetBox>(kCases[2].bytes);
    ExpectRefusedWithoutEntries<CSampleToChunkBox>(kCases[3].bytes);
    ExpectRefusedWithoutEntries<CSampleSizeBox>(kCases[4].bytes);
    ExpectRefusedWithoutEntries<CChunkOffsetBox>(kCases[5].bytes);
    ExpectRefusedWithoutEntries<CChunkLargeOffsetBox>(kCases[6].bytes);
    ExpectRefusedWithoutEntries<CSyncSampleBox>(kCases[7].bytes);
}

TEST(SampleTables, PayloadsTooShortForTheirCountsFail)
{
    // Here the fixed fields themselves are cut off: no count, two of its four bytes, the sample
    // size without the count after it, or two bytes where version and flags need four. In the last
    // case the child claims 64 bytes while 12 are present.
    const HostileCase kCases[] = {
        {"stts without count", MakeFullBox("stts", 0, 0, {})},
        {"stsd without count", MakeFullBox("stsd", 0, 0, Be16(0))},
        {"stsz with sample size only", MakeFullBox("stsz", 0, 0, Be32(0))},
        {"stco without version and flags", MakeBox("stco", Be16(0))},
        {"stsd child larger than the payload",
         MakeFullBox("stsd", 0, 0, Cat({Be32(1), Be32(64), Text("mp4a"), Be32(0)}))},
    };
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        EXPECT_EQ(ReadBoxes(c.bytes, &list), MP4ErrBadBoxSize);
    }
}

TEST(SampleTables, ChunkRunWithoutSamplesIsRefused)
{
    BoxList list;
    // The second run starts at chunk 5 with 0 samples per chunk. No sample can lie in such a run,
    // so the whole table is refused with the same error as a wrong size.
    EXPECT_EQ(ReadBoxes(Table("stsc", 2, {1, 10, 1, 5, 0, 1}), &list), MP4ErrBadBoxSize);
    // A writer cannot make one either.
    CSampleToChunkBox stsc;
    EXPECT_EQ(stsc.AddChunk(1, 0, 1), MP4ErrInvalidParameter);
    uint32_t ui32Chunk = 0;
    // The refused append must leave the table empty. Sample 1 is then a valid number without an
    // answer, which gives MP4ErrNotAvailable and not MP4ErrInvalidIndex.
    EXPECT_EQ(stsc.GetChunkForSample(1, &ui32Chunk), MP4ErrNotAvailable);
}

// ---------------------------------------------------------------------------
// "stts" lookups

struct TimeQuery {
    uint32_t ui32Sample;
    MP4Err err;
    // A zero beside an error code means that the output is not checked. A nonzero time beside
    // MP4ErrNotAvailable is the end of the track, which GetDecodeTime hands out for the sample
    // right after the last one.
    uint64_t ui64Time;  // checked when written (also for the sample one past)
};

struct TimeTableCase {
    const char* pszName;
    Bytes bytes;
    std::vector<TimeQuery> queries;
};

// Sample 1 starts at 0 and every later sample at the sum of the durations before it. In the case
// with three runs sample 5 is at 3 * 10 + 100 = 130, sample 6 at 230, and the end, asked for as
// sample 7, at 237.
TEST(SampleTables, DecodeTimeAtTheEdgesOfTheTable)
{
    // The 64-bit type matters: 2 * kMax and 3 * kMax in the cases below exceed 32 bits and would
    // wrap if the constant were a uint32_t.
    const uint64_t kMax = 0xFFFFFFFFu;
    // In the last case the first two runs hold 0x80000000 samples each, so a 32-bit running total
    // returns to 0 after the second. Sample 0xFFFFFFFF still lies in the second run, at
    // 0xFFFFFFFE. The next query goes back to sample 5, which is at 4.
    const TimeTableCase kCases[] = {
        {"one run",
         Table("stts", 1, {4, 1000}),
         {{1, MP4ErrNone, 0},
          {2, MP4ErrNone, 1000},
          {4, MP4ErrNone, 3000},
          {5, MP4ErrNotAvailable, 4000},
          {6, MP4ErrNotAvailable, 0}}},
        {"three runs",
         Table("stts", 3, {3, 10, 2, 100, 1, 7}),
         {{1, MP4ErrNone, 0},
          {3, MP4ErrNone, 20},
          {4, MP4ErrNone, 30},
          {5, MP4ErrNone, 130},
          {6, MP4ErrNone, 230},
          {7, MP4ErrNotAvailable, 237},
          {8, MP4ErrNotAvailable, 0}}},
        {"runs without samples are walked over",
         Table("stts", 4, {0, 99, 2, 10, 0, 50, 1, 5}),
         {{1, MP4ErrNone, 0}, {3, MP4ErrNone, 20}, {4, MP4ErrNotAvailable, 25}}},
        {"a last run without samples does not make a sample",
         Table("stts", 2, {2, 10, 0, 50}),
         {{2, MP4ErrNone, 10}, {3, MP4ErrNotAvailable, 20}}},
        {"empty", Table("stts", 0, {}), {{1, MP4ErrNotAvailable, 0}}},
        {"sample 0", Table("stts", 1, {4, 1000}), {{0, MP4ErrInvalidIndex, 0}}},
        {"times past 32 bits",
         Table("stts", 1, {3, 0xFFFFFFFF}),
         {{3, MP4ErrNone, 2 * kMax}, {4, MP4ErrNotAvailable, 3 * kMax}}},
        {"sample counts adding up past 32 bits",
         Table("stts", 3, {0x80000000, 1, 0x80000000, 1, 5, 1}),
         {{0xFFFFFFFF, MP4ErrNone, kMax - 1},
          {5, MP4ErrNone, 4},
          {0x80000001, MP4ErrNone, 0x80000000},
          {0xFFFFFFFE, MP4ErrNone, kMax - 2}}},
    };
    for (const TimeTableCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        ASSERT_EQ(ReadBoxes(c.bytes, &list), MP4ErrNone);
        auto* pStts = FirstAs<CTimeToSampleBox>(list);
        ASSERT_NE(pStts, nullptr);
        // The queries of a case share one box, so their order is part of the test: whatever
        // position the box remembers from one lookup is what the next one starts from.
        for (const TimeQuery& q : c.queries) {
            SCOPED_TRACE("sample " + std::to_string(q.ui32Sample));
            // The start value differs from every expected time in the cases, so a lookup that
            // reports success without writing its output is caught.
            uint64_t ui64Time = 0xABABABAB;
            EXPECT_EQ(pStts->GetDecodeTime(q.ui32Sample, &ui64Time), q.err);
            // For an error with an expected time of 0 the output is left unchecked. The end time
            // is promised for the sample one past the table, not for those further out.
            if (q.err == MP4ErrNone || q.ui64Time != 0) {
                EXPECT_EQ(ui64Time, q.ui64Time);
            }
        }
    }
}

// A long irregular table, its times worked out independently, and lookups in
// order, backwards and scattered: the cursor must never change an answer.
struct TimeModel {
    Bytes bytes;
    // Slot 0 is a filler that lets the sample number serve as the index. The vector therefore has
    // two elements more than the table has samples.
    std::vector<uint64_t> times;  // times[n] for sample n, times[count + 1] its end
};

TimeModel MakeTimeModel(uint32_t ui32Entries)
{
    TimeModel model;
    Bytes payload = Be32(ui32Entries);
    model.times.push_back(0);
    uint64_t ui64Time = 0;
    for (uint32_t e = 0; e < ui32Entries; ++e) {
        // Every seventh run, starting with the fourth, has no samples, and the others have one to
        // four. The durations lie between 1 and 1000. The table begins with one sample of 1, two
        // of 38 and three of 75, which puts samples 1 to 5 at 0, 1, 39, 77 and 152.
        uint32_t ui32Count = e % 7 == 3 ? 0 : 1 + e % 4;
        uint32_t ui32Delta = 1 + (e * 37) % 1000;
        AppendWord(&payload, ui32Count);
        AppendWord(&payload, ui32Delta);
        for (uint32_t i = 0; i < ui32Count; ++i) {
            // The time is stored before the duration is added, so it is the start of the sample.
            // After the loops the same variable holds the end of the last one.
            model.times.push_back(ui64Time);
            ui64Time += ui32Delta;
        }
    }
    model.times.push_back(ui64Time);
    model.bytes = MakeFullBox("stts", 0, 0, payload);
    return model;
}

// Gives twice as many numbers as there are items, each between 1 and ui32Count, with repeats
// possible. ui32Count must not be 0, because it is the divisor. The start value is fixed, so a
// failure comes back with the same order on the next run.
std::vector<uint32_t> ScatteredOrder(uint32_t ui32Count)
{
    std::vector<uint32_t> order;
    uint32_t x = 12345;
    for (uint32_t i = 0; i < 2 * ui32Count; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods. Shifting them out keeps the
        // order from falling into a simple pattern when ui32Count is small or a power of two.
        order.push_back(1 + (x >> 8) % ui32Count);
    }
    return order;
}

TEST(SampleTables, DecodeTimeCursorNeverChangesTheAnswer)
{
    TimeModel model = MakeTimeModel(300);
    // Takes off the filler at slot 0 and the end time in the last slot.
    uint32_t ui32Count = uint32_t(model.times.size() - 2);
    BoxList list;
    ASSERT_EQ(ReadBoxes(model.bytes, &list), MP4ErrNone);
    auto* pStts = FirstAs<CTimeToSampleBox>(list);
    ASSERT_NE(pStts, nullptr);
    // An ASSERT in this lambda leaves only the lambda, so the loops go on after a mismatch and
    // report every sample that is wrong.
    auto expect = [&](uint32_t n) {
        uint64_t ui64Time = 0;
        ASSERT_EQ(pStts->GetDecodeTime(n, &ui64Time), MP4ErrNone) << "sample " << n;
        ASSERT_EQ(ui64Time, model.times[n]) << "sample " << n;
    };
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        expect(n);
    }
    uint64_t ui64End = 0;
    // Asking one past the end moves through the whole table. The backward loop that follows thus
    // starts from the far end, where a remembered position left beyond the last run would show.
    EXPECT_EQ(pStts->GetDecodeTime(ui32Count + 1, &ui64End), MP4ErrNotAvailable);
    EXPECT_EQ(ui64End, model.times[ui32Count + 1]);
    // The counter is unsigned, so the loop depends on stopping when it reaches 0. Writing the
    // condition as n >= 0 would make it endless.
    for (uint32_t n = ui32Count; n >= 1; --n) {
        expect(n);
    }
    for (uint32_t n : ScatteredOrder(ui32Count)) {
        expect(n);
    }
}

// ---------------------------------------------------------------------------
// Walking a long track in order costs one step per sample in every table. A
// rescan from the start per sample would take minutes here.

TEST(SampleTables, WalkingManySamplesInOrderStaysLinear)
{
    // Each "stts" and "ctts" run covers a single sample, so every step of the walk enters a new
    // run. A rescan per sample would visit about 100000 * 100000 / 2, or 5 billion, entries in
    // each of these tables.
    const uint32_t kRuns = 100000;
    Bytes stts = Be32(kRuns), ctts = Be32(kRuns), stsc = Be32(kRuns), stss = Be32(kRuns);
    for (uint32_t e = 0; e < kRuns; ++e) {
        AppendWord(&stts, 1);
        AppendWord(&stts, 1 + e % 2);
        AppendWord(&ctts, 1);
        AppendWord(&ctts, e % 3);
        AppendWord(&stsc, e + 1);
        AppendWord(&stsc, 1 + e % 2);
        AppendWord(&stsc, 1);
        // Run e marks sample 1 + 2e, so the odd samples are sync samples. The table reaches beyond
        // the samples walked below.
        AppendWord(&stss, 1 + 2 * e);
    }
    BoxList list;
    ASSERT_EQ(ReadBoxes(Cat({MakeFullBox("stts", 0, 0, stts), MakeFullBox("ctts", 0, 0, ctts),
                             MakeFullBox("stsc", 0, 0, stsc), MakeFullBox("stss", 0, 0, stss)}),
                        &list),
              MP4ErrNone);
    CBox* apBoxes[4] = {};
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(list.GetBoxAt(i + 1, &apBoxes[i]), MP4ErrNone);
    }
    auto* pStts = dynamic_cast<CTimeToSampleBox*>(apBoxes[0]);
    auto* pCtts = dynamic_cast<CCompositionOffsetBox*>(apBoxes[1]);
    auto* pStsc = dynamic_cast<CSampleToChunkBox*>(apBoxes[2]);
    auto* pStss = dynamic_cast<CSyncSampleBox*>(apBoxes[3]);
    ASSERT_TRUE(pStts && pCtts && pStsc && pStss);

    // The clock starts after the tables have been read, so the limit applies to the lookups and
    // not to building or parsing.
    auto start = std::chrono::steady_clock::now();
    uint64_t ui64Expected = 0;
    uint32_t ui32Chunk = 1, ui32InChunk = 0;
    for (uint32_t n = 1; n <= kRuns; ++n) {
        uint64_t ui64Time = 0;
        ASSERT_EQ(pStts->GetDecodeTime(n, &ui64Time), MP4ErrNone);
        ASSERT_EQ(ui64Time, ui64Expected);
        // Adds the duration of sample n after its time was checked. The durations alternate
        // between 1 and 2, which gives the times 0, 1, 3, 4, 6.
        ui64Expected += 1 + (n - 1) % 2;
        uint32_t ui32Offset = 0;
        ASSERT_EQ(pCtts->GetCompositionOffset(n, &ui32Offset), MP4ErrNone);
        ASSERT_EQ(ui32Offset, (n - 1) % 3);
        // Chunks alternate between one and two samples.
        uint32_t ui32Found = 0, ui32First = 0;
        ASSERT_EQ(pStsc->GetChunkForSample(n, &ui32Found), MP4ErrNone);
        ASSERT_EQ(ui32Found, ui32Chunk) << "sample " << n;
        // Asking for the chunk and then for its first sample makes both kinds of lookup alternate
        // on the same box. Neither may throw the other back to the start of the table.
        ASSERT_EQ(pStsc->GetFirstSampleOfChunk(ui32Found, &ui32First), MP4ErrNone);
        ASSERT_EQ(ui32First, n - ui32InChunk);
        // ui32InChunk counts the samples of the current chunk already passed. Chunk 1 holds sample
        // 1, chunk 2 holds samples 2 and 3, chunk 3 holds sample 4. At sample 3 the counter is 1,
        // so the first sample of chunk 2 comes out as 3 - 1 = 2.
        if (++ui32InChunk == 1 + (ui32Chunk - 1) % 2) {
            ++ui32Chunk;
            ui32InChunk = 0;
        }
        uint32_t ui32Sync = 0;
        ASSERT_EQ(pStss->GetSyncSample(n, &ui32Sync), MP4ErrNone);
        ASSERT_EQ(ui32Sync, n % 2 == 1 ? n : n - 1);
    }
    double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(dSeconds, 10.0);
}

// ---------------------------------------------------------------------------
// "stts" appends

TEST(SampleTables, DecodeTimesAppendedAsRunsOfSteps)
{
    struct Case {
        const char* pszName;
        std::vector<uint64_t> times;
        Bytes expected;
    };
    // The times {0, 10, 20, 50, 80} have the steps 10, 10, 30, 30, and the last sample repeats the
    // 30. Samples 1 and 2 thus last 10 and samples 3 to 5 last 30, which are the runs (2, 10) and
    // (3, 30).
    const Case kCases[] = {
        {"equal steps make one run", {0, 1000, 2000, 3000}, Table("stts", 1, {4, 1000})},
        {"a single sample lasts 1", {0}, Table("stts", 1, {1, 1})},
        {"the first time is not stored", {500, 1500, 2500}, Table("stts", 1, {3, 1000})},
        {"the last sample lasts as long as the one before",
         {0, 10, 20, 50, 80},
         Table("stts", 2, {2, 10, 3, 30})},
        {"a step of 0xFFFFFFFF still fits", {0, 0xFFFFFFFF}, Table("stts", 1, {2, 0xFFFFFFFF})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CTimeToSampleBox stts;
        for (size_t i = 0; i < c.times.size(); ++i) {
            ASSERT_EQ(stts.AddDecodeTime(uint32_t(i + 1), c.times[i]), MP4ErrNone);
        }
        // A sample's duration is the distance to the next one, so the last sample has none until
        // the table is closed. Closing gives it the preceding duration, or 1 if it is the sole
        // sample, and it must come before writing.
        ASSERT_EQ(stts.CloseDecodeTimes(), MP4ErrNone);
        Bytes written;
        ASSERT_EQ(WriteBox(&stts, &written), MP4ErrNone);
        EXPECT_EQ(written, c.expected);
        // The finished table answers lookups at once: sample 1 is at 0.
        uint64_t ui64Time = 1;
        EXPECT_EQ(stts.GetDecodeTime(1, &ui64Time), MP4ErrNone);
        EXPECT_EQ(ui64Time, 0u);
        // The number after the last sample must have no answer. A close that counted the last
        // sample twice would give one.
        EXPECT_EQ(stts.GetDecodeTime(uint32_t(c.times.size() + 1), &ui64Time), MP4ErrNotAvailable);
    }
}

TEST(SampleTables, DecodeTimeAppendsRefuseWhatTheTableCannotHold)
{
    CTimeToSampleBox stts;
    // Samples are numbered from 1 without gaps. A new table accepts sample 1 and nothing else, and
    // the refused calls must not change which number comes next.
    EXPECT_EQ(stts.AddDecodeTime(2, 0), MP4ErrInvalidParameter);
    EXPECT_EQ(stts.AddDecodeTime(0, 0), MP4ErrInvalidParameter);
    ASSERT_EQ(stts.AddDecodeTime(1, 100), MP4ErrNone);
    // Each time must be later than the one before, and the step must fit in 32 bits. An equal
    // time, an earlier one and a step of 0x100000000 are all refused with the same error.
    EXPECT_EQ(stts.AddDecodeTime(2, 100), MP4ErrTimeOrder);
    EXPECT_EQ(stts.AddDecodeTime(2, 99), MP4ErrTimeOrder);
    EXPECT_EQ(stts.AddDecodeTime(2, 100 + 0x100000000ull), MP4ErrTimeOrder);
    EXPECT_EQ(stts.AddDecodeTime(3, 200), MP4ErrInvalidParameter);
    // The refused ones left no trace.
    ASSERT_EQ(stts.AddDecodeTime(2, 200), MP4ErrNone);
    EXPECT_EQ(stts.m_ui32EntryCount, 1u);
    ASSERT_EQ(stts.CloseDecodeTimes(), MP4ErrNone);
    // Closing is final: neither a second close nor a further sample is accepted, because the last
    // duration has already been settled.
    EXPECT_EQ(stts.CloseDecodeTimes(), MP4ErrInvalidState);
    EXPECT_EQ(stts.AddDecodeTime(3, 300), MP4ErrInvalidState);
    Bytes written;
    ASSERT_EQ(WriteBox(&stts, &written), MP4ErrNone);
    // The single step from 100 to 200 is used for sample 2 as well, which makes one run of two
    // samples. Any trace of the refused calls would show here as another run or count.
    EXPECT_EQ(written, Table("stts", 1, {2, 100}));
}

TEST(SampleTables, WrittenTimesReadBackThroughTheFactory)
{
    CTimeToSampleBox stts;
    const uint64_t kTimes[] = {500, 1500, 2500, 2600, 2700};
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(stts.AddDecodeTime(i + 1, kTimes[i]), MP4ErrNone);
    }
    ASSERT_EQ(stts.CloseDecodeTimes(), MP4ErrNone);
    Bytes written;
    ASSERT_EQ(WriteBox(&stts, &written), MP4ErrNone);
    BoxList list;
    ASSERT_EQ(ReadBoxes(written, &list), MP4ErrNone);
    auto* pRead = FirstAs<CTimeToSampleBox>(list);
    ASSERT_NE(pRead, nullptr);
    for (uint32_t n = 1; n <= 5; ++n) {
        uint64_t ui64Time = 0;
        ASSERT_EQ(pRead->GetDecodeTime(n, &ui64Time), MP4ErrNone);
        // The table stores durations and not the first time, so everything comes back 500 lower
        // than it was put in.
        EXPECT_EQ(ui64Time, kTimes[n - 1] - 500);
    }
    uint64_t ui64End = 0;
    EXPECT_EQ(pRead->GetDecodeTime(6, &ui64End), MP4ErrNotAvailable);
    // The last sample starts at 2700 - 500 = 2200 and takes over the duration of 100 from the one
    // before, so the track ends at 2300.
    EXPECT_EQ(ui64End, 2300u);
}

// ---------------------------------------------------------------------------
// "ctts"

TEST(SampleTables, CompositionOffsetLookupsAndBackwardJumps)
{
    BoxList list;
    ASSERT_EQ(ReadBoxes(Table("ctts", 4, {2, 10, 0, 99, 3, 20, 1, 30}), &list), MP4ErrNone);
    auto* pCtts = FirstAs<CCompositionOffsetBox>(list);
    ASSERT_NE(pCtts, nullptr);
    // Slot 0 is a filler, so the sample number is the index. Samples 1 and 2 have offset 10, 3 to
    // 5 have 20 and 6 has 30. The 99 belongs to a run without samples and must not turn up as an
    // answer.
    const uint32_t kExpected[] = {0, 10, 10, 20, 20, 20, 30};
    auto expect = [&](uint32_t n) {
        uint32_t ui32Offset = 0;
        ASSERT_EQ(pCtts->GetCompositionOffset(n, &ui32Offset), MP4ErrNone) << "sample " << n;
        EXPECT_EQ(ui32Offset, kExpected[n]) << "sample " << n;
    };
    for (uint32_t n = 1; n <= 6; ++n) {
        expect(n);
    }
    uint32_t ui32Offset = 0;
    // This failing lookup comes before the jumps on purpose: having run off the end of the table
    // must not spoil the answers that follow.
    EXPECT_EQ(pCtts->GetCompositionOffset(7, &ui32Offset), MP4ErrNotAvailable);
    for (uint32_t n : {6u, 1u, 4u, 3u, 5u, 2u, 6u, 1u}) {
        expect(n);
    }
    EXPECT_EQ(pCtts->GetCompositionOffset(0, &ui32Offset), MP4ErrInvalidIndex);

    BoxList empty;
    ASSERT_EQ(ReadBoxes(Table("ctts", 0, {}), &empty), MP4ErrNone);
    EXPECT_EQ(FirstAs<CCompositionOffsetBox>(empty)->GetCompositionOffset(1, &ui32Offset),
              MP4ErrNotAvailable);
}

TEST(SampleTables, CompositionOffsetsOfVersionOneAreSigned)
{
    // Both versions get the same bits. 0xFFFFFC00 is 4294966272 in version 0 and 4294966272 -
    // 4294967296 = -1024 in version 1, while 512 reads the same in both.
    for (uint8_t ui8Version : {0, 1}) {
        SCOPED_TRACE("version " + std::to_string(ui8Version));
        BoxList list;
        ASSERT_EQ(ReadBoxes(Table("ctts", 2, {1, 0xFFFFFC00, 1, 512}, ui8Version), &list),
                  MP4ErrNone);
        auto* pCtts = FirstAs<CCompositionOffsetBox>(list);
        ASSERT_NE(pCtts, nullptr);
        int64_t i64Offset = 0;
        ASSERT_EQ(pCtts->GetSignedCompositionOffset(1, &i64Offset), MP4ErrNone);
        EXPECT_EQ(i64Offset, ui8Version == 1 ? -1024 : int64_t(0xFFFFFC00u));
        ASSERT_EQ(pCtts->GetSignedCompositionOffset(2, &i64Offset), MP4ErrNone);
        EXPECT_EQ(i64Offset, 512);
        uint32_t ui32Raw = 0;
        ASSERT_EQ(pCtts->GetCompositionOffset(1, &ui32Raw), MP4ErrNone);
        // The unsigned getter returns the stored bits whatever the version is. Code that needs the
        // sign has to use GetSignedCompositionOffset.
        EXPECT_EQ(ui32Raw, 0xFFFFFC00u);
        EXPECT_EQ(pCtts->GetSignedCompositionOffset(3, &i64Offset), MP4ErrNotAvailable);
    }
}

TEST(SampleTables, CompositionOffsetAppendsMergeEqualRuns)
{
    CCompositionOffsetBox ctts;
    const uint32_t kOffsets[] = {0, 0, 40, 40, 40, 0};
    for (uint32_t i = 0; i < 6; ++i) {
        ASSERT_EQ(ctts.AddCompositionOffset(i + 1, kOffsets[i]), MP4ErrNone);
    }
    // Six samples are in the table, so 7 is the one number it would accept. 8 leaves a gap, 6
    // repeats a sample and 0 is no sample number.
    EXPECT_EQ(ctts.AddCompositionOffset(8, 0), MP4ErrInvalidParameter);
    EXPECT_EQ(ctts.AddCompositionOffset(6, 0), MP4ErrInvalidParameter);
    EXPECT_EQ(ctts.AddCompositionOffset(0, 0), MP4ErrInvalidParameter);
    Bytes written;
    ASSERT_EQ(WriteBox(&ctts, &written), MP4ErrNone);
    // Only neighbours are merged. The last offset of 0 starts a run of its own although the first
    // run has the same value, because runs follow the order of the samples. Unlike the decode
    // times, this table needs no closing call before it is written.
    EXPECT_EQ(written, Table("ctts", 3, {2, 0, 3, 40, 1, 0}));
    // The finished table answers lookups, and nothing past its last sample.
    uint32_t ui32Offset = 0;
    EXPECT_EQ(ctts.GetCompositionOffset(7, &ui32Offset), MP4ErrNotAvailable);
    for (uint32_t n = 1; n <= 6; ++n) {
        ASSERT_EQ(ctts.GetCompositionOffset(n, &ui32Offset), MP4ErrNone);
        EXPECT_EQ(ui32Offset, kOffsets[n - 1]);
    }
}

// ---------------------------------------------------------------------------
// "stsc"

// Chunk of each sample and first sample of each chunk, worked out by laying
// the chunks out one by one.
struct ChunkModel {
    // Both vectors have a filler at slot 0, so that samples and chunks, which count from 1, are
    // used directly as indices.
    std::vector<uint32_t> chunkOf;       // [sample]
    std::vector<uint32_t> firstOfChunk;  // [chunk]
};

// Each run is a pair of first chunk and samples per chunk, and it holds until the next run's first
// chunk. The last run has no successor and goes on up to ui32Chunks, which the table itself does
// not state.
ChunkModel LayOutChunks(const std::vector<std::array<uint32_t, 2>>& runs, uint32_t ui32Chunks)
{
    ChunkModel model;
    model.chunkOf.push_back(0);
    model.firstOfChunk.push_back(0);
    uint32_t ui32Run = 0;
    for (uint32_t c = 1; c <= ui32Chunks; ++c) {
        while (ui32Run + 1 < runs.size() && runs[ui32Run + 1][0] <= c) {
            ++ui32Run;
        }
        // Because of the filler, the size of chunkOf is the number of the next sample to be
        // placed. With ten samples in each of the chunks 1 to 4 the size is 41 at chunk 5, which
        // is its first sample.
        model.firstOfChunk.push_back(uint32_t(model.chunkOf.size()));
        for (uint32_t i = 0; i < runs[ui32Run][1]; ++i) {
            model.chunkOf.push_back(c);
        }
    }
    return model;
}

TEST(SampleTables, ChunkOfSampleAndFirstSampleOfChunk)
{
    BoxList list;
    ASSERT_EQ(ReadBoxes(Table("stsc", 2, {1, 10, 1, 5, 3, 1}), &list), MP4ErrNone);
    auto* pStsc = FirstAs<CSampleToChunkBox>(list);
    ASSERT_NE(pStsc, nullptr);
    struct Query {
        uint32_t ui32Sample, ui32Chunk, ui32First;
    };
    // Chunks 1 to 4 hold ten samples each, and from chunk 5 on there are three each. Sample 1000
    // is 959 after sample 41, and 959 / 3 = 319, so it lies in chunk 5 + 319 = 324, which starts
    // at 41 + 957 = 998. The last run has no end, so large numbers are answered too.
    const Query kQueries[] = {{1, 1, 1},   {10, 1, 1},  {11, 2, 11}, {40, 4, 31},
                              {41, 5, 41}, {43, 5, 41}, {44, 6, 44}, {1000, 324, 998}};
    for (const Query& q : kQueries) {
        SCOPED_TRACE("sample " + std::to_string(q.ui32Sample));
        uint32_t ui32Chunk = 0, ui32First = 0;
        ASSERT_EQ(pStsc->GetChunkForSample(q.ui32Sample, &ui32Chunk), MP4ErrNone);
        EXPECT_EQ(ui32Chunk, q.ui32Chunk);
        ASSERT_EQ(pStsc->GetFirstSampleOfChunk(ui32Chunk, &ui32First), MP4ErrNone);
        EXPECT_EQ(ui32First, q.ui32First);
    }
    uint32_t ui32Out = 7;
    // Number 0 is invalid for samples and for chunks alike, whereas the empty table below accepts
    // the number 1 and has no answer for it.
    EXPECT_EQ(pStsc->GetChunkForSample(0, &ui32Out), MP4ErrInvalidIndex);
    EXPECT_EQ(pStsc->GetFirstSampleOfChunk(0, &ui32Out), MP4ErrInvalidIndex);

    BoxList empty;
    ASSERT_EQ(ReadBoxes(Table("stsc", 0, {}), &empty), MP4ErrNone);
    auto* pEmpty = FirstAs<CSampleToChunkBox>(empty);
    EXPECT_EQ(pEmpty->GetChunkForSample(1, &ui32Out), MP4ErrNotAvailable);
    EXPECT_EQ(pEmpty->GetFirstSampleOfChunk(1, &ui32Out), MP4ErrNotAvailable);
}

TEST(SampleTables, ChunkCursorNeverChangesTheAnswer)
{
    std::vector<std::array<uint32_t, 2>> runs;
    Bytes payload;
    uint32_t ui32FirstChunk = 1;
    // The runs start at chunks 1, 2, 4, 7, 8, 10 and so on, with 1, 6, 4, 2, 7, 5, 3 samples per
    // chunk in turn. Neighbouring runs thus differ in both length and chunk size, and a lookup
    // that picks the wrong run gives a wrong answer.
    for (uint32_t e = 0; e < 60; ++e) {
        runs.push_back({ui32FirstChunk, 1 + (e * 5) % 7});
        payload = Cat({payload, Be32(ui32FirstChunk), Be32(1 + (e * 5) % 7), Be32(1)});
        ui32FirstChunk += 1 + e % 3;
    }
    // The extra chunks all belong to the last run, so the lookups also cover the part that lies
    // beyond the last entry.
    const uint32_t kChunks = ui32FirstChunk + 10;
    ChunkModel model = LayOutChunks(runs, kChunks);
    uint32_t ui32Samples = uint32_t(model.chunkOf.size() - 1);
    BoxList list;
    ASSERT_EQ(ReadBoxes(MakeFullBox("stsc", 0, 0, Cat({Be32(60), payload})), &list), MP4ErrNone);
    auto* pStsc = FirstAs<CSampleToChunkBox>(list);
    ASSERT_NE(pStsc, nullptr);
    // As the track reader asks: the chunk of the sample, then its first sample.
    auto expect = [&](uint32_t n) {
        uint32_t ui32Chunk = 0, ui32First = 0;
        ASSERT_EQ(pStsc->GetChunkForSample(n, &ui32Chunk), MP4ErrNone);
        ASSERT_EQ(ui32Chunk, model.chunkOf[n]) << "sample " << n;
        ASSERT_EQ(pStsc->GetFirstSampleOfChunk(ui32Chunk, &ui32First), MP4ErrNone);
        ASSERT_EQ(ui32First, model.firstOfChunk[ui32Chunk]) << "sample " << n;
    };
    for (uint32_t n = 1; n <= ui32Samples; ++n) {
        expect(n);
    }
    for (uint32_t n = ui32Samples; n >= 1; --n) {
        expect(n);
    }
    for (uint32_t n : ScatteredOrder(ui32Samples)) {
        expect(n);
    }
    // The first samples of chunks asked for on their own, in any order.
    for (uint32_t c : ScatteredOrder(kChunks)) {
        uint32_t ui32First = 0;
        ASSERT_EQ(pStsc->GetFirstSampleOfChunk(c, &ui32First), MP4ErrNone);
        ASSERT_EQ(ui32First, model.firstOfChunk[c]) << "chunk " << c;
    }
    // The chunk queries above have left the box at an unrelated place. The sample lookups are
    // repeated to show that a position remembered by one kind of query does not mislead the other.
    for (uint32_t n : ScatteredOrder(ui32Samples)) {
        expect(n);
    }
}

TEST(SampleTables, ChunkArithmeticDoesNotWrapAt32Bits)
{
    BoxList list;
    ASSERT_EQ(ReadBoxes(Cat({Table("stsc", 1, {0xFFFFFFF0, 1, 1}),
                             Table("stsc", 2, {1, 0xFFFFFFFF, 1, 3, 5, 1})}),
                        &list),
              MP4ErrNone);
    CBox* pBox = nullptr;
    ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
    auto* pHighChunks = dynamic_cast<CSampleToChunkBox*>(pBox);
    ASSERT_EQ(list.GetBoxAt(2, &pBox), MP4ErrNone);
    auto* pHugeChunks = dynamic_cast<CSampleToChunkBox*>(pBox);
    ASSERT_TRUE(pHighChunks && pHugeChunks);

    uint32_t ui32Out = 0;
    // With one sample per chunk, sample 16 lies 15 chunks after 0xFFFFFFF0, in chunk 0xFFFFFFFF,
    // the highest number that 32 bits can hold.
    ASSERT_EQ(pHighChunks->GetChunkForSample(16, &ui32Out), MP4ErrNone);
    EXPECT_EQ(ui32Out, 0xFFFFFFFFu);
    // Chunk 0xFFFFFFF0 + 16 does not exist.
    EXPECT_EQ(pHighChunks->GetChunkForSample(17, &ui32Out), MP4ErrNotAvailable);

    // Chunk 1 holds 0xFFFFFFFF samples, so the largest sample number is still in it. A 32-bit sum
    // for the start of chunk 2 would wrap from 1 + 0xFFFFFFFF to 0.
    ASSERT_EQ(pHugeChunks->GetChunkForSample(0xFFFFFFFF, &ui32Out), MP4ErrNone);
    EXPECT_EQ(ui32Out, 1u);
    ASSERT_EQ(pHugeChunks->GetFirstSampleOfChunk(1, &ui32Out), MP4ErrNone);
    EXPECT_EQ(ui32Out, 1u);
    // Chunk 2 would start at sample 0x100000000, chunk 3 at 0x1FFFFFFFF.
    EXPECT_EQ(pHugeChunks->GetFirstSampleOfChunk(2, &ui32Out), MP4ErrNotAvailable);
    EXPECT_EQ(pHugeChunks->GetFirstSampleOfChunk(3, &ui32Out), MP4ErrNotAvailable);
    // The two failed lookups must not leave the box positioned behind them, so an early sample is
    // asked for again.
    ASSERT_EQ(pHugeChunks->GetChunkForSample(5, &ui32Out), MP4ErrNone);
    EXPECT_EQ(ui32Out, 1u);
}

TEST(SampleTables, ChunkAppendsMergeEqualRuns)
{
    CSampleToChunkBox stsc;
    struct Add {
        uint32_t ui32Chunk, ui32PerChunk, ui32Index;
    };
    // Chunks 4 and 5 both hold four samples but use different sample descriptions. That alone must
    // start a new run, since the run stores the description index too.
    const Add kAdds[] = {{1, 10, 1}, {2, 10, 1}, {3, 10, 1}, {4, 4, 1}, {5, 4, 2}, {6, 4, 2}};
    for (const Add& a : kAdds) {
        ASSERT_EQ(stsc.AddChunk(a.ui32Chunk, a.ui32PerChunk, a.ui32Index), MP4ErrNone);
    }
    EXPECT_EQ(stsc.AddChunk(8, 4, 2), MP4ErrInvalidParameter);
    EXPECT_EQ(stsc.AddChunk(6, 4, 2), MP4ErrInvalidParameter);
    EXPECT_EQ(stsc.AddChunk(0, 4, 2), MP4ErrInvalidParameter);
    Bytes written;
    ASSERT_EQ(WriteBox(&stsc, &written), MP4ErrNone);
    EXPECT_EQ(written, Table("stsc", 3, {1, 10, 1, 4, 4, 1, 5, 4, 2}));
    // The finished table answers the reader's questions.
    uint32_t ui32Chunk = 0, ui32First = 0;
    // Three chunks of ten samples and one of four come before chunk 5, so sample 35 is its first
    // sample.
    ASSERT_EQ(stsc.GetChunkForSample(35, &ui32Chunk), MP4ErrNone);
    EXPECT_EQ(ui32Chunk, 5u);
    ASSERT_EQ(stsc.GetFirstSampleOfChunk(ui32Chunk, &ui32First), MP4ErrNone);
    EXPECT_EQ(ui32First, 35u);
}

// ---------------------------------------------------------------------------
// "stsz"

TEST(SampleTables, SampleSizesAtTheEdges)
{
    struct Case {
        const char* pszName;
        Bytes bytes;
        uint32_t aui32Sizes[4];  // samples 1 to 3, then ignored
    };
    const Case kCases[] = {
        {"common size", MakeFullBox("stsz", 0, 0, Words({100, 3})), {100, 100, 100}},
        {"one size each", MakeFullBox("stsz", 0, 0, Words({0, 3, 7, 8, 9})), {7, 8, 9}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        ASSERT_EQ(ReadBoxes(c.bytes, &list), MP4ErrNone);
        auto* pStsz = FirstAs<CSampleSizeBox>(list);
        ASSERT_NE(pStsz, nullptr);
        // Sample 1 is asked for again at the end, so each case also includes a step backwards.
        for (uint32_t n : {1u, 2u, 3u, 1u}) {
            uint32_t ui32Size = 0;
            ASSERT_EQ(pStsz->GetSampleSize(n, &ui32Size), MP4ErrNone);
            EXPECT_EQ(ui32Size, c.aui32Sizes[n - 1]);
        }
        uint32_t ui32Size = 0;
        EXPECT_EQ(pStsz->GetSampleSize(4, &ui32Size), MP4ErrNotAvailable);
        EXPECT_EQ(pStsz->GetSampleSize(0, &ui32Size), MP4ErrInvalidIndex);
        // Offsets inside a chunk that starts with sample 1.
        uint64_t ui64Sum = 0;
        // GetSizeSum adds the sizes from the first number up to, but not including, the second.
        // For the sizes 7, 8, 9 the range 1 to 4 gives 24, 2 to 4 gives 17 and 2 to 2 gives 0. The
        // second number may be one past the last sample, so 4 is accepted and 5 is not.
        ASSERT_EQ(pStsz->GetSizeSum(1, 4, &ui64Sum), MP4ErrNone);
        EXPECT_EQ(ui64Sum, uint64_t(c.aui32Sizes[0]) + c.aui32Sizes[1] + c.aui32Sizes[2]);
        ASSERT_EQ(pStsz->GetSizeSum(1, 2, &ui64Sum), MP4ErrNone);
        EXPECT_EQ(ui64Sum, c.aui32Sizes[0]);
        ASSERT_EQ(pStsz->GetSizeSum(2, 2, &ui64Sum), MP4ErrNone);
        EXPECT_EQ(ui64Sum, 0u);
        ASSERT_EQ(pStsz->GetSizeSum(2, 4, &ui64Sum), MP4ErrNone);
        EXPECT_EQ(ui64Sum, uint64_t(c.aui32Sizes[1]) + c.aui32Sizes[2]);
        EXPECT_EQ(pStsz->GetSizeSum(1, 5, &ui64Sum), MP4ErrNotAvailable);
        EXPECT_EQ(pStsz->GetSizeSum(0, 2, &ui64Sum), MP4ErrInvalidIndex);
    }
}

TEST(SampleTables, SampleSizesStayCompactUntilOneDiffers)
{
    CSampleSizeBox stsz;
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(stsz.AddSampleSize(n, 100), MP4ErrNone);
    }
    Bytes written;
    ASSERT_EQ(WriteBox(&stsz, &written), MP4ErrNone);
    EXPECT_EQ(written, MakeFullBox("stsz", 0, 0, Words({100, 3})));
    // 8 bytes of box header, 4 of version and flags, 4 for the common size and 4 for the count.
    // The length does not grow with the number of samples as long as they are equal.
    EXPECT_EQ(written.size(), 20u);
    EXPECT_EQ(stsz.m_entries.Count(), 0u);

    // In this box a size of 0 announces a table, so it cannot be used as the size of a sample. The
    // other two calls have the wrong number: after three samples only 4 is accepted.
    EXPECT_EQ(stsz.AddSampleSize(4, 0), MP4ErrInvalidParameter);
    EXPECT_EQ(stsz.AddSampleSize(5, 250), MP4ErrInvalidParameter);
    EXPECT_EQ(stsz.AddSampleSize(3, 250), MP4ErrInvalidParameter);
    // The first differing size ends the compact form. The three sizes of 100 known so far must
    // become entries of their own before 250 is added, and the later 100 does not bring the common
    // size back.
    ASSERT_EQ(stsz.AddSampleSize(4, 250), MP4ErrNone);
    ASSERT_EQ(stsz.AddSampleSize(5, 100), MP4ErrNone);
    ASSERT_EQ(WriteBox(&stsz, &written), MP4ErrNone);
    EXPECT_EQ(written, MakeFullBox("stsz", 0, 0, Words({0, 5, 100, 100, 100, 250, 100})));
    uint32_t ui32Size = 0;
    ASSERT_EQ(stsz.GetSampleSize(4, &ui32Size), MP4ErrNone);
    EXPECT_EQ(ui32Size, 250u);
}

// ---------------------------------------------------------------------------
// "stco" and "co64"

TEST(SampleTables, ChunkOffsetsAppendInOrderAndAnswerByChunk)
{
    CChunkOffsetBox stco;
    for (uint32_t c = 1; c <= 3; ++c) {
        ASSERT_EQ(stco.AddChunkOffset(c, 1000 * c), MP4ErrNone);
    }
    ASSERT_EQ(stco.CalculateSize(), MP4ErrNone);
    uint64_t ui64Size = 0;
    ASSERT_EQ(stco.GetSize(&ui64Size), MP4ErrNone);
    // 8 bytes of header, 4 of version and flags, 4 for the count and 3 * 4 for the offsets make
    // 28.
    EXPECT_EQ(ui64Size, 28u);
    EXPECT_EQ(stco.AddChunkOffset(5, 5000), MP4ErrInvalidParameter);
    EXPECT_EQ(stco.AddChunkOffset(3, 5000), MP4ErrInvalidParameter);
    uint32_t ui32Offset = 0;
    EXPECT_EQ(stco.GetChunkOffset(0, &ui32Offset), MP4ErrInvalidIndex);
    EXPECT_EQ(stco.GetChunkOffset(4, &ui32Offset), MP4ErrNotAvailable);
    for (uint32_t c : {3u, 1u, 2u}) {
        ASSERT_EQ(stco.GetChunkOffset(c, &ui32Offset), MP4ErrNone);
        EXPECT_EQ(ui32Offset, 1000 * c);
    }

    // The writer's switch to 64-bit offsets keeps every offset and the
    // place of the table in "stbl".
    CChunkLargeOffsetBox* pCo64 = nullptr;
    ASSERT_EQ(CChunkLargeOffsetBox::CreateFrom(&stco, &pCo64), MP4ErrNone);
    // The first offset that needs more than 32 bits. It carries on the numbering at chunk 4, so
    // the new box must have taken over the count along with the three offsets.
    ASSERT_EQ(pCo64->AddChunkOffset(4, 0x100000000ull), MP4ErrNone);
    EXPECT_EQ(pCo64->AddChunkOffset(6, 0), MP4ErrInvalidParameter);
    uint64_t ui64Offset = 0;
    EXPECT_EQ(pCo64->GetChunkOffset(0, &ui64Offset), MP4ErrInvalidIndex);
    EXPECT_EQ(pCo64->GetChunkOffset(5, &ui64Offset), MP4ErrNotAvailable);

    CSampleTableBox stbl;
    auto* pStco = new CChunkOffsetBox();
    ASSERT_EQ(stbl.AddChild(new CSampleSizeBox()), MP4ErrNone);
    ASSERT_EQ(stbl.AddChild(pStco), MP4ErrNone);
    ASSERT_EQ(stbl.AddChild(new CSyncSampleBox()), MP4ErrNone);
    CChunkOffsetBox stranger;
    // A box that is not a child of this table cannot be replaced. After the failure pCo64 must
    // still be usable, since the next line hands it over again.
    EXPECT_EQ(stbl.ReplaceChild(&stranger, pCo64), MP4ErrNotAvailable);
    ASSERT_EQ(stbl.ReplaceChild(pStco, pCo64), MP4ErrNone);
    Bytes written;
    ASSERT_EQ(WriteBox(&stbl, &written), MP4ErrNone);
    // "co64" must stand between "stsz" and "stss", where "stco" was. Removing the old table and
    // appending the new one would put it last and fail here.
    EXPECT_EQ(written, MakeBox("stbl", Cat({MakeFullBox("stsz", 0, 0, Words({0, 0})),
                                            MakeFullBox("co64", 0, 0,
                                                        Cat({Be32(4), Be64(1000), Be64(2000),
                                                             Be64(3000), Be64(0x100000000ull)})),
                                            Table("stss", 0, {})})));
    CBox* pFound = nullptr;
    EXPECT_EQ(stbl.FindChild(Mp4FourCC("stco"), &pFound, 1), MP4ErrNotAvailable);
}

// ---------------------------------------------------------------------------
// "stss"

// The answer worked out without the box: the sync sample before the first
// entry that lies after the sample, by a scan from the start.
MP4Err NearestSyncByScan(const std::vector<uint32_t>& syncs, uint32_t n, uint32_t* pOut)
{
    if (syncs.empty() || syncs[0] > n) {
        return MP4ErrNotAvailable;
    }
    uint32_t ui32Found = syncs[0];
    // Stops at the first entry after n even if smaller ones follow. For {4, 2, 30, 10, ...} and n
    // = 12 the answer is 2, not 10, and for n = 3 there is none, because the first entry is
    // already past it. The box has to match this in unsorted tables too.
    for (size_t i = 1; i < syncs.size() && syncs[i] <= n; ++i) {
        ui32Found = syncs[i];
    }
    *pOut = ui32Found;
    return MP4ErrNone;
}

TEST(SampleTables, NearestSyncSampleAtOrBefore)
{
    BoxList list;
    ASSERT_EQ(ReadBoxes(Cat({Table("stss", 3, {1, 31, 61}), Table("stss", 2, {5, 9}),
                             Table("stss", 0, {})}),
                        &list),
              MP4ErrNone);
    CBox* apBoxes[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(list.GetBoxAt(i + 1, &apBoxes[i]), MP4ErrNone);
    }
    struct Query {
        uint32_t ui32Box, ui32Sample;
        MP4Err err;
        uint32_t ui32Sync;
    };
    // Table 0 covers exact hits, samples in between and samples after the last entry. Table 1
    // starts at 5, so samples 3 and 4 have no sync sample at or before them, and table 2 has no
    // entries at all.
    const Query kQueries[] = {
        {0, 45, MP4ErrNone, 31},       {0, 61, MP4ErrNone, 61},       {0, 100, MP4ErrNone, 61},
        {0, 1, MP4ErrNone, 1},         {0, 30, MP4ErrNone, 1},        {1, 3, MP4ErrNotAvailable, 0},
        {1, 5, MP4ErrNone, 5},         {1, 4, MP4ErrNotAvailable, 0}, {1, 8, MP4ErrNone, 5},
        {2, 1, MP4ErrNotAvailable, 0},
    };
    for (const Query& q : kQueries) {
        SCOPED_TRACE("box " + std::to_string(q.ui32Box) + " sample " +
                     std::to_string(q.ui32Sample));
        uint32_t ui32Sync = 0;
        EXPECT_EQ(dynamic_cast<CSyncSampleBox*>(apBoxes[q.ui32Box])
                      ->GetSyncSample(q.ui32Sample, &ui32Sync),
                  q.err);
        if (q.err == MP4ErrNone) {
            EXPECT_EQ(ui32Sync, q.ui32Sync);
        }
    }
}

TEST(SampleTables, SyncSampleCursorGivesTheAnswersOfAFullScan)
{
    // Sorted as files have them, and in the order the appends allow.
    const std::vector<std::vector<uint32_t>> kTables = {
        {1, 7, 8, 20, 33, 34, 35, 60, 90},
        {4, 2, 30, 10, 50, 40, 40, 70},
    };
    for (const std::vector<uint32_t>& syncs : kTables) {
        CSyncSampleBox stss;
        // Neither smaller nor repeated numbers are refused here, unlike in the other append
        // methods, which insist on the next number in sequence.
        for (uint32_t s : syncs) {
            ASSERT_EQ(stss.AddSyncSample(s), MP4ErrNone);
        }
        auto expect = [&](uint32_t n) {
            uint32_t ui32Expected = 0, ui32Sync = 0;
            MP4Err errExpected = NearestSyncByScan(syncs, n, &ui32Expected);
            // The error is compared as well as the number, so samples before the first entry are
            // checked too. In the second table these are samples 1 to 3.
            ASSERT_EQ(stss.GetSyncSample(n, &ui32Sync), errExpected) << "sample " << n;
            if (errExpected == MP4ErrNone) {
                ASSERT_EQ(ui32Sync, ui32Expected) << "sample " << n;
            }
        };
        for (uint32_t n = 1; n <= 100; ++n) {
            expect(n);
        }
        for (uint32_t n = 100; n >= 1; --n) {
            expect(n);
        }
        for (uint32_t n : ScatteredOrder(100)) {
            expect(n);
        }
    }
    // An append after lookups is seen by the next lookup.
    CSyncSampleBox stss;
    ASSERT_EQ(stss.AddSyncSample(10), MP4ErrNone);
    uint32_t ui32Sync = 0;
    // This lookup leaves the box at its last entry, 10. The append must not be hidden by that
    // position when the same sample is asked for again.
    ASSERT_EQ(stss.GetSyncSample(50, &ui32Sync), MP4ErrNone);
    EXPECT_EQ(ui32Sync, 10u);
    ASSERT_EQ(stss.AddSyncSample(40), MP4ErrNone);
    ASSERT_EQ(stss.GetSyncSample(50, &ui32Sync), MP4ErrNone);
    EXPECT_EQ(ui32Sync, 40u);
}

// ---------------------------------------------------------------------------
// "stsd"

TEST(SampleTables, SampleEntriesByPosition)
{
    // Reserved, data reference index, reserved, channels, sample size,
    // pre-defined, reserved, sample rate 16.16.
    Bytes amr = MakeBox("samr", Cat({Bytes(6, 0), Be16(1), Bytes(8, 0), Be16(1), Be16(16), Be16(0),
                                     Be16(0), Be32(8000u << 16)}));
    BoxList list;
    ASSERT_EQ(ReadBoxes(MakeFullBox("stsd", 0, 0, Cat({Be32(2), amr, MakeBox("av01", {})})), &list),
              MP4ErrNone);
    auto* pStsd = FirstAs<CSampleDescriptionBox>(list);
    ASSERT_NE(pStsd, nullptr);
    CSampleEntry* pEntry = nullptr;
    ASSERT_EQ(pStsd->GetSampleEntry(1, &pEntry), MP4ErrNone);
    EXPECT_NE(dynamic_cast<CAmrNarrowBandSampleEntry*>(pEntry), nullptr);
    // A codec the factory does not know is no sample entry, but its type is
    // still there to see.
    pEntry = nullptr;
    EXPECT_EQ(pStsd->GetSampleEntry(2, &pEntry), MP4ErrNotAvailable);
    // The pointer was set to null before the call, so this shows that a failed lookup does not
    // hand out the plain box as a sample entry.
    EXPECT_EQ(pEntry, nullptr);
    uint32_t ui32Type = 0;
    ASSERT_EQ(pStsd->GetSampleEntryType(2, &ui32Type), MP4ErrNone);
    EXPECT_EQ(ui32Type, Mp4FourCC("av01"));
    EXPECT_EQ(pStsd->GetSampleEntry(0, &pEntry), MP4ErrInvalidIndex);
    EXPECT_EQ(pStsd->GetSampleEntry(3, &pEntry), MP4ErrNotAvailable);

    CSampleDescriptionBox fresh;
    EXPECT_EQ(fresh.GetSampleEntry(1, &pEntry), MP4ErrNotAvailable);
    // Without any entry the box can be neither sized nor written. The first AddSampleEntry that
    // succeeds ends this state, and the refused null above it does not count as an entry.
    EXPECT_EQ(fresh.CalculateSize(), MP4ErrInvalidState);
    Bytes written;
    EXPECT_EQ(WriteBox(&fresh, &written), MP4ErrInvalidState);
    EXPECT_EQ(fresh.AddSampleEntry(nullptr), MP4ErrInvalidParameter);
    auto* pNew = new CAmrNarrowBandSampleEntry();
    ASSERT_EQ(fresh.AddSampleEntry(pNew), MP4ErrNone);
    EXPECT_EQ(fresh.m_ui32EntryCount, 1u);
    ASSERT_EQ(fresh.GetSampleEntry(1, &pEntry), MP4ErrNone);
    // The same pointer comes back, so the box keeps the object it was given and not a copy. The
    // test does not delete pNew after handing it over.
    EXPECT_EQ(pEntry, pNew);
    ASSERT_EQ(fresh.CalculateSize(), MP4ErrNone);
    uint64_t ui64Size = 0, ui64EntrySize = 0;
    ASSERT_EQ(fresh.GetSize(&ui64Size), MP4ErrNone);
    ASSERT_EQ(pNew->GetSize(&ui64EntrySize), MP4ErrNone);
    // 8 bytes of header, 4 of version and flags and 4 for the count come before the entry.
    EXPECT_EQ(ui64Size, 16 + ui64EntrySize);
}

TEST(SampleTables, SampleDescriptionIsReadOnce)
{
    Bytes bytes = MakeFullBox("stsd", 0, 0, Cat({Be32(1), MakeBox("av01", {})}));
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(bytes.data(), uint32_t(bytes.size()), 0), MP4ErrNone);
    CBox plain;
    ASSERT_EQ(plain.ReadHeader(&storage, bytes.size()), MP4ErrNone);
    CSampleDescriptionBox stsd(plain);
    // Gives the box a child list before reading, as if a read had already taken place. Read must
    // refuse at that point and leave the existing list as it is.
    stsd.m_pChildren = new BoxList(&stsd);
    EXPECT_EQ(stsd.Read(&storage), MP4ErrInvalidState);
    EXPECT_EQ(stsd.m_pChildren->Count(), 0u);
    (void)storage.Close();
}

// ---------------------------------------------------------------------------
// Dumps

// A long table prints its first entries and counts the rest; with no
// limit (what dump --all asks for) it prints them all.
TEST(SampleTables, DumpsPrintEntriesUpToTheLimit)
{
    BoxList list;
    ASSERT_EQ(ReadBoxes(Table("stco", 12,
                              {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200}),
                        &list),
              MP4ErrNone);
    CBox* pBox = nullptr;
    ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
    std::string strDump = CaptureDump(pBox, 0);
    // Ten of the twelve entries are printed, and the last line counts the other two. Searching for
    // the tenth entry and the count together also shows that nothing is printed between them.
    EXPECT_NE(strDump.find("Entry 10: chunk offset = 1000\n... and 2 more entries\n"),
              std::string::npos)
        << strDump;
    EXPECT_EQ(strDump.find("Entry 11"), std::string::npos) << strDump;
    {
        // A limit of 0 stands for no limit. It applies while this object exists, so the dump has
        // to be taken inside the braces.
        CDumpEntryLimit all(0);
        strDump = CaptureDump(pBox, 0);
    }
    EXPECT_NE(strDump.find("Entry 12: chunk offset = 1200\n"), std::string::npos) << strDump;
    EXPECT_EQ(strDump.find("more entries"), std::string::npos) << strDump;
    // The limit ends with its scope.
    EXPECT_EQ(DumpEntryLimit(), kDumpedEntries);
}

TEST(SampleTables, DumpsPrintTheQuotedLines)
{
    // Has no indentation of its own. The indented cases put their spaces in front of it, two for
    // each level.
    const std::string kFull = "Version = 0, Flags = 0x000000\n";
    struct Case {
        const char* pszName;
        Bytes bytes;
        int32_t i32Indent;
        std::string strExpected;
    };
    // A dump begins with a line break, and a nested box supplies the one that ends the "{" line of
    // its parent. That is why "{\n" appears in the expected text when there is a child, and a bare
    // "{" when there is none.
    const Case kCases[] = {
        {"stts", Table("stts", 2, {3, 1000, 1, 500}), 0,
         "\nBox type = stts  Size = 32\n" + kFull +
             "Entry count = 2\nEntry 1: sample count = 3, sample delta = 1000\n"
             "Entry 2: sample count = 1, sample delta = 500\n"},
        {"ctts indented", Table("ctts", 1, {1, 2}, 1), 1,
         "\n  Box type = ctts  Size = 24\n  Version = 1, Flags = 0x000000\n  Entry count = 1\n"
         "  Entry 1: sample count = 1, sample offset = 2\n"},
        {"stsc", Table("stsc", 1, {1, 10, 1}), 0,
         "\nBox type = stsc  Size = 28\n" + kFull +
             "Entry count = 1\n"
             "Entry 1: first chunk = 1, samples per chunk = 10, sample description = 1\n"},
        {"stsz", MakeFullBox("stsz", 0, 0, Words({100, 3})), 2,
         "\n    Box type = stsz  Size = 20\n    " + kFull +
             "    Sample Size = 100\n    Entry Count = 3\n"},
        {"stco", Table("stco", 3, {1, 2, 3}), 0,
         "\nBox type = stco  Size = 28\n" + kFull +
             "Entry count = 3\nEntry 1: chunk offset = 1\nEntry 2: chunk offset = 2\n"
             "Entry 3: chunk offset = 3\n"},
        {"co64", Table("co64", 1, {0, 48}), 0,
         "\nBox type = co64  Size = 24\n" + kFull +
             "Entry count = 1\nEntry 1: chunk offset = 48\n"},
        {"stss", Table("stss", 0, {}), 0,
         "\nBox type = stss  Size = 16\n" + kFull + "Entry count = 0\n"},
        {"stsd", MakeFullBox("stsd", 0, 0, Cat({Be32(1), MakeBox("av01", {})})), 1,
         "\n  Box type = stsd  Size = 24\n  " + kFull +
             "  Entry count = 1\n  {\n    Box type = av01  Size = 8\n  }\n"},
        {"stbl", MakeBox("stbl", Table("stss", 1, {1})), 0,
         "\nBox type = stbl  Size = 28\n{\n  Box type = stss  Size = 20\n  " + kFull +
             "  Entry count = 1\n  Entry 1: sample number = 1\n}\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        ASSERT_EQ(ReadBoxes(c.bytes, &list), MP4ErrNone);
        CBox* pBox = nullptr;
        ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
        // Starts as an error, so the check for success below also fails if the dump does not set
        // it.
        MP4Err err = MP4ErrInvalidValue;
        EXPECT_EQ(CaptureDump(pBox, c.i32Indent, &err), c.strExpected);
        EXPECT_EQ(err, MP4ErrNone);
    }

    // Without a child list "stsd" prints its braces; "stbl" stops after "{".
    CSampleDescriptionBox stsd;
    MP4Err err = MP4ErrInvalidValue;
    // With no child there is no line break after the opening brace, so the indentation and the
    // closing brace follow on the same line. The dump still succeeds, whereas the one for "stbl"
    // below reports MP4ErrInvalidState.
    EXPECT_EQ(CaptureDump(&stsd, 1, &err),
              "\n  Box type = stsd  Size = 16\n  " + kFull + "  Entry count = 0\n  {  }\n");
    EXPECT_EQ(err, MP4ErrNone);
    CSampleTableBox stbl;
    EXPECT_EQ(CaptureDump(&stbl, 0, &err), "\nBox type = stbl  Size = 8\n{");
    EXPECT_EQ(err, MP4ErrInvalidState);
}

// ---------------------------------------------------------------------------
// Real files

// The byte range of a box found by its path of types in the raw file bytes;
// "trak" takes the index-th one.
bool FindRaw(const Bytes& file, const std::vector<std::string>& path, uint32_t ui32Trak,
             size_t* pStart, size_t* pSize)
{
    // Reads the box headers directly from the bytes, so the result does not depend on the parser
    // under test. For each level it walks the boxes side by side until the type matches, then
    // narrows start and end to that box's payload.
    size_t start = 0, end = file.size();
    for (size_t level = 0; level < path.size(); ++level) {
        size_t pos = start;
        uint32_t ui32Seen = 0;
        bool bFound = false;
        while (pos + 8 <= end) {
            uint64_t ui64Size = (uint64_t(file[pos]) << 24) | (uint64_t(file[pos + 1]) << 16) |
                                (uint64_t(file[pos + 2]) << 8) | file[pos + 3];
            size_t header = 8;
            // A size of 1 means that the real size follows the type as a 64-bit number, which
            // makes the header 16 bytes long. A size of 0 means that the box reaches to the end of
            // its surroundings.
            if (ui64Size == 1) {
                ui64Size = 0;
                for (int i = 0; i < 8; ++i) {
                    ui64Size = (ui64Size << 8) | file[pos + 8 + i];
                }
                header = 16;
            } else if (ui64Size == 0) {
                ui64Size = end - pos;
            }
            std::string strType(reinterpret_cast<const char*>(&file[pos + 4]), 4);
            // Only "trak" boxes are counted, from 1, and other types match at their first
            // occurrence. The outputs are overwritten at every level, so after the last one they
            // describe the innermost box.
            if (strType == path[level] && (strType != "trak" || ++ui32Seen == ui32Trak)) {
                *pStart = pos;
                *pSize = size_t(ui64Size);
                start = pos + header;
                end = pos + size_t(ui64Size);
                bFound = true;
                break;
            }
            pos += size_t(ui64Size);
        }
        if (!bFound) {
            // By now the outputs may hold the range of an outer box that was found, so callers
            // must go by the return value.
            return false;
        }
    }
    return true;
}

CBox* ChildOf(CBox* pParent, const char (&acType)[5])
{
    CBox* pBox = nullptr;
    // Casting a null pointer gives null again, so calls can be nested: if one level of the path is
    // not there, the whole chain gives null without a check in between.
    auto* pContainer = dynamic_cast<CContainerBox*>(pParent);
    if (pContainer == nullptr || pContainer->FindChild(Mp4FourCC(acType), &pBox, 1) != MP4ErrNone) {
        return nullptr;
    }
    return pBox;
}

// Reads the sample bytes with the tables alone, the way the track reader
// locates them, and compares with ffprobe's view of the same track.
void WalkSamplesAgainstProbe(CBox* pStbl, const Bytes& file,
                             const std::vector<ProbePacket>& packets, bool bHint)
{
    auto* pStsz = dynamic_cast<CSampleSizeBox*>(ChildOf(pStbl, "stsz"));
    auto* pStsc = dynamic_cast<CSampleToChunkBox*>(ChildOf(pStbl, "stsc"));
    auto* pStco = dynamic_cast<CChunkOffsetBox*>(ChildOf(pStbl, "stco"));
    auto* pStts = dynamic_cast<CTimeToSampleBox*>(ChildOf(pStbl, "stts"));
    auto* pCtts = dynamic_cast<CCompositionOffsetBox*>(ChildOf(pStbl, "ctts"));
    auto* pStss = dynamic_cast<CSyncSampleBox*>(ChildOf(pStbl, "stss"));
    // "ctts" and "stss" may be absent and are tested for null where they are used. The other four
    // are needed to locate and time each sample.
    ASSERT_TRUE(pStsz && pStsc && pStco && pStts);
    uint32_t ui32Count = pStsz->m_ui32SampleCount;
    // ffprobe leaves out the last hint sample of the audio hint track.
    if (bHint) {
        ASSERT_LE(packets.size(), ui32Count);
        ASSERT_GE(packets.size() + 1, ui32Count);
    } else {
        ASSERT_EQ(ui32Count, packets.size());
    }

    uint64_t ui64FirstTime = 0;
    auto check = [&](uint32_t n) {
        SCOPED_TRACE("sample " + std::to_string(n));
        // A sample for which there is no packet has nothing to be compared with. This is the one
        // extra sample that the check above allows on a hint track.
        if (n > packets.size()) {
            return;
        }
        const ProbePacket& packet = packets[n - 1];
        uint32_t ui32Size = 0, ui32Chunk = 0, ui32First = 0, ui32ChunkOffset = 0;
        ASSERT_EQ(pStsz->GetSampleSize(n, &ui32Size), MP4ErrNone);
        ASSERT_EQ(ui32Size, packet.ui32Size);
        ASSERT_EQ(pStsc->GetChunkForSample(n, &ui32Chunk), MP4ErrNone);
        ASSERT_EQ(pStsc->GetFirstSampleOfChunk(ui32Chunk, &ui32First), MP4ErrNone);
        ASSERT_EQ(pStco->GetChunkOffset(ui32Chunk, &ui32ChunkOffset), MP4ErrNone);
        uint64_t ui64Before = 0;
        ASSERT_EQ(pStsz->GetSizeSum(ui32First, n, &ui64Before), MP4ErrNone);
        // A sample starts at its chunk's offset plus the sizes of the samples before it in that
        // chunk. The sum stops before n, so the first sample of a chunk adds 0.
        uint64_t ui64Offset = ui32ChunkOffset + ui64Before;
        // Must come before the checksum, which reads this range straight from the file bytes.
        ASSERT_LE(ui64Offset + ui32Size, file.size());
        EXPECT_EQ(Md5Hex(file.data() + ui64Offset, ui32Size), packet.strMd5);

        uint64_t ui64Time = 0;
        ASSERT_EQ(pStts->GetDecodeTime(n, &ui64Time), MP4ErrNone);
        if (n == 1) {
            // Set when sample 1 is checked, so the forward walk has to begin there. Both sides are
            // then compared relative to their first sample, because the table starts at 0 and
            // ffprobe's times need not.
            ui64FirstTime = ui64Time;
        }
        EXPECT_EQ(int64_t(ui64Time - ui64FirstTime), packet.i64Dts - packets[0].i64Dts);
        int64_t i64Offset = 0;
        if (pCtts != nullptr) {
            ASSERT_EQ(pCtts->GetSignedCompositionOffset(n, &i64Offset), MP4ErrNone);
        }
        // Without a "ctts" the offset stays 0, so ffprobe must report equal presentation and
        // decode times.
        EXPECT_EQ(i64Offset, packet.i64Pts - packet.i64Dts);
        bool bSync = true;
        if (pStss != nullptr) {
            uint32_t ui32Sync = 0;
            MP4Err err = pStss->GetSyncSample(n, &ui32Sync);
            ASSERT_TRUE(err == MP4ErrNone || err == MP4ErrNotAvailable);
            // GetSyncSample returns the nearest sync sample at or before n, so n is one itself
            // when it gets its own number back. Without an "stss" every sample counts as a sync
            // sample, which is the starting value.
            bSync = err == MP4ErrNone && ui32Sync == n;
        }
        // ffprobe calls every packet of a hint track a key packet, whatever
        // its "stss" says.
        if (!bHint) {
            EXPECT_EQ(bSync, packet.bKey);
        }
    };
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        check(n);
    }
    uint32_t ui32Size = 0;
    EXPECT_EQ(pStsz->GetSampleSize(ui32Count + 1, &ui32Size), MP4ErrNotAvailable);
    uint64_t ui64End = 0;
    EXPECT_EQ(pStts->GetDecodeTime(ui32Count + 1, &ui64End), MP4ErrNotAvailable);
    // Every step backwards is a jump against the cursors.
    for (uint32_t n = ui32Count; n >= 1; --n) {
        check(n);
    }
}

TEST(SampleTables, FixtureTablesWriteBackAsInTheFileAndLocateEverySample)
{
    const char* kFixtures[] = {
        "mp4v-aac.mp4",         "mp4v-bframes.mp4",    "faststart.mp4", "fragmented.mp4",
        "hinted.mp4",           "h263-amrnb.3gp",      "amrwb.3gp",     "aac-stereo-22050.m4a",
        "aac-stereo-44100.m4a", "aac-stereo-48000.m4a"};
    const char* kTables[] = {"stsd", "stts", "ctts", "stsc", "stsz", "stco", "co64", "stss"};
    // These counters are compared at the end. Without them a loop that quietly skipped its tracks
    // or tables would still pass.
    uint32_t ui32Walked = 0, ui32CompositionTables = 0;
    for (const char* pszFixture : kFixtures) {
        SCOPED_TRACE(pszFixture);
        Bytes file = ReadFileBytes(FixturePath(pszFixture));
        ASSERT_FALSE(file.empty());
        BoxList top;
        ASSERT_EQ(ReadBoxes(file, &top), MP4ErrNone);
        CBox* pMoov = nullptr;
        ASSERT_EQ(top.FindBox(Mp4FourCC("moov"), &pMoov, 1), MP4ErrNone);
        for (uint32_t t = 1;; ++t) {
            CBox* pTrak = nullptr;
            if (static_cast<CContainerBox*>(pMoov)->FindChild(Mp4FourCC("trak"), &pTrak, t) !=
                MP4ErrNone) {
                // The loop ends at the first track number that is not found. Ending at 1 would
                // mean that the file has no track, and nothing would have been tested.
                ASSERT_GT(t, 1u);
                break;
            }
            SCOPED_TRACE("track " + std::to_string(t));
            CBox* pStbl = ChildOf(ChildOf(ChildOf(pTrak, "mdia"), "minf"), "stbl");
            ASSERT_NE(dynamic_cast<CSampleTableBox*>(pStbl), nullptr);

            // Each table alone: cut out of the file, read, written back.
            for (const char* pszTable : kTables) {
                size_t start = 0, size = 0;
                // The same t selects the track here and in the parsed tree, so both must count
                // from 1. A table that the track does not have is passed over.
                if (!FindRaw(file, {"moov", "trak", "mdia", "minf", "stbl", pszTable}, t, &start,
                             &size)) {
                    continue;
                }
                SCOPED_TRACE(pszTable);
                Bytes original(file.begin() + long(start), file.begin() + long(start + size));
                BoxList one;
                ASSERT_EQ(ReadBoxes(original, &one), MP4ErrNone);
                CBox* pBox = nullptr;
                ASSERT_EQ(one.GetBoxAt(1, &pBox), MP4ErrNone);
                ui32CompositionTables += std::string(pszTable) == "ctts";
                Bytes written;
                auto* pStsd = dynamic_cast<CSampleDescriptionBox*>(pBox);
                if (pStsd == nullptr) {
                    ASSERT_EQ(WriteBox(pBox, &written), MP4ErrNone);
                    // These tables must come back unchanged, which also covers any field that the
                    // lookups do not use.
                    EXPECT_EQ(written, original);
                    continue;
                }
                // Sample entries drop the boxes they skip ("btrt", "pasp"),
                // and "rtp " is a plain box until the hint boxes take it:
                // "stsd" keeps its count and its entries in their order, and
                // what it writes reads back to the same bytes.
                uint32_t ui32Type = 0;
                ASSERT_EQ(pStsd->GetSampleEntryType(1, &ui32Type), MP4ErrNone);
                // The type of the first entry is at byte 20: 8 bytes of box header, 4 of version
                // and flags, 4 for the count and 4 for the entry's own size come before it.
                EXPECT_EQ(ui32Type, uint32_t(original[20]) << 24 | uint32_t(original[21]) << 16 |
                                        uint32_t(original[22]) << 8 | original[23]);
                CSampleEntry* pEntry = nullptr;
                if (pStsd->GetSampleEntry(1, &pEntry) != MP4ErrNone) {
                    EXPECT_EQ(ui32Type, Mp4FourCC("rtp "));
                    continue;
                }
                ASSERT_EQ(WriteBox(pBox, &written), MP4ErrNone);
                // Bytes 8 to 15 hold the version, the flags and the entry count. The first 8 are
                // left out because the box size may shrink when an entry drops a box.
                EXPECT_TRUE(
                    std::equal(written.begin() + 8, written.begin() + 16, original.begin() + 8));
                BoxList again;
                ASSERT_EQ(ReadBoxes(written, &again), MP4ErrNone);
                Bytes rewritten;
                ASSERT_EQ(WriteBox(FirstAs<CSampleDescriptionBox>(again), &rewritten), MP4ErrNone);
                EXPECT_EQ(rewritten, written);
            }

            // The packets are numbered by track from 0, while the tracks in this loop count from
            // 1.
            std::vector<ProbePacket> packets = ReadProbePackets(pszFixture, t - 1);
            auto* pStsz = dynamic_cast<CSampleSizeBox*>(ChildOf(pStbl, "stsz"));
            ASSERT_NE(pStsz, nullptr);
            if (pStsz->m_ui32SampleCount == 0) {
                continue;  // a fragmented file keeps its samples in "moof"
            }
            auto* pHdlr = dynamic_cast<CHandlerBox*>(ChildOf(ChildOf(pTrak, "mdia"), "hdlr"));
            ASSERT_NE(pHdlr, nullptr);
            uint32_t ui32Handler = 0;
            ASSERT_EQ(pHdlr->GetHandlerType(&ui32Handler), MP4ErrNone);
            WalkSamplesAgainstProbe(pStbl, file, packets, ui32Handler == Mp4FourCC("hint"));
            ++ui32Walked;
        }
    }
    // The sum over all fixtures of the tracks that have samples in their tables. Adding or
    // removing a fixture means adjusting it, and likewise the number of "ctts" tables below.
    EXPECT_EQ(ui32Walked, 16u);
    EXPECT_EQ(ui32CompositionTables, 1u);
}

}  // namespace
