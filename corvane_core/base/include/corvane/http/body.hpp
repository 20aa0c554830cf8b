#pragma once
// A streamed response body as its reader sees it: pieces of bytes, then the
// end or a read failure. What the reader has not taken yet is bounded (the
// client's body_buffer_bytes): once that much waits, the transfer stops
// reading from its connection, so the server is held back instead of the
// body piling up here, and it goes on when the reader has caught up.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/async/mpsc.hpp"

namespace corvane::http {

// One piece of a response body: bytes, a read failure, or the end.
struct BodyBytes {
    std::string data;
};
struct BodyError {
    std::string message;
};
struct BodyEnd {};
using BodyItem = std::variant<BodyBytes, BodyError, BodyEnd>;

namespace detail {
class BodyFlow;
}

// Takes a body's bytes where they arrive, while its reader waits for them
// (BodyReceiver::recv with a taker): on the transfer's thread when that is
// the reader's, so a piece is read without being queued or handed over.
class BodyTaker {
public:
    // `bytes` came and are the taker's now. True to go on waiting for more;
    // false to have the reader come back from recv (with an empty piece)
    // before anything more is taken.
    virtual bool take(std::string_view bytes) = 0;

protected:
    ~BodyTaker() = default;
};

// The reading end of a body. Move-only; letting go of it (or assigning
// `{}`) ends the transfer unless its rest is being discarded.
class BodyReceiver {
public:
    BodyReceiver() = default;  // not connected: receives nullopt
    BodyReceiver(async::UnboundedReceiver<BodyItem> items, std::shared_ptr<detail::BodyFlow> flow);

    // The next piece; nullopt once the transfer is over and every piece was
    // taken. Throws boost::system::system_error (operation_aborted) when
    // cancelled, with nothing taken.
    boost::asio::awaitable<std::optional<BodyItem>> recv();
    // The same, while the bytes that arrive meanwhile go to `taker` where
    // they arrive, when the transfer runs on this thread and the caller's
    // context is one that only this thread runs (else they come as pieces).
    // A piece queued before the call is given first, taking nothing; an
    // empty piece means the taker asked for its reader.
    boost::asio::awaitable<std::optional<BodyItem>> recv(BodyTaker& taker);
    // A piece that is there now, or nullopt.
    std::optional<BodyItem> try_recv();

    // Bytes of body that arrived and wait for the reader to take them.
    std::uint64_t waiting_bytes() const;

    // Hands back the bytes of a piece the reader is done with: a later
    // piece is copied into them, so a body read piece by piece allocates
    // nothing per piece. Optional; a buffer larger than a usual piece is
    // let go.
    void reuse(std::string buffer);

private:
    static constexpr std::size_t kMostReusedBytes = 64 * 1024;

    void took(const std::optional<BodyItem>& item);

    async::UnboundedReceiver<BodyItem> items_;
    std::shared_ptr<detail::BodyFlow> flow_;
    std::string spare_;  // handed back, for the transfer's next piece
};

}  // namespace corvane::http
