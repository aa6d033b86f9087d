#include "Mp4TrackImpl.h"

#include <string.h>

#include <new>

#include "../boxes/AvcHevcEntries.h"
#include "../boxes/FragmentBoxes.h"
#include "../boxes/MediaInfoBoxes.h"
#include "../boxes/MovieBoxes.h"
#include "../boxes/SampleEntries.h"
#include "../boxes/SampleTableBoxes.h"
#include "../boxes/TrackBoxes.h"
#include "../descriptors/EsDescriptor.h"
#include "../file/FragmentWriter.h"
#include "../file/Mp4FileImpl.h"
#include "FragmentSampleIndex.h"
#include "SampleTimeIndex.h"

namespace {

const uint32_t kTkhd = Mp4FourCC("tkhd");
const uint32_t kMdia = Mp4FourCC("mdia");
const uint32_t kMinf = Mp4FourCC("minf");
const uint32_t kMdhd = Mp4FourCC("mdhd");
const uint32_t kHdlr = Mp4FourCC("hdlr");
const uint32_t kVmhd = Mp4FourCC("vmhd");
const uint32_t kSmhd = Mp4FourCC("smhd");
const uint32_t kHmhd = Mp4FourCC("hmhd");
const uint32_t kStbl = Mp4FourCC("stbl");
const uint32_t kStts = Mp4FourCC("stts");
const uint32_t kCtts = Mp4FourCC("ctts");
const uint32_t kStsz = Mp4FourCC("stsz");
const uint32_t kStsc = Mp4FourCC("stsc");
const uint32_t kStco = Mp4FourCC("stco");
const uint32_t kCo64 = Mp4FourCC("co64");
const uint32_t kStss = Mp4FourCC("stss");
const uint32_t kStsd = Mp4FourCC("stsd");
const uint32_t kEdts = Mp4FourCC("edts");
const uint32_t kUdta = Mp4FourCC("udta");
const uint32_t kCprt = Mp4FourCC("cprt");
const uint32_t kMp4v = Mp4FourCC("mp4v");
const uint32_t kMp4a = Mp4FourCC("mp4a");
const uint32_t kMp4s = Mp4FourCC("mp4s");
const uint32_t kS263 = Mp4FourCC("s263");
const uint32_t kSamr = Mp4FourCC("samr");
const uint32_t kSawb = Mp4FourCC("sawb");
const uint32_t kAvc1 = Mp4FourCC("avc1");
const uint32_t kAvc3 = Mp4FourCC("avc3");
const uint32_t kHvc1 = Mp4FourCC("hvc1");
const uint32_t kHev1 = Mp4FourCC("hev1");
const uint32_t kOdsm = Mp4FourCC("odsm");
const uint32_t kSdsm = Mp4FourCC("sdsm");

// The first child of a type as its class. A child of the right type but of
// another class (which the factory never builds) counts as missing.
template <class T>
MP4Err FindTyped(CContainerBox* pParent, uint32_t ui32Type, T** ppBox, uint32_t ui32Index = 1)
{
    *ppBox = nullptr;
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pParent->FindChild(ui32Type, &pBox, ui32Index));
    *ppBox = dynamic_cast<T*>(pBox);
    return *ppBox == nullptr ? MP4ErrNotAvailable : MP4ErrNone;
}

// A lookup of something optional: absent is no error.
MP4Err Optional(MP4Err err)
{
    return err == MP4ErrNotAvailable ? MP4ErrNone : err;
}

}  // namespace

CMp4TrackImpl::CMp4TrackImpl(CMp4FileImpl* pFile, int32_t i32DebugLevel)
    : m_pFile(pFile), m_iDebugLevel(i32DebugLevel)
{
    m_link.pTrack = this;
    if (m_pFile != nullptr) {
        m_pFile->LinkObject(&m_link);
    }
}

CMp4TrackImpl::~CMp4TrackImpl()
{
    // Samples of an unfinished chunk are dropped with their buffer: nothing
    // writes them once the track is given up. A "ctts" made while writing
    // joins the tree only when the track is finished; until then it is ours.
    if (m_bWriting && m_pCompositionOffsetBox != nullptr && m_pSampleTableBox != nullptr) {
        CBox* pInTree = nullptr;
        if (m_pSampleTableBox->FindChild(kCtts, &pInTree, 1) != MP4ErrNone ||
            pInTree != m_pCompositionOffsetBox) {
            delete m_pCompositionOffsetBox;
        }
    }
    ReleaseWindow();
    delete[] m_pChunkBytes;
    DropTimeIndex();
    delete[] m_pui32FragmentChunks;
    delete[] m_pui32SyncSamples;
    if (m_pFile != nullptr) {
        m_pFile->UnlinkObject(&m_link);
    }
}

// ---------------------------------------------------------------------------
// Binding to an existing track

MP4Err CMp4TrackImpl::OpenTrack(uint32_t ui32Index)
{
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    m_bOpened = 0;
    m_pFragmentIndex = nullptr;
    delete[] m_pui32FragmentChunks;
    m_pui32FragmentChunks = nullptr;
    m_ui32MovieSampleCount = 0;
    m_ui64FragmentedDuration = 0;

    uint64_t ui64TimeOffset = 0;
    MP4_RETURN_IF_FAILED(BindTimeTables(ui32Index, &ui64TimeOffset));
    // One size for every sample carries no table that bounds the count: the
    // samples must still fit in the file as it was written, or the index
    // would be built for samples that cannot exist. A cut-off download keeps
    // the samples of the part that was lost (they cannot be read), but never
    // more samples than it has bytes.
    if (m_pFile->GetReadLength() != 0 && m_pSampleSizeBox->m_ui32SampleSize != 0 &&
        uint64_t(m_pSampleSizeBox->m_ui32SampleSize) * m_pSampleSizeBox->m_ui32SampleCount >
            m_pFile->GetClaimedLength()) {
        return MP4ErrBadBoxSize;
    }
    DropTimeIndex();
    // The tracks of a fragmented movie share the index the file built while
    // it read the fragments, the movie box's samples included.
    CFragmentSampleIndex* pShared = m_pFile->GetFragmentIndex(ui32Index);
    if (pShared != nullptr) {
        MP4_RETURN_IF_FAILED(pShared->Error());
        m_pTimeIndex = pShared->TimeIndex();
        m_bTimeIndexShared = 1;
        m_ui32MovieSampleCount = pShared->MovieSampleCount();
        if (pShared->Count() > 0) {
            MP4_RETURN_IF_FAILED(UseFragments(pShared, ui64TimeOffset));
        }
    } else {
        m_pTimeIndex = new (std::nothrow) CSampleTimeIndex();
        if (m_pTimeIndex == nullptr) {
            return MP4ErrOutOfMemory;
        }
        MP4_RETURN_IF_FAILED(m_pTimeIndex->Build(m_pTimeToSampleBox, m_pCompositionOffsetBox,
                                                 ui64TimeOffset,
                                                 m_pSampleSizeBox->m_ui32SampleCount));
        MP4_RETURN_IF_FAILED(m_pTimeIndex->GetSampleCount(&m_ui32MovieSampleCount));
    }

    MP4_RETURN_IF_FAILED(FindTyped(m_pSampleTableBox, kStsc, &m_pSampleToChunkBox));
    MP4Err err = FindTyped(m_pSampleTableBox, kStco, &m_pChunkOffsetBox);
    if (err == MP4ErrNotAvailable) {
        MP4_RETURN_IF_FAILED(FindTyped(m_pSampleTableBox, kCo64, &m_pChunkLargeOffsetBox));
    } else {
        MP4_RETURN_IF_FAILED(err);
    }
    MP4_RETURN_IF_FAILED(Optional(FindTyped(m_pSampleTableBox, kStss, &m_pSyncSampleBox)));
    MP4_RETURN_IF_FAILED(CopySyncSamples());
    MP4_RETURN_IF_FAILED(FindTyped(m_pSampleTableBox, kStsd, &m_pSampleDescriptionBox));
    m_bOpened = 1;
    return MP4ErrNone;
}

// The boxes of the track up to "stsz", and the time offset of its edit: what
// its times come from.
MP4Err CMp4TrackImpl::BindTimeTables(uint32_t ui32Index, uint64_t* pui64TimeOffset)
{
    m_pCompositionOffsetBox = nullptr;
    m_pChunkOffsetBox = nullptr;
    m_pChunkLargeOffsetBox = nullptr;
    m_pSyncSampleBox = nullptr;
    m_ui32TrackNumber = ui32Index;
    CBox* pTrack = nullptr;
    MP4_RETURN_IF_FAILED(m_pFile->FindTrackBox(ui32Index, &pTrack));
    m_pTrackBox = dynamic_cast<CTrackBox*>(pTrack);
    if (m_pTrackBox == nullptr) {
        return MP4ErrNotAvailable;
    }
    MP4_RETURN_IF_FAILED(FindTyped(m_pTrackBox, kTkhd, &m_pTrackHeaderBox));
    MP4_RETURN_IF_FAILED(FindTyped(m_pTrackBox, kMdia, &m_pMediaBox));
    MP4_RETURN_IF_FAILED(FindTyped(m_pMediaBox, kMinf, &m_pMediaInformationBox));
    MP4_RETURN_IF_FAILED(FindTyped(m_pMediaBox, kMdhd, &m_pMediaHeaderBox));
    MP4_RETURN_IF_FAILED(m_pTrackHeaderBox->GetTrackId(&m_ui32TrackId));

    MP4_RETURN_IF_FAILED(FindMediaType(&m_iMediaType));

    MP4_RETURN_IF_FAILED(FindTyped(m_pMediaInformationBox, kStbl, &m_pSampleTableBox));
    MP4_RETURN_IF_FAILED(FindTyped(m_pSampleTableBox, kStts, &m_pTimeToSampleBox));
    MP4_RETURN_IF_FAILED(Optional(FindTyped(m_pSampleTableBox, kCtts, &m_pCompositionOffsetBox)));

    *pui64TimeOffset = 0;
    CEditBox* pEdits = nullptr;
    MP4Err err = FindTyped(m_pTrackBox, kEdts, &pEdits);
    MP4_RETURN_IF_FAILED(Optional(err));
    if (err == MP4ErrNone) {
        uint32_t ui32MediaScale = 0, ui32MovieScale = 0;
        MP4_RETURN_IF_FAILED(m_pMediaHeaderBox->GetTimeScale(&ui32MediaScale));
        MP4_RETURN_IF_FAILED(m_pFile->GetMovieTimeScale(&ui32MovieScale));
        // A movie time scale of 0 cannot say how long the edit lasts: no shift.
        MP4_RETURN_IF_FAILED(
            pEdits->GetTimeOffset(ui32MediaScale, ui32MovieScale, pui64TimeOffset));
    }

    // The samples that "stsz" describes bound the index, whatever "stts"
    // claims: every indexed sample then has a size. A count of one common
    // size cannot pass the file's bytes (OpenTrack holds the size of them
    // all to the length a cut-off file claims too).
    MP4_RETURN_IF_FAILED(FindTyped(m_pSampleTableBox, kStsz, &m_pSampleSizeBox));
    uint64_t ui64Length = m_pFile->GetReadLength();
    if (ui64Length != 0 && m_pSampleSizeBox->m_ui32SampleSize != 0 &&
        m_pSampleSizeBox->m_ui32SampleCount > ui64Length) {
        return MP4ErrBadBoxSize;
    }
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::FindFragmentStart(CMp4FileImpl* pFile, uint32_t ui32Index,
                                        CFragmentTrackStart* pStart)
{
    CMp4TrackImpl track(pFile, 0);
    uint64_t ui64TimeOffset = 0;
    MP4_RETURN_IF_FAILED(track.BindTimeTables(ui32Index, &ui64TimeOffset));
    pStart->ui32TrackId = track.m_ui32TrackId;
    pStart->pTimeToSample = track.m_pTimeToSampleBox;
    pStart->pCompositionOffsets = track.m_pCompositionOffsetBox;
    pStart->ui32MovieSamples = track.m_pSampleSizeBox->m_ui32SampleCount;
    pStart->ui64TimeOffset = ui64TimeOffset;
    return MP4ErrNone;
}

void CMp4TrackImpl::DropTimeIndex()
{
    if (!m_bTimeIndexShared) {
        delete m_pTimeIndex;
    }
    m_pTimeIndex = nullptr;
    m_bTimeIndexShared = 0;
}

// The samples of the track's movie fragments follow those of the movie box,
// in the order of the fragments in the file.
MP4Err CMp4TrackImpl::UseFragments(CFragmentSampleIndex* pIndex, uint64_t ui64TimeOffset)
{
    m_pFragmentIndex = pIndex;
    // The track header of a fragmented movie tells at most the movie box's
    // part (FFmpeg and GStreamer write 0): the track lasts until its last
    // fragment sample ends.
    uint32_t ui32MediaScale = 0, ui32MovieScale = 0;
    MP4_RETURN_IF_FAILED(m_pMediaHeaderBox->GetTimeScale(&ui32MediaScale));
    MP4_RETURN_IF_FAILED(m_pFile->GetMovieTimeScale(&ui32MovieScale));
    uint64_t ui64End = pIndex->EndTime() + ui64TimeOffset;
    m_ui64FragmentEndTime = ui64End;
    if (ui32MediaScale != 0 && ui64End >= pIndex->EndTime()) {
        m_ui64FragmentedDuration = ui64End / ui32MediaScale * ui32MovieScale +
                                   ui64End % ui32MediaScale * ui32MovieScale / ui32MediaScale;
    }
    return MP4ErrNone;
}

// The media header says what the track carries; systems streams share
// "nmhd" and differ only in their handler. Without either the type stays as
// it was.
MP4Err CMp4TrackImpl::FindMediaType(MP4TrackType* piType)
{
    CBox* pBox = nullptr;
    const uint32_t aui32Headers[] = {kVmhd, kSmhd, kHmhd};
    const MP4TrackType aiTypes[] = {MP4TrackTypeVideo, MP4TrackTypeAudio, MP4TrackTypeHint};
    for (int i = 0; i < 3; ++i) {
        MP4Err err = m_pMediaInformationBox->FindChild(aui32Headers[i], &pBox, 1);
        MP4_RETURN_IF_FAILED(Optional(err));
        if (err == MP4ErrNone) {
            *piType = aiTypes[i];
            return MP4ErrNone;
        }
    }
    CHandlerBox* pHandler = nullptr;
    MP4Err err = FindTyped(m_pMediaBox, kHdlr, &pHandler);
    MP4_RETURN_IF_FAILED(Optional(err));
    if (err == MP4ErrNone) {
        // A handler without type (0) is just another handler.
        uint32_t ui32Handler = 0;
        MP4_RETURN_IF_FAILED(Optional(pHandler->GetHandlerType(&ui32Handler)));
        *piType = ui32Handler == kOdsm   ? MP4TrackTypeObjectDescriptor
                  : ui32Handler == kSdsm ? MP4TrackTypeSceneDescription
                                         : MP4TrackTypeUnknown;
    }
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Properties

MP4Err CMp4TrackImpl::GetSampleCount(uint32_t* pui32Count)
{
    if (pui32Count == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pTimeIndex == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pTimeIndex->GetSampleCount(pui32Count);
}

MP4Err CMp4TrackImpl::GetMediaType(MP4TrackType* piType)
{
    if (piType == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    *piType = m_iMediaType;
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::GetTrackId(uint32_t* pui32TrackId)
{
    if (pui32TrackId == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    *pui32TrackId = m_ui32TrackId;
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::GetTimeScale(uint32_t* pui32TimeScale)
{
    if (pui32TimeScale == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pMediaHeaderBox == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pMediaHeaderBox->GetTimeScale(pui32TimeScale);
}

MP4Err CMp4TrackImpl::GetDuration(uint64_t* pui64Duration)
{
    if (pui64Duration == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pTrackHeaderBox == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(m_pTrackHeaderBox->GetDuration(pui64Duration));
    bool bUnknown = IsUnknownDuration(*pui64Duration, m_pTrackHeaderBox->m_ui8Version);
    if (m_pFragmentIndex != nullptr && (bUnknown || m_ui64FragmentedDuration > *pui64Duration)) {
        *pui64Duration = m_ui64FragmentedDuration;
    }
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Sample entries

MP4Err CMp4TrackImpl::GetEntry(uint32_t ui32Index, CSampleEntry** ppEntry, uint32_t* pui32Type)
{
    *ppEntry = nullptr;
    *pui32Type = 0;
    if (!m_bOpened || m_pSampleDescriptionBox == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(m_pSampleDescriptionBox->GetSampleEntry(ui32Index, ppEntry));
    *pui32Type = SampleEntryBox(*ppEntry)->Type();
    return MP4ErrNone;
}

namespace {

// The codec of an "mp4v" or "mp4a" entry, by the object type of its ES
// descriptor: the entry's code alone does not tell MP3 from AAC or MPEG-2
// video from MPEG-4 visual. An entry without a decoder configuration is
// taken as the MPEG-4 codec of its code; an object type of another codec
// (AC-3, JPEG, ...) is one the library does not model.
MP4Err CodecOfObjectType(CSampleEntry* pEntry, uint32_t ui32Type, MP4CodecType* piCodec)
{
    const bool bVideo = ui32Type == kMp4v;
    *piCodec = bVideo ? MP4CodecMpeg4Visual : MP4CodecMpeg4Audio;
    CEsdHolder* pHolder = dynamic_cast<CEsdHolder*>(pEntry);
    CEsDescriptor* pEsDescriptor = nullptr;
    if (pHolder == nullptr || pHolder->GetEsDescriptor(&pEsDescriptor) != MP4ErrNone ||
        pEsDescriptor->m_pDecoderConfig == nullptr) {
        return MP4ErrNone;
    }
    const uint8_t ui8Object = pEsDescriptor->m_pDecoderConfig->m_ui8ObjectTypeIndication;
    // 0x00 is forbidden and 0xFF says "none specified": the code decides.
    if (ui8Object == 0x00 || ui8Object == 0xFF) {
        return MP4ErrNone;
    }
    if (bVideo) {
        if (ui8Object == 0x20) {
            return MP4ErrNone;
        }
        if ((ui8Object >= 0x60 && ui8Object <= 0x65) || ui8Object == 0x6A) {
            *piCodec = MP4CodecMpeg12Video;
            return MP4ErrNone;
        }
    } else {
        // MPEG-4 audio, and MPEG-2 AAC in its three profiles.
        if (ui8Object == 0x40 || (ui8Object >= 0x66 && ui8Object <= 0x68)) {
            return MP4ErrNone;
        }
        if (ui8Object == 0x69 || ui8Object == 0x6B) {
            *piCodec = MP4CodecMpeg12Audio;
            return MP4ErrNone;
        }
    }
    *piCodec = MP4CodecUnknown;
    return MP4ErrNotAvailable;
}

}  // namespace

MP4Err CMp4TrackImpl::GetCodecType(MP4CodecType* piCodec)
{
    if (piCodec == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *piCodec = MP4CodecUnknown;
    CSampleEntry* pEntry = nullptr;
    uint32_t ui32Type = 0;
    // A failed lookup (an entry of a codec the library does not know
    // included) reports the unknown codec along with the failure.
    MP4_RETURN_IF_FAILED(GetEntry(1, &pEntry, &ui32Type));
    switch (ui32Type) {
        case kMp4v:
        case kMp4a:
            return CodecOfObjectType(pEntry, ui32Type, piCodec);
        case kMp4s:
            *piCodec = MP4CodecMpeg4Systems;
            return MP4ErrNone;
        case kS263:
            *piCodec = MP4CodecH263;
            return MP4ErrNone;
        case kSawb:
            *piCodec = MP4CodecAmrWideband;
            return MP4ErrNone;
        case kSamr:
            *piCodec = MP4CodecAmrNarrowband;
            return MP4ErrNone;
        case kAvc1:
        case kAvc3:
            *piCodec = MP4CodecH264;
            return MP4ErrNone;
        case kHvc1:
        case kHev1:
            *piCodec = MP4CodecHevc;
            return MP4ErrNone;
        default:
            return MP4ErrNotAvailable;
    }
}

MP4Err CMp4TrackImpl::GetVideoSize(uint16_t* pui16Width, uint16_t* pui16Height)
{
    if (pui16Width == nullptr || pui16Height == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui16Width = 0;
    *pui16Height = 0;
    CSampleEntry* pEntry = nullptr;
    uint32_t ui32Type = 0;
    MP4_RETURN_IF_FAILED(GetEntry(1, &pEntry, &ui32Type));
    CVisualSampleEntry* pVisual = dynamic_cast<CVisualSampleEntry*>(pEntry);
    const bool bVideo = ui32Type == kMp4v || ui32Type == kS263 || ui32Type == kAvc1 ||
                        ui32Type == kAvc3 || ui32Type == kHvc1 || ui32Type == kHev1;
    if (!bVideo || pVisual == nullptr) {
        return MP4ErrNotAvailable;
    }
    return pVisual->GetDimensions(pui16Width, pui16Height);
}

namespace {

// The channels an AudioSpecificConfig's channel configuration stands for
// (ISO/IEC 14496-3), 0 when it has none: configuration 0 leaves them to a
// program config element, and reserved values say nothing.
uint16_t AacConfigChannels(const uint8_t* pConfig, uint32_t ui32Size)
{
    // audioObjectType (5 bits, 31: 6 more), samplingFrequencyIndex (4 bits,
    // 15: 24 more), channelConfiguration (4 bits).
    uint64_t ui64Bits = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        ui64Bits = (ui64Bits << 8) | (i < ui32Size ? pConfig[i] : 0);
    }
    uint32_t ui32Position = (ui64Bits >> 59) == 31 ? 11 : 5;
    bool bExplicitRate = ((ui64Bits >> (60 - ui32Position)) & 0xF) == 15;
    ui32Position += bExplicitRate ? 28 : 4;
    if (uint64_t(ui32Size) * 8 < ui32Position + 4) {
        return 0;
    }
    static const uint16_t kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
    return kChannels[(ui64Bits >> (60 - ui32Position)) & 0xF];
}

}  // namespace

// The entry's own field is what writers fill least reliably (FFmpeg puts 2
// in every "mp4a" entry, mono or 5.1); an AAC configuration that names its
// channels says so instead. The field stays as read in the entry.
MP4Err CMp4TrackImpl::GetChannelCount(uint16_t* pui16Channels)
{
    if (pui16Channels == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CSampleEntry* pEntry = nullptr;
    uint32_t ui32Type = 0;
    MP4_RETURN_IF_FAILED(GetEntry(1, &pEntry, &ui32Type));
    if (ui32Type == kSamr || ui32Type == kSawb) {
        *pui16Channels = 1;
        return MP4ErrNone;
    }
    CAudioSampleEntry* pAudio = dynamic_cast<CAudioSampleEntry*>(pEntry);
    if (ui32Type != kMp4a || pAudio == nullptr) {
        return MP4ErrNotAvailable;
    }
    // MPEG-4 audio (object type 0x40) carries an AudioSpecificConfig.
    CEsdHolder* pHolder = dynamic_cast<CEsdHolder*>(pEntry);
    CEsDescriptor* pEsDescriptor = nullptr;
    uint32_t ui32Size = 0;
    uint16_t ui16Channels = 0;
    if (pHolder != nullptr && pHolder->GetEsDescriptor(&pEsDescriptor) == MP4ErrNone &&
        pEsDescriptor->m_pDecoderConfig != nullptr &&
        pEsDescriptor->m_pDecoderConfig->m_ui8ObjectTypeIndication == 0x40 &&
        pHolder->GetDecoderSpecificInfoSize(&ui32Size) == MP4ErrNone && ui32Size > 0) {
        uint8_t* pConfig = new (std::nothrow) uint8_t[ui32Size];
        uint32_t ui32Got = 0;
        if (pConfig != nullptr &&
            pHolder->GetDecoderSpecificInfo(ui32Size, &ui32Got, pConfig) == MP4ErrNone) {
            ui16Channels = AacConfigChannels(pConfig, ui32Got);
        }
        delete[] pConfig;
    }
    if (ui16Channels != 0) {
        *pui16Channels = ui16Channels;
        return MP4ErrNone;
    }
    return pAudio->GetChannelCount(pui16Channels);
}

MP4Err CMp4TrackImpl::GetSampleRate(uint32_t* pui32SampleRate)
{
    if (pui32SampleRate == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CSampleEntry* pEntry = nullptr;
    uint32_t ui32Type = 0;
    MP4_RETURN_IF_FAILED(GetEntry(1, &pEntry, &ui32Type));
    CAudioSampleEntry* pAudio = dynamic_cast<CAudioSampleEntry*>(pEntry);
    if ((ui32Type != kMp4a && ui32Type != kSamr && ui32Type != kSawb) || pAudio == nullptr) {
        return MP4ErrNotAvailable;
    }
    MP4_RETURN_IF_FAILED(pAudio->GetSampleRate(pui32SampleRate));
    // The entry's 16-bit field holds no rate above 65535 Hz (writers put 0
    // there): audio tracks run on their sample rate, which the media time
    // scale then gives.
    if (*pui32SampleRate == 0) {
        return GetTimeScale(pui32SampleRate);
    }
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::GetDecoderConfig(uint32_t ui32SampleDescriptionIndex, uint32_t ui32BufferSize,
                                       uint32_t* pui32Size, uint8_t* pBuffer)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui32Size = 0;
    CSampleEntry* pEntry = nullptr;
    uint32_t ui32Type = 0;
    MP4_RETURN_IF_FAILED(GetEntry(ui32SampleDescriptionIndex, &pEntry, &ui32Type));
    if (ui32Type == kMp4v || ui32Type == kMp4a || ui32Type == kMp4s) {
        CEsdHolder* pHolder = dynamic_cast<CEsdHolder*>(pEntry);
        if (pHolder == nullptr) {
            return MP4ErrNotAvailable;
        }
        return pHolder->GetDecoderSpecificInfo(ui32BufferSize, pui32Size, pBuffer);
    }
    if (ui32Type == kS263) {
        CH263SampleEntry* pH263 = dynamic_cast<CH263SampleEntry*>(pEntry);
        if (pH263 == nullptr || pH263->m_pH263SpecificBox == nullptr) {
            return MP4ErrNotAvailable;
        }
        return pH263->m_pH263SpecificBox->GetData(ui32BufferSize, pui32Size, pBuffer);
    }
    if (ui32Type == kSamr || ui32Type == kSawb) {
        CAmrSampleEntry* pAmr = dynamic_cast<CAmrSampleEntry*>(pEntry);
        if (pAmr == nullptr || pAmr->m_pAmrSpecificBox == nullptr) {
            return MP4ErrNotAvailable;
        }
        return pAmr->m_pAmrSpecificBox->GetData(ui32BufferSize, pui32Size, pBuffer);
    }
    // H.264 and HEVC: the whole configuration record.
    if (ui32Type == kAvc1 || ui32Type == kAvc3 || ui32Type == kHvc1 || ui32Type == kHev1) {
        CNalSampleEntry* pNal = dynamic_cast<CNalSampleEntry*>(pEntry);
        if (pNal == nullptr || pNal->Configuration() == nullptr) {
            return MP4ErrNotAvailable;
        }
        return pNal->Configuration()->GetRecord(ui32BufferSize, pui32Size, pBuffer);
    }
    return MP4ErrNotAvailable;
}

MP4Err CMp4TrackImpl::GetDecoderConfigSize(uint32_t ui32SampleDescriptionIndex, uint32_t* pui32Size)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    // Asking with a buffer of no room reports the size alone.
    MP4Err err = GetDecoderConfig(ui32SampleDescriptionIndex, 0, pui32Size, nullptr);
    return err == MP4ErrBufferTooSmall ? MP4ErrNone : err;
}

MP4Err CMp4TrackImpl::GetEsDescriptor(uint32_t ui32SampleDescriptionIndex,
                                      CEsDescriptor** ppEsDescriptor)
{
    if (ppEsDescriptor == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CSampleEntry* pEntry = nullptr;
    uint32_t ui32Type = 0;
    MP4_RETURN_IF_FAILED(GetEntry(ui32SampleDescriptionIndex, &pEntry, &ui32Type));
    CEsdHolder* pHolder = dynamic_cast<CEsdHolder*>(pEntry);
    if ((ui32Type != kMp4v && ui32Type != kMp4a && ui32Type != kMp4s) || pHolder == nullptr) {
        return MP4ErrNotAvailable;
    }
    return pHolder->GetEsDescriptor(ppEsDescriptor);
}

// ---------------------------------------------------------------------------
// Copyright notices of the track

MP4Err CMp4TrackImpl::GetUserData(CUserDataBox** ppUserData)
{
    if (ppUserData == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *ppUserData = nullptr;
    if (m_pTrackBox == nullptr) {
        return MP4ErrInvalidState;
    }
    return FindTyped(m_pTrackBox, kUdta, ppUserData);
}

MP4Err CMp4TrackImpl::AddUserData(CUserDataBox* pUserData)
{
    if (pUserData == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pTrackBox == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pTrackBox->AddChild(pUserData);
}

MP4Err CMp4TrackImpl::GetCopyright(char* pLanguage, char* pszNotice, uint32_t* pui32NoticeLength,
                                   uint32_t ui32Index)
{
    if (pui32NoticeLength == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CUserDataBox* pUserData = nullptr;
    MP4_RETURN_IF_FAILED(GetUserData(&pUserData));
    CCopyrightBox* pCopyright = nullptr;
    MP4_RETURN_IF_FAILED(FindTyped(pUserData, kCprt, &pCopyright, ui32Index));
    MP4_RETURN_IF_FAILED(pCopyright->GetNoticeLength(pui32NoticeLength));
    if (pszNotice == nullptr) {
        return MP4ErrNone;
    }
    return pCopyright->GetCopyright(pLanguage, pszNotice);
}

MP4Err CMp4TrackImpl::SetCopyright(const char* pLanguage, const char* pszNotice, uint32_t ui32Index)
{
    CUserDataBox* pUserData = nullptr;
    MP4Err err = GetUserData(&pUserData);
    if (err == MP4ErrNotAvailable) {
        pUserData = new (std::nothrow) CUserDataBox();
        if (pUserData == nullptr) {
            return MP4ErrOutOfMemory;
        }
        err = AddUserData(pUserData);
        if (err != MP4ErrNone) {
            delete pUserData;
            return err;
        }
    }
    MP4_RETURN_IF_FAILED(err);
    CCopyrightBox* pCopyright = nullptr;
    err = FindTyped(pUserData, kCprt, &pCopyright, ui32Index);
    if (err != MP4ErrNotAvailable) {
        MP4_RETURN_IF_FAILED(err);
        return pCopyright->SetCopyright(pLanguage, pszNotice);
    }
    // A new notice joins the tree only once its letters are accepted, so a
    // refused one leaves no empty box behind.
    pCopyright = new (std::nothrow) CCopyrightBox();
    if (pCopyright == nullptr) {
        return MP4ErrOutOfMemory;
    }
    err = pCopyright->SetCopyright(pLanguage, pszNotice);
    if (err == MP4ErrNone) {
        err = pUserData->AddChild(pCopyright);
    }
    if (err != MP4ErrNone) {
        delete pCopyright;
    }
    return err;
}

// ---------------------------------------------------------------------------
// Samples

MP4Err CMp4TrackImpl::ReadSample(uint32_t ui32SampleNumber, uint32_t ui32BufferSize,
                                 uint32_t* pui32Size, uint8_t* pBuffer)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    if (ui32SampleNumber == 0) {
        return MP4ErrInvalidIndex;
    }
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(SampleSize(ui32SampleNumber, &ui32Size));
    MP4_RETURN_IF_FAILED(CheckSampleFits(ui32Size));
    *pui32Size = ui32Size;
    if (ui32Size > ui32BufferSize) {
        return MP4ErrBufferTooSmall;
    }
    if (pBuffer == nullptr && ui32Size > 0) {
        return MP4ErrInvalidParameter;
    }
    uint64_t ui64Offset = 0;
    MP4_RETURN_IF_FAILED(SampleOffset(ui32SampleNumber, &ui64Offset));
    // A position past what 64 bits hold lies outside every file.
    if (ui64Offset + ui32Size < ui64Offset) {
        return MP4ErrFileIo;
    }
    if (ui32Size == 0) {
        return MP4ErrNone;
    }
    return m_pFile->ReadData(pBuffer, ui64Offset, ui32Size);
}

MP4Err CMp4TrackImpl::GetSampleSize(uint32_t ui32SampleNumber, uint32_t* pui32Size)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pSampleSizeBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (ui32SampleNumber == 0) {
        return MP4ErrInvalidIndex;
    }
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(SampleSize(ui32SampleNumber, &ui32Size));
    MP4_RETURN_IF_FAILED(CheckSampleFits(ui32Size));
    *pui32Size = ui32Size;
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::GetSampleLocation(uint32_t ui32SampleNumber, uint64_t* pui64Offset,
                                        uint32_t* pui32Size)
{
    if (pui64Offset == nullptr || pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pSampleSizeBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (ui32SampleNumber == 0) {
        return MP4ErrInvalidIndex;
    }
    uint32_t ui32Size = 0;
    uint64_t ui64Offset = 0;
    MP4_RETURN_IF_FAILED(SampleSize(ui32SampleNumber, &ui32Size));
    MP4_RETURN_IF_FAILED(SampleOffset(ui32SampleNumber, &ui64Offset));
    *pui64Offset = ui64Offset;
    *pui32Size = ui32Size;
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::IsSampleInFile(uint32_t ui32SampleNumber, bool* pbInFile)
{
    if (pbInFile == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint64_t ui64Offset = 0;
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(GetSampleLocation(ui32SampleNumber, &ui64Offset, &ui32Size));
    uint64_t ui64Length = m_pFile->GetReadLength();
    *pbInFile =
        ui64Length == 0 || (ui64Offset <= ui64Length && ui32Size <= ui64Length - ui64Offset);
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::CountSamplesNotInFile(uint32_t* pui32Count)
{
    if (pui32Count == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Samples = 0, ui32Missing = 0;
    MP4_RETURN_IF_FAILED(GetSampleCount(&ui32Samples));
    for (uint32_t n = 1; n <= ui32Samples; ++n) {
        bool bInFile = true;
        MP4_RETURN_IF_FAILED(IsSampleInFile(n, &bInFile));
        ui32Missing += bInFile ? 0 : 1;
    }
    *pui32Count = ui32Missing;
    return MP4ErrNone;
}

// The size as the tables say: "stsz" for the samples of the movie box, the
// fragment index after them.
MP4Err CMp4TrackImpl::SampleSize(uint32_t ui32SampleNumber, uint32_t* pui32Size)
{
    if (ui32SampleNumber <= m_ui32MovieSampleCount || m_pFragmentIndex == nullptr) {
        return m_pSampleSizeBox->GetSampleSize(ui32SampleNumber, pui32Size);
    }
    uint32_t ui32Fragment = ui32SampleNumber - m_ui32MovieSampleCount - 1;
    if (ui32Fragment >= m_pFragmentIndex->Count()) {
        return MP4ErrNotAvailable;
    }
    *pui32Size = m_pFragmentIndex->Size(ui32Fragment);
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::SampleOffset(uint32_t ui32SampleNumber, uint64_t* pui64Offset)
{
    if (ui32SampleNumber > m_ui32MovieSampleCount && m_pFragmentIndex != nullptr) {
        uint32_t ui32Fragment = ui32SampleNumber - m_ui32MovieSampleCount - 1;
        if (ui32Fragment >= m_pFragmentIndex->Count()) {
            return MP4ErrNotAvailable;
        }
        *pui64Offset = m_pFragmentIndex->Offset(ui32Fragment);
        return MP4ErrNone;
    }
    // Each table keeps a cursor, so reading the samples in order costs a
    // constant amount of table work per sample.
    uint32_t ui32Chunk = 0, ui32First = 0;
    MP4_RETURN_IF_FAILED(m_pSampleToChunkBox->GetChunkForSample(ui32SampleNumber, &ui32Chunk));
    MP4_RETURN_IF_FAILED(m_pSampleToChunkBox->GetFirstSampleOfChunk(ui32Chunk, &ui32First));
    // The sizes before the sample are summed in 64 bits: a 32-bit sum
    // would wrap in a chunk of more than 4 GiB and read the wrong bytes.
    uint64_t ui64InChunk = 0;
    MP4_RETURN_IF_FAILED(m_pSampleSizeBox->GetSizeSum(ui32First, ui32SampleNumber, &ui64InChunk));
    uint64_t ui64ChunkOffset = 0;
    if (m_pChunkOffsetBox != nullptr) {
        uint32_t ui32Offset = 0;
        MP4_RETURN_IF_FAILED(m_pChunkOffsetBox->GetChunkOffset(ui32Chunk, &ui32Offset));
        ui64ChunkOffset = ui32Offset;
    } else if (m_pChunkLargeOffsetBox != nullptr) {
        MP4_RETURN_IF_FAILED(m_pChunkLargeOffsetBox->GetChunkOffset(ui32Chunk, &ui64ChunkOffset));
    } else {
        return MP4ErrInvalidState;
    }
    if (ui64ChunkOffset + ui64InChunk < ui64ChunkOffset) {
        return MP4ErrFileIo;
    }
    *pui64Offset = ui64ChunkOffset + ui64InChunk;
    return MP4ErrNone;
}

// A sample larger than the file being read cannot be in it: refused here,
// before a caller allocates what the table claims.
MP4Err CMp4TrackImpl::CheckSampleFits(uint32_t ui32Size)
{
    uint64_t ui64Length = m_pFile->GetReadLength();
    return ui64Length != 0 && ui32Size > ui64Length ? MP4ErrFileIo : MP4ErrNone;
}

MP4Err CMp4TrackImpl::GetSampleDecodeTime(uint32_t ui32SampleNumber, uint64_t* pui64Time)
{
    if (pui64Time == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pTimeIndex == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pTimeIndex->GetSampleTimes(ui32SampleNumber, pui64Time, nullptr);
}

MP4Err CMp4TrackImpl::GetSampleCompositionTime(uint32_t ui32SampleNumber, uint64_t* pui64Time)
{
    if (pui64Time == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pTimeIndex == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pTimeIndex->GetSampleTimes(ui32SampleNumber, nullptr, pui64Time);
}

MP4Err CMp4TrackImpl::FindSampleByCompositionTime(uint64_t ui64Time, uint32_t* pui32SampleNumber)
{
    if (pui32SampleNumber == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pTimeIndex == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pTimeIndex->FindByCompositionTime(ui64Time, pui32SampleNumber);
}

MP4Err CMp4TrackImpl::FindSampleByDecodeTime(uint64_t ui64Time, uint32_t* pui32SampleNumber)
{
    if (pui32SampleNumber == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pTimeIndex == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pTimeIndex->FindByDecodeTime(ui64Time, pui32SampleNumber);
}

// The sync sample numbers in one array, so that the sync search can bisect
// them: those of "stss" (every sample of the movie box when there is none),
// then the fragment samples whose flags do not mark them as non-sync. Most
// tables are in increasing order, as they must be.
MP4Err CMp4TrackImpl::CopySyncSamples()
{
    delete[] m_pui32SyncSamples;
    m_pui32SyncSamples = nullptr;
    m_ui32SyncCount = 0;
    m_bSyncSorted = 1;
    m_bEverySampleSync = 1;
    uint32_t ui32FragmentSync = 0;
    uint32_t ui32Fragments = m_pFragmentIndex != nullptr ? m_pFragmentIndex->Count() : 0;
    for (uint32_t i = 0; i < ui32Fragments; ++i) {
        if (m_pFragmentIndex->IsSync(i)) {
            ++ui32FragmentSync;
        }
    }
    if (m_pSyncSampleBox == nullptr && ui32FragmentSync == ui32Fragments) {
        return MP4ErrNone;
    }
    m_bEverySampleSync = 0;
    uint64_t ui64Movie =
        m_pSyncSampleBox != nullptr ? m_pSyncSampleBox->m_ui32EntryCount : m_ui32MovieSampleCount;
    uint64_t ui64Count = ui64Movie + ui32FragmentSync;
    if (ui64Count > UINT32_MAX) {
        return MP4ErrBadBoxSize;
    }
    if (ui64Count == 0) {
        return MP4ErrNone;
    }
    m_pui32SyncSamples = new (std::nothrow) uint32_t[size_t(ui64Count)];
    if (m_pui32SyncSamples == nullptr) {
        return MP4ErrOutOfMemory;
    }
    for (uint32_t i = 0; i < uint32_t(ui64Movie); ++i) {
        uint32_t ui32Sample = i + 1;
        if (m_pSyncSampleBox != nullptr) {
            CSyncSampleEntry* pEntry = nullptr;
            MP4_RETURN_IF_FAILED(m_pSyncSampleBox->m_entries.GetAs(i + 1, &pEntry));
            ui32Sample = pEntry->m_ui32SampleNumber;
        }
        if (m_ui32SyncCount > 0 && ui32Sample <= m_pui32SyncSamples[m_ui32SyncCount - 1]) {
            m_bSyncSorted = 0;
        }
        m_pui32SyncSamples[m_ui32SyncCount++] = ui32Sample;
    }
    for (uint32_t i = 0; i < ui32Fragments; ++i) {
        if (!m_pFragmentIndex->IsSync(i)) {
            continue;
        }
        uint32_t ui32Sample = m_ui32MovieSampleCount + i + 1;
        if (m_ui32SyncCount > 0 && ui32Sample <= m_pui32SyncSamples[m_ui32SyncCount - 1]) {
            m_bSyncSorted = 0;
        }
        m_pui32SyncSamples[m_ui32SyncCount++] = ui32Sample;
    }
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::IsSyncSample(uint32_t ui32SampleNumber, bool* pbSync)
{
    if (pbSync == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pTimeIndex == nullptr) {
        return MP4ErrInvalidState;
    }
    if (ui32SampleNumber == 0) {
        return MP4ErrInvalidIndex;
    }
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(m_pTimeIndex->GetSampleCount(&ui32Count));
    if (ui32SampleNumber > ui32Count) {
        return MP4ErrNotAvailable;
    }
    if (ui32SampleNumber > m_ui32MovieSampleCount && m_pFragmentIndex != nullptr) {
        *pbSync = m_pFragmentIndex->IsSync(ui32SampleNumber - m_ui32MovieSampleCount - 1);
        return MP4ErrNone;
    }
    if (m_pSyncSampleBox == nullptr) {
        *pbSync = true;
        return MP4ErrNone;
    }
    uint32_t ui32Nearest = 0;
    MP4Err err = m_pSyncSampleBox->GetSyncSample(ui32SampleNumber, &ui32Nearest);
    if (err == MP4ErrNotAvailable) {
        // No sync sample at or before this one.
        *pbSync = false;
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    *pbSync = ui32Nearest == ui32SampleNumber;
    return MP4ErrNone;
}

// The sync sample for a time is the latest one, up to the sample right after
// the one composed at the time, that is composed by the time itself: with
// reordered frames a sync sample that follows in decode order may already be
// due. The candidates are walked from the latest back, so the walk stops at
// the first one due.
MP4Err CMp4TrackImpl::FindSyncSample(uint64_t ui64Time, uint32_t* pui32SampleNumber)
{
    if (pui32SampleNumber == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Sample = 0;
    MP4_RETURN_IF_FAILED(FindSampleByCompositionTime(ui64Time, &ui32Sample));
    if (m_bEverySampleSync) {
        *pui32SampleNumber = ui32Sample;
        return MP4ErrNone;
    }
    uint64_t ui64Candidate = uint64_t(ui32Sample) + 1;
    // The candidates are the entries before the first one past the
    // candidate sample.
    uint32_t ui32End = 0;
    if (m_bSyncSorted) {
        uint32_t ui32Low = 0, ui32High = m_ui32SyncCount;
        while (ui32Low < ui32High) {
            uint32_t ui32Middle = ui32Low + (ui32High - ui32Low) / 2;
            if (m_pui32SyncSamples[ui32Middle] <= ui64Candidate) {
                ui32Low = ui32Middle + 1;
            } else {
                ui32High = ui32Middle;
            }
        }
        ui32End = ui32Low;
    } else {
        while (ui32End < m_ui32SyncCount && m_pui32SyncSamples[ui32End] <= ui64Candidate) {
            ++ui32End;
        }
    }
    for (uint32_t i = ui32End; i > 0; --i) {
        uint64_t ui64Composition = 0;
        MP4_RETURN_IF_FAILED(GetSampleCompositionTime(m_pui32SyncSamples[i - 1], &ui64Composition));
        if (ui64Composition <= ui64Time) {
            *pui32SampleNumber = m_pui32SyncSamples[i - 1];
            return MP4ErrNone;
        }
    }
    return MP4ErrNotAvailable;
}

// ---------------------------------------------------------------------------
// Creating and writing

namespace {

// Appends a new box to a container and hands it back; the box is destroyed
// when it cannot be added.
template <class T>
MP4Err AppendNew(CContainerBox* pParent, T** ppBox)
{
    *ppBox = new (std::nothrow) T();
    if (*ppBox == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pParent->AddChild(*ppBox);
    if (err != MP4ErrNone) {
        delete *ppBox;
        *ppBox = nullptr;
    }
    return err;
}

// Header boxes carry 32-bit durations in version 0; a longer one needs the
// 64-bit fields of version 1.
void FitVersion(CFullBox* pBox, uint64_t ui64Duration)
{
    if (ui64Duration > 0xFFFFFFFFu) {
        pBox->m_ui8Version = 1;
    }
}

// The entry's rate has a 16-bit integer part; a higher rate (88200, 96000)
// is written as 0, as other writers do, rather than as the wrapped value.
// The real rate is in the media time scale and the decoder configuration.
uint16_t EntrySampleRate(uint32_t ui32TimeScale)
{
    return ui32TimeScale > 0xFFFF ? 0 : uint16_t(ui32TimeScale);
}

uint32_t ClampTo32(uint64_t ui64Value)
{
    return ui64Value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(ui64Value);
}

}  // namespace

MP4Err CMp4TrackImpl::CreateTrack(uint32_t ui32TrackId)
{
    if (m_pFile == nullptr) {
        return MP4ErrInvalidState;
    }
    if (m_bWriting) {
        return MP4ErrAlreadyInitialized;
    }
    if (ui32TrackId == 0) {
        return MP4ErrInvalidParameter;
    }
    m_ui32TrackNumber = ui32TrackId;
    m_pCompositionOffsetBox = nullptr;
    m_pChunkLargeOffsetBox = nullptr;
    m_pSyncSampleBox = nullptr;

    CBox* pTrack = nullptr;
    MP4_RETURN_IF_FAILED(m_pFile->AddTrackBox(&pTrack));
    m_pTrackBox = dynamic_cast<CTrackBox*>(pTrack);
    if (m_pTrackBox == nullptr) {
        return MP4ErrInvalidStructure;
    }

    m_pTrackHeaderBox = new (std::nothrow) CTrackHeaderBox();
    if (m_pTrackHeaderBox == nullptr) {
        return MP4ErrOutOfMemory;
    }
    m_ui32TrackId = ui32TrackId;
    MP4Err err = m_pTrackHeaderBox->SetTrackId(ui32TrackId);
    if (err == MP4ErrNone) {
        err = m_pTrackBox->AddChild(m_pTrackHeaderBox);
    }
    if (err != MP4ErrNone) {
        delete m_pTrackHeaderBox;
        m_pTrackHeaderBox = nullptr;
        return err;
    }
    MP4_RETURN_IF_FAILED(AppendNew(m_pTrackBox, &m_pMediaBox));
    MP4_RETURN_IF_FAILED(AppendNew(m_pMediaBox, &m_pMediaHeaderBox));
    CHandlerBox* pHandler = nullptr;
    MP4_RETURN_IF_FAILED(AppendNew(m_pMediaBox, &pHandler));
    MP4_RETURN_IF_FAILED(AppendNew(m_pMediaBox, &m_pMediaInformationBox));
    CDataInformationBox* pDataInformation = nullptr;
    MP4_RETURN_IF_FAILED(AppendNew(m_pMediaInformationBox, &pDataInformation));

    // The media lies in this file: one "url " entry without location.
    CDataReferenceBox* pDataReference = new (std::nothrow) CDataReferenceBox();
    if (pDataReference == nullptr) {
        return MP4ErrOutOfMemory;
    }
    err = pDataReference->AddUrlEntry(nullptr);
    if (err == MP4ErrNone) {
        err = pDataInformation->AddChild(pDataReference);
    }
    if (err != MP4ErrNone) {
        delete pDataReference;
        return err;
    }

    MP4_RETURN_IF_FAILED(AppendNew(m_pMediaInformationBox, &m_pSampleTableBox));
    MP4_RETURN_IF_FAILED(AppendNew(m_pSampleTableBox, &m_pTimeToSampleBox));
    MP4_RETURN_IF_FAILED(AppendNew(m_pSampleTableBox, &m_pSampleSizeBox));
    MP4_RETURN_IF_FAILED(AppendNew(m_pSampleTableBox, &m_pSampleToChunkBox));
    MP4_RETURN_IF_FAILED(AppendNew(m_pSampleTableBox, &m_pChunkOffsetBox));
    MP4_RETURN_IF_FAILED(AppendNew(m_pSampleTableBox, &m_pSyncSampleBox));
    MP4_RETURN_IF_FAILED(AppendNew(m_pSampleTableBox, &m_pSampleDescriptionBox));

    DropTimeIndex();
    m_pTimeIndex = new (std::nothrow) CSampleTimeIndex();
    if (m_pTimeIndex == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4_RETURN_IF_FAILED(m_pTimeIndex->BeginWriting(m_pTimeToSampleBox, &m_pCompositionOffsetBox));

    m_ui32NextSampleNumber = 1;
    m_ui32DescriptionIndex = 1;
    m_bFirstEntryGiven = 0;
    m_bMediaDurationGiven = 0;
    m_bSyncTableWanted = 1;
    m_ui32ChunkNumber = 1;
    m_ui32PendingBytes = 0;
    m_ui32PendingSampleCount = 0;
    m_ui64TotalBytes = 0;
    m_ui64WindowBits = 0;
    ReleaseWindow();
    m_bOpened = 1;
    m_bWriting = 1;
    return MP4ErrNone;
}

// A track carries one media header: a second one, or one on a track that
// is only read, would make the file contradict itself, so both are refused.
MP4Err CMp4TrackImpl::SetMediaType(MP4TrackType iType)
{
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    if (m_pMediaInformationBox == nullptr || m_pMediaBox == nullptr) {
        return MP4ErrInvalidState;
    }
    CHandlerBox* pHandler = nullptr;
    MP4_RETURN_IF_FAILED(FindTyped(m_pMediaBox, kHdlr, &pHandler));
    const uint32_t aui32Headers[] = {kVmhd, kSmhd, kHmhd, Mp4FourCC("nmhd")};
    for (uint32_t ui32Header : aui32Headers) {
        CBox* pExisting = nullptr;
        MP4Err err = m_pMediaInformationBox->FindChild(ui32Header, &pExisting, 1);
        MP4_RETURN_IF_FAILED(Optional(err));
        if (err == MP4ErrNone) {
            return MP4ErrInvalidState;
        }
    }
    CBox* pHeader = nullptr;
    uint32_t ui32Handler = 0;
    switch (iType) {
        case MP4TrackTypeVideo:
            pHeader = new (std::nothrow) CVideoMediaHeaderBox();
            ui32Handler = Mp4FourCC("vide");
            break;
        case MP4TrackTypeAudio:
            pHeader = new (std::nothrow) CSoundMediaHeaderBox();
            ui32Handler = Mp4FourCC("soun");
            break;
        default:
            pHeader = new (std::nothrow) CMpeg4MediaHeaderBox();
            ui32Handler = iType == MP4TrackTypeObjectDescriptor   ? kOdsm
                          : iType == MP4TrackTypeSceneDescription ? kSdsm
                                                                  : 0;
            break;
    }
    if (pHeader == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = m_pMediaInformationBox->AddChild(pHeader);
    if (err != MP4ErrNone) {
        delete pHeader;
        return err;
    }
    m_iMediaType = iType;
    if (ui32Handler != 0) {
        MP4_RETURN_IF_FAILED(pHandler->SetHandlerType(ui32Handler));
    }
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::SetTimeScale(uint32_t ui32TimeScale)
{
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    if (m_pMediaHeaderBox == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pMediaHeaderBox->SetTimeScale(ui32TimeScale);
}

MP4Err CMp4TrackImpl::SetVideoParameters(int32_t i32Width, int32_t i32Height,
                                         const uint8_t* pConfig, uint32_t ui32ConfigSize,
                                         MP4CodecType iCodec)
{
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    if (m_pTrackHeaderBox == nullptr) {
        return MP4ErrInvalidState;
    }
    // H.264 and HEVC entries get their final code from the record.
    uint32_t ui32Code = iCodec == MP4CodecMpeg4Visual ? kMp4v
                        : iCodec == MP4CodecH263      ? kS263
                        : iCodec == MP4CodecH264      ? kAvc1
                        : iCodec == MP4CodecHevc      ? kHvc1
                                                      : 0;
    if (ui32Code == 0) {
        return MP4ErrInvalidParameter;
    }
    // The sample entry holds the size in 16 bits; everything is checked
    // before the track header changes.
    if (i32Width < 0 || i32Height < 0 || i32Width > INT16_MAX || i32Height > INT16_MAX) {
        return MP4ErrInvalidParameter;
    }
    MP4_RETURN_IF_FAILED(m_pTrackHeaderBox->SetDimensions(i32Width, i32Height));
    CSampleEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(BuildSampleEntry(pConfig, ui32ConfigSize, ui32Code, &pEntry));
    // "s263" carries the size as well: 3GPP readers take it from the entry.
    CVisualSampleEntry* pVisual = dynamic_cast<CVisualSampleEntry*>(pEntry);
    MP4Err err = pVisual == nullptr ? MP4ErrInvalidState
                                    : pVisual->SetDimensions(int16_t(i32Width), int16_t(i32Height));
    if (err == MP4ErrNone) {
        err = m_pSampleDescriptionBox->AddSampleEntry(pEntry);
    }
    if (err != MP4ErrNone) {
        delete pEntry;
    }
    return err;
}

MP4Err CMp4TrackImpl::SetAudioParameters(int16_t i16Volume, int16_t i16Balance,
                                         const uint8_t* pConfig, uint32_t ui32ConfigSize,
                                         MP4CodecType iCodec)
{
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    if (m_pTrackHeaderBox == nullptr || m_pMediaInformationBox == nullptr) {
        return MP4ErrInvalidState;
    }
    uint32_t ui32Code = iCodec == MP4CodecMpeg4Audio      ? kMp4a
                        : iCodec == MP4CodecAmrWideband   ? kSawb
                        : iCodec == MP4CodecAmrNarrowband ? kSamr
                                                          : 0;
    if (ui32Code == 0) {
        return MP4ErrInvalidParameter;
    }
    if (i16Volume < 0) {
        return MP4ErrInvalidParameter;
    }
    CSoundMediaHeaderBox* pSoundHeader = nullptr;
    MP4_RETURN_IF_FAILED(FindTyped(m_pMediaInformationBox, kSmhd, &pSoundHeader));
    MP4_RETURN_IF_FAILED(m_pTrackHeaderBox->SetVolume(i16Volume));
    MP4_RETURN_IF_FAILED(pSoundHeader->SetBalance(i16Balance));
    return CreateSampleEntry(pConfig, ui32ConfigSize, ui32Code);
}

MP4Err CMp4TrackImpl::SetSystemsConfig(const uint8_t* pConfig, uint32_t ui32Size)
{
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    return CreateSampleEntry(pConfig, ui32Size, kMp4s);
}

MP4Err CMp4TrackImpl::SetSystemsEntry()
{
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    return CreateSampleEntry(nullptr, 0, kMp4s);
}

MP4Err CMp4TrackImpl::SetDuration(uint64_t ui64Duration)
{
    if (!m_bWriting || m_pTrackHeaderBox == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pTrackHeaderBox->SetDuration(ui64Duration);
}

MP4Err CMp4TrackImpl::SetLastSampleDuration(uint32_t ui32Duration)
{
    if (!m_bWriting || m_pTimeIndex == nullptr) {
        return MP4ErrInvalidState;
    }
    if (m_pFile->IsFragmented()) {
        MP4_RETURN_IF_FAILED(m_pFile->WriteHead());
        return m_pFile->Fragments()->SetLastSampleDuration(m_ui32TrackId, ui32Duration);
    }
    return m_pTimeIndex->SetLastSampleDuration(ui32Duration);
}

MP4Err CMp4TrackImpl::GetEndTime(uint64_t* pui64End)
{
    if (pui64End == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(GetSampleCount(&ui32Count));
    if (ui32Count == 0) {
        return MP4ErrNotAvailable;
    }
    uint64_t ui64Last = 0;
    uint32_t ui32Duration = 0;
    MP4_RETURN_IF_FAILED(GetSampleDecodeTime(ui32Count, &ui64Last));
    MP4_RETURN_IF_FAILED(GetSampleDuration(ui32Count, &ui32Duration));
    if (ui32Duration > 0) {
        *pui64End = ui64Last + ui32Duration;
        return MP4ErrNone;
    }
    // A last sample stored as lasting nothing lasts as long as the step
    // before it.
    uint64_t ui64Before = 0;
    if (ui32Count > 1) {
        MP4_RETURN_IF_FAILED(GetSampleDecodeTime(ui32Count - 1, &ui64Before));
    }
    *pui64End = ui64Last + (ui32Count > 1 ? ui64Last - ui64Before : 1);
    return MP4ErrNone;
}

// The entry of a four-character code, configured but not yet in "stsd"; the
// caller owns it.
MP4Err CMp4TrackImpl::BuildSampleEntry(const uint8_t* pConfig, uint32_t ui32Size, uint32_t ui32Code,
                                       CSampleEntry** ppEntry)
{
    *ppEntry = nullptr;
    if (!m_bWriting || m_pSampleDescriptionBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (pConfig == nullptr && ui32Size > 0) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32TimeScale = 0;
    MP4_RETURN_IF_FAILED(GetTimeScale(&ui32TimeScale));
    uint16_t ui16EsId = uint16_t(m_ui32TrackId & 0xFF);
    CSampleEntry* pEntry = nullptr;
    MP4Err err = MP4ErrNone;
    switch (ui32Code) {
        case kMp4v: {
            CMp4VisualSampleEntry* pVisual = new (std::nothrow) CMp4VisualSampleEntry();
            pEntry = pVisual;
            if (pVisual != nullptr) {
                err = pVisual->SetEsConfig(ui16EsId, 0x20, 4, pConfig, ui32Size);
            }
            break;
        }
        case kMp4a: {
            CMp4AudioSampleEntry* pAudio = new (std::nothrow) CMp4AudioSampleEntry();
            pEntry = pAudio;
            if (pAudio != nullptr) {
                err = pAudio->SetEsConfig(ui16EsId, 0x40, 5, pConfig, ui32Size);
                if (err == MP4ErrNone) {
                    err = pAudio->SetSampleRate(EntrySampleRate(ui32TimeScale));
                }
            }
            break;
        }
        case kMp4s: {
            CMpegSampleEntry* pSystems = new (std::nothrow) CMpegSampleEntry();
            pEntry = pSystems;
            if (pSystems != nullptr) {
                if (m_iMediaType == MP4TrackTypeObjectDescriptor) {
                    err = pSystems->SetEsConfig(ui16EsId, 0x02, 1, pConfig, ui32Size);
                } else if (m_iMediaType == MP4TrackTypeSceneDescription) {
                    err = pSystems->SetEsConfig(ui16EsId, 0x02, 3, pConfig, ui32Size);
                }
                // Provisional rates, replaced when the track is finished.
                if (err == MP4ErrNone) {
                    err = pSystems->SetBitrates(ui32Size, 0);
                }
            }
            break;
        }
        case kS263: {
            CH263SampleEntry* pH263 = new (std::nothrow) CH263SampleEntry();
            pEntry = pH263;
            if (pH263 != nullptr) {
                err = pH263->SetDecoderSpecificInfo(pConfig, ui32Size);
            }
            break;
        }
        case kSamr:
        case kSawb: {
            CAmrSampleEntry* pAmr = nullptr;
            if (ui32Code == kSamr) {
                pAmr = new (std::nothrow) CAmrNarrowBandSampleEntry();
            } else {
                pAmr = new (std::nothrow) CAmrWideBandSampleEntry();
            }
            pEntry = pAmr;
            if (pAmr != nullptr) {
                err = pAmr->SetDecoderSpecificInfo(pConfig, ui32Size);
                if (err == MP4ErrNone) {
                    err = pAmr->SetSampleRate(EntrySampleRate(ui32TimeScale));
                }
            }
            break;
        }
        case kAvc1:
        case kHvc1: {
            // The record is required; the entry is the "avc1" or "hvc1" that
            // names parameter sets in the record alone only when the record
            // has them all, else "avc3" or "hev1", whose samples may carry
            // them too.
            if (ui32Size == 0) {
                return MP4ErrInvalidParameter;
            }
            CNalSampleEntry* pNal = nullptr;
            if (ui32Code == kAvc1) {
                pNal = new (std::nothrow) CAvcSampleEntry(kAvc1);
            } else {
                pNal = new (std::nothrow) CHevcSampleEntry(kHvc1);
            }
            pEntry = pNal;
            if (pNal != nullptr) {
                err = pNal->SetConfiguration(pConfig, ui32Size);
            }
            if (err == MP4ErrNone && !pNal->Configuration()->HasAllParameterSets()) {
                pNal->m_ui32Type = ui32Code == kAvc1 ? kAvc3 : kHev1;
            }
            break;
        }
        default:
            return MP4ErrInvalidParameter;
    }
    if (pEntry == nullptr) {
        return MP4ErrOutOfMemory;
    }
    if (err != MP4ErrNone) {
        delete pEntry;
        return err;
    }
    *ppEntry = pEntry;
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::CreateSampleEntry(const uint8_t* pConfig, uint32_t ui32Size,
                                        uint32_t ui32Code)
{
    CSampleEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(BuildSampleEntry(pConfig, ui32Size, ui32Code, &pEntry));
    MP4Err err = m_pSampleDescriptionBox->AddSampleEntry(pEntry);
    if (err != MP4ErrNone) {
        delete pEntry;
    }
    return err;
}

MP4Err CMp4TrackImpl::WriteSample(const uint8_t* pSample, uint32_t ui32Size,
                                  uint64_t ui64DecodeTime, uint64_t ui64CompositionTime,
                                  uint32_t bSync)
{
    SampleTiming timing = {false, ui64DecodeTime, ui64CompositionTime, 0, 0};
    return AddSample(pSample, ui32Size, timing, bSync);
}

// Every condition a sample must meet is checked, and everything it needs
// allocated, before a table changes: a refused sample leaves the track as
// it was and the next valid one is written normally.
MP4Err CMp4TrackImpl::AddSample(const uint8_t* pSample, uint32_t ui32Size,
                                const SampleTiming& timing, uint32_t bSync)
{
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    // A copy keeps the empty samples of its input (a frame a muxer left
    // without bytes); a sample written from its times has bytes.
    if ((ui32Size == 0 && !timing.bByDuration) || (pSample == nullptr && ui32Size > 0)) {
        return MP4ErrInvalidParameter;
    }
    if (m_pMediaHeaderBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (m_pFile->IsFragmented()) {
        return AddFragmentSample(pSample, ui32Size, timing, bSync);
    }
    uint32_t ui32Sample = m_ui32NextSampleNumber;
    if (uint64_t(ui32Sample) != uint64_t(m_pSampleSizeBox->m_ui32SampleCount) + 1) {
        return MP4ErrInvalidParameter;
    }

    // Everything a sample needs is allocated before any table changes, so a
    // refused sample leaves no trace.
    MP4_RETURN_IF_FAILED(ReserveChunkBytes(uint64_t(m_ui32PendingBytes) + ui32Size));
    CBitrateWindowEntry* pWindowEntry = new (std::nothrow) CBitrateWindowEntry();
    if (pWindowEntry == nullptr) {
        return MP4ErrOutOfMemory;
    }

    uint64_t ui64DecodeTime = timing.ui64DecodeTime;
    MP4Err err = timing.bByDuration ? m_pTimeIndex->AppendSampleDuration(
                                          ui32Sample, timing.ui32Duration,
                                          timing.i64CompositionOffset, &ui64DecodeTime)
                                    : m_pTimeIndex->AppendSample(ui32Sample, timing.ui64DecodeTime,
                                                                 timing.ui64CompositionTime);
    if (err == MP4ErrNone) {
        err = m_pSampleSizeBox->AddSampleSize(ui32Sample, ui32Size, timing.bByDuration);
    }
    if (err == MP4ErrNone && bSync) {
        err = m_pSyncSampleBox->AddSyncSample(ui32Sample);
    }
    if (err != MP4ErrNone) {
        delete pWindowEntry;
        return err;
    }
    if (ui32Sample == 1) {
        m_ui64FirstDecodeTime = ui64DecodeTime;
    }
    if (ui32Size > 0) {
        memcpy(m_pChunkBytes + m_ui32PendingBytes, pSample, ui32Size);
    }
    m_ui32PendingBytes += ui32Size;
    ++m_ui32PendingSampleCount;
    ++m_ui32NextSampleNumber;

    // A chunk closes with the sample that brings it to the byte limit, so it
    // may end a little above it. A copy closes its chunks where the input's
    // end (the lossless layout, a PCM chunk of thousands of samples
    // included); only one larger than a copy holds is closed early.
    bool bFull = timing.bByDuration ? m_ui32PendingBytes >= kMaxCopiedChunkBytes
                                    : m_ui32PendingSampleCount >= m_ui32MaxChunkSamples ||
                                          m_ui32PendingBytes >= m_ui32MaxChunkBytes;
    if (bFull) {
        err = FlushChunk();
        if (err != MP4ErrNone) {
            delete pWindowEntry;
            return err;
        }
    }
    pWindowEntry->m_ui64DecodeTime = ui64DecodeTime;
    pWindowEntry->m_ui32Size = ui32Size;
    return UpdateBitrate(pWindowEntry);
}

// Grows the chunk buffer to hold ui64Needed bytes, keeping what it holds. A
// chunk is closed once it reaches the byte limit, so only a single sample
// larger than 4 GiB minus a chunk could not be held.
MP4Err CMp4TrackImpl::ReserveChunkBytes(uint64_t ui64Needed)
{
    if (ui64Needed <= m_ui32ChunkCapacity) {
        return MP4ErrNone;
    }
    if (ui64Needed > 0xFFFFFFFFu) {
        return MP4ErrOutOfMemory;
    }
    uint64_t ui64Capacity = m_ui32ChunkCapacity < 65536 ? 65536 : m_ui32ChunkCapacity;
    while (ui64Capacity < ui64Needed) {
        ui64Capacity *= 2;
    }
    if (ui64Capacity > 0xFFFFFFFFu) {
        ui64Capacity = ui64Needed;
    }
    uint8_t* pBytes = new (std::nothrow) uint8_t[size_t(ui64Capacity)];
    if (pBytes == nullptr) {
        return MP4ErrOutOfMemory;
    }
    if (m_ui32PendingBytes > 0) {
        memcpy(pBytes, m_pChunkBytes, m_ui32PendingBytes);
    }
    delete[] m_pChunkBytes;
    m_pChunkBytes = pBytes;
    m_ui32ChunkCapacity = uint32_t(ui64Capacity);
    return MP4ErrNone;
}

// The samples collected so far become the next chunk, and collecting starts
// over for the one after it; nothing to do while none are collected.
MP4Err CMp4TrackImpl::FlushChunk()
{
    if (m_ui32PendingSampleCount == 0) {
        return MP4ErrNone;
    }
    BoxList* pTopLevel = m_pFile->GetBoxList();
    if (pTopLevel == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(m_pFile->WriteHead());
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pTopLevel->FindBox(Mp4FourCC("mdat"), &pBox, 1));
    CMediaDataBox* pMediaData = dynamic_cast<CMediaDataBox*>(pBox);
    if (pMediaData == nullptr) {
        return MP4ErrNotAvailable;
    }
    MP4_RETURN_IF_FAILED(pMediaData->Flush());
    // The samples of a chunk lie back to back: one write, whose offset is
    // the first sample's.
    uint64_t ui64Offset = 0;
    MP4_RETURN_IF_FAILED(pMediaData->WriteData(m_pChunkBytes, m_ui32PendingBytes, &ui64Offset));
    // Past 4 GiB the chunk offsets need 64 bits: the track's "stco" becomes a
    // "co64" with the same offsets, and writing goes on.
    if (ui64Offset > 0xFFFFFFFFu && m_pChunkOffsetBox != nullptr) {
        CChunkLargeOffsetBox* pLarge = nullptr;
        MP4_RETURN_IF_FAILED(CChunkLargeOffsetBox::CreateFrom(m_pChunkOffsetBox, &pLarge));
        MP4Err err = m_pSampleTableBox->ReplaceChild(m_pChunkOffsetBox, pLarge);
        if (err != MP4ErrNone) {
            delete pLarge;
            return err;
        }
        m_pChunkOffsetBox = nullptr;
        m_pChunkLargeOffsetBox = pLarge;
    }
    if (m_pChunkOffsetBox != nullptr) {
        MP4_RETURN_IF_FAILED(
            m_pChunkOffsetBox->AddChunkOffset(m_ui32ChunkNumber, uint32_t(ui64Offset)));
    } else if (m_pChunkLargeOffsetBox != nullptr) {
        MP4_RETURN_IF_FAILED(m_pChunkLargeOffsetBox->AddChunkOffset(m_ui32ChunkNumber, ui64Offset));
    } else {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(pMediaData->Flush());
    MP4_RETURN_IF_FAILED(m_pSampleToChunkBox->AddChunk(m_ui32ChunkNumber, m_ui32PendingSampleCount,
                                                       m_ui32DescriptionIndex));
    m_ui32PendingBytes = 0;
    m_ui32PendingSampleCount = 0;
    ++m_ui32ChunkNumber;
    return MP4ErrNone;
}

// The peak bit rate: the most bits carried by the samples whose decode times
// lie within one second (both ends included) up to some sample. Takes over
// the window entry of the newest sample.
MP4Err CMp4TrackImpl::UpdateBitrate(CBitrateWindowEntry* pEntry)
{
    m_ui64TotalBytes += pEntry->m_ui32Size;
    m_ui64WindowBits += uint64_t(pEntry->m_ui32Size) * 8;
    uint32_t ui32TimeScale = 0;
    MP4Err err = m_pMediaHeaderBox->GetTimeScale(&ui32TimeScale);
    if (err != MP4ErrNone) {
        delete pEntry;
        return err;
    }
    if (m_pWindowTail == nullptr) {
        m_pWindowHead = pEntry;
    } else {
        m_pWindowTail->m_pNext = pEntry;
    }
    m_pWindowTail = pEntry;
    while (m_pWindowHead != pEntry &&
           m_pWindowHead->m_ui64DecodeTime + ui32TimeScale < pEntry->m_ui64DecodeTime) {
        CBitrateWindowEntry* pOld = m_pWindowHead;
        m_ui64WindowBits -= uint64_t(pOld->m_ui32Size) * 8;
        m_pWindowHead = pOld->m_pNext;
        delete pOld;
    }
    if (m_ui64WindowBits > m_ui32MaxBitrate) {
        m_ui32MaxBitrate = ClampTo32(m_ui64WindowBits);
    }
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::FinishTrack()
{
    if (!m_bWriting) {
        return MP4ErrNone;
    }
    if (m_pFile->IsFragmented()) {
        return FinishFragmentedTrack();
    }
    // Everything that can refuse comes first, so a refused finish changes
    // nothing and can be tried again.
    uint32_t ui32MovieScale = 0, ui32MediaScale = 0;
    MP4_RETURN_IF_FAILED(m_pFile->GetTimeScale(&ui32MovieScale));
    MP4_RETURN_IF_FAILED(GetTimeScale(&ui32MediaScale));
    if (ui32MediaScale == 0) {
        return MP4ErrTimeOrder;
    }
    // An entry of a codec the library does not model, given whole, serves
    // as well as one it built.
    uint32_t ui32Type = 0;
    MP4_RETURN_IF_FAILED(m_pSampleDescriptionBox->GetSampleEntryType(1, &ui32Type));
    CSampleEntry* pEntry = nullptr;
    MP4Err errEntry = m_pSampleDescriptionBox->GetSampleEntry(1, &pEntry);
    MP4_RETURN_IF_FAILED(Optional(errEntry));
    uint64_t ui64Edits = 0;
    MP4_RETURN_IF_FAILED(SumEdits(&ui64Edits));
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(m_pTimeIndex->GetSampleCount(&ui32Count));
    // The tables count time from the first sample: a later start is an
    // initial empty edit of that length, so that times read back as they
    // were written. The edit is in the movie time scale: a start that is no
    // whole number of its ticks comes back rounded down to one. Edits the
    // client gave say the presentation themselves.
    uint64_t ui64Start = ui32Count > 0 ? m_ui64FirstDecodeTime : 0;
    bool bDelay = ui64Start > 0 && ui64Edits == 0;
    CEditBox* pEdits = nullptr;
    MP4Err errEdits = FindTyped(m_pTrackBox, kEdts, &pEdits);
    if (errEdits != MP4ErrNotAvailable) {
        MP4_RETURN_IF_FAILED(errEdits);
    } else if (bDelay) {
        pEdits = new (std::nothrow) CEditBox();
        if (pEdits == nullptr) {
            return MP4ErrOutOfMemory;
        }
        // Behind the track header, where readers look first.
        MP4Err err = m_pTrackBox->m_pChildren != nullptr
                         ? m_pTrackBox->m_pChildren->InsertAt(2, pEdits)
                         : MP4ErrInvalidState;
        if (err != MP4ErrNone) {
            delete pEdits;
            return err;
        }
    }

    MP4_RETURN_IF_FAILED(m_pTimeIndex->EndWriting());
    if (m_pCompositionOffsetBox != nullptr) {
        CBox* pExisting = nullptr;
        MP4Err err = m_pSampleTableBox->FindChild(kCtts, &pExisting, 1);
        if (err == MP4ErrNotAvailable) {
            err = m_pSampleTableBox->AddChild(m_pCompositionOffsetBox);
        }
        MP4_RETURN_IF_FAILED(err);
    }

    // A track without samples lasts nothing; otherwise its last sample
    // lasts as long as the step before it (a single one, as at time 0, one
    // tick: the start is no step).
    uint64_t ui64MediaDuration = 0;
    if (ui32Count > 0) {
        uint64_t ui64Last = 0;
        uint32_t ui32LastDuration = 0;
        MP4_RETURN_IF_FAILED(m_pTimeIndex->GetLastSampleTime(&ui64Last, &ui32LastDuration));
        if (ui32Count == 1 && ui64Start > 0 && !m_pTimeIndex->HasLastSampleDuration()) {
            ui32LastDuration = 1;
        }
        ui64MediaDuration = ui64Last - ui64Start + ui32LastDuration;
    }
    uint64_t ui64Delay = ui64Start * ui32MovieScale / ui32MediaScale;
    uint64_t ui64EditDuration = ui64MediaDuration * ui32MovieScale / ui32MediaScale;
    if (bDelay) {
        uint64_t ui64Edited = 0;
        MP4_RETURN_IF_FAILED(pEdits->GetInitialDelay(&ui64Edited));
        if (ui64Edited == 0) {
            MP4_RETURN_IF_FAILED(pEdits->AddInitialDelay(ui64Delay, ui64EditDuration));
        }
    }
    if (m_bMediaDurationGiven) {
        ui64MediaDuration = m_ui64MediaDurationGiven;
    }
    // A track with an edit list lasts as long as its edits.
    uint64_t ui64TrackDuration = 0;
    MP4_RETURN_IF_FAILED(GetDuration(&ui64TrackDuration));
    if (ui64TrackDuration == 0) {
        ui64TrackDuration =
            ui64Edits != 0 ? ui64Edits : (bDelay ? ui64Delay : 0) + ui64EditDuration;
        MP4_RETURN_IF_FAILED(m_pTrackHeaderBox->SetDuration(ui64TrackDuration));
    }
    FitVersion(m_pTrackHeaderBox, ui64TrackDuration);
    MP4_RETURN_IF_FAILED(m_pMediaHeaderBox->SetDuration(ui64MediaDuration));
    FitVersion(m_pMediaHeaderBox, ui64MediaDuration);

    MP4_RETURN_IF_FAILED(FlushChunk());
    ReleaseWindow();

    double dSeconds = double(ui64MediaDuration) / double(ui32MediaScale);
    double dAverage = double(m_ui64TotalBytes) / (dSeconds > 1.0 ? dSeconds : 1.0) * 8.0;
    uint32_t ui32Average = dAverage >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(dAverage);
    // An entry given whole keeps the bit rates it came with.
    if (pEntry != nullptr && !m_bFirstEntryGiven &&
        (ui32Type == kMp4v || ui32Type == kMp4a || ui32Type == kMp4s)) {
        CEsdHolder* pHolder = dynamic_cast<CEsdHolder*>(pEntry);
        if (pHolder != nullptr) {
            MP4_RETURN_IF_FAILED(pHolder->SetBitrates(m_ui32MaxBitrate, ui32Average));
        }
    }
    // Written without a sync sample table, a track of sync samples only
    // says so by having none.
    if (!m_bSyncTableWanted && m_pSyncSampleBox != nullptr &&
        m_pSyncSampleBox->m_ui32EntryCount == ui32Count) {
        MP4_RETURN_IF_FAILED(m_pSampleTableBox->m_pChildren->SetBox(Mp4FourCC("stss"), nullptr));
        m_pSyncSampleBox = nullptr;
    }
    MP4_RETURN_IF_FAILED(m_pTrackBox->CalculateSize());
    m_bWriting = 0;
    return MP4ErrNone;
}

void CMp4TrackImpl::ReleaseWindow()
{
    while (m_pWindowHead != nullptr) {
        CBitrateWindowEntry* pNext = m_pWindowHead->m_pNext;
        delete m_pWindowHead;
        m_pWindowHead = pNext;
    }
    m_pWindowTail = nullptr;
}
