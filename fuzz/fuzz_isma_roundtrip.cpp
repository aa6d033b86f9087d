// The ISMA builders with decoder configurations from outside (a client takes
// them from the files it streams): the IOD that createIsmaIod builds must
// decode again, with decodeIsmaIod, to the streams and configurations it was
// built from. Input: a flag byte (bit 0 video, bit 1 audio), a byte that
// splits the rest into the video and the audio configuration.
#include <string.h>

#include <vector>

#include "FuzzSupport.h"
#include "interface/Mp4File.h"
#include "isma/Base64.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    if (size < 2 || size > 4096) {
        return 0;
    }
    bool bVideo = (pData[0] & 1) != 0;
    bool bAudio = (pData[0] & 2) != 0;
    size_t nSplit = 2 + (size - 2) * pData[1] / 255;
    std::vector<char> video(pData + 2, pData + nSplit);
    std::vector<char> audio(pData + nSplit, pData + size);
    char cNone = 0;
    char* pVideo = video.empty() ? &cNone : video.data();
    char* pAudio = audio.empty() ? &cNone : audio.data();

    // The two commands on their own first.
    char* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    uint32_t ui32VideoId = 0;
    uint32_t ui32AudioId = 0;
    if (CMp4File::createIsmaODUpdateCommand(bVideo, bAudio, 0, pVideo, uint32_t(video.size()),
                                            pAudio, uint32_t(audio.size()), &ui32VideoId,
                                            &ui32AudioId, &pBuffer, &ui32Length) == MP4ErrNone) {
        MP4FreeBuffer(pBuffer);
    }
    pBuffer = nullptr;
    if (CMp4File::createIsmaBifsCommand(bVideo, bAudio, &pBuffer, &ui32Length) == MP4ErrNone) {
        MP4FreeBuffer(pBuffer);
    }

    pBuffer = nullptr;
    if (CMp4File::createIsmaIod(bVideo, bAudio, pVideo, uint32_t(video.size()), pAudio,
                                uint32_t(audio.size()), &pBuffer, &ui32Length) != MP4ErrNone) {
        return 0;
    }
    char* pszText = nullptr;
    uint32_t ui32TextLength = 0;
    MP4Err err = Base64Encode(reinterpret_cast<const uint8_t*>(pBuffer), ui32Length, &pszText,
                              &ui32TextLength);
    MP4FreeBuffer(pBuffer);
    if (err != MP4ErrNone) {
        return 0;
    }
    uint32_t ui32Count = 0;
    MP4TrackType* pTypes = nullptr;
    uint32_t* pSizes = nullptr;
    char** ppConfigs = nullptr;
    err =
        CMp4File::decodeIsmaIod(pszText, ui32TextLength, &ui32Count, &pTypes, &pSizes, &ppConfigs);
    MP4FreeBuffer(pszText);
    // A stream without configuration has no decoder specific information,
    // which the decoder refuses; otherwise the streams come back in order,
    // video first, with their bytes.
    bool bRefusable = (bVideo && video.empty()) || (bAudio && audio.empty());
    if (err != MP4ErrNone) {
        if (!bRefusable) {
            Fail("an IOD that createIsmaIod built does not decode");
        }
        return 0;
    }
    uint32_t ui32Expected = (bVideo ? 1 : 0) + (bAudio ? 1 : 0);
    if (ui32Count != ui32Expected) {
        Fail("the decoded IOD has another number of streams than it was built with");
    }
    uint32_t ui32Entry = 0;
    const std::vector<char>* apConfigs[2] = {&video, &audio};
    const MP4TrackType aiTypes[2] = {MP4TrackTypeVideo, MP4TrackTypeAudio};
    const bool abPresent[2] = {bVideo, bAudio};
    for (int i = 0; i < 2; ++i) {
        if (!abPresent[i]) {
            continue;
        }
        const std::vector<char>& config = *apConfigs[i];
        if (pTypes[ui32Entry] != aiTypes[i] || pSizes[ui32Entry] != config.size() ||
            memcmp(ppConfigs[ui32Entry], config.data(), config.size()) != 0) {
            Fail("a decoded stream differs from the one the IOD was built with");
        }
        ++ui32Entry;
    }
    for (uint32_t i = 0; i < ui32Count; ++i) {
        MP4FreeBuffer(ppConfigs[i]);
    }
    MP4FreeBuffer(pTypes);
    MP4FreeBuffer(pSizes);
    MP4FreeBuffer(ppConfigs);
    return 0;
}
