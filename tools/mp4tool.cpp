// mp4tool: every capability of libmp4kit from a shell.
#include <CLI/CLI.hpp>
#include <string>

#include "Commands.h"
#include "ToolCommon.h"
#include "storage/Platform.h"

int main(int argc, char** argv)
{
    CLI::App app{"mp4tool: read, write and hint MP4 and 3GP files with libmp4kit"};
    app.set_version_flag("--version", std::string("mp4tool ") + MP4KIT_VERSION_TEXT);
    app.require_subcommand(1);

    std::string strFile;
    int iDumpLevel = 0;
    CLI::App* pDump = app.add_subcommand("dump", "print every box of FILE, field by field");
    pDump->add_option("-d,--debug", iDumpLevel, "debug level 0..2 (log lines of Open and Close)")
        ->check(CLI::Range(0, 2));
    pDump->add_option("FILE", strFile, "MP4 or 3GP file")->required();

    bool bJson = false;
    CLI::App* pInfo = app.add_subcommand("info", "file type, movie and one row per track");
    pInfo->add_flag("--json", bJson, "print one JSON object");
    pInfo->add_option("FILE", strFile, "MP4 or 3GP file")->required();

    uint32_t ui32Track = 0;
    CLI::App* pSamples = app.add_subcommand(
        "samples", "one line per sample: track sample size decode_time composition_time sync");
    pSamples->add_option("--track", ui32Track, "1-based track index (default: every track)")
        ->check(CLI::PositiveNumber);
    pSamples->add_option("FILE", strFile, "MP4 or 3GP file")->required();

    uint32_t ui32Sample = 0;
    std::string strOut;
    CLI::App* pExtract =
        app.add_subcommand("extract", "write the bytes of one sample or of every sample");
    pExtract->add_option("--track", ui32Track, "1-based track index")
        ->required()
        ->check(CLI::PositiveNumber);
    pExtract->add_option("--sample", ui32Sample, "1-based sample number (default: every sample)")
        ->check(CLI::PositiveNumber);
    pExtract->add_option("-o,--output", strOut, "output file, - for standard output")->required();
    pExtract->add_option("FILE", strFile, "MP4 or 3GP file")->required();

    // Dumps and listings must be the same bytes on every platform, and
    // extract writes raw sample bytes.
    if (PlatformBinaryStandardStreams() != 0) {
        return kExitFailure;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int iStatus = app.exit(e);
        return iStatus == 0 ? kExitOk : kExitUsage;
    }

    if (pDump->parsed()) {
        return RunDump(strFile, iDumpLevel);
    }
    if (pInfo->parsed()) {
        return RunInfo(strFile, bJson);
    }
    if (pSamples->parsed()) {
        return RunSamples(strFile, ui32Track);
    }
    if (pExtract->parsed()) {
        return RunExtract(strFile, ui32Track, ui32Sample, strOut);
    }
    return kExitUsage;
}
