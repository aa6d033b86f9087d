// The out-of-line members of the exported interfaces. Defining them here puts
// each interface's table of operations, with its constructors and copy
// operations, into the library's exports.
#include "../interface/mp4kit.h"

CMp4File::CMp4File() = default;
CMp4File::CMp4File(const CMp4File&) = default;
CMp4File& CMp4File::operator=(const CMp4File&) = default;

CMp4Track::CMp4Track() = default;
CMp4Track::CMp4Track(const CMp4Track&) = default;
CMp4Track& CMp4Track::operator=(const CMp4Track&) = default;

CMp4HintTrack::CMp4HintTrack() = default;
CMp4HintTrack::CMp4HintTrack(const CMp4HintTrack&) = default;
CMp4HintTrack& CMp4HintTrack::operator=(const CMp4HintTrack&) = default;

CMp4RtpHintTrack::CMp4RtpHintTrack() = default;
CMp4RtpHintTrack::CMp4RtpHintTrack(const CMp4RtpHintTrack&) = default;
CMp4RtpHintTrack& CMp4RtpHintTrack::operator=(const CMp4RtpHintTrack&) = default;
