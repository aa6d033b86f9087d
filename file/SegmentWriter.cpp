/*
 * Turns a stretch of a track's samples into the pieces of a segmented stream: an init segment,
 * media segments made of movie fragments, and a segment index. Each piece is written through a
 * storage that only moves forward, so box sizes are worked out before a box is written. A media
 * segment takes two passes: the fragment writer first lays out the boxes and leaves holes for the
 * sample data, then the samples are read from the file straight into those holes. The index runs
 * the first pass alone, over a storage that just counts, to learn how large each segment is.
 */
#include "SegmentWriter.h"

#include <string.h>

#include "../boxes/FragmentBoxes.h"
#include "../boxes/MovieBoxes.h"
#include "../boxes/SampleTableBoxes.h"
#include "../boxes/TrackBoxes.h"
#include "../file/Mp4FileImpl.h"
#include "../track/Mp4TrackImpl.h"

namespace {

const uint32_t kMoov = Mp4FourCC("moov");
const uint32_t kTrak = Mp4FourCC("trak");
const uint32_t kMdia = Mp4FourCC("mdia");
const uint32_t kMinf = Mp4FourCC("minf");
const uint32_t kStbl = Mp4FourCC("stbl");
const uint32_t kTrackDepth = 2;

// "sidx": starts with a SAP of type 1, as a segment that opens with a sync
// sample does.
constexpr uint32_t kStartsWithSap = 0x90000000;

// Tells two failures apart: a child that is absent gives FindChild's own error, while a child that
// is there but of another class gives MP4ErrInvalidStructure. *ppBox is null in both cases. The
// box stays its parent's.
template <class T>
MP4Err FindChildAs(CContainerBox* pParent, uint32_t ui32Type, T** ppBox)
{
    *ppBox = nullptr;
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pParent->FindChild(ui32Type, &pBox, 1));
    *ppBox = dynamic_cast<T*>(pBox);
    return *ppBox != nullptr ? MP4ErrNone : MP4ErrInvalidStructure;
}

// The box, sized, written through the storage.
MP4Err WriteBox(CBox* pBox, CStorage* pStorage)
{
    // The size has to be settled before Write, because it stands at the front of a box and
    // CSegmentStorage cannot go back to fill it in.
    MP4_RETURN_IF_FAILED(pBox->CalculateSize());
    return pBox->Write(pStorage);
}

// A copy of the track's box made by reading what it writes, so that every
// box the track has (the library's classes and the others) comes along.
MP4Err CopyTrackBox(CBox* pTrackBox, CContainerBox** ppCopy)
{
    uint32_t ui32Size = 0;
    // The first call offers no room, just to learn the size. MP4ErrBufferTooSmall is therefore the
    // expected answer; success would mean that there is nothing to copy and is turned into
    // MP4ErrInvalidState.
    MP4Err err = SerializeBox(pTrackBox, 0, &ui32Size, nullptr);
    if (err != MP4ErrBufferTooSmall) {
        return err == MP4ErrNone ? MP4ErrInvalidState : err;
    }
    CGrowableArray<uint8_t> bytes;
    MP4_RETURN_IF_FAILED(bytes.SetCount(ui32Size));
    MP4_RETURN_IF_FAILED(SerializeBox(pTrackBox, ui32Size, &ui32Size, bytes.Items()));
    CBox* pCopy = nullptr;
    // The bytes are parsed as a track box inside a movie box, the place the copy will take in the
    // init segment. The source track is not touched, so DescribeOnly can empty the copy freely.
    MP4_RETURN_IF_FAILED(ParseBox(bytes.Items(), ui32Size, kMoov, kTrak, kTrackDepth, &pCopy));
    *ppCopy = dynamic_cast<CContainerBox*>(pCopy);
    // On success the copy becomes the caller's. One that is not a container is deleted here, as
    // nobody else would know of it.
    if (*ppCopy == nullptr) {
        delete pCopy;
        return MP4ErrInvalidStructure;
    }
    return MP4ErrNone;
}

// What of the track the fragments say instead: the sample tables (but the
// sample descriptions) are empty, the durations 0, and references to other
// tracks go, as the init segment holds this one alone.
MP4Err DescribeOnly(CContainerBox* pTrack)
{
    MP4_RETURN_IF_FAILED(pTrack->m_pChildren->SetBox(Mp4FourCC("tref"), nullptr));
    CTrackHeaderBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(FindChildAs(pTrack, Mp4FourCC("tkhd"), &pHeader));
    MP4_RETURN_IF_FAILED(pHeader->SetDuration(0));
    CContainerBox* pMedia = nullptr;
    CMediaHeaderBox* pMediaHeader = nullptr;
    CContainerBox* pInformation = nullptr;
    CContainerBox* pTable = nullptr;
    MP4_RETURN_IF_FAILED(FindChildAs(pTrack, kMdia, &pMedia));
    MP4_RETURN_IF_FAILED(FindChildAs(pMedia, Mp4FourCC("mdhd"), &pMediaHeader));
    MP4_RETURN_IF_FAILED(pMediaHeader->SetDuration(0));
    MP4_RETURN_IF_FAILED(FindChildAs(pMedia, kMinf, &pInformation));
    MP4_RETURN_IF_FAILED(FindChildAs(pInformation, kStbl, &pTable));
    // The sample description table \"stsd\" is deliberately not in this list: a player needs it
    // from the init segment to set up its decoder.
    static const char* const kTables[] = {"stts", "ctts", "cslg", "stss", "stsh", "stps",
                                          "sdtp", "stsc", "stsz", "stz2", "stco", "co64",
                                          "sbgp", "sgpd", "subs", "saiz", "saio", "padb"};
    for (const char* pszType : kTables) {
        // Packs the four characters with the first one on top, as box types are stored: \"stts\"
        // becomes 0x73747473.
        uint32_t ui32Type = (uint32_t(uint8_t(pszType[0])) << 24) |
                            (uint32_t(uint8_t(pszType[1])) << 16) |
                            (uint32_t(uint8_t(pszType[2])) << 8) | uint32_t(uint8_t(pszType[3]));
        // A table may stand more than once in a damaged file.
        CBox* pBox = nullptr;
        while (pTable->m_pChildren->FindBox(ui32Type, &pBox, 1) == MP4ErrNone) {
            MP4_RETURN_IF_FAILED(pTable->m_pChildren->SetBox(ui32Type, nullptr));
        }
    }
    // These four tables are mandatory in a sample table box even when they have no entries, so
    // empty ones take the place of those just removed.
    MP4_RETURN_IF_FAILED(AddNewChild<CTimeToSampleBox>(pTable));
    MP4_RETURN_IF_FAILED(AddNewChild<CSampleToChunkBox>(pTable));
    MP4_RETURN_IF_FAILED(AddNewChild<CSampleSizeBox>(pTable));
    return AddNewChild<CChunkOffsetBox>(pTable);
}

// The decode time of a sample as the track stores it: the reader adds an
// initial empty edit to every time, which the init segment's edit list
// still says.
MP4Err StoredDecodeTime(CMp4TrackImpl* pTrack, uint32_t ui32MovieTimeScale, uint32_t ui32Sample,
                        uint64_t* pui64Time)
{
    uint64_t ui64Time = 0, ui64Offset = 0;
    uint32_t ui32TimeScale = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetSampleDecodeTime(ui32Sample, &ui64Time));
    MP4_RETURN_IF_FAILED(pTrack->GetTimeScale(&ui32TimeScale));
    CBox* pEdits = nullptr;
    // A track without an edit box keeps the offset 0, and so does one whose edits cannot be turned
    // into an offset. The time then passes through unchanged.
    if (pTrack->TrackBox()->FindChild(Mp4FourCC("edts"), &pEdits, 1) == MP4ErrNone) {
        CEditBox* pEditBox = dynamic_cast<CEditBox*>(pEdits);
        if (pEditBox != nullptr &&
            pEditBox->GetTimeOffset(ui32TimeScale, ui32MovieTimeScale, &ui64Offset) != MP4ErrNone) {
            ui64Offset = 0;
        }
    }
    *pui64Time = ui64Time > ui64Offset ? ui64Time - ui64Offset : 0;
    // The subtraction above stops at 0 instead of wrapping: a time of 5000 with an offset of 2000
    // gives 3000, a time of 1000 with the same offset gives 0.
    return MP4ErrNone;
}

}  // namespace

// ---------------------------------------------------------------------------
// The storage of a segment

MP4Err CSegmentStorage::Tell(uint64_t* pui64Position)
{
    if (pui64Position == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui64Position = m_ui64Size;
    return MP4ErrNone;
}

// A segment is written front to back; only the place it has reached is a
// place to be.
MP4Err CSegmentStorage::Seek(uint64_t ui64Position)
{
    // After 24 bytes have been written, Seek(24) succeeds and changes nothing, while Seek(8) or
    // Seek(30) is refused.
    return ui64Position == m_ui64Size ? MP4ErrNone : MP4ErrInvalidState;
}

// Null when the storage just counts. In Grow mode the pointer should be fetched after the last
// write, since a later Extend resizes the array behind it.
uint8_t* CSegmentStorage::Data()
{
    return m_iMode == Caller ? m_pCaller : m_iMode == Grow ? m_bytes.Items() : nullptr;
}

// The one place where the segment gets longer; WriteBytes and Skip both come through here. *ppAt
// is where the new bytes go, or null in the counting mode, which still advances the size. A failed
// call leaves m_ui64Size as it was.
MP4Err CSegmentStorage::Extend(uint32_t ui32Count, uint8_t** ppAt)
{
    *ppAt = nullptr;
    // Keeps the whole segment within 32 bits, which the narrowing casts below and in
    // DeliverSegment depend on.
    if (m_ui64Size + ui32Count > UINT32_MAX) {
        return MP4ErrBadBoxSize;
    }
    uint32_t ui32At = uint32_t(m_ui64Size);
    if (m_iMode == Caller) {
        // The subtraction cannot wrap, as earlier calls let the size grow no further than the
        // capacity. With a capacity of 100 and 90 bytes used, 10 more fit and 11 are refused.
        if (ui32Count > m_ui32Capacity - ui32At) {
            return MP4ErrBufferTooSmall;
        }
        *ppAt = m_pCaller + ui32At;
    } else if (m_iMode == Grow) {
        MP4_RETURN_IF_FAILED(m_bytes.SetCount(ui32At + ui32Count));
        *ppAt = m_bytes.Items() + ui32At;
    }
    m_ui64Size += ui32Count;
    return MP4ErrNone;
}

// Reserves room for sample data without writing it and remembers where it is. Hole offsets count
// from the start of the segment rather than being pointers, so they stay right when the array
// grows.
MP4Err CSegmentStorage::Skip(uint64_t ui64Count)
{
    if (ui64Count > UINT32_MAX) {
        return MP4ErrBadBoxSize;
    }
    // The offset must be taken before Extend moves the size on, and the hole is recorded after
    // Extend has succeeded, so that no hole lies outside the segment.
    Hole hole = {m_ui64Size, uint32_t(ui64Count)};
    uint8_t* pAt = nullptr;
    MP4_RETURN_IF_FAILED(Extend(uint32_t(ui64Count), &pAt));
    return m_holes.Append(&hole, 1);
}

// Stores the low ui32Width bytes with the highest first, the byte order of MP4 boxes:
// Put(0x010203, 3) writes 01, 02, 03. The width may be at most 8, the size of the local array.
MP4Err CSegmentStorage::Put(uint64_t ui64Value, uint32_t ui32Width)
{
    uint8_t aui8Bytes[8];
    for (uint32_t i = 0; i < ui32Width; ++i) {
        aui8Bytes[i] = uint8_t(ui64Value >> (8 * (ui32Width - 1 - i)));
    }
    return WriteBytes(aui8Bytes, ui32Width);
}

MP4Err CSegmentStorage::WriteUInt64(uint64_t ui64Value)
{
    return Put(ui64Value, 8);
}
MP4Err CSegmentStorage::WriteUInt32(uint32_t ui32Value)
{
    return Put(ui32Value, 4);
}
MP4Err CSegmentStorage::WriteUInt24(uint32_t ui32Value)
{
    return Put(ui32Value, 3);
}
MP4Err CSegmentStorage::WriteUInt16(uint16_t ui16Value)
{
    return Put(ui16Value, 2);
}
MP4Err CSegmentStorage::WriteUInt8(uint8_t ui8Value)
{
    return Put(ui8Value, 1);
}
MP4Err CSegmentStorage::WriteInt64(int64_t i64Value)
{
    return Put(uint64_t(i64Value), 8);
}
MP4Err CSegmentStorage::WriteInt32(int32_t i32Value)
{
    return Put(uint32_t(i32Value), 4);
}
MP4Err CSegmentStorage::WriteInt24(int32_t i32Value)
{
    // A negative value keeps its two's complement form in the low 24 bits: -2 is written as FF FF
    // FE.
    return Put(uint32_t(i32Value) & 0xFFFFFF, 3);
}
MP4Err CSegmentStorage::WriteInt16(int16_t i16Value)
{
    return Put(uint16_t(i16Value), 2);
}
MP4Err CSegmentStorage::WriteInt8(int8_t i8Value)
{
    return Put(uint8_t(i8Value), 1);
}

MP4Err CSegmentStorage::WriteBytes(const void* pBuffer, uint32_t ui32Length)
{
    if (pBuffer == nullptr && ui32Length > 0) {
        return MP4ErrInvalidParameter;
    }
    uint8_t* pAt = nullptr;
    MP4_RETURN_IF_FAILED(Extend(ui32Length, &pAt));
    // In the counting mode pAt is null: the length has been added by Extend and the bytes are
    // dropped.
    if (pAt != nullptr && ui32Length > 0) {
        memcpy(pAt, pBuffer, ui32Length);
    }
    return MP4ErrNone;
}

MP4Err CSegmentStorage::WriteBytes32(const void* pBuffer, uint32_t ui32Length)
{
    return WriteBytes(pBuffer, ui32Length);
}

// ---------------------------------------------------------------------------
// Segments

MP4Err WriteInitSegment(CMp4TrackImpl* pTrack, uint32_t ui32MovieTimeScale, CStorage* pStorage)
{
    uint32_t ui32TrackId = 0, ui32TimeScale = 0;
    MP4TrackType iType = MP4TrackTypeUnknown;
    uint64_t ui64Duration = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetTrackId(&ui32TrackId));
    MP4_RETURN_IF_FAILED(pTrack->GetTimeScale(&ui32TimeScale));
    MP4_RETURN_IF_FAILED(pTrack->GetMediaType(&iType));
    MP4_RETURN_IF_FAILED(pTrack->GetDuration(&ui64Duration));

    CFileTypeBox fileType;
    MP4_RETURN_IF_FAILED(fileType.SetMajorBrand(Mp4FourCC("cmfc"), 0));
    MP4_RETURN_IF_FAILED(fileType.AddCompatibleBrand(Mp4FourCC("iso6")));
    MP4_RETURN_IF_FAILED(fileType.AddCompatibleBrand(Mp4FourCC("cmfc")));

    CMovieBox movie;
    CMovieHeaderBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(AddNewChild(&movie, &pHeader));
    pHeader->m_ui32TimeScale = ui32MovieTimeScale;
    // The next track ID must lie above those in use: track 5 gives 6. The highest possible ID has
    // no successor and gives 0.
    MP4_RETURN_IF_FAILED(pHeader->SetNextTrackId(ui32TrackId == UINT32_MAX ? 0 : ui32TrackId + 1));
    CContainerBox* pCopy = nullptr;
    MP4_RETURN_IF_FAILED(CopyTrackBox(pTrack->TrackBox(), &pCopy));
    // Once AddChild succeeds the movie owns the copy and frees it on the early returns below;
    // until then it has to be deleted here.
    MP4Err err = movie.AddChild(pCopy);
    if (err != MP4ErrNone) {
        delete pCopy;
        return err;
    }
    MP4_RETURN_IF_FAILED(DescribeOnly(pCopy));

    CMovieExtendsBox* pExtends = nullptr;
    MP4_RETURN_IF_FAILED(AddNewChild(&movie, &pExtends));
    CMovieExtendsHeaderBox* pExtendsHeader = nullptr;
    MP4_RETURN_IF_FAILED(AddNewChild(pExtends, &pExtendsHeader));
    pExtendsHeader->m_ui64FragmentDuration = ui64Duration;
    // Version 1 of this box has a 64-bit duration, version 0 a 32-bit one. A duration of
    // 5,000,000,000 needs version 1, otherwise it would be cut off.
    pExtendsHeader->m_ui8Version = ui64Duration > UINT32_MAX ? 1 : 0;
    CTrackExtendsBox* pDefaults = nullptr;
    MP4_RETURN_IF_FAILED(AddNewChild(pExtends, &pDefaults));
    pDefaults->m_ui32TrackId = ui32TrackId;
    // The defaults the fragments of WriteMediaSegment leave out.
    CFragmentWriter writer(nullptr, 1, 0);
    // This writer has no storage and writes nothing; it is asked for its default flags alone. The
    // video argument must match the one in WriteMediaSegment, or samples whose flags are left out
    // there would be read with the wrong defaults.
    MP4_RETURN_IF_FAILED(
        writer.AddTrack(ui32TrackId, ui32TimeScale, iType == MP4TrackTypeVideo, 0));
    pDefaults->m_ui32DefaultSampleFlags = writer.DefaultFlags(ui32TrackId);

    // The storage is first touched here, when both boxes are complete, so a failure further up
    // leaves it without a half-written segment.
    MP4_RETURN_IF_FAILED(WriteBox(&fileType, pStorage));
    return WriteBox(&movie, pStorage);
}

// Writes the samples ui32First to ui32Last, both included and counted from 1, as one or more
// fragments. With a counting storage it stops after the layout and never reads sample data, which
// is how WriteSegmentIndex measures a segment.
MP4Err WriteMediaSegment(CMp4TrackImpl* pTrack, CMp4FileImpl* pFile, uint32_t ui32MovieTimeScale,
                         uint32_t ui32First, uint32_t ui32Last, uint32_t ui32SequenceNumber,
                         uint32_t ui32FragmentDuration, CSegmentStorage* pStorage)
{
    uint32_t ui32Count = 0, ui32TrackId = 0, ui32TimeScale = 0;
    MP4TrackType iType = MP4TrackTypeUnknown;
    MP4_RETURN_IF_FAILED(pTrack->GetSampleCount(&ui32Count));
    if (ui32First == 0 || ui32First > ui32Last || ui32Last > ui32Count || ui32SequenceNumber == 0) {
        return MP4ErrInvalidParameter;
    }
    MP4_RETURN_IF_FAILED(pTrack->GetTrackId(&ui32TrackId));
    MP4_RETURN_IF_FAILED(pTrack->GetTimeScale(&ui32TimeScale));
    MP4_RETURN_IF_FAILED(pTrack->GetMediaType(&iType));
    uint64_t ui64Start = 0;
    MP4_RETURN_IF_FAILED(StoredDecodeTime(pTrack, ui32MovieTimeScale, ui32First, &ui64Start));

    // Without a duration a fragment never ends before the segment does.
    CFragmentWriter writer(pStorage, ui32FragmentDuration != 0 ? ui32FragmentDuration : UINT32_MAX,
                           0);
    // Makes the writer leave holes in the storage where sample data belongs, so the samples need
    // not be buffered before they are placed.
    writer.SetSamplesLeftOut();
    MP4_RETURN_IF_FAILED(
        writer.AddTrack(ui32TrackId, ui32TimeScale, iType == MP4TrackTypeVideo, ui64Start));
    writer.SetNextSequenceNumber(ui32SequenceNumber);
    for (uint32_t i = ui32First; i <= ui32Last; ++i) {
        CFragmentSampleIn sample;
        bool bSync = false;
        int64_t i64Offset = 0;
        MP4_RETURN_IF_FAILED(pTrack->GetSampleSize(i, &sample.ui32Size));
        MP4_RETURN_IF_FAILED(pTrack->GetSampleDuration(i, &sample.ui32Duration));
        MP4_RETURN_IF_FAILED(pTrack->GetSampleCompositionOffset(i, &i64Offset));
        MP4_RETURN_IF_FAILED(pTrack->IsSyncSample(i, &bSync));
        MP4_RETURN_IF_FAILED(pTrack->GetSampleDescriptionIndex(i, &sample.ui32DescriptionIndex));
        sample.bByDuration = true;
        sample.i64CompositionOffset = i64Offset;
        sample.bSync = bSync;
        MP4_RETURN_IF_FAILED(writer.AddSample(ui32TrackId, sample));
    }
    // Closes the last fragment, which is still open when the samples run out. The holes are
    // complete after this, and the storage grows no more, so the data pointer taken below stays
    // valid.
    MP4_RETURN_IF_FAILED(writer.Flush());
    if (!pStorage->KeepsBytes()) {
        return MP4ErrNone;
    }

    // The holes take the samples in order, each hole a fragment's media
    // data; a run of samples that lie back to back in the file and in a
    // hole is one read.
    const CGrowableArray<CSegmentStorage::Hole>& holes = pStorage->Holes();
    uint8_t* pData = pStorage->Data();
    uint32_t ui32Hole = 0, ui32InHole = 0;
    uint64_t ui64RunOffset = 0;
    uint8_t* pRun = nullptr;
    uint32_t ui32RunSize = 0;
    for (uint32_t i = ui32First; i <= ui32Last; ++i) {
        uint64_t ui64Offset = 0;
        uint32_t ui32Size = 0;
        MP4_RETURN_IF_FAILED(pTrack->GetSampleLocation(i, &ui64Offset, &ui32Size));
        // Moves on from a full hole. It is a loop so that holes of length 0 are passed over as
        // well.
        while (ui32Hole < holes.Count() && ui32InHole == holes[ui32Hole].ui32Length) {
            ++ui32Hole;
            ui32InHole = 0;
        }
        // The layout pass and the sample locations have to agree. A sample that does not fit into
        // what is left of its hole means they do not, and reading it would overwrite the boxes
        // that follow.
        if (ui32Hole == holes.Count() || ui32Size > holes[ui32Hole].ui32Length - ui32InHole) {
            return MP4ErrInvalidState;
        }
        uint8_t* pTo = pData + holes[ui32Hole].ui64Offset + ui32InHole;
        // Both sides must join up. Samples of 100 and 200 bytes at file offsets 1000 and 1100,
        // side by side in one hole, become one read of 300 bytes at 1000. A third at 1300 that
        // opens the next hole starts a new run, because the next fragment's boxes lie in between.
        bool bContinues = pRun != nullptr && pRun + ui32RunSize == pTo &&
                          ui64RunOffset + ui32RunSize == ui64Offset;
        if (!bContinues) {
            if (pRun != nullptr) {
                MP4_RETURN_IF_FAILED(pFile->ReadData(pRun, ui64RunOffset, ui32RunSize));
            }
            pRun = pTo;
            ui64RunOffset = ui64Offset;
            ui32RunSize = 0;
        }
        ui32RunSize += ui32Size;
        ui32InHole += ui32Size;
    }
    // The loop reads a run when the next one begins, so the last run is still waiting here.
    return pRun != nullptr ? pFile->ReadData(pRun, ui64RunOffset, ui32RunSize) : MP4ErrNone;
}

// Writes a \"sidx\" box with one entry per segment. pui32Starts holds the first sample of each
// segment, and a segment ends where the next begins. ui32FragmentDuration must be the one the
// segments are really written with, since it decides how many fragments, and so how many bytes,
// each has.
MP4Err WriteSegmentIndex(CMp4TrackImpl* pTrack, CMp4FileImpl* pFile, uint32_t ui32MovieTimeScale,
                         const uint32_t* pui32Starts, uint32_t ui32Count,
                         uint32_t ui32FragmentDuration, CStorage* pStorage)
{
    uint32_t ui32Samples = 0, ui32TrackId = 0, ui32TimeScale = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetSampleCount(&ui32Samples));
    // The box stores its number of entries in 16 bits.
    if (pui32Starts == nullptr || ui32Count == 0 || ui32Count > 0xFFFF) {
        return MP4ErrInvalidParameter;
    }
    for (uint32_t k = 0; k < ui32Count; ++k) {
        // Requires strictly rising starts within the track. With 60 samples, starts of 1 and 31
        // give the segments 1 to 30 and 31 to 60; starts of 31 and 31 are refused, as the first
        // segment would be empty.
        uint32_t ui32End = k + 1 < ui32Count ? pui32Starts[k + 1] : ui32Samples + 1;
        if (pui32Starts[k] == 0 || pui32Starts[k] >= ui32End || ui32End > ui32Samples + 1) {
            return MP4ErrInvalidParameter;
        }
    }
    MP4_RETURN_IF_FAILED(pTrack->GetTrackId(&ui32TrackId));
    MP4_RETURN_IF_FAILED(pTrack->GetTimeScale(&ui32TimeScale));
    CSegmentIndexBox index;
    index.m_ui32ReferenceId = ui32TrackId;
    index.m_ui32TimeScale = ui32TimeScale;
    for (uint32_t k = 0; k < ui32Count; ++k) {
        uint32_t ui32Last = k + 1 < ui32Count ? pui32Starts[k + 1] - 1 : ui32Samples;
        CSegmentStorage counted(CSegmentStorage::CountOnly);
        MP4_RETURN_IF_FAILED(WriteMediaSegment(pTrack, pFile, ui32MovieTimeScale, pui32Starts[k],
                                               ui32Last, k + 1, ui32FragmentDuration, &counted));
        // Times as the fragments have them: decode times as stored, with
        // the composition offsets.
        uint64_t ui64Duration = 0, ui64Start = 0, ui64Earliest = UINT64_MAX;
        MP4_RETURN_IF_FAILED(
            StoredDecodeTime(pTrack, ui32MovieTimeScale, pui32Starts[k], &ui64Start));
        bool bSync = false;
        MP4_RETURN_IF_FAILED(pTrack->IsSyncSample(pui32Starts[k], &bSync));
        for (uint32_t i = pui32Starts[k]; i <= ui32Last; ++i) {
            uint32_t ui32Duration = 0;
            int64_t i64Offset = 0;
            MP4_RETURN_IF_FAILED(pTrack->GetSampleDuration(i, &ui32Duration));
            MP4_RETURN_IF_FAILED(pTrack->GetSampleCompositionOffset(i, &i64Offset));
            // The index names one earliest presentation time, that of its first segment.
            // Composition order can differ from decode order, so each sample there is looked at:
            // decode times 0, 1000 and 2000 with offsets 1000, 3000 and 0 are shown at 1000, 4000
            // and 2000, giving 1000. Times below 0 count as 0.
            if (k == 0) {
                int64_t i64Composed = int64_t(ui64Start + ui64Duration) + i64Offset;
                uint64_t ui64Composed = i64Composed < 0 ? 0 : uint64_t(i64Composed);
                ui64Earliest = ui64Composed < ui64Earliest ? ui64Composed : ui64Earliest;
            }
            ui64Duration += ui32Duration;
        }
        if (k == 0) {
            index.m_ui64EarliestPresentationTime = ui64Earliest;
            index.m_ui8Version = ui64Earliest > UINT32_MAX ? 1 : 0;
        }
        // An entry has 31 bits for the size, as the top bit of that field tells the kind of
        // reference, and 32 bits for the duration.
        if (counted.Size() > 0x7FFFFFFF || ui64Duration > UINT32_MAX) {
            return MP4ErrBadBoxSize;
        }
        MP4_RETURN_IF_FAILED(index.AddReference(uint32_t(counted.Size()), uint32_t(ui64Duration),
                                                bSync ? kStartsWithSap : 0));
    }
    return WriteBox(&index, pStorage);
}

// Hands a finished segment to a file when a path is given, otherwise to the caller's buffer. The
// size is reported before the buffer is checked, so a call with a null or short buffer fails with
// MP4ErrBufferTooSmall but tells how much room is needed.
MP4Err DeliverSegment(CSegmentStorage& storage, const char* pszPath, uint32_t ui32BufferSize,
                      uint32_t* pui32Size, uint8_t* pBuffer)
{
    if (storage.Size() > UINT32_MAX) {
        return MP4ErrBadBoxSize;
    }
    uint32_t ui32Size = uint32_t(storage.Size());
    *pui32Size = ui32Size;
    if (pszPath != nullptr) {
        CFileStorage file;
        MP4_RETURN_IF_FAILED(file.Open(pszPath, 1));
        MP4Err err = file.WriteBytes(storage.Data(), ui32Size);
        // The file is closed even after a failed write. The write error takes precedence, and a
        // failure that shows up at closing is still reported.
        MP4Err errClose = file.Close();
        return err != MP4ErrNone ? err : errClose;
    }
    if (pBuffer == nullptr || ui32BufferSize < ui32Size) {
        return MP4ErrBufferTooSmall;
    }
    // A storage that was set up over this same buffer already has the bytes in place, and memcpy
    // must not be given overlapping ranges.
    if (ui32Size > 0 && storage.Data() != pBuffer) {
        memcpy(pBuffer, storage.Data(), ui32Size);
    }
    return MP4ErrNone;
}
