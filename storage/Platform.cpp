#include "Platform.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <initializer_list>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#ifndef PROCESS_QUERY_LIMITED_INFORMATION
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#endif
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#endif

int PlatformSeek64(FILE* pStream, uint64_t ui64Position)
{
    // The seek calls take a signed offset; a larger value would turn negative in the cast.
    if (ui64Position > uint64_t(INT64_MAX)) {
        return -1;
    }
#if defined(_WIN32)
    // A successful seek ends the end-of-file state, as C has it; this
    // runtime keeps the indicator set, so a read after a read past the end
    // would fail wherever it seeks to.
    if (_fseeki64(pStream, int64_t(ui64Position), SEEK_SET) != 0) {
        return -1;
    }
    clearerr(pStream);
    return 0;
#else
    return fseeko(pStream, off_t(ui64Position), SEEK_SET);
#endif
}

int PlatformTell64(FILE* pStream, uint64_t* pui64Position)
{
#if defined(_WIN32)
    int64_t i64Position = _ftelli64(pStream);
#else
    int64_t i64Position = ftello(pStream);
#endif
    if (i64Position < 0) {
        return -1;
    }
    *pui64Position = uint64_t(i64Position);
    return 0;
}

int PlatformFileLength64(FILE* pStream, uint64_t* pui64Length)
{
    // Bytes still in the stream's buffer are not yet part of the file's length.
    if (fflush(pStream) != 0) {
        return -1;
    }
#if defined(_WIN32)
    int64_t i64Length = _filelengthi64(_fileno(pStream));
#else
    struct stat st;
    int64_t i64Length = fstat(fileno(pStream), &st) == 0 ? int64_t(st.st_size) : -1;
#endif
    if (i64Length < 0) {
        return -1;
    }
    *pui64Length = uint64_t(i64Length);
    return 0;
}

// Tells callers whether a successful seek clears the end-of-file indicator by itself;
// PlatformSeek64 has to do it by hand where this is 0.
int PlatformStreamEofIsStandard()
{
#if defined(_WIN32)
    return 0;
#else
    return 1;
#endif
}

int PlatformBinaryStandardStreams()
{
#if defined(_WIN32)
    // In text mode the Windows runtime writes each line feed as CR LF, which would corrupt binary
    // output.
    if (_setmode(_fileno(stdout), _O_BINARY) == -1 || _setmode(_fileno(stderr), _O_BINARY) == -1) {
        return -1;
    }
    return 0;
#else
    return 0;
#endif
}

int PlatformIsTerminal(FILE* pStream)
{
#if defined(_WIN32)
    return _isatty(_fileno(pStream));
#else
    return isatty(fileno(pStream));
#endif
}

int PlatformCreateFile(const char* pszPath, FILE** ppStream)
{
    *ppStream = nullptr;
#if defined(_WIN32)
    // Windows has no O_NOFOLLOW; creating only what does not exist refuses
    // a link in the name's place as well.
    int iFile = _open(pszPath, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
    if (iFile < 0) {
        return errno != 0 ? errno : EIO;
    }
    FILE* pStream = _fdopen(iFile, "w+b");
    if (pStream == nullptr) {
        int iError = errno != 0 ? errno : EIO;
        _close(iFile);
        _unlink(pszPath);
        return iError;
    }
#else
    int iFile = open(pszPath, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (iFile < 0) {
        return errno;
    }
    FILE* pStream = fdopen(iFile, "w+b");
    if (pStream == nullptr) {
        int iError = errno;
        close(iFile);
        unlink(pszPath);
        return iError;
    }
#endif
    *ppStream = pStream;
    return 0;
}

namespace {

#if defined(_WIN32)
int WindowsError(DWORD dwError)
{
    switch (dwError) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}
#else
// The folder's entry of a rename is only durable once the folder is.
int SyncFolderOf(const char* pszPath)
{
    const char* pszSlash = strrchr(pszPath, '/');
    std::string strFolder =
        pszSlash == nullptr ? "." : std::string(pszPath, size_t(pszSlash - pszPath));
    if (strFolder.empty()) {
        strFolder = "/";
    }
    int iFolder = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iFolder < 0) {
        return errno;
    }
    // Some file systems cannot sync a folder (EINVAL); the rename stands.
    int iError = fsync(iFolder) == 0 || errno == EINVAL ? 0 : errno;
    close(iFolder);
    return iError;
}
#endif

}  // namespace

int PlatformCommitFile(FILE* pStream, int iMode, const char* pszFrom, const char* pszTo)
{
    int iError = fflush(pStream) == 0 && !ferror(pStream) ? 0 : (errno != 0 ? errno : EIO);
#if defined(_WIN32)
    (void)iMode;
    if (iError == 0 && !FlushFileBuffers(HANDLE(_get_osfhandle(_fileno(pStream))))) {
        iError = WindowsError(GetLastError());
    }
    // An open file cannot be renamed here: it is closed first (its bytes are
    // on disk already). The C runtime's rename refuses a target that exists.
    if (fclose(pStream) != 0 && iError == 0) {
        iError = errno != 0 ? errno : EIO;
    }
    if (iError == 0 &&
        !MoveFileExA(pszFrom, pszTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        iError = WindowsError(GetLastError());
    }
    return iError;
#else
    int iFile = fileno(pStream);
    if (iError == 0 && iMode >= 0 && fchmod(iFile, mode_t(iMode)) != 0) {
        iError = errno;
    }
    if (iError == 0 && fsync(iFile) != 0) {
        iError = errno;
    }
    if (iError == 0 && rename(pszFrom, pszTo) != 0) {
        iError = errno;
    }
    if (iError == 0) {
        iError = SyncFolderOf(pszTo);
    }
    if (fclose(pStream) != 0 && iError == 0) {
        iError = errno;
    }
    return iError;
#endif
}

uint64_t PlatformProcessId()
{
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return uint64_t(getpid());
#endif
}

int PlatformProcessRunning(uint64_t ui64Id)
{
#if defined(_WIN32)
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(ui64Id));
    if (hProcess == nullptr) {
        // A process this one may not look at still runs.
        return GetLastError() == ERROR_ACCESS_DENIED ? 1 : 0;
    }
    DWORD dwCode = 0;
    BOOL bAsked = GetExitCodeProcess(hProcess, &dwCode);
    CloseHandle(hProcess);
    return !bAsked || dwCode == STILL_ACTIVE ? 1 : 0;
#else
    if (ui64Id == 0 || ui64Id > uint64_t(INT32_MAX)) {
        return 0;
    }
    // EPERM: it runs, as another user's.
    return kill(pid_t(ui64Id), 0) == 0 || errno == EPERM ? 1 : 0;
#endif
}

namespace {

// Written before the handlers can run and read only by them.
char g_acRemoveOnSignal[4096];
volatile sig_atomic_t g_bRemoveOnSignal = 0;

// Runs inside a signal, so it keeps to calls allowed there. Restoring the default action and
// raising the signal again ends the process by that signal, and its parent sees the true cause.
extern "C" void RemoveAndRaise(int iSignal)
{
    if (g_bRemoveOnSignal) {
#if defined(_WIN32)
        (void)_unlink(g_acRemoveOnSignal);
#else
        (void)unlink(g_acRemoveOnSignal);
#endif
    }
    signal(iSignal, SIG_DFL);
    raise(iSignal);
}

}  // namespace

void PlatformRemoveOnSignal(const char* pszPath)
{
    // The flag is down while the path is rewritten and goes up once it is complete, so a signal in
    // between does not act on half a name. Null just disarms; a path of 4096 bytes or more is not
    // registered, as its terminator would not fit.
    g_bRemoveOnSignal = 0;
    if (pszPath == nullptr || strlen(pszPath) >= sizeof(g_acRemoveOnSignal)) {
        return;
    }
    strcpy(g_acRemoveOnSignal, pszPath);
    g_bRemoveOnSignal = 1;
    // The handlers are installed once; later calls change only the path and the flag.
    static bool bInstalled = false;
    if (!bInstalled) {
        bInstalled = true;
#if defined(_WIN32)
        for (int iSignal : {SIGINT, SIGTERM}) {
            // signal returns the earlier handler, so an ignored signal is found only after the
            // change and is then set back to ignored.
            if (signal(iSignal, RemoveAndRaise) == SIG_IGN) {
                signal(iSignal, SIG_IGN);
            }
        }
#else
        for (int iSignal : {SIGINT, SIGTERM, SIGHUP}) {
            // A signal the process was started to ignore stays ignored.
            struct sigaction action;
            if (sigaction(iSignal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
                continue;
            }
            memset(&action, 0, sizeof(action));
            action.sa_handler = RemoveAndRaise;
            sigemptyset(&action.sa_mask);
            (void)sigaction(iSignal, &action, nullptr);
        }
#endif
    }
}

int PlatformSetTerminalEcho(FILE* pStream, int bOn)
{
#if defined(_WIN32)
    HANDLE hInput = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pStream)));
    DWORD dwMode = 0;
    if (hInput == INVALID_HANDLE_VALUE || !GetConsoleMode(hInput, &dwMode)) {
        return -1;
    }
    dwMode = bOn ? (dwMode | ENABLE_ECHO_INPUT) : (dwMode & ~DWORD(ENABLE_ECHO_INPUT));
    return SetConsoleMode(hInput, dwMode) ? 0 : -1;
#else
    termios settings;
    if (tcgetattr(fileno(pStream), &settings) != 0) {
        return -1;
    }
    settings.c_lflag = bOn ? (settings.c_lflag | ECHO) : (settings.c_lflag & ~tcflag_t(ECHO));
    return tcsetattr(fileno(pStream), TCSANOW, &settings) == 0 ? 0 : -1;
#endif
}
