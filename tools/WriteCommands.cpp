// The commands that write a new file: remux, and hint, which remuxes and then
// adds RTP hint tracks and the ISMA presentation.
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "CodecDescription.h"
#include "Commands.h"
#include "HintDigests.h"
#include "MovieCopy.h"
#include "ToolCommon.h"
#include "hint/RtpHintTrackImpl.h"
#include "storage/Platform.h"

namespace {

// Percent of samples copied, on standard error when it is a terminal (or
// with --progress, never with -q); whether a sample's bytes are in the
// input, as the track object knows it; and the bytes copied, for the
// digests of the tracks to be hinted.
class Progress : public CCopyObserver {
public:
    Progress(uint64_t ui64Total, HintDigests* pDigests)
        : m_ui64Total(ui64Total), m_bShown(ShowProgress(stderr)), m_pDigests(pDigests)
    {
    }
    void Copied(CMp4Track* pIn, const uint8_t* pBytes, uint32_t ui32Size) override
    {
        if (m_pDigests != nullptr) {
            m_pDigests->Copied(pIn, pBytes, ui32Size);
        }
    }
    void Step(uint32_t) override
    {
        ++m_ui64Done;
        if (!m_bShown || m_ui64Total == 0) {
            return;
        }
        int iPercent = int(m_ui64Done * 100 / m_ui64Total);
        if (iPercent != m_iLastPercent) {
            m_iLastPercent = iPercent;
            fprintf(stderr, "\r%3d%%", iPercent);
            fflush(stderr);
        }
    }
    void End()
    {
        if (m_bShown && m_iLastPercent >= 0) {
            fprintf(stderr, "\r    \r");
        }
    }

    MP4Err IsSampleInFile(CMp4Track* pIn, uint32_t ui32Sample, bool* pbInFile) override
    {
        return ::IsSampleInFile(pIn, ui32Sample, pbInFile);
    }

private:
    uint64_t m_ui64Total;
    uint64_t m_ui64Done = 0;
    int m_iLastPercent = -1;
    bool m_bShown;
    HintDigests* m_pDigests;
};

// A media track of the new file.
struct CopiedTrack {
    uint32_t ui32SourceIndex;
    uint32_t ui32Index;  // 1-based, in the new file
    uint32_t ui32TrackId;
    MP4TrackType iType;
    MP4CodecType iCodec;
    // As info names it: a codec the library does not model by its entry's
    // code ("Opus", "fLaC", "vp09").
    std::string strCodec;
    // What its payload format took of its samples while they were copied;
    // null for none.
    const CSampleDigests* pDigests = nullptr;
};

// The ISMA systems layer of the first MPEG-4 visual and the first AAC track
// (ISMA describes MPEG-4 streams only). A pair the session description
// cannot carry (a decoder configuration too long for its data URL) is
// refused with nothing added, and one stream alone is tried; without any,
// the file is written without the layer and a note says so: its hint tracks
// still stream.
int AddIsmaPresentation(WriteFile* pOut, const std::vector<CopiedTrack>& copied)
{
    const CopiedTrack* pVideo = nullptr;
    const CopiedTrack* pAudio = nullptr;
    for (const CopiedTrack& track : copied) {
        // ISMA describes MPEG-4 visual and AAC: with H.264, HEVC or MPEG-1/2
        // media the movie streams without it.
        const char* pszOther = track.iCodec == MP4CodecH264          ? "H.264 video"
                               : track.iCodec == MP4CodecHevc        ? "HEVC video"
                               : track.iCodec == MP4CodecMpeg12Video ? "MPEG-1/2 video"
                               : track.iCodec == MP4CodecMpeg12Audio ? "MPEG-1/2 audio"
                                                                     : nullptr;
        if (pszOther != nullptr) {
            Note("mp4tool: %s: ISMA systems layer left out: track %u is %s\n", pOut->Path().c_str(),
                 track.ui32Index, pszOther);
            return kExitOk;
        }
        if (track.iCodec == MP4CodecMpeg4Visual && pVideo == nullptr) {
            pVideo = &track;
        }
        if (track.iCodec == MP4CodecMpeg4Audio && pAudio == nullptr) {
            pAudio = &track;
        }
    }
    if (pVideo == nullptr && pAudio == nullptr) {
        Note("mp4tool: %s: ISMA systems layer left out: no MPEG-4 visual or AAC track\n",
             pOut->Path().c_str());
        return kExitOk;
    }
    std::vector<std::pair<const CopiedTrack*, const CopiedTrack*>> tries = {{pVideo, pAudio}};
    if (pVideo != nullptr && pAudio != nullptr) {
        tries.push_back({nullptr, pAudio});
        tries.push_back({pVideo, nullptr});
    }
    for (const auto& streams : tries) {
        MP4Err err = pOut->File()->CreateIsmaPresentation(
            streams.first != nullptr ? streams.first->ui32Index : 0,
            streams.second != nullptr ? streams.second->ui32Index : 0);
        if (err == MP4ErrInvalidParameter) {
            continue;
        }
        MP4_RETURN_IF_FAILED_ON(err, *pOut);
        const CopiedTrack* pLeftOut = streams.first == nullptr    ? pVideo
                                      : streams.second == nullptr ? pAudio
                                                                  : nullptr;
        if (pLeftOut != nullptr) {
            Note(
                "mp4tool: %s: ISMA systems layer without track %u (%s): its decoder "
                "configuration is too long for the session description\n",
                pOut->Path().c_str(), pLeftOut->ui32Index, CodecName(pLeftOut->iCodec));
        }
        return kExitOk;
    }
    Note(
        "mp4tool: %s: ISMA systems layer left out: the decoder configurations are too long "
        "for its session description\n",
        pOut->Path().c_str());
    return kExitOk;
}

// One RTP hint track per video track, then per audio track, in track order,
// each referencing its media track; every codec the library copies has an
// RTP payload format. Then, for MP4, the ISMA presentation; a 3GP file has
// no initial object descriptor to carry it.
int AddHintTracks(WriteFile* pOut, const std::vector<CopiedTrack>& copied, uint16_t ui16Mtu,
                  MP4FileType iType, const std::string& strIn)
{
    uint32_t ui32Hinted = 0;
    // Why tracks were left out: notes, unless nothing is hinted, when they
    // are the cause of the failure.
    std::vector<std::string> leftOut;
    auto LeaveOut = [&](const CopiedTrack& track, const char* pszWhy) {
        leftOut.push_back("mp4tool: " + strIn + ": track " + std::to_string(track.ui32SourceIndex) +
                          " (" + track.strCodec + ") not hinted: " + pszWhy + "\n");
    };
    for (const CopiedTrack& track : copied) {
        if (track.iType != MP4TrackTypeVideo && track.iType != MP4TrackTypeAudio) {
            LeaveOut(track, "not audio or video");
        }
    }
    for (MP4TrackType iMedia : {MP4TrackTypeVideo, MP4TrackTypeAudio}) {
        for (const CopiedTrack& track : copied) {
            if (track.iType != iMedia) {
                continue;
            }
            // Codecs the library does not model have no payload format.
            if (track.iCodec == MP4CodecUnknown) {
                LeaveOut(track, "no RTP payload format");
                continue;
            }
            CMp4RtpHintTrack* pHint = nullptr;
            MP4_RETURN_IF_FAILED_ON(pOut->File()->AddHintTrack(&pHint), *pOut);
            if (track.pDigests != nullptr) {
                static_cast<CMp4RtpHintTrackImpl*>(pHint)->UseSampleDigests(track.pDigests);
            }
            MP4Err err = pHint->AddReferencedTrack(track.ui32TrackId);
            if (err == MP4ErrNone) {
                // The packets' payload: the RTP header is not the packetizer's.
                err = pHint->SetMaxPacketSize(uint16_t(ui16Mtu - kRtpHeaderSize));
            }
            MP4Err releaseErr = pOut->File()->ReleaseHintTrack(pHint);
            err = err != MP4ErrNone ? err : releaseErr;
            if (err != MP4ErrNone) {
                std::string strCause = pOut->Cause(err);
                return Fail(pOut->Path(), err,
                            strCause.empty() ? "track " + std::to_string(track.ui32Index) + " (" +
                                                   track.strCodec + ") could not be hinted"
                                             : strCause);
            }
            ++ui32Hinted;
        }
    }
    // A file without a hint track is no hinted file: nothing is written.
    if (ui32Hinted == 0) {
        fflush(stdout);
        for (const std::string& strLine : leftOut) {
            fputs(strLine.c_str(), stderr);
        }
        return Fail(strIn, MP4ErrNotAvailable, "no track could be hinted; nothing written");
    }
    for (const std::string& strLine : leftOut) {
        Note("%s", strLine.c_str());
    }
    return iType == MP4FileTypeMp4 ? AddIsmaPresentation(pOut, copied) : kExitOk;
}

// Copies IN into OUT as it is: every track (or status 1 naming the one that
// cannot be copied), the same presentation and metadata. With a packet size,
// RTP hint tracks are made anew for the media tracks, so the input's own hint
// tracks, and the movie SDP that describes them, are left out.
int Remux(const std::string& strIn, const std::string& strOut, int iForcedType,
          const uint16_t* pui16Mtu, int iMovieFirst)
{
    // The movie box, which says where every sample is, is written last: an
    // output that cannot seek back cannot take it.
    if (strOut == "-") {
        fprintf(stderr,
                "mp4tool: %s: OUT cannot be standard output (-): the movie box is written after "
                "the media; name a file\n",
                pui16Mtu != nullptr ? "hint" : "remux");
        return kExitUsage;
    }
    MP4_RETURN_IF_NOT_OK(RefuseOutputOverInputs(strOut, {strIn}));
    ReadFile in;
    MP4_RETURN_IF_FAILED_ON(in.Open(strIn), in);
    MP4FileType iInType = MP4FileTypeMp4;
    MP4_RETURN_IF_FAILED_ON(in.File()->GetFileType(&iInType), in);
    MP4FileType iType = iForcedType >= 0 ? MP4FileType(iForcedType) : iInType;
    uint32_t ui32TrackCount = 0;
    MP4_RETURN_IF_FAILED_ON(in.File()->GetTrackCount(&ui32TrackCount), in);

    // Which tracks are copied, and how many samples that makes for progress.
    // They stay open for the copy: opening a track indexes all its samples.
    std::vector<uint32_t> plan;
    std::vector<std::unique_ptr<ReadTrack>> sources;
    std::vector<CMp4Track*> ins;
    uint64_t ui64TotalSamples = 0;
    for (uint32_t ui32Index = 1; ui32Index <= ui32TrackCount; ++ui32Index) {
        auto track = std::make_unique<ReadTrack>(&in);
        MP4_RETURN_IF_FAILED_ON(track->Open(ui32Index), in);
        MP4TrackType iMedia = MP4TrackTypeUnknown;
        uint32_t ui32Samples = 0;
        MP4_RETURN_IF_FAILED_ON(track->Get()->GetMediaType(&iMedia), in);
        MP4_RETURN_IF_FAILED_ON(track->Get()->GetSampleCount(&ui32Samples), in);
        if (pui16Mtu != nullptr && iMedia == MP4TrackTypeHint) {
            Note("mp4tool: %s: track %u (hint) left out: hint tracks are made anew\n",
                 strIn.c_str(), ui32Index);
            continue;
        }
        plan.push_back(ui32Index);
        ins.push_back(track->Get());
        sources.push_back(std::move(track));
        ui64TotalSamples += ui32Samples;
    }
    // A file without tracks has no movie box: no player could use it.
    if (plan.empty()) {
        return Fail(strIn, MP4ErrNotAvailable, "no track that mp4tool can copy");
    }

    HintDigests digests;
    Progress progress(ui64TotalSamples, pui16Mtu != nullptr ? &digests : nullptr);
    CopyOptions options;
    MP4_RETURN_IF_FAILED_ON(CopyTimeScale(in.File(), ins, &progress, &options), in);
    WriteFile out;
    MP4_RETURN_IF_NOT_OK(out.Open(strOut, iType, {strIn}));
    // The brands describe the file type: they stay when it does.
    MP4_RETURN_IF_FAILED_ON(CopyMovieHeader(in.File(), out.File(), iType == iInType, &options),
                            out);
    // The input's layout, unless asked otherwise.
    if (iMovieFirst >= 0) {
        uint32_t ui32Layout = 0;
        MP4_RETURN_IF_FAILED_ON(out.File()->GetFileLayout(&ui32Layout), out);
        ui32Layout = iMovieFirst != 0 ? ui32Layout | MP4FileLayoutMovieFirst
                                      : ui32Layout & ~uint32_t(MP4FileLayoutMovieFirst);
        MP4_RETURN_IF_FAILED_ON(out.File()->SetFileLayout(ui32Layout), out);
    }

    // Every track is read and written at once, so that the new file keeps
    // the chunks and their interleaving as the input has them.
    std::vector<CMp4Track*> outs;
    MP4Err err = MP4ErrNone;
    CopyOutcome outcome;
    for (size_t i = 0; i < ins.size() && err == MP4ErrNone; ++i) {
        CMp4Track* pTarget = nullptr;
        err = out.File()->AddTrack(&pTarget);
        if (err == MP4ErrNone) {
            outs.push_back(pTarget);
        }
        outcome.ui32Track = uint32_t(i);
    }
    // Hinting takes what its payload formats need of the samples from this
    // copy: each sample is read once.
    for (size_t i = 0; i < ins.size() && err == MP4ErrNone && pui16Mtu != nullptr; ++i) {
        err = digests.Prepare(ins[i]);
        outcome.ui32Track = uint32_t(i);
        outcome.bReading = true;
    }
    if (err == MP4ErrNone) {
        err = CopyTracks(ins, outs, &progress, &outcome, options);
    }
    progress.End();
    std::vector<CopiedTrack> copied;
    for (size_t i = 0; i < outs.size(); ++i) {
        MP4TrackType iMedia = MP4TrackTypeUnknown;
        MP4CodecType iCodec = MP4CodecUnknown;
        uint32_t ui32TrackId = 0;
        MP4Err errTrack = ins[i]->GetMediaType(&iMedia);
        if (errTrack == MP4ErrNone) {
            errTrack = GetCodecOrUnknown(ins[i], &iCodec);
        }
        bool bReading = errTrack != MP4ErrNone;
        if (errTrack == MP4ErrNone) {
            errTrack = outs[i]->GetTrackId(&ui32TrackId);
        }
        // Every track object goes back, finished or not, before anything is
        // reported.
        MP4Err errRelease = out.File()->ReleaseTrack(outs[i]);
        if (err == MP4ErrNone && (errTrack != MP4ErrNone || errRelease != MP4ErrNone)) {
            err = errTrack != MP4ErrNone ? errTrack : errRelease;
            outcome.ui32Track = uint32_t(i);
            outcome.bReading = bReading;
        }
        // The name is for messages: a track whose codec cannot be described
        // is named by its type alone.
        CodecDescription codec;
        if (pui16Mtu != nullptr && DescribeCodec(ins[i], &codec) != MP4ErrNone) {
            codec.strName = MediaTypeName(iMedia);
        }
        copied.push_back({plan[i], uint32_t(i + 1), ui32TrackId, iMedia, iCodec, codec.strName,
                          digests.Of(ins[i])});
    }
    // A write that fails (a full disk) is the output's alone: the input's
    // track is not the cause.
    if (err != MP4ErrNone && !outcome.bReading && err == MP4ErrFileIo) {
        return Fail(out.Path(), err, out.Cause(err));
    }
    if (err != MP4ErrNone) {
        fflush(stdout);
        uint32_t ui32Failed = outcome.ui32Track;
        uint32_t ui32Code = 0;
        MP4TrackType iMedia = MP4TrackTypeUnknown;
        bool bNamed = ui32Failed < ins.size() &&
                      ins[ui32Failed]->GetSampleDescriptionType(1, &ui32Code) == MP4ErrNone &&
                      ins[ui32Failed]->GetMediaType(&iMedia) == MP4ErrNone;
        fprintf(stderr, "mp4tool: %s: track %u (%s, %s) cannot be copied\n", strIn.c_str(),
                ui32Failed < plan.size() ? plan[ui32Failed] : 0, MediaTypeName(iMedia),
                bNamed ? FourCCText(ui32Code).c_str() : "no sample description");
        if (!outcome.strCause.empty()) {
            return Fail(outcome.bReading ? in.Path() : out.Path(), err, outcome.strCause);
        }
        return outcome.bReading ? Fail(in.Path(), err, in.Cause(err))
                                : Fail(out.Path(), err, out.Cause(err));
    }
    for (size_t i = 0; i < ins.size(); ++i) {
        uint32_t ui32Count = 0;
        MP4_RETURN_IF_FAILED_ON(ins[i]->GetSampleCount(&ui32Count), in);
        ReportMissingSamples(strIn, plan[i], outcome.missing[i], ui32Count);
        for (const std::string& strNote : outcome.notes[i]) {
            fprintf(stderr, "mp4tool: %s: track %u: %s\n", strIn.c_str(), plan[i], strNote.c_str());
        }
    }
    bool bReading = false;
    err = CopyMovieBoxes(in.File(), out.File(), pui16Mtu == nullptr, &bReading);
    if (err != MP4ErrNone) {
        return bReading ? Fail(in.Path(), err, in.Cause(err))
                        : Fail(out.Path(), err, out.Cause(err));
    }
    if (pui16Mtu != nullptr) {
        MP4_RETURN_IF_NOT_OK(AddHintTracks(&out, copied, *pui16Mtu, iType, strIn));
    }
    return out.Close();
}

}  // namespace

int RunRemux(const std::string& strIn, const std::string& strOut, int iForcedType, int iMovieFirst)
{
    return Remux(strIn, strOut, iForcedType, nullptr, iMovieFirst);
}

int RunHint(const std::string& strIn, const std::string& strOut, int iForcedType, uint16_t ui16Mtu,
            int iMovieFirst)
{
    return Remux(strIn, strOut, iForcedType, &ui16Mtu, iMovieFirst);
}
