// The UDP sockets of the platform layer.
#include <string.h>

#include <new>

#include "Platform.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
static void CloseSocket(SocketHandle s)
{
    closesocket(s);
}
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
static void CloseSocket(SocketHandle s)
{
    close(s);
}
#endif

struct PlatformUdpSocket {
    SocketHandle handle = kNoSocket;
    sockaddr_in address = {};
#if defined(_WIN32)
    bool bStarted = false;
#endif
};

int PlatformUdpOpen(const char* pszHost, PlatformUdpSocket** ppSocket, char* pszAddress,
                    uint32_t ui32AddressSize)
{
    if (pszHost == nullptr || ppSocket == nullptr || pszAddress == nullptr ||
        ui32AddressSize < 16) {
        return -1;
    }
    PlatformUdpSocket* pSocket = new (std::nothrow) PlatformUdpSocket();
    if (pSocket == nullptr) {
        return -1;
    }
#if defined(_WIN32)
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        delete pSocket;
        return -1;
    }
    pSocket->bStarted = true;
#endif
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(pszHost, nullptr, &hints, &pResult) != 0 || pResult == nullptr) {
        PlatformUdpClose(pSocket);
        return -1;
    }
    memcpy(&pSocket->address, pResult->ai_addr, sizeof(pSocket->address));
    freeaddrinfo(pResult);
    pSocket->handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (pSocket->handle == kNoSocket ||
        inet_ntop(AF_INET, &pSocket->address.sin_addr, pszAddress, ui32AddressSize) == nullptr) {
        PlatformUdpClose(pSocket);
        return -1;
    }
    *ppSocket = pSocket;
    return 0;
}

int PlatformUdpSend(PlatformUdpSocket* pSocket, uint16_t ui16Port, const uint8_t* pData,
                    uint32_t ui32Size)
{
    if (pSocket == nullptr || pSocket->handle == kNoSocket) {
        return -1;
    }
    sockaddr_in target = pSocket->address;
    target.sin_port = htons(ui16Port);
    auto sent = sendto(pSocket->handle, reinterpret_cast<const char*>(pData), int(ui32Size), 0,
                       reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    return sent == int(ui32Size) ? 0 : -1;
}

void PlatformUdpClose(PlatformUdpSocket* pSocket)
{
    if (pSocket == nullptr) {
        return;
    }
    if (pSocket->handle != kNoSocket) {
        CloseSocket(pSocket->handle);
    }
#if defined(_WIN32)
    if (pSocket->bStarted) {
        WSACleanup();
    }
#endif
    delete pSocket;
}
