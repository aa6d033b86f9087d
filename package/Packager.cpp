/*
 * Turns the tracks of one or more opened MP4 files into an HLS and DASH package. Open does the
 * planning: it collects playable tracks, sorts them, merges equal audio, cuts segments and
 * measures them, leaving m_presentation and m_tracks as parallel lists with one index. After that
 * OutputPaths lists what the package holds, and WriteOutput or GetOutput makes one of those
 * outputs on demand, found through FindOutput. Playlists and manifest are texts made from
 * m_presentation; media bytes come from the kept tracks, so the input files must stay open as long
 * as the packager lives.
 */
#include "Packager.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "package/Playlists.h"
#include "package/Renditions.h"
#include "storage/Storage.h"
#include "track/CodecParameters.h"
#include "track/Mp4TrackImpl.h"

namespace {

// Makes a four-character code printable for messages, highest byte first: 0x61766331 gives "avc1".
// Spaces, control characters and bytes from 0x7F up become '_', so "raw " shows as "raw_" and the
// text has four characters in each case.
std::string CodeText(uint32_t ui32Code)
{
    std::string strText;
    for (int i = 3; i >= 0; --i) {
        char c = char((ui32Code >> (8 * i)) & 0xFF);
        strText += c > 0x20 && c < 0x7F ? c : '_';
    }
    return strText;
}

// Euclid's algorithm. With one argument 0 the other comes back; the result is 0 only when both are
// 0, which a caller that divides by it must rule out.
uint32_t Gcd(uint32_t a, uint32_t b)
{
    while (b != 0) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The frame rate by the most common sample duration: a stray long last
// frame or a dropped frame does not change it.
void MeasureFrameRate(const CTrackTimeline& timeline, uint32_t* pui32Numerator,
                      uint32_t* pui32Denominator)
{
    // Counts how often each duration occurs. The map is ordered, and the search below replaces its
    // choice only for a strictly higher count, so of two equally common durations the shorter one
    // wins.
    std::map<uint64_t, uint32_t> counts;
    for (uint32_t i = 0; i < timeline.Count(); ++i) {
        ++counts[timeline.SampleDuration(i)];
    }
    uint64_t ui64Duration = 0;
    uint32_t ui32Most = 0;
    for (const auto& entry : counts) {
        if (entry.second > ui32Most) {
            ui64Duration = entry.first;
            ui32Most = entry.second;
        }
    }
    // Without samples, or when 0 is the most common duration, there is no rate to state, and the
    // outputs keep what the caller put there.
    if (ui64Duration == 0 || ui64Duration > UINT32_MAX) {
        return;
    }
    // Reduces the fraction: a time scale of 90000 with samples of 3003 has the divisor 3 and gives
    // 30000/1001.
    uint32_t ui32Divisor = Gcd(timeline.ui32TimeScale, uint32_t(ui64Duration));
    *pui32Numerator = timeline.ui32TimeScale / ui32Divisor;
    *pui32Denominator = uint32_t(ui64Duration) / ui32Divisor;
}

// The shift from composition to presentation time that the edit list
// makes: its first media edit's media time, less an empty edit in front;
// and that empty edit in the track's time scale as the reader counts it
// (it adds it to every sample time it gives out).
MP4Err ReadEdits(CMp4Track* pTrack, uint32_t ui32MovieTimeScale, uint32_t ui32TimeScale,
                 int64_t* pi64Shift, uint64_t* pui64Delay)
{
    *pi64Shift = 0;
    *pui64Delay = 0;
    uint32_t ui32Edits = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetEditCount(&ui32Edits));
    // Summed in the movie's time scale, which edit durations use, and converted once at the end,
    // so that several empty edits are rounded down together and not one by one.
    uint64_t ui64Empty = 0;
    for (uint32_t i = 1; i <= ui32Edits; ++i) {
        uint64_t ui64SegmentDuration = 0;
        int64_t i64MediaTime = 0;
        int16_t i16Rate = 0, i16Fraction = 0;
        MP4_RETURN_IF_FAILED(
            pTrack->GetEdit(i, &ui64SegmentDuration, &i64MediaTime, &i16Rate, &i16Fraction));
        // A negative media time marks an empty edit, which shows nothing and delays what follows.
        // With a movie scale of 1000 and a track scale of 48000, an empty edit of 500 makes the
        // delay 24000; a media edit from 1024 then makes the shift 1024 - 24000 = -22976.
        if (i64MediaTime < 0) {
            ui64Empty += ui64SegmentDuration;
            continue;
        }
        *pui64Delay = ui32MovieTimeScale == 0 ? 0 : ui64Empty * ui32TimeScale / ui32MovieTimeScale;
        *pi64Shift = i64MediaTime - int64_t(*pui64Delay);
        // Edits after the first media edit are not looked at.
        return MP4ErrNone;
    }
    // No media edit was found, so shift and delay are both 0, even if there were empty edits.
    return MP4ErrNone;
}

// The first ui32Count samples of the track, their decode times as the track
// stores them (from where its first sample starts, which a fragmented input
// may put above 0). Every one of them must lie in the file: a segment is as
// large as its samples say, and is made in memory.
MP4Err ReadTimeline(CMp4TrackImpl* pTrack, uint32_t ui32Count, uint64_t ui64Delay,
                    CTrackTimeline* pTimeline)
{
    // Sample numbers start at 1 in the track interface, so the caller must pass a count of at
    // least 1.
    uint64_t ui64First = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetSampleDecodeTime(1, &ui64First));
    pTimeline->samples.reserve(ui32Count);
    pTimeline->decodeTimes.reserve(size_t(ui32Count) + 1);
    // Takes the reader's delay out again, since the presentation shift already accounts for the
    // empty edit; left in, it would count twice. The result stops at 0 because the times are
    // unsigned. This start goes in before the loop, hence the one extra slot reserved.
    pTimeline->decodeTimes.push_back(ui64First > ui64Delay ? ui64First - ui64Delay : 0);
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        uint32_t ui32Size = 0, ui32Duration = 0, bSync = 0;
        int64_t i64Offset = 0;
        MP4_RETURN_IF_FAILED(pTrack->GetSampleSize(i, &ui32Size));
        MP4_RETURN_IF_FAILED(pTrack->GetSampleDuration(i, &ui32Duration));
        MP4_RETURN_IF_FAILED(pTrack->GetSampleCompositionOffset(i, &i64Offset));
        MP4_RETURN_IF_FAILED(pTrack->IsSyncSample(i, &bSync));
        bool bInFile = false;
        MP4_RETURN_IF_FAILED(pTrack->IsSampleInFile(i, &bInFile));
        // AddTracks has already cut missing samples off the end, so this catches a gap further
        // forward, which cannot be packaged around.
        if (!bInFile) {
            return MP4ErrInvalidStructure;
        }
        // The plan keeps offsets in 32 bits; a larger one is refused here because the cast below
        // would change its value.
        if (i64Offset < INT32_MIN || i64Offset > INT32_MAX) {
            return MP4ErrInvalidValue;
        }
        AppendPlanSample(pTimeline, ui32Size, ui32Duration, int32_t(i64Offset), bSync != 0);
    }
    return MP4ErrNone;
}

// Asks for the size with an empty buffer, then for the bytes. The first call is expected to end in
// MP4ErrBufferTooSmall. Success there would mean an entry without bytes and becomes
// MP4ErrInvalidState; other errors pass through.
MP4Err ReadEntry(CMp4Track* pTrack, uint32_t ui32Index, std::vector<uint8_t>* pEntry)
{
    uint32_t ui32Size = 0;
    MP4Err err = pTrack->GetSampleDescription(ui32Index, 0, &ui32Size, nullptr);
    if (err != MP4ErrBufferTooSmall) {
        return err == MP4ErrNone ? MP4ErrInvalidState : err;
    }
    pEntry->resize(ui32Size);
    return pTrack->GetSampleDescription(ui32Index, ui32Size, &ui32Size, pEntry->data());
}

// Cheap comparison from tables already in memory, made before sample bytes are read. Equal sample
// sizes are part of the result, and MergeIdenticalAudio relies on that when it reads both tracks
// with one size.
bool SameTimeline(const CTrackTimeline& a, const CTrackTimeline& b)
{
    // The counts are compared before the loop, which indexes both sample lists by the count of the
    // first.
    if (a.ui32TimeScale != b.ui32TimeScale || a.i64PresentationShift != b.i64PresentationShift ||
        a.decodeTimes != b.decodeTimes || a.Count() != b.Count()) {
        return false;
    }
    for (uint32_t i = 0; i < a.Count(); ++i) {
        if (a.samples[i].ui32Size != b.samples[i].ui32Size ||
            a.samples[i].i32CompositionOffset != b.samples[i].i32CompositionOffset ||
            a.samples[i].bSync != b.samples[i].bSync) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Gives the tracks still in m_tracks back to their files, so those files must outlive the
// packager. A destructor has no way to report a failed release, so the results are dropped.
CPackager::~CPackager()
{
    for (CKeptTrack& kept : m_tracks) {
        (void)m_inputs[kept.input].pFile->ReleaseTrack(kept.pTrack);
    }
}

// Records something the user should know while packaging goes on, such as a track left out. The
// input index must be valid, unlike in Fail.
void CPackager::Note(size_t input, const std::string& strText)
{
    m_notes.push_back(CPackageMessage{m_inputs[input].strName, strText});
}

// Keeps the reason for a failure and hands the error code back, so that a caller can write it as
// one return statement. An index past the inputs leaves the name empty, for failures that belong
// to no single input.
MP4Err CPackager::Fail(size_t input, MP4Err err, const std::string& strText)
{
    m_failure = CPackageMessage{input < m_inputs.size() ? m_inputs[input].strName : "", strText};
    return err;
}

// Runs the planning steps in the order they depend on. Video has to be sorted to the front because
// PlanSegments takes its segment times from the first rendition. Equal audio goes before segments
// are planned for it, sizes can be measured only once segments exist, and names and groups are
// given to the final list.
MP4Err CPackager::Open(const std::vector<CPackageInput>& inputs, const CPackageOptions& options)
{
    // Written as !(x > 0) so that NaN is refused too. A packager opens once: m_inputs is filled
    // before the tracks are read, so a second call is refused even after a failed first one.
    if (inputs.empty() || !m_inputs.empty() || !(options.dSegmentDuration > 0) ||
        options.dSegmentDuration > 86400) {
        return MP4ErrInvalidParameter;
    }
    m_inputs = inputs;
    m_options = options;
    for (size_t input = 0; input < m_inputs.size(); ++input) {
        if (m_inputs[input].pFile == nullptr) {
            return MP4ErrInvalidParameter;
        }
        MP4_RETURN_IF_FAILED(AddTracks(input));
    }
    if (m_tracks.empty()) {
        // With a single input the message names it; with several, the index past the end leaves
        // the name empty, as none of them alone is to blame.
        return Fail(m_inputs.size() == 1 ? 0 : m_inputs.size(), MP4ErrNotAvailable,
                    "no track that HLS and DASH players can play");
    }
    SortRenditions();
    MP4_RETURN_IF_FAILED(MergeIdenticalAudio());
    MP4_RETURN_IF_FAILED(PlanSegments());
    MP4_RETURN_IF_FAILED(MeasureSegments());
    NameRenditions(&m_presentation.renditions);
    GroupRenditions(&m_presentation.renditions);
    m_presentation.bSingleFile = m_options.bSingleFile;
    return MP4ErrNone;
}

// Sorts the tracks of one input into three outcomes: kept with its timeline and rendition, left
// out with a note, or unreadable, which fails the whole Open. A reason in strWhy leads to the
// second, an error code to the third.
MP4Err CPackager::AddTracks(size_t input)
{
    CMp4File* pFile = m_inputs[input].pFile;
    uint32_t ui32TrackCount = 0, ui32MovieTimeScale = 0;
    MP4_RETURN_IF_FAILED(pFile->GetTrackCount(&ui32TrackCount));
    MP4_RETURN_IF_FAILED(pFile->GetTimeScale(&ui32MovieTimeScale));
    // Video renditions come first in the presentation, audio after them.
    std::vector<CRendition> renditions;
    std::vector<CKeptTrack> kept;
    for (uint32_t t = 1; t <= ui32TrackCount; ++t) {
        CMp4Track* pTrack = nullptr;
        MP4Err err = pFile->GetTrack(t, &pTrack);
        if (err != MP4ErrNone) {
            return Fail(input, err, Printed("track %u cannot be read", t));
        }
        CKeptTrack track;
        track.input = input;
        track.pTrack = pTrack;
        CRendition r;
        r.source.ui32Input = uint32_t(input);
        r.source.strInput = m_inputs[input].strName;
        r.source.ui32Track = t;
        std::string strWhy;
        bool bKeep = false;
        // A lambda, so that each early return, those inside MP4_RETURN_IF_FAILED included, arrives
        // at the one place below that releases the track. It reports through errRead for failure
        // and bKeep for success; neither set means left out.
        MP4Err errRead = [&]() -> MP4Err {
            MP4TrackType iType = MP4TrackTypeUnknown;
            uint32_t ui32Handler = 0, ui32NameSize = 0;
            MP4_RETURN_IF_FAILED(pTrack->GetMediaType(&iType));
            MP4_RETURN_IF_FAILED(pTrack->GetTrackId(&r.source.ui32TrackId));
            uint8_t acName[256] = {};
            // A missing handler, or a name longer than the 256 bytes here, is tolerated and leaves
            // the name empty, since it serves only as a description.
            err = pTrack->GetHandler(&ui32Handler, sizeof(acName), &ui32NameSize, acName);
            if (err == MP4ErrNone) {
                r.source.strHandlerName.assign(reinterpret_cast<char*>(acName), ui32NameSize);
            } else if (err != MP4ErrNotAvailable && err != MP4ErrBufferTooSmall) {
                return err;
            }
            // Named as the other commands name a track: "video", "audio",
            // ..., else by its handler.
            static const char* const kTypeNames[] = {nullptr, "video", "audio",
                                                     "hint",  "od",    "scene"};
            // The type doubles as the index into kTypeNames, so the table must follow the order of
            // the enumeration. The first test keeps its null entry from being used.
            std::string strLabel =
                iType > MP4TrackTypeUnknown && iType <= MP4TrackTypeSceneDescription
                    ? kTypeNames[iType]
                : ui32Handler != 0 ? CodeText(ui32Handler)
                                   : "unknown";
            CCodecParameters codec;
            bool bCodec = false;
            if (iType == MP4TrackTypeHint) {
                strWhy = "HLS and DASH carry no RTP hint tracks";
            } else if (iType == MP4TrackTypeObjectDescriptor ||
                       iType == MP4TrackTypeSceneDescription) {
                strWhy = "HLS and DASH players do not play MPEG-4 systems streams";
            } else {
                // The codec parameters are offered by the implementation class, not by the public
                // interface, hence the cast.
                CMp4TrackImpl* pImpl = dynamic_cast<CMp4TrackImpl*>(pTrack);
                MP4_RETURN_IF_FAILED(pImpl != nullptr ? MP4ErrNone : MP4ErrInvalidState);
                err = pImpl->GetCodecParameters(1, &codec);
                if (err != MP4ErrNone) {
                    // Becomes a note and not an error, so a track in an unknown format does not
                    // stop the others from being packaged.
                    strWhy = "its sample description cannot be read";
                } else {
                    bCodec = true;
                    strLabel += ", " + CodeText(codec.ui32Format);
                    if (codec.pszUnsupported != nullptr) {
                        strWhy = codec.pszUnsupported;
                    } else if (codec.iMediaType != MP4TrackTypeVideo &&
                               codec.iMediaType != MP4TrackTypeAudio) {
                        strWhy = "it is neither video nor audio";
                    }
                }
            }
            uint32_t ui32Count = 0;
            MP4_RETURN_IF_FAILED(pTrack->GetSampleCount(&ui32Count));
            // The first reason found is the one reported; later checks leave a filled strWhy
            // alone.
            if (strWhy.empty() && ui32Count == 0) {
                strWhy = "it has no samples";
            }
            // A CMAF track has one sample description; several copies of
            // the same one (as some writers make) are one.
            uint32_t ui32Descriptions = 0;
            MP4_RETURN_IF_FAILED(pTrack->GetSampleDescriptionCount(&ui32Descriptions));
            if (strWhy.empty() && ui32Descriptions > 1) {
                // Compares the entries byte for byte with the first one and stops at the first
                // difference. Tracks that pass can be represented by description 1, which is the
                // one read for the codec above.
                std::vector<uint8_t> first, other;
                MP4_RETURN_IF_FAILED(ReadEntry(pTrack, 1, &first));
                for (uint32_t d = 2; d <= ui32Descriptions && strWhy.empty(); ++d) {
                    MP4_RETURN_IF_FAILED(ReadEntry(pTrack, d, &other));
                    if (other != first) {
                        strWhy = Printed(
                            "its samples use %u different sample descriptions, which one HLS "
                            "or DASH rendition cannot switch between",
                            ui32Descriptions);
                    }
                }
            }
            if (!strWhy.empty()) {
                Note(input,
                     Printed("track %u (%s) left out: %s", t, strLabel.c_str(), strWhy.c_str()));
                return MP4ErrNone;
            }
            // Of a cut-off download, the whole samples.
            CMp4TrackImpl* pImpl = dynamic_cast<CMp4TrackImpl*>(pTrack);
            uint32_t ui32InFile = ui32Count;
            bool bInFile = true;
            // Walks back from the last sample to the last one that is whole. Of 100 samples with 7
            // past the end, 93 remain. A failing query also ends the walk; ReadTimeline asks the
            // same about that sample and then returns the error.
            while (ui32InFile > 0 && pImpl->IsSampleInFile(ui32InFile, &bInFile) == MP4ErrNone &&
                   !bInFile) {
                --ui32InFile;
            }
            if (ui32InFile < ui32Count) {
                Note(input, Printed("track %u: %u of %u samples lie past the end of the file "
                                    "(cut off); the other %u are packaged",
                                    t, ui32Count - ui32InFile, ui32Count, ui32InFile));
            }
            // Nothing whole is left. The note above has said so, and bKeep is still false, so the
            // track is released and skipped.
            if (ui32InFile == 0) {
                return MP4ErrNone;
            }
            MP4_RETURN_IF_FAILED(pTrack->GetTimeScale(&track.timeline.ui32TimeScale));
            // Times in seconds cannot be derived from a zero time scale, so this counts as an
            // unreadable track.
            if (track.timeline.ui32TimeScale == 0) {
                return MP4ErrInvalidValue;
            }
            uint64_t ui64Delay = 0;
            MP4_RETURN_IF_FAILED(ReadEdits(pTrack, ui32MovieTimeScale, track.timeline.ui32TimeScale,
                                           &track.timeline.i64PresentationShift, &ui64Delay));
            MP4_RETURN_IF_FAILED(ReadTimeline(pImpl, ui32InFile, ui64Delay, &track.timeline));

            r.iType = codec.iMediaType;
            r.strCodecs = bCodec ? codec.acCodecs : "";
            r.strCodecFamily = CodecFamily(r.strCodecs);
            r.ui32TimeScale = track.timeline.ui32TimeScale;
            r.ui64Duration = track.timeline.Duration();
            uint64_t ui64Created = 0, ui64Modified = 0;
            uint16_t ui16Language = 0;
            MP4_RETURN_IF_FAILED(
                pTrack->GetMediaHeader(&ui64Created, &ui64Modified, &ui16Language));
            r.language = DescribeLanguage(UnpackLanguage(ui16Language));
            uint32_t ui32Flags = 0;
            int16_t i16Layer = 0, i16Volume = 0;
            int32_t i32Width = 0, i32Height = 0;
            MP4_RETURN_IF_FAILED(pTrack->GetTrackHeader(
                &ui32Flags, &ui64Created, &ui64Modified, &i16Layer, &r.source.i16AlternateGroup,
                &i16Volume, nullptr, &i32Width, &i32Height));
            // Bit 0 of the track header flags marks an enabled track. A disabled one is still
            // packaged; the flag is just recorded with the source.
            r.source.bEnabled = (ui32Flags & 1) != 0;
            if (r.iType == MP4TrackTypeVideo) {
                // The sample description's size comes first. The track header's is 16.16 fixed
                // point, so the shift keeps the whole pixels: 0x05000000 gives 1280.
                r.ui32Width = codec.ui16Width != 0 ? codec.ui16Width : uint32_t(i32Width >> 16);
                r.ui32Height = codec.ui16Height != 0 ? codec.ui16Height : uint32_t(i32Height >> 16);
                r.ui32SarH = codec.ui32PixelAspectH;
                r.ui32SarV = codec.ui32PixelAspectV;
                uint32_t ui32Divisor = Gcd(r.ui32SarH, r.ui32SarV);
                r.ui32SarH /= ui32Divisor;
                r.ui32SarV /= ui32Divisor;
                MeasureFrameRate(track.timeline, &r.ui32FrameRateNumerator,
                                 &r.ui32FrameRateDenominator);
                // front() is valid here because at least one whole sample was read.
                if (!track.timeline.samples.front().bSync) {
                    Note(input, Printed("track %u starts with a sample that is not a key "
                                        "frame; players may not start there",
                                        t));
                }
            } else {
                r.ui32Channels = codec.ui32Channels;
                r.ui32SampleRate =
                    codec.ui32SampleRate != 0 ? codec.ui32SampleRate : track.timeline.ui32TimeScale;
            }
            bKeep = true;
            return MP4ErrNone;
        }();
        if (errRead != MP4ErrNone) {
            (void)pFile->ReleaseTrack(pTrack);
            return Fail(input, errRead, Printed("track %u cannot be read", t));
        }
        if (!bKeep) {
            (void)pFile->ReleaseTrack(pTrack);
            continue;
        }
        renditions.push_back(r);
        kept.push_back(std::move(track));
    }
    // Both lists grow together: renditions[i] and m_tracks[i] describe the same track, and the
    // later steps use one index for both.
    for (size_t i = 0; i < renditions.size(); ++i) {
        m_presentation.renditions.push_back(renditions[i]);
        m_tracks.push_back(std::move(kept[i]));
    }
    return MP4ErrNone;
}

// Video renditions first, then audio, each in the order of the inputs and
// their tracks.
void CPackager::SortRenditions()
{
    // Collects indexes first, so that both lists can be rearranged by the same order. Two passes
    // keep the input order within each type, and nothing is lost because AddTracks keeps only
    // video and audio.
    std::vector<size_t> order;
    for (MP4TrackType iType : {MP4TrackTypeVideo, MP4TrackTypeAudio}) {
        for (size_t i = 0; i < m_tracks.size(); ++i) {
            if (m_presentation.renditions[i].iType == iType) {
                order.push_back(i);
            }
        }
    }
    std::vector<CRendition> renditions;
    std::vector<CKeptTrack> tracks;
    for (size_t i : order) {
        renditions.push_back(std::move(m_presentation.renditions[i]));
        tracks.push_back(std::move(m_tracks[i]));
    }
    m_presentation.renditions = std::move(renditions);
    m_tracks = std::move(tracks);
}

// Removes one entry from both parallel lists. The release comes first, since erasing from m_tracks
// makes the reference to the entry invalid; the lists are shortened even if the release fails.
MP4Err CPackager::DropTrack(size_t index)
{
    CKeptTrack& kept = m_tracks[index];
    MP4Err err = m_inputs[kept.input].pFile->ReleaseTrack(kept.pTrack);
    m_tracks.erase(m_tracks.begin() + long(index));
    m_presentation.renditions.erase(m_presentation.renditions.begin() + long(index));
    return err;
}

// The same audio in several inputs (the ladder's renditions each carrying
// the programme's sound) is one rendition: the same codec, description,
// timeline and bytes. The bytes are compared only where all else agrees.
MP4Err CPackager::MergeIdenticalAudio()
{
    std::vector<uint8_t> entryA, entryB, sampleA, sampleB;
    // Compares each audio track with those after it, so the earliest copy survives and index i
    // stays valid while later ones are dropped.
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        if (m_presentation.renditions[i].iType != MP4TrackTypeAudio) {
            continue;
        }
        // j advances only when nothing was dropped: erasing entry j moves the next track into its
        // place, and a step forward would skip it.
        for (size_t j = i + 1; j < m_tracks.size();) {
            const CRendition& a = m_presentation.renditions[i];
            const CRendition& b = m_presentation.renditions[j];
            bool bSame = b.iType == MP4TrackTypeAudio && a.strCodecs == b.strCodecs &&
                         SameTimeline(m_tracks[i].timeline, m_tracks[j].timeline);
            if (bSame) {
                // Description 1 stands for the whole track, because AddTracks left out tracks
                // whose descriptions differ.
                MP4_RETURN_IF_FAILED(ReadEntry(m_tracks[i].pTrack, 1, &entryA));
                MP4_RETURN_IF_FAILED(ReadEntry(m_tracks[j].pTrack, 1, &entryB));
                bSame = entryA == entryB;
            }
            // Ends at the first sample that differs, so different programmes with matching tables
            // are usually told apart after a few reads. Samples are numbered from 1 in the track
            // and from 0 in the timeline.
            for (uint32_t k = 0; bSame && k < m_tracks[i].timeline.Count(); ++k) {
                uint32_t ui32Size = m_tracks[i].timeline.samples[k].ui32Size;
                sampleA.resize(ui32Size);
                sampleB.resize(ui32Size);
                MP4_RETURN_IF_FAILED(
                    m_tracks[i].pTrack->ReadSample(k + 1, ui32Size, &ui32Size, sampleA.data()));
                MP4_RETURN_IF_FAILED(
                    m_tracks[j].pTrack->ReadSample(k + 1, ui32Size, &ui32Size, sampleB.data()));
                bSame = sampleA == sampleB;
            }
            if (bSame) {
                MP4_RETURN_IF_FAILED(DropTrack(j));
            } else {
                ++j;
            }
        }
    }
    return MP4ErrNone;
}

// The first video rendition decides where segments start; the other video
// renditions must have key frames at those times, and audio starts its
// segments at the sample nearest each. Without video the first audio
// rendition decides.
MP4Err CPackager::PlanSegments()
{
    std::vector<double> times;
    // The list's size serves as "no reference yet", as no track has that index. The first pass
    // replaces it.
    size_t reference = m_tracks.size();
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        CRendition& r = m_presentation.renditions[i];
        const CTrackTimeline& timeline = m_tracks[i].timeline;
        bool bVideo = r.iType == MP4TrackTypeVideo;
        std::vector<uint32_t> starts;
        if (reference == m_tracks.size()) {
            reference = i;
            // The reference is cut by the wanted duration, and its start times in seconds bind the
            // renditions that follow, whatever their time scales.
            starts = PlanSegmentStarts(timeline, m_options.dSegmentDuration, bVideo);
            times = SegmentStartTimes(timeline, starts);
        } else {
            uint32_t ui32Missing = 0;
            // On failure ui32Missing is the index into times of the start that has no key frame,
            // which the message turns into seconds.
            if (!AlignSegmentStarts(timeline, times, bVideo, &starts, &ui32Missing)) {
                const CRendition& ref = m_presentation.renditions[reference];
                return Fail(m_tracks[i].input, MP4ErrInvalidValue,
                            Printed("track %u has no key frame at %.3f s, where the segments of "
                                    "track %u of %s start; the key frames of a ladder's "
                                    "renditions must line up",
                                    r.source.ui32Track, times[ui32Missing], ref.source.ui32Track,
                                    ref.source.strInput.c_str()));
            }
        }
        r.segments = MakeSegments(timeline, starts);
        // MeasureSegments works these out again once the real segment sizes are known.
        r.bitrates = MeasureBitrates(r.segments, r.ui32TimeScale);
        // DASH times a segment from its earliest presentation.
        int64_t i64Earliest = INT64_MAX;
        // With reordered frames the first sample in decoding order need not be the first one
        // shown, so the whole first segment is searched.
        for (uint32_t k = 0; k < r.segments.front().ui32SampleCount; ++k) {
            i64Earliest = std::min(i64Earliest, timeline.PresentationTime(k));
        }
        // The start time is unsigned, so an earliest time below 0 is stored as 0.
        r.ui64StartTime = i64Earliest > 0 ? uint64_t(i64Earliest) : 0;
    }
    return MP4ErrNone;
}

// The leading :: is needed here and in the two methods below: without it the name would find the
// member itself, which hides the free function of the same name. The texts describe
// m_presentation, so they make sense after a successful Open.
std::string CPackager::MasterPlaylist() const
{
    return ::MasterPlaylist(m_presentation);
}

std::string CPackager::MediaPlaylist(size_t ui32Rendition) const
{
    return ::MediaPlaylist(m_presentation, ui32Rendition);
}

std::string CPackager::DashManifest() const
{
    return ::DashManifest(m_presentation);
}

// Must stay in step with FindOutput, which takes these same paths apart again. One rendition of
// three segments with HLS and DASH gives seven paths: init segment, three media segments, media
// playlist, master playlist and manifest. As a single file it gives four.
std::vector<std::string> CPackager::OutputPaths() const
{
    std::vector<std::string> paths;
    for (const CRendition& r : m_presentation.renditions) {
        if (m_options.bSingleFile) {
            paths.push_back(r.strName + "/" + kSingleFileName);
        } else {
            paths.push_back(r.strName + "/" + kInitSegmentName);
            for (size_t k = 0; k < r.segments.size(); ++k) {
                paths.push_back(r.strName + "/" + MediaSegmentName(uint32_t(k + 1)));
            }
        }
        if (m_options.bHls) {
            paths.push_back(r.strName + "/" + kMediaPlaylistName);
        }
    }
    if (m_options.bHls) {
        paths.push_back(kMasterPlaylistName);
    }
    if (m_options.bDash) {
        paths.push_back(kManifestName);
    }
    return paths;
}

// Read pItem only when the result is true: some refusals come after its fields have been set, for
// instance a playlist path while HLS is switched off.
bool CPackager::FindOutput(const std::string& strPath, CPackageItem* pItem) const
{
    if (strPath == kMasterPlaylistName || strPath == kManifestName) {
        pItem->iKind = strPath == kManifestName ? CPackageItemKind::Manifest
                                                : CPackageItemKind::MasterPlaylist;
        return strPath == kManifestName ? m_options.bDash : m_options.bHls;
    }
    size_t slash = strPath.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    // Splits at the first slash, so a path with further folders keeps a slash in strFile and does
    // not pass as a segment number.
    std::string strFolder = strPath.substr(0, slash), strFile = strPath.substr(slash + 1);
    for (size_t i = 0; i < m_presentation.renditions.size(); ++i) {
        const CRendition& r = m_presentation.renditions[i];
        if (r.strName != strFolder) {
            continue;
        }
        pItem->rendition = i;
        pItem->ui32Segment = 0;
        if (strFile == kMediaPlaylistName) {
            pItem->iKind = CPackageItemKind::MediaPlaylist;
            return m_options.bHls;
        }
        if (m_options.bSingleFile) {
            pItem->iKind = CPackageItemKind::TrackFile;
            return strFile == kSingleFileName;
        }
        if (strFile == kInitSegmentName) {
            pItem->iKind = CPackageItemKind::InitSegment;
            return true;
        }
        // "seg-<n>.m4s", n from 1 without leading zeros, as the texts name it.
        const std::string strPrefix = "seg-", strSuffix = ".m4s";
        // Prefix and suffix take 8 characters, so at least 9 are needed. This leaves one or more
        // characters between them, which the length computed below and the look at strNumber[0]
        // depend on.
        if (strFile.size() <= strPrefix.size() + strSuffix.size() ||
            strFile.compare(0, strPrefix.size(), strPrefix) != 0 ||
            strFile.compare(strFile.size() - strSuffix.size(), strSuffix.size(), strSuffix) != 0) {
            return false;
        }
        std::string strNumber =
            strFile.substr(strPrefix.size(), strFile.size() - strPrefix.size() - strSuffix.size());
        // Nine digits reach 999999999, which fits 32 bits, so std::stoul cannot throw and the cast
        // loses nothing. Refusing a leading 0 gives each segment one name and also shuts out
        // number 0: "seg-12.m4s" is segment 12, "seg-012.m4s" is nothing.
        if (strNumber.size() > 9 || strNumber[0] == '0' ||
            strNumber.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        uint32_t ui32Number = uint32_t(std::stoul(strNumber));
        if (ui32Number > r.segments.size()) {
            return false;
        }
        pItem->iKind = CPackageItemKind::MediaSegment;
        pItem->ui32Segment = ui32Number;
        return true;
        return false;
    }
    return false;
}

// Every segment's size as the library makes it (the samples are not read
// for that), so that the bit rates count the boxes too and one file per
// track knows where each segment lies.
MP4Err CPackager::MeasureSegments()
{
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        CRendition& r = m_presentation.renditions[i];
        CMp4Track* pTrack = m_tracks[i].pTrack;
        for (size_t k = 0; k < r.segments.size(); ++k) {
            CSegment& segment = r.segments[k];
            uint32_t ui32Size = 0;
            // Samples are passed as first and last number, both included and counted from 1. A
            // segment with ui32FirstSample 48 and 48 samples asks for 49 to 96. The empty buffer
            // makes the call answer with the size alone.
            MP4Err err = pTrack->WriteMediaSegment(
                segment.ui32FirstSample + 1, segment.ui32FirstSample + segment.ui32SampleCount,
                uint32_t(k + 1), 0, nullptr, 0, &ui32Size, nullptr);
            // Too small a buffer is the expected answer here; even success is treated as a
            // failure, because no segment is empty.
            if (err != MP4ErrBufferTooSmall) {
                return Fail(m_tracks[i].input, err == MP4ErrNone ? MP4ErrInvalidState : err,
                            Printed("track %u: segment %u cannot be made", r.source.ui32Track,
                                    unsigned(k + 1)));
            }
            segment.ui64Size = ui32Size;
        }
        r.bitrates = MeasureBitrates(r.segments, r.ui32TimeScale);
        // Separate files need no offsets, so the layout below is worked out for one file per track
        // only.
        if (!m_options.bSingleFile) {
            continue;
        }
        uint32_t ui32InitSize = 0, ui32IndexSize = 0;
        MP4Err err = pTrack->WriteInitSegment(nullptr, 0, &ui32InitSize, nullptr);
        // The index is asked for only if the first call answered as expected. Otherwise err keeps
        // that call's result, and the test below reports it for both.
        if (err == MP4ErrBufferTooSmall) {
            std::vector<uint32_t> starts = FirstSamples(i);
            err = pTrack->WriteSegmentIndex(starts.data(), uint32_t(starts.size()), 0, nullptr, 0,
                                            &ui32IndexSize, nullptr);
        }
        if (err != MP4ErrBufferTooSmall) {
            return Fail(m_tracks[i].input, err == MP4ErrNone ? MP4ErrInvalidState : err,
                        Printed("track %u: its segment index cannot be made", r.source.ui32Track));
        }
        r.ui64InitSize = ui32InitSize;
        r.ui64IndexOffset = ui32InitSize;
        r.ui64IndexSize = ui32IndexSize;
        // The order is init segment, index, then the segments back to back, and it must match what
        // WriteOutput writes for a track file. With 800 and 200 bytes in front, the first segment
        // lies at 1000; if it has 5000 bytes, the next lies at 6000.
        uint64_t ui64Offset = r.ui64IndexOffset + r.ui64IndexSize;
        for (CSegment& segment : r.segments) {
            segment.ui64Offset = ui64Offset;
            ui64Offset += segment.ui64Size;
        }
    }
    return MP4ErrNone;
}

// Converts the plan's sample indexes, counted from 0, to the track's numbers, counted from 1.
// MeasureSegments and WriteIndex both use it, so the index is written from the same list it was
// measured with.
std::vector<uint32_t> CPackager::FirstSamples(size_t rendition) const
{
    std::vector<uint32_t> starts;
    for (const CSegment& segment : m_presentation.renditions[rendition].segments) {
        starts.push_back(segment.ui32FirstSample + 1);
    }
    return starts;
}

namespace {

// Asks the library for the size, then for the bytes.
template <class Make>
MP4Err Produce(const Make& make, const CPackager::CSink& sink)
{
    uint32_t ui32Size = 0;
    MP4Err err = make(0, &ui32Size, nullptr);
    // The sizing call must fail with this code; a success without a buffer is turned into
    // MP4ErrInvalidState.
    if (err != MP4ErrBufferTooSmall) {
        return err == MP4ErrNone ? MP4ErrInvalidState : err;
    }
    std::vector<uint8_t> bytes(ui32Size);
    // The sink sees nothing until the bytes are complete, and its own result becomes the result of
    // the call.
    MP4_RETURN_IF_FAILED(make(ui32Size, &ui32Size, bytes.data()));
    return sink(bytes.data(), ui32Size);
}

}  // namespace

MP4Err CPackager::WriteInit(size_t rendition, const CSink& sink)
{
    CMp4Track* pTrack = m_tracks[rendition].pTrack;
    return Produce(
        [&](uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer) {
            return pTrack->WriteInitSegment(nullptr, ui32BufferSize, pui32Size, pBuffer);
        },
        sink);
}

// The index is not an output of its own; WriteOutput places it between init segment and segments
// of a track file. The lambda refers to the local list of starts, which works because Produce
// calls it before returning.
MP4Err CPackager::WriteIndex(size_t rendition, const CSink& sink)
{
    CMp4Track* pTrack = m_tracks[rendition].pTrack;
    std::vector<uint32_t> starts = FirstSamples(rendition);
    return Produce(
        [&](uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer) {
            return pTrack->WriteSegmentIndex(starts.data(), uint32_t(starts.size()), 0, nullptr,
                                             ui32BufferSize, pui32Size, pBuffer);
        },
        sink);
}

// ui32Segment counts from 1 and is not checked here; FindOutput and the loop in WriteOutput keep
// it between 1 and the number of segments. It is also passed on as the segment's number, just as
// when it was measured.
MP4Err CPackager::WriteSegment(size_t rendition, uint32_t ui32Segment, const CSink& sink)
{
    CMp4Track* pTrack = m_tracks[rendition].pTrack;
    const CSegment& segment = m_presentation.renditions[rendition].segments[ui32Segment - 1];
    // Its size is known: one call reads its samples straight into a buffer
    // that serves every segment in turn.
    if (m_buffer.size() < segment.ui64Size) {
        m_buffer.resize(size_t(segment.ui64Size));
    }
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(pTrack->WriteMediaSegment(
        segment.ui32FirstSample + 1, segment.ui32FirstSample + segment.ui32SampleCount, ui32Segment,
        0, nullptr, uint32_t(m_buffer.size()), &ui32Size, m_buffer.data()));
    // The buffer may be larger than this segment, so the size reported by the call counts, not the
    // buffer's. The sink has to use or copy the bytes before the next segment overwrites them.
    return sink(m_buffer.data(), ui32Size);
}

// Resolves the path and passes the bytes to the sink. The text kinds leave the switch and share
// the last line, while the media kinds return from within it.
MP4Err CPackager::WriteOutput(const std::string& strPath, const CSink& sink)
{
    CPackageItem item;
    if (!FindOutput(strPath, &item)) {
        return MP4ErrNotAvailable;
    }
    std::string strText;
    switch (item.iKind) {
        case CPackageItemKind::MasterPlaylist:
            strText = MasterPlaylist();
            break;
        case CPackageItemKind::Manifest:
            strText = DashManifest();
            break;
        case CPackageItemKind::MediaPlaylist:
            strText = MediaPlaylist(item.rendition);
            break;
        case CPackageItemKind::InitSegment:
            return WriteInit(item.rendition, sink);
        case CPackageItemKind::MediaSegment:
            return WriteSegment(item.rendition, item.ui32Segment, sink);
        // The sink is called once for each part, so a track file of three segments arrives in five
        // calls and the sink has to append. An error in between leaves the parts already delivered
        // with the sink.
        case CPackageItemKind::TrackFile: {
            MP4_RETURN_IF_FAILED(WriteInit(item.rendition, sink));
            MP4_RETURN_IF_FAILED(WriteIndex(item.rendition, sink));
            const CRendition& r = m_presentation.renditions[item.rendition];
            for (size_t k = 0; k < r.segments.size(); ++k) {
                MP4_RETURN_IF_FAILED(WriteSegment(item.rendition, uint32_t(k + 1), sink));
            }
            return MP4ErrNone;
        }
    }
    return sink(reinterpret_cast<const uint8_t*>(strText.data()), strText.size());
}

// Gathers an output in memory. The sink appends because a track file comes in several calls, and
// the vector is cleared first so that old content does not mix in. After an error it may hold the
// beginning of the output.
MP4Err CPackager::GetOutput(const std::string& strPath, std::vector<uint8_t>* pBytes)
{
    pBytes->clear();
    return WriteOutput(strPath, [pBytes](const uint8_t* p, size_t size) {
        pBytes->insert(pBytes->end(), p, p + size);
        return MP4ErrNone;
    });
}
