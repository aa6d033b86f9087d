#include "CodecParameters.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "../boxes/Box.h"

namespace {

// A bounded cursor over bytes: every read checks what is left and fails
// instead of passing the end.
class CByteReader {
public:
    CByteReader(const uint8_t* pBytes, uint32_t ui32Size) : m_pBytes(pBytes), m_ui32Size(ui32Size)
    {
    }

    uint32_t Left() const { return m_ui32Size - m_ui32Position; }
    const uint8_t* Here() const { return m_pBytes + m_ui32Position; }

    bool Skip(uint32_t ui32Count)
    {
        if (ui32Count > Left()) {
            return false;
        }
        m_ui32Position += ui32Count;
        return true;
    }
    bool Read(uint32_t ui32Width, uint64_t* pui64Value)
    {
        if (ui32Width > Left()) {
            return false;
        }
        uint64_t ui64Value = 0;
        for (uint32_t i = 0; i < ui32Width; ++i) {
            ui64Value = (ui64Value << 8) | m_pBytes[m_ui32Position++];
        }
        *pui64Value = ui64Value;
        return true;
    }
    template <typename T>
    bool Read(T* pValue)
    {
        uint64_t ui64Value = 0;
        if (!Read(uint32_t(sizeof(T)), &ui64Value)) {
            return false;
        }
        *pValue = T(ui64Value);
        return true;
    }

private:
    const uint8_t* m_pBytes;
    uint32_t m_ui32Size;
    uint32_t m_ui32Position = 0;
};

// The same for bit fields, most significant bit first.
class CBitReader {
public:
    CBitReader(const uint8_t* pBytes, uint32_t ui32Size)
        : m_pBytes(pBytes), m_ui64Bits(ui32Size * 8ull)
    {
    }

    uint64_t Left() const { return m_ui64Bits - m_ui64Position; }
    bool Read(uint32_t ui32Count, uint32_t* pui32Value)
    {
        if (ui32Count > 32 || ui32Count > Left()) {
            return false;
        }
        uint32_t ui32Value = 0;
        for (uint32_t i = 0; i < ui32Count; ++i, ++m_ui64Position) {
            uint32_t ui32Bit = (m_pBytes[m_ui64Position / 8] >> (7 - m_ui64Position % 8)) & 1;
            ui32Value = (ui32Value << 1) | ui32Bit;
        }
        *pui32Value = ui32Value;
        return true;
    }
    bool Skip(uint32_t ui32Count)
    {
        if (ui32Count > Left()) {
            return false;
        }
        m_ui64Position += ui32Count;
        return true;
    }

private:
    const uint8_t* m_pBytes;
    uint64_t m_ui64Bits;
    uint64_t m_ui64Position = 0;
};

// A span of bytes inside the entry.
struct CSpan {
    const uint8_t* pBytes = nullptr;
    uint32_t ui32Size = 0;
};

// The first box of the type among boxes laid out back to back. A box that
// does not fit what is left ends the search, as padding or the zero word
// that ends some QuickTime lists would.
bool FindBox(CSpan boxes, uint32_t ui32Type, CSpan* pPayload)
{
    CByteReader reader(boxes.pBytes, boxes.ui32Size);
    while (reader.Left() >= 8) {
        const uint8_t* pStart = reader.Here();
        uint32_t ui32Left = reader.Left();
        uint32_t ui32Size = 0, ui32BoxType = 0;
        (void)reader.Read(&ui32Size);
        (void)reader.Read(&ui32BoxType);
        uint64_t ui64Size = ui32Size;
        uint32_t ui32Header = 8;
        if (ui32Size == 1) {
            if (!reader.Read(&ui64Size)) {
                return false;
            }
            ui32Header = 16;
        } else if (ui32Size == 0) {
            ui64Size = ui32Left;
        }
        if (ui64Size < ui32Header || ui64Size > ui32Left) {
            return false;
        }
        if (ui32BoxType == ui32Type) {
            pPayload->pBytes = pStart + ui32Header;
            pPayload->ui32Size = uint32_t(ui64Size) - ui32Header;
            return true;
        }
        (void)reader.Skip(uint32_t(ui64Size) - ui32Header);
    }
    return false;
}

// The payload of a full box after its version and flags.
bool FindFullBox(CSpan boxes, uint32_t ui32Type, uint8_t* pui8Version, CSpan* pPayload)
{
    CSpan box;
    if (!FindBox(boxes, ui32Type, &box) || box.ui32Size < 4) {
        return false;
    }
    *pui8Version = box.pBytes[0];
    pPayload->pBytes = box.pBytes + 4;
    pPayload->ui32Size = box.ui32Size - 4;
    return true;
}

// One MPEG-4 descriptor: tag, a size in up to four 7-bit groups, the body.
bool ReadDescriptor(CByteReader* pReader, uint8_t* pui8Tag, CSpan* pBody)
{
    if (!pReader->Read(pui8Tag)) {
        return false;
    }
    uint32_t ui32Size = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t ui8Byte = 0;
        if (!pReader->Read(&ui8Byte)) {
            return false;
        }
        ui32Size = (ui32Size << 7) | (ui8Byte & 0x7F);
        if ((ui8Byte & 0x80) == 0) {
            break;
        }
    }
    if (ui32Size > pReader->Left()) {
        return false;
    }
    pBody->pBytes = pReader->Here();
    pBody->ui32Size = ui32Size;
    return pReader->Skip(ui32Size);
}

bool FindDescriptor(CSpan descriptors, uint8_t ui8Tag, CSpan* pBody)
{
    CByteReader reader(descriptors.pBytes, descriptors.ui32Size);
    uint8_t ui8Found = 0;
    while (ReadDescriptor(&reader, &ui8Found, pBody)) {
        if (ui8Found == ui8Tag) {
            return true;
        }
    }
    return false;
}

// What "esds" says: the object type and the decoder specific info.
struct CEsConfig {
    uint8_t ui8ObjectType = 0;
    CSpan decoderInfo;
};

bool ReadEsds(CSpan children, CEsConfig* pConfig)
{
    uint8_t ui8Version = 0;
    CSpan esds, es, config;
    CSpan wave;
    // QuickTime puts "esds" into a "wave" box.
    if (!FindFullBox(children, Mp4FourCC("esds"), &ui8Version, &esds) &&
        !(FindBox(children, Mp4FourCC("wave"), &wave) &&
          FindFullBox(wave, Mp4FourCC("esds"), &ui8Version, &esds))) {
        return false;
    }
    if (!FindDescriptor(esds, 0x03, &es)) {
        return false;
    }
    // ES_ID (16), three flags and the priority (8), then what the flags add.
    CByteReader reader(es.pBytes, es.ui32Size);
    uint8_t ui8Flags = 0;
    if (!reader.Skip(2) || !reader.Read(&ui8Flags)) {
        return false;
    }
    if ((ui8Flags & 0x80) != 0 && !reader.Skip(2)) {
        return false;
    }
    uint8_t ui8UrlLength = 0;
    if ((ui8Flags & 0x40) != 0 && (!reader.Read(&ui8UrlLength) || !reader.Skip(ui8UrlLength))) {
        return false;
    }
    if ((ui8Flags & 0x20) != 0 && !reader.Skip(2)) {
        return false;
    }
    if (!FindDescriptor(CSpan{reader.Here(), reader.Left()}, 0x04, &config) ||
        config.ui32Size < 13) {
        return false;
    }
    pConfig->ui8ObjectType = config.pBytes[0];
    // Object type (8), stream type (8), buffer size (24), two bit rates (32).
    (void)FindDescriptor(CSpan{config.pBytes + 13, config.ui32Size - 13}, 0x05,
                         &pConfig->decoderInfo);
    return true;
}

// ---------------------------------------------------------------------------
// AAC: the AudioSpecificConfig of ISO/IEC 14496-3.

const uint32_t kAacSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};

bool ReadAudioObjectType(CBitReader* pBits, uint32_t* pui32Type)
{
    if (!pBits->Read(5, pui32Type)) {
        return false;
    }
    uint32_t ui32Extension = 0;
    if (*pui32Type == 31) {
        if (!pBits->Read(6, &ui32Extension)) {
            return false;
        }
        *pui32Type = 32 + ui32Extension;
    }
    return true;
}

bool ReadSamplingRate(CBitReader* pBits, uint32_t* pui32Rate)
{
    uint32_t ui32Index = 0;
    if (!pBits->Read(4, &ui32Index)) {
        return false;
    }
    if (ui32Index == 15) {
        return pBits->Read(24, pui32Rate);
    }
    *pui32Rate = ui32Index < 13 ? kAacSampleRates[ui32Index] : 0;
    return true;
}

struct CAacConfig {
    // What players know the stream by: 5 for SBR (HE-AAC), 29 for SBR with
    // parametric stereo (HE-AAC v2), else the object type itself.
    uint32_t ui32ObjectType = 0;
    uint32_t ui32SampleRate = 0;
    uint32_t ui32Channels = 0;
};

bool IsGeneralAudio(uint32_t ui32Type)
{
    static const uint8_t kTypes[] = {1, 2, 3, 4, 6, 7, 17, 19, 20, 21, 22, 23};
    for (uint8_t ui8Type : kTypes) {
        if (ui32Type == ui8Type) {
            return true;
        }
    }
    return false;
}

// Reads as much of the configuration as the codecs string and the channel
// count need. SBR and PS are found both ways a stream signals them: as the
// first object type (explicit, hierarchical) and as the extension that
// follows an AAC-LC configuration (explicit, backward compatible). A
// configuration cut short keeps what was read.
bool ReadAacConfig(CSpan info, CAacConfig* pConfig)
{
    CBitReader bits(info.pBytes, info.ui32Size);
    uint32_t ui32Type = 0, ui32Rate = 0, ui32ChannelConfig = 0, ui32ExtensionRate = 0;
    if (!ReadAudioObjectType(&bits, &ui32Type)) {
        return false;
    }
    pConfig->ui32ObjectType = ui32Type;
    if (!ReadSamplingRate(&bits, &ui32Rate) || !bits.Read(4, &ui32ChannelConfig)) {
        return true;
    }
    bool bSbr = false, bPs = false;
    if (ui32Type == 5 || ui32Type == 29) {
        bSbr = true;
        bPs = ui32Type == 29;
        if (!ReadSamplingRate(&bits, &ui32ExtensionRate) ||
            !ReadAudioObjectType(&bits, &ui32Type)) {
            ui32Type = 0;
        }
    }
    static const uint8_t kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
    pConfig->ui32Channels = kChannels[ui32ChannelConfig];
    // The extension is looked for only behind a general audio configuration
    // with its channels given: a program config element would have to be
    // read through first.
    bool bComplete = IsGeneralAudio(ui32Type) && ui32ChannelConfig != 0;
    uint32_t ui32Flag = 0, ui32Extension = 0;
    if (bComplete) {
        // Frame length flag, depends on core coder (and its 14-bit delay),
        // extension flag.
        bComplete = bits.Skip(1) && bits.Read(1, &ui32Flag) && (ui32Flag == 0 || bits.Skip(14)) &&
                    bits.Read(1, &ui32Extension);
    }
    if (bComplete && (ui32Type == 6 || ui32Type == 20)) {
        bComplete = bits.Skip(3);
    }
    if (bComplete && ui32Extension != 0) {
        uint32_t ui32Skip = ui32Type == 22 ? 16 : ui32Type >= 17 && ui32Type != 21 ? 3 : 0;
        bComplete = bits.Skip(ui32Skip + 1);
    }
    uint32_t ui32EpConfig = 0;
    if (bComplete && ui32Type >= 17 && ui32Type <= 27) {
        bComplete = bits.Read(2, &ui32EpConfig) && ui32EpConfig < 2;
    }
    uint32_t ui32Sync = 0, ui32ExtensionType = 0;
    if (bComplete && !bSbr && bits.Left() >= 16 && bits.Read(11, &ui32Sync) && ui32Sync == 0x2B7 &&
        ReadAudioObjectType(&bits, &ui32ExtensionType) && ui32ExtensionType == 5 &&
        bits.Read(1, &ui32Flag) && ui32Flag == 1) {
        bSbr = ReadSamplingRate(&bits, &ui32ExtensionRate);
        if (bSbr && bits.Left() >= 12 && bits.Read(11, &ui32Sync) && ui32Sync == 0x548 &&
            bits.Read(1, &ui32Flag)) {
            bPs = ui32Flag == 1;
        }
    }
    pConfig->ui32ObjectType = bPs ? 29 : bSbr ? 5 : pConfig->ui32ObjectType;
    // SBR doubles the rate unless the configuration gives the output's.
    pConfig->ui32SampleRate = !bSbr               ? ui32Rate
                              : ui32ExtensionRate ? ui32ExtensionRate
                                                  : 2 * ui32Rate;
    // Parametric stereo makes two channels of one.
    if (bPs && pConfig->ui32Channels == 1) {
        pConfig->ui32Channels = 2;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The entry, its codec and its configuration box.

struct CEntry {
    uint32_t ui32Type = 0;
    CSpan children;
    uint16_t ui16Channels = 0;
    uint32_t ui32SampleRate = 0;
};

bool IsCodeIn(uint32_t ui32Code, std::initializer_list<const char*> codes)
{
    for (const char* psz : codes) {
        uint32_t ui32Value = (uint32_t(uint8_t(psz[0])) << 24) | (uint32_t(uint8_t(psz[1])) << 16) |
                             (uint32_t(uint8_t(psz[2])) << 8) | uint32_t(uint8_t(psz[3]));
        if (ui32Code == ui32Value) {
            return true;
        }
    }
    return false;
}

MP4TrackType MediaTypeOf(uint32_t ui32Format, MP4TrackType iTrackType)
{
    if (IsCodeIn(ui32Format, {"avc1", "avc2", "avc3", "avc4", "hvc1", "hev1", "dvh1", "dvhe",
                              "av01", "vp08", "vp09", "mp4v", "s263", "h263", "encv"})) {
        return MP4TrackTypeVideo;
    }
    if (IsCodeIn(ui32Format, {"mp4a", "ac-3", "ec-3", "ac-4", "Opus", "fLaC", "samr", "sawb",
                              "alac", ".mp3", "enca"})) {
        return MP4TrackTypeAudio;
    }
    return iTrackType == MP4TrackTypeVideo || iTrackType == MP4TrackTypeAudio ? iTrackType
                                                                              : MP4TrackTypeUnknown;
}

void PutFourCC(char* psz, uint32_t ui32Code)
{
    for (int i = 0; i < 4; ++i) {
        char c = char((ui32Code >> (24 - 8 * i)) & 0xFF);
        psz[i] = c > 0x20 && c < 0x7F ? c : '_';
    }
    psz[4] = '\0';
}

void SetCodecs(CCodecParameters* pParameters, const char* pszFormat, ...)
    __attribute__((format(printf, 2, 3)));

void SetCodecs(CCodecParameters* pParameters, const char* pszFormat, ...)
{
    va_list arguments;
    va_start(arguments, pszFormat);
    vsnprintf(pParameters->acCodecs, sizeof(pParameters->acCodecs), pszFormat, arguments);
    va_end(arguments);
}

// "avc1.PPCCLL": profile, constraint flags and level of the record.
void DescribeAvc(const CEntry& entry, const char* pszCode, CCodecParameters* pParameters)
{
    CSpan record;
    if (!FindBox(entry.children, Mp4FourCC("avcC"), &record) || record.ui32Size < 4) {
        pParameters->pszUnsupported = "its H.264 sample description has no decoder configuration";
        return;
    }
    SetCodecs(pParameters, "%s.%02X%02X%02X", pszCode, record.pBytes[1], record.pBytes[2],
              record.pBytes[3]);
}

// "hvc1.<space><profile>.<compatibility>.<tier><level>[.<constraints>]":
// the profile space as A, B or C (nothing for 0), the compatibility flags
// in reverse bit order in hexadecimal, L or H, and the six constraint bytes
// up to the last that is not zero.
void DescribeHevc(const CEntry& entry, const char* pszCode, CCodecParameters* pParameters)
{
    CSpan record;
    if (!FindBox(entry.children, Mp4FourCC("hvcC"), &record) || record.ui32Size < 13) {
        pParameters->pszUnsupported = "its HEVC sample description has no decoder configuration";
        return;
    }
    const uint8_t* p = record.pBytes;
    uint32_t ui32Space = p[1] >> 6, ui32Tier = (p[1] >> 5) & 1, ui32Profile = p[1] & 0x1F;
    uint32_t ui32Flags =
        (uint32_t(p[2]) << 24) | (uint32_t(p[3]) << 16) | (uint32_t(p[4]) << 8) | p[5];
    uint32_t ui32Reversed = 0;
    for (int i = 0; i < 32; ++i) {
        ui32Reversed |= ((ui32Flags >> i) & 1) << (31 - i);
    }
    char acText[kMaxCodecsLength];
    int iLength = snprintf(acText, sizeof(acText), "%s.%s%u.%X.%c%u", pszCode,
                           ui32Space == 0   ? ""
                           : ui32Space == 1 ? "A"
                           : ui32Space == 2 ? "B"
                                            : "C",
                           ui32Profile, ui32Reversed, ui32Tier != 0 ? 'H' : 'L', p[12]);
    int iLast = 5;
    while (iLast >= 0 && p[6 + iLast] == 0) {
        --iLast;
    }
    for (int i = 0; i <= iLast && iLength > 0 && iLength + 4 < int(sizeof(acText)); ++i) {
        iLength += snprintf(acText + iLength, sizeof(acText) - size_t(iLength), ".%02X", p[6 + i]);
    }
    SetCodecs(pParameters, "%s", acText);
}

// The colour description of a "colr" box of type "nclx".
struct CColour {
    uint32_t ui32Primaries = 1;
    uint32_t ui32Transfer = 1;
    uint32_t ui32Matrix = 1;
    uint32_t ui32FullRange = 0;
};

void ReadColour(const CEntry& entry, CColour* pColour)
{
    CSpan colr;
    if (!FindBox(entry.children, Mp4FourCC("colr"), &colr) || colr.ui32Size < 11 ||
        memcmp(colr.pBytes, "nclx", 4) != 0) {
        return;
    }
    const uint8_t* p = colr.pBytes + 4;
    pColour->ui32Primaries = (uint32_t(p[0]) << 8) | p[1];
    pColour->ui32Transfer = (uint32_t(p[2]) << 8) | p[3];
    pColour->ui32Matrix = (uint32_t(p[4]) << 8) | p[5];
    pColour->ui32FullRange = p[6] >> 7;
}

// "av01.P.LLT.DD", and the optional fields when any of them differs from
// its default: monochrome, chroma subsampling and sample position, colour
// primaries, transfer, matrix and range. The colour comes from "colr"; a
// file without one is taken to have the defaults (the sequence header's
// colour description is not read).
void DescribeAv1(const CEntry& entry, CCodecParameters* pParameters)
{
    CSpan record;
    if (!FindBox(entry.children, Mp4FourCC("av1C"), &record) || record.ui32Size < 4) {
        pParameters->pszUnsupported = "its AV1 sample description has no decoder configuration";
        return;
    }
    const uint8_t* p = record.pBytes;
    uint32_t ui32Profile = p[1] >> 5, ui32Level = p[1] & 0x1F, ui32Tier = p[2] >> 7;
    uint32_t ui32HighDepth = (p[2] >> 6) & 1, ui32TwelveBit = (p[2] >> 5) & 1;
    uint32_t ui32Mono = (p[2] >> 4) & 1, ui32SubX = (p[2] >> 3) & 1, ui32SubY = (p[2] >> 2) & 1;
    uint32_t ui32Position = p[2] & 3;
    uint32_t ui32Depth = ui32HighDepth == 0 ? 8 : ui32TwelveBit != 0 ? 12 : 10;
    CColour colour;
    ReadColour(entry, &colour);
    bool bDefaults = ui32Mono == 0 && ui32SubX == 1 && ui32SubY == 1 && ui32Position == 0 &&
                     colour.ui32Primaries == 1 && colour.ui32Transfer == 1 &&
                     colour.ui32Matrix == 1 && colour.ui32FullRange == 0;
    if (bDefaults) {
        SetCodecs(pParameters, "av01.%u.%02u%c.%02u", ui32Profile, ui32Level,
                  ui32Tier != 0 ? 'H' : 'M', ui32Depth);
        return;
    }
    SetCodecs(pParameters, "av01.%u.%02u%c.%02u.%u.%u%u%u.%02u.%02u.%02u.%u", ui32Profile,
              ui32Level, ui32Tier != 0 ? 'H' : 'M', ui32Depth, ui32Mono, ui32SubX, ui32SubY,
              ui32Position, colour.ui32Primaries, colour.ui32Transfer, colour.ui32Matrix,
              colour.ui32FullRange);
}

// "vp09.PP.LL.DD", and the optional fields when any of them differs from
// its default (chroma subsampling 1, colour 1, 1, 1, limited range).
void DescribeVp9(const CEntry& entry, CCodecParameters* pParameters)
{
    uint8_t ui8Version = 0;
    CSpan record;
    if (!FindFullBox(entry.children, Mp4FourCC("vpcC"), &ui8Version, &record) ||
        record.ui32Size < 3) {
        pParameters->pszUnsupported = "its VP9 sample description has no decoder configuration";
        return;
    }
    const uint8_t* p = record.pBytes;
    uint32_t ui32Depth = p[2] >> 4;
    // Version 0 of the record codes the colour otherwise; its short form
    // is all that is known.
    if (ui8Version == 0 || record.ui32Size < 6) {
        SetCodecs(pParameters, "vp09.%02u.%02u.%02u", p[0], p[1], ui32Depth);
        return;
    }
    uint32_t ui32Chroma = (p[2] >> 1) & 7, ui32FullRange = p[2] & 1;
    bool bDefaults = ui32Chroma == 1 && p[3] == 1 && p[4] == 1 && p[5] == 1 && ui32FullRange == 0;
    if (bDefaults) {
        SetCodecs(pParameters, "vp09.%02u.%02u.%02u", p[0], p[1], ui32Depth);
        return;
    }
    SetCodecs(pParameters, "vp09.%02u.%02u.%02u.%02u.%02u.%02u.%02u.%02u", p[0], p[1], ui32Depth,
              ui32Chroma, p[3], p[4], p[5], ui32FullRange);
}

// "mp4v.20.<profile and level>" from the visual object sequence header of
// the configuration; other object types as "mp4v.<type in hex>".
void DescribeMpeg4Visual(const CEntry& entry, CCodecParameters* pParameters)
{
    CEsConfig config;
    if (!ReadEsds(entry.children, &config)) {
        SetCodecs(pParameters, "mp4v");
        pParameters->pszUnsupported = "its MPEG-4 visual sample description has no decoder configuration";
        return;
    }
    if (config.ui8ObjectType != 0x20) {
        SetCodecs(pParameters, "mp4v.%02X", config.ui8ObjectType);
        return;
    }
    const CSpan& info = config.decoderInfo;
    for (uint32_t i = 0; i + 4 < info.ui32Size; ++i) {
        const uint8_t* p = info.pBytes + i;
        if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB0) {
            SetCodecs(pParameters, "mp4v.20.%u", p[4]);
            return;
        }
    }
    SetCodecs(pParameters, "mp4v.20");
}

// "mp4a.40.<object type>" for MPEG-4 audio, "mp4a.<type in hex>" for the
// others; only AAC and MP3 reach players.
void DescribeMpeg4Audio(const CEntry& entry, CCodecParameters* pParameters)
{
    CEsConfig config;
    if (!ReadEsds(entry.children, &config)) {
        SetCodecs(pParameters, "mp4a");
        pParameters->pszUnsupported = "its MPEG-4 audio sample description has no decoder configuration";
        return;
    }
    switch (config.ui8ObjectType) {
        case 0x40: {
            CAacConfig aac;
            if (!ReadAacConfig(config.decoderInfo, &aac)) {
                SetCodecs(pParameters, "mp4a.40");
                return;
            }
            SetCodecs(pParameters, "mp4a.40.%u", aac.ui32ObjectType);
            if (aac.ui32Channels != 0) {
                pParameters->ui32Channels = aac.ui32Channels;
            }
            if (aac.ui32SampleRate != 0) {
                pParameters->ui32SampleRate = aac.ui32SampleRate;
            }
            return;
        }
        case 0x66:  // MPEG-2 AAC Main, LC, SSR
        case 0x67:
        case 0x68:
        case 0x69:  // MPEG-2 audio (MP3 at the lower rates)
        case 0x6B:  // MPEG-1 audio (MP3)
            SetCodecs(pParameters, "mp4a.%02X", config.ui8ObjectType);
            return;
        default:
            SetCodecs(pParameters, "mp4a.%02X", config.ui8ObjectType);
            pParameters->pszUnsupported = "HLS and DASH players play no MPEG-4 audio but AAC and MP3";
            return;
    }
}

const uint32_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
const uint32_t kAc3Rates[4] = {48000, 44100, 32000, 0};

// "dac3": rate code (2), stream ID (5), mode (3), channel mode (3), LFE (1).
void DescribeAc3(const CEntry& entry, CCodecParameters* pParameters)
{
    SetCodecs(pParameters, "ac-3");
    CSpan dac3;
    if (!FindBox(entry.children, Mp4FourCC("dac3"), &dac3) || dac3.ui32Size < 3) {
        return;
    }
    CBitReader bits(dac3.pBytes, dac3.ui32Size);
    uint32_t ui32Rate = 0, ui32Mode = 0, ui32Lfe = 0;
    if (bits.Read(2, &ui32Rate) && bits.Skip(8) && bits.Read(3, &ui32Mode) &&
        bits.Read(1, &ui32Lfe)) {
        pParameters->ui32Channels = kAc3Channels[ui32Mode] + ui32Lfe;
        if (kAc3Rates[ui32Rate] != 0) {
            pParameters->ui32SampleRate = kAc3Rates[ui32Rate];
        }
    }
}

// "dec3": data rate (13), independent substreams - 1 (3), then per
// substream rate code (2), stream ID (5), reserved (1), main service (1),
// mode (3), channel mode (3), LFE (1), reserved (3), dependent substreams
// (4) and their channel locations (9) or a reserved bit. The channels are
// those of the first independent substream and its dependent ones.
void DescribeEac3(const CEntry& entry, CCodecParameters* pParameters)
{
    SetCodecs(pParameters, "ec-3");
    CSpan dec3;
    if (!FindBox(entry.children, Mp4FourCC("dec3"), &dec3) || dec3.ui32Size < 5) {
        return;
    }
    CBitReader bits(dec3.pBytes, dec3.ui32Size);
    uint32_t ui32Rate = 0, ui32Mode = 0, ui32Lfe = 0, ui32Dependent = 0, ui32Locations = 0;
    if (!bits.Skip(16) || !bits.Read(2, &ui32Rate) || !bits.Skip(10) || !bits.Read(3, &ui32Mode) ||
        !bits.Read(1, &ui32Lfe) || !bits.Skip(3) || !bits.Read(4, &ui32Dependent)) {
        return;
    }
    if (ui32Dependent != 0 && !bits.Read(9, &ui32Locations)) {
        return;
    }
    // Each location bit adds a pair, except the centre surround, top centre,
    // vertical height centre and second LFE ones.
    static const uint8_t kLocationChannels[9] = {1, 1, 2, 2, 2, 1, 1, 2, 2};
    uint32_t ui32Channels = kAc3Channels[ui32Mode] + ui32Lfe;
    for (int i = 0; i < 9; ++i) {
        if ((ui32Locations >> i) & 1) {
            ui32Channels += kLocationChannels[i];
        }
    }
    pParameters->ui32Channels = ui32Channels;
    if (kAc3Rates[ui32Rate] != 0) {
        pParameters->ui32SampleRate = kAc3Rates[ui32Rate];
    }
}

// "dOps": version (8), output channels (8), ...; Opus always decodes at
// 48 kHz whatever rate the input had.
void DescribeOpus(const CEntry& entry, CCodecParameters* pParameters)
{
    SetCodecs(pParameters, "Opus");
    pParameters->ui32SampleRate = 48000;
    CSpan dops;
    if (FindBox(entry.children, Mp4FourCC("dOps"), &dops) && dops.ui32Size >= 2 &&
        dops.pBytes[1] != 0) {
        pParameters->ui32Channels = dops.pBytes[1];
    }
}

// "dfLa": metadata blocks, the first the stream information: block and frame
// sizes (16, 16, 24, 24), sample rate (20), channels - 1 (3), ...
void DescribeFlac(const CEntry& entry, CCodecParameters* pParameters)
{
    SetCodecs(pParameters, "fLaC");
    uint8_t ui8Version = 0;
    CSpan dfla;
    if (!FindFullBox(entry.children, Mp4FourCC("dfLa"), &ui8Version, &dfla) ||
        dfla.ui32Size < 4 + 18 || (dfla.pBytes[0] & 0x7F) != 0) {
        return;
    }
    CBitReader bits(dfla.pBytes + 4 + 10, 8);
    uint32_t ui32Rate = 0, ui32Channels = 0;
    if (bits.Read(20, &ui32Rate) && bits.Read(3, &ui32Channels)) {
        pParameters->ui32SampleRate = ui32Rate;
        pParameters->ui32Channels = ui32Channels + 1;
    }
}

// The fields in front of the entry's boxes: the sample entry's 8 bytes,
// then 70 of a visual entry or 20 of an audio entry, and the further fields
// of QuickTime's sound descriptions (version 1: 16 bytes, version 2: 36).
bool ReadEntryFields(CByteReader* pReader, MP4TrackType iMediaType, CEntry* pEntry,
                     CCodecParameters* pParameters)
{
    if (!pReader->Skip(8)) {
        return false;
    }
    if (iMediaType == MP4TrackTypeVideo) {
        return pReader->Skip(16) && pReader->Read(&pParameters->ui16Width) &&
               pReader->Read(&pParameters->ui16Height) && pReader->Skip(50);
    }
    if (iMediaType != MP4TrackTypeAudio) {
        return true;
    }
    uint16_t ui16Version = 0;
    uint32_t ui32Rate = 0;
    if (!pReader->Read(&ui16Version) || !pReader->Skip(6) ||
        !pReader->Read(&pEntry->ui16Channels) || !pReader->Skip(6) || !pReader->Read(&ui32Rate)) {
        return false;
    }
    pEntry->ui32SampleRate = ui32Rate >> 16;
    if (ui16Version == 2) {
        uint64_t ui64Rate = 0;
        uint32_t ui32Channels = 0;
        if (!pReader->Skip(4) || !pReader->Read(&ui64Rate) || !pReader->Read(&ui32Channels) ||
            !pReader->Skip(20)) {
            return false;
        }
        double dRate = 0;
        memcpy(&dRate, &ui64Rate, sizeof(dRate));
        pEntry->ui32SampleRate = dRate > 0 && dRate < 1e7 ? uint32_t(dRate + 0.5) : 0;
        pEntry->ui16Channels = uint16_t(ui32Channels);
    } else if (ui16Version == 1 && pReader->Left() >= 16) {
        // An ISO entry of version 1 has no more fields: its first box
        // follows, whose type is four printable characters.
        const uint8_t* pType = pReader->Here() + 4;
        bool bPrintable = true;
        for (int i = 0; i < 4; ++i) {
            bPrintable = bPrintable && pType[i] >= 0x20 && pType[i] < 0x7F;
        }
        if (!bPrintable) {
            (void)pReader->Skip(16);
        }
    }
    return true;
}

}  // namespace

MP4Err GetCodecParameters(const uint8_t* pEntry, uint32_t ui32Size, MP4TrackType iTrackType,
                          CCodecParameters* pParameters)
{
    if (pEntry == nullptr || pParameters == nullptr) {
        return MP4ErrInvalidParameter;
    }
    *pParameters = CCodecParameters();
    CByteReader header(pEntry, ui32Size);
    uint32_t ui32BoxSize = 0, ui32Type = 0;
    if (!header.Read(&ui32BoxSize) || !header.Read(&ui32Type)) {
        return MP4ErrBadBoxSize;
    }
    if (ui32BoxSize < 8 || ui32BoxSize > ui32Size) {
        return MP4ErrBadBoxSize;
    }
    CEntry entry;
    entry.ui32Type = ui32Type;
    pParameters->ui32Format = ui32Type;
    pParameters->iMediaType = MediaTypeOf(ui32Type, iTrackType);
    CByteReader reader(pEntry + 8, ui32BoxSize - 8);
    if (!ReadEntryFields(&reader, pParameters->iMediaType, &entry, pParameters)) {
        return MP4ErrInvalidStructure;
    }
    entry.children = CSpan{reader.Here(), reader.Left()};
    pParameters->ui32Channels = entry.ui16Channels;
    pParameters->ui32SampleRate = entry.ui32SampleRate;

    // An encrypted entry names its original format in "sinf" / "frma".
    uint32_t ui32Format = ui32Type;
    if (IsCodeIn(ui32Type, {"encv", "enca"})) {
        CSpan sinf, frma;
        if (FindBox(entry.children, Mp4FourCC("sinf"), &sinf) &&
            FindBox(sinf, Mp4FourCC("frma"), &frma) && frma.ui32Size >= 4) {
            ui32Format = (uint32_t(frma.pBytes[0]) << 24) | (uint32_t(frma.pBytes[1]) << 16) |
                         (uint32_t(frma.pBytes[2]) << 8) | frma.pBytes[3];
        }
        pParameters->ui32Format = ui32Format;
        pParameters->bEncrypted = true;
    }
    char acCode[5];
    PutFourCC(acCode, ui32Format);
    SetCodecs(pParameters, "%s", acCode);

    CSpan pasp;
    if (pParameters->iMediaType == MP4TrackTypeVideo &&
        FindBox(entry.children, Mp4FourCC("pasp"), &pasp) && pasp.ui32Size >= 8) {
        CByteReader spacing(pasp.pBytes, pasp.ui32Size);
        uint32_t ui32H = 0, ui32V = 0;
        if (spacing.Read(&ui32H) && spacing.Read(&ui32V) && ui32H != 0 && ui32V != 0) {
            pParameters->ui32PixelAspectH = ui32H;
            pParameters->ui32PixelAspectV = ui32V;
        }
    }

    if (IsCodeIn(ui32Format, {"avc1", "avc2", "avc3", "avc4"})) {
        DescribeAvc(entry, acCode, pParameters);
    } else if (IsCodeIn(ui32Format, {"hvc1", "hev1"})) {
        DescribeHevc(entry, acCode, pParameters);
    } else if (IsCodeIn(ui32Format, {"av01"})) {
        DescribeAv1(entry, pParameters);
    } else if (IsCodeIn(ui32Format, {"vp09"})) {
        DescribeVp9(entry, pParameters);
    } else if (IsCodeIn(ui32Format, {"mp4v"})) {
        DescribeMpeg4Visual(entry, pParameters);
    } else if (IsCodeIn(ui32Format, {"mp4a"})) {
        DescribeMpeg4Audio(entry, pParameters);
    } else if (IsCodeIn(ui32Format, {"ac-3"})) {
        DescribeAc3(entry, pParameters);
    } else if (IsCodeIn(ui32Format, {"ec-3"})) {
        DescribeEac3(entry, pParameters);
    } else if (IsCodeIn(ui32Format, {"Opus"})) {
        DescribeOpus(entry, pParameters);
    } else if (IsCodeIn(ui32Format, {"fLaC"})) {
        DescribeFlac(entry, pParameters);
    } else if (IsCodeIn(ui32Format, {"s263", "h263"})) {
        pParameters->pszUnsupported = "HLS and DASH players do not play H.263 video";
    } else if (IsCodeIn(ui32Format, {"samr", "sawb"})) {
        pParameters->pszUnsupported = "HLS and DASH players do not play AMR speech";
    } else if (IsCodeIn(ui32Format, {"mp4s"})) {
        pParameters->pszUnsupported = "HLS and DASH players do not play MPEG-4 systems streams";
    } else if (IsCodeIn(ui32Format, {"tx3g", "text", "wvtt", "stpp", "c608"})) {
        pParameters->pszUnsupported = "HLS and DASH take timed text as WebVTT or TTML, which is not made here";
    } else {
        pParameters->pszUnsupported = "HLS and DASH players do not play this codec";
    }
    if (pParameters->bEncrypted && pParameters->pszUnsupported == nullptr) {
        pParameters->pszUnsupported = "it is encrypted";
    }
    return MP4ErrNone;
}
