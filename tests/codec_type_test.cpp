// The codec of a track comes from its sample entry and, for "mp4a" and
// "mp4v", from the object type of the ES descriptor: MP3 in "mp4a" is not
// AAC, MPEG-2 video in "mp4v" is not MPEG-4 visual.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "interface/mp4kit.h"

namespace {

std::vector<MP4CodecType> Codecs(const std::string& strPath, std::vector<MP4Err>* pResults)
{
    std::vector<MP4CodecType> codecs;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    uint32_t ui32Count = 0;
    EXPECT_EQ(pFile->GetTrackCount(&ui32Count), MP4ErrNone);
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        CMp4Track* pTrack = nullptr;
        EXPECT_EQ(pFile->GetTrack(i, &pTrack), MP4ErrNone);
        MP4CodecType iCodec = MP4CodecMpeg4Systems;
        pResults->push_back(pTrack->GetCodecType(&iCodec));
        codecs.push_back(iCodec);
        EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
    }
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return codecs;
}

TEST(CodecType, ObjectTypeTellsMpeg12FromMpeg4)
{
    struct Case {
        const char* pszFixture;
        std::vector<MP4CodecType> codecs;
    };
    const Case kCases[] = {
        {"mp3.mp4", {MP4CodecMpeg12Audio}},
        {"mpeg2-mp2.mp4", {MP4CodecMpeg12Video, MP4CodecMpeg12Audio}},
        {"mpeg1-mp3.mp4", {MP4CodecMpeg12Video, MP4CodecMpeg12Audio}},
        {"mp4v-aac.mp4", {MP4CodecMpeg4Visual, MP4CodecMpeg4Audio}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszFixture);
        std::vector<MP4Err> results;
        EXPECT_EQ(Codecs(FixturePath(c.pszFixture), &results), c.codecs);
        EXPECT_EQ(results, std::vector<MP4Err>(c.codecs.size(), MP4ErrNone));
    }
}

// The decoder configuration descriptor of mp3.mp4 with its object type
// changed: AC-3 (0xA5) is a codec the library does not model; "none
// specified" (0xFF) leaves the entry's code to decide.
TEST(CodecType, OtherObjectTypesInMp4aAreNotAac)
{
    const Bytes original = ReadFileBytes(FixturePath("mp3.mp4"));
    // Tag 0x04, the size 13 in four bytes as FFmpeg writes it, object type
    // 0x6B, stream type 5 (audio) with the reserved bit.
    const Bytes kDescriptor = {0x04, 0x80, 0x80, 0x80, 0x0D, 0x6B, 0x15};
    auto at = std::search(original.begin(), original.end(), kDescriptor.begin(), kDescriptor.end());
    ASSERT_NE(at, original.end());
    const size_t offset = size_t(at - original.begin()) + 5;
    struct Case {
        uint8_t ui8Object;
        MP4CodecType iCodec;
        MP4Err err;
    };
    for (const Case& c :
         {Case{0xA5, MP4CodecUnknown, MP4ErrNotAvailable},
          Case{0x69, MP4CodecMpeg12Audio, MP4ErrNone}, Case{0x67, MP4CodecMpeg4Audio, MP4ErrNone},
          Case{0xFF, MP4CodecMpeg4Audio, MP4ErrNone}}) {
        SCOPED_TRACE(int(c.ui8Object));
        Bytes patched = original;
        patched[offset] = c.ui8Object;
        const std::string strPath = TempPath("object-type.mp4");
        WriteFileBytes(strPath, patched);
        std::vector<MP4Err> results;
        EXPECT_EQ(Codecs(strPath, &results), std::vector<MP4CodecType>{c.iCodec});
        EXPECT_EQ(results, std::vector<MP4Err>{c.err});
    }
}

}  // namespace
