#include "H263Format.h"

#include <stdio.h>

#include "../storage/Storage.h"
#include "../track/Mp4TrackImpl.h"
#include "Sdp.h"

namespace {

// 3GPP streaming: the picture size twice, as clients look for either line.
const char kH263Template[] =
    "m=video 0 RTP/AVP %u\r\n"
    "a=rtpmap:%u H263-1998/%u\r\n"
    "a=control:trackID=%u\r\n"
    "a=cliprect:0,0,%d,%d\r\n"
    "a=framesize:%u %d-%d\r\n"
    "a=fmtp:%u profile=0;level=%u\r\n";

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

// A picture without bytes has nothing to send; one that does not begin with
// the zero bytes of a start code is sent whole, without the P bit.
MP4Err CH263Format::AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                              uint64_t ui64RtpTime)
{
    if (ui32Size == 0) {
        return MP4ErrNone;
    }
    uint8_t aui8First[kH263HeaderSize] = {0, 0};
    const uint8_t aui8Next[kH263HeaderSize] = {0, 0};
    uint32_t ui32Offset = 0;
    const uint8_t* pDigest = nullptr;
    uint32_t ui32DigestSize = 0;
    MP4_RETURN_IF_FAILED(
        SampleDigest(pWriter->MediaTrack(), ui32Sample, ui32Size, &pDigest, &ui32DigestSize));
    if (ui32DigestSize == 1 && pDigest[0] == 1 && ui32Size >= 2) {
        aui8First[0] = kH263PictureStart;
        ui32Offset = 2;
    }
    if (pWriter->MaxPacketSize() <= kH263HeaderSize) {
        return MP4ErrInvalidParameter;
    }
    // At least one packet: a picture of nothing but the two zero bytes is
    // its payload header alone.
    MP4_RETURN_IF_FAILED(pWriter->BeginSample(ui32Sample, ui64RtpTime));
    MP4_RETURN_IF_FAILED(pWriter->AddFragments(ui32Sample, ui32Offset, ui32Size, kH263HeaderSize,
                                               aui8First, aui8Next, aui8Next));
    return pWriter->EndSample(1);
}

MP4Err CH263Format::DigestSample(const uint8_t* pBytes, uint32_t ui32Size,
                                 std::vector<uint8_t>* pDigest) const
{
    pDigest->assign(1, ui32Size >= 2 && pBytes[0] == 0 && pBytes[1] == 0 ? 1 : 0);
    return MP4ErrNone;
}

MP4Err CH263Format::MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                                     char** ppszText)
{
    uint64_t ui64Rate = 0;
    MP4_RETURN_IF_FAILED(MilliFrameRate(pTrack, &ui64Rate));
    SdpMediaFields withLevel = fields;
    withLevel.ui32Level =
        H263Level(uint16_t(fields.i16Width), uint16_t(fields.i16Height), ui64Rate);
    return FormatH263MediaDescription(withLevel, ppszText);
}

uint32_t H263Level(uint32_t ui32Width, uint32_t ui32Height, uint64_t ui64MilliFramesPerSecond)
{
    // Without a known rate, the lowest level that has the picture size.
    const uint64_t ui64Rate = ui64MilliFramesPerSecond;
    const bool bKnown = ui64Rate > 0;
    if (ui32Width <= 176 && ui32Height <= 144) {
        if (!bKnown || ui64Rate <= 15000) {
            return 10;
        }
        return ui64Rate <= 30000 ? 20 : 50;
    }
    if (ui32Width <= 352 && ui32Height <= 288) {
        if (!bKnown || ui64Rate <= 15000) {
            return 20;
        }
        if (ui64Rate <= 30000) {
            return 30;
        }
        return 50;
    }
    if (ui32Width <= 720 && ui32Height <= 288) {
        return 60;
    }
    return 70;
}

MP4Err FormatH263MediaDescription(const SdpMediaFields& fields, char** ppszText)
{
    return PrintSdpText(fields, ppszText, kH263Template, fields.ui32PayloadType,
                        fields.ui32PayloadType, fields.ui32ClockRate, fields.ui32HintTrackId,
                        int(fields.i16Height), int(fields.i16Width), fields.ui32PayloadType,
                        int(fields.i16Width), int(fields.i16Height), fields.ui32PayloadType,
                        fields.ui32Level);
}
