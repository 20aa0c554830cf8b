/*
 * Runs HTTP requests with libcurl on the blocking pool and hands the response to coroutines piece
 * by piece. `Client::send` makes two channels, posts `run_transfer` to the pool and waits for a
 * single head item: the status with its headers, or a failure text. During the transfer curl calls
 * `on_header` and `on_body`, which share one `Transfer` and feed the channels. The head goes out
 * before any body bytes, so a caller can hold its `StreamedResponse` while the body is still
 * arriving.
 */
#include "corvane/http/client.hpp"

#include <curl/curl.h>

#include <boost/asio/post.hpp>
#include <boost/beast/http/status.hpp>
#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <mutex>

#include "corvane/platform/blocking_pool.hpp"

namespace corvane::http {
namespace {

// Transfers may start on several pool threads at once; `call_once` makes the others wait until
// curl's global setup is complete.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The head of the response, or the failure that prevented one.
struct Head {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
};
using HeadItem = std::variant<Head, std::string>;

// State of one transfer. It lives on the stack of `run_transfer` and curl gets its address for
// both callbacks, so it must not move or go away before `curl_easy_perform` returns.
struct Transfer {
    bool follow_redirects = false;
    async::UnboundedSender<HeadItem> head_tx;
    async::UnboundedSender<BodyItem> body_tx;
    std::vector<std::pair<std::string, std::string>> headers;
    bool head_sent = false;
    CURL* curl = nullptr;
    std::optional<std::uint64_t> max_body_bytes;
    std::uint64_t body_bytes = 0;
    bool body_failed = false;  // a body error was sent already

    // Called at the end of the headers, on body bytes and after success; `head_sent` lets just the
    // first call through, since `headers` is moved out here.
    void send_head() {
        if (head_sent) return;
        head_sent = true;
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        head_tx.send(Head{static_cast<int>(code), std::move(headers)});
    }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        t->headers.clear();  // a new response block (after an informational one)
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        // A redirect that curl goes on to follow is not the response.
        const bool followed = t->follow_redirects && code >= 300 && code < 400 &&
                              std::any_of(t->headers.begin(), t->headers.end(), [](const auto& h) {
                                  return boost::algorithm::iequals(h.first, "location");
                              });
        // A 100 or 103 is passed over, and so is a 302 with a Location header when redirects are
        // followed; a 304 without one is sent as the response.
        if (code >= 200 && !followed) t->send_head();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->send_head();
    // The count includes the current chunk: with a limit of 10, chunks of 6 and 5 bytes make 11,
    // so the first is delivered and the error takes the place of the second. Exactly 10 bytes
    // pass.
    t->body_bytes += size * n;
    if (t->max_body_bytes && t->body_bytes > *t->max_body_bytes) {
        t->body_tx.send(BodyError{"response larger than " + std::to_string(*t->max_body_bytes) + " bytes"});
        t->body_failed = true;
        return 0;  // ends the transfer
    }
    // A refused send means nobody reads the body any more: stop downloading it.
    if (!t->body_tx.send(BodyBytes{std::string(data, size * n)})) return 0;
    return size * n;
}

// "[::1]:443" style text for curl's connect-to option.
std::string connect_to_entry(const boost::asio::ip::tcp::endpoint& target) {
    const auto address = target.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    // Empty host and port fields: every connection of the transfer goes there.
    return "::" + host + ":" + std::to_string(target.port());
}

// Blocks its thread until the transfer ends. One item goes to the head channel; after a `Head` the
// body channel is finished with `BodyEnd` or `BodyError`, after a failure text it gets nothing.
void run_transfer(const ClientOptions& opt, const Request& req, async::UnboundedSender<HeadItem> head_tx,
                  async::UnboundedSender<BodyItem> body_tx) {
    init_curl_once();
    Transfer t{opt.follow_redirects, std::move(head_tx), std::move(body_tx), {}, false, curl_easy_init(),
               opt.max_body_bytes};
    if (!t.curl) {
        t.head_tx.send(std::string("could not create an HTTP transfer"));
        return;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    // A header without a value makes curl leave out its own, so larger bodies are not held back
    // waiting for a 100 Continue.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(t.curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
        // curl keeps this pointer and makes no copy, so `req` must outlive the transfer. The
        // explicit size lets the body contain null bytes.
        curl_easy_setopt(t.curl, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(t.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(t.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeout.count()));
    curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, opt.follow_redirects ? 1L : 0L);
    if (opt.max_redirects) curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, *opt.max_redirects);
    // A HEAD response has no body to wait for.
    if (req.method == "HEAD") curl_easy_setopt(t.curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_slist* connect_to = nullptr;
    if (opt.connect_to) {
        connect_to = curl_slist_append(connect_to, connect_to_entry(*opt.connect_to).c_str());
        curl_easy_setopt(t.curl, CURLOPT_CONNECT_TO, connect_to);
        curl_easy_setopt(t.curl, CURLOPT_PROXY, "");
    }
    if (opt.ca_file) curl_easy_setopt(t.curl, CURLOPT_CAINFO, opt.ca_file->c_str());
    if (opt.insecure) {
        curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(t.curl);
    // The buffer can stay empty on a failure; curl's general text for the code then serves
    // instead.
    std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OK) {
        t.send_head();
        t.body_tx.send(BodyEnd{});
    } else if (!t.head_sent) {
        // `send` is still waiting for a head, so the failure goes there; a later one can only
        // travel in the body. `body_failed` keeps curl's write error from following the size
        // error.
        t.head_tx.send(message);
    } else if (!t.body_failed) {
        t.body_tx.send(BodyError{message});
    }
    // Freed only after the transfer, because curl uses both lists without copying them.
    curl_slist_free_all(connect_to);
    curl_slist_free_all(headers);
    curl_easy_cleanup(t.curl);
}

}  // namespace

std::string reason_phrase(int status) {
    auto s = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(static_cast<unsigned>(status)));
    return std::string(s.data(), s.size());
}

// Joins the chunks up to the first item that is not `BodyBytes`, or until the channel gives
// nothing. `BodyEnd` and `BodyError` both just end the text, and the result does not tell which it
// was.
boost::asio::awaitable<std::string> StreamedResponse::read_all() {
    std::string out;
    for (;;) {
        auto item = co_await body.recv();
        if (!item) break;
        if (auto* b = std::get_if<BodyBytes>(&*item)) {
            out += b->data;
            continue;
        }
        break;
    }
    co_return out;
}

boost::asio::awaitable<Result<StreamedResponse, std::string>> Client::send(Request request) const {
    auto [head_tx, head_rx] = async::make_unbounded<HeadItem>();
    auto [body_tx, body_rx] = async::make_unbounded<BodyItem>();
    // The task owns copies of the options and the moved request, so it does not depend on this
    // client or on the coroutine's frame.
    boost::asio::post(platform::blocking_pool(),
                      [opt = options_, req = std::move(request), htx = std::move(head_tx),
                       btx = std::move(body_tx)]() mutable { run_transfer(opt, req, std::move(htx), std::move(btx)); });
    auto head = co_await head_rx.recv();
    if (!head) co_return Err{std::string("HTTP transfer ended without a response")};
    if (auto* failure = std::get_if<std::string>(&*head)) co_return Err{*failure};
    auto& h = std::get<Head>(*head);
    co_return StreamedResponse{h.status, std::move(h.headers), std::move(body_rx)};
}

}  // namespace corvane::http
