// The ISMA presentation of a file being written: the object descriptor track
// and the scene description track that CreateIsmaPresentation adds and
// references from the file's initial object descriptor, and the session IOD
// that Close turns into the "a=mpeg4-iod:" line of the movie SDP. The file
// object's members of the same names call these.
//
// Ownership: byte buffers and texts handed out come from malloc and are the
// caller's (MP4FreeBuffer or free); track objects opened here are given back
// to the file before every return, failures included.
#ifndef MP4KIT_ISMAPRESENTATION_H
#define MP4KIT_ISMAPRESENTATION_H

#include <stdint.h>

#include "../interface/Mp4Types.h"

class CMp4FileImpl;

// Adds the object descriptor track (one sample: an object descriptor update
// whose object descriptors refer to the media tracks through "mpod") and the
// scene description track (one sample: the scene command), then the two
// tracks' ES_ID_Inc to the file's "iods" (scene first) and the reference
// duration to the movie header. ui32VideoTrack and ui32AudioTrack are track
// numbers; one that names no track leaves that stream out, and both absent
// is MP4ErrNotAvailable with nothing added. A file without "iods" (3GP) is
// refused with the lookup's MP4ErrNotAvailable before anything is added.
// Everything Close will need is checked first, so a presentation that could
// not be completed is refused with nothing added: a track still being
// written (MP4ErrInvalidState), one without an ES descriptor (not MPEG-4:
// MP4ErrNotAvailable), a movie with H.264 or HEVC video, which ISMA does not
// describe (MP4ErrNotAvailable), and streams whose object descriptor update would not
// fit the 255 characters of its data URL (MP4ErrInvalidParameter).
MP4Err IsmaCreatePresentation(CMp4FileImpl* pFile, uint32_t ui32VideoTrack,
                              uint32_t ui32AudioTrack);

// Whether CreateIsmaPresentation could still succeed on the file: it has a
// finished MPEG-4 visual or audio track whose description fits the session
// IOD, and no H.264 or HEVC video. Close asks it when hint tracks want the ISMA lines and there is no
// presentation.
MP4Err IsmaCouldCreatePresentation(CMp4FileImpl* pFile, bool* pbPossible);

// The object descriptor update of the file's streams, as bytes. With
// bReferenceMode the video and audio arguments are track IDs and each object
// descriptor (MP4 form, tag 0x11) holds the ES_ID_Ref index of that ID in the
// "mpod" reference of track number ui32OdTrack (MP4ErrInvalidState when it
// is not referenced there); otherwise they are track numbers and each object
// descriptor (plain form, tag 0x01) holds a copy of that track's ES
// descriptor. 0 leaves a stream out; both absent is MP4ErrNotAvailable. The
// IDs 20 (video) and 10 (audio) are written only for the streams present.
MP4Err IsmaBuildFileOdUpdate(CMp4FileImpl* pFile, uint32_t ui32OdTrack, uint32_t ui32Video,
                             uint32_t ui32Audio, uint32_t bReferenceMode, uint32_t* pui32VideoOdId,
                             uint32_t* pui32AudioOdId, uint8_t** ppBuffer, uint32_t* pui32Length);

// The session IOD of the file as bytes: plain form, ID 0, the profile levels
// of the file's own initial object descriptor, then the ES descriptors of the
// first object descriptor track and of the first scene description track,
// each with SL predefined 1 and its first access unit as a data URL. The
// streams described are the video and audio tracks that the object
// descriptor track's "mpod" reference names. MP4ErrNoSystemsTracks for a
// file without tracks or without either systems track; a data URL longer
// than 255 characters is MP4ErrInvalidParameter. The file's boxes are not
// changed.
MP4Err IsmaBuildFileIod(CMp4FileImpl* pFile, uint8_t** ppBuffer, uint32_t* pui32Length);

// The session lines of the movie SDP for the IOD bytes:
// "a=isma-compliance:1,1.0,1" and "a=mpeg4-iod:" with the IOD's data URL in
// double quotes, each ending in CR LF.
MP4Err IsmaFormatSessionSdp(const uint8_t* pIod, uint32_t ui32IodLength, char** ppszText);

#endif
