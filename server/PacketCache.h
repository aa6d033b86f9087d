// The RTP packets of a hint track's samples, assembled once and shared by
// every session that sends them: sessions at the same position of a file
// cost one assembly (one read of the media bytes), not one each. The cache
// keeps the samples it assembled last up to a bound in bytes; a sample a
// session still holds stays valid for it whatever the cache drops.
#ifndef MP4KIT_PACKETCACHE_H
#define MP4KIT_PACKETCACHE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "hint/RtpPacketAssembler.h"
#include "interface/mp4kit.h"

struct CCachedPacket {
    uint32_t ui32Offset = 0;  // of the whole packet (RTP header first) in the bytes
    uint32_t ui32Size = 0;
    uint64_t ui64Transmission = 0;  // hint track time scale
};

struct CCachedSample {
    uint32_t ui32Sample = 0;   // the hint sample, 1-based
    uint64_t ui64Time = 0;     // its decode time, hint track time scale
    uint64_t ui64EndTime = 0;  // where the next one starts (the last one: its end)
    // The media time its first packet carries (the RTP timestamp less the
    // track's offset, as a 64-bit time): where its media is composed.
    int64_t i64MediaTime = 0;
    uint32_t ui32MediaSample = 0;  // the first media sample it carries (0: none)
    std::vector<uint8_t> bytes;
    std::vector<CCachedPacket> packets;
};

class CPacketCache {
public:
    CPacketCache() = default;
    CPacketCache(const CPacketCache&) = delete;
    CPacketCache& operator=(const CPacketCache&) = delete;

    // Assembles through an assembler of its own over the owner's tracks.
    // Each sample assembled is counted in *pAssembled too, when given.
    MP4Err Open(CRtpPacketAssembler* pOwner, size_t nBudgetBytes,
                std::atomic<uint64_t>* pAssembled = nullptr);
    // The first hint sample from ui32Sample on that has packets;
    // MP4ErrEndOfFile past the last.
    MP4Err Get(uint32_t ui32Sample, std::shared_ptr<const CCachedSample>* pSample);

    // Samples assembled, and samples given from the cache (for tests and
    // the log).
    uint64_t Assembled() const { return m_ui64Assembled; }
    uint64_t Hits() const { return m_ui64Hits; }

private:
    MP4Err Assemble(uint32_t ui32Sample, std::shared_ptr<CCachedSample>* pSample);
    void Keep(const std::shared_ptr<CCachedSample>& sample);

    struct Entry {
        std::shared_ptr<CCachedSample> sample;
        std::list<uint32_t>::iterator use;
    };
    CRtpPacketAssembler m_assembler;
    int32_t m_i32TimestampOffset = 0;
    size_t m_nBudget = 0;
    size_t m_nKept = 0;
    std::map<uint32_t, Entry> m_entries;
    std::list<uint32_t> m_uses;  // most recent first
    // The assembler stands at the start of this sample (0: anywhere).
    uint32_t m_ui32Next = 0;
    uint64_t m_ui64Assembled = 0;
    std::atomic<uint64_t>* m_pAssembled = nullptr;
    uint64_t m_ui64Hits = 0;
};

#endif
