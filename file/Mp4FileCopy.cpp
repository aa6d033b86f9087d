// The operations of CMp4FileImpl that copy a movie as it is: the brands, the
// movie header's fields and time scale, the movie's "udta" and "meta" boxes.
// Getters answer for a file open in either mode; setters work on a file
// being written.
#include <string.h>

#include <new>

#include "../boxes/MovieBoxes.h"
#include "Mp4FileImpl.h"

namespace {

const uint32_t kMoov = Mp4FourCC("moov");
const uint32_t kMvhd = Mp4FourCC("mvhd");
const uint32_t kFtyp = Mp4FourCC("ftyp");
const uint32_t kMdat = Mp4FourCC("mdat");
const uint32_t kUdta = Mp4FourCC("udta");
const uint32_t kMeta = Mp4FourCC("meta");

// A child of the movie box, set whole, stands at this nesting level.
const uint32_t kMovieChildDepth = 2;

// The boxes a track or the fragments describe are not children a copy sets.
bool IsMovieStructure(uint32_t ui32Type)
{
    return ui32Type == kMvhd || ui32Type == Mp4FourCC("trak") || ui32Type == Mp4FourCC("mvex");
}

}  // namespace

MP4Err CMp4FileImpl::GetBrands(uint32_t* pui32MajorBrand, uint32_t* pui32MinorVersion,
                               uint32_t* pui32CompatibleBrands, uint32_t ui32Capacity,
                               uint32_t* pui32Count)
{
    if (pui32MajorBrand == nullptr || pui32MinorVersion == nullptr || pui32Count == nullptr ||
        (pui32CompatibleBrands == nullptr && ui32Capacity > 0)) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kFtyp, &pBox, 1));
    CFileTypeBox* pFileType = dynamic_cast<CFileTypeBox*>(pBox);
    if (pFileType == nullptr) {
        return MP4ErrNotAvailable;
    }
    uint32_t ui32Count = pFileType->m_i32CompatibleBrandCount > 0
                             ? uint32_t(pFileType->m_i32CompatibleBrandCount)
                             : 0;
    *pui32MajorBrand = pFileType->m_ui32MajorBrand;
    *pui32MinorVersion = pFileType->m_ui32MinorVersion;
    *pui32Count = ui32Count;
    if (ui32Count > ui32Capacity) {
        return MP4ErrBufferTooSmall;
    }
    if (ui32Count > 0) {
        memcpy(pui32CompatibleBrands, pFileType->m_pCompatibleBrands, sizeof(uint32_t) * ui32Count);
    }
    return MP4ErrNone;
}

// The file type box goes out with the first bytes behind it; written
// already (the media data's header is, and nothing behind it), the start is
// written again.
MP4Err CMp4FileImpl::SetBrands(uint32_t ui32MajorBrand, uint32_t ui32MinorVersion,
                               const uint32_t* pui32CompatibleBrands, uint32_t ui32Count)
{
    if (pui32CompatibleBrands == nullptr && ui32Count > 0) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    MP4_RETURN_IF_FAILED(CheckStartUnwritten());
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kFtyp, &pBox, 1));
    CFileTypeBox* pFileType = static_cast<CFileTypeBox*>(pBox);
    MP4_RETURN_IF_FAILED(pFileType->SetCompatibleBrands(pui32CompatibleBrands, ui32Count));
    MP4_RETURN_IF_FAILED(pFileType->SetMajorBrand(ui32MajorBrand, ui32MinorVersion));
    return RewriteStart();
}

// What stands in front of the media data can change while no sample is
// written behind it.
MP4Err CMp4FileImpl::CheckStartUnwritten()
{
    if (!m_bHeadWritten) {
        return MP4ErrNone;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kMdat, &pBox, 1));
    CMediaDataBox* pMediaData = static_cast<CMediaDataBox*>(pBox);
    return pMediaData->m_bWriting && pMediaData->m_ui64DataSize == 0 ? MP4ErrNone
                                                                     : MP4ErrInvalidState;
}

// What stands in front of the media data, at the storage's position: the
// file type box (none for a copy of a classic QuickTime movie), the boxes
// before the movie, the media data's header.
MP4Err CMp4FileImpl::WriteStart()
{
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kMdat, &pBox, 1));
    CMediaDataBox* pMediaData = static_cast<CMediaDataBox*>(pBox);
    for (uint32_t i = 1; i <= m_pBoxList->Count(); ++i) {
        MP4_RETURN_IF_FAILED(m_pBoxList->GetBoxAt(i, &pBox));
        if (pBox == pMediaData) {
            break;
        }
        if (m_bNoFileType && pBox->Type() == kFtyp) {
            continue;
        }
        MP4_RETURN_IF_FAILED(pBox->CalculateSize());
        MP4_RETURN_IF_FAILED(pBox->Write(m_pStorage));
    }
    return pMediaData->BeginWrite(m_pStorage);
}

// Writes the start again from the beginning of the file once it is out. One
// shorter than before leaves bytes of the old behind it, which what follows
// covers (Close covers them when nothing follows).
MP4Err CMp4FileImpl::RewriteStart()
{
    if (!m_bHeadWritten) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(CheckStartUnwritten());
    MP4_RETURN_IF_FAILED(m_pStorage->Seek(0));
    return WriteStart();
}

MP4Err CMp4FileImpl::GetFileBox(uint32_t ui32Index, uint32_t ui32BufferSize, uint32_t* pui32Size,
                                uint8_t* pBuffer, uint32_t* pbBeforeMovie)
{
    if (pui32Size == nullptr || pbBeforeMovie == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    if (ui32Index == 0) {
        return MP4ErrInvalidIndex;
    }
    // The boxes the factory keeps as bytes at the top level are those that
    // describe the file.
    bool bBeforeMovie = true;
    uint32_t ui32Found = 0;
    for (uint32_t i = 1; i <= m_pBoxList->Count(); ++i) {
        CBox* pBox = nullptr;
        MP4_RETURN_IF_FAILED(m_pBoxList->GetBoxAt(i, &pBox));
        bBeforeMovie = bBeforeMovie && pBox->Type() != kMoov;
        if (dynamic_cast<CRawBox*>(pBox) != nullptr && ++ui32Found == ui32Index) {
            *pbBeforeMovie = bBeforeMovie ? 1 : 0;
            return SerializeBox(pBox, ui32BufferSize, pui32Size, pBuffer);
        }
    }
    return MP4ErrNotAvailable;
}

MP4Err CMp4FileImpl::AddFileBox(const uint8_t* pBox, uint32_t ui32Size, uint32_t bBeforeMovie)
{
    if (!m_bOpened || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    CBox* pNew = nullptr;
    MP4_RETURN_IF_FAILED(ParseBox(pBox, ui32Size, 0, 0, 1, &pNew));
    // The boxes the file writes itself stay its own.
    static const uint32_t kOwn[] = {kFtyp, kMdat, kMoov, Mp4FourCC("moof"), Mp4FourCC("mfra")};
    MP4Err err = MP4ErrNone;
    for (uint32_t ui32Own : kOwn) {
        err = pNew->Type() == ui32Own ? MP4ErrInvalidParameter : err;
    }
    uint32_t ui32MediaData = 0;
    for (uint32_t i = 1; err == MP4ErrNone && i <= m_pBoxList->Count(); ++i) {
        CBox* pExisting = nullptr;
        err = m_pBoxList->GetBoxAt(i, &pExisting);
        ui32MediaData = err == MP4ErrNone && pExisting->Type() == kMdat ? i : ui32MediaData;
    }
    if (err == MP4ErrNone && bBeforeMovie) {
        err = CheckStartUnwritten();
        if (err == MP4ErrNone) {
            err = m_pBoxList->InsertAt(ui32MediaData, pNew);
        }
        if (err == MP4ErrNone) {
            return RewriteStart();
        }
    } else if (err == MP4ErrNone) {
        err = m_pBoxList->Append(pNew);
    }
    if (err != MP4ErrNone) {
        delete pNew;
    }
    return err;
}

MP4Err CMp4FileImpl::GetFileLayout(uint32_t* pui32Layout)
{
    if (pui32Layout == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kMdat, &pBox, 1));
    CMediaDataBox* pMediaData = static_cast<CMediaDataBox*>(pBox);
    if (m_iFileMode == MP4FileModeWrite) {
        *pui32Layout = (m_bMovieFirst ? MP4FileLayoutMovieFirst : 0) |
                       (pMediaData->m_bWide ? MP4FileLayoutWideBeforeMediaData : 0) |
                       (m_bNoFileType ? MP4FileLayoutNoFileType : 0);
        return MP4ErrNone;
    }
    // As the boxes lie: the movie box in front of the first media data, a
    // "wide" box right in front of it, a file type box or none.
    uint32_t ui32Layout = 0;
    CBox* pFileType = nullptr;
    if (m_pBoxList->FindBox(kFtyp, &pFileType, 1) == MP4ErrNotAvailable) {
        ui32Layout |= MP4FileLayoutNoFileType;
    }
    uint32_t ui32Before = 0;
    for (uint32_t i = 1; i <= m_pBoxList->Count(); ++i) {
        MP4_RETURN_IF_FAILED(m_pBoxList->GetBoxAt(i, &pBox));
        if (pBox == pMediaData) {
            // A fragment left out of the tree may stand between them.
            bool bWide = ui32Before == Mp4FourCC("wide") && !m_bLeftOutBeforeMediaData;
            ui32Layout |= bWide ? MP4FileLayoutWideBeforeMediaData : 0;
            break;
        }
        ui32Layout |= pBox->Type() == kMoov ? MP4FileLayoutMovieFirst : 0;
        ui32Before = pBox->Type();
    }
    *pui32Layout = ui32Layout;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::SetFileLayout(uint32_t ui32Layout)
{
    if (!m_bOpened || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    const uint32_t kKnown =
        MP4FileLayoutMovieFirst | MP4FileLayoutWideBeforeMediaData | MP4FileLayoutNoFileType;
    if ((ui32Layout & ~kKnown) != 0) {
        return MP4ErrInvalidParameter;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kMdat, &pBox, 1));
    CMediaDataBox* pMediaData = static_cast<CMediaDataBox*>(pBox);
    uint32_t bWide = (ui32Layout & MP4FileLayoutWideBeforeMediaData) != 0 ? 1 : 0;
    uint32_t bNoFileType = (ui32Layout & MP4FileLayoutNoFileType) != 0 ? 1 : 0;
    if (bWide != pMediaData->m_bWide || bNoFileType != m_bNoFileType) {
        MP4_RETURN_IF_FAILED(CheckStartUnwritten());
        pMediaData->m_bWide = bWide;
        m_bNoFileType = bNoFileType;
        MP4_RETURN_IF_FAILED(RewriteStart());
    }
    m_bMovieFirst = (ui32Layout & MP4FileLayoutMovieFirst) != 0 ? 1 : 0;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::GetMovieChildBox(uint32_t ui32Type, uint32_t ui32BufferSize,
                                      uint32_t* pui32Size, uint8_t* pBuffer)
{
    if (IsMovieStructure(ui32Type)) {
        return MP4ErrInvalidParameter;
    }
    return GetMovieChild(ui32Type, ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CMp4FileImpl::SetMovieChildBox(uint32_t ui32Type, const uint8_t* pBox, uint32_t ui32Size)
{
    if (IsMovieStructure(ui32Type)) {
        return MP4ErrInvalidParameter;
    }
    return SetMovieChild(ui32Type, pBox, ui32Size);
}

MP4Err CMp4FileImpl::FindMovieHeader(CMovieHeaderBox** ppHeader)
{
    *ppHeader = nullptr;
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    return FindMovieHeaderInTree(ppHeader);
}

MP4Err CMp4FileImpl::FindMovieHeaderInTree(CMovieHeaderBox** ppHeader)
{
    *ppHeader = nullptr;
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pMovie->FindChild(kMvhd, &pBox, 1));
    *ppHeader = dynamic_cast<CMovieHeaderBox*>(pBox);
    return *ppHeader != nullptr ? MP4ErrNone : MP4ErrNotAvailable;
}

MP4Err CMp4FileImpl::GetMovieHeader(uint64_t* pui64CreationTime, uint64_t* pui64ModificationTime,
                                    int32_t* pi32Rate, int16_t* pi16Volume, int32_t* pi32Matrix)
{
    if (pui64CreationTime == nullptr || pui64ModificationTime == nullptr || pi32Rate == nullptr ||
        pi16Volume == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CMovieHeaderBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieHeader(&pHeader));
    *pui64CreationTime = pHeader->m_ui64CreationTime;
    *pui64ModificationTime = pHeader->m_ui64ModificationTime;
    *pi32Rate = pHeader->m_i32Rate;
    *pi16Volume = pHeader->m_i16Volume;
    if (pi32Matrix != nullptr) {
        memcpy(pi32Matrix, pHeader->m_i32Matrix, sizeof(pHeader->m_i32Matrix));
    }
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::SetMovieHeader(uint64_t ui64CreationTime, uint64_t ui64ModificationTime,
                                    int32_t i32Rate, int16_t i16Volume, const int32_t* pi32Matrix)
{
    if (m_bOpened && m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    CMovieHeaderBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieHeader(&pHeader));
    pHeader->m_ui64CreationTime = ui64CreationTime;
    pHeader->m_ui64ModificationTime = ui64ModificationTime;
    pHeader->m_i32Rate = i32Rate;
    pHeader->m_i16Volume = i16Volume;
    if (pi32Matrix != nullptr) {
        memcpy(pHeader->m_i32Matrix, pi32Matrix, sizeof(pHeader->m_i32Matrix));
    }
    if (ui64CreationTime > UINT32_MAX || ui64ModificationTime > UINT32_MAX) {
        pHeader->m_ui8Version = 1;
    }
    return MP4ErrNone;
}

// Track durations are computed in the movie time scale when a track is
// finished, and edit lists are given in it: it is set before any track.
MP4Err CMp4FileImpl::SetTimeScale(uint32_t ui32TimeScale)
{
    if (m_bOpened && m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    if (ui32TimeScale == 0) {
        return MP4ErrInvalidParameter;
    }
    CMovieHeaderBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieHeader(&pHeader));
    if (m_ui32TrackCount > 0) {
        return MP4ErrInvalidState;
    }
    pHeader->m_ui32TimeScale = ui32TimeScale;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::GetMovieChild(uint32_t ui32Type, uint32_t ui32BufferSize, uint32_t* pui32Size,
                                   uint8_t* pBuffer)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrNotAvailable;
    }
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pMovie->FindChild(ui32Type, &pBox, 1));
    return SerializeBox(pBox, ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CMp4FileImpl::SetMovieChild(uint32_t ui32Type, const uint8_t* pBox, uint32_t ui32Size)
{
    if (!m_bOpened || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    CBox* pNew = nullptr;
    if (ui32Size > 0) {
        MP4_RETURN_IF_FAILED(ParseBox(pBox, ui32Size, kMoov, ui32Type, kMovieChildDepth, &pNew));
    }
    MP4Err err = MP4ErrNone;
    if (pMovie->m_pChildren != nullptr) {
        err = pMovie->m_pChildren->SetBox(ui32Type, pNew);
    } else if (pNew != nullptr) {
        err = pMovie->AddChild(pNew);
    }
    if (err != MP4ErrNone) {
        delete pNew;
    }
    return err;
}

MP4Err CMp4FileImpl::GetUserDataBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer)
{
    return GetMovieChild(kUdta, ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CMp4FileImpl::SetUserDataBox(const uint8_t* pBox, uint32_t ui32Size)
{
    return SetMovieChild(kUdta, pBox, ui32Size);
}

MP4Err CMp4FileImpl::GetMetaBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer)
{
    return GetMovieChild(kMeta, ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CMp4FileImpl::SetMetaBox(const uint8_t* pBox, uint32_t ui32Size)
{
    return SetMovieChild(kMeta, pBox, ui32Size);
}
