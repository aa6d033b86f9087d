// Extracting the sample bytes of one track to standard output, as a user
// runs it: mp4tool extract, FFmpeg's stream copy into its raw data muxer,
// and cat of the whole file as the floor. Each runs as a process of its own
// whose standard output this process reads through a pipe, so the times hold
// the start of the program and every write it makes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Cases.h"

extern char** environ;

bool RunReadingOutput(const char* pszProgram, const std::vector<std::string>& args,
                      const std::function<void(const char*, size_t)>& onOutput)
{
    std::vector<char*> argv;
    for (const std::string& strArg : args) {
        argv.push_back(const_cast<char*>(strArg.c_str()));
    }
    argv.push_back(nullptr);
    int aiPipe[2];
    if (pipe(aiPipe) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, aiPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, aiPipe[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int iSpawn = posix_spawnp(&pid, pszProgram, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(aiPipe[1]);
    static char s_acBuffer[1 << 16];
    ssize_t nRead = 0;
    while ((nRead = read(aiPipe[0], s_acBuffer, sizeof(s_acBuffer))) > 0) {
        onOutput(s_acBuffer, size_t(nRead));
    }
    close(aiPipe[0]);
    int iStatus = 0;
    return iSpawn == 0 && waitpid(pid, &iStatus, 0) == pid && WIFEXITED(iStatus) &&
           WEXITSTATUS(iStatus) == 0;
}

namespace {

class CExtractRunner : public CBenchRunner {
public:
    explicit CExtractRunner(std::vector<std::string> args) : m_args(std::move(args)) {}
    bool Setup(std::string*) override { return true; }
    bool Run(BenchTally* pTally, std::string* pstrError) override
    {
        bool bOk = RunReadingOutput(m_args[0].c_str(), m_args, [&](const char*, size_t nBytes) {
            pTally->ui64Bytes += nBytes;
        });
        if (!bOk) {
            *pstrError = m_args[0] + " failed";
        }
        return bOk;
    }

private:
    std::vector<std::string> m_args;
};

}  // namespace

std::unique_ptr<CBenchRunner> MakeExtractRunner(BenchImpl iImpl, const BenchInput& input)
{
    // Without the tool there is nothing to compare.
    if (input.strTool.empty()) {
        return nullptr;
    }
    switch (iImpl) {
        case BenchImpl::Ours:
            return std::make_unique<CExtractRunner>(std::vector<std::string>{
                input.strTool, "extract", "--track", std::to_string(input.ui32Track), "-o", "-",
                input.strPath});
        case BenchImpl::Peer:
            // libavformat keeps the order of the "trak" boxes.
            return std::make_unique<CExtractRunner>(std::vector<std::string>{
                "ffmpeg", "-nostdin", "-v", "error", "-i", input.strPath, "-map",
                "0:" + std::to_string(input.ui32Track - 1), "-c", "copy", "-f", "data", "-"});
        case BenchImpl::Floor:
            return std::make_unique<CExtractRunner>(std::vector<std::string>{"cat", input.strPath});
    }
    return nullptr;
}
