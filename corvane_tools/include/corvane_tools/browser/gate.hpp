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
// A gate is guarded (connections go only to addresses an AddressPolicy
// admits, and to the host and port of a page the operator's own tool file
// names, until a page the call chose is opened) or closed (nowhere).
//
// Only the browser the server started uses it: a connection whose other
// end is not a socket of that browser's processes is closed unanswered, as
// are connections past kMaxLinks and one that sends no request head within
// kHeadDeadline. What was refused is kept for the caller, the latest
// kKeptRefusals, each cut to a few kilobytes.
//
// Everything here runs on the browser thread (runtime.hpp).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/http/address_guard.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::browser {

class Gate {
public:
    enum class Mode { guarded, closed };

    // Connections open at once, at most; more are closed as they come.
    static constexpr std::size_t kMaxLinks = 64;
    // How long a new connection may take to send its request head.
    static constexpr std::chrono::seconds kHeadDeadline{10};
    static constexpr std::size_t kKeptRefusals = 32;
    static constexpr std::size_t kRefusalTextBytes = 4096;

    struct Refusal {
        std::string target;  // the request's URL, or host:port of a tunnel (cut to kRefusalTextBytes)
        std::string reason;  // what the 403 said (cut likewise)
    };

    // The processes whose connections the gate serves, each with every
    // process below it; asked at each connection.
    using Peers = std::function<std::vector<pid_t>()>;

    // Listens on 127.0.0.1, on a port the system picks. A guarded gate
    // admits what `policy` admits.
    static Result<std::shared_ptr<Gate>, std::string> start(Mode mode, corvane::http::AddressPolicy policy = {});

    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    // Closes the gate and every connection through it.
    ~Gate();

    std::uint16_t port() const;
    // The proxy address the browser is given ("http://127.0.0.1:<port>").
    std::string address() const;

    // Whose connections it serves from now on (none until this is called).
    void serve(Peers peers);

    // The host and port of a page the operator's tool file names: reached
    // wherever they resolve, until the next guard().
    void admit_operators_page(const std::string& host, std::uint16_t port);

    // From now on a connection goes on only to an address the policy admits
    // (the operator's pages no longer excepted); the ones made before are
    // cut, so that nothing reached earlier is used again.
    void guard(corvane::http::AddressPolicy policy);
    Mode mode() const;

    // Answers a plain request for exactly `url` with `html` (a document the
    // server hands the browser itself) instead of sending it on.
    void serve_document(std::string url, std::string html);

    // What was refused, the latest last (at most kKeptRefusals of them), and
    // how many refusals there were in all.
    const std::deque<Refusal>& refusals() const;
    std::uint64_t refusal_count() const;

    struct State;

private:
    explicit Gate(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The browser-wide gate, closed: what a browser context without its own
// gate reaches, which is nothing. Started on first use, it lasts as long as
// the program and serves the browsers the server started.
Result<std::shared_ptr<Gate>, std::string> closed_gate();

// The arguments that send every connection of the browser through the gate
// at `address`: the proxy, no bypass for loopback, no name resolution of its
// own, no UDP outside the proxy.
std::vector<std::string> gate_arguments(const std::string& address);

}  // namespace corvane::tools::browser
