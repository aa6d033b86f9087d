// The sample entries of H.264 ("avc1", "avc3") and HEVC ("hvc1", "hev1") with
// their decoder configuration records, "avcC" and "hvcC" (ISO/IEC 14496-15).
// A record is what the track hands out as the decoder configuration and takes
// in to build an entry; the packetizers take the NAL length size and the
// parameter sets from it.
#ifndef MP4KIT_AVCHEVCENTRIES_H
#define MP4KIT_AVCHEVCENTRIES_H

#include "../storage/IndexedList.h"
#include "Box.h"
#include "SampleEntries.h"

// NAL units as a configuration record lists them (parameter sets, SEI), each
// a 16-bit length and its bytes.
class CNalUnitList {
public:
    CNalUnitList() : m_units(16) {}
    CNalUnitList(const CNalUnitList&) = delete;
    CNalUnitList& operator=(const CNalUnitList&) = delete;

    MP4Err Append(const uint8_t* pBytes, uint32_t ui32Size);
    uint32_t Count() const { return m_units.Count(); }
    MP4Err Clear() { return m_units.Clear(); }
    // 1-based; the bytes stay the list's.
    MP4Err Get(uint32_t ui32Index, const uint8_t** ppBytes, uint16_t* pui16Size);
    // The units as the record codes them: 2 + size each.
    uint64_t CodedSize();

private:
    CIndexedList m_units;
};

// The three bytes both records code alike: 6 reserved bits and the chroma
// format (2), 5 reserved bits and the luma bit depth - 8 (3), 5 and the
// chroma bit depth - 8 (3). Reserved bits are kept as read (all ones in a
// new record).
struct CNalChromaFields {
    static constexpr uint32_t kSize = 3;

    void Parse(const uint8_t* pBytes);
    MP4Err Write(CStorage* pStorage) const;
    void Dump(int32_t i32Indent) const;

    uint8_t m_ui8ReservedChromaBits = 0x3F;
    uint8_t m_ui8ChromaFormat = 1;
    uint8_t m_ui8ReservedLumaBits = 0x1F;
    uint8_t m_ui8BitDepthLumaMinus8 = 0;
    uint8_t m_ui8ReservedChromaDepthBits = 0x1F;
    uint8_t m_ui8BitDepthChromaMinus8 = 0;
};

// What "avcC" and "hvcC" share: NAL unit lists, the NAL length size, and the
// bytes a record may carry after its last field, kept as read.
class CNalConfigurationBox : public CBox {
public:
    ~CNalConfigurationBox() override;
    CNalConfigurationBox(const CNalConfigurationBox&) = delete;

    MP4Err Write(CStorage* pStorage) override;
    MP4Err CalculateSize() override;

    // Bytes of a NAL unit's length field in the samples: 1, 2 or 4.
    virtual uint32_t NalLengthSize() const = 0;
    // Whether the record holds every parameter set a decoder needs, as
    // "avc1" and "hvc1" require.
    virtual bool HasAllParameterSets() = 0;

    // The record alone (the box payload), as the track hands it out.
    MP4Err GetRecord(uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer);
    MP4Err GetRecordSize(uint32_t* pui32Size);
    // Reads a record given as bytes into this box, within those bytes.
    MP4Err SetRecord(const uint8_t* pRecord, uint32_t ui32Size);

protected:
    explicit CNalConfigurationBox(uint32_t ui32Type);
    explicit CNalConfigurationBox(const CBox& plainBox);

    // The fields after the box header, and their size.
    virtual MP4Err ReadRecord(CStorage* pStorage) = 0;
    virtual MP4Err WriteRecord(CStorage* pStorage) = 0;
    virtual MP4Err RecordSize(uint64_t* pui64Size) = 0;

    MP4Err ReadNalUnits(CStorage* pStorage, uint32_t ui32Count, CNalUnitList* pList);
    static MP4Err WriteNalUnits(CStorage* pStorage, CNalUnitList* pList);
    static MP4Err DumpNalUnits(int32_t i32Indent, const char* pszName, CNalUnitList* pList);
    // What is left of the payload after the fields.
    MP4Err ReadTrailing(CStorage* pStorage);
    MP4Err WriteTrailing(CStorage* pStorage);
    MP4Err DumpTrailing(int32_t i32Indent);
    void ClearTrailing();

    uint8_t* m_pTrailing = nullptr;
    uint32_t m_ui32TrailingSize = 0;
};

// "avcC": version (8), profile (8), profile compatibility (8), level (8),
// 6 reserved bits and the NAL length size - 1 (2), 3 reserved bits and the
// number of sequence parameter sets (5), the SPS (16-bit length, bytes), the
// number of picture parameter sets (8), the PPS; for the High profiles
// (100, 110, 122, 144) when bytes are left: 6 reserved bits and the chroma
// format (2), 5 reserved bits and the luma bit depth - 8 (3), 5 and the
// chroma bit depth - 8 (3), the number of SPS extensions (8) and those.
class CAvcConfigurationBox : public CNalConfigurationBox {
public:
    CAvcConfigurationBox();
    explicit CAvcConfigurationBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    uint32_t NalLengthSize() const override { return uint32_t(m_ui8LengthSizeMinusOne) + 1; }
    // An SPS and a PPS.
    bool HasAllParameterSets() override;

    uint8_t m_ui8ConfigurationVersion = 1;
    uint8_t m_ui8ProfileIndication = 0;
    uint8_t m_ui8ProfileCompatibility = 0;
    uint8_t m_ui8LevelIndication = 0;
    // Reserved bits are kept as read (all ones in a new record).
    uint8_t m_ui8ReservedLengthBits = 0x3F;
    uint8_t m_ui8LengthSizeMinusOne = 3;
    uint8_t m_ui8ReservedCountBits = 0x07;
    CNalUnitList m_sequenceParameterSets;
    CNalUnitList m_pictureParameterSets;
    uint32_t m_bHasHighProfileFields = 0;
    CNalChromaFields m_chroma;
    CNalUnitList m_sequenceParameterSetExtensions;

protected:
    MP4Err ReadRecord(CStorage* pStorage) override;
    MP4Err WriteRecord(CStorage* pStorage) override;
    MP4Err RecordSize(uint64_t* pui64Size) override;
};

// One array of "hvcC": completeness (1), reserved (1), NAL unit type (6),
// the number of units (16), the units.
class CHevcNalArray : public CListItem {
public:
    uint8_t m_ui8Completeness = 1;
    uint8_t m_ui8Reserved = 0;
    uint8_t m_ui8NalUnitType = 0;
    CNalUnitList m_units;
};

// "hvcC": version (8); profile space (2), tier (1), profile (5); profile
// compatibility flags (32); constraint indicator flags (48); level (8);
// 4 reserved bits and the min spatial segmentation (12); 6 reserved bits and
// the parallelism type (2); 6 and the chroma format (2); 5 and the luma bit
// depth - 8 (3); 5 and the chroma bit depth - 8 (3); the average frame rate
// (16); constant frame rate (2), temporal layers (3), temporal ID nested (1),
// NAL length size - 1 (2); the number of arrays (8) and the arrays.
class CHevcConfigurationBox : public CNalConfigurationBox {
public:
    CHevcConfigurationBox();
    explicit CHevcConfigurationBox(const CBox& plainBox);
    ~CHevcConfigurationBox() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    uint32_t NalLengthSize() const override { return uint32_t(m_ui8LengthSizeMinusOne) + 1; }
    // Complete arrays of VPS, SPS and PPS, each with a unit.
    bool HasAllParameterSets() override;

    uint32_t ArrayCount() const { return m_arrays.Count(); }
    // 1-based; the array stays the box's.
    MP4Err GetArray(uint32_t ui32Index, CHevcNalArray** ppArray);
    // The units of the first array of the NAL unit type; MP4ErrNotAvailable
    // when there is none.
    MP4Err FindArray(uint8_t ui8NalUnitType, CHevcNalArray** ppArray);
    MP4Err AddArray(CHevcNalArray* pArray);

    uint8_t m_ui8ConfigurationVersion = 1;
    uint8_t m_ui8ProfileSpace = 0;
    uint8_t m_ui8TierFlag = 0;
    uint8_t m_ui8ProfileIdc = 0;
    uint32_t m_ui32ProfileCompatibilityFlags = 0;
    uint64_t m_ui64ConstraintIndicatorFlags = 0;
    uint8_t m_ui8LevelIdc = 0;
    // Reserved bits are kept as read (all ones in a new record).
    uint8_t m_ui8ReservedSegmentationBits = 0x0F;
    uint16_t m_ui16MinSpatialSegmentationIdc = 0;
    uint8_t m_ui8ReservedParallelismBits = 0x3F;
    uint8_t m_ui8ParallelismType = 0;
    CNalChromaFields m_chroma;
    uint16_t m_ui16AvgFrameRate = 0;
    uint8_t m_ui8ConstantFrameRate = 0;
    uint8_t m_ui8NumTemporalLayers = 0;
    uint8_t m_ui8TemporalIdNested = 0;
    uint8_t m_ui8LengthSizeMinusOne = 3;

protected:
    MP4Err ReadRecord(CStorage* pStorage) override;
    MP4Err WriteRecord(CStorage* pStorage) override;
    MP4Err RecordSize(uint64_t* pui64Size) override;

private:
    CIndexedList m_arrays;
};

// What "avc1"/"avc3" and "hvc1"/"hev1" are: the visual fields, the
// configuration record box, then the boxes kept behind it ("btrt", "pasp",
// "colr", ...). An entry read without its record is written back without
// one; a new entry without one is refused.
class CNalSampleEntry : public CVisualSampleEntry {
public:
    ~CNalSampleEntry() override;
    CNalSampleEntry(const CNalSampleEntry&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // Null while the entry has no record.
    CNalConfigurationBox* Configuration() const { return m_pConfiguration; }
    // Builds the record box from the record's bytes (a new entry's).
    MP4Err SetConfiguration(const uint8_t* pRecord, uint32_t ui32Size);

protected:
    CNalSampleEntry(uint32_t ui32Type, uint32_t ui32ConfigurationType);
    CNalSampleEntry(const CBox& plainBox, uint32_t ui32ConfigurationType);

private:
    const uint32_t m_ui32ConfigurationType;
    CNalConfigurationBox* m_pConfiguration = nullptr;
};

// "avc1" (parameter sets in the record) or "avc3" (also in the samples).
class CAvcSampleEntry : public CNalSampleEntry {
public:
    explicit CAvcSampleEntry(uint32_t ui32Type);
    explicit CAvcSampleEntry(const CBox& plainBox);
    CAvcConfigurationBox* AvcConfiguration() const;
};

// "hvc1" (parameter sets in the record) or "hev1" (also in the samples).
class CHevcSampleEntry : public CNalSampleEntry {
public:
    explicit CHevcSampleEntry(uint32_t ui32Type);
    explicit CHevcSampleEntry(const CBox& plainBox);
    CHevcConfigurationBox* HevcConfiguration() const;
};

// The NAL unit types of HEVC's parameter sets.
constexpr uint8_t kHevcNalVps = 32;
constexpr uint8_t kHevcNalSps = 33;
constexpr uint8_t kHevcNalPps = 34;

#endif
