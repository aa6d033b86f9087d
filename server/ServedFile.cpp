/*
 * Opens one MP4 file, keeps the hint tracks that can be streamed and writes the session
 * description that covers them. CServedFile::Open records the file's time and size, reads the
 * movie SDP, adds the usable hint tracks with their opened assemblers and settles the duration.
 * Describe, FindTrack and ChangedOnDisk work from that state, so Open has to come first. SDP text
 * is fetched through GetText and split by SdpLines, so that single lines can be replaced or left
 * out before the text is joined again with CRLF.
 */
#include "ServedFile.h"

#include <stdio.h>
#include <string.h>

#include <system_error>

#include "boxes/MovieBoxes.h"
#include "file/Mp4FileImpl.h"

namespace {

// An SDP text handed out into a buffer of the caller's: buffers of a few
// sizes are tried in turn, the largest far beyond any media description.
template <typename Get>
MP4Err GetText(Get pfnGet, std::string* pstrText)
{
    MP4Err err = MP4ErrBufferTooSmall;
    // Only MP4ErrBufferTooSmall leads on to the next size: 4096, 65536, then 4194304 bytes. If the
    // last is still too small, that error is returned and the caller's string stays as it was.
    for (size_t nSize : {size_t(4096), size_t(1) << 16, size_t(1) << 22}) {
        std::vector<char> buffer(nSize, 0);
        err = pfnGet(buffer.data(), uint32_t(nSize));
        if (err == MP4ErrNone) {
            *pstrText = std::string(buffer.data(), strnlen(buffer.data(), nSize));
            break;
        }
        if (err != MP4ErrBufferTooSmall) {
            break;
        }
    }
    return err;
}

// The lines of an SDP text, each without its line end.
std::vector<std::string> SdpLines(const std::string& strText)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    while (nStart < strText.size()) {
        size_t nEnd = strText.find('\n', nStart);
        // A last line without a line feed runs to the end of the text; nStart then lands past the
        // end and stops the loop. "v=0\r\ns=x" gives "v=0" and "s=x".
        if (nEnd == std::string::npos) {
            nEnd = strText.size();
        }
        std::string strLine = strText.substr(nStart, nEnd - nStart);
        if (!strLine.empty() && strLine.back() == '\r') {
            strLine.pop_back();
        }
        if (!strLine.empty()) {
            lines.push_back(strLine);
        }
        nStart = nEnd + 1;
    }
    return lines;
}

// Seconds from the movie header: a duration of 130560 at a time scale of 60000 gives 2.176. A time
// scale of 0 gives 0 instead of a division by zero, and Open then turns to the tracks.
MP4Err MovieDuration(CMp4File* pFile, double* pdSeconds)
{
    uint32_t ui32Scale = 0;
    MP4_RETURN_IF_FAILED(pFile->GetTimeScale(&ui32Scale));
    CBox* pMovie = nullptr;
    CBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(
        static_cast<CMp4FileImpl*>(pFile)->GetBoxList()->FindBox(Mp4FourCC("moov"), &pMovie, 1));
    MP4_RETURN_IF_FAILED(
        static_cast<CContainerBox*>(pMovie)->FindChild(Mp4FourCC("mvhd"), &pHeader, 1));
    // The box was found by its type code alone, so its class is checked before the duration field
    // is read.
    CMovieHeaderBox* pMovieHeader = dynamic_cast<CMovieHeaderBox*>(pHeader);
    if (pMovieHeader == nullptr) {
        return MP4ErrInvalidStructure;
    }
    *pdSeconds = ui32Scale == 0 ? 0 : double(pMovieHeader->m_ui64Duration) / ui32Scale;
    return MP4ErrNone;
}

}  // namespace

// Rounds to milliseconds and takes negative values as 0. The three decimals put a point in the
// text that stops the stripping of zeros: "10.000" becomes "10." and then "10", never "1".
std::string NptText(double dSeconds)
{
    char acText[64];
    snprintf(acText, sizeof(acText), "%.3f", dSeconds < 0 ? 0.0 : dSeconds);
    std::string strText = acText;
    // Trailing zeros say nothing.
    while (strText.back() == '0') {
        strText.pop_back();
    }
    if (strText.back() == '.') {
        strText.pop_back();
    }
    return strText;
}

std::string MediaSdpWithControl(const std::string& strSdp, uint32_t ui32TrackId)
{
    std::string strControl = "a=control:trackID=" + std::to_string(ui32TrackId);
    std::string strOut;
    bool bPlaced = false;
    for (const std::string& strLine : SdpLines(strSdp)) {
        if (strLine.compare(0, 10, "a=control:") == 0) {
            // The first control line is replaced where it stands and later ones are dropped, so
            // the result has exactly one; a text without any gets it at the end.
            if (!bPlaced) {
                strOut += strControl + "\r\n";
                bPlaced = true;
            }
            continue;
        }
        strOut += strLine + "\r\n";
    }
    if (!bPlaced) {
        strOut += strControl + "\r\n";
    }
    return strOut;
}

CServedFile::~CServedFile()
{
    // The assemblers were opened on m_pFile and own track objects of it, so they have to go before
    // the file is closed and destroyed.
    m_tracks.clear();
    if (m_pFile != nullptr) {
        (void)m_pFile->Close();
        (void)CMp4File::destroyInstance(&m_pFile);
    }
}

MP4Err CServedFile::Open(const std::filesystem::path& path)
{
    if (m_pFile != nullptr) {
        return MP4ErrAlreadyInitialized;
    }
    std::error_code error;
    m_path = path;
    // Time and size are taken before the file is read, so a change made while it is being opened
    // shows up later in ChangedOnDisk.
    m_modified = std::filesystem::last_write_time(path, error);
    m_ui64Size = std::filesystem::file_size(path, error);
    if (error) {
        return MP4ErrFileIo;
    }
    MP4_RETURN_IF_FAILED(CMp4File::createInstance(&m_pFile));
    MP4_RETURN_IF_FAILED(m_pFile->Open(path.string().c_str(), MP4FileModeRead, MP4FileTypeMp4));
    // A file without a movie SDP is served with its tracks' descriptions.
    MP4Err err = GetText(
        [&](char* pBuffer, uint32_t ui32Size) { return m_pFile->GetMovieSdp(pBuffer, ui32Size); },
        &m_strMovieSdp);
    if (err != MP4ErrNone && err != MP4ErrNotAvailable) {
        return err;
    }
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED(m_pFile->GetTrackCount(&ui32Count));
    for (uint32_t ui32Index = 1; ui32Index <= ui32Count; ++ui32Index) {
        MP4_RETURN_IF_FAILED(AddHintTrack(ui32Index));
    }
    if (m_tracks.empty()) {
        return MP4ErrNotAvailable;
    }
    // When the movie header gives no usable duration, the longest track decides: 900000 units at a
    // time scale of 90000 count as 10 seconds. A track whose duration cannot be read is passed
    // over, and the result may stay 0.
    if (MovieDuration(m_pFile, &m_dDuration) != MP4ErrNone || m_dDuration <= 0) {
        m_dDuration = 0;
        for (const std::unique_ptr<CServedTrack>& track : m_tracks) {
            uint64_t ui64Duration = 0;
            if (track->owner.GetMediaDuration(&ui64Duration) == MP4ErrNone) {
                m_dDuration = std::max(m_dDuration, double(ui64Duration) / track->ui32TimeScale);
            }
        }
    }
    return MP4ErrNone;
}

// A hint track that cannot be served (no description, not RTP, an
// assembler that refuses it) is left out; only failures of the file itself
// end the opening.
MP4Err CServedFile::AddHintTrack(uint32_t ui32Index)
{
    CMp4Track* pTrack = nullptr;
    MP4_RETURN_IF_FAILED(m_pFile->GetTrack(ui32Index, &pTrack));
    MP4TrackType iType = MP4TrackTypeUnknown;
    uint32_t ui32TrackId = 0;
    MP4Err err = pTrack->GetMediaType(&iType);
    if (err == MP4ErrNone) {
        err = pTrack->GetTrackId(&ui32TrackId);
    }
    // Released before either error is looked at, so that a failed query does not keep the track
    // object.
    MP4Err releaseErr = m_pFile->ReleaseTrack(pTrack);
    MP4_RETURN_IF_FAILED(err);
    MP4_RETURN_IF_FAILED(releaseErr);
    if (iType != MP4TrackTypeHint) {
        return MP4ErrNone;
    }
    CMp4RtpHintTrack* pHint = nullptr;
    if (m_pFile->GetHintTrack(ui32Index, &pHint) != MP4ErrNone) {
        return MP4ErrNone;
    }
    std::string strSdp;
    err =
        GetText([&](char* pBuffer, uint32_t ui32Size) { return pHint->GetSdp(pBuffer, ui32Size); },
                &strSdp);
    // The hint track is needed only for its SDP text; it is given back before the outcome of
    // GetText is judged, and the assembler opens the track again by index.
    MP4_RETURN_IF_FAILED(m_pFile->ReleaseHintTrack(pHint));
    if (err != MP4ErrNone || strSdp.find("m=") == std::string::npos) {
        return MP4ErrNone;
    }
    std::unique_ptr<CServedTrack> track(new (std::nothrow) CServedTrack());
    if (track == nullptr) {
        return MP4ErrOutOfMemory;
    }
    track->ui32TrackIndex = ui32Index;
    track->ui32TrackId = ui32TrackId;
    track->strMediaSdp = MediaSdpWithControl(strSdp, ui32TrackId);
    // The assembler has to be open before it is asked for the time scale and offset. On a failure
    // the unique_ptr frees the half-built entry, so m_tracks holds only complete ones.
    if (track->owner.Open(m_pFile, ui32Index, 0) != MP4ErrNone ||
        track->owner.GetTimeScale(&track->ui32TimeScale) != MP4ErrNone ||
        track->owner.GetTimestampOffset(&track->i32TimestampOffset) != MP4ErrNone) {
        return MP4ErrNone;
    }
    m_tracks.push_back(std::move(track));
    return MP4ErrNone;
}

std::string CServedFile::Describe(const std::string& strServerAddress,
                                  uint64_t ui64SessionVersion) const
{
    std::string strName = m_path.filename().u8string();
    // A name is one line of text.
    for (char& c : strName) {
        // A CR or LF in the file name would end the s= line early and start a new SDP line. The
        // cast keeps UTF-8 bytes above 0x7F from counting as negative and being replaced.
        if (static_cast<unsigned char>(c) < 0x20) {
            c = '_';
        }
    }
    // The one version number fills both the session ID and the version field of the o= line. A
    // duration of 2.176 gives "a=range:npt=0-2.176".
    std::string strSdp = "v=0\r\no=- " + std::to_string(ui64SessionVersion) + " " +
                         std::to_string(ui64SessionVersion) + " IN IP4 " + strServerAddress +
                         "\r\ns=" + strName +
                         "\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\na=range:npt=0-" +
                         NptText(m_dDuration) + "\r\n";
    // The file's session lines, less those this description already has.
    for (const std::string& strLine : SdpLines(m_strMovieSdp)) {
        // A second v=, o= or a=control: line would contradict the ones written above, and an m=
        // line would start a media section ahead of the tracks' own.
        static const char* const kOwnLines[] = {
            "v=", "o=", "s=", "c=", "t=", "a=control:", "a=range:", "m="};
        bool bOwn = false;
        for (const char* pszPrefix : kOwnLines) {
            bOwn = bOwn || strLine.compare(0, strlen(pszPrefix), pszPrefix) == 0;
        }
        if (!bOwn) {
            strSdp += strLine + "\r\n";
        }
    }
    for (const std::unique_ptr<CServedTrack>& track : m_tracks) {
        strSdp += track->strMediaSdp;
    }
    return strSdp;
}

// Takes the ID that the track's control line carries, not the 0-based index that Track takes; null
// when no served track has it.
CServedTrack* CServedFile::FindTrack(uint32_t ui32TrackId)
{
    for (const std::unique_ptr<CServedTrack>& track : m_tracks) {
        if (track->ui32TrackId == ui32TrackId) {
            return track.get();
        }
    }
    return nullptr;
}

bool CServedFile::ChangedOnDisk() const
{
    std::error_code error;
    std::filesystem::file_time_type modified = std::filesystem::last_write_time(m_path, error);
    uintmax_t ui64Size = std::filesystem::file_size(m_path, error);
    // A size that cannot be read, as when the file is gone, counts as a change. The times are
    // compared for inequality, so an older file put in its place is noticed too.
    return error || modified != m_modified || ui64Size != m_ui64Size;
}
