// QuickTime sound descriptions: versions 1 and 2 with their extra fields,
// "esds" inside "wave", "chan" and free space around the codec box; the ISO
// entry of version 1 that looks alike; sizes that pass the entry's end.
// Entries are read inside "stsd" (where the factory builds them) and written
// back byte for byte.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "MovieBuilder.h"
#include "TestSupport.h"
#include "boxes/SampleEntries.h"
#include "boxes/SampleTableBoxes.h"
#include "interface/mp4kit.h"

namespace {

// An AAC ES descriptor: ES_ID 2, AAC (0x40) audio (0x15), 25864 b/s, decoder
// specific info 14 08, predefined SL configuration 2.
const Bytes kEsds =
    MakeFullBox("esds", 0, 0,
                Cat({Bytes{0x03, 0x19, 0x00, 0x02, 0x00, 0x04, 0x11, 0x40, 0x15, 0, 0, 0},
                     Be32(25864), Be32(25864), Bytes{0x05, 0x02, 0x14, 0x08, 0x06, 0x01, 0x02}}));

// The common audio fields with the sound description's version in front.
Bytes SoundFields(uint16_t ui16Version, uint16_t ui16Channels, uint16_t ui16Compression,
                  uint32_t ui32Rate)
{
    // These fields take 28 bytes, the length that the size sums in the tests below build on. The
    // rate is 16.16 fixed point, so only rates up to 65535 fit: 48000 becomes 0xBB800000, while
    // 96000 would lose its top bit. That is why the version 2 cases pass 1 here and carry the real
    // rate in kSoundV2.
    return Cat({Bytes(6, 0), Be16(1), Be16(ui16Version), Be16(0), Be32(0), Be16(ui16Channels),
                Be16(16), Be16(ui16Compression), Be16(0), Be32(ui32Rate << 16)});
}

// "wave" as FFmpeg and GStreamer write it: the format, a stub "mp4a", the
// "esds" and a terminating empty box.
Bytes Wave(const Bytes& esds)
{
    // With kEsds the box takes 79 bytes: 8 of header, 12 for "frma", 12 for the stub, 39 for
    // "esds" and 8 for the terminator. The terminator is a box of size 8 and type 0, so a reader
    // has to accept a type that is no printable code.
    return MakeBox("wave", Cat({MakeBox("frma", Text("mp4a")), MakeBox("mp4a", Be32(0)), esds,
                                Cat({Be32(8), Be32(0)})}));
}

// 24 bytes in all: a full box header of 12 and three 32-bit fields.
const Bytes kChan = MakeFullBox("chan", 0, 0, Cat({Be32(0x00640001), Be32(0), Be32(0)}));

// Samples per packet, bytes per packet, bytes per frame and bytes per sample, in the order the
// dump test prints them. They add 16 bytes between the common fields and the first child box.
const Bytes kSoundV1 = Cat({Be32(1024), Be32(0), Be32(0), Be32(2)});

// 96 kHz stereo: the version 2 fields (the rate a 64-bit float).
const Bytes kSoundV2 = Cat({Be32(72), Be64(0x40F7700000000000ull), Be32(2), Be32(0x7F000000),
                            Be32(0), Be32(0), Be32(0), Be32(1024)});

// Both pointers refer to boxes reached through the list, so the Read has to stay alive for as long
// as a test uses them.
struct Read {
    BoxList list;
    CSampleDescriptionBox* pStsd = nullptr;
    CMp4AudioSampleEntry* pEntry = nullptr;
};

// Wraps the entry in an "stsd" with an entry count of 1 and parses that, so the entry's class is
// picked by the same path as in a real file. Parse errors are passed on unchanged, which lets the
// refusal test compare exact codes. Both lookups count from 1.
MP4Err ReadEntry(const Bytes& entry, Read* pRead)
{
    MP4_RETURN_IF_FAILED(ReadBoxes(MakeFullBox("stsd", 0, 0, Cat({Be32(1), entry})), &pRead->list));
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pRead->list.GetBoxAt(1, &pBox));
    pRead->pStsd = dynamic_cast<CSampleDescriptionBox*>(pBox);
    CSampleEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(pRead->pStsd->GetSampleEntry(1, &pEntry));
    pRead->pEntry = dynamic_cast<CMp4AudioSampleEntry*>(pEntry);
    // Success therefore means that pEntry is set, and tests may use it without a check of their
    // own once they have asserted MP4ErrNone.
    return pRead->pEntry != nullptr ? MP4ErrNone : MP4ErrInvalidStructure;
}

// Each case goes through one round: parse, ask the entry for its values, write the "stsd" again
// and compare it with the input. The bytes have to match even where the getters report values
// other than the stored common fields.
TEST(QuickTimeEntries, SoundDescriptionsReadAndWriteBackAsStored)
{
    struct Case {
        const char* pszName;
        Bytes entry;
        // 0 stands for an entry without QuickTime fields, even if its version field holds 1 as in
        // the ISO case.
        uint32_t ui32QuickTimeVersion;
        bool bWave;
        uint16_t ui16Channels;
        uint32_t ui32Rate;
        bool bEsDescriptor;
        bool bChan;
    };
    // In the version 2 case the common fields say 3 channels and a rate of 1, yet 2 and 96000 are
    // expected, since the extra fields take precedence. The ISO case and "version 1, esds
    // directly" both store version 1 and differ in what follows: a box at once, or 16 bytes of
    // fields first. The reader has to tell them apart by content.
    const Case kCases[] = {
        {"version 1, esds in wave, chan behind",
         MakeBox("mp4a", Cat({SoundFields(1, 1, 0xFFFE, 16000), kSoundV1, Wave(kEsds), kChan})), 1,
         true, 1, 16000, true, true},
        {"version 2", MakeBox("mp4a", Cat({SoundFields(2, 3, 0xFFFE, 1), kSoundV2, Wave(kEsds)})),
         2, true, 2, 96000, true, false},
        // The ISO entry of version 1 (inside an "stsd" of version 1) has no
        // more fields: its "esds" follows at once.
        {"ISO version 1", MakeBox("mp4a", Cat({SoundFields(1, 2, 0, 48000), kEsds})), 0, false, 2,
         48000, true, false},
        {"version 1, esds directly",
         MakeBox("mp4a", Cat({SoundFields(1, 2, 0, 44100), kSoundV1, kEsds})), 1, false, 2, 44100,
         true, false},
        {"wave without esds",
         MakeBox("mp4a", Cat({SoundFields(1, 1, 0, 8000), kSoundV1,
                              MakeBox("wave", MakeBox("frma", Text("mp4a")))})),
         1, true, 1, 8000, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Read read;
        ASSERT_EQ(ReadEntry(c.entry, &read), MP4ErrNone);
        CMp4AudioSampleEntry* pEntry = read.pEntry;
        EXPECT_EQ(pEntry->QuickTimeVersion(), c.ui32QuickTimeVersion);
        EXPECT_EQ(pEntry->HasWave(), c.bWave);
        uint16_t ui16Channels = 0;
        uint32_t ui32Rate = 0;
        EXPECT_EQ(pEntry->GetChannelCount(&ui16Channels), MP4ErrNone);
        EXPECT_EQ(pEntry->GetSampleRate(&ui32Rate), MP4ErrNone);
        EXPECT_EQ(ui16Channels, c.ui16Channels);
        EXPECT_EQ(ui32Rate, c.ui32Rate);
        uint8_t aui8Config[8] = {};
        uint32_t ui32Size = 0;
        MP4Err err = pEntry->GetDecoderSpecificInfo(sizeof(aui8Config), &ui32Size, aui8Config);
        if (c.bEsDescriptor) {
            ASSERT_EQ(err, MP4ErrNone);
            EXPECT_EQ(Bytes(aui8Config, aui8Config + ui32Size), (Bytes{0x14, 0x08}));
        } else {
            // A missing "esds" does not make the entry unreadable. Only the request for the
            // decoder's configuration fails.
            EXPECT_EQ(err, MP4ErrInvalidState);
        }
        const uint8_t* pPayload = nullptr;
        // The "chan" box has no class of its own in this test; it is looked up by type among the
        // boxes the entry keeps as extra data.
        EXPECT_EQ(pEntry->FindExtraBox(Mp4FourCC("chan"), 1, &pPayload, &ui32Size),
                  c.bChan ? MP4ErrNone : MP4ErrNotAvailable);
        Bytes written;
        ASSERT_EQ(WriteBox(read.pStsd, &written), MP4ErrNone);
        EXPECT_EQ(written, MakeFullBox("stsd", 0, 0, Cat({Be32(1), c.entry})));
    }
}

// Two boxes of different type and size stand in front of "esds", so passing over just one of them
// would not be enough.
TEST(QuickTimeEntries, FreeSpaceBeforeTheCodecBoxIsPassedOver)
{
    Bytes free = MakeBox("free", Bytes(6, 0));
    Bytes skip = MakeBox("skip", Bytes(2, 0));
    Read read;
    ASSERT_EQ(
        ReadEntry(MakeBox("mp4a", Cat({SoundFields(0, 2, 0, 44100), free, skip, kEsds})), &read),
        MP4ErrNone);
    uint32_t ui32Size = 0;
    EXPECT_EQ(read.pEntry->GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNone);
    EXPECT_EQ(ui32Size, 2u);
    // Free space holds nothing: the entry is written without it.
    Bytes written;
    // The written "stsd" is 24 bytes shorter than the one read (14 for "free", 10 for "skip"), so
    // the sizes of both the entry and the "stsd" must be computed anew.
    ASSERT_EQ(WriteBox(read.pStsd, &written), MP4ErrNone);
    EXPECT_EQ(
        written,
        MakeFullBox("stsd", 0, 0,
                    Cat({Be32(1), MakeBox("mp4a", Cat({SoundFields(0, 2, 0, 44100), kEsds}))})));
}

TEST(QuickTimeEntries, FieldsAndBoxesPastTheEntryAreRefused)
{
    Bytes wave = Wave(kEsds);
    Bytes bigWave = wave;
    // Byte 3 is the low byte of the big-endian size. 79 + 4 = 83 needs no carry, and as the wave
    // is the last box, it now ends 4 bytes behind the entry.
    bigWave[3] = uint8_t(bigWave[3] + 4);
    Bytes bigEsds = kEsds;
    // 39 + 30 = 69, while only 47 bytes of the wave remain from the start of "esds". The case adds
    // 30 bytes behind the wave, so the box still ends inside the entry and only a check against
    // the wave's own end can refuse it.
    bigEsds[3] = uint8_t(bigEsds[3] + 30);
    struct Case {
        const char* pszName;
        Bytes entry;
        MP4Err iExpected;
    };
    // The version 2 fields take 36 bytes and the first case keeps 20 of them. The wave child
    // claims 40 bytes where the wave holds 12. In the last case the sizes are right but the order
    // is not: "chan" may follow the codec box, not precede it.
    const Case kCases[] = {
        {"version 2 fields cut short",
         MakeBox("mp4a", Cat({SoundFields(2, 3, 0xFFFE, 1),
                              Bytes(kSoundV2.begin(), kSoundV2.begin() + 20)})),
         MP4ErrBadBoxSize},
        {"wave larger than the entry",
         MakeBox("mp4a", Cat({SoundFields(1, 1, 0, 8000), kSoundV1, bigWave})), MP4ErrBadBoxSize},
        {"esds larger than its wave",
         MakeBox("mp4a", Cat({SoundFields(1, 1, 0, 8000), kSoundV1, Wave(bigEsds), Bytes(30, 0)})),
         MP4ErrBadBoxSize},
        {"a wave child larger than its wave",
         MakeBox("mp4a", Cat({SoundFields(1, 1, 0, 8000), kSoundV1,
                              MakeBox("wave", Cat({Be32(40), Text("frma"), Text("mp4a")}))})),
         MP4ErrBadBoxSize},
        {"another box where esds belongs",
         MakeBox("mp4a", Cat({SoundFields(0, 1, 0, 8000), kChan, kEsds})), MP4ErrInvalidStructure},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Read read;
        EXPECT_EQ(ReadEntry(c.entry, &read), c.iExpected);
    }
}

// The entry's 155 bytes are 8 of header, 28 of common fields, 16 of version 1 fields, 79 of "wave"
// and 24 of "chan".
TEST(QuickTimeEntries, DumpShowsTheSoundFieldsAndTheWave)
{
    Read read;
    ASSERT_EQ(
        ReadEntry(
            MakeBox("mp4a", Cat({SoundFields(1, 1, 0xFFFE, 16000), kSoundV1, Wave(kEsds), kChan})),
            &read),
        MP4ErrNone);
    MP4Err err = MP4ErrNone;
    std::string strDump = CaptureDump(read.pEntry, 0, &err);
    EXPECT_EQ(err, MP4ErrNone);
    const char* kExpected[] = {
        "Box type = mp4a  Size = 155\n",
        "Channel Count=1, Sample Size=16, Sample Rate=16000\n"
        "QuickTime Sound Version 1: Samples Per Packet=1024, Bytes Per Packet=0, Bytes Per "
        "Frame=0, Bytes Per Sample=2\n",
        "\n  Box type = wave  Size = 79\n  {\n    Box type = frma  Size = 12\n",
        "\n    Box type = esds  Size = 39\n",
        "  }\n\n  Box type = chan  Size = 24\n",
    };
    // Only fragments are searched for, so other lines of the dump may change freely. The line
    // breaks and indents inside them still pin the nesting of the boxes.
    for (const char* pszExpected : kExpected) {
        EXPECT_NE(strDump.find(pszExpected), std::string::npos) << pszExpected << strDump;
    }
}

// A movie as QuickTime writes it: the "qt  " brand, a "wide" box before
// the media data, free space in every container, media headers of version
// 1. None of it gets in the way of the samples.
TEST(QuickTimeMovies, FreeSpaceWideBoxesAndLongMediaHeadersAreRead)
{
    FragmentedFile f;
    f.pszBrand = "qt  ";
    f.bMovieExtends = false;
    f.afterFileType = Cat({MakeBox("wide", {}), MakeBox("free", Bytes(4, 0))});
    f.inMovie = MakeBox("skip", Bytes(3, 0));
    f.tracks.resize(1);
    f.tracks[0].ui32TimeScale = 600;
    f.tracks[0].ui8MediaHeaderVersion = 1;
    f.tracks[0].inside = MakeBox("free", Bytes(2, 0));
    f.tracks[0].movieSizes = {5, 6, 7};
    f.tracks[0].ui32MovieDelta = 20;
    // The sizes must agree with movieSizes above, or the sample table would not match the media
    // data.
    f.movieData = SampleBytes({5, 6, 7}, 1);
    std::string strPath = TempPath("quicktime.mov");
    WriteFileBytes(strPath, f.FileBytes());

    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    // Starts as another type than the one expected, so a call that left it alone would fail the
    // check.
    MP4FileType iType = MP4FileType3gp;
    EXPECT_EQ(pFile->GetFileType(&iType), MP4ErrNone);
    EXPECT_EQ(iType, MP4FileTypeMp4);
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(pFile->GetTrack(1, &pTrack), MP4ErrNone);
    uint32_t ui32TimeScale = 0, ui32Count = 0;
    EXPECT_EQ(pTrack->GetTimeScale(&ui32TimeScale), MP4ErrNone);
    EXPECT_EQ(ui32TimeScale, 600u);
    EXPECT_EQ(pTrack->GetSampleCount(&ui32Count), MP4ErrNone);
    ASSERT_EQ(ui32Count, 3u);
    for (uint32_t n = 1; n <= 3; ++n) {
        uint8_t aui8Buffer[8] = {};
        uint32_t ui32Size = 0;
        uint64_t ui64Decode = 0;
        ASSERT_EQ(pTrack->ReadSample(n, sizeof(aui8Buffer), &ui32Size, aui8Buffer), MP4ErrNone);
        // Sample n has 4 + n bytes of value n: five 1s, six 2s, seven 3s. A wrong offset or size
        // would mix in a neighbour's value.
        EXPECT_EQ(Bytes(aui8Buffer, aui8Buffer + ui32Size), Bytes(4 + n, uint8_t(n)));
        EXPECT_EQ(pTrack->GetSampleDecodeTime(n, &ui64Decode), MP4ErrNone);
        EXPECT_EQ(ui64Decode, 20u * (n - 1));
    }
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

}  // namespace
