// The serving benchmark: a server as its own process (mp4tool serve, or
// GStreamer's RTSP server on the same file through python3-gi, sharing one
// pipeline among its clients or not), and N clients in this one that set up
// every stream of the file over UDP or interleaved on their RTSP
// connections, play it to its end and check that each got every packet in
// order. Reported per run: the server's CPU time (user + system, from its
// own /proc entry) per session and per packet delivered, its resident
// memory before the clients and while every session plays, and so the
// memory one session costs.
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
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cases.h"
#include "hint/RtpPacketAssembler.h"
#include "interface/mp4kit.h"

// POSIX has programs declare this themselves; it hands the server this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A server that has sent nothing for this long after its clients' last
// packets has finished (GStreamer's server ends its streams without a
// BYE).
constexpr double kQuietSeconds = 2.0;

// The packets mp4tool serve sends of each hint track of the file.
bool CountPackets(const std::string& strPath, std::vector<uint64_t>* pPackets,
                  std::string* pstrError)
{
    // Runs every hint track through the packet assembler and counts the packets. The counts are in
    // the order of the hint tracks, and RunClients compares count n with stream n of a client, so
    // that order has to match the order of the media descriptions.
    CMp4File* pFile = nullptr;
    // Open is not tried when createInstance failed.
    if (CMp4File::createInstance(&pFile) != MP4ErrNone ||
        pFile->Open(strPath.c_str(), MP4FileModeRead, MP4FileTypeMp4) != MP4ErrNone) {
        *pstrError = "cannot open " + strPath;
        (void)CMp4File::destroyInstance(&pFile);
        return false;
    }
    uint32_t ui32Count = 0;
    (void)pFile->GetTrackCount(&ui32Count);
    for (uint32_t i = 1; i <= ui32Count; ++i) {
        CMp4Track* pTrack = nullptr;
        MP4TrackType iType = MP4TrackTypeUnknown;
        if (pFile->GetTrack(i, &pTrack) != MP4ErrNone) {
            continue;
        }
        (void)pTrack->GetMediaType(&iType);
        (void)pFile->ReleaseTrack(pTrack);
        // The track object was needed only for its type and is back with the file; the assembler
        // opens the track by its number.
        if (iType != MP4TrackTypeHint) {
            continue;
        }
        CRtpPacketAssembler assembler;
        if (assembler.Open(pFile, i, 0) != MP4ErrNone) {
            continue;
        }
        CRtpAssembledPacket packet;
        uint64_t ui64Packets = 0;
        // The packets are assembled only to be counted.
        while (assembler.NextPacket(&packet) == MP4ErrNone) {
            ++ui64Packets;
        }
        (void)assembler.Close();
        pPackets->push_back(ui64Packets);
    }
    (void)pFile->Close();
    (void)CMp4File::destroyInstance(&pFile);
    // Without a count there is nothing to hold the clients' packets against.
    if (pPackets->empty()) {
        *pstrError = strPath + " has no hint track";
        return false;
    }
    return true;
}

// A server in a process of its own, which says where it listens on its
// first line ("... rtsp://127.0.0.1:PORT/").
class CServer {
public:
    // Ends the server on every way out of RunClients, the early returns included.
    ~CServer() { Stop(); }
    // args is a copy because posix_spawnp wants pointers to writable text. The program, args[0],
    // is looked up in PATH. Returns false when no port could be read.
    bool Start(std::vector<std::string> args)
    {
        int aiPipe[2];
        if (pipe(aiPipe) != 0) {
            return false;
        }
        // The pointers lead into args, which must not change until the process has been spawned.
        std::vector<char*> argv;
        for (std::string& strArg : args) {
            argv.push_back(&strArg[0]);
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the new process the pipe takes the place of standard output, and the end for reading
        // is closed.
        posix_spawn_file_actions_adddup2(&actions, aiPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, aiPipe[0]);
        int iSpawn = posix_spawnp(&m_pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // This process has to give up its own copy of the writing end; otherwise the read below
        // would wait forever for a server that ended without printing.
        close(aiPipe[1]);
        if (iSpawn != 0) {
            close(aiPipe[0]);
            // The value after a failed spawn is not defined, and Stop must not signal it.
            m_pid = -1;
            return false;
        }
        std::string strLine;
        char c = 0;
        // One byte at a time, so nothing after the first line is taken. It waits until the line is
        // whole or the server has closed its output.
        while (strLine.find('\n') == std::string::npos && read(aiPipe[0], &c, 1) == 1) {
            strLine += c;
        }
        // What it prints later is not read: a pipe without a reader would
        // stop it.
        m_iOutput = aiPipe[0];
        // Lets Drain return when the pipe is empty instead of waiting for more.
        fcntl(m_iOutput, F_SETFL, O_NONBLOCK);
        // Looks from the right: the last slash, then the last colon before it. In a line ending in
        // ":8554/" that is the colon before the port; the number is read up to the slash, giving
        // 8554.
        size_t nSlash = strLine.rfind('/');
        size_t nColon = nSlash == std::string::npos ? nSlash : strLine.rfind(':', nSlash);
        if (nColon == std::string::npos) {
            return false;
        }
        m_ui16Port = uint16_t(std::stoul(strLine.substr(nColon + 1)));
        // Port 0 cannot be connected to, so it counts as a failed start.
        return m_ui16Port != 0;
    }
    // May be called again, as the destructor does after RunClients: the members are reset, so the
    // second call does nothing.
    void Stop()
    {
        // The test matters: kill with a pid of -1 would signal every process this user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int iStatus = 0;
            (void)waitpid(m_pid, &iStatus, 0);
            m_pid = -1;
        }
        if (m_iOutput >= 0) {
            // Closed only after the server has ended, since writing to a pipe without a reader
            // would raise SIGPIPE in it.
            close(m_iOutput);
            m_iOutput = -1;
        }
    }
    // Whatever it printed, dropped.
    void Drain()
    {
        char acBuffer[4096];
        // Ends when the pipe is empty, where the read fails instead of blocking, or when the
        // server has closed it.
        while (m_iOutput >= 0 && read(m_iOutput, acBuffer, sizeof(acBuffer)) > 0) {
        }
    }
    uint16_t Port() const { return m_ui16Port; }
    // User + system CPU seconds of every thread so far (/proc/PID/stat
    // fields 14 and 15).
    double CpuSeconds() const
    {
        // Only works while the process exists, so it has to be read before Stop.
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string strStat((std::istreambuf_iterator<char>(stat)),
                            std::istreambuf_iterator<char>());
        // Field 2 is the program's name in brackets and may itself contain spaces or brackets.
        // After the last closing bracket and a space comes field 3, where the counting below
        // starts.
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
        // The kernel counts in clock ticks: at 100 a second, 250 user and 50 system ticks make 3.0
        // s.
        return double(ullUser + ullSystem) / double(sysconf(_SC_CLK_TCK));
    }
    // VmRSS or VmHWM of the server in KiB.
    long Memory(const char* pszField) const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string strLine;
        while (std::getline(status, strLine)) {
            // True only when the line begins with the field's name.
            if (strLine.rfind(pszField, 0) == 0) {
                // pszField includes the colon. For "VmRSS:" the number is looked for from the 7th
                // character after the start; stol skips the blanks and stops at the unit, so
                // "20480 kB" gives 20480.
                return std::stol(strLine.substr(strlen(pszField) + 1));
            }
        }
        // No such line, as when the process is gone.
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_iOutput = -1;
    uint16_t m_ui16Port = 0;
};

// One stream of a client: what arrived of it.
struct Stream {
    // Stays -1 for interleaved streams, by which RunClients knows that there is no socket to poll.
    int iRtp = -1;  // UDP only
    int iRtcp = -1;
    // The RTP port; RTCP has the next one.
    uint16_t ui16Port = 0;
    uint64_t ui64Packets = 0;
    // Wider than the 16 bits of a sequence number, so that -1 can mean none received yet.
    int32_t i32LastSequence = -1;
    // Breaks in the sequence, not packets lost: three packets missing in a row count as one.
    uint64_t ui64Gaps = 0;
    bool bBye = false;
};

struct Client {
    int iSocket = -1;
    // Bytes read from the connection but not yet used: part of a response or of an interleaved
    // frame.
    std::string strPending;
    std::vector<Stream> streams;
    bool bClosed = false;
    // Set when the client has started and again with each RTP packet; Done measures the silence
    // from here.
    Clock::time_point lastPacket;
};

// send may take only part of the text, so it goes on from where it stopped. With MSG_NOSIGNAL a
// connection closed by the server gives an error instead of ending this process. Meant for a
// socket that still blocks.
bool SendAll(int iSocket, const std::string& strText)
{
    size_t nAt = 0;
    while (nAt < strText.size()) {
        ssize_t nSent = send(iSocket, strText.data() + nAt, strText.size() - nAt, MSG_NOSIGNAL);
        if (nSent <= 0) {
            return false;
        }
        nAt += size_t(nSent);
    }
    return true;
}

// Declared ahead because ReadResponse uses it.
void TakeFrames(Client* pClient);

// Reads (blocking) until one response is whole: its head and body.
// Interleaved frames before it (a shared stream may start before its PLAY
// is answered) are taken as they come.
bool ReadResponse(Client* pClient, std::string* pstrHead, std::string* pstrBody = nullptr)
{
    for (;;) {
        TakeFrames(pClient);
        size_t nEnd = pClient->strPending.find("\r\n\r\n");
        // A '$' still at the front is a frame that has not fully arrived. Its payload could
        // contain the same four bytes as the end of a head, so nothing is searched for until it
        // has been taken.
        if (nEnd != std::string::npos && pClient->strPending[0] != '$') {
            std::string strHead = pClient->strPending.substr(0, nEnd);
            size_t nLength = 0;
            // Servers differ in the spelling. Both forms are 18 characters long with the line
            // break and the space, which is the offset used for the number.
            size_t nAt = strHead.find("\r\nContent-Length: ");
            if (nAt == std::string::npos) {
                nAt = strHead.find("\r\nContent-length: ");
            }
            if (nAt != std::string::npos) {
                nLength = std::stoul(strHead.substr(nAt + 18));
            }
            // The four bytes are the blank line after the head: a head of 200 bytes and a body of
            // 500 need 704 bytes to be there.
            if (pClient->strPending.size() >= nEnd + 4 + nLength) {
                *pstrHead = strHead;
                if (pstrBody != nullptr) {
                    *pstrBody = pClient->strPending.substr(nEnd + 4, nLength);
                }
                // Only the response is removed; what follows it may be the start of a frame and
                // stays for the next call.
                pClient->strPending.erase(0, nEnd + 4 + nLength);
                // Any status other than 200 gives false, though the head has been filled in.
                return pstrHead->compare(0, 12, "RTSP/1.0 200") == 0;
            }
        }
        char acBuffer[4096];
        ssize_t nRead = recv(pClient->iSocket, acBuffer, sizeof(acBuffer), 0);
        // 0 means the server closed the connection, a negative value an error.
        if (nRead <= 0) {
            return false;
        }
        pClient->strPending.append(acBuffer, size_t(nRead));
    }
}

// Returns the text after the name up to the end of its line, or an empty string. The name is
// matched exactly, including its case and the single space.
std::string HeaderValue(const std::string& strHead, const std::string& strName)
{
    size_t nAt = strHead.find("\r\n" + strName + ": ");
    if (nAt == std::string::npos) {
        return std::string();
    }
    // Skips the line break before the name and the colon and space after it: 11 characters for
    // "Session".
    nAt += strName.size() + 4;
    // The last header has no line break after it in strHead. find then gives npos, and the very
    // large length makes substr stop at the end.
    return strHead.substr(nAt, strHead.find("\r\n", nAt) - nAt);
}

// A UDP socket on the loopback, bound to the port (0: any).
int UdpSocket(uint16_t ui16Port, uint16_t* pui16Bound)
{
    int iSocket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(ui16Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Room for what a server sends while this thread reads the others.
    int iBuffer = 4 << 20;
    // Asks for 4 MiB. The kernel may grant less, and that is accepted without a check.
    setsockopt(iSocket, SOL_SOCKET, SO_RCVBUF, &iBuffer, sizeof(iBuffer));
    if (iSocket < 0 || bind(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (iSocket >= 0) {
            close(iSocket);
        }
        return -1;
    }
    socklen_t size = sizeof(address);
    // For port 0 the kernel has chosen one; this is how the caller learns which.
    getsockname(iSocket, reinterpret_cast<sockaddr*>(&address), &size);
    *pui16Bound = ntohs(address.sin_port);
    // RunClients reads each socket until it is empty, which needs a recv that does not wait.
    fcntl(iSocket, F_SETFL, O_NONBLOCK);
    return iSocket;
}

// An RTP and RTCP port pair, even and odd.
bool UdpPair(Stream* pStream)
{
    // The kernel picks the first port. An odd one, or one whose neighbour is taken, is given back
    // and another try made: 40002 is kept only if 40003 can be bound as well.
    for (int iTry = 0; iTry < 100; ++iTry) {
        uint16_t ui16Port = 0, ui16Next = 0;
        int iRtp = UdpSocket(0, &ui16Port);
        // No port at all could be had, so trying again is no use.
        if (iRtp < 0) {
            return false;
        }
        if (ui16Port % 2 == 0) {
            int iRtcp = UdpSocket(uint16_t(ui16Port + 1), &ui16Next);
            if (iRtcp >= 0) {
                pStream->iRtp = iRtp;
                pStream->iRtcp = iRtcp;
                pStream->ui16Port = ui16Port;
                return true;
            }
        }
        close(iRtp);
    }
    return false;
}

// DESCRIBE, SETUP of every stream the description has, PLAY.
bool StartClient(Client* pClient, uint16_t ui16Port, const std::string& strUrl, bool bTcp)
{
    // The whole exchange runs on a blocking socket; RunClients switches it over afterwards.
    pClient->iSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(ui16Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (pClient->iSocket < 0 ||
        connect(pClient->iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return false;
    }
    int iCseq = 1;
    std::string strHead, strSdp;
    if (!SendAll(pClient->iSocket, "DESCRIBE " + strUrl +
                                       " RTSP/1.0\r\nCSeq: " + std::to_string(iCseq++) +
                                       "\r\nAccept: application/sdp\r\n\r\n") ||
        !ReadResponse(pClient, &strHead, &strSdp)) {
        return false;
    }
    // Relative control URLs are joined to this by plain concatenation, so it has to end in a
    // slash, as the replacement below does.
    std::string strBase = HeaderValue(strHead, "Content-Base");
    if (strBase.empty()) {
        strBase = strUrl + "/";
    }
    // The control URL of each media description.
    std::vector<std::string> controls;
    std::istringstream lines(strSdp);
    std::string strLine;
    // A control line before the first media line is for the presentation as a whole and is passed
    // over.
    bool bInMedia = false;
    while (std::getline(lines, strLine)) {
        // The lines end in CR LF, and getline removes only the LF.
        if (!strLine.empty() && strLine.back() == '\r') {
            strLine.pop_back();
        }
        if (strLine.compare(0, 2, "m=") == 0) {
            bInMedia = true;
        } else if (bInMedia && strLine.compare(0, 10, "a=control:") == 0) {
            std::string strControl = strLine.substr(10);
            controls.push_back(strControl.compare(0, 7, "rtsp://") == 0 ? strControl
                                                                        : strBase + strControl);
        }
    }
    // Must happen before the first SETUP: frames may arrive while a response is awaited, and
    // TakeFrames finds their stream by index.
    pClient->streams.resize(controls.size());
    std::string strSession;
    for (size_t i = 0; i < controls.size(); ++i) {
        std::string strTransport;
        if (bTcp) {
            // Stream i has channels 2i for RTP and 2i + 1 for RTCP, so stream 1 asks for 2-3.
            // TakeFrames turns this around.
            strTransport = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(2 * i) + "-" +
                           std::to_string(2 * i + 1);
        } else {
            // The ports are bound before the server hears of them, so its first packets find an
            // open socket.
            if (!UdpPair(&pClient->streams[i])) {
                return false;
            }
            uint16_t ui16Rtp = pClient->streams[i].ui16Port;
            strTransport = "RTP/AVP;unicast;client_port=" + std::to_string(ui16Rtp) + "-" +
                           std::to_string(ui16Rtp + 1);
        }
        std::string strRequest = "SETUP " + controls[i] +
                                 " RTSP/1.0\r\nCSeq: " + std::to_string(iCseq++) +
                                 "\r\nTransport: " + strTransport + "\r\n";
        // The first SETUP has no session yet; the later ones name the one it was given, so that
        // all streams are played by a single PLAY.
        if (!strSession.empty()) {
            strRequest += "Session: " + strSession + "\r\n";
        }
        if (!SendAll(pClient->iSocket, strRequest + "\r\n") || !ReadResponse(pClient, &strHead)) {
            return false;
        }
        strSession = HeaderValue(strHead, "Session");
        // Cuts off parameters: "1234;timeout=60" becomes "1234".
        strSession = strSession.substr(0, strSession.find(';'));
    }
    // A description without any control URL is a failure, and no PLAY is sent. The open range asks
    // for everything from the start to the end.
    return !controls.empty() &&
           SendAll(pClient->iSocket,
                   "PLAY " + strUrl + " RTSP/1.0\r\nCSeq: " + std::to_string(iCseq) +
                       "\r\nSession: " + strSession + "\r\nRange: npt=0-\r\n\r\n") &&
           ReadResponse(pClient, &strHead);
}

void TakeRtp(Stream* pStream, const uint8_t* p, size_t nLength)
{
    // An RTP header has at least 12 bytes; anything shorter is not counted.
    if (nLength < 12) {
        return;
    }
    // Bytes 2 and 3, high byte first: 0x12 and 0x34 give 4660.
    int32_t i32Sequence = (int32_t(p[2]) << 8) | p[3];
    // The first packet may have any number. The mask handles the wrap: after 65535 the expected
    // number is 0. Packets out of order count as well: 5, 7, 6, 8 makes three gaps.
    if (pStream->i32LastSequence >= 0 && i32Sequence != ((pStream->i32LastSequence + 1) & 0xFFFF)) {
        ++pStream->ui64Gaps;
    }
    pStream->i32LastSequence = i32Sequence;
    ++pStream->ui64Packets;
}

void TakeRtcp(Stream* pStream, const uint8_t* p, size_t nLength)
{
    // A BYE (type 203) anywhere in the compound packet.
    for (size_t n = 0; n + 4 <= nLength;) {
        // The type is in the second byte of each packet's header.
        if (p[n + 1] == 203) {
            pStream->bBye = true;
        }
        // The length field holds the size in 32 bit words less one: 6 means (6 + 1) * 4 = 28
        // bytes. The step is at least 4, so the loop always moves on.
        n += ((size_t(p[n + 2]) << 8 | p[n + 3]) + 1) * 4;
    }
}

// Takes the frames at the front of what a client has read.
void TakeFrames(Client* pClient)
{
    // A frame is a '$', the channel, a length of two bytes and the payload. nAt moves over whole
    // frames only, so it never passes the end of the data.
    size_t nAt = 0;
    const std::string& s = pClient->strPending;
    while (s.size() - nAt >= 4 && s[nAt] == '$') {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + nAt;
        size_t nLength = (size_t(p[2]) << 8) | p[3];
        // The rest of this frame has not arrived; it stays in strPending for the next call.
        if (s.size() - nAt < 4 + nLength) {
            break;
        }
        // Even channels carry RTP and odd ones RTCP: channel 3 is the RTCP of stream 1. A channel
        // no stream has is skipped, but its bytes are still removed.
        size_t nStream = p[1] / 2;
        if (nStream < pClient->streams.size()) {
            if (p[1] % 2 == 0) {
                TakeRtp(&pClient->streams[nStream], p + 4, nLength);
                pClient->lastPacket = Clock::now();
            } else {
                TakeRtcp(&pClient->streams[nStream], p + 4, nLength);
            }
        }
        nAt += 4 + nLength;
    }
    // Removed once for all frames, since each erase moves the remaining bytes. s refers to the
    // same string, so this has to come after the loop.
    pClient->strPending.erase(0, nAt);
}

// A client is finished when every stream has had its BYE, when its connection was closed, or when
// it has received something and then nothing for kQuietSeconds.
bool Done(const Client& client, Clock::time_point now)
{
    // Without streams the loop would leave this true for no reason, hence the start value.
    bool bAllBye = !client.streams.empty();
    bool bAny = false;
    for (const Stream& stream : client.streams) {
        bAllBye = bAllBye && stream.bBye;
        // Silence counts only after a first packet, so a server slow to start is not taken for one
        // that has finished.
        bAny = bAny || stream.ui64Packets > 0;
    }
    return bAllBye || client.bClosed ||
           (bAny && std::chrono::duration<double>(now - client.lastPacket).count() > kQuietSeconds);
}

struct RunResult {
    uint32_t ui32Clients = 0;
    double dSeconds = 0;
    // What the server used between the first connection and the end of play, its start not
    // included.
    double dCpuSeconds = 0;
    uint64_t ui64Packets = 0;
    uint32_t ui32Complete = 0;  // clients that got every packet in order
    long lIdleKiB = 0;
    long lPlayingKiB = 0;
    long lPeakKiB = 0;
    // When not empty the run was given up and the other results are not to be used.
    std::string strError;
};

// One run: the server started, the clients played, the server stopped.
RunResult RunClients(const std::vector<std::string>& server, const std::string& strUrlPath,
                     const std::vector<uint64_t>* pExpected, uint32_t ui32Clients, bool bTcp)
{
    RunResult result;
    result.ui32Clients = ui32Clients;
    CServer process;
    if (!process.Start(server)) {
        result.strError = "the server does not start";
        return result;
    }
    // Gives the server time to settle before its idle memory and CPU time are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    process.Drain();
    result.lIdleKiB = process.Memory("VmRSS:");
    std::string strUrl = "rtsp://127.0.0.1:" + std::to_string(process.Port()) + "/" + strUrlPath;
    // Subtracted at the end, so the cost of starting up is not charged to the sessions.
    double dCpuBefore = process.CpuSeconds();
    auto start = Clock::now();
    std::vector<std::unique_ptr<Client>> clients;
    // Clients start one after another, and nothing polls the earlier ones meanwhile; over UDP
    // their packets wait in the large socket buffers.
    for (uint32_t i = 0; i < ui32Clients; ++i) {
        clients.emplace_back(new Client());
        if (!StartClient(clients.back().get(), process.Port(), strUrl, bTcp)) {
            result.strError = "client " + std::to_string(i) + " cannot play";
            return result;
        }
        clients.back()->lastPacket = Clock::now();
        // Only now, because SendAll and ReadResponse rely on a socket that blocks.
        fcntl(clients.back()->iSocket, F_SETFL, O_NONBLOCK);
    }
    bool bMeasured = false;
    // Ends the run even if some client never finishes.
    auto deadline = Clock::now() + std::chrono::minutes(10);
    std::vector<pollfd> descriptors;
    // Runs in step with descriptors. The second value is 2s for the RTP socket of stream s and 2s
    // + 1 for its RTCP socket, the same scheme as the interleaved channels.
    std::vector<std::pair<size_t, int>> owners;  // client, stream (-1: connection)
    for (size_t i = 0; i < clients.size(); ++i) {
        descriptors.push_back({clients[i]->iSocket, POLLIN, 0});
        owners.emplace_back(i, -1);
        for (size_t s = 0; s < clients[i]->streams.size(); ++s) {
            // Interleaved streams have no sockets of their own; their data comes over the
            // connection.
            if (clients[i]->streams[s].iRtp >= 0) {
                descriptors.push_back({clients[i]->streams[s].iRtp, POLLIN, 0});
                owners.emplace_back(i, int(2 * s));
                descriptors.push_back({clients[i]->streams[s].iRtcp, POLLIN, 0});
                owners.emplace_back(i, int(2 * s + 1));
            }
        }
    }
    for (;;) {
        auto now = Clock::now();
        size_t nDone = 0;
        for (const std::unique_ptr<Client>& client : clients) {
            nDone += Done(*client, now) ? 1 : 0;
        }
        if (nDone == clients.size() || now > deadline) {
            break;
        }
        // Every session plays: its memory now is what it costs.
        if (!bMeasured && std::chrono::duration<double>(now - start).count() > 1.0) {
            result.lPlayingKiB = process.Memory("VmRSS:");
            bMeasured = true;
        }
        // Waits at most 100 ms, so that silence and the deadline are noticed when nothing arrives.
        if (poll(descriptors.data(), descriptors.size(), 100) <= 0) {
            continue;
        }
        for (size_t d = 0; d < descriptors.size(); ++d) {
            // Hang-ups and errors are let through too, so that recv can report a closed
            // connection.
            if (!(descriptors[d].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            Client& client = *clients[owners[d].first];
            int iWhat = owners[d].second;
            // Large enough for any UDP datagram, which recv would otherwise cut short.
            uint8_t aui8Buffer[65536];
            ssize_t nRead = 0;
            while ((nRead = recv(descriptors[d].fd, aui8Buffer, sizeof(aui8Buffer), 0)) > 0) {
                if (iWhat < 0) {
                    // A read from the connection may end in the middle of a frame, so it goes
                    // through strPending; a datagram is always a whole packet.
                    client.strPending.append(reinterpret_cast<char*>(aui8Buffer), size_t(nRead));
                    TakeFrames(&client);
                } else if (iWhat % 2 == 0) {
                    TakeRtp(&client.streams[size_t(iWhat / 2)], aui8Buffer, size_t(nRead));
                    client.lastPacket = Clock::now();
                } else {
                    TakeRtcp(&client.streams[size_t(iWhat / 2)], aui8Buffer, size_t(nRead));
                }
            }
            // Only on the connection does 0 mean closed; on a UDP socket it is an empty datagram.
            if (nRead == 0 && iWhat < 0) {
                client.bClosed = true;
            }
        }
    }
    result.dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Read before the server is stopped, as its entry in /proc goes away with it. The same holds
    // for the peak below.
    result.dCpuSeconds = process.CpuSeconds() - dCpuBefore;
    result.lPeakKiB = process.Memory("VmHWM:");
    if (!bMeasured) {
        // The run ended before the measurement was due, so the peak stands in for it.
        result.lPlayingKiB = result.lPeakKiB;
    }
    for (const std::unique_ptr<Client>& client : clients) {
        bool bComplete = true;
        for (size_t n = 0; n < client->streams.size(); ++n) {
            const Stream& stream = client->streams[n];
            result.ui64Packets += stream.ui64Packets;
            // Complete means packets on every stream and no gaps. For mp4kit the number must match
            // too: a loss at the very end leaves no gap and shows only there. Other servers make
            // their own packets, so pExpected is null and the number is not checked.
            bComplete = bComplete && stream.ui64Gaps == 0 && stream.ui64Packets > 0 &&
                        (pExpected == nullptr ||
                         (n < pExpected->size() && stream.ui64Packets == (*pExpected)[n]));
            // Both are -1 for interleaved streams, where close fails without effect.
            close(stream.iRtp);
            close(stream.iRtcp);
        }
        result.ui32Complete += bComplete ? 1 : 0;
        close(client->iSocket);
    }
    process.Stop();
    return result;
}

}  // namespace

// Plays every combination of transport, server and client count and prints a row for each. Returns
// 0, or 1 when the file has no usable hint track, a run could not be made or a client of mp4kit
// missed packets.
int RunServeBench(const ServeBenchOptions& options)
{
    std::vector<uint64_t> expected;
    std::string strError;
    if (!CountPackets(options.strFile, &expected, &strError)) {
        fprintf(stderr, "mp4kit_bench: serve: %s\n", strError.c_str());
        return 1;
    }
    // For a path ending in media/clip.mp4 the folder ends in media, which mp4tool serves, and
    // clip.mp4 becomes the path in the URL.
    std::string strFolder = options.strFile.substr(0, options.strFile.rfind('/'));
    std::string strName = options.strFile.substr(options.strFile.rfind('/') + 1);
    uint64_t ui64PerClient = 0;
    for (uint64_t ui64Packets : expected) {
        ui64PerClient += ui64Packets;
    }
    struct Server {
        std::string strName;
        std::vector<std::string> command;
        std::string strUrlPath;
        // Decides whether the packet counts are checked and whether missed packets affect the exit
        // status.
        bool bOurs;
    };
    // With port 0 the number is not known in advance; CServer::Start reads it from the server's
    // first line.
    std::vector<Server> servers = {{"mp4kit",
                                    {options.strTool, "serve", "--port", "0", "--speed",
                                     std::to_string(options.dSpeed), strFolder},
                                    strName,
                                    true}};
    // Without a script only mp4kit is run, and no ratio is printed at the end.
    if (!options.strGstScript.empty()) {
        // The same file: GStreamer packetizes its media tracks itself.
        for (const char* pszMode : {"shared", "unshared"}) {
            // The name is more than a label: "gst-rtsp-server shared" is compared with further
            // down to collect the values for the ratio.
            servers.push_back({std::string("gst-rtsp-server ") + pszMode,
                               {options.strPython, options.strGstScript, options.strFile, pszMode},
                               strName,
                               false});
        }
    }
    printf("\nServing %s (%zu streams, %llu packets a client from mp4kit), --speed %g\n",
           strName.c_str(), expected.size(), static_cast<unsigned long long>(ui64PerClient),
           options.dSpeed);
    printf("%-24s %5s %8s %8s %10s %10s %12s %10s %10s %12s %12s  %s\n", "server", "over",
           "clients", "seconds", "packets", "CPU s", "ms/session", "us/packet", "idle MiB",
           "playing MiB", "KiB/session", "check");
    int iStatus = 0;
    // CPU per session of GStreamer's shared server, by transport and
    // client count, for the ratio.
    std::map<std::pair<std::string, uint32_t>, double> shared;
    // Has the same key as shared, so that only runs with equal transport and client count are set
    // against each other.
    std::map<std::pair<std::string, uint32_t>, double> ours;
    for (const std::string& strTransport : options.transports) {
        for (const Server& server : servers) {
            for (uint32_t ui32Clients : options.clients) {
                RunResult r = RunClients(server.command, server.strUrlPath,
                                         server.bOurs ? &expected : nullptr, ui32Clients,
                                         strTransport == "tcp");
                // A run that could not be made gets a row with its reason, and the others still go
                // ahead.
                if (!r.strError.empty()) {
                    printf("%-24s %5s %8u  %s\n", server.strName.c_str(), strTransport.c_str(),
                           ui32Clients, r.strError.c_str());
                    iStatus = 1;
                    continue;
                }
                // In milliseconds: 0.5 s of CPU time for 10 clients is 50 ms a session, and over
                // 20000 packets it is 25 us a packet.
                double dPerSession = r.dCpuSeconds * 1000 / ui32Clients;
                double dPerPacket =
                    r.ui64Packets == 0 ? 0 : r.dCpuSeconds * 1e6 / double(r.ui64Packets);
                if (server.strName == "gst-rtsp-server shared") {
                    shared[{strTransport, ui32Clients}] = dPerSession;
                } else if (server.bOurs) {
                    ours[{strTransport, ui32Clients}] = dPerSession;
                }
                // The wording follows what was checked: the number of packets for mp4kit, only
                // their order for the others.
                std::string strCheck =
                    r.ui32Complete == ui32Clients
                        ? (server.bOurs ? "every client got every packet"
                                        : "every client got its packets in order")
                        : std::to_string(ui32Clients - r.ui32Complete) +
                              (server.bOurs ? " clients missed packets"
                                            : " clients saw gaps in the sequence numbers");
                // Keeps an earlier 1. Gaps seen with another server appear in the table but leave
                // the status alone.
                iStatus = r.ui32Complete == ui32Clients || !server.bOurs ? iStatus : 1;
                printf("%-24s %5s %8u %8.2f %10llu %10.2f %12.2f %10.2f %10.1f %12.1f %12.1f  %s\n",
                       server.strName.c_str(), strTransport.c_str(), ui32Clients, r.dSeconds,
                       static_cast<unsigned long long>(r.ui64Packets), r.dCpuSeconds, dPerSession,
                       dPerPacket, r.lIdleKiB / 1024.0, r.lPlayingKiB / 1024.0,
                       double(r.lPlayingKiB - r.lIdleKiB) / ui32Clients, strCheck.c_str());
                // Shows each row as soon as its run is over, also when the output goes to a pipe
                // or file.
                fflush(stdout);
            }
        }
    }
    for (const auto& entry : ours) {
        auto it = shared.find(entry.first);
        // Skips pairs without a counterpart, and a CPU time of 0, which cannot be divided by.
        if (it != shared.end() && it->second > 0) {
            // 20 ms a session against 40 gives 0.50; below 1 mp4kit used less CPU time.
            printf("mp4kit / gst-rtsp-server shared, CPU per session, %s, %u clients: %.2f\n",
                   entry.first.first.c_str(), entry.first.second, entry.second / it->second);
        }
    }
    printf(
        "CPU: the server process's user + system time (every thread) from the first client's\n"
        "connection to the last one's end, per session and per packet delivered. Memory: its\n"
        "resident set before the clients come and a second after they have all started, and\n"
        "what it grew by per session.\n");
    return iStatus;
}
