// What the RTP payload formats of H.264 (RFC 6184) and HEVC (RFC 7798) share:
// an access unit is a run of NAL units, each behind its length field in the
// sample. Each goes as a single NAL unit packet when it fits; small ones that
// follow each other are aggregated into one packet (STAP-A, AP) with a 16-bit
// size before each; one too large for a packet is fragmented (FU-A, FU) behind
// a fragmentation header that stands for the NAL unit header, which is left
// out. One hint sample per access unit; the marker bit is set on its last
// packet. The formats differ only in their headers and in their SDP.
#ifndef MP4KIT_NALUNITFORMAT_H
#define MP4KIT_NALUNITFORMAT_H

#include <initializer_list>
#include <vector>

#include "PayloadFormat.h"

class CNalConfigurationBox;

class CNalUnitFormat : public CRtpPayloadFormat {
public:
    ~CNalUnitFormat() override;

    uint32_t ClockRate() const override { return kRtpVideoClockRate; }
    // The NAL length size of the decoder configuration.
    MP4Err Prepare(CMp4TrackImpl* pTrack) override;
    // Every length field must leave its NAL unit inside the sample, and every
    // NAL unit must hold at least its header.
    MP4Err CheckSample(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size,
                       uint32_t ui32MaxPacketSize) override;
    MP4Err AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                     uint64_t ui64RtpTime) override;
    // A sample's digest: per NAL unit its offset and size (32 bits each) and
    // its header bytes.
    bool DigestsSamples() const override { return true; }
    MP4Err DigestSample(const uint8_t* pBytes, uint32_t ui32Size,
                        std::vector<uint8_t>* pDigest) const override;

    // One NAL unit of the sample being sent: where it starts, its size and
    // its header (HEVC's two bytes, H.264's first).
    struct NalUnit {
        uint32_t ui32Offset;
        uint32_t ui32Size;
        uint8_t aui8Header[2];
    };

protected:
    CNalUnitFormat(uint32_t ui32NalHeaderSize, uint32_t ui32AggregateHeaderSize,
                   uint32_t ui32FragmentHeaderSize);

    // A new, empty configuration record of the codec.
    virtual CNalConfigurationBox* NewConfiguration() const = 0;
    // The aggregation packet's header for the units.
    virtual void AggregateHeader(const NalUnit* pUnits, uint32_t ui32Count,
                                 uint8_t* pHeader) const = 0;
    // The fragmentation headers of the first, a middle and the last fragment
    // of a NAL unit that begins with pNalHeader.
    virtual void FragmentHeaders(const uint8_t* pNalHeader, uint8_t* pFirst, uint8_t* pMiddle,
                                 uint8_t* pLast) const = 0;

    // The track's configuration record (sample description 1), a new box
    // that the caller deletes.
    MP4Err ReadConfiguration(CMp4TrackImpl* pTrack, CNalConfigurationBox** ppConfiguration) const;

private:
    // The NAL units of the bytes; MP4ErrInvalidValue for a length field that
    // leaves the sample or a unit shorter than its header.
    MP4Err FindNalUnits(const uint8_t* pBytes, uint32_t ui32Size,
                        std::vector<NalUnit>* pUnits) const;
    // The units of sample n, from its digest.
    MP4Err LoadUnits(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size);
    MP4Err WriteRun(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32First,
                    uint32_t ui32Count);
    MP4Err WriteFragments(CHintSampleWriter* pWriter, uint32_t ui32Sample, const NalUnit& unit);

    const uint32_t m_ui32NalHeaderSize;
    const uint32_t m_ui32AggregateHeaderSize;
    const uint32_t m_ui32FragmentHeaderSize;
    uint32_t m_ui32LengthSize = 4;
    std::vector<NalUnit> m_units;
};

// The NAL units of the lists in order, each in Base64, separated by commas
// (the form of the sprop parameters); an empty text for none. The caller
// releases the text with delete[].
class CNalUnitList;
MP4Err Base64NalUnits(std::initializer_list<CNalUnitList*> lists, char** ppszText);

#endif
