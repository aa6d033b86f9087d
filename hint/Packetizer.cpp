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

// The bytes of one media sample, in a buffer kept from one sample to the
// next.
class CSampleBytes {
public:
    CSampleBytes() = default;
    ~CSampleBytes() { delete[] m_pBytes; }
    CSampleBytes(const CSampleBytes&) = delete;
    CSampleBytes& operator=(const CSampleBytes&) = delete;

    MP4Err Read(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size)
    {
        m_ui32Size = 0;
        if (ui32Size == 0) {
            return MP4ErrNone;
        }
        if (ui32Size > m_ui32Capacity) {
            delete[] m_pBytes;
            m_ui32Capacity = 0;
            m_pBytes = new (std::nothrow) uint8_t[ui32Size];
            if (m_pBytes == nullptr) {
                return MP4ErrOutOfMemory;
            }
            m_ui32Capacity = ui32Size;
        }
        uint32_t ui32Read = 0;
        MP4_RETURN_IF_FAILED(pTrack->ReadSample(ui32Sample, m_ui32Capacity, &ui32Read, m_pBytes));
        if (ui32Read != ui32Size) {
            return MP4ErrInvalidState;
        }
        m_ui32Size = ui32Read;
        return MP4ErrNone;
    }
    const uint8_t* Bytes() const { return m_pBytes; }
    uint32_t Size() const { return m_ui32Size; }

private:
    uint8_t* m_pBytes = nullptr;
    uint32_t m_ui32Capacity = 0;
    uint32_t m_ui32Size = 0;
};

// The frames of one AMR sample as 3GP stores them: each a header byte (frame
// type and Q bit where the table of contents has them) and its speech bytes.
class CAmrFrames {
public:
    CAmrFrames(const uint8_t* pBytes, uint32_t ui32Size, bool bWideband)
        : m_pBytes(pBytes), m_ui32Size(ui32Size), m_bWideband(bWideband)
    {
    }
    // The next frame as a unit of sample ui32Sample; MP4ErrNotAvailable at
    // the end of the sample, MP4ErrInvalidValue for a reserved frame type
    // or a frame that runs past the sample.
    MP4Err Next(uint32_t ui32Sample, RtpPacketUnit* pUnit)
    {
        if (m_ui32Position >= m_ui32Size) {
            return MP4ErrNotAvailable;
        }
        uint8_t ui8Header = m_pBytes[m_ui32Position];
        uint32_t ui32Speech = 0;
        if (!AmrSpeechSize(m_bWideband, (ui8Header >> 3) & 0x0F, &ui32Speech) ||
            ui32Speech > m_ui32Size - m_ui32Position - 1) {
            return MP4ErrInvalidValue;
        }
        pUnit->ui32Sample = ui32Sample;
        pUnit->ui32Offset = m_ui32Position + 1;
        pUnit->ui32Length = ui32Speech;
        pUnit->ui8Toc = ui8Header & kAmrTocMask;
        m_ui32Position += 1 + ui32Speech;
        return MP4ErrNone;
    }

private:
    const uint8_t* m_pBytes;
    uint32_t m_ui32Size;
    bool m_bWideband;
    uint32_t m_ui32Position = 0;
};

// Speech frames proper, as opposed to comfort noise, no data and lost
// speech: the first of a run starts a talkspurt.
bool IsAmrSpeech(bool bWideband, uint8_t ui8Toc)
{
    return ((ui8Toc >> 3) & 0x0F) < (bWideband ? 9u : 8u);
}

bool IsAmr(RtpPayloadFormat iFormat)
{
    return iFormat == RtpPayloadAmr || iFormat == RtpPayloadAmrWb;
}

MP4Err FormatOfTrack(CMp4TrackImpl* pTrack, RtpPayloadFormat* piFormat)
{
    MP4CodecType iCodec = MP4CodecUnknown;
    MP4Err err = pTrack->GetCodecType(&iCodec);
    // A sample entry the library does not know has no payload format.
    if (err == MP4ErrNotAvailable) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(err);
    return PayloadFormatOfCodec(iCodec, piFormat);
}

}  // namespace

// ---------------------------------------------------------------------------
// The payload formats

MP4Err PayloadFormatOfCodec(MP4CodecType iCodec, RtpPayloadFormat* piFormat)
{
    switch (iCodec) {
        case MP4CodecMpeg4Visual:
            *piFormat = RtpPayloadMp4vEs;
            return MP4ErrNone;
        case MP4CodecMpeg4Audio:
            *piFormat = RtpPayloadMpeg4Generic;
            return MP4ErrNone;
        case MP4CodecH263:
            *piFormat = RtpPayloadH263;
            return MP4ErrNone;
        case MP4CodecAmrNarrowband:
            *piFormat = RtpPayloadAmr;
            return MP4ErrNone;
        case MP4CodecAmrWideband:
            *piFormat = RtpPayloadAmrWb;
            return MP4ErrNone;
        case MP4CodecMpeg4Systems:
        case MP4CodecUnknown:
            break;
    }
    return MP4ErrInvalidState;
}

uint32_t FixedClockRate(RtpPayloadFormat iFormat)
{
    switch (iFormat) {
        case RtpPayloadMp4vEs:
        case RtpPayloadH263:
            return kRtpVideoClockRate;
        case RtpPayloadAmr:
            return 8000;
        case RtpPayloadAmrWb:
            return 16000;
        case RtpPayloadMpeg4Generic:
            break;
    }
    return 0;
}

bool AmrSpeechSize(bool bWideband, uint32_t ui32FrameType, uint32_t* pui32Size)
{
    // Speech bits of each mode rounded up to whole bytes; then comfort noise.
    static const uint8_t kNarrowband[9] = {12, 13, 15, 17, 19, 20, 26, 31, 5};
    static const uint8_t kWideband[10] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5};
    *pui32Size = 0;
    if (ui32FrameType == 15 || (bWideband && ui32FrameType == 14)) {
        return true;
    }
    if (bWideband) {
        if (ui32FrameType >= sizeof(kWideband)) {
            return false;
        }
        *pui32Size = kWideband[ui32FrameType];
        return true;
    }
    if (ui32FrameType >= sizeof(kNarrowband)) {
        return false;
    }
    *pui32Size = kNarrowband[ui32FrameType];
    return true;
}

uint32_t H263Level(uint32_t ui32Width, uint32_t ui32Height, uint64_t ui64MilliFramesPerSecond)
{
    // Without a known rate, the lowest level that has the picture size.
    const uint64_t ui64Rate = ui64MilliFramesPerSecond;
    const bool bKnown = ui64Rate > 0;
    if (ui32Width <= 176 && ui32Height <= 144) {
        if (!bKnown || ui64Rate <= 15000) {
            return 10;
        }
        return ui64Rate <= 30000 ? 20 : 50;
    }
    if (ui32Width <= 352 && ui32Height <= 288) {
        if (!bKnown || ui64Rate <= 15000) {
            return 20;
        }
        if (ui64Rate <= 30000) {
            return 30;
        }
        return 50;
    }
    if (ui32Width <= 720 && ui32Height <= 288) {
        return 60;
    }
    return 70;
}

// ---------------------------------------------------------------------------
// The whole step

// Everything that can refuse is asked before the first hint sample is
// written, so that a refused track is left as it was: the media information
// box, the referenced track's codec and time scale, and every sample (AU
// headers cannot carry 8192 bytes or more; every AMR frame must be one that
// receivers take and fit a packet, as frames are never split).
MP4Err CMp4RtpHintTrackImpl::CheckBeforeFinishing(uint32_t* pui32TrackId, uint32_t* piPayloadFormat)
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
    RtpPayloadFormat iFormat = RtpPayloadMp4vEs;
    uint32_t ui32TimeScale = 0, ui32Samples = 0;
    MP4Err err = pTrack->GetMediaType(&iType);
    if (err == MP4ErrNone && iType != MP4TrackTypeAudio && iType != MP4TrackTypeVideo) {
        err = MP4ErrInvalidState;
    }
    if (err == MP4ErrNone) {
        err = FormatOfTrack(pTrack, &iFormat);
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
    CSampleBytes bytes;
    for (uint32_t i = 1; err == MP4ErrNone && i <= ui32Samples; ++i) {
        uint32_t ui32Size = 0;
        err = pTrack->GetSampleSize(i, &ui32Size);
        if (err == MP4ErrNone && iFormat == RtpPayloadMpeg4Generic && ui32Size >= kAuSizeLimit) {
            err = MP4ErrInvalidParameter;
        }
        if (err != MP4ErrNone || !IsAmr(iFormat)) {
            continue;
        }
        err = bytes.Read(pTrack, i, ui32Size);
        CAmrFrames frames(bytes.Bytes(), bytes.Size(), iFormat == RtpPayloadAmrWb);
        RtpPacketUnit unit;
        while (err == MP4ErrNone && (err = frames.Next(i, &unit)) == MP4ErrNone) {
            // The mode request, one entry and the frame.
            if (2 + uint64_t(unit.ui32Length) > m_ui32MaxPacketSize) {
                err = MP4ErrInvalidParameter;
            }
        }
        if (err == MP4ErrNotAvailable) {
            err = MP4ErrNone;
        }
    }
    MP4Err releaseErr = m_pFile->ReleaseTrack(pTrack);
    MP4_RETURN_IF_FAILED(err);
    MP4_RETURN_IF_FAILED(releaseErr);
    *pui32TrackId = ui32TrackId;
    *piPayloadFormat = iFormat;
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
    uint32_t iFormat = RtpPayloadMp4vEs;
    MP4_RETURN_IF_FAILED(CheckBeforeFinishing(&ui32TrackId, &iFormat));

    // Video runs on the 90 kHz clock and AMR on its sampling rate, as their
    // payload formats prescribe; AAC on the rate the client chose, else on
    // its own time scale. The rate is kept, for the SDP media description.
    uint32_t ui32ClockRate = kRtpVideoClockRate;
    if (ui32TrackId != 0) {
        ui32ClockRate = FixedClockRate(RtpPayloadFormat(iFormat));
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

// The referenced tracks are walked in decode-time order. Whole units are
// grouped into one packet while they fit: one MPEG-4 video frame per packet,
// up to 16 AAC access units, up to 10 AMR frames that follow each other
// without a gap (the frames of a 3GP sample are units of their own, so a
// sample of many frames spreads over packets). A video frame or access unit
// too large for a packet of its own is spread over several, and so is every
// H.263 picture: one picture per hint sample.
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

    RtpPayloadFormat iFormat = RtpPayloadMp4vEs;
    MP4_RETURN_IF_FAILED(FormatOfTrack(tracks.Track(0), &iFormat));
    const bool bAmr = IsAmr(iFormat);
    const bool bWideband = iFormat == RtpPayloadAmrWb;
    uint32_t ui32GroupLimit = kMaxAusPerPacket;
    // The estimate is the payload size of the packet the group becomes:
    // AU-headers-length and an AU header per unit, or the mode request and
    // a table of contents entry per frame. MPEG-4 video frames are measured
    // as if they had AU headers too.
    uint32_t ui32GroupHeader = 2, ui32UnitHeader = 2;
    if (iFormat == RtpPayloadMp4vEs || iFormat == RtpPayloadH263) {
        ui32GroupLimit = 1;
    } else if (bAmr) {
        ui32GroupLimit = kMaxAmrFramesPerPacket;
        ui32GroupHeader = 1;
        ui32UnitHeader = 1;
    }
    const uint64_t ui64FrameTicks = ui32ClockRate / kAmrFramesPerSecond;

    RtpPacketUnit aGroup[kMaxAusPerPacket];
    uint32_t ui32GroupCount = 0;
    uint32_t ui32GroupTrack = 0;
    uint64_t ui64GroupStart = 0;  // RTP time
    uint64_t ui64Estimate = ui32GroupHeader;
    uint32_t bGroupMarker = 1;
    // Where the last AMR frame ended and whether it was speech.
    bool bHaveLastFrame = false, bLastWasSpeech = false;
    uint64_t ui64LastFrameEnd = 0;
    CSampleBytes bytes;

    auto emit = [&]() -> MP4Err {
        MP4Err err =
            WriteGroupPacket(pui32TrackIds[ui32GroupTrack], tracks.Track(ui32GroupTrack),
                             ui32GroupCount, aGroup, ui64GroupStart, iFormat, bGroupMarker);
        ui32GroupCount = 0;
        ui64Estimate = ui32GroupHeader;
        return err;
    };
    // Adds a unit at RTP time T, after the pending group when it cannot
    // join it.
    auto add = [&](uint32_t ui32Track, const RtpPacketUnit& unit, uint64_t ui64Time,
                   bool bContiguous, uint32_t bMarker) -> MP4Err {
        if (ui32GroupCount > 0 &&
            (ui64Estimate + ui32UnitHeader + unit.ui32Length > m_ui32MaxPacketSize ||
             ui32GroupTrack != ui32Track || ui32GroupCount >= ui32GroupLimit || !bContiguous)) {
            MP4_RETURN_IF_FAILED(emit());
        }
        if (ui32GroupCount == 0) {
            ui64GroupStart = ui64Time;
            ui32GroupTrack = ui32Track;
            bGroupMarker = bMarker;
        }
        aGroup[ui32GroupCount++] = unit;
        ui64Estimate += uint64_t(ui32UnitHeader) + unit.ui32Length;
        return MP4ErrNone;
    };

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
        uint32_t ui32Sample = tracks.Next(ui32Best)++;
        uint32_t ui32TimeScale = 0, ui32Size = 0;
        MP4_RETURN_IF_FAILED(pTrack->GetTimeScale(&ui32TimeScale));
        if (ui32TimeScale == 0) {
            return MP4ErrTimeOrder;
        }
        // A size that cannot be read is a broken table, not the end of the
        // track.
        MP4_RETURN_IF_FAILED(pTrack->GetSampleSize(ui32Sample, &ui32Size));
        const uint64_t ui64Rtp = RtpTime(ui64BestTime, ui32ClockRate, ui32TimeScale);

        if (bAmr) {
            // The frames of a packet follow each other at 20 ms: a frame
            // after a gap starts a new packet.
            MP4_RETURN_IF_FAILED(bytes.Read(pTrack, ui32Sample, ui32Size));
            CAmrFrames frames(bytes.Bytes(), bytes.Size(), bWideband);
            RtpPacketUnit unit;
            MP4Err err = MP4ErrNone;
            for (uint64_t ui64Time = ui64Rtp; (err = frames.Next(ui32Sample, &unit)) == MP4ErrNone;
                 ui64Time += ui64FrameTicks) {
                bool bContiguous = bHaveLastFrame && ui64Time == ui64LastFrameEnd;
                bool bSpeech = IsAmrSpeech(bWideband, unit.ui8Toc);
                // The marker bit starts a talkspurt.
                uint32_t bMarker = bSpeech && (!bContiguous || !bLastWasSpeech) ? 1 : 0;
                MP4_RETURN_IF_FAILED(add(ui32Best, unit, ui64Time, bContiguous, bMarker));
                bHaveLastFrame = true;
                bLastWasSpeech = bSpeech;
                ui64LastFrameEnd = ui64Time + ui64FrameTicks;
            }
            if (err != MP4ErrNotAvailable) {
                return err;
            }
            continue;
        }
        if (iFormat == RtpPayloadH263) {
            // A picture without bytes has nothing to send.
            if (ui32Size > 0) {
                MP4_RETURN_IF_FAILED(WriteFragmentedSample(pui32TrackIds[ui32Best], pTrack,
                                                           ui32Sample, ui32Size, ui64Rtp, iFormat));
            }
            continue;
        }
        RtpPacketUnit unit;
        unit.ui32Sample = ui32Sample;
        unit.ui32Length = ui32Size;
        if (ui32GroupCount > 0 &&
            (ui64Estimate + ui32UnitHeader + ui32Size > m_ui32MaxPacketSize ||
             ui32GroupTrack != ui32Best || ui32GroupCount >= ui32GroupLimit)) {
            MP4_RETURN_IF_FAILED(emit());
        }
        if (ui64Estimate + ui32UnitHeader + ui32Size > m_ui32MaxPacketSize) {
            MP4_RETURN_IF_FAILED(WriteFragmentedSample(pui32TrackIds[ui32Best], pTrack, ui32Sample,
                                                       ui32Size, ui64Rtp, iFormat));
            continue;
        }
        MP4_RETURN_IF_FAILED(add(ui32Best, unit, ui64Rtp, true, 1));
    }
    if (ui32GroupCount > 0) {
        MP4_RETURN_IF_FAILED(emit());
    }
    return tracks.ReleaseAll();
}

MP4Err CMp4RtpHintTrackImpl::WriteGroupPacket(uint32_t ui32TrackId, CMp4TrackImpl* pTrack,
                                              uint32_t ui32UnitCount, const RtpPacketUnit* pUnits,
                                              uint64_t ui64RtpTimestamp, uint32_t iPayloadFormat,
                                              uint32_t bMarker)
{
    if (pTrack == nullptr || ui32UnitCount == 0 || pUnits == nullptr) {
        return MP4ErrInvalidParameter;
    }
    const bool bAuHeaders = iPayloadFormat == RtpPayloadMpeg4Generic;
    const bool bToc = IsAmr(RtpPayloadFormat(iPayloadFormat));
    // The AU-headers-length field counts bits in 16 bits; a table of
    // contents goes into immediate constructors of at most 14 bytes.
    if ((bAuHeaders && ui32UnitCount > 0xFFFF / 16) || (bToc && ui32UnitCount > kMaxAusPerPacket)) {
        return MP4ErrInvalidParameter;
    }
    int32_t i32Offset = 0;
    MP4_RETURN_IF_FAILED(RtpTimeOffset(pTrack, pUnits[0].ui32Sample, ui64RtpTimestamp, &i32Offset));
    uint32_t bSync = 0;
    MP4_RETURN_IF_FAILED(IsSyncSample(pTrack, pUnits[0].ui32Sample, &bSync));

    CRtpHintSample* pSample = new (std::nothrow) CRtpHintSample();
    if (pSample == nullptr) {
        return MP4ErrOutOfMemory;
    }
    CRtpPacket* pPacket = nullptr;
    MP4Err err = NewPacket(pSample, i32Offset, &pPacket);
    uint64_t ui64Payload = 0;
    if (err == MP4ErrNone && bAuHeaders) {
        uint32_t ui32Bits = 16 * ui32UnitCount;
        const uint8_t aui8Length[2] = {uint8_t(ui32Bits >> 8), uint8_t(ui32Bits)};
        err = pPacket->AddImmediateData(aui8Length, 2);
        for (uint32_t i = 0; err == MP4ErrNone && i < ui32UnitCount; ++i) {
            // 13 bits of size: a larger access unit would be announced
            // wrongly, so it is refused rather than cut.
            if (pUnits[i].ui32Length >= kAuSizeLimit) {
                err = MP4ErrInvalidParameter;
                break;
            }
            uint32_t ui32Delta = i == 0 ? 0 : pUnits[i].ui32Sample - pUnits[i - 1].ui32Sample - 1;
            uint8_t aui8Header[2];
            PackAuHeader(pUnits[i].ui32Length, ui32Delta, aui8Header);
            err = pPacket->AddImmediateData(aui8Header, 2);
        }
        ui64Payload = 2 + 2 * uint64_t(ui32UnitCount);
    }
    if (err == MP4ErrNone && bToc) {
        // The mode request, then one entry per frame with F set on all but
        // the last.
        uint8_t aui8Head[1 + kMaxAusPerPacket];
        aui8Head[0] = kAmrNoModeRequest;
        for (uint32_t i = 0; i < ui32UnitCount; ++i) {
            aui8Head[1 + i] = uint8_t((pUnits[i].ui8Toc & kAmrTocMask) |
                                      (i + 1 < ui32UnitCount ? kAmrFollowBit : 0));
        }
        const uint32_t ui32HeadSize = 1 + ui32UnitCount;
        for (uint32_t ui32Done = 0; err == MP4ErrNone && ui32Done < ui32HeadSize;) {
            uint32_t ui32Piece = ui32HeadSize - ui32Done < 14 ? ui32HeadSize - ui32Done : 14;
            err = pPacket->AddImmediateData(aui8Head + ui32Done, ui32Piece);
            ui32Done += ui32Piece;
        }
        ui64Payload = ui32HeadSize;
    }
    for (uint32_t i = 0; err == MP4ErrNone && i < ui32UnitCount; ++i) {
        const RtpPacketUnit& unit = pUnits[i];
        if (unit.ui32Length + ui64Payload > m_ui32MaxPacketSize) {
            err = MP4ErrInvalidState;
        } else if (unit.ui32Length > 0 || !bToc) {
            // No data and lost speech frames have nothing but their entry.
            err = pPacket->AddSampleData(ui32TrackId, uint16_t(unit.ui32Length), unit.ui32Sample,
                                         unit.ui32Offset);
            ui64Payload += unit.ui32Length;
        }
    }
    if (err == MP4ErrNone) {
        err = pPacket->SetMarker(bMarker ? 1 : 0);
    }
    if (err == MP4ErrNone) {
        err = WriteHintSample(pSample, ui64RtpTimestamp, bSync);
    }
    delete pSample;
    return err;
}

// Every fragment of an AAC access unit carries the AU header section with the
// whole unit's size (RFC 3640 receivers drop fragments without it), so each
// fragment holds at most the packet size less those 4 bytes. Every H.263
// packet carries its payload header: the first one with the P bit, standing
// for the two zero bytes that begin the picture and are not sent. MPEG-4
// video fragments carry sample bytes only. The marker bit closes the sample.
MP4Err CMp4RtpHintTrackImpl::WriteFragmentedSample(uint32_t ui32TrackId, CMp4TrackImpl* pTrack,
                                                   uint32_t ui32SampleNumber,
                                                   uint32_t ui32SampleSize,
                                                   uint64_t ui64RtpTimestamp,
                                                   uint32_t iPayloadFormat)
{
    if (pTrack == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (ui32SampleSize == 0) {
        return MP4ErrNotAvailable;
    }
    const bool bAuHeaders = iPayloadFormat == RtpPayloadMpeg4Generic;
    const bool bH263 = iPayloadFormat == RtpPayloadH263;
    if (IsAmr(RtpPayloadFormat(iPayloadFormat))) {
        return MP4ErrInvalidParameter;
    }
    if (bAuHeaders && ui32SampleSize >= kAuSizeLimit) {
        return MP4ErrInvalidParameter;
    }
    uint8_t aui8First[kAuHeaderSectionSize] = {0x00, 0x10};
    uint8_t aui8Next[kAuHeaderSectionSize] = {0x00, 0x10};
    uint32_t ui32HeaderSize = 0;
    uint32_t ui32Offset = 0;
    if (bAuHeaders) {
        ui32HeaderSize = kAuHeaderSectionSize;
        PackAuHeader(ui32SampleSize, 0, aui8First + 2);
        PackAuHeader(ui32SampleSize, 0, aui8Next + 2);
    } else if (bH263) {
        ui32HeaderSize = kH263HeaderSize;
        aui8First[0] = aui8First[1] = aui8Next[0] = aui8Next[1] = 0;
        // A picture that does not begin with the zero bytes of a start code
        // is sent whole, without the P bit.
        CSampleBytes bytes;
        MP4_RETURN_IF_FAILED(bytes.Read(pTrack, ui32SampleNumber, ui32SampleSize));
        if (bytes.Size() >= 2 && bytes.Bytes()[0] == 0 && bytes.Bytes()[1] == 0) {
            aui8First[0] = kH263PictureStart;
            ui32Offset = 2;
        }
    }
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
    MP4Err err = MP4ErrNone;
    CRtpPacket* pPacket = nullptr;
    // At least one packet: an H.263 picture of nothing but the two zero
    // bytes is its payload header alone.
    do {
        const bool bFirst = pPacket == nullptr;
        err = NewPacket(pSample, i32Offset, &pPacket);
        if (err == MP4ErrNone && ui32HeaderSize > 0) {
            err = pPacket->AddImmediateData(bFirst ? aui8First : aui8Next, ui32HeaderSize);
        }
        uint32_t ui32Length = ui32SampleSize - ui32Offset;
        if (ui32Length > ui32Room) {
            ui32Length = ui32Room;
        }
        if (err == MP4ErrNone && ui32Length > 0) {
            err = pPacket->AddSampleData(ui32TrackId, uint16_t(ui32Length), ui32SampleNumber,
                                         ui32Offset);
        }
        ui32Offset += ui32Length;
    } while (err == MP4ErrNone && ui32Offset < ui32SampleSize);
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
