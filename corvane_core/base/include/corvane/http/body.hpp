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
