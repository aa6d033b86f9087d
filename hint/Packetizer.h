// The RTP payload formats that hint tracks are cut into: MPEG-4 video one
// frame per packet (RFC 3016), and AAC in the MPEG-4 generic format's high
// bit-rate mode (RFC 3640), whose packets start with an AU header section of
// 16-bit AU headers: 13 bits of access unit size, 3 bits of index (delta).
#ifndef MP4KIT_PACKETIZER_H
#define MP4KIT_PACKETIZER_H

#include <stdint.h>

// The clock of MPEG-4 video over RTP.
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

#endif
