#include "Mpeg4GenericFormat.h"

#include <stdio.h>

#include "../storage/Storage.h"
#include "../track/Mp4TrackImpl.h"
#include "RtpHintSample.h"
#include "Sdp.h"

namespace {

// RFC 3640 makes "streamtype" a required parameter: 5 is an audio stream.
const char kAudioTemplate[] =
    "m=audio 0 RTP/AVP %u\r\n"
    "a=rtpmap:%u mpeg4-generic/%u/%u\r\n"
    "a=control:trackID=%u\r\n"
    "a=mpeg4-esid:%u\r\n"
    "a=fmtp:%u streamtype=5; profile-level-id=15; mode=AAC-hbr; sizelength=13; indexlength=3; "
    "indexdeltalength=3; config=%s;\r\n";

// The AU-headers-length field, and one AU header per access unit.
const uint32_t kAuHeadersLengthSize = 2;
const uint32_t kAuHeaderSize = 2;

}  // namespace

// 13 bits of size: a larger access unit would be announced wrongly, so it is
// refused rather than cut.
MP4Err CMpeg4GenericFormat::CheckSample(CMp4TrackImpl* /*pTrack*/, uint32_t /*ui32Sample*/,
                                        uint32_t ui32Size, uint32_t /*ui32MaxPacketSize*/)
{
    return ui32Size >= kAuSizeLimit ? MP4ErrInvalidParameter : MP4ErrNone;
}

// The estimate is the payload size of the packet the group becomes.
MP4Err CMpeg4GenericFormat::AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample,
                                      uint32_t ui32Size, uint64_t ui64RtpTime)
{
    const uint64_t ui64Max = pWriter->MaxPacketSize();
    if (m_ui32Count > 0 &&
        (m_ui64Estimate + kAuHeaderSize + ui32Size > ui64Max || m_ui32Count >= kMaxAusPerPacket)) {
        MP4_RETURN_IF_FAILED(WriteGroup(pWriter));
    }
    if (m_ui64Estimate + kAuHeaderSize + ui32Size > ui64Max) {
        return WriteFragmented(pWriter, ui32Sample, ui32Size, ui64RtpTime);
    }
    if (m_ui32Count == 0) {
        m_ui64GroupTime = ui64RtpTime;
    }
    m_aui32Samples[m_ui32Count] = ui32Sample;
    m_aui32Sizes[m_ui32Count] = ui32Size;
    ++m_ui32Count;
    m_ui64Estimate += kAuHeaderSize + uint64_t(ui32Size);
    return MP4ErrNone;
}

MP4Err CMpeg4GenericFormat::Flush(CHintSampleWriter* pWriter)
{
    return m_ui32Count > 0 ? WriteGroup(pWriter) : MP4ErrNone;
}

// One packet: the AU-headers-length in bits, an AU header per access unit
// (the index delta counts the samples skipped since the previous one), then
// the access units.
MP4Err CMpeg4GenericFormat::WriteGroup(CHintSampleWriter* pWriter)
{
    const uint32_t ui32Count = m_ui32Count;
    m_ui32Count = 0;
    m_ui64Estimate = kAuHeadersLengthSize;
    MP4_RETURN_IF_FAILED(pWriter->BeginSample(m_aui32Samples[0], m_ui64GroupTime));
    CRtpPacket* pPacket = nullptr;
    MP4_RETURN_IF_FAILED(pWriter->AddPacket(&pPacket));
    const uint32_t ui32Bits = 16 * ui32Count;
    const uint8_t aui8Length[2] = {uint8_t(ui32Bits >> 8), uint8_t(ui32Bits)};
    MP4_RETURN_IF_FAILED(pPacket->AddImmediateData(aui8Length, 2));
    for (uint32_t i = 0; i < ui32Count; ++i) {
        if (m_aui32Sizes[i] >= kAuSizeLimit) {
            return MP4ErrInvalidParameter;
        }
        uint32_t ui32Delta = i == 0 ? 0 : m_aui32Samples[i] - m_aui32Samples[i - 1] - 1;
        uint8_t aui8Header[2];
        PackAuHeader(m_aui32Sizes[i], ui32Delta, aui8Header);
        MP4_RETURN_IF_FAILED(pPacket->AddImmediateData(aui8Header, 2));
    }
    uint64_t ui64Payload = kAuHeadersLengthSize + kAuHeaderSize * uint64_t(ui32Count);
    for (uint32_t i = 0; i < ui32Count; ++i) {
        if (m_aui32Sizes[i] + ui64Payload > pWriter->MaxPacketSize()) {
            return MP4ErrInvalidState;
        }
        MP4_RETURN_IF_FAILED(
            pWriter->AddMediaBytes(pPacket, m_aui32Samples[i], 0, m_aui32Sizes[i]));
        ui64Payload += m_aui32Sizes[i];
    }
    return pWriter->EndSample(1);
}

// Every fragment carries the AU header section with the whole unit's size
// (RFC 3640 receivers drop fragments without it), so each fragment holds at
// most the packet size less those 4 bytes.
MP4Err CMpeg4GenericFormat::WriteFragmented(CHintSampleWriter* pWriter, uint32_t ui32Sample,
                                            uint32_t ui32Size, uint64_t ui64RtpTime)
{
    if (ui32Size == 0) {
        return MP4ErrNotAvailable;
    }
    if (ui32Size >= kAuSizeLimit) {
        return MP4ErrInvalidParameter;
    }
    uint8_t aui8Header[kAuHeaderSectionSize] = {0x00, 0x10};
    PackAuHeader(ui32Size, 0, aui8Header + 2);
    if (pWriter->MaxPacketSize() <= kAuHeaderSectionSize) {
        return MP4ErrInvalidParameter;
    }
    MP4_RETURN_IF_FAILED(pWriter->BeginSample(ui32Sample, ui64RtpTime));
    MP4_RETURN_IF_FAILED(pWriter->AddFragments(ui32Sample, 0, ui32Size, kAuHeaderSectionSize,
                                               aui8Header, aui8Header, aui8Header));
    return pWriter->EndSample(1);
}

// The encoding parameters of the rtpmap line are the channels (RFC 4566),
// as the track's configuration gives them: mono is "/1".
MP4Err CMpeg4GenericFormat::MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                                             char** ppszText)
{
    uint16_t ui16Channels = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetChannelCount(&ui16Channels));
    SdpMediaFields withChannels = fields;
    withChannels.ui32Channels = ui16Channels;
    return FormatAudioMediaDescription(withChannels, ppszText);
}

MP4Err FormatAudioMediaDescription(const SdpMediaFields& fields, char** ppszText)
{
    return PrintSdpText(fields, ppszText, kAudioTemplate, fields.ui32PayloadType,
                        fields.ui32PayloadType, fields.ui32ClockRate, fields.ui32Channels,
                        fields.ui32HintTrackId, fields.ui32MediaTrackId, fields.ui32PayloadType,
                        fields.pszConfigHex);
}
