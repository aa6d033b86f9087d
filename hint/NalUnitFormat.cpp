/*
 * Turns length-prefixed access units into packets in two stages joined by a digest. DigestSample
 * parses a sample's bytes into fixed-size unit records; CheckSample and AddSample go through
 * LoadUnits, which turns such records back into m_units without parsing the sample itself.
 * AddSample then splits m_units into runs and oversized units, and WriteRun and WriteFragments
 * name the media bytes by sample and offset. Prepare has to run before samples are parsed, because
 * it sets the width of the length field. Base64NalUnits stands apart and builds text from
 * parameter lists.
 */
#include "NalUnitFormat.h"

#include <string.h>

#include <new>

#include "../boxes/AvcHevcEntries.h"
#include "../interface/Mp4File.h"
#include "../isma/Base64.h"
#include "../storage/Storage.h"
#include "../track/Mp4TrackImpl.h"
#include "RtpHintSample.h"

namespace {

// Each aggregated NAL unit is preceded by its size.
const uint32_t kAggregatedSizeField = 2;

}  // namespace

// The sizes are bounded by fixed buffers: a NAL header has at most the 2 bytes of
// NalUnit::aui8Header, an aggregation header at most 2 because WriteRun puts a 2-byte size behind
// it in 4 bytes, and a fragmentation header at most 4.
CNalUnitFormat::CNalUnitFormat(uint32_t ui32NalHeaderSize, uint32_t ui32AggregateHeaderSize,
                               uint32_t ui32FragmentHeaderSize)
    : m_ui32NalHeaderSize(ui32NalHeaderSize),
      m_ui32AggregateHeaderSize(ui32AggregateHeaderSize),
      m_ui32FragmentHeaderSize(ui32FragmentHeaderSize)
{
}

CNalUnitFormat::~CNalUnitFormat() = default;

// On success the caller owns the box; on every failure the result stays null and nothing is left
// to delete.
MP4Err CNalUnitFormat::ReadConfiguration(CMp4TrackImpl* pTrack,
                                         CNalConfigurationBox** ppConfiguration) const
{
    *ppConfiguration = nullptr;
    uint32_t ui32Size = 0;
    MP4_RETURN_IF_FAILED(pTrack->GetDecoderConfigSize(1, &ui32Size));
    if (ui32Size == 0) {
        return MP4ErrNotAvailable;
    }
    uint8_t* pRecord = new (std::nothrow) uint8_t[ui32Size];
    CNalConfigurationBox* pConfiguration = NewConfiguration();
    // Both allocations are judged together so that one cleanup path serves either failure;
    // deleting the null one does no harm.
    MP4Err err = pRecord == nullptr || pConfiguration == nullptr ? MP4ErrOutOfMemory : MP4ErrNone;
    uint32_t ui32Read = 0;
    if (err == MP4ErrNone) {
        err = pTrack->GetDecoderConfig(1, ui32Size, &ui32Read, pRecord);
    }
    if (err == MP4ErrNone) {
        err = pConfiguration->SetRecord(pRecord, ui32Read);
    }
    delete[] pRecord;
    if (err != MP4ErrNone) {
        delete pConfiguration;
        return err;
    }
    *ppConfiguration = pConfiguration;
    return MP4ErrNone;
}

MP4Err CNalUnitFormat::Prepare(CMp4TrackImpl* pTrack)
{
    CNalConfigurationBox* pConfiguration = nullptr;
    MP4_RETURN_IF_FAILED(ReadConfiguration(pTrack, &pConfiguration));
    m_ui32LengthSize = pConfiguration->NalLengthSize();
    delete pConfiguration;
    return MP4ErrNone;
}

// Walks the length fields from front to back. With 4-byte lengths, a 15-byte sample holding units
// of 5 and 2 bytes gives offsets 4 and 13: the offsets point at the NAL header, past the length
// field.
MP4Err CNalUnitFormat::FindNalUnits(const uint8_t* pBytes, uint32_t ui32Size,
                                    std::vector<NalUnit>* pUnits) const
{
    pUnits->clear();
    uint32_t ui32Position = 0;
    while (ui32Position < ui32Size) {
        // Position never exceeds the size here, so the subtraction cannot wrap, whereas adding the
        // length size to the position could.
        if (ui32Size - ui32Position < m_ui32LengthSize) {
            return MP4ErrInvalidValue;
        }
        uint32_t ui32Length = 0;
        for (uint32_t i = 0; i < m_ui32LengthSize; ++i) {
            ui32Length = ui32Length << 8 | pBytes[ui32Position + i];
        }
        ui32Position += m_ui32LengthSize;
        if (ui32Length > ui32Size - ui32Position) {
            return MP4ErrInvalidValue;
        }
        // An empty unit has nothing to send.
        if (ui32Length == 0) {
            continue;
        }
        // This bound keeps the read of the second header byte inside the unit.
        if (ui32Length < m_ui32NalHeaderSize) {
            return MP4ErrInvalidValue;
        }
        // For a one-byte header the second byte stays 0, so digest records have the same size for
        // both header sizes.
        NalUnit unit = {ui32Position, ui32Length, {pBytes[ui32Position], 0}};
        if (m_ui32NalHeaderSize > 1) {
            unit.aui8Header[1] = pBytes[ui32Position + 1];
        }
        pUnits->push_back(unit);
        ui32Position += ui32Length;
    }
    return MP4ErrNone;
}

namespace {

// A unit in a digest: offset, size, two header bytes.
const uint32_t kDigestUnitSize = 10;

void PutBe32(uint32_t ui32Value, std::vector<uint8_t>* pOut)
{
    for (int iShift = 24; iShift >= 0; iShift -= 8) {
        pOut->push_back(uint8_t(ui32Value >> iShift));
    }
}

uint32_t GetBe32(const uint8_t* p)
{
    // The casts come before the shifts because a byte promotes to signed int, where a top byte of
    // 0x80 or more shifted by 24 would not fit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// Units are all found before anything is written, so a malformed sample leaves the digest empty
// rather than partial. A sample without units succeeds with an empty digest.
MP4Err CNalUnitFormat::DigestSample(const uint8_t* pBytes, uint32_t ui32Size,
                                    std::vector<uint8_t>* pDigest) const
{
    pDigest->clear();
    std::vector<NalUnit> units;
    MP4_RETURN_IF_FAILED(FindNalUnits(pBytes, ui32Size, &units));
    for (const NalUnit& unit : units) {
        PutBe32(unit.ui32Offset, pDigest);
        PutBe32(unit.ui32Size, pDigest);
        pDigest->push_back(unit.aui8Header[0]);
        pDigest->push_back(unit.aui8Header[1]);
    }
    return MP4ErrNone;
}

// Replaces m_units, so the units of the sample loaded before are gone. After a failure the list
// may be stale or partial, and both callers return without using it.
MP4Err CNalUnitFormat::LoadUnits(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size)
{
    const uint8_t* pDigest = nullptr;
    uint32_t ui32DigestSize = 0;
    MP4_RETURN_IF_FAILED(SampleDigest(pTrack, ui32Sample, ui32Size, &pDigest, &ui32DigestSize));
    // Only whole records are accepted, which keeps the reads up to at + 9 in bounds: 20 bytes are
    // two units, 25 are refused.
    if (ui32DigestSize % kDigestUnitSize != 0) {
        return MP4ErrInvalidValue;
    }
    m_units.clear();
    for (uint32_t at = 0; at < ui32DigestSize; at += kDigestUnitSize) {
        NalUnit unit = {
            GetBe32(pDigest + at), GetBe32(pDigest + at + 4), {pDigest[at + 8], pDigest[at + 9]}};
        // A digest describes this sample's bytes, or it is not this sample's.
        if (unit.ui32Offset > ui32Size || unit.ui32Size > ui32Size - unit.ui32Offset) {
            return MP4ErrInvalidValue;
        }
        m_units.push_back(unit);
    }
    return MP4ErrNone;
}

// The packet size does not matter here, since a unit of greater size is fragmented.
MP4Err CNalUnitFormat::CheckSample(CMp4TrackImpl* pTrack, uint32_t ui32Sample, uint32_t ui32Size,
                                   uint32_t /*ui32MaxPacketSize*/)
{
    return LoadUnits(pTrack, ui32Sample, ui32Size);
}

// A run of NAL units joins one aggregation packet while it fits; aggregating
// two units always saves a packet, and taking the units in order as long as
// they fit gives the fewest packets. A unit too large for a packet breaks
// the run.
MP4Err CNalUnitFormat::AddSample(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32Size,
                                 uint64_t ui64RtpTime)
{
    // Loaded afresh because m_units holds one sample at a time.
    MP4_RETURN_IF_FAILED(LoadUnits(pWriter->MediaTrack(), ui32Sample, ui32Size));
    // An access unit without NAL units has nothing to send.
    if (m_units.empty()) {
        return MP4ErrNone;
    }
    const uint64_t ui64Max = pWriter->MaxPacketSize();
    MP4_RETURN_IF_FAILED(pWriter->BeginSample(ui32Sample, ui64RtpTime));
    uint32_t ui32First = 0, ui32Count = 0;
    uint64_t ui64Aggregate = 0;
    for (uint32_t i = 0; i < uint32_t(m_units.size()); ++i) {
        const NalUnit& unit = m_units[i];
        if (unit.ui32Size > ui64Max) {
            // The pending run goes out first to keep the units in order. Zeroing the count
            // afterwards makes the next fitting unit start a new run, whatever ui64Aggregate still
            // holds.
            MP4_RETURN_IF_FAILED(WriteRun(pWriter, ui32Sample, ui32First, ui32Count));
            ui32Count = 0;
            MP4_RETURN_IF_FAILED(WriteFragments(pWriter, ui32Sample, unit));
            continue;
        }
        const uint64_t ui64Coded = kAggregatedSizeField + uint64_t(unit.ui32Size);
        // With a maximum of 100 and a 1-byte aggregation header, units of 30, 40 and 30 bytes add
        // up to 33, 75 and 107, so the first two share a packet and the third starts the next run.
        if (ui32Count > 0 && ui64Aggregate + ui64Coded <= ui64Max) {
            ++ui32Count;
            ui64Aggregate += ui64Coded;
            continue;
        }
        MP4_RETURN_IF_FAILED(WriteRun(pWriter, ui32Sample, ui32First, ui32Count));
        ui32First = i;
        ui32Count = 1;
        // This may exceed the maximum for a unit that only just fits alone. That is harmless:
        // nothing more joins it, and WriteRun sends it without the header and size counted here.
        ui64Aggregate = m_ui32AggregateHeaderSize + ui64Coded;
    }
    MP4_RETURN_IF_FAILED(WriteRun(pWriter, ui32Sample, ui32First, ui32Count));
    return pWriter->EndSample(1);
}

// One unit alone goes as it is; several behind the aggregation header, each
// after its size. Only the headers and sizes are Immediate data.
MP4Err CNalUnitFormat::WriteRun(CHintSampleWriter* pWriter, uint32_t ui32Sample, uint32_t ui32First,
                                uint32_t ui32Count)
{
    // AddSample calls with an empty run at the first unit, and after fragments; no packet may be
    // opened then.
    if (ui32Count == 0) {
        return MP4ErrNone;
    }
    CRtpPacket* pPacket = nullptr;
    MP4_RETURN_IF_FAILED(pWriter->AddPacket(&pPacket));
    const NalUnit* pUnits = m_units.data() + ui32First;
    if (ui32Count == 1) {
        return pWriter->AddMediaBytes(pPacket, ui32Sample, pUnits[0].ui32Offset,
                                      pUnits[0].ui32Size);
    }
    uint8_t aui8Head[4] = {};
    AggregateHeader(pUnits, ui32Count, aui8Head);
    for (uint32_t i = 0; i < ui32Count; ++i) {
        // The aggregation header precedes the first size only; later sizes overwrite the buffer
        // from its start. With a 1-byte header and units of 300 bytes, the first piece is the
        // header, 01, 2C and the next just 01, 2C.
        const uint32_t ui32HeadSize = i == 0 ? m_ui32AggregateHeaderSize : 0;
        aui8Head[ui32HeadSize] = uint8_t(pUnits[i].ui32Size >> 8);
        aui8Head[ui32HeadSize + 1] = uint8_t(pUnits[i].ui32Size);
        MP4_RETURN_IF_FAILED(
            pPacket->AddImmediateData(aui8Head, ui32HeadSize + kAggregatedSizeField));
        MP4_RETURN_IF_FAILED(
            pWriter->AddMediaBytes(pPacket, ui32Sample, pUnits[i].ui32Offset, pUnits[i].ui32Size));
    }
    return MP4ErrNone;
}

// The range skips the NAL header, whose fields FragmentHeaders receives instead, and is given as
// start and end: a unit at offset 4 with 3000 bytes and a 2-byte header runs from 6 to 3004.
MP4Err CNalUnitFormat::WriteFragments(CHintSampleWriter* pWriter, uint32_t ui32Sample,
                                      const NalUnit& unit)
{
    uint8_t aui8First[4] = {}, aui8Middle[4] = {}, aui8Last[4] = {};
    FragmentHeaders(unit.aui8Header, aui8First, aui8Middle, aui8Last);
    return pWriter->AddFragments(ui32Sample, unit.ui32Offset + m_ui32NalHeaderSize,
                                 unit.ui32Offset + unit.ui32Size, m_ui32FragmentHeaderSize,
                                 aui8First, aui8Middle, aui8Last);
}

// ---------------------------------------------------------------------------
// SDP pieces

MP4Err Base64NalUnits(std::initializer_list<CNalUnitList*> lists, char** ppszText)
{
    *ppszText = nullptr;
    // Base64 takes 4 characters per 3 bytes, and each unit a comma.
    uint64_t ui64Room = 1;
    // The first pass only measures, the second fills. Room starts at 1 for the terminator; a
    // 5-byte unit adds 8 characters and a comma.
    for (CNalUnitList* pList : lists) {
        for (uint32_t i = 1; i <= pList->Count(); ++i) {
            const uint8_t* pBytes = nullptr;
            uint16_t ui16Size = 0;
            MP4_RETURN_IF_FAILED(pList->Get(i, &pBytes, &ui16Size));
            ui64Room += (uint64_t(ui16Size) + 2) / 3 * 4 + 1;
        }
    }
    char* pszText = new (std::nothrow) char[ui64Room];
    if (pszText == nullptr) {
        return MP4ErrOutOfMemory;
    }
    uint64_t ui64Length = 0;
    // Terminated at once, so that lists without units still give a valid empty text.
    pszText[0] = '\0';
    for (CNalUnitList* pList : lists) {
        for (uint32_t i = 1; i <= pList->Count(); ++i) {
            const uint8_t* pBytes = nullptr;
            uint16_t ui16Size = 0;
            char* pszUnit = nullptr;
            uint32_t ui32UnitLength = 0;
            MP4Err err = pList->Get(i, &pBytes, &ui16Size);
            // An empty unit says nothing.
            if (err == MP4ErrNone && ui16Size == 0) {
                continue;
            }
            if (err == MP4ErrNone) {
                err = Base64Encode(pBytes, ui16Size, &pszUnit, &ui32UnitLength);
            }
            if (err != MP4ErrNone) {
                delete[] pszText;
                return err;
            }
            // The comma depends on text already written, not on the index, so skipped empty units
            // leave no stray separators.
            if (ui64Length > 0) {
                pszText[ui64Length++] = ',';
            }
            memcpy(pszText + ui64Length, pszUnit, ui32UnitLength);
            ui64Length += ui32UnitLength;
            pszText[ui64Length] = '\0';
            MP4FreeBuffer(pszUnit);
        }
    }
    *ppszText = pszText;
    return MP4ErrNone;
}
