/*
 * Reads, writes, sizes and prints the boxes that describe one track: its containers, "tkhd",
 * "mdhd", "hdlr", "elst" and "tref". Read takes the fields in the order in which Write puts them
 * back, and CalculateSize has to add up the same bytes, so a change to one of the three needs the
 * other two. In the headers and the edit list the version decides whether times and durations take
 * 32 or 64 bits. CEditBox stores and finds a track's start delay through its "elst";
 * CTrackReferenceBox finds or creates a list of track IDs for a reference kind. Entry lists count
 * from 1, and a new entry or child is deleted here when appending it fails.
 */
#include "TrackBoxes.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "../storage/Platform.h"
#include "MovieBoxes.h"

static const uint32_t kTrak = Mp4FourCC("trak");
static const uint32_t kTkhd = Mp4FourCC("tkhd");
static const uint32_t kTref = Mp4FourCC("tref");
static const uint32_t kHint = Mp4FourCC("hint");
static const uint32_t kMpod = Mp4FourCC("mpod");
static const uint32_t kEdts = Mp4FourCC("edts");
static const uint32_t kElst = Mp4FourCC("elst");
static const uint32_t kMdia = Mp4FourCC("mdia");
static const uint32_t kMdhd = Mp4FourCC("mdhd");
static const uint32_t kHdlr = Mp4FourCC("hdlr");

// Size of the 255-byte name buffer that a new handler box starts with.
static const size_t kNewHandlerNameSize = 255;

// ---------------------------------------------------------------------------
// "trak", "mdia", "edts": containers that always search for the first child
// of a type. "edts" is useless without its "elst", so it refuses to be
// written empty.

static const CContainerBox::Behaviour kTrackBehaviour = {false, CContainerBox::EmptyIsNotAvailable,
                                                         CContainerBox::EmptyIsHeaderOnly, true};
static const CContainerBox::Behaviour kEditBehaviour = {false, CContainerBox::EmptyIsNotAvailable,
                                                        CContainerBox::EmptyIsInvalidState, true};

CTrackBox::CTrackBox() : CContainerBox(kTrak, kTrackBehaviour) {}
CTrackBox::CTrackBox(const CBox& plainBox) : CContainerBox(plainBox, kTrackBehaviour) {}
CMediaBox::CMediaBox() : CContainerBox(kMdia, kTrackBehaviour) {}
CMediaBox::CMediaBox(const CBox& plainBox) : CContainerBox(plainBox, kTrackBehaviour) {}
CEditBox::CEditBox() : CContainerBox(kEdts, kEditBehaviour) {}
CEditBox::CEditBox(const CBox& plainBox) : CContainerBox(plainBox, kEditBehaviour) {}

// Asks the edit list which edit covers time 0 and takes its duration as the delay when it is an
// empty one. With the edits (duration 500, media time -1) and (2000, 0) the answer is 500; with
// (2000, 0) alone it is 0. The value is in the movie time scale, which GetTimeOffset converts.
MP4Err CEditBox::GetInitialDelay(uint64_t* pui64Delay)
{
    if (pui64Delay == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui64Delay = 0;
    // A box without children is a track without delay, not an error. Once there are children, a
    // failing search for "elst" is passed on to the caller.
    if (m_pChildren == nullptr) {
        return MP4ErrNone;
    }
    CBox* pBox = nullptr;
    // The cast below relies on an "elst" child being a CEditListBox.
    MP4_RETURN_IF_FAILED(FindChild(kElst, &pBox, 1));
    uint64_t ui64Start = 0, ui64Duration = 0;
    int64_t i64MediaTime = 0;
    int32_t i32Rate = 0;
    MP4Err err = static_cast<CEditListBox*>(pBox)->FindEdit(0, &ui64Start, &ui64Duration,
                                                            &i64MediaTime, &i32Rate);
    // The list is empty or holds only edits of duration 0, so nothing covers time 0 and the delay
    // stays 0.
    if (err == MP4ErrNotAvailable) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    // Media time -1 marks an edit that shows no media. Edits before the one found can only have
    // had duration 0, so this one starts at 0 and its duration is the whole delay.
    if (i64MediaTime == -1) {
        *pui64Delay = ui64Duration;
    }
    return MP4ErrNone;
}

// Describes a late start with two edits: an empty one as long as the delay, then the media from
// its time 0 at normal speed. Both durations are in the movie time scale. The pair is appended, so
// in a list that already has edits it comes after them. A delay of 0 still stores the empty edit,
// which GetInitialDelay passes over because it covers no time.
MP4Err CEditBox::AddInitialDelay(uint64_t ui64Delay, uint64_t ui64Duration)
{
    CBox* pBox = nullptr;
    MP4Err err = FindChild(kElst, &pBox, 1);
    if (err == MP4ErrNotAvailable) {
        CEditListBox* pEditList = new (std::nothrow) CEditListBox();
        if (pEditList == nullptr) {
            return MP4ErrOutOfMemory;
        }
        err = AddChild(pEditList);
        // The new list still belongs to this method when AddChild fails; after success the
        // container has it and it must not be deleted here.
        if (err != MP4ErrNone) {
            delete pEditList;
            return err;
        }
        pBox = pEditList;
    } else {
        MP4_RETURN_IF_FAILED(err);
    }
    CEditListBox* pEditList = static_cast<CEditListBox*>(pBox);
    MP4_RETURN_IF_FAILED(pEditList->AddEntry(ui64Delay, -1, 1));
    return pEditList->AddEntry(ui64Duration, 0, 1);
}

// Converts the start delay from the movie time scale to the track's own. A delay of 500 at a movie
// scale of 1000 and a media scale of 48000 gives 500 * 48000 / 1000 = 24000. Multiplying before
// dividing keeps the precision; what is left over is cut off, so 1 * 44100 / 600 gives 73.
MP4Err CEditBox::GetTimeOffset(uint32_t ui32MediaTimeScale, uint32_t ui32MovieTimeScale,
                               uint64_t* pui64Offset)
{
    if (pui64Offset == nullptr) {
        return MP4ErrInvalidParameter;
    }
    uint64_t ui64Delay = 0;
    MP4_RETURN_IF_FAILED(GetInitialDelay(&ui64Delay));
    // A movie without a time scale cannot say how long the delay is: no shift.
    *pui64Offset = ui32MovieTimeScale == 0
                       ? 0
                       : ui64Delay * uint64_t(ui32MediaTimeScale) / uint64_t(ui32MovieTimeScale);
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "tkhd": creation time, modification time, track ID, reserved, duration
// (times and duration 64 bits in version 1, else 32), 2 reserved words,
// layer, alternate group, volume (8.8), reserved 16, matrix (9 x 32),
// width and height (16.16). Payload 80 bytes, 92 in version 1.

CTrackHeaderBox::CTrackHeaderBox() : CFullBox(kTkhd, 0, 0)
{
    // The whole box in version 0: 12 bytes for size, type, version and flags plus the 80 of
    // payload. The 92 in CalculateSize is a different sum, the version 1 payload alone.
    m_ui64Size = 92;
}

CTrackHeaderBox::CTrackHeaderBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CTrackHeaderBox::Read(CStorage* pStorage)
{
    // Has to come first: it reads the version, on which the width of the versioned fields below
    // depends.
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &m_ui64CreationTime));
    MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &m_ui64ModificationTime));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32TrackId));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32Reserved1));
    MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &m_ui64Duration));
    for (uint32_t& ui32Reserved : m_ui32Reserved2) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Reserved));
    }
    MP4_RETURN_IF_FAILED(ReadPayloadInt16(pStorage, &m_i16Layer));
    MP4_RETURN_IF_FAILED(ReadPayloadInt16(pStorage, &m_i16AlternateGroup));
    MP4_RETURN_IF_FAILED(ReadPayloadInt16(pStorage, &m_i16Volume));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16Reserved3));
    for (int32_t& i32Value : m_i32Matrix) {
        MP4_RETURN_IF_FAILED(ReadPayloadInt32(pStorage, &i32Value));
    }
    MP4_RETURN_IF_FAILED(ReadPayloadInt32(pStorage, &m_i32Width));
    return ReadPayloadInt32(pStorage, &m_i32Height);
}

MP4Err CTrackHeaderBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, m_ui64CreationTime));
    MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, m_ui64ModificationTime));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32TrackId));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32Reserved1));
    MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, m_ui64Duration));
    for (uint32_t ui32Reserved : m_ui32Reserved2) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(ui32Reserved));
    }
    MP4_RETURN_IF_FAILED(pStorage->WriteInt16(m_i16Layer));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt16(m_i16AlternateGroup));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt16(m_i16Volume));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16Reserved3));
    for (int32_t i32Value : m_i32Matrix) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(uint32_t(i32Value)));
    }
    MP4_RETURN_IF_FAILED(pStorage->WriteInt32(m_i32Width));
    return pStorage->WriteInt32(m_i32Height);
}

MP4Err CTrackHeaderBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // Three fields, the two times and the duration, grow from 4 to 8 bytes in version 1, which
    // makes 80 + 12 = 92.
    m_ui64Size += m_ui8Version == 1 ? 92 : 80;
    return MP4ErrNone;
}

MP4Err CTrackHeaderBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpMp4Time(i32Indent, "Creation Time", m_ui64CreationTime);
    DumpMp4Time(i32Indent, "Modification Time", m_ui64ModificationTime);
    DumpLine(i32Indent, "Track ID = %u, Duration = " MP4_FMT_U64 "\n", m_ui32TrackId,
             m_ui64Duration);
    // Volume, width and height are printed as the raw fixed-point words: full volume shows as
    // 0x0100 and a width of 1920 as 0x07800000.
    DumpLine(i32Indent, "Layer = %d, Volume = 0x%04x, Width = 0x%08x, Height = 0x%08x\n",
             int(m_i16Layer), unsigned(int(m_i16Volume)), uint32_t(m_i32Width),
             uint32_t(m_i32Height));
    return MP4ErrNone;
}

// Takes whole pixels and stores them as 16.16, so 1920 becomes 1920 * 65536 = 0x07800000. Values
// up to 32767 stay positive in the signed field. Both arguments are checked before either is
// stored, so a refused call changes nothing.
MP4Err CTrackHeaderBox::SetDimensions(int32_t i32Width, int32_t i32Height)
{
    if (i32Width < 0 || i32Height < 0) {
        return MP4ErrInvalidParameter;
    }
    // 16.16 fixed point; shifted as unsigned so that large values wrap
    // instead of overflowing.
    m_i32Width = int32_t(uint32_t(i32Width) << 16);
    m_i32Height = int32_t(uint32_t(i32Height) << 16);
    return MP4ErrNone;
}

// Unlike SetDimensions this does not shift: the caller passes the 8.8 value itself, 0x0100 for
// full volume.
MP4Err CTrackHeaderBox::SetVolume(int16_t i16Volume)
{
    if (i16Volume < 0) {
        return MP4ErrInvalidParameter;
    }
    m_i16Volume = i16Volume;
    return MP4ErrNone;
}

// An ID of 0 means that none was set or that the file held 0. That is reported as an invalid
// value, apart from the invalid parameter for a null output, and the output is not written.
MP4Err CTrackHeaderBox::GetTrackId(uint32_t* pui32TrackId)
{
    if (pui32TrackId == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_ui32TrackId == 0) {
        return MP4ErrInvalidValue;
    }
    *pui32TrackId = m_ui32TrackId;
    return MP4ErrNone;
}

MP4Err CTrackHeaderBox::SetTrackId(uint32_t ui32TrackId)
{
    if (ui32TrackId == 0) {
        return MP4ErrInvalidParameter;
    }
    m_ui32TrackId = ui32TrackId;
    // Assigned and not merged, so other flag bits that were read or set before are dropped.
    m_ui32Flags = 1;  // track enabled
    return MP4ErrNone;
}

// The duration is in the movie time scale here, whereas the one in "mdhd" counts in the track's
// own.
MP4Err CTrackHeaderBox::GetDuration(uint64_t* pui64Duration)
{
    if (pui64Duration == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui64Duration = m_ui64Duration;
    return MP4ErrNone;
}

// Stores the value alone. The version, which decides how wide the field is in the file, stays as
// it was.
MP4Err CTrackHeaderBox::SetDuration(uint64_t ui64Duration)
{
    m_ui64Duration = ui64Duration;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "mdhd": creation time, modification time, time scale, duration (times and
// duration 64 bits in version 1, else 32), language (kept as stored: pad bit
// and three packed letters), pre-defined. Payload 20 bytes, 32 in version 1.

CMediaHeaderBox::CMediaHeaderBox() : CFullBox(kMdhd, 0, 0)
{
    // 12 bytes of full box header plus the 20 of the version 0 payload; the 32 in CalculateSize is
    // the version 1 payload without the header.
    m_ui64Size = 32;
}

CMediaHeaderBox::CMediaHeaderBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CMediaHeaderBox::Read(CStorage* pStorage)
{
    // The version read here sets the width of the two times and the duration that follow.
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &m_ui64CreationTime));
    MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &m_ui64ModificationTime));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32TimeScale));
    MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &m_ui64Duration));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16Language));
    return ReadPayloadUInt16(pStorage, &m_ui16PreDefined);
}

MP4Err CMediaHeaderBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, m_ui64CreationTime));
    MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, m_ui64ModificationTime));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32TimeScale));
    MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, m_ui64Duration));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16Language));
    return pStorage->WriteUInt16(m_ui16PreDefined);
}

MP4Err CMediaHeaderBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // As in "tkhd", two times and a duration grow by 4 bytes each in version 1: 20 + 12 = 32.
    m_ui64Size += m_ui8Version == 1 ? 32 : 20;
    return MP4ErrNone;
}

MP4Err CMediaHeaderBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpMp4Time(i32Indent, "Creation Time", m_ui64CreationTime);
    DumpMp4Time(i32Indent, "Modification Time", m_ui64ModificationTime);
    DumpLine(i32Indent, "Time Scale = %u, Duration = " MP4_FMT_U64 "\n", m_ui32TimeScale,
             m_ui64Duration);
    return MP4ErrNone;
}

// Hands out the stored value even when it is 0, so a caller that divides by it has to check first,
// as GetTimeOffset does for the movie's time scale.
MP4Err CMediaHeaderBox::GetTimeScale(uint32_t* pui32TimeScale)
{
    if (pui32TimeScale == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui32TimeScale = m_ui32TimeScale;
    return MP4ErrNone;
}

// Counted in units of the box's own time scale: 96000 at a time scale of 48000 is two seconds.
MP4Err CMediaHeaderBox::GetDuration(uint64_t* pui64Duration)
{
    if (pui64Duration == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui64Duration = m_ui64Duration;
    return MP4ErrNone;
}

MP4Err CMediaHeaderBox::SetTimeScale(uint32_t ui32TimeScale)
{
    m_ui32TimeScale = ui32TimeScale;
    return MP4ErrNone;
}

MP4Err CMediaHeaderBox::SetDuration(uint64_t ui64Duration)
{
    m_ui64Duration = ui64Duration;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "hdlr": pre-defined, handler type, 3 reserved words, then the name to the
// end of the box. Writers disagree on the name (C string, counted string, no
// terminator at all), so a read name always gets a terminating zero of its
// own and is used only up to its first zero byte.

CHandlerBox::CHandlerBox() : CFullBox(kHdlr, 0, 0)
{
    AllocateEmptyName();
    m_ui64Size = 33;
}

CHandlerBox::CHandlerBox(const CBox& plainBox) : CFullBox(plainBox)
{
    // Needed for a box about to be read as well: Read leaves the name alone when the payload ends
    // after the reserved words, and the box then still has an empty string.
    AllocateEmptyName();
}

CHandlerBox::~CHandlerBox()
{
    delete[] m_pszName;
}

// Meant for the constructors: it sets the pointer without freeing an earlier buffer, which would
// leak, and it leaves m_ui32NameSize alone.
void CHandlerBox::AllocateEmptyName()
{
    // Without memory the name stays null, which Write and Dump accept.
    m_pszName = new (std::nothrow) char[kNewHandlerNameSize];
    if (m_pszName != nullptr) {
        m_pszName[0] = '\0';
    }
}

MP4Err CHandlerBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32PreDefined));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32HandlerType));
    for (uint32_t& ui32Reserved : m_ui32Reserved) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Reserved));
    }
    // No bytes are left for a name, so the empty one from the constructor stays.
    if (m_ui64Remaining == 0) {
        return MP4ErrNone;
    }
    // The length has to fit m_ui32NameSize, and the extra byte for the terminator must not wrap
    // the allocation size where size_t has 32 bits.
    if (m_ui64Remaining >= UINT32_MAX) {
        return MP4ErrOutOfMemory;
    }
    size_t nLength = size_t(m_ui64Remaining);
    char* pszName = new (std::nothrow) char[nLength + 1];
    if (pszName == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // The bytes go into a new buffer first, so a failed read frees that one and leaves the box
    // with its old name.
    MP4Err err = ReadPayloadBytes(pStorage, pszName, nLength);
    if (err != MP4ErrNone) {
        delete[] pszName;
        return err;
    }
    pszName[nLength] = '\0';
    delete[] m_pszName;
    m_pszName = pszName;
    // The added terminator is not counted, so Write gives back exactly the bytes that were read. A
    // stored name of 5 bytes without a zero gets a buffer of 6 and a size of 5.
    m_ui32NameSize = uint32_t(nLength);
    return MP4ErrNone;
}

MP4Err CHandlerBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt32(int32_t(m_ui32PreDefined)));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt32(int32_t(m_ui32HandlerType)));
    for (uint32_t ui32Reserved : m_ui32Reserved) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(ui32Reserved));
    }
    // Writes by count and not up to the first zero, so a counted string or bytes behind a zero
    // survive a copy. A null name writes nothing, and CalculateSize makes the same distinction.
    return m_pszName != nullptr ? pStorage->WriteBytes(m_pszName, m_ui32NameSize) : MP4ErrNone;
}

MP4Err CHandlerBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // The 20 fixed bytes are the pre-defined word, the handler type and three reserved words, 4
    // bytes each.
    m_ui64Size += 20 + (m_pszName != nullptr ? m_ui32NameSize : 0);
    return MP4ErrNone;
}

// Keeps a copy of the ui32Size bytes as given. A caller that wants a terminating zero in the file
// has to count it in the size, because the one added here is not written. A null pointer is
// accepted with size 0 and gives an empty name.
MP4Err CHandlerBox::SetName(const uint8_t* pName, uint32_t ui32Size)
{
    if (pName == nullptr && ui32Size > 0) {
        return MP4ErrInvalidParameter;
    }
    // One byte more than this would wrap to 0 where size_t has 32 bits.
    if (ui32Size == UINT32_MAX) {
        return MP4ErrInvalidParameter;
    }
    // One byte more than stored, so that the name is a string whatever it holds.
    char* pszName = new (std::nothrow) char[size_t(ui32Size) + 1];
    if (pszName == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // memcpy must not be given a null pointer even for 0 bytes, and pName may be null here.
    if (ui32Size > 0) {
        memcpy(pszName, pName, ui32Size);
    }
    pszName[ui32Size] = '\0';
    // The old name goes only after the copy is made, so a failed allocation leaves it in place and
    // pName may even point into it.
    delete[] m_pszName;
    m_pszName = pszName;
    m_ui32NameSize = ui32Size;
    return MP4ErrNone;
}

MP4Err CHandlerBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpIndent(i32Indent);
    printf("Handler type=");
    DumpFourCC(m_ui32HandlerType);
    printf(" Name=%s\n", m_pszName != nullptr ? m_pszName : "");
    return MP4ErrNone;
}

MP4Err CHandlerBox::SetHandlerType(uint32_t ui32HandlerType)
{
    m_ui32HandlerType = ui32HandlerType;
    return MP4ErrNone;
}

// A type of 0 counts as not set and is answered with MP4ErrNotAvailable; the output is left
// untouched then.
MP4Err CHandlerBox::GetHandlerType(uint32_t* pui32HandlerType)
{
    if (pui32HandlerType == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_ui32HandlerType == 0) {
        return MP4ErrNotAvailable;
    }
    *pui32HandlerType = m_ui32HandlerType;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "elst": entry count, then per entry segment duration and media time (64
// bits each in version 1, else 32; the media time is signed), media rate
// integer and fraction (16 bits each). 12 bytes per entry, 20 in version 1.

static uint64_t EditEntrySize(uint8_t ui8Version)
{
    return ui8Version == 1 ? 20 : 12;
}

CEditListBox::CEditListBox() : CFullBox(kElst, 0, 0)
{
    // 12 bytes of full box header and the 4 of the entry count, with no entries yet.
    m_ui64Size = 16;
}

CEditListBox::CEditListBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CEditListBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    // The count from the file stays in a local. m_ui32EntryCount follows the entries as they are
    // appended, so after a read that fails halfway it covers just those that arrived.
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Count));
    // A count that the payload cannot hold is refused before any entry exists.
    MP4_RETURN_IF_FAILED(RequirePayload(uint64_t(ui32Count) * EditEntrySize(m_ui8Version)));
    for (uint32_t i = 0; i < ui32Count; ++i) {
        CEditListEntry* pEntry = new (std::nothrow) CEditListEntry();
        if (pEntry == nullptr) {
            return MP4ErrOutOfMemory;
        }
        MP4Err err = MP4ErrNone;
        if (m_ui8Version == 1) {
            uint64_t ui64MediaTime = 0;
            err = ReadPayloadUInt64(pStorage, &pEntry->m_ui64SegmentDuration);
            if (err == MP4ErrNone) {
                err = ReadPayloadUInt64(pStorage, &ui64MediaTime);
            }
            // The 64 bits are read unsigned and turned back into a signed value, so that a field
            // of all ones becomes the -1 that GetInitialDelay looks for.
            pEntry->m_i64MediaTime = int64_t(ui64MediaTime);
        } else {
            uint32_t ui32Duration = 0;
            int32_t i32MediaTime = 0;
            err = ReadPayloadUInt32(pStorage, &ui32Duration);
            if (err == MP4ErrNone) {
                err = ReadPayloadInt32(pStorage, &i32MediaTime);
            }
            // The duration widens without a sign and the media time with one: 0xFFFFFFFF is a
            // duration of 4294967295 but a media time of -1.
            pEntry->m_ui64SegmentDuration = ui32Duration;
            pEntry->m_i64MediaTime = i32MediaTime;
        }
        if (err == MP4ErrNone) {
            err = ReadPayloadInt16(pStorage, &pEntry->m_i16MediaRateInteger);
        }
        if (err == MP4ErrNone) {
            err = ReadPayloadInt16(pStorage, &pEntry->m_i16MediaRateFraction);
        }
        if (err == MP4ErrNone) {
            err = m_entries.Append(pEntry);
        }
        // An error at any step above means that the entry is not in the list, so it is deleted
        // here. Entries appended earlier stay with the box.
        if (err != MP4ErrNone) {
            delete pEntry;
            return err;
        }
        m_ui32EntryCount = i + 1;
    }
    return MP4ErrNone;
}

MP4Err CEditListBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32EntryCount));
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CEditListEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        if (m_ui8Version == 1) {
            MP4_RETURN_IF_FAILED(pStorage->WriteUInt64(pEntry->m_ui64SegmentDuration));
            MP4_RETURN_IF_FAILED(pStorage->WriteInt64(pEntry->m_i64MediaTime));
        } else {
            // The casts lose nothing for entries added through AddEntry, which raises the version
            // as soon as a value needs more than 32 bits.
            MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(uint32_t(pEntry->m_ui64SegmentDuration)));
            MP4_RETURN_IF_FAILED(pStorage->WriteInt32(int32_t(pEntry->m_i64MediaTime)));
        }
        MP4_RETURN_IF_FAILED(pStorage->WriteInt16(pEntry->m_i16MediaRateInteger));
        MP4_RETURN_IF_FAILED(pStorage->WriteInt16(pEntry->m_i16MediaRateFraction));
    }
    return MP4ErrNone;
}

MP4Err CEditListBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // The count field plus the entries: two entries in version 0 add 4 + 2 * 12 = 28 bytes to the
    // header.
    m_ui64Size += 4 + uint64_t(m_ui32EntryCount) * EditEntrySize(m_ui8Version);
    return MP4ErrNone;
}

MP4Err CEditListBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Entry count = %u\n", m_ui32EntryCount);
    // The segment in the movie time scale, the media time in the track's (-1:
    // an empty edit), the rate as 16.16.
    return DumpEntries(i32Indent, m_ui32EntryCount, [&](uint32_t i) {
        CEditListEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        DumpLine(i32Indent, "Entry %u: segment duration = %llu, media time = %lld, media rate = %d",
                 i, static_cast<unsigned long long>(pEntry->m_ui64SegmentDuration),
                 static_cast<long long>(pEntry->m_i64MediaTime),
                 int(pEntry->m_i16MediaRateInteger));
        // The fraction is held as a signed 16-bit value but means 0 to 65535, so one half, stored
        // as 0x8000, is printed as 32768/65536 and not as a negative number.
        if (pEntry->m_i16MediaRateFraction != 0) {
            printf(" + %u/65536", unsigned(uint16_t(pEntry->m_i16MediaRateFraction)));
        }
        printf("\n");
        return MP4ErrNone;
    });
}

// Appends one edit behind those already there and picks the version that can store it. The order
// of the calls is the order on the movie's time line, since FindEdit adds the durations up from
// the first entry.
MP4Err CEditListBox::AddEntry(uint64_t ui64SegmentDuration, int64_t i64MediaTime,
                              int16_t i16RateInteger, int16_t i16RateFraction)
{
    CEditListEntry* pEntry = new (std::nothrow) CEditListEntry();
    if (pEntry == nullptr) {
        return MP4ErrOutOfMemory;
    }
    pEntry->m_ui64SegmentDuration = ui64SegmentDuration;
    pEntry->m_i64MediaTime = i64MediaTime;
    pEntry->m_i16MediaRateInteger = i16RateInteger;
    pEntry->m_i16MediaRateFraction = i16RateFraction;
    MP4Err err = m_entries.Append(pEntry);
    if (err != MP4ErrNone) {
        delete pEntry;
        return err;
    }
    ++m_ui32EntryCount;
    // One value out of the 32-bit range, such as a duration of 4294967296, moves the whole box to
    // version 1, earlier entries included. Nothing here goes back to version 0. A media time of -1
    // fits either version.
    if (ui64SegmentDuration > UINT32_MAX || i64MediaTime < INT32_MIN || i64MediaTime > INT32_MAX) {
        m_ui8Version = 1;
    }
    return MP4ErrNone;
}

// Lays the edits end to end from time 0 and returns the one that covers ui64Time, in the movie
// time scale. With durations 500 and 2000, time 499 finds the first edit, 500 the second with
// start 500, and 2500 gives MP4ErrNotAvailable. The outputs are then 0, because they are cleared
// before the search.
MP4Err CEditListBox::FindEdit(uint64_t ui64Time, uint64_t* pui64SegmentStart,
                              uint64_t* pui64SegmentDuration, int64_t* pi64MediaTime,
                              int32_t* pi32RateInteger)
{
    if (pui64SegmentStart == nullptr || pui64SegmentDuration == nullptr ||
        pi64MediaTime == nullptr || pi32RateInteger == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui64SegmentStart = 0;
    *pui64SegmentDuration = 0;
    *pi64MediaTime = 0;
    *pi32RateInteger = 0;
    uint64_t ui64Start = 0;
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CEditListEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        // Durations of a hostile list may add up past 64 bits: saturate.
        uint64_t ui64End = pEntry->m_ui64SegmentDuration > UINT64_MAX - ui64Start
                               ? UINT64_MAX
                               : ui64Start + pEntry->m_ui64SegmentDuration;
        // The end is exclusive, so an edit of duration 0 covers no time and is never returned.
        if (ui64Time < ui64End) {
            *pui64SegmentStart = ui64Start;
            *pui64SegmentDuration = pEntry->m_ui64SegmentDuration;
            *pi64MediaTime = pEntry->m_i64MediaTime;
            *pi32RateInteger = pEntry->m_i16MediaRateInteger;
            return MP4ErrNone;
        }
        ui64Start = ui64End;
    }
    return MP4ErrNotAvailable;
}

// ---------------------------------------------------------------------------
// Reference type box ("hint", "mpod", ...): referenced track IDs, 32 bits
// each, to the end of the box. A trailing partial ID is skipped.

CTrackReferenceTypeBox::CTrackReferenceTypeBox(uint32_t ui32Type) : CBox(ui32Type) {}
// A plain box without version and flags: the track IDs begin right after the box header.
CTrackReferenceTypeBox::CTrackReferenceTypeBox(const CBox& plainBox) : CBox(plainBox) {}

MP4Err CTrackReferenceTypeBox::Read(CStorage* pStorage)
{
    // There is no count in the box, so the bytes left decide. A payload of 10 bytes gives two IDs
    // and leaves 2 bytes for SkipPayload.
    while (m_ui64Remaining >= 4) {
        uint32_t ui32TrackId = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32TrackId));
        CTrackIdEntry* pEntry = new (std::nothrow) CTrackIdEntry(ui32TrackId);
        if (pEntry == nullptr) {
            return MP4ErrOutOfMemory;
        }
        MP4Err err = m_entries.Append(pEntry);
        if (err != MP4ErrNone) {
            delete pEntry;
            return err;
        }
        ++m_ui32EntryCount;
    }
    return SkipPayload(pStorage, m_ui64Remaining);
}

MP4Err CTrackReferenceTypeBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CTrackIdEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32TrackId));
    }
    return MP4ErrNone;
}

MP4Err CTrackReferenceTypeBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    m_ui64Size += 4 * uint64_t(m_ui32EntryCount);
    return MP4ErrNone;
}

MP4Err CTrackReferenceTypeBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    DumpLine(i32Indent, "Number of referenced tracks=%d\n", int32_t(m_ui32EntryCount));
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CTrackIdEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        DumpLine(i32Indent, "Index: %2d Track Id: %d\n", int32_t(i),
                 int32_t(pEntry->m_ui32TrackId));
    }
    return MP4ErrNone;
}

MP4Err CTrackReferenceTypeBox::GetEntryCount(uint32_t* pui32Count)
{
    if (pui32Count == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui32Count = m_ui32EntryCount;
    return MP4ErrNone;
}

// The index counts from 1, as returned by AddTrackId. Index 0 is refused here as a bad parameter;
// one past the end fails in the list lookup.
MP4Err CTrackReferenceTypeBox::GetTrackId(uint32_t ui32Index, uint32_t* pui32TrackId)
{
    if (ui32Index == 0 || pui32TrackId == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CTrackIdEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(m_entries.GetAs(ui32Index, &pEntry));
    *pui32TrackId = pEntry->m_ui32TrackId;
    return MP4ErrNone;
}

// Appends the ID and returns its index, counted from 1. There is no search for an equal ID, so
// adding the same one twice gives two entries with different indexes. On failure neither the count
// nor the output changes.
MP4Err CTrackReferenceTypeBox::AddTrackId(uint32_t ui32TrackId, uint32_t* pui32Index)
{
    if (pui32Index == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CTrackIdEntry* pEntry = new (std::nothrow) CTrackIdEntry(ui32TrackId);
    if (pEntry == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = m_entries.Append(pEntry);
    if (err != MP4ErrNone) {
        delete pEntry;
        return err;
    }
    *pui32Index = m_ui32EntryCount + 1;
    ++m_ui32EntryCount;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "tref": a sequence of reference type boxes. Types other than "hint" and
// "mpod" ("chap", "cdsc", "sync", ...) keep their bytes (CRawBox), which the
// kind operations never see.

static MP4Err ReferenceKindType(ReferenceKind iKind, uint32_t* pui32Type)
{
    switch (iKind) {
        case ReferenceKindHint:
            *pui32Type = kHint;
            return MP4ErrNone;
        case ReferenceKindMpod:
            *pui32Type = kMpod;
            return MP4ErrNone;
    }
    return MP4ErrInvalidParameter;
}

CTrackReferenceBox::CTrackReferenceBox() : CBox(kTref) {}
CTrackReferenceBox::CTrackReferenceBox(const CBox& plainBox) : CBox(plainBox) {}
CTrackReferenceBox::~CTrackReferenceBox()
{
    delete m_pChildren;
}

MP4Err CTrackReferenceBox::Read(CStorage* pStorage)
{
    // The list exists once the box was read or got a reference added. Reading again would replace
    // it and leak the old one.
    if (m_pChildren != nullptr) {
        return MP4ErrInvalidState;
    }
    m_pChildren = new (std::nothrow) BoxList(this);
    if (m_pChildren == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // If reading fails, the list with the children read so far stays with the box and is freed by
    // the destructor.
    return m_pChildren->ReadAll(pStorage, &m_ui64Remaining);
}

MP4Err CTrackReferenceBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    // Without a list the box is written as its header alone, and CalculateSize counts it the same
    // way.
    return m_pChildren != nullptr ? m_pChildren->WriteAll(pStorage) : MP4ErrNone;
}

MP4Err CTrackReferenceBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    if (m_pChildren == nullptr) {
        return MP4ErrNone;
    }
    uint64_t ui64Children = 0;
    MP4_RETURN_IF_FAILED(m_pChildren->CalculateAll(&ui64Children));
    m_ui64Size += ui64Children;
    return MP4ErrNone;
}

MP4Err CTrackReferenceBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    return m_pChildren != nullptr ? m_pChildren->DumpAll(i32Indent + 1) : MP4ErrNone;
}

// Finds the box of one kind without creating it. MP4ErrNotAvailable covers a "tref" that has no
// list yet; AddTrackReference and GetReferenceCount take the same code from the search as "no such
// box".
MP4Err CTrackReferenceBox::FindTypeBox(ReferenceKind iKind, CTrackReferenceTypeBox** ppTypeBox)
{
    *ppTypeBox = nullptr;
    uint32_t ui32Type = 0;
    MP4_RETURN_IF_FAILED(ReferenceKindType(iKind, &ui32Type));
    if (m_pChildren == nullptr) {
        return MP4ErrNotAvailable;
    }
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(m_pChildren->FindBox(ui32Type, &pBox, 1));
    // The factory builds every "hint" and "mpod" as a reference type box.
    *ppTypeBox = static_cast<CTrackReferenceTypeBox*>(pBox);
    return MP4ErrNone;
}

// Appends an empty box for the kind and creates the list on first use. It does not look for an
// existing box of the kind, so it should be called only after FindTypeBox found none; lookups
// would keep answering with one box while the other stays unused.
MP4Err CTrackReferenceBox::AddReferenceTypeBox(ReferenceKind iKind)
{
    uint32_t ui32Type = 0;
    MP4_RETURN_IF_FAILED(ReferenceKindType(iKind, &ui32Type));
    if (m_pChildren == nullptr) {
        m_pChildren = new (std::nothrow) BoxList(this);
        if (m_pChildren == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    CTrackReferenceTypeBox* pTypeBox = new (std::nothrow) CTrackReferenceTypeBox(ui32Type);
    if (pTypeBox == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = m_pChildren->Append(pTypeBox);
    if (err != MP4ErrNone) {
        delete pTypeBox;
    }
    return err;
}

// Finds the box of the kind, creates it if needed and adds the ID to it. In an empty "tref", a
// hint reference to track 3 creates the box and gets index 1, and one to track 5 then gets index
// 2. Indexes run per kind, so a first "mpod" reference is again number 1.
MP4Err CTrackReferenceBox::AddTrackReference(ReferenceKind iKind, uint32_t ui32TrackId,
                                             uint32_t* pui32Index)
{
    uint32_t ui32Type = 0;
    MP4_RETURN_IF_FAILED(ReferenceKindType(iKind, &ui32Type));
    // Checked before the lookup, so that a refused call does not leave an empty reference type box
    // behind.
    if (pui32Index == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CTrackReferenceTypeBox* pTypeBox = nullptr;
    MP4Err err = FindTypeBox(iKind, &pTypeBox);
    if (err == MP4ErrNotAvailable) {
        MP4_RETURN_IF_FAILED(AddReferenceTypeBox(iKind));
        // AddReferenceTypeBox returns only a status, so the new box is fetched by a second search.
        err = FindTypeBox(iKind, &pTypeBox);
    }
    MP4_RETURN_IF_FAILED(err);
    return pTypeBox->AddTrackId(ui32TrackId, pui32Index);
}

MP4Err CTrackReferenceBox::GetReferenceCount(ReferenceKind iKind, uint32_t* pui32Count)
{
    uint32_t ui32Type = 0;
    MP4_RETURN_IF_FAILED(ReferenceKindType(iKind, &ui32Type));
    if (pui32Count == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CTrackReferenceTypeBox* pTypeBox = nullptr;
    MP4Err err = FindTypeBox(iKind, &pTypeBox);
    // No box of this kind simply means no references, so the count is 0 and the call succeeds.
    // GetReferencedTrackId passes the same condition on as an error, since it has no ID to return.
    if (err == MP4ErrNotAvailable) {
        *pui32Count = 0;
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    return pTypeBox->GetEntryCount(pui32Count);
}

// Valid indexes run from 1 to the number given by GetReferenceCount for the same kind.
MP4Err CTrackReferenceBox::GetReferencedTrackId(ReferenceKind iKind, uint32_t ui32Index,
                                                uint32_t* pui32TrackId)
{
    CTrackReferenceTypeBox* pTypeBox = nullptr;
    MP4_RETURN_IF_FAILED(FindTypeBox(iKind, &pTypeBox));
    return pTypeBox->GetTrackId(ui32Index, pui32TrackId);
}
