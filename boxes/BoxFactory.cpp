#include <new>

#include "Box.h"
#include "MovieBoxes.h"

namespace {

typedef CBox* (*CreateFunction)(const CBox& plainBox);

template <class T>
CBox* Upgrade(const CBox& plainBox)
{
    // The conversion hands back the box part of classes with several bases.
    return new (std::nothrow) T(plainBox);
}

struct FactoryEntry {
    uint32_t ui32Type;
    CreateFunction pfnCreate;
};

// Four-character code -> class. "rtp " depends on its parent and is decided in
// CreateBox. Codes not listed here are kept as plain boxes.
const FactoryEntry kFactoryTable[] = {
    // movie-level boxes
    {Mp4FourCC("ftyp"), &Upgrade<CFileTypeBox>},
    {Mp4FourCC("mdat"), &Upgrade<CMediaDataBox>},
    {Mp4FourCC("moov"), &Upgrade<CMovieBox>},
    {Mp4FourCC("mvhd"), &Upgrade<CMovieHeaderBox>},
    {Mp4FourCC("udta"), &Upgrade<CUserDataBox>},
    {Mp4FourCC("cprt"), &Upgrade<CCopyrightBox>},
    // track structure boxes
    // media information boxes
    // sample table boxes
    // sample entries
    // initial object descriptor box
    // hint boxes
};

CreateFunction FindCreateFunction(uint32_t ui32Type, uint32_t ui32ParentType, MP4Err* pErr)
{
    *pErr = MP4ErrNone;
    if (ui32Type == Mp4FourCC("rtp ")) {
        // Both "rtp " classes come with the hint boxes; until then "rtp " is
        // only refused where it cannot stand.
        if (ui32ParentType != Mp4FourCC("hnti") && ui32ParentType != Mp4FourCC("stsd")) {
            *pErr = MP4ErrInvalidStructure;
        }
        return nullptr;
    }
    for (const FactoryEntry& entry : kFactoryTable) {
        if (entry.ui32Type == ui32Type) {
            return entry.pfnCreate;
        }
    }
    return nullptr;
}

} // namespace

MP4Err CBoxFactory::CreateBox(CStorage* pStorage, uint32_t ui32ParentType, CBox** ppBox,
                              uint32_t* pui32Type, uint64_t ui64Available, uint32_t ui32Depth)
{
    *ppBox = nullptr;
    CBox* pPlain = new (std::nothrow) CBox();
    if (pPlain == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pPlain->ReadHeader(pStorage, ui64Available);
    if (err != MP4ErrNone) {
        delete pPlain;
        return err;
    }
    pPlain->m_ui32Depth = ui32Depth;
    *pui32Type = pPlain->Type();

    CreateFunction pfnCreate = FindCreateFunction(pPlain->Type(), ui32ParentType, &err);
    if (err != MP4ErrNone) {
        delete pPlain;
        return err;
    }
    if (pfnCreate == nullptr) {
        *pui32Type = 0;
        err = pPlain->m_ui64Remaining > 0 ? pStorage->Skip(pPlain->m_ui64Remaining)
                                          : MP4ErrNone;
        if (err != MP4ErrNone) {
            delete pPlain;
            return err;
        }
        pPlain->m_ui64Remaining = 0;
        *ppBox = pPlain;
        return MP4ErrNone;
    }

    CBox* pBox = pfnCreate(*pPlain);
    delete pPlain;
    if (pBox == nullptr) {
        return MP4ErrOutOfMemory;
    }
    err = pBox->Read(pStorage);
    // Whatever of the payload the class did not read (boxes that later
    // versions or other writers append) is skipped, so the next header is read
    // where this box ends.
    if (err == MP4ErrNone && pBox->m_ui64Remaining > 0) {
        err = pStorage->Skip(pBox->m_ui64Remaining);
        pBox->m_ui64Remaining = 0;
    }
    if (err != MP4ErrNone) {
        delete pBox;
        return err;
    }
    *ppBox = pBox;
    return MP4ErrNone;
}
