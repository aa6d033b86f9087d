/*
 * Packs MPEG audio frames into the packets of RTP hint samples and prints the matching SDP lines.
 * AddSample collects small frames in the member arrays and writes the waiting group once the next
 * frame would not fit or the group is full; a frame too large for one packet goes out at once in
 * fragments. The group outlives each call, so Flush has to follow the last AddSample, or the
 * frames still waiting are never written.
 */
#include "MpegAudioFormat.h"

#include "../storage/Storage.h"
#include "RtpHintSample.h"
#include "Sdp.h"

namespace {

// A static payload type: the rtpmap line only repeats what it stands for.
const char kMpegAudioTemplate[] =
    "m=audio 0 RTP/AVP %u\r\n"
    "a=rtpmap:%u MPA/%u\r\n"
    "a=control:trackID=%u\r\n";

// MBZ, then the fragment offset.
void PackHeader(uint32_t ui32Offset, uint8_t* pOut)
{
    // High byte first: offset 1396 (0x0574) becomes 00 00 05 74. The 0xFFFF limit on frame sizes
    // keeps the offset within its two bytes.
    pOut[0] = 0;
    pOut[1] = 0;
    pOut[2] = uint8_t(ui32Offset >> 8);
    pOut[3] = uint8_t(ui32Offset);
}

}  // namespace

MP4Err CMpegAudioFormat::CheckSample(CMp4TrackImpl* /*pTrack*/, uint32_t /*ui32Sample*/,
                                     uint32_t ui32Size, uint32_t ui32MaxPacketSize)
{
    if (ui32MaxPacketSize <= kMpegAudioHeaderSize) {
        return MP4ErrInvalidParameter;
    }
    return ui32Size > 0xFFFF ? MP4ErrInvalidParameter : MP4ErrNone;
}

MP4Err CMpegAudioFormat::AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample,
                                   uint32_t ui32Size, uint64_t ui64RtpTime)
{
    if (ui32Size == 0) {
        return MP4ErrNone;
    }
    const uint64_t ui64Max = pWriter->MaxPacketSize();
    // The payload count already includes the header: with a limit of 1400 and three 417-byte
    // frames waiting it is 1255, so a fourth (1672) sends the three out first. This also keeps a
    // fragmented frame behind the frames before it.
    if (m_ui32Count > 0 &&
        (m_ui64Payload + ui32Size > ui64Max || m_ui32Count >= kMaxMpegAudioFramesPerPacket)) {
        MP4_RETURN_IF_FAILED(WriteGroup(pWriter));
    }
    if (kMpegAudioHeaderSize + uint64_t(ui32Size) > ui64Max) {
        return WriteFragmented(pWriter, ui32Sample, ui32Size, ui64RtpTime);
    }
    if (m_ui32Count == 0) {
        m_ui64GroupTime = ui64RtpTime;
    }
    m_aui32Samples[m_ui32Count] = ui32Sample;
    m_aui32Sizes[m_ui32Count] = ui32Size;
    ++m_ui32Count;
    m_ui64Payload += ui32Size;
    return MP4ErrNone;
}

MP4Err CMpegAudioFormat::Flush(CHintSampleWriter* pWriter)
{
    return m_ui32Count > 0 ? WriteGroup(pWriter) : MP4ErrNone;
}

// Whole frames behind one header with offset 0. The marker bit would open
// a talkspurt; music has none, so it stays clear.
MP4Err CMpegAudioFormat::WriteGroup(CHintSampleWriter* pWriter)
{
    // The group is cleared before any call that can fail, so a failed group is dropped and not
    // written again by a later call. The arrays keep their entries for the loop below.
    const uint32_t ui32Count = m_ui32Count;
    m_ui32Count = 0;
    m_ui64Payload = kMpegAudioHeaderSize;
    MP4_RETURN_IF_FAILED(pWriter->BeginSample(m_aui32Samples[0], m_ui64GroupTime));
    CRtpPacket* pPacket = nullptr;
    MP4_RETURN_IF_FAILED(pWriter->AddPacket(&pPacket));
    uint8_t aui8Header[kMpegAudioHeaderSize];
    PackHeader(0, aui8Header);
    MP4_RETURN_IF_FAILED(pPacket->AddImmediateData(aui8Header, kMpegAudioHeaderSize));
    for (uint32_t i = 0; i < ui32Count; ++i) {
        MP4_RETURN_IF_FAILED(
            pWriter->AddMediaBytes(pPacket, m_aui32Samples[i], 0, m_aui32Sizes[i]));
    }
    return pWriter->EndSample(0);
}

MP4Err CMpegAudioFormat::WriteFragmented(CHintSampleWriter* pWriter, uint32_t ui32Sample,
                                         uint32_t ui32Size, uint64_t ui64RtpTime)
{
    const uint64_t ui64Max = pWriter->MaxPacketSize();
    // With no room behind the header the loop below would never advance.
    if (ui64Max <= kMpegAudioHeaderSize || ui32Size > 0xFFFF) {
        return MP4ErrInvalidParameter;
    }
    // With a limit of 1400 the room is 1396, and a 3000-byte frame becomes fragments of 1396, 1396
    // and 208 bytes at offsets 0, 1396 and 2792.
    const uint32_t ui32Room = uint32_t(ui64Max) - kMpegAudioHeaderSize;
    MP4_RETURN_IF_FAILED(pWriter->BeginSample(ui32Sample, ui64RtpTime));
    for (uint32_t ui32Offset = 0; ui32Offset < ui32Size;) {
        const uint32_t ui32Length =
            ui32Size - ui32Offset < ui32Room ? ui32Size - ui32Offset : ui32Room;
        CRtpPacket* pPacket = nullptr;
        MP4_RETURN_IF_FAILED(pWriter->AddPacket(&pPacket));
        uint8_t aui8Header[kMpegAudioHeaderSize];
        PackHeader(ui32Offset, aui8Header);
        MP4_RETURN_IF_FAILED(pPacket->AddImmediateData(aui8Header, kMpegAudioHeaderSize));
        MP4_RETURN_IF_FAILED(pWriter->AddMediaBytes(pPacket, ui32Sample, ui32Offset, ui32Length));
        ui32Offset += ui32Length;
    }
    return pWriter->EndSample(0);
}

MP4Err CMpegAudioFormat::MediaDescription(CMp4TrackImpl* /*pTrack*/, const SdpMediaFields& fields,
                                          char** ppszText)
{
    return PrintSdpText(fields, ppszText, kMpegAudioTemplate, fields.ui32PayloadType,
                        fields.ui32PayloadType, fields.ui32ClockRate, fields.ui32HintTrackId);
}
