/*
 * Collects samples per track in memory and writes them to a storage as movie fragments, each an
 * optional "sidx", a "moof" and an "mdat". Tracks are added first; AddSample then takes samples
 * either with their own duration or with timestamps, in which case each one is held until the next
 * shows how long it lasts. CutBefore decides, mostly by the leading track, when the samples
 * gathered so far go out through WriteFragment, which covers all tracks at once. BuildFragment and
 * BuildTrackFragment shape the boxes and note random access points along the way. Finish ends the
 * tracks, writes what is left and, if asked, appends the "mfra" index built from those points.
 */
#include "FragmentWriter.h"

#include "../boxes/FragmentBoxes.h"
#include "../storage/Storage.h"

namespace {

// Sample flags as players read them: a sync sample depends on no other; any
// other sample depends on others and is no sync sample.
constexpr uint32_t kSyncFlags = 0x02000000;
constexpr uint32_t kNonSyncFlags = 0x01000000 | kSampleIsNonSync;

// A traf whose sync samples are at most one in this many keeps them as the
// first samples of runs of their own; with more, every sample says its flags.
constexpr uint32_t kSamplesPerOwnRun = 8;

// "sidx": starts with a SAP of type 1 (the first sample in decode order is
// the first presented, as at a closed GOP's start).
constexpr uint32_t kStartsWithSap = 0x90000000;

// Callers never delete the new box themselves: it is reached and freed through its parent, so
// *ppBox is only good while the parent lives.
template <class T>
MP4Err AddChild(CContainerBox* pParent, T** ppBox)
{
    return AddNewChild(pParent, ppBox);
}

// The fewest whole bytes that hold the value, from 1 to 4: 0 gives 1, 255 gives 1, 256 gives 2,
// 70000 gives 3.
uint32_t BytesFor(uint32_t ui32Value)
{
    return ui32Value <= 0xFF ? 1 : ui32Value <= 0xFFFF ? 2 : ui32Value <= 0xFFFFFF ? 3 : 4;
}

}  // namespace

// The duration comes in milliseconds and is kept in microseconds, the unit in which tracks of
// different time scales are compared. The multiplication is done in 64 bits, so no 32-bit duration
// overflows it. The destructor leaves the storage alone.
CFragmentWriter::CFragmentWriter(CStorage* pStorage, uint32_t ui32FragmentDuration,
                                 uint32_t ui32Flags)
    : m_pStorage(pStorage),
      m_ui64TargetMicroseconds(uint64_t(ui32FragmentDuration) * 1000),
      m_ui32Flags(ui32Flags)
{
}

CFragmentWriter::~CFragmentWriter()
{
    for (uint32_t i = 0; i < m_tracks.Count(); ++i) {
        delete m_tracks[i];
    }
}

// Track IDs must be non-zero and unique, since every later call finds its track by ID.
// ui64StartTime is the decode time of the first sample when samples come by duration; with
// timestamps, the first sample brings its own.
MP4Err CFragmentWriter::AddTrack(uint32_t ui32TrackId, uint32_t ui32TimeScale, bool bVideo,
                                 uint64_t ui64StartTime)
{
    if (ui32TrackId == 0 || FindTrack(ui32TrackId) != nullptr) {
        return MP4ErrInvalidParameter;
    }
    Track* pTrack = new (std::nothrow) Track();
    if (pTrack == nullptr) {
        return MP4ErrOutOfMemory;
    }
    pTrack->ui32TrackId = ui32TrackId;
    pTrack->ui32TimeScale = ui32TimeScale;
    pTrack->bVideo = bVideo;
    pTrack->ui64NextDecodeTime = ui64StartTime;
    MP4Err err = m_tracks.Append(&pTrack, 1);
    if (err != MP4ErrNone) {
        // The array owns a track only once the append has worked, so here it still has to be
        // freed.
        delete pTrack;
        return err;
    }
    // The first video track leads; without video, the first track.
    if (bVideo && !m_tracks[m_ui32Leading]->bVideo) {
        // With audio added first and video second, index 0 leads until the video arrives and index
        // 1 from then on. A second video track changes nothing, as the leader is video already.
        m_ui32Leading = m_tracks.Count() - 1;
    }
    return MP4ErrNone;
}

// The flags BuildTrackFragment takes for granted as the track's "trex" default: it writes no flags
// when a fragment's usual ones equal these. The "trex" has to carry this same value, and the two
// choices must be changed together.
uint32_t CFragmentWriter::DefaultFlags(uint32_t ui32TrackId) const
{
    const Track* pTrack = FindTrack(ui32TrackId);
    return pTrack != nullptr && pTrack->bVideo ? kNonSyncFlags : kSyncFlags;
}

CFragmentWriter::Track* CFragmentWriter::FindTrack(uint32_t ui32TrackId) const
{
    for (uint32_t i = 0; i < m_tracks.Count(); ++i) {
        if (m_tracks[i]->ui32TrackId == ui32TrackId) {
            return m_tracks[i];
        }
    }
    return nullptr;
}

// Whole seconds and the remainder are converted apart, because time * 1000000 could overflow 64
// bits for a large time. At a time scale of 90000, 135000 gives 1 * 1000000 + 45000 * 1000000 /
// 90000 = 1500000. A time scale of 0 gives 0 instead of a division by zero.
uint64_t CFragmentWriter::Microseconds(const Track& track, uint64_t ui64Time) const
{
    if (track.ui32TimeScale == 0) {
        return 0;
    }
    return ui64Time / track.ui32TimeScale * 1000000 +
           ui64Time % track.ui32TimeScale * 1000000 / track.ui32TimeScale;
}

// Held samples do not count: they have no duration yet and belong to no fragment until CommitHeld.
bool CFragmentWriter::HasSamples() const
{
    for (uint32_t i = 0; i < m_tracks.Count(); ++i) {
        if (m_tracks[i]->samples.Count() > 0) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Samples in

// Every condition is checked before anything changes: a refused sample
// leaves the fragment as it was.
MP4Err CFragmentWriter::AddSample(uint32_t ui32TrackId, const CFragmentSampleIn& in)
{
    // Null bytes are accepted only when the samples are left out of the output; the size is needed
    // even then, for the tables and offsets.
    Track* pTrack = FindTrack(ui32TrackId);
    if (pTrack == nullptr || (in.pBytes == nullptr && !m_bSamplesLeftOut) || in.ui32Size == 0) {
        return MP4ErrInvalidParameter;
    }
    // The first sample of a track settles whether it is timed by duration or by timestamps. Mixing
    // the two is refused, because a held sample would never learn its duration from one without a
    // timestamp.
    if (pTrack->bEnded || (pTrack->bStarted && pTrack->bByDuration != in.bByDuration)) {
        return MP4ErrInvalidState;
    }
    Sample sample = {};
    sample.ui32Size = in.ui32Size;
    sample.ui32Flags = in.bSync ? kSyncFlags : kNonSyncFlags;
    uint32_t ui32HeldDuration = 0;
    if (in.bByDuration) {
        // Run offsets are 32 bits, signed (version 1) where one is negative.
        if (in.i64CompositionOffset < INT32_MIN || in.i64CompositionOffset > INT32_MAX) {
            return MP4ErrTimeOrder;
        }
        // By duration, decode times are a running sum: each sample starts where the one before it
        // ended.
        sample.ui64DecodeTime = pTrack->ui64NextDecodeTime;
        sample.ui32Duration = in.ui32Duration;
        sample.i32CompositionOffset = int32_t(in.i64CompositionOffset);
        if (in.ui32Duration > UINT64_MAX - sample.ui64DecodeTime) {
            return MP4ErrTimeOrder;
        }
    } else {
        // With timestamps, a composition time before the decode time is refused, so negative
        // offsets come only from samples timed by duration.
        if (in.ui64CompositionTime < in.ui64DecodeTime ||
            in.ui64CompositionTime - in.ui64DecodeTime > INT32_MAX) {
            return MP4ErrTimeOrder;
        }
        if (pTrack->bHeld) {
            uint64_t ui64Previous = pTrack->heldSample.ui64DecodeTime;
            // The step to this sample becomes the held one's duration, so it must be above zero
            // and fit 32 bits. Decode times of 3000 and then 6000 give the held sample a duration
            // of 3000.
            if (in.ui64DecodeTime <= ui64Previous ||
                in.ui64DecodeTime - ui64Previous > UINT32_MAX) {
                return MP4ErrTimeOrder;
            }
            ui32HeldDuration = uint32_t(in.ui64DecodeTime - ui64Previous);
        } else if (pTrack->bStarted && in.ui64DecodeTime < pTrack->ui64NextDecodeTime) {
            // Nothing is held although the track has started: Flush has committed its last sample
            // with an assumed duration. The new sample may not start before that assumed end.
            return MP4ErrTimeOrder;
        }
        sample.ui64DecodeTime = in.ui64DecodeTime;
        sample.i32CompositionOffset = int32_t(in.ui64CompositionTime - in.ui64DecodeTime);
    }

    // The sample before this one of the track lasts until this one starts.
    if (pTrack->bHeld) {
        MP4_RETURN_IF_FAILED(CommitHeld(pTrack, ui32HeldDuration));
    }
    // The held sample is committed before the cut is considered, so it goes out with the fragment
    // it belongs to, and the new sample can be the first of the next one.
    MP4_RETURN_IF_FAILED(CutBefore(pTrack, sample.ui64DecodeTime, in.bSync));
    pTrack->bStarted = true;
    pTrack->bByDuration = in.bByDuration;
    // CutBefore uses this to tell whether the leading track has fallen behind the others.
    pTrack->ui64LastSeen = Microseconds(*pTrack, sample.ui64DecodeTime);
    if (in.bByDuration) {
        // The duration is known already, so the sample joins the fragment at once and is never
        // held.
        MP4_RETURN_IF_FAILED(Commit(pTrack, in.pBytes, sample, in.ui32DescriptionIndex));
        pTrack->ui64NextDecodeTime = sample.ui64DecodeTime + sample.ui32Duration;
        return MP4ErrNone;
    }
    // The bytes wait in a buffer of their own, apart from those of the fragment, so a fragment
    // written in the meantime does not take them along.
    pTrack->held.Clear();
    if (!m_bSamplesLeftOut) {
        MP4_RETURN_IF_FAILED(pTrack->held.Append(in.pBytes, in.ui32Size));
    }
    pTrack->heldSample = sample;
    pTrack->ui32HeldDescription = in.ui32DescriptionIndex;
    pTrack->bHeld = true;
    return MP4ErrNone;
}

// Used by EndTrack only; Flush goes by the last step instead. Zero is refused because it stands
// for "not told".
MP4Err CFragmentWriter::SetLastSampleDuration(uint32_t ui32TrackId, uint32_t ui32Duration)
{
    Track* pTrack = FindTrack(ui32TrackId);
    if (pTrack == nullptr || ui32Duration == 0) {
        return MP4ErrInvalidParameter;
    }
    pTrack->ui32LastDuration = ui32Duration;
    return MP4ErrNone;
}

// Does nothing for a track without a held sample, so callers need not check first. The sample
// counts as held until Commit has succeeded; its duration is then remembered as the guess for a
// last sample.
MP4Err CFragmentWriter::CommitHeld(Track* pTrack, uint32_t ui32Duration)
{
    if (!pTrack->bHeld) {
        return MP4ErrNone;
    }
    Sample sample = pTrack->heldSample;
    sample.ui32Duration = ui32Duration;
    MP4_RETURN_IF_FAILED(Commit(pTrack, pTrack->held.Items(), sample, pTrack->ui32HeldDescription));
    pTrack->bHeld = false;
    pTrack->ui32LastDelta = ui32Duration;
    pTrack->ui64NextDecodeTime = sample.ui64DecodeTime + ui32Duration;
    return MP4ErrNone;
}

MP4Err CFragmentWriter::Commit(Track* pTrack, const uint8_t* pBytes, const Sample& sample,
                               uint32_t ui32Description)
{
    // A traf has one sample description: another one starts a fragment.
    if (pTrack->samples.Count() > 0 && ui32Description != pTrack->ui32DescriptionIndex) {
        // This writes the samples of all tracks, not just this one's, and may make a fragment
        // shorter than the target. The new fragment's time starts at the sample that forced it.
        MP4_RETURN_IF_FAILED(WriteFragment());
        m_ui64FragmentStart = Microseconds(*pTrack, sample.ui64DecodeTime);
    }
    // Remembered so that the bytes can be cut back if the sample table cannot grow.
    uint32_t ui32Bytes = pTrack->bytes.Count();
    if (m_bSamplesLeftOut) {
        // Only the total is kept for samples left out. It stays within 32 bits, and WriteFragment
        // later skips that many bytes in the storage.
        if (sample.ui32Size > UINT32_MAX - pTrack->ui32LeftOutBytes) {
            return MP4ErrOutOfMemory;
        }
    } else {
        MP4_RETURN_IF_FAILED(pTrack->bytes.Append(pBytes, sample.ui32Size));
    }
    MP4Err err = pTrack->samples.Append(&sample, 1);
    if (err != MP4ErrNone) {
        // The table and the bytes stay in step.
        pTrack->bytes.Truncate(ui32Bytes);
        return err;
    }
    if (m_bSamplesLeftOut) {
        pTrack->ui32LeftOutBytes += sample.ui32Size;
    }
    pTrack->ui32DescriptionIndex = ui32Description;
    // Two rules rest on this: where the leading track may cut, and whether a video track's first
    // fragment can be written.
    if (sample.ui32Flags == kSyncFlags) {
        pTrack->bSyncInFragment = true;
    }
    return MP4ErrNone;
}

// A fragment ends at the first sync sample of the leading track once it
// lasts the target and holds one of that track's sync samples already (so
// that a track cut in the middle of a group of pictures does not give a
// first fragment without one). A track that runs on while the leading one
// stays behind by more than the target (it has ended, or starts later) ends
// fragments by its own time.
MP4Err CFragmentWriter::CutBefore(Track* pTrack, uint64_t ui64Time, bool bSync)
{
    uint64_t ui64Now = Microseconds(*pTrack, ui64Time);
    // An empty fragment is never cut. Only the first sample after the start, a Flush or a Finish
    // sets the start time here; later ones are set at the cuts.
    if (!m_bFragmentStarted || !HasSamples()) {
        if (!m_bFragmentStarted) {
            m_bFragmentStarted = true;
            m_ui64FragmentStart = ui64Now;
        }
        return MP4ErrNone;
    }
    // Tracks arrive interleaved, so a sample may lie before the fragment's start; testing that
    // first keeps the unsigned difference from wrapping to a huge value.
    if (ui64Now < m_ui64FragmentStart || ui64Now - m_ui64FragmentStart < m_ui64TargetMicroseconds) {
        return MP4ErrNone;
    }
    Track* pLeading = m_tracks[m_ui32Leading];
    bool bCut = false;
    if (pTrack == pLeading) {
        // With a target of 2 s and sync samples at 0, 1.5 and 3 s, the one at 1.5 s comes too
        // early and the one at 3 s cuts: fragments can exceed the target, as they wait for a sync
        // sample. If the leading track has no sample in the fragment yet, its first sync sample
        // past the target cuts too.
        bCut = bSync && (pLeading->bSyncInFragment || pLeading->samples.Count() == 0);
    } else {
        // With a target of 2 s and the leading track last seen at 4 s, another track cuts only
        // with a sample later than 6 s. Up to then the leading track is given the chance to cut at
        // a sync sample.
        bCut = !pLeading->bStarted || pLeading->bEnded ||
               pLeading->ui64LastSeen + m_ui64TargetMicroseconds < ui64Now;
    }
    if (!bCut) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(WriteFragment());
    m_ui64FragmentStart = ui64Now;
    return MP4ErrNone;
}

MP4Err CFragmentWriter::EndTrack(uint32_t ui32TrackId)
{
    // The last sample joins the current fragment, which stays open for the other tracks. Once
    // ended, a track refuses further samples.
    Track* pTrack = FindTrack(ui32TrackId);
    if (pTrack == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (pTrack->bEnded) {
        return MP4ErrNone;
    }
    // The last sample lasts as long as it was told, or as the step before
    // it (a single one, one tick).
    uint32_t ui32Duration = pTrack->ui32LastDuration != 0 ? pTrack->ui32LastDuration
                            : pTrack->ui32LastDelta != 0  ? pTrack->ui32LastDelta
                                                          : 1;
    MP4_RETURN_IF_FAILED(CommitHeld(pTrack, ui32Duration));
    pTrack->bEnded = true;
    return MP4ErrNone;
}

MP4Err CFragmentWriter::Flush()
{
    // Tracks stay open, so the duration given to a held sample is a guess that binds what follows.
    // Held at 9000 after a step of 3000, it ends at 12000, and a next sample at 11000 is refused.
    for (uint32_t i = 0; i < m_tracks.Count(); ++i) {
        Track* pTrack = m_tracks[i];
        if (pTrack->bHeld) {
            uint32_t ui32Duration = pTrack->ui32LastDelta != 0 ? pTrack->ui32LastDelta : 1;
            MP4_RETURN_IF_FAILED(CommitHeld(pTrack, ui32Duration));
        }
    }
    MP4_RETURN_IF_FAILED(WriteFragment());
    // The next sample sets the start time of its fragment afresh.
    m_bFragmentStarted = false;
    return MP4ErrNone;
}

MP4Err CFragmentWriter::Finish()
{
    // Tracks are ended before the last fragment is written, so that their held samples are part of
    // it. The index comes after that, when the positions of all fragments are known.
    for (uint32_t i = 0; i < m_tracks.Count(); ++i) {
        MP4_RETURN_IF_FAILED(EndTrack(m_tracks[i]->ui32TrackId));
    }
    MP4_RETURN_IF_FAILED(WriteFragment());
    m_bFragmentStarted = false;
    return (m_ui32Flags & MP4FragmentRandomAccessIndex) != 0 ? WriteIndex() : MP4ErrNone;
}

// ---------------------------------------------------------------------------
// Fragments out

MP4Err CFragmentWriter::WriteFragment()
{
    if (!HasSamples()) {
        return MP4ErrNone;
    }
    // Players start a video track at a sync sample: a first fragment
    // without one could not be played from its start.
    for (uint32_t i = 0; i < m_tracks.Count(); ++i) {
        const Track* pTrack = m_tracks[i];
        if (pTrack->bVideo && !pTrack->bHadFragment && pTrack->samples.Count() > 0 &&
            !pTrack->bSyncInFragment) {
            // Refused before anything is written or cleared: the samples are still there, and the
            // track at fault is recorded.
            m_ui32RefusedTrackId = pTrack->ui32TrackId;
            return MP4ErrInvalidValue;
        }
    }
    bool bIndex = (m_ui32Flags & MP4FragmentSegmentIndex) != 0;
    uint64_t ui64Position = 0;
    // The position is needed because the random access entries give each "moof" by its offset in
    // the storage.
    MP4_RETURN_IF_FAILED(m_pStorage->Tell(&ui64Position));
    // The segment index in front has a size of its own fields only: 44
    // bytes, 52 with 64-bit times.
    const Track* pLeading = m_tracks[m_ui32Leading];
    // The earliest composition time is searched over all samples, since with reordered pictures
    // the first one decoded need not be the first one shown.
    uint64_t ui64Earliest = 0;
    if (pLeading->samples.Count() > 0) {
        ui64Earliest = UINT64_MAX;
        for (uint32_t i = 0; i < pLeading->samples.Count(); ++i) {
            const Sample& sample = pLeading->samples[i];
            int64_t i64Offset = sample.i32CompositionOffset;
            // Adding the offset as an unsigned number wraps around and so subtracts a negative
            // one: 1000 with -300 gives 700. An offset reaching below zero, such as 100 with -300,
            // gives 0.
            uint64_t ui64Composed = i64Offset < 0 && uint64_t(-i64Offset) > sample.ui64DecodeTime
                                        ? 0
                                        : sample.ui64DecodeTime + uint64_t(i64Offset);
            ui64Earliest = ui64Composed < ui64Earliest ? ui64Composed : ui64Earliest;
        }
    } else {
        // The leading track has nothing in this fragment, so the index names the time at which it
        // goes on.
        ui64Earliest =
            pLeading->bHeld ? pLeading->heldSample.ui64DecodeTime : pLeading->ui64NextDecodeTime;
    }
    // The size has to be known before the index is built. The test for 64-bit times must stay the
    // same as the one that picks the index version below, or the recorded "moof" offsets would be
    // 8 bytes off.
    uint64_t ui64MoofOffset = ui64Position + (bIndex ? (ui64Earliest > UINT32_MAX ? 52 : 44) : 0);

    CBox* pFragment = nullptr;
    uint64_t ui64MediaDataSize = 0;
    MP4Err err = BuildFragment(ui64MoofOffset, &pFragment, &ui64MediaDataSize);
    uint64_t ui64FragmentSize = 0;
    if (err == MP4ErrNone) {
        err = pFragment->GetSize(&ui64FragmentSize);
    }
    CSegmentIndexBox index;
    if (err == MP4ErrNone && bIndex) {
        // The reference spans the "moof" and the whole "mdat"; ui64MediaDataSize includes the
        // "mdat" header already.
        uint64_t ui64Referenced = ui64FragmentSize + ui64MediaDataSize;
        index.m_ui8Version = ui64Earliest > UINT32_MAX ? 1 : 0;
        index.m_ui32ReferenceId = pLeading->ui32TrackId;
        index.m_ui32TimeScale = pLeading->ui32TimeScale;
        index.m_ui64EarliestPresentationTime = ui64Earliest;
        uint64_t ui64Duration = 0;
        for (uint32_t i = 0; i < pLeading->samples.Count(); ++i) {
            ui64Duration += pLeading->samples[i].ui32Duration;
        }
        bool bSap = pLeading->samples.Count() > 0 && pLeading->samples[0].ui32Flags == kSyncFlags;
        // A reference has 31 bits for its size and 32 for its duration; larger values are refused
        // rather than cut off.
        err = ui64Referenced > 0x7FFFFFFF ? MP4ErrBadBoxSize
              : ui64Duration > UINT32_MAX
                  ? MP4ErrTimeOrder
                  : index.AddReference(uint32_t(ui64Referenced), uint32_t(ui64Duration),
                                       bSap ? kStartsWithSap : 0);
        if (err == MP4ErrNone) {
            err = index.CalculateSize();
        }
    }
    // The boxes in front of the media go out as one piece: a "moof" of many
    // samples is many small fields.
    uint64_t ui64IndexSize = 0;
    if (err == MP4ErrNone && bIndex) {
        err = index.GetSize(&ui64IndexSize);
    }
    // Gives the same answer as the choice in BuildFragment, which had to count this header in the
    // data offsets.
    uint64_t ui64MediaHeader = ui64MediaDataSize > UINT32_MAX ? 16 : 8;
    uint64_t ui64Head = ui64IndexSize + ui64FragmentSize + ui64MediaHeader;
    if (err == MP4ErrNone && ui64Head > UINT32_MAX) {
        err = MP4ErrBadBoxSize;
    }
    if (err == MP4ErrNone) {
        // The memory storage writes straight into m_head, which therefore needs its full size
        // beforehand.
        err = m_head.SetCount(uint32_t(ui64Head));
    }
    CMemoryStorage head;
    if (err == MP4ErrNone) {
        err = head.Open(m_head.Items(), uint32_t(ui64Head), 1);
    }
    if (err == MP4ErrNone && bIndex) {
        err = index.Write(&head);
    }
    if (err == MP4ErrNone) {
        err = pFragment->Write(&head);
    }
    if (err == MP4ErrNone && ui64MediaHeader == 16) {
        // A 32-bit size of 1 announces that the real size follows the type as 64 bits.
        err = head.WriteUInt32(1);
        err = err == MP4ErrNone ? head.WriteUInt32(Mp4FourCC("mdat")) : err;
        err = err == MP4ErrNone ? head.WriteUInt64(ui64MediaDataSize) : err;
    } else if (err == MP4ErrNone) {
        err = head.WriteUInt32(uint32_t(ui64MediaDataSize));
        err = err == MP4ErrNone ? head.WriteUInt32(Mp4FourCC("mdat")) : err;
    }
    delete pFragment;
    // After a failure the storage is closed all the same, but the first error is the one reported.
    if (err == MP4ErrNone) {
        err = head.Close();
    } else {
        (void)head.Close();
    }
    MP4_RETURN_IF_FAILED(err);
    // Up to here the output storage is untouched, so an earlier error leaves it as it was, with
    // the samples still in memory.
    MP4_RETURN_IF_FAILED(m_pStorage->WriteBytes(m_head.Items(), uint32_t(ui64Head)));
    for (uint32_t i = 0; i < m_tracks.Count(); ++i) {
        Track* pTrack = m_tracks[i];
        if (m_bSamplesLeftOut && pTrack->ui32LeftOutBytes > 0) {
            // The room for the media is passed over, so that the next box lands behind it. Written
            // or skipped, the tracks must follow the order in which BuildFragment laid out the
            // runs.
            MP4_RETURN_IF_FAILED(m_pStorage->Skip(pTrack->ui32LeftOutBytes));
        } else if (pTrack->bytes.Count() > 0) {
            MP4_RETURN_IF_FAILED(
                m_pStorage->WriteBytes(pTrack->bytes.Items(), pTrack->bytes.Count()));
        }
        if (pTrack->samples.Count() > 0) {
            // From now on the track may have fragments without a sync sample.
            pTrack->bHadFragment = true;
        }
        pTrack->samples.Clear();
        pTrack->bytes.Clear();
        pTrack->ui32LeftOutBytes = 0;
        pTrack->bSyncInFragment = false;
    }
    // Counted only after everything is written, so a failed fragment does not use up its number.
    ++m_ui32SequenceNumber;
    return MP4ErrNone;
}

// The "moof" of the current fragment, sized, with every run's data offset
// set, and the size of the "mdat" that follows it. Each track's samples lie
// back to back in the media data, in the order of the tracks.
MP4Err CFragmentWriter::BuildFragment(uint64_t ui64MoofOffset, CBox** ppFragment,
                                      uint64_t* pui64MdatSize)
{
    *ppFragment = nullptr;
    CMovieFragmentBox* pFragment = new (std::nothrow) CMovieFragmentBox();
    if (pFragment == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // Two lists in step: runs[i] is a box inside the "moof", not owned here, and runStarts[i] is
    // where its samples begin in the media data. The offsets can only be filled in at the end,
    // because they depend on the size of the finished "moof".
    CGrowableArray<CTrackRunBox*> runs;
    CGrowableArray<uint64_t> runStarts;
    CMovieFragmentHeaderBox* pHeader = nullptr;
    MP4Err err = AddChild(pFragment, &pHeader);
    if (err == MP4ErrNone) {
        pHeader->m_ui32SequenceNumber = m_ui32SequenceNumber + 1;
    }
    uint64_t ui64Data = 0;
    uint32_t ui32Traf = 0;
    for (uint32_t i = 0; i < m_tracks.Count() && err == MP4ErrNone; ++i) {
        Track* pTrack = m_tracks[i];
        if (pTrack->samples.Count() == 0) {
            continue;
        }
        // The "traf" number counts from 1 and passes over tracks without samples, as those get no
        // "traf".
        err = BuildTrackFragment(pTrack, ++ui32Traf, ui64MoofOffset, pFragment, &runs, &runStarts,
                                 ui64Data);
        ui64Data += DataBytes(*pTrack);
    }
    if (err == MP4ErrNone) {
        err = pFragment->CalculateSize();
    }
    uint64_t ui64Size = 0;
    if (err == MP4ErrNone) {
        err = pFragment->GetSize(&ui64Size);
    }
    uint64_t ui64Header = ui64Data + 8 > UINT32_MAX ? 16 : 8;
    for (uint32_t i = 0; i < runs.Count() && err == MP4ErrNone; ++i) {
        // Offsets count from the first byte of the "moof". With a "moof" of 200 bytes, a header of
        // 8 and a run starting 5000 bytes into the media, the offset is 5208. Filling it in does
        // not change the size, as the runs were sized with the field present.
        uint64_t ui64Offset = ui64Size + ui64Header + runStarts[i];
        if (ui64Offset > INT32_MAX) {
            err = MP4ErrBadBoxSize;
        } else {
            runs[i]->m_i32DataOffset = int32_t(ui64Offset);
        }
    }
    if (err != MP4ErrNone) {
        delete pFragment;
        return err;
    }
    *ppFragment = pFragment;
    *pui64MdatSize = ui64Data + ui64Header;
    return MP4ErrNone;
}

// One track's "traf": "tfhd" with the defaults its samples share (those of
// "trex" left out), "tfdt", and the runs. A field goes into the runs only
// when the samples do not all share it; a sample whose flags are not the
// usual ones (a sync sample among others) starts a run of its own and says
// them as the run's first sample flags.
MP4Err CFragmentWriter::BuildTrackFragment(Track* pTrack, uint32_t ui32Traf,
                                           uint64_t ui64MoofOffset, CBox* pFragmentBox,
                                           CGrowableArray<CTrackRunBox*>* pRuns,
                                           CGrowableArray<uint64_t>* pRunStarts,
                                           uint64_t ui64DataBefore)
{
    // The cast is unchecked, so the box passed in must be a container. The track must have at
    // least one sample, because samples[0] is read below; BuildFragment skips empty tracks.
    CContainerBox* pFragment = static_cast<CContainerBox*>(pFragmentBox);
    const CGrowableArray<Sample>& samples = pTrack->samples;
    uint32_t ui32Count = samples.Count();
    bool bSameDuration = true, bSameSize = true, bOffsets = false, bNegative = false;
    uint32_t ui32SyncCount = 0;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        bSameDuration = bSameDuration && samples[i].ui32Duration == samples[0].ui32Duration;
        bSameSize = bSameSize && samples[i].ui32Size == samples[0].ui32Size;
        bOffsets = bOffsets || samples[i].i32CompositionOffset != 0;
        bNegative = bNegative || samples[i].i32CompositionOffset < 0;
        ui32SyncCount += samples[i].ui32Flags == kSyncFlags ? 1 : 0;
    }
    // The usual flags are those of the majority, non-sync on a tie. One sync sample among 48 is
    // the unusual one and gets its own run; 10 among 30 exceed 30 / 8 = 3, so every sample states
    // its flags.
    uint32_t ui32Usual = ui32SyncCount * 2 > ui32Count ? kSyncFlags : kNonSyncFlags;
    uint32_t ui32Unusual = ui32Usual == kSyncFlags ? ui32Count - ui32SyncCount : ui32SyncCount;
    bool bFlagsPerSample = ui32Unusual > 1 && ui32Unusual > ui32Count / kSamplesPerOwnRun;
    uint32_t ui32TrexFlags = pTrack->bVideo ? kNonSyncFlags : kSyncFlags;

    CTrackFragmentBox* pTraf = nullptr;
    MP4_RETURN_IF_FAILED(AddChild(pFragment, &pTraf));
    CTrackFragmentHeaderBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(AddChild(pTraf, &pHeader));
    pHeader->m_ui32Flags = CTrackFragmentHeaderBox::kDefaultBaseIsMoof;
    pHeader->m_ui32TrackId = pTrack->ui32TrackId;
    // Index 1 is left to the "trex" default, which therefore has to be 1.
    if (pTrack->ui32DescriptionIndex != 1) {
        pHeader->m_ui32Flags |= CTrackFragmentHeaderBox::kSampleDescriptionIndexPresent;
        pHeader->m_ui32SampleDescriptionIndex = pTrack->ui32DescriptionIndex;
    }
    if (bSameDuration && samples[0].ui32Duration != 0) {
        pHeader->m_ui32Flags |= CTrackFragmentHeaderBox::kDefaultSampleDurationPresent;
        pHeader->m_ui32DefaultSampleDuration = samples[0].ui32Duration;
    }
    if (bSameSize) {
        pHeader->m_ui32Flags |= CTrackFragmentHeaderBox::kDefaultSampleSizePresent;
        pHeader->m_ui32DefaultSampleSize = samples[0].ui32Size;
    }
    // Needed, for instance, for a video track whose samples are all sync samples, since its
    // default says non-sync.
    if (!bFlagsPerSample && ui32Usual != ui32TrexFlags) {
        pHeader->m_ui32Flags |= CTrackFragmentHeaderBox::kDefaultSampleFlagsPresent;
        pHeader->m_ui32DefaultSampleFlags = ui32Usual;
    }
    CTrackFragmentDecodeTimeBox* pDecodeTime = nullptr;
    MP4_RETURN_IF_FAILED(AddChild(pTraf, &pDecodeTime));
    // The later decode times of the "traf" follow from this one by adding up durations.
    pDecodeTime->m_ui64BaseMediaDecodeTime = samples[0].ui64DecodeTime;
    pDecodeTime->m_ui8Version = samples[0].ui64DecodeTime > UINT32_MAX ? 1 : 0;

    uint32_t ui32RunFlags = CTrackRunBox::kDataOffsetPresent;
    ui32RunFlags |= bSameDuration ? 0 : CTrackRunBox::kSampleDurationPresent;
    ui32RunFlags |= bSameSize ? 0 : CTrackRunBox::kSampleSizePresent;
    ui32RunFlags |= bOffsets ? CTrackRunBox::kSampleCompositionOffsetPresent : 0;
    ui32RunFlags |= bFlagsPerSample ? CTrackRunBox::kSampleFlagsPresent : 0;

    CTrackRunBox* pRun = nullptr;
    uint32_t ui32Runs = 0, ui32InRun = 0;
    uint64_t ui64Data = ui64DataBefore;
    bool bRandomAccess = false;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        const Sample& sample = samples[i];
        bool bUnusual = sample.ui32Flags != ui32Usual;
        // With sync samples at positions 0 and 24 of 48, the runs are 0 to 23 and 24 to 47. The
        // usual samples after an unusual one stay in its run, since only the first sample's flags
        // are overridden.
        if (pRun == nullptr || (bUnusual && !bFlagsPerSample)) {
            MP4_RETURN_IF_FAILED(AddChild(pTraf, &pRun));
            pRun->m_ui32Flags = ui32RunFlags;
            pRun->m_ui8Version = bNegative ? 1 : 0;
            if (bUnusual && !bFlagsPerSample) {
                pRun->m_ui32Flags |= CTrackRunBox::kFirstSampleFlagsPresent;
                pRun->m_ui32FirstSampleFlags = sample.ui32Flags;
            }
            MP4_RETURN_IF_FAILED(pRuns->Append(&pRun, 1));
            MP4_RETURN_IF_FAILED(pRunStarts->Append(&ui64Data, 1));
            ++ui32Runs;
            ui32InRun = 0;
        }
        // The casts keep the bits of a negative offset: -300 is passed as 4294966996, which a
        // version 1 run reads as -300 again.
        MP4_RETURN_IF_FAILED(pRun->AddSample(sample.ui32Duration, sample.ui32Size, sample.ui32Flags,
                                             uint32_t(int64_t(sample.i32CompositionOffset))));
        ++ui32InRun;
        ui64Data += sample.ui32Size;
        // The track's first sync sample of the fragment is where a player
        // can start in it.
        if (!bRandomAccess && sample.ui32Flags == kSyncFlags) {
            bRandomAccess = true;
            int64_t i64Offset = sample.i32CompositionOffset;
            // The run and sample numbers count from 1, as both counters have been raised already.
            // If the first sync sample opens the second run, the entry says run 2, sample 1. Its
            // time is the composition time, held at 0 like the one for the segment index.
            RandomAccess entry;
            entry.ui64Time = i64Offset < 0 && uint64_t(-i64Offset) > sample.ui64DecodeTime
                                 ? 0
                                 : sample.ui64DecodeTime + uint64_t(i64Offset);
            entry.ui64MoofOffset = ui64MoofOffset;
            entry.ui32Traf = ui32Traf;
            entry.ui32Trun = ui32Runs;
            entry.ui32Sample = ui32InRun;
            MP4_RETURN_IF_FAILED(pTrack->randomAccess.Append(&entry, 1));
        }
    }
    return MP4ErrNone;
}

// "mfra": a "tfra" per track, with the first sync sample of each of its
// fragments, and "mfro" with the size of the whole, last in the file.
MP4Err CFragmentWriter::WriteIndex()
{
    CMovieFragmentRandomAccessBox index;
    for (uint32_t i = 0; i < m_tracks.Count(); ++i) {
        const Track* pTrack = m_tracks[i];
        CTrackFragmentRandomAccessBox* pTable = nullptr;
        MP4_RETURN_IF_FAILED(AddChild(&index, &pTable));
        pTable->m_ui32TrackId = pTrack->ui32TrackId;
        // The first pass finds the largest numbers and times, because one version and one set of
        // field widths apply to all entries of a table. Starting from 1 also gives a track without
        // entries valid widths.
        uint32_t ui32Traf = 1, ui32Trun = 1, ui32Sample = 1;
        bool bLong = false;
        for (uint32_t n = 0; n < pTrack->randomAccess.Count(); ++n) {
            const RandomAccess& entry = pTrack->randomAccess[n];
            ui32Traf = entry.ui32Traf > ui32Traf ? entry.ui32Traf : ui32Traf;
            ui32Trun = entry.ui32Trun > ui32Trun ? entry.ui32Trun : ui32Trun;
            ui32Sample = entry.ui32Sample > ui32Sample ? entry.ui32Sample : ui32Sample;
            bLong = bLong || entry.ui64Time > UINT32_MAX || entry.ui64MoofOffset > UINT32_MAX;
        }
        pTable->m_ui8Version = bLong ? 1 : 0;
        // Three widths of two bits each, stored as bytes minus one. With at most 2 fragments, 3
        // runs and 300 samples the widths are 1, 1 and 2 bytes, which gives 0, 0 and 1, together
        // 1.
        pTable->m_ui32LengthSizes = ((BytesFor(ui32Traf) - 1) << 4) |
                                    ((BytesFor(ui32Trun) - 1) << 2) | (BytesFor(ui32Sample) - 1);
        for (uint32_t n = 0; n < pTrack->randomAccess.Count(); ++n) {
            const RandomAccess& entry = pTrack->randomAccess[n];
            MP4_RETURN_IF_FAILED(pTable->AddEntry(entry.ui64Time, entry.ui64MoofOffset,
                                                  entry.ui32Traf, entry.ui32Trun,
                                                  entry.ui32Sample));
        }
    }
    // Added after all tables so that it ends the file: a reader takes the size from the last four
    // bytes and steps back to the start of "mfra".
    CMovieFragmentRandomAccessOffsetBox* pOffset = nullptr;
    MP4_RETURN_IF_FAILED(AddChild(&index, &pOffset));
    MP4_RETURN_IF_FAILED(index.CalculateSize());
    uint64_t ui64Size = 0;
    MP4_RETURN_IF_FAILED(index.GetSize(&ui64Size));
    if (ui64Size > UINT32_MAX) {
        return MP4ErrBadBoxSize;
    }
    // The size can be set after the calculation because the field has a fixed width.
    pOffset->m_ui32MfraSize = uint32_t(ui64Size);
    return index.Write(m_pStorage);
}
