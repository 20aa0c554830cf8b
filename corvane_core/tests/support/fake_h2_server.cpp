/*
 * Runs a scripted HTTP/2 server over TLS on the loopback interface, with one accept thread and one
 * thread for each connection. A connection's thread feeds the decrypted bytes to nghttp2, whose
 * callbacks gather each request in the stream map and, at its end, hand it to take(), which draws
 * the next move and queues the matching frames. Those frames leave when the thread calls
 * nghttp2_session_send after the read. The script, the recorded requests, the open sockets and the
 * worker list are shared between threads under mu_, while a Connection is touched by its own
 * thread only.
 */
#include "support/fake_h2_server.hpp"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "support/loopback_socket.hpp"
#include "support/self_signed.hpp"

namespace corvane::testkit {
namespace {

// A self-signed certificate for 127.0.0.1, written to `file`, in a server
// context that offers only "h2".
SSL_CTX* make_tls(const std::filesystem::path& file) {
    SSL_CTX* ctx = self_signed_server_context(file);
    SSL_CTX_set_alpn_select_cb(
        ctx,
        [](SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in, unsigned int in_len,
           void*) {
            // ALPN lists hold each name after a length byte, here 2 for "h2". The array is static
            // because OpenSSL reads the chosen name through the returned pointer after the
            // callback has ended.
            static constexpr unsigned char kH2[] = {2, 'h', '2'};
            const unsigned char* chosen = nullptr;
            if (SSL_select_next_proto(const_cast<unsigned char**>(&chosen), out_len, kH2, sizeof kH2, in, in_len) !=
                OPENSSL_NPN_NEGOTIATED)
                return SSL_TLSEXT_ERR_ALERT_FATAL;
            *out = chosen;
            return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    return ctx;
}

}  // namespace

// One client connection: its TLS session, its HTTP/2 session and the
// requests being received on it.
struct FakeH2Server::Connection {
    // What serve() does with the socket once the queued frames are sent: Nothing goes on reading,
    // Close ends the connection in order, Reset drops it with a TCP reset.
    enum class After { Nothing, Close, Reset };
    struct Stream {
        H2Request request;
        // The answer has to stay here until read_answer has handed all of it to nghttp2, which may
        // ask for it in pieces; answer_sent is the offset of the next piece.
        std::string answer;
        std::size_t answer_sent = 0;
    };

    FakeH2Server& server;
    SSL* tls = nullptr;
    nghttp2_session* h2 = nullptr;
    std::size_t number = 0;
    std::map<std::int32_t, Stream> streams;
    std::int32_t last_taken = 0;  // the highest stream taken so far
    After after = After::Nothing;

    // nghttp2 calls this for each run of bytes it wants written. A failed write makes
    // nghttp2_session_send return an error, which ends the loop in serve().
    static ssize_t send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int, void* user) {
        auto* c = static_cast<Connection*>(user);
        const int n = SSL_write(c->tls, data, static_cast<int>(length));
        return n > 0 ? n : NGHTTP2_ERR_CALLBACK_FAILURE;
    }

    // Only the HEADERS frame that opens a request makes an entry, so trailers on a stream already
    // known do not count as a new request.
    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto* c = static_cast<Connection*>(user);
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
            c->streams[frame->hd.stream_id].request.connection = c->number;
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_len,
                         const std::uint8_t* value, std::size_t value_len, std::uint8_t, void* user) {
        auto* c = static_cast<Connection*>(user);
        auto it = c->streams.find(frame->hd.stream_id);
        if (it == c->streams.end()) return 0;
        const std::string_view n(reinterpret_cast<const char*>(name), name_len);
        const std::string v(reinterpret_cast<const char*>(value), value_len);
        if (n == ":method") it->second.request.method = v;
        if (n == ":path") it->second.request.path = v;
        return 0;
    }

    static int on_data(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                       std::size_t length, void* user) {
        auto* c = static_cast<Connection*>(user);
        if (auto it = c->streams.find(stream_id); it != c->streams.end())
            it->second.request.body.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }

    // A request is complete at END_STREAM, which sits on the HEADERS frame when there is no body
    // and otherwise on the last DATA frame or the trailers. One read can complete several streams,
    // so a stream may still get here after an earlier one has queued a GOAWAY.
    static int on_frame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
        auto* c = static_cast<Connection*>(user);
        const bool ends = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                          (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
        if (!ends) return 0;
        auto it = c->streams.find(frame->hd.stream_id);
        if (it == c->streams.end()) return 0;
        // After a GOAWAY the connection takes nothing more.
        if (c->after == After::Nothing) c->take(session, frame->hd.stream_id, it->second);
        return 0;
    }

    static int on_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
        static_cast<Connection*>(user)->streams.erase(stream_id);
        return 0;
    }

    static ssize_t read_answer(nghttp2_session* session, std::int32_t stream_id, std::uint8_t* buf,
                               std::size_t length, std::uint32_t* flags, nghttp2_data_source*, void* user) {
        auto* c = static_cast<Connection*>(user);
        (void)session;
        auto it = c->streams.find(stream_id);
        if (it == c->streams.end()) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            return 0;
        }
        Stream& s = it->second;
        // For "answer 1" and a large enough buffer, n is 8 and the end flag is set in the same
        // call, so no empty DATA frame has to follow.
        const std::size_t n = std::min(length, s.answer.size() - s.answer_sent);
        std::memcpy(buf, s.answer.data() + s.answer_sent, n);
        s.answer_sent += n;
        if (s.answer_sent == s.answer.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    // The request of `id` is complete: it meets the next move.
    void take(nghttp2_session* session, std::int32_t id, Stream& s) {
        s.request.move = server.next_move();
        const bool taken = s.request.move != H2Move::Refuse && s.request.move != H2Move::GoAwayBelow;
        // Streams 1 and 3 answered leave 3 here; if stream 5 then meets GoAwayBelow, the GOAWAY
        // names 3, and the client can tell that 5 was not taken. With nothing taken before, it
        // names 0.
        if (taken) last_taken = std::max(last_taken, id);
        std::size_t answered = 0;
        switch (s.request.move) {
            case H2Move::Answer: {
                {
                    std::lock_guard lock(server.mu_);
                    // Counts the answers recorded so far on all connections. The current request
                    // is not recorded until the end of take(), hence the + 1 below: after one
                    // refusal and no answer, the next request gets "answer 1". The lock ends with
                    // this block because record() takes the same mutex again.
                    for (const auto& r : server.requests_) answered += r.move == H2Move::Answer ? 1 : 0;
                }
                s.answer = "answer " + std::to_string(answered + 1);
                static const char kStatus[] = ":status";
                static const char kOk[] = "200";
                // The lengths leave out the terminating null. Without the no-copy flags nghttp2
                // makes its own copy of name and value.
                nghttp2_nv head[] = {{reinterpret_cast<std::uint8_t*>(const_cast<char*>(kStatus)),
                                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(kOk)), sizeof kStatus - 1,
                                      sizeof kOk - 1, NGHTTP2_NV_FLAG_NONE}};
                // The data source stays empty, since read_answer finds its text by stream id in
                // the connection passed as user data.
                nghttp2_data_provider body{};
                body.read_callback = read_answer;
                nghttp2_submit_response(session, id, head, 1, &body);
                break;
            }
            case H2Move::Refuse:
                nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
                break;
            case H2Move::ResetInternal:
                nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
                break;
            case H2Move::GoAwayBelow:
                nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, last_taken, NGHTTP2_NO_ERROR, nullptr, 0);
                after = After::Close;
                break;
            case H2Move::GoAwayAtThenReset:
                nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR, nullptr, 0);
                after = After::Reset;
                break;
        }
        // Recorded while the frames are still only queued, so a client that has seen its answer or
        // reset finds the request in requests().
        server.record(s.request);
    }
};

// The accept thread starts last, because it and its workers use the TLS context and the listening
// socket at once.
FakeH2Server::FakeH2Server(std::vector<H2Move> script) : script_(script.begin(), script.end()) {
    // TLS writes to a client that went away fail instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    cert_file_ = dir_.path() / "server.pem";
    tls_ = make_tls(cert_file_);
    auto socket = listen_on_loopback("fake HTTP/2 server", 16);
    listen_fd_ = socket.fd;
    port_ = socket.port;
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeH2Server::~FakeH2Server() {
    // The flag is set before the shutdown that wakes accept(), so the accept thread sees it and
    // returns. Once that thread is joined, no worker can be added.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mu_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out so that they can be joined without mu_: each worker needs that
        // mutex at its end to take its socket off the list.
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::vector<H2Request> FakeH2Server::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

H2Move FakeH2Server::next_move() {
    std::lock_guard lock(mu_);
    if (script_.empty()) return H2Move::Answer;
    const H2Move move = script_.front();
    script_.pop_front();
    return move;
}

void FakeH2Server::record(H2Request request) {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(request));
}

void FakeH2Server::accept_loop() {
    while (!stopping_) {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mu_);
        // Checked again under the lock, since the server may have begun to stop while accept() was
        // returning.
        if (stopping_) {
            ::close(fd);
            return;
        }
        // The socket is listed before its worker exists and under the same lock, so the worker
        // cannot try to remove it before it is there. Connections are numbered from 0 in the order
        // they are accepted.
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd, number = connections_++] { serve(fd, number); });
    }
}

void FakeH2Server::serve(int fd, std::size_t number) {
    SSL* tls = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(tls, fd);
    Connection c{*this, tls, nullptr, number, {}, 0, Connection::After::Nothing};
    if (SSL_accept(tls) == 1) {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_send_callback(callbacks, &Connection::send);
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Connection::on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &Connection::on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Connection::on_data);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Connection::on_frame);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Connection::on_close);
        nghttp2_session_server_new(&c.h2, callbacks, &c);
        // The session keeps its own copy of the callbacks, so the set can go right away.
        nghttp2_session_callbacks_del(callbacks);
        // A SETTINGS frame has to be the first thing an HTTP/2 server sends, so it is queued and
        // written before anything is read.
        const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
        nghttp2_submit_settings(c.h2, NGHTTP2_FLAG_NONE, settings, 1);
        nghttp2_session_send(c.h2);
        char buf[16384];
        while (!stopping_) {
            const int n = SSL_read(tls, buf, sizeof buf);
            if (n <= 0) break;
            // This runs the callbacks above, and so take(), on this thread. A negative result
            // means that the session cannot go on, for example when the client's opening bytes are
            // not those of HTTP/2.
            if (nghttp2_session_mem_recv(c.h2, reinterpret_cast<const std::uint8_t*>(buf),
                                         static_cast<std::size_t>(n)) < 0)
                break;
            if (nghttp2_session_send(c.h2) != 0) break;
            // Tested after the send, so that the GOAWAY has been written before the connection is
            // taken down.
            if (c.after != Connection::After::Nothing) break;
        }
        nghttp2_session_del(c.h2);
    }
    // With lingering on and a time of zero, close() sends a reset. SSL_shutdown is left out on
    // this path, as it would tell the client of an orderly end.
    if (c.after == Connection::After::Reset) {
        // Closed with a reset rather than an orderly end.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else {
        SSL_shutdown(tls);
        // What the client still sends (its acknowledgements, a request it
        // sent before it read the GOAWAY) is read until it closes its end, 1 s
        // at most: closed with unread data, the socket would end with a reset,
        // which may reach the client before the GOAWAY does.
        if (c.after == Connection::After::Close) {
            ::shutdown(fd, SHUT_WR);
            const timeval wait{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char rest[4096];
            while (!stopping_ && ::recv(fd, rest, sizeof rest, 0) > 0) {
            }
        }
    }
    SSL_free(tls);
    // SSL_free leaves the descriptor open, because SSL_set_fd does not pass ownership. Removing
    // and closing it under one lock keeps the destructor from shutting down a number that the
    // system has already given to another socket.
    std::lock_guard lock(mu_);
    std::erase(open_fds_, fd);
    ::close(fd);
}

}  // namespace corvane::testkit
