// A hinted file open for serving: one file object and, per hint track with
// a media description, an assembler that owns the track objects. Every
// session that plays the file shares them (through CRtpPacketAssembler's
// OpenShared), so a session costs its own position and buffers, not a copy
// of the file's indexes.
#ifndef MP4KIT_SERVEDFILE_H
#define MP4KIT_SERVEDFILE_H

#include <stdint.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hint/RtpPacketAssembler.h"
#include "interface/mp4kit.h"

struct CServedTrack {
    uint32_t ui32TrackIndex = 0;  // 1-based position in the file
    uint32_t ui32TrackId = 0;     // the hint track's ID: trackID=N in its control URL
    std::string strMediaSdp;      // its media description, control line included
    uint32_t ui32TimeScale = 0;   // the hint track's, which is the RTP clock
    int32_t i32TimestampOffset = 0;
    CRtpPacketAssembler owner;  // owns the track objects that sessions share
};

class CServedFile {
public:
    CServedFile() = default;
    ~CServedFile();
    CServedFile(const CServedFile&) = delete;
    CServedFile& operator=(const CServedFile&) = delete;

    // Opens the file and every hint track that has a media description and
    // can be assembled. MP4ErrNotAvailable when none can.
    MP4Err Open(const std::filesystem::path& path);

    // The session description for DESCRIBE: session lines (with the file's
    // own movie SDP lines), then each track's media description.
    std::string Describe(const std::string& strServerAddress, uint64_t ui64SessionVersion) const;

    double Duration() const { return m_dDuration; }
    size_t TrackCount() const { return m_tracks.size(); }
    CServedTrack* Track(size_t nIndex) { return m_tracks[nIndex].get(); }
    CServedTrack* FindTrack(uint32_t ui32TrackId);
    const std::filesystem::path& Path() const { return m_path; }
    // When the file on disk was last changed and its size, as seen at Open.
    bool ChangedOnDisk() const;

private:
    MP4Err AddHintTrack(uint32_t ui32Index);

    std::filesystem::path m_path;
    std::filesystem::file_time_type m_modified;
    uintmax_t m_ui64Size = 0;
    CMp4File* m_pFile = nullptr;
    std::string m_strMovieSdp;
    double m_dDuration = 0;
    std::vector<std::unique_ptr<CServedTrack>> m_tracks;
};

// The media description with its control attribute set to trackID=N (one
// replaces any control line the writer put there), lines ending in CRLF.
std::string MediaSdpWithControl(const std::string& strSdp, uint32_t ui32TrackId);

// Seconds as normal play time: "2.176", "0", "10.5".
std::string NptText(double dSeconds);

#endif
