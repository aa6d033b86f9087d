#include "HevcFormat.h"

#include <new>

#include "../boxes/AvcHevcEntries.h"
#include "../storage/Storage.h"
#include "Sdp.h"

namespace {

const uint8_t kAggregationPacket = 48;
const uint8_t kFragmentationUnit = 49;
const uint8_t kFuStart = 0x80;
const uint8_t kFuEnd = 0x40;

const char kHevcTemplate[] =
    "m=video 0 RTP/AVP %u\r\n"
    "a=rtpmap:%u H265/%u\r\n"
    "a=control:trackID=%u\r\n"
    "a=cliprect:0,0,%d,%d\r\n"
    "a=framesize:%u %d-%d\r\n"
    "a=fmtp:%u profile-id=%u;tier-flag=%u;level-id=%u%s%s%s%s%s%s\r\n";

// The NAL unit header: F (1), type (6), layer ID (6), temporal ID + 1 (3).
uint8_t NalType(const uint8_t* pHeader)
{
    return (pHeader[0] >> 1) & 0x3F;
}
uint8_t LayerId(const uint8_t* pHeader)
{
    return uint8_t((pHeader[0] & 0x01) << 5 | pHeader[1] >> 3);
}
uint8_t TemporalId(const uint8_t* pHeader)
{
    return pHeader[1] & 0x07;
}
void PackHeader(uint8_t ui8Forbidden, uint8_t ui8Type, uint8_t ui8LayerId, uint8_t ui8Tid,
                uint8_t* pOut)
{
    pOut[0] = uint8_t(ui8Forbidden | ui8Type << 1 | ui8LayerId >> 5);
    pOut[1] = uint8_t((ui8LayerId & 0x1F) << 3 | ui8Tid);
}

// The units of the configuration's first array of the type in Base64; an
// empty text for none.
MP4Err ArrayText(CHevcConfigurationBox* pConfiguration, uint8_t ui8Type, char** ppszText)
{
    CHevcNalArray* pArray = nullptr;
    MP4Err err = pConfiguration->FindArray(ui8Type, &pArray);
    if (err == MP4ErrNotAvailable) {
        return Base64NalUnits({}, ppszText);
    }
    MP4_RETURN_IF_FAILED(err);
    return Base64NalUnits({&pArray->m_units}, ppszText);
}

}  // namespace

// A NAL unit header of two bytes, a payload header of two, and for
// fragments the FU header on top.
CHevcFormat::CHevcFormat() : CNalUnitFormat(2, 2, 3) {}

CNalConfigurationBox* CHevcFormat::NewConfiguration() const
{
    return new (std::nothrow) CHevcConfigurationBox();
}

// F when any unit has it; the lowest layer ID and the lowest temporal ID of
// the units.
void CHevcFormat::AggregateHeader(const NalUnit* pUnits, uint32_t ui32Count, uint8_t* pHeader) const
{
    uint8_t ui8Forbidden = 0, ui8LayerId = 0x3F, ui8Tid = 0x07;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        const uint8_t* pNal = pUnits[i].aui8Header;
        ui8Forbidden |= pNal[0] & 0x80;
        if (LayerId(pNal) < ui8LayerId) {
            ui8LayerId = LayerId(pNal);
        }
        if (TemporalId(pNal) < ui8Tid) {
            ui8Tid = TemporalId(pNal);
        }
    }
    PackHeader(ui8Forbidden, kAggregationPacket, ui8LayerId, ui8Tid, pHeader);
}

// The payload header keeps F, the layer ID and the temporal ID; the FU header
// carries the type.
void CHevcFormat::FragmentHeaders(const uint8_t* pNalHeader, uint8_t* pFirst, uint8_t* pMiddle,
                                  uint8_t* pLast) const
{
    uint8_t aui8Payload[2];
    PackHeader(pNalHeader[0] & 0x80, kFragmentationUnit, LayerId(pNalHeader),
               TemporalId(pNalHeader), aui8Payload);
    const uint8_t ui8Type = NalType(pNalHeader);
    for (uint8_t* pHeader : {pFirst, pMiddle, pLast}) {
        pHeader[0] = aui8Payload[0];
        pHeader[1] = aui8Payload[1];
    }
    pFirst[2] = uint8_t(kFuStart | ui8Type);
    pMiddle[2] = ui8Type;
    pLast[2] = uint8_t(kFuEnd | ui8Type);
}

// Without profile-id and level-id a receiver would take Main profile at
// level 3.1, so the configuration's values are always stated.
MP4Err CHevcFormat::MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                                     char** ppszText)
{
    CNalConfigurationBox* pRead = nullptr;
    MP4_RETURN_IF_FAILED(ReadConfiguration(pTrack, &pRead));
    CHevcConfigurationBox* pConfiguration = static_cast<CHevcConfigurationBox*>(pRead);
    char* pszVps = nullptr;
    char* pszSps = nullptr;
    char* pszPps = nullptr;
    MP4Err err = ArrayText(pConfiguration, kHevcNalVps, &pszVps);
    if (err == MP4ErrNone) {
        err = ArrayText(pConfiguration, kHevcNalSps, &pszSps);
    }
    if (err == MP4ErrNone) {
        err = ArrayText(pConfiguration, kHevcNalPps, &pszPps);
    }
    if (err == MP4ErrNone) {
        HevcSdpFields hevc = {pConfiguration->m_ui8ProfileIdc,
                              pConfiguration->m_ui8TierFlag,
                              pConfiguration->m_ui8LevelIdc,
                              pszVps,
                              pszSps,
                              pszPps};
        err = FormatHevcMediaDescription(fields, hevc, ppszText);
    }
    delete[] pszVps;
    delete[] pszSps;
    delete[] pszPps;
    delete pConfiguration;
    return err;
}

MP4Err FormatHevcMediaDescription(const SdpMediaFields& fields, const HevcSdpFields& hevc,
                                  char** ppszText)
{
    const bool bVps = hevc.pszVps != nullptr && *hevc.pszVps != '\0';
    const bool bSps = hevc.pszSps != nullptr && *hevc.pszSps != '\0';
    const bool bPps = hevc.pszPps != nullptr && *hevc.pszPps != '\0';
    return PrintSdpText(
        fields, ppszText, kHevcTemplate, fields.ui32PayloadType, fields.ui32PayloadType,
        fields.ui32ClockRate, fields.ui32HintTrackId, int(fields.i16Height), int(fields.i16Width),
        fields.ui32PayloadType, int(fields.i16Width), int(fields.i16Height), fields.ui32PayloadType,
        hevc.ui32ProfileId, hevc.ui32TierFlag, hevc.ui32LevelId, bVps ? ";sprop-vps=" : "",
        bVps ? hevc.pszVps : "", bSps ? ";sprop-sps=" : "", bSps ? hevc.pszSps : "",
        bPps ? ";sprop-pps=" : "", bPps ? hevc.pszPps : "");
}
