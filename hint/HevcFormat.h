// HEVC over RTP ("H265", RFC 7798) without decoding order numbers: single NAL
// unit packets, aggregation packets (type 48) and fragmentation units (type
// 49), each behind a two-byte payload header in the form of a NAL unit
// header. The parameter sets that "hev1" samples carry go out as the NAL
// units they are.
#ifndef MP4KIT_HEVCFORMAT_H
#define MP4KIT_HEVCFORMAT_H

#include "NalUnitFormat.h"

class CHevcFormat : public CNalUnitFormat {
public:
    CHevcFormat();
    MP4Err MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                            char** ppszText) override;

protected:
    CNalConfigurationBox* NewConfiguration() const override;
    void AggregateHeader(const NalUnit* pUnits, uint32_t ui32Count,
                         uint8_t* pHeader) const override;
    void FragmentHeaders(const uint8_t* pNalHeader, uint8_t* pFirst, uint8_t* pMiddle,
                         uint8_t* pLast) const override;
};

// What the HEVC media description carries beyond the common fields: the
// profile, tier and level of the configuration, and the VPS, SPS and PPS in
// Base64 (null or empty for none).
struct HevcSdpFields {
    uint32_t ui32ProfileId;
    uint32_t ui32TierFlag;
    uint32_t ui32LevelId;
    const char* pszVps;
    const char* pszSps;
    const char* pszPps;
};

MP4Err FormatHevcMediaDescription(const SdpMediaFields& fields, const HevcSdpFields& hevc,
                                  char** ppszText);

#endif
