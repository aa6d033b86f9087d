// CTrackObjectLink: what the file object knows of each track object and hint
// track object it made, for as long as the object lives. Each object holds
// its link and the file chains them, so that Close can tell the objects still
// out from those whose release was refused (it gives those up), and so that
// destroying the file frees every object left.
#ifndef MP4KIT_TRACKOBJECTLINK_H
#define MP4KIT_TRACKOBJECTLINK_H

class CMp4TrackImpl;
class CMp4RtpHintTrackImpl;

struct CTrackObjectLink {
    CTrackObjectLink* pPrevious = nullptr;
    CTrackObjectLink* pNext = nullptr;
    // The object: exactly one of the two.
    CMp4TrackImpl* pTrack = nullptr;
    CMp4RtpHintTrackImpl* pHintTrack = nullptr;
    // Its release was tried and refused (a track that could not be finished).
    bool bReleaseRefused = false;
    // A hint track object's own track object: it goes with that object.
    bool bHeldByHintTrack = false;
};

#endif
