// mp4tool serve: the RTSP server over a folder of hinted files, until
// interrupted.
#include <signal.h>
#include <stdio.h>

#include <filesystem>
#include <string>

#include "Commands.h"
#include "ToolCommon.h"
#include "server/MediaPath.h"
#include "server/RtspServer.h"

namespace {

CRtspServer* g_pServer = nullptr;

extern "C" void StopServing(int)
{
    if (g_pServer != nullptr) {
        g_pServer->RequestStop();
    }
}

}  // namespace

int RunServe(const std::string& strFolder, uint16_t ui16Port, const std::string& strListen,
             double dSpeed, bool bVerbose)
{
    CRtspServerConfig config;
    config.strFolder = strFolder;
    config.ui16Port = ui16Port;
    config.strListenAddress = strListen;
    config.dSpeed = dSpeed;
    config.pLog = bVerbose ? stderr : nullptr;
    std::filesystem::path folder;
    if (!ResolveMediaFolder(strFolder, &folder)) {
        fprintf(stderr, "mp4tool: serve: %s is not a folder\n", strFolder.c_str());
        return kExitUsage;
    }
    CRtspServer server;
    MP4Err err = server.Start(config);
    if (err == MP4ErrInvalidParameter) {
        fprintf(stderr, "mp4tool: serve: %s is not an address to listen on\n", strListen.c_str());
        return kExitUsage;
    }
    if (err != MP4ErrNone) {
        return Fail(strListen + ":" + std::to_string(ui16Port), err,
                    "cannot listen there (is the port in use?)");
    }
    // The address line comes first and at once: whoever started the server
    // learns from it where to connect (with --port 0, which port it got).
    printf("serving %s at rtsp://%s:%u/\n", strFolder.c_str(), server.Address().c_str(),
           unsigned(server.Port()));
    fflush(stdout);
    g_pServer = &server;
    signal(SIGINT, StopServing);
    signal(SIGTERM, StopServing);
    err = server.Run();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    g_pServer = nullptr;
    if (err != MP4ErrNone) {
        return Fail(strFolder, err);
    }
    return kExitOk;
}
