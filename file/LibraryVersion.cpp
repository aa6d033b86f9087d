// The version and build texts of the library itself.
#include "../interface/mp4kit.h"

// The main build makes the build's name at every build; a build of the
// sources by other means (the fuzz targets) goes without it.
#if __has_include("BuildDescription.h")
#include "BuildDescription.h"
#else
#define MP4KIT_BUILD_TEXT "unknown"
#endif
#ifndef MP4KIT_VERSION_TEXT
#define MP4KIT_VERSION_TEXT MP4KIT_VERSION
#endif

extern "C" const char* MP4GetLibraryVersion(void)
{
    return MP4KIT_VERSION_TEXT;
}

extern "C" const char* MP4GetLibraryBuild(void)
{
    return MP4KIT_BUILD_TEXT;
}
