// Result codes and enumerations shared by every operation of the library.
// Values are part of the binary interface: never renumber them.
#ifndef MP4KIT_MP4TYPES_H
#define MP4KIT_MP4TYPES_H

#include <stdint.h>

// [[nodiscard]] makes a dropped result a compiler warning in the library and
// in clients alike; every operation reports its failures only through it.
// One value per line: the formatter misreads the attribute.
// clang-format off
enum [[nodiscard]] MP4Err {
    MP4ErrNone = 0,
    MP4ErrOutOfMemory = 1,
    MP4ErrInvalidParameter = 2,
    MP4ErrNotAvailable = 3,
    MP4ErrFileIo = 4,
    MP4ErrInvalidState = 5,
    MP4ErrBadBoxSize = 6,
    MP4ErrBufferTooSmall = 7,
    MP4ErrInvalidStructure = 8,
    MP4ErrBadDescriptor = 9,
    MP4ErrDescriptorSize = 10,
    MP4ErrEndOfFile = 11,
    MP4ErrInvalidValue = 12,
    MP4ErrTimeOrder = 13,
    MP4ErrAlreadyInitialized = 14,
    MP4ErrBadCommand = 15,
    MP4ErrCommandSize = 16,
    MP4ErrInvalidIndex = 17,
    MP4ErrOutOfBounds = 18,
    MP4ErrNoSystemsTracks = 19
};
// clang-format on

enum MP4FileMode { MP4FileModeRead = 0, MP4FileModeWrite = 1 };

enum MP4FileType { MP4FileTypeMp4 = 0, MP4FileType3gp = 1 };

enum MP4TrackType {
    MP4TrackTypeUnknown = 0,
    MP4TrackTypeVideo = 1,
    MP4TrackTypeAudio = 2,
    MP4TrackTypeHint = 3,
    MP4TrackTypeObjectDescriptor = 4,
    MP4TrackTypeSceneDescription = 5
};

enum MP4CodecType {
    MP4CodecUnknown = 0,
    MP4CodecMpeg4Visual = 1,
    MP4CodecMpeg4Audio = 2,
    MP4CodecMpeg4Systems = 3,
    MP4CodecH263 = 4,
    MP4CodecAmrWideband = 5,
    MP4CodecAmrNarrowband = 6,
    MP4CodecH264 = 7,
    MP4CodecHevc = 8,
    // "mp4a" and "mp4v" entries whose object type is MPEG-1 or MPEG-2 audio
    // (MP3, MP2; 0x69, 0x6B) or MPEG-1 or MPEG-2 video (0x60-0x65, 0x6A).
    MP4CodecMpeg12Audio = 9,
    MP4CodecMpeg12Video = 10
};

// What CMp4File::SetFragmentation writes besides the movie fragments; the
// flags combine.
enum MP4FragmentFlags {
    // A "sidx" in front of every fragment: its size, duration and whether it
    // starts at a sync sample.
    MP4FragmentSegmentIndex = 1,
    // The "mfra" random access index at the end of the file.
    MP4FragmentRandomAccessIndex = 2,
    // The CMAF track file form: brand "cmfc" with "iso6", one track per file.
    MP4FragmentCmaf = 4
};

// How a file lays out its boxes (CMp4File::GetFileLayout), as flags.
enum MP4FileLayout {
    // The movie box stands in front of the media data: a player can start
    // before the file is all there.
    MP4FileLayoutMovieFirst = 1,
    // A "wide" box stands right in front of the media data (QuickTime's room
    // for a 64-bit size).
    MP4FileLayoutWideBeforeMediaData = 2,
    // No file type box: a classic QuickTime movie (read as brand "qt  ").
    MP4FileLayoutNoFileType = 4
};

#endif
