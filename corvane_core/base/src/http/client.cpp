#include "corvane/http/client.hpp"

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/status.hpp>

#include "corvane/platform/run_blocking.hpp"
#include "engine.hpp"
#include "own_transfer.hpp"
#include "transfer.hpp"

namespace corvane::http {
namespace {

// Transfers of different execution contexts may share a cookie store: curl
// takes these locks around every use of the shared data.
void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CookieStore*>(self)->mutex_for(data == CURL_LOCK_DATA_COOKIE).lock();
}

void unlock_shared(CURL*, curl_lock_data data, void* self) {
    static_cast<CookieStore*>(self)->mutex_for(data == CURL_LOCK_DATA_COOKIE).unlock();
}

}  // namespace

std::optional<std::string> header_problem(std::string_view name, std::string_view value) {
    return detail::header_problem_text(name, value);
}

std::string reason_phrase(int status) {
    // Codes outside the IANA registry have no phrase, nginx's and others' included.
    if (status < 100 || status > 599 || status == 444 || status == 499 || status == 599) return "<unknown status code>";
    const auto code = boost::beast::http::int_to_status(static_cast<unsigned>(status));
    if (code == boost::beast::http::status::unknown) return "<unknown status code>";
    auto s = boost::beast::http::obsolete_reason(code);
    return std::string(s.data(), s.size());
}

CookieStore::CookieStore() {
    detail::init_curl();
    CURLSH* share = curl_share_init();
    if (share) {
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock_shared);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock_shared);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    }
    share_ = share;
}

CookieStore::~CookieStore() {
    if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

namespace {

// The rest of a body: what arrived, and the read failure that ended it, if any.
struct BodyRest {
    std::string text;
    std::optional<std::string> failure;
};

boost::asio::awaitable<BodyRest> read_rest(BodyReceiver& body,
                                           std::size_t max_bytes = std::string::npos) {
    BodyRest out;
    for (;;) {
        auto item = co_await body.recv();
        if (!item) break;
        if (auto* b = std::get_if<BodyBytes>(&*item)) {
            if (out.text.size() + b->data.size() >= max_bytes) {
                out.text.append(b->data, 0, max_bytes - out.text.size());
                break;  // the rest is never read: the caller lets the transfer go
            }
            out.text += b->data;
            continue;
        }
        if (auto* failure = std::get_if<BodyError>(&*item)) out.failure = failure->message;
        break;
    }
    co_return out;
}

}  // namespace

boost::asio::awaitable<std::string> StreamedResponse::read_all() {
    BodyRest rest = co_await read_rest(body);
    co_return std::move(rest.text);
}

boost::asio::awaitable<std::string> StreamedResponse::read_at_most(std::size_t max_bytes) {
    BodyRest rest = co_await read_rest(body, max_bytes);
    co_return std::move(rest.text);
}

boost::asio::awaitable<Result<std::string, std::string>> StreamedResponse::read_body() {
    BodyRest rest = co_await read_rest(body);
    if (rest.failure) co_return Err{std::move(*rest.failure)};
    co_return std::move(rest.text);
}

void StreamedResponse::discard_rest(std::uint64_t max_bytes, std::chrono::milliseconds max_wait) {
    if (keep_reading) keep_reading(max_bytes, max_wait);
}

boost::asio::awaitable<Result<StreamedResponse, std::string>> Client::send(Request request) const {
    static std::atomic<std::uint64_t> next_id{1};
    auto engine = detail::engine_for(co_await boost::asio::this_coro::executor);
    auto [head_tx, head_rx] = async::make_unbounded<detail::HeadItem>();
    auto [body_tx, body_rx] = async::make_unbounded<BodyItem>();
    const std::uint64_t id = next_id.fetch_add(1, std::memory_order_relaxed);
    // Whoever holds the body receiver (this frame until the head is in, the
    // caller after that) ends the transfer by letting go of it: at once, not
    // at the next piece of body, so a quiet long poll ends too.
    body_tx.on_receiver_closed([weak = std::weak_ptr<detail::Engine>(engine), id] {
        if (auto e = weak.lock()) e->cancel(id);
    });
    auto rest = std::make_shared<detail::RestAllowance>();
    auto flow = std::make_shared<detail::BodyFlow>(options_.body_buffer_bytes);
    flow->on_wake([weak = std::weak_ptr<detail::Engine>(engine), id] {
        if (auto e = weak.lock()) e->resume(id);
    });
    auto url = options_.own_connections ? detail::own_url(options_, request) : std::nullopt;
    if (url && !options_.connect_to && detail::proxy_in_environment(url->scheme_id() == boost::urls::scheme::https))
        url.reset();
    std::shared_ptr<boost::asio::ssl::context> tls;
    if (url && url->scheme_id() == boost::urls::scheme::https) {
        // Read once (and again once a day), on the blocking pool: the roots are files.
        tls = detail::kept_tls_context(options_);
        if (!tls) {
            // By pointer: the client outlives its send (and a capture by
            // value in the awaited call's argument is destroyed twice by GCC 12).
            const ClientOptions* options = &options_;
            auto made = co_await platform::run_blocking([options] { return detail::tls_context(*options); });
            if (!made) co_return Err{std::move(made.error())};
            tls = std::move(*made);
        }
    }
    if (url) {
        auto transfer = detail::OwnTransfer::create(id, options_, *url, std::move(tls), std::move(request),
                                                    std::move(head_tx), std::move(body_tx), rest, flow);
        if (!transfer) co_return Err{transfer.error()};
        engine->start(std::move(*transfer));
    } else {
        auto transfer = detail::Transfer::create(id, options_, std::move(request), std::move(head_tx),
                                                 std::move(body_tx), rest, flow, engine->socket_hooks());
        if (!transfer) co_return Err{transfer.error()};
        engine->start(std::move(*transfer));
    }
    auto head = co_await head_rx.recv();
    if (!head) co_return Err{std::string("HTTP transfer ended without a response")};
    if (auto* failure = std::get_if<std::string>(&*head)) co_return Err{*failure};
    auto& h = std::get<detail::Head>(*head);
    StreamedResponse response{h.status, std::move(h.headers), BodyReceiver(std::move(body_rx), std::move(flow)),
                              std::move(h.final_url), {}};
    response.keep_reading = [weak = std::weak_ptr<detail::Engine>(engine), rest = std::move(rest), id](
                                std::uint64_t max_bytes, std::chrono::milliseconds max_wait) {
        // Marked before anything else, so that no piece of body is offered
        // to a receiver about to be let go.
        rest->bytes.store(max_bytes, std::memory_order_relaxed);
        rest->on.store(true, std::memory_order_release);
        if (auto e = weak.lock()) e->keep_reading(id, max_wait);
    };
    co_return response;
}

}  // namespace corvane::http
