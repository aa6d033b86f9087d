// Umbrella header of libmp4kit: include this one.
#ifndef MP4KIT_MP4KIT_H
#define MP4KIT_MP4KIT_H

#include "Mp4File.h"
#include "Mp4HintTrack.h"
#include "Mp4Track.h"
#include "Mp4Types.h"

#define MP4KIT_VERSION "0.1.0"

#endif
