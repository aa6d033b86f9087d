// The commands that only read: dump, info, samples, extract.
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "CodecDescription.h"
#include "Commands.h"
#include "ToolCommon.h"
#include "file/Mp4FileImpl.h"

namespace {

// What info shows of one track. Fields that do not apply to the track's
// media stay unset and are left out.
struct TrackInfo {
    uint32_t ui32Index = 0;
    uint32_t ui32TrackId = 0;
    MP4TrackType iType = MP4TrackTypeUnknown;
    CodecDescription codec;
    uint32_t ui32TimeScale = 0;
    // In the movie time scale ("tkhd"), and in the media time scale
    // ("mdhd").
    uint64_t ui64Duration = 0;
    uint64_t ui64MediaDuration = 0;
    uint32_t ui32SampleCount = 0;
    uint64_t ui64Bytes = 0;
    // Samples whose bytes lie past the end of a cut-off file.
    uint32_t ui32Missing = 0;
    std::string strLanguage;
    bool bVideoSize = false;
    uint16_t ui16Width = 0;
    uint16_t ui16Height = 0;
    bool bAudio = false;
    uint16_t ui16Channels = 0;
    uint32_t ui32SampleRate = 0;
    // For a codec the library does not model, the box that configures it.
    uint32_t ui32ConfigBox = 0;
};

// The caller must make sure that four bytes are there. Each byte is widened to unsigned before the
// shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t ReadBe32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Tells a plausible box type from binary data: all four bytes must be ASCII from space to "~".
// Space counts, as codes such as "sdp " are padded with it.
bool IsPrintableCode(uint32_t ui32Code)
{
    for (int iShift = 24; iShift >= 0; iShift -= 8) {
        uint8_t c = uint8_t(ui32Code >> iShift);
        if (c < 0x20 || c >= 0x7F) {
            return false;
        }
    }
    return true;
}

// Whether the bytes from an offset on are boxes (32-bit sizes, readable
// types) that end exactly with the entry.
bool BoxesFrom(const std::vector<uint8_t>& entry, size_t offset)
{
    // At least one whole box header must fit, so an entry that ends right at the offset does not
    // count as having children. A true result therefore promises the caller a first box to read.
    if (offset + 8 > entry.size()) {
        return false;
    }
    // Hops from box to box by their sizes. In an entry of 106 bytes, offset 86 with a box of size
    // 20 leads to 106, the exact end, and is accepted; a size of 16 leads to 102, where no header
    // fits, and the check after the loop refuses it.
    while (offset + 8 <= entry.size()) {
        uint32_t ui32Size = ReadBe32(&entry[offset]);
        // A size below 8 cannot cover its own header, and a size of 0 would keep the loop in place
        // forever. The size is compared with the bytes left, not added to the offset first, so a
        // huge value cannot wrap around.
        if (ui32Size < 8 || ui32Size > entry.size() - offset ||
            !IsPrintableCode(ReadBe32(&entry[offset + 4]))) {
            return false;
        }
        offset += ui32Size;
    }
    return offset == entry.size();
}

// The first child box of a sample description whose codec the library does
// not model: where the children start depends on the kind of entry, so the
// places that the entries of every kind give are tried in turn (visual,
// audio with its QuickTime versions, timed text, an entry of the common part
// only). That first child is the one that configures the codec ("av1C",
// "dOps", "dac3", "vpcC", ...).
bool FindConfigurationBox(const std::vector<uint8_t>& entry, uint32_t* pui32Type,
                          std::vector<uint8_t>* pPayload)
{
    // Each sum is the 8-byte box header, the 8 bytes common to all sample entries, then the fields
    // of one kind: 86, 36, 52, 72, 46 and 16 bytes. The first offset from which the rest parses as
    // boxes wins, so the order matters if more than one would fit.
    static const size_t kChildOffsets[] = {8 + 8 + 70,      8 + 8 + 20, 8 + 8 + 20 + 16,
                                           8 + 8 + 20 + 36, 8 + 8 + 30, 8 + 8};
    for (size_t offset : kChildOffsets) {
        if (BoxesFrom(entry, offset)) {
            uint32_t ui32Size = ReadBe32(&entry[offset]);
            *pui32Type = ReadBe32(&entry[offset + 4]);
            // BoxesFrom has checked that this box has a size of at least 8 and ends inside the
            // entry, so both iterators are in range. The payload leaves out the 8 header bytes: a
            // box of size 20 gives 12 bytes.
            pPayload->assign(entry.begin() + std::ptrdiff_t(offset + 8),
                             entry.begin() + std::ptrdiff_t(offset + ui32Size));
            return true;
        }
    }
    return false;
}

// For a codec the library does not model, what its sample entry says: the
// configuration box (unless an MPEG-4 entry has its own configuration), the
// picture size of a visual entry or the channels and rate of a sound entry
// (versions 0 and 1; version 2 keeps them elsewhere).
MP4Err CollectUnmodelledEntry(CMp4Track* pTrack, TrackInfo* pInfo)
{
    if (pInfo->codec.iCodec != MP4CodecUnknown || pInfo->codec.ui32Entry == 0) {
        return MP4ErrNone;
    }
    std::vector<uint8_t> entry;
    uint32_t ui32Size = 0;
    MP4Err err = pTrack->GetSampleDescription(1, 0, &ui32Size, nullptr);
    if (err != MP4ErrBufferTooSmall) {
        return err;
    }
    entry.resize(ui32Size);
    MP4_RETURN_IF_FAILED(pTrack->GetSampleDescription(1, ui32Size, &ui32Size, entry.data()));
    std::vector<uint8_t> payload;
    if (pInfo->codec.config.empty() &&
        FindConfigurationBox(entry, &pInfo->ui32ConfigBox, &payload)) {
        pInfo->codec.config = payload;
        pInfo->codec.bConfig = true;
    }
    auto Be16At = [&](size_t at) { return uint16_t(entry[at] << 8 | entry[at + 1]); };
    // The header, 6 reserved bytes and the data reference index, then the
    // entry's own fields.
    if (pInfo->iType == MP4TrackTypeVideo && !pInfo->bVideoSize && entry.size() >= 8 + 78) {
        pInfo->ui16Width = Be16At(32);
        pInfo->ui16Height = Be16At(34);
        pInfo->bVideoSize = pInfo->ui16Width != 0 && pInfo->ui16Height != 0;
    }
    if (pInfo->iType == MP4TrackTypeAudio && !pInfo->bAudio && entry.size() >= 8 + 28 &&
        Be16At(16) < 2) {
        pInfo->ui16Channels = Be16At(24);
        pInfo->ui32SampleRate = Be16At(32);
        pInfo->bAudio = pInfo->ui16Channels != 0 && pInfo->ui32SampleRate != 0;
    }
    return MP4ErrNone;
}

// The media header's language: three letters (ISO 639-2), or for a
// QuickTime file a Macintosh language code (FFmpeg reads 0 as English).
std::string LanguageText(uint16_t ui16Code)
{
    if (ui16Code >= 0x400 && ui16Code != 0x7FFF) {
        std::string strText;
        for (int iShift = 10; iShift >= 0; iShift -= 5) {
            uint32_t ui32Letter = (ui16Code >> iShift) & 0x1F;
            if (ui32Letter == 0 || ui32Letter > 26) {
                return "und";
            }
            strText += char(0x60 + ui32Letter);
        }
        return strText;
    }
    static const char* const kMacintosh[] = {"eng", "fra", "deu", "ita", "nld", "swe", "spa",
                                             "dan", "por", "nor", "heb", "jpn", "ara", "fin",
                                             "ell", "isl", "mlt", "tur", "hrv", "zho", "urd"};
    return ui16Code < sizeof(kMacintosh) / sizeof(kMacintosh[0]) ? kMacintosh[ui16Code] : "und";
}

// d in time scale "from" as a count in time scale "to", rounded, without
// overflowing 64 bits for any real duration; 0 for a time scale of 0.
uint64_t Rescaled(uint64_t ui64Value, uint64_t ui64From, uint64_t ui64To)
{
    if (ui64From == 0) {
        return 0;
    }
    return ui64Value / ui64From * ui64To +
           (ui64Value % ui64From * ui64To + ui64From / 2) / ui64From;
}

// Thousandths as text: "1.000", "0.988".
std::string Thousandths(uint64_t ui64Value)
{
    char acText[32];
    snprintf(acText, sizeof(acText), "%llu.%03llu",
             static_cast<unsigned long long>(ui64Value / 1000),
             static_cast<unsigned long long>(ui64Value % 1000));
    return acText;
}

// The duration in milliseconds, the bit rate in bits per second and the
// frame rate in frames per 1000 seconds, all rounded; 0 where the time
// scale or the media duration does not say.
uint64_t DurationMilliseconds(uint64_t ui64Duration, uint32_t ui32TimeScale)
{
    return Rescaled(ui64Duration, ui32TimeScale, 1000);
}

uint64_t BitRate(const TrackInfo& t)
{
    return t.ui64MediaDuration == 0
               ? 0
               : Rescaled(t.ui64Bytes * 8, t.ui64MediaDuration, t.ui32TimeScale);
}

uint64_t MilliFrameRate(const TrackInfo& t)
{
    return t.ui64MediaDuration == 0
               ? 0
               : Rescaled(uint64_t(t.ui32SampleCount) * 1000, t.ui64MediaDuration, t.ui32TimeScale);
}

// "25", "29.97", "23.976".
std::string RateText(uint64_t ui64Milli)
{
    std::string strText = Thousandths(ui64Milli);
    while (strText.back() == '0') {
        strText.pop_back();
    }
    if (strText.back() == '.') {
        strText.pop_back();
    }
    return strText;
}

MP4Err CollectTrack(ReadFile* pFile, uint32_t ui32Index, TrackInfo* pInfo)
{
    ReadTrack track(pFile);
    MP4_RETURN_IF_FAILED(track.Open(ui32Index));
    pInfo->ui32Index = ui32Index;
    MP4_RETURN_IF_FAILED(track->GetTrackId(&pInfo->ui32TrackId));
    MP4_RETURN_IF_FAILED(track->GetMediaType(&pInfo->iType));
    MP4_RETURN_IF_FAILED(DescribeCodec(track.Get(), &pInfo->codec));
    MP4_RETURN_IF_FAILED(track->GetTimeScale(&pInfo->ui32TimeScale));
    MP4_RETURN_IF_FAILED(track->GetDuration(&pInfo->ui64Duration));
    MP4_RETURN_IF_FAILED(track->GetMediaDuration(&pInfo->ui64MediaDuration));
    MP4_RETURN_IF_FAILED(track->GetSampleCount(&pInfo->ui32SampleCount));
    uint64_t ui64Created = 0, ui64Modified = 0;
    uint16_t ui16Language = 0;
    MP4_RETURN_IF_FAILED(track->GetMediaHeader(&ui64Created, &ui64Modified, &ui16Language));
    pInfo->strLanguage = LanguageText(ui16Language);
    for (uint32_t n = 1; n <= pInfo->ui32SampleCount; ++n) {
        uint32_t ui32Size = 0;
        bool bInFile = false;
        MP4_RETURN_IF_FAILED(track->GetSampleSize(n, &ui32Size));
        MP4_RETURN_IF_FAILED(IsSampleInFile(track.Get(), n, &bInFile));
        pInfo->ui64Bytes += ui32Size;
        pInfo->ui32Missing += bInFile ? 0 : 1;
    }
    if (pInfo->iType == MP4TrackTypeVideo) {
        pInfo->bVideoSize =
            track->GetVideoSize(&pInfo->ui16Width, &pInfo->ui16Height) == MP4ErrNone;
    }
    if (pInfo->iType == MP4TrackTypeAudio) {
        pInfo->bAudio = track->GetChannelCount(&pInfo->ui16Channels) == MP4ErrNone &&
                        track->GetSampleRate(&pInfo->ui32SampleRate) == MP4ErrNone;
        // MPEG audio entries hold template values; the stream tells.
        if (pInfo->codec.ui32StreamSampleRate != 0) {
            pInfo->bAudio = true;
            pInfo->ui16Channels = pInfo->codec.ui16StreamChannels;
            pInfo->ui32SampleRate = pInfo->codec.ui32StreamSampleRate;
        }
    }
    return CollectUnmodelledEntry(track.Get(), pInfo);
}

std::string ProfileText(const CodecDescription& codec)
{
    if (codec.strProfile.empty()) {
        return "-";
    }
    return codec.strLevel.empty() ? codec.strProfile : codec.strProfile + " " + codec.strLevel;
}

void PrintInfoText(const std::string& strFile, const nlohmann::json& movie,
                   const std::vector<TrackInfo>& tracks)
{
    printf("file: %s\n", strFile.c_str());
    printf("type: %s, major brand %s, minor version %u\n",
           movie["fileType"].get<std::string>().c_str(),
           movie["majorBrand"].get<std::string>().c_str(), movie["minorVersion"].get<unsigned>());
    const uint64_t ui64Duration = movie["duration"].get<uint64_t>();
    const uint32_t ui32TimeScale = movie["timeScale"].get<uint32_t>();
    printf("movie: time scale %u, duration %llu (%s s)\n", ui32TimeScale,
           static_cast<unsigned long long>(ui64Duration),
           Thousandths(DurationMilliseconds(ui64Duration, ui32TimeScale)).c_str());
    printf("tracks: %zu\n", tracks.size());
    // Durations in seconds; the time scale is the media's, for the times
    // that "samples" prints.
    printf("%-5s %-5s %-7s %-13s %-9s %-10s %-7s %-10s %-9s %-8s %-18s %-20s %s\n", "track", "id",
           "type", "codec", "timescale", "duration", "samples", "bitrate", "fps", "language",
           "format", "profile", "config");
    for (const TrackInfo& t : tracks) {
        char acFormat[64] = "-";
        if (t.bVideoSize) {
            snprintf(acFormat, sizeof(acFormat), "%ux%u", t.ui16Width, t.ui16Height);
        } else if (t.bAudio) {
            snprintf(acFormat, sizeof(acFormat), "%u ch, %u Hz", t.ui16Channels, t.ui32SampleRate);
        }
        std::string strConfig =
            t.codec.bConfig && !t.codec.config.empty()
                ? HexText(t.codec.config.data(), uint32_t(t.codec.config.size()))
                : "-";
        if (t.ui32ConfigBox != 0) {
            strConfig = FourCCText(t.ui32ConfigBox) + " " + strConfig;
        }
        const uint64_t ui64Bits = BitRate(t);
        const std::string strBitRate =
            ui64Bits == 0 ? "-" : std::to_string((ui64Bits + 500) / 1000) + " kb/s";
        const uint64_t ui64Fps = MilliFrameRate(t);
        const std::string strFps =
            t.iType == MP4TrackTypeVideo && ui64Fps != 0 ? RateText(ui64Fps) : "-";
        printf("%-5u %-5u %-7s %-13s %-9u %-10s %-7u %-10s %-9s %-8s %-18s %-20s %s\n", t.ui32Index,
               t.ui32TrackId, MediaTypeName(t.iType), t.codec.strName.c_str(), t.ui32TimeScale,
               (Thousandths(DurationMilliseconds(t.ui64Duration, ui32TimeScale)) + " s").c_str(),
               t.ui32SampleCount, strBitRate.c_str(), strFps.c_str(), t.strLanguage.c_str(),
               acFormat, ProfileText(t.codec).c_str(), strConfig.c_str());
    }
    for (const TrackInfo& t : tracks) {
        if (t.ui32Missing > 0) {
            printf("cut off: track %u: %u of %u samples lie past the end of the file\n",
                   t.ui32Index, t.ui32Missing, t.ui32SampleCount);
        }
    }
}

}  // namespace

int RunDump(const std::string& strFile, int iDebugLevel, bool bAllEntries)
{
    ReadFile file;
    MP4Err err = file.Open(strFile, iDebugLevel);
    if (err == MP4ErrNone) {
        if (bAllEntries) {
            file.Impl()->SetDumpEntryLimit(0);
        }
        err = file.File()->Dump();
    }
    return err == MP4ErrNone ? kExitOk : Fail(strFile, err, file.Cause(err));
}

int RunInfo(const std::string& strFile, bool bJson)
{
    ReadFile file;
    MP4_RETURN_IF_FAILED_ON(file.Open(strFile), file);
    nlohmann::json movie;
    MP4FileType iFileType = MP4FileTypeMp4;
    uint32_t ui32Brand = 0, ui32Minor = 0, ui32TimeScale = 0, ui32TrackCount = 0;
    uint64_t ui64Duration = 0;
    MP4_RETURN_IF_FAILED_ON(file.File()->GetFileType(&iFileType), file);
    MP4_RETURN_IF_FAILED_ON(file.Impl()->GetMajorBrand(&ui32Brand, &ui32Minor), file);
    MP4_RETURN_IF_FAILED_ON(file.File()->GetTimeScale(&ui32TimeScale), file);
    bool bFragmented = false;
    MP4_RETURN_IF_FAILED_ON(GetMovieDuration(file.Impl(), &ui64Duration, &bFragmented), file);
    MP4_RETURN_IF_FAILED_ON(file.File()->GetTrackCount(&ui32TrackCount), file);
    movie["file"] = strFile;
    movie["fileType"] = iFileType == MP4FileType3gp ? "3gp" : "mp4";
    movie["majorBrand"] = FourCCText(ui32Brand);
    movie["minorVersion"] = ui32Minor;
    movie["timeScale"] = ui32TimeScale;
    std::vector<TrackInfo> tracks(ui32TrackCount);
    for (uint32_t i = 0; i < ui32TrackCount; ++i) {
        MP4_RETURN_IF_FAILED_ON(CollectTrack(&file, i + 1, &tracks[i]), file);
        // A fragmented movie lasts as long as its longest track.
        if (bFragmented && tracks[i].ui64Duration > ui64Duration) {
            ui64Duration = tracks[i].ui64Duration;
        }
    }
    movie["duration"] = ui64Duration;
    if (!bJson) {
        PrintInfoText(strFile, movie, tracks);
        return kExitOk;
    }
    movie["durationSeconds"] = double(DurationMilliseconds(ui64Duration, ui32TimeScale)) / 1000;
    movie["tracks"] = nlohmann::json::array();
    uint32_t ui32Missing = 0;
    for (const TrackInfo& t : tracks) {
        nlohmann::json track;
        track["index"] = t.ui32Index;
        track["id"] = t.ui32TrackId;
        track["mediaType"] = MediaTypeName(t.iType);
        track["codec"] = t.codec.strName;
        if (t.codec.ui32Entry != 0) {
            track["sampleEntry"] = FourCCText(t.codec.ui32Entry);
        }
        // "duration" is in the movie time scale, "mediaDuration" in the
        // track's own ("timeScale").
        track["timeScale"] = t.ui32TimeScale;
        track["duration"] = t.ui64Duration;
        track["durationSeconds"] =
            double(DurationMilliseconds(t.ui64Duration, ui32TimeScale)) / 1000;
        track["mediaDuration"] = t.ui64MediaDuration;
        track["mediaDurationSeconds"] =
            double(DurationMilliseconds(t.ui64MediaDuration, t.ui32TimeScale)) / 1000;
        track["sampleCount"] = t.ui32SampleCount;
        track["bytes"] = t.ui64Bytes;
        if (BitRate(t) != 0) {
            track["bitRate"] = BitRate(t);
        }
        if (t.iType == MP4TrackTypeVideo && MilliFrameRate(t) != 0) {
            track["frameRate"] = double(MilliFrameRate(t)) / 1000;
        }
        track["language"] = t.strLanguage;
        if (t.bVideoSize) {
            track["width"] = t.ui16Width;
            track["height"] = t.ui16Height;
        }
        if (t.bAudio) {
            track["channels"] = t.ui16Channels;
            track["sampleRate"] = t.ui32SampleRate;
        }
        if (!t.codec.strProfile.empty()) {
            track["profile"] = t.codec.strProfile;
        }
        if (!t.codec.strLevel.empty()) {
            track["level"] = t.codec.strLevel;
        }
        if (t.codec.bConfig) {
            track["decoderConfig"] =
                HexText(t.codec.config.data(), uint32_t(t.codec.config.size()));
        }
        if (t.ui32ConfigBox != 0) {
            track["configBox"] = FourCCText(t.ui32ConfigBox);
        }
        track["missingSamples"] = t.ui32Missing;
        ui32Missing += t.ui32Missing;
        movie["tracks"].push_back(track);
    }
    movie["cutOff"] = ui32Missing > 0;
    printf("%s\n", movie.dump(2).c_str());
    return kExitOk;
}

int RunSamples(const std::string& strFile, uint32_t ui32Track)
{
    ReadFile file;
    MP4_RETURN_IF_FAILED_ON(file.Open(strFile), file);
    uint32_t ui32TrackCount = 0;
    MP4_RETURN_IF_FAILED_ON(file.File()->GetTrackCount(&ui32TrackCount), file);
    // Track 0 stands for all tracks, so only a track asked for by number has to exist.
    if (ui32Track != 0) {
        MP4_RETURN_IF_NOT_OK(file.RequireTrack(ui32Track));
    }
    uint32_t ui32First = ui32Track == 0 ? 1 : ui32Track;
    // With three tracks, 0 gives the range 1 to 3 and 2 gives 2 to 2. A movie without tracks gives
    // 1 to 0, so only the heading is printed.
    uint32_t ui32Last = ui32Track == 0 ? ui32TrackCount : ui32Track;
    printf("# track\tsample\tsize\tdecode_time\tcomposition_time\tsync\n");
    for (uint32_t ui32Index = ui32First; ui32Index <= ui32Last; ++ui32Index) {
        ReadTrack track(&file);
        MP4_RETURN_IF_FAILED_ON(track.Open(ui32Index), file);
        // Opened once per track, outside the sample loop, and then asked about each sample in
        // rising order.
        SyncFlags sync;
        MP4_RETURN_IF_FAILED_ON(sync.Open(track.Get()), file);
        uint32_t ui32Count = 0;
        MP4_RETURN_IF_FAILED_ON(track->GetSampleCount(&ui32Count), file);
        uint32_t ui32Missing = 0;
        for (uint32_t ui32Sample = 1; ui32Sample <= ui32Count; ++ui32Sample) {
            bool bInFile = false;
            MP4_RETURN_IF_FAILED_ON(IsSampleInFile(track.Get(), ui32Sample, &bInFile), file);
            // Left-out samples keep their numbers: if sample 5 is not in the file, the rows go
            // from 4 to 6, and the numbers printed still fit extract.
            if (!bInFile) {
                ++ui32Missing;
                continue;
            }
            uint32_t ui32Size = 0;
            uint64_t ui64Decode = 0, ui64Composition = 0;
            bool bSync = false;
            MP4_RETURN_IF_FAILED_ON(track->GetSampleSize(ui32Sample, &ui32Size), file);
            MP4_RETURN_IF_FAILED_ON(track->GetSampleDecodeTime(ui32Sample, &ui64Decode), file);
            MP4_RETURN_IF_FAILED_ON(track->GetSampleCompositionTime(ui32Sample, &ui64Composition),
                                    file);
            MP4_RETURN_IF_FAILED_ON(sync.IsSync(ui32Sample, &bSync), file);
            printf("%u\t%u\t%u\t%llu\t%llu\t%d\n", ui32Index, ui32Sample, ui32Size,
                   static_cast<unsigned long long>(ui64Decode),
                   static_cast<unsigned long long>(ui64Composition), bSync ? 1 : 0);
        }
        // Comes once per track, after its rows, when the number left out is final.
        ReportMissingSamples(strFile, ui32Index, ui32Missing, ui32Count);
    }
    return kExitOk;
}

int RunExtract(const std::string& strFile, uint32_t ui32Track, uint32_t ui32Sample,
               const std::string& strOut)
{
    OutputFile output;
    MP4_RETURN_IF_NOT_OK(RefuseOutputOverInputs(strOut, {strFile}));
    ReadFile file;
    MP4_RETURN_IF_FAILED_ON(file.Open(strFile), file);
    MP4_RETURN_IF_NOT_OK(file.RequireTrack(ui32Track));
    ReadTrack track(&file);
    MP4_RETURN_IF_FAILED_ON(track.Open(ui32Track), file);
    uint32_t ui32Count = 0;
    MP4_RETURN_IF_FAILED_ON(track->GetSampleCount(&ui32Count), file);
    MP4_RETURN_IF_NOT_OK(file.RequireSample(ui32Track, ui32Sample, ui32Count));
    MP4_RETURN_IF_NOT_OK(output.Prepare(strOut, {strFile}, true));
    if (output.OpenStream() == nullptr) {
        return kExitFailure;
    }
    uint32_t ui32First = ui32Sample == 0 ? 1 : ui32Sample;
    uint32_t ui32Last = ui32Sample == 0 ? ui32Count : ui32Sample;
    std::vector<uint8_t> buffer;
    // Of all samples, those past the end of a cut-off file are left out and
    // counted; one sample asked for that is not there is a failure.
    uint32_t ui32Missing = 0;
    for (uint32_t n = ui32First; n <= ui32Last; ++n) {
        bool bInFile = false;
        MP4_RETURN_IF_FAILED_ON(IsSampleInFile(track.Get(), n, &bInFile), file);
        if (!bInFile && ui32Sample == 0) {
            ++ui32Missing;
            continue;
        }
        // What reading it answers, with why.
        if (!bInFile) {
            return Fail(file.Path(), MP4ErrFileIo,
                        "sample " + std::to_string(n) + " lies past the end of the file (cut off)");
        }
        uint32_t ui32Size = 0;
        MP4_RETURN_IF_FAILED_ON(track->GetSampleSize(n, &ui32Size), file);
        if (buffer.size() < ui32Size) {
            buffer.resize(ui32Size);
        }
        uint32_t ui32Got = 0;
        MP4_RETURN_IF_FAILED_ON(track->ReadSample(n, ui32Size, &ui32Got, buffer.data()), file);
        // Closing reports why a write failed.
        if (!output.Write(buffer.data(), ui32Got)) {
            break;
        }
    }
    int iStatus = output.CloseStream();
    if (iStatus == kExitOk) {
        ReportMissingSamples(strFile, ui32Track, ui32Missing, ui32Count);
    }
    return iStatus;
}
