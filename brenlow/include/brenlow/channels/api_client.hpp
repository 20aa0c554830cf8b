#pragma once
// The client a messaging service's API is called with.
#include <cstdint>

#include "corvane/http/client.hpp"

namespace brenlow::channels {

// A service's reply (a batch of updates, the result of a send or an upload)
// is read whole; one longer than this fails its request, so a reply without
// end costs a bounded amount of memory. Far above what the services send: a
// hundred updates of their longest messages come to a few megabytes.
inline constexpr std::uint64_t kMaxApiReplyBytes = std::uint64_t{16} << 20;

inline corvane::http::ClientOptions api_client_options() {
    corvane::http::ClientOptions options;
    options.max_body_bytes = kMaxApiReplyBytes;
    return options;
}

}  // namespace brenlow::channels
