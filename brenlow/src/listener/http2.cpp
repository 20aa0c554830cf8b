// HTTP/2 on one connection through libnghttp2. The session, its streams and
// all socket I/O live on the connection's strand; each request's handler runs
// as a coroutine of its own and hands its answer back to the strand.
#include <nghttp2/nghttp2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "corvane/util/json.hpp"
#include "detail.hpp"

namespace brenlow::listener::detail {

namespace {

// Few streams at a time, so that what one connection may hold in request
// bodies stays near one body's cap (and is counted against it, below).
constexpr std::uint32_t kMaxConcurrentStreams = 16;
constexpr std::size_t kReadSize = 16 * 1024;
constexpr std::size_t kWriteBatch = 64 * 1024;
// How much of a streamed response body waits for the client's flow-control
// window before the producer is held back.
constexpr std::size_t kStreamBuffer = 64 * 1024;

std::string_view view(const std::uint8_t* data, std::size_t length) {
    return {reinterpret_cast<const char*>(data), length};
}

// Headers that only mean something on an HTTP/1.1 connection.
bool connection_specific(std::string_view name) {
    return name == "connection" || name == "keep-alive" || name == "proxy-connection" || name == "transfer-encoding" ||
           name == "upgrade";
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

class Http2Session : public std::enable_shared_from_this<Http2Session> {
public:
    Http2Session(std::shared_ptr<Connection> conn, RequestHandler handler, asio::any_io_executor work)
        : conn_(std::move(conn)), handler_(std::move(handler)), work_(std::move(work)) {}

    ~Http2Session() {
        for (auto& [id, state] : streams_) let_go(state);
        if (session_) nghttp2_session_del(session_);
    }

    Http2Session(const Http2Session&) = delete;
    Http2Session& operator=(const Http2Session&) = delete;

    asio::awaitable<void> run() {
        if (!start()) co_return;
        std::weak_ptr<Http2Session> weak = this->weak_from_this();
        conn_->on_abort = [weak] {
            if (auto self = weak.lock()) self->end_streams();
        };
        last_activity_ = settings_sent_ = Clock::now();
        asio::co_spawn(conn_->stream->get_executor(), watch(this->shared_from_this()), asio::detached);
        auto& buffer = conn_->buffer;
        bool reading = feed();
        flush();
        while (reading && !dead_) {
            // Reads wait as long as the client likes; watch() decides when an
            // idle connection ends. (A write may have set a limit meanwhile.)
            conn_->stream->lowest().expires_never();
            auto [ec, n] = co_await conn_->stream->async_read_some(buffer.prepare(kReadSize), kUseTuple);
            if (ec) break;
            last_activity_ = Clock::now();
            buffer.commit(n);
            reading = feed();
            flush();
            if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) break;
        }
        read_done_ = true;
        if (!writing_) close();
        conn_->on_abort = nullptr;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Ends the connection with GOAWAY when the client has not acknowledged
    // the server's settings in time, or when no stream is open and nothing
    // has been read for the idle limit. Resets a stream whose response has
    // waited for the client's flow-control window for the write stall limit.
    static asio::awaitable<void> watch(std::shared_ptr<Http2Session> self) {
        asio::steady_timer timer(self->conn_->stream->get_executor());
        self->timer_ = &timer;
        const auto& limits = self->conn_->limits;
        while (!self->dead_ && !self->going_away_) {
            const auto now = Clock::now();
            const auto settings_deadline = self->settings_sent_ + limits.settings_timeout;
            if (!self->settings_acked_ && now >= settings_deadline) {
                self->go_away(NGHTTP2_SETTINGS_TIMEOUT);
                break;
            }
            if (now >= self->last_activity_ + limits.idle_timeout) {
                if (self->streams_.empty()) {
                    self->go_away(NGHTTP2_NO_ERROR);
                    break;
                }
                self->last_activity_ = now;  // a stream is open: not idle
            }
            auto deadline = self->last_activity_ + limits.idle_timeout;
            if (!self->settings_acked_) deadline = std::min(deadline, settings_deadline);
            if (auto stall = self->cut_stalled_streams(now)) deadline = std::min(deadline, *stall);
            self->watch_deadline_ = deadline;
            timer.expires_at(deadline);
            co_await timer.async_wait(kUseTuple);
        }
        self->timer_ = nullptr;
    }

    // GOAWAY with `code`; the connection closes once it is written.
    void go_away(std::uint32_t code) {
        going_away_ = true;
        if (nghttp2_session_terminate_session(session_, code) != 0) {
            close();
            return;
        }
        flush();
    }

    struct StreamState {
        HttpRequest request;
        std::size_t body_size = 0;
        std::size_t held = 0;     // of the server's body budget
        bool rejected = false;    // body over the cap; answered 413
        bool dispatched = false;  // the handler has it
        bool head = false;
        // The response body still to send.
        std::string out;
        std::size_t out_offset = 0;
        bool out_done = false;
        std::shared_ptr<corvane::async::ChannelReceiver<std::string>> source;
        // Since when the oldest unsent bytes of `out` wait (the last time the
        // client's window let some go); nothing while `out` is empty.
        std::optional<Clock::time_point> waiting;
        // Wakes respond() when `out` has drained (cancelled, never expires).
        std::shared_ptr<asio::steady_timer> drained;
        // From the handler's start until the stream closes.
        std::optional<ResponseInFlight> in_flight;
    };

    using Self = Http2Session;

    static Self& self(void* user_data) { return *static_cast<Self*>(user_data); }

    bool start() {
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
        const int created = nghttp2_session_server_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        if (created != 0) {
            session_ = nullptr;
            return false;
        }
        nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams}};
        return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1) == 0;
    }

    // Hands what was read to the session. False when the peer broke the protocol.
    bool feed() {
        auto data = conn_->buffer.cdata();
        if (data.size() == 0) return true;
        const auto consumed =
            nghttp2_session_mem_recv(session_, static_cast<const std::uint8_t*>(data.data()), data.size());
        if (consumed < 0) return false;
        conn_->buffer.consume(static_cast<std::size_t>(consumed));
        return true;
    }

    // Starts the writer unless it runs already; it sends whatever the session has queued.
    // Posted, never run inline: flush() is also called from session callbacks,
    // and the session must not be re-entered from them.
    void flush() {
        if (writing_ || dead_) return;
        writing_ = true;
        asio::any_io_executor strand = conn_->stream->get_executor();
        asio::post(strand, [self = this->shared_from_this(), strand] {
            asio::co_spawn(strand, write_loop(self), asio::detached);
        });
    }

    static asio::awaitable<void> write_loop(std::shared_ptr<Self> self) {
        std::string out;
        while (!self->dead_) {
            out.clear();
            while (out.size() < kWriteBatch) {
                const std::uint8_t* data = nullptr;
                const auto n = nghttp2_session_mem_send(self->session_, &data);
                if (n < 0) {
                    self->dead_ = true;
                    break;
                }
                if (n == 0) break;
                out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            }
            if (out.empty()) break;
            auto bytes = asio::buffer(out);
            auto [ec, written] = co_await asio::async_write(*self->conn_->stream, bytes, kUseTuple);
            if (ec) self->dead_ = true;
        }
        self->writing_ = false;
        const bool finished =
            nghttp2_session_want_read(self->session_) == 0 && nghttp2_session_want_write(self->session_) == 0;
        if (self->dead_ || self->read_done_ || finished) self->close();
    }

    void close() {
        dead_ = true;
        if (timer_) timer_->cancel();
        end_streams();
        beast::error_code ignored;
        conn_->stream->lowest().socket().close(ignored);
    }

    // Stops every streamed body still being produced.
    void end_streams() {
        for (auto& [id, state] : streams_) {
            if (state.source) state.source->close();
            if (state.drained) state.drained->cancel();
        }
    }

    // Resets every stream whose response made no progress for the write
    // stall limit: the client takes none of it (its window stays shut). A
    // stream that is read, however slowly, or that waits for its own
    // producer is never cut. Gives the time of the next check, if any.
    std::optional<Clock::time_point> cut_stalled_streams(Clock::time_point now) {
        const auto limit = conn_->limits.write_stall_timeout;
        if (limit.count() <= 0) return std::nullopt;
        std::optional<Clock::time_point> next;
        std::vector<std::int32_t> stalled;
        for (auto& [id, state] : streams_) {
            if (!state.waiting) continue;
            const auto due = *state.waiting + limit;
            if (now >= due) {
                stalled.push_back(id);
            } else if (!next || due < *next) {
                next = due;
            }
        }
        for (auto id : stalled) {
            if (StreamState* state = find(id)) state->waiting.reset();
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        }
        if (!stalled.empty()) flush();
        return next;
    }

    // A stream's response has bytes waiting since `since`: the watch checks
    // it no later than the stall limit after.
    void output_waiting(StreamState& state, Clock::time_point since) {
        state.waiting = since;
        const auto limit = conn_->limits.write_stall_timeout;
        if (limit.count() > 0 && timer_ && since + limit < watch_deadline_) timer_->cancel();
    }

    StreamState* find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : &it->second;
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto& state = self(user_data).streams_[frame->hd.stream_id];
        state.request.version(20);
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value, std::size_t value_length, std::uint8_t,
                         void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        StreamState* state = self(user_data).find(frame->hd.stream_id);
        if (!state) return 0;
        const auto key = view(name, name_length);
        const auto text = view(value, value_length);
        auto& request = state->request;
        if (key == ":method") {
            request.method_string(text);
        } else if (key == ":path") {
            request.target(text);
        } else if (key == ":authority") {
            request.set(http::field::host, text);
        } else if (!key.empty() && key.front() == ':') {
            // :scheme and the like have no HTTP/1.1 counterpart.
        } else if (key == "cookie" && request.find(http::field::cookie) != request.end()) {
            // Cookies may come split over several fields; rejoin them.
            std::string joined(request[http::field::cookie]);
            joined.append("; ").append(text);
            request.set(http::field::cookie, joined);
        } else if (key == "host" && request.find(http::field::host) != request.end()) {
            // :authority wins over a host field.
        } else {
            request.insert(key, text);
        }
        return 0;
    }

    static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                             std::size_t length, void* user_data) {
        auto& session = self(user_data);
        StreamState* state = session.find(stream_id);
        if (!state || state->rejected) return 0;
        state->body_size += length;
        if (state->body_size > kListenerBodyCap) {
            state->rejected = true;
            session.let_go(*state);
            session.reject(stream_id, http::status::payload_too_large, "request body too large");
            return 0;
        }
        // All the connection's unfinished bodies together stay within one
        // body's cap, and within what the server holds for all clients.
        if (session.held_ + length > kListenerBodyCap || !session.conn_->control->reserve_body(length)) {
            state->rejected = true;
            session.let_go(*state);
            session.reject(stream_id, http::status::service_unavailable, kBusyText, kBusyRetryAfter);
            return 0;
        }
        state->held += length;
        session.held_ += length;
        auto& body = state->request.body();
        if (body.empty()) reserve_announced(state->request);
        body.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }

    // A body whose length the client announced gets its whole room at once,
    // as HTTP/1.1 bodies do: growing it piece by piece leaves each smaller
    // copy behind in the allocator. Only the pages written to are used.
    static void reserve_announced(HttpRequest& request) {
        auto it = request.find(http::field::content_length);
        if (it == request.end()) return;
        std::size_t announced = 0;
        const auto text = it->value();
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), announced);
        if (ec != std::errc() || end != text.data() + text.size() || announced > kListenerBodyCap) return;
        request.body().reserve(announced);
    }

    static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0)
            self(user_data).settings_acked_ = true;
        const bool request_frame = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
        if (!request_frame || (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
        auto& session = self(user_data);
        StreamState* state = session.find(frame->hd.stream_id);
        if (state && !state->dispatched && !state->rejected) session.dispatch(frame->hd.stream_id, *state);
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
        auto& session = self(user_data);
        auto it = session.streams_.find(stream_id);
        if (it == session.streams_.end()) return 0;
        if (it->second.source) it->second.source->close();
        if (it->second.drained) it->second.drained->cancel();
        session.let_go(it->second);
        session.streams_.erase(it);
        return 0;
    }

    static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* data_flags, nghttp2_data_source*, void* user_data) {
        StreamState* state = self(user_data).find(stream_id);
        if (!state) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        const std::size_t available = state->out.size() - state->out_offset;
        const std::size_t n = std::min(available, length);
        std::memcpy(buf, state->out.data() + state->out_offset, n);
        state->out_offset += n;
        if (n > 0 && state->waiting) state->waiting = Clock::now();
        if (state->out_offset == state->out.size()) {
            state->out.clear();
            state->out_offset = 0;
            state->waiting.reset();
            if (state->drained) state->drained->cancel();
            if (state->out_done) {
                *data_flags |= NGHTTP2_DATA_FLAG_EOF;
            } else if (n == 0) {
                return NGHTTP2_ERR_DEFERRED;
            }
        }
        return static_cast<ssize_t>(n);
    }

    void dispatch(std::int32_t stream_id, StreamState& state) {
        state.dispatched = true;
        if (conn_->refused) {
            // No room for it: the answer says when to come back, and the
            // connection takes no more streams and ends once it is written.
            let_go(state);
            reject(stream_id, http::status::service_unavailable, kBusyText, kBusyRetryAfter);
            nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                                  NGHTTP2_NO_ERROR, nullptr, 0);
            flush();
            return;
        }
        if (conn_->control->draining()) {
            // The server stops: the request is not served.
            let_go(state);
            reject(stream_id, http::status::service_unavailable, kShuttingDownText);
            return;
        }
        state.in_flight.emplace(conn_->control);
        // The body is no longer unfinished on this connection, but it stays
        // in memory, and in the server's budget, until its handler answers.
        auto hold = std::make_shared<BodyHold>(*conn_->control);
        hold->adopt(state.held);
        held_ -= state.held;
        state.held = 0;
        state.head = state.request.method() == http::verb::head;
        // Posted, so that no handler code runs inside a session callback.
        asio::post(work_, [self = this->shared_from_this(), stream_id, hold = std::move(hold),
                           request = std::move(state.request)]() mutable {
            asio::co_spawn(self->work_, handle(self, stream_id, std::move(request), std::move(hold)), asio::detached);
        });
    }

    // Runs the handler off the connection's strand, then answers on it.
    static asio::awaitable<void> handle(std::shared_ptr<Self> self, std::int32_t stream_id, HttpRequest request,
                                        std::shared_ptr<BodyHold> hold) {
        HttpResponse response = co_await call_handler(self->handler_, std::move(request), self->conn_->info);
        hold->release();
        asio::any_io_executor strand = self->conn_->stream->get_executor();
        asio::post(strand, [self, stream_id, strand, response = std::move(response)]() mutable {
            asio::co_spawn(strand, respond(self, stream_id, std::move(response)), asio::detached);
        });
    }

    void reject(std::int32_t stream_id, http::status status, std::string_view message,
                std::string_view retry_after = {}) {
        HttpResponse response;
        response.status = status;
        response.headers.set(http::field::content_type, "application/json");
        if (!retry_after.empty()) response.headers.set(http::field::retry_after, retry_after);
        response.body = corvane::Json{{"error", message}}.dump();
        submit(stream_id, std::move(response));
    }

    // Gives back what the stream's unfinished body held (the body is now
    // complete, dropped or refused).
    void let_go(StreamState& state) {
        if (state.held > 0) {
            conn_->control->release_body(state.held);
            held_ -= state.held;
            state.held = 0;
        }
        // A refused body's memory goes with its share of the budget, not
        // when the client gets round to ending the stream.
        if (state.rejected) std::string().swap(state.request.body());
    }

    static asio::awaitable<void> respond(std::shared_ptr<Self> self, std::int32_t stream_id, HttpResponse response) {
        auto source = response.stream;
        if (!self->submit(stream_id, std::move(response))) {
            if (source) source->close();
            co_return;
        }
        // Each piece goes out as it arrives. While the client's window holds
        // back more than kStreamBuffer, the producer waits.
        auto drained = std::make_shared<asio::steady_timer>(self->conn_->stream->get_executor());
        if (StreamState* state = self->find(stream_id)) state->drained = drained;
        for (;;) {
            auto [ec, piece] = co_await source->async_recv(kUseTuple);
            StreamState* state = self->find(stream_id);
            if (!state || self->dead_) break;
            if (ec || !piece) {
                state->out_done = true;
            } else {
                if (state->out.empty() && !piece->empty()) self->output_waiting(*state, Clock::now());
                state->out.append(*piece);
            }
            nghttp2_session_resume_data(self->session_, stream_id);
            self->flush();
            if (state->out_done) break;
            while ((state = self->find(stream_id)) && !self->dead_ && state->out.size() >= kStreamBuffer) {
                drained->expires_at(Clock::time_point::max());
                co_await drained->async_wait(kUseTuple);
            }
        }
        source->close();
    }

    // Queues the response headers and, unless the body is empty or the
    // request was HEAD, its body. True when a streamed body is to follow.
    bool submit(std::int32_t stream_id, HttpResponse response) {
        StreamState* state = dead_ ? nullptr : find(stream_id);
        if (!state) {
            if (response.stream) response.stream->close();
            return false;
        }
        const unsigned code = static_cast<unsigned>(response.status);
        const bool no_body = code < 200 || code == 204 || code == 304;
        std::vector<std::pair<std::string, std::string>> fields;
        fields.emplace_back(":status", std::to_string(code));
        for (const auto& field : response.headers) {
            std::string name = lower(field.name_string());
            if (connection_specific(name) || name == "content-length") continue;
            fields.emplace_back(std::move(name), std::string(field.value()));
        }
        if (!response.stream && !no_body) {
            if (!state->head || !response.body.empty()) {
                fields.emplace_back("content-length", std::to_string(response.body.size()));
            } else if (auto it = response.headers.find(http::field::content_length); it != response.headers.end()) {
                fields.emplace_back("content-length", std::string(it->value()));
            }
        }
        std::vector<nghttp2_nv> nva;
        nva.reserve(fields.size());
        for (auto& [name, value] : fields) {
            nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                           name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
        }
        const bool has_body = !state->head && !no_body && (response.stream || !response.body.empty());
        if (response.stream && !has_body) response.stream->close();
        nghttp2_data_provider provider{};
        provider.read_callback = read_body;
        if (has_body && !response.stream) {
            state->out = std::move(response.body);
            state->out_done = true;
            output_waiting(*state, Clock::now());
        }
        if (has_body && response.stream) state->source = response.stream;
        const int rv =
            nghttp2_submit_response(session_, stream_id, nva.data(), nva.size(), has_body ? &provider : nullptr);
        if (rv != 0) return false;
        flush();
        return has_body && response.stream;
    }

    std::shared_ptr<Connection> conn_;
    RequestHandler handler_;
    asio::any_io_executor work_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, StreamState> streams_;
    std::size_t held_ = 0;  // the body budget held by all streams
    bool writing_ = false;
    bool read_done_ = false;
    bool dead_ = false;
    bool going_away_ = false;
    bool settings_acked_ = false;
    Clock::time_point settings_sent_{};
    Clock::time_point last_activity_{};
    asio::steady_timer* timer_ = nullptr;  // watch()'s, while it runs
    Clock::time_point watch_deadline_ = Clock::time_point::max();  // when watch() looks next
};

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<Connection> conn, RequestHandler handler,
                                  asio::any_io_executor work) {
    auto session = std::make_shared<Http2Session>(std::move(conn), std::move(handler), std::move(work));
    co_await session->run();
}

}  // namespace brenlow::listener::detail
