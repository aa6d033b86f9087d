// MPEG-1 and MPEG-2 audio (MP1, MP2, MP3) over RTP ("MPA", RFC 2250, static
// payload type 14, 90 kHz clock): every packet begins with a 4-byte header,
// 16 bits that must be zero and the 16-bit offset of its first byte within
// the audio frame. Whole frames are grouped into a packet while they fit; a
// frame too large for a packet is spread over packets that carry nothing
// else, each header giving the fragment's offset.
#ifndef MP4KIT_MPEGAUDIOFORMAT_H
#define MP4KIT_MPEGAUDIOFORMAT_H

#include "PayloadFormat.h"

constexpr uint8_t kMpegAudioPayloadType = 14;
constexpr uint32_t kMpegAudioHeaderSize = 4;
// Frames per packet at most: at the lowest bit rates a packet of 16 frames
// already holds about half a second of sound.
constexpr uint32_t kMaxMpegAudioFramesPerPacket = 16;

class CMpegAudioFormat : public CRtpPayloadFormat {
public:
    uint32_t ClockRate() const override { return kRtpVideoClockRate; }
    // The offset field has 16 bits: a larger frame could not be described.
    MP4Err CheckSample(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size,
                       uint32_t ui32MaxPacketSize) override;
    MP4Err AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                     uint64_t ui64RtpTime) override;
    MP4Err Flush(CHintSampleWriter* pWriter) override;
    MP4Err MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                            char** ppszText) override;
    uint8_t StaticPayloadType() const override { return kMpegAudioPayloadType; }

private:
    MP4Err WriteGroup(CHintSampleWriter* pWriter);
    MP4Err WriteFragmented(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                           uint64_t ui64RtpTime);

    // The frames waiting for their packet, its RTP time and payload size.
    uint32_t m_aui32Samples[kMaxMpegAudioFramesPerPacket] = {};
    uint32_t m_aui32Sizes[kMaxMpegAudioFramesPerPacket] = {};
    uint32_t m_ui32Count = 0;
    uint64_t m_ui64GroupTime = 0;
    uint64_t m_ui64Payload = kMpegAudioHeaderSize;
};

#endif
