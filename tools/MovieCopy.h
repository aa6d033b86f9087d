// Copies a movie as it is, through the public interface only: every track
// with its sample descriptions (of any codec, as bytes), its samples by
// duration and signed composition offset, its sync flags, edit list, header
// fields, handler and boxes ("udta", "meta", "tref"), and the movie's time
// scale, header, brands, "udta" and "meta". mp4tool remux and hint, and the
// benchmark that measures them, share it. (storage/Storage.h only lends the
// MP4_RETURN_IF_FAILED idiom.)
#ifndef MP4TOOL_MOVIECOPY_H
#define MP4TOOL_MOVIECOPY_H

#include <stdint.h>

#include <string>
#include <vector>

#include "interface/mp4kit.h"
#include "storage/Storage.h"

// Told of every sample copied (with its size; 0 for one left out), and asked
// whether a sample's bytes are in the input at all (the end of a cut-off
// download is not): such samples are left out and counted.
class CCopyObserver {
public:
    virtual ~CCopyObserver() = default;
    virtual void Step(uint32_t ui32Bytes) { (void)ui32Bytes; }
    // The bytes of each sample copied from pIn, as they pass by.
    virtual void Copied(CMp4Track* pIn, const uint8_t* pBytes, uint32_t ui32Size)
    {
        (void)pIn;
        (void)pBytes;
        (void)ui32Size;
    }
    virtual MP4Err IsSampleInFile(CMp4Track* pIn, uint32_t ui32Sample, bool* pbInFile)
    {
        (void)pIn;
        (void)ui32Sample;
        *pbInFile = true;
        return MP4ErrNone;
    }
};

// The bytes a getter of the size-then-bytes kind hands out: asked once for the
// size, once for the bytes. MP4ErrNotAvailable when there is no such thing.
template <typename Getter>
MP4Err GetBytes(Getter get, std::vector<uint8_t>* pBytes)
{
    uint32_t ui32Size = 0;
    MP4Err err = get(0, &ui32Size, nullptr);
    if (err != MP4ErrBufferTooSmall && err != MP4ErrNone) {
        return err;
    }
    pBytes->resize(ui32Size);
    if (ui32Size == 0) {
        return MP4ErrNone;
    }
    return get(ui32Size, &ui32Size, pBytes->data());
}

// How CopyTracks writes the new file.
struct CopyOptions {
    // The new file is a fragmented one: everything that describes a track
    // (its edits, "tref", "udta", "meta" and the decode time its samples
    // start at) goes before the first sample, and the samples go one at a
    // time in decode time order across the tracks, as fragments take them.
    bool bFragmented = false;
    // The input's movie time scale, in which its edits are, and the copy's:
    // the input's (0) or a multiple of it (CopyTimeScale). Without the
    // input's the edits are copied as they are, and a start later than 0 is
    // lost.
    uint32_t ui32InMovieTimeScale = 0;
    uint32_t ui32MovieTimeScale = 0;
};

// Before the first track is added: the movie time scale (the copy's of
// pOptions when given, see CopyTimeScale), the movie header's fields and,
// with bBrands, the file type box's brands; the layout of the file and its
// own boxes beside the movie.
MP4Err CopyMovieHeader(CMp4File* pIn, CMp4File* pOut, bool bBrands,
                       const CopyOptions* pOptions = nullptr);

// How a copy of tracks went: which track it failed on (its position in the
// tracks copied) and whether the input could not be read or the output not
// written, with what the input holds that cannot be copied (strCause, empty
// when the error says it all); per track, how many samples were not in the
// input, and the notes on what was copied otherwise than read (each a
// sentence without the track's name).
struct CopyOutcome {
    uint32_t ui32Track = 0;
    bool bReading = false;
    std::string strCause;
    std::vector<uint32_t> missing;
    std::vector<std::vector<std::string>> notes;
};

// The movie time scales of the copy of these tracks (into *pOptions): the
// input's, and for the copy the input's or a multiple of it in which every
// track's start later than 0 (samples missing at the start, a fragment's
// decode time) is a whole number of ticks, so that the empty edit in front
// of the samples keeps their times exactly. CopyMovieHeader gives it to the
// new file.
MP4Err CopyTimeScale(CMp4File* pIn, const std::vector<CMp4Track*>& ins, CCopyObserver* pObserver,
                     CopyOptions* pOptions);

// Tracks, each into a track just added to the new file: ins[i] into outs[i].
// The samples go chunk by chunk in the order the input file holds them, so
// chunks and the interleaving of the tracks stay as they were, and with
// them the boxes of their sample tables. Every sample copied keeps its
// decode and composition time: one that is not in the input (a hole, a
// cut-off end) lends its duration to the sample before it, a start later
// than 0 (missing samples, a fragment's decode time) becomes an empty edit
// (for a fragmented copy, its first decode time), and the durations follow
// the samples kept. A sample that lasts 2^32 ticks or more, which no sample
// table holds, fails the copy.
MP4Err CopyTracks(const std::vector<CMp4Track*>& ins, const std::vector<CMp4Track*>& outs,
                  CCopyObserver* pObserver, CopyOutcome* pOutcome,
                  const CopyOptions& options = CopyOptions());

// After the tracks: the movie's "udta" and "meta". Without bMovieSdp the
// movie SDP ("hnti", which describes the input's hint tracks) is left out of
// the user data. *pbReading as in CopyOutcome.
MP4Err CopyMovieBoxes(CMp4File* pIn, CMp4File* pOut, bool bMovieSdp, bool* pbReading);

#endif
