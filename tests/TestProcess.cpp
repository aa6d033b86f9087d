// Running commands through the shell, for the tests of mp4tool; POSIX only.
#include <stdio.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "TestSupport.h"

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
