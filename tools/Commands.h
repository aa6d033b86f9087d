// The mp4tool commands; each returns the process exit status.
#ifndef MP4TOOL_COMMANDS_H
#define MP4TOOL_COMMANDS_H

#include <stdint.h>

#include <string>
#include <vector>

// bAllEntries prints every entry of every table.
int RunDump(const std::string& strFile, int iDebugLevel, bool bAllEntries);
int RunInfo(const std::string& strFile, bool bJson);
// ui32Track 0 lists every track.
int RunSamples(const std::string& strFile, uint32_t ui32Track);
// ui32Sample 0 extracts every sample; strOut "-" is standard output.
int RunExtract(const std::string& strFile, uint32_t ui32Track, uint32_t ui32Sample,
               const std::string& strOut);

// iForcedType is an MP4FileType, or -1 to keep the input's file type;
// iMovieFirst 1 puts the movie box in front of the media data, 0 behind it,
// -1 where the input has it.
int RunRemux(const std::string& strIn, const std::string& strOut, int iForcedType,
             int iMovieFirst = -1);

// mp4tool fragment: IN copied into movie fragments in OUT ("-" is standard
// output); with bCmaf and several tracks OUT is a folder of track files.
struct FragmentRequest {
    std::string strIn;
    std::string strOut;
    uint32_t ui32FragmentDuration = 2000;  // milliseconds
    bool bCmaf = false;
    bool bSegmentIndex = true;
    bool bRandomAccessIndex = true;
    std::vector<uint32_t> tracks;  // 1-based; empty: every track
};
int RunFragment(const FragmentRequest& request);

// mp4tool package: the inputs (the renditions of one programme) as an HLS
// and DASH package in the folder strOut.
struct PackageRequest {
    std::vector<std::string> inputs;
    std::string strOut;
    bool bHls = false;  // neither flag: both
    bool bDash = false;
    double dSegmentDuration = 6.0;  // seconds
    bool bSingleFile = false;
    bool bForce = false;
};
int RunPackage(const PackageRequest& request);

// Sends every hint track of FILE to HOST:PORT + 2k; dSpeed 0 sends as fast
// as possible; ui32Passes times in a row.
int RunStream(const std::string& strFile, const std::string& strDest, double dSpeed,
              const std::string& strSdpOut, uint32_t ui32Passes);

// The RTSP server over the hinted files under FOLDER, until SIGINT or
// SIGTERM; dSpeed paces the packets (1 real time), strPace says how the
// packets of a sample leave ("spread", "burst" or a rate in bits per
// second, "20M"); strAuthFile (empty: none) guards it with Digest.
struct ServeOptions {
    std::string strFolder;
    uint16_t ui16Port = 8554;
    std::string strListen = "127.0.0.1";
    double dSpeed = 1.0;
    std::string strPace = "spread";
    std::string strAuthFile;
    std::string strPublicUrl;
    bool bVerbose = false;
};
int RunServe(const ServeOptions& options);
// Sets USER's password (read from standard input) in a Digest access file.
int RunPasswd(const std::string& strFile, const std::string& strUser, const std::string& strRealm);

// remux, then RTP hint tracks with packets of at most ui16Mtu bytes and the
// ISMA presentation.
int RunHint(const std::string& strIn, const std::string& strOut, int iForcedType, uint16_t ui16Mtu,
            int iMovieFirst = -1);
int RunSdp(const std::string& strFile);
// ui32Sample 0 dumps every hint sample.
int RunHintDump(const std::string& strFile, uint32_t ui32Track, uint32_t ui32Sample);
// strWhat: "iod", "od", "bifs" (a null configuration: stream absent) or
// "decode" (of strBase64).
int RunIsma(const std::string& strWhat, const std::string* pstrVideo, const std::string* pstrAudio,
            const std::string& strBase64);

#endif
