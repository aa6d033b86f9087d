// RTP hint tracks. CMp4RtpHintTrack extends CMp4HintTrack with the RTP-specific
// operations; the file object hands them out and takes them back
// (CMp4File::GetHintTrack/AddHintTrack/ReleaseHintTrack).
#ifndef MP4KIT_MP4HINTTRACK_H
#define MP4KIT_MP4HINTTRACK_H

#include "Mp4Export.h"
#include "Mp4Types.h"

class MP4KIT_API CMp4HintTrack {
public:
    // Defined in the library, so that the DLL exports them with the table of
    // operations, as the binary interface has it.
    CMp4HintTrack();
    CMp4HintTrack(const CMp4HintTrack&);
    CMp4HintTrack& operator=(const CMp4HintTrack&);

    virtual MP4Err GetTrackId(uint32_t* pui32TrackId) = 0;
    virtual MP4Err Reserved1(uint32_t ui32Unused) = 0;
    virtual MP4Err Reserved2(uint32_t ui32Unused1, uint32_t ui32Unused2) = 0;
    virtual MP4Err AddReferencedTrack(uint32_t ui32TrackId) = 0;
    virtual MP4Err Reserved4(uint32_t ui32Unused1, uint32_t ui32Unused2) = 0;
    virtual MP4Err Reserved5(uint32_t ui32Unused1, uint32_t ui32Unused2, uint32_t ui32Unused3,
                             uint32_t ui32Unused4) = 0;
    virtual MP4Err GetSampleCompositionTime(uint32_t ui32SampleNumber, uint64_t* pui64Time) = 0;
    virtual MP4Err DumpSample(uint32_t ui32SampleNumber) = 0;
    virtual MP4Err SetMaxPacketSize(uint16_t ui16MaxPacketSize) = 0;
    virtual MP4Err GetSdp(char* pszBuffer, uint32_t ui32BufferSize) = 0;

protected:
    ~CMp4HintTrack() = default;
};

class MP4KIT_API CMp4RtpHintTrack : public CMp4HintTrack {
public:
    // Defined in the library, so that the DLL exports them with the table of
    // operations, as the binary interface has it.
    CMp4RtpHintTrack();
    CMp4RtpHintTrack(const CMp4RtpHintTrack&);
    CMp4RtpHintTrack& operator=(const CMp4RtpHintTrack&);

    virtual MP4Err GetTimeScale(uint32_t* pui32TimeScale) = 0;
    virtual MP4Err GetTimeStampOffset(int32_t* pi32Offset) = 0;
    virtual MP4Err GetSequenceNumberOffset(int32_t* pi32Offset) = 0;
    virtual MP4Err SetTimeScale(uint32_t ui32TimeScale) = 0;
    virtual MP4Err SetTimeStampOffset(int32_t i32Offset) = 0;
    virtual MP4Err SetSequenceNumberOffset(int32_t i32Offset) = 0;
    virtual MP4Err SetRtpClockRate(uint32_t ui32ClockRate) = 0;

protected:
    ~CMp4RtpHintTrack() = default;
};

#endif
