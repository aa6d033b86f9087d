// mp4tool serve: the RTSP server over a folder of hinted files, until
// interrupted; mp4tool passwd: the access file of serve --auth.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "ToolCommon.h"
#include "server/DigestAuth.h"
#include "server/EventLoop.h"
#include "server/MediaPath.h"
#include "server/RtspServer.h"
#include "server/ServedFile.h"
#include "storage/Platform.h"

namespace {

CRtspServer* g_pServer = nullptr;

extern "C" void StopServing(int)
{
    if (g_pServer != nullptr) {
        g_pServer->RequestStop();
    }
}

// Files listed at the start; a folder with more says how many more.
constexpr size_t kListedFiles = 100;

// "spread", "burst" or a rate in bits per second with an optional k, M or
// G ("20M"); false for anything else.
bool ParsePace(const std::string& strPace, CRtspServerConfig* pConfig)
{
    if (strPace == "spread" || strPace == "burst") {
        pConfig->iPacing = strPace == "spread" ? RtspPacing::Spread : RtspPacing::Burst;
        return true;
    }
    char* pEnd = nullptr;
    double dRate = strtod(strPace.c_str(), &pEnd);
    if (pEnd == strPace.c_str()) {
        return false;
    }
    std::string strUnit = pEnd;
    double dScale = strUnit.empty()  ? 1
                    : strUnit == "k" ? 1e3
                    : strUnit == "M" ? 1e6
                    : strUnit == "G" ? 1e9
                                     : 0;
    if (!(dRate > 0) || dScale == 0 || dRate * dScale < 8000) {
        return false;
    }
    pConfig->iPacing = RtspPacing::Rate;
    pConfig->dPaceBitsPerSecond = dRate * dScale;
    return true;
}

std::string UrlOf(const PlatformAddress& address, uint16_t ui16Port)
{
    return "rtsp://" + UrlHostText(address) + ":" + std::to_string(ui16Port) + "/";
}

// What a client may type, printed as the server starts: the address
// listened on, or for the any-address the loopback first (it always works
// here) and then each address of the machine.
void PrintAddresses(const ServeOptions& options, const CRtspServer& server)
{
    PlatformAddress listened;
    (void)PlatformParseAddress(server.Address().c_str(), &listened);
    if (!server.ListensEverywhere()) {
        printf("serving %s at %s\n", options.strFolder.c_str(),
               UrlOf(listened, server.Port()).c_str());
        return;
    }
    printf("serving %s at %s\n", options.strFolder.c_str(),
           UrlOf(PlatformLoopbackAddress(listened.ui8Family), server.Port()).c_str());
    PlatformAddress aAddresses[32];
    uint32_t ui32Count = PlatformLocalAddresses(aAddresses, 32);
    for (uint32_t i = 0; i < ui32Count; ++i) {
        // An IPv4 listener takes no IPv6 clients; the IPv6 any-address
        // takes both.
        if (listened.ui8Family == 4 && aAddresses[i].ui8Family == 6) {
            continue;
        }
        printf("  and at %s\n", UrlOf(aAddresses[i], server.Port()).c_str());
    }
}

// Every file of the folder: served, with its streams, or not, and why.
void PrintFiles(const std::filesystem::path& folder)
{
    std::vector<CFolderEntry> entries;
    size_t nMore = ListServedFolder(folder, kListedFiles, &entries);
    size_t nServed = 0;
    for (const CFolderEntry& entry : entries) {
        if (entry.err == MP4ErrNone) {
            ++nServed;
            printf("  %s: %zu stream%s, %s s\n", entry.strPath.c_str(), entry.nTracks,
                   entry.nTracks == 1 ? "" : "s", NptText(entry.dDuration).c_str());
        }
    }
    for (const CFolderEntry& entry : entries) {
        if (entry.err != MP4ErrNone) {
            printf("  not served: %s: %s\n", entry.strPath.c_str(),
                   NotServedReason(entry.err).c_str());
        }
    }
    if (nMore > 0) {
        printf("  and %zu more files (not opened yet)\n", nMore);
    }
    if (nServed == 0 && nMore == 0) {
        printf("  nothing to serve yet: files hinted into the folder are served as they come\n");
    }
}

bool PlainName(const std::string& strName)
{
    for (char c : strName) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ':' || c == '"' || c == '\\') {
            return false;
        }
    }
    return !strName.empty();
}

}  // namespace

int RunServe(const ServeOptions& options)
{
    CRtspServerConfig config;
    config.strFolder = options.strFolder;
    config.ui16Port = options.ui16Port;
    config.strListenAddress = options.strListen;
    config.dSpeed = options.dSpeed;
    config.strAuthFile = options.strAuthFile;
    config.strPublicUrl = options.strPublicUrl;
    config.pLog = options.bVerbose ? stderr : nullptr;
    // Refusals are told whether or not every request is.
    config.pNotices = stderr;
    if (!ParsePace(options.strPace, &config)) {
        fprintf(stderr,
                "mp4tool: --pace must be spread, burst or a rate of at least 8000 bits/s "
                "(20M, 800k)\n");
        return kExitUsage;
    }
    if (!options.strPublicUrl.empty() && options.strPublicUrl.compare(0, 7, "rtsp://") != 0) {
        fprintf(stderr, "mp4tool: --public-url must start with rtsp://\n");
        return kExitUsage;
    }
    std::filesystem::path folder;
    if (!ResolveMediaFolder(options.strFolder, &folder)) {
        fprintf(stderr, "mp4tool: serve: %s is not a folder\n", options.strFolder.c_str());
        return kExitUsage;
    }
    CRtspServer server;
    MP4Err err = server.Start(config);
    std::string strWhere = options.strListen + ":" + std::to_string(options.ui16Port);
    switch (server.StartError()) {
        case RtspStartError::None:
            break;
        case RtspStartError::Folder:
            fprintf(stderr, "mp4tool: serve: %s is not a folder\n", options.strFolder.c_str());
            return kExitUsage;
        case RtspStartError::Address:
            fprintf(stderr, "mp4tool: serve: %s is not an address to listen on\n",
                    options.strListen.c_str());
            return kExitUsage;
        case RtspStartError::Auth:
            return Fail(options.strAuthFile, MP4ErrInvalidParameter,
                        server.StartMessage() + " (make it with mp4tool passwd)");
        case RtspStartError::NotLocal:
            return Fail(strWhere, err,
                        options.strListen +
                            " is not an address of this machine (0.0.0.0 "
                            "or :: listens on all of them)");
        case RtspStartError::InUse:
            return Fail(strWhere, err,
                        "port " + std::to_string(options.ui16Port) +
                            " is in use (--port 0 "
                            "takes any free one)");
        case RtspStartError::Other:
            return Fail(strWhere, err, "cannot listen there");
    }
    if (err != MP4ErrNone) {
        return Fail(strWhere, err, "cannot listen there");
    }
    // Whoever reads the address line may stop the server at once.
    g_pServer = &server;
    signal(SIGINT, StopServing);
    signal(SIGTERM, StopServing);
    // The address line comes first and at once: whoever started the server
    // learns from it where to connect (with --port 0, which port it got).
    PrintAddresses(options, server);
    fflush(stdout);
    PlatformAddress listened;
    if (options.strAuthFile.empty() &&
        PlatformParseAddress(server.Address().c_str(), &listened) == 0 &&
        !PlatformAddressIsLoopback(listened)) {
        fprintf(stderr,
                "mp4tool: serve: warning: without --auth anyone who can reach %s port %u can "
                "watch every file served\n",
                server.Address().c_str(), unsigned(server.Port()));
    }
    PrintFiles(folder);
    fflush(stdout);
    err = server.Run();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    g_pServer = nullptr;
    if (err != MP4ErrNone) {
        return Fail(options.strFolder, err);
    }
    return kExitOk;
}

int RunPasswd(const std::string& strFile, const std::string& strUser, const std::string& strRealm)
{
    if (!PlainName(strUser) || !PlainName(strRealm)) {
        fprintf(stderr,
                "mp4tool: passwd: the user and the realm must not be empty nor hold ':', '\"', "
                "'\\\\' or control characters\n");
        return kExitUsage;
    }
    // The password from standard input, not the command line, where other
    // users of the machine could read it; at a terminal it is not shown.
    bool bTerminal = PlatformIsTerminal(stdin) != 0;
    if (bTerminal) {
        fprintf(stderr, "password for %s: ", strUser.c_str());
        (void)PlatformSetTerminalEcho(stdin, 0);
    }
    std::string strPassword;
    int c = 0;
    while ((c = fgetc(stdin)) != EOF && c != '\n') {
        strPassword += char(c);
    }
    if (bTerminal) {
        (void)PlatformSetTerminalEcho(stdin, 1);
        fprintf(stderr, "\n");
    }
    if (!strPassword.empty() && strPassword.back() == '\r') {
        strPassword.pop_back();
    }
    if (strPassword.empty()) {
        fprintf(stderr, "mp4tool: passwd: no password on standard input\n");
        return kExitUsage;
    }
    // The other users' lines stay as they are; this user's for the realm
    // are replaced.
    std::string strKept;
    std::ifstream in(strFile, std::ios::binary);
    bool bExists = static_cast<bool>(in);
    std::string strLine;
    std::string strPrefix = strUser + ":" + strRealm + ":";
    while (bExists && std::getline(in, strLine)) {
        if (strLine.compare(0, strPrefix.size(), strPrefix) != 0) {
            strKept += strLine + "\n";
        }
    }
    in.close();
    std::string strText = strKept + DigestFileLines(strUser, strRealm, strPassword);
    OutputFile output;
    MP4_RETURN_IF_NOT_OK(output.Prepare(strFile, {}));
    if (output.OpenStream() == nullptr) {
        return kExitFailure;
    }
    (void)output.Write(strText.data(), strText.size());
    return output.CloseStream();
}
