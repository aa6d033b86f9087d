// The operations of CMp4TrackImpl that copy a track as it is: sample
// descriptions as bytes, samples by duration and signed composition offset,
// the edit list, the header fields, the handler and the boxes a track keeps
// beside its media ("udta", "meta", "tref", the media information header).
// Getters answer for a track being read; setters work on a track being
// written and replace what finishing the track would otherwise give.
#include <string.h>

#include <new>

#include "../boxes/MediaInfoBoxes.h"
#include "../boxes/MovieBoxes.h"
#include "../boxes/SampleEntries.h"
#include "../boxes/SampleTableBoxes.h"
#include "../boxes/TrackBoxes.h"
#include "../descriptors/EsDescriptor.h"
#include "../file/Mp4FileImpl.h"
#include "FragmentSampleIndex.h"
#include "Mp4TrackImpl.h"
#include "SampleTimeIndex.h"

namespace {

const uint32_t kTrak = Mp4FourCC("trak");
const uint32_t kStbl = Mp4FourCC("stbl");
const uint32_t kMdia = Mp4FourCC("mdia");
const uint32_t kMinf = Mp4FourCC("minf");
const uint32_t kStsd = Mp4FourCC("stsd");
const uint32_t kEdts = Mp4FourCC("edts");
const uint32_t kElst = Mp4FourCC("elst");
const uint32_t kHdlr = Mp4FourCC("hdlr");
const uint32_t kUdta = Mp4FourCC("udta");
const uint32_t kMeta = Mp4FourCC("meta");
const uint32_t kTref = Mp4FourCC("tref");
const uint32_t kTkhd = Mp4FourCC("tkhd");

// Nesting levels of the boxes that are set whole: a child of "trak", of
// "minf", of "stbl" and of "stsd".
const uint32_t kTrackChildDepth = 3;
// Each level down adds one: "trak" children stand at 3, "mdia" children at 4 (SetHandlerBox passes
// kTrackChildDepth + 1), "minf" children at 5, "stbl" children at 6 and "stsd" entries at 7.
// ParseBox gets the level because a box handed in alone does not show how deep it will sit.
const uint32_t kMediaInformationChildDepth = 5;
const uint32_t kSampleTableChildDepth = 6;
const uint32_t kSampleEntryDepth = 7;

// The tables a track writes from its samples; the rest of "stbl" is kept.
bool IsWrittenTable(uint32_t ui32Type)
{
    // GetSampleTableBox skips these types and AddSampleTableBox refuses them. Both must use the
    // same set: a type missing here would be handed out as a kept box and could end up beside the
    // table that the track writes itself.
    static const uint32_t kWritten[] = {Mp4FourCC("stsd"), Mp4FourCC("stts"), Mp4FourCC("ctts"),
                                        Mp4FourCC("stsc"), Mp4FourCC("stsz"), Mp4FourCC("stz2"),
                                        Mp4FourCC("stco"), Mp4FourCC("co64"), Mp4FourCC("stss")};
    for (uint32_t ui32Written : kWritten) {
        if (ui32Written == ui32Type) {
            return true;
        }
    }
    return false;
}

// The media information headers a track may carry; one replaces another.
const uint32_t kMediaHeaderTypes[] = {Mp4FourCC("vmhd"), Mp4FourCC("smhd"), Mp4FourCC("hmhd"),
                                      Mp4FourCC("nmhd"), Mp4FourCC("sthd"), Mp4FourCC("gmhd")};

// Shared by the getter and the setter of the media information header, so that whatever
// GetMediaInformationHeaderBox returns has a type that SetMediaInformationHeaderBox accepts.
bool IsMediaHeaderType(uint32_t ui32Type)
{
    for (uint32_t ui32Header : kMediaHeaderTypes) {
        if (ui32Header == ui32Type) {
            return true;
        }
    }
    return false;
}

// The children of "minf" that the track makes itself.
bool IsOwnMediaInformationChild(uint32_t ui32Type)
{
    // The headers are left out because they have their own getter and setter. "dinf" and "stbl"
    // are left out because the written track has its own, whose offsets and references fit the new
    // file and not the source.
    return IsMediaHeaderType(ui32Type) || ui32Type == Mp4FourCC("dinf") || ui32Type == kStbl;
}

// The ui32Index-th child (1-based) of a box that the track does not make
// itself (pfnOwn names those it does), as bytes.
MP4Err GetKeptChild(CContainerBox* pParent, bool (*pfnOwn)(uint32_t), uint32_t ui32Index,
                    uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer)
{
    // The index counts kept children only, so a caller can ask for 1, 2, 3 and so on until
    // MP4ErrNotAvailable ends the list. Zero is a different error, so that it is not mistaken for
    // that end.
    if (ui32Index == 0) {
        return MP4ErrInvalidIndex;
    }
    BoxList* pChildren = pParent->m_pChildren;
    uint32_t ui32Found = 0;
    for (uint32_t i = 1; pChildren != nullptr && i <= pChildren->Count(); ++i) {
        CBox* pBox = nullptr;
        MP4_RETURN_IF_FAILED(pChildren->GetBoxAt(i, &pBox));
        // The counter moves only for kept boxes, since && stops before ++ for the track's own.
        // With the children "stsd", "stts", "sgpd", "stsc", "sbgp" and IsWrittenTable, index 1
        // gives "sgpd", index 2 gives "sbgp" and index 3 runs out of the loop.
        if (!pfnOwn(pBox->Type()) && ++ui32Found == ui32Index) {
            return SerializeBox(pBox, ui32BufferSize, pui32Size, pBuffer);
        }
    }
    return MP4ErrNotAvailable;
}

// Header boxes keep 32-bit times in version 0; later ones need version 1.
void FitTimes(CFullBox* pBox, uint64_t ui64Creation, uint64_t ui64Modification)
{
    // The version is only raised and never lowered, so a header that already needs version 1 for
    // another field keeps it. A time of 4294967295 still fits version 0, while 4294967296 forces
    // version 1 for the whole box.
    if (ui64Creation > UINT32_MAX || ui64Modification > UINT32_MAX) {
        pBox->m_ui8Version = 1;
    }
}

// Position of the first child of a type in a list, 0 when there is none.
MP4Err PositionOf(BoxList* pList, uint32_t ui32Type, uint32_t* pui32Position)
{
    *pui32Position = 0;
    // Positions count from 1 as BoxList does, which leaves 0 free for "not found". A null list is
    // treated like an empty one. Callers also use the 0 directly: 0 + 1 is the front of the list.
    for (uint32_t i = 1; pList != nullptr && i <= pList->Count(); ++i) {
        CBox* pBox = nullptr;
        MP4_RETURN_IF_FAILED(pList->GetBoxAt(i, &pBox));
        if (pBox->Type() == ui32Type) {
            *pui32Position = i;
            return MP4ErrNone;
        }
    }
    return MP4ErrNone;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sample descriptions

MP4Err CMp4TrackImpl::GetSampleDescriptionCount(uint32_t* pui32Count)
{
    // Works for reading and writing alike. SetSampleDescription and SetSampleDescriptionIndex call
    // it to find the range of indices they may accept.
    if (pui32Count == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pSampleDescriptionBox == nullptr) {
        return MP4ErrInvalidState;
    }
    BoxList* pEntries = m_pSampleDescriptionBox->m_pChildren;
    *pui32Count = pEntries != nullptr ? pEntries->Count() : 0;
    return MP4ErrNone;
}

// The index counts from 1, as in "stsc". The type tells a caller what the entry is without copying
// its bytes through GetSampleDescription.
MP4Err CMp4TrackImpl::GetSampleDescriptionType(uint32_t ui32Index, uint32_t* pui32Type)
{
    if (pui32Type == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pSampleDescriptionBox == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pSampleDescriptionBox->GetSampleEntryType(ui32Index, pui32Type);
}

MP4Err CMp4TrackImpl::GetSampleDescription(uint32_t ui32Index, uint32_t ui32BufferSize,
                                           uint32_t* pui32Size, uint8_t* pBuffer)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pSampleDescriptionBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (m_pSampleDescriptionBox->m_pChildren == nullptr) {
        // Without a child list there is nothing to ask, so the usual split is made by hand: index
        // 0 is invalid in itself, while any other index is merely past the end.
        return ui32Index == 0 ? MP4ErrInvalidIndex : MP4ErrNotAvailable;
    }
    // Entries of every kind come back as read: the modelled ones write
    // their fields, codec box and the boxes behind it as stored, the others
    // their bytes.
    CBox* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(m_pSampleDescriptionBox->m_pChildren->GetBoxAt(ui32Index, &pEntry));
    return SerializeBox(pEntry, ui32BufferSize, pui32Size, pBuffer);
}

// Replaces entry ui32Index of "stsd" or appends a new one just behind the last, then makes sure
// that "stsd" leads the sample table. The bytes must hold one complete sample entry box. Replacing
// keeps the positions of the other entries, so the description indices already used by chunks
// still point to the same place.
MP4Err CMp4TrackImpl::SetSampleDescription(uint32_t ui32Index, const uint8_t* pEntry,
                                           uint32_t ui32Size)
{
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    // The setters in this file share this split: a track that is not open gives
    // MP4ErrInvalidState, one opened for reading gives MP4ErrNotAvailable.
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    if (ui32Index == 0) {
        return MP4ErrInvalidIndex;
    }
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(GetSampleDescriptionCount(&ui32Count));
    // Entries may not leave gaps. With two entries present, index 1 or 2 replaces, 3 appends and 4
    // is refused.
    if (ui32Index > ui32Count + 1) {
        return MP4ErrInvalidParameter;
    }
    // Read as "stsd" reads its children: a codec the library models becomes
    // its entry (the track then knows its codec, size, configuration), any
    // other keeps its bytes.
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(ParseBox(pEntry, ui32Size, kStsd, 0, kSampleEntryDepth, &pBox));
    MP4Err err = MP4ErrNone;
    if (ui32Index <= ui32Count) {
        err = m_pSampleDescriptionBox->m_pChildren->ReplaceAt(ui32Index, pBox);
    } else {
        // Entries that the library models go in through AddSampleEntry, and those kept as plain
        // bytes do not derive from CSampleEntry and need AddEntryBox. The cast makes that choice,
        // as ParseBox returns both kinds as CBox.
        CSampleEntry* pSampleEntry = dynamic_cast<CSampleEntry*>(pBox);
        if (pSampleEntry != nullptr) {
            err = m_pSampleDescriptionBox->AddSampleEntry(pSampleEntry);
        } else {
            err = m_pSampleDescriptionBox->AddEntryBox(pBox);
        }
    }
    // Until one of the calls above succeeds, the parsed box still belongs to this method. After
    // that "stsd" owns it, so the error paths further down must not delete it.
    if (err != MP4ErrNone) {
        delete pBox;
        return err;
    }
    // Records that the caller supplied the first entry. Entries at higher positions do not set the
    // flag.
    if (ui32Index == 1) {
        m_bFirstEntryGiven = 1;
    }
    // A copied track puts its descriptions first in the sample table, where
    // readers look for them before the tables that refer to them (MediaInfo
    // misreads timed text otherwise); a track built from scratch keeps them
    // last.
    uint32_t ui32Position = 0;
    BoxList* pTables = m_pSampleTableBox->m_pChildren;
    MP4_RETURN_IF_FAILED(PositionOf(pTables, kStsd, &ui32Position));
    // Position 0 (no "stsd" in the list) and position 1 (already in front) need no move. For
    // "stts", "stsc", "stsd" the position is 3, and the result is "stsd", "stts", "stsc". The box
    // object itself is moved and not copied, so m_pSampleDescriptionBox stays valid.
    if (ui32Position > 1) {
        BoxListNode* pNode = nullptr;
        MP4_RETURN_IF_FAILED(pTables->RemoveAt(ui32Position, &pNode));
        err = pTables->InsertAt(1, pNode->pItem);
        // The box has already left the list at this point. Hanging its node back on the end keeps
        // "stsd" in the table, even if not in front.
        if (err != MP4ErrNone) {
            (void)pTables->AppendNode(pNode);
            return err;
        }
        delete pNode;
    }
    return MP4ErrNone;
}

// Common gate for the per-sample getters. It checks the state and the 1-based sample number and
// tells where the sample lives: UINT32_MAX in *pui32Fragment means the tables of the movie box,
// any other value is a 0-based position in m_pFragmentIndex. Callers may use m_pFragmentIndex
// without a null check whenever the value is not UINT32_MAX.
MP4Err CMp4TrackImpl::CheckReadSample(uint32_t ui32SampleNumber, uint32_t* pui32Fragment)
{
    *pui32Fragment = UINT32_MAX;
    // While writing, the tables hold the append state, not lookups.
    if (!m_bOpened || m_bWriting || m_pTimeIndex == nullptr || m_pSampleToChunkBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (ui32SampleNumber == 0) {
        return MP4ErrInvalidIndex;
    }
    uint32_t ui32Count = 0;
    // The time index counts the samples of the tables and of the fragments together, so this one
    // limit serves both kinds.
    MP4_RETURN_IF_FAILED(m_pTimeIndex->GetSampleCount(&ui32Count));
    if (ui32SampleNumber > ui32Count) {
        return MP4ErrNotAvailable;
    }
    // Fragment samples are numbered on from those of the tables. With 100 samples in the movie
    // box, sample 100 stays with the tables, sample 101 becomes fragment position 0 and sample 103
    // position 2.
    if (ui32SampleNumber > m_ui32MovieSampleCount && m_pFragmentIndex != nullptr) {
        *pui32Fragment = ui32SampleNumber - m_ui32MovieSampleCount - 1;
    }
    return MP4ErrNone;
}

// Tells which "stsd" entry a sample uses. For samples of the tables the answer comes from the
// chunk that holds the sample, and for fragment samples from the fragment index, as they have no
// "stsc" entry.
MP4Err CMp4TrackImpl::GetSampleDescriptionIndex(uint32_t ui32SampleNumber, uint32_t* pui32Index)
{
    if (pui32Index == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Fragment = 0;
    MP4_RETURN_IF_FAILED(CheckReadSample(ui32SampleNumber, &ui32Fragment));
    if (ui32Fragment != UINT32_MAX) {
        *pui32Index = m_pFragmentIndex->DescriptionIndex(ui32Fragment);
        return MP4ErrNone;
    }
    return m_pSampleToChunkBox->GetDescriptionIndexForSample(ui32SampleNumber, pui32Index);
}

// Chooses the description for the samples appended from now on. The description must have been
// added before, since an index beyond the present count is refused.
MP4Err CMp4TrackImpl::SetSampleDescriptionIndex(uint32_t ui32Index)
{
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    if (ui32Index == 0) {
        return MP4ErrInvalidIndex;
    }
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(GetSampleDescriptionCount(&ui32Count));
    if (ui32Index > ui32Count) {
        return MP4ErrInvalidParameter;
    }
    // A chunk refers to one description: the samples collected so far close
    // their chunk first.
    if (ui32Index != m_ui32DescriptionIndex) {
        MP4_RETURN_IF_FAILED(FlushChunk());
    }
    m_ui32DescriptionIndex = ui32Index;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Samples as the tables store them

MP4Err CMp4TrackImpl::GetSampleDuration(uint32_t ui32SampleNumber, uint32_t* pui32Duration)
{
    if (pui32Duration == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Fragment = 0;
    MP4_RETURN_IF_FAILED(CheckReadSample(ui32SampleNumber, &ui32Fragment));
    // Up to the last sample of the tables, the step to the next decode time
    // (the time index has them at hand); the last one lasts its own delta.
    if (ui32Fragment == UINT32_MAX && ui32SampleNumber >= m_ui32MovieSampleCount) {
        return m_pTimeToSampleBox->GetSampleDelta(ui32SampleNumber, pui32Duration);
    }
    if (ui32Fragment == UINT32_MAX) {
        uint64_t ui64Start = 0, ui64Next = 0;
        MP4_RETURN_IF_FAILED(m_pTimeIndex->GetSampleTimes(ui32SampleNumber, &ui64Start, nullptr));
        MP4_RETURN_IF_FAILED(
            m_pTimeIndex->GetSampleTimes(ui32SampleNumber + 1, &ui64Next, nullptr));
        // With decode times 3000 and 4024 the duration is 1024. The result is capped because the
        // caller gets 32 bits while the time index works with 64.
        uint64_t ui64Step = ui64Next - ui64Start;
        *pui32Duration = ui64Step > UINT32_MAX ? UINT32_MAX : uint32_t(ui64Step);
        return MP4ErrNone;
    }
    // A fragment sample lasts until the next one starts, the last one until
    // its fragment ends.
    uint64_t ui64Start = 0, ui64End = m_ui64FragmentEndTime;
    MP4_RETURN_IF_FAILED(m_pTimeIndex->GetSampleTimes(ui32SampleNumber, &ui64Start, nullptr));
    if (ui32Fragment + 1 < m_pFragmentIndex->Count()) {
        MP4_RETURN_IF_FAILED(m_pTimeIndex->GetSampleTimes(ui32SampleNumber + 1, &ui64End, nullptr));
    }
    // A following fragment may carry a decode time at or before this sample's start. The duration
    // is then 0, as the unsigned subtraction would otherwise wrap to a huge value.
    uint64_t ui64Duration = ui64End > ui64Start ? ui64End - ui64Start : 0;
    *pui32Duration = ui64Duration > UINT32_MAX ? UINT32_MAX : uint32_t(ui64Duration);
    return MP4ErrNone;
}

// The offset is signed: a sample may be presented before its decode time when the track uses
// negative offsets.
MP4Err CMp4TrackImpl::GetSampleCompositionOffset(uint32_t ui32SampleNumber, int64_t* pi64Offset)
{
    if (pi64Offset == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Fragment = 0;
    MP4_RETURN_IF_FAILED(CheckReadSample(ui32SampleNumber, &ui32Fragment));
    *pi64Offset = 0;
    if (ui32Fragment != UINT32_MAX) {
        uint64_t ui64Decode = 0, ui64Composition = 0;
        MP4_RETURN_IF_FAILED(
            m_pTimeIndex->GetSampleTimes(ui32SampleNumber, &ui64Decode, &ui64Composition));
        *pi64Offset = int64_t(ui64Composition) - int64_t(ui64Decode);
        return MP4ErrNone;
    }
    // Samples past the end of "ctts", or a track without one, have offset 0.
    if (m_pCompositionOffsetBox == nullptr) {
        return MP4ErrNone;
    }
    // Only MP4ErrNotAvailable is turned into success, with the offset 0 set above. Other errors
    // from the table still reach the caller.
    MP4Err err = m_pCompositionOffsetBox->GetSignedCompositionOffset(ui32SampleNumber, pi64Offset);
    return err == MP4ErrNotAvailable ? MP4ErrNone : err;
}

MP4Err CMp4TrackImpl::IsSyncSample(uint32_t ui32SampleNumber, uint32_t* pbSync)
{
    if (pbSync == nullptr) {
        return MP4ErrInvalidParameter;
    }
    bool bSync = false;
    // Calls the overload that takes a bool pointer, which does the work and the checking of the
    // sample number. This one only adapts the result to 0 or 1 in a uint32_t. The type of the
    // local variable picks the overload, so it must stay bool.
    MP4_RETURN_IF_FAILED(IsSyncSample(ui32SampleNumber, &bSync));
    *pbSync = bSync ? 1 : 0;
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::AppendSample(const uint8_t* pSample, uint32_t ui32Size, uint32_t ui32Duration,
                                   int64_t i64CompositionOffset, uint32_t bSync)
{
    // The braces fill SampleTiming by position, so a change in the order of its fields must be
    // followed here. The caller's duration and signed offset are handed on as given, and no start
    // times are passed.
    SampleTiming timing = {true, 0, 0, ui32Duration, i64CompositionOffset};
    return AddSample(pSample, ui32Size, timing, bSync);
}

// Tells in which chunk a sample lies and how many samples, this one included, follow in it to its
// end. A copier can compare chunk numbers from sample to sample and call CloseChunk on the written
// track where they change, which keeps the interleaving of the source. The offset and the count
// may be left out by passing null.
MP4Err CMp4TrackImpl::GetSampleChunk(uint32_t ui32SampleNumber, uint32_t* pui32Chunk,
                                     uint64_t* pui64Offset, uint32_t* pui32Following)
{
    if (pui32Chunk == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Fragment = 0;
    MP4_RETURN_IF_FAILED(CheckReadSample(ui32SampleNumber, &ui32Fragment));
    uint32_t ui32Chunk = 0, ui32Following = 1;
    if (ui32Fragment == UINT32_MAX) {
        MP4_RETURN_IF_FAILED(
            m_pSampleToChunkBox->GetChunkForSample(ui32SampleNumber, &ui32Chunk, &ui32Following));
        // The last entry of "stsc" runs on past the samples of the tables.
        uint32_t ui32Left = m_ui32MovieSampleCount - ui32SampleNumber + 1;
        ui32Following = ui32Following < ui32Left ? ui32Following : ui32Left;
    } else {
        // The chunk numbers must exist before the array is read, so this call has to come first.
        // It does work only the first time.
        MP4_RETURN_IF_FAILED(FragmentChunks());
        ui32Chunk = m_pui32FragmentChunks[ui32Fragment];
        // Counts the neighbours with the same chunk number. If the fragment samples have the
        // numbers 8, 8, 8, 9, the second one counts 2 samples, itself and the third.
        for (uint32_t i = ui32Fragment + 1;
             i < m_pFragmentIndex->Count() && m_pui32FragmentChunks[i] == ui32Chunk; ++i) {
            ++ui32Following;
        }
    }
    // The chunk number and the count are stored only after this last step that can fail, so on an
    // error these two outputs keep their old values.
    if (pui64Offset != nullptr) {
        MP4_RETURN_IF_FAILED(SampleOffset(ui32SampleNumber, pui64Offset));
    }
    if (pui32Following != nullptr) {
        *pui32Following = ui32Following;
    }
    *pui32Chunk = ui32Chunk;
    return MP4ErrNone;
}

// Fragment samples have no chunks: those that lie back to back make one,
// numbered on from the chunks of the movie box.
MP4Err CMp4TrackImpl::FragmentChunks()
{
    // The numbers are worked out once and then kept. The array has as many elements as the
    // fragment index had at the first call, so that index must be complete before then and must
    // not grow afterwards.
    if (m_pui32FragmentChunks != nullptr) {
        return MP4ErrNone;
    }
    uint32_t ui32Count = m_pFragmentIndex->Count();
    m_pui32FragmentChunks = new (std::nothrow) uint32_t[ui32Count];
    if (m_pui32FragmentChunks == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // A track holds its chunk offsets in either the 32-bit or the 64-bit table, and the entry
    // count of whichever exists is the number of chunks in the movie box. Without either, the
    // numbering of the fragment chunks starts at 1.
    uint32_t ui32Chunk = m_pChunkOffsetBox != nullptr ? m_pChunkOffsetBox->m_ui32EntryCount
                         : m_pChunkLargeOffsetBox != nullptr
                             ? m_pChunkLargeOffsetBox->m_ui32EntryCount
                             : 0;
    uint64_t ui64End = 0;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        uint64_t ui64Offset = m_pFragmentIndex->Offset(i);
        // The test for i == 0 is needed because ui64End starts at 0: a first sample at offset 0
        // would otherwise join the last chunk of the movie box. With 7 chunks there, samples at
        // 1000 (200 bytes), 1200 (100 bytes) and 5000 get the chunks 8, 8 and 9, as 1000 + 200 =
        // 1200 but 1200 + 100 is not 5000.
        if (i == 0 || ui64Offset != ui64End) {
            ++ui32Chunk;
        }
        m_pui32FragmentChunks[i] = ui32Chunk;
        ui64End = ui64Offset + m_pFragmentIndex->Size(i);
    }
    return MP4ErrNone;
}

// Ends the chunk being collected, so that the next sample appended starts a new one. This is the
// public way to the same flush that SetSampleDescriptionIndex uses when the description changes.
MP4Err CMp4TrackImpl::CloseChunk()
{
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    return FlushChunk();
}

// The presence of the table carries meaning of its own: a track without "stss" has only sync
// samples, while an empty "stss" says that none is. A copy therefore has to carry over the
// presence as well as the flags of the samples.
MP4Err CMp4TrackImpl::HasSyncSampleTable(uint32_t* pbPresent)
{
    if (pbPresent == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    *pbPresent = m_bWriting ? m_bSyncTableWanted : (m_pSyncSampleBox != nullptr ? 1 : 0);
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::SetSyncSampleTable(uint32_t bWrite)
{
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    m_bSyncTableWanted = bWrite ? 1 : 0;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Durations and the edit list

MP4Err CMp4TrackImpl::GetMediaDuration(uint64_t* pui64Duration)
{
    if (pui64Duration == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pMediaHeaderBox == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(m_pMediaHeaderBox->GetDuration(pui64Duration));
    // As for the track's duration: the header of a fragmented track tells at
    // most the movie box's part, or all ones for "not known"; the media lasts
    // until its last fragment sample ends.
    bool bUnknown = IsUnknownDuration(*pui64Duration, m_pMediaHeaderBox->m_ui8Version);
    if (m_pFragmentIndex != nullptr && m_pTimeIndex != nullptr) {
        uint64_t ui64Start = 0, ui64Composition = 0;
        MP4_RETURN_IF_FAILED(m_pTimeIndex->GetSampleTimes(1, &ui64Start, &ui64Composition));
        // The length is measured from the first sample's decode time, which need not be 0. With a
        // start of 10000 and a fragment end of 460000 it is 450000, and this replaces a header
        // value of 90000 or an unknown one. A longer known header value stays.
        uint64_t ui64Fragmented =
            m_ui64FragmentEndTime > ui64Start ? m_ui64FragmentEndTime - ui64Start : 0;
        if (bUnknown || ui64Fragmented > *pui64Duration) {
            *pui64Duration = ui64Fragmented;
        }
    }
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::SetMediaDuration(uint64_t ui64Duration)
{
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    // The value is kept apart from the media header together with a flag, so that a given duration
    // of 0 can be told from none given at all.
    m_bMediaDurationGiven = 1;
    m_ui64MediaDurationGiven = ui64Duration;
    return MP4ErrNone;
}

// Looks up "elst" inside "edts". MP4ErrNotAvailable covers a missing "edts", a missing "elst" and
// a box of an unexpected class alike. The callers treat it as "no edits", and AddEdit has to look
// again to learn which box is missing.
MP4Err CMp4TrackImpl::FindEditList(CEditListBox** ppEditList)
{
    *ppEditList = nullptr;
    CBox* pBox = nullptr;
    MP4Err err = m_pTrackBox->FindChild(kEdts, &pBox, 1);
    CEditBox* pEdits = dynamic_cast<CEditBox*>(pBox);
    if (err != MP4ErrNone || pEdits == nullptr) {
        return err == MP4ErrNone ? MP4ErrNotAvailable : err;
    }
    // pBox is used again here, now for the child of "edts". pEdits already holds the parent, so
    // nothing is lost.
    MP4_RETURN_IF_FAILED(pEdits->FindChild(kElst, &pBox, 1));
    *ppEditList = dynamic_cast<CEditListBox*>(pBox);
    return *ppEditList != nullptr ? MP4ErrNone : MP4ErrNotAvailable;
}

// Adds up the segment durations, which count in the time scale of the movie and not of the media.
// A track without an edit list yields 0 and success, so a caller can not tell it from a list whose
// segments are all empty.
MP4Err CMp4TrackImpl::SumEdits(uint64_t* pui64Duration)
{
    *pui64Duration = 0;
    CEditListBox* pEditList = nullptr;
    MP4Err err = FindEditList(&pEditList);
    if (err == MP4ErrNotAvailable) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    for (uint32_t i = 1; i <= pEditList->m_ui32EntryCount; ++i) {
        CEditListEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(pEditList->m_entries.GetAs(i, &pEntry));
        *pui64Duration += pEntry->m_ui64SegmentDuration;
    }
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::GetEditCount(uint32_t* pui32Count)
{
    if (pui32Count == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pTrackBox == nullptr) {
        return MP4ErrInvalidState;
    }
    // A track without an edit list has no edits.
    CEditListBox* pEditList = nullptr;
    MP4Err err = FindEditList(&pEditList);
    *pui32Count = err == MP4ErrNone ? pEditList->m_ui32EntryCount : 0;
    return err == MP4ErrNotAvailable ? MP4ErrNone : err;
}

// Unlike GetEditCount, this fails with MP4ErrNotAvailable on a track without an edit list. The
// values are those of the entry as stored, which AddEdit accepts in the same order.
MP4Err CMp4TrackImpl::GetEdit(uint32_t ui32Index, uint64_t* pui64SegmentDuration,
                              int64_t* pi64MediaTime, int16_t* pi16RateInteger,
                              int16_t* pi16RateFraction)
{
    if (pui64SegmentDuration == nullptr || pi64MediaTime == nullptr || pi16RateInteger == nullptr ||
        pi16RateFraction == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pTrackBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (ui32Index == 0) {
        return MP4ErrInvalidIndex;
    }
    CEditListBox* pEditList = nullptr;
    MP4_RETURN_IF_FAILED(FindEditList(&pEditList));
    if (ui32Index > pEditList->m_ui32EntryCount) {
        return MP4ErrNotAvailable;
    }
    CEditListEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(pEditList->m_entries.GetAs(ui32Index, &pEntry));
    *pui64SegmentDuration = pEntry->m_ui64SegmentDuration;
    *pi64MediaTime = pEntry->m_i64MediaTime;
    *pi16RateInteger = pEntry->m_i16MediaRateInteger;
    *pi16RateFraction = pEntry->m_i16MediaRateFraction;
    return MP4ErrNone;
}

// Appends one edit at the end of the list, creating "edts" and "elst" when they are missing. Calls
// must come in playing order, since there is no way here to insert between edits.
MP4Err CMp4TrackImpl::AddEdit(uint64_t ui64SegmentDuration, int64_t i64MediaTime,
                              int16_t i16RateInteger, int16_t i16RateFraction)
{
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    // Media times below -1 mean nothing.
    if (i64MediaTime < -1) {
        return MP4ErrInvalidParameter;
    }
    CEditListBox* pEditList = nullptr;
    MP4Err err = FindEditList(&pEditList);
    if (err == MP4ErrNotAvailable) {
        // The edits stand right behind the track header, as readers expect.
        CBox* pBox = nullptr;
        // Tells apart the cases that FindEditList reports alike: without "edts" one is made, an
        // existing one is filled, and a box of that type with another class is refused below as
        // invalid structure.
        MP4Err errEdits = m_pTrackBox->FindChild(kEdts, &pBox, 1);
        CEditBox* pEdits = dynamic_cast<CEditBox*>(pBox);
        if (errEdits == MP4ErrNotAvailable) {
            pEdits = new (std::nothrow) CEditBox();
            if (pEdits == nullptr) {
                return MP4ErrOutOfMemory;
            }
            uint32_t ui32Header = 0;
            errEdits = PositionOf(m_pTrackBox->m_pChildren, kTkhd, &ui32Header);
            if (errEdits == MP4ErrNone) {
                // With "tkhd" at position 1 the edits go to position 2. If there is no "tkhd",
                // ui32Header is 0 and they go to the front.
                errEdits = m_pTrackBox->m_pChildren->InsertAt(ui32Header + 1, pEdits);
            }
            if (errEdits != MP4ErrNone) {
                delete pEdits;
                return errEdits;
            }
        }
        MP4_RETURN_IF_FAILED(errEdits);
        if (pEdits == nullptr) {
            return MP4ErrInvalidStructure;
        }
        pEditList = new (std::nothrow) CEditListBox();
        if (pEditList == nullptr) {
            return MP4ErrOutOfMemory;
        }
        err = pEdits->AddChild(pEditList);
        // Only the new list is deleted. An "edts" made above already belongs to the track and
        // stays there empty, and the next call finds and fills it.
        if (err != MP4ErrNone) {
            delete pEditList;
            return err;
        }
    }
    MP4_RETURN_IF_FAILED(err);
    return pEditList->AddEntry(ui64SegmentDuration, i64MediaTime, i16RateInteger, i16RateFraction);
}

// ---------------------------------------------------------------------------
// Header fields and the handler

MP4Err CMp4TrackImpl::GetTrackHeader(uint32_t* pui32Flags, uint64_t* pui64CreationTime,
                                     uint64_t* pui64ModificationTime, int16_t* pi16Layer,
                                     int16_t* pi16AlternateGroup, int16_t* pi16Volume,
                                     int32_t* pi32Matrix, int32_t* pi32Width, int32_t* pi32Height)
{
    // The matrix is the only output that may be null, so it is missing from this test and is
    // checked on its own before the copy.
    if (pui32Flags == nullptr || pui64CreationTime == nullptr || pui64ModificationTime == nullptr ||
        pi16Layer == nullptr || pi16AlternateGroup == nullptr || pi16Volume == nullptr ||
        pi32Width == nullptr || pi32Height == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pTrackHeaderBox == nullptr) {
        return MP4ErrInvalidState;
    }
    const CTrackHeaderBox& header = *m_pTrackHeaderBox;
    *pui32Flags = header.m_ui32Flags;
    *pui64CreationTime = header.m_ui64CreationTime;
    *pui64ModificationTime = header.m_ui64ModificationTime;
    *pi16Layer = header.m_i16Layer;
    *pi16AlternateGroup = header.m_i16AlternateGroup;
    *pi16Volume = header.m_i16Volume;
    if (pi32Matrix != nullptr) {
        memcpy(pi32Matrix, header.m_i32Matrix, sizeof(header.m_i32Matrix));
    }
    *pi32Width = header.m_i32Width;
    *pi32Height = header.m_i32Height;
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::SetTrackHeader(uint32_t ui32Flags, uint64_t ui64CreationTime,
                                     uint64_t ui64ModificationTime, int16_t i16Layer,
                                     int16_t i16AlternateGroup, int16_t i16Volume,
                                     const int32_t* pi32Matrix, int32_t i32Width, int32_t i32Height)
{
    if (!m_bOpened || m_pTrackHeaderBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    // The flags of a full box share one 32-bit word with its 8-bit version, which leaves them 24
    // bits. A larger value is refused before any field is changed.
    if (ui32Flags > 0xFFFFFF) {
        return MP4ErrInvalidParameter;
    }
    CTrackHeaderBox& header = *m_pTrackHeaderBox;
    header.m_ui32Flags = ui32Flags;
    header.m_ui64CreationTime = ui64CreationTime;
    header.m_ui64ModificationTime = ui64ModificationTime;
    header.m_i16Layer = i16Layer;
    header.m_i16AlternateGroup = i16AlternateGroup;
    header.m_i16Volume = i16Volume;
    // Passing null keeps the matrix that the header already has. The other fields are always
    // overwritten, so a caller that wants to change just one should first fetch the rest with
    // GetTrackHeader.
    if (pi32Matrix != nullptr) {
        memcpy(header.m_i32Matrix, pi32Matrix, sizeof(header.m_i32Matrix));
    }
    header.m_i32Width = i32Width;
    header.m_i32Height = i32Height;
    // Comes after the times are stored and may raise the version, without which times beyond 32
    // bits could not be written.
    FitTimes(&header, ui64CreationTime, ui64ModificationTime);
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::GetMediaHeader(uint64_t* pui64CreationTime, uint64_t* pui64ModificationTime,
                                     uint16_t* pui16Language)
{
    if (pui64CreationTime == nullptr || pui64ModificationTime == nullptr ||
        pui16Language == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pMediaHeaderBox == nullptr) {
        return MP4ErrInvalidState;
    }
    *pui64CreationTime = m_pMediaHeaderBox->m_ui64CreationTime;
    *pui64ModificationTime = m_pMediaHeaderBox->m_ui64ModificationTime;
    *pui16Language = m_pMediaHeaderBox->m_ui16Language;
    return MP4ErrNone;
}

// Sets the times and the language only. The duration of the media is given separately through
// SetMediaDuration. The language goes in as the 16 bits that GetMediaHeader returns, without any
// conversion.
MP4Err CMp4TrackImpl::SetMediaHeader(uint64_t ui64CreationTime, uint64_t ui64ModificationTime,
                                     uint16_t ui16Language)
{
    if (!m_bOpened || m_pMediaHeaderBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    m_pMediaHeaderBox->m_ui64CreationTime = ui64CreationTime;
    m_pMediaHeaderBox->m_ui64ModificationTime = ui64ModificationTime;
    m_pMediaHeaderBox->m_ui16Language = ui16Language;
    FitTimes(m_pMediaHeaderBox, ui64CreationTime, ui64ModificationTime);
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::GetHandler(uint32_t* pui32Type, uint32_t ui32BufferSize, uint32_t* pui32Size,
                                 uint8_t* pName)
{
    if (pui32Type == nullptr || pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pMediaBox == nullptr) {
        return MP4ErrInvalidState;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pMediaBox->FindChild(kHdlr, &pBox, 1));
    CHandlerBox* pHandler = dynamic_cast<CHandlerBox*>(pBox);
    if (pHandler == nullptr) {
        return MP4ErrNotAvailable;
    }
    uint32_t ui32Size = pHandler->m_pszName != nullptr ? pHandler->m_ui32NameSize : 0;
    *pui32Type = pHandler->m_ui32HandlerType;
    *pui32Size = ui32Size;
    // The type and the needed size are already stored at this point, so a caller can ask first
    // with a buffer size of 0, allocate that many bytes and call again. For a handler without a
    // name the first call succeeds at once, and pName may then be null.
    if (ui32Size > ui32BufferSize) {
        return MP4ErrBufferTooSmall;
    }
    if (ui32Size > 0) {
        if (pName == nullptr) {
            return MP4ErrInvalidParameter;
        }
        memcpy(pName, pHandler->m_pszName, ui32Size);
    }
    return MP4ErrNone;
}

MP4Err CMp4TrackImpl::SetHandler(uint32_t ui32Type, const uint8_t* pName, uint32_t ui32Size)
{
    if (!m_bOpened || m_pMediaBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    // A null name is allowed only together with size 0, which gives the handler an empty name.
    if (pName == nullptr && ui32Size > 0) {
        return MP4ErrInvalidParameter;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pMediaBox->FindChild(kHdlr, &pBox, 1));
    CHandlerBox* pHandler = dynamic_cast<CHandlerBox*>(pBox);
    if (pHandler == nullptr) {
        return MP4ErrInvalidStructure;
    }
    MP4_RETURN_IF_FAILED(pHandler->SetName(pName, ui32Size));
    MP4_RETURN_IF_FAILED(pHandler->SetHandlerType(ui32Type));
    // m_iMediaType is derived from the boxes of the track, so it has to be worked out again after
    // the handler changed. SetHandlerBox and SetMediaInformationHeaderBox end the same way.
    return FindMediaType(&m_iMediaType);
}

MP4Err CMp4TrackImpl::GetEsConfig(uint32_t ui32SampleDescriptionIndex, uint8_t* pui8ObjectType,
                                  uint8_t* pui8StreamType, uint32_t* pui32BufferSize,
                                  uint32_t* pui32MaxBitrate, uint32_t* pui32AverageBitrate)
{
    if (pui8ObjectType == nullptr || pui8StreamType == nullptr || pui32BufferSize == nullptr ||
        pui32MaxBitrate == nullptr || pui32AverageBitrate == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CEsDescriptor* pEsDescriptor = nullptr;
    MP4_RETURN_IF_FAILED(GetEsDescriptor(ui32SampleDescriptionIndex, &pEsDescriptor));
    const CDecoderConfigDescriptor* pConfig = pEsDescriptor->m_pDecoderConfig;
    // A descriptor may lack the decoder configuration. The outputs are written only after this
    // test, so they keep their old values on every error.
    if (pConfig == nullptr) {
        return MP4ErrNotAvailable;
    }
    *pui8ObjectType = pConfig->m_ui8ObjectTypeIndication;
    *pui8StreamType = pConfig->m_ui8StreamType;
    *pui32BufferSize = pConfig->m_ui32BufferSizeDb;
    *pui32MaxBitrate = pConfig->m_ui32MaxBitrate;
    *pui32AverageBitrate = pConfig->m_ui32AvgBitrate;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Boxes copied whole

MP4Err CMp4TrackImpl::GetChildBox(CContainerBox* pParent, uint32_t ui32Type,
                                  uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer)
{
    // Serves the getters for "udta", "meta", "tref" and "hdlr". They pass their parent box
    // unchecked, and the null test below covers it for them all. If several children have the
    // type, the first one is returned.
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || pParent == nullptr) {
        return MP4ErrInvalidState;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pParent->FindChild(ui32Type, &pBox, 1));
    return SerializeBox(pBox, ui32BufferSize, pui32Size, pBuffer);
}

// Replaces, adds or removes a child of "trak", depending on the size and on what is there. The
// bytes are parsed before the track is touched, so input that can not be read leaves the present
// box in place.
MP4Err CMp4TrackImpl::SetChildBox(uint32_t ui32Type, const uint8_t* pBox, uint32_t ui32Size)
{
    if (!m_bOpened || m_pTrackBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    CBox* pNew = nullptr;
    // Size 0 asks for removal: pNew stays null, the bytes are not looked at, and SetBox below gets
    // a null box for the type. If the track has no children at all, nothing is done and the call
    // succeeds.
    if (ui32Size > 0) {
        MP4_RETURN_IF_FAILED(ParseBox(pBox, ui32Size, kTrak, ui32Type, kTrackChildDepth, &pNew));
    }
    // The references stand right behind the track header, as readers expect.
    MP4Err err = MP4ErrNone;
    uint32_t ui32Existing = 0;
    MP4_RETURN_IF_FAILED(PositionOf(m_pTrackBox->m_pChildren, ui32Type, &ui32Existing));
    // Only a new "tref" needs a chosen place. One that exists already is replaced through SetBox,
    // like the other types. With "tkhd" at position 1 the new box goes to position 2, in front of
    // an edit list already there.
    if (pNew != nullptr && ui32Existing == 0 && ui32Type == kTref) {
        uint32_t ui32Header = 0;
        err = PositionOf(m_pTrackBox->m_pChildren, kTkhd, &ui32Header);
        if (err == MP4ErrNone) {
            err = m_pTrackBox->m_pChildren->InsertAt(ui32Header + 1, pNew);
        }
    } else if (pNew != nullptr && m_pTrackBox->m_pChildren == nullptr) {
        err = m_pTrackBox->AddChild(pNew);
    } else if (m_pTrackBox->m_pChildren != nullptr) {
        err = m_pTrackBox->m_pChildren->SetBox(ui32Type, pNew);
    }
    // The box was not taken over, so it is freed here. On removal pNew is null and the delete does
    // nothing.
    if (err != MP4ErrNone) {
        delete pNew;
    }
    return err;
}

MP4Err CMp4TrackImpl::GetMediaInformationHeaderBox(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                                   uint8_t* pBuffer)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pMediaInformationBox == nullptr) {
        return MP4ErrInvalidState;
    }
    // Only a box that the setter takes back: an unknown box in its place
    // does not say what the track is.
    BoxList* pChildren = m_pMediaInformationBox->m_pChildren;
    for (uint32_t i = 1; pChildren != nullptr && i <= pChildren->Count(); ++i) {
        CBox* pBox = nullptr;
        MP4_RETURN_IF_FAILED(pChildren->GetBoxAt(i, &pBox));
        if (IsMediaHeaderType(pBox->Type())) {
            return SerializeBox(pBox, ui32BufferSize, pui32Size, pBuffer);
        }
    }
    return MP4ErrNotAvailable;
}

MP4Err CMp4TrackImpl::SetMediaInformationHeaderBox(const uint8_t* pBox, uint32_t ui32Size)
{
    if (!m_bOpened || m_pMediaInformationBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    CBox* pHeader = nullptr;
    // The type argument is 0 here, where SetChildBox passes the type it expects, because any of
    // several headers will do. The check that follows makes the choice.
    MP4_RETURN_IF_FAILED(ParseBox(pBox, ui32Size, kMinf, 0, kMediaInformationChildDepth, &pHeader));
    if (!IsMediaHeaderType(pHeader->Type())) {
        delete pHeader;
        return MP4ErrInvalidStructure;
    }
    // One header per track: the new one takes the place of any other, first
    // in "minf" as writers put it.
    BoxList* pChildren = m_pMediaInformationBox->m_pChildren;
    MP4Err err = MP4ErrNone;
    // Goes through all header types and not just that of the new box, since a track may change
    // from, say, "vmhd" to "nmhd" and must not keep both. Passing a null box removes the type, as
    // in SetChildBox. The first error stops further removals.
    for (uint32_t ui32Type : kMediaHeaderTypes) {
        if (err == MP4ErrNone && pChildren != nullptr) {
            err = pChildren->SetBox(ui32Type, nullptr);
        }
    }
    if (err == MP4ErrNone) {
        err = pChildren != nullptr ? pChildren->InsertAt(1, pHeader)
                                   : m_pMediaInformationBox->AddChild(pHeader);
    }
    if (err != MP4ErrNone) {
        delete pHeader;
        return err;
    }
    // The media type is worked out again, now with the new header in place.
    return FindMediaType(&m_iMediaType);
}

MP4Err CMp4TrackImpl::GetUserDataBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer)
{
    return GetChildBox(m_pTrackBox, kUdta, ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CMp4TrackImpl::SetUserDataBox(const uint8_t* pBox, uint32_t ui32Size)
{
    // Size 0 removes the box. The same holds for SetMetaBox and SetTrackReferenceBox, which go
    // through the same method.
    return SetChildBox(kUdta, pBox, ui32Size);
}

MP4Err CMp4TrackImpl::GetMetaBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer)
{
    return GetChildBox(m_pTrackBox, kMeta, ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CMp4TrackImpl::SetMetaBox(const uint8_t* pBox, uint32_t ui32Size)
{
    return SetChildBox(kMeta, pBox, ui32Size);
}

MP4Err CMp4TrackImpl::GetTrackReferenceBox(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                           uint8_t* pBuffer)
{
    return GetChildBox(m_pTrackBox, kTref, ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CMp4TrackImpl::SetTrackReferenceBox(const uint8_t* pBox, uint32_t ui32Size)
{
    // The track IDs inside the box go over as they are. If the tracks get other IDs in the written
    // file, the caller has to adapt the bytes before this call.
    return SetChildBox(kTref, pBox, ui32Size);
}

// ---------------------------------------------------------------------------
// The rest of the sample table

MP4Err CMp4TrackImpl::GetSampleTableBox(uint32_t ui32Index, uint32_t ui32BufferSize,
                                        uint32_t* pui32Size, uint8_t* pBuffer)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pSampleTableBox == nullptr) {
        return MP4ErrInvalidState;
    }
    // IsWrittenTable decides what is passed over, so the index does not match the position in
    // "stbl". What remains are boxes such as "sdtp" or "sgpd", which the caller can hand to
    // AddSampleTableBox in the same order.
    return GetKeptChild(m_pSampleTableBox, IsWrittenTable, ui32Index, ui32BufferSize, pui32Size,
                        pBuffer);
}

MP4Err CMp4TrackImpl::AddSampleTableBox(const uint8_t* pBox, uint32_t ui32Size)
{
    if (!m_bOpened || m_pSampleTableBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    CBox* pNew = nullptr;
    MP4_RETURN_IF_FAILED(ParseBox(pBox, ui32Size, kStbl, 0, kSampleTableChildDepth, &pNew));
    // Unlike SetChildBox, this always adds and never replaces, because "stbl" may hold several
    // boxes of one type, such as "sbgp" for different groupings. Calling it twice with the same
    // bytes gives two boxes.
    MP4Err err =
        IsWrittenTable(pNew->Type()) ? MP4ErrInvalidParameter : m_pSampleTableBox->AddChild(pNew);
    if (err != MP4ErrNone) {
        delete pNew;
    }
    return err;
}

// ---------------------------------------------------------------------------
// The handlers as read

MP4Err CMp4TrackImpl::GetHandlerBox(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer)
{
    // Gives the whole box, including the version, flags and reserved fields that GetHandler leaves
    // out.
    return GetChildBox(m_pMediaBox, kHdlr, ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CMp4TrackImpl::SetHandlerBox(const uint8_t* pBox, uint32_t ui32Size)
{
    if (!m_bOpened || m_pMediaBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    CBox* pNew = nullptr;
    // "hdlr" is a child of "mdia", one level below the children of "trak", hence the + 1.
    MP4_RETURN_IF_FAILED(ParseBox(pBox, ui32Size, kMdia, kHdlr, kTrackChildDepth + 1, &pNew));
    CHandlerBox* pGiven = dynamic_cast<CHandlerBox*>(pNew);
    CBox* pOld = nullptr;
    MP4Err err =
        pGiven == nullptr ? MP4ErrInvalidStructure : m_pMediaBox->FindChild(kHdlr, &pOld, 1);
    // pOld is still null if the lookup was skipped or failed. The cast of a null pointer gives
    // null, and the error already set is kept.
    CHandlerBox* pHandler = dynamic_cast<CHandlerBox*>(pOld);
    if (err == MP4ErrNone && pHandler == nullptr) {
        err = MP4ErrInvalidStructure;
    }
    // The fields go into the handler in place, so that the box keeps its place
    // in the media box.
    if (err == MP4ErrNone) {
        // The name goes first because it can fail: the version, flags and other fields are changed
        // only after it has been accepted. A missing name is passed with size 0, whatever size the
        // parsed box states.
        err = pHandler->SetName(reinterpret_cast<const uint8_t*>(pGiven->m_pszName),
                                pGiven->m_pszName != nullptr ? pGiven->m_ui32NameSize : 0);
    }
    if (err == MP4ErrNone) {
        pHandler->m_ui8Version = pGiven->m_ui8Version;
        pHandler->m_ui32Flags = pGiven->m_ui32Flags;
        pHandler->m_ui32PreDefined = pGiven->m_ui32PreDefined;
        memcpy(pHandler->m_ui32Reserved, pGiven->m_ui32Reserved, sizeof(pHandler->m_ui32Reserved));
        err = pHandler->SetHandlerType(pGiven->m_ui32HandlerType);
    }
    // pGiven is the same object as pNew, so whatever is needed from it must have been taken before
    // this point. The parsed box never enters the track and is freed on success as well as on
    // failure.
    delete pNew;
    MP4_RETURN_IF_FAILED(err);
    return FindMediaType(&m_iMediaType);
}

MP4Err CMp4TrackImpl::GetMediaInformationBox(uint32_t ui32Index, uint32_t ui32BufferSize,
                                             uint32_t* pui32Size, uint8_t* pBuffer)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened || m_pMediaInformationBox == nullptr) {
        return MP4ErrInvalidState;
    }
    // Returns what is left of "minf" after its header, "dinf" and "stbl". Those come by other ways
    // or are made new by the written track.
    return GetKeptChild(m_pMediaInformationBox, IsOwnMediaInformationChild, ui32Index,
                        ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CMp4TrackImpl::AddMediaInformationBox(const uint8_t* pBox, uint32_t ui32Size)
{
    if (!m_bOpened || m_pMediaInformationBox == nullptr) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    CBox* pNew = nullptr;
    MP4_RETURN_IF_FAILED(ParseBox(pBox, ui32Size, kMinf, 0, kMediaInformationChildDepth, &pNew));
    BoxList* pChildren = m_pMediaInformationBox->m_pChildren;
    // Without a child list there is no header to stand behind, so the call is refused. The error
    // set here also keeps the loop below from touching the null list.
    MP4Err err = IsOwnMediaInformationChild(pNew->Type()) || pChildren == nullptr
                     ? MP4ErrInvalidParameter
                     : MP4ErrNone;
    // Behind the media header and the boxes added before.
    uint32_t ui32Position = 1;
    for (uint32_t i = 1; err == MP4ErrNone && i <= pChildren->Count(); ++i) {
        CBox* pChild = nullptr;
        err = pChildren->GetBoxAt(i, &pChild);
        // Remembers the place behind the last child that is neither "dinf" nor "stbl". For "vmhd",
        // "dinf", "stbl" this is position 2, and after one box was added there the next goes to 3,
        // so the boxes keep the order of the calls. With only "dinf" and "stbl" present it stays
        // 1.
        if (err == MP4ErrNone && pChild->Type() != Mp4FourCC("dinf") && pChild->Type() != kStbl) {
            ui32Position = i + 1;
        }
    }
    if (err == MP4ErrNone) {
        err = pChildren->InsertAt(ui32Position, pNew);
    }
    if (err != MP4ErrNone) {
        delete pNew;
    }
    return err;
}
