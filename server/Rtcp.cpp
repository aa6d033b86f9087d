/*
 * Writes and reads RTCP compound packets, and works out the NTP times and payload sizes that
 * sender reports need. Writing goes packet by packet into one vector: a header with an empty
 * length, the fields in network byte order, then the length filled in once the size is known.
 * Reading walks the compound by those lengths and collects into local lists, which reach the
 * caller only when the whole compound has passed.
 */
#include "Rtcp.h"

#include <chrono>

namespace {

constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kReceiverReport = 201;
constexpr uint8_t kSourceDescription = 202;
constexpr uint8_t kBye = 203;
constexpr uint8_t kCname = 1;

// Highest byte first, as network order asks. The casts drop the upper bits, which Put32 relies on
// for its low half.
void Put16(std::vector<uint8_t>* p, uint32_t v)
{
    p->push_back(uint8_t(v >> 8));
    p->push_back(uint8_t(v));
}

void Put32(std::vector<uint8_t>* p, uint32_t v)
{
    Put16(p, v >> 16);
    Put16(p, v);
}

uint32_t Get32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The first byte (version 2, no padding, the count) and the type; the length
// in 32-bit words less one is filled in by EndPacket.
size_t BeginPacket(std::vector<uint8_t>* p, uint8_t ui8Count, uint8_t ui8Type)
{
    size_t nStart = p->size();
    p->push_back(uint8_t(0x80 | (ui8Count & 0x1F)));
    p->push_back(ui8Type);
    Put16(p, 0);
    return nStart;
}

// The packet must already be a multiple of 4 bytes long. A sender report of 28 bytes gives 28 / 4
// - 1 = 6.
void EndPacket(std::vector<uint8_t>* p, size_t nStart)
{
    uint32_t ui32Words = uint32_t((p->size() - nStart) / 4 - 1);
    (*p)[nStart + 2] = uint8_t(ui32Words >> 8);
    (*p)[nStart + 3] = uint8_t(ui32Words);
}

}  // namespace

void BuildRtcpSenderReport(const CRtcpSenderInfo& info, const std::string& strCname, bool bBye,
                           std::vector<uint8_t>* pPacket)
{
    pPacket->clear();
    // Sender report without report blocks: this side receives nothing.
    size_t nStart = BeginPacket(pPacket, 0, kSenderReport);
    Put32(pPacket, info.ui32Ssrc);
    Put32(pPacket, uint32_t(info.ui64NtpTime >> 32));
    Put32(pPacket, uint32_t(info.ui64NtpTime));
    Put32(pPacket, info.ui32RtpTime);
    Put32(pPacket, info.ui32PacketCount);
    Put32(pPacket, info.ui32OctetCount);
    EndPacket(pPacket, nStart);

    // One chunk: the source, its CNAME item, the end of the item list, and
    // zeros to the next 32-bit boundary.
    nStart = BeginPacket(pPacket, 1, kSourceDescription);
    Put32(pPacket, info.ui32Ssrc);
    // The length of an item is a single byte, so a longer name is cut to 255 bytes.
    size_t nName = strCname.size() > 255 ? 255 : strCname.size();
    pPacket->push_back(kCname);
    pPacket->push_back(uint8_t(nName));
    pPacket->insert(pPacket->end(), strCname.begin(), strCname.begin() + ptrdiff_t(nName));
    pPacket->push_back(0);
    // One zero always ends the items, and more follow only if needed. The name "ab" brings the
    // packet to 4 + 4 + 2 + 2 + 1 = 13 bytes, so three more make 16; with "a" it is 12 already.
    while ((pPacket->size() - nStart) % 4 != 0) {
        pPacket->push_back(0);
    }
    EndPacket(pPacket, nStart);

    if (bBye) {
        nStart = BeginPacket(pPacket, 1, kBye);
        Put32(pPacket, info.ui32Ssrc);
        EndPacket(pPacket, nStart);
    }
}

bool ParseRtcpCompound(const uint8_t* pData, size_t nSize, std::vector<CRtcpReportBlock>* pBlocks,
                       std::vector<uint32_t>* pByeSources)
{
    std::vector<CRtcpReportBlock> blocks;
    std::vector<uint32_t> byes;
    size_t nAt = 0;
    if (pData == nullptr || nSize < 4) {
        return false;
    }
    while (nAt < nSize) {
        // Each step advances by a length that was checked against the rest, so nAt never passes
        // nSize and this subtraction cannot wrap.
        if (nSize - nAt < 4) {
            return false;
        }
        const uint8_t* p = pData + nAt;
        uint8_t ui8Count = p[0] & 0x1F;
        uint8_t ui8Type = p[1];
        // The field holds 32-bit words less one: a value of 6 means 28 bytes. The result is at
        // least 4, so the walk always moves forward.
        size_t nLength = (size_t((uint32_t(p[2]) << 8) | p[3]) + 1) * 4;
        if ((p[0] >> 6) != 2 || nLength > nSize - nAt) {
            return false;
        }
        // Padding may only end the last packet of the compound.
        if ((p[0] & 0x20) && nAt + nLength != nSize) {
            return false;
        }
        if (ui8Type == kSenderReport || ui8Type == kReceiverReport) {
            // The report blocks start after the header and the reporter's SSRC (8 bytes), and in a
            // sender report after 20 more bytes of sender information.
            size_t nFixed = ui8Type == kSenderReport ? 28 : 8;
            // Checked before any field is read. A receiver report with 2 blocks needs 8 + 2 * 24 =
            // 56 bytes.
            if (nLength < nFixed + size_t(ui8Count) * 24) {
                return false;
            }
            uint32_t ui32Reporter = Get32(p + 4);
            for (uint8_t i = 0; i < ui8Count; ++i) {
                const uint8_t* b = p + nFixed + size_t(i) * 24;
                CRtcpReportBlock block;
                block.ui32ReporterSsrc = ui32Reporter;
                block.ui32SourceSsrc = Get32(b);
                block.ui8FractionLost = b[4];
                uint32_t ui32Lost = (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
                // 24-bit two's complement.
                block.i32CumulativeLost =
                    (ui32Lost & 0x800000) ? int32_t(ui32Lost) - 0x1000000 : int32_t(ui32Lost);
                block.ui32HighestSequence = Get32(b + 8);
                block.ui32Jitter = Get32(b + 12);
                block.ui32LastSenderReport = Get32(b + 16);
                block.ui32DelaySinceLastSenderReport = Get32(b + 20);
                blocks.push_back(block);
            }
        } else if (ui8Type == kBye) {
            if (nLength < 4 + size_t(ui8Count) * 4) {
                return false;
            }
            for (uint8_t i = 0; i < ui8Count; ++i) {
                byes.push_back(Get32(p + 4 + size_t(i) * 4));
            }
        }
        // Packets of other types are passed over by their length alone.
        nAt += nLength;
    }
    // Appended, not replaced: whatever the caller's vectors already hold stays.
    pBlocks->insert(pBlocks->end(), blocks.begin(), blocks.end());
    pByeSources->insert(pByeSources->end(), byes.begin(), byes.end());
    return true;
}

uint64_t NtpTimeFromUnixSeconds(double dSeconds)
{
    // 70 years, 17 of them leap years, lie between 1900 and 1970.
    constexpr double kNtpEpochOffset = 2208988800.0;
    double dNtp = dSeconds + kNtpEpochOffset;
    uint64_t ui64Seconds = uint64_t(dNtp);
    // The fraction of a second in units of 2^-32. The Unix time 0.5 gives 2208988800 in the high
    // half and 0x80000000 in the low. At this size a double resolves about half a microsecond, so
    // the lowest bits carry no information.
    uint64_t ui64Fraction = uint64_t((dNtp - double(ui64Seconds)) * 4294967296.0);
    // Keeps the fraction within its 32 bits, so that it cannot spill into the seconds when the two
    // are joined.
    if (ui64Fraction > 0xFFFFFFFFu) {
        ui64Fraction = 0xFFFFFFFFu;
    }
    return (ui64Seconds << 32) | ui64Fraction;
}

uint32_t RtpPayloadSize(const uint8_t* pPacket, uint32_t ui32Size)
{
    if (pPacket == nullptr || ui32Size < 12) {
        return 0;
    }
    // The low four bits count the CSRC entries of 4 bytes each. The sum is kept in 64 bits so that
    // no length in the packet can wrap it.
    uint64_t ui64Header = 12 + 4 * uint64_t(pPacket[0] & 0x0F);
    if (pPacket[0] & 0x10) {
        if (ui64Header + 4 > ui32Size) {
            return 0;
        }
        const uint8_t* pExtension = pPacket + ui64Header;
        // The extension has 4 bytes of its own and then the number of words it states. With 2 CSRC
        // entries and an extension of 1 word, the header is 12 + 8 + 8 = 28 bytes.
        ui64Header += 4 + 4 * ((uint64_t(pExtension[2]) << 8) | pExtension[3]);
    }
    // The last byte of a padded packet tells how many padding bytes there are, itself included.
    uint64_t ui64Padding = (pPacket[0] & 0x20) ? pPacket[ui32Size - 1] : 0;
    if (ui64Header + ui64Padding > ui32Size) {
        return 0;
    }
    return uint32_t(ui32Size - ui64Header - ui64Padding);
}

uint64_t NtpTimeNow()
{
    return NtpTimeFromUnixSeconds(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}
