// The operations of CMp4TrackImpl that write a track of a fragmented file:
// its samples go to the file's fragment writer, never into its own tables,
// so a track holds nothing of the samples it has written.
#include "../file/FragmentWriter.h"
#include "../file/Mp4FileImpl.h"
#include "Mp4TrackImpl.h"
#include "SampleTimeIndex.h"

MP4Err CMp4TrackImpl::SetStartDecodeTime(uint64_t ui64DecodeTime)
{
    if (!m_bOpened) {
        return MP4ErrInvalidState;
    }
    if (!m_bWriting) {
        return MP4ErrNotAvailable;
    }
    if (m_ui32NextSampleNumber != 1 || m_pTimeIndex == nullptr) {
        return MP4ErrInvalidState;
    }
    // An ordinary file starts the track's table times there (and Close makes
    // the initial empty edit of it); a fragmented one its first fragment.
    MP4_RETURN_IF_FAILED(m_pTimeIndex->SetStartTime(ui64DecodeTime));
    m_ui64StartDecodeTime = ui64DecodeTime;
    return MP4ErrNone;
}

uint64_t CMp4TrackImpl::BeginFragments()
{
    m_pSyncSampleBox = nullptr;
    return m_ui64StartDecodeTime;
}

MP4Err CMp4TrackImpl::AddFragmentSample(const uint8_t* pSample, uint32_t ui32Size,
                                        const SampleTiming& timing, uint32_t bSync)
{
    if (m_ui32NextSampleNumber == UINT32_MAX) {
        return MP4ErrInvalidState;
    }
    // The first sample of the file sends the movie box ahead of it.
    MP4_RETURN_IF_FAILED(m_pFile->WriteHead());
    CFragmentWriter* pWriter = m_pFile->Fragments();
    if (pWriter == nullptr) {
        return MP4ErrInvalidState;
    }
    CFragmentSampleIn in;
    in.pBytes = pSample;
    in.ui32Size = ui32Size;
    in.bByDuration = timing.bByDuration;
    in.ui64DecodeTime = timing.ui64DecodeTime;
    in.ui64CompositionTime = timing.ui64CompositionTime;
    in.ui32Duration = timing.ui32Duration;
    in.i64CompositionOffset = timing.i64CompositionOffset;
    in.bSync = bSync != 0;
    in.ui32DescriptionIndex = m_ui32DescriptionIndex;
    MP4_RETURN_IF_FAILED(pWriter->AddSample(m_ui32TrackId, in));
    ++m_ui32NextSampleNumber;
    m_ui64TotalBytes += ui32Size;
    return MP4ErrNone;
}

// Its last sample joins the fragments; the movie box went out long ago, so
// nothing of the track's boxes changes.
MP4Err CMp4TrackImpl::FinishFragmentedTrack()
{
    CFragmentWriter* pWriter = m_pFile->Fragments();
    if (pWriter != nullptr) {
        MP4_RETURN_IF_FAILED(pWriter->EndTrack(m_ui32TrackId));
    }
    m_bWriting = 0;
    return MP4ErrNone;
}
