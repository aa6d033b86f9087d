// What the payload formats of the tracks to be hinted need of each sample
// (see CSampleDigests), taken from the bytes as a copy passes them by, so
// that hinting reads no sample again. mp4tool hint and the benchmark that
// measures it share it.
#ifndef MP4TOOL_HINTDIGESTS_H
#define MP4TOOL_HINTDIGESTS_H

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "hint/PayloadFormat.h"
#include "interface/mp4kit.h"

class HintDigests {
public:
    // Before the copy, for each track of the input: a track whose payload
    // format looks into its samples gets digests. Failures are the track's.
    MP4Err Prepare(CMp4Track* pIn);
    // The bytes of a sample copied from pIn (CCopyObserver::Copied). A
    // sample the format refuses ends the track's digests: hinting then
    // reads the samples and refuses that sample itself.
    void Copied(CMp4Track* pIn, const uint8_t* pBytes, uint32_t ui32Size);
    // After the copy: the digests of a track, for its hint track
    // (CMp4RtpHintTrackImpl::UseSampleDigests); null for none.
    const CSampleDigests* Of(CMp4Track* pIn) const;

private:
    struct Track {
        std::unique_ptr<CRtpPayloadFormat> format;
        std::unique_ptr<CSampleDigests> digests;
    };
    std::map<CMp4Track*, Track> m_tracks;
    std::vector<uint8_t> m_digest;
};

#endif
