/*
 * Serves assembled hint samples by number, from memory when it can and through the assembler when
 * it must. A request looks in the map first; on a miss the sample is assembled packet by packet,
 * stored, and handed out as a shared pointer. The map and the list of uses describe the same set
 * of samples and have to change together, with the byte total following both. Open must succeed
 * before samples are asked for. The code takes no lock of its own.
 */
#include "PacketCache.h"

#include <new>

#include "storage/Storage.h"

MP4Err CPacketCache::Open(CRtpPacketAssembler* pOwner, size_t nBudgetBytes,
                          std::atomic<uint64_t>* pAssembled)
{
    m_pAssembled = pAssembled;
    MP4_RETURN_IF_FAILED(m_assembler.OpenShared(pOwner, 0));
    MP4_RETURN_IF_FAILED(m_assembler.GetTimestampOffset(&m_i32TimestampOffset));
    m_nBudget = nBudgetBytes;
    m_ui32Next = 1;
    return MP4ErrNone;
}

MP4Err CPacketCache::Get(uint32_t ui32Sample, std::shared_ptr<const CCachedSample>* pSample)
{
    if (pSample == nullptr || ui32Sample == 0) {
        return MP4ErrInvalidParameter;
    }
    auto it = m_entries.find(ui32Sample);
    if (it != m_entries.end()) {
        // Moves the list node to the front without copying it, so the iterator stored in the entry
        // stays valid.
        m_uses.splice(m_uses.begin(), m_uses, it->second.use);
        ++m_ui64Hits;
        *pSample = it->second.sample;
        return MP4ErrNone;
    }
    std::shared_ptr<CCachedSample> sample;
    MP4_RETURN_IF_FAILED(Assemble(ui32Sample, &sample));
    Keep(sample);
    *pSample = sample;
    return MP4ErrNone;
}

MP4Err CPacketCache::Assemble(uint32_t ui32Sample, std::shared_ptr<CCachedSample>* pSample)
{
    // Samples are mostly asked for in order: the assembler then stands
    // where the next one starts.
    if (ui32Sample != m_ui32Next) {
        // Cleared before the assembler is moved, so that after a failure the next call positions
        // it afresh instead of trusting an unknown place.
        m_ui32Next = 0;
        MP4Err err = m_assembler.StartAt(ui32Sample);
        if (err == MP4ErrNotAvailable) {
            return MP4ErrEndOfFile;
        }
        MP4_RETURN_IF_FAILED(err);
    }
    m_ui32Next = 0;
    std::shared_ptr<CCachedSample> sample(new (std::nothrow) CCachedSample());
    if (sample == nullptr) {
        return MP4ErrOutOfMemory;
    }
    uint32_t ui32Following = 1;
    // Runs until no packet of the sample follows. The 1 set above only lets the loop begin.
    for (bool bFirst = true; ui32Following > 0; bFirst = false) {
        CRtpAssembledPacket packet;
        MP4_RETURN_IF_FAILED(m_assembler.NextPacket(&packet));
        uint32_t ui32Of = 0;
        MP4_RETURN_IF_FAILED(m_assembler.GetSamplePosition(&ui32Of, &ui32Following));
        if (bFirst) {
            // The number the assembler reports, which may be higher than the one asked for when
            // samples without packets were passed over.
            sample->ui32Sample = ui32Of;
            MP4_RETURN_IF_FAILED(m_assembler.GetFirstMediaSample(&sample->ui32MediaSample));
            MP4_RETURN_IF_FAILED(
                m_assembler.HintTrack()->GetSampleDecodeTime(ui32Of, &sample->ui64Time));
            // The timestamp lies a little (a composition offset, a
            // packet's relative time) off the sample's time; the offset
            // says where, whatever the wrap of 32 bits.
            uint32_t ui32Media = packet.ui32Timestamp - uint32_t(m_i32TimestampOffset);
            // The difference is taken in 32 bits and read as signed, which carries it across a
            // wrap. With a decode time of 4294967300 (low bits 4) and a media value of 4294967294,
            // it is -6, and the result is 4294967294.
            sample->i64MediaTime =
                int64_t(sample->ui64Time) + int32_t(ui32Media - uint32_t(sample->ui64Time));
        }
        CCachedPacket cached;
        // An offset rather than a pointer, because the vector may move its bytes as it grows.
        cached.ui32Offset = uint32_t(sample->bytes.size());
        cached.ui32Size = packet.ui32Size;
        cached.ui64Transmission = packet.ui64TransmissionTime;
        sample->bytes.insert(sample->bytes.end(), packet.pData, packet.pData + packet.ui32Size);
        sample->packets.push_back(cached);
    }
    CMp4Track* pHint = m_assembler.HintTrack();
    uint32_t ui32Duration = 0;
    // Without a following sample to give the end, it is the start plus the sample's own duration.
    if (pHint->GetSampleDecodeTime(sample->ui32Sample + 1, &sample->ui64EndTime) != MP4ErrNone) {
        MP4_RETURN_IF_FAILED(pHint->GetSampleDuration(sample->ui32Sample, &ui32Duration));
        sample->ui64EndTime = sample->ui64Time + ui32Duration;
    }
    m_ui32Next = sample->ui32Sample + 1;
    ++m_ui64Assembled;
    if (m_pAssembled != nullptr) {
        ++*m_pAssembled;
    }
    *pSample = std::move(sample);
    return MP4ErrNone;
}

void CPacketCache::Keep(const std::shared_ptr<CCachedSample>& sample)
{
    // The size counts media bytes and packet records. The same sum must be used wherever an entry
    // leaves, or m_nKept drifts from what is held.
    size_t nSize = sample->bytes.size() + sample->packets.size() * sizeof(CCachedPacket);
    // A sample reached again from an empty one before it replaces itself.
    auto old = m_entries.find(sample->ui32Sample);
    if (old != m_entries.end()) {
        m_nKept -= old->second.sample->bytes.size() +
                   old->second.sample->packets.size() * sizeof(CCachedPacket);
        m_uses.erase(old->second.use);
        m_entries.erase(old);
    }
    m_uses.push_front(sample->ui32Sample);
    // The entry keeps its place in the list of uses, so that a later hit or removal needs no
    // search.
    m_entries[sample->ui32Sample] = Entry{sample, m_uses.begin()};
    m_nKept += nSize;
    // The samples used least recently go first; the newest stays even when
    // it alone passes the bound.
    while (m_nKept > m_nBudget && m_uses.size() > 1) {
        auto it = m_entries.find(m_uses.back());
        const CCachedSample& old = *it->second.sample;
        m_nKept -= old.bytes.size() + old.packets.size() * sizeof(CCachedPacket);
        m_entries.erase(it);
        m_uses.pop_back();
    }
}
