// Close of a file being written finishes the file whenever media was written
// to it: a stream whose close fails is given up once, not twice.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "file/Mp4FileImpl.h"
#include "interface/mp4kit.h"

namespace {

struct FileDeleter {
    void operator()(CMp4File* pFile) const
    {
        CMp4File* pCopy = pFile;
        EXPECT_EQ(CMp4File::destroyInstance(&pCopy), MP4ErrNone);
    }
};
using FilePtr = std::unique_ptr<CMp4File, FileDeleter>;

FilePtr NewFile()
{
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    return FilePtr(pFile);
}

// An AAC track (44.1 kHz stereo) with one sample of each size, 1024 ticks
// apart from ui64Start on; released, so finished.
void WriteAacTrack(CMp4File* pFile, const std::vector<uint32_t>& sizes, uint64_t ui64Start = 0)
{
    static const uint8_t kConfig[] = {0x12, 0x10};
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
    ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeAudio), MP4ErrNone);
    ASSERT_EQ(pTrack->SetTimeScale(44100), MP4ErrNone);
    ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, kConfig, sizeof(kConfig), MP4CodecMpeg4Audio),
              MP4ErrNone);
    uint64_t ui64Time = ui64Start;
    for (uint32_t ui32Size : sizes) {
        Bytes sample(ui32Size, uint8_t(ui32Size));
        ASSERT_EQ(pTrack->WriteSample(sample.data(), ui32Size, ui64Time, ui64Time, 1), MP4ErrNone);
        ui64Time += 1024;
    }
    ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
}

// Whether /dev/full is here and refuses what is written to it (where the
// name means nothing special, a write may well succeed).
bool HaveDevFull()
{
    FILE* pFile = fopen("/dev/full", "wb");
    if (pFile == nullptr) {
        return false;
    }
    bool bRefused = fputc(0, pFile) == EOF || fflush(pFile) != 0;
    (void)fclose(pFile);
    return bRefused;
}

TEST(CloseFile, AStreamThatCannotBeClosedIsGivenUpOnce)
{
    if (!HaveDevFull()) {
        GTEST_SKIP() << "no /dev/full";
    }
    // Without a track only the stream's close meets the full device (the
    // bytes Open wrote are still buffered); the stream is gone then, and so
    // is everything a second Close could finish.
    {
        FilePtr file = NewFile();
        ASSERT_EQ(file->Open("/dev/full", MP4FileModeWrite, MP4FileTypeMp4), MP4ErrNone);
        EXPECT_EQ(file->Close(), MP4ErrFileIo);
        EXPECT_EQ(static_cast<CMp4FileImpl*>(file.get())->GetSystemError(), ENOSPC);
        uint32_t bOpen = 1;
        EXPECT_EQ(file->IsOpen(&bOpen), MP4ErrNone);
        EXPECT_EQ(bOpen, 0u);
        EXPECT_EQ(file->Close(), MP4ErrNotAvailable);
    }
    // With a track, writing the movie box may fail first (where depends on
    // the runtime's buffering): the file then stays open for a retry (space
    // may come), and destroying it releases the stream once.
    {
        FilePtr file = NewFile();
        ASSERT_EQ(file->Open("/dev/full", MP4FileModeWrite, MP4FileTypeMp4), MP4ErrNone);
        WriteAacTrack(file.get(), {100, 200, 300});
        EXPECT_EQ(file->Close(), MP4ErrFileIo);
        MP4Err err = file->Close();
        EXPECT_TRUE(err == MP4ErrFileIo || err == MP4ErrNotAvailable) << err;
        EXPECT_EQ(static_cast<CMp4FileImpl*>(file.get())->GetSystemError(), ENOSPC);
    }
}

}  // namespace
