// The packager: from files open for reading (one programme, or the
// renditions of a bitrate ladder) to an HLS and DASH presentation. Open
// reads each track's sample tables once into a timeline, keeps the tracks
// that HLS and DASH players take (a note says what it leaves out and why),
// merges identical audio tracks of several inputs, plans the segments and
// names and groups the renditions. Everything it answers afterwards, the
// playlists and the manifest, comes from that one index, so a tool that
// writes a package to disk and a server that makes it when asked give the
// same bytes.
#ifndef MP4KIT_PACKAGE_PACKAGER_H
#define MP4KIT_PACKAGE_PACKAGER_H

#include <functional>
#include <string>
#include <vector>

#include "interface/mp4kit.h"
#include "package/Presentation.h"

struct CPackageOptions {
    // The target segment duration in seconds: segments start at the first
    // video sync sample at least this long after the previous start.
    double dSegmentDuration = 6.0;
    // One file per track, its segments addressed by byte ranges.
    bool bSingleFile = false;
    // Which texts the package has (the media files serve both).
    bool bHls = true;
    bool bDash = true;
};

// What a path of a package names.
enum class CPackageItemKind {
    MasterPlaylist,  // master.m3u8
    Manifest,        // manifest.mpd
    MediaPlaylist,   // <rendition>/playlist.m3u8
    InitSegment,     // <rendition>/init.mp4
    MediaSegment,    // <rendition>/seg-<n>.m4s
    TrackFile        // <rendition>/media.mp4 (one file per track)
};

struct CPackageItem {
    CPackageItemKind iKind = CPackageItemKind::MasterPlaylist;
    size_t rendition = 0;
    uint32_t ui32Segment = 0;  // from 1
};

// An input: the file the user named, open for reading. The packager keeps
// the pointer (and the tracks it takes from the file) for its lifetime; the
// caller closes the file after destroying the packager.
struct CPackageInput {
    std::string strName;
    CMp4File* pFile = nullptr;
};

// Something the user should know: a track left out, a track that players
// may not start, or why packaging failed. strFile is the input it concerns.
struct CPackageMessage {
    std::string strFile;
    std::string strText;
};

class CPackager {
public:
    CPackager() = default;
    CPackager(const CPackager&) = delete;
    CPackager& operator=(const CPackager&) = delete;
    ~CPackager();

    // MP4ErrInvalidParameter for options out of range or no input;
    // MP4ErrNotAvailable when no track can be packaged; MP4ErrInvalidValue
    // when the renditions of a ladder cannot share segment boundaries;
    // the library's errors of reading the inputs. Failure() says more.
    MP4Err Open(const std::vector<CPackageInput>& inputs, const CPackageOptions& options);

    const std::vector<CPackageMessage>& Notes() const { return m_notes; }
    // Why Open failed; an empty text when the error says it all.
    const CPackageMessage& Failure() const { return m_failure; }

    const CPresentation& Presentation() const { return m_presentation; }
    // The samples of a rendition as Open read them.
    const CTrackTimeline& Timeline(size_t ui32Rendition) const
    {
        return m_tracks[ui32Rendition].timeline;
    }
    // Every file of the package, relative to its folder, each rendition's
    // media before the texts that name them.
    std::vector<std::string> OutputPaths() const;
    // What a relative path names; false for a path that is not one of the
    // package's.
    bool FindOutput(const std::string& strPath, CPackageItem* pItem) const;

    // The bytes of a file of the package (a path OutputPaths lists), each
    // piece handed to the sink in order: a segment is made from the samples
    // it holds, read when asked; a track's single file goes out segment by
    // segment. MP4ErrNotAvailable for a path that is not the package's; the
    // sink's failure, or the library's, ends it.
    using CSink = std::function<MP4Err(const uint8_t* pBytes, size_t size)>;
    MP4Err WriteOutput(const std::string& strPath, const CSink& sink);
    // The same into memory.
    MP4Err GetOutput(const std::string& strPath, std::vector<uint8_t>* pBytes);

    // The texts of the package (Playlists.h), from the presentation.
    std::string MasterPlaylist() const;
    std::string MediaPlaylist(size_t ui32Rendition) const;
    std::string DashManifest() const;

private:
    // A track kept: its object, stays open, and its timeline.
    struct CKeptTrack {
        size_t input = 0;
        CMp4Track* pTrack = nullptr;
        CTrackTimeline timeline;
    };

    MP4Err AddTracks(size_t input);
    void SortRenditions();
    MP4Err DropTrack(size_t index);
    MP4Err MergeIdenticalAudio();
    MP4Err PlanSegments();
    MP4Err MeasureSegments();
    MP4Err WriteSegment(size_t rendition, uint32_t ui32Segment, const CSink& sink);
    MP4Err WriteInit(size_t rendition, const CSink& sink);
    MP4Err WriteIndex(size_t rendition, const CSink& sink);
    std::vector<uint32_t> FirstSamples(size_t rendition) const;
    void Note(size_t input, const std::string& strText);
    MP4Err Fail(size_t input, MP4Err err, const std::string& strText);

    std::vector<CPackageInput> m_inputs;
    CPackageOptions m_options;
    // Parallel to m_presentation.renditions once Open has succeeded.
    std::vector<CKeptTrack> m_tracks;
    CPresentation m_presentation;
    std::vector<CPackageMessage> m_notes;
    CPackageMessage m_failure;
    // Where segments are made, one after another.
    std::vector<uint8_t> m_buffer;
};

#endif
