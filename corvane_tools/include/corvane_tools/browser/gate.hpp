#pragma once
// The one way out of a browser context: a forward proxy on 127.0.0.1 that
// the context uses for every connection it makes, loopback included (its
// page, frames in their own renderers, workers of every kind, popups,
// WebSockets). The gate resolves each host itself and connects to exactly
// the address it checked, so a name that resolves elsewhere the second time
// leads nowhere new. Plain HTTP requests are sent on one per connection,
// CONNECT tunnels (HTTPS, WebSockets) carried byte for byte; anything
// refused is answered 403 with the reason as its text, which the page sees.
//
// A gate is open (connections go where they ask: the operator's own pages),
// guarded (only to addresses an AddressPolicy admits) or closed (nowhere).
// Everything here runs on the browser thread (runtime.hpp).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane/http/address_guard.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::browser {

class Gate {
public:
    enum class Mode { open, guarded, closed };

    struct Refusal {
        std::string target;  // the request's URL, or host:port of a tunnel
        std::string reason;  // what the 403 said
    };

    // Listens on 127.0.0.1, on a port the system picks.
    static Result<std::shared_ptr<Gate>, std::string> start(Mode mode);

    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    // Closes the gate and every connection through it.
    ~Gate();

    std::uint16_t port() const;
    // The proxy address the browser is given ("http://127.0.0.1:<port>").
    std::string address() const;

    // From now on a connection goes on only to an address the policy admits;
    // the ones made before are cut, so that nothing reached earlier is used
    // again.
    void guard(corvane::http::AddressPolicy policy);
    Mode mode() const;

    // What was refused, oldest first.
    const std::vector<Refusal>& refusals() const;

    struct State;

private:
    explicit Gate(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The browser-wide gate, closed: what a browser context without its own
// gate reaches, which is nothing. Started on first use, it lasts as long as
// the program.
Result<std::shared_ptr<Gate>, std::string> closed_gate();

// The arguments that send every connection of the browser through the gate
// at `address`: the proxy, no bypass for loopback, no name resolution of its
// own, no UDP outside the proxy.
std::vector<std::string> gate_arguments(const std::string& address);

}  // namespace corvane::tools::browser
