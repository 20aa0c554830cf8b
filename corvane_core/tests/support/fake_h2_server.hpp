#pragma once
// An HTTPS service on 127.0.0.1 that speaks HTTP/2 only (nghttp2 over
// OpenSSL, ALPN "h2"), with a self-signed certificate for 127.0.0.1 that the
// client trusts through ca_file(). Each request stream, in the order they
// arrive, meets the next scripted move: an answer, or one of the ways a
// server turns a stream down or goes away.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace corvane::testkit {

enum class H2Move {
    // 200 with the body "answer <n>", n counting the answers from 1.
    Answer,
    // RST_STREAM with REFUSED_STREAM: the server did not take the request.
    Refuse,
    // GOAWAY whose last stream id is that of the last stream taken on the
    // connection: this one was not taken; then the connection closes. Streams
    // that come complete after it on the connection are not taken either
    // (nor recorded).
    GoAwayBelow,
    // GOAWAY naming this stream as the last one taken, then the connection
    // is reset without an answer: the request may have been acted on.
    GoAwayAtThenReset,
    // RST_STREAM with INTERNAL_ERROR: the server failed on the request.
    ResetInternal,
};

struct H2Request {
    std::string method;
    std::string path;
    std::string body;
    H2Move move = H2Move::Answer;
    std::size_t connection = 0;  // which connection it came on, from 0
};

class FakeH2Server {
public:
    // Streams beyond the script are answered.
    explicit FakeH2Server(std::vector<H2Move> script = {});
    ~FakeH2Server();
    FakeH2Server(const FakeH2Server&) = delete;
    FakeH2Server& operator=(const FakeH2Server&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The certificate to trust (ClientOptions::ca_file).
    std::string ca_file() const { return cert_file_.string(); }

    // Every request stream that came complete, with what it met.
    std::vector<H2Request> requests() const;
    std::size_t connection_count() const { return connections_.load(); }

private:
    struct Connection;
    void accept_loop();
    void serve(int fd, std::size_t number);
    H2Move next_move();
    void record(H2Request request);

    TempDir dir_;
    std::filesystem::path cert_file_;
    void* tls_ = nullptr;  // the SSL_CTX
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::deque<H2Move> script_;
    std::vector<H2Request> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
};

}  // namespace corvane::testkit
