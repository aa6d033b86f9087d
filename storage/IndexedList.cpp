#include "IndexedList.h"

#include <string.h>

CIndexedList::CIndexedList(uint32_t ui32BlockCapacity)
    : m_ui32BlockCapacity(ui32BlockCapacity == 0 ? 1 : ui32BlockCapacity)
{
}

CIndexedList::~CIndexedList()
{
    (void)Clear();
    delete[] m_ppBlocks;
}

// A new last block, which receives position count + 1.
MP4Err CIndexedList::AddBlock()
{
    if (m_ui32Blocks == m_ui32BlockRoom) {
        uint32_t ui32Room = m_ui32BlockRoom == 0 ? 16 : m_ui32BlockRoom * 2;
        CIndexedListBlock** ppBlocks = new (std::nothrow) CIndexedListBlock*[ui32Room];
        if (ppBlocks == nullptr) {
            return MP4ErrOutOfMemory;
        }
        if (m_ui32Blocks > 0) {
            memcpy(ppBlocks, m_ppBlocks, sizeof(*ppBlocks) * m_ui32Blocks);
        }
        delete[] m_ppBlocks;
        m_ppBlocks = ppBlocks;
        m_ui32BlockRoom = ui32Room;
    }
    CIndexedListBlock* pBlock = new (std::nothrow) CIndexedListBlock();
    if (pBlock == nullptr) {
        return MP4ErrOutOfMemory;
    }
    pBlock->m_ui32FirstPosition = m_ui32Count + 1;
    if (m_pLast == nullptr) {
        m_pFirst = pBlock;
    } else {
        m_pLast->m_pNext = pBlock;
    }
    m_pLast = pBlock;
    m_ppBlocks[m_ui32Blocks++] = pBlock;
    return MP4ErrNone;
}

MP4Err CIndexedList::Append(CListItem* pItem)
{
    if (pItem == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_ui32Count == UINT32_MAX) {
        return MP4ErrOutOfMemory;
    }
    if (NeedsBlock()) {
        MP4Err err = AddBlock();
        if (err != MP4ErrNone) {
            return err;
        }
    }
    MP4Err err = EnsurePointers(m_pLast);
    if (err != MP4ErrNone) {
        return err;
    }
    ++m_ui32Count;
    m_pLast->m_ppItems[m_ui32Count - m_pLast->m_ui32FirstPosition] = pItem;
    return MP4ErrNone;
}

// An element built in its slot of the last block (ReserveSlot made room).
// Its position gives its address, unless the list item inside it does not
// start the object; then, as for heap elements, the block keeps pointers.
MP4Err CIndexedList::AppendPlaced(CListItem* pItem, void* pSlot)
{
    if (static_cast<void*>(pItem) != pSlot || m_pLast->m_ppItems != nullptr) {
        MP4Err err = EnsurePointers(m_pLast);
        if (err != MP4ErrNone) {
            pItem->~CListItem();
            return err;
        }
        m_pLast->m_ppItems[m_ui32Count + 1 - m_pLast->m_ui32FirstPosition] = pItem;
    }
    ++m_ui32Count;
    return MP4ErrNone;
}

// The pointer array of a block, made when the first element arrives that its
// position alone does not find; the elements already in the block's slots
// get their pointers then.
MP4Err CIndexedList::EnsurePointers(CIndexedListBlock* pBlock)
{
    if (pBlock->m_ppItems != nullptr) {
        return MP4ErrNone;
    }
    pBlock->m_ppItems = new (std::nothrow) CListItem*[m_ui32BlockCapacity]();
    if (pBlock->m_ppItems == nullptr) {
        return MP4ErrOutOfMemory;
    }
    for (uint32_t i = 0; pBlock->m_ui32FirstPosition + i <= m_ui32Count; ++i) {
        pBlock->m_ppItems[i] = SlotItem(pBlock, i);
    }
    return MP4ErrNone;
}

CListItem* CIndexedList::SlotItem(const CIndexedListBlock* pBlock, uint32_t ui32Index) const
{
    return reinterpret_cast<CListItem*>(pBlock->m_pSlab + size_t(m_ui32SlotSize) * ui32Index);
}

CListItem* CIndexedList::ItemAt(const CIndexedListBlock* pBlock, uint32_t ui32Index) const
{
    return pBlock->m_ppItems != nullptr ? pBlock->m_ppItems[ui32Index]
                                        : SlotItem(pBlock, ui32Index);
}

MP4Err CIndexedList::ReserveSlot(size_t nSize, size_t nAlignment, void** ppSlot)
{
    *ppSlot = nullptr;
    if (m_ui32SlotSize == 0) {
        // Slots keep every element aligned as its class needs, within what
        // the allocator guarantees for the block memory.
        if (nAlignment > alignof(max_align_t) || nSize > 1024) {
            return MP4ErrNone;
        }
        m_ui32SlotSize = uint32_t((nSize + nAlignment - 1) / nAlignment * nAlignment);
    }
    if (nSize > m_ui32SlotSize || m_ui32SlotSize % nAlignment != 0 || m_ui32Count == UINT32_MAX) {
        return MP4ErrNone;
    }
    if (NeedsBlock()) {
        MP4Err err = AddBlock();
        if (err != MP4ErrNone) {
            return err;
        }
    }
    if (m_pLast->m_pSlab == nullptr) {
        // A block that already holds heap elements keeps taking them: its
        // elements before this one have no slots.
        if (m_pLast->m_ui32FirstPosition <= m_ui32Count) {
            return MP4ErrNone;
        }
        m_pLast->m_pSlab =
            new (std::nothrow) unsigned char[size_t(m_ui32SlotSize) * m_ui32BlockCapacity];
        if (m_pLast->m_pSlab == nullptr) {
            // The element goes to the heap instead.
            return MP4ErrNone;
        }
    }
    *ppSlot = m_pLast->m_pSlab +
              size_t(m_ui32SlotSize) * (m_ui32Count + 1 - m_pLast->m_ui32FirstPosition);
    return MP4ErrNone;
}

bool CIndexedList::InSlab(const CIndexedListBlock* pBlock, const CListItem* pItem) const
{
    const unsigned char* pByte = reinterpret_cast<const unsigned char*>(pItem);
    return pBlock->m_pSlab != nullptr && pByte >= pBlock->m_pSlab &&
           pByte < pBlock->m_pSlab + size_t(m_ui32SlotSize) * m_ui32BlockCapacity;
}

MP4Err CIndexedList::GetAt(uint32_t ui32Position, CListItem** ppItem)
{
    if (ui32Position == 0) {
        return MP4ErrInvalidIndex;
    }
    if (ui32Position > m_ui32Count) {
        return MP4ErrNotAvailable;
    }
    // Every block but the last is full, so the position tells its block.
    uint32_t ui32Block = (ui32Position - 1) / m_ui32BlockCapacity;
    if (ui32Block >= m_ui32Blocks) {
        return MP4ErrInvalidState;
    }
    CIndexedListBlock* pBlock = m_ppBlocks[ui32Block];
    if (ui32Position < pBlock->m_ui32FirstPosition ||
        ui32Position - pBlock->m_ui32FirstPosition >= m_ui32BlockCapacity) {
        return MP4ErrInvalidState;
    }
    m_pCursor = pBlock;
    *ppItem = ItemAt(pBlock, ui32Position - pBlock->m_ui32FirstPosition);
    return MP4ErrNone;
}

MP4Err CIndexedList::GetCount(uint32_t* pui32Count) const
{
    *pui32Count = m_ui32Count;
    return MP4ErrNone;
}

MP4Err CIndexedList::Clear()
{
    CIndexedListBlock* pBlock = m_pFirst;
    while (pBlock != nullptr) {
        CIndexedListBlock* pNext = pBlock->m_pNext;
        uint32_t ui32InBlock =
            m_ui32Count < m_ui32BlockCapacity ? m_ui32Count : m_ui32BlockCapacity;
        for (uint32_t i = 0; i < ui32InBlock; ++i) {
            CListItem* pItem = ItemAt(pBlock, i);
            if (pItem != nullptr && InSlab(pBlock, pItem)) {
                pItem->~CListItem();
            } else {
                delete pItem;
            }
            if (pBlock->m_ppItems != nullptr) {
                pBlock->m_ppItems[i] = nullptr;
            }
        }
        m_ui32Count -= ui32InBlock;
        delete[] pBlock->m_ppItems;
        delete[] pBlock->m_pSlab;
        delete pBlock;
        pBlock = pNext;
    }
    m_pFirst = nullptr;
    m_pLast = nullptr;
    m_pCursor = nullptr;
    m_ui32Blocks = 0;
    m_ui32SlotSize = 0;
    if (m_ui32Count != 0) {
        m_ui32Count = 0;
        return MP4ErrInvalidState;
    }
    return MP4ErrNone;
}
