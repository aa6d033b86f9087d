// The commands that read hint tracks and the ISMA builders: sdp, hintdump,
// isma.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "Commands.h"
#include "ToolCommon.h"
#include "isma/Base64.h"

namespace {

// Calls pfnGet with a growing buffer until the text fits.
template <typename Get>
MP4Err GetText(Get pfnGet, std::string* pstrText)
{
    // Grows by four from 4096 bytes, up to 64 MiB (1 << 26), which takes seven steps. If that is
    // still too small, the error goes to the caller. *pstrText is written on success alone, which
    // RunSdp relies on for a missing movie SDP.
    std::vector<char> buffer(4096);
    for (;;) {
        MP4Err err = pfnGet(buffer.data(), uint32_t(buffer.size()));
        if (err == MP4ErrBufferTooSmall && buffer.size() < (1u << 26)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        MP4_RETURN_IF_FAILED(err);
        // strnlen stops at the terminator, or at the buffer's end if there is none.
        pstrText->assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
        return MP4ErrNone;
    }
}

// Ends the text with a newline if it lacks one, so that the next "# track" heading starts its own
// line. Empty text prints nothing; it must be tested before back(), which needs a character.
void PrintText(const std::string& strText)
{
    fputs(strText.c_str(), stdout);
    if (!strText.empty() && strText.back() != '\n') {
        fputc('\n', stdout);
    }
}

// A hint track of a ReadFile, released when it goes out of scope.
class ReadHintTrack {
public:
    // Keeps a plain pointer to the file, so the ReadFile must outlive this object. Declaring it
    // after the file, as the commands here do, ensures that.
    explicit ReadHintTrack(ReadFile* pFile) : m_pFile(pFile) {}
    // A copy would release the same track a second time.
    ReadHintTrack(const ReadHintTrack&) = delete;
    ReadHintTrack& operator=(const ReadHintTrack&) = delete;
    ~ReadHintTrack()
    {
        if (m_pTrack != nullptr) {
            (void)m_pFile->File()->ReleaseHintTrack(m_pTrack);
        }
    }
    // Call it once, before using the arrow operator: m_pTrack is null until then, and a second
    // call would overwrite a track not yet released.
    MP4Err Open(uint32_t ui32Index) { return m_pFile->File()->GetHintTrack(ui32Index, &m_pTrack); }
    CMp4RtpHintTrack* operator->() { return m_pTrack; }

private:
    ReadFile* m_pFile;
    CMp4RtpHintTrack* m_pTrack = nullptr;
};

// Two characters make one byte: "1210" gives 0x12 0x10. An empty string succeeds with no bytes; an
// odd length is refused before *pBytes is touched.
bool ParseHex(const std::string& strHex, std::vector<uint8_t>* pBytes)
{
    if (strHex.size() % 2 != 0) {
        return false;
    }
    pBytes->clear();
    for (size_t i = 0; i < strHex.size(); i += 2) {
        // strtoul reads a C string, so the pair needs its own terminator.
        char acPair[3] = {strHex[i], strHex[i + 1], 0};
        char* pEnd = nullptr;
        unsigned long ulValue = strtoul(acPair, &pEnd, 16);
        if (pEnd != acPair + 2) {
            return false;
        }
        pBytes->push_back(uint8_t(ulValue));
    }
    return true;
}

// Prints a buffer that the library handed out as Base64 and frees it.
int PrintBase64(char* pBuffer, uint32_t ui32Length, const std::string& strWhat)
{
    char* pszText = nullptr;
    uint32_t ui32TextLength = 0;
    MP4Err err = Base64Encode(reinterpret_cast<const uint8_t*>(pBuffer), ui32Length, &pszText,
                              &ui32TextLength);
    // Freed before the error check, so that both outcomes release it; the caller must not use
    // pBuffer afterwards.
    MP4FreeBuffer(pBuffer);
    if (err != MP4ErrNone) {
        return Fail(strWhat, err);
    }
    printf("%s\n", pszText);
    MP4FreeBuffer(pszText);
    return kExitOk;
}

}  // namespace

int RunSdp(const std::string& strFile)
{
    ReadFile file;
    MP4_RETURN_IF_FAILED_ON(file.Open(strFile), file);
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED_ON(file.File()->GetTrackCount(&ui32Count), file);
    std::vector<uint32_t> hints;
    // The hint tracks are collected before anything is printed, so a file without any yields just
    // the error. Each ReadTrack is released at the end of its turn.
    for (uint32_t ui32Index = 1; ui32Index <= ui32Count; ++ui32Index) {
        MP4TrackType iType = MP4TrackTypeUnknown;
        ReadTrack track(&file);
        MP4_RETURN_IF_FAILED_ON(track.Open(ui32Index), file);
        MP4_RETURN_IF_FAILED_ON(track->GetMediaType(&iType), file);
        if (iType == MP4TrackTypeHint) {
            hints.push_back(ui32Index);
        }
    }
    if (hints.empty()) {
        return Fail(strFile, MP4ErrNotAvailable, "no hint tracks: run mp4tool hint first");
    }
    std::string strText;
    MP4Err err =
        GetText([&](char* pBuffer,
                    uint32_t ui32Size) { return file.File()->GetMovieSdp(pBuffer, ui32Size); },
                &strText);
    // A file without a movie SDP still lists its tracks' SDP.
    if (err != MP4ErrNone && err != MP4ErrNotAvailable) {
        return Fail(strFile, err, file.Cause(err));
    }
    // The heading is printed even without a movie SDP; strText is then still empty and nothing
    // follows it.
    printf("# movie\n");
    PrintText(strText);
    for (uint32_t ui32Index : hints) {
        ReadHintTrack hint(&file);
        MP4_RETURN_IF_FAILED_ON(hint.Open(ui32Index), file);
        MP4_RETURN_IF_FAILED_ON(
            GetText(
                [&](char* pBuffer, uint32_t ui32Size) { return hint->GetSdp(pBuffer, ui32Size); },
                &strText),
            file);
        printf("# track %u\n", ui32Index);
        PrintText(strText);
    }
    return kExitOk;
}

int RunHintDump(const std::string& strFile, uint32_t ui32Track, uint32_t ui32Sample)
{
    ReadFile file;
    MP4_RETURN_IF_FAILED_ON(file.Open(strFile), file);
    MP4_RETURN_IF_NOT_OK(file.RequireTrack(ui32Track));
    uint32_t ui32Count = 0;
    {
        // The inner block releases this ordinary track object before the same track is opened as a
        // hint track. It supplies the sample count that the range check below needs.
        ReadTrack track(&file);
        MP4_RETURN_IF_FAILED_ON(track.Open(ui32Track), file);
        MP4_RETURN_IF_FAILED_ON(track->GetSampleCount(&ui32Count), file);
        MP4TrackType iType = MP4TrackTypeUnknown;
        MP4_RETURN_IF_FAILED_ON(track->GetMediaType(&iType), file);
        if (iType != MP4TrackTypeHint) {
            // What opening it as a hint track answers.
            return Fail(strFile, MP4ErrInvalidParameter,
                        "track " + std::to_string(ui32Track) + " is not a hint track");
        }
    }
    MP4_RETURN_IF_NOT_OK(file.RequireSample(ui32Track, ui32Sample, ui32Count));
    ReadHintTrack hint(&file);
    MP4_RETURN_IF_FAILED_ON(hint.Open(ui32Track), file);
    // Sample 0 becomes the range 1 to ui32Count, and sample 5 becomes 5 to 5. With no samples the
    // range is 1 to 0 and the loop does not run.
    uint32_t ui32First = ui32Sample == 0 ? 1 : ui32Sample;
    uint32_t ui32Last = ui32Sample == 0 ? ui32Count : ui32Sample;
    for (uint32_t n = ui32First; n <= ui32Last; ++n) {
        MP4_RETURN_IF_FAILED_ON(hint->DumpSample(n), file);
    }
    return kExitOk;
}

int RunIsma(const std::string& strWhat, const std::string* pstrVideo, const std::string* pstrAudio,
            const std::string& strBase64)
{
    std::vector<uint8_t> video, audio;
    // A null pointer skips the parsing, as that stream is absent. The check covers every strWhat,
    // even those that do not use the bytes.
    if ((pstrVideo != nullptr && !ParseHex(*pstrVideo, &video)) ||
        (pstrAudio != nullptr && !ParseHex(*pstrAudio, &audio))) {
        fprintf(stderr, "mp4tool: isma: a configuration must be hexadecimal bytes\n");
        return kExitUsage;
    }
    // Presence follows the pointer and not the bytes: an empty string is a stream that is present
    // with a configuration of length 0, passed as null below.
    int bVideo = pstrVideo != nullptr ? 1 : 0;
    int bAudio = pstrAudio != nullptr ? 1 : 0;
    char* pVideo = video.empty() ? nullptr : reinterpret_cast<char*>(video.data());
    char* pAudio = audio.empty() ? nullptr : reinterpret_cast<char*>(audio.data());
    char* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    if (strWhat == "iod") {
        MP4_RETURN_IF_FAILED_WITH(
            CMp4File::createIsmaIod(bVideo, bAudio, pVideo, uint32_t(video.size()), pAudio,
                                    uint32_t(audio.size()), &pBuffer, &ui32Length),
            "isma iod");
        // PrintBase64 takes over pBuffer and frees it.
        return PrintBase64(pBuffer, ui32Length, "isma iod");
    }
    if (strWhat == "od") {
        uint32_t ui32VideoId = 0, ui32AudioId = 0;
        MP4_RETURN_IF_FAILED_WITH(
            CMp4File::createIsmaODUpdateCommand(bVideo, bAudio, 0, pVideo, uint32_t(video.size()),
                                                pAudio, uint32_t(audio.size()), &ui32VideoId,
                                                &ui32AudioId, &pBuffer, &ui32Length),
            "isma od");
        return PrintBase64(pBuffer, ui32Length, "isma od");
    }
    if (strWhat == "bifs") {
        // Needs just which streams exist, not their configurations.
        MP4_RETURN_IF_FAILED_WITH(CMp4File::createIsmaBifsCommand(
                                      uint32_t(bVideo), uint32_t(bAudio), &pBuffer, &ui32Length),
                                  "isma bifs");
        return PrintBase64(pBuffer, ui32Length, "isma bifs");
    }
    // decode: the text must be Base64, and what it holds an IOD.
    uint8_t* pDecoded = nullptr;
    uint32_t ui32Decoded = 0;
    MP4Err err =
        Base64Decode(strBase64.c_str(), uint32_t(strBase64.size()), &pDecoded, &ui32Decoded);
    // This first decoding serves to tell text that is not Base64 from bytes that are not an IOD.
    // Its length is kept for the second message; decodeIsmaIod gets the original text.
    MP4FreeBuffer(pDecoded);
    if (err != MP4ErrNone) {
        return Fail("isma decode", err,
                    err == MP4ErrInvalidValue ? "not Base64 (A-Z, a-z, 0-9, + and / only)" : "");
    }
    uint32_t ui32Count = 0;
    MP4TrackType* pTypes = nullptr;
    uint32_t* pSizes = nullptr;
    char** ppConfigs = nullptr;
    err = CMp4File::decodeIsmaIod(strBase64.c_str(), uint32_t(strBase64.size()), &ui32Count,
                                  &pTypes, &pSizes, &ppConfigs);
    if (err != MP4ErrNone) {
        return Fail("isma decode", err,
                    "not an IOD: its " + std::to_string(ui32Decoded) +
                        " bytes are no ISMA initial object descriptor");
    }
    printf("streams: %u\n", ui32Count);
    for (uint32_t i = 0; i < ui32Count; ++i) {
        // A stream without configuration shows "-", so that its line still has three fields.
        std::string strConfig =
            pSizes[i] == 0 ? "-"
                           : HexText(reinterpret_cast<const uint8_t*>(ppConfigs[i]), pSizes[i]);
        printf("%u %s %s\n", i + 1, MediaTypeName(pTypes[i]), strConfig.c_str());
        MP4FreeBuffer(ppConfigs[i]);
    }
    // The arrays go after the loop, which reads its pointers, sizes and types from them; the
    // configurations themselves were freed one by one inside it.
    MP4FreeBuffer(ppConfigs);
    MP4FreeBuffer(pSizes);
    MP4FreeBuffer(pTypes);
    return kExitOk;
}
