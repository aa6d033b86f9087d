// The ISMA presentation of a file: the systems tracks added on request and
// the session IOD built at Close, from the descriptor helpers and the file's
// own tracks.
#include "IsmaPresentation.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <new>

#include "../boxes/MovieBoxes.h"
#include "../boxes/TrackBoxes.h"
#include "../descriptors/ObjectDescriptor.h"
#include "../file/Mp4FileImpl.h"
#include "../track/Mp4TrackImpl.h"
#include "Base64.h"
#include "IsmaHelpers.h"

// "moov" is looked up in the file's box list, "mvhd" and "iods" among its children, and "tref"
// inside a single track's box.
static const uint32_t kMoov = Mp4FourCC("moov");
static const uint32_t kMvhd = Mp4FourCC("mvhd");
static const uint32_t kIods = Mp4FourCC("iods");
static const uint32_t kTref = Mp4FourCC("tref");

// The most positions an ES_ID_Ref (16 bits) can name.
static const uint32_t kMaxRefIndex = 0xFFFF;

namespace {

// A track object borrowed from the file and given back when the holder goes,
// so that no failure leaves one out (Close refuses while one is).
class CHeldTrack {
public:
    // Borrows the file without owning it, so the file object must outlive the holder.
    explicit CHeldTrack(CMp4FileImpl* pFile) : m_pFile(pFile) {}
    // A destructor cannot report a failure, so the result is dropped here. Code that has to know
    // whether a track was finished calls Release itself on its success path and leaves the
    // destructor to the early returns.
    ~CHeldTrack() { (void)Release(); }
    // Two holders of one track would both give it back, so ownership moves through TakeFrom
    // instead.
    CHeldTrack(const CHeldTrack&) = delete;
    CHeldTrack& operator=(const CHeldTrack&) = delete;

    // Open and Add expect an empty holder: they overwrite m_pTrack without giving back a track
    // already held. A failed call is passed on to the caller, which can then test IsHeld.
    MP4Err Open(uint32_t ui32Number) { return m_pFile->GetTrack(ui32Number, &m_pTrack); }
    MP4Err Add() { return m_pFile->AddTrack(&m_pTrack); }
    // The cast is unchecked and relies on the file handing out CMp4TrackImpl objects. It yields
    // null for an empty holder, so callers open or add successfully before using the result.
    CMp4TrackImpl* Get() const { return static_cast<CMp4TrackImpl*>(m_pTrack); }
    bool IsHeld() const { return m_pTrack != nullptr; }
    // Gives back what this holder has, then moves the other's track in. The other holder ends up
    // empty, so its destructor does nothing. Passing a holder to itself would lose the track.
    void TakeFrom(CHeldTrack* pOther)
    {
        (void)Release();
        m_pTrack = pOther->m_pTrack;
        pOther->m_pTrack = nullptr;
    }

    // Gives the track back; a track being written is finished first. One
    // that cannot be finished is destroyed unfinished (its pending samples are
    // dropped, not written) and the failure is returned.
    MP4Err Release()
    {
        // Makes a repeated Release harmless, which the destructor relies on after an explicit
        // call.
        if (m_pTrack == nullptr) {
            return MP4ErrNone;
        }
        MP4Err err = m_pFile->ReleaseTrack(m_pTrack);
        // A failed ReleaseTrack leaves the object with the holder, so it is deleted here.
        if (err != MP4ErrNone) {
            delete static_cast<CMp4TrackImpl*>(m_pTrack);
        }
        // Cleared on failure as well, because the object is gone either way and the destructor
        // will call Release again.
        m_pTrack = nullptr;
        return err;
    }

private:
    CMp4FileImpl* m_pFile;
    CMp4Track* m_pTrack = nullptr;
};

}  // namespace

// Hands out a pointer to the box inside the file's own list; callers use it but do not delete it.
// *ppMovie is written only on success.
static MP4Err FindMovieBox(CMp4FileImpl* pFile, CContainerBox** ppMovie)
{
    BoxList* pList = pFile->GetBoxList();
    if (pList == nullptr) {
        return MP4ErrNotAvailable;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pList->FindBox(kMoov, &pBox, 1));
    // The cast gives null for a box of another class, so a "moov" that was not read as a container
    // is reported as a structure error and is never used through the wrong type.
    CContainerBox* pMovie = dynamic_cast<CContainerBox*>(pBox);
    if (pMovie == nullptr) {
        return MP4ErrInvalidStructure;
    }
    *ppMovie = pMovie;
    return MP4ErrNone;
}

// Goes through FindMovieBox, so a file without a box list or without a movie box fails here with
// that function's error.
static MP4Err FindObjectDescriptorBox(CMp4FileImpl* pFile, CObjectDescriptorBox** ppIods)
{
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(pFile, &pMovie));
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pMovie->FindChild(kIods, &pBox, 1));
    CObjectDescriptorBox* pIods = dynamic_cast<CObjectDescriptorBox*>(pBox);
    if (pIods == nullptr) {
        return MP4ErrInvalidStructure;
    }
    *ppIods = pIods;
    return MP4ErrNone;
}

static MP4Err FindMovieHeader(CMp4FileImpl* pFile, CMovieHeaderBox** ppHeader)
{
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(pFile, &pMovie));
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pMovie->FindChild(kMvhd, &pBox, 1));
    CMovieHeaderBox* pHeader = dynamic_cast<CMovieHeaderBox*>(pBox);
    if (pHeader == nullptr) {
        return MP4ErrInvalidStructure;
    }
    *ppHeader = pHeader;
    return MP4ErrNone;
}

// Callers take MP4ErrNotAvailable to mean that the track has no "tref". The missing track box and
// the wrong box class therefore return other codes, which keeps them from being mistaken for that
// ordinary case.
static MP4Err FindTrackReference(CMp4TrackImpl* pTrack, CTrackReferenceBox** ppReference)
{
    CTrackBox* pTrackBox = pTrack->TrackBox();
    if (pTrackBox == nullptr) {
        return MP4ErrInvalidState;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pTrackBox->FindChild(kTref, &pBox, 1));
    CTrackReferenceBox* pReference = dynamic_cast<CTrackReferenceBox*>(pBox);
    if (pReference == nullptr) {
        return MP4ErrInvalidStructure;
    }
    *ppReference = pReference;
    return MP4ErrNone;
}

// The track's "tref", created when it has none.
static MP4Err FindOrAddTrackReference(CMp4TrackImpl* pTrack, CTrackReferenceBox** ppReference)
{
    MP4Err err = FindTrackReference(pTrack, ppReference);
    // Success and real failures both leave here. Only the "no tref" answer goes on to create one,
    // so an existing box is never doubled.
    if (err != MP4ErrNotAvailable) {
        return err;
    }
    CTrackReferenceBox* pReference = new (std::nothrow) CTrackReferenceBox();
    if (pReference == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // On success the track box owns the new reference; on failure it is still this function's to
    // delete.
    err = pTrack->TrackBox()->AddChild(pReference);
    if (err != MP4ErrNone) {
        delete pReference;
        return err;
    }
    *ppReference = pReference;
    return MP4ErrNone;
}

// The 1-based position of a track ID in the "mpod" reference; a stream the
// object descriptor track does not reference cannot be named from it.
static MP4Err FindMpodIndex(CTrackReferenceBox* pReference, uint32_t ui32TrackId,
                            uint16_t* pui16Index)
{
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(pReference->GetReferenceCount(ReferenceKindMpod, &ui32Count));
    // Positions count from 1, and the limit of 65535 keeps the cast to 16 bits from wrapping. With
    // references to track IDs 5 and 9, looking for 9 gives index 2. If an ID is listed twice, the
    // first position is returned.
    for (uint32_t i = 1; i <= ui32Count && i <= kMaxRefIndex; ++i) {
        uint32_t ui32Referenced = 0;
        MP4_RETURN_IF_FAILED(
            pReference->GetReferencedTrackId(ReferenceKindMpod, i, &ui32Referenced));
        if (ui32Referenced == ui32TrackId) {
            *pui16Index = uint16_t(i);
            return MP4ErrNone;
        }
    }
    // Reached when the ID is not listed, or is listed beyond the last position that 16 bits can
    // name.
    return MP4ErrInvalidState;
}

// The reference form of the update: ES_ID_Ref indexes of the track IDs in
// the "mpod" reference (0 leaves a stream out).
static MP4Err BuildReferencedOdUpdate(CTrackReferenceBox* pReference, uint32_t ui32VideoId,
                                      uint32_t ui32AudioId, uint8_t** ppBuffer,
                                      uint32_t* pui32Length)
{
    // Zero can stand for "left out" because FindMpodIndex never returns it: its positions start at
    // 1. A stream that is asked for but not referenced is an error and is not silently dropped.
    uint16_t ui16VideoIndex = 0;
    uint16_t ui16AudioIndex = 0;
    if (ui32VideoId != 0) {
        MP4_RETURN_IF_FAILED(FindMpodIndex(pReference, ui32VideoId, &ui16VideoIndex));
    }
    if (ui32AudioId != 0) {
        MP4_RETURN_IF_FAILED(FindMpodIndex(pReference, ui32AudioId, &ui16AudioIndex));
    }
    return IsmaBuildOdUpdateByReference(ui16VideoIndex, ui16AudioIndex, ppBuffer, pui32Length);
}

// A copy of the ES descriptor of sample description 1 of a track.
static MP4Err CopyTrackEsDescriptor(CMp4FileImpl* pFile, uint32_t ui32Number,
                                    CEsDescriptor** ppCopy)
{
    // The holder gives the track back on the early returns below; the success path releases it
    // explicitly so that a failure can be reported.
    CHeldTrack track(pFile);
    MP4_RETURN_IF_FAILED(track.Open(ui32Number));
    CEsDescriptor* pEsDescriptor = nullptr;
    MP4_RETURN_IF_FAILED(track.Get()->GetEsDescriptor(1, &pEsDescriptor));
    CEsDescriptor* pCopy = nullptr;
    // The descriptor from GetEsDescriptor is borrowed from the track, so it is copied while the
    // track is still held. The copy belongs to this function until it is handed out.
    MP4_RETURN_IF_FAILED(pFile->CloneEsDescriptor(pEsDescriptor, &pCopy));
    MP4Err err = track.Release();
    if (err != MP4ErrNone) {
        delete pCopy;
        return err;
    }
    *ppCopy = pCopy;
    return MP4ErrNone;
}

// Builds the object descriptor update in one of two forms. In reference mode ui32Video and
// ui32Audio are compared with track IDs in the "mpod" reference of track ui32OdTrack. In plain
// mode they are track numbers to open, and ui32OdTrack is not used, so callers pass 0 for it. Zero
// leaves a stream out in both modes.
MP4Err IsmaBuildFileOdUpdate(CMp4FileImpl* pFile, uint32_t ui32OdTrack, uint32_t ui32Video,
                             uint32_t ui32Audio, uint32_t bReferenceMode, uint32_t* pui32VideoOdId,
                             uint32_t* pui32AudioOdId, uint8_t** ppBuffer, uint32_t* pui32Length)
{
    // An object descriptor ID output is required just for a stream that is asked for; the other
    // may be null.
    if (pFile == nullptr || ppBuffer == nullptr || pui32Length == nullptr ||
        (ui32Video != 0 && pui32VideoOdId == nullptr) ||
        (ui32Audio != 0 && pui32AudioOdId == nullptr)) {
        return MP4ErrInvalidParameter;
    }
    if (ui32Video == 0 && ui32Audio == 0) {
        return MP4ErrNotAvailable;
    }
    uint8_t* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    if (bReferenceMode) {
        // The reference box belongs to the track, so the track stays held until the update has
        // been built from it.
        CHeldTrack odTrack(pFile);
        MP4_RETURN_IF_FAILED(odTrack.Open(ui32OdTrack));
        CTrackReferenceBox* pReference = nullptr;
        MP4_RETURN_IF_FAILED(FindTrackReference(odTrack.Get(), &pReference));
        MP4_RETURN_IF_FAILED(
            BuildReferencedOdUpdate(pReference, ui32Video, ui32Audio, &pBuffer, &ui32Length));
        // Released explicitly because a failure here must fail the call; the finished buffer is
        // then freed, since the caller receives nothing.
        MP4Err err = odTrack.Release();
        if (err != MP4ErrNone) {
            free(pBuffer);
            return err;
        }
    } else {
        CEsDescriptor* pVideoEs = nullptr;
        CEsDescriptor* pAudioEs = nullptr;
        if (ui32Video != 0) {
            MP4_RETURN_IF_FAILED(CopyTrackEsDescriptor(pFile, ui32Video, &pVideoEs));
        }
        if (ui32Audio != 0) {
            // The video copy may already exist at this point and nobody has taken it over yet, so
            // a failure has to delete it. It is null when no video was asked for, which delete
            // accepts.
            MP4Err err = CopyTrackEsDescriptor(pFile, ui32Audio, &pAudioEs);
            if (err != MP4ErrNone) {
                delete pVideoEs;
                return err;
            }
        }
        // Takes both copies over.
        MP4_RETURN_IF_FAILED(IsmaBuildOdUpdate(pVideoEs, pAudioEs, &pBuffer, &ui32Length));
    }
    // Outputs are written once nothing can fail any more. With video alone the video ID becomes 20
    // and the audio ID output is left untouched.
    if (ui32Video != 0) {
        *pui32VideoOdId = kIsmaVideoObjectDescriptorId;
    }
    if (ui32Audio != 0) {
        *pui32AudioOdId = kIsmaAudioObjectDescriptorId;
    }
    *ppBuffer = pBuffer;
    *pui32Length = ui32Length;
    return MP4ErrNone;
}

// Whether the session IOD of a presentation of these streams (track numbers,
// 0 for none) can be built at Close: its object descriptor update, with
// copies of the streams' ES descriptors, must fit one data URL.
static MP4Err CheckSessionIodFits(CMp4FileImpl* pFile, uint32_t ui32Video, uint32_t ui32Audio)
{
    // The check builds the real plain-form update and its URL and then throws both away, so the
    // answer follows from the same code that IsmaBuildFileIod uses. It opens the tracks by number,
    // so callers give back their own hold on them first.
    uint8_t* pCommand = nullptr;
    uint32_t ui32Length = 0;
    uint32_t ui32VideoOdId = 0, ui32AudioOdId = 0;
    MP4_RETURN_IF_FAILED(IsmaBuildFileOdUpdate(pFile, 0, ui32Video, ui32Audio, 0, &ui32VideoOdId,
                                               &ui32AudioOdId, &pCommand, &ui32Length));
    char* pszUrl = nullptr;
    uint32_t ui32UrlLength = 0;
    MP4Err err = IsmaFormatDataUrl(kIsmaOdUrlPrefix, pCommand, ui32Length, &pszUrl, &ui32UrlLength);
    // The URL holds its own text, so the command is freed before the result is tested and no
    // return path can leak it.
    free(pCommand);
    MP4_RETURN_IF_FAILED(err);
    free(pszUrl);
    // The prefix takes 36 characters, which leaves 219 for Base64. An update of 162 bytes gives
    // 216 characters, 252 in total, and fits; 163 bytes give 220 with padding, 256 in total, and
    // are refused with MP4ErrInvalidParameter.
    return ui32UrlLength <= kIsmaMaxEsUrlLength ? MP4ErrNone : MP4ErrInvalidParameter;
}

// ISMA describes MPEG-4 visual and AAC only: a movie with H.264, HEVC or
// MPEG-1/2 video, or MPEG-1/2 audio, would get a presentation that leaves
// that stream out while its session claims ISMA compliance.
static MP4Err HasMediaIsmaCannotCarry(CMp4FileImpl* pFile, bool* pbHas)
{
    *pbHas = false;
    uint32_t ui32TrackCount = 0;
    MP4_RETURN_IF_FAILED(pFile->GetTrackCount(&ui32TrackCount));
    for (uint32_t i = 1; i <= ui32TrackCount && !*pbHas; ++i) {
        CBox* pTrackBox = nullptr;
        MP4_RETURN_IF_FAILED(pFile->FindTrackBox(i, &pTrackBox));
        if (pFile->IsTrackBeingWritten(pTrackBox)) {
            continue;
        }
        CHeldTrack track(pFile);
        MP4_RETURN_IF_FAILED(track.Open(i));
        MP4TrackType iType = MP4TrackTypeUnknown;
        MP4CodecType iCodec = MP4CodecUnknown;
        MP4_RETURN_IF_FAILED(track.Get()->GetMediaType(&iType));
        if ((iType == MP4TrackTypeVideo || iType == MP4TrackTypeAudio) &&
            track.Get()->GetCodecType(&iCodec) == MP4ErrNone) {
            *pbHas = iCodec == MP4CodecH264 || iCodec == MP4CodecHevc ||
                     iCodec == MP4CodecMpeg12Video || iCodec == MP4CodecMpeg12Audio;
        }
        MP4_RETURN_IF_FAILED(track.Release());
    }
    return MP4ErrNone;
}

MP4Err IsmaCouldCreatePresentation(CMp4FileImpl* pFile, bool* pbPossible)
{
    if (pFile == nullptr || pbPossible == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pbPossible = false;
    bool bOtherMedia = false;
    MP4_RETURN_IF_FAILED(HasMediaIsmaCannotCarry(pFile, &bOtherMedia));
    if (bOtherMedia) {
        return MP4ErrNone;
    }
    uint32_t ui32TrackCount = 0;
    MP4_RETURN_IF_FAILED(pFile->GetTrackCount(&ui32TrackCount));
    for (uint32_t i = 1; i <= ui32TrackCount; ++i) {
        CBox* pTrackBox = nullptr;
        MP4_RETURN_IF_FAILED(pFile->FindTrackBox(i, &pTrackBox));
        if (pFile->IsTrackBeingWritten(pTrackBox)) {
            continue;
        }
        MP4TrackType iType = MP4TrackTypeUnknown;
        {
            CHeldTrack track(pFile);
            MP4_RETURN_IF_FAILED(track.Open(i));
            MP4_RETURN_IF_FAILED(track.Get()->GetMediaType(&iType));
            CEsDescriptor* pEsDescriptor = nullptr;
            if ((iType != MP4TrackTypeVideo && iType != MP4TrackTypeAudio) ||
                track.Get()->GetEsDescriptor(1, &pEsDescriptor) != MP4ErrNone) {
                continue;
            }
            MP4_RETURN_IF_FAILED(track.Release());
        }
        // One stream is enough for a presentation; a description too long
        // for the session IOD rules this one out.
        MP4Err err = CheckSessionIodFits(pFile, iType == MP4TrackTypeVideo ? i : 0,
                                         iType == MP4TrackTypeAudio ? i : 0);
        if (err == MP4ErrNone) {
            *pbPossible = true;
            return MP4ErrNone;
        }
        if (err != MP4ErrInvalidParameter) {
            return err;
        }
    }
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// The systems tracks

// Opens track ui32Number when it names one and takes its ID; a number that
// names no track leaves *pui32TrackId 0.
static MP4Err OpenMediaTrack(CHeldTrack* pTrack, uint32_t ui32Number, uint32_t* pui32TrackId)
{
    // The output is not written when the track is missing, so the caller must have set it to 0.
    // The holder then stays empty, and the caller can test either one.
    MP4Err err = pTrack->Open(ui32Number);
    if (err == MP4ErrNotAvailable) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    return pTrack->Get()->GetTrackId(pui32TrackId);
}

// A new systems track of the type, with its "mp4s" entry (the decoder
// configuration when ui32ConfigSize is not 0) and the reference stream's
// duration and media time scale.
static MP4Err AddSystemsTrack(CHeldTrack* pTrack, MP4TrackType iType, const uint8_t* pConfig,
                              uint32_t ui32ConfigSize, uint64_t ui64Duration,
                              uint32_t ui32TimeScale)
{
    // The new track goes into the caller's holder, so if a later step fails the caller's return
    // gives it back.
    MP4_RETURN_IF_FAILED(pTrack->Add());
    CMp4TrackImpl* pImpl = pTrack->Get();
    MP4_RETURN_IF_FAILED(pImpl->SetMediaType(iType));
    if (ui32ConfigSize == 0) {
        MP4_RETURN_IF_FAILED(pImpl->SetSystemsEntry());
    } else {
        MP4_RETURN_IF_FAILED(pImpl->SetSystemsConfig(pConfig, ui32ConfigSize));
    }
    MP4_RETURN_IF_FAILED(pImpl->SetDuration(ui64Duration));
    return pImpl->SetTimeScale(ui32TimeScale);
}

// The single sample of a systems track: at time 0, a sync sample.
static MP4Err WriteOnlySample(CMp4TrackImpl* pTrack, const uint8_t* pData, uint32_t ui32Length)
{
    return pTrack->WriteSample(pData, ui32Length, 0, 0, 1);
}

MP4Err IsmaCreatePresentation(CMp4FileImpl* pFile, uint32_t ui32VideoTrack, uint32_t ui32AudioTrack)
{
    if (pFile == nullptr) {
        return MP4ErrInvalidParameter;
    }
    // The references go into the file's initial object descriptor: a file
    // without one is refused before any track is added to it.
    CObjectDescriptorBox* pIods = nullptr;
    MP4_RETURN_IF_FAILED(FindObjectDescriptorBox(pFile, &pIods));
    CMovieHeaderBox* pMovieHeader = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieHeader(pFile, &pMovieHeader));
    bool bOtherMedia = false;
    MP4_RETURN_IF_FAILED(HasMediaIsmaCannotCarry(pFile, &bOtherMedia));
    if (bOtherMedia) {
        return MP4ErrNotAvailable;
    }

    uint32_t ui32VideoId = 0;
    uint32_t ui32AudioId = 0;
    uint64_t ui64Duration = 0;
    uint32_t ui32TimeScale = 0;
    {
        CHeldTrack video(pFile);
        CHeldTrack audio(pFile);
        MP4_RETURN_IF_FAILED(OpenMediaTrack(&video, ui32VideoTrack, &ui32VideoId));
        MP4_RETURN_IF_FAILED(OpenMediaTrack(&audio, ui32AudioTrack, &ui32AudioId));
        if (!video.IsHeld() && !audio.IsHeld()) {
            return MP4ErrNotAvailable;
        }
        // A track still being written has no final samples to describe.
        for (CHeldTrack* pHeld : {&video, &audio}) {
            if (pHeld->IsHeld() && pFile->IsTrackBeingWritten(pHeld->Get()->TrackBox())) {
                return MP4ErrInvalidState;
            }
        }
        // The systems tracks last as long as the video, or else the audio.
        CMp4TrackImpl* pReference = video.IsHeld() ? video.Get() : audio.Get();
        MP4_RETURN_IF_FAILED(pReference->GetDuration(&ui64Duration));
        MP4_RETURN_IF_FAILED(pReference->GetTimeScale(&ui32TimeScale));
        MP4_RETURN_IF_FAILED(video.Release());
        MP4_RETURN_IF_FAILED(audio.Release());
    }
    // What Close will build from these streams must be possible before
    // anything is added.
    MP4_RETURN_IF_FAILED(CheckSessionIodFits(pFile, ui32VideoId != 0 ? ui32VideoTrack : 0,
                                             ui32AudioId != 0 ? ui32AudioTrack : 0));

    uint32_t ui32OdTrackId = 0;
    {
        CHeldTrack odTrack(pFile);
        MP4_RETURN_IF_FAILED(AddSystemsTrack(&odTrack, MP4TrackTypeObjectDescriptor, nullptr, 0,
                                             ui64Duration, ui32TimeScale));
        CMp4TrackImpl* pImpl = odTrack.Get();
        CTrackReferenceBox* pReference = nullptr;
        MP4_RETURN_IF_FAILED(FindOrAddTrackReference(pImpl, &pReference));
        uint32_t ui32Index = 0;
        if (ui32VideoId != 0) {
            MP4_RETURN_IF_FAILED(
                pReference->AddTrackReference(ReferenceKindMpod, ui32VideoId, &ui32Index));
        }
        if (ui32AudioId != 0) {
            MP4_RETURN_IF_FAILED(
                pReference->AddTrackReference(ReferenceKindMpod, ui32AudioId, &ui32Index));
        }
        MP4_RETURN_IF_FAILED(pImpl->GetTrackId(&ui32OdTrackId));
        // The update is built from the reference just made (the track is
        // still being written, so it is not opened a second time).
        uint8_t* pCommand = nullptr;
        uint32_t ui32CommandLength = 0;
        MP4_RETURN_IF_FAILED(BuildReferencedOdUpdate(pReference, ui32VideoId, ui32AudioId,
                                                     &pCommand, &ui32CommandLength));
        MP4Err err = WriteOnlySample(pImpl, pCommand, ui32CommandLength);
        free(pCommand);
        MP4_RETURN_IF_FAILED(err);
        MP4_RETURN_IF_FAILED(odTrack.Release());
    }

    uint32_t ui32SceneTrackId = 0;
    {
        CHeldTrack sceneTrack(pFile);
        MP4_RETURN_IF_FAILED(AddSystemsTrack(&sceneTrack, MP4TrackTypeSceneDescription,
                                             kIsmaSceneDecoderConfig, kIsmaSceneDecoderConfigLength,
                                             ui64Duration, ui32TimeScale));
        CMp4TrackImpl* pImpl = sceneTrack.Get();
        MP4_RETURN_IF_FAILED(pImpl->GetTrackId(&ui32SceneTrackId));
        const uint8_t* pCommand = nullptr;
        uint32_t ui32CommandLength = 0;
        MP4_RETURN_IF_FAILED(
            IsmaGetSceneCommand(ui32VideoId != 0, ui32AudioId != 0, &pCommand, &ui32CommandLength));
        MP4_RETURN_IF_FAILED(WriteOnlySample(pImpl, pCommand, ui32CommandLength));
        MP4_RETURN_IF_FAILED(sceneTrack.Release());
    }

    MP4_RETURN_IF_FAILED(pIods->AddEsIdInc(ui32SceneTrackId));
    MP4_RETURN_IF_FAILED(pIods->AddEsIdInc(ui32OdTrackId));
    return pMovieHeader->SetDuration(ui64Duration);
}

// ---------------------------------------------------------------------------
// The session IOD

namespace {
// One entry per track, kept in track order: entry n describes track number n + 1. It lets
// references, which hold track IDs, be turned into track numbers without opening the tracks again.
struct TrackKind {
    uint32_t ui32TrackId;
    MP4TrackType iType;
};
}  // namespace

// The numbers of the first video and the first audio track that the "mpod"
// reference names, in its order (0 when there is none). An object descriptor
// track without references describes no stream.
static MP4Err FindReferencedStreams(CMp4TrackImpl* pOdTrack, const TrackKind* pKinds,
                                    uint32_t ui32TrackCount, uint32_t* pui32Video,
                                    uint32_t* pui32Audio)
{
    *pui32Video = 0;
    *pui32Audio = 0;
    CTrackReferenceBox* pReference = nullptr;
    MP4Err err = FindTrackReference(pOdTrack, &pReference);
    // No "tref" is a success with both numbers 0. IsmaBuildFileIod then gets MP4ErrNotAvailable
    // from IsmaBuildFileOdUpdate, which refuses an update without streams.
    if (err == MP4ErrNotAvailable) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(pReference->GetReferenceCount(ReferenceKindMpod, &ui32Count));
    for (uint32_t i = 1; i <= ui32Count && i <= kMaxRefIndex; ++i) {
        uint32_t ui32TrackId = 0;
        MP4_RETURN_IF_FAILED(pReference->GetReferencedTrackId(ReferenceKindMpod, i, &ui32TrackId));
        // With tracks of ID 1 (video), 2 (audio) and 3 (object descriptor) and a reference listing
        // 2 then 1, audio becomes number 2 and video number 1. An ID that matches no track is
        // passed over, and so is a second track of a type already found.
        for (uint32_t n = 0; n < ui32TrackCount; ++n) {
            if (pKinds[n].ui32TrackId != ui32TrackId) {
                continue;
            }
            if (pKinds[n].iType == MP4TrackTypeVideo && *pui32Video == 0) {
                *pui32Video = n + 1;
            } else if (pKinds[n].iType == MP4TrackTypeAudio && *pui32Audio == 0) {
                *pui32Audio = n + 1;
            }
            break;
        }
    }
    return MP4ErrNone;
}

// Builds the session IOD in the plain form from the finished file: it finds the systems tracks,
// follows the object descriptor track's references to the media streams, and wraps fresh OD and
// scene commands in copies of the systems tracks' ES descriptors. The stored samples are not read;
// the OD command is rebuilt because the IOD has to carry the streams' full descriptors instead of
// references.
MP4Err IsmaBuildFileIod(CMp4FileImpl* pFile, uint8_t** ppBuffer, uint32_t* pui32Length)
{
    if (pFile == nullptr || ppBuffer == nullptr || pui32Length == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32TrackCount = 0;
    MP4_RETURN_IF_FAILED(pFile->GetTrackCount(&ui32TrackCount));
    if (ui32TrackCount == 0) {
        return MP4ErrNoSystemsTracks;
    }
    TrackKind* pKinds = new (std::nothrow) TrackKind[ui32TrackCount];
    if (pKinds == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // These two stay held until the IOD is built, because their reference box and ES descriptors
    // are used along the way. On an early return their destructors give the tracks back.
    CHeldTrack odTrack(pFile);
    CHeldTrack sceneTrack(pFile);
    MP4Err err = MP4ErrNone;
    // Errors are collected in err instead of returned at once, because pKinds has to be freed on
    // each path.
    for (uint32_t i = 1; err == MP4ErrNone && i <= ui32TrackCount; ++i) {
        CHeldTrack track(pFile);
        err = track.Open(i);
        if (err == MP4ErrNone) {
            err = track.Get()->GetTrackId(&pKinds[i - 1].ui32TrackId);
        }
        if (err == MP4ErrNone) {
            err = track.Get()->GetMediaType(&pKinds[i - 1].iType);
        }
        if (err != MP4ErrNone) {
            break;
        }
        // The first track of each systems type is kept by moving it out of the loop's holder,
        // which is then empty. Further ones are released like the media tracks, though their kind
        // is still recorded.
        if (pKinds[i - 1].iType == MP4TrackTypeObjectDescriptor && !odTrack.IsHeld()) {
            odTrack.TakeFrom(&track);
        } else if (pKinds[i - 1].iType == MP4TrackTypeSceneDescription && !sceneTrack.IsHeld()) {
            sceneTrack.TakeFrom(&track);
        } else {
            err = track.Release();
        }
    }
    if (err == MP4ErrNone && (!odTrack.IsHeld() || !sceneTrack.IsHeld())) {
        err = MP4ErrNoSystemsTracks;
    }
    uint32_t ui32Video = 0;
    uint32_t ui32Audio = 0;
    if (err == MP4ErrNone) {
        err = FindReferencedStreams(odTrack.Get(), pKinds, ui32TrackCount, &ui32Video, &ui32Audio);
    }
    // The table is not needed after this point, and freeing it before err is tested covers success
    // and failure alike.
    delete[] pKinds;
    MP4_RETURN_IF_FAILED(err);

    uint8_t* pOdCommand = nullptr;
    uint32_t ui32OdCommandLength = 0;
    uint32_t ui32VideoOdId = 0;
    uint32_t ui32AudioOdId = 0;
    // Plain mode opens the media tracks again by number, which works because the loop above has
    // given them back. The systems tracks still held are not touched by it.
    MP4_RETURN_IF_FAILED(IsmaBuildFileOdUpdate(pFile, 0, ui32Video, ui32Audio, 0, &ui32VideoOdId,
                                               &ui32AudioOdId, &pOdCommand, &ui32OdCommandLength));
    const uint8_t* pSceneCommand = nullptr;
    uint32_t ui32SceneCommandLength = 0;
    CObjectDescriptorBox* pIods = nullptr;
    CInitialObjectDescriptor* pFileIod = nullptr;
    CEsDescriptor* pEsDescriptor = nullptr;
    CEsDescriptor* pOdStreamEs = nullptr;
    CEsDescriptor* pSceneStreamEs = nullptr;
    err = IsmaGetSceneCommand(ui32Video != 0, ui32Audio != 0, &pSceneCommand,
                              &ui32SceneCommandLength);
    // From here to the clean-up each step runs only if the previous ones succeeded, so the command
    // and the two copies are released in one place.
    if (err == MP4ErrNone) {
        err = FindObjectDescriptorBox(pFile, &pIods);
    }
    if (err == MP4ErrNone) {
        err = pIods->GetInitialObjectDescriptor(&pFileIod);
    }
    if (err == MP4ErrNone) {
        // pEsDescriptor is a borrowed pointer used for both tracks in turn; what survives are the
        // copies, which IsmaBuildSessionIod can change and delete without touching the tracks.
        err = odTrack.Get()->GetEsDescriptor(1, &pEsDescriptor);
    }
    if (err == MP4ErrNone) {
        err = pFile->CloneEsDescriptor(pEsDescriptor, &pOdStreamEs);
    }
    if (err == MP4ErrNone) {
        err = sceneTrack.Get()->GetEsDescriptor(1, &pEsDescriptor);
    }
    if (err == MP4ErrNone) {
        err = pFile->CloneEsDescriptor(pEsDescriptor, &pSceneStreamEs);
    }
    uint8_t* pIod = nullptr;
    uint32_t ui32IodLength = 0;
    if (err == MP4ErrNone) {
        // Takes both copies over. Without an initial object descriptor in the
        // file the profile levels stay 0.
        err = IsmaBuildSessionIod(pOdStreamEs, pSceneStreamEs, pOdCommand, ui32OdCommandLength,
                                  pSceneCommand, ui32SceneCommandLength, pFileIod, &pIod,
                                  &ui32IodLength);
        // The builder has taken the copies over even if it failed, so the pointers are cleared to
        // keep the deletes below from freeing them a second time.
        pOdStreamEs = nullptr;
        pSceneStreamEs = nullptr;
    }
    delete pOdStreamEs;
    delete pSceneStreamEs;
    free(pOdCommand);
    if (err == MP4ErrNone) {
        // Released explicitly so that a failure is reported. If an earlier step failed, that error
        // is kept and the destructors give the tracks back instead.
        err = odTrack.Release();
    }
    if (err == MP4ErrNone) {
        err = sceneTrack.Release();
    }
    if (err != MP4ErrNone) {
        // Still null when the build was never reached, which free accepts; otherwise the IOD is
        // dropped because the caller is told of a failure.
        free(pIod);
        return err;
    }
    *ppBuffer = pIod;
    *pui32Length = ui32IodLength;
    return MP4ErrNone;
}

// Formats the two session-level SDP lines, the compliance line and the IOD as a quoted data URL,
// each ended by CR LF. The text is zero-terminated, comes from malloc and belongs to the caller.
MP4Err IsmaFormatSessionSdp(const uint8_t* pIod, uint32_t ui32IodLength, char** ppszText)
{
    if (pIod == nullptr || ppszText == nullptr) {
        return MP4ErrInvalidParameter;
    }
    char* pszBase64 = nullptr;
    uint32_t ui32Base64Length = 0;
    MP4_RETURN_IF_FAILED(Base64Encode(pIod, ui32IodLength, &pszBase64, &ui32Base64Length));
    // The fixed text is well below 256 characters.
    size_t room = size_t(ui32Base64Length) + 256;
    char* pszText = static_cast<char*>(malloc(room));
    if (pszText == nullptr) {
        free(pszBase64);
        return MP4ErrOutOfMemory;
    }
    int iWritten = snprintf(pszText, room,
                            "a=isma-compliance:1,1.0,1\r\n"
                            "a=mpeg4-iod: \"%s%s\"\r\n",
                            kIsmaIodUrlPrefix, pszBase64);
    free(pszBase64);
    // snprintf returns the length it needed, so a value of room or more means the text was cut
    // off. It is then discarded, since a shortened IOD could not be decoded.
    if (iWritten < 0 || size_t(iWritten) >= room) {
        free(pszText);
        return MP4ErrInvalidState;
    }
    *ppszText = pszText;
    return MP4ErrNone;
}
