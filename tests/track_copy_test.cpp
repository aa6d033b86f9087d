// The operations that copy a movie as it is: samples by duration and signed
// offset, sample descriptions of any codec as bytes, the edit list, header
// fields, handler, whole boxes, the sync table and chunks of a track; the
// brands, header and boxes of the movie. Each is written into a new file,
// read back through the interface, and checked against what was given and,
// where it shows, against ffprobe.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "interface/mp4kit.h"

namespace {

// A file object open on a path, its tracks given back and the object
// destroyed when the test is done with it.
class Movie {
public:
    // Opens the file as part of construction. EXPECT is used instead of ASSERT because gtest's
    // ASSERT macros return from the function, which a constructor does not allow. The result of
    // Open is kept so that the destructor closes only a file that was really opened.
    Movie(const std::string& strPath, MP4FileMode iMode, MP4FileType iType = MP4FileTypeMp4)
    {
        EXPECT_EQ(CMp4File::createInstance(&m_pFile), MP4ErrNone);
        m_openResult = m_pFile->Open(strPath.c_str(), iMode, iType);
        EXPECT_EQ(m_openResult, MP4ErrNone) << strPath;
    }
    // A copy would hold the same file pointer and track list, so both objects would give back the
    // same tracks and destroy the same file.
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;
    // The order matters: tracks go back to the file while it still exists, then the file is
    // closed, then the instance is destroyed. The result of this Close is dropped, so a test that
    // cares whether the file was finished calls Close() itself first.
    ~Movie()
    {
        Release();
        if (m_openResult == MP4ErrNone) {
            (void)m_pFile->Close();
        }
        (void)CMp4File::destroyInstance(&m_pFile);
    }
    // Reaches the library's file object for calls that have no wrapper here. Mind the difference
    // between `movie.Close()`, which gives the tracks back first, and `movie->Close()`, which
    // would go straight to the library and leave m_openResult unchanged.
    CMp4File* operator->() { return m_pFile; }
    // Indices start at 1, as the tests use them. The pointer is noted in m_tracks and is good
    // until Release(), so callers must not release it themselves.
    CMp4Track* Track(uint32_t ui32Index)
    {
        CMp4Track* pTrack = nullptr;
        EXPECT_EQ(m_pFile->GetTrack(ui32Index, &pTrack), MP4ErrNone);
        m_tracks.push_back(pTrack);
        return pTrack;
    }
    CMp4Track* NewTrack()
    {
        CMp4Track* pTrack = nullptr;
        EXPECT_EQ(m_pFile->AddTrack(&pTrack), MP4ErrNone);
        m_tracks.push_back(pTrack);
        return pTrack;
    }
    // Gives every track back (finishing those being written).
    void Release()
    {
        for (CMp4Track* pTrack : m_tracks) {
            EXPECT_EQ(m_pFile->ReleaseTrack(pTrack), MP4ErrNone);
        }
        // With the list emptied, a second Release() does nothing. That is what lets Close() and
        // then the destructor both call it without giving a track back twice.
        m_tracks.clear();
    }
    // Returns the library's result so that tests can assert on it. If closing fails, m_openResult
    // stays as it was and the destructor tries once more.
    MP4Err Close()
    {
        Release();
        MP4Err err = m_pFile->Close();
        if (err == MP4ErrNone) {
            // Any value other than MP4ErrNone marks the file as not open; this is also the
            // member's initial value.
            m_openResult = MP4ErrNotAvailable;
        }
        return err;
    }

private:
    CMp4File* m_pFile = nullptr;
    MP4Err m_openResult = MP4ErrNotAvailable;
    // Pointers handed out by Track() and NewTrack() and still to be given back. The memory belongs
    // to the library.
    std::vector<CMp4Track*> m_tracks;
};

// Whatever a size-then-bytes getter hands out.
template <typename Getter>
Bytes BytesOf(Getter get, MP4Err* pErr = nullptr)
{
    // The getter is called twice. With no room and no buffer it reports MP4ErrBufferTooSmall and
    // the size it needs; the second call then fills a buffer of exactly that size. Any other first
    // result, success included, ends the matter with empty bytes.
    uint32_t ui32Size = 0;
    MP4Err err = get(0, &ui32Size, nullptr);
    Bytes bytes;
    if (err == MP4ErrBufferTooSmall) {
        bytes.resize(ui32Size);
        // The size goes in by value as the room available and comes back through the pointer as
        // the size used, so one variable can serve both.
        err = get(ui32Size, &ui32Size, bytes.data());
    }
    // A caller that expects an error passes pErr and judges the result itself. Without it, any
    // final error fails the running test, though the bytes are still returned.
    if (pErr != nullptr) {
        *pErr = err;
    } else {
        EXPECT_EQ(err, MP4ErrNone);
    }
    return bytes;
}

Bytes Description(CMp4Track* pTrack, uint32_t ui32Index)
{
    // Binds the track and the index so that BytesOf sees only the three arguments it varies: room,
    // size and buffer.
    return BytesOf([&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
        return pTrack->GetSampleDescription(ui32Index, ui32Room, pui32Size, pBuffer);
    });
}

// A new audio track that the tests fill; "soun" with an "smhd".
CMp4Track* NewAudioTrack(Movie* pMovie, uint32_t ui32TimeScale)
{
    // Only type and time scale are set here. The caller still has to supply a sample description,
    // through SetAudioParameters or SetSampleDescription, before appending samples.
    CMp4Track* pTrack = pMovie->NewTrack();
    EXPECT_EQ(pTrack->SetMediaType(MP4TrackTypeAudio), MP4ErrNone);
    EXPECT_EQ(pTrack->SetTimeScale(ui32TimeScale), MP4ErrNone);
    return pTrack;
}

// The content is arbitrary and is not decoded. The length counts: several calls pass a plain 8 for
// it, and the chunk test expects neighbouring samples to lie 8 bytes apart.
const Bytes kSample = {1, 2, 3, 4, 5, 6, 7, 8};

// ---------------------------------------------------------------------------
// Samples

TEST(TrackCopy, SamplesKeepTheirDurationsAndSignedOffsets)
{
    // One row holds what is given to AppendSample, and the same row is what the reader must return
    // for that sample.
    struct Written {
        uint32_t ui32Duration;
        int64_t i64Offset;
        uint32_t bSync;
    };
    // A duration of 0, offsets below 0, and a last sample shorter than the
    // others: what a table of times written by WriteSample cannot say.
    const Written kSamples[] = {
        {1024, 0, 1}, {1024, -512, 0}, {0, 2048, 0}, {1024, 0, 1}, {680, -1024, 0}};
    std::string strPath = TempPath("copy-samples.mp4");
    {
        // The writer lives in its own block so that it is gone before the same path is opened for
        // reading.
        Movie movie(strPath, MP4FileModeWrite);
        CMp4Track* pTrack = NewAudioTrack(&movie, 48000);
        ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, nullptr, 0, MP4CodecMpeg4Audio), MP4ErrNone);
        for (const Written& w : kSamples) {
            ASSERT_EQ(pTrack->AppendSample(kSample.data(), uint32_t(kSample.size()), w.ui32Duration,
                                           w.i64Offset, w.bSync),
                      MP4ErrNone);
        }
        // One way of writing per track.
        EXPECT_EQ(pTrack->WriteSample(kSample.data(), uint32_t(kSample.size()), 100000, 100000, 1),
                  MP4ErrInvalidState);
        // Getters of single samples are for tracks being read.
        uint32_t ui32Duration = 0;
        // On a track being written this getter is refused with MP4ErrInvalidState. Further down,
        // writing to a track being read gives MP4ErrNotAvailable instead, so the two errors are
        // not interchangeable.
        EXPECT_EQ(pTrack->GetSampleDuration(1, &ui32Duration), MP4ErrInvalidState);
        ASSERT_EQ(movie.Close(), MP4ErrNone);
    }
    Movie movie(strPath, MP4FileModeRead);
    CMp4Track* pTrack = movie.Track(1);
    uint32_t ui32Count = 0;
    ASSERT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    ASSERT_EQ(ui32Count, 5u);
    // Decode times are not stored per sample but follow from the durations before them. For these
    // rows they are 0, 1024, 2048, 2048 and 3072: samples 3 and 4 share a time because sample 3
    // lasts 0.
    uint64_t ui64Decode = 0;
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        SCOPED_TRACE(n);
        const Written& w = kSamples[n - 1];
        uint32_t ui32Duration = 0, bSync = 0;
        int64_t i64Offset = 0;
        uint64_t ui64Time = 0;
        ASSERT_EQ(pTrack->GetSampleDuration(n, &ui32Duration), MP4ErrNone);
        // The offset is added to the decode time, so a negative one shows a sample earlier than it
        // is decoded: sample 2 at 1024 - 512 = 512, sample 5 at 3072 - 1024 = 2048.
        ASSERT_EQ(pTrack->GetSampleCompositionOffset(n, &i64Offset), MP4ErrNone);
        ASSERT_EQ(pTrack->IsSyncSample(n, &bSync), MP4ErrNone);
        ASSERT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Time), MP4ErrNone);
        EXPECT_EQ(ui32Duration, w.ui32Duration);
        EXPECT_EQ(i64Offset, w.i64Offset);
        EXPECT_EQ(bSync, w.bSync);
        EXPECT_EQ(ui64Time, ui64Decode);
        // Added after the check, so that each sample is compared with the sum of the durations
        // before it, not including its own.
        ui64Decode += w.ui32Duration;
    }
    uint64_t ui64Duration = 0;
    ASSERT_EQ(pTrack->GetMediaDuration(&ui64Duration), MP4ErrNone);
    // The sum of all five durations, 3752. The sample of duration 0 adds nothing, and the offsets
    // have no part in it.
    EXPECT_EQ(ui64Duration, 1024u * 3 + 680);
    uint32_t ui32Duration = 0;
    // Index 0 is invalid in itself, as counting starts at 1, while 6 is a well-formed index with
    // no sample behind it; the errors tell the two apart.
    EXPECT_EQ(pTrack->GetSampleDuration(0, &ui32Duration), MP4ErrInvalidIndex);
    EXPECT_EQ(pTrack->GetSampleDuration(6, &ui32Duration), MP4ErrNotAvailable);
    EXPECT_EQ(pTrack->AppendSample(kSample.data(), 8, 1, 0, 1), MP4ErrNotAvailable)
        << "a track being read takes no samples";
}

// The composition offset table holds 32-bit values that are either all unsigned or all signed,
// depending on its version. A track's offsets must therefore all fit 0 to 2^32 - 1 or all fit
// -2^31 to 2^31 - 1, and a sample that would break both is refused when appended.
TEST(TrackCopy, OffsetsThatNoOffsetTableCanHoldAreRefused)
{
    struct Case {
        const char* pszName;
        int64_t i64First;
        int64_t i64Second;
        // The first sample of each case must be accepted, since alone it fits one of the two
        // ranges. Only the second decides the case.
        MP4Err expected;  // of the second sample
    };
    // In the first two cases each offset is fine alone but no single range holds both: -1 needs
    // the signed form, 2^31 the unsigned one. The next two fit neither form. The last two sit
    // exactly on a limit: 2^32 - 1 beside 0 is still unsigned, and -2^31 beside 7 is still signed.
    const Case kCases[] = {
        {"negative after one of 2^31", INT64_C(0x80000000), -1, MP4ErrTimeOrder},
        {"2^31 after a negative one", -1, INT64_C(0x80000000), MP4ErrTimeOrder},
        {"below -2^31", 0, INT64_C(-0x80000001), MP4ErrTimeOrder},
        {"2^32", 0, INT64_C(0x100000000), MP4ErrTimeOrder},
        {"the largest unsigned one", 0, INT64_C(0xFFFFFFFF), MP4ErrNone},
        {"the least signed one", 7, INT64_C(-0x80000000), MP4ErrNone},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Movie movie(TempPath("copy-offsets.mp4"), MP4FileModeWrite);
        CMp4Track* pTrack = NewAudioTrack(&movie, 1000);
        ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, nullptr, 0, MP4CodecMpeg4Audio), MP4ErrNone);
        ASSERT_EQ(pTrack->AppendSample(kSample.data(), 8, 10, c.i64First, 1), MP4ErrNone);
        // The sample after this one has offset 0, which fits both forms. It can only fail if the
        // refused sample left something behind.
        EXPECT_EQ(pTrack->AppendSample(kSample.data(), 8, 10, c.i64Second, 1), c.expected);
        // A refused sample leaves the track as it was.
        EXPECT_EQ(pTrack->AppendSample(kSample.data(), 8, 10, 0, 1), MP4ErrNone);
    }
}

// ---------------------------------------------------------------------------
// Sample descriptions

TEST(TrackCopy, SampleDescriptionsOfAnyCodecGoInAndOutAsBytes)
{
    // Declared outside the block so that the entries outlive the files they are read from.
    Bytes opus, aac;
    {
        Movie source(FixturePath("opus.mp4"), MP4FileModeRead);
        CMp4Track* pOpus = source.Track(1);
        uint32_t ui32Count = 0, ui32Type = 0;
        ASSERT_EQ(pOpus->GetSampleDescriptionCount(&ui32Count), MP4ErrNone);
        EXPECT_EQ(ui32Count, 1u);
        ASSERT_EQ(pOpus->GetSampleDescriptionType(1, &ui32Type), MP4ErrNone);
        EXPECT_EQ(ui32Type, Mp4FourCC("Opus"));
        opus = Description(pOpus, 1);
        // The entry as it stands in the file.
        Bytes file = ReadFileBytes(FixturePath("opus.mp4"));
        // Finding the entry as one unbroken run in the raw file shows that the getter returned the
        // stored bytes, not an entry rebuilt from parsed fields.
        EXPECT_NE(std::search(file.begin(), file.end(), opus.begin(), opus.end()), file.end());
        // The fixture has one description, so index 2 is the first that does not exist.
        MP4Err err = MP4ErrNone;
        (void)BytesOf(
            [&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
                return pOpus->GetSampleDescription(2, ui32Room, pui32Size, pBuffer);
            },
            &err);
        EXPECT_EQ(err, MP4ErrNotAvailable);
        Movie aacSource(FixturePath("mp4v-aac.mp4"), MP4FileModeRead);
        aac = Description(aacSource.Track(2), 1);
    }
    std::string strPath = TempPath("copy-descriptions.mp4");
    {
        Movie movie(strPath, MP4FileModeWrite);
        CMp4Track* pTrack = NewAudioTrack(&movie, 48000);
        // The size field says 9 while only 8 bytes are given, so the box claims more than its
        // buffer holds.
        const Bytes kNotABox = {0, 0, 0, 9, 'O', 'p', 'u', 's'};
        EXPECT_EQ(pTrack->SetSampleDescription(0, opus.data(), uint32_t(opus.size())),
                  MP4ErrInvalidIndex);
        // Entries can be replaced or added at the end, but not with a gap: index 2 is refused
        // while there is no entry 1, and accepted below once there is.
        EXPECT_EQ(pTrack->SetSampleDescription(2, opus.data(), uint32_t(opus.size())),
                  MP4ErrInvalidParameter);
        EXPECT_EQ(pTrack->SetSampleDescription(1, kNotABox.data(), uint32_t(kNotABox.size())),
                  MP4ErrBadBoxSize);
        // After the four calls from here on, the list is Opus, Opus, AAC: AAC goes in first, Opus
        // second, the first becomes Opus, and AAC is added as third.
        ASSERT_EQ(pTrack->SetSampleDescription(1, aac.data(), uint32_t(aac.size())), MP4ErrNone);
        ASSERT_EQ(pTrack->SetSampleDescription(2, opus.data(), uint32_t(opus.size())), MP4ErrNone);
        // The first entry replaced: an entry of a codec the library does not
        // model serves as the track's first.
        ASSERT_EQ(pTrack->SetSampleDescription(1, opus.data(), uint32_t(opus.size())), MP4ErrNone);
        ASSERT_EQ(pTrack->SetSampleDescription(3, aac.data(), uint32_t(aac.size())), MP4ErrNone);
        // Only entries that exist can be chosen, and there are three.
        EXPECT_EQ(pTrack->SetSampleDescriptionIndex(4), MP4ErrInvalidParameter);
        EXPECT_EQ(pTrack->SetSampleDescriptionIndex(0), MP4ErrInvalidIndex);
        // Samples 1-2 with entry 1, 3 with entry 3, 4-5 with entry 2.
        for (uint32_t ui32Index : {1u, 1u, 3u, 2u, 2u}) {
            // The choice holds for samples appended after it, so it must come before AppendSample.
            // The file format assigns descriptions to chunks, not samples, so a change of entry
            // also means a new chunk. Going from 3 back to 2 checks that the order of use need not
            // follow the order of the list.
            ASSERT_EQ(pTrack->SetSampleDescriptionIndex(ui32Index), MP4ErrNone);
            ASSERT_EQ(pTrack->AppendSample(kSample.data(), 8, 960, 0, 1), MP4ErrNone);
        }
        ASSERT_EQ(movie.Close(), MP4ErrNone);
    }
    Movie movie(strPath, MP4FileModeRead);
    CMp4Track* pTrack = movie.Track(1);
    EXPECT_EQ(Description(pTrack, 1), opus);
    EXPECT_EQ(Description(pTrack, 2), opus);
    // Given whole, the AAC entry keeps its bit rates (not recomputed from
    // these samples) and its descriptor's coding as FFmpeg wrote it.
    EXPECT_EQ(Description(pTrack, 3), aac);
    uint8_t ui8Object = 0, ui8Stream = 0;
    uint32_t ui32Buffer = 0, ui32Max = 0, ui32Average = 0;
    // The rates must be those of the source file. Worked out from this track they would be far
    // lower: 8 bytes every 960 ticks at 48000 is 50 samples a second, or 3200 bits per second.
    ASSERT_EQ(pTrack->GetEsConfig(3, &ui8Object, &ui8Stream, &ui32Buffer, &ui32Max, &ui32Average),
              MP4ErrNone);
    EXPECT_EQ(ui8Object, 0x40);
    EXPECT_EQ(ui8Stream, 5);
    EXPECT_EQ(ui32Max, 24686u);
    EXPECT_EQ(ui32Average, 24686u);
    // Entry 1 is Opus and has no such configuration to read.
    EXPECT_EQ(pTrack->GetEsConfig(1, &ui8Object, &ui8Stream, &ui32Buffer, &ui32Max, &ui32Average),
              MP4ErrNotAvailable);
    // Starts as a real codec so that the check below proves the call sets MP4CodecUnknown even
    // though it returns an error.
    MP4CodecType iCodec = MP4CodecMpeg4Audio;
    EXPECT_EQ(pTrack->GetCodecType(&iCodec), MP4ErrNotAvailable);
    EXPECT_EQ(iCodec, MP4CodecUnknown);
    // The same sequence as was passed to SetSampleDescriptionIndex while writing.
    const uint32_t kIndices[] = {1, 1, 3, 2, 2};
    for (uint32_t n = 1; n <= 5; ++n) {
        uint32_t ui32Index = 0;
        ASSERT_EQ(pTrack->GetSampleDescriptionIndex(n, &ui32Index), MP4ErrNone);
        EXPECT_EQ(ui32Index, kIndices[n - 1]) << n;
    }
}

// GStreamer's muxer gives the second half of this track a new description.
TEST(TrackCopy, TheDescriptionOfEverySampleAsTheFileSays)
{
    Movie movie(FixturePath("gst-multi-stsd.mp4"), MP4FileModeRead);
    CMp4Track* pTrack = movie.Track(1);
    uint32_t ui32Count = 0;
    ASSERT_EQ(pTrack->GetSampleDescriptionCount(&ui32Count), MP4ErrNone);
    ASSERT_EQ(ui32Count, 2u);
    // "stsc": 5 samples in chunk 1 (description 1), 7 in chunk 2 (2); the
    // last entry runs on past the 12 samples there are.
    for (uint32_t n = 1; n <= 12; ++n) {
        uint32_t ui32Index = 0, ui32Chunk = 0, ui32Following = 0;
        uint64_t ui64Offset = 0;
        ASSERT_EQ(pTrack->GetSampleDescriptionIndex(n, &ui32Index), MP4ErrNone);
        ASSERT_EQ(pTrack->GetSampleChunk(n, &ui32Chunk, &ui64Offset, &ui32Following), MP4ErrNone);
        EXPECT_EQ(ui32Index, n <= 5 ? 1u : 2u) << n;
        EXPECT_EQ(ui32Chunk, n <= 5 ? 1u : 2u) << n;
        // The count includes the sample itself. In the first chunk that gives 5 for sample 1 and 1
        // for sample 5; in the second, 7 for sample 6 and 1 for sample 12.
        EXPECT_EQ(ui32Following, n <= 5 ? 6 - n : 13 - n) << n;
    }
}

// What GetSampleChunk says follows a sample in its chunk is what the chunk
// numbers of the samples after it say, in tables and in movie fragments.
TEST(TrackCopy, TheSamplesThatFollowInAChunk)
{
    for (const char* pszFixture :
         {"gst-multi-stsd.mp4", "fragmented.mp4", "frag-moov-samples.mp4"}) {
        SCOPED_TRACE(pszFixture);
        Movie movie(FixturePath(pszFixture), MP4FileModeRead);
        uint32_t ui32Tracks = 0;
        ASSERT_EQ(movie->GetTrackCount(&ui32Tracks), MP4ErrNone);
        for (uint32_t ui32Track = 1; ui32Track <= ui32Tracks; ++ui32Track) {
            CMp4Track* pTrack = movie.Track(ui32Track);
            uint32_t ui32Count = 0;
            ASSERT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
            // One element more than there are samples, so that sample numbers serve directly as
            // indices; element 0 is unused.
            std::vector<uint32_t> chunks(ui32Count + 1), following(ui32Count + 1);
            for (uint32_t n = 1; n <= ui32Count; ++n) {
                // All chunk numbers are gathered before any are compared, because the check for a
                // sample looks at those after it. The offset is not wanted here and its pointer
                // may be null.
                ASSERT_EQ(pTrack->GetSampleChunk(n, &chunks[n], nullptr, &following[n]),
                          MP4ErrNone);
            }
            for (uint32_t n = 1; n <= ui32Count; ++n) {
                uint32_t ui32Same = 1;
                // Starts at 1 for the sample itself and stops at the first different chunk or at
                // the end of the track. The bound is tested first, so the vector is not read past
                // its end.
                while (n + ui32Same <= ui32Count && chunks[n + ui32Same] == chunks[n]) {
                    ++ui32Same;
                }
                EXPECT_EQ(following[n], ui32Same) << "track " << ui32Track << ", sample " << n;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Presentation and headers

TEST(TrackCopy, EditsHeadersAndHandlerComeBackAsGiven)
{
    struct Edit {
        // In the movie's time scale, as the format has it for edits, whereas the media time below
        // counts in the track's own time scale.
        uint64_t ui64Duration;
        // Where in the media the edit starts. -1 marks an empty edit, which shows nothing for its
        // duration.
        int64_t i64MediaTime;
        int16_t i16Integer;
        // The fraction counts in units of 1/65536, so an integer of 0 with 0x8000 is a rate of
        // 0.5. The field is signed, hence the cast in the table: the bits are kept although the
        // number reads as negative.
        int16_t i16Fraction;
    };
    // An empty edit, a normal one, one at half speed, one too long for 32
    // bits (the list then takes version 1).
    const Edit kEdits[] = {{500, -1, 1, 0},
                           {1000, 2048, 1, 0},
                           {200, 4096, 0, int16_t(0x8000)},
                           {UINT64_C(0x100000000), 0, 1, 0}};
    // A quarter turn. The first two columns are 16.16 fixed point, where 0x10000 is 1.0, and the
    // last is 2.30, where 0x40000000 is 1.0.
    const int32_t kMatrix[9] = {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
    const Bytes kName = Text("Core Media Text");  // no terminating zero
    std::string strPath = TempPath("copy-headers.mp4");
    {
        Movie movie(strPath, MP4FileModeWrite);
        CMp4Track* pTrack = movie.NewTrack();
        ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeVideo), MP4ErrNone);
        ASSERT_EQ(pTrack->SetTimeScale(12288), MP4ErrNone);
        ASSERT_EQ(pTrack->SetVideoParameters(176, 144, nullptr, 0, MP4CodecH263), MP4ErrNone);
        for (const Edit& e : kEdits) {
            ASSERT_EQ(pTrack->AddEdit(e.ui64Duration, e.i64MediaTime, e.i16Integer, e.i16Fraction),
                      MP4ErrNone);
        }
        // -1 is the only negative media time with a meaning. The count of 4 checked after reading
        // also shows that this refused edit was not added.
        EXPECT_EQ(pTrack->AddEdit(10, -2, 1, 0), MP4ErrInvalidParameter);
        // Times past 2^32 make the headers version 1.
        ASSERT_EQ(pTrack->SetTrackHeader(7, UINT64_C(0x123456789), 3, -1, 2, 0x100, kMatrix,
                                         192 << 16, 144 << 16),
                  MP4ErrNone);
        // The flags of a box have 24 bits and this value needs 25. The other arguments differ from
        // those given just before, so the checks after reading also show that a refused call
        // changes nothing.
        EXPECT_EQ(pTrack->SetTrackHeader(0x1000000, 0, 0, 0, 0, 0, nullptr, 0, 0),
                  MP4ErrInvalidParameter);
        // The modification time alone is past 32 bits, which is enough to need the wider header.
        // The language packs three letters into 5 bits each, counted from 0x60: 0x55C4 splits into
        // 21, 14 and 4, which is "und".
        ASSERT_EQ(pTrack->SetMediaHeader(5, UINT64_C(0x100000005), 0x55C4), MP4ErrNone);
        ASSERT_EQ(pTrack->SetHandler(Mp4FourCC("vide"), kName.data(), uint32_t(kName.size())),
                  MP4ErrNone);
        ASSERT_EQ(pTrack->AppendSample(kSample.data(), 8, 1024, 0, 1), MP4ErrNone);
        ASSERT_EQ(movie.Close(), MP4ErrNone);
    }
    Movie movie(strPath, MP4FileModeRead);
    CMp4Track* pTrack = movie.Track(1);
    uint32_t ui32Count = 0;
    ASSERT_EQ(pTrack->GetEditCount(&ui32Count), MP4ErrNone);
    ASSERT_EQ(ui32Count, 4u);
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        // Zeroed for each round, so that a field the getter leaves alone does not pass with the
        // previous edit's value.
        Edit e = {};
        ASSERT_EQ(
            pTrack->GetEdit(i, &e.ui64Duration, &e.i64MediaTime, &e.i16Integer, &e.i16Fraction),
            MP4ErrNone);
        EXPECT_EQ(e.ui64Duration, kEdits[i - 1].ui64Duration) << i;
        EXPECT_EQ(e.i64MediaTime, kEdits[i - 1].i64MediaTime) << i;
        EXPECT_EQ(e.i16Integer, kEdits[i - 1].i16Integer) << i;
        EXPECT_EQ(e.i16Fraction, kEdits[i - 1].i16Fraction) << i;
    }
    Edit e = {};
    EXPECT_EQ(pTrack->GetEdit(5, &e.ui64Duration, &e.i64MediaTime, &e.i16Integer, &e.i16Fraction),
              MP4ErrNotAvailable);
    // Without a duration given, the track lasts as long as its edits.
    uint64_t ui64Duration = 0;
    ASSERT_EQ(pTrack->GetDuration(&ui64Duration), MP4ErrNone);
    // The sum is 4294968996, past 32 bits, so the track header has to carry the duration in its
    // wide form too. The single sample of 1024 ticks has no influence on it.
    EXPECT_EQ(ui64Duration, 500u + 1000 + 200 + UINT64_C(0x100000000));

    uint32_t ui32Flags = 0;
    uint64_t ui64Created = 0, ui64Modified = 0;
    int16_t i16Layer = 0, i16Group = 0, i16Volume = 0;
    int32_t ai32Matrix[9] = {};
    int32_t i32Width = 0, i32Height = 0;
    ASSERT_EQ(pTrack->GetTrackHeader(&ui32Flags, &ui64Created, &ui64Modified, &i16Layer, &i16Group,
                                     &i16Volume, ai32Matrix, &i32Width, &i32Height),
              MP4ErrNone);
    EXPECT_EQ(ui32Flags, 7u);
    EXPECT_EQ(ui64Created, UINT64_C(0x123456789));
    EXPECT_EQ(ui64Modified, 3u);
    EXPECT_EQ(i16Layer, -1);
    EXPECT_EQ(i16Group, 2);
    EXPECT_EQ(i16Volume, 0x100);
    EXPECT_EQ(memcmp(ai32Matrix, kMatrix, sizeof(kMatrix)), 0);
    // Width and height are 16.16 fixed point. 192 differs from the 176 given to
    // SetVideoParameters, so this shows that the size for display is kept apart from the coded
    // one.
    EXPECT_EQ(i32Width, 192 << 16);
    EXPECT_EQ(i32Height, 144 << 16);
    uint16_t ui16Language = 0;
    // The two time variables are used again. Their earlier values differ from those expected now,
    // so a call that left them alone would fail the checks.
    ASSERT_EQ(pTrack->GetMediaHeader(&ui64Created, &ui64Modified, &ui16Language), MP4ErrNone);
    EXPECT_EQ(ui64Created, 5u);
    EXPECT_EQ(ui64Modified, UINT64_C(0x100000005));
    EXPECT_EQ(ui16Language, 0x55C4);
    uint32_t ui32Handler = 0;
    Bytes name = BytesOf([&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
        // BytesOf runs this twice, and the handler type comes out beside the name through the
        // captured variable. It is valid only once BytesOf has returned.
        return pTrack->GetHandler(&ui32Handler, ui32Room, pui32Size, pBuffer);
    });
    EXPECT_EQ(ui32Handler, Mp4FourCC("vide"));
    EXPECT_EQ(name, kName);

    // A track being read keeps what it has.
    EXPECT_EQ(pTrack->AddEdit(1, 0, 1, 0), MP4ErrNotAvailable);
    EXPECT_EQ(pTrack->SetHandler(Mp4FourCC("soun"), nullptr, 0), MP4ErrNotAvailable);
    EXPECT_EQ(pTrack->SetTrackHeader(1, 0, 0, 0, 0, 0, nullptr, 0, 0), MP4ErrNotAvailable);
    // The library reading its own output could hide an error made the same way in both directions,
    // so another reader is asked where it is installed. Without ffprobe this part is passed over.
    if (HaveFfprobe()) {
        std::string strOut;
        ASSERT_EQ(RunCommand("ffprobe -v error -show_streams -of json '" + strPath + "'", &strOut,
                             nullptr),
                  0);
        nlohmann::json stream = nlohmann::json::parse(strOut)["streams"][0];
        EXPECT_EQ(stream["tags"]["handler_name"], "Core Media Text");
        EXPECT_EQ(stream["tags"]["language"], "und");
    }
}

// ---------------------------------------------------------------------------
// Boxes copied whole

TEST(TrackCopy, BoxesOfATrackGoInAndOutWhole)
{
    // FFmpeg's hint track: the "tref" to its media, "hmhd" and a "udta" with
    // the track's SDP and its statistics ("hinf", which no class models).
    Bytes tref, udta, hmhd;
    {
        Movie source(FixturePath("hinted.mp4"), MP4FileModeRead);
        // Track 3 of this fixture is the hint track.
        CMp4Track* pHint = source.Track(3);
        tref = BytesOf([&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
            return pHint->GetTrackReferenceBox(ui32Room, pui32Size, pBuffer);
        });
        udta = BytesOf([&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
            return pHint->GetUserDataBox(ui32Room, pui32Size, pBuffer);
        });
        hmhd = BytesOf([&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
            return pHint->GetMediaInformationHeaderBox(ui32Room, pui32Size, pBuffer);
        });
        Bytes file = ReadFileBytes(FixturePath("hinted.mp4"));
        for (const Bytes* pBox : {&tref, &udta, &hmhd}) {
            // A box header alone takes 8 bytes, so more than 8 means there is content and the
            // search below cannot match on a bare header.
            ASSERT_GT(pBox->size(), 8u);
            EXPECT_NE(std::search(file.begin(), file.end(), pBox->begin(), pBox->end()), file.end())
                << "as the file holds it";
        }
        MP4Err err = MP4ErrNone;
        (void)BytesOf(
            [&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
                return pHint->GetMetaBox(ui32Room, pui32Size, pBuffer);
            },
            &err);
        EXPECT_EQ(err, MP4ErrNotAvailable);
    }
    // The fixture has no such box in this track, so one is made up. It also serves below as a
    // well-formed box of the wrong type.
    const Bytes kMeta = MakeFullBox("meta", 0, 0, MakeBox("free", {1, 2, 3}));
    std::string strPath = TempPath("copy-boxes.mp4");
    {
        Movie movie(strPath, MP4FileModeWrite, MP4FileType3gp);
        CMp4Track* pTrack = movie.NewTrack();
        // SetMediaType is not called in this test: the kind of track follows from the type of the
        // header box given here.
        ASSERT_EQ(pTrack->SetMediaInformationHeaderBox(hmhd.data(), uint32_t(hmhd.size())),
                  MP4ErrNone);
        MP4TrackType iType = MP4TrackTypeUnknown;
        ASSERT_EQ(pTrack->GetMediaType(&iType), MP4ErrNone);
        EXPECT_EQ(iType, MP4TrackTypeHint) << "as the header says";
        // Two kinds of refusal are told apart: a complete box of the wrong type gives
        // MP4ErrInvalidStructure, here and in the next call, while a box one byte shorter than its
        // size field says gives MP4ErrBadBoxSize.
        EXPECT_EQ(pTrack->SetMediaInformationHeaderBox(kMeta.data(), uint32_t(kMeta.size())),
                  MP4ErrInvalidStructure);
        EXPECT_EQ(pTrack->SetUserDataBox(tref.data(), uint32_t(tref.size())),
                  MP4ErrInvalidStructure);
        EXPECT_EQ(pTrack->SetUserDataBox(udta.data(), uint32_t(udta.size() - 1)), MP4ErrBadBoxSize);
        ASSERT_EQ(pTrack->SetTrackReferenceBox(tref.data(), uint32_t(tref.size())), MP4ErrNone);
        ASSERT_EQ(pTrack->SetUserDataBox(udta.data(), uint32_t(udta.size())), MP4ErrNone);
        ASSERT_EQ(pTrack->SetMetaBox(kMeta.data(), uint32_t(kMeta.size())), MP4ErrNone);
        // Null with size 0 takes the box away. That it is really gone from the file is checked
        // after reading.
        ASSERT_EQ(pTrack->SetMetaBox(nullptr, 0), MP4ErrNone) << "removed again";
        ASSERT_EQ(pTrack->SetTimeScale(90000), MP4ErrNone);
        // A second reader on the fixture while the new file is still being written; the two are
        // independent. Description copies the entry into rtp, so nothing written depends on the
        // source staying open.
        Movie source(FixturePath("hinted.mp4"), MP4FileModeRead);
        Bytes rtp = Description(source.Track(3), 1);
        ASSERT_EQ(pTrack->SetSampleDescription(1, rtp.data(), uint32_t(rtp.size())), MP4ErrNone);
        ASSERT_EQ(pTrack->AppendSample(kSample.data(), 8, 3000, 0, 1), MP4ErrNone);
        ASSERT_EQ(movie.Close(), MP4ErrNone);
    }
    Movie movie(strPath, MP4FileModeRead);
    CMp4Track* pTrack = movie.Track(1);
    EXPECT_EQ(BytesOf([&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
                  return pTrack->GetTrackReferenceBox(ui32Room, pui32Size, pBuffer);
              }),
              tref);
    EXPECT_EQ(BytesOf([&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
                  return pTrack->GetUserDataBox(ui32Room, pui32Size, pBuffer);
              }),
              udta);
    EXPECT_EQ(BytesOf([&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
                  return pTrack->GetMediaInformationHeaderBox(ui32Room, pui32Size, pBuffer);
              }),
              hmhd);
    MP4Err err = MP4ErrNone;
    (void)BytesOf(
        [&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
            return pTrack->GetMetaBox(ui32Room, pui32Size, pBuffer);
        },
        &err);
    EXPECT_EQ(err, MP4ErrNotAvailable);
    // Hint tracks come from a call of their own that the Movie wrapper does not keep track of, so
    // the test has to give this one back itself.
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(movie->GetHintTrack(1, &pHint), MP4ErrNone) << "a hint track still";
    EXPECT_EQ(movie->ReleaseHintTrack(pHint), MP4ErrNone);
}

TEST(TrackCopy, TheSyncTableAndTheChunksAsTheInputHasThem)
{
    struct Case {
        const char* pszName;
        // Asks for a table even if it would carry no news. In the format, a track without one has
        // only sync samples, so the table can be left out in that case and is required as soon as
        // one sample is not sync.
        uint32_t bTable;             // SetSyncSampleTable
        std::vector<uint32_t> sync;  // per sample
        uint32_t bExpected;          // a table in the file
    };
    const Case kCases[] = {
        {"no table for sync samples only", 0, {1, 1, 1, 1}, 0},
        {"a table while one is not", 0, {1, 0, 1, 1}, 1},
        {"a table when asked", 1, {1, 1, 1, 1}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = TempPath("copy-sync.mp4");
        {
            Movie movie(strPath, MP4FileModeWrite);
            CMp4Track* pTrack = NewAudioTrack(&movie, 1000);
            ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, nullptr, 0, MP4CodecMpeg4Audio),
                      MP4ErrNone);
            // Set once, before the first sample is appended.
            ASSERT_EQ(pTrack->SetSyncSampleTable(c.bTable), MP4ErrNone);
            for (size_t i = 0; i < c.sync.size(); ++i) {
                ASSERT_EQ(pTrack->AppendSample(kSample.data(), 8, 10, 0, c.sync[i]), MP4ErrNone);
                // Chunks of 1 and 3 samples.
                if (i == 0) {
                    // Ends the chunk after the first sample, so the other three go into the next.
                    // The second call finds no samples waiting and must not add a chunk, or
                    // samples 2 to 4 would be in chunk 3.
                    ASSERT_EQ(pTrack->CloseChunk(), MP4ErrNone);
                    ASSERT_EQ(pTrack->CloseChunk(), MP4ErrNone) << "an empty chunk is none";
                }
            }
            ASSERT_EQ(movie.Close(), MP4ErrNone);
        }
        Movie movie(strPath, MP4FileModeRead);
        CMp4Track* pTrack = movie.Track(1);
        // 2 is neither yes nor no, so a getter that left the variable alone would be noticed.
        uint32_t bPresent = 2;
        ASSERT_EQ(pTrack->HasSyncSampleTable(&bPresent), MP4ErrNone);
        EXPECT_EQ(bPresent, c.bExpected);
        uint64_t ui64Previous = 0;
        for (uint32_t n = 1; n <= c.sync.size(); ++n) {
            uint32_t bSync = 2, ui32Chunk = 0;
            uint64_t ui64Offset = 0;
            ASSERT_EQ(pTrack->IsSyncSample(n, &bSync), MP4ErrNone);
            EXPECT_EQ(bSync, c.sync[n - 1]) << n;
            ASSERT_EQ(pTrack->GetSampleChunk(n, &ui32Chunk, &ui64Offset, nullptr), MP4ErrNone);
            EXPECT_EQ(ui32Chunk, n == 1 ? 1u : 2u) << n;
            // Sample 2 opens the second chunk, and where that lies relative to the first is not
            // laid down here. From sample 3 on, each offset is the previous one plus the 8 bytes
            // of a sample.
            if (n > 2) {
                EXPECT_EQ(ui64Offset, ui64Previous + 8) << "back to back in their chunk";
            }
            ui64Previous = ui64Offset;
        }
    }
}

// ---------------------------------------------------------------------------
// The movie

TEST(MovieCopy, BrandsHeaderAndBoxesComeBackAsGiven)
{
    Bytes udta, meta;
    {
        Movie source(FixturePath("meta-cover.m4a"), MP4FileModeRead);
        udta = BytesOf([&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
            // The arrow goes through the wrapper to the file, so this is the user data of the
            // movie, not of a track.
            return source->GetUserDataBox(ui32Room, pui32Size, pBuffer);
        });
        Bytes file = ReadFileBytes(FixturePath("meta-cover.m4a"));
        EXPECT_NE(std::search(file.begin(), file.end(), udta.begin(), udta.end()), file.end())
            << "the tags and the cover art as the file holds them";
        MP4Err err = MP4ErrNone;
        (void)BytesOf(
            [&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
                return source->GetMetaBox(ui32Room, pui32Size, pBuffer);
            },
            &err);
        EXPECT_EQ(err, MP4ErrNotAvailable) << "FFmpeg puts its meta into udta";
    }
    // Made by hand, since the source turned out to have no box of this kind at movie level to
    // copy.
    meta = MakeFullBox("meta", 0, 0, MakeBox("keys", {0, 0, 0, 0, 0, 0, 0, 0}));
    // The identity: 0x10000 is 1.0 in 16.16 and 0x40000000 is 1.0 in 2.30.
    const int32_t kMatrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    struct Case {
        const char* pszName;
        MP4FileType iType;
        std::vector<uint32_t> brands;
    };
    // More brands than the writer's, and fewer: the start of the file is
    // written again either way.
    const Case kCases[] = {
        {"more brands",
         MP4FileTypeMp4,
         {Mp4FourCC("M4A "), Mp4FourCC("isom"), Mp4FourCC("iso2"), Mp4FourCC("mp41")}},
        {"fewer brands", MP4FileType3gp, {Mp4FourCC("3gp6")}},
        {"none", MP4FileTypeMp4, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = TempPath("copy-movie.mp4");
        {
            Movie movie(strPath, MP4FileModeWrite, c.iType);
            // Has to come before any sample data is written, as the refused call further down
            // shows. In the last case the list is empty and the count 0, which is accepted and
            // leaves only the major brand and the minor version.
            ASSERT_EQ(movie->SetBrands(Mp4FourCC("M4A "), 512, c.brands.data(),
                                       uint32_t(c.brands.size())),
                      MP4ErrNone);
            ASSERT_EQ(movie->SetTimeScale(44100), MP4ErrNone);
            // The modification time needs 33 bits. The rate is 16.16 fixed point, so 0x20000 is
            // 2.0, and the volume is 8.8, so 0x80 is 0.5.
            ASSERT_EQ(movie->SetMovieHeader(1, UINT64_C(0x1FFFFFFFF), 0x20000, 0x80, kMatrix),
                      MP4ErrNone);
            CMp4Track* pTrack = NewAudioTrack(&movie, 22050);
            // The time scale can be set before the first track is added, as above, but not
            // afterwards.
            EXPECT_EQ(movie->SetTimeScale(600), MP4ErrInvalidState) << "tracks need it first";
            ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, nullptr, 0, MP4CodecMpeg4Audio),
                      MP4ErrNone);
            ASSERT_EQ(pTrack->AppendSample(kSample.data(), 8, 1024, 0, 1), MP4ErrNone);
            // Gives the tracks back without closing the file. What follows shows what is still
            // possible at that point: the brands are fixed, but the movie's user data and meta
            // boxes can still be set.
            movie.Release();
            EXPECT_EQ(movie->SetBrands(Mp4FourCC("isom"), 0, nullptr, 0), MP4ErrInvalidState)
                << "the media data has begun";
            ASSERT_EQ(movie->SetUserDataBox(udta.data(), uint32_t(udta.size())), MP4ErrNone);
            ASSERT_EQ(movie->SetMetaBox(meta.data(), uint32_t(meta.size())), MP4ErrNone);
            ASSERT_EQ(movie.Close(), MP4ErrNone);
        }
        Movie movie(strPath, MP4FileModeRead);
        uint32_t ui32Major = 0, ui32Minor = 0, ui32Count = 0;
        // Room for 8, more than the longest list of the cases, which has 4.
        std::vector<uint32_t> brands(8);
        // With no room given, only an empty list fits; any other is reported as too large for the
        // buffer.
        EXPECT_EQ(movie->GetBrands(&ui32Major, &ui32Minor, nullptr, 0, &ui32Count),
                  c.brands.empty() ? MP4ErrNone : MP4ErrBufferTooSmall);
        ASSERT_EQ(movie->GetBrands(&ui32Major, &ui32Minor, brands.data(), 8, &ui32Count),
                  MP4ErrNone);
        // Cut to the number reported, so that the comparison below checks the length of the list
        // as well as its values.
        brands.resize(ui32Count);
        EXPECT_EQ(ui32Major, Mp4FourCC("M4A "));
        EXPECT_EQ(ui32Minor, 512u);
        EXPECT_EQ(brands, c.brands);
        uint32_t ui32TimeScale = 0;
        ASSERT_EQ(movie->GetTimeScale(&ui32TimeScale), MP4ErrNone);
        EXPECT_EQ(ui32TimeScale, 44100u);
        uint64_t ui64Created = 0, ui64Modified = 0;
        int32_t i32Rate = 0;
        int16_t i16Volume = 0;
        int32_t ai32Matrix[9] = {};
        ASSERT_EQ(
            movie->GetMovieHeader(&ui64Created, &ui64Modified, &i32Rate, &i16Volume, ai32Matrix),
            MP4ErrNone);
        EXPECT_EQ(ui64Created, 1u);
        EXPECT_EQ(ui64Modified, UINT64_C(0x1FFFFFFFF));
        EXPECT_EQ(i32Rate, 0x20000);
        EXPECT_EQ(i16Volume, 0x80);
        EXPECT_EQ(BytesOf([&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
                      return movie->GetUserDataBox(ui32Room, pui32Size, pBuffer);
                  }),
                  udta);
        EXPECT_EQ(BytesOf([&](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
                      return movie->GetMetaBox(ui32Room, pui32Size, pBuffer);
                  }),
                  meta);
        // The tags and brands, as ffprobe reads them.
        if (HaveFfprobe()) {
            std::string strOut;
            ASSERT_EQ(RunCommand("ffprobe -v quiet -show_format -of json '" + strPath + "'",
                                 &strOut, nullptr),
                      0);
            nlohmann::json tags = nlohmann::json::parse(strOut)["format"]["tags"];
            // The title was not set by this test. It comes from the source file inside the copied
            // user data, so finding it shows that another reader can still make sense of that box
            // in its new place.
            EXPECT_EQ(tags["title"], "Remux title");
            EXPECT_EQ(tags["major_brand"], "M4A ");
        }
    }
}

}  // namespace
