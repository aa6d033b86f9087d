// H.264 over RTP ("H264", RFC 6184) in packetization mode 1: single NAL unit
// packets, STAP-A aggregation (type 24) and FU-A fragmentation (type 28).
#ifndef MP4KIT_H264FORMAT_H
#define MP4KIT_H264FORMAT_H

#include "NalUnitFormat.h"

class CH264Format : public CNalUnitFormat {
public:
    CH264Format();
    MP4Err MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                            char** ppszText) override;

protected:
    CNalConfigurationBox* NewConfiguration() const override;
    void AggregateHeader(const NalUnit* pUnits, uint32_t ui32Count,
                         uint8_t* pHeader) const override;
    void FragmentHeaders(const uint8_t* pNalHeader, uint8_t* pFirst, uint8_t* pMiddle,
                         uint8_t* pLast) const override;
};

// The media description of an H.264 track with the configuration's
// profile-level-id (three bytes) and its parameter sets in Base64 (null or
// empty for none).
MP4Err FormatH264MediaDescription(const SdpMediaFields& fields, const uint8_t* pProfileLevelId,
                                  const char* pszParameterSets, char** ppszText);

#endif
