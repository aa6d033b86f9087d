/*
 * Reads, writes, measures and dumps the boxes of fragmented MP4 files: containers that leave their
 * children to CContainerBox, and leaf boxes with fields of their own. For a box from a file, the
 * factory builds the class from the plain header and then calls Read, which goes on with the
 * payload. In the leaf boxes the base class deals with version and flags first, because these
 * decide which fields follow and how wide they are. Read, Write and CalculateSize therefore have
 * to agree on the same conditions. Lists carry a count field beside the stored entries, and Write
 * refuses a box where the two differ.
 */
#include "FragmentBoxes.h"

#include <stdio.h>

#include <new>

#include "../storage/Platform.h"

namespace {

// A fragment carries several children of a type ("trex", "traf", "trun",
// "tfra"), so the containers here find the index-th one.
const CContainerBox::Behaviour kFragmentContainerBehaviour = {
    true, CContainerBox::EmptyIsNotAvailable, CContainerBox::EmptyIsHeaderOnly, false};

// The numbers of "tfra" entries are 1 to 4 bytes wide.
MP4Err WriteSized(CStorage* pStorage, uint32_t ui32Value, uint32_t ui32Bytes)
{
    // The value is cut to the width asked for: 300 written in one byte would be stored as 44. The
    // sizes in the length word of "tfra" must therefore be wide enough for the largest number of
    // the table.
    switch (ui32Bytes) {
        case 1:
            return pStorage->WriteUInt8(uint8_t(ui32Value));
        case 2:
            return pStorage->WriteUInt16(uint16_t(ui32Value));
        case 3:
            return pStorage->WriteUInt24(ui32Value);
        // Stands for a width of 4, the only one left when the width comes from a 2-bit field plus
        // one.
        default:
            return pStorage->WriteUInt32(ui32Value);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// "mvex", "moof", "traf", "mfra": containers.

CMovieExtendsBox::CMovieExtendsBox() : CContainerBox(Mp4FourCC("mvex"), kFragmentContainerBehaviour)
{
}
// Takes over the header the factory has already read, so the type and the sizes come from the file
// and Read starts at the first child.
CMovieExtendsBox::CMovieExtendsBox(const CBox& plainBox)
    : CContainerBox(plainBox, kFragmentContainerBehaviour)
{
}

CMovieFragmentBox::CMovieFragmentBox()
    : CContainerBox(Mp4FourCC("moof"), kFragmentContainerBehaviour)
{
}
CMovieFragmentBox::CMovieFragmentBox(const CBox& plainBox)
    : CContainerBox(plainBox, kFragmentContainerBehaviour)
{
}

// Notes where the fragment starts in the file before reading its children. Data offsets in a
// fragment may count from the first byte of its "moof", and "tfra" entries point at that byte, so
// the position has to be known later.
MP4Err CMovieFragmentBox::Read(CStorage* pStorage)
{
    // The header lies just before the payload, whose first byte is where the
    // stream stands now.
    uint64_t ui64Payload = 0;
    // Has to come before the container's Read, which moves the stream on through the children.
    MP4_RETURN_IF_FAILED(pStorage->Tell(&ui64Payload));
    // Size less unread payload gives the length of the header as it was read, so a header with a
    // 64-bit size is covered too. With an 8-byte header and the stream at 1008, the box starts at
    // 1000.
    uint64_t ui64Header = m_ui64Size - m_ui64Remaining;
    // A header longer than everything before the payload cannot be, and the unsigned subtraction
    // below would wrap to a huge offset.
    if (ui64Header > ui64Payload) {
        return MP4ErrInvalidState;
    }
    m_ui64FileOffset = ui64Payload - ui64Header;
    return CContainerBox::Read(pStorage);
}

CTrackFragmentBox::CTrackFragmentBox()
    : CContainerBox(Mp4FourCC("traf"), kFragmentContainerBehaviour)
{
}
CTrackFragmentBox::CTrackFragmentBox(const CBox& plainBox)
    : CContainerBox(plainBox, kFragmentContainerBehaviour)
{
}

CMovieFragmentRandomAccessBox::CMovieFragmentRandomAccessBox()
    : CContainerBox(Mp4FourCC("mfra"), kFragmentContainerBehaviour)
{
}
CMovieFragmentRandomAccessBox::CMovieFragmentRandomAccessBox(const CBox& plainBox)
    : CContainerBox(plainBox, kFragmentContainerBehaviour)
{
}

// ---------------------------------------------------------------------------
// "mehd": version, flags, fragment duration (version 1: 64 bits, else 32).

CMovieExtendsHeaderBox::CMovieExtendsHeaderBox() : CFullBox(Mp4FourCC("mehd"), 0, 0)
{
    // 12 bytes of box header, version and flags, plus a 32-bit duration, as the box starts in
    // version 0. Changing the version makes this stale until CalculateSize runs.
    m_ui64Size = 16;
}
CMovieExtendsHeaderBox::CMovieExtendsHeaderBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CMovieExtendsHeaderBox::Read(CStorage* pStorage)
{
    // Must come first: the version it reads decides whether the duration takes 4 or 8 bytes.
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    return ReadPayloadVersioned(pStorage, &m_ui64FragmentDuration);
}

MP4Err CMovieExtendsHeaderBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    return WriteVersioned(pStorage, m_ui64FragmentDuration);
}

MP4Err CMovieExtendsHeaderBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // Has to match the width WriteVersioned uses. Version 0 gives 12 + 4 = 16 bytes, version 1
    // gives 12 + 8 = 20.
    m_ui64Size += m_ui8Version == 1 ? 8 : 4;
    return MP4ErrNone;
}

MP4Err CMovieExtendsHeaderBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Fragment Duration = " MP4_FMT_U64 "\n", m_ui64FragmentDuration);
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "trex": version, flags, track ID, default sample description index,
// duration, size and flags (32 bits each).

CTrackExtendsBox::CTrackExtendsBox() : CFullBox(Mp4FourCC("trex"), 0, 0)
{
    // 12 bytes of header, version and flags, plus five 32-bit fields.
    m_ui64Size = 32;
}
CTrackExtendsBox::CTrackExtendsBox(const CBox& plainBox) : CFullBox(plainBox) {}

// Reads the defaults of one track, which hold for its fragments wherever "tfhd" and "trun" do not
// give a value of their own. The fields are always there, so no flag is tested, and a failure part
// way leaves the later fields as they were.
MP4Err CTrackExtendsBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32TrackId));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32DefaultSampleDescriptionIndex));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32DefaultSampleDuration));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32DefaultSampleSize));
    return ReadPayloadUInt32(pStorage, &m_ui32DefaultSampleFlags);
}

MP4Err CTrackExtendsBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32TrackId));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32DefaultSampleDescriptionIndex));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32DefaultSampleDuration));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32DefaultSampleSize));
    return pStorage->WriteUInt32(m_ui32DefaultSampleFlags);
}

MP4Err CTrackExtendsBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // Five fields of 4 bytes. None depends on version or flags, so the size comes out as in the
    // constructor.
    m_ui64Size += 20;
    return MP4ErrNone;
}

MP4Err CTrackExtendsBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Track ID = %u, Default Sample Description Index = %u\n", m_ui32TrackId,
             m_ui32DefaultSampleDescriptionIndex);
    // Flags are shown in hexadecimal because they are a set of bit fields, not a number.
    DumpLine(i32Indent,
             "Default Sample Duration = %u, Default Sample Size = %u, Default Sample Flags = "
             "0x%08x\n",
             m_ui32DefaultSampleDuration, m_ui32DefaultSampleSize, m_ui32DefaultSampleFlags);
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "mfhd": version, flags, sequence number (32).

CMovieFragmentHeaderBox::CMovieFragmentHeaderBox() : CFullBox(Mp4FourCC("mfhd"), 0, 0)
{
    m_ui64Size = 16;
}
CMovieFragmentHeaderBox::CMovieFragmentHeaderBox(const CBox& plainBox) : CFullBox(plainBox) {}

// The number is taken as it stands; nothing here checks that fragments follow each other in rising
// order.
MP4Err CMovieFragmentHeaderBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    return ReadPayloadUInt32(pStorage, &m_ui32SequenceNumber);
}

MP4Err CMovieFragmentHeaderBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    return pStorage->WriteUInt32(m_ui32SequenceNumber);
}

MP4Err CMovieFragmentHeaderBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    m_ui64Size += 4;
    return MP4ErrNone;
}

MP4Err CMovieFragmentHeaderBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Sequence Number = %u\n", m_ui32SequenceNumber);
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "tfhd": version, flags, track ID (32), then as the flags say: base data
// offset (64), sample description index (32), default sample duration (32),
// default sample size (32), default sample flags (32).

CTrackFragmentHeaderBox::CTrackFragmentHeaderBox() : CFullBox(Mp4FourCC("tfhd"), 0, 0)
{
    // The size with no optional field: 12 bytes of header, version and flags, plus the track ID.
    // Setting flags later does not change it until CalculateSize runs.
    m_ui64Size = 16;
}
CTrackFragmentHeaderBox::CTrackFragmentHeaderBox(const CBox& plainBox) : CFullBox(plainBox) {}

// Reads the track ID and then just the fields whose flag is set. The file holds no marks between
// them, so their order is fixed, and one test out of place would shift the fields after it. A
// field without its flag keeps the value its member had before, so callers have to ask Has before
// relying on it.
MP4Err CTrackFragmentHeaderBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32TrackId));
    if (Has(kBaseDataOffsetPresent)) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt64(pStorage, &m_ui64BaseDataOffset));
    }
    if (Has(kSampleDescriptionIndexPresent)) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32SampleDescriptionIndex));
    }
    if (Has(kDefaultSampleDurationPresent)) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32DefaultSampleDuration));
    }
    if (Has(kDefaultSampleSizePresent)) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32DefaultSampleSize));
    }
    if (Has(kDefaultSampleFlagsPresent)) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32DefaultSampleFlags));
    }
    return MP4ErrNone;
}

// Mirrors Read test for test. A value stored in a member without its flag being set is silently
// left out, so the flag has to be set along with the value.
MP4Err CTrackFragmentHeaderBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32TrackId));
    if (Has(kBaseDataOffsetPresent)) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt64(m_ui64BaseDataOffset));
    }
    if (Has(kSampleDescriptionIndexPresent)) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32SampleDescriptionIndex));
    }
    if (Has(kDefaultSampleDurationPresent)) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32DefaultSampleDuration));
    }
    if (Has(kDefaultSampleSizePresent)) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32DefaultSampleSize));
    }
    if (Has(kDefaultSampleFlagsPresent)) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32DefaultSampleFlags));
    }
    return MP4ErrNone;
}

MP4Err CTrackFragmentHeaderBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    m_ui64Size += 4;
    // The base data offset is the one 64-bit field; the others take 4 bytes each. With that offset
    // and a default duration the box has 12 + 4 + 8 + 4 = 28 bytes.
    m_ui64Size += Has(kBaseDataOffsetPresent) ? 8 : 0;
    m_ui64Size += Has(kSampleDescriptionIndexPresent) ? 4 : 0;
    m_ui64Size += Has(kDefaultSampleDurationPresent) ? 4 : 0;
    m_ui64Size += Has(kDefaultSampleSizePresent) ? 4 : 0;
    m_ui64Size += Has(kDefaultSampleFlagsPresent) ? 4 : 0;
    return MP4ErrNone;
}

MP4Err CTrackFragmentHeaderBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Track ID = %u\n", m_ui32TrackId);
    // Fields without their flag are not shown, so that a member's leftover or initial value is not
    // taken for something the file says.
    if (Has(kBaseDataOffsetPresent)) {
        DumpLine(i32Indent, "Base Data Offset = " MP4_FMT_U64 "\n", m_ui64BaseDataOffset);
    }
    if (Has(kSampleDescriptionIndexPresent)) {
        DumpLine(i32Indent, "Sample Description Index = %u\n", m_ui32SampleDescriptionIndex);
    }
    if (Has(kDefaultSampleDurationPresent)) {
        DumpLine(i32Indent, "Default Sample Duration = %u\n", m_ui32DefaultSampleDuration);
    }
    if (Has(kDefaultSampleSizePresent)) {
        DumpLine(i32Indent, "Default Sample Size = %u\n", m_ui32DefaultSampleSize);
    }
    if (Has(kDefaultSampleFlagsPresent)) {
        DumpLine(i32Indent, "Default Sample Flags = 0x%08x\n", m_ui32DefaultSampleFlags);
    }
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "tfdt": version, flags, base media decode time (version 1: 64 bits, else
// 32).

CTrackFragmentDecodeTimeBox::CTrackFragmentDecodeTimeBox() : CFullBox(Mp4FourCC("tfdt"), 0, 0)
{
    m_ui64Size = 16;
}
CTrackFragmentDecodeTimeBox::CTrackFragmentDecodeTimeBox(const CBox& plainBox) : CFullBox(plainBox)
{
}

// Reads the decode time at which the track fragment starts, in units of the track's time scale. As
// in "mehd", the version read by the base class selects the width.
MP4Err CTrackFragmentDecodeTimeBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    return ReadPayloadVersioned(pStorage, &m_ui64BaseMediaDecodeTime);
}

MP4Err CTrackFragmentDecodeTimeBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    return WriteVersioned(pStorage, m_ui64BaseMediaDecodeTime);
}

MP4Err CTrackFragmentDecodeTimeBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // Versions other than 1 count as 32 bits: 16 bytes in all, against 20 for version 1. A time
    // past 4294967295 needs version 1, and nothing here raises the version by itself.
    m_ui64Size += m_ui8Version == 1 ? 8 : 4;
    return MP4ErrNone;
}

MP4Err CTrackFragmentDecodeTimeBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Base Media Decode Time = " MP4_FMT_U64 "\n", m_ui64BaseMediaDecodeTime);
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "trun": version, flags, sample count (32), then as the flags say: data
// offset (signed 32), first sample flags (32); then per sample as the flags
// say: duration, size, flags, composition offset (32 each; the offset is
// signed in version 1).

CTrackRunBox::CTrackRunBox() : CFullBox(Mp4FourCC("trun"), 0, 0)
{
    // An empty run without optional fields: 12 bytes of header, version and flags, plus the sample
    // count.
    m_ui64Size = 16;
}
CTrackRunBox::CTrackRunBox(const CBox& plainBox) : CFullBox(plainBox) {}
CTrackRunBox::~CTrackRunBox()
{
    // The box owns the array. It is still null when no entry was ever stored, which delete[]
    // accepts.
    delete[] m_pEntries;
}

// Works out the bytes one sample takes in the file from the flags alone: 0 to 16, in steps of 4.
// Duration and size give 8. Zero means that the run has a sample count but no entry list, a case
// that the other methods treat separately. In memory an entry keeps all four fields regardless.
uint32_t CTrackRunBox::EntrySize() const
{
    return (Has(kSampleDurationPresent) ? 4 : 0) + (Has(kSampleSizePresent) ? 4 : 0) +
           (Has(kSampleFlagsPresent) ? 4 : 0) + (Has(kSampleCompositionOffsetPresent) ? 4 : 0);
}

// A run read again (the fragment index reads every run of a file through one
// object) starts from nothing but keeps its entry array when it is large
// enough.
MP4Err CTrackRunBox::Read(CStorage* pStorage)
{
    // The two optional fields are cleared because the new run may lack them, and values from the
    // run read before would otherwise remain. The entry count drops to zero first, so that a read
    // that fails does not leave old entries in view.
    m_ui32EntryCount = 0;
    m_i32DataOffset = 0;
    m_ui32FirstSampleFlags = 0;
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32SampleCount));
    if (Has(kDataOffsetPresent)) {
        MP4_RETURN_IF_FAILED(ReadPayloadInt32(pStorage, &m_i32DataOffset));
    }
    if (Has(kFirstSampleFlagsPresent)) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32FirstSampleFlags));
    }
    uint32_t ui32EntrySize = EntrySize();
    // Without per-sample fields the samples are described by defaults held elsewhere. The sample
    // count is kept, but there is no payload to read and no array to make.
    if (ui32EntrySize == 0) {
        return MP4ErrNone;
    }
    // Asks for the bytes of all entries before memory is taken for them, so that a count the box
    // cannot hold does not lead to a huge allocation. The product needs 64 bits: 268435456 samples
    // of 16 bytes come to 4294967296, which would be 0 in 32 bits.
    MP4_RETURN_IF_FAILED(RequirePayload(uint64_t(m_ui32SampleCount) * ui32EntrySize));
    // The old entries are not wanted, so the array is freed before a new one is made, and nothing
    // is copied. Room goes to zero in between: if the allocation fails, the null pointer and the
    // room still agree, and a later Read or AddSample starts afresh.
    if (m_ui32EntryRoom < m_ui32SampleCount) {
        delete[] m_pEntries;
        m_ui32EntryRoom = 0;
        m_pEntries = new (std::nothrow) CTrackRunEntry[m_ui32SampleCount];
        if (m_pEntries == nullptr) {
            return MP4ErrOutOfMemory;
        }
        m_ui32EntryRoom = m_ui32SampleCount;
    }
    for (uint32_t i = 0; i < m_ui32SampleCount; ++i) {
        // Fields without their flag stay zero in the entry.
        uint32_t aui32Fields[4] = {0, 0, 0, 0};
        // The order of these flags is the order of the fields in the file and also that of the
        // values put into the entry below. The three have to change together.
        const uint32_t aui32Flags[4] = {kSampleDurationPresent, kSampleSizePresent,
                                        kSampleFlagsPresent, kSampleCompositionOffsetPresent};
        for (int f = 0; f < 4; ++f) {
            if (Has(aui32Flags[f])) {
                MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &aui32Fields[f]));
            }
        }
        m_pEntries[i] = {aui32Fields[0], aui32Fields[1], aui32Fields[2], aui32Fields[3]};
        // Counted one by one, so that after a failure in the middle the count covers just the
        // entries that were read whole.
        ++m_ui32EntryCount;
    }
    return MP4ErrNone;
}

MP4Err CTrackRunBox::Write(CStorage* pStorage)
{
    uint32_t ui32EntrySize = EntrySize();
    // Catches a run whose flags and samples do not fit together, before a byte is written. If
    // three samples were added without per-sample flags and the size flag was set afterwards,
    // there are three samples but no entries. The same holds after a Read that stopped part way.
    if (ui32EntrySize != 0 && m_ui32EntryCount != m_ui32SampleCount) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32SampleCount));
    if (Has(kDataOffsetPresent)) {
        MP4_RETURN_IF_FAILED(pStorage->WriteInt32(m_i32DataOffset));
    }
    if (Has(kFirstSampleFlagsPresent)) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32FirstSampleFlags));
    }
    if (ui32EntrySize == 0) {
        return MP4ErrNone;
    }
    for (uint32_t i = 0; i < m_ui32SampleCount; ++i) {
        const CTrackRunEntry* pEntry = &m_pEntries[i];
        if (Has(kSampleDurationPresent)) {
            MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32Duration));
        }
        if (Has(kSampleSizePresent)) {
            MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32Size));
        }
        if (Has(kSampleFlagsPresent)) {
            MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32Flags));
        }
        if (Has(kSampleCompositionOffsetPresent)) {
            // The offset is held as the raw 32 bits, so signed and unsigned ones are written back
            // the same way, whatever the version.
            MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32CompositionOffset));
        }
    }
    return MP4ErrNone;
}

MP4Err CTrackRunBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    m_ui64Size += 4;
    m_ui64Size += Has(kDataOffsetPresent) ? 4 : 0;
    m_ui64Size += Has(kFirstSampleFlagsPresent) ? 4 : 0;
    // Three samples with duration and size add 3 * 8 = 24 bytes. The cast keeps the product from
    // wrapping at 32 bits. AddSample does not touch the size, so this has to run again after
    // samples are added or flags change.
    m_ui64Size += uint64_t(m_ui32SampleCount) * EntrySize();
    return MP4ErrNone;
}

MP4Err CTrackRunBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Sample Count = %u\n", m_ui32SampleCount);
    if (Has(kDataOffsetPresent)) {
        DumpLine(i32Indent, "Data Offset = %d\n", m_i32DataOffset);
    }
    if (Has(kFirstSampleFlagsPresent)) {
        DumpLine(i32Indent, "First Sample Flags = 0x%08x\n", m_ui32FirstSampleFlags);
    }
    if (EntrySize() == 0) {
        return MP4ErrNone;
    }
    // Goes by the entries held, not by the sample count, so a run whose reading broke off can
    // still be shown up to that point.
    for (uint32_t i = 0; i < m_ui32EntryCount; ++i) {
        const CTrackRunEntry* pEntry = &m_pEntries[i];
        DumpLine(i32Indent, "Sample %u:", i + 1);
        // The line started above has no newline yet, and the printf calls go on with it. The first
        // field shown follows a blank and later ones a comma, whichever flags are set.
        const char* pszSeparator = " ";
        if (Has(kSampleDurationPresent)) {
            printf("%sDuration = %u", pszSeparator, pEntry->m_ui32Duration);
            pszSeparator = ", ";
        }
        if (Has(kSampleSizePresent)) {
            printf("%sSize = %u", pszSeparator, pEntry->m_ui32Size);
            pszSeparator = ", ";
        }
        if (Has(kSampleFlagsPresent)) {
            printf("%sFlags = 0x%08x", pszSeparator, pEntry->m_ui32Flags);
            pszSeparator = ", ";
        }
        if (Has(kSampleCompositionOffsetPresent)) {
            // The same bits mean different values by version: 0xFFFFFFFF is -1 in version 1 and
            // 4294967295 in version 0. Printing as long long has room for both.
            printf("%sComposition Offset = %lld", pszSeparator,
                   static_cast<long long>(SignedOffset(pEntry->m_ui32CompositionOffset)));
        }
        printf("\n");
    }
    return MP4ErrNone;
}

// Appends one sample. The per-sample flags must be set before the first call: while none is set,
// the sample is counted but its four values are dropped. Values whose own flag is not set are kept
// in the entry but not written.
MP4Err CTrackRunBox::AddSample(uint32_t ui32Duration, uint32_t ui32Size, uint32_t ui32Flags,
                               uint32_t ui32CompositionOffset)
{
    if (m_ui32SampleCount == UINT32_MAX) {
        return MP4ErrInvalidState;
    }
    if (EntrySize() != 0) {
        // Room starts at 8 and doubles: 8, 16, 32. After a Read that made room for 5 it goes to 8.
        // Beyond half of the 32-bit range doubling would wrap, so it goes straight to the maximum.
        if (m_ui32EntryCount == m_ui32EntryRoom) {
            uint32_t ui32Room = m_ui32EntryRoom < 8                ? 8
                                : m_ui32EntryRoom > UINT32_MAX / 2 ? UINT32_MAX
                                                                   : m_ui32EntryRoom * 2;
            // The new array is made before the old one is freed, so that running out of memory
            // leaves the run as it was.
            CTrackRunEntry* pEntries = new (std::nothrow) CTrackRunEntry[ui32Room];
            if (pEntries == nullptr) {
                return MP4ErrOutOfMemory;
            }
            for (uint32_t i = 0; i < m_ui32EntryCount; ++i) {
                pEntries[i] = m_pEntries[i];
            }
            delete[] m_pEntries;
            m_pEntries = pEntries;
            m_ui32EntryRoom = ui32Room;
        }
        m_pEntries[m_ui32EntryCount++] = {ui32Duration, ui32Size, ui32Flags, ui32CompositionOffset};
    }
    // Counted last, when the entry is in place; a call that failed has changed neither count.
    ++m_ui32SampleCount;
    return MP4ErrNone;
}

// Index is zero-based, unlike the one-based lists of "sidx" and "tfra". The test is against stored
// entries, so a run without per-sample fields reports every index as not available even though it
// has samples. The pointer leads into the run's own array and goes stale when AddSample has to
// grow it, when the run is read again or when the box is deleted.
MP4Err CTrackRunBox::GetSample(uint32_t ui32Index, CTrackRunEntry** ppEntry)
{
    *ppEntry = nullptr;
    if (ui32Index >= m_ui32EntryCount) {
        return MP4ErrNotAvailable;
    }
    *ppEntry = &m_pEntries[ui32Index];
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "styp": as "ftyp".

CSegmentTypeBox::CSegmentTypeBox()
{
    // The base class has the same payload, so only the type needs to differ. A box from a file
    // already carries "styp" in its header, which is why the other constructor does not set it.
    m_ui32Type = Mp4FourCC("styp");
}
CSegmentTypeBox::CSegmentTypeBox(const CBox& plainBox) : CFileTypeBox(plainBox) {}

// ---------------------------------------------------------------------------
// "sidx": version, flags, reference ID (32), time scale (32), earliest
// presentation time and first offset (version 1: 64 bits each, else 32),
// reserved (16), reference count (16), then per reference: type (1 bit) and
// size (31), subsegment duration (32), SAP word (32).

CSegmentIndexBox::CSegmentIndexBox() : CFullBox(Mp4FourCC("sidx"), 0, 0)
{
    // Version 0 without references: 12 bytes of header, version and flags, 8 for the ID and time
    // scale, 8 for the two times, 4 for the reserved field and count.
    m_ui64Size = 32;
}
CSegmentIndexBox::CSegmentIndexBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CSegmentIndexBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32ReferenceId));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32TimeScale));
    MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &m_ui64EarliestPresentationTime));
    MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &m_ui64FirstOffset));
    // Kept rather than skipped, so that Write gives back what was read.
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16Reserved));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16ReferenceCount));
    // One reference is three 32-bit words, 12 bytes. The largest count, 65535, asks for 786420
    // bytes, and a box too short for its count is turned away before any entry is made.
    MP4_RETURN_IF_FAILED(RequirePayload(uint64_t(m_ui16ReferenceCount) * 12));
    for (uint32_t i = 0; i < m_ui16ReferenceCount; ++i) {
        uint32_t ui32TypeAndSize = 0, ui32Duration = 0, ui32Sap = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32TypeAndSize));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Duration));
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Sap));
        // The first and third words are stored packed as read; the entry's accessors take them
        // apart for Dump, and Write puts out the same bits.
        MP4_RETURN_IF_FAILED(
            m_entries.Emplace<CSegmentReferenceEntry>(ui32TypeAndSize, ui32Duration, ui32Sap));
    }
    return MP4ErrNone;
}

MP4Err CSegmentIndexBox::Write(CStorage* pStorage)
{
    // The count field and the list are separate, and a difference would give a box whose count
    // does not match its contents. Tested first, so that nothing is written in that case.
    if (m_entries.Count() != m_ui16ReferenceCount) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32ReferenceId));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32TimeScale));
    MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, m_ui64EarliestPresentationTime));
    MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, m_ui64FirstOffset));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16Reserved));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16ReferenceCount));
    // The entry list counts from one.
    for (uint32_t i = 1; i <= m_ui16ReferenceCount; ++i) {
        CSegmentReferenceEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32TypeAndSize));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32SubsegmentDuration));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(pEntry->m_ui32SapWord));
    }
    return MP4ErrNone;
}

MP4Err CSegmentIndexBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // ID and time scale, then the two versioned values, then reserved field and count, then the
    // references. Two references give 12 + 8 + 8 + 4 + 24 = 56 bytes in version 0 and 64 in
    // version 1.
    m_ui64Size += 8 + (m_ui8Version == 1 ? 16 : 8) + 4 + uint64_t(m_ui16ReferenceCount) * 12;
    return MP4ErrNone;
}

MP4Err CSegmentIndexBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Reference ID = %u, Time Scale = %u\n", m_ui32ReferenceId, m_ui32TimeScale);
    DumpLine(i32Indent,
             "Earliest Presentation Time = " MP4_FMT_U64 ", First Offset = " MP4_FMT_U64 "\n",
             m_ui64EarliestPresentationTime, m_ui64FirstOffset);
    DumpLine(i32Indent, "Reference Count = %u\n", unsigned(m_ui16ReferenceCount));
    for (uint32_t i = 1; i <= m_entries.Count(); ++i) {
        CSegmentReferenceEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        DumpLine(i32Indent,
                 "Reference %u: Type = %u, Size = %u, Subsegment Duration = %u, Starts With SAP "
                 "= %u, SAP Type = %u, SAP Delta Time = %u\n",
                 i, pEntry->ReferenceType(), pEntry->ReferencedSize(),
                 pEntry->m_ui32SubsegmentDuration, pEntry->StartsWithSap(), pEntry->SapType(),
                 pEntry->SapDeltaTime());
    }
    return MP4ErrNone;
}

MP4Err CSegmentIndexBox::AddReference(uint32_t ui32TypeAndSize, uint32_t ui32SubsegmentDuration,
                                      uint32_t ui32SapWord)
{
    // The count is 16 bits wide in the file; one more would wrap it to zero while the list went on
    // growing.
    if (m_ui16ReferenceCount == UINT16_MAX) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(m_entries.Emplace<CSegmentReferenceEntry>(
        ui32TypeAndSize, ui32SubsegmentDuration, ui32SapWord));
    // Raised only after the entry is in the list, so that a failed call leaves count and list
    // equal, as Write demands.
    ++m_ui16ReferenceCount;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "tfra": version, flags, track ID (32), length word (32: 26 reserved bits,
// then the sizes of the traf, trun and sample numbers, 2 bits each, minus
// one), entry count (32), then per entry: time and moof offset (version 1:
// 64 bits each, else 32), the three numbers (1 to 4 bytes each).

CTrackFragmentRandomAccessBox::CTrackFragmentRandomAccessBox() : CFullBox(Mp4FourCC("tfra"), 0, 0)
{
    // Version 0 without entries: 12 bytes of header, version and flags, plus track ID, length word
    // and entry count.
    m_ui64Size = 24;
}
CTrackFragmentRandomAccessBox::CTrackFragmentRandomAccessBox(const CBox& plainBox)
    : CFullBox(plainBox)
{
}

// Depends on the version and the length word, so it is right only once both are known. With
// one-byte numbers an entry has 8 + 3 = 11 bytes in version 0; with four-byte numbers in version 1
// it has 16 + 12 = 28.
uint64_t CTrackFragmentRandomAccessBox::EntrySize() const
{
    return (m_ui8Version == 1 ? 16 : 8) + TrafNumberSize() + TrunNumberSize() + SampleNumberSize();
}

// Reads one number of the given width and widens it to 32 bits. Widths 1 and 2 go through a local
// variable because the payload readers fill a variable of exactly that size.
MP4Err CTrackFragmentRandomAccessBox::ReadNumber(CStorage* pStorage, uint32_t ui32Bytes,
                                                 uint32_t* pui32Value)
{
    switch (ui32Bytes) {
        case 1: {
            uint8_t ui8Value = 0;
            MP4_RETURN_IF_FAILED(ReadPayloadUInt8(pStorage, &ui8Value));
            *pui32Value = ui8Value;
            return MP4ErrNone;
        }
        case 2: {
            uint16_t ui16Value = 0;
            MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &ui16Value));
            *pui32Value = ui16Value;
            return MP4ErrNone;
        }
        case 3:
            return ReadPayloadUInt24(pStorage, pui32Value);
        default:
            return ReadPayloadUInt32(pStorage, pui32Value);
    }
}

// Reads what stands before the entries and leaves the stream at the first of them, so that a
// caller can go through a large table without storing it. Called alone, it sets the entry count
// while the list stays as it was.
MP4Err CTrackFragmentRandomAccessBox::ReadCounts(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32TrackId));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32LengthSizes));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32EntryCount));
    // Comes last because the entry size rests on the version and the length word read above. The
    // 64-bit product cannot wrap, whatever the count.
    return RequirePayload(uint64_t(m_ui32EntryCount) * EntrySize());
}

MP4Err CTrackFragmentRandomAccessBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(ReadCounts(pStorage));
    // The widths are the same for the whole table, so they are fetched once; their order is that
    // of the numbers in each entry.
    const uint32_t aui32Sizes[3] = {TrafNumberSize(), TrunNumberSize(), SampleNumberSize()};
    for (uint32_t i = 0; i < m_ui32EntryCount; ++i) {
        uint64_t ui64Time = 0, ui64MoofOffset = 0;
        MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &ui64Time));
        MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &ui64MoofOffset));
        uint32_t aui32Numbers[3] = {0, 0, 0};
        for (int n = 0; n < 3; ++n) {
            MP4_RETURN_IF_FAILED(ReadNumber(pStorage, aui32Sizes[n], &aui32Numbers[n]));
        }
        MP4_RETURN_IF_FAILED(m_entries.Emplace<CTrackFragmentRandomAccessEntry>(
            ui64Time, ui64MoofOffset, aui32Numbers[0], aui32Numbers[1], aui32Numbers[2]));
    }
    return MP4ErrNone;
}

MP4Err CTrackFragmentRandomAccessBox::Write(CStorage* pStorage)
{
    // Also refuses a table of which only the counts were read: its count field is set, but the
    // entries are not in the list.
    if (m_entries.Count() != m_ui32EntryCount) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32TrackId));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32LengthSizes));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32EntryCount));
    for (uint32_t i = 1; i <= m_ui32EntryCount; ++i) {
        CTrackFragmentRandomAccessEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, pEntry->m_ui64Time));
        MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, pEntry->m_ui64MoofOffset));
        // The widths come from the length word written above, so a reader finds the numbers by the
        // same sizes.
        MP4_RETURN_IF_FAILED(WriteSized(pStorage, pEntry->m_ui32TrafNumber, TrafNumberSize()));
        MP4_RETURN_IF_FAILED(WriteSized(pStorage, pEntry->m_ui32TrunNumber, TrunNumberSize()));
        MP4_RETURN_IF_FAILED(WriteSized(pStorage, pEntry->m_ui32SampleNumber, SampleNumberSize()));
    }
    return MP4ErrNone;
}

MP4Err CTrackFragmentRandomAccessBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // 12 bytes of fixed fields, then the entries: ten entries of 11 bytes give 12 + 12 + 110 = 134
    // in all.
    m_ui64Size += 12 + uint64_t(m_ui32EntryCount) * EntrySize();
    return MP4ErrNone;
}

MP4Err CTrackFragmentRandomAccessBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Track ID = %u\n", m_ui32TrackId);
    DumpLine(i32Indent, "Number Sizes: Traf = %u, Trun = %u, Sample = %u\n", TrafNumberSize(),
             TrunNumberSize(), SampleNumberSize());
    DumpLine(i32Indent, "Entry count = %u\n", m_ui32EntryCount);
    // Goes by the list, not by the count printed above, so the two can differ when the entries
    // were not all read.
    for (uint32_t i = 1; i <= m_entries.Count(); ++i) {
        CTrackFragmentRandomAccessEntry* pEntry = nullptr;
        MP4_RETURN_IF_FAILED(m_entries.GetAs(i, &pEntry));
        DumpLine(i32Indent,
                 "Entry %u: Time = " MP4_FMT_U64 ", Moof Offset = " MP4_FMT_U64
                 ", Traf = %u, Trun = %u, Sample = %u\n",
                 i, pEntry->m_ui64Time, pEntry->m_ui64MoofOffset, pEntry->m_ui32TrafNumber,
                 pEntry->m_ui32TrunNumber, pEntry->m_ui32SampleNumber);
    }
    return MP4ErrNone;
}

// Appends one entry without sorting, so the caller has to add entries in the order they are to
// stand in the file. The version and the length word must suit the values passed, since neither is
// adjusted here.
MP4Err CTrackFragmentRandomAccessBox::AddEntry(uint64_t ui64Time, uint64_t ui64MoofOffset,
                                               uint32_t ui32TrafNumber, uint32_t ui32TrunNumber,
                                               uint32_t ui32SampleNumber)
{
    if (m_ui32EntryCount == UINT32_MAX) {
        return MP4ErrInvalidState;
    }
    MP4_RETURN_IF_FAILED(m_entries.Emplace<CTrackFragmentRandomAccessEntry>(
        ui64Time, ui64MoofOffset, ui32TrafNumber, ui32TrunNumber, ui32SampleNumber));
    // As with the references of "sidx", the count follows the list only after success.
    ++m_ui32EntryCount;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "mfro": version, flags, size of "mfra" (32).

CMovieFragmentRandomAccessOffsetBox::CMovieFragmentRandomAccessOffsetBox()
    : CFullBox(Mp4FourCC("mfro"), 0, 0)
{
    m_ui64Size = 16;
}
CMovieFragmentRandomAccessOffsetBox::CMovieFragmentRandomAccessOffsetBox(const CBox& plainBox)
    : CFullBox(plainBox)
{
}

// Reads the size of the enclosing "mfra". The box is the last one in it, so a reader at the end of
// the file can step back by this value to find where "mfra" starts.
MP4Err CMovieFragmentRandomAccessOffsetBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    return ReadPayloadUInt32(pStorage, &m_ui32MfraSize);
}

MP4Err CMovieFragmentRandomAccessOffsetBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    // Written as it was set or read. It is the size of the whole "mfra", not of this box, so it
    // has to be put in once the size of the container is known.
    return pStorage->WriteUInt32(m_ui32MfraSize);
}

MP4Err CMovieFragmentRandomAccessOffsetBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // The field has a fixed width, so the size of "mfra" can be calculated before the value itself
    // is filled in.
    m_ui64Size += 4;
    return MP4ErrNone;
}

MP4Err CMovieFragmentRandomAccessOffsetBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpLine(i32Indent, "Size = %u\n", m_ui32MfraSize);
    return MP4ErrNone;
}
