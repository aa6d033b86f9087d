#include "ServedFile.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <system_error>

#include "AacUnits.h"
#include "MediaPath.h"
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

// The presentation's clock of a track through its edit list: empty edits
// at the start delay it, the first edit of media says where it starts, and
// the edits' durations where it ends. (Later edits that cut the media again
// are taken as one run from the first.) Without an edit list the media
// starts at 0 and lasts its duration.
MP4Err EditTimeline(CMp4Track* pTrack, uint32_t ui32MovieScale, uint32_t ui32TrackScale,
                    uint64_t ui64MediaDuration, bool* pbHasEdits, double* pdShift, double* pdEnd)
{
    uint32_t ui32Count = 0;
    MP4Err err = pTrack->GetEditCount(&ui32Count);
    if (err == MP4ErrNotAvailable) {
        ui32Count = 0;
    } else {
        MP4_RETURN_IF_FAILED(err);
    }
    double dMedia = ui32TrackScale == 0 ? 0 : double(ui64MediaDuration) / ui32TrackScale;
    *pbHasEdits = false;
    double dEmpty = 0, dShown = 0, dStart = 0;
    bool bMedia = false;
    for (uint32_t i = 1; i <= ui32Count && ui32MovieScale != 0 && ui32TrackScale != 0; ++i) {
        uint64_t ui64Segment = 0;
        int64_t i64MediaTime = 0;
        int16_t i16Rate = 0, i16Fraction = 0;
        MP4_RETURN_IF_FAILED(
            pTrack->GetEdit(i, &ui64Segment, &i64MediaTime, &i16Rate, &i16Fraction));
        double dSegment = double(ui64Segment) / ui32MovieScale;
        if (i64MediaTime < 0) {
            if (!bMedia) {
                dEmpty += dSegment;
            }
            continue;
        }
        if (!bMedia) {
            bMedia = true;
            dStart = double(i64MediaTime) / ui32TrackScale;
        }
        // A duration of 0 runs to the end of the media.
        dShown += ui64Segment == 0 ? std::max(0.0, dMedia - double(i64MediaTime) / ui32TrackScale)
                                   : dSegment;
    }
    if (!bMedia) {
        *pdShift = 0;
        *pdEnd = dMedia;
        return MP4ErrNone;
    }
    *pbHasEdits = true;
    *pdShift = dStart - dEmpty;
    *pdEnd = dEmpty + dShown;
    return MP4ErrNone;
}

}  // namespace

int64_t CServedTrack::MediaTime(double dNpt) const
{
    return llround((dNpt + dShift) * ui32TimeScale);
}

MP4Err CServedTrack::StartFor(double dNpt, uint32_t* pui32Sample, double* pdStartNpt)
{
    CMp4Track* pMedia = owner.MediaTrack();
    if (pMedia != nullptr && ui32MediaScale != 0 && ui32HintSamples != 0) {
        // The sync sample by the media's own clock, shown at or before the
        // time; then the hint sample that carries it: the last one whose
        // first media sample is at or before it (they follow the media's
        // decode order).
        int64_t i64Media = std::max<int64_t>(0, llround((dNpt + dMediaShift) * ui32MediaScale));
        uint32_t ui32Media = 0;
        MP4Err err = pMedia->FindSyncSample(uint64_t(i64Media), &ui32Media);
        if (err == MP4ErrNotAvailable || ui32Media == 0) {
            ui32Media = 1;
        } else {
            MP4_RETURN_IF_FAILED(err);
        }
        uint32_t ui32Low = 1, ui32High = ui32HintSamples, ui32Found = 1, ui32First = 0;
        while (ui32Low <= ui32High) {
            uint32_t ui32Middle = ui32Low + (ui32High - ui32Low) / 2;
            uint32_t ui32Carried = 0;
            MP4_RETURN_IF_FAILED(owner.GetFirstMediaSampleOf(ui32Middle, &ui32Carried));
            if (ui32Carried > ui32Media) {
                ui32High = ui32Middle - 1;
            } else {
                ui32Found = ui32Middle;
                ui32First = ui32Carried;
                ui32Low = ui32Middle + 1;
            }
        }
        uint64_t ui64Composition = 0;
        MP4_RETURN_IF_FAILED(pMedia->GetSampleCompositionTime(
            ui32First != 0 ? ui32First : ui32Media, &ui64Composition));
        *pui32Sample = ui32Found;
        *pdStartNpt = std::min(double(ui64Composition) / ui32MediaScale - dMediaShift, dNpt);
        return MP4ErrNone;
    }
    int64_t i64Time = std::max<int64_t>(0, MediaTime(dNpt));
    uint32_t ui32Sample = 0;
    uint64_t ui64SampleTime = 0;
    MP4_RETURN_IF_FAILED(owner.FindSyncStart(uint64_t(i64Time), &ui32Sample, &ui64SampleTime));
    std::shared_ptr<const CCachedSample> sample;
    MP4_RETURN_IF_FAILED(cache.Get(ui32Sample, &sample));
    *pui32Sample = sample->ui32Sample;
    // A sample found through rounded times is never shown after the time.
    *pdStartNpt = std::min(Npt(sample->i64MediaTime), dNpt);
    return MP4ErrNone;
}

std::string NotServedReason(MP4Err err)
{
    if (err == MP4ErrNotAvailable) {
        return "no hint track to play (run mp4tool hint)";
    }
    if (err == MP4ErrInvalidParameter) {
        return "outside the folder, or a name a URL cannot carry";
    }
    if (err == MP4ErrFileIo) {
        return "cannot be read";
    }
    return "not a readable MP4 or 3GP file (error " + std::to_string(int(err)) + ")";
}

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

MP4Err CServedFile::Open(const std::filesystem::path& path, std::atomic<uint64_t>* pAssembled)
{
    if (m_pFile != nullptr) {
        return MP4ErrAlreadyInitialized;
    }
    std::error_code error;
    m_path = path;
    m_modified = std::filesystem::last_write_time(path, error);
    m_ui64Size = std::filesystem::file_size(path, error);
    if (error) {
        return MP4ErrFileIo;
    }
    MP4_RETURN_IF_FAILED(CMp4File::createInstance(&m_pFile));
    // A file without a movie box is no MP4 or 3GP file: not "nothing to
    // play in it".
    MP4Err errOpen = m_pFile->Open(path.string().c_str(), MP4FileModeRead, MP4FileTypeMp4);
    MP4_RETURN_IF_FAILED(errOpen == MP4ErrNotAvailable ? MP4ErrInvalidStructure : errOpen);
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
        MP4_RETURN_IF_FAILED(AddHintTrack(ui32Index, pAssembled));
    }
    if (m_tracks.empty()) {
        return MP4ErrNotAvailable;
    }
    // The range announced holds every frame sent: the ends of the tracks
    // as shown, whatever the movie header says.
    m_dDuration = 0;
    for (const std::unique_ptr<CServedTrack>& track : m_tracks) {
        m_dDuration = std::max(m_dDuration, track->dEnd);
    }
    if (m_dDuration <= 0 && MovieDuration(m_pFile, &m_dDuration) != MP4ErrNone) {
        m_dDuration = 0;
    }
    return MP4ErrNone;
}

// A hint track that cannot be served (no description, not RTP, an
// assembler that refuses it) is left out; only failures of the file itself
// end the opening.
MP4Err CServedFile::AddHintTrack(uint32_t ui32Index, std::atomic<uint64_t>* pAssembled)
{
    CMp4Track* pTrack = nullptr;
    MP4_RETURN_IF_FAILED(m_pFile->GetTrack(ui32Index, &pTrack));
    MP4TrackType iType = MP4TrackTypeUnknown;
    uint32_t ui32TrackId = 0;
    MP4Err err = pTrack->GetMediaType(&iType);
    if (err == MP4ErrNone) {
        err = pTrack->GetTrackId(&ui32TrackId);
    }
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
    if (track->owner.Open(m_pFile, ui32Index, 0) != MP4ErrNone ||
        track->owner.GetTimeScale(&track->ui32TimeScale) != MP4ErrNone ||
        track->owner.GetTimestampOffset(&track->i32TimestampOffset) != MP4ErrNone ||
        track->cache.Open(&track->owner, kCacheBytesPerTrack, pAssembled) != MP4ErrNone) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(SetTimeline(track.get()));
    m_tracks.push_back(std::move(track));
    return MP4ErrNone;
}

// The media track's edit list says where its samples are shown; the RTP
// timestamps say where the hint track's writer put them, which need not be
// the media's own times (FFmpeg stamps H.264 with its times after the edit,
// AAC with the media's). The first hint sample, against the media sample
// it carries, says how far apart the two lie. A hint track's own edit list
// is not trusted for any of this (FFmpeg's says media time 0 whatever the
// media's edit, and lasts the hint samples' durations); a hint track of its
// own media has only its own.
MP4Err CServedFile::SetTimeline(CServedTrack* pTrack)
{
    uint32_t ui32MovieScale = 0;
    MP4_RETURN_IF_FAILED(m_pFile->GetTimeScale(&ui32MovieScale));
    CMp4Track* pMedia = pTrack->owner.MediaTrack();
    bool bEdits = false;
    if (pMedia == nullptr) {
        uint64_t ui64Duration = 0;
        MP4_RETURN_IF_FAILED(pTrack->owner.GetMediaDuration(&ui64Duration));
        return EditTimeline(pTrack->owner.HintTrack(), ui32MovieScale, pTrack->ui32TimeScale,
                            ui64Duration, &bEdits, &pTrack->dShift, &pTrack->dEnd);
    }
    uint32_t bTable = 0, ui32Scale = 0;
    uint64_t ui64Duration = 0;
    MP4_RETURN_IF_FAILED(pMedia->HasSyncSampleTable(&bTable));
    MP4_RETURN_IF_FAILED(pMedia->GetTimeScale(&ui32Scale));
    MP4_RETURN_IF_FAILED(pMedia->GetMediaDuration(&ui64Duration));
    pTrack->bEverySampleSync = bTable == 0;
    pTrack->ui32MediaScale = ui32Scale;
    MP4_RETURN_IF_FAILED(pTrack->owner.HintTrack()->GetSampleCount(&pTrack->ui32HintSamples));
    MP4_RETURN_IF_FAILED(EditTimeline(pMedia, ui32MovieScale, ui32Scale, ui64Duration, &bEdits,
                                      &pTrack->dMediaShift, &pTrack->dEnd));
    pTrack->dShift = pTrack->dMediaShift;
    uint32_t ui32Samples = 0;
    uint64_t ui64Bytes = 0;
    MP4_RETURN_IF_FAILED(pMedia->GetSampleCount(&ui32Samples));
    for (uint32_t i = 1; i <= ui32Samples; ++i) {
        uint32_t ui32Size = 0;
        MP4_RETURN_IF_FAILED(pMedia->GetSampleSize(i, &ui32Size));
        ui64Bytes += ui32Size;
    }
    if (ui32Scale != 0 && ui64Duration != 0) {
        pTrack->dBytesPerSecond = double(ui64Bytes) / (double(ui64Duration) / ui32Scale);
    }
    uint32_t ui32UnitDuration = 0;
    if (IsAacHbr(pTrack->strMediaSdp) && ui32Samples > 0 &&
        pMedia->GetSampleDuration(1, &ui32UnitDuration) == MP4ErrNone && ui32Scale != 0) {
        pTrack->bAacUnits = true;
        pTrack->ui32UnitTicks =
            uint32_t(uint64_t(ui32UnitDuration) * pTrack->ui32TimeScale / ui32Scale);
    }
    std::shared_ptr<const CCachedSample> first;
    uint64_t ui64Composition = 0;
    if (ui32Scale != 0 && pTrack->cache.Get(1, &first) == MP4ErrNone &&
        first->ui32MediaSample != 0 &&
        pMedia->GetSampleCompositionTime(first->ui32MediaSample, &ui64Composition) == MP4ErrNone) {
        pTrack->dShift += double(first->i64MediaTime) / pTrack->ui32TimeScale -
                          double(ui64Composition) / ui32Scale;
    }
    return MP4ErrNone;
}

std::string CServedFile::Describe(const PlatformAddress& serverAddress,
                                  uint64_t ui64SessionVersion) const
{
    char acAddress[kPlatformAddressTextSize] = {0};
    (void)PlatformAddressText(serverAddress, acAddress, sizeof(acAddress));
    bool bIp6 = strchr(acAddress, ':') != nullptr;
    std::string strServerAddress = acAddress;
    std::string strName = m_path.filename().u8string();
    // A name is one line of text.
    for (char& c : strName) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = '_';
        }
    }
    std::string strSdp =
        "v=0\r\no=- " + std::to_string(ui64SessionVersion) + " " +
        std::to_string(ui64SessionVersion) + (bIp6 ? " IN IP6 " : " IN IP4 ") + strServerAddress +
        "\r\ns=" + strName + (bIp6 ? "\r\nc=IN IP6 ::" : "\r\nc=IN IP4 0.0.0.0") +
        "\r\nt=0 0\r\na=control:*\r\na=range:npt=0-" + NptText(m_dDuration) + "\r\n";
    // The file's session lines, less those this description already has.
    for (const std::string& strLine : SdpLines(m_strMovieSdp)) {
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

size_t ListServedFolder(const std::filesystem::path& folder, size_t nMax,
                        std::vector<CFolderEntry>* pEntries)
{
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::vector<std::string>>> files;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) {
            continue;
        }
        fs::path relative = it->path().lexically_relative(folder);
        std::vector<std::string> segments;
        std::string strPath;
        for (const fs::path& part : relative) {
            segments.push_back(part.u8string());
            strPath += (strPath.empty() ? "" : "/") + part.u8string();
        }
        files.emplace_back(strPath, segments);
    }
    std::sort(files.begin(), files.end());
    size_t nLeft = 0;
    for (const auto& file : files) {
        if (pEntries->size() >= nMax) {
            ++nLeft;
            continue;
        }
        CFolderEntry entry;
        entry.strPath = file.first;
        fs::path real;
        if (!ResolveMediaFile(folder, file.second, &real)) {
            entry.err = MP4ErrInvalidParameter;
        } else {
            CServedFile served;
            entry.err = served.Open(real);
            entry.nTracks = served.TrackCount();
            entry.dDuration = served.Duration();
        }
        pEntries->push_back(entry);
    }
    return nLeft;
}
