// Helpers of the tests that run mp4tool and FFmpeg as a user would, through
// a POSIX shell.
#ifndef MP4KIT_TOOLTESTSUPPORT_H
#define MP4KIT_TOOLTESTSUPPORT_H

#include <string>

#include "TestSupport.h"

// The command line of mp4tool with the arguments.
std::string Tool(const std::string& strArguments);
// The text in single quotes, for a shell.
std::string Quoted(const std::string& s);

// What FFmpeg received of the first two streams of an RTP session.
struct Received {
    Bytes video;             // stream 0
    Bytes audio;             // stream 1 (empty for a session of one stream)
    std::string strSummary;  // what mp4tool stream printed
};

// Streams the hint tracks of the file with mp4tool stream over the loopback
// and lets FFmpeg receive them through the SDP the tool writes: a first run
// writes the SDP (its packets go to no one), FFmpeg starts on it, a second
// run sends the presentation for FFmpeg to depacketize. iStreams: 1 or 2.
bool StreamAndReceive(const std::string& strFile, int iStreams, Received* pReceived);

// Every sample of a track back to back, through mp4tool extract.
Bytes Extract(const std::string& strFile, uint32_t ui32Track);

// Whether ffmpeg, ffprobe and timeout can be run.
bool HaveFfmpeg();
// Whether gst-launch-1.0 can be run with every element named.
bool HaveGstreamer(std::initializer_list<const char*> elements);

// A free pair of UDP ports for one RTP stream, the first even.
uint16_t PickRtpPort();
// Runs the receiver command in the background, waits until it listens on
// the ports of its iStreams streams (port, port + 2, ...), sends the file's hint tracks there with
// mp4tool stream (its arguments after "stream"), then, with bInterrupt, interrupts the receiver
// once the last packets have had time to arrive (SIGINT, which gst-launch -e
// takes as the end of its input); without, waits until it ends by itself
// (FFmpeg with a listen timeout). A receiver still running after 30 s is
// stopped for good. False when the sender failed.
bool ReceiveWhileStreaming(const std::string& strReceiver, uint16_t ui16Port, int iStreams,
                           const std::string& strStreamArguments, bool bInterrupt,
                           std::string* pstrSummary);

// mp4tool serve FOLDER --port 0 in the background, for as long as the
// object lives; it learns the port from the line the server prints first.
class CServeProcess {
public:
    CServeProcess() = default;
    CServeProcess(const CServeProcess&) = delete;
    CServeProcess& operator=(const CServeProcess&) = delete;
    ~CServeProcess();

    // False when the server does not start and say where it listens.
    // Every request is logged (-v) unless bVerbose is false.
    bool Start(const std::string& strFolder, const std::string& strArguments = "",
               bool bVerbose = true);
    uint16_t Port() const { return m_ui16Port; }
    // rtsp://127.0.0.1:PORT/PATH
    std::string Url(const std::string& strPath) const;
    // The address the server says it serves at ("rtsp://[::1]:PORT/").
    const std::string& Base() const { return m_strBase; }
    // What it wrote on standard output after that line, up to now (waiting
    // up to iTimeoutMs for a line that ends with strUntil, when given).
    std::string Printed(const std::string& strUntil = "", int iTimeoutMs = 10000);
    // Ends the server with SIGTERM; its exit status (-1 if it had to be
    // killed or did not exit normally).
    int Stop();
    // What it wrote on standard error so far.
    std::string Log() const;

private:
    int m_iPid = -1;
    int m_iOutput = -1;
    uint16_t m_ui16Port = 0;
    std::string m_strLog;
    std::string m_strBase;
    std::string m_strPrinted;
};

#endif
