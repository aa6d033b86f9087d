// The non-blocking sockets of the platform layer, on the loopback; on
// Windows through Winsock under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/Platform.h"

namespace {

// Built during static initialization, before any SetUp has run PlatformNetworkStart, so
// PlatformLoopbackAddress(4) has to work without the network being started. The batch test also
// points its datagrams at this object, which outlives them all.
const PlatformAddress kLoopback = PlatformLoopbackAddress(4);

// Turns a failed conversion into "?", so a comparison with the expected text fails visibly instead
// of reading a buffer that was never filled. The result is copied into the returned string before
// acText goes out of scope.
std::string Text(const PlatformAddress& address)
{
    char acText[kPlatformAddressTextSize] = {0};
    return PlatformAddressText(address, acText, sizeof(acText)) == 0 ? acText : "?";
}

// Brackets each test with a start and a stop of the network layer. The assertion in SetUp is
// fatal, so gtest skips the test body when the start fails, but it still runs TearDown.
class PlatformSockets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(PlatformNetworkStart(), 0); }
    void TearDown() override { PlatformNetworkStop(); }
};

// Waits (at most 5 s) until the socket is ready as asked.
bool WaitFor(PlatformSocket* pSocket, uint16_t ui16Wanted)
{
    // A single entry is polled, so 1 is the one successful count. The wanted bit is checked as
    // well: a socket that became ready only for something else yields false. The 5000 ms are an
    // upper bound, and a timeout also yields false, which the receive loops below use as their way
    // out.
    PlatformPollEntry entry;
    entry.pSocket = pSocket;
    entry.ui16Wanted = ui16Wanted;
    return PlatformPoll(&entry, 1, 5000) == 1 && (entry.ui16Ready & ui16Wanted) != 0;
}

TEST_F(PlatformSockets, TcpConnectionCarriesBytesBothWaysAndReportsItsEnd)
{
    PlatformSocket* pListener = nullptr;
    uint16_t ui16Port = 0;
    // Port 0 lets the system choose a free port, which comes back in ui16Port. No fixed number is
    // needed, so the test does not collide with other programs.
    ASSERT_EQ(PlatformTcpListen(kLoopback, 0, &pListener, &ui16Port), 0);
    ASSERT_NE(ui16Port, 0);
    // Nobody waiting yet.
    PlatformSocket* pServerSide = nullptr;
    EXPECT_EQ(PlatformTcpAccept(pListener, &pServerSide, nullptr, nullptr),
              kPlatformSocketWouldBlock);

    PlatformSocket* pClient = nullptr;
    ASSERT_EQ(PlatformTcpConnect(kLoopback, ui16Port, &pClient), 0);
    // A connection waiting to be accepted makes the listener readable. Without this wait the
    // accept could run too early and return kPlatformSocketWouldBlock, as it did above.
    ASSERT_TRUE(WaitFor(pListener, kPlatformPollRead));
    PlatformAddress peer;
    uint16_t ui16PeerPort = 0;
    ASSERT_EQ(PlatformTcpAccept(pListener, &pServerSide, &peer, &ui16PeerPort), kPlatformSocketOk);
    EXPECT_TRUE(PlatformAddressEqual(peer, kLoopback));
    PlatformAddress local;
    uint16_t ui16LocalPort = 0;
    ASSERT_EQ(PlatformSocketLocalAddress(pClient, &local, &ui16LocalPort), 0);
    // The same port seen from both ends: if the system gave the client port 50000, its own local
    // address and the peer reported by the accept must both say 50000.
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
    // TCP keeps the order of bytes but not the borders of a send, so the 22 bytes may arrive in
    // several pieces and are collected until complete. If some never come, WaitFor times out, the
    // loop ends and the comparison below shows what is missing.
    while (strReceived.size() < strText.size() && WaitFor(pServerSide, kPlatformPollRead)) {
        ASSERT_EQ(PlatformSocketReceive(pServerSide, aui8Buffer, sizeof(aui8Buffer), &ui32Count),
                  kPlatformSocketOk);
        strReceived.append(reinterpret_cast<char*>(aui8Buffer), ui32Count);
    }
    EXPECT_EQ(strReceived, strText);

    // The peer closes: readable, and the receive says closed.
    PlatformSocketClose(pClient);
    // This works only because all of the client's bytes were read above; data still queued would
    // be delivered first. The end of the stream counts as readable, and it has its own result code
    // instead of kPlatformSocketOk with zero bytes.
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
    // The bound keeps the test finite if sends never stop: 4096 chunks of 64 KiB are 256 MiB. The
    // loop should leave long before that, on the first result other than kPlatformSocketOk.
    for (int i = 0; i < 4096 && iResult == kPlatformSocketOk; ++i) {
        uint32_t ui32Sent = 0;
        iResult = PlatformSocketSend(pServerSide, chunk.data(), uint32_t(chunk.size()), &ui32Sent);
        // A send may take only part of the chunk, so the count it reports is added, not the chunk
        // size. ui32Sent starts at 0 in each round so that a refused send adds nothing left over
        // from the round before.
        ui64Sent += ui32Sent;
    }
    EXPECT_EQ(iResult, kPlatformSocketWouldBlock);
    EXPECT_GT(ui64Sent, 0u);
    // Staying below the full 256 MiB shows that full buffers ended the loop and not its bound.
    EXPECT_LT(ui64Sent, 4096ull * chunk.size());

    // Once the reader has gone, sending fails or reports the end.
    PlatformSocketClose(pClient);
    uint32_t ui32Sent = 0;
    // iResult still holds kPlatformSocketWouldBlock here, so the loop is entered. The close needs
    // a moment to reach this end, and until then a send may still succeed or block, hence up to
    // 100 tries. What WaitFor says is ignored, because the result of the send decides.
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
    // The first socket must hold its port exclusively, otherwise a second one could take over its
    // datagrams.
    EXPECT_NE(PlatformUdpBind(kLoopback, ui16PortA, &pAgain, nullptr), 0);

    uint8_t aui8Buffer[2048];
    uint32_t ui32Count = 0;
    PlatformAddress from;
    uint16_t ui16FromPort = 0;
    EXPECT_EQ(PlatformUdpReceiveFrom(pB, aui8Buffer, sizeof(aui8Buffer), &ui32Count, &from,
                                     &ui16FromPort),
              kPlatformSocketWouldBlock);
    // Nothing waits: the poll ends when its time is up.
    PlatformPollEntry entry;
    entry.pSocket = pB;
    entry.ui16Wanted = kPlatformPollRead;
    EXPECT_EQ(PlatformPoll(&entry, 1, 20), 0);

    const uint8_t aui8First[3] = {1, 2, 3};
    std::vector<uint8_t> second(1400, 9);
    // Two datagrams of different size and content are queued before anything is read, so the
    // receives below can tell whether borders and order are kept.
    ASSERT_EQ(PlatformUdpSendTo(pA, kLoopback, ui16PortB, aui8First, 3), kPlatformSocketOk);
    ASSERT_EQ(PlatformUdpSendTo(pA, kLoopback, ui16PortB, second.data(), uint32_t(second.size())),
              kPlatformSocketOk);
    ASSERT_TRUE(WaitFor(pB, kPlatformPollRead));
    ASSERT_EQ(PlatformUdpReceiveFrom(pB, aui8Buffer, sizeof(aui8Buffer), &ui32Count, &from,
                                     &ui16FromPort),
              kPlatformSocketOk);
    // The buffer has room for both datagrams, 1403 bytes together, yet one receive must return
    // just the first one's 3.
    EXPECT_EQ(ui32Count, 3u);
    EXPECT_TRUE(PlatformAddressEqual(from, kLoopback));
    EXPECT_EQ(ui16FromPort, ui16PortA);
    ASSERT_TRUE(WaitFor(pB, kPlatformPollRead));
    ASSERT_EQ(PlatformUdpReceiveFrom(pB, aui8Buffer, sizeof(aui8Buffer), &ui32Count, &from,
                                     &ui16FromPort),
              kPlatformSocketOk);
    EXPECT_EQ(std::vector<uint8_t>(aui8Buffer, aui8Buffer + ui32Count), second);
    // UDP over IPv4 carries at most 65507 bytes of payload in a datagram, so 70000 has to be
    // refused as an error, not cut short.
    EXPECT_EQ(PlatformUdpSendTo(pA, kLoopback, ui16PortB, second.data(), 70000), -1);
    PlatformSocketClose(pA);
    PlatformSocketClose(pB);
}

TEST_F(PlatformSockets, AddressesResolveAndPrint)
{
    // One input and what must come of it. In rows whose pszPrinted is null the family is not
    // looked at, and 0 merely fills the place.
    struct Case {
        const char* pszText;
        int iFamily;
        const char* pszPrinted;  // null: not an address
    };
    const Case kCases[] = {
        {"127.0.0.1", 4, "127.0.0.1"},
        {"192.0.2.200", 4, "192.0.2.200"},
        {"::1", 6, "::1"},
        {"[::1]", 6, "::1"},
        {"2001:db8::5", 6, "2001:db8::5"},
        // An IPv4 client of a socket that takes both, as it is written.
        {"::ffff:192.0.2.7", 6, "192.0.2.7"},
        {"no.such.host.invalid", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszText);
        PlatformAddress address;
        // A row that must fail ends here, since address holds nothing to examine after a failed
        // resolve.
        if (c.pszPrinted == nullptr) {
            EXPECT_NE(PlatformResolveAddress(c.pszText, &address), 0);
            continue;
        }
        ASSERT_EQ(PlatformResolveAddress(c.pszText, &address), 0);
        EXPECT_EQ(address.ui8Family, c.iFamily);
        EXPECT_EQ(Text(address), c.pszPrinted);
    }
    PlatformAddress mapped, plain, any4, any6;
    ASSERT_EQ(PlatformParseAddress("::ffff:127.0.0.1", &mapped), 0);
    ASSERT_EQ(PlatformParseAddress("127.0.0.1", &plain), 0);
    EXPECT_TRUE(PlatformAddressEqual(mapped, plain));
    EXPECT_TRUE(PlatformAddressIsLoopback(mapped));
    EXPECT_TRUE(PlatformAddressIsLoopback(PlatformLoopbackAddress(6)));
    EXPECT_FALSE(PlatformAddressEqual(plain, PlatformLoopbackAddress(6)));
    ASSERT_EQ(PlatformParseAddress("0.0.0.0", &any4), 0);
    ASSERT_EQ(PlatformParseAddress("::", &any6), 0);
    EXPECT_TRUE(PlatformAddressIsAny(any4) && PlatformAddressIsAny(any6));
    EXPECT_FALSE(PlatformAddressIsAny(plain));
    // A name is not a numeric address.
    EXPECT_NE(PlatformParseAddress("localhost", &plain), 0);
    char acShort[8];
    EXPECT_NE(PlatformAddressText(mapped, acShort, sizeof(acShort)), 0);
    // The machine's own addresses leave out the loopback.
    PlatformAddress aLocal[16];
    uint32_t ui32Local = PlatformLocalAddresses(aLocal, 16);
    // A machine with no address besides the loopback gives a count of 0, and the test then passes
    // without checking anything here.
    for (uint32_t i = 0; i < ui32Local; ++i) {
        EXPECT_FALSE(PlatformAddressIsLoopback(aLocal[i])) << Text(aLocal[i]);
    }
}

// Binding says why it failed: an address of another machine, or a port
// that is taken.
TEST_F(PlatformSockets, BindingFailuresSayWhy)
{
    PlatformSocket* pListener = nullptr;
    uint16_t ui16Port = 0;
    ASSERT_EQ(PlatformTcpListen(kLoopback, 0, &pListener, &ui16Port), 0);
    PlatformSocket* pSecond = nullptr;
    EXPECT_EQ(PlatformTcpListen(kLoopback, ui16Port, &pSecond, nullptr),
              kPlatformSocketAddressInUse);
    PlatformAddress elsewhere;
    ASSERT_EQ(PlatformParseAddress("192.0.2.99", &elsewhere), 0);
    EXPECT_EQ(PlatformTcpListen(elsewhere, 0, &pSecond, nullptr), kPlatformSocketAddressNotLocal);
    // Neither failed listen may leave a socket behind in the out parameter, which is why only
    // pListener is closed.
    EXPECT_EQ(pSecond, nullptr);
    PlatformSocketClose(pListener);
}

// IPv6 on its own, and the IPv6 any-address taking IPv4 clients too.
TEST_F(PlatformSockets, Ipv6AndBothFamiliesOnOneSocket)
{
    const PlatformAddress loopback6 = PlatformLoopbackAddress(6);
    PlatformSocket* pProbe = nullptr;
    // Tries IPv6 with a throwaway socket, so that a machine without it skips the test instead of
    // failing it. When the bind fails there is no probe to close.
    if (PlatformUdpBind(loopback6, 0, &pProbe, nullptr) != 0) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    PlatformSocketClose(pProbe);
    PlatformAddress any6;
    ASSERT_EQ(PlatformParseAddress("::", &any6), 0);
    // Each round opens its own listener on the IPv6 any-address and reaches it once through ::1
    // and once through 127.0.0.1.
    for (const PlatformAddress& from : {loopback6, kLoopback}) {
        SCOPED_TRACE(Text(from));
        PlatformSocket* pListener = nullptr;
        uint16_t ui16Port = 0;
        ASSERT_EQ(PlatformTcpListen(any6, 0, &pListener, &ui16Port), 0);
        PlatformSocket* pClient = nullptr;
        ASSERT_EQ(PlatformTcpConnect(from, ui16Port, &pClient), 0);
        ASSERT_TRUE(WaitFor(pListener, kPlatformPollRead));
        PlatformSocket* pServerSide = nullptr;
        PlatformAddress peer;
        ASSERT_EQ(PlatformTcpAccept(pListener, &pServerSide, &peer, nullptr), kPlatformSocketOk);
        EXPECT_TRUE(PlatformAddressEqual(peer, from));
        EXPECT_EQ(Text(peer), Text(from));
        PlatformSocketClose(pServerSide);
        PlatformSocketClose(pClient);
        PlatformSocketClose(pListener);

        // Datagrams both ways between a socket of both families and one
        // of the client's.
        PlatformSocket* pServerUdp = nullptr;
        PlatformSocket* pClientUdp = nullptr;
        uint16_t ui16ServerPort = 0, ui16ClientPort = 0;
        ASSERT_EQ(PlatformUdpBind(any6, 0, &pServerUdp, &ui16ServerPort), 0);
        ASSERT_EQ(PlatformUdpBind(from, 0, &pClientUdp, &ui16ClientPort), 0);
        const uint8_t aui8Ping[4] = {1, 2, 3, 4};
        ASSERT_EQ(PlatformUdpSendTo(pClientUdp, from, ui16ServerPort, aui8Ping, 4),
                  kPlatformSocketOk);
        ASSERT_TRUE(WaitFor(pServerUdp, kPlatformPollRead));
        uint8_t aui8Buffer[64];
        uint32_t ui32Count = 0;
        PlatformAddress sender;
        uint16_t ui16SenderPort = 0;
        ASSERT_EQ(PlatformUdpReceiveFrom(pServerUdp, aui8Buffer, sizeof(aui8Buffer), &ui32Count,
                                         &sender, &ui16SenderPort),
                  kPlatformSocketOk);
        EXPECT_EQ(ui16SenderPort, ui16ClientPort);
        // The reply goes to the sender exactly as the receive reported it. Whatever form that
        // address has for an IPv4 client, the same socket must accept it as a destination.
        ASSERT_EQ(PlatformUdpSendTo(pServerUdp, sender, ui16SenderPort, aui8Ping, 4),
                  kPlatformSocketOk);
        ASSERT_TRUE(WaitFor(pClientUdp, kPlatformPollRead));
        ASSERT_EQ(PlatformUdpReceiveFrom(pClientUdp, aui8Buffer, sizeof(aui8Buffer), &ui32Count,
                                         &sender, &ui16SenderPort),
                  kPlatformSocketOk);
        EXPECT_EQ(ui32Count, 4u);
        PlatformSocketClose(pServerUdp);
        PlatformSocketClose(pClientUdp);
    }
}

// Gathered writes come out as one stream of bytes in order; a batch of
// datagrams each as its head and body, to several receivers.
TEST_F(PlatformSockets, GatheredWritesAndBatchesOfDatagrams)
{
    PlatformSocket* pListener = nullptr;
    uint16_t ui16Port = 0;
    ASSERT_EQ(PlatformTcpListen(kLoopback, 0, &pListener, &ui16Port), 0);
    PlatformSocket* pClient = nullptr;
    ASSERT_EQ(PlatformTcpConnect(kLoopback, ui16Port, &pClient), 0);
    ASSERT_TRUE(WaitFor(pListener, kPlatformPollRead));
    PlatformSocket* pServerSide = nullptr;
    ASSERT_EQ(PlatformTcpAccept(pListener, &pServerSide, nullptr, nullptr), kPlatformSocketOk);
    // The awkward pieces are chosen on purpose: a zero byte, which would end a C string, and an
    // empty piece in the middle, which must neither stop the write nor add anything. Together they
    // make 1 + 1 + 0 + 4 + 3000 + 4 = 3010 bytes.
    std::vector<std::string> pieces = {"$",    std::string(1, '\0'),   "",
                                       "head", std::string(3000, 'x'), "tail"};
    std::vector<PlatformBuffer> buffers;
    std::string strAll;
    // The loop variable must stay a reference: each buffer keeps a bare pointer into the string,
    // and a copy would be gone before the send. For the same reason pieces must not change until
    // then.
    for (const std::string& strPiece : pieces) {
        PlatformBuffer buffer;
        buffer.pData = reinterpret_cast<const uint8_t*>(strPiece.data());
        buffer.ui32Size = uint32_t(strPiece.size());
        buffers.push_back(buffer);
        strAll += strPiece;
    }
    uint32_t ui32Sent = 0;
    ASSERT_EQ(
        PlatformSocketSendGather(pServerSide, buffers.data(), uint32_t(buffers.size()), &ui32Sent),
        kPlatformSocketOk);
    EXPECT_EQ(ui32Sent, strAll.size());
    std::string strReceived;
    uint8_t aui8Buffer[8192];
    while (strReceived.size() < strAll.size() && WaitFor(pClient, kPlatformPollRead)) {
        uint32_t ui32Count = 0;
        ASSERT_EQ(PlatformSocketReceive(pClient, aui8Buffer, sizeof(aui8Buffer), &ui32Count),
                  kPlatformSocketOk);
        strReceived.append(reinterpret_cast<char*>(aui8Buffer), ui32Count);
    }
    EXPECT_EQ(strReceived, strAll);
    PlatformSocketClose(pServerSide);
    PlatformSocketClose(pClient);
    PlatformSocketClose(pListener);

    PlatformSocket* pSender = nullptr;
    PlatformSocket* apReceivers[2] = {nullptr, nullptr};
    uint16_t aui16Ports[2] = {0, 0};
    ASSERT_EQ(PlatformUdpBind(kLoopback, 0, &pSender, nullptr), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(PlatformUdpBind(kLoopback, 0, &apReceivers[i], &aui16Ports[i]), 0);
    }
    // More than one system call carries, alternating receivers.
    constexpr uint32_t kDatagrams = 150;
    std::vector<PlatformDatagram> datagrams(kDatagrams);
    // Sized once up front, because the datagrams store raw pointers into these vectors. They have
    // to stay in place until the batch is sent, and they serve again afterwards as the expected
    // content.
    std::vector<std::vector<uint8_t>> heads(kDatagrams), bodies(kDatagrams);
    for (uint32_t i = 0; i < kDatagrams; ++i) {
        // The head carries the index, low byte first, so a datagram that is lost, repeated or out
        // of order shows up by its number.
        heads[i] = {uint8_t(i), uint8_t(i >> 8)};
        // Every body has its own length, from 10 to 159 bytes, and the fill byte cycles from 0xA0
        // to 0xA6. Datagram 8, for example, has 18 bytes of 0xA1, so a head paired with the wrong
        // body is noticed.
        bodies[i].assign(10 + i, uint8_t(0xA0 + i % 7));
        datagrams[i].pAddress = &kLoopback;
        datagrams[i].ui16Port = aui16Ports[i % 2];
        datagrams[i].pHead = heads[i].data();
        datagrams[i].ui32HeadSize = 2;
        datagrams[i].pBody = bodies[i].data();
        datagrams[i].ui32BodySize = uint32_t(bodies[i].size());
    }
    ASSERT_EQ(PlatformUdpSendBatch(pSender, datagrams.data(), kDatagrams, &ui32Sent),
              kPlatformSocketOk);
    // The count here is in datagrams, 150, unlike the gathered write above, which filled the same
    // variable with bytes.
    EXPECT_EQ(ui32Sent, kDatagrams);
    for (int iReceiver = 0; iReceiver < 2; ++iReceiver) {
        // Steps through the indices sent to this receiver: 0, 2 up to 148 for the first, 1, 3 up
        // to 149 for the second. The second one's 75 datagrams, 6525 bytes, wait in its socket
        // while the first is being read.
        for (uint32_t i = uint32_t(iReceiver); i < kDatagrams; i += 2) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(WaitFor(apReceivers[iReceiver], kPlatformPollRead));
            uint32_t ui32Count = 0;
            PlatformAddress from;
            ASSERT_EQ(PlatformUdpReceiveFrom(apReceivers[iReceiver], aui8Buffer, sizeof(aui8Buffer),
                                             &ui32Count, &from, nullptr),
                      kPlatformSocketOk);
            // Head and body must arrive joined in a single datagram, with nothing between them.
            std::vector<uint8_t> expected = heads[i];
            expected.insert(expected.end(), bodies[i].begin(), bodies[i].end());
            EXPECT_EQ(std::vector<uint8_t>(aui8Buffer, aui8Buffer + ui32Count), expected);
        }
    }
    PlatformSocketClose(pSender);
    PlatformSocketClose(apReceivers[0]);
    PlatformSocketClose(apReceivers[1]);
}

// Where the system tells, datagrams to a port nobody has open come back
// as that destination; a receiver that is there is not reported.
TEST_F(PlatformSockets, UnreachableDestinationsAreReported)
{
    if (!PlatformUdpReportsUnreachable()) {
        GTEST_SKIP() << "this platform does not report unreachable destinations";
    }
    PlatformSocket* pSender = nullptr;
    PlatformSocket* pReceiver = nullptr;
    PlatformSocket* pClosed = nullptr;
    uint16_t ui16Open = 0, ui16Closed = 0;
    ASSERT_EQ(PlatformUdpBind(kLoopback, 0, &pSender, nullptr), 0);
    ASSERT_EQ(PlatformUdpBind(kLoopback, 0, &pReceiver, &ui16Open), 0);
    ASSERT_EQ(PlatformUdpBind(kLoopback, 0, &pClosed, &ui16Closed), 0);
    // Binding and closing at once yields a port number that was free a moment ago and that nobody
    // listens on now.
    PlatformSocketClose(pClosed);
    const uint8_t aui8Data[8] = {};
    ASSERT_EQ(PlatformUdpSendTo(pSender, kLoopback, ui16Open, aui8Data, 8), kPlatformSocketOk);
    ASSERT_EQ(PlatformUdpSendTo(pSender, kLoopback, ui16Closed, aui8Data, 8), kPlatformSocketOk);
    // Nobody sends to pSender, so what makes it readable is the waiting report about the closed
    // port.
    ASSERT_TRUE(WaitFor(pSender, kPlatformPollRead));
    PlatformAddress address;
    uint16_t ui16Port = 0;
    ASSERT_EQ(PlatformUdpTakeUnreachable(pSender, &address, &ui16Port), kPlatformSocketOk);
    EXPECT_TRUE(PlatformAddressEqual(address, kLoopback));
    EXPECT_EQ(ui16Port, ui16Closed);
    // Two datagrams went out but only one report may exist. A second take finding nothing shows
    // that the first one consumed the report and that the open port caused none.
    EXPECT_EQ(PlatformUdpTakeUnreachable(pSender, &address, &ui16Port), kPlatformSocketWouldBlock);
    // The report taken, sending goes on as before.
    EXPECT_EQ(PlatformUdpSendTo(pSender, kLoopback, ui16Open, aui8Data, 8), kPlatformSocketOk);
    PlatformSocketClose(pSender);
    PlatformSocketClose(pReceiver);
}

}  // namespace
