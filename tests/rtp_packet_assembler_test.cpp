// Packet assembly from hint tracks that FFmpeg wrote: the payloads must give
// back the media bytes the hint samples reference, headers must carry the
// hint fields, and a hint sample pointing outside its media is an error.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "hint/RtpPacketAssembler.h"
#include "interface/mp4kit.h"

namespace {

constexpr uint32_t kVideoHintTrack = 3;  // references track 1, MPEG-4 visual
constexpr uint32_t kAudioHintTrack = 4;  // references track 2, AAC

// Ties the life of a CMp4File to a scope, so a test that leaves early through a failed ASSERT
// still closes and destroys the file. The constructor can't report failure by returning, so it
// stores the result of Open in m_err, and each test has to check that before it uses the file.
class OpenFile {
public:
    explicit OpenFile(const std::string& strPath)
    {
        EXPECT_EQ(CMp4File::createInstance(&m_pFile), MP4ErrNone);
        m_err = m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4);
    }
    ~OpenFile()
    {
        // Close belongs to a successful Open, so it is skipped after a failed one. The instance
        // exists in either case and is destroyed either way.
        if (m_err == MP4ErrNone) {
            EXPECT_EQ(m_pFile->Close(), MP4ErrNone);
        }
        EXPECT_EQ(CMp4File::destroyInstance(&m_pFile), MP4ErrNone);
    }
    CMp4File* operator->() { return m_pFile; }
    CMp4File* Get() { return m_pFile; }
    MP4Err m_err;

private:
    CMp4File* m_pFile = nullptr;
};

// Every sample of a track back to back, and each sample's size.
Bytes TrackBytes(CMp4File* pFile, uint32_t ui32Track, std::vector<uint32_t>* pSizes = nullptr)
{
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->GetTrack(ui32Track, &pTrack), MP4ErrNone);
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    Bytes all;
    // Sample numbers start at 1 and the last equals the count, so the loop runs from 1 to
    // ui32Count inclusive. A track without samples gives an empty result.
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        uint32_t ui32Size = 0;
        EXPECT_EQ(pTrack->GetSampleSize(n, &ui32Size), MP4ErrNone);
        Bytes sample(ui32Size);
        // ui32Size goes in as the room in the buffer and comes back as the size read; that second
        // value is what pSizes receives.
        EXPECT_EQ(pTrack->ReadSample(n, ui32Size, &ui32Size, sample.data()), MP4ErrNone);
        all.insert(all.end(), sample.begin(), sample.end());
        if (pSizes != nullptr) {
            pSizes->push_back(ui32Size);
        }
    }
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    return all;
}

// One packet as a test keeps it. The bytes are copied out because header.pData points to memory
// the test does not own, and later checks should not depend on how long it stays valid. Compare
// bytes, not header.pData, once another packet has been asked for.
struct Received {
    CRtpAssembledPacket header;
    Bytes bytes;
};

// Runs an assembler of its own over the whole track and appends what it yields. Packets that came
// before an error stay in pPackets, so a caller has to look at the result before trusting the list
// to be complete.
MP4Err AssembleAll(CMp4File* pFile, uint32_t ui32Track, std::vector<Received>* pPackets,
                   uint32_t ui32Ssrc = 0x5EED)
{
    CRtpPacketAssembler assembler;
    MP4_RETURN_IF_FAILED(assembler.Open(pFile, ui32Track, ui32Ssrc));
    CRtpAssembledPacket packet;
    MP4Err err;
    while ((err = assembler.NextPacket(&packet)) == MP4ErrNone) {
        pPackets->push_back({packet, Bytes(packet.pData, packet.pData + packet.ui32Size)});
    }
    // The assembler is closed after a failed packet too. Reaching the end of the track is the
    // normal way out, so then the result of Close counts; any other error from NextPacket is
    // returned in its place.
    MP4Err closeErr = assembler.Close();
    return err == MP4ErrEndOfFile ? closeErr : err;
}

TEST(RtpPacketAssembler, VideoPayloadsGiveBackEveryFrameOfTheMediaTrack)
{
    OpenFile file(FixturePath("hinted.mp4"));
    ASSERT_EQ(file.m_err, MP4ErrNone);
    std::vector<Received> packets;
    ASSERT_EQ(AssembleAll(file.Get(), kVideoHintTrack, &packets), MP4ErrNone);
    std::vector<uint32_t> frameSizes;
    Bytes media = TrackBytes(file.Get(), 1, &frameSizes);

    Bytes payloads;
    // frame is the 0-based frame being filled and inFrame the number of its bytes seen so far.
    // Together they follow the packets through the media track without any help from the hint
    // data.
    size_t frame = 0, inFrame = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const Received& p = packets[i];
        // The fixed RTP header is 12 bytes. This must stop the test if it fails, as the lines
        // below index into the header and subtract 12 from an unsigned size.
        ASSERT_GE(p.bytes.size(), 12u);
        EXPECT_EQ(p.bytes[0], 0x80);  // version 2, no padding, no extension, no CSRC
        // The top bit of the second byte is the marker, so it is masked off to leave the 7-bit
        // payload type.
        EXPECT_EQ(p.bytes[1] & 0x7F, p.header.ui8PayloadType);
        EXPECT_EQ(p.header.ui8PayloadType, 96);
        EXPECT_EQ(Be32(p.header.ui32Ssrc), Bytes(p.bytes.begin() + 8, p.bytes.begin() + 12));
        // The cast makes the expected number wrap as the 16-bit field does: if the first packet
        // had 65535, the next would be expected to have 0.
        EXPECT_EQ(p.header.ui16SequenceNumber, uint16_t(packets[0].header.ui16SequenceNumber + i));
        EXPECT_LE(p.bytes.size(), 1450u);
        payloads.insert(payloads.end(), p.bytes.begin() + 12, p.bytes.end());
        // MP4V-ES: the marker ends each frame.
        inFrame += p.bytes.size() - 12;
        // Stops before frameSizes is read past its end, should there be packets left after the
        // last frame.
        ASSERT_LT(frame, frameSizes.size());
        // For a frame of 4645 bytes the marker is expected on the packet that brings inFrame to
        // exactly 4645 and on none before it. A packet that ran over into the next frame would
        // skip the equality, and frame would then stay behind the count checked after the loop.
        EXPECT_EQ(p.header.bMarker, inFrame == frameSizes[frame] ? 1u : 0u);
        if (inFrame == frameSizes[frame]) {
            ++frame;
            inFrame = 0;
        }
    }
    // Catches a track that ends in the middle of a frame or lacks whole frames at its end, which
    // the checks inside the loop would not notice.
    EXPECT_EQ(frame, frameSizes.size());
    EXPECT_EQ(payloads, media);
}

TEST(RtpPacketAssembler, AacPacketsCarryAuHeadersAndEveryAccessUnit)
{
    OpenFile file(FixturePath("hinted.mp4"));
    ASSERT_EQ(file.m_err, MP4ErrNone);
    std::vector<Received> packets;
    ASSERT_EQ(AssembleAll(file.Get(), kAudioHintTrack, &packets), MP4ErrNone);
    std::vector<uint32_t> auSizes;
    Bytes media = TrackBytes(file.Get(), 2, &auSizes);

    // mpeg4-generic, AAC-hbr: 16 bits of AU-headers-length, then a 13-bit
    // size and a 3-bit index per access unit, then the units.
    Bytes units;
    size_t au = 0;
    uint64_t ui64LastTime = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const Bytes& b = packets[i].bytes;
        // 12 bytes of RTP header and the 2 bytes of AU-headers-length have to be there before
        // either is read.
        ASSERT_GE(b.size(), 14u);
        EXPECT_EQ(packets[i].header.ui8PayloadType, 97);
        EXPECT_EQ(packets[i].header.bMarker, 1u);
        // Times must rise strictly from packet to packet; the first has nothing to be compared
        // with.
        if (i > 0) {
            EXPECT_GT(packets[i].header.ui64TransmissionTime, ui64LastTime);
        }
        ui64LastTime = packets[i].header.ui64TransmissionTime;
        uint32_t ui32HeaderBits = uint32_t(b[12]) << 8 | b[13];
        // With 16 bits per AU header, a length that is no multiple of 16 would make the division
        // below drop part of a header.
        ASSERT_EQ(ui32HeaderBits % 16, 0u);
        size_t headers = ui32HeaderBits / 16;
        // Access units start after the last AU header. A length of 32 bits means two headers, so
        // the first unit would be at 14 + 2 * 2 = 18.
        size_t data = 14 + headers * 2;
        ASSERT_LE(data, b.size());
        // h starts again in each packet while au runs on through the track, so the sizes are
        // compared in media order across packets.
        for (size_t h = 0; h < headers; ++h, ++au) {
            // The shift drops the 3-bit index. Header bytes 0x0B 0x98 make 2968, and 2968 >> 3
            // gives a unit of 371 bytes.
            uint32_t ui32Size = (uint32_t(b[14 + 2 * h]) << 8 | b[15 + 2 * h]) >> 3;
            ASSERT_LT(au, auSizes.size());
            EXPECT_EQ(ui32Size, auSizes[au]);
            // The size comes from the packet itself, so it is held against the packet's end before
            // the bytes are copied.
            ASSERT_LE(data + ui32Size, b.size());
            units.insert(units.end(), b.begin() + data, b.begin() + data + ui32Size);
            data += ui32Size;
        }
        // The units have to fill the packet exactly, with no bytes after the last one.
        EXPECT_EQ(data, b.size());
    }
    // FFmpeg's hinter may leave out a last partial group; what is sent is
    // the media from its start.
    ASSERT_LE(units.size(), media.size());
    // std::equal takes its length from units alone, so the check above is what keeps it from
    // reading past the end of media.
    EXPECT_TRUE(std::equal(units.begin(), units.end(), media.begin()));
}

TEST(RtpPacketAssembler, RestartContinuesNumbersAndTimes)
{
    OpenFile file(FixturePath("hinted.mp4"));
    ASSERT_EQ(file.m_err, MP4ErrNone);
    CRtpPacketAssembler assembler;
    ASSERT_EQ(assembler.Open(file.Get(), kAudioHintTrack, 7), MP4ErrNone);
    uint32_t ui32Count = 0;
    // The packet count is not available right after Open. It is once a pass has run to its end, as
    // the same call after the loop shows.
    EXPECT_EQ(assembler.GetPacketsPerPass(&ui32Count), MP4ErrInvalidState);
    std::vector<CRtpAssembledPacket> first;
    CRtpAssembledPacket packet;
    while (assembler.NextPacket(&packet) == MP4ErrNone) {
        first.push_back(packet);
    }
    ASSERT_EQ(assembler.GetPacketsPerPass(&ui32Count), MP4ErrNone);
    ASSERT_EQ(ui32Count, first.size());
    uint64_t ui64Duration = 0;
    ASSERT_EQ(assembler.GetMediaDuration(&ui64Duration), MP4ErrNone);
    ASSERT_GT(ui64Duration, 0u);
    // The arguments are what the second pass adds to the first: a number of packets for the
    // sequence numbers and a duration for both kinds of time. Passing exactly one pass of each
    // makes the second follow on without a gap or an overlap.
    ASSERT_EQ(assembler.Restart(uint16_t(ui32Count), ui64Duration), MP4ErrNone);
    for (const CRtpAssembledPacket& before : first) {
        ASSERT_EQ(assembler.NextPacket(&packet), MP4ErrNone);
        EXPECT_EQ(packet.ui16SequenceNumber, uint16_t(before.ui16SequenceNumber + ui32Count));
        // Sequence numbers and timestamps are cast because their fields wrap at 16 and 32 bits.
        // The transmission time below has 64 bits and is compared without a cast.
        EXPECT_EQ(packet.ui32Timestamp, uint32_t(before.ui32Timestamp + ui64Duration));
        EXPECT_EQ(packet.ui64TransmissionTime, before.ui64TransmissionTime + ui64Duration);
    }
    // The second pass must end after as many packets as the first.
    EXPECT_EQ(assembler.NextPacket(&packet), MP4ErrEndOfFile);
    EXPECT_EQ(assembler.Close(), MP4ErrNone);
}

TEST(RtpPacketAssembler, OnlyRtpHintTracksOpen)
{
    OpenFile file(FixturePath("hinted.mp4"));
    ASSERT_EQ(file.m_err, MP4ErrNone);
    CRtpPacketAssembler assembler;
    CRtpAssembledPacket packet;
    EXPECT_EQ(assembler.NextPacket(&packet), MP4ErrInvalidState);
    // Track 1 exists but holds media, so the parameter is wrong; track 9 does not exist, which is
    // a different error.
    EXPECT_EQ(assembler.Open(file.Get(), 1, 0), MP4ErrInvalidParameter);
    EXPECT_EQ(assembler.Open(file.Get(), 9, 0), MP4ErrNotAvailable);
    EXPECT_EQ(assembler.Open(nullptr, 3, 0), MP4ErrInvalidParameter);
    // Also shows that the refused calls above left the assembler closed and fit for use.
    ASSERT_EQ(assembler.Open(file.Get(), kVideoHintTrack, 0), MP4ErrNone);
    EXPECT_EQ(assembler.Open(file.Get(), kVideoHintTrack, 0), MP4ErrAlreadyInitialized);
    EXPECT_EQ(assembler.Close(), MP4ErrNone);
    EXPECT_EQ(assembler.Close(), MP4ErrInvalidState);
}

// Where, in the file, the first Sample constructor of the video hint track's
// first hint sample lies.
size_t FirstSampleConstructor(const Bytes& file, CMp4File* pFile)
{
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->GetTrack(kVideoHintTrack, &pTrack), MP4ErrNone);
    uint32_t ui32Size = 0;
    EXPECT_EQ(pTrack->GetSampleSize(1, &ui32Size), MP4ErrNone);
    Bytes hint(ui32Size);
    EXPECT_EQ(pTrack->ReadSample(1, ui32Size, &ui32Size, hint.data()), MP4ErrNone);
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    // The hint sample is found by its content, so the container's offset tables need not be read
    // here. This depends on the sample lying in one piece in the file, and the first match is
    // taken.
    auto at = std::search(file.begin(), file.end(), hint.begin(), hint.end());
    EXPECT_NE(at, file.end());
    // Sample: packet count, reserved. Packet: relative time, 2 header bytes,
    // sequence seed, flags, constructor count, then the extra information
    // when the extra flag is set.
    size_t packet = size_t(at - file.begin()) + 4;
    // The fields take 4 + 2 + 2 + 2 + 2 = 12 bytes. The flags are bytes 8 and 9 of the packet
    // entry, and the extra flag is in the lower one.
    bool bExtra = (file[packet + 9] & 0x04) != 0;
    size_t constructor = packet + 12;
    if (bExtra) {
        // The length of the extra information includes its own 4 bytes, so adding it moves
        // straight to the first constructor: a length of 16 leads from byte 12 to byte 28 of the
        // entry.
        constructor += uint32_t(file[constructor]) << 24 | uint32_t(file[constructor + 1]) << 16 |
                       uint32_t(file[constructor + 2]) << 8 | file[constructor + 3];
    }
    // Constructors are 16 bytes each and begin with their type, where 2 is a Sample constructor.
    // Others are stepped over, and the packet has to hold one of type 2 for the loop to end.
    while (file[constructor] != 2) {
        constructor += 16;
    }
    return constructor;
}

TEST(RtpPacketAssembler, ConstructorsOutsideTheirMediaAreErrors)
{
    Bytes original = ReadFileBytes(FixturePath("hinted.mp4"));
    size_t at = 0;
    {
        // The inner block closes the fixture before the cases begin; just the position is kept.
        OpenFile file(FixturePath("hinted.mp4"));
        ASSERT_EQ(file.m_err, MP4ErrNone);
        at = FirstSampleConstructor(original, file.Get());
    }
    struct Case {
        const char* pszName;
        size_t offset;  // from the constructor's type byte
        Bytes bytes;
        MP4Err err;
    };
    // The first frame is 4645 bytes; the constructor takes its first bytes.
    const uint32_t kFrame = 4645;
    // Bytes 2 and 3 of the constructor are its length. The cases place their ranges by it: with a
    // length of 1400, offset 3245 ends at 4645, the last byte of the frame, and 3246 ends one past
    // it. The offset near 2^32 would wrap to 1384 if the sum were taken in 32 bits, so it must not
    // look like a valid range.
    uint32_t ui32Length = uint32_t(original[at + 2]) << 8 | original[at + 3];
    ASSERT_GT(ui32Length, 0u);
    const Case kCases[] = {
        {"offset past the sample", 8, Be32(kFrame + 1), MP4ErrInvalidValue},
        {"range ending one past the sample", 8, Be32(kFrame - ui32Length + 1), MP4ErrInvalidValue},
        {"offset near 2^32", 8, Be32(0xFFFFFFF0), MP4ErrInvalidValue},
        {"other track reference", 1, {3}, MP4ErrInvalidValue},
        {"sample 0", 4, Be32(0), MP4ErrInvalidIndex},
        {"sample past the track", 4, Be32(1000), MP4ErrNotAvailable},
        {"bytes per block", 12, Be16(4), MP4ErrInvalidState},
        {"unknown constructor", 0, {9}, MP4ErrInvalidValue},
        {"range ending at the sample's end", 8, Be32(kFrame - ui32Length), MP4ErrNone},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Bytes patched = original;
        // Bytes are overwritten in place and the file keeps its length, so every other offset in
        // the container still holds.
        std::copy(c.bytes.begin(), c.bytes.end(), patched.begin() + at + c.offset);
        std::string strPath = TempPath("patched-hint.mp4");
        WriteFileBytes(strPath, patched);
        OpenFile file(strPath);
        // The file opens in every case. The bad value shows up when the packet that uses it is
        // assembled, so the error is expected from AssembleAll.
        ASSERT_EQ(file.m_err, MP4ErrNone);
        std::vector<Received> packets;
        EXPECT_EQ(AssembleAll(file.Get(), kVideoHintTrack, &packets), c.err);
    }
}

// Sessions of a server share the track objects of one assembler; each has
// its own position and SSRC, and interleaving them changes nothing.
TEST(RtpPacketAssembler, SharedAssemblersGiveThePacketsOfTheirOwnerIndependently)
{
    OpenFile file(FixturePath("hinted.mp4"));
    ASSERT_EQ(file.m_err, MP4ErrNone);
    std::vector<Received> alone;
    ASSERT_EQ(AssembleAll(file.Get(), kVideoHintTrack, &alone), MP4ErrNone);

    CRtpPacketAssembler owner, first, second, notOpen;
    // Both refused calls must leave first closed, or the valid OpenShared below would fail.
    EXPECT_EQ(first.OpenShared(&notOpen, 1), MP4ErrInvalidState);
    EXPECT_EQ(first.OpenShared(nullptr, 1), MP4ErrInvalidParameter);
    ASSERT_EQ(owner.Open(file.Get(), kVideoHintTrack, 0x5EED), MP4ErrNone);
    ASSERT_EQ(first.OpenShared(&owner, 0x1111), MP4ErrNone);
    ASSERT_EQ(second.OpenShared(&owner, 0x2222), MP4ErrNone);
    EXPECT_EQ(first.OpenShared(&owner, 1), MP4ErrAlreadyInitialized);
    // Only the owner of the tracks can share them.
    CRtpPacketAssembler third;
    // first is open at this point, but it borrowed its tracks and cannot pass them on.
    EXPECT_EQ(third.OpenShared(&first, 1), MP4ErrInvalidState);

    // The second starts later and runs two packets to the first's one.
    CRtpAssembledPacket packet;
    // StartAt takes a 1-based hint sample number, not a packet number; one hint sample may give
    // several packets.
    ASSERT_EQ(second.StartAt(10), MP4ErrNone);
    size_t nFirst = 0, nSecond = 0;
    std::vector<Received> fromSecond;
    // The first sets the length of the loop. The second starts later and goes twice as fast, so it
    // runs out earlier and must then keep answering with the end of the file without disturbing
    // the first.
    while (nFirst < alone.size()) {
        ASSERT_EQ(first.NextPacket(&packet), MP4ErrNone);
        // Copied at once, since packet is filled again by the second assembler further down.
        Bytes bytes(packet.pData, packet.pData + packet.ui32Size);
        EXPECT_EQ(packet.ui32Ssrc, 0x1111u);
        // Compared from byte 12 on, because the SSRC in the header differs from that of the run
        // made alone.
        EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.end()),
                  Bytes(alone[nFirst].bytes.begin() + 12, alone[nFirst].bytes.end()));
        EXPECT_EQ(packet.ui32Timestamp, alone[nFirst].header.ui32Timestamp);
        ++nFirst;
        for (int i = 0; i < 2; ++i) {
            MP4Err err = second.NextPacket(&packet);
            if (err == MP4ErrNone) {
                fromSecond.push_back({packet, Bytes(packet.pData, packet.pData + packet.ui32Size)});
                ++nSecond;
            } else {
                EXPECT_EQ(err, MP4ErrEndOfFile);
            }
        }
    }
    EXPECT_EQ(first.NextPacket(&packet), MP4ErrEndOfFile);
    // Hint sample 10 starts the second's packets, through to the end.
    size_t nSkipped = alone.size() - fromSecond.size();
    // The second's packets are matched with the tail of the run made alone. If that run had 100
    // packets and the second gave 80, its packet 0 would be compared with packet 20. A result of
    // zero would mean StartAt had skipped nothing.
    ASSERT_GT(nSkipped, 0u);
    for (size_t i = 0; i < fromSecond.size(); ++i) {
        EXPECT_EQ(fromSecond[i].header.ui32Ssrc, 0x2222u);
        EXPECT_EQ(Bytes(fromSecond[i].bytes.begin() + 12, fromSecond[i].bytes.end()),
                  Bytes(alone[nSkipped + i].bytes.begin() + 12, alone[nSkipped + i].bytes.end()));
    }
    // A shared assembler leaves the tracks to their owner.
    EXPECT_EQ(first.Close(), MP4ErrNone);
    // The second has reached its end and the first is closed, yet StartAt brings it back to the
    // beginning and the tracks can still be read.
    ASSERT_EQ(second.StartAt(1), MP4ErrNone);
    EXPECT_EQ(second.NextPacket(&packet), MP4ErrNone);
    EXPECT_EQ(second.StartAt(0), MP4ErrInvalidIndex);
    EXPECT_EQ(second.StartAt(25), MP4ErrNotAvailable);
    EXPECT_EQ(second.Close(), MP4ErrNone);
    // The owner goes last, after both assemblers that use its tracks.
    EXPECT_EQ(owner.Close(), MP4ErrNone);
}

// The video of hinted.mp4 has sync samples 1, 7, 13 and 19 (0, 0.5, 1 and
// 1.5 s); its hint track marks the hint samples that carry them.
TEST(RtpPacketAssembler, StartsAtTheSyncSampleAtOrBeforeATime)
{
    OpenFile file(FixturePath("hinted.mp4"));
    ASSERT_EQ(file.m_err, MP4ErrNone);
    std::vector<uint32_t> frameSizes;
    Bytes media = TrackBytes(file.Get(), 1, &frameSizes);
    // Running sums of the sizes: entry n - 1 is where frame n starts. With a first frame of 4645
    // bytes the list begins 0, 4645, and its last entry is the size of the whole track.
    std::vector<size_t> frameStarts = {0};
    for (uint32_t ui32Size : frameSizes) {
        frameStarts.push_back(frameStarts.back() + ui32Size);
    }
    CRtpPacketAssembler assembler;
    ASSERT_EQ(assembler.Open(file.Get(), kVideoHintTrack, 1), MP4ErrNone);
    // Starts at -1 so that the 0 expected below has to come from the call.
    int32_t i32Offset = -1;
    ASSERT_EQ(assembler.GetTimestampOffset(&i32Offset), MP4ErrNone);
    EXPECT_EQ(i32Offset, 0);
    struct Case {
        double dSeconds;
        uint32_t ui32Frame;  // 1-based media sample the start carries
    };
    const Case kCases[] = {{0, 1},    {0.4, 1},  {0.5, 7},  {0.99, 7},
                           {1.0, 13}, {1.2, 13}, {1.9, 19}, {5.0, 19}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dSeconds);
        uint32_t ui32Sample = 0;
        uint64_t ui64Time = 0;
        // Times are in ticks of 1/90000 s, so 0.4 s is asked for as 36000. A time past the end,
        // such as 5 s, gives the last sync sample.
        ASSERT_EQ(assembler.FindSyncStart(uint64_t(c.dSeconds * 90000), &ui32Sample, &ui64Time),
                  MP4ErrNone);
        // Frames are 7500 ticks apart, so frame 7 is at 6 * 7500 = 45000 ticks, which is 0.5 s.
        EXPECT_EQ(ui64Time, (c.ui32Frame - 1) * 7500u);
        // ui32Sample is a hint sample number to hand back to StartAt; c.ui32Frame counts media
        // samples. The payload comparison ties the two together.
        ASSERT_EQ(assembler.StartAt(ui32Sample), MP4ErrNone);
        CRtpAssembledPacket packet;
        ASSERT_EQ(assembler.NextPacket(&packet), MP4ErrNone);
        // MP4V-ES: the payload is the frame's start.
        size_t nPayload = packet.ui32Size - 12;
        ASSERT_LE(frameStarts[c.ui32Frame - 1] + nPayload, media.size());
        EXPECT_TRUE(std::equal(packet.pData + 12, packet.pData + packet.ui32Size,
                               media.begin() + ptrdiff_t(frameStarts[c.ui32Frame - 1])));
        // The time FindSyncStart promised must be the one the first packet really carries.
        EXPECT_EQ(packet.ui64TransmissionTime, ui64Time);
    }
    EXPECT_EQ(assembler.Close(), MP4ErrNone);
}

}  // namespace
