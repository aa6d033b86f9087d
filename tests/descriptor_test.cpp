// Descriptors: the tag + expandable size header both ways, the factory and
// the child list operations, the ES descriptor with its decoder config,
// decoder specific info and SL config, their dumps, and malformed input.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "TestSupport.h"
#include "descriptors/EsDescriptor.h"

namespace {

// A descriptor with a one-byte size field (payloads below 128 bytes).
Bytes Desc(uint8_t ui8Tag, const Bytes& payload)
{
    // From 128 on the top bit of the size byte would be set, which means that another size byte
    // follows, and the helper would build a different descriptor.
    EXPECT_LT(payload.size(), 128u);
    return Cat({Bytes{ui8Tag, uint8_t(payload.size())}, payload});
}

// The same with the size padded to four bytes, as FFmpeg writes it.
Bytes PaddedDesc(uint8_t ui8Tag, const Bytes& payload)
{
    EXPECT_LT(payload.size(), 128u);
    // A size byte gives seven value bits, and its top bit announces another byte. Three bytes of
    // 0x80 therefore add only zeros: 0x80 0x80 0x80 0x05 is still 5, but the header takes five
    // bytes instead of two.
    return Cat({Bytes{ui8Tag, 0x80, 0x80, 0x80, uint8_t(payload.size())}, payload});
}

// Owns the descriptor, so pointers obtained through As or through getters are good only while this
// object lives.
struct Parsed {
    MP4Err err = MP4ErrNone;
    std::unique_ptr<CDescriptor> pDescriptor;
    uint32_t ui32Tag = 0xFFFFFFFF;
    uint64_t ui64Position = 0;  // where the storage stands afterwards
};

// ui64Available is what the surrounding container would have left, header included. The default
// sets no such limit, so only the storage bounds the read.
Parsed Parse(const Bytes& bytes, uint64_t ui64Available = UINT64_MAX)
{
    Parsed parsed;
    Bytes copy = bytes;
    copy.push_back(0xEE);  // never part of a descriptor: shows where reading stopped
    CMemoryStorage storage;
    EXPECT_EQ(storage.Open(copy.data(), uint32_t(copy.size()), 0), MP4ErrNone);
    // A non-null dummy value, never dereferenced. It makes sure that a failing factory sets the
    // pointer to null itself instead of leaving it alone.
    CDescriptor* pDescriptor = reinterpret_cast<CDescriptor*>(uintptr_t(1));
    parsed.err = CDescriptorFactory::CreateDescriptor(&storage, &pDescriptor, &parsed.ui32Tag,
                                                      ui64Available);
    if (parsed.err != MP4ErrNone) {
        EXPECT_EQ(pDescriptor, nullptr) << "a failed read hands nothing back";
        // If the check above failed, the dummy value must not reach the unique_ptr, which would
        // try to delete it.
        pDescriptor = nullptr;
    }
    // The descriptor outlives both the storage and the local copy of the bytes, so the tests that
    // use it afterwards also show that it keeps its own data.
    parsed.pDescriptor.reset(pDescriptor);
    (void)storage.Tell(&parsed.ui64Position);
    (void)storage.Close();
    return parsed;
}

template <class T>
T* As(const Parsed& parsed)
{
    // The dynamic cast checks which class the factory chose. On a mismatch the failure is recorded
    // and null is returned, so callers that go on using the pointer assert on it first or expect
    // the class to be right.
    T* pTyped = dynamic_cast<T*>(parsed.pDescriptor.get());
    EXPECT_NE(pTyped, nullptr);
    return pTyped;
}

// Recalculates and writes the descriptor through a storage.
MP4Err WriteToStorage(CDescriptor* pDescriptor, Bytes* pOut)
{
    // The setters do not have to keep the sizes of the whole tree up to date, so they are worked
    // out before anything is written; the size field precedes the payload and cannot be filled in
    // later.
    MP4_RETURN_IF_FAILED(pDescriptor->CalculateSize());
    uint32_t ui32Size = 0;
    uint32_t ui32Header = 0;
    MP4_RETURN_IF_FAILED(pDescriptor->GetSize(&ui32Size, &ui32Header));
    // GetSize gives payload and header separately, and the buffer needs their sum. The one spare
    // byte lets a descriptor that writes more than it announced show up as a longer result.
    pOut->assign(size_t(ui32Size) + ui32Header + 1, 0);
    CMemoryStorage storage;
    MP4_RETURN_IF_FAILED(storage.Open(pOut->data(), uint32_t(pOut->size()), 1));
    // The error is kept rather than returned at once, so that the storage is closed and the output
    // cut to what was written in both outcomes.
    MP4Err err = pDescriptor->Write(&storage);
    uint64_t ui64Written = 0;
    (void)storage.Tell(&ui64Written);
    (void)storage.Close();
    pOut->resize(size_t(ui64Written));
    return err;
}

// Recalculates and writes the descriptor into memory with the given room;
// *pui32Room comes back as what is left.
MP4Err WriteToMemory(CDescriptor* pDescriptor, uint32_t* pui32Room, Bytes* pOut)
{
    MP4_RETURN_IF_FAILED(pDescriptor->CalculateSize());
    // The buffer is one byte longer than the room that is announced. When the room is used up
    // exactly, the cursor points at this extra byte, and its fill value shows whether the writer
    // went too far.
    Bytes buffer(*pui32Room + 1, 0xEE);
    uint8_t* pCursor = buffer.data();
    MP4Err err = pDescriptor->WriteToBuffer(&pCursor, pui32Room);
    // Taken even after an error, so a caller sees whatever was written up to the cursor.
    pOut->assign(buffer.data(), pCursor);
    EXPECT_EQ(buffer[size_t(pCursor - buffer.data())], 0xEE) << "wrote past the cursor";
    return err;
}

std::string CaptureDump(CDescriptor* pDescriptor, int32_t i32Indent, MP4Err* pErr = nullptr)
{
    testing::internal::CaptureStdout();
    MP4Err err = pDescriptor->Dump(i32Indent);
    // Output still sitting in the stdio buffer has to be pushed out before the captured text is
    // collected.
    fflush(stdout);
    std::string strOut = testing::internal::GetCapturedStdout();
    // The error is only passed on when asked for; callers without pErr compare the text alone.
    if (pErr != nullptr) {
        *pErr = err;
    }
    return strOut;
}

// The content does not matter to the descriptor code, which stores and returns these bytes
// unchanged. Only the count of 10 enters the expected sizes.
const Bytes kTenBytesOfConfig = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09};

// The ES descriptor a track writer builds for MPEG-4 video: ES_ID 1, object
// type 0x20, stream type 4, ten bytes of decoder specific info, SL predefined 2.
std::unique_ptr<CEsDescriptor> MakeVideoEsDescriptor()
{
    // Children are written in the order in which they were created, so the decoder config has to
    // be set before the SL config to match the expected bytes.
    std::unique_ptr<CEsDescriptor> pEs(new CEsDescriptor());
    EXPECT_EQ(pEs->SetDecoderConfig(0x20, 4, kTenBytesOfConfig.data(),
                                    uint32_t(kTenBytesOfConfig.size())),
              MP4ErrNone);
    EXPECT_EQ(pEs->SetSlConfigPredefined(2), MP4ErrNone);
    EXPECT_EQ(pEs->SetEsId(1), MP4ErrNone);
    return pEs;
}

// The sizes add up from the inside: the decoder config has 13 fixed bytes plus 2 + 10 for its
// child, so 25 (0x19). The ES descriptor has 3 + (2 + 25) + (2 + 1) = 33 (0x21). The byte 0x11 is
// stream type 4 shifted left by two, with the lowest, reserved bit set.
const Bytes kVideoEsDescriptorBytes = Cat({
    Bytes{0x03, 0x21},                                // ES descriptor, 33 bytes
    Bytes{0x00, 0x01, 0x00},                          // ES_ID 1, no flags, priority 0
    Bytes{0x04, 0x19, 0x20, 0x11, 0x14, 0x00, 0x00},  // decoder config: 0x20, stream type 4
    Be32(0), Be32(0),                                 // max and average bit rate
    Bytes{0x05, 0x0A}, kTenBytesOfConfig,             // decoder specific info
    Bytes{0x06, 0x01, 0x02},                          // SL config, predefined 2
});

// A decoder config and SL config pair to complete hand-made ES descriptors.
const Bytes kMinimalEsChildren =
    Cat({Desc(0x04, Cat({Bytes{0x40, 0x15}, Be24(0), Be32(0), Be32(0)})), Desc(0x06, {0x02})});

// ---------------------------------------------------------------------------
// Header coding.

TEST(DescriptorHeader, SizeFieldIsReadInOneToFiveBytes)
{
    struct Case {
        const char* pszName;
        Bytes bytes;
        MP4Err expected;
        uint32_t ui32Size;
        // Includes the tag byte, so a one-byte size field gives 2.
        uint32_t ui32HeaderSize;
    };
    // Seven bits come from each size byte, the highest first: 0x81 0x48 is 1 * 128 + 72 = 200.
    // With five bytes the first one may contribute at most 0x0F; 0x90 would add 16 * 2^28 = 2^32,
    // which no longer fits.
    const Case kCases[] = {
        {"one byte", {0x03, 0x05}, MP4ErrNone, 5, 2},
        {"two bytes", {0x03, 0x81, 0x48}, MP4ErrNone, 200, 3},
        {"three bytes", {0x03, 0x81, 0x80, 0x00}, MP4ErrNone, 16384, 4},
        {"padded to four bytes", {0x03, 0x80, 0x80, 0x80, 0x19}, MP4ErrNone, 25, 5},
        {"padded to five bytes", {0x03, 0x80, 0x80, 0x80, 0x80, 0x19}, MP4ErrNone, 25, 6},
        {"five bytes up to 2^32 - 1",
         {0x03, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F},
         MP4ErrNone,
         0xFFFFFFFFu,
         6},
        {"five bytes past 32 bits",
         {0x03, 0x90, 0x80, 0x80, 0x80, 0x00},
         MP4ErrBadDescriptor,
         0,
         0},
        {"six size bytes", {0x03, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, MP4ErrBadDescriptor, 0, 0},
        {"ends inside the size field", {0x03, 0x81}, MP4ErrOutOfBounds, 0, 0},
        {"no size field", {0x03}, MP4ErrOutOfBounds, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Bytes copy = c.bytes;
        CMemoryStorage storage;
        ASSERT_EQ(storage.Open(copy.data(), uint32_t(copy.size()), 0), MP4ErrNone);
        CDescriptor generic;
        // The plain class reads the header alone. That is why sizes without any payload behind
        // them, even 2^32 - 1, succeed here, while the factory would have to find or skip the
        // payload.
        ASSERT_EQ(generic.Read(&storage), c.expected);
        if (c.expected != MP4ErrNone) {
            continue;
        }
        uint32_t ui32Tag = 0;
        uint32_t ui32Size = 0;
        uint32_t ui32HeaderSize = 0;
        uint32_t ui32ReadSize = 0;
        EXPECT_EQ(generic.GetTag(&ui32Tag), MP4ErrNone);
        EXPECT_EQ(generic.GetSize(&ui32Size, &ui32HeaderSize), MP4ErrNone);
        EXPECT_EQ(generic.GetReadSize(&ui32ReadSize), MP4ErrNone);
        EXPECT_EQ(ui32Tag, 3u);
        EXPECT_EQ(ui32Size, c.ui32Size);
        EXPECT_EQ(ui32HeaderSize, c.ui32HeaderSize);
        // Right after reading, the size as read and the current size are the same.
        EXPECT_EQ(ui32ReadSize, c.ui32Size);
    }
}

TEST(DescriptorHeader, SizeFieldIsWrittenInTheFewestBytes)
{
    struct Case {
        uint32_t ui32Size;
        Bytes sizeField;
    };
    // The values lie on both sides of the points where one more byte is needed, at 2^7, 2^14 and
    // 2^21. 2^28 - 1 is the largest size that four bytes can hold.
    const Case kCases[] = {
        {0, {0x00}},
        {5, {0x05}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {200, {0x81, 0x48}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {(1u << 21) - 1, {0xFF, 0xFF, 0x7F}},
        {1u << 21, {0x81, 0x80, 0x80, 0x00}},
        {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ui32Size);
        CDescriptor header(0x13);
        // Set directly, because the descriptor has no payload from which a size could be
        // calculated.
        header.m_ui32Size = c.ui32Size;
        Bytes expected = Cat({Bytes{0x13}, c.sizeField});

        uint32_t ui32Size = 0;
        uint32_t ui32HeaderSize = 0;
        EXPECT_EQ(header.GetSize(&ui32Size, &ui32HeaderSize), MP4ErrNone);
        // For a descriptor that was not read, the header length follows from the size: 200 needs
        // two size bytes and the tag, so 3.
        EXPECT_EQ(ui32HeaderSize, expected.size());

        Bytes written(8, 0);
        CMemoryStorage storage;
        ASSERT_EQ(storage.Open(written.data(), uint32_t(written.size()), 1), MP4ErrNone);
        EXPECT_EQ(header.Write(&storage), MP4ErrNone);
        uint64_t ui64Written = 0;
        EXPECT_EQ(storage.Tell(&ui64Written), MP4ErrNone);
        written.resize(size_t(ui64Written));
        EXPECT_EQ(written, expected);

        // Into memory: the same bytes, and the room counted down exactly.
        Bytes buffer(8, 0);
        uint8_t* pCursor = buffer.data();
        uint32_t ui32Room = 8;
        EXPECT_EQ(header.WriteToBuffer(&pCursor, &ui32Room), MP4ErrNone);
        EXPECT_EQ(Bytes(buffer.data(), pCursor), expected);
        // For size 200 three bytes are written and the room falls from 8 to 5.
        EXPECT_EQ(ui32Room, 8 - expected.size());
    }
}

TEST(DescriptorHeader, SizeOf2To28CannotBeWritten)
{
    CDescriptor header(0x13);
    // A fifth size byte would be needed. The reader accepts five, but the writers stop at four, so
    // such a size can be read and not written.
    header.m_ui32Size = 1u << 28;
    Bytes written(8, 0);
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(written.data(), uint32_t(written.size()), 1), MP4ErrNone);
    EXPECT_EQ(header.Write(&storage), MP4ErrDescriptorSize);

    uint8_t aui8Buffer[8] = {};
    uint8_t* pCursor = aui8Buffer;
    uint32_t ui32Room = sizeof(aui8Buffer);
    // The 8 bytes of room are plenty, so the error must come from the size and not from the
    // buffer.
    EXPECT_EQ(header.WriteToBuffer(&pCursor, &ui32Room), MP4ErrDescriptorSize);
}

TEST(DescriptorHeader, WriteToBufferChecksTheRoomForTagAndSizeField)
{
    CDescriptor header(0x13);
    header.m_ui32Size = 200;  // two size bytes
    uint8_t aui8Buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t* pCursor = aui8Buffer;
    // With no room at all even the tag must be held back, and the cursor must not move.
    uint32_t ui32Room = 0;
    EXPECT_EQ(header.WriteToBuffer(&pCursor, &ui32Room), MP4ErrBufferTooSmall);
    EXPECT_EQ(pCursor, aui8Buffer);
    EXPECT_EQ(aui8Buffer[0], 0xEE) << "nothing is written without room";

    // Room for the tag alone is not enough; the size field has to be counted as well. The buffer
    // content after this failure is left open.
    ui32Room = 2;  // the tag and one of the two size bytes
    EXPECT_EQ(header.WriteToBuffer(&pCursor, &ui32Room), MP4ErrBufferTooSmall);
}

TEST(DescriptorHeader, PaddedSizeFieldIsReadAndWrittenBackInOneByte)
{
    // The payload is 3 fixed bytes, a decoder config of 5 + 13 and an SL config of 5 + 1, so 27
    // (0x1B). With the five-byte header the whole is 32 bytes.
    Bytes padded =
        Cat({Bytes{0x03, 0x80, 0x80, 0x80, 0x1B}, Be16(1), Bytes{0x00},
             PaddedDesc(0x04, Cat({Bytes{0x20, 0x11}, Be24(0x140000), Be32(0), Be32(0)})),
             PaddedDesc(0x06, {0x02})});
    ASSERT_EQ(padded.size(), 5u + 27u);
    Parsed parsed = Parse(padded);
    ASSERT_EQ(parsed.err, MP4ErrNone);
    EXPECT_EQ(parsed.ui64Position, padded.size());
    uint32_t ui32Size = 0;
    uint32_t ui32HeaderSize = 0;
    EXPECT_EQ(parsed.pDescriptor->GetSize(&ui32Size, &ui32HeaderSize), MP4ErrNone);
    EXPECT_EQ(ui32Size, 27u);
    // The header length as found in the data is kept after reading, padding included. It changes
    // only with the recalculation below.
    EXPECT_EQ(ui32HeaderSize, 5u);

    // Recalculating replaces the padded sizes by the shortest ones, in the children too: 3 + (2 +
    // 13) + (2 + 1) = 21, with a header of two bytes.
    ASSERT_EQ(parsed.pDescriptor->CalculateSize(), MP4ErrNone);
    EXPECT_EQ(parsed.pDescriptor->GetSize(&ui32Size, &ui32HeaderSize), MP4ErrNone);
    EXPECT_EQ(ui32Size, 3u + 15u + 3u);
    EXPECT_EQ(ui32HeaderSize, 2u);

    Bytes written;
    ASSERT_EQ(WriteToStorage(parsed.pDescriptor.get(), &written), MP4ErrNone);
    // 0x15 is the recalculated size of 21. The field values are those that were read; only the
    // size fields have shrunk.
    Bytes expected = Cat({Bytes{0x03, 0x15}, Be16(1), Bytes{0x00},
                          Desc(0x04, Cat({Bytes{0x20, 0x11}, Be24(0x140000), Be32(0), Be32(0)})),
                          Desc(0x06, {0x02})});
    EXPECT_EQ(written, expected);
}

// ---------------------------------------------------------------------------
// Factory and child lists.

TEST(DescriptorFactory, KnownTagsGetTheirClassAndUnknownTagsStayPlain)
{
    Parsed dsi = Parse(Desc(0x05, {1, 2, 3}));
    ASSERT_EQ(dsi.err, MP4ErrNone);
    EXPECT_EQ(dsi.ui32Tag, 5u);
    EXPECT_NE(As<CDecoderSpecificInfo>(dsi), nullptr);

    Parsed unknown = Parse(Desc(0x13, {1, 2, 3}));
    ASSERT_EQ(unknown.err, MP4ErrNone);
    // Callers can tell by this 0 that they got a plain CDescriptor. The real tag is still
    // available from the descriptor itself.
    EXPECT_EQ(unknown.ui32Tag, 0u) << "the out-tag is 0 for a tag without class";
    EXPECT_EQ(unknown.pDescriptor->Tag(), 0x13u);
    // Two header bytes and three payload bytes: the storage must stand behind the payload, or the
    // next descriptor would be read from the middle of this one.
    EXPECT_EQ(unknown.ui64Position, 5u) << "the payload is skipped";
    EXPECT_EQ(CaptureDump(unknown.pDescriptor.get(), 0), "\nUnknown\nTag: 0x13  Size: 3\n");

    // The dump prints a name for this tag, unlike for 0x13. The indent of 1 puts two spaces before
    // the lines.
    Parsed ipl = Parse(Desc(0x12, {0, 0}));
    ASSERT_EQ(ipl.err, MP4ErrNone);
    EXPECT_EQ(CaptureDump(ipl.pDescriptor.get(), 1),
              "\n  IPL descriptor pointer ref\n  Tag: 0x12  Size: 2\n");
}

TEST(DescriptorFactory, UnknownChildIsKeptAndRewrittenAsItsTagWithSizeZero)
{
    Bytes bytes =
        Desc(0x03, Cat({Be16(7), Bytes{0x00}, kMinimalEsChildren, Desc(0x13, {0xAA, 0xBB, 0xCC})}));
    Parsed parsed = Parse(bytes);
    ASSERT_EQ(parsed.err, MP4ErrNone);
    CEsDescriptor* pEs = As<CEsDescriptor>(parsed);
    ASSERT_NE(pEs, nullptr);
    ASSERT_NE(pEs->m_pChildren, nullptr);
    // Decoder config, SL config and the unknown child. A tag without a class does not make the
    // parent fail or drop it.
    ASSERT_EQ(pEs->m_pChildren->Count(), 3u);
    CDescriptor* pUnknown = nullptr;
    ASSERT_EQ(pEs->m_pChildren->FindByTag(0x13, &pUnknown, 1), MP4ErrNone);
    // An exact comparison is needed, since a dynamic cast to the base class would accept any
    // derived descriptor as well.
    EXPECT_EQ(typeid(*pUnknown), typeid(CDescriptor));
    // Children are printed one level deeper than their parent, so the unknown child starts with
    // two spaces although the dump began at 0.
    EXPECT_NE(CaptureDump(pEs, 0).find("\n  Unknown\n  Tag: 0x13  Size: 3\n"), std::string::npos);

    // The skipped payload is not kept: the child comes back empty.
    Bytes written;
    ASSERT_EQ(WriteToStorage(pEs, &written), MP4ErrNone);
    // The parent's size follows the emptied child: it was read with 3 + 18 + 5 = 26 bytes of
    // payload and is written with 3 + 18 + 2 = 23.
    Bytes expected = Desc(0x03, Cat({Be16(7), Bytes{0x00}, kMinimalEsChildren, Bytes{0x13, 0x00}}));
    EXPECT_EQ(written, expected);
}

TEST(DescriptorFactory, DescriptorsLargerThanTheirContainerAreRefused)
{
    struct Case {
        const char* pszName;
        Bytes bytes;
        uint64_t ui64Available;
        MP4Err expected;
    };
    // The limit covers tag, size field and payload together, so three payload bytes need 5. The
    // child that claims 32 bytes has only 13 left in its parent. The short ES descriptors set a
    // flag whose field is then missing or incomplete: 0x80 calls for two bytes of dependsOn_ES_ID,
    // 0x40 for a URL and 0x20 for two bytes of OCR_ES_Id.
    const Case kCases[] = {
        {"payload passes the container", Desc(0x13, {1, 2, 3}), 4, MP4ErrDescriptorSize},
        {"size field passes the container", {0x13, 0x81, 0x00}, 2, MP4ErrDescriptorSize},
        {"nothing left at all", Desc(0x13, {}), 0, MP4ErrDescriptorSize},
        {"exactly the container", Desc(0x13, {1, 2, 3}), 5, MP4ErrNone},
        {"child claims more than its parent has left",
         Desc(0x03, Cat({Be16(1), Bytes{0x00}, Bytes{0x04, 0x20}, Bytes(13, 0)})), UINT64_MAX,
         MP4ErrDescriptorSize},
        {"decoder config shorter than its 13 fixed bytes", Desc(0x04, Bytes(12, 0)), UINT64_MAX,
         MP4ErrDescriptorSize},
        {"ES descriptor shorter than its 3 fixed bytes", Desc(0x03, {0, 1}), UINT64_MAX,
         MP4ErrDescriptorSize},
        {"dependsOn_ES_ID missing", Desc(0x03, {0, 1, 0x80, 0}), UINT64_MAX, MP4ErrDescriptorSize},
        {"URL longer than the payload", Desc(0x03, Cat({Be16(1), Bytes{0x40, 10}, Text("abc")})),
         UINT64_MAX, MP4ErrDescriptorSize},
        {"OCR_ES_Id missing", Desc(0x03, {0, 1, 0x20, 0}), UINT64_MAX, MP4ErrDescriptorSize},
        {"storage ends inside the payload", {0x05, 0x7F, 1, 2, 3}, UINT64_MAX, MP4ErrOutOfBounds},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Bytes bytes = c.bytes;
        // Running out of storage is a different error from passing the container. Here no
        // container limit is given, so the end of the data is what stops the read.
        if (c.expected == MP4ErrOutOfBounds) {
            // Parse appends a marker byte; here the storage must end early.
            CMemoryStorage storage;
            ASSERT_EQ(storage.Open(bytes.data(), uint32_t(bytes.size()), 0), MP4ErrNone);
            CDescriptor* pDescriptor = nullptr;
            uint32_t ui32Tag = 0;
            EXPECT_EQ(CDescriptorFactory::CreateDescriptor(&storage, &pDescriptor, &ui32Tag),
                      c.expected);
            EXPECT_EQ(pDescriptor, nullptr);
            continue;
        }
        EXPECT_EQ(Parse(bytes, c.ui64Available).err, c.expected);
    }
}

TEST(DescriptorFactory, NestingIsLimited)
{
    // Decoder configs nested in decoder configs, each with its 13 fixed bytes.
    auto nest = [](int iLevels) {
        Bytes inner;
        // Built from the inside out. Each pass adds 13 fixed bytes and a three-byte header around
        // what is there, so the total is 16 bytes per level.
        for (int i = 0; i < iLevels; ++i) {
            Bytes payload = Cat({Bytes(13, 0), inner});
            Bytes header{0x04};
            uint32_t ui32Size = uint32_t(payload.size());
            // The size always takes two bytes, which is valid for small values too: 13 becomes
            // 0x80 0x0D. Nested payloads soon pass 127 bytes, where one byte would no longer do.
            header.push_back(uint8_t(0x80 | (ui32Size >> 7)));
            header.push_back(uint8_t(ui32Size & 0x7F));
            inner = Cat({header, payload});
        }
        return inner;
    };
    EXPECT_EQ(Parse(nest(kMaxDescriptorDepth)).err, MP4ErrNone);
    // One level more than the constant is the first depth refused. The limit keeps malformed data
    // from driving the recursion arbitrarily deep.
    EXPECT_EQ(Parse(nest(kMaxDescriptorDepth + 1)).err, MP4ErrInvalidStructure);
}

TEST(DescriptorList, ReadChildrenFindByTagAndExtractByTagRange)
{
    Bytes children = Cat({Desc(0x20, {0, 1}), Desc(0x13, {}), Desc(0x20, {0, 2}), Desc(0x05, {9}),
                          Desc(0x21, {0, 3})});
    Bytes copy = children;
    CMemoryStorage storage;
    ASSERT_EQ(storage.Open(copy.data(), uint32_t(copy.size()), 0), MP4ErrNone);
    // Only serves as the owner that the list is constructed with; its own tag plays no part in the
    // checks.
    CDescriptor owner(0x01);
    BoxList list(&owner);

    // A count of 0 must also leave the storage where it is, because the second call reads the same
    // children from the start.
    uint32_t ui32Remaining = 0;
    ASSERT_EQ(list.ReadChildren(&storage, &ui32Remaining), MP4ErrNone);
    EXPECT_EQ(list.Count(), 0u) << "nothing is read with a remaining count of 0";

    ui32Remaining = uint32_t(children.size());
    ASSERT_EQ(list.ReadChildren(&storage, &ui32Remaining), MP4ErrNone);
    // The count is reduced by the full length of each child, headers included, and 0 shows that
    // the 17 bytes were used up exactly.
    EXPECT_EQ(ui32Remaining, 0u);
    ASSERT_EQ(list.Count(), 5u);

    CDescriptor* pFound = nullptr;
    // Occurrence 0 is treated like 1, so both give the first match.
    for (uint32_t ui32Occurrence : {0u, 1u}) {
        ASSERT_EQ(list.FindByTag(0x20, &pFound, ui32Occurrence), MP4ErrNone);
        CBoxListItem* pFirst = nullptr;
        ASSERT_EQ(list.GetAt(1, &pFirst), MP4ErrNone);
        EXPECT_EQ(pFound, pFirst);
    }
    // Occurrences count matches and not positions: the second 0x20 stands at position 3 of the
    // list.
    ASSERT_EQ(list.FindByTag(0x20, &pFound, 2), MP4ErrNone);
    CBoxListItem* pThird = nullptr;
    ASSERT_EQ(list.GetAt(3, &pThird), MP4ErrNone);
    EXPECT_EQ(pFound, pThird);
    EXPECT_EQ(list.FindByTag(0x20, &pFound, 3), MP4ErrNotAvailable);
    // A failed search clears the pointer, so the result of the previous search cannot be used by
    // mistake.
    EXPECT_EQ(pFound, nullptr);

    uint32_t ui32Total = 0;
    ASSERT_EQ(list.TotalSize(&ui32Total), MP4ErrNone);
    // Children without class come back empty (tag and size byte 0).
    EXPECT_EQ(ui32Total, 2u + 2u + 2u + 3u + 2u);

    BoxList* pExtracted = nullptr;
    // Both ends of the range belong to it. The matching items are moved and not copied: five items
    // become three in the new list and two in the old one.
    ASSERT_EQ(list.ExtractByTagRange(&pExtracted, 0x20, 0x21), MP4ErrNone);
    // The new list belongs to the caller, so it is put under a smart pointer at once.
    std::unique_ptr<BoxList> extracted(pExtracted);
    ASSERT_EQ(extracted->Count(), 3u);
    ASSERT_EQ(list.Count(), 2u);
    // Moving keeps the relative order, in the extracted list as well as in the one that remains.
    const uint32_t kExtractedTags[] = {0x20, 0x20, 0x21};
    for (uint32_t i = 0; i < 3; ++i) {
        CBoxListItem* pItem = nullptr;
        ASSERT_EQ(extracted->GetAt(i + 1, &pItem), MP4ErrNone);
        EXPECT_EQ(static_cast<CDescriptor*>(pItem)->Tag(), kExtractedTags[i]);
    }
    const uint32_t kKeptTags[] = {0x13, 0x05};
    for (uint32_t i = 0; i < 2; ++i) {
        CBoxListItem* pItem = nullptr;
        ASSERT_EQ(list.GetAt(i + 1, &pItem), MP4ErrNone);
        EXPECT_EQ(static_cast<CDescriptor*>(pItem)->Tag(), kKeptTags[i]);
    }

    BoxListNode* pNode = nullptr;
    // Two items are left, so 3 is the first position past the end. An empty list answers with a
    // different error, whatever the position.
    EXPECT_EQ(list.RemoveAt(3, &pNode), MP4ErrInvalidParameter);
    BoxList empty(&owner);
    EXPECT_EQ(empty.RemoveAt(1, &pNode), MP4ErrInvalidState);
}

TEST(DescriptorList, WriteAllToBufferChecksTheRoomPerChild)
{
    CDescriptor owner(0x01);
    BoxList list(&owner);
    CDecoderSpecificInfo* pInfo = new CDecoderSpecificInfo();
    ASSERT_EQ(list.Append(pInfo), MP4ErrNone);
    // Filled after it was appended: the list holds the object itself and not a copy, so later
    // changes to it are written too.
    ASSERT_EQ(pInfo->SetData(kTenBytesOfConfig.data(), 10), MP4ErrNone);
    Bytes buffer(12, 0xEE);
    uint8_t* pCursor = buffer.data();
    // The child needs 2 + 10 = 12 bytes. With 11 the header alone would still fit, but the check
    // is made for the child as a whole.
    uint32_t ui32Room = 11;
    EXPECT_EQ(list.WriteAllToBuffer(&pCursor, &ui32Room), MP4ErrBufferTooSmall);
    EXPECT_EQ(pCursor, buffer.data()) << "the child is refused before any byte";
    ui32Room = 12;
    ASSERT_EQ(list.WriteAllToBuffer(&pCursor, &ui32Room), MP4ErrNone);
    EXPECT_EQ(buffer, Desc(0x05, kTenBytesOfConfig));
    EXPECT_EQ(ui32Room, 0u);
}

// ---------------------------------------------------------------------------
// ES descriptor.

TEST(EsDescriptor, TrackWriterDescriptorHasTheDocumentedBytes)
{
    std::unique_ptr<CEsDescriptor> pEs = MakeVideoEsDescriptor();
    Bytes written;
    ASSERT_EQ(WriteToStorage(pEs.get(), &written), MP4ErrNone);
    // The payload of 33 bytes and a two-byte header.
    EXPECT_EQ(written.size(), 35u);
    EXPECT_EQ(written, kVideoEsDescriptorBytes);

    // Exactly the bytes needed, so a check that demanded spare room would fail here.
    uint32_t ui32Room = 35;
    Bytes inMemory;
    ASSERT_EQ(WriteToMemory(pEs.get(), &ui32Room, &inMemory), MP4ErrNone);
    EXPECT_EQ(inMemory, kVideoEsDescriptorBytes);
    EXPECT_EQ(ui32Room, 0u);

    // Every shorter room fails with 7 somewhere along the way.
    for (uint32_t ui32Short = 0; ui32Short < 35; ++ui32Short) {
        SCOPED_TRACE(ui32Short);
        // The call counts the room down in place, so it gets a copy and the loop counter stays
        // intact.
        uint32_t ui32ShortRoom = ui32Short;
        Bytes partial;
        EXPECT_EQ(WriteToMemory(pEs.get(), &ui32ShortRoom, &partial), MP4ErrBufferTooSmall);
    }
}

TEST(EsDescriptor, ReadBackGivesTheFieldsAndTheGetters)
{
    Parsed parsed = Parse(kVideoEsDescriptorBytes);
    ASSERT_EQ(parsed.err, MP4ErrNone);
    EXPECT_EQ(parsed.ui64Position, 35u);
    CEsDescriptor* pEs = As<CEsDescriptor>(parsed);
    ASSERT_NE(pEs, nullptr);
    EXPECT_EQ(pEs->m_ui16EsId, 1);
    // A read descriptor takes this flag from the data. A newly built one starts with 1, which
    // shows in its dump.
    EXPECT_EQ(pEs->m_bOcrStreamFlag, 0u);
    ASSERT_NE(pEs->m_pDecoderConfig, nullptr);
    ASSERT_NE(pEs->m_pSlConfig, nullptr);
    EXPECT_EQ(pEs->m_pSlConfig->m_ui8Predefined, 2);
    // This is the value that a newly created decoder config carries; no setter was called for it.
    EXPECT_EQ(pEs->m_pDecoderConfig->m_ui32BufferSizeDb, 0x140000u);
    EXPECT_EQ(pEs->m_pDecoderConfig->m_bUpStream, 0u);

    uint8_t ui8ObjectType = 0;
    uint8_t ui8StreamType = 0;
    ASSERT_EQ(pEs->GetStreamTypes(&ui8ObjectType, &ui8StreamType), MP4ErrNone);
    EXPECT_EQ(ui8ObjectType, 0x20);
    EXPECT_EQ(ui8StreamType, 4);

    uint32_t ui32Size = 0;
    ASSERT_EQ(pEs->GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNone);
    EXPECT_EQ(ui32Size, 10u);
    Bytes config(10, 0);
    ASSERT_EQ(pEs->GetDecoderSpecificInfo(10, &ui32Size, config.data()), MP4ErrNone);
    EXPECT_EQ(config, kTenBytesOfConfig);
    // Set back to 0 so that the 10 found afterwards must come from the failing call. A caller can
    // use it to allocate the right buffer and ask again.
    ui32Size = 0;
    EXPECT_EQ(pEs->GetDecoderSpecificInfo(9, &ui32Size, config.data()), MP4ErrBufferTooSmall);
    EXPECT_EQ(ui32Size, 10u) << "the size comes first";

    Bytes written;
    ASSERT_EQ(WriteToStorage(pEs, &written), MP4ErrNone);
    // The data had the shortest size fields to begin with, so a read and a write reproduce it byte
    // for byte.
    EXPECT_EQ(written, kVideoEsDescriptorBytes);
}

TEST(EsDescriptor, FlagsByteWithOcrStreamReadsTheOcrIdAndIsWrittenWithoutIt)
{
    // 0xB3 is 1011 0011: dependence flag set, no URL, OCR flag set, and priority 10011 = 19 in the
    // low five bits. The optional fields follow in that order, so 7 is the ES_ID it depends on and
    // 9 the OCR id.
    Bytes bytes = Desc(0x03, Cat({Be16(5), Bytes{0xB3}, Be16(7), Be16(9), kMinimalEsChildren}));
    Parsed parsed = Parse(bytes);
    ASSERT_EQ(parsed.err, MP4ErrNone);
    CEsDescriptor* pEs = As<CEsDescriptor>(parsed);
    ASSERT_NE(pEs, nullptr);
    EXPECT_EQ(pEs->m_bStreamDependenceFlag, 1u);
    EXPECT_EQ(pEs->m_bUrlFlag, 0u);
    EXPECT_EQ(pEs->m_bOcrStreamFlag, 1u);
    EXPECT_EQ(pEs->m_ui8StreamPriority, 19);
    EXPECT_EQ(pEs->m_ui16DependsOnEsId, 7);
    EXPECT_EQ(pEs->m_ui16OcrEsId, 9) << "the OCR_ES_Id is not taken for a child";
    // If the two OCR bytes were left unread, the child loop would start on them and find a wrong
    // tag.
    ASSERT_EQ(pEs->m_pChildren->Count(), 2u);

    Bytes written;
    ASSERT_EQ(WriteToStorage(pEs, &written), MP4ErrNone);
    // The flags byte changes from 0xB3 to 0x93, which is bit five (0x20) cleared, and the two
    // bytes of the OCR id are gone. The payload shrinks from 25 to 23 bytes.
    EXPECT_EQ(written, Desc(0x03, Cat({Be16(5), Bytes{0x93}, Be16(7), kMinimalEsChildren})));
}

TEST(EsDescriptor, NewDescriptorDumpsOcrFlagOneButWritesBitFiveAsZero)
{
    std::unique_ptr<CEsDescriptor> pEs = MakeVideoEsDescriptor();
    pEs->m_ui8StreamPriority = 3;
    Bytes written;
    ASSERT_EQ(WriteToStorage(pEs.get(), &written), MP4ErrNone);
    // Guards the index below. Tag, size and the two ES_ID bytes come first, so the flags byte is
    // at index 4.
    ASSERT_GE(written.size(), 5u);
    // The priority fills the low bits and nothing else is set, so the in-memory OCR flag does not
    // reach the output.
    EXPECT_EQ(written[4], 0x03);
    EXPECT_NE(CaptureDump(pEs.get(), 0).find("OCR stream flag 1\n"), std::string::npos);
}

TEST(EsDescriptor, UrlIsTerminatedAndBoundedWhateverTheStoredBytes)
{
    // A URL with a zero inside and no terminator of its own, behind it the children.
    Bytes url = {'a', 'b', 0x00, 'c', 'd'};
    Bytes bytes =
        Desc(0x03, Cat({Be16(1), Bytes{0x40, uint8_t(url.size())}, url, kMinimalEsChildren}));
    Parsed parsed = Parse(bytes);
    ASSERT_EQ(parsed.err, MP4ErrNone);
    CEsDescriptor* pEs = As<CEsDescriptor>(parsed);
    ASSERT_NE(pEs, nullptr);
    EXPECT_EQ(pEs->m_ui8UrlLength, 5);
    const char* pszUrl = nullptr;
    ASSERT_EQ(pEs->GetUrl(&pszUrl), MP4ErrNone);
    // Compared as six bytes, because a string comparison would stop at the zero in the middle. The
    // sixth is the terminator that reading adds.
    EXPECT_EQ(Bytes(pszUrl, pszUrl + 6), Cat({url, Bytes{0}}));
    Bytes written;
    ASSERT_EQ(WriteToStorage(pEs, &written), MP4ErrNone);
    EXPECT_EQ(written, bytes) << "all stored URL bytes are written back";

    // An empty URL is an empty, terminated string.
    Parsed empty = Parse(Desc(0x03, Cat({Be16(1), Bytes{0x40, 0x00}, kMinimalEsChildren})));
    ASSERT_EQ(empty.err, MP4ErrNone);
    ASSERT_EQ(As<CEsDescriptor>(empty)->GetUrl(&pszUrl), MP4ErrNone);
    // Length 0 still counts as having a URL, so the getter succeeds with an empty string instead
    // of reporting it as not available.
    EXPECT_STREQ(pszUrl, "");
}

TEST(EsDescriptor, SetUrlAndGetUrl)
{
    CEsDescriptor es;
    const char* pszUrl = nullptr;
    EXPECT_EQ(es.GetUrl(&pszUrl), MP4ErrNotAvailable);
    EXPECT_EQ(es.SetUrl(nullptr, 3), MP4ErrInvalidParameter);
    // The arguments are checked before the flag is set, so a refused call does not leave a
    // descriptor that claims to have a URL.
    EXPECT_EQ(es.m_bUrlFlag, 0u);

    const char kText[] = "data:application/mpeg4-od-au;base64,AQID";
    // Only the first four characters are taken and a terminator is added, so the source need not
    // end at the given length.
    ASSERT_EQ(es.SetUrl(kText, 4), MP4ErrNone);
    ASSERT_EQ(es.GetUrl(&pszUrl), MP4ErrNone);
    EXPECT_STREQ(pszUrl, "data");
    EXPECT_EQ(es.m_ui8UrlLength, 4);

    // 255 bytes fit the length field; 256 would be cut to 0 and is refused,
    // leaving the URL as it was.
    std::string strLong(256, 'x');
    EXPECT_EQ(es.SetUrl(strLong.c_str(), 256), MP4ErrInvalidParameter);
    ASSERT_EQ(es.GetUrl(&pszUrl), MP4ErrNone);
    EXPECT_STREQ(pszUrl, "data");
    ASSERT_EQ(es.SetUrl(strLong.c_str(), 255), MP4ErrNone);
    EXPECT_EQ(es.m_ui8UrlLength, 255);
    ASSERT_EQ(es.GetUrl(&pszUrl), MP4ErrNone);
    // The terminator needs a 256th byte of its own, beyond what the length field can count.
    EXPECT_EQ(std::string(pszUrl), std::string(255, 'x'));
}

TEST(EsDescriptor, MissingChildrenAndRepeatedConfig)
{
    // Read: both children are required.
    Bytes noSl = Desc(0x03, Cat({Be16(1), Bytes{0x00},
                                 Desc(0x04, Cat({Bytes{0x40, 0x15}, Be24(0), Be32(0), Be32(0)}))}));
    // The children themselves are well formed here. The error comes from the check, after reading,
    // that both required ones were found.
    EXPECT_EQ(Parse(noSl).err, MP4ErrNotAvailable);
    Bytes noConfig = Desc(0x03, Cat({Be16(1), Bytes{0x00}, Desc(0x06, {0x02})}));
    EXPECT_EQ(Parse(noConfig).err, MP4ErrNotAvailable);
    EXPECT_EQ(Parse(Desc(0x03, Cat({Be16(1), Bytes{0x00}}))).err, MP4ErrNotAvailable);

    // Write and size: an SL config alone is not enough.
    CEsDescriptor es;
    EXPECT_EQ(es.CalculateSize(), MP4ErrBadDescriptor) << "no child list";
    ASSERT_EQ(es.SetSlConfigPredefined(2), MP4ErrNone);
    Bytes written;
    // The helper returns the first error, so it does not matter here whether sizing or writing
    // refuses the descriptor.
    EXPECT_EQ(WriteToStorage(&es, &written), MP4ErrBadDescriptor);
    uint32_t ui32Room = 64;
    EXPECT_EQ(WriteToMemory(&es, &ui32Room, &written), MP4ErrBadDescriptor);

    uint8_t ui8ObjectType = 0;
    uint8_t ui8StreamType = 0;
    uint32_t ui32Size = 0;
    // These getters read through the decoder config, so without one they report that nothing is
    // available.
    EXPECT_EQ(es.GetStreamTypes(&ui8ObjectType, &ui8StreamType), MP4ErrNotAvailable);
    EXPECT_EQ(es.GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNotAvailable);
    EXPECT_EQ(es.GetDecoderSpecificInfo(0, &ui32Size, nullptr), MP4ErrNotAvailable);

    ASSERT_EQ(es.SetDecoderConfig(0x40, 5, nullptr, 0), MP4ErrNone);
    // The object type and stream type can be set through this call only once; a second call does
    // not replace them.
    EXPECT_EQ(es.SetDecoderConfig(0x40, 5, nullptr, 0), MP4ErrInvalidState);
    EXPECT_EQ(es.GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNotAvailable)
        << "a size of 0 sets no decoder specific info";
    // Unlike the decoder config, the SL config may be set again, and the existing child is changed
    // from 2 to 1.
    ASSERT_EQ(es.SetSlConfigPredefined(1), MP4ErrNone);
    ASSERT_EQ(es.SetBitrates(128000, 96000), MP4ErrNone);
    EXPECT_EQ(es.m_pChildren->Count(), 2u) << "SL config and decoder config are reused";
    ASSERT_EQ(WriteToStorage(&es, &written), MP4ErrNone);
    // The SL config comes first because it was created first. ES_ID 0 and the buffer size 0x140000
    // are the defaults, and 0x15 is stream type 5 shifted left by two plus the reserved bit.
    EXPECT_EQ(written, Desc(0x03, Cat({Be16(0), Bytes{0x00}, Desc(0x06, {0x01}),
                                       Desc(0x04, Cat({Bytes{0x40, 0x15}, Be24(0x140000),
                                                       Be32(128000), Be32(96000)}))})));
}

TEST(EsDescriptor, SetBitratesCreatesTheDecoderConfig)
{
    CEsDescriptor es;
    ASSERT_EQ(es.SetBitrates(1, 2), MP4ErrNone);
    ASSERT_NE(es.m_pDecoderConfig, nullptr);
    EXPECT_EQ(es.m_pDecoderConfig->m_ui32MaxBitrate, 1u);
    EXPECT_EQ(es.m_pDecoderConfig->m_ui32AvgBitrate, 2u);
    // A decoder config exists after SetBitrates, so SetDecoderConfig is refused even though it was
    // never called. Callers who need both must set the config first and the bit rates second.
    EXPECT_EQ(es.SetDecoderConfig(0x20, 4, nullptr, 0), MP4ErrInvalidState);
}

TEST(DecoderConfig, DecoderSpecificInfoSettersAndGetters)
{
    CDecoderConfigDescriptor config;
    uint32_t ui32Size = 77;
    EXPECT_EQ(config.GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNotAvailable);
    // A size of 0 is reported as an error here, while CEsDescriptor::SetDecoderConfig accepts it
    // and leaves the info out.
    EXPECT_EQ(config.SetDecoderSpecificInfo(kTenBytesOfConfig.data(), 0), MP4ErrNotAvailable);
    ASSERT_EQ(config.SetDecoderSpecificInfo(kTenBytesOfConfig.data(), 10), MP4ErrNone);
    // A second call replaces the bytes of the same child.
    const uint8_t kTwo[] = {0x12, 0x10};
    ASSERT_EQ(config.SetDecoderSpecificInfo(kTwo, 2), MP4ErrNone);
    // The second call must not append another child, or two decoder specific infos would be
    // written.
    EXPECT_EQ(config.m_pChildren->Count(), 1u);
    ASSERT_EQ(config.GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNone);
    EXPECT_EQ(ui32Size, 2u);
    uint8_t aui8Out[2] = {};
    EXPECT_EQ(config.GetDecoderSpecificInfo(1, &ui32Size, aui8Out), MP4ErrBufferTooSmall);
    // The size needed is reported although the buffer is one byte short.
    EXPECT_EQ(ui32Size, 2u);
    ASSERT_EQ(config.GetDecoderSpecificInfo(2, &ui32Size, aui8Out), MP4ErrNone);
    EXPECT_EQ(aui8Out[0], 0x12);
    EXPECT_EQ(aui8Out[1], 0x10);

    // The stream type byte keeps upStream and always sets the reserved bit.
    config.m_bUpStream = 1;
    // Changes the two types only; the upStream flag set before has to survive.
    ASSERT_EQ(config.SetStreamTypes(0x40, 5), MP4ErrNone);
    Bytes written;
    ASSERT_EQ(WriteToStorage(&config, &written), MP4ErrNone);
    // The byte 0x17 is 5 << 2 for the stream type, 2 for upStream and 1 for the reserved bit.
    EXPECT_EQ(written, Desc(0x04, Cat({Bytes{0x40, 0x17}, Be24(0x140000), Be32(0), Be32(0),
                                       Desc(0x05, {0x12, 0x10})})));
    Parsed parsed = Parse(written);
    ASSERT_EQ(parsed.err, MP4ErrNone);
    EXPECT_EQ(As<CDecoderConfigDescriptor>(parsed)->m_bUpStream, 1u);
    EXPECT_EQ(As<CDecoderConfigDescriptor>(parsed)->m_ui8StreamType, 5);
}

TEST(DecoderSpecificInfo, SetDataAndGetData)
{
    CDecoderSpecificInfo info;
    ASSERT_EQ(info.SetData(kTenBytesOfConfig.data(), 10), MP4ErrNone);
    uint32_t ui32Size = 0;
    Bytes out(10, 0);
    EXPECT_EQ(info.GetData(9, &ui32Size, out.data()), MP4ErrBufferTooSmall);
    EXPECT_EQ(ui32Size, 10u);
    EXPECT_EQ(out, Bytes(10, 0)) << "nothing copied into a short buffer";
    ASSERT_EQ(info.GetData(10, &ui32Size, out.data()), MP4ErrNone);
    EXPECT_EQ(out, kTenBytesOfConfig);

    // Null data counts as no data, whatever the size says. The ten bytes stored before are dropped
    // and the call succeeds.
    ASSERT_EQ(info.SetData(nullptr, 10), MP4ErrNone);
    ASSERT_EQ(info.GetDataSize(&ui32Size), MP4ErrNone);
    EXPECT_EQ(ui32Size, 0u);
    Bytes written;
    ASSERT_EQ(WriteToStorage(&info, &written), MP4ErrNone);
    EXPECT_EQ(written, (Bytes{0x05, 0x00}));

    // An empty payload read from bytes is an empty descriptor.
    Parsed parsed = Parse(Desc(0x05, {}));
    ASSERT_EQ(parsed.err, MP4ErrNone);
    // With nothing to copy, a null buffer of size 0 is accepted.
    ASSERT_EQ(As<CDecoderSpecificInfo>(parsed)->GetData(0, &ui32Size, nullptr), MP4ErrNone);
    EXPECT_EQ(ui32Size, 0u);
}

// ---------------------------------------------------------------------------
// SL config.

TEST(SlConfig, PayloadForms)
{
    struct Case {
        const char* pszName;
        Bytes payload;
        MP4Err expected;
        // Left null in the cases that are expected to fail; it is called only after a successful
        // parse.
        std::function<void(const CSlConfigDescriptor&)> check;
    };
    // Full form: flags, two resolutions, four lengths, the 16-bit length field.
    auto full = [](uint8_t ui8Flags, uint8_t ui8TimeStampLength, uint16_t ui16Lengths,
                   const Bytes& tail) {
        // The fixed part is 16 bytes: predefined, flags, two resolutions of 4, four lengths and
        // the 16-bit field. Optional fields go into the tail.
        return Cat({Bytes{0x00, ui8Flags}, Be32(1000), Be32(2000),
                    Bytes{ui8TimeStampLength, 0x07, 0x08, 0x09}, Be16(ui16Lengths), tail});
    };
    // The optional part depends on the flags byte. Bit 0 calls for 8 bytes of duration fields.
    // With the time stamp flag (0x04) clear, two start time stamps of the given bit length are
    // expected: length 8 needs 2 bytes. For length 65 the 17 bytes that would hold 130 bits are
    // supplied, so it is the length itself that is refused and not the size.
    const Case kCases[] = {
        {"predefined 2 alone",
         {0x02},
         MP4ErrNone,
         [](const CSlConfigDescriptor& sl) {
             EXPECT_EQ(sl.m_ui8Predefined, 2);
             // The flags are summed so that one comparison covers them all; a single flag left set
             // makes it fail.
             EXPECT_EQ(sl.m_bUseAccessUnitStartFlag + sl.m_bUseAccessUnitEndFlag +
                           sl.m_bUseRandomAccessPointFlag + sl.m_bHasRandomAccessUnitsOnlyFlag +
                           sl.m_bUsePaddingFlag + sl.m_bUseTimeStampsFlag + sl.m_bUseIdleFlag +
                           sl.m_bDurationFlag,
                       0u);
         }},
        {"predefined 1 with a byte after it, which is skipped",
         {0x01, 0xAB},
         MP4ErrNone,
         [](const CSlConfigDescriptor& sl) { EXPECT_EQ(sl.m_ui8Predefined, 1); }},
        {"predefined 3", {0x03}, MP4ErrInvalidState, nullptr},
        {"empty payload", {}, MP4ErrDescriptorSize, nullptr},
        {"full form with duration", full(0xE1, 0, 0xA5A8, Cat({Be32(90000), Be16(300), Be16(301)})),
         MP4ErrNone,
         [](const CSlConfigDescriptor& sl) {
             EXPECT_EQ(sl.m_ui8Predefined, 0);
             EXPECT_EQ(sl.m_bUseAccessUnitStartFlag, 1u);
             EXPECT_EQ(sl.m_bUseAccessUnitEndFlag, 1u);
             EXPECT_EQ(sl.m_bUseRandomAccessPointFlag, 1u);
             EXPECT_EQ(sl.m_bHasRandomAccessUnitsOnlyFlag, 0u);
             EXPECT_EQ(sl.m_bDurationFlag, 1u);
             EXPECT_EQ(sl.m_ui32TimeStampResolution, 1000u);
             EXPECT_EQ(sl.m_ui32OcrResolution, 2000u);
             EXPECT_EQ(sl.m_ui8OcrLength, 7);
             EXPECT_EQ(sl.m_ui8AuLength, 8);
             EXPECT_EQ(sl.m_ui8InstantBitrateLength, 9);
             // 0xA5A8: 1010 01011 01010 00
             EXPECT_EQ(sl.m_ui8DegradationPriorityLength, 10);
             EXPECT_EQ(sl.m_ui8AuSeqNumLength, 11);
             EXPECT_EQ(sl.m_ui8PacketSeqNumLength, 10);
             EXPECT_EQ(sl.m_ui8Reserved, 3) << "reserved bits 00 become 3";
             EXPECT_EQ(sl.m_ui32TimeScale, 90000u);
             EXPECT_EQ(sl.m_ui16AccessUnitDuration, 300);
             EXPECT_EQ(sl.m_ui16CompositionUnitDuration, 301);
         }},
        {"packetSeqNumLength 31", full(0x04, 0, 0x007F, {}), MP4ErrNone,
         [](const CSlConfigDescriptor& sl) {
             // 0x007F is 0000 00000 11111 11, so the five bits next to the reserved pair are all
             // set and the two upper fields are 0.
             EXPECT_EQ(sl.m_ui8PacketSeqNumLength, 31);
             EXPECT_EQ(sl.m_ui8AuSeqNumLength, 0);
             EXPECT_EQ(sl.m_ui8DegradationPriorityLength, 0);
             EXPECT_EQ(sl.m_ui8Reserved, 3);
             EXPECT_EQ(sl.m_bUseTimeStampsFlag, 1u);
         }},
        {"full form one byte short", Bytes(15, 0), MP4ErrDescriptorSize, nullptr},
        {"duration fields short", full(0x01, 0, 0, Be32(90000)), MP4ErrDescriptorSize, nullptr},
        {"start time stamps present", full(0x00, 8, 0, {0x11, 0x22}), MP4ErrInvalidState, nullptr},
        {"start time stamps missing", full(0x00, 8, 0, {0x11}), MP4ErrDescriptorSize, nullptr},
        {"time stamp length above 64", full(0x00, 65, 0, Bytes(17, 0)), MP4ErrInvalidValue,
         nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Bytes bytes = Desc(0x06, c.payload);
        Parsed parsed = Parse(bytes);
        ASSERT_EQ(parsed.err, c.expected);
        if (c.expected == MP4ErrNone) {
            // The storage must end up behind the whole payload, including the extra byte that the
            // predefined form does not use.
            EXPECT_EQ(parsed.ui64Position, bytes.size());
            c.check(*As<CSlConfigDescriptor>(parsed));
        }
    }
}

TEST(SlConfig, OnlyThePredefinedFormsAreWritten)
{
    CSlConfigDescriptor sl;
    Bytes written;
    // Both ways refuse an SL config without a predefined form, but with different errors: invalid
    // value through a storage, invalid state into memory.
    EXPECT_EQ(WriteToStorage(&sl, &written), MP4ErrInvalidValue) << "predefined 0";
    uint32_t ui32Room = 8;
    EXPECT_EQ(WriteToMemory(&sl, &ui32Room, &written), MP4ErrInvalidState);

    ASSERT_EQ(sl.SetPredefined(2), MP4ErrNone);
    ui32Room = 8;
    ASSERT_EQ(WriteToMemory(&sl, &ui32Room, &written), MP4ErrNone);
    EXPECT_EQ(written, (Bytes{0x06, 0x01, 0x02}));
    // Tag, size and the predefined value need three bytes, so the room runs out at the last one.
    ui32Room = 2;
    EXPECT_EQ(WriteToMemory(&sl, &ui32Room, &written), MP4ErrBufferTooSmall);

    // Read with duration fields: kept, and then neither sized as one byte nor written.
    Bytes full = Desc(0x06, Cat({Bytes{0x00, 0x01}, Be32(0), Be32(0), Bytes(4, 0), Be16(0),
                                 Be32(90000), Be16(300), Be16(301)}));
    Parsed parsed = Parse(full);
    ASSERT_EQ(parsed.err, MP4ErrNone);
    CSlConfigDescriptor* pRead = As<CSlConfigDescriptor>(parsed);
    ASSERT_EQ(pRead->SetPredefined(1), MP4ErrNone);
    EXPECT_EQ(pRead->m_bDurationFlag, 1u) << "predefined 1 keeps the duration flag";
    EXPECT_EQ(pRead->m_ui32TimeScale, 90000u);
    ASSERT_EQ(pRead->CalculateSize(), MP4ErrNone);
    // One byte for the predefined value and 8 for the duration fields, a 32-bit time scale and two
    // 16-bit durations. The size counts them although neither writer accepts this form.
    EXPECT_EQ(pRead->m_ui32Size, 9u);
    EXPECT_EQ(WriteToStorage(pRead, &written), MP4ErrInvalidState);
    ui32Room = 16;
    EXPECT_EQ(WriteToMemory(pRead, &ui32Room, &written), MP4ErrInvalidState);

    // Predefined 2 clears the duration flag, and with it the obstacle to writing: the descriptor
    // is back to its one-byte payload.
    ASSERT_EQ(pRead->SetPredefined(2), MP4ErrNone);
    EXPECT_EQ(pRead->m_bDurationFlag, 0u);
    ASSERT_EQ(WriteToStorage(pRead, &written), MP4ErrNone);
    EXPECT_EQ(written, (Bytes{0x06, 0x01, 0x02}));

    // The value is stored before it is judged. After this error the descriptor holds 7 and needs
    // another SetPredefined before it can be used.
    EXPECT_EQ(pRead->SetPredefined(7), MP4ErrInvalidState);
    EXPECT_EQ(pRead->m_ui8Predefined, 7) << "the value stays stored";
}

TEST(SlConfig, PredefinedOneKeepsTheLengthsThatTwoClears)
{
    CSlConfigDescriptor sl;
    // The fields are filled with non-zero values first, so that a cleared one can be told from one
    // that was never touched.
    sl.m_bUseAccessUnitStartFlag = 1;
    sl.m_bUseIdleFlag = 1;
    sl.m_ui8AuLength = 4;
    sl.m_ui8PacketSeqNumLength = 5;
    sl.m_ui8TimeStampLength = 32;
    sl.m_ui8OcrLength = 6;
    sl.m_ui8InstantBitrateLength = 7;
    sl.m_bDurationFlag = 1;
    ASSERT_EQ(sl.SetPredefined(1), MP4ErrNone);
    EXPECT_EQ(sl.m_bUseAccessUnitStartFlag, 0u);
    EXPECT_EQ(sl.m_bUseIdleFlag, 0u);
    EXPECT_EQ(sl.m_ui8AuLength, 0);
    EXPECT_EQ(sl.m_ui8PacketSeqNumLength, 0);
    // Predefined 1 clears the flags and the two lengths above but leaves the time stamp, OCR and
    // bit rate lengths and the duration flag. Switching from 1 to 2 clears these as well.
    EXPECT_EQ(sl.m_ui8TimeStampLength, 32);
    EXPECT_EQ(sl.m_ui8OcrLength, 6);
    EXPECT_EQ(sl.m_ui8InstantBitrateLength, 7);
    EXPECT_EQ(sl.m_bDurationFlag, 1u);
    ASSERT_EQ(sl.SetPredefined(2), MP4ErrNone);
    EXPECT_EQ(sl.m_ui8TimeStampLength, 0);
    EXPECT_EQ(sl.m_ui8OcrLength, 0);
    EXPECT_EQ(sl.m_ui8InstantBitrateLength, 0);
    EXPECT_EQ(sl.m_bDurationFlag, 0u);
}

// ---------------------------------------------------------------------------
// Dumps.

TEST(DescriptorDump, EsDescriptorTreePrintsTheQuotedLines)
{
    std::unique_ptr<CEsDescriptor> pEs = MakeVideoEsDescriptor();
    // The dump prints the sizes as stored and does not work them out, so they must be calculated
    // first to show 33, 25, 10 and 1.
    ASSERT_EQ(pEs->CalculateSize(), MP4ErrNone);
    // Each level of children is indented by two more spaces, starting from the indent of 1 passed
    // below. The sizes are payload sizes without the header, which is why the top line says 33 and
    // not 35.
    const char* kExpected =
        "\n"
        "  ES descriptor\n"
        "  Tag: 0x03  Size: 33\n"
        "  ES_ID: 1\n"
        "  Stream dependence flag: 0 URL flag 0 OCR stream flag 1\n"
        "  Stream priority: 0\n"
        "\n"
        "    Decoder config descriptor\n"
        "    Tag: 0x04  Size: 25\n"
        "    Object indication: 0x20  Stream type: 0x04\n"
        "    UpStream flag: FALSE\n"
        "    Buffer size DB: 1310720\n"
        "    Max. bitrate: 0 Avg. bitrate: 0\n"
        "\n"
        "      Decoder specific info\n"
        "      Tag: 0x05  Size: 10\n"
        "      {\n"
        "        00 00 01 b0 01 00 00 01 b5 09 \n"
        "      }\n"
        "\n"
        "    SL config descriptor\n"
        "    Tag: 0x06  Size: 1\n"
        "    Predefined SL header: 2\n";
    // Starts as an error, so the success checked afterwards must have been written by the dump.
    MP4Err err = MP4ErrInvalidState;
    EXPECT_EQ(CaptureDump(pEs.get(), 1, &err), kExpected);
    EXPECT_EQ(err, MP4ErrNone);
}

TEST(DescriptorDump, OptionalEsFieldsUrlBreaksAndByteRows)
{
    std::unique_ptr<CEsDescriptor> pEs = MakeVideoEsDescriptor();
    pEs->m_bStreamDependenceFlag = 1;
    pEs->m_ui16DependsOnEsId = 4;
    // One character more than fits on a line of the dump: the URL is broken after 60 and the "v"
    // goes to a line of its own, with the same indent.
    std::string strUrl = std::string(60, 'u') + "v";
    ASSERT_EQ(pEs->SetUrl(strUrl.c_str(), uint32_t(strUrl.size())), MP4ErrNone);
    std::string strDump = CaptureDump(pEs.get(), 0);
    EXPECT_NE(strDump.find("Stream dependence flag: 1 URL flag 1 OCR stream flag 1\n"
                           "Stream priority: 0\n"
                           "Depends on ES-Id: 4\n"
                           "URL length 61 URL string:\n  " +
                           std::string(60, 'u') + "\n  v\n"),
              std::string::npos)
        << strDump;

    CDecoderSpecificInfo info;
    // One byte more than a row of 16, so the last byte starts a second row.
    Bytes seventeen(17, 0xA0);
    ASSERT_EQ(info.SetData(seventeen.data(), 17), MP4ErrNone);
    ASSERT_EQ(info.CalculateSize(), MP4ErrNone);
    // A space follows each byte, also the last one of a row, and the expected text has to contain
    // it.
    std::string strRow;
    for (int i = 0; i < 16; ++i) {
        strRow += "a0 ";
    }
    EXPECT_EQ(CaptureDump(&info, 1), "\n  Decoder specific info\n  Tag: 0x05  Size: 17\n  {\n    " +
                                         strRow + "\n    a0 \n  }\n");

    CEsDescriptor bare;
    MP4Err err = MP4ErrNone;
    // The text is ignored; only the error counts. Dumping an ES descriptor without any children
    // fails just as calculating its size does.
    CaptureDump(&bare, 0, &err);
    EXPECT_EQ(err, MP4ErrInvalidState) << "no child list";
}

TEST(DescriptorDump, SlConfigDurationAndStartTimeStampLines)
{
    CSlConfigDescriptor sl;
    sl.m_bDurationFlag = 1;
    sl.m_ui32TimeScale = 90000;
    sl.m_ui16AccessUnitDuration = 300;
    sl.m_ui16CompositionUnitDuration = 301;
    sl.m_ui8TimeStampLength = 33;
    // More than 32 bits, so a dump that cut the value would print 0 here.
    sl.m_ui64StartDecodingTimeStamp = 0x100000000ull;
    sl.m_ui64StartCompositionTimeStamp = 5;
    // Size 0 appears because no size was calculated. The start time stamps are shown since their
    // length is not 0 and the time stamp flag is clear.
    EXPECT_EQ(CaptureDump(&sl, 0),
              "\nSL config descriptor\nTag: 0x06  Size: 0\n"
              "Predefined SL header: 0\n"
              "Time Scale: 90000\n"
              "Access unit duration: 300\n"
              "Composition unit duration: 301\n"
              "Start decoding timec stamp: 4294967296\n"
              "Start composition timec stamp: 5\n");
    // With the time stamp flag set the start values are left out, although their length and
    // contents are still stored. Clearing the duration flag hides its three lines in the same way.
    sl.m_bUseTimeStampsFlag = 1;
    sl.m_bDurationFlag = 0;
    EXPECT_EQ(CaptureDump(&sl, 0),
              "\nSL config descriptor\nTag: 0x06  Size: 0\nPredefined SL header: 0\n");
}

}  // namespace
