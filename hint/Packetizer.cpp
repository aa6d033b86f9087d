// Finishing a created hint track: the referenced media track is cut into RTP
// packets, one hint sample per packet group, written as samples of the hint
// track; then the hint track's boxes are completed and its SDP media
// description is built.
#include "Packetizer.h"

#include <string.h>

#include <new>

#include "../boxes/MediaInfoBoxes.h"
#include "../boxes/MovieBoxes.h"
#include "../boxes/SampleTableBoxes.h"
#include "../boxes/TrackBoxes.h"
#include "../file/Mp4FileImpl.h"
#include "../storage/Storage.h"
#include "../track/Mp4TrackImpl.h"
#include "HintBoxes.h"
#include "RtpHintSample.h"
#include "RtpHintTrackImpl.h"

namespace {

const uint32_t kStss = Mp4FourCC("stss");

// The fixed figures announced in the hint media header.
const uint32_t kHintBitrate = 1500000;

uint64_t RtpTime(uint64_t ui64MediaTime, uint32_t ui32ClockRate, uint32_t ui32MediaTimeScale)
{
    return ui64MediaTime * ui32ClockRate / ui32MediaTimeScale;
}

// The media tracks that a finishing run opens, released whatever happens.
class COpenedTracks {
public:
    COpenedTracks(CMp4FileImpl* pFile, uint32_t ui32Count) : m_pFile(pFile), m_ui32Count(ui32Count)
    {
    }
    ~COpenedTracks() { (void)ReleaseAll(); }
    COpenedTracks(const COpenedTracks&) = delete;
    COpenedTracks& operator=(const COpenedTracks&) = delete;

    MP4Err OpenAll(const uint32_t* pui32TrackIds)
    {
        m_ppTracks = new (std::nothrow) CMp4TrackImpl*[m_ui32Count]();
        m_pui32Next = new (std::nothrow) uint32_t[m_ui32Count];
        if (m_ppTracks == nullptr || m_pui32Next == nullptr) {
            return MP4ErrOutOfMemory;
        }
        for (uint32_t i = 0; i < m_ui32Count; ++i) {
            CMp4Track* pTrack = nullptr;
            MP4_RETURN_IF_FAILED(m_pFile->GetTrack(pui32TrackIds[i], &pTrack));
            m_ppTracks[i] = static_cast<CMp4TrackImpl*>(pTrack);
            m_pui32Next[i] = 1;
        }
        return MP4ErrNone;
    }

    MP4Err ReleaseAll()
    {
        MP4Err errFirst = MP4ErrNone;
        for (uint32_t i = 0; m_ppTracks != nullptr && i < m_ui32Count; ++i) {
            if (m_ppTracks[i] != nullptr) {
                MP4Err err = m_pFile->ReleaseTrack(m_ppTracks[i]);
                if (errFirst == MP4ErrNone) {
                    errFirst = err;
                }
                m_ppTracks[i] = nullptr;
            }
        }
        delete[] m_ppTracks;
        m_ppTracks = nullptr;
        delete[] m_pui32Next;
        m_pui32Next = nullptr;
        return errFirst;
    }

    CMp4TrackImpl* Track(uint32_t i) const { return m_ppTracks[i]; }
    uint32_t& Next(uint32_t i) { return m_pui32Next[i]; }

private:
    CMp4FileImpl* m_pFile;
    uint32_t m_ui32Count;
    CMp4TrackImpl** m_ppTracks = nullptr;
    uint32_t* m_pui32Next = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// The whole step

// Everything that can refuse is asked before the first hint sample is
// written, so that a refused track is left as it was: the media information
// box, the referenced track's type and time scale, and every sample size
// (AU headers cannot carry 8192 bytes or more).
MP4Err CMp4RtpHintTrackImpl::CheckBeforeFinishing(uint32_t* pui32TrackId)
{
    *pui32TrackId = 0;
    if (m_pTrack->MediaInformationBox() == nullptr) {
        return MP4ErrInvalidStructure;
    }
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(m_pTrackReference->GetReferenceCount(ReferenceKindHint, &ui32Count));
    if (ui32Count == 0) {
        return MP4ErrNone;
    }
    if (ui32Count > 1) {
        return MP4ErrInvalidState;
    }
    uint32_t ui32TrackId = 0;
    MP4_RETURN_IF_FAILED(
        m_pTrackReference->GetReferencedTrackId(ReferenceKindHint, 1, &ui32TrackId));
    CMp4Track* pOpened = nullptr;
    MP4_RETURN_IF_FAILED(m_pFile->GetTrack(ui32TrackId, &pOpened));
    CMp4TrackImpl* pTrack = static_cast<CMp4TrackImpl*>(pOpened);

    MP4TrackType iType = MP4TrackTypeUnknown;
    uint32_t ui32TimeScale = 0, ui32Samples = 0;
    MP4Err err = pTrack->GetMediaType(&iType);
    if (err == MP4ErrNone && iType != MP4TrackTypeAudio && iType != MP4TrackTypeVideo) {
        err = MP4ErrInvalidState;
    }
    if (err == MP4ErrNone) {
        err = pTrack->GetTimeScale(&ui32TimeScale);
    }
    if (err == MP4ErrNone && ui32TimeScale == 0) {
        err = MP4ErrTimeOrder;
    }
    if (err == MP4ErrNone) {
        err = pTrack->GetSampleCount(&ui32Samples);
    }
    for (uint32_t i = 1; err == MP4ErrNone && i <= ui32Samples; ++i) {
        uint32_t ui32Size = 0;
        err = pTrack->GetSampleSize(i, &ui32Size);
        if (err == MP4ErrNone && iType != MP4TrackTypeVideo && ui32Size >= kAuSizeLimit) {
            err = MP4ErrInvalidParameter;
        }
    }
    MP4Err releaseErr = m_pFile->ReleaseTrack(pTrack);
    MP4_RETURN_IF_FAILED(err);
    MP4_RETURN_IF_FAILED(releaseErr);
    *pui32TrackId = ui32TrackId;
    return MP4ErrNone;
}

MP4Err CMp4RtpHintTrackImpl::FinishHintTrack()
{
    if (!m_bWritable || m_pTrack == nullptr || m_pRtpEntry == nullptr ||
        m_pTrackReference == nullptr || m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    if (m_bFinishing) {
        return MP4ErrInvalidState;
    }
    uint32_t ui32TrackId = 0;
    MP4_RETURN_IF_FAILED(CheckBeforeFinishing(&ui32TrackId));

    // Video runs on the 90 kHz clock of MPEG-4 video over RTP; other media
    // on the rate the client chose, else on its own time scale. The rate is
    // kept, for the SDP media description.
    uint32_t ui32ClockRate = kRtpVideoClockRate;
    if (ui32TrackId != 0) {
        CMp4Track* pTrack = nullptr;
        MP4_RETURN_IF_FAILED(m_pFile->GetTrack(ui32TrackId, &pTrack));
        MP4TrackType iType = MP4TrackTypeUnknown;
        MP4Err err = pTrack->GetMediaType(&iType);
        if (err == MP4ErrNone && iType != MP4TrackTypeVideo) {
            ui32ClockRate = m_ui32RtpClockRate;
            if (ui32ClockRate == 0) {
                err = pTrack->GetTimeScale(&ui32ClockRate);
            }
        }
        MP4Err releaseErr = m_pFile->ReleaseTrack(pTrack);
        MP4_RETURN_IF_FAILED(err);
        MP4_RETURN_IF_FAILED(releaseErr);
    }
    m_ui32RtpClockRate = ui32ClockRate;

    m_bFinishing = 1;
    if (ui32TrackId != 0) {
        MP4_RETURN_IF_FAILED(PacketizeTracks(ui32ClockRate, 1, &ui32TrackId));
    }
    CHintTrackInfoBox* pHintInfo = nullptr;
    MP4_RETURN_IF_FAILED(CompleteBoxes(ui32ClockRate, ui32TrackId != 0 ? &pHintInfo : nullptr));
    if (ui32TrackId != 0) {
        MP4_RETURN_IF_FAILED(BuildSdpMediaDescription(ui32TrackId, pHintInfo));
    }
    MP4_RETURN_IF_FAILED(m_pTrack->FinishTrack());
    delete m_pTrack;
    m_pTrack = nullptr;
    return MP4ErrNone;
}

// The time scale and offsets of the sample entry, the hint media header and,
// for a track with a media track (ppHintInfo not null), the "udta" and
// "hnti" that take its SDP text.
MP4Err CMp4RtpHintTrackImpl::CompleteBoxes(uint32_t ui32ClockRate, CHintTrackInfoBox** ppHintInfo)
{
    MP4_RETURN_IF_FAILED(SetTimeScale(ui32ClockRate));
    if (!m_bTimeStampOffsetSet) {
        MP4_RETURN_IF_FAILED(m_pRtpEntry->SetTimeStampOffset(0));
    }
    if (!m_bSequenceOffsetSet) {
        MP4_RETURN_IF_FAILED(m_pRtpEntry->SetSequenceNumberOffset(0));
    }

    CHintMediaHeaderBox* pHeader = new (std::nothrow) CHintMediaHeaderBox();
    if (pHeader == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pHeader->SetBitrates(kHintBitrate, kHintBitrate);
    if (err == MP4ErrNone) {
        err =
            pHeader->SetPduSizes(uint16_t(m_ui32MaxPacketSize), uint16_t(m_ui32MaxPacketSize / 2));
    }
    if (err == MP4ErrNone) {
        err = m_pTrack->MediaInformationBox()->AddChild(pHeader);
    }
    if (err != MP4ErrNone) {
        delete pHeader;
        return err;
    }
    if (ppHintInfo == nullptr) {
        return MP4ErrNone;
    }

    CUserDataBox* pUserData = nullptr;
    err = m_pTrack->GetUserData(&pUserData);
    if (err == MP4ErrNotAvailable) {
        pUserData = new (std::nothrow) CUserDataBox();
        if (pUserData == nullptr) {
            return MP4ErrOutOfMemory;
        }
        err = m_pTrack->AddUserData(pUserData);
        if (err != MP4ErrNone) {
            delete pUserData;
            return err;
        }
    }
    MP4_RETURN_IF_FAILED(err);
    CHintTrackInfoBox* pHintInfo = new (std::nothrow) CHintTrackInfoBox();
    if (pHintInfo == nullptr) {
        return MP4ErrOutOfMemory;
    }
    err = pUserData->AddChild(pHintInfo);
    if (err != MP4ErrNone) {
        delete pHintInfo;
        return err;
    }
    *ppHintInfo = pHintInfo;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Cutting the media samples into packets

// The referenced tracks are walked in decode-time order. Whole samples are
// grouped into one packet while they fit (one per packet for video, up to
// 16 access units for AAC); a sample too large for a packet of its own is
// spread over several.
MP4Err CMp4RtpHintTrackImpl::PacketizeTracks(uint32_t ui32ClockRate, uint32_t ui32TrackCount,
                                             const uint32_t* pui32TrackIds)
{
    if (ui32TrackCount == 0 || pui32TrackIds == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile == nullptr || m_pTrack == nullptr) {
        return MP4ErrInvalidState;
    }
    COpenedTracks tracks(m_pFile, ui32TrackCount);
    MP4_RETURN_IF_FAILED(tracks.OpenAll(pui32TrackIds));

    MP4TrackType iFirstType = MP4TrackTypeUnknown;
    MP4_RETURN_IF_FAILED(tracks.Track(0)->GetMediaType(&iFirstType));
    const bool bVideo = iFirstType == MP4TrackTypeVideo;
    const uint32_t ui32GroupLimit = bVideo ? 1 : kMaxAusPerPacket;
    const uint8_t bAuHeaders = bVideo ? 0 : 1;

    uint32_t aui32Group[kMaxAusPerPacket];
    uint32_t ui32GroupCount = 0;
    uint32_t ui32GroupTrack = 0;
    uint32_t ui32GroupScale = 0;
    uint64_t ui64GroupStart = 0;
    uint64_t ui64Estimate = 2;

    for (;;) {
        bool bFound = false;
        uint32_t ui32Best = 0;
        uint64_t ui64BestTime = 0;
        for (uint32_t i = 0; i < ui32TrackCount; ++i) {
            uint64_t ui64Time = 0;
            MP4Err err = tracks.Track(i)->GetSampleDecodeTime(tracks.Next(i), &ui64Time);
            if (err == MP4ErrNotAvailable) {
                continue;
            }
            MP4_RETURN_IF_FAILED(err);
            if (!bFound || ui64Time < ui64BestTime) {
                bFound = true;
                ui32Best = i;
                ui64BestTime = ui64Time;
            }
        }
        if (!bFound) {
            break;
        }
        CMp4TrackImpl* pTrack = tracks.Track(ui32Best);
        uint32_t ui32Sample = tracks.Next(ui32Best);
        uint32_t ui32TimeScale = 0, ui32Size = 0;
        MP4_RETURN_IF_FAILED(pTrack->GetTimeScale(&ui32TimeScale));
        if (ui32TimeScale == 0) {
            return MP4ErrTimeOrder;
        }
        // A size that cannot be read is a broken table, not the end of the
        // track.
        MP4_RETURN_IF_FAILED(pTrack->GetSampleSize(ui32Sample, &ui32Size));

        if (ui32GroupCount > 0 &&
            (ui32Size + ui64Estimate + 2 > m_ui32MaxPacketSize || ui32GroupTrack != ui32Best ||
             ui32GroupCount >= ui32GroupLimit)) {
            MP4_RETURN_IF_FAILED(WriteGroupPacket(
                pui32TrackIds[ui32GroupTrack], tracks.Track(ui32GroupTrack), ui32GroupCount,
                aui32Group, RtpTime(ui64GroupStart, ui32ClockRate, ui32GroupScale), bAuHeaders));
            ui32GroupCount = 0;
            ui64Estimate = 2;
        }
        if (ui32Size + ui64Estimate + 2 > m_ui32MaxPacketSize) {
            MP4_RETURN_IF_FAILED(WriteFragmentedSample(
                pui32TrackIds[ui32Best], pTrack, ui32Sample, ui32Size,
                RtpTime(ui64BestTime, ui32ClockRate, ui32TimeScale), bAuHeaders));
            ++tracks.Next(ui32Best);
            continue;
        }
        if (ui32GroupCount == 0) {
            ui64GroupStart = ui64BestTime;
            ui32GroupTrack = ui32Best;
            ui32GroupScale = ui32TimeScale;
        }
        aui32Group[ui32GroupCount++] = ui32Sample;
        ui64Estimate += uint64_t(ui32Size) + 2;
        ++tracks.Next(ui32Best);
    }
    if (ui32GroupCount > 0) {
        MP4_RETURN_IF_FAILED(WriteGroupPacket(
            pui32TrackIds[ui32GroupTrack], tracks.Track(ui32GroupTrack), ui32GroupCount, aui32Group,
            RtpTime(ui64GroupStart, ui32ClockRate, ui32GroupScale), bAuHeaders));
    }
    return tracks.ReleaseAll();
}

MP4Err CMp4RtpHintTrackImpl::WriteGroupPacket(uint32_t ui32TrackId, CMp4TrackImpl* pTrack,
                                              uint32_t ui32SampleCount,
                                              const uint32_t* pui32SampleNumbers,
                                              uint64_t ui64RtpTimestamp, uint8_t bAuHeaders)
{
    if (pTrack == nullptr || ui32SampleCount == 0 || pui32SampleNumbers == nullptr) {
        return MP4ErrInvalidParameter;
    }
    // The AU-headers-length field counts bits in 16 bits.
    if (bAuHeaders && ui32SampleCount > 0xFFFF / 16) {
        return MP4ErrInvalidParameter;
    }
    int32_t i32Offset = 0;
    MP4_RETURN_IF_FAILED(
        RtpTimeOffset(pTrack, pui32SampleNumbers[0], ui64RtpTimestamp, &i32Offset));
    uint32_t bSync = 0;
    MP4_RETURN_IF_FAILED(IsSyncSample(pTrack, pui32SampleNumbers[0], &bSync));

    CRtpHintSample* pSample = new (std::nothrow) CRtpHintSample();
    if (pSample == nullptr) {
        return MP4ErrOutOfMemory;
    }
    CRtpPacket* pPacket = nullptr;
    MP4Err err = NewPacket(pSample, i32Offset, &pPacket);
    uint64_t ui64Payload = 0;
    if (err == MP4ErrNone && bAuHeaders) {
        uint32_t ui32Bits = 16 * ui32SampleCount;
        const uint8_t aui8Length[2] = {uint8_t(ui32Bits >> 8), uint8_t(ui32Bits)};
        err = pPacket->AddImmediateData(aui8Length, 2);
        for (uint32_t i = 0; err == MP4ErrNone && i < ui32SampleCount; ++i) {
            uint32_t ui32Size = 0;
            err = pTrack->GetSampleSize(pui32SampleNumbers[i], &ui32Size);
            // 13 bits of size: a larger access unit would be announced
            // wrongly, so it is refused rather than cut.
            if (err == MP4ErrNone && ui32Size >= kAuSizeLimit) {
                err = MP4ErrInvalidParameter;
            }
            if (err == MP4ErrNone) {
                uint32_t ui32Delta =
                    i == 0 ? 0 : pui32SampleNumbers[i] - pui32SampleNumbers[i - 1] - 1;
                uint8_t aui8Header[2];
                PackAuHeader(ui32Size, ui32Delta, aui8Header);
                err = pPacket->AddImmediateData(aui8Header, 2);
            }
        }
        ui64Payload = 2 + 2 * uint64_t(ui32SampleCount);
    }
    for (uint32_t i = 0; err == MP4ErrNone && i < ui32SampleCount; ++i) {
        uint32_t ui32Size = 0;
        err = pTrack->GetSampleSize(pui32SampleNumbers[i], &ui32Size);
        if (err == MP4ErrNone && ui32Size + ui64Payload > m_ui32MaxPacketSize) {
            err = MP4ErrInvalidState;
        }
        if (err == MP4ErrNone) {
            err = pPacket->AddSampleData(ui32TrackId, uint16_t(ui32Size), pui32SampleNumbers[i], 0);
            ui64Payload += ui32Size;
        }
    }
    if (err == MP4ErrNone) {
        err = pPacket->SetMarker(1);
    }
    if (err == MP4ErrNone) {
        err = WriteHintSample(pSample, ui64RtpTimestamp, bSync);
    }
    delete pSample;
    return err;
}

// Every fragment of an AAC access unit carries the AU header section with the
// whole unit's size (RFC 3640 receivers drop fragments without it), so each
// fragment holds at most the packet size less those 4 bytes. Video fragments
// carry sample bytes only. The marker bit closes the sample.
MP4Err CMp4RtpHintTrackImpl::WriteFragmentedSample(uint32_t ui32TrackId, CMp4TrackImpl* pTrack,
                                                   uint32_t ui32SampleNumber,
                                                   uint32_t ui32SampleSize,
                                                   uint64_t ui64RtpTimestamp, uint8_t bAuHeaders)
{
    if (pTrack == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (ui32SampleSize == 0) {
        return MP4ErrNotAvailable;
    }
    if (bAuHeaders && ui32SampleSize >= kAuSizeLimit) {
        return MP4ErrInvalidParameter;
    }
    const uint32_t ui32HeaderSize = bAuHeaders ? kAuHeaderSectionSize : 0;
    if (m_ui32MaxPacketSize <= ui32HeaderSize || m_ui32MaxPacketSize > 0xFFFF) {
        return MP4ErrInvalidParameter;
    }
    const uint32_t ui32Room = m_ui32MaxPacketSize - ui32HeaderSize;
    int32_t i32Offset = 0;
    MP4_RETURN_IF_FAILED(RtpTimeOffset(pTrack, ui32SampleNumber, ui64RtpTimestamp, &i32Offset));
    uint32_t bSync = 0;
    MP4_RETURN_IF_FAILED(IsSyncSample(pTrack, ui32SampleNumber, &bSync));

    CRtpHintSample* pSample = new (std::nothrow) CRtpHintSample();
    if (pSample == nullptr) {
        return MP4ErrOutOfMemory;
    }
    uint8_t aui8Section[kAuHeaderSectionSize] = {0x00, 0x10};
    PackAuHeader(ui32SampleSize, 0, aui8Section + 2);
    MP4Err err = MP4ErrNone;
    CRtpPacket* pPacket = nullptr;
    uint32_t ui32Offset = 0;
    while (err == MP4ErrNone && ui32Offset < ui32SampleSize) {
        err = NewPacket(pSample, i32Offset, &pPacket);
        if (err == MP4ErrNone && bAuHeaders) {
            err = pPacket->AddImmediateData(aui8Section, kAuHeaderSectionSize);
        }
        uint32_t ui32Length = ui32SampleSize - ui32Offset;
        if (ui32Length > ui32Room) {
            ui32Length = ui32Room;
        }
        if (err == MP4ErrNone) {
            err = pPacket->AddSampleData(ui32TrackId, uint16_t(ui32Length), ui32SampleNumber,
                                         ui32Offset);
        }
        ui32Offset += ui32Length;
    }
    if (err == MP4ErrNone) {
        err = pPacket->SetMarker(1);
    }
    if (err == MP4ErrNone) {
        err = WriteHintSample(pSample, ui64RtpTimestamp, bSync);
    }
    delete pSample;
    return err;
}

// ---------------------------------------------------------------------------
// Helpers

// A new packet with the next sequence number; a packet whose RTP timestamp
// is not the hint sample's time carries the difference in an "rtpo" box.
MP4Err CMp4RtpHintTrackImpl::NewPacket(CRtpHintSample* pSample, int32_t i32TimeOffset,
                                       CRtpPacket** ppPacket)
{
    *ppPacket = nullptr;
    CRtpPacket* pPacket = nullptr;
    MP4_RETURN_IF_FAILED(pSample->AddPacket(&pPacket));
    MP4_RETURN_IF_FAILED(pPacket->SetHeader(m_ui8PayloadType, m_ui16SequenceNumber, 0, 0));
    ++m_ui16SequenceNumber;
    if (i32TimeOffset != 0) {
        MP4_RETURN_IF_FAILED(pPacket->SetRtpTimeOffset(i32TimeOffset));
    }
    *ppPacket = pPacket;
    return MP4ErrNone;
}

// RTP timestamps of video are composition times (RFC 3016), while hint
// samples follow decode order: with reordered frames the two differ.
MP4Err CMp4RtpHintTrackImpl::RtpTimeOffset(CMp4TrackImpl* pTrack, uint32_t ui32SampleNumber,
                                           uint64_t ui64RtpTimestamp, int32_t* pi32Offset)
{
    *pi32Offset = 0;
    uint64_t ui64Decode = 0, ui64Composition = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetSampleDecodeTime(ui32SampleNumber, &ui64Decode));
    MP4_RETURN_IF_FAILED(pTrack->GetSampleCompositionTime(ui32SampleNumber, &ui64Composition));
    if (ui64Composition == ui64Decode) {
        return MP4ErrNone;
    }
    uint32_t ui32TimeScale = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetTimeScale(&ui32TimeScale));
    if (ui32TimeScale == 0) {
        return MP4ErrTimeOrder;
    }
    int64_t i64Offset =
        int64_t(RtpTime(ui64Composition, m_ui32RtpClockRate, ui32TimeScale) - ui64RtpTimestamp);
    if (i64Offset < INT32_MIN || i64Offset > INT32_MAX) {
        return MP4ErrTimeOrder;
    }
    *pi32Offset = int32_t(i64Offset);
    return MP4ErrNone;
}

// A track without a sync sample table has only sync samples.
MP4Err CMp4RtpHintTrackImpl::IsSyncSample(CMp4TrackImpl* pTrack, uint32_t ui32SampleNumber,
                                          uint32_t* pbSync)
{
    *pbSync = 0;
    CSampleTableBox* pTable = pTrack->SampleTableBox();
    if (pTable == nullptr) {
        return MP4ErrInvalidState;
    }
    CBox* pBox = nullptr;
    MP4Err err = pTable->FindChild(kStss, &pBox, 1);
    if (err == MP4ErrNotAvailable) {
        *pbSync = 1;
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    CSyncSampleBox* pSyncTable = dynamic_cast<CSyncSampleBox*>(pBox);
    if (pSyncTable == nullptr) {
        *pbSync = 1;
        return MP4ErrNone;
    }
    uint32_t ui32Sync = 0;
    err = pSyncTable->GetSyncSample(ui32SampleNumber, &ui32Sync);
    if (err == MP4ErrNotAvailable) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    *pbSync = ui32Sync == ui32SampleNumber ? 1 : 0;
    return MP4ErrNone;
}

// Serializes the hint sample into a buffer of exactly its size and writes it
// as the next sample of the hint track, at the RTP time of its packets.
MP4Err CMp4RtpHintTrackImpl::WriteHintSample(CRtpHintSample* pSample, uint64_t ui64RtpTimestamp,
                                             uint32_t bSync)
{
    MP4_RETURN_IF_FAILED(pSample->CalculateSize());
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(pSample->GetSize(&ui32Size));
    uint8_t* pBytes = new (std::nothrow) uint8_t[ui32Size];
    if (pBytes == nullptr) {
        return MP4ErrOutOfMemory;
    }
    CMemoryStorage storage;
    MP4Err err = storage.Open(pBytes, ui32Size, 1);
    if (err == MP4ErrNone) {
        err = pSample->Write(&storage);
        MP4Err closeErr = storage.Close();
        if (err == MP4ErrNone) {
            err = closeErr;
        }
    }
    if (err == MP4ErrNone) {
        err = m_pTrack->WriteSample(pBytes, ui32Size, ui64RtpTimestamp, ui64RtpTimestamp, bSync);
    }
    delete[] pBytes;
    return err;
}
