/*
 * Turns each MPEG-4 visual frame into one hint sample and builds the matching SDP media text.
 * AddSample opens the sample, adds one packet or a run of fragments and closes it, keeping no
 * state between frames. The SDP side fills a single template, deriving the profile number from the
 * same hex configuration that the text carries.
 */
#include "Mp4vEsFormat.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../storage/Storage.h"
#include "RtpHintSample.h"
#include "Sdp.h"

namespace {

const char kVideoTemplate[] =
    "m=video 0 RTP/AVP %u\r\n"
    "b=AS:898\r\n"
    "a=rtpmap:%u MP4V-ES/%u\r\n"
    "a=control:trackID=%u\r\n"
    "a=cliprect:0,0,%d,%d\r\n"
    "a=fmtp:%u profile-level-id=%u; config=%s\r\n"
    "a=mpeg4-esid:%u\r\n";

// A frame is measured as if it had the AU header section of MPEG-4 generic
// packets: it goes whole while it and 4 bytes fit a packet.
const uint32_t kFrameAllowance = 4;

}  // namespace

MP4Err CMp4vEsFormat::AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                                uint64_t ui64RtpTime)
{
    MP4_RETURN_IF_FAILED(pWriter->BeginSample(ui32Sample, ui64RtpTime));
    // The sum is taken in 64 bits so that a size near the 32-bit limit cannot wrap and pass as
    // small. With a packet size of 1450, a frame of 1446 bytes goes whole and one of 1447 is
    // split.
    if (uint64_t(ui32Size) + kFrameAllowance > pWriter->MaxPacketSize()) {
        MP4_RETURN_IF_FAILED(
            pWriter->AddFragments(ui32Sample, 0, ui32Size, 0, nullptr, nullptr, nullptr));
    } else {
        CRtpPacket* pPacket = nullptr;
        MP4_RETURN_IF_FAILED(pWriter->AddPacket(&pPacket));
        MP4_RETURN_IF_FAILED(pWriter->AddMediaBytes(pPacket, ui32Sample, 0, ui32Size));
    }
    return pWriter->EndSample(1);
}

MP4Err CMp4vEsFormat::MediaDescription(CMp4TrackImpl* /*pTrack*/, const SdpMediaFields& fields,
                                       char** ppszText)
{
    return FormatVideoMediaDescription(fields, ppszText);
}

uint32_t VisualProfileLevelId(const char* pszHex)
{
    // Eight characters for the start code and two for the byte behind it.
    if (pszHex == nullptr || strlen(pszHex) < 10) {
        return 1;
    }
    if (strncmp(pszHex, "000001B0", 8) != 0 && strncmp(pszHex, "000001b0", 8) != 0) {
        return 1;
    }
    char acNumber[8];
    // "000001B0F5" gives "0xF5", so 245, which the template prints in decimal.
    snprintf(acNumber, sizeof(acNumber), "0x%c%c", pszHex[8], pszHex[9]);
    return uint32_t(strtoul(acNumber, nullptr, 16));
}

MP4Err FormatVideoMediaDescription(const SdpMediaFields& fields, char** ppszText)
{
    // The arguments must follow the template's conversions one for one: the payload type is needed
    // three times, and the height comes before the width.
    return PrintSdpText(fields, ppszText, kVideoTemplate, fields.ui32PayloadType,
                        fields.ui32PayloadType, fields.ui32ClockRate, fields.ui32HintTrackId,
                        int(fields.i16Height), int(fields.i16Width), fields.ui32PayloadType,
                        VisualProfileLevelId(fields.pszConfigHex), fields.pszConfigHex,
                        fields.ui32MediaTrackId);
}
