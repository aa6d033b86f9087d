#include "MediaPath.h"

#include <algorithm>
#include <system_error>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One segment with its escapes decoded once; false for a malformed escape.
// A decoded "%" is kept as it is, never decoded a second time.
bool DecodeSegment(const std::string& strRaw, std::string* pstrSegment)
{
    std::string strSegment;
    for (size_t i = 0; i < strRaw.size(); ++i) {
        if (strRaw[i] != '%') {
            strSegment += strRaw[i];
            continue;
        }
        if (i + 2 >= strRaw.size()) {
            return false;
        }
        int iHigh = HexValue(strRaw[i + 1]), iLow = HexValue(strRaw[i + 2]);
        if (iHigh < 0 || iLow < 0) {
            return false;
        }
        strSegment += char(iHigh * 16 + iLow);
        i += 2;
    }
    *pstrSegment = strSegment;
    return true;
}

// A segment that names an entry of the folder it is in: not the folder
// itself or its parent, and nothing the file system could read as a
// separator, a drive or a stream name on any platform.
bool IsPlainName(const std::string& strSegment)
{
    if (strSegment.empty() || strSegment == "." || strSegment == "..") {
        return false;
    }
    return std::none_of(strSegment.begin(), strSegment.end(), [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F;
    });
}

// "trackID=N" with N a decimal number from 1.
bool ParseTrackSegment(const std::string& strSegment, uint32_t* pui32TrackId)
{
    static const char kPrefix[] = "trackID=";
    size_t nPrefix = sizeof(kPrefix) - 1;
    if (strSegment.size() <= nPrefix || strSegment.size() > nPrefix + 10 ||
        strSegment.compare(0, nPrefix, kPrefix) != 0) {
        return false;
    }
    uint64_t ui64Id = 0;
    for (size_t i = nPrefix; i < strSegment.size(); ++i) {
        if (strSegment[i] < '0' || strSegment[i] > '9') {
            return false;
        }
        ui64Id = ui64Id * 10 + uint64_t(strSegment[i] - '0');
    }
    if (ui64Id == 0 || ui64Id > 0xFFFFFFFFu) {
        return false;
    }
    *pui32TrackId = uint32_t(ui64Id);
    return true;
}

}  // namespace

bool ParseMediaTarget(const std::string& strUrlPath, CMediaTarget* pTarget)
{
    CMediaTarget target;
    if (strUrlPath.empty() || strUrlPath[0] != '/') {
        return false;
    }
    size_t nStart = 1;
    while (nStart <= strUrlPath.size()) {
        size_t nEnd = strUrlPath.find('/', nStart);
        if (nEnd == std::string::npos) {
            nEnd = strUrlPath.size();
        }
        std::string strRaw = strUrlPath.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        // Empty segments ("a//b", the slash that ends a Content-Base) add
        // nothing.
        if (strRaw.empty()) {
            continue;
        }
        std::string strSegment;
        if (!DecodeSegment(strRaw, &strSegment) || !IsPlainName(strSegment)) {
            return false;
        }
        target.segments.push_back(strSegment);
    }
    if (!target.segments.empty() &&
        ParseTrackSegment(target.segments.back(), &target.ui32TrackId)) {
        target.bTrack = true;
        target.segments.pop_back();
    }
    if (target.segments.empty()) {
        return false;
    }
    *pTarget = target;
    return true;
}

bool ResolveMediaFolder(const std::string& strFolder, std::filesystem::path* pFolder)
{
    std::error_code error;
    std::filesystem::path folder =
        std::filesystem::canonical(std::filesystem::u8path(strFolder), error);
    if (error || !std::filesystem::is_directory(folder, error) || error) {
        return false;
    }
    *pFolder = folder;
    return true;
}

bool ResolveMediaFile(const std::filesystem::path& folder, const std::vector<std::string>& segments,
                      std::filesystem::path* pFile)
{
    if (segments.empty()) {
        return false;
    }
    std::filesystem::path candidate = folder;
    for (const std::string& strSegment : segments) {
        if (!IsPlainName(strSegment)) {
            return false;
        }
        candidate /= std::filesystem::u8path(strSegment);
    }
    // Symbolic links are followed: what counts is where the file really is.
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(candidate, error);
    if (error) {
        return false;
    }
    auto mismatch = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
    if (mismatch.first != folder.end() || mismatch.second == real.end()) {
        return false;
    }
    if (!std::filesystem::is_regular_file(real, error) || error) {
        return false;
    }
    *pFile = real;
    return true;
}
