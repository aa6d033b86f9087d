#include "ToolCommon.h"

#include <stdio.h>

const char* Mp4ErrName(MP4Err err)
{
    static const char* const kNames[] = {
        "MP4ErrNone",          "MP4ErrOutOfMemory",      "MP4ErrInvalidParameter",
        "MP4ErrNotAvailable",  "MP4ErrFileIo",           "MP4ErrInvalidState",
        "MP4ErrBadBoxSize",    "MP4ErrBufferTooSmall",   "MP4ErrInvalidStructure",
        "MP4ErrBadDescriptor", "MP4ErrDescriptorSize",   "MP4ErrEndOfFile",
        "MP4ErrInvalidValue",  "MP4ErrTimeOrder",        "MP4ErrAlreadyInitialized",
        "MP4ErrBadCommand",    "MP4ErrCommandSize",      "MP4ErrInvalidIndex",
        "MP4ErrOutOfBounds",   "MP4ErrNoSystemsTracks"};
    unsigned uValue = unsigned(err);
    return uValue < sizeof(kNames) / sizeof(kNames[0]) ? kNames[uValue] : "MP4ErrUnknown";
}

void ReportError(const std::string& strFile, MP4Err err)
{
    fprintf(stderr, "mp4tool: %s: %s (%d)\n", strFile.c_str(), Mp4ErrName(err), int(err));
}
