#include "SampleTableBoxes.h"

#include <stdio.h>

#include <new>

#include "SampleEntries.h"

CSampleEntry* AsSampleEntry(CBox* pBox)
{
    return dynamic_cast<CSampleEntry*>(pBox);
}
CBox* SampleEntryBox(CSampleEntry* pEntry)
{
    return pEntry;
}

namespace {

// Builds a table entry at the end of the list, which owns it from then on. The
// entries live in the list's block memory: a table of a hundred thousand
// entries costs a few thousand allocations, not a hundred thousand.
template <class T, class... Args>
MP4Err AppendNew(CIndexedList* pList, Args... args)
{
    return pList->Emplace<T>(args...);
}

const CContainerBox::Behaviour kSampleTableBehaviour = {false, CContainerBox::EmptyIsNotAvailable,
                                                        CContainerBox::EmptyIsHeaderOnly, true};

}  // namespace

// ---------------------------------------------------------------------------
// "stbl": a container of the tables below.

CSampleTableBox::CSampleTableBox() : CContainerBox(Mp4FourCC("stbl"), kSampleTableBehaviour) {}
CSampleTableBox::CSampleTableBox(const CBox& plainBox)
    : CContainerBox(plainBox, kSampleTableBehaviour)
{
}

MP4Err CSampleTableBox::ReplaceChild(CBox* pOld, CBox* pNew)
{
    if (pOld == nullptr || pNew == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pChildren == nullptr) {
        return MP4ErrNotAvailable;
    }
    uint32_t ui32Count = m_pChildren->Count();
    uint32_t ui32Position = 0;
    for (uint32_t i = 1; i <= ui32Count && ui32Position == 0; ++i) {
        CBox* pBox = nullptr;
        MP4_RETURN_IF_FAILED(m_pChildren->GetBoxAt(i, &pBox));
        if (pBox == pOld) {
            ui32Position = i;
        }
    }
    if (ui32Position == 0) {
        return MP4ErrNotAvailable;
    }
    // The list only appends, so the nodes from the old child on are taken off
    // and put back in order, the first one now holding the new child.
    uint32_t ui32Tail = ui32Count - ui32Position + 1;
    BoxListNode** ppNodes = new (std::nothrow) BoxListNode*[ui32Tail];
    if (ppNodes == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = MP4ErrNone;
    uint32_t ui32Taken = 0;
    while (ui32Taken < ui32Tail && err == MP4ErrNone) {
        err = m_pChildren->RemoveAt(ui32Count - ui32Taken, &ppNodes[ui32Tail - 1 - ui32Taken]);
        if (err == MP4ErrNone) {
            ++ui32Taken;
        }
    }
    if (err == MP4ErrNone) {
        ppNodes[0]->pItem = pNew;
    }
    for (uint32_t i = ui32Tail - ui32Taken; i < ui32Tail; ++i) {
        (void)m_pChildren->AppendNode(ppNodes[i]);
    }
    delete[] ppNodes;
    if (err != MP4ErrNone) {
        return err;
    }
    delete pOld;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "stsd": version, flags, entry count (32), then the sample entries as boxes.

CSampleDescriptionBox::CSampleDescriptionBox() : CFullBox(Mp4FourCC("stsd"), 0, 0)
{
    m_ui64Size = 16;
}
CSampleDescriptionBox::CSampleDescriptionBox(const CBox& plainBox) : CFullBox(plainBox) {}
CSampleDescriptionBox::~CSampleDescriptionBox()
{
    delete m_pChildren;
}

MP4Err CSampleDescriptionBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32EntryCount));
    if (m_pChildren != nullptr) {
        return MP4ErrInvalidState;
    }
    // Owned by this box, so the factory reads the children as sample entries.
    m_pChildren = new (std::nothrow) BoxList(this);
    if (m_pChildren == nullptr) {
        return MP4ErrOutOfMemory;
    }
    return m_pChildren->ReadAll(pStorage, &m_ui64Remaining);
}

MP4Err CSampleDescriptionBox::Write(CStorage* pStorage)
{
    if (m_pChildren == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32EntryCount));
    return m_pChildren->WriteAll(pStorage);
}

MP4Err CSampleDescriptionBox::CalculateSize()
{
    if (m_pChildren == nullptr) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    uint64_t ui64Children = 0;
    MP4_RETURN_IF_FAILED(m_pChildren->CalculateAll(&ui64Children));
    m_ui64Size += 4 + ui64Children;
    return MP4ErrNone;
}

MP4Err CSampleDescriptionBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Entry count = %u\n", m_ui32EntryCount);
    DumpIndent(i32Indent);
    printf("{");
    if (m_pChildren != nullptr) {
        MP4_RETURN_IF_FAILED(m_pChildren->DumpAll(i32Indent + 1));
    }
    DumpIndent(i32Indent);
    printf("}\n");
    return MP4ErrNone;
}

MP4Err CSampleDescriptionBox::GetSampleEntryType(uint32_t ui32Index, uint32_t* pui32Type)
{
    if (m_pChildren == nullptr) {
        return MP4ErrNotAvailable;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pChildren->GetBoxAt(ui32Index, &pBox));
    *pui32Type = pBox->Type();
    return MP4ErrNone;
}

MP4Err CSampleDescriptionBox::GetSampleEntry(uint32_t ui32Index, CSampleEntry** ppEntry)
{
    if (m_pChildren == nullptr) {
        return MP4ErrNotAvailable;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pChildren->GetBoxAt(ui32Index, &pBox));
    // A codec the factory does not know stays a plain box: it has none of
    // the sample entry operations, so it is not handed out as one.
    CSampleEntry* pEntry = AsSampleEntry(pBox);
    if (pEntry == nullptr) {
        return MP4ErrNotAvailable;
    }
    *ppEntry = pEntry;
    return MP4ErrNone;
}

MP4Err CSampleDescriptionBox::AddSampleEntry(CSampleEntry* pEntry)
{
    if (pEntry == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CBox* pBox = SampleEntryBox(pEntry);
    if (pBox == nullptr) {
        return MP4ErrNotAvailable;
    }
    return AddEntryBox(pBox);
}

MP4Err CSampleDescriptionBox::AddEntryBox(CBox* pBox)
{
    if (pBox == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_pChildren == nullptr) {
        m_pChildren = new (std::nothrow) BoxList(this);
        if (m_pChildren == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    MP4_RETURN_IF_FAILED(m_pChildren->Append(pBox));
    ++m_ui32EntryCount;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "stts": version, flags, entry count (32), then per entry sample count (32)
// and sample delta (32).

CTimeToSampleBox::CTimeToSampleBox() : CFullBox(Mp4FourCC("stts"), 0, 0)
{
    m_ui64Size = 16;
}
CTimeToSampleBox::CTimeToSampleBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CTimeToSampleBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32EntryCount));
    MP4_RETURN_IF_FAILED(RequirePayload(uint64_t(m_ui32EntryCount) * 8));
    for (uint32_t i = 0; i < m_ui32EntryCount; ++i) {
        uint32_t ui32Count = 0, ui32Delta = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Count));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Delta));
        MP4_RETURN_IF_FAILED(AppendNew<CTimeToSampleEntry>(&m_entries, ui32Count, ui32Delta));
    }
    return MP4ErrNone;
}

MP4Err CTimeToSampleBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32EntryCount));
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CTimeToSampleEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32SampleCount));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32SampleDelta));
    }
    return MP4ErrNone;
}

MP4Err CTimeToSampleBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    m_ui64Size += 4 + uint64_t(m_ui32EntryCount) * 8;
    return MP4ErrNone;
}

MP4Err CTimeToSampleBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Entry count = %u\n", m_ui32EntryCount);
    return DumpEntries(i32Indent, m_ui32EntryCount, [&](uint32_t i) {
        CTimeToSampleEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        DumpLine(i32Indent, "Entry %u: sample count = %u, sample delta = %u\n", i,
                 pEntry->m_ui32SampleCount, pEntry->m_ui32SampleDelta);
        return MP4ErrNone;
    });
}

MP4Err CTimeToSampleBox::GetDecodeTime(uint32_t ui32Sample, uint64_t* pui64Time)
{
    // Samples are numbered from 1; there is no sample 0 to give a time for.
    if (ui32Sample == 0) {
        return MP4ErrInvalidIndex;
    }
    // The walk goes on from the entry of the previous lookup when that one
    // lies before the sample, so consecutive samples cost one step each.
    // Sums run in 64 bits: a file's counts may add up past 32 bits.
    uint64_t ui64First = 1;
    uint64_t ui64Time = 0;
    uint32_t ui32Entry = 1;
    if (m_ui32CursorSample < ui32Sample) {
        ui64First = m_ui32CursorSample;
        ui64Time = m_ui64CursorTime;
        ui32Entry = m_ui32CursorEntry;
    }
    while (ui32Entry <= m_ui32EntryCount) {
        CTimeToSampleEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Entry, &pEntry));
        uint64_t ui64Into = ui32Sample - ui64First;
        bool bInside = ui64Into < pEntry->m_ui32SampleCount;
        // The sample right after the last one: the time is where the last
        // sample ends, but there is no such sample. Entries that describe no
        // samples are walked over, so a table ending in one does not invent
        // a sample.
        bool bOnePast = ui32Entry == m_ui32EntryCount && ui64Into == pEntry->m_ui32SampleCount;
        if (bInside || bOnePast) {
            *pui64Time = ui64Time + ui64Into * pEntry->m_ui32SampleDelta;
            m_ui32CursorSample = uint32_t(ui64First);
            m_ui64CursorTime = ui64Time;
            m_ui32CursorEntry = ui32Entry;
            return bInside ? MP4ErrNone : MP4ErrNotAvailable;
        }
        ui64Time += uint64_t(pEntry->m_ui32SampleCount) * pEntry->m_ui32SampleDelta;
        ui64First += pEntry->m_ui32SampleCount;
        ++ui32Entry;
    }
    return MP4ErrNotAvailable;
}

MP4Err CTimeToSampleBox::AppendDelta(uint32_t ui32Delta)
{
    CTimeToSampleEntry* pLast = nullptr;
    if (m_ui32EntryCount > 0) {
        MP4_RETURN_IF_FAILED(m_entries.GetAs(m_ui32EntryCount, &pLast));
    }
    if (pLast != nullptr && pLast->m_ui32SampleDelta == ui32Delta &&
        pLast->m_ui32SampleCount < UINT32_MAX) {
        ++pLast->m_ui32SampleCount;
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(AppendNew<CTimeToSampleEntry>(&m_entries, 1u, ui32Delta));
    ++m_ui32EntryCount;
    return MP4ErrNone;
}

MP4Err CTimeToSampleBox::AddDecodeTime(uint32_t ui32Sample, uint64_t ui64DecodeTime)
{
    if (m_bClosed) {
        return MP4ErrInvalidState;
    }
    // After sample 0xFFFFFFFF the next number has wrapped to 0: no sample
    // number can follow any more.
    if (ui32Sample == 0 || ui32Sample != m_ui32CursorSample) {
        return MP4ErrInvalidParameter;
    }
    // A sample's step is known only when the next one arrives, so the first
    // sample only records its time.
    if (m_ui32CursorSample == 1) {
        m_ui64CursorTime = ui64DecodeTime;
        ++m_ui32CursorSample;
        return MP4ErrNone;
    }
    if (ui64DecodeTime <= m_ui64CursorTime || ui64DecodeTime - m_ui64CursorTime > 0xFFFFFFFFu) {
        return MP4ErrTimeOrder;
    }
    MP4_RETURN_IF_FAILED(AppendDelta(uint32_t(ui64DecodeTime - m_ui64CursorTime)));
    m_ui64CursorTime = ui64DecodeTime;
    ++m_ui32CursorSample;
    return MP4ErrNone;
}

MP4Err CTimeToSampleBox::GetSampleDelta(uint32_t ui32Sample, uint32_t* pui32Delta)
{
    uint64_t ui64Time = 0;
    // The lookup leaves the cursor on the entry that holds the sample.
    MP4_RETURN_IF_FAILED(GetDecodeTime(ui32Sample, &ui64Time));
    CTimeToSampleEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(m_entries.GetAs(m_ui32CursorEntry, &pEntry));
    *pui32Delta = pEntry->m_ui32SampleDelta;
    return MP4ErrNone;
}

MP4Err CTimeToSampleBox::AddSampleDelta(uint32_t ui32Sample, uint32_t ui32Delta)
{
    if (m_bClosed) {
        return MP4ErrInvalidState;
    }
    if (ui32Sample == 0 || ui32Sample != m_ui32CursorSample) {
        return MP4ErrInvalidParameter;
    }
    MP4_RETURN_IF_FAILED(AppendDelta(ui32Delta));
    m_ui64CursorTime += ui32Delta;
    ++m_ui32CursorSample;
    return MP4ErrNone;
}

MP4Err CTimeToSampleBox::CloseSampleDeltas()
{
    if (m_bClosed) {
        return MP4ErrInvalidState;
    }
    m_bClosed = 1;
    m_ui32CursorSample = 1;
    m_ui64CursorTime = 0;
    m_ui32CursorEntry = 1;
    return MP4ErrNone;
}

MP4Err CTimeToSampleBox::CloseDecodeTimes(uint32_t ui32LastDelta)
{
    if (m_bClosed) {
        return MP4ErrInvalidState;
    }
    if (m_ui32CursorSample == 1) {
        // No sample: nothing lasts.
        m_bClosed = 1;
        return MP4ErrNone;
    }
    if (ui32LastDelta == 0) {
        CTimeToSampleEntry* pLast = nullptr;
        if (m_ui32EntryCount > 0) {
            MP4_RETURN_IF_FAILED(m_entries.GetAs(m_ui32EntryCount, &pLast));
        }
        ui32LastDelta = pLast != nullptr ? pLast->m_ui32SampleDelta : 1;
    }
    MP4_RETURN_IF_FAILED(AppendDelta(ui32LastDelta));
    m_bClosed = 1;
    // The table is complete: from now on the cursor serves lookups (the hint
    // tracks read the samples of a finished track).
    m_ui32CursorSample = 1;
    m_ui64CursorTime = 0;
    m_ui32CursorEntry = 1;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "ctts": version, flags, entry count (32), then per entry sample count (32)
// and sample offset (32; signed in version 1).

CCompositionOffsetBox::CCompositionOffsetBox() : CFullBox(Mp4FourCC("ctts"), 0, 0)
{
    m_ui64Size = 16;
}
CCompositionOffsetBox::CCompositionOffsetBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CCompositionOffsetBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32EntryCount));
    MP4_RETURN_IF_FAILED(RequirePayload(uint64_t(m_ui32EntryCount) * 8));
    for (uint32_t i = 0; i < m_ui32EntryCount; ++i) {
        uint32_t ui32Count = 0, ui32Offset = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Count));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Offset));
        MP4_RETURN_IF_FAILED(AppendNew<CCompositionOffsetEntry>(&m_entries, ui32Count, ui32Offset));
    }
    return MP4ErrNone;
}

MP4Err CCompositionOffsetBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32EntryCount));
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CCompositionOffsetEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32SampleCount));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32SampleOffset));
    }
    return MP4ErrNone;
}

MP4Err CCompositionOffsetBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    m_ui64Size += 4 + uint64_t(m_ui32EntryCount) * 8;
    return MP4ErrNone;
}

MP4Err CCompositionOffsetBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Entry count = %u\n", m_ui32EntryCount);
    // Version 1 offsets are signed.
    return DumpEntries(i32Indent, m_ui32EntryCount, [&](uint32_t i) {
        CCompositionOffsetEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        if (m_ui8Version == 1) {
            DumpLine(i32Indent, "Entry %u: sample count = %u, sample offset = %d\n", i,
                     pEntry->m_ui32SampleCount, int32_t(pEntry->m_ui32SampleOffset));
        } else {
            DumpLine(i32Indent, "Entry %u: sample count = %u, sample offset = %u\n", i,
                     pEntry->m_ui32SampleCount, pEntry->m_ui32SampleOffset);
        }
        return MP4ErrNone;
    });
}

MP4Err CCompositionOffsetBox::GetCompositionOffset(uint32_t ui32Sample, uint32_t* pui32Offset)
{
    // Samples are numbered from 1; there is no sample 0.
    if (ui32Sample == 0) {
        return MP4ErrInvalidIndex;
    }
    // Entry 1 always starts at sample 1: a table just written holds its next
    // sample number in the cursor, which is no place to start from.
    uint64_t ui64First = m_ui32CursorSample;
    uint32_t ui32Entry = m_ui32CursorEntry;
    if (m_ui32CursorSample > ui32Sample || m_ui32CursorEntry <= 1) {
        ui64First = 1;
        ui32Entry = 1;
    }
    while (ui32Entry <= m_ui32EntryCount) {
        CCompositionOffsetEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Entry, &pEntry));
        if (ui32Sample < ui64First + pEntry->m_ui32SampleCount) {
            *pui32Offset = pEntry->m_ui32SampleOffset;
            m_ui32CursorSample = uint32_t(ui64First);
            m_ui32CursorEntry = ui32Entry;
            return MP4ErrNone;
        }
        ui64First += pEntry->m_ui32SampleCount;
        ++ui32Entry;
    }
    return MP4ErrNotAvailable;
}

MP4Err CCompositionOffsetBox::GetSignedCompositionOffset(uint32_t ui32Sample, int64_t* pi64Offset)
{
    uint32_t ui32Offset = 0;
    MP4_RETURN_IF_FAILED(GetCompositionOffset(ui32Sample, &ui32Offset));
    *pi64Offset = m_ui8Version == 1 ? int64_t(int32_t(ui32Offset)) : int64_t(ui32Offset);
    return MP4ErrNone;
}

MP4Err CCompositionOffsetBox::AddCompositionOffset(uint32_t ui32Sample, uint32_t ui32Offset)
{
    // 0 is where the next number lands after sample 0xFFFFFFFF.
    if (ui32Sample == 0 || ui32Sample != m_ui32CursorSample) {
        return MP4ErrInvalidParameter;
    }
    CCompositionOffsetEntry* pLast = nullptr;
    if (m_ui32EntryCount > 0) {
        MP4_RETURN_IF_FAILED(m_entries.GetAs(m_ui32EntryCount, &pLast));
    }
    if (pLast != nullptr && pLast->m_ui32SampleOffset == ui32Offset) {
        ++pLast->m_ui32SampleCount;
    } else {
        MP4_RETURN_IF_FAILED(AppendNew<CCompositionOffsetEntry>(&m_entries, 1u, ui32Offset));
        ++m_ui32EntryCount;
    }
    ++m_ui32CursorSample;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "stsc": version, flags, entry count (32), then per entry first chunk (32),
// samples per chunk (32) and sample description index (32).

CSampleToChunkBox::CSampleToChunkBox() : CFullBox(Mp4FourCC("stsc"), 0, 0)
{
    m_ui64Size = 16;
}
CSampleToChunkBox::CSampleToChunkBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CSampleToChunkBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32EntryCount));
    MP4_RETURN_IF_FAILED(RequirePayload(uint64_t(m_ui32EntryCount) * 12));
    for (uint32_t i = 0; i < m_ui32EntryCount; ++i) {
        uint32_t ui32FirstChunk = 0, ui32SamplesPerChunk = 0, ui32Index = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32FirstChunk));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32SamplesPerChunk));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Index));
        // Chunks without samples would make every later lookup divide by 0.
        if (ui32SamplesPerChunk == 0) {
            return MP4ErrBadBoxSize;
        }
        MP4_RETURN_IF_FAILED(AppendNew<CSampleToChunkEntry>(&m_entries, ui32FirstChunk,
                                                            ui32SamplesPerChunk, ui32Index));
    }
    return MP4ErrNone;
}

MP4Err CSampleToChunkBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32EntryCount));
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CSampleToChunkEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32FirstChunk));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32SamplesPerChunk));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32SampleDescriptionIndex));
    }
    return MP4ErrNone;
}

MP4Err CSampleToChunkBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    m_ui64Size += 4 + uint64_t(m_ui32EntryCount) * 12;
    return MP4ErrNone;
}

MP4Err CSampleToChunkBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Entry count = %u\n", m_ui32EntryCount);
    return DumpEntries(i32Indent, m_ui32EntryCount, [&](uint32_t i) {
        CSampleToChunkEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        DumpLine(i32Indent,
                 "Entry %u: first chunk = %u, samples per chunk = %u, sample description = %u\n", i,
                 pEntry->m_ui32FirstChunk, pEntry->m_ui32SamplesPerChunk,
                 pEntry->m_ui32SampleDescriptionIndex);
        return MP4ErrNone;
    });
}

// Both walks below treat an entry whose first chunk lies before the previous
// entry's as the end of the table, so a disordered table cannot make the
// arithmetic wrap.

MP4Err CSampleToChunkBox::GetChunkForSample(uint32_t ui32Sample, uint32_t* pui32Chunk,
                                            uint32_t* pui32Following)
{
    *pui32Chunk = 1;
    // Samples are numbered from 1; there is no sample 0.
    if (ui32Sample == 0) {
        return MP4ErrInvalidIndex;
    }
    if (m_ui32CursorSample > ui32Sample) {
        m_ui32CursorEntry = 1;
        m_ui32CursorSample = 1;
    }
    CSampleToChunkEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(m_entries.GetAs(m_ui32CursorEntry, &pEntry));
    uint32_t ui32Entry = m_ui32CursorEntry;
    uint32_t ui32First = m_ui32CursorSample;
    uint32_t ui32Chunk = pEntry->m_ui32FirstChunk;
    uint32_t ui32PerChunk = pEntry->m_ui32SamplesPerChunk;
    for (uint32_t e = m_ui32CursorEntry + 1; e <= m_ui32EntryCount; ++e) {
        CSampleToChunkEntry* pNext = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(e, &pNext));
        if (pNext->m_ui32FirstChunk < ui32Chunk) {
            break;
        }
        uint64_t ui64NextFirst =
            uint64_t(pNext->m_ui32FirstChunk - ui32Chunk) * ui32PerChunk + ui32First;
        // The next entry's first sample is its own: the cursor, and what
        // the entry says of the chunk, come from there.
        if (ui32Sample < ui64NextFirst) {
            break;
        }
        ui32Entry = e;
        ui32First = uint32_t(ui64NextFirst);
        ui32Chunk = pNext->m_ui32FirstChunk;
        ui32PerChunk = pNext->m_ui32SamplesPerChunk;
    }
    // Read refuses entries without samples and AddChunk never makes one; the
    // check keeps any other way in from dividing by 0.
    if (ui32PerChunk == 0) {
        return MP4ErrInvalidState;
    }
    uint64_t ui64Chunk = (ui32Sample - ui32First) / ui32PerChunk + uint64_t(ui32Chunk);
    if (pui32Following != nullptr) {
        *pui32Following = ui32PerChunk - (ui32Sample - ui32First) % ui32PerChunk;
    }
    m_ui32CursorEntry = ui32Entry;
    m_ui32CursorChunk = ui32Chunk;
    m_ui32CursorSample = ui32First;
    // The last entry extends without limit, but not past the last chunk
    // number there can be.
    if (ui64Chunk > UINT32_MAX) {
        return MP4ErrNotAvailable;
    }
    *pui32Chunk = uint32_t(ui64Chunk);
    return MP4ErrNone;
}

MP4Err CSampleToChunkBox::GetFirstSampleOfChunk(uint32_t ui32Chunk, uint32_t* pui32Sample)
{
    *pui32Sample = 1;
    if (ui32Chunk == 0) {
        return MP4ErrInvalidIndex;
    }
    if (m_ui32CursorChunk > ui32Chunk) {
        m_ui32CursorEntry = 1;
        m_ui32CursorSample = 1;
    }
    CSampleToChunkEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(m_entries.GetAs(m_ui32CursorEntry, &pEntry));
    uint32_t ui32FirstChunk = pEntry->m_ui32FirstChunk;
    uint32_t ui32PerChunk = pEntry->m_ui32SamplesPerChunk;
    uint64_t ui64First = m_ui32CursorSample;
    if (ui32Chunk < ui32FirstChunk) {
        // Before the first chunk the table describes.
        return MP4ErrNotAvailable;
    }
    for (uint32_t e = m_ui32CursorEntry + 1; e <= m_ui32EntryCount; ++e) {
        CSampleToChunkEntry* pNext = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(e, &pNext));
        if (ui32Chunk < pNext->m_ui32FirstChunk || pNext->m_ui32FirstChunk < ui32FirstChunk) {
            break;
        }
        ui64First += uint64_t(pNext->m_ui32FirstChunk - ui32FirstChunk) * ui32PerChunk;
        ui32FirstChunk = pNext->m_ui32FirstChunk;
        ui32PerChunk = pNext->m_ui32SamplesPerChunk;
    }
    uint64_t ui64Sample = uint64_t(ui32Chunk - ui32FirstChunk) * ui32PerChunk + ui64First;
    // A chunk that would start past sample 0xFFFFFFFF holds no sample.
    if (ui64Sample > UINT32_MAX) {
        return MP4ErrNotAvailable;
    }
    *pui32Sample = uint32_t(ui64Sample);
    return MP4ErrNone;
}

MP4Err CSampleToChunkBox::GetDescriptionIndexForSample(uint32_t ui32Sample, uint32_t* pui32Index)
{
    uint32_t ui32Chunk = 0;
    MP4_RETURN_IF_FAILED(GetChunkForSample(ui32Sample, &ui32Chunk));
    // The lookup leaves the cursor on an entry at or before the chunk's (the
    // first sample of a run's first chunk stays with the run before it).
    CSampleToChunkEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(m_entries.GetAs(m_ui32CursorEntry, &pEntry));
    for (uint32_t e = m_ui32CursorEntry + 1; e <= m_ui32EntryCount; ++e) {
        CSampleToChunkEntry* pNext = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(e, &pNext));
        if (pNext->m_ui32FirstChunk > ui32Chunk) {
            break;
        }
        pEntry = pNext;
    }
    *pui32Index = pEntry->m_ui32SampleDescriptionIndex;
    return MP4ErrNone;
}

MP4Err CSampleToChunkBox::AddChunk(uint32_t ui32Chunk, uint32_t ui32SamplesPerChunk,
                                   uint32_t ui32SampleDescriptionIndex)
{
    // A chunk without samples would make the lookups divide by 0, and 0 is
    // where the next number lands after chunk 0xFFFFFFFF.
    if (ui32Chunk == 0 || ui32Chunk != m_ui32CursorChunk || ui32SamplesPerChunk == 0) {
        return MP4ErrInvalidParameter;
    }
    CSampleToChunkEntry* pLast = nullptr;
    if (m_ui32EntryCount > 0) {
        MP4_RETURN_IF_FAILED(m_entries.GetAs(m_ui32EntryCount, &pLast));
    }
    if (pLast == nullptr || pLast->m_ui32SamplesPerChunk != ui32SamplesPerChunk ||
        pLast->m_ui32SampleDescriptionIndex != ui32SampleDescriptionIndex) {
        MP4_RETURN_IF_FAILED(AppendNew<CSampleToChunkEntry>(
            &m_entries, ui32Chunk, ui32SamplesPerChunk, ui32SampleDescriptionIndex));
        ++m_ui32EntryCount;
    }
    ++m_ui32CursorChunk;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "stsz": version, flags, sample size (32), sample count (32), then, only
// when the sample size is 0, one entry size (32) per sample.

CSampleSizeBox::CSampleSizeBox() : CFullBox(Mp4FourCC("stsz"), 0, 0)
{
    m_ui64Size = 20;
}
CSampleSizeBox::CSampleSizeBox(const CBox& plainBox) : CFullBox(plainBox) {}
CSampleSizeBox::~CSampleSizeBox()
{
    delete[] m_pTotals;
}

MP4Err CSampleSizeBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32SampleSize));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32SampleCount));
    if (m_ui32SampleSize != 0) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(RequirePayload(uint64_t(m_ui32SampleCount) * 4));
    for (uint32_t i = 0; i < m_ui32SampleCount; ++i) {
        uint32_t ui32Size = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Size));
        MP4_RETURN_IF_FAILED(AppendNew<CSampleSizeEntry>(&m_entries, ui32Size));
    }
    return MP4ErrNone;
}

MP4Err CSampleSizeBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32SampleSize));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32SampleCount));
    if (m_ui32SampleSize != 0) {
        return MP4ErrNone;
    }
    for (uint32_t i = 1; i <= m_ui32SampleCount; ++i) {
        CSampleSizeEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32EntrySize));
    }
    return MP4ErrNone;
}

MP4Err CSampleSizeBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    m_ui64Size += 8;
    if (m_ui32SampleSize == 0) {
        m_ui64Size += uint64_t(m_ui32SampleCount) * 4;
    }
    return MP4ErrNone;
}

MP4Err CSampleSizeBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Sample Size = %u\n", m_ui32SampleSize);
    DumpLine(i32Indent, "Entry Count = %u\n", m_ui32SampleCount);
    // With one common size there is no table.
    if (m_ui32SampleSize != 0) {
        return MP4ErrNone;
    }
    return DumpEntries(i32Indent, m_ui32SampleCount, [&](uint32_t i) {
        uint32_t ui32Size = 0;
        MP4_RETURN_IF_FAILED(GetSampleSize(i, &ui32Size));
        DumpLine(i32Indent, "Entry %u: sample size = %u\n", i, ui32Size);
        return MP4ErrNone;
    });
}

MP4Err CSampleSizeBox::GetSampleSize(uint32_t ui32Sample, uint32_t* pui32Size)
{
    // Sample 0 does not exist, even when one common size would answer it.
    if (ui32Sample == 0) {
        return MP4ErrInvalidIndex;
    }
    if (ui32Sample > m_ui32SampleCount) {
        return MP4ErrNotAvailable;
    }
    if (m_ui32SampleSize != 0) {
        *pui32Size = m_ui32SampleSize;
        return MP4ErrNone;
    }
    CSampleSizeEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Sample, &pEntry));
    *pui32Size = pEntry->m_ui32EntrySize;
    return MP4ErrNone;
}

MP4Err CSampleSizeBox::GetSizeSum(uint32_t ui32First, uint32_t ui32Next, uint64_t* pui64Sum)
{
    if (ui32First == 0) {
        return MP4ErrInvalidIndex;
    }
    if (ui32Next < ui32First) {
        return MP4ErrInvalidParameter;
    }
    if (ui32Next - 1 > m_ui32SampleCount) {
        return MP4ErrNotAvailable;
    }
    if (m_ui32SampleSize != 0) {
        *pui64Sum = uint64_t(ui32Next - ui32First) * m_ui32SampleSize;
        return MP4ErrNone;
    }
    // Samples are read in order within a chunk: the sum for the next sample
    // extends the previous one instead of adding the chunk up again.
    uint32_t ui32Sample = ui32First;
    uint64_t ui64Sum = 0;
    if (m_ui32SumFirst == ui32First && m_ui32SumNext != 0 && m_ui32SumNext <= ui32Next) {
        ui32Sample = m_ui32SumNext;
        ui64Sum = m_ui64Sum;
    }
    // A sample far into its chunk (a seek into a chunk of thousands of
    // samples) takes the difference of two running totals instead.
    if (ui32Next - ui32Sample > 2 * kTotalStride) {
        uint64_t ui64Before = 0, ui64Upto = 0;
        MP4Err err = SumBefore(ui32Sample, &ui64Before);
        if (err == MP4ErrNone) {
            err = SumBefore(ui32Next, &ui64Upto);
        }
        if (err == MP4ErrNone) {
            ui64Sum += ui64Upto - ui64Before;
            ui32Sample = ui32Next;
        } else if (err != MP4ErrOutOfMemory) {
            return err;
        }
        // Without room for the totals the sizes are added one by one.
    }
    for (; ui32Sample < ui32Next; ++ui32Sample) {
        CSampleSizeEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Sample, &pEntry));
        ui64Sum += pEntry->m_ui32EntrySize;
    }
    m_ui32SumFirst = ui32First;
    m_ui32SumNext = ui32Next;
    m_ui64Sum = ui64Sum;
    *pui64Sum = ui64Sum;
    return MP4ErrNone;
}

// The sum of the sizes of the samples before ui32Sample (1 to ui32Sample - 1),
// from the nearest running total below it and at most kTotalStride - 1
// sizes. The totals are built as far as a lookup needs them; sizes are only
// ever appended, so totals once built stay right.
MP4Err CSampleSizeBox::SumBefore(uint32_t ui32Sample, uint64_t* pui64Sum)
{
    uint32_t ui32Total = (ui32Sample - 1) / kTotalStride;
    if (ui32Total >= m_ui32TotalCount) {
        if (ui32Total >= m_ui32TotalRoom) {
            uint32_t ui32Room = m_ui32TotalRoom == 0 ? 64 : m_ui32TotalRoom;
            while (ui32Room <= ui32Total) {
                ui32Room *= 2;
            }
            uint64_t* pTotals = new (std::nothrow) uint64_t[ui32Room];
            if (pTotals == nullptr) {
                return MP4ErrOutOfMemory;
            }
            for (uint32_t i = 0; i < m_ui32TotalCount; ++i) {
                pTotals[i] = m_pTotals[i];
            }
            delete[] m_pTotals;
            m_pTotals = pTotals;
            m_ui32TotalRoom = ui32Room;
        }
        if (m_ui32TotalCount == 0) {
            m_pTotals[0] = 0;
            m_ui32TotalCount = 1;
        }
        while (m_ui32TotalCount <= ui32Total) {
            uint64_t ui64Total = m_pTotals[m_ui32TotalCount - 1];
            uint32_t ui32From = (m_ui32TotalCount - 1) * kTotalStride + 1;
            for (uint32_t i = ui32From; i < ui32From + kTotalStride; ++i) {
                CSampleSizeEntry* pEntry = nullptr;
                MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
                ui64Total += pEntry->m_ui32EntrySize;
            }
            m_pTotals[m_ui32TotalCount++] = ui64Total;
        }
    }
    uint64_t ui64Sum = m_pTotals[ui32Total];
    for (uint32_t i = ui32Total * kTotalStride + 1; i < ui32Sample; ++i) {
        CSampleSizeEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        ui64Sum += pEntry->m_ui32EntrySize;
    }
    *pui64Sum = ui64Sum;
    return MP4ErrNone;
}

MP4Err CSampleSizeBox::ExpandToEntries()
{
    for (uint32_t i = 0; i < m_ui32SampleCount; ++i) {
        MP4Err err = AppendNew<CSampleSizeEntry>(&m_entries, m_ui32SampleSize);
        if (err != MP4ErrNone) {
            // Stay compact, as if the size had never arrived.
            (void)m_entries.Clear();
            return err;
        }
    }
    m_ui32SampleSize = 0;
    return MP4ErrNone;
}

MP4Err CSampleSizeBox::AddSampleSize(uint32_t ui32Sample, uint32_t ui32Size, bool bEmptyAllowed)
{
    if (uint64_t(ui32Sample) != uint64_t(m_ui32SampleCount) + 1 ||
        (ui32Size == 0 && !bEmptyAllowed)) {
        return MP4ErrInvalidParameter;
    }
    // A common size of 0 would say that there is a table: an empty sample
    // goes into it.
    if (m_ui32SampleCount == 0 && ui32Size != 0) {
        m_ui32SampleSize = ui32Size;
    } else if (m_ui32SampleCount > 0 && m_ui32SampleSize != 0 && m_ui32SampleSize == ui32Size) {
        // Still compact: nothing but the count changes.
    } else {
        if (m_ui32SampleSize != 0) {
            MP4_RETURN_IF_FAILED(ExpandToEntries());
        }
        MP4_RETURN_IF_FAILED(AppendNew<CSampleSizeEntry>(&m_entries, ui32Size));
    }
    ++m_ui32SampleCount;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "stco": version, flags, entry count (32), then one chunk offset (32) per
// entry.

CChunkOffsetBox::CChunkOffsetBox() : CFullBox(Mp4FourCC("stco"), 0, 0)
{
    m_ui64Size = 16;
}
CChunkOffsetBox::CChunkOffsetBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CChunkOffsetBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32EntryCount));
    MP4_RETURN_IF_FAILED(RequirePayload(uint64_t(m_ui32EntryCount) * 4));
    for (uint32_t i = 0; i < m_ui32EntryCount; ++i) {
        uint32_t ui32Offset = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Offset));
        MP4_RETURN_IF_FAILED(AppendNew<CChunkOffsetEntry>(&m_entries, ui32Offset));
    }
    return MP4ErrNone;
}

MP4Err CChunkOffsetBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32EntryCount));
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CChunkOffsetEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32ChunkOffset));
    }
    return MP4ErrNone;
}

MP4Err CChunkOffsetBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    m_ui64Size += 4 + uint64_t(m_ui32EntryCount) * 4;
    return MP4ErrNone;
}

MP4Err CChunkOffsetBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Entry count = %u\n", m_ui32EntryCount);
    return DumpEntries(i32Indent, m_ui32EntryCount, [&](uint32_t i) {
        uint32_t ui32Offset = 0;
        MP4_RETURN_IF_FAILED(GetChunkOffset(i, &ui32Offset));
        DumpLine(i32Indent, "Entry %u: chunk offset = %u\n", i, ui32Offset);
        return MP4ErrNone;
    });
}

MP4Err CChunkOffsetBox::GetChunkOffset(uint32_t ui32Chunk, uint32_t* pui32Offset)
{
    if (ui32Chunk == 0) {
        return MP4ErrInvalidIndex;
    }
    if (ui32Chunk > m_ui32EntryCount) {
        return MP4ErrNotAvailable;
    }
    CChunkOffsetEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Chunk, &pEntry));
    *pui32Offset = pEntry->m_ui32ChunkOffset;
    return MP4ErrNone;
}

MP4Err CChunkOffsetBox::AddChunkOffset(uint32_t ui32Chunk, uint32_t ui32Offset)
{
    if (uint64_t(ui32Chunk) != uint64_t(m_ui32EntryCount) + 1) {
        return MP4ErrInvalidParameter;
    }
    MP4_RETURN_IF_FAILED(AppendNew<CChunkOffsetEntry>(&m_entries, ui32Offset));
    ++m_ui32EntryCount;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "co64": version, flags, entry count (32), then one chunk offset (64) per
// entry.

CChunkLargeOffsetBox::CChunkLargeOffsetBox() : CFullBox(Mp4FourCC("co64"), 0, 0)
{
    m_ui64Size = 16;
}
CChunkLargeOffsetBox::CChunkLargeOffsetBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CChunkOffsetBox::FitsShift(int64_t i64Distance, bool* pbFits)
{
    *pbFits = true;
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CChunkOffsetEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        int64_t i64Moved = int64_t(pEntry->m_ui32ChunkOffset) + i64Distance;
        if (i64Moved < 0 || i64Moved > int64_t(UINT32_MAX)) {
            *pbFits = false;
            return MP4ErrNone;
        }
    }
    return MP4ErrNone;
}

MP4Err CChunkOffsetBox::Shift(int64_t i64Distance)
{
    bool bFits = true;
    MP4_RETURN_IF_FAILED(FitsShift(i64Distance, &bFits));
    if (!bFits) {
        return MP4ErrInvalidParameter;
    }
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CChunkOffsetEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        pEntry->m_ui32ChunkOffset = uint32_t(int64_t(pEntry->m_ui32ChunkOffset) + i64Distance);
    }
    return MP4ErrNone;
}

MP4Err CChunkLargeOffsetBox::Shift(int64_t i64Distance)
{
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CChunkLargeOffsetEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        pEntry->m_ui64ChunkOffset += uint64_t(i64Distance);
    }
    return MP4ErrNone;
}

MP4Err CChunkLargeOffsetBox::CreateFrom(CChunkOffsetBox* pChunkOffsets,
                                        CChunkLargeOffsetBox** ppBox)
{
    if (pChunkOffsets == nullptr || ppBox == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CChunkLargeOffsetBox* pBox = new (std::nothrow) CChunkLargeOffsetBox();
    if (pBox == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = MP4ErrNone;
    for (uint32_t i = 1; i <= pChunkOffsets->m_ui32EntryCount && err == MP4ErrNone; ++i) {
        uint32_t ui32Offset = 0;
        err = pChunkOffsets->GetChunkOffset(i, &ui32Offset);
        if (err == MP4ErrNone) {
            err = pBox->AddChunkOffset(i, ui32Offset);
        }
    }
    if (err != MP4ErrNone) {
        delete pBox;
        return err;
    }
    *ppBox = pBox;
    return MP4ErrNone;
}

MP4Err CChunkLargeOffsetBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32EntryCount));
    MP4_RETURN_IF_FAILED(RequirePayload(uint64_t(m_ui32EntryCount) * 8));
    for (uint32_t i = 0; i < m_ui32EntryCount; ++i) {
        uint64_t ui64Offset = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt64(pStorage, &ui64Offset));
        MP4_RETURN_IF_FAILED(AppendNew<CChunkLargeOffsetEntry>(&m_entries, ui64Offset));
    }
    return MP4ErrNone;
}

MP4Err CChunkLargeOffsetBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32EntryCount));
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CChunkLargeOffsetEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt64(pEntry->m_ui64ChunkOffset));
    }
    return MP4ErrNone;
}

MP4Err CChunkLargeOffsetBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    m_ui64Size += 4 + uint64_t(m_ui32EntryCount) * 8;
    return MP4ErrNone;
}

MP4Err CChunkLargeOffsetBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Entry count = %u\n", m_ui32EntryCount);
    return DumpEntries(i32Indent, m_ui32EntryCount, [&](uint32_t i) {
        uint64_t ui64Offset = 0;
        MP4_RETURN_IF_FAILED(GetChunkOffset(i, &ui64Offset));
        DumpLine(i32Indent, "Entry %u: chunk offset = %llu\n", i,
                 static_cast<unsigned long long>(ui64Offset));
        return MP4ErrNone;
    });
}

MP4Err CChunkLargeOffsetBox::GetChunkOffset(uint32_t ui32Chunk, uint64_t* pui64Offset)
{
    if (ui32Chunk == 0) {
        return MP4ErrInvalidIndex;
    }
    if (ui32Chunk > m_ui32EntryCount) {
        return MP4ErrNotAvailable;
    }
    CChunkLargeOffsetEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Chunk, &pEntry));
    *pui64Offset = pEntry->m_ui64ChunkOffset;
    return MP4ErrNone;
}

MP4Err CChunkLargeOffsetBox::AddChunkOffset(uint32_t ui32Chunk, uint64_t ui64Offset)
{
    if (uint64_t(ui32Chunk) != uint64_t(m_ui32EntryCount) + 1) {
        return MP4ErrInvalidParameter;
    }
    MP4_RETURN_IF_FAILED(AppendNew<CChunkLargeOffsetEntry>(&m_entries, ui64Offset));
    ++m_ui32EntryCount;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "stss": version, flags, entry count (32), then one sample number (32) per
// entry.

CSyncSampleBox::CSyncSampleBox() : CFullBox(Mp4FourCC("stss"), 0, 0)
{
    m_ui64Size = 16;
}
CSyncSampleBox::CSyncSampleBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CSyncSampleBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32EntryCount));
    MP4_RETURN_IF_FAILED(RequirePayload(uint64_t(m_ui32EntryCount) * 4));
    for (uint32_t i = 0; i < m_ui32EntryCount; ++i) {
        uint32_t ui32Sample = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Sample));
        MP4_RETURN_IF_FAILED(AppendNew<CSyncSampleEntry>(&m_entries, ui32Sample));
    }
    return MP4ErrNone;
}

MP4Err CSyncSampleBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32EntryCount));
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CSyncSampleEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32SampleNumber));
    }
    return MP4ErrNone;
}

MP4Err CSyncSampleBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    m_ui64Size += 4 + uint64_t(m_ui32EntryCount) * 4;
    return MP4ErrNone;
}

MP4Err CSyncSampleBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Entry count = %u\n", m_ui32EntryCount);
    return DumpEntries(i32Indent, m_ui32EntryCount, [&](uint32_t i) {
        CSyncSampleEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        DumpLine(i32Indent, "Entry %u: sample number = %u\n", i, pEntry->m_ui32SampleNumber);
        return MP4ErrNone;
    });
}

MP4Err CSyncSampleBox::GetSyncSample(uint32_t ui32Sample, uint32_t* pui32SyncSample)
{
    *pui32SyncSample = 1;
    if (m_ui32EntryCount > 0 && IsOrdered()) {
        return FindOrdered(ui32Sample, pui32SyncSample);
    }
    // The answer is the entry before the first one greater than the sample.
    // Entries 1 to the cursor entry were all at most the sample of the
    // previous lookup, so for a later sample the walk can go on from there
    // and still finds the same entry, whatever the order of the table.
    CSyncSampleEntry* pEntry = nullptr;
    uint32_t ui32Entry = 1;
    if (m_ui32CursorEntry != 0 && m_ui32CursorEntry <= m_ui32EntryCount &&
        ui32Sample >= m_ui32CursorSample) {
        ui32Entry = m_ui32CursorEntry;
    }
    MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Entry, &pEntry));
    if (pEntry->m_ui32SampleNumber > ui32Sample) {
        return MP4ErrNotAvailable;
    }
    uint32_t ui32Found = pEntry->m_ui32SampleNumber;
    for (++ui32Entry; ui32Entry <= m_ui32EntryCount; ++ui32Entry) {
        MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Entry, &pEntry));
        if (pEntry->m_ui32SampleNumber > ui32Sample) {
            break;
        }
        ui32Found = pEntry->m_ui32SampleNumber;
    }
    m_ui32CursorEntry = ui32Entry - 1;
    m_ui32CursorSample = ui32Sample;
    *pui32SyncSample = ui32Found;
    return MP4ErrNone;
}

// Whether the sample numbers never decrease, as in every file written by
// the usual tools; checked once for the entries that arrived since the last
// look. A table out of order stays so, since entries are only appended.
bool CSyncSampleBox::IsOrdered()
{
    while (m_bOrdered && m_ui32OrderChecked < m_ui32EntryCount) {
        CSyncSampleEntry* pEntry = nullptr;
        if (m_entries.GetAs(m_ui32OrderChecked + 1, &pEntry) != MP4ErrNone) {
            // Left to the walk, which reports what is wrong.
            return false;
        }
        if (m_ui32OrderChecked > 0 && pEntry->m_ui32SampleNumber < m_ui32LastChecked) {
            m_bOrdered = 0;
        }
        m_ui32LastChecked = pEntry->m_ui32SampleNumber;
        ++m_ui32OrderChecked;
    }
    return m_bOrdered != 0;
}

// The walk's answer for an ordered table, found by bisection: the entry
// before the first one greater than the sample. The cursor ends where the
// walk would leave it.
MP4Err CSyncSampleBox::FindOrdered(uint32_t ui32Sample, uint32_t* pui32SyncSample)
{
    // Entries 1 to the cursor entry are at most the sample of the previous
    // lookup; for a later sample the search starts behind them, and asking
    // for the samples in order mostly ends at the next entry.
    uint32_t ui32Low = 1, ui32High = m_ui32EntryCount + 1;
    if (m_ui32CursorEntry != 0 && m_ui32CursorEntry <= m_ui32EntryCount &&
        ui32Sample >= m_ui32CursorSample) {
        ui32Low = m_ui32CursorEntry + 1;
        CSyncSampleEntry* pNext = nullptr;
        if (ui32Low <= m_ui32EntryCount) {
            MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Low, &pNext));
        }
        if (pNext == nullptr || pNext->m_ui32SampleNumber > ui32Sample) {
            ui32High = ui32Low;
        }
    }
    while (ui32Low < ui32High) {
        uint32_t ui32Middle = ui32Low + (ui32High - ui32Low) / 2;
        CSyncSampleEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Middle, &pEntry));
        if (pEntry->m_ui32SampleNumber > ui32Sample) {
            ui32High = ui32Middle;
        } else {
            ui32Low = ui32Middle + 1;
        }
    }
    if (ui32Low == 1) {
        return MP4ErrNotAvailable;
    }
    CSyncSampleEntry* pFound = nullptr;
    MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Low - 1, &pFound));
    m_ui32CursorEntry = ui32Low - 1;
    m_ui32CursorSample = ui32Sample;
    *pui32SyncSample = pFound->m_ui32SampleNumber;
    return MP4ErrNone;
}

MP4Err CSyncSampleBox::AddSyncSample(uint32_t ui32Sample)
{
    MP4_RETURN_IF_FAILED(AppendNew<CSyncSampleEntry>(&m_entries, ui32Sample));
    ++m_ui32EntryCount;
    // Sample numbers come in any order, so a new one may belong before the
    // entries the cursor has passed.
    m_ui32CursorEntry = 0;
    return MP4ErrNone;
}
