// H.264 and HEVC end to end: FFmpeg's and GStreamer's files are hinted by
// mp4tool hint at two packet sizes (into MP4 files without the ISMA layer,
// and 3GP files) and streamed by mp4tool stream to FFmpeg and to GStreamer (udpsrc, rtph264depay /
// rtph265depay, with the caps the SDP gives) as RTP receivers. The NAL units they depacketize must
// be the samples' NAL units, and the frames they decode the frames FFmpeg decodes from the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolTestSupport.h"
#include "boxes/AvcHevcEntries.h"
#include "interface/mp4kit.h"

namespace {

// The NAL units of an Annex B byte stream (three- or four-byte start codes).
std::vector<Bytes> AnnexBUnits(const Bytes& stream)
{
    // A start of npos means that no start code has been seen yet, so bytes ahead of the first one
    // belong to no unit and are dropped.
    std::vector<Bytes> units;
    size_t start = std::string::npos;
    // The bound is written as i + 2 < size, not i < size - 2, because size() is unsigned and the
    // subtraction would wrap for a stream shorter than two bytes.
    for (size_t i = 0; i + 2 < stream.size(); ++i) {
        // Traced on 00 00 00 01 67 AA 00 00 00 01 68: the first match is at i = 1, so the unit
        // starts at 4. The next match is at i = 7, the zero at 6 is taken off, and the unit is 67
        // AA. The last unit, 68, is added after the loop.
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start != std::string::npos) {
                // Only one zero is taken off the end. That loses no data, because a NAL unit
                // itself may not end in a zero byte.
                size_t end = i;
                // The zero that makes a four-byte start code.
                if (end > start && stream[end - 1] == 0) {
                    --end;
                }
                units.emplace_back(stream.begin() + start, stream.begin() + end);
            }
            start = i + 3;
            i += 2;
        }
    }
    // The last unit has no start code after it and runs to the end of the stream. A start code at
    // the very end gives an empty unit, which a comparison with the samples' units then shows.
    if (start != std::string::npos && start <= stream.size()) {
        units.emplace_back(stream.begin() + start, stream.end());
    }
    return units;
}

// What the hinted file's video track (track 1) holds: the NAL units of its
// samples in order, and the parameter sets of its configuration record.
struct VideoTrack {
    // Set from the track's codec type; it decides which configuration record ReadVideo parses. A
    // codec other than HEVC is read as AVC.
    bool bHevc = false;
    std::vector<Bytes> units;
    std::vector<Bytes> parameterSets;
};

// Results go out through pOut because ASSERT_EQ can only be used in a function that returns void.
// A failed assertion leaves this helper alone and the caller goes on. The bytes are copied, so
// they outlive the configuration box, which is a local of ReadVideo.
void AddUnits(CNalUnitList* pList, std::vector<Bytes>* pOut)
{
    for (uint32_t i = 1; i <= pList->Count(); ++i) {
        const uint8_t* pBytes = nullptr;
        uint16_t ui16Size = 0;
        ASSERT_EQ(pList->Get(i, &pBytes, &ui16Size), MP4ErrNone);
        pOut->emplace_back(pBytes, pBytes + ui16Size);
    }
}

// Reads the hinted file through the library, so that the expected units come from the very file
// that is streamed. The checks are EXPECT ones, since the function returns a value.
VideoTrack ReadVideo(const std::string& strPath)
{
    VideoTrack video;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->GetTrack(1, &pTrack), MP4ErrNone);
    MP4CodecType iCodec = MP4CodecUnknown;
    EXPECT_EQ(pTrack->GetCodecType(&iCodec), MP4ErrNone);
    video.bHevc = iCodec == MP4CodecHevc;
    uint32_t ui32Size = 0;
    // The size is asked for first, so that the buffer can be made to fit before the record is read
    // into it.
    EXPECT_EQ(pTrack->GetDecoderConfigSize(1, &ui32Size), MP4ErrNone);
    Bytes record(ui32Size);
    EXPECT_EQ(pTrack->GetDecoderConfig(1, ui32Size, &ui32Size, record.data()), MP4ErrNone);
    // Both branches replace this with the size the record gives; the samples can't be split
    // without it.
    uint32_t ui32LengthSize = 4;
    if (video.bHevc) {
        CHevcConfigurationBox box;
        EXPECT_EQ(box.SetRecord(record.data(), ui32Size), MP4ErrNone);
        ui32LengthSize = box.NalLengthSize();
        // Each array of the record is taken, whatever its NAL unit type, so parameterSets holds
        // all that a depayloader may put ahead of the stream.
        for (uint32_t i = 1; i <= box.ArrayCount(); ++i) {
            CHevcNalArray* pArray = nullptr;
            EXPECT_EQ(box.GetArray(i, &pArray), MP4ErrNone);
            AddUnits(&pArray->m_units, &video.parameterSets);
        }
    } else {
        CAvcConfigurationBox box;
        EXPECT_EQ(box.SetRecord(record.data(), ui32Size), MP4ErrNone);
        ui32LengthSize = box.NalLengthSize();
        AddUnits(&box.m_sequenceParameterSets, &video.parameterSets);
        AddUnits(&box.m_pictureParameterSets, &video.parameterSets);
    }
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        // ui32Size held the record's size until here and is now used again for each sample.
        EXPECT_EQ(pTrack->GetSampleSize(n, &ui32Size), MP4ErrNone);
        Bytes sample(ui32Size);
        EXPECT_EQ(pTrack->ReadSample(n, ui32Size, &ui32Size, sample.data()), MP4ErrNone);
        // Walks the length-prefixed units of one sample. An empty sample adds nothing, and
        // trailing bytes too few for a length field end the loop.
        for (size_t at = 0; at + ui32LengthSize <= sample.size();) {
            size_t length = 0;
            for (uint32_t i = 0; i < ui32LengthSize; ++i) {
                // The length is big-endian: 00 00 02 10 gives 2 * 256 + 16 = 528, and the next
                // length field follows 528 bytes after this one.
                length = length << 8 | sample[at + i];
            }
            at += ui32LengthSize;
            video.units.emplace_back(sample.begin() + at, sample.begin() + at + length);
            at += length;
        }
    }
    // The track is handed back before its file is closed, and the file is closed before its
    // instance is destroyed. The units are copies and stay valid.
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return video;
}

// The MD5 of every frame FFmpeg decodes from framemd5 output, in order.
std::vector<std::string> FrameHashes(const std::string& strFrameMd5)
{
    std::vector<std::string> hashes;
    size_t at = 0;
    while (at < strFrameMd5.size()) {
        size_t end = strFrameMd5.find('\n', at);
        // On a last line without a newline, end is npos and substr takes all that is left.
        std::string strLine = strFrameMd5.substr(at, end - at);
        at = end == std::string::npos ? strFrameMd5.size() : end + 1;
        if (strLine.empty() || strLine[0] == '#') {
            continue;
        }
        // The hash is the last field, after the last space: "0, 0, 0, 1, 38016, abcd" gives
        // "abcd". Dropping the timestamps lets a received stream be compared with the file, whose
        // times may differ.
        hashes.push_back(strLine.substr(strLine.rfind(' ') + 1));
    }
    return hashes;
}

// The reference for both receivers. Passthrough keeps FFmpeg from repeating or dropping frames to
// even out the frame rate, which would change the number of hashes.
std::vector<std::string> FileFrameHashes(const std::string& strPath)
{
    std::string strOut;
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + Quoted(strPath) +
                             " -map 0:v -fps_mode passthrough -f framemd5 -",
                         &strOut, nullptr),
              0);
    return FrameHashes(strOut);
}

// The fmtp parameters of the SDP's first media description, as GStreamer
// caps fields (every value a string).
std::string CapsFields(const std::string& strSdp)
{
    // 96 is the payload type that the GStreamer caps in the test name too. Without such a line no
    // fields are added to the caps.
    size_t at = strSdp.find("a=fmtp:96 ");
    if (at == std::string::npos) {
        return {};
    }
    // The prefix searched for is 10 characters long, its space included; the parameters run from
    // there to the carriage return.
    at += 10;
    std::string strLine = strSdp.substr(at, strSdp.find('\r', at) - at);
    std::string strCaps;
    size_t start = 0;
    while (start < strLine.size()) {
        size_t end = strLine.find(';', start);
        std::string strField = strLine.substr(start, end - start);
        // Only the first '=' divides name and value, so base64 padding stays in the value. The
        // quotes keep commas inside a value from ending the caps field. "packetization-mode=1"
        // becomes ,packetization-mode=(string)"1".
        size_t equals = strField.find('=');
        strCaps +=
            "," + strField.substr(0, equals) + "=(string)\"" + strField.substr(equals + 1) + "\"";
        start = end == std::string::npos ? strLine.size() : end + 1;
    }
    return strCaps;
}

// Besides the receiving program this picks the container: MP4 for Ffmpeg, 3GP for Gstreamer.
enum Receiver { Ffmpeg, Gstreamer };

struct StreamCase {
    Receiver iReceiver;
    // The name also tells the codec: the test takes a fixture as HEVC if "hevc" is in its name, so
    // a new HEVC fixture needs that in its name.
    const char* pszFixture;
    uint16_t ui16Mtu;
    bool bAudio = false;  // an AAC track 2, which FFmpeg receives as well
};

class NalStreaming : public testing::TestWithParam<StreamCase> {};

TEST_P(NalStreaming, ReceiversGetTheSamplesNalUnitsAndDecodeTheFilesFrames)
{
    const StreamCase& c = GetParam();
    // FFmpeg is needed for the GStreamer cases as well, because it decodes the reference frames
    // from the file.
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const bool bHevc = std::string(c.pszFixture).find("hevc") != std::string::npos;
    const char* pszDepay = bHevc ? "rtph265depay" : "rtph264depay";
    const char* pszDecoder = bHevc ? "avdec_h265" : "avdec_h264";
    if (c.iReceiver == Gstreamer && !HaveGstreamer({"udpsrc", pszDepay, pszDecoder})) {
        GTEST_SKIP() << "gst-launch-1.0 with " << pszDepay << " and " << pszDecoder
                     << " is not installed";
    }
    // Receiver, packet size and fixture go into each file name, so that the cases don't overwrite
    // one another's files.
    const std::string strName = std::string(c.iReceiver == Ffmpeg ? "ff-" : "gst-") +
                                std::to_string(c.ui16Mtu) + "-" + c.pszFixture;
    // FFmpeg gets MP4 files, which have no ISMA systems layer with this
    // video; GStreamer 3GP files.
    const bool bMp4 = c.iReceiver == Ffmpeg;
    const std::string strHinted = TempPath("hinted-" + strName + (bMp4 ? ".mp4" : ".3gp"));
    std::string strErr;
    ASSERT_EQ(RunCommand(Tool("hint " + std::string(bMp4 ? "" : "--3gp ") + "--mtu " +
                              std::to_string(c.ui16Mtu) + " " + Quoted(FixturePath(c.pszFixture)) +
                              " " + Quoted(strHinted)),
                         nullptr, &strErr),
              0)
        << strErr;
    // The notice has to appear for MP4 and has to be absent for 3GP, so the check fails in both
    // directions.
    EXPECT_EQ(strErr.find("ISMA systems layer left out") != std::string::npos, bMp4) << strErr;
    const VideoTrack video = ReadVideo(strHinted);
    // Without units or frames the comparisons below could pass on nothing, and frames.size() is a
    // divisor further down.
    ASSERT_FALSE(video.units.empty());
    const std::vector<std::string> frames = FileFrameHashes(strHinted);
    ASSERT_FALSE(frames.empty());

    const uint16_t ui16Port = PickRtpPort();
    const std::string strDest = "127.0.0.1:" + std::to_string(ui16Port);
    // The SDP has to exist before a receiver starts: FFmpeg opens it as its input, and the
    // GStreamer caps are built from its fmtp line.
    const std::string strSdp = TempPath("nal-" + strName + ".sdp");
    // A first run writes the SDP; its packets go to no one.
    ASSERT_EQ(RunCommand(Tool("stream --speed 0 --dest " + strDest + " --sdp " + Quoted(strSdp) +
                              " " + Quoted(strHinted)),
                         nullptr, nullptr),
              0);
    const std::string strSdpText = [&] {
        Bytes bytes = ReadFileBytes(strSdp);
        return std::string(bytes.begin(), bytes.end());
    }();
    const std::string strUnits = TempPath("nal-" + strName + ".units");
    const std::string strFrames = TempPath("nal-" + strName + ".frames");
    const std::string strAudio = TempPath("nal-" + strName + ".aac");
    std::string strSummary;
    if (c.iReceiver == Ffmpeg) {
        // Without probing FFmpeg starts at the first packet; with one
        // decoding thread it hands on every frame; a few seconds without a
        // packet end its input, and it decodes what it still holds.
        std::string strReceiver =
            "ffmpeg -nostdin -y -v quiet -threads 1 -analyzeduration 1 "
            "-probesize 32 -listen_timeout 3 -protocol_whitelist "
            "file,udp,rtp -i " +
            Quoted(strSdp) + " -map 0:0 -c copy -f data " + Quoted(strUnits) +
            " -map 0:0 -fps_mode passthrough -f framemd5 " + Quoted(strFrames);
        if (c.bAudio) {
            strReceiver += " -map 0:1 -c copy -f data " + Quoted(strAudio);
        }
        ASSERT_TRUE(ReceiveWhileStreaming(strReceiver, ui16Port, c.bAudio ? 2 : 1,
                                          "--speed 2 --dest " + strDest + " " + Quoted(strHinted),
                                          false, &strSummary))
            << strSummary;
        // The units must match exactly, with no parameter sets in front, unlike the GStreamer
        // case. The comparison sits inside EXPECT_TRUE so that a mismatch prints the summary and
        // not the bytes.
        EXPECT_TRUE(AnnexBUnits(ReadFileBytes(strUnits)) == video.units) << strSummary;
        Bytes frameText = ReadFileBytes(strFrames);
        EXPECT_EQ(FrameHashes(std::string(frameText.begin(), frameText.end())), frames);
        if (c.bAudio) {
            EXPECT_EQ(ReadFileBytes(strAudio), Extract(strHinted, 2)) << "audio";
        }
        return;
    }
    // GStreamer's depayloader puts the parameter sets of the caps in front
    // of the stream; its decoder writes I420 frames back to back.
    const std::string strCaps =
        std::string("application/x-rtp,media=(string)video,clock-rate=(int)") +
        "90000,encoding-name=(string)" + (bHevc ? "H265" : "H264") + ",payload=(int)96" +
        CapsFields(strSdpText);
    // The byte-stream format gives start codes that AnnexBUnits can split on. The tee writes the
    // units and decodes them in one run; each branch has its own queue so that neither holds up
    // the other. udpsrc has no end of its own, and -e turns an interrupt into an end of stream,
    // which lets the sinks finish their files.
    std::string strReceiver = "gst-launch-1.0 -q -e udpsrc port=" + std::to_string(ui16Port) +
                              " caps=" + Quoted(strCaps) + " ! rtpjitterbuffer latency=200 ! " +
                              pszDepay + " ! " + (bHevc ? "video/x-h265" : "video/x-h264") +
                              ",stream-format=byte-stream,alignment=au ! tee name=t ! queue ! "
                              "filesink location=" +
                              Quoted(strUnits) + " t. ! queue ! " + pszDecoder +
                              " ! video/x-raw,format=I420 ! filesink location=" + Quoted(strFrames);
    ASSERT_TRUE(ReceiveWhileStreaming(strReceiver, ui16Port, 1,
                                      "--speed 2 --dest " + strDest + " " + Quoted(strHinted), true,
                                      &strSummary))
        << strSummary;
    std::vector<Bytes> received = AnnexBUnits(ReadFileBytes(strUnits));
    // Also keeps the unsigned subtraction below from wrapping.
    ASSERT_GE(received.size(), video.units.size()) << strSummary;
    // With 60 units in the samples and 62 received, added is 2: units 0 and 1 must be parameter
    // sets of the record, and units 2 to 61 must equal the samples' units in order.
    const size_t added = received.size() - video.units.size();
    for (size_t i = 0; i < added; ++i) {
        EXPECT_NE(std::find(video.parameterSets.begin(), video.parameterSets.end(), received[i]),
                  video.parameterSets.end())
            << "unit " << i << " ahead of the samples' is not a parameter set of the record";
    }
    EXPECT_TRUE(std::vector<Bytes>(received.begin() + long(added), received.end()) == video.units);
    Bytes raw = ReadFileBytes(strFrames);
    ASSERT_FALSE(raw.empty());
    // The raw file has no frame boundaries, so the frame size comes from the expected number:
    // 380160 bytes for 10 frames give 38016 each.
    const size_t frameSize = raw.size() / frames.size();
    // A missing frame shows here in most cases: 9 such frames are 342144 bytes, which 10 doesn't
    // divide. It also stops a frame size of 0, with which the loop below would never end.
    ASSERT_EQ(raw.size(), frameSize * frames.size()) << "whole frames";
    std::vector<std::string> decoded;
    for (size_t at = 0; at < raw.size(); at += frameSize) {
        decoded.push_back(Md5Hex(raw.data() + at, frameSize));
    }
    EXPECT_EQ(decoded, frames);
}

// Receiver, fixture and packet size must differ from case to case, because the test name is made
// of these three and GoogleTest wants unique names. The audio flag is not part of the name, and
// only the FFmpeg branch reads it.
const StreamCase kStreamCases[] = {
    {Ffmpeg, "avc-bframes.mp4", 1450, true}, {Ffmpeg, "avc-bframes.mp4", 500},
    {Ffmpeg, "avc-1080p-intra.mp4", 1450},   {Ffmpeg, "avc-1080p-intra.mp4", 500},
    {Ffmpeg, "hevc-hvc1.mp4", 500},          {Ffmpeg, "hevc-hev1.mp4", 500},
    {Ffmpeg, "gst-avc-aac.mp4", 1450, true}, {Ffmpeg, "gst-hevc.mp4", 500},
    {Ffmpeg, "gst-avc3.mp4", 500},           {Gstreamer, "avc-bframes.mp4", 500},
    {Gstreamer, "avc-1080p-intra.mp4", 500}, {Gstreamer, "hevc-hvc1.mp4", 1450},
    {Gstreamer, "hevc-hev1.mp4", 500},       {Gstreamer, "gst-avc3.mp4", 1450},
    {Gstreamer, "gst-hevc.mp4", 500},
};

INSTANTIATE_TEST_SUITE_P(Peers, NalStreaming, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             std::string strName =
                                 std::string(info.param.iReceiver == Ffmpeg ? "Ffmpeg_" : "Gst_") +
                                 info.param.pszFixture + "_" + std::to_string(info.param.ui16Mtu);
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter name, so "avc-bframes.mp4" ends up as "avc_bframes_mp4".
                             for (char& ch : strName) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return strName;
                         });

}  // namespace
