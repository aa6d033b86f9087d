// The CMAF segments of one track of a file being read, as HLS and DASH
// packages carry them: the init segment, media segments of the samples
// between two sample numbers (through the fragment writer), and the segment
// index of a file that holds all of a track's segments. The track object's
// WriteInitSegment, WriteMediaSegment and WriteSegmentIndex hand them out;
// a packager that writes files and a server that answers requests use the
// same operations, so both give the same bytes.
#ifndef MP4KIT_SEGMENTWRITER_H
#define MP4KIT_SEGMENTWRITER_H

#include <stdint.h>

#include "../interface/Mp4Types.h"
#include "../storage/Storage.h"
#include "FragmentWriter.h"

class CMp4FileImpl;
class CMp4TrackImpl;

// What a segment is written into: memory that grows as it is written, the
// caller's buffer, or nothing at all, where only the size counts. The
// places the fragment writer skips (the samples' bytes, left out) are
// noted, for the samples to be read straight into them.
class CSegmentStorage : public CMemoryStorage {
public:
    enum Mode { CountOnly, Grow, Caller };
    explicit CSegmentStorage(Mode iMode, uint8_t* pBuffer = nullptr, uint32_t ui32Capacity = 0)
        : m_iMode(iMode), m_pCaller(pBuffer), m_ui32Capacity(ui32Capacity)
    {
    }

    MP4Err Tell(uint64_t* pui64Position) override;
    MP4Err Seek(uint64_t ui64Position) override;
    // A place left for bytes that come later (a hole of that many).
    MP4Err Skip(uint64_t ui64Count) override;
    MP4Err WriteUInt64(uint64_t ui64Value) override;
    MP4Err WriteUInt32(uint32_t ui32Value) override;
    MP4Err WriteUInt24(uint32_t ui32Value) override;
    MP4Err WriteUInt16(uint16_t ui16Value) override;
    MP4Err WriteUInt8(uint8_t ui8Value) override;
    MP4Err WriteInt64(int64_t i64Value) override;
    MP4Err WriteInt32(int32_t i32Value) override;
    MP4Err WriteInt24(int32_t i32Value) override;
    MP4Err WriteInt16(int16_t i16Value) override;
    MP4Err WriteInt8(int8_t i8Value) override;
    MP4Err WriteBytes(const void* pBuffer, uint32_t ui32Length) override;
    MP4Err WriteBytes32(const void* pBuffer, uint32_t ui32Length) override;

    uint64_t Size() const { return m_ui64Size; }
    bool KeepsBytes() const { return m_iMode != CountOnly; }
    // Where the bytes are (null when only counted).
    uint8_t* Data();
    // The holes, in order: offset and length.
    struct Hole {
        uint64_t ui64Offset;
        uint32_t ui32Length;
    };
    const CGrowableArray<Hole>& Holes() const { return m_holes; }

private:
    MP4Err Put(uint64_t ui64Value, uint32_t ui32Width);
    // Room for ui32Count more bytes; where they go, or null when counting.
    MP4Err Extend(uint32_t ui32Count, uint8_t** ppAt);

    Mode m_iMode;
    uint8_t* m_pCaller;
    uint32_t m_ui32Capacity;
    uint64_t m_ui64Size = 0;
    CGrowableArray<uint8_t> m_bytes;
    CGrowableArray<Hole> m_holes;
};

// Every operation takes the input's movie time scale, in which its edit
// list is timed.

// "ftyp" (major brand "cmfc", compatible "iso6" and "cmfc") and "moov": the
// movie header in the input's time scale, the track alone (its headers,
// edit list and sample descriptions; empty sample tables and durations,
// no references to tracks it no longer has) and "mvex" with its "trex" and
// the track's duration in "mehd".
MP4Err WriteInitSegment(CMp4TrackImpl* pTrack, uint32_t ui32MovieTimeScale, CStorage* pStorage);

// Samples ui32First to ui32Last as movie fragments numbered from
// ui32SequenceNumber: one, or with ui32FragmentDuration (milliseconds) a
// new one at each sync sample at least that long after a fragment's start.
// The first fragment's "tfdt" is the first sample's decode time as the
// track stores it. The boxes are made first, the samples then read from
// the file (pFile, the track's) straight into the media data, runs of
// samples that lie back to back with one read each; a storage that only
// counts reads none.
MP4Err WriteMediaSegment(CMp4TrackImpl* pTrack, CMp4FileImpl* pFile, uint32_t ui32MovieTimeScale,
                         uint32_t ui32First, uint32_t ui32Last, uint32_t ui32SequenceNumber,
                         uint32_t ui32FragmentDuration, CSegmentStorage* pStorage);

// The "sidx" in front of a track's segments, which start at the sample
// numbers given (each ends where the next starts, the last with the
// track), written as WriteMediaSegment writes them numbered 1, 2, ...:
// one reference per segment with its size, duration and start.
MP4Err WriteSegmentIndex(CMp4TrackImpl* pTrack, CMp4FileImpl* pFile, uint32_t ui32MovieTimeScale,
                         const uint32_t* pui32Starts, uint32_t ui32Count,
                         uint32_t ui32FragmentDuration, CStorage* pStorage);

// Hands out what a segment storage holds as the track's operations do:
// into the file named (created or replaced), or into the caller's buffer
// (*pui32Size first; MP4ErrBufferTooSmall when the buffer is null or
// shorter; nothing to copy when the storage wrote into it).
MP4Err DeliverSegment(CSegmentStorage& storage, const char* pszPath, uint32_t ui32BufferSize,
                      uint32_t* pui32Size, uint8_t* pBuffer);

#endif
