// The access units of AAC packets in the MPEG-4 generic format's high
// bit-rate mode (RFC 3640: a 16-bit AU-headers-length, 16-bit AU headers of
// 13 bits of size and 3 of index, then the units back to back), so that a
// stream can start with the first unit shown at its start rather than with
// the encoder's priming frame before it, as the edit list has it.
#ifndef MP4KIT_AACUNITS_H
#define MP4KIT_AACUNITS_H

#include <stdint.h>

#include <string>
#include <vector>

// Whether a media description is of that layout and nothing more (no other
// AU header fields, no auxiliary section).
bool IsAacHbr(const std::string& strMediaSdp);

// How many whole access units an RTP packet (header included) carries; 0
// when it is not whole units of that layout (a fragment of a large one).
uint32_t AacUnitCount(const uint8_t* pPacket, uint32_t ui32Size);

// The packet without its first ui32Drop units (fewer than it has), its
// timestamp moved on by as many units of ui32UnitTicks; false when the
// packet is not whole units.
bool DropLeadingAacUnits(const uint8_t* pPacket, uint32_t ui32Size, uint32_t ui32Drop,
                         uint32_t ui32UnitTicks, std::vector<uint8_t>* pOut);

#endif
