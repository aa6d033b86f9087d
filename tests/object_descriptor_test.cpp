// Initial and plain object descriptors, ES_ID_Inc and ES_ID_Ref, the "iods"
// box and the object descriptor update command: byte layouts, forms, round
// trips, dumps and malformed input.
#include <gtest/gtest.h>

#include <string.h>
#include <functional>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "descriptors/EsDescriptor.h"
#include "descriptors/ObjectDescriptor.h"
#include "descriptors/OdCommands.h"

namespace {

// A descriptor with a one-byte size field (payloads below 128 bytes).
Bytes Desc(uint8_t ui8Tag, const Bytes& payload)
{
    // The top bit of a size byte says that another size byte follows, so 127 is the largest
    // payload one byte can carry. With 128 the byte would be 0x80 and a reader would take the
    // payload's first byte as more of the size.
    EXPECT_LT(payload.size(), 128u);
    return Cat({Bytes{ui8Tag, uint8_t(payload.size())}, payload});
}

// The result of one Parse call. It owns the descriptor, so pointers taken from it are valid while
// it lives; after a failed read the pointer is expected to be null.
struct Parsed {
    MP4Err err = MP4ErrNone;
    std::unique_ptr<CDescriptor> pDescriptor;
    uint64_t ui64Position = 0;  // where the storage stands afterwards
};

// Reads one descriptor through the factory. A byte that belongs to no
// descriptor follows the input, so reading past the end shows as a position.
Parsed Parse(const Bytes& bytes, uint64_t ui64Available = UINT64_MAX)
{
    // The error is handed back and not checked here, because the malformed-input tests expect
    // particular failures. Without a second argument no outer limit applies, and the descriptor's
    // own size and the end of the storage are the bounds.
    Parsed parsed;
    Bytes copy = Cat({bytes, Bytes{0xEE}});
    CMemoryStorage storage;
    // The last argument of Open is 0 for reading here and 1 where the helpers below write.
    EXPECT_EQ(storage.Open(copy.data(), uint32_t(copy.size()), 0), MP4ErrNone);
    CDescriptor* pDescriptor = nullptr;
    uint32_t ui32Tag = 0;
    parsed.err =
        CDescriptorFactory::CreateDescriptor(&storage, &pDescriptor, &ui32Tag, ui64Available);
    // Ownership moves into the result at once, so a test that stops early still frees the
    // descriptor.
    parsed.pDescriptor.reset(pDescriptor);
    (void)storage.Tell(&parsed.ui64Position);
    (void)storage.Close();
    // The storage is closed and the byte copy goes away here, while tests go on to use the
    // descriptor and write it out again. They depend on it keeping its own copy of URLs and
    // decoder configuration.
    return parsed;
}

// Gives the parsed descriptor as its concrete class, still owned by the Parsed object. A wrong
// class or a null descriptor is recorded as a failure but does not stop the test, so callers check
// the pointer before they use it.
template <class T>
T* As(const Parsed& parsed)
{
    T* pTyped = dynamic_cast<T*>(parsed.pDescriptor.get());
    EXPECT_NE(pTyped, nullptr);
    return pTyped;
}

// Anything with CalculateSize, GetSize and Write (descriptors and commands).
template <class T>
MP4Err WriteBytes(T* pObject, Bytes* pOut)
{
    // Sizes have to be worked out before GetSize and Write use them, and again after a child was
    // added. If this step fails, the function returns early and leaves *pOut as it was.
    MP4_RETURN_IF_FAILED(pObject->CalculateSize());
    uint32_t ui32Size = 0;
    uint32_t ui32Header = 0;
    MP4_RETURN_IF_FAILED(pObject->GetSize(&ui32Size, &ui32Header));
    // One byte more than the calculated size is provided, so a Write that stores one byte too many
    // succeeds and shows up in the comparison as a longer result.
    pOut->assign(size_t(ui32Size) + ui32Header + 1, 0);
    CMemoryStorage storage;
    MP4_RETURN_IF_FAILED(storage.Open(pOut->data(), uint32_t(pOut->size()), 1));
    MP4Err err = pObject->Write(&storage);
    uint64_t ui64Written = 0;
    (void)storage.Tell(&ui64Written);
    (void)storage.Close();
    // The length comes from the storage position and not from the calculated size, so a
    // disagreement between the two becomes visible. This also runs when Write failed, and *pOut
    // then holds what was stored before the failure.
    pOut->resize(size_t(ui64Written));
    return err;
}

// WriteToBuffer into exactly ui32Room bytes; *pOut gets what was stored.
template <class T>
MP4Err WriteToRoom(T* pObject, uint32_t ui32Room, Bytes* pOut)
{
    MP4_RETURN_IF_FAILED(pObject->CalculateSize());
    // The spare byte keeps the buffer non-empty for a room of 0, so the cursor is a real pointer
    // even then. The callee is told of ui32Room bytes and not of the spare one.
    Bytes buffer(size_t(ui32Room) + 1, 0);
    uint8_t* pCursor = buffer.data();
    uint32_t ui32Left = ui32Room;
    MP4Err err = pObject->WriteToBuffer(&pCursor, &ui32Left);
    // The cursor and the room left must move together, on failure as well as on success; a callee
    // that advanced one without the other would mislead the next writer in a chain.
    EXPECT_EQ(uint32_t(pCursor - buffer.data()), ui32Room - ui32Left);
    buffer.resize(size_t(pCursor - buffer.data()));
    *pOut = buffer;
    return err;
}

// Runs a dump with standard output captured. Without pErr the dump must succeed; with pErr the
// code goes to the caller, who can then check both the partial text and the error. Captures cannot
// be nested, so the callable must not start one itself.
std::string CaptureDump(const std::function<MP4Err()>& dump, MP4Err* pErr = nullptr)
{
    // Capturing has to begin before the dump runs and end before the checks below, so that their
    // messages do not land in the captured text.
    testing::internal::CaptureStdout();
    MP4Err err = dump();
    std::string strOut = testing::internal::GetCapturedStdout();
    if (pErr != nullptr) {
        *pErr = err;
    } else {
        EXPECT_EQ(err, MP4ErrNone);
    }
    return strOut;
}

// An ES descriptor of 30 bytes in all: ES_ID 0, decoder config with five
// bytes of decoder specific info, SL config predefined 2.
const Bytes kFiveConfigBytes = {0x12, 0x10, 0x56, 0xE5, 0x00};
// The sizes add up from the inside: the decoder config holds 13 fixed bytes and 2 + 5 bytes of
// specific info, 20 or 0x14. The ES payload is 3 fixed bytes, 22 for the decoder config and 3 for
// the SL config, 28 or 0x1C, and its own header makes 30. A change to one part means changing the
// sizes around it.
const Bytes kThirtyByteEs = Cat({
    Bytes{0x03, 0x1C, 0x00, 0x00, 0x00},                              // ES, ES_ID 0, no flags
    Bytes{0x04, 0x14, 0x40, 0x15}, Be24(0x140000), Be32(0), Be32(0),  // audio, stream type 5
    Bytes{0x05, 0x05}, kFiveConfigBytes,                              // decoder specific info
    Bytes{0x06, 0x01, 0x02},                                          // SL config, predefined 2
});

// Builds through the setters the descriptor that kThirtyByteEs spells out in bytes. The caller
// owns it until an AddEsDescriptor or AddDescriptor chain accepts it.
CEsDescriptor* NewThirtyByteEs()
{
    CEsDescriptor* pEs = new CEsDescriptor();
    EXPECT_EQ(pEs->SetDecoderConfig(0x40, 5, kFiveConfigBytes.data(), 5), MP4ErrNone);
    EXPECT_EQ(pEs->SetSlConfigPredefined(2), MP4ErrNone);
    return pEs;
}

// ---------------------------------------------------------------------------
// Initial object descriptor

TEST(InitialObjectDescriptor, FileFormWithOneEsIdIncWritesTheKnownBytes)
{
    // The payload is 13 bytes: 2 for ID and flags, 5 levels and 6 for the ES_ID_Inc. The ID sits
    // in the top ten bits, so ID 1 gives 0x0040, and the four reserved low bits set to one make it
    // 0x004F.
    const Bytes kExpected = {0x10, 0x0D, 0x00, 0x4F, 0xFE, 0xFE, 0x0F, 0x01,
                             0xFE, 0x0E, 0x04, 0x00, 0x00, 0x00, 0x02};
    CInitialObjectDescriptor iod;
    ASSERT_EQ(iod.SetObjectDescriptorId(1), MP4ErrNone);
    ASSERT_EQ(iod.SetUrlFlag(0), MP4ErrNone);
    ASSERT_EQ(iod.SetOdProfileLevel(0xFE), MP4ErrNone);
    ASSERT_EQ(iod.SetSceneProfileLevel(0xFE), MP4ErrNone);
    ASSERT_EQ(iod.SetAudioProfileLevel(0x0F), MP4ErrNone);
    ASSERT_EQ(iod.SetVisualProfileLevel(0x01), MP4ErrNone);
    ASSERT_EQ(iod.SetGraphicsProfileLevel(0xFE), MP4ErrNone);
    ASSERT_EQ(iod.AddEsIdInc(2), MP4ErrNone);

    Bytes out;
    ASSERT_EQ(WriteBytes(&iod, &out), MP4ErrNone);
    EXPECT_EQ(out, kExpected);
    // Storage and memory coding are separate paths through the descriptor, so the same bytes are
    // asked of both, and then a buffer of 14 bytes for 15 must be refused.
    ASSERT_EQ(WriteToRoom(&iod, uint32_t(kExpected.size()), &out), MP4ErrNone);
    EXPECT_EQ(out, kExpected) << "memory coding gives the same bytes";
    EXPECT_EQ(WriteToRoom(&iod, uint32_t(kExpected.size()) - 1, &out), MP4ErrBufferTooSmall);

    Parsed parsed = Parse(kExpected);
    ASSERT_EQ(parsed.err, MP4ErrNone);
    // The read has to stop right behind the descriptor: position 15, with the extra byte that
    // Parse appends still unread.
    EXPECT_EQ(parsed.ui64Position, kExpected.size());
    CInitialObjectDescriptor* pRead = As<CInitialObjectDescriptor>(parsed);
    ASSERT_NE(pRead, nullptr);
    // The form is not a field in the bytes; it follows from the tag, 0x10 here.
    EXPECT_EQ(pRead->m_bMp4Form, 1u);
    // Five different getters fill one array, so levels read in the wrong order show up in a single
    // comparison.
    uint8_t aui8Levels[5] = {};
    ASSERT_EQ(pRead->GetOdProfileLevel(&aui8Levels[0]), MP4ErrNone);
    ASSERT_EQ(pRead->GetSceneProfileLevel(&aui8Levels[1]), MP4ErrNone);
    ASSERT_EQ(pRead->GetAudioProfileLevel(&aui8Levels[2]), MP4ErrNone);
    ASSERT_EQ(pRead->GetVisualProfileLevel(&aui8Levels[3]), MP4ErrNone);
    ASSERT_EQ(pRead->GetGraphicsProfileLevel(&aui8Levels[4]), MP4ErrNone);
    EXPECT_EQ(Bytes(aui8Levels, aui8Levels + 5), (Bytes{0xFE, 0xFE, 0x0F, 0x01, 0xFE}));
    ASSERT_NE(pRead->m_esDescriptors, nullptr);
    ASSERT_EQ(pRead->m_esDescriptors->Count(), 1u);
    CDescriptor* pChild = nullptr;
    ASSERT_EQ(pRead->m_esDescriptors->FindByTag(kDescriptorTagEsIdInc, &pChild, 1), MP4ErrNone);
    // The lookup by tag has settled which class the child is, so a static_cast is enough.
    EXPECT_EQ(static_cast<CEsIdIncDescriptor*>(pChild)->m_ui32TrackId, 2u);
    // Writing the descriptor that was read, not the one that was built, shows that nothing was
    // lost on the way in.
    ASSERT_EQ(WriteBytes(pRead, &out), MP4ErrNone);
    EXPECT_EQ(out, kExpected);
}

TEST(InitialObjectDescriptor, SecondByteCarriesTheLowIdBitsAndBothFlags)
{
    struct Case {
        Bytes idBytes;
        uint16_t ui16Id;
        uint32_t bUrl;
        uint32_t bInline;
    };
    // The two bytes are ID * 64 + URL flag * 32 + inline flag * 16 + 15. For ID 10 with both flags
    // that is 640 + 32 + 16 + 15 = 703, or 0x02BF; ID 1023 without flags gives 0xFFCF, which fills
    // all ten ID bits.
    const Case kCases[] = {
        {{0x00, 0x5F}, 1, 0, 1},  {{0x00, 0x4F}, 1, 0, 0},  {{0xFF, 0xCF}, 1023, 0, 0},
        {{0x05, 0x0F}, 20, 0, 0}, {{0x02, 0xBF}, 10, 1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ui16Id);
        // With the URL flag an empty URL follows; otherwise five levels.
        Bytes payload = Cat({c.idBytes, c.bUrl ? Bytes{0x00} : Bytes{1, 2, 3, 4, 5}});
        Parsed parsed = Parse(Desc(0x10, payload));
        ASSERT_EQ(parsed.err, MP4ErrNone);
        CInitialObjectDescriptor* pIod = As<CInitialObjectDescriptor>(parsed);
        ASSERT_NE(pIod, nullptr);
        EXPECT_EQ(pIod->m_ui16ObjectDescriptorId, c.ui16Id);
        EXPECT_EQ(pIod->m_bUrlFlag, c.bUrl);
        EXPECT_EQ(pIod->m_bIncludeInlineProfileLevelFlag, c.bInline);
        Bytes out;
        ASSERT_EQ(WriteBytes(pIod, &out), MP4ErrNone);
        EXPECT_EQ(out, Desc(0x10, payload)) << "the reserved bits are written as ones";
    }
}

TEST(InitialObjectDescriptor, IdAbove1023IsRefusedByBothClasses)
{
    // The ID field has ten bits, so 1023 is the largest value that fits. A refused ID must leave
    // the earlier one in place, which the last two checks confirm, instead of being cut down to
    // its low bits.
    CInitialObjectDescriptor iod;
    CObjectDescriptor od;
    EXPECT_EQ(iod.SetObjectDescriptorId(1023), MP4ErrNone);
    EXPECT_EQ(od.SetObjectDescriptorId(1023), MP4ErrNone);
    EXPECT_EQ(iod.SetObjectDescriptorId(1024), MP4ErrInvalidParameter);
    EXPECT_EQ(od.SetObjectDescriptorId(0xFFFF), MP4ErrInvalidParameter);
    EXPECT_EQ(iod.m_ui16ObjectDescriptorId, 1023);
    EXPECT_EQ(od.m_ui16ObjectDescriptorId, 1023);
}

// The "iods" FFmpeg writes (-skip_iods 0): a padded four-byte size, ID 1,
// levels OD 0xFF, scene 0xFF, audio 0xFE, visual 0xFE, graphics 0xFF and no
// ES_ID_Inc at all.
const Bytes kFfmpegIods = {0x00, 0x00, 0x00, 0x18, 'i',  'o',  'd',  's',  0x00, 0x00, 0x00, 0x00,
                           0x10, 0x80, 0x80, 0x80, 0x07, 0x00, 0x4F, 0xFF, 0xFF, 0xFE, 0xFE, 0xFF};

TEST(ObjectDescriptorBox, ReadsTheBoxFfmpegWritesAndWritesItBackCompact)
{
    BoxList list;
    ASSERT_EQ(ReadBoxes(kFfmpegIods, &list), MP4ErrNone);
    CBox* pBox = nullptr;
    // Box positions in the list count from 1.
    ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
    CObjectDescriptorBox* pIods = dynamic_cast<CObjectDescriptorBox*>(pBox);
    ASSERT_NE(pIods, nullptr);
    CInitialObjectDescriptor* pIod = nullptr;
    ASSERT_EQ(pIods->GetInitialObjectDescriptor(&pIod), MP4ErrNone);
    ASSERT_NE(pIod, nullptr);
    // The tag and four size bytes. The padding is valid input, and the header size remembers how
    // long the header was when read.
    EXPECT_EQ(pIod->m_ui32HeaderSize, 5u);
    EXPECT_EQ(pIod->m_ui16ObjectDescriptorId, 1);
    EXPECT_EQ(pIod->m_ui8AudioProfileLevel, 0xFE);
    EXPECT_EQ(pIod->m_ui8GraphicsProfileLevel, 0xFF);
    ASSERT_NE(pIod->m_esDescriptors, nullptr);
    // A descriptor read without children has an empty list, not a null one, except in the URL
    // form, where no ES list is made.
    EXPECT_EQ(pIod->m_esDescriptors->Count(), 0u);

    // The dump comes before the box is written, so it shows the sizes as read: 24 for the padded
    // box and 7 for the descriptor's payload.
    EXPECT_EQ(CaptureDump([&] { return pIods->Dump(0); }),
              "\nBox type = iods  Size = 24\n"
              "Version = 0, Flags = 0x000000\n"
              "{\n"
              "\n  MP4 IOD\n"
              "  Tag: 0x10  Size: 7\n"
              "  OD_ID: 1\n"
              "  URLFlag: FALSE\n"
              "  IncludeInlineProfileLevelFlag: FALSE\n"
              "  ODProfileLevelIndication: 0xff\n"
              "  SceneProfileLevelIndication: 0xff\n"
              "  AudioProfileLevelIndication: 0xfe\n"
              "  VisualProfileLevelIndication: 0xfe\n"
              "  GraphicsProfileLevelIndication: 0xff\n"
              "}\n");

    // Writing uses the shortest size field: three padding bytes go and the box shrinks from 24 to
    // 21 bytes, while the payload stays the same.
    Bytes out;
    ASSERT_EQ(WriteBox(pIods, &out), MP4ErrNone);
    EXPECT_EQ(out,
              MakeFullBox("iods", 0, 0, {0x10, 0x07, 0x00, 0x4F, 0xFF, 0xFF, 0xFE, 0xFE, 0xFF}));
}

// An MP4 written without a systems presentation still carries an "iods":
// ID 1, no URL, the levels of a new file and no ES_ID_Inc.
TEST(ObjectDescriptorBox, NewFileBoxWritesWithoutAnyEsIdIncAndReadsBack)
{
    CObjectDescriptorBox* pNew = nullptr;
    ASSERT_EQ(CObjectDescriptorBox::CreateForNewFile(&pNew), MP4ErrNone);
    // The factory hands over ownership of the box through a raw pointer, so it is wrapped before
    // any check that could leave the test.
    std::unique_ptr<CObjectDescriptorBox> box(pNew);
    const Bytes kExpected =
        MakeFullBox("iods", 0, 0, {0x10, 0x07, 0x00, 0x4F, 0xFE, 0xFE, 0x0F, 0x03, 0xFE});
    // An initial object descriptor in MP4 form may be written with no ES_ID_Inc, unlike the forms
    // that the tests further down expect to be refused.
    Bytes out;
    ASSERT_EQ(WriteBox(box.get(), &out), MP4ErrNone);
    EXPECT_EQ(out, kExpected);

    // Adding the systems tracks afterwards turns it into the presentation form.
    ASSERT_EQ(box->AddEsIdInc(3), MP4ErrNone);
    ASSERT_EQ(box->AddEsIdInc(4), MP4ErrNone);
    ASSERT_EQ(WriteBox(box.get(), &out), MP4ErrNone);
    // Both children have four-byte track IDs and take 6 bytes with their headers, so the payload
    // grows from 7 to 7 + 12 = 19, or 0x13. The box was already written once, so its sizes must be
    // recalculated and not reused.
    EXPECT_EQ(out, MakeFullBox("iods", 0, 0,
                               Cat({Bytes{0x10, 0x13, 0x00, 0x4F, 0xFE, 0xFE, 0x0F, 0x03, 0xFE},
                                    Desc(0x0E, Be32(3)), Desc(0x0E, Be32(4))})));

    BoxList list;
    ASSERT_EQ(ReadBoxes(out, &list), MP4ErrNone);
    CBox* pBox = nullptr;
    ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
    CObjectDescriptorBox* pRead = dynamic_cast<CObjectDescriptorBox*>(pBox);
    ASSERT_NE(pRead, nullptr);
    Bytes again;
    ASSERT_EQ(WriteBox(pRead, &again), MP4ErrNone);
    EXPECT_EQ(again, out);
}

TEST(ObjectDescriptorBox, SetupReusesTheDescriptorAndTheBoxRefusesWhatItCannotHold)
{
    CObjectDescriptorBox box;
    // A pointer that is not null and must not be followed. It shows that the getter stores null
    // for an empty box and does not merely leave the variable alone; the call itself still
    // succeeds.
    CInitialObjectDescriptor* pIod = reinterpret_cast<CInitialObjectDescriptor*>(uintptr_t(1));
    ASSERT_EQ(box.GetInitialObjectDescriptor(&pIod), MP4ErrNone);
    EXPECT_EQ(pIod, nullptr);
    // Adding needs a descriptor to add to, and the box does not create one on its own.
    EXPECT_EQ(box.AddEsIdInc(1), MP4ErrInvalidState);
    EXPECT_EQ(box.CalculateSize(), MP4ErrInvalidStructure);
    Bytes out(4, 0);
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(out.data(), uint32_t(out.size()), 1), MP4ErrNone);
    EXPECT_EQ(box.Write(&storage), MP4ErrBadDescriptor);
    // Starts at a value other than the expected one, so the check fails if Tell stores nothing.
    uint64_t ui64Written = 1;
    EXPECT_EQ(storage.Tell(&ui64Written), MP4ErrNone);
    EXPECT_EQ(ui64Written, 0u) << "nothing written for a box without descriptor";
    MP4Err err = MP4ErrNone;
    // The dump prints the box header and the opening brace before it finds no descriptor, so the
    // text has no closing brace. Size 12 is the 8-byte box header with version and flags.
    EXPECT_EQ(CaptureDump([&] { return box.Dump(0); }, &err),
              "\nBox type = iods  Size = 12\nVersion = 0, Flags = 0x000000\n{\n");
    EXPECT_EQ(err, MP4ErrBadDescriptor);

    // The first argument is the visual level and the second the audio level, as the checks after
    // the second call show with 3 and 0x29.
    ASSERT_EQ(box.SetupInitialObjectDescriptor(1, 15), MP4ErrNone);
    ASSERT_EQ(box.GetInitialObjectDescriptor(&pIod), MP4ErrNone);
    ASSERT_NE(pIod, nullptr);
    ASSERT_EQ(box.AddEsIdInc(7), MP4ErrNone);
    ASSERT_EQ(pIod->SetObjectDescriptorId(9), MP4ErrNone);
    // A second setup resets the ID from 9 to 1 and sets the new levels, but works on the same
    // object. Pointers handed out earlier therefore stay valid, and the track added in between is
    // still listed.
    ASSERT_EQ(box.SetupInitialObjectDescriptor(3, 0x29), MP4ErrNone);
    CInitialObjectDescriptor* pSame = nullptr;
    ASSERT_EQ(box.GetInitialObjectDescriptor(&pSame), MP4ErrNone);
    EXPECT_EQ(pSame, pIod);
    EXPECT_EQ(pIod->m_ui16ObjectDescriptorId, 1);
    EXPECT_EQ(pIod->m_ui8AudioProfileLevel, 0x29);
    EXPECT_EQ(pIod->m_ui8VisualProfileLevel, 3);
    EXPECT_EQ(pIod->m_esDescriptors->Count(), 1u) << "the ES_ID_Inc list is kept";
}

TEST(ObjectDescriptorBox, MalformedPayloadsFailWithTheirCodes)
{
    struct Case {
        const char* pszName;
        Bytes payload;  // after version and flags
        MP4Err expected;
    };
    // The first two are well-formed descriptors of a kind the box does not accept, so they fail by
    // type. The others fail by size: a declared payload of 8 with 7 bytes in the box, a box with
    // no room for a tag, and a payload of 4 that has room for two of the five levels.
    const Case kCases[] = {
        {"plain-form initial object descriptor", Desc(0x02, {0x00, 0x4F, 1, 2, 3, 4, 5}),
         MP4ErrBadDescriptor},
        {"ES descriptor", kThirtyByteEs, MP4ErrBadDescriptor},
        {"descriptor larger than the box",
         {0x10, 0x08, 0x00, 0x4F, 1, 2, 3, 4, 5},
         MP4ErrDescriptorSize},
        {"no descriptor at all", {}, MP4ErrDescriptorSize},
        {"levels cut short", {0x10, 0x04, 0x00, 0x4F, 1, 2}, MP4ErrDescriptorSize},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // A second box follows, so that a read past "iods" would find bytes.
        Bytes file = Cat({MakeFullBox("iods", 0, 0, c.payload), MakeBox("free", Bytes(16, 0))});
        BoxList list;
        EXPECT_EQ(ReadBoxes(file, &list), c.expected);
    }

    // A file-form object descriptor is a valid payload too.
    BoxList list;
    // In a plain or file-form object descriptor five low bits are reserved, as there is no inline
    // flag: ID 1 gives 0x0040 + 0x1F = 0x005F.
    ASSERT_EQ(ReadBoxes(MakeFullBox("iods", 0, 0, Desc(0x11, {0x00, 0x5F, 0x0F, 0x02, 0x00, 0x01})),
                        &list),
              MP4ErrNone);
    CBox* pBox = nullptr;
    ASSERT_EQ(list.GetBoxAt(1, &pBox), MP4ErrNone);
    CObjectDescriptorBox* pIods = dynamic_cast<CObjectDescriptorBox*>(pBox);
    ASSERT_NE(pIods, nullptr);
    // The box keeps the two kinds of descriptor in separate pointers, and reading one kind leaves
    // the other pointer null. Code that looks at just the initial one sees null for this box.
    ASSERT_NE(pIods->m_pObjectDescriptor, nullptr);
    EXPECT_EQ(pIods->m_pInitialObjectDescriptor, nullptr);
    Bytes out;
    ASSERT_EQ(WriteBox(pIods, &out), MP4ErrNone);
    EXPECT_EQ(out, MakeFullBox("iods", 0, 0, Desc(0x11, {0x00, 0x5F, 0x0F, 0x02, 0x00, 0x01})));
}

TEST(InitialObjectDescriptor, FormDecidesWhichChildrenFormTheEsList)
{
    // Both kinds of child are in the input, so each form has one to keep and one to drop, and the
    // same body serves all three reads below.
    Bytes children = Cat({kThirtyByteEs, Desc(0x0E, Be32(5))});
    Bytes body = Cat({Bytes{0x00, 0x4F, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, children});

    // MP4 form: the ES_ID_Inc is kept and the ES descriptor is not.
    Parsed file = Parse(Desc(0x10, body));
    ASSERT_EQ(file.err, MP4ErrNone);
    CInitialObjectDescriptor* pFile = As<CInitialObjectDescriptor>(file);
    ASSERT_NE(pFile, nullptr);
    ASSERT_EQ(pFile->m_esDescriptors->Count(), 1u);
    CEsDescriptor* pEs = nullptr;
    // The getter refuses because of the form, although the list is not empty. In the plain form a
    // missing entry gives MP4ErrNotAvailable instead.
    EXPECT_EQ(pFile->GetEsDescriptor(1, &pEs), MP4ErrInvalidState);
    Bytes out;
    ASSERT_EQ(WriteBytes(pFile, &out), MP4ErrNone);
    EXPECT_EQ(
        out,
        Desc(0x10, Cat({Bytes{0x00, 0x4F, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, Desc(0x0E, Be32(5))})));

    // Plain form from its own tag: the ES descriptor is kept, not lost.
    Parsed plain = Parse(Desc(0x02, body));
    ASSERT_EQ(plain.err, MP4ErrNone);
    CInitialObjectDescriptor* pPlain = As<CInitialObjectDescriptor>(plain);
    ASSERT_NE(pPlain, nullptr);
    EXPECT_EQ(pPlain->m_bMp4Form, 0u);
    ASSERT_EQ(pPlain->GetEsDescriptor(1, &pEs), MP4ErrNone);
    EXPECT_EQ(pPlain->GetEsDescriptor(2, &pEs), MP4ErrNotAvailable);
    ASSERT_EQ(WriteBytes(pPlain, &out), MP4ErrNone);
    EXPECT_EQ(out,
              Desc(0x02, Cat({Bytes{0x00, 0x4F, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, kThirtyByteEs})));

    // A reader that expects the plain form switches it before the payload is
    // read, whatever tag the header had.
    Bytes copy = Desc(0x10, body);
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(copy.data(), uint32_t(copy.size()), 0), MP4ErrNone);
    // The generic descriptor reads just the tag and size, which leaves the storage at the start of
    // the payload. The specific class takes over that header and its Read continues from there.
    CDescriptor generic;
    ASSERT_EQ(generic.Read(&storage), MP4ErrNone);
    CInitialObjectDescriptor switched(generic);
    // This has to come before Read, because the form decides while reading which children are
    // kept; a later switch could not bring back an ES descriptor that was dropped. It also changes
    // the tag from 0x10 to 0x02.
    ASSERT_EQ(switched.SetMp4Form(0), MP4ErrNone);
    EXPECT_EQ(switched.m_ui32Tag, kDescriptorTagInitialObject);
    ASSERT_EQ(switched.Read(&storage), MP4ErrNone);
    // Index 0 gives the first entry, as index 1 does.
    ASSERT_EQ(switched.GetEsDescriptor(0, &pEs), MP4ErrNone);
    uint8_t ui8ObjectType = 0;
    uint8_t ui8StreamType = 0;
    ASSERT_EQ(pEs->GetStreamTypes(&ui8ObjectType, &ui8StreamType), MP4ErrNone);
    EXPECT_EQ(ui8StreamType, 5);
    EXPECT_EQ(switched.m_esDescriptors->Count(), 1u) << "the ES_ID_Inc is dropped";
}

TEST(InitialObjectDescriptor, AddersAndGetterFollowTheForm)
{
    CInitialObjectDescriptor iod;
    EXPECT_EQ(iod.m_ui32Tag, kDescriptorTagMp4Iod);
    std::unique_ptr<CEsDescriptor> es(NewThirtyByteEs());
    // A refused descriptor still belongs to the caller, which is why get() is used here and
    // release() only for the call further down that is expected to accept it.
    EXPECT_EQ(iod.AddEsDescriptor(es.get()), MP4ErrInvalidState);
    CEsDescriptor* pEs = nullptr;
    EXPECT_EQ(iod.GetEsDescriptor(1, &pEs), MP4ErrInvalidState);

    ASSERT_EQ(iod.SetMp4Form(0), MP4ErrNone);
    EXPECT_EQ(iod.m_ui32Tag, kDescriptorTagInitialObject);
    EXPECT_EQ(iod.AddEsIdInc(1), MP4ErrInvalidState);
    EXPECT_EQ(iod.GetEsDescriptor(1, &pEs), MP4ErrNotAvailable) << "no ES list yet";
    // Null is refused as a parameter even though the form now allows ES descriptors.
    EXPECT_EQ(iod.AddEsDescriptor(nullptr), MP4ErrInvalidParameter);
    ASSERT_EQ(iod.AddEsDescriptor(es.release()), MP4ErrNone);
    ASSERT_EQ(iod.GetEsDescriptor(1, &pEs), MP4ErrNone);
    EXPECT_EQ(pEs->Tag(), kDescriptorTagEs);

    // Any non-zero value means the MP4 form and is stored as 1, so the flag can be compared with
    // 1. The switch is allowed even with an ES descriptor in the list.
    ASSERT_EQ(iod.SetMp4Form(7), MP4ErrNone);
    EXPECT_EQ(iod.m_ui32Tag, kDescriptorTagMp4Iod);
    EXPECT_EQ(iod.m_bMp4Form, 1u);
}

TEST(InitialObjectDescriptor, PlainFormWithoutEsListIsRefusedBeforeAnyByteIsWritten)
{
    CInitialObjectDescriptor plainIod;
    ASSERT_EQ(plainIod.SetMp4Form(0), MP4ErrNone);
    CObjectDescriptor fileOd;
    CObjectDescriptor plainOd;
    ASSERT_EQ(plainOd.SetMp4Form(0), MP4ErrNone);
    // Three of the four combinations of class and form need an ES list; the fourth, the initial
    // descriptor in MP4 form, may do without.
    CDescriptor* const apDescriptors[] = {&plainIod, &fileOd, &plainOd};
    for (CDescriptor* pDescriptor : apDescriptors) {
        SCOPED_TRACE(pDescriptor->Tag());
        // CalculateSize fails first, so the helpers above would return before they reached a
        // write. The two write calls are made directly here, to show that they check for the list
        // themselves.
        EXPECT_EQ(pDescriptor->CalculateSize(), MP4ErrBadDescriptor);
        Bytes out(16, 0);
        CMemoryStorage storage;
        ASSERT_EQ(storage.Open(out.data(), uint32_t(out.size()), 1), MP4ErrNone);
        EXPECT_EQ(pDescriptor->Write(&storage), MP4ErrBadDescriptor);
        uint64_t ui64Written = 1;
        EXPECT_EQ(storage.Tell(&ui64Written), MP4ErrNone);
        EXPECT_EQ(ui64Written, 0u);
        uint8_t* pCursor = out.data();
        uint32_t ui32Room = 16;
        EXPECT_EQ(pDescriptor->WriteToBuffer(&pCursor, &ui32Room), MP4ErrBadDescriptor);
        // The room is unchanged, so not even the header was stored; a caller can go on with the
        // same buffer.
        EXPECT_EQ(ui32Room, 16u);
    }
}

TEST(InitialObjectDescriptor, OciAndExtensionsAreKeptInOrderAndOtherTagsDropped)
{
    // Children in a mixed order: extension, IPMP pointer (0x0A), ES_ID_Inc,
    // IPL pointer (0x12), OCI descriptor.
    Bytes body = Cat({Bytes{0x00, 0x4F, 1, 2, 3, 4, 5}, Desc(0x80, {}), Desc(0x0A, {0x01}),
                      Desc(0x0E, Be32(9)), Desc(0x12, {}), Desc(0x40, {})});
    Parsed parsed = Parse(Desc(0x10, body));
    ASSERT_EQ(parsed.err, MP4ErrNone);
    CInitialObjectDescriptor* pIod = As<CInitialObjectDescriptor>(parsed);
    ASSERT_NE(pIod, nullptr);
    // Three lists hold one entry each, so two of the five children, tags 0x0A and 0x12, are gone.
    EXPECT_EQ(pIod->m_esDescriptors->Count(), 1u);
    EXPECT_EQ(pIod->m_ociDescriptors->Count(), 1u);
    EXPECT_EQ(pIod->m_extensionDescriptors->Count(), 1u);
    Bytes out;
    ASSERT_EQ(WriteBytes(pIod, &out), MP4ErrNone);
    // Output follows the lists and not the input: ES entries, then OCI, then extensions. The
    // extension that came first is written last.
    EXPECT_EQ(out, Desc(0x10, Cat({Bytes{0x00, 0x4F, 1, 2, 3, 4, 5}, Desc(0x0E, Be32(9)),
                                   Desc(0x40, {}), Desc(0x80, {})})));

    // The plain object descriptor sorts the same way.
    Bytes odBody = Cat({Bytes{0x05, 0x1F}, Desc(0xFE, {}), kThirtyByteEs, Desc(0x5F, {}),
                        Desc(0x0F, {0x00, 0x01})});
    Parsed od = Parse(Desc(0x01, odBody));
    ASSERT_EQ(od.err, MP4ErrNone);
    ASSERT_EQ(WriteBytes(od.pDescriptor.get(), &out), MP4ErrNone);
    // Tag 0x5F is sorted with OCI like 0x40 above, and 0xFE with the extensions like 0x80. The
    // ES_ID_Ref is dropped because this is the plain form.
    EXPECT_EQ(out,
              Desc(0x01, Cat({Bytes{0x05, 0x1F}, kThirtyByteEs, Desc(0x5F, {}), Desc(0xFE, {})})));
}

TEST(InitialObjectDescriptor, UrlFormKeepsATerminatedUrlAndOnlyExtensions)
{
    const Bytes kUrl = Text("http://a/b");
    // 0x006F is ID 1, the URL flag and the four reserved bits: 0x40 + 0x20 + 0x0F. A length byte
    // leads the URL and no terminator is stored, so the reader has to add one for the string
    // comparison below.
    Bytes body =
        Cat({Bytes{0x00, 0x6F, uint8_t(kUrl.size())}, kUrl, Desc(0x0E, Be32(1)), Desc(0x80, {})});
    Parsed parsed = Parse(Desc(0x10, body));
    ASSERT_EQ(parsed.err, MP4ErrNone);
    CInitialObjectDescriptor* pIod = As<CInitialObjectDescriptor>(parsed);
    ASSERT_NE(pIod, nullptr);
    ASSERT_EQ(pIod->m_bUrlFlag, 1u);
    ASSERT_NE(pIod->m_pszUrl, nullptr);
    EXPECT_STREQ(pIod->m_pszUrl, "http://a/b");
    // With the URL flag no ES list is made at all, so code that walks the list must test the
    // pointer first.
    EXPECT_EQ(pIod->m_esDescriptors, nullptr);
    // Size 21 is the size as read: 2 + 1 + 10 for the fixed part and URL, 6 for the ES_ID_Inc and
    // 2 for the extension. It still counts the dropped ES_ID_Inc, so the dump has to come before
    // WriteBytes recalculates the size to 15.
    EXPECT_EQ(CaptureDump([&] { return pIod->Dump(1); }),
              "\n  MP4 IOD\n"
              "  Tag: 0x10  Size: 21\n"
              "  OD_ID: 1\n"
              "  URLFlag: TRUE\n"
              "  IncludeInlineProfileLevelFlag: FALSE\n"
              "  URLString: http://a/b\n"
              "\n    Unknown\n"
              "    Tag: 0x80  Size: 0\n");
    Bytes out;
    ASSERT_EQ(WriteBytes(pIod, &out), MP4ErrNone);
    EXPECT_EQ(out,
              Desc(0x10, Cat({Bytes{0x00, 0x6F, uint8_t(kUrl.size())}, kUrl, Desc(0x80, {})})));
    ASSERT_EQ(WriteToRoom(pIod, uint32_t(out.size()), &out), MP4ErrNone);
    EXPECT_EQ(out,
              Desc(0x10, Cat({Bytes{0x00, 0x6F, uint8_t(kUrl.size())}, kUrl, Desc(0x80, {})})));

    // A URL flag without a URL writes a length of 0, matching what follows.
    CInitialObjectDescriptor built;
    ASSERT_EQ(built.SetUrlFlag(1), MP4ErrNone);
    ASSERT_EQ(WriteBytes(&built, &out), MP4ErrNone);
    // The payload is three bytes: ID 0 with the URL flag and reserved bits, 0x002F, and the length
    // byte. Leaving that byte out would make a reader take whatever follows as the length.
    EXPECT_EQ(out, (Bytes{0x10, 0x03, 0x00, 0x2F, 0x00}));
}

// Every field is bounded by the descriptor's own size: the bytes behind it
// (another descriptor, here) are never taken for its payload.
TEST(ObjectDescriptors, TruncatedPayloadsFailWithoutReadingPastTheirSize)
{
    struct Case {
        const char* pszName;
        Bytes bytes;
        MP4Err expected;
    };
    // Fourteen bytes that a read past the tested descriptor would happily accept, so an overrun
    // cannot hide behind the end of the input.
    const Bytes kTrailer = Desc(0x80, Bytes(12, 0x41));
    // In the cases with a child, the outer size is right and the inner one is not: an ES_ID_Inc
    // that declares 5 bytes with 4 left, and an ES_ID_Ref that fits but has one byte where its
    // index needs two.
    const Case kCases[] = {
        {"IOD with one fixed byte", Desc(0x10, {0x00}), MP4ErrDescriptorSize},
        {"IOD levels cut", Desc(0x10, {0x00, 0x4F, 1, 2, 3, 4}), MP4ErrDescriptorSize},
        {"IOD URL longer than the payload", Desc(0x10, {0x00, 0x6F, 0x05, 'a', 'b'}),
         MP4ErrDescriptorSize},
        {"IOD URL length missing", Desc(0x10, {0x00, 0x6F}), MP4ErrDescriptorSize},
        {"OD with one fixed byte", Desc(0x01, {0x05}), MP4ErrDescriptorSize},
        {"OD URL longer than the payload", Desc(0x11, {0x00, 0x7F, 0x09, 'u'}),
         MP4ErrDescriptorSize},
        {"ES_ID_Inc of three bytes", Desc(0x0E, {0, 0, 1}), MP4ErrDescriptorSize},
        {"ES_ID_Ref of one byte", Desc(0x0F, {1}), MP4ErrDescriptorSize},
        {"child larger than what the IOD has left",
         Desc(0x10, {0x00, 0x4F, 1, 2, 3, 4, 5, 0x0E, 0x05, 0, 0, 0, 1}), MP4ErrDescriptorSize},
        {"malformed child", Desc(0x11, {0x00, 0x5F, 0x0F, 0x01, 0x00}), MP4ErrDescriptorSize},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Parsed parsed = Parse(Cat({c.bytes, kTrailer}));
        EXPECT_EQ(parsed.err, c.expected);
        EXPECT_EQ(parsed.pDescriptor, nullptr);
        // The position may be anywhere up to the descriptor's end, as a field can be refused
        // before or after its first bytes are read; going beyond the end is what fails.
        EXPECT_LE(parsed.ui64Position, c.bytes.size());
    }

    // Input that ends inside the payload: the storage reports its end.
    Bytes cut = {0x10, 0x07, 0x00, 0x4F, 0xFE};
    EXPECT_EQ(Parse(Bytes(cut)).err, MP4ErrOutOfBounds);
}

// ---------------------------------------------------------------------------
// Object descriptor

TEST(ObjectDescriptor, PlainFormWithOneEsDescriptorWritesAndReadsBack)
{
    CObjectDescriptor od;
    EXPECT_EQ(od.m_ui32Tag, kDescriptorTagMp4Od);
    ASSERT_EQ(od.SetMp4Form(0), MP4ErrNone);
    ASSERT_EQ(od.SetObjectDescriptorId(20), MP4ErrNone);
    EXPECT_EQ(od.AddEsDescriptor(nullptr), MP4ErrInvalidParameter);
    // The list takes over the new ES descriptor; the test must not delete it.
    ASSERT_EQ(od.AddEsDescriptor(NewThirtyByteEs()), MP4ErrNone);
    // ID 20 is 20 * 64 = 0x0500, and the five reserved bits make 0x051F. The size is 2 + 30 = 32,
    // or 0x20, and the whole descriptor takes 34 bytes.
    const Bytes kExpected = Cat({Bytes{0x01, 0x20, 0x05, 0x1F}, kThirtyByteEs});
    Bytes out;
    ASSERT_EQ(WriteBytes(&od, &out), MP4ErrNone);
    EXPECT_EQ(out, kExpected);
    ASSERT_EQ(WriteToRoom(&od, uint32_t(kExpected.size()), &out), MP4ErrNone);
    EXPECT_EQ(out, kExpected);
    // The rooms stop the writer at different places: before the header, right after it, inside the
    // two fixed bytes, and one byte short of the full 34.
    for (uint32_t ui32Room : {0u, 2u, 3u, 33u}) {
        SCOPED_TRACE(ui32Room);
        EXPECT_EQ(WriteToRoom(&od, ui32Room, &out), MP4ErrBufferTooSmall);
    }

    Parsed parsed = Parse(kExpected);
    ASSERT_EQ(parsed.err, MP4ErrNone);
    CObjectDescriptor* pRead = As<CObjectDescriptor>(parsed);
    ASSERT_NE(pRead, nullptr);
    uint16_t ui16Id = 0;
    ASSERT_EQ(pRead->GetObjectDescriptorId(&ui16Id), MP4ErrNone);
    EXPECT_EQ(ui16Id, 20);
    CEsDescriptor* pEs = nullptr;
    ASSERT_EQ(pRead->GetEsDescriptor(1, &pEs), MP4ErrNone);
    uint32_t ui32ConfigSize = 0;
    ASSERT_EQ(pEs->GetDecoderSpecificInfoSize(&ui32ConfigSize), MP4ErrNone);
    EXPECT_EQ(ui32ConfigSize, 5u);
    EXPECT_EQ(pRead->GetEsDescriptor(2, &pEs), MP4ErrNotAvailable);
    CObjectDescriptor empty;
    // Without any list the answer is the same as for an index past the end, so callers need not
    // tell the two apart.
    EXPECT_EQ(empty.GetEsDescriptor(1, &pEs), MP4ErrNotAvailable);
}

TEST(ObjectDescriptor, FileFormHoldsEsIdRefsAndDumpsThem)
{
    CObjectDescriptor od;
    ASSERT_EQ(od.SetObjectDescriptorId(10), MP4ErrNone);
    ASSERT_EQ(od.AddEsIdRef(1), MP4ErrNone);
    ASSERT_EQ(od.AddEsIdRef(2), MP4ErrNone);
    // ID 10 is 0x0280, with the reserved bits 0x029F. The size is 2 + 4 + 4 = 10, as an ES_ID_Ref
    // has a two-byte index where an ES_ID_Inc has a four-byte track ID.
    const Bytes kExpected = {0x11, 0x0A, 0x02, 0x9F, 0x0F, 0x02,
                             0x00, 0x01, 0x0F, 0x02, 0x00, 0x02};
    Bytes out;
    ASSERT_EQ(WriteBytes(&od, &out), MP4ErrNone);
    EXPECT_EQ(out, kExpected);
    // WriteBytes has worked out the sizes just before, for the children too, so the dump of a
    // descriptor built in memory shows real sizes.
    EXPECT_EQ(CaptureDump([&] { return od.Dump(0); }),
              "\nMP4 OD\n"
              "Tag: 0x11  Size: 10\n"
              "OD_ID: 10\n"
              "URLFlag: FALSE\n"
              "\n  ES ID ref\n"
              "  Tag: 0x0f  Size: 2\n"
              "  Track ref: 1\n"
              "\n  ES ID ref\n"
              "  Tag: 0x0f  Size: 2\n"
              "  Track ref: 2\n");

    Parsed parsed = Parse(kExpected);
    ASSERT_EQ(parsed.err, MP4ErrNone);
    CObjectDescriptor* pRead = As<CObjectDescriptor>(parsed);
    ASSERT_NE(pRead, nullptr);
    // References are kept in the order they were added, which the byte comparison below depends
    // on.
    ASSERT_EQ(pRead->m_esDescriptors->Count(), 2u);
    ASSERT_EQ(WriteBytes(pRead, &out), MP4ErrNone);
    EXPECT_EQ(out, kExpected);
}

TEST(InitialObjectDescriptor, DumpListsLevelsThenTheEsList)
{
    CInitialObjectDescriptor iod;
    ASSERT_EQ(iod.SetObjectDescriptorId(1), MP4ErrNone);
    ASSERT_EQ(iod.SetAudioProfileLevel(0x0F), MP4ErrNone);
    ASSERT_EQ(iod.AddEsIdInc(201), MP4ErrNone);
    // A descriptor built by setters has no current size until this call; the dump prints the
    // stored size and does not work it out. Here it is 2 + 5 + 6 = 13.
    ASSERT_EQ(iod.CalculateSize(), MP4ErrNone);
    // The four levels that were not set print as zero, so a new descriptor starts with zero
    // levels. The profile levels of a new file come from the box's setup and not from this class.
    EXPECT_EQ(CaptureDump([&] { return iod.Dump(0); }),
              "\nMP4 IOD\n"
              "Tag: 0x10  Size: 13\n"
              "OD_ID: 1\n"
              "URLFlag: FALSE\n"
              "IncludeInlineProfileLevelFlag: FALSE\n"
              "ODProfileLevelIndication: 0x00\n"
              "SceneProfileLevelIndication: 0x00\n"
              "AudioProfileLevelIndication: 0x0f\n"
              "VisualProfileLevelIndication: 0x00\n"
              "GraphicsProfileLevelIndication: 0x00\n"
              "\n  ES ID inc\n"
              "  Tag: 0x0e  Size: 4\n"
              "  TrackID: 201\n");
}

TEST(EsIdDescriptors, MemoryCodingNeedsRoomForTheirWholePayload)
{
    CEsIdIncDescriptor inc;
    ASSERT_EQ(inc.SetTrackId(0x01020304), MP4ErrNone);
    CEsIdRefDescriptor ref;
    ASSERT_EQ(ref.SetRefIndex(0xBEEF), MP4ErrNone);
    Bytes out;
    // Two header bytes and the four-byte track ID, most significant byte first, need exactly 6;
    // the reference with its two-byte index needs 4. One byte less must fail and not store a
    // shortened value.
    ASSERT_EQ(WriteToRoom(&inc, 6, &out), MP4ErrNone);
    EXPECT_EQ(out, (Bytes{0x0E, 0x04, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(WriteToRoom(&inc, 5, &out), MP4ErrBufferTooSmall);
    ASSERT_EQ(WriteToRoom(&ref, 4, &out), MP4ErrNone);
    EXPECT_EQ(out, (Bytes{0x0F, 0x02, 0xBE, 0xEF}));
    EXPECT_EQ(WriteToRoom(&ref, 3, &out), MP4ErrBufferTooSmall);
}

// The plain-form initial object descriptor of a streaming session: two ES
// descriptors with data URLs survive a write and a read unchanged.
TEST(InitialObjectDescriptor, SessionFormWithUrlEsDescriptorsRoundTrips)
{
    CInitialObjectDescriptor iod;
    ASSERT_EQ(iod.SetMp4Form(0), MP4ErrNone);
    ASSERT_EQ(iod.SetObjectDescriptorId(0), MP4ErrNone);
    const char* const apszUrls[] = {"data:application/mpeg4-od-au;base64,AQ==",
                                    "data:application/mpeg4-bifs-au;base64,wBA="};
    for (uint32_t i = 0; i < 2; ++i) {
        CEsDescriptor* pEs = new CEsDescriptor();
        // The two descriptors get object types 1 and 2 and stream types 1 and 3. Null with size 0
        // means that there is no decoder specific info.
        ASSERT_EQ(pEs->SetDecoderConfig(uint8_t(1 + i), uint8_t(1 + 2 * i), nullptr, 0),
                  MP4ErrNone);
        ASSERT_EQ(pEs->SetSlConfigPredefined(1), MP4ErrNone);
        // The length is passed without the terminator, since the URL is stored behind a length
        // byte.
        ASSERT_EQ(pEs->SetUrl(apszUrls[i], uint32_t(strlen(apszUrls[i]))), MP4ErrNone);
        ASSERT_EQ(iod.AddEsDescriptor(pEs), MP4ErrNone);
    }
    Bytes out;
    ASSERT_EQ(WriteBytes(&iod, &out), MP4ErrNone);
    // The expected bytes are not spelled out, so the tag is checked on its own. The two URLs are
    // 40 and 42 bytes long, which takes the payload past 127 bytes and makes the size field longer
    // than one byte, a case Desc cannot build.
    EXPECT_EQ(out[0], 0x02);

    Parsed parsed = Parse(out);
    ASSERT_EQ(parsed.err, MP4ErrNone);
    CInitialObjectDescriptor* pRead = As<CInitialObjectDescriptor>(parsed);
    ASSERT_NE(pRead, nullptr);
    for (uint32_t i = 0; i < 2; ++i) {
        CEsDescriptor* pEs = nullptr;
        ASSERT_EQ(pRead->GetEsDescriptor(i + 1, &pEs), MP4ErrNone);
        const char* pszUrl = nullptr;
        ASSERT_EQ(pEs->GetUrl(&pszUrl), MP4ErrNone);
        EXPECT_STREQ(pszUrl, apszUrls[i]);
    }
    Bytes again;
    // URLs are compared above, and this comparison covers the remaining fields of both ES
    // descriptors.
    ASSERT_EQ(WriteBytes(pRead, &again), MP4ErrNone);
    EXPECT_EQ(again, out);
}

// ---------------------------------------------------------------------------
// Object descriptor update command

TEST(ObjectDescriptorUpdate, OneObjectDescriptorWritesTheKnownBytesAndReadsBack)
{
    CObjectDescriptorUpdate update;
    EXPECT_EQ(update.AddDescriptor(nullptr), MP4ErrInvalidParameter);
    CObjectDescriptor* pOd = new CObjectDescriptor();
    ASSERT_EQ(pOd->SetMp4Form(0), MP4ErrNone);
    ASSERT_EQ(pOd->SetObjectDescriptorId(10), MP4ErrNone);
    ASSERT_EQ(pOd->AddEsDescriptor(NewThirtyByteEs()), MP4ErrNone);
    // From here on the update owns the object descriptor, which in turn owns its ES descriptor.
    ASSERT_EQ(update.AddDescriptor(pOd), MP4ErrNone);

    // The first 0x01 is the tag of the command and the second that of the plain object descriptor;
    // the values are equal and just the position tells them apart. The command's payload is the
    // whole object descriptor, 2 + 2 + 30 = 34 or 0x22.
    const Bytes kExpected = Cat({Bytes{0x01, 0x22, 0x01, 0x20, 0x02, 0x9F}, kThirtyByteEs});
    ASSERT_EQ(update.CalculateSize(), MP4ErrNone);
    uint32_t ui32Size = 0;
    uint32_t ui32Header = 0;
    // The payload size and the header size are reported separately; the encoded length is their
    // sum, 36.
    ASSERT_EQ(update.GetSize(&ui32Size, &ui32Header), MP4ErrNone);
    EXPECT_EQ(ui32Size, 34u);
    EXPECT_EQ(ui32Header, 2u);
    Bytes out;
    ASSERT_EQ(WriteBytes(&update, &out), MP4ErrNone);
    EXPECT_EQ(out, kExpected);
    ASSERT_EQ(WriteToRoom(&update, uint32_t(kExpected.size()), &out), MP4ErrNone);
    EXPECT_EQ(out, kExpected);
    // No room at all, room for the tag without its size, and an end in the middle of the nested ES
    // descriptor. Errors of a child must come back through the command.
    for (uint32_t ui32Room : {0u, 1u, 20u}) {
        SCOPED_TRACE(ui32Room);
        EXPECT_EQ(WriteToRoom(&update, ui32Room, &out), MP4ErrBufferTooSmall);
    }

    // The extra byte plays the part it has in Parse, which cannot be used because a command is not
    // made by the descriptor factory.
    Bytes copy = Cat({kExpected, Bytes{0xEE}});
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(copy.data(), uint32_t(copy.size()), 0), MP4ErrNone);
    CObjectDescriptorUpdate read;
    ASSERT_EQ(read.Read(&storage), MP4ErrNone);
    uint64_t ui64Position = 0;
    ASSERT_EQ(storage.Tell(&ui64Position), MP4ErrNone);
    EXPECT_EQ(ui64Position, kExpected.size());
    uint32_t ui32Left = 1;
    // What is left of the command's payload after reading; 0 means that the children used it up
    // exactly.
    ASSERT_EQ(read.GetReadSize(&ui32Left), MP4ErrNone);
    EXPECT_EQ(ui32Left, 0u);
    CDescriptor* pDescriptor = nullptr;
    ASSERT_EQ(read.GetDescriptor(1, &pDescriptor), MP4ErrNone);
    // Index 0 is accepted as another way to ask for the first descriptor, while an index past the
    // end is an error.
    CDescriptor* pFirst = nullptr;
    ASSERT_EQ(read.GetDescriptor(0, &pFirst), MP4ErrNone);
    EXPECT_EQ(pFirst, pDescriptor);
    EXPECT_EQ(read.GetDescriptor(2, &pFirst), MP4ErrNotAvailable);
    CObjectDescriptor* pReadOd = dynamic_cast<CObjectDescriptor*>(pDescriptor);
    ASSERT_NE(pReadOd, nullptr);
    CEsDescriptor* pEs = nullptr;
    ASSERT_EQ(pReadOd->GetEsDescriptor(1, &pEs), MP4ErrNone);
    uint8_t aui8Config[5] = {};
    uint32_t ui32ConfigSize = 0;
    // The first argument is the room in the caller's array, and the size found is returned
    // separately.
    ASSERT_EQ(pEs->GetDecoderSpecificInfo(5, &ui32ConfigSize, aui8Config), MP4ErrNone);
    EXPECT_EQ(Bytes(aui8Config, aui8Config + 5), kFiveConfigBytes);
    ASSERT_EQ(WriteBytes(&read, &out), MP4ErrNone);
    EXPECT_EQ(out, kExpected);
}

TEST(ObjectDescriptorUpdate, EmptyUpdateWritesTwoBytesAndDumpsItsBraces)
{
    CObjectDescriptorUpdate update;
    Bytes out;
    ASSERT_EQ(WriteBytes(&update, &out), MP4ErrNone);
    // An update without descriptors is valid and is just its header, whereas an object descriptor
    // without an ES list is refused.
    EXPECT_EQ(out, (Bytes{0x01, 0x00}));
    EXPECT_EQ(CaptureDump([&] { return update.Dump(1); }),
              "\n  Object descriptor update\n"
              "  Tag: 0x01  Size: 0\n"
              "  {\n"
              "  }\n");

    // With a file-form object descriptor inside.
    CObjectDescriptor* pOd = new CObjectDescriptor();
    ASSERT_EQ(pOd->SetObjectDescriptorId(20), MP4ErrNone);
    ASSERT_EQ(pOd->AddEsIdRef(1), MP4ErrNone);
    ASSERT_EQ(update.AddDescriptor(pOd), MP4ErrNone);
    ASSERT_EQ(WriteBytes(&update, &out), MP4ErrNone);
    // The sizes nest: the reference takes 4 bytes, the object descriptor's payload is 2 + 4 = 6,
    // and the command's is 2 + 6 = 8. The update was written empty before, so its size has to be
    // recalculated after the addition.
    EXPECT_EQ(out, (Bytes{0x01, 0x08, 0x11, 0x06, 0x05, 0x1F, 0x0F, 0x02, 0x00, 0x01}));
    EXPECT_EQ(CaptureDump([&] { return update.Dump(0); }),
              "\nObject descriptor update\n"
              "Tag: 0x01  Size: 8\n"
              "{\n"
              "\n  MP4 OD\n"
              "  Tag: 0x11  Size: 6\n"
              "  OD_ID: 20\n"
              "  URLFlag: FALSE\n"
              "\n    ES ID ref\n"
              "    Tag: 0x0f  Size: 2\n"
              "    Track ref: 1\n"
              "}\n");
}

TEST(ObjectDescriptorCommand, HeaderCodingAndItsOwnErrors)
{
    struct ReadCase {
        const char* pszName;
        Bytes bytes;
        MP4Err expected;
    };
    // Each size byte carries seven bits, and up to five of them are accepted, padding included.
    // Five can hold 35 bits, so the value is checked as well: 0x9F, three times 0xFF and 0x7F give
    // 0x1FFFFFFFF, which needs 33 bits. The last three rows reach the children: one that exceeds
    // the command, input that ends early, and an error passed up from an object descriptor.
    const ReadCase kReadCases[] = {
        {"padded size field", {0x01, 0x80, 0x80, 0x80, 0x00}, MP4ErrNone},
        {"five size bytes", {0x01, 0x80, 0x80, 0x80, 0x80, 0x00}, MP4ErrNone},
        {"six size bytes", {0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, MP4ErrBadCommand},
        {"size past 32 bits", {0x01, 0x9F, 0xFF, 0xFF, 0xFF, 0x7F}, MP4ErrBadCommand},
        {"child larger than the command", Cat({Bytes{0x01, 0x03}, Desc(0x0E, Be32(1))}),
         MP4ErrDescriptorSize},
        {"input ends inside the command", {0x01, 0x05, 0x11, 0x03}, MP4ErrOutOfBounds},
        {"malformed object descriptor", Cat({Bytes{0x01, 0x03}, Desc(0x01, {0x05})}),
         MP4ErrDescriptorSize},
    };
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.pszName);
        Bytes copy = c.bytes;
        CMemoryStorage storage;
        ASSERT_EQ(storage.Open(copy.data(), uint32_t(copy.size()), 0), MP4ErrNone);
        CObjectDescriptorUpdate update;
        EXPECT_EQ(update.Read(&storage), c.expected);
    }

    // A command whose size cannot be coded in four groups.
    CObjectDescriptorCommand command(kOdCommandTagEsDescriptorRemove);
    // The size is set directly, as no real payload of 256 MiB is wanted. Writing uses at most four
    // groups of seven bits, 28 in all, so 2^28 is the first size that does not fit, although
    // reading accepts five groups.
    command.m_ui32Size = 1u << 28;
    Bytes out(8, 0);
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(out.data(), uint32_t(out.size()), 1), MP4ErrNone);
    EXPECT_EQ(command.Write(&storage), MP4ErrCommandSize);
    uint8_t* pCursor = out.data();
    uint32_t ui32Room = 8;
    EXPECT_EQ(command.WriteToBuffer(&pCursor, &ui32Room), MP4ErrCommandSize);
    command.m_ui32Size = (1u << 28) - 1;
    // WriteToBuffer moves the cursor and the room on, so both are set afresh for the call that is
    // expected to succeed.
    pCursor = out.data();
    ui32Room = 8;
    ASSERT_EQ(command.WriteToBuffer(&pCursor, &ui32Room), MP4ErrNone);
    // The largest size is 28 one bits: three bytes of 0xFF with the continuation bit and a last
    // 0x7F without it. The base command writes its header and no payload, so eight bytes of room
    // are enough.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x04, 0xFF, 0xFF, 0xFF, 0x7F}));
    uint32_t ui32Size = 0;
    uint32_t ui32Header = 0;
    ASSERT_EQ(command.GetSize(&ui32Size, &ui32Header), MP4ErrNone);
    // The tag and four size bytes; the header size follows the size value and is not fixed at two.
    EXPECT_EQ(ui32Header, 5u);
    EXPECT_EQ(CaptureDump([&] { return command.Dump(0); }),
              "\nES descriptor remove\nTag: 0x04  Size: 268435455\n");
    EXPECT_STREQ(CObjectDescriptorCommand::TagName(0x07), "ES descriptor remove reference");
    // A tag without a name gives a printable text and not null, so a dump can print it directly.
    EXPECT_STREQ(CObjectDescriptorCommand::TagName(0x08), "Unknown");
}

}  // namespace
