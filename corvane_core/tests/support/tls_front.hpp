#pragma once
// TLS in front of a plain test service on 127.0.0.1, as a terminating proxy
// puts it: each connection it accepts is a TLS session (HTTP/1.1 by ALPN,
// when the client offers it) relayed byte for byte to a connection of its
// own to the service, until either side closes. A service's scripted answers
// and counts (FakeChatServer's, say) hold over TLS then: one connection to
// the service for each TLS connection.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace corvane::testkit {

struct TlsFrontOptions {
    // The name or address the certificate is for, as OpenSSL writes it.
    std::string subject_alt_name = "IP:127.0.0.1";
    // When the service closes a connection: TLS's goodbye first (else the
    // socket is closed without it).
    bool close_notify = true;
};

class TlsFront {
public:
    explicit TlsFront(std::uint16_t service_port, TlsFrontOptions options = {});
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    std::uint16_t port() const { return port_; }
    // The https:// URL of `path` (which begins with "/") on 127.0.0.1.
    std::string url(const std::string& path = "/") const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The certificate to trust (ClientOptions::ca_file).
    std::string ca_file() const { return cert_file_.string(); }
    // TLS sessions set up so far.
    std::size_t handshakes() const { return handshakes_.load(); }
    // Connections the front has closed so far (its side is gone).
    std::size_t closed() const { return closed_.load(); }

private:
    void serve();
    void relay(int fd);

    TempDir dir_;
    std::filesystem::path cert_file_;
    void* tls_ = nullptr;  // the SSL_CTX
    std::uint16_t service_port_ = 0;
    TlsFrontOptions options_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> handshakes_{0};
    std::atomic<std::size_t> closed_{0};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
};

}  // namespace corvane::testkit
