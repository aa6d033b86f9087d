// Running commands through the shell, for the tests of mp4tool; POSIX only.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "ToolTestSupport.h"

#include <chrono>
#include <random>
#include <thread>

int RunCommand(const std::string& strCommand, std::string* pStdout, std::string* pStderr)
{
    // One file per call: tests may run commands from several threads.
    static std::atomic<unsigned> s_calls{0};
    std::string strErrFile = TempPath("stderr-" + std::to_string(s_calls++) + ".txt");
    std::string strFull = strCommand + " 2>'" + strErrFile + "'";
    FILE* pPipe = popen(strFull.c_str(), "r");
    if (pPipe == nullptr) {
        return -1;
    }
    std::string strOut;
    char acBuffer[4096];
    size_t n = 0;
    while ((n = fread(acBuffer, 1, sizeof(acBuffer), pPipe)) > 0) {
        strOut.append(acBuffer, n);
    }
    int iStatus = pclose(pPipe);
    if (pStdout != nullptr) {
        *pStdout = strOut;
    }
    if (pStderr != nullptr) {
        std::ifstream in(strErrFile);
        std::stringstream ss;
        ss << in.rdbuf();
        *pStderr = ss.str();
    }
    std::remove(strErrFile.c_str());
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

std::string Tool(const std::string& strArguments)
{
    return Quoted(MP4KIT_TOOL_PATH) + " " + strArguments;
}

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

bool HaveFfmpeg()
{
    return RunCommand("ffmpeg -version && ffprobe -version && timeout --version", nullptr,
                      nullptr) == 0;
}

bool HaveGstreamer(std::initializer_list<const char*> elements)
{
    std::string strCommand = "gst-launch-1.0 --version >/dev/null";
    for (const char* pszElement : elements) {
        strCommand += std::string(" && gst-inspect-1.0 --exists ") + pszElement;
    }
    return RunCommand(strCommand, nullptr, nullptr) == 0;
}

CServeProcess::~CServeProcess()
{
    if (m_iPid > 0) {
        (void)Stop();
    }
}

bool CServeProcess::Start(const std::string& strFolder, const std::string& strArguments,
                          bool bVerbose)
{
    static std::atomic<unsigned> s_servers{0};
    m_strLog = TempPath("serve-" + std::to_string(s_servers++) + ".log");
    std::string strCommand = "exec " +
                             Tool(std::string("serve --port 0 ") + (bVerbose ? "-v " : "") +
                                  strArguments + " " + Quoted(strFolder)) +
                             " 2>" + Quoted(m_strLog);
    int aiPipe[2];
    if (pipe(aiPipe) != 0) {
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(aiPipe[0]);
        close(aiPipe[1]);
        return false;
    }
    if (pid == 0) {
        dup2(aiPipe[1], STDOUT_FILENO);
        close(aiPipe[0]);
        close(aiPipe[1]);
        execl("/bin/sh", "sh", "-c", strCommand.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(aiPipe[1]);
    m_iPid = int(pid);
    m_iOutput = aiPipe[0];
    // "serving FOLDER at rtsp://ADDRESS:PORT/", at once; a loaded machine
    // gets 30 s.
    std::string strLine;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (strLine.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor = {m_iOutput, POLLIN, 0};
        if (poll(&descriptor, 1, 100) <= 0) {
            continue;
        }
        char acBuffer[256];
        ssize_t nRead = read(m_iOutput, acBuffer, sizeof(acBuffer));
        if (nRead <= 0) {
            break;
        }
        strLine.append(acBuffer, size_t(nRead));
    }
    std::string strFirst = strLine.substr(0, strLine.find('\n'));
    size_t nColon = strFirst.rfind(':');
    size_t nSlash = strFirst.rfind('/');
    if (strLine.compare(0, 8, "serving ") != 0 || nColon == std::string::npos ||
        nSlash == std::string::npos || nSlash < nColon) {
        return false;
    }
    m_ui16Port = uint16_t(std::stoul(strLine.substr(nColon + 1, nSlash - nColon - 1)));
    size_t nAt = strLine.find(" at ");
    size_t nEnd = strLine.find('\n');
    m_strBase = nAt == std::string::npos ? "" : strLine.substr(nAt + 4, nEnd - nAt - 4);
    m_strPrinted = strLine.substr(nEnd + 1);
    return m_ui16Port != 0;
}

std::string CServeProcess::Printed(const std::string& strUntil, int iTimeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
        bool bDone = strUntil.empty() || m_strPrinted.find(strUntil) != std::string::npos;
        pollfd descriptor = {m_iOutput, POLLIN, 0};
        int iWait =
            bDone
                ? 0
                : int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now())
                                                 .count()));
        if (m_iOutput < 0 || poll(&descriptor, 1, iWait) <= 0) {
            return m_strPrinted;
        }
        char acBuffer[4096];
        ssize_t nRead = read(m_iOutput, acBuffer, sizeof(acBuffer));
        if (nRead <= 0) {
            return m_strPrinted;
        }
        m_strPrinted.append(acBuffer, size_t(nRead));
    }
}

std::string CServeProcess::Url(const std::string& strPath) const
{
    return "rtsp://127.0.0.1:" + std::to_string(m_ui16Port) + "/" + strPath;
}

int CServeProcess::Stop()
{
    if (m_iPid <= 0) {
        return -1;
    }
    kill(pid_t(m_iPid), SIGTERM);
    int iStatus = 0;
    pid_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((done = waitpid(pid_t(m_iPid), &iStatus, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool bExited = done == pid_t(m_iPid) && WIFEXITED(iStatus);
    if (done == 0) {
        kill(pid_t(m_iPid), SIGKILL);
        (void)waitpid(pid_t(m_iPid), &iStatus, 0);
    }
    close(m_iOutput);
    m_iOutput = -1;
    m_iPid = -1;
    return bExited ? WEXITSTATUS(iStatus) : -1;
}

std::string CServeProcess::Log() const
{
    std::ifstream in(m_strLog);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// Whether some process (the receiver) has bound the UDP port on the loopback:
// our own bind of it then fails.
bool PortTaken(uint16_t ui16Port)
{
    int iSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (iSocket < 0) {
        return false;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(ui16Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bTaken = bind(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
                  errno == EADDRINUSE;
    close(iSocket);
    return bTaken;
}

// A port base away from the usual services whose RTP and RTCP ports for two
// streams are free: other suites may be streaming on this machine at the
// same time, and a receiver that cannot bind its port hears nothing.
uint16_t PickPort()
{
    std::random_device device;
    for (;;) {
        uint16_t ui16Port = uint16_t(30000 + (device() % 15000) * 2);
        bool bFree = true;
        for (uint16_t i = 0; i < 4 && bFree; ++i) {
            bFree = !PortTaken(uint16_t(ui16Port + i));
        }
        if (bFree) {
            return ui16Port;
        }
    }
}

// Waits (at most about 20 s) until the receiver listens on every port, so
// that no packet is sent before it can arrive, however loaded the machine.
void WaitForReceiver(uint16_t ui16FirstPort, int iStreams)
{
    for (int iTry = 0; iTry < 200; ++iTry) {
        bool bAll = true;
        for (int i = 0; i < iStreams; ++i) {
            bAll = bAll && PortTaken(uint16_t(ui16FirstPort + 2 * i));
        }
        if (bAll) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The bytes waiting in the receive buffer of whoever has bound the UDP port
// (the kernel's table of IPv4 sockets); 0 when no one has.
uint64_t UdpBytesQueued(uint16_t ui16Port)
{
    std::ifstream in("/proc/net/udp");
    std::string strLine;
    std::getline(in, strLine);  // the column names
    uint64_t ui64Queued = 0;
    while (std::getline(in, strLine)) {
        // "  sl  local_address rem_address   st tx_queue:rx_queue ..."
        std::istringstream fields(strLine);
        std::string strSlot, strLocal, strRemote, strState, strQueues;
        fields >> strSlot >> strLocal >> strRemote >> strState >> strQueues;
        size_t colon = strLocal.find(':');
        size_t queueColon = strQueues.find(':');
        if (colon == std::string::npos || queueColon == std::string::npos ||
            std::stoul(strLocal.substr(colon + 1), nullptr, 16) != ui16Port) {
            continue;
        }
        ui64Queued += std::stoull(strQueues.substr(queueColon + 1), nullptr, 16);
    }
    return ui64Queued;
}

// An RTCP BYE to the RTCP port of a stream: the sender leaves the session,
// and FFmpeg ends its input once every stream has said so. A compound
// packet (RFC 3550) starts with a report, here an empty receiver report;
// FFmpeg takes nothing shorter than 12 bytes.
void SendRtcpBye(uint16_t ui16RtcpPort, uint32_t ui32Source)
{
    int iSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (iSocket < 0) {
        return;
    }
    const uint8_t aui8Source[4] = {uint8_t(ui32Source >> 24), uint8_t(ui32Source >> 16),
                                   uint8_t(ui32Source >> 8), uint8_t(ui32Source)};
    // Version 2 with 0 report blocks, type 201 (RR), length 1 word; then
    // version 2 with one source, type 203 (BYE), length 1 word.
    uint8_t aui8Packet[16] = {0x80, 201, 0, 1, 0, 0, 0, 0, 0x81, 203, 0, 1, 0, 0, 0, 0};
    memcpy(aui8Packet + 4, aui8Source, 4);
    memcpy(aui8Packet + 12, aui8Source, 4);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(ui16RtcpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)sendto(iSocket, aui8Packet, sizeof(aui8Packet), 0, reinterpret_cast<sockaddr*>(&address),
                 sizeof(address));
    close(iSocket);
}

// Once the sender is done and the receiver has taken every packet out of its
// sockets, each stream says BYE, so that the receiver ends with the stream
// instead of waiting for its timeout. FFmpeg reads RTCP before RTP: a BYE
// sent earlier would end it before the last packets.
void EndStreams(uint16_t ui16FirstPort, int iStreams)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        uint64_t ui64Queued = 0;
        for (int i = 0; i < iStreams; ++i) {
            ui64Queued += UdpBytesQueued(uint16_t(ui16FirstPort + 2 * i));
        }
        if (ui64Queued == 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < iStreams; ++i) {
        SendRtcpBye(uint16_t(ui16FirstPort + 2 * i + 1), 0x6D703475u + uint32_t(i));
    }
}

}  // namespace

bool StreamAndReceive(const std::string& strFile, int iStreams, Received* pReceived)
{
    // Ports the servers of other tests hold (they take any free one) are
    // passed over.
    uint16_t ui16Port = PickRtpPort();
    std::string strDest = "127.0.0.1:" + std::to_string(ui16Port);
    std::string strSdp = TempPath("recv.sdp");
    if (RunCommand(Tool("stream --speed 0 --dest " + strDest + " --sdp " + Quoted(strSdp) + " " +
                        Quoted(strFile)),
                   nullptr, nullptr) != 0) {
        return false;
    }
    std::string strVideo = TempPath("received-0.bin"), strAudio = TempPath("received-1.bin");
    std::remove(strVideo.c_str());
    std::remove(strAudio.c_str());
    // The receiver ends when every stream has said BYE (below); failing
    // that, once no packet came for eight seconds, counted from its start or
    // from the last packet, so that a sender slow to start on a loaded
    // machine is still heard; a minute is its limit in any case.
    std::string strReceive =
        "timeout -s INT 60 ffmpeg -nostdin -v quiet -analyzeduration 2000000 -listen_timeout 8 "
        "-protocol_whitelist file,udp,rtp -i " +
        Quoted(strSdp) + " -map 0:0 -c copy -f data " + Quoted(strVideo);
    if (iStreams > 1) {
        strReceive += " -map 0:1 -c copy -f data " + Quoted(strAudio);
    }
    std::thread receiver([&] { (void)RunCommand(strReceive, nullptr, nullptr); });
    WaitForReceiver(ui16Port, iStreams);
    int iSendStatus = RunCommand(Tool("stream --speed 4 --dest " + strDest + " " + Quoted(strFile)),
                                 &pReceived->strSummary, nullptr);
    EndStreams(ui16Port, iStreams);
    receiver.join();
    pReceived->video = ReadFileBytes(strVideo);
    pReceived->audio = ReadFileBytes(strAudio);
    return iSendStatus == 0;
}

// Other test runs on the machine use the same range: a base whose ports
// (two streams, RTP and RTCP each) someone holds is passed over.
uint16_t PickRtpPort()
{
    uint16_t ui16Port = PickPort();
    for (int iTry = 0; iTry < 50; ++iTry, ui16Port = PickPort()) {
        bool bFree = true;
        for (uint16_t i = 0; i < 4 && bFree; ++i) {
            bFree = !PortTaken(uint16_t(ui16Port + i));
        }
        if (bFree) {
            break;
        }
    }
    return ui16Port;
}

bool ReceiveWhileStreaming(const std::string& strReceiver, uint16_t ui16Port, int iStreams,
                           const std::string& strStreamArguments, bool bInterrupt,
                           std::string* pstrSummary)
{
    static std::atomic<unsigned> s_runs{0};
    std::string strPidFile = TempPath("receiver-" + std::to_string(s_runs++) + ".pid");
    std::thread receiver([&] {
        (void)RunCommand(
            "{ " + strReceiver + " >/dev/null 2>&1 & echo $! >'" + strPidFile + "'; wait; }",
            nullptr, nullptr);
    });
    WaitForReceiver(ui16Port, iStreams);
    int iSendStatus = RunCommand(Tool("stream " + strStreamArguments), pstrSummary, nullptr);
    std::string strPid = "$(cat '" + strPidFile + "')";
    if (bInterrupt) {
        // Receivers hold the last packets a moment (jitter buffers) before
        // they hand them on.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        (void)RunCommand("kill -INT " + strPid, nullptr, nullptr);
    }
    for (int iTry = 0; iTry < 300 && RunCommand("kill -0 " + strPid, nullptr, nullptr) == 0;
         ++iTry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)RunCommand("kill -KILL " + strPid, nullptr, nullptr);
    receiver.join();
    std::remove(strPidFile.c_str());
    return iSendStatus == 0;
}

Bytes Extract(const std::string& strFile, uint32_t ui32Track)
{
    std::string strOut;
    if (RunCommand(
            Tool("extract --track " + std::to_string(ui32Track) + " -o - " + Quoted(strFile)),
            &strOut, nullptr) != 0) {
        return {};
    }
    return Bytes(strOut.begin(), strOut.end());
}
