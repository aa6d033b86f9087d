// How the media of a hint track is cut into RTP packets. Each codec's RTP
// payload format lives in a file of its own behind CRtpPayloadFormat; the
// hint track walks its media track in decode order and hands each sample to
// the format, which describes the sample's packets through a
// CHintSampleWriter: every payload byte of the media is a Sample constructor
// pointing into the media sample, only the format's own headers are
// Immediate data. The format also names its RTP clock and writes its SDP
// media description.
#ifndef MP4KIT_PAYLOADFORMAT_H
#define MP4KIT_PAYLOADFORMAT_H

#include <stdint.h>

#include <vector>

#include "../interface/Mp4Types.h"

class CMp4TrackImpl;
class CRtpHintSample;
class CRtpPacket;
struct SdpMediaFields;

// The clock of video over RTP.
constexpr uint32_t kRtpVideoClockRate = 90000;

// The bytes of one media sample, in a buffer kept from one sample to the
// next.
class CSampleBytes {
public:
    CSampleBytes() = default;
    ~CSampleBytes() { delete[] m_pBytes; }
    CSampleBytes(const CSampleBytes&) = delete;
    CSampleBytes& operator=(const CSampleBytes&) = delete;

    // MP4ErrInvalidState when the track gives fewer or more bytes than the
    // size it claims.
    MP4Err Read(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size);
    const uint8_t* Bytes() const { return m_pBytes; }
    uint32_t Size() const { return m_ui32Size; }

private:
    uint8_t* m_pBytes = nullptr;
    uint32_t m_ui32Capacity = 0;
    uint32_t m_ui32Size = 0;
};

// The digests of a track's samples in sample order, one after the other
// (see CRtpPayloadFormat::DigestSample), and the codec they were made for.
class CSampleDigests {
public:
    explicit CSampleDigests(MP4CodecType iCodec = MP4CodecUnknown) : m_iCodec(iCodec) {}
    MP4CodecType Codec() const { return m_iCodec; }
    // The digest of the next sample.
    MP4Err Append(const uint8_t* pDigest, uint32_t ui32Size);
    uint32_t Count() const { return uint32_t(m_ends.size()); }
    // Sample n's digest; MP4ErrNotAvailable beyond the last.
    MP4Err Get(uint32_t ui32Sample, const uint8_t** ppDigest, uint32_t* pui32Size) const;
    void Clear();

private:
    MP4CodecType m_iCodec;
    std::vector<uint8_t> m_bytes;
    std::vector<uint64_t> m_ends;
};

// Builds the hint samples of one media track, one at a time, and writes each
// as the next sample of the hint track. Packets take the hint track's payload
// type and its running sequence number.
class CHintSampleWriter {
public:
    CHintSampleWriter(CMp4TrackImpl* pHintTrack, CMp4TrackImpl* pMediaTrack,
                      uint32_t ui32MediaTrackId, uint32_t ui32MaxPacketSize, uint32_t ui32ClockRate,
                      uint8_t ui8PayloadType, uint16_t* pui16SequenceNumber);
    ~CHintSampleWriter();
    CHintSampleWriter(const CHintSampleWriter&) = delete;
    CHintSampleWriter& operator=(const CHintSampleWriter&) = delete;

    CMp4TrackImpl* MediaTrack() const { return m_pMediaTrack; }
    uint32_t MaxPacketSize() const { return m_ui32MaxPacketSize; }
    uint32_t ClockRate() const { return m_ui32ClockRate; }

    // Starts a hint sample at RTP time T whose packets carry media sample n
    // (or begin with it): the hint sample is a sync sample when n is, and
    // when n's composition time is not its decode time every packet carries
    // the difference in an "rtpo" box.
    MP4Err BeginSample(uint32_t ui32Sample, uint64_t ui64RtpTime);
    // A new packet at the end of the hint sample, with the next sequence
    // number.
    MP4Err AddPacket(CRtpPacket** ppPacket);
    // A Sample constructor for bytes of a media sample.
    MP4Err AddMediaBytes(CRtpPacket* pPacket, uint32_t ui32Sample, uint32_t ui32Offset,
                         uint32_t ui32Length);
    // Spreads bytes [offset, end) of media sample n over new packets of at
    // most the maximum packet size, each behind a header of ui32HeaderSize
    // bytes (none when 0): pFirst on the first packet, pLast on the last of
    // several, pMiddle on the others. At least one packet.
    MP4Err AddFragments(uint32_t ui32Sample, uint32_t ui32Offset, uint32_t ui32End,
                        uint32_t ui32HeaderSize, const uint8_t* pFirst, const uint8_t* pMiddle,
                        const uint8_t* pLast);
    // Sets the marker bit of the last packet as given and writes the hint
    // sample.
    MP4Err EndSample(uint32_t bMarker);
    // The hint samples written, and the RTP time of the last.
    uint32_t SamplesWritten() const { return m_ui32Written; }
    uint64_t LastSampleTime() const { return m_ui64LastWritten; }

private:
    MP4Err RtpTimeOffset(uint32_t ui32Sample, uint64_t ui64RtpTime, int32_t* pi32Offset);
    MP4Err IsSyncSample(uint32_t ui32Sample, uint32_t* pbSync);

    CMp4TrackImpl* m_pHintTrack;
    CMp4TrackImpl* m_pMediaTrack;
    uint32_t m_ui32MediaTrackId;
    uint32_t m_ui32MaxPacketSize;
    uint32_t m_ui32ClockRate;
    uint8_t m_ui8PayloadType;
    uint16_t* m_pui16SequenceNumber;
    // The hint sample being built, its time, sync flag and packet offset.
    CRtpHintSample* m_pSample = nullptr;
    CRtpPacket* m_pLastPacket = nullptr;
    uint64_t m_ui64RtpTime = 0;
    uint32_t m_bSync = 0;
    int32_t m_i32TimeOffset = 0;
    uint32_t m_ui32Written = 0;
    uint64_t m_ui64LastWritten = 0;
};

// One codec's payload format. An object serves one run over one media track:
// Prepare, CheckSample for every sample, then AddSample for every sample in
// decode order and Flush at the end; or MediaDescription alone.
class CRtpPayloadFormat {
public:
    virtual ~CRtpPayloadFormat() = default;
    // The clock that the format prescribes, or 0 for one that runs on the
    // client's rate or else on the media's own time scale.
    virtual uint32_t ClockRate() const = 0;
    // Takes from the track's sample description what the format needs.
    virtual MP4Err Prepare(CMp4TrackImpl* /*pTrack*/) { return MP4ErrNone; }
    // Refuses, before anything is written, a sample that the format cannot
    // send within the maximum packet size.
    virtual MP4Err CheckSample(CMp4TrackImpl* /*pTrack*/, uint32_t /*ui32Sample*/,
                               uint32_t /*ui32Size*/, uint32_t /*ui32MaxPacketSize*/)
    {
        return MP4ErrNone;
    }
    // Takes the next media sample, whose decode time is RTP time T.
    virtual MP4Err AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                             uint64_t ui64RtpTime) = 0;
    // Writes what the format still holds when the track ends.
    virtual MP4Err Flush(CHintSampleWriter* /*pWriter*/) { return MP4ErrNone; }
    // The SDP media description of the track, a new text that the caller
    // releases with delete[].
    virtual MP4Err MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                                    char** ppszText) = 0;
    // The payload type that the format has by its RFC (RFC 3551 assigns
    // some), or 0 for one that takes the next dynamic type of the file.
    virtual uint8_t StaticPayloadType() const { return 0; }

    // Formats that look into the samples' bytes (for NAL units, slices,
    // frame headers) take what they need of each sample as its digest. A
    // digest is made once per sample: from bytes that pass by anyway (a copy
    // of the track, see UseDigests), else from the bytes read at the first
    // look and kept for the second. Prepare comes first.
    virtual bool DigestsSamples() const { return false; }
    virtual MP4Err DigestSample(const uint8_t* /*pBytes*/, uint32_t /*ui32Size*/,
                                std::vector<uint8_t>* pDigest) const
    {
        pDigest->clear();
        return MP4ErrNone;
    }
    // The digests of every sample of the track, made by a format of the same
    // codec; the caller keeps them until the run is over.
    void UseDigests(const CSampleDigests* pDigests) { m_pGivenDigests = pDigests; }

protected:
    // The digest of sample n (given, kept, or made now from the bytes read).
    MP4Err SampleDigest(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size,
                        const uint8_t** ppDigest, uint32_t* pui32Size);

private:
    const CSampleDigests* m_pGivenDigests = nullptr;
    CSampleDigests m_kept;
    CSampleBytes m_bytes;
    std::vector<uint8_t> m_digest;
};

// The payload format of a codec, a new object that the caller deletes;
// MP4ErrInvalidState for a codec that has none.
MP4Err CreatePayloadFormat(MP4CodecType iCodec, CRtpPayloadFormat** ppFormat);

#endif
