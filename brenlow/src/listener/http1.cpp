// HTTP/1.1 on one connection: keep-alive, bodies up to the listener's cap,
// streamed responses in chunked encoding, HEAD answered with headers only.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/util/json.hpp"
#include "corvane/log/log.hpp"
#include "detail.hpp"

namespace brenlow::listener::detail {

namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Pieces of a streamed body that are ready together are joined up to about this size.
constexpr std::size_t kStreamBatchBytes = 64 * 1024;

bool body_not_allowed(http::status status) {
    const unsigned code = static_cast<unsigned>(status);
    return code < 200 || code == 204 || code == 304;
}

// After refusing a body: stop sending, then read (and drop) what the client
// still sends for a little while, so that it sees the answer instead of a reset.
asio::awaitable<void> linger(Connection& conn) {
    auto& lowest = conn.stream->lowest();
    beast::error_code ignored;
    lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
    lowest.expires_after(std::chrono::seconds(2));
    std::size_t drained = 0;
    while (drained < kListenerBodyCap) {
        auto [ec, n] = co_await lowest.async_read_some(conn.buffer.prepare(64 * 1024), kUseTuple);
        if (ec) break;
        drained += n;
    }
}

// An answer given before closing the connection instead of serving the request.
struct Refusal {
    http::status status;
    std::string_view message;
    std::string_view retry_after = {};  // seconds; none when empty

    static Refusal busy() { return {http::status::service_unavailable, kBusyText, kBusyRetryAfter}; }
    static Refusal shutting_down() { return {http::status::service_unavailable, kShuttingDownText}; }
};

// How a read error is answered: headers over the limit 431, a request that
// breaks the protocol 400; nothing when the connection itself failed (closed,
// reset, timed out) and no answer can reach the client.
std::optional<Refusal> refusal_of(const beast::error_code& ec) {
    if (ec == http::error::header_limit)
        return Refusal{http::status::request_header_fields_too_large, "request header fields too large"};
    if (ec.category() != beast::error_code(http::error::bad_method).category()) return std::nullopt;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
    return Refusal{http::status::bad_request, "malformed request"};
}

std::string_view trim_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A request whose length cannot be told for sure: it carries
// Transfer-Encoding, and that is not exactly `chunked` on HTTP/1.1, read as
// chunked by the parser. Every Transfer-Encoding line counts, as one list;
// empty list elements are skipped. (A Content-Length beside `chunked` the
// parser refuses itself.) Read by its Content-Length instead, or as having
// no body, such a request could hide another one in its body, so it is
// refused and the connection closed.
bool framing_unsure(const http::request_parser<http::string_body>& parser) {
    const auto& head = parser.get();
    auto [first, last] = head.equal_range(http::field::transfer_encoding);
    if (first == last) return false;
    if (head.version() != 11 || !parser.chunked()) return true;
    std::size_t codings = 0;
    bool chunked = false;
    for (auto it = first; it != last; ++it) {
        std::string_view list(it->value().data(), it->value().size());
        for (;;) {
            const auto comma = list.find(',');
            const std::string_view coding = trim_space(list.substr(0, comma));
            if (!coding.empty()) {
                ++codings;
                chunked = beast::iequals(coding, "chunked");
            }
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    return codings != 1 || !chunked;
}

asio::awaitable<bool> write_too_large(Connection& conn, unsigned version) {
    http::response<http::string_body> res{http::status::payload_too_large, version};
    res.set(http::field::content_type, "application/json");
    res.body() = corvane::Json{{"error", "request body too large"}}.dump();
    res.keep_alive(false);
    res.prepare_payload();
    auto [ec, n] = co_await http::async_write(*conn.stream, res, kUseTuple);
    if (!ec) co_await linger(conn);
    co_return !ec;
}

asio::awaitable<void> write_refusal(Connection& conn, Refusal refusal, unsigned version) {
    http::response<http::string_body> res{refusal.status, version};
    res.set(http::field::content_type, "application/json");
    if (!refusal.retry_after.empty()) res.set(http::field::retry_after, refusal.retry_after);
    res.body() = corvane::Json{{"error", refusal.message}}.dump();
    res.keep_alive(false);
    res.prepare_payload();
    auto [ec, n] = co_await http::async_write(*conn.stream, res, kUseTuple);
    if (!ec) co_await linger(conn);
}

template <class Message>
void copy_headers(const http::fields& from, Message& to) {
    for (const auto& field : from) to.insert(field.name_string(), field.value());
}

// A whole body, or its headers only for HEAD. False when writing failed.
asio::awaitable<bool> write_plain(Connection& conn, HttpResponse& res, bool head, bool keep_alive,
                                  unsigned version) {
    http::response<http::string_body> msg{res.status, version};
    copy_headers(res.headers, msg);
    msg.body() = std::move(res.body);
    if (body_not_allowed(res.status)) {
        msg.body().clear();
        msg.erase(http::field::content_length);
    } else if (!head || !msg.body().empty()) {
        // A length the handler wrote itself keeps its place among the headers.
        const std::string length = std::to_string(msg.body().size());
        if (msg[http::field::content_length] != length) msg.set(http::field::content_length, length);
    }
    msg.keep_alive(keep_alive);
    if (head) {
        http::response_serializer<http::string_body> serializer{msg};
        auto [ec, n] = co_await http::async_write_header(*conn.stream, serializer, kUseTuple);
        co_return !ec;
    }
    auto [ec, n] = co_await http::async_write(*conn.stream, msg, kUseTuple);
    co_return !ec;
}

// Writes all of `buffers`: what the connection takes at once right away, the
// rest (a client that reads slowly) with an asynchronous write under the
// stream's stall limit.
template <class Buffers>
asio::awaitable<beast::error_code> write_all(ByteStream& stream, const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t sent = stream.write_now(BufferList<asio::const_buffer>(buffers), ec);
    if (ec || sent == asio::buffer_size(buffers)) co_return ec;
    beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(sent);
    auto [wec, n] = co_await asio::async_write(stream, rest, kUseTuple);
    co_return wec;
}

// The send buffer of a connection from its first streamed body on (the
// system keeps up to twice this): enough for a stream's pace, not for a
// whole answer that its client does not read.
constexpr int kStreamSendBuffer = 64 * 1024;

// How long the head of a streamed response waits for the body's first
// piece, to go out in one write with it: a stream whose first piece comes
// later has its head sent alone.
constexpr auto kHeadWait = std::chrono::milliseconds(50);

// Pieces written at once in a row before the writer lets the others on its
// thread run.
constexpr int kWritesBeforeYield = 16;

// The size line of a chunk ("<hex>\r\n"), kept beside the piece it heads
// while that is written: framing a piece takes no allocation.
class ChunkHead {
public:
    explicit ChunkHead(std::size_t size) {
        char* end = std::to_chars(text_.data(), text_.data() + text_.size() - 2, size, 16).ptr;
        *end++ = '\r';
        *end++ = '\n';
        length_ = static_cast<std::size_t>(end - text_.data());
    }
    asio::const_buffer buffer() const { return asio::buffer(text_.data(), length_); }

private:
    std::array<char, 2 * sizeof(std::size_t) + 2> text_{};
    std::size_t length_ = 0;
};

// What follows a chunk's data; for the body's last piece, the chunk that ends the body too.
constexpr std::string_view kChunkEnd = "\r\n";
constexpr std::string_view kChunkEndAndLast = "\r\n0\r\n\r\n";

// The writer of a streamed body while it waits for the body's next piece:
// a piece handed to it through the outlet is framed and written at once, as
// far as the connection takes it; the rest is kept until the writer runs.
// It also keeps the response's head until the body's first piece goes out
// with it (or write_head() sends it alone).
class WaitingWriter final : public StreamOutlet::Writer {
public:
    WaitingWriter(ByteStream& stream, bool chunked, std::string head)
        : stream_(stream), chunked_(chunked), head_(std::move(head)) {}

    StreamOutlet::Offer write(std::string_view piece) override {
        if (piece.empty()) return StreamOutlet::Offer::Written;  // an empty chunk would end the body
        beast::error_code ec;
        if (chunked_) {
            const ChunkHead head(piece.size());
            const std::array<asio::const_buffer, 4> chunk{asio::buffer(head_), head.buffer(), asio::buffer(piece),
                                                          asio::buffer(kChunkEnd)};
            keep_rest(chunk, stream_.write_now(BufferList<asio::const_buffer>(chunk), ec));
        } else {
            const std::array<asio::const_buffer, 2> raw{asio::buffer(head_), asio::buffer(piece)};
            keep_rest(raw, stream_.write_now(BufferList<asio::const_buffer>(raw), ec));
        }
        head_.clear();
        if (ec) failure_ = ec;
        return rest_.empty() && !ec ? StreamOutlet::Offer::Written : StreamOutlet::Offer::WakeWriter;
    }

    // The head, while no piece has gone out with it yet: the writer sends it
    // before its next piece (taking it).
    std::string take_head() { return std::exchange(head_, {}); }
    // Sends the head alone, as far as the connection takes it at once; what
    // it does not take goes before the next piece.
    void write_head() {
        if (head_.empty() || failure_) return;
        beast::error_code ec;
        const std::array<asio::const_buffer, 1> head{asio::buffer(head_)};
        const std::size_t written = stream_.write_now(BufferList<asio::const_buffer>(head), ec);
        if (ec) {
            failure_ = ec;
            return;
        }
        head_.erase(0, written);
    }

    // What the connection did not take of the last piece written so.
    std::string& rest() { return rest_; }
    // The connection failed under a piece written so.
    const beast::error_code& failure() const { return failure_; }

private:
    template <class Buffers>
    void keep_rest(const Buffers& buffers, std::size_t written) {
        for (const auto& b : buffers) {
            const std::size_t skip = std::min(written, b.size());
            written -= skip;
            rest_.append(static_cast<const char*>(b.data()) + skip, b.size() - skip);
        }
    }

    ByteStream& stream_;
    const bool chunked_;
    std::string head_;
    std::string rest_;
    beast::error_code failure_;
};

// The head of a response as it is written.
std::string head_text(http::response<http::empty_body>& msg) {
    http::response_serializer<http::empty_body> serializer{msg};
    serializer.split(true);
    std::string text;
    beast::error_code ec;
    while (!ec && !serializer.is_header_done()) {
        serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
            for (const auto b : beast::buffers_range_ref(buffers)) text.append(static_cast<const char*>(b.data()), b.size());
            serializer.consume(beast::buffer_bytes(buffers));
        });
    }
    return text;
}

// Headers, then each piece as it arrives: the headers go out with the first
// piece (or alone, once kHeadWait has passed without one). HTTP/1.0 clients
// get the pieces unframed and the connection closes after them.
asio::awaitable<bool> write_streamed(Connection& conn, HttpResponse& res, bool head, bool keep_alive,
                                     unsigned version) {
    const bool chunked = version >= 11;
    http::response<http::empty_body> msg{res.status, version};
    copy_headers(res.headers, msg);
    msg.erase(http::field::content_length);
    msg.chunked(chunked);
    msg.keep_alive(keep_alive && chunked);
    auto source = res.stream;
    if (head) {
        http::response_serializer<http::empty_body> serializer{msg};
        auto [hec, hn] = co_await http::async_write_header(*conn.stream, serializer, kUseTuple);
        source->close();
        co_return !hec;
    }
    conn.on_abort = [source] { source->close(); };
    // A client that stops reading holds little of the stream in the
    // system's buffers: the rest waits in the stream's own bounded queue,
    // and what produces it waits for room.
    beast::error_code unbuffered;
    conn.stream->lowest().socket().set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), unbuffered);
    bool ok = true;
    bool ended = false;  // the chunk that ends the body is written
    int in_a_row = 0;    // writes since the writer last waited
    // While the writer waits, its producer may write pieces through the
    // outlet (a plain connection, on the outlet's own thread).
    // The head goes out with the body's first piece, in one write, unless
    // that piece is long in coming.
    WaitingWriter waiting(*conn.stream, chunked, head_text(msg));
    auto head_due = std::make_shared<WaitingWriter*>(&waiting);
    asio::steady_timer head_wait(conn.stream->get_executor(), kHeadWait);
    head_wait.async_wait([head_due](const beast::error_code& ec) {
        if (!ec && *head_due) (*head_due)->write_head();
    });
    StreamOutlet* outlet =
        res.outlet && conn.stream->writes_now() && res.outlet->runs_here() ? res.outlet.get() : nullptr;
    struct Shut {
        StreamOutlet* outlet;
        std::shared_ptr<WaitingWriter*> head_due;
        asio::steady_timer& head_wait;
        ~Shut() {
            if (outlet) outlet->close();
            *head_due = nullptr;
            head_wait.cancel();
        }
    } const shut{outlet, head_due, head_wait};
    for (;;) {
        // A piece queued already is taken without parking the writer.
        auto piece = source->try_recv();
        if (!piece) {
            if (outlet) outlet->open(waiting);
            auto [rec, next] = co_await source->async_recv(kUseTuple);
            if (outlet) outlet->close();
            if (waiting.failure()) {
                ok = false;
                break;
            }
            // What the connection did not take of a piece written meanwhile goes first.
            if (!waiting.rest().empty()) {
                const std::string rest = std::exchange(waiting.rest(), {});
                if (co_await write_all(*conn.stream, asio::buffer(rest))) {
                    ok = false;
                    break;
                }
            }
            if (rec || !next) break;
            piece = std::move(next);
            in_a_row = 0;
        }
        // Pieces that are ready together go out in one write.
        while (piece->size() < kStreamBatchBytes) {
            auto more = source->try_recv();
            if (!more) break;
            *piece += *more;
        }
        if (piece->empty()) continue;  // an empty chunk would end the body
        // The body's last piece goes out in one write with the chunk that ends it.
        const bool last = chunked && source->is_closed() && source->size() == 0;
        beast::error_code wec;
        const std::string unsent_head = waiting.take_head();
        if (chunked) {
            const ChunkHead chunk_head(piece->size());
            const std::array<asio::const_buffer, 4> chunk{asio::buffer(unsent_head), chunk_head.buffer(),
                                                          asio::buffer(*piece),
                                                          asio::buffer(last ? kChunkEndAndLast : kChunkEnd)};
            wec = co_await write_all(*conn.stream, chunk);
        } else {
            const std::array<asio::const_buffer, 2> raw{asio::buffer(unsent_head), asio::buffer(*piece)};
            wec = co_await write_all(*conn.stream, raw);
        }
        if (wec) {
            ok = false;
            break;
        }
        if (last) {
            ended = true;
            break;
        }
        if (++in_a_row == kWritesBeforeYield) {
            in_a_row = 0;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
    }
    source->close();
    conn.on_abort = nullptr;
    if (!ok || !conn.stream->lowest().socket().is_open()) co_return false;
    // A body without a piece: its head, and the chunk that ends it.
    const std::string unsent_head = waiting.take_head();
    if (!chunked) {
        if (!unsent_head.empty()) (void)co_await write_all(*conn.stream, asio::buffer(unsent_head));
        co_return false;
    }
    if (ended) co_return true;
    constexpr std::string_view kLastChunk = "0\r\n\r\n";
    const std::array<asio::const_buffer, 2> last{asio::buffer(unsent_head), asio::buffer(kLastChunk)};
    co_return !co_await write_all(*conn.stream, last);
}

asio::awaitable<void> finish(Connection& conn) { co_await conn.stream->shutdown(); }

}  // namespace

asio::awaitable<HttpResponse> call_handler(const RequestHandler& handler, HttpRequest request, ConnectionInfo info) {
    std::string failure;
    try {
        co_return co_await handler(std::move(request), info);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    corvane::log::error(kListenerLogTarget, "request handler failed", {{"error", failure}});
    HttpResponse res;
    res.status = http::status::internal_server_error;
    res.headers.set(http::field::content_type, "application/json");
    res.body = corvane::Json{{"error", "internal server error"}}.dump();
    co_return res;
}

asio::awaitable<void> serve_http1(std::shared_ptr<Connection> conn, RequestHandler handler) {
    auto& lowest = conn->stream->lowest();
    auto watch = std::make_shared<Http1Watch>(conn);
    conn->info.client = watch;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kListenerBodyCap);
        // The idle time between requests counts as reading the next one.
        lowest.expires_after(conn->limits.idle_timeout);
        auto [hec, hn] = co_await http::async_read_header(*conn->stream, conn->buffer, parser, kUseTuple);
        const unsigned version = parser.get().version() == 10 ? 10 : 11;
        if (hec == http::error::body_limit) {
            // The announced length is over the cap already.
            co_await write_too_large(*conn, version);
            break;
        }
        if (hec) {
            if (auto refusal = refusal_of(hec)) co_await write_refusal(*conn, *refusal, version);
            break;
        }
        if (framing_unsure(parser)) {
            co_await write_refusal(*conn, Refusal{http::status::bad_request, "unsupported transfer encoding"}, version);
            break;
        }
        if (conn->refused) {
            // No room for it: the answer says when to come back.
            co_await write_refusal(*conn, Refusal::busy(), version);
            break;
        }
        if (beast::iequals(parser.get()[http::field::expect], "100-continue") && !parser.is_done()) {
            http::response<http::empty_body> go_on{http::status::continue_, version};
            auto [cec, cn] = co_await http::async_write(*conn->stream, go_on, kUseTuple);
            if (cec) break;
        }
        BodyHold hold(*conn->control);
        beast::error_code bec;
        bool over_budget = false;
        while (!parser.is_done() && !bec && !over_budget) {
            auto [ec, n] = co_await http::async_read_some(*conn->stream, conn->buffer, parser, kUseTuple);
            bec = ec;
            if (!bec) over_budget = !hold.grow_to(parser.get().body().size());
        }
        if (bec || over_budget) {
            // A refused body's memory goes with its share of the budget, not
            // after the answer and the linger that follows it.
            hold.release();
            std::string().swap(parser.get().body());
        }
        if (bec == http::error::body_limit) {
            co_await write_too_large(*conn, version);
            break;
        }
        if (over_budget) {
            co_await write_refusal(*conn, Refusal::busy(), version);
            break;
        }
        if (bec) {
            if (auto refusal = refusal_of(bec)) co_await write_refusal(*conn, *refusal, version);
            break;
        }
        lowest.expires_never();
        if (conn->control->draining()) {
            // The server stops: the request is not served.
            hold.release();
            co_await write_refusal(*conn, Refusal::shutting_down(), version);
            break;
        }

        HttpRequest request = parser.release();
        const bool head = request.method() == http::verb::head;
        bool keep_alive = request.keep_alive();
        ResponseInFlight in_flight(conn->control);
        watch->begin();
        HttpResponse response = co_await call_handler(handler, std::move(request), conn->info);
        watch->end();
        hold.release();  // the handler is done with the body
        if (watch->gone()) break;  // nobody is left to answer
        if (auto it = response.headers.find(http::field::connection);
            it != response.headers.end() && beast::iequals(it->value(), "close"))
            keep_alive = false;
        if (conn->control->draining()) keep_alive = false;
        bool written = false;
        if (response.stream) {
            written = co_await write_streamed(*conn, response, head, keep_alive, version);
        } else {
            written = co_await write_plain(*conn, response, head, keep_alive, version);
        }
        // A server that stops closes each connection after its response.
        if (!written || !keep_alive || conn->control->draining()) break;
        // What the watch read while the handler ran belongs to the next request.
        if (watch->reading()) co_await watch->settle();
        if (watch->gone()) break;
    }
    if (watch->reading()) {
        beast::error_code ignored;
        lowest.socket().cancel(ignored);
        co_await watch->settle();
    }
    conn->info.client.reset();
    co_await finish(*conn);
}

}  // namespace brenlow::listener::detail
