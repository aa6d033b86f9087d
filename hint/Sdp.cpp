#include "Sdp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "../boxes/Box.h"
#include "../file/Mp4FileImpl.h"
#include "../track/Mp4TrackImpl.h"
#include "HintBoxes.h"
#include "Packetizer.h"
#include "RtpHintTrackImpl.h"

namespace {

// Room for the fixed text and the numbers of a template; the configuration
// comes on top.
const uint32_t kTemplateRoom = 1024;

// RFC 3640 makes "streamtype" a required parameter: 5 is an audio stream.
const char kAudioTemplate[] =
    "m=audio 0 RTP/AVP %u\r\n"
    "a=rtpmap:%u mpeg4-generic/%u/2\r\n"
    "a=control:trackID=%u\r\n"
    "a=mpeg4-esid:%u\r\n"
    "a=fmtp:%u streamtype=5; profile-level-id=15; mode=AAC-hbr; sizelength=13; indexlength=3; "
    "indexdeltalength=3; config=%s;\r\n";

const char kVideoTemplate[] =
    "m=video 0 RTP/AVP %u\r\n"
    "b=AS:898\r\n"
    "a=rtpmap:%u MP4V-ES/%u\r\n"
    "a=control:trackID=%u\r\n"
    "a=cliprect:0,0,%d,%d\r\n"
    "a=fmtp:%u profile-level-id=%u; config=%s\r\n"
    "a=mpeg4-esid:%u\r\n";

// 3GPP streaming: the picture size twice, as clients look for either line.
const char kH263Template[] =
    "m=video 0 RTP/AVP %u\r\n"
    "a=rtpmap:%u H263-1998/%u\r\n"
    "a=control:trackID=%u\r\n"
    "a=cliprect:0,0,%d,%d\r\n"
    "a=framesize:%u %d-%d\r\n"
    "a=fmtp:%u profile=0;level=%u\r\n";

const char kAmrTemplate[] =
    "m=audio 0 RTP/AVP %u\r\n"
    "a=rtpmap:%u %s/%u/1\r\n"
    "a=control:trackID=%u\r\n"
    "a=fmtp:%u octet-align=1\r\n";

MP4Err NewTextBuffer(const SdpMediaFields& fields, char** ppszText, uint32_t* pui32Size)
{
    *ppszText = nullptr;
    if (fields.pszConfigHex == nullptr) {
        return MP4ErrInvalidParameter;
    }
    size_t length = strlen(fields.pszConfigHex);
    if (length > 0xFFFFFFFFu - kTemplateRoom) {
        return MP4ErrInvalidParameter;
    }
    *pui32Size = uint32_t(length) + kTemplateRoom;
    *ppszText = new (std::nothrow) char[*pui32Size];
    return *ppszText == nullptr ? MP4ErrOutOfMemory : MP4ErrNone;
}

MP4Err Finish(int iWritten, uint32_t ui32Size, char** ppszText)
{
    if (iWritten < 0 || uint32_t(iWritten) >= ui32Size) {
        delete[] * ppszText;
        *ppszText = nullptr;
        return MP4ErrBufferTooSmall;
    }
    return MP4ErrNone;
}

}  // namespace

MP4Err FormatConfigHex(const uint8_t* pConfig, uint32_t ui32Size, char** ppszHex)
{
    if (ppszHex == nullptr || (pConfig == nullptr && ui32Size > 0)) {
        return MP4ErrInvalidParameter;
    }
    *ppszHex = nullptr;
    if (ui32Size > (0xFFFFFFFFu - 1) / 2) {
        return MP4ErrInvalidParameter;
    }
    char* pszHex = new (std::nothrow) char[2 * ui32Size + 1];
    if (pszHex == nullptr) {
        return MP4ErrOutOfMemory;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < ui32Size; ++i) {
        pszHex[2 * i] = kDigits[pConfig[i] >> 4];
        pszHex[2 * i + 1] = kDigits[pConfig[i] & 0x0F];
    }
    pszHex[2 * ui32Size] = '\0';
    *ppszHex = pszHex;
    return MP4ErrNone;
}

uint32_t VisualProfileLevelId(const char* pszHex)
{
    if (pszHex == nullptr || strlen(pszHex) < 10) {
        return 1;
    }
    if (strncmp(pszHex, "000001B0", 8) != 0 && strncmp(pszHex, "000001b0", 8) != 0) {
        return 1;
    }
    char acNumber[8];
    snprintf(acNumber, sizeof(acNumber), "0x%c%c", pszHex[8], pszHex[9]);
    return uint32_t(strtoul(acNumber, nullptr, 16));
}

MP4Err FormatAudioMediaDescription(const SdpMediaFields& fields, char** ppszText)
{
    if (ppszText == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(NewTextBuffer(fields, ppszText, &ui32Size));
    int iWritten = snprintf(*ppszText, ui32Size, kAudioTemplate, fields.ui32PayloadType,
                            fields.ui32PayloadType, fields.ui32ClockRate, fields.ui32HintTrackId,
                            fields.ui32MediaTrackId, fields.ui32PayloadType, fields.pszConfigHex);
    return Finish(iWritten, ui32Size, ppszText);
}

MP4Err FormatVideoMediaDescription(const SdpMediaFields& fields, char** ppszText)
{
    if (ppszText == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(NewTextBuffer(fields, ppszText, &ui32Size));
    int iWritten = snprintf(*ppszText, ui32Size, kVideoTemplate, fields.ui32PayloadType,
                            fields.ui32PayloadType, fields.ui32ClockRate, fields.ui32HintTrackId,
                            int(fields.i16Height), int(fields.i16Width), fields.ui32PayloadType,
                            VisualProfileLevelId(fields.pszConfigHex), fields.pszConfigHex,
                            fields.ui32MediaTrackId);
    return Finish(iWritten, ui32Size, ppszText);
}

MP4Err FormatH263MediaDescription(const SdpMediaFields& fields, char** ppszText)
{
    if (ppszText == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(NewTextBuffer(fields, ppszText, &ui32Size));
    int iWritten =
        snprintf(*ppszText, ui32Size, kH263Template, fields.ui32PayloadType, fields.ui32PayloadType,
                 fields.ui32ClockRate, fields.ui32HintTrackId, int(fields.i16Height),
                 int(fields.i16Width), fields.ui32PayloadType, int(fields.i16Width),
                 int(fields.i16Height), fields.ui32PayloadType, fields.ui32Level);
    return Finish(iWritten, ui32Size, ppszText);
}

MP4Err FormatAmrMediaDescription(const SdpMediaFields& fields, char** ppszText)
{
    if (ppszText == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(NewTextBuffer(fields, ppszText, &ui32Size));
    int iWritten = snprintf(*ppszText, ui32Size, kAmrTemplate, fields.ui32PayloadType,
                            fields.ui32PayloadType, fields.bWideband ? "AMR-WB" : "AMR",
                            fields.ui32ClockRate, fields.ui32HintTrackId, fields.ui32PayloadType);
    return Finish(iWritten, ui32Size, ppszText);
}

// ---------------------------------------------------------------------------
// The description of one referenced track, appended to the hint track's
// "hnti" box once the payload type and the clock rate are final.

namespace {

// The track's decoder configuration (sample description 1) as hexadecimal
// text; empty when the track has none.
MP4Err ConfigHexOfTrack(CMp4TrackImpl* pTrack, char** ppszHex)
{
    uint32_t ui32Size = 0;
    MP4Err err = pTrack->GetDecoderConfigSize(1, &ui32Size);
    if (err == MP4ErrNotAvailable) {
        return FormatConfigHex(nullptr, 0, ppszHex);
    }
    MP4_RETURN_IF_FAILED(err);
    uint8_t* pConfig = nullptr;
    if (ui32Size > 0) {
        pConfig = new (std::nothrow) uint8_t[ui32Size];
        if (pConfig == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    uint32_t ui32Read = 0;
    err = pTrack->GetDecoderConfig(1, ui32Size, &ui32Read, pConfig);
    if (err == MP4ErrNone) {
        err = FormatConfigHex(pConfig, ui32Read, ppszHex);
    }
    delete[] pConfig;
    return err;
}

// Frames per 1000 seconds over the track's decode times; 0 when fewer than
// two samples or no time between them say it.
MP4Err MilliFrameRate(CMp4TrackImpl* pTrack, uint64_t* pui64Rate)
{
    *pui64Rate = 0;
    uint32_t ui32Count = 0, ui32TimeScale = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetSampleCount(&ui32Count));
    MP4_RETURN_IF_FAILED(pTrack->GetTimeScale(&ui32TimeScale));
    if (ui32Count < 2) {
        return MP4ErrNone;
    }
    uint64_t ui64First = 0, ui64Last = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetSampleDecodeTime(1, &ui64First));
    MP4_RETURN_IF_FAILED(pTrack->GetSampleDecodeTime(ui32Count, &ui64Last));
    if (ui64Last <= ui64First) {
        return MP4ErrNone;
    }
    *pui64Rate = uint64_t(ui32Count - 1) * ui32TimeScale * 1000 / (ui64Last - ui64First);
    return MP4ErrNone;
}

}  // namespace

MP4Err CMp4RtpHintTrackImpl::BuildSdpMediaDescription(uint32_t ui32MediaTrackId,
                                                      CHintTrackInfoBox* pHintInfo)
{
    if (pHintInfo == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    CMp4Track* pOpened = nullptr;
    MP4_RETURN_IF_FAILED(m_pFile->GetTrack(ui32MediaTrackId, &pOpened));
    CMp4TrackImpl* pTrack = static_cast<CMp4TrackImpl*>(pOpened);

    MP4TrackType iType = MP4TrackTypeUnknown;
    MP4CodecType iCodec = MP4CodecUnknown;
    RtpPayloadFormat iFormat = RtpPayloadMp4vEs;
    char* pszHex = nullptr;
    char* pszText = nullptr;
    MP4Err err = pTrack->GetMediaType(&iType);
    if (err == MP4ErrNone) {
        err = pTrack->GetCodecType(&iCodec);
        if (err == MP4ErrNotAvailable) {
            err = MP4ErrInvalidState;
        }
    }
    if (err == MP4ErrNone) {
        err = PayloadFormatOfCodec(iCodec, &iFormat);
    }
    if (err == MP4ErrNone) {
        err = ConfigHexOfTrack(pTrack, &pszHex);
    }
    if (err == MP4ErrNone) {
        SdpMediaFields fields = {};
        fields.ui32PayloadType = m_ui8PayloadType;
        fields.ui32ClockRate = m_ui32RtpClockRate;
        fields.ui32HintTrackId = m_ui32TrackId;
        fields.ui32MediaTrackId = ui32MediaTrackId;
        fields.pszConfigHex = pszHex;
        uint16_t ui16Width = 0, ui16Height = 0;
        if (iType == MP4TrackTypeVideo &&
            pTrack->GetVideoSize(&ui16Width, &ui16Height) != MP4ErrNone) {
            ui16Width = 352;
            ui16Height = 288;
        }
        fields.i16Width = int16_t(ui16Width);
        fields.i16Height = int16_t(ui16Height);
        if (iType != MP4TrackTypeAudio && iType != MP4TrackTypeVideo) {
            err = MP4ErrInvalidState;
        } else if (iFormat == RtpPayloadMpeg4Generic) {
            err = FormatAudioMediaDescription(fields, &pszText);
        } else if (iFormat == RtpPayloadMp4vEs) {
            err = FormatVideoMediaDescription(fields, &pszText);
        } else if (iFormat == RtpPayloadH263) {
            uint64_t ui64Rate = 0;
            err = MilliFrameRate(pTrack, &ui64Rate);
            fields.ui32Level = H263Level(ui16Width, ui16Height, ui64Rate);
            if (err == MP4ErrNone) {
                err = FormatH263MediaDescription(fields, &pszText);
            }
        } else {
            fields.bWideband = iFormat == RtpPayloadAmrWb ? 1 : 0;
            err = FormatAmrMediaDescription(fields, &pszText);
        }
    }
    delete[] pszHex;
    MP4Err releaseErr = m_pFile->ReleaseTrack(pTrack);
    if (err == MP4ErrNone) {
        err = releaseErr;
    }
    if (err == MP4ErrNone) {
        err = pHintInfo->AddTrackSdp(pszText);
    }
    delete[] pszText;
    return err;
}
