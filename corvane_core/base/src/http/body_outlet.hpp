#pragma once
// Where a transfer puts the body bytes it reads, whichever transport reads
// them: to the reader's taker when it waits on this thread, else as a piece
// queued for it within the body's bound; dropped, within their allowance,
// when the reader let go of the rest; refused past the body's cap. The end
// and a failure of the body go out through it too, a failure once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "body_flow.hpp"
#include "corvane/async/mpsc.hpp"
#include "corvane/http/body.hpp"

namespace corvane::http::detail {

// How much more of a body its reader let go of may still be read, so that
// the connection is kept (StreamedResponse::discard_rest). Set by the reader
// from any thread; `on` is stored last.
struct RestAllowance {
    std::atomic<bool> on{false};
    std::atomic<std::uint64_t> bytes{0};
};

class BodyOutlet {
public:
    BodyOutlet(async::UnboundedSender<BodyItem> body, std::shared_ptr<RestAllowance> rest,
               std::shared_ptr<BodyFlow> flow, std::optional<std::uint64_t> max_body_bytes);

    enum class Offer {
        Taken,  // the bytes are the reader's (or dropped within the allowance)
        Held,   // nothing taken: the reader has as much waiting as it may
        Stop,   // nothing taken: the transfer is to end (the body error is sent when there is one)
    };
    Offer offer(std::string_view bytes);

    // The body is read to its end for the connection's sake, nobody reads it.
    bool discarding() const { return rest_->on.load(std::memory_order_acquire); }
    // The body's end; false when nobody reads it any more.
    bool end() { return body_tx_.send(BodyEnd{}); }
    // Sends the body's failure unless one went out already.
    void fail(const std::string& message);
    bool failed() const { return failed_; }
    // Nobody reads the body any more.
    bool closed() const { return body_tx_.is_closed(); }

    // What the outlet delivers through, for another transport of the same
    // response; the outlet is spent then.
    struct Parts {
        async::UnboundedSender<BodyItem> body;
        std::shared_ptr<RestAllowance> rest;
        std::shared_ptr<BodyFlow> flow;
    };
    Parts release() { return {std::move(body_tx_), std::move(rest_), std::move(flow_)}; }

private:
    async::UnboundedSender<BodyItem> body_tx_;
    std::shared_ptr<RestAllowance> rest_;
    std::shared_ptr<BodyFlow> flow_;
    std::optional<std::uint64_t> max_body_bytes_;
    std::uint64_t body_bytes_ = 0;
    bool failed_ = false;
};

}  // namespace corvane::http::detail
