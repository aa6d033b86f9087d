// Running commands through the shell, for the tests of mp4tool; POSIX only.
#include <stdio.h>
#include <sys/wait.h>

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

namespace {

// A port pair base away from the usual services; two runs of the suite at
// once are unlikely to draw the same one.
uint16_t PickPort()
{
    std::random_device device;
    return uint16_t(30000 + (device() % 15000) * 2);
}

}  // namespace

bool StreamAndReceive(const std::string& strFile, int iStreams, Received* pReceived)
{
    std::string strDest = "127.0.0.1:" + std::to_string(PickPort());
    std::string strSdp = TempPath("recv.sdp");
    if (RunCommand(Tool("stream --speed 0 --dest " + strDest + " --sdp " + Quoted(strSdp) + " " +
                        Quoted(strFile)),
                   nullptr, nullptr) != 0) {
        return false;
    }
    std::string strVideo = TempPath("received-0.bin"), strAudio = TempPath("received-1.bin");
    std::remove(strVideo.c_str());
    std::remove(strAudio.c_str());
    std::string strReceive =
        "timeout -s INT 8 ffmpeg -nostdin -v quiet -analyzeduration 2000000 -protocol_whitelist "
        "file,udp,rtp -i " +
        Quoted(strSdp) + " -map 0:0 -c copy -f data " + Quoted(strVideo);
    if (iStreams > 1) {
        strReceive += " -map 0:1 -c copy -f data " + Quoted(strAudio);
    }
    std::thread receiver([&] { (void)RunCommand(strReceive, nullptr, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int iSendStatus = RunCommand(Tool("stream --speed 4 --dest " + strDest + " " + Quoted(strFile)),
                                 &pReceived->strSummary, nullptr);
    receiver.join();
    pReceived->video = ReadFileBytes(strVideo);
    pReceived->audio = ReadFileBytes(strAudio);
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
