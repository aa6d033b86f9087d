// The sample table: the "stbl" container and its tables "stsd", "stts",
// "ctts", "stsc", "stsz", "stco", "co64" and "stss". Each table box owns its
// entries (a CIndexedList); "stsd" owns its sample entries as child boxes. The
// tables answer the track reader's lookups (with cursors that make walking the
// samples in order cheap) and take the track writer's appends, in order.
#ifndef MP4KIT_SAMPLETABLEBOXES_H
#define MP4KIT_SAMPLETABLEBOXES_H

#include "../storage/IndexedList.h"
#include "Box.h"

class CSampleEntry;

// The sample entry behind a child box of "stsd", or null when the child is a
// plain box of a codec the factory does not know.
CSampleEntry* AsSampleEntry(CBox* pBox);
// The box part of a sample entry.
CBox* SampleEntryBox(CSampleEntry* pEntry);

// ---------------------------------------------------------------------------
// Table entries

class CTimeToSampleEntry : public CListItem {
public:
    CTimeToSampleEntry(uint32_t ui32SampleCount, uint32_t ui32SampleDelta)
        : m_ui32SampleCount(ui32SampleCount), m_ui32SampleDelta(ui32SampleDelta)
    {
    }
    uint32_t m_ui32SampleCount;
    uint32_t m_ui32SampleDelta;
};

class CCompositionOffsetEntry : public CListItem {
public:
    CCompositionOffsetEntry(uint32_t ui32SampleCount, uint32_t ui32SampleOffset)
        : m_ui32SampleCount(ui32SampleCount), m_ui32SampleOffset(ui32SampleOffset)
    {
    }
    uint32_t m_ui32SampleCount;
    uint32_t m_ui32SampleOffset;
};

class CSampleToChunkEntry : public CListItem {
public:
    CSampleToChunkEntry(uint32_t ui32FirstChunk, uint32_t ui32SamplesPerChunk,
                        uint32_t ui32SampleDescriptionIndex)
        : m_ui32FirstChunk(ui32FirstChunk),
          m_ui32SamplesPerChunk(ui32SamplesPerChunk),
          m_ui32SampleDescriptionIndex(ui32SampleDescriptionIndex)
    {
    }
    uint32_t m_ui32FirstChunk;
    uint32_t m_ui32SamplesPerChunk;
    uint32_t m_ui32SampleDescriptionIndex;
};

class CSampleSizeEntry : public CListItem {
public:
    explicit CSampleSizeEntry(uint32_t ui32EntrySize) : m_ui32EntrySize(ui32EntrySize) {}
    uint32_t m_ui32EntrySize;
};

class CChunkOffsetEntry : public CListItem {
public:
    explicit CChunkOffsetEntry(uint32_t ui32ChunkOffset) : m_ui32ChunkOffset(ui32ChunkOffset) {}
    uint32_t m_ui32ChunkOffset;
};

class CChunkLargeOffsetEntry : public CListItem {
public:
    explicit CChunkLargeOffsetEntry(uint64_t ui64ChunkOffset) : m_ui64ChunkOffset(ui64ChunkOffset)
    {
    }
    uint64_t m_ui64ChunkOffset;
};

class CSyncSampleEntry : public CListItem {
public:
    explicit CSyncSampleEntry(uint32_t ui32SampleNumber) : m_ui32SampleNumber(ui32SampleNumber) {}
    uint32_t m_ui32SampleNumber;
};

// ---------------------------------------------------------------------------
// Boxes

// "stbl": FindChild always answers the first child of the type.
class CSampleTableBox : public CContainerBox {
public:
    CSampleTableBox();
    explicit CSampleTableBox(const CBox& plainBox);

    // Puts pNew where pOld stands among the children and destroys pOld (the
    // writer swaps a full "stco" for a "co64" this way). MP4ErrNotAvailable
    // when pOld is not a child; the tree is unchanged then and pNew stays the
    // caller's.
    MP4Err ReplaceChild(CBox* pOld, CBox* pNew);
};

// "stsd": the sample entries, as child boxes read through the factory with
// "stsd" as their parent type.
class CSampleDescriptionBox : public CFullBox {
public:
    CSampleDescriptionBox();
    explicit CSampleDescriptionBox(const CBox& plainBox);
    ~CSampleDescriptionBox() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // The index-th child as a sample entry; MP4ErrNotAvailable also for a
    // child of a codec the factory does not know (it is no sample entry).
    MP4Err GetSampleEntry(uint32_t ui32Index, CSampleEntry** ppEntry);
    // The four-character code of the index-th child, sample entry or not.
    MP4Err GetSampleEntryType(uint32_t ui32Index, uint32_t* pui32Type);
    MP4Err AddSampleEntry(CSampleEntry* pEntry);
    // Appends a child of any kind: an entry of a codec the library does not
    // model, kept as bytes (CRawBox).
    MP4Err AddEntryBox(CBox* pBox);

    uint32_t m_ui32EntryCount = 0;
    BoxList* m_pChildren = nullptr;
};

// "stts": runs of samples with a common decode time step.
class CTimeToSampleBox : public CFullBox {
public:
    CTimeToSampleBox();
    explicit CTimeToSampleBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // MP4ErrNotAvailable past the table; for the sample right after the last
    // one the output still receives the time at which the last sample ends.
    MP4Err GetDecodeTime(uint32_t ui32Sample, uint64_t* pui64Time);
    // The decode time step from the sample to the next one; for the last
    // sample, its own duration as stored.
    MP4Err GetSampleDelta(uint32_t ui32Sample, uint32_t* pui32Delta);
    MP4Err AddDecodeTime(uint32_t ui32Sample, uint64_t ui64DecodeTime);
    // Once, after the last sample: it lasts ui32LastDelta, or with 0 as long
    // as the one before it.
    MP4Err CloseDecodeTimes(uint32_t ui32LastDelta = 0);
    // Writing by steps instead of times: every sample brings its own step,
    // 0 included, and the last one's is kept as given. A table is written by
    // times or by steps, not both.
    MP4Err AddSampleDelta(uint32_t ui32Sample, uint32_t ui32Delta);
    MP4Err CloseSampleDeltas();

    uint32_t m_ui32EntryCount = 0;
    CIndexedList m_entries{100};
    // Read: first sample, its decode time and the entry of the last lookup.
    // Write: the next sample number and the decode time of the last sample.
    uint32_t m_ui32CursorSample = 1;
    uint64_t m_ui64CursorTime = 0;
    uint32_t m_ui32CursorEntry = 1;
    uint32_t m_bClosed = 0;

private:
    // One more sample of the step: the last run takes it when its step is
    // the same, otherwise a new run starts.
    MP4Err AppendDelta(uint32_t ui32Delta);
};

// "ctts": runs of samples with a common composition offset. Version 1 offsets
// are signed.
class CCompositionOffsetBox : public CFullBox {
public:
    CCompositionOffsetBox();
    explicit CCompositionOffsetBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // The offset field as stored.
    MP4Err GetCompositionOffset(uint32_t ui32Sample, uint32_t* pui32Offset);
    // The offset with its sign: version 1 stores signed offsets, version 0
    // unsigned ones.
    MP4Err GetSignedCompositionOffset(uint32_t ui32Sample, int64_t* pi64Offset);
    MP4Err AddCompositionOffset(uint32_t ui32Sample, uint32_t ui32Offset);

    uint32_t m_ui32EntryCount = 0;
    CIndexedList m_entries{100};
    uint32_t m_ui32CursorSample = 1;
    uint32_t m_ui32CursorEntry = 1;
};

// "stsc": runs of chunks with a common number of samples per chunk.
class CSampleToChunkBox : public CFullBox {
public:
    CSampleToChunkBox();
    explicit CSampleToChunkBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // Leaves the cursor on the entry of the chunk found, where the following
    // GetFirstSampleOfChunk for that chunk starts. *pui32Following, when
    // asked for, receives how many samples of the chunk, this one included,
    // the entry gives from the sample on.
    MP4Err GetChunkForSample(uint32_t ui32Sample, uint32_t* pui32Chunk,
                             uint32_t* pui32Following = nullptr);
    MP4Err GetFirstSampleOfChunk(uint32_t ui32Chunk, uint32_t* pui32Sample);
    // The sample description index of the chunk that holds the sample.
    MP4Err GetDescriptionIndexForSample(uint32_t ui32Sample, uint32_t* pui32Index);
    MP4Err AddChunk(uint32_t ui32Chunk, uint32_t ui32SamplesPerChunk,
                    uint32_t ui32SampleDescriptionIndex);

    uint32_t m_ui32EntryCount = 0;
    CIndexedList m_entries{100};
    // Read: entry, its first chunk and first sample of the last lookup.
    // Write: m_ui32CursorChunk is the next chunk number.
    uint32_t m_ui32CursorEntry = 1;
    uint32_t m_ui32CursorChunk = 1;
    uint32_t m_ui32CursorSample = 1;
};

// "stsz": one common size, or one size per sample. A new table stays compact
// while every size is the same.
class CSampleSizeBox : public CFullBox {
public:
    CSampleSizeBox();
    explicit CSampleSizeBox(const CBox& plainBox);
    ~CSampleSizeBox() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err GetSampleSize(uint32_t ui32Sample, uint32_t* pui32Size);
    // Sum of the sizes of samples ui32First to ui32Next - 1 (0 when they are
    // equal): the offset of sample ui32Next inside a chunk that starts with
    // ui32First. Extending the previous sum by a sample costs one lookup.
    MP4Err GetSizeSum(uint32_t ui32First, uint32_t ui32Next, uint64_t* pui64Sum);
    // A size of 0 is refused unless bEmptyAllowed (a copy keeps the empty
    // samples of its input); such a sample is always an entry of the table.
    MP4Err AddSampleSize(uint32_t ui32Sample, uint32_t ui32Size, bool bEmptyAllowed = false);

    uint32_t m_ui32SampleCount = 0;
    uint32_t m_ui32SampleSize = 0;
    CIndexedList m_entries{100};

private:
    // Samples between two running totals of the sizes.
    static const uint32_t kTotalStride = 64;

    MP4Err ExpandToEntries();
    MP4Err SumBefore(uint32_t ui32Sample, uint64_t* pui64Sum);

    uint32_t m_ui32SumFirst = 0;
    uint32_t m_ui32SumNext = 0;
    uint64_t m_ui64Sum = 0;
    // Total i is the sum of the first i * kTotalStride sizes; m_ui32TotalCount
    // of them are built, in room for m_ui32TotalRoom.
    uint64_t* m_pTotals = nullptr;
    uint32_t m_ui32TotalCount = 0;
    uint32_t m_ui32TotalRoom = 0;
};

// "stco": 32-bit chunk offsets.
class CChunkOffsetBox : public CFullBox {
public:
    CChunkOffsetBox();
    explicit CChunkOffsetBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err GetChunkOffset(uint32_t ui32Chunk, uint32_t* pui32Offset);
    MP4Err AddChunkOffset(uint32_t ui32Chunk, uint32_t ui32Offset);
    // Whether every offset moved by the distance still fits 32 bits (and
    // not below 0), and the move itself (the media data moved in the file).
    MP4Err FitsShift(int64_t i64Distance, bool* pbFits);
    MP4Err Shift(int64_t i64Distance);

    uint32_t m_ui32EntryCount = 0;
    CIndexedList m_entries{100};
};

// "co64": 64-bit chunk offsets. The writer turns its "stco" into one when an
// offset no longer fits 32 bits.
class CChunkLargeOffsetBox : public CFullBox {
public:
    CChunkLargeOffsetBox();
    explicit CChunkLargeOffsetBox(const CBox& plainBox);

    // A new "co64" holding the offsets of pChunkOffsets; the caller owns it.
    static MP4Err CreateFrom(CChunkOffsetBox* pChunkOffsets, CChunkLargeOffsetBox** ppBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err GetChunkOffset(uint32_t ui32Chunk, uint64_t* pui64Offset);
    MP4Err AddChunkOffset(uint32_t ui32Chunk, uint64_t ui64Offset);
    MP4Err Shift(int64_t i64Distance);

    uint32_t m_ui32EntryCount = 0;
    CIndexedList m_entries{100};
};

// "stss": the sync samples; a track without it has only sync samples.
class CSyncSampleBox : public CFullBox {
public:
    CSyncSampleBox();
    explicit CSyncSampleBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // The nearest sync sample at or before the sample.
    MP4Err GetSyncSample(uint32_t ui32Sample, uint32_t* pui32SyncSample);
    MP4Err AddSyncSample(uint32_t ui32Sample);

    uint32_t m_ui32EntryCount = 0;
    CIndexedList m_entries{100};

private:
    bool IsOrdered();
    MP4Err FindOrdered(uint32_t ui32Sample, uint32_t* pui32SyncSample);

    // Where the last lookup stopped (0: none yet), and the sample it asked
    // for, so that asking for the samples in order does not rescan.
    uint32_t m_ui32CursorEntry = 0;
    uint32_t m_ui32CursorSample = 0;
    // How many entries are known to be in order, and the last of them.
    uint32_t m_ui32OrderChecked = 0;
    uint32_t m_ui32LastChecked = 0;
    uint32_t m_bOrdered = 1;
};

#endif
