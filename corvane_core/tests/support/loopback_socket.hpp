#pragma once
// A listening TCP socket on 127.0.0.1 with a port the system picks, for the
// fake services of the tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvane::testkit {

struct LoopbackSocket {
    int fd = -1;
    std::uint16_t port = 0;
};

// Throws std::runtime_error naming `who` when the socket cannot listen.
inline LoopbackSocket listen_on_loopback(const std::string& who, int backlog) {
    LoopbackSocket s;
    s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.fd, backlog) != 0)
        throw std::runtime_error(who + ": cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    s.port = ntohs(addr.sin_port);
    return s;
}

}  // namespace corvane::testkit
