// Movie fragment and segment boxes: "trun" and "tfhd" under every
// combination of their flags, the boxes whose fields widen with their
// version, "tfra" with every width of its numbers, counts that claim more
// than the payload holds, and the dumps of the track runs.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "boxes/FragmentBoxes.h"

namespace {

// Reads the bytes as one box, checks it with pfnCheck and writes it back:
// the bytes must come out as they went in.
template <class T, class Check>
void ExpectRoundTrip(const Bytes& bytes, Check check)
{
    // The ASSERT macros return from the function they stand in, so a failure here ends this helper
    // and not the test that called it. Callers in a loop go on to their next case.
    BoxList list;
    ASSERT_EQ(ReadBoxes(bytes, &list), MP4ErrNone);
    ASSERT_EQ(list.Count(), 1u);
    // T appears in no parameter, so callers name it themselves. The null check below turns a box
    // of another class into a test failure before check would use the pointer.
    T* pBox = FirstAs<T>(list);
    ASSERT_NE(pBox, nullptr);
    // A failed ASSERT inside check leaves only the lambda. The box is still written back and its
    // bytes compared.
    check(pBox);
    Bytes written;
    ASSERT_EQ(WriteBox(pBox, &written), MP4ErrNone);
    EXPECT_EQ(written, bytes);
}

// One sample of a track run, with its fields in the order in which a run stores them.
struct RunSample {
    uint32_t ui32Duration, ui32Size, ui32Flags, ui32Offset;
};
// The four numbers of a row differ from one another, so a field read in the place of its neighbour
// gives a wrong value instead of passing by chance.
const RunSample kRunSamples[] = {
    {1024, 4645, 0x02000000, 2048},
    {1000, 236, 0x01010000, 0xFFFFFC00},  // -1024 in a version 1 run
    {1001, 326, 0x01010000, 0},
};

// Builds the expected run by hand from its flags, without the box class: the count, the optional
// fields of the run, then the samples. With only duration and size flagged, the payload is 4 + 3 *
// 8 = 28 bytes.
Bytes RunBytes(uint8_t ui8Version, uint32_t ui32Flags)
{
    Bytes payload = Be32(3);
    if (ui32Flags & CTrackRunBox::kDataOffsetPresent) {
        // The data offset is signed. -96 is stored as 0xFFFFFFA0, and a reader that took it as
        // unsigned would not give -96 back.
        payload = Cat({payload, Be32(uint32_t(-96))});
    }
    if (ui32Flags & CTrackRunBox::kFirstSampleFlagsPresent) {
        payload = Cat({payload, Be32(0x02400000)});
    }
    // The fields are interleaved sample by sample, not stored as one column per field. The order
    // of these four tests is the order in the file and has to stay as it is.
    for (const RunSample& s : kRunSamples) {
        if (ui32Flags & CTrackRunBox::kSampleDurationPresent) {
            payload = Cat({payload, Be32(s.ui32Duration)});
        }
        if (ui32Flags & CTrackRunBox::kSampleSizePresent) {
            payload = Cat({payload, Be32(s.ui32Size)});
        }
        if (ui32Flags & CTrackRunBox::kSampleFlagsPresent) {
            payload = Cat({payload, Be32(s.ui32Flags)});
        }
        if (ui32Flags & CTrackRunBox::kSampleCompositionOffsetPresent) {
            payload = Cat({payload, Be32(s.ui32Offset)});
        }
    }
    return MakeFullBox("trun", ui8Version, ui32Flags, payload);
}

TEST(FragmentBoxes, TrackRunsOfEveryFlagCombinationReadAndWriteBack)
{
    // The flag values are not neighbouring bits, so the loop counts a dense mask and maps bit i to
    // kFlags[i]. Mask 9 (bits 0 and 3) gives the data offset and the sample size.
    const uint32_t kFlags[] = {
        CTrackRunBox::kDataOffsetPresent,     CTrackRunBox::kFirstSampleFlagsPresent,
        CTrackRunBox::kSampleDurationPresent, CTrackRunBox::kSampleSizePresent,
        CTrackRunBox::kSampleFlagsPresent,    CTrackRunBox::kSampleCompositionOffsetPresent};
    for (uint8_t ui8Version : {0, 1}) {
        for (uint32_t ui32Mask = 0; ui32Mask < 64; ++ui32Mask) {
            uint32_t ui32Flags = 0;
            for (int i = 0; i < 6; ++i) {
                // The shift binds tighter than the &, so this tests bit i of the mask.
                ui32Flags |= (ui32Mask >> i & 1) ? kFlags[i] : 0;
            }
            SCOPED_TRACE("version " + std::to_string(ui8Version) + " flags " +
                         std::to_string(ui32Flags));
            ExpectRoundTrip<CTrackRunBox>(RunBytes(ui8Version, ui32Flags), [&](CTrackRunBox* p) {
                EXPECT_EQ(p->m_ui32SampleCount, 3u);
                // A field whose flag is missing must read as 0, both here and in the samples
                // below.
                EXPECT_EQ(p->m_i32DataOffset, p->Has(CTrackRunBox::kDataOffsetPresent) ? -96 : 0);
                EXPECT_EQ(p->m_ui32FirstSampleFlags,
                          p->Has(CTrackRunBox::kFirstSampleFlagsPresent) ? 0x02400000u : 0u);
                CTrackRunEntry* pEntry = nullptr;
                // With none of the four per-sample flags set, the entries take no bytes. The count
                // still says 3, but there is no sample to hand out, and GetSample must say so.
                // This happens for 4 of the 64 masks in each version.
                if (p->EntrySize() == 0) {
                    EXPECT_EQ(p->GetSample(0, &pEntry), MP4ErrNotAvailable);
                    // This leaves the lambda only; the write-back is still compared for a run
                    // without entries.
                    return;
                }
                for (uint32_t i = 0; i < 3; ++i) {
                    ASSERT_EQ(p->GetSample(i, &pEntry), MP4ErrNone);
                    const RunSample& s = kRunSamples[i];
                    EXPECT_EQ(pEntry->m_ui32Duration,
                              p->Has(CTrackRunBox::kSampleDurationPresent) ? s.ui32Duration : 0);
                    EXPECT_EQ(pEntry->m_ui32Size,
                              p->Has(CTrackRunBox::kSampleSizePresent) ? s.ui32Size : 0);
                    EXPECT_EQ(pEntry->m_ui32Flags,
                              p->Has(CTrackRunBox::kSampleFlagsPresent) ? s.ui32Flags : 0);
                    // The offset is compared as its raw 32 bits in both versions: 0xFFFFFC00 stays
                    // 0xFFFFFC00, and whether it means -1024 is left to whoever uses the entry.
                    EXPECT_EQ(
                        pEntry->m_ui32CompositionOffset,
                        p->Has(CTrackRunBox::kSampleCompositionOffsetPresent) ? s.ui32Offset : 0);
                }
                // GetSample counts from 0, so 3 is the first index past the end.
                EXPECT_EQ(p->GetSample(3, &pEntry), MP4ErrNotAvailable);
            });
        }
    }
}

TEST(FragmentBoxes, TrackRunBuiltSampleBySampleWritesWhatItsFlagsName)
{
    // The run is built in memory here instead of being read. AddSample takes all four values, but
    // only the flagged ones may reach the file, so the durations and sample flags given below must
    // not appear in the bytes.
    CTrackRunBox run;
    run.m_ui32Flags = CTrackRunBox::kDataOffsetPresent | CTrackRunBox::kSampleSizePresent |
                      CTrackRunBox::kSampleCompositionOffsetPresent;
    run.m_i32DataOffset = 120;
    for (const RunSample& s : kRunSamples) {
        ASSERT_EQ(run.AddSample(s.ui32Duration, s.ui32Size, s.ui32Flags, s.ui32Offset), MP4ErrNone);
    }
    Bytes written;
    ASSERT_EQ(WriteBox(&run, &written), MP4ErrNone);
    // The count of 3 comes from the AddSample calls, as nothing here sets it. After it and the
    // data offset come pairs of size and composition offset: 4 + 4 + 3 * 8 = 32 bytes of payload.
    EXPECT_EQ(written, MakeFullBox("trun", 0, run.m_ui32Flags,
                                   Cat({Be32(3), Be32(120), Be32(4645), Be32(2048), Be32(236),
                                        Be32(0xFFFFFC00), Be32(326), Be32(0)})));
    // A run whose entries do not match its count cannot be written.
    ++run.m_ui32SampleCount;
    EXPECT_EQ(WriteBox(&run, &written), MP4ErrInvalidState);
}

TEST(FragmentBoxes, TrackFragmentHeadersOfEveryFlagCombinationReadAndWriteBack)
{
    // The order is that of the fields in the box. The base offset comes first because it alone is
    // 64 bits wide and is handled apart from the other four.
    const uint32_t kOptional[] = {CTrackFragmentHeaderBox::kBaseDataOffsetPresent,
                                  CTrackFragmentHeaderBox::kSampleDescriptionIndexPresent,
                                  CTrackFragmentHeaderBox::kDefaultSampleDurationPresent,
                                  CTrackFragmentHeaderBox::kDefaultSampleSizePresent,
                                  CTrackFragmentHeaderBox::kDefaultSampleFlagsPresent};
    // Seven bits of mask: the low five choose the optional fields, bits 5 and 6 the two flags
    // without a field. That makes 32 * 4 = 128 combinations.
    for (uint32_t ui32Mask = 0; ui32Mask < 32 * 4; ++ui32Mask) {
        uint32_t ui32Flags = 0;
        for (int i = 0; i < 5; ++i) {
            ui32Flags |= (ui32Mask >> i & 1) ? kOptional[i] : 0;
        }
        // The two flags that carry no field.
        ui32Flags |= (ui32Mask & 32) ? CTrackFragmentHeaderBox::kDurationIsEmpty : 0;
        ui32Flags |= (ui32Mask & 64) ? CTrackFragmentHeaderBox::kDefaultBaseIsMoof : 0;
        SCOPED_TRACE("flags " + std::to_string(ui32Flags));
        // The track ID has no flag and is there in each combination. Mask 66 (64 + 2) gives a
        // payload of just 7 and 2: the track ID and the sample description index.
        Bytes payload = Be32(7);
        if (ui32Flags & CTrackFragmentHeaderBox::kBaseDataOffsetPresent) {
            payload = Cat({payload, Be64(0x123456789ull)});
        }
        // These belong to kOptional[1] to kOptional[4], hence the i + 1 below. They differ from
        // one another, so two swapped fields are noticed.
        const uint32_t kValues[] = {2, 1001, 333, 0x01010000};
        for (int i = 0; i < 4; ++i) {
            if (ui32Flags & kOptional[i + 1]) {
                payload = Cat({payload, Be32(kValues[i])});
            }
        }
        ExpectRoundTrip<CTrackFragmentHeaderBox>(
            MakeFullBox("tfhd", 0, ui32Flags, payload), [&](CTrackFragmentHeaderBox* p) {
                EXPECT_EQ(p->m_ui32TrackId, 7u);
                bool bBase = p->Has(CTrackFragmentHeaderBox::kBaseDataOffsetPresent);
                EXPECT_EQ(p->m_ui64BaseDataOffset, bBase ? 0x123456789ull : 0u);
                // Collected in the order of kValues, so that one index serves the value read, its
                // flag and the value expected.
                const uint32_t aui32Got[] = {
                    p->m_ui32SampleDescriptionIndex, p->m_ui32DefaultSampleDuration,
                    p->m_ui32DefaultSampleSize, p->m_ui32DefaultSampleFlags};
                for (int i = 0; i < 4; ++i) {
                    EXPECT_EQ(aui32Got[i], p->Has(kOptional[i + 1]) ? kValues[i] : 0u) << i;
                }
            });
    }
}

TEST(FragmentBoxes, VersionedFieldsReadAndWriteBackInTheirWidth)
{
    // Version 0 stores the duration in 32 bits and version 1 in 64. As the bytes are compared
    // after writing, the box must also keep the version it was read with.
    ExpectRoundTrip<CMovieExtendsHeaderBox>(
        MakeFullBox("mehd", 0, 0, Be32(90000)),
        [](CMovieExtendsHeaderBox* p) { EXPECT_EQ(p->m_ui64FragmentDuration, 90000u); });
    // The value needs 33 bits. A reader that kept only the low 32 would return 1.
    ExpectRoundTrip<CMovieExtendsHeaderBox>(
        MakeFullBox("mehd", 1, 0, Be64(0x100000001ull)),
        [](CMovieExtendsHeaderBox* p) { EXPECT_EQ(p->m_ui64FragmentDuration, 0x100000001ull); });
    ExpectRoundTrip<CTrackFragmentDecodeTimeBox>(
        MakeFullBox("tfdt", 0, 0, Be32(6931)),
        [](CTrackFragmentDecodeTimeBox* p) { EXPECT_EQ(p->m_ui64BaseMediaDecodeTime, 6931u); });
    // 0x2540BE400 is 10000000000, again more than 32 bits can hold.
    ExpectRoundTrip<CTrackFragmentDecodeTimeBox>(
        MakeFullBox("tfdt", 1, 0, Be64(0x2540BE400ull)), [](CTrackFragmentDecodeTimeBox* p) {
            EXPECT_EQ(p->m_ui64BaseMediaDecodeTime, 0x2540BE400ull);
        });
    ExpectRoundTrip<CTrackExtendsBox>(
        MakeFullBox("trex", 0, 0, Cat({Be32(2), Be32(1), Be32(1024), Be32(250), Be32(0x02000000)})),
        [](CTrackExtendsBox* p) {
            EXPECT_EQ(p->m_ui32TrackId, 2u);
            EXPECT_EQ(p->m_ui32DefaultSampleDescriptionIndex, 1u);
            EXPECT_EQ(p->m_ui32DefaultSampleDuration, 1024u);
            EXPECT_EQ(p->m_ui32DefaultSampleSize, 250u);
            EXPECT_EQ(p->m_ui32DefaultSampleFlags, 0x02000000u);
        });
    ExpectRoundTrip<CMovieFragmentHeaderBox>(
        MakeFullBox("mfhd", 0, 0, Be32(42)),
        [](CMovieFragmentHeaderBox* p) { EXPECT_EQ(p->m_ui32SequenceNumber, 42u); });
    ExpectRoundTrip<CMovieFragmentRandomAccessOffsetBox>(
        MakeFullBox("mfro", 0, 0, Be32(148)),
        [](CMovieFragmentRandomAccessOffsetBox* p) { EXPECT_EQ(p->m_ui32MfraSize, 148u); });
    // A segment type box has no version and flags, hence MakeBox. The number of compatible brands
    // is not stored: 16 bytes of payload less 4 for the major brand and 4 for the minor version
    // leave 8, which is two brands.
    ExpectRoundTrip<CSegmentTypeBox>(
        MakeBox("styp", Cat({Text("msdh"), Be32(0), Text("msdh"), Text("msix")})),
        [](CSegmentTypeBox* p) {
            EXPECT_EQ(p->Type(), Mp4FourCC("styp"));
            EXPECT_EQ(p->m_ui32MajorBrand, Mp4FourCC("msdh"));
            EXPECT_EQ(p->m_i32CompatibleBrandCount, 2);
        });

    // Two references: a media subsegment starting with a SAP of type 1, and
    // another index.
    for (uint8_t ui8Version : {0, 1}) {
        SCOPED_TRACE("sidx version " + std::to_string(ui8Version));
        // Earliest presentation time and first offset, which double in width together in version
        // 1. Both version 1 values lie above 32 bits.
        Bytes times = ui8Version == 1 ? Cat({Be64(0x1FFFFFFFFull), Be64(0x100000000ull)})
                                      : Cat({Be32(512), Be32(0)});
        // After the times come 16 reserved bits and the 16-bit count, then three words per
        // reference: type and size, duration, and the SAP fields.
        Bytes bytes =
            MakeFullBox("sidx", ui8Version, 0,
                        Cat({Be32(1), Be32(12288), times, Be16(0), Be16(2), Be32(8000), Be32(12288),
                             Be32(0x90000000), Be32(0x80000100), Be32(24576), Be32(0x00000000)}));
        ExpectRoundTrip<CSegmentIndexBox>(bytes, [&](CSegmentIndexBox* p) {
            EXPECT_EQ(p->m_ui32ReferenceId, 1u);
            EXPECT_EQ(p->m_ui32TimeScale, 12288u);
            EXPECT_EQ(p->m_ui64EarliestPresentationTime, ui8Version == 1 ? 0x1FFFFFFFFull : 512u);
            EXPECT_EQ(p->m_ui64FirstOffset, ui8Version == 1 ? 0x100000000ull : 0u);
            ASSERT_EQ(p->m_ui16ReferenceCount, 2u);
            CSegmentReferenceEntry* pFirst = nullptr;
            CSegmentReferenceEntry* pSecond = nullptr;
            // The entry list counts from 1, unlike GetSample of a track run, which counts from 0.
            ASSERT_EQ(p->m_entries.GetAs(1, &pFirst), MP4ErrNone);
            ASSERT_EQ(p->m_entries.GetAs(2, &pSecond), MP4ErrNone);
            EXPECT_EQ(pFirst->ReferenceType(), 0u);
            EXPECT_EQ(pFirst->ReferencedSize(), 8000u);
            // 0x90000000 has its top bit set, which says the subsegment starts with a SAP, and the
            // next three bits are 001, the SAP type.
            EXPECT_EQ(pFirst->StartsWithSap(), 1u);
            EXPECT_EQ(pFirst->SapType(), 1u);
            // In 0x80000100 the top bit is the reference type and the other 31 bits are the size,
            // 0x100 = 256. A size read without masking would include the type bit.
            EXPECT_EQ(pSecond->ReferenceType(), 1u);
            EXPECT_EQ(pSecond->ReferencedSize(), 256u);
            EXPECT_EQ(pSecond->StartsWithSap(), 0u);
        });
    }
}

TEST(FragmentBoxes, RandomAccessEntriesOfEveryNumberWidthReadAndWriteBack)
{
    for (uint8_t ui8Version : {0, 1}) {
        for (uint32_t ui32Sizes = 0; ui32Sizes < 64; ++ui32Sizes) {
            SCOPED_TRACE("version " + std::to_string(ui8Version) + " sizes " +
                         std::to_string(ui32Sizes));
            // The sizes word holds three 2-bit fields, each a width less one: traf number in bits
            // 4-5, trun number in bits 2-3, sample number in bits 0-1. For 27 (binary 01 10 11)
            // the widths are 2, 3 and 4 bytes.
            uint32_t aui32Widths[3] = {(ui32Sizes >> 4 & 3) + 1, (ui32Sizes >> 2 & 3) + 1,
                                       (ui32Sizes & 3) + 1};
            // Numbers that fill each width up to its top byte.
            uint32_t aui32Numbers[3];
            Bytes numbers;
            for (int n = 0; n < 3; ++n) {
                // Widths 1 to 3 give 0x83, 0x8003 and 0x800003, whose top bit is lost if a byte
                // too few is read. The 4-byte number has four different bytes, so a wrong byte
                // order shows as well.
                aui32Numbers[n] =
                    aui32Widths[n] == 4 ? 0x81020304u : (1u << (8 * aui32Widths[n] - 1)) + 3;
                Bytes word = Be32(aui32Numbers[n]);
                // Be32 puts the high byte first, so the last bytes of the word are the number in
                // its width: 0x8003 is 00 00 80 03, of which 80 03 is kept.
                numbers.insert(numbers.end(), word.end() - aui32Widths[n], word.end());
            }
            Bytes entry = ui8Version == 1 ? Cat({Be64(0x100000000ull), Be64(0x200000000ull)})
                                          : Cat({Be32(12288), Be32(1270)});
            // The same entry is written twice and the second one is checked below. It only reads
            // correctly if the first took exactly its own length, which for version 0 and sizes 27
            // is 8 + 2 + 3 + 4 = 17 bytes.
            Bytes bytes = MakeFullBox(
                "tfra", ui8Version, 0,
                Cat({Be32(1), Be32(ui32Sizes), Be32(2), entry, numbers, entry, numbers}));
            ExpectRoundTrip<CTrackFragmentRandomAccessBox>(
                bytes, [&](CTrackFragmentRandomAccessBox* p) {
                    EXPECT_EQ(p->m_ui32TrackId, 1u);
                    ASSERT_EQ(p->m_ui32EntryCount, 2u);
                    CTrackFragmentRandomAccessEntry* pEntry = nullptr;
                    ASSERT_EQ(p->m_entries.GetAs(2, &pEntry), MP4ErrNone);
                    EXPECT_EQ(pEntry->m_ui64Time, ui8Version == 1 ? 0x100000000ull : 12288u);
                    EXPECT_EQ(pEntry->m_ui64MoofOffset, ui8Version == 1 ? 0x200000000ull : 1270u);
                    EXPECT_EQ(pEntry->m_ui32TrafNumber, aui32Numbers[0]);
                    EXPECT_EQ(pEntry->m_ui32TrunNumber, aui32Numbers[1]);
                    EXPECT_EQ(pEntry->m_ui32SampleNumber, aui32Numbers[2]);
                });
        }
    }
}

TEST(FragmentBoxes, CountsAndFieldsPastThePayloadAreRefused)
{
    struct Case {
        const char* pszName;
        Bytes bytes;
    };
    // Each payload ends before what its own count, flags or version call for. Flags 0x038 in
    // "tfhd" announce three defaults after the track ID and two follow; two "sidx" references take
    // 24 bytes and 12 are there; "trex" has four of its five fields.
    const Case kCases[] = {
        // Three samples of 8 bytes announced, two there.
        {"trun entries",
         MakeFullBox("trun", 0, 0x300, Cat({Be32(3), Be32(1), Be32(2), Be32(3), Be32(4)}))},
        // A count whose product with the entry size passes 32 bits.
        {"trun count overflow", MakeFullBox("trun", 0, 0xF00, Cat({Be32(0xFFFFFFFF), Be32(1)}))},
        {"trun data offset", MakeFullBox("trun", 0, 0x001, Be32(0))},
        {"tfhd base offset", MakeFullBox("tfhd", 0, 0x001, Cat({Be32(1), Be32(0)}))},
        {"tfhd default flags", MakeFullBox("tfhd", 0, 0x038, Cat({Be32(1), Be32(1), Be32(2)}))},
        {"sidx references", MakeFullBox("sidx", 0, 0,
                                        Cat({Be32(1), Be32(1000), Be32(0), Be32(0), Be16(0),
                                             Be16(2), Be32(1), Be32(2), Be32(3)}))},
        // Entries of 4 + 4 + 4 + 4 + 4 bytes (version 0, all numbers 4 wide).
        {"tfra entries", MakeFullBox("tfra", 0, 0,
                                     Cat({Be32(1), Be32(0x3F), Be32(2), Be32(0), Be32(0), Be32(1),
                                          Be32(1), Be32(1)}))},
        {"tfdt version 1", MakeFullBox("tfdt", 1, 0, Be32(0))},
        {"trex", MakeFullBox("trex", 0, 0, Cat({Be32(1), Be32(1), Be32(0), Be32(0)}))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        BoxList list;
        // Each of these must give this same error, whether a fixed field, an optional field or an
        // entry is cut off.
        EXPECT_EQ(ReadBoxes(c.bytes, &list), MP4ErrBadBoxSize);
    }
}

TEST(FragmentBoxes, DumpShowsTheFieldsEachRunAndHeaderCarry)
{
    BoxList list;
    // "tfhd" flags 0x020018 carry default duration and size plus one flag without a field. "trun"
    // flags 0x000A05 carry data offset, first sample flags, and a size and composition offset per
    // sample.
    Bytes traf = MakeBox(
        "traf", Cat({MakeFullBox("tfhd", 0, 0x020018, Cat({Be32(1), Be32(1024), Be32(300)})),
                     MakeFullBox("tfdt", 1, 0, Be64(6931)),
                     MakeFullBox("trun", 1, 0x000A05,
                                 Cat({Be32(2), Be32(112), Be32(0x02000000), Be32(4652), Be32(512),
                                      Be32(247), Be32(0xFFFFFE00)}))}));
    ASSERT_EQ(ReadBoxes(MakeBox("moof", Cat({MakeFullBox("mfhd", 0, 0, Be32(2)), traf})), &list),
              MP4ErrNone);
    MP4Err err = MP4ErrNone;
    // Fields that the flags leave out get no line, such as the base data offset or the sample
    // durations. Samples are numbered from 1 here. The run is version 1, so 0xFFFFFE00 shows as
    // -512. The sizes include the headers: 8 + 24 + 20 + 40 = 92 for "traf".
    EXPECT_EQ(CaptureDump(FirstAs<CBox>(list), 0, &err),
              "\nBox type = moof  Size = 116\n"
              "{\n"
              "  Box type = mfhd  Size = 16\n"
              "  Version = 0, Flags = 0x000000\n"
              "  Sequence Number = 2\n"
              "\n"
              "  Box type = traf  Size = 92\n"
              "  {\n"
              "    Box type = tfhd  Size = 24\n"
              "    Version = 0, Flags = 0x020018\n"
              "    Track ID = 1\n"
              "    Default Sample Duration = 1024\n"
              "    Default Sample Size = 300\n"
              "\n"
              "    Box type = tfdt  Size = 20\n"
              "    Version = 1, Flags = 0x000000\n"
              "    Base Media Decode Time = 6931\n"
              "\n"
              "    Box type = trun  Size = 40\n"
              "    Version = 1, Flags = 0x000a05\n"
              "    Sample Count = 2\n"
              "    Data Offset = 112\n"
              "    First Sample Flags = 0x02000000\n"
              "    Sample 1: Size = 4652, Composition Offset = 512\n"
              "    Sample 2: Size = 247, Composition Offset = -512\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(err, MP4ErrNone);
}

TEST(FragmentBoxes, FragmentKnowsWhereItStartsInTheFile)
{
    // This box is 16 bytes long: 8 of header, 4 for the brand and 4 for the minor version.
    Bytes ftyp = MakeBox("ftyp", Cat({Text("iso6"), Be32(0)}));
    Bytes moof = MakeBox("moof", MakeFullBox("mfhd", 0, 0, Be32(1)));
    BoxList list;
    // The two fragments have identical bytes, so only their places tell them apart. The free box
    // takes 8 + 5 = 13 bytes, which puts the first fragment at an offset that is not a multiple of
    // 4.
    ASSERT_EQ(ReadBoxes(Cat({ftyp, MakeBox("free", Bytes(5, 0)), moof, moof}), &list), MP4ErrNone);
    ASSERT_EQ(list.Count(), 4u);
    CBox* pBox = nullptr;
    // Positions in the list count from 1, so 3 is the first fragment, after "ftyp" and "free".
    ASSERT_EQ(list.GetBoxAt(3, &pBox), MP4ErrNone);
    ASSERT_NE(dynamic_cast<CMovieFragmentBox*>(pBox), nullptr);
    // The offset is that of the box header, not of the payload behind it: 16 + 13 = 29.
    EXPECT_EQ(static_cast<CMovieFragmentBox*>(pBox)->m_ui64FileOffset, ftyp.size() + 13);
    ASSERT_EQ(list.GetBoxAt(4, &pBox), MP4ErrNone);
    // A fragment here is 8 + 16 = 24 bytes long, so the second starts at 29 + 24 = 53.
    EXPECT_EQ(static_cast<CMovieFragmentBox*>(pBox)->m_ui64FileOffset,
              ftyp.size() + 13 + moof.size());
}

}  // namespace
