#include "MovieCopy.h"

#include <string.h>

#include "SampleTableCopy.h"

namespace {

// A failure of the input (its boxes or samples cannot be read) is told
// apart from one of the output, so that the right file is named.
#define MP4_RETURN_IF_READ_FAILED(expr) \
    do {                                \
        MP4Err errRead_ = (expr);       \
        if (errRead_ != MP4ErrNone) {   \
            *pbReading = true;          \
            return errRead_;            \
        }                               \
    } while (0)

constexpr uint32_t FourCC(const char (&acCode)[5])
{
    return (uint32_t(uint8_t(acCode[0])) << 24) | (uint32_t(uint8_t(acCode[1])) << 16) |
           (uint32_t(uint8_t(acCode[2])) << 8) | uint32_t(uint8_t(acCode[3]));
}

uint32_t ReadBe32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void WriteBe32(uint8_t* p, uint32_t ui32Value)
{
    p[0] = uint8_t(ui32Value >> 24);
    p[1] = uint8_t(ui32Value >> 16);
    p[2] = uint8_t(ui32Value >> 8);
    p[3] = uint8_t(ui32Value);
}

// A box whose children are plain boxes with 32-bit sizes, without the
// children of a type. Anything it cannot walk is left as it is.
std::vector<uint8_t> WithoutChild(const std::vector<uint8_t>& box, uint32_t ui32Type)
{
    if (box.size() < 8 || ReadBe32(box.data()) != box.size()) {
        return box;
    }
    std::vector<uint8_t> out(box.begin(), box.begin() + 8);
    size_t offset = 8;
    while (offset + 8 <= box.size()) {
        uint32_t ui32Size = ReadBe32(&box[offset]);
        if (ui32Size < 8 || ui32Size > box.size() - offset) {
            return box;
        }
        if (ReadBe32(&box[offset + 4]) != ui32Type) {
            out.insert(out.end(), box.begin() + std::ptrdiff_t(offset),
                       box.begin() + std::ptrdiff_t(offset + ui32Size));
        }
        offset += ui32Size;
    }
    // Padding behind the last child stays.
    out.insert(out.end(), box.begin() + std::ptrdiff_t(offset), box.end());
    WriteBe32(out.data(), uint32_t(out.size()));
    return out;
}

// Copies one box from a getter to a setter; a box the input lacks is no
// failure.
template <typename Getter, typename Setter>
MP4Err CopyBox(Getter get, Setter set, bool* pbReading)
{
    std::vector<uint8_t> bytes;
    MP4Err err = GetBytes(get, &bytes);
    if (err == MP4ErrNotAvailable) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_READ_FAILED(err);
    return set(bytes.data(), uint32_t(bytes.size()));
}

// The "meta" box of a track or of the movie.
template <typename Holder>
MP4Err CopyMetaBox(Holder* pIn, Holder* pOut, bool* pbReading)
{
    return CopyBox([pIn](uint32_t ui32Room, uint32_t* pui32Size,
                         uint8_t* pBytes) { return pIn->GetMetaBox(ui32Room, pui32Size, pBytes); },
                   [pOut](const uint8_t* pBytes, uint32_t ui32Size) {
                       return pOut->SetMetaBox(pBytes, ui32Size);
                   },
                   pbReading);
}

MP4Err CopyHeaders(CMp4Track* pIn, CMp4Track* pOut, bool* pbReading)
{
    // The media information header says what the track is ("vmhd", "smhd",
    // "hmhd", "nmhd", "sthd", ...); a track without one is given a header
    // of its media type.
    std::vector<uint8_t> bytes;
    MP4Err err = GetBytes(
        [pIn](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
            return pIn->GetMediaInformationHeaderBox(ui32Room, pui32Size, pBuffer);
        },
        &bytes);
    if (err == MP4ErrNotAvailable) {
        MP4TrackType iType = MP4TrackTypeUnknown;
        MP4_RETURN_IF_READ_FAILED(pIn->GetMediaType(&iType));
        MP4_RETURN_IF_FAILED(pOut->SetMediaType(iType));
    } else {
        MP4_RETURN_IF_READ_FAILED(err);
        MP4_RETURN_IF_FAILED(
            pOut->SetMediaInformationHeaderBox(bytes.data(), uint32_t(bytes.size())));
    }

    // The handler as read (QuickTime's component type with it), and the
    // boxes of the media information the track does not make itself
    // (QuickTime's data handler).
    MP4_RETURN_IF_FAILED(
        CopyBox([pIn](uint32_t ui32Room, uint32_t* pui32Size,
                      uint8_t* pBytes) { return pIn->GetHandlerBox(ui32Room, pui32Size, pBytes); },
                [pOut](const uint8_t* pBytes, uint32_t ui32Size) {
                    return pOut->SetHandlerBox(pBytes, ui32Size);
                },
                pbReading));
    for (uint32_t i = 1;; ++i) {
        err = GetBytes(
            [pIn, i](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
                return pIn->GetMediaInformationBox(i, ui32Room, pui32Size, pBuffer);
            },
            &bytes);
        if (err == MP4ErrNotAvailable) {
            break;
        }
        MP4_RETURN_IF_READ_FAILED(err);
        MP4_RETURN_IF_FAILED(pOut->AddMediaInformationBox(bytes.data(), uint32_t(bytes.size())));
    }

    uint32_t ui32TimeScale = 0;
    MP4_RETURN_IF_READ_FAILED(pIn->GetTimeScale(&ui32TimeScale));
    MP4_RETURN_IF_FAILED(pOut->SetTimeScale(ui32TimeScale));
    uint64_t ui64Creation = 0, ui64Modification = 0;
    uint16_t ui16Language = 0;
    MP4_RETURN_IF_READ_FAILED(pIn->GetMediaHeader(&ui64Creation, &ui64Modification, &ui16Language));
    MP4_RETURN_IF_FAILED(pOut->SetMediaHeader(ui64Creation, ui64Modification, ui16Language));

    uint32_t ui32Flags = 0;
    int16_t i16Layer = 0, i16Group = 0, i16Volume = 0;
    int32_t ai32Matrix[9] = {};
    int32_t i32Width = 0, i32Height = 0;
    MP4_RETURN_IF_READ_FAILED(pIn->GetTrackHeader(&ui32Flags, &ui64Creation, &ui64Modification,
                                                  &i16Layer, &i16Group, &i16Volume, ai32Matrix,
                                                  &i32Width, &i32Height));
    return pOut->SetTrackHeader(ui32Flags, ui64Creation, ui64Modification, i16Layer, i16Group,
                                i16Volume, ai32Matrix, i32Width, i32Height);
}

MP4Err CopyDescriptions(CMp4Track* pIn, CMp4Track* pOut, uint32_t* pui32Count, bool* pbReading)
{
    MP4_RETURN_IF_READ_FAILED(pIn->GetSampleDescriptionCount(pui32Count));
    std::vector<uint8_t> entry;
    for (uint32_t i = 1; i <= *pui32Count; ++i) {
        MP4_RETURN_IF_READ_FAILED(GetBytes(
            [pIn, i](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
                return pIn->GetSampleDescription(i, ui32Room, pui32Size, pBuffer);
            },
            &entry));
        MP4_RETURN_IF_FAILED(pOut->SetSampleDescription(i, entry.data(), uint32_t(entry.size())));
    }
    return MP4ErrNone;
}

// An entry of an edit list: segment duration (movie time scale), media time
// (-1: empty) and rate.
struct CopiedEdit {
    uint64_t ui64Duration = 0;
    int64_t i64MediaTime = 0;
    int16_t i16RateInteger = 1;
    int16_t i16RateFraction = 0;
};

// Where the copy of a track stands: the next sample, the chunk it opens and
// that chunk's place in the input file; which samples the input lacks, and
// the times of what is copied.
struct TrackCursor {
    CMp4Track* pIn;
    CMp4Track* pOut;
    uint32_t ui32Descriptions = 0;
    uint32_t ui32Count = 0;
    uint32_t ui32Next = 1;
    // The samples of the chunk that the next sample opens, and its place in
    // the input file.
    uint32_t ui32ChunkSamples = 0;
    uint64_t ui64Offset = 0;
    uint32_t ui32Description = 1;
    // Sample n (1-based) is not in the input: missing[n - 1].
    std::vector<bool> missing;
    uint32_t ui32Missing = 0;
    uint32_t ui32FirstKept = 0;
    uint32_t ui32LastKept = 0;
    // The decode time (as the input reads) of the first sample kept: the
    // copy's time 0.
    uint64_t ui64FirstTime = 0;
    // Where the samples copied end, in the copy's media time: decoding and
    // composition (a reordered frame may be shown after the last decoded).
    uint64_t ui64DecodeEnd = 0;
    int64_t i64CompositionEnd = 0;
    // Without edits a track is shown as long as its media lasts (to
    // GStreamer, as its media header says): when the input's track header
    // says less than the frames need (a fragmented input's counts the
    // decoding alone), the last sample copied lasts until the last frame is
    // shown. The header, in the media time scale; UINT64_MAX: edits say it.
    uint64_t ui64ShownFor = UINT64_MAX;
    bool bLastLengthened = false;
    std::vector<std::string> notes;
    // Fragmented: one sample at a time, the one that starts first (its
    // decode time in microseconds) of whichever track.
    bool bBySample = false;
    uint32_t ui32TimeScale = 0;
    uint64_t ui64Start = 0;
};

// The chunk that the cursor's next sample opens.
MP4Err LocateNext(TrackCursor* pCursor, bool* pbReading)
{
    if (pCursor->ui32Next > pCursor->ui32Count) {
        return MP4ErrNone;
    }
    if (pCursor->bBySample) {
        uint64_t ui64Time = 0;
        MP4_RETURN_IF_READ_FAILED(pCursor->pIn->GetSampleDecodeTime(pCursor->ui32Next, &ui64Time));
        uint32_t ui32Scale = pCursor->ui32TimeScale != 0 ? pCursor->ui32TimeScale : 1;
        pCursor->ui64Start =
            ui64Time / ui32Scale * 1000000 + ui64Time % ui32Scale * 1000000 / ui32Scale;
        pCursor->ui32ChunkSamples = 1;
        return MP4ErrNone;
    }
    uint32_t ui32Chunk = 0;
    MP4_RETURN_IF_READ_FAILED(pCursor->pIn->GetSampleChunk(
        pCursor->ui32Next, &ui32Chunk, &pCursor->ui64Offset, &pCursor->ui32ChunkSamples));
    return MP4ErrNone;
}

// Which samples the input lacks, asked once for all of them: the duration of
// a sample copied reaches to the next one copied.
MP4Err FindMissingSamples(TrackCursor* pCursor, CCopyObserver* pObserver, bool* pbReading)
{
    pCursor->missing.assign(pCursor->ui32Count, false);
    for (uint32_t n = 1; n <= pCursor->ui32Count; ++n) {
        bool bInFile = true;
        MP4_RETURN_IF_READ_FAILED(pObserver->IsSampleInFile(pCursor->pIn, n, &bInFile));
        if (!bInFile) {
            pCursor->missing[n - 1] = true;
            ++pCursor->ui32Missing;
            continue;
        }
        pCursor->ui32FirstKept = pCursor->ui32FirstKept == 0 ? n : pCursor->ui32FirstKept;
        pCursor->ui32LastKept = n;
    }
    if (pCursor->ui32FirstKept != 0) {
        MP4_RETURN_IF_READ_FAILED(
            pCursor->pIn->GetSampleDecodeTime(pCursor->ui32FirstKept, &pCursor->ui64FirstTime));
    }
    return MP4ErrNone;
}

// How long sample n lasts in the copy: until the next sample copied starts,
// so that the time of a sample left out goes to the one before it. The last
// one copied lasts as long as in the input.
MP4Err CopiedDuration(TrackCursor* pCursor, uint32_t n, uint32_t* pui32Duration,
                      std::string* pstrCause, bool* pbReading)
{
    CMp4Track* pIn = pCursor->pIn;
    uint32_t ui32Next = n + 1;
    while (ui32Next <= pCursor->ui32LastKept && pCursor->missing[ui32Next - 1]) {
        ++ui32Next;
    }
    if (ui32Next > pCursor->ui32LastKept) {
        ui32Next = n + 1;
    }
    uint64_t ui64Start = 0, ui64End = 0;
    if (ui32Next > pCursor->ui32Count) {
        // The track's last sample: its own duration, which no table caps.
        uint32_t ui32Own = 0;
        MP4_RETURN_IF_READ_FAILED(pIn->GetSampleDuration(n, &ui32Own));
        *pui32Duration = ui32Own;
        return MP4ErrNone;
    }
    MP4_RETURN_IF_READ_FAILED(pIn->GetSampleDecodeTime(n, &ui64Start));
    MP4_RETURN_IF_READ_FAILED(pIn->GetSampleDecodeTime(ui32Next, &ui64End));
    if (ui64End < ui64Start) {
        *pstrCause =
            "sample " + std::to_string(ui32Next) + " is decoded before sample " + std::to_string(n);
        *pbReading = true;
        return MP4ErrTimeOrder;
    }
    // Moving part of the step to a neighbour would move that neighbour's
    // decode time: a step the table cannot hold fails the copy.
    if (ui64End - ui64Start > UINT32_MAX) {
        *pstrCause = "sample " + std::to_string(n) + " lasts " +
                     std::to_string(ui64End - ui64Start) +
                     " ticks; a sample table holds at most 4294967295";
        *pbReading = true;
        return MP4ErrTimeOrder;
    }
    *pui32Duration = uint32_t(ui64End - ui64Start);
    return MP4ErrNone;
}

// A time of one time scale in another (the media's in the movie's, or back),
// rounded down or up, without the product passing 64 bits.
uint64_t Rescale(uint64_t ui64Time, uint32_t ui32From, uint32_t ui32To, bool bUp)
{
    if (ui32From == 0) {
        return 0;
    }
    uint64_t ui64Whole = ui64Time / ui32From * ui32To;
    uint64_t ui64Part = ui64Time % ui32From * ui32To;
    return ui64Whole + ui64Part / ui32From + (bUp && ui64Part % ui32From != 0 ? 1 : 0);
}

// The samples of the chunk that the cursor's next sample opens, then the
// chunk is closed.
MP4Err CopyChunk(TrackCursor* pCursor, std::vector<uint8_t>* pBuffer, CCopyObserver* pObserver,
                 std::string* pstrCause, bool* pbReading)
{
    CMp4Track* pIn = pCursor->pIn;
    CMp4Track* pOut = pCursor->pOut;
    // A chunk has a sample at least: the next one.
    uint64_t ui64End = uint64_t(pCursor->ui32Next) +
                       (pCursor->ui32ChunkSamples > 0 ? pCursor->ui32ChunkSamples : 1);
    for (uint32_t n = pCursor->ui32Next; n < ui64End && n <= pCursor->ui32Count; ++n) {
        pCursor->ui32Next = n + 1;
        if (pCursor->missing[n - 1]) {
            pObserver->Step(0);
            continue;
        }
        if (pCursor->ui32Descriptions > 1) {
            uint32_t ui32Index = 0;
            MP4_RETURN_IF_READ_FAILED(pIn->GetSampleDescriptionIndex(n, &ui32Index));
            if (ui32Index != pCursor->ui32Description) {
                MP4_RETURN_IF_FAILED(pOut->SetSampleDescriptionIndex(ui32Index));
                pCursor->ui32Description = ui32Index;
            }
        }
        uint32_t ui32Size = 0, ui32Duration = 0, bSync = 0;
        int64_t i64Offset = 0;
        // The buffer grows to the largest sample; a read into one too small
        // says the size.
        MP4Err err = pIn->ReadSample(n, uint32_t(pBuffer->size()), &ui32Size, pBuffer->data());
        if (err == MP4ErrBufferTooSmall) {
            pBuffer->resize(ui32Size);
            err = pIn->ReadSample(n, ui32Size, &ui32Size, pBuffer->data());
        }
        MP4_RETURN_IF_READ_FAILED(err);
        MP4_RETURN_IF_FAILED(CopiedDuration(pCursor, n, &ui32Duration, pstrCause, pbReading));
        MP4_RETURN_IF_READ_FAILED(pIn->GetSampleCompositionOffset(n, &i64Offset));
        MP4_RETURN_IF_READ_FAILED(pIn->IsSyncSample(n, &bSync));
        uint64_t ui64Decode = 0;
        MP4_RETURN_IF_READ_FAILED(pIn->GetSampleDecodeTime(n, &ui64Decode));
        ui64Decode -= pCursor->ui64FirstTime;
        int64_t i64Shown = int64_t(ui64Decode) + i64Offset + int64_t(ui32Duration);
        pCursor->i64CompositionEnd =
            i64Shown > pCursor->i64CompositionEnd ? i64Shown : pCursor->i64CompositionEnd;
        uint64_t ui64Decoded = ui64Decode + ui32Duration;
        if (n == pCursor->ui32LastKept && pCursor->i64CompositionEnd > int64_t(ui64Decoded) &&
            uint64_t(pCursor->i64CompositionEnd) > pCursor->ui64ShownFor &&
            uint64_t(pCursor->i64CompositionEnd) - ui64Decode <= UINT32_MAX) {
            ui32Duration = uint32_t(uint64_t(pCursor->i64CompositionEnd) - ui64Decode);
            ui64Decoded = ui64Decode + ui32Duration;
            pCursor->bLastLengthened = true;
        }
        MP4_RETURN_IF_FAILED(
            pOut->AppendSample(pBuffer->data(), ui32Size, ui32Duration, i64Offset, bSync));
        pObserver->Copied(pIn, pBuffer->data(), ui32Size);
        pCursor->ui64DecodeEnd = ui64Decoded;
        pObserver->Step(ui32Size);
    }
    MP4_RETURN_IF_FAILED(LocateNext(pCursor, pbReading));
    return pOut->CloseChunk();
}

// The copy's movie time scale: the input's unless CopyTimeScale chose a
// finer one.
uint32_t CopyScale(const CopyOptions& options)
{
    return options.ui32MovieTimeScale != 0 ? options.ui32MovieTimeScale
                                           : options.ui32InMovieTimeScale;
}

// The edits of a track as read, durations in the copy's movie time scale.
MP4Err InputEdits(CMp4Track* pIn, const CopyOptions& options, std::vector<CopiedEdit>* pEdits)
{
    uint32_t ui32Edits = 0;
    MP4_RETURN_IF_FAILED(pIn->GetEditCount(&ui32Edits));
    uint64_t ui64Factor =
        options.ui32InMovieTimeScale != 0 ? CopyScale(options) / options.ui32InMovieTimeScale : 1;
    for (uint32_t i = 1; i <= ui32Edits; ++i) {
        CopiedEdit edit;
        MP4_RETURN_IF_FAILED(pIn->GetEdit(i, &edit.ui64Duration, &edit.i64MediaTime,
                                          &edit.i16RateInteger, &edit.i16RateFraction));
        edit.ui64Duration *= ui64Factor;
        pEdits->push_back(edit);
    }
    return MP4ErrNone;
}

// Where the copy of a track starts in its media time: the time of the first
// sample kept, without the shift by which the input's reader presents every
// sample behind an initial empty edit (the first edit that lasts, when it
// shows nothing). The edits are in the copy's movie time scale.
MP4Err CopyStart(CMp4Track* pIn, uint64_t ui64FirstTime, const std::vector<CopiedEdit>& edits,
                 uint32_t ui32MovieScale, uint64_t* pui64Start)
{
    uint32_t ui32MediaScale = 0;
    MP4_RETURN_IF_FAILED(pIn->GetTimeScale(&ui32MediaScale));
    uint64_t ui64Offset = 0;
    for (const CopiedEdit& edit : edits) {
        if (edit.ui64Duration == 0) {
            continue;
        }
        if (edit.i64MediaTime == -1 && ui32MovieScale != 0) {
            ui64Offset = edit.ui64Duration * ui32MediaScale / ui32MovieScale;
        }
        break;
    }
    *pui64Start = ui64FirstTime > ui64Offset ? ui64FirstTime - ui64Offset : 0;
    return MP4ErrNone;
}

uint64_t GreatestCommonDivisor(uint64_t a, uint64_t b)
{
    while (b != 0) {
        uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The least multiple of the scale in which a time of the media scale is a
// whole number of ticks.
uint64_t ScaleForTime(uint64_t ui64Scale, uint64_t ui64Time, uint32_t ui32MediaScale)
{
    if (ui32MediaScale == 0 || ui64Time == 0) {
        return ui64Scale;
    }
    uint64_t ui64Needed = ui32MediaScale / GreatestCommonDivisor(ui64Time, ui32MediaScale);
    return ui64Scale / GreatestCommonDivisor(ui64Scale, ui64Needed) * ui64Needed;
}

// Appends an edit; an empty one right after another lengthens it, as the
// reader of the copy then shifts the samples by both.
void AppendEdit(std::vector<CopiedEdit>* pEdits, const CopiedEdit& edit)
{
    if (edit.i64MediaTime == -1 && !pEdits->empty() && pEdits->back().i64MediaTime == -1) {
        pEdits->back().ui64Duration += edit.ui64Duration;
        return;
    }
    pEdits->push_back(edit);
}

// The input's edit list as the copy presents the same: media times count
// from the copy's time 0 (the first sample kept), media before it shows as
// empty time, and with samples missing at the end the edits end where the
// samples copied do. *pbSame: the edits are those of the input.
MP4Err MapEdits(const TrackCursor& cursor, const CopyOptions& options,
                std::vector<CopiedEdit>* pEdits, std::vector<std::string>* pNotes, bool* pbSame)
{
    CMp4Track* pIn = cursor.pIn;
    uint32_t ui32MediaScale = 0;
    const uint32_t ui32MovieScale = CopyScale(options);
    MP4_RETURN_IF_FAILED(pIn->GetTimeScale(&ui32MediaScale));
    std::vector<CopiedEdit> input;
    MP4_RETURN_IF_FAILED(InputEdits(pIn, options, &input));
    uint64_t ui64Start = 0;
    MP4_RETURN_IF_FAILED(CopyStart(pIn, cursor.ui64FirstTime, input, ui32MovieScale, &ui64Start));
    bool bCutEnd = cursor.ui32LastKept < cursor.ui32Count;
    // Without the movie time scales no edit can be moved or made. Fragments
    // carry the start as the decode time of their first, and the edits stand
    // as they are.
    bool bScales = options.ui32InMovieTimeScale != 0 && ui32MovieScale != 0;
    if (!bScales || options.bFragmented) {
        ui64Start = 0;
        bCutEnd = false;
    }
    *pbSame = ui64Start == 0 && !bCutEnd;
    pEdits->clear();
    if (input.empty() && (!bScales || options.bFragmented)) {
        return MP4ErrNone;
    }
    if (input.empty()) {
        if (ui64Start == 0) {
            return MP4ErrNone;
        }
        // The media starts later than 0: the time before it shows nothing.
        uint64_t ui64End = cursor.i64CompositionEnd > int64_t(cursor.ui64DecodeEnd)
                               ? uint64_t(cursor.i64CompositionEnd)
                               : cursor.ui64DecodeEnd;
        AppendEdit(pEdits, {Rescale(ui64Start, ui32MediaScale, ui32MovieScale, false), -1, 1, 0});
        AppendEdit(pEdits, {Rescale(ui64End, ui32MediaScale, ui32MovieScale, true), 0, 1, 0});
        return MP4ErrNone;
    }
    for (size_t i = 0; i < input.size(); ++i) {
        CopiedEdit edit = input[i];
        // Media times below -1 mean nothing; players show nothing for them.
        if (edit.i64MediaTime < -1) {
            pNotes->push_back("edit " + std::to_string(i + 1) + " starts at media time " +
                              std::to_string(edit.i64MediaTime) +
                              ", which means nothing: copied as an empty edit");
            edit.i64MediaTime = -1;
            *pbSame = false;
        }
        if (edit.i64MediaTime == -1) {
            AppendEdit(pEdits, edit);
            continue;
        }
        if (uint64_t(edit.i64MediaTime) >= ui64Start) {
            edit.i64MediaTime -= int64_t(ui64Start);
            AppendEdit(pEdits, edit);
            continue;
        }
        // The edit starts in media the copy does not have: that part shows
        // nothing (all of it for an edit that dwells on one frame).
        uint64_t ui64Gap =
            Rescale(ui64Start - uint64_t(edit.i64MediaTime), ui32MediaScale, ui32MovieScale, false);
        if (edit.i16RateInteger == 0 && edit.i16RateFraction == 0) {
            AppendEdit(pEdits, {edit.ui64Duration, -1, 1, 0});
            continue;
        }
        if (edit.ui64Duration != 0 && ui64Gap >= edit.ui64Duration) {
            AppendEdit(pEdits, {edit.ui64Duration, -1, 1, 0});
            continue;
        }
        AppendEdit(pEdits, {ui64Gap, -1, 1, 0});
        edit.ui64Duration = edit.ui64Duration == 0 ? 0 : edit.ui64Duration - ui64Gap;
        edit.i64MediaTime = 0;
        AppendEdit(pEdits, edit);
    }
    if (!bCutEnd) {
        return MP4ErrNone;
    }
    // The samples copied end earlier than the input's: so do the edits.
    int64_t i64End = cursor.i64CompositionEnd > int64_t(cursor.ui64DecodeEnd)
                         ? cursor.i64CompositionEnd
                         : int64_t(cursor.ui64DecodeEnd);
    for (size_t i = 0; i < pEdits->size(); ++i) {
        CopiedEdit& edit = (*pEdits)[i];
        if (edit.i64MediaTime < 0) {
            continue;
        }
        if (edit.i64MediaTime >= i64End) {
            pEdits->resize(i);
            break;
        }
        uint64_t ui64Left =
            Rescale(uint64_t(i64End - edit.i64MediaTime), ui32MediaScale, ui32MovieScale, true);
        if (edit.ui64Duration == 0 || edit.ui64Duration > ui64Left) {
            edit.ui64Duration = ui64Left;
            pEdits->resize(i + 1);
            break;
        }
    }
    // Nothing but empty time is left without media to show.
    while (!pEdits->empty() && pEdits->back().i64MediaTime == -1) {
        pEdits->pop_back();
    }
    return MP4ErrNone;
}

MP4Err CopyPresentation(TrackCursor* pCursor, const CopyOptions& options, bool* pbReading)
{
    CMp4Track* pIn = pCursor->pIn;
    CMp4Track* pOut = pCursor->pOut;
    const uint32_t ui32MovieScale = options.ui32InMovieTimeScale != 0 ? CopyScale(options) : 0;
    std::vector<CopiedEdit> edits;
    bool bSame = true;
    MP4_RETURN_IF_READ_FAILED(MapEdits(*pCursor, options, &edits, &pCursor->notes, &bSame));
    for (const CopiedEdit& edit : edits) {
        MP4_RETURN_IF_FAILED(pOut->AddEdit(edit.ui64Duration, edit.i64MediaTime,
                                           edit.i16RateInteger, edit.i16RateFraction));
    }
    if (pCursor->ui32FirstKept == 0 || options.bFragmented) {
        return MP4ErrNone;
    }
    // What the input's headers say holds for the samples as they were; a
    // copy that moved its start or lost its end gets the durations of what
    // it has (the edits' sum, or the media's).
    uint64_t ui64Input = 0, ui64Media = 0;
    MP4_RETURN_IF_READ_FAILED(pIn->GetDuration(&ui64Input));
    ui64Input *= ui32MovieScale != 0 ? CopyScale(options) / options.ui32InMovieTimeScale : 1;
    MP4_RETURN_IF_READ_FAILED(pIn->GetMediaDuration(&ui64Media));
    bool bComplete = pCursor->ui32LastKept == pCursor->ui32Count && !pCursor->bLastLengthened;
    if (!edits.empty() || ui32MovieScale == 0) {
        if (bSame && (ui32MovieScale != 0 || bComplete)) {
            MP4_RETURN_IF_FAILED(pOut->SetDuration(ui64Input));
        }
    } else {
        // Without edits the track lasts until its last frame is shown, which
        // a reordered frame may be after the last one decoded (a header of
        // movie fragments tells the decoding alone).
        uint32_t ui32MediaScale = 0;
        MP4_RETURN_IF_READ_FAILED(pIn->GetTimeScale(&ui32MediaScale));
        uint64_t ui64End = pCursor->i64CompositionEnd > int64_t(pCursor->ui64DecodeEnd)
                               ? uint64_t(pCursor->i64CompositionEnd)
                               : pCursor->ui64DecodeEnd;
        uint64_t ui64Duration = Rescale(ui64End, ui32MediaScale, ui32MovieScale, true);
        if (bSame && ui64Input > ui64Duration) {
            ui64Duration = ui64Input;
        }
        MP4_RETURN_IF_FAILED(pOut->SetDuration(ui64Duration));
    }
    // 0 (as fragmented movies give) says nothing.
    return bSame && bComplete && ui64Media != 0 ? pOut->SetMediaDuration(ui64Media) : MP4ErrNone;
}

// What describes a track, before its samples.
MP4Err BeginTrack(TrackCursor* pCursor, CCopyObserver* pObserver, const CopyOptions& options,
                  bool* pbReading)
{
    CMp4Track* pIn = pCursor->pIn;
    CMp4Track* pOut = pCursor->pOut;
    MP4_RETURN_IF_FAILED(CopyHeaders(pIn, pOut, pbReading));
    MP4_RETURN_IF_FAILED(CopyDescriptions(pIn, pOut, &pCursor->ui32Descriptions, pbReading));
    uint32_t bSyncTable = 1;
    MP4_RETURN_IF_READ_FAILED(pIn->HasSyncSampleTable(&bSyncTable));
    MP4_RETURN_IF_FAILED(pOut->SetSyncSampleTable(bSyncTable));
    MP4_RETURN_IF_READ_FAILED(pIn->GetSampleCount(&pCursor->ui32Count));
    MP4_RETURN_IF_FAILED(FindMissingSamples(pCursor, pObserver, pbReading));
    uint32_t ui32Edits = 0, ui32MediaScale = 0;
    uint64_t ui64Header = 0;
    MP4_RETURN_IF_READ_FAILED(pIn->GetEditCount(&ui32Edits));
    MP4_RETURN_IF_READ_FAILED(pIn->GetTimeScale(&ui32MediaScale));
    MP4_RETURN_IF_READ_FAILED(pIn->GetDuration(&ui64Header));
    if (ui32Edits == 0 && options.ui32InMovieTimeScale != 0 && !options.bFragmented) {
        pCursor->ui64ShownFor =
            Rescale(ui64Header, options.ui32InMovieTimeScale, ui32MediaScale, false);
    }
    return LocateNext(pCursor, pbReading);
}

// The boxes of the sample table beside those the new track writes (sample
// groups and the like), fitted to the samples copied; one that cannot be is
// left out with a note.
MP4Err CopySampleTableBoxes(TrackCursor* pCursor, bool* pbReading)
{
    std::vector<uint8_t> box, fitted;
    for (uint32_t i = 1;; ++i) {
        MP4Err err = GetBytes(
            [pCursor, i](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBytes) {
                return pCursor->pIn->GetSampleTableBox(i, ui32Room, pui32Size, pBytes);
            },
            &box);
        if (err == MP4ErrNotAvailable) {
            return MP4ErrNone;
        }
        MP4_RETURN_IF_READ_FAILED(err);
        std::string strWhy;
        if (FitSampleTableBox(box, pCursor->missing, &fitted, &strWhy) == TableFit::LeftOut) {
            std::string strType(box.size() >= 8 ? reinterpret_cast<const char*>(&box[4]) : "",
                                box.size() >= 8 ? 4 : 0);
            pCursor->notes.push_back("\"" + strType + "\" of the sample table left out: " + strWhy);
            continue;
        }
        MP4_RETURN_IF_FAILED(
            pCursor->pOut->AddSampleTableBox(fitted.data(), uint32_t(fitted.size())));
    }
}

// What describes a track beyond its samples.
MP4Err EndTrack(TrackCursor* pCursor, const CopyOptions& options, bool* pbReading)
{
    CMp4Track* pIn = pCursor->pIn;
    CMp4Track* pOut = pCursor->pOut;
    MP4_RETURN_IF_FAILED(CopyPresentation(pCursor, options, pbReading));
    MP4_RETURN_IF_FAILED(CopySampleTableBoxes(pCursor, pbReading));
    MP4_RETURN_IF_FAILED(CopyBox(
        [pIn](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBytes) {
            return pIn->GetTrackReferenceBox(ui32Room, pui32Size, pBytes);
        },
        [pOut](const uint8_t* pBytes, uint32_t ui32Size) {
            return pOut->SetTrackReferenceBox(pBytes, ui32Size);
        },
        pbReading));
    MP4_RETURN_IF_FAILED(
        CopyBox([pIn](uint32_t ui32Room, uint32_t* pui32Size,
                      uint8_t* pBytes) { return pIn->GetUserDataBox(ui32Room, pui32Size, pBytes); },
                [pOut](const uint8_t* pBytes, uint32_t ui32Size) {
                    return pOut->SetUserDataBox(pBytes, ui32Size);
                },
                pbReading));
    return CopyMetaBox(pIn, pOut, pbReading);
}

// The layout of the file (movie box first, "wide" in front of the media
// data, no file type box for a copy of the same type) and its top-level
// boxes beside the movie ("meta", "uuid"), each before or after the movie box
// as read: before the first sample.
MP4Err CopyFileLayout(CMp4File* pIn, CMp4File* pOut, bool bBrands)
{
    uint32_t ui32Layout = 0;
    MP4_RETURN_IF_FAILED(pIn->GetFileLayout(&ui32Layout));
    if (!bBrands) {
        ui32Layout &= ~uint32_t(MP4FileLayoutNoFileType);
    }
    MP4_RETURN_IF_FAILED(pOut->SetFileLayout(ui32Layout));
    std::vector<uint8_t> box;
    for (uint32_t i = 1;; ++i) {
        uint32_t bBeforeMovie = 0;
        MP4Err err = GetBytes(
            [pIn, i, &bBeforeMovie](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBuffer) {
                return pIn->GetFileBox(i, ui32Room, pui32Size, pBuffer, &bBeforeMovie);
            },
            &box);
        if (err == MP4ErrNotAvailable) {
            return MP4ErrNone;
        }
        MP4_RETURN_IF_FAILED(err);
        MP4_RETURN_IF_FAILED(pOut->AddFileBox(box.data(), uint32_t(box.size()), bBeforeMovie));
    }
}

}  // namespace

MP4Err CopyMovieHeader(CMp4File* pIn, CMp4File* pOut, bool bBrands, const CopyOptions* pOptions)
{
    uint32_t ui32TimeScale = 0;
    MP4_RETURN_IF_FAILED(pIn->GetTimeScale(&ui32TimeScale));
    if (pOptions != nullptr && CopyScale(*pOptions) != 0) {
        ui32TimeScale = CopyScale(*pOptions);
    }
    // A movie without a time scale keeps the new file's.
    if (ui32TimeScale != 0) {
        MP4_RETURN_IF_FAILED(pOut->SetTimeScale(ui32TimeScale));
    }
    uint64_t ui64Creation = 0, ui64Modification = 0;
    int32_t i32Rate = 0;
    int16_t i16Volume = 0;
    int32_t ai32Matrix[9] = {};
    MP4_RETURN_IF_FAILED(
        pIn->GetMovieHeader(&ui64Creation, &ui64Modification, &i32Rate, &i16Volume, ai32Matrix));
    MP4_RETURN_IF_FAILED(
        pOut->SetMovieHeader(ui64Creation, ui64Modification, i32Rate, i16Volume, ai32Matrix));
    MP4_RETURN_IF_FAILED(CopyFileLayout(pIn, pOut, bBrands));
    if (!bBrands) {
        return MP4ErrNone;
    }
    uint32_t ui32Major = 0, ui32Minor = 0, ui32Count = 0;
    MP4Err err = pIn->GetBrands(&ui32Major, &ui32Minor, nullptr, 0, &ui32Count);
    // A file without a file type box keeps the new file's brands.
    if (err == MP4ErrNotAvailable) {
        return MP4ErrNone;
    }
    std::vector<uint32_t> brands(ui32Count);
    if (err == MP4ErrBufferTooSmall) {
        err = pIn->GetBrands(&ui32Major, &ui32Minor, brands.data(), ui32Count, &ui32Count);
    }
    MP4_RETURN_IF_FAILED(err);
    return pOut->SetBrands(ui32Major, ui32Minor, brands.empty() ? nullptr : brands.data(),
                           ui32Count);
}

MP4Err CopyTimeScale(CMp4File* pIn, const std::vector<CMp4Track*>& ins, CCopyObserver* pObserver,
                     CopyOptions* pOptions)
{
    CCopyObserver everySample;
    if (pObserver == nullptr) {
        pObserver = &everySample;
    }
    pOptions->ui32InMovieTimeScale = 0;
    pOptions->ui32MovieTimeScale = 0;
    uint32_t ui32Input = 0;
    MP4_RETURN_IF_FAILED(pIn->GetTimeScale(&ui32Input));
    pOptions->ui32InMovieTimeScale = ui32Input;
    pOptions->ui32MovieTimeScale = ui32Input;
    if (ui32Input == 0) {
        return MP4ErrNone;
    }
    uint64_t ui64Scale = ui32Input;
    for (CMp4Track* pTrack : ins) {
        uint32_t ui32Count = 0, ui32First = 0, ui32MediaScale = 0;
        MP4_RETURN_IF_FAILED(pTrack->GetSampleCount(&ui32Count));
        MP4_RETURN_IF_FAILED(pTrack->GetTimeScale(&ui32MediaScale));
        for (uint32_t n = 1; n <= ui32Count && ui32First == 0; ++n) {
            bool bInFile = true;
            MP4_RETURN_IF_FAILED(pObserver->IsSampleInFile(pTrack, n, &bInFile));
            ui32First = bInFile ? n : 0;
        }
        if (ui32First == 0) {
            continue;
        }
        uint64_t ui64FirstTime = 0, ui64Start = 0;
        std::vector<CopiedEdit> edits;
        MP4_RETURN_IF_FAILED(pTrack->GetSampleDecodeTime(ui32First, &ui64FirstTime));
        MP4_RETURN_IF_FAILED(InputEdits(pTrack, *pOptions, &edits));
        MP4_RETURN_IF_FAILED(CopyStart(pTrack, ui64FirstTime, edits, ui32Input, &ui64Start));
        // The empty edit in front of the samples, and the part of an edit
        // that starts in media the copy lacks.
        ui64Scale = ScaleForTime(ui64Scale, ui64Start, ui32MediaScale);
        for (const CopiedEdit& edit : edits) {
            if (edit.i64MediaTime >= 0 && uint64_t(edit.i64MediaTime) < ui64Start) {
                ui64Scale = ScaleForTime(ui64Scale, ui64Start - uint64_t(edit.i64MediaTime),
                                         ui32MediaScale);
            }
        }
    }
    // A scale too fine for the movie header keeps the input's: the start then
    // comes out rounded down to its ticks.
    if (ui64Scale <= UINT32_MAX) {
        pOptions->ui32MovieTimeScale = uint32_t(ui64Scale);
    }
    return MP4ErrNone;
}

MP4Err CopyTracks(const std::vector<CMp4Track*>& ins, const std::vector<CMp4Track*>& outs,
                  CCopyObserver* pObserver, CopyOutcome* pOutcome, const CopyOptions& options)
{
    CCopyObserver everySample;
    if (pObserver == nullptr) {
        pObserver = &everySample;
    }
    uint32_t* pui32Failed = &pOutcome->ui32Track;
    bool* pbReading = &pOutcome->bReading;
    *pui32Failed = 0;
    *pbReading = false;
    pOutcome->strCause.clear();
    pOutcome->missing.assign(ins.size(), 0);
    pOutcome->notes.assign(ins.size(), {});
    if (ins.size() != outs.size()) {
        return MP4ErrInvalidParameter;
    }
    std::vector<TrackCursor> cursors(ins.size());
    for (size_t i = 0; i < ins.size(); ++i) {
        *pui32Failed = uint32_t(i);
        cursors[i].pIn = ins[i];
        cursors[i].pOut = outs[i];
        cursors[i].bBySample = options.bFragmented;
        if (options.bFragmented) {
            MP4_RETURN_IF_READ_FAILED(ins[i]->GetTimeScale(&cursors[i].ui32TimeScale));
        }
        MP4_RETURN_IF_FAILED(BeginTrack(&cursors[i], pObserver, options, pbReading));
        pOutcome->missing[i] = cursors[i].ui32Missing;
        if (options.bFragmented) {
            // The movie box goes out with the first sample: what describes
            // the track comes first, durations aside (fragments tell them),
            // and the decode time the samples kept start at.
            std::vector<CopiedEdit> edits;
            uint64_t ui64Start = 0;
            MP4_RETURN_IF_READ_FAILED(InputEdits(ins[i], options, &edits));
            MP4_RETURN_IF_READ_FAILED(
                CopyStart(ins[i], cursors[i].ui64FirstTime, edits, CopyScale(options), &ui64Start));
            MP4_RETURN_IF_FAILED(outs[i]->SetStartDecodeTime(ui64Start));
            MP4Err errEnd = EndTrack(&cursors[i], options, pbReading);
            pOutcome->notes[i] = cursors[i].notes;
            MP4_RETURN_IF_FAILED(errEnd);
        }
    }
    // The chunk that comes first in the input, of whichever track, is copied
    // next.
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        TrackCursor* pFirst = nullptr;
        for (TrackCursor& cursor : cursors) {
            if (cursor.ui32Next <= cursor.ui32Count &&
                (pFirst == nullptr ||
                 (options.bFragmented ? cursor.ui64Start < pFirst->ui64Start
                                      : cursor.ui64Offset < pFirst->ui64Offset))) {
                pFirst = &cursor;
            }
        }
        if (pFirst == nullptr) {
            break;
        }
        *pui32Failed = uint32_t(pFirst - cursors.data());
        MP4_RETURN_IF_FAILED(CopyChunk(pFirst, &buffer, pObserver, &pOutcome->strCause, pbReading));
    }
    for (size_t i = 0; i < ins.size(); ++i) {
        *pui32Failed = uint32_t(i);
        if (!options.bFragmented) {
            MP4Err errEnd = EndTrack(&cursors[i], options, pbReading);
            pOutcome->notes[i] = cursors[i].notes;
            MP4_RETURN_IF_FAILED(errEnd);
        }
    }
    return MP4ErrNone;
}

MP4Err CopyMovieBoxes(CMp4File* pIn, CMp4File* pOut, bool bMovieSdp, bool* pbReading)
{
    *pbReading = false;
    MP4_RETURN_IF_FAILED(CopyBox(
        [pIn](uint32_t ui32Room, uint32_t* pui32Size, uint8_t* pBytes) {
            return pIn->GetUserDataBox(ui32Room, pui32Size, pBytes);
        },
        [pOut, bMovieSdp](const uint8_t* pBytes, uint32_t ui32Size) {
            if (bMovieSdp) {
                return pOut->SetUserDataBox(pBytes, ui32Size);
            }
            std::vector<uint8_t> kept =
                WithoutChild(std::vector<uint8_t>(pBytes, pBytes + ui32Size), FourCC("hnti"));
            return pOut->SetUserDataBox(kept.data(), uint32_t(kept.size()));
        },
        pbReading));
    MP4_RETURN_IF_FAILED(CopyMetaBox(pIn, pOut, pbReading));
    // An MP4 file gets an initial object descriptor of its own; a copy of a
    // movie without one (QuickTime's, most of today's MP4) has none, unless
    // it is hinted anew (the ISMA presentation lives in it).
    if (!bMovieSdp) {
        return MP4ErrNone;
    }
    uint32_t ui32Size = 0;
    MP4Err err = pIn->GetMovieChildBox(FourCC("iods"), 0, &ui32Size, nullptr);
    if (err == MP4ErrNotAvailable) {
        return pOut->SetMovieChildBox(FourCC("iods"), nullptr, 0);
    }
    MP4_RETURN_IF_READ_FAILED(err == MP4ErrBufferTooSmall ? MP4ErrNone : err);
    return MP4ErrNone;
}
