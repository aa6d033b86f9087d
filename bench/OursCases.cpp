// The cases done by mp4kit, through the public interface; the remux is the
// one mp4tool makes (tools/MovieCopy).
#include <random>
#include <vector>

#include "Cases.h"
#include "hint/RtpHintTrackImpl.h"
#include "interface/mp4kit.h"
#include "tools/HintDigests.h"
#include "tools/MovieCopy.h"

namespace {

// Joins the call's name and the numeric code: "Open" with a code of 3 gives "Open failed with 3".
std::string ErrorText(const char* pszWhat, MP4Err err)
{
    return std::string(pszWhat) + " failed with " + std::to_string(int(err));
}

// Needs a function returning bool with pstrError in scope. The expression is evaluated once into
// benchErr_, so the call is not repeated for the message, and the unusual name keeps
// BENCH_CHECK(err, ...) from initialising a variable with itself. The do/while makes it one
// statement, usable with a semicolon anywhere.
#define BENCH_CHECK(expr, what)                      \
    do {                                             \
        MP4Err benchErr_ = (expr);                   \
        if (benchErr_ != MP4ErrNone) {               \
            *pstrError = ErrorText(what, benchErr_); \
            return false;                            \
        }                                            \
    } while (0)

// A file open for reading with every track object bound; all given back and
// destroyed by the destructor.
class COpenFile {
public:
    COpenFile() = default;
    // Two copies would release the same tracks and destroy the same file twice.
    COpenFile(const COpenFile&) = delete;
    COpenFile& operator=(const COpenFile&) = delete;
    ~COpenFile() { Close(); }

    // Stops at the first failure and leaves what it got so far in the members, for Close to give
    // back. To be called once per object, since m_pFile goes to createInstance without a Close
    // before it.
    bool Open(const std::string& strPath, std::string* pstrError)
    {
        BENCH_CHECK(CMp4File::createInstance(&m_pFile), "createInstance");
        BENCH_CHECK(m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), "Open");
        uint32_t ui32Count = 0;
        BENCH_CHECK(m_pFile->GetTrackCount(&ui32Count), "GetTrackCount");
        // GetTrack counts from 1 and m_tracks from 0: with three tracks the loop asks for 1, 2 and
        // 3, which land at 0, 1 and 2.
        for (uint32_t i = 1; i <= ui32Count; ++i) {
            CMp4Track* pTrack = nullptr;
            BENCH_CHECK(m_pFile->GetTrack(i, &pTrack), "GetTrack");
            // Reached only when GetTrack succeeded, so the vector holds just the tracks that Close
            // has to release.
            m_tracks.push_back(pTrack);
        }
        return true;
    }

    // Tracks go back first because releasing them needs the open file; then the file is closed and
    // its object destroyed. The results are dropped, as the destructor has nobody to return them
    // to.
    void Close()
    {
        // Nothing was created, as after an Open that was never called.
        if (m_pFile == nullptr) {
            return;
        }
        for (CMp4Track* pTrack : m_tracks) {
            (void)m_pFile->ReleaseTrack(pTrack);
        }
        m_tracks.clear();
        (void)m_pFile->Close();
        (void)CMp4File::destroyInstance(&m_pFile);
    }

    CMp4File* File() const { return m_pFile; }
    // The pointers belong to this object and are good until Close. Track number n is at index n -
    // 1.
    const std::vector<CMp4Track*>& Tracks() const { return m_tracks; }

private:
    CMp4File* m_pFile = nullptr;
    std::vector<CMp4Track*> m_tracks;
};

// Reads one sample into the buffer, growing it when the sample does not fit.
bool ReadInto(CMp4Track* pTrack, uint32_t ui32Sample, std::vector<uint8_t>* pBuffer,
              BenchTally* pTally, std::string* pstrError, uint32_t* pui32Size = nullptr)
{
    // Filled in by ReadSample: the bytes read on success, the bytes needed on
    // MP4ErrBufferTooSmall.
    uint32_t ui32Size = 0;
    MP4Err err =
        pTrack->ReadSample(ui32Sample, uint32_t(pBuffer->size()), &ui32Size, pBuffer->data());
    // With a 65536 byte buffer and a 90000 byte sample the first call reports 90000, the buffer
    // grows to that and the second call reads the sample. The buffer keeps its new size, so later
    // samples up to 90000 bytes take one call. There is one retry; a second failure goes to the
    // check below.
    if (err == MP4ErrBufferTooSmall) {
        pBuffer->resize(ui32Size);
        // The buffer's address is taken again because resize may have moved it.
        err = pTrack->ReadSample(ui32Sample, uint32_t(pBuffer->size()), &ui32Size, pBuffer->data());
    }
    BENCH_CHECK(err, "ReadSample");
    // Counted only after the check, so a sample that failed to read is in neither total.
    ++pTally->ui64Samples;
    pTally->ui64Bytes += ui32Size;
    if (pui32Size != nullptr) {
        *pui32Size = ui32Size;
    }
    return true;
}

// Opening is the work measured here, so Setup does nothing and each Run opens the file anew. The
// tally gets the sample counts of the tracks; its bytes stay as they were, since no sample is
// read.
class COpenRunner : public CBenchRunner {
public:
    explicit COpenRunner(const BenchInput& input) : m_input(input) {}
    bool Setup(std::string*) override { return true; }
    bool Run(BenchTally* pTally, std::string* pstrError) override
    {
        // A local, so releasing the tracks and closing the file are part of the Run too.
        COpenFile file;
        if (!file.Open(m_input.strPath, pstrError)) {
            return false;
        }
        for (CMp4Track* pTrack : file.Tracks()) {
            uint32_t ui32Count = 0;
            BENCH_CHECK(pTrack->GetSampleCount(&ui32Count), "GetSampleCount");
            pTally->ui64Samples += ui32Count;
        }
        return true;
    }

private:
    // A reference: the BenchInput has to outlive the runner.
    const BenchInput& m_input;
};

// Every sample of every track in the order a player needs them: always the
// track whose next sample has the earliest decode time, in seconds.
class CReadAllRunner : public CBenchRunner {
public:
    explicit CReadAllRunner(const BenchInput& input) : m_input(input) {}
    // Opens the file and collects what stays the same between runs, so that Run has only the
    // reading to do.
    bool Setup(std::string* pstrError) override
    {
        if (!m_file.Open(m_input.strPath, pstrError)) {
            return false;
        }
        for (CMp4Track* pTrack : m_file.Tracks()) {
            TrackState state;
            state.pTrack = pTrack;
            BENCH_CHECK(pTrack->GetSampleCount(&state.ui32Count), "GetSampleCount");
            // Decode times of different tracks can be compared only together with their time
            // scales.
            BENCH_CHECK(pTrack->GetTimeScale(&state.ui32TimeScale), "GetTimeScale");
            m_states.push_back(state);
        }
        // Starts at 65536 bytes; ReadInto grows it when needed, and the larger size is kept for
        // the next Run.
        m_buffer.resize(1 << 16);
        return true;
    }
    bool Run(BenchTally* pTally, std::string* pstrError) override
    {
        // Puts every track back to its first sample, so Run can be repeated on the same open file.
        // An empty track has no first decode time to ask for; its ui32Next of 1 is already past
        // its count of 0, which keeps it out of the loop below.
        for (TrackState& state : m_states) {
            state.ui32Next = 1;
            if (state.ui32Count > 0) {
                BENCH_CHECK(state.pTrack->GetSampleDecodeTime(1, &state.ui64NextTime),
                            "GetSampleDecodeTime");
            }
        }
        // A merge of the tracks: each round picks one track by looking at the next decode time of
        // all of them, then reads one sample from it.
        for (;;) {
            TrackState* pEarliest = nullptr;
            for (TrackState& state : m_states) {
                // This track has been read to its end.
                if (state.ui32Next > state.ui32Count) {
                    continue;
                }
                // Earlier is strict, so of two tracks with equal times the one that comes first in
                // the file is read first.
                if (pEarliest == nullptr || Earlier(state, *pEarliest)) {
                    pEarliest = &state;
                }
            }
            // No track has a sample left, which is the normal end.
            if (pEarliest == nullptr) {
                return true;
            }
            if (!ReadInto(pEarliest->pTrack, pEarliest->ui32Next, &m_buffer, pTally, pstrError)) {
                return false;
            }
            // The time is fetched only while a sample remains. With 3 samples, ui32Next becomes 4
            // after the last one, no time is asked for, and the track drops out of the search.
            if (++pEarliest->ui32Next <= pEarliest->ui32Count) {
                BENCH_CHECK(pEarliest->pTrack->GetSampleDecodeTime(pEarliest->ui32Next,
                                                                   &pEarliest->ui64NextTime),
                            "GetSampleDecodeTime");
            }
        }
    }

private:
    struct TrackState {
        CMp4Track* pTrack = nullptr;
        uint32_t ui32Count = 0;
        uint32_t ui32TimeScale = 1;
        uint32_t ui32Next = 1;
        // In units of ui32TimeScale, and meaningful only while ui32Next is not past ui32Count.
        uint64_t ui64NextTime = 0;
    };
    static bool Earlier(const TrackState& a, const TrackState& b)
    {
        // Compares a.time / a.scale with b.time / b.scale by cross multiplication, so no division
        // rounds the result. For 3000 at 90000 and 1470 at 44100 both products are 132300000: the
        // times are equal and neither is earlier. A 64 bit time by a 32 bit scale can take 96
        // bits, hence the 128 bit type.
        return static_cast<unsigned __int128>(a.ui64NextTime) * b.ui32TimeScale <
               static_cast<unsigned __int128>(b.ui64NextTime) * a.ui32TimeScale;
    }

    const BenchInput& m_input;
    COpenFile m_file;
    std::vector<TrackState> m_states;
    std::vector<uint8_t> m_buffer;
};

// Reads the one track chosen in BenchInput from first sample to last, with no comparison of decode
// times between samples.
class CReadTrackRunner : public CBenchRunner {
public:
    explicit CReadTrackRunner(const BenchInput& input) : m_input(input) {}
    bool Setup(std::string* pstrError) override
    {
        if (!m_file.Open(m_input.strPath, pstrError)) {
            return false;
        }
        // ui32Track counts from 1 and must have been set by PrepareInput: a 0 would wrap around to
        // a huge index, for which at() throws.
        m_pTrack = m_file.Tracks().at(m_input.ui32Track - 1);
        BENCH_CHECK(m_pTrack->GetSampleCount(&m_ui32Count), "GetSampleCount");
        m_buffer.resize(1 << 16);
        return true;
    }
    bool Run(BenchTally* pTally, std::string* pstrError) override
    {
        // Keeps no position between calls, so each Run starts at sample 1 again.
        for (uint32_t n = 1; n <= m_ui32Count; ++n) {
            if (!ReadInto(m_pTrack, n, &m_buffer, pTally, pstrError)) {
                return false;
            }
        }
        return true;
    }

private:
    const BenchInput& m_input;
    COpenFile m_file;
    // Owned by m_file, which releases it when the runner is destroyed.
    CMp4Track* m_pTrack = nullptr;
    uint32_t m_ui32Count = 0;
    std::vector<uint8_t> m_buffer;
};

// For each time: the sample playing then and the sync sample to start
// decoding from, which is read.
class CSeekRunner : public CBenchRunner {
public:
    explicit CSeekRunner(const BenchInput& input) : m_input(input) {}
    bool Setup(std::string* pstrError) override
    {
        if (!m_file.Open(m_input.strPath, pstrError)) {
            return false;
        }
        // The 1-based track number turned into an index; at() throws when it is out of range.
        m_pTrack = m_file.Tracks().at(m_input.ui32Track - 1);
        m_buffer.resize(1 << 16);
        return true;
    }
    bool Run(BenchTally* pTally, std::string* pstrError) override
    {
        // The times are in the track's own time scale, as PrepareInput drew them from its decode
        // times, so they are passed on without conversion.
        for (uint64_t ui64Time : m_input.seekTimes) {
            // Only ui32Sync is read below; ui32Sample is found as part of the work of a seek.
            uint32_t ui32Sample = 0, ui32Sync = 0;
            BENCH_CHECK(m_pTrack->FindSampleByDecodeTime(ui64Time, &ui32Sample),
                        "FindSampleByDecodeTime");
            // Kept in a variable instead of being checked at once, because MP4ErrNotAvailable is
            // an expected answer here and not a failure.
            MP4Err err = m_pTrack->FindSyncSample(ui64Time, &ui32Sync);
            if (err == MP4ErrNotAvailable) {
                // Before the first sync sample: decoding starts at the first.
                ui32Sync = 1;
            } else {
                BENCH_CHECK(err, "FindSyncSample");
            }
            // One sample per seek time goes into the tally: 1000 times give 1000 samples.
            if (!ReadInto(m_pTrack, ui32Sync, &m_buffer, pTally, pstrError)) {
                return false;
            }
        }
        return true;
    }

private:
    const BenchInput& m_input;
    COpenFile m_file;
    CMp4Track* m_pTrack = nullptr;
    std::vector<uint8_t> m_buffer;
};

// The largest RTP packet of the hint case, for both.
const uint16_t kHintPacketSize = 1450;

// The copy that mp4tool remux makes (tools/MovieCopy): every track as it is,
// chunk by chunk in the input's order. With bHint, as mp4tool hint does:
// then one RTP hint track per track of a codec with a payload format, and
// the ISMA presentation of the MPEG-4 tracks unless the video is H.264 or
// HEVC, which ISMA does not describe. With bFragment, as mp4tool fragment
// does by default: 2 s fragments with a segment index each and the random
// access index.
class CRemuxRunner : public CBenchRunner {
public:
    // The name tells the cases apart within one folder: for strName "clip" it ends in
    // clip.ours.mp4, clip.hinted.ours.mp4 or clip.fragmented.ours.mp4. bHint decides first if both
    // flags are set.
    CRemuxRunner(const BenchInput& input, bool bHint, bool bFragment = false)
        : m_input(input),
          m_strOut(input.strOutDir + "/" + input.strName +
                   (bHint       ? ".hinted"
                    : bFragment ? ".fragmented"
                                : "") +
                   ".ours.mp4"),
          m_bHint(bHint),
          m_bFragment(bFragment)
    {
    }
    bool Setup(std::string*) override { return true; }
    bool Run(BenchTally* pTally, std::string* pstrError) override
    {
        // Input and output are both opened and closed within Run, so repeated runs write the same
        // output path from the start.
        COpenFile in;
        if (!in.Open(m_input.strPath, pstrError)) {
            return false;
        }
        CMp4File* pOut = nullptr;
        BENCH_CHECK(CMp4File::createInstance(&pOut), "createInstance");
        // The result is held back so that the output is closed and destroyed after a failed copy
        // as well.
        bool bOk = Copy(in, pOut, pTally, pstrError);
        MP4Err err = pOut->Close();
        // An error from Close counts only when the copy went well; otherwise the message of the
        // first failure is kept.
        if (bOk && err != MP4ErrNone) {
            *pstrError = ErrorText("Close", err);
            bOk = false;
        }
        (void)CMp4File::destroyInstance(&pOut);
        return bOk;
    }

private:
    // Counts what is copied, as the cases that read do.
    // With hint tracks to make, the digests of the samples their formats
    // look into, as mp4tool hint takes them.
    class CTallyObserver : public CCopyObserver {
    public:
        // Both pointers are borrowed and must outlive the copy. pDigests is null when no hint
        // tracks are to be made.
        CTallyObserver(BenchTally* pTally, HintDigests* pDigests)
            : m_pTally(pTally), m_pDigests(pDigests)
        {
        }
        void Step(uint32_t ui32Bytes) override
        {
            // Each call stands for one sample, whatever its size.
            ++m_pTally->ui64Samples;
            m_pTally->ui64Bytes += ui32Bytes;
        }
        void Copied(CMp4Track* pIn, const uint8_t* pBytes, uint32_t ui32Size) override
        {
            if (m_pDigests != nullptr) {
                m_pDigests->Copied(pIn, pBytes, ui32Size);
            }
        }

    private:
        BenchTally* m_pTally;
        HintDigests* m_pDigests;
    };

    // The order matters: the output is opened, the options are completed, the tracks are added and
    // only then are samples copied. Hint tracks come last, as they refer to the finished tracks by
    // ID.
    bool Copy(COpenFile& in, CMp4File* pOut, BenchTally* pTally, std::string* pstrError)
    {
        BENCH_CHECK(pOut->Open(m_strOut.c_str(), MP4FileModeWrite, MP4FileTypeMp4), "Open");
        HintDigests digests;
        CTallyObserver tally(pTally, m_bHint ? &digests : nullptr);
        CopyOptions options;
        // The same options object passes through this call, the fragment setting and
        // CopyMovieHeader before CopyTracks gets it, so these steps have to stay ahead of the
        // copying.
        BENCH_CHECK(CopyTimeScale(in.File(), in.Tracks(), &tally, &options), "CopyTimeScale");
        if (m_bFragment) {
            // The duration is in milliseconds: 2000 is the 2 s named above.
            BENCH_CHECK(pOut->SetFragmentation(
                            2000, MP4FragmentSegmentIndex | MP4FragmentRandomAccessIndex),
                        "SetFragmentation");
            options.bFragmented = true;
        }
        BENCH_CHECK(CopyMovieHeader(in.File(), pOut, true, &options), "CopyMovieHeader");
        std::vector<CMp4Track*> outs;
        // From here on errors are collected in err and not returned at once: the output's tracks
        // are now bound, and the loop over outs further down has to release them first.
        MP4Err err = MP4ErrNone;
        for (size_t i = 0; i < in.Tracks().size() && err == MP4ErrNone; ++i) {
            CMp4Track* pTrack = nullptr;
            err = pOut->AddTrack(&pTrack);
            if (err == MP4ErrNone) {
                // outs[i] is the copy of in.Tracks()[i]. After a failed AddTrack outs is shorter
                // than the input's list, so the release loop goes by the size of outs.
                outs.push_back(pTrack);
            }
        }
        for (size_t i = 0; i < in.Tracks().size() && err == MP4ErrNone && m_bHint; ++i) {
            // Has to come before CopyTracks, because the digests get their bytes through the
            // observer while the samples are copied.
            err = digests.Prepare(in.Tracks()[i]);
        }
        CopyOutcome outcome;
        bool bReading = false;
        // A fragmented file's movie box goes out with the first sample.
        if (err == MP4ErrNone && m_bFragment) {
            err = CopyMovieBoxes(in.File(), pOut, true, &bReading);
        }
        if (err == MP4ErrNone) {
            err = CopyTracks(in.Tracks(), outs, &tally, &outcome, options);
        }
        std::vector<CopiedTrack> copied;
        // Runs after a failure too, to release every track that was added. The codec and the new
        // track ID are noted here because Hint needs them once the track objects are gone.
        for (size_t i = 0; i < outs.size(); ++i) {
            MP4CodecType iCodec = MP4CodecUnknown;
            uint32_t ui32TrackId = 0;
            MP4Err errTrack = in.Tracks()[i]->GetCodecType(&iCodec);
            if (errTrack == MP4ErrNone) {
                errTrack = outs[i]->GetTrackId(&ui32TrackId);
            }
            MP4Err errRelease = pOut->ReleaseTrack(outs[i]);
            // The first error wins: one from the copying stays, then one from reading the track's
            // properties, then one from the release.
            if (err == MP4ErrNone) {
                err = errTrack != MP4ErrNone ? errTrack : errRelease;
            }
            // i + 1 is the track's 1-based number in the new file. The digests stay owned by the
            // local object above, which lives until Hint has returned.
            copied.push_back({uint32_t(i + 1), ui32TrackId, iCodec, digests.Of(in.Tracks()[i])});
        }
        // Stands for everything gathered in err since AddTrack, so the text says CopyTracks for a
        // failure of any of those steps.
        BENCH_CHECK(err, "CopyTracks");
        if (!m_bFragment) {
            BENCH_CHECK(CopyMovieBoxes(in.File(), pOut, !m_bHint, &bReading), "CopyMovieBoxes");
        }
        // Hint works on the output while it is still open; Run closes it afterwards.
        return !m_bHint || Hint(pOut, copied, pstrError);
    }

    struct CopiedTrack {
        uint32_t ui32Index;  // 1-based, in the new file
        uint32_t ui32TrackId;
        // Decides whether Hint makes a hint track for it and whether it can be part of the ISMA
        // presentation.
        MP4CodecType iCodec;
        // Borrowed; may be null, in which case Hint leaves the hint track to work without digests.
        const CSampleDigests* pDigests;
    };

    bool Hint(CMp4File* pOut, const std::vector<CopiedTrack>& copied, std::string* pstrError)
    {
        // Track numbers count from 1, so 0 stands for none found.
        uint32_t ui32Video = 0, ui32Audio = 0;
        bool bNalVideo = false;
        for (const CopiedTrack& track : copied) {
            bool bNal = track.iCodec == MP4CodecH264 || track.iCodec == MP4CodecHevc;
            if (track.iCodec != MP4CodecMpeg4Visual && track.iCodec != MP4CodecMpeg4Audio &&
                !bNal) {
                continue;
            }
            // Stays true once any H.264 or HEVC track was seen, whatever follows it.
            bNalVideo = bNalVideo || bNal;
            CMp4RtpHintTrack* pHint = nullptr;
            BENCH_CHECK(pOut->AddHintTrack(&pHint), "AddHintTrack");
            if (track.pDigests != nullptr) {
                // An unchecked cast: it relies on AddHintTrack handing out objects of this class.
                // The digests are set before the referenced track is added.
                static_cast<CMp4RtpHintTrackImpl*>(pHint)->UseSampleDigests(track.pDigests);
            }
            MP4Err err = pHint->AddReferencedTrack(track.ui32TrackId);
            if (err == MP4ErrNone) {
                err = pHint->SetMaxPacketSize(kHintPacketSize);
            }
            // Released before err is looked at, so a failure above does not leave the hint track
            // bound.
            MP4Err errRelease = pOut->ReleaseHintTrack(pHint);
            BENCH_CHECK(err, "AddReferencedTrack");
            BENCH_CHECK(errRelease, "ReleaseHintTrack");
            // H.264 and HEVC would fall to the audio side here, but the test of bNal below keeps
            // them out, which leaves MPEG-4 audio. Only the first track of a kind is noted: MPEG-4
            // video as track 1 and audio as tracks 2 and 3 give 1 and 2.
            uint32_t* pui32First = track.iCodec == MP4CodecMpeg4Visual ? &ui32Video : &ui32Audio;
            if (!bNal && *pui32First == 0) {
                *pui32First = track.ui32Index;
            }
        }
        // One kind is enough; the number of the other is then passed as 0.
        if (!bNalVideo && (ui32Video != 0 || ui32Audio != 0)) {
            BENCH_CHECK(pOut->CreateIsmaPresentation(ui32Video, ui32Audio),
                        "CreateIsmaPresentation");
        }
        return true;
    }

    const BenchInput& m_input;
    std::string m_strOut;
    bool m_bHint;
    bool m_bFragment;
};

}  // namespace

// The runners keep a reference to input, so it must live as long as what is returned here.
std::unique_ptr<CBenchRunner> MakeOursRunner(BenchCase iCase, const BenchInput& input)
{
    // Without a default label, compilers can warn when a new BenchCase has no runner here. The
    // nullptr at the end is for a value outside the enum.
    switch (iCase) {
        case BenchCase::Open:
            return std::make_unique<COpenRunner>(input);
        case BenchCase::ReadAll:
            return std::make_unique<CReadAllRunner>(input);
        case BenchCase::ReadTrack:
            return std::make_unique<CReadTrackRunner>(input);
        case BenchCase::Seek:
            return std::make_unique<CSeekRunner>(input);
        case BenchCase::Remux:
            return std::make_unique<CRemuxRunner>(input, false);
        case BenchCase::Hint:
            return std::make_unique<CRemuxRunner>(input, true);
        case BenchCase::Fragment:
            return std::make_unique<CRemuxRunner>(input, false, true);
        case BenchCase::Extract:
            return MakeExtractRunner(BenchImpl::Ours, input);
    }
    return nullptr;
}

// Fills in the track, its time scale and the seek times from strPath, which must be set already.
// The peer's runners take the same fields, so both sides work on the same track and the same
// times.
bool PrepareInput(BenchInput* pInput, std::string* pstrError)
{
    COpenFile file;
    if (!file.Open(pInput->strPath, pstrError)) {
        return false;
    }
    pInput->ui32Track = 0;
    // The type is the outer loop, so a video track wins over any audio track before it: audio as
    // track 1 and video as track 2 choose 2. Audio is taken only when there is no video, and the
    // first track of the type is used.
    for (MP4TrackType iWanted : {MP4TrackTypeVideo, MP4TrackTypeAudio}) {
        for (uint32_t i = 0; i < file.Tracks().size() && pInput->ui32Track == 0; ++i) {
            MP4TrackType iType = MP4TrackTypeUnknown;
            BENCH_CHECK(file.Tracks()[i]->GetMediaType(&iType), "GetMediaType");
            if (iType == iWanted) {
                pInput->ui32Track = i + 1;
            }
        }
    }
    if (pInput->ui32Track == 0) {
        *pstrError = "no audio or video track";
        return false;
    }
    CMp4Track* pTrack = file.Tracks()[pInput->ui32Track - 1];
    uint32_t ui32Count = 0;
    uint64_t ui64Last = 0;
    BENCH_CHECK(pTrack->GetTimeScale(&pInput->ui32TimeScale), "GetTimeScale");
    BENCH_CHECK(pTrack->GetSampleCount(&ui32Count), "GetSampleCount");
    // Samples count from 1, so the count is also the number of the last sample.
    BENCH_CHECK(pTrack->GetSampleDecodeTime(ui32Count, &ui64Last), "GetSampleDecodeTime");
    // The same 1000 times on every run.
    std::mt19937_64 generator(20261222);
    // Both ends are included: times run from 0 to the decode time of the last sample.
    std::uniform_int_distribution<uint64_t> spread(0, ui64Last);
    // Dropped first, so a second call replaces the times instead of adding to them.
    pInput->seekTimes.clear();
    for (int i = 0; i < 1000; ++i) {
        pInput->seekTimes.push_back(spread(generator));
    }
    return true;
}
