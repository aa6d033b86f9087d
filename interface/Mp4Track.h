// A track of an open file. The file object hands track objects out and takes
// them back (CMp4File::GetTrack/AddTrack/ReleaseTrack); clients never delete them.
// Slot order is the binary interface: append nothing in the middle.
#ifndef MP4KIT_MP4TRACK_H
#define MP4KIT_MP4TRACK_H

#include "Mp4Export.h"
#include "Mp4Types.h"

class MP4KIT_API CMp4Track {
public:
    // Defined in the library, so that the DLL exports them with the table of
    // operations, as the binary interface has it.
    CMp4Track();
    CMp4Track(const CMp4Track&);
    CMp4Track& operator=(const CMp4Track&);

    virtual MP4Err GetSampleCount(uint32_t* pui32Count) = 0;
    virtual MP4Err GetMediaType(MP4TrackType* piType) = 0;
    virtual MP4Err GetCodecType(MP4CodecType* piCodec) = 0;
    virtual MP4Err GetTrackId(uint32_t* pui32TrackId) = 0;
    virtual MP4Err GetTimeScale(uint32_t* pui32TimeScale) = 0;
    virtual MP4Err GetDuration(uint64_t* pui64Duration) = 0;
    virtual MP4Err GetVideoSize(uint16_t* pui16Width, uint16_t* pui16Height) = 0;
    virtual MP4Err GetChannelCount(uint16_t* pui16Channels) = 0;
    virtual MP4Err GetSampleRate(uint32_t* pui32SampleRate) = 0;
    virtual MP4Err GetCopyright(char* pLanguage, char* pszNotice, uint32_t* pui32NoticeLength,
                                uint32_t ui32Index) = 0;
    virtual MP4Err SetCopyright(const char* pLanguage, const char* pszNotice,
                                uint32_t ui32Index) = 0;
    virtual MP4Err GetDecoderConfig(uint32_t ui32SampleDescriptionIndex, uint32_t ui32BufferSize,
                                    uint32_t* pui32Size, uint8_t* pBuffer) = 0;
    virtual MP4Err GetDecoderConfigSize(uint32_t ui32SampleDescriptionIndex,
                                        uint32_t* pui32Size) = 0;
    virtual MP4Err ReadSample(uint32_t ui32SampleNumber, uint32_t ui32BufferSize,
                              uint32_t* pui32Size, uint8_t* pBuffer) = 0;
    virtual MP4Err GetSampleSize(uint32_t ui32SampleNumber, uint32_t* pui32Size) = 0;
    virtual MP4Err GetSampleDecodeTime(uint32_t ui32SampleNumber, uint64_t* pui64Time) = 0;
    virtual MP4Err GetSampleCompositionTime(uint32_t ui32SampleNumber, uint64_t* pui64Time) = 0;
    virtual MP4Err FindSampleByCompositionTime(uint64_t ui64Time, uint32_t* pui32SampleNumber) = 0;
    virtual MP4Err FindSyncSample(uint64_t ui64Time, uint32_t* pui32SampleNumber) = 0;
    virtual MP4Err FindSampleByDecodeTime(uint64_t ui64Time, uint32_t* pui32SampleNumber) = 0;
    virtual MP4Err SetMediaType(MP4TrackType iType) = 0;
    virtual MP4Err SetTimeScale(uint32_t ui32TimeScale) = 0;
    virtual MP4Err SetVideoParameters(int32_t i32Width, int32_t i32Height, const uint8_t* pConfig,
                                      uint32_t ui32ConfigSize, MP4CodecType iCodec) = 0;
    virtual MP4Err SetAudioParameters(int16_t i16Volume, int16_t i16Balance, const uint8_t* pConfig,
                                      uint32_t ui32ConfigSize, MP4CodecType iCodec) = 0;
    virtual MP4Err WriteSample(const uint8_t* pSample, uint32_t ui32Size, uint64_t ui64DecodeTime,
                               uint64_t ui64CompositionTime, uint32_t bSync) = 0;

protected:
    // The deleting destructor lives in the implementation, behind these slots;
    // a protected destructor keeps clients from deleting through the interface.
    ~CMp4Track() = default;
};

#endif
