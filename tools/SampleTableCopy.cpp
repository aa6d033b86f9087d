#include "SampleTableCopy.h"

namespace {

constexpr uint32_t FourCC(const char (&acCode)[5])
{
    return (uint32_t(uint8_t(acCode[0])) << 24) | (uint32_t(uint8_t(acCode[1])) << 16) |
           (uint32_t(uint8_t(acCode[2])) << 8) | uint32_t(uint8_t(acCode[3]));
}

// Reads a box's bytes front to back; every read past the end fails, and the
// reader stays failed.
class BoxReader {
public:
    explicit BoxReader(const std::vector<uint8_t>& box) : m_box(box) {}
    bool Read(uint32_t ui32Width, uint32_t* pui32Value)
    {
        *pui32Value = 0;
        if (!m_bGood || m_box.size() - m_at < ui32Width) {
            m_bGood = false;
            return false;
        }
        for (uint32_t i = 0; i < ui32Width; ++i) {
            *pui32Value = (*pui32Value << 8) | m_box[m_at++];
        }
        return true;
    }
    size_t Left() const { return m_bGood ? m_box.size() - m_at : 0; }
    bool Good() const { return m_bGood; }

private:
    const std::vector<uint8_t>& m_box;
    size_t m_at = 0;
    bool m_bGood = true;
};

void Append(std::vector<uint8_t>* pOut, uint32_t ui32Width, uint32_t ui32Value)
{
    for (uint32_t i = ui32Width; i > 0; --i) {
        pOut->push_back(uint8_t(ui32Value >> (8 * (i - 1))));
    }
}

// The copy's number of each input sample (0: not copied).
std::vector<uint32_t> CopiedNumbers(const std::vector<bool>& missing)
{
    std::vector<uint32_t> numbers(missing.size() + 1, 0);
    uint32_t ui32Next = 1;
    for (size_t n = 1; n <= missing.size(); ++n) {
        numbers[n] = missing[n - 1] ? 0 : ui32Next++;
    }
    return numbers;
}

// Whether input sample n (1-based) is copied; samples beyond the track's
// count (a table longer than the track) are left out with the others.
bool IsCopied(const std::vector<bool>& missing, uint64_t n)
{
    return n >= 1 && n <= missing.size() && !missing[n - 1];
}

// The header, version and flags of a full box, as they are; the reader
// stands behind them.
bool CopyFullBoxHeader(BoxReader* pReader, std::vector<uint8_t>* pOut, uint32_t* pui32Version,
                       uint32_t* pui32Flags)
{
    uint32_t ui32Size = 0, ui32Type = 0, ui32VersionFlags = 0;
    if (!pReader->Read(4, &ui32Size) || !pReader->Read(4, &ui32Type) ||
        !pReader->Read(4, &ui32VersionFlags)) {
        return false;
    }
    Append(pOut, 4, 0);
    Append(pOut, 4, ui32Type);
    Append(pOut, 4, ui32VersionFlags);
    *pui32Version = ui32VersionFlags >> 24;
    *pui32Flags = ui32VersionFlags & 0xFFFFFF;
    return true;
}

// The header, version and flags of a table and its entry count, copied; the
// count's entries of ui32EntryBytes each (at least) must fit what is left.
bool CopyTableHeader(BoxReader* pReader, std::vector<uint8_t>* pOut, uint32_t ui32EntryBytes,
                     uint32_t* pui32Version, uint32_t* pui32Count)
{
    uint32_t ui32Flags = 0;
    return CopyFullBoxHeader(pReader, pOut, pui32Version, &ui32Flags) &&
           pReader->Read(4, pui32Count) &&
           uint64_t(*pui32Count) * ui32EntryBytes <= pReader->Left();
}

void SetSize(std::vector<uint8_t>* pOut)
{
    uint32_t ui32Size = uint32_t(pOut->size());
    for (int i = 0; i < 4; ++i) {
        (*pOut)[size_t(i)] = uint8_t(ui32Size >> (8 * (3 - i)));
    }
}

// "sdtp": one byte of dependency flags per sample, to the end of the box.
bool FitDependencies(const std::vector<uint8_t>& box, const std::vector<bool>& missing,
                     std::vector<uint8_t>* pOut)
{
    BoxReader reader(box);
    uint32_t ui32Version = 0, ui32Flags = 0;
    if (!CopyFullBoxHeader(&reader, pOut, &ui32Version, &ui32Flags)) {
        return false;
    }
    for (uint64_t n = 1; reader.Left() > 0; ++n) {
        uint32_t ui32Byte = 0;
        reader.Read(1, &ui32Byte);
        if (IsCopied(missing, n)) {
            Append(pOut, 1, ui32Byte);
        }
    }
    return reader.Good();
}

// "stps": entry count, then the numbers of the samples that are partial sync
// samples.
bool FitSampleNumbers(const std::vector<uint8_t>& box, const std::vector<bool>& missing,
                      std::vector<uint8_t>* pOut)
{
    BoxReader reader(box);
    uint32_t ui32Version = 0, ui32Count = 0;
    if (!CopyTableHeader(&reader, pOut, 4, &ui32Version, &ui32Count)) {
        return false;
    }
    std::vector<uint32_t> numbers = CopiedNumbers(missing);
    std::vector<uint32_t> kept;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        uint32_t ui32Sample = 0;
        reader.Read(4, &ui32Sample);
        if (IsCopied(missing, ui32Sample)) {
            kept.push_back(numbers[ui32Sample]);
        }
    }
    Append(pOut, 4, uint32_t(kept.size()));
    for (uint32_t ui32Sample : kept) {
        Append(pOut, 4, ui32Sample);
    }
    return reader.Good();
}

// "padb": sample count, then two samples' padding bits per byte (the first
// in the high half).
bool FitPaddingBits(const std::vector<uint8_t>& box, const std::vector<bool>& missing,
                    std::vector<uint8_t>* pOut)
{
    BoxReader reader(box);
    uint32_t ui32Version = 0, ui32Count = 0;
    if (!CopyTableHeader(&reader, pOut, 0, &ui32Version, &ui32Count) ||
        (uint64_t(ui32Count) + 1) / 2 > reader.Left()) {
        return false;
    }
    std::vector<uint8_t> kept;
    uint32_t ui32Byte = 0;
    for (uint32_t n = 1; n <= ui32Count; ++n) {
        if (n % 2 == 1) {
            reader.Read(1, &ui32Byte);
        }
        if (IsCopied(missing, n)) {
            kept.push_back(uint8_t(n % 2 == 1 ? ui32Byte >> 4 : ui32Byte & 0x0F));
        }
    }
    Append(pOut, 4, uint32_t(kept.size()));
    for (size_t i = 0; i < kept.size(); i += 2) {
        Append(pOut, 1, uint32_t(kept[i] << 4) | (i + 1 < kept.size() ? kept[i + 1] : 0));
    }
    return reader.Good();
}

// "sbgp": grouping type (and its parameter in version 1), entry count, then
// runs of samples with one group description index.
bool FitSampleGroups(const std::vector<uint8_t>& box, const std::vector<bool>& missing,
                     std::vector<uint8_t>* pOut)
{
    BoxReader reader(box);
    uint32_t ui32Version = 0, ui32Flags = 0, ui32Value = 0, ui32Count = 0;
    if (!CopyFullBoxHeader(&reader, pOut, &ui32Version, &ui32Flags)) {
        return false;
    }
    for (uint32_t i = 0; i < (ui32Version == 1 ? 2u : 1u); ++i) {
        if (!reader.Read(4, &ui32Value)) {
            return false;
        }
        Append(pOut, 4, ui32Value);
    }
    if (!reader.Read(4, &ui32Count) || ui32Count > reader.Left() / 8) {
        return false;
    }
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    uint64_t ui64Sample = 1;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        uint32_t ui32Samples = 0, ui32Index = 0;
        reader.Read(4, &ui32Samples);
        reader.Read(4, &ui32Index);
        uint32_t ui32Kept = 0;
        // A run that reaches past the track counts only its samples.
        for (uint64_t n = ui64Sample; n < ui64Sample + ui32Samples && n <= missing.size(); ++n) {
            ui32Kept += IsCopied(missing, n) ? 1 : 0;
        }
        ui64Sample += ui32Samples;
        if (ui32Kept == 0) {
            continue;
        }
        if (!runs.empty() && runs.back().second == ui32Index) {
            runs.back().first += ui32Kept;
        } else {
            runs.push_back({ui32Kept, ui32Index});
        }
    }
    Append(pOut, 4, uint32_t(runs.size()));
    for (const auto& run : runs) {
        Append(pOut, 4, run.first);
        Append(pOut, 4, run.second);
    }
    return reader.Good();
}

// "subs": entry count, then per sample that has sub-samples its distance to
// the one before (in samples), their count and each sub-sample (its size in
// 16 bits, 32 in version 1, priority, discardable, codec parameters).
bool FitSubSamples(const std::vector<uint8_t>& box, const std::vector<bool>& missing,
                   std::vector<uint8_t>* pOut)
{
    BoxReader reader(box);
    uint32_t ui32Version = 0, ui32Count = 0;
    if (!CopyTableHeader(&reader, pOut, 6, &ui32Version, &ui32Count)) {
        return false;
    }
    std::vector<uint32_t> numbers = CopiedNumbers(missing);
    uint32_t ui32SizeWidth = ui32Version == 1 ? 4 : 2;
    std::vector<uint8_t> entries;
    uint32_t ui32Kept = 0, ui32LastCopied = 0;
    uint64_t ui64Sample = 0;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        uint32_t ui32Delta = 0, ui32Subsamples = 0;
        if (!reader.Read(4, &ui32Delta) || !reader.Read(2, &ui32Subsamples)) {
            return false;
        }
        ui64Sample += ui32Delta;
        bool bCopied = IsCopied(missing, ui64Sample);
        if (bCopied) {
            uint32_t ui32Number = numbers[size_t(ui64Sample)];
            Append(&entries, 4, ui32Number - ui32LastCopied);
            Append(&entries, 2, ui32Subsamples);
            ui32LastCopied = ui32Number;
            ++ui32Kept;
        }
        for (uint32_t k = 0; k < ui32Subsamples; ++k) {
            uint32_t ui32Size = 0, ui32Priority = 0, ui32Discardable = 0, ui32Parameters = 0;
            if (!reader.Read(ui32SizeWidth, &ui32Size) || !reader.Read(1, &ui32Priority) ||
                !reader.Read(1, &ui32Discardable) || !reader.Read(4, &ui32Parameters)) {
                return false;
            }
            if (bCopied) {
                Append(&entries, ui32SizeWidth, ui32Size);
                Append(&entries, 1, ui32Priority);
                Append(&entries, 1, ui32Discardable);
                Append(&entries, 4, ui32Parameters);
            }
        }
    }
    Append(pOut, 4, ui32Kept);
    pOut->insert(pOut->end(), entries.begin(), entries.end());
    return reader.Good();
}

}  // namespace

TableFit FitSampleTableBox(const std::vector<uint8_t>& box, const std::vector<bool>& missing,
                           std::vector<uint8_t>* pOut, std::string* pstrWhy)
{
    pOut->clear();
    if (box.size() < 8) {
        *pstrWhy = "it is too short to be a box";
        return TableFit::LeftOut;
    }
    uint32_t ui32Type = (uint32_t(box[4]) << 24) | (uint32_t(box[5]) << 16) |
                        (uint32_t(box[6]) << 8) | uint32_t(box[7]);
    // Their offsets point at bytes in the input file, which the copy does
    // not carry along.
    if (ui32Type == FourCC("saiz") || ui32Type == FourCC("saio")) {
        *pstrWhy = "its offsets point into the input file";
        return TableFit::LeftOut;
    }
    bool bEverySample = true;
    for (bool bMissing : missing) {
        bEverySample = bEverySample && !bMissing;
    }
    // Descriptions of groups and the composition shift hold for any subset of
    // the samples.
    if (bEverySample || ui32Type == FourCC("sgpd") || ui32Type == FourCC("cslg")) {
        *pOut = box;
        return TableFit::Kept;
    }
    using Fitter =
        bool (*)(const std::vector<uint8_t>&, const std::vector<bool>&, std::vector<uint8_t>*);
    struct Known {
        uint32_t ui32Type;
        Fitter fit;
    };
    static const Known kKnown[] = {{FourCC("sdtp"), FitDependencies},
                                   {FourCC("stps"), FitSampleNumbers},
                                   {FourCC("padb"), FitPaddingBits},
                                   {FourCC("sbgp"), FitSampleGroups},
                                   {FourCC("subs"), FitSubSamples}};
    for (const Known& known : kKnown) {
        if (known.ui32Type != ui32Type) {
            continue;
        }
        if (!known.fit(box, missing, pOut)) {
            pOut->clear();
            *pstrWhy = "its entries do not fit its size";
            return TableFit::LeftOut;
        }
        SetSize(pOut);
        return TableFit::Kept;
    }
    *pstrWhy = "it may speak of the samples left out";
    return TableFit::LeftOut;
}
