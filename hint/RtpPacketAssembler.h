// The server side of a hint track: turns the hint samples of a track into the
// RTP packets they describe, in transmission order, with their headers and
// payload bytes built from the constructors. Works on any file open for
// reading, whoever wrote its hint tracks.
#ifndef MP4KIT_RTPPACKETASSEMBLER_H
#define MP4KIT_RTPPACKETASSEMBLER_H

#include <stdint.h>

#include "../interface/mp4kit.h"

class CMp4FileImpl;
class CRtpHintSample;
class CRtpPacket;
class CRtpSampleConstructor;
class CRtpSampleDescriptionConstructor;

// One assembled packet. pData points at the whole RTP packet (12-byte header,
// then the payload) and stays valid until the next NextPacket or Close.
struct CRtpAssembledPacket {
    uint64_t ui64TransmissionTime = 0;  // in the hint track's time scale
    double dTransmissionSeconds = 0;
    uint32_t bPadding = 0;
    uint32_t bExtension = 0;
    uint32_t bMarker = 0;
    uint8_t ui8PayloadType = 0;
    uint16_t ui16SequenceNumber = 0;
    uint32_t ui32Timestamp = 0;
    uint32_t ui32Ssrc = 0;
    const uint8_t* pData = nullptr;
    uint32_t ui32Size = 0;
};

class CRtpPacketAssembler {
public:
    CRtpPacketAssembler();
    ~CRtpPacketAssembler();
    CRtpPacketAssembler(const CRtpPacketAssembler&) = delete;
    CRtpPacketAssembler& operator=(const CRtpPacketAssembler&) = delete;

    // Binds the assembler to the ui32TrackIndex-th track (1-based) of a file
    // open for reading; that track must be an RTP hint track. The SSRC goes
    // into every header as given.
    MP4Err Open(CMp4File* pFile, uint32_t ui32TrackIndex, uint32_t ui32Ssrc);
    // Binds to the same hint track as pOwner (opened with Open), using its
    // track objects: one file object then serves the track to many
    // receivers, each with its own position, buffers and SSRC, at the memory
    // of one track index. pOwner stays open while this one is.
    MP4Err OpenShared(CRtpPacketAssembler* pOwner, uint32_t ui32Ssrc);
    MP4Err Close();

    // The next packet; MP4ErrEndOfFile after the last one.
    MP4Err NextPacket(CRtpAssembledPacket* pPacket);
    // Starts again at the first packet, with every later sequence number
    // raised by ui16SequenceShift and every timestamp and transmission time
    // by ui64TimeShift (hint track time scale): for looping a presentation
    // with continuing numbers and times.
    MP4Err Restart(uint16_t ui16SequenceShift, uint64_t ui64TimeShift);
    // The next packet is the first one of hint sample ui32Sample (1-based);
    // the shifts stay as they are.
    MP4Err StartAt(uint32_t ui32Sample);
    // Where to start for a time in the hint track's time scale: the hint
    // sample that carries the referenced track's sync sample composed at or
    // before that time (and is a sync sample itself where the hint track
    // marks them), with its time. Before the first sync sample, hint sample 1.
    MP4Err FindSyncStart(uint64_t ui64Time, uint32_t* pui32Sample, uint64_t* pui64SampleTime);

    // The hint track's time scale and duration in it (the end of its last
    // sample), and the number of packets of one pass (counted on the first
    // pass: valid after NextPacket has returned MP4ErrEndOfFile).
    MP4Err GetTimeScale(uint32_t* pui32TimeScale);
    MP4Err GetMediaDuration(uint64_t* pui64Duration);
    MP4Err GetPacketsPerPass(uint32_t* pui32Count);
    // The "tsro" offset that every timestamp carries (0 without the box):
    // time t of the hint track maps to RTP time t + offset.
    MP4Err GetTimestampOffset(int32_t* pi32Offset);

    // For a server that keeps the packets it assembled: the hint sample
    // (1-based) of the packet NextPacket gave last and how many packets of
    // that sample follow it; the media track the hint track references
    // (null when none), owned by the assembler that opened it.
    MP4Err GetSamplePosition(uint32_t* pui32Sample, uint32_t* pui32Following);
    // The first media sample that sample's packets take bytes from (0 when
    // they take none): what its RTP times stand for. The same for any hint
    // sample, read without assembling it.
    MP4Err GetFirstMediaSample(uint32_t* pui32MediaSample);
    MP4Err GetFirstMediaSampleOf(uint32_t ui32HintSample, uint32_t* pui32MediaSample);
    CMp4Track* MediaTrack() const { return m_pMediaTrack; }
    CMp4Track* HintTrack() const { return m_pHintTrack; }

private:
    // A growable byte buffer that the assembler owns.
    struct Buffer {
        uint8_t* pBytes = nullptr;
        uint32_t ui32Size = 0;
        uint32_t ui32Capacity = 0;
        MP4Err Reserve(uint32_t ui32Needed);
        void Release();
    };

    MP4Err LoadHintSample(uint32_t ui32Sample);
    MP4Err AssemblePacket(CRtpPacket* pPacket, CRtpAssembledPacket* pOut);
    MP4Err AppendSampleBytes(CRtpSampleConstructor* pConstructor);
    MP4Err AppendDescriptionBytes(CRtpSampleDescriptionConstructor* pConstructor);
    MP4Err LoadDescription(uint32_t ui32TrackIndex, uint32_t ui32Description);
    MP4Err Append(const uint8_t* pBytes, uint32_t ui32Count);
    void Reset();

    CMp4File* m_pFile = nullptr;
    CMp4Track* m_pHintTrack = nullptr;
    CMp4Track* m_pMediaTrack = nullptr;  // null when the hint track references none
    bool m_bOwnsTracks = false;          // false when they are another assembler's
    uint32_t m_ui32HintTrackIndex = 0;
    uint32_t m_ui32MediaTrackIndex = 0;
    uint32_t m_ui32Ssrc = 0;
    uint32_t m_ui32TimeScale = 0;
    uint64_t m_ui64MediaDuration = 0;
    int32_t m_i32TimestampOffset = 0;  // "tsro"
    int32_t m_i32SequenceOffset = 0;   // "snro"
    uint32_t m_ui32SampleCount = 0;

    // Position: the hint sample being sent and the next packet in it.
    uint32_t m_ui32Sample = 0;
    uint32_t m_ui32NextPacket = 0;
    uint64_t m_ui64SampleTime = 0;
    CRtpHintSample* m_pHintSample = nullptr;
    Buffer m_hintBytes;

    // The media sample and sample description read last, kept for the
    // constructors of the next packets, which mostly reference the same one.
    CMp4Track* m_pMediaSource = nullptr;
    uint32_t m_ui32MediaSample = 0;
    Buffer m_mediaBytes;
    uint32_t m_ui32DescriptionTrack = 0;
    uint32_t m_ui32Description = 0;
    Buffer m_descriptionBytes;

    Buffer m_packet;

    uint16_t m_ui16SequenceShift = 0;
    uint64_t m_ui64TimeShift = 0;
    uint32_t m_ui32PacketsThisPass = 0;
    uint32_t m_ui32PacketsPerPass = 0;
    uint32_t m_bPassCounted = 0;
    uint32_t m_bPartialPass = 0;  // this pass started after the first sample
};

#endif
