// Writing files through the public interface: the fixtures' samples written
// into new MP4 and 3GP files, read back by our reader and by ffprobe; tracks
// of every media type; chunking, durations and bit rates; the layout Open
// writes; and the refusals and mends of the writing path (refused samples,
// retried finishing, tracks still out at Close, 64-bit offsets and durations).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "boxes/MovieBoxes.h"
#include "boxes/SampleEntries.h"
#include "boxes/SampleTableBoxes.h"
#include "boxes/TrackBoxes.h"
#include "descriptors/EsDescriptor.h"
#include "descriptors/ObjectDescriptor.h"
#include "file/Mp4FileImpl.h"
#include "interface/mp4kit.h"
#include "track/Mp4TrackImpl.h"

namespace {

// Lets a unique_ptr own a CMp4File, which is made and destroyed through static calls rather than
// new and delete. The file is destroyed on every way out of a test, also when a failed ASSERT
// returns early. The result of destroyInstance is dropped, since nothing can be reported from
// here.
struct FileDeleter {
    void operator()(CMp4File* pFile) const
    {
        // destroyInstance takes the address of the pointer, so it gets a local variable to work
        // on; the unique_ptr itself has already let go of the value.
        CMp4File* pCopy = pFile;
        (void)CMp4File::destroyInstance(&pCopy);
    }
};
using FilePtr = std::unique_ptr<CMp4File, FileDeleter>;

// Uses EXPECT and not ASSERT because gtest's fatal assertions return without a value and so
// compile only in functions returning void. The same holds for the other helpers here that return
// something.
FilePtr NewFile()
{
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    return FilePtr(pFile);
}

// The file comes back even when Open fails. The failure is recorded with the path, and the
// caller's next checks then run on a file that is not open.
FilePtr OpenFile(const std::string& strPath, MP4FileMode iMode, MP4FileType iType)
{
    FilePtr file = NewFile();
    EXPECT_EQ(file->Open(strPath.c_str(), iMode, iType), MP4ErrNone) << strPath;
    return file;
}

// An unchecked downcast to reach calls that the tests make on the implementation class, such as
// SetDuration, SetSystemsEntry and FinishTrack. It holds only while the tracks handed out by the
// file are CMp4TrackImpl objects; another subclass would go unnoticed here.
CMp4TrackImpl* Impl(CMp4Track* pTrack)
{
    return static_cast<CMp4TrackImpl*>(pTrack);
}

// A box of the file's tree by path; "trak" takes the track's 1-based index.
CBox* FindPath(CMp4File* pFile, uint32_t ui32Track, std::initializer_list<const char*> path)
{
    // The walk starts at the first "moov", so a path names the boxes below it and an empty path
    // gives the movie box itself. Any step that is missing ends in null. The box returned still
    // belongs to the file's tree, so it must not be deleted or used after the file is gone.
    BoxList* pList = static_cast<CMp4FileImpl*>(pFile)->GetBoxList();
    CBox* pBox = nullptr;
    if (pList == nullptr || pList->FindBox(Mp4FourCC("moov"), &pBox, 1) != MP4ErrNone) {
        return nullptr;
    }
    for (const char* pszType : path) {
        // Only a container can be searched further. A path that goes on below a leaf box gives
        // null here instead of a bad cast.
        CContainerBox* pContainer = dynamic_cast<CContainerBox*>(pBox);
        if (pContainer == nullptr) {
            return nullptr;
        }
        // Packs the four characters with the first one in the top byte, so "trak" becomes
        // 0x7472616B and compares equal to Mp4FourCC("trak"). Going through uint8_t first keeps a
        // negative char from spreading its sign bit over the higher bytes. Each name must have at
        // least four characters.
        uint32_t ui32Type = (uint32_t(uint8_t(pszType[0])) << 24) |
                            (uint32_t(uint8_t(pszType[1])) << 16) |
                            (uint32_t(uint8_t(pszType[2])) << 8) | uint32_t(uint8_t(pszType[3]));
        // Only "trak" is picked by the caller's index; for other types the first child is taken.
        // Callers whose path holds no "trak" therefore pass 0, which is never used.
        uint32_t ui32Index = ui32Type == Mp4FourCC("trak") ? ui32Track : 1;
        if (pContainer->FindChild(ui32Type, &pBox, ui32Index) != MP4ErrNone) {
            return nullptr;
        }
    }
    return pBox;
}

// Null means either that the box is missing or that it is of another class, so one ASSERT_NE on
// the result covers both. T must be the exact class or a base of what the reader builds for that
// box type.
template <class T>
T* FindAs(CMp4File* pFile, uint32_t ui32Track, std::initializer_list<const char*> path)
{
    return dynamic_cast<T*>(FindPath(pFile, ui32Track, path));
}

// Runs ffprobe once for streams and format together. The -show_data option is what puts the
// codec's extradata into the stream entries, which the packet test compares.
nlohmann::json ProbeStreams(const std::string& strPath)
{
    std::string strOut;
    EXPECT_EQ(RunCommand("ffprobe -v error -show_streams -show_format -show_data -of json '" +
                             strPath + "'",
                         &strOut, nullptr),
              0);
    // The last argument turns exceptions off: output that is no JSON gives a discarded value,
    // which a caller can test with is_discarded, rather than ending the test by a throw.
    return nlohmann::json::parse(strOut, nullptr, false);
}

// ---------------------------------------------------------------------------
// The fixtures' samples in new files

struct SourceTrack {
    MP4TrackType iType = MP4TrackTypeUnknown;
    MP4CodecType iCodec = MP4CodecUnknown;
    uint32_t ui32TimeScale = 0;
    // Both stay 0 for a track that gives no video size, because ReadSource ignores a failing
    // GetVideoSize. They are used again only for video tracks.
    uint16_t ui16Width = 0, ui16Height = 0;
    Bytes config;
    // Kept apart from config.empty(): a configuration that was read but has no bytes is still
    // compared after writing, while for a track without one the comparison is skipped.
    bool bHasConfig = false;
    std::vector<Bytes> samples;
    // These run parallel to samples and sync: index n in all four is sample n + 1 of the track,
    // since the interface counts samples from 1. Both times are in ticks of ui32TimeScale.
    std::vector<uint64_t> decodeTimes, compositionTimes;
    std::vector<bool> sync;
};

// The tracks of a fixture as our reader sees them; the sync flags come from
// ffprobe, since the interface has no per-sample flag.
std::vector<SourceTrack> ReadSource(const std::string& strFixture)
{
    // Loads whole tracks into memory, so the fixture can be closed before anything is written and
    // the result does not depend on the reader staying open. Failures are recorded with EXPECT and
    // the function goes on.
    std::vector<SourceTrack> tracks;
    FilePtr file = OpenFile(FixturePath(strFixture), MP4FileModeRead, MP4FileTypeMp4);
    uint32_t ui32Count = 0;
    EXPECT_EQ(file->GetTrackCount(&ui32Count), MP4ErrNone);
    for (uint32_t t = 1; t <= ui32Count; ++t) {
        CMp4Track* pTrack = nullptr;
        EXPECT_EQ(file->GetTrack(t, &pTrack), MP4ErrNone);
        SourceTrack source;
        EXPECT_EQ(pTrack->GetMediaType(&source.iType), MP4ErrNone);
        EXPECT_EQ(pTrack->GetCodecType(&source.iCodec), MP4ErrNone);
        EXPECT_EQ(pTrack->GetTimeScale(&source.ui32TimeScale), MP4ErrNone);
        (void)pTrack->GetVideoSize(&source.ui16Width, &source.ui16Height);
        uint32_t ui32Size = 0;
        // A failure here is no error; it is how a track without a decoder configuration shows
        // itself. bHasConfig then stays false and WriteTracks passes a null configuration.
        if (pTrack->GetDecoderConfigSize(1, &ui32Size) == MP4ErrNone) {
            source.bHasConfig = true;
            source.config.resize(ui32Size);
            EXPECT_EQ(pTrack->GetDecoderConfig(1, ui32Size, &ui32Size, source.config.data()),
                      MP4ErrNone);
        }
        // ffprobe counts streams from 0 and the interface counts tracks from 1, hence t - 1.
        // Packets and samples are matched by position, so both must list the track in the same
        // order and number, which the count check below tests.
        std::vector<ProbePacket> packets = ReadProbePackets(strFixture, t - 1);
        uint32_t ui32Samples = 0;
        EXPECT_EQ(pTrack->GetSampleCount(&ui32Samples), MP4ErrNone);
        EXPECT_EQ(ui32Samples, packets.size());
        for (uint32_t n = 1; n <= ui32Samples; ++n) {
            // Gives each read 65536 bytes of room, which the fixtures' largest sample must fit.
            // ReadSample reports the real size, and the resize after it cuts the buffer down so
            // that later comparisons cover the length as well.
            Bytes sample(1 << 16);
            EXPECT_EQ(pTrack->ReadSample(n, uint32_t(sample.size()), &ui32Size, sample.data()),
                      MP4ErrNone);
            sample.resize(ui32Size);
            uint64_t ui64Decode = 0, ui64Composition = 0;
            EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Decode), MP4ErrNone);
            EXPECT_EQ(pTrack->GetSampleCompositionTime(n, &ui64Composition), MP4ErrNone);
            source.samples.push_back(sample);
            source.decodeTimes.push_back(ui64Decode);
            source.compositionTimes.push_back(ui64Composition);
            source.sync.push_back(packets[n - 1].bKey);
        }
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
        tracks.push_back(source);
    }
    EXPECT_EQ(file->Close(), MP4ErrNone);
    return tracks;
}

// Writes the tracks into a new file through the public interface, the
// samples of all tracks interleaved so that their chunks alternate.
void WriteTracks(const std::string& strPath, MP4FileType iType,
                 const std::vector<SourceTrack>& tracks)
{
    // Follows the order the writing path needs: type, time scale and codec parameters for each
    // track, then the samples, then release, then Close. An ASSERT that fails in here leaves only
    // this function; the calling test goes on and reports what it finds in the file.
    FilePtr file = OpenFile(strPath, MP4FileModeWrite, iType);
    std::vector<CMp4Track*> written;
    for (const SourceTrack& source : tracks) {
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->AddTrack(&pTrack), MP4ErrNone);
        ASSERT_EQ(pTrack->SetMediaType(source.iType), MP4ErrNone);
        ASSERT_EQ(pTrack->SetTimeScale(source.ui32TimeScale), MP4ErrNone);
        // data() of an empty vector may or may not be null, so the absence of a configuration is
        // spelled out as nullptr with size 0.
        const uint8_t* pConfig = source.config.empty() ? nullptr : source.config.data();
        uint32_t ui32ConfigSize = uint32_t(source.config.size());
        if (source.iType == MP4TrackTypeVideo) {
            ASSERT_EQ(pTrack->SetVideoParameters(source.ui16Width, source.ui16Height, pConfig,
                                                 ui32ConfigSize, source.iCodec),
                      MP4ErrNone);
        } else {
            ASSERT_EQ(pTrack->SetAudioParameters(0x0100, 0, pConfig, ui32ConfigSize, source.iCodec),
                      MP4ErrNone);
        }
        written.push_back(pTrack);
    }
    // Tracks seldom have equal sample counts, so the loop below runs to the longest and the
    // shorter tracks drop out. With 3 and 5 samples the order is 1-1, 2-2, 3-3 and then samples 4
    // and 5 of the second track alone.
    size_t longest = 0;
    for (const SourceTrack& source : tracks) {
        longest = std::max(longest, source.samples.size());
    }
    for (size_t n = 0; n < longest; ++n) {
        for (size_t t = 0; t < tracks.size(); ++t) {
            const SourceTrack& source = tracks[t];
            if (n < source.samples.size()) {
                ASSERT_EQ(written[t]->WriteSample(
                              source.samples[n].data(), uint32_t(source.samples[n].size()),
                              source.decodeTimes[n], source.compositionTimes[n], source.sync[n]),
                          MP4ErrNone)
                    << "track " << t + 1 << " sample " << n + 1;
            }
        }
    }
    // Releasing a track is what finishes it: its last chunk, durations and tables are completed
    // then. All tracks are released before Close so that a failure is reported for the track it
    // belongs to.
    for (CMp4Track* pTrack : written) {
        ASSERT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    }
    ASSERT_EQ(file->Close(), MP4ErrNone);
}

// One fixture to be rewritten. iType is the type the new file is opened with and also the one
// expected back; pszBrand is the four-character major brand that ffprobe must report for that
// type, so the two have to be changed together.
struct RewriteCase {
    const char* pszFixture;
    MP4FileType iType;
    const char* pszBrand;
};

// Holds no state. It exists so that both tests below run once for each entry of kRewriteCases, and
// each run makes its own files.
class RewriteFixture : public testing::TestWithParam<RewriteCase> {};

// Makes a round trip: ReadSource takes the fixture apart, WriteTracks builds a new file from the
// parts, and the new file is read and compared value by value with what was taken in. Because the
// same reader serves both ends, an error it makes twice would cancel out; the ffprobe test after
// this one covers that.
TEST_P(RewriteFixture, OurReaderGetsBackWhatWasWritten)
{
    const RewriteCase& c = GetParam();
    std::vector<SourceTrack> tracks = ReadSource(c.pszFixture);
    // The prefix differs from the "probed-" of the next test, so the two can run at the same time
    // on one fixture without writing over each other's file.
    std::string strPath = TempPath(std::string("rewritten-") + c.pszFixture);
    WriteTracks(strPath, c.iType, tracks);

    // The type passed for reading is MP4FileTypeMp4 for the 3GP cases too. GetFileType must still
    // answer the written type, so for those cases the answer has to come from the file and not
    // from this argument.
    FilePtr file = OpenFile(strPath, MP4FileModeRead, MP4FileTypeMp4);
    MP4FileType iType = MP4FileTypeMp4;
    EXPECT_EQ(file->GetFileType(&iType), MP4ErrNone);
    EXPECT_EQ(iType, c.iType);
    uint32_t ui32Count = 0;
    ASSERT_EQ(file->GetTrackCount(&ui32Count), MP4ErrNone);
    ASSERT_EQ(ui32Count, tracks.size());
    uint64_t ui64Longest = 0;
    for (uint32_t t = 1; t <= ui32Count; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const SourceTrack& source = tracks[t - 1];
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->GetTrack(t, &pTrack), MP4ErrNone);
        uint32_t ui32Id = 0, ui32TimeScale = 0, ui32Samples = 0;
        EXPECT_EQ(pTrack->GetTrackId(&ui32Id), MP4ErrNone);
        // IDs are given out from 1 in the order of AddTrack, and WriteTracks adds the tracks in
        // fixture order, so index and ID agree.
        EXPECT_EQ(ui32Id, t);
        MP4TrackType iMedia = MP4TrackTypeUnknown;
        MP4CodecType iCodec = MP4CodecUnknown;
        EXPECT_EQ(pTrack->GetMediaType(&iMedia), MP4ErrNone);
        EXPECT_EQ(iMedia, source.iType);
        EXPECT_EQ(pTrack->GetCodecType(&iCodec), MP4ErrNone);
        EXPECT_EQ(iCodec, source.iCodec);
        EXPECT_EQ(pTrack->GetTimeScale(&ui32TimeScale), MP4ErrNone);
        EXPECT_EQ(ui32TimeScale, source.ui32TimeScale);
        uint16_t ui16Width = 0, ui16Height = 0;
        if (source.iType == MP4TrackTypeVideo) {
            EXPECT_EQ(pTrack->GetVideoSize(&ui16Width, &ui16Height), MP4ErrNone);
            EXPECT_EQ(ui16Width, source.ui16Width);
            EXPECT_EQ(ui16Height, source.ui16Height);
        } else {
            uint32_t ui32Rate = 0;
            EXPECT_EQ(pTrack->GetSampleRate(&ui32Rate), MP4ErrNone);
            // For audio the time scale is the sample rate in these fixtures, so the rate needs no
            // field of its own in SourceTrack. A fixture whose audio used another time scale would
            // fail here.
            EXPECT_EQ(ui32Rate, source.ui32TimeScale);
        }
        uint32_t ui32ConfigSize = 0;
        if (source.bHasConfig) {
            ASSERT_EQ(pTrack->GetDecoderConfigSize(1, &ui32ConfigSize), MP4ErrNone);
            Bytes config(ui32ConfigSize);
            EXPECT_EQ(pTrack->GetDecoderConfig(1, ui32ConfigSize, &ui32ConfigSize, config.data()),
                      MP4ErrNone);
            EXPECT_EQ(config, source.config);
        }

        ASSERT_EQ(pTrack->GetSampleCount(&ui32Samples), MP4ErrNone);
        ASSERT_EQ(ui32Samples, source.samples.size());
        for (uint32_t n = 1; n <= ui32Samples; ++n) {
            Bytes sample(1 << 16);
            uint32_t ui32Size = 0;
            ASSERT_EQ(pTrack->ReadSample(n, uint32_t(sample.size()), &ui32Size, sample.data()),
                      MP4ErrNone);
            sample.resize(ui32Size);
            EXPECT_EQ(sample, source.samples[n - 1]) << n;
            uint64_t ui64Decode = 0, ui64Composition = 0;
            EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Decode), MP4ErrNone);
            EXPECT_EQ(pTrack->GetSampleCompositionTime(n, &ui64Composition), MP4ErrNone);
            EXPECT_EQ(ui64Decode, source.decodeTimes[n - 1]) << n;
            EXPECT_EQ(ui64Composition, source.compositionTimes[n - 1]) << n;
            uint32_t ui32Sync = 0;
            // Asked for the composition time of a sync sample, the search must land on that very
            // sample. Samples that are not sync are skipped, as the answer for them would be an
            // earlier sample.
            if (source.sync[n - 1]) {
                EXPECT_EQ(pTrack->FindSyncSample(ui64Composition, &ui32Sync), MP4ErrNone);
                EXPECT_EQ(ui32Sync, n);
            }
        }
        // The last sample lasts as long as the step before it.
        uint64_t ui64MediaDuration =
            source.decodeTimes.back() * 2 - source.decodeTimes[source.decodeTimes.size() - 2];
        // Twice the last decode time less the one before: times 0, 1024 and 2048 give 4096 - 1024
        // = 3072 ticks. The formula needs at least two samples and a track starting at 0, as a
        // later start would count here but not in the media's duration.
        uint64_t ui64Duration = 0;
        EXPECT_EQ(pTrack->GetDuration(&ui64Duration), MP4ErrNone);
        // GetDuration answers in the movie time scale of 1000, rounded down: 3072 ticks at 44100
        // are 69.66 ms and read back as 69. The media header checked below keeps the exact ticks.
        EXPECT_EQ(ui64Duration, ui64MediaDuration * 1000 / source.ui32TimeScale);
        ui64Longest = std::max(ui64Longest, ui64Duration);
        CMediaHeaderBox* pMediaHeader =
            FindAs<CMediaHeaderBox>(file.get(), t, {"trak", "mdia", "mdhd"});
        ASSERT_NE(pMediaHeader, nullptr);
        EXPECT_EQ(pMediaHeader->m_ui64Duration, ui64MediaDuration);
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    }
    // The movie lasts as long as its longest track; the next track ID
    // follows the last one.
    CMovieHeaderBox* pHeader = FindAs<CMovieHeaderBox>(file.get(), 0, {"mvhd"});
    ASSERT_NE(pHeader, nullptr);
    EXPECT_EQ(pHeader->m_ui64Duration, ui64Longest);
    EXPECT_EQ(pHeader->m_ui32NextTrackId, ui32Count + 1);
    // The initial object descriptor belongs to the plain MP4 type only, so this checks its
    // presence there and its absence in 3GP files.
    EXPECT_EQ(FindPath(file.get(), 0, {"iods"}) != nullptr, c.iType == MP4FileTypeMp4);
}

// Lets an independent demuxer judge the written file, so that an error shared by our writer and
// reader cannot hide. Packets are compared first, then the stream descriptions, then the major
// brand.
TEST_P(RewriteFixture, FfprobeSeesTheFixturesPackets)
{
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const RewriteCase& c = GetParam();
    std::vector<SourceTrack> tracks = ReadSource(c.pszFixture);
    std::string strPath = TempPath(std::string("probed-") + c.pszFixture);
    WriteTracks(strPath, c.iType, tracks);

    std::vector<std::vector<ProbePacket>> streams = ProbeFilePackets(strPath);
    ASSERT_EQ(streams.size(), tracks.size());
    for (uint32_t t = 0; t < streams.size(); ++t) {
        SCOPED_TRACE("stream " + std::to_string(t));
        // The expected packets come from the fixture's stored ffprobe results, while the actual
        // ones come from running ffprobe on the new file. Both are indexed by stream from 0.
        std::vector<ProbePacket> expected = ReadProbePackets(c.pszFixture, t);
        const std::vector<ProbePacket>& actual = streams[t];
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE("sample " + std::to_string(i + 1));
            EXPECT_EQ(actual[i].ui32Size, expected[i].ui32Size);
            EXPECT_EQ(actual[i].strMd5, expected[i].strMd5);
            EXPECT_EQ(actual[i].bKey, expected[i].bKey);
            // Only differences are compared: the composition offset of each packet here, and its
            // distance from the first packet in the next line. An edit list in the fixture moves
            // all its times by one amount, and that shift drops out of both.
            EXPECT_EQ(actual[i].i64Pts - actual[i].i64Dts, expected[i].i64Pts - expected[i].i64Dts);
            EXPECT_EQ(actual[i].i64Dts - actual[0].i64Dts, expected[i].i64Dts - expected[0].i64Dts);
        }
        // Without an edit list the written times are the tables' own.
        EXPECT_EQ(actual[0].i64Dts, 0);
    }

    nlohmann::json probed = ProbeStreams(strPath);
    nlohmann::json original = ProbeStreams(FixturePath(c.pszFixture));
    ASSERT_FALSE(probed.is_discarded());
    EXPECT_EQ(probed["format"]["format_name"], original["format"]["format_name"]);
    for (size_t t = 0; t < tracks.size(); ++t) {
        SCOPED_TRACE("stream " + std::to_string(t));
        const nlohmann::json& out = probed["streams"][t];
        const nlohmann::json& in = original["streams"][t];
        for (const char* pszKey : {"codec_name", "codec_tag_string", "width", "height",
                                   "sample_rate", "channels", "extradata", "time_base"}) {
            // A key missing on either side becomes a JSON null. Keys that do not apply, such as
            // width for audio or sample_rate for video, are then null on both sides and equal,
            // while a key lost in writing still fails.
            EXPECT_EQ(out.value(pszKey, nlohmann::json()), in.value(pszKey, nlohmann::json()))
                << pszKey;
        }
    }
    std::string strBrand;
    std::string strOut;
    // The output options drop the section wrapper and the key, leaving the bare brand and a line
    // end on standard output.
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format_tags=major_brand -of "
                         "default=nw=1:nk=1 '" +
                             strPath + "'",
                         &strOut, nullptr),
              0);
    // Takes the four characters of the brand and leaves off the line end. On empty output substr
    // gives an empty string, so the comparison fails cleanly instead of throwing.
    EXPECT_EQ(strOut.substr(0, 4), c.pszBrand);
}

// Each row runs through both tests above. File names must still differ once every character other
// than letters and digits has become an underscore, because the names of the test runs are made
// from them.
const RewriteCase kRewriteCases[] = {
    {"mp4v-aac.mp4", MP4FileTypeMp4, "mp42"},
    {"mp4v-bframes.mp4", MP4FileTypeMp4, "mp42"},
    {"h263-amrnb.3gp", MP4FileType3gp, "3gp4"},
    {"amrwb.3gp", MP4FileType3gp, "3gp4"},
    // H.264 and HEVC entries are built from the configuration record: "avc1"
    // and "hvc1" when it holds every parameter set, "avc3" and "hev1" (whose
    // samples carry them) when it does not.
    {"avc-bframes.mp4", MP4FileTypeMp4, "mp42"},
    {"avc-1080p-intra.mp4", MP4FileTypeMp4, "mp42"},
    {"gst-avc3.mp4", MP4FileTypeMp4, "mp42"},
    {"hevc-hvc1.mp4", MP4FileTypeMp4, "mp42"},
    {"hevc-hev1.mp4", MP4FileTypeMp4, "mp42"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, RewriteFixture, testing::ValuesIn(kRewriteCases),
                         [](const testing::TestParamInfo<RewriteCase>& info) {
                             // Names each run after its fixture, so a failure reads "mp4v_aac_mp4"
                             // instead of a bare index. gtest accepts only letters, digits and
                             // underscores in such names, hence the replacement of '-' and '.'.
                             std::string strName = info.param.pszFixture;
                             for (char& ch : strName) {
                                 // isalnum is undefined for negative values other than EOF, and
                                 // char may be signed, so the character is made unsigned first.
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return strName;
                         });

// ---------------------------------------------------------------------------
// Every media type in one file

TEST(WriteFile, TracksOfEveryMediaType)
{
    std::string strPath = TempPath("every-type.mp4");
    {
        // The writing half has a scope of its own, so the writing file is destroyed before the
        // same path is opened again for reading below.
        FilePtr file = OpenFile(strPath, MP4FileModeWrite, MP4FileTypeMp4);
        // The visual object sequence of the fixtures: 176 x 144.
        const uint8_t aui8Visual[] = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89,
                                      0x13, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00,
                                      0xC4, 0x8D, 0x88, 0x00, 0x65, 0x05, 0x84, 0x12, 0x14, 0x43};
        const uint8_t aui8Audio[] = {0x14, 0x08};
        const uint8_t aui8Scene[] = {0x00, 0x00, 0x40};
        struct TrackPlan {
            MP4TrackType iType;
            uint32_t ui32TimeScale;
        };
        // The order fixes the track numbers 1 to 4. The arrays of expected types, codecs, stream
        // types and sample entry tags further down are indexed by track, so a new row here needs
        // one in each of them.
        const TrackPlan plans[] = {{MP4TrackTypeVideo, 90000},
                                   {MP4TrackTypeAudio, 16000},
                                   {MP4TrackTypeObjectDescriptor, 1000},
                                   {MP4TrackTypeSceneDescription, 1000}};
        for (const TrackPlan& plan : plans) {
            CMp4Track* pTrack = nullptr;
            ASSERT_EQ(file->AddTrack(&pTrack), MP4ErrNone);
            ASSERT_EQ(pTrack->SetMediaType(plan.iType), MP4ErrNone);
            ASSERT_EQ(pTrack->SetTimeScale(plan.ui32TimeScale), MP4ErrNone);
            // The public interface has parameter calls for video and audio only. The two systems
            // tracks get their sample entry through the implementation class: the object
            // descriptor track without a configuration, the scene description track, which takes
            // the default branch, with one.
            switch (plan.iType) {
                case MP4TrackTypeVideo:
                    ASSERT_EQ(pTrack->SetVideoParameters(176, 144, aui8Visual, sizeof(aui8Visual),
                                                         MP4CodecMpeg4Visual),
                              MP4ErrNone);
                    break;
                case MP4TrackTypeAudio:
                    ASSERT_EQ(pTrack->SetAudioParameters(0x0100, 0, aui8Audio, sizeof(aui8Audio),
                                                         MP4CodecMpeg4Audio),
                              MP4ErrNone);
                    break;
                case MP4TrackTypeObjectDescriptor:
                    ASSERT_EQ(Impl(pTrack)->SetSystemsEntry(), MP4ErrNone);
                    break;
                default:
                    ASSERT_EQ(Impl(pTrack)->SetSystemsConfig(aui8Scene, sizeof(aui8Scene)),
                              MP4ErrNone);
                    break;
            }
            for (uint32_t n = 0; n < 3; ++n) {
                // Size and fill byte together identify a sample: 10, 11 and 12 bytes, each filled
                // with type * 16 + n. A read that mixes up tracks or samples then differs in at
                // least one of the two.
                Bytes sample(10 + n, uint8_t(plan.iType * 16 + n));
                // Samples lie a tenth of a second apart in each time scale: 0, 9000 and 18000
                // ticks at 90000, or 0, 1600 and 3200 at 16000. The product is taken before the
                // division so that no ticks are lost.
                uint64_t ui64Time = uint64_t(n) * plan.ui32TimeScale / 10;
                ASSERT_EQ(pTrack->WriteSample(sample.data(), uint32_t(sample.size()), ui64Time,
                                              ui64Time, n == 0),
                          MP4ErrNone);
            }
            // The count has to be right while the track is still being written, before its release
            // completes the tables.
            uint32_t ui32Count = 0;
            EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
            EXPECT_EQ(ui32Count, 3u);
            ASSERT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
        }
        ASSERT_EQ(file->Close(), MP4ErrNone);
    }

    FilePtr file = OpenFile(strPath, MP4FileModeRead, MP4FileTypeMp4);
    const MP4TrackType aiTypes[] = {MP4TrackTypeVideo, MP4TrackTypeAudio,
                                    MP4TrackTypeObjectDescriptor, MP4TrackTypeSceneDescription};
    const MP4CodecType aiCodecs[] = {MP4CodecMpeg4Visual, MP4CodecMpeg4Audio, MP4CodecMpeg4Systems,
                                     MP4CodecMpeg4Systems};
    // The MPEG-4 stream type for each track in order: 4 for visual, 5 for audio, 1 for object
    // descriptors and 3 for scene descriptions. For the last two it is what tells them apart, as
    // both have the same codec type and the same "mp4s" entry.
    const uint8_t aui8StreamTypes[] = {4, 5, 1, 3};
    for (uint32_t t = 1; t <= 4; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->GetTrack(t, &pTrack), MP4ErrNone);
        MP4TrackType iType = MP4TrackTypeUnknown;
        MP4CodecType iCodec = MP4CodecUnknown;
        EXPECT_EQ(pTrack->GetMediaType(&iType), MP4ErrNone);
        EXPECT_EQ(iType, aiTypes[t - 1]);
        EXPECT_EQ(pTrack->GetCodecType(&iCodec), MP4ErrNone);
        EXPECT_EQ(iCodec, aiCodecs[t - 1]);
        CEsDescriptor* pEs = nullptr;
        ASSERT_EQ(Impl(pTrack)->GetEsDescriptor(1, &pEs), MP4ErrNone);
        ASSERT_NE(pEs->m_pDecoderConfig, nullptr);
        EXPECT_EQ(pEs->m_pDecoderConfig->m_ui8StreamType, aui8StreamTypes[t - 1]);
        for (uint32_t n = 1; n <= 3; ++n) {
            uint8_t aui8Buffer[16] = {};
            uint32_t ui32Size = 0;
            ASSERT_EQ(pTrack->ReadSample(n, sizeof(aui8Buffer), &ui32Size, aui8Buffer), MP4ErrNone);
            // The same pattern as in writing, with n now counted from 1: sample 1 has 9 + 1 = 10
            // bytes and the fill byte for n - 1 = 0. The largest sample has 12 bytes, so the
            // 16-byte buffer holds each of them.
            EXPECT_EQ(Bytes(aui8Buffer, aui8Buffer + ui32Size),
                      Bytes(9 + n, uint8_t(aiTypes[t - 1] * 16 + n - 1)));
        }
        uint32_t ui32Sync = 0;
        // A time far behind the last sample must give the last sync sample at or before it. Only
        // the first sample of each track was written as sync, so the answer is 1 and not 3.
        EXPECT_EQ(pTrack->FindSyncSample(1000000, &ui32Sync), MP4ErrNone);
        EXPECT_EQ(ui32Sync, 1u);
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    }
    EXPECT_EQ(file->Close(), MP4ErrNone);

    if (HaveFfprobe()) {
        std::vector<std::vector<ProbePacket>> streams = ProbeFilePackets(strPath);
        ASSERT_GE(streams.size(), 2u);
        EXPECT_EQ(streams[0].size(), 3u);
        EXPECT_EQ(streams[1].size(), 3u);
        // The sample bytes are no real frames, so only the container's
        // description is compared.
        nlohmann::json probed = ProbeStreams(strPath);
        ASSERT_EQ(probed["streams"].size(), 4u);
        const char* apszTags[] = {"mp4v", "mp4a", "mp4s", "mp4s"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(probed["streams"][i]["codec_tag_string"], apszTags[i]);
        }
        EXPECT_EQ(probed["streams"][1]["sample_rate"], "16000");
    }
}

// ---------------------------------------------------------------------------
// Chunks, durations and bit rates

struct Written {
    // strPath must stay declared before file: members are initialised in the order of declaration,
    // and the constructor opens file with strPath.
    std::string strPath;
    FilePtr file;
    CMp4Track* pTrack = nullptr;

    // Leaves a file open for writing with one track that is ready for samples. No decoder
    // configuration is passed, so tests using this must not expect one. A constructor cannot hold
    // an ASSERT, so failures are recorded and construction goes on.
    Written(const std::string& strName, MP4TrackType iType, uint32_t ui32TimeScale,
            MP4FileType iFileType = MP4FileTypeMp4)
        : strPath(TempPath(strName)), file(OpenFile(strPath, MP4FileModeWrite, iFileType))
    {
        EXPECT_EQ(file->AddTrack(&pTrack), MP4ErrNone);
        EXPECT_EQ(pTrack->SetMediaType(iType), MP4ErrNone);
        EXPECT_EQ(pTrack->SetTimeScale(ui32TimeScale), MP4ErrNone);
        if (iType == MP4TrackTypeVideo) {
            EXPECT_EQ(pTrack->SetVideoParameters(176, 144, nullptr, 0, MP4CodecMpeg4Visual),
                      MP4ErrNone);
        } else {
            EXPECT_EQ(pTrack->SetAudioParameters(0x0100, 0, nullptr, 0, MP4CodecMpeg4Audio),
                      MP4ErrNone);
        }
    }

    // Fills the sample with the low eight bits of its time, so a reader can tell which sample it
    // got: time 240 gives bytes of 240, time 280 gives 24. Decode and composition time are equal,
    // so no composition offsets arise. Times must grow from call to call on one track.
    void Write(uint32_t ui32Size, uint64_t ui64Time, uint32_t bSync = 1)
    {
        Bytes sample(ui32Size, uint8_t(ui64Time));
        ASSERT_EQ(pTrack->WriteSample(sample.data(), ui32Size, ui64Time, ui64Time, bSync),
                  MP4ErrNone);
    }

    // Finishes, closes and opens the file for reading.
    FilePtr Reopen()
    {
        // Releasing the track finishes it, and must come before Close. Whatever is to be in the
        // file has to be written before this call, and it can be made only once for a track; the
        // writing object itself lives on, closed, until the struct ends.
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
        EXPECT_EQ(file->Close(), MP4ErrNone);
        return OpenFile(strPath, MP4FileModeRead, MP4FileTypeMp4);
    }
};

// Returns the first track's sample-to-chunk table as rows of first chunk, samples per chunk and
// description index. A row holds for all chunks up to the next row's first chunk. A missing table
// gives an empty list, which then fails the caller's comparison.
std::vector<std::vector<uint32_t>> ChunkRuns(CMp4File* pFile)
{
    CSampleToChunkBox* pStsc =
        FindAs<CSampleToChunkBox>(pFile, 1, {"trak", "mdia", "minf", "stbl", "stsc"});
    std::vector<std::vector<uint32_t>> runs;
    for (uint32_t i = 1; pStsc != nullptr && i <= pStsc->m_ui32EntryCount; ++i) {
        CSampleToChunkEntry* pEntry = nullptr;
        EXPECT_EQ(pStsc->m_entries.GetAs(i, &pEntry), MP4ErrNone);
        runs.push_back({pEntry->m_ui32FirstChunk, pEntry->m_ui32SamplesPerChunk,
                        pEntry->m_ui32SampleDescriptionIndex});
    }
    return runs;
}

TEST(WriteFile, ChunksCloseAtAHundredSamplesOrAMillionBytes)
{
    Written small("chunks-small.mp4", MP4TrackTypeVideo, 1000);
    for (uint32_t n = 0; n < 250; ++n) {
        // 100 samples of 1000 bytes make only 100000 bytes, so here it is the count and not the
        // size that closes a chunk.
        small.Write(1000, n * 40, n % 25 == 0);
    }
    FilePtr file = small.Reopen();
    // The 250 samples fall into chunks of 100, 100 and 50. Equal neighbours share a row, so the
    // second chunk has none of its own and the next row begins at chunk 3. The last 50 are written
    // out when the track is finished.
    EXPECT_EQ(ChunkRuns(file.get()), (std::vector<std::vector<uint32_t>>{{1, 100, 1}, {3, 50, 1}}));
    CChunkOffsetBox* pStco =
        FindAs<CChunkOffsetBox>(file.get(), 1, {"trak", "mdia", "minf", "stbl", "stco"});
    ASSERT_NE(pStco, nullptr);
    ASSERT_EQ(pStco->m_ui32EntryCount, 3u);
    // Each offset is where the chunk's first sample lies: 24-byte "ftyp",
    // 16-byte "mdat" header, then the chunks back to back.
    for (uint32_t c = 1; c <= 3; ++c) {
        uint32_t ui32Offset = 0;
        EXPECT_EQ(pStco->GetChunkOffset(c, &ui32Offset), MP4ErrNone);
        EXPECT_EQ(ui32Offset, 40 + (c - 1) * 100000);
    }
    CSyncSampleBox* pStss =
        FindAs<CSyncSampleBox>(file.get(), 1, {"trak", "mdia", "minf", "stbl", "stss"});
    ASSERT_NE(pStss, nullptr);
    // Every 25th sample was written as sync, at n = 0, 25 and so on up to 225, which makes 10 of
    // 250.
    EXPECT_EQ(pStss->m_ui32EntryCount, 10u);
    EXPECT_EQ(file->Close(), MP4ErrNone);

    Written large("chunks-large.mp4", MP4TrackTypeVideo, 1000);
    for (uint32_t n = 0; n < 5; ++n) {
        // Five samples of 600000 bytes make chunks of 2, 2 and 1. The size is tested after a
        // sample has been added; a test before adding would leave each sample in a chunk of its
        // own and give a single row of 1.
        large.Write(600000, n * 40);
    }
    FilePtr largeFile = large.Reopen();
    // Every second sample brings the chunk to 1200000 bytes and closes it.
    EXPECT_EQ(ChunkRuns(largeFile.get()),
              (std::vector<std::vector<uint32_t>>{{1, 2, 1}, {3, 1, 1}}));
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(largeFile->GetTrack(1, &pTrack), MP4ErrNone);
    std::vector<uint8_t> buffer(600000);
    for (uint32_t n = 1; n <= 5; ++n) {
        uint32_t ui32Size = 0;
        ASSERT_EQ(pTrack->ReadSample(n, uint32_t(buffer.size()), &ui32Size, buffer.data()),
                  MP4ErrNone);
        // Looking at the first and the last byte shows that the whole read lies inside the right
        // sample. The five fill bytes are 0, 40, 80, 120 and 160, so a neighbour's data would be
        // seen at one end or the other.
        EXPECT_EQ(buffer.front(), uint8_t((n - 1) * 40));
        EXPECT_EQ(buffer.back(), uint8_t((n - 1) * 40));
    }
    EXPECT_EQ(largeFile->ReleaseTrack(pTrack), MP4ErrNone);
}

// What finishing a track works out from its samples. The media duration is in the track's own time
// scale, the track duration in the movie's 1000 per second, and the rates are in bits per second.
struct Rates {
    uint64_t ui64MediaDuration;
    uint64_t ui64TrackDuration;
    uint32_t ui32MaxBitrate;
    uint32_t ui32AvgBitrate;
};

// Collects the values from three boxes of track 1 and, through its sample entry, from the ES
// descriptor. Whatever cannot be found stays 0, so the caller's comparison with a real number
// fails.
Rates ReadRates(CMp4File* pFile)
{
    Rates rates = {};
    CMediaHeaderBox* pMdhd = FindAs<CMediaHeaderBox>(pFile, 1, {"trak", "mdia", "mdhd"});
    CTrackHeaderBox* pTkhd = FindAs<CTrackHeaderBox>(pFile, 1, {"trak", "tkhd"});
    CSampleDescriptionBox* pStsd =
        FindAs<CSampleDescriptionBox>(pFile, 1, {"trak", "mdia", "minf", "stbl", "stsd"});
    EXPECT_TRUE(pMdhd != nullptr && pTkhd != nullptr && pStsd != nullptr);
    // EXPECT_TRUE records the failure but does not stop, so this return keeps the null boxes from
    // being used below.
    if (pMdhd == nullptr || pTkhd == nullptr || pStsd == nullptr) {
        return rates;
    }
    rates.ui64MediaDuration = pMdhd->m_ui64Duration;
    rates.ui64TrackDuration = pTkhd->m_ui64Duration;
    CSampleEntry* pEntry = nullptr;
    EXPECT_EQ(pStsd->GetSampleEntry(1, &pEntry), MP4ErrNone);
    CEsdHolder* pHolder = dynamic_cast<CEsdHolder*>(pEntry);
    CEsDescriptor* pEs = nullptr;
    // The bit rates live in the decoder configuration of an ES descriptor. An entry that holds
    // none leaves both at 0 without a failure here, so the durations can still be compared.
    if (pHolder != nullptr && pHolder->GetEsDescriptor(&pEs) == MP4ErrNone &&
        pEs->m_pDecoderConfig != nullptr) {
        rates.ui32MaxBitrate = pEs->m_pDecoderConfig->m_ui32MaxBitrate;
        rates.ui32AvgBitrate = pEs->m_pDecoderConfig->m_ui32AvgBitrate;
    }
    return rates;
}

TEST(WriteFile, DurationsAndBitRates)
{
    // 100 AAC frames of 1024 ticks at 44100: 102400 ticks, 2321 ms.
    Written audio("rates-audio.mp4", MP4TrackTypeAudio, 44100);
    for (uint32_t n = 0; n < 100; ++n) {
        audio.Write(300, uint64_t(n) * 1024);
    }
    FilePtr file = audio.Reopen();
    Rates rates = ReadRates(file.get());
    EXPECT_EQ(rates.ui64MediaDuration, 102400u);
    // 102400000 / 44100 is 2321.99, and whole milliseconds are cut off rather than rounded, which
    // gives 2321.
    EXPECT_EQ(rates.ui64TrackDuration, 102400u * 1000 / 44100);
    // 30000 bytes over about 2.322 seconds are 103359 bits per second once the fraction is cut
    // off. The average uses the exact media duration in ticks; taking it from the 2321 ms of the
    // track would give another number.
    EXPECT_EQ(rates.ui32AvgBitrate, uint32_t(30000.0 / (102400.0 / 44100.0) * 8.0));
    // One second, both ends included, holds 44 frames of 1024 ticks.
    EXPECT_EQ(rates.ui32MaxBitrate, 44u * 300 * 8);

    // Half a second of samples: the average is taken over one second.
    Written half("rates-half.mp4", MP4TrackTypeVideo, 1000);
    for (uint32_t n = 0; n < 10; ++n) {
        half.Write(100, uint64_t(n) * 50);
    }
    FilePtr halfFile = half.Reopen();
    rates = ReadRates(halfFile.get());
    EXPECT_EQ(rates.ui64MediaDuration, 500u);
    // 1000 bytes in 500 ms would be 16000 bits per second if divided by the real length. Counting
    // at least one second gives 8000, the same as the maximum, since all ten samples fall into one
    // window; the average thus does not exceed the maximum.
    EXPECT_EQ(rates.ui32AvgBitrate, 8000u);
    EXPECT_EQ(rates.ui32MaxBitrate, 8000u);

    // A single sample lasts 1 tick; a later start is the track's initial
    // delay, not part of the media.
    for (uint64_t ui64Time : {0u, 500u}) {
        // Both rounds use the same path. The writer and the reader of one round are destroyed at
        // the end of the loop body, so the next round can create the file anew.
        Written single("rates-single.mp4", MP4TrackTypeVideo, 1000);
        single.Write(10, ui64Time);
        FilePtr singleFile = single.Reopen();
        rates = ReadRates(singleFile.get());
        EXPECT_EQ(rates.ui64MediaDuration, 1u);
        // The time scale is 1000 like the movie's, so ticks and milliseconds are equal: a start at
        // 500 gives a track duration of 501 while the media keeps its single tick.
        EXPECT_EQ(rates.ui64TrackDuration, ui64Time + 1);
    }

    // A duration set before finishing is kept.
    Written preset("rates-preset.mp4", MP4TrackTypeVideo, 1000);
    preset.Write(10, 0);
    preset.Write(10, 1000);
    // This sets the track's duration only. The media duration is still worked out from the
    // samples: steps of 1000, with the last sample taking the step before it, give 2000.
    ASSERT_EQ(Impl(preset.pTrack)->SetDuration(12345), MP4ErrNone);
    FilePtr presetFile = preset.Reopen();
    rates = ReadRates(presetFile.get());
    EXPECT_EQ(rates.ui64TrackDuration, 12345u);
    EXPECT_EQ(rates.ui64MediaDuration, 2000u);
}

TEST(WriteFile, LongDurationsUseTheWideHeaders)
{
    // Time scale 1 and steps just under 2^32: the media lasts 3 x (2^32 - 1)
    // ticks, which 32-bit durations cannot hold.
    Written wide("wide-durations.mp4", MP4TrackTypeVideo, 1);
    // The largest step that a 32-bit sample delta can hold. Each entry of the time table therefore
    // still fits, and only the sums outgrow 32 bits.
    const uint64_t ui64Step = 0xFFFFFFFFull;
    wide.Write(10, 0);
    wide.Write(10, ui64Step);
    wide.Write(10, 2 * ui64Step);
    FilePtr file = wide.Reopen();
    Rates rates = ReadRates(file.get());
    EXPECT_EQ(rates.ui64MediaDuration, 3 * ui64Step);
    // One tick is a whole second here, so the duration in the movie's time scale is 1000 times as
    // large, 12884901885000. The movie header checked below must hold the same number.
    EXPECT_EQ(rates.ui64TrackDuration, 3 * ui64Step * 1000);
    CMovieHeaderBox* pHeader = FindAs<CMovieHeaderBox>(file.get(), 0, {"mvhd"});
    ASSERT_NE(pHeader, nullptr);
    EXPECT_EQ(pHeader->m_ui64Duration, 3 * ui64Step * 1000);
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(file->GetTrack(1, &pTrack), MP4ErrNone);
    uint64_t ui64Time = 0;
    EXPECT_EQ(pTrack->GetSampleDecodeTime(3, &ui64Time), MP4ErrNone);
    EXPECT_EQ(ui64Time, 2 * ui64Step);
    EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
}

TEST(WriteFile, SampleRatesAboveTheEntryFieldAreNotWrapped)
{
    for (uint32_t ui32Rate : {48000u, 96000u}) {
        Written w("rate.mp4", MP4TrackTypeAudio, ui32Rate);
        w.Write(10, 0);
        FilePtr file = w.Reopen();
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->GetTrack(1, &pTrack), MP4ErrNone);
        // The rates start at 1 so that a getter which reports success without storing anything is
        // noticed; starting at 0 would hide that where 0 is the expected entry rate.
        uint32_t ui32SampleRate = 1, ui32TimeScale = 0, ui32EntryRate = 1;
        EXPECT_EQ(pTrack->GetSampleRate(&ui32SampleRate), MP4ErrNone);
        EXPECT_EQ(pTrack->GetTimeScale(&ui32TimeScale), MP4ErrNone);
        // 96000 does not fit the entry's 16 bits: 0 there, not 30464; the
        // track answers its time scale.
        CSampleEntry* pEntry = nullptr;
        ASSERT_EQ(Impl(pTrack)->SampleDescriptionBox()->GetSampleEntry(1, &pEntry), MP4ErrNone);
        ASSERT_EQ(static_cast<CAudioSampleEntry*>(pEntry)->GetSampleRate(&ui32EntryRate),
                  MP4ErrNone);
        EXPECT_EQ(ui32EntryRate, ui32Rate > 0xFFFF ? 0u : ui32Rate);
        EXPECT_EQ(ui32SampleRate, ui32Rate);
        EXPECT_EQ(ui32TimeScale, ui32Rate);
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    }
}

// ---------------------------------------------------------------------------
// Refusals and retries

TEST(WriteFile, RefusedSamplesLeaveNoTrace)
{
    Written w("refused.mp4", MP4TrackTypeVideo, 1000);
    uint8_t aui8Sample[4] = {1, 2, 3, 4};
    w.Write(4, 0);
    // Four refusals in turn: no bytes, no data pointer, a decode time equal to the last accepted
    // one, and a composition time before its own decode time. Each comes from a call that is valid
    // in its other arguments, so it can fail for one reason only.
    EXPECT_EQ(w.pTrack->WriteSample(aui8Sample, 0, 40, 40, 1), MP4ErrInvalidParameter);
    EXPECT_EQ(w.pTrack->WriteSample(nullptr, 4, 40, 40, 1), MP4ErrInvalidParameter);
    EXPECT_EQ(w.pTrack->WriteSample(aui8Sample, 4, 0, 0, 1), MP4ErrTimeOrder);
    EXPECT_EQ(w.pTrack->WriteSample(aui8Sample, 4, 40, 39, 1), MP4ErrTimeOrder);
    // The track goes on with the next valid sample.
    w.Write(5, 40, 0);
    w.Write(6, 80, 1);
    FilePtr file = w.Reopen();
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(file->GetTrack(1, &pTrack), MP4ErrNone);
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    EXPECT_EQ(ui32Count, 3u);
    for (uint32_t n = 1; n <= 3; ++n) {
        uint32_t ui32Size = 0;
        uint64_t ui64Time = 0;
        EXPECT_EQ(pTrack->GetSampleSize(n, &ui32Size), MP4ErrNone);
        // The accepted samples were 4, 5 and 6 bytes at times 0, 40 and 80, so sample n has n + 3
        // bytes. Had a refused call left a size or a time in the tables, these rows would be
        // shifted.
        EXPECT_EQ(ui32Size, n + 3);
        EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Time), MP4ErrNone);
        EXPECT_EQ(ui64Time, (n - 1) * 40);
    }
    uint32_t ui32Sync = 0;
    // Sample 2 at time 40 was written without the sync flag, so the search from 79 goes back past
    // it to sample 1. At exactly 80, sample 3 itself is the answer.
    EXPECT_EQ(pTrack->FindSyncSample(79, &ui32Sync), MP4ErrNone);
    EXPECT_EQ(ui32Sync, 1u);
    EXPECT_EQ(pTrack->FindSyncSample(80, &ui32Sync), MP4ErrNone);
    EXPECT_EQ(ui32Sync, 3u);
    EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
}

TEST(WriteFile, SetterRefusals)
{
    FilePtr file = OpenFile(TempPath("setters.3gp"), MP4FileModeWrite, MP4FileType3gp);
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(file->AddTrack(&pTrack), MP4ErrNone);
    // Without its media type the track has no sound header to balance.
    EXPECT_EQ(pTrack->SetAudioParameters(0x100, 0, nullptr, 0, MP4CodecAmrNarrowband),
              MP4ErrNotAvailable);
    ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeVideo), MP4ErrNone);
    // One media header per track.
    EXPECT_EQ(pTrack->SetMediaType(MP4TrackTypeAudio), MP4ErrInvalidState);
    EXPECT_EQ(pTrack->SetVideoParameters(176, 144, nullptr, 0, MP4CodecMpeg4Audio),
              MP4ErrInvalidParameter);
    // Width and height go into signed 16-bit fields of the sample entry, so -1 is out of range,
    // and so is the 40000 tried next, as it is above 32767.
    EXPECT_EQ(pTrack->SetVideoParameters(-1, 144, nullptr, 0, MP4CodecH263),
              MP4ErrInvalidParameter);
    EXPECT_EQ(pTrack->SetVideoParameters(176, 40000, nullptr, 0, MP4CodecH263),
              MP4ErrInvalidParameter);
    const uint8_t aui8D263[] = {'F', 'F', 'M', 'P', 0, 10, 0};
    ASSERT_EQ(pTrack->SetTimeScale(12288), MP4ErrNone);
    // The refused calls before must not have left a half-made sample entry behind: this valid call
    // still succeeds, and its entry is found at index 1.
    ASSERT_EQ(pTrack->SetVideoParameters(352, 288, aui8D263, sizeof(aui8D263), MP4CodecH263),
              MP4ErrNone);
    // The H.263 entry carries the size as well as the track header.
    CSampleDescriptionBox* pStsd =
        FindAs<CSampleDescriptionBox>(file.get(), 1, {"trak", "mdia", "minf", "stbl", "stsd"});
    ASSERT_NE(pStsd, nullptr);
    CSampleEntry* pSampleEntry = nullptr;
    ASSERT_EQ(pStsd->GetSampleEntry(1, &pSampleEntry), MP4ErrNone);
    CH263SampleEntry* pEntry = dynamic_cast<CH263SampleEntry*>(pSampleEntry);
    ASSERT_NE(pEntry, nullptr);
    EXPECT_EQ(pEntry->m_i16Width, 352);
    EXPECT_EQ(pEntry->m_i16Height, 288);
    CTrackHeaderBox* pTkhd = FindAs<CTrackHeaderBox>(file.get(), 1, {"trak", "tkhd"});
    ASSERT_NE(pTkhd, nullptr);
    // The track header stores its size as 16.16 fixed point, so 352 pixels read as 352 x 65536 =
    // 23068672, while the sample entry above holds the plain number.
    EXPECT_EQ(pTkhd->m_i32Width, 352 << 16);
    EXPECT_EQ(Impl(pTrack)->CreateTrack(9), MP4ErrAlreadyInitialized);
    // An entry is made only for the types this library knows how to write; another four-character
    // code is turned down instead of producing an entry without meaning.
    EXPECT_EQ(Impl(pTrack)->CreateSampleEntry(nullptr, 0, Mp4FourCC("av01")),
              MP4ErrInvalidParameter);
    // No sample was ever written to this track. It must still finish, and the file must still
    // close, without an error.
    ASSERT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    ASSERT_EQ(file->Close(), MP4ErrNone);

    // On a track opened for reading every writing operation is refused.
    FilePtr reader = OpenFile(FixturePath("h263-amrnb.3gp"), MP4FileModeRead, MP4FileTypeMp4);
    ASSERT_EQ(reader->AddTrack(&pTrack), MP4ErrNotAvailable);
    ASSERT_EQ(reader->GetTrack(1, &pTrack), MP4ErrNone);
    uint8_t aui8Sample[1] = {0};
    EXPECT_EQ(pTrack->SetMediaType(MP4TrackTypeVideo), MP4ErrNotAvailable);
    EXPECT_EQ(pTrack->SetTimeScale(1000), MP4ErrNotAvailable);
    EXPECT_EQ(pTrack->SetVideoParameters(1, 1, nullptr, 0, MP4CodecH263), MP4ErrNotAvailable);
    EXPECT_EQ(pTrack->SetAudioParameters(1, 1, nullptr, 0, MP4CodecAmrNarrowband),
              MP4ErrNotAvailable);
    EXPECT_EQ(pTrack->WriteSample(aui8Sample, 1, 0, 0, 1), MP4ErrNotAvailable);
    // Two calls answer differently from the interface's writing calls: SetDuration reports a wrong
    // state, and FinishTrack succeeds because there is nothing to finish on a track that was read
    // from a file.
    EXPECT_EQ(Impl(pTrack)->SetDuration(5), MP4ErrInvalidState);
    EXPECT_EQ(Impl(pTrack)->FinishTrack(), MP4ErrNone);
    EXPECT_EQ(reader->ReleaseTrack(pTrack), MP4ErrNone);
}

TEST(WriteFile, AFailedFinishCanBeRetried)
{
    std::string strPath = TempPath("retry.mp4");
    FilePtr file = OpenFile(strPath, MP4FileModeWrite, MP4FileTypeMp4);
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(file->AddTrack(&pTrack), MP4ErrNone);
    ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeVideo), MP4ErrNone);
    uint8_t aui8Sample[8] = {};
    ASSERT_EQ(pTrack->WriteSample(aui8Sample, 8, 0, 0, 1), MP4ErrNone);
    ASSERT_EQ(pTrack->WriteSample(aui8Sample, 8, 10, 10, 1), MP4ErrNone);
    // No time scale yet, then no sample entry: the track stays with us.
    EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrTimeOrder);
    ASSERT_EQ(pTrack->SetTimeScale(100), MP4ErrNone);
    EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNotAvailable);
    ASSERT_EQ(pTrack->SetVideoParameters(176, 144, nullptr, 0, MP4CodecMpeg4Visual), MP4ErrNone);
    // Another sample after two failed finishes shows that the track is still open for writing and
    // that the failures did not close its timing.
    ASSERT_EQ(pTrack->WriteSample(aui8Sample, 8, 20, 20, 1), MP4ErrNone);
    ASSERT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    ASSERT_EQ(file->Close(), MP4ErrNone);

    FilePtr reader = OpenFile(strPath, MP4FileModeRead, MP4FileTypeMp4);
    Rates rates = ReadRates(reader.get());
    EXPECT_EQ(rates.ui64MediaDuration, 30u);
    CTimeToSampleBox* pStts =
        FindAs<CTimeToSampleBox>(reader.get(), 1, {"trak", "mdia", "minf", "stbl", "stts"});
    ASSERT_NE(pStts, nullptr);
    // Three samples 10 ticks apart, with the last taking the step before it, make one run of 3 x
    // 10. A failed finish that had already added the last sample's duration would show as a second
    // run or a larger count.
    ASSERT_EQ(pStts->m_ui32EntryCount, 1u);
    CTimeToSampleEntry* pRun = nullptr;
    ASSERT_EQ(pStts->m_entries.GetAs(1, &pRun), MP4ErrNone);
    EXPECT_EQ(pRun->m_ui32SampleCount, 3u);
    EXPECT_EQ(pRun->m_ui32SampleDelta, 10u);
}

// ---------------------------------------------------------------------------
// The file around the tracks

TEST(WriteFile, OpenWritesTheFileTypeAndTheMediaDataHeader)
{
    struct Case {
        MP4FileType iType;
        Bytes start;
    };
    // A 32-bit size of 1 says that a 64-bit size follows the box type, here as the two words 1 and
    // 8. The header is therefore 16 bytes long, the length that the chunk offset test counts on.
    const Bytes mdat = Cat({Be32(1), Text("mdat"), Be32(1), Be32(8)});
    // The leading sizes count the whole box: 4 + 8 + 4 + 12 = 28 bytes (0x1C) with three
    // compatible brands, and 4 + 8 + 4 + 8 = 24 (0x18) with two. Adding a brand changes that size
    // and moves all the media data behind it.
    const Case cases[] = {
        {MP4FileType3gp,
         Cat({Be32(0x1C), Text("ftyp3gp4"), Be32(0x200), Text("3gp43gp5isom"), mdat})},
        {MP4FileTypeMp4, Cat({Be32(0x18), Text("ftypmp42"), Be32(1), Text("mp42isom"), mdat})},
    };
    for (const Case& c : cases) {
        std::string strPath = TempPath("layout.bin");
        FilePtr file = OpenFile(strPath, MP4FileModeWrite, c.iType);
        // Nothing added: closing writes nothing more.
        ASSERT_EQ(file->Close(), MP4ErrNone);
        // The whole file is compared, not just its beginning, so a movie box or any other byte
        // written at Close would fail here.
        EXPECT_EQ(ReadFileBytes(strPath), c.start);
    }
}

TEST(WriteFile, TrackIdsCopyrightAndThePlainMp4InitialObjectDescriptor)
{
    std::string strPath = TempPath("ids.mp4");
    {
        FilePtr file = OpenFile(strPath, MP4FileModeWrite, MP4FileTypeMp4);
        // Each track is released before the next is added, and IDs must still go on counting 1, 2,
        // 3 rather than start over. The first byte of each sample is the track's number.
        for (uint32_t t = 1; t <= 3; ++t) {
            CMp4Track* pTrack = nullptr;
            ASSERT_EQ(file->AddTrack(&pTrack), MP4ErrNone);
            uint32_t ui32Id = 0;
            EXPECT_EQ(pTrack->GetTrackId(&ui32Id), MP4ErrNone);
            EXPECT_EQ(ui32Id, t);
            ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeAudio), MP4ErrNone);
            ASSERT_EQ(pTrack->SetTimeScale(8000), MP4ErrNone);
            ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, nullptr, 0, MP4CodecMpeg4Audio),
                      MP4ErrNone);
            uint8_t aui8Sample[3] = {uint8_t(t), 0, 0};
            ASSERT_EQ(pTrack->WriteSample(aui8Sample, 3, 0, 0, 1), MP4ErrNone);
            if (t == 2) {
                ASSERT_EQ(pTrack->SetCopyright("eng", "track two", 1), MP4ErrNone);
            }
            ASSERT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
        }
        ASSERT_EQ(file->SetCopyright("eng", "(c) movie", 1), MP4ErrNone);
        // The last argument is the 1-based position of the notice. The two differ in language and
        // text, so reading back number 2 shows that the first was neither replaced nor returned in
        // its place.
        ASSERT_EQ(file->SetCopyright("fra", "(c) film", 2), MP4ErrNone);
        ASSERT_EQ(file->Close(), MP4ErrNone);
    }
    FilePtr file = OpenFile(strPath, MP4FileModeRead, MP4FileTypeMp4);
    CMovieHeaderBox* pHeader = FindAs<CMovieHeaderBox>(file.get(), 0, {"mvhd"});
    ASSERT_NE(pHeader, nullptr);
    EXPECT_EQ(pHeader->m_ui32NextTrackId, 4u);
    // The movie box: header, the initial object descriptor, the tracks in
    // creation order, then the user data with the notices.
    CContainerBox* pMovie = dynamic_cast<CContainerBox*>(FindPath(file.get(), 0, {}));
    ASSERT_NE(pMovie, nullptr);
    std::string strOrder;
    for (uint32_t i = 1; i <= pMovie->m_pChildren->Count(); ++i) {
        CBox* pBox = nullptr;
        ASSERT_EQ(pMovie->m_pChildren->GetBoxAt(i, &pBox), MP4ErrNone);
        uint32_t ui32Type = pBox->Type();
        // Takes the type apart from the top byte down, the reverse of the packing in FindPath, so
        // each box adds its four letters and a space to the list.
        strOrder += std::string{char(ui32Type >> 24), char(ui32Type >> 16), char(ui32Type >> 8),
                                char(ui32Type)} +
                    " ";
    }
    EXPECT_EQ(strOrder, "mvhd iods trak trak trak udta ");
    CObjectDescriptorBox* pIods = FindAs<CObjectDescriptorBox>(file.get(), 0, {"iods"});
    ASSERT_NE(pIods, nullptr);
    CInitialObjectDescriptor* pIod = nullptr;
    ASSERT_EQ(pIods->GetInitialObjectDescriptor(&pIod), MP4ErrNone);
    ASSERT_NE(pIod, nullptr);
    uint8_t ui8Audio = 0, ui8Visual = 0;
    EXPECT_EQ(pIod->GetAudioProfileLevel(&ui8Audio), MP4ErrNone);
    EXPECT_EQ(pIod->GetVisualProfileLevel(&ui8Visual), MP4ErrNone);
    EXPECT_EQ(ui8Audio, 15);
    // All three tracks are audio, yet a visual level is expected as well: the descriptor's levels
    // do not depend on which media types the file holds.
    EXPECT_EQ(ui8Visual, 3);

    // Exactly three characters with no room for a terminator, so the language must be built with
    // an explicit length, as below, and never treated as a C string. The notice is terminated and
    // can be compared directly.
    char acLanguage[3] = {};
    char acNotice[32] = {};
    uint32_t ui32Length = 0;
    EXPECT_EQ(file->GetCopyright(acLanguage, acNotice, &ui32Length, 2), MP4ErrNone);
    EXPECT_EQ(std::string(acLanguage, 3), "fra");
    EXPECT_STREQ(acNotice, "(c) film");
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(file->GetTrack(2, &pTrack), MP4ErrNone);
    EXPECT_EQ(pTrack->GetCopyright(acLanguage, acNotice, &ui32Length, 1), MP4ErrNone);
    EXPECT_STREQ(acNotice, "track two");
    EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    EXPECT_EQ(file->Close(), MP4ErrNone);

    if (HaveFfprobe()) {
        std::string strOut;
        EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format_tags=copyright -of "
                             "default=nw=1:nk=1 '" +
                                 strPath + "'",
                             &strOut, nullptr),
                  0);
        EXPECT_EQ(ProbeFilePackets(strPath).size(), 3u);
    }
}

// Reading a finished track of a file still being written (as the hint tracks
// do) must leave the stream where the next chunk goes.
TEST(WriteFile, ReadingWhileWritingKeepsTheDataInPlace)
{
    Written w("read-while-writing.mp4", MP4TrackTypeVideo, 1000);
    for (uint32_t n = 0; n < 3; ++n) {
        w.Write(20, n * 40);
    }
    // The finished track is fetched again while the file stays open for writing, which puts a read
    // between two chunk writes on the same stream.
    ASSERT_EQ(w.file->ReleaseTrack(w.pTrack), MP4ErrNone);
    CMp4Track* pFinished = nullptr;
    ASSERT_EQ(w.file->GetTrack(1, &pFinished), MP4ErrNone);
    uint8_t aui8Buffer[32] = {};
    uint32_t ui32Size = 0;
    MP4Err err = pFinished->ReadSample(2, sizeof(aui8Buffer), &ui32Size, aui8Buffer);
    // Either result will do, as a stream opened for writing need not be readable. The size has to
    // be 20 in both cases, and the real test is whether the data written afterwards lands in the
    // right place.
    EXPECT_TRUE(err == MP4ErrNone || err == MP4ErrFileIo) << err;
    EXPECT_EQ(ui32Size, 20u);
    ASSERT_EQ(w.file->ReleaseTrack(pFinished), MP4ErrNone);

    // The new track goes into w.pTrack, so Write and Reopen now act on track 2. Track 1 is already
    // released and needs nothing more.
    ASSERT_EQ(w.file->AddTrack(&w.pTrack), MP4ErrNone);
    ASSERT_EQ(w.pTrack->SetMediaType(MP4TrackTypeVideo), MP4ErrNone);
    ASSERT_EQ(w.pTrack->SetTimeScale(1000), MP4ErrNone);
    ASSERT_EQ(w.pTrack->SetVideoParameters(176, 144, nullptr, 0, MP4CodecMpeg4Visual), MP4ErrNone);
    for (uint32_t n = 0; n < 3; ++n) {
        w.Write(30, 200 + n * 40);
    }
    FilePtr file = w.Reopen();
    for (uint32_t t = 1; t <= 2; ++t) {
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->GetTrack(t, &pTrack), MP4ErrNone);
        for (uint32_t n = 1; n <= 3; ++n) {
            ASSERT_EQ(pTrack->ReadSample(n, sizeof(aui8Buffer), &ui32Size, aui8Buffer), MP4ErrNone);
            uint32_t ui32Expected = t == 1 ? 20 : 30;
            // Repeats the fill byte of Write: 0, 40 and 80 for track 1, and 200, 240 and 280 for
            // track 2, the last cut down to 24. If the earlier read had left the stream elsewhere,
            // track 2's chunk would cover other data or miss its recorded offset, and these bytes
            // would differ.
            uint8_t ui8Byte = uint8_t((t == 1 ? 0 : 200) + (n - 1) * 40);
            EXPECT_EQ(Bytes(aui8Buffer, aui8Buffer + ui32Size), Bytes(ui32Expected, ui8Byte))
                << t << " " << n;
        }
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
    }
}

// Offsets past 4 GiB: the media data jumps there (a sparse file, so the test
// writes only a few bytes), the chunk offsets become 64 bits, and both
// readers find the samples.
TEST(WriteFile, ChunkOffsetsPastFourGibibytes)
{
    {
        Written w("large-offsets.mp4", MP4TrackTypeVideo, 1000);
        w.Write(100, 0);
        // Released before the jump so that the track's pending chunk is written at the low
        // position; otherwise it would land behind the gap together with track 2.
        ASSERT_EQ(w.file->ReleaseTrack(w.pTrack), MP4ErrNone);
        w.pTrack = nullptr;
        ASSERT_EQ(w.file->AddTrack(&w.pTrack), MP4ErrNone);
        ASSERT_EQ(w.pTrack->SetMediaType(MP4TrackTypeVideo), MP4ErrNone);
        ASSERT_EQ(w.pTrack->SetTimeScale(1000), MP4ErrNone);
        ASSERT_EQ(w.pTrack->SetVideoParameters(176, 144, nullptr, 0, MP4CodecMpeg4Visual),
                  MP4ErrNone);
        // Track 1 wrote its only chunk below 4 GiB; track 2 starts above it.
        BoxList* pTop = static_cast<CMp4FileImpl*>(w.file.get())->GetBoxList();
        CBox* pBox = nullptr;
        ASSERT_EQ(pTop->FindBox(Mp4FourCC("mdat"), &pBox, 1), MP4ErrNone);
        CMediaDataBox* pMediaData = static_cast<CMediaDataBox*>(pBox);
        uint64_t ui64Position = 0;
        ASSERT_EQ(pMediaData->m_pStorage->Tell(&ui64Position), MP4ErrNone);
        const uint64_t ui64Gap = 0x100000000ull;
        // The stream is moved 2^32 bytes on before track 2 writes anything, so even its first
        // chunk starts at an offset that 32 bits cannot hold.
        ASSERT_EQ(pMediaData->m_pStorage->Seek(ui64Position + ui64Gap), MP4ErrNone);
        // The recorded size of the media data must grow by the same gap. Without this the box
        // would end 4 GiB too early for a reader, which would then look for the movie box inside
        // the gap.
        pMediaData->m_ui64DataSize += ui64Gap;
        for (uint32_t n = 0; n < 150; ++n) {
            w.Write(100 + n, n * 40);
        }
        FilePtr file = w.Reopen();
        CChunkLargeOffsetBox* pCo64 =
            FindAs<CChunkLargeOffsetBox>(file.get(), 2, {"trak", "mdia", "minf", "stbl", "co64"});
        ASSERT_NE(pCo64, nullptr);
        // 150 samples fill one chunk of 100 and leave one of 50, hence two offsets.
        EXPECT_EQ(pCo64->m_ui32EntryCount, 2u);
        // The wide table takes the place of "stco" and does not stand beside it. The choice is
        // made for each track on its own: track 1, with its chunk below 4 GiB, keeps the 32-bit
        // table.
        EXPECT_EQ(FindPath(file.get(), 2, {"trak", "mdia", "minf", "stbl", "stco"}), nullptr);
        EXPECT_NE(FindPath(file.get(), 1, {"trak", "mdia", "minf", "stbl", "stco"}), nullptr);
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(file->GetTrack(2, &pTrack), MP4ErrNone);
        // Visits samples 1 and 150 only: the first of the first chunk and the last of the second,
        // so both wide offsets are used, and the second also depends on the sizes of the samples
        // before it.
        for (uint32_t n = 1; n <= 150; n += 149) {
            Bytes sample(400);
            uint32_t ui32Size = 0;
            ASSERT_EQ(pTrack->ReadSample(n, uint32_t(sample.size()), &ui32Size, sample.data()),
                      MP4ErrNone);
            sample.resize(ui32Size);
            // Sample n was written with 99 + n bytes, so these are 100 and 249. The fill byte of
            // the last is 149 * 40 = 5960 cut down to eight bits, 72, the same value that the MD5
            // comparison below builds.
            EXPECT_EQ(sample, Bytes(99 + n, uint8_t((n - 1) * 40)));
        }
        EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
        EXPECT_EQ(file->Close(), MP4ErrNone);

        if (HaveFfprobe()) {
            std::vector<std::vector<ProbePacket>> streams = ProbeFilePackets(w.strPath);
            ASSERT_EQ(streams.size(), 2u);
            ASSERT_EQ(streams[1].size(), 150u);
            Bytes last(249, uint8_t(149 * 40));
            EXPECT_EQ(streams[1].back().strMd5, Md5Hex(last.data(), last.size()));
        }
        // Removed because its nominal size is over 4 GiB, which copying or a file system without
        // sparse files would make real. Both file objects are closed by now: the writer in Reopen,
        // the reader just above.
        std::filesystem::remove(w.strPath);
    }
}

}  // namespace
