// The sample time index: times built from "stts"/"ctts" (offsets, signed
// offsets, short tables, sample bound), the decode and composition searches
// (checked against a literal walk of the tables on long reordered tracks), the
// write mode that feeds "stts" and "ctts", and its refusals.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "boxes/SampleTableBoxes.h"
#include "track/SampleTimeIndex.h"

namespace {

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;  // (sample count, value)

// Builds the layout that "stts" and "ctts" share: an entry count followed by pairs of 32-bit
// words. The run {3, 1000} gives the words 1, 3, 1000 after version and flags. Values are written
// as raw bits, so a negative offset is passed in its unsigned form.
Bytes RunTable(const char* pszType, uint8_t ui8Version, const Runs& runs)
{
    Bytes payload = Be32(uint32_t(runs.size()));
    for (const auto& run : runs) {
        payload = Cat({payload, Be32(run.first), Be32(run.second)});
    }
    return MakeFullBox(pszType, ui8Version, 0, payload);
}

// Reads "stts" (and "ctts" when given) from bytes, as a file would bring them.
struct Tables {
    // Holds the boxes that the two pointers below refer to, so those pointers are used only while
    // this object exists.
    BoxList list;
    CTimeToSampleBox* pStts = nullptr;
    CCompositionOffsetBox* pCtts = nullptr;

    // Uses EXPECT throughout because the ASSERT macros return from the function, which a
    // constructor does not allow.
    Tables(const Runs& decodeSteps, const Runs* pOffsets = nullptr, uint8_t ui8CttsVersion = 0)
    {
        Bytes bytes = RunTable("stts", 0, decodeSteps);
        if (pOffsets != nullptr) {
            bytes = Cat({bytes, RunTable("ctts", ui8CttsVersion, *pOffsets)});
        }
        EXPECT_EQ(ReadBoxes(bytes, &list), MP4ErrNone);
        CBox* pBox = nullptr;
        // Boxes are numbered from 1 in byte order, so "stts" is the first and "ctts", when
        // present, the second.
        EXPECT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
        // Yields null if the factory built a different class for the type.
        pStts = dynamic_cast<CTimeToSampleBox*>(pBox);
        if (pOffsets != nullptr) {
            EXPECT_EQ(list.GetBoxAt(2, &pBox), MP4ErrNone);
            pCtts = dynamic_cast<CCompositionOffsetBox*>(pBox);
        }
    }
};

// Collects (decode time, composition time) for samples 1 to the count. It returns a value, so
// failures are recorded with EXPECT and the loop goes on.
std::vector<std::pair<uint64_t, uint64_t>> AllTimes(CSampleTimeIndex& index)
{
    uint32_t ui32Count = 0;
    EXPECT_EQ(index.GetSampleCount(&ui32Count), MP4ErrNone);
    std::vector<std::pair<uint64_t, uint64_t>> times;
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        uint64_t d = 0, c = 0;
        EXPECT_EQ(index.GetSampleTimes(n, &d, &c), MP4ErrNone);
        times.emplace_back(d, c);
    }
    return times;
}

TEST(TimeIndexBuild, TimesFollowTheTablesAndTheOffset)
{
    // Decode times are 90000, 91000 and 92000 from the start offset and the step of 1000. Adding
    // 1000, 3000 and 2000 gives compositions 91000, 94000 and 94000, so the last two samples tie.
    Runs offsets = {{1, 1000}, {1, 3000}, {1, 2000}};
    Tables tables({{3, 1000}}, &offsets);
    CSampleTimeIndex index;
    ASSERT_EQ(index.Build(tables.pStts, tables.pCtts, 90000), MP4ErrNone);
    std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {90000, 91000}, {91000, 94000}, {92000, 94000}};
    EXPECT_EQ(AllTimes(index), expected);

    uint64_t d = 7;
    // Sample 4 is past the end and sample 0 is no valid number, hence two different errors.
    // Neither touches the output, which keeps its 7.
    EXPECT_EQ(index.GetSampleTimes(4, &d, nullptr), MP4ErrNotAvailable);
    EXPECT_EQ(index.GetSampleTimes(0, &d, nullptr), MP4ErrInvalidIndex);
    EXPECT_EQ(d, 7u);
    // Either output may be left out.
    EXPECT_EQ(index.GetSampleTimes(2, nullptr, nullptr), MP4ErrNone);
}

TEST(TimeIndexBuild, SignedOffsetsOfVersionOneClampAtZero)
{
    // Version 1 offsets are signed: 0xFFFFFC18 is -1000.
    Runs offsets = {{1, 0xFFFFFC18u}, {2, 0xFFFFFF9Cu}};
    // The second offset, 0xFFFFFF9C, is -100. Sample 1 would compose at 0 - 1000 and is held at 0;
    // samples 2 and 3 give 500 - 100 = 400 and 1000 - 100 = 900.
    Tables signedTables({{3, 500}}, &offsets, 1);
    CSampleTimeIndex signedIndex;
    ASSERT_EQ(signedIndex.Build(signedTables.pStts, signedTables.pCtts, 0), MP4ErrNone);
    std::vector<std::pair<uint64_t, uint64_t>> expected = {{0, 0}, {500, 400}, {1000, 900}};
    EXPECT_EQ(AllTimes(signedIndex), expected);

    // Version 0 reads the same bits as an unsigned offset.
    Tables unsignedTables({{1, 500}}, &offsets, 0);
    CSampleTimeIndex unsignedIndex;
    ASSERT_EQ(unsignedIndex.Build(unsignedTables.pStts, unsignedTables.pCtts, 0), MP4ErrNone);
    // Decode time 0 plus 4294966296, unchanged by any sign. The offsets describe three samples but
    // "stts" only one, and "stts" decides how many exist.
    EXPECT_EQ(AllTimes(unsignedIndex)[0].second, 0xFFFFFC18u);
}

TEST(TimeIndexBuild, ShortCompositionTableAndSampleBound)
{
    // "ctts" describing fewer samples than "stts": the rest have offset 0.
    Runs offsets = {{2, 50}};
    // Steps of 100, 100, 200 put the decode times at 0, 100, 200 and 400. The first two samples
    // compose 50 later, the others at their decode time.
    Tables tables({{2, 100}, {2, 200}}, &offsets);
    CSampleTimeIndex index;
    ASSERT_EQ(index.Build(tables.pStts, tables.pCtts, 0), MP4ErrNone);
    std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {0, 50}, {100, 150}, {200, 200}, {400, 400}};
    EXPECT_EQ(AllTimes(index), expected);

    // A table claiming four billion samples builds no more than the sizes
    // describe.
    Tables huge({{0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 1}});
    CSampleTimeIndex bounded;
    // The last argument limits the number of samples. The two runs together claim 8589934590,
    // which does not even fit the 32-bit count.
    ASSERT_EQ(bounded.Build(huge.pStts, nullptr, 0, 3), MP4ErrNone);
    uint32_t ui32Count = 0;
    EXPECT_EQ(bounded.GetSampleCount(&ui32Count), MP4ErrNone);
    EXPECT_EQ(ui32Count, 3u);

    // The composition table is optional, but there is nothing to build without the decode table.
    EXPECT_EQ(index.Build(nullptr, nullptr, 0), MP4ErrInvalidParameter);
}

// An empty table is a valid input and builds an index of zero samples; only questions about a
// particular sample then fail. The 9 shows that the count is really written.
TEST(TimeIndexBuild, EmptyTableGivesAnEmptyIndex)
{
    Tables tables({});
    CSampleTimeIndex index;
    ASSERT_EQ(index.Build(tables.pStts, nullptr, 0), MP4ErrNone);
    uint32_t ui32Count = 9, ui32Sample = 0;
    EXPECT_EQ(index.GetSampleCount(&ui32Count), MP4ErrNone);
    EXPECT_EQ(ui32Count, 0u);
    EXPECT_EQ(index.FindByDecodeTime(0, &ui32Sample), MP4ErrNotAvailable);
    EXPECT_EQ(index.FindByCompositionTime(0, &ui32Sample), MP4ErrNotAvailable);
    uint64_t ui64Last = 0;
    EXPECT_EQ(index.GetLastSampleTime(&ui64Last, nullptr), MP4ErrNotAvailable);
}

TEST(TimeIndexSearch, DecodeTimeSearches)
{
    // Samples decode at 0, 1000, 2000 and 3000. A search answers the last sample that is not later
    // than the time, so 1999 still belongs to sample 2.
    Tables tables({{4, 1000}});
    CSampleTimeIndex index;
    ASSERT_EQ(index.Build(tables.pStts, nullptr, 0), MP4ErrNone);
    struct Case {
        uint64_t ui64Time;
        MP4Err err;
        // Checked even when an error is expected: time 3001 is past the last decode time and
        // reports not available, yet still hands out sample 4.
        uint32_t ui32Sample;
    };
    // In an order that moves the cursor both ways.
    const Case cases[] = {{1999, MP4ErrNone, 2},         {1000, MP4ErrNone, 2},
                          {3000, MP4ErrNone, 4},         {0, MP4ErrNone, 1},
                          {3001, MP4ErrNotAvailable, 4}, {2500, MP4ErrNone, 3},
                          {999, MP4ErrNone, 1}};
    // One index serves every row, so each search starts from the cursor left by the one before.
    for (const Case& c : cases) {
        uint32_t ui32Sample = 99;
        EXPECT_EQ(index.FindByDecodeTime(c.ui64Time, &ui32Sample), c.err) << c.ui64Time;
        EXPECT_EQ(ui32Sample, c.ui32Sample) << c.ui64Time;
    }

    // A track that starts after the time answers 0, and the next search for
    // a later time still works.
    CSampleTimeIndex late;
    // The offset of 500 moves the samples to 500, 1500, 2500 and 3500. Time 100 lies before all of
    // them and gives sample number 0 without an error; 2600 gives sample 3.
    ASSERT_EQ(late.Build(tables.pStts, nullptr, 500), MP4ErrNone);
    uint32_t ui32Sample = 99;
    EXPECT_EQ(late.FindByDecodeTime(100, &ui32Sample), MP4ErrNone);
    EXPECT_EQ(ui32Sample, 0u);
    EXPECT_EQ(late.FindByDecodeTime(2600, &ui32Sample), MP4ErrNone);
    EXPECT_EQ(ui32Sample, 3u);
}

TEST(TimeIndexSearch, EqualDecodeTimesAnswerTheFirstFromTheCursor)
{
    // Steps of 0 give samples 2 and 3 the same decode time.
    Tables tables({{1, 1000}, {1, 0}, {2, 1000}});
    CSampleTimeIndex index;
    ASSERT_EQ(index.Build(tables.pStts, nullptr, 0), MP4ErrNone);
    // Decode times are 0, 1000, 1000 and 2000. The exact time 1000 answers sample 2, the first of
    // the pair, while 1500 is past both and answers sample 3.
    uint32_t ui32Sample = 0;
    EXPECT_EQ(index.FindByDecodeTime(1000, &ui32Sample), MP4ErrNone);
    EXPECT_EQ(ui32Sample, 2u);
    EXPECT_EQ(index.FindByDecodeTime(1500, &ui32Sample), MP4ErrNone);
    EXPECT_EQ(ui32Sample, 3u);
}

TEST(TimeIndexSearch, CompositionSearchWithAReorderedFrame)
{
    Runs offsets = {{1, 1000}, {1, 2000}, {1, 0}};
    Tables tables({{3, 1000}}, &offsets);  // compositions 1000, 3000, 2000
    CSampleTimeIndex index;
    ASSERT_EQ(index.Build(tables.pStts, tables.pCtts, 0), MP4ErrNone);
    const std::pair<uint64_t, uint32_t> cases[] = {{2500, 3}, {999, 1},  {0, 1},    {1000, 1},
                                                   {2000, 3}, {3000, 2}, {99999, 2}};
    // The best answer is the latest composition not after the time: 2500 picks sample 3 at 2000,
    // and 99999 picks sample 2 at 3000. Times before the first composition answer sample 1 rather
    // than an error.
    for (const auto& c : cases) {
        uint32_t ui32Sample = 0;
        EXPECT_EQ(index.FindByCompositionTime(c.first, &ui32Sample), MP4ErrNone) << c.first;
        EXPECT_EQ(ui32Sample, c.second) << c.first;
    }
}

// The composition search as a literal walk of the entries from sample 1: a
// first run while the times are not after t, one skipped sample, a second run.
uint32_t WalkComposition(const std::vector<uint64_t>& c, uint64_t t)
{
    // Positions count from 0 here and the result adds 1 to match sample numbers.
    size_t best = 0, p = 0;
    uint64_t bestTime = c[0];
    // When sample 1 already lies after t, it stays the answer: entries met later are at most t and
    // so can never exceed its time.
    if (bestTime <= t) {
        for (;;) {
            // The strict comparison keeps the earlier of two samples with equal times.
            if (c[p] > bestTime) {
                best = p;
                bestTime = c[p];
            }
            if (++p >= c.size() || c[p] > t) {
                break;
            }
        }
    }
    // Steps over the one entry that ended the first run. For times 1000, 3000, 2000 and t = 2500
    // the first run stops at 3000, which is skipped, and the second run finds 2000, sample 3. Two
    // later entries in a row end the walk: with 1000, 3000, 4000, 2000 the answer stays sample 1.
    ++p;
    if (p < c.size() && c[p] <= t) {
        for (;;) {
            if (c[p] > bestTime) {
                best = p;
                bestTime = c[p];
            }
            if (++p >= c.size() || c[p] > t) {
                break;
            }
        }
    }
    return uint32_t(best + 1);
}

TEST(TimeIndexSearch, CompositionSearchAgreesWithAWalkOnLongTracks)
{
    // The fixed seed makes the same tracks on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // B-frame patterns, a few wild offsets, and equal composition times, on
    // tracks long enough to cross many blocks of the search structure.
    for (int iTrack = 0; iTrack < 12; ++iTrack) {
        uint32_t ui32Count = 1 + random() % 700;
        Runs steps, offsets;
        for (uint32_t n = 0; n < ui32Count; ++n) {
            // Every third track takes steps of 0, 512 or 1024, which brings equal decode times;
            // the others advance evenly by 1024.
            steps.push_back({1, iTrack % 3 == 0 ? uint32_t(random() % 3) * 512 : 1024});
            uint32_t ui32Offset = 1024 * uint32_t(random() % 4);
            // About one sample in fifty gets an offset of up to 199999, far beyond the usual 0 to
            // 3072.
            if (random() % 50 == 0) {
                ui32Offset = uint32_t(random() % 200000);
            }
            offsets.push_back({1, ui32Offset});
        }
        Tables tables(steps, &offsets);
        CSampleTimeIndex index;
        ASSERT_EQ(index.Build(tables.pStts, tables.pCtts, 0), MP4ErrNone);
        // The expected answers start from the times the index itself reports, so this test judges
        // the search alone; the build tests cover the times.
        std::vector<uint64_t> compositions;
        for (const auto& times : AllTimes(index)) {
            compositions.push_back(times.second);
        }
        ASSERT_EQ(compositions.size(), ui32Count);
        // Decode times never decrease and offsets stay below 200000, so no composition is more
        // than 199999 past the last one. The sweep therefore ends well behind every sample.
        uint64_t ui64End = compositions.back() + 300000;
        // Random strides of 1 to 900 hit times between samples without calling the slow walk for
        // every tick.
        for (uint64_t t = 0; t < ui64End; t += 1 + random() % 900) {
            uint32_t ui32Sample = 0;
            ASSERT_EQ(index.FindByCompositionTime(t, &ui32Sample), MP4ErrNone);
            ASSERT_EQ(ui32Sample, WalkComposition(compositions, t))
                << "track " << iTrack << " t " << t;
        }
        // Exact composition times, where ties are decided.
        for (uint64_t t : compositions) {
            uint32_t ui32Sample = 0;
            ASSERT_EQ(index.FindByCompositionTime(t, &ui32Sample), MP4ErrNone);
            ASSERT_EQ(ui32Sample, WalkComposition(compositions, t))
                << "track " << iTrack << " t " << t;
        }
    }
}

// ---------------------------------------------------------------------------
// Write mode

struct Writer {
    CTimeToSampleBox stts;
    // Stays null until the index creates the box through the address passed to BeginWriting. The
    // Writer deletes it, and deleting null does nothing.
    CCompositionOffsetBox* pCtts = nullptr;
    CSampleTimeIndex index;

    Writer() { EXPECT_EQ(index.BeginWriting(&stts, &pCtts), MP4ErrNone); }
    ~Writer() { delete pCtts; }

    // Reads the box's entries back as plain pairs for comparison. Entries are numbered from 1.
    Runs SttsRuns()
    {
        Runs runs;
        for (uint32_t i = 1; i <= stts.m_ui32EntryCount; ++i) {
            CTimeToSampleEntry* pEntry = nullptr;
            EXPECT_EQ(stts.m_entries.GetAs(i, &pEntry), MP4ErrNone);
            runs.push_back({pEntry->m_ui32SampleCount, pEntry->m_ui32SampleDelta});
        }
        return runs;
    }
    Runs CttsRuns()
    {
        Runs runs;
        // No box yields no runs, so a track without composition offsets compares as empty.
        for (uint32_t i = 1; pCtts != nullptr && i <= pCtts->m_ui32EntryCount; ++i) {
            CCompositionOffsetEntry* pEntry = nullptr;
            EXPECT_EQ(pCtts->m_entries.GetAs(i, &pEntry), MP4ErrNone);
            runs.push_back({pEntry->m_ui32SampleCount, pEntry->m_ui32SampleOffset});
        }
        return runs;
    }
};

TEST(TimeIndexWrite, CompositionOffsetsAppearWithTheFirstThatDiffers)
{
    Writer w;
    ASSERT_EQ(w.index.AppendSample(1, 0, 0), MP4ErrNone);
    ASSERT_EQ(w.index.AppendSample(2, 40, 40), MP4ErrNone);
    EXPECT_EQ(w.pCtts, nullptr);
    // Offset 120 - 80 = 40 is the first that is not zero. Only now does the box appear, and the
    // two earlier samples are entered after the fact as a run of offset 0.
    ASSERT_EQ(w.index.AppendSample(3, 80, 120), MP4ErrNone);
    ASSERT_NE(w.pCtts, nullptr);
    EXPECT_EQ(w.CttsRuns(), (Runs{{2, 0}, {1, 40}}));
    ASSERT_EQ(w.index.EndWriting(), MP4ErrNone);
    // Three samples have only two steps between them; finishing gives the last sample the step
    // before it, so all three merge into one run.
    EXPECT_EQ(w.SttsRuns(), (Runs{{3, 40}}));
    // Finishing again (a retried finish) does not lengthen the last sample.
    ASSERT_EQ(w.index.EndWriting(), MP4ErrNone);
    EXPECT_EQ(w.SttsRuns(), (Runs{{3, 40}}));

    uint32_t ui32Count = 0;
    EXPECT_EQ(w.index.GetSampleCount(&ui32Count), MP4ErrNone);
    EXPECT_EQ(ui32Count, 3u);
}

TEST(TimeIndexWrite, RefusedSamplesLeaveNoTrace)
{
    Writer w;
    ASSERT_EQ(w.index.AppendSample(1, 1000, 1000), MP4ErrNone);
    struct Case {
        uint32_t ui32Sample;
        uint64_t ui64Decode, ui64Composition;
        MP4Err err;
    };
    // Each row breaks one rule against sample 1 at time 1000. A repeated decode time is refused
    // here, although reading a file accepts steps of 0.
    const Case refused[] = {
        {2, 2000, 1999, MP4ErrTimeOrder},  // composed before decoded
        {2, 1000, 1000, MP4ErrTimeOrder},  // same decode time again
        {2, 999, 999, MP4ErrTimeOrder},    // earlier decode time
        {2, 1000 + 0x100000000ull, 1000 + 0x100000000ull, MP4ErrTimeOrder},  // step of 2^32
        {2, 2000, 2000 + 0x100000000ull, MP4ErrTimeOrder},  // offset wider than "ctts"
        {3, 2000, 2000, MP4ErrInvalidParameter},            // skips sample 2
        {1, 2000, 2000, MP4ErrInvalidParameter},            // sample 1 again
    };
    for (const Case& c : refused) {
        EXPECT_EQ(w.index.AppendSample(c.ui32Sample, c.ui64Decode, c.ui64Composition), c.err)
            << c.ui32Sample << " " << c.ui64Decode;
    }
    // The row with an offset of 2^32 must be turned away before a "ctts" box is created for it.
    EXPECT_EQ(w.pCtts, nullptr);
    uint64_t ui64Last = 0;
    uint32_t ui32Duration = 0;
    ASSERT_EQ(w.index.GetLastSampleTime(&ui64Last, &ui32Duration), MP4ErrNone);
    // Still the time of sample 1, so no refused row moved the track forward.
    EXPECT_EQ(ui64Last, 1000u);

    // The track goes on with the next valid sample.
    ASSERT_EQ(w.index.AppendSample(2, 1000 + 0xFFFFFFFFull, 1000 + 0xFFFFFFFFull), MP4ErrNone);
    ASSERT_EQ(w.index.AppendSample(3, 0x200000000ull, 0x200000000ull + 5), MP4ErrNone);
    ASSERT_EQ(w.index.EndWriting(), MP4ErrNone);
    // Sample 2 decodes at 4294968295 and sample 3 at 8589934592, a step of 4294966297. The last
    // sample repeats that step, which makes a run of two.
    EXPECT_EQ(w.SttsRuns(), (Runs{{1, 0xFFFFFFFFu}, {2, 4294966297u}}));
    EXPECT_EQ(w.CttsRuns(), (Runs{{2, 0}, {1, 5}}));
}

TEST(TimeIndexWrite, LastSampleTimeAndDuration)
{
    Writer single;
    ASSERT_EQ(single.index.AppendSample(1, 0, 0), MP4ErrNone);
    uint64_t ui64Last = 9;
    uint32_t ui32Duration = 9;
    ASSERT_EQ(single.index.GetLastSampleTime(&ui64Last, &ui32Duration), MP4ErrNone);
    EXPECT_EQ(ui64Last, 0u);
    // One sample has no step to take a duration from, so 1 is reported.
    EXPECT_EQ(ui32Duration, 1u);

    Writer two;
    ASSERT_EQ(two.index.AppendSample(1, 0, 0), MP4ErrNone);
    ASSERT_EQ(two.index.AppendSample(2, 3600, 3600), MP4ErrNone);
    ASSERT_EQ(two.index.GetLastSampleTime(&ui64Last, &ui32Duration), MP4ErrNone);
    EXPECT_EQ(ui64Last, 3600u);
    // With two samples, the step between them serves as the duration of the last.
    EXPECT_EQ(ui32Duration, 3600u);
    // The time output is mandatory.
    EXPECT_EQ(two.index.GetLastSampleTime(nullptr, &ui32Duration), MP4ErrInvalidParameter);
}

TEST(TimeIndexWrite, EachModeRefusesTheOther)
{
    Writer w;
    ASSERT_EQ(w.index.AppendSample(1, 0, 0), MP4ErrNone);
    uint32_t ui32Sample = 0;
    uint64_t ui64Time = 0;
    EXPECT_EQ(w.index.FindByDecodeTime(0, &ui32Sample), MP4ErrInvalidState);
    EXPECT_EQ(w.index.FindByCompositionTime(0, &ui32Sample), MP4ErrInvalidState);
    EXPECT_EQ(w.index.GetSampleTimes(1, &ui64Time, nullptr), MP4ErrInvalidState);

    Tables tables({{2, 10}});
    CSampleTimeIndex reader;
    ASSERT_EQ(reader.Build(tables.pStts, nullptr, 0), MP4ErrNone);
    // Sample 3 is the correct next number and its time is later than both others, so the refusal
    // can only come from the index having been built for reading.
    EXPECT_EQ(reader.AppendSample(3, 100, 100), MP4ErrInvalidState);
    EXPECT_EQ(reader.EndWriting(), MP4ErrInvalidState);
    uint32_t ui32Duration = 0;
    // This query works in both modes. The samples decode at 0 and 10, and the last one lasts 10.
    ASSERT_EQ(reader.GetLastSampleTime(&ui64Time, &ui32Duration), MP4ErrNone);
    EXPECT_EQ(ui64Time, 10u);
    EXPECT_EQ(ui32Duration, 10u);

    CCompositionOffsetBox* pCtts = nullptr;
    EXPECT_EQ(w.index.BeginWriting(nullptr, &pCtts), MP4ErrInvalidParameter);
}

}  // namespace
