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

// The file type box was written by Open, right in front of the media data's
// placeholder header: both are written again, at the start of the file. A
// shorter box than the one it replaces leaves room that a "free" box fills,
// so that no byte of the old start stays behind.
MP4Err CMp4FileImpl::SetBrands(uint32_t ui32MajorBrand, uint32_t ui32MinorVersion,
                               const uint32_t* pui32CompatibleBrands, uint32_t ui32Count)
{
    if (pui32CompatibleBrands == nullptr && ui32Count > 0) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kFtyp, &pBox, 1));
    CFileTypeBox* pFileType = static_cast<CFileTypeBox*>(pBox);
    // Not written yet: the head goes out with the first bytes behind it.
    if (!m_bHeadWritten) {
        MP4_RETURN_IF_FAILED(pFileType->SetCompatibleBrands(pui32CompatibleBrands, ui32Count));
        return pFileType->SetMajorBrand(ui32MajorBrand, ui32MinorVersion);
    }
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kMdat, &pBox, 1));
    CMediaDataBox* pMediaData = static_cast<CMediaDataBox*>(pBox);
    if (!pMediaData->m_bWriting || pMediaData->m_ui64DataSize != 0) {
        return MP4ErrInvalidState;
    }
    uint64_t ui64OldEnd = 0;
    MP4_RETURN_IF_FAILED(m_pStorage->Tell(&ui64OldEnd));
    MP4_RETURN_IF_FAILED(pFileType->SetCompatibleBrands(pui32CompatibleBrands, ui32Count));
    MP4_RETURN_IF_FAILED(pFileType->SetMajorBrand(ui32MajorBrand, ui32MinorVersion));
    MP4_RETURN_IF_FAILED(pFileType->CalculateSize());
    uint64_t ui64FileType = 0;
    MP4_RETURN_IF_FAILED(pFileType->GetSize(&ui64FileType));
    MP4_RETURN_IF_FAILED(m_pStorage->Seek(0));
    MP4_RETURN_IF_FAILED(pFileType->Write(m_pStorage));
    // The media data header is 16 bytes; whatever of the old start lies
    // beyond the new one goes into the "free" box, never under 8 bytes.
    uint64_t ui64NewEnd = ui64FileType + 16;
    if (ui64NewEnd < ui64OldEnd) {
        uint64_t ui64Free = ui64OldEnd - ui64NewEnd < 8 ? 8 : ui64OldEnd - ui64NewEnd;
        MP4_RETURN_IF_FAILED(m_pStorage->WriteUInt32(uint32_t(ui64Free)));
        MP4_RETURN_IF_FAILED(m_pStorage->WriteUInt32(Mp4FourCC("free")));
        for (uint64_t i = 8; i < ui64Free; ++i) {
            MP4_RETURN_IF_FAILED(m_pStorage->WriteUInt8(0));
        }
    }
    return pMediaData->BeginWrite(m_pStorage);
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
