// The boxes of RTP hinting: the "rtp " sample entry of a hint track with its
// "tims", "tsro" and "snro" children, and the hint information box "hnti" with
// the SDP text boxes it holds ("rtp " at movie level, "sdp " at track level).
// The sample entry owns its three children, "hnti" owns its child list, and the
// text boxes own their text.
#ifndef MP4KIT_HINTBOXES_H
#define MP4KIT_HINTBOXES_H

#include "../boxes/Box.h"
#include "../boxes/SampleEntries.h"

// "tims", "tsro" and "snro": a plain box around one 32-bit value, 12 bytes in
// all. The three differ only in type, signedness and dump label.
class CHintEntryValueBox : public CBox {
public:
    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    uint32_t m_ui32Value = 0;

protected:
    CHintEntryValueBox(uint32_t ui32Type, const char* pszLabel);
    CHintEntryValueBox(const CBox& plainBox, const char* pszLabel);

private:
    const char* m_pszLabel;
};

// "tims": the RTP time scale of the hint track.
class CTimeScaleEntryBox : public CHintEntryValueBox {
public:
    CTimeScaleEntryBox();
    explicit CTimeScaleEntryBox(const CBox& plainBox);

    MP4Err GetValue(uint32_t* pui32Value);
    MP4Err SetValue(uint32_t ui32Value);
};

// "tsro": the offset added to every RTP timestamp.
class CTimeOffsetBox : public CHintEntryValueBox {
public:
    CTimeOffsetBox();
    explicit CTimeOffsetBox(const CBox& plainBox);

    MP4Err GetValue(int32_t* pi32Value);
    MP4Err SetValue(int32_t i32Value);
};

// "snro": the offset added to every RTP sequence number.
class CSequenceOffsetBox : public CHintEntryValueBox {
public:
    CSequenceOffsetBox();
    explicit CSequenceOffsetBox(const CBox& plainBox);

    MP4Err GetValue(int32_t* pi32Value);
    MP4Err SetValue(int32_t i32Value);
};

// "rtp " inside "stsd": the sample entry of an RTP hint track. The setters
// create a missing child; the entry's size follows at the next CalculateSize.
class CRtpHintSampleEntry : public CSampleEntry {
public:
    CRtpHintSampleEntry();
    explicit CRtpHintSampleEntry(const CBox& plainBox);
    ~CRtpHintSampleEntry() override;
    CRtpHintSampleEntry(const CRtpHintSampleEntry&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    virtual MP4Err SetMaxPacketSize(uint32_t ui32MaxPacketSize);
    virtual MP4Err GetMaxPacketSize(uint32_t* pui32MaxPacketSize);
    // The getters answer MP4ErrNotAvailable while the child is missing.
    virtual MP4Err SetTimeScale(uint32_t ui32TimeScale);
    virtual MP4Err GetTimeScale(uint32_t* pui32TimeScale);
    virtual MP4Err SetTimeStampOffset(int32_t i32Offset);
    virtual MP4Err GetTimeStampOffset(int32_t* pi32Offset);
    virtual MP4Err SetSequenceNumberOffset(int32_t i32Offset);
    virtual MP4Err GetSequenceNumberOffset(int32_t* pi32Offset);

    uint16_t m_ui16HintTrackVersion = 1;
    uint16_t m_ui16HighestCompatibleVersion = 1;
    uint32_t m_ui32MaxPacketSize = 0;
    CTimeScaleEntryBox* m_pTimeScale = nullptr;
    CTimeOffsetBox* m_pTimeOffset = nullptr;
    CSequenceOffsetBox* m_pSequenceOffset = nullptr;

private:
    // Takes a child read by the factory (ui32Type as the factory reported
    // it): kept in its field, or deleted when the entry has no use for it.
    MP4Err AdoptChild(CBox* pChild, uint32_t ui32Type);
};

// The sample entry as an "rtp " entry, or null when it is another kind.
CRtpHintSampleEntry* AsRtpHintSampleEntry(CSampleEntry* pEntry);

// What the two SDP text boxes share: the text (zero-terminated, owned, null
// while there is none) and its length without the terminator.
class CSdpTextBox : public CBox {
public:
    ~CSdpTextBox() override;
    CSdpTextBox(const CSdpTextBox&) = delete;

    MP4Err Dump(int32_t i32Indent) override;

    // Appends the text as it is, with no separator.
    MP4Err AppendText(const char* pszText);

    char* m_pszSdpText = nullptr;
    uint32_t m_ui32SdpLength = 0;

protected:
    explicit CSdpTextBox(uint32_t ui32Type);
    explicit CSdpTextBox(const CBox& plainBox);

    // The rest of the payload is the text.
    MP4Err ReadText(CStorage* pStorage);
    MP4Err WriteText(CStorage* pStorage);
};

// "rtp " inside "hnti": the session-level SDP text of the movie.
class CRtpMovieHintInfoBox : public CSdpTextBox {
public:
    CRtpMovieHintInfoBox();
    explicit CRtpMovieHintInfoBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err CalculateSize() override;

    // Hands out the box's own buffer; the caller must not release it.
    MP4Err GetText(char** ppszText);

    uint32_t m_ui32DescriptionFormat;
};

// "sdp " inside "hnti": the media-level SDP text of one hint track.
class CRtpTrackSdpHintInfoBox : public CSdpTextBox {
public:
    CRtpTrackSdpHintInfoBox();
    explicit CRtpTrackSdpHintInfoBox(const CBox& plainBox);

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err CalculateSize() override;

    // Hands out a new copy (delete[] by the caller).
    MP4Err GetText(char** ppszText);
};

// "hnti": in the movie's "udta" it holds the "rtp " text box, in a hint
// track's "udta" the "sdp " text box.
class CHintTrackInfoBox : public CBox {
public:
    CHintTrackInfoBox();
    explicit CHintTrackInfoBox(const CBox& plainBox);
    ~CHintTrackInfoBox() override;
    CHintTrackInfoBox(const CHintTrackInfoBox&) = delete;

    MP4Err Read(CStorage* pStorage) override;
    MP4Err Write(CStorage* pStorage) override;
    MP4Err Dump(int32_t i32Indent) override;
    MP4Err CalculateSize() override;

    // The movie text is the box's own buffer (not to be released); the track
    // text is a new copy that the caller releases with delete[].
    MP4Err GetMovieSdp(char** ppszText);
    MP4Err AddMovieSdp(const char* pszText);
    MP4Err GetTrackSdp(char** ppszText);
    MP4Err AddTrackSdp(const char* pszText);

    BoxList* m_pChildren = nullptr;

private:
    MP4Err FindTextBox(uint32_t ui32Type, CSdpTextBox** ppBox);
    MP4Err FindOrAddTextBox(uint32_t ui32Type, CSdpTextBox** ppBox);
};

#endif
