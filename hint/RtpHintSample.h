// The in-memory form of an RTP hint sample: a list of packets, each with the
// fields of its RTP header, optional extra information boxes and a list of
// 16-byte constructors that say where the payload bytes come from. A sample is
// read from, and written into, a storage that spans exactly its bytes (a
// memory storage over one sample). The sample owns its packets and its extra
// data, a packet its constructors and its extra information boxes.
#ifndef MP4KIT_RTPHINTSAMPLE_H
#define MP4KIT_RTPHINTSAMPLE_H

#include "../boxes/Box.h"
#include "../storage/IndexedList.h"

// Constructor types, the first byte of every constructor.
enum RtpConstructorType {
    RtpConstructorNoOp = 0,
    RtpConstructorImmediate = 1,
    RtpConstructorSample = 2,
    RtpConstructorSampleDescription = 3
};

// An Immediate constructor carries at most this many bytes.
constexpr uint32_t kRtpImmediateDataSize = 14;

// Every constructor is 16 bytes: the type, then 15 bytes of its own.
class CRtpConstructor {
public:
    virtual ~CRtpConstructor() = default;
    // Reads the 15 bytes that follow the type byte.
    virtual MP4Err Read(CStorage* pStorage) = 0;
    // Writes the type byte; each class then writes its 15 bytes.
    virtual MP4Err Write(CStorage* pStorage);
    // Prints the type line; each class then prints its fields.
    virtual MP4Err Dump(int32_t i32Indent);
    virtual MP4Err GetType(uint8_t* pui8Type);

    uint8_t m_ui8Type;

protected:
    explicit CRtpConstructor(uint8_t ui8Type) : m_ui8Type(ui8Type) {}
};

class CRtpNoOpConstructor : public CRtpConstructor {
public:
    CRtpNoOpConstructor() : CRtpConstructor(RtpConstructorNoOp) {}

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;

    // Zero in a new constructor; what a file holds is kept, so that a read
    // sample writes back unchanged.
    uint8_t m_aui8Reserved[15] = {};
};

// Literal payload bytes carried in the hint sample itself.
class CRtpImmediateConstructor : public CRtpConstructor {
public:
    CRtpImmediateConstructor() : CRtpConstructor(RtpConstructorImmediate) {}

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;

    // Copies 1 to 14 bytes to the start of the data area; the bytes behind
    // them stay as they are.
    MP4Err SetData(const uint8_t* pData, uint32_t ui32Length);

    uint8_t m_ui8DataCount = 0;
    uint8_t m_aui8Data[kRtpImmediateDataSize] = {};
};

// A byte range of a media sample (track reference index 0 is the one media
// track; 0xFF means the hint track itself, whose extra data FFmpeg uses).
class CRtpSampleConstructor : public CRtpConstructor {
public:
    CRtpSampleConstructor() : CRtpConstructor(RtpConstructorSample) {}

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;

    MP4Err SetSampleReference(uint8_t ui8TrackRefIndex, uint16_t ui16Length,
                              uint32_t ui32SampleNumber, uint32_t ui32SampleOffset);

    uint8_t m_ui8TrackRefIndex = 0;
    uint16_t m_ui16Length = 0;
    uint32_t m_ui32SampleNumber = 0;
    uint32_t m_ui32SampleOffset = 0;
    uint16_t m_ui16BytesPerBlock = 1;
    uint16_t m_ui16SamplesPerBlock = 1;
};

// A byte range of a sample description.
class CRtpSampleDescriptionConstructor : public CRtpConstructor {
public:
    CRtpSampleDescriptionConstructor() : CRtpConstructor(RtpConstructorSampleDescription) {}

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;

    uint8_t m_ui8TrackRefIndex = 0;
    uint16_t m_ui16Length = 0;
    uint32_t m_ui32SampleDescriptionIndex = 0;
    uint32_t m_ui32SampleDescriptionOffset = 0;
    uint32_t m_ui32Reserved = 0;
};

// Reads one whole constructor (type byte included) and hands out a new object
// that the caller owns. MP4ErrInvalidValue for an unknown type, after its 15
// bytes have been skipped.
MP4Err ReadConstructor(CStorage* pStorage, CRtpConstructor** ppConstructor);

// The packet's list entry for one constructor. The packet, not the item,
// deletes the constructor.
class CConstructorListItem : public CListItem {
public:
    explicit CConstructorListItem(CRtpConstructor* pConstructor) : m_pConstructor(pConstructor) {}
    CRtpConstructor* m_pConstructor;
};

// "rtpo" extra information: the offset of the packet's RTP timestamp from the
// hint sample's time, in RTP clock ticks (B-frames, whose composition time is
// not their decode time).
class CRtpOffsetBox : public CBox {
public:
    CRtpOffsetBox();
    explicit CRtpOffsetBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    int32_t m_i32Offset = 0;
};

// An extra information box of any other type, kept with its payload bytes so
// that the packet writes back as it was read.
class CRtpExtraInformationBox : public CBox {
public:
    explicit CRtpExtraInformationBox(const CBox& plainBox);
    ~CRtpExtraInformationBox() override;
    CRtpExtraInformationBox(const CRtpExtraInformationBox&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err CalculateSize() override;

    uint8_t* m_pPayload = nullptr;
    uint32_t m_ui32PayloadSize = 0;
};

class CRtpPacket : public CListItem {
public:
    CRtpPacket();
    ~CRtpPacket() override;
    CRtpPacket(const CRtpPacket&) = delete;
    CRtpPacket& operator=(const CRtpPacket&) = delete;

    // pui32Remaining: the bytes left in the enclosing sample, lowered by what
    // the packet takes.
    MP4Err Read(CStorage* pStorage, uint32_t* pui32Remaining);
    MP4Err Write(CStorage* pStorage);
    MP4Err Dump(int32_t i32Indent);
    MP4Err CalculateSize();
    MP4Err GetSize(uint32_t* pui32Size);

    // For a new packet, whose constructor list is still empty.
    MP4Err SetHeader(uint8_t ui8PayloadType, uint16_t ui16SequenceNumber, uint32_t bBFrame,
                     int32_t i32RelativeTime);
    MP4Err SetMarker(uint32_t bMarker);
    // The track ID is not used: the one referenced track has index 0.
    MP4Err AddSampleData(uint32_t ui32TrackId, uint16_t ui16Length, uint32_t ui32SampleNumber,
                         uint32_t ui32Offset);
    MP4Err AddImmediateData(const uint8_t* pData, uint32_t ui32Length);
    // Sets the extra flag and gives the packet an "rtpo" box with the offset
    // (replacing the value of one it already has).
    MP4Err SetRtpTimeOffset(int32_t i32Offset);

    // Access for the hint track's readers. Positions start at 1.
    uint32_t GetConstructorCount() const { return m_constructors.Count(); }
    MP4Err GetConstructor(uint32_t ui32Position, CRtpConstructor** ppConstructor);
    // The offset of the packet's "rtpo" box; MP4ErrNotAvailable without one.
    MP4Err GetRtpTimeOffset(int32_t* pi32Offset);

    int32_t m_i32RelativeTime;
    uint32_t m_bPadding;
    uint32_t m_bExtension;
    uint32_t m_bMarker;
    uint8_t m_ui8PayloadType;
    uint16_t m_ui16SequenceNumber;
    uint32_t m_bExtraFlag;
    uint32_t m_bBFrame;
    uint32_t m_bRepeat;
    uint16_t m_ui16EntryCount;
    uint32_t m_ui32ExtraInformationLength;
    BoxList* m_pExtraInformation;
    CIndexedList m_constructors;
    uint32_t m_ui32PacketSize;
    // The reserved bits of the header: byte 4 without P and X, byte 8, byte 9
    // without its three flags. Zero in a new packet; kept as read, so that a
    // file's packets write back unchanged (FFmpeg puts the RTP version there).
    uint8_t m_ui8ReservedHeaderBits;
    uint8_t m_ui8Reserved;
    uint8_t m_ui8ReservedFlagBits;

private:
    MP4Err AppendConstructor(CRtpConstructor* pConstructor);
    MP4Err ReadExtraInformation(CStorage* pStorage, uint32_t* pui32Remaining);
    MP4Err CreateExtraInformation();
};

class CRtpHintSample {
public:
    CRtpHintSample();
    ~CRtpHintSample();
    CRtpHintSample(const CRtpHintSample&) = delete;
    CRtpHintSample& operator=(const CRtpHintSample&) = delete;

    // Reads one sample of ui32SampleSize bytes from the storage's position.
    MP4Err Read(CStorage* pStorage, uint32_t ui32SampleSize);
    MP4Err Write(CStorage* pStorage);
    MP4Err Dump(int32_t i32Indent);
    MP4Err CalculateSize();
    MP4Err GetSize(uint32_t* pui32Size);

    // Appends a new packet with every field 0; it stays owned by the sample.
    MP4Err AddPacket(CRtpPacket** ppPacket);

    // Access for the hint track's readers. Positions start at 1.
    uint32_t GetPacketListCount() const { return m_packets.Count(); }
    MP4Err GetPacket(uint32_t ui32Position, CRtpPacket** ppPacket);

    uint16_t m_ui16PacketCount;
    CIndexedList m_packets;
    uint8_t* m_pExtraData;
    uint32_t m_ui32ExtraDataSize;
    uint32_t m_ui32SampleSize;
    // Zero in a new sample, kept as read.
    uint16_t m_ui16Reserved;
};

#endif
