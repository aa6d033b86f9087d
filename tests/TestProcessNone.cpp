// The Windows test run under Wine has no POSIX shell and no FFmpeg: every
// command "fails to start", so the tests that compare with ffprobe skip
// those checks. mp4tool itself is compared with the Linux tool outside the
// suite.
#include "TestSupport.h"

int RunCommand(const std::string&, std::string* pStdout, std::string* pStderr)
{
    if (pStdout != nullptr) {
        pStdout->clear();
    }
    if (pStderr != nullptr) {
        pStderr->clear();
    }
    return -1;
}
