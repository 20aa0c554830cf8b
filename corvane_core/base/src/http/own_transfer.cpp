/*
 * Carries one request over a kept or new connection and passes the answer to its reader as it
 * arrives. run() obtains a connection, and exchange() writes the request and feeds what it reads
 * to the parser, which calls back into the transfer with the head and the body. When the reader
 * falls behind, bytes are held and reading pauses until resume(). One timer watches all time
 * limits. stop() can come during any wait, so the coroutines check stopped_ after each co_await
 * before touching the connection. No lock is taken, so calls on a transfer must not overlap.
 */
#include "own_transfer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <algorithm>
#include <array>
#include <cstring>

#include "corvane/async/detail/completion_batch.hpp"

namespace corvane::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadBytes = 16 * 1024;
// The most a response's head may take, as libcurl bounds it.
constexpr std::size_t kMostHeadBytes = 300 * 1024;
// Errors come back as values beside the results instead of being thrown, so each wait's error code
// has to be looked at.
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

std::string elapsed_ms(Clock::time_point since) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

// Keeps the bytes that fit the new size and leaves the rest uninitialised; the caller tracks how
// many are real. Pointers and views into the old storage are dead after a change of size.
void ReadRoom::resize(std::size_t size) {
    if (size == size_) return;
    auto bytes = std::make_unique_for_overwrite<char[]>(size);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), std::min(size, size_));
    bytes_ = std::move(bytes);
    size_ = size;
}

// The response parser: the status, the fields and the body's bytes go
// straight to the transfer, the bytes as views of the connection's buffer.
class OwnTransfer::Reader final : public beast::http::basic_parser<false> {
public:
    explicit Reader(OwnTransfer& transfer) : t_(transfer) {
        header_limit(static_cast<std::uint32_t>(kMostHeadBytes));
        body_limit(boost::none);  // the client's own cap counts instead
        // Lets one put() go on from the head into the body instead of returning in between.
        eager(true);
        // The answer to HEAD may state a Content-Length yet carries no body; without this the
        // parser would wait for bytes that never come.
        if (t_.head_only_) skip(true);
    }

private:
    void on_request_impl(beast::http::verb, beast::string_view, beast::string_view, int,
                         beast::error_code& ec) override {
        ec = beast::http::error::bad_version;  // never called for a response
    }
    void on_response_impl(int code, beast::string_view, int, beast::error_code&) override {
        t_.status_ = code;
        t_.headers_.clear();  // a new response after an informational one
    }
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                       beast::error_code&) override {
        t_.headers_.emplace_back(std::string(view(name)), std::string(view(value)));
    }
    // With a 100 followed by a 200, the first head sends nothing, its fields are cleared when the
    // second begins, and the 200 is what the reader gets. A 101 counts as an answer.
    void on_header_impl(beast::error_code&) override {
        // An informational response is no answer yet; another follows.
        if (t_.status_ >= 200 || t_.status_ == 101) t_.send_head();
    }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
    // All bytes count as consumed even when the reader is behind, since on_body() copies those it
    // has to hold.
    std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
        t_.on_body(view(body));
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
        t_.on_body(view(body));
        return body.size();
    }
    void on_finish_impl(beast::error_code&) override {}

    OwnTransfer& t_;
};

OwnTransfer::OwnTransfer(std::uint64_t id, Request request, async::UnboundedSender<HeadItem> head, BodyOutlet body)
    : id_(id), request_(std::move(request)), head_tx_(std::move(head)), body_(std::move(body)) {}

// Moves the fields out, so it works once; the flag also tells fail() which channel to use and
// parse() that the final answer has begun.
void OwnTransfer::send_head() {
    if (head_sent_) return;
    head_sent_ = true;
    head_tx_.send(Head{status_, std::move(headers_), request_.url});
}

// Only the first failure is told. Before the head it goes out in the head's place, so whoever
// waits for the head wakes; after it, the failure ends the body.
void OwnTransfer::fail(const std::string& message) {
    if (reported_) return;
    reported_ = true;
    if (!head_sent_) {
        head_sent_ = true;
        head_tx_.send(message);
    } else {
        body_.fail(message);
    }
}

// Ends the transfer once; later calls do nothing. Without a message it ends silently. The flag is
// set before the waits are cancelled, so the coroutine finds it when it resumes. The connection is
// closed but not destroyed, because exchange() and handshake() may still hold references into it.
void OwnTransfer::stop(std::optional<std::string> failure) {
    if (stopped_) return;
    stopped_ = true;
    if (failure) fail(*failure);
    boost::system::error_code ec;
    if (connection_) connection_->lowest().close(ec);  // what waits on it ends with operation_aborted
    if (resolver_) resolver_->cancel();
    if (wake_timer_) wake_timer_->cancel();
    if (watch_timer_) watch_timer_->cancel();
}

// For a transfer that ended with refused_ set: nothing was reported, so the next sender can still
// use both channels. The request and senders are moved out, and this transfer cannot report
// afterwards.
OwnTransfer::Parts OwnTransfer::hand_over() {
    return {options_.value_or(ClientOptions{}), std::move(request_), std::move(head_tx_), body_.release()};
}

// The flag matters as much as the cancel: a wake-up that comes before the wait has begun has no
// timer to cancel, and wait_for_reader() then sees woken_ and does not wait.
void OwnTransfer::resume() {
    woken_ = true;
    if (wake_timer_) wake_timer_->cancel();
}

// The first call fixes the deadline; a second one does not extend it.
void OwnTransfer::keep_reading(std::chrono::milliseconds max_wait) {
    if (stopped_ || rest_deadline_) return;
    rest_deadline_ = Clock::now() + max_wait;
    watch();
    // Held for a reader that no longer reads: the rest is dropped as it comes.
    resume();
}

// Each piece is offered to the outlet, and the outcome is left in flags, as the parser's callback
// cannot suspend. `ending_` makes parse() stop the transfer; `held_` makes it pause.
void OwnTransfer::on_body(std::string_view bytes) {
    if (ending_) return;
    if (held_) {
        pending_.append(bytes);  // behind what waits already
        return;
    }
    switch (body_.offer(bytes)) {
        case BodyOutlet::Offer::Taken: return;
        case BodyOutlet::Offer::Stop: ending_ = true; return;
        case BodyOutlet::Offer::Held: break;
    }
    held_ = true;
    // Clears an earlier wake-up, which would otherwise end the coming wait at once.
    woken_ = false;
    // A copy, because the view points into the connection's buffer, which the next read moves or
    // overwrites.
    pending_.assign(bytes);
}

// Offers the held bytes again after each wake-up until they are taken. False means the transfer is
// over and the caller must leave the connection alone.
boost::asio::awaitable<bool> OwnTransfer::wait_for_reader() {
    while (held_) {
        watch();  // the idle limit does not count while the reader is behind
        while (!woken_ && !stopped_) {
            // This time never comes, so only a cancel from resume() or stop() ends the wait.
            wake_timer_->expires_at(Clock::time_point::max());
            (void)co_await wake_timer_->async_wait(kToken);
        }
        if (stopped_) co_return false;
        last_received_ = Clock::now();  // the idle limit counts afresh
        // Cleared before on_body(), which would otherwise append the bytes to the pending ones
        // instead of offering them. They are moved to a local for the same reason: on_body() may
        // fill pending_ anew.
        held_ = false;
        std::string bytes = std::move(pending_);
        pending_.clear();
        on_body(bytes);  // may be held again
        if (ending_) {
            stop(std::nullopt);
            co_return false;
        }
    }
    // The idle limit counts again, so the timer may have to fire sooner than it is set for.
    watch();
    co_return true;
}

// The earliest limit that counts now. With 30 s in all, 10 s to connect and an idle limit of 5 s,
// a transfer that has received nothing is next due at 5 s.
Clock::time_point OwnTransfer::next_due() const {
    Clock::time_point due = deadline_;
    if (connect_deadline_) due = std::min(due, *connect_deadline_);
    if (rest_deadline_) due = std::min(due, *rest_deadline_);
    if (idle_limit_ && !held_ && !discarding()) due = std::min(due, last_received_ + *idle_limit_);
    return due;
}

// Call this when a limit may have moved closer. A limit that moved away needs no call: armed for 5
// s with the due time now 8 s, the timer fires at 5 s, on_watch() finds nothing due and arms it
// for 8 s. So a read need only update last_received_.
void OwnTransfer::watch() {
    if (stopped_ || !watch_timer_) return;
    const auto due = next_due();
    // One armed for sooner stays: it moves on when it fires.
    if (watched_for_ && *watched_for_ <= due) return;
    watched_for_ = due;
    watch_timer_->expires_at(due);
    // A weak pointer, so an armed timer does not keep a finished transfer alive. Setting a new
    // time cancels the old wait, whose handler returns on its error.
    watch_timer_->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->on_watch();
    });
}

void OwnTransfer::on_watch() {
    // Forgotten first, or the watch() at the end would think the timer still armed and leave it
    // unset.
    watched_for_.reset();
    if (stopped_) return;
    const auto now = Clock::now();
    if (rest_deadline_ && now >= *rest_deadline_) {
        stop(std::nullopt);  // the rest took too long: nobody hears of it
        return;
    }
    if (now >= deadline_) {
        stop("Operation timed out after " + elapsed_ms(started_) + " milliseconds with " + std::to_string(received_) +
             " bytes received");
        return;
    }
    if (connect_deadline_ && now >= *connect_deadline_) {
        // The connect limit spans the handshake too, so the words depend on which part was under
        // way.
        stop(handshaking_ ? std::string("SSL connection timeout")
                          : "Connection timed out after " + elapsed_ms(started_) + " milliseconds");
        return;
    }
    if (idle_limit_ && !held_ && !discarding() && now >= last_received_ + *idle_limit_) {
        stop(silence_message(*idle_limit_));
        return;
    }
    watch();
}

// Tries the endpoints in order until one connects. True leaves connection_ ready for exchange();
// false means the transfer has stopped, with the failure told where there is one.
boost::asio::awaitable<bool> OwnTransfer::connect(const asio::any_io_executor& executor) {
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code ec;
    if (connect_to_) {
        // Replaces only where the socket goes; host_ is still the name the handshake sends and
        // checks.
        endpoints.push_back(*connect_to_);
    } else if (auto literal = asio::ip::make_address(host_, ec); !ec) {
        endpoints.emplace_back(literal, port_);
    } else {
        resolver_.emplace(executor);
        auto [rec, results] = co_await resolver_->async_resolve(host_, std::to_string(port_), kToken);
        resolver_.reset();
        if (stopped_) co_return false;
        if (rec || results.empty()) {
            stop("Could not resolve host: " + host_);
            co_return false;
        }
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
    // Set after the lookup, which only the other limits bound. All endpoints share this one
    // deadline.
    connect_deadline_ = Clock::now() + connect_timeout_;
    watch();
    std::string trouble = "Couldn't connect to server";
    for (const auto& endpoint : endpoints) {
        connection_.emplace(OwnConnection{tcp::socket(executor), {}, {}, nullptr});
        // Opening can fail for one address family alone, say IPv6 on a machine without it, so the
        // next endpoint is tried.
        connection_->socket.open(endpoint.protocol(), ec);
        if (ec) {
            trouble = "could not open a socket: " + ec.message();
            connection_.reset();
            continue;
        }
        auto [cec] = co_await connection_->socket.async_connect(endpoint, kToken);
        if (stopped_) co_return false;
        if (!cec) {
            connection_->socket.set_option(tcp::no_delay(true), ec);
            connection_->buffer.resize(kReadBytes);
            // A failed handshake has stopped the transfer already; the remaining endpoints are not
            // tried.
            if (tls_ && !co_await handshake()) co_return false;
            connect_deadline_.reset();
            co_return true;
        }
        connection_.reset();
    }
    stop("Failed to connect to " + host_ + " port " + std::to_string(port_) + " after " + elapsed_ms(started_) +
         " ms: " + trouble);
    co_return false;
}

boost::asio::awaitable<bool> OwnTransfer::handshake() {
    auto& connection = *connection_;
    // The socket moves into the TLS stream, so from here on reads, writes and the close must go
    // through the stream.
    connection.tls = std::make_unique<TlsStream>(std::move(connection.socket), *tls_);
    name_server(*connection.tls, host_, insecure_);
    handshaking_ = true;
    auto [ec] = co_await connection.tls->async_handshake(asio::ssl::stream_base::client, kToken);
    handshaking_ = false;
    if (stopped_) co_return false;
    if (ec) {
        // Stopped without a message so that hand_over() can pass the request on with both channels
        // unused.
        if (refused_http1(ec) && !reported_) {
            refused_ = true;  // libcurl sends it: nothing is reported
            stop(std::nullopt);
        } else {
            stop(handshake_failure(*connection.tls, host_, ec));
        }
        co_return false;
    }
    co_return true;
}

// Feeds the bytes from `used` up to `have` to the parser until it needs more, the reader falls
// behind or the final answer is complete. False means the transfer has stopped; true says only
// that it goes on.
bool OwnTransfer::parse(std::optional<Reader>& reader, std::size_t& used, std::size_t have) {
    auto& buffer = connection_->buffer;
    while (used < have && !held_ && !(reader->is_done() && head_sent_)) {
        beast::error_code ec;
        used += reader->put(asio::buffer(buffer.data() + used, have - used), ec);
        // Looked at before the parser's own error, since the outlet wants no more bytes whatever
        // they hold.
        if (ending_) {
            stop(std::nullopt);  // the body's failure, if any, went out already
            return false;
        }
        // Not a failure: the unparsed tail stays in the buffer and the next read lands behind it.
        if (ec == beast::http::error::need_more) return true;
        if (ec) {
            stop("the server's answer is no HTTP/1 response: " + ec.message());
            return false;
        }
        if (reader->is_done()) {
            if (head_sent_) return true;
            // When a 100 and a 200 arrive in one read, the first parser ends at the 100's last
            // byte and a new one starts from `used`.
            reader.emplace(*this);  // the answer after an informational response
        }
    }
    return true;
}

// Sends the request and reads its answer to the end. SendAgain comes only from a reused connection
// that brought no byte of response; in all other cases the transfer is over when this returns.
boost::asio::awaitable<OwnTransfer::Outcome> OwnTransfer::exchange(bool reused, KeptOwnConnections& kept) {
    auto& connection = *connection_;
    // The connection died unseen before it took the request or answered it:
    // an idempotent request goes out again on another connection.
    const auto again_or_fail = [this]() {
        if (idempotent_) return Outcome::SendAgain;
        stop("the connection closed without a response; the " + request_.method +
             " request was sent once and is not sent again");
        return Outcome::Done;
    };
    // Head and body go out in one gathered write without being joined. The buffers only point at
    // the members, which must not change until the write is done.
    const std::array<asio::const_buffer, 2> out{asio::buffer(request_head_), asio::buffer(request_.body)};
    auto [wec, written] = connection.tls ? co_await asio::async_write(*connection.tls, out, kToken)
                                         : co_await asio::async_write(connection.socket, out, kToken);
    if (stopped_) co_return Outcome::Done;
    if (wec) {
        if (reused) co_return again_or_fail();
        stop("Send failure: " + wec.message());
        co_return Outcome::Done;
    }
    auto& context = asio::query(connection.lowest().get_executor(), asio::execution::context);
    std::optional<Reader> reader;
    reader.emplace(*this);
    std::size_t have = 0;  // bytes in the buffer
    std::size_t used = 0;  // of them, parsed
    bool answered = false;  // a byte of response came
    for (;;) {
        if (used == have) {
            used = have = 0;
        } else if (used > 0) {
            // Moves the unparsed tail to the front: with have = 100 and used = 60, the last 40
            // bytes move and have becomes 40. The ranges may overlap, hence memmove.
            std::memmove(connection.buffer.data(), connection.buffer.data() + used, have - used);
            have -= used;
            used = 0;
        }
        if (have == connection.buffer.size()) {
            // A head (or a chunk's line) longer than the buffer: the parser
            // bounds it.
            if (connection.buffer.size() > kMostHeadBytes) {
                stop("the server's response head is longer than " + std::to_string(kMostHeadBytes) + " bytes");
                co_return Outcome::Done;
            }
            connection.buffer.resize(connection.buffer.size() * 2);
        }
        const auto room = asio::buffer(connection.buffer.data() + have, connection.buffer.size() - have);
        auto [ec, n] = connection.tls ? co_await connection.tls->async_read_some(room, kToken)
                                      : co_await connection.socket.async_read_some(room, kToken);
        if (stopped_) co_return Outcome::Done;
        // Checked before the error, so bytes that arrive together with one are still parsed.
        if (n > 0) {
            answered = true;
            have += n;
            received_ += n;
            if (idle_limit_) last_received_ = Clock::now();
            // What the parser hands on (the head, a piece for a reader that
            // waits elsewhere) reaches its reader once this read is parsed,
            // not a round of the scheduler later. The batch is over before
            // anything is awaited: one left open across a suspension would
            // take the completions of whatever runs meanwhile.
            bool going = false;
            {
                async::detail::CompletionBatch batch(context);
                going = parse(reader, used, have);
                batch.run();
            }
            if (!going) co_return Outcome::Done;
            // Waiting happens after the batch has closed. Parsing the rest of the buffer may hold
            // the reader's bytes again, hence a loop.
            while (held_) {
                if (!co_await wait_for_reader()) co_return Outcome::Done;
                if (!parse(reader, used, have)) co_return Outcome::Done;
            }
            if (reader->is_done() && head_sent_) break;
            continue;
        }
        if (!ec) continue;
        // The usual case is a server that closed the connection while it lay idle.
        if (!answered && reused) co_return again_or_fail();
        // A TLS connection closed without TLS's own goodbye: what came is
        // kept, but it cannot end a body that lasts until the close.
        const bool truncated = ec == asio::ssl::error::stream_truncated;
        if (ec != asio::error::eof && !truncated) {
            stop("Recv failure: " + ec.message());
            co_return Outcome::Done;
        }
        if (!answered) {
            stop("Empty reply from server");
            co_return Outcome::Done;
        }
        beast::error_code eof_ec;
        // A body with neither length nor chunks ends when the connection does, and the parser has
        // to be told so.
        if (reader->is_header_done() && reader->need_eof() && !truncated) reader->put_eof(eof_ec);
        // With a Content-Length of 100 and 60 bytes received, the parser is not done, so the short
        // body is reported as a failure instead of passing as whole.
        if (!reader->is_done() || eof_ec) {
            stop(head_sent_ ? "transfer closed with outstanding read data remaining"
                            : "the connection closed inside the response's head");
            co_return Outcome::Done;
        }
        break;
    }
    // Bytes left over, in the buffer or decrypted inside OpenSSL, would be read as the start of
    // the next answer. A connection made through `connect_to` is not kept either, as its origin
    // does not say where it leads.
    const bool reusable = reader->keep_alive() && used == have && !connect_to_ && !close_at_end_ &&
                          !(connection_->tls && SSL_pending(connection_->tls->native_handle()) > 0);
    body_.end();
    // Set directly, because stop() would close the connection that may be about to be kept.
    stopped_ = true;
    boost::system::error_code ec;
    if (watch_timer_) watch_timer_->cancel();
    if (reusable) {
        connection_->idle_since = Clock::now();
        // An idle connection holds no buffer: it takes one again when used.
        connection_->buffer.release();
        kept.give(origin_, std::move(*connection_));
    } else {
        connection_->lowest().close(ec);
    }
    connection_.reset();
    co_return Outcome::Done;
}

// Drives the transfer from start to end. The total limit set here covers all attempts, since
// sending again does not restart the clock.
boost::asio::awaitable<void> OwnTransfer::run(asio::any_io_executor executor, KeptOwnConnections& kept) {
    const auto self = shared_from_this();  // the transfer lives while it runs
    started_ = Clock::now();
    deadline_ = started_ + timeout_;
    last_received_ = started_;
    watch_timer_.emplace(executor);
    wake_timer_.emplace(executor);
    watch();
    for (;;) {
        bool reused = false;
        if (!connect_to_) {
            // A kept connection skips connect() and with it the handshake; only its buffer,
            // released while idle, has to be made again.
            if (auto kept_one = kept.take(origin_)) {
                connection_ = std::move(kept_one);
                connection_->buffer.resize(kReadBytes);
                reused = true;
            }
        }
        if (!reused && !co_await connect(executor)) break;
        if (co_await exchange(reused, kept) == Outcome::Done) break;
        // The loop ends because only a reused connection asks for another try. With two dead ones
        // kept, the third round connects anew and its result is final.
        connection_.reset();  // closed; the next kept one, or a new one
        if (stopped_) break;
    }
    // Does nothing when the transfer has stopped already, as after a complete answer.
    stop(std::nullopt);
}

}  // namespace corvane::http::detail
