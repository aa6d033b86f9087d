/*
 * Turns a track's codec, sample entry and configuration bytes into the name, profile and level
 * that the tool shows. DescribeCodec gathers the raw values first (codec, entry code,
 * configuration, object type) and then picks a parser by codec; the parsers work on plain byte
 * vectors and keep no state. MPEG audio alone needs media data, since its layer, rate and channels
 * come from the first sample. A parser that finds too little gives no profile or level, and that
 * does not fail the call: errors come back just from looking up the codec and the entry code.
 */
#include "CodecDescription.h"

#include <stdio.h>

#include "ToolCommon.h"

namespace {

// ---------------------------------------------------------------------------
// Names

// Object types of ISO/IEC 14496-1 (and the registration authority's list)
// that come in "mp4a" and "mp4v" entries for codecs the library does not
// model.
const char* OtherObjectTypeName(uint8_t ui8Object)
{
    // Null for a value outside the list makes DescribeCodec show the entry's code with the value
    // in hex instead.
    switch (ui8Object) {
        case 0x6C:
            return "mjpeg";
        case 0x6D:
            return "png";
        case 0x6E:
            return "jpeg2000";
        case 0xA3:
            return "vc1";
        case 0xA4:
            return "dirac";
        case 0xA5:
            return "ac3";
        case 0xA6:
            return "eac3";
        case 0xA9:
            return "dts";
        case 0xAD:
            return "opus";
        case 0xDD:
            return "vorbis";
        case 0xE1:
            return "qcelp";
        default:
            return nullptr;
    }
}

// The header of an MPEG audio frame (ISO/IEC 11172-3, 13818-3 and the
// unofficial MPEG-2.5): sync word, version, layer, sampling rate, mode.
struct MpegAudioFrame {
    uint32_t ui32Version = 0;  // 1, 2, or 25 for MPEG-2.5
    // 1 to 3 once ReadMpegAudioFrame has succeeded; DescribeCodec indexes its name table with it
    // on that strength.
    uint32_t ui32Layer = 0;
    uint32_t ui32SampleRate = 0;
    uint16_t ui16Channels = 0;
};

// On false *pFrame is untouched, as the checks come before the writes. The bytes FF FB 90 00 give
// version bits 3 (MPEG-1), layer bits 1 (Layer III), rate index 0 (44100 Hz) and mode 0 (two
// channels).
bool ReadMpegAudioFrame(const std::vector<uint8_t>& bytes, MpegAudioFrame* pFrame)
{
    // The size test must come first, since bytes 0 to 3 are read below. The sync word is eleven
    // set bits: the whole first byte and the top three of the second.
    if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        return false;
    }
    const uint32_t ui32Version = (bytes[1] >> 3) & 3;
    const uint32_t ui32Layer = (bytes[1] >> 1) & 3;
    const uint32_t ui32Rate = (bytes[2] >> 2) & 3;
    // These are the reserved values. Refusing rate index 3 also keeps the lookup inside kRates,
    // which has three entries.
    if (ui32Version == 1 || ui32Layer == 0 || ui32Rate == 3) {
        return false;
    }
    static const uint32_t kRates[] = {44100, 48000, 32000};
    pFrame->ui32Version = ui32Version == 3 ? 1 : ui32Version == 2 ? 2 : 25;
    // The layer bits count downwards: 3 is Layer I, 1 is Layer III.
    pFrame->ui32Layer = 4 - ui32Layer;
    // The table holds the MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, so index 0
    // means 44100, 22050 or 11025 Hz.
    pFrame->ui32SampleRate = kRates[ui32Rate] / (ui32Version == 3 ? 1 : ui32Version == 2 ? 2 : 4);
    // Mode 3 is mono; the other three, joint stereo and dual channel included, carry two channels.
    pFrame->ui16Channels = (bytes[3] >> 6) == 3 ? 1 : 2;
    return true;
}

// The first sample's bytes; empty when it cannot be read (a cut-off file).
std::vector<uint8_t> FirstSample(CMp4Track* pTrack)
{
    std::vector<uint8_t> bytes;
    uint32_t ui32Size = 0;
    bool bInFile = false;
    // The tests run left to right: the size is asked for, and a buffer made, after the sample is
    // known to lie in the file. A sample of zero bytes also ends here.
    if (IsSampleInFile(pTrack, 1, &bInFile) != MP4ErrNone || !bInFile ||
        pTrack->GetSampleSize(1, &ui32Size) != MP4ErrNone || ui32Size == 0) {
        return bytes;
    }
    bytes.resize(ui32Size);
    if (pTrack->ReadSample(1, ui32Size, &ui32Size, bytes.data()) != MP4ErrNone) {
        bytes.clear();
    }
    bytes.resize(ui32Size);
    return bytes;
}

// ---------------------------------------------------------------------------
// Profiles and levels

// H.264 and HEVC, by the names and numbers of the standards (High, 4.1;
// Main, 3.1), from the configuration record.
bool NalProfileAndLevel(MP4CodecType iCodec, const std::vector<uint8_t>& record,
                        std::string* pstrProfile, std::string* pstrLevel)
{
    char acLevel[16];
    // Byte 1 is the profile, byte 2 the constraint flags and byte 3 the level, hence at least four
    // bytes. A shorter record reaches the final return with both strings untouched.
    if (iCodec == MP4CodecH264 && record.size() >= 4) {
        static const struct {
            uint8_t ui8Idc;
            const char* pszName;
        } kProfiles[] = {{66, "Baseline"},          {77, "Main"},
                         {88, "Extended"},          {100, "High"},
                         {110, "High 10"},          {122, "High 4:2:2"},
                         {244, "High 4:4:4"},       {44, "CAVLC 4:4:4"},
                         {83, "Scalable Baseline"}, {86, "Scalable High"},
                         {118, "Multiview High"},   {128, "Stereo High"}};
        *pstrProfile = "profile " + std::to_string(record[1]);
        // A match replaces the numeric text set above, so an unlisted value such as 144 stays
        // "profile 144".
        for (const auto& profile : kProfiles) {
            if (profile.ui8Idc == record[1]) {
                *pstrProfile = profile.pszName;
            }
        }
        // Baseline with constraint_set1 is Constrained Baseline.
        if (record[1] == 66 && (record[2] & 0x40) != 0) {
            *pstrProfile = "Constrained Baseline";
        }
        // The byte is ten times the level: 41 gives "4.1" and 40 gives "4.0".
        snprintf(acLevel, sizeof(acLevel), "%u.%u", record[3] / 10u, record[3] % 10u);
        *pstrLevel = acLevel;
        return true;
    }
    // The level is the last byte needed, at index 12.
    if (iCodec == MP4CodecHevc && record.size() >= 13) {
        static const char* const kProfiles[] = {nullptr, "Main", "Main 10", "Main Still Picture",
                                                "Range Extensions"};
        // The low five bits are the profile; bit 0x20 of the same byte is the tier, tested below.
        const uint32_t ui32Idc = record[1] & 0x1F;
        *pstrProfile = ui32Idc < 5 && kProfiles[ui32Idc] != nullptr
                           ? kProfiles[ui32Idc]
                           : "profile " + std::to_string(ui32Idc);
        if ((record[1] & 0x20) != 0) {
            *pstrProfile += ", High tier";
        }
        // level_idc is 30 times the level.
        const uint32_t ui32Level = record[12];
        // Whole levels are written without a fraction: 120 gives "4". Otherwise the remainder is
        // in steps of 3 per tenth: 93 gives 93 / 30 = 3 and 3 / 3 = 1, so "3.1".
        if (ui32Level % 30 == 0) {
            snprintf(acLevel, sizeof(acLevel), "%u", ui32Level / 30);
        } else {
            snprintf(acLevel, sizeof(acLevel), "%u.%u", ui32Level / 30, ui32Level % 30 / 3);
        }
        *pstrLevel = acLevel;
        return true;
    }
    return false;
}

// AAC: the audio object type of the AudioSpecificConfig (ISO/IEC 14496-3),
// five bits, or 32 and six more behind the escape value 31.
std::string AacProfile(const std::vector<uint8_t>& config)
{
    if (config.empty()) {
        return "";
    }
    // The type is the top five bits: a first byte of 0x12 gives 2, "LC".
    uint32_t ui32Type = config[0] >> 3;
    if (ui32Type == 31) {
        if (config.size() < 2) {
            return "";
        }
        // The six bits are the low three of byte 0 and the top three of byte 1: F8 E0 gives 32 + 7
        // = 39, "ELD".
        ui32Type = 32 + (((config[0] & 0x07) << 3) | (config[1] >> 5));
    }
    switch (ui32Type) {
        case 1:
            return "Main";
        case 2:
            return "LC";
        case 3:
            return "SSR";
        case 4:
            return "LTP";
        case 5:
            return "HE-AAC";
        case 23:
            return "LD";
        case 29:
            return "HE-AACv2";
        case 39:
            return "ELD";
        default:
            return "object type " + std::to_string(ui32Type);
    }
}

// MPEG-4 visual: the profile_and_level_indication behind the visual object
// sequence start code (ISO/IEC 14496-2 Table G-1).
bool VisualProfileAndLevel(const std::vector<uint8_t>& config, std::string* pstrProfile,
                           std::string* pstrLevel)
{
    // Searches for the start code, as it need not be at the front. The sum on the left keeps
    // config[i + 4] in range and cannot wrap, as size() - 4 would for a very short configuration.
    for (size_t i = 0; i + 4 < config.size(); ++i) {
        if (config[i] != 0 || config[i + 1] != 0 || config[i + 2] != 1 || config[i + 3] != 0xB0) {
            continue;
        }
        const uint8_t ui8Indication = config[i + 4];
        static const struct {
            uint8_t ui8First;
            uint8_t ui8Last;
            const char* pszProfile;
            // The level that ui8First stands for; later values count up from it. 0xF3 gives 0 +
            // 0xF3 - 0xF0 = 3, and 0x33 gives 2 + 1 = 3.
            uint32_t ui32FirstLevel;
        } kRanges[] = {{0x01, 0x03, "Simple", 1},
                       {0x10, 0x12, "Simple Scalable", 0},
                       {0x21, 0x22, "Core", 1},
                       {0x32, 0x34, "Main", 2},
                       {0x91, 0x94, "Advanced Real Time Simple", 1},
                       {0xF0, 0xF5, "Advanced Simple", 0}};
        for (const auto& range : kRanges) {
            if (ui8Indication >= range.ui8First && ui8Indication <= range.ui8Last) {
                *pstrProfile = range.pszProfile;
                *pstrLevel = std::to_string(range.ui32FirstLevel + ui8Indication - range.ui8First);
                return true;
            }
        }
        // The levels that came later, numbered out of the ranges.
        static const struct {
            uint8_t ui8Indication;
            const char* pszProfile;
            const char* pszLevel;
        } kSingles[] = {{0x04, "Simple", "4a"}, {0x05, "Simple", "5"},
                        {0x06, "Simple", "6"},  {0x08, "Simple", "0"},
                        {0x09, "Simple", "0b"}, {0xF7, "Advanced Simple", "3b"}};
        for (const auto& single : kSingles) {
            if (ui8Indication == single.ui8Indication) {
                *pstrProfile = single.pszProfile;
                *pstrLevel = single.pszLevel;
                return true;
            }
        }
        char acText[32];
        // An unlisted indication still counts as found: it is shown as a number and the level is
        // left alone. The first start code thus decides, and later ones are not looked at.
        snprintf(acText, sizeof(acText), "indication 0x%02x", ui8Indication);
        *pstrProfile = acText;
        return true;
    }
    return false;
}

// MPEG-2 video: the profile is in the object type (ISO/IEC 14496-1).
const char* Mpeg2VideoProfile(uint8_t ui8Object)
{
    static const char* const kProfiles[] = {"Simple", "Main", "SNR Scalable", "Spatially Scalable",
                                            "High",   "4:2:2"};
    // The range test guards the index: 0x61 gives entry 1, "Main", while 0x6A (MPEG-1) gives null.
    return ui8Object >= 0x60 && ui8Object <= 0x65 ? kProfiles[ui8Object - 0x60] : nullptr;
}

}  // namespace

// Expects a newly constructed description. Fields the track says nothing about are not reset, so a
// reused one could keep an earlier track's profile or configuration flag. After an error it may be
// partly filled.
MP4Err DescribeCodec(CMp4Track* pTrack, CodecDescription* pDescription)
{
    CodecDescription& d = *pDescription;
    MP4_RETURN_IF_FAILED(GetCodecOrUnknown(pTrack, &d.iCodec));
    MP4Err err = pTrack->GetSampleDescriptionType(1, &d.ui32Entry);
    if (err != MP4ErrNone && err != MP4ErrNotAvailable) {
        return err;
    }
    // Tracks whose entry carries no decoder configuration (hint tracks, AMR
    // without its specific box) simply show none.
    uint32_t ui32Size = 0;
    if (pTrack->GetDecoderConfigSize(1, &ui32Size) == MP4ErrNone) {
        d.config.resize(ui32Size);
        uint32_t ui32Got = 0;
        // A configuration of zero bytes skips the read but still counts as present: bConfig is
        // true and config empty.
        if (ui32Size == 0 ||
            pTrack->GetDecoderConfig(1, ui32Size, &ui32Got, d.config.data()) == MP4ErrNone) {
            // Cut to the bytes delivered, so that the parsers' size tests do not count unfilled
            // ones.
            d.config.resize(ui32Size == 0 ? 0 : ui32Got);
            d.bConfig = true;
        } else {
            d.config.clear();
        }
    }
    // The zeros matter: the MPEG audio and video cases read ui8Object without asking bObject, and
    // 0 selects "mpeg1-audio" and "mpeg2video" there.
    uint8_t ui8Object = 0, ui8Stream = 0;
    uint32_t ui32Buffer = 0, ui32Max = 0, ui32Average = 0;
    const bool bObject = pTrack->GetEsConfig(1, &ui8Object, &ui8Stream, &ui32Buffer, &ui32Max,
                                             &ui32Average) == MP4ErrNone;

    switch (d.iCodec) {
        case MP4CodecMpeg12Audio: {
            MpegAudioFrame frame;
            if (ReadMpegAudioFrame(FirstSample(pTrack), &frame)) {
                // The empty first entry lets the layer number serve as the index.
                static const char* const kNames[] = {"", "mp1", "mp2", "mp3"};
                d.strName = kNames[frame.ui32Layer];
                d.strProfile = std::string(frame.ui32Version == 25  ? "MPEG-2.5"
                                           : frame.ui32Version == 2 ? "MPEG-2"
                                                                    : "MPEG-1") +
                               " Layer " + std::to_string(frame.ui32Layer);
                d.ui16StreamChannels = frame.ui16Channels;
                d.ui32StreamSampleRate = frame.ui32SampleRate;
            } else {
                // Without a frame header the layer is unknown, so the name goes no further than
                // the MPEG version.
                d.strName = ui8Object == 0x69 ? "mpeg2-audio" : "mpeg1-audio";
            }
            return MP4ErrNone;
        }
        case MP4CodecMpeg12Video:
            d.strName = ui8Object == 0x6A ? "mpeg1video" : "mpeg2video";
            if (Mpeg2VideoProfile(ui8Object) != nullptr) {
                d.strProfile = Mpeg2VideoProfile(ui8Object);
            }
            return MP4ErrNone;
        case MP4CodecMpeg4Audio:
            d.strName = CodecName(d.iCodec);
            d.strProfile = AacProfile(d.config);
            return MP4ErrNone;
        case MP4CodecMpeg4Visual:
            d.strName = CodecName(d.iCodec);
            (void)VisualProfileAndLevel(d.config, &d.strProfile, &d.strLevel);
            return MP4ErrNone;
        case MP4CodecH264:
        case MP4CodecHevc:
            d.strName = CodecName(d.iCodec);
            (void)NalProfileAndLevel(d.iCodec, d.config, &d.strProfile, &d.strLevel);
            return MP4ErrNone;
        case MP4CodecH263:
            // "d263": vendor, decoder version, level, profile.
            d.strName = CodecName(d.iCodec);
            // Profile 0 is the baseline of ITU-T H.263 Annex X.
            if (d.config.size() >= 7) {
                // The vendor fills bytes 0 to 3 and the version byte 4, so the level is at 5 and
                // the profile at 6.
                d.strProfile =
                    d.config[6] == 0 ? "Baseline" : "profile " + std::to_string(d.config[6]);
                d.strLevel = std::to_string(d.config[5]);
            }
            return MP4ErrNone;
        case MP4CodecAmrNarrowband:
        case MP4CodecAmrWideband:
        case MP4CodecMpeg4Systems:
            d.strName = CodecName(d.iCodec);
            return MP4ErrNone;
        // Leaves the switch instead of returning, to be named below. A codec value without a case
        // would get there too.
        case MP4CodecUnknown:
            break;
    }
    // A codec the library does not model: by its object type when an
    // MPEG-4 entry carries one, else by its entry's code.
    const char* pszObject = bObject ? OtherObjectTypeName(ui8Object) : nullptr;
    if (pszObject != nullptr) {
        d.strName = pszObject;
    } else if (bObject) {
        char acName[32];
        // Keeps the number visible: an "mp4a" entry with object type 0xC0 becomes "mp4a 0xc0".
        snprintf(acName, sizeof(acName), "%s 0x%02x", FourCCText(d.ui32Entry).c_str(), ui8Object);
        d.strName = acName;
    } else {
        // An entry code of 0 means no sample description, so there is no code to spell out.
        d.strName = d.ui32Entry == 0 ? CodecName(MP4CodecUnknown) : FourCCText(d.ui32Entry);
    }
    return MP4ErrNone;
}
