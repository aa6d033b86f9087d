// mp4tool: every capability of libmp4kit from a shell.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <string>

#include "ToolCommon.h"

namespace {

// Opens FILE for reading and prints its box tree.
int RunDump(const std::string& strFile, int iDebugLevel)
{
    CMp4File* pFile = nullptr;
    MP4Err err = CMp4File::createInstance(&pFile);
    if (err == MP4ErrNone) {
        err = pFile->SetDebugLevel(iDebugLevel);
    }
    if (err == MP4ErrNone) {
        err = pFile->Open(strFile.c_str(), MP4FileModeRead, MP4FileTypeMp4);
        if (err == MP4ErrNone) {
            err = pFile->Dump();
            fflush(stdout);
            MP4Err closeErr = pFile->Close();
            if (err == MP4ErrNone) {
                err = closeErr;
            }
        }
    }
    (void)CMp4File::destroyInstance(&pFile);
    if (err != MP4ErrNone) {
        ReportError(strFile, err);
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"mp4tool: read, write and hint MP4 and 3GP files with libmp4kit"};
    app.set_version_flag("--version", std::string("mp4tool ") + MP4KIT_VERSION_TEXT);
    app.require_subcommand(1);

    std::string strDumpFile;
    int iDumpLevel = 0;
    CLI::App* pDump = app.add_subcommand("dump", "print every box of FILE, field by field");
    pDump->add_option("-d,--debug", iDumpLevel, "debug level 0..2 (log lines of Open and Close)")
        ->check(CLI::Range(0, 2));
    pDump->add_option("FILE", strDumpFile, "MP4 or 3GP file")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int iStatus = app.exit(e);
        return iStatus == 0 ? kExitOk : kExitUsage;
    }

    if (pDump->parsed()) {
        return RunDump(strDumpFile, iDumpLevel);
    }
    return kExitUsage;
}
