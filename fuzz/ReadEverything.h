// Reads a file through the public interface the way a client that trusts
// nothing would: every getter of the file, the dump, every track with every
// getter and every sample, every hint track. The whole-file fuzz target and the
// hostile input tests share it. A failure is an answer; only a crash, a
// sanitizer report or a hang is a fault.
#ifndef MP4KIT_READEVERYTHING_H
#define MP4KIT_READEVERYTHING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "interface/mp4kit.h"

struct ReadLimits {
    // A claimed count costs nothing to write ("stsz" with one size for all
    // samples), so the reader stops after this many samples of a track.
    uint32_t ui32MaxSamplesPerTrack = 4096;
    // A sample cannot be larger than the file that holds it; a larger claim
    // is asked for with a one-byte buffer instead of being allocated.
    uint64_t ui64MaxSampleBuffer = 1u << 20;
    bool bDump = true;
};

struct ReadSummary {
    MP4Err openErr = MP4ErrNone;
    uint32_t ui32Tracks = 0;
    uint32_t ui32TracksOpened = 0;
    uint64_t ui64SamplesClaimed = 0;  // sum of GetSampleCount of the opened tracks
    uint64_t ui64SamplesRead = 0;     // ReadSample successes
    uint64_t ui64SampleFailures = 0;  // failed size, time or read calls of samples in range
    // Answers that contradict each other (a read shorter than the size, decode
    // times going back, a time for a sample past the count, a decode time
    // search that lands on the wrong sample), and the first of them.
    uint64_t ui64Inconsistencies = 0;
    std::string strFirstInconsistency;
};

namespace readeverything {

// A buffer of exactly the size asked for, so that the sanitizer sees a write
// past its end.
inline std::vector<uint8_t> ExactBuffer(uint32_t ui32Size)
{
    return std::vector<uint8_t>(ui32Size == 0 ? 1 : ui32Size);
}

// A track and the movie both hold copyright notices through the same pair of
// operations.
template <typename Holder>
void ReadCopyrights(Holder* pHolder)
{
    for (uint32_t ui32Index = 0; ui32Index <= 3; ++ui32Index) {
        uint32_t ui32Length = 0;
        MP4Err err = pHolder->GetCopyright(nullptr, nullptr, &ui32Length, ui32Index);
        if (err != MP4ErrNone || ui32Length == 0 || ui32Length > (1u << 20)) {
            continue;
        }
        std::vector<char> language(3);
        std::vector<char> notice(ui32Length);
        (void)pHolder->GetCopyright(language.data(), notice.data(), &ui32Length, ui32Index);
    }
}

inline void ReadDecoderConfigs(CMp4Track* pTrack, const ReadLimits& limits)
{
    for (uint32_t ui32Entry = 0; ui32Entry <= 3; ++ui32Entry) {
        uint32_t ui32Size = 0;
        if (pTrack->GetDecoderConfigSize(ui32Entry, &ui32Size) != MP4ErrNone) {
            continue;
        }
        if (ui32Size > limits.ui64MaxSampleBuffer) {
            ui32Size = 1;
        }
        std::vector<uint8_t> config = ExactBuffer(ui32Size);
        uint32_t ui32Got = 0;
        (void)pTrack->GetDecoderConfig(ui32Entry, ui32Size, &ui32Got, config.data());
        if (ui32Size > 1) {
            // One byte short must be refused, not written past.
            std::vector<uint8_t> shortBuffer = ExactBuffer(ui32Size - 1);
            (void)pTrack->GetDecoderConfig(ui32Entry, ui32Size - 1, &ui32Got, shortBuffer.data());
        }
    }
}

inline void Inconsistent(ReadSummary* pSummary, const char* pszWhat, uint32_t ui32Sample)
{
    if (pSummary->ui64Inconsistencies++ == 0) {
        pSummary->strFirstInconsistency =
            std::string(pszWhat) + " (sample " + std::to_string(ui32Sample) + ")";
    }
}

// FindSampleByDecodeTime(t) is a sample whose decode time is not after t,
// and the next one's is: the last such sample, or, among samples that share
// the time t exactly (zero durations), the first of them.
inline void CheckDecodeSearch(CMp4Track* pTrack, uint32_t ui32Count, uint64_t ui64Time,
                              ReadSummary* pSummary)
{
    uint32_t ui32Found = 0;
    uint64_t ui64Found = 0;
    uint64_t ui64Next = 0;
    if (pTrack->FindSampleByDecodeTime(ui64Time, &ui32Found) != MP4ErrNone) {
        return;
    }
    bool bWrong = ui32Found == 0 || ui32Found > ui32Count ||
                  pTrack->GetSampleDecodeTime(ui32Found, &ui64Found) != MP4ErrNone ||
                  ui64Found > ui64Time;
    if (!bWrong && ui64Found < ui64Time && ui32Found < ui32Count &&
        pTrack->GetSampleDecodeTime(ui32Found + 1, &ui64Next) == MP4ErrNone) {
        bWrong = ui64Next <= ui64Time;
    }
    if (bWrong) {
        Inconsistent(pSummary, "the decode time search lands on another sample", ui32Found);
    }
}

inline void SearchTimes(CMp4Track* pTrack, uint64_t ui64Time)
{
    uint32_t ui32Sample = 0;
    (void)pTrack->FindSampleByDecodeTime(ui64Time, &ui32Sample);
    (void)pTrack->FindSampleByCompositionTime(ui64Time, &ui32Sample);
    (void)pTrack->FindSyncSample(ui64Time, &ui32Sample);
}

inline void ReadSamples(CMp4Track* pTrack, uint32_t ui32Count, const ReadLimits& limits,
                        ReadSummary* pSummary)
{
    uint32_t ui32Last =
        ui32Count < limits.ui32MaxSamplesPerTrack ? ui32Count : limits.ui32MaxSamplesPerTrack;
    bool bHavePrevious = false;
    uint64_t ui64Previous = 0;
    for (uint32_t ui32Sample = 1; ui32Sample <= ui32Last; ++ui32Sample) {
        uint32_t ui32Size = 0;
        uint64_t ui64Decode = 0;
        uint64_t ui64Composition = 0;
        bool bSized = pTrack->GetSampleSize(ui32Sample, &ui32Size) == MP4ErrNone;
        bool bTimed = pTrack->GetSampleDecodeTime(ui32Sample, &ui64Decode) == MP4ErrNone;
        bool bFailed = !bSized || !bTimed;
        bFailed |= pTrack->GetSampleCompositionTime(ui32Sample, &ui64Composition) != MP4ErrNone;
        uint32_t ui32Room = ui32Size <= limits.ui64MaxSampleBuffer ? ui32Size : 1;
        std::vector<uint8_t> sample = ExactBuffer(ui32Room);
        uint32_t ui32Got = 0;
        if (pTrack->ReadSample(ui32Sample, ui32Room, &ui32Got, sample.data()) == MP4ErrNone) {
            ++pSummary->ui64SamplesRead;
            if (bSized && ui32Room == ui32Size && ui32Got != ui32Size) {
                Inconsistent(pSummary, "a read gives another size than the sample has", ui32Sample);
            }
        } else {
            bFailed = true;
        }
        pSummary->ui64SampleFailures += bFailed ? 1 : 0;
        if (bTimed && bHavePrevious && ui64Decode < ui64Previous) {
            Inconsistent(pSummary, "decode times go back", ui32Sample);
        }
        bHavePrevious = bTimed;
        ui64Previous = ui64Decode;
        // The searches walk the tables; a spread of them is enough.
        if (ui32Sample <= 64 || ui32Sample % 61 == 0 || ui32Sample == ui32Last) {
            SearchTimes(pTrack, ui64Decode);
            SearchTimes(pTrack, ui64Composition);
            SearchTimes(pTrack, ui64Decode + 1);
            if (bTimed) {
                CheckDecodeSearch(pTrack, ui32Count, ui64Decode, pSummary);
            }
        }
    }
    // Numbers outside the track. The count is the time index's; sizes and
    // reads answer from "stsz", which a damaged file may let claim more
    // samples, so only the times must refuse a number past the count.
    const uint32_t kOutside[] = {0, ui32Count + 1, UINT32_MAX};
    for (uint32_t ui32Sample : kOutside) {
        if (ui32Sample != 0 && ui32Sample <= ui32Count) {
            continue;  // a count of UINT32_MAX has no number past it
        }
        uint32_t ui32Size = 0;
        uint64_t ui64Time = 0;
        uint8_t ui8Byte = 0;
        (void)pTrack->GetSampleSize(ui32Sample, &ui32Size);
        (void)pTrack->ReadSample(ui32Sample, 1, &ui32Size, &ui8Byte);
        if (pTrack->GetSampleDecodeTime(ui32Sample, &ui64Time) == MP4ErrNone ||
            pTrack->GetSampleCompositionTime(ui32Sample, &ui64Time) == MP4ErrNone) {
            Inconsistent(pSummary, "a sample number outside the count has a time", ui32Sample);
        }
    }
    SearchTimes(pTrack, 0);
    SearchTimes(pTrack, UINT64_MAX);
}

inline void ReadTrack(CMp4Track* pTrack, const ReadLimits& limits, ReadSummary* pSummary)
{
    uint32_t ui32Count = 0;
    MP4TrackType iType = MP4TrackTypeUnknown;
    MP4CodecType iCodec = MP4CodecUnknown;
    uint32_t ui32Value = 0;
    uint64_t ui64Duration = 0;
    uint16_t ui16Width = 0;
    uint16_t ui16Height = 0;
    uint16_t ui16Channels = 0;
    if (pTrack->GetSampleCount(&ui32Count) != MP4ErrNone) {
        ui32Count = 0;
    }
    pSummary->ui64SamplesClaimed += ui32Count;
    (void)pTrack->GetMediaType(&iType);
    (void)pTrack->GetCodecType(&iCodec);
    (void)pTrack->GetTrackId(&ui32Value);
    (void)pTrack->GetTimeScale(&ui32Value);
    (void)pTrack->GetDuration(&ui64Duration);
    (void)pTrack->GetVideoSize(&ui16Width, &ui16Height);
    (void)pTrack->GetChannelCount(&ui16Channels);
    (void)pTrack->GetSampleRate(&ui32Value);
    ReadCopyrights(pTrack);
    ReadDecoderConfigs(pTrack, limits);
    ReadSamples(pTrack, ui32Count, limits, pSummary);
    SearchTimes(pTrack, ui64Duration);
}

inline void ReadHintTrack(CMp4File* pFile, uint32_t ui32Index, uint32_t ui32SampleCount,
                          const ReadLimits& limits)
{
    CMp4RtpHintTrack* pHint = nullptr;
    if (pFile->GetHintTrack(ui32Index, &pHint) != MP4ErrNone || pHint == nullptr) {
        return;
    }
    uint32_t ui32Value = 0;
    int32_t i32Offset = 0;
    (void)pHint->GetTrackId(&ui32Value);
    (void)pHint->GetTimeScale(&ui32Value);
    (void)pHint->GetTimeStampOffset(&i32Offset);
    (void)pHint->GetSequenceNumberOffset(&i32Offset);
    std::vector<char> sdp(4096);
    (void)pHint->GetSdp(sdp.data(), uint32_t(sdp.size()));
    char acTiny[2] = {0, 0};
    (void)pHint->GetSdp(acTiny, 1);
    uint32_t ui32Last = ui32SampleCount < limits.ui32MaxSamplesPerTrack
                            ? ui32SampleCount
                            : limits.ui32MaxSamplesPerTrack;
    for (uint32_t ui32Sample = 0; ui32Sample <= ui32Last + 1; ++ui32Sample) {
        uint64_t ui64Time = 0;
        (void)pHint->GetSampleCompositionTime(ui32Sample, &ui64Time);
        if (limits.bDump) {
            (void)pHint->DumpSample(ui32Sample);
        }
    }
    (void)pFile->ReleaseHintTrack(pHint);
}

}  // namespace readeverything

// Opens pszPath for reading and reads all of it. Stdout is the caller's: the
// dump (limits.bDump) and the debug log lines print there.
inline ReadSummary ReadEverything(const char* pszPath, const ReadLimits& limits)
{
    ReadSummary summary;
    CMp4File* pFile = nullptr;
    summary.openErr = CMp4File::createInstance(&pFile);
    if (summary.openErr != MP4ErrNone) {
        return summary;
    }
    (void)pFile->SetDebugLevel(limits.bDump ? 2 : 0);
    summary.openErr = pFile->Open(pszPath, MP4FileModeRead, MP4FileTypeMp4);
    if (summary.openErr == MP4ErrNone) {
        uint32_t ui32Value = 0;
        MP4FileType iType = MP4FileTypeMp4;
        (void)pFile->IsOpen(&ui32Value);
        (void)pFile->GetTimeScale(&ui32Value);
        (void)pFile->GetFileType(&iType);
        readeverything::ReadCopyrights(pFile);
        if (limits.bDump) {
            (void)pFile->Dump();
        }
        if (pFile->GetTrackCount(&summary.ui32Tracks) != MP4ErrNone) {
            summary.ui32Tracks = 0;
        }
        std::vector<char> sdp(4096);
        (void)pFile->GetMovieSdp(sdp.data(), uint32_t(sdp.size()));
        for (uint32_t ui32Index = 0; ui32Index <= summary.ui32Tracks + 1; ++ui32Index) {
            CMp4Track* pTrack = nullptr;
            uint32_t ui32SampleCount = 0;
            if (pFile->GetTrack(ui32Index, &pTrack) == MP4ErrNone && pTrack != nullptr) {
                ++summary.ui32TracksOpened;
                readeverything::ReadTrack(pTrack, limits, &summary);
                if (pTrack->GetSampleCount(&ui32SampleCount) != MP4ErrNone) {
                    ui32SampleCount = 0;
                }
                (void)pFile->ReleaseTrack(pTrack);
            }
            readeverything::ReadHintTrack(pFile, ui32Index, ui32SampleCount, limits);
        }
        (void)pFile->Close();
    }
    (void)CMp4File::destroyInstance(&pFile);
    return summary;
}

#endif
