// The RTP hint track object through the public interface: a new hint track's
// boxes and settings, the references it accepts, the file object's hint track
// operations, reading hint tracks back (ours and FFmpeg's), the sample dump,
// and the hinted files as ffprobe sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HintTestSupport.h"
#include "TestSupport.h"
#include "boxes/MediaInfoBoxes.h"
#include "boxes/TrackBoxes.h"
#include "file/Mp4FileImpl.h"
#include "hint/HintBoxes.h"
#include "hint/RtpHintTrackImpl.h"
#include "interface/mp4kit.h"

using hinttest::CWrittenCopy;

namespace {

// Reaches the implementation behind the public pointer, so tests can look at its track boxes and
// RTP sample entry. The cast has no run-time check, so pass a non-null pointer that the file
// object handed out.
CMp4RtpHintTrackImpl* Impl(CMp4RtpHintTrack* pHint)
{
    return static_cast<CMp4RtpHintTrackImpl*>(pHint);
}

// A file of the fixture's tracks read back, closed and destroyed with the
// object.
class CReadFile {
public:
    // A constructor cannot use the ASSERT macros, as they return on failure. A failed open is
    // therefore recorded as a test failure while the object still comes to exist and the test runs
    // on.
    explicit CReadFile(const std::string& strPath)
    {
        EXPECT_EQ(CMp4File::createInstance(&m_pFile), MP4ErrNone);
        EXPECT_EQ(m_pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    }
    // Close is expected to succeed, so a test releases the hint tracks it took before this object
    // goes out of scope. Declare it in an inner block when the file has to be closed before the
    // test ends.
    ~CReadFile()
    {
        EXPECT_EQ(m_pFile->Close(), MP4ErrNone);
        EXPECT_EQ(CMp4File::destroyInstance(&m_pFile), MP4ErrNone);
    }
    // A copy would hold the same file pointer, and both destructors would then close and destroy
    // it.
    CReadFile(const CReadFile&) = delete;
    CReadFile& operator=(const CReadFile&) = delete;
    CMp4File* operator->() { return m_pFile; }

private:
    CMp4File* m_pFile = nullptr;
};

// The media copies of mp4v-aac.mp4 with a hint track for each: video hinted
// by track 3 (payload type 96), audio by track 4 (97).
std::string WriteHintedCopy(const std::string& strName, uint16_t ui16MaxPacketSize = 1500)
{
    CWrittenCopy copy("mp4v-aac.mp4", strName, MP4FileType3gp);
    // The fixture brings tracks 1 and 2, so the hint tracks become 3 and 4 in the order they are
    // made. Tests that open the copy rely on these IDs. The checks are EXPECT because ASSERT does
    // not compile in a function that returns a value.
    EXPECT_EQ(copy.Hint(1, ui16MaxPacketSize), 3u);
    EXPECT_EQ(copy.Hint(2, ui16MaxPacketSize), 4u);
    // Closed before the path goes out, so callers open a finished file.
    EXPECT_EQ(copy.File()->Close(), MP4ErrNone);
    return copy.Path();
}

// ---------------------------------------------------------------------------
// A new hint track

TEST(NewHintTrack, HasHintHandlerEmptyReferenceAndRtpEntryWithZeroTimeOffset)
{
    CWrittenCopy copy("mp4v-aac.mp4", "hint-new.3gp", MP4FileType3gp);
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(copy.File()->AddHintTrack(&pHint), MP4ErrNone);
    uint32_t ui32Id = 0;
    EXPECT_EQ(pHint->GetTrackId(&ui32Id), MP4ErrNone);
    EXPECT_EQ(ui32Id, 3u);
    uint32_t ui32Count = 0;
    EXPECT_EQ(copy.File()->GetTrackCount(&ui32Count), MP4ErrNone);
    EXPECT_EQ(ui32Count, 3u);

    // The public interface does not show the boxes, so the test goes through the track object. The
    // handler sits in the media box and the references in the track box, and each cast to a box
    // class relies on the four-character code just searched for.
    CMp4TrackImpl* pTrack = Impl(pHint)->Track();
    CBox* pBox = nullptr;
    ASSERT_EQ(pTrack->MediaBox()->FindChild(Mp4FourCC("hdlr"), &pBox, 1), MP4ErrNone);
    uint32_t ui32Handler = 0;
    EXPECT_EQ(static_cast<CHandlerBox*>(pBox)->GetHandlerType(&ui32Handler), MP4ErrNone);
    EXPECT_EQ(ui32Handler, Mp4FourCC("hint"));
    ASSERT_EQ(pTrack->TrackBox()->FindChild(Mp4FourCC("tref"), &pBox, 1), MP4ErrNone);
    // Starts at 7, so a call that succeeds without writing its result cannot pass for a count of
    // 0. The time stamp offset below starts at 7 for the same reason.
    uint32_t ui32References = 7;
    EXPECT_EQ(static_cast<CTrackReferenceBox*>(pBox)->GetReferenceCount(ReferenceKindHint,
                                                                        &ui32References),
              MP4ErrNone);
    EXPECT_EQ(ui32References, 0u);

    CRtpHintSampleEntry* pEntry = Impl(pHint)->RtpEntry();
    ASSERT_NE(pEntry, nullptr);
    uint32_t ui32Max = 0;
    EXPECT_EQ(pEntry->GetMaxPacketSize(&ui32Max), MP4ErrNone);
    EXPECT_EQ(ui32Max, 500u);
    int32_t i32Offset = 7;
    EXPECT_EQ(pHint->GetTimeStampOffset(&i32Offset), MP4ErrNone);
    EXPECT_EQ(i32Offset, 0);
    // The two offsets differ on a new track: the time stamp offset already reads 0, while the
    // sequence number offset has no value yet. After finishing, both can be read, as
    // ClientOffsetsSurviveFinishing shows.
    EXPECT_EQ(pHint->GetSequenceNumberOffset(&i32Offset), MP4ErrNotAvailable);
    uint32_t ui32Scale = 0;
    // A new hint track has no time scale of its own to report until one is set. Once set, the
    // value must also be what the underlying track reports, so the two cannot drift apart.
    EXPECT_EQ(pHint->GetTimeScale(&ui32Scale), MP4ErrNotAvailable);
    EXPECT_EQ(pHint->SetTimeScale(1000), MP4ErrNone);
    EXPECT_EQ(pHint->GetTimeScale(&ui32Scale), MP4ErrNone);
    EXPECT_EQ(ui32Scale, 1000u);
    EXPECT_EQ(pTrack->GetTimeScale(&ui32Scale), MP4ErrNone);
    EXPECT_EQ(ui32Scale, 1000u);

    // The reserved slots answer as they always have.
    EXPECT_EQ(pHint->Reserved1(0), MP4ErrNotAvailable);
    EXPECT_EQ(pHint->Reserved2(0, 0), MP4ErrNotAvailable);
    EXPECT_EQ(pHint->Reserved4(0, 0), MP4ErrNone);
    EXPECT_EQ(pHint->Reserved5(0, 0, 0, 0), MP4ErrNone);

    // Nothing to announce before the track is finished.
    char acSdp[64];
    EXPECT_EQ(pHint->GetSdp(acSdp, sizeof(acSdp)), MP4ErrNotAvailable);
    // A null buffer is a parameter fault even though there is no description to give, so the
    // argument check must come before the state check.
    EXPECT_EQ(pHint->GetSdp(nullptr, 100), MP4ErrInvalidParameter);
    EXPECT_EQ(copy.File()->ReleaseHintTrack(pHint), MP4ErrNone);
}

TEST(NewHintTrack, MaxPacketSizeMustLeaveRoomForMediaBytes)
{
    CWrittenCopy copy("mp4v-aac.mp4", "hint-max.3gp", MP4FileType3gp);
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(copy.File()->AddHintTrack(&pHint), MP4ErrNone);
    uint32_t ui32Max = 0;
    // The 4 bytes of an AU header section would leave nothing for the data.
    for (uint16_t ui16Refused : {0, 1, 4}) {
        // A refused size must leave the earlier value in place, here the default of 500 for all
        // three sizes.
        EXPECT_EQ(pHint->SetMaxPacketSize(ui16Refused), MP4ErrInvalidParameter);
        EXPECT_EQ(Impl(pHint)->RtpEntry()->GetMaxPacketSize(&ui32Max), MP4ErrNone);
        EXPECT_EQ(ui32Max, 500u);
    }
    // 5 is the smallest size taken: 4 bytes of AU header section and 1 byte of data. 65535 is the
    // largest value the 16-bit parameter can hold.
    for (uint16_t ui16Accepted : {5, 1400, 65535}) {
        EXPECT_EQ(pHint->SetMaxPacketSize(ui16Accepted), MP4ErrNone);
        EXPECT_EQ(Impl(pHint)->RtpEntry()->GetMaxPacketSize(&ui32Max), MP4ErrNone);
        EXPECT_EQ(ui32Max, ui16Accepted);
    }
    EXPECT_EQ(copy.File()->ReleaseHintTrack(pHint), MP4ErrNone);
}

// A hint track covers one audio or video track, never itself, another hint
// track or a track the file does not have.
TEST(NewHintTrack, ReferencesExactlyOneMediaTrackOfTheFile)
{
    CWrittenCopy copy("mp4v-aac.mp4", "hint-refs.3gp", MP4FileType3gp);
    CMp4RtpHintTrack* pFirst = nullptr;
    ASSERT_EQ(copy.File()->AddHintTrack(&pFirst), MP4ErrNone);
    CMp4RtpHintTrack* pSecond = nullptr;
    // Both hint tracks exist before any reference is tried. With the fixture's tracks 1 and 2 they
    // have IDs 3 and 4, which makes 3 the first track itself, 4 another hint track and 5 the first
    // ID not in use.
    ASSERT_EQ(copy.File()->AddHintTrack(&pSecond), MP4ErrNone);
    EXPECT_EQ(pFirst->AddReferencedTrack(0), MP4ErrInvalidParameter);
    EXPECT_EQ(pFirst->AddReferencedTrack(3), MP4ErrInvalidParameter);  // itself
    EXPECT_EQ(pFirst->AddReferencedTrack(4), MP4ErrInvalidParameter);  // a hint track
    EXPECT_EQ(pFirst->AddReferencedTrack(5), MP4ErrInvalidParameter);  // no such track
    EXPECT_EQ(pFirst->AddReferencedTrack(0xFFFFFFFF), MP4ErrInvalidParameter);
    // The refusals above must not use up the single reference, so a valid media track is still
    // accepted after five of them. From here on any further reference fails, even to the same
    // track.
    EXPECT_EQ(pFirst->AddReferencedTrack(2), MP4ErrNone);
    EXPECT_EQ(pFirst->AddReferencedTrack(1), MP4ErrInvalidParameter);  // a second one
    EXPECT_EQ(pFirst->AddReferencedTrack(2), MP4ErrInvalidParameter);
    CBox* pBox = nullptr;
    ASSERT_EQ(Impl(pFirst)->Track()->TrackBox()->FindChild(Mp4FourCC("tref"), &pBox, 1),
              MP4ErrNone);
    uint32_t ui32References = 0, ui32Id = 0;
    auto* pReference = static_cast<CTrackReferenceBox*>(pBox);
    // Reads the box itself to prove that the two refused calls after the accepted one neither
    // added an entry nor replaced track 2.
    EXPECT_EQ(pReference->GetReferenceCount(ReferenceKindHint, &ui32References), MP4ErrNone);
    EXPECT_EQ(ui32References, 1u);
    EXPECT_EQ(pReference->GetReferencedTrackId(ReferenceKindHint, 1, &ui32Id), MP4ErrNone);
    EXPECT_EQ(ui32Id, 2u);
    EXPECT_EQ(copy.File()->ReleaseHintTrack(pFirst), MP4ErrNone);
    // This one never got a reference, and the file must close all the same.
    EXPECT_EQ(copy.File()->ReleaseHintTrack(pSecond), MP4ErrNone);
    EXPECT_EQ(copy.File()->Close(), MP4ErrNone);
}

// Offsets the client sets are what the finished track keeps; the ones it
// leaves alone are written as 0.
TEST(NewHintTrack, ClientOffsetsSurviveFinishing)
{
    std::string strPath;
    {
        CWrittenCopy copy("mp4v-aac.mp4", "hint-offsets.3gp", MP4FileType3gp);
        // Three hint tracks for the same media track, told apart by the loop index: the first sets
        // no offset, the second a time stamp offset and the third a sequence number offset. They
        // become tracks 3, 4 and 5.
        for (int i = 0; i < 3; ++i) {
            CMp4RtpHintTrack* pHint = nullptr;
            ASSERT_EQ(copy.File()->AddHintTrack(&pHint), MP4ErrNone);
            ASSERT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
            if (i == 1) {
                ASSERT_EQ(pHint->SetTimeStampOffset(123456), MP4ErrNone);
            }
            if (i == 2) {
                ASSERT_EQ(pHint->SetSequenceNumberOffset(-42), MP4ErrNone);
            }
            ASSERT_EQ(copy.File()->ReleaseHintTrack(pHint), MP4ErrNone);
        }
        ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
        // The path is copied out because the writing object ends with this block, before the file
        // is opened again for reading.
        strPath = copy.Path();
    }
    CReadFile file(strPath);
    // Index i belongs to track 3 + i. Each track that set one offset must read 0 for the other, so
    // a value that leaked between tracks or between the two fields would show.
    const int32_t ai32Time[] = {0, 123456, 0};
    const int32_t ai32Sequence[] = {0, 0, -42};
    for (uint32_t i = 0; i < 3; ++i) {
        CMp4RtpHintTrack* pHint = nullptr;
        ASSERT_EQ(file->GetHintTrack(3 + i, &pHint), MP4ErrNone);
        // Starts at 1, a value expected of none of the tracks, so the first 0 has to come from the
        // call.
        int32_t i32Value = 1;
        EXPECT_EQ(pHint->GetTimeStampOffset(&i32Value), MP4ErrNone);
        EXPECT_EQ(i32Value, ai32Time[i]);
        EXPECT_EQ(pHint->GetSequenceNumberOffset(&i32Value), MP4ErrNone);
        EXPECT_EQ(i32Value, ai32Sequence[i]);
        EXPECT_EQ(file->ReleaseHintTrack(pHint), MP4ErrNone);
    }
}

// ---------------------------------------------------------------------------
// The file object's hint track operations

TEST(FileHintTracks, OperationsRefuseWhatTheModeOrIndexRuleOut)
{
    CMp4File* pFile = nullptr;
    ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    // A non-null value on purpose, and never dereferenced: the failing call below must set the
    // pointer to null, which could not be seen if it started as null.
    CMp4RtpHintTrack* pHint = reinterpret_cast<CMp4RtpHintTrack*>(pFile);
    EXPECT_EQ(pFile->GetHintTrack(1, &pHint), MP4ErrNotAvailable);
    EXPECT_EQ(pHint, nullptr);
    EXPECT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNotAvailable);
    // Null arguments are parameter faults even while no file is open, where a well-formed call
    // gives MP4ErrNotAvailable. Arguments are thus judged before the state of the file.
    EXPECT_EQ(pFile->ReleaseHintTrack(nullptr), MP4ErrInvalidParameter);
    EXPECT_EQ(pFile->GetHintTrack(1, nullptr), MP4ErrInvalidParameter);
    EXPECT_EQ(pFile->AddHintTrack(nullptr), MP4ErrInvalidParameter);

    ASSERT_EQ(pFile->Open(FixturePath("mp4v-aac.mp4").c_str(), MP4FileModeRead, MP4FileTypeMp4),
              MP4ErrNone);
    // A file opened for reading takes no new hint track, and the answer is the same as with no
    // file open.
    EXPECT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNotAvailable);
    // Out of range is a parameter fault here, unlike GetTrack.
    EXPECT_EQ(pFile->GetHintTrack(0, &pHint), MP4ErrInvalidParameter);
    // The fixture has two tracks, so 0 and 3 are the nearest values on either side of the valid
    // range.
    EXPECT_EQ(pFile->GetHintTrack(3, &pHint), MP4ErrInvalidParameter);
    // A media track is no hint track.
    EXPECT_EQ(pFile->GetHintTrack(1, &pHint), MP4ErrInvalidParameter);
    EXPECT_EQ(pHint, nullptr);
    // Nothing was left behind that keeps the file from closing.
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
}

TEST(FileHintTracks, ReleasedHintTracksGetPayloadTypesInOrder)
{
    std::string strPath = WriteHintedCopy("hint-payload-types.3gp");
    for (uint32_t ui32Track : {3u, 4u}) {
        std::vector<hinttest::HintSample> hints = hinttest::ReadHintTrack(strPath, ui32Track);
        // Without this, a track that yielded no hint samples would pass, since the loops below
        // would check nothing.
        ASSERT_FALSE(hints.empty());
        for (const hinttest::HintSample& hint : hints) {
            for (const hinttest::Packet& packet : hint.packets) {
                EXPECT_EQ(packet.ui8PayloadType, ui32Track == 3 ? 96 : 97);
            }
        }
    }
}

// A hint track with nothing to packetize still makes a well-formed track
// (90 kHz, its hint media header), and asks for no session description, so
// an MP4 file closes as well.
TEST(FileHintTracks, EmptyHintTrackFinishesAndTheFileCloses)
{
    for (MP4FileType iType : {MP4FileTypeMp4, MP4FileType3gp}) {
        SCOPED_TRACE(iType);
        std::string strPath;
        {
            CWrittenCopy copy("mp4v-aac.mp4",
                              iType == MP4FileTypeMp4 ? "hint-empty.mp4" : "hint-empty.3gp", iType);
            CMp4RtpHintTrack* pHint = nullptr;
            ASSERT_EQ(copy.File()->AddHintTrack(&pHint), MP4ErrNone);
            // Released without AddReferencedTrack, which is what leaves it nothing to packetize.
            ASSERT_EQ(copy.File()->ReleaseHintTrack(pHint), MP4ErrNone);
            ASSERT_EQ(copy.File()->Close(), MP4ErrNone);
            strPath = copy.Path();
        }
        CReadFile file(strPath);
        CMp4RtpHintTrack* pHint = nullptr;
        ASSERT_EQ(file->GetHintTrack(3, &pHint), MP4ErrNone);
        // The count starts at 7, so the 0 expected below must have been written by the call.
        uint32_t ui32Scale = 0, ui32Count = 7;
        EXPECT_EQ(pHint->GetTimeScale(&ui32Scale), MP4ErrNone);
        EXPECT_EQ(ui32Scale, 90000u);
        EXPECT_EQ(Impl(pHint)->Track()->GetSampleCount(&ui32Count), MP4ErrNone);
        EXPECT_EQ(ui32Count, 0u);
        char acSdp[16];
        EXPECT_EQ(pHint->GetSdp(acSdp, sizeof(acSdp)), MP4ErrNotAvailable);
        EXPECT_EQ(file->ReleaseHintTrack(pHint), MP4ErrNone);
        // Without ffprobe just this last check drops out, and the rest of the test still counts.
        // With -v error it prints nothing but errors, so empty output means it found none.
        if (HaveFfprobe()) {
            std::string strErr;
            EXPECT_EQ(RunCommand("ffprobe -v error '" + strPath + "'", nullptr, &strErr), 0);
            EXPECT_EQ(strErr, "");
        }
    }
}

// ---------------------------------------------------------------------------
// Reading hint tracks back

TEST(OpenedHintTrack, AnswersFromItsEntryAndRefusesChanges)
{
    // 800 is neither the new track's default of 500 nor the helper's 1500, so reading it back
    // below proves that the value came from the file.
    std::string strPath = WriteHintedCopy("hint-opened.3gp", 800);
    Bytes before = ReadFileBytes(strPath);
    {
        CReadFile file(strPath);
        CMp4RtpHintTrack* pHint = nullptr;
        ASSERT_EQ(file->GetHintTrack(3, &pHint), MP4ErrNone);
        uint32_t ui32Value = 0;
        EXPECT_EQ(pHint->GetTrackId(&ui32Value), MP4ErrNone);
        EXPECT_EQ(ui32Value, 3u);
        EXPECT_EQ(pHint->GetTimeScale(&ui32Value), MP4ErrNone);
        EXPECT_EQ(ui32Value, 90000u);
        // Each refused setter must also leave the old value standing, which the time scale shows
        // by still reading 90000.
        EXPECT_EQ(pHint->SetTimeScale(1000), MP4ErrInvalidState);
        EXPECT_EQ(pHint->GetTimeScale(&ui32Value), MP4ErrNone);
        EXPECT_EQ(ui32Value, 90000u);
        EXPECT_EQ(pHint->SetTimeStampOffset(1), MP4ErrInvalidState);
        EXPECT_EQ(pHint->SetSequenceNumberOffset(1), MP4ErrInvalidState);
        EXPECT_EQ(pHint->AddReferencedTrack(2), MP4ErrInvalidState);
        EXPECT_EQ(Impl(pHint)->RtpEntry()->GetMaxPacketSize(&ui32Value), MP4ErrNone);
        EXPECT_EQ(ui32Value, 800u);
        // In memory only: the file is not written in read mode.
        EXPECT_EQ(pHint->SetMaxPacketSize(900), MP4ErrNone);
        EXPECT_EQ(Impl(pHint)->RtpEntry()->GetMaxPacketSize(&ui32Value), MP4ErrNone);
        EXPECT_EQ(ui32Value, 900u);
        // Starts at 1, because the first sample's time is expected to be 0.
        uint64_t ui64Time = 1;
        EXPECT_EQ(pHint->GetSampleCompositionTime(1, &ui64Time), MP4ErrNone);
        EXPECT_EQ(ui64Time, 0u);
        EXPECT_EQ(pHint->GetSampleCompositionTime(2, &ui64Time), MP4ErrNone);
        // The second frame begins 1024 units into a video track of 12288 units a second, which is
        // 1/12 s. In the hint track's 90000 units a second that makes 90000 * 1024 / 12288 = 7500.
        EXPECT_EQ(ui64Time, 90000u * 1024 / 12288);
        // Released at once, unfinished, without a payload type.
        EXPECT_EQ(file->ReleaseHintTrack(pHint), MP4ErrNone);
    }
    // Compared after the reader has closed the file, so a write made as late as Close would be
    // caught too.
    EXPECT_EQ(ReadFileBytes(strPath), before);
}

TEST(OpenedHintTrack, GetSdpNeedsRoomForTheTerminator)
{
    std::string strPath = WriteHintedCopy("hint-getsdp.3gp");
    CReadFile file(strPath);
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(file->GetHintTrack(4, &pHint), MP4ErrNone);
    // Filled with 'x' rather than zeros, so the end of the string has to come from the terminator
    // GetSdp writes.
    std::vector<char> buffer(4096, 'x');
    ASSERT_EQ(pHint->GetSdp(buffer.data(), uint32_t(buffer.size())), MP4ErrNone);
    std::string strSdp = buffer.data();
    ASSERT_GT(strSdp.size(), 100u);
    EXPECT_EQ(strSdp.substr(0, 22), "m=audio 0 RTP/AVP 97\r\n");

    // The smallest buffer that will do is the text plus one byte for the terminator, and here it
    // must succeed with the same text.
    std::vector<char> exact(strSdp.size() + 1, 'x');
    EXPECT_EQ(pHint->GetSdp(exact.data(), uint32_t(exact.size())), MP4ErrNone);
    EXPECT_EQ(std::string(exact.data()), strSdp);
    // One byte less has room for the text but not for the terminator. The call must fail and leave
    // the whole buffer as it was, with no cut-off text in it.
    std::vector<char> shorter(strSdp.size(), 'x');
    EXPECT_EQ(pHint->GetSdp(shorter.data(), uint32_t(shorter.size())), MP4ErrBufferTooSmall);
    EXPECT_EQ(std::string(shorter.begin(), shorter.end()), std::string(strSdp.size(), 'x'));
    EXPECT_EQ(file->ReleaseHintTrack(pHint), MP4ErrNone);
}

// FFmpeg's hint tracks open as ours do; their samples parse and dump.
TEST(OpenedHintTrack, ReadsFfmpegHintTracks)
{
    CReadFile file(FixturePath("hinted.mp4"));
    const char* apszStart[] = {"m=video 0 RTP/AVP 96\r\n", "m=audio 0 RTP/AVP 97\r\n"};
    // The video hint track runs at 90000 and the audio one at 16000, so both arrays are indexed
    // like the tracks, 3 + i.
    const uint32_t aui32Scale[] = {90000, 16000};
    for (uint32_t i = 0; i < 2; ++i) {
        CMp4RtpHintTrack* pHint = nullptr;
        ASSERT_EQ(file->GetHintTrack(3 + i, &pHint), MP4ErrNone);
        uint32_t ui32Scale = 0;
        EXPECT_EQ(pHint->GetTimeScale(&ui32Scale), MP4ErrNone);
        EXPECT_EQ(ui32Scale, aui32Scale[i]);
        std::vector<char> buffer(2048, 0);
        ASSERT_EQ(pHint->GetSdp(buffer.data(), uint32_t(buffer.size())), MP4ErrNone);
        EXPECT_EQ(std::string(buffer.data()).substr(0, 22), apszStart[i]);
        // DumpSample prints to standard output. The error is kept and checked after the capture
        // has ended, as gtest reports failures on the same stream and the message would land in
        // the captured text.
        testing::internal::CaptureStdout();
        MP4Err err = pHint->DumpSample(1);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, MP4ErrNone);
        EXPECT_NE(strOut.find("Packet Count"), std::string::npos);
        EXPECT_EQ(file->ReleaseHintTrack(pHint), MP4ErrNone);
    }
}

TEST(OpenedHintTrack, DumpSamplePrintsTheHintSampleAndASeparator)
{
    std::string strPath = WriteHintedCopy("hint-dump.3gp");
    CReadFile file(strPath);
    CMp4RtpHintTrack* pHint = nullptr;
    ASSERT_EQ(file->GetHintTrack(3, &pHint), MP4ErrNone);
    // Frame 2 (236 bytes) in one packet, the second of the track.
    testing::internal::CaptureStdout();
    MP4Err err = pHint->DumpSample(2);
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, MP4ErrNone);
    // The text is compared whole, so a change to the dump's spacing or wording needs a change
    // here. The frame fits one packet: the marker bit is set, and the single constructor takes all
    // 236 bytes of sample 2 from offset 0.
    EXPECT_EQ(strOut,
              "    Packet Count 1\n"
              "    {\n"
              "      Relative time: 0 RTP header flags P:0 X:0 M:1\n"
              "      Payload type: 96 RTP sequence seed: 4 Extra flag: 0 b-frame: 0 repeat: 0\n"
              "      Entry count: 1 \n"
              "      {\n"
              "        Constructor type = Sample (2)\n"
              "        Track ref index = 0 Length = 236 Sample number 2\n"
              "        Sample offset = 0 Bytes per block = 1 Sample per block 1\n"
              "      }\n"
              "    }\n"
              "\n ------------------ \n");
    testing::internal::CaptureStdout();
    // The video has 24 frames, so 25 is the first number past the end. A failed dump must print
    // nothing, not even the separator.
    EXPECT_EQ(pHint->DumpSample(25), MP4ErrNotAvailable);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(file->ReleaseHintTrack(pHint), MP4ErrNone);
}

// ---------------------------------------------------------------------------
// Peers

// Our own reader walks every box of the hinted file.
TEST(HintedFile, DumpsEveryBox)
{
    std::string strPath = WriteHintedCopy("hint-filedump.3gp", 500);
    CReadFile file(strPath);
    testing::internal::CaptureStdout();
    MP4Err err = file->Dump();
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, MP4ErrNone);
    // Looks for each type name anywhere in the output, so neither order nor layout matters. The
    // name is added to the message because the loop would not tell which one was absent.
    for (const char* pszType : {"hmhd", "hnti", "tims", "tsro", "snro", "tref"}) {
        EXPECT_NE(strOut.find(pszType), std::string::npos) << pszType;
    }
}

TEST(HintedFile, FfprobeReadsItWithoutComplaint)
{
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    std::string strPath = WriteHintedCopy("hint-ffprobe.3gp", 500);
    std::string strOut, strErr;
    ASSERT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_tag_string,"
                         "nb_frames,time_base -of csv=p=0 '" +
                             strPath + "'",
                         &strOut, &strErr),
              0);
    EXPECT_EQ(strErr, "");
    // The expected counts come from the test support's own reading of the file rather than from
    // fixed numbers, so they follow the file, and ffprobe has to agree with that reading.
    size_t videoHints = hinttest::ReadHintTrack(strPath, 3).size();
    size_t audioHints = hinttest::ReadHintTrack(strPath, 4).size();
    // One line per stream: type, tag, time base and number of samples. The order of the columns is
    // ffprobe's, not that of the -show_entries list. The tag "rtp " keeps its trailing space,
    // being a four-character code. The audio hint track runs at the audio's 16000, the video one
    // at 90000.
    EXPECT_EQ(strOut,
              "video,mp4v,1/12288,24\n"
              "audio,mp4a,1/16000,33\n"
              "data,rtp ,1/90000," +
                  std::to_string(videoHints) +
                  "\n"
                  "data,rtp ,1/16000," +
                  std::to_string(audioHints) + "\n");
}

}  // namespace

namespace {

// The hint track gets the edit list of its media track, media times in its
// own time scale: an empty edit stays empty, a trimming edit starts at the
// same instant, and the hint track lasts as long as the edits.
TEST(HintedFile, HintTrackTakesTheEditsOfItsMediaTrack)
{
    std::string strPath = TempPath("edits-hinted.3gp");
    {
        CMp4File* pFile = nullptr;
        ASSERT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
        ASSERT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
        CMp4Track* pTrack = nullptr;
        ASSERT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
        ASSERT_EQ(pTrack->SetMediaType(MP4TrackTypeAudio), MP4ErrNone);
        ASSERT_EQ(pTrack->SetTimeScale(8000), MP4ErrNone);
        ASSERT_EQ(pTrack->SetAudioParameters(0x100, 0, nullptr, 0, MP4CodecAmrNarrowband),
                  MP4ErrNone);
        // Fifty AMR frames of 20 ms (mode 7: a header and 31 bytes).
        Bytes frame(32, 0x11);
        frame[0] = 0x3C;
        // At 8000 units a second a 20 ms frame lasts 160, so the fifty frames make one second of
        // media. The trimming edit below, from 200 ms to 700 ms, lies well inside it.
        for (uint64_t i = 0; i < 50; ++i) {
            ASSERT_EQ(
                pTrack->WriteSample(frame.data(), uint32_t(frame.size()), i * 160, i * 160, 1),
                MP4ErrNone);
        }
        // 100 ms of nothing, then 500 ms from 200 ms into the media.
        uint32_t ui32MovieScale = 0;
        // An edit mixes two clocks: its length is in the movie's time scale, its media time in the
        // track's. The movie scale is asked for rather than assumed, while 1600 is 200 ms at the
        // track's 8000. A media time of -1 marks an empty edit.
        ASSERT_EQ(pFile->GetTimeScale(&ui32MovieScale), MP4ErrNone);
        ASSERT_EQ(pTrack->AddEdit(ui32MovieScale / 10, -1, 1, 0), MP4ErrNone);
        ASSERT_EQ(pTrack->AddEdit(ui32MovieScale / 2, 1600, 1, 0), MP4ErrNone);
        // The media track is complete, edits included, before the hint track is made and released,
        // so there is something to take over.
        ASSERT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
        CMp4RtpHintTrack* pHint = nullptr;
        ASSERT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
        ASSERT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
        ASSERT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrNone);
        ASSERT_EQ(pFile->Close(), MP4ErrNone);
        ASSERT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    }
    CReadFile file(strPath);
    uint32_t ui32MovieScale = 0;
    ASSERT_EQ(file->GetTimeScale(&ui32MovieScale), MP4ErrNone);
    CMp4Track* pHint = nullptr;
    // Opened as a plain track, since the edit list is read through the track interface. With one
    // media track in the file, the hint track is number 2.
    ASSERT_EQ(file->GetTrack(2, &pHint), MP4ErrNone);
    uint32_t ui32Count = 0, ui32Scale = 0;
    ASSERT_EQ(pHint->GetEditCount(&ui32Count), MP4ErrNone);
    ASSERT_EQ(pHint->GetTimeScale(&ui32Scale), MP4ErrNone);
    ASSERT_EQ(ui32Count, 2u);
    uint64_t ui64Segment = 0, ui64Duration = 0;
    int64_t i64Media = 0;
    int16_t i16Integer = 0, i16Fraction = 0;
    ASSERT_EQ(pHint->GetEdit(1, &ui64Segment, &i64Media, &i16Integer, &i16Fraction), MP4ErrNone);
    EXPECT_EQ(ui64Segment, ui32MovieScale / 10);
    EXPECT_EQ(i64Media, -1);
    ASSERT_EQ(pHint->GetEdit(2, &ui64Segment, &i64Media, &i16Integer, &i16Fraction), MP4ErrNone);
    EXPECT_EQ(ui64Segment, ui32MovieScale / 2);
    // The same instant in another clock: a fifth of a second is 1600 at 8000 units a second and
    // would be 18000 at 90000. Copying the number unscaled would be right only when both tracks
    // share a scale.
    EXPECT_EQ(i64Media, int64_t(ui32Scale) / 5) << "200 ms in the hint track's clock";
    EXPECT_EQ(i16Integer, 1);
    ASSERT_EQ(pHint->GetDuration(&ui64Duration), MP4ErrNone);
    // The duration is in the movie's time scale and counts the empty edit as well: 1/10 s and 1/2
    // s make 6/10 s. With a movie scale of 600, for example, 60 + 300 = 360. The full second of
    // media does not count.
    EXPECT_EQ(ui64Duration, ui32MovieScale * 6 / 10);
    EXPECT_EQ(file->ReleaseTrack(pHint), MP4ErrNone);
}

}  // namespace
