// Helpers of the hint track tests: copying the media tracks of a fixture into
// a file being written, hinting them through the public interface, reading
// the hint samples of a written file back into plain values, and hinting
// hand-made tracks to see the packets they become.
#ifndef MP4KIT_HINTTESTSUPPORT_H
#define MP4KIT_HINTTESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "boxes/SampleTableBoxes.h"
#include "file/Mp4FileImpl.h"
#include "hint/RtpHintSample.h"
#include "hint/RtpHintTrackImpl.h"
#include "hint/RtpPacketAssembler.h"
#include "interface/mp4kit.h"
#include "storage/Storage.h"
#include "track/Mp4TrackImpl.h"

namespace hinttest {

// Whether sample n of a track is a sync sample (no "stss": every one is).
inline bool IsSync(CMp4Track* pTrack, uint32_t ui32Sample)
{
    // The sample table is reached through the implementation class, so the track has to be a
    // CMp4TrackImpl. A track without any sample table counts as all sync too.
    CSampleTableBox* pTable = static_cast<CMp4TrackImpl*>(pTrack)->SampleTableBox();
    CBox* pBox = nullptr;
    if (pTable == nullptr || pTable->FindChild(Mp4FourCC("stss"), &pBox, 1) != MP4ErrNone) {
        return true;
    }
    // A sample is sync only when the lookup succeeds and hands back the very number asked for. If
    // sample 5 gets any other number, or the lookup fails, 5 is not sync.
    uint32_t ui32Sync = 0;
    return static_cast<CSyncSampleBox*>(pBox)->GetSyncSample(ui32Sample, &ui32Sync) == MP4ErrNone &&
           ui32Sync == ui32Sample;
}

// Copies track ui32Index of pIn (video or audio) into a new track of pOut.
inline void CopyTrack(CMp4File* pIn, uint32_t ui32Index, CMp4File* pOut)
{
    // A failed ASSERT ends this function at once, which is why it returns void. The caller runs on
    // with the failure recorded, and the tracks taken so far are not released.
    CMp4Track* pSource = nullptr;
    ASSERT_EQ(pIn->GetTrack(ui32Index, &pSource), MP4ErrNone);
    MP4TrackType iType = MP4TrackTypeUnknown;
    MP4CodecType iCodec = MP4CodecUnknown;
    uint32_t ui32TimeScale = 0, ui32Count = 0, ui32ConfigSize = 0;
    ASSERT_EQ(pSource->GetMediaType(&iType), MP4ErrNone);
    ASSERT_EQ(pSource->GetCodecType(&iCodec), MP4ErrNone);
    ASSERT_EQ(pSource->GetTimeScale(&ui32TimeScale), MP4ErrNone);
    ASSERT_EQ(pSource->GetSampleCount(&ui32Count), MP4ErrNone);
    // An AMR entry may come without its "damr" box: no configuration.
    MP4Err errConfig = pSource->GetDecoderConfigSize(1, &ui32ConfigSize);
    // With MP4ErrNotAvailable the size is expected to still be the 0 it started with. The second
    // call is then skipped and the target is set up with an empty configuration.
    ASSERT_TRUE(errConfig == MP4ErrNone || errConfig == MP4ErrNotAvailable) << errConfig;
    Bytes config(ui32ConfigSize);
    if (ui32ConfigSize > 0) {
        ASSERT_EQ(pSource->GetDecoderConfig(1, ui32ConfigSize, &ui32ConfigSize, config.data()),
                  MP4ErrNone);
    }

    CMp4Track* pTarget = nullptr;
    ASSERT_EQ(pOut->AddTrack(&pTarget), MP4ErrNone);
    ASSERT_EQ(pTarget->SetMediaType(iType), MP4ErrNone);
    // The copied track must have the source's time scale, because the sample times below go over
    // as plain numbers without conversion.
    ASSERT_EQ(pTarget->SetTimeScale(ui32TimeScale), MP4ErrNone);
    if (iCodec == MP4CodecMpeg12Audio || iCodec == MP4CodecMpeg12Video) {
        // No parameters make these entries: the entry goes over as it is.
        uint32_t ui32EntrySize = 0;
        // Asking with room for 0 bytes is expected to fail with MP4ErrBufferTooSmall and still
        // give the size needed. The second call fetches the entry into a buffer of that size. Only
        // entry 1 goes over, so a source track with several sample descriptions is not copied in
        // full.
        ASSERT_EQ(pSource->GetSampleDescription(1, 0, &ui32EntrySize, nullptr),
                  MP4ErrBufferTooSmall);
        Bytes entry(ui32EntrySize);
        ASSERT_EQ(pSource->GetSampleDescription(1, ui32EntrySize, &ui32EntrySize, entry.data()),
                  MP4ErrNone);
        ASSERT_EQ(pTarget->SetSampleDescription(1, entry.data(), ui32EntrySize), MP4ErrNone);
    } else if (iType == MP4TrackTypeVideo) {
        uint16_t ui16Width = 0, ui16Height = 0;
        ASSERT_EQ(pSource->GetVideoSize(&ui16Width, &ui16Height), MP4ErrNone);
        ASSERT_EQ(pTarget->SetVideoParameters(ui16Width, ui16Height, config.data(), ui32ConfigSize,
                                              iCodec),
                  MP4ErrNone);
    } else {
        // Unlike the video size above, the first two arguments are fixed and not read from the
        // source. Only the configuration and the codec carry over for audio.
        ASSERT_EQ(pTarget->SetAudioParameters(0x100, 0, config.data(), ui32ConfigSize, iCodec),
                  MP4ErrNone);
    }
    Bytes sample;
    // Samples are numbered from 1, so the last one is ui32Count itself. ui32Size goes into
    // ReadSample as the room available and comes back as the size read, which is what WriteSample
    // then gets.
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        uint32_t ui32Size = 0;
        uint64_t ui64Decode = 0, ui64Composition = 0;
        ASSERT_EQ(pSource->GetSampleSize(i, &ui32Size), MP4ErrNone);
        sample.resize(ui32Size);
        ASSERT_EQ(pSource->ReadSample(i, ui32Size, &ui32Size, sample.data()), MP4ErrNone);
        ASSERT_EQ(pSource->GetSampleDecodeTime(i, &ui64Decode), MP4ErrNone);
        ASSERT_EQ(pSource->GetSampleCompositionTime(i, &ui64Composition), MP4ErrNone);
        ASSERT_EQ(pTarget->WriteSample(sample.data(), ui32Size, ui64Decode, ui64Composition,
                                       IsSync(pSource, i) ? 1 : 0),
                  MP4ErrNone);
    }
    // Both tracks are given back here, so later steps name the copy by its track ID, as Hint does,
    // and not by a pointer.
    ASSERT_EQ(pOut->ReleaseTrack(pTarget), MP4ErrNone);
    ASSERT_EQ(pIn->ReleaseTrack(pSource), MP4ErrNone);
}

// A file open for writing that holds copies of every media track of a
// fixture (track IDs 1, 2, ... in the fixture's order); destroyed with its
// object.
class CWrittenCopy {
public:
    CWrittenCopy(const std::string& strFixture, const std::string& strOut, MP4FileType iType)
        : m_strPath(TempPath(strOut))
    {
        // The checks here are EXPECT because an ASSERT cannot be used in a constructor. The source
        // is opened as MP4 whatever type the output has, and is closed again before the
        // constructor ends, while the output stays open so that Hint can add to it.
        CMp4File* pIn = nullptr;
        EXPECT_EQ(CMp4File::createInstance(&pIn), MP4ErrNone);
        EXPECT_EQ(pIn->Open(FixturePath(strFixture).c_str(), MP4FileModeRead, MP4FileTypeMp4),
                  MP4ErrNone);
        EXPECT_EQ(CMp4File::createInstance(&m_pFile), MP4ErrNone);
        EXPECT_EQ(m_pFile->Open(m_strPath.c_str(), MP4FileModeWrite, iType), MP4ErrNone);
        uint32_t ui32Count = 0;
        EXPECT_EQ(pIn->GetTrackCount(&ui32Count), MP4ErrNone);
        for (uint32_t i = 1; i <= ui32Count; ++i) {
            // The track is taken only to learn its media type and released before CopyTrack gets
            // it again by index. Other kinds, such as hint tracks, are passed over, so IDs in the
            // copy can differ from source indexes: with video, hint, audio in the source, the
            // audio track is index 3 there and ID 2 here.
            CMp4Track* pTrack = nullptr;
            MP4TrackType iMedia = MP4TrackTypeUnknown;
            EXPECT_EQ(pIn->GetTrack(i, &pTrack), MP4ErrNone);
            EXPECT_EQ(pTrack->GetMediaType(&iMedia), MP4ErrNone);
            EXPECT_EQ(pIn->ReleaseTrack(pTrack), MP4ErrNone);
            if (iMedia == MP4TrackTypeVideo || iMedia == MP4TrackTypeAudio) {
                CopyTrack(pIn, i, m_pFile);
            }
        }
        EXPECT_EQ(pIn->Close(), MP4ErrNone);
        EXPECT_EQ(CMp4File::destroyInstance(&pIn), MP4ErrNone);
    }
    ~CWrittenCopy()
    {
        // This only destroys the file object. Closing it, and checking what Close says, is left to
        // the test through File().
        if (m_pFile != nullptr) {
            EXPECT_EQ(CMp4File::destroyInstance(&m_pFile), MP4ErrNone);
        }
    }
    // The object owns m_pFile, so a copy would have the same file destroyed twice.
    CWrittenCopy(const CWrittenCopy&) = delete;
    CWrittenCopy& operator=(const CWrittenCopy&) = delete;

    CMp4File* File() { return m_pFile; }
    // For tests that need more than the public interface. The cast is unchecked and relies on
    // createInstance making a CMp4FileImpl.
    CMp4FileImpl* Impl() { return static_cast<CMp4FileImpl*>(m_pFile); }
    const std::string& Path() const { return m_strPath; }

    // Adds a hint track for the media track, finishes it and gives back the
    // hint track's ID.
    uint32_t Hint(uint32_t ui32MediaTrackId, uint16_t ui16MaxPacketSize)
    {
        CMp4RtpHintTrack* pHint = nullptr;
        EXPECT_EQ(m_pFile->AddHintTrack(&pHint), MP4ErrNone);
        // EXPECT does not stop the function, so a missing track has to be caught before it is
        // used. The caller sees 0 in place of an ID.
        if (pHint == nullptr) {
            return 0;
        }
        // The ID is read while the pointer is still the caller's; after ReleaseHintTrack pHint is
        // not touched again. The reference and the packet size must be set before that release,
        // since releasing is what finishes the track.
        uint32_t ui32Id = 0;
        EXPECT_EQ(pHint->GetTrackId(&ui32Id), MP4ErrNone);
        EXPECT_EQ(pHint->AddReferencedTrack(ui32MediaTrackId), MP4ErrNone);
        EXPECT_EQ(pHint->SetMaxPacketSize(ui16MaxPacketSize), MP4ErrNone);
        EXPECT_EQ(m_pFile->ReleaseHintTrack(pHint), MP4ErrNone);
        return ui32Id;
    }

private:
    std::string m_strPath;
    CMp4File* m_pFile = nullptr;
};

// One constructor as plain values.
struct Piece {
    // The type decides which other fields mean something: an immediate constructor fills only the
    // immediate bytes, a sample constructor the four numbers. For any other type they all keep
    // their defaults.
    uint8_t ui8Type = 0;
    Bytes immediate;
    uint32_t ui32Sample = 0;
    uint32_t ui32Offset = 0;
    uint32_t ui32Length = 0;
    uint8_t ui8TrackRef = 0;
};

// One packet entry as stored in the hint sample, before any media bytes are fetched. When
// bHasOffset is false the packet gave no time offset, and i32Offset should not be read as an
// offset of 0.
struct Packet {
    uint8_t ui8PayloadType = 0;
    uint16_t ui16Sequence = 0;
    bool bMarker = false;
    bool bHasOffset = false;
    int32_t i32Offset = 0;
    std::vector<Piece> pieces;
    uint32_t ui32Payload = 0;  // bytes the constructors produce
};

// The packets of one hint sample share its decode time, which counts in the hint track's time
// scale; ReadHintTrack can give that scale back as well.
struct HintSample {
    uint64_t ui64Time = 0;
    bool bSync = false;
    std::vector<Packet> packets;
};

// Every hint sample of the hint track ui32Index of the file.
inline std::vector<HintSample> ReadHintTrack(const std::string& strPath, uint32_t ui32Index,
                                             uint32_t* pui32TimeScale = nullptr)
{
    std::vector<HintSample> result;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->GetTrack(ui32Index, &pTrack), MP4ErrNone);
    // The function returns a value, so ASSERT is not available and a missing track is handled by
    // hand. The file object is destroyed on this path too, and the caller gets an empty list.
    if (pTrack == nullptr) {
        EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
        return result;
    }
    if (pui32TimeScale != nullptr) {
        EXPECT_EQ(pTrack->GetTimeScale(pui32TimeScale), MP4ErrNone);
    }
    uint32_t ui32Count = 0;
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        uint32_t ui32Size = 0;
        EXPECT_EQ(pTrack->GetSampleSize(n, &ui32Size), MP4ErrNone);
        Bytes bytes(ui32Size);
        EXPECT_EQ(pTrack->ReadSample(n, ui32Size, &ui32Size, bytes.data()), MP4ErrNone);
        HintSample hint;
        EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &hint.ui64Time), MP4ErrNone);
        hint.bSync = IsSync(pTrack, n);
        // The storage works directly on the sample's bytes without a copy, so bytes must stay
        // alive and unchanged until the hint sample is parsed.
        CMemoryStorage storage;
        EXPECT_EQ(storage.Open(bytes.data(), ui32Size, 0), MP4ErrNone);
        CRtpHintSample sample;
        EXPECT_EQ(sample.Read(&storage, ui32Size), MP4ErrNone) << "hint sample " << n;
        EXPECT_EQ(storage.Close(), MP4ErrNone);
        // The hint samples under test are expected to carry nothing behind their packets. A file
        // whose samples do have extra data fails here.
        EXPECT_EQ(sample.m_ui32ExtraDataSize, 0u);
        // Packets, and the constructors below, are numbered from 1. Everything wanted is copied
        // into plain values because the parsed sample lasts only for this turn of the loop.
        for (uint32_t p = 1; p <= sample.GetPacketListCount(); ++p) {
            CRtpPacket* pPacket = nullptr;
            EXPECT_EQ(sample.GetPacket(p, &pPacket), MP4ErrNone);
            Packet packet;
            packet.ui8PayloadType = pPacket->m_ui8PayloadType;
            packet.ui16Sequence = pPacket->m_ui16SequenceNumber;
            packet.bMarker = pPacket->m_bMarker != 0;
            packet.bHasOffset = pPacket->GetRtpTimeOffset(&packet.i32Offset) == MP4ErrNone;
            for (uint32_t c = 1; c <= pPacket->GetConstructorCount(); ++c) {
                CRtpConstructor* pConstructor = nullptr;
                EXPECT_EQ(pPacket->GetConstructor(c, &pConstructor), MP4ErrNone);
                Piece piece;
                piece.ui8Type = pConstructor->m_ui8Type;
                // The type must be checked before the cast, which is not checked itself. Both
                // known kinds add to the payload size: 2 immediate bytes followed by a sample
                // constructor of length 1000 make 1002. Other kinds are still listed as pieces but
                // add nothing.
                if (piece.ui8Type == RtpConstructorImmediate) {
                    auto* pImmediate = static_cast<CRtpImmediateConstructor*>(pConstructor);
                    // Only the first m_ui8DataCount bytes of the array belong to the constructor;
                    // the rest must not show up in a comparison.
                    piece.immediate.assign(pImmediate->m_aui8Data,
                                           pImmediate->m_aui8Data + pImmediate->m_ui8DataCount);
                    packet.ui32Payload += pImmediate->m_ui8DataCount;
                } else if (piece.ui8Type == RtpConstructorSample) {
                    auto* pRef = static_cast<CRtpSampleConstructor*>(pConstructor);
                    piece.ui32Sample = pRef->m_ui32SampleNumber;
                    piece.ui32Offset = pRef->m_ui32SampleOffset;
                    piece.ui32Length = pRef->m_ui16Length;
                    piece.ui8TrackRef = pRef->m_ui8TrackRefIndex;
                    packet.ui32Payload += pRef->m_ui16Length;
                }
                packet.pieces.push_back(piece);
            }
            hint.packets.push_back(packet);
        }
        result.push_back(hint);
    }
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return result;
}

// One media sample of a hand-made track; the composition time is the
// decode time unless given.
struct MediaSample {
    Bytes bytes;
    uint64_t ui64Time;
    // UINT64_MAX stands for not given, since 0 is an ordinary time. {bytes, 40} is composed at 40,
    // and {bytes, 40, 120} at 120.
    uint64_t ui64Composition = UINT64_MAX;
};

// One RTP packet as it goes out: marker, timestamp, payload.
struct WirePacket {
    // Assemble fills this struct by position, so the order of the members has to stay as it is.
    bool bMarker;
    uint32_t ui32Timestamp;
    Bytes payload;
};

// Writes one track of the codec (with the decoder configuration, if any)
// and the samples into a new 3GP file, hints it and closes the file; gives
// back what releasing the hint track said.
inline MP4Err HintTrack(const std::string& strPath, MP4CodecType iCodec, uint32_t ui32TimeScale,
                        const std::vector<MediaSample>& samples, uint16_t ui16MaxPacketSize,
                        const Bytes& config = {})
{
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
    // Any codec not listed here is set up as an audio track, so a test with a further video codec
    // needs it added to this line.
    bool bVideo = iCodec == MP4CodecH263 || iCodec == MP4CodecH264 || iCodec == MP4CodecHevc;
    EXPECT_EQ(pTrack->SetMediaType(bVideo ? MP4TrackTypeVideo : MP4TrackTypeAudio), MP4ErrNone);
    EXPECT_EQ(pTrack->SetTimeScale(ui32TimeScale), MP4ErrNone);
    // Without a configuration the track gets a null pointer together with size 0.
    const uint8_t* pConfig = config.empty() ? nullptr : config.data();
    if (bVideo) {
        EXPECT_EQ(pTrack->SetVideoParameters(176, 144, pConfig, uint32_t(config.size()), iCodec),
                  MP4ErrNone);
    } else {
        EXPECT_EQ(pTrack->SetAudioParameters(0x100, 0, pConfig, uint32_t(config.size()), iCodec),
                  MP4ErrNone);
    }
    for (const MediaSample& sample : samples) {
        uint64_t ui64Composition =
            sample.ui64Composition == UINT64_MAX ? sample.ui64Time : sample.ui64Composition;
        // Every sample is marked as sync, whatever its bytes hold, so these files cannot show how
        // non-sync samples are hinted.
        EXPECT_EQ(pTrack->WriteSample(sample.bytes.data(), uint32_t(sample.bytes.size()),
                                      sample.ui64Time, ui64Composition, 1),
                  MP4ErrNone);
    }
    // The media track is complete and released before the hint track is added. It is the first
    // track of a new file, which is why the hint track refers to ID 1.
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    CMp4RtpHintTrack* pHint = nullptr;
    EXPECT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
    EXPECT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
    EXPECT_EQ(pHint->SetMaxPacketSize(ui16MaxPacketSize), MP4ErrNone);
    // The payload formats fix the clock, whatever the client asks for.
    EXPECT_EQ(pHint->SetRtpClockRate(44100), MP4ErrNone);
    // Problems in the samples or settings come out here, so this result is handed to the test and
    // not checked. After a refusal the file is destroyed without being closed first.
    MP4Err err = pFile->ReleaseHintTrack(pHint);
    if (err == MP4ErrNone) {
        EXPECT_EQ(pFile->Close(), MP4ErrNone);
    } else {
        // A refused hint track stays with the caller, unfinished.
        delete static_cast<CMp4RtpHintTrackImpl*>(pHint);
    }
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return err;
}

// The packets of the file's hint track (track 2 unless named) as a server
// sends them.
inline std::vector<WirePacket> Assemble(const std::string& strPath,
                                        uint32_t* pui32TimeScale = nullptr,
                                        uint32_t ui32HintTrack = 2)
{
    std::vector<WirePacket> packets;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    {
        // The inner block makes sure the assembler is gone before the file it was opened on is
        // closed and destroyed.
        CRtpPacketAssembler assembler;
        EXPECT_EQ(assembler.Open(pFile, ui32HintTrack, 0x5EED), MP4ErrNone);
        if (pui32TimeScale != nullptr) {
            EXPECT_EQ(assembler.GetTimeScale(pui32TimeScale), MP4ErrNone);
        }
        CRtpAssembledPacket packet;
        MP4Err err;
        // Any result other than MP4ErrNone ends the loop. The check behind it tells the normal
        // end, MP4ErrEndOfFile, from a packet that could not be assembled.
        while ((err = assembler.NextPacket(&packet)) == MP4ErrNone) {
            EXPECT_GE(packet.ui32Size, 12u);
            // The first 12 bytes are the fixed RTP header and are left out, so a packet of 112
            // bytes gives a payload of 100. The payload is copied since the same packet object is
            // filled again on the next turn.
            packets.push_back({packet.bMarker != 0, packet.ui32Timestamp,
                               Bytes(packet.pData + 12, packet.pData + packet.ui32Size)});
        }
        EXPECT_EQ(err, MP4ErrEndOfFile);
        EXPECT_EQ(assembler.Close(), MP4ErrNone);
    }
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return packets;
}

// Test bytes that differ from their neighbours, so that a payload taken from a wrong offset is
// noticed. The pattern repeats every 256 bytes, so an offset wrong by exactly 256 looks right.
inline Bytes Pattern(size_t size, uint8_t ui8Seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // The sum is cut to 8 bits: seed 250 gives 250, then 257 becomes 1, then 264 becomes 8.
        bytes[i] = uint8_t(ui8Seed + i * 7);
    }
    return bytes;
}

// Takes the bytes from from up to but not including to, so Slice(b, 2, 5) holds bytes 2, 3 and 4,
// and slices that share a boundary join without overlap. The caller must keep from <= to <=
// bytes.size(), as nothing checks it.
inline Bytes Slice(const Bytes& bytes, size_t from, size_t to)
{
    return Bytes(bytes.begin() + from, bytes.begin() + to);
}

}  // namespace hinttest

#endif
