// The non-blocking sockets of the platform layer, on the loopback; on
// Windows through Winsock under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/Platform.h"

namespace {

// These tests run the platform layer's TCP, UDP and address calls against the loopback of the same
// machine. One thread plays both ends, so a call that waited for its peer would hang the test;
// instead calls report would-block and the tests poll between steps. The fixture starts the
// network before each test and stops it after, and each test closes the sockets it opened before
// it ends.
constexpr uint32_t kLoopback = 0x7F000001;

class PlatformSockets : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no socket call runs without a
    // started network. TearDown still runs in that case.
    void SetUp() override { ASSERT_EQ(PlatformNetworkStart(), 0); }
    void TearDown() override { PlatformNetworkStop(); }
};

// Waits (at most 5 s) until the socket is ready as asked.
bool WaitFor(PlatformSocket* pSocket, uint16_t ui16Wanted)
{
    // One entry goes to the poll, so a result of 1 means this socket has something to report. The
    // mask then rejects a wake-up for another reason: if only bits outside ui16Wanted are set, the
    // answer is false, as it is on a timeout. With several wanted bits, one of them is enough.
    PlatformPollEntry entry;
    entry.pSocket = pSocket;
    entry.ui16Wanted = ui16Wanted;
    return PlatformPoll(&entry, 1, 5000) == 1 && (entry.ui16Ready & ui16Wanted) != 0;
}

TEST_F(PlatformSockets, TcpConnectionCarriesBytesBothWaysAndReportsItsEnd)
{
    PlatformSocket* pListener = nullptr;
    uint16_t ui16Port = 0;
    // Port 0 lets the system pick a free port, which comes back in ui16Port. This keeps the test
    // from clashing with other programs or parallel runs.
    ASSERT_EQ(PlatformTcpListen(kLoopback, 0, &pListener, &ui16Port), 0);
    ASSERT_NE(ui16Port, 0);
    // Nobody waiting yet.
    PlatformSocket* pServerSide = nullptr;
    EXPECT_EQ(PlatformTcpAccept(pListener, &pServerSide, nullptr, nullptr),
              kPlatformSocketWouldBlock);

    PlatformSocket* pClient = nullptr;
    ASSERT_EQ(PlatformTcpConnect(kLoopback, ui16Port, &pClient), 0);
    // The listener turns readable when a connection is ready to be accepted. Without this wait the
    // accept could still report would-block, as it did above.
    ASSERT_TRUE(WaitFor(pListener, kPlatformPollRead));
    uint32_t ui32Peer = 0;
    uint16_t ui16PeerPort = 0;
    ASSERT_EQ(PlatformTcpAccept(pListener, &pServerSide, &ui32Peer, &ui16PeerPort),
              kPlatformSocketOk);
    EXPECT_EQ(ui32Peer, kLoopback);
    uint32_t ui32Local = 0;
    uint16_t ui16LocalPort = 0;
    ASSERT_EQ(PlatformSocketLocalAddress(pClient, &ui32Local, &ui16LocalPort), 0);
    // The port the server sees as its peer is the client's own local port, so both ends must name
    // the same number.
    EXPECT_EQ(ui16LocalPort, ui16PeerPort);

    // Nothing sent yet: the receive would block.
    uint8_t aui8Buffer[256];
    uint32_t ui32Count = 0;
    EXPECT_EQ(PlatformSocketReceive(pServerSide, aui8Buffer, sizeof(aui8Buffer), &ui32Count),
              kPlatformSocketWouldBlock);

    const std::string strText = "OPTIONS * RTSP/1.0\r\n\r\n";
    ASSERT_EQ(PlatformSocketSend(pClient, reinterpret_cast<const uint8_t*>(strText.data()),
                                 uint32_t(strText.size()), &ui32Count),
              kPlatformSocketOk);
    EXPECT_EQ(ui32Count, strText.size());
    std::string strReceived;
    // TCP keeps the order of bytes but not the bounds of sends, so the 22 bytes may arrive in
    // pieces. The loop gathers them until all are there; a wait that times out ends it too, and
    // the comparison below then fails.
    while (strReceived.size() < strText.size() && WaitFor(pServerSide, kPlatformPollRead)) {
        ASSERT_EQ(PlatformSocketReceive(pServerSide, aui8Buffer, sizeof(aui8Buffer), &ui32Count),
                  kPlatformSocketOk);
        strReceived.append(reinterpret_cast<char*>(aui8Buffer), ui32Count);
    }
    EXPECT_EQ(strReceived, strText);

    // The peer closes: readable, and the receive says closed.
    PlatformSocketClose(pClient);
    // All sent bytes were read above, so the only thing left to wake the poll is the end of the
    // connection.
    ASSERT_TRUE(WaitFor(pServerSide, kPlatformPollRead));
    EXPECT_EQ(PlatformSocketReceive(pServerSide, aui8Buffer, sizeof(aui8Buffer), &ui32Count),
              kPlatformSocketClosed);
    PlatformSocketClose(pServerSide);
    PlatformSocketClose(pListener);
}

TEST_F(PlatformSockets, SendsTakeWhatFitsAndThenWouldBlock)
{
    PlatformSocket* pListener = nullptr;
    uint16_t ui16Port = 0;
    ASSERT_EQ(PlatformTcpListen(kLoopback, 0, &pListener, &ui16Port), 0);
    PlatformSocket* pClient = nullptr;
    ASSERT_EQ(PlatformTcpConnect(kLoopback, ui16Port, &pClient), 0);
    ASSERT_TRUE(WaitFor(pListener, kPlatformPollRead));
    PlatformSocket* pServerSide = nullptr;
    ASSERT_EQ(PlatformTcpAccept(pListener, &pServerSide, nullptr, nullptr), kPlatformSocketOk);

    // A reader that never reads: the system's buffers fill and the send
    // stops short instead of waiting.
    std::vector<uint8_t> chunk(64 * 1024, 0x5A);
    uint64_t ui64Sent = 0;
    int iResult = kPlatformSocketOk;
    // The limit of 4096 rounds of 65536 bytes, 268435456 in all, keeps the test finite should the
    // sends never block.
    for (int i = 0; i < 4096 && iResult == kPlatformSocketOk; ++i) {
        // Reset in each round, so a send that leaves the count untouched adds nothing to the
        // total.
        uint32_t ui32Sent = 0;
        iResult = PlatformSocketSend(pServerSide, chunk.data(), uint32_t(chunk.size()), &ui32Sent);
        ui64Sent += ui32Sent;
    }
    EXPECT_EQ(iResult, kPlatformSocketWouldBlock);
    EXPECT_GT(ui64Sent, 0u);
    // A total below the full 256 MiB shows that at least one chunk was not taken whole.
    EXPECT_LT(ui64Sent, 4096ull * chunk.size());

    // Once the reader has gone, sending fails or reports the end.
    PlatformSocketClose(pClient);
    uint32_t ui32Sent = 0;
    // The loop enters with would-block from above. News of the close may take a moment to reach
    // this side, and a send may still succeed or block until then, so it tries up to 100 times.
    // Both closed and -1 end it, since systems differ in how they report a vanished peer.
    for (int i = 0; i < 100 && iResult != kPlatformSocketClosed && iResult != -1; ++i) {
        (void)WaitFor(pServerSide, kPlatformPollWrite);
        iResult = PlatformSocketSend(pServerSide, chunk.data(), uint32_t(chunk.size()), &ui32Sent);
    }
    EXPECT_TRUE(iResult == kPlatformSocketClosed || iResult == -1) << iResult;
    PlatformSocketClose(pServerSide);
    PlatformSocketClose(pListener);
}

TEST_F(PlatformSockets, UdpDatagramsWithTheirSender)
{
    PlatformSocket* pA = nullptr;
    PlatformSocket* pB = nullptr;
    uint16_t ui16PortA = 0, ui16PortB = 0;
    ASSERT_EQ(PlatformUdpBind(kLoopback, 0, &pA, &ui16PortA), 0);
    ASSERT_EQ(PlatformUdpBind(kLoopback, 0, &pB, &ui16PortB), 0);
    ASSERT_NE(ui16PortA, ui16PortB);
    // The port taken cannot be bound twice.
    PlatformSocket* pAgain = nullptr;
    EXPECT_NE(PlatformUdpBind(kLoopback, ui16PortA, &pAgain, nullptr), 0);

    uint8_t aui8Buffer[2048];
    uint32_t ui32Count = 0, ui32From = 0;
    uint16_t ui16FromPort = 0;
    EXPECT_EQ(PlatformUdpReceiveFrom(pB, aui8Buffer, sizeof(aui8Buffer), &ui32Count, &ui32From,
                                     &ui16FromPort),
              kPlatformSocketWouldBlock);
    // Nothing waits: the poll ends when its time is up.
    PlatformPollEntry entry;
    entry.pSocket = pB;
    entry.ui16Wanted = kPlatformPollRead;
    // With nothing sent to pB yet, the poll must return 0 after its 20 ms rather than report an
    // error or a ready socket.
    EXPECT_EQ(PlatformPoll(&entry, 1, 20), 0);

    // Two datagrams of different size and content, sent back to back, show whether each arrives on
    // its own and in order.
    const uint8_t aui8First[3] = {1, 2, 3};
    std::vector<uint8_t> second(1400, 9);
    ASSERT_EQ(PlatformUdpSendTo(pA, kLoopback, ui16PortB, aui8First, 3), kPlatformSocketOk);
    ASSERT_EQ(PlatformUdpSendTo(pA, kLoopback, ui16PortB, second.data(), uint32_t(second.size())),
              kPlatformSocketOk);
    ASSERT_TRUE(WaitFor(pB, kPlatformPollRead));
    ASSERT_EQ(PlatformUdpReceiveFrom(pB, aui8Buffer, sizeof(aui8Buffer), &ui32Count, &ui32From,
                                     &ui16FromPort),
              kPlatformSocketOk);
    // A count of 3, not 1403, proves that one receive hands over one datagram even when another
    // may already be queued.
    EXPECT_EQ(ui32Count, 3u);
    EXPECT_EQ(ui32From, kLoopback);
    EXPECT_EQ(ui16FromPort, ui16PortA);
    ASSERT_TRUE(WaitFor(pB, kPlatformPollRead));
    ASSERT_EQ(PlatformUdpReceiveFrom(pB, aui8Buffer, sizeof(aui8Buffer), &ui32Count, &ui32From,
                                     &ui16FromPort),
              kPlatformSocketOk);
    EXPECT_EQ(std::vector<uint8_t>(aui8Buffer, aui8Buffer + ui32Count), second);
    EXPECT_EQ(PlatformUdpSendTo(pA, kLoopback, ui16PortB, second.data(), 70000), -1);
    PlatformSocketClose(pA);
    PlatformSocketClose(pB);
}

TEST_F(PlatformSockets, AddressesResolveAndPrint)
{
    uint32_t ui32Address = 0;
    ASSERT_EQ(PlatformResolveAddress("127.0.0.1", &ui32Address), 0);
    EXPECT_EQ(ui32Address, kLoopback);
    ASSERT_EQ(PlatformResolveAddress("192.0.2.200", &ui32Address), 0);
    char acText[32];
    ASSERT_EQ(PlatformAddressText(ui32Address, acText, sizeof(acText)), 0);
    EXPECT_STREQ(acText, "192.0.2.200");
    // The .invalid ending is reserved and never names a real host, so the lookup must fail with or
    // without a network.
    EXPECT_NE(PlatformResolveAddress("no.such.host.invalid", &ui32Address), 0);
    EXPECT_NE(PlatformAddressText(ui32Address, acText, 8), 0);
}

}  // namespace
