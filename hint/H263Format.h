// H.263 over RTP ("H263-1998", RFC 4629): one picture per hint sample, every
// packet behind a 2-byte payload header without VRC or extra picture header.
// The P bit of the first packet stands for the two zero bytes of the picture
// start code, which are then left out of the payload.
#ifndef MP4KIT_H263FORMAT_H
#define MP4KIT_H263FORMAT_H

#include "PayloadFormat.h"

constexpr uint32_t kH263HeaderSize = 2;
constexpr uint8_t kH263PictureStart = 0x04;

class CH263Format : public CRtpPayloadFormat {
public:
    uint32_t ClockRate() const override { return kRtpVideoClockRate; }
    MP4Err AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                     uint64_t ui64RtpTime) override;
    MP4Err MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                            char** ppszText) override;
    // A sample's digest: one byte, 1 when it begins with the two zero bytes
    // of a picture start code.
    bool DigestsSamples() const override { return true; }
    MP4Err DigestSample(const uint8_t* pBytes, uint32_t ui32Size,
                        std::vector<uint8_t>* pDigest) const override;
};

// The level (profile 0) of an H.263 stream with the picture size and frame
// rate (in frames per 1000 seconds; 0 when not known), as the levels of
// ITU-T H.263 Annex X bound them.
uint32_t H263Level(uint32_t ui32Width, uint32_t ui32Height, uint64_t ui64MilliFramesPerSecond);

// SdpMediaFields::ui32Level carries the level.
MP4Err FormatH263MediaDescription(const SdpMediaFields& fields, char** ppszText);

#endif
