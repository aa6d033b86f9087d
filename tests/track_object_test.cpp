// The track object reading existing tracks: the FFmpeg-made fixtures compared
// with what ffprobe reported (sample bytes, sizes, time steps, composition
// offsets, sync samples, codec parameters), hand-made files for the structure
// the track insists on (edits, chunk offset tables, media types, broken
// offsets), and the state errors of the track and file operations.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "interface/mp4kit.h"

namespace {

// ---------------------------------------------------------------------------
// Opening files and tracks

struct FileCloser {
    // Some tests close the file themselves first, so the result of this Close is dropped and the
    // object is destroyed either way. Close refuses while track objects are still out, so a track
    // holder has to be declared after its FilePtr: locals are destroyed in reverse order, and the
    // track goes back first.
    void operator()(CMp4File* pFile) const
    {
        if (pFile != nullptr) {
            (void)pFile->Close();
            CMp4File* pCopy = pFile;
            (void)CMp4File::destroyInstance(&pCopy);
        }
    }
};
using FilePtr = std::unique_ptr<CMp4File, FileCloser>;

// Has two modes. With pErr the caller gets the result of Open and judges it, which suits a file
// that must be refused; without it, any error fails the test here, with the path in the message.
FilePtr OpenForReading(const std::string& strPath, MP4Err* pErr = nullptr)
{
    CMp4File* pFile = nullptr;
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion can only stand in a function
    // that returns void.
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    MP4Err err = pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4);
    if (pErr != nullptr) {
        *pErr = err;
    } else {
        EXPECT_EQ(err, MP4ErrNone) << strPath;
    }
    // Ownership passes to the FilePtr even when Open failed, so the object is destroyed in that
    // case too.
    return FilePtr(pFile);
}

// A track object given back to its file when the test is done with it.
class TrackHolder {
public:
    // A constructor cannot hold a fatal assertion, so the result is only stored. A test must
    // assert on Error() before it goes through the arrow operator, because the pointer stays null
    // when GetTrack fails.
    TrackHolder(CMp4File* pFile, uint32_t ui32Index) : m_pFile(pFile)
    {
        m_err = pFile->GetTrack(ui32Index, &m_pTrack);
    }
    ~TrackHolder() { Release(); }
    // May be called more than once: the pointer is cleared after the first call, so an explicit
    // Release followed by the destructor gives the track back once. After a failed GetTrack there
    // is nothing to give back.
    void Release()
    {
        if (m_pTrack != nullptr) {
            EXPECT_EQ(m_pFile->ReleaseTrack(m_pTrack), MP4ErrNone);
            m_pTrack = nullptr;
        }
    }
    MP4Err Error() const { return m_err; }
    // Null after Release or a failed GetTrack; there is no check here.
    CMp4Track* operator->() const { return m_pTrack; }
    CMp4Track* Get() const { return m_pTrack; }

private:
    // Not owned. The file must outlive the holder, because Release calls into it.
    CMp4File* m_pFile;
    CMp4Track* m_pTrack = nullptr;
    MP4Err m_err = MP4ErrNone;
};

// ---------------------------------------------------------------------------
// What ffprobe said about each stream (tests/data/<name>.streams.txt)

struct ProbeStream {
    // The "key=value" lines as text, without the line break. A key that appears again overwrites
    // the earlier value.
    std::map<std::string, std::string> fields;
    // The bytes of the hex dump that follows the "extradata" key; empty when the stream has none.
    Bytes extradata;
};

// Reads the text in one pass. "[STREAM]" starts a new element, and later lines go to the last
// element. bInExtradata remembers whether hex dump lines are expected. A file that cannot be
// opened gives an empty vector, which the caller notices by comparing the stream count.
std::vector<ProbeStream> ReadProbeStreams(const std::string& strFixture)
{
    std::string strPath = FixturePath(strFixture);
    // Cuts at the last dot, so "mp4v-aac.mp4" becomes "mp4v-aac.streams.txt".
    strPath = strPath.substr(0, strPath.rfind('.')) + ".streams.txt";
    std::ifstream in(strPath);
    std::vector<ProbeStream> streams;
    std::string strLine;
    bool bInExtradata = false;
    while (std::getline(in, strLine)) {
        if (strLine == "[STREAM]") {
            streams.emplace_back();
            continue;
        }
        // The empty check also protects the calls of streams.back() further down: nothing before
        // the first "[STREAM]" gets past this point.
        if (streams.empty() || strLine.rfind("[/", 0) == 0 || strLine == "[FORMAT]") {
            bInExtradata = false;
            continue;
        }
        size_t colon = strLine.find(": ");
        // A dump line starts with an eight-digit offset, which puts the colon at position 8. This
        // test has to come before the search for '=', because the ASCII column of a dump may
        // contain that character and the line would then be taken for a field and end the dump.
        if (bInExtradata && colon == 8) {
            // "00000010: 0001 2000 c48d ...  ascii"
            std::string strHex = strLine.substr(colon + 2);
            // The hex groups are separated by single spaces, so the first double space is where
            // the ASCII column begins. If there is none, find returns npos and the whole rest is
            // kept.
            strHex = strHex.substr(0, strHex.find("  "));
            std::string strDigits;
            for (char c : strHex) {
                if (c != ' ') {
                    strDigits += c;
                }
            }
            // Takes two digits for each byte: "0001 2000" has become "00012000" and gives 00, 01,
            // 20, 00. The condition i + 1 < size drops an odd digit at the end instead of reading
            // past it.
            for (size_t i = 0; i + 1 < strDigits.size(); i += 2) {
                streams.back().extradata.push_back(
                    uint8_t(std::stoul(strDigits.substr(i, 2), nullptr, 16)));
            }
            continue;
        }
        size_t equals = strLine.find('=');
        // An empty line, such as one between the "extradata" key and its dump, leaves here without
        // touching bInExtradata, so the dump is still recognised.
        if (equals == std::string::npos) {
            continue;
        }
        std::string strKey = strLine.substr(0, equals);
        // Every key sets the flag anew: "extradata" switches dump reading on, and the next key
        // after the dump switches it off.
        bInExtradata = strKey == "extradata";
        streams.back().fields[strKey] = strLine.substr(equals + 1);
    }
    return streams;
}

// A missing key reads as 0. A value that does not start with a number makes std::stoul throw,
// which fails the test.
uint32_t Field(const ProbeStream& stream, const char* pszKey)
{
    auto it = stream.fields.find(pszKey);
    return it == stream.fields.end() ? 0 : uint32_t(std::stoul(it->second));
}

// ---------------------------------------------------------------------------
// The fixtures

struct FixtureCase {
    // Names the fixture and, through ReadProbePackets and ReadProbeStreams, also the recorded
    // probe output that belongs to it.
    const char* pszFile;
    uint32_t ui32Tracks;
    bool bFragmented;  // the samples live in movie fragments
    // Every track's duration in the movie time scale (unfragmented files).
    uint64_t ui64Duration;
    // Frames shown more than one frame ahead of their turn (B-pyramids): the
    // search by composition time, which looks at two runs of composed
    // samples, does not find every sample at its own time there.
    bool bDeepReordering;
};

// aac-51-96k.m4a: 5.1 at 96 kHz, which neither of the entry's fields holds.
const FixtureCase kFixtures[] = {
    {"mp4v-aac.mp4", 2, false, 2000, false},    {"mp4v-bframes.mp4", 2, false, 2000, false},
    {"faststart.mp4", 2, false, 2000, false},   {"fragmented.mp4", 2, true, 2000, false},
    {"h263-amrnb.3gp", 2, false, 2000, false},  {"amrwb.3gp", 1, false, 2000, false},
    {"avc-bframes.mp4", 2, false, 2000, false}, {"avc-1080p-intra.mp4", 1, false, 125, false},
    {"hevc-hvc1.mp4", 1, false, 2000, true},    {"hevc-hev1.mp4", 1, false, 1000, true},
    {"gst-hevc.mp4", 1, false, 4800, true},     {"gst-avc3.mp4", 1, false, 2400, true},
    {"aac-51-96k.m4a", 1, false, 300, false},   {"long-config.mp4", 2, false, 1000, false},
};

// Holds no state: the class ties the two parameterised tests below to the table, so each of them
// runs once for every row.
class FixtureTracks : public testing::TestWithParam<FixtureCase> {};

// Every sample's bytes, size, time step, composition offset and sync flag as
// ffprobe reported them. ffprobe shifts all times of a track by its edit's
// media time, so decode times are compared from the first sample on and the
// shift must be the same for every sample.
TEST_P(FixtureTracks, SamplesMatchTheProbe)
{
    const FixtureCase& fixture = GetParam();
    FilePtr file = OpenForReading(FixturePath(fixture.pszFile));
    uint32_t ui32Tracks = 0;
    ASSERT_EQ(file->GetTrackCount(&ui32Tracks), MP4ErrNone);
    // Fatal, because the loop pairs track t with probe stream t - 1 and a different count would
    // compare the wrong streams.
    ASSERT_EQ(ui32Tracks, fixture.ui32Tracks);

    for (uint32_t t = 1; t <= ui32Tracks; ++t) {
        SCOPED_TRACE(std::string(fixture.pszFile) + " track " + std::to_string(t));
        TrackHolder track(file.get(), t);
        ASSERT_EQ(track.Error(), MP4ErrNone);
        // Tracks count from 1 and probe streams from 0.
        std::vector<ProbePacket> packets = ReadProbePackets(fixture.pszFile, t - 1);
        ASSERT_FALSE(packets.empty());
        uint32_t ui32Count = 0;
        ASSERT_EQ(track->GetSampleCount(&ui32Count), MP4ErrNone);
        // Fatal, because the loop below indexes packets by sample number without a further check.
        ASSERT_EQ(ui32Count, packets.size());

        // One buffer of 1 MiB serves every sample. A fixture with a larger sample would fail with
        // MP4ErrBufferTooSmall and need more room here.
        std::vector<uint8_t> buffer(1 << 20);
        uint64_t ui64FirstDecode = 0;
        int64_t i64Shift = 0;
        for (uint32_t n = 1; n <= ui32Count; ++n) {
            const ProbePacket& packet = packets[n - 1];
            uint32_t ui32Size = 0;
            ASSERT_EQ(track->ReadSample(n, uint32_t(buffer.size()), &ui32Size, buffer.data()),
                      MP4ErrNone)
                << n;
            ASSERT_EQ(ui32Size, packet.ui32Size) << n;
            EXPECT_EQ(Md5Hex(buffer.data(), ui32Size), packet.strMd5) << n;
            // The size is asked for a second time without reading, so that GetSampleSize and
            // ReadSample are both held to the probe.
            uint32_t ui32SizeOnly = 0;
            EXPECT_EQ(track->GetSampleSize(n, &ui32SizeOnly), MP4ErrNone);
            EXPECT_EQ(ui32SizeOnly, packet.ui32Size);

            uint64_t ui64Decode = 0, ui64Composition = 0;
            ASSERT_EQ(track->GetSampleDecodeTime(n, &ui64Decode), MP4ErrNone);
            ASSERT_EQ(track->GetSampleCompositionTime(n, &ui64Composition), MP4ErrNone);
            if (n == 1) {
                ui64FirstDecode = ui64Decode;
                // Signed, since the probe's first decode time can be negative. If it says -1024
                // where the track says 0, the shift is 1024 and has to stay 1024 for the samples
                // after it.
                i64Shift = int64_t(ui64Decode) - packet.i64Dts;
                EXPECT_EQ(ui64Decode, 0u);
            }
            EXPECT_EQ(int64_t(ui64Decode - ui64FirstDecode), packet.i64Dts - packets[0].i64Dts)
                << n;
            // Compared as a signed difference: a sample may be composed before its decode time,
            // and the probe's shift cancels out because it is in both of its times.
            EXPECT_EQ(int64_t(ui64Composition) - int64_t(ui64Decode), packet.i64Pts - packet.i64Dts)
                << n;
            EXPECT_EQ(int64_t(ui64Decode) - packet.i64Dts, i64Shift) << n;

            // A sync sample is its own sync sample at its composition time;
            // any other sample finds the latest sync sample (up to the next
            // sample) already composed by then.
            uint32_t ui32Sync = 0;
            ASSERT_EQ(track->FindSyncSample(ui64Composition, &ui32Sync), MP4ErrNone) << n;
            uint32_t ui32Expected = 0;
            // Works out the expected answer from the probe alone. The last match wins, and the
            // scan goes one sample beyond n: if sample 12 is searched for and sample 13 is a key
            // frame composed no later than it, 13 is expected.
            for (uint32_t s = 1; s <= ui32Count && s <= n + 1; ++s) {
                if (packets[s - 1].bKey && packets[s - 1].i64Pts <= packet.i64Pts) {
                    ui32Expected = s;
                }
            }
            EXPECT_EQ(ui32Sync, ui32Expected) << n;
            // Checks key frames without the loop above, so an error in that loop cannot hide a
            // wrong result for them.
            if (packet.bKey) {
                EXPECT_EQ(ui32Sync, n);
            }

            uint32_t ui32Found = 0;
            ASSERT_EQ(track->FindSampleByDecodeTime(ui64Decode, &ui32Found), MP4ErrNone);
            EXPECT_EQ(ui32Found, n);
            ASSERT_EQ(track->FindSampleByCompositionTime(ui64Composition, &ui32Found), MP4ErrNone);
            // With deep reordering only the success of the call is checked, not the sample it
            // found.
            if (!fixture.bDeepReordering) {
                EXPECT_EQ(ui32Found, n);
            }
        }
    }
}

TEST_P(FixtureTracks, ParametersMatchTheProbe)
{
    const FixtureCase& fixture = GetParam();
    FilePtr file = OpenForReading(FixturePath(fixture.pszFile));
    std::vector<ProbeStream> streams = ReadProbeStreams(fixture.pszFile);
    // Fatal, because streams is indexed by track below. A missing probe text also ends here, as a
    // count of 0.
    ASSERT_EQ(streams.size(), fixture.ui32Tracks);
    for (uint32_t t = 1; t <= fixture.ui32Tracks; ++t) {
        SCOPED_TRACE(std::string(fixture.pszFile) + " track " + std::to_string(t));
        const ProbeStream& stream = streams[t - 1];
        TrackHolder track(file.get(), t);
        ASSERT_EQ(track.Error(), MP4ErrNone);

        uint32_t ui32Id = 0;
        EXPECT_EQ(track->GetTrackId(&ui32Id), MP4ErrNone);
        // The fixtures number their tracks in order from 1, so the ID equals the index.
        EXPECT_EQ(ui32Id, t);
        uint32_t ui32TimeScale = 0;
        EXPECT_EQ(track->GetTimeScale(&ui32TimeScale), MP4ErrNone);
        // The probe writes the time scale as a fraction, for example "1/90000". A missing key
        // makes at() throw, so it cannot pass as an empty text.
        EXPECT_EQ("1/" + std::to_string(ui32TimeScale), stream.fields.at("time_base"));
        uint64_t ui64Duration = 0;
        EXPECT_EQ(track->GetDuration(&ui64Duration), MP4ErrNone);
        // The probe counts in media ticks and GetDuration in movie ticks, here 1000 per second:
        // 88200 ticks at 44100 give 2000. The ull suffix keeps the product in 64 bits; in 32 bits
        // it would wrap above about 4.29 million ticks.
        if (fixture.bFragmented) {
            // The track header says 0: the track lasts until its last
            // fragment sample ends, as ffprobe counts it.
            EXPECT_EQ(ui64Duration, Field(stream, "duration_ts") * 1000ull / ui32TimeScale);
        } else {
            EXPECT_EQ(ui64Duration, fixture.ui64Duration);
        }

        const std::string& strTag = stream.fields.at("codec_tag_string");
        const std::map<std::string, MP4CodecType> codecs = {
            {"mp4v", MP4CodecMpeg4Visual},   {"mp4a", MP4CodecMpeg4Audio},  {"s263", MP4CodecH263},
            {"samr", MP4CodecAmrNarrowband}, {"sawb", MP4CodecAmrWideband}, {"avc1", MP4CodecH264},
            {"avc3", MP4CodecH264},          {"hvc1", MP4CodecHevc},        {"hev1", MP4CodecHevc}};
        // Preset to the unknown value, so a call that succeeds without writing its output fails
        // the comparison.
        MP4CodecType iCodec = MP4CodecUnknown;
        EXPECT_EQ(track->GetCodecType(&iCodec), MP4ErrNone);
        EXPECT_EQ(iCodec, codecs.at(strTag));

        MP4TrackType iType = MP4TrackTypeUnknown;
        EXPECT_EQ(track->GetMediaType(&iType), MP4ErrNone);
        // The 9s are there to be overwritten: on an audio track GetVideoSize fails and must still
        // set both values to 0.
        uint16_t ui16Width = 9, ui16Height = 9, ui16Channels = 0;
        uint32_t ui32Rate = 0;
        if (stream.fields.at("codec_type") == "video") {
            EXPECT_EQ(iType, MP4TrackTypeVideo);
            EXPECT_EQ(track->GetVideoSize(&ui16Width, &ui16Height), MP4ErrNone);
            EXPECT_EQ(ui16Width, Field(stream, "width"));
            EXPECT_EQ(ui16Height, Field(stream, "height"));
            EXPECT_EQ(track->GetChannelCount(&ui16Channels), MP4ErrNotAvailable);
            EXPECT_EQ(track->GetSampleRate(&ui32Rate), MP4ErrNotAvailable);
        } else {
            EXPECT_EQ(iType, MP4TrackTypeAudio);
            EXPECT_EQ(track->GetVideoSize(&ui16Width, &ui16Height), MP4ErrNotAvailable);
            EXPECT_EQ(ui16Width, 0u);
            EXPECT_EQ(ui16Height, 0u);
            // FFmpeg leaves the "mp4a" entry's field at its template value 2:
            // the channels of AAC come from its configuration, as ffprobe
            // takes them. AMR is always mono.
            EXPECT_EQ(track->GetChannelCount(&ui16Channels), MP4ErrNone);
            EXPECT_EQ(ui16Channels, Field(stream, "channels"));
            EXPECT_EQ(track->GetSampleRate(&ui32Rate), MP4ErrNone);
            EXPECT_EQ(ui32Rate, Field(stream, "sample_rate"));
        }

        // The MPEG-4 entries' decoder specific info and the H.264 and HEVC
        // configuration records are what FFmpeg calls extradata; the 3GPP
        // entries carry their "d263"/"damr" payload.
        uint32_t ui32ConfigSize = 0;
        if (strTag == "sawb") {
            // FFmpeg's "sawb" entry has no "damr" box.
            EXPECT_EQ(track->GetDecoderConfigSize(1, &ui32ConfigSize), MP4ErrNotAvailable);
            continue;
        }
        ASSERT_EQ(track->GetDecoderConfigSize(1, &ui32ConfigSize), MP4ErrNone);
        // Four bytes larger than needed and filled with 0xEE. The written size must still be the
        // real one, and a configuration copied short would leave filler behind that the comparison
        // finds.
        Bytes config(ui32ConfigSize + 4, 0xEE);
        uint32_t ui32Written = 0;
        ASSERT_EQ(track->GetDecoderConfig(1, uint32_t(config.size()), &ui32Written, config.data()),
                  MP4ErrNone);
        EXPECT_EQ(ui32Written, ui32ConfigSize);
        if (strTag != "s263" && strTag != "samr") {
            // Cuts off the filler, since vector equality compares lengths as well.
            config.resize(ui32Written);
            EXPECT_EQ(config, stream.extradata);
        } else {
            // vendor, decoder version, then level and profile ("d263") or
            // mode set, change period and frames per sample ("damr").
            EXPECT_EQ(ui32ConfigSize, strTag == "s263" ? 7u : 9u);
        }
        // An empty configuration is skipped because 0 - 1 would wrap to the largest 32-bit value.
        // Otherwise a buffer one byte short must be refused, and the size that would have been
        // needed is still reported.
        if (ui32ConfigSize > 0) {
            EXPECT_EQ(track->GetDecoderConfig(1, ui32ConfigSize - 1, &ui32Written, config.data()),
                      MP4ErrBufferTooSmall);
            EXPECT_EQ(ui32Written, ui32ConfigSize);
        }
        // Descriptions count from 1 and each fixture track that gets here has one, so 2 is the
        // first index past the end.
        EXPECT_EQ(track->GetDecoderConfigSize(2, &ui32ConfigSize), MP4ErrNotAvailable);

        // None of the fixtures carries a track copyright.
        char acLanguage[3] = {};
        uint32_t ui32Length = 0;
        // With a null notice the call asks for the length alone.
        EXPECT_EQ(track->GetCopyright(acLanguage, nullptr, &ui32Length, 1), MP4ErrNotAvailable);
    }
}

// The last argument names each test after its file. GoogleTest accepts letters, digits and
// underscores in such names, so "mp4v-aac.mp4" becomes "mp4v_aac_mp4". The names must stay unique,
// so two files that differ just in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTracks, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<FixtureCase>& info) {
                             std::string strName = info.param.pszFile;
                             for (char& c : strName) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values and char may be signed.
                                 if (!isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return strName;
                         });

// Compares with bytes written out here, so this check does not depend on the probe text or on the
// code that parses it.
TEST(FixtureConfig, AacConfigOfTheInterleavedFile)
{
    FilePtr file = OpenForReading(FixturePath("mp4v-aac.mp4"));
    TrackHolder audio(file.get(), 2);
    ASSERT_EQ(audio.Error(), MP4ErrNone);
    uint8_t aui8Config[16] = {};
    uint32_t ui32Size = 0;
    ASSERT_EQ(audio->GetDecoderConfig(1, sizeof(aui8Config), &ui32Size, aui8Config), MP4ErrNone);
    EXPECT_EQ(Bytes(aui8Config, aui8Config + ui32Size), (Bytes{0x14, 0x08, 0x56, 0xE5, 0x00}));
}

// ---------------------------------------------------------------------------
// Hand-made files: one track, its boxes replaceable one by one

Bytes FullBox(const char* pszType, const Bytes& payload, uint8_t ui8Version = 0,
              uint32_t ui32Flags = 0)
{
    // Puts version and flags last, where they can default to 0 as most boxes here want them.
    return MakeFullBox(pszType, ui8Version, ui32Flags, payload);
}

Bytes Zeros(size_t count)
{
    return Bytes(count, 0);
}

// The identity matrix: 1.0 is 0x00010000 in the 16.16 fields and 0x40000000 in the last one, which
// is 2.30 fixed point.
Bytes Matrix()
{
    return Cat({Be32(0x00010000), Be32(0), Be32(0), Be32(0), Be32(0x00010000), Be32(0), Be32(0),
                Be32(0), Be32(0x40000000)});
}

// The time scale is a parameter because edit durations count in it. 0 is allowed and used by the
// edit test.
Bytes Mvhd(uint32_t ui32TimeScale)
{
    return FullBox("mvhd", Cat({Be32(0), Be32(0), Be32(ui32TimeScale), Be32(0), Be32(0x00010000),
                                Be16(0x0100), Zeros(10), Matrix(), Zeros(24), Be32(2)}));
}

// Width and height are 16.16 fixed point, hence the shift by 16. The flags value 1 marks the track
// as enabled. The track ID is a parameter so that a test can give the invalid ID 0.
Bytes Tkhd(uint32_t ui32TrackId, uint32_t ui32Duration = 5)
{
    return FullBox(
        "tkhd",
        Cat({Be32(0), Be32(0), Be32(ui32TrackId), Be32(0), Be32(ui32Duration), Zeros(8), Be16(0),
             Be16(0), Be16(0), Be16(0), Matrix(), Be32(176 << 16), Be32(144 << 16)}),
        0, 1);
}

// The duration of 15000 fits the default time table: five samples of 3000 ticks each.
Bytes Mdhd(uint32_t ui32TimeScale)
{
    return FullBox(
        "mdhd", Cat({Be32(0), Be32(0), Be32(ui32TimeScale), Be32(15000), Be16(0x55C4), Be16(0)}));
}

// The handler must have exactly four characters, since the text goes in as it is and a different
// length would move the fields after it. The name "test" ends with the single zero byte.
Bytes Hdlr(const char* pszHandler)
{
    return FullBox("hdlr", Cat({Be32(0), Text(pszHandler), Zeros(12), Text("test"), Zeros(1)}));
}

// Holds the fixed fields of a visual sample entry and no child boxes, so there is no decoder
// configuration in it. Tests below rely on that.
Bytes VisualEntry(const char* pszType)
{
    return MakeBox(pszType,
                   Cat({Zeros(6), Be16(1), Zeros(16), Be16(176), Be16(144), Be32(0x00480000),
                        Be32(0x00480000), Be32(0), Be16(1), Zeros(32), Be16(0x18), Be16(0xFFFF)}));
}

// A count followed by 32-bit values, the layout shared by "stss" and "stco": {1, 4} is written as
// 2, 1, 4.
Bytes Table32(const char* pszType, const std::vector<uint32_t>& values)
{
    Bytes payload = Be32(uint32_t(values.size()));
    for (uint32_t v : values) {
        payload = Cat({payload, Be32(v)});
    }
    return FullBox(pszType, payload);
}

// A count followed by runs, each a number of samples and the value they share. For "stts" the
// value is a duration, for "ctts" a composition offset.
Bytes Pairs(const char* pszType, const std::vector<std::pair<uint32_t, uint32_t>>& runs)
{
    Bytes payload = Be32(uint32_t(runs.size()));
    for (const auto& run : runs) {
        payload = Cat({payload, Be32(run.first), Be32(run.second)});
    }
    return FullBox(pszType, payload);
}

// Each entry is first chunk, samples per chunk and description index. The three elements are read
// without a check, so every inner vector needs at least three.
Bytes Stsc(const std::vector<std::vector<uint32_t>>& entries)
{
    Bytes payload = Be32(uint32_t(entries.size()));
    for (const auto& e : entries) {
        payload = Cat({payload, Be32(e[0]), Be32(e[1]), Be32(e[2])});
    }
    return FullBox("stsc", payload);
}

// The leading 0 says that the samples share no common size, which is what makes the table of
// single sizes follow.
Bytes Stsz(const std::vector<uint32_t>& sizes)
{
    Bytes payload = Cat({Be32(0), Be32(uint32_t(sizes.size()))});
    for (uint32_t s : sizes) {
        payload = Cat({payload, Be32(s)});
    }
    return FullBox("stsz", payload);
}

// The same layout as "stco" with 64-bit offsets; the count stays 32 bits wide.
Bytes Co64(const std::vector<uint64_t>& offsets)
{
    Bytes payload = Be32(uint32_t(offsets.size()));
    for (uint64_t o : offsets) {
        payload = Cat({payload, Be64(o)});
    }
    return FullBox("co64", payload);
}

// An empty edit of ui32Delay movie ticks, then the media from time 0.
Bytes EmptyEdit(uint32_t ui32Delay)
{
    // A media time of 0xFFFFFFFF, which is -1, marks the first edit as empty. Each rate of 1.0 is
    // written as two 16-bit halves, 1 and 0.
    return MakeBox("edts", FullBox("elst", Cat({Be32(2), Be32(ui32Delay), Be32(0xFFFFFFFF), Be16(1),
                                                Be16(0), Be32(3000), Be32(0), Be16(1), Be16(0)})));
}

// Five samples of 10 to 14 bytes in two chunks (3 + 2) behind a 20-byte
// "ftyp" and the 8-byte "mdat" header; sample n is made of bytes n.
constexpr uint32_t kDataStart = 28;
// Five different sizes, so that a sample read with its neighbour's size shows up. They add up to
// 60 bytes of "mdat" payload.
const std::vector<uint32_t> kSizes = {10, 11, 12, 13, 14};

struct SyntheticTrack {
    // Each member is a complete box in bytes. A test replaces one to change it, or clears it to
    // leave the box out, since joining an empty vector adds nothing.
    Bytes mvhd = Mvhd(600);
    Bytes tkhd = Tkhd(1);
    // Empty by default, so the track has no edit and its times start at 0.
    Bytes edts;
    Bytes mdhd = Mdhd(90000);
    Bytes hdlr = Hdlr("vide");
    Bytes mediaHeader = FullBox("vmhd", Zeros(8), 0, 1);
    Bytes stsd = FullBox("stsd", Cat({Be32(1), VisualEntry("mp4v")}));
    // One run for all five samples: they decode at 0, 3000, 6000, 9000 and 12000.
    Bytes stts = Pairs("stts", {{5, 3000}});
    Bytes ctts;
    Bytes stss = Table32("stss", {1, 4});
    // From chunk 1 on three samples per chunk, from chunk 2 on two.
    Bytes stsc = Stsc({{1, 3, 1}, {2, 2, 1}});
    Bytes stsz = Stsz(kSizes);
    // The second chunk starts after the first three samples: 10 + 11 + 12 = 33 bytes further, at
    // 61. A test may put a "co64" box here, or both tables one after the other.
    Bytes chunkOffsets = Table32("stco", {kDataStart, kDataStart + 33});

    Bytes FileBytes() const
    {
        Bytes data;
        for (uint32_t n = 1; n <= kSizes.size(); ++n) {
            data.insert(data.end(), kSizes[n - 1], uint8_t(n));
        }
        Bytes stbl = MakeBox("stbl", Cat({stsd, stts, ctts, stss, stsc, stsz, chunkOffsets}));
        Bytes minf = MakeBox("minf", Cat({mediaHeader, stbl}));
        Bytes mdia = MakeBox("mdia", Cat({mdhd, hdlr, minf}));
        Bytes trak = MakeBox("trak", Cat({tkhd, edts, mdia}));
        // The sample data comes before the movie box on purpose. Replacing or removing a box in
        // "moov" then leaves the data where it is, and the fixed chunk offsets stay right.
        return Cat({MakeBox("ftyp", Cat({Text("isom"), Be32(0), Text("isom")})),
                    MakeBox("mdat", data), MakeBox("moov", Cat({mvhd, trak}))});
    }

    // An existing file of that name is meant to be replaced: loops below use one name for all
    // their cases. Each round closes its file at the end of the loop body, before the next one
    // writes.
    std::string Write(const std::string& strName) const
    {
        std::string strPath = TempPath(strName);
        WriteFileBytes(strPath, FileBytes());
        return strPath;
    }
};

// Expects the default sizes and fill bytes, so it suits files that still hold these five samples.
// A failed ASSERT leaves this helper only; the calling test goes on.
void ExpectSamplesRead(CMp4Track* pTrack)
{
    for (uint32_t n = 1; n <= kSizes.size(); ++n) {
        uint8_t aui8Buffer[32] = {};
        uint32_t ui32Size = 0;
        ASSERT_EQ(pTrack->ReadSample(n, sizeof(aui8Buffer), &ui32Size, aui8Buffer), MP4ErrNone)
            << n;
        ASSERT_EQ(ui32Size, kSizes[n - 1]);
        EXPECT_EQ(Bytes(aui8Buffer, aui8Buffer + ui32Size), Bytes(ui32Size, uint8_t(n))) << n;
    }
}

TEST(SyntheticTrack, ReadsSamplesAcrossChunksInAnyOrder)
{
    SyntheticTrack synthetic;
    FilePtr file = OpenForReading(synthetic.Write("plain.mp4"));
    TrackHolder track(file.get(), 1);
    ASSERT_EQ(track.Error(), MP4ErrNone);
    ExpectSamplesRead(track.Get());
    // Backwards and jumping, where the table cursors have to start over.
    for (uint32_t n : {5u, 2u, 4u, 1u, 3u}) {
        uint8_t aui8Buffer[32] = {};
        uint32_t ui32Size = 0;
        ASSERT_EQ(track->ReadSample(n, sizeof(aui8Buffer), &ui32Size, aui8Buffer), MP4ErrNone);
        EXPECT_EQ(Bytes(aui8Buffer, aui8Buffer + ui32Size), Bytes(kSizes[n - 1], uint8_t(n)));
    }
    // An entry without "esds" has no ES descriptor to take the config from.
    uint32_t ui32Size = 0;
    // MP4ErrInvalidState belongs to a known codec that lacks its descriptor. A codec that is not
    // known gives MP4ErrNotAvailable instead, as the "av01" test shows.
    EXPECT_EQ(track->GetDecoderConfigSize(1, &ui32Size), MP4ErrInvalidState);
}

TEST(SyntheticTrack, SampleAndIndexErrors)
{
    SyntheticTrack synthetic;
    FilePtr file = OpenForReading(synthetic.Write("errors.mp4"));
    TrackHolder track(file.get(), 1);
    ASSERT_EQ(track.Error(), MP4ErrNone);
    uint8_t aui8Buffer[32] = {};
    uint32_t ui32Size = 0;
    // Samples count from 1. Index 0 is invalid as such, while 6 is a well-formed index that this
    // track of five samples does not have, so the two errors differ.
    EXPECT_EQ(track->ReadSample(0, sizeof(aui8Buffer), &ui32Size, aui8Buffer), MP4ErrInvalidIndex);
    EXPECT_EQ(track->ReadSample(6, sizeof(aui8Buffer), &ui32Size, aui8Buffer), MP4ErrNotAvailable);
    // Sample 3 has 12 bytes. With room for 11 the call fails but still reports 12, so a caller can
    // enlarge its buffer and try again; the read with exactly 12 then succeeds.
    EXPECT_EQ(track->ReadSample(3, 11, &ui32Size, aui8Buffer), MP4ErrBufferTooSmall);
    EXPECT_EQ(ui32Size, 12u);
    EXPECT_EQ(track->ReadSample(3, 12, &ui32Size, aui8Buffer), MP4ErrNone);
    EXPECT_EQ(track->GetSampleSize(0, &ui32Size), MP4ErrInvalidIndex);
    uint64_t ui64Time = 0;
    EXPECT_EQ(track->GetSampleDecodeTime(6, &ui64Time), MP4ErrNotAvailable);
    EXPECT_EQ(track->GetSampleCompositionTime(0, &ui64Time), MP4ErrInvalidIndex);
    uint32_t ui32Sample = 0;
    // The last sample starts at 4 * 3000 = 12000. One tick later nothing is found, although that
    // sample lasts until 15000.
    EXPECT_EQ(track->FindSampleByDecodeTime(12001, &ui32Sample), MP4ErrNotAvailable);
    EXPECT_EQ(track->FindSampleByDecodeTime(12000, &ui32Sample), MP4ErrNone);
    EXPECT_EQ(ui32Sample, 5u);
}

// What OpenTrack makes of a track whose structure is off.
TEST(SyntheticTrack, StructureTheTrackNeeds)
{
    struct Case {
        const char* pszName;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*pfnChange)(SyntheticTrack*);
        MP4Err err;
    };
    // Each case damages one thing. Opening the file must still succeed, and the error appears when
    // the track is requested. A missing sync table is the one change that is no error.
    const Case cases[] = {
        {"track ID 0", [](SyntheticTrack* s) { s->tkhd = Tkhd(0); }, MP4ErrInvalidValue},
        {"no chunk offsets", [](SyntheticTrack* s) { s->chunkOffsets.clear(); },
         MP4ErrNotAvailable},
        {"edit box without edit list",
         [](SyntheticTrack* s) { s->edts = MakeBox("edts", MakeBox("free", Zeros(4))); },
         MP4ErrNotAvailable},
        {"no time to sample table", [](SyntheticTrack* s) { s->stts.clear(); }, MP4ErrNotAvailable},
        {"no sample sizes", [](SyntheticTrack* s) { s->stsz.clear(); }, MP4ErrNotAvailable},
        {"no sample to chunk table", [](SyntheticTrack* s) { s->stsc.clear(); },
         MP4ErrNotAvailable},
        {"no sample descriptions", [](SyntheticTrack* s) { s->stsd.clear(); }, MP4ErrNotAvailable},
        {"no media header", [](SyntheticTrack* s) { s->mdhd.clear(); }, MP4ErrNotAvailable},
        {"no track header", [](SyntheticTrack* s) { s->tkhd.clear(); }, MP4ErrNotAvailable},
        {"no sync table", [](SyntheticTrack* s) { s->stss.clear(); }, MP4ErrNone},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so the damage of one does not carry over to the next.
        SyntheticTrack synthetic;
        c.pfnChange(&synthetic);
        FilePtr file = OpenForReading(synthetic.Write("structure.mp4"));
        // Starts as an address that is not null, so the check below proves that a failing GetTrack
        // sets the pointer to null. It must not be followed.
        CMp4Track* pTrack = reinterpret_cast<CMp4Track*>(uintptr_t(1));
        EXPECT_EQ(file->GetTrack(1, &pTrack), c.err) << c.pszName;
        if (c.err != MP4ErrNone) {
            EXPECT_EQ(pTrack, nullptr) << c.pszName;
            // The failed track object is gone: the file closes.
            EXPECT_EQ(file->Close(), MP4ErrNone) << c.pszName;
        } else {
            EXPECT_EQ(file->ReleaseTrack(pTrack), MP4ErrNone);
        }
    }
}

TEST(SyntheticTrack, ChunksWithoutSamplesAreRefusedWhenReading)
{
    SyntheticTrack synthetic;
    // A chunk run that holds no samples cannot place the five that the size table lists. Here Open
    // itself refuses the file, so the test takes its error and requests no track.
    synthetic.stsc = Stsc({{1, 0, 1}});
    MP4Err err = MP4ErrNone;
    FilePtr file = OpenForReading(synthetic.Write("zero-per-chunk.mp4"), &err);
    EXPECT_EQ(err, MP4ErrBadBoxSize);
}

TEST(SyntheticTrack, EditsShiftEveryTime)
{
    // The shift is the empty edit converted from movie to media ticks: 600 * 90000 / 600 = 90000.
    // A movie time scale of 0 allows no such conversion, and the edit then counts as no shift.
    struct Case {
        const char* pszName;
        uint32_t ui32MovieScale;
        bool bEmptyEdit;
        uint64_t ui64Shift;
    };
    // 600 movie ticks at 600 per second are one second: 90000 media ticks.
    const Case cases[] = {
        {"empty edit", 600, true, 90000},
        {"no edit", 600, false, 0},
        {"movie without time scale", 0, true, 0},
    };
    for (const Case& c : cases) {
        SyntheticTrack synthetic;
        synthetic.mvhd = Mvhd(c.ui32MovieScale);
        if (c.bEmptyEdit) {
            synthetic.edts = EmptyEdit(600);
        }
        // Sample 2 is composed 6000 ticks after its decode time, at 3000 + 6000 = 9000, which is
        // also when sample 4 is composed.
        synthetic.ctts = Pairs("ctts", {{1, 0}, {1, 6000}, {3, 0}});
        FilePtr file = OpenForReading(synthetic.Write("edit.mp4"));
        TrackHolder track(file.get(), 1);
        ASSERT_EQ(track.Error(), MP4ErrNone) << c.pszName;
        const uint64_t aui64Decode[] = {0, 3000, 6000, 9000, 12000};
        const uint64_t aui64Composition[] = {0, 9000, 6000, 9000, 12000};
        for (uint32_t n = 1; n <= 5; ++n) {
            uint64_t ui64Decode = 0, ui64Composition = 0;
            ASSERT_EQ(track->GetSampleDecodeTime(n, &ui64Decode), MP4ErrNone);
            ASSERT_EQ(track->GetSampleCompositionTime(n, &ui64Composition), MP4ErrNone);
            EXPECT_EQ(ui64Decode, aui64Decode[n - 1] + c.ui64Shift) << c.pszName << n;
            EXPECT_EQ(ui64Composition, aui64Composition[n - 1] + c.ui64Shift) << c.pszName << n;
        }
        uint32_t ui32Sample = 9;
        // Searches take shifted times as well: with the empty edit sample 2 is found at 93000, not
        // at 3000.
        EXPECT_EQ(track->FindSampleByDecodeTime(c.ui64Shift + 3000, &ui32Sample), MP4ErrNone);
        EXPECT_EQ(ui32Sample, 2u) << c.pszName;
    }
}

TEST(SyntheticTrack, LargeChunkOffsets)
{
    // "co64" alone serves as the chunk offset table.
    SyntheticTrack large;
    large.chunkOffsets = Co64({kDataStart, kDataStart + 33});
    FilePtr file = OpenForReading(large.Write("co64.mp4"));
    TrackHolder track(file.get(), 1);
    ASSERT_EQ(track.Error(), MP4ErrNone);
    ExpectSamplesRead(track.Get());
    track.Release();

    // With both tables, "stco" is the one read.
    SyntheticTrack both;
    // The "co64" offsets are zeros that point at the start of the file. If that table were read,
    // the samples would hold header bytes and the comparison would fail.
    both.chunkOffsets = Cat({Table32("stco", {kDataStart, kDataStart + 33}), Co64({0, 0})});
    FilePtr bothFile = OpenForReading(both.Write("both.mp4"));
    TrackHolder bothTrack(bothFile.get(), 1);
    ASSERT_EQ(bothTrack.Error(), MP4ErrNone);
    ExpectSamplesRead(bothTrack.Get());
}

TEST(SyntheticTrack, SamplesOutsideTheFileAreErrors)
{
    struct Case {
        const char* pszName;
        Bytes chunkOffsets;
    };
    // The second chunk placed so that sample 5 (14 bytes) ends 9 bytes past
    // the end of the file; the table keeps its size, so the file does too.
    uint32_t ui32FileSize = uint32_t(SyntheticTrack().FileBytes().size());
    // Sample 5 lies 13 bytes into its chunk, behind sample 4. In the second case it starts 5 bytes
    // before the end and needs 14. In the third the chunk lies 8 bytes below 2^64, so adding 13
    // wraps to offset 5, which would look like a valid place in the file.
    const Case cases[] = {
        {"past the end", Table32("stco", {kDataStart, 1000000})},
        {"straddling the end", Table32("stco", {kDataStart, ui32FileSize - 18})},
        {"wrapping 64 bits", Co64({kDataStart, 0xFFFFFFFFFFFFFFF8ull})},
    };
    for (const Case& c : cases) {
        SyntheticTrack synthetic;
        synthetic.chunkOffsets = c.chunkOffsets;
        FilePtr file = OpenForReading(synthetic.Write("outside.mp4"));
        TrackHolder track(file.get(), 1);
        // A bad chunk offset does not stop the track from opening; the error comes when a sample
        // of that chunk is read.
        ASSERT_EQ(track.Error(), MP4ErrNone) << c.pszName;
        uint8_t aui8Buffer[32] = {};
        uint32_t ui32Size = 0;
        EXPECT_EQ(track->ReadSample(5, sizeof(aui8Buffer), &ui32Size, aui8Buffer), MP4ErrFileIo)
            << c.pszName;
        // The samples that are there still read.
        EXPECT_EQ(track->ReadSample(1, sizeof(aui8Buffer), &ui32Size, aui8Buffer), MP4ErrNone)
            << c.pszName;
        EXPECT_EQ(Bytes(aui8Buffer, aui8Buffer + ui32Size), Bytes(10, 1)) << c.pszName;
    }
}

TEST(SyntheticTrack, MediaTypeFromHeaderAndHandler)
{
    struct Case {
        const char* pszName;
        Bytes mediaHeader;
        const char* pszHandler;
        MP4TrackType iType;
    };
    // The last four header choices matter: "nmhd" alone does not settle the type, so there the
    // handler decides. The sample entry stays "mp4v" in every case and has no say in the result.
    const Case cases[] = {
        {"video", FullBox("vmhd", Zeros(8), 0, 1), "vide", MP4TrackTypeVideo},
        {"audio", FullBox("smhd", Zeros(4)), "soun", MP4TrackTypeAudio},
        {"hint", FullBox("hmhd", Zeros(16)), "hint", MP4TrackTypeHint},
        {"object descriptors", FullBox("nmhd", {}), "odsm", MP4TrackTypeObjectDescriptor},
        {"scene description", FullBox("nmhd", {}), "sdsm", MP4TrackTypeSceneDescription},
        {"other handler", FullBox("nmhd", {}), "text", MP4TrackTypeUnknown},
        // The media header decides before the handler.
        {"sound header, odsm handler", FullBox("smhd", Zeros(4)), "odsm", MP4TrackTypeAudio},
    };
    for (const Case& c : cases) {
        SyntheticTrack synthetic;
        synthetic.mediaHeader = c.mediaHeader;
        synthetic.hdlr = Hdlr(c.pszHandler);
        FilePtr file = OpenForReading(synthetic.Write("media-type.mp4"));
        TrackHolder track(file.get(), 1);
        ASSERT_EQ(track.Error(), MP4ErrNone) << c.pszName;
        MP4TrackType iType = MP4TrackTypeUnknown;
        EXPECT_EQ(track->GetMediaType(&iType), MP4ErrNone);
        EXPECT_EQ(iType, c.iType) << c.pszName;
    }
}

TEST(SyntheticTrack, UnknownCodecReadsAsUnknown)
{
    SyntheticTrack synthetic;
    synthetic.stsd = FullBox("stsd", Cat({Be32(1), VisualEntry("av01")}));
    FilePtr file = OpenForReading(synthetic.Write("av01.mp4"));
    TrackHolder track(file.get(), 1);
    ASSERT_EQ(track.Error(), MP4ErrNone);
    // Preset to a real codec, so the check below shows that the failing call overwrites it with
    // MP4CodecUnknown. The sizes that follow are preset to nonzero values for the same reason.
    MP4CodecType iCodec = MP4CodecMpeg4Audio;
    EXPECT_EQ(track->GetCodecType(&iCodec), MP4ErrNotAvailable);
    EXPECT_EQ(iCodec, MP4CodecUnknown);
    uint16_t ui16Width = 5, ui16Height = 5;
    EXPECT_EQ(track->GetVideoSize(&ui16Width, &ui16Height), MP4ErrNotAvailable);
    EXPECT_EQ(ui16Width, 0u);
    EXPECT_EQ(ui16Height, 0u);
    uint32_t ui32Size = 7;
    EXPECT_EQ(track->GetDecoderConfigSize(1, &ui32Size), MP4ErrNotAvailable);
    EXPECT_EQ(ui32Size, 0u);
    // The samples themselves are still there.
    ExpectSamplesRead(track.Get());
}

TEST(SyntheticTrack, SyncSampleSearch)
{
    // Compositions 0, 9000, 6000, 9000, 12000; sync samples 1 and 4.
    SyntheticTrack synthetic;
    synthetic.ctts = Pairs("ctts", {{1, 0}, {1, 6000}, {3, 0}});
    FilePtr file = OpenForReading(synthetic.Write("sync.mp4"));
    TrackHolder track(file.get(), 1);
    ASSERT_EQ(track.Error(), MP4ErrNone);
    // The search first finds a sample by composition time, then takes the latest sync sample up to
    // the one after it that is already composed. For 8999 that is sample 3, and sample 4 at 9000
    // is too late, leaving 1. For 12000 it is sample 5, so sample 4 counts.
    const std::pair<uint64_t, uint32_t> cases[] = {
        {0, 1},
        {5999, 1},
        {8999, 1},
        {12000, 4},
        {50000, 4},
        // Sample 2 is the first composed at 9000, so the search stops there
        // and sample 4 is not yet a candidate.
        {9000, 1},
        {11000, 1}};
    for (const auto& c : cases) {
        uint32_t ui32Sample = 0;
        EXPECT_EQ(track->FindSyncSample(c.first, &ui32Sample), MP4ErrNone) << c.first;
        EXPECT_EQ(ui32Sample, c.second) << c.first;
    }

    // The only sync sample is the last: earlier times have none.
    SyntheticTrack late;
    // This track has no "ctts", so sample 5 is composed at its decode time, 12000.
    late.stss = Table32("stss", {5});
    FilePtr lateFile = OpenForReading(late.Write("late-sync.mp4"));
    TrackHolder lateTrack(lateFile.get(), 1);
    ASSERT_EQ(lateTrack.Error(), MP4ErrNone);
    // A marker value: when no sync sample is found, the output must be left as it was.
    uint32_t ui32Sample = 77;
    EXPECT_EQ(lateTrack->FindSyncSample(8999, &ui32Sample), MP4ErrNotAvailable);
    EXPECT_EQ(ui32Sample, 77u);
    EXPECT_EQ(lateTrack->FindSyncSample(12000, &ui32Sample), MP4ErrNone);
    EXPECT_EQ(ui32Sample, 5u);
    lateTrack.Release();

    // A table out of order still gives an answer, and a sync sample the
    // track does not have is an error, not a read past the index.
    struct Odd {
        std::vector<uint32_t> syncSamples;
        MP4Err err;
        uint32_t ui32Sample;
    };
    // In {4, 1} the entry that comes last in the table is the answer, even though sample 4 is the
    // later sync sample. In {1, 6} the table names a sixth sample in a track of five.
    const Odd odd[] = {{{4, 1}, MP4ErrNone, 1}, {{1, 6}, MP4ErrNotAvailable, 0}};
    for (const Odd& o : odd) {
        SyntheticTrack synthetic;
        synthetic.stss = Table32("stss", o.syncSamples);
        FilePtr oddFile = OpenForReading(synthetic.Write("odd-sync.mp4"));
        TrackHolder oddTrack(oddFile.get(), 1);
        ASSERT_EQ(oddTrack.Error(), MP4ErrNone);
        ui32Sample = 0;
        EXPECT_EQ(oddTrack->FindSyncSample(50000, &ui32Sample), o.err);
        // After an error the sample number is not compared, so the 0 in the second row is only a
        // placeholder.
        if (o.err == MP4ErrNone) {
            EXPECT_EQ(ui32Sample, o.ui32Sample);
        }
    }

    // Without a sync table every sample is one.
    SyntheticTrack all;
    all.stss.clear();
    FilePtr allFile = OpenForReading(all.Write("all-sync.mp4"));
    TrackHolder allTrack(allFile.get(), 1);
    ASSERT_EQ(allTrack.Error(), MP4ErrNone);
    // Sample 3, composed at 6000, is the latest one by 6500, and as a sync sample it is its own
    // answer.
    EXPECT_EQ(allTrack->FindSyncSample(6500, &ui32Sample), MP4ErrNone);
    EXPECT_EQ(ui32Sample, 3u);
}

// ---------------------------------------------------------------------------
// Track objects and the file

TEST(TrackObjects, IndicesAndRelease)
{
    FilePtr file = OpenForReading(FixturePath("mp4v-aac.mp4"));
    CMp4Track* pTrack = nullptr;
    // Tracks count from 1 and this file has two. Both 0 and 3 give MP4ErrNotAvailable, unlike
    // sample index 0, which gives MP4ErrInvalidIndex.
    EXPECT_EQ(file->GetTrack(0, &pTrack), MP4ErrNotAvailable);
    EXPECT_EQ(file->GetTrack(3, &pTrack), MP4ErrNotAvailable);
    EXPECT_EQ(pTrack, nullptr);
    EXPECT_EQ(file->GetTrack(1, nullptr), MP4ErrInvalidParameter);
    EXPECT_EQ(file->ReleaseTrack(nullptr), MP4ErrInvalidParameter);

    // Two objects on the same track are independent.
    CMp4Track* pFirst = nullptr;
    CMp4Track* pSecond = nullptr;
    ASSERT_EQ(file->GetTrack(2, &pFirst), MP4ErrNone);
    ASSERT_EQ(file->GetTrack(2, &pSecond), MP4ErrNone);
    EXPECT_NE(pFirst, pSecond);
    // Objects still out point into the tree: the file refuses to close.
    EXPECT_EQ(file->Close(), MP4ErrInvalidState);
    // IsOpen reports through a 32-bit integer, not a bool. The refused Close must leave the file
    // open and usable.
    uint32_t bOpen = 0;
    EXPECT_EQ(file->IsOpen(&bOpen), MP4ErrNone);
    EXPECT_EQ(bOpen, 1u);
    EXPECT_EQ(file->ReleaseTrack(pFirst), MP4ErrNone);
    uint32_t ui32Size = 0;
    // Releasing the first object leaves the second working.
    EXPECT_EQ(pSecond->GetSampleSize(1, &ui32Size), MP4ErrNone);
    // One object is still out, so Close is refused again; it succeeds once the last one has been
    // released.
    EXPECT_EQ(file->Close(), MP4ErrInvalidState);
    EXPECT_EQ(file->ReleaseTrack(pSecond), MP4ErrNone);
    EXPECT_EQ(file->Close(), MP4ErrNone);
    // A closed file hands out nothing, whatever its last track count.
    EXPECT_EQ(file->GetTrack(1, &pTrack), MP4ErrNotAvailable);
}

TEST(TrackObjects, TrackCopyrightStaysInMemory)
{
    FilePtr file = OpenForReading(FixturePath("h263-amrnb.3gp"));
    TrackHolder track(file.get(), 2);
    ASSERT_EQ(track.Error(), MP4ErrNone);
    // Filled with markers to show which calls write the language and which leave it alone.
    char acLanguage[3] = {'x', 'x', 'x'};
    uint32_t ui32Length = 0;
    // Refused because of the capital letter in the language code.
    EXPECT_EQ(track->SetCopyright("Eng", "no", 1), MP4ErrInvalidParameter);
    // The refused notice left no box behind.
    EXPECT_EQ(track->GetCopyright(acLanguage, nullptr, &ui32Length, 1), MP4ErrNotAvailable);

    // No notice exists yet, so index 1 adds the first one.
    ASSERT_EQ(track->SetCopyright("eng", "(c) test", 1), MP4ErrNone);
    ASSERT_EQ(track->SetCopyright("deu", nullptr, 7), MP4ErrNone);  // appends a second
    EXPECT_EQ(track->GetCopyright(acLanguage, nullptr, &ui32Length, 1), MP4ErrNone);
    // The length includes the ending zero: eight characters and one more.
    EXPECT_EQ(ui32Length, 9u);
    // A call that asks for the length alone does not write the language.
    EXPECT_EQ(std::string(acLanguage, 3), "xxx");
    char acNotice[9] = {};
    EXPECT_EQ(track->GetCopyright(acLanguage, acNotice, &ui32Length, 1), MP4ErrNone);
    EXPECT_EQ(std::string(acLanguage, 3), "eng");
    EXPECT_STREQ(acNotice, "(c) test");
    EXPECT_EQ(track->GetCopyright(acLanguage, acNotice, &ui32Length, 2), MP4ErrNone);
    // The null text was stored as an empty notice, which still counts its ending zero.
    EXPECT_EQ(ui32Length, 1u);
    EXPECT_EQ(std::string(acLanguage, 3), "deu");
    EXPECT_EQ(track->GetCopyright(acLanguage, nullptr, &ui32Length, 3), MP4ErrNotAvailable);
    // Index 1 again replaces the first notice.
    ASSERT_EQ(track->SetCopyright("fra", "x", 1), MP4ErrNone);
    EXPECT_EQ(track->GetCopyright(acLanguage, acNotice, &ui32Length, 1), MP4ErrNone);
    EXPECT_EQ(std::string(acLanguage, 3), "fra");
    EXPECT_STREQ(acNotice, "x");
}

TEST(TrackObjects, MovieCopyright)
{
    FilePtr file = OpenForReading(FixturePath("mp4v-aac.mp4"));
    char acLanguage[3] = {};
    char acNotice[16] = {};
    uint32_t ui32Length = 0;
    // The file has a user data box, but no notice in it.
    EXPECT_EQ(file->GetCopyright(acLanguage, nullptr, &ui32Length, 1), MP4ErrNotAvailable);
    // Two letters are not a valid language code, and the refused call must not leave an empty
    // notice behind.
    EXPECT_EQ(file->SetCopyright("en", "x", 1), MP4ErrInvalidParameter);
    EXPECT_EQ(file->GetCopyright(acLanguage, nullptr, &ui32Length, 1), MP4ErrNotAvailable);
    ASSERT_EQ(file->SetCopyright("eng", "first", 1), MP4ErrNone);
    // An index past the end appends, so this becomes notice 2 and not 9. The next call uses index
    // 1, which exists, and replaces "first" while "second" keeps its place.
    ASSERT_EQ(file->SetCopyright("eng", "second", 9), MP4ErrNone);
    ASSERT_EQ(file->SetCopyright("swe", "First", 1), MP4ErrNone);
    EXPECT_EQ(file->GetCopyright(acLanguage, nullptr, &ui32Length, 1), MP4ErrNone);
    EXPECT_EQ(ui32Length, 6u);
    EXPECT_EQ(file->GetCopyright(acLanguage, acNotice, &ui32Length, 1), MP4ErrNone);
    EXPECT_EQ(std::string(acLanguage, 3), "swe");
    EXPECT_STREQ(acNotice, "First");
    EXPECT_EQ(file->GetCopyright(acLanguage, acNotice, &ui32Length, 2), MP4ErrNone);
    EXPECT_STREQ(acNotice, "second");
    EXPECT_EQ(file->GetCopyright(acLanguage, acNotice, &ui32Length, 3), MP4ErrNotAvailable);
    // The length output is required even when both text buffers are given.
    EXPECT_EQ(file->GetCopyright(acLanguage, acNotice, nullptr, 1), MP4ErrInvalidParameter);
    ASSERT_EQ(file->Close(), MP4ErrNone);
    // Once the file is closed its notices are gone, and reading or setting one gives the same
    // error.
    EXPECT_EQ(file->GetCopyright(acLanguage, acNotice, &ui32Length, 1), MP4ErrNotAvailable);
    EXPECT_EQ(file->SetCopyright("eng", "late", 1), MP4ErrNotAvailable);
}

}  // namespace
