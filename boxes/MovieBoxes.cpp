/*
 * Reads, writes, measures and prints the boxes at the top of an MP4 file, and turns times counted
 * from 1904 into calendar fields for the dumps. A box built from a plain one whose header has been
 * read takes its fields from the payload counted in m_ui64Remaining; Write puts them out again in
 * the same order, and CalculateSize adds their bytes to the base class's size. The media data box
 * works differently: its bytes stream straight to the storage, so BeginWrite, WriteData and
 * EndWrite must run in that order on one storage. Text and brand lists are heap arrays owned by
 * their box.
 */
#include "MovieBoxes.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "../storage/Platform.h"

// The caller owns the result and frees it with delete[]. The text must not be null, since strlen
// reads it at once; SetCopyright tests for null before it calls.
char* DuplicateText(const char* pszText)
{
    size_t nLength = strlen(pszText);
    char* pszCopy = new (std::nothrow) char[nLength + 1];
    if (pszCopy != nullptr) {
        // One byte more than strlen counts, so the terminating zero comes along: "abc" copies 4
        // bytes.
        memcpy(pszCopy, pszText, nLength + 1);
    }
    return pszCopy;
}

// ---------------------------------------------------------------------------
// Times since 1904. Every year divisible by 4 counts as a leap year (2100
// included), which is what the files' writers assume.

MP4Err ConvertMp4Time(uint64_t ui64Seconds, int32_t* pi32Year, int32_t* pi32Month, int32_t* pi32Day,
                      int32_t* pi32Hour, int32_t* pi32Minute, int32_t* pi32Second)
{
    // Whole years are taken off first, then whole months, and what is left gives day and time. For
    // 31622400 seconds, the length of 1904 with its 366 days, the first round leaves 0 and moves
    // on to 1905, so the result is 1905/01/01 00:00:00.
    int32_t i32Year = 1904;
    for (;;) {
        uint64_t ui64YearLength = (i32Year % 4 == 0) ? 31622400u : 31536000u;
        if (ui64Seconds < ui64YearLength) {
            break;
        }
        ui64Seconds -= ui64YearLength;
        ++i32Year;
        // Bounds the loop to 296 rounds even for a huge 64-bit value. The caller's fields are
        // untouched on this path, because they are filled only at the end.
        if (i32Year >= 2200) {
            return MP4ErrInvalidValue;
        }
    }
    static const uint32_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t i32Month = 1;
    // Less than one year is left here, and February follows the same leap rule as the year loop,
    // so the break comes in month 12 at the latest. 59 full days into a leap year: January takes
    // 31, the remaining 28 are fewer than 29, and the day becomes February 29. In a common year
    // the same 28 days are used up by February and give March 1.
    while (i32Month <= 12) {
        uint64_t ui64Days = kDaysInMonth[i32Month - 1];
        if (i32Month == 2 && i32Year % 4 == 0) {
            ui64Days = 29;
        }
        if (ui64Seconds < ui64Days * 86400u) {
            break;
        }
        ui64Seconds -= ui64Days * 86400u;
        ++i32Month;
    }
    *pi32Year = i32Year;
    *pi32Month = i32Month;
    *pi32Day = int32_t(ui64Seconds / 86400) + 1;
    *pi32Hour = int32_t((ui64Seconds % 86400) / 3600);
    *pi32Minute = int32_t((ui64Seconds % 3600) / 60);
    *pi32Second = int32_t(ui64Seconds % 60);
    return MP4ErrNone;
}

// A time the conversion rejects is printed as its raw number and no error goes back, so an odd
// time in a file does not cut a dump short.
void DumpMp4Time(int32_t i32Indent, const char* pszLabel, uint64_t ui64Seconds)
{
    int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (ConvertMp4Time(ui64Seconds, &y, &mo, &d, &h, &mi, &s) == MP4ErrNone) {
        DumpLine(i32Indent, "%s = %04d/%02d/%02d %02d:%02d:%02d (" MP4_FMT_U64 ")\n", pszLabel, y,
                 mo, d, h, mi, s, ui64Seconds);
    } else {
        DumpLine(i32Indent, "%s = " MP4_FMT_U64 " (invalid data)\n", pszLabel, ui64Seconds);
    }
}

// ---------------------------------------------------------------------------
// "ftyp": major brand (32), minor version (32), compatible brands (32 each)
// to the end of the box.

CFileTypeBox::CFileTypeBox() : CBox(Mp4FourCC("ftyp")) {}
// Takes over a plain box whose header has already been read; Read carries on with the payload that
// is left.
CFileTypeBox::CFileTypeBox(const CBox& plainBox) : CBox(plainBox) {}
CFileTypeBox::~CFileTypeBox()
{
    delete[] m_pCompatibleBrands;
}

// Two fixed words come first and the list takes whatever remains. With 16 payload bytes, 8 go to
// the major brand and minor version, and the other 8 are two compatible brands.
MP4Err CFileTypeBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32MajorBrand));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32MinorVersion));
    // A remainder that is not whole 32-bit brands means a wrong box size. The second test keeps
    // the count within the signed 32-bit field that holds it.
    if (m_ui64Remaining % 4 != 0 || m_ui64Remaining / 4 > uint64_t(INT32_MAX)) {
        return MP4ErrBadBoxSize;
    }
    int32_t i32Count = int32_t(m_ui64Remaining / 4);
    // A box may end right after the minor version; it then lists no compatible brands.
    if (i32Count < 1) {
        return MP4ErrNone;
    }
    delete[] m_pCompatibleBrands;
    m_pCompatibleBrands = new (std::nothrow) uint32_t[size_t(i32Count)];
    // Cleared before the allocation is tested, so that a null array is never paired with a count
    // above zero.
    m_i32CompatibleBrandCount = 0;
    if (m_pCompatibleBrands == nullptr) {
        return MP4ErrOutOfMemory;
    }
    for (int32_t i = 0; i < i32Count; ++i) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_pCompatibleBrands[i]));
        // Raised only after the brand has been read. If the storage fails halfway, the count
        // covers just the entries that hold data.
        m_i32CompatibleBrandCount = i + 1;
    }
    return MP4ErrNone;
}

MP4Err CFileTypeBox::Write(CStorage* pStorage)
{
    // The header goes out first, through the base class; the fields must follow in the order Read
    // takes them.
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32MajorBrand));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32MinorVersion));
    for (int32_t i = 0; i < m_i32CompatibleBrandCount; ++i) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_pCompatibleBrands[i]));
    }
    return MP4ErrNone;
}

MP4Err CFileTypeBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    // 8 bytes for major brand and minor version plus 4 per compatible brand: two brands add 16. A
    // negative count adds nothing.
    m_ui64Size += 8 + 4 * uint64_t(m_i32CompatibleBrandCount > 0 ? m_i32CompatibleBrandCount : 0);
    return MP4ErrNone;
}

MP4Err CFileTypeBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    DumpIndent(i32Indent);
    printf("Major Brand=");
    DumpFourCC(m_ui32MajorBrand);
    printf(" Minor Version=%u, #Compatible Brands=%d:\n", m_ui32MinorVersion,
           m_i32CompatibleBrandCount);
    for (int32_t i = 0; i < m_i32CompatibleBrandCount; ++i) {
        // The format has no line end, so the four characters of the brand land on the same line.
        DumpLine(i32Indent, "Compatible Brand %d: ", i);
        DumpFourCC(m_pCompatibleBrands[i]);
        printf("\n");
    }
    return MP4ErrNone;
}

MP4Err CFileTypeBox::SetMajorBrand(uint32_t ui32Brand, uint32_t ui32MinorVersion)
{
    m_ui32MajorBrand = ui32Brand;
    m_ui32MinorVersion = ui32MinorVersion;
    return MP4ErrNone;
}

// Both results are stored without a test, so neither pointer may be null.
MP4Err CFileTypeBox::GetMajorBrand(uint32_t* pui32Brand, uint32_t* pui32MinorVersion)
{
    *pui32Brand = m_ui32MajorBrand;
    *pui32MinorVersion = m_ui32MinorVersion;
    return MP4ErrNone;
}

MP4Err CFileTypeBox::SetCompatibleBrands(const uint32_t* pui32Brands, uint32_t ui32Count)
{
    // A null list is accepted only with a count of zero, which empties the brands. Larger counts
    // than INT32_MAX would not fit the count field.
    if ((pui32Brands == nullptr && ui32Count > 0) || ui32Count > uint32_t(INT32_MAX)) {
        return MP4ErrInvalidParameter;
    }
    // The new list is complete before the old one is freed. Running out of memory therefore leaves
    // the box as it was, and the box's own array may be passed in.
    uint32_t* pBrands = nullptr;
    if (ui32Count > 0) {
        pBrands = new (std::nothrow) uint32_t[ui32Count];
        if (pBrands == nullptr) {
            return MP4ErrOutOfMemory;
        }
        memcpy(pBrands, pui32Brands, sizeof(uint32_t) * ui32Count);
    }
    delete[] m_pCompatibleBrands;
    m_pCompatibleBrands = pBrands;
    m_i32CompatibleBrandCount = int32_t(ui32Count);
    return MP4ErrNone;
}

MP4Err CFileTypeBox::AddCompatibleBrand(uint32_t ui32Brand)
{
    // The fields are public, so a count can be set without an array; there would be nothing to
    // copy from.
    if (m_pCompatibleBrands == nullptr && m_i32CompatibleBrandCount > 0) {
        return MP4ErrInvalidState;
    }
    int32_t i32Count = m_i32CompatibleBrandCount > 0 ? m_i32CompatibleBrandCount : 0;
    if (i32Count == INT32_MAX) {
        return MP4ErrInvalidState;
    }
    // Grows by exactly one entry per call, copying the earlier brands, so SetCompatibleBrands is
    // cheaper for a long list. Duplicates are not looked for.
    uint32_t* pBrands = new (std::nothrow) uint32_t[size_t(i32Count) + 1];
    if (pBrands == nullptr) {
        return MP4ErrOutOfMemory;
    }
    if (i32Count > 0) {
        memcpy(pBrands, m_pCompatibleBrands, sizeof(uint32_t) * size_t(i32Count));
    }
    delete[] m_pCompatibleBrands;
    m_pCompatibleBrands = pBrands;
    m_pCompatibleBrands[i32Count] = ui32Brand;
    m_i32CompatibleBrandCount = i32Count + 1;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "mdat": the sample data, never held in memory. A written box starts with a
// 16-byte placeholder (size 1, "mdat", largesize 8) that EndWrite overwrites.

CMediaDataBox::CMediaDataBox() : CBox(Mp4FourCC("mdat")) {}
CMediaDataBox::CMediaDataBox(const CBox& plainBox) : CBox(plainBox) {}

// Only the length of the media data is recorded; the bytes themselves are passed over in the
// storage.
MP4Err CMediaDataBox::Read(CStorage* pStorage)
{
    if (m_ui64Remaining > 0) {
        MP4_RETURN_IF_FAILED(pStorage->Skip(m_ui64Remaining));
    }
    m_ui64DataSize = m_ui64Remaining;
    // Tells the caller that the payload is used up, so that it is not skipped a second time.
    m_ui64Remaining = 0;
    return MP4ErrNone;
}

// The header and the data are written by BeginWrite, WriteData and EndWrite.
MP4Err CMediaDataBox::Write(CStorage*)
{
    return MP4ErrNone;
}

MP4Err CMediaDataBox::CalculateSize()
{
    // The finished box spans the placeholder and the data, whichever form its
    // header takes; EndWrite writes it.
    m_ui64Size = 16 + m_ui64DataSize;
    m_bSizeFromHeader = 1;
    return MP4ErrNone;
}

// Writes 16 bytes in front of the data and remembers where they start, so that EndWrite can fill
// in the real size. The storage is borrowed, not owned, and has to stay open until EndWrite is
// done.
MP4Err CMediaDataBox::BeginWrite(CStorage* pStorage)
{
    if (pStorage == nullptr) {
        return MP4ErrInvalidParameter;
    }
    m_pStorage = pStorage;
    MP4_RETURN_IF_FAILED(pStorage->Tell(&m_ui64HeaderPosition));
    if (m_bWide) {
        // An empty 8-byte "wide" box, then a media data header that counts only itself. Together
        // they take the same 16 bytes as a 64-bit header.
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(8));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(Mp4FourCC("wide")));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(8));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32Type));
    } else {
        // A size field of 1 means that the true size follows the type as a 64-bit number.
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(1));
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32Type));
        // Largesize 0x100000008: a 64-bit header whatever the final size.
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt64(0x100000008ull));
    }
    m_ui64Size = 16;
    m_ui64DataSize = 0;
    // Set once all 16 bytes are out. On a new box whose header could not be written, WriteData and
    // EndWrite therefore answer MP4ErrInvalidState.
    m_bWriting = 1;
    return MP4ErrNone;
}

MP4Err CMediaDataBox::WriteData(const uint8_t* pData, uint32_t ui32Length, uint64_t* pui64Offset)
{
    if (!m_bWriting || m_pStorage == nullptr) {
        return MP4ErrInvalidState;
    }
    // The position is taken before the write, so the caller gets the place in the storage where
    // this chunk begins, as chunk offset tables need it.
    MP4_RETURN_IF_FAILED(m_pStorage->Tell(pui64Offset));
    // A chunk of empty samples has a place but no bytes.
    if (ui32Length == 0) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(m_pStorage->WriteBytes32(pData, ui32Length));
    // Counted after the write has succeeded, since EndWrite derives the box size from this sum.
    m_ui64DataSize += ui32Length;
    return MP4ErrNone;
}

MP4Err CMediaDataBox::Flush()
{
    // WriteData hands its bytes to the storage at once, so this box holds nothing back.
    return MP4ErrNone;
}

// Goes back to the 16 bytes from BeginWrite, overwrites them with the final header, and returns to
// the end. The data stays where it is, so the offsets WriteData gave out remain right.
MP4Err CMediaDataBox::EndWrite()
{
    if (!m_bWriting || m_pStorage == nullptr) {
        return MP4ErrInvalidState;
    }
    uint64_t ui64End = 0;
    // The end has to be noted before the seek, or the way back would be lost.
    MP4_RETURN_IF_FAILED(m_pStorage->Tell(&ui64End));
    MP4_RETURN_IF_FAILED(m_pStorage->Seek(m_ui64HeaderPosition));
    MP4_RETURN_IF_FAILED(CalculateSize());
    // Without the "wide" box the size is the total less 8. For 100 data bytes the total is 116 and
    // the header says 108. This form holds up to 4294967287 data bytes, while the plain form,
    // which counts all 16 bytes, holds up to 4294967279.
    if (m_bWide && m_ui64Size - 8 <= 0xFFFFFFFFu) {
        // The "wide" box stays; the header behind it counts the data.
        MP4_RETURN_IF_FAILED(m_pStorage->Seek(m_ui64HeaderPosition + 8));
        MP4_RETURN_IF_FAILED(m_pStorage->WriteUInt32(uint32_t(m_ui64Size - 8)));
        MP4_RETURN_IF_FAILED(m_pStorage->WriteUInt32(m_ui32Type));
    } else if (!m_bWide && m_ui64Size <= 0xFFFFFFFFu) {
        // The 8 placeholder bytes behind this header stay as filler.
        MP4_RETURN_IF_FAILED(m_pStorage->WriteUInt32(uint32_t(m_ui64Size)));
        MP4_RETURN_IF_FAILED(m_pStorage->WriteUInt32(m_ui32Type));
    } else {
        // Too large for 32 bits: the 64-bit header fills all 16 bytes and so replaces the "wide"
        // box too, if there was one.
        MP4_RETURN_IF_FAILED(m_pStorage->WriteUInt32(1));
        MP4_RETURN_IF_FAILED(m_pStorage->WriteUInt32(m_ui32Type));
        MP4_RETURN_IF_FAILED(m_pStorage->WriteUInt64(m_ui64Size));
    }
    // Whatever is written next has to follow the data, not the header.
    MP4_RETURN_IF_FAILED(m_pStorage->Seek(ui64End));
    m_bWriting = 0;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "moov" and "udta": containers.

static const CContainerBox::Behaviour kMovieBehaviour = {true, CContainerBox::EmptyIsInvalidState,
                                                         CContainerBox::EmptyIsInvalidState, true};
// Shares only its first setting with "moov". The two in the middle name what CContainerBox does
// with an empty container.
static const CContainerBox::Behaviour kUserDataBehaviour = {
    true, CContainerBox::EmptyIsNotAvailable, CContainerBox::EmptyIsHeaderOnly, false};

CMovieBox::CMovieBox() : CContainerBox(Mp4FourCC("moov"), kMovieBehaviour) {}
CMovieBox::CMovieBox(const CBox& plainBox) : CContainerBox(plainBox, kMovieBehaviour) {}
CUserDataBox::CUserDataBox() : CContainerBox(Mp4FourCC("udta"), kUserDataBehaviour) {}
CUserDataBox::CUserDataBox(const CBox& plainBox) : CContainerBox(plainBox, kUserDataBehaviour) {}

// ---------------------------------------------------------------------------
// "mvhd": creation and modification time, time scale, duration (64-bit times
// in version 1), rate, volume, reserved, matrix, pre-defined, next track ID.

CMovieHeaderBox::CMovieHeaderBox() : CFullBox(Mp4FourCC("mvhd"), 0, 0)
{
    // The full length of a version 0 box: 12 bytes for size, type, version and flags, then the 96
    // that CalculateSize adds.
    m_ui64Size = 108;
}
CMovieHeaderBox::CMovieHeaderBox(const CBox& plainBox) : CFullBox(plainBox) {}

MP4Err CMovieHeaderBox::Read(CStorage* pStorage)
{
    // Version and flags come first, because the version decides whether the times and the duration
    // take 4 or 8 bytes.
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &m_ui64CreationTime));
    MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &m_ui64ModificationTime));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32TimeScale));
    MP4_RETURN_IF_FAILED(ReadPayloadVersioned(pStorage, &m_ui64Duration));
    return ReadCommon(pStorage);
}

// The fields whose width is the same in both versions. Reserved and pre-defined words are stored
// rather than skipped, so that Write returns them as they were read.
MP4Err CMovieHeaderBox::ReadCommon(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(ReadPayloadInt32(pStorage, &m_i32Rate));
    MP4_RETURN_IF_FAILED(ReadPayloadInt16(pStorage, &m_i16Volume));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16Reserved));
    for (uint32_t& ui32Reserved : m_ui32Reserved) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Reserved));
    }
    for (int32_t& i32Value : m_i32Matrix) {
        MP4_RETURN_IF_FAILED(ReadPayloadInt32(pStorage, &i32Value));
    }
    for (uint32_t& ui32Value : m_ui32PreDefined) {
        MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &ui32Value));
    }
    return ReadPayloadUInt32(pStorage, &m_ui32NextTrackId);
}

MP4Err CMovieHeaderBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, m_ui64CreationTime));
    MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, m_ui64ModificationTime));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32TimeScale));
    MP4_RETURN_IF_FAILED(WriteVersioned(pStorage, m_ui64Duration));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt32(m_i32Rate));
    MP4_RETURN_IF_FAILED(pStorage->WriteInt16(m_i16Volume));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16Reserved));
    for (uint32_t ui32Reserved : m_ui32Reserved) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(ui32Reserved));
    }
    for (int32_t i32Value : m_i32Matrix) {
        MP4_RETURN_IF_FAILED(pStorage->WriteInt32(i32Value));
    }
    for (uint32_t ui32Value : m_ui32PreDefined) {
        MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(ui32Value));
    }
    return pStorage->WriteUInt32(m_ui32NextTrackId);
}

MP4Err CMovieHeaderBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // 28 is three 8-byte values and the time scale, 16 the same with 4-byte values. Then come
    // rate, volume and reserved (16), matrix (36), pre-defined (24) and track ID (4): 96 bytes for
    // version 0, 108 for version 1.
    m_ui64Size += (m_ui8Version == 1 ? 28 : 16) + 16 + 36 + 24 + 4;
    return MP4ErrNone;
}

MP4Err CMovieHeaderBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    DumpMp4Time(i32Indent, "Creation Time", m_ui64CreationTime);
    DumpMp4Time(i32Indent, "Modification Time", m_ui64ModificationTime);
    DumpLine(i32Indent, "TimeScale = %u Duration = " MP4_FMT_U64 "\n", m_ui32TimeScale,
             m_ui64Duration);
    // Rate and volume are printed as raw fixed-point numbers: the defaults 1.0 and 1.0 appear as
    // 65536 and 256.
    DumpLine(i32Indent, "Rate = %d, Volume = %d, NextTrackId = %d\n", m_i32Rate, int(m_i16Volume),
             int32_t(m_ui32NextTrackId));
    return MP4ErrNone;
}

MP4Err CMovieHeaderBox::GetTimeScale(uint32_t* pui32TimeScale)
{
    *pui32TimeScale = m_ui32TimeScale;
    return MP4ErrNone;
}

// Counts in units of the time scale: at the default of 1000, five seconds are 5000.
MP4Err CMovieHeaderBox::SetDuration(uint64_t ui64Duration)
{
    m_ui64Duration = ui64Duration;
    return MP4ErrNone;
}

MP4Err CMovieHeaderBox::SetNextTrackId(uint32_t ui32NextTrackId)
{
    // Zero is no valid track ID and all ones has a special meaning in the standard, so both are
    // refused and the old value stays.
    if (ui32NextTrackId == 0 || ui32NextTrackId == 0xFFFFFFFFu) {
        return MP4ErrInvalidParameter;
    }
    m_ui32NextTrackId = ui32NextTrackId;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "cprt": pad bit, three 5-bit language codes (letter - 0x60), then the
// zero-terminated notice to the end of the box.

CCopyrightBox::CCopyrightBox() : CFullBox(Mp4FourCC("cprt"), 0, 0) {}
CCopyrightBox::CCopyrightBox(const CBox& plainBox) : CFullBox(plainBox) {}
CCopyrightBox::~CCopyrightBox()
{
    delete[] m_pszNotice;
}

MP4Err CCopyrightBox::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Read(pStorage));
    uint16_t ui16Language = 0;
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &ui16Language));
    // The top bit is padding and is masked away. 0x15C7 splits into 5, 14 and 7, which stand for
    // "eng".
    m_ui8Language[0] = uint8_t((ui16Language >> 10) & 0x1F);
    m_ui8Language[1] = uint8_t((ui16Language >> 5) & 0x1F);
    m_ui8Language[2] = uint8_t(ui16Language & 0x1F);
    // A box that stops after the language is accepted without a notice.
    if (m_ui64Remaining == 0) {
        return MP4ErrNone;
    }
    // Kept with a terminating zero of our own, whatever the file holds.
    delete[] m_pszNotice;
    m_pszNotice = new (std::nothrow) char[size_t(m_ui64Remaining) + 1];
    if (m_pszNotice == nullptr) {
        return MP4ErrOutOfMemory;
    }
    size_t nLength = size_t(m_ui64Remaining);
    // The file usually brings a terminator of its own, so "Hello" arrives as 6 bytes and ends in
    // two zeros. The extra one matters when the file has none, as strlen and the dump rely on it.
    m_pszNotice[nLength] = '\0';
    return ReadPayloadBytes(pStorage, m_pszNotice, nLength);
}

MP4Err CCopyrightBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CFullBox::Write(pStorage));
    // The reverse of the split in Read; the masks keep a code from spilling into its neighbour or
    // the pad bit.
    uint16_t ui16Language = uint16_t(((m_ui8Language[0] & 0x1F) << 10) |
                                     ((m_ui8Language[1] & 0x1F) << 5) | (m_ui8Language[2] & 0x1F));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(ui16Language));
    return pStorage->WriteString(m_pszNotice != nullptr ? m_pszNotice : "");
}

MP4Err CCopyrightBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CFullBox::CalculateSize());
    // Two bytes of language, the text and its terminator: "Hello" adds 8. The text counts up to
    // its first zero, so anything a file held behind that is not included.
    m_ui64Size += 2 + (m_pszNotice != nullptr ? strlen(m_pszNotice) : 0) + 1;
    return MP4ErrNone;
}

MP4Err CCopyrightBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CFullBox::Dump(i32Indent));
    // Adding 0x60 turns code 5 back into "e". Codes never set are 0 and print as backquotes.
    DumpLine(i32Indent, "Language Code: %c%c%c\n", m_ui8Language[0] + 0x60, m_ui8Language[1] + 0x60,
             m_ui8Language[2] + 0x60);
    DumpLine(i32Indent, "Notice: %s\n", m_pszNotice != nullptr ? m_pszNotice : "");
    return MP4ErrNone;
}

// Reads exactly three letters, so the language needs no terminator. A null notice removes the
// present one.
MP4Err CCopyrightBox::SetCopyright(const char* pLanguage, const char* pszNotice)
{
    if (pLanguage == nullptr) {
        return MP4ErrInvalidParameter;
    }
    for (int i = 0; i < 3; ++i) {
        // Only "a" to "z" fit the 5-bit codes.
        if (pLanguage[i] < 'a' || pLanguage[i] > 'z') {
            return MP4ErrInvalidParameter;
        }
        m_ui8Language[i] = uint8_t(pLanguage[i] - 0x60);
    }
    delete[] m_pszNotice;
    m_pszNotice = nullptr;
    if (pszNotice != nullptr) {
        m_pszNotice = DuplicateText(pszNotice);
        if (m_pszNotice == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    return MP4ErrNone;
}

// Three letters are stored without a terminator. The notice buffer must have room for the length
// GetNoticeLength reports; pass null to get the language alone.
MP4Err CCopyrightBox::GetCopyright(char* pLanguage, char* pszNotice)
{
    if (pLanguage == nullptr) {
        return MP4ErrInvalidParameter;
    }
    for (int i = 0; i < 3; ++i) {
        pLanguage[i] = char(m_ui8Language[i] + 0x60);
    }
    if (pszNotice != nullptr) {
        const char* pszText = m_pszNotice != nullptr ? m_pszNotice : "";
        memcpy(pszNotice, pszText, strlen(pszText) + 1);
    }
    return MP4ErrNone;
}

// Includes the terminator, so the result can size a buffer directly; with no notice it is 1.
MP4Err CCopyrightBox::GetNoticeLength(uint32_t* pui32Length)
{
    if (pui32Length == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pui32Length = uint32_t((m_pszNotice != nullptr ? strlen(m_pszNotice) : 0) + 1);
    return MP4ErrNone;
}
