// Close of a file being written finishes the file whenever media was written
// to it: track objects whose release was refused are given up (their tracks
// left out, every other track written), a hinted MP4 that no ISMA
// presentation can describe is written without the systems layer, a movie
// box that cannot be written fails Close before any byte of it, and a stream
// whose close fails is given up once, not twice. Files are read back by our
// reader and by ffprobe, every sample. In the sanitizer build LeakSanitizer
// checks that refused objects are freed.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include <filesystem>

#include "HintTestSupport.h"
#include "TestSupport.h"
#include "descriptors/ObjectDescriptor.h"
#include "file/Mp4FileImpl.h"
#include "interface/mp4kit.h"
#include "track/Mp4TrackImpl.h"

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

// An audio track with one sample of each size, a frame apart; released, so
// finished. AAC at 44.1 kHz stereo, or AMR-NB 12.2 kbit/s frames (a
// one-byte header, 31 bytes of speech: 32 bytes).
void WriteAudioTrack(CMp4File* pFile, MP4CodecType iCodec, const std::vector<uint32_t>& sizes)
{
    static const uint8_t kAac[] = {0x12, 0x10};
    static const uint8_t kAmr[] = {'t', 'e', 's', 't', 0, 0x81, 0xFF, 0, 1};
    const bool bAac = iCodec == MP4CodecMpeg4Audio;
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
    ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeAudio), MP4ErrNone);
    ASSERT_EQ(pTrack->SetTimeScale(bAac ? 44100 : 8000), MP4ErrNone);
    ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, bAac ? kAac : kAmr,
                                         bAac ? sizeof(kAac) : sizeof(kAmr), iCodec),
              MP4ErrNone);
    uint64_t ui64Time = 0;
    for (uint32_t ui32Size : sizes) {
        Bytes sample(ui32Size, uint8_t(ui32Size));
        sample[0] = bAac ? sample[0] : 0x3C;
        ASSERT_EQ(pTrack->WriteSample(sample.data(), ui32Size, ui64Time, ui64Time, 1), MP4ErrNone);
        ui64Time += bAac ? 1024 : 160;
    }
    ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
}

void WriteAacTrack(CMp4File* pFile, const std::vector<uint32_t>& sizes)
{
    WriteAudioTrack(pFile, MP4CodecMpeg4Audio, sizes);
}

// A hint track of the media track whose release is refused twice (a retry
// meets the same refusal).
void RefusedHintTrack(CMp4File* pFile, uint32_t ui32MediaTrack, uint16_t ui16MaxPacketSize,
                      MP4Err expected)
{
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
    ASSERT_EQ(pHint->AddReferencedTrack(ui32MediaTrack), MP4ErrNone);
    ASSERT_EQ(pHint->SetMaxPacketSize(ui16MaxPacketSize), MP4ErrNone);
    EXPECT_EQ(pFile->ReleaseHintTrack(pHint), expected);
    EXPECT_NE(pFile->ReleaseHintTrack(pHint), MP4ErrNone);
}

uint32_t HintTrack(CMp4File* pFile, uint32_t ui32MediaTrack)
{
    CMp4RtpHintTrack* pHint = nullptr;
    EXPECT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
    uint32_t ui32Id = 0;
    EXPECT_EQ(pHint->GetTrackId(&ui32Id), MP4ErrNone);
    EXPECT_EQ(pHint->AddReferencedTrack(ui32MediaTrack), MP4ErrNone);
    EXPECT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrNone);
    return ui32Id;
}

struct TrackSummary {
    MP4TrackType iType = MP4TrackTypeUnknown;
    uint32_t ui32TrackId = 0;
    uint32_t ui32Samples = 0;
};

// What a written file holds, track by track, as our reader sees it.
std::vector<TrackSummary> ReadTracks(const std::string& strPath)
{
    std::vector<TrackSummary> tracks;
    FilePtr file = NewFile();
    EXPECT_EQ(file->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    uint32_t ui32Count = 0;
    EXPECT_EQ(file->GetTrackCount(&ui32Count), MP4ErrNone);
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        CMp4Track* pTrack = nullptr;
        EXPECT_EQ(file->GetTrack(i, &pTrack), MP4ErrNone);
        if (pTrack == nullptr) {
            break;
        }
        TrackSummary track;
        EXPECT_EQ(pTrack->GetMediaType(&track.iType), MP4ErrNone);
        EXPECT_EQ(pTrack->GetTrackId(&track.ui32TrackId), MP4ErrNone);
        EXPECT_EQ(pTrack->GetSampleCount(&track.ui32Samples), MP4ErrNone);
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
        tracks.push_back(track);
    }
    EXPECT_EQ(file->Close(), MP4ErrNone);
    return tracks;
}

// ffprobe reads every sample of the file's first stream with these sizes.
void ExpectFfprobeSizes(const std::string& strPath, const std::vector<uint32_t>& sizes)
{
    if (!HaveFfprobe()) {
        return;
    }
    std::vector<std::vector<ProbePacket>> packets = ProbeFilePackets(strPath);
    ASSERT_FALSE(packets.empty());
    ASSERT_EQ(packets[0].size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(packets[0][i].ui32Size, sizes[i]) << i;
    }
}

// A hint track whose release is refused blocked Close for ever, and the file
// was left without its movie box: every media track lost. Close now gives
// the hint track up (its track, its reference, its SDP) and writes the rest.
TEST(CloseFile, RefusedHintTracksAreGivenUpAndTheMediaWritten)
{
    struct Case {
        const char* pszName;
        bool bAac;  // else AMR-NB
        uint16_t ui16MaxPacketSize;
        uint32_t ui32GoodHints;  // released before the refused one
        MP4Err refused;
    };
    const Case kCases[] = {
        // AU headers carry sizes below 8192 only.
        {"an access unit of 9000 bytes", true, 1450, 0, MP4ErrInvalidParameter},
        // Payload types run from 96; the 33rd hint track would need 128.
        {"a payload type past 127", true, 1450, 32, MP4ErrInvalidParameter},
        {"an AMR frame larger than the packet", false, 20, 0, MP4ErrInvalidParameter},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = TempPath("refused-hint.mp4");
        uint32_t ui32Second = !c.bAac ? 32u : c.ui32GoodHints > 0 ? 410u : 9000u;
        std::vector<uint32_t> sizes = {c.bAac ? 400u : 32u, ui32Second, 32u};
        {
            FilePtr file = NewFile();
            ASSERT_EQ(file->Open(strPath.c_str(), MP4FileModeWrite, MP4FileTypeMp4), MP4ErrNone);
            WriteAudioTrack(file.get(), c.bAac ? MP4CodecMpeg4Audio : MP4CodecAmrNarrowband, sizes);
            for (uint32_t i = 0; i < c.ui32GoodHints; ++i) {
                HintTrack(file.get(), 1);
            }
            RefusedHintTrack(file.get(), 1, c.ui16MaxPacketSize, c.refused);
            if (c.ui32GoodHints > 0) {
                ASSERT_EQ(file->CreateIsmaPresentation(0, 1), MP4ErrNone);
            }
            EXPECT_EQ(file->Close(), MP4ErrNone);
        }
        std::vector<TrackSummary> tracks = ReadTracks(strPath);
        // The media track, the hint tracks released and, with them, the
        // ISMA systems tracks; nothing of the refused one.
        ASSERT_EQ(tracks.size(), 1 + c.ui32GoodHints + (c.ui32GoodHints > 0 ? 2 : 0));
        EXPECT_EQ(tracks[0].iType, MP4TrackTypeAudio);
        EXPECT_EQ(tracks[0].ui32Samples, sizes.size());
        for (uint32_t i = 1; i <= c.ui32GoodHints; ++i) {
            EXPECT_EQ(tracks[i].iType, MP4TrackTypeHint);
        }
        ExpectFfprobeSizes(strPath, sizes);
    }
}

// A media track whose release is refused (here: no sample entry) cannot be
// described; it is given up at Close with its refused hint track, and the
// other tracks are written. A track object whose release was never tried
// still keeps Close from freeing the tree under it.
TEST(CloseFile, RefusedMediaTracksAreGivenUpObjectsStillOutAreNot)
{
    std::string strPath = TempPath("refused-media.mp4");
    const std::vector<uint32_t> sizes = {300, 310, 320, 330};
    {
        FilePtr file = NewFile();
        ASSERT_EQ(file->Open(strPath.c_str(), MP4FileModeWrite, MP4FileTypeMp4), MP4ErrNone);
        WriteAacTrack(file.get(), sizes);
        CMp4Track* pVideo = nullptr;
        ASSERT_EQ(file->AddTrack(&pVideo), MP4ErrNone);
        ASSERT_EQ(pVideo->SetMediaType(MP4TrackTypeVideo), MP4ErrNone);
        ASSERT_EQ(pVideo->SetTimeScale(1000), MP4ErrNone);
        const uint8_t aui8Frame[100] = {};
        for (uint64_t t = 0; t < 5; ++t) {
            ASSERT_EQ(pVideo->WriteSample(aui8Frame, sizeof(aui8Frame), t * 40, t * 40, 1),
                      MP4ErrNone);
        }
        EXPECT_EQ(file->ReleaseTrack(pVideo), MP4ErrNotAvailable);
        RefusedHintTrack(file.get(), 2, 1450, MP4ErrInvalidState);
        uint32_t ui32AudioHint = HintTrack(file.get(), 1);
        ASSERT_EQ(file->CreateIsmaPresentation(0, 1), MP4ErrNone);

        // Not tried: Close refuses and writes nothing.
        CMp4Track* pOut = nullptr;
        ASSERT_EQ(file->GetTrack(1, &pOut), MP4ErrNone);
        uint64_t ui64Before = std::filesystem::file_size(strPath);
        EXPECT_EQ(file->Close(), MP4ErrInvalidState);
        EXPECT_EQ(std::filesystem::file_size(strPath), ui64Before);
        ASSERT_EQ(file->ReleaseTrack(pOut), MP4ErrNone);
        EXPECT_EQ(file->Close(), MP4ErrNone);
        EXPECT_EQ(ui32AudioHint, 4u);
    }
    std::vector<TrackSummary> tracks = ReadTracks(strPath);
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks[0].iType, MP4TrackTypeAudio);
    EXPECT_EQ(tracks[0].ui32Samples, sizes.size());
    // IDs stay as they were given: the hint track of the audio is track 4.
    EXPECT_EQ(tracks[1].iType, MP4TrackTypeHint);
    EXPECT_EQ(tracks[1].ui32TrackId, 4u);
    EXPECT_EQ(tracks[2].iType, MP4TrackTypeObjectDescriptor);
    EXPECT_EQ(tracks[3].iType, MP4TrackTypeSceneDescription);
    ExpectFfprobeSizes(strPath, sizes);
    // The hint track's SDP and the session lines came through.
    FilePtr file = NewFile();
    ASSERT_EQ(file->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    std::vector<char> sdp(4096);
    ASSERT_EQ(file->GetMovieSdp(sdp.data(), uint32_t(sdp.size())), MP4ErrNone);
    EXPECT_NE(std::string(sdp.data()).find("a=mpeg4-iod:"), std::string::npos);
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(file->GetHintTrack(2, &pHint), MP4ErrNone);
    ASSERT_EQ(pHint->GetSdp(sdp.data(), uint32_t(sdp.size())), MP4ErrNone);
    EXPECT_NE(std::string(sdp.data()).find("a=rtpmap:"), std::string::npos);
    EXPECT_EQ(file->ReleaseHintTrack(pHint), MP4ErrNone);
    EXPECT_EQ(file->Close(), MP4ErrNone);
}

// Destroying the file frees what the client still holds: refused track and
// hint track objects, and one never given back (LeakSanitizer watches).
TEST(CloseFile, DestroyingTheFileFreesTheObjectsLeft)
{
    FilePtr file = NewFile();
    ASSERT_EQ(file->Open(TempPath("destroyed.mp4").c_str(), MP4FileModeWrite, MP4FileTypeMp4),
              MP4ErrNone);
    WriteAacTrack(file.get(), {100, 9000, 100});
    RefusedHintTrack(file.get(), 1, 1450, MP4ErrInvalidParameter);
    CMp4Track* pRefused = nullptr;
    ASSERT_EQ(file->AddTrack(&pRefused), MP4ErrNone);
    ASSERT_EQ(pRefused->SetMediaType(MP4TrackTypeVideo), MP4ErrNone);
    const uint8_t aui8Frame[64] = {};
    ASSERT_EQ(pRefused->WriteSample(aui8Frame, sizeof(aui8Frame), 0, 0, 1), MP4ErrNone);
    EXPECT_EQ(file->ReleaseTrack(pRefused), MP4ErrTimeOrder);
    CMp4Track* pKept = nullptr;
    ASSERT_EQ(file->AddTrack(&pKept), MP4ErrNone);
    ASSERT_EQ(pKept->SetMediaType(MP4TrackTypeAudio), MP4ErrNone);
}

// A hinted MP4 whose ISMA presentation cannot exist never closed. Now
// CreateIsmaPresentation refuses up front, adding nothing, what Close could
// not build; Close answers 19 only while a presentation could still be made,
// and otherwise writes the file without the systems layer.
TEST(CloseFile, HintedMp4WithoutAPossiblePresentationClosesWithoutIsma)
{
    struct Case {
        const char* pszFixture;
        uint32_t ui32Video, ui32Audio;  // what CreateIsmaPresentation is asked first
        MP4Err firstTry;
        MP4Err closeBefore;      // Close after the first try
        uint32_t ui32AudioOnly;  // then: a presentation of this audio track alone
        bool bIsmaLines;
    };
    const Case kCases[] = {
        // H.263 and AMR: no MPEG-4 stream at all.
        {"h263-amrnb.3gp", 0, 0, MP4ErrNotAvailable, MP4ErrNone, 0, false},
        {"h263-amrnb.3gp", 1, 2, MP4ErrNotAvailable, MP4ErrNone, 0, false},
        // A video configuration of 175 bytes passes the 255 characters of the
        // OD data URL; the AAC beside it fits.
        {"long-config.mp4", 1, 0, MP4ErrInvalidParameter, MP4ErrNoSystemsTracks, 2, true},
        {"long-config.mp4", 1, 2, MP4ErrInvalidParameter, MP4ErrNoSystemsTracks, 2, true},
        // Plain AAC: the client may still make its presentation.
        {"aac-stereo-22050.m4a", 9, 9, MP4ErrNotAvailable, MP4ErrNoSystemsTracks, 1, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pszFixture) + " " + std::to_string(c.ui32Video) + "," +
                     std::to_string(c.ui32Audio));
        std::string strPath;
        uint32_t ui32MediaTracks = 0;
        {
            hinttest::CWrittenCopy copy(c.pszFixture, "isma-impossible.mp4", MP4FileTypeMp4);
            strPath = copy.Path();
            ASSERT_EQ(copy.File()->GetTrackCount(&ui32MediaTracks), MP4ErrNone);
            for (uint32_t i = 1; i <= ui32MediaTracks; ++i) {
                copy.Hint(i, 1450);
            }
            uint32_t ui32Before = 0, ui32After = 0;
            ASSERT_EQ(copy.File()->GetTrackCount(&ui32Before), MP4ErrNone);
            EXPECT_EQ(copy.File()->CreateIsmaPresentation(c.ui32Video, c.ui32Audio), c.firstTry);
            ASSERT_EQ(copy.File()->GetTrackCount(&ui32After), MP4ErrNone);
            EXPECT_EQ(ui32After, ui32Before);
            EXPECT_EQ(copy.File()->Close(), c.closeBefore);
            if (c.closeBefore != MP4ErrNone) {
                ASSERT_EQ(copy.File()->CreateIsmaPresentation(0, c.ui32AudioOnly), MP4ErrNone);
                EXPECT_EQ(copy.File()->Close(), MP4ErrNone);
            }
        }
        FilePtr file = NewFile();
        ASSERT_EQ(file->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
        uint32_t ui32Tracks = 0;
        ASSERT_EQ(file->GetTrackCount(&ui32Tracks), MP4ErrNone);
        EXPECT_EQ(ui32Tracks, 2 * ui32MediaTracks + (c.bIsmaLines ? 2 : 0));
        std::vector<char> sdp(8192);
        MP4Err err = file->GetMovieSdp(sdp.data(), uint32_t(sdp.size()));
        EXPECT_EQ(
            err == MP4ErrNone && std::string(sdp.data()).find("a=mpeg4-iod:") != std::string::npos,
            c.bIsmaLines);
        // Without the layer the initial object descriptor names no stream:
        // its ID, flags and five profile levels only.
        CBox* pIods = nullptr;
        CContainerBox* pMovie = nullptr;
        CBox* pBox = nullptr;
        ASSERT_EQ(static_cast<CMp4FileImpl*>(file.get())
                      ->GetBoxList()
                      ->FindBox(Mp4FourCC("moov"), &pBox, 1),
                  MP4ErrNone);
        pMovie = static_cast<CContainerBox*>(pBox);
        ASSERT_EQ(pMovie->FindChild(Mp4FourCC("iods"), &pIods, 1), MP4ErrNone);
        CInitialObjectDescriptor* pIod = nullptr;
        ASSERT_EQ(static_cast<CObjectDescriptorBox*>(pIods)->GetInitialObjectDescriptor(&pIod),
                  MP4ErrNone);
        uint32_t ui32Size = 0, ui32Header = 0;
        ASSERT_EQ(pIod->GetSize(&ui32Size, &ui32Header), MP4ErrNone);
        EXPECT_EQ(ui32Size == 7, !c.bIsmaLines) << ui32Size;
        // Every hint track kept its SDP.
        for (uint32_t i = ui32MediaTracks + 1; i <= 2 * ui32MediaTracks; ++i) {
            CMp4RtpHintTrack* pHint = nullptr;
            ASSERT_EQ(file->GetHintTrack(i, &pHint), MP4ErrNone);
            EXPECT_EQ(pHint->GetSdp(sdp.data(), uint32_t(sdp.size())), MP4ErrNone);
            EXPECT_EQ(file->ReleaseHintTrack(pHint), MP4ErrNone);
        }
        EXPECT_EQ(file->Close(), MP4ErrNone);
        if (HaveFfprobe()) {
            std::string strName = c.pszFixture;
            strName = strName.substr(0, strName.find('.'));
            std::vector<std::vector<ProbePacket>> packets = ProbeFilePackets(strPath);
            ASSERT_GE(packets.size(), ui32MediaTracks);
            for (uint32_t n = 0; n < ui32MediaTracks; ++n) {
                std::vector<ProbePacket> expected = ReadProbePackets(strName, n);
                ASSERT_EQ(packets[n].size(), expected.size()) << n;
                for (size_t i = 0; i < expected.size(); ++i) {
                    EXPECT_EQ(packets[n][i].strMd5, expected[i].strMd5) << n << " " << i;
                }
            }
        }
    }
}

// A movie box that cannot be written (an "mp4s" entry on a video track has
// no SL configuration to write) failed Close after part of it was written.
// Close now writes it into memory first: the failure comes before any byte
// of the movie box, and a retry meets the same file.
TEST(CloseFile, AMovieBoxThatCannotBeWrittenFailsBeforeAnyByte)
{
    std::string strPath = TempPath("unwritable-moov.mp4");
    FilePtr file = NewFile();
    ASSERT_EQ(file->Open(strPath.c_str(), MP4FileModeWrite, MP4FileTypeMp4), MP4ErrNone);
    WriteAacTrack(file.get(), {200, 200});
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(file->AddTrack(&pTrack), MP4ErrNone);
    ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeVideo), MP4ErrNone);
    ASSERT_EQ(pTrack->SetTimeScale(1000), MP4ErrNone);
    ASSERT_EQ(static_cast<CMp4TrackImpl*>(pTrack)->SetSystemsEntry(), MP4ErrNone);
    const uint8_t aui8Sample[8] = {};
    ASSERT_EQ(pTrack->WriteSample(aui8Sample, 8, 0, 0, 1), MP4ErrNone);
    ASSERT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    // No payload format for it either: the hint track is refused and goes.
    RefusedHintTrack(file.get(), 2, 1450, MP4ErrInvalidState);
    // The media data as it stands: its header is fixed once Close can write.
    uint64_t ui64Before = std::filesystem::file_size(strPath);
    Bytes before = ReadFileBytes(strPath);
    for (int iTry = 0; iTry < 2; ++iTry) {
        EXPECT_EQ(file->Close(), MP4ErrBadDescriptor);
        EXPECT_EQ(std::filesystem::file_size(strPath), ui64Before);
        EXPECT_EQ(ReadFileBytes(strPath), before);
    }
    // The hint track was given up before the movie box failed: the track
    // numbers have a gap now, and no new track is numbered into it.
    CMp4Track* pAdded = nullptr;
    EXPECT_EQ(file->AddTrack(&pAdded), MP4ErrInvalidState);
    EXPECT_EQ(pAdded, nullptr);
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
    // A track whose chunk could not be written is given up at Close, and
    // nothing is left to describe: the lost bytes still fail the Close.
    {
        FilePtr file = NewFile();
        ASSERT_EQ(file->Open("/dev/full", MP4FileModeWrite, MP4FileTypeMp4), MP4ErrNone);
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->AddTrack(&pTrack), MP4ErrNone);
        ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeAudio), MP4ErrNone);
        ASSERT_EQ(pTrack->SetTimeScale(8000), MP4ErrNone);
        static const uint8_t kConfig[] = {0x15, 0x88};
        ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, kConfig, 2, MP4CodecMpeg4Audio), MP4ErrNone);
        // Larger than the stream's buffer: written when the chunk is.
        Bytes sample(300000, 1);
        ASSERT_EQ(pTrack->WriteSample(sample.data(), uint32_t(sample.size()), 0, 0, 1), MP4ErrNone);
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrFileIo);
        EXPECT_EQ(file->Close(), MP4ErrFileIo);
    }
}

}  // namespace
