// MPEG-4 Systems descriptors (ISO/IEC 14496-1): CDescriptor is the
// tag + expandable-size header shared by every descriptor, the base of the
// descriptor classes (ES, object descriptors, ...) and the plain object kept for tags without a
// class; CDescriptorFactory turns bytes into the right class. A descriptor's
// children live in a BoxList owned by the descriptor (constructed with the
// descriptor as owner); the list owns and destroys them.
#ifndef MP4KIT_DESCRIPTOR_H
#define MP4KIT_DESCRIPTOR_H

#include <stdint.h>

#include "../boxes/Box.h"
#include "../interface/Mp4Types.h"
#include "../storage/Storage.h"

// The tags the library names; the factory builds a class for the first ten.
constexpr uint32_t kDescriptorTagObject = 0x01;               // CObjectDescriptor
constexpr uint32_t kDescriptorTagInitialObject = 0x02;        // CInitialObjectDescriptor
constexpr uint32_t kDescriptorTagEs = 0x03;                   // CEsDescriptor
constexpr uint32_t kDescriptorTagDecoderConfig = 0x04;        // CDecoderConfigDescriptor
constexpr uint32_t kDescriptorTagDecoderSpecificInfo = 0x05;  // CDecoderSpecificInfo
constexpr uint32_t kDescriptorTagSlConfig = 0x06;             // CSlConfigDescriptor
constexpr uint32_t kDescriptorTagEsIdInc = 0x0E;              // CEsIdIncDescriptor
constexpr uint32_t kDescriptorTagEsIdRef = 0x0F;              // CEsIdRefDescriptor
constexpr uint32_t kDescriptorTagMp4Iod = 0x10;               // CInitialObjectDescriptor
constexpr uint32_t kDescriptorTagMp4Od = 0x11;                // CObjectDescriptor
constexpr uint32_t kDescriptorTagIplPointerRef = 0x12;        // plain CDescriptor

// The largest payload size that four 7-bit size groups can code (2^28 - 1).
constexpr uint32_t kMaxDescriptorSize = (1u << 28) - 1;

// Descriptors nest at most this deep (MP4ErrInvalidStructure beyond), so that
// hostile input cannot exhaust the stack through recursive reads.
constexpr uint32_t kMaxDescriptorDepth = 32;

class CDescriptor : public CBoxListItem {
public:
    // The generic descriptor: reads a header before the factory knows the
    // class, and stays the object for tags without a class.
    CDescriptor();
    // The constructor of the descriptor classes, for descriptors built in memory.
    explicit CDescriptor(uint32_t ui32Tag);
    // Slot 0.
    ~CDescriptor() override;
    CDescriptor& operator=(const CDescriptor&) = delete;

    // Slots 1 to 8, in this order.
    virtual MP4Err Read(CStorage* pStorage);
    virtual MP4Err Write(CStorage* pStorage);
    virtual MP4Err WriteToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room);
    virtual MP4Err GetSize(uint32_t* pui32Size, uint32_t* pui32HeaderSize);
    virtual MP4Err GetTag(uint32_t* pui32Tag);
    virtual MP4Err GetReadSize(uint32_t* pui32Size);
    virtual MP4Err Dump(int32_t i32Indent);
    virtual MP4Err CalculateSize();

    // Reads the header (as Read does) but refuses, with MP4ErrDescriptorSize,
    // a header byte or a payload that passes the ui64Available bytes that the
    // container has left. Read is ReadHeader with no bound.
    MP4Err ReadHeader(CStorage* pStorage, uint64_t ui64Available);

    uint32_t Tag() const { return m_ui32Tag; }
    // The dump name of a tag ("ES descriptor", ..., "Unknown").
    static const char* TagName(uint32_t ui32Tag);
    // Number of 7-bit groups that code a size (at least 1; 5 for 2^28 and more).
    static uint32_t SizeGroupCount(uint32_t ui32Size);

    uint32_t m_ui32Tag = 0;
    uint32_t m_ui32Size = 0;
    uint32_t m_ui32HeaderSize = 0;
    uint32_t m_ui32Remaining = 0;
    // Nesting level given by the factory: 1 for an outermost descriptor.
    uint32_t m_ui32Depth = 0;

protected:
    friend class CDescriptorFactory;

    // The from-generic constructor of every class: takes over tag, size,
    // header size and remaining count of a generic descriptor that read a header.
    CDescriptor(const CDescriptor& generic);

    // The bounded payload reads: every field is checked against
    // m_ui32Remaining first and fails with MP4ErrDescriptorSize before
    // anything is read; on success the width is subtracted.
    MP4Err RequirePayload(uint64_t ui64Bytes) const;
    MP4Err ReadPayloadUInt8(CStorage* pStorage, uint8_t* pValue);
    MP4Err ReadPayloadUInt16(CStorage* pStorage, uint16_t* pValue);
    MP4Err ReadPayloadUInt24(CStorage* pStorage, uint32_t* pValue);
    MP4Err ReadPayloadUInt32(CStorage* pStorage, uint32_t* pValue);
    MP4Err ReadPayloadUInt64(CStorage* pStorage, uint64_t* pValue);
    MP4Err ReadPayloadBytes(CStorage* pStorage, void* pBuffer, uint32_t ui32Count);
    MP4Err SkipPayload(CStorage* pStorage, uint32_t ui32Count);
    // Skips whatever the payload still has, leaving the storage at its end.
    MP4Err SkipRemainingPayload(CStorage* pStorage);
    // Creates the child list when missing, then reads children until the
    // remaining count is 0 (BoxList::ReadChildren).
    MP4Err ReadChildDescriptors(CStorage* pStorage, BoxList** ppChildren);
};

class CDescriptorFactory {
public:
    // Reads one complete descriptor; the caller owns the result. *pui32Tag is
    // the tag for a known class and 0 otherwise. ui64Available is what the
    // container has left: a header or payload passing it fails with
    // MP4ErrDescriptorSize before the payload is read (the default means no
    // bound beyond the storage itself). ui32Depth is the nesting level the
    // new descriptor will have. On success the storage stands exactly at the
    // descriptor's end; on failure nothing is handed back.
    static MP4Err CreateDescriptor(CStorage* pStorage, CDescriptor** ppDescriptor,
                                   uint32_t* pui32Tag, uint64_t ui64Available = UINT64_MAX,
                                   uint32_t ui32Depth = 1);
};

#endif
