// Finishing a created hint track: the referenced media track is cut into RTP
// packets by its codec's payload format, one hint sample per packet group,
// written as samples of the hint track; then the hint track's boxes are
// completed and its SDP media description is built.
#include "Packetizer.h"

#include <new>

#include "../boxes/MediaInfoBoxes.h"
#include "../boxes/MovieBoxes.h"
#include "../boxes/SampleTableBoxes.h"
#include "../boxes/TrackBoxes.h"
#include "../file/Mp4FileImpl.h"
#include "../storage/Storage.h"
#include "../track/Mp4TrackImpl.h"
#include "HintBoxes.h"
#include "RtpHintTrackImpl.h"

namespace {

// The fixed figures announced in the hint media header.
const uint32_t kHintBitrate = 1500000;

MP4Err FormatOfTrack(CMp4TrackImpl* pTrack, CRtpPayloadFormat** ppFormat, MP4CodecType* piCodec)
{
    MP4CodecType& iCodec = *piCodec;
    iCodec = MP4CodecUnknown;
    MP4Err err = pTrack->GetCodecType(&iCodec);
    // A sample entry the library does not know has no payload format.
    if (err == MP4ErrNotAvailable) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(err);
    return CreatePayloadFormat(iCodec, ppFormat);
}

// A media track opened for one step, released whatever happens.
class COpenedTrack {
public:
    explicit COpenedTrack(CMp4FileImpl* pFile) : m_pFile(pFile) {}
    ~COpenedTrack() { (void)Release(); }
    COpenedTrack(const COpenedTrack&) = delete;
    COpenedTrack& operator=(const COpenedTrack&) = delete;

    MP4Err Open(uint32_t ui32TrackId)
    {
        CMp4Track* pTrack = nullptr;
        MP4_RETURN_IF_FAILED(m_pFile->GetTrack(ui32TrackId, &pTrack));
        m_pTrack = static_cast<CMp4TrackImpl*>(pTrack);
        return MP4ErrNone;
    }
    MP4Err Release()
    {
        if (m_pTrack == nullptr) {
            return MP4ErrNone;
        }
        MP4Err err = m_pFile->ReleaseTrack(m_pTrack);
        m_pTrack = nullptr;
        return err;
    }
    CMp4TrackImpl* Get() const { return m_pTrack; }

private:
    CMp4FileImpl* m_pFile;
    CMp4TrackImpl* m_pTrack = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// The whole step

// Everything that can refuse is asked before the first hint sample is
// written, so that a refused track is left as it was: the media information
// box, the referenced track's codec and time scale, and every sample as its
// payload format judges it.
MP4Err CMp4RtpHintTrackImpl::CheckBeforeFinishing(uint32_t* pui32TrackId,
                                                  CRtpPayloadFormat** ppFormat)
{
    *pui32TrackId = 0;
    *ppFormat = nullptr;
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
    COpenedTrack track(m_pFile);
    MP4_RETURN_IF_FAILED(track.Open(ui32TrackId));
    CMp4TrackImpl* pTrack = track.Get();

    MP4TrackType iType = MP4TrackTypeUnknown;
    MP4CodecType iCodec = MP4CodecUnknown;
    CRtpPayloadFormat* pFormat = nullptr;
    uint32_t ui32TimeScale = 0, ui32Samples = 0;
    MP4Err err = pTrack->GetMediaType(&iType);
    if (err == MP4ErrNone && iType != MP4TrackTypeAudio && iType != MP4TrackTypeVideo) {
        err = MP4ErrInvalidState;
    }
    if (err == MP4ErrNone) {
        err = FormatOfTrack(pTrack, &pFormat, &iCodec);
    }
    if (err == MP4ErrNone) {
        err = pTrack->GetTimeScale(&ui32TimeScale);
    }
    if (err == MP4ErrNone && ui32TimeScale == 0) {
        err = MP4ErrTimeOrder;
    }
    if (err == MP4ErrNone) {
        err = pFormat->Prepare(pTrack);
    }
    if (err == MP4ErrNone) {
        err = pTrack->GetSampleCount(&ui32Samples);
    }
    if (err == MP4ErrNone && m_pGivenDigests != nullptr && pFormat->DigestsSamples() &&
        m_pGivenDigests->Codec() == iCodec && m_pGivenDigests->Count() == ui32Samples) {
        pFormat->UseDigests(m_pGivenDigests);
    }
    for (uint32_t i = 1; err == MP4ErrNone && i <= ui32Samples; ++i) {
        uint32_t ui32Size = 0;
        err = pTrack->GetSampleSize(i, &ui32Size);
        if (err == MP4ErrNone) {
            err = pFormat->CheckSample(pTrack, i, ui32Size, m_ui32MaxPacketSize);
        }
    }
    MP4Err releaseErr = track.Release();
    if (err == MP4ErrNone) {
        err = releaseErr;
    }
    if (err != MP4ErrNone) {
        delete pFormat;
        return err;
    }
    *pui32TrackId = ui32TrackId;
    *ppFormat = pFormat;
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
    CRtpPayloadFormat* pFormat = nullptr;
    MP4_RETURN_IF_FAILED(CheckBeforeFinishing(&ui32TrackId, &pFormat));
    MP4Err err = FinishWithFormat(ui32TrackId, pFormat);
    delete pFormat;
    return err;
}

// pFormat is null for a hint track without a media track.
MP4Err CMp4RtpHintTrackImpl::FinishWithFormat(uint32_t ui32TrackId, CRtpPayloadFormat* pFormat)
{
    // Video runs on the 90 kHz clock and AMR on its sampling rate, as their
    // payload formats prescribe; AAC on the rate the client chose, else on
    // its own time scale. The rate is kept, for the SDP media description.
    uint32_t ui32ClockRate = kRtpVideoClockRate;
    if (pFormat != nullptr) {
        ui32ClockRate = pFormat->ClockRate();
    }
    if (ui32ClockRate == 0) {
        ui32ClockRate = m_ui32RtpClockRate;
    }
    if (ui32ClockRate == 0) {
        CMp4Track* pTrack = nullptr;
        MP4_RETURN_IF_FAILED(m_pFile->GetTrack(ui32TrackId, &pTrack));
        MP4Err err = pTrack->GetTimeScale(&ui32ClockRate);
        MP4Err releaseErr = m_pFile->ReleaseTrack(pTrack);
        MP4_RETURN_IF_FAILED(err);
        MP4_RETURN_IF_FAILED(releaseErr);
    }
    m_ui32RtpClockRate = ui32ClockRate;
    if (pFormat != nullptr && pFormat->StaticPayloadType() != 0) {
        m_ui8PayloadType = pFormat->StaticPayloadType();
    }

    m_bFinishing = 1;
    if (pFormat != nullptr) {
        MP4_RETURN_IF_FAILED(PacketizeTrack(ui32TrackId, pFormat));
    }
    if (pFormat != nullptr) {
        MP4_RETURN_IF_FAILED(CopyMediaEdits(ui32TrackId));
    }
    CHintTrackInfoBox* pHintInfo = nullptr;
    MP4_RETURN_IF_FAILED(CompleteBoxes(ui32ClockRate, pFormat != nullptr ? &pHintInfo : nullptr));
    if (pFormat != nullptr) {
        MP4_RETURN_IF_FAILED(BuildSdpMediaDescription(ui32TrackId, pHintInfo));
    }
    MP4_RETURN_IF_FAILED(m_pTrack->FinishTrack());
    delete m_pTrack;
    m_pTrack = nullptr;
    return MP4ErrNone;
}

// The hint track presents what its media track presents: the media track's
// edit list, its media times in the hint track's time scale (the RTP clock),
// so that the hint track lasts as long as the media track's edits and the
// movie no longer than before. Without it the hint track ran to the end of
// the media, past what an edit list trims (priming, a trimmed file).
MP4Err CMp4RtpHintTrackImpl::CopyMediaEdits(uint32_t ui32TrackId)
{
    COpenedTrack track(m_pFile);
    MP4_RETURN_IF_FAILED(track.Open(ui32TrackId));
    CMp4TrackImpl* pMedia = track.Get();
    uint32_t ui32Count = 0, ui32MediaScale = 0;
    MP4_RETURN_IF_FAILED(pMedia->GetEditCount(&ui32Count));
    MP4_RETURN_IF_FAILED(pMedia->GetTimeScale(&ui32MediaScale));
    if (ui32MediaScale == 0) {
        return MP4ErrTimeOrder;
    }
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        uint64_t ui64Segment = 0;
        int64_t i64MediaTime = 0;
        int16_t i16Integer = 0, i16Fraction = 0;
        MP4_RETURN_IF_FAILED(
            pMedia->GetEdit(i, &ui64Segment, &i64MediaTime, &i16Integer, &i16Fraction));
        // The hint samples' times are the media's, scaled the same way.
        if (i64MediaTime >= 0) {
            i64MediaTime = int64_t(uint64_t(i64MediaTime) / ui32MediaScale * m_ui32RtpClockRate +
                                   uint64_t(i64MediaTime) % ui32MediaScale * m_ui32RtpClockRate /
                                       ui32MediaScale);
        }
        MP4_RETURN_IF_FAILED(m_pTrack->AddEdit(ui64Segment, i64MediaTime, i16Integer, i16Fraction));
    }
    return track.Release();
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

// The media samples go to the payload format in decode order, each at the
// RTP time of its decode time; the format writes the hint samples.
MP4Err CMp4RtpHintTrackImpl::PacketizeTrack(uint32_t ui32TrackId, CRtpPayloadFormat* pFormat)
{
    if (pFormat == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile == nullptr || m_pTrack == nullptr) {
        return MP4ErrInvalidState;
    }
    COpenedTrack track(m_pFile);
    MP4_RETURN_IF_FAILED(track.Open(ui32TrackId));
    CMp4TrackImpl* pTrack = track.Get();
    uint32_t ui32TimeScale = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetTimeScale(&ui32TimeScale));
    if (ui32TimeScale == 0) {
        return MP4ErrTimeOrder;
    }
    CHintSampleWriter writer(m_pTrack, pTrack, ui32TrackId, m_ui32MaxPacketSize, m_ui32RtpClockRate,
                             m_ui8PayloadType, &m_ui16SequenceNumber);
    for (uint32_t ui32Sample = 1;; ++ui32Sample) {
        uint64_t ui64Decode = 0;
        MP4Err err = pTrack->GetSampleDecodeTime(ui32Sample, &ui64Decode);
        if (err == MP4ErrNotAvailable) {
            break;
        }
        MP4_RETURN_IF_FAILED(err);
        uint32_t ui32Size = 0;
        // A size that cannot be read is a broken table, not the end of the
        // track.
        MP4_RETURN_IF_FAILED(pTrack->GetSampleSize(ui32Sample, &ui32Size));
        // An empty sample has nothing to send: no packet, no hint sample.
        if (ui32Size == 0) {
            continue;
        }
        const uint64_t ui64Rtp = ui64Decode * m_ui32RtpClockRate / ui32TimeScale;
        MP4_RETURN_IF_FAILED(pFormat->AddSample(&writer, ui32Sample, ui32Size, ui64Rtp));
    }
    MP4_RETURN_IF_FAILED(pFormat->Flush(&writer));
    // The hint track ends with its media: its last sample lasts until the
    // last media sample ends, not as long as the step before it.
    uint64_t ui64End = 0;
    MP4Err err = pTrack->GetEndTime(&ui64End);
    if (err == MP4ErrNone && writer.SamplesWritten() > 0) {
        const uint64_t ui64RtpEnd = ui64End * m_ui32RtpClockRate / ui32TimeScale;
        const uint64_t ui64Last = writer.LastSampleTime();
        if (ui64RtpEnd > ui64Last && ui64RtpEnd - ui64Last <= 0xFFFFFFFFu) {
            err = m_pTrack->SetLastSampleDuration(uint32_t(ui64RtpEnd - ui64Last));
        }
    }
    if (err != MP4ErrNone && err != MP4ErrNotAvailable) {
        return err;
    }
    return track.Release();
}
