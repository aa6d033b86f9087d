#include "FragmentSampleIndex.h"

#include <stdlib.h>

#include <algorithm>
#include <new>
#include <type_traits>

#include "../boxes/FragmentBoxes.h"
#include "SampleTimeIndex.h"

namespace {

const uint32_t kMoof = Mp4FourCC("moof");
const uint32_t kMfhd = Mp4FourCC("mfhd");
const uint32_t kTrex = Mp4FourCC("trex");
const uint32_t kTraf = Mp4FourCC("traf");
const uint32_t kTfhd = Mp4FourCC("tfhd");
const uint32_t kTfdt = Mp4FourCC("tfdt");
const uint32_t kTrun = Mp4FourCC("trun");
const uint32_t kMfra = Mp4FourCC("mfra");
const uint32_t kTfra = Mp4FourCC("tfra");

// The children of a box whose ui64Left payload bytes the storage stands at,
// walked as a container reads them: fewer than 8 bytes at the end are
// padding, each header is checked against what is left, and the storage is
// put behind each child once visit (child, handled) is done with it. A child
// that visit leaves is read and dropped as the box tree would read it, when
// the tree would read more than its header, so that a file fails to open
// exactly where the tree would fail.
template <class Visit>
MP4Err ForEachChild(CStorage* pStorage, uint32_t ui32ParentType, uint64_t ui64Left,
                    uint32_t ui32Depth, Visit visit)
{
    uint64_t ui64Position = 0;
    MP4_RETURN_IF_FAILED(pStorage->Tell(&ui64Position));
    while (ui64Left > 0) {
        if (ui64Left < 8) {
            return pStorage->Skip(ui64Left);
        }
        CBox child;
        MP4_RETURN_IF_FAILED(child.ReadHeader(pStorage, ui64Left));
        child.m_ui32Depth = ui32Depth;
        bool bHandled = false;
        MP4_RETURN_IF_FAILED(visit(child, &bHandled));
        if (!bHandled && CBoxFactory::ReadsPayload(child.Type(), ui32ParentType)) {
            CBox* pBox = nullptr;
            uint32_t ui32Type = 0;
            MP4_RETURN_IF_FAILED(pStorage->Seek(ui64Position));
            MP4_RETURN_IF_FAILED(CBoxFactory::CreateBox(pStorage, ui32ParentType, &pBox, &ui32Type,
                                                        ui64Left, ui32Depth));
            delete pBox;
        }
        ui64Position += child.m_ui64Size;
        ui64Left -= child.m_ui64Size;
        MP4_RETURN_IF_FAILED(pStorage->Seek(ui64Position));
    }
    return MP4ErrNone;
}

// A box of class T read from the header a walk has read: the box tree's
// upgrade and payload read, on the stack.
template <class T>
MP4Err ReadFromHeader(CStorage* pStorage, const CBox& header, T* pBox)
{
    pBox->TakeHeader(header);
    return pBox->Read(pStorage);
}

// Positions add up without passing the last one: a place past what 64 bits
// hold lies outside every file, not back at its start.
uint64_t AddPosition(uint64_t ui64Position, uint64_t ui64Count)
{
    return ui64Count > UINT64_MAX - ui64Position ? UINT64_MAX : ui64Position + ui64Count;
}

// Grows a block of the C heap by half again, at least to ui64Needed items.
template <class T>
MP4Err Grow(T** ppItems, uint32_t* pui32Room, uint64_t ui64Needed)
{
    uint64_t ui64Room = uint64_t(*pui32Room) + *pui32Room / 2 + 16;
    ui64Room = ui64Room < ui64Needed ? ui64Needed : ui64Room;
    ui64Room = ui64Room > UINT32_MAX ? UINT32_MAX : ui64Room;
    if (ui64Room < ui64Needed || ui64Room * sizeof(T) > SIZE_MAX) {
        return MP4ErrOutOfMemory;
    }
    T* pItems = static_cast<T*>(realloc(*ppItems, size_t(ui64Room) * sizeof(T)));
    if (pItems == nullptr) {
        return MP4ErrOutOfMemory;
    }
    *ppItems = pItems;
    *pui32Room = uint32_t(ui64Room);
    return MP4ErrNone;
}

// Gives back the room a block holds beyond its ui32Count items.
template <class T>
void Shrink(T** ppItems, uint32_t* pui32Room, uint32_t ui32Count)
{
    if (ui32Count == 0 || ui32Count >= *pui32Room) {
        return;
    }
    T* pItems = static_cast<T*>(realloc(*ppItems, size_t(ui32Count) * sizeof(T)));
    if (pItems != nullptr) {
        *ppItems = pItems;
        *pui32Room = ui32Count;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The index of one track

CFragmentSampleIndex::~CFragmentSampleIndex()
{
    delete m_pTimes;
    free(m_pSamples);
    free(m_pDescriptions);
}

MP4Err CFragmentSampleIndex::Start(const CFragmentTrackStart& start)
{
    m_ui32TrackId = start.ui32TrackId;
    m_ui64TimeOffset = start.ui64TimeOffset;
    m_pTimes = new (std::nothrow) CSampleTimeIndex();
    if (m_pTimes == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = m_pTimes->Build(start.pTimeToSample, start.pCompositionOffsets,
                                 start.ui64TimeOffset, start.ui32MovieSamples);
    if (err == MP4ErrOutOfMemory) {
        return err;
    }
    Fail(err);
    MP4_RETURN_IF_FAILED(m_pTimes->GetSampleCount(&m_ui32MovieSamples));
    // A fragment that gives no decode time of its own starts where the
    // movie box's samples end.
    m_ui64Time = m_pTimes->GetEndTime();
    return MP4ErrNone;
}

uint32_t CFragmentSampleIndex::DescriptionIndex(uint32_t ui32Index) const
{
    // The last run that starts at or before the sample.
    uint32_t ui32Low = 0, ui32High = m_ui32DescriptionRuns;
    while (ui32High - ui32Low > 1) {
        uint32_t ui32Middle = ui32Low + (ui32High - ui32Low) / 2;
        if (m_pDescriptions[ui32Middle].ui32First <= ui32Index) {
            ui32Low = ui32Middle;
        } else {
            ui32High = ui32Middle;
        }
    }
    return m_ui32DescriptionRuns == 0 ? 1 : m_pDescriptions[ui32Low].ui32Index;
}

MP4Err CFragmentSampleIndex::Append(uint64_t ui64Offset, uint32_t ui32Size, bool bSync,
                                    uint32_t ui32Description, uint64_t ui64DecodeTime,
                                    int64_t i64CompositionOffset)
{
    if (m_ui32Count == m_ui32Room) {
        MP4_RETURN_IF_FAILED(Grow(&m_pSamples, &m_ui32Room, uint64_t(m_ui32Count) + 1));
    }
    if (m_ui32DescriptionRuns == 0 ||
        m_pDescriptions[m_ui32DescriptionRuns - 1].ui32Index != ui32Description) {
        if (m_ui32DescriptionRuns == m_ui32DescriptionRoom) {
            MP4_RETURN_IF_FAILED(Grow(&m_pDescriptions, &m_ui32DescriptionRoom,
                                      uint64_t(m_ui32DescriptionRuns) + 1));
        }
        m_pDescriptions[m_ui32DescriptionRuns++] = {m_ui32Count, ui32Description};
    }
    uint64_t ui64Decode = ui64DecodeTime + m_ui64TimeOffset;
    // A negative offset composes the sample before its decode time, but
    // never before time 0.
    uint64_t ui64Composition =
        i64CompositionOffset < 0 && uint64_t(-i64CompositionOffset) > ui64Decode
            ? 0
            : ui64Decode + uint64_t(i64CompositionOffset);
    MP4_RETURN_IF_FAILED(m_pTimes->AppendTime(ui64Decode, ui64Composition));
    // Past 2^63 no file reaches: kept as the last place below it.
    uint64_t ui64Kept = ui64Offset > uint64_t(INT64_MAX) ? uint64_t(INT64_MAX) : ui64Offset;
    m_pSamples[m_ui32Count++] = {uint32_t(ui64Kept),
                                 uint32_t(ui64Kept >> 32) | (bSync ? 0 : kNonSyncBit), ui32Size};
    return MP4ErrNone;
}

MP4Err CFragmentSampleIndex::Compact()
{
    Shrink(&m_pSamples, &m_ui32Room, m_ui32Count);
    Shrink(&m_pDescriptions, &m_ui32DescriptionRoom, m_ui32DescriptionRuns);
    return m_pTimes != nullptr ? m_pTimes->Compact() : MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Reading the fragments of a file

CMovieFragmentIndex::CMovieFragmentIndex(CContainerBox* pMovie, uint64_t ui64FileLength)
    : m_ui64FileLength(ui64FileLength), m_ui64SamplesLeft(ui64FileLength)
{
    if (pMovie != nullptr) {
        CBox* pBox = nullptr;
        if (pMovie->FindChild(Mp4FourCC("mvex"), &pBox, 1) == MP4ErrNone) {
            m_pMovieExtends = dynamic_cast<CContainerBox*>(pBox);
        }
    }
}

CMovieFragmentIndex::~CMovieFragmentIndex()
{
    for (uint32_t i = 0; i < m_ui32Tracks; ++i) {
        delete m_ppTracks[i];
    }
    free(m_ppTracks);
    for (uint32_t i = 0; i < m_ui32RunRoom; ++i) {
        delete m_ppRuns[i];
    }
    free(m_ppRuns);
}

MP4Err CMovieFragmentIndex::AddTrack(const CFragmentTrackStart* pStart)
{
    if (m_ui32Tracks == m_ui32TrackRoom) {
        MP4_RETURN_IF_FAILED(Grow(&m_ppTracks, &m_ui32TrackRoom, uint64_t(m_ui32Tracks) + 1));
    }
    CFragmentSampleIndex* pTrack = nullptr;
    if (pStart != nullptr) {
        pTrack = new (std::nothrow) CFragmentSampleIndex();
        if (pTrack == nullptr) {
            return MP4ErrOutOfMemory;
        }
        MP4Err err = pTrack->Start(*pStart);
        if (err != MP4ErrNone) {
            delete pTrack;
            return err;
        }
        FindDefaults(pTrack->m_ui32TrackId, &pTrack->m_defaults);
    }
    m_ppTracks[m_ui32Tracks++] = pTrack;
    return MP4ErrNone;
}

CFragmentSampleIndex* CMovieFragmentIndex::Track(uint32_t ui32Track) const
{
    return ui32Track == 0 || ui32Track > m_ui32Tracks ? nullptr : m_ppTracks[ui32Track - 1];
}

void CMovieFragmentIndex::FailAll(MP4Err err)
{
    for (uint32_t i = 0; i < m_ui32Tracks; ++i) {
        if (m_ppTracks[i] != nullptr) {
            m_ppTracks[i]->Fail(err);
        }
    }
}

MP4Err CMovieFragmentIndex::IndexFragment(CStorage* pStorage, const CBox& header,
                                          uint64_t ui64Start)
{
    // Without a base of its own, a track fragment's data follows the data
    // of the one before it in the same fragment.
    uint64_t ui64DataEnd = ui64Start;
    bool bFirst = true;
    MP4_RETURN_IF_FAILED(ForEachChild(
        pStorage, kMoof, header.m_ui64Remaining, header.m_ui32Depth + 1,
        [&](const CBox& child, bool* pbHandled) -> MP4Err {
            if (child.Type() == kMfhd) {
                *pbHandled = true;
                CMovieFragmentHeaderBox fragmentHeader;
                return ReadFromHeader(pStorage, child, &fragmentHeader);
            }
            if (child.Type() != kTraf) {
                return MP4ErrNone;
            }
            *pbHandled = true;
            MP4Err err = IndexTrackFragment(pStorage, child, ui64Start, bFirst, &ui64DataEnd);
            bFirst = false;
            return err;
        }));
    return MP4ErrNone;
}

MP4Err CMovieFragmentIndex::ReadRun(CStorage* pStorage, const CBox& header, uint32_t ui32Run)
{
    if (ui32Run == m_ui32RunRoom) {
        uint32_t ui32Room = m_ui32RunRoom;
        MP4_RETURN_IF_FAILED(Grow(&m_ppRuns, &ui32Room, uint64_t(m_ui32RunRoom) + 1));
        for (; m_ui32RunRoom < ui32Room; ++m_ui32RunRoom) {
            m_ppRuns[m_ui32RunRoom] = new (std::nothrow) CTrackRunBox();
            if (m_ppRuns[m_ui32RunRoom] == nullptr) {
                return MP4ErrOutOfMemory;
            }
        }
    }
    return ReadFromHeader(pStorage, header, m_ppRuns[ui32Run]);
}

MP4Err CMovieFragmentIndex::IndexTrackFragment(CStorage* pStorage, const CBox& header,
                                               uint64_t ui64MoofStart, bool bFirstInMoof,
                                               uint64_t* pui64DataEnd)
{
    // The first "tfhd" and the first "tfdt" count, wherever they stand; the
    // runs are placed once both are known.
    CTrackFragmentHeaderBox fragmentHeader;
    CTrackFragmentDecodeTimeBox decodeTime;
    bool bHeader = false, bDecodeTime = false;
    uint32_t ui32Runs = 0;
    // A second one is read like the first (the tree would read it) and
    // dropped.
    auto readFirst = [&](const CBox& child, bool* pbSeen, auto* pFirst) -> MP4Err {
        if (*pbSeen) {
            std::remove_pointer_t<decltype(pFirst)> another;
            return ReadFromHeader(pStorage, child, &another);
        }
        *pbSeen = true;
        return ReadFromHeader(pStorage, child, pFirst);
    };
    MP4_RETURN_IF_FAILED(
        ForEachChild(pStorage, kTraf, header.m_ui64Remaining, header.m_ui32Depth + 1,
                     [&](const CBox& child, bool* pbHandled) -> MP4Err {
                         *pbHandled = true;
                         switch (child.Type()) {
                             case kTrun:
                                 return ReadRun(pStorage, child, ui32Runs++);
                             case kTfhd:
                                 return readFirst(child, &bHeader, &fragmentHeader);
                             case kTfdt:
                                 return readFirst(child, &bDecodeTime, &decodeTime);
                             default:
                                 *pbHandled = false;
                                 return MP4ErrNone;
                         }
                     }));
    // A track fragment without its header belongs to no track: nothing of it
    // can be placed, so it is passed over.
    if (!bHeader) {
        return MP4ErrNone;
    }

    // The defaults of "trex" are looked up once per track.
    CFragmentDefaults defaults;
    uint32_t ui32TrackId = fragmentHeader.m_ui32TrackId;
    uint32_t ui32Track = 0;
    while (ui32Track < m_ui32Tracks && (m_ppTracks[ui32Track] == nullptr ||
                                        m_ppTracks[ui32Track]->m_ui32TrackId != ui32TrackId)) {
        ++ui32Track;
    }
    if (ui32Track < m_ui32Tracks) {
        defaults = m_ppTracks[ui32Track]->m_defaults;
    } else {
        FindDefaults(ui32TrackId, &defaults);
    }
    if (fragmentHeader.Has(CTrackFragmentHeaderBox::kSampleDescriptionIndexPresent)) {
        defaults.ui32DescriptionIndex = fragmentHeader.m_ui32SampleDescriptionIndex;
    }
    if (fragmentHeader.Has(CTrackFragmentHeaderBox::kDefaultSampleDurationPresent)) {
        defaults.ui32Duration = fragmentHeader.m_ui32DefaultSampleDuration;
    }
    if (fragmentHeader.Has(CTrackFragmentHeaderBox::kDefaultSampleSizePresent)) {
        defaults.ui32Size = fragmentHeader.m_ui32DefaultSampleSize;
    }
    if (fragmentHeader.Has(CTrackFragmentHeaderBox::kDefaultSampleFlagsPresent)) {
        defaults.ui32Flags = fragmentHeader.m_ui32DefaultSampleFlags;
    }
    uint64_t ui64Base = *pui64DataEnd;
    if (fragmentHeader.Has(CTrackFragmentHeaderBox::kBaseDataOffsetPresent)) {
        ui64Base = fragmentHeader.m_ui64BaseDataOffset;
    } else if (fragmentHeader.Has(CTrackFragmentHeaderBox::kDefaultBaseIsMoof) || bFirstInMoof) {
        ui64Base = ui64MoofStart;
    }
    return PlaceRuns(ui32Runs, fragmentHeader.m_ui32TrackId, defaults, ui64Base,
                     bDecodeTime ? &decodeTime.m_ui64BaseMediaDecodeTime : nullptr, pui64DataEnd);
}

void CMovieFragmentIndex::FindDefaults(uint32_t ui32TrackId, CFragmentDefaults* pDefaults) const
{
    if (m_pMovieExtends == nullptr || m_pMovieExtends->m_pChildren == nullptr) {
        return;
    }
    BoxList* pList = m_pMovieExtends->m_pChildren;
    for (uint32_t i = 1; i <= pList->Count(); ++i) {
        CBox* pBox = nullptr;
        if (pList->GetBoxAt(i, &pBox) != MP4ErrNone || pBox->Type() != kTrex) {
            continue;
        }
        CTrackExtendsBox* pExtends = dynamic_cast<CTrackExtendsBox*>(pBox);
        if (pExtends != nullptr && pExtends->m_ui32TrackId == ui32TrackId) {
            pDefaults->ui32DescriptionIndex = pExtends->m_ui32DefaultSampleDescriptionIndex;
            pDefaults->ui32Duration = pExtends->m_ui32DefaultSampleDuration;
            pDefaults->ui32Size = pExtends->m_ui32DefaultSampleSize;
            pDefaults->ui32Flags = pExtends->m_ui32DefaultSampleFlags;
        }
    }
}

// Places the runs read for a track fragment: every track of the ID gets
// their samples, and where the last run ends is where the next track
// fragment of the fragment may start.
MP4Err CMovieFragmentIndex::PlaceRuns(uint32_t ui32Runs, uint32_t ui32TrackId,
                                      const CFragmentDefaults& defaults, uint64_t ui64Base,
                                      const uint64_t* pui64DecodeTime, uint64_t* pui64DataEnd)
{
    // Each track of the ID in turn (a file should have one), then, when
    // none is left, only the positions.
    uint32_t ui32Track = 0;
    for (;;) {
        CFragmentSampleIndex* pTrack = nullptr;
        while (ui32Track < m_ui32Tracks && pTrack == nullptr) {
            CFragmentSampleIndex* pCandidate = m_ppTracks[ui32Track++];
            if (pCandidate != nullptr && pCandidate->m_ui32TrackId == ui32TrackId &&
                pCandidate->m_iError == MP4ErrNone) {
                pTrack = pCandidate;
            }
        }
        // A fragment's own decode time counts; one before the end of what
        // came already would make decode times run backwards, so the track
        // goes on from where it is (left to us: such a file is malformed).
        if (pTrack != nullptr && pui64DecodeTime != nullptr &&
            *pui64DecodeTime > pTrack->m_ui64Time) {
            pTrack->m_ui64Time = *pui64DecodeTime;
        }
        uint64_t ui64Position = ui64Base;
        for (uint32_t r = 0; r < ui32Runs; ++r) {
            CTrackRunBox* pRun = m_ppRuns[r];
            if (pRun->Has(CTrackRunBox::kDataOffsetPresent)) {
                int64_t i64Offset = pRun->m_i32DataOffset;
                if (i64Offset < 0 && uint64_t(-i64Offset) > ui64Base) {
                    // Data before the start of the file: where every later
                    // track fragment lies is lost with it.
                    FailAll(MP4ErrInvalidValue);
                    return MP4ErrNone;
                }
                ui64Position = i64Offset < 0 ? ui64Base - uint64_t(-i64Offset)
                                             : AddPosition(ui64Base, uint64_t(i64Offset));
            }
            bool bPerSample = pRun->EntrySize() != 0;
            bool bSizes = bPerSample && pRun->Has(CTrackRunBox::kSampleSizePresent);
            uint32_t ui32Count = pRun->m_ui32SampleCount;
            if (pTrack != nullptr && pTrack->m_iError == MP4ErrNone) {
                // What a run may claim is bounded by the bytes behind it:
                // every sample counts as at least one byte of the file, of
                // its entry in the run or of its data, and runs that hold
                // neither (no field per sample, every sample of size 0)
                // claim at most one sample per byte of their own box.
                bool bBacked = bPerSample || defaults.ui32Size != 0;
                if (ui32Count > m_ui64SamplesLeft ||
                    uint64_t(pTrack->m_ui32MovieSamples) + pTrack->m_ui32Count + ui32Count >
                        UINT32_MAX ||
                    (!bBacked && ui32Count > pRun->m_ui64Size)) {
                    pTrack->Fail(MP4ErrBadBoxSize);
                } else {
                    m_ui64SamplesLeft -= ui32Count;
                }
            }
            bool bMine = pTrack != nullptr && pTrack->m_iError == MP4ErrNone;
            uint64_t ui64RunStart = ui64Position;
            if (!bMine && !bSizes) {
                ui64Position = AddPosition(ui64Position, uint64_t(ui32Count) * defaults.ui32Size);
                continue;
            }
            for (uint32_t i = 0; i < ui32Count; ++i) {
                const CTrackRunEntry* pEntry = nullptr;
                if (bPerSample) {
                    CTrackRunEntry* pRead = nullptr;
                    MP4_RETURN_IF_FAILED(pRun->GetSample(i, &pRead));
                    pEntry = pRead;
                }
                uint32_t ui32Size = bSizes ? pEntry->m_ui32Size : defaults.ui32Size;
                if (bMine) {
                    uint32_t ui32Duration =
                        pEntry != nullptr && pRun->Has(CTrackRunBox::kSampleDurationPresent)
                            ? pEntry->m_ui32Duration
                            : defaults.ui32Duration;
                    uint32_t ui32Flags = defaults.ui32Flags;
                    if (pEntry != nullptr && pRun->Has(CTrackRunBox::kSampleFlagsPresent)) {
                        ui32Flags = pEntry->m_ui32Flags;
                    } else if (i == 0 && pRun->Has(CTrackRunBox::kFirstSampleFlagsPresent)) {
                        ui32Flags = pRun->m_ui32FirstSampleFlags;
                    }
                    int64_t i64Composition = 0;
                    if (pEntry != nullptr &&
                        pRun->Has(CTrackRunBox::kSampleCompositionOffsetPresent)) {
                        i64Composition = pRun->SignedOffset(pEntry->m_ui32CompositionOffset);
                    }
                    MP4Err err = pTrack->Append(
                        ui64Position, ui32Size, (ui32Flags & kSampleIsNonSync) == 0,
                        defaults.ui32DescriptionIndex, pTrack->m_ui64Time, i64Composition);
                    if (err == MP4ErrOutOfMemory) {
                        return err;
                    }
                    // Times that wrap past 2^64 run backwards: the track
                    // cannot be read, the file can.
                    pTrack->Fail(err);
                    bMine = err == MP4ErrNone;
                    pTrack->m_ui64Time += ui32Duration;
                }
                ui64Position = AddPosition(ui64Position, ui32Size);
            }
            if (bMine) {
                NoteRange(ui64RunStart, ui64Position, pTrack);
            }
        }
        *pui64DataEnd = ui64Position;
        if (pTrack == nullptr) {
            return MP4ErrNone;
        }
    }
}

// Sample ranges must not overlap: the same bytes claimed again and again
// (a file of runs that all point at one place) would be copied as often.
void CMovieFragmentIndex::NoteRange(uint64_t ui64Start, uint64_t ui64End,
                                    CFragmentSampleIndex* pTrack)
{
    if (ui64End == ui64Start) {
        return;
    }
    if (ui64Start >= m_ui64RangesEnd) {
        m_ui64RangesEnd = ui64End;
        m_pRangesEndTrack = pTrack;
        return;
    }
    m_bRangesOutOfOrder = true;
}

MP4Err CMovieFragmentIndex::CheckOverlaps()
{
    struct Range {
        uint64_t ui64Start;
        uint64_t ui64End;
        CFragmentSampleIndex* pTrack;
    };
    // The samples of each track that lie back to back make one range.
    uint64_t ui64Count = 0;
    for (uint32_t t = 0; t < m_ui32Tracks; ++t) {
        ui64Count += m_ppTracks[t] != nullptr ? m_ppTracks[t]->m_ui32Count : 0;
    }
    if (ui64Count == 0) {
        return MP4ErrNone;
    }
    if (ui64Count * sizeof(Range) > SIZE_MAX) {
        return MP4ErrOutOfMemory;
    }
    Range* pRanges = static_cast<Range*>(malloc(size_t(ui64Count) * sizeof(Range)));
    if (pRanges == nullptr) {
        return MP4ErrOutOfMemory;
    }
    size_t nRanges = 0;
    for (uint32_t t = 0; t < m_ui32Tracks; ++t) {
        CFragmentSampleIndex* pTrack = m_ppTracks[t];
        for (uint32_t i = 0; pTrack != nullptr && i < pTrack->m_ui32Count; ++i) {
            uint64_t ui64Start = pTrack->Offset(i);
            uint64_t ui64End = AddPosition(ui64Start, pTrack->Size(i));
            if (ui64End == ui64Start) {
                continue;
            }
            if (nRanges > 0 && pRanges[nRanges - 1].pTrack == pTrack &&
                pRanges[nRanges - 1].ui64End == ui64Start) {
                pRanges[nRanges - 1].ui64End = ui64End;
            } else {
                pRanges[nRanges++] = {ui64Start, ui64End, pTrack};
            }
        }
    }
    std::sort(pRanges, pRanges + nRanges,
              [](const Range& a, const Range& b) { return a.ui64Start < b.ui64Start; });
    uint64_t ui64End = 0;
    CFragmentSampleIndex* pEndTrack = nullptr;
    for (size_t i = 0; i < nRanges; ++i) {
        if (i > 0 && pRanges[i].ui64Start < ui64End) {
            pRanges[i].pTrack->Fail(MP4ErrInvalidValue);
            pEndTrack->Fail(MP4ErrInvalidValue);
        }
        if (i == 0 || pRanges[i].ui64End > ui64End) {
            ui64End = pRanges[i].ui64End;
            pEndTrack = pRanges[i].pTrack;
        }
    }
    free(pRanges);
    return MP4ErrNone;
}

MP4Err CMovieFragmentIndex::Finish()
{
    if (m_bRangesOutOfOrder) {
        MP4_RETURN_IF_FAILED(CheckOverlaps());
    }
    for (uint32_t t = 0; t < m_ui32Tracks; ++t) {
        if (m_ppTracks[t] != nullptr) {
            MP4_RETURN_IF_FAILED(m_ppTracks[t]->Compact());
        }
    }
    // The runs' entry arrays are of no more use.
    for (uint32_t i = 0; i < m_ui32RunRoom; ++i) {
        delete m_ppRuns[i];
    }
    free(m_ppRuns);
    m_ppRuns = nullptr;
    m_ui32RunRoom = 0;
    return MP4ErrNone;
}

MP4Err CMovieFragmentIndex::CheckRandomAccessIndex(CStorage* pStorage, const CBox& header)
{
    return ForEachChild(pStorage, kMfra, header.m_ui64Remaining, header.m_ui32Depth + 1,
                        [&](const CBox& child, bool* pbHandled) -> MP4Err {
                            if (child.Type() != kTfra) {
                                return MP4ErrNone;
                            }
                            *pbHandled = true;
                            CTrackFragmentRandomAccessBox index;
                            index.TakeHeader(child);
                            return index.ReadCounts(pStorage);
                        });
}
