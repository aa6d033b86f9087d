// The version and build texts of the library itself.
#include "../interface/mp4kit.h"
#include "BuildDescription.h"

extern "C" const char* MP4GetLibraryVersion(void)
{
    return MP4KIT_VERSION_TEXT;
}

extern "C" const char* MP4GetLibraryBuild(void)
{
    return MP4KIT_BUILD_TEXT;
}
