#include "ToolCommon.h"

#include <stdio.h>

#include "boxes/FragmentBoxes.h"
#include "boxes/MovieBoxes.h"
#include "boxes/SampleTableBoxes.h"
#include "file/Mp4FileImpl.h"
#include "track/Mp4TrackImpl.h"

const char* Mp4ErrName(MP4Err err)
{
    static const char* const kNames[] = {
        "MP4ErrNone",          "MP4ErrOutOfMemory",    "MP4ErrInvalidParameter",
        "MP4ErrNotAvailable",  "MP4ErrFileIo",         "MP4ErrInvalidState",
        "MP4ErrBadBoxSize",    "MP4ErrBufferTooSmall", "MP4ErrInvalidStructure",
        "MP4ErrBadDescriptor", "MP4ErrDescriptorSize", "MP4ErrEndOfFile",
        "MP4ErrInvalidValue",  "MP4ErrTimeOrder",      "MP4ErrAlreadyInitialized",
        "MP4ErrBadCommand",    "MP4ErrCommandSize",    "MP4ErrInvalidIndex",
        "MP4ErrOutOfBounds",   "MP4ErrNoSystemsTracks"};
    unsigned uValue = unsigned(err);
    return uValue < sizeof(kNames) / sizeof(kNames[0]) ? kNames[uValue] : "MP4ErrUnknown";
}

void ReportError(const std::string& strFile, MP4Err err)
{
    fprintf(stderr, "mp4tool: %s: %s (%d)\n", strFile.c_str(), Mp4ErrName(err), int(err));
}

int Fail(const std::string& strFile, MP4Err err)
{
    fflush(stdout);
    ReportError(strFile, err);
    return kExitFailure;
}

ReadFile::~ReadFile()
{
    if (m_pFile != nullptr) {
        // The command has already reported its own result; a failing Close of
        // a file only read loses nothing.
        (void)m_pFile->Close();
        (void)CMp4File::destroyInstance(&m_pFile);
    }
}

MP4Err ReadFile::Open(const std::string& strFile, int32_t i32DebugLevel)
{
    MP4_RETURN_IF_FAILED(CMp4File::createInstance(&m_pFile));
    MP4_RETURN_IF_FAILED(m_pFile->SetDebugLevel(i32DebugLevel));
    return m_pFile->Open(strFile.c_str(), MP4FileModeRead, MP4FileTypeMp4);
}

CMp4FileImpl* ReadFile::Impl()
{
    // createInstance hands out nothing but CMp4FileImpl objects.
    return static_cast<CMp4FileImpl*>(m_pFile);
}

ReadTrack::~ReadTrack()
{
    if (m_pTrack != nullptr) {
        (void)m_pFile->File()->ReleaseTrack(m_pTrack);
    }
}

MP4Err ReadTrack::Open(uint32_t ui32Index)
{
    return m_pFile->File()->GetTrack(ui32Index, &m_pTrack);
}

MP4Err SyncFlags::Open(CMp4Track* pTrack)
{
    m_pTrack = dynamic_cast<CMp4TrackImpl*>(pTrack);
    return m_pTrack != nullptr ? MP4ErrNone : MP4ErrInvalidState;
}

MP4Err SyncFlags::IsSync(uint32_t ui32Sample, bool* pbSync)
{
    if (m_pTrack == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pTrack->IsSyncSample(ui32Sample, pbSync);
}

MP4Err GetCodecOrUnknown(CMp4Track* pTrack, MP4CodecType* piCodec)
{
    MP4Err err = pTrack->GetCodecType(piCodec);
    if (err == MP4ErrNotAvailable) {
        *piCodec = MP4CodecUnknown;
        return MP4ErrNone;
    }
    return err;
}

MP4Err GetMovieDuration(CMp4FileImpl* pFile, uint64_t* pui64Duration, bool* pbFragmented)
{
    if (pbFragmented != nullptr) {
        *pbFragmented = false;
    }
    CBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(pFile->GetBoxList()->FindBox(Mp4FourCC("moov"), &pMovie, 1));
    CBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(
        static_cast<CContainerBox*>(pMovie)->FindChild(Mp4FourCC("mvhd"), &pHeader, 1));
    CMovieHeaderBox* pMovieHeader = dynamic_cast<CMovieHeaderBox*>(pHeader);
    if (pMovieHeader == nullptr) {
        return MP4ErrInvalidStructure;
    }
    *pui64Duration = pMovieHeader->m_ui64Duration;
    // A fragmented movie's header says at most how long its movie box part
    // is; "mehd", when there is one, says how long all of it is.
    CBox* pExtends = nullptr;
    if (static_cast<CContainerBox*>(pMovie)->FindChild(Mp4FourCC("mvex"), &pExtends, 1) !=
        MP4ErrNone) {
        return MP4ErrNone;
    }
    CBox* pBox = nullptr;
    if (static_cast<CContainerBox*>(pExtends)->FindChild(Mp4FourCC("mehd"), &pBox, 1) ==
        MP4ErrNone) {
        CMovieExtendsHeaderBox* pExtendsHeader = dynamic_cast<CMovieExtendsHeaderBox*>(pBox);
        if (pExtendsHeader != nullptr && pExtendsHeader->m_ui64FragmentDuration > *pui64Duration) {
            *pui64Duration = pExtendsHeader->m_ui64FragmentDuration;
        }
    }
    if (pbFragmented != nullptr) {
        *pbFragmented = true;
    }
    return MP4ErrNone;
}

const char* MediaTypeName(MP4TrackType iType)
{
    switch (iType) {
        case MP4TrackTypeVideo:
            return "video";
        case MP4TrackTypeAudio:
            return "audio";
        case MP4TrackTypeHint:
            return "hint";
        case MP4TrackTypeObjectDescriptor:
            return "od";
        case MP4TrackTypeSceneDescription:
            return "scene";
        case MP4TrackTypeUnknown:
            break;
    }
    return "unknown";
}

const char* CodecName(MP4CodecType iCodec)
{
    switch (iCodec) {
        case MP4CodecMpeg4Visual:
            return "mpeg4-visual";
        case MP4CodecMpeg4Audio:
            return "aac";
        case MP4CodecMpeg4Systems:
            return "mpeg4-systems";
        case MP4CodecH263:
            return "h263";
        case MP4CodecAmrWideband:
            return "amr-wb";
        case MP4CodecAmrNarrowband:
            return "amr-nb";
        case MP4CodecUnknown:
            break;
    }
    return "unknown";
}

std::string FourCCText(uint32_t ui32Code)
{
    std::string strText;
    for (int iShift = 24; iShift >= 0; iShift -= 8) {
        char c = char((ui32Code >> iShift) & 0xFF);
        strText += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return strText;
}

std::string HexText(const uint8_t* pBytes, uint32_t ui32Size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string strText;
    strText.reserve(size_t(ui32Size) * 2);
    for (uint32_t i = 0; i < ui32Size; ++i) {
        strText += kDigits[pBytes[i] >> 4];
        strText += kDigits[pBytes[i] & 0x0F];
    }
    return strText;
}
