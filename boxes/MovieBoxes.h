// File-level and movie-level boxes: "ftyp", "mdat", "moov", "mvhd", "udta",
// "cprt", and the conversion of 1904-based times for dumps.
#ifndef MP4KIT_MOVIEBOXES_H
#define MP4KIT_MOVIEBOXES_H

#include "Box.h"

// Seconds since 1904-01-01 00:00:00 to calendar fields; MP4ErrInvalidValue
// for a time in the year 2200 or later.
MP4Err ConvertMp4Time(uint64_t ui64Seconds, int32_t* pi32Year, int32_t* pi32Month, int32_t* pi32Day,
                      int32_t* pi32Hour, int32_t* pi32Minute, int32_t* pi32Second);

// Prints "<label> = YYYY/MM/DD hh:mm:ss (raw)" or "<label> = raw (invalid data)".
void DumpMp4Time(int32_t i32Indent, const char* pszLabel, uint64_t ui64Seconds);

// Brands are four-character codes packed into 32 bits. The compatible ones live in a separate
// array, which is why this box declares its own destructor, and in the file they take four bytes
// apiece.
class CFileTypeBox : public CBox {
public:
    CFileTypeBox();
    explicit CFileTypeBox(const CBox& plainBox);
    ~CFileTypeBox() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetMajorBrand(uint32_t ui32Brand, uint32_t ui32MinorVersion);
    MP4Err GetMajorBrand(uint32_t* pui32Brand, uint32_t* pui32MinorVersion);
    MP4Err AddCompatibleBrand(uint32_t ui32Brand);
    // Replaces the compatible brands with a copy of the given ones.
    MP4Err SetCompatibleBrands(const uint32_t* pui32Brands, uint32_t ui32Count);

    uint32_t m_ui32MajorBrand = 0;
    uint32_t m_ui32MinorVersion = 0;
    // Goes together with the count below: null and 0 at first, and the count is the sole bound for
    // reading the array, as it has no end marker.
    uint32_t* m_pCompatibleBrands = nullptr;
    int32_t m_i32CompatibleBrandCount = 0;
};

class CMediaDataBox : public CBox {
public:
    CMediaDataBox();
    explicit CMediaDataBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err CalculateSize() override;

    MP4Err BeginWrite(CStorage* pStorage);
    // One call takes at most 4294967295 bytes because the length has 32 bits; the offset has 64,
    // so it can point beyond 4 GiB.
    MP4Err WriteData(const uint8_t* pData, uint32_t ui32Length, uint64_t* pui64Offset);
    MP4Err Flush();
    MP4Err EndWrite();

    CStorage* m_pStorage = nullptr;
    uint64_t m_ui64DataSize = 0;
    uint64_t m_ui64HeaderPosition = 0;
    uint32_t m_bWriting = 0;
    // The 16 bytes in front of the data are a "wide" box and an 8-byte
    // header (QuickTime's layout) rather than a 64-bit header; both become
    // one 64-bit header when the data outgrows 32 bits. Set before BeginWrite.
    uint32_t m_bWide = 0;
};

class CMovieBox : public CContainerBox {
public:
    CMovieBox();
    explicit CMovieBox(const CBox& plainBox);
};

class CUserDataBox : public CContainerBox {
public:
    CUserDataBox();
    explicit CUserDataBox(const CBox& plainBox);
};

// Times and duration have 64 bits in memory whichever layout the file uses: version 0 of the
// format stores them in 32 bits, version 1 in 64.
class CMovieHeaderBox : public CFullBox {
public:
    CMovieHeaderBox();
    explicit CMovieHeaderBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err GetTimeScale(uint32_t* pui32TimeScale);
    MP4Err SetDuration(uint64_t ui64Duration);
    MP4Err SetNextTrackId(uint32_t ui32NextTrackId);

    uint64_t m_ui64CreationTime = 0;
    uint64_t m_ui64ModificationTime = 0;
    // Units per second for the duration below: at 1000, a duration of 5000 is five seconds.
    uint32_t m_ui32TimeScale = 1000;
    uint64_t m_ui64Duration = 0;
    // Fixed point 16.16, so 0x00010000 is 1.0, normal speed.
    int32_t m_i32Rate = 0x00010000;
    // Fixed point 8.8, so 0x0100 is 1.0, full volume.
    int16_t m_i16Volume = 0x0100;
    uint16_t m_ui16Reserved = 0;
    uint32_t m_ui32Reserved[2] = {0, 0};
    // The identity matrix, row by row. The first two columns are 16.16 and the third is 2.30,
    // which is why 1.0 appears last as 0x40000000.
    int32_t m_i32Matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    uint32_t m_ui32PreDefined[6] = {0, 0, 0, 0, 0, 0};
    // Zero is not a valid track id in the format, so numbering starts at 1.
    uint32_t m_ui32NextTrackId = 1;

private:
    MP4Err ReadCommon(CStorage* pStorage);
};

class CCopyrightBox : public CFullBox {
public:
    CCopyrightBox();
    explicit CCopyrightBox(const CBox& plainBox);
    ~CCopyrightBox() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    virtual MP4Err SetCopyright(const char* pLanguage, const char* pszNotice);
    virtual MP4Err GetCopyright(char* pLanguage, char* pszNotice);
    virtual MP4Err GetNoticeLength(uint32_t* pui32Length);

    // Three bytes without room for a terminator, so they must not be passed on as a C string.
    uint8_t m_ui8Language[3] = {0, 0, 0};
    char* m_pszNotice = nullptr;
};

// Copies a zero-terminated text into a new buffer (null on lack of memory).
char* DuplicateText(const char* pszText);

#endif
