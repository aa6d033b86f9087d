// Sample entries: every codec type of the FFmpeg fixtures read and rebuilt,
// their getters, entries built in memory and written, the "esds", "d263" and
// "damr" boxes, malformed entries and the dumps.
#include <gtest/gtest.h>

#include <algorithm>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "boxes/SampleEntries.h"
#include "boxes/SampleTableBoxes.h"
#include "descriptors/EsDescriptor.h"

namespace {

// Packs the first four characters into one big-endian number, as box types stand in a file: "stsd"
// gives 0x73747364. The string must hold at least four characters. Each character goes through
// uint8_t first, so that one above 0x7F cannot spread its sign bit over the others.
uint32_t FourCC(const char* pszType)
{
    return (uint32_t(uint8_t(pszType[0])) << 24) | (uint32_t(uint8_t(pszType[1])) << 16) |
           (uint32_t(uint8_t(pszType[2])) << 8) | uint32_t(uint8_t(pszType[3]));
}

// Two digits make one byte, so "01b0" gives 0x01, 0xB0; an odd digit at the end is dropped.
// std::stoul throws on a pair that starts with no hex digit, and kMp4vConfig is built from here
// before main runs, where an exception would end the program.
Bytes FromHex(const std::string& strHex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2) {
        out.push_back(uint8_t(std::stoul(strHex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A descriptor with a one-byte size field (payloads below 128 bytes).
Bytes Desc(uint8_t ui8Tag, const Bytes& payload)
{
    // From 128 on the size needs a second byte, because the top bit of a size byte means that
    // another one follows. The check records a failure but does not stop, and the size byte is
    // then cut to eight bits.
    EXPECT_LT(payload.size(), 128u);
    return Cat({Bytes{ui8Tag, uint8_t(payload.size())}, payload});
}

// "esds" as the library writes it: every descriptor size in one byte.
Bytes EsdsBox(uint16_t ui16EsId, uint8_t ui8ObjectType, uint8_t ui8StreamTypeByte,
              uint32_t ui32BufferSize, uint32_t ui32MaxBitrate, uint32_t ui32AvgBitrate,
              const Bytes& config)
{
    // The fixed part takes 1 + 1 + 3 + 4 + 4 = 13 bytes. The stream type byte is passed
    // ready-made: the type in the upper six bits, the upstream flag in bit 1 and bit 0 set, so
    // stream type 5 is (5 << 2) | 1 = 0x15.
    Bytes decoderConfig = Cat({Bytes{ui8ObjectType, ui8StreamTypeByte}, Be24(ui32BufferSize),
                               Be32(ui32MaxBitrate), Be32(ui32AvgBitrate)});
    // An empty config leaves out the whole 0x05 descriptor; it does not write one of size 0.
    if (!config.empty()) {
        decoderConfig = Cat({decoderConfig, Desc(0x05, config)});
    }
    // The nesting is fixed: the 0x03 descriptor holds the ES_ID, a zero flags byte, the 0x04
    // descriptor and then the one-byte 0x06 descriptor. The tests compare whole boxes with this,
    // so a change in the order or in a default of the library shows up here.
    return MakeFullBox("esds", 0, 0,
                       Desc(0x03, Cat({Be16(ui16EsId), Bytes{0x00}, Desc(0x04, decoderConfig),
                                       Desc(0x06, {0x02})})));
}

// Hand-made entries: the common part, then the audio or visual fields.
Bytes AudioEntry(const char* pszType, uint16_t ui16Channels, uint16_t ui16Rate,
                 const Bytes& children)
{
    // The fields take 28 bytes, 8 of the common part and 20 of audio, which makes 36 with the box
    // header; the sizes expected in the tests build on that. The rate is 16.16 fixed point, so
    // 8000 is stored as 8000 << 16 with a zero fraction.
    return MakeBox(
        pszType, Cat({Bytes(6, 0), Be16(1), Be32(0), Be32(0), Be16(ui16Channels), Be16(16), Be16(0),
                      Be16(0), Be32(uint32_t(ui16Rate) << 16), children}));
}

// Gives the 70 bytes between the common part and the codec box. With the 8 bytes of the box header
// and the 8 of the common part, a visual entry without children is 86 bytes long.
Bytes VisualFields(int16_t i16Width, int16_t i16Height, const Bytes& compressorName)
{
    Bytes name = compressorName;
    // The name field is 32 bytes whatever is passed: a shorter name, length byte included, is
    // filled with zeros, so callers need not pad it.
    name.resize(32, 0);
    return Cat({Be16(0), Be16(0), Be32(0), Be32(0), Be32(0), Be16(uint16_t(i16Width)),
                Be16(uint16_t(i16Height)), Be32(0x00480000), Be32(0x00480000), Be32(0), Be16(1),
                name, Be16(0x0018), Be16(0xFFFF)});
}

// The entry count is taken from the list, so it agrees with the entries that follow. The first
// entry starts at byte 16: 8 of box header, 4 of version and flags, 4 of count.
Bytes Stsd(std::initializer_list<Bytes> entries)
{
    Bytes all;
    for (const Bytes& entry : entries) {
        all = Cat({all, entry});
    }
    return MakeFullBox("stsd", 0, 0, Cat({Be32(uint32_t(entries.size())), all}));
}

// Reads an "stsd" (sample entries are built only there) and hands back its list.
MP4Err ReadStsd(const Bytes& bytes, BoxList* pList, CSampleDescriptionBox** ppStsd)
{
    *ppStsd = nullptr;
    // The output pointer is null before anything can fail, so a caller that gets an error never
    // sees a pointer from an earlier read. The list belongs to the caller and is kept beside the
    // pointer in the tests, which never delete the box themselves.
    MP4_RETURN_IF_FAILED(ReadBoxes(bytes, pList));
    CBox* pBox = nullptr;
    // Box positions count from 1, here and in GetSampleEntry, FindChild and FindExtraBox.
    MP4_RETURN_IF_FAILED(pList->GetBoxAt(1, &pBox));
    *ppStsd = dynamic_cast<CSampleDescriptionBox*>(pBox);
    return *ppStsd != nullptr ? MP4ErrNone : MP4ErrInvalidStructure;
}

// Fetches an entry and casts it to the class the test expects, which also proves which class the
// reader chose. ASSERT macros work only in functions returning void, so this one records the
// failure and returns null; callers check the pointer with ASSERT_NE before they use it.
template <class T>
T* EntryAs(CSampleDescriptionBox* pStsd, uint32_t ui32Index = 1)
{
    CSampleEntry* pEntry = nullptr;
    EXPECT_EQ(pStsd->GetSampleEntry(ui32Index, &pEntry), MP4ErrNone);
    T* pTyped = dynamic_cast<T*>(pEntry);
    EXPECT_NE(pTyped, nullptr);
    return pTyped;
}

// Works in two calls, as a user of the library would: ask for the size, then fetch into a buffer
// of just that size. Both calls must report success, also when the test expects certain bytes, so
// entries without a descriptor are tested with the getters directly.
Bytes DecoderSpecificInfo(CEsdHolder* pHolder)
{
    uint32_t ui32Size = 0;
    EXPECT_EQ(pHolder->GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNone);
    Bytes out(ui32Size, 0);
    EXPECT_EQ(pHolder->GetDecoderSpecificInfo(ui32Size, &ui32Size, out.data()), MP4ErrNone);
    return out;
}

// ---------------------------------------------------------------------------
// The fixtures, walked with a box walker of the test's own.

struct Span {
    // Counted from the start of the file, not from the parent box, so a span can be passed to
    // Slice or to a further FindBox as it is.
    size_t offset = 0;
    // Includes the box header, as the size field in the file does.
    size_t size = 0;
};

// Steps over the children of a box and finds the one numbered iIndex among those of the wanted
// type, counted from 1. headerSize says how much of the parent comes before its children: 0 for
// the file itself, 8 for a plain container, 16 for "stsd". When nothing is found, pFound stays
// untouched.
bool FindBox(const Bytes& file, const Span& within, size_t headerSize, const char* pszType,
             int iIndex, Span* pFound)
{
    // Both limits are worked out before pFound is written, so within and pFound may be the same
    // span; SampleTableOf relies on this to walk down with one variable.
    size_t offset = within.offset + headerSize;
    size_t end = within.offset + within.size;
    int iMatches = 0;
    while (offset + 8 <= end) {
        size_t size = (size_t(file[offset]) << 24) | (size_t(file[offset + 1]) << 16) |
                      (size_t(file[offset + 2]) << 8) | size_t(file[offset + 3]);
        // A size below 8 could not even cover its own header, and a size of 0 would keep the loop
        // in place for ever. This also turns away the special sizes 0 (up to the end) and 1
        // (64-bit size), which this walker does not support.
        if (size < 8 || offset + size > end) {
            return false;
        }
        // The counter moves only when the type matches, since && stops before it otherwise: with
        // iIndex 2 and "trak", boxes of other types in between do not count.
        if (memcmp(&file[offset + 4], pszType, 4) == 0 && ++iMatches == iIndex) {
            pFound->offset = offset;
            pFound->size = size;
            return true;
        }
        offset += size;
    }
    return false;
}

// The "stbl" of a track (1-based) of a fixture.
Span SampleTableOf(const Bytes& file, int iTrack)
{
    // The file is treated as one span without a header of its own, hence the 0 in the first search
    // and 8 in those below it. The chain stops at the first box that is not found.
    Span span{0, file.size()};
    bool bFound =
        FindBox(file, span, 0, "moov", 1, &span) && FindBox(file, span, 8, "trak", iTrack, &span) &&
        FindBox(file, span, 8, "mdia", 1, &span) && FindBox(file, span, 8, "minf", 1, &span) &&
        FindBox(file, span, 8, "stbl", 1, &span);
    // Only records the failure, since a function that returns a value cannot use ASSERT. The span
    // returned then is that of the last box found, and the search for "stsd" that callers do next
    // with an ASSERT ends the test.
    EXPECT_TRUE(bFound);
    return span;
}

Bytes Slice(const Bytes& file, size_t offset, size_t size)
{
    // The range must lie within the file; nothing is checked here. Spans that FindBox returned
    // fulfil this, as it refuses boxes reaching past their parent.
    return Bytes(file.begin() + std::ptrdiff_t(offset),
                 file.begin() + std::ptrdiff_t(offset + size));
}

// One sample entry of the fixtures: where it is and what the getters must say.
struct FixtureEntry {
    const char* pszFile;
    int iTrack;
    const char* pszType;
    // Runs on the entry before it is rebuilt. An ASSERT inside leaves only this function, so the
    // rebuild is still compared after a failed check.
    std::function<void(CSampleEntry*)> check;
};

const Bytes kMp4vConfig = FromHex(
    "000001b001000001b58913000001000000012000c48d88006505841214"
    "43");

std::vector<FixtureEntry> FixtureEntries()
{
    return {
        {"mp4v-aac.mp4", 1, "mp4v",
         [](CSampleEntry* pEntry) {
             auto* pMp4v = dynamic_cast<CMp4VisualSampleEntry*>(pEntry);
             ASSERT_NE(pMp4v, nullptr);
             uint16_t ui16Width = 0;
             uint16_t ui16Height = 0;
             // Width and height come out through unsigned values, while SetDimensions refuses
             // negative ones.
             ASSERT_EQ(pMp4v->GetDimensions(&ui16Width, &ui16Height), MP4ErrNone);
             EXPECT_EQ(ui16Width, 176);
             EXPECT_EQ(ui16Height, 144);
             EXPECT_EQ(pMp4v->m_ui16DataReferenceIndex, 1);
             // Compared as a whole, so neither descriptor headers nor padding may slip into what
             // the getter returns.
             EXPECT_EQ(DecoderSpecificInfo(pMp4v), kMp4vConfig) << "ffprobe's extradata";
             CEsDescriptor* pEs = nullptr;
             ASSERT_EQ(pMp4v->GetEsDescriptor(&pEs), MP4ErrNone);
             uint8_t ui8ObjectType = 0;
             uint8_t ui8StreamType = 0;
             ASSERT_EQ(pEs->GetStreamTypes(&ui8ObjectType, &ui8StreamType), MP4ErrNone);
             EXPECT_EQ(ui8ObjectType, 0x20);
             EXPECT_EQ(ui8StreamType, 4);
             EXPECT_EQ(pEs->m_ui16EsId, 1);
             // The bit rates are read from the field directly, so the pointer is checked first;
             // the ASSERT leaves the check instead of following a null pointer.
             ASSERT_NE(pEs->m_pDecoderConfig, nullptr);
             EXPECT_EQ(pEs->m_pDecoderConfig->m_ui32MaxBitrate, 200000u);
             EXPECT_EQ(pEs->m_pDecoderConfig->m_ui32AvgBitrate, 96916u);
         }},
        {"mp4v-aac.mp4", 2, "mp4a",
         [](CSampleEntry* pEntry) {
             auto* pMp4a = dynamic_cast<CMp4AudioSampleEntry*>(pEntry);
             ASSERT_NE(pMp4a, nullptr);
             uint16_t ui16Channels = 0;
             uint32_t ui32Rate = 0;
             ASSERT_EQ(pMp4a->GetChannelCount(&ui16Channels), MP4ErrNone);
             ASSERT_EQ(pMp4a->GetSampleRate(&ui32Rate), MP4ErrNone);
             // The entry's field says 2 (ffprobe's 1 comes from the AAC config).
             EXPECT_EQ(ui16Channels, 2);
             EXPECT_EQ(ui32Rate, 16000u);
             EXPECT_EQ(pMp4a->m_ui16SampleSize, 16);
             EXPECT_EQ(DecoderSpecificInfo(pMp4a), (Bytes{0x14, 0x08, 0x56, 0xE5, 0x00}));
             CEsDescriptor* pEs = nullptr;
             ASSERT_EQ(pMp4a->GetEsDescriptor(&pEs), MP4ErrNone);
             uint8_t ui8ObjectType = 0;
             uint8_t ui8StreamType = 0;
             ASSERT_EQ(pEs->GetStreamTypes(&ui8ObjectType, &ui8StreamType), MP4ErrNone);
             EXPECT_EQ(ui8ObjectType, 0x40);
             EXPECT_EQ(ui8StreamType, 5);
         }},
        // "d263": vendor "FFMP", decoder version 0, level 10, profile 0
        {"h263-amrnb.3gp", 1, "s263",
         [](CSampleEntry* pEntry) {
             auto* pS263 = dynamic_cast<CH263SampleEntry*>(pEntry);
             ASSERT_NE(pS263, nullptr);
             uint16_t ui16Width = 0;
             uint16_t ui16Height = 0;
             ASSERT_EQ(pS263->GetDimensions(&ui16Width, &ui16Height), MP4ErrNone);
             EXPECT_EQ(ui16Width, 176);
             EXPECT_EQ(ui16Height, 144);
             uint32_t ui32Size = 0;
             ASSERT_EQ(pS263->GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNone);
             // Four bytes of vendor and one each for version, level and profile: the payload of
             // the box without its 8-byte header.
             EXPECT_EQ(ui32Size, 7u);
             Bytes config(7, 0);
             ASSERT_EQ(pS263->GetDecoderSpecificInfo(7, &ui32Size, config.data()), MP4ErrNone);
             EXPECT_EQ(config, Cat({Text("FFMP"), Bytes{0x00, 0x0A, 0x00}}));
         }},
        // "damr": vendor "FFMP", version 0, mode set 0x81FF, mode change
        // period 0, 1 frame per sample
        {"h263-amrnb.3gp", 2, "samr",
         [](CSampleEntry* pEntry) {
             auto* pSamr = dynamic_cast<CAmrSampleEntry*>(pEntry);
             ASSERT_NE(pSamr, nullptr);
             // The stored field is compared beside the getter because they differ: the field keeps
             // 2 and the getter answers 1. Overwriting the field with the getter's answer would
             // break the byte-for-byte rebuild.
             EXPECT_EQ(pSamr->m_ui16ChannelCount, 2) << "as FFmpeg stores it";
             uint16_t ui16Channels = 0;
             uint32_t ui32Rate = 0;
             ASSERT_EQ(pSamr->GetChannelCount(&ui16Channels), MP4ErrNone);
             ASSERT_EQ(pSamr->GetSampleRate(&ui32Rate), MP4ErrNone);
             EXPECT_EQ(ui16Channels, 1);
             EXPECT_EQ(ui32Rate, 8000u);
             uint32_t ui32Size = 0;
             Bytes config(9, 0);
             // The buffer has exactly the nine bytes needed: 4 of vendor, 1 of version, 2 of mode
             // set, 1 of change period and 1 of frames per sample. A buffer that just fits must be
             // accepted.
             ASSERT_EQ(pSamr->GetDecoderSpecificInfo(9, &ui32Size, config.data()), MP4ErrNone);
             EXPECT_EQ(config, Cat({Text("FFMP"), Bytes{0x00, 0x81, 0xFF, 0x00, 0x01}}));
         }},
        {"amrwb.3gp", 1, "sawb",
         [](CSampleEntry* pEntry) {
             auto* pSawb = dynamic_cast<CAmrWideBandSampleEntry*>(pEntry);
             ASSERT_NE(pSawb, nullptr);
             uint16_t ui16Channels = 0;
             uint32_t ui32Rate = 0;
             ASSERT_EQ(pSawb->GetChannelCount(&ui16Channels), MP4ErrNone);
             ASSERT_EQ(pSawb->GetSampleRate(&ui32Rate), MP4ErrNone);
             EXPECT_EQ(ui16Channels, 1);
             EXPECT_EQ(ui32Rate, 16000u);
             // FFmpeg writes no "damr" for wide-band AMR.
             uint32_t ui32Size = 0;
             // A missing box is an error of state, unlike a box that is there but empty, for which
             // the getter succeeds with size 0.
             EXPECT_EQ(pSawb->GetDecoderSpecificInfoSize(&ui32Size), MP4ErrInvalidState);
             EXPECT_EQ(pSawb->GetDecoderSpecificInfo(0, &ui32Size, nullptr), MP4ErrInvalidState);
         }},
        {"aac-stereo-22050.m4a", 1, "mp4a",
         [](CSampleEntry* pEntry) {
             uint32_t ui32Rate = 0;
             // The cast goes to the audio base class because only the rate matters in this and the
             // next two rows.
             ASSERT_EQ(dynamic_cast<CAudioSampleEntry*>(pEntry)->GetSampleRate(&ui32Rate),
                       MP4ErrNone);
             EXPECT_EQ(ui32Rate, 22050u);
         }},
        {"aac-stereo-44100.m4a", 1, "mp4a",
         [](CSampleEntry* pEntry) {
             uint32_t ui32Rate = 0;
             ASSERT_EQ(dynamic_cast<CAudioSampleEntry*>(pEntry)->GetSampleRate(&ui32Rate),
                       MP4ErrNone);
             // 44100 is 0xAC44 and 48000 is 0xBB80, both with the top bit of the 16-bit integer
             // part set, so a signed shift of the 16.16 field would give a wrong rate. 22050
             // (0x5622) alone would not show that.
             EXPECT_EQ(ui32Rate, 44100u);
         }},
        {"aac-stereo-48000.m4a", 1, "mp4a",
         [](CSampleEntry* pEntry) {
             uint32_t ui32Rate = 0;
             ASSERT_EQ(dynamic_cast<CAudioSampleEntry*>(pEntry)->GetSampleRate(&ui32Rate),
                       MP4ErrNone);
             EXPECT_EQ(ui32Rate, 48000u);
         }},
    };
}

// Takes each row of the table through three steps: find the entry with the test's own walker, read
// the table with the library and run the getters, then write the entry and compare it with the
// bytes of the file. Since the walker shares no code with the library, an error in the library's
// reading cannot hide itself.
TEST(SampleEntryFixtures, EveryCodecTypeIsReadAndRebuilt)
{
    for (const FixtureEntry& fixture : FixtureEntries()) {
        SCOPED_TRACE(std::string(fixture.pszFile) + " " + fixture.pszType);
        Bytes file = ReadFileBytes(FixturePath(fixture.pszFile));
        ASSERT_FALSE(file.empty());
        Span stbl = SampleTableOf(file, fixture.iTrack);
        Span stsd;
        ASSERT_TRUE(FindBox(file, stbl, 8, "stsd", 1, &stsd));
        // The first entry stands behind the stsd header, version, flags and count.
        Span entry;
        ASSERT_TRUE(FindBox(file, stsd, 16, fixture.pszType, 1, &entry));
        // FindBox looks for the type and would also accept a later entry. GetSampleEntry(1) is
        // used below, so the match must be the very first one.
        ASSERT_EQ(entry.offset, stsd.offset + 16);

        // The whole "stbl", so that the boxes behind the entry must be found
        // where they are: FFmpeg puts "pasp", "btrt" or "fiel" behind the
        // codec box, and they are skipped with the rest of the entry.
        BoxList list;
        // Slice keeps the header of the "stbl", so the list holds one box, the container, and the
        // tables are its children.
        ASSERT_EQ(ReadBoxes(Slice(file, stbl.offset, stbl.size), &list), MP4ErrNone);
        CBox* pStbl = nullptr;
        ASSERT_EQ(list.GetBoxAt(1, &pStbl), MP4ErrNone);
        CContainerBox* pTable = dynamic_cast<CContainerBox*>(pStbl);
        ASSERT_NE(pTable, nullptr);
        CBox* pBox = nullptr;
        // If reading an entry took too many or too few bytes, the boxes behind the "stsd" would be
        // looked for at the wrong place and these searches would fail.
        for (const char* pszType : {"stts", "stsc", "stsz", "stco"}) {
            EXPECT_EQ(pTable->FindChild(FourCC(pszType), &pBox, 1), MP4ErrNone) << pszType;
        }
        ASSERT_EQ(pTable->FindChild(Mp4FourCC("stsd"), &pBox, 1), MP4ErrNone);
        auto* pStsd = dynamic_cast<CSampleDescriptionBox*>(pBox);
        ASSERT_NE(pStsd, nullptr);
        CSampleEntry* pEntry = nullptr;
        ASSERT_EQ(pStsd->GetSampleEntry(1, &pEntry), MP4ErrNone);
        // Compares with a type packed by the test's own FourCC, independent of the library's
        // Mp4FourCC.
        EXPECT_EQ(pEntry->Type(), FourCC(fixture.pszType));
        fixture.check(pEntry);

        // Rebuilt as stored: the fields, the codec box (an "esds" with the
        // descriptor sizes FFmpeg pads to four bytes), the boxes FFmpeg puts
        // behind it ("btrt", "pasp", "fiel"); "sawb" without its "damr".
        Bytes rebuilt;
        // Written after the getters have run, so this also proves that reading values leaves the
        // stored coding of the entry alone.
        ASSERT_EQ(WriteBox(pEntry, &rebuilt), MP4ErrNone);
        EXPECT_EQ(rebuilt, Slice(file, entry.offset, entry.size));
    }
}

// An entry read without "damr" is written as it was, but one made in memory without it is refused.
// This test covers the step between them: a box given to an entry that was read without one must
// appear in the output.
TEST(SampleEntryFixtures, WideBandEntryGetsItsDamrAndIsThenWritten)
{
    Bytes file = ReadFileBytes(FixturePath("amrwb.3gp"));
    Span stbl = SampleTableOf(file, 1);
    Span stsd;
    ASSERT_TRUE(FindBox(file, stbl, 8, "stsd", 1, &stsd));
    BoxList list;
    CSampleDescriptionBox* pStsd = nullptr;
    ASSERT_EQ(ReadStsd(Slice(file, stsd.offset, stsd.size), &list, &pStsd), MP4ErrNone);
    CAmrSampleEntry* pSawb = EntryAs<CAmrSampleEntry>(pStsd);
    ASSERT_NE(pSawb, nullptr);
    const Bytes kConfig = Cat({Text("FFMP"), Bytes{0x00, 0x83, 0xFF, 0x00, 0x01}});
    ASSERT_EQ(pSawb->SetDecoderSpecificInfo(kConfig.data(), uint32_t(kConfig.size())), MP4ErrNone);
    Bytes rebuilt;
    ASSERT_EQ(WriteBox(pSawb, &rebuilt), MP4ErrNone);
    // 36 bytes are the header, the common part and the audio fields, so nothing of the fixture
    // beyond these is taken.
    Bytes entry = Slice(file, stsd.offset + 16, 36);
    // The size grows by 17, 8 of header and 9 of payload, so it becomes 53. The slice leaves out
    // the old size field and keeps the type and all fields after it.
    EXPECT_EQ(rebuilt, Cat({Be32(36 + 17), Slice(entry, 4, 32), MakeBox("damr", kConfig)}));
}

TEST(SampleEntryFixtures, DumpsOfTheFixtureEntries)
{
    Bytes file = ReadFileBytes(FixturePath("mp4v-aac.mp4"));
    Span stbl = SampleTableOf(file, 2);
    Span stsd;
    ASSERT_TRUE(FindBox(file, stbl, 8, "stsd", 1, &stsd));
    BoxList list;
    CSampleDescriptionBox* pStsd = nullptr;
    ASSERT_EQ(ReadStsd(Slice(file, stsd.offset, stsd.size), &list, &pStsd), MP4ErrNone);
    // The expected sizes add up: the entry is 36 + 54 + 20 = 110. The "esds" is 12 of full box
    // header, 5 of tag and padded size, and 37 of content. Those 37 are 3 + (5 + 23) + (5 + 1),
    // and the 23 are 13 fixed bytes and 5 + 5 for the config. Sizes coded in one byte would give
    // smaller numbers.
    CMp4AudioSampleEntry* pMp4a = EntryAs<CMp4AudioSampleEntry>(pStsd);
    ASSERT_NE(pMp4a, nullptr);
    // Sizes as read: the entry with its "btrt", the descriptors as FFmpeg
    // coded them; the kept "btrt" shows as its header line.
    const char* kExpected =
        "\n"
        "Box type = mp4a  Size = 110\n"
        "Data reference index = 1\n"
        "Channel Count=2, Sample Size=16, Sample Rate=16000\n"
        "\n"
        "  Box type = esds  Size = 54\n"
        "  Version = 0, Flags = 0x000000\n"
        "\n"
        "    ES descriptor\n"
        "    Tag: 0x03  Size: 37\n"
        "    ES_ID: 2\n"
        "    Stream dependence flag: 0 URL flag 0 OCR stream flag 0\n"
        "    Stream priority: 0\n"
        "\n"
        "      Decoder config descriptor\n"
        "      Tag: 0x04  Size: 23\n"
        "      Object indication: 0x40  Stream type: 0x05\n"
        "      UpStream flag: FALSE\n"
        "      Buffer size DB: 0\n"
        "      Max. bitrate: 24686 Avg. bitrate: 24686\n"
        "\n"
        "        Decoder specific info\n"
        "        Tag: 0x05  Size: 5\n"
        "        {\n"
        "          14 08 56 e5 00 \n"
        "        }\n"
        "\n"
        "      SL config descriptor\n"
        "      Tag: 0x06  Size: 1\n"
        "      Predefined SL header: 2\n"
        "\n"
        "  Box type = btrt  Size = 20\n";
    // Starts as an error, so the check for MP4ErrNone below proves that the dump itself reported
    // success.
    MP4Err err = MP4ErrInvalidState;
    EXPECT_EQ(CaptureDump(pMp4a, 0, &err), kExpected);
    EXPECT_EQ(err, MP4ErrNone);

    Bytes h263 = ReadFileBytes(FixturePath("h263-amrnb.3gp"));
    stbl = SampleTableOf(h263, 1);
    ASSERT_TRUE(FindBox(h263, stbl, 8, "stsd", 1, &stsd));
    // A second list of its own; stbl, stsd and pStsd are reused and from here on describe the
    // other file.
    BoxList h263List;
    ASSERT_EQ(ReadStsd(Slice(h263, stsd.offset, stsd.size), &h263List, &pStsd), MP4ErrNone);
    CH263SampleEntry* pS263 = EntryAs<CH263SampleEntry>(pStsd);
    ASSERT_NE(pS263, nullptr);
    // Level 1 indents the entry by two spaces and its children by four. The size is 86 + 15 + 10 +
    // 16 = 127: the fields, the "d263" and the two kept boxes, which are shown as header lines
    // only.
    EXPECT_EQ(CaptureDump(pS263, 1),
              "\n"
              "  Box type = s263  Size = 127\n"
              "  Data reference index = 1\n"
              "  Width=176 Height=144,  Compressor Name=\n"
              "\n"
              "    Box type = d263  Size = 15\n"
              "    {\n"
              "      46 46 4d 50 00 0a 00 \n"
              "    }\n"
              "\n"
              "    Box type = fiel  Size = 10\n"
              "\n"
              "    Box type = pasp  Size = 16\n");
}

// ---------------------------------------------------------------------------
// Entries built in memory.

TEST(SampleEntryBuild, NewMp4vEntryHasTheDefaultsAndItsEsds)
{
    // The constructor must fill in whatever a writer would otherwise have to set, as these values
    // go into the file unchanged. The last field is -1, which is the 0xFFFF that VisualFields ends
    // with.
    CMp4VisualSampleEntry entry;
    EXPECT_EQ(entry.m_ui16DataReferenceIndex, 1);
    EXPECT_EQ(entry.m_ui16FrameCount, 1);
    EXPECT_EQ(entry.m_i16Depth, 24);
    EXPECT_EQ(entry.m_i16PreDefined3, -1);
    EXPECT_EQ(entry.m_i32HorizontalResolution, 0x00480000);
    EXPECT_EQ(entry.m_i32VerticalResolution, 0x00480000);
    Bytes name(entry.m_aui8CompressorName, entry.m_aui8CompressorName + 32);
    // The first byte is the length, 8, followed by eight characters and 23 zeros.
    Bytes expectedName = Cat({Bytes{8}, Text("zentrova")});
    expectedName.resize(32, 0);
    EXPECT_EQ(name, expectedName);

    // Each side is tried negative on its own, so a check of only one of the two would be noticed.
    EXPECT_EQ(entry.SetDimensions(-1, 10), MP4ErrInvalidParameter);
    EXPECT_EQ(entry.SetDimensions(10, -1), MP4ErrInvalidParameter);
    ASSERT_EQ(entry.SetDimensions(352, 288), MP4ErrNone);

    const Bytes kConfig = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09};
    ASSERT_EQ(entry.SetEsConfig(1, 0x20, 4, kConfig.data(), uint32_t(kConfig.size())), MP4ErrNone);
    // The second call is refused even with the same values. The box compared below holds one
    // config, so the refused call has added nothing.
    EXPECT_EQ(entry.SetEsConfig(1, 0x20, 4, kConfig.data(), uint32_t(kConfig.size())),
              MP4ErrInvalidState)
        << "the decoder config exists already";

    Bytes written;
    ASSERT_EQ(WriteBox(&entry, &written), MP4ErrNone);
    // Stream type 4 becomes (4 << 2) | 1 = 0x11. The buffer size 0x140000 is not passed to
    // SetEsConfig; it is a default of the library, and the bit rates stay 0 until SetBitrates is
    // called.
    Bytes esds = EsdsBox(1, 0x20, 0x11, 0x140000, 0, 0, kConfig);
    // The config descriptor is 2 + 10 bytes, the decoder config 2 + 13 + 12 = 27, and the ES
    // descriptor 2 + 3 + 27 + 3 = 35. The other 12 are the full box header.
    ASSERT_EQ(esds.size(), 12u + 35u);
    EXPECT_EQ(written.size(), 86u + esds.size());
    EXPECT_EQ(
        written,
        MakeBox("mp4v", Cat({Bytes(6, 0), Be16(1), VisualFields(352, 288, expectedName), esds})));

    // What was written is read back through an "stsd", so an error made the same way in
    // expectation and writer would still have to get past the getters.
    BoxList list;
    CSampleDescriptionBox* pStsd = nullptr;
    ASSERT_EQ(ReadStsd(Stsd({written}), &list, &pStsd), MP4ErrNone);
    CMp4VisualSampleEntry* pRead = EntryAs<CMp4VisualSampleEntry>(pStsd);
    ASSERT_NE(pRead, nullptr);
    uint16_t ui16Width = 0;
    uint16_t ui16Height = 0;
    ASSERT_EQ(pRead->GetDimensions(&ui16Width, &ui16Height), MP4ErrNone);
    EXPECT_EQ(ui16Width, 352);
    EXPECT_EQ(ui16Height, 288);
    EXPECT_EQ(DecoderSpecificInfo(pRead), kConfig);
    EXPECT_EQ(pRead->m_esdBox.m_pEsDescriptor->m_pSlConfig->m_ui8Predefined, 2);
}

TEST(SampleEntryBuild, NewMp4aAndMp4sEntries)
{
    CMp4AudioSampleEntry audio;
    uint16_t ui16Channels = 0;
    uint32_t ui32Rate = 0;
    ASSERT_EQ(audio.GetChannelCount(&ui16Channels), MP4ErrNone);
    ASSERT_EQ(audio.GetSampleRate(&ui32Rate), MP4ErrNone);
    EXPECT_EQ(ui16Channels, 2);
    EXPECT_EQ(ui32Rate, 44100u);
    // The field itself is 16.16 fixed point while the getter gives whole hertz; code that uses the
    // field directly has to shift.
    EXPECT_EQ(audio.m_ui32SampleRate, 44100u << 16);
    EXPECT_EQ(audio.m_ui16SampleSize, 16);

    audio.m_ui32SampleRate |= 0x8000;  // a fraction, which the setter keeps
    // Only the upper 16 bits are replaced: the result is 8000 in the upper half and still 0x8000
    // in the lower, which the getter drops.
    ASSERT_EQ(audio.SetSampleRate(8000), MP4ErrNone);
    ASSERT_EQ(audio.GetSampleRate(&ui32Rate), MP4ErrNone);
    EXPECT_EQ(ui32Rate, 8000u);
    EXPECT_EQ(audio.m_ui32SampleRate, (8000u << 16) | 0x8000);
    // Clears the fraction again, because AudioEntry writes a zero there and the comparison below
    // covers every byte.
    audio.m_ui32SampleRate = 8000u << 16;

    const Bytes kConfig = {0x15, 0x88};
    ASSERT_EQ(audio.SetEsConfig(2, 0x40, 5, kConfig.data(), 2), MP4ErrNone);
    ASSERT_EQ(audio.SetBitrates(64000, 48000), MP4ErrNone);
    Bytes written;
    ASSERT_EQ(WriteBox(&audio, &written), MP4ErrNone);
    // Stream type 5 gives the byte 0x15, and the two bit rates follow the buffer size in the order
    // maximum, average.
    Bytes esds = EsdsBox(2, 0x40, 0x15, 0x140000, 64000, 48000, kConfig);
    EXPECT_EQ(written, AudioEntry("mp4a", 2, 8000, esds));
    EXPECT_EQ(written.size(), 36u + esds.size());

    BoxList list;
    CSampleDescriptionBox* pStsd = nullptr;
    ASSERT_EQ(ReadStsd(Stsd({written}), &list, &pStsd), MP4ErrNone);
    CMp4AudioSampleEntry* pRead = EntryAs<CMp4AudioSampleEntry>(pStsd);
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(DecoderSpecificInfo(pRead), kConfig);
    EXPECT_EQ(pRead->m_esdBox.m_pEsDescriptor->m_pDecoderConfig->m_ui32MaxBitrate, 64000u);

    // "mp4s": the common part and "esds" only; bit rates may come first.
    CMpegSampleEntry systems;
    ASSERT_EQ(systems.SetBitrates(40, 0), MP4ErrNone);
    EXPECT_EQ(systems.SetEsConfig(3, 0x02, 1, kConfig.data(), 2), MP4ErrInvalidState)
        << "SetBitrates made the decoder config already";
    // A fresh entry, since the one above can no longer take a config through SetEsConfig. For a
    // complete descriptor the order is SetEsConfig first, then SetBitrates, which changes the
    // rates in the config that is there.
    CMpegSampleEntry od;
    ASSERT_EQ(od.SetEsConfig(3, 0x02, 1, kConfig.data(), 2), MP4ErrNone);
    ASSERT_EQ(od.SetBitrates(40, 0), MP4ErrNone);
    ASSERT_EQ(WriteBox(&od, &written), MP4ErrNone);
    esds = EsdsBox(3, 0x02, 0x05, 0x140000, 40, 0, kConfig);
    // This entry has no audio or visual fields: the "esds" follows the 8 bytes of the common part
    // directly. The stream type byte is (1 << 2) | 1 = 0x05.
    EXPECT_EQ(written, MakeBox("mp4s", Cat({Bytes(6, 0), Be16(1), esds})));
    BoxList odList;
    ASSERT_EQ(ReadStsd(Stsd({written}), &odList, &pStsd), MP4ErrNone);
    CMpegSampleEntry* pOd = EntryAs<CMpegSampleEntry>(pStsd);
    ASSERT_NE(pOd, nullptr);
    EXPECT_EQ(DecoderSpecificInfo(pOd), kConfig);
}

// The getters, the size and the writer must all refuse an entry whose descriptor was never set,
// while the dump must still work, so that an unfinished entry can be looked at.
TEST(SampleEntryBuild, EntriesWithoutEsDescriptor)
{
    CMp4AudioSampleEntry audio;
    uint32_t ui32Size = 0;
    CEsDescriptor* pEs = nullptr;
    EXPECT_EQ(audio.GetDecoderSpecificInfoSize(&ui32Size), MP4ErrInvalidState);
    // A null buffer with a claimed size of 16 is harmless here: the missing descriptor is reported
    // and nothing is copied.
    EXPECT_EQ(audio.GetDecoderSpecificInfo(16, &ui32Size, nullptr), MP4ErrInvalidState);
    EXPECT_EQ(audio.GetEsDescriptor(&pEs), MP4ErrInvalidState);
    // Already the size cannot be worked out. The H.263 entry differs: without its "d263" it still
    // has a size, and only writing fails.
    EXPECT_EQ(audio.CalculateSize(), MP4ErrInvalidStructure);
    Bytes written;
    EXPECT_EQ(WriteBox(&audio, &written), MP4ErrInvalidStructure);
    EXPECT_NE(CaptureDump(&audio, 0).find("  Box type = esds"), std::string::npos)
        << "the esds is dumped even without descriptor";
}

// Follows the codec box of these entries through its states: missing, filled, asked for with too
// small a buffer, and present but empty. Then both AMR classes go through writing and reading.
TEST(SampleEntryBuild, NewH263AndAmrEntriesWithTheirSpecificBoxes)
{
    CH263SampleEntry h263;
    uint32_t ui32Size = 0;
    EXPECT_EQ(h263.GetDecoderSpecificInfoSize(&ui32Size), MP4ErrInvalidState);
    EXPECT_EQ(h263.GetDecoderSpecificInfo(4, &ui32Size, nullptr), MP4ErrInvalidState);
    ASSERT_EQ(h263.CalculateSize(), MP4ErrNone);
    EXPECT_EQ(h263.m_ui64Size, 86u) << "nothing for a missing d263";
    Bytes written;
    EXPECT_EQ(WriteBox(&h263, &written), MP4ErrInvalidStructure);
    EXPECT_TRUE(written.empty()) << "refused before the first byte";

    const Bytes kNine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(h263.SetDecoderSpecificInfo(kNine.data(), 9), MP4ErrNone);
    ASSERT_NE(h263.m_pH263SpecificBox, nullptr);
    ASSERT_EQ(h263.m_pH263SpecificBox->CalculateSize(), MP4ErrNone);
    EXPECT_EQ(h263.m_pH263SpecificBox->m_ui64Size, 17u);
    uint8_t aui8Small[4] = {};
    // The failed call still reports the size needed, 9, so a caller can allocate that much and ask
    // again.
    EXPECT_EQ(h263.GetDecoderSpecificInfo(4, &ui32Size, aui8Small), MP4ErrBufferTooSmall);
    EXPECT_EQ(ui32Size, 9u);
    ASSERT_EQ(h263.SetDimensions(176, 144), MP4ErrNone);
    ASSERT_EQ(WriteBox(&h263, &written), MP4ErrNone);
    Bytes expectedName = Cat({Bytes{8}, Text("zentrova")});
    EXPECT_EQ(written,
              MakeBox("s263", Cat({Bytes(6, 0), Be16(1), VisualFields(176, 144, expectedName),
                                   MakeBox("d263", kNine)})));

    // Empty again: the box stays, with its header only.
    ASSERT_EQ(h263.m_pH263SpecificBox->SetData(nullptr, 0), MP4ErrNone);
    Bytes box;
    ASSERT_EQ(WriteBox(h263.m_pH263SpecificBox, &box), MP4ErrNone);
    EXPECT_EQ(box, MakeBox("d263", {}));
    ASSERT_EQ(h263.GetDecoderSpecificInfo(0, &ui32Size, nullptr), MP4ErrNone);
    EXPECT_EQ(ui32Size, 0u);

    // Both classes share their base and the "damr" box, so one body tests both; the trace tells
    // which type failed.
    for (const char* pszType : {"samr", "sawb"}) {
        SCOPED_TRACE(pszType);
        std::unique_ptr<CAmrSampleEntry> pAmr;
        if (std::string(pszType) == "samr") {
            pAmr.reset(new CAmrNarrowBandSampleEntry());
        } else {
            pAmr.reset(new CAmrWideBandSampleEntry());
        }
        uint16_t ui16Channels = 0;
        ASSERT_EQ(pAmr->GetChannelCount(&ui16Channels), MP4ErrNone);
        EXPECT_EQ(ui16Channels, 1);
        EXPECT_EQ(pAmr->m_ui16ChannelCount, 2);
        EXPECT_EQ(WriteBox(pAmr.get(), &written), MP4ErrInvalidStructure);
        // Both types get 8000, also "sawb", because the comparison below is about the stored field
        // and not about the codec's own rate.
        ASSERT_EQ(pAmr->SetSampleRate(8000), MP4ErrNone);
        const Bytes kDamr = Cat({Text("zent"), Bytes{0x00, 0x81, 0xFF, 0x00, 0x01}});
        ASSERT_EQ(pAmr->SetDecoderSpecificInfo(kDamr.data(), uint32_t(kDamr.size())), MP4ErrNone);
        ASSERT_EQ(WriteBox(pAmr.get(), &written), MP4ErrNone);
        // The file gets the stored channel count 2, although the getter answered 1 above.
        EXPECT_EQ(written, AudioEntry(pszType, 2, 8000, MakeBox("damr", kDamr)));

        BoxList list;
        CSampleDescriptionBox* pStsd = nullptr;
        ASSERT_EQ(ReadStsd(Stsd({written}), &list, &pStsd), MP4ErrNone);
        CAmrSampleEntry* pRead = EntryAs<CAmrSampleEntry>(pStsd);
        ASSERT_NE(pRead, nullptr);
        // The cast in EntryAs goes to the common base and would accept either class, so the type
        // is what tells that the right one was built.
        EXPECT_EQ(pRead->Type(), pAmr->Type());
        uint32_t ui32Size = 0;
        ASSERT_EQ(pRead->GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNone);
        EXPECT_EQ(ui32Size, kDamr.size());
    }
}

// ---------------------------------------------------------------------------
// Malformed entries.

TEST(SampleEntryRead, MalformedEntries)
{
    const Bytes kEsds = EsdsBox(1, 0x40, 0x15, 0, 0, 0, {0x14, 0x08});
    // "esds" whose ES descriptor claims more than the box has left.
    Bytes oversized = kEsds;
    // Byte 12 is the tag of the ES descriptor and byte 13 its size. The size goes from 25 to 26
    // while only 25 bytes are left in the box.
    oversized[13] = uint8_t(oversized[13] + 1);
    struct Case {
        const char* pszName;
        Bytes stsd;
        MP4Err expected;
    };
    // Two kinds of failure are kept apart. A codec box of the wrong type, or an "esds" starting
    // with the wrong descriptor, is a wrong structure, while lengths that do not fit give a size
    // error for box or descriptor. The short cases miss by one byte: 19 of 20 audio bytes, 7 of 8
    // common ones. The stub has 4 of the 8 bytes a header needs, and the oversized "esds" claims
    // 200 bytes where 12 stand.
    const Case kCases[] = {
        {"mp4a with a damr instead of an esds",
         Stsd({AudioEntry("mp4a", 2, 8000, MakeBox("damr", {1, 2}))}), MP4ErrInvalidStructure},
        {"samr with an esds instead of a damr", Stsd({AudioEntry("samr", 1, 8000, kEsds)}),
         MP4ErrInvalidStructure},
        {"s263 with a pasp first",
         Stsd({MakeBox("s263", Cat({Bytes(6, 0), Be16(1), VisualFields(176, 144, {}),
                                    MakeBox("pasp", Cat({Be32(1), Be32(1)}))}))}),
         MP4ErrInvalidStructure},
        {"esds larger than the entry",
         Stsd({MakeBox("mp4a", Cat({Bytes(6, 0), Be16(1), Bytes(20, 0), Be32(200), Text("esds"),
                                    Bytes(4, 0)}))}),
         MP4ErrBadBoxSize},
        {"a stub of a child header", Stsd({AudioEntry("mp4a", 2, 8000, {0, 0, 0, 12})}),
         MP4ErrBadBoxSize},
        {"audio fields cut short",
         Stsd({MakeBox("mp4a", Cat({Bytes(6, 0), Be16(1), Bytes(19, 0)}))}), MP4ErrBadBoxSize},
        {"common part cut short", Stsd({MakeBox("samr", Bytes(7, 0))}), MP4ErrBadBoxSize},
        {"ES descriptor larger than its esds", Stsd({AudioEntry("mp4a", 2, 8000, oversized)}),
         MP4ErrDescriptorSize},
        {"esds holding a decoder config",
         Stsd({AudioEntry(
             "mp4a", 2, 8000,
             MakeFullBox("esds", 0, 0,
                         Desc(0x04, Cat({Bytes{0x40, 0x15}, Be24(0), Be32(0), Be32(0)}))))}),
         MP4ErrInvalidStructure},
        {"empty esds", Stsd({AudioEntry("mp4a", 2, 8000, MakeFullBox("esds", 0, 0, {}))}),
         MP4ErrDescriptorSize},
    };
    // Every case has a list of its own, so nothing read for one can affect the next.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        CSampleDescriptionBox* pStsd = nullptr;
        EXPECT_EQ(ReadStsd(c.stsd, &list, &pStsd), c.expected);
    }
}

TEST(SampleEntryRead, BytesAfterTheChildAndAfterTheDescriptorAreKept)
{
    // An esds with two bytes after its ES descriptor, then "btrt" and bytes
    // that hold no box behind it; the second entry must still be read from
    // where it stands.
    Bytes esds = EsdsBox(1, 0x40, 0x15, 0, 0, 0, {0x14, 0x08});
    // Starts behind size and type but keeps version and flags. MakeBox then adds a header with the
    // new size, which makes the two extra bytes part of the "esds".
    Bytes payload(esds.begin() + 8, esds.end());
    payload.push_back(0xAA);
    payload.push_back(0xBB);
    Bytes padded = MakeBox("esds", payload);
    Bytes btrt = MakeBox("btrt", Cat({Be32(0), Be32(1), Be32(2)}));
    // The last five bytes are too few for a box header, so they cannot be read as a box and have
    // to be carried along as they are.
    Bytes first = AudioEntry("mp4a", 2, 16000, Cat({padded, btrt, Bytes{0, 0, 0, 3, 'x'}}));
    Bytes second = AudioEntry("samr", 1, 8000, MakeBox("damr", {1, 2, 3}));
    BoxList list;
    CSampleDescriptionBox* pStsd = nullptr;
    ASSERT_EQ(ReadStsd(Stsd({first, second}), &list, &pStsd), MP4ErrNone);
    CMp4AudioSampleEntry* pMp4a = EntryAs<CMp4AudioSampleEntry>(pStsd, 1);
    ASSERT_NE(pMp4a, nullptr);
    EXPECT_EQ(DecoderSpecificInfo(pMp4a), (Bytes{0x14, 0x08}));
    CAmrSampleEntry* pSamr = EntryAs<CAmrSampleEntry>(pStsd, 2);
    ASSERT_NE(pSamr, nullptr);
    uint32_t ui32Size = 0;
    ASSERT_EQ(pSamr->GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNone);
    EXPECT_EQ(ui32Size, 3u);

    const uint8_t* pPayload = nullptr;
    // Returns the payload without the 8-byte header, hence the + 8 in the comparison. The number
    // counts boxes of that type, so asking for a second "btrt" fails.
    ASSERT_EQ(pMp4a->FindExtraBox(Mp4FourCC("btrt"), 1, &pPayload, &ui32Size), MP4ErrNone);
    EXPECT_EQ(Bytes(pPayload, pPayload + ui32Size), Bytes(btrt.begin() + 8, btrt.end()));
    EXPECT_EQ(pMp4a->FindExtraBox(Mp4FourCC("btrt"), 2, &pPayload, &ui32Size), MP4ErrNotAvailable);
    EXPECT_EQ(pSamr->FindExtraBox(Mp4FourCC("btrt"), 1, &pPayload, &ui32Size), MP4ErrNotAvailable);
    // The five loose bytes are kept for writing but do not show up as a box in the dump.
    EXPECT_EQ(CaptureDump(pMp4a, 0).find("Box type = x"), std::string::npos);

    // Rebuilt as read, byte for byte.
    Bytes rebuilt;
    ASSERT_EQ(WriteBox(pMp4a, &rebuilt), MP4ErrNone);
    EXPECT_EQ(rebuilt, first);
    ASSERT_EQ(WriteBox(pSamr, &rebuilt), MP4ErrNone);
    EXPECT_EQ(rebuilt, second);

    // A changed descriptor is coded anew, without the bytes that were behind
    // it; the boxes behind the "esds" stay.
    ASSERT_EQ(pMp4a->SetBitrates(64000, 32000), MP4ErrNone);
    ASSERT_EQ(WriteBox(pMp4a, &rebuilt), MP4ErrNone);
    EXPECT_EQ(rebuilt, AudioEntry("mp4a", 2, 16000,
                                  Cat({EsdsBox(1, 0x40, 0x15, 0, 64000, 32000, {0x14, 0x08}), btrt,
                                       Bytes{0, 0, 0, 3, 'x'}})));
}

TEST(SampleEntryBuild, ExtraBoxesGoBehindTheCodecBox)
{
    const Bytes kPasp = MakeBox("pasp", Cat({Be32(12), Be32(11)}));
    CH263SampleEntry entry;
    const Bytes kD263 = Cat({Text("FFMP"), Bytes{0x00, 0x0A, 0x00}});
    ASSERT_EQ(entry.SetDecoderSpecificInfo(kD263.data(), uint32_t(kD263.size())), MP4ErrNone);
    // Takes complete boxes, headers included, and they are written as given. The "d263" comes
    // first in the file, as the reader refuses an "s263" with another box in front of it.
    ASSERT_EQ(entry.SetExtraBoxes(kPasp.data(), uint32_t(kPasp.size())), MP4ErrNone);
    Bytes written;
    ASSERT_EQ(WriteBox(&entry, &written), MP4ErrNone);
    EXPECT_EQ(written, MakeBox("s263", Cat({Bytes(6, 0), Be16(1),
                                            VisualFields(0, 0, Cat({Bytes{8}, Text("zentrova")})),
                                            MakeBox("d263", kD263), kPasp})));
    // Null with size 0 removes the extra boxes again; the size query then gives 0.
    ASSERT_EQ(entry.SetExtraBoxes(nullptr, 0), MP4ErrNone);
    EXPECT_EQ(entry.ExtraBoxesSize(), 0u);
}

// No byte at all behind the audio fields is accepted, while four stray bytes are refused as a
// stub. The entry is built, but its getters report the missing descriptor.
TEST(SampleEntryRead, EntryEndingBeforeItsChildHasNone)
{
    BoxList list;
    CSampleDescriptionBox* pStsd = nullptr;
    ASSERT_EQ(ReadStsd(Stsd({AudioEntry("mp4a", 2, 8000, {})}), &list, &pStsd), MP4ErrNone);
    CMp4AudioSampleEntry* pMp4a = EntryAs<CMp4AudioSampleEntry>(pStsd);
    ASSERT_NE(pMp4a, nullptr);
    uint32_t ui32Size = 0;
    EXPECT_EQ(pMp4a->GetDecoderSpecificInfoSize(&ui32Size), MP4ErrInvalidState);
}

TEST(SampleEntryRead, UnknownCodecIsNoSampleEntry)
{
    // Well formed down to its codec box, so the type is the only reason for GetSampleEntry to
    // refuse it. Reading the "stsd" still succeeds, and the type can be asked for, which lets a
    // caller name the codec.
    Bytes av01 = MakeBox(
        "av01", Cat({Bytes(6, 0), Be16(1), VisualFields(64, 64, {}), MakeBox("av1C", {1, 2, 3})}));
    BoxList list;
    CSampleDescriptionBox* pStsd = nullptr;
    ASSERT_EQ(ReadStsd(Stsd({av01}), &list, &pStsd), MP4ErrNone);
    CSampleEntry* pEntry = nullptr;
    EXPECT_EQ(pStsd->GetSampleEntry(1, &pEntry), MP4ErrNotAvailable);
    uint32_t ui32Type = 0;
    ASSERT_EQ(pStsd->GetSampleEntryType(1, &ui32Type), MP4ErrNone);
    EXPECT_EQ(ui32Type, Mp4FourCC("av01"));
}

// Entries of codecs the library does not model come back byte for byte,
// whatever they hold; so does every "stsd" of every fixture, modelled
// entries and several descriptions in one track included.
TEST(SampleEntryRead, UnknownEntriesAreWrittenBackAsRead)
{
    const uint8_t kUserType[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Two of these are shorter than the 8-byte common part: "tx3g" has 3 bytes and "wvtt" none. A
    // "samr" of 7 bytes is an error, so these show that an unknown entry is not parsed as a sample
    // entry. The "uuid" box carries its 16-byte user type between header and content, 28 bytes in
    // all.
    const Bytes kCases[] = {
        MakeBox("Opus", Cat({Bytes(6, 0), Be16(1), Bytes(20, 0x11), MakeBox("dOps", {0, 1, 2})})),
        MakeBox("tx3g", Bytes{0, 0, 0}),
        MakeBox("wvtt", {}),
        Cat({Be32(8 + 16 + 4), Text("uuid"), Bytes(kUserType, kUserType + 16), Text("abcd")}),
    };
    for (const Bytes& entry : kCases) {
        SCOPED_TRACE(std::string(entry.begin() + 4, entry.begin() + 8));
        BoxList list;
        CSampleDescriptionBox* pStsd = nullptr;
        // A known entry stands behind the unknown one, which must keep its place: "samr" is found
        // at 2, not at 1.
        Bytes stsd = Stsd({entry, AudioEntry("samr", 1, 8000, MakeBox("damr", {1}))});
        ASSERT_EQ(ReadStsd(stsd, &list, &pStsd), MP4ErrNone);
        CSampleEntry* pEntry = nullptr;
        EXPECT_EQ(pStsd->GetSampleEntry(1, &pEntry), MP4ErrNotAvailable);
        EXPECT_NE(EntryAs<CAmrSampleEntry>(pStsd, 2), nullptr);
        Bytes rebuilt;
        ASSERT_EQ(WriteBox(pStsd, &rebuilt), MP4ErrNone);
        EXPECT_EQ(rebuilt, stsd);
        // The dump of such an entry is its header line, as for any box the
        // library does not model.
        CBox* pBox = nullptr;
        // The box is in the list of children although GetSampleEntry does not hand it out; that is
        // how it gets written back.
        ASSERT_EQ(pStsd->m_pChildren->GetBoxAt(1, &pBox), MP4ErrNone);
        // rfind with position 0 looks at the start of the text only, so this means that the dump
        // begins with the header line.
        EXPECT_EQ(CaptureDump(pBox, 0).rfind("\nBox type = ", 0), 0u);
    }

    for (const std::string& strName : MediaFixtures()) {
        Bytes file = ReadFileBytes(FixturePath(strName));
        Span moov;
        // A fixture without a "moov" has no tracks to look at and is passed over, not failed.
        if (!FindBox(file, {0, file.size()}, 0, "moov", 1, &moov)) {
            continue;
        }
        Span trak;
        // Ends at the first track number that does not exist. SampleTableOf counts the same way
        // from the start of the file, so both mean the same track.
        for (int iTrack = 1; FindBox(file, moov, 8, "trak", iTrack, &trak); ++iTrack) {
            SCOPED_TRACE(strName + " track " + std::to_string(iTrack));
            Span stsd;
            ASSERT_TRUE(FindBox(file, SampleTableOf(file, iTrack), 8, "stsd", 1, &stsd));
            Bytes bytes = Slice(file, stsd.offset, stsd.size);
            BoxList list;
            CSampleDescriptionBox* pStsd = nullptr;
            ASSERT_EQ(ReadStsd(bytes, &list, &pStsd), MP4ErrNone);
            Bytes rebuilt;
            ASSERT_EQ(WriteBox(pStsd, &rebuilt), MP4ErrNone);
            EXPECT_EQ(rebuilt, bytes);
        }
    }
}

// ---------------------------------------------------------------------------
// Dumps of built entries.

TEST(SampleEntryDump, CompressorNameIsPrintedByItsLengthByte)
{
    struct Case {
        const char* pszName;
        Bytes name;
        const char* pszPrinted;
    };
    // The length byte is limited by the field: 200 gives the 31 characters that are there, and 3
    // gives "abc" although more characters follow.
    const Case kCases[] = {
        {"default", Cat({Bytes{8}, Text("zentrova")}), "zentrova"},
        {"shorter than the characters behind it", Cat({Bytes{3}, Text("abcdef")}), "abc"},
        {"length byte beyond the field", Cat({Bytes{200}, Text(std::string(31, 'n'))}),
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        {"empty", {}, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CH263SampleEntry entry;
        // The constructor has put its default name there. Without the clearing, the rest of it
        // would stay behind a shorter name, and the empty case would still print it.
        memset(entry.m_aui8CompressorName, 0, 32);
        std::copy(c.name.begin(), c.name.end(), entry.m_aui8CompressorName);
        ASSERT_EQ(entry.SetDimensions(10, 20), MP4ErrNone);
        std::string strDump = CaptureDump(&entry, 0);
        // The line end is part of the search text, so a name printed too long does not pass:
        // "abcdef" would contain "abc" but not "abc" and a line end.
        EXPECT_NE(strDump.find(std::string("Width=10 Height=20,  Compressor Name=") + c.pszPrinted +
                               "\n"),
                  std::string::npos)
            << strDump;
    }
}

TEST(SampleEntryDump, SpecificBoxBreaksItsBytesEverySixteen)
{
    CAmrNarrowBandSampleEntry entry;
    Bytes twenty(20, 0);
    // Each byte holds its own index, so the expected lines show at once where the break falls: 00
    // to 0f, then 10 to 13.
    for (uint8_t i = 0; i < 20; ++i) {
        twenty[i] = i;
    }
    ASSERT_EQ(entry.SetDecoderSpecificInfo(twenty.data(), 20), MP4ErrNone);
    // Works out the sizes before the dump prints them: 8 + 20 = 28 for the "damr" and 36 + 28 = 64
    // for the entry.
    ASSERT_EQ(entry.CalculateSize(), MP4ErrNone);
    EXPECT_EQ(CaptureDump(&entry, 0),
              "\n"
              "Box type = samr  Size = 64\n"
              "Data reference index = 1\n"
              "Channel Count=2, Sample Size=16, Sample Rate=44100\n"
              "\n"
              "  Box type = damr  Size = 28\n"
              "  {\n"
              "    00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n"
              "    10 11 12 13 \n"
              "  }\n");

    // Here a missing codec box leaves no trace in the dump, unlike the "esds" of an MPEG-4 entry,
    // which is printed even without a descriptor. In both cases the dump must succeed.
    CH263SampleEntry bare;
    MP4Err err = MP4ErrInvalidState;
    std::string strDump = CaptureDump(&bare, 0, &err);
    EXPECT_EQ(err, MP4ErrNone);
    EXPECT_EQ(strDump.find("d263"), std::string::npos) << "no box, nothing dumped";
}

}  // namespace
