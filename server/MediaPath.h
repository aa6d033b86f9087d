// Which file under the served folder a request URL names, refusing every
// way out of the folder: ".." and "." segments, percent-encoded separators
// and control characters, backslashes and drive letters, and symbolic links
// whose target lies elsewhere (the real path must stay inside the folder's
// own real path).
#ifndef MP4KIT_MEDIAPATH_H
#define MP4KIT_MEDIAPATH_H

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

// The presentation (and, for a stream, its track) that a URL path names.
struct CMediaTarget {
    std::vector<std::string> segments;  // the file's path below the folder, decoded
    bool bTrack = false;                // the URL ends in "/trackID=N"
    uint32_t ui32TrackId = 0;
};

// Splits the path of an rtsp:// URL ("/dir/clip.mp4/trackID=3") into decoded
// segments; false when it names nothing or could lead out of the folder.
bool ParseMediaTarget(const std::string& strUrlPath, CMediaTarget* pTarget);

// The real path of the regular file that the segments name under the folder
// (itself a real path, as std::filesystem::canonical gives it); false when
// there is none or it lies outside.
bool ResolveMediaFile(const std::filesystem::path& folder, const std::vector<std::string>& segments,
                      std::filesystem::path* pFile);

// The folder's real path; false when it is not a folder.
bool ResolveMediaFolder(const std::string& strFolder, std::filesystem::path* pFolder);

#endif
