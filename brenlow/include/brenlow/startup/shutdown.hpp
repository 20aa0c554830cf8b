#pragma once
// What a server told to stop does before it closes its connections and
// stores: it lets the turns in flight end, stops the rest, and lets the
// answers still being written go out.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "brenlow/listener/http_listener.hpp"
#include "corvane/kernel/kernel.hpp"

namespace brenlow::startup {

// How long the turns stopped after the grace period, and the answers still
// being written, may take before the connections close.
inline constexpr std::chrono::seconds kInterruptWait{5};

// How long the children still running when the server stops get to end
// after SIGTERM, before SIGKILL.
inline constexpr std::chrono::seconds kChildrenGrace{2};

// Waits up to `grace` for the kernel's turns in flight and the responses in
// flight to end; then interrupts the turns still running (each records its
// end as interrupted and tells its client) and waits up to kInterruptWait
// for them and their responses. Returns how many turns were interrupted.
boost::asio::awaitable<std::size_t> finish_in_flight(std::shared_ptr<corvane::Kernel> kernel,
                                                     std::shared_ptr<listener::ListenerControl> control,
                                                     std::chrono::milliseconds grace);

}  // namespace brenlow::startup
