// CIndexedList: the growable table in which boxes keep their entries. It owns
// its elements (CListItem, destroyed through the virtual destructor), addresses
// them by 1-based position and never removes single elements.
#ifndef MP4KIT_INDEXEDLIST_H
#define MP4KIT_INDEXEDLIST_H

#include <stddef.h>

#include <new>
#include <type_traits>
#include <utility>

#include "../interface/Mp4Types.h"

class CListItem {
public:
    virtual ~CListItem() = default;
};

class CIndexedListBlock : public CListItem {
public:
    uint32_t m_ui32FirstPosition = 0;
    // The elements of the block by index; made only when an element arrives
    // that its slot does not hold (a heap element, through Append).
    CListItem** m_ppItems = nullptr;
    CIndexedListBlock* m_pNext = nullptr;
    // Room for the elements that Emplace builds in place, one slot per
    // position of the block; null until the first one arrives.
    unsigned char* m_pSlab = nullptr;
};

class CIndexedList {
public:
    explicit CIndexedList(uint32_t ui32BlockCapacity = 100);
    ~CIndexedList();
    CIndexedList(const CIndexedList&) = delete;
    CIndexedList& operator=(const CIndexedList&) = delete;

    MP4Err Append(CListItem* pItem);
    MP4Err GetAt(uint32_t ui32Position, CListItem** ppItem);
    MP4Err GetCount(uint32_t* pui32Count) const;
    uint32_t Count() const { return m_ui32Count; }
    MP4Err Clear();

    // Builds a new element at position count + 1, as Append of a new T would,
    // but inside the list's own block memory: tables of a hundred thousand
    // entries then cost two allocations per block instead of one per entry.
    template <class T, class... Args>
    MP4Err Emplace(Args&&... args)
    {
        static_assert(std::is_base_of<CListItem, T>::value, "elements are list items");
        void* pSlot = nullptr;
        MP4Err err = ReserveSlot(sizeof(T), alignof(T), &pSlot);
        if (err != MP4ErrNone) {
            return err;
        }
        if (pSlot == nullptr) {
            // An element larger than the list's slots lives on the heap.
            T* pItem = new (std::nothrow) T(std::forward<Args>(args)...);
            if (pItem == nullptr) {
                return MP4ErrOutOfMemory;
            }
            err = Append(pItem);
            if (err != MP4ErrNone) {
                delete pItem;
            }
            return err;
        }
        return AppendPlaced(new (pSlot) T(std::forward<Args>(args)...), pSlot);
    }

    // Typed access for tables whose entries are all of one class.
    template <class T>
    MP4Err GetAs(uint32_t ui32Position, T** ppItem)
    {
        CListItem* pItem = nullptr;
        MP4Err err = GetAt(ui32Position, &pItem);
        *ppItem = static_cast<T*>(pItem);
        return err;
    }

private:
    // The slot in block memory for the next element, or null when an element
    // of that size does not fit the list's slots.
    MP4Err ReserveSlot(size_t nSize, size_t nAlignment, void** ppSlot);
    // The last block is full (or there is none); a block that Emplace added
    // for its slot already waits for position count + 1.
    bool NeedsBlock() const
    {
        return m_pLast == nullptr ||
               m_ui32Count + 1 - m_pLast->m_ui32FirstPosition >= m_ui32BlockCapacity;
    }
    MP4Err AddBlock();
    MP4Err AppendPlaced(CListItem* pItem, void* pSlot);
    MP4Err EnsurePointers(CIndexedListBlock* pBlock);
    CListItem* SlotItem(const CIndexedListBlock* pBlock, uint32_t ui32Index) const;
    CListItem* ItemAt(const CIndexedListBlock* pBlock, uint32_t ui32Index) const;
    bool InSlab(const CIndexedListBlock* pBlock, const CListItem* pItem) const;

    uint32_t m_ui32Count = 0;
    uint32_t m_ui32BlockCapacity;
    CIndexedListBlock* m_pFirst = nullptr;
    CIndexedListBlock* m_pLast = nullptr;
    CIndexedListBlock* m_pCursor = nullptr;
    // Every block in order, so that a position finds its block at once.
    CIndexedListBlock** m_ppBlocks = nullptr;
    uint32_t m_ui32Blocks = 0;
    uint32_t m_ui32BlockRoom = 0;
    // Size of the slots of the block memory, fixed by the first Emplace.
    uint32_t m_ui32SlotSize = 0;
};

#endif
