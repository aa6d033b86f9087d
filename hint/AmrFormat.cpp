#include "AmrFormat.h"

#include <stdio.h>

#include "../storage/Storage.h"
#include "RtpHintSample.h"
#include "Sdp.h"

namespace {

const char kAmrTemplate[] =
    "m=audio 0 RTP/AVP %u\r\n"
    "a=rtpmap:%u %s/%u/1\r\n"
    "a=control:trackID=%u\r\n"
    "a=fmtp:%u octet-align=1\r\n";

// The mode request of a packet, and the table of contents entry per frame.
const uint32_t kModeRequestSize = 1;
const uint32_t kTocEntrySize = 1;

// The frames of one AMR sample as 3GP stores them: each a header byte (frame
// type and Q bit where the table of contents has them) and its speech bytes.
// Walked over the sample's bytes, or over its digest (the header bytes alone,
// bHeadersOnly), the frames' places following from their sizes.
class CAmrFrames {
public:
    CAmrFrames(const uint8_t* pBytes, uint32_t ui32Bytes, uint32_t ui32SampleSize, bool bWideband,
               bool bHeadersOnly)
        : m_pBytes(pBytes),
          m_ui32Bytes(ui32Bytes),
          m_ui32SampleSize(ui32SampleSize),
          m_bWideband(bWideband),
          m_bHeadersOnly(bHeadersOnly)
    {
    }
    // The next frame of sample ui32Sample; MP4ErrNotAvailable at the end of
    // the sample, MP4ErrInvalidValue for a reserved frame type or a frame
    // that runs past the sample.
    MP4Err Next(uint32_t ui32Sample, CAmrFormat::Frame* pFrame)
    {
        const uint32_t ui32At = m_bHeadersOnly ? m_ui32Header : m_ui32Position;
        if (ui32At >= m_ui32Bytes) {
            return m_bHeadersOnly && m_ui32Position != m_ui32SampleSize ? MP4ErrInvalidValue
                                                                        : MP4ErrNotAvailable;
        }
        uint8_t ui8Header = m_pBytes[ui32At];
        uint32_t ui32Speech = 0;
        if (m_ui32Position >= m_ui32SampleSize ||
            !AmrSpeechSize(m_bWideband, (ui8Header >> 3) & 0x0F, &ui32Speech) ||
            ui32Speech > m_ui32SampleSize - m_ui32Position - 1) {
            return MP4ErrInvalidValue;
        }
        pFrame->ui32Sample = ui32Sample;
        pFrame->ui32Offset = m_ui32Position + 1;
        pFrame->ui32Length = ui32Speech;
        pFrame->ui8Toc = ui8Header & kAmrTocMask;
        m_ui32Position += 1 + ui32Speech;
        ++m_ui32Header;
        return MP4ErrNone;
    }

private:
    const uint8_t* m_pBytes;
    uint32_t m_ui32Bytes;
    uint32_t m_ui32SampleSize;
    bool m_bWideband;
    bool m_bHeadersOnly;
    uint32_t m_ui32Position = 0;
    uint32_t m_ui32Header = 0;
};

// Speech frames proper, as opposed to comfort noise, no data and lost
// speech: the first of a run starts a talkspurt.
bool IsAmrSpeech(bool bWideband, uint8_t ui8Toc)
{
    return ((ui8Toc >> 3) & 0x0F) < (bWideband ? 9u : 8u);
}

}  // namespace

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

MP4Err CAmrFormat::DigestSample(const uint8_t* pBytes, uint32_t ui32Size,
                                std::vector<uint8_t>* pDigest) const
{
    pDigest->clear();
    CAmrFrames frames(pBytes, ui32Size, ui32Size, m_bWideband, false);
    Frame frame;
    MP4Err err = MP4ErrNone;
    while ((err = frames.Next(0, &frame)) == MP4ErrNone) {
        pDigest->push_back(pBytes[frame.ui32Offset - 1]);
    }
    return err == MP4ErrNotAvailable ? MP4ErrNone : err;
}

MP4Err CAmrFormat::CheckSample(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size,
                               uint32_t ui32MaxPacketSize)
{
    const uint8_t* pDigest = nullptr;
    uint32_t ui32DigestSize = 0;
    MP4_RETURN_IF_FAILED(SampleDigest(pTrack, ui32Sample, ui32Size, &pDigest, &ui32DigestSize));
    CAmrFrames frames(pDigest, ui32DigestSize, ui32Size, m_bWideband, true);
    Frame frame;
    MP4Err err = MP4ErrNone;
    while ((err = frames.Next(ui32Sample, &frame)) == MP4ErrNone) {
        // The mode request, one entry and the frame.
        if (kModeRequestSize + kTocEntrySize + uint64_t(frame.ui32Length) > ui32MaxPacketSize) {
            return MP4ErrInvalidParameter;
        }
    }
    return err == MP4ErrNotAvailable ? MP4ErrNone : err;
}

// The frames of a 3GP sample are units of their own, so a sample of many
// frames spreads over packets; the frames of a packet follow each other at
// 20 ms, so a frame after a gap starts a new packet.
MP4Err CAmrFormat::AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                             uint64_t ui64RtpTime)
{
    const uint64_t ui64FrameTicks = pWriter->ClockRate() / kAmrFramesPerSecond;
    const uint8_t* pDigest = nullptr;
    uint32_t ui32DigestSize = 0;
    MP4_RETURN_IF_FAILED(
        SampleDigest(pWriter->MediaTrack(), ui32Sample, ui32Size, &pDigest, &ui32DigestSize));
    CAmrFrames frames(pDigest, ui32DigestSize, ui32Size, m_bWideband, true);
    Frame frame;
    MP4Err err = MP4ErrNone;
    for (uint64_t ui64Time = ui64RtpTime; (err = frames.Next(ui32Sample, &frame)) == MP4ErrNone;
         ui64Time += ui64FrameTicks) {
        bool bContiguous = m_bHaveLastFrame && ui64Time == m_ui64LastFrameEnd;
        bool bSpeech = IsAmrSpeech(m_bWideband, frame.ui8Toc);
        // The marker bit starts a talkspurt.
        uint32_t bMarker = bSpeech && (!bContiguous || !m_bLastWasSpeech) ? 1 : 0;
        MP4_RETURN_IF_FAILED(AddFrame(pWriter, frame, ui64Time, bContiguous, bMarker));
        m_bHaveLastFrame = true;
        m_bLastWasSpeech = bSpeech;
        m_ui64LastFrameEnd = ui64Time + ui64FrameTicks;
    }
    return err == MP4ErrNotAvailable ? MP4ErrNone : err;
}

MP4Err CAmrFormat::Flush(CHintSampleWriter* pWriter)
{
    return m_ui32Count > 0 ? WriteGroup(pWriter) : MP4ErrNone;
}

// The estimate is the payload size of the packet the group becomes.
MP4Err CAmrFormat::AddFrame(CHintSampleWriter* pWriter, const Frame& frame, uint64_t ui64Time,
                            bool bContiguous, uint32_t bMarker)
{
    if (m_ui32Count > 0 &&
        (m_ui64Estimate + kTocEntrySize + frame.ui32Length > pWriter->MaxPacketSize() ||
         m_ui32Count >= kMaxAmrFramesPerPacket || !bContiguous)) {
        MP4_RETURN_IF_FAILED(WriteGroup(pWriter));
    }
    if (m_ui32Count == 0) {
        m_ui64GroupTime = ui64Time;
        m_bGroupMarker = bMarker;
    }
    m_aGroup[m_ui32Count++] = frame;
    m_ui64Estimate += kTocEntrySize + uint64_t(frame.ui32Length);
    return MP4ErrNone;
}

// The mode request, then one entry per frame with F set on all but the last,
// then the speech bytes; no data and lost speech frames have nothing but
// their entry.
MP4Err CAmrFormat::WriteGroup(CHintSampleWriter* pWriter)
{
    const uint32_t ui32Count = m_ui32Count;
    m_ui32Count = 0;
    m_ui64Estimate = kModeRequestSize;
    MP4_RETURN_IF_FAILED(pWriter->BeginSample(m_aGroup[0].ui32Sample, m_ui64GroupTime));
    CRtpPacket* pPacket = nullptr;
    MP4_RETURN_IF_FAILED(pWriter->AddPacket(&pPacket));
    uint8_t aui8Head[kModeRequestSize + kMaxAmrFramesPerPacket];
    aui8Head[0] = kAmrNoModeRequest;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        aui8Head[1 + i] =
            uint8_t((m_aGroup[i].ui8Toc & kAmrTocMask) | (i + 1 < ui32Count ? kAmrFollowBit : 0));
    }
    const uint32_t ui32HeadSize = kModeRequestSize + ui32Count;
    for (uint32_t ui32Done = 0; ui32Done < ui32HeadSize;) {
        uint32_t ui32Piece = ui32HeadSize - ui32Done < kRtpImmediateDataSize
                                 ? ui32HeadSize - ui32Done
                                 : kRtpImmediateDataSize;
        MP4_RETURN_IF_FAILED(pPacket->AddImmediateData(aui8Head + ui32Done, ui32Piece));
        ui32Done += ui32Piece;
    }
    uint64_t ui64Payload = ui32HeadSize;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        const Frame& frame = m_aGroup[i];
        if (frame.ui32Length + ui64Payload > pWriter->MaxPacketSize()) {
            return MP4ErrInvalidState;
        }
        if (frame.ui32Length > 0) {
            MP4_RETURN_IF_FAILED(pWriter->AddMediaBytes(pPacket, frame.ui32Sample, frame.ui32Offset,
                                                        frame.ui32Length));
            ui64Payload += frame.ui32Length;
        }
    }
    return pWriter->EndSample(m_bGroupMarker);
}

MP4Err CAmrFormat::MediaDescription(CMp4TrackImpl* /*pTrack*/, const SdpMediaFields& fields,
                                    char** ppszText)
{
    SdpMediaFields ofCodec = fields;
    ofCodec.bWideband = m_bWideband ? 1 : 0;
    return FormatAmrMediaDescription(ofCodec, ppszText);
}

MP4Err FormatAmrMediaDescription(const SdpMediaFields& fields, char** ppszText)
{
    return PrintSdpText(fields, ppszText, kAmrTemplate, fields.ui32PayloadType,
                        fields.ui32PayloadType, fields.bWideband ? "AMR-WB" : "AMR",
                        fields.ui32ClockRate, fields.ui32HintTrackId, fields.ui32PayloadType);
}
