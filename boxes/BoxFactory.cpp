#include <new>

#include "../descriptors/ObjectDescriptor.h"
#include "../hint/HintBoxes.h"
#include "AvcHevcEntries.h"
#include "Box.h"
#include "FragmentBoxes.h"
#include "MediaInfoBoxes.h"
#include "MovieBoxes.h"
#include "SampleEntries.h"
#include "SampleTableBoxes.h"
#include "TrackBoxes.h"

namespace {

// The largest payload of a top-level box that is kept as bytes (metadata
// with cover art, XMP).
const uint64_t kMaxKeptTopLevelBox = 16 * 1024 * 1024;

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
    {Mp4FourCC("trak"), &Upgrade<CTrackBox>},
    {Mp4FourCC("tkhd"), &Upgrade<CTrackHeaderBox>},
    {Mp4FourCC("tref"), &Upgrade<CTrackReferenceBox>},
    {Mp4FourCC("hint"), &Upgrade<CTrackReferenceTypeBox>},
    {Mp4FourCC("mpod"), &Upgrade<CTrackReferenceTypeBox>},
    {Mp4FourCC("edts"), &Upgrade<CEditBox>},
    {Mp4FourCC("elst"), &Upgrade<CEditListBox>},
    {Mp4FourCC("mdia"), &Upgrade<CMediaBox>},
    {Mp4FourCC("mdhd"), &Upgrade<CMediaHeaderBox>},
    {Mp4FourCC("hdlr"), &Upgrade<CHandlerBox>},
    // media information boxes ("nmhd" stays a plain box)
    {Mp4FourCC("minf"), &Upgrade<CMediaInformationBox>},
    {Mp4FourCC("vmhd"), &Upgrade<CVideoMediaHeaderBox>},
    {Mp4FourCC("smhd"), &Upgrade<CSoundMediaHeaderBox>},
    {Mp4FourCC("hmhd"), &Upgrade<CHintMediaHeaderBox>},
    {Mp4FourCC("dinf"), &Upgrade<CDataInformationBox>},
    {Mp4FourCC("dref"), &Upgrade<CDataReferenceBox>},
    {Mp4FourCC("url "), &Upgrade<CDataEntryUrlBox>},
    {Mp4FourCC("urn "), &Upgrade<CDataEntryUrnBox>},
    // sample table boxes
    {Mp4FourCC("stbl"), &Upgrade<CSampleTableBox>},
    {Mp4FourCC("stsd"), &Upgrade<CSampleDescriptionBox>},
    {Mp4FourCC("stts"), &Upgrade<CTimeToSampleBox>},
    {Mp4FourCC("ctts"), &Upgrade<CCompositionOffsetBox>},
    {Mp4FourCC("stsc"), &Upgrade<CSampleToChunkBox>},
    {Mp4FourCC("stsz"), &Upgrade<CSampleSizeBox>},
    {Mp4FourCC("stco"), &Upgrade<CChunkOffsetBox>},
    {Mp4FourCC("co64"), &Upgrade<CChunkLargeOffsetBox>},
    {Mp4FourCC("stss"), &Upgrade<CSyncSampleBox>},
    // sample entries
    {Mp4FourCC("mp4v"), &Upgrade<CMp4VisualSampleEntry>},
    {Mp4FourCC("mp4a"), &Upgrade<CMp4AudioSampleEntry>},
    {Mp4FourCC("mp4s"), &Upgrade<CMpegSampleEntry>},
    {Mp4FourCC("s263"), &Upgrade<CH263SampleEntry>},
    {Mp4FourCC("d263"), &Upgrade<CH263SpecificBox>},
    {Mp4FourCC("samr"), &Upgrade<CAmrNarrowBandSampleEntry>},
    {Mp4FourCC("sawb"), &Upgrade<CAmrWideBandSampleEntry>},
    {Mp4FourCC("damr"), &Upgrade<CAmrSpecificBox>},
    {Mp4FourCC("avc1"), &Upgrade<CAvcSampleEntry>},
    {Mp4FourCC("avc3"), &Upgrade<CAvcSampleEntry>},
    {Mp4FourCC("avcC"), &Upgrade<CAvcConfigurationBox>},
    {Mp4FourCC("hvc1"), &Upgrade<CHevcSampleEntry>},
    {Mp4FourCC("hev1"), &Upgrade<CHevcSampleEntry>},
    {Mp4FourCC("hvcC"), &Upgrade<CHevcConfigurationBox>},
    // movie fragments, segments and their random access index
    {Mp4FourCC("mvex"), &Upgrade<CMovieExtendsBox>},
    {Mp4FourCC("mehd"), &Upgrade<CMovieExtendsHeaderBox>},
    {Mp4FourCC("trex"), &Upgrade<CTrackExtendsBox>},
    {Mp4FourCC("moof"), &Upgrade<CMovieFragmentBox>},
    {Mp4FourCC("mfhd"), &Upgrade<CMovieFragmentHeaderBox>},
    {Mp4FourCC("traf"), &Upgrade<CTrackFragmentBox>},
    {Mp4FourCC("tfhd"), &Upgrade<CTrackFragmentHeaderBox>},
    {Mp4FourCC("tfdt"), &Upgrade<CTrackFragmentDecodeTimeBox>},
    {Mp4FourCC("trun"), &Upgrade<CTrackRunBox>},
    {Mp4FourCC("styp"), &Upgrade<CSegmentTypeBox>},
    {Mp4FourCC("sidx"), &Upgrade<CSegmentIndexBox>},
    {Mp4FourCC("mfra"), &Upgrade<CMovieFragmentRandomAccessBox>},
    {Mp4FourCC("tfra"), &Upgrade<CTrackFragmentRandomAccessBox>},
    {Mp4FourCC("mfro"), &Upgrade<CMovieFragmentRandomAccessOffsetBox>},
    // initial object descriptor box
    {Mp4FourCC("iods"), &Upgrade<CObjectDescriptorBox>},
    // hint boxes ("rtp " is decided by its parent below)
    {Mp4FourCC("hnti"), &Upgrade<CHintTrackInfoBox>},
    {Mp4FourCC("sdp "), &Upgrade<CRtpTrackSdpHintInfoBox>},
    {Mp4FourCC("tims"), &Upgrade<CTimeScaleEntryBox>},
    {Mp4FourCC("tsro"), &Upgrade<CTimeOffsetBox>},
    {Mp4FourCC("snro"), &Upgrade<CSequenceOffsetBox>},
};

CreateFunction FindCreateFunction(uint32_t ui32Type, uint32_t ui32ParentType, MP4Err* pErr)
{
    *pErr = MP4ErrNone;
    if (ui32Type == Mp4FourCC("rtp ")) {
        // The movie's SDP text inside "hnti", a hint sample entry inside
        // "stsd"; anywhere else the tree is malformed.
        if (ui32ParentType == Mp4FourCC("hnti")) {
            return &Upgrade<CRtpMovieHintInfoBox>;
        }
        if (ui32ParentType == Mp4FourCC("stsd")) {
            return &Upgrade<CRtpHintSampleEntry>;
        }
        *pErr = MP4ErrInvalidStructure;
        return nullptr;
    }
    // Sample entries mean something only inside "stsd"; elsewhere they are
    // kept as plain boxes. Inside "stsd" an entry of a codec the library does
    // not model keeps its bytes, so that it is written back as read.
    if (ui32ParentType == Mp4FourCC("stsd")) {
        if (!IsSampleEntryType(ui32Type)) {
            return &Upgrade<CRawBox>;
        }
    } else if (IsSampleEntryType(ui32Type)) {
        return nullptr;
    }
    for (const FactoryEntry& entry : kFactoryTable) {
        if (entry.ui32Type == ui32Type) {
            return entry.pfnCreate;
        }
    }
    // Where a file keeps what describes the presentation ("meta", "tref" types
    // such as "chap" or "cdsc", "nmhd", "sthd", the tags of "udta", the sample
    // groups and dependency flags of "stbl"), a box no class models keeps its
    // bytes, so that the movie and its tracks can be copied as read. At the
    // top level so do a file's own metadata ("meta") and extensions
    // ("uuid"); elsewhere (the top level with its "free" boxes) such boxes
    // are skipped and keep their header only.
    if (ui32ParentType == 0) {
        return ui32Type == Mp4FourCC("meta") || ui32Type == Mp4FourCC("uuid") ? &Upgrade<CRawBox>
                                                                              : nullptr;
    }
    static const uint32_t kKeptParents[] = {Mp4FourCC("moov"), Mp4FourCC("trak"), Mp4FourCC("mdia"),
                                            Mp4FourCC("minf"), Mp4FourCC("udta"), Mp4FourCC("tref"),
                                            Mp4FourCC("stbl")};
    for (uint32_t ui32Kept : kKeptParents) {
        if (ui32Kept == ui32ParentType) {
            return &Upgrade<CRawBox>;
        }
    }
    return nullptr;
}

}  // namespace

namespace {

// Builds the class of a box whose header pPlain has read and lets it read its
// payload; a type the factory does not know, or bKeepPlain, keeps the plain
// box and skips the payload. pPlain is consumed either way.
MP4Err BuildBox(CStorage* pStorage, uint32_t ui32ParentType, CBox* pPlain, bool bKeepPlain,
                CBox** ppBox, uint32_t* pui32Type)
{
    *pui32Type = pPlain->Type();
    MP4Err err = MP4ErrNone;
    CreateFunction pfnCreate = FindCreateFunction(pPlain->Type(), ui32ParentType, &err);
    if (err != MP4ErrNone) {
        delete pPlain;
        return err;
    }
    if (pfnCreate == nullptr || bKeepPlain) {
        *pui32Type = 0;
        err = pPlain->m_ui64Remaining > 0 ? pStorage->Skip(pPlain->m_ui64Remaining) : MP4ErrNone;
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

// A plain box at the nesting level whose header has been read, its size
// checked against ui64Available; the caller owns it.
MP4Err ReadPlainBox(CStorage* pStorage, uint64_t ui64Available, uint32_t ui32Depth, CBox** ppPlain)
{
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
    *ppPlain = pPlain;
    return MP4ErrNone;
}

}  // namespace

MP4Err CBoxFactory::CreateBox(CStorage* pStorage, uint32_t ui32ParentType, CBox** ppBox,
                              uint32_t* pui32Type, uint64_t ui64Available, uint32_t ui32Depth)
{
    *ppBox = nullptr;
    CBox* pPlain = nullptr;
    MP4_RETURN_IF_FAILED(ReadPlainBox(pStorage, ui64Available, ui32Depth, &pPlain));
    return BuildBox(pStorage, ui32ParentType, pPlain, false, ppBox, pui32Type);
}

bool CBoxFactory::ReadsPayload(uint32_t ui32Type, uint32_t ui32ParentType)
{
    MP4Err err = MP4ErrNone;
    return FindCreateFunction(ui32Type, ui32ParentType, &err) != nullptr || err != MP4ErrNone;
}

MP4Err CBoxFactory::CreateTopLevelBox(CStorage* pStorage, CBox** ppBox, uint32_t* pui32Type,
                                      uint64_t ui64Available, uint64_t* pui64Claimed)
{
    *ppBox = nullptr;
    *pui64Claimed = 0;
    CBox* pPlain = nullptr;
    MP4_RETURN_IF_FAILED(ReadPlainBox(pStorage, UINT64_MAX, 1, &pPlain));
    bool bKeepPlain = false;
    if (pPlain->m_ui64Size > ui64Available) {
        uint64_t ui64Header = pPlain->m_ui64Size - pPlain->m_ui64Remaining;
        // The tracks are described by the movie box alone, which must be
        // whole; of any other box the part that is there is kept, and only
        // the media data is of use cut off: a cut fragment or index has lost
        // its end, and with it what it describes.
        if (pPlain->Type() == Mp4FourCC("moov") || ui64Header > ui64Available) {
            delete pPlain;
            return MP4ErrBadBoxSize;
        }
        *pui64Claimed = pPlain->m_ui64Size;
        pPlain->m_ui64Size = ui64Available;
        pPlain->m_ui64Remaining = ui64Available - ui64Header;
        bKeepPlain = pPlain->Type() != Mp4FourCC("mdat");
    }
    // A top-level box kept as bytes is held in memory: one larger than any
    // metadata a file carries is skipped instead.
    bool bKeptAsBytes = pPlain->Type() == Mp4FourCC("meta") || pPlain->Type() == Mp4FourCC("uuid");
    bKeepPlain = bKeepPlain || (bKeptAsBytes && pPlain->m_ui64Remaining > kMaxKeptTopLevelBox);
    return BuildBox(pStorage, 0, pPlain, bKeepPlain, ppBox, pui32Type);
}
