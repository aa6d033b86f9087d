/*
 * Opens the MP4 file named by the first argument for reading and prints its track count; the first
 * call that fails ends the program with 1.
 */
#include <mp4kit/mp4kit.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    CMp4File* pFile = nullptr;
    uint32_t ui32Tracks = 0;
    if (argc < 2 || CMp4File::createInstance(&pFile) != MP4ErrNone) return 1;
    if (pFile->Open(argv[1], MP4FileModeRead, MP4FileTypeMp4) != MP4ErrNone) return 1;
    if (pFile->GetTrackCount(&ui32Tracks) != MP4ErrNone) return 1;
    printf("tracks: %u\n", ui32Tracks);
    if (pFile->Close() != MP4ErrNone) return 1;
    return CMp4File::destroyInstance(&pFile) == MP4ErrNone ? 0 : 1;
}
