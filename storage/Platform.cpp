#include "Platform.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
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
