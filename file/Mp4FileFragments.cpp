// The operations of CMp4FileImpl that write a fragmented file: the settings,
// the head (file type box and movie box with "mvex", no sample in it), the
// fragments through CFragmentWriter and the random access index at Close.
#include <string.h>

#include <new>

#include "../boxes/FragmentBoxes.h"
#include "../boxes/MovieBoxes.h"
#include "../boxes/TrackBoxes.h"
#include "../track/Mp4TrackImpl.h"
#include "FragmentWriter.h"
#include "Mp4FileImpl.h"

namespace {

const uint32_t kMoov = Mp4FourCC("moov");
const uint32_t kFtyp = Mp4FourCC("ftyp");
const uint32_t kTrak = Mp4FourCC("trak");
const uint32_t kMdia = Mp4FourCC("mdia");
const uint32_t kMinf = Mp4FourCC("minf");
const uint32_t kStbl = Mp4FourCC("stbl");
const uint32_t kIso6 = Mp4FourCC("iso6");
const uint32_t kCmfc = Mp4FourCC("cmfc");

const uint32_t kKnownFlags =
    MP4FragmentSegmentIndex | MP4FragmentRandomAccessIndex | MP4FragmentCmaf;

template <class T>
MP4Err FindChildAs(CContainerBox* pParent, uint32_t ui32Type, T** ppBox)
{
    *ppBox = nullptr;
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pParent->FindChild(ui32Type, &pBox, 1));
    *ppBox = dynamic_cast<T*>(pBox);
    return *ppBox != nullptr ? MP4ErrNone : MP4ErrNotAvailable;
}

// Adds the brand to the compatible ones when it is not among them.
MP4Err RequireBrand(CFileTypeBox* pFileType, uint32_t ui32Brand)
{
    for (int32_t i = 0; i < pFileType->m_i32CompatibleBrandCount; ++i) {
        if (pFileType->m_pCompatibleBrands[i] == ui32Brand) {
            return MP4ErrNone;
        }
    }
    return pFileType->AddCompatibleBrand(ui32Brand);
}

// Writes the box whole, or nothing of it: it is serialized in memory first.
MP4Err WriteWhole(CBox* pBox, CStorage* pStorage)
{
    uint32_t ui32Size = 0;
    MP4Err err = SerializeBox(pBox, 0, &ui32Size, nullptr);
    if (err != MP4ErrNone && err != MP4ErrBufferTooSmall) {
        return err;
    }
    uint8_t* pBytes = new (std::nothrow) uint8_t[ui32Size];
    if (pBytes == nullptr) {
        return MP4ErrOutOfMemory;
    }
    err = SerializeBox(pBox, ui32Size, &ui32Size, pBytes);
    if (err == MP4ErrNone) {
        err = pStorage->WriteBytes(pBytes, ui32Size);
    }
    delete[] pBytes;
    return err;
}

}  // namespace

MP4Err CMp4FileImpl::SetFragmentation(uint32_t ui32FragmentDuration, uint32_t ui32Flags)
{
    if (!m_bOpened || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    if (ui32FragmentDuration == 0 || (ui32Flags & ~kKnownFlags) != 0) {
        return MP4ErrInvalidParameter;
    }
    // The form is chosen before anything of the file is written; hint
    // tracks are made from a movie's samples, not from fragments.
    if (m_bHeadWritten || m_bIsmaSdpPending ||
        ((ui32Flags & MP4FragmentCmaf) != 0 && m_ui32TrackCount > 1)) {
        return MP4ErrInvalidState;
    }
    for (const CTrackObjectLink* pLink = m_pObjects; pLink != nullptr; pLink = pLink->pNext) {
        if (pLink->pHintTrack != nullptr) {
            return MP4ErrInvalidState;
        }
    }
    m_bFragmented = 1;
    m_ui32FragmentDuration = ui32FragmentDuration;
    m_ui32FragmentFlags = ui32Flags;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::SetFragmentedDuration(uint64_t ui64Duration)
{
    if (!m_bOpened || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    if (!m_bFragmented || m_bHeadWritten) {
        return MP4ErrInvalidState;
    }
    m_bFragmentedDurationKnown = 1;
    m_ui64FragmentedDuration = ui64Duration;
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::FlushFragment()
{
    if (!m_bOpened || m_iFileMode != MP4FileModeWrite) {
        return MP4ErrNotAvailable;
    }
    if (!m_bFragmented) {
        return MP4ErrInvalidState;
    }
    // Before any sample this sends the head alone, as a live writer wants.
    MP4_RETURN_IF_FAILED(WriteHead());
    return m_pFragments->Flush();
}

uint32_t CMp4FileImpl::GetFragmentRefusedTrackId() const
{
    return m_pFragments != nullptr ? m_pFragments->RefusedTrackId() : 0;
}

// The file type box, then the movie box as the tracks describe themselves
// by now, without sample tables to speak of: no sync sample table (an empty
// one would say no sample is one), no object descriptor box (it describes
// an ISMA presentation of the movie's samples), no duration in the media
// headers (the samples are in the fragments), and "mvex" with a "trex" per
// track and "mehd" when the movie's duration is known.
MP4Err CMp4FileImpl::WriteFragmentedHead()
{
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pBoxList->FindBox(kFtyp, &pBox, 1));
    CFileTypeBox* pFileType = static_cast<CFileTypeBox*>(pBox);
    if ((m_ui32FragmentFlags & MP4FragmentCmaf) != 0) {
        MP4_RETURN_IF_FAILED(pFileType->SetMajorBrand(kCmfc, 0));
        MP4_RETURN_IF_FAILED(RequireBrand(pFileType, kCmfc));
    }
    // Fragment decode times and the moof-relative data offsets.
    MP4_RETURN_IF_FAILED(RequireBrand(pFileType, kIso6));
    CContainerBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(FindMovieBox(&pMovie));
    if (m_ui32TrackCount == 0) {
        // Nothing to describe: the file type box alone, as an ordinary file
        // closed without tracks has no movie box either.
        MP4_RETURN_IF_FAILED(pFileType->CalculateSize());
        MP4_RETURN_IF_FAILED(pFileType->Write(m_pStorage));
        m_bHeadWritten = 1;
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(pMovie->m_pChildren->SetBox(Mp4FourCC("iods"), nullptr));

    CFragmentWriter* pWriter =
        new (std::nothrow) CFragmentWriter(m_pStorage, m_ui32FragmentDuration, m_ui32FragmentFlags);
    CMovieExtendsBox* pExtends = new (std::nothrow) CMovieExtendsBox();
    MP4Err err = pWriter == nullptr || pExtends == nullptr ? MP4ErrOutOfMemory : MP4ErrNone;
    if (err == MP4ErrNone && m_bFragmentedDurationKnown) {
        CMovieExtendsHeaderBox* pHeader = nullptr;
        err = AddNewChild(pExtends, &pHeader);
        if (err == MP4ErrNone) {
            pHeader->m_ui64FragmentDuration = m_ui64FragmentedDuration;
            pHeader->m_ui8Version = m_ui64FragmentedDuration > UINT32_MAX ? 1 : 0;
        }
    }
    for (uint32_t i = 1; i <= m_ui32TrackCount && err == MP4ErrNone; ++i) {
        CBox* pTrackBox = nullptr;
        CTrackHeaderBox* pTrackHeader = nullptr;
        CContainerBox* pMedia = nullptr;
        CMediaHeaderBox* pMediaHeader = nullptr;
        CContainerBox* pInformation = nullptr;
        CContainerBox* pTable = nullptr;
        uint32_t ui32TrackId = 0, ui32TimeScale = 0;
        err = FindTrackBox(i, &pTrackBox);
        CContainerBox* pTrack = static_cast<CContainerBox*>(pTrackBox);
        if (err == MP4ErrNone) {
            err = FindChildAs(pTrack, Mp4FourCC("tkhd"), &pTrackHeader);
        }
        if (err == MP4ErrNone) {
            err = pTrackHeader->GetTrackId(&ui32TrackId);
        }
        if (err == MP4ErrNone) {
            err = FindChildAs(pTrack, kMdia, &pMedia);
        }
        if (err == MP4ErrNone) {
            err = FindChildAs(pMedia, Mp4FourCC("mdhd"), &pMediaHeader);
        }
        if (err == MP4ErrNone) {
            err = pMediaHeader->GetTimeScale(&ui32TimeScale);
        }
        if (err == MP4ErrNone && ui32TimeScale == 0) {
            err = MP4ErrTimeOrder;
        }
        if (err == MP4ErrNone) {
            err = FindChildAs(pMedia, kMinf, &pInformation);
        }
        if (err == MP4ErrNone) {
            err = FindChildAs(pInformation, kStbl, &pTable);
        }
        if (err != MP4ErrNone) {
            break;
        }
        CBox* pVideoHeader = nullptr;
        CHandlerBox* pHandler = nullptr;
        uint32_t ui32Handler = 0;
        bool bVideo = pInformation->FindChild(Mp4FourCC("vmhd"), &pVideoHeader, 1) == MP4ErrNone ||
                      (FindChildAs(pMedia, Mp4FourCC("hdlr"), &pHandler) == MP4ErrNone &&
                       pHandler->GetHandlerType(&ui32Handler) == MP4ErrNone &&
                       ui32Handler == Mp4FourCC("vide"));
        // The track's object (while it is out) lets go of its sync sample
        // table and says where its samples start.
        uint64_t ui64Start = 0;
        for (CTrackObjectLink* pLink = m_pObjects; pLink != nullptr; pLink = pLink->pNext) {
            if (pLink->pTrack != nullptr && pLink->pTrack->TrackBox() == pTrackBox) {
                ui64Start = pLink->pTrack->BeginFragments();
            }
        }
        err = pTable->m_pChildren->SetBox(Mp4FourCC("stss"), nullptr);
        if (err == MP4ErrNone) {
            err = pMediaHeader->SetDuration(0);
            pMediaHeader->m_ui8Version = 0;
        }
        if (err == MP4ErrNone) {
            err = pWriter->AddTrack(ui32TrackId, ui32TimeScale, bVideo, ui64Start);
        }
        CTrackExtendsBox* pDefaults = nullptr;
        if (err == MP4ErrNone) {
            err = AddNewChild(pExtends, &pDefaults);
        }
        if (err == MP4ErrNone) {
            pDefaults->m_ui32TrackId = ui32TrackId;
            pDefaults->m_ui32DefaultSampleFlags = pWriter->DefaultFlags(ui32TrackId);
        }
    }
    if (err == MP4ErrNone) {
        err = pMovie->AddChild(pExtends);
    }
    if (err != MP4ErrNone) {
        delete pExtends;
        delete pWriter;
        return err;
    }
    CMovieHeaderBox* pHeader = nullptr;
    err = FindMovieHeader(&pHeader);
    if (err == MP4ErrNone) {
        uint64_t ui64Duration = m_bFragmentedDurationKnown ? m_ui64FragmentedDuration : 0;
        err = pHeader->SetDuration(ui64Duration);
        pHeader->m_ui8Version = ui64Duration > UINT32_MAX ? 1 : 0;
    }
    if (err == MP4ErrNone) {
        err = pFileType->CalculateSize();
    }
    if (err == MP4ErrNone) {
        err = pFileType->Write(m_pStorage);
    }
    if (err == MP4ErrNone) {
        err = WriteWhole(pMovie, m_pStorage);
    }
    if (err != MP4ErrNone) {
        delete pWriter;
        return err;
    }
    m_pFragments = pWriter;
    m_bHeadWritten = 1;
    Log("CMp4FileImpl::Close >> Movie box of the fragments serialized\n");
    return MP4ErrNone;
}

MP4Err CMp4FileImpl::CloseFragmented()
{
    MP4_RETURN_IF_FAILED(WriteHead());
    if (m_pFragments == nullptr) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(m_pFragments->Finish());
    Log("CMp4FileImpl::Close >> All fragments serialized\n");
    return MP4ErrNone;
}
