#include "IndexedList.h"

#include <new>

CIndexedList::CIndexedList(uint32_t ui32BlockCapacity)
    : m_ui32BlockCapacity(ui32BlockCapacity == 0 ? 1 : ui32BlockCapacity)
{
}

CIndexedList::~CIndexedList() { (void)Clear(); }

MP4Err CIndexedList::Append(CListItem* pItem)
{
    if (pItem == nullptr) {
        return MP4ErrInvalidParameter;
    }
    if (m_ui32Count == UINT32_MAX) {
        return MP4ErrOutOfMemory;
    }
    if (m_ui32Count % m_ui32BlockCapacity == 0) {
        CIndexedListBlock* pBlock = new (std::nothrow) CIndexedListBlock();
        if (pBlock == nullptr) {
            return MP4ErrOutOfMemory;
        }
        pBlock->m_ppItems = new (std::nothrow) CListItem*[m_ui32BlockCapacity]();
        if (pBlock->m_ppItems == nullptr) {
            delete pBlock;
            return MP4ErrOutOfMemory;
        }
        pBlock->m_ui32FirstPosition = m_ui32Count + 1;
        if (m_pLast == nullptr) {
            m_pFirst = pBlock;
        } else {
            m_pLast->m_pNext = pBlock;
        }
        m_pLast = pBlock;
    }
    ++m_ui32Count;
    m_pLast->m_ppItems[m_ui32Count - m_pLast->m_ui32FirstPosition] = pItem;
    return MP4ErrNone;
}

MP4Err CIndexedList::GetAt(uint32_t ui32Position, CListItem** ppItem)
{
    if (ui32Position == 0) {
        return MP4ErrInvalidIndex;
    }
    if (ui32Position > m_ui32Count) {
        return MP4ErrNotAvailable;
    }
    CIndexedListBlock* pBlock = m_pCursor;
    if (pBlock == nullptr || pBlock->m_ui32FirstPosition > ui32Position) {
        pBlock = m_pFirst;
    }
    while (pBlock != nullptr &&
           uint64_t(ui32Position) >= uint64_t(pBlock->m_ui32FirstPosition) + m_ui32BlockCapacity) {
        pBlock = pBlock->m_pNext;
        m_pCursor = pBlock;
    }
    if (pBlock == nullptr || ui32Position < pBlock->m_ui32FirstPosition) {
        return MP4ErrInvalidState;
    }
    m_pCursor = pBlock;
    *ppItem = pBlock->m_ppItems[ui32Position - pBlock->m_ui32FirstPosition];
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
        uint32_t ui32InBlock = m_ui32Count < m_ui32BlockCapacity ? m_ui32Count : m_ui32BlockCapacity;
        for (uint32_t i = 0; i < ui32InBlock; ++i) {
            delete pBlock->m_ppItems[i];
            pBlock->m_ppItems[i] = nullptr;
        }
        m_ui32Count -= ui32InBlock;
        delete[] pBlock->m_ppItems;
        delete pBlock;
        pBlock = pNext;
    }
    m_pFirst = nullptr;
    m_pLast = nullptr;
    m_pCursor = nullptr;
    if (m_ui32Count != 0) {
        m_ui32Count = 0;
        return MP4ErrInvalidState;
    }
    return MP4ErrNone;
}
