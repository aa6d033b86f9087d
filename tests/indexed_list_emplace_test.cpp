// Elements that Emplace builds inside the list's block memory behave as
// appended heap elements do: the same positions, each destroyed once by
// Clear, whatever their mix with Append and their sizes.
#include <gtest/gtest.h>

#include "storage/IndexedList.h"

namespace {

class CCounted : public CListItem {
public:
    CCounted(int* piLive, uint32_t ui32Value) : m_piLive(piLive), m_ui32Value(ui32Value)
    {
        ++*m_piLive;
    }
    ~CCounted() override { --*m_piLive; }
    int* m_piLive;
    uint32_t m_ui32Value;
};

// Larger than the slots that a list of CCounted gets: it goes to the heap.
class CLarge : public CCounted {
public:
    CLarge(int* piLive, uint32_t ui32Value) : CCounted(piLive, ui32Value) {}
    uint64_t m_aui64Padding[8] = {};
};

TEST(IndexedListEmplace, MixedWithAppendAndLargerElementsAcrossBlocks)
{
    int iLive = 0;
    CIndexedList list(100);
    for (uint32_t i = 1; i <= 1050; ++i) {
        if (i % 7 == 0) {
            ASSERT_EQ(list.Append(new CCounted(&iLive, i)), MP4ErrNone);
        } else if (i % 11 == 0) {
            ASSERT_EQ(list.Emplace<CLarge>(&iLive, i), MP4ErrNone);
        } else {
            ASSERT_EQ(list.Emplace<CCounted>(&iLive, i), MP4ErrNone);
        }
    }
    EXPECT_EQ(iLive, 1050);
    EXPECT_EQ(list.Count(), 1050u);
    // Forwards, backwards and across the block edges.
    const uint32_t kPositions[] = {1, 100, 101, 1050, 200, 201, 999, 1000, 1001, 2, 77, 700};
    for (uint32_t ui32Position : kPositions) {
        CCounted* pItem = nullptr;
        ASSERT_EQ(list.GetAs(ui32Position, &pItem), MP4ErrNone);
        EXPECT_EQ(pItem->m_ui32Value, ui32Position);
    }
    CListItem* pItem = nullptr;
    EXPECT_EQ(list.GetAt(0, &pItem), MP4ErrInvalidIndex);
    EXPECT_EQ(list.GetAt(1051, &pItem), MP4ErrNotAvailable);
    EXPECT_EQ(list.Clear(), MP4ErrNone);
    EXPECT_EQ(iLive, 0);

    // Filled again from position 1, with slots of the new first element's size.
    ASSERT_EQ(list.Emplace<CLarge>(&iLive, 5), MP4ErrNone);
    ASSERT_EQ(list.Emplace<CCounted>(&iLive, 6), MP4ErrNone);
    CCounted* pFirst = nullptr;
    ASSERT_EQ(list.GetAs(2, &pFirst), MP4ErrNone);
    EXPECT_EQ(pFirst->m_ui32Value, 6u);
    EXPECT_EQ(iLive, 2);
}

// A block that begins with heap elements takes the emplaced ones onto the
// heap as well; the next block has slots again.
TEST(IndexedListEmplace, BlockThatBeginsWithAppendedElements)
{
    int iLive = 0;
    CIndexedList list(4);
    ASSERT_EQ(list.Append(new CCounted(&iLive, 1)), MP4ErrNone);
    for (uint32_t i = 2; i <= 9; ++i) {
        ASSERT_EQ(list.Emplace<CCounted>(&iLive, i), MP4ErrNone);
    }
    ASSERT_EQ(list.Append(new CCounted(&iLive, 10)), MP4ErrNone);
    ASSERT_EQ(list.Emplace<CCounted>(&iLive, 11), MP4ErrNone);
    for (uint32_t ui32Position = 11; ui32Position >= 1; --ui32Position) {
        CCounted* pItem = nullptr;
        ASSERT_EQ(list.GetAs(ui32Position, &pItem), MP4ErrNone);
        EXPECT_EQ(pItem->m_ui32Value, ui32Position);
    }
    EXPECT_EQ(list.Clear(), MP4ErrNone);
    EXPECT_EQ(iLive, 0);
}

TEST(IndexedListEmplace, DestructorReleasesEmplacedElements)
{
    int iLive = 0;
    {
        CIndexedList list(3);
        for (uint32_t i = 1; i <= 10; ++i) {
            ASSERT_EQ(list.Emplace<CCounted>(&iLive, i), MP4ErrNone);
        }
        CCounted* pLast = nullptr;
        ASSERT_EQ(list.GetAs(10, &pLast), MP4ErrNone);
        EXPECT_EQ(pLast->m_ui32Value, 10u);
        EXPECT_EQ(iLive, 10);
    }
    EXPECT_EQ(iLive, 0);
}

}  // namespace
