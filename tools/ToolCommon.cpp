/*
 * Gives the tool's commands their shared ground: library error codes become messages and exit
 * statuses, inputs are guarded against being overwritten, and an unfinished regular file or folder
 * stays out of sight until it is complete. An output goes through Prepare, which picks standard
 * output, direct writing to a device, or a hidden temporary beside the target, then through
 * writing, then through Commit, which puts the temporary in place. An output destroyed without a
 * successful Commit removes its temporary. The reading wrappers own their file and track objects,
 * and a track wrapper has to go before its file. The quiet and forced-progress switches are
 * process-wide; error reports ignore them.
 */
#include "ToolCommon.h"

#include "BoxSizeCause.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "boxes/FragmentBoxes.h"
#include "boxes/MovieBoxes.h"
#include "boxes/SampleTableBoxes.h"
#include "file/Mp4FileImpl.h"
#include "storage/Platform.h"
#include "track/Mp4TrackImpl.h"

// The error's number is the index into the table, so the order of the names has to match the
// values of MP4Err.
const char* Mp4ErrName(MP4Err err)
{
    static const char* const kNames[] = {
        "MP4ErrNone",          "MP4ErrOutOfMemory",    "MP4ErrInvalidParameter",
        "MP4ErrNotAvailable",  "MP4ErrFileIo",         "MP4ErrInvalidState",
        "MP4ErrBadBoxSize",    "MP4ErrBufferTooSmall", "MP4ErrInvalidStructure",
        "MP4ErrBadDescriptor", "MP4ErrDescriptorSize", "MP4ErrEndOfFile",
        "MP4ErrInvalidValue",  "MP4ErrTimeOrder",      "MP4ErrAlreadyInitialized",
        "MP4ErrBadCommand",    "MP4ErrCommandSize",    "MP4ErrInvalidIndex",
        "MP4ErrOutOfBounds",   "MP4ErrNoSystemsTracks"};
    // As unsigned, a negative code turns into a huge number, so one comparison covers both ends:
    // with 20 names, 20 and -1 both give "MP4ErrUnknown".
    unsigned uValue = unsigned(err);
    return uValue < sizeof(kNames) / sizeof(kNames[0]) ? kNames[uValue] : "MP4ErrUnknown";
}

// An error of 0 gives an empty string, which ReportError takes as having no cause to print.
std::string SystemErrorText(int iError)
{
    // Fixed words for the errors a user meets, so that messages are the same
    // on every platform (the runtimes word them differently).
    struct Text {
        int iError;
        const char* pszText;
    };
    static const Text kTexts[] = {
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
        {EPERM, "Operation not permitted"},
        {ENOSPC, "No space left on device"},
        {EISDIR, "Is a directory"},
        {ENOTDIR, "Not a directory"},
        {EROFS, "Read-only file system"},
        {EEXIST, "File exists"},
        {EFBIG, "File too large"},
        {EIO, "Input/output error"},
        {EMFILE, "Too many open files"},
        {ENAMETOOLONG, "File name too long"},
        {EPIPE, "Broken pipe"},
        {EINVAL, "Invalid argument"},
        {EBUSY, "Device or resource busy"},
        {EXDEV, "Invalid cross-device link"},
    };
    if (iError == 0) {
        return std::string();
    }
    for (const Text& text : kTexts) {
        if (text.iError == iError) {
            return text.pszText;
        }
    }
    // Codes outside the table get the runtime's own wording, which may differ between platforms.
    return strerror(iError);
}

// The cause goes on an indented second line, left out when it is empty.
void ReportError(const std::string& strFile, MP4Err err, const std::string& strCause)
{
    fprintf(stderr, "mp4tool: %s: %s (%d)\n", strFile.c_str(), Mp4ErrName(err), int(err));
    if (!strCause.empty()) {
        fprintf(stderr, "  %s\n", strCause.c_str());
    }
}

// Returns the exit status so that a command can report and leave in one statement. Standard output
// is flushed first, so that where both streams reach the same place the error appears after the
// results printed before it.
int Fail(const std::string& strFile, MP4Err err, const std::string& strCause)
{
    fflush(stdout);
    ReportError(strFile, err, strCause);
    return kExitFailure;
}

// Gives the system's reason for a failed read or write, or an empty string when there is none to
// tell. Other error codes come from the file's content, and a system error kept from some earlier
// call would mislead there.
std::string FileErrorCause(CMp4File* pFile, const std::string& strPath, MP4Err err)
{
    if (err != MP4ErrFileIo && err != MP4ErrEndOfFile) {
        return std::string();
    }
    // Said the same way everywhere: some systems open a folder and fail
    // only at reading it, others refuse to open it.
    std::error_code error;
    // The error_code overload keeps a failing lookup from throwing; it then counts as not a
    // folder. An empty path skips this test, which WriteFile::Cause makes use of.
    if (!strPath.empty() && std::filesystem::is_directory(strPath, error)) {
        return SystemErrorText(EISDIR);
    }
    int iError = pFile != nullptr ? static_cast<CMp4FileImpl*>(pFile)->GetSystemError() : 0;
    return SystemErrorText(iError);
}

ReadFile::~ReadFile()
{
    if (m_pFile != nullptr) {
        // The command has already reported its own result; a failing Close of
        // a file only read loses nothing.
        (void)m_pFile->Close();
        (void)CMp4File::destroyInstance(&m_pFile);
    }
}

// The file object stays in m_pFile when opening fails, since Cause asks it for the system error
// afterwards; the destructor frees it in either case.
MP4Err ReadFile::Open(const std::string& strFile, int32_t i32DebugLevel)
{
    m_strPath = strFile;
    MP4_RETURN_IF_FAILED(CMp4File::createInstance(&m_pFile));
    MP4_RETURN_IF_FAILED(m_pFile->SetDebugLevel(i32DebugLevel));
    MP4Err err = m_pFile->Open(strFile.c_str(), MP4FileModeRead, MP4FileTypeMp4);
    // Kept for Cause, where MP4ErrNotAvailable means "not an MP4 file" only if it came from
    // opening.
    m_bOpenFailed = err != MP4ErrNone;
    // A random access index that lies costs nothing but itself.
    MP4Err ignored = err == MP4ErrNone ? Impl()->GetIgnoredIndexError() : MP4ErrNone;
    if (ignored != MP4ErrNone) {
        fflush(stdout);
        fprintf(stderr,
                "mp4tool: %s: the random access index (mfra) cannot be read (%s (%d)); it is "
                "ignored, the samples are read from the fragments\n",
                strFile.c_str(), Mp4ErrName(ignored), int(ignored));
    }
    return err;
}

// Picks the most telling explanation for an error of this file. After a successful open,
// MP4ErrNotAvailable merely means that something asked for is absent, so it falls through to
// FileErrorCause and gets no cause line.
std::string ReadFile::Cause(MP4Err err) const
{
    // Reading finds no movie box in what is not an MP4 file (an empty file
    // included).
    if (m_bOpenFailed && err == MP4ErrNotAvailable) {
        return "not an MP4 or 3GP file (no movie box)";
    }
    // Which box, where, and how much room it had.
    if (err == MP4ErrBadBoxSize) {
        return BoxSizeCause(m_strPath);
    }
    return FileErrorCause(m_pFile, m_strPath, err);
}

// Track numbers start at 1: in a file with 2 tracks, 1 and 2 pass while 0 and 3 are reported.
// Returns an exit status, not an MP4Err, so callers have to check it with the matching macro.
int ReadFile::RequireTrack(uint32_t ui32Track)
{
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED_ON(m_pFile->GetTrackCount(&ui32Count), *this);
    if (ui32Track == 0 || ui32Track > ui32Count) {
        return Fail(m_strPath, MP4ErrNotAvailable,
                    "no track " + std::to_string(ui32Track) + " (the file has " +
                        std::to_string(ui32Count) + ")");
    }
    return kExitOk;
}

// The caller passes the track's sample count, so nothing is read here. With a count of 10, sample
// 10 passes and 11 is reported.
int ReadFile::RequireSample(uint32_t ui32Track, uint32_t ui32Sample, uint32_t ui32Count) const
{
    if (ui32Sample > ui32Count) {
        return Fail(m_strPath, MP4ErrNotAvailable,
                    "no sample " + std::to_string(ui32Sample) + " (track " +
                        std::to_string(ui32Track) + " has " + std::to_string(ui32Count) + ")");
    }
    return kExitOk;
}

namespace {

// Asks the file system first, which also recognizes hard links and symbolic links to one file.
// That needs files that exist, so for an output yet to be made the resolved paths are compared
// instead.
bool IsSameFile(const std::string& strA, const std::string& strB)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::equivalent(strA, strB, error) && !error) {
        return true;
    }
    fs::path a = fs::weakly_canonical(strA, error);
    // A path that cannot be resolved counts as a different file, so the later opening of it
    // reports the real error.
    if (error) {
        return false;
    }
    fs::path b = fs::weakly_canonical(strB, error);
    return !error && a == b;
}

}  // namespace

// Has to run before the output is opened for writing, as that could already empty the input. The
// result is a usage error because the arguments are at fault, not the file.
int RefuseOutputOverInputs(const std::string& strOut, const std::vector<std::string>& inputs)
{
    for (const std::string& strIn : inputs) {
        if (IsSameFile(strIn, strOut)) {
            fflush(stdout);
            fprintf(stderr, "mp4tool: %s: is the input file %s; choose another output\n",
                    strOut.c_str(), strIn.c_str());
            return kExitUsage;
        }
    }
    return kExitOk;
}

// Closes a device opened by OpenStream, while standard output stays open because the object does
// not own it. A temporary's stream is left to Discard, which closes and removes it together.
OutputFile::~OutputFile()
{
    if (m_pStream != nullptr && !m_bStandardOutput && !m_bTemporary) {
        (void)fclose(m_pStream);
    }
    Discard();
}

// Drops the temporary file and may be called at any time: without a temporary, or after a
// successful Commit, it does nothing.
void OutputFile::Discard()
{
    if (!m_bTemporary) {
        return;
    }
    // Closed before the removal, because some systems refuse to remove a file that is still open.
    // Commit clears m_pStream before it calls here, so the stream is not closed twice.
    if (m_pStream != nullptr) {
        (void)fclose(m_pStream);
        m_pStream = nullptr;
    }
    std::error_code error;
    std::filesystem::remove(m_strWriteName, error);
    PlatformRemoveOnSignal(nullptr);
    m_bTemporary = false;
}

namespace {

// What a path names once its symbolic links are followed, also when the
// last one leads to nothing yet: the file that writing through them makes.
// Empty (with the cause) when the links go round in a circle.
std::filesystem::path LinkTarget(const std::filesystem::path& path, std::string* pstrCause)
{
    namespace fs = std::filesystem;
    fs::path target = path;
    std::error_code error;
    // As many links as the system itself follows.
    for (int iLinks = 0; iLinks < 40; ++iLinks) {
        // symlink_status looks at the link itself, not at what it leads to. A name that does not
        // exist is no link either, so a dangling link ends here with the name of the file to be
        // made.
        if (!fs::is_symlink(fs::symlink_status(target, error))) {
            return target;
        }
        fs::path next = fs::read_symlink(target, error);
        if (error) {
            *pstrCause = SystemErrorText(error.value());
            return fs::path();
        }
        // A relative link counts from the folder that holds it, not from the working folder:
        // "/a/out.mp4" leading to "b/x.mp4" gives "/a/b/x.mp4".
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    *pstrCause = "too many levels of symbolic links";
    return fs::path();
}

// The part of a temporary name that names the process that made it:
// ".NAME.mp4tool-<process>-<random>".
bool TemporaryOwner(const std::string& strName, const std::string& strStem, uint64_t* pui64Id)
{
    // With the stem ".out.mp4.mp4tool-", the name ".out.mp4.mp4tool-1234-9f00ab12" yields 1234.
    if (strName.compare(0, strStem.size(), strStem) != 0) {
        return false;
    }
    const char* pszDigits = strName.c_str() + strStem.size();
    char* pEnd = nullptr;
    unsigned long long ullId = strtoull(pszDigits, &pEnd, 10);
    // Needs a number followed directly by a dash. The names of temporary folders have no dash
    // after a leading number, so they are not taken for files of a dead process.
    if (pEnd == pszDigits || *pEnd != '-') {
        return false;
    }
    *pui64Id = ullId;
    return true;
}

// Removes the temporary files of the same output that runs killed before
// they could (SIGKILL, a power cut) left behind: those whose process is gone.
void RemoveAbandonedTemporaries(const std::filesystem::path& folder, const std::string& strStem)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // An output given as a bare name has an empty parent path, which stands for the working
    // folder.
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, error);
    // This is tidying only: a folder that cannot be listed ends the loop quietly and does not stop
    // the command.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        uint64_t ui64Owner = 0;
        std::string strName = entries->path().filename().string();
        std::error_code statusError;
        // Skips whatever may still be in use or was not made as a plain file. The unfollowed
        // status keeps links out, and this process's own ID is passed over because it may be
        // writing another temporary of the same name.
        if (!TemporaryOwner(strName, strStem, &ui64Owner) ||
            !fs::is_regular_file(entries->symlink_status(statusError)) ||
            ui64Owner == PlatformProcessId() || PlatformProcessRunning(ui64Owner)) {
            continue;
        }
        // A separate error code, since the loop stops on "error": one file that cannot be removed
        // must not end the search.
        std::error_code removeError;
        fs::remove(entries->path(), removeError);
    }
}

}  // namespace

// Settles where the bytes will go, in one of three ways: standard output, a device or pipe written
// by its own name, or a temporary that Commit renames. Only the last sets m_bTemporary, the flag
// by which the other methods tell the cases apart.
int OutputFile::Prepare(const std::string& strPath, const std::vector<std::string>& inputs,
                        bool bStandardOutput, bool bSeeksBack)
{
    namespace fs = std::filesystem;
    // Where the caller does not allow standard output, "-" is an ordinary file name.
    if (bStandardOutput && strPath == "-") {
        m_strPath = "standard output";
        m_bStandardOutput = true;
        return kExitOk;
    }
    m_strPath = strPath;
    MP4_RETURN_IF_NOT_OK(RefuseOutputOverInputs(strPath, inputs));
    // Through a link the file it names gets the new content and the link
    // stays, also when that file is yet to be made.
    std::string strCause;
    fs::path target = LinkTarget(fs::path(strPath), &strCause);
    if (target.empty()) {
        return Fail(m_strPath, MP4ErrFileIo, strCause);
    }
    std::error_code error;
    // An output that does not exist yet sets the error as well, so the code goes by the status
    // alone.
    fs::file_status status = fs::status(target, error);
    if (fs::is_directory(status)) {
        return Fail(m_strPath, MP4ErrFileIo, SystemErrorText(EISDIR));
    }
    // Checked before anything opens it: opening a pipe waits for a reader.
    if (bSeeksBack && (fs::is_fifo(status) || fs::is_socket(status))) {
        return Fail(m_strPath, MP4ErrFileIo,
                    "is a pipe, and this output is written with its movie box last: the command "
                    "seeks back in what it writes");
    }
    // A device such as /dev/null has to be written itself; renaming a file over it would replace
    // the device. Commit and Discard then have nothing to do.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        m_strWriteName = strPath;
        return kExitOk;
    }
    // Remembers the permissions of the file about to be replaced, the set-ID and sticky bits
    // included, so that Commit can hand them on. For a new file m_iMode keeps its initial value.
    if (fs::exists(status)) {
        m_iMode = int(unsigned(status.permissions()) & 07777);
    }
    m_strTarget = target.string();
    return MakeTemporary(m_strTarget);
}

// A name of its own next to the output, with this process's ID in it: a
// rename within one folder replaces the output in one step, and a later run
// can tell whether the process that made it is still there.
int OutputFile::MakeTemporary(const std::string& strTarget)
{
    namespace fs = std::filesystem;
    fs::path target(strTarget);
    std::string strStem = "." + target.filename().string() + ".mp4tool-";
    RemoveAbandonedTemporaries(target.parent_path(), strStem);
    std::random_device randomSource;
    for (int iAttempt = 0; iAttempt < 64; ++iAttempt) {
        // Room enough: at most 20 digits for a 64-bit ID, a dash, 8 hex digits and the ending zero
        // make 30.
        char acSuffix[48];
        snprintf(acSuffix, sizeof(acSuffix), "%llu-%08x",
                 static_cast<unsigned long long>(PlatformProcessId()), unsigned(randomSource()));
        std::string strName = (target.parent_path() / (strStem + acSuffix)).string();
        FILE* pStream = nullptr;
        int iError = PlatformCreateFile(strName.c_str(), &pStream);
        // Only a name already taken is worth another random number; a missing folder or denied
        // permission would fail the same way each time.
        if (iError == EEXIST) {
            continue;
        }
        if (iError != 0) {
            return Fail(m_strPath, MP4ErrFileIo, SystemErrorText(iError));
        }
        m_strWriteName = strName;
        m_pStream = pStream;
        m_bTemporary = true;
        // Passes the text of the member, which outlives this function, not that of the local
        // strName.
        PlatformRemoveOnSignal(m_strWriteName.c_str());
        return kExitOk;
    }
    return Fail(m_strPath, MP4ErrFileIo, SystemErrorText(EEXIST));
}

// Makes the finished output visible under its real name. For standard output and devices there is
// nothing to rename, so it succeeds at once.
int OutputFile::Commit()
{
    if (!m_bTemporary) {
        return kExitOk;
    }
    // The stream is given up to PlatformCommitFile, so the member is cleared first; otherwise
    // Discard or the destructor would close it again.
    FILE* pStream = m_pStream;
    m_pStream = nullptr;
    int iError = PlatformCommitFile(pStream, m_iMode, m_strWriteName.c_str(), m_strTarget.c_str());
    // m_bTemporary is still set here, which is what lets Discard remove the file that could not be
    // put in place.
    if (iError != 0) {
        Discard();
        return Fail(m_strPath, MP4ErrFileIo, SystemErrorText(iError));
    }
    // From here on the destructor must not remove anything, as the file has become the output.
    m_bTemporary = false;
    PlatformRemoveOnSignal(nullptr);
    return kExitOk;
}

// Call it before anything is written to standard output, as setvbuf requires. A terminal keeps its
// own buffering, so its lines are not held back until a block is full.
void BufferStandardOutput()
{
    // Static because the runtime still flushes this buffer at exit, when the locals of main are
    // gone.
    static char s_acBuffer[kOutputBlockSize];
    if (PlatformIsTerminal(stdout) == 0) {
        (void)setvbuf(stdout, s_acBuffer, _IOFBF, sizeof(s_acBuffer));
    }
}

// Returns the stream to write to, or null after the failure has been reported. Prepare has to have
// succeeded before.
FILE* OutputFile::OpenStream()
{
    if (m_bStandardOutput) {
        m_pStream = stdout;
        return m_pStream;
    }
    // MakeTemporary has already created and opened the file; opening it by name again would give a
    // second stream on it.
    if (m_bTemporary) {
        return m_pStream;
    }
    // The C standard does not oblige fopen to set errno, so it is cleared first and a remaining 0
    // is reported as EIO.
    errno = 0;
    m_pStream = fopen(m_strWriteName.c_str(), "wb");
    if (m_pStream == nullptr) {
        Fail(m_strPath, MP4ErrFileIo, SystemErrorText(errno != 0 ? errno : EIO));
        return nullptr;
    }
    // The buffer is a member because it has to live until fclose, which may come as late as the
    // destructor.
    m_streamBuffer.resize(kOutputBlockSize);
    (void)setvbuf(m_pStream, m_streamBuffer.data(), _IOFBF, m_streamBuffer.size());
    return m_pStream;
}

// Keeps the reason of a failure in m_iWriteError, since later calls may overwrite errno.
// CloseStream reports it, so a caller may ignore the result here and still learn of the failure at
// the end.
bool OutputFile::Write(const void* pData, size_t size)
{
    errno = 0;
    if (fwrite(pData, 1, size, m_pStream) == size) {
        return true;
    }
    m_iWriteError = errno != 0 ? errno : EIO;
    return false;
}

// Finishes an output written through OpenStream: flushes, gathers errors from the writes, the
// flush and the close, then commits or discards. Needs a stream that OpenStream returned.
int OutputFile::CloseStream()
{
    FILE* pStream = m_pStream;
    errno = 0;
    int iFlushed = fflush(pStream);
    // A failed write comes first as the reason, because the flush after it may fail differently or
    // not at all. The number counts only if bFailed is set.
    int iError = m_iWriteError != 0 ? m_iWriteError : errno;
    bool bFailed = m_iWriteError != 0 || iFlushed != 0 || ferror(pStream);
    // Only a device is closed here. Standard output stays open for the process, and a temporary
    // stays open because Commit hands its stream on.
    if (!m_bStandardOutput && !m_bTemporary) {
        m_pStream = nullptr;
        errno = 0;
        // Some write errors show up only when the file is closed, so this result counts too.
        if (fclose(pStream) != 0) {
            bFailed = true;
            iError = iError != 0 ? iError : errno;
        }
    }
    // Discarding before the report means an incomplete temporary never reaches Commit, and the
    // earlier file of that name stays as it was.
    if (bFailed) {
        Discard();
        // A stream that failed earlier may no longer know why.
        return Fail(m_strPath, MP4ErrFileIo,
                    iError != 0 ? SystemErrorText(iError) : "not every byte could be written");
    }
    return Commit();
}

// This body runs before the members are destroyed, so the file object is gone before m_output
// closes its stream and removes an uncommitted temporary.
WriteFile::~WriteFile()
{
    (void)CMp4File::destroyInstance(&m_pFile);
}

// Prepare reports its own failures and returns an exit status; the library calls after it return
// an MP4Err, which the other macro reports with the help of Cause.
int WriteFile::Open(const std::string& strPath, MP4FileType iType,
                    const std::vector<std::string>& inputs, bool bStandardOutput, bool bSeeksBack)
{
    MP4_RETURN_IF_NOT_OK(m_output.Prepare(strPath, inputs, bStandardOutput, bSeeksBack));
    MP4_RETURN_IF_FAILED_ON(CMp4File::createInstance(&m_pFile), *this);
    // The temporary file is written through the stream that made it; a
    // device is opened by its name.
    FILE* pStream = m_output.TemporaryStream();
    MP4_RETURN_IF_FAILED_ON(
        m_output.IsStandardOutput() ? m_pFile->OpenStandardOutput(iType)
        : pStream != nullptr        ? static_cast<CMp4FileImpl*>(m_pFile)->OpenStream(
                                          pStream, m_output.WriteName().c_str(), iType)
                             : m_pFile->Open(m_output.WriteName().c_str(), MP4FileModeWrite, iType),
        *this);
    return kExitOk;
}

// Passes no path, so the folder test is skipped: Prepare has already refused folders.
std::string WriteFile::Cause(MP4Err err) const
{
    return FileErrorCause(m_pFile, std::string(), err);
}

// The order matters: the library has to finish its writing before Commit renames the file. If
// closing fails, the temporary stays uncommitted and the destructor removes it.
int WriteFile::Close()
{
    MP4_RETURN_IF_FAILED_ON(m_pFile->Close(), *this);
    return m_output.Commit();
}

// Meant as the last step of a run, since buffered output may fail only when it is flushed. A
// status that already tells of a failure is passed on without a second report.
int FinishStandardOutput(int iStatus)
{
    errno = 0;
    int iFlushed = fflush(stdout);
    int iError = errno;
    // ferror also catches a write that failed earlier, after which the flush itself can succeed.
    if (iStatus != kExitOk || (iFlushed == 0 && !ferror(stdout))) {
        return iStatus;
    }
    ReportError(
        "standard output", MP4ErrFileIo,
        iFlushed != 0 && iError != 0 ? SystemErrorText(iError) : "not every byte could be written");
    return kExitFailure;
}

CMp4FileImpl* ReadFile::Impl()
{
    // createInstance hands out nothing but CMp4FileImpl objects.
    return static_cast<CMp4FileImpl*>(m_pFile);
}

// Releases the track through the file that handed it out, so the ReadFile has to outlive this
// object: declare it first.
ReadTrack::~ReadTrack()
{
    if (m_pTrack != nullptr) {
        (void)m_pFile->File()->ReleaseTrack(m_pTrack);
    }
}

// Takes the same numbering from 1 as RequireTrack. Use one object per track, as the destructor
// releases a single pointer.
MP4Err ReadTrack::Open(uint32_t ui32Index)
{
    return m_pFile->File()->GetTrack(ui32Index, &m_pTrack);
}

// Sync flags come from the implementation class, not the public interface. A null pointer or a
// track of another class makes the cast give null, reported as MP4ErrInvalidState.
MP4Err SyncFlags::Open(CMp4Track* pTrack)
{
    m_pTrack = dynamic_cast<CMp4TrackImpl*>(pTrack);
    return m_pTrack != nullptr ? MP4ErrNone : MP4ErrInvalidState;
}

// Refuses to answer until Open has succeeded, leaving *pbSync untouched.
MP4Err SyncFlags::IsSync(uint32_t ui32Sample, bool* pbSync)
{
    if (m_pTrack == nullptr) {
        return MP4ErrInvalidState;
    }
    return m_pTrack->IsSyncSample(ui32Sample, pbSync);
}

MP4Err IsSampleInFile(CMp4Track* pTrack, uint32_t ui32Sample, bool* pbInFile)
{
    CMp4TrackImpl* pImpl = dynamic_cast<CMp4TrackImpl*>(pTrack);
    if (pImpl == nullptr) {
        return MP4ErrInvalidState;
    }
    return pImpl->IsSampleInFile(ui32Sample, pbInFile);
}

MP4Err CountSamplesNotInFile(CMp4Track* pTrack, uint32_t* pui32Missing)
{
    CMp4TrackImpl* pImpl = dynamic_cast<CMp4TrackImpl*>(pTrack);
    if (pImpl == nullptr) {
        return MP4ErrInvalidState;
    }
    return pImpl->CountSamplesNotInFile(pui32Missing);
}

// Silent when nothing is missing, so callers need not test first. For 3 missing of 100 it says
// that the other 97 are kept. It goes through Note, so quiet mode drops it.
void ReportMissingSamples(const std::string& strFile, uint32_t ui32Track, uint32_t ui32Missing,
                          uint32_t ui32Total)
{
    if (ui32Missing == 0) {
        return;
    }
    Note(
        "mp4tool: %s: track %u: %u of %u samples lie past the end of the file (cut off); "
        "the other %u are kept\n",
        strFile.c_str(), ui32Track, ui32Missing, ui32Total, ui32Total - ui32Missing);
}

namespace {

bool s_bQuiet = false;
bool s_bProgressForced = false;

}  // namespace

void SetQuiet(bool bQuiet)
{
    s_bQuiet = bQuiet;
}

bool IsQuiet()
{
    return s_bQuiet;
}

void SetProgressForced(bool bForced)
{
    s_bProgressForced = bForced;
}

// Quiet wins over forced progress; without either, progress shows only on a terminal, which keeps
// it out of logs and pipes.
bool ShowProgress(FILE* pStream)
{
    return !s_bQuiet && (s_bProgressForced || PlatformIsTerminal(pStream) != 0);
}

// Takes a printf format, so text from outside has to be passed as an argument and not as the
// format.
void Note(const char* pszFormat, ...)
{
    if (s_bQuiet) {
        return;
    }
    // Keeps the note behind the results printed before it when both streams end up in the same
    // place.
    fflush(stdout);
    va_list args;
    va_start(args, pszFormat);
    vfprintf(stderr, pszFormat, args);
    va_end(args);
}

// Treats an unavailable codec as an answer, so that a command can go on with a track it has no
// name for. Other errors are passed through.
MP4Err GetCodecOrUnknown(CMp4Track* pTrack, MP4CodecType* piCodec)
{
    MP4Err err = pTrack->GetCodecType(piCodec);
    if (err == MP4ErrNotAvailable) {
        *piCodec = MP4CodecUnknown;
        return MP4ErrNone;
    }
    return err;
}

// The duration is in the movie's time scale. For a fragmented movie it is the larger of the two
// headers' values: 5000 in "mvhd" and 60000 in "mehd" give 60000, and without "mehd" 5000 stays. A
// result of 0 there can mean that the length is unknown.
MP4Err GetMovieDuration(CMp4FileImpl* pFile, uint64_t* pui64Duration, bool* pbFragmented)
{
    // Set first, so that the flag also has a value when the function returns early.
    if (pbFragmented != nullptr) {
        *pbFragmented = false;
    }
    CBox* pMovie = nullptr;
    MP4_RETURN_IF_FAILED(pFile->GetBoxList()->FindBox(Mp4FourCC("moov"), &pMovie, 1));
    CBox* pHeader = nullptr;
    MP4_RETURN_IF_FAILED(
        static_cast<CContainerBox*>(pMovie)->FindChild(Mp4FourCC("mvhd"), &pHeader, 1));
    CMovieHeaderBox* pMovieHeader = dynamic_cast<CMovieHeaderBox*>(pHeader);
    if (pMovieHeader == nullptr) {
        return MP4ErrInvalidStructure;
    }
    *pui64Duration = pMovieHeader->m_ui64Duration;
    // A fragmented movie's header says at most how long its movie box part
    // is; "mehd", when there is one, says how long all of it is.
    CBox* pExtends = nullptr;
    // Without "mvex" the movie is not fragmented, and the movie header's duration is returned as
    // it stands.
    if (static_cast<CContainerBox*>(pMovie)->FindChild(Mp4FourCC("mvex"), &pExtends, 1) !=
        MP4ErrNone) {
        return MP4ErrNone;
    }
    // All ones (Smooth Streaming writes them) say the header does not know:
    // the tracks tell.
    if (*pui64Duration == UINT64_MAX ||
        (pMovieHeader->m_ui8Version != 1 && *pui64Duration == UINT32_MAX)) {
        *pui64Duration = 0;
    }
    CBox* pBox = nullptr;
    if (static_cast<CContainerBox*>(pExtends)->FindChild(Mp4FourCC("mehd"), &pBox, 1) ==
        MP4ErrNone) {
        CMovieExtendsHeaderBox* pExtendsHeader = dynamic_cast<CMovieExtendsHeaderBox*>(pBox);
        // This works only because the all-ones value became 0 above: left as the maximum, it would
        // beat any real length given here.
        if (pExtendsHeader != nullptr && pExtendsHeader->m_ui64FragmentDuration > *pui64Duration) {
            *pui64Duration = pExtendsHeader->m_ui64FragmentDuration;
        }
    }
    if (pbFragmented != nullptr) {
        *pbFragmented = true;
    }
    return MP4ErrNone;
}

// The switch has no default label, so a compiler can warn when a new track type is not handled. A
// value outside the enumeration still ends at "unknown".
const char* MediaTypeName(MP4TrackType iType)
{
    switch (iType) {
        case MP4TrackTypeVideo:
            return "video";
        case MP4TrackTypeAudio:
            return "audio";
        case MP4TrackTypeHint:
            return "hint";
        case MP4TrackTypeObjectDescriptor:
            return "od";
        case MP4TrackTypeSceneDescription:
            return "scene";
        case MP4TrackTypeUnknown:
            break;
    }
    return "unknown";
}

// Returns constant strings, so the caller frees nothing and gets no null, whatever the value.
const char* CodecName(MP4CodecType iCodec)
{
    switch (iCodec) {
        case MP4CodecMpeg4Visual:
            return "mpeg4-visual";
        case MP4CodecMpeg4Audio:
            return "aac";
        case MP4CodecMpeg4Systems:
            return "mpeg4-systems";
        case MP4CodecH263:
            return "h263";
        case MP4CodecAmrWideband:
            return "amr-wb";
        case MP4CodecAmrNarrowband:
            return "amr-nb";
        case MP4CodecH264:
            return "h264";
        case MP4CodecHevc:
            return "hevc";
        case MP4CodecMpeg12Audio:
            return "mpeg-audio";
        case MP4CodecMpeg12Video:
            return "mpeg-video";
        case MP4CodecUnknown:
            break;
    }
    return "unknown";
}

// Reads the code from its highest byte down: 0x6D6F6F76 gives "moov". Bytes that are not printable
// ASCII become dots, so 0xA96E616D gives ".nam" and cannot upset a terminal.
std::string FourCCText(uint32_t ui32Code)
{
    std::string strText;
    for (int iShift = 24; iShift >= 0; iShift -= 8) {
        char c = char((ui32Code >> iShift) & 0xFF);
        strText += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return strText;
}

// Two lower-case digits per byte, high half first: the bytes 0x0A 0xFF give "0aff". A size of 0
// gives an empty string without reading pBytes.
std::string HexText(const uint8_t* pBytes, uint32_t ui32Size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string strText;
    // Widened before doubling, since twice a 32-bit size may not fit in 32 bits.
    strText.reserve(size_t(ui32Size) * 2);
    for (uint32_t i = 0; i < ui32Size; ++i) {
        strText += kDigits[pBytes[i] >> 4];
        strText += kDigits[pBytes[i] & 0x0F];
    }
    return strText;
}

namespace {

// A name of the form ".NAME.mp4tool-XXXXXXXX" (with the tag) beside the
// path that does not exist yet, made as an empty folder; empty after the
// report when none can be made.
std::string MakeFolderBeside(const std::filesystem::path& target, const std::string& strTag,
                             const std::string& strReport)
{
    std::random_device randomSource;
    std::string strStem = "." + target.filename().string() + ".mp4tool-" + strTag;
    for (int iAttempt = 0; iAttempt < 64; ++iAttempt) {
        char acSuffix[16];
        snprintf(acSuffix, sizeof(acSuffix), "%08x", unsigned(randomSource()));
        std::filesystem::path candidate = target.parent_path() / (strStem + acSuffix);
        std::error_code error;
        // Creating the folder is itself the test for a free name. If a folder of that name exists,
        // the call returns false without an error, and the loop tries another number.
        if (std::filesystem::create_directory(candidate, error)) {
            return candidate.string();
        }
        if (error) {
            // Turns the platform's own code into the generic errno value that SystemErrorText
            // looks up.
            Fail(strReport, MP4ErrFileIo, SystemErrorText(error.default_error_condition().value()));
            return std::string();
        }
    }
    Fail(strReport, MP4ErrFileIo, SystemErrorText(EEXIST));
    return std::string();
}

}  // namespace

// Removes the folder with everything written into it unless Commit has put it in place.
OutputFolder::~OutputFolder()
{
    if (m_bTemporary) {
        std::error_code error;
        std::filesystem::remove_all(m_strWriteName, error);
    }
}

// Checks the target and makes a temporary folder beside it for the command to fill. The existing
// folder is not touched before Commit.
int OutputFolder::Prepare(const std::string& strPath, const std::vector<std::string>& inputs,
                          bool bReplace)
{
    namespace fs = std::filesystem;
    m_strPath = strPath;
    std::error_code error;
    fs::path target = fs::absolute(fs::path(strPath), error);
    // A link to a folder is followed, so that Commit replaces the folder and the link stays.
    if (fs::is_symlink(fs::symlink_status(target, error)) &&
        fs::is_directory(fs::status(target, error))) {
        target = fs::canonical(target, error);
    }
    target = target.lexically_normal();
    // A trailing slash leaves an empty last part: "/a/out/" becomes "/a/out", which gives the
    // temporary its name and its place beside the target.
    if (!target.has_filename()) {
        target = target.parent_path();
    }
    fs::file_status status = fs::status(target, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
        fflush(stdout);
        fprintf(stderr, "mp4tool: %s: exists and is not a folder; choose another output\n",
                strPath.c_str());
        return kExitUsage;
    }
    // Replacing the folder would remove an input inside it.
    fs::path folder = fs::weakly_canonical(target, error);
    for (const std::string& strIn : inputs) {
        fs::path input = fs::weakly_canonical(fs::absolute(strIn, error), error);
        // Compares whole path parts, not characters. For the folder /a/out, the input
        // /a/out/in.mp4 uses up every part of the folder and is refused, while /a/out2/in.mp4
        // differs at "out2" and passes.
        auto mismatch = std::mismatch(folder.begin(), folder.end(), input.begin(), input.end());
        if (mismatch.first == folder.end()) {
            fflush(stdout);
            fprintf(stderr, "mp4tool: %s: holds the input file %s; choose another output\n",
                    strPath.c_str(), strIn.c_str());
            return kExitUsage;
        }
    }
    // Comes after the input check, so that even --force cannot replace a folder holding an input.
    if (fs::exists(status) && !bReplace) {
        fflush(stdout);
        fprintf(stderr, "mp4tool: %s: exists; --force replaces it\n", strPath.c_str());
        return kExitUsage;
    }
    m_strTarget = target.string();
    m_strWriteName = MakeFolderBeside(target, "", m_strPath);
    if (m_strWriteName.empty()) {
        return kExitFailure;
    }
    m_bTemporary = true;
    return kExitOk;
}

// Swaps the filled folder in by renaming. Unlike with a single file this takes two steps, so for a
// moment no folder has the target's name.
int OutputFolder::Commit()
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path target(m_strTarget);
    std::string strOld;
    if (fs::exists(fs::symlink_status(target, error))) {
        // The old folder steps aside first: a folder cannot be renamed over
        // one that is not empty.
        strOld = MakeFolderBeside(target, "old-", m_strPath);
        if (strOld.empty()) {
            return kExitFailure;
        }
        // MakeFolderBeside was needed only to find a free name; its empty folder makes way, as not
        // every system renames over one.
        fs::remove(strOld, error);
        fs::rename(target, strOld, error);
        // Nothing has moved yet: the old folder is still in place, and the destructor removes the
        // new one.
        if (error) {
            return Fail(m_strPath, MP4ErrFileIo,
                        SystemErrorText(error.default_error_condition().value()));
        }
    }
    fs::rename(m_strWriteName, target, error);
    if (error) {
        std::error_code ignored;
        // Puts the old folder back under its name. m_bTemporary is still set, so the new one is
        // removed by the destructor.
        if (!strOld.empty()) {
            fs::rename(strOld, target, ignored);
        }
        return Fail(m_strPath, MP4ErrFileIo,
                    SystemErrorText(error.default_error_condition().value()));
    }
    m_bTemporary = false;
    // The old content goes only once the new folder is in place. Failing to delete it does not
    // change the result, because the output is already complete.
    if (!strOld.empty()) {
        fs::remove_all(strOld, error);
    }
    return kExitOk;
}
