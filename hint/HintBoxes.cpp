/*
 * Reads, sizes, writes and prints the MP4 boxes that describe an RTP hint track: its sample entry
 * with the timing children, and the SDP text of the movie or the track. Boxes come either from
 * storage, through Read, or from setters and adders that create a missing child on first use. The
 * sample entry holds its children in three typed slots, while the info box keeps a list and looks
 * its text boxes up by type. CalculateSize counts what Write puts out, so the two must change
 * together, and sizes have to be recalculated after a value, child or text is added.
 */
#include "HintBoxes.h"

#include <stdio.h>
#include <string.h>

#include <new>

namespace {

// Two boxes share this type: the sample entry in "stsd" and the movie's text box in "hnti". Only
// the container tells them apart.
const uint32_t kRtp = Mp4FourCC("rtp ");
// Serves both as the type of the track's text box and as the description format inside the movie's
// "rtp " box.
const uint32_t kSdp = Mp4FourCC("sdp ");
const uint32_t kTims = Mp4FourCC("tims");
const uint32_t kTsro = Mp4FourCC("tsro");
const uint32_t kSnro = Mp4FourCC("snro");

// Creates the child on first use, then stores the value.
template <class T, class V>
MP4Err SetChildValue(T** ppChild, V value)
{
    // The slot keeps a child that is already there, so setting a value twice changes the one box
    // and cannot produce a duplicate that KeepChild would refuse when the file is read back.
    if (*ppChild == nullptr) {
        *ppChild = new (std::nothrow) T();
        if (*ppChild == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    return (*ppChild)->SetValue(value);
}

template <class T, class V>
MP4Err GetChildValue(T* pChild, V* pValue)
{
    // An absent box is reported, not replaced by a default, and the output stays untouched.
    // Callers can thus tell a missing offset from a stored offset of 0.
    if (pChild == nullptr) {
        return MP4ErrNotAvailable;
    }
    return pChild->GetValue(pValue);
}

// Keeps a child the factory built for the slot's type; a second one of the
// same type is refused.
template <class T>
MP4Err KeepChild(T** ppSlot, CBox* pChild)
{
    // Takes ownership of the child on both paths: the first one stays in the slot, a duplicate is
    // deleted here. The caller must not touch the pointer again, even after an error.
    if (*ppSlot != nullptr) {
        delete pChild;
        return MP4ErrInvalidStructure;
    }
    *ppSlot = static_cast<T*>(pChild);
    return MP4ErrNone;
}

// Adds the child's size after its own CalculateSize.
MP4Err AddChildSize(CBox* pChild, uint64_t* pui64Size)
{
    // An empty slot adds nothing, which lets the caller pass the optional children without
    // checking them.
    if (pChild == nullptr) {
        return MP4ErrNone;
    }
    uint64_t ui64Child = 0;
    // The child's stored size may be out of date, so it is recalculated before GetSize takes it.
    MP4_RETURN_IF_FAILED(pChild->CalculateSize());
    MP4_RETURN_IF_FAILED(pChild->GetSize(&ui64Child));
    *pui64Size += ui64Child;
    return MP4ErrNone;
}

}  // namespace

// ---------------------------------------------------------------------------
// "tims", "tsro", "snro": header, then the 32-bit value and nothing else.

CHintEntryValueBox::CHintEntryValueBox(uint32_t ui32Type, const char* pszLabel)
    : CBox(ui32Type), m_pszLabel(pszLabel)
{
    // 8 bytes of box header and 4 of value, so that a new box has its right size even before
    // CalculateSize runs.
    m_ui64Size = 12;
}

// The size stays the one copied from the plain box, which Read needs for its length check. The
// label is kept as a pointer, not copied, so it must outlive the box; the string literals passed
// below do.
CHintEntryValueBox::CHintEntryValueBox(const CBox& plainBox, const char* pszLabel)
    : CBox(plainBox), m_pszLabel(pszLabel)
{
}

MP4Err CHintEntryValueBox::Read(CStorage* pStorage)
{
    // The value is the whole payload: a box of another length is malformed.
    if (m_ui64Remaining != 4) {
        return MP4ErrBadBoxSize;
    }
    // The signed boxes hold the same 32 bits; only their reading differs.
    return ReadPayloadUInt32(pStorage, &m_ui32Value);
}

MP4Err CHintEntryValueBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    return pStorage->WriteUInt32(m_ui32Value);
}

MP4Err CHintEntryValueBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    m_ui64Size += 4;
    return MP4ErrNone;
}

MP4Err CHintEntryValueBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    // Printed as signed for the sake of the two offset boxes: a stored 0xFFFFFFFF shows as -1.
    DumpLine(i32Indent, "%s = %d\n", m_pszLabel, int32_t(m_ui32Value));
    return MP4ErrNone;
}

CTimeScaleEntryBox::CTimeScaleEntryBox() : CHintEntryValueBox(kTims, "Time scale") {}
CTimeScaleEntryBox::CTimeScaleEntryBox(const CBox& plainBox)
    : CHintEntryValueBox(plainBox, "Time scale")
{
}

MP4Err CTimeScaleEntryBox::GetValue(uint32_t* pui32Value)
{
    *pui32Value = m_ui32Value;
    return MP4ErrNone;
}

MP4Err CTimeScaleEntryBox::SetValue(uint32_t ui32Value)
{
    m_ui32Value = ui32Value;
    return MP4ErrNone;
}

CTimeOffsetBox::CTimeOffsetBox() : CHintEntryValueBox(kTsro, "Time offset") {}
CTimeOffsetBox::CTimeOffsetBox(const CBox& plainBox) : CHintEntryValueBox(plainBox, "Time offset")
{
}

MP4Err CTimeOffsetBox::GetValue(int32_t* pi32Value)
{
    *pi32Value = int32_t(m_ui32Value);
    return MP4ErrNone;
}

MP4Err CTimeOffsetBox::SetValue(int32_t i32Value)
{
    // The cast keeps the bit pattern, and GetValue casts it back: -160 is stored as 0xFFFFFF60 and
    // comes out as -160 again.
    m_ui32Value = uint32_t(i32Value);
    return MP4ErrNone;
}

// The sequence offset prints with the label of the time offset.
CSequenceOffsetBox::CSequenceOffsetBox() : CHintEntryValueBox(kSnro, "Time offset") {}
CSequenceOffsetBox::CSequenceOffsetBox(const CBox& plainBox)
    : CHintEntryValueBox(plainBox, "Time offset")
{
}

MP4Err CSequenceOffsetBox::GetValue(int32_t* pi32Value)
{
    *pi32Value = int32_t(m_ui32Value);
    return MP4ErrNone;
}

MP4Err CSequenceOffsetBox::SetValue(int32_t i32Value)
{
    m_ui32Value = uint32_t(i32Value);
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "rtp " in "stsd": the sample entry fields (6 reserved bytes, data reference
// index), hint track version (16), highest compatible version (16), maximum
// packet size (32), then "tims" (mandatory), "tsro" and "snro" (optional).

CRtpHintSampleEntry::CRtpHintSampleEntry() : CSampleEntry(kRtp) {}
CRtpHintSampleEntry::CRtpHintSampleEntry(const CBox& plainBox) : CSampleEntry(plainBox) {}

// The entry owns its three children; deleting an empty slot does nothing.
CRtpHintSampleEntry::~CRtpHintSampleEntry()
{
    delete m_pTimeScale;
    delete m_pTimeOffset;
    delete m_pSequenceOffset;
}

MP4Err CRtpHintSampleEntry::Read(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CSampleEntry::Read(pStorage));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16HintTrackVersion));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt16(pStorage, &m_ui16HighestCompatibleVersion));
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32MaxPacketSize));
    // The mandatory "tims" cannot follow when the payload ends with the fixed fields.
    if (m_ui64Remaining == 0) {
        return MP4ErrInvalidStructure;
    }
    while (m_ui64Remaining > 0) {
        // Too few bytes for a header: padding, as inside any container.
        if (m_ui64Remaining < 8) {
            // Padding is consumed so that the storage stands at the end of this entry for whatever
            // is read next. An entry with nothing but padding here still fails the check for
            // "tims" at the end.
            MP4_RETURN_IF_FAILED(SkipPayload(pStorage, m_ui64Remaining));
            break;
        }
        // Checked before the child is built, as the child sits one level deeper. The limit bounds
        // the recursion that nested boxes in a file can cause.
        if (m_ui32Depth >= kMaxBoxDepth) {
            return MP4ErrInvalidStructure;
        }
        CBox* pChild = nullptr;
        uint32_t ui32Type = 0;
        MP4_RETURN_IF_FAILED(CBoxFactory::CreateBox(pStorage, kRtp, &pChild, &ui32Type,
                                                    m_ui64Remaining, m_ui32Depth + 1));
        uint64_t ui64Size = 0;
        // The size must be taken before AdoptChild, which may delete the child, and it is still
        // needed afterwards to count down the remaining bytes.
        MP4Err err = pChild->GetSize(&ui64Size);
        // A child that claims more than the entry has left would make the unsigned subtraction
        // below wrap around to a huge count and keep the loop running past the entry's end.
        if (err == MP4ErrNone && ui64Size > m_ui64Remaining) {
            err = MP4ErrBadBoxSize;
        }
        if (err != MP4ErrNone) {
            delete pChild;
            return err;
        }
        // No delete on failure here, unlike above: AdoptChild has already stored or deleted the
        // child.
        MP4_RETURN_IF_FAILED(AdoptChild(pChild, ui32Type));
        m_ui64Remaining -= ui64Size;
    }
    // "tims" may stand anywhere among the children, so its absence is only certain after the loop.
    return m_pTimeScale == nullptr ? MP4ErrInvalidStructure : MP4ErrNone;
}

MP4Err CRtpHintSampleEntry::AdoptChild(CBox* pChild, uint32_t ui32Type)
{
    // The factory's type: 0 for a box it kept plain.
    switch (ui32Type) {
        case kTims:
            return KeepChild(&m_pTimeScale, pChild);
        case kTsro:
            return KeepChild(&m_pTimeOffset, pChild);
        case kSnro:
            return KeepChild(&m_pSequenceOffset, pChild);
        default:
            // Children this entry has no field for are passed over.
            delete pChild;
            return MP4ErrNone;
    }
}

MP4Err CRtpHintSampleEntry::Write(CStorage* pStorage)
{
    // Checked before the first byte, so that a refused entry leaves nothing
    // half-written behind.
    if (m_pTimeScale == nullptr) {
        return MP4ErrInvalidStructure;
    }
    // The children go out in the fixed order "tims", "tsro", "snro", whatever their order was when
    // read. Boxes that AdoptChild passed over and padding are not written back, so the size of an
    // entry that was read must be recalculated before it is written.
    MP4_RETURN_IF_FAILED(CSampleEntry::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16HintTrackVersion));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt16(m_ui16HighestCompatibleVersion));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32MaxPacketSize));
    MP4_RETURN_IF_FAILED(m_pTimeScale->Write(pStorage));
    if (m_pTimeOffset != nullptr) {
        MP4_RETURN_IF_FAILED(m_pTimeOffset->Write(pStorage));
    }
    if (m_pSequenceOffset != nullptr) {
        MP4_RETURN_IF_FAILED(m_pSequenceOffset->Write(pStorage));
    }
    return MP4ErrNone;
}

MP4Err CRtpHintSampleEntry::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CSampleEntry::CalculateSize());
    // Two 16-bit versions and the 32-bit packet size. With "tims" alone, at 12 bytes, the entry
    // comes to 20 bytes more than the base class counts; with all three children it is 44 more.
    m_ui64Size += 8;
    MP4_RETURN_IF_FAILED(AddChildSize(m_pTimeScale, &m_ui64Size));
    MP4_RETURN_IF_FAILED(AddChildSize(m_pTimeOffset, &m_ui64Size));
    return AddChildSize(m_pSequenceOffset, &m_ui64Size);
}

MP4Err CRtpHintSampleEntry::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CSampleEntry::Dump(i32Indent));
    DumpLine(i32Indent,
             "Hint track version = %d, Highest compatible version = %d Max packet size = %d\n",
             int(m_ui16HintTrackVersion), int(m_ui16HighestCompatibleVersion),
             int32_t(m_ui32MaxPacketSize));
    CBox* apChildren[3] = {m_pTimeScale, m_pTimeOffset, m_pSequenceOffset};
    for (CBox* pChild : apChildren) {
        if (pChild != nullptr) {
            MP4_RETURN_IF_FAILED(pChild->Dump(i32Indent + 1));
        }
    }
    return MP4ErrNone;
}

MP4Err CRtpHintSampleEntry::SetMaxPacketSize(uint32_t ui32MaxPacketSize)
{
    m_ui32MaxPacketSize = ui32MaxPacketSize;
    return MP4ErrNone;
}

MP4Err CRtpHintSampleEntry::GetMaxPacketSize(uint32_t* pui32MaxPacketSize)
{
    *pui32MaxPacketSize = m_ui32MaxPacketSize;
    return MP4ErrNone;
}

MP4Err CRtpHintSampleEntry::SetTimeScale(uint32_t ui32TimeScale)
{
    return SetChildValue(&m_pTimeScale, ui32TimeScale);
}

MP4Err CRtpHintSampleEntry::GetTimeScale(uint32_t* pui32TimeScale)
{
    return GetChildValue(m_pTimeScale, pui32TimeScale);
}

MP4Err CRtpHintSampleEntry::SetTimeStampOffset(int32_t i32Offset)
{
    return SetChildValue(&m_pTimeOffset, i32Offset);
}

MP4Err CRtpHintSampleEntry::GetTimeStampOffset(int32_t* pi32Offset)
{
    return GetChildValue(m_pTimeOffset, pi32Offset);
}

MP4Err CRtpHintSampleEntry::SetSequenceNumberOffset(int32_t i32Offset)
{
    return SetChildValue(&m_pSequenceOffset, i32Offset);
}

MP4Err CRtpHintSampleEntry::GetSequenceNumberOffset(int32_t* pi32Offset)
{
    return GetChildValue(m_pSequenceOffset, pi32Offset);
}

CRtpHintSampleEntry* AsRtpHintSampleEntry(CSampleEntry* pEntry)
{
    // Null when the entry is null or of another kind, so callers have to check the result.
    return dynamic_cast<CRtpHintSampleEntry*>(pEntry);
}

// ---------------------------------------------------------------------------
// SDP text boxes: the text fills the payload (after the description format in
// "rtp "), without terminator and without length field.

CSdpTextBox::CSdpTextBox(uint32_t ui32Type) : CBox(ui32Type) {}
CSdpTextBox::CSdpTextBox(const CBox& plainBox) : CBox(plainBox) {}
CSdpTextBox::~CSdpTextBox()
{
    delete[] m_pszSdpText;
}

MP4Err CSdpTextBox::ReadText(CStorage* pStorage)
{
    // The length field holds 32 bits; a longer payload would be cut short by the cast below.
    if (m_ui64Remaining > 0xFFFFFFFFu) {
        return MP4ErrBadBoxSize;
    }
    uint32_t ui32Length = uint32_t(m_ui64Remaining);
    // An empty payload allocates nothing. A freshly built box then has no text at all, and GetText
    // answers MP4ErrNotAvailable, not an empty string.
    if (ui32Length == 0) {
        return MP4ErrNone;
    }
    // Widened before the addition: with a length of 0xFFFFFFFF, a 32-bit sum would wrap to 0 and
    // leave no room for the text.
    char* pszText = new (std::nothrow) char[uint64_t(ui32Length) + 1];
    if (pszText == nullptr) {
        return MP4ErrOutOfMemory;
    }
    MP4Err err = ReadPayloadBytes(pStorage, pszText, ui32Length);
    if (err != MP4ErrNone) {
        delete[] pszText;
        return err;
    }
    pszText[ui32Length] = '\0';
    // The old text is replaced only after the new one was read in full, so a failed read leaves
    // the box as it was.
    delete[] m_pszSdpText;
    m_pszSdpText = pszText;
    m_ui32SdpLength = ui32Length;
    return MP4ErrNone;
}

MP4Err CSdpTextBox::WriteText(CStorage* pStorage)
{
    // Nothing is written for an absent or empty text, in line with the 0 bytes that CalculateSize
    // adds for it.
    if (m_pszSdpText == nullptr || m_ui32SdpLength == 0) {
        return MP4ErrNone;
    }
    return pStorage->WriteBytes(m_pszSdpText, m_ui32SdpLength);
}

MP4Err CSdpTextBox::AppendText(const char* pszText)
{
    if (pszText == nullptr) {
        return MP4ErrInvalidParameter;
    }
    size_t nAdded = strlen(pszText);
    // The stored length leaves out the terminator, so the new text starts exactly where the old
    // terminator stood: "ab" plus "cde" copies 2 bytes, then 4 with the terminator, and stores 5.
    uint32_t ui32Old = m_pszSdpText != nullptr ? m_ui32SdpLength : 0;
    // The length field is 32 bits wide, and one more byte holds the terminator.
    if (uint64_t(ui32Old) + nAdded >= 0xFFFFFFFFu) {
        return MP4ErrInvalidValue;
    }
    char* pszNew = new (std::nothrow) char[ui32Old + nAdded + 1];
    if (pszNew == nullptr) {
        return MP4ErrOutOfMemory;
    }
    if (ui32Old > 0) {
        memcpy(pszNew, m_pszSdpText, ui32Old);
    }
    memcpy(pszNew + ui32Old, pszText, nAdded + 1);
    // Freed only after both copies, because the text to append may lie in this very buffer: the
    // movie box's GetText hands it out. If the allocation above fails, the old text stays in
    // place.
    delete[] m_pszSdpText;
    m_pszSdpText = pszNew;
    m_ui32SdpLength = uint32_t(ui32Old + nAdded);
    return MP4ErrNone;
}

// The text starts on a fresh line one level deeper, keeps its own line breaks
// with each line indented, and wraps after 60 printed characters (59 on the
// lines that follow a line feed of the text).
MP4Err CSdpTextBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    DumpLine(i32Indent, "SDP text:\n");
    DumpLine(i32Indent, "{");
    uint32_t ui32Column = 0;
    uint32_t ui32Length = m_pszSdpText != nullptr ? m_ui32SdpLength : 0;
    for (uint32_t i = 0; i < ui32Length; ++i) {
        // Tested on the previous character, so the line feed itself is printed first and the
        // indent then lands on the new line. A line feed at the very end of the text brings no
        // extra indent.
        if (i > 0 && m_pszSdpText[i - 1] == '\n') {
            DumpIndent(i32Indent + 1);
            ui32Column = 1;
        }
        // Column 0 also meets this test, which puts the first character on a line of its own below
        // the brace. A text of 130 characters without line feeds breaks before indexes 0, 60 and
        // 120.
        if (ui32Column % 60 == 0) {
            printf("\n");
            DumpIndent(i32Indent + 1);
        }
        printf("%c", m_pszSdpText[i]);
        ++ui32Column;
    }
    DumpLine(i32Indent, "}\n");
    return MP4ErrNone;
}

// "rtp " in "hnti": description format (32, "sdp "), then the text.

CRtpMovieHintInfoBox::CRtpMovieHintInfoBox() : CSdpTextBox(kRtp), m_ui32DescriptionFormat(kSdp)
{
    // 8 bytes of header and the 4-byte description format; there is no text yet.
    m_ui64Size = 12;
}

CRtpMovieHintInfoBox::CRtpMovieHintInfoBox(const CBox& plainBox)
    : CSdpTextBox(plainBox), m_ui32DescriptionFormat(kSdp)
{
}

MP4Err CRtpMovieHintInfoBox::Read(CStorage* pStorage)
{
    // Kept as read: other description formats are carried, not interpreted.
    MP4_RETURN_IF_FAILED(ReadPayloadUInt32(pStorage, &m_ui32DescriptionFormat));
    // The format's 4 bytes are already consumed, so what remains of the payload is the text alone.
    return ReadText(pStorage);
}

MP4Err CRtpMovieHintInfoBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    MP4_RETURN_IF_FAILED(pStorage->WriteUInt32(m_ui32DescriptionFormat));
    return WriteText(pStorage);
}

MP4Err CRtpMovieHintInfoBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    // The 4 bytes are the description format. The terminator is not counted because WriteText does
    // not write it: a text of 100 characters adds 104 bytes.
    m_ui64Size += 4 + uint64_t(m_pszSdpText != nullptr ? m_ui32SdpLength : 0);
    return MP4ErrNone;
}

// Hands out the box's own buffer, unlike the track box below. The caller must not delete it, and
// it becomes invalid once text is appended or the box is destroyed.
MP4Err CRtpMovieHintInfoBox::GetText(char** ppszText)
{
    if (m_pszSdpText == nullptr) {
        return MP4ErrNotAvailable;
    }
    *ppszText = m_pszSdpText;
    return MP4ErrNone;
}

// "sdp " in "hnti": the text only.

CRtpTrackSdpHintInfoBox::CRtpTrackSdpHintInfoBox() : CSdpTextBox(kSdp) {}
CRtpTrackSdpHintInfoBox::CRtpTrackSdpHintInfoBox(const CBox& plainBox) : CSdpTextBox(plainBox) {}

MP4Err CRtpTrackSdpHintInfoBox::Read(CStorage* pStorage)
{
    return ReadText(pStorage);
}

MP4Err CRtpTrackSdpHintInfoBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    return WriteText(pStorage);
}

MP4Err CRtpTrackSdpHintInfoBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    m_ui64Size += m_pszSdpText != nullptr ? m_ui32SdpLength : 0;
    return MP4ErrNone;
}

MP4Err CRtpTrackSdpHintInfoBox::GetText(char** ppszText)
{
    if (m_pszSdpText == nullptr) {
        return MP4ErrNotAvailable;
    }
    // The caller gets a copy of its own and must release it with delete[]. It stays valid when the
    // box changes or goes away.
    char* pszCopy = new (std::nothrow) char[uint64_t(m_ui32SdpLength) + 1];
    if (pszCopy == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // One byte more than the length takes the terminator along, which both ReadText and AppendText
    // put behind the text.
    memcpy(pszCopy, m_pszSdpText, uint64_t(m_ui32SdpLength) + 1);
    *ppszText = pszCopy;
    return MP4ErrNone;
}

// ---------------------------------------------------------------------------
// "hnti": a sequence of boxes ("rtp " at movie level, "sdp " at track level).

CHintTrackInfoBox::CHintTrackInfoBox() : CBox(Mp4FourCC("hnti")) {}
CHintTrackInfoBox::CHintTrackInfoBox(const CBox& plainBox) : CBox(plainBox) {}
CHintTrackInfoBox::~CHintTrackInfoBox()
{
    delete m_pChildren;
}

MP4Err CHintTrackInfoBox::Read(CStorage* pStorage)
{
    // A list that exists already, from an earlier Read or from an added text, is not read into
    // again; this keeps its boxes from being mixed with those of the file.
    if (m_pChildren != nullptr) {
        return MP4ErrInvalidState;
    }
    m_pChildren = new (std::nothrow) BoxList(this);
    if (m_pChildren == nullptr) {
        return MP4ErrOutOfMemory;
    }
    // If this fails, the list stays with the box and the destructor frees it; another Read is then
    // refused.
    return m_pChildren->ReadAll(pStorage, &m_ui64Remaining);
}

MP4Err CHintTrackInfoBox::Write(CStorage* pStorage)
{
    MP4_RETURN_IF_FAILED(CBox::Write(pStorage));
    // Without a list the box is a bare header, which is also what CalculateSize counts.
    return m_pChildren == nullptr ? MP4ErrNone : m_pChildren->WriteAll(pStorage);
}

MP4Err CHintTrackInfoBox::CalculateSize()
{
    MP4_RETURN_IF_FAILED(CBox::CalculateSize());
    if (m_pChildren == nullptr) {
        return MP4ErrNone;
    }
    uint64_t ui64Children = 0;
    MP4_RETURN_IF_FAILED(m_pChildren->CalculateAll(&ui64Children));
    m_ui64Size += ui64Children;
    return MP4ErrNone;
}

MP4Err CHintTrackInfoBox::Dump(int32_t i32Indent)
{
    MP4_RETURN_IF_FAILED(CBox::Dump(i32Indent));
    DumpLine(i32Indent, "{");
    if (m_pChildren != nullptr) {
        MP4_RETURN_IF_FAILED(m_pChildren->DumpAll(i32Indent + 1));
    }
    DumpLine(i32Indent, "}\n");
    return MP4ErrNone;
}

MP4Err CHintTrackInfoBox::FindTextBox(uint32_t ui32Type, CSdpTextBox** ppBox)
{
    *ppBox = nullptr;
    if (m_pChildren == nullptr) {
        return MP4ErrNotAvailable;
    }
    CBox* pBox = nullptr;
    // The 1 asks for the first match, so with several boxes of one type the getters and adders
    // work on the same one.
    MP4_RETURN_IF_FAILED(m_pChildren->FindBox(ui32Type, &pBox, 1));
    // Only the factory and the adders put boxes of these types here, so the
    // match is always a text box; checked all the same.
    *ppBox = dynamic_cast<CSdpTextBox*>(pBox);
    return *ppBox != nullptr ? MP4ErrNone : MP4ErrNotAvailable;
}

MP4Err CHintTrackInfoBox::FindOrAddTextBox(uint32_t ui32Type, CSdpTextBox** ppBox)
{
    // The list is created before the search because the new box will be appended to it. It may
    // remain empty if a later step fails, which the other methods accept.
    if (m_pChildren == nullptr) {
        m_pChildren = new (std::nothrow) BoxList(this);
        if (m_pChildren == nullptr) {
            return MP4ErrOutOfMemory;
        }
    }
    MP4Err err = FindTextBox(ui32Type, ppBox);
    // Leaves both when the box was found and when the search failed for another reason. Only a
    // missing box goes on to be created.
    if (err != MP4ErrNotAvailable) {
        return err;
    }
    CSdpTextBox* pBox = nullptr;
    // The callers pass only "rtp " and "sdp "; a further type would need its own branch, as it
    // would otherwise get a track text box.
    if (ui32Type == kRtp) {
        pBox = new (std::nothrow) CRtpMovieHintInfoBox();
    } else {
        pBox = new (std::nothrow) CRtpTrackSdpHintInfoBox();
    }
    if (pBox == nullptr) {
        return MP4ErrOutOfMemory;
    }
    err = m_pChildren->Append(pBox);
    // The list owns the box only once Append has succeeded, so until then it has to be deleted
    // here.
    if (err != MP4ErrNone) {
        delete pBox;
        return err;
    }
    *ppBox = pBox;
    return MP4ErrNone;
}

MP4Err CHintTrackInfoBox::GetMovieSdp(char** ppszText)
{
    CSdpTextBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(FindTextBox(kRtp, &pBox));
    // The text still belongs to the box, so the caller must not free it.
    return static_cast<CRtpMovieHintInfoBox*>(pBox)->GetText(ppszText);
}

MP4Err CHintTrackInfoBox::AddMovieSdp(const char* pszText)
{
    // A null text is refused before anything is created, so that a failed
    // call leaves no empty text box behind.
    if (pszText == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CSdpTextBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(FindOrAddTextBox(kRtp, &pBox));
    // Repeated calls extend the one movie text and put no separator between the pieces; the
    // caller's text has to bring its own line ends.
    return pBox->AppendText(pszText);
}

MP4Err CHintTrackInfoBox::GetTrackSdp(char** ppszText)
{
    CSdpTextBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(FindTextBox(kSdp, &pBox));
    // Here the caller receives a copy to release with delete[], in contrast to GetMovieSdp.
    return static_cast<CRtpTrackSdpHintInfoBox*>(pBox)->GetText(ppszText);
}

MP4Err CHintTrackInfoBox::AddTrackSdp(const char* pszText)
{
    // Refused before FindOrAddTextBox runs, since that would already have added a text box.
    if (pszText == nullptr) {
        return MP4ErrInvalidParameter;
    }
    CSdpTextBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(FindOrAddTextBox(kSdp, &pBox));
    return pBox->AppendText(pszText);
}
