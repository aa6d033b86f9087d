// mp4tool package: the renditions of one programme (one input, or a
// bitrate ladder of several) as an HLS and DASH package in a folder. The
// packager decides everything; this command opens the inputs, says what the
// packager left out, and writes every file it lists into a folder that
// takes the output's place once complete.
#include <errno.h>
#include <stdio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "ToolCommon.h"
#include "package/Packager.h"

namespace {

// One file of the package, written as the packager hands out its pieces.
int WriteOne(CPackager* pPackager, const OutputFolder& folder, const std::string& strPath)
{
    std::filesystem::path file = std::filesystem::path(folder.WriteName()) / strPath;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    errno = 0;
    FILE* pStream = error ? nullptr : fopen(file.string().c_str(), "wb");
    if (pStream == nullptr) {
        int iError = error ? error.default_error_condition().value() : errno;
        return Fail(folder.Path(), MP4ErrFileIo,
                    strPath + ": " + SystemErrorText(iError != 0 ? iError : EIO));
    }
    int iWriteError = 0;
    MP4Err err = pPackager->WriteOutput(strPath, [&](const uint8_t* pBytes, size_t size) {
        errno = 0;
        if (size > 0 && fwrite(pBytes, 1, size, pStream) != size) {
            iWriteError = errno != 0 ? errno : EIO;
            return MP4ErrFileIo;
        }
        return MP4ErrNone;
    });
    errno = 0;
    bool bClosed = fclose(pStream) == 0;
    if (iWriteError != 0 || !bClosed) {
        int iError = iWriteError != 0 ? iWriteError : errno != 0 ? errno : EIO;
        return Fail(folder.Path(), MP4ErrFileIo, strPath + ": " + SystemErrorText(iError));
    }
    if (err != MP4ErrNone) {
        return Fail(folder.Path(), err, strPath + " cannot be made");
    }
    return kExitOk;
}

}  // namespace

int RunPackage(const PackageRequest& request)
{
    std::vector<std::unique_ptr<ReadFile>> files;
    std::vector<CPackageInput> inputs;
    for (const std::string& strIn : request.inputs) {
        files.push_back(std::make_unique<ReadFile>());
        MP4_RETURN_IF_FAILED_ON(files.back()->Open(strIn), *files.back());
        inputs.push_back(CPackageInput{strIn, files.back()->File()});
    }
    OutputFolder folder;
    MP4_RETURN_IF_NOT_OK(folder.Prepare(request.strOut, request.inputs, request.bForce));

    CPackageOptions options;
    options.dSegmentDuration = request.dSegmentDuration;
    options.bSingleFile = request.bSingleFile;
    options.bHls = request.bHls || !request.bDash;
    options.bDash = request.bDash || !request.bHls;
    // Released before the inputs: it holds their tracks.
    std::unique_ptr<CPackager> packager(new CPackager());
    MP4Err err = packager->Open(inputs, options);
    fflush(stdout);
    for (const CPackageMessage& note : packager->Notes()) {
        fprintf(stderr, "mp4tool: %s: %s\n", note.strFile.c_str(), note.strText.c_str());
    }
    if (err != MP4ErrNone) {
        const CPackageMessage& failure = packager->Failure();
        std::string strFile = failure.strFile.empty() ? request.strOut : failure.strFile;
        std::string strCause = failure.strText;
        for (size_t i = 0; i < files.size() && strCause.empty(); ++i) {
            if (request.inputs[i] == strFile) {
                strCause = files[i]->Cause(err);
            }
        }
        return Fail(strFile, err, strCause);
    }
    for (const std::string& strPath : packager->OutputPaths()) {
        MP4_RETURN_IF_NOT_OK(WriteOne(packager.get(), folder, strPath));
    }
    packager.reset();
    return folder.Commit();
}
