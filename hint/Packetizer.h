// The RTP payload formats that hint tracks are cut into, one per codec:
// MPEG-4 video one frame per packet (RFC 3016); AAC in the MPEG-4 generic
// format's high bit-rate mode (RFC 3640), whose packets start with an AU
// header section of 16-bit AU headers (13 bits of access unit size, 3 bits of
// index (delta)); H.263 one picture per hint sample behind a 2-byte payload
// header ("H263-1998", RFC 4629); and AMR and AMR-WB speech frames in the
// octet-aligned mode of RFC 4867, behind a mode request byte and a table of
// contents with one entry per frame.
#ifndef MP4KIT_PACKETIZER_H
#define MP4KIT_PACKETIZER_H

#include <stdint.h>

#include "../interface/Mp4Types.h"

enum RtpPayloadFormat {
    RtpPayloadMp4vEs = 0,
    RtpPayloadMpeg4Generic = 1,
    RtpPayloadH263 = 2,
    RtpPayloadAmr = 3,
    RtpPayloadAmrWb = 4,
};

// One piece of a packet's payload: a range of a media sample (an access
// unit, a picture or the speech bits of a frame) and, for AMR, the frame's
// table of contents entry.
struct RtpPacketUnit {
    uint32_t ui32Sample = 0;
    uint32_t ui32Offset = 0;
    uint32_t ui32Length = 0;
    uint8_t ui8Toc = 0;
};

// The payload format of a codec; MP4ErrInvalidState for a codec that has
// none here.
MP4Err PayloadFormatOfCodec(MP4CodecType iCodec, RtpPayloadFormat* piFormat);

// The clock that the format prescribes, or 0 for one that runs on the
// client's rate or else on the media's own time scale (AAC).
uint32_t FixedClockRate(RtpPayloadFormat iFormat);

// The clock of MPEG-4 video and H.263 over RTP.
constexpr uint32_t kRtpVideoClockRate = 90000;
// An AU header carries sizes below this.
constexpr uint32_t kAuSizeLimit = 8192;
// The AU-headers-length field and one AU header.
constexpr uint32_t kAuHeaderSectionSize = 4;
// The most access units one packet carries.
constexpr uint32_t kMaxAusPerPacket = 16;

// One AU header: the size in the high 13 bits, the index (delta) in the low 3.
inline void PackAuHeader(uint32_t ui32Size, uint32_t ui32IndexDelta, uint8_t* pOut)
{
    pOut[0] = uint8_t(ui32Size >> 5);
    pOut[1] = uint8_t(((ui32Size << 3) & 0xF8) | (ui32IndexDelta & 0x07));
}

// The H.263 payload header: no VRC, no extra picture header. The P bit
// (0x04 in the first byte) stands for the two zero bytes of a picture start
// code, which are then left out of the payload.
constexpr uint32_t kH263HeaderSize = 2;
constexpr uint8_t kH263PictureStart = 0x04;

// The packets of AMR begin with the codec mode request: 15, none.
constexpr uint8_t kAmrNoModeRequest = 0xF0;
// A table of contents entry: F (another frame follows), frame type, Q.
constexpr uint8_t kAmrFollowBit = 0x80;
constexpr uint8_t kAmrTocMask = 0x7C;
// Frames of 20 ms; one packet carries at most 10 of them (200 ms), so that a
// lost packet loses little speech.
constexpr uint32_t kAmrFramesPerSecond = 50;
constexpr uint32_t kMaxAmrFramesPerPacket = 10;

// The speech bytes behind the one-byte header of an AMR frame of the given
// type (0 for no data and lost speech); false for the types that RFC 4867
// reserves (AMR 9-14, AMR-WB 10-13), whose frames receivers discard.
bool AmrSpeechSize(bool bWideband, uint32_t ui32FrameType, uint32_t* pui32Size);

// The level (profile 0) of an H.263 stream with the picture size and frame
// rate (in frames per 1000 seconds; 0 when not known), as the levels of
// ITU-T H.263 Annex X bound them.
uint32_t H263Level(uint32_t ui32Width, uint32_t ui32Height, uint64_t ui64MilliFramesPerSecond);

#endif
