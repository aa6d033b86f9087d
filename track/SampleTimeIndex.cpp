#include "SampleTimeIndex.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "../boxes/SampleTableBoxes.h"

CSampleTimeIndex::CSampleTimeIndex() = default;

// The arrays are plain blocks of the C heap, so that the index of a
// fragmented movie, which grows sample by sample while the file is opened,
// can be resized without copying what it holds where the heap can help.
CSampleTimeIndex::~CSampleTimeIndex()
{
    free(m_pEntries);
    free(m_pBlockMaxima);
}

MP4Err CSampleTimeIndex::Resize(uint32_t ui32Capacity)
{
    if (ui32Capacity == 0) {
        free(m_pEntries);
        free(m_pBlockMaxima);
        m_pEntries = nullptr;
        m_pBlockMaxima = nullptr;
        m_ui32Capacity = 0;
        return MP4ErrNone;
    }
    // A 32-bit address space cannot hold every table a file may claim.
    if (uint64_t(ui32Capacity) * sizeof(CSampleTimeEntry) > SIZE_MAX) {
        return MP4ErrOutOfMemory;
    }
    size_t nBlocks = (ui32Capacity - 1) / kBlockSamples + 1;
    CSampleTimeEntry* pEntries = static_cast<CSampleTimeEntry*>(
        realloc(m_pEntries, sizeof(CSampleTimeEntry) * size_t(ui32Capacity)));
    if (pEntries == nullptr) {
        return MP4ErrOutOfMemory;
    }
    m_pEntries = pEntries;
    uint64_t* pMaxima = static_cast<uint64_t*>(realloc(m_pBlockMaxima, sizeof(uint64_t) * nBlocks));
    if (pMaxima == nullptr) {
        // Both arrays still hold the smaller of the two capacities.
        m_ui32Capacity = ui32Capacity < m_ui32Capacity ? ui32Capacity : m_ui32Capacity;
        return MP4ErrOutOfMemory;
    }
    m_pBlockMaxima = pMaxima;
    m_ui32Capacity = ui32Capacity;
    return MP4ErrNone;
}

MP4Err CSampleTimeIndex::Reserve(uint32_t ui32Count)
{
    m_ui32Count = 0;
    MP4_RETURN_IF_FAILED(Resize(0));
    return Resize(ui32Count);
}

// ---------------------------------------------------------------------------
// Read mode

MP4Err CSampleTimeIndex::Build(CTimeToSampleBox* pTimeToSample,
                               CCompositionOffsetBox* pCompositionOffsets, uint64_t ui64TimeOffset,
                               uint32_t ui32MaxSamples)
{
    if (pTimeToSample == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_bWriteMode) {
        return MP4ErrInvalidState;
    }
    m_ui64TimeOffset = ui64TimeOffset;
    // The cursor belongs to the previous set of samples, so the next search starts from the front
    // again.
    m_ui32Cursor = 1;

    // The whole table is sized first, so building is one pass without any
    // reallocation.
    uint64_t ui64Total = 0;
    // Stopping once the limit is reached also bounds the sum: it is below 2^32 before the last
    // addition, so 64 bits cannot overflow however large the run counts in the file are.
    for (uint32_t e = 1; e <= pTimeToSample->m_ui32EntryCount && ui64Total < ui32MaxSamples; ++e) {
        CTimeToSampleEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(pTimeToSample->m_entries.GetAs(e, &pEntry));
        ui64Total += pEntry->m_ui32SampleCount;
    }
    // The caller's limit wins over the table: runs of 100 and 50 samples with a limit of 120 give
    // 120 entries, and the second run is cut after 20.
    uint32_t ui32Count = ui64Total < ui32MaxSamples ? uint32_t(ui64Total) : ui32MaxSamples;
    MP4_RETURN_IF_FAILED(Reserve(ui32Count));

    // Runs of the composition offset table, walked alongside; samples past
    // its end have offset 0.
    uint32_t ui32OffsetEntry = 0;
    // Samples still to be served by the current offset run; 0 makes the loop below fetch the next
    // one.
    uint32_t ui32OffsetLeft = 0;
    int64_t i64Offset = 0;
    // The table's version decides how the same 32 bits are read: 0xFFFFFFFF is -1 in version 1 and
    // 4294967295 otherwise.
    bool bSigned = pCompositionOffsets != nullptr && pCompositionOffsets->m_ui8Version == 1;

    uint64_t ui64Decode = 0;
    uint64_t ui64Maximum = 0;
    uint32_t ui32Sample = 0;
    for (uint32_t e = 1; e <= pTimeToSample->m_ui32EntryCount && ui32Sample < ui32Count; ++e) {
        CTimeToSampleEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(pTimeToSample->m_entries.GetAs(e, &pEntry));
        for (uint32_t i = 0; i < pEntry->m_ui32SampleCount && ui32Sample < ui32Count; ++i) {
            // A loop, not a single step, because a run may have a count of 0 and must be skipped
            // without using up a sample.
            while (ui32OffsetLeft == 0 && pCompositionOffsets != nullptr &&
                   ui32OffsetEntry < pCompositionOffsets->m_ui32EntryCount) {
                CCompositionOffsetEntry* pRun = nullptr;
                MP4_RETURN_IF_FAILED(
                    pCompositionOffsets->m_entries.GetAs(++ui32OffsetEntry, &pRun));
                ui32OffsetLeft = pRun->m_ui32SampleCount;
                i64Offset = bSigned ? int64_t(int32_t(pRun->m_ui32SampleOffset))
                                    : int64_t(pRun->m_ui32SampleOffset);
            }
            if (ui32OffsetLeft == 0) {
                i64Offset = 0;
            } else {
                --ui32OffsetLeft;
            }
            CSampleTimeEntry& entry = m_pEntries[ui32Sample];
            // The time offset moves the stored times but not the running sum, so the sum stays
            // relative to the start of the table.
            entry.m_ui64DecodeTime = ui64Decode + ui64TimeOffset;
            // A negative offset composes the sample before its decode time,
            // but never before time 0.
            if (i64Offset < 0 && uint64_t(-i64Offset) > entry.m_ui64DecodeTime) {
                // Example: decode time 100 with offset -150 gives 0; the plain sum would wrap to a
                // huge unsigned time.
                entry.m_ui64CompositionTime = 0;
            } else {
                // A negative offset converts to its value modulo 2^64, so the unsigned addition
                // subtracts: 1000 with offset -200 gives 800.
                entry.m_ui64CompositionTime = entry.m_ui64DecodeTime + uint64_t(i64Offset);
            }
            if (ui32Sample == 0 || entry.m_ui64CompositionTime > ui64Maximum) {
                ui64Maximum = entry.m_ui64CompositionTime;
            }
            ++ui32Sample;
            // The maximum is not reset between blocks: each stored value covers everything from
            // sample 1 to the end of its block. The values therefore never decrease, which the
            // bisections over blocks depend on. The last block may be partly filled and gets its
            // value at the final sample.
            if (ui32Sample % kBlockSamples == 0 || ui32Sample == ui32Count) {
                m_pBlockMaxima[(ui32Sample - 1) / kBlockSamples] = ui64Maximum;
            }
            // Added after the entry is stored, since a delta is the length of its own sample and
            // moves only the next one.
            ui64Decode += pEntry->m_ui32SampleDelta;
        }
    }
    m_ui32Count = ui32Sample;
    // The end of the last sample kept, its own delta included. Unlike the entries, it leaves the
    // time offset out, and AppendTimes does not move it.
    m_ui64EndTime = ui64Decode;
    return MP4ErrNone;
}

MP4Err CSampleTimeIndex::AppendTime(uint64_t ui64DecodeTime, uint64_t ui64CompositionTime)
{
    if (m_bWriteMode) {
        return MP4ErrInvalidState;
    }
    if (m_ui32Count == UINT32_MAX) {
        return MP4ErrBadBoxSize;
    }
    if (m_ui32Count > 0 && ui64DecodeTime < m_pEntries[m_ui32Count - 1].m_ui64DecodeTime) {
        return MP4ErrTimeOrder;
    }
    if (m_ui32Count == m_ui32Capacity) {
        // Half as much again each time: few moves, and little room unused.
        uint64_t ui64Room = uint64_t(m_ui32Capacity) + m_ui32Capacity / 2 + 64;
        MP4_RETURN_IF_FAILED(Resize(ui64Room > UINT32_MAX ? UINT32_MAX : uint32_t(ui64Room)));
    }
    // The maximum of a block runs on from the samples before it.
    uint64_t ui64Maximum = ui64CompositionTime;
    if (m_ui32Count > 0) {
        uint64_t ui64Before = m_pBlockMaxima[(m_ui32Count - 1) / kBlockSamples];
        ui64Maximum = ui64Before > ui64CompositionTime ? ui64Before : ui64CompositionTime;
    }
    m_pEntries[m_ui32Count] = {ui64DecodeTime, ui64CompositionTime};
    m_pBlockMaxima[m_ui32Count / kBlockSamples] = ui64Maximum;
    ++m_ui32Count;
    return MP4ErrNone;
}

MP4Err CSampleTimeIndex::Compact()
{
    return m_ui32Count < m_ui32Capacity ? Resize(m_ui32Count) : MP4ErrNone;
}

// Either output may be null when the caller wants only the other time. Number 0 and a number past
// the end give different errors, so a caller can tell a bad index from the end of the track.
MP4Err CSampleTimeIndex::GetSampleTimes(uint32_t ui32Sample, uint64_t* pui64DecodeTime,
                                        uint64_t* pui64CompositionTime)
{
    if (m_bWriteMode) {
        return MP4ErrInvalidState;
    }
    if (ui32Sample > m_ui32Count) {
        return MP4ErrNotAvailable;
    }
    if (ui32Sample == 0) {
        return MP4ErrInvalidIndex;
    }
    const CSampleTimeEntry& entry = m_pEntries[ui32Sample - 1];
    if (pui64DecodeTime != nullptr) {
        *pui64DecodeTime = entry.m_ui64DecodeTime;
    }
    if (pui64CompositionTime != nullptr) {
        *pui64CompositionTime = entry.m_ui64CompositionTime;
    }
    return MP4ErrNone;
}

// Gives the sample at the time, or else the one before it. With decode times 0, 10 and 20, time 10
// gives sample 2, and so does 15. A time before the first sample succeeds with 0, which is no
// sample number. A time past the last sample's start stores the last number but returns
// MP4ErrNotAvailable.
MP4Err CSampleTimeIndex::FindByDecodeTime(uint64_t ui64Time, uint32_t* pui32Sample)
{
    if (m_bWriteMode) {
        return MP4ErrInvalidState;
    }
    if (pui32Sample == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_ui32Count == 0) {
        return MP4ErrNotAvailable;
    }
    // Searches for later times start at the previous answer. Decode times
    // never decrease, so the first sample at or after the time is found by
    // bisection.
    uint32_t ui32Low = 1;
    // The cursor is only a hint: it is used if it still lies in the index and its sample starts no
    // later than the time, otherwise the search covers everything.
    if (m_ui32Cursor <= m_ui32Count && m_pEntries[m_ui32Cursor - 1].m_ui64DecodeTime <= ui64Time) {
        ui32Low = m_ui32Cursor;
    }
    // One past the last sample, so the search can end there to say that no sample starts at or
    // after the time.
    uint32_t ui32High = m_ui32Count + 1;
    while (ui32Low < ui32High) {
        uint32_t ui32Middle = ui32Low + (ui32High - ui32Low) / 2;
        if (m_pEntries[ui32Middle - 1].m_ui64DecodeTime < ui64Time) {
            ui32Low = ui32Middle + 1;
        } else {
            ui32High = ui32Middle;
        }
    }
    if (ui32Low > m_ui32Count) {
        // Every sample starts before the time: the answer would lie beyond
        // the last sample.
        *pui32Sample = m_ui32Count;
        return MP4ErrNotAvailable;
    }
    uint32_t ui32Found = ui32Low;
    // The bisection found the first sample not before the time; if it starts later, the sample
    // before it is the one running. For sample 1 this yields 0.
    if (m_pEntries[ui32Found - 1].m_ui64DecodeTime > ui64Time) {
        --ui32Found;
    }
    // A cursor of 0 would make the next search read before the array, so it is kept at 1 or above.
    m_ui32Cursor = ui32Found == 0 ? 1 : ui32Found;
    *pui32Sample = ui32Found;
    return MP4ErrNone;
}

// The first sample composed after the time (m_ui32Count + 1 when there is
// none), and the latest composition time of the samples before it.
uint32_t CSampleTimeIndex::FirstComposedAfter(uint64_t ui64Time, uint64_t* pui64MaxBefore) const
{
    // Needs at least one sample, as the subtraction would wrap; FindByCompositionTime returns
    // early for an empty index.
    uint32_t ui32Blocks = (m_ui32Count - 1) / kBlockSamples + 1;
    uint32_t ui32Low = 0, ui32High = ui32Blocks;
    // Looks for the first block whose running maximum lies after the time. Composition times
    // themselves are not sorted, so only the maxima can be bisected.
    while (ui32Low < ui32High) {
        uint32_t ui32Middle = ui32Low + (ui32High - ui32Low) / 2;
        if (m_pBlockMaxima[ui32Middle] <= ui64Time) {
            ui32Low = ui32Middle + 1;
        } else {
            ui32High = ui32Middle;
        }
    }
    if (ui32Low == ui32Blocks) {
        *pui64MaxBefore = m_pBlockMaxima[ui32Blocks - 1];
        return m_ui32Count + 1;
    }
    // Every sample before this block is composed by the time; the first one
    // after it lies in the block.
    uint64_t ui64Maximum = ui32Low > 0 ? m_pBlockMaxima[ui32Low - 1] : 0;
    uint32_t ui32Sample = ui32Low * kBlockSamples + 1;
    // No bound is needed: the maximum up to this block exceeds the time while the one before it
    // does not, so a later sample must turn up within the block.
    while (m_pEntries[ui32Sample - 1].m_ui64CompositionTime <= ui64Time) {
        if (m_pEntries[ui32Sample - 1].m_ui64CompositionTime > ui64Maximum) {
            ui64Maximum = m_pEntries[ui32Sample - 1].m_ui64CompositionTime;
        }
        ++ui32Sample;
    }
    *pui64MaxBefore = ui64Maximum;
    return ui32Sample;
}

// The first sample composed at or after the time; the caller knows there is
// one.
uint32_t CSampleTimeIndex::FirstReaching(uint64_t ui64Time) const
{
    // The same search with a strict comparison, so it stops at the earliest block that reaches the
    // time. Given the maximum of a run of samples, it yields the first sample holding that
    // maximum, which settles ties in favour of the earlier one.
    uint32_t ui32Blocks = (m_ui32Count - 1) / kBlockSamples + 1;
    uint32_t ui32Low = 0, ui32High = ui32Blocks;
    while (ui32Low < ui32High) {
        uint32_t ui32Middle = ui32Low + (ui32High - ui32Low) / 2;
        if (m_pBlockMaxima[ui32Middle] < ui64Time) {
            ui32Low = ui32Middle + 1;
        } else {
            ui32High = ui32Middle;
        }
    }
    uint32_t ui32Sample = ui32Low * kBlockSamples + 1;
    while (ui32Sample < m_ui32Count &&
           m_pEntries[ui32Sample - 1].m_ui64CompositionTime < ui64Time) {
        ++ui32Sample;
    }
    return ui32Sample;
}

// The samples composed by the time from sample 1 on form a first run, and,
// after a single sample composed later, a second run (a frame shown ahead of
// its turn). Among them the latest composition time wins, the earlier
// sample on a tie; a track whose first sample is composed after the time
// answers 1. The block maxima find the end of the first run and its latest
// sample without walking the run.
MP4Err CSampleTimeIndex::FindByCompositionTime(uint64_t ui64Time, uint32_t* pui32Sample)
{
    if (m_bWriteMode) {
        return MP4ErrInvalidState;
    }
    if (pui32Sample == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_ui32Count == 0) {
        return MP4ErrNotAvailable;
    }
    // If sample 1 is composed after the time, its own time stays the one to beat. Samples of the
    // second run lie at or before the time and cannot beat it, so the answer remains 1.
    uint32_t ui32Best = 1;
    uint64_t ui64BestTime = m_pEntries[0].m_ui64CompositionTime;
    uint64_t ui64Next = 2;
    if (ui64BestTime <= ui64Time) {
        uint64_t ui64MaxBefore = 0;
        // Example: composition times 0, 30, 10, 20, 50 and time 20. The first run is sample 1
        // alone, sample 2 is the one skipped, and the second run is samples 3 and 4. Sample 4 has
        // the latest time, 20, and is the answer.
        uint32_t ui32After = FirstComposedAfter(ui64Time, &ui64MaxBefore);
        ui32Best = FirstReaching(ui64MaxBefore);
        ui64BestTime = ui64MaxBefore;
        // When nothing is composed later, this is the count plus 2 and the second run is skipped;
        // 64 bits keep it from wrapping to a small number.
        ui64Next = uint64_t(ui32After) + 1;
    }
    if (ui64Next <= m_ui32Count) {
        for (uint32_t ui32Sample = uint32_t(ui64Next);
             ui32Sample <= m_ui32Count &&
             m_pEntries[ui32Sample - 1].m_ui64CompositionTime <= ui64Time;
             ++ui32Sample) {
            if (m_pEntries[ui32Sample - 1].m_ui64CompositionTime > ui64BestTime) {
                ui32Best = ui32Sample;
                ui64BestTime = m_pEntries[ui32Sample - 1].m_ui64CompositionTime;
            }
            if (ui32Sample == UINT32_MAX) {
                break;
            }
        }
    }
    // Shared with FindByDecodeTime, which checks the cursor against its own time before starting
    // there.
    m_ui32Cursor = ui32Best;
    *pui32Sample = ui32Best;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Write mode

MP4Err CSampleTimeIndex::BeginWriting(CTimeToSampleBox* pTimeToSample,
                                      CCompositionOffsetBox** ppCompositionOffsets)
{
    if (pTimeToSample == nullptr || ppCompositionOffsets == nullptr) {
        return MP4ErrInvalidParameter;
    }
    // Drops any samples read before and sets the count to 0, so the first sample written must be
    // number 1.
    MP4_RETURN_IF_FAILED(Reserve(0));
    m_bWriteMode = 1;
    m_pTimeToSampleBox = pTimeToSample;
    // The address of the caller's pointer is kept, not a box, because the offset box may be
    // created much later and the caller must then see it. That pointer has to outlive the writing.
    m_ppCompositionOffsetBox = ppCompositionOffsets;
    m_ui64LastDecodeTime = 0;
    m_ui32LastDelta = 0;
    // The first sample appended fixes the kind; after that, the append method of the other kind is
    // refused.
    m_iWriteKind = WriteKindNone;
    m_ui64NextDecodeTime = 0;
    m_i64LeastOffset = 0;
    m_i64GreatestOffset = 0;
    m_ui32LastDuration = 0;
    return MP4ErrNone;
}

// Makes the offset table only when the first nonzero offset arrives, so a track without offsets
// gets none. The new box goes back to the caller unpublished, so it can still be deleted if the
// time table then refuses the sample. A null result with MP4ErrNone means no new box is needed.
MP4Err CSampleTimeIndex::NewOffsetsBox(uint32_t ui32Sample, bool bNonZero,
                                       CCompositionOffsetBox** ppCreated)
{
    *ppCreated = nullptr;
    if (*m_ppCompositionOffsetBox != nullptr || !bNonZero) {
        return MP4ErrNone;
    }
    CCompositionOffsetBox* pCreated = new (std::nothrow) CCompositionOffsetBox();
    if (pCreated == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // The table counts samples from 1, so the earlier ones need explicit zeros: a first offset at
    // sample 4 adds zeros for samples 1, 2 and 3.
    for (uint32_t k = 1; k < ui32Sample; ++k) {
        MP4Err err = pCreated->AddCompositionOffset(k, 0);
        if (err != MP4ErrNone) {
            delete pCreated;
            return err;
        }
    }
    *ppCreated = pCreated;
    return MP4ErrNone;
}

// Appends a sample by absolute times. Decode times must strictly rise and composition may not
// precede decoding; negative offsets are possible only through AppendSampleDuration.
MP4Err CSampleTimeIndex::AppendSample(uint32_t ui32Sample, uint64_t ui64DecodeTime,
                                      uint64_t ui64CompositionTime)
{
    if (!m_bWriteMode) {
        return MP4ErrInvalidState;
    }
    if (m_iWriteKind == WriteKindDurations) {
        return MP4ErrInvalidState;
    }
    // Compared in 64 bits so that a full 32-bit count does not wrap and accept sample 0.
    if (uint64_t(ui32Sample) != uint64_t(m_ui32Count) + 1) {
        return MP4ErrInvalidParameter;
    }
    if (ui64CompositionTime < ui64DecodeTime) {
        return MP4ErrTimeOrder;
    }
    uint64_t ui64Step = ui64DecodeTime;
    if (m_ui32Count > 0) {
        if (ui64DecodeTime <= m_ui64LastDecodeTime) {
            return MP4ErrTimeOrder;
        }
        // The step from the previous sample, such as 1000 for 3000 after 2000. For the first
        // sample it is counted from 0.
        ui64Step = ui64DecodeTime - m_ui64LastDecodeTime;
        if (ui64Step > 0xFFFFFFFFu) {
            return MP4ErrTimeOrder;
        }
    }
    // "ctts" carries 32-bit offsets: a wider one would come back as another
    // time, so it is refused like a step that does not fit.
    uint64_t ui64Offset = ui64CompositionTime - ui64DecodeTime;
    if (ui64Offset > 0xFFFFFFFFu) {
        return MP4ErrTimeOrder;
    }

    CCompositionOffsetBox* pCreated = nullptr;
    MP4_RETURN_IF_FAILED(NewOffsetsBox(ui32Sample, ui64Offset != 0, &pCreated));
    MP4Err err = m_pTimeToSampleBox->AddDecodeTime(ui32Sample, ui64DecodeTime);
    if (err != MP4ErrNone) {
        delete pCreated;
        return err;
    }
    if (pCreated != nullptr) {
        *m_ppCompositionOffsetBox = pCreated;
    }
    // Once the table exists, zero offsets are recorded as well; leaving one out would shift the
    // offsets of the samples after it.
    if (*m_ppCompositionOffsetBox != nullptr) {
        MP4_RETURN_IF_FAILED(
            (*m_ppCompositionOffsetBox)->AddCompositionOffset(ui32Sample, uint32_t(ui64Offset)));
    }
    m_ui32LastDelta = uint32_t(ui64Step);
    m_ui64LastDecodeTime = ui64DecodeTime;
    m_iWriteKind = WriteKindTimes;
    ++m_ui32Count;
    return MP4ErrNone;
}

// Appends a sample by its length and reports the decode time that results from the lengths before
// it: durations 1000, 1000 and 500 give 0, 1000 and 2000, and the next sample would start at 2500.
MP4Err CSampleTimeIndex::AppendSampleDuration(uint32_t ui32Sample, uint32_t ui32Duration,
                                              int64_t i64CompositionOffset,
                                              uint64_t* pui64DecodeTime)
{
    if (!m_bWriteMode || m_iWriteKind == WriteKindTimes) {
        return MP4ErrInvalidState;
    }
    if (pui64DecodeTime == nullptr || uint64_t(ui32Sample) != uint64_t(m_ui32Count) + 1) {
        return MP4ErrInvalidParameter;
    }
    // Unsigned offsets ("ctts" version 0) reach 2^32 - 1, signed ones
    // (version 1) reach down to -2^31: one table holds one form.
    int64_t i64Least = m_ui32Count == 0 || i64CompositionOffset < m_i64LeastOffset
                           ? i64CompositionOffset
                           : m_i64LeastOffset;
    int64_t i64Greatest = m_ui32Count == 0 || i64CompositionOffset > m_i64GreatestOffset
                              ? i64CompositionOffset
                              : m_i64GreatestOffset;
    // One negative offset makes the whole table signed and halves the upper range. An offset of
    // 3000000000 is accepted alone, but refused with MP4ErrTimeOrder if any sample has a negative
    // one, whichever comes first.
    bool bSigned = i64Least < 0;
    if (i64Least < INT32_MIN ||
        i64Greatest > (bSigned ? int64_t(INT32_MAX) : int64_t(UINT32_MAX))) {
        return MP4ErrTimeOrder;
    }
    CCompositionOffsetBox* pCreated = nullptr;
    MP4_RETURN_IF_FAILED(NewOffsetsBox(ui32Sample, i64CompositionOffset != 0, &pCreated));
    MP4Err err = m_pTimeToSampleBox->AddSampleDelta(ui32Sample, ui32Duration);
    if (err != MP4ErrNone) {
        delete pCreated;
        return err;
    }
    if (pCreated != nullptr) {
        *m_ppCompositionOffsetBox = pCreated;
    }
    CCompositionOffsetBox* pOffsets = *m_ppCompositionOffsetBox;
    if (pOffsets != nullptr) {
        // Offsets stored so far are all below 2^31 once one is negative.
        if (bSigned) {
            pOffsets->m_ui8Version = 1;
        }
        // Stores the low 32 bits in two's complement: -2 becomes 0xFFFFFFFE, which Build reads
        // back as -2 from a version 1 table.
        MP4_RETURN_IF_FAILED(
            pOffsets->AddCompositionOffset(ui32Sample, uint32_t(uint64_t(i64CompositionOffset))));
    }
    *pui64DecodeTime = m_ui64NextDecodeTime;
    m_ui64LastDecodeTime = m_ui64NextDecodeTime;
    m_ui32LastDelta = ui32Duration;
    m_ui64NextDecodeTime += ui32Duration;
    // The range is committed only now, so an offset that was refused does not narrow what later
    // samples may use.
    m_i64LeastOffset = i64Least;
    m_i64GreatestOffset = i64Greatest;
    m_iWriteKind = WriteKindDurations;
    ++m_ui32Count;
    return MP4ErrNone;
}

MP4Err CSampleTimeIndex::SetStartTime(uint64_t ui64DecodeTime)
{
    if (!m_bWriteMode || m_ui32Count != 0) {
        return MP4ErrInvalidState;
    }
    m_ui64NextDecodeTime = ui64DecodeTime;
    return MP4ErrNone;
}

// Closes the time table. For samples given by times, a step tells only the length of the sample
// before it, so the last one needs a length here: the one from SetLastSampleDuration, or 0 if none
// was set.
MP4Err CSampleTimeIndex::EndWriting()
{
    if (!m_bWriteMode) {
        return MP4ErrInvalidState;
    }
    // Closing twice would lengthen the last sample again: a track finished
    // a second time (after a failed first attempt) keeps "stts" as it is.
    if (m_ui32Count == 0 || m_pTimeToSampleBox->m_bClosed) {
        return MP4ErrNone;
    }
    // Written by durations, the last sample already has its own.
    return m_iWriteKind == WriteKindDurations
               ? m_pTimeToSampleBox->CloseSampleDeltas()
               : m_pTimeToSampleBox->CloseDecodeTimes(m_ui32LastDuration);
}

// Valid between BeginWriting and EndWriting, before or after the samples are appended. The write
// mode is tested first because the box pointer is set only by BeginWriting.
MP4Err CSampleTimeIndex::SetLastSampleDuration(uint32_t ui32Duration)
{
    // A track written by durations already gives its last sample its own.
    if (!m_bWriteMode || m_pTimeToSampleBox->m_bClosed || m_iWriteKind == WriteKindDurations) {
        return MP4ErrInvalidState;
    }
    // 0 is the mark for no duration set, so it cannot be given as a value.
    if (ui32Duration == 0) {
        return MP4ErrInvalidParameter;
    }
    m_ui32LastDuration = ui32Duration;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Both modes

MP4Err CSampleTimeIndex::GetSampleCount(uint32_t* pui32Count)
{
    if (pui32Count == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui32Count = m_ui32Count;
    return MP4ErrNone;
}

// Reports the start and length of the last sample; the length may be skipped by passing null. In
// write mode it succeeds even before the first sample, with time 0 and, unless a duration was set,
// length 1.
MP4Err CSampleTimeIndex::GetLastSampleTime(uint64_t* pui64DecodeTime, uint32_t* pui32Duration)
{
    if (pui64DecodeTime == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_bWriteMode) {
        *pui64DecodeTime = m_ui64LastDecodeTime;
        // A duration set by the caller comes first, then the last step or duration appended. A
        // step of 0, as for a single sample at time 0, is reported as 1.
        if (pui32Duration != nullptr) {
            // A duration given is the sample's own, 0 included.
            *pui32Duration = m_ui32LastDuration != 0 ? m_ui32LastDuration
                             : m_ui32LastDelta == 0 && m_iWriteKind != WriteKindDurations
                                 ? 1
                                 : m_ui32LastDelta;
        }
        return MP4ErrNone;
    }
    if (m_ui32Count == 0) {
        return MP4ErrNotAvailable;
    }
    const CSampleTimeEntry& last = m_pEntries[m_ui32Count - 1];
    *pui64DecodeTime = last.m_ui64DecodeTime;
    if (pui32Duration != nullptr) {
        // The entries hold no lengths, so the step before the last sample stands in: decode times
        // 2000 and 3000 give 1000. A single sample is measured from time 0.
        uint64_t ui64Duration =
            m_ui32Count == 1 ? last.m_ui64DecodeTime
                             : last.m_ui64DecodeTime - m_pEntries[m_ui32Count - 2].m_ui64DecodeTime;
        *pui32Duration = uint32_t(ui64Duration);
    }
    return MP4ErrNone;
}
