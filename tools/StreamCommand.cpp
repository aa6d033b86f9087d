// mp4tool stream: sends the hint tracks of a file as RTP over UDP, paced by
// the transmission times, and writes the SDP a receiver needs.
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "ToolCommon.h"
#include "file/Mp4FileImpl.h"
#include "hint/HintBoxes.h"
#include "hint/RtpPacketAssembler.h"
#include "storage/Platform.h"

namespace {

// One hint track on its way out.
struct Stream {
    uint32_t ui32TrackIndex = 0;
    uint16_t ui16Port = 0;
    CRtpPacketAssembler assembler;
    uint32_t ui32TimeScale = 0;
    uint64_t ui64PassDuration = 0;  // the presentation's length in this track's time scale
    uint32_t ui32Pass = 0;
    bool bHavePacket = false;
    bool bDone = false;
    CRtpAssembledPacket next;
    uint64_t ui64Packets = 0;
    uint64_t ui64Bytes = 0;
    double dLastSeconds = 0;
    // Added to every RTP timestamp of the stream: initial timestamps are
    // random (RFC 3550), and a receiver may take a first timestamp of 0
    // for none (FFmpeg does, and then gives the second packet the first
    // one's time).
    uint32_t ui32TimestampBase = 0;
    std::vector<uint8_t> packet;
};

// The track's own SDP ("udta" -> "hnti" -> "sdp "), with the port put into
// its media line; empty when the track has none.
MP4Err TrackSdp(CMp4FileImpl* pFile, uint32_t ui32TrackIndex, uint16_t ui16Port,
                std::string* pstrSdp)
{
    pstrSdp->clear();
    CBox* pTrack = nullptr;
    MP4_RETURN_IF_FAILED(pFile->FindTrackBox(ui32TrackIndex, &pTrack));
    CBox* pUserData = nullptr;
    CBox* pInfo = nullptr;
    if (static_cast<CContainerBox*>(pTrack)->FindChild(Mp4FourCC("udta"), &pUserData, 1) !=
            MP4ErrNone ||
        static_cast<CContainerBox*>(pUserData)->FindChild(Mp4FourCC("hnti"), &pInfo, 1) !=
            MP4ErrNone) {
        return MP4ErrNone;
    }
    CHintTrackInfoBox* pHintInfo = dynamic_cast<CHintTrackInfoBox*>(pInfo);
    char* pszText = nullptr;
    if (pHintInfo == nullptr || pHintInfo->GetTrackSdp(&pszText) != MP4ErrNone) {
        return MP4ErrNone;
    }
    std::string strText = pszText;
    delete[] pszText;
    // "m=<media> <port> ...": the stored port is a placeholder.
    size_t at = strText.find("m=");
    if (at != std::string::npos) {
        size_t portStart = strText.find(' ', at);
        size_t portEnd =
            portStart == std::string::npos ? portStart : strText.find(' ', portStart + 1);
        if (portEnd != std::string::npos) {
            strText.replace(portStart + 1, portEnd - portStart - 1, std::to_string(ui16Port));
        }
    }
    if (!strText.empty() && strText.back() != '\n') {
        strText += "\r\n";
    }
    *pstrSdp = strText;
    return MP4ErrNone;
}

// d in time scale "from", in time scale "to", without overflowing 64 bits
// for any real duration.
uint64_t Rescale(uint64_t ui64Duration, uint32_t ui32From, uint32_t ui32To)
{
    return ui64Duration / ui32From * ui32To + ui64Duration % ui32From * ui32To / ui32From;
}

std::string BaseName(const std::string& strPath)
{
    size_t at = strPath.find_last_of("/\\");
    return at == std::string::npos ? strPath : strPath.substr(at + 1);
}

// Fetches the stream's next packet, moving to the next pass at the end of
// one while passes remain.
MP4Err Advance(Stream* pStream, uint32_t ui32Passes)
{
    for (;;) {
        MP4Err err = pStream->assembler.NextPacket(&pStream->next);
        if (err == MP4ErrNone) {
            pStream->bHavePacket = true;
            return MP4ErrNone;
        }
        if (err != MP4ErrEndOfFile) {
            return err;
        }
        if (pStream->ui32Pass + 1 >= ui32Passes) {
            pStream->bHavePacket = false;
            pStream->bDone = true;
            return MP4ErrNone;
        }
        uint32_t ui32PerPass = 0;
        MP4_RETURN_IF_FAILED(pStream->assembler.GetPacketsPerPass(&ui32PerPass));
        ++pStream->ui32Pass;
        MP4_RETURN_IF_FAILED(
            pStream->assembler.Restart(uint16_t(uint64_t(ui32PerPass) * pStream->ui32Pass),
                                       pStream->ui64PassDuration * pStream->ui32Pass));
        if (ui32PerPass == 0) {
            pStream->bHavePacket = false;
            pStream->bDone = true;
            return MP4ErrNone;
        }
    }
}

}  // namespace

int RunStream(const std::string& strFile, const std::string& strDest, double dSpeed,
              const std::string& strSdpOut, uint32_t ui32Passes)
{
    // HOST:PORT ([ADDRESS]:PORT for IPv6), the port leaving room for one
    // port pair per track.
    size_t colon = strDest.rfind(':');
    unsigned long ulPort = 0;
    bool bBracketed = !strDest.empty() && strDest[0] == '[';
    if (colon == std::string::npos || colon == 0 || colon + 1 == strDest.size() ||
        strDest.find_first_not_of("0123456789", colon + 1) != std::string::npos ||
        (bBracketed ? strDest[colon - 1] != ']' || colon < 3 : strDest.find(':') != colon) ||
        (ulPort = strtoul(strDest.c_str() + colon + 1, nullptr, 10)) == 0 || ulPort > 65535) {
        fprintf(stderr, "mp4tool: --dest %s: expected HOST:PORT (an IPv6 address as [::1]:PORT)\n",
                strDest.c_str());
        return kExitUsage;
    }
    std::string strHost = bBracketed ? strDest.substr(1, colon - 2) : strDest.substr(0, colon);
    // The SDP file is checked and made ready before anything is sent.
    OutputFile sdpOutput;
    if (!strSdpOut.empty()) {
        MP4_RETURN_IF_NOT_OK(sdpOutput.Prepare(strSdpOut, {strFile}));
    }

    ReadFile file;
    MP4_RETURN_IF_FAILED_ON(file.Open(strFile), file);
    uint32_t ui32TrackCount = 0;
    MP4_RETURN_IF_FAILED_ON(file.File()->GetTrackCount(&ui32TrackCount), file);
    uint32_t ui32MovieScale = 0;
    uint64_t ui64MovieDuration = 0;
    MP4_RETURN_IF_FAILED_ON(file.File()->GetTimeScale(&ui32MovieScale), file);
    MP4_RETURN_IF_FAILED_ON(GetMovieDuration(file.Impl(), &ui64MovieDuration), file);

    std::vector<std::unique_ptr<Stream>> streams;
    std::random_device randomSource;
    for (uint32_t ui32Index = 1; ui32Index <= ui32TrackCount; ++ui32Index) {
        ReadTrack track(&file);
        MP4_RETURN_IF_FAILED_ON(track.Open(ui32Index), file);
        MP4TrackType iType = MP4TrackTypeUnknown;
        MP4_RETURN_IF_FAILED_ON(track->GetMediaType(&iType), file);
        if (iType != MP4TrackTypeHint) {
            continue;
        }
        uint32_t ui32Port = uint32_t(ulPort) + 2 * uint32_t(streams.size());
        if (ui32Port > 65535) {
            fprintf(stderr, "mp4tool: --dest %s: no port left for track %u\n", strDest.c_str(),
                    ui32Index);
            return kExitUsage;
        }
        std::unique_ptr<Stream> stream(new Stream());
        stream->ui32TrackIndex = ui32Index;
        stream->ui16Port = uint16_t(ui32Port);
        stream->ui32TimestampBase = uint32_t(randomSource()) | 1;
        MP4_RETURN_IF_FAILED_ON(
            stream->assembler.Open(file.File(), ui32Index, 0x6D703474u + ui32Index), file);
        MP4_RETURN_IF_FAILED_ON(stream->assembler.GetTimeScale(&stream->ui32TimeScale), file);
        // Passes follow each other at the movie's duration, so the tracks
        // stay together from one pass to the next.
        stream->ui64PassDuration =
            ui32MovieScale == 0 ? 0
                                : Rescale(ui64MovieDuration, ui32MovieScale, stream->ui32TimeScale);
        streams.push_back(std::move(stream));
    }
    if (streams.empty()) {
        return Fail(strFile, MP4ErrNotAvailable, "no hint tracks: run mp4tool hint first");
    }

    PlatformUdpSocket* pSocket = nullptr;
    char acAddress[kPlatformAddressTextSize] = {0};
    if (PlatformUdpOpen(strHost.c_str(), &pSocket, acAddress, sizeof(acAddress)) != 0) {
        fprintf(stderr, "mp4tool: %s: cannot send to this host\n", strHost.c_str());
        return kExitFailure;
    }
    std::unique_ptr<PlatformUdpSocket, void (*)(PlatformUdpSocket*)> socketOwner(pSocket,
                                                                                 &PlatformUdpClose);

    if (!strSdpOut.empty()) {
        std::string strFamily = strchr(acAddress, ':') != nullptr ? " IN IP6 " : " IN IP4 ";
        std::string strSdp = "v=0\r\no=- 0 0" + strFamily + acAddress +
                             "\r\ns=" + BaseName(strFile) + "\r\nc=" + strFamily.substr(1) +
                             acAddress + "\r\nt=0 0\r\n";
        for (const std::unique_ptr<Stream>& stream : streams) {
            std::string strTrack;
            MP4_RETURN_IF_FAILED_ON(
                TrackSdp(file.Impl(), stream->ui32TrackIndex, stream->ui16Port, &strTrack), file);
            strSdp += strTrack;
        }
        if (sdpOutput.OpenStream() == nullptr) {
            return kExitFailure;
        }
        (void)sdpOutput.Write(strSdp.data(), strSdp.size());
        MP4_RETURN_IF_NOT_OK(sdpOutput.CloseStream());
    }

    for (const std::unique_ptr<Stream>& stream : streams) {
        MP4_RETURN_IF_FAILED_ON(Advance(stream.get(), ui32Passes), file);
    }
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The packet due first, over every track.
        Stream* pDue = nullptr;
        for (const std::unique_ptr<Stream>& stream : streams) {
            if (stream->bHavePacket && (pDue == nullptr || stream->next.dTransmissionSeconds <
                                                               pDue->next.dTransmissionSeconds)) {
                pDue = stream.get();
            }
        }
        if (pDue == nullptr) {
            break;
        }
        if (dSpeed > 0) {
            std::this_thread::sleep_until(
                start +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(pDue->next.dTransmissionSeconds / dSpeed)));
        }
        // The timestamp is bytes 4 to 7 of the RTP header.
        pDue->packet.assign(pDue->next.pData, pDue->next.pData + pDue->next.ui32Size);
        if (pDue->packet.size() >= 8) {
            uint32_t ui32Timestamp = pDue->next.ui32Timestamp + pDue->ui32TimestampBase;
            for (int i = 0; i < 4; ++i) {
                pDue->packet[4 + i] = uint8_t(ui32Timestamp >> (24 - 8 * i));
            }
        }
        if (PlatformUdpSend(pSocket, pDue->ui16Port, pDue->packet.data(),
                            uint32_t(pDue->packet.size())) != 0) {
            fprintf(stderr, "mp4tool: %s: sending failed\n", strDest.c_str());
            return kExitFailure;
        }
        ++pDue->ui64Packets;
        pDue->ui64Bytes += pDue->next.ui32Size;
        pDue->dLastSeconds = pDue->next.dTransmissionSeconds;
        MP4_RETURN_IF_FAILED_ON(Advance(pDue, ui32Passes), file);
    }
    for (const std::unique_ptr<Stream>& stream : streams) {
        printf("track %u: port %u, %llu packets, %llu bytes, %.3f s\n", stream->ui32TrackIndex,
               stream->ui16Port, static_cast<unsigned long long>(stream->ui64Packets),
               static_cast<unsigned long long>(stream->ui64Bytes), stream->dLastSeconds);
    }
    return kExitOk;
}
