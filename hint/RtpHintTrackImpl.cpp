/*
 * Binds one object to an RTP hint track of an MP4 file, either an existing one through Open or a
 * new one through Create, and then reads or changes its settings. Both calls fill the same
 * pointers to the track, its RTP sample entry and, for a created track, its reference box, and
 * either works once per object. Most getters need m_bOpen and the time scale and offset setters
 * need m_bWritable, which Create alone sets. AddReferencedTrack names the media to be hinted,
 * while GetSdp and DumpSample read back what a hint track already holds.
 */
#include "RtpHintTrackImpl.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "../boxes/MovieBoxes.h"
#include "../boxes/SampleTableBoxes.h"
#include "../boxes/TrackBoxes.h"
#include "../file/Mp4FileImpl.h"
#include "../storage/Storage.h"
#include "../track/Mp4TrackImpl.h"
#include "HintBoxes.h"
#include "RtpHintSample.h"

namespace {

const uint32_t kHdlr = Mp4FourCC("hdlr");
const uint32_t kHint = Mp4FourCC("hint");
const uint32_t kHnti = Mp4FourCC("hnti");

}  // namespace

// A null file is tolerated here and leaves the object unlinked; Open and Create then answer
// MP4ErrInvalidState. The back pointer is set before linking, so the record is complete when the
// file receives it.
CMp4RtpHintTrackImpl::CMp4RtpHintTrackImpl(CMp4FileImpl* pFile, int32_t i32DebugLevel)
    : m_ui32DebugLevel(uint32_t(i32DebugLevel)), m_pFile(pFile)
{
    m_link.pHintTrack = this;
    if (m_pFile != nullptr) {
        m_pFile->LinkObject(&m_link);
    }
}

// The hint track's own track object goes with it, unfinished: finishing is
// the release's business.
CMp4RtpHintTrackImpl::~CMp4RtpHintTrackImpl()
{
    delete m_pTrack;
    if (m_pFile != nullptr) {
        m_pFile->UnlinkObject(&m_link);
    }
}

// ---------------------------------------------------------------------------
// Binding to a hint track

MP4Err CMp4RtpHintTrackImpl::Open(uint32_t ui32TrackNumber)
{
    m_ui32TrackId = ui32TrackNumber;
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    // A bound object is never rebound, because replacing m_pTrack would lose the track object that
    // the destructor has to delete.
    if (m_pTrack != nullptr) {
        return MP4ErrInvalidState;
    }
    CMp4Track* pTrack = nullptr;
    MP4_RETURN_IF_FAILED(m_pFile->GetTrack(ui32TrackNumber, &pTrack));
    m_pTrack = static_cast<CMp4TrackImpl*>(pTrack);
    // Marked as soon as the pointer is taken, before the checks below. If one of them fails, the
    // track stays with this object until the destructor deletes it, and m_bOpen stays 0, so calls
    // that need an open track are refused.
    m_pTrack->m_link.bHeldByHintTrack = true;
    MP4TrackType iType = MP4TrackTypeUnknown;
    MP4_RETURN_IF_FAILED(m_pTrack->GetMediaType(&iType));
    if (iType != MP4TrackTypeHint) {
        return MP4ErrInvalidParameter;
    }
    CSampleDescriptionBox* pDescriptions = m_pTrack->SampleDescriptionBox();
    if (pDescriptions == nullptr) {
        return MP4ErrInvalidStructure;
    }
    CSampleEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(pDescriptions->GetSampleEntry(1, &pEntry));
    // A hint track of another protocol is no RTP hint track: its entry is
    // not used as one.
    CRtpHintSampleEntry* pRtpEntry = AsRtpHintSampleEntry(pEntry);
    if (pRtpEntry == nullptr) {
        return MP4ErrInvalidStructure;
    }
    // The packet size stored in the file replaces the default of 500.
    MP4_RETURN_IF_FAILED(pRtpEntry->GetMaxPacketSize(&m_ui32MaxPacketSize));
    m_pRtpEntry = pRtpEntry;
    m_ui16SequenceNumber = 0;
    // m_bWritable stays 0 and m_pTrackReference stays null on this path, which is why the time
    // scale and offset setters and AddReferencedTrack refuse a track opened for reading.
    m_bOpen = 1;
    return MP4ErrNone;
}

MP4Err CMp4RtpHintTrackImpl::Create()
{
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    if (m_pTrack != nullptr) {
        return MP4ErrInvalidState;
    }
    CMp4Track* pTrack = nullptr;
    MP4_RETURN_IF_FAILED(m_pFile->AddTrack(&pTrack));
    m_pTrack = static_cast<CMp4TrackImpl*>(pTrack);
    m_pTrack->m_link.bHeldByHintTrack = true;
    MP4_RETURN_IF_FAILED(m_pTrack->GetTrackId(&m_ui32TrackId));

    CMediaBox* pMedia = m_pTrack->MediaBox();
    if (pMedia == nullptr) {
        return MP4ErrInvalidStructure;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pMedia->FindChild(kHdlr, &pBox, 1));
    CHandlerBox* pHandler = dynamic_cast<CHandlerBox*>(pBox);
    if (pHandler == nullptr) {
        return MP4ErrInvalidStructure;
    }
    // The handler type is what makes a track a hint track in the MP4 format; Open later accepts a
    // track only if its media type is hint.
    MP4_RETURN_IF_FAILED(pHandler->SetHandlerType(kHint));

    CTrackReferenceBox* pReference = new (std::nothrow) CTrackReferenceBox();
    if (pReference == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // The reference box starts with an empty hint entry. AddReferencedTrack fills it later, and
    // until then HasReferencedTrack counts zero and returns false.
    MP4Err err = pReference->AddReferenceTypeBox(ReferenceKindHint);
    if (err == MP4ErrNone) {
        err = m_pTrack->TrackBox()->AddChild(pReference);
    }
    // Until AddChild succeeds the box belongs to this function and must be deleted here;
    // afterwards it belongs to the track box, and m_pTrackReference only points at it.
    if (err != MP4ErrNone) {
        delete pReference;
        return err;
    }
    m_pTrackReference = pReference;

    CSampleDescriptionBox* pDescriptions = m_pTrack->SampleDescriptionBox();
    if (pDescriptions == nullptr) {
        return MP4ErrInvalidStructure;
    }
    CRtpHintSampleEntry* pEntry = new (std::nothrow) CRtpHintSampleEntry();
    if (pEntry == nullptr) {
        return MP4ErrOutOfMemory;
    }
    err = pEntry->SetMaxPacketSize(m_ui32MaxPacketSize);
    if (err == MP4ErrNone) {
        // Written straight to the entry and not through SetTimeStampOffset, so
        // m_bTimeStampOffsetSet stays 0 and this zero does not count as an offset chosen by the
        // client.
        err = pEntry->SetTimeStampOffset(0);
    }
    if (err == MP4ErrNone) {
        err = pDescriptions->AddSampleEntry(pEntry);
    }
    // Ownership works as for the reference box: the entry is deleted here unless the description
    // box has taken it.
    if (err != MP4ErrNone) {
        delete pEntry;
        return err;
    }
    m_pRtpEntry = pEntry;
    m_ui16SequenceNumber = 0;
    m_bOpen = 1;
    m_bWritable = 1;
    return MP4ErrNone;
}

MP4Err CMp4RtpHintTrackImpl::SetPayloadType(uint8_t ui8PayloadType)
{
    // The RTP header has 7 bits for the payload type, so 128 would run into the marker bit. Zero
    // is refused too, which leaves 1 to 127; a refused value keeps the previous one, 96 at first.
    if (ui8PayloadType == 0 || ui8PayloadType > 127) {
        return MP4ErrInvalidParameter;
    }
    m_ui8PayloadType = ui8PayloadType;
    return MP4ErrNone;
}

// An opened track has no reference box here and so yields false, as does a failed count.
bool CMp4RtpHintTrackImpl::HasReferencedTrack()
{
    uint32_t ui32Count = 0;
    return m_pTrackReference != nullptr &&
           m_pTrackReference->GetReferenceCount(ReferenceKindHint, &ui32Count) == MP4ErrNone &&
           ui32Count > 0;
}

// ---------------------------------------------------------------------------
// The interface

MP4Err CMp4RtpHintTrackImpl::GetTrackId(uint32_t* pui32TrackId)
{
    if (m_pTrack == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pTrack->GetTrackId(pui32TrackId);
}

// The reserved entries touch nothing. This one and Reserved4 and Reserved5 still tell an open
// object from an unopened one by their result, while Reserved2 gives the same answer in both
// states.
MP4Err CMp4RtpHintTrackImpl::Reserved1(uint32_t)
{
    return m_bOpen ? MP4ErrNotAvailable : MP4ErrInvalidState;
}

MP4Err CMp4RtpHintTrackImpl::Reserved2(uint32_t, uint32_t)
{
    return MP4ErrNotAvailable;
}

// A hint track covers exactly one audio or video track of the file: its
// constructors all name reference index 0 and its packets share one payload
// type and one run of sequence numbers.
MP4Err CMp4RtpHintTrackImpl::AddReferencedTrack(uint32_t ui32TrackId)
{
    if (m_pTrackReference == nullptr || m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    // The one-track rule is enforced here: a second call fails even if it names the same track
    // again. Zero and the hint track itself are refused as well.
    if (HasReferencedTrack() || ui32TrackId == 0 || ui32TrackId == m_ui32TrackId) {
        return MP4ErrInvalidParameter;
    }
    CMp4Track* pTrack = nullptr;
    MP4Err errOpen = m_pFile->GetTrack(ui32TrackId, &pTrack);
    // A track that does not exist is the caller's mistake, so it is reported as a bad parameter;
    // other errors pass through unchanged.
    if (errOpen == MP4ErrNotAvailable) {
        return MP4ErrInvalidParameter;
    }
    MP4_RETURN_IF_FAILED(errOpen);
    MP4TrackType iType = MP4TrackTypeUnknown;
    MP4Err err = pTrack->GetMediaType(&iType);
    // The track is borrowed just to learn its type. It is given back before err is examined, so
    // that a failed type query does not keep it.
    MP4_RETURN_IF_FAILED(m_pFile->ReleaseTrack(pTrack));
    if (err != MP4ErrNone || (iType != MP4TrackTypeAudio && iType != MP4TrackTypeVideo)) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Index = 0;
    return m_pTrackReference->AddTrackReference(ReferenceKindHint, ui32TrackId, &ui32Index);
}

MP4Err CMp4RtpHintTrackImpl::Reserved4(uint32_t, uint32_t)
{
    return m_bOpen ? MP4ErrNone : MP4ErrInvalidState;
}

MP4Err CMp4RtpHintTrackImpl::Reserved5(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return m_bOpen ? MP4ErrNone : MP4ErrInvalidState;
}

MP4Err CMp4RtpHintTrackImpl::GetSampleCompositionTime(uint32_t ui32SampleNumber,
                                                      uint64_t* pui64Time)
{
    if (!m_bOpen || m_pTrack == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pTrack->GetSampleCompositionTime(ui32SampleNumber, pui64Time);
}

// Reads the whole sample into memory, parses it from a memory storage and prints it. From the read
// on, errors collect in err instead of returning, so that each path reaches the cleanup at the
// end.
MP4Err CMp4RtpHintTrackImpl::DumpSample(uint32_t ui32SampleNumber)
{
    if (!m_bOpen || m_pTrack == nullptr) {
        return MP4ErrInvalidState;
    }
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(m_pTrack->GetSampleSize(ui32SampleNumber, &ui32Size));
    // A memory storage cannot span nothing; a hint sample has at least its
    // 4-byte head anyway.
    if (ui32Size == 0) {
        return MP4ErrBadBoxSize;
    }
    uint8_t* pBytes = new (std::nothrow) uint8_t[ui32Size];
    if (pBytes == nullptr) {
        return MP4ErrOutOfMemory;
    }
    uint32_t ui32Read = 0;
    MP4Err err = m_pTrack->ReadSample(ui32SampleNumber, ui32Size, &ui32Read, pBytes);
    CMemoryStorage storage;
    bool bStorageOpen = false;
    if (err == MP4ErrNone) {
        // The storage spans the bytes actually read, which need not equal the size asked for.
        err = storage.Open(pBytes, ui32Read, 0);
        bStorageOpen = err == MP4ErrNone;
    }
    if (err == MP4ErrNone) {
        CRtpHintSample* pSample = new (std::nothrow) CRtpHintSample();
        err = pSample == nullptr ? MP4ErrOutOfMemory : pSample->Read(&storage, ui32Read);
        if (err == MP4ErrNone) {
            err = pSample->Dump(2);
        }
        if (err == MP4ErrNone) {
            printf("\n ------------------ \n");
        }
        delete pSample;
    }
    // The storage works on pBytes, so it is closed before the array is freed. A close error is
    // reported only when nothing failed earlier.
    if (bStorageOpen) {
        MP4Err closeErr = storage.Close();
        if (err == MP4ErrNone) {
            err = closeErr;
        }
    }
    delete[] pBytes;
    return err;
}

MP4Err CMp4RtpHintTrackImpl::SetMaxPacketSize(uint16_t ui16MaxPacketSize)
{
    // An AU header section takes 4 bytes of every AAC packet: smaller
    // packets could carry no media byte.
    if (ui16MaxPacketSize <= 4) {
        return MP4ErrInvalidParameter;
    }
    // Stored before the entry is looked at: called ahead of Create, this returns
    // MP4ErrInvalidState, yet Create still writes the new size into its entry. Open overwrites it
    // with the size from the file.
    m_ui32MaxPacketSize = ui16MaxPacketSize;
    if (m_pRtpEntry == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pRtpEntry->SetMaxPacketSize(m_ui32MaxPacketSize);
}

// The text sits in the "hnti" box of the track's user data. A track without one fails in the
// lookups below and leaves the caller's buffer untouched.
MP4Err CMp4RtpHintTrackImpl::GetSdp(char* pszBuffer, uint32_t ui32BufferSize)
{
    if (pszBuffer == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pTrack == nullptr) {
        return MP4ErrInvalidState;
    }
    CUserDataBox* pUserData = nullptr;
    MP4_RETURN_IF_FAILED(m_pTrack->GetUserData(&pUserData));
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pUserData->FindChild(kHnti, &pBox, 1));
    CHintTrackInfoBox* pHintInfo = dynamic_cast<CHintTrackInfoBox*>(pBox);
    if (pHintInfo == nullptr) {
        return MP4ErrNotAvailable;
    }
    char* pszText = nullptr;
    MP4_RETURN_IF_FAILED(pHintInfo->GetTrackSdp(&pszText));
    size_t length = strlen(pszText);
    MP4Err err = MP4ErrNone;
    // The terminating zero needs room too: a text of 20 characters fits a buffer of 21 but not one
    // of 20. Nothing is copied in part.
    if (length + 1 > ui32BufferSize) {
        err = MP4ErrBufferTooSmall;
    } else {
        memcpy(pszBuffer, pszText, length + 1);
    }
    // GetTrackSdp hands over an array that the caller must free, on the too-small path as well.
    delete[] pszText;
    return err;
}

MP4Err CMp4RtpHintTrackImpl::GetTimeScale(uint32_t* pui32TimeScale)
{
    if (!m_bOpen || m_pRtpEntry == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pRtpEntry->GetTimeScale(pui32TimeScale);
}

MP4Err CMp4RtpHintTrackImpl::GetTimeStampOffset(int32_t* pi32Offset)
{
    if (!m_bOpen || m_pRtpEntry == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pRtpEntry->GetTimeStampOffset(pi32Offset);
}

MP4Err CMp4RtpHintTrackImpl::GetSequenceNumberOffset(int32_t* pi32Offset)
{
    if (!m_bOpen || m_pRtpEntry == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pRtpEntry->GetSequenceNumberOffset(pi32Offset);
}

// The RTP entry and the track receive the same value, so that both describe one clock. If the
// entry refuses it, the track is left as it was.
MP4Err CMp4RtpHintTrackImpl::SetTimeScale(uint32_t ui32TimeScale)
{
    if (!m_bWritable || m_pRtpEntry == nullptr || m_pTrack == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(m_pRtpEntry->SetTimeScale(ui32TimeScale));
    return m_pTrack->SetTimeScale(ui32TimeScale);
}

MP4Err CMp4RtpHintTrackImpl::SetTimeStampOffset(int32_t i32Offset)
{
    if (!m_bWritable || m_pRtpEntry == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(m_pRtpEntry->SetTimeStampOffset(i32Offset));
    // Set only once the entry has accepted the value, so a failed call does not mark an offset as
    // the client's own. SetSequenceNumberOffset follows the same order.
    m_bTimeStampOffsetSet = 1;
    return MP4ErrNone;
}

MP4Err CMp4RtpHintTrackImpl::SetSequenceNumberOffset(int32_t i32Offset)
{
    if (!m_bWritable || m_pRtpEntry == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(m_pRtpEntry->SetSequenceNumberOffset(i32Offset));
    m_bSequenceOffsetSet = 1;
    return MP4ErrNone;
}

// Only remembered, in any state and for any value including 0; no box changes here.
MP4Err CMp4RtpHintTrackImpl::SetRtpClockRate(uint32_t ui32ClockRate)
{
    m_ui32RtpClockRate = ui32ClockRate;
    return MP4ErrNone;
}
