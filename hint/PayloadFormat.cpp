/*
 * Picks the payload format object for a codec and supplies the machinery that such objects share.
 * SampleDigest reads a media sample through CSampleBytes, condenses it with the format's own
 * DigestSample and keeps the result in a CSampleDigests, so that a later look need not read the
 * sample again. CHintSampleWriter then builds one hint sample at a time: BeginSample, any number
 * of AddPacket, AddMediaBytes and AddFragments calls, and EndSample, which serializes it into the
 * hint track. Its packets draw their sequence numbers from a counter that the caller owns.
 */
#include "PayloadFormat.h"

#include <new>

#include "../boxes/SampleTableBoxes.h"
#include "../storage/Storage.h"
#include "../track/Mp4TrackImpl.h"
#include "AmrFormat.h"
#include "H263Format.h"
#include "H264Format.h"
#include "HevcFormat.h"
#include "Mp4vEsFormat.h"
#include "Mpeg4GenericFormat.h"
#include "MpegAudioFormat.h"
#include "MpegVideoFormat.h"
#include "RtpHintSample.h"

// ---------------------------------------------------------------------------
// The one place that knows which codec goes out in which payload format.

MP4Err CreatePayloadFormat(MP4CodecType iCodec, CRtpPayloadFormat** ppFormat)
{
    if (ppFormat == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *ppFormat = nullptr;
    CRtpPayloadFormat* pFormat = nullptr;
    switch (iCodec) {
        case MP4CodecMpeg4Visual:
            pFormat = new (std::nothrow) CMp4vEsFormat();
            break;
        case MP4CodecMpeg4Audio:
            pFormat = new (std::nothrow) CMpeg4GenericFormat();
            break;
        case MP4CodecH263:
            pFormat = new (std::nothrow) CH263Format();
            break;
        // AMR and AMR-WB share one class; the flag is true for the wideband codec.
        case MP4CodecAmrNarrowband:
            pFormat = new (std::nothrow) CAmrFormat(false);
            break;
        case MP4CodecAmrWideband:
            pFormat = new (std::nothrow) CAmrFormat(true);
            break;
        case MP4CodecH264:
            pFormat = new (std::nothrow) CH264Format();
            break;
        case MP4CodecHevc:
            pFormat = new (std::nothrow) CHevcFormat();
            break;
        case MP4CodecMpeg12Audio:
            pFormat = new (std::nothrow) CMpegAudioFormat();
            break;
        case MP4CodecMpeg12Video:
            pFormat = new (std::nothrow) CMpegVideoFormat();
            break;
        // These have no RTP payload format here, so the caller gets an error and *ppFormat stays
        // null.
        case MP4CodecMpeg4Systems:
        case MP4CodecUnknown:
            return MP4ErrInvalidState;
    }
    if (pFormat == nullptr) {
        return MP4ErrOutOfMemory;
    }
    *ppFormat = pFormat;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Sample bytes

MP4Err CSampleBytes::Read(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size)
{
    // Cleared first, so that after a failed read Size() reports 0 and not the length of the
    // previous sample.
    m_ui32Size = 0;
    if (ui32Size == 0) {
        return MP4ErrNone;
    }
    // The buffer only ever grows. Its old content is not needed, so it is freed before the new one
    // is allocated, and the capacity is 0 in between: if the allocation fails, the next call with
    // a nonzero size allocates afresh and does not write through the null pointer.
    if (ui32Size > m_ui32Capacity) {
        delete[] m_pBytes;
        m_ui32Capacity = 0;
        m_pBytes = new (std::nothrow) uint8_t[ui32Size];
        if (m_pBytes == nullptr) {
            return MP4ErrOutOfMemory;
        }
        m_ui32Capacity = ui32Size;
    }
    uint32_t ui32Read = 0;
    // The limit passed is the whole capacity, not the claimed size, so a sample that is longer
    // than claimed but fits the buffer shows up in the comparison below.
    MP4_RETURN_IF_FAILED(pTrack->ReadSample(ui32Sample, m_ui32Capacity, &ui32Read, m_pBytes));
    if (ui32Read != ui32Size) {
        return MP4ErrInvalidState;
    }
    m_ui32Size = ui32Read;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Sample digests

MP4Err CSampleDigests::Append(const uint8_t* pDigest, uint32_t ui32Size)
{
    // An empty digest is valid, even with a null pointer. It still adds an entry to m_ends, which
    // keeps entry n - 1 belonging to sample n.
    if (pDigest == nullptr && ui32Size > 0) {
        return MP4ErrInvalidParameter;
    }
    m_bytes.insert(m_bytes.end(), pDigest, pDigest + ui32Size);
    m_ends.push_back(m_bytes.size());
    return MP4ErrNone;
}

// The pointer handed out leads into m_bytes, so it holds only until the next Append or Clear.
MP4Err CSampleDigests::Get(uint32_t ui32Sample, const uint8_t** ppDigest, uint32_t* pui32Size) const
{
    if (ui32Sample == 0) {
        return MP4ErrInvalidIndex;
    }
    if (ui32Sample > m_ends.size()) {
        return MP4ErrNotAvailable;
    }
    // m_ends holds running totals, so a digest starts where the one before it ends. Digests of 3,
    // 0 and 5 bytes give the ends 3, 3, 8: sample 2 is 0 bytes at 3, sample 3 is 5 bytes at 3.
    const uint64_t ui64Start = ui32Sample == 1 ? 0 : m_ends[ui32Sample - 2];
    *ppDigest = m_bytes.data() + ui64Start;
    *pui32Size = uint32_t(m_ends[ui32Sample - 1] - ui64Start);
    return MP4ErrNone;
}

// Forgets the digests but not the codec, so numbering starts again at sample 1.
void CSampleDigests::Clear()
{
    m_bytes.clear();
    m_ends.clear();
}

// The second look at a sample (AddSample after CheckSample) finds the digest
// that the first made; digests come in sample order, as the runs go.
MP4Err CRtpPayloadFormat::SampleDigest(CMp4TrackImpl* pTrack, uint32_t ui32Sample,
                                       uint32_t ui32Size, const uint8_t** ppDigest,
                                       uint32_t* pui32Size)
{
    // Given digests replace reading altogether: a sample beyond their end fails with
    // MP4ErrNotAvailable and is not read from the track.
    if (m_pGivenDigests != nullptr) {
        return m_pGivenDigests->Get(ui32Sample, ppDigest, pui32Size);
    }
    if (ui32Sample <= m_kept.Count()) {
        return m_kept.Get(ui32Sample, ppDigest, pui32Size);
    }
    MP4_RETURN_IF_FAILED(m_bytes.Read(pTrack, ui32Sample, ui32Size));
    MP4_RETURN_IF_FAILED(DigestSample(m_bytes.Bytes(), m_bytes.Size(), &m_digest));
    // Only the direct successor is kept, because the position in m_kept is the sample number. With
    // 3 digests kept, a request for sample 5 is answered from m_digest, which the next digest made
    // overwrites, and asking for 5 again reads the sample again.
    if (ui32Sample == m_kept.Count() + 1) {
        MP4_RETURN_IF_FAILED(m_kept.Append(m_digest.data(), uint32_t(m_digest.size())));
        return m_kept.Get(ui32Sample, ppDigest, pui32Size);
    }
    *ppDigest = m_digest.data();
    *pui32Size = uint32_t(m_digest.size());
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Hint samples

CHintSampleWriter::CHintSampleWriter(CMp4TrackImpl* pHintTrack, CMp4TrackImpl* pMediaTrack,
                                     uint32_t ui32MediaTrackId, uint32_t ui32MaxPacketSize,
                                     uint32_t ui32ClockRate, uint8_t ui8PayloadType,
                                     uint16_t* pui16SequenceNumber)
    : m_pHintTrack(pHintTrack),
      m_pMediaTrack(pMediaTrack),
      m_ui32MediaTrackId(ui32MediaTrackId),
      m_ui32MaxPacketSize(ui32MaxPacketSize),
      m_ui32ClockRate(ui32ClockRate),
      m_ui8PayloadType(ui8PayloadType),
      m_pui16SequenceNumber(pui16SequenceNumber)
{
}

// Frees a hint sample that was begun but never written.
CHintSampleWriter::~CHintSampleWriter()
{
    delete m_pSample;
}

// Drops a hint sample left unfinished, for instance after an error. The new one is allocated last,
// so any failure here leaves m_pSample null and AddPacket and EndSample refuse to go on.
MP4Err CHintSampleWriter::BeginSample(uint32_t ui32Sample, uint64_t ui64RtpTime)
{
    delete m_pSample;
    m_pSample = nullptr;
    m_pLastPacket = nullptr;
    MP4_RETURN_IF_FAILED(RtpTimeOffset(ui32Sample, ui64RtpTime, &m_i32TimeOffset));
    MP4_RETURN_IF_FAILED(IsSyncSample(ui32Sample, &m_bSync));
    m_pSample = new (std::nothrow) CRtpHintSample();
    if (m_pSample == nullptr) {
        return MP4ErrOutOfMemory;
    }
    m_ui64RtpTime = ui64RtpTime;
    return MP4ErrNone;
}

// A packet whose RTP timestamp is not the hint sample's time carries the
// difference in an "rtpo" box.
MP4Err CHintSampleWriter::AddPacket(CRtpPacket** ppPacket)
{
    *ppPacket = nullptr;
    if (m_pSample == nullptr) {
        return MP4ErrInvalidState;
    }
    CRtpPacket* pPacket = nullptr;
    MP4_RETURN_IF_FAILED(m_pSample->AddPacket(&pPacket));
    MP4_RETURN_IF_FAILED(pPacket->SetHeader(m_ui8PayloadType, *m_pui16SequenceNumber, 0, 0));
    // The counter has 16 bits and wraps from 65535 to 0, as RTP sequence numbers do.
    ++*m_pui16SequenceNumber;
    if (m_i32TimeOffset != 0) {
        MP4_RETURN_IF_FAILED(pPacket->SetRtpTimeOffset(m_i32TimeOffset));
    }
    // Remembered for EndSample, which sets the marker on this packet alone.
    m_pLastPacket = pPacket;
    *ppPacket = pPacket;
    return MP4ErrNone;
}

MP4Err CHintSampleWriter::AddMediaBytes(CRtpPacket* pPacket, uint32_t ui32Sample,
                                        uint32_t ui32Offset, uint32_t ui32Length)
{
    // A constructor's length has 16 bits, as has the maximum packet size.
    if (ui32Length > 0xFFFF) {
        return MP4ErrInvalidParameter;
    }
    return pPacket->AddSampleData(m_ui32MediaTrackId, uint16_t(ui32Length), ui32Sample, ui32Offset);
}

MP4Err CHintSampleWriter::AddFragments(uint32_t ui32Sample, uint32_t ui32Offset, uint32_t ui32End,
                                       uint32_t ui32HeaderSize, const uint8_t* pFirst,
                                       const uint8_t* pMiddle, const uint8_t* pLast)
{
    // Room for at least one media byte per packet is required, otherwise the offset would never
    // advance and the loop would not end. The upper limit keeps each fragment within the 16-bit
    // length that AddMediaBytes accepts.
    if (m_ui32MaxPacketSize <= ui32HeaderSize || m_ui32MaxPacketSize > 0xFFFF ||
        ui32Offset > ui32End) {
        return MP4ErrInvalidParameter;
    }
    // With a maximum of 1000 and a 2-byte header the room is 998, so 2500 bytes go out as 998, 998
    // and 504, behind pFirst, pMiddle and pLast. The RTP header itself is not deducted here.
    const uint32_t ui32Room = m_ui32MaxPacketSize - ui32HeaderSize;
    bool bFirst = true;
    // The body runs once even for an empty range, which yields a single packet holding just the
    // header, if there is one.
    do {
        uint32_t ui32Length = ui32End - ui32Offset;
        if (ui32Length > ui32Room) {
            ui32Length = ui32Room;
        }
        CRtpPacket* pPacket = nullptr;
        MP4_RETURN_IF_FAILED(AddPacket(&pPacket));
        if (ui32HeaderSize > 0) {
            // The first packet is tested before the last, so a range that fits one packet gets
            // pFirst and never pLast. A caller whose header marks the end of a unit must allow for
            // that in pFirst.
            const uint8_t* pHeader = bFirst                               ? pFirst
                                     : ui32Offset + ui32Length == ui32End ? pLast
                                                                          : pMiddle;
            MP4_RETURN_IF_FAILED(pPacket->AddImmediateData(pHeader, ui32HeaderSize));
        }
        if (ui32Length > 0) {
            MP4_RETURN_IF_FAILED(AddMediaBytes(pPacket, ui32Sample, ui32Offset, ui32Length));
        }
        ui32Offset += ui32Length;
        bFirst = false;
    } while (ui32Offset < ui32End);
    return MP4ErrNone;
}

// Serializes the hint sample into a buffer of exactly its size and writes it
// as the next sample of the hint track, at the RTP time of its packets.
MP4Err CHintSampleWriter::EndSample(uint32_t bMarker)
{
    // A hint sample without packets is refused, as there is none to carry the marker.
    if (m_pSample == nullptr || m_pLastPacket == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(m_pLastPacket->SetMarker(bMarker ? 1 : 0));
    MP4_RETURN_IF_FAILED(m_pSample->CalculateSize());
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(m_pSample->GetSize(&ui32Size));
    uint8_t* pBytes = new (std::nothrow) uint8_t[ui32Size];
    if (pBytes == nullptr) {
        return MP4ErrOutOfMemory;
    }
    CMemoryStorage storage;
    // From here on errors are collected in err instead of returned, so that the buffer and the
    // hint sample are released on every path.
    MP4Err err = storage.Open(pBytes, ui32Size, 1);
    if (err == MP4ErrNone) {
        err = m_pSample->Write(&storage);
        // Closed even when writing failed, and before the bytes go to the track. The error of the
        // write takes precedence over that of the close.
        MP4Err closeErr = storage.Close();
        if (err == MP4ErrNone) {
            err = closeErr;
        }
    }
    if (err == MP4ErrNone) {
        // Both times are the same RTP time; a composition offset travels in the packets, not in
        // the hint track's timing.
        err = m_pHintTrack->WriteSample(pBytes, ui32Size, m_ui64RtpTime, m_ui64RtpTime, m_bSync);
    }
    // Only samples that reached the track count, so SamplesWritten and LastSampleTime are
    // unaffected by a failure.
    if (err == MP4ErrNone) {
        ++m_ui32Written;
        m_ui64LastWritten = m_ui64RtpTime;
    }
    delete[] pBytes;
    delete m_pSample;
    m_pSample = nullptr;
    m_pLastPacket = nullptr;
    return err;
}

// RTP timestamps of video are composition times, while hint samples follow
// decode order: with reordered frames the two differ.
MP4Err CHintSampleWriter::RtpTimeOffset(uint32_t ui32Sample, uint64_t ui64RtpTime,
                                        int32_t* pi32Offset)
{
    *pi32Offset = 0;
    uint64_t ui64Decode = 0, ui64Composition = 0;
    MP4_RETURN_IF_FAILED(m_pMediaTrack->GetSampleDecodeTime(ui32Sample, &ui64Decode));
    MP4_RETURN_IF_FAILED(m_pMediaTrack->GetSampleCompositionTime(ui32Sample, &ui64Composition));
    // Without reordering there is no offset, and the packets get no "rtpo" box.
    if (ui64Composition == ui64Decode) {
        return MP4ErrNone;
    }
    uint32_t ui32TimeScale = 0;
    MP4_RETURN_IF_FAILED(m_pMediaTrack->GetTimeScale(&ui32TimeScale));
    if (ui32TimeScale == 0) {
        return MP4ErrTimeOrder;
    }
    // Multiplying before dividing keeps the fraction of a tick. At time scale 24000 and clock
    // 90000, composition time 2000 becomes 7500; less an RTP time of 3750 that gives 3750.
    // Composition time 800 becomes 3000, and the unsigned difference wraps, which the cast turns
    // into -750.
    int64_t i64Offset = int64_t(ui64Composition * m_ui32ClockRate / ui32TimeScale - ui64RtpTime);
    // The "rtpo" box stores a signed 32-bit offset, so a larger distance is an error and is not
    // truncated.
    if (i64Offset < INT32_MIN || i64Offset > INT32_MAX) {
        return MP4ErrTimeOrder;
    }
    *pi32Offset = int32_t(i64Offset);
    return MP4ErrNone;
}

// As the media track says: its sync sample table, or the sample flags of its
// movie fragments.
MP4Err CHintSampleWriter::IsSyncSample(uint32_t ui32Sample, uint32_t* pbSync)
{
    *pbSync = 0;
    bool bSync = false;
    MP4_RETURN_IF_FAILED(m_pMediaTrack->IsSyncSample(ui32Sample, &bSync));
    *pbSync = bSync ? 1 : 0;
    return MP4ErrNone;
}
