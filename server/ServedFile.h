// A hinted file open for serving, shared by every session (and protocol)
// that plays it: one file object and, per hint track with a media
// description, an assembler that owns the track objects, the cache of the
// packets it assembled, and the track's timeline through its edit list. A
// session costs its own position, not a copy of the file's indexes or
// packets.
#ifndef MP4KIT_SERVEDFILE_H
#define MP4KIT_SERVEDFILE_H

#include <stdint.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PacketCache.h"
#include "hint/RtpPacketAssembler.h"
#include "interface/mp4kit.h"
#include "storage/Platform.h"

struct CServedTrack {
    uint32_t ui32TrackIndex = 0;  // 1-based position in the file
    uint32_t ui32TrackId = 0;     // the hint track's ID: trackID=N in its control URL
    std::string strMediaSdp;      // its media description, control line included
    uint32_t ui32TimeScale = 0;   // the hint track's, which is the RTP clock
    int32_t i32TimestampOffset = 0;
    CRtpPacketAssembler owner;  // owns the track objects
    CPacketCache cache;         // the packets every session sends
    // The presentation's clock through the edit list: an RTP time of t
    // seconds (timestamp offset left out) is shown at t - dShift, a time of
    // the media track's own at t - dMediaShift; the track's last frame ends
    // at dEnd.
    double dShift = 0;
    double dMediaShift = 0;
    double dEnd = 0;
    uint32_t ui32MediaScale = 0;
    uint32_t ui32HintSamples = 0;
    double dBytesPerSecond = 0;  // the media's average
    // AAC in packets of whole access units (mpeg4-generic, AAC-hbr), each
    // lasting ui32UnitTicks of the RTP clock: a stream can start at the
    // unit shown first, without the priming frame before it.
    bool bAacUnits = false;
    uint32_t ui32UnitTicks = 0;
    // Every sample of the media can start the stream (audio): it then
    // starts where the others do rather than at a sync sample before.
    bool bEverySampleSync = true;

    // Normal play time of a media time in the RTP clock, and back.
    double Npt(int64_t i64MediaTime) const { return double(i64MediaTime) / ui32TimeScale - dShift; }
    int64_t MediaTime(double dNpt) const;
    // The hint sample to start at for a time: the one with the sync sample
    // shown at or before it (for audio, the one that holds the time), and
    // where that sample is shown.
    MP4Err StartFor(double dNpt, uint32_t* pui32Sample, double* pdStartNpt);
};

class CServedFile {
public:
    CServedFile() = default;
    ~CServedFile();
    CServedFile(const CServedFile&) = delete;
    CServedFile& operator=(const CServedFile&) = delete;

    // Opens the file and every hint track that has a media description and
    // can be assembled. MP4ErrNotAvailable when none can.
    MP4Err Open(const std::filesystem::path& path, std::atomic<uint64_t>* pAssembled = nullptr);
    // Bytes the packet cache of each track keeps.
    static constexpr size_t kCacheBytesPerTrack = size_t(8) << 20;

    // The session description for DESCRIBE: session lines (with the file's
    // own movie SDP lines), then each track's media description.
    std::string Describe(const PlatformAddress& serverAddress, uint64_t ui64SessionVersion) const;

    // Where the presentation ends: the end of its longest track as shown.
    double Duration() const { return m_dDuration; }
    size_t TrackCount() const { return m_tracks.size(); }
    CServedTrack* Track(size_t nIndex) { return m_tracks[nIndex].get(); }
    CServedTrack* FindTrack(uint32_t ui32TrackId);
    const std::filesystem::path& Path() const { return m_path; }
    // When the file on disk was last changed and its size, as seen at Open.
    bool ChangedOnDisk() const;

private:
    MP4Err AddHintTrack(uint32_t ui32Index, std::atomic<uint64_t>* pAssembled);
    MP4Err SetTimeline(CServedTrack* pTrack);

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

// Why a file under the folder is not served, in words ("no hint track:
// run mp4tool hint"), from what CServedFile::Open answered.
std::string NotServedReason(MP4Err err);

// The files under a served folder, one call per regular file (symbolic
// links followed as the server follows them), with what Open says of it,
// in the order of their paths; at most nMax files, the count of the others
// returned.
struct CFolderEntry {
    std::string strPath;  // relative, with "/" between segments
    MP4Err err = MP4ErrNone;
    size_t nTracks = 0;
    double dDuration = 0;
};
size_t ListServedFolder(const std::filesystem::path& folder, size_t nMax,
                        std::vector<CFolderEntry>* pEntries);

#endif
