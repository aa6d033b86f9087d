// mp4kit_bench: times every case for mp4kit, libavformat and the page-cache
// floor with Google Benchmark, measures the peak memory of ours and the
// peer's in separate child processes, and prints one table.
//
// Memory: each case runs once (its preparation and one timed run) in a fresh
// child process, started as this same binary, which reports its own peak
// resident set (VmHWM of /proc/self/status) when the case is done; the table
// shows it less that of a child that does nothing. Both libraries are linked
// into every child, so the idle child carries the same code pages and the
// difference is what the case itself touched: heap, buffers, stacks and the
// stdio or avio buffers. (getrusage's ru_maxrss of a child cannot serve: it
// also holds the parent's resident set from before the exec.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Cases.h"

namespace {

// Runs in one of three modes chosen by main: the timing run, a child that does a single case
// (--child), or the serving benchmark (--serve). The timing run prepares the inputs, writes a plan
// file for each, registers a Google Benchmark run for every combination that has a runner, and
// lets CCollectingReporter gather the results. It then starts its own binary again for the memory
// figures and reads one number from each child's standard output. PrintTable joins times and
// memory by the string that RunName builds. The plans must be written before a child starts, since
// a child takes its track and seek times from them.
const BenchCase kCases[] = {BenchCase::Open,     BenchCase::ReadAll, BenchCase::ReadTrack,
                            BenchCase::Seek,     BenchCase::Remux,   BenchCase::Hint,
                            BenchCase::Fragment, BenchCase::Extract};
// ParseCase and ParseImpl search these two lists, so a value left out is neither run nor accepted
// on a child's command line. The order of kCases is also the order of the table rows.
const BenchImpl kImpls[] = {BenchImpl::Ours, BenchImpl::Peer, BenchImpl::Floor};

// Null means that there is nothing to run: main then registers nothing and RunChild fails. A
// runner may keep a reference to the input, as the floor runner does, so the input must outlive
// it.
std::unique_ptr<CBenchRunner> MakeRunner(BenchImpl iImpl, BenchCase iCase, const BenchInput& input)
{
    switch (iImpl) {
        case BenchImpl::Ours:
            return MakeOursRunner(iCase, input);
        case BenchImpl::Peer:
            return MakePeerRunner(iCase, input);
        case BenchImpl::Floor:
            // No floor for a case that neither side has yet.
            if (MakeOursRunner(iCase, input) == nullptr) {
                return nullptr;
            }
            return MakeFloorRunner(iCase, input);
    }
    return nullptr;
}

// Gives for example "seek/a.mp4/peer". The reporter's results and the memory map are both looked
// up by this string, and a benchmark filter is matched against it.
std::string RunName(BenchCase iCase, const BenchInput& input, BenchImpl iImpl)
{
    return std::string(CaseName(iCase)) + "/" + input.strName + "/" + ImplName(iImpl);
}

// A negative number means not measured, and Cell prints it as "-".
struct Measured {
    double dMilliseconds = -1;
    std::string strError;
    double dSamples = -1;
    double dBytes = -1;
};

// Keeps what Google Benchmark measured, by run name, and prints as usual.
class CCollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // The name as registered, without the "/real_time" that is added.
            std::string strName = run.benchmark_name();
            // With UseRealTime a run arrives as "open/a.mp4/ours/real_time"; the cut gives back
            // "open/a.mp4/ours", the key that RunName builds.
            size_t nSuffix = strName.rfind("/real_time");
            if (nSuffix != std::string::npos) {
                strName.erase(nSuffix);
            }
            Measured& measured = m_results[strName];
            // A failed run has no usable time or counters, so only its message is stored. The
            // table then shows "-" for the time and, for ours and the peer, the message in the
            // check column.
            if (run.error_occurred) {
                measured.strError = run.error_message;
                continue;
            }
            measured.dMilliseconds = run.GetAdjustedRealTime();
            auto samples = run.counters.find("samples");
            auto bytes = run.counters.find("bytes");
            if (samples != run.counters.end()) {
                measured.dSamples = samples->second.value;
            }
            if (bytes != run.counters.end()) {
                measured.dBytes = bytes->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Null means that the run was filtered out or never registered; main and PrintTable rely on
    // this to leave out memory runs and rows.
    const Measured* Find(const std::string& strName) const
    {
        auto it = m_results.find(strName);
        return it == m_results.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Measured> m_results;
};

void RunTimed(benchmark::State& state, BenchImpl iImpl, BenchCase iCase, const BenchInput* pInput)
{
    // Not null here, because main registers only combinations for which MakeRunner gave a runner.
    // Google Benchmark may call this function several times while it looks for an iteration count;
    // each call makes a new runner and repeats Setup outside the timed loop.
    std::unique_ptr<CBenchRunner> runner = MakeRunner(iImpl, iCase, *pInput);
    std::string strError;
    if (!runner->Setup(&strError)) {
        state.SkipWithError(strError.c_str());
        return;
    }
    BenchTally tally;
    for (auto _ : state) {
        // The floor and extract runners add to the tally, so it is cleared in each iteration; the
        // counters then describe one run and not the sum of all.
        tally = BenchTally();
        if (!runner->Run(&tally, &strError)) {
            state.SkipWithError(strError.c_str());
            return;
        }
    }
    state.counters["samples"] = double(tally.ui64Samples);
    state.counters["bytes"] = double(tally.ui64Bytes);
}

// The work of one case for the children, kept in a file so that a child
// needs neither library to learn it.
std::string PlanPath(const BenchInput& input)
{
    return input.strOutDir + "/" + input.strName + ".plan";
}

bool WritePlan(const BenchInput& input)
{
    std::ofstream plan(PlanPath(input));
    // The track and time scale come first, then one seek time per line; ReadPlan reads in the same
    // order, so the two must change together. The tool path is not stored, so a child's input has
    // no strTool.
    plan << input.ui32Track << ' ' << input.ui32TimeScale << '\n';
    for (uint64_t ui64Time : input.seekTimes) {
        plan << ui64Time << '\n';
    }
    return bool(plan);
}

bool ReadPlan(BenchInput* pInput)
{
    std::ifstream plan(PlanPath(*pInput));
    plan >> pInput->ui32Track >> pInput->ui32TimeScale;
    uint64_t ui64Time = 0;
    while (plan >> ui64Time) {
        pInput->seekTimes.push_back(ui64Time);
    }
    // Track numbers start at 1, so 0 means that the plan was missing or did not begin with a
    // usable number. An empty list of seek times is accepted.
    return pInput->ui32Track != 0;
}

BenchInput MakeInput(const std::filesystem::path& path, const std::string& strOutDir)
{
    BenchInput input;
    input.strName = path.filename().string();
    input.strPath = path.string();
    input.strOutDir = strOutDir;
    return input;
}

// The peak resident set of this process so far, in KiB; -1 when unknown.
long PeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine)) {
        if (strLine.rfind("VmHWM:", 0) == 0) {
            // From a line such as "VmHWM:  5120 kB" the six characters of the label are dropped;
            // stol skips the blanks and stops at the unit, giving 5120.
            return std::stol(strLine.substr(6));
        }
    }
    return -1;
}

// In the child: one case once, then its peak on standard output. Exit status
// 0 when it ran.
int RunChild(const std::string& strCase, const std::string& strPath, const std::string& strImpl,
             const std::string& strOutDir)
{
    // Tested before anything is parsed, because the idle child gets "-" for the other arguments
    // and ParseImpl would refuse it.
    if (strCase == "idle") {
        printf("%ld\n", PeakResidentKiB());
        return 0;
    }
    BenchCase iCase;
    BenchImpl iImpl;
    BenchInput input = MakeInput(strPath, strOutDir);
    // Status 2 stands for bad arguments or no plan, status 1 for a case that could not be prepared
    // or run. MeasureChild turns both into -1.
    if (!ParseCase(strCase, &iCase) || !ParseImpl(strImpl, &iImpl) || !ReadPlan(&input)) {
        return 2;
    }
    std::unique_ptr<CBenchRunner> runner = MakeRunner(iImpl, iCase, input);
    std::string strError;
    BenchTally tally;
    if (runner == nullptr || !runner->Setup(&strError) || !runner->Run(&tally, &strError)) {
        fprintf(stderr, "mp4kit_bench: %s %s %s: %s\n", strCase.c_str(), strPath.c_str(),
                strImpl.c_str(), strError.c_str());
        return 1;
    }
    printf("%ld\n", PeakResidentKiB());
    return 0;
}

// The peak resident set that a child running the arguments reports, in
// KiB; -1 on failure.
long MeasureChild(const std::vector<std::string>& args)
{
    std::string strOutput;
    // This link names the running binary itself, so the child is found whatever folder the program
    // was started from. Output may arrive in several pieces, so it is collected first and parsed
    // only after the child has ended.
    if (!RunReadingOutput("/proc/self/exe", args, [&](const char* pBytes, size_t nBytes) {
            strOutput.append(pBytes, nBytes);
        })) {
        return -1;
    }
    return strOutput.empty() ? -1 : std::stol(strOutput);
}

// Cell(2.346, 2) gives "2.35". Every negative value is taken as unknown, so a real quantity must
// be kept at 0 or above before it comes here.
std::string Cell(double dValue, int iPrecision)
{
    if (dValue < 0) {
        return "-";
    }
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(iPrecision);
    text << dValue;
    return text.str();
}

// With bLeft the text stands at the left: Padded("seek", 11, true) is "seek" and seven blanks.
// Text that is too long is returned whole, which shifts the rest of the row but loses nothing.
std::string Padded(const std::string& strText, size_t nWidth, bool bLeft = false)
{
    if (strText.size() >= nWidth) {
        return strText;
    }
    std::string strPad(nWidth - strText.size(), ' ');
    return bLeft ? strText + strPad : strPad + strText;
}

void PrintTable(const std::vector<BenchInput>& inputs, const CCollectingReporter& reporter,
                const std::map<std::string, long>& memory, long lIdleKiB)
{
    // The widths here must match those of the row printf below, column by column.
    printf("\n%s%s%s%s%s%s%s%s  %s\n", Padded("case", 11, true).c_str(),
           Padded("input", 15, true).c_str(), Padded("ours ms", 11).c_str(),
           Padded("peer ms", 11).c_str(), Padded("ours/peer", 11).c_str(),
           Padded("floor ms", 11).c_str(), Padded("ours MiB", 10).c_str(),
           Padded("peer MiB", 10).c_str(), "check");
    for (BenchCase iCase : kCases) {
        for (const BenchInput& input : inputs) {
            const Measured* pOurs = reporter.Find(RunName(iCase, input, BenchImpl::Ours));
            const Measured* pPeer = reporter.Find(RunName(iCase, input, BenchImpl::Peer));
            const Measured* pFloor = reporter.Find(RunName(iCase, input, BenchImpl::Floor));
            if (pOurs == nullptr && pPeer == nullptr && pFloor == nullptr) {
                continue;  // filtered out
            }
            auto ms = [](const Measured* p) { return p == nullptr ? -1.0 : p->dMilliseconds; };
            auto mib = [&](BenchImpl iImpl) {
                auto it = memory.find(RunName(iCase, input, iImpl));
                if (it == memory.end() || it->second < 0) {
                    return -1.0;
                }
                // Without the limit at 0 a child that stayed below the idle one would give a
                // negative value and be shown as unknown. For example 9216 KiB against an idle
                // 5120 KiB leaves 4096 KiB, shown as 4.0.
                return double(std::max(0L, it->second - lIdleKiB)) / 1024.0;
            };
            // A ratio below 1 means that ours took less time. Unless both times are positive it
            // becomes -1, shown as "-", which also rules out a division by zero.
            double dRatio = ms(pOurs) > 0 && ms(pPeer) > 0 ? ms(pOurs) / ms(pPeer) : -1;
            std::string strCheck = "-";
            // Errors are tested first, since a failed run has no counts to compare; if both
            // failed, only the message of ours is shown. The "-" stays when just one of the two
            // was run.
            if (pOurs != nullptr && !pOurs->strError.empty()) {
                strCheck = "ours: " + pOurs->strError;
            } else if (pPeer != nullptr && !pPeer->strError.empty()) {
                strCheck = "peer: " + pPeer->strError;
            } else if (pOurs != nullptr && pPeer != nullptr) {
                // The counts are whole numbers held in doubles, so plain equality is exact up to 2
                // to the power 53. The open case compares sample counts only. The extract runners
                // count no samples, so there both counts are 0 and the bytes decide.
                bool bSame = pOurs->dSamples == pPeer->dSamples &&
                             (iCase == BenchCase::Open || pOurs->dBytes == pPeer->dBytes);
                // Seeks may land on other sync samples near an edit or where
                // composition and decode order differ.
                strCheck = bSame ? "same samples"
                                 : "differs: ours " + Cell(pOurs->dSamples, 0) + " samples " +
                                       Cell(pOurs->dBytes, 0) + " bytes, peer " +
                                       Cell(pPeer->dSamples, 0) + " samples " +
                                       Cell(pPeer->dBytes, 0) + " bytes";
            }
            printf("%s%s%s%s%s%s%s%s  %s\n", Padded(CaseName(iCase), 11, true).c_str(),
                   Padded(input.strName, 15, true).c_str(), Padded(Cell(ms(pOurs), 2), 11).c_str(),
                   Padded(Cell(ms(pPeer), 2), 11).c_str(), Padded(Cell(dRatio, 2), 11).c_str(),
                   Padded(Cell(ms(pFloor), 3), 11).c_str(),
                   Padded(Cell(mib(BenchImpl::Ours), 1), 10).c_str(),
                   Padded(Cell(mib(BenchImpl::Peer), 1), 10).c_str(), strCheck.c_str());
        }
    }
    printf(
        "\nTimes: mean wall time of one run (Google Benchmark). Floor: pread of the same\n"
        "bytes from the page cache (for remux: copying the file; for extract, which runs\n"
        "mp4tool and ffmpeg as processes: cat of the file into the same pipe).\n");
    if (!memory.empty()) {
        printf(
            "Memory: peak RSS of a child that runs the case once, less the idle child's %.1f "
            "MiB.\n",
            double(lIdleKiB) / 1024.0);
    }
}

void Usage()
{
    fprintf(stderr,
            "usage: mp4kit_bench --inputs DIR --out DIR [--tool MP4TOOL] [--no-memory]\n"
            "                    [benchmark flags]\n"
            "       (the inputs are the .mp4 files of DIR; ./bench.sh makes them)\n"
            "       mp4kit_bench --serve HINTED.mp4 --tool MP4TOOL [--clients 1,10,100]\n"
            "                    [--speed X] [--transports tcp,udp]\n"
            "                    [--gst GST_RTSP_SERVER.py [--python PYTHON]]\n");
}

// "1,10,100" gives three items. An empty string gives none and a comma at the end adds none, but
// two commas in a row give an empty item.
std::vector<std::string> CommaList(const std::string& strList)
{
    std::vector<std::string> items;
    std::istringstream list(strList);
    std::string strItem;
    while (std::getline(list, strItem, ',')) {
        items.push_back(strItem);
    }
    return items;
}

// --serve FILE --tool PATH [--clients N,N,...] [--speed X] [--transports T,T]
// [--gst SCRIPT [--python PYTHON]]
int ServeMain(int argc, char** argv)
{
    ServeBenchOptions options;
    options.strFile = argc > 2 ? argv[2] : "";
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string strArg = argv[i];
        std::string strValue = argv[i + 1];
        if (strArg == "--tool") {
            options.strTool = strValue;
        } else if (strArg == "--speed") {
            options.dSpeed = std::stod(strValue);
        } else if (strArg == "--clients") {
            // A given list replaces the default of 1, 10 and 100 instead of adding to it.
            options.clients.clear();
            for (const std::string& strCount : CommaList(strValue)) {
                options.clients.push_back(uint32_t(std::stoul(strCount)));
            }
        } else if (strArg == "--transports") {
            options.transports = CommaList(strValue);
        } else if (strArg == "--gst") {
            options.strGstScript = strValue;
        } else if (strArg == "--python") {
            options.strPython = strValue;
        }
    }
    // GStreamer plays in real time only.
    if (options.strFile.empty() || options.strTool.empty() || options.clients.empty() ||
        !(options.dSpeed > 0) || (!options.strGstScript.empty() && options.dSpeed != 1)) {
        // The speed defaults to 10, so --gst needs an explicit --speed 1 to get past this test.
        // Written as a negated comparison, the speed test also turns away NaN.
        Usage();
        return 2;
    }
    return RunServeBench(options);
}

}  // namespace

// The names serve the table, the run names and the child's command line, where ParseCase reads
// them back, so no two cases may share one.
const char* CaseName(BenchCase iCase)
{
    switch (iCase) {
        case BenchCase::Open:
            return "open";
        case BenchCase::ReadAll:
            return "read-all";
        case BenchCase::ReadTrack:
            return "read-track";
        case BenchCase::Seek:
            return "seek";
        case BenchCase::Remux:
            return "remux";
        case BenchCase::Hint:
            return "hint";
        case BenchCase::Fragment:
            return "fragment";
        case BenchCase::Extract:
            return "extract";
    }
    return "?";
}

const char* ImplName(BenchImpl iImpl)
{
    switch (iImpl) {
        case BenchImpl::Ours:
            return "ours";
        case BenchImpl::Peer:
            return "peer";
        case BenchImpl::Floor:
            return "floor";
    }
    return "?";
}

// Compares against CaseName for each entry of kCases, so there is no second list of names to keep
// in step. When nothing matches, *piCase is left as it was.
bool ParseCase(const std::string& strName, BenchCase* piCase)
{
    for (BenchCase iCase : kCases) {
        if (strName == CaseName(iCase)) {
            *piCase = iCase;
            return true;
        }
    }
    return false;
}

bool ParseImpl(const std::string& strName, BenchImpl* piImpl)
{
    for (BenchImpl iImpl : kImpls) {
        if (strName == ImplName(iImpl)) {
            *piImpl = iImpl;
            return true;
        }
    }
    return false;
}

int main(int argc, char** argv)
{
    // The count must agree with the argument lists that main gives to MeasureChild: the program
    // name, --child and four more, with "-" filling the places that the idle child does not use.
    if (argc == 6 && std::string(argv[1]) == "--child") {
        return RunChild(argv[2], argv[3], argv[4], argv[5]);
    }
    if (argc >= 2 && std::string(argv[1]) == "--serve") {
        return ServeMain(argc, argv);
    }
    std::string strInputs, strOut, strTool;
    bool bMemory = true;
    bool bMinTimeGiven = false;
    std::vector<char*> benchmarkArgs = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        if (strArg == "--inputs" && i + 1 < argc) {
            strInputs = argv[++i];
        } else if (strArg == "--out" && i + 1 < argc) {
            strOut = argv[++i];
        } else if (strArg == "--no-memory") {
            bMemory = false;
        } else if (strArg == "--tool" && i + 1 < argc) {
            strTool = argv[++i];
        } else {
            // Whatever is not known here goes to Google Benchmark, even an option such as --tool
            // standing last without its value, which is then reported as unrecognized.
            bMinTimeGiven = bMinTimeGiven || strArg.rfind("--benchmark_min_time", 0) == 0;
            benchmarkArgs.push_back(argv[i]);
        }
    }
    if (strInputs.empty() || strOut.empty()) {
        Usage();
        return 2;
    }
    static char acMinTime[] = "--benchmark_min_time=0.3";
    if (!bMinTimeGiven) {
        benchmarkArgs.push_back(acMinTime);
    }
    int iBenchmarkArgc = int(benchmarkArgs.size());
    // Initialize takes out the flags it knows and lowers the count, so anything left after the
    // program name is an error.
    benchmark::Initialize(&iBenchmarkArgc, benchmarkArgs.data());
    if (benchmark::ReportUnrecognizedArguments(iBenchmarkArgc, benchmarkArgs.data())) {
        Usage();
        return 2;
    }

    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(strInputs)) {
        std::string strName = entry.path().filename().string();
        // A name such as "clip.tmp.mp4" has the right extension but is passed over.
        if (entry.path().extension() == ".mp4" && strName.find(".tmp.") == std::string::npos) {
            paths.push_back(entry.path());
        }
    }
    // A directory is listed in no particular order; sorting keeps runs and table rows in the same
    // order each time.
    std::sort(paths.begin(), paths.end());
    // Filled before any benchmark is registered: the runs keep pointers.
    std::vector<BenchInput> inputs;
    for (const auto& path : paths) {
        BenchInput input = MakeInput(path, strOut);
        input.strTool = strTool;
        std::string strError;
        // PrepareInput has to come first, as it fills in the track and seek times that WritePlan
        // stores. One input that fails ends the program before anything is timed.
        if (!PrepareInput(&input, &strError) || !WritePlan(input)) {
            fprintf(stderr, "mp4kit_bench: %s: %s\n", input.strPath.c_str(), strError.c_str());
            return 1;
        }
        inputs.push_back(input);
    }

    for (BenchCase iCase : kCases) {
        for (const BenchInput& input : inputs) {
            for (BenchImpl iImpl : kImpls) {
                // This runner only shows whether the combination exists and is dropped at once,
                // without Setup.
                if (MakeRunner(iImpl, iCase, input) == nullptr) {
                    continue;
                }
                // The arguments after the function are handed to RunTimed behind the state. Wall
                // time is needed for the extract case, whose work is done in other processes and
                // would hardly show in this one's CPU time.
                benchmark::RegisterBenchmark(RunName(iCase, input, iImpl).c_str(), RunTimed, iImpl,
                                             iCase, &input)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    CCollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::map<std::string, long> memory;
    long lIdleKiB = 0;
    if (bMemory) {
        lIdleKiB = MeasureChild({argv[0], "--child", "idle", "-", "-", "-"});
        for (BenchCase iCase : kCases) {
            for (const BenchInput& input : inputs) {
                for (BenchImpl iImpl : {BenchImpl::Ours, BenchImpl::Peer}) {
                    std::string strName = RunName(iCase, input, iImpl);
                    // The tools run as processes of their own, whose peak
                    // the child cannot see.
                    if (reporter.Find(strName) == nullptr || iCase == BenchCase::Extract) {
                        continue;  // filtered out, or no such case
                    }
                    // The child turns the two names back into values with ParseCase and ParseImpl,
                    // and strOut leads it to the plan. A child that fails leaves -1 here, shown as
                    // "-".
                    memory[strName] = MeasureChild({argv[0], "--child", CaseName(iCase),
                                                    input.strPath, ImplName(iImpl), strOut});
                }
            }
        }
    }
    PrintTable(inputs, reporter, memory, lIdleKiB);
    benchmark::Shutdown();
    return 0;
}
