// mp4tool fragment: IN copied into movie fragments, as remux copies it
// (every track of any codec with its descriptions, edits, headers and
// boxes), into one fragmented file, or with --cmaf and several tracks into
// one CMAF track file per track.
#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "MovieCopy.h"
#include "ToolCommon.h"
#include "file/Mp4FileImpl.h"

namespace {

// Whether a sample's bytes are in the input, as the track object knows it.
class InputSamples : public CCopyObserver {
public:
    MP4Err IsSampleInFile(CMp4Track* pIn, uint32_t ui32Sample, bool* pbInFile) override
    {
        return ::IsSampleInFile(pIn, ui32Sample, pbInFile);
    }
};

// A track of the input to copy, open for the whole command.
struct Source {
    uint32_t ui32Index = 0;
    std::unique_ptr<ReadTrack> track;
    MP4TrackType iType = MP4TrackTypeUnknown;
    std::string strCode;
    uint32_t ui32Samples = 0;
};

// "track 2 (video, avc1)", as the other commands name a track.
std::string TrackName(const Source& source)
{
    return "track " + std::to_string(source.ui32Index) + " (" + MediaTypeName(source.iType) + ", " +
           (source.strCode.empty() ? std::string("no sample description") : source.strCode) + ")";
}

// A video track's fragments each start at a sync sample: one without any
// cannot be fragmented. One that starts elsewhere (cut from the middle of a
// stream) is, with a note: players may not start at its first samples.
int CheckSyncSamples(const std::string& strIn, Source* pSource)
{
    if (pSource->iType != MP4TrackTypeVideo || pSource->ui32Samples == 0) {
        return kExitOk;
    }
    CMp4Track* pTrack = pSource->track->Get();
    for (uint32_t n = 1; n <= pSource->ui32Samples; ++n) {
        uint32_t bSync = 0;
        MP4Err err = pTrack->IsSyncSample(n, &bSync);
        if (err != MP4ErrNone) {
            return Fail(strIn, err);
        }
        if (bSync) {
            if (n > 1) {
                Note(
                    "mp4tool: %s: %s does not start with a sync sample (its first is sample "
                    "%u): players may not start before it\n",
                    strIn.c_str(), TrackName(*pSource).c_str(), n);
            }
            return kExitOk;
        }
    }
    return Fail(strIn, MP4ErrInvalidValue,
                TrackName(*pSource) + " has no sync sample: no fragment of it could be played");
}

// The input's duration as far as the tracks copied last, in the movie time
// scale: the "mehd" of the new file.
MP4Err CopiedDuration(const std::vector<Source*>& sources, uint64_t* pui64Duration)
{
    *pui64Duration = 0;
    for (const Source* pSource : sources) {
        uint64_t ui64Duration = 0;
        MP4_RETURN_IF_FAILED(pSource->track->Get()->GetDuration(&ui64Duration));
        *pui64Duration = ui64Duration > *pui64Duration ? ui64Duration : *pui64Duration;
    }
    return MP4ErrNone;
}

struct FragmentSettings {
    uint32_t ui32Duration = 2000;
    uint32_t ui32Flags = 0;
};

// One fragmented file of the sources.
int WriteFragmented(ReadFile* pIn, const std::vector<Source*>& sources, const std::string& strOut,
                    MP4FileType iType, const FragmentSettings& settings)
{
    WriteFile out;
    // Fragments are written front to back: a pipe takes them.
    MP4_RETURN_IF_NOT_OK(out.Open(strOut, iType, {pIn->Path()}, true, false));
    MP4_RETURN_IF_FAILED_ON(out.File()->SetFragmentation(settings.ui32Duration, settings.ui32Flags),
                            out);
    uint64_t ui64Duration = 0;
    MP4_RETURN_IF_FAILED_ON(CopiedDuration(sources, &ui64Duration), *pIn);
    if (ui64Duration > 0) {
        MP4_RETURN_IF_FAILED_ON(out.File()->SetFragmentedDuration(ui64Duration), out);
    }
    MP4_RETURN_IF_FAILED_ON(CopyMovieHeader(pIn->File(), out.File(), true), out);

    std::vector<CMp4Track*> ins, outs;
    CopyOutcome outcome;
    MP4Err err = MP4ErrNone;
    for (size_t i = 0; i < sources.size() && err == MP4ErrNone; ++i) {
        ins.push_back(sources[i]->track->Get());
        CMp4Track* pTarget = nullptr;
        err = out.File()->AddTrack(&pTarget);
        if (err == MP4ErrNone) {
            outs.push_back(pTarget);
        }
        outcome.ui32Track = uint32_t(i);
    }
    // The movie box goes out with the first sample: its boxes come first,
    // behind the tracks as in the input (readers number the streams of a
    // cover image and of the tracks in that order).
    bool bReading = false;
    if (err == MP4ErrNone) {
        err = CopyMovieBoxes(pIn->File(), out.File(), true, &bReading);
        if (err != MP4ErrNone) {
            for (CMp4Track* pTarget : outs) {
                (void)out.File()->ReleaseTrack(pTarget);
            }
            return bReading ? Fail(pIn->Path(), err, pIn->Cause(err))
                            : Fail(out.Path(), err, out.Cause(err));
        }
    }
    CopyOptions options;
    options.bFragmented = true;
    uint32_t ui32TimeScale = 0;
    MP4_RETURN_IF_FAILED_ON(pIn->File()->GetTimeScale(&ui32TimeScale), *pIn);
    options.ui32InMovieTimeScale = ui32TimeScale;
    InputSamples observer;
    if (err == MP4ErrNone) {
        err = CopyTracks(ins, outs, &observer, &outcome, options);
    }
    // Every track object goes back, finished or not, before anything is
    // reported; finishing a track puts its last sample into the fragments.
    for (size_t i = 0; i < outs.size(); ++i) {
        MP4Err errRelease = out.File()->ReleaseTrack(outs[i]);
        if (err == MP4ErrNone && errRelease != MP4ErrNone) {
            err = errRelease;
            outcome.ui32Track = uint32_t(i);
            outcome.bReading = false;
        }
    }
    if (err != MP4ErrNone) {
        fflush(stdout);
        // A fragment refused for a video track without a sync sample names
        // that track, whichever sample ended the fragment.
        uint32_t ui32Refused = static_cast<CMp4FileImpl*>(out.File())->GetFragmentRefusedTrackId();
        if (err == MP4ErrInvalidValue && ui32Refused >= 1 && ui32Refused <= sources.size()) {
            return Fail(
                pIn->Path(), err,
                TrackName(*sources[ui32Refused - 1]) + " has no sync sample in its first fragment");
        }
        uint32_t ui32Failed = outcome.ui32Track;
        fprintf(stderr, "mp4tool: %s: %s cannot be copied\n", pIn->Path().c_str(),
                ui32Failed < sources.size() ? TrackName(*sources[ui32Failed]).c_str() : "a track");
        if (!outcome.strCause.empty()) {
            return Fail(outcome.bReading ? pIn->Path() : out.Path(), err, outcome.strCause);
        }
        return outcome.bReading ? Fail(pIn->Path(), err, pIn->Cause(err))
                                : Fail(out.Path(), err, out.Cause(err));
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        ReportMissingSamples(pIn->Path(), sources[i]->ui32Index, outcome.missing[i],
                             sources[i]->ui32Samples);
        for (const std::string& strNote : outcome.notes[i]) {
            fprintf(stderr, "mp4tool: %s: track %u: %s\n", pIn->Path().c_str(),
                    sources[i]->ui32Index, strNote.c_str());
        }
    }
    return out.Close();
}

}  // namespace

int RunFragment(const FragmentRequest& request)
{
    ReadFile in;
    MP4_RETURN_IF_FAILED_ON(in.Open(request.strIn), in);
    MP4FileType iType = MP4FileTypeMp4;
    MP4_RETURN_IF_FAILED_ON(in.File()->GetFileType(&iType), in);
    uint32_t ui32TrackCount = 0;
    MP4_RETURN_IF_FAILED_ON(in.File()->GetTrackCount(&ui32TrackCount), in);

    // Each track once, in the order first named.
    std::vector<uint32_t> indices;
    for (uint32_t ui32Index : request.tracks) {
        if (std::find(indices.begin(), indices.end(), ui32Index) == indices.end()) {
            indices.push_back(ui32Index);
        }
    }
    if (indices.empty()) {
        for (uint32_t i = 1; i <= ui32TrackCount; ++i) {
            indices.push_back(i);
        }
    }
    std::vector<Source> sources(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) {
        MP4_RETURN_IF_NOT_OK(in.RequireTrack(indices[i]));
        Source& source = sources[i];
        source.ui32Index = indices[i];
        source.track = std::make_unique<ReadTrack>(&in);
        MP4_RETURN_IF_FAILED_ON(source.track->Open(indices[i]), in);
        MP4_RETURN_IF_FAILED_ON(source.track->Get()->GetMediaType(&source.iType), in);
        MP4_RETURN_IF_FAILED_ON(source.track->Get()->GetSampleCount(&source.ui32Samples), in);
        uint32_t ui32Code = 0;
        if (source.track->Get()->GetSampleDescriptionType(1, &ui32Code) == MP4ErrNone) {
            source.strCode = FourCCText(ui32Code);
        }
        MP4_RETURN_IF_NOT_OK(CheckSyncSamples(request.strIn, &source));
    }
    // A file without tracks has no movie box: no player could use it.
    if (sources.empty()) {
        return Fail(request.strIn, MP4ErrNotAvailable, "no track that mp4tool can copy");
    }

    FragmentSettings settings;
    settings.ui32Duration = request.ui32FragmentDuration;
    settings.ui32Flags = (request.bSegmentIndex ? MP4FragmentSegmentIndex : 0) |
                         (request.bRandomAccessIndex ? MP4FragmentRandomAccessIndex : 0) |
                         (request.bCmaf ? MP4FragmentCmaf : 0);
    std::vector<Source*> all;
    for (Source& source : sources) {
        all.push_back(&source);
    }
    if (!request.bCmaf || sources.size() == 1) {
        return WriteFragmented(&in, all, request.strOut, iType, settings);
    }
    // CMAF track files: one per track, in the folder OUT.
    if (request.strOut == "-") {
        fprintf(stderr,
                "mp4tool: fragment: --cmaf with %zu tracks writes a folder of track files; "
                "standard output cannot be one (--track chooses one track)\n",
                sources.size());
        return kExitUsage;
    }
    std::error_code error;
    std::filesystem::create_directories(request.strOut, error);
    if (error || !std::filesystem::is_directory(request.strOut, error)) {
        return Fail(request.strOut, MP4ErrFileIo,
                    error ? SystemErrorText(error.value()) : SystemErrorText(ENOTDIR));
    }
    for (Source* pSource : all) {
        std::string strFile = (std::filesystem::path(request.strOut) /
                               ("track-" + std::to_string(pSource->ui32Index) + ".mp4"))
                                  .string();
        MP4_RETURN_IF_NOT_OK(WriteFragmented(&in, {pSource}, strFile, iType, settings));
    }
    return kExitOk;
}
