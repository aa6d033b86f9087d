/*
 * Reads the AAC units of RTP packets and rebuilds packets without their leading units. HeaderSize
 * finds where the payload starts and UnitSizes reads the unit sizes from there; counting and
 * dropping both go through this pair, so a packet that counts as 0 units cannot be shortened
 * either. Whether a stream has this layout is decided beforehand from its media description.
 */
#include "AacUnits.h"

#include <ctype.h>
#include <string.h>

namespace {

constexpr uint32_t kRtpHeaderSize = 12;

std::string Lower(std::string s)
{
    for (char& c : s) {
        c = char(tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The header of an RTP packet: 12 bytes, the CSRCs and an extension.
uint32_t HeaderSize(const uint8_t* p, uint32_t ui32Size)
{
    if (ui32Size < kRtpHeaderSize || (p[0] & 0x20) != 0) {
        return 0;  // padding is not taken apart
    }
    // Each CSRC takes four bytes, and an extension takes four plus its length in 32-bit words: two
    // CSRCs and a one-word extension give 12 + 8 + 4 + 4 = 28.
    uint32_t ui32Header = kRtpHeaderSize + 4 * uint32_t(p[0] & 0x0F);
    if ((p[0] & 0x10) != 0) {
        if (ui32Size < ui32Header + 4) {
            return 0;
        }
        ui32Header += 4 + 4 * ((uint32_t(p[ui32Header + 2]) << 8) | p[ui32Header + 3]);
    }
    return ui32Header <= ui32Size ? ui32Header : 0;
}

// The sizes of the units of a packet whose payload starts at ui32Header;
// false unless they fill the payload exactly.
bool UnitSizes(const uint8_t* p, uint32_t ui32Size, uint32_t ui32Header,
               std::vector<uint32_t>* pSizes)
{
    if (ui32Header == 0 || ui32Size < ui32Header + 2) {
        return false;
    }
    uint32_t ui32Bits = (uint32_t(p[ui32Header]) << 8) | p[ui32Header + 1];
    if (ui32Bits % 16 != 0 || ui32Bits == 0) {
        return false;
    }
    uint32_t ui32Count = ui32Bits / 16;
    uint32_t ui32Data = ui32Header + 2 + 2 * ui32Count;
    if (ui32Data > ui32Size) {
        return false;
    }
    uint64_t ui64Total = 0;
    pSizes->clear();
    for (uint32_t i = 0; i < ui32Count; ++i) {
        const uint8_t* pAu = p + ui32Header + 2 + 2 * i;
        // The size is the upper 13 bits: bytes 0x0B and 0xB8 give 352 + 23 = 375.
        pSizes->push_back((uint32_t(pAu[0]) << 5) | (pAu[1] >> 3));
        ui64Total += pSizes->back();
    }
    // The header of a fragment gives the size of the whole unit, which is more than the packet
    // holds, so the sum does not match.
    return ui64Total == ui32Size - ui32Data;
}

}  // namespace

bool IsAacHbr(const std::string& strMediaSdp)
{
    size_t nAt = Lower(strMediaSdp).find("a=fmtp:");
    if (nAt == std::string::npos) {
        return false;
    }
    // Lower keeps the length of the text, so an offset found in the lowered copy also fits the
    // original. Only the first fmtp line is looked at.
    std::string strLine = Lower(strMediaSdp.substr(nAt, strMediaSdp.find('\n', nAt) - nAt));
    std::string strFlat;
    for (char c : strLine) {
        if (c != ' ' && c != '\r') {
            strFlat += c;
        }
    }
    // The added semicolon lets the last parameter match like the others; the one in each pattern
    // keeps 130 from passing for 13.
    strFlat += ';';
    // Naming one of these is enough to be refused, whatever its value.
    for (const char* pszField :
         {"constantsize=", "constantduration=", "ctsdeltalength=", "dtsdeltalength=",
          "randomaccessindication=", "streamstateindication=", "auxiliarydatasizelength="}) {
        if (strFlat.find(pszField) != std::string::npos) {
            return false;
        }
    }
    return strFlat.find("mode=aac-hbr;") != std::string::npos &&
           strFlat.find("sizelength=13;") != std::string::npos &&
           strFlat.find("indexlength=3;") != std::string::npos &&
           strFlat.find("indexdeltalength=3;") != std::string::npos;
}

uint32_t AacUnitCount(const uint8_t* pPacket, uint32_t ui32Size)
{
    std::vector<uint32_t> sizes;
    return UnitSizes(pPacket, ui32Size, HeaderSize(pPacket, ui32Size), &sizes)
               ? uint32_t(sizes.size())
               : 0;
}

bool DropLeadingAacUnits(const uint8_t* pPacket, uint32_t ui32Size, uint32_t ui32Drop,
                         uint32_t ui32UnitTicks, std::vector<uint8_t>* pOut)
{
    uint32_t ui32Header = HeaderSize(pPacket, ui32Size);
    std::vector<uint32_t> sizes;
    // At least one unit has to stay. On failure pOut is left as it was.
    if (!UnitSizes(pPacket, ui32Size, ui32Header, &sizes) || ui32Drop >= sizes.size()) {
        return false;
    }
    uint32_t ui32Count = uint32_t(sizes.size());
    uint32_t ui32Skipped = 0;
    for (uint32_t i = 0; i < ui32Drop; ++i) {
        ui32Skipped += sizes[i];
    }
    const uint8_t* pData = pPacket + ui32Header + 2 + 2 * ui32Count;
    // The packet must not lie inside *pOut, which is overwritten here while the packet is still
    // being read.
    pOut->assign(pPacket, pPacket + ui32Header);
    uint32_t ui32Timestamp = (uint32_t(pOut->at(4)) << 24) | (uint32_t(pOut->at(5)) << 16) |
                             (uint32_t(pOut->at(6)) << 8) | pOut->at(7);
    // The sum wraps at 32 bits, as RTP timestamps do.
    ui32Timestamp += ui32Drop * ui32UnitTicks;
    for (int i = 0; i < 4; ++i) {
        (*pOut)[4 + size_t(i)] = uint8_t(ui32Timestamp >> (24 - 8 * i));
    }
    uint32_t ui32Left = ui32Count - ui32Drop;
    // Dropping one of three units leaves 2 * 16 = 32 bits of headers, written as 0x00 0x20.
    pOut->push_back(uint8_t((ui32Left * 16) >> 8));
    pOut->push_back(uint8_t(ui32Left * 16));
    // The first unit left has no unit before it: its header says index 0,
    // as the first header of a packet does; the others keep their deltas.
    for (uint32_t i = ui32Drop; i < ui32Count; ++i) {
        const uint8_t* pAu = pPacket + ui32Header + 2 + 2 * i;
        pOut->push_back(pAu[0]);
        pOut->push_back(i == ui32Drop ? uint8_t(pAu[1] & 0xF8) : pAu[1]);
    }
    pOut->insert(pOut->end(), pData + ui32Skipped, pPacket + ui32Size);
    return true;
}
