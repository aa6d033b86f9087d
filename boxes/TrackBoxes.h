// Track structure boxes: "trak", "tkhd", "tref" with its reference type boxes
// ("hint", "mpod"), "edts", "elst", "mdia", "mdhd" and "hdlr". Containers own
// their children, tables own their entries (CIndexedList); the track objects
// only borrow pointers into these boxes.
#ifndef MP4KIT_TRACKBOXES_H
#define MP4KIT_TRACKBOXES_H

#include "../storage/IndexedList.h"
#include "Box.h"

// One entry of "elst". A media time of -1 marks an empty edit (nothing of the
// media is presented for the segment's duration).
class CEditListEntry : public CListItem {
public:
    uint64_t m_ui64SegmentDuration = 0;
    int64_t m_i64MediaTime = 0;
    int16_t m_i16MediaRateInteger = 0;
    int16_t m_i16MediaRateFraction = 0;
};

// One referenced track of a reference type box.
class CTrackIdEntry : public CListItem {
public:
    explicit CTrackIdEntry(uint32_t ui32TrackId = 0) : m_ui32TrackId(ui32TrackId) {}
    uint32_t m_ui32TrackId;
};

// Which reference type box of "tref" an operation addresses.
enum ReferenceKind { ReferenceKindHint = 0, ReferenceKindMpod = 3 };

class CTrackBox : public CContainerBox {
public:
    CTrackBox();
    explicit CTrackBox(const CBox& plainBox);
};

class CMediaBox : public CContainerBox {
public:
    CMediaBox();
    explicit CMediaBox(const CBox& plainBox);
};

class CEditBox : public CContainerBox {
public:
    CEditBox();
    explicit CEditBox(const CBox& plainBox);

    // Duration (movie time scale) of an empty edit at movie time 0, or 0.
    MP4Err GetInitialDelay(uint64_t* pui64Delay);
    // Appends an empty edit of ui64Delay and a normal edit of ui64Duration.
    MP4Err AddInitialDelay(uint64_t ui64Delay, uint64_t ui64Duration);
    // The initial delay converted into the media time scale: the shift of
    // every sample time of the track. A movie time scale of 0 gives 0.
    MP4Err GetTimeOffset(uint32_t ui32MediaTimeScale, uint32_t ui32MovieTimeScale,
                         uint64_t* pui64Offset);
};

class CTrackHeaderBox : public CFullBox {
public:
    CTrackHeaderBox();
    explicit CTrackHeaderBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetDimensions(int32_t i32Width, int32_t i32Height);
    MP4Err SetVolume(int16_t i16Volume);
    MP4Err GetTrackId(uint32_t* pui32TrackId);
    MP4Err SetTrackId(uint32_t ui32TrackId);
    MP4Err GetDuration(uint64_t* pui64Duration);
    MP4Err SetDuration(uint64_t ui64Duration);

    uint64_t m_ui64CreationTime = 0;
    uint64_t m_ui64ModificationTime = 0;
    uint32_t m_ui32TrackId = 0;
    uint32_t m_ui32Reserved1 = 0;
    uint64_t m_ui64Duration = 0;
    uint32_t m_ui32Reserved2[2] = {0, 0};
    int16_t m_i16Layer = 0;
    int16_t m_i16AlternateGroup = 0;
    int16_t m_i16Volume = 0;
    uint16_t m_ui16Reserved3 = 0;
    int32_t m_i32Matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    int32_t m_i32Width = 0;
    int32_t m_i32Height = 0;
};

class CMediaHeaderBox : public CFullBox {
public:
    CMediaHeaderBox();
    explicit CMediaHeaderBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    virtual MP4Err GetTimeScale(uint32_t* pui32TimeScale);
    virtual MP4Err GetDuration(uint64_t* pui64Duration);
    virtual MP4Err SetTimeScale(uint32_t ui32TimeScale);
    virtual MP4Err SetDuration(uint64_t ui64Duration);

    uint64_t m_ui64CreationTime = 0;
    uint64_t m_ui64ModificationTime = 0;
    uint32_t m_ui32TimeScale = 0;
    uint64_t m_ui64Duration = 0;
    uint16_t m_ui16Language = 0;
    uint16_t m_ui16PreDefined = 0;
};

class CHandlerBox : public CFullBox {
public:
    CHandlerBox();
    explicit CHandlerBox(const CBox& plainBox);
    ~CHandlerBox() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err SetHandlerType(uint32_t ui32HandlerType);
    MP4Err GetHandlerType(uint32_t* pui32HandlerType);

    // The name as stored: ui32Size bytes (a name read from a file usually
    // ends with its zero, one of QuickTime's starts with its length); they
    // are written back exactly.
    MP4Err SetName(const uint8_t* pName, uint32_t ui32Size);

    uint32_t m_ui32PreDefined = 0;
    uint32_t m_ui32HandlerType = 0;
    uint32_t m_ui32Reserved[3] = {0, 0, 0};
    // Always zero-terminated (a name read from a file gets a zero of its own).
    char* m_pszName = nullptr;
    // The bytes of the name in the payload: those read, or the empty name's
    // terminating zero.
    uint32_t m_ui32NameSize = 1;

private:
    void AllocateEmptyName();
};

class CEditListBox : public CFullBox {
public:
    CEditListBox();
    explicit CEditListBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // An entry whose duration or media time needs 64 bits makes the box
    // version 1.
    MP4Err AddEntry(uint64_t ui64SegmentDuration, int64_t i64MediaTime, int16_t i16RateInteger,
                    int16_t i16RateFraction = 0);
    // The edit covering movie time ui64Time: MP4ErrNone with the outputs filled
    // when one does, MP4ErrNotAvailable (outputs 0) when none does.
    MP4Err FindEdit(uint64_t ui64Time, uint64_t* pui64SegmentStart, uint64_t* pui64SegmentDuration,
                    int64_t* pi64MediaTime, int32_t* pi32RateInteger);

    uint32_t m_ui32EntryCount = 0;
    CIndexedList m_entries;
};

// A reference type box: a plain box whose type names the kind of reference
// ("hint", "mpod", ...) and whose payload is the referenced track IDs.
class CTrackReferenceTypeBox : public CBox {
public:
    explicit CTrackReferenceTypeBox(uint32_t ui32Type);
    explicit CTrackReferenceTypeBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err GetEntryCount(uint32_t* pui32Count);
    MP4Err GetTrackId(uint32_t ui32Index, uint32_t* pui32TrackId);
    MP4Err AddTrackId(uint32_t ui32TrackId, uint32_t* pui32Index);

    uint32_t m_ui32EntryCount = 0;
    CIndexedList m_entries;
};

// "tref": holds reference type boxes; not a CContainerBox (no FindChild or
// AddChild slots), its children are reached through the kind operations.
class CTrackReferenceBox : public CBox {
public:
    CTrackReferenceBox();
    explicit CTrackReferenceBox(const CBox& plainBox);
    ~CTrackReferenceBox() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    MP4Err AddReferenceTypeBox(ReferenceKind iKind);
    MP4Err AddTrackReference(ReferenceKind iKind, uint32_t ui32TrackId, uint32_t* pui32Index);
    MP4Err GetReferenceCount(ReferenceKind iKind, uint32_t* pui32Count);
    MP4Err GetReferencedTrackId(ReferenceKind iKind, uint32_t ui32Index, uint32_t* pui32TrackId);

    BoxList* m_pChildren = nullptr;

private:
    MP4Err FindTypeBox(ReferenceKind iKind, CTrackReferenceTypeBox** ppTypeBox);
};

#endif
