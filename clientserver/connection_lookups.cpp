// Names and addresses of IPv4 hosts, and a connection's socket buffer sizes.

#include "clientserver/socket_server.h"

#include "platform/socket.h"

#include <cstring>
#include <string>

namespace {

// Host lookups return one of these codes and write the caller's buffer only through CopyToBuffer,
// so it changes only on LOOKUP_DONE. The connection's methods start from its stored peer address,
// while the free functions first turn their text into an address. The buffer size methods pass
// straight through to the connection's socket.
constexpr int LOOKUP_DONE = 0;
constexpr int LOOKUP_BUFFER_TOO_SMALL = 1;
constexpr int LOOKUP_FAILED = 2;

// Copies the text with its terminating zero when it fits.
int CopyToBuffer(const std::string& text, char* buffer, std::size_t size) {
    // The terminating zero needs a place too: a text of 9 characters fits a size of 10 but not of
    // 9. A null buffer gets the same code as a short one.
    if (!buffer || text.size() >= size) return LOOKUP_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return LOOKUP_DONE;
}

int HostNameInto(const sockaddr_in& address, char* buffer, std::size_t size) {
    std::string name;
    if (!platform::LookUpHostName(address, name)) return LOOKUP_FAILED;
    return CopyToBuffer(name, buffer, size);
}

}  // namespace

int CSocketConnection::GetPeerHostName(char* buffer, std::size_t size) const {
    return HostNameInto(m_PeerAddress, buffer, size);
}

int CSocketConnection::CopyPeerAddressText(char* buffer, std::size_t size) const {
    const std::string dotted = GetPeerAddressText();
    if (dotted.empty()) return LOOKUP_FAILED;
    return CopyToBuffer(dotted, buffer, size);
}

int CSocketConnection::GetSendBufferSize() const {
    return platform::GetBufferSize(m_hSocket, platform::SocketBuffer::Send);
}

bool CSocketConnection::SetSendBufferSize(int bytes) {
    return platform::SetBufferSize(m_hSocket, platform::SocketBuffer::Send, bytes);
}

int CSocketConnection::GetReceiveBufferSize() const {
    return platform::GetBufferSize(m_hSocket, platform::SocketBuffer::Receive);
}

bool CSocketConnection::SetReceiveBufferSize(int bytes) {
    return platform::SetBufferSize(m_hSocket, platform::SocketBuffer::Receive, bytes);
}

int HostNameFromAddress(const char* dottedAddress, char* buffer, std::size_t size) {
    sockaddr_in address{};
    if (!dottedAddress || !platform::ParseIPv4(dottedAddress, address)) return LOOKUP_FAILED;
    return HostNameInto(address, buffer, size);
}

int AddressFromHostName(const char* text, char* buffer, std::size_t size) {
    if (!text) return LOOKUP_FAILED;
    // "user@host" names the host after its last at-sign.
    const char* host = std::strrchr(text, '@');
    // "a@b@host" yields "host", and a text without an at-sign is taken whole. "user@" leaves an
    // empty host, which is refused below before any lookup.
    host = host ? host + 1 : text;
    sockaddr_in address{};
    if (*host == '\0' || !platform::LookUpIPv4(host, address)) return LOOKUP_FAILED;
    const std::string dotted = platform::AddressText(address);
    if (dotted.empty()) return LOOKUP_FAILED;
    return CopyToBuffer(dotted, buffer, size);
}
