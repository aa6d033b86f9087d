// The operations of the track object for adaptive streaming (HLS, DASH).
#include <string.h>

#include <new>

#include "../file/Mp4FileImpl.h"
#include "../file/SegmentWriter.h"
#include "../storage/Storage.h"
#include "CodecParameters.h"
#include "Mp4TrackImpl.h"

// Answers questions about a track's codec and produces the pieces of an adaptive stream from it:
// an initialization segment, media segments and a segment index. The codec string is taken from
// parameters parsed out of the raw sample description. The three segment operations share one
// path: BeginSegment checks the track's state and fetches the movie time scale, a global function
// of the same name as the method writes into a CSegmentStorage, and DeliverSegment receives that
// storage with the caller's path, buffer and size pointer.
MP4Err CMp4TrackImpl::GetCodecParameters(uint32_t ui32SampleDescriptionIndex,
                                         CCodecParameters* pParameters)
{
    if (pParameters == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint32_t ui32Size = 0;
    // With no room offered, MP4ErrBufferTooSmall is the expected answer and brings the size. Plain
    // success would leave no entry to parse, so it becomes MP4ErrInvalidState.
    MP4Err err = GetSampleDescription(ui32SampleDescriptionIndex, 0, &ui32Size, nullptr);
    if (err != MP4ErrBufferTooSmall) {
        return err == MP4ErrNone ? MP4ErrInvalidState : err;
    }
    uint8_t* pEntry = new (std::nothrow) uint8_t[ui32Size];
    if (pEntry == nullptr) {
        return MP4ErrOutOfMemory;
    }
    err = GetSampleDescription(ui32SampleDescriptionIndex, ui32Size, &ui32Size, pEntry);
    if (err == MP4ErrNone) {
        // The leading :: selects the global parser; the bare name would find this member function
        // instead.
        err = ::GetCodecParameters(pEntry, ui32Size, m_iMediaType, pParameters);
    }
    // Reached whether reading or parsing failed or succeeded, so the entry is released on each
    // path after the allocation.
    delete[] pEntry;
    return err;
}

MP4Err CMp4TrackImpl::GetCodecsString(uint32_t ui32SampleDescriptionIndex, uint32_t ui32BufferSize,
                                      uint32_t* pui32Size, char* pszCodecs)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CCodecParameters parameters;
    MP4_RETURN_IF_FAILED(GetCodecParameters(ui32SampleDescriptionIndex, &parameters));
    // The terminating zero is counted: a string of 11 characters reports 12.
    uint32_t ui32Size = uint32_t(strlen(parameters.acCodecs)) + 1;
    *pui32Size = ui32Size;
    // The size is already stored here, so a call with a null buffer serves as the size query and
    // still returns MP4ErrBufferTooSmall.
    if (pszCodecs == nullptr || ui32BufferSize < ui32Size) {
        return MP4ErrBufferTooSmall;
    }
    memcpy(pszCodecs, parameters.acCodecs, ui32Size);
    return MP4ErrNone;
}

// What every segment operation does first: a track read from a file,
// somewhere for the size to go, and the movie time scale its edit list is
// timed in.
MP4Err CMp4TrackImpl::BeginSegment(const uint32_t* pui32Size, uint32_t* pui32MovieTimeScale)
{
    if (pui32Size == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    // Tested after m_bOpened, so a track that is not open reports MP4ErrInvalidState even if this
    // flag is set.
    if (m_bWriting) {
        return MP4ErrNotAvailable;
    }
    return m_pFile->GetTimeScale(pui32MovieTimeScale);
}

MP4Err CMp4TrackImpl::WriteInitSegment(const char* pszPath, uint32_t ui32BufferSize,
                                       uint32_t* pui32Size, uint8_t* pBuffer)
{
    uint32_t ui32MovieTimeScale = 0;
    MP4_RETURN_IF_FAILED(BeginSegment(pui32Size, &ui32MovieTimeScale));
    // The segment is built in full before delivery, even when the caller only wants its size.
    CSegmentStorage storage(CSegmentStorage::Grow);
    MP4_RETURN_IF_FAILED(::WriteInitSegment(this, ui32MovieTimeScale, &storage));
    return DeliverSegment(storage, pszPath, ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CMp4TrackImpl::WriteMediaSegment(uint32_t ui32FirstSample, uint32_t ui32LastSample,
                                        uint32_t ui32SequenceNumber, uint32_t ui32FragmentDuration,
                                        const char* pszPath, uint32_t ui32BufferSize,
                                        uint32_t* pui32Size, uint8_t* pBuffer)
{
    uint32_t ui32MovieTimeScale = 0;
    MP4_RETURN_IF_FAILED(BeginSegment(pui32Size, &ui32MovieTimeScale));
    // Into the caller's buffer directly; the size alone reads no sample; a
    // buffer found too small is counted again for the size.
    CSegmentStorage::Mode iMode = pszPath != nullptr   ? CSegmentStorage::Grow
                                  : pBuffer != nullptr ? CSegmentStorage::Caller
                                                       : CSegmentStorage::CountOnly;
    // A path takes precedence: with both a path and a buffer given, the mode is Grow and the
    // segment is not written straight into the buffer.
    CSegmentStorage storage(iMode, pBuffer, ui32BufferSize);
    MP4Err err =
        ::WriteMediaSegment(this, m_pFile, ui32MovieTimeScale, ui32FirstSample, ui32LastSample,
                            ui32SequenceNumber, ui32FragmentDuration, &storage);
    // Only the Caller mode is retried; the same error from another mode is returned as it stands.
    if (err == MP4ErrBufferTooSmall && iMode == CSegmentStorage::Caller) {
        CSegmentStorage counted(CSegmentStorage::CountOnly);
        // The arguments must match the first pass, or the size counted would belong to a different
        // segment.
        MP4_RETURN_IF_FAILED(::WriteMediaSegment(this, m_pFile, ui32MovieTimeScale, ui32FirstSample,
                                                 ui32LastSample, ui32SequenceNumber,
                                                 ui32FragmentDuration, &counted));
        // Path and buffer are withheld, since this storage only counted and has no bytes to hand
        // over.
        return DeliverSegment(counted, nullptr, 0, pui32Size, nullptr);
    }
    MP4_RETURN_IF_FAILED(err);
    return DeliverSegment(storage, pszPath, ui32BufferSize, pui32Size, pBuffer);
}

MP4Err CMp4TrackImpl::WriteSegmentIndex(const uint32_t* pui32FirstSamples,
                                        uint32_t ui32SegmentCount, uint32_t ui32FragmentDuration,
                                        const char* pszPath, uint32_t ui32BufferSize,
                                        uint32_t* pui32Size, uint8_t* pBuffer)
{
    uint32_t ui32MovieTimeScale = 0;
    MP4_RETURN_IF_FAILED(BeginSegment(pui32Size, &ui32MovieTimeScale));
    CSegmentStorage storage(CSegmentStorage::Grow);
    // The array of first samples and its count are passed on unchecked; this method tests neither.
    MP4_RETURN_IF_FAILED(::WriteSegmentIndex(this, m_pFile, ui32MovieTimeScale, pui32FirstSamples,
                                             ui32SegmentCount, ui32FragmentDuration, &storage));
    return DeliverSegment(storage, pszPath, ui32BufferSize, pui32Size, pBuffer);
}
