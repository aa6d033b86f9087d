// The RTCP packets of a sender (RFC 3550): sender reports with the source
// description that must accompany them, the BYE that ends a stream, and the
// receiver reports that come back.
#ifndef MP4KIT_RTCP_H
#define MP4KIT_RTCP_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct CRtcpSenderInfo {
    uint32_t ui32Ssrc = 0;
    uint64_t ui64NtpTime = 0;  // seconds since 1900 in the high 32 bits, fraction in the low
    uint32_t ui32RtpTime = 0;  // the RTP timestamp of the same instant
    uint32_t ui32PacketCount = 0;
    uint32_t ui32OctetCount = 0;  // payload bytes, RTP headers left out
};

// A compound packet: the sender report, an SDES with the CNAME, and with
// bBye a BYE for the same source.
void BuildRtcpSenderReport(const CRtcpSenderInfo& info, const std::string& strCname, bool bBye,
                           std::vector<uint8_t>* pPacket);

// One report block of a receiver (or sender) report.
struct CRtcpReportBlock {
    uint32_t ui32ReporterSsrc = 0;
    uint32_t ui32SourceSsrc = 0;  // whose packets it reports on
    uint8_t ui8FractionLost = 0;
    int32_t i32CumulativeLost = 0;
    uint32_t ui32HighestSequence = 0;  // extended highest sequence number received
    uint32_t ui32Jitter = 0;
    uint32_t ui32LastSenderReport = 0;
    uint32_t ui32DelaySinceLastSenderReport = 0;
};

// The report blocks of a compound packet, and the sources that say BYE.
// False, with nothing taken, when the packet is not valid RTCP: version 2
// throughout and lengths that add up to the size.
bool ParseRtcpCompound(const uint8_t* pData, size_t nSize, std::vector<CRtcpReportBlock>* pBlocks,
                       std::vector<uint32_t>* pByeSources);

// The NTP form of a time given in seconds since 1970, and of now.
uint64_t NtpTimeFromUnixSeconds(double dSeconds);
uint64_t NtpTimeNow();

// The payload bytes of an RTP packet: the packet less its header, CSRC
// list, extension and padding (0 for a packet too short to hold them).
uint32_t RtpPayloadSize(const uint8_t* pPacket, uint32_t ui32Size);

#endif
