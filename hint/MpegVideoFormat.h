// MPEG-1 and MPEG-2 video over RTP ("MPV", RFC 2250, static payload type 32,
// 90 kHz clock): one picture per hint sample; every packet begins with the
// 4-byte video-specific header (temporal reference, picture type, the motion
// vector codes of the picture header, and the bits that say whether it holds
// a sequence header and where slices begin and end), without the optional
// MPEG-2 extension. The headers in front of a picture (sequence, GOP,
// picture, their extensions) begin a packet, whole slices follow while they
// fit, and a slice too large for a packet is spread over packets of its own.
// The marker bit closes the picture.
#ifndef MP4KIT_MPEGVIDEOFORMAT_H
#define MP4KIT_MPEGVIDEOFORMAT_H

#include <stddef.h>

#include <vector>

#include "PayloadFormat.h"

constexpr uint8_t kMpegVideoPayloadType = 32;
constexpr uint32_t kMpegVideoHeaderSize = 4;

// A run of bytes of a picture's sample that goes into packets as a whole
// when it can: the headers before a picture, or one slice.
struct MpegVideoUnit {
    uint32_t ui32Offset = 0;
    uint32_t ui32Size = 0;
    bool bSlice = false;
    bool bSequenceHeader = false;
    // The video-specific header without S, B and E: the fields of the
    // picture the unit belongs to.
    uint32_t ui32PictureBits = 0;
};

// Cuts the bytes of one sample into units at its start codes (00 00 01):
// a slice start code (01..AF) begins a slice, a sequence, GOP or picture
// header after a slice begins a run of headers. Bytes before the first start
// code join the first unit. Never reads past ui32Size.
void FindMpegVideoUnits(const uint8_t* pBytes, uint32_t ui32Size,
                        std::vector<MpegVideoUnit>* pUnits);

class CMpegVideoFormat : public CRtpPayloadFormat {
public:
    uint32_t ClockRate() const override { return kRtpVideoClockRate; }
    MP4Err CheckSample(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size,
                       uint32_t ui32MaxPacketSize) override;
    MP4Err AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                     uint64_t ui64RtpTime) override;
    MP4Err MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                            char** ppszText) override;
    uint8_t StaticPayloadType() const override { return kMpegVideoPayloadType; }
    // A sample's digest: its units (offset and size, 32 bits each, a byte of
    // flags, the picture's header bits).
    bool DigestsSamples() const override { return true; }
    MP4Err DigestSample(const uint8_t* pBytes, uint32_t ui32Size,
                        std::vector<uint8_t>* pDigest) const override;

private:
    // Bytes [offset, offset + size) of the sample as one packet.
    MP4Err WritePacket(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Offset,
                       uint32_t ui32Size, uint32_t ui32Header);
    MP4Err WriteUnits(CHintSampleWriter* pWriter, uint32_t ui32Sample, size_t first, size_t count);

    std::vector<MpegVideoUnit> m_units;
};

#endif
