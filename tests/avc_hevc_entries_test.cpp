// The H.264 and HEVC sample entries and their configuration records: the
// entry a new track gets from its record, records that do not hold what they
// claim, the optional High profile fields, and the dumps. Reading the
// fixtures' entries and writing them into new files is covered with every
// other codec by the track and writing tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestSupport.h"
#include "boxes/AvcHevcEntries.h"
#include "boxes/SampleTableBoxes.h"
#include "interface/mp4kit.h"
#include "track/Mp4TrackImpl.h"

namespace {

// High profile, level 3.1, 4-byte NAL lengths; one SPS, one PPS.
const Bytes kAvcSps = {0x67, 0x64, 0x00, 0x1F, 0xAC};
// The low five bits of the first byte are the NAL unit type: 7 in the SPS's 0x67, 8 in this 0x68.
const Bytes kAvcPps = {0x68, 0xEE, 0x3C};
// Builds an avcC payload. An empty SPS or PPS gives a count of 0 and no length field, and the tail
// is appended untouched. With the two sets above, the SPS count is at byte 5, its length at 6 and
// 7, the SPS at 8 to 12, the PPS count at 13, its length at 14 and 15 and the PPS at 16 to 18. The
// tests below patch and cut at these offsets, so a change of layout or set length moves them.
Bytes AvcRecord(uint8_t ui8Profile, const Bytes& sps, const Bytes& pps, const Bytes& tail = {})
{
    Bytes record = {0x01, ui8Profile, 0x00, 0x1F, 0xFF, uint8_t(0xE0 | (sps.empty() ? 0 : 1))};
    if (!sps.empty()) {
        record = Cat({record, Be16(uint16_t(sps.size())), sps});
    }
    record.push_back(pps.empty() ? 0 : 1);
    if (!pps.empty()) {
        record = Cat({record, Be16(uint16_t(pps.size())), pps});
    }
    return Cat({record, tail});
}

// Main profile, level 3.1 (93), 4-byte NAL lengths; the fixed part, then
// arrays of (completeness and NAL unit type, units).
const Bytes kHevcFixed = {0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x5D, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F};
// An array of exactly one unit. The top bit of the first byte says the array is complete and the
// low six bits give the type: 0xA0 is a complete array of type 32, 0x20 the same type marked
// incomplete.
Bytes HevcArray(uint8_t ui8CompleteAndType, const Bytes& unit)
{
    return Cat({{ui8CompleteAndType}, Be16(1), Be16(uint16_t(unit.size())), unit});
}
// An HEVC unit's type sits in bits 1 to 6 of its first byte, so 0x40, 0x42 and 0x44 are types 32,
// 33 and 34, matching the array bytes used with them.
const Bytes kVps = {0x40, 0x01, 0x0C};
const Bytes kSps = {0x42, 0x01, 0x01};
const Bytes kPps = {0x44, 0x01};
// The fixed part is 22 bytes, which puts the array count at byte 22 and the first array at 23: its
// type there, the unit count at 24 and 25, the unit length at 26 and 27, the unit from 28.
Bytes HevcRecord(std::initializer_list<Bytes> arrays)
{
    Bytes record = Cat({kHevcFixed, {uint8_t(arrays.size())}});
    for (const Bytes& array : arrays) {
        record = Cat({record, array});
    }
    return record;
}

// An "avc1"-like entry of the type around the record box and the boxes after it.
Bytes Entry(const char* pszType, const char* pszRecordType, const Bytes& record,
            const Bytes& after = {})
{
    Bytes name(32, 0);
    // The fixed fields of a visual entry: 320 by 240, 72 dpi as 16.16 fixed point, one frame per
    // sample, an empty compressor name, depth 24. With the 8 bytes in front, they fill 78 bytes
    // before the record box. The written entry is compared with these bytes later, so each field
    // must be one that survives reading and writing.
    Bytes visual =
        Cat({Be16(0), Be16(0), Be32(0), Be32(0), Be32(0), Be16(320), Be16(240), Be32(0x00480000),
             Be32(0x00480000), Be32(0), Be16(1), name, Be16(0x0018), Be16(0xFFFF)});
    return MakeBox(pszType,
                   Cat({Bytes(6, 0), Be16(1), visual, MakeBox(pszRecordType, record), after}));
}

// Packs four characters with the first in the top byte: "avc1" is 0x61766331. Going through
// uint8_t keeps a negative char from spreading its sign bit over the other bytes. The pointer must
// not be null.
uint32_t Code(const char* pszType)
{
    return uint32_t(uint8_t(pszType[0])) << 24 | uint32_t(uint8_t(pszType[1])) << 16 |
           uint32_t(uint8_t(pszType[2])) << 8 | uint32_t(uint8_t(pszType[3]));
}

// Lets a unique_ptr end the file through destroyInstance, which takes the address of a pointer,
// hence the local copy.
struct FileDeleter {
    void operator()(CMp4File* pFile) const
    {
        CMp4File* pCopy = pFile;
        (void)CMp4File::destroyInstance(&pCopy);
    }
};

// Builds a video track from the record in a new file; the sample entry's
// code and what the track hands back as its configuration.
MP4Err BuildEntry(MP4CodecType iCodec, const Bytes& record, uint32_t* pui32Code, Bytes* pConfig)
{
    *pui32Code = 0;
    std::unique_ptr<CMp4File, FileDeleter> file;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    file.reset(pFile);
    EXPECT_EQ(pFile->Open(TempPath("nal-entry.mp4").c_str(), MP4FileModeWrite, MP4FileTypeMp4),
              MP4ErrNone);
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
    EXPECT_EQ(pTrack->SetMediaType(MP4TrackTypeVideo), MP4ErrNone);
    EXPECT_EQ(pTrack->SetTimeScale(90000), MP4ErrNone);
    // An empty record is passed as null with size 0, which is how the cases without a record reach
    // the track.
    MP4Err err = pTrack->SetVideoParameters(320, 240, record.empty() ? nullptr : record.data(),
                                            uint32_t(record.size()), iCodec);
    // The cast reaches the implementation's sample description box, which the test inspects
    // directly; it relies on the track being a CMp4TrackImpl.
    CSampleDescriptionBox* pStsd = static_cast<CMp4TrackImpl*>(pTrack)->SampleDescriptionBox();
    if (err == MP4ErrNone) {
        EXPECT_EQ(pStsd->GetSampleEntryType(1, pui32Code), MP4ErrNone);
        MP4CodecType iRead = MP4CodecUnknown;
        EXPECT_EQ(pTrack->GetCodecType(&iRead), MP4ErrNone);
        EXPECT_EQ(iRead, iCodec);
        uint32_t ui32Size = 0;
        // The size is asked for first so that the buffer can be made to fit before the record is
        // fetched.
        EXPECT_EQ(pTrack->GetDecoderConfigSize(1, &ui32Size), MP4ErrNone);
        pConfig->resize(ui32Size);
        EXPECT_EQ(pTrack->GetDecoderConfig(1, ui32Size, &ui32Size, pConfig->data()), MP4ErrNone);
        uint16_t ui16Width = 0, ui16Height = 0;
        EXPECT_EQ(pTrack->GetVideoSize(&ui16Width, &ui16Height), MP4ErrNone);
        EXPECT_EQ(ui16Width, 320u);
        EXPECT_EQ(ui16Height, 240u);
    } else {
        // A refused record leaves no entry behind, and the track can go on.
        EXPECT_EQ(pStsd->m_ui32EntryCount, 0u);
        EXPECT_EQ(pTrack->SetVideoParameters(320, 240, nullptr, 0, MP4CodecMpeg4Visual),
                  MP4ErrNone);
    }
    // The track is released while the file still exists; the file itself goes when the unique_ptr
    // leaves scope.
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    return err;
}

// The expected code depends on where a decoder finds its parameter sets. With an SPS and a PPS, or
// with complete VPS, SPS and PPS arrays, the entry is avc1 or hvc1; if one is missing or an array
// is marked incomplete, it is avc3 or hev1. The refused cases must fail without leaving an entry,
// which BuildEntry checks.
TEST(NalSampleEntry, NewEntryIsNamedAfterWhatTheRecordHolds)
{
    struct Case {
        const char* pszName;
        MP4CodecType iCodec;
        Bytes record;
        MP4Err iResult;
        const char* pszCode;
    };
    const Bytes kComplete =
        HevcRecord({HevcArray(0xA0, kVps), HevcArray(0xA1, kSps), HevcArray(0xA2, kPps)});
    const Bytes kAvc = AvcRecord(66, kAvcSps, kAvcPps);
    // The cut H.264 record keeps 9 bytes, so its SPS claims 5 bytes and has 1. The cut HEVC record
    // has 20 of the 22 fixed bytes.
    const Case kCases[] = {
        {"SPS and PPS", MP4CodecH264, kAvc, MP4ErrNone, "avc1"},
        // GStreamer's avc3: every parameter set in the samples.
        {"no parameter sets", MP4CodecH264, AvcRecord(100, {}, {}), MP4ErrNone, "avc3"},
        {"no PPS", MP4CodecH264, AvcRecord(66, kAvcSps, {}), MP4ErrNone, "avc3"},
        {"complete arrays", MP4CodecHevc, kComplete, MP4ErrNone, "hvc1"},
        // GStreamer marks its arrays incomplete: the samples may repeat them.
        {"incomplete arrays", MP4CodecHevc,
         HevcRecord({HevcArray(0x20, kVps), HevcArray(0x21, kSps), HevcArray(0x22, kPps)}),
         MP4ErrNone, "hev1"},
        {"no PPS array", MP4CodecHevc, HevcRecord({HevcArray(0xA0, kVps), HevcArray(0xA1, kSps)}),
         MP4ErrNone, "hev1"},
        {"H.264 without a record", MP4CodecH264, {}, MP4ErrInvalidParameter, nullptr},
        {"HEVC without a record", MP4CodecHevc, {}, MP4ErrInvalidParameter, nullptr},
        {"record cut in its SPS", MP4CodecH264, Bytes(kAvc.begin(), kAvc.begin() + 9),
         MP4ErrBadBoxSize, nullptr},
        {"HEVC record cut in its fixed part", MP4CodecHevc,
         Bytes(kHevcFixed.begin(), kHevcFixed.begin() + 20), MP4ErrBadBoxSize, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        uint32_t ui32Code = 0;
        Bytes config;
        ASSERT_EQ(BuildEntry(c.iCodec, c.record, &ui32Code, &config), c.iResult);
        // Refused cases carry a null code, so Code may be called only after a success.
        if (c.iResult == MP4ErrNone) {
            EXPECT_EQ(ui32Code, Code(c.pszCode));
            EXPECT_EQ(config, c.record);
        }
    }
}

// Reads the entry inside an "stsd"; the entry is the list's.
MP4Err ReadEntry(const Bytes& entry, BoxList* pList, CNalSampleEntry** ppEntry)
{
    *ppEntry = nullptr;
    // The entry is wrapped in an stsd with an entry count of 1, so it is parsed the way a file's
    // entry would be. Box and entry indexes both start at 1.
    MP4_RETURN_IF_FAILED(ReadBoxes(MakeFullBox("stsd", 0, 0, Cat({Be32(1), entry})), pList));
    CBox* pBox = nullptr;
    MP4_RETURN_IF_FAILED(pList->GetBoxAt(1, &pBox));
    CSampleEntry* pEntry = nullptr;
    MP4_RETURN_IF_FAILED(static_cast<CSampleDescriptionBox*>(pBox)->GetSampleEntry(1, &pEntry));
    *ppEntry = dynamic_cast<CNalSampleEntry*>(pEntry);
    // An entry that parsed but is of another class also answers MP4ErrInvalidStructure, so that
    // code alone doesn't tell whether the parser or this check refused it.
    return *ppEntry != nullptr ? MP4ErrNone : MP4ErrInvalidStructure;
}

// Every count and length of a record is held against what the box has left.
TEST(NalSampleEntry, RecordsThatClaimMoreThanTheyHoldAreRefused)
{
    const Bytes kAvc = AvcRecord(66, kAvcSps, kAvcPps);
    const Bytes kHevc = HevcRecord({HevcArray(0xA0, kVps)});
    struct Case {
        const char* pszName;
        const char* pszType;
        const char* pszRecordType;
        Bytes record;
    };
    // Takes the bytes by value, so each case changes its own copy and the shared records stay
    // intact.
    auto Patched = [](Bytes bytes, size_t at, uint8_t ui8Value) {
        bytes[at] = ui8Value;
        return bytes;
    };
    // Each patch hits one count or length. In avcC, 0xFF at byte 5 sets the five-bit SPS count to
    // 31, 0x40 at byte 7 makes the SPS 64 bytes long where 11 are left, and byte 13 is the PPS
    // count. In hvcC, byte 22 is the array count, 0x01 at byte 24 is the high byte of the unit
    // count and turns 1 into 257, and 0x09 at byte 27 claims 9 bytes where the unit has 3.
    const Case kCases[] = {
        {"empty avcC", "avc1", "avcC", {}},
        {"31 SPS claimed", "avc1", "avcC", Patched(kAvc, 5, 0xFF)},
        {"SPS longer than the box", "avc3", "avcC", Patched(kAvc, 7, 0x40)},
        {"255 PPS claimed", "avc1", "avcC", Patched(kAvc, 13, 0xFF)},
        {"no PPS count", "avc1", "avcC", Bytes(kAvc.begin(), kAvc.begin() + 13)},
        {"hvcC fixed part cut", "hvc1", "hvcC", Bytes(kHevcFixed.begin(), kHevcFixed.end() - 1)},
        {"200 arrays claimed", "hev1", "hvcC", Patched(kHevc, 22, 200)},
        {"257 units claimed", "hvc1", "hvcC", Patched(kHevc, 24, 0x01)},
        {"unit longer than the box", "hvc1", "hvcC", Patched(kHevc, 27, 0x09)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // A new list for each case, since the entry found belongs to it.
        BoxList list;
        CNalSampleEntry* pEntry = nullptr;
        EXPECT_EQ(ReadEntry(Entry(c.pszType, c.pszRecordType, c.record), &list, &pEntry),
                  MP4ErrBadBoxSize);
    }
    // The record box must come first.
    BoxList list;
    CNalSampleEntry* pEntry = nullptr;
    EXPECT_EQ(ReadEntry(Entry("avc1", "pasp", Be32(1)), &list, &pEntry), MP4ErrInvalidStructure);
}

// The High profile fields are read when they are there; bytes in their place
// that are no such fields, and bytes after any record, come back as read,
// and so do the boxes behind the record.
TEST(NalSampleEntry, OptionalFieldsAndUnknownBytesWriteBackAsRead)
{
    const Bytes kPasp = MakeBox("pasp", Cat({Be32(4), Be32(3)}));
    struct Case {
        const char* pszName;
        const char* pszType;
        const char* pszRecordType;
        Bytes record;
        bool bHighFields;
    };
    // In the High case, the low bits of 0xFD give chroma format 1, the two 0xF8 bytes give depths
    // of 8, and one extension of 2 bytes follows. In the avc3 case the count says 7 but a single
    // byte is left, too few even for the first length.
    const Case kCases[] = {
        // 4:2:0, 8 bits, one SPS extension.
        {"High fields", "avc1", "avcC",
         AvcRecord(100, kAvcSps, kAvcPps, {0xFD, 0xF8, 0xF8, 0x01, 0x00, 0x02, 0x6D, 0x01}), true},
        {"High profile without them", "avc1", "avcC", AvcRecord(100, kAvcSps, kAvcPps), false},
        // An extension count that passes the box: the bytes are not the fields.
        {"bytes that are not the fields", "avc3", "avcC",
         AvcRecord(100, kAvcSps, kAvcPps, {0xFD, 0xF8, 0xF8, 0x07, 0x00}), false},
        {"Baseline with extra bytes", "avc1", "avcC", AvcRecord(66, kAvcSps, kAvcPps, {1, 2, 3}),
         false},
        {"hvcC with extra bytes", "hvc1", "hvcC", Cat({HevcRecord({HevcArray(0xA2, kPps)}), {9}}),
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Bytes entry = Entry(c.pszType, c.pszRecordType, c.record, kPasp);
        BoxList list;
        CNalSampleEntry* pEntry = nullptr;
        ASSERT_EQ(ReadEntry(entry, &list, &pEntry), MP4ErrNone);
        ASSERT_NE(pEntry->Configuration(), nullptr);
        // The cast gives null for an hvcC record, so the flag is compared for avcC only and has no
        // effect in the HEVC row.
        auto* pAvc = dynamic_cast<CAvcConfigurationBox*>(pEntry->Configuration());
        if (pAvc != nullptr) {
            EXPECT_EQ(pAvc->m_bHasHighProfileFields != 0, c.bHighFields);
        }
        // The buffer is one byte longer than the record, so the right length has to come from
        // GetRecord's answer and not from the size passed in.
        Bytes record(c.record.size() + 1);
        uint32_t ui32Size = 0;
        ASSERT_EQ(
            pEntry->Configuration()->GetRecord(uint32_t(record.size()), &ui32Size, record.data()),
            MP4ErrNone);
        record.resize(ui32Size);
        EXPECT_EQ(record, c.record);
        Bytes written;
        ASSERT_EQ(WriteBox(pEntry, &written), MP4ErrNone);
        // Compares the whole entry, so the fixed visual fields and the pasp box behind the record
        // are covered as well as the record.
        EXPECT_EQ(written, entry);
    }
}

std::string Dumped(const Bytes& entry)
{
    BoxList list;
    CNalSampleEntry* pEntry = nullptr;
    EXPECT_EQ(ReadEntry(entry, &list, &pEntry), MP4ErrNone);
    // EXPECT_EQ doesn't end the function, so a failed read has to stop here before the pointer is
    // used. The empty string then fails the caller's comparison too.
    if (pEntry == nullptr) {
        return {};
    }
    testing::internal::CaptureStdout();
    // Dumps the record box alone, which is why the expected texts start at avcC or hvcC and not at
    // the entry.
    EXPECT_EQ(pEntry->Configuration()->Dump(0), MP4ErrNone);
    return testing::internal::GetCapturedStdout();
}

TEST(NalSampleEntry, DumpsPrintTheRecordFieldByField)
{
    // Size 31 is the 8-byte header, 19 bytes of record and 4 of High fields. The depths are the
    // low three bits plus 8, so 0xF9 prints 9 and 0xFA prints 10.
    EXPECT_EQ(
        Dumped(Entry("avc1", "avcC", AvcRecord(100, kAvcSps, kAvcPps, {0xFD, 0xF9, 0xFA, 0x00}))),
        "\nBox type = avcC  Size = 31\n"
        "Configuration version = 1\n"
        "Profile = 100, Compatibility = 0x00, Level = 31\n"
        "NAL length size = 4\n"
        "Sequence parameter sets = 1\n"
        "  SPS 1: 5 bytes\n"
        "    67 64 00 1f ac \n"
        "Picture parameter sets = 1\n"
        "  PPS 1: 3 bytes\n"
        "    68 ee 3c \n"
        "Chroma format = 1, Luma bit depth = 9, Chroma bit depth = 10\n"
        "Sequence parameter set extensions = 0\n");
    // A 17-byte SPS passes the 16 bytes printed on a line, which shows the wrap. Profile 66 has no
    // High fields, so the extra 0xAB has to appear as a trailing byte.
    Bytes longSps = Cat({kAvcSps, Bytes(12, 0x11)});
    EXPECT_EQ(Dumped(Entry("avc3", "avcC", AvcRecord(66, longSps, {}, {0xAB}))),
              "\nBox type = avcC  Size = 35\n"
              "Configuration version = 1\n"
              "Profile = 66, Compatibility = 0x00, Level = 31\n"
              "NAL length size = 4\n"
              "Sequence parameter sets = 1\n"
              "  SPS 1: 17 bytes\n"
              "    67 64 00 1f ac 11 11 11 11 11 11 11 11 11 11 11 \n"
              "    11 \n"
              "Picture parameter sets = 0\n"
              "Trailing bytes: 1\n"
              "  ab \n");
    // Size 46 is the 8-byte header, 22 fixed bytes, the array count, and arrays of 8 and 7 bytes.
    // The last fixed byte, 0x0F, holds three values: one temporal layer, the nested flag, and 3
    // for a NAL length size of 4. The second array's 0x22 lacks the top bit and prints as type 34,
    // not complete.
    EXPECT_EQ(
        Dumped(Entry("hvc1", "hvcC", HevcRecord({HevcArray(0xA0, kVps), HevcArray(0x22, kPps)}))),
        "\nBox type = hvcC  Size = 46\n"
        "Configuration version = 1\n"
        "Profile space = 0, Tier = 0, Profile = 1\n"
        "Profile compatibility = 0x60000000\n"
        "Constraint indicators = 0x900000000000\n"
        "Level = 93\n"
        "Min spatial segmentation = 0, Parallelism type = 0\n"
        "Chroma format = 1, Luma bit depth = 8, Chroma bit depth = 8\n"
        "Average frame rate = 0, Constant frame rate = 0\n"
        "Temporal layers = 1, Temporal ID nested = 1\n"
        "NAL length size = 4\n"
        "Arrays = 2\n"
        "  Array 1: NAL unit type = 32, Complete = 1, Units = 1\n"
        "    NAL unit 1: 3 bytes\n"
        "      40 01 0c \n"
        "  Array 2: NAL unit type = 34, Complete = 0, Units = 1\n"
        "    NAL unit 1: 2 bytes\n"
        "      44 01 \n");
}

}  // namespace
