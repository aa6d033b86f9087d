// The commands that write a new file: remux, and hint, which remuxes and then
// adds RTP hint tracks and the ISMA presentation.
#include <stdio.h>

#include <string>
#include <vector>

#include "Commands.h"
#include "ToolCommon.h"
#include "storage/Platform.h"

namespace {

bool IsCopiedCodec(MP4CodecType iCodec)
{
    switch (iCodec) {
        case MP4CodecMpeg4Visual:
        case MP4CodecH263:
        case MP4CodecMpeg4Audio:
        case MP4CodecAmrNarrowband:
        case MP4CodecAmrWideband:
        case MP4CodecH264:
        case MP4CodecHevc:
            return true;
        case MP4CodecMpeg4Systems:
        case MP4CodecUnknown:
            break;
    }
    return false;
}

// Percent of samples copied, on standard error, only when it is a terminal.
class Progress {
public:
    explicit Progress(uint64_t ui64Total)
        : m_ui64Total(ui64Total), m_bShown(PlatformIsTerminal(stderr) != 0)
    {
    }
    void Step()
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

private:
    uint64_t m_ui64Total;
    uint64_t m_ui64Done = 0;
    int m_iLastPercent = -1;
    bool m_bShown;
};

// What a failure of the reading side gives, noted in *pbInput, so that the
// message names the input and not the output.
MP4Err FromInput(MP4Err err, bool* pbInput)
{
    if (err != MP4ErrNone) {
        *pbInput = true;
    }
    return err;
}

// Copies the copyright notices from one holder to another: a track or the
// movie, which share the two operations.
template <typename From, typename To>
MP4Err CopyCopyrights(From* pFrom, To* pTo, bool* pbInput)
{
    for (uint32_t ui32Index = 1;; ++ui32Index) {
        char acLanguage[3] = {0, 0, 0};
        uint32_t ui32Length = 0;
        MP4Err err = pFrom->GetCopyright(acLanguage, nullptr, &ui32Length, ui32Index);
        if (err == MP4ErrNotAvailable) {
            return MP4ErrNone;
        }
        MP4_RETURN_IF_FAILED(FromInput(err, pbInput));
        std::vector<char> notice(size_t(ui32Length) + 1, '\0');
        MP4_RETURN_IF_FAILED(FromInput(
            pFrom->GetCopyright(acLanguage, notice.data(), &ui32Length, ui32Index), pbInput));
        MP4_RETURN_IF_FAILED(pTo->SetCopyright(acLanguage, notice.data(), ui32Index));
    }
}

MP4Err CopyParameters(CMp4Track* pIn, CMp4Track* pOut, MP4TrackType iType, MP4CodecType iCodec,
                      bool* pbInput)
{
    uint32_t ui32TimeScale = 0;
    MP4_RETURN_IF_FAILED(FromInput(pIn->GetTimeScale(&ui32TimeScale), pbInput));
    MP4_RETURN_IF_FAILED(pOut->SetMediaType(iType));
    MP4_RETURN_IF_FAILED(pOut->SetTimeScale(ui32TimeScale));

    // An entry without a decoder configuration (AMR without "damr") is
    // copied without one.
    std::vector<uint8_t> config;
    uint32_t ui32Size = 0;
    MP4Err err = pIn->GetDecoderConfigSize(1, &ui32Size);
    if (err == MP4ErrNone && ui32Size > 0) {
        config.resize(ui32Size);
        MP4_RETURN_IF_FAILED(
            FromInput(pIn->GetDecoderConfig(1, ui32Size, &ui32Size, config.data()), pbInput));
    } else if (err != MP4ErrNone && err != MP4ErrNotAvailable) {
        return FromInput(err, pbInput);
    }
    const uint8_t* pConfig = config.empty() ? nullptr : config.data();
    if (iType == MP4TrackTypeVideo) {
        uint16_t ui16Width = 0, ui16Height = 0;
        MP4_RETURN_IF_FAILED(FromInput(pIn->GetVideoSize(&ui16Width, &ui16Height), pbInput));
        return pOut->SetVideoParameters(ui16Width, ui16Height, pConfig, uint32_t(config.size()),
                                        iCodec);
    }
    // Full volume, centred: the interface reads neither back.
    return pOut->SetAudioParameters(0x0100, 0, pConfig, uint32_t(config.size()), iCodec);
}

// Every sample whose bytes are in the file; those past the end of a cut-off
// download are counted in *pui32Missing.
MP4Err CopySamples(CMp4Track* pIn, CMp4Track* pOut, SyncFlags* pSync, Progress* pProgress,
                   bool* pbInput, uint32_t* pui32Missing)
{
    *pui32Missing = 0;
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(FromInput(pIn->GetSampleCount(&ui32Count), pbInput));
    std::vector<uint8_t> buffer;
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        bool bInFile = false;
        MP4_RETURN_IF_FAILED(FromInput(IsSampleInFile(pIn, n, &bInFile), pbInput));
        if (!bInFile) {
            ++*pui32Missing;
            pProgress->Step();
            continue;
        }
        uint32_t ui32Size = 0;
        uint64_t ui64Decode = 0, ui64Composition = 0;
        bool bSync = false;
        MP4_RETURN_IF_FAILED(FromInput(pIn->GetSampleSize(n, &ui32Size), pbInput));
        if (buffer.size() < ui32Size) {
            buffer.resize(ui32Size);
        }
        MP4_RETURN_IF_FAILED(
            FromInput(pIn->ReadSample(n, ui32Size, &ui32Size, buffer.data()), pbInput));
        MP4_RETURN_IF_FAILED(FromInput(pIn->GetSampleDecodeTime(n, &ui64Decode), pbInput));
        MP4_RETURN_IF_FAILED(
            FromInput(pIn->GetSampleCompositionTime(n, &ui64Composition), pbInput));
        MP4_RETURN_IF_FAILED(FromInput(pSync->IsSync(n, &bSync), pbInput));
        MP4_RETURN_IF_FAILED(
            pOut->WriteSample(buffer.data(), ui32Size, ui64Decode, ui64Composition, bSync ? 1 : 0));
        pProgress->Step();
    }
    return MP4ErrNone;
}

struct CopyPlan {
    uint32_t ui32Index;
    MP4TrackType iType;
    MP4CodecType iCodec;
};

// A media track of the new file.
struct CopiedTrack {
    uint32_t ui32SourceIndex;
    uint32_t ui32Index;  // 1-based, in the new file
    uint32_t ui32TrackId;
    MP4TrackType iType;
    MP4CodecType iCodec;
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
        // ISMA describes MPEG-4 visual and AAC: with H.264 or HEVC video the
        // movie streams without it.
        if (track.iCodec == MP4CodecH264 || track.iCodec == MP4CodecHevc) {
            fprintf(stderr, "mp4tool: %s: ISMA systems layer left out: track %u is %s video\n",
                    pOut->Path().c_str(), track.ui32Index,
                    track.iCodec == MP4CodecH264 ? "H.264" : "HEVC");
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
        fprintf(stderr, "mp4tool: %s: ISMA systems layer left out: no MPEG-4 visual or AAC track\n",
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
            fprintf(stderr,
                    "mp4tool: %s: ISMA systems layer without track %u (%s): its decoder "
                    "configuration is too long for the session description\n",
                    pOut->Path().c_str(), pLeftOut->ui32Index, CodecName(pLeftOut->iCodec));
        }
        return kExitOk;
    }
    fprintf(stderr,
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
                  MP4FileType iType)
{
    for (MP4TrackType iMedia : {MP4TrackTypeVideo, MP4TrackTypeAudio}) {
        for (const CopiedTrack& track : copied) {
            if (track.iType != iMedia) {
                continue;
            }
            CMp4RtpHintTrack* pHint = nullptr;
            MP4_RETURN_IF_FAILED_ON(pOut->File()->AddHintTrack(&pHint), *pOut);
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
                                                   CodecName(track.iCodec) + ") could not be hinted"
                                             : strCause);
            }
        }
    }
    return iType == MP4FileTypeMp4 ? AddIsmaPresentation(pOut, copied) : kExitOk;
}

// Copies the media tracks of IN into OUT; with a packet size, hints them.
int Remux(const std::string& strIn, const std::string& strOut, int iForcedType,
          const uint16_t* pui16Mtu)
{
    int iStatus = RefuseOutputOverInputs(strOut, {strIn});
    if (iStatus != kExitOk) {
        return iStatus;
    }
    ReadFile in;
    MP4_RETURN_IF_FAILED_ON(in.Open(strIn), in);
    MP4FileType iType = MP4FileTypeMp4;
    MP4_RETURN_IF_FAILED_ON(in.File()->GetFileType(&iType), in);
    if (iForcedType >= 0) {
        iType = MP4FileType(iForcedType);
    }
    uint32_t ui32TrackCount = 0;
    MP4_RETURN_IF_FAILED_ON(in.File()->GetTrackCount(&ui32TrackCount), in);

    // Which tracks are copied, and how many samples that makes for progress.
    std::vector<CopyPlan> plan;
    uint64_t ui64TotalSamples = 0;
    for (uint32_t ui32Index = 1; ui32Index <= ui32TrackCount; ++ui32Index) {
        ReadTrack track(&in);
        MP4_RETURN_IF_FAILED_ON(track.Open(ui32Index), in);
        MP4TrackType iMedia = MP4TrackTypeUnknown;
        MP4CodecType iCodec = MP4CodecUnknown;
        uint32_t ui32Samples = 0;
        MP4_RETURN_IF_FAILED_ON(track->GetMediaType(&iMedia), in);
        MP4_RETURN_IF_FAILED_ON(GetCodecOrUnknown(track.Get(), &iCodec), in);
        MP4_RETURN_IF_FAILED_ON(track->GetSampleCount(&ui32Samples), in);
        bool bMedia = iMedia == MP4TrackTypeVideo || iMedia == MP4TrackTypeAudio;
        if (!bMedia || !IsCopiedCodec(iCodec)) {
            fprintf(stderr, "mp4tool: %s: track %u (%s, %s) left out\n", strIn.c_str(), ui32Index,
                    MediaTypeName(iMedia), CodecName(iCodec));
            continue;
        }
        plan.push_back({ui32Index, iMedia, iCodec});
        ui64TotalSamples += ui32Samples;
    }
    // A file without tracks has no movie box: no player could use it.
    if (plan.empty()) {
        return Fail(strIn, MP4ErrNotAvailable, "no track that mp4tool can copy");
    }

    WriteFile out;
    iStatus = out.Open(strOut, iType, {strIn});
    if (iStatus != kExitOk) {
        return iStatus;
    }
    Progress progress(ui64TotalSamples);
    std::vector<CopiedTrack> copied;
    for (const CopyPlan& step : plan) {
        ReadTrack source(&in);
        MP4_RETURN_IF_FAILED_ON(source.Open(step.ui32Index), in);
        SyncFlags sync;
        MP4_RETURN_IF_FAILED_ON(sync.Open(source.Get()), in);
        CMp4Track* pTarget = nullptr;
        MP4_RETURN_IF_FAILED_ON(out.File()->AddTrack(&pTarget), out);
        bool bInput = false;
        MP4Err err = CopyParameters(source.Get(), pTarget, step.iType, step.iCodec, &bInput);
        uint32_t ui32Missing = 0;
        if (err == MP4ErrNone) {
            err = CopySamples(source.Get(), pTarget, &sync, &progress, &bInput, &ui32Missing);
        }
        if (err == MP4ErrNone) {
            err = CopyCopyrights(source.Get(), pTarget, &bInput);
        }
        uint32_t ui32TrackId = 0;
        if (err == MP4ErrNone) {
            err = pTarget->GetTrackId(&ui32TrackId);
        }
        MP4Err releaseErr = out.File()->ReleaseTrack(pTarget);
        if (err != MP4ErrNone && bInput) {
            progress.End();
            return Fail(in.Path(), err, in.Cause(err));
        }
        MP4_RETURN_IF_FAILED_ON(err != MP4ErrNone ? err : releaseErr, out);
        uint32_t ui32Count = 0;
        MP4_RETURN_IF_FAILED_ON(source->GetSampleCount(&ui32Count), in);
        progress.End();
        ReportMissingSamples(strIn, step.ui32Index, ui32Missing, ui32Count);
        copied.push_back(
            {step.ui32Index, uint32_t(copied.size() + 1), ui32TrackId, step.iType, step.iCodec});
    }
    progress.End();
    bool bInput = false;
    MP4Err err = CopyCopyrights(in.File(), out.File(), &bInput);
    if (err != MP4ErrNone) {
        return bInput ? Fail(in.Path(), err, in.Cause(err)) : Fail(out.Path(), err, out.Cause(err));
    }
    if (pui16Mtu != nullptr) {
        iStatus = AddHintTracks(&out, copied, *pui16Mtu, iType);
        if (iStatus != kExitOk) {
            return iStatus;
        }
    }
    return out.Close();
}

}  // namespace

int RunRemux(const std::string& strIn, const std::string& strOut, int iForcedType)
{
    return Remux(strIn, strOut, iForcedType, nullptr);
}

int RunHint(const std::string& strIn, const std::string& strOut, int iForcedType, uint16_t ui16Mtu)
{
    return Remux(strIn, strOut, iForcedType, &ui16Mtu);
}
