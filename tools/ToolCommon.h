// Shared pieces of the mp4tool commands.
#ifndef MP4TOOL_TOOLCOMMON_H
#define MP4TOOL_TOOLCOMMON_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "interface/mp4kit.h"
#include "storage/Storage.h"

class CMp4FileImpl;

// "MP4ErrNotAvailable" for 3, "MP4Err<number>" for a value outside the table.
const char* Mp4ErrName(MP4Err err);

// The system's reason for an error number (errno): "No such file or
// directory", "No space left on device", ...; the same words on every
// platform. Empty for 0.
std::string SystemErrorText(int iError);

// Prints "mp4tool: FILE: <name> (<number>)" on standard error and, when there
// is a cause, the cause on the next line, indented by two spaces. The first
// line stays as it always was, so scripts that match it keep working.
void ReportError(const std::string& strFile, MP4Err err, const std::string& strCause = "");

// Reports the failure against FILE (after what standard output holds) and
// gives the exit status 1.
int Fail(const std::string& strFile, MP4Err err, const std::string& strCause = "");

// Reports a failure against FILE and leaves the command with status 1.
#define MP4_RETURN_IF_FAILED_WITH(expr, strFile) \
    do {                                         \
        MP4Err errTool = (expr);                 \
        if (errTool != MP4ErrNone) {             \
            return Fail((strFile), errTool);     \
        }                                        \
    } while (0)

// The same for an operation on a ReadFile or WriteFile: the message names
// the file and gives the cause the file knows.
#define MP4_RETURN_IF_FAILED_ON(expr, file)                             \
    do {                                                                \
        MP4Err errTool = (expr);                                        \
        if (errTool != MP4ErrNone) {                                    \
            return Fail((file).Path(), errTool, (file).Cause(errTool)); \
        }                                                               \
    } while (0)

// The RTP header in front of every packet's payload; --mtu counts it.
constexpr uint32_t kRtpHeaderSize = 12;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Leaves the command with a status other than kExitOk, which the callee has
// already reported.
#define MP4_RETURN_IF_NOT_OK(expr)    \
    do {                              \
        int iStatusTool = (expr);     \
        if (iStatusTool != kExitOk) { \
            return iStatusTool;       \
        }                             \
    } while (0)

// The cause of a failed file operation of the library on PATH: "Is a
// directory", or the system's reason the file object noted. Empty when the
// failure was not the system's.
std::string FileErrorCause(CMp4File* pFile, const std::string& strPath, MP4Err err);

// A file opened for reading for the length of one command; Close and
// destroyInstance run when it goes out of scope, so every early return of a
// command still releases the file.
class ReadFile {
public:
    ReadFile() = default;
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    ~ReadFile();

    MP4Err Open(const std::string& strFile, int32_t i32DebugLevel = 0);
    CMp4File* File() { return m_pFile; }
    // The object behind the interface, for what the interface does not offer
    // (the major brand, the movie duration, the sync flag of one sample).
    CMp4FileImpl* Impl();
    const std::string& Path() const { return m_strPath; }
    // Why an operation on the file failed, for the line after the error;
    // empty when there is nothing to add.
    std::string Cause(MP4Err err) const;
    // Status 1 (reported) unless the file has the track:
    // "no track 9 (the file has 2)".
    int RequireTrack(uint32_t ui32Track);
    // Status 1 (reported) unless sample ui32Sample (0: every sample) is one
    // of the ui32Count of the track: "no sample 9 (track 1 has 8)".
    int RequireSample(uint32_t ui32Track, uint32_t ui32Sample, uint32_t ui32Count) const;

private:
    CMp4File* m_pFile = nullptr;
    std::string m_strPath;
    bool m_bOpenFailed = false;
};

// The tool's output streams write in blocks of this size: through the C
// runtime's own buffer a pipe or a file gets one system call per 4 KiB.
constexpr size_t kOutputBlockSize = size_t(1) << 20;
// Gives standard output a buffer of that size, unless it is a terminal
// (which shows lines as they come). Called before anything is written there.
void BufferStandardOutput();

// Refuses (message, status 2) an output that is the same file as one of the
// inputs: the same device and inode (hard and symbolic links included) or
// the same path once resolved. kExitOk otherwise.
int RefuseOutputOverInputs(const std::string& strOut, const std::vector<std::string>& inputs);

// An output of a command. A regular file, new or old, is written under a
// temporary name in its folder and renamed over it only once it is complete,
// so a failure, a kill or a full disk leaves the output as it was (absent, or
// its old content). The temporary file is made once, exclusively and not
// through a link, and written through the stream it was made with until it
// is renamed; its bytes are on disk before the rename. A symbolic link is
// written through to the file it names (which it may make). Devices and
// pipes are written directly, and so is standard output ("-", where a
// command offers it). The temporary file goes when the object does, unless
// committed; one that a killed run left for the same output is removed by
// the next run once its process is gone.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Refuses an output over an input (status 2) and, when the command seeks
    // back in what it writes (bSeeksBack), a pipe (status 1), then makes the
    // temporary file. kExitOk, or the status after the report.
    int Prepare(const std::string& strPath, const std::vector<std::string>& inputs,
                bool bStandardOutput = false, bool bSeeksBack = false);
    // The output as the user named it, for messages ("standard output" for -).
    const std::string& Path() const { return m_strPath; }
    // The name to open for writing when there is no stream (a device).
    const std::string& WriteName() const { return m_strWriteName; }
    // The temporary file, open for reading and writing; null for outputs
    // written directly.
    FILE* TemporaryStream() const { return m_bTemporary ? m_pStream : nullptr; }
    bool IsStandardOutput() const { return m_bStandardOutput; }
    // Puts the complete temporary file in the output's place. kExitOk, or 1
    // after the report.
    int Commit();

    // For outputs written through a stream: opens it (standard output and
    // the temporary file as they are); null after reporting the failure.
    FILE* OpenStream();
    // Writes to the stream; false (the cause kept for CloseStream) when not
    // every byte got out.
    bool Write(const void* pData, size_t size);
    // Closes the stream (flushes standard output) and commits when every
    // byte got out. kExitOk, or 1 after the report.
    int CloseStream();

private:
    int MakeTemporary(const std::string& strTarget);
    void Discard();

    std::string m_strPath;
    std::string m_strWriteName;
    std::string m_strTarget;
    bool m_bStandardOutput = false;
    bool m_bTemporary = false;
    // The permissions the new content takes: those of the file it replaces.
    int m_iMode = -1;
    FILE* m_pStream = nullptr;
    // The stream's buffer, which outlives it.
    std::vector<char> m_streamBuffer;
    int m_iWriteError = 0;
};

// A file written by the library into an OutputFile. A command that fails
// before Close destroys the object unfinished, and the temporary file goes
// with it.
class WriteFile {
public:
    WriteFile() = default;
    WriteFile(const WriteFile&) = delete;
    WriteFile& operator=(const WriteFile&) = delete;
    ~WriteFile();

    // Prepares the output (see OutputFile: with bStandardOutput, "-" is
    // standard output; a movie written with its movie box last seeks back,
    // bSeeksBack) and opens it for writing. kExitOk, or the status after the
    // report.
    int Open(const std::string& strPath, MP4FileType iType, const std::vector<std::string>& inputs,
             bool bStandardOutput = false, bool bSeeksBack = true);
    CMp4File* File() { return m_pFile; }
    const std::string& Path() const { return m_output.Path(); }
    std::string Cause(MP4Err err) const;
    // Closes the file and puts it in place. kExitOk, or 1 after the report.
    int Close();

private:
    OutputFile m_output;
    CMp4File* m_pFile = nullptr;
};

// Flushes standard output at the end of a command that succeeded: output
// that could not be written (a full device, a closed pipe) makes it fail
// with status 1 and a message. Gives the status to exit with.
int FinishStandardOutput(int iStatus);

// A track of a ReadFile, released when it goes out of scope.
class ReadTrack {
public:
    explicit ReadTrack(ReadFile* pFile) : m_pFile(pFile) {}
    ReadTrack(const ReadTrack&) = delete;
    ReadTrack& operator=(const ReadTrack&) = delete;
    ~ReadTrack();

    MP4Err Open(uint32_t ui32Index);
    CMp4Track* operator->() { return m_pTrack; }
    CMp4Track* Get() { return m_pTrack; }

private:
    ReadFile* m_pFile;
    CMp4Track* m_pTrack = nullptr;
};

// Whether a sample is a sync sample, as the track object says (the sync
// sample table, or the sample flags of movie fragments).
class SyncFlags {
public:
    MP4Err Open(CMp4Track* pTrack);
    MP4Err IsSync(uint32_t ui32Sample, bool* pbSync);

private:
    class CMp4TrackImpl* m_pTrack = nullptr;
};

// Whether a sample's bytes are all in the file: a cut-off download lacks
// those of the samples past its end.
MP4Err IsSampleInFile(CMp4Track* pTrack, uint32_t ui32Sample, bool* pbInFile);

// How many of a track's samples are not all in the file (for a cut-off
// download, those past its end).
MP4Err CountSamplesNotInFile(CMp4Track* pTrack, uint32_t* pui32Missing);

// Says on standard error that ui32Missing of the ui32Total samples of a track
// lie past the end of the file (nothing when there are none).
void ReportMissingSamples(const std::string& strFile, uint32_t ui32Track, uint32_t ui32Missing,
                          uint32_t ui32Total);

// Notes and the progress display (mp4tool -q and --progress). Notes say what
// a command did that the user may not expect (what it left out, samples a
// cut-off file lacks); errors are not notes and always print.
void SetQuiet(bool bQuiet);
bool IsQuiet();
// The progress display: on a terminal, or always when forced; never when
// quiet.
void SetProgressForced(bool bForced);
bool ShowProgress(FILE* pStream);
// Prints a note on standard error, after what standard output holds.
void Note(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// The codec of a track; a sample entry of a type the library does not know
// (an RTP hint entry, say) is MP4CodecUnknown, not a failure.
MP4Err GetCodecOrUnknown(CMp4Track* pTrack, MP4CodecType* piCodec);

// The movie header's duration, in the movie time scale; for a fragmented
// movie ("mvex"), at least the duration its "mehd" gives.
MP4Err GetMovieDuration(CMp4FileImpl* pFile, uint64_t* pui64Duration, bool* pbFragmented = nullptr);

// "video", "audio", ... and "mpeg4-visual", "aac", ... as the tool prints them.
const char* MediaTypeName(MP4TrackType iType);
const char* CodecName(MP4CodecType iCodec);
std::string FourCCText(uint32_t ui32Code);
std::string HexText(const uint8_t* pBytes, uint32_t ui32Size);

#endif

// A folder a command writes whole (mp4tool package). It is made under a
// temporary name beside the output and renamed into place once complete, so
// a failure or a full disk leaves no half-written output and an old one as
// it was; an existing folder is replaced only when the command was told to,
// and its old content is removed only once the new one is in place. A
// symbolic link to a folder is written through. A kill may leave the
// temporary folder (".NAME.mp4tool-XXXXXXXX"). The temporary folder goes
// when the object does, unless committed.
class OutputFolder {
public:
    OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // Refuses (status 2) an output that is not a folder, one that holds an
    // input, and an existing folder without bReplace; then makes the
    // temporary folder. kExitOk, or the status after the report.
    int Prepare(const std::string& strPath, const std::vector<std::string>& inputs, bool bReplace);
    const std::string& Path() const { return m_strPath; }
    // The folder to write into until Commit.
    const std::string& WriteName() const { return m_strWriteName; }
    // Puts the complete temporary folder in the output's place. kExitOk, or
    // 1 after the report.
    int Commit();

private:
    std::string m_strPath;
    std::string m_strTarget;
    std::string m_strWriteName;
    bool m_bTemporary = false;
};
