// The serving benchmark: mp4tool serve as its own process, and N clients in
// this one that set up both streams of a hinted file interleaved on their
// RTSP connections, play it to the end and check that each got every packet
// in order. Reported per run: the server's CPU time (user + system, from
// /proc) per packet delivered, its resident memory before the clients and
// while every session plays, and so the memory one session costs.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cases.h"
#include "hint/RtpPacketAssembler.h"
#include "interface/mp4kit.h"

// Measures what a serving process costs by playing one hinted file to many clients over loopback
// TCP. RunServeBench has CountPackets walk the hint tracks to learn how many packets a client must
// get. For each client count, RunClients then starts a fresh CServer, sets the clients up one
// after another with blocking calls, and drains them all from a single poll loop. The HintTrack
// vector ties the parts together: position i is stream i in each Client and channels 2i and 2i+1
// on the wire. The server's /proc figures are read before Stop, since they vanish with the
// process.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The hint tracks of the file: their IDs and how many packets each sends.
struct HintTrack {
    uint32_t ui32Id = 0;
    uint64_t ui64Packets = 0;
};

bool CountPackets(const std::string& strPath, std::vector<HintTrack>* pTracks,
                  std::string* pstrError)
{
    CMp4File* pFile = nullptr;
    if (CMp4File::createInstance(&pFile) != MP4ErrNone ||
        pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4) != MP4ErrNone) {
        *pstrError = "cannot open " + strPath;
        (void)CMp4File::destroyInstance(&pFile);
        return false;
    }
    // Stays 0 if the call below fails, which then ends as "has no hint track".
    uint32_t ui32Count = 0;
    (void)pFile->GetTrackCount(&ui32Count);
    // Track indexes start at 1. A track that cannot be fetched, or whose assembler does not open,
    // is left out of the list, so clients do not set it up either.
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        CMp4Track* pTrack = nullptr;
        MP4TrackType iType = MP4TrackTypeUnknown;
        HintTrack track;
        if (pFile->GetTrack(i, &pTrack) != MP4ErrNone) {
            continue;
        }
        (void)pTrack->GetMediaType(&iType);
        (void)pTrack->GetTrackId(&track.ui32Id);
        (void)pFile->ReleaseTrack(pTrack);
        if (iType != MP4TrackTypeHint) {
            continue;
        }
        CRtpPacketAssembler assembler;
        if (assembler.Open(pFile, i, 0) != MP4ErrNone) {
            continue;
        }
        CRtpAssembledPacket packet;
        // Assembles each packet just to count it; any result other than MP4ErrNone ends the count.
        while (assembler.NextPacket(&packet) == MP4ErrNone) {
            ++track.ui64Packets;
        }
        (void)assembler.Close();
        pTracks->push_back(track);
    }
    (void)pFile->Close();
    (void)CMp4File::destroyInstance(&pFile);
    if (pTracks->empty()) {
        *pstrError = strPath + " has no hint track";
        return false;
    }
    return true;
}

// mp4tool serve in a process of its own.
class CServer {
public:
    // Ends the child on every way out of RunClients, including the early returns and a Start that
    // failed after the spawn.
    ~CServer() { Stop(); }
    bool Start(const std::string& strTool, const std::string& strFolder, double dSpeed)
    {
        int aiPipe[2];
        if (pipe(aiPipe) != 0) {
            return false;
        }
        std::string strSpeed = std::to_string(dSpeed);
        // The port is not known beforehand: it is read back from the line the server prints.
        std::vector<std::string> args = {strTool,   "serve",  "--port", "0",
                                         "--speed", strSpeed, strFolder};
        std::vector<char*> argv;
        for (std::string& strArg : args) {
            // These pointers reach into args, so args must stay alive and unchanged until
            // posix_spawn has returned.
            argv.push_back(&strArg[0]);
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, aiPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, aiPipe[0]);
        int iSpawn = posix_spawn(&m_pid, strTool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end must go, or the read loop below would never see end
        // of file if the server exits without printing a line.
        close(aiPipe[1]);
        if (iSpawn != 0) {
            close(aiPipe[0]);
            m_pid = -1;
            return false;
        }
        // "serving FOLDER at rtsp://127.0.0.1:PORT/"
        std::string strLine;
        char c = 0;
        // Reads one byte at a time and stops at the first newline or at end of file. Start
        // therefore blocks until the server has announced itself.
        while (strLine.find('\n') == std::string::npos && read(aiPipe[0], &c, 1) == 1) {
            strLine += c;
        }
        close(aiPipe[0]);
        size_t nColon = strLine.rfind(':');
        if (nColon == std::string::npos) {
            return false;
        }
        m_ui16Port = uint16_t(std::stoul(strLine.substr(nColon + 1)));
        return m_ui16Port != 0;
    }
    void Stop()
    {
        if (m_pid > 0) {
            // The wait after the signal reaps the child, so no zombie is left and the next run
            // starts with this server gone. Resetting m_pid makes a second Stop do nothing.
            kill(m_pid, SIGTERM);
            int iStatus = 0;
            (void)waitpid(m_pid, &iStatus, 0);
            m_pid = -1;
        }
    }
    uint16_t Port() const { return m_ui16Port; }
    // User + system CPU seconds so far (/proc/PID/stat fields 14 and 15).
    double CpuSeconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string strStat((std::istreambuf_iterator<char>(stat)),
                            std::istreambuf_iterator<char>());
        // Field 2 is the program name in parentheses and may itself hold spaces or parentheses, so
        // counting starts after the last one. Skipping ") " lands on field 3, which is why the
        // loop begins at 3.
        size_t nAt = strStat.rfind(')');
        if (nAt == std::string::npos) {
            return -1;
        }
        std::istringstream fields(strStat.substr(nAt + 2));
        std::string strField;
        unsigned long long ullUser = 0, ullSystem = 0;
        for (int i = 3; i <= 15 && fields >> strField; ++i) {
            if (i == 14) {
                ullUser = std::stoull(strField);
            } else if (i == 15) {
                ullSystem = std::stoull(strField);
            }
        }
        // The fields are in clock ticks: 150 user and 50 system ticks at 100 ticks a second give
        // 2.0 seconds.
        return double(ullUser + ullSystem) / double(sysconf(_SC_CLK_TCK));
    }
    // VmRSS or VmHWM of the server in KiB.
    long Memory(const char* pszField) const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string strLine;
        while (std::getline(status, strLine)) {
            // pszField has to include the colon, as in "VmRSS:". The number follows after white
            // space, and stol stops before the unit. The result is -1 when no line matches.
            if (strLine.rfind(pszField, 0) == 0) {
                return std::stol(strLine.substr(strlen(pszField) + 1));
            }
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    uint16_t m_ui16Port = 0;
};

// One client: its connection, what it has read, and what it has counted.
struct Client {
    int iSocket = -1;
    std::string strPending;
    std::vector<uint64_t> packets;  // per stream
    // -1 until the stream's first packet has arrived.
    std::vector<int32_t> lastSequence;
    std::vector<bool> byes;
    uint64_t ui64OutOfOrder = 0;
    bool bClosed = false;
};

bool SendAll(int iSocket, const std::string& strText)
{
    size_t nAt = 0;
    while (nAt < strText.size()) {
        // Without MSG_NOSIGNAL, a connection closed by the server would raise SIGPIPE and end the
        // whole benchmark. A send may take only part of the text, so the loop goes on from nAt.
        ssize_t nSent = send(iSocket, strText.data() + nAt, strText.size() - nAt, MSG_NOSIGNAL);
        if (nSent <= 0) {
            return false;
        }
        nAt += size_t(nSent);
    }
    return true;
}

// Reads (blocking) until one response is whole; its head.
bool ReadResponse(Client* pClient, std::string* pstrHead)
{
    for (;;) {
        size_t nEnd = pClient->strPending.find("\r\n\r\n");
        if (nEnd != std::string::npos && pClient->strPending[0] != '$') {
            *pstrHead = pClient->strPending.substr(0, nEnd);
            // Bytes after the blank line stay in strPending. After PLAY these can already be media
            // frames, which TakeFrames picks up later.
            pClient->strPending.erase(0, nEnd + 4);
            // The compared text is 12 characters long, so any status other than 200 gives false,
            // though the head has been consumed.
            return pstrHead->compare(0, 12, "RTSP/1.0 200") == 0;
        }
        char acBuffer[4096];
        ssize_t nRead = recv(pClient->iSocket, acBuffer, sizeof(acBuffer), 0);
        if (nRead <= 0) {
            return false;
        }
        pClient->strPending.append(acBuffer, size_t(nRead));
    }
}

std::string HeaderValue(const std::string& strHead, const std::string& strName)
{
    // The leading line break keeps the status line from matching. The name must match exactly,
    // including case, and be followed by a colon and one space.
    size_t nAt = strHead.find("\r\n" + strName + ": ");
    if (nAt == std::string::npos) {
        return std::string();
    }
    // The 4 covers the line break before the name and the ": " after it. For the last header no
    // further line break is found, and substr then runs to the end of the head.
    nAt += strName.size() + 4;
    return strHead.substr(nAt, strHead.find("\r\n", nAt) - nAt);
}

bool StartClient(Client* pClient, uint16_t ui16Port, const std::string& strUrl,
                 const std::vector<HintTrack>& tracks)
{
    pClient->iSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(ui16Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (pClient->iSocket < 0 ||
        connect(pClient->iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return false;
    }
    // Sized to the track list before any frame is read, because TakeFrames indexes these by stream
    // and ignores streams beyond them.
    pClient->packets.assign(tracks.size(), 0);
    pClient->lastSequence.assign(tracks.size(), -1);
    pClient->byes.assign(tracks.size(), false);
    std::string strSession, strHead;
    int iCseq = 1;
    for (size_t i = 0; i < tracks.size(); ++i) {
        std::string strRequest =
            "SETUP " + strUrl + "/trackID=" + std::to_string(tracks[i].ui32Id) +
            " RTSP/1.0\r\nCSeq: " + std::to_string(iCseq++) +
            "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(2 * i) + "-" +
            std::to_string(2 * i + 1) + "\r\n";
        // The first SETUP has no session yet; the later ones name the one it returned, so that all
        // streams belong to a single session that one PLAY starts.
        if (!strSession.empty()) {
            strRequest += "Session: " + strSession + "\r\n";
        }
        if (!SendAll(pClient->iSocket, strRequest + "\r\n") || !ReadResponse(pClient, &strHead)) {
            return false;
        }
        strSession = HeaderValue(strHead, "Session");
        // Drops parameters after the ID: "abc;timeout=60" becomes "abc". Without a semicolon the
        // whole value is kept.
        strSession = strSession.substr(0, strSession.find(';'));
    }
    return SendAll(pClient->iSocket, "PLAY " + strUrl +
                                         " RTSP/1.0\r\nCSeq: " + std::to_string(iCseq) +
                                         "\r\nSession: " + strSession + "\r\n\r\n") &&
           ReadResponse(pClient, &strHead);
}

// Takes the frames at the front of what a client has read.
void TakeFrames(Client* pClient)
{
    size_t nAt = 0;
    const std::string& s = pClient->strPending;
    // A frame is '$', a channel byte, a two-byte big-endian length and then the payload. Length
    // bytes 0x05 0xAA mean 1450 bytes.
    while (s.size() - nAt >= 4 && s[nAt] == '$') {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + nAt;
        size_t nLength = (size_t(p[2]) << 8) | p[3];
        // An incomplete frame stays in strPending until a later read brings the rest.
        if (s.size() - nAt < 4 + nLength) {
            break;
        }
        // Undoes the channel numbering from SETUP: channels 2 and 3 both give stream 1, the even
        // one carrying RTP and the odd one RTCP.
        size_t nStream = p[1] / 2;
        if (nStream < pClient->packets.size()) {
            // 12 bytes is the fixed RTP header; the sequence number is its bytes 2 and 3, which
            // are p[6] and p[7] behind the 4-byte frame header.
            if (p[1] % 2 == 0 && nLength >= 12) {
                int32_t i32Sequence = (int32_t(p[6]) << 8) | p[7];
                int32_t i32Last = pClient->lastSequence[nStream];
                // The mask handles the wrap, so 0 is the right successor of 65535. The first
                // packet may carry any number. A gap counts once however many packets it spans,
                // because the expected number restarts from the packet that did arrive.
                if (i32Last >= 0 && i32Sequence != ((i32Last + 1) & 0xFFFF)) {
                    ++pClient->ui64OutOfOrder;
                }
                pClient->lastSequence[nStream] = i32Sequence;
                ++pClient->packets[nStream];
            } else if (p[1] % 2 == 1) {
                // A BYE (type 203) anywhere in the compound packet.
                for (size_t n = 0; n + 4 <= nLength;) {
                    if (p[4 + n + 1] == 203) {
                        pClient->byes[nStream] = true;
                    }
                    // The RTCP length field counts 32-bit words less one: a value of 6 means 28
                    // bytes. The step is at least 4, so the loop always moves on.
                    n += ((size_t(p[4 + n + 2]) << 8 | p[4 + n + 3]) + 1) * 4;
                }
            }
        }
        nAt += 4 + nLength;
    }
    // Erased once after the loop, so the remaining bytes are moved only one time per call.
    pClient->strPending.erase(0, nAt);
}

bool Done(const Client& client)
{
    for (bool bBye : client.byes) {
        if (!bBye) {
            return false;
        }
    }
    // A client without streams is not done, although the loop above finds nothing missing.
    return !client.byes.empty();
}

struct RunResult {
    uint32_t ui32Clients = 0;
    double dSeconds = 0;
    double dCpuSeconds = 0;
    uint64_t ui64Packets = 0;
    uint32_t ui32Complete = 0;  // clients that got every packet in order
    long lIdleKiB = 0;
    long lPlayingKiB = 0;
    long lPeakKiB = 0;
    std::string strError;
};

RunResult RunClients(const std::string& strTool, const std::string& strFolder,
                     const std::string& strFile, const std::vector<HintTrack>& tracks,
                     uint32_t ui32Clients, double dSpeed)
{
    RunResult result;
    result.ui32Clients = ui32Clients;
    CServer server;
    if (!server.Start(strTool, strFolder, dSpeed)) {
        result.strError = "the server does not start";
        return result;
    }
    // The idle figure is taken a moment after the server announced itself rather than in the
    // middle of its start-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    result.lIdleKiB = server.Memory("VmRSS:");
    std::string strUrl = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/" + strFile;
    double dCpuBefore = server.CpuSeconds();
    // Taken before the first client connects, like dCpuBefore, so the run's time and CPU figures
    // include the RTSP set-up.
    auto start = Clock::now();
    std::vector<std::unique_ptr<Client>> clients;
    for (uint32_t i = 0; i < ui32Clients; ++i) {
        clients.emplace_back(new Client());
        if (!StartClient(clients.back().get(), server.Port(), strUrl, tracks)) {
            result.strError = "client " + std::to_string(i) + " cannot play";
            return result;
        }
        // Set only now, because the set-up relies on blocking reads. From here on the drain loop
        // needs recv to fail once the socket is empty instead of waiting.
        fcntl(clients.back()->iSocket, F_SETFL, O_NONBLOCK);
    }
    bool bMeasured = false;
    auto deadline = Clock::now() + std::chrono::minutes(10);
    std::vector<pollfd> descriptors(clients.size());
    for (;;) {
        size_t nDone = 0;
        for (size_t i = 0; i < clients.size(); ++i) {
            descriptors[i] = {clients[i]->iSocket, POLLIN, 0};
            // A client whose connection ended also counts as finished; the packet counts below
            // decide whether it was complete.
            nDone += Done(*clients[i]) || clients[i]->bClosed ? 1 : 0;
        }
        // At the deadline the run still gets reported, and clients that lack packets fail the
        // check.
        if (nDone == clients.size() || Clock::now() > deadline) {
            break;
        }
        // Every session plays: its memory now is what it costs.
        if (!bMeasured && std::chrono::duration<double>(Clock::now() - start).count() > 1.0) {
            result.lPlayingKiB = server.Memory("VmRSS:");
            bMeasured = true;
        }
        // The 100 ms limit lets the deadline and the memory sample be looked at even while no data
        // arrives.
        if (poll(descriptors.data(), descriptors.size(), 100) <= 0) {
            continue;
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!(descriptors[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char acBuffer[65536];
            ssize_t nRead = 0;
            while ((nRead = recv(clients[i]->iSocket, acBuffer, sizeof(acBuffer), 0)) > 0) {
                clients[i]->strPending.append(acBuffer, size_t(nRead));
                TakeFrames(clients[i].get());
            }
            if (nRead == 0) {
                clients[i]->bClosed = true;
            }
        }
    }
    result.dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // CPU time and peak memory must be read while the server still has its /proc entry, hence
    // before Stop.
    result.dCpuSeconds = server.CpuSeconds() - dCpuBefore;
    result.lPeakKiB = server.Memory("VmHWM:");
    // A run that ends before the sample was taken uses the peak instead.
    if (!bMeasured) {
        result.lPlayingKiB = result.lPeakKiB;
    }
    for (const std::unique_ptr<Client>& client : clients) {
        // Both tests are needed: a loss at the very start or end leaves no gap in the sequence
        // numbers and shows only in the count.
        bool bComplete = client->ui64OutOfOrder == 0;
        for (size_t n = 0; n < tracks.size(); ++n) {
            result.ui64Packets += client->packets[n];
            bComplete = bComplete && client->packets[n] == tracks[n].ui64Packets;
        }
        result.ui32Complete += bComplete ? 1 : 0;
        close(client->iSocket);
    }
    server.Stop();
    return result;
}

}  // namespace

int RunServeBench(const std::string& strTool, const std::string& strFile,
                  const std::vector<uint32_t>& clientCounts, double dSpeed)
{
    std::vector<HintTrack> tracks;
    std::string strError;
    if (!CountPackets(strFile, &tracks, &strError)) {
        fprintf(stderr, "mp4kit_bench: serve: %s\n", strError.c_str());
        return 1;
    }
    // For /media/clip.mp4 the server is given /media, and the clients ask for clip.mp4.
    std::string strFolder = strFile.substr(0, strFile.rfind('/'));
    std::string strName = strFile.substr(strFile.rfind('/') + 1);
    uint64_t ui64PerClient = 0;
    for (const HintTrack& track : tracks) {
        ui64PerClient += track.ui64Packets;
    }
    printf("\nServing %s (%zu hint tracks, %llu packets a client) over TCP, --speed %g\n",
           strName.c_str(), tracks.size(), static_cast<unsigned long long>(ui64PerClient), dSpeed);
    printf("%8s %10s %12s %14s %12s %12s %12s %14s  %s\n", "clients", "seconds", "packets",
           "us CPU/packet", "idle MiB", "playing MiB", "peak MiB", "KiB/session", "check");
    int iStatus = 0;
    long lLastPlayingKiB = -1;
    uint32_t ui32LastClients = 0;
    for (uint32_t ui32Clients : clientCounts) {
        RunResult r = RunClients(strTool, strFolder, strName, tracks, ui32Clients, dSpeed);
        if (!r.strError.empty()) {
            printf("%8u  %s\n", ui32Clients, r.strError.c_str());
            // The remaining client counts still run, but the exit status stays 1. The baseline for
            // the next row's memory figure remains the last run that worked.
            iStatus = 1;
            continue;
        }
        // Three CPU seconds over 60000 packets print as 50 us.
        double dPerPacket = r.ui64Packets == 0 ? 0 : r.dCpuSeconds * 1e6 / double(r.ui64Packets);
        // What each session more costs: against the run before (the file's
        // own indexes, shared by every session, then drop out), or against
        // the idle server for the first run.
        double dPerSession =
            lLastPlayingKiB < 0 || ui32Clients <= ui32LastClients
                ? double(r.lPlayingKiB - r.lIdleKiB) / ui32Clients
                : double(r.lPlayingKiB - lLastPlayingKiB) / (ui32Clients - ui32LastClients);
        lLastPlayingKiB = r.lPlayingKiB;
        ui32LastClients = ui32Clients;
        std::string strCheck =
            r.ui32Complete == ui32Clients
                ? "every client got every packet"
                : std::to_string(ui32Clients - r.ui32Complete) + " clients missed packets";
        // Keeps an earlier 1, so one incomplete run is enough to fail the whole benchmark.
        iStatus = r.ui32Complete == ui32Clients ? iStatus : 1;
        printf("%8u %10.2f %12llu %14.2f %12.1f %12.1f %12.1f %14.1f  %s\n", ui32Clients,
               r.dSeconds, static_cast<unsigned long long>(r.ui64Packets), dPerPacket,
               r.lIdleKiB / 1024.0, r.lPlayingKiB / 1024.0, r.lPeakKiB / 1024.0, dPerSession,
               strCheck.c_str());
        // Runs can take minutes, so each row is pushed out as soon as it is known, even into a
        // pipe or file.
        fflush(stdout);
    }
    printf(
        "CPU: the server process's user + system time while the clients play, per packet\n"
        "delivered. Memory: its resident set before the clients come, a second after they\n"
        "have all started playing, and its peak; per session: what the playing set grew by\n"
        "from the run before, per session added (for the first run, from the idle set).\n");
    return iStatus;
}
