// mp4tool info, samples and extract against what ffprobe saw in files that
// FFmpeg wrote: counts, sizes, bytes, sync flags, composition offsets and
// decode-time steps of every track, hint tracks included.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "ToolTestSupport.h"

namespace {

// One data row of the "samples" command, with the fields in the order of its columns. The times
// are unsigned ticks, so a difference that may be negative has to be cast to a signed type by the
// caller.
struct SampleLine {
    uint32_t ui32Track, ui32Sample, ui32Size;
    uint64_t ui64Decode, ui64Composition;
    int iSync;
};

// Reads one row per line and skips empty lines and those that start with '#'. A row that does not
// parse is reported with its text but still added, so the row counts compared later are not thrown
// off by it.
std::vector<SampleLine> ParseSamples(const std::string& strOut)
{
    std::vector<SampleLine> lines;
    std::istringstream in(strOut);
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.empty() || strLine[0] == '#') {
            continue;
        }
        // The braces zero the fields: once one column fails to parse, the stream leaves the later
        // ones untouched, and they would otherwise hold garbage.
        SampleLine l{};
        std::istringstream fields(strLine);
        fields >> l.ui32Track >> l.ui32Sample >> l.ui32Size >> l.ui64Decode >> l.ui64Composition >>
            l.iSync;
        // This has to be an EXPECT: GoogleTest's ASSERT macros return without a value and do not
        // compile in a function that returns a vector.
        EXPECT_FALSE(fields.fail()) << strLine;
        lines.push_back(l);
    }
    return lines;
}

// Tracks are numbered from 1 to ui32Tracks, and hint tracks come last. For hinted.mp4, {4, 3}
// means that tracks 1 and 2 are media and tracks 3 and 4 are hints.
struct Fixture {
    const char* pszName;
    uint32_t ui32Tracks;
    uint32_t ui32FirstHintTrack;  // 0: none
};

// The track counts are part of the expectation: with a count that is too low, the rows of the
// remaining track are never claimed and the total check at the end of the fixture fails.
const Fixture kFixtures[] = {
    {"mp4v-aac.mp4", 2, 0},
    {"mp4v-bframes.mp4", 2, 0},
    {"faststart.mp4", 2, 0},
    {"fragmented.mp4", 2, 0},
    // Movie fragments, QuickTime, iPod, 3GPP2 and 3GPP from other muxers
    // (frag-cmaf.mp4 aside: ffprobe moves its presentation times).
    {"frag-empty-moov.mp4", 2, 0},
    {"frag-moov-samples.mp4", 2, 0},
    {"frag-dash.mp4", 2, 0},
    {"frag-separate-moof.mp4", 2, 0},
    {"smooth.ismv", 2, 0},
    {"gst-frag.mp4", 2, 0},
    {"gst-frag-quicktime.mov", 2, 0},
    {"quicktime.mov", 2, 0},
    {"quicktime-96k.mov", 1, 0},
    {"gst-quicktime.mov", 2, 0},
    {"ipod.m4a", 1, 0},
    {"3gpp2.3g2", 2, 0},
    {"gst-3gpp.3gp", 2, 0},
    {"quicktime-padded.mov", 2, 0},
    {"hinted.mp4", 4, 3},
    {"aac-stereo-22050.m4a", 1, 0},
    {"aac-stereo-44100.m4a", 1, 0},
    {"aac-stereo-48000.m4a", 1, 0},
    {"h263-amrnb.3gp", 2, 0},
    {"amrwb.3gp", 1, 0},
    {"aac-320k.m4a", 1, 0},
};

TEST(Mp4ToolRead, SamplesAndExtractAgreeWithFfprobeOnEveryTrack)
{
    // A failed ASSERT leaves the whole test, so the fixtures after it are not tried; the nested
    // traces tell which file, track and sample it was.
    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.pszName);
        std::string strPath = FixturePath(fixture.pszName);
        std::string strOut, strErr;
        ASSERT_EQ(RunCommand(Tool("samples '" + strPath + "'"), &strOut, &strErr), 0) << strErr;
        std::vector<SampleLine> lines = ParseSamples(strOut);
        // Counts the rows claimed by the expected tracks, to be held against the number of rows
        // parsed.
        size_t listed = 0;
        for (uint32_t ui32Track = 1; ui32Track <= fixture.ui32Tracks; ++ui32Track) {
            SCOPED_TRACE("track " + std::to_string(ui32Track));
            std::vector<SampleLine> track;
            for (const SampleLine& line : lines) {
                if (line.ui32Track == ui32Track) {
                    track.push_back(line);
                }
            }
            listed += track.size();
            // Streams are counted from 0 and tracks from 1, so track 1 is stream 0. This relies on
            // fixtures whose track numbers run from 1 in stream order.
            std::vector<ProbePacket> packets = ReadProbePackets(fixture.pszName, ui32Track - 1);
            ASSERT_FALSE(packets.empty());
            // ffprobe shows hint tracks as data streams: it marks every packet
            // as a key packet whatever "stss" says, and drops the last one.
            bool bHint = fixture.ui32FirstHintTrack != 0 && ui32Track >= fixture.ui32FirstHintTrack;
            if (bHint) {
                // The lower bound also keeps track[i] in range in the loop over the packets. With
                // 10 packets, 10 or 11 listed samples pass.
                ASSERT_GE(track.size(), packets.size());
                ASSERT_LE(track.size(), packets.size() + 1);
            } else {
                // Must be fatal, since the loop below indexes both vectors with the same i.
                ASSERT_EQ(track.size(), packets.size());
            }
            std::string strData = TempPath("extract.bin");
            ASSERT_EQ(RunCommand(Tool("extract --track " + std::to_string(ui32Track) + " -o '" +
                                      strData + "' '" + strPath + "'"),
                                 nullptr, &strErr),
                      0)
                << strErr;
            Bytes data = ReadFileBytes(strData);
            // Position in the extracted file, where the samples are expected back to back in
            // sample order with nothing between them.
            size_t offset = 0;
            for (size_t i = 0; i < packets.size(); ++i) {
                SCOPED_TRACE("sample " + std::to_string(i + 1));
                const SampleLine& line = track[i];
                const ProbePacket& packet = packets[i];
                // Sample numbers start again at 1 in each track and have no gaps.
                EXPECT_EQ(line.ui32Sample, i + 1);
                EXPECT_EQ(line.ui32Size, packet.ui32Size);
                if (!bHint) {
                    EXPECT_EQ(line.iSync, packet.bKey ? 1 : 0);
                }
                // The unsigned difference wraps when composition comes before decoding, and the
                // cast makes it negative again: 1000 - 2000 becomes -1000. Comparing offsets
                // instead of absolute times leaves room for a constant shift between the two time
                // lines.
                EXPECT_EQ(int64_t(line.ui64Composition - line.ui64Decode),
                          packet.i64Pts - packet.i64Dts);
                // Decode times are compared as steps for the same reason, and the first sample has
                // no predecessor to step from.
                if (i > 0) {
                    EXPECT_EQ(int64_t(line.ui64Decode - track[i - 1].ui64Decode),
                              packet.i64Dts - packets[i - 1].i64Dts);
                }
                // Fatal, because the hash on the next line reads this many bytes from offset and
                // would run past the end of a short file.
                ASSERT_LE(offset + packet.ui32Size, data.size());
                EXPECT_EQ(Md5Hex(data.data() + offset, packet.ui32Size), packet.strMd5);
                offset += packet.ui32Size;
            }
            // Only a hint track can have a sample left here, the one ffprobe drops. It has no
            // packet to compare with, but its listed size must still be counted for the total
            // below to match.
            for (size_t i = packets.size(); i < track.size(); ++i) {
                offset += track[i].ui32Size;
            }
            // Catches bytes after the last sample, which the checks per sample cannot see.
            EXPECT_EQ(offset, data.size());
        }
        // A row numbered 0, or 3 in a file of two tracks, matches no pass of the loop and makes
        // the sums differ.
        EXPECT_EQ(listed, lines.size()) << "samples of a track that does not exist";
    }
}

TEST(Mp4ToolRead, ExtractOneSampleToStandardOutput)
{
    // Stream index 1 is track 2, the one extracted below.
    std::vector<ProbePacket> packets = ReadProbePackets("h263-amrnb.3gp", 1);
    // Guards packets[4] and makes sure that sample 5 is not the last one, so output that runs on
    // to the end of the track would be noticed.
    ASSERT_GT(packets.size(), 5u);
    std::string strOut;
    ASSERT_EQ(RunCommand(
                  Tool("extract --track 2 --sample 5 -o - '" + FixturePath("h263-amrnb.3gp") + "'"),
                  &strOut, nullptr),
              0);
    // The output is binary. Hashing by size() rather than as a C string keeps zero bytes from
    // ending it early; sample 5 is at index 4.
    EXPECT_EQ(Md5Hex(reinterpret_cast<const uint8_t*>(strOut.data()), strOut.size()),
              packets[4].strMd5);
}

// Sample bytes leave the tool in large blocks: through the C runtime's own
// buffer a pipe gets a write call per 4 KiB of them.
TEST(Mp4ToolRead, ExtractToStandardOutputWritesLargeBlocks)
{
    // Tracing a trivial command tests both that strace exists and that the system permits tracing,
    // which containers often forbid.
    if (RunCommand("strace -o /dev/null true", nullptr, nullptr) != 0) {
        GTEST_SKIP() << "strace is not installed or may not trace here";
    }
    std::string strFixture = FixturePath("avc-1080p-intra.mp4");
    std::string strLog = TempPath("writes.txt");
    // The command below appends to ASAN_OPTIONS instead of replacing it: a value "a=1" becomes
    // "a=1:detect_leaks=0", and an unset or empty one becomes just "detect_leaks=0", without a
    // stray colon.
    std::string strOut;
    // LeakSanitizer cannot run under a tracer.
    ASSERT_EQ(
        RunCommand("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace "
                   "-e trace=write -o " +
                       Quoted(strLog) + " " + Tool("extract --track 1 -o - " + Quoted(strFixture)),
                   &strOut, nullptr),
        0);
    // The write count means something only if the output is complete, so the bytes are first
    // compared with a separate extraction of the same track.
    EXPECT_EQ(Bytes(strOut.begin(), strOut.end()), Extract(strFixture, 1));
    // Above 32 KiB, writes of 4 KiB each would number more than eight, so the count below clearly
    // tells the two ways of writing apart.
    ASSERT_GT(strOut.size(), 32u * 1024);
    Bytes log = ReadFileBytes(strLog);
    std::string strLogText(log.begin(), log.end());
    size_t nWrites = 0;
    // Descriptor 1 is standard output; writes to other descriptors are also in the log but do not
    // match. Searching on from n + 1 keeps the same entry from being counted twice.
    for (size_t n = strLogText.find("write(1,"); n != std::string::npos;
         n = strLogText.find("write(1,", n + 1)) {
        ++nWrites;
    }
    // Exactly one: none at all would mean that the data left by another system call, which this
    // trace does not record.
    EXPECT_EQ(nWrites, 1u) << strLogText;
}

// Each string is looked for anywhere in the output, so the order of the fields and tracks is free.
// The two sample counts, 24 and 33, stand for the two tracks.
TEST(Mp4ToolRead, InfoNamesCodecAndDecoderConfigOfEachTrack)
{
    std::string strOut, strErr;
    ASSERT_EQ(
        RunCommand(Tool("info --json '" + FixturePath("mp4v-aac.mp4") + "'"), &strOut, &strErr), 0)
        << strErr;
    // FFmpeg writes the template channel count 2 into an MP4 "mp4a" entry even
    // for mono; the decoder configuration (0x1408...) has the real one.
    for (const char* pszExpected :
         {"\"fileType\": \"mp4\"", "\"majorBrand\": \"isom\"", "\"codec\": \"mpeg4-visual\"",
          "\"width\": 176", "\"height\": 144", "\"codec\": \"aac\"", "\"channels\": 1",
          "\"sampleRate\": 16000", "\"decoderConfig\": \"140856e500\"", "\"sampleCount\": 24",
          "\"sampleCount\": 33"}) {
        EXPECT_NE(strOut.find(pszExpected), std::string::npos) << pszExpected << "\n" << strOut;
    }
    ASSERT_EQ(RunCommand(Tool("info '" + FixturePath("h263-amrnb.3gp") + "'"), &strOut, &strErr), 0)
        << strErr;
    for (const char* pszExpected : {"type: 3gp", "h263", "amr-nb", "176x144", "1 ch, 8000 Hz"}) {
        EXPECT_NE(strOut.find(pszExpected), std::string::npos) << pszExpected << "\n" << strOut;
    }
    // 5.1 at 96 kHz: six channels only in the configuration, a rate the
    // entry cannot hold.
    ASSERT_EQ(RunCommand(Tool("info '" + FixturePath("aac-51-96k.m4a") + "'"), &strOut, &strErr), 0)
        << strErr;
    // Both values must come from the decoder configuration. The entry's rate is a 16.16
    // fixed-point number, whose whole part ends at 65535, below 96000.
    EXPECT_NE(strOut.find("6 ch, 96000 Hz"), std::string::npos) << strOut;
    ASSERT_EQ(RunCommand(Tool("info '" + FixturePath("hinted.mp4") + "'"), &strOut, &strErr), 0)
        << strErr;
    EXPECT_NE(strOut.find("hint"), std::string::npos) << strOut;
}

// A codec the library does not model is named by its sample entry's code,
// with the payload of the box that configures it.
TEST(Mp4ToolRead, InfoNamesUnmodelledCodecsByTheirCode)
{
    // The expected row ends in a newline, so the hex payload must be the last thing on the line
    // and nothing may follow it.
    struct Case {
        const char* pszFixture;
        const char* pszRow;  // codec ... config columns of the track's row
    };
    // The column padding is part of each string, so changing a column width in the tool means
    // changing these rows. Adjacent literals join into one. In the av01 row, 12 samples in 1.000 s
    // give the 12 in the frame rate column.
    const Case kCases[] = {
        // dOps: version 0, 1 channel, pre-skip 312, 48000 Hz, gain 0, mapping 0
        {"opus.mp4",
         "Opus          48000     1.000 s    51      30 kb/s    -         und      1 ch, 48000 Hz  "
         " "
         "  -                    dOps 000101380000bb80000000\n"},
        // dac3: fscod 48 kHz, bsid 8, 1/0 mode, 96 kb/s
        {"ac3.mp4",
         "ac-3          48000     1.019 s    32      96 kb/s    -         und      2 ch, 48000 Hz  "
         " "
         "  -                    dac3 1008c0\n"},
        // av1C as FFmpeg's extradata has it
        {"av1.mp4",
         "av01          12288     1.000 s    12      21 kb/s    12        und      128x96          "
         " "
         "  -                    av1C 81000c000a0a0000000337fbe6d7c802\n"},
        // the font table of 3GPP timed text: font 1, "Arial"
        {"text.mp4",
         "tx3g          1000000   1.000 s    4       0 kb/s     -         eng      -               "
         " "
         "  -                    ftab 0001000105417269616c\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszFixture);
        std::string strOut, strErr;
        ASSERT_EQ(RunCommand(Tool("info " + Quoted(FixturePath(c.pszFixture))), &strOut, &strErr),
                  0)
            << strErr;
        EXPECT_NE(strOut.find(c.pszRow), std::string::npos) << strOut;
    }
    std::string strOut;
    // In JSON the codec falls back to the sample entry's code, so "codec" and "sampleEntry" hold
    // the same text here.
    ASSERT_EQ(RunCommand(Tool("info --json " + Quoted(FixturePath("opus.mp4"))), &strOut, nullptr),
              0);
    for (const char* pszExpected :
         {"\"codec\": \"Opus\"", "\"sampleEntry\": \"Opus\"", "\"configBox\": \"dOps\""}) {
        EXPECT_NE(strOut.find(pszExpected), std::string::npos) << pszExpected << "\n" << strOut;
    }
}

// A classic QuickTime movie has no file type box: info reads it as "qt  "
// with no compatible brands, as samples, dump and remux read it.
TEST(Mp4ToolRead, InfoReadsAMovieWithoutFileTypeAsQuickTime)
{
    std::string strFile = Quoted(FixturePath("quicktime-noftyp.mov"));
    for (const char* pszCommand : {"info ", "info --json "}) {
        SCOPED_TRACE(pszCommand);
        std::string strOut, strErr;
        ASSERT_EQ(RunCommand(Tool(pszCommand + strFile), &strOut, &strErr), 0) << strErr;
        // A brand has four characters, so the two trailing spaces belong to the name and must not
        // be trimmed in either form of output.
        EXPECT_NE(strOut.find("qt  "), std::string::npos) << strOut;
    }
    std::string strOut;
    ASSERT_EQ(RunCommand(Tool("samples " + strFile), &strOut, nullptr), 0);
    std::string strWhole;
    ASSERT_EQ(
        RunCommand(Tool("samples " + Quoted(FixturePath("quicktime.mov"))), &strWhole, nullptr), 0);
    // The listings must agree character for character, so the two fixtures have to be kept in
    // step: regenerating one alone can break this.
    EXPECT_EQ(strOut, strWhole);
}

// MP3 and MP2 in "mp4a", MPEG-1/2 video in "mp4v": named by their object
// type and, for MPEG audio, by the layer, channels and rate of the stream
// (the entry holds the template channel count 2), as MediaInfo has them.
TEST(Mp4ToolRead, InfoNamesMpegOneAndTwoCodecsFromTheStream)
{
    // Each string is a piece of a row rather than a whole one, so columns in between can change
    // freely. The space after a name such as "mp3 " keeps a longer name from matching.
    struct Case {
        const char* pszFixture;
        std::vector<std::string> rows;  // codec ... format, profile of each track
    };
    const Case kCases[] = {
        {"mp3.mp4", {"audio   mp3 ", "1 ch, 44100 Hz     MPEG-1 Layer 3 "}},
        {"mpeg2-mp2.mp4",
         {"video   mpeg2video ", "320x240            Main ", "audio   mp2 ",
          "1 ch, 24000 Hz     MPEG-2 Layer 2 "}},
        {"mpeg1-mp3.mp4", {"video   mpeg1video ", "audio   mp3 ", "MPEG-1 Layer 3 "}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszFixture);
        std::string strOut, strErr;
        ASSERT_EQ(RunCommand(Tool("info " + Quoted(FixturePath(c.pszFixture))), &strOut, &strErr),
                  0)
            << strErr;
        for (const std::string& strRow : c.rows) {
            EXPECT_NE(strOut.find(strRow), std::string::npos) << strRow << "\n" << strOut;
        }
        // These are the names that "mp4a" and "mp4v" entries get for AAC and MPEG-4 video; seeing
        // one means that the object type was not looked at.
        EXPECT_EQ(strOut.find("aac"), std::string::npos) << strOut;
        EXPECT_EQ(strOut.find("mpeg4-visual"), std::string::npos) << strOut;
        // MediaInfo is an optional second opinion. Going on to the next fixture, rather than
        // skipping the test, keeps the checks above running for the others.
        if (RunCommand("mediainfo --version", nullptr, nullptr) != 0) {
            continue;
        }
        std::string strLayers;
        ASSERT_EQ(RunCommand("mediainfo '--Inform=Audio;%Format% %Format_Profile%\\n' " +
                                 Quoted(FixturePath(c.pszFixture)),
                             &strLayers, nullptr),
                  0);
        // The layer comes from the tool's own output, which the rows above have already checked,
        // so this asks whether MediaInfo agrees with it.
        const bool bLayer2 = strOut.find("Layer 2") != std::string::npos;
        EXPECT_NE(strLayers.find(bLayer2 ? "MPEG Audio Layer 2" : "MPEG Audio Layer 3"),
                  std::string::npos)
            << strLayers;
    }
}

// Durations in seconds, bit rate, frame rate, language and profile as
// ffprobe reports them; the raw values stay in --json beside the seconds.
TEST(Mp4ToolRead, InfoShowsWhatFfprobeShowsOfEachTrack)
{
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    for (const char* pszFixture : {"avc-bframes.mp4", "text.mp4", "gst-quicktime.mov",
                                   "aac-320k.m4a", "hevc-hvc1.mp4", "mpeg2-mp2.mp4", "mp3.mp4"}) {
        SCOPED_TRACE(pszFixture);
        std::string strOut, strProbe;
        ASSERT_EQ(
            RunCommand(Tool("info --json " + Quoted(FixturePath(pszFixture))), &strOut, nullptr),
            0);
        ASSERT_EQ(RunCommand("ffprobe -v error -show_entries "
                             "stream=bit_rate,avg_frame_rate,profile,duration:stream_tags=language "
                             "-of json " +
                                 Quoted(FixturePath(pszFixture)),
                             &strProbe, nullptr),
                  0);
        nlohmann::json info = nlohmann::json::parse(strOut);
        nlohmann::json probe = nlohmann::json::parse(strProbe);
        // Tracks and streams are paired by index below, so a differing count has to stop the test
        // here.
        ASSERT_EQ(info["tracks"].size(), probe["streams"].size());
        // The cast comes before the division so that fractions of a second survive; 2000 ticks at
        // 1000 per second give 2.0.
        EXPECT_DOUBLE_EQ(
            info["durationSeconds"].get<double>(),
            double(info["duration"].get<uint64_t>()) / info["timeScale"].get<uint32_t>());
        for (size_t i = 0; i < probe["streams"].size(); ++i) {
            SCOPED_TRACE("track " + std::to_string(i + 1));
            const nlohmann::json& track = info["tracks"][i];
            const nlohmann::json& stream = probe["streams"][i];
            // ffprobe writes this number as a JSON string, hence the stod. The stream is const,
            // and nlohmann's const operator[] requires the key to exist, so a fixture added to the
            // list needs a bit rate, a duration and a language tag in ffprobe's output.
            const double dBitRate = std::stod(stream["bit_rate"].get<std::string>());
            // One percent of tolerance: at 96000 bit/s the two may differ by 960.
            EXPECT_NEAR(track["bitRate"].get<double>(), dBitRate, dBitRate / 100);
            EXPECT_EQ(track["language"], stream["tags"]["language"]);
            // What the edit list presents.
            EXPECT_NEAR(track["durationSeconds"].get<double>(),
                        std::stod(stream["duration"].get<std::string>()), 0.0015);
            const std::string strFrameRate = stream["avg_frame_rate"];
            // ffprobe gives "0/0" for streams without a frame rate, such as audio. Dividing that
            // would yield NaN, and the tool is expected to leave the key out rather than write a
            // zero.
            if (strFrameRate != "0/0") {
                // The rate is a fraction: "30000/1001" is split at the slash and gives about
                // 29.97.
                const size_t slash = strFrameRate.find('/');
                EXPECT_NEAR(track["frameRate"].get<double>(),
                            std::stod(strFrameRate.substr(0, slash)) /
                                std::stod(strFrameRate.substr(slash + 1)),
                            0.001);
            } else {
                EXPECT_FALSE(track.contains("frameRate"));
            }
            // ffprobe's "Simple Profile" is our "Simple"; it knows no profile
            // of MPEG audio.
            const std::string strProfile = stream.value("profile", "unknown");
            // The default passed to value() makes a missing profile and one that ffprobe itself
            // calls "unknown" take the same path.
            if (strProfile != "unknown") {
                ASSERT_TRUE(track.contains("profile"));
                // Position 0 makes this a prefix test: our name must begin ffprobe's, not just
                // occur somewhere in it.
                EXPECT_EQ(strProfile.find(track["profile"].get<std::string>()), 0u) << strProfile;
            }
        }
    }
    // The text names the units.
    std::string strOut;
    ASSERT_EQ(RunCommand(Tool("info " + Quoted(FixturePath("avc-bframes.mp4"))), &strOut, nullptr),
              0);
    EXPECT_NE(strOut.find("movie: time scale 1000, duration 2000 (2.000 s)\n"), std::string::npos)
        << strOut;
    // 48 samples in 2.000 s give the 24 in the frame rate column. The spacing is compared too, so
    // a new column width has to be carried over to this string.
    EXPECT_NE(strOut.find("2.000 s    48      96 kb/s    24        und      240x160            "
                          "High 1.2 "),
              std::string::npos)
        << strOut;
}

// A cut-off download: info says which tracks lack how many samples, in the
// words that samples and remux use, and --json counts them.
TEST(Mp4ToolRead, InfoOfACutOffFileSaysWhatIsMissing)
{
    std::string strOut, strErr;
    // Status 0 is expected: missing sample data is something to report, not a reason for info to
    // fail.
    ASSERT_EQ(
        RunCommand(Tool("info " + Quoted(FixturePath("faststart-cut.mp4"))), &strOut, &strErr), 0)
        << strErr;
    // info puts these lines on standard output, as part of its report.
    EXPECT_NE(strOut.find("cut off: track 1: 10 of 24 samples lie past the end of the file\n"
                          "cut off: track 2: 15 of 33 samples lie past the end of the file\n"),
              std::string::npos)
        << strOut;
    ASSERT_EQ(
        RunCommand(Tool("samples " + Quoted(FixturePath("faststart-cut.mp4"))), nullptr, &strErr),
        0);
    // samples gives the same sentence on standard error, where it does not mix with the rows that
    // other programs parse.
    EXPECT_NE(strErr.find("track 1: 10 of 24 samples lie past the end of the file"),
              std::string::npos)
        << strErr;
    ASSERT_EQ(RunCommand(Tool("info --json " + Quoted(FixturePath("faststart-cut.mp4"))), &strOut,
                         nullptr),
              0);
    nlohmann::json info = nlohmann::json::parse(strOut);
    EXPECT_EQ(info["cutOff"], true);
    // Index 0 is track 1. The number counts the samples that are missing, so 14 of its 24 are
    // still there.
    EXPECT_EQ(info["tracks"][0]["missingSamples"], 10);
    EXPECT_EQ(info["tracks"][1]["missingSamples"], 15);
    // A whole file says so too.
    ASSERT_EQ(
        RunCommand(Tool("info --json " + Quoted(FixturePath("faststart.mp4"))), &strOut, nullptr),
        0);
    info = nlohmann::json::parse(strOut);
    // Both keys must be present with false and 0 for a complete file, so a reader of the JSON need
    // not treat absence as a special case.
    EXPECT_EQ(info["cutOff"], false);
    EXPECT_EQ(info["tracks"][0]["missingSamples"], 0);
    ASSERT_EQ(RunCommand(Tool("info " + Quoted(FixturePath("faststart.mp4"))), &strOut, nullptr),
              0);
    // The text form differs from JSON here: it says nothing about a cut when there is none.
    EXPECT_EQ(strOut.find("cut off"), std::string::npos) << strOut;
}

TEST(Mp4ToolRead, FailuresNameTheFileAndTheError)
{
    // A null pszError means that only the exit status is checked, as for the unwritable output
    // path and the usage errors.
    struct Case {
        const char* pszArguments;
        int iStatus;
        const char* pszError;
    };
    std::string strFile = FixturePath("amrwb.3gp");
    // Status 1 is for a valid request that cannot be met, status 2 for a command line that is
    // wrong in itself: extract without --track, or track 0 where numbering starts at 1.
    const Case kCases[] = {
        {"samples --track 9", 1, "MP4ErrNotAvailable (3)\n  no track 9 (the file has 1)"},
        {"extract --track 2 -o -", 1, "MP4ErrNotAvailable (3)\n  no track 2 (the file has 1)"},
        {"extract --track 1 --sample 100000 -o -", 1,
         "MP4ErrNotAvailable (3)\n  no sample 100000 (track 1 has 100)"},
        {"extract --track 1 -o /nonexistent-dir/out.bin", 1, nullptr},
        {"extract -o - ", 2, nullptr},
        {"samples --track 0", 2, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszArguments);
        std::string strErr;
        EXPECT_EQ(
            RunCommand(Tool(std::string(c.pszArguments) + " '" + strFile + "'"), nullptr, &strErr),
            c.iStatus);
        if (c.pszError != nullptr) {
            // The whole of standard error is compared, so an extra warning would fail as well. For
            // track 9, it is the tool's name, the file and the error with its number, then an
            // indented second line with the detail.
            EXPECT_EQ(strErr, "mp4tool: " + strFile + ": " + c.pszError + "\n");
        }
    }
}

}  // namespace
