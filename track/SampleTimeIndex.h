// CSampleTimeIndex: the decode and composition times of a track's samples.
// Read mode: built once from "stts" and "ctts" when a track is opened, it
// answers the track's time questions. Write mode: it keeps no table; it checks
// each written sample's times and feeds them to "stts" and, once composition
// offsets appear, to a "ctts" that it creates and hands to the track.
// The index owns its entries, never the boxes.
#ifndef MP4KIT_SAMPLETIMEINDEX_H
#define MP4KIT_SAMPLETIMEINDEX_H

#include <stdint.h>

#include "../interface/Mp4Types.h"

class CTimeToSampleBox;
class CCompositionOffsetBox;

// The times of one sample in the media time scale, time offset included.
struct CSampleTimeEntry {
    uint64_t m_ui64DecodeTime;
    uint64_t m_ui64CompositionTime;
};

class CSampleTimeIndex {
public:
    CSampleTimeIndex();
    ~CSampleTimeIndex();
    CSampleTimeIndex(const CSampleTimeIndex&) = delete;
    CSampleTimeIndex& operator=(const CSampleTimeIndex&) = delete;

    // Read mode. Builds at most ui32MaxSamples entries (the samples that
    // "stsz" describes), whatever "stts" claims.
    MP4Err Build(CTimeToSampleBox* pTimeToSample, CCompositionOffsetBox* pCompositionOffsets,
                 uint64_t ui64TimeOffset, uint32_t ui32MaxSamples = UINT32_MAX);
    // Read mode: one more sample after those built (a sample of a movie
    // fragment), with its times as they are, offset included. Decode times
    // must not run backwards. The table grows by half its size when full;
    // Compact gives back the room left once the last sample is in.
    MP4Err AppendTime(uint64_t ui64DecodeTime, uint64_t ui64CompositionTime);
    MP4Err Compact();
    // Read mode: the decode time at which the built samples end (the last
    // one's time plus its step), without the time offset.
    uint64_t GetEndTime() const { return m_ui64EndTime; }
    MP4Err GetSampleTimes(uint32_t ui32Sample, uint64_t* pui64DecodeTime,
                          uint64_t* pui64CompositionTime);
    // The last sample whose decode time is not after the time (0 when the
    // first one starts later); MP4ErrNotAvailable after the last sample.
    MP4Err FindByDecodeTime(uint64_t ui64Time, uint32_t* pui32Sample);
    // The sample with the latest composition time not after the time, among
    // the samples up to the second one composed after it.
    MP4Err FindByCompositionTime(uint64_t ui64Time, uint32_t* pui32Sample);

    // Write mode. ppCompositionOffsets is the track's "ctts" slot, where a
    // "ctts" created here is stored (the track puts it into the tree).
    MP4Err BeginWriting(CTimeToSampleBox* pTimeToSample,
                        CCompositionOffsetBox** ppCompositionOffsets);
    // Checks every condition before it changes a table, so a refused sample
    // leaves the tables as they were.
    MP4Err AppendSample(uint32_t ui32Sample, uint64_t ui64DecodeTime, uint64_t ui64CompositionTime);
    // The other way of writing: each sample by its duration and its signed
    // composition offset, decode times starting at 0. A negative offset
    // makes "ctts" version 1; offsets that neither 32-bit form can hold
    // together are MP4ErrTimeOrder. A track is written by times or by
    // durations, not both (MP4ErrInvalidState). *pui64DecodeTime receives
    // the sample's decode time.
    MP4Err AppendSampleDuration(uint32_t ui32Sample, uint32_t ui32Duration,
                                int64_t i64CompositionOffset, uint64_t* pui64DecodeTime);
    // Before the first sample: the decode time at which the samples written
    // by durations start, instead of 0.
    MP4Err SetStartTime(uint64_t ui64DecodeTime);
    MP4Err EndWriting();
    // How long the last sample written lasts, instead of the step before it
    // (a track that ends with other media); before EndWriting.
    MP4Err SetLastSampleDuration(uint32_t ui32Duration);
    bool HasLastSampleDuration() const { return m_ui32LastDuration != 0; }

    MP4Err GetSampleCount(uint32_t* pui32Count);
    MP4Err GetLastSampleTime(uint64_t* pui64DecodeTime, uint32_t* pui32Duration);

private:
    // Composition times are searched through the running maximum of each
    // block of samples, which only grows; kBlockSamples is its granularity.
    static const uint32_t kBlockSamples = 64;

    MP4Err Reserve(uint32_t ui32Count);
    // Room for ui32Capacity samples, keeping those held (no more than that).
    MP4Err Resize(uint32_t ui32Capacity);
    // The first offset that differs from 0 creates "ctts", with offset 0 for
    // every sample before it: *ppCreated, for the caller to install once the
    // sample is in; null otherwise.
    MP4Err NewOffsetsBox(uint32_t ui32Sample, bool bNonZero, CCompositionOffsetBox** ppCreated);
    uint32_t FirstComposedAfter(uint64_t ui64Time, uint64_t* pui64MaxBefore) const;
    uint32_t FirstReaching(uint64_t ui64Time) const;

    uint32_t m_ui32Count = 0;
    uint32_t m_ui32Capacity = 0;
    CSampleTimeEntry* m_pEntries = nullptr;
    // Per block, the greatest composition time of the samples up to its end.
    uint64_t* m_pBlockMaxima = nullptr;
    uint32_t m_ui32Cursor = 1;
    uint32_t m_bWriteMode = 0;
    uint64_t m_ui64TimeOffset = 0;
    uint64_t m_ui64EndTime = 0;
    uint64_t m_ui64LastDecodeTime = 0;
    uint32_t m_ui32LastDelta = 0;
    // How the samples are written: by times, by durations, or not yet.
    enum WriteKind { WriteKindNone, WriteKindTimes, WriteKindDurations };
    WriteKind m_iWriteKind = WriteKindNone;
    uint64_t m_ui64NextDecodeTime = 0;
    int64_t m_i64LeastOffset = 0;
    int64_t m_i64GreatestOffset = 0;
    uint32_t m_ui32LastDuration = 0;
    CTimeToSampleBox* m_pTimeToSampleBox = nullptr;
    CCompositionOffsetBox** m_ppCompositionOffsetBox = nullptr;
};

#endif
