#include "Platform.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <initializer_list>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#endif

int PlatformSeek64(FILE* pStream, uint64_t ui64Position)
{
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

int PlatformCreateNewFile(const char* pszPath)
{
#if defined(_WIN32)
    int iFile = _open(pszPath, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (iFile < 0) {
        return errno != 0 ? errno : EIO;
    }
    return _close(iFile) == 0 ? 0 : (errno != 0 ? errno : EIO);
#else
    int iFile = open(pszPath, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (iFile < 0) {
        return errno;
    }
    return close(iFile) == 0 ? 0 : errno;
#endif
}

int PlatformReplaceFile(const char* pszFrom, const char* pszTo)
{
#if defined(_WIN32)
    // The C runtime's rename refuses a target that exists.
    if (MoveFileExA(pszFrom, pszTo, MOVEFILE_REPLACE_EXISTING)) {
        return 0;
    }
    switch (GetLastError()) {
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
#else
    return rename(pszFrom, pszTo) == 0 ? 0 : errno;
#endif
}

namespace {

// Written before the handlers can run and read only by them.
char g_acRemoveOnSignal[4096];
volatile sig_atomic_t g_bRemoveOnSignal = 0;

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
    g_bRemoveOnSignal = 0;
    if (pszPath == nullptr || strlen(pszPath) >= sizeof(g_acRemoveOnSignal)) {
        return;
    }
    strcpy(g_acRemoveOnSignal, pszPath);
    g_bRemoveOnSignal = 1;
    static bool bInstalled = false;
    if (!bInstalled) {
        bInstalled = true;
#if defined(_WIN32)
        for (int iSignal : {SIGINT, SIGTERM}) {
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
