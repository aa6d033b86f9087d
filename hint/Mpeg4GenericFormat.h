// AAC over RTP in the MPEG-4 generic format's high bit-rate mode (RFC 3640):
// packets start with an AU header section, a 16-bit AU-headers-length and one
// 16-bit AU header (13 bits of access unit size, 3 bits of index (delta)) per
// access unit, and carry up to 16 whole access units. An access unit too
// large for a packet of its own is spread over several, each behind the AU
// header section with the whole unit's size.
#ifndef MP4KIT_MPEG4GENERICFORMAT_H
#define MP4KIT_MPEG4GENERICFORMAT_H

#include "PayloadFormat.h"

// An AU header carries sizes below this.
constexpr uint32_t kAuSizeLimit = 8192;
// The AU-headers-length field and one AU header.
constexpr uint32_t kAuHeaderSectionSize = 4;
// The most access units one packet carries.
constexpr uint32_t kMaxAusPerPacket = 16;

// One AU header: the size in the high 13 bits, the index (delta) in the low 3.
inline void PackAuHeader(uint32_t ui32Size, uint32_t ui32IndexDelta, uint8_t* pOut)
{
    pOut[0] = uint8_t(ui32Size >> 5);
    pOut[1] = uint8_t(((ui32Size << 3) & 0xF8) | (ui32IndexDelta & 0x07));
}

class CMpeg4GenericFormat : public CRtpPayloadFormat {
public:
    // The client's rate, else the media's time scale.
    uint32_t ClockRate() const override { return 0; }
    MP4Err CheckSample(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size,
                       uint32_t ui32MaxPacketSize) override;
    MP4Err AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                     uint64_t ui64RtpTime) override;
    MP4Err Flush(CHintSampleWriter* pWriter) override;
    MP4Err MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                            char** ppszText) override;

private:
    MP4Err WriteGroup(CHintSampleWriter* pWriter);
    MP4Err WriteFragmented(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                           uint64_t ui64RtpTime);

    // The access units waiting for their packet, its RTP time, and its
    // payload size so far.
    uint32_t m_aui32Samples[kMaxAusPerPacket] = {};
    uint32_t m_aui32Sizes[kMaxAusPerPacket] = {};
    uint32_t m_ui32Count = 0;
    uint64_t m_ui64GroupTime = 0;
    uint64_t m_ui64Estimate = 2;
};

MP4Err FormatAudioMediaDescription(const SdpMediaFields& fields, char** ppszText);

#endif
