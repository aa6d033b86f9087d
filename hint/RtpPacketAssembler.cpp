/*
 * Turns the hint samples of an RTP hint track back into finished RTP packets. An assembler is
 * bound to a track by Open, or by OpenShared to the tracks another one has opened; Restart and
 * StartAt then choose where reading goes on. NextPacket parses one hint sample at a time and hands
 * each of its packets to AssemblePacket, which runs the packet's constructors to gather bytes from
 * the hint packet, a sample or a sample entry, and then fills in the header. The position, the
 * time and sequence shifts and the packet buffer are shared between these calls, so one assembler
 * serves one reader at a time.
 */
#include "RtpPacketAssembler.h"

#include <string.h>

#include <initializer_list>
#include <new>

#include "../boxes/SampleEntries.h"
#include "../boxes/SampleTableBoxes.h"
#include "../boxes/TrackBoxes.h"
#include "../file/Mp4FileImpl.h"
#include "../storage/Storage.h"
#include "HintBoxes.h"
#include "RtpHintSample.h"

namespace {

// The fixed part of the RTP header. No CSRC entries are written, so the payload starts at byte 12
// in each packet.
constexpr uint32_t kRtpHeaderSize = 12;
// No UDP datagram carries more; a hint packet claiming more is refused before
// its bytes are gathered.
constexpr uint32_t kMaxRtpPacketSize = 65535;
// The constructor's track reference index that names the hint track itself.
constexpr uint8_t kHintTrackItself = 0xFF;

MP4Err FindContainerChild(CBox* pParent, uint32_t ui32Type, CBox** ppChild)
{
    // The cast also yields null for a null parent, so a missing box and a box that cannot hold
    // children both end as MP4ErrInvalidStructure.
    CContainerBox* pContainer = dynamic_cast<CContainerBox*>(pParent);
    if (pContainer == nullptr) {
        return MP4ErrInvalidStructure;
    }
    return pContainer->FindChild(ui32Type, ppChild, 1);
}

// "trak" -> "mdia" -> "minf" -> "stbl" -> "stsd".
MP4Err FindSampleDescriptions(CBox* pTrack, CSampleDescriptionBox** ppDescriptions)
{
    CBox* pBox = pTrack;
    // Each round goes one level down, with the child just found as the next parent. A missing
    // level ends the walk with the error of that lookup.
    for (uint32_t ui32Type :
         {Mp4FourCC("mdia"), Mp4FourCC("minf"), Mp4FourCC("stbl"), Mp4FourCC("stsd")}) {
        CBox* pChild = nullptr;
        MP4_RETURN_IF_FAILED(FindContainerChild(pBox, ui32Type, &pChild));
        pBox = pChild;
    }
    *ppDescriptions = dynamic_cast<CSampleDescriptionBox*>(pBox);
    // A box found under "stsd" that is not of the expected class leaves the output null and is
    // reported as a broken structure.
    return *ppDescriptions != nullptr ? MP4ErrNone : MP4ErrInvalidStructure;
}

// v ticks of a clock at ui32From in ticks at ui32To, rounded down (or up);
// the largest value where the result would not fit.
uint64_t Rescale(uint64_t v, uint32_t ui32From, uint32_t ui32To, bool bRoundUp)
{
    // Splitting v into whole seconds and a rest avoids the overflow that v * ui32To could cause.
    // For 100 ticks from 30 to 1000, the whole part is 3 and the rest 10: 3000 + 10000 / 30 gives
    // 3333, or 3334 when rounded up. Both clocks must be non-zero, since both are used as
    // divisors.
    uint64_t ui64Whole = v / ui32From;
    // Half the range is kept free, so that adding the rescaled rest, which is at most ui32To,
    // cannot overflow.
    if (ui64Whole > UINT64_MAX / ui32To / 2) {
        return UINT64_MAX;
    }
    // v is 64 bits wide, so this product is too; two factors below 2^32 fit, even with the
    // rounding term added.
    uint64_t ui64Part = v % ui32From * ui32To;
    return ui64Whole * ui32To + (ui64Part + (bRoundUp ? ui32From - 1 : 0)) / ui32From;
}

// RTP header fields go out in network byte order, whatever the byte order of the machine.
void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

CRtpPacketAssembler::CRtpPacketAssembler() = default;

// Close reports MP4ErrInvalidState for an assembler that was never opened, which does not matter
// here. One that owns its tracks calls back into the file, so it must be closed or destroyed while
// the file object still exists.
CRtpPacketAssembler::~CRtpPacketAssembler()
{
    (void)Close();
}

// Everything that can fail is looked up into locals and the members are set at the end. A failed
// Open therefore leaves the assembler closed, and it can be opened again.
MP4Err CRtpPacketAssembler::Open(CMp4File* pFile, uint32_t ui32TrackIndex, uint32_t ui32Ssrc)
{
    if (pFile == nullptr || ui32TrackIndex == 0) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile != nullptr) {
        return MP4ErrAlreadyInitialized;
    }
    // Every CMp4File is a CMp4FileImpl; the assembler needs the box tree for
    // what the interface does not offer (references, offsets, descriptions).
    CMp4FileImpl* pImpl = static_cast<CMp4FileImpl*>(pFile);
    CBox* pTrackBox = nullptr;
    MP4_RETURN_IF_FAILED(pImpl->FindTrackBox(ui32TrackIndex, &pTrackBox));

    CBox* pMedia = nullptr;
    CBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(FindContainerChild(pTrackBox, Mp4FourCC("mdia"), &pMedia));
    MP4_RETURN_IF_FAILED(FindContainerChild(pMedia, Mp4FourCC("mdhd"), &pHeader));
    CMediaHeaderBox* pMediaHeader = dynamic_cast<CMediaHeaderBox*>(pHeader);
    CSampleDescriptionBox* pDescriptions = nullptr;
    MP4_RETURN_IF_FAILED(FindSampleDescriptions(pTrackBox, &pDescriptions));
    CSampleEntry* pEntry = nullptr;
    // The first sample entry alone decides whether this is an RTP hint track and supplies the two
    // offsets; later entries are not looked at.
    MP4Err err = pDescriptions->GetSampleEntry(1, &pEntry);
    CRtpHintSampleEntry* pRtpEntry = dynamic_cast<CRtpHintSampleEntry*>(pEntry);
    if (pMediaHeader == nullptr || err != MP4ErrNone || pRtpEntry == nullptr) {
        // Not an RTP hint track.
        return MP4ErrInvalidParameter;
    }
    // The time scale is a divisor in Rescale and in the transmission time in seconds, so zero is
    // refused before any packet is made.
    if (pMediaHeader->m_ui32TimeScale == 0) {
        return MP4ErrInvalidValue;
    }
    int32_t i32TimestampOffset = 0, i32SequenceOffset = 0;
    err = pRtpEntry->GetTimeStampOffset(&i32TimestampOffset);
    // MP4ErrNotAvailable is accepted, because an entry need not carry this offset.
    if (err != MP4ErrNone && err != MP4ErrNotAvailable) {
        return err;
    }
    err = pRtpEntry->GetSequenceNumberOffset(&i32SequenceOffset);
    if (err != MP4ErrNone && err != MP4ErrNotAvailable) {
        return err;
    }

    // The one media track the hint track references, when there is one.
    uint32_t ui32MediaIndex = 0;
    CBox* pReferences = nullptr;
    // A hint track without "tref", or without a hint reference in it, is still opened. Its media
    // index stays 0, and constructors that name the media track are then refused when a packet is
    // assembled.
    if (FindContainerChild(pTrackBox, Mp4FourCC("tref"), &pReferences) == MP4ErrNone) {
        CTrackReferenceBox* pTref = dynamic_cast<CTrackReferenceBox*>(pReferences);
        uint32_t ui32MediaId = 0;
        if (pTref != nullptr &&
            pTref->GetReferencedTrackId(ReferenceKindHint, 1, &ui32MediaId) == MP4ErrNone) {
            uint32_t ui32Count = 0;
            MP4_RETURN_IF_FAILED(pFile->GetTrackCount(&ui32Count));
            // The reference holds a track ID, while the file addresses tracks by 1-based position,
            // so the headers are searched for the ID. If the third track has ID 5, a reference to
            // 5 gives index 3.
            for (uint32_t i = 1; i <= ui32Count && ui32MediaIndex == 0; ++i) {
                CBox* pCandidate = nullptr;
                CBox* pTkhd = nullptr;
                MP4_RETURN_IF_FAILED(pImpl->FindTrackBox(i, &pCandidate));
                if (FindContainerChild(pCandidate, Mp4FourCC("tkhd"), &pTkhd) == MP4ErrNone) {
                    CTrackHeaderBox* pTrackHeader = dynamic_cast<CTrackHeaderBox*>(pTkhd);
                    // A hint track that names its own ID does not count as its media track. Unless
                    // another track has that ID, Open fails with MP4ErrInvalidStructure.
                    if (pTrackHeader != nullptr && pTrackHeader->m_ui32TrackId == ui32MediaId &&
                        i != ui32TrackIndex) {
                        ui32MediaIndex = i;
                    }
                }
            }
            if (ui32MediaIndex == 0) {
                return MP4ErrInvalidStructure;
            }
        }
    }

    CMp4Track* pHintTrack = nullptr;
    // From here on the file has handed out track objects, so each later error path must give them
    // back before it returns.
    MP4_RETURN_IF_FAILED(pFile->GetTrack(ui32TrackIndex, &pHintTrack));
    CMp4Track* pMediaTrack = nullptr;
    if (ui32MediaIndex != 0) {
        err = pFile->GetTrack(ui32MediaIndex, &pMediaTrack);
        if (err != MP4ErrNone) {
            (void)pFile->ReleaseTrack(pHintTrack);
            return err;
        }
    }
    uint32_t ui32SampleCount = 0;
    err = pHintTrack->GetSampleCount(&ui32SampleCount);
    if (err != MP4ErrNone) {
        (void)pFile->ReleaseTrack(pHintTrack);
        if (pMediaTrack != nullptr) {
            (void)pFile->ReleaseTrack(pMediaTrack);
        }
        return err;
    }

    // A non-null m_pFile is what marks the assembler as open; the other methods test it before
    // they touch the tracks.
    m_pFile = pFile;
    m_pHintTrack = pHintTrack;
    m_pMediaTrack = pMediaTrack;
    m_bOwnsTracks = true;
    m_ui32MediaTrackIndex = ui32MediaIndex;
    m_ui32HintTrackIndex = ui32TrackIndex;
    m_ui32Ssrc = ui32Ssrc;
    m_ui32TimeScale = pMediaHeader->m_ui32TimeScale;
    m_ui64MediaDuration = pMediaHeader->m_ui64Duration;
    m_i32TimestampOffset = i32TimestampOffset;
    m_i32SequenceOffset = i32SequenceOffset;
    m_ui32SampleCount = ui32SampleCount;
    return Restart(0, 0);
}

// Gives a second reader its own position, buffers and SSRC on track objects that belong to pOwner.
// They are not released by this assembler, so the owner must stay open for as long as this one
// reads packets.
MP4Err CRtpPacketAssembler::OpenShared(CRtpPacketAssembler* pOwner, uint32_t ui32Ssrc)
{
    if (pOwner == nullptr || pOwner == this) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile != nullptr) {
        return MP4ErrAlreadyInitialized;
    }
    // An assembler that itself borrows its tracks cannot be the owner for another, so borrowed
    // pointers are never more than one step from the object that releases them.
    if (pOwner->m_pFile == nullptr || !pOwner->m_bOwnsTracks) {
        return MP4ErrInvalidState;
    }
    m_pFile = pOwner->m_pFile;
    m_pHintTrack = pOwner->m_pHintTrack;
    m_pMediaTrack = pOwner->m_pMediaTrack;
    m_bOwnsTracks = false;
    m_ui32MediaTrackIndex = pOwner->m_ui32MediaTrackIndex;
    m_ui32HintTrackIndex = pOwner->m_ui32HintTrackIndex;
    m_ui32Ssrc = ui32Ssrc;
    m_ui32TimeScale = pOwner->m_ui32TimeScale;
    m_ui64MediaDuration = pOwner->m_ui64MediaDuration;
    m_i32TimestampOffset = pOwner->m_i32TimestampOffset;
    m_i32SequenceOffset = pOwner->m_i32SequenceOffset;
    m_ui32SampleCount = pOwner->m_ui32SampleCount;
    return Restart(0, 0);
}

// Ends in the closed state even when releasing a track fails, and a second call then returns
// MP4ErrInvalidState.
MP4Err CRtpPacketAssembler::Close()
{
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4Err err = MP4ErrNone;
    if (m_bOwnsTracks) {
        err = m_pFile->ReleaseTrack(m_pHintTrack);
        if (m_pMediaTrack != nullptr) {
            // The media track is released whether or not the hint track's release worked; the
            // first error is the one reported.
            MP4Err mediaErr = m_pFile->ReleaseTrack(m_pMediaTrack);
            if (err == MP4ErrNone) {
                err = mediaErr;
            }
        }
    }
    delete m_pHintSample;
    m_hintBytes.Release();
    m_mediaBytes.Release();
    m_descriptionBytes.Release();
    m_packet.Release();
    Reset();
    return err;
}

// Clears the members without freeing anything, so the hint sample must be deleted first, as Close
// does; otherwise its pointer would be lost.
void CRtpPacketAssembler::Reset()
{
    m_pFile = nullptr;
    m_pHintTrack = nullptr;
    m_pMediaTrack = nullptr;
    m_bOwnsTracks = false;
    m_ui32HintTrackIndex = 0;
    m_ui32MediaTrackIndex = 0;
    m_ui32Ssrc = 0;
    m_ui32TimeScale = 0;
    m_ui64MediaDuration = 0;
    m_i32TimestampOffset = 0;
    m_i32SequenceOffset = 0;
    m_ui32SampleCount = 0;
    m_ui32Sample = 0;
    m_ui32NextPacket = 0;
    m_ui64SampleTime = 0;
    m_pHintSample = nullptr;
    m_pMediaSource = nullptr;
    m_ui32MediaSample = 0;
    m_ui32DescriptionTrack = 0;
    m_ui32Description = 0;
    m_ui16SequenceShift = 0;
    m_ui64TimeShift = 0;
    m_ui32PacketsThisPass = 0;
    m_ui32PacketsPerPass = 0;
    m_bPassCounted = 0;
    m_bPartialPass = 0;
}

// Goes back to the first hint sample with shifts that are added to each packet's sequence number
// and time, so a repeated pass can continue the numbering of the one before. The packet count of a
// finished pass and the cached media and description bytes survive, since they do not depend on
// the position.
MP4Err CRtpPacketAssembler::Restart(uint16_t ui16SequenceShift, uint64_t ui64TimeShift)
{
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    delete m_pHintSample;
    m_pHintSample = nullptr;
    m_ui32Sample = 0;
    m_ui32NextPacket = 0;
    m_ui32PacketsThisPass = 0;
    m_bPartialPass = 0;
    m_ui16SequenceShift = ui16SequenceShift;
    m_ui64TimeShift = ui64TimeShift;
    return MP4ErrNone;
}

// Moves the position but keeps the shifts set by Restart, so a caller that needs both must call
// Restart first: Restart would put the position back to the start.
MP4Err CRtpPacketAssembler::StartAt(uint32_t ui32Sample)
{
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    if (ui32Sample == 0) {
        return MP4ErrInvalidIndex;
    }
    if (ui32Sample > m_ui32SampleCount) {
        return MP4ErrNotAvailable;
    }
    delete m_pHintSample;
    m_pHintSample = nullptr;
    // m_ui32Sample is the last sample loaded and NextPacket loads the one after it, so starting at
    // sample 5 stores 4.
    m_ui32Sample = ui32Sample - 1;
    m_ui32NextPacket = 0;
    // A pass that does not start at the first sample is not a whole pass.
    m_ui32PacketsThisPass = 0;
    m_bPartialPass = ui32Sample > 1 ? 1 : 0;
    return MP4ErrNone;
}

// Only looks up where playing can begin for a time in the hint track's clock; the position does
// not move until the caller passes the sample to StartAt. The outputs are written on success only.
MP4Err CRtpPacketAssembler::FindSyncStart(uint64_t ui64Time, uint32_t* pui32Sample,
                                          uint64_t* pui64SampleTime)
{
    if (pui32Sample == nullptr || pui64SampleTime == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    if (m_ui32SampleCount == 0) {
        return MP4ErrNotAvailable;
    }
    // The media track knows its sync samples; the hint sample carrying one
    // starts at its decode time in the hint track's clock. Rounded up, so
    // that a writer that rounded where this one truncates still lands on it
    // and not on the hint sample before.
    uint64_t ui64HintTime = ui64Time;
    uint32_t ui32MediaScale = 0;
    uint32_t ui32MediaSync = 0;
    uint64_t ui64MediaDecode = 0;
    bool bBeforeFirstSync = false;
    if (m_pMediaTrack != nullptr) {
        MP4_RETURN_IF_FAILED(m_pMediaTrack->GetTimeScale(&ui32MediaScale));
        if (ui32MediaScale == 0) {
            return MP4ErrInvalidValue;
        }
        // Rounded down, so that the search does not reach a sync sample later than the time asked
        // for.
        uint64_t ui64MediaTime = Rescale(ui64Time, m_ui32TimeScale, ui32MediaScale, false);
        MP4Err err = m_pMediaTrack->FindSyncSample(ui64MediaTime, &ui32MediaSync);
        if (err == MP4ErrNone) {
            MP4_RETURN_IF_FAILED(
                m_pMediaTrack->GetSampleDecodeTime(ui32MediaSync, &ui64MediaDecode));
            // With a media clock of 44100 and a hint clock of 90000, decode time 1024 is 2089.8
            // ticks and becomes 2090. A hint sample stored at 2089 or at 2090 is then not later
            // than the time searched for.
            ui64HintTime = Rescale(ui64MediaDecode, ui32MediaScale, m_ui32TimeScale, true);
        } else if (err == MP4ErrNotAvailable) {
            // The time lies before the first sync sample, so playing starts at the first hint
            // sample and the hint track is not searched.
            bBeforeFirstSync = true;
        } else {
            return err;
        }
    }
    uint32_t ui32Sample = 1;
    if (!bBeforeFirstSync) {
        MP4Err err = m_pHintTrack->FindSyncSample(ui64HintTime, &ui32Sample);
        // A hint track that offers no sync sample for this time is played from its start rather
        // than refused.
        if (err == MP4ErrNotAvailable || ui32Sample == 0) {
            ui32Sample = 1;
        } else if (err != MP4ErrNone) {
            return err;
        }
    }
    uint64_t ui64SampleTime = 0;
    MP4_RETURN_IF_FAILED(m_pHintTrack->GetSampleDecodeTime(ui32Sample, &ui64SampleTime));
    *pui32Sample = ui32Sample;
    *pui64SampleTime = ui64SampleTime;
    return MP4ErrNone;
}

// The offset from the sample entry, without the time shift of Restart and without the offset a
// single packet may carry.
MP4Err CRtpPacketAssembler::GetTimestampOffset(int32_t* pi32Offset)
{
    if (pi32Offset == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    *pi32Offset = m_i32TimestampOffset;
    return MP4ErrNone;
}

MP4Err CRtpPacketAssembler::GetTimeScale(uint32_t* pui32TimeScale)
{
    if (pui32TimeScale == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    *pui32TimeScale = m_ui32TimeScale;
    return MP4ErrNone;
}

// In ticks of the clock GetTimeScale reports, as the hint track's media header states it; it is
// not summed up from the samples.
MP4Err CRtpPacketAssembler::GetMediaDuration(uint64_t* pui64Duration)
{
    if (pui64Duration == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    *pui64Duration = m_ui64MediaDuration;
    return MP4ErrNone;
}

// The count exists once NextPacket has reported the end of a pass that began at the first sample.
// It then stays valid through Restart and StartAt until Close.
MP4Err CRtpPacketAssembler::GetPacketsPerPass(uint32_t* pui32Count)
{
    if (pui32Count == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile == nullptr || !m_bPassCounted) {
        return MP4ErrInvalidState;
    }
    *pui32Count = m_ui32PacketsPerPass;
    return MP4ErrNone;
}

// Describes the packet NextPacket returned last: its hint sample and how many packets of that
// sample are still to come.
MP4Err CRtpPacketAssembler::GetSamplePosition(uint32_t* pui32Sample, uint32_t* pui32Following)
{
    if (pui32Sample == nullptr || pui32Following == nullptr) {
        return MP4ErrInvalidParameter;
    }
    // A next packet number below 2 means that no packet of the loaded sample has been returned
    // yet.
    if (m_pFile == nullptr || m_pHintSample == nullptr || m_ui32NextPacket < 2) {
        return MP4ErrInvalidState;
    }
    // m_ui32NextPacket is already one past the returned packet. With 5 packets in the sample and
    // the second just returned, it is 3, and 5 - 2 leaves 3 following.
    uint32_t ui32Count = m_pHintSample->GetPacketListCount();
    *pui32Sample = m_ui32Sample;
    *pui32Following = ui32Count >= m_ui32NextPacket ? ui32Count - (m_ui32NextPacket - 1) : 0;
    return MP4ErrNone;
}

namespace {

// The media sample the first sample constructor of a hint sample names.
MP4Err FirstMediaSample(CRtpHintSample* pSample, uint32_t* pui32MediaSample)
{
    *pui32MediaSample = 0;
    // Packets and constructors are searched in stored order. A hint sample that takes nothing from
    // the media track gives 0 with MP4ErrNone, so callers must be ready for 0.
    for (uint32_t i = 1; i <= pSample->GetPacketListCount(); ++i) {
        CRtpPacket* pPacket = nullptr;
        MP4_RETURN_IF_FAILED(pSample->GetPacket(i, &pPacket));
        for (uint32_t c = 1; c <= pPacket->GetConstructorCount(); ++c) {
            CRtpConstructor* pConstructor = nullptr;
            MP4_RETURN_IF_FAILED(pPacket->GetConstructor(c, &pConstructor));
            // Reference index 0 is the media track; sample constructors that point back into the
            // hint track are passed over.
            if (pConstructor->m_ui8Type == RtpConstructorSample &&
                static_cast<CRtpSampleConstructor*>(pConstructor)->m_ui8TrackRefIndex == 0) {
                *pui32MediaSample =
                    static_cast<CRtpSampleConstructor*>(pConstructor)->m_ui32SampleNumber;
                return MP4ErrNone;
            }
        }
    }
    return MP4ErrNone;
}

}  // namespace

// Works on the hint sample now loaded, so it needs a NextPacket call after Open, Restart or
// StartAt. Without a media track the answer is 0.
MP4Err CRtpPacketAssembler::GetFirstMediaSample(uint32_t* pui32MediaSample)
{
    if (pui32MediaSample == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile == nullptr || m_pHintSample == nullptr) {
        return MP4ErrInvalidState;
    }
    *pui32MediaSample = 0;
    return m_pMediaTrack == nullptr ? MP4ErrNone
                                    : FirstMediaSample(m_pHintSample, pui32MediaSample);
}

// Reads and parses the hint sample into its own buffers, so that a caller can look at any sample
// without disturbing the position, the loaded sample or the cached bytes NextPacket relies on.
MP4Err CRtpPacketAssembler::GetFirstMediaSampleOf(uint32_t ui32HintSample,
                                                  uint32_t* pui32MediaSample)
{
    if (pui32MediaSample == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    *pui32MediaSample = 0;
    if (m_pMediaTrack == nullptr) {
        return MP4ErrNone;
    }
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(m_pHintTrack->GetSampleSize(ui32HintSample, &ui32Size));
    uint8_t* pBytes = new (std::nothrow) uint8_t[ui32Size == 0 ? 1 : ui32Size];
    CRtpHintSample* pSample = new (std::nothrow) CRtpHintSample();
    // Both allocations are tested together, and each later step runs only while err is clear. All
    // paths so reach the two deletes at the end, which accept null.
    MP4Err err = pBytes == nullptr || pSample == nullptr ? MP4ErrOutOfMemory : MP4ErrNone;
    if (err == MP4ErrNone) {
        err = m_pHintTrack->ReadSample(ui32HintSample, ui32Size, &ui32Size, pBytes);
    }
    CMemoryStorage storage;
    if (err == MP4ErrNone) {
        err = storage.Open(pBytes, ui32Size, 0);
        if (err == MP4ErrNone) {
            err = pSample->Read(&storage, ui32Size);
            (void)storage.Close();
        }
    }
    if (err == MP4ErrNone) {
        err = FirstMediaSample(pSample, pui32MediaSample);
    }
    delete pSample;
    delete[] pBytes;
    return err;
}

// The position moves on only after a packet was assembled, so after an error the next call tries
// the same packet again.
MP4Err CRtpPacketAssembler::NextPacket(CRtpAssembledPacket* pPacket)
{
    if (pPacket == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    // A loop and not a single test, because a hint sample may hold no packets at all; such samples
    // are passed over.
    while (m_pHintSample == nullptr || m_ui32NextPacket > m_pHintSample->GetPacketListCount()) {
        if (m_ui32Sample >= m_ui32SampleCount) {
            // Only the first complete pass sets the count. A pass begun by StartAt in the middle
            // would give too small a number.
            if (!m_bPassCounted && !m_bPartialPass) {
                m_ui32PacketsPerPass = m_ui32PacketsThisPass;
                m_bPassCounted = 1;
            }
            return MP4ErrEndOfFile;
        }
        MP4_RETURN_IF_FAILED(LoadHintSample(m_ui32Sample + 1));
    }
    CRtpPacket* pHintPacket = nullptr;
    MP4_RETURN_IF_FAILED(m_pHintSample->GetPacket(m_ui32NextPacket, &pHintPacket));
    MP4_RETURN_IF_FAILED(AssemblePacket(pHintPacket, pPacket));
    ++m_ui32NextPacket;
    ++m_ui32PacketsThisPass;
    return MP4ErrNone;
}

// Replaces the loaded hint sample. On failure none is loaded and m_ui32Sample keeps its old value,
// so NextPacket will ask for the same sample again.
MP4Err CRtpPacketAssembler::LoadHintSample(uint32_t ui32Sample)
{
    delete m_pHintSample;
    m_pHintSample = nullptr;
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(m_pHintTrack->GetSampleSize(ui32Sample, &ui32Size));
    // The raw bytes are kept beside the parsed sample, because its sample constructors may point
    // back into them.
    MP4_RETURN_IF_FAILED(m_hintBytes.Reserve(ui32Size));
    MP4_RETURN_IF_FAILED(
        m_pHintTrack->ReadSample(ui32Sample, ui32Size, &m_hintBytes.ui32Size, m_hintBytes.pBytes));
    MP4_RETURN_IF_FAILED(m_pHintTrack->GetSampleDecodeTime(ui32Sample, &m_ui64SampleTime));

    CRtpHintSample* pSample = new (std::nothrow) CRtpHintSample();
    if (pSample == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // Parsing reads from m_hintBytes in memory; the track is not read again for it.
    CMemoryStorage storage;
    MP4Err err = storage.Open(m_hintBytes.pBytes, m_hintBytes.ui32Size, 0);
    if (err == MP4ErrNone) {
        err = pSample->Read(&storage, m_hintBytes.ui32Size);
        (void)storage.Close();
    }
    if (err != MP4ErrNone) {
        delete pSample;
        return err;
    }
    m_pHintSample = pSample;
    m_ui32Sample = ui32Sample;
    m_ui32NextPacket = 1;
    // The hint track's own bytes were just replaced.
    if (m_pMediaSource == m_pHintTrack) {
        m_pMediaSource = nullptr;
    }
    return MP4ErrNone;
}

// Leaves room for the header, appends what the constructors name in their order, and writes the
// header last. An error leaves *pOut untouched, since it is filled in after the last step that can
// fail.
MP4Err CRtpPacketAssembler::AssemblePacket(CRtpPacket* pPacket, CRtpAssembledPacket* pOut)
{
    MP4_RETURN_IF_FAILED(m_packet.Reserve(kRtpHeaderSize));
    m_packet.ui32Size = kRtpHeaderSize;
    for (uint32_t i = 1; i <= pPacket->GetConstructorCount(); ++i) {
        CRtpConstructor* pConstructor = nullptr;
        MP4_RETURN_IF_FAILED(pPacket->GetConstructor(i, &pConstructor));
        switch (pConstructor->m_ui8Type) {
            case RtpConstructorNoOp:
                break;
            case RtpConstructorImmediate: {
                CRtpImmediateConstructor* pImmediate =
                    static_cast<CRtpImmediateConstructor*>(pConstructor);
                // The count comes from the file, so it is checked before that many bytes are
                // copied out of the constructor's fixed data array.
                if (pImmediate->m_ui8DataCount > kRtpImmediateDataSize) {
                    return MP4ErrInvalidValue;
                }
                MP4_RETURN_IF_FAILED(Append(pImmediate->m_aui8Data, pImmediate->m_ui8DataCount));
                break;
            }
            case RtpConstructorSample:
                MP4_RETURN_IF_FAILED(
                    AppendSampleBytes(static_cast<CRtpSampleConstructor*>(pConstructor)));
                break;
            case RtpConstructorSampleDescription:
                MP4_RETURN_IF_FAILED(AppendDescriptionBytes(
                    static_cast<CRtpSampleDescriptionConstructor*>(pConstructor)));
                break;
            // An unknown constructor fails the whole packet; skipping it would send a packet with
            // bytes missing.
            default:
                return MP4ErrInvalidValue;
        }
    }

    // An "rtpo" entry moves the RTP timestamp off the sample time (B-frames).
    int32_t i32RtpOffset = 0;
    MP4Err err = pPacket->GetRtpTimeOffset(&i32RtpOffset);
    if (err != MP4ErrNone && err != MP4ErrNotAvailable) {
        return err;
    }
    uint64_t ui64Time = m_ui64SampleTime + m_ui64TimeShift;
    // With a shifted sample time of 9000, a relative time of 300, a track offset of 1000 and a
    // packet offset of 3000, the packet is due at 9300 and its RTP timestamp is 13300. The two
    // offsets change the timestamp but not the time of sending.
    int64_t i64Transmission = int64_t(ui64Time) + pPacket->m_i32RelativeTime;
    // Timestamps and sequence numbers wrap as RTP has them.
    uint32_t ui32Timestamp = uint32_t(ui64Time + uint64_t(int64_t(pPacket->m_i32RelativeTime) +
                                                          m_i32TimestampOffset + i32RtpOffset));
    // The sum is cut to 16 bits: packet number 65530 with a shift of 10 and no offset becomes 4.
    uint16_t ui16Sequence =
        uint16_t(pPacket->m_ui16SequenceNumber + m_i32SequenceOffset + m_ui16SequenceShift);

    // Taken only now, because Append may have moved the buffer while the payload grew.
    uint8_t* pHeader = m_packet.pBytes;
    // 0x80 is RTP version 2, and the low four bits, the CSRC count, stay 0. The padding and
    // extension bits are just flags here: the padding bytes and the extension header themselves
    // must come from the constructors.
    pHeader[0] =
        uint8_t(0x80 | (pPacket->m_bPadding ? 0x20 : 0) | (pPacket->m_bExtension ? 0x10 : 0));
    // The marker is the top bit and the payload type the lower seven, so type 96 with the marker
    // set gives 0xE0.
    pHeader[1] = uint8_t((pPacket->m_bMarker ? 0x80 : 0) | (pPacket->m_ui8PayloadType & 0x7F));
    PutBe16(pHeader + 2, ui16Sequence);
    PutBe32(pHeader + 4, ui32Timestamp);
    PutBe32(pHeader + 8, m_ui32Ssrc);

    // A negative relative time can put the first packets before time 0; they are then due at 0,
    // while their RTP timestamp keeps the unclamped value.
    pOut->ui64TransmissionTime = i64Transmission < 0 ? 0 : uint64_t(i64Transmission);
    pOut->dTransmissionSeconds = double(pOut->ui64TransmissionTime) / double(m_ui32TimeScale);
    pOut->bPadding = pPacket->m_bPadding ? 1 : 0;
    pOut->bExtension = pPacket->m_bExtension ? 1 : 0;
    pOut->bMarker = pPacket->m_bMarker ? 1 : 0;
    pOut->ui8PayloadType = uint8_t(pPacket->m_ui8PayloadType & 0x7F);
    pOut->ui16SequenceNumber = ui16Sequence;
    pOut->ui32Timestamp = ui32Timestamp;
    pOut->ui32Ssrc = m_ui32Ssrc;
    // The bytes stay in the assembler's own buffer and are overwritten by the next packet, so the
    // caller must use or copy them before it calls NextPacket or Close.
    pOut->pData = m_packet.pBytes;
    pOut->ui32Size = m_packet.ui32Size;
    return MP4ErrNone;
}

MP4Err CRtpPacketAssembler::AppendSampleBytes(CRtpSampleConstructor* pConstructor)
{
    // Blocks other than one byte per sample belong to uncompressed audio,
    // which is never hinted this way; 0 is taken as 1, as writers leave it.
    uint16_t ui16BytesPerBlock = pConstructor->m_ui16BytesPerBlock;
    uint16_t ui16SamplesPerBlock = pConstructor->m_ui16SamplesPerBlock;
    if (ui16BytesPerBlock > 1 || ui16SamplesPerBlock > 1) {
        return MP4ErrInvalidState;
    }
    CMp4Track* pSource = nullptr;
    // Open resolves a single media reference, so apart from the hint track itself only index 0 can
    // be served, and only when there is a media track.
    if (pConstructor->m_ui8TrackRefIndex == kHintTrackItself) {
        pSource = m_pHintTrack;
    } else if (pConstructor->m_ui8TrackRefIndex == 0 && m_pMediaTrack != nullptr) {
        pSource = m_pMediaTrack;
    } else {
        return MP4ErrInvalidValue;
    }

    const uint8_t* pBytes = nullptr;
    uint32_t ui32Size = 0;
    // A constructor that points into the hint sample now loaded gets its bytes from memory without
    // another read.
    if (pSource == m_pHintTrack && pConstructor->m_ui32SampleNumber == m_ui32Sample) {
        pBytes = m_hintBytes.pBytes;
        ui32Size = m_hintBytes.ui32Size;
    } else {
        // One sample is kept between calls, because a large media sample is usually cut over
        // several packets and would otherwise be read once for each. The track is part of the key,
        // as both tracks number their samples from 1.
        if (pSource != m_pMediaSource || pConstructor->m_ui32SampleNumber != m_ui32MediaSample) {
            // Cleared before the buffer is touched, so that a failed read cannot leave the cache
            // naming a sample whose bytes are no longer there.
            m_pMediaSource = nullptr;
            uint32_t ui32Needed = 0;
            MP4_RETURN_IF_FAILED(
                pSource->GetSampleSize(pConstructor->m_ui32SampleNumber, &ui32Needed));
            MP4_RETURN_IF_FAILED(m_mediaBytes.Reserve(ui32Needed));
            MP4_RETURN_IF_FAILED(pSource->ReadSample(pConstructor->m_ui32SampleNumber, ui32Needed,
                                                     &m_mediaBytes.ui32Size, m_mediaBytes.pBytes));
            m_pMediaSource = pSource;
            m_ui32MediaSample = pConstructor->m_ui32SampleNumber;
        }
        pBytes = m_mediaBytes.pBytes;
        ui32Size = m_mediaBytes.ui32Size;
    }
    // Added in 64 bits: an offset of 0xFFFFFFF0 with a length of 0x20 would wrap to 0x10 in 32
    // bits and pass the check below.
    uint64_t ui64End = uint64_t(pConstructor->m_ui32SampleOffset) + pConstructor->m_ui16Length;
    if (ui64End > ui32Size) {
        return MP4ErrInvalidValue;
    }
    return Append(pBytes + pConstructor->m_ui32SampleOffset, pConstructor->m_ui16Length);
}

// Works with track indexes instead of track objects, because sample entries are looked up in the
// file's box tree.
MP4Err CRtpPacketAssembler::AppendDescriptionBytes(CRtpSampleDescriptionConstructor* pConstructor)
{
    uint32_t ui32TrackIndex = 0;
    if (pConstructor->m_ui8TrackRefIndex == kHintTrackItself) {
        ui32TrackIndex = m_ui32HintTrackIndex;
    } else if (pConstructor->m_ui8TrackRefIndex == 0 && m_ui32MediaTrackIndex != 0) {
        ui32TrackIndex = m_ui32MediaTrackIndex;
    } else {
        return MP4ErrInvalidValue;
    }
    MP4_RETURN_IF_FAILED(
        LoadDescription(ui32TrackIndex, pConstructor->m_ui32SampleDescriptionIndex));
    // As for samples, the end is computed in 64 bits and checked against the bytes really held.
    uint64_t ui64End =
        uint64_t(pConstructor->m_ui32SampleDescriptionOffset) + pConstructor->m_ui16Length;
    if (ui64End > m_descriptionBytes.ui32Size) {
        return MP4ErrInvalidValue;
    }
    return Append(m_descriptionBytes.pBytes + pConstructor->m_ui32SampleDescriptionOffset,
                  pConstructor->m_ui16Length);
}

// The bytes of a sample entry as the library writes it back, header included.
MP4Err CRtpPacketAssembler::LoadDescription(uint32_t ui32TrackIndex, uint32_t ui32Description)
{
    // The last entry written out is kept, since packets may repeat the same description.
    if (ui32TrackIndex == m_ui32DescriptionTrack && ui32Description == m_ui32Description) {
        return MP4ErrNone;
    }
    // Track indexes start at 1, so 0 marks the cache as empty until the new bytes are complete.
    m_ui32DescriptionTrack = 0;
    CBox* pTrackBox = nullptr;
    MP4_RETURN_IF_FAILED(
        static_cast<CMp4FileImpl*>(m_pFile)->FindTrackBox(ui32TrackIndex, &pTrackBox));
    CSampleDescriptionBox* pDescriptions = nullptr;
    MP4_RETURN_IF_FAILED(FindSampleDescriptions(pTrackBox, &pDescriptions));
    CSampleEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(pDescriptions->GetSampleEntry(ui32Description, &pEntry));
    // The size must be worked out before GetSize is asked, because the buffer is reserved from it
    // and the entry is then written into exactly that much room.
    MP4_RETURN_IF_FAILED(pEntry->CalculateSize());
    uint64_t ui64Size = 0;
    MP4_RETURN_IF_FAILED(pEntry->GetSize(&ui64Size));
    // The limit applies to the whole entry, even when the constructor wants just a few bytes of
    // it.
    if (ui64Size > kMaxRtpPacketSize) {
        return MP4ErrInvalidValue;
    }
    MP4_RETURN_IF_FAILED(m_descriptionBytes.Reserve(uint32_t(ui64Size)));
    CMemoryStorage storage;
    MP4_RETURN_IF_FAILED(storage.Open(m_descriptionBytes.pBytes, uint32_t(ui64Size), 1));
    MP4Err err = pEntry->Write(&storage);
    (void)storage.Close();
    // Checked after the storage is closed, so a failed write does not leave it open.
    MP4_RETURN_IF_FAILED(err);
    m_descriptionBytes.ui32Size = uint32_t(ui64Size);
    m_ui32DescriptionTrack = ui32TrackIndex;
    m_ui32Description = ui32Description;
    return MP4ErrNone;
}

// pBytes must not point into m_packet, because Reserve may free that buffer before the copy is
// made.
MP4Err CRtpPacketAssembler::Append(const uint8_t* pBytes, uint32_t ui32Count)
{
    uint64_t ui64Needed = uint64_t(m_packet.ui32Size) + ui32Count;
    // The header is already counted in the size, so at most 65523 bytes of payload fit.
    if (ui64Needed > kMaxRtpPacketSize) {
        return MP4ErrInvalidValue;
    }
    uint32_t ui32Old = m_packet.ui32Size;
    MP4_RETURN_IF_FAILED(m_packet.Reserve(uint32_t(ui64Needed)));
    if (ui32Count > 0) {
        memcpy(m_packet.pBytes + ui32Old, pBytes, ui32Count);
    }
    m_packet.ui32Size = uint32_t(ui64Needed);
    return MP4ErrNone;
}

// Keeps the bytes and the size already in the buffer.
MP4Err CRtpPacketAssembler::Buffer::Reserve(uint32_t ui32Needed)
{
    // The null test makes even a request for 0 bytes allocate, so callers have a valid pointer
    // after success.
    if (ui32Needed <= ui32Capacity && pBytes != nullptr) {
        return MP4ErrNone;
    }
    uint32_t ui32NewCapacity = ui32Capacity < 1024 ? 1024 : ui32Capacity;
    // Doubling keeps the number of copies low as a packet grows: a first request for 3000 bytes
    // goes from 1024 over 2048 to 4096.
    while (ui32NewCapacity < ui32Needed) {
        // Above 0x7FFFFFFF doubling would overflow 32 bits and the loop might never end, so the
        // capacity goes straight to what is needed.
        ui32NewCapacity = ui32NewCapacity > 0x7FFFFFFFu ? ui32Needed : ui32NewCapacity * 2;
    }
    // The old block is freed only once the new one exists, so running out of memory leaves the
    // buffer and its contents as they were.
    uint8_t* pNew = new (std::nothrow) uint8_t[ui32NewCapacity];
    if (pNew == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // Just the bytes in use are copied. Reserve does not change ui32Size; the caller sets it once
    // the new bytes are in place.
    if (ui32Size > 0) {
        memcpy(pNew, pBytes, ui32Size);
    }
    delete[] pBytes;
    pBytes = pNew;
    ui32Capacity = ui32NewCapacity;
    return MP4ErrNone;
}

// Leaves the buffer empty but usable, so the assembler can be opened again and Reserve starts
// afresh.
void CRtpPacketAssembler::Buffer::Release()
{
    delete[] pBytes;
    pBytes = nullptr;
    ui32Size = 0;
    ui32Capacity = 0;
}
