// The sample size sums and the sync sample lookups of large tables, which
// take shortcuts (running totals of the sizes, bisection of an ordered sync
// table): every answer must be the one that adding up or scanning the whole
// table gives, whatever the order of the questions and of the appends.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "boxes/SampleTableBoxes.h"

namespace {

MP4Err SyncByScan(const std::vector<uint32_t>& syncs, uint32_t ui32Sample, uint32_t* pui32Sync)
{
    if (syncs.empty() || syncs[0] > ui32Sample) {
        return MP4ErrNotAvailable;
    }
    uint32_t ui32Found = syncs[0];
    for (size_t i = 1; i < syncs.size() && syncs[i] <= ui32Sample; ++i) {
        ui32Found = syncs[i];
    }
    *pui32Sync = ui32Found;
    return MP4ErrNone;
}

TEST(SampleTableLookups, SyncSamplesOfALargeTableInAnyOrderOfQuestions)
{
    std::mt19937 random(11);
    std::vector<uint32_t> syncs;
    CSyncSampleBox stss;
    uint32_t ui32Next = 1 + random() % 5;
    for (int i = 0; i < 3000; ++i) {
        syncs.push_back(ui32Next);
        ASSERT_EQ(stss.AddSyncSample(ui32Next), MP4ErrNone);
        // Now and then the same number twice, as a careless writer may.
        ui32Next += random() % 4 == 0 ? 0 : 1 + random() % 60;
    }
    auto expect = [&](uint32_t n) {
        uint32_t ui32Expected = 0, ui32Sync = 0;
        MP4Err errExpected = SyncByScan(syncs, n, &ui32Expected);
        ASSERT_EQ(stss.GetSyncSample(n, &ui32Sync), errExpected) << "sample " << n;
        if (errExpected == MP4ErrNone) {
            ASSERT_EQ(ui32Sync, ui32Expected) << "sample " << n;
        }
    };
    uint32_t ui32Last = syncs.back() + 100;
    for (uint32_t n = 1; n <= ui32Last; n += 1 + random() % 40) {
        expect(n);
    }
    for (int i = 0; i < 3000; ++i) {
        expect(1 + random() % ui32Last);
    }
    // One entry out of order: from then on the answers are the scan's of a
    // table that is no longer sorted.
    syncs.push_back(syncs[1500]);
    ASSERT_EQ(stss.AddSyncSample(syncs.back()), MP4ErrNone);
    syncs.push_back(ui32Last + 50);
    ASSERT_EQ(stss.AddSyncSample(syncs.back()), MP4ErrNone);
    for (int i = 0; i < 2000; ++i) {
        expect(1 + random() % (ui32Last + 100));
    }
}

TEST(SampleTableLookups, SizeSumsOverLongChunksWhileTheTableGrows)
{
    std::mt19937 random(5);
    std::vector<uint64_t> prefix = {0};  // prefix[n] = sizes of samples 1 to n
    CSampleSizeBox stsz;
    auto add = [&](uint32_t ui32Count) {
        for (uint32_t i = 0; i < ui32Count; ++i) {
            // The first sizes equal, so the table starts compact.
            uint32_t ui32Size = prefix.size() < 40 ? 700 : 1 + random() % 5000;
            ASSERT_EQ(stsz.AddSampleSize(uint32_t(prefix.size()), ui32Size), MP4ErrNone);
            prefix.push_back(prefix.back() + ui32Size);
        }
    };
    auto expect = [&](uint32_t ui32First, uint32_t ui32Next) {
        uint64_t ui64Sum = 0;
        ASSERT_EQ(stsz.GetSizeSum(ui32First, ui32Next, &ui64Sum), MP4ErrNone)
            << ui32First << " to " << ui32Next;
        ASSERT_EQ(ui64Sum, prefix[ui32Next - 1] - prefix[ui32First - 1])
            << ui32First << " to " << ui32Next;
    };
    add(30);
    expect(1, 31);
    for (int iRound = 0; iRound < 6; ++iRound) {
        add(1 + random() % 3000);
        uint32_t ui32Count = uint32_t(prefix.size() - 1);
        for (int i = 0; i < 400; ++i) {
            uint32_t ui32First = 1 + random() % ui32Count;
            uint32_t ui32Next = ui32First + random() % (ui32Count - ui32First + 2);
            expect(ui32First, ui32Next);
            // Walking on through the same chunk, as reading in order does.
            if (ui32Next <= ui32Count) {
                expect(ui32First, ui32Next + 1);
            }
        }
        expect(1, ui32Count + 1);
    }
    uint64_t ui64Sum = 0;
    uint32_t ui32Count = uint32_t(prefix.size() - 1);
    EXPECT_EQ(stsz.GetSizeSum(1, ui32Count + 2, &ui64Sum), MP4ErrNotAvailable);
    EXPECT_EQ(stsz.GetSizeSum(5, 4, &ui64Sum), MP4ErrInvalidParameter);
}

}  // namespace
