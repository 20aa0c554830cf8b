/*
 * Accepts TLS connections on loopback and relays each one to a plain connection of its own to the
 * service. One thread polls the listening socket and starts a worker per client; the worker does
 * the handshake, dials the service and copies bytes both ways until a side closes. The loops look
 * at a shared stop flag between short waits. The destructor sets it, joins the acceptor and then
 * the workers, and frees the shared SSL_CTX last.
 */
#include "support/tls_front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include "support/fake_server_io.hpp"
#include "support/loopback_socket.hpp"
#include "support/self_signed.hpp"

namespace corvane::testkit {

namespace {

// Picks HTTP/1.1 when the client offers it, and nothing (no ALPN) else.
int select_http1(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in,
                 unsigned int in_len, void*) {
    // An ALPN list is length-prefixed: 8 is the byte count of "http/1.1". The array is static
    // because the chosen pointer may point into it after the callback returns.
    static constexpr unsigned char kHttp1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    const unsigned char* chosen = nullptr;
    // Without a common protocol the function still sets its output, so only the return value tells
    // a match; NOACK then lets the handshake go on without ALPN.
    if (SSL_select_next_proto(const_cast<unsigned char**>(&chosen), out_len, kHttp1, sizeof kHttp1, in, in_len) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

TlsFront::TlsFront(std::uint16_t service_port, TlsFrontOptions options)
    : service_port_(service_port), options_(std::move(options)) {
    cert_file_ = dir_.path() / "front.pem";
    SSL_CTX* ctx = self_signed_server_context(cert_file_, options_.subject_alt_name);
    SSL_CTX_set_alpn_select_cb(ctx, select_http1, nullptr);
    tls_ = ctx;
    auto socket = listen_on_loopback("TLS front", 512);
    listen_fd_ = socket.fd;
    port_ = socket.port;
    // A write to a client that went away fails instead of ending the tests.
    std::signal(SIGPIPE, SIG_IGN);
    // Started last, since serve() and its workers read the socket, the port and the context set
    // above.
    acceptor_ = std::thread([this] { serve(); });
}

TlsFront::~TlsFront() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (acceptor_.joinable()) acceptor_.join();
    // With the acceptor joined no worker can be added, so the list taken here is complete.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mu_);
        workers.swap(workers_);
    }
    for (auto& w : workers)
        if (w.joinable()) w.join();
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void TlsFront::serve() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 100 ms limit lets the loop look at the stop flag even when nobody connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(mu_);
        // A finished worker stays in the list until the destructor joins it.
        workers_.emplace_back([this, fd] { relay(fd); });
    }
}

void TlsFront::relay(int fd) {
    // The handshake and each read wait at most a while, so a client that
    // says nothing does not hold the front's end.
    timeval limit{0, 100 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* tls = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(tls, fd);
    int service = -1;
    bool accepted = false;
    // A read that times out leaves SSL_accept wanting input, and the handshake is tried again;
    // another error ends it.
    while (!stopping_ && !accepted) {
        if (SSL_accept(tls) == 1) {
            accepted = true;
        } else if (SSL_get_error(tls, -1) != SSL_ERROR_WANT_READ || !BIO_should_retry(SSL_get_rbio(tls))) {
            break;
        }
    }
    if (accepted) {
        ++handshakes_;
        // The service is dialled only after a handshake, so a client that fails TLS costs it no
        // connection.
        service = connect_to_loopback(service_port_);
    }
    bool service_closed = false;
    char buf[16 * 1024];
    while (service >= 0 && !stopping_) {
        pollfd p[2] = {{fd, POLLIN, 0}, {service, POLLIN, 0}};
        // Bytes already decrypted inside the SSL object do not show on the socket, so polling
        // alone could leave them waiting. When some are pending the poll is skipped, and both
        // `revents` stay 0 for this round.
        if (SSL_pending(tls) == 0 && ::poll(p, 2, 50) <= 0) continue;
        if (SSL_pending(tls) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const int n = SSL_read(tls, buf, sizeof buf);
            if (n > 0) {
                if (!send_all(service, std::string(buf, static_cast<std::size_t>(n)))) break;
            } else if (SSL_get_error(tls, n) != SSL_ERROR_WANT_READ) {
                break;  // the client went away
            }
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(service, buf, sizeof buf, 0);
            if (n <= 0) {
                service_closed = true;
                break;
            }
            if (SSL_write(tls, buf, static_cast<int>(n)) <= 0) break;
        }
    }
    if (service_closed && options_.close_notify) SSL_shutdown(tls);
    if (service >= 0) ::close(service);
    SSL_free(tls);
    ::close(fd);
    // Counted after the socket is closed, and for failed handshakes too, so this can exceed
    // `handshakes_`.
    ++closed_;
}

}  // namespace corvane::testkit
