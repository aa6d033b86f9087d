// Media information boxes: "minf", the media headers "vmhd", "smhd", "hmhd"
// and "nmhd", "dinf", "dref" and its data entries "url " and "urn ".
// Containers and "dref" own their children; the entries own their strings.
#ifndef MP4KIT_MEDIAINFOBOXES_H
#define MP4KIT_MEDIAINFOBOXES_H

#include "Box.h"

class CMediaInformationBox : public CContainerBox {
public:
    CMediaInformationBox();
    explicit CMediaInformationBox(const CBox& plainBox);
};

class CDataInformationBox : public CContainerBox {
public:
    CDataInformationBox();
    explicit CDataInformationBox(const CBox& plainBox);
};

class CVideoMediaHeaderBox : public CFullBox {
public:
    CVideoMediaHeaderBox();
    explicit CVideoMediaHeaderBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    int16_t m_i16GraphicsMode = 0;
    int16_t m_i16OpColor[3] = {0, 0, 0};
};

class CSoundMediaHeaderBox : public CFullBox {
public:
    CSoundMediaHeaderBox();
    explicit CSoundMediaHeaderBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetBalance(int16_t i16Balance);

    int16_t m_i16Balance = 0;  // 8.8 fixed point
    uint16_t m_ui16Reserved = 0;
};

class CHintMediaHeaderBox : public CFullBox {
public:
    CHintMediaHeaderBox();
    explicit CHintMediaHeaderBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    virtual MP4Err SetPduSizes(uint16_t ui16MaxPduSize, uint16_t ui16AvgPduSize);
    virtual MP4Err GetPduSizes(uint16_t* pui16MaxPduSize, uint16_t* pui16AvgPduSize);
    virtual MP4Err SetBitrates(uint32_t ui32MaxBitrate, uint32_t ui32AvgBitrate);
    virtual MP4Err GetBitrates(uint32_t* pui32MaxBitrate, uint32_t* pui32AvgBitrate);

    uint16_t m_ui16MaxPduSize = 0;
    uint16_t m_ui16AvgPduSize = 0;
    uint32_t m_ui32MaxBitrate = 0;
    uint32_t m_ui32AvgBitrate = 0;
    uint32_t m_ui32Reserved = 0;
};

// "nmhd" is only ever built new: the factory keeps one found in a file as a
// plain box.
class CMpeg4MediaHeaderBox : public CFullBox {
public:
    CMpeg4MediaHeaderBox();
};

class CDataReferenceBox : public CFullBox {
public:
    CDataReferenceBox();
    explicit CDataReferenceBox(const CBox& plainBox);
    ~CDataReferenceBox() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // Appends a "url " entry; a null location means "media in this file".
    MP4Err AddUrlEntry(const char* pszLocation);

    uint32_t m_ui32EntryCount = 0;
    BoxList* m_pChildren = nullptr;
};

class CDataEntryUrlBox : public CFullBox {
public:
    CDataEntryUrlBox();
    explicit CDataEntryUrlBox(const CBox& plainBox);
    ~CDataEntryUrlBox() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetLocation(const char* pszLocation);

    // Zero-terminated or null.
    char* m_pszLocation = nullptr;
};

class CDataEntryUrnBox : public CFullBox {
public:
    explicit CDataEntryUrnBox(const CBox& plainBox);
    ~CDataEntryUrnBox() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // Zero-terminated or null.
    char* m_pszName = nullptr;
    char* m_pszLocation = nullptr;
};

#endif
