// The box core: CBox (header and the six box operations), CFullBox (version and
// flags), CContainerBox (a box whose payload is a list of boxes), BoxList (the
// owning ordered list of a container's children, also used for descriptor
// children) and CBoxFactory (one box header in, the right class out).
#ifndef MP4KIT_BOX_H
#define MP4KIT_BOX_H

#include <stdint.h>

#include <new>

#include "../interface/Mp4Types.h"
#include "../storage/Storage.h"

constexpr uint32_t Mp4FourCC(const char (&acCode)[5])
{
    return (uint32_t(uint8_t(acCode[0])) << 24) | (uint32_t(uint8_t(acCode[1])) << 16) |
           (uint32_t(uint8_t(acCode[2])) << 8) | uint32_t(uint8_t(acCode[3]));
}

// Boxes nest at most this deep; anything deeper is a malformed (or hostile) file.
constexpr uint32_t kMaxBoxDepth = 32;

// Dump output: the indent (two spaces per level), then the formatted line.
void DumpIndent(int32_t i32Indent);
void DumpLine(int32_t i32Indent, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
// Prints a four-character code as its four characters, most significant first.
void DumpFourCC(uint32_t ui32Code);

// How many entries of a table a dump prints: the first ones, then a line
// that counts the rest; 0 prints every entry. The file object's Dump sets it
// for its own length (per thread, so that dumps on other threads keep
// theirs); a box dumped alone gets kDumpedEntries.
constexpr uint32_t kDumpedEntries = 10;
uint32_t DumpEntryLimit();
class CDumpEntryLimit {
public:
    explicit CDumpEntryLimit(uint32_t ui32Limit);
    ~CDumpEntryLimit();
    CDumpEntryLimit(const CDumpEntryLimit&) = delete;
    CDumpEntryLimit& operator=(const CDumpEntryLimit&) = delete;

private:
    uint32_t m_ui32Saved;
};

// Prints entries 1..ui32Count of a table, each through dumpEntry(i) (which
// prints one line and may fail), as far as the limit goes; then "... and N
// more entries".
template <typename DumpEntry>
MP4Err DumpEntries(int32_t i32Indent, uint32_t ui32Count, DumpEntry dumpEntry)
{
    const uint32_t ui32Limit = DumpEntryLimit();
    const uint32_t ui32Shown = ui32Limit == 0 || ui32Count <= ui32Limit ? ui32Count : ui32Limit;
    for (uint32_t i = 1; i <= ui32Shown; ++i) {
        MP4Err err = dumpEntry(i);
        if (err != MP4ErrNone) {
            return err;
        }
    }
    if (ui32Shown < ui32Count) {
        DumpLine(i32Indent, "... and %u more entries\n", ui32Count - ui32Shown);
    }
    return MP4ErrNone;
}

class CDescriptor;

// Common root of what a BoxList holds: boxes, or the children of a descriptor.
class CBoxListItem {
public:
    virtual ~CBoxListItem() = default;
};

class CBox : public CBoxListItem {
public:
    // A plain box, used to read a header before the factory knows the class.
    CBox();
    explicit CBox(uint32_t ui32Type, const uint8_t* pUserType = nullptr);
    ~CBox() override;
    CBox& operator=(const CBox&) = delete;

    virtual MP4Err Read(CStorage* pStorage);
    virtual MP4Err Write(CStorage* pStorage);
    virtual MP4Err Dump(int32_t i32Indent);
    virtual MP4Err CalculateSize();
    virtual MP4Err GetSize(uint64_t* pui64Size);

    MP4Err GetType(uint32_t* pui32Type) const;
    MP4Err GetRemainingSize(uint64_t* pui64Remaining) const;
    uint32_t Type() const { return m_ui32Type; }

    // Reads the header, refusing one whose size passes the ui64Available bytes
    // that the enclosing box (or the file) has left.
    MP4Err ReadHeader(CStorage* pStorage, uint64_t ui64Available);
    // Takes over size, type, remaining count and depth of a plain box whose
    // header has been read, as the upgrade constructor does: one object can
    // read box after box of its type (a known type has no user type).
    void TakeHeader(const CBox& plainBox);

    uint64_t m_ui64Size = 0;
    uint32_t m_ui32Type = 0;
    uint8_t* m_pUserType = nullptr;
    uint64_t m_ui64Remaining = 0;
    // Set when m_ui64Size holds the size read from a header (the whole box),
    // clear when CalculateSize computed it (without the largesize field).
    uint32_t m_bSizeFromHeader = 0;
    // Nesting level given by the factory: 1 for a top-level box.
    uint32_t m_ui32Depth = 0;

protected:
    // The upgrade constructor of every box class: takes over size, type and
    // remaining count of a plain box whose header has been read.
    CBox(const CBox& plainBox);

    // Bounded payload reads: every field is checked against m_ui64Remaining
    // first, so a box never reads past its own end.
    MP4Err RequirePayload(uint64_t ui64Bytes) const;
    MP4Err ReadPayloadUInt8(CStorage* pStorage, uint8_t* pValue);
    MP4Err ReadPayloadUInt16(CStorage* pStorage, uint16_t* pValue);
    MP4Err ReadPayloadUInt24(CStorage* pStorage, uint32_t* pValue);
    MP4Err ReadPayloadUInt32(CStorage* pStorage, uint32_t* pValue);
    MP4Err ReadPayloadUInt64(CStorage* pStorage, uint64_t* pValue);
    MP4Err ReadPayloadInt16(CStorage* pStorage, int16_t* pValue);
    MP4Err ReadPayloadInt32(CStorage* pStorage, int32_t* pValue);
    MP4Err ReadPayloadBytes(CStorage* pStorage, void* pBuffer, uint64_t ui64Count);
    MP4Err SkipPayload(CStorage* pStorage, uint64_t ui64Count);
    // What is left of the payload, whole, in a new buffer the caller frees
    // (null and 0 when nothing is left); more than one buffer can hold is
    // MP4ErrBadBoxSize.
    MP4Err ReadRestOfPayload(CStorage* pStorage, uint8_t** ppBytes, uint32_t* pui32Size);
};

class CFullBox : public CBox {
public:
    CFullBox(uint32_t ui32Type, uint8_t ui8Version, uint32_t ui32Flags);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    uint8_t m_ui8Version = 0;
    uint32_t m_ui32Flags = 0;

protected:
    explicit CFullBox(const CBox& plainBox);

    // A field that is 64 bits wide in version 1 of the box and 32 bits
    // otherwise (times and durations); version 0 writes the low half.
    MP4Err ReadPayloadVersioned(CStorage* pStorage, uint64_t* pui64Value);
    MP4Err WriteVersioned(CStorage* pStorage, uint64_t ui64Value);
};

// A box this library does not model, kept whole: its payload is held as
// read and written back byte for byte. The factory builds it where a plain
// box would lose what matters (the unknown children of "stsd": codecs the
// library does not model). It owns its bytes.
class CRawBox : public CBox {
public:
    // Takes over the header of a plain box, its user type included.
    explicit CRawBox(const CBox& plainBox);
    ~CRawBox() override;
    CRawBox(const CRawBox&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err CalculateSize() override;

    const uint8_t* Payload() const { return m_pPayload; }
    uint32_t PayloadSize() const { return m_ui32PayloadSize; }

private:
    uint8_t* m_pPayload = nullptr;
    uint32_t m_ui32PayloadSize = 0;
};

class BoxList;

class CContainerBox : public CBox {
public:
    // How a container behaves without a child list; the container classes
    // differ only in these points.
    enum EmptyRule { EmptyIsNotAvailable, EmptyIsInvalidState, EmptyIsHeaderOnly };

    struct Behaviour {
        bool bHonourIndex;      // FindChild takes the index-th match, not the first
        EmptyRule iFindEmpty;   // FindChild without children
        EmptyRule iWriteEmpty;  // Write (and CalculateSize) without children
        bool bDumpEmptyFails;   // Dump without children prints "{" and fails
    };

    CContainerBox(uint32_t ui32Type, const Behaviour& behaviour);
    ~CContainerBox() override;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    virtual MP4Err FindChild(uint32_t ui32Type, CBox** ppBox, uint32_t ui32Index);
    virtual MP4Err AddChild(CBox* pBox);

    // Prints "{", the children one level deeper, then "}" (containers whose
    // own fields come first call it after printing them).
    MP4Err DumpChildren(int32_t i32Indent);

    BoxList* m_pChildren = nullptr;

protected:
    CContainerBox(const CBox& plainBox, const Behaviour& behaviour);
    Behaviour m_behaviour;
};

struct BoxListNode {
    uint32_t ui32Position = 0;
    CBoxListItem* pItem = nullptr;
    BoxListNode* pNext = nullptr;
};

class BoxList {
public:
    explicit BoxList(CBox* pOwner = nullptr);
    explicit BoxList(CDescriptor* pOwner);
    ~BoxList();
    BoxList(const BoxList&) = delete;
    BoxList& operator=(const BoxList&) = delete;

    MP4Err Append(CBoxListItem* pItem);
    // Puts the item at the 1-based position (Count() + 1 appends); the items
    // from there on move one place on. The list owns it on success.
    MP4Err InsertAt(uint32_t ui32Position, CBoxListItem* pItem);
    MP4Err GetAt(uint32_t ui32Position, CBoxListItem** ppItem);
    MP4Err GetBoxAt(uint32_t ui32Position, CBox** ppBox);
    MP4Err FindBox(uint32_t ui32Type, CBox** ppBox, uint32_t ui32Index);
    MP4Err ReadAll(CStorage* pStorage, uint64_t* pui64Count);
    MP4Err WriteAll(CStorage* pStorage);
    MP4Err DumpAll(int32_t i32Indent);
    MP4Err CalculateAll(uint64_t* pui64Total);
    uint32_t Count() const { return m_ui32Count; }

    // Descriptor children (descriptors/Descriptor.cpp).
    MP4Err FindByTag(uint32_t ui32Tag, CDescriptor** ppDescriptor, uint32_t ui32Occurrence);
    MP4Err ReadChildren(CStorage* pStorage, uint32_t* pui32Remaining);
    MP4Err TotalSize(uint32_t* pui32Total);
    MP4Err WriteAllToBuffer(uint8_t** ppBuffer, uint32_t* pui32Room);
    MP4Err DumpDescriptors(int32_t i32Indent);
    MP4Err ExtractByTagRange(BoxList** ppList, int32_t i32LowestTag, int32_t i32HighestTag);
    MP4Err AppendNode(BoxListNode* pNode);
    MP4Err RemoveAt(uint32_t ui32Position, BoxListNode** ppNode);
    // Puts pItem where the item at the position stands and destroys that one.
    MP4Err ReplaceAt(uint32_t ui32Position, CBoxListItem* pItem);
    // Puts pBox in place of the first box of the type (destroying that one),
    // or appends it when there is none; a null pBox removes that box.
    MP4Err SetBox(uint32_t ui32Type, CBox* pBox);

    CBox* m_pOwnerBox = nullptr;
    CDescriptor* m_pOwnerDescriptor = nullptr;

private:
    void Renumber();
    static MP4Err WriteDescriptor(CBoxListItem* pItem, CStorage* pStorage);

    BoxListNode* m_pHead = nullptr;
    BoxListNode* m_pTail = nullptr;
    BoxListNode* m_pCursor = nullptr;
    uint32_t m_ui32Count = 0;
};

class CBoxFactory {
public:
    // Reads one whole box. ui64Available is what the enclosing box (or the
    // file) has left, ui32Depth the nesting level the new box will have.
    static MP4Err CreateBox(CStorage* pStorage, uint32_t ui32ParentType, CBox** ppBox,
                            uint32_t* pui32Type, uint64_t ui64Available = UINT64_MAX,
                            uint32_t ui32Depth = 1);
    // Reads one top-level box of a file of which ui64Available bytes are
    // left. A box whose header claims more (a cut-off download) is taken up
    // to the end of the file and *pui64Claimed tells its claimed size (0 for
    // a whole box); a cut-off movie box is MP4ErrBadBoxSize.
    static MP4Err CreateTopLevelBox(CStorage* pStorage, CBox** ppBox, uint32_t* pui32Type,
                                    uint64_t ui64Available, uint64_t* pui64Claimed);
    // Whether CreateBox reads more of a box of the type inside
    // ui32ParentType than its header (a class reads the payload, or the type
    // is refused there). A reader that walks the children of a box itself
    // skips the others with the same result.
    static bool ReadsPayload(uint32_t ui32Type, uint32_t ui32ParentType);
};

// Boxes as bytes, header included. SerializeBox sizes the box, writes
// *pui32Size first and the bytes into the buffer when they fit
// (MP4ErrBufferTooSmall otherwise; a null buffer only asks the size).
// ParseBox reads exactly one box of the bytes as the factory would inside a
// box of ui32ParentType, at nesting level ui32Depth; bytes that are not one
// whole box are MP4ErrBadBoxSize, a type other than ui32ExpectedType (when
// not 0) MP4ErrInvalidStructure. The caller owns the box.
MP4Err SerializeBox(CBox* pBox, uint32_t ui32BufferSize, uint32_t* pui32Size, uint8_t* pBuffer);
MP4Err ParseBox(const uint8_t* pBytes, uint32_t ui32Size, uint32_t ui32ParentType,
                uint32_t ui32ExpectedType, uint32_t ui32Depth, CBox** ppBox);

// Creates a box of class T and hands it to its new owner: a box list or a
// container. On any failure the new box is destroyed, so nothing is left
// half-added; *ppBox, when given, points at the box the owner now holds.
template <typename T>
MP4Err AppendNewBox(BoxList* pList, T** ppBox = nullptr)
{
    T* pBox = new (std::nothrow) T();
    if (pBox == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pList->Append(pBox);
    if (err != MP4ErrNone) {
        delete pBox;
        return err;
    }
    if (ppBox != nullptr) {
        *ppBox = pBox;
    }
    return MP4ErrNone;
}

template <typename T>
MP4Err AddNewChild(CContainerBox* pParent, T** ppBox = nullptr)
{
    T* pBox = new (std::nothrow) T();
    if (pBox == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = pParent->AddChild(pBox);
    if (err != MP4ErrNone) {
        delete pBox;
        return err;
    }
    if (ppBox != nullptr) {
        *ppBox = pBox;
    }
    return MP4ErrNone;
}

#endif
