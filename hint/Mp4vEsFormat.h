// MPEG-4 visual over RTP ("MP4V-ES", RFC 3016): one frame per hint sample,
// in one packet when it fits and spread over packets of sample bytes only
// when it does not; the marker bit closes the frame.
#ifndef MP4KIT_MP4VESFORMAT_H
#define MP4KIT_MP4VESFORMAT_H

#include "PayloadFormat.h"

class CMp4vEsFormat : public CRtpPayloadFormat {
public:
    uint32_t ClockRate() const override { return kRtpVideoClockRate; }
    MP4Err AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                     uint64_t ui64RtpTime) override;
    MP4Err MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                            char** ppszText) override;
};

// The profile and level indication of an MPEG-4 visual configuration given as
// hexadecimal text: the byte behind a leading visual object sequence start
// code (000001B0), or 1 when the text does not start with one.
uint32_t VisualProfileLevelId(const char* pszHex);

MP4Err FormatVideoMediaDescription(const SdpMediaFields& fields, char** ppszText);

#endif
