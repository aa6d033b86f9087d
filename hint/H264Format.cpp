#include "H264Format.h"

#include <string.h>

#include <new>

#include "../boxes/AvcHevcEntries.h"
#include "../storage/Storage.h"
#include "Sdp.h"

namespace {

const uint8_t kStapA = 24;
const uint8_t kFuA = 28;
// The NAL unit header: forbidden zero bit, NRI, type.
const uint8_t kForbiddenBit = 0x80;
const uint8_t kNriMask = 0x60;
const uint8_t kTypeMask = 0x1F;
const uint8_t kFuStart = 0x80;
const uint8_t kFuEnd = 0x40;

const char kH264Template[] =
    "m=video 0 RTP/AVP %u\r\n"
    "a=rtpmap:%u H264/%u\r\n"
    "a=control:trackID=%u\r\n"
    "a=cliprect:0,0,%d,%d\r\n"
    "a=framesize:%u %d-%d\r\n"
    "a=fmtp:%u packetization-mode=1;profile-level-id=%02X%02X%02X%s%s\r\n";

}  // namespace

// A NAL unit header of one byte, a STAP-A header of one, an FU indicator and
// FU header.
CH264Format::CH264Format() : CNalUnitFormat(1, 1, 2) {}

CNalConfigurationBox* CH264Format::NewConfiguration() const
{
    return new (std::nothrow) CAvcConfigurationBox();
}

// F is set when any unit has it, NRI is the highest of the units'.
void CH264Format::AggregateHeader(const NalUnit* pUnits, uint32_t ui32Count, uint8_t* pHeader) const
{
    uint8_t ui8Forbidden = 0, ui8Nri = 0;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        const uint8_t ui8Header = pUnits[i].aui8Header[0];
        ui8Forbidden |= ui8Header & kForbiddenBit;
        if ((ui8Header & kNriMask) > ui8Nri) {
            ui8Nri = ui8Header & kNriMask;
        }
    }
    pHeader[0] = uint8_t(ui8Forbidden | ui8Nri | kStapA);
}

// The FU indicator keeps F and NRI, the FU header the type.
void CH264Format::FragmentHeaders(const uint8_t* pNalHeader, uint8_t* pFirst, uint8_t* pMiddle,
                                  uint8_t* pLast) const
{
    const uint8_t ui8Indicator = uint8_t((pNalHeader[0] & (kForbiddenBit | kNriMask)) | kFuA);
    const uint8_t ui8Type = pNalHeader[0] & kTypeMask;
    pFirst[0] = pMiddle[0] = pLast[0] = ui8Indicator;
    pFirst[1] = uint8_t(kFuStart | ui8Type);
    pMiddle[1] = ui8Type;
    pLast[1] = uint8_t(kFuEnd | ui8Type);
}

// profile-level-id is profile_idc, the constraint flags and level_idc of the
// first SPS (which the configuration's three fields copy); the parameter sets
// go along for receivers that need them before the first key frame.
MP4Err CH264Format::MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                                     char** ppszText)
{
    CNalConfigurationBox* pRead = nullptr;
    MP4_RETURN_IF_FAILED(ReadConfiguration(pTrack, &pRead));
    CAvcConfigurationBox* pConfiguration = static_cast<CAvcConfigurationBox*>(pRead);
    uint8_t aui8ProfileLevel[3] = {pConfiguration->m_ui8ProfileIndication,
                                   pConfiguration->m_ui8ProfileCompatibility,
                                   pConfiguration->m_ui8LevelIndication};
    const uint8_t* pSps = nullptr;
    uint16_t ui16Sps = 0;
    if (pConfiguration->m_sequenceParameterSets.Get(1, &pSps, &ui16Sps) == MP4ErrNone &&
        ui16Sps >= 4) {
        memcpy(aui8ProfileLevel, pSps + 1, 3);
    }
    // The SPS and then the PPS.
    char* pszSets = nullptr;
    MP4Err err = Base64NalUnits(
        {&pConfiguration->m_sequenceParameterSets, &pConfiguration->m_pictureParameterSets},
        &pszSets);
    if (err == MP4ErrNone) {
        err = FormatH264MediaDescription(fields, aui8ProfileLevel, pszSets, ppszText);
    }
    delete[] pszSets;
    delete pConfiguration;
    return err;
}

MP4Err FormatH264MediaDescription(const SdpMediaFields& fields, const uint8_t* pProfileLevelId,
                                  const char* pszParameterSets, char** ppszText)
{
    const bool bSets = pszParameterSets != nullptr && *pszParameterSets != '\0';
    return PrintSdpText(
        fields, ppszText, kH264Template, fields.ui32PayloadType, fields.ui32PayloadType,
        fields.ui32ClockRate, fields.ui32HintTrackId, int(fields.i16Height), int(fields.i16Width),
        fields.ui32PayloadType, int(fields.i16Width), int(fields.i16Height), fields.ui32PayloadType,
        unsigned(pProfileLevelId[0]), unsigned(pProfileLevelId[1]), unsigned(pProfileLevelId[2]),
        bSets ? ";sprop-parameter-sets=" : "", bSets ? pszParameterSets : "");
}
