// Sample entries, the children of "stsd" that say what a track's samples are:
// the base CSampleEntry, the visual and audio bases, the MPEG-4 entries
// ("mp4v", "mp4a", "mp4s") that carry an "esds" box through CEsdHolder, and
// the 3GPP entries "s263" (with "d263") and "samr"/"sawb" (with "damr").
// An entry owns its child boxes; "stsd" owns the entries, and deleting the box
// part of an entry deletes the whole entry. Entries of codecs not modelled
// here are CRawBox children of "stsd" (boxes/Box.h), kept byte for byte.
//
// The boxes behind the codec box. Writers put more boxes into an entry after
// its codec box ("btrt", "pasp", "colr", "fiel", "chan", ...). A modelled
// entry keeps them, as read and in order, and writes them back unchanged
// behind its codec box; one mechanism in CSampleEntry serves every entry:
//   Read:          ... fields, then ReadCodecBox (or ReadEsdChild /
//                  ReadSpecificChild, which use it); it keeps what follows.
//   Write:         ... fields, codec box, then WriteExtraBoxes.
//   CalculateSize: ... + codec box + ExtraBoxesSize().
//   Dump:          ... codec box, then DumpExtraBoxes.
// An entry read without a codec box keeps none and is written without one.
#ifndef MP4KIT_SAMPLEENTRIES_H
#define MP4KIT_SAMPLEENTRIES_H

#include "../storage/IndexedList.h"
#include "Box.h"

class CEsDescriptor;
class CEsdBox;
class CCodecSpecificBox;

// True for the codes of the modelled entries ("mp4v", "mp4a", "mp4s", "s263",
// "samr", "sawb" below; "avc1", "avc3", "hvc1", "hev1" in AvcHevcEntries.h),
// which the factory builds only inside "stsd".
bool IsSampleEntryType(uint32_t ui32Type);

// The part every entry shares: 6 reserved bytes and the data reference index.
// Owned and deleted as a CListItem or as a CBox alike; the entry-specific
// operations of derived classes live on the CListItem side.
class CSampleEntry : public CListItem, public CBox {
public:
    explicit CSampleEntry(uint32_t ui32Type, const uint8_t* pUserType = nullptr);
    explicit CSampleEntry(const CBox& plainBox);
    ~CSampleEntry() override;
    CSampleEntry(const CSampleEntry&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // The boxes kept behind the codec box, as one run of bytes in file order.
    const uint8_t* ExtraBoxes() const { return m_pExtraBoxes; }
    uint32_t ExtraBoxesSize() const { return m_ui32ExtraBoxesSize; }
    // Replaces them (a copy is taken); no bytes, or a size of 0, leaves none.
    MP4Err SetExtraBoxes(const uint8_t* pBytes, uint32_t ui32Size);
    // The payload of the index-th (1-based) kept box of the type;
    // MP4ErrNotAvailable when there is none.
    MP4Err FindExtraBox(uint32_t ui32Type, uint32_t ui32Index, const uint8_t** ppPayload,
                        uint32_t* pui32Size) const;

    uint16_t m_ui16DataReferenceIndex = 1;
    // Set when the entry read from a file ended before its child box, as
    // FFmpeg's "sawb" does; such an "s263", "samr" or "sawb" entry is written
    // back without the box, while a new entry without it is refused.
    uint32_t m_bReadWithoutChild = 0;

protected:
    typedef CBox* (*CreateCodecBox)(const CBox& plainBox);

    // The codec box behind an entry's fields, read within what the entry has
    // left: a box of another type is MP4ErrInvalidStructure; an entry that
    // ends here has none (*ppBox null, m_bReadWithoutChild set). pfnCreate
    // builds the class from the plain box whose header was read (null on
    // allocation failure); the caller owns the box handed back. Bytes of the
    // box that its Read leaves are skipped; everything behind it is kept as
    // the extra boxes.
    MP4Err ReadCodecBox(CStorage* pStorage, uint32_t ui32ExpectedType, CreateCodecBox pfnCreate,
                        CBox** ppBox);
    // ReadCodecBox into the entry's embedded "esds".
    MP4Err ReadEsdChild(CStorage* pStorage, CEsdBox* pEsdBox);
    // ReadCodecBox for "d263" or "damr".
    MP4Err ReadSpecificChild(CStorage* pStorage, uint32_t ui32ExpectedType,
                             CCodecSpecificBox** ppBox);
    MP4Err WriteExtraBoxes(CStorage* pStorage);
    // A header line per kept box, one level deeper than the entry.
    void DumpExtraBoxes(int32_t i32Indent) const;
    // The codec box (null for an entry read without one) and the kept
    // boxes behind it, after the entry's fields, in the write, the size and
    // the dump alike; a new entry without its box is not written
    // (MP4ErrInvalidStructure).
    MP4Err RequireCodecBox(const CBox* pCodecBox) const;
    MP4Err WriteCodecBox(CStorage* pStorage, CBox* pCodecBox);
    MP4Err AddCodecBoxSize(CBox* pCodecBox);
    MP4Err DumpCodecBox(int32_t i32Indent, CBox* pCodecBox);
    // The type of the entry's next child box without reading it; 0 when the
    // entry ends before one.
    MP4Err PeekChildType(CStorage* pStorage, uint32_t* pui32Type);
    // The header of the next child, which must be of the type (*pbPresent
    // false when the entry ends here), and, once the caller has read its
    // payload, its size taken from the entry and the boxes behind it kept.
    MP4Err ReadChildHeader(CStorage* pStorage, uint32_t ui32ExpectedType, CBox* pPlain,
                           bool* pbPresent);
    MP4Err FinishChild(CStorage* pStorage, CBox* pChild);

private:
    MP4Err ReadExtraBoxes(CStorage* pStorage);

    uint8_t* m_pExtraBoxes = nullptr;
    uint32_t m_ui32ExtraBoxesSize = 0;
};

class CVisualSampleEntry : public CSampleEntry {
public:
    explicit CVisualSampleEntry(uint32_t ui32Type);
    explicit CVisualSampleEntry(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetDimensions(int16_t i16Width, int16_t i16Height);
    MP4Err GetDimensions(uint16_t* pui16Width, uint16_t* pui16Height);

    uint16_t m_ui16PreDefined1 = 0;
    uint16_t m_ui16Reserved1 = 0;
    uint32_t m_ui32PreDefined2[3] = {0, 0, 0};
    int16_t m_i16Width = 0;
    int16_t m_i16Height = 0;
    int32_t m_i32HorizontalResolution = 0x00480000;
    int32_t m_i32VerticalResolution = 0x00480000;
    uint32_t m_ui32Reserved2 = 0;
    uint16_t m_ui16FrameCount = 1;
    uint8_t m_aui8CompressorName[32] = {};
    int16_t m_i16Depth = 0x0018;
    int16_t m_i16PreDefined3 = -1;

private:
    void SetDefaultCompressorName();
};

class CAudioSampleEntry : public CSampleEntry {
public:
    explicit CAudioSampleEntry(uint32_t ui32Type);
    explicit CAudioSampleEntry(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // The integer part of the 16.16 rate; the fraction is kept as it is.
    MP4Err SetSampleRate(uint16_t ui16Rate);
    MP4Err GetSampleRate(uint32_t* pui32Rate);
    MP4Err GetChannelCount(uint16_t* pui16Count);

    // 0, 1 or 2: the layout of a QuickTime sound description, whose version
    // is the top half of the first reserved word. Versions 1 and 2 carry
    // more fields behind the common ones; 0 also for an ISO entry.
    uint32_t QuickTimeVersion() const { return m_ui32QuickTimeVersion; }

    uint32_t m_ui32Reserved[2] = {0, 0};
    uint16_t m_ui16ChannelCount = 2;
    uint16_t m_ui16SampleSize = 16;
    uint16_t m_ui16PreDefined = 0;
    uint16_t m_ui16Reserved = 0;
    uint32_t m_ui32SampleRate = 44100u << 16;
    // Version 1: samples per packet, bytes per packet, bytes per frame,
    // bytes per sample.
    uint32_t m_aui32SoundV1[4] = {0, 0, 0, 0};
    // Version 2: its structure's size, the sample rate (a 64-bit float, as
    // stored), channels, a constant, bits per channel, format flags, bytes
    // per packet, frames per packet.
    uint32_t m_ui32V2StructSize = 72;
    uint64_t m_ui64V2SampleRate = 0;
    uint32_t m_ui32V2Channels = 0;
    uint32_t m_ui32V2Always7F000000 = 0x7F000000;
    uint32_t m_ui32V2BitsPerChannel = 0;
    uint32_t m_ui32V2FormatFlags = 0;
    uint32_t m_ui32V2BytesPerPacket = 0;
    uint32_t m_ui32V2FramesPerPacket = 0;

private:
    MP4Err ReadQuickTimeFields(CStorage* pStorage);

    uint32_t m_ui32QuickTimeVersion = 0;
};

// "esds": version and flags, then one ES descriptor (tag 3). Never built by
// the factory: the owning entry reads it. A box read from a file keeps its
// payload as read (other writers code descriptor sizes in four bytes, or put
// bytes behind the descriptor) and is written back with it for as long as
// its descriptor codes as it did when read; once the descriptor has been
// changed, the descriptor's own coding is written.
class CEsdBox : public CFullBox {
public:
    CEsdBox();
    explicit CEsdBox(const CBox& plainBox);
    ~CEsdBox() override;
    CEsdBox(const CEsdBox&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    CEsDescriptor* m_pEsDescriptor = nullptr;

private:
    // The descriptor's own coding, into a new buffer the caller frees.
    MP4Err CodeDescriptor(uint8_t** ppBytes, uint32_t* pui32Size);
    // Whether the payload as read still stands for the descriptor.
    MP4Err KeepsPayloadAsRead(bool* pbKeeps);
    void ForgetPayloadAsRead();

    uint8_t* m_pPayloadAsRead = nullptr;
    uint32_t m_ui32PayloadAsReadSize = 0;
    // The descriptor's coding right after it was read.
    uint8_t* m_pCodingAsRead = nullptr;
    uint32_t m_ui32CodingAsReadSize = 0;
};

// The MPEG-4 entries' access to their ES descriptor. The "esds" box is held
// by value; the descriptor it owns is handed out, never given away.
class CEsdHolder {
public:
    virtual MP4Err GetDecoderSpecificInfo(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                          uint8_t* pBuffer);
    virtual MP4Err GetDecoderSpecificInfoSize(uint32_t* pui32Size);
    virtual MP4Err GetEsDescriptor(CEsDescriptor** ppEsDescriptor);
    virtual MP4Err SetEsConfig(uint16_t ui16EsId, uint8_t ui8ObjectTypeIndication,
                               uint8_t ui8StreamType, const uint8_t* pDecoderSpecificInfo,
                               uint32_t ui32Size);

    MP4Err SetBitrates(uint32_t ui32MaxBitrate, uint32_t ui32AverageBitrate);

    CEsdBox m_esdBox;

protected:
    CEsdHolder() = default;
    ~CEsdHolder() = default;
    CEsdHolder(const CEsdHolder&) = delete;
    CEsdHolder& operator=(const CEsdHolder&) = delete;

    MP4Err CreateEsDescriptor();
};

class CMp4VisualSampleEntry : public CVisualSampleEntry, public CEsdHolder {
public:
    CMp4VisualSampleEntry();
    explicit CMp4VisualSampleEntry(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;
};

// "mp4a". QuickTime files put its "esds" into a "wave" box, between the
// boxes that box holds ("frma", "mp4a", a terminator), which are kept as read
// around the entry's "esds".
class CMp4AudioSampleEntry : public CAudioSampleEntry, public CEsdHolder {
public:
    CMp4AudioSampleEntry();
    explicit CMp4AudioSampleEntry(const CBox& plainBox);
    ~CMp4AudioSampleEntry() override;
    CMp4AudioSampleEntry(const CMp4AudioSampleEntry&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    bool HasWave() const { return m_bWave != 0; }

private:
    MP4Err ReadWave(CStorage* pStorage);
    uint64_t WaveSize() const;

    uint32_t m_bWave = 0;
    // Whether the "esds" lies inside "wave"; the boxes before and after it.
    uint32_t m_bWaveHasEsds = 0;
    uint8_t* m_pWaveBefore = nullptr;
    uint32_t m_ui32WaveBeforeSize = 0;
    uint8_t* m_pWaveAfter = nullptr;
    uint32_t m_ui32WaveAfterSize = 0;
};

class CMpegSampleEntry : public CSampleEntry, public CEsdHolder {
public:
    CMpegSampleEntry();
    explicit CMpegSampleEntry(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;
};

// "d263" and "damr": the codec configuration bytes, kept as stored.
class CCodecSpecificBox : public CBox {
public:
    ~CCodecSpecificBox() override;
    CCodecSpecificBox(const CCodecSpecificBox&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetData(const uint8_t* pData, uint32_t ui32Size);
    MP4Err GetData(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer);

    uint32_t m_ui32DataSize = 0;
    uint8_t* m_pData = nullptr;

protected:
    explicit CCodecSpecificBox(uint32_t ui32Type);
    explicit CCodecSpecificBox(const CBox& plainBox);
};

class CH263SpecificBox : public CCodecSpecificBox {
public:
    CH263SpecificBox();
    explicit CH263SpecificBox(const CBox& plainBox);
};

class CAmrSpecificBox : public CCodecSpecificBox {
public:
    CAmrSpecificBox();
    explicit CAmrSpecificBox(const CBox& plainBox);
};

class CH263SampleEntry : public CVisualSampleEntry {
public:
    CH263SampleEntry();
    explicit CH263SampleEntry(const CBox& plainBox);
    ~CH263SampleEntry() override;
    CH263SampleEntry(const CH263SampleEntry&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    virtual MP4Err SetDecoderSpecificInfo(const uint8_t* pData, uint32_t ui32Size);
    // MP4ErrInvalidState while the entry has no "d263".
    virtual MP4Err GetDecoderSpecificInfo(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                          uint8_t* pBuffer);
    virtual MP4Err GetDecoderSpecificInfoSize(uint32_t* pui32Size);

    CH263SpecificBox* m_pH263SpecificBox = nullptr;
};

class CAmrSampleEntry : public CAudioSampleEntry {
public:
    // ui32Type is "samr" or "sawb".
    explicit CAmrSampleEntry(uint32_t ui32Type);
    explicit CAmrSampleEntry(const CBox& plainBox);
    ~CAmrSampleEntry() override;
    CAmrSampleEntry(const CAmrSampleEntry&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    virtual MP4Err SetDecoderSpecificInfo(const uint8_t* pData, uint32_t ui32Size);
    // MP4ErrInvalidState while the entry has no "damr".
    virtual MP4Err GetDecoderSpecificInfo(uint32_t ui32BufferSize, uint32_t* pui32Size,
                                          uint8_t* pBuffer);
    virtual MP4Err GetDecoderSpecificInfoSize(uint32_t* pui32Size);
    // AMR is mono whatever the stored field says.
    virtual MP4Err GetChannelCount(uint16_t* pui16Count);

    CAmrSpecificBox* m_pAmrSpecificBox = nullptr;
};

// "samr": AMR narrow-band.
class CAmrNarrowBandSampleEntry : public CAmrSampleEntry {
public:
    CAmrNarrowBandSampleEntry();
    explicit CAmrNarrowBandSampleEntry(const CBox& plainBox);
};

// "sawb": AMR wide-band.
class CAmrWideBandSampleEntry : public CAmrSampleEntry {
public:
    CAmrWideBandSampleEntry();
    explicit CAmrWideBandSampleEntry(const CBox& plainBox);
};

#endif
