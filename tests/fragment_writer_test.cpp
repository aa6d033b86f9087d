// Writing fragmented files through the library: what is written reads back
// (through the fragment reader) exactly as it was given, the fragments take
// the forms the samples need (signed offsets, 64-bit decode times, defaults),
// the calls come in their order, and a file's length does not change how
// much memory writing it takes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>

#if !defined(_WIN32)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "TestSupport.h"
#include "boxes/FragmentBoxes.h"
#include "file/Mp4FileImpl.h"
#include "interface/mp4kit.h"

namespace {

struct FileCloser {
    void operator()(CMp4File* pFile) const
    {
        (void)pFile->Close();
        (void)CMp4File::destroyInstance(&pFile);
    }
};
using FilePtr = std::unique_ptr<CMp4File, FileCloser>;

FilePtr Opened(const std::string& strPath, MP4FileMode iMode)
{
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), iMode, MP4FileTypeMp4), MP4ErrNone);
    return FilePtr(pFile);
}

const uint8_t kVideoConfig[] = {0x00, 0x00, 0x01, 0xB0, 0x01};
const uint8_t kAudioConfig[] = {0x12, 0x10};

// A new track of MPEG-4 visual (bVideo) or AAC with the time scale.
CMp4Track* AddMedia(CMp4File* pFile, bool bVideo, uint32_t ui32TimeScale)
{
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
    EXPECT_EQ(pTrack->SetMediaType(bVideo ? MP4TrackTypeVideo : MP4TrackTypeAudio), MP4ErrNone);
    EXPECT_EQ(pTrack->SetTimeScale(ui32TimeScale), MP4ErrNone);
    EXPECT_EQ(bVideo ? pTrack->SetVideoParameters(176, 144, kVideoConfig, sizeof(kVideoConfig),
                                                  MP4CodecMpeg4Visual)
                     : pTrack->SetAudioParameters(0x100, 0, kAudioConfig, sizeof(kAudioConfig),
                                                  MP4CodecMpeg4Audio),
              MP4ErrNone);
    return pTrack;
}
CMp4Track* AddVideo(CMp4File* pFile, uint32_t ui32TimeScale)
{
    return AddMedia(pFile, true, ui32TimeScale);
}
CMp4Track* AddAudio(CMp4File* pFile, uint32_t ui32TimeScale)
{
    return AddMedia(pFile, false, ui32TimeScale);
}

// One sample as written and as it must read back.
struct Written {
    uint32_t ui32Track;
    Bytes bytes;
    uint64_t ui64Decode;
    uint64_t ui64Composition;
    bool bSync;
};

Bytes SampleBytes(uint32_t ui32Seed, uint32_t ui32Size)
{
    Bytes bytes(ui32Size);
    for (uint32_t i = 0; i < ui32Size; ++i) {
        bytes[i] = uint8_t(ui32Seed * 31 + i);
    }
    return bytes;
}

void ExpectReadsBack(const std::string& strPath, const std::vector<Written>& written,
                     uint32_t ui32Tracks)
{
    FilePtr file = Opened(strPath, MP4FileModeRead);
    uint32_t ui32Count = 0;
    ASSERT_EQ(file->GetTrackCount(&ui32Count), MP4ErrNone);
    ASSERT_EQ(ui32Count, ui32Tracks);
    for (uint32_t t = 1; t <= ui32Tracks; ++t) {
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->GetTrack(t, &pTrack), MP4ErrNone);
        uint32_t n = 0;
        for (const Written& sample : written) {
            if (sample.ui32Track != t) {
                continue;
            }
            ++n;
            SCOPED_TRACE("track " + std::to_string(t) + " sample " + std::to_string(n));
            Bytes bytes(sample.bytes.size());
            uint32_t ui32Size = 0, bSync = 0;
            uint64_t ui64Decode = 0, ui64Composition = 0;
            ASSERT_EQ(pTrack->ReadSample(n, uint32_t(bytes.size()), &ui32Size, bytes.data()),
                      MP4ErrNone);
            EXPECT_TRUE(bytes == sample.bytes);
            ASSERT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Decode), MP4ErrNone);
            ASSERT_EQ(pTrack->GetSampleCompositionTime(n, &ui64Composition), MP4ErrNone);
            ASSERT_EQ(pTrack->IsSyncSample(n, &bSync), MP4ErrNone);
            EXPECT_EQ(ui64Decode, sample.ui64Decode);
            EXPECT_EQ(ui64Composition, sample.ui64Composition);
            EXPECT_EQ(bSync != 0, sample.bSync);
        }
        uint32_t ui32Samples = 0;
        ASSERT_EQ(pTrack->GetSampleCount(&ui32Samples), MP4ErrNone);
        EXPECT_EQ(ui32Samples, n);
        ASSERT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    }
}

// The top-level boxes of a file, through the factory.
std::vector<std::unique_ptr<CBox>> TopLevel(const std::string& strPath)
{
    Bytes file = ReadFileBytes(strPath);
    std::vector<std::unique_ptr<CBox>> boxes;
    size_t at = 0;
    while (at + 8 <= file.size()) {
        uint32_t ui32Size = (uint32_t(file[at]) << 24) | (uint32_t(file[at + 1]) << 16) |
                            (uint32_t(file[at + 2]) << 8) | file[at + 3];
        CBox* pBox = nullptr;
        EXPECT_EQ(ParseBox(file.data() + at, ui32Size, 0, 0, 1, &pBox), MP4ErrNone);
        if (pBox == nullptr || ui32Size < 8) {
            break;
        }
        boxes.emplace_back(pBox);
        at += ui32Size;
    }
    EXPECT_EQ(at, file.size());
    return boxes;
}

template <class T>
std::vector<T*> ChildrenOf(CContainerBox* pParent, const char (&acType)[5])
{
    std::vector<T*> children;
    CBox* pBox = nullptr;
    for (uint32_t i = 1; pParent->FindChild(Mp4FourCC(acType), &pBox, i) == MP4ErrNone; ++i) {
        children.push_back(dynamic_cast<T*>(pBox));
    }
    return children;
}

// Video by decode and composition times with B-frames (WriteSample), audio
// by durations, the video's first decode time past 32 bits; fragments by
// the video's sync samples and one that the writer ends at a call.
TEST(FragmentWriter, SamplesReadBackAsWrittenThroughTheFragments)
{
    std::string strPath = TempPath("written-fragments.mp4");
    std::vector<Written> written;
    const uint64_t kStart = 0x200000000ull;  // 2^33
    {
        FilePtr file = Opened(strPath, MP4FileModeWrite);
        ASSERT_EQ(
            file->SetFragmentation(1000, MP4FragmentSegmentIndex | MP4FragmentRandomAccessIndex),
            MP4ErrNone);
        CMp4Track* pVideo = AddVideo(file.get(), 25000);
        CMp4Track* pAudio = AddAudio(file.get(), 48000);
        // Frames I P B B ..., 1000 ticks each, composed two frames later.
        uint64_t ui64Audio = 0;
        for (uint32_t i = 0; i < 100; ++i) {
            uint64_t ui64Decode = kStart + i * 1000;
            uint64_t ui64Composition = ui64Decode + (i % 3 == 0 ? 2000 : i % 3 == 1 ? 3000 : 0);
            bool bSync = i % 30 == 0;
            Bytes video = SampleBytes(i, 100 + i % 7);
            ASSERT_EQ(pVideo->WriteSample(video.data(), uint32_t(video.size()), ui64Decode,
                                          ui64Composition, bSync),
                      MP4ErrNone);
            written.push_back({1, video, ui64Decode, ui64Composition, bSync});
            // Audio frames of 1920 ticks (40 ms at 48 kHz), one per frame
            // of video; their sizes all the same.
            Bytes audio = SampleBytes(1000 + i, 64);
            ASSERT_EQ(pAudio->AppendSample(audio.data(), 64, 1920, 0, 1), MP4ErrNone);
            written.push_back({2, audio, ui64Audio, ui64Audio, true});
            ui64Audio += 1920;
            if (i == 45) {
                ASSERT_EQ(file->FlushFragment(), MP4ErrNone);
            }
        }
        ASSERT_EQ(file->ReleaseTrack(pVideo), MP4ErrNone);
        ASSERT_EQ(file->ReleaseTrack(pAudio), MP4ErrNone);
    }
    ExpectReadsBack(strPath, written, 2);

    // The boxes: one fragment per group of pictures and the one the call
    // ended; 64-bit decode times for the video only; the audio's size in
    // its track fragment header, not in every sample.
    std::vector<std::unique_ptr<CBox>> boxes = TopLevel(strPath);
    std::vector<uint64_t> videoStarts;
    for (auto& pBox : boxes) {
        CMovieFragmentBox* pFragment = dynamic_cast<CMovieFragmentBox*>(pBox.get());
        if (pFragment == nullptr) {
            continue;
        }
        for (CTrackFragmentBox* pTraf : ChildrenOf<CTrackFragmentBox>(pFragment, "traf")) {
            CTrackFragmentHeaderBox* pHeader =
                ChildrenOf<CTrackFragmentHeaderBox>(pTraf, "tfhd").at(0);
            CTrackFragmentDecodeTimeBox* pTime =
                ChildrenOf<CTrackFragmentDecodeTimeBox>(pTraf, "tfdt").at(0);
            EXPECT_TRUE(pHeader->Has(CTrackFragmentHeaderBox::kDefaultBaseIsMoof));
            std::vector<CTrackRunBox*> runs = ChildrenOf<CTrackRunBox>(pTraf, "trun");
            if (pHeader->m_ui32TrackId == 1) {
                EXPECT_EQ(pTime->m_ui8Version, 1);
                videoStarts.push_back(pTime->m_ui64BaseMediaDecodeTime);
                EXPECT_TRUE(runs.at(0)->Has(CTrackRunBox::kSampleSizePresent));
                EXPECT_TRUE(runs.at(0)->Has(CTrackRunBox::kSampleCompositionOffsetPresent));
            } else {
                EXPECT_EQ(pTime->m_ui8Version, 0);
                EXPECT_TRUE(pHeader->Has(CTrackFragmentHeaderBox::kDefaultSampleSizePresent));
                EXPECT_EQ(pHeader->m_ui32DefaultSampleSize, 64u);
                ASSERT_EQ(runs.size(), 1u);
                EXPECT_EQ(runs[0]->m_ui32Flags & ~CTrackRunBox::kDataOffsetPresent, 0u);
            }
        }
    }
    // After the call the fragment started at frame 46 lasts the target
    // only by frame 90: the sync sample of frame 60 comes 0.56 s in.
    EXPECT_EQ(videoStarts,
              (std::vector<uint64_t>{kStart, kStart + 30000, kStart + 46000, kStart + 90000}));
}

// Negative composition offsets need signed ones (trun version 1); a start
// decode time given by the caller is the first fragment's.
TEST(FragmentWriter, SignedOffsetsAndAStartTimeAreKept)
{
    std::string strPath = TempPath("signed-offsets.mp4");
    std::vector<Written> written;
    {
        FilePtr file = Opened(strPath, MP4FileModeWrite);
        ASSERT_EQ(file->SetFragmentation(2000, 0), MP4ErrNone);
        CMp4Track* pVideo = AddVideo(file.get(), 1000);
        ASSERT_EQ(pVideo->SetStartDecodeTime(5000), MP4ErrNone);
        const int64_t aOffsets[] = {0, 80, -40, -40, 40};
        uint64_t ui64Decode = 5000;
        for (uint32_t i = 0; i < 5; ++i) {
            Bytes bytes = SampleBytes(i, 50);
            ASSERT_EQ(pVideo->AppendSample(bytes.data(), 50, 40, aOffsets[i], i == 0), MP4ErrNone);
            written.push_back(
                {1, bytes, ui64Decode, uint64_t(int64_t(ui64Decode) + aOffsets[i]), i == 0});
            ui64Decode += 40;
        }
        // Too late now: the samples have begun.
        EXPECT_EQ(pVideo->SetStartDecodeTime(0), MP4ErrInvalidState);
        ASSERT_EQ(file->ReleaseTrack(pVideo), MP4ErrNone);
    }
    ExpectReadsBack(strPath, written, 1);
    for (auto& pBox : TopLevel(strPath)) {
        if (CMovieFragmentBox* pFragment = dynamic_cast<CMovieFragmentBox*>(pBox.get())) {
            CTrackFragmentBox* pTraf = ChildrenOf<CTrackFragmentBox>(pFragment, "traf").at(0);
            EXPECT_EQ(ChildrenOf<CTrackRunBox>(pTraf, "trun").at(0)->m_ui8Version, 1);
            EXPECT_EQ(ChildrenOf<CTrackFragmentDecodeTimeBox>(pTraf, "tfdt")
                          .at(0)
                          ->m_ui64BaseMediaDecodeTime,
                      5000u);
        }
        // Neither index was asked for.
        EXPECT_NE(pBox->Type(), Mp4FourCC("sidx"));
        EXPECT_NE(pBox->Type(), Mp4FourCC("mfra"));
    }
}

TEST(FragmentWriter, CallsComeInTheirOrder)
{
    std::string strPath = TempPath("order.mp4");
    FilePtr file = Opened(strPath, MP4FileModeWrite);
    EXPECT_EQ(file->SetFragmentation(0, 0), MP4ErrInvalidParameter);
    EXPECT_EQ(file->SetFragmentation(1000, 8), MP4ErrInvalidParameter);
    EXPECT_EQ(file->FlushFragment(), MP4ErrInvalidState);
    EXPECT_EQ(file->SetFragmentedDuration(1000), MP4ErrInvalidState);
    ASSERT_EQ(file->SetFragmentation(1000, MP4FragmentCmaf), MP4ErrNone);
    ASSERT_EQ(file->SetFragmentedDuration(1000), MP4ErrNone);
    CMp4RtpHintTrack* pHint = nullptr;
    EXPECT_EQ(file->AddHintTrack(&pHint), MP4ErrInvalidState);
    CMp4Track* pVideo = AddVideo(file.get(), 1000);
    // A CMAF track file has one track.
    CMp4Track* pSecond = nullptr;
    EXPECT_EQ(file->AddTrack(&pSecond), MP4ErrInvalidState);
    Bytes bytes = SampleBytes(1, 10);
    ASSERT_EQ(pVideo->WriteSample(bytes.data(), 10, 0, 0, 1), MP4ErrNone);
    // The movie box went out with the sample.
    EXPECT_EQ(file->SetFragmentation(1000, 0), MP4ErrInvalidState);
    EXPECT_EQ(file->SetFragmentedDuration(2000), MP4ErrInvalidState);
    EXPECT_EQ(pVideo->WriteSample(bytes.data(), 10, 0, 0, 1), MP4ErrTimeOrder);
    ASSERT_EQ(file->ReleaseTrack(pVideo), MP4ErrNone);
    ASSERT_EQ(file->Close(), MP4ErrNone);
    Bytes written = ReadFileBytes(strPath);
    ASSERT_GT(written.size(), 24u);
    EXPECT_EQ(std::string(written.begin() + 4, written.begin() + 12), "ftypcmfc");

    // An ordinary file cannot be flushed; a file read cannot be fragmented.
    FilePtr ordinary = Opened(TempPath("ordinary.mp4"), MP4FileModeWrite);
    EXPECT_EQ(ordinary->FlushFragment(), MP4ErrInvalidState);
    FilePtr reading = Opened(strPath, MP4FileModeRead);
    EXPECT_EQ(reading->SetFragmentation(1000, 0), MP4ErrNotAvailable);
}

// A player starts a video track at a sync sample: a first fragment of a
// video track without one is refused, and the file object says which.
TEST(FragmentWriter, AFirstVideoFragmentWithoutASyncSampleIsRefused)
{
    FilePtr file = Opened(TempPath("no-sync.mp4"), MP4FileModeWrite);
    ASSERT_EQ(file->SetFragmentation(1000, 0), MP4ErrNone);
    CMp4Track* pAudio = AddAudio(file.get(), 1000);
    CMp4Track* pVideo = AddVideo(file.get(), 1000);
    Bytes bytes = SampleBytes(2, 20);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(pAudio->AppendSample(bytes.data(), 20, 100, 0, 1), MP4ErrNone);
        ASSERT_EQ(pVideo->AppendSample(bytes.data(), 20, 100, 0, 0), MP4ErrNone);
    }
    EXPECT_EQ(file->FlushFragment(), MP4ErrInvalidValue);
    EXPECT_EQ(static_cast<CMp4FileImpl*>(file.get())->GetFragmentRefusedTrackId(), 2u);
    ASSERT_EQ(file->ReleaseTrack(pAudio), MP4ErrNone);
    ASSERT_EQ(file->ReleaseTrack(pVideo), MP4ErrNone);
    EXPECT_EQ(file->Close(), MP4ErrInvalidValue);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// The peak resident set of a child process that writes ui32Samples samples
// of ui32Size bytes (every ui32SyncEvery-th a sync sample, ui32Duration
// ticks of a 48 kHz clock each) as fragments into nothing, less its
// resident set before it started: what writing them took.
uint64_t WritingGrowth(uint32_t ui32Samples, uint32_t ui32Size, uint32_t ui32Duration,
                       uint32_t ui32SyncEvery, uint32_t ui32Flags)
{
    auto Kibibytes = [](const char* pszField) -> uint64_t {
        FILE* pStatus = fopen("/proc/self/status", "r");
        char acLine[256];
        uint64_t ui64Value = 0;
        size_t length = strlen(pszField);
        while (pStatus != nullptr && fgets(acLine, sizeof(acLine), pStatus) != nullptr) {
            if (strncmp(acLine, pszField, length) == 0) {
                ui64Value = strtoull(acLine + length, nullptr, 10);
            }
        }
        if (pStatus != nullptr) {
            fclose(pStatus);
        }
        return ui64Value;
    };
    int aiPipe[2];
    if (pipe(aiPipe) != 0) {
        return UINT64_MAX;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(aiPipe[0]);
        // Without the padding the heap takes beyond each request (128 KiB by
        // default), whose pages the parent's heap may or may not have made
        // resident: only what the writing itself holds counts.
        mallopt(M_TOP_PAD, 0);
        uint64_t ui64Before = Kibibytes("VmRSS:");
        CMp4File* pFile = nullptr;
        bool bOk = CMp4File::createInstance(&pFile) == MP4ErrNone &&
                   pFile->Open("/dev/null", MP4FileModeWrite, MP4FileTypeMp4) == MP4ErrNone &&
                   pFile->SetFragmentation(2000, ui32Flags) == MP4ErrNone;
        CMp4Track* pTrack = bOk ? AddMedia(pFile, ui32SyncEvery > 1, 48000) : nullptr;
        bOk = bOk && pTrack != nullptr;
        std::vector<uint8_t> sample(ui32Size, 0x5A);
        for (uint32_t i = 0; bOk && i < ui32Samples; ++i) {
            // Sizes vary a little, as encoded frames do.
            uint32_t ui32This = ui32Size - i % 16;
            bOk = pTrack->AppendSample(sample.data(), ui32This, ui32Duration, 0,
                                       i % ui32SyncEvery == 0) == MP4ErrNone;
        }
        bOk = bOk && pFile->ReleaseTrack(pTrack) == MP4ErrNone && pFile->Close() == MP4ErrNone;
        uint64_t ui64Growth = bOk ? Kibibytes("VmHWM:") - ui64Before : UINT64_MAX;
        ssize_t written = write(aiPipe[1], &ui64Growth, sizeof(ui64Growth));
        _exit(written == sizeof(ui64Growth) ? 0 : 1);
    }
    close(aiPipe[1]);
    uint64_t ui64Growth = UINT64_MAX;
    ssize_t got = read(aiPipe[0], &ui64Growth, sizeof(ui64Growth));
    close(aiPipe[0]);
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    return got == sizeof(ui64Growth) ? ui64Growth : UINT64_MAX;
}

// Only the current fragment is held: two hours of AAC and twenty minutes
// of video take what two minutes take. The random access index at the end
// keeps an entry per fragment, 32 bytes each, which is all that grows.
TEST(FragmentWriter, PeakMemoryDoesNotGrowWithTheFile)
{
    struct Case {
        const char* pszName;
        uint32_t ui32Size, ui32Duration, ui32SyncEvery;
        uint32_t ui32ShortSamples, ui32LongSamples;
    };
    const Case cases[] = {
        // 1024-sample frames at 48 kHz: 2 minutes, 2 hours.
        {"AAC", 400, 1024, 1, 5625, 337500},
        // 25 frames per second, a sync sample every 2 s: 2 and 20 minutes.
        {"video", 6000, 1920, 50, 3000, 30000},
    };
    for (const Case& c : cases) {
        for (uint32_t ui32Flags : {0u, uint32_t(MP4FragmentRandomAccessIndex)}) {
            SCOPED_TRACE(std::string(c.pszName) + (ui32Flags != 0 ? " with mfra" : ""));
            uint64_t ui64Short = WritingGrowth(c.ui32ShortSamples, c.ui32Size, c.ui32Duration,
                                               c.ui32SyncEvery, ui32Flags);
            uint64_t ui64Long = WritingGrowth(c.ui32LongSamples, c.ui32Size, c.ui32Duration,
                                              c.ui32SyncEvery, ui32Flags);
            ASSERT_NE(ui64Short, UINT64_MAX);
            ASSERT_NE(ui64Long, UINT64_MAX);
            // KiB: 10 % of the short file's, and the index entries of the
            // long one's fragments (3600 at most, twice over as the array
            // grows) when there is an index.
            uint64_t ui64Index = ui32Flags != 0 ? 3600 * 32 * 2 / 1024 : 0;
            EXPECT_LE(ui64Long, ui64Short + ui64Short / 10 + 64 + ui64Index)
                << ui64Short << " KiB for the short file, " << ui64Long << " for the long";
        }
    }
}
#endif

}  // namespace
