// AMR and AMR-WB speech over RTP in the octet-aligned mode of RFC 4867: a
// codec mode request byte, a table of contents with one entry per frame, then
// the frames' speech bytes. A packet carries up to 10 frames (200 ms, so that
// a lost packet loses little speech) that follow each other without a gap;
// frames are never split.
#ifndef MP4KIT_AMRFORMAT_H
#define MP4KIT_AMRFORMAT_H

#include "PayloadFormat.h"

// The packets begin with the codec mode request: 15, none.
constexpr uint8_t kAmrNoModeRequest = 0xF0;
// A table of contents entry: F (another frame follows), frame type, Q.
constexpr uint8_t kAmrFollowBit = 0x80;
constexpr uint8_t kAmrTocMask = 0x7C;
// Frames of 20 ms.
constexpr uint32_t kAmrFramesPerSecond = 50;
constexpr uint32_t kMaxAmrFramesPerPacket = 10;

// The speech bytes behind the one-byte header of an AMR frame of the given
// type (0 for no data and lost speech); false for the types that RFC 4867
// reserves (AMR 9-14, AMR-WB 10-13), whose frames receivers discard.
bool AmrSpeechSize(bool bWideband, uint32_t ui32FrameType, uint32_t* pui32Size);

class CAmrFormat : public CRtpPayloadFormat {
public:
    explicit CAmrFormat(bool bWideband) : m_bWideband(bWideband) {}
    uint32_t ClockRate() const override { return m_bWideband ? 16000 : 8000; }
    // Every frame must be one that receivers take, and fit a packet.
    MP4Err CheckSample(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size,
                       uint32_t ui32MaxPacketSize) override;
    MP4Err AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                     uint64_t ui64RtpTime) override;
    MP4Err Flush(CHintSampleWriter* pWriter) override;
    MP4Err MediaDescription(CMp4TrackImpl* pTrack, const SdpMediaFields& fields,
                            char** ppszText) override;
    // A sample's digest: the header byte of each of its frames, in order
    // (their places follow from the sizes the frame types have).
    bool DigestsSamples() const override { return true; }
    MP4Err DigestSample(const uint8_t* pBytes, uint32_t ui32Size,
                        std::vector<uint8_t>* pDigest) const override;

    // One frame of a sample: its speech bytes and its table of contents
    // entry.
    struct Frame {
        uint32_t ui32Sample = 0;
        uint32_t ui32Offset = 0;
        uint32_t ui32Length = 0;
        uint8_t ui8Toc = 0;
    };

private:
    MP4Err AddFrame(CHintSampleWriter* pWriter, const Frame& frame, uint64_t ui64Time,
                    bool bContiguous, uint32_t bMarker);
    MP4Err WriteGroup(CHintSampleWriter* pWriter);

    bool m_bWideband;
    // The frames waiting for their packet, its RTP time, marker and payload
    // size so far.
    Frame m_aGroup[kMaxAmrFramesPerPacket];
    uint32_t m_ui32Count = 0;
    uint64_t m_ui64GroupTime = 0;
    uint32_t m_bGroupMarker = 1;
    uint64_t m_ui64Estimate = 1;
    // Where the last frame ended and whether it was speech.
    bool m_bHaveLastFrame = false;
    bool m_bLastWasSpeech = false;
    uint64_t m_ui64LastFrameEnd = 0;
};

MP4Err FormatAmrMediaDescription(const SdpMediaFields& fields, char** ppszText);

#endif
