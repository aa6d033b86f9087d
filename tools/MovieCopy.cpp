#include "MovieCopy.h"

#include <string.h>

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

    uint32_t ui32Handler = 0, ui32NameSize = 0;
    err = pIn->GetHandler(&ui32Handler, 0, &ui32NameSize, nullptr);
    if (err == MP4ErrNone || err == MP4ErrBufferTooSmall) {
        std::vector<uint8_t> name(ui32NameSize);
        MP4_RETURN_IF_READ_FAILED(pIn->GetHandler(&ui32Handler, ui32NameSize, &ui32NameSize,
                                                  name.empty() ? nullptr : name.data()));
        MP4_RETURN_IF_FAILED(
            pOut->SetHandler(ui32Handler, name.empty() ? nullptr : name.data(), ui32NameSize));
    } else if (err != MP4ErrNotAvailable) {
        MP4_RETURN_IF_READ_FAILED(err);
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

// Where the copy of a track stands: the next sample, the chunk it opens and
// that chunk's place in the input file.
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
    uint32_t ui32Missing = 0;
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

// Where a track's samples start as its tables (or fragments) have it: the
// reader adds an initial empty edit to every time, and the edit is copied
// as it is.
MP4Err StartDecodeTime(CMp4Track* pIn, uint32_t ui32MovieTimeScale, uint64_t* pui64Start,
                       bool* pbReading)
{
    *pui64Start = 0;
    uint32_t ui32Count = 0, ui32MediaTimeScale = 0, ui32Edits = 0;
    MP4_RETURN_IF_READ_FAILED(pIn->GetSampleCount(&ui32Count));
    if (ui32Count == 0) {
        return MP4ErrNone;
    }
    uint64_t ui64First = 0;
    MP4_RETURN_IF_READ_FAILED(pIn->GetSampleDecodeTime(1, &ui64First));
    MP4_RETURN_IF_READ_FAILED(pIn->GetTimeScale(&ui32MediaTimeScale));
    MP4_RETURN_IF_READ_FAILED(pIn->GetEditCount(&ui32Edits));
    uint64_t ui64Delay = 0;
    if (ui32Edits > 0 && ui32MovieTimeScale != 0) {
        uint64_t ui64Duration = 0;
        int64_t i64MediaTime = 0;
        int16_t i16Integer = 0, i16Fraction = 0;
        MP4_RETURN_IF_READ_FAILED(
            pIn->GetEdit(1, &ui64Duration, &i64MediaTime, &i16Integer, &i16Fraction));
        if (i64MediaTime == -1) {
            ui64Delay = ui64Duration * ui32MediaTimeScale / ui32MovieTimeScale;
        }
    }
    *pui64Start = ui64First > ui64Delay ? ui64First - ui64Delay : 0;
    return MP4ErrNone;
}

// The samples of the chunk that the cursor's next sample opens, then the
// chunk is closed.
MP4Err CopyChunk(TrackCursor* pCursor, std::vector<uint8_t>* pBuffer, CCopyObserver* pObserver,
                 bool* pbReading)
{
    CMp4Track* pIn = pCursor->pIn;
    CMp4Track* pOut = pCursor->pOut;
    // A chunk has a sample at least: the next one.
    uint64_t ui64End = uint64_t(pCursor->ui32Next) +
                       (pCursor->ui32ChunkSamples > 0 ? pCursor->ui32ChunkSamples : 1);
    for (uint32_t n = pCursor->ui32Next; n < ui64End && n <= pCursor->ui32Count; ++n) {
        pCursor->ui32Next = n + 1;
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
        // Only a sample that cannot be read is asked after: it may lie past
        // the end of a cut-off download, and is then left out.
        if (err != MP4ErrNone) {
            bool bInFile = true;
            MP4_RETURN_IF_READ_FAILED(pObserver->IsSampleInFile(pIn, n, &bInFile));
            MP4_RETURN_IF_READ_FAILED(bInFile ? err : MP4ErrNone);
            ++pCursor->ui32Missing;
            pObserver->Step(0);
            continue;
        }
        MP4_RETURN_IF_READ_FAILED(pIn->GetSampleDuration(n, &ui32Duration));
        MP4_RETURN_IF_READ_FAILED(pIn->GetSampleCompositionOffset(n, &i64Offset));
        MP4_RETURN_IF_READ_FAILED(pIn->IsSyncSample(n, &bSync));
        MP4_RETURN_IF_FAILED(
            pOut->AppendSample(pBuffer->data(), ui32Size, ui32Duration, i64Offset, bSync));
        pObserver->Copied(pIn, pBuffer->data(), ui32Size);
        pObserver->Step(ui32Size);
    }
    MP4_RETURN_IF_FAILED(LocateNext(pCursor, pbReading));
    return pOut->CloseChunk();
}

MP4Err CopyPresentation(CMp4Track* pIn, CMp4Track* pOut, bool bLacksSamples, bool* pbReading)
{
    uint32_t ui32Edits = 0;
    MP4_RETURN_IF_READ_FAILED(pIn->GetEditCount(&ui32Edits));
    for (uint32_t i = 1; i <= ui32Edits; ++i) {
        uint64_t ui64Duration = 0;
        int64_t i64MediaTime = 0;
        int16_t i16Integer = 0, i16Fraction = 0;
        MP4_RETURN_IF_READ_FAILED(
            pIn->GetEdit(i, &ui64Duration, &i64MediaTime, &i16Integer, &i16Fraction));
        MP4_RETURN_IF_FAILED(pOut->AddEdit(ui64Duration, i64MediaTime, i16Integer, i16Fraction));
    }
    // What the input's headers say lasts only as long as the samples it has;
    // 0 (as fragmented movies give) says nothing.
    if (bLacksSamples) {
        return MP4ErrNone;
    }
    uint64_t ui64Duration = 0;
    MP4_RETURN_IF_READ_FAILED(pIn->GetDuration(&ui64Duration));
    MP4_RETURN_IF_FAILED(pOut->SetDuration(ui64Duration));
    MP4_RETURN_IF_READ_FAILED(pIn->GetMediaDuration(&ui64Duration));
    return ui64Duration != 0 ? pOut->SetMediaDuration(ui64Duration) : MP4ErrNone;
}

// What describes a track, before its samples.
MP4Err BeginTrack(TrackCursor* pCursor, bool* pbReading)
{
    CMp4Track* pIn = pCursor->pIn;
    CMp4Track* pOut = pCursor->pOut;
    MP4_RETURN_IF_FAILED(CopyHeaders(pIn, pOut, pbReading));
    MP4_RETURN_IF_FAILED(CopyDescriptions(pIn, pOut, &pCursor->ui32Descriptions, pbReading));
    uint32_t bSyncTable = 1;
    MP4_RETURN_IF_READ_FAILED(pIn->HasSyncSampleTable(&bSyncTable));
    MP4_RETURN_IF_FAILED(pOut->SetSyncSampleTable(bSyncTable));
    MP4_RETURN_IF_READ_FAILED(pIn->GetSampleCount(&pCursor->ui32Count));
    return LocateNext(pCursor, pbReading);
}

// What describes a track beyond its samples.
MP4Err EndTrack(CMp4Track* pIn, CMp4Track* pOut, bool bLacksSamples, bool* pbReading)
{
    MP4_RETURN_IF_FAILED(CopyPresentation(pIn, pOut, bLacksSamples, pbReading));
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

}  // namespace

MP4Err CopyMovieHeader(CMp4File* pIn, CMp4File* pOut, bool bBrands)
{
    uint32_t ui32TimeScale = 0;
    MP4_RETURN_IF_FAILED(pIn->GetTimeScale(&ui32TimeScale));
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
    pOutcome->missing.assign(ins.size(), 0);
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
        MP4_RETURN_IF_FAILED(BeginTrack(&cursors[i], pbReading));
        if (options.bFragmented) {
            // The movie box goes out with the first sample: what describes
            // the track comes first, durations aside (fragments tell them).
            uint64_t ui64Start = 0;
            MP4_RETURN_IF_FAILED(
                StartDecodeTime(ins[i], options.ui32InMovieTimeScale, &ui64Start, pbReading));
            MP4_RETURN_IF_FAILED(outs[i]->SetStartDecodeTime(ui64Start));
            MP4_RETURN_IF_FAILED(EndTrack(ins[i], outs[i], true, pbReading));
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
        MP4_RETURN_IF_FAILED(CopyChunk(pFirst, &buffer, pObserver, pbReading));
    }
    for (size_t i = 0; i < ins.size(); ++i) {
        *pui32Failed = uint32_t(i);
        pOutcome->missing[i] = cursors[i].ui32Missing;
        if (!options.bFragmented) {
            MP4_RETURN_IF_FAILED(EndTrack(ins[i], outs[i], cursors[i].ui32Missing > 0, pbReading));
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
    return CopyMetaBox(pIn, pOut, pbReading);
}
