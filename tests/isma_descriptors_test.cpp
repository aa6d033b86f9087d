// The ISMA helpers: scene commands, object descriptor updates, the session
// IOD with its data URLs, and decoding such an IOD back into the streams'
// decoder configurations. Every buffer the library hands out is released with
// MP4FreeBuffer, so the sanitizer build also checks the ownership rules.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "descriptors/EsDescriptor.h"
#include "descriptors/ObjectDescriptor.h"
#include "descriptors/OdCommands.h"
#include "interface/Mp4File.h"
#include "isma/Base64.h"
#include "isma/IsmaHelpers.h"

namespace {

// The lengths matter as much as the bytes: the descriptor sizes written out by hand further down
// follow from five video bytes and two audio bytes.
const Bytes kVideoConfig = {0x00, 0x00, 0x01, 0xB0, 0x01};
const Bytes kAudioConfig = {0x12, 0x10};

// The command for both streams is not the other two joined: it has the first seven bytes of the
// audio command, then 0x72 in place of 0x7C, then the video command from its fourth byte on.
const Bytes kSceneVideo = {0xC0, 0x10, 0x12, 0x61, 0x04, 0x88, 0x50, 0x45, 0x05, 0x3F, 0x00};
const Bytes kSceneAudio = {0xC0, 0x10, 0x12, 0x81, 0x30, 0x2A, 0x05, 0x7C};
const Bytes kSceneBoth = {0xC0, 0x10, 0x12, 0x81, 0x30, 0x2A, 0x05, 0x72,
                          0x61, 0x04, 0x88, 0x50, 0x45, 0x05, 0x3F, 0x00};

// Spelled out here instead of taken from kIsmaOdUrlPrefix, so a change to the library's text fails
// a comparison. This prefix has 36 characters and the scene one 38, which counts against the 255
// that an ES descriptor's URL may have.
const std::string kOdPrefix = "data:application/mpeg4-od-au;base64,";
const std::string kScenePrefix = "data:application/mpeg4-bifs-au;base64,";

// Takes over a library buffer and releases it with MP4FreeBuffer.
Bytes TakeBytes(char* pBuffer, uint32_t ui32Length)
{
    // The copy has to come first, as the buffer is gone after the next line.
    Bytes bytes(pBuffer, pBuffer + ui32Length);
    MP4FreeBuffer(pBuffer);
    return bytes;
}
Bytes TakeBytes(uint8_t* pBuffer, uint32_t ui32Length)
{
    // The cast changes only the pointer's type, so the address released is the one the library
    // handed out.
    return TakeBytes(reinterpret_cast<char*>(pBuffer), ui32Length);
}

// Encodes with the library's own encoder, so expected URLs and decoder input share its rules.
// EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
std::string ToBase64(const Bytes& bytes)
{
    char* pszText = nullptr;
    uint32_t ui32Length = 0;
    EXPECT_EQ(Base64Encode(bytes.data(), uint32_t(bytes.size()), &pszText, &ui32Length),
              MP4ErrNone);
    std::string strText(pszText, ui32Length);
    MP4FreeBuffer(pszText);
    return strText;
}

// Gives an empty configuration as null, which goes with a length of 0 as "no configuration". The
// const_cast is needed because the API takes char*; the constants behind it are const objects, so
// the library may only read through this pointer.
char* Config(const Bytes& config)
{
    return config.empty() ? nullptr
                          : const_cast<char*>(reinterpret_cast<const char*>(config.data()));
}

// Runs createIsmaODUpdateCommand and copies the result to pOut, which stays as it was on failure.
// An ID pointer left null is replaced by a local variable, because the library refuses a null ID
// for a stream that is present. Tests of that refusal therefore have to call the library directly.
MP4Err MakeOdUpdate(bool bVideo, bool bAudio, const Bytes& video, const Bytes& audio, Bytes* pOut,
                    uint32_t* pui32VideoId = nullptr, uint32_t* pui32AudioId = nullptr)
{
    uint32_t ui32VideoId = 0;
    uint32_t ui32AudioId = 0;
    char* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    MP4Err err = CMp4File::createIsmaODUpdateCommand(
        bVideo, bAudio, 0, Config(video), uint32_t(video.size()), Config(audio),
        uint32_t(audio.size()), pui32VideoId != nullptr ? pui32VideoId : &ui32VideoId,
        pui32AudioId != nullptr ? pui32AudioId : &ui32AudioId, &pBuffer, &ui32Length);
    if (err == MP4ErrNone) {
        *pOut = TakeBytes(pBuffer, ui32Length);
    }
    return err;
}

// The counterpart of MakeOdUpdate for the session IOD: pOut is written on success only, and the
// error goes back to the caller to check.
MP4Err MakeIod(bool bVideo, bool bAudio, const Bytes& video, const Bytes& audio, Bytes* pOut)
{
    char* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    MP4Err err =
        CMp4File::createIsmaIod(bVideo, bAudio, Config(video), uint32_t(video.size()),
                                Config(audio), uint32_t(audio.size()), &pBuffer, &ui32Length);
    if (err == MP4ErrNone) {
        *pOut = TakeBytes(pBuffer, ui32Length);
    }
    return err;
}

// What decodeIsmaIod hands out, copied and released.
struct DecodedStream {
    MP4TrackType iType = MP4TrackTypeUnknown;
    Bytes config;
};
// The streams are filled in only when err is MP4ErrNone, whereas the count is whatever
// decodeIsmaIod left in it, so a test can tell an untouched count from a written one.
struct Decoded {
    MP4Err err = MP4ErrNone;
    uint32_t ui32Count = 0;
    std::vector<DecodedStream> streams;
    std::string strStdout;
};

// The count starts at a value no decoder would give, to show when it is left
// untouched.
constexpr uint32_t kUntouchedCount = 0xC0FFEE;

// Decodes the Base64 text of an IOD and turns everything handed out into values that release
// themselves. The text goes in by pointer and length, so an empty string is passed with length 0.
Decoded Decode(const std::string& strText)
{
    Decoded decoded;
    decoded.ui32Count = kUntouchedCount;
    MP4TrackType* pTypes = nullptr;
    uint32_t* pSizes = nullptr;
    char** ppConfigs = nullptr;
    // decodeIsmaIod prints the IOD, so its output is captured here. gtest allows one capture of
    // stdout at a time: nothing may return between this line and GetCapturedStdout, and no caller
    // may have a capture open.
    testing::internal::CaptureStdout();
    decoded.err = CMp4File::decodeIsmaIod(strText.data(), uint32_t(strText.size()),
                                          &decoded.ui32Count, &pTypes, &pSizes, &ppConfigs);
    decoded.strStdout = testing::internal::GetCapturedStdout();
    if (decoded.err == MP4ErrNone) {
        for (uint32_t i = 0; i < decoded.ui32Count; ++i) {
            DecodedStream stream;
            stream.iType = pTypes[i];
            // Each configuration is a buffer of its own. It has to be released while ppConfigs
            // still exists, so the three arrays follow after the loop.
            stream.config = TakeBytes(ppConfigs[i], pSizes[i]);
            decoded.streams.push_back(stream);
        }
        MP4FreeBuffer(pTypes);
        MP4FreeBuffer(pSizes);
        MP4FreeBuffer(ppConfigs);
    } else {
        // A failed decode must leave the pointers as they were, at null; there is then nothing to
        // release on this path.
        EXPECT_EQ(pTypes, nullptr);
        EXPECT_EQ(pSizes, nullptr);
        EXPECT_EQ(ppConfigs, nullptr);
    }
    return decoded;
}

// Parses an IOD and owns the result until the end of the scope. Check err before using pIod, which
// may still be null after a failure; deleting null is harmless. Do not copy this struct, since
// both copies would delete the same descriptor.
struct ReadIod {
    MP4Err err = MP4ErrNone;
    CInitialObjectDescriptor* pIod = nullptr;
    explicit ReadIod(const Bytes& bytes)
    {
        err = IsmaReadIod(bytes.data(), uint32_t(bytes.size()), &pIod);
    }
    ~ReadIod() { delete pIod; }
};

// The same ownership as ReadIod, for an object descriptor update: pCommand is deleted with the
// struct, and with it go the descriptors that Object returns.
struct ReadCommand {
    MP4Err err = MP4ErrNone;
    CObjectDescriptorUpdate* pCommand = nullptr;
    explicit ReadCommand(const Bytes& bytes)
    {
        err = IsmaReadOdUpdate(bytes.data(), uint32_t(bytes.size()), &pCommand);
    }
    ~ReadCommand() { delete pCommand; }
    // Positions count from 1, so loops from 0 pass i + 1. The pointer is borrowed from the
    // command, and it is null when the descriptor there is of another kind, because of the
    // dynamic_cast.
    CObjectDescriptor* Object(uint32_t ui32Position)
    {
        CDescriptor* pDescriptor = nullptr;
        EXPECT_EQ(pCommand->GetDescriptor(ui32Position, &pDescriptor), MP4ErrNone);
        return dynamic_cast<CObjectDescriptor*>(pDescriptor);
    }
};

// Asks for the size first and then for the bytes. ui32Size is passed by value as the room
// available and by address for the length, which works because the value is taken before the call.
// Use it only where decoder specific info exists; without it the size call gives
// MP4ErrNotAvailable and the check fails.
Bytes ConfigOf(CEsDescriptor* pEs)
{
    uint32_t ui32Size = 0;
    EXPECT_EQ(pEs->GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNone);
    Bytes config(ui32Size);
    EXPECT_EQ(pEs->GetDecoderSpecificInfo(ui32Size, &ui32Size, config.data()), MP4ErrNone);
    return config;
}

std::string UrlOf(CEsDescriptor* pEs)
{
    const char* pszUrl = nullptr;
    EXPECT_EQ(pEs->GetUrl(&pszUrl), MP4ErrNone);
    // The terminator must fall exactly where the stored length says: a URL cut short, or one
    // stored without its end, shows up here in every test that reads a URL through this helper.
    EXPECT_EQ(strlen(pszUrl), pEs->m_ui8UrlLength);
    return pszUrl != nullptr ? pszUrl : "";
}

// Creates an ES descriptor that the caller has to delete or pass on. Most tests pass it straight
// to a builder, which takes it over even when it fails, so such a call needs no clean-up.
CEsDescriptor* NewEs(uint8_t ui8ObjectType, uint8_t ui8StreamType, const Bytes& config)
{
    CEsDescriptor* pEs = nullptr;
    EXPECT_EQ(IsmaCreateEsDescriptor(ui8ObjectType, ui8StreamType, config.data(),
                                     uint32_t(config.size()), &pEs),
              MP4ErrNone);
    return pEs;
}

// A session IOD around any object descriptor command, as createIsmaIod would
// build it.
Bytes SessionIodAround(const Bytes& odCommand, const Bytes& sceneCommand = kSceneBoth)
{
    // The pairs 1, 1 and 2, 3 are the object and stream types of the object descriptor stream and
    // the scene stream, as createIsmaIod writes them. Both commands end up in data URLs, so
    // odCommand may have at most 162 bytes: these give 216 Base64 characters, 252 with the prefix,
    // while 163 bytes give 256.
    uint8_t* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    EXPECT_EQ(IsmaBuildSessionIod(NewEs(1, 1, {}), NewEs(2, 3, {0x00, 0x00, 0x40}),
                                  odCommand.data(), uint32_t(odCommand.size()), sceneCommand.data(),
                                  uint32_t(sceneCommand.size()), nullptr, &pBuffer, &ui32Length),
              MP4ErrNone);
    return TakeBytes(pBuffer, ui32Length);
}

// Tag and size bytes of a descriptor: the size ends at the first byte
// without 0x80.
size_t HeaderLength(const Bytes& bytes)
{
    // Starts behind the tag byte. For 02 80 80 81 10 the loop passes three bytes with the top bit
    // set, stops at index 4 and gives 5; for 01 22 it gives 2. When no byte ends the size, the
    // result is one more than the number of bytes, so callers compare it with the size before they
    // use it as an offset.
    size_t length = 1;
    while (length < bytes.size() && (bytes[length] & 0x80) != 0) {
        ++length;
    }
    return length + 1;
}

// Leaves the descriptor with the caller, who may keep it on the stack or delete it afterwards.
Bytes Serialized(CDescriptor* pDescriptor)
{
    uint8_t* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    EXPECT_EQ(IsmaSerializeDescriptor(pDescriptor, &pBuffer, &ui32Length), MP4ErrNone);
    return TakeBytes(pBuffer, ui32Length);
}

// ---------------------------------------------------------------------------
// Scene commands

TEST(IsmaBifsCommand, GivesTheCommandOfTheStreamsPresent)
{
    // The flags are uint32_t and not bool so that 0x100 reaches the library as it is. A bool would
    // turn it into 1, and the case would no longer show a flag cut down to its low byte, which is
    // 0.
    struct Case {
        uint32_t bVideo;
        uint32_t bAudio;
        Bytes expected;
    };
    const Case kCases[] = {
        {1, 0, kSceneVideo},
        {0, 1, kSceneAudio},
        {1, 1, kSceneBoth},
        // Any non-zero value means present.
        {0x100, 7, kSceneBoth},
    };
    for (const Case& c : kCases) {
        char* pBuffer = nullptr;
        uint32_t ui32Length = 0;
        ASSERT_EQ(CMp4File::createIsmaBifsCommand(c.bVideo, c.bAudio, &pBuffer, &ui32Length),
                  MP4ErrNone);
        EXPECT_EQ(TakeBytes(pBuffer, ui32Length), c.expected) << c.bVideo << " " << c.bAudio;
    }
}

TEST(IsmaBifsCommand, NeitherStreamOrNullOutputIsRefusedAndNothingIsHandedOut)
{
    char* pBuffer = nullptr;
    // The 99 is a marker: a refused call must not write the length, not even to set it to 0.
    uint32_t ui32Length = 99;
    EXPECT_EQ(CMp4File::createIsmaBifsCommand(0, 0, &pBuffer, &ui32Length), MP4ErrNotAvailable);
    EXPECT_EQ(pBuffer, nullptr);
    EXPECT_EQ(ui32Length, 99u);
    EXPECT_EQ(CMp4File::createIsmaBifsCommand(1, 1, nullptr, &ui32Length), MP4ErrInvalidParameter);
    EXPECT_EQ(CMp4File::createIsmaBifsCommand(1, 1, &pBuffer, nullptr), MP4ErrInvalidParameter);
    EXPECT_EQ(pBuffer, nullptr);
}

// ---------------------------------------------------------------------------
// Object descriptor update commands

TEST(IsmaOdUpdate, VideoOnlyWritesTheKnownBytesAndReportsOnlyTheVideoId)
{
    // The sizes build up from the inside. The decoder info takes 2 + 5 = 7 bytes, the decoder
    // configuration holds 13 + 7 = 20 (0x14), the ES descriptor 3 + 22 + 3 = 28 (0x1C), the object
    // descriptor 2 + 30 = 32 (0x20) and the update 34 (0x22). The ID takes the upper ten bits of
    // its two bytes: 20 shifted left by 6 is 0x0500, and the five reserved bits add 0x1F. The 0x11
    // is stream type 4 shifted left by 2, plus the reserved bit.
    const Bytes kExpected = Cat({
        Bytes{0x01, 0x22},                                                // update, 34 bytes
        Bytes{0x01, 0x20, 0x05, 0x1F},                                    // plain OD, ID 20
        Bytes{0x03, 0x1C, 0x00, 0x00, 0x00},                              // ES, ES_ID 0
        Bytes{0x04, 0x14, 0x20, 0x11}, Be24(0x140000), Be32(0), Be32(0),  // visual, type 4
        Bytes{0x05, 0x05}, kVideoConfig,                                  // decoder info
        Bytes{0x06, 0x01, 0x01},                                          // SL predefined 1
    });
    uint32_t ui32VideoId = 0;
    // Starts at a value that is no ID of either stream, so that a write to the absent stream's ID
    // is noticed. The audio configuration is passed in as well and must leave no trace in the
    // command.
    uint32_t ui32AudioId = 1234;
    Bytes command;
    ASSERT_EQ(
        MakeOdUpdate(true, false, kVideoConfig, kAudioConfig, &command, &ui32VideoId, &ui32AudioId),
        MP4ErrNone);
    EXPECT_EQ(command, kExpected);
    EXPECT_EQ(ui32VideoId, 20u);
    EXPECT_EQ(ui32AudioId, 1234u);
}

TEST(IsmaOdUpdate, BothStreamsGiveVideoFirstThenAudioWithTheirConfigurations)
{
    uint32_t ui32VideoId = 0;
    uint32_t ui32AudioId = 0;
    Bytes command;
    // The two IDs are fixed by the library, 20 for video and 10 for audio, and do not depend on
    // which other stream is present.
    ASSERT_EQ(
        MakeOdUpdate(true, true, kVideoConfig, kAudioConfig, &command, &ui32VideoId, &ui32AudioId),
        MP4ErrNone);
    EXPECT_EQ(ui32VideoId, 20u);
    EXPECT_EQ(ui32AudioId, 10u);

    ReadCommand read(command);
    ASSERT_EQ(read.err, MP4ErrNone);
    // An ASSERT, because the loop below reads two positions and would otherwise go on with
    // descriptors that are not there.
    ASSERT_EQ(read.pCommand->m_pChildren->Count(), 2u);
    struct Expected {
        uint16_t ui16Id;
        uint8_t ui8ObjectType;
        uint8_t ui8StreamType;
        Bytes config;
    };
    const Expected kExpected[] = {{20, 0x20, 4, kVideoConfig}, {10, 0x40, 5, kAudioConfig}};
    for (uint32_t i = 0; i < 2; ++i) {
        CObjectDescriptor* pObject = read.Object(i + 1);
        // Object gives null for a descriptor of another kind, so this must stop the test before
        // the pointer is used.
        ASSERT_NE(pObject, nullptr);
        EXPECT_EQ(pObject->Tag(), kDescriptorTagObject);
        EXPECT_EQ(pObject->m_ui16ObjectDescriptorId, kExpected[i].ui16Id);
        CEsDescriptor* pEs = nullptr;
        ASSERT_EQ(pObject->GetEsDescriptor(1, &pEs), MP4ErrNone);
        uint8_t ui8ObjectType = 0;
        uint8_t ui8StreamType = 0;
        ASSERT_EQ(pEs->GetStreamTypes(&ui8ObjectType, &ui8StreamType), MP4ErrNone);
        EXPECT_EQ(ui8ObjectType, kExpected[i].ui8ObjectType);
        EXPECT_EQ(ui8StreamType, kExpected[i].ui8StreamType);
        EXPECT_EQ(ConfigOf(pEs), kExpected[i].config);
        EXPECT_EQ(pEs->m_ui16EsId, 0);
        EXPECT_EQ(pEs->m_bStreamDependenceFlag, 0u);
        // The SL configuration is a separate child that may be absent, so the pointer is checked
        // before its field is read.
        ASSERT_NE(pEs->m_pSlConfig, nullptr);
        EXPECT_EQ(pEs->m_pSlConfig->m_ui8Predefined, 1);
    }
}

TEST(IsmaOdUpdate, EmptyConfigurationGivesNoDecoderSpecificInfo)
{
    uint32_t ui32AudioId = 0;
    Bytes command;
    // The empty configuration arrives as null with length 0, which is accepted; null with a length
    // other than 0 is refused, as the next test shows.
    ASSERT_EQ(MakeOdUpdate(false, true, {}, {}, &command, nullptr, &ui32AudioId), MP4ErrNone);
    EXPECT_EQ(ui32AudioId, 10u);
    // update (2) + OD (4) + ES (5) + decoder config without children (15) + SL (3)
    EXPECT_EQ(command.size(), 29u);
    ReadCommand read(command);
    ASSERT_EQ(read.err, MP4ErrNone);
    CEsDescriptor* pEs = nullptr;
    ASSERT_EQ(read.Object(1)->GetEsDescriptor(1, &pEs), MP4ErrNone);
    uint32_t ui32Size = 0;
    // Missing decoder info is an error of its own and not a size of 0. decodeIsmaIod returns the
    // same error for such a stream.
    EXPECT_EQ(pEs->GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNotAvailable);
}

TEST(IsmaOdUpdate, RefusesMissingStreamsAndNullArguments)
{
    char* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    uint32_t ui32Id = 0;
    char* pConfig = Config(kVideoConfig);
    // Holds the arguments as raw pointers, so that a row can make one of them null and leave the
    // others valid. This is why the test does not go through MakeOdUpdate, which fills in null
    // IDs.
    struct Case {
        const char* pszName;
        int bVideo;
        int bAudio;
        char* pVideoConfig;
        uint32_t ui32VideoLength;
        uint32_t* pVideoId;
        uint32_t* pAudioId;
        char** ppBuffer;
        uint32_t* pLength;
        MP4Err expected;
    };
    const Case kCases[] = {
        {"neither stream", 0, 0, pConfig, 5, &ui32Id, &ui32Id, &pBuffer, &ui32Length,
         MP4ErrNotAvailable},
        {"null buffer", 1, 0, pConfig, 5, &ui32Id, &ui32Id, nullptr, &ui32Length,
         MP4ErrInvalidParameter},
        {"null length", 1, 0, pConfig, 5, &ui32Id, &ui32Id, &pBuffer, nullptr,
         MP4ErrInvalidParameter},
        {"null video ID with video", 1, 0, pConfig, 5, nullptr, &ui32Id, &pBuffer, &ui32Length,
         MP4ErrInvalidParameter},
        {"null audio ID with audio", 1, 1, pConfig, 5, &ui32Id, nullptr, &pBuffer, &ui32Length,
         MP4ErrInvalidParameter},
        {"null configuration with a length", 1, 0, nullptr, 5, &ui32Id, &ui32Id, &pBuffer,
         &ui32Length, MP4ErrInvalidParameter},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(CMp4File::createIsmaODUpdateCommand(c.bVideo, c.bAudio, 0, c.pVideoConfig,
                                                      c.ui32VideoLength, nullptr, 0, c.pVideoId,
                                                      c.pAudioId, c.ppBuffer, c.pLength),
                  c.expected)
            << c.pszName;
        // The pointer is shared by all rows, so a buffer handed out by one refused call would also
        // fail the rows after it.
        EXPECT_EQ(pBuffer, nullptr) << c.pszName;
    }
    // The ID of an absent stream may be null.
    ASSERT_EQ(CMp4File::createIsmaODUpdateCommand(1, 0, 0, pConfig, 5, nullptr, 0, &ui32Id, nullptr,
                                                  &pBuffer, &ui32Length),
              MP4ErrNone);
    // The one successful call in this test, and so the one buffer to release.
    MP4FreeBuffer(pBuffer);
}

TEST(IsmaOdUpdate, ReferenceFormCarriesEsIdRefIndexes)
{
    // Each object descriptor has a size of 6: two bytes for the ID and its flags, and four for the
    // reference. With its tag and size it takes 8 bytes, so two of them make the 16 of the update.
    // The IDs are packed as in the plain form: 10 shifted left by 6 is 0x0280, and with 0x1F it is
    // 0x029F.
    const Bytes kExpected = {
        0x01, 0x10,                                      // update, 16 bytes
        0x11, 0x06, 0x05, 0x1F, 0x0F, 0x02, 0x00, 0x01,  // MP4 OD 20, ES_ID_Ref 1
        0x11, 0x06, 0x02, 0x9F, 0x0F, 0x02, 0x00, 0x02,  // MP4 OD 10, ES_ID_Ref 2
    };
    uint8_t* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    ASSERT_EQ(IsmaBuildOdUpdateByReference(1, 2, &pBuffer, &ui32Length), MP4ErrNone);
    EXPECT_EQ(TakeBytes(pBuffer, ui32Length), kExpected);
    // An index of 0 means that the stream is absent: the audio object descriptor then comes alone,
    // and the update's size falls to 8.
    ASSERT_EQ(IsmaBuildOdUpdateByReference(0, 1, &pBuffer, &ui32Length), MP4ErrNone);
    EXPECT_EQ(TakeBytes(pBuffer, ui32Length),
              (Bytes{0x01, 0x08, 0x11, 0x06, 0x02, 0x9F, 0x0F, 0x02, 0x00, 0x01}));
    EXPECT_EQ(IsmaBuildOdUpdateByReference(0, 0, &pBuffer, &ui32Length), MP4ErrNotAvailable);
}

// ---------------------------------------------------------------------------
// The session IOD

TEST(IsmaIod, AudioOnlyHasTwoSystemsStreamsWithDataUrls)
{
    Bytes iod;
    ASSERT_EQ(MakeIod(false, true, {}, kAudioConfig, &iod), MP4ErrNone);
    // Plain form, ID 0, no URL, reserved bits set, all profile levels 0.
    size_t header = HeaderLength(iod);
    // Guards the iterators below, which would run past the end of a shorter IOD.
    ASSERT_GE(iod.size(), header + 7);
    EXPECT_EQ(iod[0], 0x02);
    // The first two bytes hold the ten-bit ID, the URL flag, the inline profile flag and four
    // reserved bits set to 1, which gives 0x000F for ID 0. The five profile levels follow.
    EXPECT_EQ(Bytes(iod.begin() + header, iod.begin() + header + 7),
              (Bytes{0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00}));

    Bytes odCommand;
    // Builds the same command on its own, so the expected URL is derived from it and not copied
    // from the IOD under test.
    ASSERT_EQ(MakeOdUpdate(false, true, {}, kAudioConfig, &odCommand), MP4ErrNone);

    ReadIod read(iod);
    ASSERT_EQ(read.err, MP4ErrNone);
    EXPECT_EQ(read.pIod->Tag(), kDescriptorTagInitialObject);
    EXPECT_EQ(read.pIod->m_ui16ObjectDescriptorId, 0);
    EXPECT_EQ(read.pIod->m_bUrlFlag, 0u);
    EXPECT_EQ(read.pIod->m_bIncludeInlineProfileLevelFlag, 0u);

    struct Expected {
        uint8_t ui8ObjectType;
        uint8_t ui8StreamType;
        std::string strUrl;
    };
    // The order is part of the check: the object descriptor stream comes first and the scene
    // stream second.
    const Expected kExpected[] = {
        {1, 1, kOdPrefix + ToBase64(odCommand)},
        {2, 3, kScenePrefix + ToBase64(kSceneAudio)},
    };
    for (uint32_t i = 0; i < 2; ++i) {
        CEsDescriptor* pEs = nullptr;
        ASSERT_EQ(read.pIod->GetEsDescriptor(i + 1, &pEs), MP4ErrNone);
        uint8_t ui8ObjectType = 0;
        uint8_t ui8StreamType = 0;
        ASSERT_EQ(pEs->GetStreamTypes(&ui8ObjectType, &ui8StreamType), MP4ErrNone);
        EXPECT_EQ(ui8ObjectType, kExpected[i].ui8ObjectType);
        EXPECT_EQ(ui8StreamType, kExpected[i].ui8StreamType);
        EXPECT_EQ(UrlOf(pEs), kExpected[i].strUrl);
        EXPECT_EQ(pEs->m_pDecoderConfig->m_ui32BufferSizeDb, 0x140000u);
        EXPECT_EQ(pEs->m_pDecoderConfig->m_ui32MaxBitrate, 0u);
        EXPECT_EQ(pEs->m_pDecoderConfig->m_ui32AvgBitrate, 0u);
        EXPECT_EQ(pEs->m_pSlConfig->m_ui8Predefined, 1);
    }
    CEsDescriptor* pEs = nullptr;
    ASSERT_EQ(read.pIod->GetEsDescriptor(1, &pEs), MP4ErrNone);
    uint32_t ui32Size = 0;
    // The object descriptor stream has no decoder info of its own, while the scene stream carries
    // three bytes. Position 3 must then be unavailable, which shows that there are exactly two
    // streams.
    EXPECT_EQ(pEs->GetDecoderSpecificInfoSize(&ui32Size), MP4ErrNotAvailable);
    ASSERT_EQ(read.pIod->GetEsDescriptor(2, &pEs), MP4ErrNone);
    EXPECT_EQ(ConfigOf(pEs), (Bytes{0x00, 0x00, 0x40}));
    EXPECT_EQ(read.pIod->GetEsDescriptor(3, &pEs), MP4ErrNotAvailable);
}

TEST(IsmaIod, RefusesMissingStreamsAndNullOutputs)
{
    char* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    EXPECT_EQ(CMp4File::createIsmaIod(0, 0, nullptr, 0, nullptr, 0, &pBuffer, &ui32Length),
              MP4ErrNotAvailable);
    // Null configurations with length 0 are valid, so in this call and the next the null output is
    // the one reason for the refusal.
    EXPECT_EQ(CMp4File::createIsmaIod(1, 1, nullptr, 0, nullptr, 0, nullptr, &ui32Length),
              MP4ErrInvalidParameter);
    EXPECT_EQ(CMp4File::createIsmaIod(1, 1, nullptr, 0, nullptr, 0, &pBuffer, nullptr),
              MP4ErrInvalidParameter);
    EXPECT_EQ(pBuffer, nullptr);
}

// The OD data URL holds the prefix and the Base64 text of the whole command:
// the configurations decide whether it fits the one-byte URL length.
TEST(IsmaIod, DataUrlsOver255CharactersAreRefused)
{
    // The two flags show that the range of sizes really crosses the limit. Without them the test
    // would still pass if every size fell on the same side.
    bool bSawFit = false;
    bool bSawRefusal = false;
    for (uint32_t ui32Size = 80; ui32Size <= 120; ++ui32Size) {
        Bytes config(ui32Size, 0xA5);
        Bytes odCommand;
        ASSERT_EQ(MakeOdUpdate(true, true, config, kAudioConfig, &odCommand), MP4ErrNone);
        // Base64 grows in steps of four characters, so the URL's length jumps: 162 command bytes
        // give 36 + 216 = 252 and 163 give 256. The length is computed from the real command, so
        // the test does not depend on how many bytes the descriptor sizes take.
        size_t urlLength = kOdPrefix.size() + ToBase64(odCommand).size();

        char* pBuffer = nullptr;
        uint32_t ui32Length = 0;
        MP4Err err = CMp4File::createIsmaIod(1, 1, Config(config), ui32Size, Config(kAudioConfig),
                                             2, &pBuffer, &ui32Length);
        if (urlLength <= 255) {
            bSawFit = true;
            ASSERT_EQ(err, MP4ErrNone) << ui32Size;
            // The bytes passed in are a temporary that is gone after this line, so the URL read
            // below has to be the parsed IOD's own copy.
            ReadIod read(TakeBytes(pBuffer, ui32Length));
            ASSERT_EQ(read.err, MP4ErrNone);
            CEsDescriptor* pEs = nullptr;
            ASSERT_EQ(read.pIod->GetEsDescriptor(1, &pEs), MP4ErrNone);
            EXPECT_EQ(UrlOf(pEs).size(), urlLength);
        } else {
            bSawRefusal = true;
            EXPECT_EQ(err, MP4ErrInvalidParameter) << ui32Size;
            EXPECT_EQ(pBuffer, nullptr);
        }
    }
    EXPECT_TRUE(bSawFit);
    EXPECT_TRUE(bSawRefusal);
}

TEST(IsmaIod, SessionIodCopiesTheProfileLevelsItIsGiven)
{
    // Five different values, so that two levels swapped on the way would show. The IOD must have
    // them in the order OD, scene, audio, visual, graphics.
    CInitialObjectDescriptor levels;
    ASSERT_EQ(levels.SetOdProfileLevel(0xFE), MP4ErrNone);
    ASSERT_EQ(levels.SetSceneProfileLevel(0xFD), MP4ErrNone);
    ASSERT_EQ(levels.SetAudioProfileLevel(0x0F), MP4ErrNone);
    ASSERT_EQ(levels.SetVisualProfileLevel(0x03), MP4ErrNone);
    ASSERT_EQ(levels.SetGraphicsProfileLevel(0xFC), MP4ErrNone);
    uint8_t* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    // The first four bytes of a scene command stand in for the object descriptor command: the
    // builder only wraps them in a URL and does not parse them.
    ASSERT_EQ(IsmaBuildSessionIod(NewEs(1, 1, {}), NewEs(2, 3, {0x00, 0x00, 0x40}),
                                  kSceneVideo.data(), 4, kSceneVideo.data(),
                                  uint32_t(kSceneVideo.size()), &levels, &pBuffer, &ui32Length),
              MP4ErrNone);
    Bytes iod = TakeBytes(pBuffer, ui32Length);
    size_t header = HeaderLength(iod);
    ASSERT_GE(iod.size(), header + 7);
    // The offset of 2 passes over the ID and flags, which leaves the five level bytes.
    EXPECT_EQ(Bytes(iod.begin() + header + 2, iod.begin() + header + 7),
              (Bytes{0xFE, 0xFD, 0x0F, 0x03, 0xFC}));
}

// The ES descriptors passed in belong to the builder even when it fails; the
// sanitizer build reports a leak otherwise.
TEST(IsmaIod, SessionIodTakesItsEsDescriptorsOverOnFailure)
{
    uint8_t* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    // The scene descriptor is missing, yet the first descriptor has already been handed over and
    // must be released by the builder.
    EXPECT_EQ(IsmaBuildSessionIod(NewEs(1, 1, {}), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                  &pBuffer, &ui32Length),
              MP4ErrInvalidParameter);
    // 200 bytes give 268 Base64 characters, which is over 255 even before the prefix, so this
    // failure comes from the URL and not from a null argument.
    Bytes tooLong(200, 0x11);
    EXPECT_EQ(
        IsmaBuildSessionIod(NewEs(1, 1, {}), NewEs(2, 3, {}), tooLong.data(),
                            uint32_t(tooLong.size()), nullptr, 0, nullptr, &pBuffer, &ui32Length),
        MP4ErrInvalidParameter);
    EXPECT_EQ(pBuffer, nullptr);
    uint8_t* pCommand = nullptr;
    EXPECT_EQ(IsmaBuildOdUpdate(nullptr, nullptr, &pCommand, &ui32Length), MP4ErrNotAvailable);
    // Both descriptors are valid and the output pointer is null: even a refusal over the arguments
    // has to release the two.
    EXPECT_EQ(IsmaBuildOdUpdate(NewEs(0x20, 4, {}), NewEs(0x40, 5, {}), nullptr, &ui32Length),
              MP4ErrInvalidParameter);
    // The helper below the builders follows the same rule: with no command to add to, it still has
    // to dispose of the ES descriptor.
    EXPECT_EQ(IsmaAddPlainObjectDescriptor(nullptr, 1, NewEs(0x20, 4, {})), MP4ErrInvalidParameter);
}

// ---------------------------------------------------------------------------
// Data URLs and copies

TEST(IsmaDataUrl, IsThePrefixAndTheBase64TextAndOnlyEsUrlsAreLimited)
{
    char* pszUrl = nullptr;
    uint32_t ui32Length = 0;
    // Three input bytes make exactly four Base64 characters without padding, so "abc" becomes
    // "YWJj".
    ASSERT_EQ(IsmaFormatDataUrl(kIsmaIodUrlPrefix, reinterpret_cast<const uint8_t*>("abc"), 3,
                                &pszUrl, &ui32Length),
              MP4ErrNone);
    EXPECT_EQ(std::string(pszUrl), "data:application/mpeg4-iod;base64,YWJj");
    EXPECT_EQ(ui32Length, strlen(pszUrl));
    MP4FreeBuffer(pszUrl);

    // The SDP line takes URLs of any length; an ES descriptor does not.
    Bytes big(300, 0x42);
    ASSERT_EQ(IsmaFormatDataUrl(kIsmaIodUrlPrefix, big.data(), uint32_t(big.size()), &pszUrl,
                                &ui32Length),
              MP4ErrNone);
    // 300 bytes are 100 groups of three, which give 400 characters. The length counts the prefix
    // and leaves out the terminator.
    EXPECT_EQ(ui32Length, strlen(kIsmaIodUrlPrefix) + 400);
    MP4FreeBuffer(pszUrl);

    CEsDescriptor es;
    EXPECT_EQ(IsmaSetDataUrl(&es, kIsmaOdUrlPrefix, big.data(), uint32_t(big.size())),
              MP4ErrInvalidParameter);
    const char* pszKept = nullptr;
    // The refused call must not leave a partial URL behind: the descriptor still reports that it
    // has none.
    EXPECT_EQ(es.GetUrl(&pszKept), MP4ErrNotAvailable);
    // 162 bytes give 216 Base64 characters, 252 with the prefix; 163 give 256.
    ASSERT_EQ(IsmaSetDataUrl(&es, kIsmaOdUrlPrefix, big.data(), 162), MP4ErrNone);
    EXPECT_EQ(UrlOf(&es).size(), 252u);
    EXPECT_EQ(IsmaSetDataUrl(&es, kIsmaOdUrlPrefix, big.data(), 163), MP4ErrInvalidParameter);
    // With a URL already set, a refusal keeps the old one, so the length must be checked before
    // the old URL is dropped.
    EXPECT_EQ(UrlOf(&es).size(), 252u);
    // Exactly 255 characters fit: a 3-character prefix and 189 bytes.
    ASSERT_EQ(IsmaSetDataUrl(&es, "x:,", big.data(), 189), MP4ErrNone);
    // 189 bytes give 63 * 4 = 252 characters, and 3 more for the prefix make 255. One byte more
    // starts another group: 64 * 4 + 3 = 259.
    EXPECT_EQ(UrlOf(&es).size(), 255u);
    EXPECT_EQ(IsmaSetDataUrl(&es, "x:,", big.data(), 190), MP4ErrInvalidParameter);
    EXPECT_EQ(UrlOf(&es).size(), 255u);
}

TEST(IsmaCloneEsDescriptor, CopiesEveryFieldAndOwnsItsChildren)
{
    CEsDescriptor* pSource = NewEs(0x40, 5, kAudioConfig);
    // The ID, the bitrates and the URL get values of their own, so that a field the copy leaves at
    // its default changes the serialized bytes.
    ASSERT_EQ(pSource->SetEsId(7), MP4ErrNone);
    ASSERT_EQ(pSource->SetBitrates(128000, 96000), MP4ErrNone);
    ASSERT_EQ(pSource->SetUrl("rtsp://x", 8), MP4ErrNone);
    // Taken now, because the source is deleted before the copy is compared.
    Bytes sourceBytes = Serialized(pSource);

    CEsDescriptor* pCopy = nullptr;
    ASSERT_EQ(IsmaCloneEsDescriptor(pSource, &pCopy), MP4ErrNone);
    // Deleting the source first is the point: if the copy shared a child or the URL with it, the
    // reads below would touch released memory, which the sanitizer build reports.
    delete pSource;
    EXPECT_EQ(Serialized(pCopy), sourceBytes);
    EXPECT_EQ(pCopy->m_ui16EsId, 7);
    EXPECT_EQ(UrlOf(pCopy), "rtsp://x");
    EXPECT_EQ(ConfigOf(pCopy), kAudioConfig);
    delete pCopy;
    EXPECT_EQ(IsmaCloneEsDescriptor(nullptr, &pCopy), MP4ErrInvalidParameter);
}

// ---------------------------------------------------------------------------
// Decoding

TEST(IsmaDecodeIod, GivesBackTheStreamsThatCreateIsmaIodWasGiven)
{
    struct Case {
        bool bVideo;
        bool bAudio;
        std::vector<DecodedStream> expected;
    };
    const Case kCases[] = {
        {true, true, {{MP4TrackTypeVideo, kVideoConfig}, {MP4TrackTypeAudio, kAudioConfig}}},
        {true, false, {{MP4TrackTypeVideo, kVideoConfig}}},
        {false, true, {{MP4TrackTypeAudio, kAudioConfig}}},
    };
    for (const Case& c : kCases) {
        Bytes iod;
        // Both configurations are passed in even when a stream is absent, so the flags alone must
        // decide what the IOD contains.
        ASSERT_EQ(MakeIod(c.bVideo, c.bAudio, kVideoConfig, kAudioConfig, &iod), MP4ErrNone);
        Decoded decoded = Decode(ToBase64(iod));
        ASSERT_EQ(decoded.err, MP4ErrNone);
        // Must stop the test on a mismatch, since the loop below indexes the decoded streams by
        // the expected count.
        ASSERT_EQ(decoded.ui32Count, c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(decoded.streams[i].iType, c.expected[i].iType);
            EXPECT_EQ(decoded.streams[i].config, c.expected[i].config);
        }
    }
}

TEST(IsmaDecodeIod, PrintsTheDecodedIodBetweenSeparators)
{
    Bytes iod;
    ASSERT_EQ(MakeIod(true, true, kVideoConfig, kAudioConfig, &iod), MP4ErrNone);
    ReadIod read(iod);
    ASSERT_EQ(read.err, MP4ErrNone);
    testing::internal::CaptureStdout();
    // Prints the IOD directly to get the text that decodeIsmaIod should show between its
    // separators. This capture has to end before Decode starts its own.
    ASSERT_EQ(read.pIod->Dump(2), MP4ErrNone);
    std::string strDump = testing::internal::GetCapturedStdout();
    // Makes sure that the dump holds real content; with an empty one the comparison at the end
    // would say little.
    ASSERT_NE(strDump.find("OD_ID: 0"), std::string::npos);

    Decoded decoded = Decode(ToBase64(iod));
    ASSERT_EQ(decoded.err, MP4ErrNone);
    EXPECT_EQ(decoded.strStdout, "-- -- --\n" + strDump + "\n-- -- --\n\n");
}

TEST(IsmaDecodeIod, NullOutputsAreRefusedAndTheCountIsLeftAlone)
{
    Bytes iod;
    ASSERT_EQ(MakeIod(true, true, kVideoConfig, kAudioConfig, &iod), MP4ErrNone);
    std::string strText = ToBase64(iod);
    uint32_t ui32Count = kUntouchedCount;
    MP4TrackType* pTypes = nullptr;
    uint32_t* pSizes = nullptr;
    char** ppConfigs = nullptr;
    const char* pszText = strText.c_str();
    uint32_t ui32Length = uint32_t(strText.size());
    // Each call has a single null argument and valid ones otherwise. The outputs are shared by all
    // the calls and checked once at the end, so a write by any of them is found there.
    EXPECT_EQ(
        CMp4File::decodeIsmaIod(nullptr, ui32Length, &ui32Count, &pTypes, &pSizes, &ppConfigs),
        MP4ErrInvalidParameter);
    EXPECT_EQ(CMp4File::decodeIsmaIod(pszText, ui32Length, nullptr, &pTypes, &pSizes, &ppConfigs),
              MP4ErrInvalidParameter);
    EXPECT_EQ(
        CMp4File::decodeIsmaIod(pszText, ui32Length, &ui32Count, nullptr, &pSizes, &ppConfigs),
        MP4ErrInvalidParameter);
    EXPECT_EQ(
        CMp4File::decodeIsmaIod(pszText, ui32Length, &ui32Count, &pTypes, nullptr, &ppConfigs),
        MP4ErrInvalidParameter);
    EXPECT_EQ(CMp4File::decodeIsmaIod(pszText, ui32Length, &ui32Count, &pTypes, &pSizes, nullptr),
              MP4ErrInvalidParameter);
    EXPECT_EQ(ui32Count, kUntouchedCount);
    EXPECT_EQ(pTypes, nullptr);
    EXPECT_EQ(pSizes, nullptr);
    EXPECT_EQ(ppConfigs, nullptr);
}

TEST(IsmaDecodeIod, InvalidBase64IsRefused)
{
    Bytes iod;
    ASSERT_EQ(MakeIod(true, false, kVideoConfig, {}, &iod), MP4ErrNone);
    std::string strText = ToBase64(iod);
    // The first text replaces its ninth character, so the length stays a multiple of four and the
    // character itself has to be found. The second has a line break put in, which is not skipped
    // as white space.
    const std::string kTexts[] = {
        strText.substr(0, 8) + "$" + strText.substr(9),
        strText.substr(0, 20) + "\r\n" + strText.substr(20),
        "data:application/mpeg4-iod;base64," + strText,  // the prefix is not Base64
    };
    for (const std::string& strBad : kTexts) {
        Decoded decoded = Decode(strBad);
        EXPECT_EQ(decoded.err, MP4ErrInvalidValue) << strBad;
        EXPECT_EQ(decoded.ui32Count, kUntouchedCount);
        // Nothing is printed, so the text must be decoded and refused before the first separator
        // goes out.
        EXPECT_EQ(decoded.strStdout, "");
    }
}

TEST(IsmaDecodeIod, TruncatedIodIsRefusedAtEveryLength)
{
    Bytes iod;
    ASSERT_EQ(MakeIod(true, true, kVideoConfig, kAudioConfig, &iod), MP4ErrNone);
    // An empty text is valid Base64 for no bytes at all. It gives a different error from a cut
    // IOD, because there is not even a tag to read.
    EXPECT_EQ(Decode("").err, MP4ErrBadDescriptor);
    // Every shorter length from the lone tag byte up to one byte less than the whole. The cut is
    // made before encoding, so the Base64 stays valid and the error must come from reading the
    // descriptor.
    for (size_t cut = 1; cut < iod.size(); ++cut) {
        Decoded decoded = Decode(ToBase64(Bytes(iod.begin(), iod.begin() + cut)));
        EXPECT_EQ(decoded.err, MP4ErrDescriptorSize) << cut;
        EXPECT_EQ(decoded.ui32Count, kUntouchedCount);
    }
}

TEST(IsmaDecodeIod, WithoutAnUsableObjectDescriptorStreamGivesNotAvailable)
{
    // Only a scene stream.
    CInitialObjectDescriptor sceneOnly;
    // The decoder reads an IOD in plain form, so the descriptor has to be switched to that form
    // before it is serialized.
    ASSERT_EQ(sceneOnly.SetMp4Form(0), MP4ErrNone);
    ASSERT_EQ(sceneOnly.AddEsDescriptor(NewEs(2, 3, {0x00, 0x00, 0x40})), MP4ErrNone);

    // An object descriptor stream without a URL, and one whose URL is no OD
    // data URL.
    CInitialObjectDescriptor noUrl;
    ASSERT_EQ(noUrl.SetMp4Form(0), MP4ErrNone);
    ASSERT_EQ(noUrl.AddEsDescriptor(NewEs(1, 1, {})), MP4ErrNone);
    CInitialObjectDescriptor otherUrl;
    ASSERT_EQ(otherUrl.SetMp4Form(0), MP4ErrNone);
    CEsDescriptor* pEs = NewEs(1, 1, {});
    // The 42 is the length of the text: 38 characters of prefix and 4 of Base64. The stream has
    // the types of an object descriptor stream, so only its URL prefix rules it out.
    ASSERT_EQ(pEs->SetUrl("data:application/mpeg4-bifs-au;base64,AAAA", 42), MP4ErrNone);
    ASSERT_EQ(otherUrl.AddEsDescriptor(pEs), MP4ErrNone);

    for (CInitialObjectDescriptor* pIod : {&sceneOnly, &noUrl, &otherUrl}) {
        Decoded decoded = Decode(ToBase64(Serialized(pIod)));
        EXPECT_EQ(decoded.err, MP4ErrNotAvailable);
        EXPECT_EQ(decoded.ui32Count, kUntouchedCount);
        // The IOD is printed before its streams are looked at.
        EXPECT_EQ(decoded.strStdout.rfind("-- -- --\n", 0), 0u);
    }
}

TEST(IsmaDecodeIod, FaultsInsideTheObjectDescriptorCommandAreReturned)
{
    Bytes validCommand;
    ASSERT_EQ(MakeOdUpdate(true, true, kVideoConfig, kAudioConfig, &validCommand), MP4ErrNone);
    // Audio with an empty configuration: a well-formed command whose stream has no decoder info
    // for the decoder to hand out.
    Bytes plainOdWithoutConfig;
    ASSERT_EQ(MakeOdUpdate(false, true, {}, {}, &plainOdWithoutConfig), MP4ErrNone);
    uint8_t* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    // Index 1 for video and 0 for an absent audio stream, so the command holds a single object
    // descriptor that refers to a track.
    ASSERT_EQ(IsmaBuildOdUpdateByReference(1, 0, &pBuffer, &ui32Length), MP4ErrNone);
    Bytes referenceForm = TakeBytes(pBuffer, ui32Length);

    struct Case {
        const char* pszName;
        Bytes command;
        MP4Err expected;
    };
    // In the first row the outer size still promises the three bytes that were cut off. The empty
    // command still makes a valid IOD, whose URL has nothing behind the prefix. The last row is
    // written by hand with matching sizes, 3 + 15 + 3 = 21 (0x15) for the ES descriptor and 23
    // (0x17) for the update, so its kind is what gets refused.
    const Case kCases[] = {
        {"command cut short", Bytes(validCommand.begin(), validCommand.end() - 3),
         MP4ErrBadCommand},
        {"no command at all", {}, MP4ErrBadCommand},
        {"stream without decoder specific info", plainOdWithoutConfig, MP4ErrNotAvailable},
        // Object descriptors that refer to tracks have no ES descriptor.
        {"reference form", referenceForm, MP4ErrNotAvailable},
        {"ES descriptor where an object descriptor belongs",
         Cat({Bytes{0x01, 0x17}, Bytes{0x03, 0x15, 0x00, 0x00, 0x00, 0x04, 0x0D, 0x40, 0x15},
              Be24(0x140000), Be32(0), Be32(0), Bytes{0x06, 0x01, 0x01}}),
         MP4ErrBadDescriptor},
    };
    for (const Case& c : kCases) {
        // The IOD around the command is valid in every row, so the error has to come from the
        // command. Base64 is applied twice: to the command inside the URL and to the whole IOD.
        Decoded decoded = Decode(ToBase64(SessionIodAround(c.command)));
        EXPECT_EQ(decoded.err, c.expected) << c.pszName;
        EXPECT_EQ(decoded.ui32Count, kUntouchedCount) << c.pszName;
    }
}

TEST(IsmaDecodeIod, PassesOverStreamsThatAreNeitherAudioNorVideo)
{
    // The "video" slot holds a stream of type 0x0B; only the audio remains.
    uint8_t* pBuffer = nullptr;
    uint32_t ui32Length = 0;
    // The stream of the other type has decoder info, so it cannot fail for lack of it and has to
    // be passed over because of its type.
    ASSERT_EQ(IsmaBuildOdUpdate(NewEs(0x6C, 0x0B, {0x01}), NewEs(0x40, 5, kAudioConfig), &pBuffer,
                                &ui32Length),
              MP4ErrNone);
    Decoded decoded = Decode(ToBase64(SessionIodAround(TakeBytes(pBuffer, ui32Length))));
    ASSERT_EQ(decoded.err, MP4ErrNone);
    // The stream passed over is not counted and leaves no gap: the audio moves up to index 0.
    ASSERT_EQ(decoded.ui32Count, 1u);
    EXPECT_EQ(decoded.streams[0].iType, MP4TrackTypeAudio);
    EXPECT_EQ(decoded.streams[0].config, kAudioConfig);
}

// An IOD in the file's form (tag 0x10) is read in plain form all the same.
TEST(IsmaDecodeIod, ReadsAnIodOfAnyTagInPlainForm)
{
    Bytes iod;
    ASSERT_EQ(MakeIod(false, true, {}, kAudioConfig, &iod), MP4ErrNone);
    // Only the tag changes; the bytes behind it keep the plain layout, so a reader that chose the
    // layout by the tag would fail here.
    iod[0] = kDescriptorTagMp4Iod;
    Decoded decoded = Decode(ToBase64(iod));
    ASSERT_EQ(decoded.err, MP4ErrNone);
    ASSERT_EQ(decoded.ui32Count, 1u);
    EXPECT_EQ(decoded.streams[0].config, kAudioConfig);
}

}  // namespace
