// The benchmark cases, each done once by mp4kit ("ours"), once by libavformat
// ("peer") and once as plain reads of the same bytes from the page cache
// ("floor"). A runner prepares outside the timed part (Setup) and then does
// the timed work (Run) as often as the benchmark loop asks.
#ifndef MP4KIT_BENCH_CASES_H
#define MP4KIT_BENCH_CASES_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class BenchCase {
    Open,       // open the file and build the index of every track
    ReadAll,    // every sample of every track, in file order
    ReadTrack,  // every sample of one track, by sample number
    Seek,       // 1000 random times: the sync sample at or before each, read
    Remux,      // copy every track into a new file
    Hint,       // the remux with an RTP hint track per media track
    Fragment,   // copy every track into a fragmented file (2 s fragments)
    Extract,    // the bytes of one track's samples to standard output, by the tools
};

enum class BenchImpl { Ours, Peer, Floor };

const char* CaseName(BenchCase iCase);
const char* ImplName(BenchImpl iImpl);
bool ParseCase(const std::string& strName, BenchCase* piCase);
bool ParseImpl(const std::string& strName, BenchImpl* piImpl);

// What one input file is benchmarked with; worked out once, before any case
// runs, so that ours and the peer get exactly the same work.
struct BenchInput {
    std::string strName;  // file name, for the table
    std::string strPath;
    std::string strOutDir;  // where remuxed files go
    // The track read by number and seeked in: the first video track, else
    // the first audio track. 1-based for mp4kit; the peer's stream index is
    // one less (libavformat keeps the order of the "trak" boxes).
    uint32_t ui32Track = 0;
    uint32_t ui32TimeScale = 0;
    // Decode times in the track's media time scale, the same for both.
    std::vector<uint64_t> seekTimes;
    // mp4tool, for the cases that run the tools (none without it).
    std::string strTool;
};

// What a run did, so that ours and the peer can be checked against each
// other: the number of samples and of sample bytes handed out.
struct BenchTally {
    uint64_t ui64Samples = 0;
    uint64_t ui64Bytes = 0;
};

class CBenchRunner {
public:
    virtual ~CBenchRunner() = default;
    // Untimed preparation; false with a message when the case cannot run.
    virtual bool Setup(std::string* pstrError) = 0;
    // The timed work, repeatable.
    virtual bool Run(BenchTally* pTally, std::string* pstrError) = 0;
};

// Null when the implementation has no such case (yet).
std::unique_ptr<CBenchRunner> MakeOursRunner(BenchCase iCase, const BenchInput& input);
std::unique_ptr<CBenchRunner> MakePeerRunner(BenchCase iCase, const BenchInput& input);
std::unique_ptr<CBenchRunner> MakeFloorRunner(BenchCase iCase, const BenchInput& input);

// Runs the program (found on PATH unless the name has a "/") with its
// standard output into a pipe, handing what comes through to onOutput;
// true when it ran and exited with status 0 (ExtractCases.cpp).
bool RunReadingOutput(const char* pszProgram, const std::vector<std::string>& args,
                      const std::function<void(const char*, size_t)>& onOutput);

// The extract case of each implementation (ExtractCases.cpp); null without
// a tool.
std::unique_ptr<CBenchRunner> MakeExtractRunner(BenchImpl iImpl, const BenchInput& input);

// Fills in the track, time scale and seek times of an input (through
// mp4kit); false with a message when the file cannot be read.
bool PrepareInput(BenchInput* pInput, std::string* pstrError);

// The serving benchmark (ServeBench.cpp): mp4tool serve (strTool) on the
// folder of a hinted file, and with strGstScript GStreamer's RTSP server on
// the same file (run by strPython, shared and not), each client count in
// turn playing it at once over each transport ("tcp", "udp"); prints a
// table. 0 when every client of mp4tool serve got every packet.
struct ServeBenchOptions {
    std::string strTool;
    std::string strFile;
    std::vector<uint32_t> clients = {1, 10, 100};
    double dSpeed = 10;
    std::vector<std::string> transports = {"tcp"};
    std::string strGstScript;
    std::string strPython = "python3";
};
int RunServeBench(const ServeBenchOptions& options);

#endif
