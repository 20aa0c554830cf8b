#include "h2_client.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/write.hpp>
#include <cstring>
#include <vector>

namespace brenlow::testkit {

namespace asio = boost::asio;

// Static functions, because nghttp2 takes plain function pointers; the user pointer is the
// H2Client given when the session was made. They run inside nghttp2_session_mem_recv() or
// nghttp2_session_mem_send(), thus on the caller's thread.
struct H2ClientCallbacks {
    static H2Client& client(void* user) { return *static_cast<H2Client*>(user); }

    static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto& c = client(user);
        // The server's acknowledgement of our own settings is a SETTINGS frame too, but carries no
        // values, so it is passed over.
        if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0 &&
            !c.max_concurrent_streams_) {
            for (std::size_t i = 0; i < frame->settings.niv; ++i)
                if (frame->settings.iv[i].settings_id == NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS)
                    c.max_concurrent_streams_ = frame->settings.iv[i].value;
        }
        if (frame->hd.type == NGHTTP2_GOAWAY) c.goaway_ = true;
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                         const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        const std::string_view key(reinterpret_cast<const char*>(name), name_length);
        // Only the status is kept of the headers. An interim 1xx answer is overwritten by the
        // final status, which comes in a later HEADERS frame.
        if (key == ":status")
            client(user).streams_[frame->hd.stream_id].status =
                std::stoi(std::string(reinterpret_cast<const char*>(value), value_length));
        return 0;
    }

    static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                       void* user) {
        // The size is tested before the append, so body can pass 1 MiB by part of one chunk;
        // received counts every byte.
        auto& stream = client(user).streams_[id];
        stream.received += length;
        // Large bodies are counted, not kept.
        if (stream.body.size() < 1024 * 1024) stream.body.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }

    static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user) {
        auto& stream = client(user).streams_[id];
        stream.closed = true;
        stream.error_code = error_code;
        return 0;
    }

    // Called by nghttp2 when it can send body bytes. With "abcde" queued and room for 3, the first
    // call gives 3 bytes and the second 2, which empties the buffer. A further call then ends the
    // body if body_ends is set by that time, or defers the stream until send_body() resumes it.
    static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source*, void* user) {
        auto& stream = client(user).streams_[id];
        const std::size_t n = std::min(length, stream.to_send.size() - stream.sent);
        std::memcpy(buf, stream.to_send.data() + stream.sent, n);
        stream.sent += n;
        if (stream.sent == stream.to_send.size()) {
            stream.to_send.clear();
            stream.sent = 0;
            if (stream.body_ends) {
                *flags |= NGHTTP2_DATA_FLAG_EOF;
            } else if (n == 0) {
                // Deferring parks the stream; returning 0 without the end flag would not tell
                // nghttp2 to wait for more data.
                return NGHTTP2_ERR_DEFERRED;
            }
        }
        return static_cast<ssize_t>(n);
    }
};

H2Client::H2Client(unsigned short port, Options options) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    // After a failed connect session_ is never created; send_pending() and pump() test for that.
    if (ec) return;
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, H2ClientCallbacks::on_frame);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, H2ClientCallbacks::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, H2ClientCallbacks::on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, H2ClientCallbacks::on_close);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // With automatic updates off, received bytes use up the flow-control window until the test
    // reports them through consume().
    if (!options.auto_window_update) nghttp2_option_set_no_auto_window_update(option, 1);
    nghttp2_session_client_new2(&session_, callbacks, this, option);
    // The session has its own copy of the options and callbacks, so both can be freed here.
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);

    std::vector<nghttp2_settings_entry> settings = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0}};
    if (options.window) settings.push_back({NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, *options.window});
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    // The setting above covers only the windows of single streams. The window of the whole
    // connection, stream 0, has to be set separately.
    if (options.window)
        nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, static_cast<std::int32_t>(*options.window));
    send_pending();
}

H2Client::~H2Client() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    if (session_) nghttp2_session_del(session_);
}

std::int32_t H2Client::request(std::string_view method, std::string_view path, bool body) {
    auto nv = [](std::string_view name, std::string_view value) {
        return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                          NGHTTP2_NV_FLAG_NONE};
    };
    // nghttp2 copies names and values during the submit call, as no flag says otherwise, so the
    // views need not outlive it.
    const nghttp2_nv head[] = {nv(":method", method), nv(":path", path), nv(":scheme", "http"),
                               nv(":authority", "127.0.0.1")};
    nghttp2_data_provider provider{};
    provider.read_callback = H2ClientCallbacks::read_body;
    // Without a provider the HEADERS frame itself ends the request. With one, the stream stays
    // open until send_body() has been called with last set and the data is sent.
    const auto id = nghttp2_submit_request(session_, nullptr, head, 4, body ? &provider : nullptr, nullptr);
    // Makes the entry at once, so the stream can be looked up before any answer; a negative id is
    // an error and gets none.
    if (id > 0) streams_[id];
    send_pending();
    return id;
}

// Only queues the bytes and wakes a deferred stream; they leave with the next send_pending(), for
// instance from pump(). An empty piece with last set just ends the body.
void H2Client::send_body(std::int32_t id, std::string_view bytes, bool last) {
    auto& stream = streams_[id];
    stream.to_send.append(bytes);
    stream.body_ends = last;
    nghttp2_session_resume_data(session_, id);
}

// Reported bytes may make the session queue a WINDOW_UPDATE, which is why the pending output is
// sent right after.
void H2Client::consume(std::int32_t id, std::size_t bytes) {
    nghttp2_session_consume(session_, id, bytes);
    send_pending();
}

void H2Client::send_pending() {
    while (!closed_ && session_) {
        const std::uint8_t* data = nullptr;
        // The session hands out one piece at a time, valid until the next call, so each is written
        // in full before asking again. Zero means nothing is left to send.
        const auto n = nghttp2_session_mem_send(session_, &data);
        if (n <= 0) {
            if (n < 0) closed_ = true;
            return;
        }
        boost::system::error_code ec;
        asio::write(socket_, asio::buffer(data, static_cast<std::size_t>(n)), ec);
        if (ec) closed_ = true;
    }
}

void H2Client::read_for(std::chrono::milliseconds time) {
    // A read that outlasts its time slice stays pending, and the flag keeps the next call from
    // starting a second one into the same buffer.
    if (!reading_) {
        reading_ = true;
        socket_.async_read_some(asio::buffer(buf_), [this](boost::system::error_code ec, std::size_t n) {
            reading_ = false;
            if (ec) {
                closed_ = true;
                return;
            }
            if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buf_.data()), n) < 0)
                closed_ = true;
        });
    }
    // run_for() leaves the context stopped once it runs out of work; without the restart the next
    // run would return at once.
    io_.restart();
    io_.run_for(time);
}

bool H2Client::pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && !closed_ && session_) {
        send_pending();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Short slices let done() and the deadline be looked at often. With a limit of 50 ms and a
        // silent server the waits are about 20, 20 and 10 ms; a read that completes ends its slice
        // early.
        read_for(std::min(left, std::chrono::milliseconds(20)));
    }
    // Asked once more, so a condition met by the last bytes counts even if the connection closed
    // or the time ran out.
    return done();
}

}  // namespace brenlow::testkit
