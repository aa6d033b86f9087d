// CMp4RtpHintTrackImpl: the RTP hint track object behind CMp4RtpHintTrack. The
// file object makes it (GetHintTrack opens an existing hint track, AddHintTrack
// creates one) and destroys it in ReleaseHintTrack, which for a created track
// first packetizes the referenced media track into hint samples and builds its
// SDP media description. It owns the track object of its own hint track; the
// boxes it points at belong to the file's box tree.
#ifndef MP4KIT_RTPHINTTRACKIMPL_H
#define MP4KIT_RTPHINTTRACKIMPL_H

#include "../file/TrackObjectLink.h"
#include "../interface/Mp4HintTrack.h"

class CMp4FileImpl;
class CMp4TrackImpl;
class CRtpHintSampleEntry;
class CTrackReferenceBox;
class CHintTrackInfoBox;
class CRtpPayloadFormat;
class CSampleDigests;

class CMp4RtpHintTrackImpl : public CMp4RtpHintTrack {
public:
    CMp4RtpHintTrackImpl(CMp4FileImpl* pFile, int32_t i32DebugLevel);
    CMp4RtpHintTrackImpl(const CMp4RtpHintTrackImpl&) = delete;
    CMp4RtpHintTrackImpl& operator=(const CMp4RtpHintTrackImpl&) = delete;

    MP4Err GetTrackId(uint32_t* pui32TrackId) override;
    MP4Err Reserved1(uint32_t ui32Unused) override;
    MP4Err Reserved2(uint32_t ui32Unused1, uint32_t ui32Unused2) override;
    MP4Err AddReferencedTrack(uint32_t ui32TrackId) override;
    MP4Err Reserved4(uint32_t ui32Unused1, uint32_t ui32Unused2) override;
    MP4Err Reserved5(uint32_t ui32Unused1, uint32_t ui32Unused2, uint32_t ui32Unused3,
                     uint32_t ui32Unused4) override;
    MP4Err GetSampleCompositionTime(uint32_t ui32SampleNumber, uint64_t* pui64Time) override;
    MP4Err DumpSample(uint32_t ui32SampleNumber) override;
    MP4Err SetMaxPacketSize(uint16_t ui16MaxPacketSize) override;
    MP4Err GetSdp(char* pszBuffer, uint32_t ui32BufferSize) override;
    MP4Err GetTimeScale(uint32_t* pui32TimeScale) override;
    MP4Err GetTimeStampOffset(int32_t* pi32Offset) override;
    MP4Err GetSequenceNumberOffset(int32_t* pi32Offset) override;
    MP4Err SetTimeScale(uint32_t ui32TimeScale) override;
    MP4Err SetTimeStampOffset(int32_t i32Offset) override;
    MP4Err SetSequenceNumberOffset(int32_t i32Offset) override;
    MP4Err SetRtpClockRate(uint32_t ui32ClockRate) override;

    virtual ~CMp4RtpHintTrackImpl();

    // Binds the object to the existing hint track with the 1-based number.
    MP4Err Open(uint32_t ui32TrackNumber);
    // Adds a new hint track to the file being written.
    MP4Err Create();
    MP4Err SetPayloadType(uint8_t ui8PayloadType);
    // Packetizes the referenced track, completes the hint track's boxes and
    // finishes its track object. Runs once: a second call is refused.
    MP4Err FinishHintTrack();

    // True for a hint track created for writing (it has a track reference
    // box); one opened for reading is released without finishing.
    bool IsWritable() const { return m_bWritable != 0; }
    // True when the hint track names a media track, that is, when finishing
    // it produces an SDP media description.
    bool HasReferencedTrack();

    // Cuts the referenced media track into hint samples with its payload
    // format (the RTP clock rate is final when it runs).
    MP4Err PacketizeTrack(uint32_t ui32TrackId, CRtpPayloadFormat* pFormat);
    // Appends the SDP media description of one referenced track to "hnti".
    MP4Err BuildSdpMediaDescription(uint32_t ui32MediaTrackId, CHintTrackInfoBox* pHintInfo);
    // The digests of the referenced track's samples (see CSampleDigests),
    // made while they were copied into the file: finishing then reads none
    // of them again. Digests of another codec or another number of samples
    // are not used. The caller keeps them until the hint track is released.
    void UseSampleDigests(const CSampleDigests* pDigests) { m_pGivenDigests = pDigests; }

    // The boxes, for tools and tests.
    CMp4TrackImpl* Track() const { return m_pTrack; }
    CRtpHintSampleEntry* RtpEntry() const { return m_pRtpEntry; }
    uint8_t PayloadType() const { return m_ui8PayloadType; }
    uint32_t RtpClockRate() const { return m_ui32RtpClockRate; }

    // The file's record of this object (file/TrackObjectLink.h).
    CTrackObjectLink m_link;

private:
    MP4Err CheckBeforeFinishing(uint32_t* pui32TrackId, CRtpPayloadFormat** ppFormat);
    MP4Err FinishWithFormat(uint32_t ui32TrackId, CRtpPayloadFormat* pFormat);
    MP4Err CompleteBoxes(uint32_t ui32ClockRate, CHintTrackInfoBox** ppHintInfo);
    MP4Err CopyMediaEdits(uint32_t ui32TrackId);

    uint32_t m_ui32TrackId = 0;
    uint32_t m_bOpen = 0;
    uint32_t m_bWritable = 0;
    uint32_t m_ui32DebugLevel;
    CMp4TrackImpl* m_pTrack = nullptr;
    CMp4FileImpl* m_pFile;
    CRtpHintSampleEntry* m_pRtpEntry = nullptr;
    CTrackReferenceBox* m_pTrackReference = nullptr;
    uint32_t m_ui32MaxPacketSize = 500;
    uint16_t m_ui16SequenceNumber = 0;
    uint8_t m_ui8PayloadType = 96;
    uint32_t m_ui32RtpClockRate = 0;
    // Offsets the client set itself are kept when the track is finished.
    uint32_t m_bTimeStampOffsetSet = 0;
    uint32_t m_bSequenceOffsetSet = 0;
    // Set once finishing has begun to change the track: a retry would
    // packetize everything a second time.
    uint32_t m_bFinishing = 0;
    const CSampleDigests* m_pGivenDigests = nullptr;
};

#endif
