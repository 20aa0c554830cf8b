/*
 * Runs an HTTP proxy on a loopback port for browsers to connect through, and decides for their
 * connections where they may go. accept_loop starts one coroutine per connection; serve checks
 * which process is connecting, reads the head, and passes a CONNECT to tunnel and anything else to
 * forward. Both obtain their upstream from connect_upstream, which takes its addresses from
 * endpoints, and then copy bytes in both directions. Gate::State is shared with these coroutines,
 * so it can outlive the Gate, and closing the sockets is what ends them. A gate needs Gate::serve
 * called before it lets a connection through, because an empty process list is refused.
 */
#include "corvane_tools/browser/gate.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <map>

#include "corvane/async/fair_semaphore.hpp"
#include "corvane/http/web_url.hpp"  // effective_port
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/platform/socket_peer.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/browser/launch.hpp"
#include "corvane_tools/browser/runtime.hpp"

namespace corvane::tools::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

// Errors arrive as the first element of the awaited tuple and are not thrown, so a caller has to
// look at them or drop them on purpose.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Applies to the browser's request head and to the origin's response head; a longer one fails the
// read.
constexpr std::uint32_t kHeadLimit = 64 * 1024;
// Size of the buffer for one direction, so a link copying both ways holds two of them, 32 KiB.
constexpr std::size_t kRelayChunk = 16 * 1024;
// New connections whose owner is looked up at once, at most (each holds a
// thread of the blocking pool meanwhile); the others wait their turn.
constexpr std::size_t kMaxChecks = 4;
constexpr std::string_view kLogTarget = "corvane_tools::browser";

// One connection from the browser, and the one it led to.
struct Link {
    // The upstream socket takes the client's executor, so work on both sockets is scheduled in the
    // same place.
    explicit Link(tcp::socket socket) : client(std::move(socket)), upstream(client.get_executor()) {}
    tcp::socket client;
    tcp::socket upstream;
    // Tells a coroutine that resumes after a wait that the link was closed meanwhile. It must then
    // return without answering or connecting.
    bool cut = false;

    // Closing the sockets makes their pending operations complete with an error, which wakes the
    // coroutines waiting on them. It may be called more than once on the same link.
    void close() {
        cut = true;
        boost::system::error_code ignored;
        client.close(ignored);
        upstream.close(ignored);
    }
};

// Header names that belong to one hop and are not sent on.
bool hop_by_hop(std::string_view name) {
    // Content-Length and Transfer-Encoding are absent from this list because bodies are copied as
    // raw bytes, chunk framing included; without those headers the receiver could not tell where a
    // body ends.
    for (std::string_view hop : {"connection", "proxy-connection", "keep-alive", "proxy-authorization",
                                 "proxy-authenticate", "te", "trailer", "upgrade"})
        if (util::ascii_iequals(name, hop)) return true;
    return false;
}

// Looks for a token in a comma-separated header value, ignoring ASCII case and surrounding blanks.
// With "keep-alive, Upgrade" and "upgrade", the first item differs, start moves past the comma,
// and " Upgrade" is trimmed and matches.
bool has_token(std::string_view list, std::string_view token) {
    std::size_t start = 0;
    // Equality is allowed because a trailing comma leaves start at the list's size; substr accepts
    // that position and gives an empty item.
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        std::string_view item = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (util::ascii_iequals(item, token)) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

// A complete response with its length in bytes, not characters, so text beyond ASCII is framed
// correctly. It announces the close that follows when serve returns.
std::string answer(unsigned status, std::string_view reason_phrase, const std::string& text) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n" + text;
}

// Write errors are dropped: a broken socket shows itself in a later read or write. The bytes must
// stay alive until the write completes, which a temporary string does when it is built inside the
// same co_await expression.
asio::awaitable<void> write_all(tcp::socket& socket, std::string_view bytes) {
    (void)co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), kTuple);
}

// Copies bytes from one socket to the other until either side ends.
asio::awaitable<void> relay(tcp::socket& from, tcp::socket& to) {
    // The buffer lives in the coroutine's frame and is reused from one round to the next; the next
    // read starts after the write has finished, so a slow receiver slows the sender down.
    std::vector<char> chunk(kRelayChunk);
    for (;;) {
        auto [read_error, n] = co_await from.async_read_some(asio::buffer(chunk), kTuple);
        // Bytes that were read are passed on before the read error is looked at, so none are lost
        // if both come together.
        if (n > 0) {
            auto [write_error, written] = co_await asio::async_write(to, asio::buffer(chunk.data(), n), kTuple);
            if (write_error) break;
        }
        if (read_error) break;
    }
    boost::system::error_code ignored;
    // Closes just the sending half, which passes the end of the stream on while the other
    // direction keeps running. A browser that has finished sending can still receive its answer.
    to.shutdown(tcp::socket::shutdown_send, ignored);
}

// The browser's side of a link, copied on in the background for as long as
// the link lasts.
void relay_from_browser(const std::shared_ptr<Link>& link) {
    // The spawned coroutine keeps the lambda and its captured link alive, so the socket references
    // given to relay stay valid. From here on the caller must neither read from the client nor
    // write to the upstream, or bytes would be split or interleaved.
    asio::co_spawn(
        link->client.get_executor(),
        [link]() -> asio::awaitable<void> { co_await relay(link->client, link->upstream); }, asio::detached);
}

// Bounds the text kept for a refusal, since targets come from the browser and can be long. The
// ellipsis is added after the cut, so a shortened text is the kept prefix plus the ellipsis's own
// bytes.
std::string cut_text(std::string text) {
    if (text.size() <= Gate::kRefusalTextBytes) return text;
    text.resize(util::utf8_prefix(text, Gate::kRefusalTextBytes).size());
    return text + "…";
}

// Changes ASCII letters alone, whatever the locale; other bytes stay as they are.
std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// What the head's parser read past the head's end.
std::string leftover(beast::flat_buffer& buffer) {
    // A head read can take in the first bytes of a body or tunnel as well. Those are gone from the
    // socket, so callers must send them on before they start relaying from it.
    std::string out(static_cast<const char*>(buffer.data().data()), buffer.data().size());
    buffer.consume(buffer.size());
    return out;
}

}  // namespace

// Has to be owned by a shared_ptr, because accept_loop takes a reference to itself through
// shared_from_this.
struct Gate::State : std::enable_shared_from_this<Gate::State> {
    State(Mode mode_, corvane::http::AddressPolicy policy_)
        : acceptor(runtime_executor()), mode(mode_), policy(std::move(policy_)) {}

    // A page the gate answers from memory, without an upstream connection.
    struct Document {
        std::string url;
        std::string html;
    };

    tcp::acceptor acceptor;
    // Zero until start has bound the acceptor; endpoints compares against it to keep the gate from
    // connecting to itself.
    std::uint16_t port = 0;
    // In any mode but guarded, endpoints gives no address.
    Mode mode;
    corvane::http::AddressPolicy policy;
    // Asked anew for each connection, so browsers started after the gate are recognised too.
    Peers peers;
    // Hosts in lower case with their exact port. A match in guarded mode is looked up with
    // resolved_endpoints in place of checked_endpoints.
    std::vector<std::pair<std::string, std::uint16_t>> operators_pages;
    std::optional<Document> document;
    // Holds the latest refusals, the oldest dropped first, while refused below goes on counting.
    std::deque<Refusal> refusals;
    std::uint64_t refused = 0;
    // Weak, so the map does not prolong a link. An entry goes when its serve coroutine has ended
    // or when cut_links empties the map, and the map's size is what the cap is measured against.
    std::map<std::uint64_t, std::weak_ptr<Link>> links;
    std::uint64_t next_link = 0;
    async::FairSemaphore checks{kMaxChecks};
    // Set before the acceptor is closed, so accept_loop finds it when the close wakes it.
    bool closed = false;

    // Counts and records one refusal. It sends nothing to the browser; the callers see to that.
    void refuse(std::string target, std::string reason) {
        ++refused;
        refusals.push_back({cut_text(std::move(target)), cut_text(std::move(reason))});
        while (refusals.size() > kKeptRefusals) refusals.pop_front();
    }

    // The port must match as well as the name: a page admitted on port 8080 does not open port 80
    // of the same host.
    bool operators_page(const std::string& host, std::uint16_t port_) const {
        const std::string wanted = lower(host);
        for (const auto& [page_host, page_port] : operators_pages)
            if (page_port == port_ && page_host == wanted) return true;
        return false;
    }

    // Whether the connection comes from the browser this gate serves.
    asio::awaitable<bool> from_our_browser(tcp::socket& socket) {
        // The peer may already have gone, so the endpoint calls report through an error code. A
        // connection whose ends cannot be read counts as foreign.
        boost::system::error_code ec;
        const tcp::endpoint local = socket.local_endpoint(ec);
        if (ec) co_return false;
        const tcp::endpoint remote = socket.remote_endpoint(ec);
        if (ec) co_return false;
        // Without a callback, or with no live browser, there is nothing to belong to, and the
        // answer is no.
        const std::vector<pid_t> roots = peers ? peers() : std::vector<pid_t>{};
        if (roots.empty()) co_return false;
        // Endpoints and process ids are captured by value because the lookup runs on another
        // thread, while the socket may be closed here.
        auto look = [local, remote, roots] { return platform::peer_in_process_tree(local, remote, roots); };
        auto ours = co_await platform::run_blocking(std::move(look));
        // A failed lookup is treated like a foreign process, with a warning to tell the two apart.
        if (!ours) {
            log::warn(kLogTarget, "the browser's gate cannot tell who connects; refusing", {{"error", ours.error()}});
            co_return false;
        }
        co_return *ours;
    }

    // The map is emptied before the links are closed. Their coroutines still erase their ids
    // later, which then finds nothing; since ids are not reused, a late erase cannot hit a newer
    // link.
    void cut_links() {
        auto all = std::move(links);
        links.clear();
        for (auto& [id, weak] : all)
            if (auto link = weak.lock()) link->close();
    }

    // Ends accept_loop and the open links, whose coroutines would otherwise keep the state alive
    // through their shared pointers.
    void close() {
        if (closed) return;
        closed = true;
        boost::system::error_code ignored;
        acceptor.close(ignored);
        cut_links();
    }

    // Where a connection to `host` and `port` may go, or the refusal (its
    // text recorded with `target`).
    asio::awaitable<Result<std::vector<tcp::endpoint>, corvane::http::FetchFailure>> endpoints(
        std::string host, std::uint16_t port_, std::string target) {
        using Failure = corvane::http::FetchFailure;
        // Starts out as a refusal, so a mode without a branch below reaches nothing.
        Result<std::vector<tcp::endpoint>, Failure> found = Err{Failure{403, "this browser reaches nothing", {}}};
        if (mode == Mode::guarded) {
            const corvane::http::AddressPolicy checked = policy;  // guard() may replace it meanwhile
            if (operators_page(host, port_)) found = co_await corvane::http::resolved_endpoints(host, port_, checked);
            else found = co_await corvane::http::checked_endpoints(host, port_, checked);
        }
        // Never the gate itself, whatever admits it.
        if (found)
            for (const auto& endpoint : *found)
                if (endpoint.port() == port && endpoint.address().is_loopback())
                    found = Err{Failure{403, corvane::http::HostEntry{host, port_}.text() + " is the browser's own gate", {}}};
        // Status 403 marks a decision of the gate and is recorded. Other failures are passed back
        // unrecorded and reach the browser as 502.
        if (!found && found.error().status == 403) refuse(std::move(target), found.error().text());
        co_return found;
    }

    // Connects the link's upstream to a checked address of `host` and
    // `port`; false when the link was cut or the browser got the refusal or
    // failure as the answer (`refusal_target` names the request in a refusal).
    asio::awaitable<bool> connect_upstream(Link& link, std::string host, std::uint16_t port, const std::string& target,
                                           std::string refusal_target);
    asio::awaitable<void> serve(std::shared_ptr<Link> link);
    asio::awaitable<void> tunnel(std::shared_ptr<Link> link, std::string target, std::string early);
    asio::awaitable<void> forward(std::shared_ptr<Link> link, bhttp::request<bhttp::empty_body> head,
                                  std::string early);
    asio::awaitable<void> accept_loop();
};

asio::awaitable<void> Gate::State::accept_loop() {
    // Keeps the state alive until the loop returns, even if the Gate is destroyed first.
    auto self = shared_from_this();
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(kTuple);
        // Looked at before the error, so a connection accepted just as the gate closes is dropped
        // too.
        if (closed) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            // Out of descriptors, say: try again a little later, not at once.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
            (void)co_await pause.async_wait(kTuple);
            continue;
        }
        // Past the cap: closed at once, holding nothing.
        if (links.size() >= kMaxLinks) {
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        // Shared between the serve coroutine, the head deadline and the background relay,
        // whichever lasts longest.
        auto link = std::make_shared<Link>(std::move(socket));
        const std::uint64_t id = next_link++;
        // Registered before the coroutine starts, so cut_links can already reach a link that is
        // still waiting for its check.
        links[id] = link;
        asio::co_spawn(acceptor.get_executor(),
                       [self, link, id]() -> asio::awaitable<void> {
                           co_await self->serve(link);
                           // Also ends the relay from the browser, which holds its own reference
                           // to the link and could otherwise wait on the client indefinitely.
                           link->close();
                           self->links.erase(id);
                       },
                       asio::detached);
    }
}

asio::awaitable<void> Gate::State::serve(std::shared_ptr<Link> link) {
    bool ours = false;
    {
        // The permit is confined to this block, so it is returned before the head is read and a
        // slow sender does not keep a lookup slot. Of five connections arriving together, four are
        // looked up and the fifth waits.
        auto permit = co_await checks.acquire();
        if (link->cut) co_return;
        ours = co_await from_our_browser(link->client);
    }
    // A foreign connection gets no answer; returning lets accept_loop's coroutine close it.
    if (!ours || link->cut) co_return;
    beast::flat_buffer buffer;
    // Parses the head alone. The body stays unread and is later copied as bytes.
    bhttp::request_parser<bhttp::empty_body> parser;
    parser.header_limit(kHeadLimit);
    // A connection that sends no head in time is let go.
    asio::steady_timer deadline(link->client.get_executor(), kHeadDeadline);
    // Cancelling the timer completes this wait with an error, which leaves the link alone. On
    // expiry the close makes the pending header read fail.
    deadline.async_wait([link](const boost::system::error_code& waited) {
        if (!waited) link->close();
    });
    auto [ec, n] = co_await bhttp::async_read_header(link->client, buffer, parser, kTuple);
    // Needed before the request is handled: the timer lives until serve returns, and would
    // otherwise cut a tunnel that outlasts the head deadline.
    deadline.cancel();
    if (ec || link->cut) co_return;
    auto head = parser.release();
    // Taken out now, so that tunnel and forward can send it upstream ahead of what they relay.
    std::string early = leftover(buffer);
    if (head.method() == bhttp::verb::connect)
        co_await tunnel(link, std::string(head.target()), std::move(early));
    else
        co_await forward(link, std::move(head), std::move(early));
}

asio::awaitable<bool> Gate::State::connect_upstream(Link& link, std::string host, std::uint16_t port,
                                                   const std::string& target, std::string refusal_target) {
    auto found = co_await endpoints(std::move(host), port, std::move(refusal_target));
    // The link may have been cut during the name lookup. Connecting would open the closed upstream
    // socket again, so this check has to come first.
    if (link.cut) co_return false;
    if (!found) {
        const bool refused = found.error().status == 403;
        co_await write_all(link.client, answer(refused ? 403 : 502, refused ? "Forbidden" : "Bad Gateway",
                                               found.error().text()));
        co_return false;
    }
    // Tries the addresses in turn until one accepts. They are the ones endpoints returned;
    // resolving the name again here could yield others that were not checked.
    auto [ec, connected] = co_await asio::async_connect(link.upstream, *found, kTuple);
    if (link.cut) co_return false;
    if (ec) {
        co_await write_all(link.client, answer(502, "Bad Gateway", "cannot connect to " + target + ": " + ec.message()));
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> Gate::State::tunnel(std::shared_ptr<Link> link, std::string target, std::string early) {
    // The port has no default here: "example.com:443" names a tunnel, while "example.com" alone is
    // answered with 400 and not recorded as a refusal.
    auto entry = corvane::http::parse_host_entry(target);
    if (!entry || !entry->port) {
        co_await write_all(link->client, answer(400, "Bad Request", "not a host:port to tunnel to: " + target));
        co_return;
    }
    const bool connected = co_await connect_upstream(*link, entry->host, *entry->port, target, entry->text());
    if (!connected) co_return;
    // Must precede the relay, because the browser takes whatever follows this head as the tunnel's
    // own bytes.
    co_await write_all(link->client, "HTTP/1.1 200 Connection Established\r\n\r\n");
    // Sent before the background relay starts; otherwise later bytes could overtake these.
    if (!early.empty()) co_await write_all(link->upstream, early);
    relay_from_browser(link);
    // Holds serve open until the upstream ends or the browser can no longer be written to; then
    // the whole link is closed.
    co_await relay(link->upstream, link->client);
}

asio::awaitable<void> Gate::State::forward(std::shared_ptr<Link> link, bhttp::request<bhttp::empty_body> head,
                                           std::string early) {
    const std::string target(head.target());
    // Compared as a whole string and ahead of the mode and address checks, so the document is
    // available from a closed gate too. The same address with an added query does not match.
    if (document && target == document->url) {
        co_await write_all(link->client, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                             std::to_string(document->html.size()) +
                                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
        co_await write_all(link->client, document->html);
        co_return;
    }
    auto url = corvane::http::check_web_url(target);
    // An https address in a plain request is refused, not upgraded: such pages are expected
    // through CONNECT.
    if (!url || url->scheme() != "http") {
        const std::string reason = url ? "only http requests are sent on; others go through CONNECT"
                                       : url.error().text();
        refuse(target, reason);
        co_await write_all(link->client, answer(403, "Forbidden", reason));
        co_return;
    }
    const bool connected = co_await connect_upstream(*link, std::string(url->encoded_host()),
                                                     corvane::http::effective_port(*url), target, target);
    if (!connected) co_return;

    // The request as the origin expects it: its path, the end-to-end
    // headers, and one request on this connection (an upgrade excepted).
    const auto connection = head[bhttp::field::connection];
    // Both headers are needed; an Upgrade header that Connection does not name is dropped like any
    // other hop header.
    const bool upgrade = has_token(connection, "upgrade") && head.count(bhttp::field::upgrade) > 0;
    auto origin_form = boost::urls::parse_uri_reference(target);
    std::string path = origin_form ? std::string(origin_form->encoded_target()) : std::string("/");
    if (path.empty()) path.push_back('/');
    std::string out(head.method_string());
    out.append(" ").append(path).append(" HTTP/1.1\r\n");
    for (const auto& field : head) {
        const std::string_view name = field.name_string();
        // Headers named in Connection belong to this hop as well: "Connection: keep-alive,
        // X-Trace" drops X-Trace along with the fixed names.
        if (hop_by_hop(name) || has_token(connection, name)) continue;
        out += std::string(name) + ": " + std::string(field.value()) + "\r\n";
    }
    // The loop above removed both headers, so an upgrade has to be written back. In the other case
    // "close" asks the origin to end the stream after its answer, which is how the final relay
    // learns that the answer is complete.
    if (upgrade) out += "Connection: Upgrade\r\nUpgrade: " + std::string(head[bhttp::field::upgrade]) + "\r\n";
    else out += "Connection: close\r\n";
    out += "\r\n";
    co_await write_all(link->upstream, out);
    // The start of the body, which has to follow the head directly and go out before the relay
    // adds the rest.
    if (!early.empty()) co_await write_all(link->upstream, early);
    // The body of the request (and, after an upgrade, what follows) goes on
    // as it comes.
    relay_from_browser(link);

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::empty_body> response;
    response.header_limit(kHeadLimit);
    response.skip(true);  // the body is relayed as bytes
    auto [read_error, n] = co_await bhttp::async_read_header(link->upstream, buffer, response, kTuple);
    if (link->cut) co_return;
    if (read_error) {
        // Nothing has been written to the client yet, so a proper error response is still
        // possible.
        co_await write_all(link->client, answer(502, "Bad Gateway", "no answer from " + target + ": " + read_error.message()));
        co_return;
    }
    const auto& reply = response.get();
    // On 101 the connection changes protocol and must stay open, so it is not marked for closing.
    const bool switched = reply.result_int() == 101;
    const auto reply_connection = reply[bhttp::field::connection];
    std::string back = "HTTP/1.1 " + std::to_string(reply.result_int()) + " " + std::string(reply.reason()) + "\r\n";
    for (const auto& field : reply) {
        const std::string_view name = field.name_string();
        if (hop_by_hop(name) || has_token(reply_connection, name)) continue;
        back += std::string(name) + ": " + std::string(field.value()) + "\r\n";
    }
    // Telling the browser to close keeps it to one request per connection. A second one would be
    // relayed to the same origin as raw bytes, without passing through forward.
    if (switched) back += "Connection: Upgrade\r\nUpgrade: " + std::string(reply[bhttp::field::upgrade]) + "\r\n";
    else back += "Connection: close\r\nProxy-Connection: close\r\n";
    back += "\r\n";
    co_await write_all(link->client, back);
    // Body bytes that arrived together with the response head; they go out before the relay
    // continues from the socket.
    const std::string rest = leftover(buffer);
    if (!rest.empty()) co_await write_all(link->client, rest);
    co_await relay(link->upstream, link->client);
}

Result<std::shared_ptr<Gate>, std::string> Gate::start(Mode mode, corvane::http::AddressPolicy policy) {
    auto state = std::make_shared<State>(mode, std::move(policy));
    boost::system::error_code ec;
    // Loopback only, and port 0 lets the system pick a free port, which is read back below.
    const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
    state->acceptor.open(where.protocol(), ec);
    if (!ec) state->acceptor.bind(where, ec);
    if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Err{"start the browser's gate: " + ec.message()};
    state->port = state->acceptor.local_endpoint(ec).port();
    if (ec) return Err{"start the browser's gate: " + ec.message()};
    // Started once the port is stored, since endpoints relies on it.
    asio::co_spawn(state->acceptor.get_executor(), state->accept_loop(), asio::detached);
    return std::shared_ptr<Gate>(new Gate(std::move(state)));
}

// Dropping the pointer would not be enough, because the running coroutines hold the state as well.
Gate::~Gate() { state_->close(); }

std::uint16_t Gate::port() const { return state_->port; }

std::string Gate::address() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void Gate::serve(Peers peers) { state_->peers = std::move(peers); }

// In lower case because operators_page lowers just the name it is asked about. Call this after
// guard(), which empties the list.
void Gate::admit_operators_page(const std::string& host, std::uint16_t port) {
    state_->operators_pages.emplace_back(lower(host), port);
}

// Switches to a new policy and forgets the pages admitted before. Links opened earlier are cut, so
// the browser has to connect again and is then judged by the new policy.
void Gate::guard(corvane::http::AddressPolicy policy) {
    state_->policy = std::move(policy);
    state_->mode = Mode::guarded;
    state_->operators_pages.clear();
    state_->cut_links();
}

Gate::Mode Gate::mode() const { return state_->mode; }

// One document is held at a time; a further call replaces the former.
void Gate::serve_document(std::string url, std::string html) {
    state_->document = State::Document{std::move(url), std::move(html)};
}

// Refers to the live list, which changes with later refusals; copy it to keep a snapshot.
const std::deque<Gate::Refusal>& Gate::refusals() const { return state_->refusals; }

std::uint64_t Gate::refusal_count() const { return state_->refused; }

// One gate shared by the launched browsers as their default proxy. A failed start is not
// remembered, so the next call tries again.
Result<std::shared_ptr<Gate>, std::string> closed_gate() {
    static std::shared_ptr<Gate>* gate = nullptr;  // never destroyed: browsers may outlive everything else
    if (gate) return *gate;
    auto started = Gate::start(Gate::Mode::closed);
    if (!started) return Err{std::move(started.error())};
    (*started)->serve([] { return live_browser_pids(); });
    gate = new std::shared_ptr<Gate>(std::move(*started));
    return *gate;
}

std::vector<std::string> gate_arguments(const std::string& address) {
    return {"--proxy-server=" + address,
            // Chromium sends loopback addresses past any proxy unless told not to.
            "--proxy-bypass-list=<-loopback>",
            // The browser resolves no name itself: the gate does, and checks what it found.
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
            "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"};
}

}  // namespace corvane::tools::browser
