/*
 * Drives one file object through its shortest full life, create, open, count tracks, close and
 * destroy, and expects the sample to hold two tracks.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "file/Mp4FileImpl.h"

TEST(Smoke, SampleOpens)
{
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(FixturePath("mp4v-aac.mp4").c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    uint32_t n = 0;
    ASSERT_EQ(pFile->GetTrackCount(&n), MP4ErrNone);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(pFile->Close(), MP4ErrNone);
    ASSERT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}
