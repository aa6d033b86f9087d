/*
 * Flattens the movie fragments of a file into one table of samples for a single track: where each
 * lies, its size, flags, description index, and decode and composition times. Build walks the
 * boxes twice along the same path, from moof to traf to trun, first to count and then to fill
 * arrays of that exact size. A Walk carries the sample count and the decode time from one fragment
 * to the next, so boxes have to be visited in file order. Defaults come from trex, then tfhd, and
 * a run's own values override both. A failed Build leaves the index empty.
 */
#include "FragmentSampleIndex.h"

#include <new>

#include "../boxes/FragmentBoxes.h"

namespace {

const uint32_t kMoof = Mp4FourCC("moof");
const uint32_t kMvex = Mp4FourCC("mvex");
const uint32_t kTrex = Mp4FourCC("trex");
const uint32_t kTraf = Mp4FourCC("traf");
const uint32_t kTfhd = Mp4FourCC("tfhd");
const uint32_t kTfdt = Mp4FourCC("tfdt");
const uint32_t kTrun = Mp4FourCC("trun");

// The children of a container in order, through the list's cursor: one step
// per child, however many there are.
template <class Visit>
MP4Err ForEachChild(BoxList* pList, Visit visit)
{
    if (pList == nullptr) {
        return MP4ErrNone;
    }
    // Positions start at 1. The first error, from the list or from visit, ends the loop, so an
    // error deep in a run stops the whole walk.
    for (uint32_t i = 1; i <= pList->Count(); ++i) {
        CBox* pBox = nullptr;
        MP4_RETURN_IF_FAILED(pList->GetBoxAt(i, &pBox));
        MP4_RETURN_IF_FAILED(visit(pBox));
    }
    return MP4ErrNone;
}

}  // namespace

// What the runs of one track fragment take when they do not say it.
struct CFragmentSampleIndex::Defaults {
    uint32_t ui32DescriptionIndex = 1;
    uint32_t ui32Duration = 0;
    uint32_t ui32Size = 0;
    uint32_t ui32Flags = 0;
};

struct CFragmentSampleIndex::Walk {
    const CFragmentIndexContext* pContext = nullptr;
    CContainerBox* pMovieExtends = nullptr;
    // The first pass counts, the second fills what the first one sized.
    bool bFill = false;
    uint64_t ui64Count = 0;
    // The decode time of the track's next sample, before the time offset.
    uint64_t ui64Time = 0;
};

CFragmentSampleIndex::~CFragmentSampleIndex()
{
    Release();
}

void CFragmentSampleIndex::Release()
{
    delete[] m_pSamples;
    m_pSamples = nullptr;
    ReleaseTimes();
    m_ui32Count = 0;
    m_ui64EndTime = 0;
}

// Frees the times alone: the samples, the count and the end time stay as they are.
void CFragmentSampleIndex::ReleaseTimes()
{
    delete[] m_pTimes;
    m_pTimes = nullptr;
}

MP4Err CFragmentSampleIndex::Build(BoxList* pTopLevel, CContainerBox* pMovie,
                                   const CFragmentIndexContext& context)
{
    // Runs ahead of the parameter check, so an earlier result is gone even when this call fails at
    // once.
    Release();
    if (pTopLevel == nullptr) {
        return MP4ErrInvalidParameter;
    }
    Walk walk;
    walk.pContext = &context;
    if (pMovie != nullptr) {
        CBox* pBox = nullptr;
        MP4Err err = pMovie->FindChild(kMvex, &pBox, 1);
        // A movie without mvex is accepted; pMovieExtends then stays null, and tfhd or the initial
        // values of Defaults apply.
        if (err != MP4ErrNotAvailable && err != MP4ErrInvalidState) {
            MP4_RETURN_IF_FAILED(err);
            walk.pMovieExtends = dynamic_cast<CContainerBox*>(pBox);
        }
    }
    walk.ui64Time = context.ui64StartTime;
    MP4_RETURN_IF_FAILED(WalkFragments(pTopLevel, &walk));
    // No samples for this track is a success: the arrays stay null and the end time stays 0, not
    // the start time.
    if (walk.ui64Count == 0) {
        return MP4ErrNone;
    }
    uint64_t ui64Count = walk.ui64Count;
    m_pSamples = new (std::nothrow) CFragmentSample[size_t(ui64Count)];
    m_pTimes = new (std::nothrow) CSampleTimeEntry[size_t(ui64Count)];
    if (m_pSamples == nullptr || m_pTimes == nullptr) {
        Release();
        return MP4ErrOutOfMemory;
    }
    walk.bFill = true;
    walk.ui64Count = 0;
    // The first pass may have moved the time through tfdt boxes, so the second has to start from
    // the same value again.
    walk.ui64Time = context.ui64StartTime;
    MP4Err err = WalkFragments(pTopLevel, &walk);
    // Both passes must find the same number of samples, or part of the arrays would be left
    // unfilled.
    if (err == MP4ErrNone && walk.ui64Count != ui64Count) {
        err = MP4ErrInvalidState;
    }
    if (err != MP4ErrNone) {
        Release();
        return err;
    }
    m_ui32Count = uint32_t(ui64Count);
    // This time leaves out ui64TimeOffset, which the stored decode times include. With start 0,
    // offset 500 and two samples of duration 100, it is 200, while the last stored decode time is
    // 600.
    m_ui64EndTime = walk.ui64Time;
    return MP4ErrNone;
}

MP4Err CFragmentSampleIndex::WalkFragments(BoxList* pTopLevel, Walk* pWalk)
{
    return ForEachChild(pTopLevel, [&](CBox* pBox) -> MP4Err {
        CMovieFragmentBox* pFragment = dynamic_cast<CMovieFragmentBox*>(pBox);
        if (pBox->Type() != kMoof || pFragment == nullptr) {
            return MP4ErrNone;
        }
        // Without a base of its own, a track fragment's data follows the
        // data of the one before it in the same fragment.
        uint64_t ui64DataEnd = pFragment->m_ui64FileOffset;
        bool bFirst = true;
        return ForEachChild(pFragment->m_pChildren, [&](CBox* pChild) -> MP4Err {
            CContainerBox* pTrackFragment = dynamic_cast<CTrackFragmentBox*>(pChild);
            if (pChild->Type() != kTraf || pTrackFragment == nullptr) {
                return MP4ErrNone;
            }
            MP4Err err = WalkTrackFragment(pTrackFragment, pFragment->m_ui64FileOffset, bFirst,
                                           &ui64DataEnd, pWalk);
            // Cleared after a fragment of another track too: "first" refers to the place in the
            // moof, not to the wanted track.
            bFirst = false;
            return err;
        });
    });
}

// Handles the fragments of other tracks as well, because in the filling pass *pui64DataEnd must
// end up behind their data for the traf that follows. Samples are counted and stored for the
// wanted track alone.
MP4Err CFragmentSampleIndex::WalkTrackFragment(CContainerBox* pFragment, uint64_t ui64MoofOffset,
                                               bool bFirstInMoof, uint64_t* pui64DataEnd,
                                               Walk* pWalk)
{
    CBox* pBox = nullptr;
    MP4Err err = pFragment->FindChild(kTfhd, &pBox, 1);
    CTrackFragmentHeaderBox* pHeader = dynamic_cast<CTrackFragmentHeaderBox*>(pBox);
    // A track fragment without its header belongs to no track: nothing of it
    // can be placed, so it is passed over.
    if (err == MP4ErrNotAvailable || (err == MP4ErrNone && pHeader == nullptr)) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);

    Defaults defaults;
    if (pWalk->pMovieExtends != nullptr) {
        MP4_RETURN_IF_FAILED(
            ForEachChild(pWalk->pMovieExtends->m_pChildren, [&](CBox* pChild) -> MP4Err {
                CTrackExtendsBox* pExtends = dynamic_cast<CTrackExtendsBox*>(pChild);
                if (pChild->Type() == kTrex && pExtends != nullptr &&
                    pExtends->m_ui32TrackId == pHeader->m_ui32TrackId) {
                    defaults.ui32DescriptionIndex = pExtends->m_ui32DefaultSampleDescriptionIndex;
                    defaults.ui32Duration = pExtends->m_ui32DefaultSampleDuration;
                    defaults.ui32Size = pExtends->m_ui32DefaultSampleSize;
                    defaults.ui32Flags = pExtends->m_ui32DefaultSampleFlags;
                }
                return MP4ErrNone;
            }));
    }
    // Each field that tfhd carries replaces the trex value on its own: with a trex duration of
    // 1024 and size of 200, a tfhd that gives just a duration of 512 leads to 512 and 200.
    if (pHeader->Has(CTrackFragmentHeaderBox::kSampleDescriptionIndexPresent)) {
        defaults.ui32DescriptionIndex = pHeader->m_ui32SampleDescriptionIndex;
    }
    if (pHeader->Has(CTrackFragmentHeaderBox::kDefaultSampleDurationPresent)) {
        defaults.ui32Duration = pHeader->m_ui32DefaultSampleDuration;
    }
    if (pHeader->Has(CTrackFragmentHeaderBox::kDefaultSampleSizePresent)) {
        defaults.ui32Size = pHeader->m_ui32DefaultSampleSize;
    }
    if (pHeader->Has(CTrackFragmentHeaderBox::kDefaultSampleFlagsPresent)) {
        defaults.ui32Flags = pHeader->m_ui32DefaultSampleFlags;
    }

    // An explicit base comes first, then the start of the moof, then the end of the previous
    // traf's data. For a moof at 1000 whose first traf's data ends at 5000, a second traf with
    // neither flag starts from 5000.
    uint64_t ui64Base = *pui64DataEnd;
    if (pHeader->Has(CTrackFragmentHeaderBox::kBaseDataOffsetPresent)) {
        ui64Base = pHeader->m_ui64BaseDataOffset;
    } else if (pHeader->Has(CTrackFragmentHeaderBox::kDefaultBaseIsMoof) || bFirstInMoof) {
        ui64Base = ui64MoofOffset;
    }

    bool bMine = pHeader->m_ui32TrackId == pWalk->pContext->ui32TrackId;
    if (bMine) {
        // A fragment's own decode time counts; one before the end of what
        // came already would make decode times run backwards, so the track
        // goes on from where it is (left to us: such a file is malformed).
        err = pFragment->FindChild(kTfdt, &pBox, 1);
        CTrackFragmentDecodeTimeBox* pDecodeTime = dynamic_cast<CTrackFragmentDecodeTimeBox*>(pBox);
        if (err != MP4ErrNotAvailable) {
            MP4_RETURN_IF_FAILED(err);
            // With the track at 3000, a tfdt of 2500 changes nothing, while 4000 moves the next
            // sample to 4000 and leaves a gap.
            if (pDecodeTime != nullptr &&
                pDecodeTime->m_ui64BaseMediaDecodeTime > pWalk->ui64Time) {
                pWalk->ui64Time = pDecodeTime->m_ui64BaseMediaDecodeTime;
            }
        }
    }

    // Set once, outside the loop over the runs, so a run without a data offset goes on where the
    // previous one ended.
    uint64_t ui64Position = ui64Base;
    MP4_RETURN_IF_FAILED(ForEachChild(pFragment->m_pChildren, [&](CBox* pChild) -> MP4Err {
        CTrackRunBox* pRun = dynamic_cast<CTrackRunBox*>(pChild);
        if (pChild->Type() != kTrun || pRun == nullptr) {
            return MP4ErrNone;
        }
        if (pRun->Has(CTrackRunBox::kDataOffsetPresent)) {
            int64_t i64Offset = pRun->m_i32DataOffset;
            // A negative offset may not reach before the start of the file: with base 100, -40
            // gives 60 and -120 is refused. The addition below relies on unsigned wraparound to
            // subtract.
            if (i64Offset < 0 && uint64_t(-i64Offset) > ui64Base) {
                return MP4ErrInvalidValue;
            }
            ui64Position = ui64Base + uint64_t(i64Offset);
        }
        if (!bMine) {
            // Only where this run ends matters, for the fragments after it,
            // and only once there are samples to place.
            if (!pWalk->bFill) {
                return MP4ErrNone;
            }
            // Runs whose entries carry no size need no loop: 100 samples of the default 200 bytes
            // move the position by 20000.
            if (pRun->EntrySize() == 0 || !pRun->Has(CTrackRunBox::kSampleSizePresent)) {
                ui64Position += uint64_t(pRun->m_ui32SampleCount) * defaults.ui32Size;
                return MP4ErrNone;
            }
            for (uint32_t i = 0; i < pRun->m_ui32SampleCount; ++i) {
                CTrackRunEntry* pEntry = nullptr;
                MP4_RETURN_IF_FAILED(pRun->GetSample(i, &pEntry));
                ui64Position += pEntry->m_ui32Size;
            }
            return MP4ErrNone;
        }
        // Every sample counts at least as a byte of the file, so a run
        // cannot claim more samples than the file could ever hold.
        if (pRun->m_ui32SampleCount > pWalk->pContext->ui64MaxSamples - pWalk->ui64Count) {
            // The run is compared with the room left instead of adding first. Since this test
            // comes before each addition, ui64Count stays at or below ui64MaxSamples and the
            // subtraction cannot wrap.
            return MP4ErrBadBoxSize;
        }
        if (!pWalk->bFill) {
            pWalk->ui64Count += pRun->m_ui32SampleCount;
            return MP4ErrNone;
        }
        // An entry size of 0 means the run stores no per-sample fields; pEntry then stays null,
        // and the values below come from the defaults or the first-sample flags.
        bool bPerSample = pRun->EntrySize() != 0;
        for (uint32_t i = 0; i < pRun->m_ui32SampleCount; ++i) {
            CTrackRunEntry* pEntry = nullptr;
            if (bPerSample) {
                MP4_RETURN_IF_FAILED(pRun->GetSample(i, &pEntry));
            }
            uint32_t ui32Duration =
                pEntry != nullptr && pRun->Has(CTrackRunBox::kSampleDurationPresent)
                    ? pEntry->m_ui32Duration
                    : defaults.ui32Duration;
            uint32_t ui32Size = pEntry != nullptr && pRun->Has(CTrackRunBox::kSampleSizePresent)
                                    ? pEntry->m_ui32Size
                                    : defaults.ui32Size;
            // A sample's own flags win over the first-sample flags, which apply to sample 0 of the
            // run, and both win over the default.
            uint32_t ui32Flags = defaults.ui32Flags;
            if (pEntry != nullptr && pRun->Has(CTrackRunBox::kSampleFlagsPresent)) {
                ui32Flags = pEntry->m_ui32Flags;
            } else if (i == 0 && pRun->Has(CTrackRunBox::kFirstSampleFlagsPresent)) {
                ui32Flags = pRun->m_ui32FirstSampleFlags;
            }
            int64_t i64Composition = 0;
            if (pEntry != nullptr && pRun->Has(CTrackRunBox::kSampleCompositionOffsetPresent)) {
                i64Composition = pRun->SignedOffset(pEntry->m_ui32CompositionOffset);
            }

            uint64_t ui64Index = pWalk->ui64Count++;
            CFragmentSample& sample = m_pSamples[ui64Index];
            sample.m_ui64Offset = ui64Position;
            sample.m_ui32Size = ui32Size;
            sample.m_ui32Flags = ui32Flags;
            sample.m_ui32DescriptionIndex = defaults.ui32DescriptionIndex;
            CSampleTimeEntry& times = m_pTimes[ui64Index];
            times.m_ui64DecodeTime = pWalk->ui64Time + pWalk->pContext->ui64TimeOffset;
            // A negative offset composes the sample before its decode time,
            // but never before time 0.
            if (i64Composition < 0 && uint64_t(-i64Composition) > times.m_ui64DecodeTime) {
                // Decode time 1000 with offset -1500 gives 0; with -400 the wrapped addition below
                // gives 600.
                times.m_ui64CompositionTime = 0;
            } else {
                times.m_ui64CompositionTime = times.m_ui64DecodeTime + uint64_t(i64Composition);
            }
            ui64Position += ui32Size;
            pWalk->ui64Time += ui32Duration;
        }
        return MP4ErrNone;
    }));
    *pui64DataEnd = ui64Position;
    return MP4ErrNone;
}
