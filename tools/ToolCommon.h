// Shared pieces of the mp4tool commands.
#ifndef MP4TOOL_TOOLCOMMON_H
#define MP4TOOL_TOOLCOMMON_H

#include <string>

#include "interface/mp4kit.h"

// "MP4ErrNotAvailable" for 3, "MP4Err<number>" for a value outside the table.
const char* Mp4ErrName(MP4Err err);

// Prints "mp4tool: FILE: <name> (<number>)" on standard error.
void ReportError(const std::string& strFile, MP4Err err);

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

#endif
