// The RTP payload formats that hint tracks are cut into, one file per codec
// behind the interface of PayloadFormat.h: MPEG-4 video ("MP4V-ES"), AAC
// ("mpeg4-generic"), H.263 ("H263-1998"), AMR / AMR-WB (octet-aligned),
// H.264 ("H264"), HEVC ("H265"), MPEG-1/2 audio ("MPA") and video ("MPV").
#ifndef MP4KIT_PACKETIZER_H
#define MP4KIT_PACKETIZER_H

#include "AmrFormat.h"
#include "H263Format.h"
#include "H264Format.h"
#include "HevcFormat.h"
#include "Mp4vEsFormat.h"
#include "Mpeg4GenericFormat.h"
#include "MpegAudioFormat.h"
#include "MpegVideoFormat.h"
#include "PayloadFormat.h"

#endif
