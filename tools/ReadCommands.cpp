// The commands that only read: dump, info, samples, extract.
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "Commands.h"
#include "ToolCommon.h"
#include "file/Mp4FileImpl.h"

namespace {

// What info shows of one track. Fields that do not apply to the track's
// media stay unset and are left out.
struct TrackInfo {
    // Counted from 1, as the library numbers tracks; RunInfo passes its loop index plus one.
    uint32_t ui32Index = 0;
    uint32_t ui32TrackId = 0;
    MP4TrackType iType = MP4TrackTypeUnknown;
    MP4CodecType iCodec = MP4CodecUnknown;
    uint32_t ui32TimeScale = 0;
    uint64_t ui64Duration = 0;
    uint32_t ui32SampleCount = 0;
    // Guards the two sizes below: set only when the track is video and the library could give its
    // size. Readers test this flag, not the sizes for 0.
    bool bVideoSize = false;
    uint16_t ui16Width = 0;
    uint16_t ui16Height = 0;
    // Set only when both the channel count and the sample rate could be read, so neither is shown
    // without the other.
    bool bAudio = false;
    uint16_t ui16Channels = 0;
    uint32_t ui32SampleRate = 0;
    // Kept apart from config being empty: a configuration of zero bytes still sets it. JSON then
    // has the key, while the text table shows "-".
    bool bConfig = false;
    std::vector<uint8_t> config;
    // The four-character code of the first sample description, and for a
    // codec the library does not model, the box that configures it.
    uint32_t ui32Entry = 0;
    // 0 means no such box was found. A found box cannot have type 0, because BoxesFrom accepts
    // printable types only.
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

// The sample entry's code and, for a codec the library does not model, its
// configuration box: the tool names such codecs by their code.
MP4Err CollectEntry(CMp4Track* pTrack, TrackInfo* pInfo)
{
    MP4Err err = pTrack->GetSampleDescriptionType(1, &pInfo->ui32Entry);
    // A track without a sample description is not an error: ui32Entry stays 0 and CodecText falls
    // back to the library's name.
    if (err == MP4ErrNotAvailable) {
        return MP4ErrNone;
    }
    MP4_RETURN_IF_FAILED(err);
    // Relies on CollectTrack having set iCodec before the call. For a codec the library knows, the
    // configuration already read must stay as it is.
    if (pInfo->iCodec != MP4CodecUnknown) {
        return MP4ErrNone;
    }
    std::vector<uint8_t> entry;
    uint32_t ui32Size = 0;
    // Asks for the size with no buffer, so "too small" is the expected answer here. Any other
    // result ends the function and is passed on as it is.
    err = pTrack->GetSampleDescription(1, 0, &ui32Size, nullptr);
    if (err != MP4ErrBufferTooSmall) {
        return err;
    }
    entry.resize(ui32Size);
    MP4_RETURN_IF_FAILED(pTrack->GetSampleDescription(1, ui32Size, &ui32Size, entry.data()));
    std::vector<uint8_t> payload;
    // Finding no child box is no failure: the track is then shown by its code alone, and config
    // keeps what it had.
    if (FindConfigurationBox(entry, &pInfo->ui32ConfigBox, &payload)) {
        pInfo->config = payload;
        pInfo->bConfig = true;
    }
    return MP4ErrNone;
}

// The codec as the tool names it: the library's name, or the sample entry's
// code for a codec it does not model.
std::string CodecText(const TrackInfo& t)
{
    if (t.iCodec != MP4CodecUnknown || t.ui32Entry == 0) {
        return CodecName(t.iCodec);
    }
    return FourCCText(t.ui32Entry);
}

// Fills one TrackInfo through a track opened just for this call. The basic properties must all be
// readable, or the whole info command fails; size, audio format and configuration are optional and
// only leave their flags unset.
MP4Err CollectTrack(ReadFile* pFile, uint32_t ui32Index, TrackInfo* pInfo)
{
    ReadTrack track(pFile);
    MP4_RETURN_IF_FAILED(track.Open(ui32Index));
    pInfo->ui32Index = ui32Index;
    MP4_RETURN_IF_FAILED(track->GetTrackId(&pInfo->ui32TrackId));
    MP4_RETURN_IF_FAILED(track->GetMediaType(&pInfo->iType));
    MP4_RETURN_IF_FAILED(GetCodecOrUnknown(track.Get(), &pInfo->iCodec));
    MP4_RETURN_IF_FAILED(track->GetTimeScale(&pInfo->ui32TimeScale));
    MP4_RETURN_IF_FAILED(track->GetDuration(&pInfo->ui64Duration));
    MP4_RETURN_IF_FAILED(track->GetSampleCount(&pInfo->ui32SampleCount));
    if (pInfo->iType == MP4TrackTypeVideo) {
        // Asked of video tracks only. A failure is not passed on, so one track without a size does
        // not stop the listing of the others.
        pInfo->bVideoSize =
            track->GetVideoSize(&pInfo->ui16Width, &pInfo->ui16Height) == MP4ErrNone;
    }
    if (pInfo->iType == MP4TrackTypeAudio) {
        pInfo->bAudio = track->GetChannelCount(&pInfo->ui16Channels) == MP4ErrNone &&
                        track->GetSampleRate(&pInfo->ui32SampleRate) == MP4ErrNone;
    }
    // Tracks whose entry carries no decoder configuration (hint tracks, AMR
    // without its specific box) simply show none.
    uint32_t ui32Size = 0;
    if (track->GetDecoderConfigSize(1, &ui32Size) == MP4ErrNone) {
        pInfo->config.resize(ui32Size);
        uint32_t ui32Got = 0;
        if (ui32Size == 0 ||
            track->GetDecoderConfig(1, ui32Size, &ui32Got, pInfo->config.data()) == MP4ErrNone) {
            // Trimmed to the bytes really delivered, which may differ from the size announced.
            pInfo->config.resize(ui32Size == 0 ? 0 : ui32Got);
            pInfo->bConfig = true;
        }
    }
    // Has to come last: it looks at iCodec, and for an unknown codec it may replace the
    // configuration collected above.
    return CollectEntry(track.Get(), pInfo);
}

// The profile and level of an H.264 or HEVC track, by the names and numbers
// of the standards (High, 4.1; Main, 3.1), from its configuration record;
// false for other codecs and records too short to say.
bool ProfileAndLevel(const TrackInfo& t, std::string* pstrProfile, std::string* pstrLevel)
{
    const std::vector<uint8_t>& record = t.config;
    char acLevel[16];
    // In the H.264 record, byte 1 is the profile, byte 2 the constraint flags and byte 3 the
    // level, hence at least 4 bytes.
    if (t.iCodec == MP4CodecH264 && record.size() >= 4) {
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
        // A number not in the table keeps the text set above, such as "profile 55".
        for (const auto& profile : kProfiles) {
            if (profile.ui8Idc == record[1]) {
                *pstrProfile = profile.pszName;
            }
        }
        // Baseline with constraint_set1 is Constrained Baseline.
        if (record[1] == 66 && (record[2] & 0x40) != 0) {
            *pstrProfile = "Constrained Baseline";
        }
        // The level is stored as ten times its value: 41 gives "4.1" and 40 gives "4.0".
        snprintf(acLevel, sizeof(acLevel), "%u.%u", record[3] / 10u, record[3] % 10u);
        *pstrLevel = acLevel;
        return true;
    }
    // The last byte needed is the level at index 12, hence at least 13 bytes.
    if (t.iCodec == MP4CodecHevc && record.size() >= 13) {
        static const char* const kProfiles[] = {nullptr, "Main", "Main 10", "Main Still Picture",
                                                "Range Extensions"};
        // Byte 1 packs three fields: two bits of profile space, one tier bit (0x20) and five bits
        // of profile number. The mask keeps the number, which can reach 31, so it is checked
        // against the table's five entries before use.
        const uint32_t ui32Idc = record[1] & 0x1F;
        *pstrProfile = ui32Idc < 5 && kProfiles[ui32Idc] != nullptr
                           ? kProfiles[ui32Idc]
                           : "profile " + std::to_string(ui32Idc);
        if ((record[1] & 0x20) != 0) {
            *pstrProfile += ", High tier";
        }
        // level_idc is 30 times the level.
        const uint32_t ui32Level = record[12];
        // Whole levels are printed without a decimal: 120 gives "4". Otherwise the remainder over
        // 3 is the digit after the point: 93 is 3 times 30 with 3 left, so "3.1".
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

// Expects RunInfo to have put the file type, brand, minor version, time scale and duration into
// the JSON object: it is const here, so a missing key cannot be added on access and must not
// occur. The tracks come as structures, since their JSON is built only for the other output form.
void PrintInfoText(const std::string& strFile, const nlohmann::json& movie,
                   const std::vector<TrackInfo>& tracks)
{
    printf("file: %s\n", strFile.c_str());
    printf("type: %s, major brand %s, minor version %u\n",
           movie["fileType"].get<std::string>().c_str(),
           movie["majorBrand"].get<std::string>().c_str(), movie["minorVersion"].get<unsigned>());
    printf("movie: time scale %u, duration %llu\n", movie["timeScale"].get<unsigned>(),
           static_cast<unsigned long long>(movie["duration"].get<uint64_t>()));
    printf("tracks: %zu\n", tracks.size());
    // The widths here and in the row format below must be changed together, or the columns no
    // longer line up.
    printf("%-5s %-5s %-7s %-13s %-9s %-10s %-7s %-18s %s\n", "track", "id", "type", "codec",
           "timescale", "duration", "samples", "format", "config");
    for (const TrackInfo& t : tracks) {
        // Stays "-" for tracks that are neither video with a known size nor audio with a known
        // format, hint tracks among them.
        char acFormat[96] = "-";
        std::string strProfile, strLevel;
        if (t.bVideoSize && ProfileAndLevel(t, &strProfile, &strLevel)) {
            snprintf(acFormat, sizeof(acFormat), "%ux%u, %s %s", t.ui16Width, t.ui16Height,
                     strProfile.c_str(), strLevel.c_str());
        } else if (t.bVideoSize) {
            snprintf(acFormat, sizeof(acFormat), "%ux%u", t.ui16Width, t.ui16Height);
        } else if (t.bAudio) {
            snprintf(acFormat, sizeof(acFormat), "%u ch, %u Hz", t.ui16Channels, t.ui32SampleRate);
        }
        std::string strConfig = t.bConfig && !t.config.empty()
                                    ? HexText(t.config.data(), uint32_t(t.config.size()))
                                    : "-";
        // Names the box in front of its bytes, because the library gives no meaning to them. A box
        // without payload shows as its code followed by "-".
        if (t.ui32ConfigBox != 0) {
            strConfig = FourCCText(t.ui32ConfigBox) + " " + strConfig;
        }
        printf("%-5u %-5u %-7s %-13s %-9u %-10llu %-7u %-18s %s\n", t.ui32Index, t.ui32TrackId,
               MediaTypeName(t.iType), CodecText(t).c_str(), t.ui32TimeScale,
               static_cast<unsigned long long>(t.ui64Duration), t.ui32SampleCount, acFormat,
               strConfig.c_str());
    }
}

}  // namespace

int RunDump(const std::string& strFile, int iDebugLevel)
{
    ReadFile file;
    MP4Err err = file.Open(strFile, iDebugLevel);
    if (err == MP4ErrNone) {
        err = file.File()->Dump();
    }
    // Failing to open and failing to dump end here alike, so both are reported with the file's
    // name and cause.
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
    // Sized once before the loop, so the pointers handed to CollectTrack stay valid and a track's
    // position is its number minus one.
    std::vector<TrackInfo> tracks(ui32TrackCount);
    for (uint32_t i = 0; i < ui32TrackCount; ++i) {
        MP4_RETURN_IF_FAILED_ON(CollectTrack(&file, i + 1, &tracks[i]), file);
        // A fragmented movie lasts as long as its longest track.
        if (bFragmented && tracks[i].ui64Duration > ui64Duration) {
            ui64Duration = tracks[i].ui64Duration;
        }
    }
    // Set only after the loop, which may still raise the value, and before PrintInfoText, which
    // reads it.
    movie["duration"] = ui64Duration;
    if (!bJson) {
        PrintInfoText(strFile, movie, tracks);
        return kExitOk;
    }
    // Made an array explicitly, so that a movie without tracks gives an empty list and not null.
    movie["tracks"] = nlohmann::json::array();
    for (const TrackInfo& t : tracks) {
        nlohmann::json track;
        track["index"] = t.ui32Index;
        track["id"] = t.ui32TrackId;
        track["mediaType"] = MediaTypeName(t.iType);
        track["codec"] = CodecText(t);
        if (t.ui32Entry != 0) {
            track["sampleEntry"] = FourCCText(t.ui32Entry);
        }
        track["timeScale"] = t.ui32TimeScale;
        track["duration"] = t.ui64Duration;
        track["sampleCount"] = t.ui32SampleCount;
        if (t.bVideoSize) {
            track["width"] = t.ui16Width;
            track["height"] = t.ui16Height;
        }
        if (t.bAudio) {
            track["channels"] = t.ui16Channels;
            track["sampleRate"] = t.ui32SampleRate;
        }
        std::string strProfile, strLevel;
        // Unlike the text table, this does not depend on the video size being known.
        if (ProfileAndLevel(t, &strProfile, &strLevel)) {
            track["profile"] = strProfile;
            track["level"] = strLevel;
        }
        if (t.bConfig) {
            track["decoderConfig"] = HexText(t.config.data(), uint32_t(t.config.size()));
        }
        if (t.ui32ConfigBox != 0) {
            track["configBox"] = FourCCText(t.ui32ConfigBox);
        }
        movie["tracks"].push_back(track);
    }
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
    // Declared before the input, so on every return it is destroyed after the track and the file.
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
    // Comes after the track and sample checks, so a wrong number ends the command before the
    // output is prepared.
    MP4_RETURN_IF_NOT_OK(output.Prepare(strOut, {strFile}, true));
    if (output.OpenStream() == nullptr) {
        return kExitFailure;
    }
    uint32_t ui32First = ui32Sample == 0 ? 1 : ui32Sample;
    // Sample 0 stands for all of them. A track with no samples then gives the range 1 to 0, and
    // the loop writes nothing.
    uint32_t ui32Last = ui32Sample == 0 ? ui32Count : ui32Sample;
    std::vector<uint8_t> buffer;
    // Of all samples, those past the end of a cut-off file are left out and
    // counted; one sample asked for that is not there is a failure.
    uint32_t ui32Missing = 0;
    for (uint32_t n = ui32First; n <= ui32Last; ++n) {
        bool bInFile = false;
        MP4_RETURN_IF_FAILED_ON(IsSampleInFile(track.Get(), n, &bInFile), file);
        // For a single sample the flag is not acted on; the calls below go ahead, and their error
        // ends the command.
        if (!bInFile && ui32Sample == 0) {
            ++ui32Missing;
            continue;
        }
        uint32_t ui32Size = 0;
        MP4_RETURN_IF_FAILED_ON(track->GetSampleSize(n, &ui32Size), file);
        // The buffer only grows: samples of 900, 400 and 1200 bytes resize it twice. It may
        // therefore hold old bytes past the current sample, which is why the write goes by ui32Got
        // and not by the buffer's size.
        if (buffer.size() < ui32Size) {
            buffer.resize(ui32Size);
        }
        uint32_t ui32Got = 0;
        MP4_RETURN_IF_FAILED_ON(track->ReadSample(n, ui32Size, &ui32Got, buffer.data()), file);
        // Closing reports why a write failed.
        if (!output.Write(buffer.data(), ui32Got)) {
            // Leaves the loop and does not return, so that CloseStream still runs and gives the
            // exit status.
            break;
        }
    }
    int iStatus = output.CloseStream();
    // Samples left out do not change the exit status; they are reported only once the output
    // itself has been closed without error.
    if (iStatus == kExitOk) {
        ReportMissingSamples(strFile, ui32Track, ui32Missing, ui32Count);
    }
    return iStatus;
}
