/*
 * Turns a media track's properties into SDP text and hands that text to the hint track's info box.
 * BuildSdpMediaDescription drives the work: it opens the media track, picks a payload format by
 * codec, gets the decoder configuration as hex, fills an SdpMediaFields and lets the format
 * produce the text. PrintSdpText and FormatConfigHex are the shared helpers that allocate the
 * strings. Both null the output pointer before the work that can fail, so after such a failure the
 * caller holds no stale pointer.
 */
#include "Sdp.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "../file/Mp4FileImpl.h"
#include "../storage/Storage.h"
#include "../track/Mp4TrackImpl.h"
#include "HintBoxes.h"
#include "PayloadFormat.h"
#include "RtpHintTrackImpl.h"

MP4Err PrintSdpText(const SdpMediaFields& fields, char** ppszText, const char* pszTemplate, ...)
{
    if (ppszText == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *ppszText = nullptr;
    if (fields.pszConfigHex == nullptr || pszTemplate == nullptr) {
        return MP4ErrInvalidParameter;
    }
    va_list args;
    va_start(args, pszTemplate);
    va_list measure;
    // Formatting runs twice, first to measure and then to write. The first vsnprintf uses up its
    // va_list, so it gets a copy and args stays fresh for the second.
    va_copy(measure, args);
    int iLength = vsnprintf(nullptr, 0, pszTemplate, measure);
    va_end(measure);
    char* pszText = nullptr;
    MP4Err err = MP4ErrNone;
    if (iLength < 0) {
        err = MP4ErrInvalidParameter;
    } else {
        pszText = new (std::nothrow) char[size_t(iLength) + 1];
        if (pszText == nullptr) {
            err = MP4ErrOutOfMemory;
        } else if (vsnprintf(pszText, size_t(iLength) + 1, pszTemplate, args) != iLength) {
            // The buffer was sized from the first pass, so a different length now means the text
            // can't be relied on; it is freed below and not returned.
            err = MP4ErrInvalidState;
        }
    }
    va_end(args);
    if (err != MP4ErrNone) {
        delete[] pszText;
        return err;
    }
    *ppszText = pszText;
    return MP4ErrNone;
}

MP4Err FormatConfigHex(const uint8_t* pConfig, uint32_t ui32Size, char** ppszHex)
{
    if (ppszHex == nullptr || (pConfig == nullptr && ui32Size > 0)) {
        return MP4ErrInvalidParameter;
    }
    *ppszHex = nullptr;
    // Keeps 2 * ui32Size + 1 within 32 bits: the largest size allowed, 0x7FFFFFFF, gives exactly
    // 0xFFFFFFFF.
    if (ui32Size > (0xFFFFFFFFu - 1) / 2) {
        return MP4ErrInvalidParameter;
    }
    char* pszHex = new (std::nothrow) char[2 * ui32Size + 1];
    if (pszHex == nullptr) {
        return MP4ErrOutOfMemory;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < ui32Size; ++i) {
        // High nibble first: the byte 0x4D becomes "4D".
        pszHex[2 * i] = kDigits[pConfig[i] >> 4];
        pszHex[2 * i + 1] = kDigits[pConfig[i] & 0x0F];
    }
    pszHex[2 * ui32Size] = '\0';
    *ppszHex = pszHex;
    return MP4ErrNone;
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
        // A missing configuration is not an error here. It yields an allocated empty string
        // instead of null, because PrintSdpText rejects a null pszConfigHex.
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
        // Converts the count actually read, not the size asked for.
        err = FormatConfigHex(pConfig, ui32Read, ppszHex);
    }
    delete[] pConfig;
    return err;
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
    CRtpPayloadFormat* pFormat = nullptr;
    char* pszHex = nullptr;
    char* pszText = nullptr;
    // From here on errors are collected in err instead of returned, since the opened track, the
    // format and both strings must be released on every path.
    MP4Err err = pTrack->GetMediaType(&iType);
    if (err == MP4ErrNone) {
        err = pTrack->GetCodecType(&iCodec);
        if (err == MP4ErrNotAvailable) {
            // A track without a codec type can't be described, so this is reported as a failure
            // and not as an absent optional item.
            err = MP4ErrInvalidState;
        }
    }
    if (err == MP4ErrNone) {
        err = CreatePayloadFormat(iCodec, &pFormat);
    }
    if (err == MP4ErrNone) {
        err = ConfigHexOfTrack(pTrack, &pszHex);
    }
    if (err == MP4ErrNone) {
        // Zeroes the codec-specific fields too; level, wideband and channels are not set in this
        // function.
        SdpMediaFields fields = {};
        fields.ui32PayloadType = m_ui8PayloadType;
        fields.ui32ClockRate = m_ui32RtpClockRate;
        fields.ui32HintTrackId = m_ui32TrackId;
        fields.ui32MediaTrackId = ui32MediaTrackId;
        fields.pszConfigHex = pszHex;
        uint16_t ui16Width = 0, ui16Height = 0;
        if (iType == MP4TrackTypeVideo &&
            pTrack->GetVideoSize(&ui16Width, &ui16Height) != MP4ErrNone) {
            // A video track whose size can't be read is described as 352x288 instead of failing;
            // for audio both values stay 0.
            ui16Width = 352;
            ui16Height = 288;
        }
        fields.i16Width = int16_t(ui16Width);
        fields.i16Height = int16_t(ui16Height);
        if (iType != MP4TrackTypeAudio && iType != MP4TrackTypeVideo) {
            err = MP4ErrInvalidState;
        } else {
            err = pFormat->MediaDescription(pTrack, fields, &pszText);
        }
    }
    delete pFormat;
    delete[] pszHex;
    MP4Err releaseErr = m_pFile->ReleaseTrack(pTrack);
    if (err == MP4ErrNone) {
        // A release failure is reported only if nothing failed earlier, so the first error wins.
        // It also keeps the text from being added.
        err = releaseErr;
    }
    if (err == MP4ErrNone) {
        err = pHintInfo->AddTrackSdp(pszText);
    }
    delete[] pszText;
    return err;
}
