// CIndexedList: the growable table in which boxes keep their entries. It owns
// its elements (CListItem, destroyed through the virtual destructor), addresses
// them by 1-based position and never removes single elements.
#ifndef MP4KIT_INDEXEDLIST_H
#define MP4KIT_INDEXEDLIST_H

#include "../interface/Mp4Types.h"

class CListItem {
public:
    virtual ~CListItem() = default;
};

class CIndexedListBlock : public CListItem {
public:
    uint32_t m_ui32FirstPosition = 0;
    CListItem** m_ppItems = nullptr;
    CIndexedListBlock* m_pNext = nullptr;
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
    uint32_t m_ui32Count = 0;
    uint32_t m_ui32BlockCapacity;
    CIndexedListBlock* m_pFirst = nullptr;
    CIndexedListBlock* m_pLast = nullptr;
    CIndexedListBlock* m_pCursor = nullptr;
};

#endif
