/*
 * Gathers a digest of each sample as a copy passes it. Prepare sets up a track's entry, Copied
 * appends to it in call order, and Of lends the result; tracks without an entry are skipped.
 */
#include "HintDigests.h"

#include "storage/Storage.h"
#include "track/Mp4TrackImpl.h"

MP4Err HintDigests::Prepare(CMp4Track* pIn)
{
    MP4CodecType iCodec = MP4CodecUnknown;
    MP4Err err = pIn->GetCodecType(&iCodec);
    // A codec the library does not model has no payload format.
    if (err == MP4ErrNotAvailable) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    CRtpPayloadFormat* pFormat = nullptr;
    if (CreatePayloadFormat(iCodec, &pFormat) != MP4ErrNone) {
        return MP4ErrNone;
    }
    // Owned from here on, so the early return below frees the format.
    std::unique_ptr<CRtpPayloadFormat> format(pFormat);
    CMp4TrackImpl* pImpl = dynamic_cast<CMp4TrackImpl*>(pIn);
    // What Prepare refuses, hinting refuses too, with its own message.
    if (!format->DigestsSamples() || pImpl == nullptr || format->Prepare(pImpl) != MP4ErrNone) {
        return MP4ErrNone;
    }
    Track& track = m_tracks[pIn];
    track.format = std::move(format);
    track.digests.reset(new CSampleDigests(iCodec));
    return MP4ErrNone;
}

void HintDigests::Copied(CMp4Track* pIn, const uint8_t* pBytes, uint32_t ui32Size)
{
    auto at = m_tracks.find(pIn);
    if (at == m_tracks.end() || at->second.digests == nullptr) {
        return;
    }
    Track& track = at->second;
    if (track.format->DigestSample(pBytes, ui32Size, &m_digest) != MP4ErrNone ||
        track.digests->Append(m_digest.data(), uint32_t(m_digest.size())) != MP4ErrNone) {
        // The digests of earlier samples go too: Of then gives null, not a partial set, and later
        // samples return at the check above.
        track.digests.reset();
    }
}

const CSampleDigests* HintDigests::Of(CMp4Track* pIn) const
{
    auto at = m_tracks.find(pIn);
    // The pointer stays owned here and dies with this object or when Copied drops the digests.
    return at == m_tracks.end() ? nullptr : at->second.digests.get();
}
