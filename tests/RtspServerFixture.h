// The served folder of the RTSP server tests and the helpers they share:
// FFmpeg's hinted fixtures, a 3GP file hinted by the library, files that are
// not hinted MP4 at all, and links that lead out of the folder; the packets
// the file's own assembler gives, for comparing with what arrives.
#ifndef MP4KIT_RTSPSERVERFIXTURE_H
#define MP4KIT_RTSPSERVERFIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "HintTestSupport.h"
#include "RtspTestClient.h"
#include "TestSupport.h"
#include "hint/RtpPacketAssembler.h"
#include "server/RtspServer.h"

namespace rtsptest {

namespace fs = std::filesystem;

// The packets an assembler gives for a hint track of a file, from its start.
inline std::vector<Bytes> AssembledPackets(const std::string& strPath, uint32_t ui32Track,
                                           std::vector<uint32_t>* pTimestamps = nullptr)
{
    std::vector<Bytes> packets;
    CMp4File* pFile = nullptr;
    EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
    EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4), MP4ErrNone);
    {
        CRtpPacketAssembler assembler;
        EXPECT_EQ(assembler.Open(pFile, ui32Track, 0), MP4ErrNone);
        CRtpAssembledPacket packet;
        while (assembler.NextPacket(&packet) == MP4ErrNone) {
            packets.emplace_back(packet.pData, packet.pData + packet.ui32Size);
            if (pTimestamps != nullptr) {
                pTimestamps->push_back(packet.ui32Timestamp);
            }
        }
    }
    EXPECT_EQ(pFile->Close(), MP4ErrNone);
    EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
    return packets;
}

inline Bytes Payload(const Bytes& packet)
{
    return Bytes(packet.begin() + 12, packet.end());
}

// The part of an RTP-Info header about one stream URL.
inline std::string RtpInfoFor(const std::string& strInfo, const std::string& strUrl)
{
    size_t nAt = strInfo.find("url=" + strUrl + ";");
    if (nAt == std::string::npos) {
        return std::string();
    }
    return strInfo.substr(nAt, strInfo.find(',', nAt) - nAt);
}

// The payload of an AAC packet (RFC 3640, AAC-hbr) without its first
// ui32Drop access units: what a stream that starts after them sends.
inline Bytes PayloadWithoutUnits(const Bytes& packet, uint32_t ui32Drop)
{
    uint32_t ui32Count = ((uint32_t(packet[12]) << 8) | packet[13]) / 16;
    size_t nData = 14 + 2 * size_t(ui32Count);
    size_t nSkip = 0;
    for (uint32_t i = 0; i < ui32Drop; ++i) {
        nSkip += (uint32_t(packet[14 + 2 * i]) << 5) | (packet[15 + 2 * i] >> 3);
    }
    Bytes payload = {uint8_t((ui32Count - ui32Drop) * 16 >> 8),
                     uint8_t((ui32Count - ui32Drop) * 16)};
    payload.insert(payload.end(), packet.begin() + 14 + 2 * ui32Drop,
                   packet.begin() + ptrdiff_t(nData));
    payload[3] &= 0xF8;  // the first unit's index
    payload.insert(payload.end(), packet.begin() + ptrdiff_t(nData + nSkip), packet.end());
    return payload;
}

inline uint32_t Number(const std::string& strText)
{
    return uint32_t(std::stoul(strText.empty() ? "0" : strText));
}

// The folder of files to serve, made once for every test of a suite.
class CServedFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = fs::path(TempPath("rtsp-server-test"));
        fs::remove_all(s_root);
        fs::create_directories(s_root / "served" / "sub");
        fs::path served = s_root / "served";
        fs::copy_file(FixturePath("hinted.mp4"), served / "clip.mp4");
        fs::copy_file(FixturePath("hinted-bframes.mp4"), served / "bframes.mp4");
        fs::copy_file(FixturePath("hinted.mp4"), served / "sub" / "inner clip.mp4");
        fs::copy_file(FixturePath("mp4v-aac.mp4"), served / "plain.mp4");
        fs::copy_file(FixturePath("hinted.mp4"), s_root / "outside.mp4");
        WriteFileBytes((served / "garbage.mp4").string(), Bytes(5000, 0xA5));
        {
            hinttest::CWrittenCopy copy("h263-amrnb.3gp", "rtsp-server-test/served/speech.3gp",
                                        MP4FileType3gp);
            copy.Hint(1, 1450);
            copy.Hint(2, 1450);
            EXPECT_EQ(copy.File()->Close(), MP4ErrNone);
        }
        std::error_code error;
        fs::create_symlink(s_root / "outside.mp4", served / "link.mp4", error);
    }

    void SetUp() override
    {
        ASSERT_EQ(PlatformNetworkStart(), 0);
        m_strClip = (s_root / "served" / "clip.mp4").string();
    }
    void TearDown() override { PlatformNetworkStop(); }

    static CRtspServerConfig Config(double dSpeed = 40)
    {
        CRtspServerConfig config;
        config.strFolder = (s_root / "served").string();
        config.ui16Port = 0;
        config.dSpeed = dSpeed;
        return config;
    }

    // SETUP of both tracks of the clip over the connection, channels 0-1
    // and 2-3; the session identifier.
    static std::string SetUpInterleaved(CClient* pClient, const CServerThread& server,
                                        Response* pLast = nullptr)
    {
        Response response;
        EXPECT_TRUE(pClient->Request("SETUP", server.Url("clip.mp4/trackID=3"),
                                     {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"},
                                     &response));
        EXPECT_EQ(response.iStatus, 200) << response.strStatusLine;
        std::string strSession = response.Session();
        EXPECT_TRUE(pClient->Request(
            "SETUP", server.Url("clip.mp4/trackID=4"),
            {"Transport: RTP/AVP/TCP;unicast;interleaved=2-3", "Session: " + strSession},
            &response));
        EXPECT_EQ(response.iStatus, 200) << response.strStatusLine;
        if (pLast != nullptr) {
            *pLast = response;
        }
        return strSession;
    }

    // A video track of frames of random bytes (a sync sample every
    // ui32SyncEvery) at ui32Rate a second, hinted by the library into
    // packets of 1450 bytes; made once.
    static std::string FramesFile(const std::string& strName, uint32_t ui32Frames,
                                  uint32_t ui32FrameBytes, uint32_t ui32Rate,
                                  uint32_t ui32SyncEvery = 1000000)
    {
        std::string strPath = (s_root / "served" / strName).string();
        if (fs::exists(strPath)) {
            return strPath;
        }
        CMp4File* pFile = nullptr;
        EXPECT_EQ(CMp4File::createInstance(&pFile), MP4ErrNone);
        EXPECT_EQ(pFile->Open(strPath.c_str(), MP4FileModeWrite, MP4FileType3gp), MP4ErrNone);
        CMp4Track* pTrack = nullptr;
        EXPECT_EQ(pFile->AddTrack(&pTrack), MP4ErrNone);
        EXPECT_EQ(pTrack->SetMediaType(MP4TrackTypeVideo), MP4ErrNone);
        EXPECT_EQ(pTrack->SetTimeScale(ui32Rate), MP4ErrNone);
        const uint8_t aui8Config[] = {0x00, 0x00, 0x01, 0xB0, 0x01};
        EXPECT_EQ(pTrack->SetVideoParameters(176, 144, aui8Config, sizeof(aui8Config),
                                             MP4CodecMpeg4Visual),
                  MP4ErrNone);
        Bytes frame(ui32FrameBytes);
        std::mt19937 random(5);
        for (uint32_t i = 0; i < ui32Frames; ++i) {
            for (uint8_t& b : frame) {
                b = uint8_t(random());
            }
            EXPECT_EQ(pTrack->WriteSample(frame.data(), uint32_t(frame.size()), i, i,
                                          i % ui32SyncEvery == 0),
                      MP4ErrNone);
        }
        EXPECT_EQ(pFile->ReleaseTrack(pTrack), MP4ErrNone);
        CMp4RtpHintTrack* pHint = nullptr;
        EXPECT_EQ(pFile->AddHintTrack(&pHint), MP4ErrNone);
        EXPECT_EQ(pHint->AddReferencedTrack(1), MP4ErrNone);
        EXPECT_EQ(pHint->SetMaxPacketSize(1450), MP4ErrNone);
        EXPECT_EQ(pFile->ReleaseHintTrack(pHint), MP4ErrNone);
        EXPECT_EQ(pFile->Close(), MP4ErrNone);
        EXPECT_EQ(CMp4File::destroyInstance(&pFile), MP4ErrNone);
        return strPath;
    }

    inline static fs::path s_root;
    std::string m_strClip;
};

}  // namespace rtsptest

#endif
