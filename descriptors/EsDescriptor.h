// The ES descriptor and its sub-descriptors: CEsDescriptor (tag
// 0x03) describes one elementary stream; it owns its child list and through it
// one CDecoderConfigDescriptor (0x04, which owns its CDecoderSpecificInfo,
// 0x05) and one CSlConfigDescriptor (0x06). m_pDecoderConfig and m_pSlConfig
// only point into the list.
#ifndef MP4KIT_ESDESCRIPTOR_H
#define MP4KIT_ESDESCRIPTOR_H

#include <stdint.h>

#include "Descriptor.h"

// Decoder specific info (0x05): the payload is the bytes themselves.
class CDecoderSpecificInfo : public CDescriptor {
public:
    CDecoderSpecificInfo();
    explicit CDecoderSpecificInfo(const CDescriptor& generic);
    ~CDecoderSpecificInfo() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetData(const uint8_t* pData, uint32_t ui32Size);
    MP4Err GetData(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer);
    MP4Err GetDataSize(uint32_t* pui32Size);

    uint8_t* m_pData = nullptr;
    uint32_t m_ui32DataSize = 0;
};

// Decoder config descriptor (0x04): 13 fixed bytes, then children (normally
// one decoder specific info).
class CDecoderConfigDescriptor : public CDescriptor {
public:
    CDecoderConfigDescriptor();
    explicit CDecoderConfigDescriptor(const CDescriptor& generic);
    ~CDecoderConfigDescriptor() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetStreamTypes(uint8_t ui8ObjectTypeIndication, uint8_t ui8StreamType);
    MP4Err GetStreamTypes(uint8_t* pui8ObjectTypeIndication, uint8_t* pui8StreamType);
    MP4Err SetBitrates(uint32_t ui32MaxBitrate, uint32_t ui32AvgBitrate);
    MP4Err SetDecoderSpecificInfo(const uint8_t* pData, uint32_t ui32Size);
    MP4Err GetDecoderSpecificInfo(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer);
    MP4Err GetDecoderSpecificInfoSize(uint32_t* pui32Size);

    uint8_t m_ui8ObjectTypeIndication = 0;
    uint8_t m_ui8StreamType = 0;
    uint32_t m_bUpStream = 0;
    uint32_t m_ui32BufferSizeDb = 0;
    uint32_t m_ui32MaxBitrate = 0;
    uint32_t m_ui32AvgBitrate = 0;
    BoxList* m_pChildren = nullptr;
};

// SL config descriptor (0x06): read in the full form, written only as the
// predefined values 1 and 2 (one byte).
class CSlConfigDescriptor : public CDescriptor {
public:
    CSlConfigDescriptor();
    explicit CSlConfigDescriptor(const CDescriptor& generic);
    ~CSlConfigDescriptor() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // 0: nothing else changes (the full form follows when reading); 1: the
    // seven flags up to useIdleFlag, AU_Length, degradationPriorityLength and
    // the two sequence number lengths become 0; 2: as 1, and durationFlag,
    // timeStampLength, OCRLength and instantBitrateLength too; 3 to 255:
    // MP4ErrInvalidState (the value stays stored).
    MP4Err SetPredefined(uint8_t ui8Predefined);

    uint8_t m_ui8Predefined = 0;
    uint32_t m_bUseAccessUnitStartFlag = 0;
    uint32_t m_bUseAccessUnitEndFlag = 0;
    uint32_t m_bUseRandomAccessPointFlag = 0;
    uint32_t m_bHasRandomAccessUnitsOnlyFlag = 0;
    uint32_t m_bUsePaddingFlag = 0;
    uint32_t m_bUseTimeStampsFlag = 0;
    uint32_t m_bUseIdleFlag = 0;
    uint32_t m_bDurationFlag = 0;
    uint32_t m_ui32TimeStampResolution = 0;
    uint32_t m_ui32OcrResolution = 0;
    uint8_t m_ui8TimeStampLength = 0;
    uint8_t m_ui8OcrLength = 0;
    uint8_t m_ui8AuLength = 0;
    uint8_t m_ui8InstantBitrateLength = 0;
    uint8_t m_ui8DegradationPriorityLength = 0;
    uint8_t m_ui8AuSeqNumLength = 0;
    uint8_t m_ui8PacketSeqNumLength = 0;
    uint8_t m_ui8Reserved = 3;
    uint32_t m_ui32TimeScale = 0;
    uint16_t m_ui16AccessUnitDuration = 0;
    uint16_t m_ui16CompositionUnitDuration = 0;
    uint64_t m_ui64StartDecodingTimeStamp = 0;
    uint64_t m_ui64StartCompositionTimeStamp = 0;
};

// ES descriptor (0x03).
class CEsDescriptor : public CDescriptor {
public:
    CEsDescriptor();
    explicit CEsDescriptor(const CDescriptor& generic);
    ~CEsDescriptor() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetEsId(uint16_t ui16EsId);
    MP4Err SetDecoderConfig(uint8_t ui8ObjectTypeIndication, uint8_t ui8StreamType,
                            const uint8_t* pDecoderSpecificInfo, uint32_t ui32Size);
    MP4Err SetBitrates(uint32_t ui32MaxBitrate, uint32_t ui32AvgBitrate);
    MP4Err SetSlConfigPredefined(uint8_t ui8Predefined);
    // Copies ui32Length bytes with a terminating zero. The length field has 8
    // bits: a URL longer than 255 bytes is refused (MP4ErrInvalidParameter).
    MP4Err SetUrl(const char* pUrl, uint32_t ui32Length);
    MP4Err GetUrl(const char** ppszUrl);
    MP4Err GetStreamTypes(uint8_t* pui8ObjectTypeIndication, uint8_t* pui8StreamType);
    MP4Err GetDecoderSpecificInfo(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer);
    MP4Err GetDecoderSpecificInfoSize(uint32_t* pui32Size);

    uint16_t m_ui16EsId = 0;
    uint32_t m_bStreamDependenceFlag = 0;
    uint32_t m_bUrlFlag = 0;
    uint32_t m_bOcrStreamFlag = 1;
    uint8_t m_ui8StreamPriority = 0;
    uint16_t m_ui16DependsOnEsId = 0;
    uint8_t m_ui8UrlLength = 0;
    char* m_pszUrl = nullptr;
    // Read (and kept) when a read descriptor has the OCR stream flag set;
    // never written.
    uint16_t m_ui16OcrEsId = 0;
    CDecoderConfigDescriptor* m_pDecoderConfig = nullptr;
    CSlConfigDescriptor* m_pSlConfig = nullptr;
    BoxList* m_pChildren = nullptr;

private:
    // Creates the child list when missing and appends the descriptor to it.
    MP4Err AppendChild(CDescriptor* pDescriptor);
};

#endif
