// The ISMA presentation of a written file: the object descriptor and scene
// description tracks that CreateIsmaPresentation adds, the references from
// the file's initial object descriptor, and the session IOD and SDP lines
// that Close appends once a hint track has been released.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "HintTestSupport.h"
#include "boxes/MovieBoxes.h"
#include "boxes/TrackBoxes.h"
#include "descriptors/EsDescriptor.h"
#include "descriptors/ObjectDescriptor.h"
#include "descriptors/OdCommands.h"
#include "isma/Base64.h"
#include "isma/IsmaHelpers.h"

using hinttest::CWrittenCopy;
using hinttest::IsSync;

namespace {

// The scene commands for video only, audio only and both.
const Bytes kSceneVideo = {0xC0, 0x10, 0x12, 0x61, 0x04, 0x88, 0x50, 0x45, 0x05, 0x3F, 0x00};
const Bytes kSceneAudio = {0xC0, 0x10, 0x12, 0x81, 0x30, 0x2A, 0x05, 0x7C};
// This shares its first seven bytes with the audio scene and its last eight with the video scene;
// only the audio scene's final 0x7C becomes 0x72 in between. A change to one stream's commands
// therefore has to be made here too.
const Bytes kSceneBoth = {0xC0, 0x10, 0x12, 0x81, 0x30, 0x2A, 0x05, 0x72,
                          0x61, 0x04, 0x88, 0x50, 0x45, 0x05, 0x3F, 0x00};

// An MP4 object descriptor (tag 0x11) of the ID with one ES_ID_Ref.
Bytes ReferenceOd(uint16_t ui16Id, uint16_t ui16RefIndex)
{
    // The size byte 0x06 counts the two ID bytes, the two-byte ES_ID_Ref header and the two-byte
    // index. ID 20 gives 20 << 6 = 0x0500, or'ed with 0x1F to 0x051F; ID 10 gives 0x029F. The
    // whole descriptor is eight bytes, which is why the commands expected below have sizes of 0x08
    // for one stream and 0x10 for two.
    return Cat({{0x11, 0x06},
                Be16(uint16_t(ui16Id << 6 | 0x1F)),  // ID, URL flag 0, reserved 1s
                {0x0F, 0x02},                        // ES_ID_Ref
                Be16(ui16RefIndex)});
}

// Maps a null C string to an empty one, because constructing a std::string from null is undefined.
// An absent URL then shows up as a failed comparison instead of a crash.
std::string Str(const char* psz)
{
    return psz != nullptr ? std::string(psz) : std::string();
}

// The encoder allocates the text and the caller frees it with free. The string is built from the
// returned length, so it does not rely on a terminating zero.
std::string Base64Text(const Bytes& bytes)
{
    char* pszText = nullptr;
    uint32_t ui32Length = 0;
    EXPECT_EQ(Base64Encode(bytes.data(), uint32_t(bytes.size()), &pszText, &ui32Length),
              MP4ErrNone);
    std::string strText(pszText, ui32Length);
    free(pszText);
    return strText;
}

// Inverse of Base64Text, used to look inside a data URL. The decoded buffer belongs to the caller,
// so it is copied into a Bytes and then freed.
Bytes Base64Bytes(const std::string& strText)
{
    uint8_t* pBytes = nullptr;
    uint32_t ui32Count = 0;
    EXPECT_EQ(Base64Decode(strText.c_str(), uint32_t(strText.size()), &pBytes, &ui32Count),
              MP4ErrNone);
    Bytes bytes(pBytes, pBytes + ui32Count);
    free(pBytes);
    return bytes;
}

// The bytes of a descriptor as it would be written.
Bytes DescriptorBytes(CDescriptor* pDescriptor)
{
    // Serializing is how two descriptor objects are compared by content: equal bytes mean equal
    // fields, nested descriptors included, wherever the objects live in memory.
    uint8_t* pBytes = nullptr;
    uint32_t ui32Length = 0;
    EXPECT_EQ(IsmaSerializeDescriptor(pDescriptor, &pBytes, &ui32Length), MP4ErrNone);
    Bytes bytes(pBytes, pBytes + ui32Length);
    free(pBytes);
    return bytes;
}

// A file opened for reading, closed and destroyed with the object.
class CReadFile {
public:
    explicit CReadFile(const std::string& strPath)
    {
        // The constructor, like the helpers that return a value, can only use EXPECT: the ASSERT
        // macros return from the enclosing function without a value, which does not compile here.
        EXPECT_EQ(CMp4File::createInstance(&m_pFile), MP4ErrNone);
        EXPECT_EQ(m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    }
    ~CReadFile()
    {
        // Closing comes before destroying, and both results are checked, so every test that reads
        // a file back also checks that it closes without an error. Copying is disabled because a
        // second owner would close and destroy the same instance again.
        EXPECT_EQ(m_pFile->Close(), MP4ErrNone);
        EXPECT_EQ(CMp4File::destroyInstance(&m_pFile), MP4ErrNone);
    }
    CReadFile(const CReadFile&) = delete;
    CReadFile& operator=(const CReadFile&) = delete;

    CMp4File* File() { return m_pFile; }
    CMp4FileImpl* Impl() { return static_cast<CMp4FileImpl*>(m_pFile); }

    uint32_t TrackCount()
    {
        uint32_t ui32Count = 0;
        EXPECT_EQ(m_pFile->GetTrackCount(&ui32Count), MP4ErrNone);
        return ui32Count;
    }

    // Any error reads as an empty string, so a test that expects "" accepts a movie without SDP
    // text as well as one whose text cannot be fetched. The buffer is zero-filled, so it holds a
    // terminated string from the start.
    std::string MovieSdp()
    {
        std::vector<char> buffer(4096, 0);
        MP4Err err = m_pFile->GetMovieSdp(buffer.data(), uint32_t(buffer.size()));
        return err == MP4ErrNone ? std::string(buffer.data()) : std::string();
    }

    // The bytes of the movie's "iods" box.
    Bytes IodsBytes()
    {
        CBox* pMovie = nullptr;
        CBox* pIods = nullptr;
        Bytes bytes;
        EXPECT_EQ(Impl()->GetBoxList()->FindBox(Mp4FourCC("moov"), &pMovie, 1), MP4ErrNone);
        EXPECT_EQ(static_cast<CContainerBox*>(pMovie)->FindChild(Mp4FourCC("iods"), &pIods, 1),
                  MP4ErrNone);
        // A missing "iods" box is recorded as a failure above and leaves the result empty, so the
        // caller's comparison fails as well instead of writing through a null pointer.
        if (pIods != nullptr) {
            EXPECT_EQ(WriteBox(pIods, &bytes), MP4ErrNone);
        }
        return bytes;
    }

private:
    CMp4File* m_pFile = nullptr;
};

// What a systems track of a written file holds.
struct SystemsTrack {
    MP4TrackType iType = MP4TrackTypeUnknown;
    uint32_t ui32SampleCount = 0;
    Bytes sample;
    uint64_t ui64DecodeTime = 1;
    uint64_t ui64CompositionTime = 1;
    bool bSync = false;
    uint64_t ui64Duration = 0;
    uint32_t ui32TimeScale = 0;
    Bytes config;
    std::vector<uint32_t> mpod;
};

// Collects everything the tests compare about one track into plain values and gives the track back
// before returning, so no borrowed track is left when the file is closed. Track, sample and
// reference numbers all count from 1.
SystemsTrack ReadSystemsTrack(CMp4File* pFile, uint32_t ui32Number)
{
    SystemsTrack result;
    CMp4Track* pTrack = nullptr;
    EXPECT_EQ(pFile->GetTrack(ui32Number, &pTrack), MP4ErrNone);
    // The failed lookup has been recorded already; the defaults returned here make the caller's
    // comparisons fail too, without touching a null track.
    if (pTrack == nullptr) {
        return result;
    }
    EXPECT_EQ(pTrack->GetMediaType(&result.iType), MP4ErrNone);
    EXPECT_EQ(pTrack->GetSampleCount(&result.ui32SampleCount), MP4ErrNone);
    uint32_t ui32Size = 0;
    // The size is asked for first so that the buffer can be made to fit. The same variable is then
    // passed to ReadSample both as the capacity and as the place for the size read.
    EXPECT_EQ(pTrack->GetSampleSize(1, &ui32Size), MP4ErrNone);
    result.sample.resize(ui32Size);
    EXPECT_EQ(pTrack->ReadSample(1, ui32Size, &ui32Size, result.sample.data()), MP4ErrNone);
    EXPECT_EQ(pTrack->GetSampleDecodeTime(1, &result.ui64DecodeTime), MP4ErrNone);
    EXPECT_EQ(pTrack->GetSampleCompositionTime(1, &result.ui64CompositionTime), MP4ErrNone);
    result.bSync = IsSync(pTrack, 1);
    EXPECT_EQ(pTrack->GetDuration(&result.ui64Duration), MP4ErrNone);
    EXPECT_EQ(pTrack->GetTimeScale(&result.ui32TimeScale), MP4ErrNone);
    uint32_t ui32ConfigSize = 0;
    // A decoder configuration is optional: the scene track has one and the object descriptor track
    // does not. A failure or a size of zero is therefore no test failure and just leaves config
    // empty.
    if (pTrack->GetDecoderConfigSize(1, &ui32ConfigSize) == MP4ErrNone && ui32ConfigSize > 0) {
        result.config.resize(ui32ConfigSize);
        EXPECT_EQ(
            pTrack->GetDecoderConfig(1, ui32ConfigSize, &ui32ConfigSize, result.config.data()),
            MP4ErrNone);
    }
    CBox* pBox = nullptr;
    CTrackBox* pTrackBox = static_cast<CMp4TrackImpl*>(pTrack)->TrackBox();
    // A track without a "tref" box is normal too, as with the scene track, and leaves mpod empty.
    // Once the box is there, each of its lookups must succeed.
    if (pTrackBox->FindChild(Mp4FourCC("tref"), &pBox, 1) == MP4ErrNone) {
        CTrackReferenceBox* pReference = static_cast<CTrackReferenceBox*>(pBox);
        uint32_t ui32Count = 0;
        EXPECT_EQ(pReference->GetReferenceCount(ReferenceKindMpod, &ui32Count), MP4ErrNone);
        // The order is kept because it carries meaning: an ES_ID_Ref index in the object
        // descriptor command is a position in this list, counted from 1, and not a track ID.
        for (uint32_t i = 1; i <= ui32Count; ++i) {
            uint32_t ui32Id = 0;
            EXPECT_EQ(pReference->GetReferencedTrackId(ReferenceKindMpod, i, &ui32Id), MP4ErrNone);
            result.mpod.push_back(ui32Id);
        }
    }
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    return result;
}

// Reads the two values the systems tracks are later compared with. A failed ASSERT leaves only
// this function, so the caller goes on with its own initial values after the failure is recorded.
void TrackTimes(CMp4File* pFile, uint32_t ui32Number, uint64_t* pui64Duration,
                uint32_t* pui32TimeScale)
{
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(pFile->GetTrack(ui32Number, &pTrack), MP4ErrNone);
    EXPECT_EQ(pTrack->GetDuration(pui64Duration), MP4ErrNone);
    EXPECT_EQ(pTrack->GetTimeScale(pui32TimeScale), MP4ErrNone);
    EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
}

// Adds an MPEG-4 video or AAC track with the configuration and a few
// samples to a file being written.
void AddMediaTrack(CMp4File* pFile, MP4TrackType iType, const Bytes& config)
{
    // The steps follow the order in which a track is set up: media type, time scale, codec
    // parameters, then samples. The configuration is passed on as given, which lets the tests use
    // short made-up byte strings as recognizable marks.
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
    ASSERT_EQ(pTrack->SetMediaType(iType), MP4ErrNone);
    uint32_t ui32Step = 0;
    if (iType == MP4TrackTypeVideo) {
        ASSERT_EQ(pTrack->SetTimeScale(1000), MP4ErrNone);
        ASSERT_EQ(pTrack->SetVideoParameters(176, 144, config.data(), uint32_t(config.size()),
                                             MP4CodecMpeg4Visual),
                  MP4ErrNone);
        ui32Step = 100;
    } else {
        ASSERT_EQ(pTrack->SetTimeScale(16000), MP4ErrNone);
        ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, config.data(), uint32_t(config.size()),
                                             MP4CodecMpeg4Audio),
                  MP4ErrNone);
        ui32Step = 1024;
    }
    Bytes sample(300, 0x5A);
    // Ten equal samples, evenly spaced. Video starts at 0, 100 and so on up to 900 in a scale of
    // 1000, a tenth of a second apart; audio steps by 1024 in a scale of 16000, 64 ms apart.
    // Decode and composition times are the same.
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(pTrack->WriteSample(sample.data(), uint32_t(sample.size()), i * ui32Step,
                                      i * ui32Step, 1),
                  MP4ErrNone);
    }
    ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
}

// Adds a hint track for the media track and releases it.
void HintTrack(CMp4File* pFile, uint32_t ui32MediaTrackId)
{
    // No packets are written. Naming the media track and releasing the hint track is enough for
    // Close to treat the file as hinted and append the session lines.
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
    EXPECT_EQ(pHint->AddReferencedTrack(ui32MediaTrackId), MP4ErrNone);
    ASSERT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrNone);
}

// The file's session IOD, read back in its plain form.
CInitialObjectDescriptor* SessionIod(CMp4FileImpl* pImpl, Bytes* pBytes = nullptr)
{
    uint8_t* pIodBytes = nullptr;
    uint32_t ui32Length = 0;
    EXPECT_EQ(pImpl->BuildIsmaIod(&pIodBytes, &ui32Length), MP4ErrNone);
    if (pIodBytes == nullptr) {
        return nullptr;
    }
    if (pBytes != nullptr) {
        pBytes->assign(pIodBytes, pIodBytes + ui32Length);
    }
    CInitialObjectDescriptor* pIod = nullptr;
    EXPECT_EQ(IsmaReadIod(pIodBytes, ui32Length, &pIod), MP4ErrNone);
    // The descriptor is used after this point, so it has to hold its own copies of everything it
    // read from these bytes.
    free(pIodBytes);
    return pIod;
}

// The Base64 text behind a data URL prefix.
std::string AfterPrefix(const std::string& strUrl, const char* pszPrefix)
{
    std::string strPrefix(pszPrefix);
    EXPECT_EQ(strUrl.compare(0, strPrefix.size(), strPrefix), 0) << strUrl;
    // The length check matters because substr throws when its start lies beyond the end. A URL
    // shorter than the prefix yields an empty string after the failed expectation above.
    return strUrl.size() >= strPrefix.size() ? strUrl.substr(strPrefix.size()) : std::string();
}

// ---------------------------------------------------------------------------
// CreateIsmaPresentation

// The fixture's tracks are 1 (MPEG-4 video) and 2 (AAC); the presentation's
// tracks become 3 (object descriptors) and 4 (scene).
TEST(IsmaPresentation, SystemsTracksReferenceTheStreamsPresent)
{
    // One call of CreateIsmaPresentation and what it must leave behind. A track number of 0 leaves
    // that stream out. The mpod list and the command belong together: with audio alone, track 2 is
    // the first entry and its index is 1; with both streams it is the second entry and its index
    // is 2.
    struct Case {
        const char* pszName;
        uint32_t ui32Video;
        uint32_t ui32Audio;
        std::vector<uint32_t> mpod;
        Bytes odCommand;
        const Bytes* pScene;
    };
    const Case kCases[] = {
        {"video", 1, 0, {1}, Cat({{0x01, 0x08}, ReferenceOd(20, 1)}), &kSceneVideo},
        // A number beyond the track count leaves that stream out.
        {"video-audio-beyond", 1, 9, {1}, Cat({{0x01, 0x08}, ReferenceOd(20, 1)}), &kSceneVideo},
        {"audio", 0, 2, {2}, Cat({{0x01, 0x08}, ReferenceOd(10, 1)}), &kSceneAudio},
        {"both",
         1,
         2,
         {1, 2},
         Cat({{0x01, 0x10}, ReferenceOd(20, 1), ReferenceOd(10, 2)}),
         &kSceneBoth},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath;
        uint64_t ui64ReferenceDuration = 0;
        uint32_t ui32ReferenceScale = 0;
        {
            CWrittenCopy copy("mp4v-aac.mp4", std::string("isma-") + c.pszName + ".mp4",
                              MP4FileTypeMp4);
            // The expected times are read from the video track if there is one, otherwise from the
            // audio track, because the systems tracks take their duration and time scale from that
            // stream. They are read before the presentation is added.
            TrackTimes(copy.File(), c.ui32Video != 0 ? 1 : 2, &ui64ReferenceDuration,
                       &ui32ReferenceScale);
            ASSERT_EQ(copy.File()->CreateIsmaPresentation(c.ui32Video, c.ui32Audio), MP4ErrNone);
            ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
            strPath = copy.Path();
        }
        CReadFile file(strPath);
        // Two media tracks and two systems tracks, in each case: a stream left out of the
        // presentation still stays in the file.
        ASSERT_EQ(file.TrackCount(), 4u);

        SystemsTrack od = ReadSystemsTrack(file.File(), 3);
        EXPECT_EQ(od.iType, MP4TrackTypeObjectDescriptor);
        EXPECT_EQ(od.ui32SampleCount, 1u);
        EXPECT_EQ(od.sample, c.odCommand);
        EXPECT_EQ(od.ui64DecodeTime, 0u);
        EXPECT_EQ(od.ui64CompositionTime, 0u);
        EXPECT_TRUE(od.bSync);
        EXPECT_EQ(od.mpod, c.mpod);
        EXPECT_EQ(od.ui64Duration, ui64ReferenceDuration);
        EXPECT_EQ(od.ui32TimeScale, ui32ReferenceScale);
        EXPECT_TRUE(od.config.empty());

        SystemsTrack scene = ReadSystemsTrack(file.File(), 4);
        EXPECT_EQ(scene.iType, MP4TrackTypeSceneDescription);
        EXPECT_EQ(scene.ui32SampleCount, 1u);
        EXPECT_EQ(scene.sample, *c.pScene);
        EXPECT_EQ(scene.ui64DecodeTime, 0u);
        EXPECT_EQ(scene.ui64CompositionTime, 0u);
        EXPECT_TRUE(scene.bSync);
        EXPECT_TRUE(scene.mpod.empty());
        EXPECT_EQ(scene.ui64Duration, ui64ReferenceDuration);
        EXPECT_EQ(scene.ui32TimeScale, ui32ReferenceScale);
        EXPECT_EQ(scene.config, (Bytes{0x00, 0x00, 0x40}));

        // The scene track's ES_ID_Inc comes before the object descriptor
        // track's.
        Bytes iodsPayload = Cat({{0x10, 0x13},
                                 {0x00, 0x4F},  // ID 1, no URL, no inline profiles
                                 {0xFE, 0xFE, 0x0F, 0x03, 0xFE},
                                 {0x0E, 0x04},
                                 Be32(4),
                                 {0x0E, 0x04},
                                 Be32(3)});
        // The payload size 0x13 is 19: two bytes of ID and flags, five profile levels and two
        // ES_ID_Inc of six bytes each. The ID field 0x004F is 1 << 6 with the URL and inline flags
        // clear and the low four bits set.
        EXPECT_EQ(file.IodsBytes(), MakeFullBox("iods", 0, 0, iodsPayload));

        // Without a hint track there is no session text.
        EXPECT_EQ(file.MovieSdp(), "");
    }
}

TEST(IsmaPresentation, NumbersThatNameNoTrackAddNothing)
{
    // Number 3 is the first one past the fixture's two tracks, and 0 stands for no stream. Unlike
    // the case of one valid and one invalid number above, no stream is left here, so the call as a
    // whole fails.
    const uint32_t kPairs[][2] = {{0, 0}, {0, 3}, {3, 0}, {7, 99}};
    for (const auto& pair : kPairs) {
        SCOPED_TRACE(std::to_string(pair[0]) + "," + std::to_string(pair[1]));
        std::string strPath;
        {
            CWrittenCopy copy("mp4v-aac.mp4", "isma-none.mp4", MP4FileTypeMp4);
            // The count is checked in the open file and again after reading it back, so a track
            // that was half added and then dropped from the count could not slip into the written
            // file.
            EXPECT_EQ(copy.File()->CreateIsmaPresentation(pair[0], pair[1]), MP4ErrNotAvailable);
            uint32_t ui32Count = 0;
            EXPECT_EQ(copy.File()->GetTrackCount(&ui32Count), MP4ErrNone);
            EXPECT_EQ(ui32Count, 2u);
            ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
            strPath = copy.Path();
        }
        CReadFile file(strPath);
        EXPECT_EQ(file.TrackCount(), 2u);
        // A plain MP4 initial object descriptor, without ES_ID_Inc.
        EXPECT_EQ(
            file.IodsBytes(),
            MakeFullBox("iods", 0, 0, {0x10, 0x07, 0x00, 0x4F, 0xFE, 0xFE, 0x0F, 0x03, 0xFE}));
    }
}

// A 3GP file has no initial object descriptor to take the references, a file
// being read cannot grow, and a closed file has no tracks: nothing is added.
TEST(IsmaPresentation, RefusedWhereNoTracksCanBeAdded)
{
    {
        CWrittenCopy copy("mp4v-aac.mp4", "isma-refused.3gp", MP4FileType3gp);
        EXPECT_EQ(copy.File()->CreateIsmaPresentation(1, 2), MP4ErrNotAvailable);
        uint32_t ui32Count = 0;
        EXPECT_EQ(copy.File()->GetTrackCount(&ui32Count), MP4ErrNone);
        EXPECT_EQ(ui32Count, 2u);
        EXPECT_EQ(copy.File()->Close(), MP4ErrNone);
        // The second call comes after Close, when the instance still exists but has no file behind
        // it. It must return an error, as it did before.
        EXPECT_EQ(copy.File()->CreateIsmaPresentation(1, 2), MP4ErrNotAvailable);
    }
    CReadFile file(FixturePath("mp4v-aac.mp4"));
    EXPECT_EQ(file.File()->CreateIsmaPresentation(1, 2), MP4ErrNotAvailable);
    EXPECT_EQ(file.TrackCount(), 2u);
}

// ---------------------------------------------------------------------------
// The object descriptor update of the file's streams

TEST(IsmaOdUpdate, ReferenceModeNeedsEveryStreamInTheMpodReference)
{
    CWrittenCopy copy("mp4v-aac.mp4", "isma-odupdate.mp4", MP4FileTypeMp4);
    ASSERT_EQ(copy.File()->CreateIsmaPresentation(1, 0), MP4ErrNone);
    CMp4FileImpl* pImpl = copy.Impl();
    // The audio ID starts at 77, a value no stream gets, so that the later checks can tell an
    // untouched output from one that was written.
    uint32_t ui32VideoId = 0, ui32AudioId = 77;
    uint8_t* pBytes = nullptr;
    uint32_t ui32Length = 0;
    // The arguments are the object descriptor track, the video and audio track numbers, and the
    // mode: 1 refers to streams through the track's mpod list, 0 carries full ES descriptors.
    // Tracks 3 and 4 are the systems tracks just added.
    ASSERT_EQ(
        pImpl->BuildOdUpdateCommand(3, 1, 0, 1, &ui32VideoId, &ui32AudioId, &pBytes, &ui32Length),
        MP4ErrNone);
    EXPECT_EQ(Bytes(pBytes, pBytes + ui32Length), Cat({{0x01, 0x08}, ReferenceOd(20, 1)}));
    EXPECT_EQ(ui32VideoId, 20u);
    EXPECT_EQ(ui32AudioId, 77u) << "written only for a stream present";
    free(pBytes);

    // Track 2 (audio) is not referenced from the object descriptor track.
    pBytes = nullptr;
    // Only track 1 is in the mpod list, so there is no index to write for audio. This is an
    // invalid state, as opposed to the not-available result for no streams or no reference box.
    // The pointer was reset to null so that the check below shows that a failed build hands out no
    // buffer.
    EXPECT_EQ(
        pImpl->BuildOdUpdateCommand(3, 1, 2, 1, &ui32VideoId, &ui32AudioId, &pBytes, &ui32Length),
        MP4ErrInvalidState);
    EXPECT_EQ(pBytes, nullptr);
    EXPECT_EQ(
        pImpl->BuildOdUpdateCommand(3, 0, 0, 1, &ui32VideoId, &ui32AudioId, &pBytes, &ui32Length),
        MP4ErrNotAvailable);
    // The scene track has no track reference box.
    EXPECT_EQ(
        pImpl->BuildOdUpdateCommand(4, 1, 0, 1, &ui32VideoId, &ui32AudioId, &pBytes, &ui32Length),
        MP4ErrNotAvailable);
    EXPECT_EQ(ui32AudioId, 77u);
    // Nothing borrowed stays out: the file still closes.
    EXPECT_EQ(copy.File()->Close(), MP4ErrNone);
}

TEST(IsmaOdUpdate, PlainModeCarriesCopiesOfTheTracksEsDescriptors)
{
    CWrittenCopy copy("mp4v-aac.mp4", "isma-odplain.mp4", MP4FileTypeMp4);
    CMp4FileImpl* pImpl = copy.Impl();
    uint32_t ui32VideoId = 0, ui32AudioId = 0;
    uint8_t* pBytes = nullptr;
    uint32_t ui32Length = 0;
    // Plain mode needs no systems tracks, so the object descriptor track is given as 0 and no
    // presentation has been created in this file.
    ASSERT_EQ(
        pImpl->BuildOdUpdateCommand(0, 1, 2, 0, &ui32VideoId, &ui32AudioId, &pBytes, &ui32Length),
        MP4ErrNone);
    EXPECT_EQ(ui32VideoId, 20u);
    EXPECT_EQ(ui32AudioId, 10u);
    CObjectDescriptorUpdate* pCommand = nullptr;
    ASSERT_EQ(IsmaReadOdUpdate(pBytes, ui32Length, &pCommand), MP4ErrNone);
    free(pBytes);

    // Video comes first, then audio. As the fixture has its video in track 1 and its audio in
    // track 2, the loop counter serves both as the position in the command and as the track
    // number.
    const uint16_t kIds[] = {20, 10};
    for (uint32_t i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        CDescriptor* pDescriptor = nullptr;
        ASSERT_EQ(pCommand->GetDescriptor(i, &pDescriptor), MP4ErrNone);
        // The cast gives null for any other kind of descriptor. Tag 0x01 then marks the plain
        // form, where the file's own object descriptors use 0x11.
        CObjectDescriptor* pObject = dynamic_cast<CObjectDescriptor*>(pDescriptor);
        ASSERT_NE(pObject, nullptr);
        EXPECT_EQ(pObject->m_ui32Tag, 0x01u);
        EXPECT_EQ(pObject->m_ui16ObjectDescriptorId, kIds[i - 1]);
        CEsDescriptor* pCopy = nullptr;
        ASSERT_EQ(pObject->GetEsDescriptor(1, &pCopy), MP4ErrNone);

        // Byte for byte the track's own, SL configuration included.
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(copy.File()->GetTrack(i, &pTrack), MP4ErrNone);
        CEsDescriptor* pOwn = nullptr;
        ASSERT_EQ(static_cast<CMp4TrackImpl*>(pTrack)->GetEsDescriptor(1, &pOwn), MP4ErrNone);
        EXPECT_EQ(DescriptorBytes(pCopy), DescriptorBytes(pOwn));
        EXPECT_NE(pCopy, pOwn);
        ASSERT_EQ(copy.File()->ReleaseTrack(pTrack), MP4ErrNone);
    }
    CDescriptor* pExtra = nullptr;
    // There is no third descriptor: the command holds the two streams and nothing more.
    EXPECT_NE(pCommand->GetDescriptor(3, &pExtra), MP4ErrNone);
    delete pCommand;

    // A number that names no track is the lookup's failure.
    EXPECT_EQ(
        pImpl->BuildOdUpdateCommand(0, 0, 9, 0, &ui32VideoId, &ui32AudioId, &pBytes, &ui32Length),
        MP4ErrNotAvailable);
    EXPECT_EQ(copy.File()->Close(), MP4ErrNone);
}

// ---------------------------------------------------------------------------
// The session IOD and the lines of Close

TEST(IsmaSession, IodListsTheSystemsStreamsWithTheFilesProfileLevels)
{
    CWrittenCopy copy("mp4v-aac.mp4", "isma-session.mp4", MP4FileTypeMp4);
    // Hinting comes first, so the hint tracks become 3 and 4 and the systems tracks 5 and 6. The
    // stream IDs checked below depend on this order.
    copy.Hint(1, 1400);
    copy.Hint(2, 1400);
    ASSERT_EQ(copy.File()->CreateIsmaPresentation(1, 2), MP4ErrNone);
    CMp4FileImpl* pImpl = copy.Impl();

    CBox* pMovie = nullptr;
    ASSERT_EQ(pImpl->GetBoxList()->FindBox(Mp4FourCC("moov"), &pMovie, 1), MP4ErrNone);
    Bytes movieBefore;
    // Serializes the whole movie box, so the comparison after the IOD is built notices a change in
    // any track or header and not only in the boxes this test knows about.
    ASSERT_EQ(WriteBox(pMovie, &movieBefore), MP4ErrNone);

    Bytes iodBytes;
    CInitialObjectDescriptor* pIod = SessionIod(pImpl, &iodBytes);
    ASSERT_NE(pIod, nullptr);
    // The session IOD has tag 0x02 and ID 0, whereas the one stored in the file has tag 0x10 and
    // ID 1. Only the profile levels are carried over.
    EXPECT_EQ(pIod->m_ui32Tag, 0x02u);
    EXPECT_EQ(pIod->m_ui16ObjectDescriptorId, 0u);
    EXPECT_EQ(pIod->m_bUrlFlag, 0u);
    EXPECT_EQ(pIod->m_bIncludeInlineProfileLevelFlag, 0u);
    // Those of the file's own initial object descriptor.
    EXPECT_EQ(pIod->m_ui8OdProfileLevel, 0xFE);
    EXPECT_EQ(pIod->m_ui8SceneProfileLevel, 0xFE);
    EXPECT_EQ(pIod->m_ui8AudioProfileLevel, 0x0F);
    EXPECT_EQ(pIod->m_ui8VisualProfileLevel, 0x03);
    EXPECT_EQ(pIod->m_ui8GraphicsProfileLevel, 0xFE);

    // First the object descriptor stream (track 5), then the scene (track 6).
    CEsDescriptor* pOdStream = nullptr;
    CEsDescriptor* pSceneStream = nullptr;
    // The order is the reverse of the file's own initial object descriptor, which names the scene
    // track first. Each stream's ES ID is the number of its systems track.
    ASSERT_EQ(pIod->GetEsDescriptor(1, &pOdStream), MP4ErrNone);
    ASSERT_EQ(pIod->GetEsDescriptor(2, &pSceneStream), MP4ErrNone);
    CEsDescriptor* pThird = nullptr;
    EXPECT_NE(pIod->GetEsDescriptor(3, &pThird), MP4ErrNone);
    uint8_t ui8Object = 0, ui8Stream = 0;
    // Object type 0x02 is shared by both systems streams; the stream type tells them apart, 0x01
    // for object descriptors and 0x03 for the scene.
    ASSERT_EQ(pOdStream->GetStreamTypes(&ui8Object, &ui8Stream), MP4ErrNone);
    EXPECT_EQ(ui8Object, 0x02);
    EXPECT_EQ(ui8Stream, 0x01);
    EXPECT_EQ(pOdStream->m_ui16EsId, 5u);
    ASSERT_EQ(pSceneStream->GetStreamTypes(&ui8Object, &ui8Stream), MP4ErrNone);
    EXPECT_EQ(ui8Object, 0x02);
    EXPECT_EQ(ui8Stream, 0x03);
    EXPECT_EQ(pSceneStream->m_ui16EsId, 6u);
    for (CEsDescriptor* pEs : {pOdStream, pSceneStream}) {
        ASSERT_NE(pEs->m_pSlConfig, nullptr);
        EXPECT_EQ(pEs->m_pSlConfig->m_ui8Predefined, 1);
    }
    const char* pszUrl = nullptr;
    ASSERT_EQ(pSceneStream->GetUrl(&pszUrl), MP4ErrNone);
    EXPECT_EQ(Str(pszUrl), Str(kIsmaSceneUrlPrefix) + Base64Text(kSceneBoth));

    // The OD access unit describes both media streams in plain form.
    ASSERT_EQ(pOdStream->GetUrl(&pszUrl), MP4ErrNone);
    Bytes odUnit = Base64Bytes(AfterPrefix(Str(pszUrl), kIsmaOdUrlPrefix));
    uint32_t ui32VideoId = 0, ui32AudioId = 0;
    uint8_t* pExpected = nullptr;
    uint32_t ui32ExpectedLength = 0;
    // The stored object descriptor sample refers to tracks by index, which means nothing outside
    // the file. The URL must therefore carry the plain form, built here independently for the same
    // two tracks.
    ASSERT_EQ(pImpl->BuildOdUpdateCommand(0, 1, 2, 0, &ui32VideoId, &ui32AudioId, &pExpected,
                                          &ui32ExpectedLength),
              MP4ErrNone);
    EXPECT_EQ(odUnit, Bytes(pExpected, pExpected + ui32ExpectedLength));
    free(pExpected);
    delete pIod;

    // Building it changed nothing in the file.
    Bytes movieAfter;
    ASSERT_EQ(WriteBox(pMovie, &movieAfter), MP4ErrNone);
    EXPECT_EQ(movieAfter, movieBefore);

    // Close appends exactly these lines to the movie SDP.
    ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
    CReadFile file(copy.Path());
    // The comparison is for the whole text. It also shows that Close builds the same IOD bytes as
    // the earlier call did, since nothing changed in between.
    EXPECT_EQ(file.MovieSdp(),
              "a=isma-compliance:1,1.0,1\r\na=mpeg4-iod: \"data:application/mpeg4-iod;base64," +
                  Base64Text(iodBytes) + "\"\r\n");
}

// The session describes the tracks that the object descriptor track names,
// wherever they are in the file.
TEST(IsmaSession, DescribesTheReferencedTracksNotTheFirstOnes)
{
    // The four configurations all differ, so the decoded session shows which tracks it was built
    // from. Taking the first video and audio track of the file would give the wrong pair.
    const Bytes kVideoFirst = {0x00, 0x00, 0x01, 0xB0, 0x01};
    const Bytes kAudioFirst = {0x12, 0x10};
    const Bytes kVideoSecond = {0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0xB5};
    const Bytes kAudioSecond = {0x14, 0x08};
    std::string strPath = TempPath("isma-referenced.mp4");
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileTypeMp4), MP4ErrNone);
    AddMediaTrack(pFile, MP4TrackTypeVideo, kVideoFirst);
    AddMediaTrack(pFile, MP4TrackTypeAudio, kAudioFirst);
    AddMediaTrack(pFile, MP4TrackTypeVideo, kVideoSecond);
    AddMediaTrack(pFile, MP4TrackTypeAudio, kAudioSecond);
    // One hinted track is enough for the session lines. The hint track becomes number 5, which
    // puts the systems tracks at 6 and 7.
    HintTrack(pFile, 3);
    ASSERT_EQ(pFile->CreateIsmaPresentation(3, 4), MP4ErrNone);

    Bytes iodBytes;
    // Only the bytes are wanted here. Deleting the result at once is fine even if it is null.
    delete SessionIod(static_cast<CMp4FileImpl*>(pFile), &iodBytes);
    std::string strIod = Base64Text(iodBytes);
    uint32_t ui32Count = 0;
    MP4TrackType* pTypes = nullptr;
    uint32_t* pSizes = nullptr;
    char** ppConfigs = nullptr;
    // Keeps whatever the decoder prints out of the test's output. The result is stored and
    // asserted only after the capture has ended, because an early return from ASSERT would leave
    // standard output captured for the tests that follow.
    testing::internal::CaptureStdout();
    MP4Err err = CMp4File::decodeIsmaIod(strIod.c_str(), uint32_t(strIod.size()), &ui32Count,
                                         &pTypes, &pSizes, &ppConfigs);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(err, MP4ErrNone);
    ASSERT_EQ(ui32Count, 2u);
    EXPECT_EQ(pTypes[0], MP4TrackTypeVideo);
    // A configuration may contain zero bytes, as this one does from its first byte on, so its
    // length has to come from the size array and not from a terminator.
    EXPECT_EQ(Bytes(ppConfigs[0], ppConfigs[0] + pSizes[0]), kVideoSecond);
    EXPECT_EQ(pTypes[1], MP4TrackTypeAudio);
    EXPECT_EQ(Bytes(ppConfigs[1], ppConfigs[1] + pSizes[1]), kAudioSecond);
    // Each configuration is released before the array that holds the pointers to them. These
    // buffers go back through MP4FreeBuffer, not free.
    for (uint32_t i = 0; i < ui32Count; ++i) {
        MP4FreeBuffer(ppConfigs[i]);
    }
    MP4FreeBuffer(ppConfigs);
    MP4FreeBuffer(pSizes);
    MP4FreeBuffer(pTypes);

    ASSERT_EQ(pFile->Close(), MP4ErrNone);
    ASSERT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    CReadFile file(strPath);
    EXPECT_NE(file.MovieSdp().find(strIod), std::string::npos);
}

// Until the systems tracks are there, a hinted MP4 file cannot close; it
// stays open and unharmed, and closes once they are added.
TEST(IsmaSession, HintedFileWithoutSystemsTracksClosesOnceTheyAreAdded)
{
    CWrittenCopy copy("mp4v-aac.mp4", "isma-late.mp4", MP4FileTypeMp4);
    EXPECT_EQ(copy.Hint(1, 1400), 3u);
    EXPECT_EQ(copy.File()->Close(), MP4ErrNoSystemsTracks);
    // The second attempt shows that the first one changed nothing: it fails with the same error,
    // and the file still counts as open.
    EXPECT_EQ(copy.File()->Close(), MP4ErrNoSystemsTracks);
    uint32_t bOpen = 0;
    EXPECT_EQ(copy.File()->IsOpen(&bOpen), MP4ErrNone);
    EXPECT_EQ(bOpen, 1u);

    ASSERT_EQ(copy.File()->CreateIsmaPresentation(1, 2), MP4ErrNone);
    ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
    CReadFile file(copy.Path());
    // Two media tracks, one hint track and the two systems tracks.
    EXPECT_EQ(file.TrackCount(), 5u);
    std::string strSdp = file.MovieSdp();
    EXPECT_EQ(strSdp.find("a=isma-compliance:1,1.0,1\r\n"), 0u) << strSdp;
    // The line was found at position 0, so searching from position 1 finds only a repetition. The
    // two failed attempts to close must not have left lines of their own behind.
    EXPECT_EQ(strSdp.find("a=isma-compliance", 1), std::string::npos) << "appended once";
    // The hint track's packets still point at the right media bytes.
    EXPECT_FALSE(hinttest::ReadHintTrack(copy.Path(), 3).empty());
}

// ISMA describes MPEG-4 visual and AAC: a movie with H.264 or HEVC video
// gets no presentation, not even of its AAC, and its hinted file closes
// without the systems layer.
TEST(IsmaSession, H264OrHevcVideoMeansNoSystemsLayer)
{
    for (const char* pszFixture : {"avc-bframes.mp4", "gst-avc-aac.mp4"}) {
        SCOPED_TRACE(pszFixture);
        CWrittenCopy copy(pszFixture, std::string("isma-nal-") + pszFixture, MP4FileTypeMp4);
        EXPECT_EQ(copy.Hint(1, 1400), 3u);
        EXPECT_EQ(copy.Hint(2, 1400), 4u);
        // Audio alone is refused although the track is AAC, because the movie's video decides. The
        // second call asks for both streams and fails in the same way.
        EXPECT_EQ(copy.File()->CreateIsmaPresentation(0, 2), MP4ErrNotAvailable);
        EXPECT_EQ(copy.File()->CreateIsmaPresentation(1, 2), MP4ErrNotAvailable);
        // The MPEG-4 visual file of the test before cannot close in this state; here no systems
        // tracks can be made, so Close does not insist on them.
        ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
        CReadFile file(copy.Path());
        EXPECT_EQ(file.TrackCount(), 4u) << "no systems tracks";
        EXPECT_EQ(file.MovieSdp().find("a=mpeg4-iod"), std::string::npos);
        EXPECT_EQ(file.MovieSdp().find("a=isma-compliance"), std::string::npos);
    }
}

TEST(IsmaSession, NoSystemsTracksWithoutBothOfThem)
{
    std::string strPath = TempPath("isma-nosystems.mp4");
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileTypeMp4), MP4ErrNone);
    CMp4FileImpl* pImpl = static_cast<CMp4FileImpl*>(pFile);
    uint8_t* pBytes = nullptr;
    uint32_t ui32Length = 0;
    // The build is tried in three states: no tracks at all, a media track only, and a media track
    // with an object descriptor track. The error is the same each time and the output pointer
    // stays null.
    EXPECT_EQ(pImpl->BuildIsmaIod(&pBytes, &ui32Length), MP4ErrNoSystemsTracks);
    AddMediaTrack(pFile, MP4TrackTypeVideo, {0x00, 0x00, 0x01, 0xB0, 0x01});
    EXPECT_EQ(pImpl->BuildIsmaIod(&pBytes, &ui32Length), MP4ErrNoSystemsTracks);

    // An object descriptor track alone is not enough.
    CMp4Track* pTrack = nullptr;
    ASSERT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
    ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeObjectDescriptor), MP4ErrNone);
    ASSERT_EQ(pTrack->SetTimeScale(1000), MP4ErrNone);
    ASSERT_EQ(static_cast<CMp4TrackImpl*>(pTrack)->SetSystemsEntry(), MP4ErrNone);
    // An object descriptor update of size 0, the smallest command that gives the track a sample.
    const uint8_t aui8Sample[] = {0x01, 0x00};
    ASSERT_EQ(pTrack->WriteSample(aui8Sample, 2, 0, 0, 1), MP4ErrNone);
    ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    EXPECT_EQ(pImpl->BuildIsmaIod(&pBytes, &ui32Length), MP4ErrNoSystemsTracks);
    EXPECT_EQ(pBytes, nullptr);
    // Without a hint track Close asks for no systems tracks, so the incomplete pair is no
    // obstacle.
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

// The URL length of an ES descriptor is one byte: an OD access unit whose
// data URL needs more is refused, never cut.
TEST(IsmaSession, OdDataUrlBeyond255CharactersIsRefused)
{
    const size_t kPrefix = strlen(kIsmaOdUrlPrefix);
    // Records which branch each size took. The branch follows from a computed length, so if the
    // prefix or the descriptors changed in size, both rounds could end up on one side; the check
    // after the loop would then fail instead of letting one branch go untested.
    std::vector<bool> fits;
    for (uint32_t ui32ConfigSize : {127u, 128u}) {
        SCOPED_TRACE(ui32ConfigSize);
        std::string strPath = TempPath("isma-long-url.mp4");
        CMp4File* pFile = nullptr;
        ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
        ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileTypeMp4), MP4ErrNone);
        Bytes config(ui32ConfigSize, 0x33);
        AddMediaTrack(pFile, MP4TrackTypeVideo, config);
        CMp4FileImpl* pImpl = static_cast<CMp4FileImpl*>(pFile);

        uint32_t ui32VideoId = 0, ui32AudioId = 0;
        uint8_t* pCommand = nullptr;
        uint32_t ui32CommandLength = 0;
        // Plain mode, since that is the form the URL carries. Only the length is needed, so the
        // bytes are freed right away.
        ASSERT_EQ(pImpl->BuildOdUpdateCommand(0, 1, 0, 0, &ui32VideoId, &ui32AudioId, &pCommand,
                                              &ui32CommandLength),
                  MP4ErrNone);
        free(pCommand);
        // Base64 turns each started group of three bytes into four characters: 3 bytes give 5 / 3
        // * 4 = 4, and 4 bytes give 6 / 3 * 4 = 8. The integer division has to come before the
        // multiplication.
        size_t urlLength = kPrefix + (ui32CommandLength + 2) / 3 * 4;
        fits.push_back(urlLength <= 255);

        if (urlLength <= 255) {
            ASSERT_EQ(pFile->CreateIsmaPresentation(1, 0), MP4ErrNone);
            CInitialObjectDescriptor* pRead = SessionIod(pImpl);
            ASSERT_NE(pRead, nullptr);
            CEsDescriptor* pOdStream = nullptr;
            ASSERT_EQ(pRead->GetEsDescriptor(1, &pOdStream), MP4ErrNone);
            // The stored length equals the computed one, so the URL was neither cut nor wrapped
            // around in its one-byte field.
            EXPECT_EQ(pOdStream->m_ui8UrlLength, urlLength);
            delete pRead;
        } else {
            // What Close could not build is refused up front, with nothing
            // added; the hinted file then closes without the ISMA layer.
            EXPECT_EQ(pFile->CreateIsmaPresentation(1, 0), MP4ErrInvalidParameter);
            uint32_t ui32Tracks = 0;
            EXPECT_EQ(pFile->GetTrackCount(&ui32Tracks), MP4ErrNone);
            // The media track is still the only one: the refusal comes before either systems track
            // is added.
            EXPECT_EQ(ui32Tracks, 1u);
            HintTrack(pFile, 1);
            EXPECT_EQ(pFile->Close(), MP4ErrNone);
        }
        EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    }
    // The two sizes lie on either side of the limit.
    EXPECT_EQ(fits, (std::vector<bool>{true, false}));
}

}  // namespace
